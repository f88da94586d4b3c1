#include "Audio/VST/CVstLoopDriver.h"

#include "platform/MainLoop.h"

namespace qel {
namespace vst {

CVstLoopDriver& CVstLoopDriver::get() {
    static CVstLoopDriver driver;
    return driver;
}

void CVstLoopDriver::CHandler::onTimer() { get().runPass(Pass::timer); }

void CVstLoopDriver::CHandler::onFDIsSet(Linux::FileDescriptor) { get().runPass(Pass::wake); }

void CVstLoopDriver::CWatchHandler::onFDIsSet(Linux::FileDescriptor) { get().runPass(Pass::watch); }

void CVstLoopDriver::runPass(Pass pass) {
    platform::CMainThreadGuard role;
    if (!m_active || !m_loop) return;  // a late call after the hand-back
    m_hostThread = std::this_thread::get_id();
    // The host saw the wake-up descriptor readable: read it whatever the
    // loop's flag says yet, or the host would be told again and again.
    if (pass == Pass::wake) m_loop->clearWake();
    if (pass == Pass::watch)
        m_loop->runWatchPass();
    else
        m_loop->runOnePass();
}

void CVstLoopDriver::onWatchesChanged(void* self) { static_cast<CVstLoopDriver*>(self)->syncWatches(); }

void CVstLoopDriver::syncWatches() {
    if (!m_active || !m_loop || m_watchesRefused) return;
    m_loop->getWatches(m_current);
    for (size_t i = 0; i < m_watches.size();) {
        CWatchHandler* handler = m_watches[i];
        bool found = false;
        for (const platform::CMainLoop::CWatchInfo& w : m_current) found = found || w.id == handler->watch;
        if (found) {
            ++i;
            continue;
        }
        m_active->unregisterEventHandler(handler);
        handler->release();
        m_watches.erase(m_watches.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const platform::CMainLoop::CWatchInfo& w : m_current) {
        bool known = false;
        for (CWatchHandler* handler : m_watches) known = known || handler->watch == w.id;
        if (known) continue;
        auto* handler = new CWatchHandler(w.id);
        if (m_active->registerEventHandler(handler, w.fd) != kResultTrue) {
            // Passes still come with the timer and poll the watches; do not
            // ask again on every change.
            handler->release();
            m_watchesRefused = true;
            m_loop->setWatchesServed(false);
            return;
        }
        m_watches.push_back(handler);
    }
    // The host tells each readable watch: the timer's passes poll none.
    m_loop->setWatchesServed(true);
}

void CVstLoopDriver::dropWatches() {
    for (CWatchHandler* handler : m_watches) {
        m_active->unregisterEventHandler(handler);
        handler->release();
    }
    m_watches.clear();
    m_watchesRefused = false;
    if (m_loop) m_loop->setWatchesServed(false);
}

bool CVstLoopDriver::offer(const void* owner, Linux::IRunLoop* loop) {
    platform::CMainThreadGuard role;
    if (!owner || !loop) return false;
    withdraw(owner);
    if (m_offers.empty()) {
        if (!activate(loop)) return false;
    } else {
        // Waits behind the driving offer; test now that it takes a timer, so
        // that a refusing loop is never kept. The probe is a handler of its
        // own: hosts keep one registration per handler, and the driving loop
        // is often this very one.
        if (loop->registerTimer(&m_probe, kTimerMs) != kResultTrue) return false;
        loop->unregisterTimer(&m_probe);
    }
    loop->addRef();
    m_offers.push_back(Offer{owner, loop});
    return true;
}

bool CVstLoopDriver::offerFrom(const void* owner, FUnknown* host) {
    void* obj = nullptr;
    if (!host || host->queryInterface(Linux::IRunLoop::iid.bytes, &obj) != kResultOk || !obj) {
        withdraw(owner);
        return false;
    }
    auto* loop = static_cast<Linux::IRunLoop*>(obj);
    const bool taken = offer(owner, loop);
    loop->release();
    return taken;
}

void CVstLoopDriver::withdraw(const void* owner) {
    platform::CMainThreadGuard role;
    for (size_t i = 0; i < m_offers.size(); ++i) {
        if (m_offers[i].owner != owner) continue;
        Linux::IRunLoop* loop = m_offers[i].loop;
        const bool driving = i == 0 && m_active == loop;
        if (driving) deactivate();
        m_offers.erase(m_offers.begin() + static_cast<std::ptrdiff_t>(i));
        loop->release();
        if (driving) activateNext();
        return;
    }
}

bool CVstLoopDriver::activate(Linux::IRunLoop* loop) {
    if (loop->registerTimer(&m_handler, kTimerMs) != kResultTrue) return false;
    if (!m_loop) {
        // Taken over from the loop's own thread, not handed over between
        // offers: only then is there a thread to give the loop back to.
        m_loop = &platform::mainLoop();
        m_loopHadThread = m_loop->hasThread();
    }
    // The host's UI thread is the caller; ours stops after its current pass.
    m_loop->stopThread();
    const int fd = m_loop->wakeFd();
    m_eventHandlerRegistered = fd >= 0 && loop->registerEventHandler(&m_handler, fd) == kResultTrue;
    m_active = loop;
    m_hostThread = std::this_thread::get_id();
    m_loop->setWatchObserver(&CVstLoopDriver::onWatchesChanged, this);
    syncWatches();
    return true;
}

void CVstLoopDriver::deactivate() {
    if (!m_active) return;
    m_active->unregisterTimer(&m_handler);
    if (m_eventHandlerRegistered) m_active->unregisterEventHandler(&m_handler);
    m_eventHandlerRegistered = false;
    if (m_loop) m_loop->setWatchObserver(nullptr, nullptr);
    dropWatches();
    m_active = nullptr;
    m_hostThread = std::thread::id();
}

void CVstLoopDriver::activateNext() {
    while (!m_offers.empty()) {
        if (activate(m_offers.front().loop)) return;
        m_offers.front().loop->release();
        m_offers.erase(m_offers.begin());
    }
    if (m_loop && m_loopHadThread) m_loop->startThread();
    m_loop = nullptr;
}

bool CVstLoopDriver::hostDrives() const {
    platform::CMainThreadGuard role;
    return m_active != nullptr;
}

bool CVstLoopDriver::onDriverThread() const {
    platform::CMainThreadGuard role;
    if (m_active) return std::this_thread::get_id() == m_hostThread;
    return platform::mainLoop().onOwnThread();
}

int CVstLoopDriver::offerCount() const {
    platform::CMainThreadGuard role;
    return static_cast<int>(m_offers.size());
}

}  // namespace vst
}  // namespace qel

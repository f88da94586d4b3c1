#include "platform/MainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace qel {
namespace platform {

namespace {

// A recursive lock whose holder can be asked for cheaply (a thread-local
// depth), and that a loop thread can stop waiting for when asked to quit.
struct CMainThreadLock {
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
};

// Never destroyed (trees may be destroyed during static destruction), and
// kept in static storage so that unloading a module leaks nothing.
CMainThreadLock& mainLock() {
    alignas(CMainThreadLock) static unsigned char storage[sizeof(CMainThreadLock)];
    static CMainThreadLock* lock = new (storage) CMainThreadLock();
    return *lock;
}

// Static TLS: a new thread's first touch allocates nothing, also in a loaded module.
[[gnu::tls_model("initial-exec")]] thread_local int tMainDepth = 0;

// Takes the lock unless `quit` is set first; false when it gave up.
bool mainThreadLockUnless(const std::atomic<bool>* quit) {
    if (tMainDepth > 0) {
        ++tMainDepth;
        return true;
    }
    CMainThreadLock& m = mainLock();
    std::unique_lock<std::mutex> lock(m.mutex);
    m.cv.wait(lock, [&] { return !m.held || (quit && quit->load()); });
    if (m.held) return false;
    m.held = true;
    tMainDepth = 1;
    return true;
}

// Wakes loop threads waiting for the lock so that they see their quit flag.
void wakeMainThreadWaiters() {
    CMainThreadLock& m = mainLock();
    { std::lock_guard<std::mutex> lock(m.mutex); }
    m.cv.notify_all();
}

}  // namespace

void mainThreadLock() { mainThreadLockUnless(nullptr); }

void mainThreadUnlock() {
    if (tMainDepth <= 0) return;
    if (--tMainDepth > 0) return;
    CMainThreadLock& m = mainLock();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.held = false;
    }
    m.cv.notify_all();
}

bool holdsMainThreadLock() { return tMainDepth > 0; }

CMainLoop::CMainLoop(Clock clock) : m_clock(clock) {
    if (m_clock == Clock::monotonic) m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CMainLoop::~CMainLoop() {
    stopThread();
    if (m_wakeFd >= 0) close(m_wakeFd);
}

double CMainLoop::now() const {
    if (m_clock == Clock::manual) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_manualNow;
    }
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int CMainLoop::addTimer(double firstDelay, double period, LoopCallback callback, void* userData, uint64_t* id) {
    if (!callback || !(period > 0) || !(firstDelay >= 0) || !std::isfinite(period) || !std::isfinite(firstDelay))
        return -50;  // parameter error
    const double t = now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Timer timer{m_nextId++, t + firstDelay, period, callback, userData};
        m_timers.push_back(timer);
        if (id) *id = timer.id;
    }
    wake();
    return 0;
}

void CMainLoop::removeTimer(uint64_t id) {
    // Callbacks run under the main-thread lock: holding it, none of this
    // timer's runs elsewhere, and the next pass no longer finds it.
    CMainThreadGuard role;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_timers.size(); ++i) {
        if (m_timers[i].id == id) {
            m_timers.erase(m_timers.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
    }
}

int CMainLoop::timerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_timers.size());
}

void CMainLoop::post(LoopCallback callback, void* userData) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(Posted{callback, userData});
    }
    wake();
}

void CMainLoop::call(LoopCallback callback, void* userData) {
    if (!m_threadRunning.load() || onOwnThread() || holdsMainThreadLock()) {
        CMainThreadGuard role;
        callback(userData);
        return;
    }
    struct Job {
        CMainLoop* loop;
        LoopCallback callback;
        void* userData;
        bool done;
    } job{this, callback, userData, false};
    const LoopCallback run = [](void* p) {
        Job* j = static_cast<Job*>(p);
        j->callback(j->userData);
        // Notified under the lock: the waiter's job ends when it sees `done`.
        std::lock_guard<std::mutex> lock(j->loop->m_mutex);
        j->done = true;
        j->loop->m_callCv.notify_all();
    };
    post(run, &job);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_callCv.wait(lock, [&] { return job.done || !m_threadRunning.load(); });
    if (job.done) return;
    // The thread stopped first. Still queued: run it here, as the next driver
    // may be this very thread. Taken by a pass already: that pass ends it.
    auto it = std::find_if(m_posted.begin(), m_posted.end(), [&](const Posted& p) { return p.userData == &job; });
    if (it == m_posted.end()) {
        m_callCv.wait(lock, [&] { return job.done; });
        return;
    }
    m_posted.erase(it);
    lock.unlock();
    CMainThreadGuard role;
    callback(userData);
}

void CMainLoop::wake() {
    if (m_wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t rc = write(m_wakeFd, &one, sizeof one);
        (void)rc;  // a full counter still wakes the loop
        // Set after the write, so that a pass that sees it finds the count.
        m_wakeSignalled.store(true, std::memory_order_release);
    }
    m_cv.notify_all();
}

void CMainLoop::clearWake() {
    if (m_wakeFd < 0) return;
    m_wakeSignalled.store(false, std::memory_order_relaxed);
    uint64_t value;
    while (read(m_wakeFd, &value, sizeof value) > 0) {
    }
}

int CMainLoop::runOnePass() {
    CMainThreadGuard role;
    return runPass(!m_watchesServed.load(std::memory_order_relaxed));
}

int CMainLoop::runWatchPass() {
    CMainThreadGuard role;
    return runPass(true);
}

void CMainLoop::setWatchesServed(bool served) { m_watchesServed.store(served, std::memory_order_relaxed); }

uint64_t CMainLoop::addWatch(int fd, LoopCallback callback, void* userData) {
    CMainThreadGuard role;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextId++;
        m_watches.push_back(Watch{id, fd, callback, userData});
        ++m_watchGeneration;
    }
    wake();  // the loop thread waits on the new descriptor from its next round
    notifyWatchObserver();
    return id;
}

void CMainLoop::removeWatch(uint64_t id) {
    CMainThreadGuard role;
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_watches.size(); ++i) {
            if (m_watches[i].id == id) {
                m_watches.erase(m_watches.begin() + static_cast<ptrdiff_t>(i));
                ++m_watchGeneration;
                removed = true;
                break;
            }
        }
    }
    if (!removed) return;
    wake();  // the loop thread stops waiting on the descriptor
    notifyWatchObserver();
}

void CMainLoop::notifyWatchObserver() {
    LoopCallback observer;
    void* data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_watchObserver;
        data = m_watchObserverData;
    }
    if (observer) observer(data);
}

void CMainLoop::setWatchObserver(LoopCallback callback, void* userData) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchObserver = callback;
    m_watchObserverData = userData;
}

std::vector<int> CMainLoop::watchedFds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> fds;
    for (const Watch& w : m_watches) fds.push_back(w.fd);
    return fds;
}

void CMainLoop::getWatches(std::vector<CWatchInfo>& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    out.clear();
    for (const Watch& w : m_watches) out.push_back(CWatchInfo{w.id, w.fd});
}

uint64_t CMainLoop::watchGeneration() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watchGeneration;
}

// Keeps a pass's scratch vectors for the outermost pass; a nested pass (run
// from a callback) uses its own.
struct CMainLoop::PassScratch {
    PassScratch(CMainLoop* loop) : m_loop(loop), outer(++loop->m_passDepth == 1) {}
    ~PassScratch() { --m_loop->m_passDepth; }
    CMainLoop* m_loop;
    bool outer;
};

int CMainLoop::runPass(bool pollWatches) {
    // A pass with no wake-up since the last reads nothing.
    if (m_wakeSignalled.exchange(false, std::memory_order_acquire)) clearWake();
    int ran = 0;
    PassScratch scratch(this);

    std::vector<Posted> localPosted;
    std::vector<Posted>& posted = scratch.outer ? m_running : localPosted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        posted.swap(m_posted);
    }
    for (const Posted& p : posted) {
        p.callback(p.userData);
        ++ran;
    }
    posted.clear();

    // Watched descriptors that are readable, each callback once per pass. A
    // callback may add or remove watches: they are looked up by id.
    std::vector<uint64_t> localIds;
    std::vector<uint64_t>& ids = scratch.outer ? m_watchIds : localIds;
    ids.clear();
    if (pollWatches) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Watch& w : m_watches) ids.push_back(w.id);
    }
    for (uint64_t id : ids) {
        Watch w{};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find_if(m_watches.begin(), m_watches.end(), [id](const Watch& x) { return x.id == id; });
            if (it == m_watches.end()) continue;
            w = *it;
        }
        pollfd p{w.fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            w.callback(w.userData);
            ++ran;
        }
    }

    // Due timers, each at most once per pass. Callbacks may add or remove
    // timers, so the list is looked up again after every call.
    const double t = now();
    std::vector<uint64_t> localDue;
    std::vector<uint64_t>& due = scratch.outer ? m_due : localDue;
    due.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Timer& timer : m_timers)
            if (timer.due <= t) due.push_back(timer.id);
    }
    for (uint64_t id : due) {
        LoopCallback cb = nullptr;
        void* user = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Timer& timer : m_timers) {
                if (timer.id != id) continue;
                cb = timer.callback;
                user = timer.userData;
                // Next firing on the period grid; missed periods are skipped.
                timer.due += timer.period;
                if (timer.due <= t) timer.due += std::floor((t - timer.due) / timer.period + 1) * timer.period;
                break;
            }
        }
        if (cb) {
            cb(user);
            ++ran;
        }
    }
    return ran;
}

double CMainLoop::nextDue() const {
    const double t = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_timers.empty()) return -1;
    double best = m_timers.front().due;
    for (const Timer& timer : m_timers) best = std::min(best, timer.due);
    return best <= t ? 0 : best - t;
}

void CMainLoop::advance(double seconds) {
    const double end = now() + seconds;
    for (;;) {
        runOnePass();
        double next = nextDue();
        double t = now();
        if (next < 0 || t + next > end) break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manualNow = t + next;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manualNow = end;
}

void CMainLoop::jump(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manualNow += seconds;
}

void CMainLoop::startThread() {
    if (m_thread.joinable()) return;
    m_quit = false;
    m_threadRunning = true;
    m_thread = std::thread([this] { threadMain(); });
}

void CMainLoop::stopThread() {
    if (!m_thread.joinable()) return;
    m_quit = true;
    wake();
    wakeMainThreadWaiters();  // the thread may wait for the caller's lock
    m_thread.join();
    m_threadId = std::thread::id();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threadRunning = false;
    }
    m_callCv.notify_all();  // calls waiting for the thread run elsewhere
}

void CMainLoop::threadMain() {
    m_threadId = std::this_thread::get_id();
    while (!m_quit) {
        if (!mainThreadLockUnless(&m_quit)) break;
        runPass(true);
        mainThreadUnlock();
        double next = nextDue();
        int timeoutMs = next < 0 ? 1000 : static_cast<int>(std::ceil(next * 1000));
        if (m_wakeFd >= 0) {
            pollfd fds[16];
            nfds_t n = 0;
            fds[n++] = pollfd{m_wakeFd, POLLIN, 0};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const Watch& w : m_watches)
                    if (n < sizeof fds / sizeof fds[0]) fds[n++] = pollfd{w.fd, POLLIN, 0};
            }
            // A wake-up seen here is read here: its flag may come a moment
            // after the count.
            if (poll(fds, n, timeoutMs) > 0 && (fds[0].revents & POLLIN)) clearWake();
        } else {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return m_quit.load() || !m_posted.empty(); });
        }
    }
}

namespace {

std::mutex gLoopMutex;  // guards installing a loop; reads need only the atomic
std::atomic<CMainLoop*> gLoop{nullptr};

}  // namespace

CMainLoop& mainLoop() {
    if (CMainLoop* loop = gLoop.load(std::memory_order_acquire)) return *loop;
    std::lock_guard<std::mutex> lock(gLoopMutex);
    if (!gLoop.load(std::memory_order_relaxed)) {
        static CMainLoop own(CMainLoop::Clock::monotonic);
        own.startThread();
        gLoop.store(&own, std::memory_order_release);
    }
    return *gLoop.load(std::memory_order_relaxed);
}

CMainLoop* installedMainLoop() { return gLoop.load(std::memory_order_acquire); }

CMainLoop* setMainLoop(CMainLoop* loop) {
    std::lock_guard<std::mutex> lock(gLoopMutex);
    return gLoop.exchange(loop, std::memory_order_acq_rel);
}

}  // namespace platform
}  // namespace qel

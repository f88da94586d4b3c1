// Shared fixtures of the event tests: a listener class that records its calls,
// a reference-holding owner class, a tree with an interface bridge on a
// manual-clock main loop, and trees on the loop that production uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Core/CEventBridge.h"
#include "Core/CTarget.h"
#include "ObjectTestUtil.h"
#include "platform/MainLoop.h"

namespace qeltest {

// "who handler event seq" per call (main thread only).
inline std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}

// "test:listener": records every call; some handlers act as well.
class CTestListener : public CObject {
public:
    CErrorTrace* onHit(CAttrMap* a) { return note("hit", a); }
    CErrorTrace* onPlain() { return note("plain", nullptr); }
    // Sends "go" (seq 2) from `resendFrom` once.
    CErrorTrace* onResend(CAttrMap* a) {
        note("resend", a);
        CObject* from = resendFrom;
        if (!from) return nullptr;
        resendFrom = nullptr;
        CAttrMap next;
        next.setString("seq", "2");
        CErrorTrace* e = from->sendEvent("go", &next, false);
        return QEL_PASS(e);
    }
    // Fails while `failures` is above 0.
    CErrorTrace* onFail(CAttrMap* a) {
        note("fail", a);
        if (failures <= 0) return nullptr;
        --failures;
        return QEL_ERROR("listener failed");
    }
    // Destroys `victim` once.
    CErrorTrace* onKill(CAttrMap* a) {
        note("kill", a);
        if (victim) victim->destroy();
        victim = nullptr;
        return nullptr;
    }
    // Makes `dropWho` stop listening to `dropEvent` of `dropSender` once.
    CErrorTrace* onDrop(CAttrMap* a) {
        note("drop", a);
        if (dropWho) dropWho->unlistenObject(dropSender, dropEvent);
        dropWho = nullptr;
        return nullptr;
    }
    CErrorTrace* onAreaRequest() { return note("area-request", nullptr); }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CTestListener, "hit", onHit);
        QEL_BIND_EVENT(info, CTestListener, "plain", onPlain);
        QEL_BIND_EVENT_ATTRS(info, CTestListener, "resend", onResend);
        QEL_BIND_EVENT_ATTRS(info, CTestListener, "fail", onFail);
        QEL_BIND_EVENT_ATTRS(info, CTestListener, "kill", onKill);
        QEL_BIND_EVENT_ATTRS(info, CTestListener, "drop", onDrop);
        QEL_BIND_EVENT(info, CTestListener, "request-view-area-updates", onAreaRequest);
    }

    static inline CObject* resendFrom = nullptr;
    static inline int failures = 0;
    static inline CObject* victim = nullptr;
    static inline CObject* dropWho = nullptr;
    static inline const char* dropSender = "";
    static inline const char* dropEvent = "";

private:
    CErrorTrace* note(const char* handler, CAttrMap* a) {
        std::string line = utf8(getName()) + " " + handler;
        if (a) line += " " + utf8(a->getString("event-name")) + " " + utf8(a->getString("seq"));
        calls().push_back(line);
        return nullptr;
    }
};

// "test:target-owner": holds references; "changed" counts change events.
class CTestTargetOwner : public CTestListener {
public:
    CErrorTrace* onChanged() {
        calls().push_back(utf8(getName()) + " changed");
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CTestListener::registerHandlers(info);
        QEL_BIND_EVENT(info, CTestTargetOwner, "changed", onChanged);
    }

    CTarget<CObject*> any;
    CTarget<CTestListener*> typed;
};

// "test:thread-probe": a listener called from whatever thread delivers. It
// counts "tick" and "go" calls and notes calls made outside the main-thread
// role, and "go" calls whose "round" was already destroyed. A tick looks at
// its siblings, as tick handlers that walk their tree do.
class CThreadProbe : public CObject {
public:
    CErrorTrace* onTick() {
        enter();
        ++ticks;
        if (CObject* owner = getOwner()) siblings = owner->getChildCount();
        return nullptr;
    }
    CErrorTrace* onGo(CAttrMap* a) {
        const int round = a->getInt("round", -1);
        if (round >= 0 && round <= destroyedRound) ++afterDestroy;
        enter();
        ++gos;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CThreadProbe, "tick", onTick);
        QEL_BIND_EVENT_ATTRS(info, CThreadProbe, "go", onGo);
    }
    static void reset() {
        ticks = 0;
        gos = 0;
        outsideRole = 0;
        afterDestroy = 0;
        destroyedRound = -1;
        started = false;
        spinMicros = 0;
    }

    static inline std::atomic<int> ticks{0};
    static inline std::atomic<int> gos{0};
    static inline std::atomic<int> outsideRole{0};
    static inline std::atomic<int> afterDestroy{0};
    static inline std::atomic<int> destroyedRound{-1};
    static inline std::atomic<bool> started{false};  // a call has begun
    static inline std::atomic<int> spinMicros{0};    // each call lasts this long
    static inline std::atomic<int> siblings{0};

private:
    void enter() {
        if (!platform::holdsMainThreadLock()) ++outsideRole;
        started = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros.load());
        while (std::chrono::steady_clock::now() < end) {
        }
    }
};

inline void ensureEventTestSetup() {
    ensureObjectTestSetup();
    static bool done = [] {
        static const CClassIdEntry table[] = {
            {"test:listener", createObjectOf<CTestListener>, CTestListener::registerHandlers},
            {"test:target-owner", createObjectOf<CTestTargetOwner>, CTestTargetOwner::registerHandlers},
            {"test:thread-probe", createObjectOf<CThreadProbe>, CThreadProbe::registerHandlers},
            {"", nullptr, nullptr},
        };
        CErrorTrace* e = registerClassTable(table);
        EXPECT_EQ(takeAll(e), "");
        return true;
    }();
    (void)done;
}

// A tree whose child "ui" hosts the interface bridge, on a manual main loop.
// The test thread holds the main-thread lock throughout, as a host entry.
class EventTreeTest : public ObjectTreeTest {
protected:
    void SetUp() override {
        platform::mainThreadLock();
        ObjectTreeTest::SetUp();
        ensureEventTestSetup();
        previousLoop = platform::setMainLoop(&loop);
        calls().clear();
        CTestListener::resendFrom = nullptr;
        CTestListener::failures = 0;
        CTestListener::victim = nullptr;
        CTestListener::dropWho = nullptr;
        ui = make(root, "ui:ui-event-bridge", "ui");
        src = make(root, "core:object", "src");
    }
    void TearDown() override {
        ObjectTreeTest::TearDown();
        root = nullptr;
        loop.runOnePass();  // wake-ups still posted for the destroyed bridge
        platform::setMainLoop(previousLoop);
        platform::mainThreadUnlock();
    }

    // Listeners under `owner`, returned in ascending order of identity (the
    // order in which a send calls them).
    std::vector<CObject*> makeListeners(CObject* owner, std::vector<const char*> names) {
        std::vector<CObject*> out;
        for (const char* n : names) out.push_back(make(owner, "test:listener", n));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string name(CObject* o) { return utf8(o->getName()); }
    CErrorTrace* send(CObject* from, const char* event, const char* seq, bool postedOnly = false) {
        CAttrMap a;
        a.setString("seq", seq);
        return from->sendEvent(event, &a, postedOnly);
    }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
    CObject* ui = nullptr;
    CObject* src = nullptr;
};

// Trees on the loop that production uses: the default monotonic loop driven
// by its own thread. The test thread holds the main-thread lock only where a
// host entry would.
class ProductionLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureEventTestSetup();
        CThreadProbe::reset();
        previousLoop = platform::setMainLoop(nullptr);
        loop = &platform::mainLoop();
        ASSERT_TRUE(loop->hasThread());
    }
    void TearDown() override {
        EXPECT_TRUE(drain());
        platform::setMainLoop(previousLoop);
    }

    // A child that has run its life cycle.
    static CObject* make(CObject* owner, const char* tag, const std::string& name) {
        CObject* c = nullptr;
        CString n;
        n.assignUtf8(name.c_str(), static_cast<int32_t>(name.size()));
        EXPECT_EQ(takeAll(owner->addChild(&c, tag, n, false)), "");
        if (!c) return nullptr;
        EXPECT_EQ(takeAll(c->init()), "");
        EXPECT_EQ(takeAll(c->createChilds()), "");
        EXPECT_EQ(takeAll(c->initChilds()), "");
        return c;
    }
    // A root with its event server and an interface bridge "ui" (`*ui`).
    static CObject* newTree(CObject** ui) {
        CObject* root = new CObject();
        root->initRoot(new CNotifyServer());
        *ui = make(root, "ui:ui-event-bridge", "ui");
        return root;
    }
    // Waits until `done` holds, at most `seconds`.
    template <class Pred>
    static bool waitFor(Pred done, double seconds = 5) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Waits until the loop has run the work posted before this call.
    bool drain() {
        auto* ran = new std::atomic<bool>(false);
        loop->post([](void* r) { *static_cast<std::atomic<bool>*>(r) = true; }, ran);
        if (!waitFor([&] { return ran->load(); })) return false;  // left to the loop
        delete ran;
        return true;
    }

    platform::CMainLoop* loop = nullptr;
    platform::CMainLoop* previousLoop = nullptr;
};

}  // namespace qeltest

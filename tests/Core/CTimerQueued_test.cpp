#include <gtest/gtest.h>

#include "EventTestUtil.h"

using namespace qel;
using namespace qeltest;

#include <cmath>

#include "Core/CTimerQueued.h"

using Lines = std::vector<std::string>;

namespace {

class TimerTest : public EventTreeTest {
protected:
    void SetUp() override {
        EventTreeTest::SetUp();
        timer = static_cast<CTimerQueued*>(make(ui, "core:timer", "timer"));
        listener = make(ui, "test:listener", "l");
        listener->listenObject("ui.timer", "tick", "hit");
    }
    size_t ticks() const { return calls().size(); }

    CTimerQueued* timer = nullptr;
    CObject* listener = nullptr;
};

}  // namespace

TEST_F(TimerTest, RateAttributesGiveThePeriod) {
    struct Case {
        const char* attr;
        const char* value;
        double interval;
    } cases[] = {
        {"fps", "60", 1.0 / 60}, {"fps", "2000", 0.001},        {"fps", "0", 1000},       {"fps", "abc", 1000},
        {"fps", "-5", 1000},     {"interval", "0.0001", 0.001}, {"interval", "2.5", 2.5}, {"interval", "x", 0.001},
    };
    for (const Case& c : cases) {
        CTimerQueued* t = static_cast<CTimerQueued*>(make(root, "core:timer", "t"));
        EXPECT_EQ(takeAll(t->setAttribute(c.attr, c.value, true)), "");
        EXPECT_DOUBLE_EQ(t->getInterval(), c.interval) << c.attr << "=" << c.value;
        EXPECT_TRUE(t->isInstalled());
        t->destroy();
    }
    CTimerQueued* t = static_cast<CTimerQueued*>(make(root, "core:timer", "t"));
    EXPECT_EQ(takeAll(t->setAttrDouble("fps", std::nan(""), true)), "");
    EXPECT_DOUBLE_EQ(t->getInterval(), 1000);
}

TEST_F(TimerTest, TicksReachListenersOnTheMainLoop) {
    EXPECT_EQ(loop.timerCount(), 0);  // neither attribute: no timer
    loop.advance(5);
    EXPECT_EQ(ticks(), 0u);

    EXPECT_EQ(takeAll(timer->setAttribute("fps", "10", true)), "");
    EXPECT_EQ(loop.timerCount(), 1);
    loop.advance(1.05);
    EXPECT_EQ(ticks(), 10u);
    EXPECT_EQ(calls()[0], "l hit tick ");

    // A tick listener's error is logged; the timer keeps running.
    ASSERT_EQ(timer->setAttribute("fps", "1", true), nullptr);
    CObject* bad = make(ui, "test:listener", "bad");
    bad->listenObject("ui.timer", "tick", "fail");
    CTestListener::failures = 1000;
    CLogCapture log;
    calls().clear();
    loop.advance(2.5);
    // (A failing listener holds back the calls after it until the next tick.)
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "bad fail tick "), 2);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "listener failed");
}

TEST_F(TimerTest, AnUnchangedIntervalKeepsTheInstalledTimer) {
    EXPECT_EQ(takeAll(timer->setAttribute("fps", "2", true)), "");
    loop.advance(0.3);
    // Same period again (also through the other attribute): the first tick
    // still comes at 0.5 s, not 0.5 s after this point.
    EXPECT_EQ(takeAll(timer->setAttribute("fps", "2", true)), "");
    EXPECT_EQ(takeAll(timer->setAttribute("interval", "0.5", true)), "");
    EXPECT_EQ(takeAll(timer->setAttribute("is-high-precision", "true", true)), "");
    loop.advance(0.25);
    EXPECT_EQ(ticks(), 1u);

    // A new period replaces the timer from now on.
    EXPECT_EQ(takeAll(timer->setAttribute("interval", "1", true)), "");
    EXPECT_EQ(loop.timerCount(), 1);
    loop.advance(0.9);
    EXPECT_EQ(ticks(), 1u);
    loop.advance(0.2);
    EXPECT_EQ(ticks(), 2u);
}

TEST_F(TimerTest, DetachedOrDestroyedTimerStops) {
    EXPECT_EQ(takeAll(timer->setAttribute("fps", "10", true)), "");
    loop.advance(0.15);
    EXPECT_EQ(ticks(), 1u);
    timer->detachAll();
    EXPECT_FALSE(timer->isInstalled());
    EXPECT_EQ(loop.timerCount(), 0);
    loop.advance(1);
    EXPECT_EQ(ticks(), 1u);

    // Destroying the tree removes an installed timer.
    CTimerQueued* other = static_cast<CTimerQueued*>(make(ui, "core:timer", "other"));
    EXPECT_EQ(takeAll(other->setAttribute("interval", "0.1", true)), "");
    EXPECT_EQ(loop.timerCount(), 1);
    ui->destroy();
    ui = nullptr;
    EXPECT_EQ(loop.timerCount(), 0);
    loop.advance(1);
}

TEST_F(TimerTest, InfiniteIntervalLeavesTheTimerAsItIs) {
    // No finite period can equal it: the change rule keeps the old timer
    // rather than asking the loop for a timer that never fires.
    EXPECT_EQ(takeAll(timer->setAttrDouble("interval", INFINITY, true)), "");
    EXPECT_FALSE(timer->isInstalled());
    EXPECT_EQ(takeAll(timer->setAttribute("interval", "0.5", true)), "");
    EXPECT_EQ(takeAll(timer->setAttrDouble("interval", INFINITY, true)), "");
    EXPECT_DOUBLE_EQ(timer->getInterval(), 0.5);
    loop.advance(0.6);
    EXPECT_EQ(ticks(), 1u);
}

TEST_F(TimerTest, TimerFromADescriptionStartsWithItsDeferredAttribute) {
    CAttrMap attrs;
    attrs.setText("fps", "4");
    CTimerQueued* t = nullptr;
    EXPECT_EQ(takeAll(ui->createChild(&t, "core:timer", "described", false, &attrs)), "");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isInstalled());
    EXPECT_DOUBLE_EQ(t->getInterval(), 0.25);
}

// On the production loop: many timers whose tree is destroyed while the loop's
// thread fires them. Building and destroying hold the main-thread lock, as a
// host entry does; ticks must never reach a destroyed tree. Every other round
// destroys without taking the lock first: destroy takes it itself.
TEST_F(ProductionLoopTest, TimersDestroyedWhileTheLoopFiresThemStopCleanly) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    for (; rounds < 3000 && std::chrono::steady_clock::now() < end; ++rounds) {
        CObject* root = nullptr;
        {
            platform::CMainThreadGuard role;
            CObject* ui = nullptr;
            root = newTree(&ui);
            CObject* probe = make(ui, "test:thread-probe", "probe");
            for (int i = 0; i < 64; ++i) {
                CObject* t = make(ui, "core:timer", "t" + std::to_string(i));
                probe->listenObject(t->getFullName(), "tick", "tick");
                EXPECT_EQ(takeAll(t->setAttribute("fps", "1000", true)), "");
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        if (rounds % 2) {
            root->destroy();
        } else {
            platform::CMainThreadGuard role;
            root->destroy();
        }
    }
    EXPECT_GT(CThreadProbe::ticks.load(), 0) << rounds << " rounds";
    EXPECT_EQ(CThreadProbe::outsideRole.load(), 0);
    EXPECT_EQ(loop->timerCount(), 0);
}

// Ticks, and events sent from a worker thread, arrive on the production
// loop's thread in the main-thread role.
TEST_F(ProductionLoopTest, TicksAndBridgedEventsArriveInTheMainThreadRole) {
    CObject* root = nullptr;
    CObject* src = nullptr;
    {
        platform::CMainThreadGuard role;
        CObject* ui = nullptr;
        root = newTree(&ui);
        src = make(root, "core:object", "src");
        CObject* probe = make(ui, "test:thread-probe", "probe");
        CObject* timer = make(ui, "core:timer", "timer");
        probe->listenObject("ui.timer", "tick", "tick");
        probe->listenObject("src", "go", "go");
        EXPECT_EQ(takeAll(timer->setAttribute("fps", "200", true)), "");
    }
    constexpr int kSends = 200;
    std::thread worker([&] {
        for (int i = 0; i < kSends; ++i) EXPECT_EQ(takeAll(src->sendEvent("go", false)), "");
    });
    worker.join();
    EXPECT_TRUE(waitFor([] { return CThreadProbe::gos == kSends && CThreadProbe::ticks >= 5; }));
    {
        platform::CMainThreadGuard role;
        root->destroy();
    }
    EXPECT_EQ(CThreadProbe::gos.load(), kSends);
    EXPECT_GE(CThreadProbe::ticks.load(), 5);
    EXPECT_EQ(CThreadProbe::outsideRole.load(), 0);
}

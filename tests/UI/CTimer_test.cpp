// Update timers and their groups on a manual-clock main loop (the real
// "core:timer" underneath), and interval timers riding on a window's "render".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Core/CTimerQueued.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowSharedData.h"
#include "UI/ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Lines = std::vector<std::string>;

// "test:render-window": a window object; tests send its "render".
class CRenderWindow : public CObject {
public:
    CErrorTrace* onContentReady() { return nullptr; }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CRenderWindow, "content-ready", onContentReady);
    }
};

// "test:tick-recorder": notes "<name> tick", then acts once as told.
class CTickRecorder : public CObject {
public:
    CErrorTrace* onTick() {
        journal().push_back(utf8(getName()) + " tick");
        if (CObject* t = starts) {
            starts = nullptr;
            if (CErrorTrace* e = t->setAttribute("fps", "40", true)) return QEL_PASS(e);
        }
        if (victims.empty() && !fail) return nullptr;
        std::vector<CObject*> doomed;
        doomed.swap(victims);
        for (CObject* o : doomed) o->destroy();
        if (!fail) return nullptr;
        fail = false;
        return QEL_ERROR("tick refused");
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CTickRecorder, "tick", onTick);
    }

    CObject* starts = nullptr;      // an update timer set to 40 fps at the next tick
    std::vector<CObject*> victims;  // destroyed at the next tick
    bool fail = false;              // the next tick fails (after the victims)
};

// The clock of the test interval timers, in nanoseconds.
uint64_t& nanos() {
    static uint64_t t = 0;
    return t;
}

// "test:interval-timer": an interval timer on the test clock.
class CTestIntervalTimer : public CIntervalTimer {
public:
    CTestIntervalTimer() { m_lastTick = nanos(); }
    uint64_t getClock() override { return nanos(); }
};

void ensureTimerTestSetup() {
    ensureViewTestSetup();
    static bool done = [] {
        static const CClassIdEntry table[] = {
            {"test:render-window", createObjectOf<CRenderWindow>, CRenderWindow::registerHandlers},
            {"test:tick-recorder", createObjectOf<CTickRecorder>, CTickRecorder::registerHandlers},
            {"test:interval-timer", createObjectOf<CTestIntervalTimer>, CIntervalTimer::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

// A view tree ("main" in the window "win") on a manual main loop; the test
// thread holds the main-thread lock as a host entry does.
class TimerTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        platform::mainThreadLock();
        previousLoop = platform::setMainLoop(&loop);
        ensureTimerTestSetup();
        UIViewTreeTest::SetUp();
        shared = static_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data"));
        nanos() = 0;
    }
    void TearDown() override {
        UIViewTreeTest::TearDown();
        root = nullptr;
        platform::setMainLoop(previousLoop);
        platform::mainThreadUnlock();
    }
    const char* windowTag() const override { return "test:render-window"; }

    // An update timer at the root with a recorder "<name>" listening to it
    // (the recorder is named after the timer, the timer "<name>-timer").
    CUpdateTimer* timer(const char* name, const char* order, const char* fps = "40") {
        const std::string timerName = std::string(name) + "-timer";
        auto* t = static_cast<CUpdateTimer*>(make(root, "ui:update-timer", timerName.c_str(), {{"order-asc", order}}));
        recorders.push_back(static_cast<CTickRecorder*>(make(root, "test:tick-recorder", name)));
        recorders.back()->listenObject(t->getFullName(), "tick", "tick");
        EXPECT_EQ(set(t, "fps", fps), "");
        return t;
    }
    CTickRecorder* recorder(const char* name) { return static_cast<CTickRecorder*>(root->findObject(name)); }
    CUpdateTimerGroup* group(int32_t ms) { return shared->findUpdateTimerGroup(ms); }
    std::string tickGroup(int32_t ms) { return takeAll(group(ms)->onSystemTimerTick(nullptr)); }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
    CWindowSharedData* shared = nullptr;
    std::vector<CTickRecorder*> recorders;
};

}  // namespace

TEST_F(TimerTest, RatesBecomeWholeMilliseconds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* attr;
        const char* text;  // null: `number` is set as a double
        double number;
        int32_t ms;
    } cases[] = {
        {"fps", "40", 0, 25},           {"fps", "60", 0, 17},
        {"fps", "1000", 0, 1},          {"fps", "5000", 0, 1},  // clamped to 1000
        {"fps", "0", 0, 1000000},                               // clamped to 0.001
        {"fps", "-3", 0, 1000000},                              // likewise
        {"fps", "abc", 0, 1000000},                             // not a number: 0
        {"fps", nullptr, nan, 1000000}, {"interval", "0.3", 0, 300},
        {"interval", "0.0004", 0, 1},  // 0 ms
        {"interval", "0.0015", 0, 2},  // a half rounds up
        {"interval", "-2", 0, 1},       {"interval", "x", 0, 1},
        {"interval", nullptr, nan, 1},  {"interval", "1e12", 0, 2147483647},  // clamped before rounding
        {"interval", "-1e12", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + (c.text ? c.text : "NaN"));
        auto* t = static_cast<CUpdateTimer*>(make(root, "ui:update-timer", "t"));
        EXPECT_EQ(t->getIntervalMs(), -1);
        if (c.text)
            EXPECT_EQ(set(t, c.attr, c.text), "");
        else
            EXPECT_EQ(takeAll(t->setAttrDouble(c.attr, c.number, true)), "");
        EXPECT_EQ(t->getIntervalMs(), c.ms);
        // The group of the period runs a system timer of that period.
        CUpdateTimerGroup* g = group(c.ms);
        ASSERT_NE(g, nullptr);
        auto* system = dynamic_cast<CTimerQueued*>(g->findObject(".system-timer"));
        ASSERT_NE(system, nullptr);
        EXPECT_DOUBLE_EQ(system->getInterval(), std::fmax(c.ms * 0.001, 0.001));
        t->destroy();
        EXPECT_EQ(shared->getUpdateTimerGroupCount(), 0);
    }
    EXPECT_EQ(loop.timerCount(), 0);
}

TEST_F(TimerTest, OneSystemTimerPerPeriod) {
    CUpdateTimer* a = timer("a", "0", "40");
    CUpdateTimer* b = timer("b", "0", "40");
    CUpdateTimer* c = timer("c", "0", "60");
    EXPECT_EQ(shared->getUpdateTimerGroupCount(), 2);
    EXPECT_EQ(loop.timerCount(), 2);
    ASSERT_NE(group(25), nullptr);
    EXPECT_EQ(group(25)->getMemberCount(), 2);
    EXPECT_EQ(utf8(group(25)->getFullName()).rfind("ui.window-shared-data.group-timer", 0), 0u);

    // Moving the 60 fps timer to 40 fps destroys the 17 ms group.
    EXPECT_EQ(set(c, "fps", "40"), "");
    EXPECT_EQ(group(17), nullptr);
    EXPECT_EQ(shared->getUpdateTimerGroupCount(), 1);
    EXPECT_EQ(loop.timerCount(), 1);
    EXPECT_EQ(group(25)->getMemberCount(), 3);

    // The same period again keeps the timer's place.
    EXPECT_EQ(group(25)->getMember(2), a);
    EXPECT_EQ(set(a, "interval", "0.025"), "");
    EXPECT_EQ(group(25)->getMember(2), a);

    // Ticks come at the period: 100 ms make four rounds.
    loop.advance(0.1);
    EXPECT_EQ(journal().size(), 12u);

    // The last timer to leave takes the group and its system timer along.
    a->destroy();
    b->destroy();
    EXPECT_EQ(shared->getUpdateTimerGroupCount(), 1);
    c->destroy();
    EXPECT_EQ(shared->getUpdateTimerGroupCount(), 0);
    EXPECT_EQ(loop.timerCount(), 0);
    EXPECT_EQ(root->findObject("ui.window-shared-data.group-timer"), nullptr);
}

TEST_F(TimerTest, MembersTickInAscendingOrderTiesAsAdded) {
    timer("first0", "0");
    timer("late", "1000");
    timer("mid", "500");
    timer("last0", "0");
    loop.advance(0.025);
    EXPECT_EQ(journal(), (Lines{"first0 tick", "last0 tick", "mid tick", "late tick"}));
}

TEST_F(TimerTest, ChangesDuringATickApplyAtOnce) {
    timer("a", "0");
    CUpdateTimer* b = timer("b", "1");
    timer("c", "2");
    // A late member not yet started: c starts it during the round.
    CUpdateTimer* d = static_cast<CUpdateTimer*>(make(root, "ui:update-timer", "d-timer", {{"order-asc", "3"}}));
    make(root, "test:tick-recorder", "d")->listenObject(d->getFullName(), "tick", "tick");
    recorder("c")->starts = d;
    // a destroys b: b misses this round; d waits for the next one.
    recorder("a")->victims.push_back(b);
    journal().clear();
    loop.advance(0.025);
    EXPECT_EQ(journal(), (Lines{"a tick", "c tick"}));
    journal().clear();
    loop.advance(0.025);
    EXPECT_EQ(journal(), (Lines{"a tick", "c tick", "d tick"}));
}

TEST_F(TimerTest, AFailingTickEndsTheRoundWithTheGroupsLocation) {
    timer("a", "0");
    timer("b", "1");
    timer("c", "2");
    recorder("b")->fail = true;
    const std::string error = tickGroup(25);
    EXPECT_NE(error.find("tick refused"), std::string::npos);
    EXPECT_NE(error.find("Sources/UI/CUpdateTimer"), std::string::npos);
    EXPECT_NE(error.find("// ui.window-shared-data.group-timer"), std::string::npos) << error;
    EXPECT_EQ(journal(), (Lines{"a tick", "b tick"}));
    // The next round is whole again.
    journal().clear();
    EXPECT_EQ(tickGroup(25), "");
    EXPECT_EQ(journal(), (Lines{"a tick", "b tick", "c tick"}));

    // Through the loop, the error is logged and the timers go on.
    recorder("a")->fail = true;
    journal().clear();
    CLogCapture log;
    loop.advance(0.05);
    EXPECT_TRUE(log.contains("tick refused"));
    EXPECT_EQ(journal(), (Lines{"a tick", "a tick", "b tick", "c tick"}));
}

TEST_F(TimerTest, ATickThatDestroysItsGroupAndFailsLeavesTheGroupAlone) {
    CUpdateTimer* a = timer("a", "0");
    CUpdateTimer* b = timer("b", "1");
    CTickRecorder* r = recorder("a");
    r->victims = {a, b};
    r->fail = true;
    CUpdateTimerGroup* g = group(25);
    const std::string error = takeAll(g->onSystemTimerTick(nullptr));
    EXPECT_NE(error.find("tick refused"), std::string::npos);
    EXPECT_EQ(error.find("group-timer"), std::string::npos) << error;
    // The timer destroyed itself: its own location still names it.
    const size_t tick = error.find("Sources/UI/CUpdateTimer.cpp( ");
    ASSERT_NE(tick, std::string::npos) << error;
    EXPECT_EQ(error.substr(error.find(')', tick), 13), ") // a-timer\n") << error;
    EXPECT_EQ(journal(), (Lines{"a tick"}));
    EXPECT_EQ(shared->getUpdateTimerGroupCount(), 0);
    EXPECT_EQ(loop.timerCount(), 0);

    // The same from the group's own system timer.
    CUpdateTimer* c = timer("c", "0");
    recorder("c")->victims = {c};
    recorder("c")->fail = true;
    journal().clear();
    CLogCapture log;
    loop.advance(0.1);
    EXPECT_EQ(journal(), (Lines{"c tick"}));
    EXPECT_TRUE(log.contains("tick refused"));
    EXPECT_EQ(shared->getUpdateTimerGroupCount(), 0);
}

TEST_F(TimerTest, GroupTicksOfEightMembersAllocateNothing) {
    // Members without listeners: the count covers the group's own work.
    std::vector<CUpdateTimer*> members;
    for (int i = 0; i < 9; ++i) {
        const std::string name = "t" + std::to_string(i);
        members.push_back(static_cast<CUpdateTimer*>(make(root, "ui:update-timer", name.c_str())));
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(set(members[i], "fps", "40"), "");
    CUpdateTimerGroup* g = group(25);
    ASSERT_EQ(g->getMemberCount(), 8);
    EXPECT_EQ(takeAll(g->onSystemTimerTick(nullptr)), "");
    int64_t before = alloccount::count();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(g->onSystemTimerTick(nullptr), nullptr);
    EXPECT_EQ(alloccount::count() - before, 0);

    // A ninth member spills the round's list out of its inline room.
    EXPECT_EQ(set(members[8], "fps", "40"), "");
    before = alloccount::count();
    EXPECT_EQ(g->onSystemTimerTick(nullptr), nullptr);
    EXPECT_GT(alloccount::count() - before, 0);
}

TEST_F(TimerTest, AFailedSystemTimerFailsTheGroup) {
    // A view cannot live outside a view tree.
    const std::string error =
        makeError(shared, "ui:update-timer-group", "g", {{"interval", "25"}, {"timer-tag", "ui:view"}});
    EXPECT_NE(error.find("Unable to locate parent view."), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/CUpdateTimer"), std::string::npos) << error;
    EXPECT_EQ(shared->getChildCount(), 0);
    EXPECT_EQ(loop.timerCount(), 0);
}

TEST_F(TimerTest, DestroyingTheTreeLeavesNoSystemTimer) {
    timer("a", "0");
    timer("b", "0", "60");
    EXPECT_EQ(loop.timerCount(), 2);
    CLogCapture log;
    root->destroy();
    root = nullptr;
    EXPECT_EQ(loop.timerCount(), 0);
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
}

TEST_F(TimerTest, WithoutTheSharedDataATimerStaysUnregistered) {
    CObject* other = new CObject();
    other->initRoot(new CNotifyServer());
    CLogCapture log;
    auto* t = static_cast<CUpdateTimer*>(make(other, "ui:update-timer", "t"));
    EXPECT_EQ(set(t, "fps", "40"), "");
    EXPECT_TRUE(log.contains("Target object not found: ui.window-shared-data")) << log.lines.size();
    EXPECT_EQ(t->getIntervalMs(), -1);
    EXPECT_EQ(loop.timerCount(), 0);
    other->destroy();
}

// --- interval timers

namespace {

class IntervalTimerTest : public TimerTest {
protected:
    CIntervalTimer* intervalTimer(CObject* owner, const char* interval) {
        auto* t = static_cast<CIntervalTimer*>(make(owner, "test:interval-timer", "it", {{"interval", interval}}));
        auto* r = static_cast<CTickRecorder*>(make(root, "test:tick-recorder", "r"));
        r->listenObject(t->getFullName(), "tick", "tick");
        return t;
    }
    // Sends "render" at the given time; true when the timer ticked.
    bool frameAt(uint64_t ns) {
        nanos() = ns;
        journal().clear();
        EXPECT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
        return !journal().empty();
    }
    std::vector<int> tickingFrames(int frames, uint64_t frameNs) {
        std::vector<int> out;
        for (int i = 1; i <= frames; ++i)
            if (frameAt(uint64_t(i) * frameNs)) out.push_back(i);
        return out;
    }
};

}  // namespace

TEST_F(IntervalTimerTest, TicksOnEveryTwelfthFrameAtFortyFramesPerSecond) {
    intervalTimer(top, "0.3");
    EXPECT_EQ(tickingFrames(48, 25000000), (std::vector<int>{12, 24, 36, 48}));
}

TEST_F(IntervalTimerTest, ALateFrameDelaysTheTickForGood) {
    intervalTimer(top, "0.3");
    EXPECT_FALSE(frameAt(275000000));
    EXPECT_TRUE(frameAt(340000000));  // late: due at 300 ms
    EXPECT_FALSE(frameAt(600000000));
    EXPECT_FALSE(frameAt(625000000));
    EXPECT_TRUE(frameAt(640000000));
}

TEST_F(IntervalTimerTest, NoIntervalTicksOnEveryFrame) {
    for (const char* interval : {"0", "abc", "-1"}) {
        SCOPED_TRACE(interval);
        CIntervalTimer* t = intervalTimer(top, interval);
        EXPECT_EQ(tickingFrames(3, 1), (std::vector<int>{1, 2, 3}));
        t->destroy();
        recorder("r")->destroy();
    }
}

TEST_F(IntervalTimerTest, FindsTheWindowThroughTheNearestView) {
    CObject* holder = make(top, "core:object", "holder");
    intervalTimer(holder, "0.1");
    EXPECT_TRUE(frameAt(100000000));
}

TEST_F(IntervalTimerTest, WithoutAWindowTheTimerStaysIdle) {
    // Under a view whose window names nothing: logged once.
    CView* lost = uiView(root, "lost", {{"is-root-view", "true"}, {"window", "nowhere"}});
    CLogCapture log;
    intervalTimer(lost, "0");
    EXPECT_EQ(log.lines, (Lines{"No parent CView for the interval timer! // lost.it"}));
    // Not below any view: silent.
    log.lines.clear();
    CObject* holder = make(root, "core:object", "holder");
    auto* t = static_cast<CIntervalTimer*>(make(holder, "test:interval-timer", "it", {{"interval", "0"}}));
    recorder("r")->listenObject(t->getFullName(), "tick", "tick");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(frameAt(1000000000));
}

TEST_F(IntervalTimerTest, AListenersErrorReachesTheRender) {
    intervalTimer(top, "0");
    recorder("r")->fail = true;
    nanos() = 1;
    const std::string error = takeAll(windowObject->sendEvent("render", false));
    EXPECT_NE(error.find("tick refused"), std::string::npos);
    EXPECT_NE(error.find("Sources/UI/CIntervalTimer"), std::string::npos) << error;
}

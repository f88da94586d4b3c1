// Drag information: deltas, fine steps, limits and ranges, the window's list
// of active drags, and the pointer hidden, parked and put back in a headless
// window away from the screen origin, or left alone in tablet mode.
#include <gtest/gtest.h>

#include <string>

#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "WindowTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/LogCapture.h"

using namespace viewtest;

namespace {

// A headless window at (100, 50) with the global settings; the pointer is
// moved as the user would, through the window's input state.
class DragInfoTest : public ViewTreeTest {
protected:
    // The loop is installed once for the whole suite, so each test shares it and must leave
    // nothing pending in it.
    static void SetUpTestSuite() { viewtest::installSuiteLoop(); }
    static void TearDownTestSuite() { viewtest::removeSuiteLoop(); }
    void SetUp() override {
        ViewTreeTest::SetUp();
        root->setEventBridge(new CQueueBridge(root), platform::threadSelf());
        makeTestPalette(root->findObject(CString("ui")));
        // The headless service and its single screen are in place before the window opens, so the
        // pointer warps made by a drag land in `system`, where the tests can count them.
        platform::windowSystemSetService(&system);
        system.setScreens({platform::CScreenArea{0, 0, 1600, 1000}});
        settings = static_cast<CGlobalSettings*>(make(root->findObject(CString("ui")), "ui:global-settings",
                                                      "global-settings", {{"shift-key-precision", "1"}}));
        win = windowtest::openHeadlessWindow(root, "ui:view", "editor", 100, 50, "200", "100");
        ASSERT_NE(win, nullptr);
        v = win->getRootView();
        ASSERT_NE(v->windowSharedData, nullptr);
        input = v->getInputState();
        // The origin is asserted because userMove adds 100 and 50 as constants. With another
        // origin, the window points in the tests would be wrong.
        double ox = 0.0, oy = 0.0;
        v->getWindowScreenOrigin(&ox, &oy);
        ASSERT_EQ(ox, 100.0);
        ASSERT_EQ(oy, 50.0);
        // Each test starts with the pointer at window point (20, 30), and the expected anchors and
        // deltas are counted from there.
        userMove(20, 30);
    }
    void TearDown() override {
        // The drag is a member of the fixture and outlives the tree, so it is ended while the view
        // it was begun on still exists.
        drag.end();
        ViewTreeTest::TearDown();
        root = nullptr;
        // The service points at a member of this fixture, so it is cleared before that member is
        // destroyed.
        platform::windowSystemSetService(nullptr);
    }
    // The user's pointer at a window point.
    void userMove(double x, double y) {
        // Input state holds screen coordinates: window point (20, 30) is stored as (120, 80). The
        // headless system's own pointer is not set here, so its warp count reflects the drag's
        // work alone.
        input->x = input->lastX = 100 + x;
        input->y = input->lastY = 50 + y;
    }
    // A failed assertion leaves this helper but not the calling test.
    void begin(bool hide = true, bool restore = true, int32_t axis = 1) {
        ASSERT_EQ(takeAll(drag.begin(v, nullptr, axis, hide, restore)), "");
    }
    int listed() const { return v->windowSharedData->getDrags().count(); }

    platform::CHeadlessWindowSystem system;
    CWindowRenderer* win = nullptr;
    CView* v = nullptr;
    CInputState* input = nullptr;
    CGlobalSettings* settings = nullptr;
    CDragInfo drag;
};

TEST_F(DragInfoTest, ParkingGivesNoDeltaAndTheEndPutsThePointerBack) {
    begin();
    EXPECT_EQ(drag.anchorX, 20.0);
    EXPECT_EQ(drag.anchorY, 30.0);
    // From (20, 30) to (50, 10) is a step of 30 and -20.
    userMove(50, 10);
    drag.getScaledDelta(false, true);
    EXPECT_EQ(drag.record()->dx, 30.0);
    EXPECT_EQ(drag.record()->dy, -20.0);
    EXPECT_EQ(input->cursorHideCount, 1);

    const int warps = system.warpCount();
    // Parking warps to the anchor in screen coordinates, 20 + 100 and 30 + 50. The next sample
    // must read zero, or the jump back would count as a step of -30, while posX keeps the 30
    // already gathered.
    drag.parkPointer();
    EXPECT_EQ(system.warpCount(), warps + 1);
    double x = 0, y = 0;
    ASSERT_TRUE(system.pointerPosition(&x, &y));
    EXPECT_EQ(x, 120.0);
    EXPECT_EQ(y, 80.0);
    drag.getScaledDelta(false, true);
    EXPECT_EQ(drag.record()->dx, 0.0);
    EXPECT_EQ(drag.record()->dy, 0.0);
    EXPECT_EQ(drag.record()->posX, 30.0);

    // This move is not sampled before the end. Ending takes the drag off the list, undoes its one
    // cursor hide and clears the gathered position.
    userMove(70, 40);
    drag.end();
    EXPECT_EQ(listed(), 0);
    ASSERT_TRUE(system.pointerPosition(&x, &y));
    EXPECT_EQ(x, 120.0);
    EXPECT_EQ(y, 80.0);
    EXPECT_EQ(input->cursorHideCount, 0);
    EXPECT_FALSE(input->isCursorHidden);
    EXPECT_EQ(drag.record()->posX, 0.0);
}

TEST_F(DragInfoTest, TabletModeGivesDeltasButLeavesThePointerAlone) {
    ASSERT_EQ(set(settings, "tablet-mode", "true"), "");
    begin();
    const int warps = system.warpCount();
    userMove(30, 30);
    drag.getScaledDelta(false, true);
    EXPECT_EQ(drag.record()->dx, 10.0);
    // Each of these calls, and the end, deals with the pointer's place, so an unchanged warp count
    // covers them together.
    drag.parkPointer();
    drag.requestCursorWrap();
    drag.setAnchor(0, 0, 10, 10);
    drag.end();
    EXPECT_EQ(system.warpCount(), warps);
    EXPECT_EQ(input->cursorHideCount, 0);
}

TEST_F(DragInfoTest, FineStepsUseTheShiftKeyFactor) {
    begin();
    userMove(30, 30);
    // With a precision of 1 a step of 10 becomes 1. The factor applies to the step and not to the
    // total, so the next plain step of 10 brings posX to 11.
    drag.getScaledDelta(true, true);
    EXPECT_NEAR(drag.record()->dx, 1.0, 1e-12);
    userMove(40, 30);
    drag.getScaledDelta(false, true);
    EXPECT_NEAR(drag.record()->posX, 11.0, 1e-12);
}

TEST_F(DragInfoTest, WithoutSettingsTheStoredDefaultsHold) {
    // The settings go before the drag begins, which makes it fall back on defaults. The log is
    // captured from before begin so that both messages are caught.
    settings->destroy();
    settings = nullptr;
    qeltest::CLogCapture log;
    begin();
    userMove(30, 30);
    drag.getScaledDelta(true, true);
    EXPECT_NEAR(drag.record()->dx, 10.0 * CGlobalSettings::shiftFactorOf(CGlobalSettings::kDefaultShiftPrecision),
                1e-12);
    EXPECT_EQ(input->cursorHideCount, 1);  // tablet mode off
    EXPECT_TRUE(log.contains("Target object not found: ui.global-settings"));
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
}

TEST_F(DragInfoTest, RangeModePassesOnlyTheStepToTheLimit) {
    begin(false, false, 0);
    drag.setRange(-50, 100);
    // Rows run in order and build on each other. At 140 the pointer is 120 from the press, so just
    // 10 of the step fits below 100. At 130 it is still 110 away and nothing passes. At 115 it is
    // back within the range and the whole step of -15 counts, giving 85, not 95.
    struct Step {
        double x;  // window pointer x, the press at 20
        double dx, posX;
    } steps[] = {{110, 90, 90},  {140, 10, 100},    {150, 0, 100}, {130, 0, 100},
                 {115, -15, 85}, {-100, -135, -50}, {-90, 0, -50}};
    for (const Step& s : steps) {
        userMove(s.x, 30);
        drag.getScaledDelta(false, true);
        EXPECT_EQ(drag.record()->dx, s.dx) << s.x;
        EXPECT_EQ(drag.record()->posX, s.posX) << s.x;
    }
}

TEST_F(DragInfoTest, PinnedPositionStopsAtItsEndAndTurnsAtOnce) {
    begin(false, false, 1);
    userMove(20, 70);
    drag.getScaledDelta(false, true);
    // The pointer went from 30 to 70, so the position is pinned at 40. The move was upward in
    // value, which sets a maximum and no minimum.
    EXPECT_EQ(drag.pinPosition(), 40.0);
    EXPECT_TRUE(drag.hasMaxY);
    EXPECT_FALSE(drag.hasMinY);
    userMove(20, 100);
    drag.getScaledDelta(false, true);
    EXPECT_EQ(drag.record()->posY, 40.0);
    // The step of -5 counts from the pinned 40 at once, although the pointer is still 65 from the
    // press. In range mode it would first have to come back within the limit.
    userMove(20, 95);
    drag.getScaledDelta(false, true);
    EXPECT_EQ(drag.record()->posY, 35.0);

    // The rectangle replaces the pinned limit of 40. The results match a box 20 wide at 10 that
    // may move until it just leaves 0 to 100: 0 - 10 - 20 = -30 and 100 - 10 = 90.
    drag.setRect(0, 0, 100, 100, 10, 10, 20, 20);
    EXPECT_EQ(drag.minX, -30.0);
    EXPECT_EQ(drag.maxX, 90.0);
    EXPECT_EQ(drag.minY, -30.0);
    EXPECT_EQ(drag.maxY, 90.0);
}

TEST_F(DragInfoTest, ALinkedDragCopiesItsLeader) {
    begin();
    CDragInfo follower;
    ASSERT_EQ(takeAll(follower.begin(v, &drag, 1, true, true)), "");
    EXPECT_EQ(follower.anchorX, drag.anchorX);
    userMove(25, 45);
    // The leader is sampled first, and the follower then reports the same step of (5, 15). Ending
    // the follower clears its link and leaves the leader listed.
    drag.getScaledDelta(false, true);
    follower.getScaledDelta(false, true);
    EXPECT_EQ(follower.record()->dx, 5.0);
    EXPECT_EQ(follower.record()->dy, 15.0);
    EXPECT_EQ(follower.record()->posY, 15.0);
    EXPECT_EQ(listed(), 2);
    follower.end();
    EXPECT_EQ(follower.linked, nullptr);
    EXPECT_EQ(listed(), 1);
}

TEST_F(DragInfoTest, ADragBegunTwiceIsListedOnce) {
    begin();
    userMove(60, 30);
    drag.getScaledDelta(false, true);
    // A second begin without an end starts afresh: the position returns to 0 and the anchor moves
    // to the current pointer, with no second list entry.
    begin();
    EXPECT_EQ(listed(), 1);
    EXPECT_EQ(drag.record()->posX, 0.0);
    EXPECT_EQ(drag.anchorX, 60.0);
    {
        // This drag is never ended explicitly. Leaving the scope must take it off the list, which
        // would otherwise keep an entry for a dead object.
        CDragInfo scoped;
        ASSERT_EQ(takeAll(scoped.begin(v, nullptr, 0, false, false)), "");
        EXPECT_EQ(listed(), 2);
    }
    EXPECT_EQ(listed(), 1);
}

TEST_F(DragInfoTest, SetAnchorMovesThePointerToTheRectangleCentre) {
    begin();
    // The centre is 10 + 40 / 2 = 30 and 20 + 10 / 2 = 25, or (130, 75) on the screen.
    drag.setAnchor(10, 20, 40, 10);
    double x = 0, y = 0;
    ASSERT_TRUE(system.pointerPosition(&x, &y));
    EXPECT_EQ(x, 130.0);
    EXPECT_EQ(y, 75.0);
    EXPECT_EQ(drag.anchorX, 30.0);
    EXPECT_EQ(drag.anchorY, 25.0);
    // Offsets of 3 and 4 from the new anchor give a distance of 5.
    userMove(33, 29);
    EXPECT_EQ(drag.getDistance(), 5.0);
}

}  // namespace

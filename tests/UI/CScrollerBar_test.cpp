// Scroll bars and the pan control on a scrolled view in a headless window at
// (100, 50): the thumb's drawn size, offset and ratio rules, the plain bar's
// "shown" state, snapshots, the wheel, arrow and page auto-scroll on the
// manual clock, drags of the thumb and its edges with the pointer hidden and
// put back, local UI parameters, and the pan control driving both bars.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ImageTestUtil.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "StagedBuild.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CScrollerPan.h"
#include "UI/Resources/GfxClassTable.h"
#include "ViewTestUtil.h"
#include "WindowTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/LogCapture.h"

// Drives scroll bars and the pan control through their events and setters, then compares the bar's
// fields, the scrolled view's offset and ratio, and the pointer's place on the screen. The fixture
// builds one scrollable view; bar() hangs a bar in a container beneath it, viewShows() carries
// values from the view to its bars, and setOffset, setRatio and mouse events carry them back.
// Offsets and ratios are fractions of the whole content, so on a bar of 400 pixels a drag of 40
// pixels is 0.1. Auto-scroll runs on the main loop's manual clock, which waitAndTick() moves
// forward.
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_ui_scrollers[];

using namespace viewtest;
using imagetest::addFrame;

namespace {

// Must match the origin 100, 50 that SetUp passes to openHeadlessWindow; pointerAt() and the
// expected screen positions are computed from it.
constexpr double kScrollerWinX = 100.0;
constexpr double kScrollerWinY = 50.0;

// Holds the window, the scrolled view and the image frames that the bars draw with. Bars are made
// per test by bar(), because their attributes differ.
class ScrollerTest : public ViewTreeTest {
protected:
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }
    void SetUp() override {
        ViewTreeTest::SetUp();
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        CObject* ui = root->findObject(CString("ui"));
        makeTestPalette(ui);
        // The service has to be in place before the window is opened below, since the window is
        // created through it.
        platform::windowSystemSetService(&system);
        system.setScreens({platform::CScreenArea{0, 0, 1600, 1000}});
        settings = static_cast<CGlobalSettings*>(
            make(ui, "ui:global-settings", "global-settings", {{"shift-key-precision", "0.5"}}));
        win = windowtest::openHeadlessWindow(root, "ui:view", "editor", 100, 50, "600", "500");
        ASSERT_NE(win, nullptr);
        top = win->getRootView();
        input = top->getInputState();
        // Bar frames: body 8, caps 4, edge handles 10 along the axis; 10 across.
        const int32_t lengths[] = {8, 4, 4, 10, 10};
        // Frames 1 to 5 are 10 wide and as long as the table says, for vertical bars; 11 to 15 are
        // the same pieces turned for horizontal ones. The two ranges below must keep covering
        // exactly these numbers.
        for (int32_t i = 0; i < 5; ++i) {
            addFrame(frames, 1 + i, 10, lengths[i]);
            addFrame(frames, 11 + i, lengths[i], 10);
        }
        frames.ranges.findOrInsert(CString("VBar"))->value = {1, 5};
        frames.ranges.findOrInsert(CString("HBar"))->value = {11, 15};
        doc = static_cast<CView*>(make(top, "ui:view", "doc", {{"is-scrollable", "true"}}));
        ASSERT_NE(doc, nullptr);
        // 400 rows of content with 200 visible. The wheel test depends on both heights: half of
        // the visible 200 is a quarter of 400.
        setRect(doc, {0, 0, 300, 400}, {0, 0, 300, 200});
    }
    // The base class takes the tree down while the window system is still installed. The service
    // pointer is cleared last, because the system is a member and dies with the fixture.
    void TearDown() override {
        ViewTreeTest::TearDown();
        root = nullptr;
        platform::windowSystemSetService(nullptr);
    }

    // Writes the rectangles directly, without a layout pass. A bar learns of a new size only when
    // the caller also runs onViewAreaUpdate, as bar() does.
    static void setRect(CView* v, const CViewRect& total, const CViewRect& clip) {
        v->area->totalRect = total;
        v->area->clipRect = clip;
    }

    // A bar of 400 (or `length`) pixels in the container "scroller-v" or
    // "scroller-h" of the scrolled view, with its repeat timer at 40 Hz.
    CScrollerBar* bar(bool vertical, Attrs extra = {}, double length = 400.0) {
        // The container carries the "shown" state and names its parent as the scrolled view, so it
        // has to exist before the bar. The bar reaches it as its ownerView.
        CView* container =
            static_cast<CView*>(make(doc, "ui:view", vertical ? "scroller-v" : "scroller-h",
                                     {{"placement", vertical ? "scroller-v" : "scroller-h"}, {"scrolled-view", "^"}}));
        make(container, "ui:view-state", "shown",
             {{"state-name", "shown"}, {"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "0.06"}});
        CAttrMap map;
        map.setText("is-vertical", vertical ? "true" : "false");
        map.setText("image-set-range", vertical ? "VBar" : "HBar");
        map.setText("scroll-timer", ".scroll-timer");
        map.setText("scroll-fast-fps", "8");
        map.setText("scroll-frame-size", "0.9");
        map.setText("scroll-hold-time", "0.2");
        map.setText("scroll-screens-per-second", "4");
        map.setText("scroll-step-size", "0.1");
        // The extra attributes are written after the defaults and before the bar is created, so
        // the bar gets them together at creation.
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* o = nullptr;
        EXPECT_EQ(takeAll(container->createChild(&o, CString("ui:scroller-bar"), CString("bar"), false, &map)), "");
        auto* b = dynamic_cast<CScrollerBar*>(o);
        // A failed creation returns null after recording a failure, so callers check the result
        // before using it.
        if (!b) return nullptr;
        // The timer is a child of the bar, which the path ".scroll-timer" above refers to; it can
        // therefore be made after the bar.
        make(b, "ui:update-timer", "scroll-timer", {{"fps", "40"}});
        // The frames are set before the first area update, so that the update already lays out the
        // thumb with the pieces of known size.
        b->imageSet = &frames;
        const CViewRect r = vertical ? CViewRect{300, 0, 10, length} : CViewRect{0, 450, length, 10};
        setRect(b, r, r);
        EXPECT_EQ(takeAll(b->onViewAreaUpdate(r, r)), "");
        return b;
    }
    // The scrolled view shows `offset` and `ratio` on the bar's axis and
    // tells its bars.
    void viewShows(CScrollerBar* b, double offset, double ratio) {
        // The two attribute writes alone do not reach the bar; updateScroller does that. The
        // clamping test uses this gap to let the view and the bar hold different offsets. A fatal
        // assertion in here leaves this helper but not the calling test.
        const bool v = b->isVertical;
        ASSERT_EQ(takeAll(doc->setAttrDouble(CString(v ? "ratio-y" : "ratio-x"), ratio, true)), "");
        ASSERT_EQ(takeAll(doc->setAttrDouble(CString(v ? "offset-y" : "offset-x"), offset, true)), "");
        ASSERT_EQ(takeAll(doc->updateScroller()), "");
    }
    // Any name other than the first three reads the vertical ratio, so a new name needs its own
    // line here.
    double viewValue(const char* name) const {
        const CViewArea* a = doc->area;
        const CString n(name);
        if (n.equals("offset-x")) return a->value(kAreaOffsetX);
        if (n.equals("offset-y")) return a->value(kAreaOffsetY);
        if (n.equals("ratio-x")) return a->value(kAreaRatioX);
        return a->value(kAreaRatioY);
    }
    // The hit rectangles of the body and the two edges meet without overlapping, so their sum is
    // the drawn thumb. In the edge-drag test that is 6 + 188 + 6 = 200 pixels.
    double thumbLength(const CScrollerBar* b) const {
        double sum = 0.0;
        for (const auto& r : b->hitRects) sum += b->isVertical ? r.height : r.width;
        return sum;
    }

    // The user's pointer at a point of view `v`.
    void pointerAt(CView* v, double x, double y) {
        // Window origin plus view rectangle plus local point: (5, 297) on a vertical bar becomes
        // 100 + 300 + 5 = 405 and 50 + 0 + 297 = 347. This changes the input state and not the
        // headless system's pointer, so screenPointer() shows where the code under test has put
        // it.
        input->x = input->lastX = kScrollerWinX + v->area->totalRect.x + x;
        input->y = input->lastY = kScrollerWinY + v->area->totalRect.y + y;
    }
    // The button travels as a character code, 'L' or 'R'. A move carries it too, which means the
    // button is held; 0 stands for no button. Each flag becomes an attribute with the text "true".
    static CAttrMap event(double x, double y, std::initializer_list<const char*> flags = {}, int32_t button = 'L') {
        CAttrMap a;
        a.setDouble("x", x);
        a.setDouble("y", y);
        a.setInt("button", button);
        for (const char* f : flags) a.setText(f, "true");
        return a;
    }
    // Runs a mouse event on the view with the pointer at (x, y) of it.
    std::string mouse(CView* v, const char* name, double x, double y, std::initializer_list<const char*> flags = {},
                      int32_t button = 'L') {
        // The input state is set before the event runs, so that the pointer position and the
        // event's own coordinates agree. The result is the error text, empty on success.
        pointerAt(v, x, y);
        CAttrMap a = event(x, y, flags, button);
        return takeAll(v->runEvent(CString(name), &a));
    }
    // The pointer on the screen.
    std::pair<double, double> screenPointer() {
        double x = -1, y = -1;
        EXPECT_TRUE(system.pointerPosition(&x, &y));
        return {x, y};
    }
    CUpdateTimer* timerOf(CScrollerBar* b) {
        return dynamic_cast<CUpdateTimer*>(b->findObject(CString(".scroll-timer")));
    }
    // Moves the clock and then calls the timer's tick once by hand, so the test decides when the
    // bar looks at the time. The timer must still exist, as the pointer is not checked.
    void waitAndTick(CScrollerBar* b, double seconds) {
        platform::mainLoop().jump(seconds);
        ASSERT_EQ(takeAll(timerOf(b)->tick()), "");
    }

    platform::CHeadlessWindowSystem system;
    CWindowRenderer* win = nullptr;
    CView* top = nullptr;
    CView* doc = nullptr;
    CInputState* input = nullptr;
    CGlobalSettings* settings = nullptr;
    CImageSet frames;
};

// The minimum changes the drawing and not the value: 400 x 0.02 would be 8 pixels and is drawn as
// 40, while the bar's ratio stays 0.02. A bar of 30 pixels has no room for 40, so the thumb fills
// it whatever the ratio.
TEST_F(ScrollerTest, TheDrawnThumbIsNeverShorterThanFortyScaledPixels) {
    const struct {
        double length, ratio, thumb;
    } cases[] = {{400, 0.02, 40}, {400, 0.5, 200}, {400, 0.1, 40}, {30, 0.02, 30}, {30, 0.5, 30}};
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    for (const auto& c : cases) {
        // Going back to the full range first gives each case the same starting point before the
        // bar's length changes.
        viewShows(b, 0.0, 1.0);
        const CViewRect r{300, 0, 10, c.length};
        setRect(b, r, r);
        ASSERT_EQ(takeAll(b->onViewAreaUpdate(r, r)), "");
        viewShows(b, 0.0, c.ratio);
        EXPECT_DOUBLE_EQ(b->ratio, c.ratio) << c.length << " " << c.ratio;
        EXPECT_NEAR(thumbLength(b), c.thumb, 1e-9) << c.length << " " << c.ratio;
    }
}

// At ratio 1 a plain bar has nothing to move and its container loses the "shown" state. A
// resizeable bar can still zoom in from there, so its container keeps the state, even before the
// view has reported anything.
TEST_F(ScrollerTest, APlainBarIsShownOnlyWhileThereIsSomethingToScroll) {
    CScrollerBar* plain = bar(true);
    CScrollerBar* resizeable = bar(false, {{"is-resizeable", "true"}});
    ASSERT_TRUE(plain && resizeable);
    CView* plainBox = plain->ownerView;
    CView* resizeableBox = resizeable->ownerView;
    EXPECT_FALSE(plainBox->isStateActive(CString("shown")));
    EXPECT_TRUE(resizeableBox->isStateActive(CString("shown")));
    viewShows(plain, 0.0, 0.5);
    viewShows(resizeable, 0.0, 0.5);
    EXPECT_TRUE(plainBox->isStateActive(CString("shown")));
    viewShows(plain, 0.0, 1.0);
    viewShows(resizeable, 0.0, 1.0);
    EXPECT_FALSE(plainBox->isStateActive(CString("shown")));
    EXPECT_TRUE(resizeableBox->isStateActive(CString("shown")));
    // Within the first second the state applies at once.
    EXPECT_FALSE(plainBox->isStateChangeRunning());
}

TEST_F(ScrollerTest, OffsetsAreClampedAndTinyChangesNotifyNobody) {
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.2, 0.25);
    // With ratio 0.25 the largest offset is 0.75, so 0.9 ends there and -0.5 at 0. Infinity and
    // NaN are not clamped but dropped: the offset keeps the 0.3 of the case before, which makes
    // the order of the rows matter.
    const struct {
        double x, offset;
    } cases[] = {{-0.5, 0.0}, {0.9, 0.75}, {0.3, 0.3}, {HUGE_VAL, 0.3}, {std::nan(""), 0.3}};
    for (const auto& c : cases) {
        ASSERT_EQ(takeAll(b->setOffset(true, true, c.x)), "");
        EXPECT_DOUBLE_EQ(b->offset, c.offset) << c.x;
        EXPECT_DOUBLE_EQ(viewValue("offset-y"), c.offset) << c.x;
    }
    // Below the equality tolerance: the view keeps an outside value.
    ASSERT_EQ(takeAll(doc->setAttrDouble(CString("offset-y"), 0.5, true)), "");
    // The bar still holds 0.3, as the view's 0.5 was set without updateScroller. The next double
    // above 0.3 counts as no change, so nothing is written back and 0.5 survives.
    ASSERT_EQ(takeAll(b->setOffset(true, true, std::nextafter(0.3, 1.0))), "");
    EXPECT_DOUBLE_EQ(viewValue("offset-y"), 0.5);
}

TEST_F(ScrollerTest, RatioChangesKeepTheirFixedEnd) {
    const struct {
        const char* what;
        // -1 keeps the offset and moves the end, +1 keeps the end and moves the offset, 0 keeps
        // the centre. With +1, offset 0.4 and ratio 0.3 end at 0.7, so a new ratio 0.5 starts at
        // 0.2. With 0, the centre 0.4 and ratio 0.2 give 0.3.
        int32_t mode;
        double offset, ratio, r;
        // Limits come on top of the fixed end. From offset 0.6 the end edge can reach ratio 0.4 at
        // most. Zooming 0.75..1 to ratio 0.5 about 0.875 would end at 1.125, so the range is moved
        // back to 0.5..1. The smallest ratio 1e-4 about the centre 0.25 starts at 0.24995.
        double newOffset, newRatio;
    } cases[] = {
        {"end edge", -1, 0.2, 0.3, 0.4, 0.2, 0.4},
        {"end edge past 1", -1, 0.6, 0.3, 0.6, 0.6, 0.4},
        {"start edge", +1, 0.4, 0.3, 0.5, 0.2, 0.5},
        {"start edge past 0", +1, 0.1, 0.5, 0.8, 0.0, 0.6},
        {"zoom about the centre", 0, 0.2, 0.4, 0.2, 0.3, 0.2},
        {"zoom near the end pins the end", 0, 0.75, 0.25, 0.5, 0.5, 0.5},
        {"never below the minimum ratio", 0, 0.0, 0.5, 1e-9, 0.2499500, 1e-4},
        {"never above 1", 0, 0.2, 0.5, 3.0, 0.0, 1.0},
    };
    CScrollerBar* b = bar(false, {{"is-resizeable", "true"}});
    ASSERT_NE(b, nullptr);
    for (const auto& c : cases) {
        viewShows(b, c.offset, c.ratio);
        // Confirms the starting state, since the bar still holds the result of the previous case
        // until the view reports new values.
        ASSERT_DOUBLE_EQ(b->offset, c.offset) << c.what;
        ASSERT_EQ(takeAll(b->setRatio(c.mode, true, c.r)), "") << c.what;
        EXPECT_NEAR(b->offset, c.newOffset, 1e-12) << c.what;
        EXPECT_NEAR(b->ratio, c.newRatio, 1e-12) << c.what;
        EXPECT_NEAR(viewValue("offset-x"), c.newOffset, 1e-12) << c.what;
        EXPECT_NEAR(viewValue("ratio-x"), c.newRatio, 1e-12) << c.what;
    }
}

TEST_F(ScrollerTest, AnEnlargedThumbMovesHalfAsFarButNeverLagsTheRealRange) {
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.0, 0.02);
    // 40 of 400 pixels: the drawn thumb covers 0.1 while the real range is 0.02. The shown offset
    // therefore has to be kept apart from the real one.
    EXPECT_DOUBLE_EQ(b->shownRatio, 0.1);
    ASSERT_EQ(takeAll(b->setOffset(true, true, 0.2)), "");
    // Half of 0.2 would end at 0.2 before the real end 0.22.
    EXPECT_NEAR(b->shownOffset, 0.12, 1e-12);
    // The shown offset follows the change since the last position: the real one goes back by 0.01,
    // the shown one by 0.005, from 0.12 to 0.115. That still covers the real range 0.19..0.21.
    ASSERT_EQ(takeAll(b->setOffset(true, true, 0.19)), "");
    EXPECT_NEAR(b->shownOffset, 0.115, 1e-12);
    // Half of the way back would leave the shown thumb at 0.02, behind the real start 0, so it is
    // pulled along to 0.
    ASSERT_EQ(takeAll(b->setOffset(true, true, 0.0)), "");
    EXPECT_NEAR(b->shownOffset, 0.0, 1e-12);
}

TEST_F(ScrollerTest, SnapshotsShowTheWholeRangeThenRestoreTheView) {
    CScrollerBar* b = bar(false, {{"is-snapshots-enabled", "true"}});
    CScrollerBar* off = bar(true);
    ASSERT_TRUE(b && off);
    viewShows(b, 0.3, 0.2);
    viewShows(off, 0.1, 0.5);
    // The first switch keeps 0.3 and 0.2 and shows everything, which is offset 0 and ratio 1; the
    // second brings the kept pair back.
    ASSERT_EQ(takeAll(b->runEvent(CString("switch-snapshot"))), "");
    EXPECT_DOUBLE_EQ(viewValue("offset-x"), 0.0);
    EXPECT_DOUBLE_EQ(viewValue("ratio-x"), 1.0);
    EXPECT_DOUBLE_EQ(b->ratio, 1.0);
    ASSERT_EQ(takeAll(b->runEvent(CString("switch-snapshot"))), "");
    EXPECT_DOUBLE_EQ(viewValue("offset-x"), 0.3);
    EXPECT_DOUBLE_EQ(viewValue("ratio-x"), 0.2);
    EXPECT_DOUBLE_EQ(b->offset, 0.3);
    // Snapshots not enabled: nothing.
    ASSERT_EQ(takeAll(off->runEvent(CString("switch-snapshot"))), "");
    EXPECT_DOUBLE_EQ(viewValue("ratio-y"), 0.5);
    // A double click switches and begins no drag.
    ASSERT_EQ(mouse(b, "mouse-press", 1, 1, {"is-double-click"}), "");
    EXPECT_DOUBLE_EQ(viewValue("ratio-x"), 1.0);
    EXPECT_EQ(b->pressedPart, -1);
    EXPECT_FALSE(b->dragInfo.isActive());
    ASSERT_EQ(mouse(b, "mouse-release", 1, 1), "");
}

TEST_F(ScrollerTest, TheWheelScrollsByHalfTheVisibleHeightOrZooms) {
    CScrollerBar* b = bar(true);
    CScrollerBar* zoom = bar(false, {{"is-resizeable", "true"}});
    ASSERT_TRUE(b && zoom);
    // A positive delta goes towards the start: half of the 200 visible rows is 100 of 400, so 0.5
    // becomes 0.25. The resizeable bar takes the same event as a change of ratio and stops at 1.
    viewShows(b, 0.5, 0.25);
    viewShows(zoom, 0.0, 0.95);
    CAttrMap wheel;
    wheel.setDouble("delta", 1.0);
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-wheel"), &wheel)), "");
    EXPECT_NEAR(b->offset, 0.25, 1e-12);
    ASSERT_EQ(takeAll(zoom->runEvent(CString("mouse-wheel"), &wheel)), "");
    EXPECT_NEAR(zoom->ratio, 1.0, 1e-12);
    // "change-ratio-by" zooms resizeable bars only.
    CAttrMap by;
    by.setDouble("delta", -0.5);
    ASSERT_EQ(takeAll(zoom->runEvent(CString("change-ratio-by"), &by)), "");
    EXPECT_NEAR(zoom->ratio, 0.5, 1e-12);
    // The zoom is about the centre: 0.5 of range around 0.5 starts at 0.25.
    EXPECT_NEAR(zoom->offset, 0.25, 1e-12);
    ASSERT_EQ(takeAll(b->runEvent(CString("change-ratio-by"), &by)), "");
    EXPECT_NEAR(b->ratio, 0.25, 1e-12);
    // A scrolled view without height and a wheel without a number change nothing.
    wheel.setText("delta", "many");
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-wheel"), &wheel)), "");
    EXPECT_NEAR(b->offset, 0.25, 1e-12);
    // With no content height the wheel distance cannot be turned into a fraction. The delta of -1
    // would otherwise scroll forward, so an unchanged offset and a finite ratio show that the
    // division was avoided.
    setRect(doc, {0, 0, 300, 0}, {0, 0, 300, 0});
    wheel.setDouble("delta", -1.0);
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-wheel"), &wheel)), "");
    EXPECT_NEAR(b->offset, 0.25, 1e-12);
    EXPECT_TRUE(std::isfinite(b->ratio));
}

TEST_F(ScrollerTest, ArrowsMoveATenthAtOnceThenATenthPerTickAfterTheHoldTime) {
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    // 40 frames a second make 25 ms, the wait used below for one tick of the repeat.
    ASSERT_EQ(timerOf(b)->getIntervalMs(), 25);
    viewShows(b, 0.0, 0.5);
    CAttrMap down;
    down.setDouble("delta", 1.0);
    // One step is a tenth of the visible part and not of the content: 0.1 x 0.5 = 0.05, applied by
    // the event itself before any tick.
    ASSERT_EQ(takeAll(b->runEvent(CString("scroll-start"), &down)), "");
    EXPECT_NEAR(b->offset, 0.05, 1e-12);
    // 0.19 s is still inside the hold time of 0.2 s, so this tick does nothing. The next one comes
    // at 0.21 s and takes the second step; from then on each tick of 25 ms takes one.
    waitAndTick(b, 0.19);
    EXPECT_NEAR(b->offset, 0.05, 1e-12);
    waitAndTick(b, 0.02);
    EXPECT_NEAR(b->offset, 0.10, 1e-12);
    waitAndTick(b, 0.025);
    EXPECT_NEAR(b->offset, 0.15, 1e-12);
    // A tick after the stop must leave the offset alone, even though the timer object is still
    // there.
    ASSERT_EQ(takeAll(b->runEvent(CString("scroll-stop"))), "");
    waitAndTick(b, 0.025);
    EXPECT_NEAR(b->offset, 0.15, 1e-12);
    // Without "delta" the arrow goes back.
    ASSERT_EQ(takeAll(b->runEvent(CString("scroll-start"))), "");
    // The start event steps by 0.05 without waiting for a tick, this time from 0.15 down to 0.10.
    EXPECT_NEAR(b->offset, 0.10, 1e-12);
    ASSERT_EQ(takeAll(b->runEvent(CString("scroll-stop"))), "");
}

TEST_F(ScrollerTest, AStepThatCannotDivideStartsNoAutoScroll) {
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.2, 0.5);
    for (const char* step : {"0", "nan", "inf", "-0.1", "none"}) {
        // The attribute takes such values without an error; it is the start of the scroll that
        // refuses them, leaving offset, ratio and the auto-scroll flag untouched.
        ASSERT_EQ(set(b, "scroll-step-size", step), "") << step;
        CAttrMap down;
        down.setDouble("delta", 1.0);
        ASSERT_EQ(takeAll(b->runEvent(CString("scroll-start"), &down)), "") << step;
        // Half a second is well past the hold time, so a scroll that had started would show up
        // here.
        waitAndTick(b, 0.5);
        EXPECT_DOUBLE_EQ(b->offset, 0.2) << step;
        EXPECT_DOUBLE_EQ(b->ratio, 0.5) << step;
        EXPECT_FALSE(b->autoScrolling) << step;
    }
}

TEST_F(ScrollerTest, WithoutItsTimerAutoScrollDoesNotStartAndSaysSo) {
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.2, 0.5);
    // The bar stays and its path now leads nowhere. Both ways into auto-scroll are then tried: the
    // arrow event and a press at 390, which lies beside the thumb at 80..280.
    timerOf(b)->destroy();
    qeltest::CLogCapture log;
    CAttrMap down;
    down.setDouble("delta", 1.0);
    ASSERT_EQ(takeAll(b->runEvent(CString("scroll-start"), &down)), "");
    ASSERT_EQ(mouse(b, "mouse-press", 5, 390), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.2);
    EXPECT_FALSE(b->autoScrolling);
    EXPECT_TRUE(log.contains("Target object not found: .scroll-timer"));
    ASSERT_EQ(mouse(b, "mouse-release", 5, 390), "");
}

TEST_F(ScrollerTest, APressBesideTheThumbPagesUntilTheThumbCoversThePointer) {
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.0, 0.1);
    // Thumb 0..40; a press at 300 pages forward 0.9 x 0.1 at once.
    ASSERT_EQ(mouse(b, "mouse-press", 5, 300), "");
    EXPECT_NEAR(b->offset, 0.09, 1e-12);
    EXPECT_EQ(b->pressedPart, -1);
    // The first repeat waits for the hold time of 0.2 s; later ones follow the slower paging rate
    // of 8 a second, not the 40 Hz of the timer.
    waitAndTick(b, 0.21);
    EXPECT_NEAR(b->offset, 0.18, 1e-12);
    // Not before 1/8 s.
    waitAndTick(b, 0.1);
    EXPECT_NEAR(b->offset, 0.18, 1e-12);
    double last = b->offset;
    // More rounds than needed: the offset goes 0.27, 0.36 and so on to 0.72, where the thumb
    // 0.72..0.82 covers the pointer at 300 / 400 = 0.75. The remaining ticks must not move it.
    for (int i = 0; i < 10; ++i) waitAndTick(b, 0.13);
    // Stopped where the thumb covers the pointer (0.75 of the bar).
    EXPECT_LE(b->offset, 0.75);
    EXPECT_GE(b->offset + b->ratio, 0.75);
    last = b->offset;
    // The pointer moves before the thumb: paging turns back.
    pointerAt(b, 5, 40);
    CAttrMap move = event(5, 40);
    // The button is still held, so paging has paused and not ended. The new point 40 / 400 = 0.1
    // lies before the thumb, and the next tick goes back one page of 0.09.
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-move"), &move)), "");
    waitAndTick(b, 0.13);
    EXPECT_NEAR(b->offset, last - 0.09, 1e-12);
    ASSERT_EQ(mouse(b, "mouse-release", 5, 40), "");
    EXPECT_FALSE(b->autoScrolling);
    // A press before the thumb pages back; a right press beside it does nothing.
    const double before = b->offset;
    ASSERT_EQ(mouse(b, "mouse-press-r", 5, 1, {}, 'R'), "");
    EXPECT_DOUBLE_EQ(b->offset, before);
    ASSERT_EQ(mouse(b, "mouse-release-r", 5, 1, {}, 'R'), "");
    ASSERT_EQ(mouse(b, "mouse-press", 5, 1), "");
    EXPECT_NEAR(b->offset, before - 0.09, 1e-12);
    ASSERT_EQ(mouse(b, "mouse-release", 5, 1), "");
}

TEST_F(ScrollerTest, DraggingAPlainThumbKeepsThePointerVisibleAndStopsAtTheEnds) {
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.2, 0.5);
    // Thumb 80..280.
    ASSERT_EQ(mouse(b, "mouse-press", 5, 100), "");
    // Part 0 is the body, 1 the end edge, 2 the start edge and -1 none.
    EXPECT_EQ(b->pressedPart, 0);
    EXPECT_FALSE(b->hidePointer);
    // 40 of 400 pixels add 0.1 to the offset of 0.2.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 140), "");
    EXPECT_NEAR(b->offset, 0.3, 1e-12);
    EXPECT_NEAR(viewValue("offset-y"), 0.3, 1e-12);
    EXPECT_EQ(input->cursorHideCount, 0);
    // Far past the end: offset 0.5; coming back moves at once.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 400), "");
    EXPECT_NEAR(b->offset, 0.5, 1e-12);
    // The distance is taken from the previous move and what went past the end is dropped. Going
    // back 20 pixels therefore gives 0.5 - 0.05 at once, without first making up the overshoot.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 380), "");
    EXPECT_NEAR(b->offset, 0.45, 1e-12);
    // The view's own updates are ignored while dragging.
    viewShows(b, 0.0, 0.5);
    EXPECT_NEAR(b->offset, 0.45, 1e-12);
    ASSERT_EQ(mouse(b, "mouse-release", 5, 380), "");
    EXPECT_EQ(b->pressedPart, -1);
    EXPECT_FALSE(b->dragInfo.isActive());
}

// A popup opened under a held button: the drag begins with a move over the
// thumb and ends when the pointer leaves the bar.
TEST_F(ScrollerTest, InAPopupAMoveWithTheButtonHeldDragsTheThumb) {
    ASSERT_EQ(set(top, "is-popup-window", "true"), "");
    CScrollerBar* b = bar(true);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.2, 0.5);
    // There was no press: this move carries the held button and lies on the thumb at 80..280. It
    // sets the starting point without scrolling, so the next 40 pixels alone give 0.3.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 100), "");
    EXPECT_TRUE(b->popupMoveDrag);
    EXPECT_EQ(b->pressedPart, 0);
    EXPECT_FALSE(b->hidePointer);
    ASSERT_EQ(mouse(b, "mouse-move", 5, 140), "");
    EXPECT_NEAR(b->offset, 0.3, 1e-12);
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-exit"))), "");
    EXPECT_FALSE(b->popupMoveDrag);
    EXPECT_EQ(b->pressedPart, -1);
    EXPECT_FALSE(b->dragInfo.isActive());
    // Without the button held nothing is dragged.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 150, {}, 0), "");
    EXPECT_FALSE(b->popupMoveDrag);
}

TEST_F(ScrollerTest, AnEdgeDragHidesThePointerAndShowsItAgainOnThePart) {
    CScrollerBar* b = bar(true, {{"is-resizeable", "true"}});
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.25, 0.5);
    // Thumb 100..300: start edge 100..106, body 106..294, end edge 294..300.
    EXPECT_DOUBLE_EQ(b->hitRects[2].height, 6.0);
    EXPECT_DOUBLE_EQ(b->hitRects[1].y, 294.0);
    ASSERT_EQ(mouse(b, "mouse-press", 5, 297), "");
    ASSERT_EQ(b->pressedPart, 1);
    EXPECT_TRUE(b->hidePointer);
    // 40 pixels are 0.1 of the bar: the ratio grows from 0.5 to 0.6 and the offset stays, as the
    // end edge moves.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 337), "");
    EXPECT_NEAR(b->ratio, 0.6, 1e-12);
    EXPECT_NEAR(b->offset, 0.25, 1e-12);
    EXPECT_TRUE(input->isCursorHidden);
    // Leaving the bar puts the pointer back at the press position.
    const int warps = system.warpCount();
    // 420 is past the 400 pixels of the bar. The ratio stops at 0.75, where the range ends at 1,
    // and the pointer jumps to the press point: 100 + 300 + 5 and 50 + 297.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 420), "");
    EXPECT_EQ(system.warpCount(), warps + 1);
    EXPECT_EQ(screenPointer(), std::make_pair(kScrollerWinX + 305.0, kScrollerWinY + 297.0));
    EXPECT_NEAR(b->ratio + b->offset, 1.0, 1e-12);
    // The release is sent from 297 because the pointer was put back there. Showing it again moves
    // it onto the edge that was dragged, not to where the drag began.
    ASSERT_EQ(mouse(b, "mouse-release", 5, 297), "");
    EXPECT_FALSE(input->isCursorHidden);
    EXPECT_EQ(input->cursorHideCount, 0);
    // Back at the centre of the end edge, now at 394..400.
    EXPECT_EQ(screenPointer(), std::make_pair(kScrollerWinX + 305.0, kScrollerWinY + 397.0));

    // The start edge keeps the end.
    ASSERT_EQ(mouse(b, "mouse-press", 5, 102), "");
    ASSERT_EQ(b->pressedPart, 2);
    // The start edge goes 40 pixels down: the offset rises from 0.25 to 0.35 and the ratio shrinks
    // from 0.75 to 0.65, so the end stays at 1.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 142), "");
    EXPECT_NEAR(b->offset, 0.35, 1e-12);
    EXPECT_NEAR(b->offset + b->ratio, 1.0, 1e-12);
    ASSERT_EQ(mouse(b, "mouse-release", 5, 142), "");

    // A right drag of the body zooms about the centre (up widens a vertical bar).
    const double centre = b->offset + b->ratio / 2;
    ASSERT_EQ(mouse(b, "mouse-press-r", 5, 300, {}, 'R'), "");
    ASSERT_EQ(b->pressedPart, 0);
    EXPECT_TRUE(b->hidePointer);
    // 20 pixels down take 0.05 off the ratio 0.65. The centre 0.675 stays, so the offset has to
    // move to 0.375.
    ASSERT_EQ(mouse(b, "mouse-move", 5, 320, {}, 'R'), "");
    EXPECT_NEAR(b->ratio, 0.6, 1e-12);
    EXPECT_NEAR(b->offset + b->ratio / 2, centre, 1e-12);
    ASSERT_EQ(mouse(b, "mouse-release-r", 5, 320, {}, 'R'), "");
    // Hiding is counted, so each drag has to undo its own; a count left above 0 would carry over
    // into the next drag.
    EXPECT_EQ(input->cursorHideCount, 0);
}

TEST_F(ScrollerTest, APointerHiddenByDragsIsLeftAloneInTabletMode) {
    // The same edge drag past the end of the bar that hides and moves the pointer in the test
    // above; in this mode it does neither.
    ASSERT_EQ(set(settings, "tablet-mode", "true"), "");
    CScrollerBar* b = bar(true, {{"is-resizeable", "true"}});
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.25, 0.5);
    const int warps = system.warpCount();
    ASSERT_EQ(mouse(b, "mouse-press", 5, 297), "");
    ASSERT_EQ(mouse(b, "mouse-move", 5, 420), "");
    ASSERT_EQ(mouse(b, "mouse-release", 5, 420), "");
    EXPECT_EQ(system.warpCount(), warps);
    EXPECT_EQ(input->cursorHideCount, 0);
}

TEST_F(ScrollerTest, ABarOfNoLengthChangesNothing) {
    // Distances are divided by the bar's length, so with length 0 the bar takes no value from the
    // view, a setter or a drag. It keeps its initial offset 0 and ratio 1, and the view keeps its
    // 0.3.
    CScrollerBar* b = bar(true, {}, 0.0);
    ASSERT_NE(b, nullptr);
    viewShows(b, 0.3, 0.5);
    EXPECT_DOUBLE_EQ(b->offset, 0.0);
    EXPECT_DOUBLE_EQ(b->ratio, 1.0);
    ASSERT_EQ(takeAll(b->setOffset(true, true, 0.2)), "");
    ASSERT_EQ(takeAll(b->setRatio(0, true, 0.2)), "");
    ASSERT_EQ(mouse(b, "mouse-press", 0, 0), "");
    ASSERT_EQ(mouse(b, "mouse-move", 0, 10), "");
    ASSERT_EQ(mouse(b, "mouse-release", 0, 10), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.0);
    EXPECT_DOUBLE_EQ(b->ratio, 1.0);
    EXPECT_DOUBLE_EQ(viewValue("offset-y"), 0.3);
}

// Local UI parameters stand in for the audio parameters.
TEST_F(ScrollerTest, OffsetAndRatioArePublishedAndWholeValueChangesMoveTheView) {
    CScrollerBar* b = bar(false, {{"is-resizeable", "true"}});
    ASSERT_NE(b, nullptr);
    // The parameters are children of the bar and run from 0 to 1, so a normalized value can be
    // compared with an offset or ratio directly.
    auto param = [&](const char* name, const char* value) {
        return static_cast<CUIParam*>(make(b, "ui:ui-param", name,
                                           {{"is-simple-attr", "true"},
                                            {"simple-min-value", "0"},
                                            {"simple-max-value", "1"},
                                            {"shared-attribute-value", value}}));
    };
    CUIParam* offsetParam = param("ui-param-offset", "0");
    CUIParam* ratioParam = param("ui-param-ratio", "1");
    ASSERT_TRUE(offsetParam && ratioParam);
    // The ratio has to come first: at ratio 1 the largest offset is 0, and 0.4 would be clamped
    // away.
    ASSERT_EQ(takeAll(b->setRatio(0, true, 0.5)), "");
    ASSERT_EQ(takeAll(b->setOffset(true, true, 0.4)), "");
    EXPECT_NEAR(offsetParam->getNormalizedValues(0, -1)[0], 0.4, 1e-9);
    EXPECT_NEAR(ratioParam->getNormalizedValues(0, -1)[0], 0.5, 1e-9);
    EXPECT_NEAR(b->offset, 0.4, 1e-12);

    // A preset load: both values replaced, the view follows ratio first.
    ASSERT_EQ(set(ratioParam, "shared-attribute-value", "0.25"), "");
    // 0.7 fits because the ratio is already 0.25, which allows up to 0.75; with the former ratio
    // 0.5 it would end at 0.5.
    ASSERT_EQ(set(offsetParam, "shared-attribute-value", "0.7"), "");
    EXPECT_NEAR(b->ratio, 0.25, 1e-9);
    EXPECT_NEAR(b->offset, 0.7, 1e-9);
    EXPECT_NEAR(viewValue("offset-x"), 0.7, 1e-9);
    EXPECT_NEAR(viewValue("ratio-x"), 0.25, 1e-9);

    // Element-wise notices are echoes: ignored.
    ASSERT_EQ(takeAll(doc->setAttrDouble(CString("offset-x"), 0.1, true)), "");
    CUIParamUpdateHandler::CUpdate update;
    // A count of 1 from element 0 makes this an element-wise notice, so the view keeps 0.1. With
    // count 0, further down, the whole value is meant and the view takes the parameter's 0.7.
    update.first = 0;
    update.count = 1;
    update.param = offsetParam;
    update.index = b->offsetParamIndex;
    ASSERT_EQ(takeAll(b->onRegisteredUIParamUpdate(update)), "");
    EXPECT_DOUBLE_EQ(viewValue("offset-x"), 0.1);
    update.count = 0;
    ASSERT_EQ(takeAll(b->onRegisteredUIParamUpdate(update)), "");
    EXPECT_NEAR(viewValue("offset-x"), 0.7, 1e-9);
}

// Adds the pan control in the corner between the two bars. It is given paths to the bars, so a
// test can leave one of them out.
class ScrollerPanTest : public ScrollerTest {
protected:
    CScrollerPan* pan(const char* h, const char* v) {
        CObject* o = make(doc, "ui:scroller-pan", "pan",
                          {{"scroller-h", h}, {"scroller-v", v}, {"is-right-click-allowed", "true"}});
        auto* p = dynamic_cast<CScrollerPan*>(o);
        if (p) setRect(p, {300, 400, 22, 22}, {300, 400, 22, 22});
        return p;
    }
};

TEST_F(ScrollerPanTest, ADiagonalDragScrollsBothAxesAndLeavesThePointerWhereItWasPressed) {
    CScrollerBar* h = bar(false);
    CScrollerBar* v = bar(true);
    CScrollerPan* p = pan("^scroller-h.bar", "^scroller-v.bar");
    ASSERT_TRUE(h && v && p);
    viewShows(h, 0.2, 0.25);
    viewShows(v, 0.2, 0.25);
    EXPECT_EQ(p->workValue, 0.0);
    EXPECT_FALSE(p->leftDrag.isActive());
    // The press is handed on to both bars, which then show their bodies as pressed and hovered
    // although the pointer is on the pan control.
    ASSERT_EQ(mouse(p, "mouse-press", 10, 10), "");
    EXPECT_EQ(h->pressedPart, 0);
    EXPECT_EQ(v->pressedPart, 0);
    EXPECT_EQ(h->hoverPart, 0);
    // 20 and 40 pixels on bars of 400 add 0.05 across and 0.1 down. The pointer is hidden here,
    // while a left drag on a plain bar itself leaves it visible.
    ASSERT_EQ(mouse(p, "mouse-move", 30, 50), "");
    EXPECT_NEAR(h->offset, 0.25, 1e-12);
    EXPECT_NEAR(v->offset, 0.3, 1e-12);
    EXPECT_TRUE(input->isCursorHidden);
    // Along x alone: the vertical offset stays.
    ASSERT_EQ(mouse(p, "mouse-move", 70, 50), "");
    EXPECT_NEAR(h->offset, 0.35, 1e-12);
    EXPECT_NEAR(v->offset, 0.3, 1e-12);
    ASSERT_EQ(mouse(p, "mouse-release", 70, 50), "");
    // The press point on the screen: 100 + 300 + 10 and 50 + 400 + 10, whatever the length of the
    // drag.
    EXPECT_EQ(screenPointer(), std::make_pair(kScrollerWinX + 310.0, kScrollerWinY + 410.0));
    EXPECT_FALSE(input->isCursorHidden);
    EXPECT_EQ(input->cursorHideCount, 0);
    EXPECT_EQ(h->hoverPart, -1);
    EXPECT_EQ(h->pressedPart, -1);
    EXPECT_FALSE(p->leftDrag.isActive());
}

TEST_F(ScrollerPanTest, EveryTenthMovePutsThePointerBack) {
    CScrollerBar* h = bar(false);
    CScrollerPan* p = pan("^scroller-h.bar", "^scroller-v.bar");
    ASSERT_TRUE(h && p);
    viewShows(h, 0.0, 0.25);
    ASSERT_EQ(mouse(p, "mouse-press", 10, 10), "");
    const int warps = system.warpCount();
    // Nine moves of one pixel do not touch the pointer; the tenth below puts it back at the press
    // point. The offset still adds up to 10 pixels, so the jump itself is not counted as movement.
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(mouse(p, "mouse-move", 10 + i, 10), "");
    EXPECT_EQ(system.warpCount(), warps);
    ASSERT_EQ(mouse(p, "mouse-move", 20, 10), "");
    EXPECT_EQ(system.warpCount(), warps + 1);
    EXPECT_EQ(screenPointer(), std::make_pair(kScrollerWinX + 310.0, kScrollerWinY + 410.0));
    EXPECT_NEAR(h->offset, 10.0 / 400.0, 1e-12);
    ASSERT_EQ(mouse(p, "mouse-release", 10, 10), "");
}

TEST_F(ScrollerPanTest, ADoubleClickSwitchesBothSnapshotsAndStartsNoDrag) {
    CScrollerBar* h = bar(false, {{"is-snapshots-enabled", "true"}});
    CScrollerBar* v = bar(true, {{"is-snapshots-enabled", "true"}});
    CScrollerPan* p = pan("^scroller-h.bar", "^scroller-v.bar");
    ASSERT_TRUE(h && v && p);
    viewShows(h, 0.2, 0.25);
    viewShows(v, 0.4, 0.5);
    ASSERT_EQ(mouse(p, "mouse-press", 10, 10, {"is-double-click"}), "");
    EXPECT_DOUBLE_EQ(viewValue("ratio-x"), 1.0);
    EXPECT_DOUBLE_EQ(viewValue("ratio-y"), 1.0);
    EXPECT_EQ(h->pressedPart, -1);
    EXPECT_EQ(v->pressedPart, -1);
    // The release comes between the two double clicks so that the second starts from an idle
    // control; it then restores both bars' former ranges.
    ASSERT_EQ(mouse(p, "mouse-release", 10, 10), "");
    ASSERT_EQ(mouse(p, "mouse-press", 10, 10, {"is-double-click"}), "");
    EXPECT_DOUBLE_EQ(viewValue("offset-y"), 0.4);
    EXPECT_DOUBLE_EQ(viewValue("ratio-x"), 0.25);
    ASSERT_EQ(mouse(p, "mouse-release", 10, 10), "");
}

TEST_F(ScrollerPanTest, WithOnlyTheHorizontalBarThePanScrollsThatAxis) {
    CScrollerBar* h = bar(false, {{"is-resizeable", "true"}});
    CScrollerPan* p = pan("^scroller-h.bar", "^scroller-v.bar");
    ASSERT_TRUE(h && p);
    viewShows(h, 0.2, 0.25);
    qeltest::CLogCapture log;
    ASSERT_EQ(mouse(p, "mouse-press", 10, 10), "");
    // 40 pixels across give 0.3. The 50 pixels down have no bar to go to and are dropped, and the
    // missing bar is reported in the log.
    ASSERT_EQ(mouse(p, "mouse-move", 50, 60), "");
    EXPECT_NEAR(h->offset, 0.3, 1e-12);
    ASSERT_EQ(mouse(p, "mouse-release", 50, 60), "");
    EXPECT_TRUE(log.contains("Target object not found: ^scroller-v.bar"));
    // A right drag zooms the resizeable bar about its centre.
    ASSERT_EQ(mouse(p, "mouse-press-r", 10, 10, {}, 'R'), "");
    ASSERT_EQ(mouse(p, "mouse-move", 50, 10, {}, 'R'), "");
    // On a horizontal bar a right drag to the right widens: 40 pixels add 0.1 to 0.25.
    EXPECT_NEAR(h->ratio, 0.35, 1e-12);
    ASSERT_EQ(mouse(p, "mouse-release-r", 50, 10, {}, 'R'), "");
    EXPECT_EQ(input->cursorHideCount, 0);
    EXPECT_EQ(screenPointer(), std::make_pair(kScrollerWinX + 310.0, kScrollerWinY + 410.0));
}

// The description's containers: the arrows scroll their bar, the bar shows
// its container, the pan control takes the pushed frame for "active".
TEST_F(ScrollerTest, TheDescriptionsContainersWireArrowsAndBarsToTheScrolledView) {
    // The templates' image set, without images: the test's frames are drawn.
    static const bool registered = [] {
        // The static's initializer runs once per process, so repeating the test does not register
        // the class table again.
        EXPECT_EQ(takeAll(registerClassTable(gfxClassTable())), "");
        return true;
    }();
    (void)registered;
    ASSERT_EQ(imagetest::ensureSharedImageSet("scroller"), "");
    audiotest::loadDescription(root, tesk_desc_ui_views);
    audiotest::loadDescription(root, tesk_desc_ui_scrollers);
    CObject* box = nullptr;
    ASSERT_EQ(stagedtest::buildStaged(doc, "ui:scroller-v", "scroller-v", {}, &box, [](CObject*) {}), "");
    auto* b = dynamic_cast<CScrollerBar*>(box->findChild(CString("bar")));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isVertical);
    EXPECT_FALSE(b->isResizeable);
    // These two come from the description, and bar() sets the same numbers by hand; if the
    // description changes, the helper should follow.
    EXPECT_DOUBLE_EQ(b->scrollStepSize, 0.1);
    EXPECT_DOUBLE_EQ(b->scrollFrameSize, 0.9);
    ASSERT_NE(timerOf(b), nullptr);
    // Replaces the template's image set before the area update lays out the thumb.
    b->imageSet = &frames;
    const CViewRect r{300, 22, 22, 400};
    setRect(b, r, r);
    ASSERT_EQ(takeAll(b->onViewAreaUpdate(r, r)), "");
    viewShows(b, 0.0, 0.5);
    auto* container = static_cast<CView*>(box);
    EXPECT_TRUE(container->isStateActive(CString("shown")));

    auto* next = static_cast<CView*>(box->findChild(CString("button-next")));
    auto* prev = static_cast<CView*>(box->findChild(CString("button-prev")));
    ASSERT_TRUE(next && prev);
    // The event goes to the button and not to the bar. That the bar moves by 0.1 x 0.5 and keeps
    // scrolling until the release shows the template's wiring.
    ASSERT_EQ(mouse(next, "mouse-press", 2, 2), "");
    EXPECT_NEAR(b->offset, 0.05, 1e-12);
    EXPECT_TRUE(b->autoScrolling);
    ASSERT_EQ(mouse(next, "mouse-release", 2, 2), "");
    EXPECT_FALSE(b->autoScrolling);
    ASSERT_EQ(mouse(prev, "mouse-press", 2, 2), "");
    EXPECT_NEAR(b->offset, 0.0, 1e-12);
    ASSERT_EQ(mouse(prev, "mouse-release", 2, 2), "");

    CObject* p = nullptr;
    ASSERT_EQ(stagedtest::buildStaged(doc, "ui:scroller-pan", "scroller-p",
                                      {{"scroller-h", ""}, {"scroller-v", "^scroller-v.bar"}}, &p, [](CObject*) {}),
              "");
    auto* pan = dynamic_cast<CScrollerPan*>(p);
    ASSERT_NE(pan, nullptr);
    ASSERT_EQ(takeAll(pan->setState(CString("active"), true)), "");
    ASSERT_NE(pan->getStateRecord(), nullptr);
    EXPECT_EQ(utf8(pan->getStateRecord()->lookA.imageSetRange), "PanPushed");
    // The path goes to the container built above under the name "scroller-v" and on to its "bar",
    // so it must lead to the very bar used in this test.
    EXPECT_EQ(pan->verticalBar.resolve(), b);
}

}  // namespace

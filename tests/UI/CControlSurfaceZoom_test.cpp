// Zoom and pan of the control surface in a headless window at (100, 50):
// pans kept within the content, zoom rectangles (too small, widened to the
// minimum ratio, drawn either way), the reset, the zoom label, and pan drags
// that wrap the pointer at the screen edges except in tablet mode.
#include <gtest/gtest.h>

#include <string>

#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurface.h"
#include "ViewTestUtil.h"
#include "WindowTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/Utf8.h"

using namespace viewtest;
using qeltest::utf8;

namespace {

// Checks how a control surface turns pans, zoom rectangles and pointer drags into the offset and
// ratio of two base views, one for each axis. SetUp opens the headless window and makes the base
// views and the label first, because surface() hands their full names to the new surface. Where
// the start matters, a test puts the views into a known state with scroll; it then calls the
// surface and reads them back with offset and ratio, both fractions of the content. The drag test
// also moves the pointer in the window's input state through userMove.
class ControlSurfaceZoomTest : public ViewTreeTest {
protected:
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }
    void SetUp() override {
        ViewTreeTest::SetUp();
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        CObject* ui = root->findObject(CString("ui"));
        makeTestPalette(ui);
        // The service has to be in place before the window is opened below, and the screen of 1600
        // x 1000 sets the edges at which PanDragsFollowThePointerAndWrapIt expects the pointer to
        // wrap.
        platform::windowSystemSetService(&system);
        system.setScreens({platform::CScreenArea{0, 0, 1600, 1000}});
        settings = static_cast<CGlobalSettings*>(
            make(ui, "ui:global-settings", "global-settings", {{"shift-key-precision", "1"}}));
        win = windowtest::openHeadlessWindow(root, "ui:view", "editor", 100, 50, "600", "500");
        ASSERT_NE(win, nullptr);
        top = win->getRootView();
        input = top->getInputState();
        baseX = static_cast<CView*>(make(top, "ui:view", "zx", {{"is-scrollable", "true"}, {"min-ratio-x", "0.2"}}));
        baseY = static_cast<CView*>(make(top, "ui:view", "zy", {{"is-scrollable", "true"}, {"min-ratio-y", "0.25"}}));
        ASSERT_NE(baseX, nullptr);
        ASSERT_NE(baseY, nullptr);
        label = static_cast<CView*>(make(top, "ui:view", "zoom-label"));
    }
    void TearDown() override {
        // The drag ends while the surface it was begun on still exists. The window service is
        // taken away after the tree is torn down, but before system, a member of this fixture, is
        // destroyed.
        drag.end();
        ViewTreeTest::TearDown();
        root = nullptr;
        platform::windowSystemSetService(nullptr);
    }
    // A surface whose plot is 200 x 100 pixels, zooming both base views.
    CControlSurface* surface(bool withY = true) {
        // The names are kept in locals because the attribute list takes bare pointers into them,
        // which have to last until make returns. With withY false the y name is empty and the
        // surface has no base view for y.
        const std::string x = utf8(baseX->getFullName()), y = utf8(baseY->getFullName());
        const std::string l = utf8(label->getFullName());
        auto* s = dynamic_cast<CControlSurface*>(make(top, "ui:control-surface", "cs",
                                                      {{"scroller-base-view-x", x.c_str()},
                                                       {"scroller-base-view-y-alt", withY ? y.c_str() : ""},
                                                       {"zoom-in-label", l.c_str()}}));
        if (s) {
            s->plotWidth = 200.0;
            s->plotHeight = 100.0;
        }
        return s;
    }
    static double offset(CView* v, int32_t axis) { return v->area->value(axis ? kAreaOffsetY : kAreaOffsetX); }
    static double ratio(CView* v, int32_t axis) { return v->area->value(axis ? kAreaRatioY : kAreaRatioX); }
    static void scroll(CView* v, int32_t axis, double o, double r) {
        v->area->setRatioX(axis ? 1.0 : r);
        v->area->setRatioY(axis ? r : 1.0);
        v->area->setOffsetX(axis ? 0.0 : o);
        v->area->setOffsetY(axis ? o : 0.0);
    }
    // The user's pointer at a window point.
    void userMove(double x, double y) {
        // The input state holds screen positions: the window is at (100, 50), so the window point
        // (300, 200) becomes (400, 250).
        input->x = input->lastX = 100 + x;
        input->y = input->lastY = 50 + y;
    }

    platform::CHeadlessWindowSystem system;
    CWindowRenderer* win = nullptr;
    CView* top = nullptr;
    CView* baseX = nullptr;
    CView* baseY = nullptr;
    CView* label = nullptr;
    CInputState* input = nullptr;
    CGlobalSettings* settings = nullptr;
    CDragInfo drag;
};

TEST_F(ControlSurfaceZoomTest, PansStayWithinTheContent) {
    CControlSurface* s = surface();
    ASSERT_NE(s, nullptr);
    const struct {
        double offset, ratio, delta, expected;
    } cases[] = {
        {0.0, 1.0, 0.3, 0.0},     // nothing zoomed
        {0.0, 1.0, -0.3, 0.0},    //
        {0.2, 0.5, 0.1, 0.3},     // inside
        {0.2, 0.5, -0.15, 0.05},  //
        {0.2, 0.5, 0.6, 0.5},     // past the end: 1 - ratio
        {0.2, 0.5, -0.5, 0.0},    // past the start
    };
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* base = axis ? baseY : baseX;
        for (const auto& c : cases) {
            scroll(base, axis, c.offset, c.ratio);
            // Both axes run the same table, with the other axis given 0. The offset is kept in 0
            // to 1 - ratio: 0.2 + 0.6 is cut to 0.5, and with ratio 1 there is no room at all. The
            // ratio must not change.
            ASSERT_EQ(takeAll(s->panView(axis ? 0.0 : c.delta, axis ? c.delta : 0.0)), "");
            EXPECT_NEAR(offset(base, axis), c.expected, 1e-12) << axis << " " << c.offset << " " << c.delta;
            EXPECT_NEAR(ratio(base, axis), c.ratio, 1e-12);
        }
    }
}

TEST_F(ControlSurfaceZoomTest, RectanglesZoomBothAxesEitherWay) {
    CControlSurface* s = surface();
    ASSERT_NE(s, nullptr);
    // The least diagonal is measured in pixels, the least ratio in fractions. From 0.5 to 0.54 is
    // 8 pixels but below 0.2, so x is widened about 0.52 and starts at 0.42; y is widened to 0.25
    // about 0.53 and starts at 0.405. From 0.95 to 1.2 the end is cut to 1, and the widened piece
    // is pushed back to start at 0.8.
    const struct {
        double x0, y0, x1, y1;
        bool zooms;
        double offsetX, ratioX, offsetY, ratioY;
    } cases[] = {
        // Diagonals in pixels: 6 x 7 is 9.2 (nothing), 8 x 6 is 10.
        {0.5, 0.5, 0.53, 0.57, false, 0.0, 1.0, 0.0, 1.0},
        {0.5, 0.5, 0.54, 0.56, true, 0.42, 0.2, 0.405, 0.25},
        // Wide enough: taken as drawn, either direction.
        {0.1, 0.2, 0.6, 0.8, true, 0.1, 0.5, 0.2, 0.6},
        {0.6, 0.8, 0.1, 0.2, true, 0.1, 0.5, 0.2, 0.6},
        // Narrower than the minimum: widened about its centre...
        {0.5, 0.3, 0.6, 0.9, true, 0.45, 0.2, 0.3, 0.6},
        // ...and kept inside at either end; ends beyond the plot are clamped.
        {0.95, 0.0, 1.2, 0.1, true, 0.8, 0.2, 0.0, 0.25},
        {0.05, 0.95, -0.3, 1.0, true, 0.0, 0.2, 0.75, 0.25},
    };
    for (const auto& c : cases) {
        scroll(baseX, 0, 0.0, 1.0);
        scroll(baseY, 1, 0.0, 1.0);
        s->zoomStart[0] = c.x0;
        s->zoomStart[1] = c.y0;
        ASSERT_EQ(takeAll(s->zoomToRectangle(c.x1, c.y1)), "");
        EXPECT_NEAR(ratio(baseX, 0), c.ratioX, 1e-12) << c.x0 << " " << c.x1;
        EXPECT_NEAR(offset(baseX, 0), c.offsetX, 1e-12) << c.x0 << " " << c.x1;
        EXPECT_NEAR(ratio(baseY, 1), c.ratioY, 1e-12) << c.y0 << " " << c.y1;
        EXPECT_NEAR(offset(baseY, 1), c.offsetY, 1e-12) << c.y0 << " " << c.y1;
    }
}

TEST_F(ControlSurfaceZoomTest, TheRectangleGestureZoomsAndHidesTheLabel) {
    CControlSurface* s = surface();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(set(label, "is-hidden", "0"), "");
    // Pixels over the 200 x 100 plot: x and y both run from 0.1 to 0.6, so both axes get offset
    // 0.1 and ratio 0.5.
    s->beginZoomRectangle(20.0, 10.0);
    EXPECT_TRUE(s->zoomRectMode);
    ASSERT_EQ(takeAll(s->endZoomRectangle(120.0, 60.0)), "");
    EXPECT_FALSE(s->zoomRectMode);
    EXPECT_NEAR(offset(baseX, 0), 0.1, 1e-12);
    EXPECT_NEAR(ratio(baseX, 0), 0.5, 1e-12);
    EXPECT_NEAR(offset(baseY, 1), 0.1, 1e-12);
    EXPECT_NEAR(ratio(baseY, 1), 0.5, 1e-12);
    EXPECT_EQ(label->getAttrInt(CString("is-hidden")), 1);
}

TEST_F(ControlSurfaceZoomTest, AltDoubleClickRestoresTheWholeContent) {
    CControlSurface* s = surface();
    ASSERT_NE(s, nullptr);
    scroll(baseX, 0, 0.3, 0.4);
    scroll(baseY, 1, 0.5, 0.5);
    // Both flags are set by hand to show that the click clears them along with the zoom.
    s->zoomRectMode = true;
    s->keepVisibleActive = true;
    ASSERT_EQ(takeAll(s->zoomResetClick()), "");
    EXPECT_EQ(offset(baseX, 0), 0.0);
    EXPECT_EQ(ratio(baseX, 0), 1.0);
    EXPECT_EQ(offset(baseY, 1), 0.0);
    EXPECT_EQ(ratio(baseY, 1), 1.0);
    EXPECT_FALSE(s->zoomRectMode);
    EXPECT_FALSE(s->keepVisibleActive);
}

TEST_F(ControlSurfaceZoomTest, AnAxisWithoutABaseViewIsLeftAlone) {
    CControlSurface* s = surface(false);
    ASSERT_NE(s, nullptr);
    scroll(baseX, 0, 0.2, 0.5);
    scroll(baseY, 1, 0.2, 0.5);
    // A missing base view is no error: x moves from 0.2 to 0.3 while "zy", which this surface was
    // not given, keeps its offset and ratio.
    ASSERT_EQ(takeAll(s->panView(0.1, 0.1)), "");
    EXPECT_NEAR(offset(baseX, 0), 0.3, 1e-12);
    EXPECT_NEAR(offset(baseY, 1), 0.2, 1e-12);
    ASSERT_EQ(takeAll(s->resetZoom()), "");
    EXPECT_EQ(ratio(baseX, 0), 1.0);
    EXPECT_NEAR(ratio(baseY, 1), 0.5, 1e-12);
}

TEST_F(ControlSurfaceZoomTest, PanDragsFollowThePointerAndWrapIt) {
    CControlSurface* s = surface();
    ASSERT_NE(s, nullptr);
    scroll(baseX, 0, 0.2, 0.5);
    scroll(baseY, 1, 0.2, 0.5);
    userMove(300, 200);
    // begin has to follow the first userMove, since the first step is measured from the pointer
    // position at that moment; each later step counts from the one before.
    ASSERT_EQ(takeAll(drag.begin(s, nullptr, 0, false, false)), "");
    // Right and down: both offsets grow by the movement over the plot size.
    userMove(320, 205);
    int warps = system.warpCount();
    ASSERT_EQ(takeAll(s->panByDrag(drag, false)), "");
    EXPECT_NEAR(offset(baseX, 0), 0.3, 1e-12);
    EXPECT_NEAR(offset(baseY, 1), 0.25, 1e-12);
    EXPECT_EQ(system.warpCount(), warps);
    // Fine steps take the shift-key factor (0.1).
    userMove(300, 205);
    ASSERT_EQ(takeAll(s->panByDrag(drag, true)), "");
    EXPECT_NEAR(offset(baseX, 0), 0.29, 1e-12);
    // At the screen's right edge the pointer is wrapped to the left.
    userMove(1490, 205);
    ASSERT_EQ(takeAll(s->panByDrag(drag, false)), "");
    // Window x 1490 is screen x 1590, ten pixels from the edge. The move of 1190 pixels would pan
    // by 5.95, so the offset stops at its end, 0.5, and the pointer has to land in the left half.
    EXPECT_EQ(system.warpCount(), warps + 1);
    EXPECT_NEAR(offset(baseX, 0), 0.5, 1e-12);
    double px = 0.0, py = 0.0;
    ASSERT_TRUE(system.pointerPosition(&px, &py));
    EXPECT_LT(px, 800.0);
    // Never in tablet mode.
    ASSERT_EQ(set(settings, "tablet-mode", "true"), "");
    warps = system.warpCount();
    userMove(1495, 205);
    ASSERT_EQ(takeAll(s->panByDrag(drag, false)), "");
    EXPECT_EQ(system.warpCount(), warps);
}

}  // namespace

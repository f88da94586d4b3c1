// Pointer gestures on the control surface in a headless window: click
// selection, point drags with their axis locks and undo steps, double-click
// actions, the frequency copy of the right button, the extra buttons, the
// popup's choice, the wheel and the bandwidth drag.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ControlSurfaceTestUtil.h"
#include "Core/CSystem.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "WindowTestUtil.h"
#include "platform/Window.h"

// Drives a control surface by running its named events directly and then compares the audio side's
// parameter values, the undo history, the selection and the surface's own drag state. The fixture
// builds a headless window, and each test puts a surface in it with known plot geometry, so that
// expected values can be worked out from pixel distances. Handles are laid out from point
// positions, which means values have to be set before the layout. Tests that loop over cases on
// fresh surfaces destroy the old one and drain the queue before building the next.
extern const unsigned char tesk_desc_control_surface_pointer_test[];

using namespace surfacetest;

namespace {

using Flags = std::vector<const char*>;

// Window position on the screen. The input state holds pointer coordinates with this offset added,
// while event attributes are relative to the surface, so the helpers add it to one and not to the
// other.
constexpr double kWinX = 100.0;
constexpr double kWinY = 50.0;
// The plot: x_px = x * 200, y_px = (1 - y) * 100.
constexpr double kPlotWidth = 201.0;
// Unlike the width, the height is used without subtracting one: y = 0 lies at pixel 100 and y = 1
// at pixel 0.
constexpr double kPlotHeight = 100.0;

// Keeps the window and the surface under test for the helpers below. They act on the member `s`,
// so a test has to create a surface before it calls them.
class ControlSurfacePointerTest : public CSurfaceFixture {
protected:
    // The window system has to be installed and given a screen before the window is opened. A
    // fatal assertion here makes gtest skip the test body, so tests can use `view` and `input`
    // without checking them again.
    void SetUp() override {
        CSurfaceFixture::SetUp();
        platform::windowSystemSetService(&system);
        system.setScreens({platform::CScreenArea{0, 0, 1600, 1000}});
        audiotest::loadDescription(ui, tesk_desc_control_surface_pointer_test);
        settings = static_cast<CGlobalSettings*>(
            makeChild(ui, "ui:global-settings", "global-settings", {{"shift-key-precision", "0.5"}}));
        win = windowtest::openHeadlessWindow(ui, "ui:view", "win", static_cast<int>(kWinX), static_cast<int>(kWinY),
                                             "400", "300");
        ASSERT_NE(win, nullptr);
        view = win->getRootView();
        top = view;
        input = view->getInputState();
        ASSERT_NE(input, nullptr);
    }
    // The base fixture is torn down while the window service is still installed. The service
    // pointer is cleared afterwards because `system` is a member and dies with the fixture, which
    // would leave the pointer dangling.
    void TearDown() override {
        CSurfaceFixture::TearDown();
        platform::windowSystemSetService(nullptr);
    }

    // A surface with the band layer "bands" (x 0..20000 Hz, y `yMin`..`yMax`
    // dB; by default the parameter's, so positions are normalised values)
    // and one handle per point.
    CTestLayer* bandLayer(Attrs surfaceAttrs = {}, const Params& params = kBandRoles, const char* yMin = "-12",
                          const char* yMax = "12") {
        // The ranges come first because the layer's min-max attributes name them as "ui.rx" and
        // "ui.ry". With 0..20000 Hz, band 1 at 2000 Hz sits at x = 0.1.
        range("rx", "0", "20000", false);
        range("ry", yMin, yMax, false);
        s = makeSurface(surfaceAttrs);
        if (!s) return nullptr;
        // The geometry is written by hand to give round numbers: with the plot at 0, 0, surface
        // coordinates are also plot coordinates.
        s->area->totalRect = CViewRect{0, 0, kPlotWidth, kPlotHeight};
        s->area->clipRect = s->area->totalRect;
        s->plotLeft = 0.0;
        s->plotTop = 0.0;
        s->plotWidth = kPlotWidth;
        s->plotHeight = kPlotHeight;
        CTestLayer* l =
            layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}, params);
        // Comes last, since handles are computed from the points that the new layer has just read
        // from the audio side.
        layoutHandles(l);
        return l;
    }
    // A surface whose held updates are released by a timer.
    CControlSurface* makeSurface(Attrs attrs) {
        // The caller's attributes are written after these common ones. The cast gives null when no
        // control surface was made, and bandLayer passes that null on, so tests check its result
        // before using `s`.
        CAttrMap map;
        map.setText("interface-client", "ui.interface-client");
        map.setText("color-swatch", "ui.cs-swatch");
        map.setText("interval-timer-tag", "test:interval-timer");
        map.setText("unhold-time", "0.2");
        for (const auto& a : attrs) map.setText(a.first, a.second);
        return dynamic_cast<CControlSurface*>(linktest::make(top, "ui:control-surface", "cs", &map));
    }
    // Handles of 10 x 10 pixels on the points.
    void layoutHandles(CTestLayer* l) {
        // Old handles are dropped first, because handleX, handleY and addSliderBar use the point
        // number as the index into drawPoints. That holds for just one laid-out layer; a second
        // layer's handles would shift the indices.
        s->drawPoints.clear();
        for (int32_t i = 0; i < l->data()->pointCount; ++i) {
            const CPointData* p = s->getPoint(l->data(), i);
            addHandle(s, l->index, i, pointX(p->x), pointY(p->y));
        }
    }
    // Positions are drawn over width - 1, so x = 0.1 lies at pixel 20. Pointer distances in the
    // drag tests are divided by the full 201 instead, which is why both forms appear in expected
    // values.
    static double pointX(double x) { return x * (kPlotWidth - 1.0); }
    static double pointY(double y) { return (1.0 - y) * kPlotHeight; }
    // Gives the centre from the last layoutHandles call. It does not follow later value changes,
    // and `i` must be a point that was laid out.
    double handleX(int32_t i) const { return s->drawPoints[i]->x; }
    double handleY(int32_t i) const { return s->drawPoints[i]->y; }

    // Runs a pointer event on the surface with the pointer at (x, y) of it.
    std::string mouse(const char* name, double x, double y, Flags flags = {}, int32_t button = 'L') {
        // Sets the input state as well as the event attributes so that both describe the same
        // pointer position. Setting lastX and lastY to the same value leaves no difference between
        // the current and last position.
        input->x = input->lastX = kWinX + x;
        input->y = input->lastY = kWinY + y;
        CAttrMap a;
        a.setDouble("x", x);
        a.setDouble("y", y);
        a.setInt("button", button);
        for (const char* f : flags) a.setText(f, "true");
        // The event's own answer is collected before the queue is drained; an empty string means
        // success. Draining then lets deferred work finish, so the caller can read audio values
        // and history right away.
        std::string e = takeAll(s->runEvent(CString(name), &a));
        drain();
        return e;
    }
    // Press, moves through `path`, release, all with `flags`.
    void gesture(double x, double y, const std::vector<std::pair<double, double>>& path, Flags flags = {}) {
        // A fatal assertion in this helper returns from the helper alone, not from the calling
        // test, which goes on to its own checks.
        ASSERT_EQ(mouse("mouse-press", x, y, flags), "");
        Flags moveFlags = flags;
        for (const auto& p : path) {
            std::vector<const char*> f(moveFlags);
            // Moves carry the held left button as an extra flag, while the press and the release
            // get just the caller's flags.
            f.push_back("is-button-l");
            CAttrMap a;
            input->x = input->lastX = kWinX + p.first;
            input->y = input->lastY = kWinY + p.second;
            a.setDouble("x", p.first);
            a.setDouble("y", p.second);
            a.setInt("button", 'L');
            for (const char* n : f) a.setText(n, "true");
            // The queue is not drained between moves, unlike in mouse(), so several moves can
            // follow one another before deferred work runs.
            ASSERT_EQ(takeAll(s->runEvent(CString("mouse-move"), &a)), "");
        }
        // An empty path makes a click: the release falls exactly on the press position.
        const auto end = path.empty() ? std::make_pair(x, y) : path.back();
        ASSERT_EQ(mouse("mouse-release", end.first, end.second, flags), "");
    }
    // Replaces the selection with points of layer 0, so it fits tests whose band layer is the
    // first one on the surface.
    void select(std::initializer_list<int32_t> points) {
        s->selection()->clear(false);
        for (int32_t p : points) s->selection()->add(CPointRef{0, p}, false);
    }
    // Keeps the order in which the selection stores its points. The comparisons in the tests are
    // therefore sensitive to order, not just to membership.
    std::vector<int32_t> selected() const {
        std::vector<int32_t> out;
        for (const CPointRef& r : s->selection()->selected) out.push_back(r.point);
        return out;
    }
    // Fills a list with the texts "0" to count - 1 and connects it to the layer by its path. A
    // count of 0 still connects a list, but an empty one, which is a different case from a layer
    // without any list.
    CValueList* typeList(CTestLayer* l, int32_t count) {
        auto* list = static_cast<CValueList*>(makeChild(ui, "ui:value-list-manual", "types"));
        CStringArray items;
        for (int32_t i = 0; i < count; ++i) items.add(CString::fromInt(i));
        // A non-fatal check, because gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(takeAll(list->setItems(items)), "");
        l->data()->filterModeList = CString("ui.types");
        return list;
    }
    // The audio side's band values back at their defaults (cases of a
    // table each start there).
    void restoreBands() {
        // The count goes back first, which also drops points that an earlier case added. Modes are
        // not reset here, so a case that depends on a mode has to set it itself.
        setAudio("count", 0, 0, 3);
        for (int32_t i = 0; i < 3; ++i) {
            // Gives 1000, 2000 and 4000 Hz, which are x = 0.05, 0.1 and 0.2 in the 0..20000 range,
            // or pixels 10, 20 and 40.
            setAudio("x", 0, i, 1000.0 * (1 << i));
            setAudio("freq", 0, i, i == 0 ? 20.0 : i == 1 ? 200.0 : 2000.0);
            // Bands 0, 1 and 2 get 0, 1 and 2 dB. In -12..12 that is 12/24, 13/24 and 14/24 of the
            // height.
            setAudio("y", 0, i, i);
            setAudio("bw", 0, i, 1.0);
            setAudio("dyn", 0, i, 0.5);
        }
    }
    // The x read-out is published from here on, with the pointer inside.
    void exportReadouts() {
        // Both steps are needed for the read-out tests: the attribute switches the export on, and
        // the flag stands for a pointer that has already entered, since no enter event is run.
        ASSERT_EQ(takeAll(s->setAttribute(CString("is-export-x"), CString("true"), true)), "");
        s->mouseOutside = false;
    }
    // A slider bar over the whole plot height, 12 pixels wide, on a handle.
    void addSliderBar(int32_t layer, int32_t point) {
        // Appends to the surface's fixed bar storage and raises the count with it. The handle of
        // `point` must already be laid out, because the bar is centred on it: 6 pixels to either
        // side.
        CSliderBar& bar = s->sliderBars[s->sliderCount++];
        bar.ref = CPointRef{layer, point};
        bar.left = s->drawPoints[point]->x - 6.0;
        bar.top = 0.0;
        bar.width = 12.0;
        bar.height = kPlotHeight;
    }
    static std::string clipboard() {
        CString out;
        CSystem::getClipboardText(out);
        return utf8(out);
    }

    // The window service points to this member for the whole test, so it has to outlive the
    // window; TearDown removes the pointer.
    platform::CHeadlessWindowSystem system;
    CWindowRenderer* win = nullptr;
    CView* view = nullptr;
    CInputState* input = nullptr;
    CGlobalSettings* settings = nullptr;
    // The surface that the helpers act on. Each bandLayer call replaces it, and after s->destroy()
    // it must not be used until the next one is assigned.
    CControlSurface* s = nullptr;
};

}  // namespace

// --- primary button

TEST_F(ControlSurfacePointerTest, ClicksWithoutMovementSelect) {
    const struct {
        const char* what;
        std::vector<int32_t> before;
        // The marker -1 sends the click to (150, 90), far from the three handles, which lie at x =
        // 10, 20 and 40.
        int32_t target;  // -1: empty space
        bool shift;
        std::vector<int32_t> after;
    } cases[] = {
        {"click on an unselected point", {0}, 1, false, {1}},
        {"shift adds it", {0}, 1, true, {0, 1}},
        {"shift removes a selected one", {0, 1}, 1, true, {0}},
        {"empty space clears", {0, 1}, -1, false, {}},
    };
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    for (const auto& c : cases) {
        // All cases share one surface, so the selection is rebuilt from `before` and nothing
        // carries over from the previous click.
        s->selection()->clear(false);
        for (int32_t p : c.before) s->selection()->add(CPointRef{l->index, p}, false);
        const double x = c.target < 0 ? 150.0 : handleX(c.target), y = c.target < 0 ? 90.0 : handleY(c.target);
        const Flags flags = c.shift ? Flags{"is-shift"} : Flags{};
        gesture(x, y, {}, flags);
        EXPECT_EQ(selected(), c.after) << c.what;
        EXPECT_FALSE(s->dragInProgress) << c.what;
    }
}

TEST_F(ControlSurfacePointerTest, ADragMovesThePointAsOneUndoStep) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    // Taken after the surface is built, so that the expected step count covers the gesture alone.
    const size_t steps = history().size();
    const double x = handleX(1), y = handleY(1);
    // Both moves are offsets from the press. The result must be 40 and 10 pixels, not the sum of
    // the two moves: x ends near 5980 Hz, and y at 1 - 2.4 = -1.4 dB.
    gesture(x, y, {{x + 20.0, y + 5.0}, {x + 40.0, y + 10.0}});
    // 40 px right on 201 px, 10 px down on 100 px.
    EXPECT_NEAR(audioValue("x", 0, 1), (0.1 + 40.0 / kPlotWidth) * 20000.0, 1e-6);
    EXPECT_NEAR(audioValue("y", 0, 1), 1.0 - 0.1 * 24.0, 1e-6);
    // Band 0 was not selected, so it has to stay where it was.
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 0), 1000.0);
    ASSERT_EQ(history().size(), steps + 1);
    // rfind with position 0 finds a match at the very start or not at all, so this is a prefix
    // test. The rest of the step's text is left open.
    EXPECT_EQ(history().back().rfind("Control point position change", 0), 0u) << history().back();
    EXPECT_FALSE(input->isCursorHidden);
}

TEST_F(ControlSurfacePointerTest, CtrlFreezesXAndCtrlAltFreezesY) {
    const struct {
        const char* what;
        Flags flags;
        bool xMoves, yMoves;
    } cases[] = {
        {"ctrl", {"is-ctrl"}, false, true},
        {"ctrl + alt", {"is-ctrl", "is-alt"}, true, false},
    };
    for (const auto& c : cases) {
        // Band values are not reset between the cases, so the second one starts where the first
        // left the point. That is why the start position is read from the point instead of being
        // written as a constant.
        CTestLayer* l = bandLayer();
        ASSERT_NE(l, nullptr);
        select({1});
        const double x = handleX(1), y = handleY(1);
        const double x0 = s->getPoint(l->data(), 1)->x, y0 = s->getPoint(l->data(), 1)->y;
        // The press carries no modifiers. They first appear on the move, so the test shows that
        // the axis lock follows the keys held during the drag.
        ASSERT_EQ(mouse("mouse-press", x, y), "");
        CAttrMap a;
        input->x = input->lastX = kWinX + x + 30.0;
        input->y = input->lastY = kWinY + y + 20.0;
        a.setDouble("x", x + 30.0);
        a.setDouble("y", y + 20.0);
        a.setInt("button", 'L');
        a.setText("is-button-l", "true");
        for (const char* f : c.flags) a.setText(f, "true");
        ASSERT_EQ(takeAll(s->runEvent(CString("mouse-move"), &a)), "") << c.what;
        const CPointData* p = s->getPoint(l->data(), 1);
        // Compares whether the axis moved at all with what the case expects. The small tolerance
        // keeps rounding from counting as a movement.
        EXPECT_EQ(std::fabs(p->x - x0) > 1e-9, c.xMoves) << c.what;
        EXPECT_EQ(std::fabs(p->y - y0) > 1e-9, c.yMoves) << c.what;
        ASSERT_EQ(mouse("mouse-release", x + 30.0, y + 20.0), "");
        // Each case has its own surface under the same name, so the old one is destroyed and the
        // queue drained before the next is made.
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, ADragUnderOneUnitChangesNothingAndLeavesNoStep) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const size_t steps = history().size();
    const double x = handleX(2), y = handleY(2);
    // Half a pixel each way is about 0.71 pixels in total, which stays under one unit.
    gesture(x, y, {{x + 0.5, y + 0.5}});
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 2), 4000.0);
    EXPECT_DOUBLE_EQ(audioValue("y", 0, 2), 2.0);
    EXPECT_EQ(history().size(), steps);
    // Still a click: the point is selected.
    EXPECT_EQ(selected(), (std::vector<int32_t>{2}));
}

TEST_F(ControlSurfacePointerTest, ADragBegunAwayFromThePressMovesTheFullDistance) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    select({1});
    const double x = handleX(1), y = handleY(1);
    // The pointer is already 3 pixels right of the press when the drag begins. No event is run
    // here; the drag methods are called directly.
    input->x = input->lastX = kWinX + x + 3.0;
    input->y = input->lastY = kWinY + y;
    const CPointRef ref{l->index, 1};
    // The first pair of coordinates is the pointer, the second the press. The 3 pixels between
    // them must not be lost: the point goes from 0.1 to 0.1 + 3/201, about 0.115.
    ASSERT_EQ(takeAll(s->beginPointDrag(&ref, x + 3.0, y, x, y)), "");
    ASSERT_EQ(takeAll(s->dragPoints(false, false)), "");
    EXPECT_NEAR(s->getPoint(l->data(), 1)->x, 0.1 + 3.0 / kPlotWidth, 1e-12);
    // The first drag is closed before the second begins, so the second starts from the moved point
    // and not from the original position.
    s->endPointDrag();
    // Begun where the pointer is: nothing has moved yet.
    ASSERT_EQ(takeAll(s->beginPointDrag(&ref, x + 3.0, y, x + 3.0, y)), "");
    ASSERT_EQ(takeAll(s->dragPoints(false, false)), "");
    EXPECT_NEAR(s->getPoint(l->data(), 1)->x, 0.1 + 3.0 / kPlotWidth, 1e-12);
    s->endPointDrag();
}

TEST_F(ControlSurfacePointerTest, DoubleClicksSwitchTheBandOffAndOnAgain) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const double x = handleX(1), y = handleY(1);
    // A plain click comes first, as in a real double click, so the band is already selected when
    // the event with the double-click flag arrives.
    gesture(x, y, {});
    ASSERT_EQ(selected(), (std::vector<int32_t>{1}));
    gesture(x, y, {}, {"is-double-click"});
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 0.0);
    // The former type is kept in its own parameter while the band is off. The second double click
    // takes the 2 back from there.
    EXPECT_DOUBLE_EQ(audioValue("prev-mode", 0, 1), 2.0);
    gesture(x, y, {}, {"is-double-click"});
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 2.0);
    // The other bands are untouched.
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 0), 1.0);
}

TEST_F(ControlSurfacePointerTest, DoubleClickOnEmptySpaceAddsOnePointUnlessFull) {
    CTestLayer* l = bandLayer({{"is-dblclick-add-point", "true"}});
    ASSERT_NE(l, nullptr);
    // The new point follows the same division as a drag: 100/201 of 20000, about 9950 Hz. It
    // becomes point 3, after the three existing ones.
    gesture(100.0, 20.0, {}, {"is-double-click"});
    EXPECT_EQ(audioValue("count", 0, 0), 4.0);
    EXPECT_NEAR(audioValue("x", 0, 3), 100.0 / kPlotWidth * 20000.0, 1e-6);
    // Six is the most points this layer takes, so the next double click must leave the count as it
    // is. The handles are laid out again because the number of points changed.
    setAudio("count", 0, 0, 6);
    layoutHandles(l);
    gesture(150.0, 80.0, {}, {"is-double-click"});
    EXPECT_EQ(audioValue("count", 0, 0), 6.0);
}

TEST_F(ControlSurfacePointerTest, CtrlDoubleClickResetsAndTheNextReleaseDoesNothing) {
    // A y range twice the parameter's: positions are not normalised values.
    CTestLayer* l = bandLayer({}, kBandRoles, "-24", "24");
    ASSERT_NE(l, nullptr);
    // Moves band 1 away from its default of 1 dB so that the reset has something to do; the handle
    // must follow before the press can hit it.
    setAudio("y", 0, 1, 7.0);
    layoutHandles(l);
    select({1});
    const size_t steps = history().size();
    // The reset happens on the press already, and its value and undo step are checked before any
    // release.
    ASSERT_EQ(mouse("mouse-press", handleX(1), handleY(1), {"is-ctrl", "is-double-click"}), "");
    EXPECT_DOUBLE_EQ(audioValue("y", 0, 1), 1.0);
    // With -24..24, 1 dB is 25/48, about 0.521. Using the normalised parameter value as the
    // position would give 13/24, about 0.542, so the wider range tells the two apart.
    EXPECT_NEAR(s->getPoint(l->data(), 1)->y, (1.0 + 24.0) / 48.0, 1e-12);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("y change", 0), 0u) << history().back();
    // A release on empty space would otherwise clear the selection.
    ASSERT_EQ(mouse("mouse-release", 150.0, 90.0), "");
    EXPECT_EQ(selected(), (std::vector<int32_t>{1}));
    EXPECT_FALSE(s->dragInProgress);
}

TEST_F(ControlSurfacePointerTest, FineDragsMoveByTheShiftFactor) {
    const double fine = CGlobalSettings::shiftFactorFor(settings);
    // Without a factor below 1 the plain and the fine cases would expect the same distance and
    // prove nothing.
    ASSERT_LT(fine, 1.0);
    const struct {
        const char* what;
        const char* slider;
        Flags flags;
        double factor;
    } cases[] = {
        {"plain", "false", {}, 1.0},
        {"shift", "false", {"is-shift"}, fine},
        {"slider mode, left button", "true", {}, 1.0},
        {"slider mode, both buttons", "true", {"is-button-r"}, fine},
    };
    for (const auto& c : cases) {
        // Values are reset before the layer is built, so the handles are laid out from the
        // defaults and x = 0.1 holds as the start in every case.
        restoreBands();
        CTestLayer* l = bandLayer({{"is-slider-mode", c.slider}});
        ASSERT_NE(l, nullptr);
        const double x = handleX(1), y = handleY(1);
        gesture(x, y, {{x + 40.0, y}}, c.flags);
        // With factor 1 the 40 pixels add 40/201, about 0.199, to the start of 0.1. A fine drag
        // scales just the added distance, not the start.
        EXPECT_NEAR(audioValue("x", 0, 1), (0.1 + c.factor * 40.0 / kPlotWidth) * 20000.0, 1e-6) << c.what;
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, SecondaryDragsChangeTheBandwidthOrTheDynValue) {
    // 20 px right on the plot; the bandwidth starts at 1 of 0..4, dyn at 0.5.
    const double step = 20.0 / kPlotWidth;
    const struct {
        const char* what;
        Flags flags;
        double bw, dyn;
    } cases[] = {
        {"both buttons", {"is-button-r"}, 0.25 + step, 0.5},
        {"alt", {"is-alt"}, 0.25 + step, 0.5},
        {"both buttons with ctrl", {"is-button-r", "is-ctrl"}, 0.25, 0.5 + step},
    };
    for (const auto& c : cases) {
        restoreBands();
        CTestLayer* l = bandLayer();
        ASSERT_NE(l, nullptr);
        const double x = handleX(1), y = handleY(1);
        // The press has no extra buttons or keys and so starts as an ordinary point press. What
        // the drag changes is decided by the flags on the moves.
        ASSERT_EQ(mouse("mouse-press", x, y), "");
        Flags held = c.flags;
        held.push_back("is-button-l");
        // The value drag begins with the first move that holds its buttons.
        ASSERT_EQ(mouse("mouse-move", x, y, held), "") << c.what;
        ASSERT_EQ(mouse("mouse-move", x + 20.0, y, held), "") << c.what;
        // Either kind of drag is accepted here; which of the two ran is told by the bw and dyn
        // values below.
        EXPECT_TRUE(s->bandwidthDragStarted || s->dynDragStarted) << c.what;
        // Released while still running: it ends there.
        ASSERT_EQ(mouse("mouse-release", x + 20.0, y), "") << c.what;
        EXPECT_FALSE(s->bandwidthDragStarted) << c.what;
        EXPECT_FALSE(s->dynDragStarted) << c.what;
        EXPECT_NEAR(audioValue("bw", 0, 1), c.bw * 4.0, 1e-9) << c.what;
        EXPECT_NEAR(audioValue("dyn", 0, 1), c.dyn, 1e-9) << c.what;
        // The 20 pixels must go into the secondary value alone. A point that moved as well would
        // show up here.
        EXPECT_DOUBLE_EQ(audioValue("x", 0, 1), 2000.0) << c.what;
        // The pointer is back where the press was.
        EXPECT_NEAR(input->x, kWinX + x, 0.5) << c.what;
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, SliderDragsWithCtrlMirrorTheLinkedLayer) {
    // "mirror" holds x on "freq" (20..20000) and y on "dyn" (0..1) without
    // ranges, so its positions are the normalised values.
    const struct {
        const char* what;
        Flags flags;
        bool mirrored;
    } cases[] = {{"ctrl", {"is-ctrl"}, true}, {"no ctrl", {}, false}};
    for (const auto& c : cases) {
        restoreBands();
        // The layer has no bandwidth, mode or dyn role, so dyn is changed through the mirror layer
        // alone.
        CTestLayer* l = bandLayer({{"is-slider-mode", "true"}}, {{"count", "count"}, {"x", "x"}, {"y", "y"}});
        ASSERT_NE(l, nullptr);
        CTestLayer* m =
            layer(s, "mirror", {{"is-editable", "true"}}, {{"count", "count"}, {"x", "freq"}, {"y", "dyn"}});
        // The mirror's point count must match, since each dragged point is paired with the point
        // of the same number there. The mirror gets no handles, so handleX and handleY still mean
        // the band layer.
        ASSERT_EQ(m->data()->pointCount, 3);
        // The link is a layer name and is set on the dragged layer alone. In slider mode ctrl
        // turns the mirroring on; it does not freeze x here, as the x check below shows.
        l->data()->linkedLayer = CString("mirror");
        const double x = handleX(2), y = handleY(2);
        gesture(x, y, {{x - 20.0, y - 10.0}}, c.flags);
        // The dragged band: 20 px left and 10 px up.
        EXPECT_NEAR(audioValue("x", 0, 2), (0.2 - 20.0 / kPlotWidth) * 20000.0, 1e-6) << c.what;
        EXPECT_NEAR(audioValue("y", 0, 2), 2.0 + 0.1 * 24.0, 1e-9) << c.what;
        // Its twin goes the other way across and the same way up.
        EXPECT_NEAR(audioValue("freq", 0, 2), c.mirrored ? 2000.0 + 19980.0 * 20.0 / kPlotWidth : 2000.0, 1e-6)
            << c.what;
        EXPECT_NEAR(audioValue("dyn", 0, 2), c.mirrored ? 0.6 : 0.5, 1e-9) << c.what;
        // Just the twin of the dragged point may move; band 1 of the mirror stays at its 200 Hz.
        EXPECT_NEAR(audioValue("freq", 0, 1), 200.0, 1e-9) << c.what;
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, GroupScalingSpreadsWhenTheGrabbedPointIsAcrossTheCentreFromThePivot) {
    // -6, 9 and 3 dB: y = 0.25, 0.875 (farthest from the centre: the pivot)
    // and 0.625; the grabbed point, current, is dragged 10 px down.
    const double start[] = {0.25, 0.875, 0.625};
    const struct {
        int32_t grabbed;
        // Ten pixels are 0.1 of the height, added to or taken from the pivot's distance of 0.375.
        // Grabbing point 0 gives 0.475/0.375, about 1.267, and point 2 gives 0.275/0.375, about
        // 0.733.
        double factor;
    } cases[] = {
        {0, 0.475 / 0.375},  // below the centre, the pivot above: spreads
        {2, 0.275 / 0.375},  // on the pivot's side: compresses
    };
    for (const auto& c : cases) {
        CTestLayer* l = bandLayer({{"is-scale-multiple-points", "true"}});
        ASSERT_NE(l, nullptr);
        // Turns positions into dB, for example 0.25 into -12 + 6 = -6. Each case sets all three
        // values, so no other reset is needed.
        for (int32_t i = 0; i < 3; ++i) setAudio("y", 0, i, -12.0 + 24.0 * start[i]);
        layoutHandles(l);
        select({0, 1, 2});
        // The grabbed point is made current in addition to the whole group being selected, so it
        // differs from the pivot, point 1, in both cases.
        s->currentPoint = CPointRef{l->index, c.grabbed};
        const double x = handleX(c.grabbed), y = handleY(c.grabbed);
        ASSERT_EQ(mouse("mouse-press", x, y), "");
        ASSERT_EQ(mouse("mouse-move", x, y + 10.0, {"is-button-l"}), "");
        // All points share the one factor about 0.5. With point 0 grabbed they end near 0.183,
        // 0.975 and 0.658, so the grabbed point itself moves 0.067 and not the full 0.1.
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(s->getPoint(l->data(), i)->y, 0.5 + (start[i] - 0.5) * c.factor, 1e-9) << c.grabbed << " " << i;
        ASSERT_EQ(mouse("mouse-release", x, y + 10.0), "");
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, ADragFromASnapCandidateAddsAPointAndDragsIt) {
    const struct {
        const char* what;
        bool hidden;
    } cases[] = {{"shown", false}, {"points hidden", true}};
    for (const auto& c : cases) {
        restoreBands();
        // Added bands take type 5, so the drag has no band to switch on.
        CTestLayer* l = bandLayer({{"is-snap-add-band", "true"}, {"add-band-auto-types", "0,20000,5"}});
        ASSERT_NE(l, nullptr);
        // Hidden points have to block the adding but not the pending state, which is still
        // expected after the press.
        l->data()->pointsHidden = c.hidden ? 1 : 0;
        const size_t steps = history().size();
        // The candidate at 3/4 across, half way up; the press on empty space.
        s->snapX = 0.75;
        s->snapY = 0.5;
        // The press adds nothing that the test can rely on yet; it marks an add as pending. The
        // move with the button held carries it out and goes on as a drag.
        ASSERT_EQ(mouse("mouse-press", 150.0, 90.0), "");
        EXPECT_TRUE(s->addPending) << c.what;
        ASSERT_EQ(mouse("mouse-move", 160.0, 80.0, {"is-button-l"}), "");
        ASSERT_EQ(mouse("mouse-release", 160.0, 80.0), "");
        if (c.hidden) {
            EXPECT_EQ(audioValue("count", 0, 0), 3.0) << c.what;
            EXPECT_EQ(history().size(), steps) << c.what;
        } else {
            EXPECT_EQ(audioValue("count", 0, 0), 4.0) << c.what;
            // Added at the candidate, then moved as far as the pointer went.
            EXPECT_NEAR(audioValue("x", 0, 3), (0.75 + 10.0 / kPlotWidth) * 20000.0, 1e-6) << c.what;
            EXPECT_NEAR(audioValue("y", 0, 3), -12.0 + 24.0 * 0.6, 1e-9) << c.what;
            EXPECT_DOUBLE_EQ(audioValue("mode", 0, 3), 5.0) << c.what;
            // Adding and moving are two separate undo steps in that order, so history()[steps] is
            // the add and the last entry the move.
            ASSERT_EQ(history().size(), steps + 2) << c.what;
            EXPECT_EQ(history()[steps].rfind("Control point add", 0), 0u) << history()[steps];
            EXPECT_EQ(history().back().rfind("Control point position change", 0), 0u) << history().back();
        }
        s->destroy();
        drain();
    }
}

// --- read-outs during gestures

TEST_F(ControlSurfacePointerTest, DuringAPressTheReadOutShowsTheCurrentPointUnlessAnAddIsPending) {
    const struct {
        const char* what;
        bool onPoint;
        // The crosshair is a drawn position and so uses width - 1: pixel 20 for the point at 0.1
        // and pixel 150 for the candidate at 0.75.
        double crosshairX;
    } cases[] = {
        {"press on the current point", true, 0.1 * (kPlotWidth - 1.0)},
        {"press on empty space with a candidate", false, 0.75 * (kPlotWidth - 1.0)},
    };
    for (const auto& c : cases) {
        CTestLayer* l = bandLayer({{"is-snap-add-band", "true"}});
        ASSERT_NE(l, nullptr);
        exportReadouts();
        // The current point is the same in both cases. The second case therefore shows that a
        // pending add takes precedence over it.
        s->currentPoint = CPointRef{l->index, 1};
        s->snapX = 0.75;
        s->snapY = 0.5;
        const double x = c.onPoint ? handleX(1) : 150.0, y = c.onPoint ? handleY(1) : 90.0;
        ASSERT_EQ(mouse("mouse-press", x, y), "");
        EXPECT_EQ(s->addPending, !c.onPoint) << c.what;
        EXPECT_DOUBLE_EQ(s->crosshairX, c.crosshairX) << c.what;
        // Ends the press before the surface is destroyed, so no gesture is left open for the next
        // case.
        ASSERT_EQ(mouse("mouse-release", x, y), "");
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, CtrlDoubleClickInSimpleXYModeResetsTheCurvesValue) {
    CTestLayer* l =
        bandLayer({{"is-simple-xy-param-mode", "true"}, {"is-simple-xy-ignore-minmax", "true"}}, {{"xy", "xy"}});
    ASSERT_NE(l, nullptr);
    // The layer has no count parameter here; its three points come from the "xy" parameter alone.
    ASSERT_EQ(l->data()->pointCount, 3);
    // The last argument picks the second value of the parameter, the one used for y. It is moved
    // off its default so that the reset is visible.
    setAudio("xy", 0, 1, 0.9, 1);
    layoutHandles(l);
    select({1});
    const size_t steps = history().size();
    ASSERT_EQ(mouse("mouse-press", handleX(1), handleY(1), {"is-ctrl", "is-double-click"}), "");
    // The second value's default; the first stays.
    EXPECT_DOUBLE_EQ(audioValue("xy", 0, 1, 1), 0.25);
    EXPECT_DOUBLE_EQ(audioValue("xy", 0, 1, 0), 0.5);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("xy change", 0), 0u) << history().back();
    // The release that follows must not add a step of its own or leave a drag running.
    ASSERT_EQ(mouse("mouse-release", handleX(1), handleY(1)), "");
    EXPECT_EQ(history().size(), steps + 1);
    EXPECT_FALSE(s->dragInProgress);
}

// --- right button

TEST_F(ControlSurfacePointerTest, RightPressCopiesTheFrequencyUnderThePointer) {
    range("lin", "0", "1000", false);
    // The parent named by "freq-notify-parent" must exist, or the press ends with an error after
    // copying.
    makeChild(top, "ui:view", "holder");
    s = surface({{"copy-freq-to-clipboard", "true"},
                 {"freq-notify-parent", "ui.win.holder"},
                 {"freq-notify-tag", "test:freq-notify"}});
    ASSERT_NE(s, nullptr);
    s->area->totalRect = CViewRect{0, 0, 300, 100};
    // A plot that starts at 10 shows that the left edge is subtracted before the pointer position
    // is turned into a frequency.
    s->plotLeft = 10.0;
    s->plotWidth = 201.0;
    s->plotHeight = 100.0;
    // No layer: the answer of a layer without a range.
    ASSERT_EQ(mouse("mouse-press-r", 50.0, 50.0), "");
    EXPECT_EQ(clipboard(), "1.00");
    layer(s, "bands", {{"min-max-x", "ui.lin"}, {"is-editable", "true"}}, {{"x", "x"}});
    const struct {
        double x;
        // The frequency is (x - 10) / 200 of 0..1000: pixel 60 gives 50/200, so "250.00". The last
        // case gives 123.456 and shows rounding to two decimals.
        const char* text;
    } cases[] = {{10.0, "0.00"}, {210.0, "1000.00"}, {60.0, "250.00"}, {10.0 + 200.0 * 0.123456, "123.46"}};
    for (const auto& c : cases) {
        ASSERT_EQ(mouse("mouse-press-r", c.x, 50.0), "");
        EXPECT_EQ(clipboard(), c.text) << c.x;
    }
    // One notification at a time, with its timer.
    CObject* holder = top->findChild("holder");
    // Five presses have been made by now, yet the holder has one child: a new notification
    // replaces the one before it.
    ASSERT_EQ(holder->getChildCount(), 1);
    EXPECT_EQ(holder->getChild(0), s->freqNotify);
    EXPECT_NE(s->freqNotifyTimer.resolve(), nullptr);
    // The release does nothing in this mode.
    EXPECT_EQ(mouse("mouse-release-r", 10.0, 50.0), "");
}

TEST_F(ControlSurfacePointerTest, AMissingNotificationParentFailsAfterTheCopy) {
    range("lin", "0", "1000", false);
    s = surface({{"copy-freq-to-clipboard", "true"},
                 {"freq-notify-parent", "ui.nowhere"},
                 {"freq-notify-tag", "test:freq-notify"}});
    ASSERT_NE(s, nullptr);
    s->plotLeft = 0.0;
    s->plotWidth = 101.0;
    layer(s, "bands", {{"min-max-x", "ui.lin"}, {"is-editable", "true"}}, {{"x", "x"}});
    // Empties the clipboard first, so that the text found afterwards can only come from this
    // press.
    CSystem::setClipboardText(CString());
    // The event reports an error, but the copy has been made before the parent is looked up: 50 of
    // 100 pixels on 0..1000 gives "500.00".
    EXPECT_NE(mouse("mouse-press-r", 50.0, 10.0), "");
    EXPECT_EQ(clipboard(), "500.00");
}

TEST_F(ControlSurfacePointerTest, ExtraButtonsStepTheHoveredFilterTypeAndWrap) {
    const struct {
        double mode;
        int32_t button;
        double after;
    } cases[] = {{7, 1, 0}, {0, 2, 7}, {3, 1, 4}, {3, 2, 2}, {3, 5, 3}};
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    typeList(l, 8);
    for (const auto& c : cases) {
        setAudio("mode", 0, 1, c.mode);
        // The button event carries no position. The band it changes is the hovered one, so a move
        // over the handle has to come first.
        ASSERT_EQ(mouse("mouse-move", handleX(1), handleY(1)), "");
        ASSERT_EQ(s->hovered, (CPointRef{l->index, 1}));
        CAttrMap a;
        a.setInt("xbutton", c.button);
        ASSERT_EQ(takeAll(s->runEvent(CString("mouse-xbutton-release"), &a)), "");
        drain();
        EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), c.after) << c.mode << " button " << c.button;
    }
}

TEST_F(ControlSurfacePointerTest, ExtraButtonsDoNothingWithoutFilterTypes) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    // The list exists but is empty, so there is no type to step to and nothing to wrap around. The
    // mode stays 2 and no undo step is written.
    typeList(l, 0);
    ASSERT_EQ(mouse("mouse-move", handleX(1), handleY(1)), "");
    const size_t steps = history().size();
    CAttrMap a;
    a.setInt("xbutton", 1);
    ASSERT_EQ(takeAll(s->runEvent(CString("mouse-xbutton-release"), &a)), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 2.0);
    EXPECT_EQ(history().size(), steps);
}

TEST_F(ControlSurfacePointerTest, PopupChoicesSetTypesAndTheRemovalTakesTheFirstPointOnly) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    typeList(l, 8);
    select({0, 1});
    CAttrMap a;
    // An index from the list sets that type on all selected points; band 2 is not selected and
    // keeps its type 3.
    a.setInt("index", 5);
    ASSERT_EQ(takeAll(s->runEvent(CString("popup-result"), &a)), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 0), 5.0);
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 5.0);
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 2), 3.0);
    select({0, 1});
    // The value -2 asks for a removal instead of a type. Two points are selected, but the count
    // must go from 3 to 2, not to 1.
    a.setInt("index", -2);
    ASSERT_EQ(takeAll(s->runEvent(CString("popup-result"), &a)), "");
    drain();
    EXPECT_EQ(audioValue("count", 0, 0), 2.0);
    // The last band took the first one's place; the second stays.
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 0), 4000.0);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 1), 2000.0);
    EXPECT_EQ(history().back().rfind("Control point remove", 0), 0u) << history().back();
}

TEST_F(ControlSurfacePointerTest, ReadOutsAreHiddenWhileTheRightButtonIsHeld) {
    const struct {
        const char* what;
        Attrs surfaceAttrs;
        Flags flags;
    } cases[] = {
        {"click", {}, {}},
        {"pan", {{"is-zooming-enabled", "true"}}, {"is-alt"}},
    };
    for (const auto& c : cases) {
        CTestLayer* l = bandLayer(c.surfaceAttrs);
        ASSERT_NE(l, nullptr);
        exportReadouts();
        // A move before the press gives the starting state: labels are shown while no button is
        // held.
        ASSERT_EQ(mouse("mouse-move", 150.0, 90.0), "");
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 0) << c.what;
        ASSERT_EQ(mouse("mouse-press-r", 150.0, 90.0, c.flags, 'R'), "");
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 1) << c.what;
        ASSERT_EQ(mouse("mouse-release-r", 150.0, 90.0, c.flags, 'R'), "");
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 0) << c.what;
        s->destroy();
        drain();
    }
}

// With the frequency copy on, a right press on a band still opens its filter
// types and Alt still pans: only a plain press beside the bands copies.
TEST_F(ControlSurfacePointerTest, TheFrequencyCopyLeavesBandsAndPanningReachable) {
    const struct {
        const char* what;
        bool onPoint;
        Flags flags;
        bool copies, opens, pans;
    } cases[] = {
        {"empty space", false, {}, true, false, false},
        {"a band", true, {}, false, true, false},
        {"alt on empty space", false, {"is-alt"}, false, false, true},
    };
    for (const auto& c : cases) {
        CTestLayer* l = bandLayer({{"is-zooming-enabled", "true"}});
        ASSERT_NE(l, nullptr);
        typeList(l, 8);
        // Set on the surface directly, without a notification parent. A press that copies
        // therefore returns an error, and the result is checked just for the presses that must not
        // copy.
        s->copyFreqToClipboard = true;
        // A known text makes copying visible as a change, whatever frequency would be written.
        CSystem::setClipboardText(CString("before"));
        const double x = c.onPoint ? handleX(1) : 150.0, y = c.onPoint ? handleY(1) : 90.0;
        const std::string result = mouse("mouse-press-r", x, y, c.flags, 'R');
        // Copying needs the notification's parent, which this surface lacks.
        if (!c.copies) {
            ASSERT_EQ(result, "") << c.what;
        }
        EXPECT_EQ(clipboard() != "before", c.copies) << c.what;
        EXPECT_EQ(s->popupOpen, c.opens) << c.what;
        // The pan starts with the press and must be over after the release, which is checked for
        // all three cases.
        EXPECT_EQ(s->zoomDragActive, c.pans) << c.what;
        ASSERT_EQ(mouse("mouse-release-r", x, y, c.flags, 'R'), "") << c.what;
        EXPECT_FALSE(s->zoomDragActive) << c.what;
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, ARightPressOnAPointOpensItsFilterTypesAndTheChoiceSetsThem) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    typeList(l, 8);
    // Keeps the list's path so that a case can take the types away and a later one can put them
    // back.
    const CString types = l->data()->filterModeList;
    const struct {
        const char* what;
        bool onPoint;
        bool withTypes;
        bool opens;
    } cases[] = {
        {"empty space", false, true, false},
        {"a point of a layer without types", true, false, false},
        {"a point", true, true, true},
    };
    for (const auto& c : cases) {
        // One surface serves all cases, so the flag is cleared by hand and a popup from an earlier
        // case cannot pass for a new one.
        s->popupOpen = false;
        // Points 0 and 2 are selected, not the one pressed. The popup has to replace this
        // selection with point 1, or the choice would change the wrong bands.
        select({0, 2});
        l->data()->filterModeList = c.withTypes ? types : CString();
        const double x = c.onPoint ? handleX(1) : 150.0, y = c.onPoint ? handleY(1) : 90.0;
        ASSERT_EQ(mouse("mouse-press-r", x, y, {}, 'R'), "") << c.what;
        EXPECT_EQ(s->popupOpen, c.opens) << c.what;
        // The popup's point alone is selected for the choice.
        if (c.opens) {
            EXPECT_EQ(selected(), (std::vector<int32_t>{1})) << c.what;
        }
        ASSERT_EQ(mouse("mouse-release-r", x, y, {}, 'R'), "") << c.what;
    }
    const size_t steps = history().size();
    CAttrMap a;
    a.setInt("index", 4);
    ASSERT_EQ(takeAll(s->runEvent(CString("popup-result"), &a)), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 4.0);
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 2), 3.0);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("mode change", 0), 0u) << history().back();
}

// --- wheel

TEST_F(ControlSurfacePointerTest, TheWheelChangesTheHoveredBandwidth) {
    // No dyn parameter: ctrl changes the bandwidth too.
    Params params = kBandRoles;
    // Removes by position, so this depends on the order of the entries in kBandRoles. Another
    // order would drop a different role.
    params.erase(params.begin() + 4);
    CTestLayer* l = bandLayer({}, params);
    ASSERT_NE(l, nullptr);
    const double wheel = CGlobalSettings::wheelFactorFor(settings);
    const double fine = CGlobalSettings::shiftFactorFor(settings);
    // Whether the last wheel step asked for a read-out update (the update
    // itself runs when the events are drained).
    bool requested = false;
    const auto wheelAt = [&](double x, double y, Flags flags) {
        CAttrMap a;
        a.setDouble("delta", 1.0);
        a.setDouble("x", x);
        a.setDouble("y", y);
        for (const char* f : flags) a.setText(f, "true");
        // The flag is cleared just before the event and read before the drain, because draining
        // runs the update and the request could no longer be seen.
        s->exportPending = false;
        EXPECT_EQ(takeAll(s->runEvent(CString("mouse-wheel"), &a)), "");
        requested = s->exportPending;
        drain();
    };
    // Over empty space: nothing, and no read-out request.
    ASSERT_EQ(mouse("mouse-move", 150.0, 90.0), "");
    s->exportPending = false;
    const size_t steps = history().size();
    // No point is hovered, so the wheel must leave band 1's bandwidth, the history and the
    // read-out request alone.
    wheelAt(150.0, 90.0, {});
    EXPECT_DOUBLE_EQ(audioValue("bw", 0, 1), 1.0);
    EXPECT_FALSE(requested);
    EXPECT_EQ(history().size(), steps);
    ASSERT_EQ(mouse("mouse-move", handleX(1), handleY(1)), "");
    // The factor is added to the normalised bandwidth, which starts at 1 of 0..4, or 0.25.
    // Multiplying by 4 gives the parameter's value.
    double expected = 0.25 + wheel;
    wheelAt(handleX(1), handleY(1), {});
    EXPECT_NEAR(audioValue("bw", 0, 1), expected * 4.0, 1e-9);
    // Shift scales this step alone; the first step's amount stays in the sum.
    expected += wheel * fine;
    wheelAt(handleX(1), handleY(1), {"is-shift", "is-ctrl"});
    EXPECT_TRUE(requested);
    EXPECT_NEAR(audioValue("bw", 0, 1), expected * 4.0, 1e-9);
    // Wheel steps merge into one.
    EXPECT_EQ(history().size(), steps + 1);
}

TEST_F(ControlSurfacePointerTest, InSliderModeTheWheelMovesThePointUnderItsBar) {
    const struct {
        const char* what;
        bool onBar;
        bool pressed;
        bool moves;
    } cases[] = {
        {"off the bars", false, false, false},
        {"on the bar, away from the handle", true, false, true},
        {"on the bar during a press", true, true, false},
    };
    for (const auto& c : cases) {
        restoreBands();
        CTestLayer* l = bandLayer({{"is-slider-mode", "true"}});
        ASSERT_NE(l, nullptr);
        addSliderBar(l->index, 1);
        const double wheel = CGlobalSettings::wheelFactorFor(settings);
        // At y = 95 the pointer is within the bar but about 49 pixels below the handle's centre at
        // 45.8, so a hit on the handle cannot explain the result.
        const double x = c.onBar ? handleX(1) : 150.0, y = 95.0;
        ASSERT_EQ(mouse("mouse-move", x, y), "");
        // A default CPointRef stands for no point under a bar.
        EXPECT_EQ(s->sliderPoint, c.onBar ? (CPointRef{l->index, 1}) : CPointRef()) << c.what;
        if (c.pressed) {
            ASSERT_EQ(mouse("mouse-press", x, y), "");
        }
        // Counted after the optional press, so that the difference below belongs to the wheel
        // alone.
        const size_t steps = history().size();
        CAttrMap a;
        a.setDouble("delta", 1.0);
        a.setDouble("x", x);
        a.setDouble("y", y);
        ASSERT_EQ(takeAll(s->runEvent(CString("mouse-wheel"), &a)), "");
        drain();
        // In slider mode the wheel moves the point along x instead of changing its bandwidth.
        // During a press the wheel is ignored, so x stays at 0.1.
        EXPECT_NEAR(audioValue("x", 0, 1), (0.1 + (c.moves ? wheel : 0.0)) * 20000.0, 1e-6) << c.what;
        EXPECT_EQ(history().size(), steps + (c.moves ? 1 : 0)) << c.what;
        if (c.pressed) {
            ASSERT_EQ(mouse("mouse-release", x, y), "");
        }
        s->destroy();
        drain();
    }
}

// --- bandwidth drag

TEST_F(ControlSurfacePointerTest, ABandwidthDragTurnsBackAtOnceFromBeyondTheEnd) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const double x = handleX(1), y = handleY(1);
    ASSERT_EQ(mouse("mouse-press", x, y), "");
    // Runs a move with both buttons held and does not drain, so the checks during the drag read
    // the point on the surface and not the audio value.
    const auto both = [&](double px) {
        input->x = input->lastX = kWinX + px;
        input->y = input->lastY = kWinY + y;
        CAttrMap a;
        a.setDouble("x", px);
        a.setDouble("y", y);
        a.setInt("button", 'L');
        a.setText("is-button-l", "true");
        a.setText("is-button-r", "true");
        EXPECT_EQ(takeAll(s->runEvent(CString("mouse-move"), &a)), "");
    };
    // The first move stays at the press position: it starts the bandwidth drag without changing
    // the value.
    both(x);
    EXPECT_TRUE(s->bandwidthDragStarted);
    // Start 0.25: 201 px would give 1.25.
    both(x + kPlotWidth);
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->bw, 1.0);
    // Coming back 20 pixels must count from the limit of 1.0 and give about 0.9005. Counted from
    // the unlimited 1.25 it would be about 1.15 and still stick at 1.0.
    both(x + kPlotWidth - 20.0);
    EXPECT_NEAR(s->getPoint(l->data(), 1)->bw, 1.0 - 20.0 / kPlotWidth, 1e-12);
    ASSERT_EQ(mouse("mouse-release", x + kPlotWidth - 20.0, y), "");
    EXPECT_FALSE(s->bandwidthDragStarted);
    // The release passes the last value on: about 0.9005 * 4, or 3.602.
    EXPECT_NEAR(audioValue("bw", 0, 1), (1.0 - 20.0 / kPlotWidth) * 4.0, 1e-9);
    // The point itself did not move.
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 1), 2000.0);
}

TEST_F(ControlSurfacePointerTest, GroupsShiftOrScaleAboutTheCentreLine) {
    // Points at 0, 1 and 2 dB: y = 12/24, 13/24, 14/24; the press on the
    // last one (farthest from the centre) drags 10 px up.
    const struct {
        const char* scale;
        double y0, y1, y2;
    } cases[] = {
        {"false", 12.0 / 24 + 0.1, 13.0 / 24 + 0.1, 14.0 / 24 + 0.1},
        // Factor (1/12 + 0.1) / (1/12) = 2.2 about 0.5.
        {"true", 0.5, 0.5 + 2.2 / 24, 0.5 + 4.4 / 24},
    };
    for (const auto& c : cases) {
        CTestLayer* l = bandLayer({{"is-scale-multiple-points", c.scale}});
        ASSERT_NE(l, nullptr);
        // All three points are selected before the press on point 2, so the press on a selected
        // point has to keep the group together.
        select({0, 1, 2});
        const double x = handleX(2), y = handleY(2);
        ASSERT_EQ(mouse("mouse-press", x, y), "");
        CAttrMap a;
        input->x = input->lastX = kWinX + x;
        input->y = input->lastY = kWinY + y - 10.0;
        a.setDouble("x", x);
        a.setDouble("y", y - 10.0);
        a.setInt("button", 'L');
        a.setText("is-button-l", "true");
        ASSERT_EQ(takeAll(s->runEvent(CString("mouse-move"), &a)), "");
        // Point 0 lies on the centre line. Scaling leaves it at 0.5, while shifting moves it by
        // 0.1 like the others.
        EXPECT_NEAR(s->getPoint(l->data(), 0)->y, c.y0, 1e-9) << c.scale;
        EXPECT_NEAR(s->getPoint(l->data(), 1)->y, c.y1, 1e-9) << c.scale;
        EXPECT_NEAR(s->getPoint(l->data(), 2)->y, c.y2, 1e-9) << c.scale;
        // Counted after the move and before the release, so the check below shows that the group's
        // undo step is written when the drag ends.
        const size_t steps = history().size();
        ASSERT_EQ(mouse("mouse-release", x, y - 10.0), "");
        ASSERT_EQ(history().size(), steps + 1);
        EXPECT_EQ(history().back().rfind("Control points group position change", 0), 0u) << history().back();
        // Back to the start for the next case.
        for (int32_t i = 0; i < 3; ++i) setAudio("y", 0, i, i);
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, ARightClickOnEmptySpaceSelectsTheCurrentLayer) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    // Starts with one point selected, so that selecting the whole layer on release is a visible
    // change.
    select({1});
    ASSERT_EQ(mouse("mouse-press-r", 150.0, 90.0, {}, 'R'), "");
    // The held updates wait for the timer that the press started.
    EXPECT_NE(s->unholdTimer.resolve(), nullptr);
    ASSERT_EQ(mouse("mouse-release-r", 150.0, 90.0, {}, 'R'), "");
    EXPECT_EQ(selected(), (std::vector<int32_t>{0, 1, 2}));
    // On a selected point the selection stays.
    select({1});
    // The same click on a handle that is already selected must not widen the selection to the
    // layer.
    ASSERT_EQ(mouse("mouse-press-r", handleX(1), handleY(1), {}, 'R'), "");
    ASSERT_EQ(mouse("mouse-release-r", handleX(1), handleY(1), {}, 'R'), "");
    EXPECT_EQ(selected(), (std::vector<int32_t>{1}));
}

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

extern const unsigned char tesk_desc_control_surface_pointer_test[];

using namespace surfacetest;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;
using Flags = std::vector<const char*>;

const Params kBandParams = {{"count", "count"},
                            {"x", "x"},
                            {"y", "y"},
                            {"bw", "bw"},
                            {"dyn", "dyn"},
                            {"filter-mode", "mode"},
                            {"prev-filter-mode", "prev-mode"}};

constexpr double kWinX = 100.0;
constexpr double kWinY = 50.0;
// The plot: x_px = x * 200, y_px = (1 - y) * 100.
constexpr double kPlotWidth = 201.0;
constexpr double kPlotHeight = 100.0;

class ControlSurfacePointerTest : public CSurfaceFixture {
protected:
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
    void TearDown() override {
        CSurfaceFixture::TearDown();
        platform::windowSystemSetService(nullptr);
    }

    // A surface with the band layer "bands" (x 0..20000 Hz, y -12..12 dB,
    // so positions are normalised values) and one handle per point.
    CTestLayer* bandLayer(Attrs surfaceAttrs = {}, const Params& params = kBandParams) {
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        s = makeSurface(surfaceAttrs);
        if (!s) return nullptr;
        s->area->totalRect = CViewRect{0, 0, kPlotWidth, kPlotHeight};
        s->area->clipRect = s->area->totalRect;
        s->plotLeft = 0.0;
        s->plotTop = 0.0;
        s->plotWidth = kPlotWidth;
        s->plotHeight = kPlotHeight;
        CTestLayer* l =
            layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}, params);
        layoutHandles(l);
        return l;
    }
    // A surface whose held updates are released by a timer.
    CControlSurface* makeSurface(Attrs attrs) {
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
        s->drawPoints.clear();
        for (int32_t i = 0; i < l->data()->pointCount; ++i) {
            const CPointData* p = s->getPoint(l->data(), i);
            auto* d = poolNew<CDrawPoint>();
            d->x = pointX(p->x);
            d->y = pointY(p->y);
            d->layer = l->index;
            d->point = i;
            d->left = d->x - 5.0;
            d->top = d->y - 5.0;
            d->width = 10.0;
            d->height = 10.0;
            s->drawPoints.add(d);
        }
    }
    static double pointX(double x) { return x * (kPlotWidth - 1.0); }
    static double pointY(double y) { return (1.0 - y) * kPlotHeight; }
    double handleX(int32_t i) const { return s->drawPoints[i]->x; }
    double handleY(int32_t i) const { return s->drawPoints[i]->y; }

    // Runs a pointer event on the surface with the pointer at (x, y) of it.
    std::string mouse(const char* name, double x, double y, Flags flags = {}, int32_t button = 'L') {
        input->x = input->lastX = kWinX + x;
        input->y = input->lastY = kWinY + y;
        CAttrMap a;
        a.setDouble("x", x);
        a.setDouble("y", y);
        a.setInt("button", button);
        for (const char* f : flags) a.setText(f, "true");
        std::string e = takeAll(s->runEvent(CString(name), &a));
        drain();
        return e;
    }
    // Press, moves through `path`, release, all with `flags`.
    void gesture(double x, double y, const std::vector<std::pair<double, double>>& path, Flags flags = {}) {
        ASSERT_EQ(mouse("mouse-press", x, y, flags), "");
        Flags moveFlags = flags;
        for (const auto& p : path) {
            std::vector<const char*> f(moveFlags);
            f.push_back("is-button-l");
            CAttrMap a;
            input->x = input->lastX = kWinX + p.first;
            input->y = input->lastY = kWinY + p.second;
            a.setDouble("x", p.first);
            a.setDouble("y", p.second);
            a.setInt("button", 'L');
            for (const char* n : f) a.setText(n, "true");
            ASSERT_EQ(takeAll(s->runEvent(CString("mouse-move"), &a)), "");
        }
        const auto end = path.empty() ? std::make_pair(x, y) : path.back();
        ASSERT_EQ(mouse("mouse-release", end.first, end.second, flags), "");
    }
    void select(std::initializer_list<int32_t> points) {
        s->selection()->clear(false);
        for (int32_t p : points) s->selection()->add(CPointRef{0, p}, false);
    }
    std::vector<int32_t> selected() const {
        std::vector<int32_t> out;
        for (const CPointRef& r : s->selection()->selected) out.push_back(r.point);
        return out;
    }
    CValueList* typeList(CTestLayer* l, int32_t count) {
        auto* list = static_cast<CValueList*>(makeChild(ui, "ui:value-list-manual", "types"));
        CStringArray items;
        for (int32_t i = 0; i < count; ++i) items.add(CString::fromInt(i));
        EXPECT_EQ(takeAll(list->setItems(items)), "");
        l->data()->filterModeList = CString("ui.types");
        return list;
    }
    static std::string clipboard() {
        CString out;
        CSystem::getClipboardText(out);
        return utf8(out);
    }

    platform::CHeadlessWindowSystem system;
    CWindowRenderer* win = nullptr;
    CView* view = nullptr;
    CInputState* input = nullptr;
    CGlobalSettings* settings = nullptr;
    CControlSurface* s = nullptr;
};

}  // namespace

// --- primary button

TEST_F(ControlSurfacePointerTest, ClicksWithoutMovementSelect) {
    const struct {
        const char* what;
        std::vector<int32_t> before;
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
    const size_t steps = history().size();
    const double x = handleX(1), y = handleY(1);
    gesture(x, y, {{x + 20.0, y + 5.0}, {x + 40.0, y + 10.0}});
    // 40 px right on 201 px, 10 px down on 100 px.
    EXPECT_NEAR(audioValue("x", 0, 1), (0.1 + 40.0 / kPlotWidth) * 20000.0, 1e-6);
    EXPECT_NEAR(audioValue("y", 0, 1), 1.0 - 0.1 * 24.0, 1e-6);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 0), 1000.0);
    ASSERT_EQ(history().size(), steps + 1);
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
        CTestLayer* l = bandLayer();
        ASSERT_NE(l, nullptr);
        select({1});
        const double x = handleX(1), y = handleY(1);
        const double x0 = s->getPoint(l->data(), 1)->x, y0 = s->getPoint(l->data(), 1)->y;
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
        EXPECT_EQ(std::fabs(p->x - x0) > 1e-9, c.xMoves) << c.what;
        EXPECT_EQ(std::fabs(p->y - y0) > 1e-9, c.yMoves) << c.what;
        ASSERT_EQ(mouse("mouse-release", x + 30.0, y + 20.0), "");
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfacePointerTest, ADragUnderOneUnitChangesNothingAndLeavesNoStep) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const size_t steps = history().size();
    const double x = handleX(2), y = handleY(2);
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
    input->x = input->lastX = kWinX + x + 3.0;
    input->y = input->lastY = kWinY + y;
    const CPointRef ref{l->index, 1};
    ASSERT_EQ(takeAll(s->beginPointDrag(&ref, x + 3.0, y, x, y)), "");
    ASSERT_EQ(takeAll(s->dragPoints(false, false)), "");
    EXPECT_NEAR(s->getPoint(l->data(), 1)->x, 0.1 + 3.0 / kPlotWidth, 1e-12);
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
    gesture(x, y, {});
    ASSERT_EQ(selected(), (std::vector<int32_t>{1}));
    gesture(x, y, {}, {"is-double-click"});
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 0.0);
    EXPECT_DOUBLE_EQ(audioValue("prev-mode", 0, 1), 2.0);
    gesture(x, y, {}, {"is-double-click"});
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 2.0);
    // The other bands are untouched.
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 0), 1.0);
}

TEST_F(ControlSurfacePointerTest, DoubleClickOnEmptySpaceAddsOnePointUnlessFull) {
    CTestLayer* l = bandLayer({{"is-dblclick-add-point", "true"}});
    ASSERT_NE(l, nullptr);
    gesture(100.0, 20.0, {}, {"is-double-click"});
    EXPECT_EQ(audioValue("count", 0, 0), 4.0);
    EXPECT_NEAR(audioValue("x", 0, 3), 100.0 / kPlotWidth * 20000.0, 1e-6);
    setAudio("count", 0, 0, 6);
    layoutHandles(l);
    gesture(150.0, 80.0, {}, {"is-double-click"});
    EXPECT_EQ(audioValue("count", 0, 0), 6.0);
}

TEST_F(ControlSurfacePointerTest, CtrlDoubleClickResetsAndTheNextReleaseDoesNothing) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("y", 0, 1, 7.0);
    layoutHandles(l);
    select({1});
    const size_t steps = history().size();
    ASSERT_EQ(mouse("mouse-press", handleX(1), handleY(1), {"is-ctrl", "is-double-click"}), "");
    EXPECT_DOUBLE_EQ(audioValue("y", 0, 1), 1.0);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("y change", 0), 0u) << history().back();
    // A release on empty space would otherwise clear the selection.
    ASSERT_EQ(mouse("mouse-release", 150.0, 90.0), "");
    EXPECT_EQ(selected(), (std::vector<int32_t>{1}));
    EXPECT_FALSE(s->dragInProgress);
}

// --- right button

TEST_F(ControlSurfacePointerTest, RightPressCopiesTheFrequencyUnderThePointer) {
    range("lin", "0", "1000", false);
    makeChild(top, "ui:view", "holder");
    s = surface({{"copy-freq-to-clipboard", "true"},
                 {"freq-notify-parent", "ui.win.holder"},
                 {"freq-notify-tag", "test:freq-notify"}});
    ASSERT_NE(s, nullptr);
    s->area->totalRect = CViewRect{0, 0, 300, 100};
    s->plotLeft = 10.0;
    s->plotWidth = 201.0;
    s->plotHeight = 100.0;
    // No layer: the answer of a layer without a range.
    ASSERT_EQ(mouse("mouse-press-r", 50.0, 50.0), "");
    EXPECT_EQ(clipboard(), "1.00");
    layer(s, "bands", {{"min-max-x", "ui.lin"}, {"is-editable", "true"}}, {{"x", "x"}});
    const struct {
        double x;
        const char* text;
    } cases[] = {{10.0, "0.00"}, {210.0, "1000.00"}, {60.0, "250.00"}, {10.0 + 200.0 * 0.123456, "123.46"}};
    for (const auto& c : cases) {
        ASSERT_EQ(mouse("mouse-press-r", c.x, 50.0), "");
        EXPECT_EQ(clipboard(), c.text) << c.x;
    }
    // One notification at a time, with its timer.
    CObject* holder = top->findChild("holder");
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
    CSystem::setClipboardText(CString());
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
    a.setInt("index", 5);
    ASSERT_EQ(takeAll(s->runEvent(CString("popup-result"), &a)), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 0), 5.0);
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 1), 5.0);
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 2), 3.0);
    select({0, 1});
    a.setInt("index", -2);
    ASSERT_EQ(takeAll(s->runEvent(CString("popup-result"), &a)), "");
    drain();
    EXPECT_EQ(audioValue("count", 0, 0), 2.0);
    // The last band took the first one's place; the second stays.
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 0), 4000.0);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 1), 2000.0);
    EXPECT_EQ(history().back().rfind("Control point remove", 0), 0u) << history().back();
}

// --- wheel

TEST_F(ControlSurfacePointerTest, TheWheelChangesTheHoveredBandwidth) {
    // No dyn parameter: ctrl changes the bandwidth too.
    Params params = kBandParams;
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
        s->exportPending = false;
        EXPECT_EQ(takeAll(s->runEvent(CString("mouse-wheel"), &a)), "");
        requested = s->exportPending;
        drain();
    };
    // Over empty space: nothing, and no read-out request.
    ASSERT_EQ(mouse("mouse-move", 150.0, 90.0), "");
    s->exportPending = false;
    const size_t steps = history().size();
    wheelAt(150.0, 90.0, {});
    EXPECT_DOUBLE_EQ(audioValue("bw", 0, 1), 1.0);
    EXPECT_FALSE(requested);
    EXPECT_EQ(history().size(), steps);
    ASSERT_EQ(mouse("mouse-move", handleX(1), handleY(1)), "");
    double expected = 0.25 + wheel;
    wheelAt(handleX(1), handleY(1), {});
    EXPECT_NEAR(audioValue("bw", 0, 1), expected * 4.0, 1e-9);
    expected += wheel * fine;
    wheelAt(handleX(1), handleY(1), {"is-shift", "is-ctrl"});
    EXPECT_TRUE(requested);
    EXPECT_NEAR(audioValue("bw", 0, 1), expected * 4.0, 1e-9);
    // Wheel steps merge into one.
    EXPECT_EQ(history().size(), steps + 1);
}

// --- bandwidth drag

TEST_F(ControlSurfacePointerTest, ABandwidthDragTurnsBackAtOnceFromBeyondTheEnd) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const double x = handleX(1), y = handleY(1);
    ASSERT_EQ(mouse("mouse-press", x, y), "");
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
    both(x);
    EXPECT_TRUE(s->bandwidthDragStarted);
    // Start 0.25: 201 px would give 1.25.
    both(x + kPlotWidth);
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->bw, 1.0);
    both(x + kPlotWidth - 20.0);
    EXPECT_NEAR(s->getPoint(l->data(), 1)->bw, 1.0 - 20.0 / kPlotWidth, 1e-12);
    ASSERT_EQ(mouse("mouse-release", x + kPlotWidth - 20.0, y), "");
    EXPECT_FALSE(s->bandwidthDragStarted);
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
        EXPECT_NEAR(s->getPoint(l->data(), 0)->y, c.y0, 1e-9) << c.scale;
        EXPECT_NEAR(s->getPoint(l->data(), 1)->y, c.y1, 1e-9) << c.scale;
        EXPECT_NEAR(s->getPoint(l->data(), 2)->y, c.y2, 1e-9) << c.scale;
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
    select({1});
    ASSERT_EQ(mouse("mouse-press-r", 150.0, 90.0, {}, 'R'), "");
    // The held updates wait for the timer that the press started.
    EXPECT_NE(s->unholdTimer.resolve(), nullptr);
    ASSERT_EQ(mouse("mouse-release-r", 150.0, 90.0, {}, 'R'), "");
    EXPECT_EQ(selected(), (std::vector<int32_t>{0, 1, 2}));
    // On a selected point the selection stays.
    select({1});
    ASSERT_EQ(mouse("mouse-press-r", handleX(1), handleY(1), {}, 'R'), "");
    ASSERT_EQ(mouse("mouse-release-r", handleX(1), handleY(1), {}, 'R'), "");
    EXPECT_EQ(selected(), (std::vector<int32_t>{1}));
}

// Freehand strokes over the control surface against a real parameter
// interface: crossed points take the path's height (also when the pointer
// jumps over several), the minimum stroke length outside slider mode, the
// return to defaults, bands switched on as steps of their own, and one undo
// step per stroke; and the band switch the strokes use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlSurfaceTestUtil.h"

using namespace surfacetest;

namespace {

// The five handle centres of the band layer along x; the plot is 200 x 100.
const double kHandleX[] = {20.0, 60.0, 100.0, 140.0, 180.0};

class ControlSurfaceFreehandTest : public CSurfaceFixture {
protected:
    // A vertical layer of five bands with drawn handles; the y range is
    // `yMin` .. `yMax` dB (the parameter's is -12 .. 12).
    CTestLayer* bandLayer(Attrs surfaceAttrs = {}, const char* yMin = "-12", const char* yMax = "12") {
        range("rx", "0", "20000", false);
        range("ry", yMin, yMax, false);
        std::vector<std::pair<const char*, const char*>> attrs = {{"freehand-right-button-delta", "3"}};
        attrs.insert(attrs.end(), surfaceAttrs.begin(), surfaceAttrs.end());
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        map.setText("interface-client", "ui.interface-client");
        s = dynamic_cast<CControlSurface*>(linktest::make(top, "ui:control-surface", "cs", &map));
        if (!s) return nullptr;
        CTestLayer* l =
            layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}, kBandRoles);
        setAudio("count", 0, 0, 5);
        l->data()->vertical = 1;
        s->plotLeft = 0.0;
        s->plotTop = 0.0;
        s->plotWidth = 200.0;
        s->plotHeight = 100.0;
        for (int32_t i = 0; i < 5; ++i) addHandle(s, l->index, i, kHandleX[i], 50.0);
        return l;
    }
    // A stroke through the view positions, ended.
    void stroke(const std::vector<std::pair<double, double>>& path, bool reset = false) {
        ASSERT_EQ(takeAll(s->beginFreehandStroke(reset, path[0].first, path[0].second)), "");
        EXPECT_TRUE(s->freehandStrokeActive);
        for (size_t i = 1; i < path.size(); ++i)
            ASSERT_EQ(takeAll(s->drawFreehand(reset, path[i].first, path[i].second)), "");
        ASSERT_EQ(takeAll(s->endFreehandStroke()), "");
        EXPECT_FALSE(s->freehandStrokeActive);
        drain();
    }
    std::vector<double> gains() {
        std::vector<double> out;
        for (int32_t i = 0; i < 5; ++i) out.push_back(audioValue("y", 0, i));
        return out;
    }
    // The gain of a view height on the -12 .. 12 dB plot.
    static double gainAt(double y) { return -12.0 + 24.0 * (1.0 - y / 100.0); }

    CControlSurface* s = nullptr;
};

}  // namespace

TEST_F(ControlSurfaceFreehandTest, ADiagonalStrokeSetsEachCrossedPointToThePathsHeight) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const size_t steps = history().size();
    // One jump from (10, 90) to (190, 10) passes over every point; the last
    // one holds the pointer in its cell.
    stroke({{10.0, 90.0}, {190.0, 10.0}});
    const std::vector<double> got = gains();
    for (int32_t i = 0; i < 4; ++i) {
        const double w = (kHandleX[i] - 10.0) / 180.0;
        EXPECT_NEAR(got[i], gainAt(90.0 - 80.0 * w), 1e-9) << i;
        EXPECT_NEAR(s->getPoint(l->data(), i)->y, 1.0 - (90.0 - 80.0 * w) / 100.0, 1e-9) << i;
    }
    EXPECT_NEAR(got[4], gainAt(10.0), 1e-9);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("Control point position change", 0), 0u) << history().back();
    // Positions along the layer's axis stay.
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 2), 4000.0);
}

TEST_F(ControlSurfaceFreehandTest, StrokesInsideOneCellOrStraightDownSetOnlyThatPoint) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const std::vector<double> before = gains();
    // A vertical stroke at x = 70 (v equal to u): only the point whose cell
    // holds the pointer, at the pointer's height.
    stroke({{70.0, 10.0}, {70.0, 90.0}});
    std::vector<double> expected = before;
    expected[1] = gainAt(90.0);
    const std::vector<double> got = gains();
    for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << i;
}

TEST_F(ControlSurfaceFreehandTest, ShortStrokesActOnlyInSliderMode) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const std::vector<double> before = gains();
    for (bool slider : {false, true}) {
        s->sliderMode = slider;
        const size_t steps = history().size();
        // 2.83 pixels in all, below the 3 of "freehand-right-button-delta".
        stroke({{100.0, 50.0}, {101.0, 51.0}, {102.0, 50.0}});
        EXPECT_NEAR(gains()[2], slider ? 0.0 : before[2], 1e-9) << slider;
        EXPECT_EQ(history().size(), steps + (slider ? 1 : 0)) << slider;
    }
}

TEST_F(ControlSurfaceFreehandTest, CtrlReturnsCrossedPointsToTheirDefaults) {
    // A y range twice the parameter's: positions are not the parameter's
    // normalised values.
    CTestLayer* l = bandLayer({}, "-24", "24");
    ASSERT_NE(l, nullptr);
    for (int32_t i = 0; i < 5; ++i) setAudio("y", 0, i, 10.0);
    // From x 50 to 110: crosses the point at 60 and ends in the cell of 100.
    stroke({{50.0, 20.0}, {110.0, 30.0}}, true);
    const std::vector<double> expected = {10.0, 1.0, 2.0, 10.0, 10.0};
    const std::vector<double> got = gains();
    for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << i;
    EXPECT_NEAR(s->getPoint(l->data(), 2)->y, (2.0 + 24.0) / 48.0, 1e-9);
}

TEST_F(ControlSurfaceFreehandTest, ACrossedBandThatIsOffIsSwitchedOnInAStepOfItsOwn) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("mode", 0, 2, 0);
    setAudio("prev-mode", 0, 2, 4);
    const size_t steps = history().size();
    stroke({{50.0, 20.0}, {110.0, 30.0}});
    EXPECT_EQ(audioValue("mode", 0, 2), 4.0);
    EXPECT_EQ(audioValue("mode", 0, 1), 2.0);
    // The switch's step holds the one changed parameter, so it is named after it.
    ASSERT_EQ(history().size(), steps + 2);
    EXPECT_EQ(history()[steps].rfind("mode change", 0), 0u) << history()[steps];
    EXPECT_EQ(history().back().rfind("Control point position change", 0), 0u) << history().back();
    EXPECT_NEAR(gains()[2], gainAt(30.0), 1e-9);
}

TEST_F(ControlSurfaceFreehandTest, LayersThatAreNotEditableOrInactiveAreNotDrawn) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const std::vector<double> before = gains();
    for (int32_t variant = 0; variant < 2; ++variant) {
        l->data()->editable = variant == 0 ? 0 : 1;
        l->data()->inactive = variant == 1 ? 1 : 0;
        const size_t steps = history().size();
        stroke({{10.0, 90.0}, {190.0, 10.0}});
        EXPECT_EQ(gains(), before) << variant;
        EXPECT_EQ(history().size(), steps) << variant;
    }
}

TEST_F(ControlSurfaceFreehandTest, BandsToggleOffAndBackOn) {
    CTestLayer* l = bandLayer({{"add-band-auto-types", "0,3000,3, 3000,20000,6"}});
    ASSERT_NE(l, nullptr);
    const struct {
        double mode, prevMode;
        bool onlyOn;
        double expectedMode, expectedPrev;
        const char* step;  // one changed parameter names the step
    } cases[] = {
        {5, 0, false, 0, 5, "Filter type change"},  // off, its type saved
        {0, 5, false, 5, 5, "mode change"},         // on again with the saved type
        {5, 2, true, 5, 2, ""},                     // onlyOn leaves a band that is on alone
        {0, 0, true, 6, 0, "mode change"},          // never had a type: the rule of its x (4000)
    };
    const CPointRef ref{l->index, 2};
    s->hovered = ref;
    for (const auto& c : cases) {
        setAudio("mode", 0, 2, c.mode);
        setAudio("prev-mode", 0, 2, c.prevMode);
        const size_t steps = history().size();
        ASSERT_EQ(takeAll(s->toggleBand(ref, c.onlyOn, true, nullptr)), "");
        drain();
        EXPECT_EQ(audioValue("mode", 0, 2), c.expectedMode) << c.mode << " " << c.prevMode;
        EXPECT_EQ(audioValue("prev-mode", 0, 2), c.expectedPrev) << c.mode << " " << c.prevMode;
        const bool changes = c.expectedMode != c.mode;
        EXPECT_EQ(history().size(), steps + (changes ? 1 : 0));
        if (changes) {
            EXPECT_EQ(history().back().rfind(c.step, 0), 0u) << history().back();
        }
    }
    // The hovered band switched on is the graph's current point.
    EXPECT_EQ(s->getAttrInt(CString("current-graph-point")), 2);
}

TEST_F(ControlSurfaceFreehandTest, OnALayerThatIsNotVerticalCrossedPointsTakeThePathsX) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    l->data()->vertical = 0;
    // Handles stacked along y; the last two below the stroke.
    const double ys[] = {20.0, 50.0, 80.0, 110.0, 140.0};
    for (int32_t i = 0; i < 5; ++i) s->drawPoints[i]->y = ys[i];
    stroke({{30.0, 10.0}, {150.0, 90.0}});
    // Crossed at 1/8 and 1/2 of the path; the pointer ends in the third's cell.
    const double expected[] = {4500.0, 9000.0, 15000.0, 8000.0, 12000.0};
    for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(audioValue("x", 0, i), expected[i], 1e-6) << i;
    EXPECT_NEAR(audioValue("y", 0, 1), 1.0, 1e-9);
}

TEST_F(ControlSurfaceFreehandTest, SimpleXYCurvesAreDrawnThroughTheirPairs) {
    s = surface({{"is-simple-xy-param-mode", "true"},
                 {"is-simple-xy-ignore-minmax", "true"},
                 {"freehand-right-button-delta", "3"}});
    ASSERT_NE(s, nullptr);
    CTestLayer* l = layer(s, "curve", {{"is-editable", "true"}}, {{"xy", "xy"}});
    ASSERT_EQ(l->data()->pointCount, 3);
    l->data()->vertical = 1;
    s->plotWidth = 200.0;
    s->plotHeight = 100.0;
    const double xs[] = {0.0, 100.0, 199.0};
    for (int32_t i = 0; i < 3; ++i) addHandle(s, l->index, i, xs[i], 50.0);
    const size_t steps = history().size();
    stroke({{-10.0, 80.0}, {210.0, 20.0}});
    const double ys[] = {1.0 - (80.0 - 60.0 * 10.0 / 220.0) / 100.0, 0.5, 0.8};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(audioValue("xy", 0, i, 1), ys[i], 1e-9) << i;
        EXPECT_NEAR(audioValue("xy", 0, i, 0), i * 0.5, 1e-9) << i;
    }
    EXPECT_EQ(history().size(), steps + 1);
}

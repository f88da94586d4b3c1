// What the control surface answers its outside callers: selected elements,
// colourised bands and their positions, the highlighted band list, the
// glued mode that puts the current layer's points on the graph's summary
// curve, and the snap position on that curve where a drag adds a band.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ControlSurfaceTestUtil.h"
#include "FilterResponseTestUtil.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/CGraph.h"

using namespace surfacetest;
using responsetest::CTestResponse;
using responsetest::ramp;

namespace {

// Copies into a vector so that the expectations can compare whole lists and print both sides when
// they differ.
std::vector<int32_t> list(const CArray<int32_t>& a) { return std::vector<int32_t>(a.begin(), a.end()); }

class ControlSurfaceExternTest : public CSurfaceFixture {
protected:
    // Runs before each test. The base fixture goes first, then the response class used by the
    // graph tests is registered.
    void SetUp() override {
        CSurfaceFixture::SetUp();
        // A function-local static is initialised once, so the lambda registers the class for the
        // first test of the process and later SetUp calls skip it. The table is static as well and
        // so outlives the lambda.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:cs-response", createObjectOf<CTestResponse>, CFilterResponse::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
    }
    // A surface with a band layer "bands" on linear ranges.
    CControlSurfaceLayer* bands(Attrs surfaceAttrs = {}) {
        // The layer below names both ranges by path, as "ui.rx" and "ui.ry", so they are made
        // before it.
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        // Kept in the fixture because select() and the test bodies reach the surface through this
        // member; bands() has to run before either uses it.
        s = surface(surfaceAttrs);
        auto* l = dynamic_cast<CControlSurfaceLayer*>(
            makeChild(s, "ui:control-surface-layer", "bands",
                      {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}));
        for (const char* role : {"count", "x", "y", "filter-mode", "sel"}) {
            // Each role is bridged to "ui.<role>-bridge", for example "ui.count-bridge". Only
            // "filter-mode" differs from its bridge's name and maps to "ui.mode-bridge".
            const std::string bridge =
                std::string("ui.") + (std::string(role) == "filter-mode" ? "mode" : role) + "-bridge";
            makeChild(l, "ui:ui-param", (std::string("ui-param-") + role).c_str(), {{"bridge", bridge.c_str()}});
        }
        drain();
        return l;
    }
    // Adds points of layer 0 without clearing first, so a second call builds on the selection
    // already there.
    void select(std::initializer_list<int32_t> points) {
        for (int32_t p : points) s->selection()->add(CPointRef{0, p}, true);
    }

    CControlSurface* s = nullptr;
};

TEST_F(ControlSurfaceExternTest, WithoutASelectionEveryElementCountsAsSelected) {
    bands();
    CLayerData* d = s->getLayer(0);
    // Stands for a parameter that is neither y nor xy. It answers true like the others while
    // nothing is selected and false once something is.
    CUIParam* unused = d->params[kRoleCount];
    // The null parameter is cast because the braced list needs a single element type. Elements 5
    // and 40 lie past the layer's three points and still count as selected.
    for (CUIParam* p : {d->params[kRoleY], d->params[kRoleX], unused, static_cast<CUIParam*>(nullptr)})
        for (int32_t e : {0, 2, 5, 40}) EXPECT_TRUE(s->isElementSelected(p, e)) << e;
    // From here a selection exists, and the answer depends on both the parameter and the element:
    // only y with element 1 stays true.
    select({1});
    struct Case {
        CUIParam* param;
        int32_t element;
        bool selected;
    } cases[] = {
        {d->params[kRoleY], 1, true},
        {d->params[kRoleY], 0, false},
        {d->params[kRoleX], 1, false},  // only the y and xy parameters carry the selection
        {unused, 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(s->isElementSelected(c.param, c.element), c.selected) << c.element;
}

TEST_F(ControlSurfaceExternTest, ColorizedBandsFollowTheAttributeOutsideSimpleXY) {
    struct Case {
        const char* enable;
        const char* simpleXY;
        bool on;
    } cases[] = {{"true", "false", true}, {"false", "false", false}, {"true", "true", false}};
    // Numbers the surfaces cs0, cs1 and cs2, as all of them are made under the same parent and
    // stay there during the loop.
    int n = 0;
    // The third row has the attribute on and still expects false, because simple XY mode overrides
    // it.
    for (const Case& c : cases) {
        CAttrMap map;
        map.setText("colorized-bands-enable", c.enable);
        map.setText("is-simple-xy-param-mode", c.simpleXY);
        auto* cs = dynamic_cast<CControlSurface*>(
            linktest::make(top, "ui:control-surface", ("cs" + std::to_string(n++)).c_str(), &map));
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->isColorizedBandsEnabled(), c.on) << c.enable << " " << c.simpleXY;
    }
}

TEST_F(ControlSurfaceExternTest, BandPositionsAreTheCurrentLayersClampedX) {
    bands();
    CLayerData* d = s->getLayer(0);
    // The positions are written straight into the points, which allows values outside 0 to 1 that
    // the clamp has to handle: 1.5 is reported as 1 and -0.5 as 0.
    s->getPoint(d, 0)->x = 0.25;
    s->getPoint(d, 1)->x = 1.5;
    s->getPoint(d, 2)->x = -0.5;
    // The number of points held is also the first index past the end. That index, one further on
    // and -1 must all give 0 instead of reading outside the array.
    const int32_t held = d->points.count();
    struct Case {
        int32_t band;
        double position;
    } cases[] = {{0, 0.25}, {1, 1.0}, {2, 0.0}, {-1, 0.0}, {held, 0.0}, {held + 3, 0.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(s->getBandPosition(c.band), c.position) << c.band;
}

TEST_F(ControlSurfaceExternTest, BandSelectionListsSelectedBandsThatAreOn) {
    bands();
    setAudio("mode", 0, 1, 0);  // band 1 is off
    // Each row gives the selection, the current band and the list before the call, then the
    // expected result. With nothing selected, the current band alone is listed, or nothing when it
    // is -1. Otherwise the bands keep their selection order and the current one is appended if
    // absent: selection 0 with current 2 gives 0, 2. Order counts as a change, so 0, 2 becoming 2,
    // 0 returns true.
    struct Case {
        std::vector<int32_t> selection;
        int32_t current;
        std::vector<int32_t> before;
        bool changed;
        std::vector<int32_t> after;
    } cases[] = {
        {{}, 3, {}, true, {3}},
        {{}, 3, {3}, false, {3}},
        {{}, -1, {}, false, {}},
        {{2, 0}, -1, {0, 2}, true, {2, 0}},
        {{2, 1, 0}, 0, {2, 0}, false, {2, 0}},  // the band that is off is left out
        {{1}, 1, {}, true, {1}},                // unless it is the current one
        {{0}, 2, {0, 2}, false, {0, 2}},
    };
    for (const Case& c : cases) {
        // Every row starts from an empty selection, otherwise the points of earlier rows would
        // pile up.
        s->selection()->clear(false);
        for (int32_t p : c.selection) s->selection()->add(CPointRef{0, p}, true);
        CArray<int32_t> selected, previous;
        for (int32_t b : c.before) selected.add(b);
        // 99 is a marker. A change must replace it with the list from before the call, while an
        // unchanged result must leave it where it is.
        previous.add(99);
        EXPECT_EQ(s->updateBandSelection(c.current, selected, previous), c.changed) << c.current;
        EXPECT_EQ(list(selected), c.after) << c.current;
        EXPECT_EQ(list(previous), c.changed ? c.before : std::vector<int32_t>{99}) << c.current;
    }
}

TEST_F(ControlSurfaceExternTest, GlueWeightFallsWithTheSlopeUpToThree) {
    // a and b are curve heights from 0 to 1, taken two pixels apart, and height is the plot's in
    // pixels. The slope is |a - b| * height / 2, limited to 3, and the weight is sqrt(1 / sqrt(1 +
    // slope²)). For 0 and 0.02 at height 100 the slope is 1; for 0.06 it is exactly 3; for 0.5 it
    // would be 25 and is cut to 3.
    struct Case {
        double a, b, height, weight;
    } cases[] = {
        {0.5, 0.5, 100.0, 1.0},
        {0.0, 0.02, 100.0, std::sqrt(1.0 / std::sqrt(2.0))},  // one pixel per pixel
        {0.02, 0.0, 100.0, std::sqrt(1.0 / std::sqrt(2.0))},
        {0.0, 0.06, 100.0, std::sqrt(1.0 / std::sqrt(10.0))},
        {0.0, 0.5, 100.0, std::sqrt(1.0 / std::sqrt(10.0))},  // capped
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CControlSurfaceBase::glueWeight(c.a, c.b, c.height), c.weight, 1e-12) << c.a << " " << c.b;
    // The lower limit as a plain decimal, so the capped rows do not rest solely on the same
    // expression: a slope of 3 gives 10 to the power of -1/4, about 0.5623.
    EXPECT_NEAR(CControlSurfaceBase::glueWeight(0.0, 1.0, 100.0), 0.5623, 1e-4);
}

// A graph over an 80 x 50 surface: band 0 flat, band 1 (current) rising,
// the summary rising over the gain range's upper half.
class GluedModeTest : public ControlSurfaceExternTest {
protected:
    static constexpr int32_t kW = 80;
    static constexpr int32_t kH = 50;

    // Builds the response, the surface and the graph, then takes the graph through its draw
    // preparation so that it has curves to query. Returns null if the graph could not be made,
    // which callers must check before use.
    CGraph* gluedGraph(const char* glued, const char* simpleXY = "false", const char* snap = "false") {
        makeChild(ui, "ui:param-group-selector", "groupsel");
        makeChild(ui, "ui:update-timer", "fade-timer");
        resp = static_cast<CTestResponse*>(makeChild(
            ui, "test:cs-response", "resp",
            {{"filter-count", "3"}, {"inactive-timeout", "0.35"}, {"combo-mode", "sum"}, {"combo-mode-peak", "max"}}));
        resp->bands[0] = ramp(kW, 0, 0);
        resp->bands[1] = ramp(kW, -12, 12);
        resp->summary = ramp(kW, 0, 12);
        // The surface and the graph refer to each other by path. The surface is made first and
        // names "ui.main.graph" before that graph exists.
        bands({{"graph", "ui.main.graph"},
               {"is-glued-mode", glued},
               {"is-simple-xy-param-mode", simpleXY},
               {"is-snap-add-band", snap}});
        auto* g = dynamic_cast<CGraph*>(makeChild(top, "ui:graph", "graph",
                                                  {{"fade-timer", "ui.fade-timer"},
                                                   {"filter-response", "ui.resp"},
                                                   {"min-max-freq", "ui.rx"},
                                                   {"min-max-gain", "ui.ry"},
                                                   {"group-selector", "ui.groupsel"},
                                                   {"control-surface", "ui.main.cs"},
                                                   {"current-graph", "1"}}));
        if (!g) return nullptr;
        // The rectangles must be set before the update below, which is handed the graph's own
        // area.
        place(g);
        EXPECT_EQ(takeAll(g->onViewAreaUpdate(g->area->totalRect, g->area->clipRect)), "");
        g->prepareDrawStates();
        g->prepareDraw();
        // Set again after the preparation, so that each test starts from the same 80 x 50
        // rectangle in both views.
        place(g);
        return g;
    }

    // Both views over the same rectangle (the layout of the test tree is
    // not run).
    void place(CGraph* g) {
        // With one rectangle at the origin for both views, a pixel position means the same in
        // each, and dividing by kW or kH gives the normalised position.
        const CViewRect r{0, 0, kW, kH};
        for (CView* v : {static_cast<CView*>(g), static_cast<CView*>(s)}) {
            v->area->totalRect = r;
            v->area->clipRect = r;
        }
    }

    CTestResponse* resp = nullptr;
};

TEST_F(GluedModeTest, PointsSitOnTheSummaryWithSlopeWeights) {
    CGraph* g = gluedGraph("true");
    ASSERT_NE(g, nullptr);
    ASSERT_GT(g->getCurves().count(), 0);
    CLayerData* d = s->getLayer(0);
    ASSERT_EQ(d->pointCount, 3);
    const double xs[] = {0.25, 0.5, 0.75};
    for (int32_t i = 0; i < 3; ++i) {
        CPointData* p = s->getPoint(d, i);
        p->x = p->rawX = xs[i];
        // A height off the summary, which lies in the upper half. It must still be 0.1 afterwards,
        // since gluing writes curveY and leaves the point's own y alone.
        p->y = p->rawY = 0.1;
        p->weight = 0.0;
    }
    // Together with the zero weights this clears earlier results, so what is checked below was
    // computed by this onCurvesUpdated call.
    s->gluedValid = false;
    ASSERT_EQ(takeAll(s->onCurvesUpdated()), "");

    EXPECT_TRUE(s->gluedValid);
    for (int32_t i = 0; i < 3; ++i) {
        const CPointData* p = s->getPoint(d, i);
        bool found = false;
        // Curve index -1 asks for the summary; indexes from 0 up ask for a band, as with 1 below.
        EXPECT_DOUBLE_EQ(p->curveY, g->getCurveValueAt(-1, &found, xs[i], -1.0)) << i;
        EXPECT_TRUE(found);
        // The summary starts at 0 dB, which on the -12 to 12 range is (0 + 12) / 24 = 0.5, and
        // rises from there.
        EXPECT_GT(p->curveY, 0.5) << i;
        EXPECT_DOUBLE_EQ(p->y, 0.1) << i;
    }
    // Band 1 (the current one, whose curve is drawn) rises: its weight comes
    // from the slope one pixel to either side. Bands 0 and 2 have no drawn
    // curve: 1.
    bool a = false, b = false;
    // One pixel in normalised x, 1 / 80 = 0.0125, so the two samples around 0.5 are at 39/80 and
    // 41/80.
    const double h = 1.0 / kW;
    const double w = CControlSurfaceBase::glueWeight(g->getCurveValueAt(1, &a, xs[1] - h, 0.0),
                                                     g->getCurveValueAt(1, &b, xs[1] + h, 0.0), kH);
    ASSERT_TRUE(a && b);
    // Makes sure the sloped weight can be told apart from the 1 expected of bands without a drawn
    // curve.
    EXPECT_LT(w, 1.0);
    EXPECT_DOUBLE_EQ(s->getPoint(d, 1)->weight, w);
    EXPECT_DOUBLE_EQ(s->getPoint(d, 0)->weight, 1.0);
    EXPECT_DOUBLE_EQ(s->getPoint(d, 2)->weight, 1.0);
    // Switching the mode off makes the glued values stale.
    ASSERT_EQ(takeAll(s->setAttribute(CString("is-glued-mode"), CString("false"), true)), "");
    EXPECT_FALSE(s->gluedValid);
}

TEST_F(GluedModeTest, NothingIsGluedOffOrInSimpleXYMode) {
    struct Case {
        const char* glued;
        const char* simpleXY;
    } cases[] = {{"false", "false"}, {"true", "true"}};
    for (const Case& c : cases) {
        CGraph* g = gluedGraph(c.glued, c.simpleXY);
        ASSERT_NE(g, nullptr);
        CPointData* p = s->getPoint(s->getLayer(0), 0);
        // A height no curve can have in the 0 to 1 range; finding it unchanged shows that the
        // update did not write the point.
        p->curveY = -3.0;
        ASSERT_EQ(takeAll(s->onCurvesUpdated()), "");
        EXPECT_FALSE(s->gluedValid) << c.glued;
        EXPECT_EQ(p->curveY, -3.0) << c.glued;
        // The next row builds the same tree under the same names, so everything gluedGraph() and
        // bands() made has to go first. The names in the loop must match the objects those two
        // create under ui.
        g->destroy();
        s->destroy();
        for (const char* n : {"groupsel", "fade-timer", "resp", "rx", "ry"}) ui->findChild(CString(n))->destroy();
    }
}

// The snap position follows the summary curve within 12 pixels of the
// mouse, and only while nothing is hovered and the mouse is inside.
TEST_F(GluedModeTest, SnapPositionFollowsTheSummaryNearTheMouse) {
    CGraph* g = gluedGraph("false", "false", "true");
    ASSERT_NE(g, nullptr);
    const struct {
        const char* what;
        // Mouse position in view pixels, with y growing downwards. The summary stays within the
        // top 25 of the 50 rows, so y = 48 is at least 23 pixels away and out of the 12 pixel
        // reach.
        double x, y;
        bool inside, snapOn, hoverPoint, expected;
    } cases[] = {
        {"on the curve", 40.0, 10.0, true, true, false, true},
        {"8 px below it", 60.0, 18.0, true, true, false, true},
        {"far below it", 40.0, 48.0, true, true, false, false},
        {"mouse outside", 40.0, 10.0, false, true, false, false},
        {"snapping off", 40.0, 10.0, true, false, false, false},
        {"a hovered point", 40.0, 10.0, true, true, true, false},
    };
    for (const auto& c : cases) {
        s->mouseOutside = !c.inside;
        s->snapAddBand = c.snapOn;
        s->hovered = c.hoverPoint ? CPointRef{0, 0} : CPointRef();
        // Starts from a non-zero position so that the rows without a snap prove it is reset to 0,
        // not merely left untouched.
        s->snapX = s->snapY = 0.5;
        s->updateSnapPositionAt(c.x, c.y);
        CPathPoint nearest{0.0, 0.0};
        // Asks the graph for the nearest point itself, with the same 12 pixel limit, and uses the
        // answer as the expected position.
        const double d = g->findNearestCurvePoint({c.x, c.y}, nearest, false, 12.0);
        if (c.expected) {
            ASSERT_LT(d, 12.0) << c.what;
            EXPECT_DOUBLE_EQ(s->snapX, nearest.x / kW) << c.what;
            // View y runs down and the surface's y runs up, hence the flip: a nearest y of 10
            // gives 1 - 10 / 50 = 0.8.
            EXPECT_DOUBLE_EQ(s->snapY, 1.0 - nearest.y / kH) << c.what;
        } else {
            EXPECT_EQ(s->snapX, 0.0) << c.what;
            EXPECT_EQ(s->snapY, 0.0) << c.what;
        }
    }
    // Hovering: empty space near the curve snaps, a hovered segment does not.
    s->hovered = CPointRef();
    s->mouseOutside = false;
    s->snapAddBand = true;
    s->updateHover(40.0, 10.0);
    EXPECT_NE(s->snapX, 0.0);
    // A readout rectangle around (40, 10) that belongs to point 0. The same mouse position now
    // hovers that point, so the snap position found just before must be dropped.
    s->readoutAreas[0] = CReadoutArea{30.0, 0.0, 20.0, 20.0, CPointRef{0, 0}};
    s->readoutAreaCount = 1;
    s->updateHover(40.0, 10.0);
    EXPECT_EQ(s->snapX, 0.0);
    EXPECT_EQ(s->snapY, 0.0);
}

}  // namespace

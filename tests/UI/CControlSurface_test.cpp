// The control surface model against a real parameter interface: the class
// chain and records, coordinate mapping, automatic band values, hit tests
// and hover, labels and the cursor position, selection stepping and the
// current point, point removal and addition as undo steps, queued moves
// written in runs, simple-xy ordering and held parameter updates.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ControlSurfaceTestUtil.h"

using namespace surfacetest;

namespace {

// Exercises the surface in both directions: audio values set by a test must show up in the point
// records, and additions, removals and moves made through the surface must come back as audio
// values and undo steps. bandLayer, selectableBandLayer and xyLayer make the surface and keep it
// in s; plot, handle and the readers below them use s and so come after. Tests put the plot size,
// handles and segments in place themselves instead of drawing. After a write by the surface a test
// calls drain() before it reads audio values.
class ControlSurfaceTest : public CSurfaceFixture {
protected:
    // A surface with one band layer "bands" on linear ranges 0..20000 and
    // -12..12, so that surface positions are the normalised values.
    CTestLayer* bandLayer(Attrs surfaceAttrs = {}, const Params& params = kBandRoles, bool editable = true) {
        // The ranges exist before the layer that names them. They match the parameters used here,
        // so x is Hz / 20000, with 1000 Hz at 0.05, and y is (dB + 12) / 24, with 6 dB at 0.75.
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        s = surface(surfaceAttrs);
        if (!s) return nullptr;
        return layer(s, "bands",
                     {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", editable ? "true" : "false"}},
                     params);
    }
    // The band layer with its selection parameter on "sel".
    CTestLayer* selectableBandLayer(Attrs surfaceAttrs = {}) {
        Params params = kBandRoles;
        params.push_back({"sel", "sel"});
        return bandLayer(surfaceAttrs, params);
    }
    // A simple-xy surface: one layer on "xy", ranges ignored.
    CTestLayer* xyLayer() {
        s = surface({{"is-simple-xy-param-mode", "true"}, {"is-simple-xy-ignore-minmax", "true"}});
        if (!s) return nullptr;
        return layer(s, "curve", {{"is-editable", "true"}}, {{"xy", "xy"}});
    }
    void plot(double left, double top, double width, double height) {
        // Left and top count as much as the size: a pixel maps to x = (px - left) / width and y =
        // 1 - (py - top) / height, so the plot's top edge is y = 1.
        s->plotLeft = left;
        s->plotTop = top;
        s->plotWidth = width;
        s->plotHeight = height;
    }
    // A drawn handle of 10 x 10 pixels centred on (x, y).
    void handle(int32_t layerIndex, int32_t point, double x, double y) { addHandle(s, layerIndex, point, x, y); }
    std::vector<double> xs(CLayerData* d) {
        std::vector<double> out;
        // The loop stops at pointCount, not at the array's length; the array may be longer, and
        // records past the count are not points of the layer.
        for (int32_t i = 0; i < d->pointCount; ++i) out.push_back(s->getPoint(d, i)->x);
        return out;
    }
    std::vector<int32_t> selected() const {
        std::vector<int32_t> out;
        for (const CPointRef& r : s->selection()->selected) out.push_back(r.point);
        return out;
    }
    CControlSurface* s = nullptr;
};

}  // namespace

// --- class chain and records

TEST_F(ControlSurfaceTest, ClassIdMakesTheWholeChain) {
    CControlSurface* cs = surface();
    ASSERT_NE(cs, nullptr);
    // The cast goes up to CObject first, so the dynamic_cast has to look at the object that was
    // really made instead of being settled by the compiler.
    EXPECT_NE(dynamic_cast<CControlSurfaceExtern*>(static_cast<CObject*>(cs)), nullptr);
    EXPECT_NE(dynamic_cast<CControlSurfaceVisual*>(static_cast<CObject*>(cs)), nullptr);
    EXPECT_NE(cs->selection(), nullptr);
    EXPECT_EQ(cs->plotWidth, 0.001);
    // Nothing selected: every element counts as selected.
    EXPECT_TRUE(cs->isElementSelected(nullptr, 3));
}

TEST_F(ControlSurfaceTest, LayersAndPointsAreFoundByNameAndRef) {
    CControlSurface* cs = surface();
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->addLayerData(CString("a")), 0);
    EXPECT_EQ(cs->addLayerData(CString("b")), 1);
    EXPECT_EQ(cs->findLayerByName(CString("b")), 1);
    EXPECT_EQ(cs->findLayerByName(CString("c")), -1);
    CLayerData* b = cs->getLayer(1);
    // The template has to be filled before the array grows, since the records take their values
    // when they are made. Asking for point 4 of an empty layer makes five records, 0 to 4.
    b->templatePoint.color = 7;
    b->templatePoint.labelBase = 'A';
    // The array grows with copies of the template point.
    CPointData* p = cs->getPoint(b, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b->points.count(), 5);
    EXPECT_EQ(cs->getPoint(b, 0)->color, 7);
    EXPECT_EQ(p->labelBase, 'A');
    EXPECT_EQ(p->filterMode, -1);
    EXPECT_EQ(p->weight, 1.0);
    // getPoint goes by the array and grows it, while getPointByRef goes by pointCount. With a
    // count of 2 the ref {1, 2} is null although the array has five records.
    b->pointCount = 2;
    // Refs at or past the point count are null even with a longer array.
    const struct {
        int32_t layer, point;
        bool found;
    } cases[] = {{1, 1, true}, {1, 2, false}, {1, -1, false}, {2, 0, false}, {-1, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(cs->getPointByRef(CPointRef{c.layer, c.point}) != nullptr, c.found) << c.layer << "," << c.point;
}

// --- coordinate mapping

TEST_F(ControlSurfaceTest, PositionsMapThroughTheRangeBothWays) {
    // "freq" runs over 20..20000, so its display ends are 20 and 20000.
    struct Case {
        const char *min, *max;
        bool isLog;
        const char* power;
        double position, value;
    };
    // The parameter has the same ends as the range, so with power 1 position and value agree, log
    // or linear: (10010 - 20) / 19980 is 0.5. With power 2 the way to the value takes the root,
    // 0.25 to 0.5, and the way back takes the square.
    const Case cases[] = {
        {"20", "20000", true, "1", 0.5, 0.5},
        {"20", "20000", true, "1", 0.25, 0.25},
        {"20", "20000", false, "1", 0.5, (10010.0 - 20.0) / 19980.0},
        // Power 2: position 0.25 is the value of position 0.5 without it.
        {"20", "20000", true, "2", 0.25, 0.5},
        {"20", "20000", false, "2", 0.25, (10010.0 - 20.0) / 19980.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // n is read for the range's name and then stepped with the layer's name, so each case gets
        // names of its own on the one surface.
        const std::string rx = "rx" + std::to_string(n), name = "l" + std::to_string(n++);
        range(rx.c_str(), c.min, c.max, c.isLog, c.power);
        if (!s) s = surface();
        ASSERT_NE(s, nullptr);
        CTestLayer* l = layer(s, name.c_str(), {{"min-max-x", ("ui." + rx).c_str()}}, {{"x", "freq"}});
        EXPECT_NEAR(s->surfaceToParam(0, l->index, c.position), c.value, 1e-12);
        EXPECT_NEAR(s->paramToSurface(0, l->index, c.value), c.position, 1e-12);
    }
}

TEST_F(ControlSurfaceTest, PositionsOutsideTheRange) {
    s = surface();
    ASSERT_NE(s, nullptr);
    range("narrow", "100", "1000", false);
    range("narrow2", "100", "1000", false, "2");
    CTestLayer* plain = layer(s, "plain", {{"min-max-x", "ui.narrow"}}, {{"x", "freq"}});
    CTestLayer* powered = layer(s, "powered", {{"min-max-x", "ui.narrow2"}}, {{"x", "freq"}});
    // Display 20 lies below the range: negative with power 1, 0 with another.
    EXPECT_NEAR(s->paramToSurface(0, plain->index, 0.0), (20.0 - 100.0) / 900.0, 1e-12);
    EXPECT_GT(s->paramToSurface(0, plain->index, 1.0), 1.0);
    // The square of (20 - 100) / 900 would be about 0.008, a position inside the range for a value
    // outside it; the negative base is therefore taken as 0.
    EXPECT_EQ(s->paramToSurface(0, powered->index, 0.0), 0.0);
    // Without a range or parameter the value passes unchanged.
    CTestLayer* bare = layer(s, "bare", {}, {{"x", "freq"}});
    EXPECT_EQ(s->surfaceToParam(0, bare->index, 0.3), 0.3);
    EXPECT_EQ(s->paramToSurface(1, bare->index, 0.7), 0.7);
    // Layer 9 does not exist; as with a missing range, the value comes back as it went in.
    EXPECT_EQ(s->surfaceToParam(0, 9, 0.4), 0.4);
}

TEST_F(ControlSurfaceTest, LogarithmsOfValuesNotAboveZeroStayFinite) {
    s = surface();
    ASSERT_NE(s, nullptr);
    range("log0", "0", "100", true);
    range("log", "1", "100", true);
    // A range bound at 0; display ends of "y" are -12 and 12.
    CTestLayer* zeroBound = layer(s, "zero", {{"min-max-x", "ui.log0"}}, {{"x", "freq"}});
    CTestLayer* negativeEnds = layer(s, "neg", {{"min-max-x", "ui.log"}}, {{"x", "y"}});
    for (const CTestLayer* l : {zeroBound, negativeEnds}) {
        for (double v : {0.0, 0.3, 1.0}) {
            // isfinite rejects both ways a logarithm can go wrong here: minus infinity for 0 and
            // not-a-number for -12. Either would spread into the positions computed from it.
            EXPECT_TRUE(std::isfinite(s->surfaceToParam(0, l->index, v))) << l->index << " " << v;
            EXPECT_TRUE(std::isfinite(s->paramToSurface(0, l->index, v))) << l->index << " " << v;
        }
    }
}

TEST_F(ControlSurfaceTest, SurfaceYClampsUnlessGluedValuesAreCurrent) {
    s = surface();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->clampSurfaceY(1.3), 1.0);
    EXPECT_EQ(s->clampSurfaceY(-0.2), 0.0);
    // With gluedValid set the clamp is off, so a position above the plot keeps its real height.
    s->gluedValid = true;
    EXPECT_EQ(s->clampSurfaceY(1.3), 1.3);
}

// --- automatic band values

TEST_F(ControlSurfaceTest, AutoBandwidthIsTheOctaveDistanceToTheNearestBand) {
    // Points at 1000, 2000 and 4000 Hz; surface x = Hz / 20000.
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const struct {
        double hz, expected;
    } cases[] = {
        {500.0, 1.0},                            // one octave below 1000
        {16000.0, 2.0},                          // two above 4000
        {20000.0, std::log2(20000.0 / 4000.0)},  // clamped only above 2.5
        {1010.0, 0.25},                          // 10 Hz from 1000: below 0.25
        {0.0, 1.7},                              // below 1 Hz: the default
    };
    // The x argument is a surface position, hence the division by the range's 20000. The default
    // 1.7 is a number none of the distances gives, so it can be told from a computed result.
    for (const auto& c : cases) EXPECT_NEAR(s->autoBandwidth(l->index, c.hz / 20000.0, 1.7), c.expected, 1e-9) << c.hz;
    // Three octaves away gives the upper limit.
    setAudio("count", 0, 0, 1);
    EXPECT_NEAR(s->autoBandwidth(l->index, 8000.0 / 20000.0, 1.7), 2.5, 1e-12);
    // Bands switched off (filter mode 0) do not count.
    setAudio("mode", 0, 0, 0);
    EXPECT_EQ(s->autoBandwidth(l->index, 8000.0 / 20000.0, 1.7), 1.7);
    EXPECT_EQ(s->autoBandwidth(7, 0.5, 1.7), 1.7);
}

TEST_F(ControlSurfaceTest, AutoFilterTypeTakesTheFirstMatchingRule) {
    CTestLayer* l = bandLayer({{"add-band-auto-types", "20, 200, 3, 100,500,4, 7"}});
    ASSERT_NE(l, nullptr);
    // The text is read in threes, from, to and type, with spaces allowed. The last 7 has no
    // partners and makes no rule, so seven numbers give two rules.
    ASSERT_EQ(s->autoBandTypes.count(), 2);
    const struct {
        double hz;
        int32_t type;
    } cases[] = {{150.0, 3}, {300.0, 4}, {20.0, 3}, {500.0, 4}, {600.0, 0}, {10.0, 0}};
    // 150 Hz fits both rules and gets type 3 from the first. The ends 20 and 500 belong to their
    // rules; 600 and 10 fit none and give 0. The third argument hands back the frequency as a
    // whole number, and the call after the loop shows that it may be left out.
    for (const auto& c : cases) {
        int32_t plain = -1;
        EXPECT_EQ(s->autoFilterType(l->index, c.hz / 20000.0, &plain), c.type) << c.hz;
        EXPECT_EQ(plain, static_cast<int32_t>(c.hz));
    }
    EXPECT_EQ(s->autoFilterType(5, 0.5), 0);
}

TEST_F(ControlSurfaceTest, FilterModeAndGroupOfAPoint) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(s->pointFilterMode(CPointRef{l->index, 1}), 2);
    EXPECT_EQ(s->layerGroupIndex(l->index), 0);
    EXPECT_EQ(s->layerGroupIndex(4), -1);
    // A count parameter on a bridge is not enough to give the layer a group; it shares the answer
    // -1 with layer 4, which does not exist.
    CTestLayer* bare = layer(s, "bare", {}, {{"count", "count"}});
    EXPECT_EQ(s->pointFilterMode(CPointRef{bare->index, 0}), -1);
    EXPECT_EQ(s->layerGroupIndex(bare->index), -1);
}

// --- hit tests, hover, cursor position, labels

TEST_F(ControlSurfaceTest, TheLaterDrawnOfOverlappingHandlesIsHovered) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    handle(l->index, 0, 50.0, 50.0);
    handle(l->index, 1, 54.0, 50.0);
    handle(l->index, 2, 200.0, 50.0);
    // Handle 0 covers x 45 to 55 and handle 1 covers 49 to 59. The pointer at 52 is in both and 2
    // pixels from both centres, so the tie goes to handle 1.
    s->updateHover(52.0, 50.0);
    EXPECT_EQ(s->hovered, (CPointRef{l->index, 1}));
    ASSERT_EQ(s->hoverList.count(), 1);
    EXPECT_TRUE(s->changed);
    // Of two containing handles the nearer centre wins, ties go to the later.
    EXPECT_EQ(s->hitTestPoint(true, false, false, 50.5, 50.0, 1e10), 0);
    EXPECT_EQ(s->hitTestPoint(true, false, false, 52.0, 50.0, 1e10), 1);
    // x only: every handle counts by its x distance; outside the distance none.
    EXPECT_EQ(s->hitTestPoint(true, true, false, 190.0, 0.0, 20.0), 2);
    EXPECT_EQ(s->hitTestPoint(true, true, false, 150.0, 0.0, 20.0), -1);
    // Anywhere: no rectangle needed.
    EXPECT_EQ(s->hitTestPoint(true, false, true, 70.0, 50.0, 20.0), 1);
    // 70 is 11 pixels right of handle 1's edge and 16 from its centre: within the limit of 20 when
    // no rectangle is needed, a miss when one is.
    EXPECT_EQ(s->hitTestPoint(true, false, false, 70.0, 50.0, 20.0), -1);
    // Nothing under the pointer: no hover.
    s->updateHover(120.0, 50.0);
    EXPECT_TRUE(s->hovered.isNone());
    EXPECT_EQ(s->hoverList.count(), 0);
}

TEST_F(ControlSurfaceTest, HitTestsSkipLayersThatAreNotEditable) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    handle(l->index, 0, 50.0, 50.0);
    CLayerData* d = l->data();
    const struct {
        uint8_t editable, inactive, hidden;
        int32_t found;
    } cases[] = {{1, 0, 0, 0}, {0, 0, 0, -1}, {1, 1, 0, -1}, {1, 0, 1, -1}};
    for (const auto& c : cases) {
        d->editable = c.editable;
        d->inactive = c.inactive;
        d->pointsHidden = c.hidden;
        EXPECT_EQ(s->hitTestPoint(true, false, false, 50.0, 50.0, 1e10), c.found);
        // The first argument asks for editable layers only. With false the same handle is found in
        // each case, whatever the three flags say.
        EXPECT_EQ(s->hitTestPoint(false, false, false, 50.0, 50.0, 1e10), 0);
    }
}

TEST_F(ControlSurfaceTest, SegmentsAreHitAwayFromTheirEnds) {
    CTestLayer* l = bandLayer({{"min-dist-to-segment-vertex", "11"}, {"max-dist-to-segment", "6"}});
    ASSERT_NE(l, nullptr);
    // Coordinates not set here are 0, so a runs from (0, 0) to (100, 0), and b has the same ends
    // in x but lies at y = 4.
    CDrawSegment a;
    a.start = CPointRef{l->index, 0};
    a.end = CPointRef{l->index, 1};
    a.x1 = 100.0;
    CDrawSegment b = a;
    b.y0 = b.y1 = 4.0;
    s->drawSegments.add(a);
    s->drawSegments.add(b);
    const struct {
        double x, y;
        int32_t found;
    } cases[] = {
        {5.0, 0.0, -1},                     // on the line, near the start
        {95.0, 0.0, -1},                    // near the end
        {50.0, 1.0, 0},                     // nearer to the first
        {50.0, 2.0, 0},                     // equal distance: the earlier
        {50.0, 3.0, 1},  {50.0, 11.0, -1},  // beyond the largest distance
    };
    // A hit must be clear of both ends by the 11 pixels and within 6 of a line. y = 3 is 3 from a
    // and 1 from b, so b wins; y = 11 is 7 from b and misses; at y = 2 both are 2 away and the
    // first keeps it.
    for (const auto& c : cases) EXPECT_EQ(s->hitTestSegment(true, c.x, c.y), c.found) << c.x << "," << c.y;
    // Hover without a point finds the segment.
    s->updateHover(50.0, 1.0);
    EXPECT_EQ(s->hoveredSegment, 0);
    double length = 0.0, px = 0.0, py = 0.0;
    // The result is the share of the way along the segment, held in 0 to 1, so x = 150 gives 1 and
    // x = -20 gives 0. The three outputs may be null.
    EXPECT_DOUBLE_EQ(s->projectOnSegment(a, 25.0, 7.0, &length, &px, &py), 0.25);
    EXPECT_DOUBLE_EQ(length, 100.0);
    EXPECT_DOUBLE_EQ(px, 25.0);
    EXPECT_DOUBLE_EQ(py, 0.0);
    EXPECT_DOUBLE_EQ(s->projectOnSegment(a, 150.0, 0.0, nullptr, nullptr, nullptr), 1.0);
    EXPECT_DOUBLE_EQ(s->projectOnSegment(a, -20.0, 0.0, nullptr, nullptr, nullptr), 0.0);
}

TEST_F(ControlSurfaceTest, ReadoutAreasAreHoveredWithinTheirLimit) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CReadoutArea& area = s->readoutAreas[2];
    area.left = 10.0;
    area.top = 10.0;
    area.width = 20.0;
    area.height = 20.0;
    area.ref = CPointRef{l->index, 2};
    // A count past the areas reads only the 30 that exist.
    s->readoutAreaCount = 45;
    s->updateHover(15.0, 15.0);
    EXPECT_EQ(s->hoveredReadout, (CPointRef{l->index, 2}));
    s->updateHover(5.0, 5.0);
    EXPECT_TRUE(s->hoveredReadout.isNone());
}

TEST_F(ControlSurfaceTest, LabelsAreOneCharacterUpToTheShownNumber) {
    CTestLayer* l = bandLayer({{"max-point-number-shown", "9"}, {"max-point-number-shown-groups", "1"}});
    ASSERT_NE(l, nullptr);
    setAudio("count", 0, 0, 6);
    // The count is raised by hand, since the parameter stops at 6 and the limit of 9 could not be
    // reached through it.
    l->data()->pointCount = 10;
    std::string labels;
    // The dot closes each label, so the empty label of point 9 shows as the second of the two dots
    // at the end. Point 8 is the last with a number, 9; the next would need two characters.
    for (int32_t i = 0; i < 10; ++i) labels += utf8(s->getPointLabel(CPointRef{l->index, i})) + ".";
    EXPECT_EQ(labels, "1.2.3.4.5.6.7.8.9..");
    // Temporary sweep points and points that do not exist carry none.
    s->sweep.points.findOrInsert(1)->value = CPointRef{l->index, 0};
    EXPECT_EQ(utf8(s->getPointLabel(CPointRef{l->index, 0})), "");
    EXPECT_EQ(utf8(s->getPointLabel(CPointRef{l->index, 10})), "");
    // Groups from "max-point-number-shown-groups" on carry none.
    s->maxPointNumberShownGroups = 0;
    EXPECT_EQ(utf8(s->getPointLabel(CPointRef{l->index, 1})), "");
}

TEST_F(ControlSurfaceTest, CursorPositionClampsToThePlot) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    plot(10.0, 20.0, 200.0, 100.0);
    double px = 0.0, py = 0.0;
    EXPECT_FALSE(s->getCursorPosition(&px, &py));
    s->activePoint = CPointRef{l->index, 0};
    CPointData* p = s->getPointByRef(s->activePoint);
    const struct {
        double x, y, px, py;
    } cases[] = {{0.5, 1.3, 110.0, 20.0}, {0.5, -0.2, 110.0, 120.0}, {1.5, 0.25, 210.0, 95.0}};
    // x = 0.5 gives 10 + 0.5 * 200 = 110. y is cut to 0 to 1 first, so 1.3 is the plot's top, 20,
    // and -0.2 its bottom, 120; x = 1.5 is cut to the right edge, 210.
    for (const auto& c : cases) {
        p->x = c.x;
        p->y = c.y;
        ASSERT_TRUE(s->getCursorPosition(&px, &py));
        EXPECT_DOUBLE_EQ(px, c.px);
        EXPECT_DOUBLE_EQ(py, c.py);
    }
    // Along an active segment whose ends are selected, reversed when it
    // runs from the second end to the first.
    CPointData* q = s->getPointByRef(CPointRef{l->index, 1});
    p->x = 0.0;
    p->y = 0.0;
    q->x = 1.0;
    q->y = 1.0;
    CDrawSegment seg;
    seg.start = CPointRef{l->index, 1};
    seg.end = CPointRef{l->index, 0};
    s->drawSegments.add(seg);
    s->activeSegment = 0;
    // The selected ends are point 0, then point 1, but the segment starts at point 1. A quarter of
    // the way is therefore turned to 0.75 between the ends: 10 + 0.75 * 200 is 160 and 20 + 0.25 *
    // 100 is 45. Unturned it would give 60 and 95.
    s->segmentT = 0.25;
    s->selection()->segmentEnds.add(CPointRef{l->index, 0});
    s->selection()->segmentEnds.add(CPointRef{l->index, 1});
    ASSERT_TRUE(s->getCursorPosition(&px, &py));
    EXPECT_DOUBLE_EQ(px, 160.0);
    EXPECT_DOUBLE_EQ(py, 45.0);
}

// --- selection

TEST_F(ControlSurfaceTest, SelectionStepsThroughTheHandlesInXOrder) {
    CTestLayer* l = selectableBandLayer();
    ASSERT_NE(l, nullptr);
    // Handles by x: point 2, point 0, point 1.
    handle(l->index, 0, 60.0, 10.0);
    handle(l->index, 1, 90.0, 10.0);
    handle(l->index, 2, 30.0, 10.0);
    // No current point: point 0 of the current layer, whatever the direction.
    ASSERT_EQ(takeAll(s->runEvent(CString("sel-prev"))), "");
    EXPECT_EQ(selected(), std::vector<int32_t>{0});
    drain();
    // The parameter counts points from 1 and uses 0 for none, so point 0 is written as 1.
    EXPECT_EQ(audioValue("sel", 0, 0), 1.0);
    // The echo makes the point current at the next frame.
    s->selection()->applyPending();
    EXPECT_EQ(s->currentPoint, (CPointRef{l->index, 0}));
    // Steps from a current point, wrapping at both ends.
    const struct {
        int32_t current;
        const char* event;
        int32_t next;
    } cases[] = {{0, "sel-next", 1}, {1, "sel-next", 2}, {2, "sel-prev", 1}, {2, "sel-next", 0}, {1, "sel-prev", 0}};
    // By x the handles stand as 2, 0, 1. Next from point 1, the last, wraps to 2, and previous
    // from 2, the first, wraps to 1. Each case sets currentPoint itself, so none depends on where
    // the case before ended.
    for (const auto& c : cases) {
        s->currentPoint = CPointRef{l->index, c.current};
        ASSERT_EQ(takeAll(s->runEvent(CString(c.event))), "");
        EXPECT_EQ(selected(), std::vector<int32_t>{c.next}) << c.current << " " << c.event;
        drain();
        EXPECT_EQ(audioValue("sel", 0, 0), c.next + 1.0);
    }
    // Ignored in simple-xy parameter mode.
    s->simpleXYMode = true;
    s->currentPoint = CPointRef{l->index, 0};
    ASSERT_EQ(takeAll(s->runEvent(CString("sel-next"))), "");
    // Point 0 is left from the last case, so the event was accepted and did nothing; a step would
    // have picked point 1.
    EXPECT_EQ(selected(), std::vector<int32_t>{0});
}

TEST_F(ControlSurfaceTest, HandlesAtTheSameXStepInHandleOrder) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    handle(l->index, 2, 40.0, 10.0);
    handle(l->index, 0, 40.0, 30.0);
    handle(l->index, 1, 80.0, 10.0);
    // Handles 2 and 0 share x = 40 and keep the order in which they were added, 2 then 0, not that
    // of the point numbers. Next from 2 is therefore 0, and next from 1 wraps to 2.
    s->currentPoint = CPointRef{l->index, 2};
    ASSERT_EQ(takeAll(s->runEvent(CString("sel-next"))), "");
    EXPECT_EQ(selected(), std::vector<int32_t>{0});
    s->currentPoint = CPointRef{l->index, 1};
    ASSERT_EQ(takeAll(s->runEvent(CString("sel-next"))), "");
    EXPECT_EQ(selected(), std::vector<int32_t>{2});
}

TEST_F(ControlSurfaceTest, SelectionValueMakesThePointCurrentAtTheNextFrame) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CUIParam* sel = simpleParam(l, "sel");
    ASSERT_EQ(takeAll(sel->setAttribute(CString("shared-attribute-value"), CString("3"), true)), "");
    // The value is only noted here and applied by applyPending(). Until then the current point is
    // unchanged, so code that needs the new one has to wait for that call.
    EXPECT_TRUE(s->currentPoint.isNone());
    EXPECT_EQ(s->pendingCurrentPoint, (CPointRef{l->index, 2}));
    s->selection()->applyPending();
    EXPECT_EQ(s->currentPoint, (CPointRef{l->index, 2}));
    // The attribute counts from 0 and uses -1 for none, unlike the parameter, where the same point
    // is 3.
    EXPECT_EQ(s->getAttrInt(CString("curpos-band-sel")), 2);
    EXPECT_TRUE(s->selection()->isSelected(CPointRef{l->index, 2}));
    EXPECT_TRUE(s->pendingCurrentPoint.isNone());
    // 0 clears the current point of this layer only.
    s->currentPoint = CPointRef{5, 1};
    ASSERT_EQ(takeAll(sel->setAttribute(CString("shared-attribute-value"), CString("0"), true)), "");
    // The 0 speaks for its own layer, and the current point is in layer 5. Clearing, unlike
    // setting, does not wait for applyPending().
    EXPECT_EQ(s->currentPoint, (CPointRef{5, 1}));
    s->currentPoint = CPointRef{l->index, 1};
    ASSERT_EQ(takeAll(sel->setAttribute(CString("shared-attribute-value"), CString("0"), true)), "");
    EXPECT_TRUE(s->currentPoint.isNone());
    EXPECT_EQ(s->getAttrInt(CString("curpos-band-sel")), -1);
}

TEST_F(ControlSurfaceTest, OnlyPointsOfSelectableLayersAreAdded) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CLayerData* d = l->data();
    CControlSurfaceSelection* sel = s->selection();
    const struct {
        uint8_t hidden, inactive, freeform;
        int32_t point;
        bool added;
    } cases[] = {{0, 0, 0, 1, true},  {1, 0, 0, 1, false}, {0, 1, 0, 1, false},
                 {0, 0, 1, 1, false}, {0, 0, 0, 3, false}, {0, 0, 0, -1, false}};
    for (const auto& c : cases) {
        sel->clear(false);
        d->pointsHidden = c.hidden;
        d->inactive = c.inactive;
        d->freeformOn = c.freeform;
        sel->add(CPointRef{l->index, c.point}, true);
        // The second add must change nothing: a ref is held at most once. Point 3 is the first
        // past the count of 3 and point -1 is none, so neither is taken.
        sel->add(CPointRef{l->index, c.point}, true);
        EXPECT_EQ(sel->selected.count(), c.added ? 1 : 0) << int(c.hidden) << int(c.inactive) << int(c.freeform);
        EXPECT_EQ(sel->picked.count(), c.added ? 1 : 0);
    }
    // Added again unpicked, the ref leaves the picked list.
    sel->add(CPointRef{l->index, 1}, false);
    EXPECT_EQ(sel->picked.count(), 0);
    EXPECT_EQ(sel->selected.count(), 1);
    // A selected element of the y parameter; others are not selected now.
    EXPECT_TRUE(s->isElementSelected(d->params[kRoleY], 1));
    EXPECT_FALSE(s->isElementSelected(d->params[kRoleY], 0));
    // Being selected depends on the parameter as well as the element: point 1 is selected, but its
    // bandwidth value does not count as such.
    EXPECT_FALSE(s->isElementSelected(d->params[kRoleBw], 1));
    // A shrinking layer drops references past its count.
    setAudio("count", 0, 0, 1);
    // The ref to point 1 now lies past the count of 1. validate() drops such refs, which keeps
    // later users of the selection from asking for a point that is gone.
    sel->validate();
    EXPECT_EQ(sel->selected.count(), 0);
}

// --- points from parameters

TEST_F(ControlSurfaceTest, CountChangesLoadOnlyTheNewPoints) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CLayerData* d = l->data();
    EXPECT_EQ(xs(d), (std::vector<double>{0.05, 0.1, 0.2}));
    // A stale x in point 1 stays; points 3 and 4 come from the parameters.
    s->getPoint(d, 1)->x = 0.9;
    l->updates.clear();
    setAudio("count", 0, 0, 5);
    // Point 1 keeps the stale 0.9, which shows that existing records are not read again. Points 3
    // and 4 come from 8000 and 12000 Hz.
    EXPECT_EQ(xs(d), (std::vector<double>{0.05, 0.9, 0.2, 0.4, 0.6}));
    EXPECT_DOUBLE_EQ(s->getPoint(d, 4)->y, (4.0 + 12.0) / 24.0);
    // The record holds the normalised bandwidth: 0.25 stands for the audio value 1.0.
    EXPECT_DOUBLE_EQ(s->getPoint(d, 4)->bw, 0.25);
    EXPECT_DOUBLE_EQ(s->getPoint(d, 4)->dyn, 0.5);
    // The order follows the count.
    EXPECT_EQ(d->order.count(), 5);
}

TEST_F(ControlSurfaceTest, CountsFromParametersStayWithinTheMaximum) {
    CTestLayer* l = bandLayer({}, {{"x", "x"}});
    ASSERT_NE(l, nullptr);
    CUIParam* count = simpleParam(l, "count");
    // A local count reads as its text, its maximum is 1.
    ASSERT_EQ(takeAll(count->setAttribute(CString("shared-attribute-value"), CString("400000"), true)), "");
    EXPECT_EQ(l->data()->pointCount, 1);
    // The limit has to apply before the records are made, or a stray 400000 would grow the array
    // to that length.
    EXPECT_LE(l->data()->points.count(), 1);
    ASSERT_EQ(takeAll(count->setAttribute(CString("shared-attribute-value"), CString("-3"), true)), "");
    EXPECT_EQ(l->data()->pointCount, 0);
    int32_t n = -1, maximum = -1;
    ASSERT_EQ(takeAll(s->getPointCount(l->index, -1, &n, &maximum)), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(maximum, 1);
}

TEST_F(ControlSurfaceTest, PointCountNeedsTheCountParameterOutsideSimpleXY) {
    CTestLayer* l = bandLayer({}, {{"x", "x"}});
    ASSERT_NE(l, nullptr);
    int32_t n = -1, maximum = -1;
    const std::string error = takeAll(s->getPointCount(l->index, -1, &n, &maximum));
    // A layer without the parameter is an error, while a layer that does not exist is a quiet 0 of
    // 0, as the next call shows.
    EXPECT_NE(error.find("UIParamCount not defined."), std::string::npos) << error;
    ASSERT_EQ(takeAll(s->getPointCount(7, -1, &n, &maximum)), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(maximum, 0);
    // Removal from such a layer does nothing.
    const size_t steps = history().size();
    ASSERT_EQ(takeAll(s->removePoints(CPointRef{l->index, 0}, false, 0, true, nullptr)), "");
    drain();
    EXPECT_EQ(history().size(), steps);
    EXPECT_EQ(audioValue("x", 0, 0), 1000.0);
}

TEST_F(ControlSurfaceTest, UpdatesOfSeveralElementsRefreshOnlyExistingPoints) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("count", 0, 0, 2);
    CLayerData* d = l->data();
    // All four records get a value that the parameter does not hold, so a refreshed one can be
    // told from one left alone. Points 2 and 3 lie past the count of 2.
    for (int32_t i = 0; i < 4; ++i) s->getPoint(d, i)->x = 0.99;
    ASSERT_EQ(takeAll(s->onLayerParamUpdate(l->index, d->params[kRoleX], 0, 0)), "");
    EXPECT_EQ(s->getPoint(d, 0)->x, 0.05);
    EXPECT_EQ(s->getPoint(d, 1)->x, 0.1);
    EXPECT_EQ(s->getPoint(d, 2)->x, 0.99);
    EXPECT_EQ(s->getPoint(d, 3)->x, 0.99);
    // A range reaching past the count refreshes all points.
    s->getPoint(d, 0)->x = 0.99;
    ASSERT_EQ(takeAll(s->onLayerParamUpdate(l->index, d->params[kRoleX], 1, 5)), "");
    // Five elements from 1 on were reported, so 0 was not among them, but the range runs past the
    // two existing points, and then the whole layer is read again.
    EXPECT_EQ(s->getPoint(d, 0)->x, 0.05);
    // Filter modes are plain values.
    setAudio("mode", 0, 1, 6.6);
    // A mode is a whole number, so 6.6 is rounded to 7, not cut to 6.
    EXPECT_EQ(s->getPoint(d, 1)->filterMode, 7);
}

TEST_F(ControlSurfaceTest, SortedLayersDrawInKeyOrder) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CLayerData* d = l->data();
    const struct {
        uint8_t sorted, vertical;
        std::vector<int32_t> order;
    } cases[] = {{0, 0, {0, 1, 2}}, {1, 0, {1, 0, 2}}, {1, 1, {2, 0, 1}}};
    // By x the order is 1, then 0 and 2, whose equal 0.5 leaves them in index order. By y it is 2,
    // 0, 1. Unsorted layers keep the index order.
    const double x[] = {0.5, 0.2, 0.5}, y[] = {0.4, 0.6, 0.1};
    for (const auto& c : cases) {
        d->sorted = c.sorted;
        d->vertical = c.vertical;
        for (int32_t i = 0; i < 3; ++i) {
            s->getPoint(d, i)->x = x[i];
            s->getPoint(d, i)->y = y[i];
        }
        s->rebuildPointOrder(l->index);
        EXPECT_EQ(std::vector<int32_t>(d->order.begin(), d->order.end()), c.order);
    }
}

TEST_F(ControlSurfaceTest, HiddenAndFreeformFlagsFollowTheirParameters) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CUIParam* hide = simpleParam(l, "hide-points");
    CUIParam* freeform = simpleParam(l, "freeform-drawing");
    s->selection()->add(CPointRef{l->index, 0}, false);
    ASSERT_EQ(takeAll(hide->setAttribute(CString("shared-attribute-value"), CString("1"), true)), "");
    EXPECT_EQ(l->data()->pointsHidden, 1);
    EXPECT_EQ(s->selection()->selected.count(), 0);
    ASSERT_EQ(takeAll(freeform->setAttribute(CString("shared-attribute-value"), CString("0.7"), true)), "");
    EXPECT_EQ(l->data()->freeformOn, 1);
    ASSERT_EQ(takeAll(freeform->setAttribute(CString("shared-attribute-value"), CString("0.2"), true)), "");
    EXPECT_EQ(l->data()->freeformOn, 0);
}

TEST_F(ControlSurfaceTest, UpdatesOfTheCurrentLayerRequestItsSelectionSet) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    // The request is built from the group and the full name of the x parameter's bridge, so it
    // differs between layers that differ in either.
    EXPECT_EQ(utf8(s->requestedSelectionName), "Group=0,Bridge=" + utf8(ui->findChild("x-bridge")->getFullName()));
    // Layers that are not current or not editable request nothing.
    s->requestedSelectionName = CString();
    CTestLayer* other = layer(s, "other", {{"is-editable", "true"}}, {{"x", "freq"}});
    EXPECT_NE(other->index, s->currentLayer);
    EXPECT_EQ(utf8(s->requestedSelectionName), "");
}

// --- removal

TEST_F(ControlSurfaceTest, RemovingABandMovesTheLastBandIntoItsPlace) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("count", 0, 0, 5);
    setAudio("prev-mode", 0, 4, 3);
    const size_t steps = history().size();
    // The order of bands is not kept: band 4 with 12000 Hz goes into place 1, where closing the
    // gap would have put band 2 with 4000 Hz. Each role has to move, the previous mode as well, or
    // band 1 would mix values of two bands.
    ASSERT_EQ(takeAll(s->removePoints(CPointRef{l->index, 1}, false, 0, true, nullptr)), "");
    drain();
    EXPECT_EQ(audioValue("count", 0, 0), 4.0);
    const struct {
        const char* name;
        double removed, last;
    } roles[] = {{"x", 12000.0, 12000.0}, {"y", 4.0, 4.0},    {"bw", 1.0, 1.0},
                 {"dyn", 0.5, 0.5},       {"mode", 5.0, 5.0}, {"prev-mode", 3.0, 3.0}};
    for (const auto& r : roles) EXPECT_DOUBLE_EQ(audioValue(r.name, 0, 1), r.removed) << r.name;
    ASSERT_EQ(history().size(), steps + 1);
    // rfind from position 0 matches at the start only, so the step may carry more text after the
    // name.
    EXPECT_EQ(history().back().rfind("Control point remove", 0), 0u) << history().back();
    EXPECT_EQ(l->data()->pointCount, 4);
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->x, 0.6);
}

TEST_F(ControlSurfaceTest, RemovalOverSeveralGroupsIsOneStep) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("count", 1, 0, 3);
    setAudio("x", 1, 2, 5000);
    // Group 2 holds one band only: it has no band 2 and is left alone.
    setAudio("count", 2, 0, 1);
    const double untouched = audioValue("x", 2, 1);
    const size_t steps = history().size();
    CArray<int32_t> groups;
    for (int32_t g : {0, 1, 2}) groups.add(g);
    // Point 1 is taken as a band index in each listed group. Groups 0 and 1 have three bands, so
    // their band 2 moves down: 4000 and 5000 Hz. The one call makes a single undo step for all
    // groups.
    ASSERT_EQ(takeAll(s->removePoints(CPointRef{l->index, 1}, false, 0, true, &groups)), "");
    drain();
    EXPECT_EQ(audioValue("count", 0, 0), 2.0);
    EXPECT_EQ(audioValue("count", 1, 0), 2.0);
    EXPECT_EQ(audioValue("count", 2, 0), 1.0);
    EXPECT_EQ(audioValue("x", 0, 1), 4000.0);
    EXPECT_EQ(audioValue("x", 1, 1), 5000.0);
    EXPECT_EQ(audioValue("x", 2, 1), untouched);
    EXPECT_EQ(history().size(), steps + 1);
}

TEST_F(ControlSurfaceTest, SweepRemovalTakesOnlyGroupsWithTheSweepType) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("count", 1, 0, 3);
    setAudio("mode", 1, 1, 6);
    // Band 1 has type 2 in group 0 and type 6 in group 1. The second argument marks a sweep
    // removal, which takes a band only if its type is filterType, so another band that happens to
    // have that index in group 1 stays.
    s->sweep.filterType = 2;
    const size_t steps = history().size();
    CArray<int32_t> groups;
    groups.add(0);
    groups.add(1);
    ASSERT_EQ(takeAll(s->removePoints(CPointRef{l->index, 1}, true, 0, true, &groups)), "");
    drain();
    EXPECT_EQ(audioValue("count", 0, 0), 2.0);
    EXPECT_EQ(audioValue("count", 1, 0), 3.0);
    // No undo step of its own.
    EXPECT_EQ(history().size(), steps);
}

// --- addition

TEST_F(ControlSurfaceTest, AddingAPointWritesOneStepAndSelectsIt) {
    CTestLayer* l = selectableBandLayer({{"add-band-auto-types", "0,3000,4, 3000,20000,2"}});
    ASSERT_NE(l, nullptr);
    plot(10.0, 20.0, 200.0, 100.0);
    const size_t steps = history().size();
    // u = 0.25 (5000 Hz), w = 0.75 (6 dB).
    ASSERT_EQ(takeAll(s->addPoint(l->index, false, 0, 60.0, 45.0)), "");
    drain();
    EXPECT_EQ(audioValue("count", 0, 0), 4.0);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 3), 5000.0);
    EXPECT_DOUBLE_EQ(audioValue("y", 0, 3), 6.0);
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 3), 2.0);
    EXPECT_DOUBLE_EQ(audioValue("bw", 0, 3), 1.0);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("Control point add", 0), 0u) << history().back();
    EXPECT_EQ(s->lastAddedPoint, (CPointRef{l->index, 3}));
    EXPECT_EQ(l->data()->pointCount, 4);
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 3)->x, 0.25);
    // The new point is made current through the selection parameter.
    EXPECT_EQ(audioValue("sel", 0, 0), 4.0);
}

TEST_F(ControlSurfaceTest, SnappedBandsTakeTheAutomaticBandwidth) {
    CTestLayer* l = bandLayer({{"is-snap-add-band", "true"}});
    ASSERT_NE(l, nullptr);
    plot(0.0, 0.0, 100.0, 100.0);
    // 8000 Hz: one octave above the band at 4000.
    ASSERT_EQ(takeAll(s->addPoint(l->index, false, 0, 40.0, 50.0)), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("bw", 0, 3), 1.0);
    ASSERT_EQ(takeAll(s->addPoint(l->index, false, 0, 100.0, 50.0)), "");
    drain();
    // 20000 Hz: the band added at 8000 has type 0 (off, no rules), so the
    // nearest band is at 4000.
    EXPECT_DOUBLE_EQ(audioValue("mode", 0, 3), 0.0);
    // If the band at 8000 counted, the distance would be log2(2.5), about 1.32, instead of 2.32.
    EXPECT_NEAR(audioValue("bw", 0, 4), std::log2(20000.0 / 4000.0), 1e-9);
}

TEST_F(ControlSurfaceTest, AFullLayerAddsNothing) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("count", 0, 0, 6);
    plot(0.0, 0.0, 100.0, 100.0);
    const size_t steps = history().size();
    ASSERT_EQ(takeAll(s->addPoint(l->index, false, 0, 50.0, 50.0)), "");
    drain();
    EXPECT_EQ(audioValue("count", 0, 0), 6.0);
    EXPECT_EQ(history().size(), steps);
    EXPECT_TRUE(s->lastAddedPoint.isNone());
    // Layers without the parameters it needs add nothing either.
    CTestLayer* bare = layer(s, "bare", {}, {{"x", "x"}});
    ASSERT_EQ(takeAll(s->addPoint(bare->index, false, 0, 50.0, 50.0)), "");
    ASSERT_EQ(takeAll(s->addPoint(-1, false, 0, 50.0, 50.0)), "");
    EXPECT_TRUE(s->lastAddedPoint.isNone());
}

// --- queued moves, held updates

TEST_F(ControlSurfaceTest, QueuedMovesAreWrittenInRuns) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("count", 0, 0, 6);
    const struct {
        int32_t point;
        double dx, dy;
        bool moveX, moveY;
    } moves[] = {
        {1, 0.1, 0.0, true, false}, {2, 0.1, 0.0, true, false}, {4, 0.9, -0.9, true, true}, {9, 0.1, 0.0, true, false}};
    // dx and dy are shares of the range: 0.1 is 2000 Hz. Point 4 would reach 30000 Hz and fall
    // below -12 dB, so both are cut to the ends. Point 9 is past the count of 6 and is skipped.
    for (const auto& m : moves) {
        CPosDelta d;
        d.layer = l->index;
        d.point = m.point;
        d.dx = m.dx;
        d.dy = m.dy;
        d.moveX = m.moveX;
        d.moveY = m.moveY;
        s->pendingMoves.add(d);
    }
    l->updates.clear();
    const size_t steps = history().size();
    ASSERT_EQ(takeAll(s->flushPositionChanges()), "");
    // flushPositionChanges writes the values but leaves the history as it is; the one undo step
    // comes from this commit.
    s->undoCollector.commit(CString("Control point position change"));
    drain();
    EXPECT_EQ(s->pendingMoves.count(), 0);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 1), 4000.0);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 2), 6000.0);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 4), 20000.0);  // clamped
    EXPECT_DOUBLE_EQ(audioValue("y", 0, 4), -12.0);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 3), 8000.0);
    // x written as one run 1..2 and one of 4, y once (each heard from the
    // bridge and again from the audio side's echo).
    using Update = std::tuple<std::string, int32_t, int32_t>;
    EXPECT_EQ(std::set<Update>(l->updates.begin(), l->updates.end()),
              (std::set<Update>{{"ui-param-x", 1, 2}, {"ui-param-x", 4, 1}, {"ui-param-y", 4, 1}}));
    EXPECT_EQ(history().size(), steps + 1);
}

TEST_F(ControlSurfaceTest, ChangedPointsWriteAllTheirRoles) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CPointData* p = s->getPoint(l->data(), 2);
    // The write takes rawX and rawY, not x and y, and one flagPointChanged covers all four values:
    // 0.75 is 15000 Hz, 0.25 is -6 dB, bandwidth 0.5 is 2.0 and dyn stays 0.1.
    p->rawX = 0.75;
    p->rawY = 0.25;
    p->bw = 0.5;
    p->dyn = 0.1;
    s->flagPointChanged(CPointRef{l->index, 2});
    ASSERT_EQ(takeAll(s->flushPositionChanges()), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 2), 15000.0);
    EXPECT_DOUBLE_EQ(audioValue("y", 0, 2), -6.0);
    EXPECT_DOUBLE_EQ(audioValue("bw", 0, 2), 2.0);
    EXPECT_DOUBLE_EQ(audioValue("dyn", 0, 2), 0.1);
    EXPECT_DOUBLE_EQ(audioValue("x", 0, 1), 2000.0);
}

TEST_F(ControlSurfaceTest, HeldUpdatesArriveWhenReleased) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    s->holdParamUpdates();
    setAudio("x", 0, 1, 10000);
    // The audio value is already 10000, but the record still holds 2000 / 20000. The held update
    // is applied on release, not lost.
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->x, 0.1);
    ASSERT_EQ(takeAll(s->releaseParamUpdates()), "");
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->x, 0.5);
    // Layers that are not editable are never held.
    l->data()->editable = 0;
    s->holdParamUpdates();
    setAudio("x", 0, 1, 2000);
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->x, 0.1);
}

// --- simple-xy parameter mode

TEST_F(ControlSurfaceTest, SimpleXYPointsKeepTheirXOrder) {
    CTestLayer* l = xyLayer();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->data()->pointCount, 3);
    const struct {
        double x0, x1;
        double first;  // x of element 0 after the layout
    } cases[] = {
        {0.50004, 0.49996, 0.50004},  // both round to 5000: the first keeps it
        {0.6, 0.4, 0.4},
        {0.3, 0.4, 0.3},
    };
    for (const auto& c : cases) {
        setAudio("xy", 0, 0, c.x0);
        setAudio("xy", 0, 1, c.x1);
        setAudio("xy", 0, 2, 0.9);
        s->selection()->add(CPointRef{l->index, 0}, false);
        // Points are ordered by x in steps of 1 / 10000: 0.50004 and 0.49996 both give 5000 and
        // stay as they are, while 0.6 and 0.4 change places. The selection has to be moved along,
        // or it would name the other point.
        ASSERT_EQ(takeAll(s->layoutSimpleXYPoints(l->index, true, -1, nullptr)), "");
        drain();
        EXPECT_DOUBLE_EQ(audioValue("xy", 0, 0), c.first) << c.x0;
        EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 0)->x, c.first);
        // The selected point follows its new index.
        EXPECT_EQ(s->selection()->selected[0].point, c.first == c.x0 ? 0 : 1);
        s->selection()->clear(false);
    }
}

TEST_F(ControlSurfaceTest, SimpleXYRemovalResetsTheEndsAndShiftsTheMiddle) {
    CTestLayer* l = xyLayer();
    ASSERT_NE(l, nullptr);
    // The first and the last point are reset to their default y.
    for (int32_t end : {0, 2}) {
        setAudio("xy", 0, end, 0.9, 1);
        // Removing an end takes no point away: the count stays 3 and only y, the second value of
        // the element, goes back from 0.9 to 0.5.
        ASSERT_EQ(takeAll(s->removePoints(CPointRef{l->index, end}, false, 0, true, nullptr)), "");
        drain();
        EXPECT_DOUBLE_EQ(audioValue("xy", 0, end, 1), 0.5) << end;
        EXPECT_EQ(l->data()->pointCount, 3);
    }
    // A middle point is really removed, and the points after it move down by one, so element 1 now
    // holds the former last point at x = 1. Band layers fill the gap with their last band instead.
    ASSERT_EQ(takeAll(s->removePoints(CPointRef{l->index, 1}, false, 0, true, nullptr)), "");
    drain();
    EXPECT_EQ(l->data()->pointCount, 2);
    EXPECT_DOUBLE_EQ(audioValue("xy", 0, 1, 0), 1.0);
}

TEST_F(ControlSurfaceTest, SimpleXYAdditionsStayInsideTheEnds) {
    CTestLayer* l = xyLayer();
    ASSERT_NE(l, nullptr);
    plot(0.0, 0.0, 1000.0, 100.0);
    // u = 0.0005 with the first point at x 0: nothing.
    ASSERT_EQ(takeAll(s->addPoint(l->index, false, 0, 0.5, 50.0)), "");
    drain();
    EXPECT_EQ(l->data()->pointCount, 3);
    EXPECT_TRUE(s->lastAddedPoint.isNone());
    // u = 0.75 goes between the points at 0.5 and 1.
    ASSERT_EQ(takeAll(s->addPoint(l->index, false, 0, 750.0, 20.0)), "");
    drain();
    ASSERT_EQ(l->data()->pointCount, 4);
    // The point goes in at its place by x, index 2, and the last point moves to 3; a band layer
    // would have added it at the end. y is 1 - 20 / 100 = 0.8.
    EXPECT_DOUBLE_EQ(audioValue("xy", 0, 2, 0), 0.75);
    EXPECT_DOUBLE_EQ(audioValue("xy", 0, 2, 1), 0.8);
    EXPECT_DOUBLE_EQ(audioValue("xy", 0, 3, 0), 1.0);
    EXPECT_EQ(s->lastAddedPoint, (CPointRef{l->index, 2}));
}

// --- activity, replaced points, moves onto a point

TEST_F(ControlSurfaceTest, AnInactiveRoleParameterMakesTheLayerInactive) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CLayerData* d = l->data();
    EXPECT_EQ(d->inactive, 0);
    // Element -1 leaves the bridge: the parameter turns inactive.
    ASSERT_EQ(takeAll(d->params[kRoleBw]->setAttribute(CString("element"), CString("-1"), true)), "");
    EXPECT_EQ(d->inactive, 1);
    // Another role turning active again still finds the inactive one.
    s->onLayerParamActivate(l->index);
    // The flag has to be worked out from all role parameters of the layer; clearing it on any one
    // activation would make the layer active while its bandwidth has no element.
    EXPECT_EQ(d->inactive, 1);
    ASSERT_EQ(takeAll(d->params[kRoleBw]->setAttribute(CString("element"), CString("0"), true)), "");
    EXPECT_EQ(d->inactive, 0);
}

TEST_F(ControlSurfaceTest, ReplacedPointsKeepTheirFreeCoordinatesAndFilterModes) {
    // Positions and modes without parameters: what the points hold stays.
    CTestLayer* l = bandLayer({}, {{"count", "count"}});
    ASSERT_NE(l, nullptr);
    CLayerData* d = l->data();
    for (int32_t i = 0; i < 3; ++i) {
        CPointData* p = s->getPoint(d, i);
        p->x = p->rawX = 0.1 * (i + 1);
        p->y = p->rawY = 0.2;
        p->filterMode = i + 1;
        p->prevFilterMode = 4;
    }
    CArray<CPointData> points;
    for (int32_t i = 0; i < 4; ++i) {
        CPointData p;
        p.x = p.rawX = 0.9;
        p.y = p.rawY = 0.9;
        p.filterMode = 7;
        // A fixed coordinate comes from the new point, a free one from the old record: point 1
        // takes x = 0.9 and keeps y, point 2 the other way round. Point 3 has no old record, so
        // everything in it is new. The colour is the new one in all four.
        p.isFixedX = i == 1;
        p.isFixedY = i == 2;
        p.color = 5;
        points.add(p);
    }
    s->currentPoint = CPointRef{l->index, 1};
    s->replaceLayerPoints(l->index, points);
    ASSERT_EQ(d->points.count(), 4);
    const struct {
        double x, y;
        int32_t mode, prevMode;
    } expected[] = {{0.1, 0.2, 1, 4}, {0.9, 0.2, 2, 4}, {0.3, 0.9, 3, 4}, {0.9, 0.9, 7, 0}};
    for (int32_t i = 0; i < 4; ++i) {
        const CPointData* p = d->points[i];
        EXPECT_DOUBLE_EQ(p->x, expected[i].x) << i;
        EXPECT_DOUBLE_EQ(p->rawX, expected[i].x) << i;
        EXPECT_DOUBLE_EQ(p->y, expected[i].y) << i;
        EXPECT_EQ(p->filterMode, expected[i].mode) << i;
        EXPECT_EQ(p->prevFilterMode, expected[i].prevMode) << i;
        EXPECT_EQ(p->color, 5);
    }
    // The current point is selected again.
    EXPECT_TRUE(s->selection()->isSelected(CPointRef{l->index, 1}));
}

TEST_F(ControlSurfaceTest, APointWaitingForThePointerBecomesTheOnlySelection) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    s->selection()->add(CPointRef{l->index, 0}, false);
    s->getPoint(l->data(), 2)->movePending = 1;
    // The mark is used up by an update that reaches the point: point 2 replaces the selected point
    // 0, and movePending goes back to 0.
    setAudio("y", 0, 2, 6);
    EXPECT_EQ(s->getPoint(l->data(), 2)->movePending, 0);
    EXPECT_EQ(selected(), std::vector<int32_t>{2});
}

// --- selection by pointer, stored selections, slider states

TEST_F(ControlSurfaceTest, ToggleClickOnTheCurrentPointDeselectsIt) {
    CTestLayer* l = selectableBandLayer();
    ASSERT_NE(l, nullptr);
    CUIParam* sel = l->data()->params[kRoleSel];
    handle(l->index, 0, 20.0, 20.0);
    handle(l->index, 1, 60.0, 20.0);
    CControlSurfaceSelection* selection = s->selection();
    selection->selectAt(false, true, false, 21.0, 20.0);
    EXPECT_EQ(selected(), std::vector<int32_t>{0});
    EXPECT_TRUE(selection->isPicked(CPointRef{l->index, 0}));
    EXPECT_EQ(sel->getValues(0)[0], 1.0);
    EXPECT_TRUE(selection->isSelectedAt(18.0, 22.0));
    EXPECT_FALSE(selection->isSelectedAt(60.0, 20.0));
    // Set by hand, since a value written to the selection parameter becomes current only at a
    // later frame. The first argument asks for toggling, and on the current point that empties
    // both lists and writes 0, none, to the parameter.
    s->currentPoint = CPointRef{l->index, 0};
    selection->selectAt(true, true, false, 21.0, 20.0);
    EXPECT_EQ(selection->selected.count(), 0);
    EXPECT_EQ(selection->picked.count(), 0);
    EXPECT_EQ(sel->getValues(0)[0], 0.0);
}

TEST_F(ControlSurfaceTest, StoredSelectionComesBack) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    CControlSurfaceSelection* selection = s->selection();
    selection->add(CPointRef{l->index, 1}, false);
    selection->add(CPointRef{l->index, 2}, false);
    selection->store();
    selection->clear(false);
    EXPECT_EQ(selection->selected.count(), 0);
    selection->restore();
    EXPECT_EQ(selected(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(selection->stored.count(), 0);
    // In simple-xy mode the current point never changes.
    s->simpleXYMode = true;
    ASSERT_EQ(takeAll(selection->applyCurrent(CPointRef{l->index, 1}, true)), "");
    EXPECT_TRUE(s->currentPoint.isNone());
}

TEST_F(ControlSurfaceTest, SliderStatesFollowHoverSelectionAndPosition) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    s->sliderMode = true;
    handle(l->index, 0, 20.0, 20.0);
    handle(l->index, 1, 60.0, 20.0);
    s->updateSliderStates();
    // There is one entry for each handle, so two although the layer has three points. The first
    // update builds the list and does not count as a change.
    ASSERT_EQ(s->sliderStates.count(), 2);
    EXPECT_DOUBLE_EQ(s->sliderStates[1].x, 0.1);
    EXPECT_FALSE(s->sliderChanged);
    s->updateHover(60.0, 20.0);
    s->selection()->add(CPointRef{l->index, 0}, false);
    s->updateSliderStates();
    EXPECT_TRUE(s->sliderChanged);
    EXPECT_EQ(s->sliderStates[0].selected, 1);
    EXPECT_EQ(s->sliderStates[1].hovered, 1);
    EXPECT_EQ(s->sliderStates[0].hovered, 0);
    // The position reaches the entry straight from the parameter update, without another
    // updateSliderStates().
    setAudio("x", 0, 1, 10000);
    EXPECT_DOUBLE_EQ(s->sliderStates[1].x, 0.5);
}

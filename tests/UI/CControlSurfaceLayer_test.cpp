// The layers of the control surface: registration with the surface, points
// from a count or from point children, the role parameters, the settings
// passed to the surface and the ranges, swatch and filter-type list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlSurfaceTestUtil.h"
#include "UI/CColorSwatch.h"
#include "UI/Controls/CControlSurfaceLayer.h"

using namespace surfacetest;

namespace {

// Checks what layer objects write into the surface they sit in. The fixture makes one surface on
// first demand, adds layers to it with attributes or child objects, and reads back the CLayerData
// record that the surface keeps for each layer. A test sets attributes and calls rebuildPoints(),
// or changes a bridge value with setAudio(), and then compares the record's points, flags and
// references. Errors come back as a trace that takeAll() turns into text, so an empty string means
// the step succeeded.
class ControlSurfaceLayerTest : public CSurfaceFixture {
protected:
    // The first call makes the surface and later calls reuse it, so the layers of one test share
    // it and take the indexes 0, 1, 2 in the order they are made. The result is null when the
    // child is not a control surface layer.
    CControlSurfaceLayer* makeLayer(Attrs attrs, const char* name = "lay") {
        if (!s) s = surface();
        return dynamic_cast<CControlSurfaceLayer*>(makeChild(s, "ui:control-surface-layer", name, attrs));
    }
    // A layer with role parameters on the fixture's bridges, on linear
    // ranges 0..20000 and -12..12.
    CControlSurfaceLayer* bandLayer(const std::vector<std::pair<std::string, std::string>>& params) {
        // Both ranges are made before the layer, since its attributes look them up as "ui.rx" and
        // "ui.ry" and a name that is not found is an error.
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        CControlSurfaceLayer* l = makeLayer({{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}});
        // Each pair is a role and the stem of a bridge name: {"filter-mode", "mode"} makes a child
        // "ui-param-filter-mode" on "ui.mode-bridge". The layer picks the role by the child's
        // name, so the prefix must stay as it is.
        for (const auto& p : params)
            makeChild(l, "ui:ui-param", ("ui-param-" + p.first).c_str(),
                      {{"bridge", ("ui." + p.second + "-bridge").c_str()}});
        drain();
        return l;
    }
    // The record is reached through the surface by layer index. s is null until makeLayer() has
    // run, so a layer must be made before this or coords() is called.
    CLayerData* data(CControlSurfaceLayer* l) { return s->getLayer(l->getLayerIndex()); }
    // Reads the first pointCount entries and not the whole points array, which can be longer. On
    // the way it expects each raw coordinate to equal the shown one, so the tests that use it also
    // check that both are set together.
    std::vector<double> coords(CControlSurfaceLayer* l, bool y) {
        std::vector<double> out;
        CLayerData* d = data(l);
        for (int32_t i = 0; i < d->pointCount; ++i) {
            const CPointData* p = s->getPoint(d, i);
            out.push_back(y ? p->y : p->x);
            EXPECT_EQ(y ? p->rawY : p->rawX, y ? p->y : p->x) << i;
        }
        return out;
    }

    CControlSurface* s = nullptr;
};

// Indexes follow the order of creation, and the child's name is the key the surface searches by,
// so "second" is found at index 1.
TEST_F(ControlSurfaceLayerTest, RegistersARecordOfItsNameInInitOrder) {
    CControlSurfaceLayer* a = makeLayer({}, "first");
    CControlSurfaceLayer* b = makeLayer({}, "second");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->getSurface(), s);
    EXPECT_EQ(a->getLayerIndex(), 0);
    EXPECT_EQ(b->getLayerIndex(), 1);
    EXPECT_EQ(s->findLayerByName(CString("second")), 1);
    EXPECT_EQ(utf8(data(a)->name), "first");
}

// The layer is created on the top object instead of a surface. Failure is the expected result, so
// the trace text is kept and searched for the message rather than compared with an empty string.
TEST_F(ControlSurfaceLayerTest, OutsideASurfaceInitFails) {
    CObject* c = nullptr;
    CAttrMap map;
    const std::string err =
        takeAll(top->createChild(&c, CString("ui:control-surface-layer"), CString("lone"), false, &map));
    EXPECT_NE(err.find("Incompatible type of object '^'"), std::string::npos) << err;
}

// A balanced layer puts point i at i / (count - 1) on one axis and leaves the other at 0, so five
// points give 0, 0.25, 0.5, 0.75 and 1. A single point has no span to divide and goes to 0.5. The
// spread axis is x when is-vertical is true and y when it is false. An unbalanced layer leaves its
// points at (0, 0).
TEST_F(ControlSurfaceLayerTest, CountedPointsSpreadAlongTheLayersAxis) {
    struct Case {
        const char* count;
        const char* balanced;
        const char* vertical;
        std::vector<double> xs, ys;
    } cases[] = {
        {"3", "true", "true", {0.0, 0.5, 1.0}, {0.0, 0.0, 0.0}},
        {"3", "true", "false", {0.0, 0.0, 0.0}, {0.0, 0.5, 1.0}},
        {"3", "false", "true", {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
        {"1", "true", "true", {0.5}, {0.0}},
        {"1", "true", "false", {0.0}, {0.5}},
        {"1", "false", "true", {0.0}, {0.0}},
        {"5", "true", "false", {0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.25, 0.5, 0.75, 1.0}},
        {"0", "true", "true", {}, {}},
        // A negative count makes no points.
        {"-2", "true", "true", {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The cases add their layers to one surface, so each layer gets a name of its own, l0 to
        // l8.
        const std::string name = "l" + std::to_string(n++);
        CControlSurfaceLayer* l = makeLayer(
            {{"point-count", c.count}, {"is-balanced", c.balanced}, {"is-vertical", c.vertical}}, name.c_str());
        ASSERT_NE(l, nullptr) << name;
        // Whole vectors are compared exactly. That works because the expected values are multiples
        // of a quarter, which a double holds without rounding; a count such as 4 would bring in
        // thirds.
        EXPECT_EQ(coords(l, false), c.xs) << c.count << " " << c.balanced << " " << c.vertical;
        EXPECT_EQ(coords(l, true), c.ys) << c.count << " " << c.balanced << " " << c.vertical;
    }
}

TEST_F(ControlSurfaceLayerTest, CountedPointsTakeTheLayersDefaults) {
    CControlSurfaceLayer* l = makeLayer(
        {{"point-count", "2"}, {"base-point-num", "A"}, {"color", "4"}, {"kind", "anchor"}, {"is-fixed-x", "true"}});
    CLayerData* d = data(l);
    ASSERT_EQ(d->pointCount, 2);
    for (int32_t i = 0; i < 2; ++i) {
        const CPointData* p = s->getPoint(d, i);
        EXPECT_EQ(p->labelBase, 'A');
        EXPECT_EQ(p->color, 4);
        // The kind "anchor" is stored as 3; "point" is stored as 0.
        EXPECT_EQ(p->kind, 3);
        EXPECT_EQ(p->isFixedX, 1);
        EXPECT_EQ(p->isFixedY, 0);
        // No filter-mode parameter is bound to this layer, so the mode stays at -1. With one
        // bound, the points take their modes from the parameter.
        EXPECT_EQ(p->filterMode, -1);
        EXPECT_EQ(p->weight, 1.0);
    }
    // The layer keeps its point defaults in a template in the record, and counted points show the
    // same values. Here the template's label base matches the 'A' read from the points above.
    EXPECT_EQ(d->templatePoint.labelBase, 'A');
    EXPECT_EQ(utf8(s->getPointLabel(CPointRef{0, 1})), "");  // no label is shown by default
}

// The layer's attributes are the fallback for what a child leaves out, with exceptions by
// attribute: a missing colour gives 0, while an explicit -1 asks for the layer's colour. Missing
// or empty coordinates take the spread position, which for three points on this layer is x = 0,
// 0.5, 1 with y = 0.
TEST_F(ControlSurfaceLayerTest, PointChildrenDescribeOnePointEach) {
    CControlSurfaceLayer* l = makeLayer({{"color", "2"},
                                         {"kind", "anchor"},
                                         {"is-fixed-y", "true"},
                                         {"base-point-num", "A"},
                                         {"is-balanced", "true"},
                                         {"is-vertical", "true"}});
    makeChild(l, "ui:cs-point", "p", {{"color", "-1"}, {"x", "0.25"}, {"y", "0.75"}});
    makeChild(l, "ui:cs-point", "p", {{"kind", "Anchor"}, {"is-fixed-y", "false"}, {"y", ""}});
    makeChild(l, "ui:cs-point", "p", {{"color", "5"}, {"kind", "point"}, {"is-fixed-x", "true"}, {"x", ""}});
    // The children only describe points. The record is brought in line with them by this call, so
    // it has to come after the last child is made.
    ASSERT_EQ(takeAll(l->rebuildPoints()), "");
    CLayerData* d = data(l);
    struct Want {
        int32_t color, kind;
        uint8_t fixedX, fixedY;
        double x, y;
    } want[] = {
        {2, 3, 0, 1, 0.25, 0.75},  // -1 takes the layer's colour
        {0, 3, 0, 0, 0.5, 0.0},    // no colour: 0; "Anchor" is not a kind: the layer's
        {5, 0, 1, 1, 1.0, 0.0},    // empty "x": the spread position
    };
    ASSERT_EQ(d->pointCount, 3);
    for (int32_t i = 0; i < 3; ++i) {
        const CPointData* p = s->getPoint(d, i);
        EXPECT_EQ(p->color, want[i].color) << i;
        EXPECT_EQ(p->kind, want[i].kind) << i;
        EXPECT_EQ(p->isFixedX, want[i].fixedX) << i;
        EXPECT_EQ(p->isFixedY, want[i].fixedY) << i;
        EXPECT_DOUBLE_EQ(p->x, want[i].x) << i;
        EXPECT_DOUBLE_EQ(p->y, want[i].y) << i;
        EXPECT_EQ(p->labelBase, '1') << i;  // children keep the fresh base
    }
}

// The single child gives one point until point-count is set, after which the count decides. The
// layer is not balanced, so a newly placed point would sit at x = 0; finding 0.25 at the end shows
// that the position was carried over.
TEST_F(ControlSurfaceLayerTest, ACountOverridesThePointChildren) {
    CControlSurfaceLayer* l = makeLayer({});
    makeChild(l, "ui:cs-point", "p", {{"x", "0.25"}});
    ASSERT_EQ(takeAll(l->rebuildPoints()), "");
    EXPECT_EQ(data(l)->pointCount, 1);
    ASSERT_EQ(takeAll(l->setAttribute(CString("point-count"), CString("2"), true)), "");
    ASSERT_EQ(takeAll(l->rebuildPoints()), "");
    EXPECT_EQ(data(l)->pointCount, 2);
    // The first point stays where it was: rebuilt points keep their positions.
    EXPECT_DOUBLE_EQ(s->getPoint(data(l), 0)->x, 0.25);
}

// The cases run in order on one layer and each starts from the values the one before left:
// is-fixed-y rebuilds when first set to true and not when set to true again. Unknown kinds such as
// "Anchor" and an empty base-point-num are ignored without an error.
TEST_F(ControlSurfaceLayerTest, OnlyChangedValuesRebuildThePoints) {
    CControlSurfaceLayer* l = makeLayer({{"point-count", "2"}, {"color", "1"}, {"kind", "point"}});
    struct Case {
        const char* attr;
        const char* value;
        bool rebuilds;
    } cases[] = {
        {"color", "1", false},           {"color", "2", true},          {"kind", "point", false},
        {"kind", "Anchor", false},       {"kind", "other", false},      {"kind", "anchor", true},
        {"is-balanced", "false", false}, {"is-balanced", "true", true}, {"is-fixed-x", "false", false},
        {"is-fixed-x", "true", true},    {"is-fixed-y", "true", true},  {"is-fixed-y", "true", false},
        {"base-point-num", "1", false},  {"base-point-num", "", false}, {"base-point-num", "B", true},
    };
    for (const Case& c : cases) {
        // Cleared before each case, because the flag is the sign of a rebuild here and would
        // otherwise still be set from an earlier case.
        s->redrawAllPending = false;
        ASSERT_EQ(takeAll(l->setAttribute(CString(c.attr), CString(c.value), true)), "") << c.attr;
        EXPECT_EQ(s->redrawAllPending, c.rebuilds) << c.attr << "=" << c.value;
    }
    // The template ends with the last accepted values, so the ignored "Anchor" and "other" left no
    // trace: kind is 3 from "anchor".
    EXPECT_EQ(l->getTemplatePoint().kind, 3);
    EXPECT_EQ(l->getTemplatePoint().labelBase, 'B');
}

// is-hidden is stored inverted, as visible. A new layer is visible, so the first is-hidden="false"
// changes nothing and asks for no redraw. The cases depend on their order, as each compares with
// the value set by the previous one for the same flag.
TEST_F(ControlSurfaceLayerTest, RecordFlagsRedrawOnlyWhenTheyChange) {
    CControlSurfaceLayer* l = makeLayer({});
    CLayerData* d = data(l);
    struct Case {
        const char* attr;
        const char* value;
        uint8_t CLayerData::*field;
        uint8_t want;
        bool redraws;
    } cases[] = {
        {"is-editable", "true", &CLayerData::editable, 1, true},
        {"is-editable", "true", &CLayerData::editable, 1, false},
        {"is-drag-segments", "true", &CLayerData::dragSegments, 1, true},
        {"is-drag-segments", "false", &CLayerData::dragSegments, 0, true},
        {"is-hidden", "false", &CLayerData::visible, 1, false},
        {"is-hidden", "true", &CLayerData::visible, 0, true},
        {"is-hidden", "false", &CLayerData::visible, 1, true},
    };
    for (const Case& c : cases) {
        s->clearRedrawMarks();
        ASSERT_EQ(takeAll(l->setAttribute(CString(c.attr), CString(c.value), true)), "") << c.attr;
        // The pointer to member lets one loop check three different flags of the record.
        EXPECT_EQ(d->*c.field, c.want) << c.attr << "=" << c.value;
        EXPECT_EQ(s->redrawAll, c.redraws) << c.attr << "=" << c.value;
    }
}

// The order holds point indexes and leaves the points themselves in place. Sorting goes by y on a
// vertical layer and by x otherwise, which is the opposite axis to the one counted points are
// spread along.
TEST_F(ControlSurfaceLayerTest, SortingAndOrientationOfTheDrawOrder) {
    CControlSurfaceLayer* l = makeLayer({});
    makeChild(l, "ui:cs-point", "p", {{"x", "0.9"}, {"y", "0.1"}});
    makeChild(l, "ui:cs-point", "p", {{"x", "0.1"}, {"y", "0.5"}});
    makeChild(l, "ui:cs-point", "p", {{"x", "0.5"}, {"y", "0.0"}});
    ASSERT_EQ(takeAll(l->rebuildPoints()), "");
    CLayerData* d = data(l);
    const auto order = [d] { return std::vector<int32_t>(d->order.begin(), d->order.end()); };
    EXPECT_EQ(order(), (std::vector<int32_t>{0, 1, 2}));
    // Vertical on an unsorted layer: only the flag.
    ASSERT_EQ(takeAll(l->setAttribute(CString("is-vertical"), CString("true"), true)), "");
    EXPECT_EQ(d->vertical, 1);
    EXPECT_EQ(order(), (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(takeAll(l->setAttribute(CString("is-sorted"), CString("true"), true)), "");
    // By y the points are 0.0 (point 2), 0.1 (point 0) and 0.5 (point 1).
    EXPECT_EQ(order(), (std::vector<int32_t>{2, 0, 1}));
    ASSERT_EQ(takeAll(l->setAttribute(CString("is-vertical"), CString("false"), true)), "");
    // On a sorted layer a change of orientation sorts again at once, now by x: 0.1 (point 1), 0.5
    // (point 2), 0.9 (point 0).
    EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, 0}));
    // Switching sorting off keeps the order it had.
    ASSERT_EQ(takeAll(l->setAttribute(CString("is-sorted"), CString("false"), true)), "");
    EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(ControlSurfaceLayerTest, PlainSettingsReachTheRecord) {
    CControlSurfaceLayer* l = makeLayer({{"freeform-drawing-distance-threshold", "0.2"},
                                         {"freeform-drawing-point-count", "12"},
                                         {"linked-layer", "other"},
                                         {"min-distance", "0.01"},
                                         {"filter-mode-value-list", ".filter-mode-values"}});
    CLayerData* d = data(l);
    EXPECT_DOUBLE_EQ(d->freeformDistance, 0.2);
    EXPECT_EQ(d->freeformPointCount, 12);
    EXPECT_EQ(utf8(d->linkedLayer), "other");
    EXPECT_DOUBLE_EQ(d->minDistance, 0.01);
    // A list name that starts with a dot is relative to the layer, so its full name is put in
    // front before it reaches the record.
    EXPECT_EQ(utf8(d->filterModeList), utf8(l->getFullName()) + ".filter-mode-values");
    // Defaults of a layer that sets nothing.
    CLayerData* e = data(makeLayer({}, "plain"));
    EXPECT_DOUBLE_EQ(e->freeformDistance, 0.05);
    EXPECT_EQ(e->freeformPointCount, 60);
    EXPECT_DOUBLE_EQ(e->minDistance, -1.0);
    EXPECT_EQ(e->visible, 1);
    EXPECT_EQ(e->editable, 0);
    EXPECT_TRUE(e->filterModeList.isEmpty());
}

// The record holds references that are resolved on demand. An empty attribute value succeeds and
// leaves the reference alone, so these attributes cannot be used to unbind a range or swatch.
TEST_F(ControlSurfaceLayerTest, RangesAndSwatchBindAndAnEmptyNameKeepsThem) {
    range("rx", "0", "1", false);
    range("ry", "0", "2", false);
    range("ra", "0", "3", false);
    auto* swatch = dynamic_cast<CColorSwatch*>(makeChild(ui, "ui:color-swatch", "sw"));
    CControlSurfaceLayer* l = makeLayer(
        {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"min-max-y-alt", "ui.ra"}, {"color-swatch", "ui.sw"}});
    CLayerData* d = data(l);
    EXPECT_EQ(d->rangeX.resolve(), ui->findChild(CString("rx")));
    EXPECT_EQ(d->rangeY.resolve(), ui->findChild(CString("ry")));
    EXPECT_EQ(d->rangeYAlt.resolve(), ui->findChild(CString("ra")));
    EXPECT_TRUE(d->rangeYAlt.reportsMissing());
    EXPECT_EQ(d->swatch.resolve(), swatch);
    EXPECT_TRUE(d->swatch.reportsMissing());
    for (const char* attr : {"min-max-x", "min-max-y", "min-max-y-alt", "color-swatch"})
        ASSERT_EQ(takeAll(l->setAttribute(CString(attr), CString(""), true)), "") << attr;
    EXPECT_EQ(d->rangeX.resolve(), ui->findChild(CString("rx")));
    EXPECT_EQ(d->rangeY.resolve(), ui->findChild(CString("ry")));
    EXPECT_EQ(d->rangeYAlt.resolve(), ui->findChild(CString("ra")));
    EXPECT_EQ(d->swatch.resolve(), swatch);
}

// There are two ways to fail: the name leads to nothing, or it leads to an object of another type.
// In both the attribute call returns an error and the record keeps what it had, so rangeX still
// resolves to "rx".
TEST_F(ControlSurfaceLayerTest, FailedLookupsKeepThePreviousBinding) {
    range("rx", "0", "1", false);
    makeChild(ui, "ui:color-swatch", "sw");
    CControlSurfaceLayer* l = makeLayer({{"min-max-x", "ui.rx"}});
    CLayerData* d = data(l);
    struct Case {
        const char* attr;
        const char* value;
        const char* message;
    } cases[] = {
        {"min-max-x", "ui.nothing", "refers to a non-existent object"},
        {"min-max-x", "ui.sw", "of incompatible type"},
        {"color-swatch", "ui.rx", "of incompatible type"},
    };
    for (const Case& c : cases) {
        const std::string err = takeAll(l->setAttribute(CString(c.attr), CString(c.value), true));
        EXPECT_NE(err.find(c.message), std::string::npos) << c.attr << ": " << err;
    }
    EXPECT_EQ(d->rangeX.resolve(), ui->findChild(CString("rx")));
    // The swatch was never bound, so after the failed attempt with a range it is still null.
    EXPECT_EQ(d->swatch.resolve(), nullptr);
}

TEST_F(ControlSurfaceLayerTest, ParametersAreBoundByTheirRoleNames) {
    CControlSurfaceLayer* l = makeLayer({});
    std::vector<CUIParam*> made;
    // kRoleCountOfRoles is the number of roles, while kRoleCount is the index of the role "count".
    // The children are made in role order, so made[r] is the parameter expected in slot r of the
    // record.
    for (int32_t r = 0; r < kRoleCountOfRoles; ++r)
        made.push_back(static_cast<CUIParam*>(makeChild(l, "ui:ui-param", layerRoleName(r),
                                                        {{"is-simple-attr", "true"},
                                                         {"simple-min-value", "0"},
                                                         {"simple-max-value", "1"},
                                                         {"shared-attribute-value", "0"}})));
    // A parameter with a name outside the roles is accepted as a child but gets no slot, and
    // roleOf() answers -1 for it.
    auto* other = static_cast<CUIParam*>(
        makeChild(l, "ui:ui-param", "ui-param-other", {{"is-simple-attr", "true"}, {"shared-attribute-value", "0"}}));
    drain();
    CLayerData* d = data(l);
    for (int32_t r = 0; r < kRoleCountOfRoles; ++r) EXPECT_EQ(d->params[r], made[r]) << layerRoleName(r);
    EXPECT_EQ(d->roleOf(other), -1);
    EXPECT_EQ(l->getCountParam(), made[kRoleCount]);
}

// The count parameter drives the number of points in both directions. Growing from 4 to 5 leaves
// the first four as they were and places only the new one; shrinking to 3 cuts from the end. The
// attribute point-count follows the parameter.
TEST_F(ControlSurfaceLayerTest, ACountParameterKeepsTheFirstPointsAndDropsTheLast) {
    CControlSurfaceLayer* l = bandLayer({{"count", "count"}, {"x", "x"}, {"y", "y"}, {"filter-mode", "mode"}});
    CLayerData* d = data(l);
    setAudio("count", 0, 0, 4);
    ASSERT_EQ(d->pointCount, 4);
    const std::vector<double> before = coords(l, false);
    std::vector<int32_t> modes;
    for (int32_t i = 0; i < 4; ++i) modes.push_back(s->getPoint(d, i)->filterMode);
    EXPECT_EQ(modes, (std::vector<int32_t>{1, 2, 3, 4}));
    setAudio("count", 0, 0, 5);
    ASSERT_EQ(d->pointCount, 5);
    std::vector<double> after = coords(l, false);
    EXPECT_EQ(std::vector<double>(after.begin(), after.begin() + 4), before);
    // The fifth band lies at 12000 on the range 0..20000, so its x is 0.6.
    EXPECT_DOUBLE_EQ(after[4], 12000.0 / 20000.0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(s->getPoint(d, i)->filterMode, modes[i]) << i;
    EXPECT_DOUBLE_EQ(l->getAttrDouble(CString("point-count")), 5.0);
    setAudio("count", 0, 0, 3);
    EXPECT_EQ(d->pointCount, 3);
    EXPECT_EQ(d->points.count(), 3);
    after = coords(l, false);
    EXPECT_EQ(after, std::vector<double>(before.begin(), before.begin() + 3));
}

// The requested 9 is cut to 6, and the parameter then sets pointCount to 3. The array may
// therefore be longer than pointCount, and code that walks the points has to stop at pointCount.
TEST_F(ControlSurfaceLayerTest, ADescribedCountStopsAtTheCountParametersMaximum) {
    CControlSurfaceLayer* l = bandLayer({{"count", "count"}, {"x", "x"}});
    ASSERT_EQ(takeAll(l->setAttribute(CString("point-count"), CString("9"), true)), "");
    ASSERT_EQ(takeAll(l->rebuildPoints()), "");
    // Six points were made (the maximum), the count then follows the parameter.
    EXPECT_EQ(data(l)->points.count(), 6);
    EXPECT_EQ(data(l)->pointCount, 3);
}

TEST_F(ControlSurfaceLayerTest, ParameterUpdatesMoveThePointsAndActivityReachesTheRecord) {
    CControlSurfaceLayer* l = bandLayer({{"count", "count"}, {"x", "x"}, {"y", "y"}});
    CLayerData* d = data(l);
    setAudio("x", 0, 1, 5000);
    setAudio("y", 0, 1, 6);
    // Values are scaled to the unit range of the layer's ranges: 5000 / 20000 = 0.25 for x, and (6
    // + 12) / 24 = 0.75 for y. Only point 1 is read, the index given to setAudio().
    EXPECT_DOUBLE_EQ(s->getPoint(d, 1)->x, 0.25);
    EXPECT_DOUBLE_EQ(s->getPoint(d, 1)->y, 0.75);
    EXPECT_EQ(d->inactive, 0);
    // The callbacks are called directly. Deactivating the x parameter alone is enough to mark the
    // whole layer's record inactive, and activating it again clears the mark.
    l->onUIParamDeactivate(d->params[kRoleX]);
    EXPECT_EQ(d->inactive, 1);
    l->onUIParamActivate(d->params[kRoleX]);
    EXPECT_EQ(d->inactive, 0);
}

}  // namespace

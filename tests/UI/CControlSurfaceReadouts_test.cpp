// The control surface's cursor read-outs: note names, the x text without a
// bridge, label placement, hiding, value visibility, the active colour, the
// hover parameter, one recomputation per pass, and the level difference
// between two spectra at the mouse column without allocating.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/SharedDescription.h"
#include "ControlSurfaceTestUtil.h"
#include "Core/CEventBridge.h"
#include "FontTestUtil.h"
#include "SpectrumParamTestUtil.h"
#include "StagedBuild.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumCurve.h"

// Tests what a control surface publishes for the cursor. The readout fixture builds one surface
// with a layer on fixed ranges, writes the geometry, mouse and point state straight into its
// fields, runs one update and reads the resulting "curpos-" attributes and crosshair fields back.
// One test sets the attributes directly instead, to check that the views of the loaded description
// follow them. The second fixture puts a spectrum container and a surface under one root view and
// compares levels of hand-made curves. Update calls report errors as text, so an empty string
// means success, and work that is posted, such as a requested update, takes effect after drain().
extern const unsigned char tesk_desc_spectrum_container_test[];
extern const unsigned char tesk_desc_control_surface[];

using namespace surfacetest;

namespace {

// Converts the attribute to a std::string, so that a failing EXPECT_EQ prints readable text and
// the expected values can be plain literals.
std::string text(CObject* o, const char* name) { return utf8(o->getAttrString(CString(name))); }

// Tests set s through readoutLayer() or directly from surface(). The members of the surface are
// written without going through layout or mouse events, so the numbers expected below depend on
// the geometry set here.
class ControlSurfaceReadoutsTest : public CSurfaceFixture {
protected:
    // A surface on a 200 x 100 view (plot the same) with one layer "bands"
    // whose x runs over the range "rx" and y over "ry" (-12..12).
    CTestLayer* readoutLayer(Attrs surfaceAttrs, const std::vector<std::pair<std::string, std::string>>& params,
                             const char* xMin = "0", const char* xMax = "100000") {
        // The ranges exist before the layer does, because the layer's attributes refer to them by
        // the paths "ui.rx" and "ui.ry".
        range("rx", xMin, xMax, false);
        range("ry", "-12", "12", false);
        s = surface(surfaceAttrs);
        // A null result is passed on instead of asserted, since ASSERT macros cannot be used in a
        // function that returns a value. Callers check the returned layer before they touch s.
        if (!s) return nullptr;
        // Turns on the x, y and bandwidth exports; the tests then read x and y texts from the
        // surface's attributes.
        for (const char* flag : {"is-export-x", "is-export-y", "is-export-bw"})
            EXPECT_EQ(takeAll(s->setAttribute(CString(flag), CString("true"), true)), "");
        CTestLayer* l =
            layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}, params);
        // Area and plot are the same size and share their origin, so view and plot coordinates
        // agree. Positions span one pixel less than the size: a normalised x maps to 199 * x and a
        // normalised y to 99 * (1 - y).
        s->area->totalRect = CViewRect{0.0, 0.0, 200.0, 100.0};
        s->plotLeft = 0.0;
        s->plotTop = 0.0;
        s->plotWidth = 200.0;
        s->plotHeight = 100.0;
        // With the mouse outside, the labels are hidden and the crosshair is -1, so a test of
        // visible read-outs needs this cleared.
        s->mouseOutside = false;
        return l;
    }
    // Runs one recomputation at the given mouse position and returns its error text. The default
    // is the middle row, which is more than 30 pixels from both edges and so leaves the label
    // alignment as it was.
    std::string update(double mx = 50.0, double my = 50.0) { return takeAll(s->updateCursorReadoutsAt(mx, my)); }

    CControlSurface* s = nullptr;
};

}  // namespace

// --- note names

TEST_F(ControlSurfaceReadoutsTest, NoteNamesAndCentsOfFrequencies) {
    // Cents are the rounded distance to the nearest equal-tempered note: 1200 * log2(452 / 440) is
    // about 46.6, so 452 Hz reads as A4 and 47. Octaves go below zero, as C-1 shows. Zero,
    // negative, infinite and NaN input gives an empty name and 0 cents.
    const struct {
        double f;
        const char* name;
        int32_t cents;
    } cases[] = {{440.0, "A4", 0},     {261.63, "C4", 0}, {466.16, "A#4", 0},
                 {27.5, "A0", 0},      {16.35, "C0", 0},  {452.0, "A4", 47},
                 {246.94, "B3", 0},    {415.3, "G#4", 0}, {8.18, "C-1", 1},
                 {0.0, "", 0},         {-440.0, "", 0},   {std::numeric_limits<double>::infinity(), "", 0},
                 {std::nan(""), "", 0}};
    for (const auto& c : cases) {
        // Both outputs start with values that no case expects, so an input that left them
        // untouched would fail. This matters for the invalid frequencies, where the outputs have
        // to be cleared.
        CString name("stale");
        int32_t cents = 99;
        EXPECT_EQ(CControlSurfaceBase::noteNameFromFrequency(c.f, name, cents), c.cents) << c.f;
        EXPECT_EQ(utf8(name), c.name) << c.f;
        EXPECT_EQ(cents, c.cents) << c.f;
    }
}

// Components are clamped to 0..1 before scaling by 255 and rounding: 1.2 becomes 255, -0.1 becomes
// 0, and 0.5 gives 127.5, which rounds up to 128. The start value -1 lies outside the byte range
// and shows up any component that was not written.
TEST_F(ControlSurfaceReadoutsTest, ColoursBecomeClampedRoundedBytes) {
    const struct {
        double in[3];
        int32_t out[3];
    } cases[] = {{{1.2, -0.1, 0.5}, {255, 0, 128}}, {{0.0, 1.0, 0.1}, {0, 255, 26}}};
    for (const auto& c : cases) {
        int32_t bytes[3] = {-1, -1, -1};
        CControlSurfaceBase::colorToBytes(c.in, bytes);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes[i], c.out[i]) << c.in[i];
    }
}

// --- x read-out

TEST_F(ControlSurfaceReadoutsTest, WithoutBridgesTheXTextIsAFrequency) {
    CTestLayer* l = readoutLayer({}, {{"count", "count"}});
    ASSERT_NE(l, nullptr);
    // The precision falls as the value grows: one decimal at 60, none at 440, and three
    // significant digits with a "k" from the thousands on. The detune is signed towards the
    // nearest note: 60 Hz lies about 49 cents under B1 (61.74 Hz) and about 51 above A#1, so it
    // reads B1 and -49.
    const struct {
        double value;
        const char *x, *note, *detune;
    } cases[] = {{60.0, "60.0", "B1", "-49"},
                 {440.0, "440", "A4", "0"},
                 {1234.0, "1.23k", "D#6", "-15"},
                 {12345.0, "12.3k", "G9", "-28"}};
    for (const auto& c : cases) {
        // The snap position stands for the point under the cursor.
        s->snapX = c.value / 100000.0;
        s->snapY = 0.5;
        ASSERT_EQ(update(), "");
        EXPECT_EQ(text(s, "curpos-x"), c.x) << c.value;
        EXPECT_EQ(text(s, "curpos-note"), c.note) << c.value;
        EXPECT_EQ(text(s, "curpos-detune"), c.detune) << c.value;
        // The crosshair follows the snap position too: for 440 it sits at 199 * 0.0044 = 0.8756,
        // not at the mouse column.
        EXPECT_DOUBLE_EQ(s->crosshairX, 199.0 * c.value / 100000.0);
    }
    // Without a snap position the mouse column gives x.
    s->snapX = s->snapY = 0.0;
    ASSERT_EQ(update(199.0 * 0.0044, 10.0), "");
    EXPECT_EQ(text(s, "curpos-x"), "440");
}

// The labels go beside the read-out column, on the side with more room.
TEST_F(ControlSurfaceReadoutsTest, TheLabelsSitBesideTheColumn) {
    CTestLayer* l = readoutLayer({}, {{"count", "count"}});
    ASSERT_NE(l, nullptr);
    // These are the values before the first update.
    EXPECT_EQ(text(s, "curpos-border"), "L0");
    EXPECT_EQ(text(s, "curpos-alignment-h"), "left");
    // The border is the distance from the named side plus a gap of 6: column 40 gives L46, and
    // column 150 on the 200 wide view gives 200 - 150 + 6 = R56. Column 99 still has more room to
    // its right, so it keeps the left border.
    const struct {
        double mouseX;
        const char *border, *side;
    } cases[] = {{40.0, "L46", "left"}, {99.0, "L105", "left"}, {150.0, "R56", "right"}, {199.0, "R7", "right"}};
    for (const auto& c : cases) {
        ASSERT_EQ(update(c.mouseX, 10.0), "");
        EXPECT_EQ(text(s, "curpos-border"), c.border) << c.mouseX;
        EXPECT_EQ(text(s, "curpos-alignment-h"), c.side) << c.mouseX;
    }
}

// Follows the y read-out through its sources in turn: a hovered point, an anchor, no point, and a
// dragged point. The steps share one surface, so each starts from the state the step before it
// left.
TEST_F(ControlSurfaceReadoutsTest, HoveredPointGivesTheValuesAndTheHoverParameter) {
    CTestLayer* l = readoutLayer({{"is-gain-shown", "true"}}, {{"count", "count"}, {"hover", "sel"}});
    ASSERT_NE(l, nullptr);
    // The layer's parameter for the hover role, bridged to "sel" above. The test reads it to see
    // what the surface sends out.
    CUIParam* hover = l->data()->params[kRoleHover];
    ASSERT_NE(hover, nullptr);
    CPointData* p = s->getPointByRef(CPointRef{l->index, 1});
    ASSERT_NE(p, nullptr);
    // The point's coordinates are normalised: 0.0044 of the x range is 440, while the mouse column
    // 50 would give about 25 thousand.
    p->x = 0.0044;
    p->y = 0.75;
    s->hovered = CPointRef{l->index, 1};
    ASSERT_EQ(update(), "");
    EXPECT_EQ(text(s, "curpos-x"), "440");
    // y through "ry": -12 + 24 x 0.75.
    EXPECT_EQ(text(s, "curpos-y"), "6.0");
    EXPECT_EQ(s->getAttrDouble(CString("curpos-y-opacity")), 1.0);
    // Rows count downwards, so a y of 0.75 lies a quarter of the way down: 0.25 * 99 = 24.75.
    EXPECT_DOUBLE_EQ(s->crosshairY, 0.25 * 99.0);
    // The new hover value reaches the parameter through the queue, so it is read after draining.
    // Points are counted from 1 there: point 1 reads as 2, which keeps 0 free for no point.
    drain();
    EXPECT_EQ(hover->getValues(0)[0], 2.0);
    // An anchor's line sits 15 points above the bottom.
    p->kind = 3;
    ASSERT_EQ(update(), "");
    EXPECT_DOUBLE_EQ(s->crosshairY, 99.0 - 15.0);
    // No point: the hover parameter reads 0.
    s->hovered = CPointRef();
    ASSERT_EQ(update(), "");
    drain();
    EXPECT_EQ(hover->getValues(0)[0], 0.0);
    // Without "is-gain-shown" the y text is hidden.
    // While a point is dragged along no segment the cursor follows it, on
    // the full plot height.
    s->activeSegment = 0;
    s->activePoint = CPointRef{l->index, 0};
    s->getPointByRef(s->activePoint)->y = 0.25;
    ASSERT_EQ(update(50.0, 10.0), "");
    EXPECT_EQ(text(s, "curpos-y"), "-6.0");
    // Ends the drag, so that the hidden y text checked next is not mixed up with the drag's own
    // read-out.
    s->activeSegment = -1;
    ASSERT_EQ(takeAll(s->setAttribute(CString("is-gain-shown"), CString("false"), true)), "");
    ASSERT_EQ(update(), "");
    EXPECT_EQ(text(s, "curpos-y"), "");
    EXPECT_EQ(s->getAttrDouble(CString("curpos-y-opacity")), 0.0);
}

// --- label placement

TEST_F(ControlSurfaceReadoutsTest, AFixedPositionPutsTheLabelsOnTopForGood) {
    // The alignment starts as "bottom", so reading "top" proves that the update wrote it. The rows
    // cover both edges and the middle, which would give different results if the position were not
    // fixed.
    CTestLayer* l = readoutLayer({{"is-readout-position-fixed", "true"}, {"curpos-alignment", "bottom"}}, {});
    ASSERT_NE(l, nullptr);
    for (double y : {95.0, 5.0, 50.0}) {
        ASSERT_EQ(update(50.0, y), "");
        EXPECT_EQ(text(s, "curpos-alignment"), "top") << y;
    }
}

TEST_F(ControlSurfaceReadoutsTest, LabelsMoveWithin30PixelsOfAnEdge) {
    CTestLayer* l = readoutLayer({{"curpos-alignment", "bottom"}}, {});
    ASSERT_NE(l, nullptr);
    // Mouse rows in order on a 100 px view and the alignment after each.
    const struct {
        double y;
        const char* alignment;
    } steps[] = {{50.0, "bottom"}, {69.0, "bottom"}, {72.0, "top"},    {50.0, "top"},
                 {31.0, "top"},    {27.0, "bottom"}, {60.0, "bottom"}, {90.0, "top"}};
    for (const auto& step : steps) {
        ASSERT_EQ(update(50.0, step.y), "");
        EXPECT_EQ(text(s, "curpos-alignment"), step.alignment) << step.y;
    }
}

// --- hiding and visibility

TEST_F(ControlSurfaceReadoutsTest, AnInactiveBridgedXHidesEveryReadout) {
    CTestLayer* l = readoutLayer({}, {{"count", "count"}, {"x", "x"}});
    ASSERT_NE(l, nullptr);
    // A first update with the x parameter active shows the labels, so the hiding further down can
    // be put down to the parameter change.
    ASSERT_EQ(update(), "");
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 0);
    EXPECT_GE(s->crosshairX, 0.0);
    CUIParam* x = l->data()->params[kRoleX];
    ASSERT_NE(x, nullptr);
    // Setting the element to -1 makes the bridged parameter inactive while the bridge itself stays
    // in place.
    ASSERT_EQ(takeAll(x->setAttribute(CString("element"), CString("-1"), true)), "");
    // A valid current point would otherwise keep its values visible, as the next test shows for
    // the mouse outside. Here an inactive x has to hide these as well.
    s->currentPoint = CPointRef{l->index, 0};
    ASSERT_EQ(update(), "");
    for (const char* name :
         {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
        EXPECT_EQ(s->getAttrInt(CString(name)), 1) << name;
    // -1 on both axes stands for no crosshair; 0 could not serve, because it is a valid column and
    // row.
    EXPECT_EQ(s->crosshairX, -1.0);
    EXPECT_EQ(s->crosshairY, -1.0);
}

TEST_F(ControlSurfaceReadoutsTest, OutsideTheSurfaceLabelsHideAndValuesFollowTheSelection) {
    CTestLayer* l = readoutLayer({}, {{"count", "count"}});
    ASSERT_NE(l, nullptr);
    // A second layer made without the x and y ranges. Its points show the "td" values, those of
    // "bands" the plain ones, so one selection leaves at most one of the two groups visible.
    const int32_t other = layer(s, "other", {{"is-editable", "true"}}, {{"count", "count"}})->index;
    s->mouseOutside = true;
    // A 1 means hidden. The labels and the spectrum read-out stay hidden in these cases, while the
    // value groups depend on the current point alone: its layer picks the group, and an empty
    // reference or a point index at or past the count hides both.
    const struct {
        CPointRef current;
        int values, tdValues;
    } cases[] = {{CPointRef{l->index, 1}, 0, 1},
                 {CPointRef{other, 1}, 1, 0},
                 // At or past the count: not valid.
                 {CPointRef{l->index, 3}, 1, 1},
                 {CPointRef(), 1, 1}};
    for (const auto& c : cases) {
        s->currentPoint = c.current;
        ASSERT_EQ(update(), "");
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 1);
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-spectrum")), 1);
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-values")), c.values) << c.current.layer << c.current.point;
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-td-values")), c.tdValues) << c.current.layer << c.current.point;
        EXPECT_EQ(s->crosshairX, -1.0);
    }
    // The right button hides them too.
    s->mouseOutside = false;
    // The mouse is inside again, so the button is the one reason left for hiding. Releasing it has
    // to bring the labels back on the next update.
    s->rightButtonDown = true;
    ASSERT_EQ(update(), "");
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 1);
    s->rightButtonDown = false;
    ASSERT_EQ(update(), "");
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 0);
}

TEST_F(ControlSurfaceReadoutsTest, TheActiveColourIsTheDrawnColourOrTheHue) {
    CTestLayer* l = readoutLayer({}, {{"count", "count"}});
    ASSERT_NE(l, nullptr);
    // The surface takes the colour from the draw point whose layer and point match the current
    // point, so one is added by hand instead of running a draw pass.
    auto* d = poolNew<CDrawPoint>();
    d->layer = l->index;
    d->point = 0;
    d->color = CString("CSPoint3");
    s->drawPoints.add(d);
    s->currentPoint = CPointRef{l->index, 0};
    // With colorized bands the hue is the point's x as a share of the plot width: 0 gives red, and
    // 200 / 3 of 200 is a third of the colour circle, which is green. Without them the draw
    // point's own colour is passed on and x plays no part.
    const struct {
        bool colorized;
        double x;
        const char* color;
    } cases[] = {{false, 100.0, "CSPoint3"}, {true, 0.0, "#ff0000"}, {true, 200.0 / 3.0, "#00ff00"}};
    for (const auto& c : cases) {
        ASSERT_EQ(
            takeAll(s->setAttribute(CString("colorized-bands-enable"), CString(c.colorized ? "true" : "false"), true)),
            "");
        d->x = c.x;
        ASSERT_EQ(update(), "");
        EXPECT_EQ(text(s, "curpos-active-color"), c.color) << c.x;
    }
}

// --- one recomputation per pass

TEST_F(ControlSurfaceReadoutsTest, TwoRequestsInOnePassPostOneUpdate) {
    CTestLayer* l = readoutLayer({{"is-readout-position-fixed", "true"}, {"curpos-alignment", "bottom"}}, {});
    ASSERT_NE(l, nullptr);
    // The queue belongs to the event bridge of a host object found from the surface. Its length is
    // used to count how many updates were posted.
    CObject* host = s->findEventBridge();
    ASSERT_NE(host, nullptr);
    auto* bridge = dynamic_cast<CUIEventBridge*>(host->getEventBridge());
    ASSERT_NE(bridge, nullptr);
    // The update the surface requests when it is made has run.
    drain();
    // The update that has just run moved the labels to the top because the position is fixed.
    // Putting "bottom" back makes the next recomputation visible.
    ASSERT_EQ(takeAll(s->setAttribute(CString("curpos-alignment"), CString("bottom"), true)), "");
    const int32_t before = bridge->queuedCount();
    // The first request posts the update and sets exportPending; the second finds the flag set and
    // adds nothing. The alignment is still "bottom" afterwards, so the work is put off and not
    // done inside the request.
    s->requestExportedReadoutsUpdate();
    s->requestExportedReadoutsUpdate();
    EXPECT_EQ(bridge->queuedCount() - before, 1);
    EXPECT_TRUE(s->exportPending);
    EXPECT_EQ(text(s, "curpos-alignment"), "bottom");
    drain();
    EXPECT_FALSE(s->exportPending);
    EXPECT_EQ(text(s, "curpos-alignment"), "top");
    // The next pass may post again.
    s->requestExportedReadoutsUpdate();
    EXPECT_EQ(bridge->queuedCount() - before, 1);
    drain();
}

// --- the shipped description

TEST_F(ControlSurfaceReadoutsTest, TheDescribedReadoutViewsFollowTheAttributes) {
    // The captions' fonts: the test font under the shipped names.
    fonttest::ensureTestFonts();
    // A function-local static, so the fonts are added once per process even if the test is
    // repeated; the font holder hangs on the shared root and not on this fixture.
    static const bool fonts = [] {
        CObject* holder = CObject::getSharedRoot()->findChild(CString("font"));
        for (const char* name : {"compact", "base"})
            fonttest::addFontObject(holder, name, {{"regular", "test/caption.fnt"}});
        return true;
    }();
    (void)fonts;
    audiotest::loadDescription(editorRoot, tesk_desc_control_surface);
    // The bridges the description names, on the fixture's parameters.
    const std::pair<const char*, const char*> bridges[] = {{"in-channel-names", "io-params.group-names"},
                                                           {"group-names", "io-params.group-names"},
                                                           {"grouping", "io-params.group-names"},
                                                           {"in-routing", "io-params.group-names"},
                                                           {"eq-freq", "freq"},
                                                           {"eq-gain", "y"},
                                                           {"eq-band-count", "count"},
                                                           {"eq-bw", "bw"},
                                                           {"eq-index", "mode"}};
    // Each bridge gets the name from the table with "-bridge" added. Several of them share one
    // parameter, since this test is about the links between attributes and views and not about
    // parameter values.
    for (const auto& b : bridges)
        makeChild(ui, "ui:param-bridge", (std::string(b.first) + "-bridge").c_str(),
                  {{"param", (std::string("plugin.modMain.") + b.second).c_str()},
                   {"interface-client", "ui.interface-client"}});
    range("min-max-freq", "20", "20000", true);
    range("min-max-gain", "-12", "12", false);
    range("min-max-spectrum", "-100", "0", false);
    drain();
    // No image sets are loaded here.
    s = surface({{"image-set", ""}});
    ASSERT_NE(s, nullptr);
    CObject* readouts = s->findChild("readouts");
    ASSERT_NE(readouts, nullptr);
    EXPECT_NE(s->findObject(s->getAttrString("zoom-in-label")), nullptr);
    // The attributes are set directly, without an update, so a failure points at the description's
    // link from surface to view. The values are samples and need not fit together.
    const struct {
        const char *view, *attr, *value;
    } texts[] = {
        {".readouts.row.x", "curpos-x", "1.23k"},         {".readouts.row.note", "curpos-note", "D#6"},
        {".readouts.row.detune", "curpos-detune", "-15"}, {".readouts.row.y", "curpos-y", "-3.5"},
        {".readouts.row.y-alt", "curpos-y-alt", "-40.0"}, {".readouts.row.bw", "curpos-bw", "1.00"},
        {".readouts.row.dyn", "curpos-dyn", "0.5"},       {".spectrum-readout.row.db-delta", "curpos-db-delta", "3.8"}};
    for (const auto& t : texts) {
        CObject* v = s->findObject(t.view);
        ASSERT_NE(v, nullptr) << t.view;
        ASSERT_EQ(takeAll(s->setAttributeLiteral(CString(t.attr), CString(t.value), true)), "");
        EXPECT_EQ(text(v, "title"), t.value) << t.view;
    }
    // A value and its unit label share one opacity attribute, so they come and go together. The
    // views turn it into "is-hidden" the other way round: 0 hides and 1 shows.
    const struct {
        const char *view, *attr;
    } opacities[] = {{".readouts.row.y", "curpos-y-opacity"},
                     {".readouts.row.bw", "curpos-bw-opacity"},
                     {".readouts.row.dyn", "curpos-dyn-opacity"},
                     {".spectrum-readout.row.db-delta", "curpos-db-delta-opacity"},
                     {".readouts.row.y-unit", "curpos-y-opacity"},
                     {".readouts.row.bw-unit", "curpos-bw-opacity"},
                     {".spectrum-readout.row.db-delta-unit", "curpos-db-delta-opacity"}};
    for (const auto& o : opacities) {
        CObject* v = s->findObject(o.view);
        ASSERT_NE(v, nullptr) << o.view;
        for (int32_t value : {0, 1}) {
            ASSERT_EQ(takeAll(s->setAttrInt(CString(o.attr), value, true)), "");
            EXPECT_EQ(v->getAttrBool(CString("is-hidden")), value == 0) << o.view;
        }
    }
    // The unit texts come from the description itself, so no attribute is set before they are
    // read.
    const struct {
        const char *view, *unit;
    } units[] = {{".readouts.row.x-unit", "Hz"},      {".readouts.row.detune-unit", "ct"},
                 {".readouts.row.y-unit", "dB gain"}, {".readouts.row.y-alt-unit", "dB"},
                 {".readouts.row.bw-unit", "oct"},    {".spectrum-readout.row.db-delta-unit", "dB"}};
    for (const auto& u : units) {
        CObject* v = s->findObject(u.view);
        ASSERT_NE(v, nullptr) << u.view;
        EXPECT_EQ(text(v, "title"), u.unit) << u.view;
    }
    // The rows sit beside the cursor's column, on the side it names.
    for (const char* side : {"right", "left"}) {
        // Builds "R120" or "L120", the same form that the surface writes: the letter of the side
        // followed by the distance.
        const std::string border = std::string(side[0] == 'r' ? "R" : "L") + "120";
        ASSERT_EQ(takeAll(s->setAttributeLiteral(CString("curpos-alignment-h"), CString(side), true)), "");
        ASSERT_EQ(takeAll(s->setAttributeLiteral(CString("curpos-border"), CString(border.c_str()), true)), "");
        for (const char* row : {".readouts.row", ".spectrum-readout.row"}) {
            EXPECT_EQ(text(s->findObject(row), "placement"), side) << row;
            EXPECT_EQ(text(s->findObject(row), "outer-border"), border) << row;
        }
    }
    for (const char* alignment : {"top", "bottom"}) {
        ASSERT_EQ(takeAll(s->setAttributeLiteral(CString("curpos-alignment"), CString(alignment), true)), "");
        EXPECT_EQ(text(s->findObject(".readouts.row.x"), "text-alignment-v"), alignment);
    }
    // Hides first and then shows, so that both changes are seen and a view stuck in either state
    // fails.
    for (int hidden : {1, 0}) {
        ASSERT_EQ(takeAll(s->setAttrInt(CString("curpos-hide-labels"), hidden, true)), "");
        ASSERT_EQ(takeAll(s->setAttrInt(CString("curpos-hide-spectrum"), hidden, true)), "");
        EXPECT_EQ(readouts->getAttrBool(CString("is-hidden")), hidden == 1);
        EXPECT_EQ(s->findChild("spectrum-readout")->getAttrBool(CString("is-hidden")), hidden == 1);
    }
}

// --- level difference of two spectra

namespace {

// Adds nothing to CSpectrum; it is the type created for the id "test:recording-spectrum", with the
// handlers of CSpectrum.
class CPlainSpectrum : public CSpectrum {};

// The surface reaches the spectra through the container named in its "spectrum-container"
// attribute. The tests fill the primary, secondary and static spectrum of that container and then
// ask the surface for the difference at a column.
class ControlSurfaceDbDeltaTest : public spectest::CSpectrumParamFixture {
protected:
    void SetUp() override {
        // Class registration outlasts a single test, so it runs once per process. It comes before
        // the base SetUp and the description, which may already create objects of these classes.
        static const bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:recording-spectrum", createObjectOf<CPlainSpectrum>, CSpectrum::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            // The surface fixture may have made the shared root first,
            // without the spectrum fixture's event counter.
            if (CObject::getSharedRoot() && !findCreator(CString("test:event-counter"))) {
                // Registers the counter class here just when the shared root already exists and no
                // creator for it is known.
                static const CClassIdEntry counter[] = {
                    uiparamtest::classEntry<spectest::CEventCounter>("test:event-counter"),
                    {nullptr, nullptr, nullptr}};
                EXPECT_EQ(takeAll(registerClassTable(counter)), "");
            }
            return true;
        }();
        (void)registered;
        CSpectrumParamFixture::SetUp();
        audiotest::loadDescription(editorRoot, tesk_desc_spectrum_container_test);
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        makeChild(ui, "ui:value-list-manual", "palette-colors");
        // The palette refers to the colour list by path, so the list is made on the line before.
        makeChild(ui, "ui:dynamic-palette", "palette", {{"color-list", "ui.palette-colors"}});
        top = makeChild(ui, "ui:view", "main", {{"is-root-view", "true"}});
        const std::vector<std::pair<const char*, const char*>> attrs = {
            {"color-swatch", "ui.color-swatch-spectrum"},
            {"import-slot-count", "0"},
            {"use-underlay", "false"},
            {"viz-name-extra", "plugin.modMain.modSpectrum-sec"},
            {"static-spectrum-count-max", "2"},
            {"spectrum-tag", "test:spectrum"},
            {"export-label-tag", "test:label"}};
        CObject* o = nullptr;
        ASSERT_EQ(stagedtest::buildStaged(top, "ui:spectrum-container", "spectra", {attrs.begin(), attrs.end()}, &o,
                                          [](CObject* c) {
                                              // Links the five parameters of a static spectrum to
                                              // their bridges, for example "ui-param-static-data"
                                              // to "specstatic-data-bridge". This happens in the
                                              // callback of the staged build.
                                              for (const char* p : {"data", "enable", "color", "name", "shift"})
                                                  bridged(c, (std::string("ui-param-static-") + p).c_str(),
                                                          (std::string("specstatic-") + p + "-bridge").c_str());
                                          }),
                  "");
        container = dynamic_cast<CSpectrumContainer*>(o);
        ASSERT_NE(container, nullptr);
        CAttrMap map;
        map.setText("interface-client", "ui.interface-client");
        // The path is made of the names given above: the root view "main" and its child "spectra".
        // Renaming either one breaks the link.
        map.setText("spectrum-container", "ui.main.spectra");
        s = dynamic_cast<CControlSurface*>(linktest::make(top, "ui:control-surface", "cs", &map));
        ASSERT_NE(s, nullptr);
        drain();
        s->mouseOutside = false;
        // The tests use these views without checking them, so a missing one stops here.
        ASSERT_NE(container->getMainSlot().primaryView, nullptr);
        ASSERT_NE(container->getMainSlot().secondaryView, nullptr);
        ASSERT_NE(container->getStaticSpectrum(0), nullptr);
    }
    // Data in the view and a drawn curve at the levels (dB) on rows 0..100
    // for -100..0 dB.
    static void curve(CSpectrum* view, const std::vector<double>& levels) {
        // A curve needs two things to count: a record marked as present, and points to read levels
        // from. The records are the same for all views, so the differences in the tests come from
        // the points alone.
        CSpectrumCurve* c = view->getCurve();
        c->setChannelCount(1);
        CAudioVizDataSpectrum* r = c->records[0];
        r->sampleRate = 48000.0;
        r->blockSize = 64;
        // A block of 64 samples has 64 / 2 + 1 = 33 frequency bins.
        ASSERT_TRUE(r->values.setCount(33));
        for (int32_t i = 0; i < 33; ++i) r->values[i] = 1.0;
        // The record is marked present before the merge, so that the merge takes it in.
        c->present[0] = 1;
        c->mergeRecords();
        c->dbBottom = -100.0;
        c->dbTop = 0.0;
        c->topRow = 0.0;
        c->bottomRow = 100.0;
        // Old points are dropped first, because tests call this again on the same view.
        c->points.resize(0);
        // Point i lies at column i, so a test can pick a level by its index. With 0 dB on row 0
        // and -100 dB on row 100 the row is simply the negated level: -26.25 dB lies on row 26.25.
        for (size_t i = 0; i < levels.size(); ++i) c->points.add(CPathPoint{static_cast<double>(i), -levels[i]});
    }
    std::string delta(double column) { return takeAll(s->updateDbDeltaReadoutAt(column)); }

    CObject* top = nullptr;
    CSpectrumContainer* container = nullptr;
    CControlSurface* s = nullptr;
};

}  // namespace

TEST_F(ControlSurfaceDbDeltaTest, TheDifferenceAtTheColumnWithOneDecimal) {
    CSpectrum* main = container->getMainSlot().primaryView;
    CSpectrum* secondary = container->getMainSlot().secondaryView;
    curve(main, {-20.0, -30.0, -40.0});
    curve(secondary, {-20.0, -26.25, -43.5});
    // The result is the other spectrum minus the main one: -26.25 - (-30) = 3.75, shown as 3.8.
    // Columns are rounded to the nearest point and not interpolated: 0.4 reads point 0, and 1.5
    // reads point 2, giving -43.5 - (-40) = -3.5.
    const struct {
        double column;
        const char* text;
    } cases[] = {{0.0, "0.0"},  {0.4, "0.0"},  {1.0, "3.8"},
                 {1.5, "-3.5"}, {2.0, "-3.5"}, {3.0, "0.0"},  // past both curves: -300 on both sides
                 {-1.0, "0.0"}};
    for (const auto& c : cases) {
        ASSERT_EQ(delta(c.column), "");
        EXPECT_EQ(text(s, "curpos-db-delta"), c.text) << c.column;
        EXPECT_EQ(s->getAttrDouble(CString("curpos-db-delta-opacity")), 1.0) << c.column;
    }
    // A column past the end of the main curve only: against -300.
    curve(secondary, {-20.0, -26.25, -43.5, -50.0});
    // The secondary curve still has a point here and the main one does not: -50 - (-300) = 250.
    ASSERT_EQ(delta(3.0), "");
    EXPECT_EQ(text(s, "curpos-db-delta"), "250.0");
}

// The static spectrum gives -8 - (-20) = 12. The secondary has the same level as the main one, so
// choosing it would read 0.0.
TEST_F(ControlSurfaceDbDeltaTest, TheStaticSpectrumComesBeforeTheSecondary) {
    curve(container->getMainSlot().primaryView, {-20.0});
    curve(container->getMainSlot().secondaryView, {-20.0});
    curve(container->getStaticSpectrum(0), {-8.0});
    ASSERT_EQ(delta(0.0), "");
    EXPECT_EQ(text(s, "curpos-db-delta"), "12.0");
}

TEST_F(ControlSurfaceDbDeltaTest, WithoutBothSpectraOrWhileHiddenTheTextStaysAndFades) {
    curve(container->getMainSlot().primaryView, {-20.0});
    curve(container->getMainSlot().secondaryView, {-15.0});
    ASSERT_EQ(delta(0.0), "");
    EXPECT_EQ(text(s, "curpos-db-delta"), "5.0");
    // Hiding changes the opacity and leaves the text, so the last number can fade out in place
    // without turning blank or jumping to another value.
    s->mouseOutside = true;
    ASSERT_EQ(delta(0.0), "");
    EXPECT_EQ(s->getAttrDouble(CString("curpos-db-delta-opacity")), 0.0);
    EXPECT_EQ(text(s, "curpos-db-delta"), "5.0");
    s->mouseOutside = false;
    // The mouse is inside again and the curve keeps its points; clearing the present mark is
    // enough to make the secondary spectrum count as missing.
    container->getMainSlot().secondaryView->getCurve()->present[0] = 0;
    ASSERT_EQ(delta(0.0), "");
    EXPECT_EQ(s->getAttrDouble(CString("curpos-db-delta-opacity")), 0.0);
    EXPECT_EQ(text(s, "curpos-db-delta"), "5.0");
}

TEST_F(ControlSurfaceDbDeltaTest, EveryFrameAllocatesNothing) {
    curve(container->getMainSlot().primaryView, {-20.0, -30.0});
    curve(container->getMainSlot().secondaryView, {-20.0, -25.0});
    // The first pass publishes; steady passes then allocate nothing. The
    // frame's pass reads no mouse without a window (both levels -300); the
    // surface has nothing else to draw.
    (void)s->prepareDraw();
    EXPECT_EQ(text(s, "curpos-db-delta"), "0.0");
    int64_t before = alloccount::count();
    // With an unchanged result nothing is published again, so repeated frames leave the allocation
    // count where it was.
    for (int i = 0; i < 50; ++i) (void)s->prepareDraw();
    EXPECT_EQ(alloccount::count() - before, 0);
    ASSERT_EQ(delta(1.0), "");
    before = alloccount::count();
    // Calls the surface directly instead of through delta(), which would build a std::string
    // inside the measured loop. A null result means no error.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(s->updateDbDeltaReadoutAt(1.0), nullptr);
    EXPECT_EQ(alloccount::count() - before, 0);
    EXPECT_EQ(text(s, "curpos-db-delta"), "5.0");
    // A change is published.
    // The counter sees the framework's allocations.
    before = alloccount::count();
    {
        // Proves that the counter works: if it missed this array, the zero counts above would mean
        // nothing.
        CArray<double> probe;
        probe.resize(1000);
    }
    EXPECT_GT(alloccount::count() - before, 0);
    curve(container->getMainSlot().secondaryView, {-20.0, -21.0});
    // The secondary level changed from -25 to -21, so the difference goes from 5.0 to -21 - (-30)
    // = 9.0. This rules out that the quiet passes came from the read-out having stopped updating.
    ASSERT_EQ(delta(1.0), "");
    EXPECT_EQ(text(s, "curpos-db-delta"), "9.0");
}

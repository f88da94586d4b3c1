// The control surface's handle layout: the plot area (slider margins, the
// whole view otherwise), the handles built from the layers (range flags,
// end points, fixed anchors, colours), slider bars, segments, and the
// failure without a colour swatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ControlSurfaceTestUtil.h"
#include "ImageTestUtil.h"
#include "Other/CImageSet.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"

using namespace surfacetest;

// Checks the geometry that the surface works out from its layers' records. The fixture gives a
// surface an image set with known frame sizes and a fixed rectangle, fills layer records directly
// or through bridge parameters, and then runs onViewAreaUpdate(). That one call fills drawPoints,
// drawSegments, sliderBars and the label and hairline views, which the tests compare with numbers
// worked out from the frames. The records may be changed at will between passes, but the results
// change only with the next layout.
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_rulers[];
extern const unsigned char tesk_desc_ui_control_surface[];

namespace {

// "test:slider-count-listener": counts "slider-count-changed" of the object
// it follows.
class CSliderCountListener : public CObject {
public:
    // A null trace tells the caller that the event was handled without an error.
    CErrorTrace* onSliderCountChanged() {
        ++changes;
        return nullptr;
    }
    // The base class's handlers are registered first, then the one added here. The event name in
    // the binding has to match the handler name passed to listenObject() in the test that uses
    // this class.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CSliderCountListener, "slider-count-changed", onSliderCountChanged);
    }
    int changes = 0;
};

// The view's rectangle in the window.
constexpr CViewRect kRect{10.0, 20.0, 400.0, 300.0};

class ControlSurfaceLayoutTest : public CSurfaceFixture {
protected:
    void SetUp() override {
        CSurfaceFixture::SetUp();
        // SetUp runs before each test, but the class table is registered only once per process,
        // through the initialiser of a local static. The table is static too, so it stays valid
        // after the lambda returns.
        static const bool registered = [] {
            static const CClassIdEntry table[] = {classEntry<CSliderCountListener>("test:slider-count-listener"),
                                                  {nullptr, nullptr, nullptr}};
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // Frames at scale 1: point, anchor, the vertical and horizontal
        // slider handles with their start and end caps.
        const int32_t frames[][3] = {{0, 36, 36},   {30, 46, 52},  {100, 44, 76}, {102, 12, 46},
                                     {104, 12, 48}, {200, 76, 44}, {202, 46, 12}, {204, 48, 12}};
        // Each row is a frame index, a width and a height. Slider frames go in steps of two from a
        // base: 100 is the vertical handle, 102 its start cap and 104 its end cap; 200, 202 and
        // 204 are the horizontal ones.
        for (const auto& f : frames) imagetest::addFrame(set, f[0], f[1], f[2]);
        for (const unsigned char* d : {tesk_desc_ui_views, tesk_desc_ui_controls, tesk_desc_ui_rulers})
            audiotest::loadDescription(editorRoot, d);
    }
    // A surface over kRect at window and pixel scale `scale`.
    CControlSurface* makeSurface(Attrs attrs = {}, double scale = 1.0) {
        // s is replaced on each call, so a test can go on with a second surface. Pointers to layer
        // records or handles taken from the former surface must not be used with the new one.
        s = surface(attrs);
        if (!s) return nullptr;
        // The label and hairline templates (beside the surface's own, unused).
        audiotest::loadDescription(s, tesk_desc_ui_control_surface);
        // Handle sizes, slider margins and caps are taken from the frames of this set, so it is
        // assigned before a test runs its first layout.
        s->imageSet = &set;
        static_cast<CView*>(top)->area->setScale(scale, scale);
        s->area->totalRect = kRect;
        s->area->clipRect = kRect;
        return s;
    }
    // A layer of `count` points, each at (x, y) (raw values the same).
    CLayerData* addLayer(const char* name, int32_t count, bool vertical, Attrs attrs = {{"is-editable", "true"}}) {
        CTestLayer* l = layer(s, name, attrs, {});
        CLayerData* d = l->data();
        // Orientation is written straight into the record, without going through the is-vertical
        // attribute.
        d->vertical = vertical ? 1 : 0;
        EXPECT_EQ(takeAll(s->setPointCount(l->index, count)), "");
        // The points are spread along x with y at 0.5: three points get x = 0, 0.5, 1. A single
        // point is put at 0.5, which also avoids dividing by zero.
        for (int32_t i = 0; i < count; ++i) place(d, i, count > 1 ? double(i) / (count - 1) : 0.5, 0.5);
        return d;
    }
    // Sets the raw and the shown values together. The layout takes a handle's position from x and
    // y but judges its range by the raw values, so setting only one pair would give a mixed
    // result.
    void place(CLayerData* d, int32_t i, double x, double y) {
        CPointData* p = s->getPoint(d, i);
        p->x = p->rawX = x;
        p->y = p->rawY = y;
    }
    // The test tree is not laid out: the rectangle is set each time.
    std::string layout() {
        s->area->totalRect = kRect;
        s->area->clipRect = kRect;
        return takeAll(s->onViewAreaUpdate(kRect, kRect));
    }
    // A layer "bands" of the band count (3 in group 0) on linear ranges,
    // with the count, position and filter-mode roles on their bridges.
    CLayerData* bandLayer() {
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        CTestLayer* l = layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}},
                              {{"count", "count"}, {"x", "x"}, {"y", "y"}, {"filter-mode", "mode"}});
        return l->data();
    }
    static bool hidden(CView* v) { return v->getAttrBool("is-hidden"); }

    // The surface holds a pointer to this set, so the set has to stay alive for as long as layouts
    // run.
    CImageSet set;
    CControlSurface* s = nullptr;
};

}  // namespace

// Each margin is half the handle frame, so that a handle at the very end still fits in the view:
// 66 / 2 = 33 and 114 / 2 = 57 at scale 1.5. On a vertical layer the y margin applies even for one
// point, but the x margin needs at least two.
TEST_F(ControlSurfaceLayoutTest, SliderMarginsComeFromTheHandleFrameOutsideSliderModeThePlotIsTheView) {
    struct Case {
        const char* name;
        bool slider;
        int32_t points;
        double marginX, marginY;
    } cases[] = {
        // Frame 100 is 44 x 76 at scale 1, 66 x 114 at scale 1.5.
        {"five points", true, 5, 33.0, 57.0},
        {"one point", true, 1, 0.0, 57.0},
        {"not slider mode", false, 5, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(makeSurface({{"is-slider-mode", c.slider ? "true" : "false"}}, 1.5), nullptr);
        addLayer("v", c.points, true);
        ASSERT_EQ(layout(), "");
        EXPECT_EQ(s->plotLeft, c.marginX);
        EXPECT_EQ(s->plotTop, c.marginY);
        // The margin is taken off both sides: with five points the plot is 400 - 66 = 334 wide and
        // 300 - 114 = 186 high.
        EXPECT_EQ(s->plotWidth, kRect.width - 2.0 * c.marginX);
        EXPECT_EQ(s->plotHeight, kRect.height - 2.0 * c.marginY);
        s->destroy();
    }
}

TEST_F(ControlSurfaceLayoutTest, AHorizontalLayerTakesItsMarginsAcross) {
    ASSERT_NE(makeSurface({{"is-slider-mode", "true"}}), nullptr);
    addLayer("h", 3, false);
    ASSERT_EQ(layout(), "");
    // Frame 200 is 76 x 44: the x margin from its width, the y margin
    // because the layer has two points or more.
    EXPECT_EQ(s->plotLeft, 38.0);
    EXPECT_EQ(s->plotTop, 22.0);
}

TEST_F(ControlSurfaceLayoutTest, AnEmptyViewKeepsAPositivePlotSize) {
    ASSERT_NE(makeSurface(), nullptr);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->plotWidth, kRect.width);
    const CViewRect empty{0.0, 0.0, 0.0, 0.0};
    // onViewAreaUpdate() is called directly here, because layout() would put kRect back. With no
    // area the plot size stops at 0.001 instead of 0, and no handles are made.
    s->area->totalRect = empty;
    ASSERT_EQ(takeAll(s->onViewAreaUpdate(empty, empty)), "");
    EXPECT_EQ(s->plotWidth, 0.001);
    EXPECT_EQ(s->plotHeight, 0.001);
    EXPECT_EQ(s->drawPoints.count(), 0);
}

// Layers are laid out from the last to the first. Layer 1 has its own swatch and gets its three
// handles; layer 0 then finds neither its own nor one on the surface, and the pass ends with an
// error. The handles made up to that point stay in drawPoints.
TEST_F(ControlSurfaceLayoutTest, WithoutAnySwatchTheLayoutStopsAndKeepsTheLayersBefore) {
    ASSERT_NE(makeSurface({{"color-swatch", ""}}), nullptr);
    addLayer("first", 2, true);
    addLayer("second", 3, true, {{"is-editable", "true"}});
    // The second layer is laid out first, with its own swatch.
    s->setLayerColorSwatch(1, swatch);
    const std::string err = layout();
    EXPECT_NE(err.find("Unable to locate color swatch"), std::string::npos) << err;
    EXPECT_NE(err.find("CControlSurfaceVisual"), std::string::npos) << err;
    ASSERT_EQ(s->drawPoints.count(), 3);
    for (const CDrawPoint* d : s->drawPoints) EXPECT_EQ(d->layer, 1);
    // With the surface's swatch the first layer is laid out too, on top.
    s->setLayerColorSwatch(0, swatch);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawPoints.count(), 5);
    // The list now holds three handles of layer 1 and then two of layer 0, so the last entry,
    // index 4, belongs to layer 0.
    EXPECT_EQ(s->drawPoints[4]->layer, 0);
}

// The unit range has a tolerance of 0.00001 on both sides, with the limit itself excluded:
// 1.000009 is in range and 1.00001 is not. One point serves all cases, which works because each
// case rewrites both raw values and both shown values.
TEST_F(ControlSurfaceLayoutTest, RawValuesJustOutsideTheUnitRangeAreOutOfRangeButTheHandleIsClamped) {
    struct Case {
        double rawX, rawY;
        bool inRange;
    } cases[] = {
        {1.000009, 0.5, true}, {1.00001, 0.5, false}, {-0.000009, 0.5, true}, {-0.00001, 0.5, false},
        {0.5, 1.000009, true}, {0.5, 1.00001, false}, {0.5, -0.00001, false}, {0.5, 0.5, true},
    };
    ASSERT_NE(makeSurface(), nullptr);
    CLayerData* d = addLayer("l", 1, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rawX);
        SCOPED_TRACE(c.rawY);
        CPointData* p = s->getPoint(d, 0);
        p->rawX = c.rawX;
        p->rawY = c.rawY;
        p->x = c.rawX < 0.0 ? 0.0 : c.rawX > 1.0 ? 1.0 : c.rawX;
        p->y = c.rawY < 0.0 ? 0.0 : c.rawY > 1.0 ? 1.0 : c.rawY;
        ASSERT_EQ(layout(), "");
        ASSERT_EQ(s->drawPoints.count(), 1);
        const CDrawPoint* h = s->drawPoints[0];
        EXPECT_EQ(h->isInRange != 0, c.inRange);
        EXPECT_GE(h->x, 0.0);
        // The two axes differ: x runs over the width minus one, up to 399, while y runs over the
        // full height, up to 300.
        EXPECT_LE(h->x, kRect.width - 1.0);
        EXPECT_GE(h->y, 0.0);
        EXPECT_LE(h->y, kRect.height);
    }
}

TEST_F(ControlSurfaceLayoutTest, HandlesSitOnThePlotInWindowPixelsWithFrameSizedHitRects) {
    ASSERT_NE(makeSurface(), nullptr);
    CLayerData* d = addLayer("l", 2, false);
    place(d, 0, 0.25, 0.75);
    place(d, 1, 1.0, 0.0);
    s->getPoint(d, 1)->color = 1;
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawPoints.count(), 2);
    const CDrawPoint* a = s->drawPoints[0];
    const CDrawPoint* b = s->drawPoints[1];
    // x = 0.25 x 399 = 99.75, y = 0.25 x 300 = 75.
    EXPECT_EQ(a->x, 99.75);
    // The y axis points up in the data and down on the screen, so 0.75 becomes (1 - 0.75) x 300 =
    // 75, and the point with y = 0 below lands at 300.
    EXPECT_EQ(a->y, 75.0);
    EXPECT_EQ(a->pixelPos[0], 110);  // 10 + 99.75, halves away from zero
    EXPECT_EQ(a->pixelPos[1], 95);
    EXPECT_EQ(b->x, 399.0);
    EXPECT_EQ(b->y, 300.0);
    EXPECT_EQ(a->frameIndex, 0);
    EXPECT_EQ(a->point, 0);
    EXPECT_EQ(b->point, 1);
    // Frame 0 (36 x 36) at 0.85, centred.
    EXPECT_DOUBLE_EQ(a->width, 30.6);
    EXPECT_DOUBLE_EQ(a->height, 30.6);
    EXPECT_DOUBLE_EQ(a->left, 99.75 - 15.3);
    EXPECT_DOUBLE_EQ(a->top, 75.0 - 15.3);
    // The point's colour number selects a swatch entry: 0, the value left on point 0, gives
    // "CSPointOff" and 1 gives "CSPoint".
    EXPECT_EQ(utf8(a->color), "CSPointOff");
    EXPECT_EQ(utf8(b->color), "CSPoint");
    // The off flag does not follow from the colour. A handle drawn with entry 0 is not off unless
    // its band is switched off.
    EXPECT_EQ(a->isOff, 0);
    // The hit test finds the laid-out handle.
    EXPECT_EQ(s->hitTestPoint(true, false, false, 100.0, 80.0, 1e9), 0);
}

TEST_F(ControlSurfaceLayoutTest, SimpleXYEndPointsAreLargerAndFlagged) {
    ASSERT_NE(makeSurface({{"is-simple-xy-param-mode", "true"}}), nullptr);
    addLayer("curve", 4, false);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawPoints.count(), 4);
    const double inner = s->drawPoints[1]->width;
    EXPECT_DOUBLE_EQ(inner, 36.0 * 0.85);
    // Only the first and last of the four points are end points. Their handles are 1.3 times the
    // inner size: 30.6 x 1.3 = 39.78.
    const std::vector<int32_t> ends = {1, 0, 0, 1};
    for (int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const CDrawPoint* h = s->drawPoints[k];
        EXPECT_EQ(h->isEndPoint, ends[k]);
        EXPECT_DOUBLE_EQ(h->width, ends[k] ? inner * 1.3 : inner);
        EXPECT_DOUBLE_EQ(h->height, ends[k] ? inner * 1.3 : inner);
    }
    // Outside simple-xy mode there are no end points.
    ASSERT_NE(makeSurface(), nullptr);
    addLayer("curve", 4, false);
    ASSERT_EQ(layout(), "");
    for (const CDrawPoint* h : s->drawPoints) EXPECT_EQ(h->isEndPoint, 0);
}

// With a fixed y the anchor ignores its own value of 0.5 and sits 15 pixels times the window scale
// above the bottom, at 270 for scale 2. Without it the value counts again and gives 150 at any of
// these scales, as the plot height is set directly and does not grow with the scale.
TEST_F(ControlSurfaceLayoutTest, AFixedAnchorSitsFifteenScaledPixelsAboveThePlotBottom) {
    struct Case {
        double scale;
        bool fixedY;
        double y;
    } cases[] = {
        {2.0, true, 300.0 - 30.0},
        {1.0, true, 300.0 - 15.0},
        {2.0, false, 150.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        SCOPED_TRACE(c.fixedY);
        ASSERT_NE(makeSurface({}, c.scale), nullptr);
        CLayerData* d = addLayer("anchors", 1, false);
        CPointData* p = s->getPoint(d, 0);
        // Kind 3 is an anchor. It is drawn with frame 30 instead of frame 0.
        p->kind = 3;
        p->isFixedY = c.fixedY ? 1 : 0;
        ASSERT_EQ(layout(), "");
        ASSERT_EQ(s->drawPoints.count(), 1);
        const CDrawPoint* h = s->drawPoints[0];
        EXPECT_EQ(h->isAnchor, 1);
        EXPECT_EQ(h->frameIndex, 30);
        EXPECT_EQ(h->y, c.y);
        // Frame 30 (46 x 52) at the window scale, 0.85 and 0.7.
        EXPECT_DOUBLE_EQ(h->width, 46.0 * c.scale * 0.85 * 0.7);
        EXPECT_DOUBLE_EQ(h->height, 52.0 * c.scale * 0.85 * 0.7);
        s->destroy();
    }
}

// Handles are listed from the last layer to the first, so a layer made earlier ends up later in
// the list. Hiding layer b removes its two handles, while the others keep their layer indexes: the
// list becomes 2, 0 and is not renumbered.
TEST_F(ControlSurfaceLayoutTest, HiddenLayersHaveNoHandlesAndTheFirstLayerIsLast) {
    ASSERT_NE(makeSurface(), nullptr);
    addLayer("a", 1, false);
    CLayerData* b = addLayer("b", 2, false);
    addLayer("c", 1, false);
    ASSERT_EQ(layout(), "");
    std::vector<int32_t> order;
    for (const CDrawPoint* d : s->drawPoints) order.push_back(d->layer);
    EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 1, 0}));
    b->visible = 0;
    ASSERT_EQ(layout(), "");
    order.clear();
    for (const CDrawPoint* d : s->drawPoints) order.push_back(d->layer);
    EXPECT_EQ(order, (std::vector<int32_t>{2, 0}));
}

// A layer gets segments only when its dragSegments flag is set, one between each pair of
// neighbours, so three points give two. The ends are window coordinates that are not rounded,
// unlike a handle's pixelPos: the first segment ends at 10 + 199.5 = 209.5.
TEST_F(ControlSurfaceLayoutTest, SegmentsJoinNeighboursInWindowPixelsOfDraggableLayers) {
    ASSERT_NE(makeSurface(), nullptr);
    CLayerData* d = addLayer("l", 3, false);
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(s->drawSegments.count(), 0);
    d->dragSegments = 1;
    place(d, 2, 1.5, -1.0);  // clamped to the plot's corner
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawSegments.count(), 2);
    const CDrawSegment& first = s->drawSegments[0];
    EXPECT_EQ(first.start, (CPointRef{0, 0}));
    EXPECT_EQ(first.end, (CPointRef{0, 1}));
    EXPECT_EQ(first.colorSlot, 2);
    EXPECT_EQ(first.x0, 10.0);
    EXPECT_EQ(first.y0, 20.0 + 150.0);
    EXPECT_EQ(first.x1, 10.0 + 0.5 * 399.0);
    const CDrawSegment& second = s->drawSegments[1];
    // The point at (1.5, -1.0) is clamped to (1, 0) first, which is the lower right corner of the
    // plot.
    EXPECT_EQ(second.x1, 10.0 + 399.0);
    EXPECT_EQ(second.y1, 20.0 + 300.0);
    // A layer that is not editable takes the underlay colour.
    d->editable = 0;
    ASSERT_EQ(layout(), "");
    // The colour slot is chosen by the editable flag, 2 when it is set and 3 when it is not. The
    // segments themselves stay.
    EXPECT_EQ(s->drawSegments[0].colorSlot, 3);
}

TEST_F(ControlSurfaceLayoutTest, SliderBarsSpanThePlotForEditablePoints) {
    ASSERT_NE(makeSurface({{"is-slider-mode", "true"}}), nullptr);
    CLayerData* d = addLayer("v", 2, true);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->sliderCount, 2);
    // Margins 22 and 38 (frame 100, 44 x 76): plot 356 x 224 at (22, 38).
    ASSERT_EQ(s->plotLeft, 22.0);
    ASSERT_EQ(s->plotTop, 38.0);
    const CSliderBar& bar = s->sliderBars[1];
    const CDrawPoint* h = s->drawPoints[1];
    EXPECT_EQ(bar.baseFrame, 100);
    EXPECT_EQ(h->frameIndex, 100);
    EXPECT_EQ(bar.ref, (CPointRef{0, 1}));
    // Handle: 44 x 0.65 wide, 76 high.
    EXPECT_DOUBLE_EQ(h->width, 44.0 * 0.65);
    EXPECT_DOUBLE_EQ(h->height, 76.0);
    // Start cap 12 x 46, end cap 12 x 48.
    EXPECT_EQ(bar.left, h->x - 6.0);
    EXPECT_EQ(bar.width, 12.0);
    EXPECT_EQ(bar.top, 38.0);
    EXPECT_EQ(bar.height, 224.0);
    EXPECT_EQ(bar.startPos[0], h->pixelPos[0]);
    // Cap positions are in window pixels: the view's top at 20 plus the plot's top at 38 gives 58,
    // and the end cap lies a plot height lower, at 282.
    EXPECT_EQ(bar.startPos[1], 20 + 38);
    EXPECT_EQ(bar.endPos[1], 20 + 38 + 224);
    ASSERT_GE(bar.pitArea, 2);
    const CViewClipRect* pit = s->clipRects[bar.pitArea];
    EXPECT_EQ(pit->requestedX, 10);
    // The pit starts half a start cap below the bar's top, 46 / 2 = 23, and ends half an end cap
    // above its bottom, 48 / 2 = 24. Together that takes 47 off the height and leaves 177.
    EXPECT_EQ(pit->requestedY, 20 + 38 + 23);
    EXPECT_EQ(pit->requestedHeight, 224 - 47);
    // The slot keeps its pit area; a layer that is not editable has no bars.
    const int32_t pitArea = bar.pitArea;
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(s->sliderBars[1].pitArea, pitArea);
    d->editable = 0;
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(s->sliderCount, 0);
    EXPECT_EQ(s->drawPoints.count(), 2);
}

// The ruler named in the attribute does not exist, yet it keeps entry 0 of the list. Each slider
// bar then adds one hairline view with two rulers behind it, so the code that indexes rulers has
// to count from 1.
TEST_F(ControlSurfaceLayoutTest, HairlineViewsFollowTheSliderBarsWithTheirRulers) {
    ASSERT_NE(makeSurface({{"is-slider-mode", "true"}, {"ruler", "ui.main.cs.missing"}}), nullptr);
    CLayerData* d = addLayer("v", 3, true);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->sliderCount, 3);
    ASSERT_EQ(s->hairlineViews.count(), 3);
    // The named ruler, then two per hairline view.
    ASSERT_EQ(s->rulers.count(), 1 + 2 * 3);
    for (int32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        CView* view = s->hairlineViews[n]->resolve();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->getAttrDouble("width"), 12.0);
        for (int32_t k = 1; k <= 2; ++k) {
            // The rulers of hairline view n are entries 2n + 1 and 2n + 2, so view 2 has entries 5
            // and 6.
            CRuler* ruler = s->rulers[2 * n + k]->resolve();
            ASSERT_NE(ruler, nullptr);
            EXPECT_EQ(ruler->getOwner(), view);
        }
    }
    // A taller view moves the plot: the rulers span its rows.
    const CViewRect taller{10.0, 20.0, 400.0, 400.0};
    s->area->totalRect = taller;
    ASSERT_EQ(takeAll(s->onViewAreaUpdate(taller, taller)), "");
    CRuler* ruler = s->rulers[1]->resolve();
    ASSERT_TRUE(ruler->isVertical);
    EXPECT_TRUE(ruler->isExternalRange);
    EXPECT_EQ(ruler->scale.from, 38.0);
    // The plot starts at 38 and is 400 - 76 = 324 high. The ruler's end is the last row inside it,
    // 361, hence the minus one.
    EXPECT_EQ(ruler->scale.to, 38.0 + 324.0 - 1.0);
    // Fewer bars: the last views go with their rulers.
    d->editable = 0;
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(s->hairlineViews.count(), 0);
    ASSERT_EQ(s->rulers.count(), 1);
    EXPECT_EQ(utf8(s->rulers[0]->getTargetName()), "ui.main.cs.missing");
}

TEST_F(ControlSurfaceLayoutTest, ABandThatIsOffTakesSwatchColourZero) {
    ASSERT_NE(makeSurface(), nullptr);
    CLayerData* d = bandLayer();
    ASSERT_EQ(d->pointCount, 3);
    // The points get colour 1 first, so that "CSPointOff" on the middle handle can only come from
    // its band being off. The colour stored in the point is overruled, not used.
    for (int32_t i = 0; i < 3; ++i) s->getPoint(d, i)->color = 1;
    setAudio("mode", 0, 1, 0.0);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawPoints.count(), 3);
    const std::vector<std::string> colors = {"CSPoint", "CSPointOff", "CSPoint"};
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const CDrawPoint* h = s->drawPoints[k];
        ASSERT_EQ(h->point, k);
        EXPECT_EQ(utf8(h->color), colors[k]);
        EXPECT_EQ(h->isOff, k == 1 ? 1 : 0);
    }
}

// A label view is made for each of the three handles, including the one past the limit, which is
// kept hidden. Position in the list matches the handle's index here.
TEST_F(ControlSurfaceLayoutTest, PointNumbersAreShownBesideTheNumberedHandlesOnly) {
    ASSERT_NE(makeSurface({{"max-point-number-shown", "2"}, {"max-point-number-shown-groups", "1"}}), nullptr);
    bandLayer();
    // Making the labels lays the test tree out (empty rectangles): a
    // second pass on the view's rectangle places them.
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawPoints.count(), 3);
    ASSERT_EQ(s->pointNumViews.count(), 3);
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        CView* label = s->pointNumViews[k]->resolve();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->getOwner(), s);
        // Points 0 and 1 are numbered "1" and "2"; point 2 is beyond the limit.
        EXPECT_EQ(hidden(label), k == 2);
        if (k == 2) continue;
        EXPECT_EQ(utf8(label->getAttrString("title")), k == 0 ? "1" : "2");
        const CDrawPoint* h = s->drawPoints[k];
        // The label is a child of the surface, so its place is relative to the view's corner,
        // while pixelPos counts from the window. Subtracting the corner converts one to the other.
        EXPECT_EQ(label->area->value(kAreaOuterLeft), h->pixelPos[0] - kRect.x);
        EXPECT_EQ(label->area->value(kAreaOuterTop), h->pixelPos[1] - kRect.y);
    }
    // One band left: the other labels stay, hidden.
    setAudio("count", 0, 0, 1.0);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawPoints.count(), 1);
    ASSERT_EQ(s->pointNumViews.count(), 3);
    EXPECT_FALSE(hidden(s->pointNumViews[0]->resolve()));
    EXPECT_TRUE(hidden(s->pointNumViews[1]->resolve()));
    EXPECT_TRUE(hidden(s->pointNumViews[2]->resolve()));
}

// The bands are the same as in the numbered case, but the surface sets no limit attributes, so the
// list of label views stays empty.
TEST_F(ControlSurfaceLayoutTest, WithoutShownNumbersNoLabelViewsAreMade) {
    ASSERT_NE(makeSurface(), nullptr);
    bandLayer();
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(s->drawPoints.count(), 3);
    EXPECT_EQ(s->pointNumViews.count(), 0);
}

// With gluedValid set, a handle takes its height from curveY: (1 - 0.25) x 300 = 225. The segment
// still uses the point's own y of 0.5, which gives 150, plus 20 for the view's top.
TEST_F(ControlSurfaceLayoutTest, GluedHandlesSitOnTheCurveHeightAndSegmentsDoNot) {
    ASSERT_NE(makeSurface(), nullptr);
    CLayerData* d = addLayer("l", 2, false);
    d->dragSegments = 1;
    s->gluedValid = true;
    for (int32_t i = 0; i < 2; ++i) s->getPoint(d, i)->curveY = 0.25;
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(s->drawPoints.count(), 2);
    EXPECT_EQ(s->drawPoints[0]->y, 225.0);
    EXPECT_EQ(s->drawPoints[0]->isInRange, 1);
    ASSERT_EQ(s->drawSegments.count(), 1);
    EXPECT_EQ(s->drawSegments[0].y0, 20.0 + 150.0);
    // The range flag reads the curve height, not the raw y.
    s->getPoint(d, 0)->curveY = 1.00001;
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(s->drawPoints[0]->isInRange, 0);
    EXPECT_EQ(s->drawPoints[0]->y, 0.0);
}

TEST_F(ControlSurfaceLayoutTest, AChangedSliderCountIsAnnouncedOncePerLayout) {
    ASSERT_NE(makeSurface({{"is-slider-mode", "true"}}), nullptr);
    auto* listener = static_cast<CSliderCountListener*>(makeChild(ui, "test:slider-count-listener", "counter"));
    // The listener is attached before the first layout, so the change from 0 to 2 bars is counted
    // as well.
    listener->listenObject(s->getFullName(), CString("slider-count-changed"), CString("slider-count-changed"));
    CLayerData* d = addLayer("v", 2, true);
    ASSERT_EQ(layout(), "");
    // The event is delivered through the queue, so the counter is read only after it has been
    // drained.
    drain();
    EXPECT_EQ(listener->changes, 1);
    // The same count again: no event.
    ASSERT_EQ(layout(), "");
    drain();
    EXPECT_EQ(listener->changes, 1);
    // Going from 2 bars to none is a change like any other and brings the counter to 2, even
    // though the handles remain.
    d->editable = 0;
    ASSERT_EQ(layout(), "");
    drain();
    EXPECT_EQ(listener->changes, 2);
}

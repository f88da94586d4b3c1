// The control surface's display list: what prepareDraw records (frames,
// opacities, fills, strokes and their order) for handles, rings, slider
// bars, the crosshair, segments, the ghost point and the rubber band, the
// per-handle tone caches, and draw replayed on several workers at once
// without allocating.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "ControlSurfaceTestUtil.h"
#include "ImageTestUtil.h"
#include "Other/CBrush.h"
#include "Other/CImageSet.h"
#include "SectorTestUtil.h"
#include "UI/CDynamicPalette.h"
#include "UI/CViewArea.h"

using namespace surfacetest;
using imagetest::addFrame;

namespace {

constexpr int32_t kSurfaceWidth = 100;
constexpr int32_t kSurfaceHeight = 50;

// A frame item as (frame, opacity).
using Frame = std::pair<int32_t, double>;

class ControlSurfaceDrawTest : public CSurfaceFixture {
protected:
    void SetUp() override {
        CSurfaceFixture::SetUp();
        // Every frame the drawing uses, 4 x 4 pixels (the edges 8 long).
        for (int32_t f : {0,   10,  20,  30,  40,  70,  100, 101, 102, 103, 104, 105,
                          200, 201, 202, 203, 204, 205, 300, 310, 320, 400, 410, 420})
            addFrame(set, f, 4, 4);
        addFrame(set, 50, 8, 2);
        addFrame(set, 60, 2, 8);
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
    }

    // A surface of 100 x 50 pixels at (0, 0) with one layer "bands" of
    // `points` points on a plot area of the whole view, laid out.
    void build(Attrs attrs = {}, int32_t points = 0) {
        if (s) s->destroy();
        drain();
        s = surface(attrs);
        ASSERT_NE(s, nullptr);
        s->imageSet = &set;
        const CViewRect r{0, 0, double(kSurfaceWidth), double(kSurfaceHeight)};
        s->area->totalRect = r;
        s->area->clipRect = r;
        EXPECT_EQ(takeAll(s->onViewAreaUpdate(r, r)), "");
        s->plotWidth = kSurfaceWidth;
        s->plotHeight = kSurfaceHeight;
        CTestLayer* l =
            layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}, {});
        ASSERT_EQ(takeAll(s->setPointCount(l->index, points)), "");
        for (int32_t i = 0; i < points; ++i) {
            CPointData* p = s->getPoint(data(), i);
            p->x = p->rawX = (i + 1) / double(points + 1);
            p->y = p->rawY = 0.5;
        }
        relayout();
    }
    CLayerData* data() const { return s->getLayer(0); }
    // The handles, segments and slider bars again from the points (the plot
    // area stays).
    void relayout() { EXPECT_EQ(takeAll(s->rebuildDrawData()), ""); }
    void segment(int32_t from, int32_t to) {
        CDrawSegment seg;
        seg.start = CPointRef{0, from};
        seg.end = CPointRef{0, to};
        seg.x0 = s->drawPoints[from]->x;
        seg.y0 = s->drawPoints[from]->y;
        seg.x1 = s->drawPoints[to]->x;
        seg.y1 = s->drawPoints[to]->y;
        s->drawSegments.add(seg);
    }

    std::vector<const CSurfaceDrawItem*> items() const {
        std::vector<const CSurfaceDrawItem*> out;
        for (int32_t i = 0; i < s->drawItemCount; ++i) out.push_back(s->drawItems[i]);
        return out;
    }
    std::vector<Frame> frames() const {
        std::vector<Frame> out;
        for (const CSurfaceDrawItem* item : items())
            if (item->kind == CSurfaceDrawItem::kFrame) out.emplace_back(item->frame, item->opacity);
        return out;
    }
    std::vector<int32_t> kinds() const {
        std::vector<int32_t> out;
        for (const CSurfaceDrawItem* item : items()) out.push_back(item->kind);
        return out;
    }
    // The frames drawn with a given opacity-free list, for order checks.
    std::vector<int32_t> frameIndexes() const {
        std::vector<int32_t> out;
        for (const Frame& f : frames()) out.push_back(f.first);
        return out;
    }

    CImageSet set;
    CControlSurface* s = nullptr;
};

TEST_F(ControlSurfaceDrawTest, NothingToDrawKeepsTheListAndSaysSo) {
    build();
    EXPECT_FALSE(s->prepareDraw());
    EXPECT_EQ(s->drawItemCount, 0);

    // With a handle something is drawn; a later empty frame leaves the list.
    build({}, 1);
    ASSERT_TRUE(s->prepareDraw());
    ASSERT_EQ(s->drawItemCount, 1);
    s->drawPoints.clear();
    EXPECT_FALSE(s->prepareDraw());
    EXPECT_EQ(s->drawItemCount, 1);

    // A crosshair alone is drawn.
    s->crosshairShown = true;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(kinds(), (std::vector<int32_t>{CSurfaceDrawItem::kFill, CSurfaceDrawItem::kFill}));
}

TEST_F(ControlSurfaceDrawTest, SimpleXYWhileTheSweepHoldsPointsDrawsNothing) {
    build({{"is-simple-xy-param-mode", "true"}}, 2);
    ASSERT_TRUE(s->prepareDraw());
    const int32_t before = s->drawItemCount;
    s->sweep.points.findOrInsert(0)->value = CPointRef{0, 1};
    EXPECT_FALSE(s->prepareDraw());
    EXPECT_EQ(s->drawItemCount, before);
}

TEST_F(ControlSurfaceDrawTest, HandleOpacityFollowsRangeActivityAndMode) {
    const struct {
        bool inRange;
        bool inactive;
        bool slider;
        double opacity;
    } cases[] = {
        {true, false, false, 1.0},   {false, false, false, 0.5}, {true, true, false, 0.25},
        {false, true, false, 0.125}, {false, false, true, 1.0},  {false, true, true, 0.25},
    };
    for (const auto& c : cases) {
        build(c.slider ? Attrs{{"is-slider-mode", "true"}, {"ui-style-shadow-hidden", "true"}} : Attrs{}, 1);
        data()->inactive = c.inactive ? 1 : 0;
        // Just outside the visible range on x; the handle stays on the plot.
        s->getPoint(data(), 0)->rawX = c.inRange ? 1.000009 : 1.00001;
        relayout();
        ASSERT_TRUE(s->prepareDraw());
        const std::vector<Frame> f = frames();
        ASSERT_FALSE(f.empty());
        EXPECT_DOUBLE_EQ(f.back().second, c.opacity)
            << "in range " << c.inRange << " inactive " << c.inactive << " slider " << c.slider;
    }
}

TEST_F(ControlSurfaceDrawTest, RingsMarkTheCurrentAndSelectedPoints) {
    const struct {
        int32_t kind;
        const char* attr;
        bool bandHiding;
        int32_t handleFrame, currentRing, selectedRing;
    } cases[] = {
        {0, nullptr, false, 0, 20, 10},
        {3, nullptr, false, 30, 70, 40},
        {0, nullptr, true, 300, 320, 310},
        {0, "is-simple-xy-param-mode", false, 400, 420, 410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handleFrame);
        build(c.attr ? Attrs{{c.attr, "true"}} : Attrs{}, 3);
        s->bandHidingEnabled = c.bandHiding;
        data()->order.clear();
        for (int32_t i = 0; i < 3; ++i) {
            s->getPoint(data(), i)->kind = c.kind;
            data()->order.add(i);
        }
        relayout();
        s->currentPoint = CPointRef{0, 0};
        s->selection()->selected.add(CPointRef{0, 2});
        ASSERT_TRUE(s->prepareDraw());
        const std::vector<Frame> f = frames();
        // Anchors: one line fill each before the handle.
        if (c.kind == 3) {
            EXPECT_EQ(kinds(), (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 0, 0}));
        }
        ASSERT_EQ(f.size(), 5u);
        // Handles 0 (current) and 2 (selected) get rings.
        EXPECT_EQ(f[0].first, c.handleFrame);
        EXPECT_EQ(f[3], Frame(c.currentRing, 1.0));
        EXPECT_EQ(f[4], Frame(c.selectedRing, 0.5));
    }
}

TEST_F(ControlSurfaceDrawTest, BandHidingDuringADragShowsOnlyHighlightedHandles) {
    build({}, 3);
    s->bandHidingEnabled = true;
    s->selection()->selected.add(CPointRef{0, 1});
    s->mainDrag.active = true;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frames(), (std::vector<Frame>{{300, 1.0}}));
    EXPECT_EQ(s->drawItems[0]->pos[0], CViewClipRect::toPixel(s->drawPoints[1]->x));

    // A rubber band keeps every handle and the rings.
    s->rubberBandActive = true;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{0, 300, 0, 310, 50, 50, 60, 60}));
}

TEST_F(ControlSurfaceDrawTest, SliderModeDrawsBarsAndHandlesOnly) {
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical);
        build({{"is-slider-mode", "true"}, {"ui-style-shadow-hidden", "false"}}, 2);
        data()->vertical = vertical ? 1 : 0;
        relayout();
        s->crosshairShown = true;
        s->rubberBandActive = true;
        s->rubberBandRect = CViewRect{0, 0, double(kSurfaceWidth), double(kSurfaceHeight)};
        s->currentPoint = CPointRef{0, 0};
        s->selection()->selected.add(CPointRef{0, 1});
        segment(0, 1);
        ASSERT_TRUE(s->prepareDraw());
        const int32_t b = vertical ? 100 : 200;
        // Two bars, then the unselected handle with its shadow, then the
        // selected one without; no crosshair, segment, ring or band.
        EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{b + 2, b + 3, b + 4, b + 2, b + 3, b + 4, b + 5, b, b + 1}));
        for (int32_t k : kinds()) EXPECT_EQ(k, CSurfaceDrawItem::kFrame);
        // The pit is clipped to its area, the caps to the sector; a
        // vertical bar runs from the plot's top to its bottom.
        const std::vector<const CSurfaceDrawItem*> it = items();
        EXPECT_EQ(it[0]->areaIndex, 1);
        EXPECT_GT(it[1]->areaIndex, 1);
        EXPECT_NE(it[1]->areaIndex, it[4]->areaIndex);
        if (vertical) {
            EXPECT_EQ(it[0]->pos[1], 0);
            EXPECT_EQ(it[2]->pos[1], kSurfaceHeight);
            EXPECT_EQ(it[0]->pos[0], CViewClipRect::toPixel(s->drawPoints[0]->x));
        } else {
            EXPECT_EQ(it[0]->pos[0], 0);
            EXPECT_EQ(it[2]->pos[0], kSurfaceWidth);
        }

        // The shadow goes with "ui-style-shadow-hidden".
        s->shadowHidden = true;
        ASSERT_TRUE(s->prepareDraw());
        EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{b + 2, b + 3, b + 4, b + 2, b + 3, b + 4, b, b + 1}));
    }
}

TEST_F(ControlSurfaceDrawTest, CrosshairAndSegmentsUnderTheHandles) {
    build({{"is-draw-segments", "true"},
           {"brush-size-segment", "1.5"},
           {"brush-size-hovered-segment", "3"},
           {"brush-size-horizon-segment", "2"}},
          3);
    segment(0, 1);
    segment(1, 2);
    s->crosshairShown = true;
    s->hoveredSegment = 1;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(kinds(), (std::vector<int32_t>{1, 1, 2, 2, 0, 0, 0}));
    const std::vector<const CSurfaceDrawItem*> it = items();
    EXPECT_EQ(it[0]->areaIndex, s->crosshairAreas[0]);
    EXPECT_EQ(it[1]->areaIndex, s->crosshairAreas[1]);
    EXPECT_EQ(it[0]->fillOpacity, 255);
    EXPECT_EQ(it[2]->stroke.brush, CBrush::getCache(1.5));
    EXPECT_EQ(it[3]->stroke.brush, CBrush::getCache(3.0));
    EXPECT_NE(it[2]->stroke.routine, nullptr);
    ASSERT_EQ(it[3]->stroke.count, 2);
    EXPECT_EQ(it[3]->stroke.points[1].x, s->drawSegments[1].x1);
    EXPECT_EQ(it[3]->stroke.points, it[3]->points.data());

    // A mismatched segment press draws every segment plain; a zoom drag
    // hides the crosshair.
    s->segmentMismatch = true;
    s->zoomDragActive = true;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(kinds(), (std::vector<int32_t>{2, 2, 0, 0, 0}));
    EXPECT_EQ(items()[1]->stroke.brush, CBrush::getCache(1.5));
}

TEST_F(ControlSurfaceDrawTest, LaidOutSegmentsTakeTheColourOfTheirLayer) {
    const struct {
        bool editable;
        int32_t slot;
    } cases[] = {{true, CControlSurface::kSlotSegment}, {false, CControlSurface::kSlotSegmentUnderlay}};
    auto* palette = static_cast<CDynamicPalette*>(ui->findChild(CString("palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "CSSegment", "20c040"), "");
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "CSSegmentUnderlay", "606060"), "");
    ASSERT_EQ(viewtest::activatePalette(palette), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editable);
        build({{"is-draw-segments", "true"}, {"brush-size-segment", "1"}}, 3);
        data()->editable = c.editable ? 1 : 0;
        data()->dragSegments = 1;
        relayout();
        ASSERT_EQ(s->drawSegments.count(), 2);
        ASSERT_TRUE(s->prepareDraw());
        const CColorRamp* other = CView::getSlotColor(
            s->colors, c.editable ? CControlSurface::kSlotSegmentUnderlay : CControlSurface::kSlotSegment);
        ASSERT_NE(CView::getSlotColor(s->colors, c.slot), other);
        int32_t strokes = 0;
        for (const CSurfaceDrawItem* item : items()) {
            if (item->kind != CSurfaceDrawItem::kStroke) continue;
            EXPECT_EQ(item->stroke.ramp, CView::getSlotColor(s->colors, c.slot));
            ++strokes;
        }
        EXPECT_EQ(strokes, 2);
    }
}

TEST_F(ControlSurfaceDrawTest, GhostPointAtTheSnapPosition) {
    build({{"is-snap-add-band", "true"}}, 1);
    s->plotLeft = 10;
    s->plotWidth = 81;
    s->snapX = 0.5;
    s->snapY = 0.25;
    ASSERT_TRUE(s->prepareDraw());
    ASSERT_EQ(frames().size(), 2u);
    const CSurfaceDrawItem* ghost = items()[1];
    EXPECT_EQ(ghost->frame, 0);
    EXPECT_EQ(ghost->opacity, 0.5);
    EXPECT_EQ(ghost->pos[0], 50);  // 10 + 0.5 x 80
    EXPECT_EQ(ghost->pos[1], 38);  // 37.5, halves away from zero

    // None at (0, 0), none during a drag that adds nothing.
    s->snapX = s->snapY = 0.0;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frames().size(), 1u);
    s->snapX = 0.5;
    s->dragInProgress = true;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frames().size(), 1u);
    s->addPending = true;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frames().size(), 2u);
}

TEST_F(ControlSurfaceDrawTest, ARubberBandDraggedOpenIsDrawnAtItsEdges) {
    // The band's edges come from the pointer's drag, not from a test.
    build({}, 3);
    s->rubberBandActive = true;
    s->rubberBandAnchor[0] = 10.0;
    s->rubberBandAnchor[1] = 5.0;
    ASSERT_EQ(takeAll(s->updateRubberBand(40.0, 30.0)), "");
    ASSERT_TRUE(s->prepareDraw());
    std::vector<const CSurfaceDrawItem*> edges;
    for (const CSurfaceDrawItem* item : items())
        if (item->kind == CSurfaceDrawItem::kFrame && (item->frame == 50 || item->frame == 60)) edges.push_back(item);
    ASSERT_EQ(edges.size(), 4u);
    // Top and left edges start at the anchor; bottom and right ones end at
    // the far corner.
    for (int32_t e : {0, 2}) {
        EXPECT_EQ(edges[e]->pos[0], 10) << e;
        EXPECT_EQ(edges[e]->pos[1], 5) << e;
    }
    EXPECT_GT(edges[1]->pos[1], 5);
    EXPECT_GT(edges[3]->pos[0], 10);
}

TEST_F(ControlSurfaceDrawTest, RubberBandSelectsEditableHandlesInside) {
    build({}, 3);
    s->rubberBandActive = true;
    // Around the first handle only (7 pixels of slack on every side).
    const double x0 = s->drawPoints[0]->x;
    s->rubberBandRect = CViewRect{x0 + 6.0, 0, 1.0, double(kSurfaceHeight)};
    for (int32_t e = 0; e < 4; ++e) {
        s->rubberBandEdges[e][0] = 3 + e;
        s->rubberBandEdges[e][1] = 5 + e;
    }
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{0, 0, 0, 10, 50, 50, 60, 60}));
    const std::vector<const CSurfaceDrawItem*> it = items();
    ASSERT_EQ(it.size(), 9u);
    EXPECT_EQ(it[4]->kind, CSurfaceDrawItem::kFill);
    EXPECT_EQ(it[4]->areaIndex, s->rubberBandArea);
    for (int32_t e = 0; e < 4; ++e) {
        const CSurfaceDrawItem* edge = it[5 + e];
        EXPECT_EQ(edge->areaIndex, s->rubberBandArea);
        EXPECT_EQ(edge->tileX, e < 2 ? 1 : 0);
        EXPECT_EQ(edge->tileY, e < 2 ? 0 : 1);
        EXPECT_EQ(edge->pos[0], 3 + e);
    }

    // A read-only layer is not picked up by the band; a zoom rectangle picks
    // nothing.
    data()->editable = 0;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{0, 0, 0, 50, 50, 60, 60}));
    data()->editable = 1;
    s->zoomRectMode = true;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{0, 0, 0, 50, 50, 60, 60}));
}

TEST_F(ControlSurfaceDrawTest, SkippedHandles) {
    build({}, 3);
    s->currentPoint = CPointRef{0, 1};
    s->sweep.points.findOrInsert(0)->value = CPointRef{0, 0};
    ASSERT_TRUE(s->prepareDraw());
    // The sweep's point has neither handle nor ring.
    EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{0, 0, 20}));
    s->sweep.points.clear();
    // Hidden points keep their rings; freehand drawing hides both.
    data()->pointsHidden = 1;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(frameIndexes(), (std::vector<int32_t>{20}));
    data()->pointsHidden = 0;
    data()->freeformOn = 1;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_TRUE(frames().empty());
}

TEST_F(ControlSurfaceDrawTest, ColorizedTonesAreCachedPerHandle) {
    auto* palette = static_cast<CDynamicPalette*>(ui->findChild(CString("palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "CSPointMod", "ff8040"), "");
    ASSERT_EQ(viewtest::activatePalette(palette), "");
    build({}, 3);
    s->colorizedBandsEnabled = true;
    s->getPoint(data(), 2)->filterMode = 0;
    ASSERT_TRUE(s->prepareDraw());
    ASSERT_EQ(s->bandStates.count(), 3);
    // Handles 0 and 1 are toned; handle 2 has no filter-mode parameter, so
    // mode 0 does not make it "off".
    std::vector<int32_t> versions;
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_GT(s->bandStates[i]->colour.version, 0) << i;
        EXPECT_NE(s->bandStates[i]->colour.entries, nullptr) << i;
        versions.push_back(s->bandStates[i]->colour.version);
    }
    // A different hue per handle: the first ramp differs from the second.
    EXPECT_NE(std::vector<uint8_t>(s->bandStates[0]->colour.entries, s->bandStates[0]->colour.entries + 1024),
              std::vector<uint8_t>(s->bandStates[1]->colour.entries, s->bandStates[1]->colour.entries + 1024));
    // An unchanged frame computes nothing; a moved handle recomputes its own.
    ASSERT_TRUE(s->prepareDraw());
    s->getPoint(data(), 1)->x += 0.2;
    relayout();
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(s->bandStates[0]->colour.version, versions[0]);
    EXPECT_GT(s->bandStates[1]->colour.version, versions[1]);
    EXPECT_EQ(s->bandStates[2]->colour.version, versions[2]);

    // Fewer handles: the surplus states go.
    s->drawPoints.removeAt(2);
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(s->bandStates.count(), 2);
}

TEST_F(ControlSurfaceDrawTest, SectorsDrawOnSeveralWorkersWithoutAllocating) {
    build({{"is-draw-segments", "true"}, {"brush-size-segment", "2"}, {"brush-size-hovered-segment", "2"}}, 3);
    segment(0, 1);
    segment(1, 2);
    s->crosshairShown = true;
    s->clipRect(s->crosshairAreas[0], CViewRect{0, 20, double(kSurfaceWidth), 1});
    s->clipRect(s->crosshairAreas[1], CViewRect{30, 0, 1, double(kSurfaceHeight)});
    s->currentPoint = CPointRef{0, 1};
    s->prepareDrawStates();
    ASSERT_TRUE(s->prepareDraw());
    ASSERT_EQ(kinds(), (std::vector<int32_t>{1, 1, 2, 2, 0, 0, 0, 0}));

    // One canvas per half of the view; the first draw makes each canvas's
    // coverage buffer.
    sectortest::CTwoSectors two;
    ASSERT_EQ(two.create(kSurfaceWidth / 2, kSurfaceHeight), "");
    for (CRenderSector& sector : two.sectors) s->draw(&sector);
    const std::array<int64_t, 2> allocations = sectortest::drawOnWorkers(s, two, 20);
    EXPECT_EQ(allocations[0], 0);
    EXPECT_EQ(allocations[1], 0);

    const auto pixel = [&](int32_t k, int32_t x, int32_t y) { return two.pixel(k, x, y); };
    // The crosshair's vertical line in the left half, its horizontal line in
    // both, and the middle handle (x 49.5) on the seam.
    EXPECT_NE(pixel(0, 30, 5), 0u);
    EXPECT_EQ(pixel(0, 31, 5), 0u);
    EXPECT_NE(pixel(0, 5, 20), 0u);
    EXPECT_NE(pixel(1, 40, 20), 0u);
    EXPECT_NE(pixel(1, 0, 25), 0u);
    EXPECT_EQ(pixel(1, 40, 5), 0u);
}

}  // namespace

// The control surface's display list: prepareDraw records the slider bars,
// crosshair, segments, handles, ghost point, rings and rubber band once per
// frame on the main thread; draw only replays the records into a sector, so
// several workers may draw sectors of one frame at once.
#include <cmath>

#include "Core/CLog.h"
#include "Core/CRounding.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CControlSurfaceVisual.h"

namespace qel {

namespace {

int32_t nearestPixel(double v) { return roundToInt32(v); }

// The string is built on the first call and then shared, so appending it does not construct a new
// one for every handle.
const CString& hoverSuffix() {
    static const CString suffix("_Hover");
    return suffix;
}

}  // namespace

// Walks the whole pool, including records beyond drawItemCount that remain from busier frames.
CControlSurfaceVisual::~CControlSurfaceVisual() {
    for (CSurfaceDrawItem* item : drawItems) releaseImageSlot(item->imageSlot);
}

// ---- records

CSurfaceDrawItem& CControlSurfaceVisual::addDrawItem() {
    // Records are kept between frames and the pool grows only when all are in use. The pool stores
    // pointers, so its growth does not move a record already handed out.
    if (drawItemCount == drawItems.count()) drawItems.add(poolNew<CSurfaceDrawItem>());
    CSurfaceDrawItem& item = *drawItems[drawItemCount++];
    // A reused record still holds values from an earlier frame, so the fields are reset here. The
    // image slot is not among them: prepareDraw releases it before the count goes back to zero.
    item.kind = CSurfaceDrawItem::kFrame;
    item.pos[0] = item.pos[1] = 0;
    item.areaIndex = 1;
    item.tileX = item.tileY = 0;
    item.fillColor = nullptr;
    item.fillOpacity = 0;
    item.points.resize(0);
    item.stroke = CPathDraw{};
    item.stroke.colorIndex = 255;
    item.frame = -1;
    item.opacity = 1.0;
    return item;
}

// opacity is the whole number stored in the stroke's colorIndex, while factor goes to its opacity
// field.
void CControlSurfaceVisual::addStrokeItem(const CPathPoint* points, int32_t count, const CBrush* brush,
                                          const CColorRamp* color, int32_t opacity, bool variant, double factor) {
    CSurfaceDrawItem& item = addDrawItem();
    item.kind = CSurfaceDrawItem::kStroke;
    // The points are copied because callers pass arrays from their own stack, which are gone by
    // the time draw replays the record.
    for (int32_t i = 0; i < count; ++i) item.points.add(points[i]);
    // Taken only after the last add, since a growing array may move its storage and leave this
    // pointer dangling.
    item.stroke.points = item.points.data();
    item.stroke.count = count;
    item.stroke.ramp = color;
    item.stroke.brush = brush;
    item.stroke.colorIndex = opacity;
    item.stroke.opacity = factor;
    // Comes last, once the brush, ramp and opacity it may depend on are in place.
    selectBlendFunction(item.stroke, variant, false, false, false, 0.0, 0.0, 0.0);
}

void CControlSurfaceVisual::addFrameItem(int32_t frame, int32_t x, int32_t y, int32_t area, bool tileX, bool tileY,
                                         double opacity, const CColorRamp* tone) {
    CSurfaceDrawItem& item = addDrawItem();
    item.kind = CSurfaceDrawItem::kFrame;
    item.pos[0] = x;
    item.pos[1] = y;
    item.areaIndex = area;
    item.tileX = tileX ? 1 : 0;
    item.tileY = tileY ? 1 : 0;
    item.frame = frame;
    item.opacity = opacity;
    // The image slot is filled while recording, so the caller must choose the look with useColor
    // beforehand. draw later needs nothing but the record.
    setImageSlotFromRange(item.imageSlot, frame, true, false, tone, opacity);
}

// The colour is looked up now and stored as a pointer, which spares the workers the lookup.
void CControlSurfaceVisual::addFillItem(int32_t area, int32_t slot) {
    CSurfaceDrawItem& item = addDrawItem();
    item.kind = CSurfaceDrawItem::kFill;
    item.areaIndex = area;
    item.fillColor = getSlotColor(colors, slot);
    item.fillOpacity = 255;
}

void CControlSurfaceVisual::useColor(const CString& name) {
    // A shared colour set is left alone, because changing its look here would also show in its
    // other users. Every useColor call then has no effect.
    if (colors && !sharesColors) colors->selectLook(name, CString());
}

// Matches the number of tone caches to the number of handles. Shrinking removes from the end, so
// the caches of lower indices survive.
void CControlSurfaceVisual::resizeBandStates(int32_t count) {
    if (count < 0) count = 0;
    if (count > bandStates.count()) {
        // Capacity grows by ten sixteenths plus one: from 0 it goes 1, 2, 4, 7, 12, so a count of
        // 10 reserves 12. The plus one is what gets the loop moving from zero.
        int32_t capacity = bandStates.capacity();
        while (capacity < count) capacity += capacity * 10 / 16 + 1;
        bandStates.setCapacity(capacity);
        while (bandStates.count() < count) bandStates.add(poolNew<CColorToneCache>());
    }
    while (bandStates.count() > count) bandStates.removeAt(bandStates.count() - 1);
}

// ---- handle properties

bool CControlSurfaceVisual::isHandleHighlighted(const CDrawPoint& handle) const {
    // Decides both the look of a handle and whether it gets a ring. The current point counts as
    // highlighted whatever the tests below say.
    const CPointRef ref{handle.layer, handle.point};
    bool selected = currentSelection && currentSelection->isSelected(ref);
    // While a selection rectangle is open, handles inside it preview the result. Their layer must
    // be active with visible points, and also editable unless the point is already selected.
    if (rubberBandActive && !zoomRectMode && isInSelectionRect(handle.x, handle.y)) {
        const CLayerData* l = getLayer(handle.layer);
        selected = l && (l->editable || selected) && !l->inactive && !l->pointsHidden;
    }
    return (currentSelection && ref == currentSelection->getCurrent()) || selected;
}

// ---- the frame

bool CControlSurfaceVisual::prepareDraw() {
    // Must come first: the handles and segments counted and recorded below are taken from this
    // layout.
    if (handleLayoutStale) errorTracePrintFree(rebuildDrawData());
    if (popupOpen) {
        popupOpen = false;
        graphPointRefreshPending = false;
    }
    // Pending selection changes are applied before anything asks which handles are highlighted.
    if (currentSelection) currentSelection->applyPending();
    errorTracePrintFree(updateDbDeltaReadout());

    const bool nothing = !sliderMode && !rubberBandActive && drawSegments.count() == 0 && !simpleXYMode &&
                         drawPoints.count() == 0 && !crosshairShown;
    // Returns before the old records are touched, so on false the list still holds the previous
    // frame and the caller should not replay it.
    if (nothing || (simpleXYMode && sweep.isRunning())) return false;

    // During a main drag with band hiding on, only highlighted handles are recorded; the rubber
    // band suspends this.
    const bool hideUnhighlighted = bandHidingEnabled && mainDrag.isActive() && !rubberBandActive;
    // Slots are released while drawItemCount still tells which records were used, as addDrawItem
    // does not release what it overwrites.
    for (int32_t i = 0; i < drawItemCount; ++i) releaseImageSlot(drawItems[i]->imageSlot);
    drawItemCount = 0;

    // The order of these calls is the painting order, from back to front, because draw replays by
    // index.
    if (sliderMode)
        addSliderBars();
    else
        addCrosshairAndSegments();
    addHandles(hideUnhighlighted);
    addGhostPoint();
    if (!sliderMode) addRingsAndRubberBand(hideUnhighlighted);
    return true;
}

void CControlSurfaceVisual::addSliderBars() {
    useColor(CString("CSSliderBarPit"));
    for (int32_t n = 0; n < sliderCount; ++n) {
        const CSliderBar& bar = sliderBars[n];
        addFrameItem(bar.baseFrame + 2, bar.startPos[0], bar.startPos[1], 1, false, false, 1.0, nullptr);
        // The middle frame starts at the same position as the first but is bound to the bar's own
        // pitArea, while the frames before and after it use area 1.
        addFrameItem(bar.baseFrame + 3, bar.startPos[0], bar.startPos[1], bar.pitArea, false, false, 1.0, nullptr);
        addFrameItem(bar.baseFrame + 4, bar.endPos[0], bar.endPos[1], 1, false, false, 1.0, nullptr);
    }
}

void CControlSurfaceVisual::addCrosshairAndSegments() {
    // The crosshair is recorded before the segment switch is tested, so it stays visible with
    // segments turned off. Negative area indices are skipped.
    if (crosshairShown && !zoomDragActive)
        for (int32_t a : crosshairAreas)
            if (a >= 0) addFillItem(a, kSlotCrosshair);
    if (!drawSegmentsEnabled) return;
    const double scale = pixelScale();
    if (drawSegments.count() > 0) {
        // The common brush is fetched once for all segments; only a hovered segment without a
        // mismatch asks for another size.
        const CBrush* plain = CBrush::getCache(brushSizeSegment * scale);
        for (int32_t i = 0; i < drawSegments.count(); ++i) {
            const CDrawSegment& s = drawSegments[i];
            const CColorRamp* color = getSlotColor(colors, s.colorSlot);
            const CBrush* brush =
                i == hoveredSegment && !segmentMismatch ? CBrush::getCache(brushSizeHoveredSegment * scale) : plain;
            const CPathPoint ends[2] = {{s.x0, s.y0}, {s.x1, s.y1}};
            addStrokeItem(ends, 2, brush, color, 255, false, 1.0);
        }
        return;
    }
    // Reached only without segments: simple mode then shows a level line, provided the current
    // layer's XY parameter has a bridge.
    CUIParam* xy = layerParam(currentLayer, kRoleXY);
    if (!simpleXYMode || layers.count() == 0 || !xy || !xy->getBridge()) return;
    const double x = (area ? area->totalRect.x : 0.0) + plotLeft;
    // Half the plot height down: with the area at 50, plotTop 10 and plotHeight 200, the line lies
    // at 160. Without an area the offset is 0.
    const double y = (area ? area->totalRect.y : 0.0) + plotTop + plotHeight * 0.5;
    const CPathPoint line[2] = {{x, y}, {x + plotWidth, y}};
    addStrokeItem(line, 2, CBrush::getCache(brushSizeHorizonSegment * scale), getSlotColor(colors, kSlotSegment), 255,
                  false, 1.0);
}

void CControlSurfaceVisual::addHandles(bool hideUnhighlighted) {
    const CViewRect view = area ? area->totalRect : CViewRect{};
    const CColorRamp* modifier = colorizedBandsEnabled ? getSlotColor(colors, kSlotColorModifier) : nullptr;
    CString colorName;
    for (int32_t i = 0; i < drawPoints.count(); ++i) {
        const CDrawPoint& handle = *drawPoints[i];
        const CPointRef ref{handle.layer, handle.point};
        const CLayerData* l = getLayer(handle.layer);
        // The sweep's temporary point and points of freeform or hidden layers get no handle.
        if (!l || sweep.isTemporary(ref) || l->freeformOn || l->pointsHidden) continue;
        const bool highlighted = isHandleHighlighted(handle);
        if (hideUnhighlighted && !highlighted) continue;
        const int32_t x = handle.pixelPos[0], y = handle.pixelPos[1];

        // Each handle index keeps its own clip rectangle, created on first need and reused in
        // later frames. It is one pixel wide and as high as the view, so filling it draws a
        // vertical line.
        if (handle.isAnchor) {
            while (anchorLineAreas.count() <= i) anchorLineAreas.add(addClipRect());
            clipRect(anchorLineAreas[i], CViewRect{handle.x, 0.0, 1.0, view.height});
            addFillItem(anchorLineAreas[i], kSlotCurrentLines);
        }

        colorName = handle.color;
        const bool showsPoints = l->editable && !l->inactive && !l->pointsHidden;
        // A freehand stroke lights every handle whose layer is editable and active; otherwise only
        // points in hoverList get the hover look.
        if ((freehandStrokeActive && showsPoints) || CControlSurfaceSelection::indexOf(hoverList, ref) >= 0)
            colorName.append(hoverSuffix());
        useColor(colorName);

        const int32_t base = handle.frameIndex;
        int32_t frame = base;
        if (sliderMode) {
            if (currentSelection && currentSelection->isSelected(ref)) {
                frame = base + 1;
            } else if (!shadowHidden) {
                // The shadow is recorded before the handle so that it lies beneath it.
                useColor(CString("Shadow"));
                addFrameItem(base + 5, x, y, 1, false, false, 1.0, nullptr);
                // Switches back from the shadow look, or the handle recorded below would be given
                // the shadow's image.
                useColor(colorName);
            }
        } else if (bandHidingEnabled && highlighted) {
            // Only base frames below 10 are shifted. A highlighted handle under band hiding does
            // not reach the end point case, so the two shifts are not combined.
            if (base < 10) frame = base + kFrameBandHiding;
        } else if (handle.isEndPoint && base < 10) {
            frame = base + kFrameEndPoint;
        }

        double opacity = l->inactive ? 0.25 : 1.0;
        // The factors multiply: an out of range handle on an inactive layer is drawn at 0.25 * 0.5
        // = 0.125.
        if (!sliderMode && !handle.isInRange) opacity *= 0.5;

        const CColorRamp* tone = nullptr;
        if (colorizedBandsEnabled && view.width > 0.0 && !handle.isOff) {
            // There is one cache per handle, because the record keeps a pointer to its colour and
            // a shared cache would be overwritten by the next handle. After the first resize the
            // counts match for the rest of the loop.
            if (bandStates.count() != drawPoints.count()) resizeBandStates(drawPoints.count());
            CColor hue;
            // The hue follows the position across the view: x 300 in a view starting at 100 and
            // 400 wide gives 0.5. The width test above also guards this division.
            hue.setHue((x - view.x) / view.width);
            applyColorTone(*bandStates[i], hue.red, hue.green, hue.blue, modifier, true);
            tone = &bandStates[i]->colour;
        }
        addFrameItem(frame, x, y, 1, false, false, opacity, tone);
    }
}

void CControlSurfaceVisual::addGhostPoint() {
    // A snap position of exactly 0, 0 counts as none. During a drag the ghost shows only while an
    // add is pending.
    if (!snapAddBand || (snapX == 0.0 && snapY == 0.0) || (dragInProgress && !addPending)) return;
    const CViewRect view = area ? area->totalRect : CViewRect{};
    // The width is reduced by one so that snapX 1 lands on the last column, 499 of a 500 pixel
    // plot. y is flipped: snapY 0.25 on a height of 200 lies 150 below plotTop.
    const int32_t x = nearestPixel(view.x + snapX * (plotWidth - 1.0) + plotLeft);
    const int32_t y = nearestPixel(view.y + (1.0 - snapY) * plotHeight + plotTop);
    useColor(CString("CSPoint"));
    const CColorRamp* tone = nullptr;
    if (colorizedBandsEnabled && view.width > 0.0) {
        CColor hue;
        hue.setHue(snapX);
        // The ghost has a cache of its own, so it does not disturb those of the handles.
        applyColorTone(snapToneCache, hue.red, hue.green, hue.blue, getSlotColor(colors, kSlotColorModifier), true);
        tone = &snapToneCache.colour;
    }
    addFrameItem(0, x, y, 1, false, false, 0.5, tone);
}

void CControlSurfaceVisual::addRingsAndRubberBand(bool hideUnhighlighted) {
    useColor(CString("CSSelectLine"));
    const CPointRef current = currentSelection ? currentSelection->getCurrent() : CPointRef();
    // With unhighlighted handles hidden the loop does not run at all, so no rings appear during
    // such a drag.
    for (int32_t i = 0; i < drawPoints.count() && !hideUnhighlighted; ++i) {
        const CDrawPoint& handle = *drawPoints[i];
        const CPointRef ref{handle.layer, handle.point};
        const CLayerData* l = getLayer(handle.layer);
        if (!l || sweep.isTemporary(ref) || l->freeformOn || !isHandleHighlighted(handle)) continue;
        const int32_t base = handle.frameIndex;
        // A base frame of 2 gives ring 12 at half opacity, or ring 22 at full opacity for the
        // current point.
        int32_t ring = base + 10;
        double opacity = 0.5;
        if (ref == current) {
            ring = base < 10 ? base + 20 : base + 10;
            // Reached by the current point with a base of 30 to 39: base 35 gives 45, which
            // becomes 75.
            if (ring >= 40 && ring <= 49) ring += 30;
            opacity = 1.0;
        }
        // Band hiding takes precedence over the end point shift, and only rings from 10 to 29 are
        // moved.
        const int32_t shift = bandHidingEnabled ? kFrameBandHiding : handle.isEndPoint ? kFrameEndPoint : 0;
        if (shift != 0) {
            if (ring >= 10 && ring <= 19) ring += shift;
            if (ring >= 20 && ring <= 29) ring += shift;
        }
        addFrameItem(ring, handle.pixelPos[0], handle.pixelPos[1], 1, false, false, opacity, nullptr);
    }
    if (!rubberBandActive || rubberBandArea < 0) return;
    // The background goes in before the edges so that they are painted over it.
    addFillItem(rubberBandArea, kSlotSelectBG);
    for (int32_t e = 0; e < 4; ++e) {
        // Edges 0 and 1 are horizontal and tile along x; edges 2 and 3 are vertical and tile along
        // y.
        const bool horizontal = e < 2;
        addFrameItem(horizontal ? 50 : 60, rubberBandEdges[e][0], rubberBandEdges[e][1], rubberBandArea, horizontal,
                     !horizontal, 1.0, nullptr);
    }
}

// ---- replay (renderer workers)

void CControlSurfaceVisual::draw(CRenderSector* sector) {
    // Only reads the records, which is what lets several workers replay them together; prepareDraw
    // must not run meanwhile, since it rewrites them. Index order is painting order.
    for (int32_t i = 0; i < drawItemCount; ++i) {
        const CSurfaceDrawItem& item = *drawItems[i];
        switch (item.kind) {
            case CSurfaceDrawItem::kFrame:
                drawImageSlot(sector, item.imageSlot, item.pos[0], item.pos[1], item.areaIndex, item.tileX != 0,
                              item.tileY != 0);
                break;
            case CSurfaceDrawItem::kFill:
                fillClipRect(sector, item.areaIndex, item.fillColor, item.fillOpacity);
                break;
            case CSurfaceDrawItem::kStroke:
                blit(sector, item.stroke);
                break;
            default:
                break;
        }
    }
}

}  // namespace qel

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

const CString& hoverSuffix() {
    static const CString suffix("_Hover");
    return suffix;
}

}  // namespace

CControlSurfaceVisual::~CControlSurfaceVisual() {
    for (CSurfaceDrawItem* item : drawItems) releaseImageSlot(item->imageSlot);
}

// ---- records

CSurfaceDrawItem& CControlSurfaceVisual::addDrawItem() {
    if (drawItemCount == drawItems.count()) drawItems.add(poolNew<CSurfaceDrawItem>());
    CSurfaceDrawItem& item = *drawItems[drawItemCount++];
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

void CControlSurfaceVisual::addStrokeItem(const CPathPoint* points, int32_t count, const CBrush* brush,
                                          const CColorRamp* color, int32_t opacity, bool variant, double factor) {
    CSurfaceDrawItem& item = addDrawItem();
    item.kind = CSurfaceDrawItem::kStroke;
    for (int32_t i = 0; i < count; ++i) item.points.add(points[i]);
    item.stroke.points = item.points.data();
    item.stroke.count = count;
    item.stroke.ramp = color;
    item.stroke.brush = brush;
    item.stroke.colorIndex = opacity;
    item.stroke.opacity = factor;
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
    setImageSlotFromRange(item.imageSlot, frame, true, false, tone, opacity);
}

void CControlSurfaceVisual::addFillItem(int32_t area, int32_t slot) {
    CSurfaceDrawItem& item = addDrawItem();
    item.kind = CSurfaceDrawItem::kFill;
    item.areaIndex = area;
    item.fillColor = getSlotColor(colors, slot);
    item.fillOpacity = 255;
}

void CControlSurfaceVisual::useColor(const CString& name) {
    if (colors && !sharesColors) colors->selectLook(name, CString());
}

void CControlSurfaceVisual::resizeBandStates(int32_t count) {
    if (count < 0) count = 0;
    if (count > bandStates.count()) {
        int32_t capacity = bandStates.capacity();
        while (capacity < count) capacity += capacity * 10 / 16 + 1;
        bandStates.setCapacity(capacity);
        while (bandStates.count() < count) bandStates.add(poolNew<CColorToneCache>());
    }
    while (bandStates.count() > count) bandStates.removeAt(bandStates.count() - 1);
}

// ---- handle properties

void CControlSurfaceVisual::handlePixel(const CDrawPoint& handle, int32_t* x, int32_t* y) const {
    const double ox = area ? area->totalRect.x : 0.0, oy = area ? area->totalRect.y : 0.0;
    *x = CViewClipRect::toPixel(ox + handle.x);
    *y = CViewClipRect::toPixel(oy + handle.y);
}

int32_t CControlSurfaceVisual::handleBase(const CDrawPoint& handle) const {
    const CLayerData* l = getLayer(handle.layer);
    if (sliderMode) return l && l->vertical ? kFrameVSlider : kFrameHSlider;
    const CPointData* p =
        l && handle.point >= 0 && handle.point < l->points.count() ? l->points[handle.point] : nullptr;
    return p ? p->kind * 10 : 0;
}

bool CControlSurfaceVisual::isEndPoint(const CDrawPoint& handle) const {
    const CLayerData* l = getLayer(handle.layer);
    if (!simpleXYMode || !l || l->order.count() == 0) return false;
    return handle.point == l->order[0] || handle.point == l->order[l->order.count() - 1];
}

bool CControlSurfaceVisual::isHandleInRange(const CDrawPoint& handle) const {
    const CLayerData* l = getLayer(handle.layer);
    if (!l || handle.point < 0 || handle.point >= l->points.count()) return true;
    const CPointData& p = *l->points[handle.point];
    const auto inside = [](double v) { return v > -0.00001 && v < 1.00001; };
    return inside(p.rawX) && inside(gluedValid ? p.curveY : p.rawY);
}

bool CControlSurfaceVisual::isHandleHighlighted(const CDrawPoint& handle) const {
    const CPointRef ref{handle.layer, handle.point};
    bool selected = currentSelection && currentSelection->isSelected(ref);
    if (rubberBandActive && !zoomRectMode && isInSelectionRect(handle.x, handle.y)) {
        const CLayerData* l = getLayer(handle.layer);
        selected = l && (l->editable || selected) && !l->inactive && !l->pointsHidden;
    }
    return (currentSelection && ref == currentSelection->getCurrent()) || selected;
}

// ---- the frame

bool CControlSurfaceVisual::prepareDraw() {
    if (handleLayoutStale) {
        handleLayoutStale = false;
        errorTracePrintFree(rebuildDrawData());
    }
    if (popupOpen) {
        popupOpen = false;
        graphPointRefreshPending = false;
    }
    if (currentSelection) currentSelection->applyPending();
    errorTracePrintFree(updateDbDeltaReadout());

    const bool nothing = !sliderMode && !rubberBandActive && drawSegments.count() == 0 && !simpleXYMode &&
                         drawPoints.count() == 0 && !crosshairShown;
    if (nothing || (simpleXYMode && sweep.isRunning())) return false;

    const bool hideUnhighlighted = bandHidingEnabled && mainDrag.isActive() && !rubberBandActive;
    for (int32_t i = 0; i < drawItemCount; ++i) releaseImageSlot(drawItems[i]->imageSlot);
    drawItemCount = 0;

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
    const CViewRect view = area ? area->totalRect : CViewRect{};
    int32_t bar = 0;
    for (const CDrawPoint* handle : drawPoints) {
        const CLayerData* l = getLayer(handle->layer);
        if (!l || !l->editable) continue;
        const int32_t base = l->vertical ? kFrameVSlider : kFrameHSlider;
        int32_t startW = 0, startH = 0, endW = 0, endH = 0;
        getImageFrameSize(base + 2, true, &startW, &startH, true);
        getImageFrameSize(base + 4, true, &endW, &endH, true);
        int32_t hx = 0, hy = 0;
        handlePixel(*handle, &hx, &hy);
        int32_t start[2], end[2];
        CViewRect pit;
        if (l->vertical) {
            start[0] = end[0] = hx;
            start[1] = nearestPixel(view.y + plotTop);
            end[1] = nearestPixel(view.y + plotTop + plotHeight);
            pit = CViewRect{0.0, plotTop + startH * 0.5, view.width, plotHeight - (startH + endH) * 0.5};
        } else {
            start[1] = end[1] = hy;
            start[0] = nearestPixel(view.x + plotLeft);
            end[0] = nearestPixel(view.x + plotLeft + plotWidth);
            pit = CViewRect{plotLeft + startW * 0.5, 0.0, plotWidth - (startW + endW) * 0.5, view.height};
        }
        if (bar == sliderPitAreas.count()) sliderPitAreas.add(addClipRect());
        const int32_t pitArea = sliderPitAreas[bar++];
        clipRect(pitArea, pit);
        addFrameItem(base + 2, start[0], start[1], 1, false, false, 1.0, nullptr);
        addFrameItem(base + 3, start[0], start[1], pitArea, false, false, 1.0, nullptr);
        addFrameItem(base + 4, end[0], end[1], 1, false, false, 1.0, nullptr);
    }
}

void CControlSurfaceVisual::addCrosshairAndSegments() {
    if (crosshairShown && !zoomDragActive)
        for (int32_t a : crosshairAreas)
            if (a >= 0) addFillItem(a, kSlotCrosshair);
    if (!drawSegmentsEnabled) return;
    const double scale = pixelScale();
    if (drawSegments.count() > 0) {
        const CBrush* plain = CBrush::getCache(brushSizeSegment * scale);
        for (int32_t i = 0; i < drawSegments.count(); ++i) {
            const CDrawSegment& s = drawSegments[i];
            const CLayerData* l = getLayer(s.start.layer);
            const CColorRamp* color = getSlotColor(colors, l && l->editable ? kSlotSegment : kSlotSegmentUnderlay);
            const CBrush* brush =
                i == hoveredSegment && !segmentMismatch ? CBrush::getCache(brushSizeHoveredSegment * scale) : plain;
            const CPathPoint ends[2] = {{s.x0, s.y0}, {s.x1, s.y1}};
            addStrokeItem(ends, 2, brush, color, 255, false, 1.0);
        }
        return;
    }
    CUIParam* xy = layerParam(currentLayer, kRoleXY);
    if (!simpleXYMode || layers.count() == 0 || !xy || !xy->getBridge()) return;
    const double x = (area ? area->totalRect.x : 0.0) + plotLeft;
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
        if (!l || sweep.isTemporary(ref) || l->freeformOn || l->pointsHidden) continue;
        const bool highlighted = isHandleHighlighted(handle);
        if (hideUnhighlighted && !highlighted) continue;
        const CPointData* p = handle.point >= 0 && handle.point < l->points.count() ? l->points[handle.point] : nullptr;
        int32_t x = 0, y = 0;
        handlePixel(handle, &x, &y);

        if (p && p->kind == 3) {
            while (anchorLineAreas.count() <= i) anchorLineAreas.add(addClipRect());
            clipRect(anchorLineAreas[i], CViewRect{handle.x, 0.0, 1.0, view.height});
            addFillItem(anchorLineAreas[i], kSlotCurrentLines);
        }

        colorName = handle.color;
        const bool showsPoints = l->editable && !l->inactive && !l->pointsHidden;
        if ((freehandStrokeActive && showsPoints) || CControlSurfaceSelection::indexOf(hoverList, ref) >= 0)
            colorName.append(hoverSuffix());
        useColor(colorName);

        const int32_t base = handleBase(handle);
        int32_t frame = base;
        if (sliderMode) {
            if (currentSelection && currentSelection->isSelected(ref)) {
                frame = base + 1;
            } else if (!shadowHidden) {
                useColor(CString("Shadow"));
                addFrameItem(base + 5, x, y, 1, false, false, 1.0, nullptr);
                useColor(colorName);
            }
        } else if (bandHidingEnabled && highlighted) {
            if (base < 10) frame = base + kFrameBandHiding;
        } else if (isEndPoint(handle) && base < 10) {
            frame = base + kFrameEndPoint;
        }

        double opacity = l->inactive ? 0.25 : 1.0;
        if (!sliderMode && !isHandleInRange(handle)) opacity *= 0.5;

        const CColorRamp* tone = nullptr;
        const bool isOff = p && p->filterMode == 0 && l->params[kRoleFilterMode];
        if (colorizedBandsEnabled && view.width > 0.0 && !isOff) {
            if (bandStates.count() != drawPoints.count()) resizeBandStates(drawPoints.count());
            CColor hue;
            hue.setHue((x - view.x) / view.width);
            applyColorTone(*bandStates[i], hue.red, hue.green, hue.blue, modifier, true);
            tone = &bandStates[i]->colour;
        }
        addFrameItem(frame, x, y, 1, false, false, opacity, tone);
    }
}

void CControlSurfaceVisual::addGhostPoint() {
    if (!snapAddBand || (snapX == 0.0 && snapY == 0.0) || (dragInProgress && !addPending)) return;
    const CViewRect view = area ? area->totalRect : CViewRect{};
    const int32_t x = nearestPixel(view.x + snapX * (plotWidth - 1.0) + plotLeft);
    const int32_t y = nearestPixel(view.y + (1.0 - snapY) * plotHeight + plotTop);
    useColor(CString("CSPoint"));
    const CColorRamp* tone = nullptr;
    if (colorizedBandsEnabled && view.width > 0.0) {
        CColor hue;
        hue.setHue(snapX);
        applyColorTone(snapToneCache, hue.red, hue.green, hue.blue, getSlotColor(colors, kSlotColorModifier), true);
        tone = &snapToneCache.colour;
    }
    addFrameItem(0, x, y, 1, false, false, 0.5, tone);
}

void CControlSurfaceVisual::addRingsAndRubberBand(bool hideUnhighlighted) {
    useColor(CString("CSSelectLine"));
    const CPointRef current = currentSelection ? currentSelection->getCurrent() : CPointRef();
    for (int32_t i = 0; i < drawPoints.count() && !hideUnhighlighted; ++i) {
        const CDrawPoint& handle = *drawPoints[i];
        const CPointRef ref{handle.layer, handle.point};
        const CLayerData* l = getLayer(handle.layer);
        if (!l || sweep.isTemporary(ref) || l->freeformOn || !isHandleHighlighted(handle)) continue;
        const int32_t base = handleBase(handle);
        int32_t ring = base + 10;
        double opacity = 0.5;
        if (ref == current) {
            ring = base < 10 ? base + 20 : base + 10;
            if (ring >= 40 && ring <= 49) ring += 30;
            opacity = 1.0;
        }
        const int32_t shift = bandHidingEnabled ? kFrameBandHiding : isEndPoint(handle) ? kFrameEndPoint : 0;
        if (shift != 0) {
            if (ring >= 10 && ring <= 19) ring += shift;
            if (ring >= 20 && ring <= 29) ring += shift;
        }
        int32_t x = 0, y = 0;
        handlePixel(handle, &x, &y);
        addFrameItem(ring, x, y, 1, false, false, opacity, nullptr);
    }
    if (!rubberBandActive || rubberBandArea < 0) return;
    addFillItem(rubberBandArea, kSlotSelectBG);
    for (int32_t e = 0; e < 4; ++e) {
        const bool horizontal = e < 2;
        addFrameItem(horizontal ? 50 : 60, rubberBandEdges[e][0], rubberBandEdges[e][1], rubberBandArea, horizontal,
                     !horizontal, 1.0, nullptr);
    }
}

// ---- replay (renderer workers)

void CControlSurfaceVisual::draw(CRenderSector* sector) {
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

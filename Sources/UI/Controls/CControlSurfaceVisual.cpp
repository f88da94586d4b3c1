/*
 * Turns the surface's layers into view geometry: plot area, handles, segments, slider bars, number
 * labels and hairline views. An area update drives it in a fixed order, since each stage reads
 * what the one before stored. The plot rectangle scales the points, the handles place the labels,
 * and the slider bars decide how many hairline views exist and where they stand. Handles and
 * segments are rebuilt from scratch, whereas label and hairline views are kept and reused between
 * passes.
 */
#include "UI/Controls/CControlSurfaceVisual.h"

#include <cmath>

#include "Core/CRounding.h"
#include "UI/CColorSwatch.h"
#include "UI/CParamBridge.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"

namespace qel {

namespace {

constexpr int32_t kControlSurfaceVisualKindAnchor = 3;
constexpr double kRangeSlack = 0.00001;

// To the nearest 1/128 pixel, halves away from zero.
double snap128(double v) { return roundHalfAway(v * 128.0) / 128.0; }

bool inRange(double v) { return v > -kRangeSlack && v < 1.0 + kRangeSlack; }

// Compares what the targets refer to and not their addresses, so a caller can pass a temporary one
// built with the same arguments. Without a match the list stays as it is.
template <class T>
void removeTarget(COwnedPtrArray<CTarget<T*>>& list, const CTarget<T*>& target) {
    for (int32_t i = 0; i < list.count(); ++i) {
        const CTarget<T*>* t = list[i];
        if (t->getOwner() == target.getOwner() && t->getTargetName() == target.getTargetName() &&
            t->getListenedName() == target.getListenedName() && t->reportsMissing() == target.reportsMissing()) {
            list.removeAt(i);
            return;
        }
    }
}

// Every resolvable ruler's area queued for redraw.
void redrawRulers(COwnedPtrArray<CTarget<CRuler*>>& rulers) {
    for (CTarget<CRuler*>* r : rulers)
        if (CRuler* ruler = r->resolve()) ruler->requestRedraw();
}

}  // namespace

// The base class goes first. A failing stage ends the pass, so the later ones never work on
// half-built data.
CErrorTrace* CControlSurfaceVisual::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CControlSurfaceEvents::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    updatePlotArea();
    if (CErrorTrace* e = rebuildDrawData()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = updateSliderHairlines()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CControlSurfaceVisual::frameSize(int32_t frame, double* width, double* height) {
    int32_t w = 0, h = 0;
    getImageFrameSize(frame, true, &w, &h, true);
    *width = w;
    *height = h;
}

// Outside slider mode the plot fills the view. Example: one vertical layer with one point and a 20
// x 30 frame sets only useY, so a 100 x 230 view gets margins 0 and 15 and a plot of 100 x 200.
void CControlSurfaceVisual::updatePlotArea() {
    double marginX = 0.0, marginY = 0.0;
    if (sliderMode && layers.count() > 0) {
        bool useX = false, useY = false;
        double halfW = 0.0, halfH = 0.0;
        for (const CLayerData* l : layers) {
            // Two or more vertical bars stand side by side, so the outer ones need half a handle
            // of room in x; stacked horizontal bars need it in y.
            if (l->pointCount >= 2) (l->vertical ? useX : useY) = true;
            double w = 0.0, h = 0.0;
            frameSize(l->vertical ? 100 : 200, &w, &h);
            for (int32_t i = 0; i < l->pointCount; ++i) {
                // A handle's centre travels to both ends of its bar, so half the frame would stick
                // out along the direction of travel without a margin.
                if (!l->vertical && w / 2.0 > halfW) useX = true;
                if (l->vertical && h / 2.0 > halfH) useY = true;
                halfW = std::fmax(halfW, w / 2.0);
                halfH = std::fmax(halfH, h / 2.0);
            }
        }
        marginX = useX ? halfW : 0.0;
        marginY = useY ? halfH : 0.0;
    }
    const double viewW = area ? area->totalRect.width : 0.0, viewH = area ? area->totalRect.height : 0.0;
    const double left = marginX, top = marginY;
    // The floor keeps both sizes above zero in a tiny or absent view; the zoom code divides by
    // them.
    const double width = std::fmax(viewW - 2.0 * marginX, 0.001), height = std::fmax(viewH - 2.0 * marginY, 0.001);
    // An unchanged plot area returns here, which spares the rulers a redraw on each update.
    if (nearlyEqual(left, plotLeft) && nearlyEqual(top, plotTop) && nearlyEqual(width, plotWidth) &&
        nearlyEqual(height, plotHeight))
        return;
    plotLeft = left;
    plotTop = top;
    plotWidth = width;
    plotHeight = height;
    applyPlotAreaToRulers();
}

void CControlSurfaceVisual::applyPlotAreaToRulers() {
    for (CTarget<CRuler*>* r : rulers) {
        CRuler* ruler = r->resolve();
        if (!ruler) continue;
        // `from` is where the ruler's maximum lies: the top, or the right.
        if (ruler->isVertical) {
            ruler->scale.from = plotTop;
            ruler->scale.to = plotTop + plotHeight - 1.0;
        } else {
            ruler->scale.from = plotLeft + plotWidth - 1.0;
            ruler->scale.to = plotLeft;
        }
        ruler->isExternalRange = true;
        ruler->requestRedraw();
    }
}

void CControlSurfaceVisual::clearHandles() {
    while (drawPoints.count() > 0) drawPoints.removeAt(drawPoints.count() - 1);
}

void CControlSurfaceVisual::clearSegments() { drawSegments.clear(); }

// The handle stays in drawPoints, which each rebuild empties, so don't keep the pointer beyond
// that.
CDrawPoint* CControlSurfaceVisual::addHandle() {
    auto* handle = poolNew<CDrawPoint>();
    drawPoints.add(handle);
    return handle;
}

// Fill in the returned reference before adding another segment, since a growing array may move its
// elements.
CDrawSegment& CControlSurfaceVisual::addSegment() {
    drawSegments.add(CDrawSegment());
    return drawSegments[drawSegments.count() - 1];
}

// The new target is already in the list but still unbound; the caller has to call init() on it.
CTarget<CView*>* CControlSurfaceVisual::addViewTarget(COwnedPtrArray<CTarget<CView*>>& views) {
    auto* target = new CTarget<CView*>();
    views.add(target);
    return target;
}

void CControlSurfaceVisual::removeRulerTarget(COwnedPtrArray<CTarget<CRuler*>>& list, const CTarget<CRuler*>& target) {
    removeTarget(list, target);
}

void CControlSurfaceVisual::removeViewTarget(COwnedPtrArray<CTarget<CView*>>& list, const CTarget<CView*>& target) {
    removeTarget(list, target);
}

// Refills drawPoints, drawSegments and the slider bars in one pass. The old slider count is kept
// aside so that the end can tell whether it changed.
CErrorTrace* CControlSurfaceVisual::rebuildDrawData() {
    handleLayoutStale = false;
    const int32_t previousSliders = sliderCount;
    sliderCount = 0;
    clearHandles();
    clearSegments();
    const double viewX = area ? area->totalRect.x : 0.0, viewY = area ? area->totalRect.y : 0.0;
    const double viewW = area ? area->totalRect.width : 0.0, viewH = area ? area->totalRect.height : 0.0;
    const double scale = pixelScale();
    for (int32_t layerIndex = layers.count() - 1; layerIndex >= 0; --layerIndex) {
        CLayerData* l = layers[layerIndex];
        CColorSwatch* swatch = l->swatch.resolve();
        // The layer's own swatch wins over the surface's. The test comes before the visibility
        // check, so a hidden layer without a swatch also stops the rebuild.
        if (!swatch) swatch = colorSwatch.resolve();
        if (!swatch)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CControlSurfaceVisual_rebuildDrawData_NoColorSwatch "
                                 "Unable to locate color swatch");
        if (!l->visible) continue;
        CUIParam* filterMode = l->params[kRoleFilterMode];
        for (int32_t h = 0; h < l->order.count(); ++h) {
            const int32_t i = l->order[h];
            const CPointData* p = getPoint(l, i);
            if (!p) continue;
            const bool anchor = p->kind == kControlSurfaceVisualKindAnchor;
            const int32_t base = sliderMode ? (l->vertical ? 100 : 200) : p->kind * 10;
            double width = 0.0, height = 0.0;
            frameSize(base, &width, &height);
            // The frame size is reduced to the handle's rectangle. A slider shrinks only across
            // its bar: a vertical 40 x 30 frame becomes 26 x 30.
            if (sliderMode) {
                (l->vertical ? width : height) *= 0.65;
            } else {
                width *= 0.85;
                height *= 0.85;
            }
            // Multiplies with the factor above: a 20 pixel anchor frame outside slider mode ends
            // at 20 * 0.85 * 0.7 = 11.9.
            if (anchor) {
                width *= 0.7;
                height *= 0.7;
            }
            CDrawPoint* handle = addHandle();
            const double y = gluedValid ? p->curveY : p->y;
            // Tests the raw values, because the clamped position below would make an outside point
            // look as if it lay on the edge.
            handle->isInRange = inRange(p->rawX) && inRange(gluedValid ? p->curveY : p->rawY) ? 1 : 0;
            // The ends are taken in drawing order, not by point index. A lone point is both first
            // and last and is enlarged too.
            if (simpleXYMode && (h == 0 || h == l->order.count() - 1)) {
                handle->isEndPoint = 1;
                width *= 1.3;
                height *= 1.3;
            }
            // Normalized y grows upwards and pixels downwards, hence 1 - y. With plotLeft 0,
            // plotWidth 101, plotTop 15 and plotHeight 200, the point (0.5, 0.25) lands at 50,
            // 165.
            double x = CParamBridge::clampNormalized(p->x) * (plotWidth - 1.0) + plotLeft;
            double yPx = (1.0 - CParamBridge::clampNormalized(y)) * plotHeight + plotTop;
            if (anchor) {
                handle->isAnchor = 1;
                // Ignores the point's y and sits 15 scaled pixels above the plot's bottom edge.
                if (p->isFixedY) yPx = plotTop + plotHeight - 15.0 * scale;
            }
            if (const CString* name = swatch->findColorName(p->color)) handle->color = *name;
            // Must come after the normal colour, which it replaces with the swatch's entry 0, or
            // with an empty name if there is none.
            if (filterMode && nearlyEqual(filterMode->getValues(i)[0], 0.0)) {
                const CString* off = swatch->findColorName(0);
                handle->color = off ? *off : CString();
                handle->isOff = 1;
            }
            x = snap128(x);
            yPx = snap128(yPx);
            handle->x = x;
            handle->y = yPx;
            // x and yPx count from the view's corner; pixelPos adds the view's origin and rounds
            // to whole pixels.
            handle->pixelPos[0] = roundToInt32(viewX + x);
            handle->pixelPos[1] = roundToInt32(viewY + yPx);
            // The count test keeps the index inside sliderBars. Points past the limit, or in a
            // layer that can't be edited, still get a handle but no bar.
            if (sliderMode && l->editable && sliderCount < kMaxSliderBars) {
                CSliderBar& bar = sliderBars[sliderCount];
                bar.baseFrame = base;
                bar.ref = CPointRef{layerIndex, i};
                bar.handlePos[0] = handle->pixelPos[0];
                bar.handlePos[1] = handle->pixelPos[1];
                double startW = 0.0, startH = 0.0, endW = 0.0, endH = 0.0;
                frameSize(base + 2, &startW, &startH);
                frameSize(base + 4, &endW, &endH);
                CViewRect pit;
                if (l->vertical) {
                    bar.left = x - startW / 2.0;
                    bar.top = plotTop;
                    // Rounding the half and doubling it gives an even width, so the bar has equal
                    // halves around its centre: 15 becomes 2 * 8 = 16.
                    bar.width = 2.0 * roundHalfAway(startW / 2.0);
                    bar.height = plotHeight;
                    bar.startPos[0] = bar.endPos[0] = handle->pixelPos[0];
                    bar.startPos[1] = roundToInt32(viewY + plotTop);
                    bar.endPos[1] = roundToInt32(viewY + plotTop + plotHeight);
                    // Reaches from the middle of the start frame to the middle of the end frame.
                    // With plotTop 15, plotHeight 200 and both frames 10 high it covers 20 to 210.
                    pit = CViewRect{0.0, plotTop + startH / 2.0, viewW, plotHeight - (startH + endH) / 2.0};
                } else {
                    bar.left = plotLeft;
                    bar.top = yPx - startH / 2.0;
                    bar.width = plotWidth;
                    bar.height = 2.0 * roundHalfAway(startH / 2.0);
                    bar.startPos[0] = roundToInt32(viewX + plotLeft);
                    bar.endPos[0] = roundToInt32(viewX + plotLeft + plotWidth);
                    bar.startPos[1] = bar.endPos[1] = handle->pixelPos[1];
                    pit = CViewRect{plotLeft + startW / 2.0, 0.0, plotWidth - (startW + endW) / 2.0, viewH};
                }
                // The bar keeps its clip rectangle across rebuilds, so one is added only on first
                // use and just updated afterwards.
                if (bar.pitArea < 0) bar.pitArea = addClipRect();
                clipRect(bar.pitArea, pit);
                ++sliderCount;
            }
            handle->frameIndex = base;
            handle->layer = layerIndex;
            handle->point = i;
            // The rectangle is centred on the snapped position and, unlike pixelPos, relative to
            // the view.
            handle->left = x - width / 2.0;
            handle->top = yPx - height / 2.0;
            handle->width = width;
            handle->height = height;
            // A segment joins a point to its successor in drawing order, so the last one starts
            // none.
            if (!l->dragSegments || h + 1 >= l->order.count()) continue;
            const int32_t j = l->order[h + 1];
            if (j >= l->pointCount) continue;
            const CPointData* q = getPoint(l, j);
            CDrawSegment& segment = addSegment();
            segment.start = CPointRef{layerIndex, i};
            segment.end = CPointRef{layerIndex, j};
            segment.colorSlot = l->editable ? kSlotSegment : kSlotSegmentUnderlay;
            // Segment ends include the view's origin but are neither snapped nor rounded, unlike
            // the handle's pixelPos.
            segment.x0 = CParamBridge::clampNormalized(p->x) * (plotWidth - 1.0) + viewX + plotLeft;
            segment.y0 = (1.0 - CParamBridge::clampNormalized(p->y)) * plotHeight + viewY + plotTop;
            segment.x1 = CParamBridge::clampNormalized(q->x) * (plotWidth - 1.0) + viewX + plotLeft;
            segment.y1 = (1.0 - CParamBridge::clampNormalized(q->y)) * plotHeight + viewY + plotTop;
        }
    }
    if (CErrorTrace* e = updatePointNumbers()) return QEL_PASS_OBJ(e, getFullName());
    // Sent only for a changed count, after the labels are placed. During an area update the
    // hairline views have not been adjusted yet at this point.
    if (sliderCount != previousSliders)
        if (CErrorTrace* e = sendEvent(CString("slider-count-changed"), false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Label k belongs to handle k of the current rebuild. The pool only grows: surplus labels are
// hidden and used again when more handles appear.
CErrorTrace* CControlSurfaceVisual::updatePointNumbers() {
    if (maxPointNumberShown <= 0) return nullptr;
    CString tag = getAttrString("point-num-tag");
    if (tag.isEmpty()) tag = CString("ui:control-surface-point-num");
    while (pointNumViews.count() < drawPoints.count()) {
        CView* label = nullptr;
        if (CErrorTrace* e = createChild(&label, tag, CString("point-num"), true))
            return QEL_PASS_OBJ(e, getFullName());
        addViewTarget(pointNumViews)->init(this, label->getFullName(), CString(), nullptr, CString());
    }
    const double viewX = area ? area->totalRect.x : 0.0, viewY = area ? area->totalRect.y : 0.0;
    for (int32_t k = 0; k < pointNumViews.count(); ++k) {
        CView* label = pointNumViews[k]->resolve();
        if (!label) continue;
        const CString text =
            k < drawPoints.count() ? getPointLabel(CPointRef{drawPoints[k]->layer, drawPoints[k]->point}) : CString();
        // Covers handles without a label text as well as surplus labels. Past this test k is below
        // drawPoints.count(), so indexing it further down stays in range.
        if (text.isEmpty()) {
            if (CErrorTrace* e = label->setAttrInt(CString("is-hidden"), 1, true))
                return QEL_PASS_OBJ(e, getFullName());
            continue;
        }
        if (CErrorTrace* e = label->setAttribute(CString("title"), text, true)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = label->setAttrInt(CString("is-hidden"), 0, true)) return QEL_PASS_OBJ(e, getFullName());
        if (label->area) {
            // Takes the view's origin off again: pixelPos 150 in a view at 100 gives 50.
            label->area->setMetric9(drawPoints[k]->pixelPos[0] - viewX);
            label->area->setMetric11(drawPoints[k]->pixelPos[1] - viewY);
        }
    }
    return nullptr;
}

// Matches the number of hairline views to sliderCount, creating or releasing at the end of the
// list so that view n stays with bar n.
CErrorTrace* CControlSurfaceVisual::updateSliderHairlines() {
    if (!sliderMode) return nullptr;
    const int32_t before = hairlineViews.count();
    CString tag = getAttrString("hairlines-tag");
    if (tag.isEmpty()) tag = CString("ui:control-surface-hairlines");
    while (hairlineViews.count() < sliderCount) {
        const CSliderBar& bar = sliderBars[hairlineViews.count()];
        CAttrMap attrs;
        attrs.setText("min-max", getAttrString("min-max"));
        attrs.setText("ruler-stepping", getAttrString("ruler-stepping"));
        // The bar is measured in scaled pixels and the attribute gets the unscaled width: 16 at
        // scale 2 is passed as 8.
        attrs.setDouble("width", bar.width / pixelScale());
        CView* view = nullptr;
        if (CErrorTrace* e = createChild(&view, tag, CString("hairlines"), true, &attrs))
            return QEL_PASS_OBJ(e, getFullName());
        const CString name = view->getFullName();
        addViewTarget(hairlineViews)->init(this, name, CString(), nullptr, CString());
        // Registering the view's two rulers in the surface's list lets applyPlotAreaToRulers()
        // reach them.
        for (const char* suffix : {".ruler1", ".ruler2"}) {
            CString rulerName = name;
            rulerName.appendC(suffix);
            auto* ruler = new CTarget<CRuler*>();
            ruler->init(this, rulerName, CString(), nullptr, CString());
            rulers.add(ruler);
        }
    }
    if (hairlineViews.count() > before) redrawRulers(rulers);
    while (hairlineViews.count() > sliderCount) {
        CTarget<CView*>* last = hairlineViews[hairlineViews.count() - 1];
        // The name is taken while the target still exists, since the ruler names are built from
        // it.
        const CString name = last->getTargetName();
        for (const char* suffix : {".ruler1", ".ruler2"}) {
            CString rulerName = name;
            rulerName.appendC(suffix);
            CTarget<CRuler*> probe;
            // Must use the same arguments as the init() at creation, or removeRulerTarget() finds
            // no match and the ruler's entry stays behind.
            probe.init(this, rulerName, CString(), nullptr, CString());
            removeRulerTarget(rulers, probe);
        }
        // The view is released before its target is dropped, because the target is what leads to
        // it.
        if (CView* view = last->resolve()) view->releaseChildBridged();
        hairlineViews.removeAt(hairlineViews.count() - 1);
        redrawRulers(rulers);
    }
    const double viewX = area ? area->totalRect.x : 0.0;
    for (int32_t n = 0; n < sliderCount && n < hairlineViews.count(); ++n) {
        CView* view = hairlineViews[n]->resolve();
        // Centres the view on the handle: handlePos 150, viewX 100 and width 16 give 42.
        if (view && view->area) view->area->setMetric9(sliderBars[n].handlePos[0] - viewX - sliderBars[n].width / 2.0);
    }
    return nullptr;
}

}  // namespace qel

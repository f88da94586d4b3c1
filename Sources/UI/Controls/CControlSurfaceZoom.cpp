// Zoom and pan of the control surface: the visible fraction ("ratio-x",
// "ratio-y") and position ("offset-x", "offset-y") of the scrolling views
// that hold the surface.
#include <algorithm>
#include <cmath>

#include "UI/CDragInfo.h"
#include "UI/CParamBridge.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

// In pixels. A shorter drag leaves the zoom as it is, so a mere click doesn't zoom.
constexpr double kMinZoomDiagonal = 10.0;

double minRatio(const CView* view, int32_t axis) {
    // Without an area there is no limit to read, so the general floor applies.
    if (!view->area) return CViewArea::kMinRatioFloor;
    return axis == 1 ? view->area->minRatioY : view->area->minRatioX;
}

// Offset within 0 .. 1 - ratio.
double fitOffset(double offset, double ratio) {
    // The lower bound comes first, then the upper: -0.1 becomes 0, and 0.9 with ratio 0.25 becomes
    // 0.75.
    offset = std::max(offset, 0.0);
    return offset + ratio > 1.0 ? 1.0 - ratio : offset;
}

}  // namespace

// Axis 1 is y, any other value x. A view that can't scroll reports offset 0 and ratio 1, meaning
// everything is visible.
void CControlSurfaceEvents::readScroll(const CView* view, int32_t axis, double* offset, double* ratio) {
    *offset = 0.0;
    *ratio = 1.0;
    const CViewArea* a = view->area;
    if (!a || !a->isScrollable) return;
    *offset = a->value(axis == 1 ? kAreaOffsetY : kAreaOffsetX);
    *ratio = a->value(axis == 1 ? kAreaRatioY : kAreaRatioX);
}

// Returns null for an axis without a named view; the callers then skip that axis and still handle
// the other.
CView* CControlSurfaceEvents::zoomBaseView(int32_t axis) {
    CTarget<CView*>& target = axis == 1 ? scrollerBaseViewYAlt : scrollerBaseViewX;
    return target.getTargetName().isEmpty() ? nullptr : target.resolve();
}

// The deltas are fractions of the whole range, not pixels. At offset 0.7 and ratio 0.25 a delta of
// 0.1 stops at 0.75.
CErrorTrace* CControlSurfaceEvents::panView(double dx, double dy) {
    const double delta[2] = {dx, dy};
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* view = zoomBaseView(axis);
        if (!view) continue;
        double offset = 0.0, ratio = 1.0;
        readScroll(view, axis, &offset, &ratio);
        const CString name(axis == 1 ? "offset-y" : "offset-x");
        if (CErrorTrace* e = view->setAttrDouble(name, fitOffset(offset + delta[axis], ratio), true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::resetZoom() {
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* view = zoomBaseView(axis);
        if (!view) continue;
        // The offset goes first because 0 fits any ratio; widening to 1 first would leave offset +
        // ratio above 1 for a moment.
        if (CErrorTrace* e = view->setAttrDouble(CString(axis == 1 ? "offset-y" : "offset-x"), 0.0, true))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = view->setAttrDouble(CString(axis == 1 ? "ratio-y" : "ratio-x"), 1.0, true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    keepVisibleActive = false;
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::zoomToRectangle(double endX, double endY) {
    // zoomStart may lie outside the plot, so both corners are clamped here.
    const double start[2] = {CParamBridge::clampNormalized(zoomStart[0]), CParamBridge::clampNormalized(zoomStart[1])};
    const double end[2] = {CParamBridge::clampNormalized(endX), CParamBridge::clampNormalized(endY)};
    const double size[2] = {plotWidth, plotHeight};
    // Measured in pixels so that both axes weigh the same: 0.05 of 100 and 0.04 of 200 give
    // hypot(5, 8), about 9.4, which is too short.
    if (std::hypot((end[0] - start[0]) * size[0], (end[1] - start[1]) * size[1]) < kMinZoomDiagonal) return nullptr;
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* view = zoomBaseView(axis);
        if (!view) continue;
        double left = std::min(start[axis], end[axis]);
        double r = std::fabs(end[axis] - start[axis]);
        const double minimum = minRatio(view, axis);
        // Widens a too narrow selection around its centre: left 0.4 and r 0.02 with minimum 0.1
        // become 0.36 and 0.1, both centred on 0.41.
        if (minimum > r) {
            left += (r - minimum) / 2.0;
            r = minimum;
        }
        // When zooming in, the ratio has to shrink first, as an offset of 0.4 would not fit while
        // the ratio is still 1.
        if (CErrorTrace* e = view->setAttrDouble(CString(axis == 1 ? "ratio-y" : "ratio-x"), r, true))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e =
                view->setAttrDouble(CString(axis == 1 ? "offset-y" : "offset-x"), fitOffset(left, r), true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

// Stores the corner as a fraction of the plot, the unit zoomToRectangle() expects.
void CControlSurfaceEvents::beginZoomRectangle(double x, double y) {
    zoomRectMode = true;
    zoomStart[0] = x / plotWidth;
    zoomStart[1] = y / plotHeight;
}

CErrorTrace* CControlSurfaceEvents::endZoomRectangle(double x, double y) {
    CErrorTrace* e = zoomToRectangle(x / plotWidth, y / plotHeight);
    // Cleared before the error is passed on, so a failed zoom doesn't leave rectangle mode
    // switched on.
    zoomRectMode = false;
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CView* label = zoomInLabel.resolve();
    if (label && !label->getAttrBool(CString("is-hidden")))
        if (CErrorTrace* err = label->setAttrInt(CString("is-hidden"), 1, true))
            return QEL_PASS_OBJ(err, getFullName());
    return nullptr;
}

// Leaves rectangle mode without applying the rectangle, even if the reset then fails.
CErrorTrace* CControlSurfaceEvents::zoomResetClick() {
    zoomRectMode = false;
    if (CErrorTrace* e = resetZoom()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::panByDrag(CDragInfo& drag, bool fine) {
    drag.getScaledDelta(fine, false);
    drag.requestCursorWrap();
    const CDragRecord* r = drag.record();
    // Dividing by the plot size turns pixels into a fraction: dx 20 with factor 0.5 on a 200 pixel
    // plot pans by 0.05.
    if (CErrorTrace* e = panView(r->dx * drag.factor / plotWidth, r->dy * drag.factor / plotHeight))
        return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel

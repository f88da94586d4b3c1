// Band operations of the control surface model: band on and off, the
// filter-type popup, "current-graph-point", point resets, the selection
// rectangle, held updates released by the unhold timer, and the exported
// read-out request.
#include <cmath>

#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

namespace {

// The roles a point reset writes, in order.
constexpr int32_t kResetRoles[] = {kRoleXY, kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode, kRolePrevFilterMode};
// A rectangle with either side shorter than this gets no margin, so an empty one contains no point
// instead of a 14 by 14 area.
constexpr double kMinSelRectSide = 1e-5;
constexpr double kSelRectMargin = 7.0;

CUIParamValues controlSurfaceBandsSingle(double v) {
    CUIParamValues values;
    values[0] = v;
    return values;
}

}  // namespace

// Merges repeated requests: while exportPending is set, further calls post nothing. The flag is
// set before posting and is not cleared here, so another event can go out only after it has been
// reset elsewhere.
void CControlSurfaceBase::requestExportedReadoutsUpdate() {
    if (exportPending) return;
    exportPending = true;
    postListenerEvent(getFullName(), CString("update-exported-readouts"), nullptr);
}

// The left and top edges belong to the rectangle, the right and bottom ones do not. With x 100 and
// width 20 the margin gives 93 <= x < 127, provided the height also reaches the minimum.
bool CControlSurfaceBase::isInSelectionRect(double x, double y) const {
    double left = rubberBandRect.x, top = rubberBandRect.y, width = rubberBandRect.width,
           height = rubberBandRect.height;
    if (width >= kMinSelRectSide && height >= kMinSelRectSide) {
        left -= kSelRectMargin;
        top -= kSelRectMargin;
        width += 2.0 * kSelRectMargin;
        height += 2.0 * kSelRectMargin;
    }
    return left <= x && x < left + width && top <= y && y < top + height;
}

// The hit test yields an index into drawPoints, which is turned into a layer and point pair. A
// negative index gives a default reference, so callers must check for that.
CPointRef CControlSurfaceBase::hitTestHandle(double x, double y) {
    const int32_t i = hitTestPoint(true, false, false, x, y, 1e10);
    return i < 0 ? CPointRef() : CPointRef{drawPoints[i]->layer, drawPoints[i]->point};
}

// Parameters the layer lacks are skipped, and every reset carries resetUndoId. Point -1 also
// covers the parameters that are not per point: the freeform drawing is reset before the listed
// roles and the count after them.
void CControlSurfaceBase::resetPointParams(CLayerData* layer, int32_t point, int32_t group) {
    if (!layer) return;
    if (point == -1)
        if (CUIParam* p = layer->params[kRoleFreeformDrawing]) p->resetToDefault(0, true, false, group, resetUndoId);
    for (int32_t role : kResetRoles)
        if (CUIParam* p = layer->params[role]) p->resetToDefault(point, true, false, group, resetUndoId);
    if (point == -1)
        if (CUIParam* p = layer->params[kRoleCount]) p->resetToDefault(-1, true, false, group, resetUndoId);
}

// The range check also keeps -1 from reaching resetPointParams, where it would reset the count and
// the freeform drawing too.
void CControlSurfaceBase::resetPoint(const CPointRef& ref) {
    CLayerData* l = getLayer(ref.layer);
    if (l && ref.point >= 0 && ref.point < l->pointCount) resetPointParams(l, ref.point, -1);
}

// Works in slider mode only. The linked layer is reset at the same point index, and resetPoint
// checks that index against the linked layer's own count, so a layer with fewer points stays
// untouched.
void CControlSurfaceBase::resetPointAt(bool withLinked, double x, double y) {
    if (!sliderMode) return;
    const CPointRef ref = hitTestHandle(x, y);
    if (!ref.isNone()) {
        resetPoint(ref);
        const CLayerData* l = getLayer(ref.layer);
        const int32_t linked = withLinked && l ? findLayerByName(l->linkedLayer) : -1;
        if (linked >= 0) resetPoint(CPointRef{linked, ref.point});
    }
    // Hover and slider references are dropped even when no handle was hit, and a full redraw is
    // requested.
    hoverList.clear();
    hovered = CPointRef();
    hoveredReadout = CPointRef();
    sliderPoint = CPointRef();
    redrawAllPending = true;
    requestRedraw();
}

CErrorTrace* CControlSurfaceBase::openFilterTypePopup(double x, double y) {
    if (sliderMode || simpleXYMode) return nullptr;
    const CLayerData* l = getLayer(hitTestHandle(x, y).layer);
    if (!l || l->filterModeList.isEmpty() || !currentSelection) return nullptr;
    // The selection is replaced before the attributes are built, because filterTypePopupAttrs
    // takes the preselected entry from it.
    currentSelection->clear(false);
    currentSelection->selectAt(false, true, false, x, y);
    popupOpen = true;
    CAttrMap attrs;
    filterTypePopupAttrs(l, x, y, &attrs);
    if (CErrorTrace* e = runEvent(CString("popup-toggle"), &attrs)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CControlSurfaceBase::filterTypePopupAttrs(const CLayerData* layer, double x, double y, CAttrMap* attrs) {
    const double scale = pixelScale();
    attrs->setString("popup-tag", getAttrString("popup-list-tag"));
    attrs->setInt("is-manual-coords", 1);
    attrs->setInt("is-popup-toggle-always-create", 1);
    // View coordinates are moved by the area's origin and then divided by the pixel scale: origin
    // 100, x 50 and scale 2 give 75.
    attrs->setDouble("shift-x", ((area ? area->totalRect.x : 0.0) + x) / scale);
    attrs->setDouble("shift-y", ((area ? area->totalRect.y : 0.0) + y) / scale);
    attrs->setString("popup-inner-border", CString("LR6"));
    attrs->setString("popup-text-source", layer->filterModeList);
    // Several selected points may differ in type, so an entry is preselected for exactly one
    // selected point.
    if (!currentSelection || currentSelection->selected.count() != 1) return;
    const CPointRef sel = currentSelection->selected[0];
    auto* list = dynamic_cast<CValueList*>(findObject(layer->filterModeList));
    CUIParam* mode = layerParam(sel.layer, kRoleFilterMode);
    // The list's fixed items come before the types, so mode 3 with two fixed items selects item 5.
    if (list && mode)
        attrs->setInt("selected-item", roundToInt32(mode->getValues(sel.point)[0]) + list->getFixedItemCount());
}

CErrorTrace* CControlSurfaceBase::toggleBand(const CPointRef& ref, bool onlyOn, bool commitUndo, bool* gluedChanged) {
    if (gluedChanged) *gluedChanged = false;
    CUIParam* mode = layerParam(ref.layer, kRoleFilterMode);
    CUIParam* prev = layerParam(ref.layer, kRolePrevFilterMode);
    if (!mode || !prev) return nullptr;
    const int32_t t = roundToInt32(mode->getValues(ref.point)[0]);
    const int32_t p = roundToInt32(prev->getValues(ref.point)[0]);
    undoCollector.addUIParam(mode);
    if (t != 0) {
        if (onlyOn) return nullptr;
        undoCollector.addUIParam(prev);
        // Must come before the next line: it copies the mode's values, which would already be 0
        // afterwards.
        prev->setValues(ref.point, -1, mode->getValues(ref.point));
        mode->setValues(ref.point, -1, controlSurfaceBandsSingle(0.0));
    } else {
        int32_t type = p;
        if (p == 0) {
            const CPointData* point = getLayer(ref.layer) ? getPoint(getLayer(ref.layer), ref.point) : nullptr;
            // A point that does not resolve gives type 0, which leaves the band off.
            type = point ? autoFilterType(ref.layer, point->x) : 0;
        }
        mode->setValues(ref.point, -1, controlSurfaceBandsSingle(type));
        // Forced, so the index is published without testing whether the point's filter mode is
        // above 0.
        if (CErrorTrace* e = sendCurrentGraphPoint(true)) return QEL_PASS_OBJ(e, getFullName());
        if (p != 0 && gluedChanged) *gluedChanged = gluedValid;
    }
    if (commitUndo) undoCollector.commit(CString("Filter type change"));
    CAttrMap attrs;
    attrs.setInt("index", ref.point);
    if (CErrorTrace* e = sendEvent(CString("band-mode-changed"), &attrs, false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// The selection's current point stands in when nothing is hovered. With force false, a band at
// mode 0 publishes -1; with force true, its point index.
CErrorTrace* CControlSurfaceBase::sendCurrentGraphPoint(bool force) {
    CPointRef ref = hovered;
    if (ref.isNone() && currentSelection) ref = currentSelection->getCurrent();
    int32_t index = -1;
    const CLayerData* l = getLayer(ref.layer);
    // The layer is tested first because the later conditions dereference it, and the index must
    // lie within its point count before the mode is read.
    if (l && ref.point >= 0 && ref.point < l->pointCount && l->params[kRoleFilterMode] &&
        (force || pointFilterMode(ref) > 0))
        index = ref.point;
    if (CErrorTrace* e = setAttrInt(CString("current-graph-point"), index, true)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// If an earlier timer still resolves, its held updates are released before a new one is created; a
// failure there ends the call without a new timer.
CErrorTrace* CControlSurfaceBase::startUnholdTimer() {
    if (unholdTimer.resolve())
        if (CErrorTrace* e = releaseParamUpdates()) return QEL_PASS_OBJ(e, getFullName());
    CAttrMap attrs;
    attrs.setDouble("interval", getAttrDouble("unhold-time"));
    CObject* timer = nullptr;
    if (CErrorTrace* e =
            createChild(&timer, getAttrString("interval-timer-tag"), CString("unhold-timer"), false, &attrs))
        return QEL_PASS_OBJ(e, getFullName());
    // The timer is bound and listened to by its full name, so it has to be created first. Its
    // ticks arrive under the name "unhold-timer".
    unholdTimer.init(this, timer->getFullName(), CString(), nullptr, CString());
    listenObject(timer->getFullName(), CString("tick"), CString("unhold-timer"));
    return nullptr;
}

}  // namespace qel

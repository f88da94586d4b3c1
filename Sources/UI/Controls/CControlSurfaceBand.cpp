// Switching a band of the control surface on and off.
#include "Core/CRounding.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

namespace {

// Fills slot 0, the slot from which toggleBand reads both mode parameters.
CUIParamValues single(double v) {
    CUIParamValues values;
    values[0] = v;
    return values;
}

}  // namespace

// Mode 0 means off. Switching off stores the current type in prev, so the next call can restore
// it: mode 3 becomes prev 3 and mode 0, then mode 3 again. With onlyOn, a band that is already on
// keeps its mode and no event is sent.
CErrorTrace* CControlSurfaceBase::toggleBand(const CPointRef& ref, bool onlyOn, bool commitUndo, bool* gluedChanged) {
    if (gluedChanged) *gluedChanged = false;
    CUIParam* mode = layerParam(ref.layer, kRoleFilterMode);
    CUIParam* prev = layerParam(ref.layer, kRolePrevFilterMode);
    if (!mode || !prev || ref.point < 0) return nullptr;
    const int32_t t = roundToInt32(mode->getValues(ref.point)[0]);
    const int32_t p = roundToInt32(prev->getValues(ref.point)[0]);
    undoCollector.addUIParam(mode);
    if (t != 0) {
        if (onlyOn) return nullptr;
        undoCollector.addUIParam(prev);
        prev->setValues(ref.point, -1, single(t));
        mode->setValues(ref.point, -1, single(0.0));
    } else {
        const CPointData* point = getPointByRef(ref);
        // Without a stored type, one is derived from the point's x, or from 0.0 when the point
        // does not resolve.
        const int32_t type = p != 0 ? p : autoFilterType(ref.layer, point ? point->x : 0.0);
        mode->setValues(ref.point, -1, single(type));
        if (CErrorTrace* e = sendCurrentGraphPoint(true)) return QEL_PASS_OBJ(e, getFullName());
        // Reported only when a stored type came back; an automatically chosen type leaves the flag
        // false.
        if (p != 0 && gluedChanged) *gluedChanged = gluedValid;
    }
    if (commitUndo) undoCollector.commit(CString("Filter type change"));
    CAttrMap attrs;
    attrs.setInt("index", ref.point);
    if (CErrorTrace* e = sendEvent(CString("band-mode-changed"), &attrs, false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// A hovered point with both indices non-negative wins over currentPoint. The attribute becomes -1
// when the point or its layer's mode parameter is missing, or when the mode is not above 0 and
// force is false.
CErrorTrace* CControlSurfaceBase::sendCurrentGraphPoint(bool force) {
    const CPointRef ref = hovered.layer >= 0 && hovered.point >= 0 ? hovered : currentPoint;
    int32_t index = -1;
    if (getPointByRef(ref) && layerParam(ref.layer, kRoleFilterMode) && (force || pointFilterMode(ref) > 0))
        index = ref.point;
    if (CErrorTrace* e = setAttrInt(CString("current-graph-point"), index, true)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel

// Freehand strokes over the control points of the surface.
#include <cmath>

#include "UI/CParamBridge.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

// A handle that a stroke step may change: its point and centre.
struct CStrokeCandidate {
    // Layer and point together form the CPointRef used to find the point again; x and y are the
    // handle's place in view coordinates when the step began.
    int32_t layer;
    int32_t point;
    double x;
    double y;
};

}  // namespace

CErrorTrace* CControlSurfaceEvents::beginFreehandStroke(bool resetToDefault, double x, double y) {
    strokeLength = 0.0;
    strokeLastPos[0] = x;
    strokeLastPos[1] = y;
    // Hover and slider marks are dropped, since from here on the stroke decides which points
    // change.
    hoverList.clear();
    hovered = CPointRef();
    sliderPoint = CPointRef();
    changed = true;
    requestRedraw();
    freehandStrokeActive = true;
    undoParams.clear();
    // The start position was stored just above, so this first step has length 0. In slider mode it
    // already moves the points whose cell holds the pointer; otherwise it normally waits for the
    // stroke to grow.
    if (CErrorTrace* e = drawFreehand(resetToDefault, x, y)) return QEL_PASS_OBJ(e, getFullName());
    listenUpdateTimer(true);
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::drawFreehand(bool resetToDefault, double x, double y) {
    const double px = strokeLastPos[0], py = strokeLastPos[1];
    strokeLastPos[0] = x;
    strokeLastPos[1] = y;
    // Sums the path rather than measuring the distance from the start, so moving back and forth
    // also reaches the threshold. The last position is updated even when the step changes nothing.
    strokeLength += std::hypot(x - px, y - py);
    if (!sliderMode && strokeLength < freehandRightButtonDelta) return nullptr;
    // Copies: switching a band on may rebuild the handles.
    CArray<CStrokeCandidate> candidates;
    for (const CDrawPoint* d : drawPoints) {
        const CLayerData* l = getLayer(d->layer);
        if (l && l->editable && !l->inactive && getPointByRef(CPointRef{d->layer, d->point}))
            candidates.add(CStrokeCandidate{d->layer, d->point, d->x, d->y});
    }
    for (int32_t i = 0; i < candidates.count(); ++i) {
        const CStrokeCandidate* d = &candidates[i];
        const CPointRef ref{d->layer, d->point};
        CLayerData* layer = getLayer(d->layer);
        if (!layer) continue;
        const bool vertical = layer->vertical != 0;
        // Along the arrangement axis: the point, the previous and new pointer.
        const double l = vertical ? d->x : d->y;
        const double u = vertical ? px : py, v = vertical ? x : y;
        // Distances to the nearest neighbours on either side, taken over the candidates of all
        // layers. With no neighbour the huge start value leaves that side practically open;
        // handles at the same place do not limit each other.
        double above = 1e10, below = 1e10;
        for (int32_t j = 0; j < candidates.count(); ++j) {
            if (j == i) continue;
            const CStrokeCandidate* o = &candidates[j];
            const double distance = (vertical ? o->x : o->y) - l;
            if (distance > 0.0 && distance < above) above = distance;
            if (distance < 0.0 && -distance < below) below = -distance;
        }
        double w = 1.0;
        // A point's cell reaches halfway to each neighbour. For handles at 100, 140 and 200 the
        // middle cell is 120 to 170: a pointer ending inside it gives the point the pointer's own
        // value (w = 1). Otherwise the path must cross the handle: from u = 100 to v = 180 it
        // passes 140 at w = 0.5, so the point takes the value halfway along the path.
        if (!(l - below / 2.0 < v && v < l + above / 2.0)) {
            if (!(std::fmin(u, v) < l && l < std::fmax(u, v))) continue;
            w = v - u != 0.0 ? std::fabs((l - u) / (v - u)) : 1.0;
        }
        CPointData* p = getPointByRef(ref);
        if (!p) continue;
        CUIParam* param = layer->params[kRoleXY];
        if (vertical) {
            // View y grows downwards and the normalised value upwards, hence the 1 minus. With
            // plotTop 10 and plotHeight 200, a path at 60 gives 0.75. The raw value may leave 0 to
            // 1; only p->y is clamped.
            p->rawY = 1.0 - (py + w * (y - py) - plotTop) / plotHeight;
            p->y = CParamBridge::clampNormalized(p->rawY);
            if (!param) param = layer->params[kRoleY];
        } else {
            p->rawX = (px + w * (x - px) - plotLeft) / plotWidth;
            p->x = CParamBridge::clampNormalized(p->rawX);
            if (!param) param = layer->params[kRoleX];
        }
        // A point whose filter mode is 0 is switched on first.
        if (pointFilterMode(ref) == 0)
            if (CErrorTrace* e = toggleBand(ref, true, true, nullptr)) return QEL_PASS_OBJ(e, getFullName());
        CUIParam* yParam = layer->params[kRoleY];
        if (resetToDefault && vertical && yParam) {
            // The default value placed on the layer's y range.
            p->rawY = paramToSurface(1, d->layer, yParam->getDefaultNormalizedValue(ref.point, 0));
            p->y = CParamBridge::clampNormalized(p->rawY);
        }
        flagPointChanged(ref);
        if (undoParams.count() == 0 && param) {
            undoCollector.addUIParam(param);
            undoParams.add(param);
        }
    }
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::endFreehandStroke() {
    // The flagged positions must be written before the commit, so that the undo step contains the
    // stroke's final values.
    if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
    undoCollector.commit(CString("Control point position change"));
    freehandStrokeActive = false;
    strokeLength = 0.0;
    requestRedraw();
    listenUpdateTimer(false);
    return nullptr;
}

}  // namespace qel

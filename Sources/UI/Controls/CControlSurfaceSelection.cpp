/*
 * Keeps the lists of selected and picked points and changes them for clicks, steps and restores.
 * The lists change at once, but the current point does not: setCurrent writes the layer's
 * selection parameter, and surface->currentPoint follows when applyCurrent runs, directly or from
 * applyPending. Code after a setCurrent therefore still reads the old current point. applyCurrent
 * also adds the new point to the selection, so the two agree again after that step. The current,
 * pending and stored points live on the surface, which is not owned here and may be null.
 */
#include "UI/Controls/CControlSurfaceSelection.h"

#include "Core/CErrorTrace.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

int32_t CControlSurfaceSelection::indexOf(const CArray<CPointRef>& list, const CPointRef& ref) {
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i] == ref) return i;
    return -1;
}

// Removes the first match, which is enough because add checks for a duplicate before it appends.
void CControlSurfaceSelection::removeFrom(CArray<CPointRef>& list, const CPointRef& ref) {
    const int32_t i = indexOf(list, ref);
    if (i >= 0) list.removeAt(i);
}

void CControlSurfaceSelection::bindSurface(CObject* object) { surface = dynamic_cast<CControlSurfaceBase*>(object); }

// The test for negative values also rejects the none reference. With a pointCount of 4, points 0
// to 3 are valid.
bool CControlSurfaceSelection::isValid(const CPointRef& ref) const {
    if (!surface || ref.layer < 0 || ref.point < 0) return false;
    const CLayerData* l = surface->getLayer(ref.layer);
    return l && ref.point < l->pointCount;
}

bool CControlSurfaceSelection::isSelectable(const CPointRef& ref) const {
    if (!isValid(ref)) return false;
    const CLayerData* l = surface->getLayer(ref.layer);
    return !l->inactive && !l->freeformOn && !l->pointsHidden;
}

void CControlSurfaceSelection::touchSurface() {
    if (!surface) return;
    surface->changed = true;
    surface->requestRedraw();
}

// Returns a reference to the surface's own field, so its value changes when the current point
// does; copy it to keep the old one.
const CPointRef& CControlSurfaceSelection::getCurrent() const {
    static const CPointRef none;
    return surface ? surface->currentPoint : none;
}

void CControlSurfaceSelection::setPending(const CPointRef& ref) {
    if (surface) surface->pendingCurrentPoint = ref;
}

void CControlSurfaceSelection::applyPending() {
    if (!surface || surface->pendingCurrentPoint.isNone()) return;
    // clearPending must be false here: the argument refers to pendingCurrentPoint itself, and
    // clearing that first would turn the point being applied into none.
    errorTracePrintFree(applyCurrent(surface->pendingCurrentPoint, false));
    surface->pendingCurrentPoint = CPointRef();
}

CErrorTrace* CControlSurfaceSelection::applyCurrent(const CPointRef& ref, bool clearPending) {
    if (!surface) return nullptr;
    if (clearPending) surface->pendingCurrentPoint = CPointRef();
    // Simple-xy mode keeps no current point through this route, but a pending one has already been
    // dropped if that was asked for.
    if (surface->simpleXYMode) return nullptr;
    const CPointRef old = surface->currentPoint;
    // An invalid reference means no current point: the attribute gets -1, and if that write fails
    // the old current point stays.
    if (!isValid(ref)) {
        if (CErrorTrace* e = surface->setAttrInt(CString("curpos-band-sel"), -1, true))
            return QEL_PASS_OBJ(e, surface->getFullName());
        surface->currentPoint = CPointRef();
    } else {
        surface->currentPoint = ref;
        if (CErrorTrace* e = surface->setAttrInt(CString("curpos-band-sel"), ref.point, true))
            return QEL_PASS_OBJ(e, surface->getFullName());
        // The current point joins the selection as not picked. add ignores points of inactive,
        // hidden or freeform layers, so such a point can be current without being selected.
        add(surface->currentPoint, false);
    }
    if (surface->currentPoint != old) surface->requestRedraw();
    return nullptr;
}

void CControlSurfaceSelection::setCurrent(const CPointRef& ref) {
    if (!surface) return;
    CUIParam* oldParam = surface->layerParam(surface->currentPoint.layer, kRoleSel);
    CUIParam* newParam = surface->layerParam(ref.layer, kRoleSel);
    CParamBridge* newBridge = newParam ? newParam->getBridge() : nullptr;
    CParamBridge* oldBridge = oldParam ? oldParam->getBridge() : nullptr;
    CUIParamValues v;
    // The old layer's parameter is reset only if its bridge differs from the new one. With a
    // shared bridge the write below replaces the value anyway, and a reset would come in between.
    if (oldParam && oldBridge && oldBridge != newBridge) oldParam->setValues(0, -1, v);
    if (newParam) {
        // The parameter counts from 1: point 2 is stored as 3, and a point of -1 becomes 0.
        v[0] = ref.point + 1;
        newParam->setValues(0, -1, v);
    }
}

// Also changes the mark of a point that is already selected: isPicked false takes it off the
// picked list. Points that cannot be selected are ignored without an error.
void CControlSurfaceSelection::add(const CPointRef& ref, bool isPicked) {
    if (!isSelectable(ref)) return;
    if (!isSelected(ref)) selected.add(ref);
    if (isPicked) {
        if (!this->isPicked(ref)) picked.add(ref);
    } else {
        removeFrom(picked, ref);
    }
}

void CControlSurfaceSelection::remove(const CPointRef& ref) {
    removeFrom(selected, ref);
    removeFrom(picked, ref);
}

void CControlSurfaceSelection::clear(bool resync) {
    selected.clear();
    picked.clear();
    if (resync) setCurrent(CPointRef());
    touchSurface();
}

void CControlSurfaceSelection::selectOnly(const CPointRef& ref) {
    selected.clear();
    picked.clear();
    touchSurface();
    // Adding the point here selects it at once, without waiting for the parameter to come back as
    // the current point.
    add(ref, false);
    setCurrent(ref);
}

// Does not empty the selection first, so a hit without toggle adds to it. A point takes precedence
// over a segment.
void CControlSurfaceSelection::selectAt(bool toggle, bool editableOnly, bool allowSegment, double x, double y) {
    if (!surface) return;
    touchSurface();
    if (surface->drawPoints.count() == 0) return;
    const int32_t i = surface->hitTestPoint(editableOnly, false, false, x, y, 1e10);
    if (i >= 0) {
        const CPointRef ref{surface->drawPoints[i]->layer, surface->drawPoints[i]->point};
        if (toggle && isSelected(ref)) {
            // If the current point is the one being deselected, the parameter is reset too;
            // otherwise it would go on naming a point outside the selection.
            if (ref == surface->currentPoint) setCurrent(CPointRef());
            remove(ref);
        } else {
            setCurrent(ref);
            add(ref, true);
        }
    } else if (allowSegment) {
        const int32_t s = surface->hitTestSegment(editableOnly, x, y);
        // A miss stores a negative index as well, so an earlier segment does not stay marked as
        // picked.
        segmentIndex = s;
        if (s >= 0) {
            const CDrawSegment& segment = surface->drawSegments[s];
            add(segment.start, false);
            add(segment.end, false);
            segmentEnds.clear();
            segmentEnds.add(segment.start);
            segmentEnds.add(segment.end);
        }
    }
    surface->updateSliderStates();
}

// Steps through the handles of all layers, not just the current one. Without a current point it
// starts at point 0 of the current layer, whatever the direction.
void CControlSurfaceSelection::selectStep(int32_t direction) {
    if (!surface || surface->layerCount() == 0) return;
    CPointRef next{surface->currentLayer, 0};
    const CPointRef current = surface->currentPoint;
    if (!current.isNone()) {
        // Handles in pixel x order; equal x keep their handle order.
        CIntMap<CPointRef, int64_t> order;
        for (const CDrawPoint* d : surface->drawPoints) {
            int64_t key = static_cast<int64_t>(roundHalfAway(d->x * 1000.0));
            bool inserted = false;
            // Keys are thousandths of a pixel, and a taken key moves up by one: two handles at x =
            // 100 get 100000 and 100001.
            auto* node = order.findOrInsert(key, &inserted);
            while (!inserted) node = order.findOrInsert(++key, &inserted);
            node->value = CPointRef{d->layer, d->point};
        }
        CArray<CPointRef> refs;
        for (const auto& node : order) refs.add(node.value);
        next = current;
        if (refs.count() > 0) {
            const int32_t b = indexOf(refs, current);
            // A current point that is not drawn has b = -1: a step of +1 gives 0, the first
            // handle, and a step of -1 gives -2, which wraps to the last.
            int32_t n = b + direction;
            if (n < 0) n = refs.count() - 1;
            if (n >= refs.count()) n = 0;
            next = refs[n];
        }
    }
    if (!isValid(next)) {
        const CLayerData* l = surface->getLayer(surface->currentLayer);
        // Falls back to the first or last point of the layer. An empty or unknown layer gives -1
        // going backwards, which add then ignores.
        next.point = direction > 0 ? 0 : (l ? l->pointCount : 0) - 1;
    }
    selected.clear();
    picked.clear();
    touchSurface();
    add(next, false);
    setCurrent(next);
}

bool CControlSurfaceSelection::isSelectedAt(double x, double y) const {
    if (!surface) return false;
    for (const CDrawPoint* d : surface->drawPoints) {
        // The right and bottom edges are excluded: left 10 and width 8 cover 10 up to but not
        // including 18. The search goes on past unselected handles, so a selected one beneath
        // another still counts.
        if (!(d->left <= x && x < d->left + d->width && d->top <= y && y < d->top + d->height)) continue;
        if (isSelected(CPointRef{d->layer, d->point})) return true;
    }
    return false;
}

bool CControlSurfaceSelection::isElementSelected(const CUIParam* param, int32_t element) const {
    // An empty selection stands for all elements, so callers act on everything when nothing is
    // selected.
    if (selected.count() == 0) return true;
    if (!surface) return false;
    for (int32_t i = 0; i < surface->layerCount(); ++i) {
        const CLayerData* l = surface->getLayer(i);
        if (l->params[kRoleXY] != param && l->params[kRoleY] != param) continue;
        if (isSelected(CPointRef{i, element})) return true;
    }
    return false;
}

void CControlSurfaceSelection::store() {
    if (surface) surface->storedCurrentPoint = surface->currentPoint;
    stored = selected;
}

// Empties the stored copy, so a second restore without a new store leaves nothing selected. The
// picked list is not part of the copy.
void CControlSurfaceSelection::restore() {
    selected = stored;
    stored.clear();
    setCurrent(surface ? surface->storedCurrentPoint : CPointRef());
}

void CControlSurfaceSelection::restoreAreaSelection() {
    // Acts only while a segment is picked; resetting the index below makes a second call do
    // nothing.
    if (segmentIndex == -1) return;
    selected = saved;
    segmentIndex = -1;
    segmentEnds.clear();
}

void CControlSurfaceSelection::validate() {
    // Runs backwards so that removing an entry does not shift those still to be checked.
    for (CArray<CPointRef>* list : {&selected, &picked})
        for (int32_t i = list->count() - 1; i >= 0; --i)
            if (!isValid((*list)[i])) list->removeAt(i);
}

}  // namespace qel

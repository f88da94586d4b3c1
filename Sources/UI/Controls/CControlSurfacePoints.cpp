// The point operations of the control surface model: counts, removal,
// queued position changes, simple-xy ordering, held updates, point addition
// and the flow from parameter updates into the point records.
#include <cmath>

#include "Audio/CAudioParamInfo.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

namespace {

// The roles that carry a band's values, in write order.
constexpr int32_t kBandRoles[] = {kRoleXY, kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode, kRolePrevFilterMode};
// The same with the count last.
constexpr int32_t kRemoveRoles[] = {kRoleXY,   kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode, kRolePrevFilterMode,
                                    kRoleCount};
// Roles whose update loads point positions and values.
constexpr int32_t kLoadRoles[] = {kRoleXY, kRoleX, kRoleY, kRoleBw, kRoleDyn};
// Limit for layers that have no count parameter. It also stays far below the 10000 that
// onMousePress uses to separate layers when it sorts point references.
constexpr int32_t kMaxSimpleXYPoints = 999;

// For roles with one component; kRoleXY needs two and is filled by hand.
CUIParamValues single(double v) {
    CUIParamValues values;
    values[0] = v;
    return values;
}

// The key of a (layer, role) pair in collected values.
int32_t pendingKey(int32_t layer, int32_t role) { return layer * kRoleCountOfRoles + role; }

}  // namespace

// --- counts and activity

CErrorTrace* CControlSurfaceBase::getPointCount(int32_t layer, int32_t group, int32_t* count, int32_t* maximum) {
    *count = 0;
    *maximum = 0;
    // Both results are zeroed first, so an unknown layer reports 0 of 0 and no error.
    CLayerData* l = getLayer(layer);
    if (!l) return nullptr;
    if (CUIParam* p = l->params[kRoleCount]) {
        *maximum = roundToInt32(p->getMaxValue(0));
        // The stored number is forced into the range from 0 to the maximum: with a maximum of 24,
        // a value of 30 reads as 24 and -1 as 0.
        const int32_t n = roundToInt32(p->getValues(0, group)[0]);
        *count = n < 0 ? 0 : n > *maximum ? *maximum : n;
        return nullptr;
    }
    // Outside simple-xy mode the count parameter is the only source of the number, so its absence
    // is an error and not an empty layer.
    if (!simpleXYMode)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CControlSurfaceBase_getPointCount_NoUIParamCount "
                             "UIParamCount not defined.");
    // The first bound position parameter decides, because its element count is the number of
    // points in this mode.
    for (int32_t role : {kRoleXY, kRoleX, kRoleY}) {
        if (CUIParam* p = l->params[role]) {
            *maximum = kMaxSimpleXYPoints;
            const int32_t n = p->getElementCount(group);
            *count = n > kMaxSimpleXYPoints ? kMaxSimpleXYPoints : n;
            return nullptr;
        }
    }
    return nullptr;
}

// One parameter becoming active does not make the layer active. All band parameters are asked
// again, and a single inactive one keeps the layer inactive.
void CControlSurfaceBase::onLayerParamActivate(int32_t layer) {
    CLayerData* l = getLayer(layer);
    if (!l) return;
    l->inactive = 0;
    for (int32_t role : kBandRoles)
        if (CUIParam* p = l->params[role]) {
            p->updateActivity();
            if (!p->isActive()) l->inactive = 1;
        }
    redrawWindow();
}

// The reverse needs no search: one deactivated parameter is enough.
void CControlSurfaceBase::onLayerParamDeactivate(int32_t layer) {
    CLayerData* l = getLayer(layer);
    if (!l) return;
    l->inactive = 1;
    redrawWindow();
}

// --- removal

CErrorTrace* CControlSurfaceBase::removePoints(const CPointRef& ref, bool sweepOnly, int32_t group, bool withUndo,
                                               const CArray<int32_t>* groups) {
    // Two ways of removing are used. A layer with a count moves its last band into the freed index
    // and lowers the count, so with 5 bands, removing 1 makes old band 4 the new band 1. A
    // simple-xy layer closes the gap and keeps its order. Everything is done on the parameters,
    // and the point records are reloaded from them at the end.
    CLayerData* l = getLayer(ref.layer);
    if (!l) return nullptr;
    const int32_t e = ref.point;
    CArray<int32_t> taking;
    if (groups)
        taking = *groups;
    else
        taking.add(group);
    // Hover and selection hold point indexes, which may stand for other points after the removal.
    // Callers that loop over the selection therefore need their own copy.
    clearHover();
    if (currentSelection) currentSelection->clear(false);
    // The sweep's layer is handled through its count parameter even in simple-xy mode.
    const bool simpleXY = simpleXYMode && ref.layer != sweep.layer;
    if (simpleXYMode && simpleXYReady) {
        // Writes all points of the layer to the parameters first, since the removal takes its
        // elements from there and the records may be ahead of them.
        queueLayerRecompute(ref.layer);
        if (CErrorTrace* err = flushPositionChanges()) return QEL_PASS_OBJ(err, getFullName());
    }
    CArray<int32_t> counts;
    if (simpleXY) {
        // The first and the last point hold the ends of the curve and are not removed; only their
        // Y goes back to its default. In a layer of 5 points these are 0 and 4.
        if (e == 0 || l->pointCount == e + 1) return QEL_PASS_OBJ(resetPointY(ref), getFullName());
        for (int32_t g : taking) {
            int32_t count = 0, maximum = 0;
            if (CErrorTrace* err = getPointCount(ref.layer, g, &count, &maximum))
                return QEL_PASS_OBJ(err, getFullName());
            counts.add(count);
        }
    } else {
        CUIParam* countParam = l->params[kRoleCount];
        if (!countParam) return nullptr;
        for (int32_t g : taking) counts.add(roundToInt32(countParam->getValues(0, g)[0]));
    }
    // Groups that take part: the point exists there, and with sweepOnly its
    // filter type is the sweep's.
    CArray<uint8_t> part;
    for (int32_t i = 0; i < taking.count(); ++i) {
        // Decided for all groups before anything is written, because the loop below overwrites the
        // filter types and counts this test depends on. A filterType of -1 accepts every type.
        bool takes = counts[i] > e && e >= 0;
        if (takes && sweepOnly && sweep.filterType != -1 && l->params[kRoleFilterMode])
            takes = roundToInt32(l->params[kRoleFilterMode]->getValues(e, taking[i])[0]) == sweep.filterType;
        part.add(takes ? 1 : 0);
    }
    for (int32_t role : kRemoveRoles) {
        CUIParam* p = l->params[role];
        if (!p) continue;
        for (int32_t i = 0; i < taking.count(); ++i) {
            if (!part[i]) continue;
            const int32_t g = taking[i], count = counts[i];
            // With sweepOnly neither the parameters nor a commit reach the undo collector from
            // here.
            if (!sweepOnly) undoCollector.addUIParam(p);
            if (simpleXY) {
                CArray<CUIParamValues> rest;
                // Collects every element but the removed one and replaces the whole list: with 5
                // elements and e at 2, old elements 0, 1, 3 and 4 become 0 to 3.
                for (int32_t k = 0; k < count; ++k)
                    if (k != e) rest.add(p->getNormalizedValues(k, g));
                p->setNormalizedElements(0, rest.count(), rest.data(), true, g);
            } else if (role == kRoleCount) {
                const double v = p->getValues(0, g)[0] - 1.0;
                p->setValues(0, g, single(v < 0.0 ? 0.0 : v));
            } else {
                // When the removed band is itself the last one, this copies it onto itself and
                // lowering the count does the rest.
                p->setNormalizedValues(e, g, p->getNormalizedValues(count - 1, g));
            }
        }
    }
    if (withUndo && !sweepOnly) undoCollector.commit(CString("Control point remove"));
    republishLayerParams(ref.layer);
    return nullptr;
}

// --- queued position changes

void CControlSurfaceBase::queueLayerRecompute(int32_t layer) {
    // A whole-layer entry covers its points, so their single entries are dropped and not collected
    // twice.
    recomputeLayers.findOrInsert(layer);
    recomputePoints.remove(layer);
}

void CControlSurfaceBase::flagPointChanged(const CPointRef& ref) {
    // While the default curve is shown, the parameter has no elements yet. Writing one point alone
    // would lose the others, so the whole layer is queued.
    if (simpleXYMode && simpleXYDefaultCurve) {
        queueLayerRecompute(ref.layer);
        return;
    }
    if (recomputeLayers.find(ref.layer)) return;
    recomputePoints.findOrInsert(ref.layer)->value.findOrInsert(ref.point);
}

void CControlSurfaceBase::collectPointValues(int32_t layer, int32_t point, CPendingValues& values,
                                             CIntMap<bool>& changedLayers) {
    // Turns one point record into values for every band parameter the layer has bound. They are
    // only collected here, so that writeCollected can join neighbours; the other groups of a sweep
    // are the exception and are written at once.
    CLayerData* l = getLayer(layer);
    if (!l) return;
    const CPointData* p = getPoint(l, point);
    // The raw coordinates are used, so a position outside the visible range is not replaced by its
    // clamped copy.
    const double a = surfaceToParam(0, layer, p->rawX), b = surfaceToParam(1, layer, p->rawY);
    CUIParamValues xy;
    xy[0] = a;
    xy[1] = b;
    const struct {
        int32_t role;
        CUIParamValues v;
    } entries[] = {
        {kRoleXY, xy}, {kRoleX, single(a)}, {kRoleY, single(b)}, {kRoleBw, single(p->bw)}, {kRoleDyn, single(p->dyn)}};
    const bool isTemp = sweep.tempPoint == CPointRef{layer, point};
    const int32_t ownGroup = layerGroupIndex(layer);
    for (const auto& entry : entries) {
        CUIParam* param = l->params[entry.role];
        if (!param) continue;
        values.findOrInsert(pendingKey(layer, entry.role))->value.findOrInsert(point)->value = entry.v;
        // Only X decides the order of points, so a layer that got nothing but Y, bandwidth or
        // dynamics needs no new layout.
        if (entry.role == kRoleXY || entry.role == kRoleX) changedLayers.findOrInsert(layer);
        if (!isTemp) continue;
        // A sweep's temporary point can have a different index in each group. The surface's own
        // group is left out because it goes through the collected values.
        for (const auto& g : sweep.points)
            if (g.key != ownGroup) param->setNormalizedValues(g.value.point, g.key, entry.v);
    }
}

// Joins consecutive point indexes into one write: points 2, 3, 4 and 7 become a run of three from
// 2 and a run of one from 7. This relies on the map handing out its keys in ascending order.
CErrorTrace* CControlSurfaceBase::writeCollected(CPendingValues& values) {
    CArray<CUIParamValues> run;
    for (const auto& perParam : values) {
        // Undoes pendingKey: the quotient is the layer and the remainder the role.
        CUIParam* param = layerParam(perParam.key / kRoleCountOfRoles, perParam.key % kRoleCountOfRoles);
        if (!param) continue;
        auto* node = perParam.value.first();
        while (node) {
            const int32_t first = node->key;
            run.clear();
            while (node && node->key == first + run.count()) {
                run.add(node->value);
                node = perParam.value.next(node);
            }
            undoCollector.addUIParam(param);
            param->setNormalizedElements(first, run.count(), run.data(), false, -1);
        }
    }
    return nullptr;
}

// Merges the two kinds of queued change into one set of values before writing. Moves by an offset
// start from the parameter's present value; recomputed points come from the point records and are
// collected later, so they win where both name the same point.
CErrorTrace* CControlSurfaceBase::flushPositionChanges() {
    CPendingValues values;
    CIntMap<bool> changedLayers;
    for (const CPosDelta& d : pendingMoves) {
        CLayerData* l = getLayer(d.layer);
        // The layer or point may have gone since the move was queued, and such a move is dropped.
        if (!l || d.point < 0 || d.point >= l->pointCount) continue;
        CUIParam* xy = l->params[kRoleXY];
        if ((d.moveX || d.moveY) && xy) {
            CUIParamValues v = xy->getNormalizedValues(d.point);
            // The offset is added to the stored parameter value and not to one collected earlier
            // in this loop, so the queue should hold one entry per point.
            v[0] = CParamBridge::clampNormalized(v[0] + d.dx);
            v[1] = CParamBridge::clampNormalized(v[1] + d.dy);
            values.findOrInsert(pendingKey(d.layer, kRoleXY))->value.findOrInsert(d.point)->value = v;
        }
        if (d.moveX && l->params[kRoleX])
            values.findOrInsert(pendingKey(d.layer, kRoleX))->value.findOrInsert(d.point)->value =
                single(CParamBridge::clampNormalized(l->params[kRoleX]->getNormalizedValues(d.point)[0] + d.dx));
        if (d.moveY && l->params[kRoleY])
            values.findOrInsert(pendingKey(d.layer, kRoleY))->value.findOrInsert(d.point)->value =
                single(CParamBridge::clampNormalized(l->params[kRoleY]->getNormalizedValues(d.point)[0] + d.dy));
    }
    pendingMoves.clear();
    for (const auto& layer : recomputeLayers) {
        const CLayerData* l = getLayer(layer.key);
        for (int32_t i = 0; l && i < l->pointCount; ++i) collectPointValues(layer.key, i, values, changedLayers);
    }
    for (const auto& layer : recomputePoints)
        for (const auto& point : layer.value) collectPointValues(layer.key, point.key, values, changedLayers);
    // Emptied before the write, so that anything queued while parameters are being written waits
    // for the next flush and is not wiped.
    recomputeLayers.clear();
    recomputePoints.clear();
    if (CErrorTrace* e = writeCollected(values)) return QEL_PASS_OBJ(e, getFullName());
    if (!simpleXYMode) return nullptr;
    // Runs after the write, because outside a drag the layout reads the positions back from the
    // parameter.
    for (const auto& layer : changedLayers)
        if (CErrorTrace* e = layoutSimpleXYPoints(layer.key, true, -1, nullptr)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Takes the default from the second component of the XY parameter, stores it in the record and
// lets the flush carry it to the parameter. It ends by clearing the selection, which matters to
// callers looping over it.
CErrorTrace* CControlSurfaceBase::resetPointY(const CPointRef& ref) {
    if (!simpleXYMode) return nullptr;
    CPointData* p = getPointByRef(ref);
    CUIParam* xy = layerParam(ref.layer, kRoleXY);
    if (!p || !xy) return nullptr;
    p->y = p->rawY =
        CParamBridge::clampNormalized(paramToSurface(1, ref.layer, xy->getDefaultNormalizedValue(ref.point, 1)));
    flagPointChanged(ref);
    if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
    if (currentSelection) currentSelection->clear(false);
    clearHover();
    redrawWindow();
    return nullptr;
}

// --- simple-xy ordering

void CControlSurfaceBase::redirectRefs(int32_t layer, int32_t from, int32_t to) {
    const auto move = [=](CPointRef& r) {
        if (r.layer == layer && r.point == from) r.point = to;
    };
    move(activePoint);
    move(hovered);
    for (CPointRef& r : hoverList) move(r);
    if (!currentSelection) return;
    for (CPointRef& r : currentSelection->selected) move(r);
    for (CPointRef& r : currentSelection->picked) move(r);
    for (CPointRef& r : currentSelection->segmentEnds) move(r);
}

// Sorts the points of a layer by X, rewrites the records in that order, carries the references
// along and stores the list when the order changed. A new point, if given, is sorted in with the
// rest. Undo is left to the callers, which add the parameter before they come here.
CErrorTrace* CControlSurfaceBase::layoutSimpleXYPoints(int32_t layer, bool apply, int32_t group,
                                                       const double* newPoint) {
    CUIParam* xy = layerParam(layer, kRoleXY);
    if (!simpleXYMode || !xy || !apply) return nullptr;
    int32_t count = 0, maximum = 0;
    if (CErrorTrace* e = getPointCount(layer, group, &count, &maximum)) return QEL_PASS_OBJ(e, getFullName());
    struct CEntry {
        int32_t oldIndex;
        double x, y;
    };
    CIntMap<CEntry> entries;
    const auto file = [&entries](const CEntry& entry) {
        // X becomes an integer key with a step of 0.0001, and a taken key moves up to the next
        // free one. Two points at 0.5 get 5000 and 5001, so equal positions keep their old order
        // and a new point lands behind those already there.
        int32_t key = roundToInt32(entry.x * 10000.0);
        bool inserted = false;
        auto* node = entries.findOrInsert(key, &inserted);
        while (!inserted) node = entries.findOrInsert(++key, &inserted);
        node->value = entry;
    };
    CLayerData* l = getLayer(layer);
    for (int32_t i = 0; i < count; ++i) {
        CEntry entry{i, 0.0, 0.0};
        // During a drag the records are the source; at rest the stored parameter values are, which
        // brings the records back in line with them.
        if (dragInProgress) {
            const CPointData* p = getPoint(l, i);
            entry.x = surfaceToParam(0, layer, p->rawX);
            entry.y = surfaceToParam(1, layer, p->rawY);
        } else {
            const CUIParamValues v = xy->getNormalizedValues(i, group);
            entry.x = v[0];
            entry.y = v[1];
        }
        file(entry);
    }
    // The old index -1 marks a point that nothing refers to yet, so the renaming below skips it.
    if (newPoint) file(CEntry{-1, newPoint[0], newPoint[1]});
    // Old index -> new index, applied to every reference once.
    CArray<int32_t> moves;
    CArray<CUIParamValues> pairs;
    bool moved = newPoint != nullptr;
    int32_t i = 0;
    for (const auto& node : entries) {
        CPointData* p = getPoint(l, i);
        p->x = p->rawX = paramToSurface(0, layer, node.value.x);
        p->y = p->rawY = paramToSurface(1, layer, node.value.y);
        if (node.value.oldIndex != i) {
            if (node.value.oldIndex >= 0) moved = true;
            moves.add(node.value.oldIndex);
            moves.add(i);
        }
        CUIParamValues pair;
        pair[0] = node.value.x;
        pair[1] = node.value.y;
        pairs.add(pair);
        ++i;
    }
    // The records have been refreshed either way. With the order unchanged there is nothing to
    // rename and the parameter is not written.
    if (!moved) return nullptr;
    // Through a free index so that swapped points do not meet.
    const int32_t parked = -2;
    // Old index 1 parks at -3 and 2 at -4, then -3 becomes 2 and -4 becomes 1. Renaming directly
    // would turn 1 into 2 and then both into 1. Parking starts at -2, clear of the -1 used for no
    // point.
    for (int32_t m = 0; m + 1 < moves.count(); m += 2)
        if (moves[m] >= 0) redirectRefs(layer, moves[m], parked - moves[m]);
    for (int32_t m = 0; m + 1 < moves.count(); m += 2)
        if (moves[m] >= 0) redirectRefs(layer, parked - moves[m], moves[m + 1]);
    // Must follow the renaming: the selected segment ends now carry new indexes, and a difference
    // from the drawn segment shows that the dragged segment is no longer the same one.
    if (activeSegment >= 0 && activeSegment < drawSegments.count() && currentSelection &&
        currentSelection->segmentEnds.count() == 2) {
        const CDrawSegment& s = drawSegments[activeSegment];
        if (s.start != currentSelection->segmentEnds[0] || s.end != currentSelection->segmentEnds[1])
            segmentChanged = true;
    }
    xy->setNormalizedElements(0, pairs.count(), pairs.data(), true, group);
    return nullptr;
}

// Sends the present parameters through onLayerParamUpdate again with a count of 0, which stands
// for the whole layer. The count role comes first so that the number of points is right before
// values are loaded. Errors are printed and freed here because the method returns none.
void CControlSurfaceBase::republishLayerParams(int32_t layer) {
    CLayerData* l = getLayer(layer);
    if (!l) return;
    rebuildPointOrder(layer);
    for (int32_t role :
         {kRoleCount, kRoleXY, kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode, kRolePrevFilterMode}) {
        if (CUIParam* p = l->params[role]) errorTracePrintFree(onLayerParamUpdate(layer, p, 0, 0));
    }
    redrawWindow();
}

// --- held updates

void CControlSurfaceBase::holdParamUpdates() {
    for (CLayerData* l : layers) {
        if (!l->editable) continue;
        // A parameter already in a batch is left alone, so a press that comes before the last
        // batch was flushed continues that batch.
        for (int32_t role : kBandRoles)
            if (CUIParam* p = l->params[role]; p && !p->isBatching()) p->beginUpdateBatch();
    }
}

CErrorTrace* CControlSurfaceBase::releaseParamUpdates() {
    // The timer goes first, since this call does the flush it was waiting for.
    if (CObject* timer = unholdTimer.resolve()) timer->destroy();
    for (int32_t i = 0; i < layers.count(); ++i) {
        if (!layers[i]->editable) continue;
        for (int32_t role : kBandRoles)
            if (CUIParam* p = layers[i]->params[role])
                if (CErrorTrace* e = p->flushPendingUpdates()) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

// --- parameters into points

void CControlSurfaceBase::loadPointFromParams(const CPointRef& ref, CUIParam* param, bool* xChanged) {
    // Loads one point from one parameter, or from all load roles when param is null. The raw
    // coordinates keep what the parameter says and are used for writing back, while x and y are
    // the clamped copies.
    CLayerData* l = getLayer(ref.layer);
    // Indexes at or above the point count are ignored, so callers may pass a range taken from the
    // parameter's element count.
    if (!l || ref.point < 0 || ref.point >= l->pointCount) return;
    CPointData* p = getPoint(l, ref.point);
    for (int32_t role : kLoadRoles) {
        CUIParam* q = l->params[role];
        if (!q || (param && q != param)) continue;
        const CUIParamValues v = q->getNormalizedValues(ref.point);
        switch (role) {
            case kRoleXY:
                p->rawX = paramToSurface(0, ref.layer, v[0]);
                p->x = CParamBridge::clampNormalized(p->rawX);
                p->rawY = paramToSurface(1, ref.layer, v[1]);
                p->y = CParamBridge::clampNormalized(p->rawY);
                *xChanged = true;
                break;
            case kRoleX:
                p->rawX = paramToSurface(0, ref.layer, v[0]);
                p->x = CParamBridge::clampNormalized(p->rawX);
                *xChanged = true;
                break;
            case kRoleY:
                p->rawY = paramToSurface(1, ref.layer, v[0]);
                p->y = CParamBridge::clampNormalized(p->rawY);
                break;
            case kRoleBw:
                p->bw = v[0];
                break;
            default:
                p->dyn = v[0];
                break;
        }
    }
}

// Lists point indexes in the order of their position, along Y for vertical layers. An unsorted
// layer simply counts upwards.
void CControlSurfaceBase::rebuildPointOrder(int32_t layer) {
    CLayerData* l = getLayer(layer);
    if (!l) return;
    // The handles follow at the next frame.
    handleLayoutStale = true;
    l->order.clear();
    if (!l->sorted) {
        for (int32_t i = 0; i < l->pointCount; ++i) l->order.add(i);
        return;
    }
    CIntMap<CArray<int32_t>, double> byKey;
    for (int32_t i = 0; i < l->pointCount; ++i) {
        const CPointData* p = getPoint(l, i);
        // Points at the same position share a node and stay in index order: x values of 0.7, 0.2
        // and 0.7 give the order 1, 0, 2.
        byKey.findOrInsert(l->vertical ? p->y : p->x)->value.add(i);
    }
    for (const auto& node : byKey)
        for (int32_t i : node.value) l->order.add(i);
}

CErrorTrace* CControlSurfaceBase::setPointCount(int32_t layer, int32_t count) {
    CLayerData* l = getLayer(layer);
    if (!l || count == l->pointCount) return nullptr;
    const int32_t old = l->pointCount;
    // Set before loading for two reasons: loadPointFromParams skips indexes beyond the count, and
    // in simple-xy mode the update below calls this method again, which then returns at once
    // because the numbers agree.
    l->pointCount = count;
    if (count > old) {
        for (int32_t role : kLoadRoles)
            if (CUIParam* p = l->params[role])
                if (CErrorTrace* e = onLayerParamUpdate(layer, p, old, count - old))
                    return QEL_PASS_OBJ(e, getFullName());
    }
    rebuildPointOrder(layer);
    requestRedraw();
    return nullptr;
}

void CControlSurfaceBase::loadDefaultCurve(CLayerData* l, const CParamBridge* bridge) {
    const CAudioParamInfo* info = bridge->getParamInfo();
    // A curve needs X and Y for each element, so a parameter with fewer components has none.
    if (!info || info->elementSize < 2) return;
    const CAudioParamStorage& curves = info->defaultValues;
    for (int32_t g = 0; g < curves.getGroupCount(); ++g) {
        const int32_t n = curves.getElementCount(g);
        if (n < 1) continue;
        l->pointCount = n;
        for (int32_t i = 0; i < n; ++i) {
            CPointData* p = getPoint(l, i);
            p->x = p->rawX = bridge->toNormalizedValue(0, curves.getValue(g, i, 0));
            p->y = p->rawY = bridge->toNormalizedValue(1, curves.getValue(g, i, 1));
        }
        // The first group that has elements supplies the curve, and later groups are not looked
        // at.
        return;
    }
}

// Entry point for every parameter change of a layer. Switches, count and selection are handled and
// returned early; position and value roles go on to load a range of points, refresh the order and
// redraw. A count below 1 means the whole layer.
CErrorTrace* CControlSurfaceBase::onLayerParamUpdate(int32_t layer, CUIParam* param, int32_t first, int32_t count) {
    CLayerData* l = getLayer(layer);
    const int32_t role = l ? l->roleOf(param) : -1;
    if (role < 0 || role == kRoleHover) return nullptr;
    if (role == kRoleFreeformDrawing || role == kRoleHidePoints) {
        const bool on = param->getValues(0)[0] > 0.5;
        if (role == kRoleFreeformDrawing) l->freeformOn = on ? 1 : 0;
        if (role == kRoleHidePoints) {
            l->pointsHidden = on ? 1 : 0;
            // Hidden points do not stay selected.
            if (on && currentSelection) currentSelection->clear(true);
        }
        requestRedraw();
        return nullptr;
    }
    if (l->editable && layer == currentLayer) {
        CUIParam* position = l->params[simpleXYMode ? kRoleXY : kRoleX];
        if (CParamBridge* bridge = position ? position->getBridge() : nullptr) {
            // Builds a text such as "Group=2,Bridge=" followed by the bridge's full name, for the
            // editable current layer only.
            requestedSelectionName = CString("Group=");
            requestedSelectionName.append(CString::fromInt(position->getGroup()));
            requestedSelectionName.appendC(",Bridge=");
            requestedSelectionName.append(bridge->getFullName());
        }
    }
    if (role == kRoleCount) {
        const int32_t maximum = roundToInt32(param->getMaxValue(0));
        int32_t n = roundToInt32(param->getValues(0)[0]);
        n = n < 0 ? 0 : n > maximum ? maximum : n;
        if (CErrorTrace* e = setPointCount(layer, n)) return QEL_PASS_OBJ(e, getFullName());
        // The selection parameter is read again because it may name a point that exists only since
        // the count changed.
        if (CUIParam* sel = l->params[kRoleSel])
            if (CErrorTrace* e = onLayerParamUpdate(layer, sel, 0, 0)) return QEL_PASS_OBJ(e, getFullName());
        return nullptr;
    }
    // Without a count update the number of points comes from the parameter itself, so it is
    // brought up to date before anything is loaded.
    if (simpleXYMode) {
        int32_t n = 0, maximum = 0;
        if (CErrorTrace* e = getPointCount(layer, -1, &n, &maximum)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = setPointCount(layer, n)) return QEL_PASS_OBJ(e, getFullName());
    }
    if (role == kRoleSel) {
        const int32_t v = roundToInt32(param->getValues(0)[0]);
        if (!currentSelection) return nullptr;
        if (v != 0) {
            // The parameter counts from 1 and keeps 0 for no selection, so a value of 3 selects
            // point 2.
            currentSelection->setPending(CPointRef{layer, v - 1});
        } else if (currentPoint.layer == layer) {
            if (CErrorTrace* e = currentSelection->applyCurrent(CPointRef(), true))
                return QEL_PASS_OBJ(e, getFullName());
        }
        return nullptr;
    }
    int32_t f = first, end = first + count;
    if (count < 1) {
        const int32_t elements = param->getElementCount(-1);
        f = 0;
        end = l->pointCount > elements ? l->pointCount : elements;
    } else if (first < 0 || end > l->pointCount) {
        f = 0;
        end = l->pointCount;
    }
    if (role == kRoleFilterMode) {
        for (int32_t i = f; i < end && i < l->pointCount; ++i) {
            CPointData* p = getPoint(l, i);
            const int32_t mode = roundToInt32(param->getValues(i)[0]);
            if (p->filterMode != mode) p->filterMode = mode;
        }
    }
    // Both the layer and the parameter are empty, so the default curve is shown without being
    // stored. While the parameter stays empty, the count update above returns the layer to zero
    // points and each update arrives here again.
    if (f == 0 && end == 0 && simpleXYMode && role == kRoleXY && param->isActive() && param->getBridge()) {
        simpleXYDefaultCurve = true;
        loadDefaultCurve(l, param->getBridge());
        rebuildPointOrder(layer);
        requestRedraw();
        return nullptr;
    }
    bool xChanged = false;
    for (int32_t i = f; i < end; ++i) {
        // Cleared inside the loop, so an empty range leaves the flag as it was.
        simpleXYDefaultCurve = false;
        loadPointFromParams(CPointRef{layer, i}, param, &xChanged);
    }
    // The read-outs follow a point moved from outside (undo, reset, host).
    requestExportedReadoutsUpdate();
    updateSliderStates();
    rebuildPointOrder(layer);
    for (int32_t i = f; i < end && i < l->pointCount; ++i) {
        CPointData* p = getPoint(l, i);
        if (!p->movePending) continue;
        // Cleared before the cursor moves, so the jump happens once for each request.
        p->movePending = 0;
        const double y = gluedValid ? p->curveY : p->y;
        // The inverse of the pixel conversion in addPoint, apart from the last pixel column: x 0.5
        // with a width of 801 and left edge 10 gives 410, and y 0.75 with a height of 400 and top
        // edge 20 gives 120.
        moveMouseCursorBy((plotWidth - 1.0) * p->x + plotLeft, (1.0 - y) * plotHeight + plotTop);
        if (currentSelection) currentSelection->selectOnly(CPointRef{layer, i});
    }
    requestRedraw();
    updateScrollOffsets();
    return nullptr;
}

void CControlSurfaceBase::replaceLayerPoints(int32_t layer, const CArray<CPointData>& points) {
    CLayerData* l = getLayer(layer);
    if (!l) return;
    CArray<CPointData> old;
    // Copied by value, because the list is emptied before the old positions are needed.
    for (const CPointData* p : l->points) old.add(*p);
    l->points.clear();
    for (const CPointData& p : points) l->points.add(poolNew<CPointData>(p));
    for (int32_t i = 0; i < old.count() && i < l->points.count(); ++i) {
        CPointData* p = l->points[i];
        const CPointData* o = &old[i];
        // Coordinates that the new point fixes are kept from the new point; the free ones come
        // from the old point with the same index. Points beyond the old number keep what they were
        // built with.
        if (!p->isFixedX) {
            p->x = o->x;
            p->rawX = o->rawX;
        }
        if (!p->isFixedY) {
            p->y = o->y;
            p->rawY = o->rawY;
        }
        p->prevFilterMode = o->prevFilterMode;
        p->filterMode = o->filterMode;
    }
    clearHover();
    redrawAllPending = true;
    if (currentSelection && !currentPoint.isNone()) currentSelection->add(currentPoint, false);
    // Comes last, so that values held by bound parameters replace the ones carried over.
    republishLayerParams(layer);
}

// --- adding points

CErrorTrace* CControlSurfaceBase::addPoint(int32_t layer, bool fromSweep, int32_t group, double px, double py) {
    // Emptied first, so that after any early return or error the callers find that nothing was
    // added.
    lastAddedPoint = CPointRef();
    CLayerData* l = getLayer(layer);
    if (!l || (!l->params[kRoleCount] && !simpleXYMode)) return nullptr;
    clearHover();
    redrawAllPending = true;
    if (currentSelection) currentSelection->clear(true);
    if (simpleXYMode && simpleXYDefaultCurve) {
        queueLayerRecompute(layer);
        // A default curve exists only in the records; it must be in the parameter before a point
        // can be sorted into it.
        if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
    }
    // Pixels become fractions with Y pointing up: with left edge 10 and width 800, px 210 gives
    // 0.25; with top edge 20 and height 400, py 120 gives 0.75.
    const double u = (px - plotLeft) / plotWidth, w = 1.0 - (py - plotTop) / plotHeight;
    if (simpleXYMode && !fromSweep) {
        if (l->pointCount < 1) return nullptr;
        // The new point must lie between the first and last points with a margin of 0.001, so
        // those two keep their places at the ends. With ends at 0 and 1, 0.001 to 0.999 is
        // accepted.
        if (!(getPoint(l, 0)->x + 0.001 <= u && u <= getPoint(l, l->pointCount - 1)->x - 0.001)) return nullptr;
    }
    CPointRef added{layer, -1};
    if (!simpleXYMode || fromSweep) {
        CUIParam* countParam = l->params[kRoleCount];
        if (!countParam) return nullptr;
        // The old count is also the index of the new band.
        const int32_t k = roundToInt32(countParam->getValues(0, group)[0]);
        // A full layer adds nothing.
        if (k < 0 || k >= roundToInt32(countParam->getMaxValue(0))) return nullptr;
        const double xValue = surfaceToParam(0, layer, u);
        bool bwFromSnap = false;
        // The count role comes last, so the band's values are in place before the raised count
        // brings its index into use.
        for (int32_t role : {kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode, kRolePrevFilterMode, kRoleCount}) {
            CUIParam* p = l->params[role];
            if (!p) continue;
            if (!fromSweep) undoCollector.addUIParam(p);
            if (role == kRoleCount) {
                p->setValues(0, group, single(p->getValues(0, group)[0] + 1.0));
            } else if (role == kRoleX) {
                p->setNormalizedValues(k, group, single(xValue));
            } else if (role == kRoleY) {
                p->setNormalizedValues(k, group, single(surfaceToParam(1, layer, w)));
            } else if (role == kRoleFilterMode && l->params[kRoleX]) {
                // A sweep with a chosen filter type passes it on; otherwise the type is picked
                // from the horizontal position.
                const int32_t type = fromSweep && sweep.filterType != -1 ? sweep.filterType : autoFilterType(layer, u);
                p->setValues(k, group, single(type));
            } else if (role == kRoleBw && fromSweep) {
                p->setValues(k, group, single(sweep.bandwidth));
            } else if (role == kRoleBw && snapAddBand) {
                p->setValues(k, group, single(autoBandwidth(layer, u, 2.5)));
                // Remembered so that the reset to default further down does not overwrite the
                // bandwidth just chosen.
                bwFromSnap = true;
            } else {
                p->setNormalizedValues(k, group, single(p->getDefaultNormalizedValue(k, 0)));
            }
        }
        if (!fromSweep) {
            undoCollector.commit(CString("Control point add"));
            if (l->params[kRoleBw] && !bwFromSnap) l->params[kRoleBw]->resetToDefault(k, false, false, group);
        }
        if (l->params[kRoleDyn]) l->params[kRoleDyn]->resetToDefault(k, false, false, group);
        added.point = k;
    } else {
        int32_t count = 0, maximum = 0;
        if (CErrorTrace* e = getPointCount(layer, group, &count, &maximum)) return QEL_PASS_OBJ(e, getFullName());
        if (count >= maximum || !l->params[kRoleXY]) return nullptr;
        // The layout call does not add the parameter to the undo step, so it is done here before
        // the list changes. For pointer gestures the commit follows at the release.
        undoCollector.addUIParam(l->params[kRoleXY]);
        const double pair[2] = {surfaceToParam(0, layer, u), surfaceToParam(1, layer, w)};
        if (CErrorTrace* e = layoutSimpleXYPoints(layer, true, group, pair)) return QEL_PASS_OBJ(e, getFullName());
        republishLayerParams(layer);
        // The added point: the one nearest to the inserted pair.
        const double ax = CParamBridge::clampNormalized(paramToSurface(0, layer, pair[0])),
                     ay = CParamBridge::clampNormalized(paramToSurface(1, layer, pair[1]));
        // The layout does not report where the pair ended up, so the nearest record is searched
        // after the reload. The start value exceeds any distance within the surface, and on a tie
        // the lower index wins.
        double best = 1e10;
        for (int32_t i = 0; i < l->pointCount; ++i) {
            const CPointData* p = getPoint(l, i);
            const double distance = std::hypot(p->x - ax, p->y - ay);
            if (distance < best) {
                best = distance;
                added.point = i;
            }
        }
    }
    // The simple-xy branch has already reloaded the layer, because its search needed the new
    // records.
    if (!simpleXYMode || fromSweep) republishLayerParams(layer);
    if (!simpleXYMode && currentSelection) currentSelection->setCurrent(added);
    // Handles are rebuilt before returning, since onMousePress updates the hover at the pointer
    // right after the addition. The result is published only once this has succeeded.
    if (CErrorTrace* e = rebuildDrawData()) return QEL_PASS_OBJ(e, getFullName());
    lastAddedPoint = added;
    return nullptr;
}

}  // namespace qel

// Point dragging on the control surface: the main drag of points, groups
// (scaled about the centre line) and segments, and the two value drags
// (bandwidth, dyn) of the selected points.
#include <cmath>

#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

double controlSurfaceDragClamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

// Machine epsilon of a double, used below as a relative tolerance when comparing a height with the
// centre line.
constexpr double kEpsilon = 2.220446049250313e-16;

// Within the range [lo, hi] of the axis; the lower bound wins when they cross.
double clampTo(double v, double lo, double hi) {
    if (v > hi) v = hi;
    return v < lo ? lo : v;
}

}  // namespace

void CControlSurfaceEvents::appendUndoParam(CUIParam* param) { undoParams.add(param); }

// Sets up a drag without moving anything: it anchors the pointer, decides what was grabbed, fixes
// the start positions and chooses the pivot for group scaling. dragPoints does the moving and
// relies on all of this.
CErrorTrace* CControlSurfaceEvents::beginPointDrag(const CPointRef* ref, double x, double y, double px, double py) {
    const CLayerData* current = getLayer(currentLayer);
    const int32_t axis = current && current->vertical ? 1 : 0;
    if (CErrorTrace* e = mainDrag.begin(this, nullptr, axis, true, false)) return QEL_PASS_OBJ(e, getFullName());
    // Anchored at the press: movement before the drag began counts.
    const double scale = pixelScale();
    // px and py are the press and x and y the pointer now, so with scale 1, a press at 100 and a
    // pointer at 104, the anchor shifts by -4. The previous position follows so that both agree.
    mainDrag.anchorX += (px - x) * scale;
    mainDrag.anchorY += (py - y) * scale;
    mainDrag.prevX = mainDrag.anchorX;
    mainDrag.prevY = mainDrag.anchorY;
    // The undo and band work of a real drag waits until dragPoints sees enough travel, so a plain
    // press does not trigger it.
    dragStarted = false;
    activePoint = CPointRef();
    activeSegment = -1;
    segmentT = 0.0;
    // A running sweep owns the drag through its temporary point, even when a ref is passed. Next
    // comes the given ref, and only then are the handles and finally the segments hit tested.
    if (sweep.isRunning()) {
        activePoint = sweep.tempPoint;
    } else if (ref) {
        activePoint = *ref;
    } else {
        activePoint = hitTestHandle(x, y);
        if (activePoint.isNone()) {
            activeSegment = hitTestSegment(true, x, y);
            if (activeSegment >= 0)
                segmentT = projectOnSegment(drawSegments[activeSegment], x, y, nullptr, nullptr, nullptr);
        }
    }
    // The flag is true only when the target came from the hit tests, not from a ref or a running
    // sweep.
    if (CErrorTrace* e = setupMultiPointDrag(!ref && !sweep.isRunning())) return QEL_PASS_OBJ(e, getFullName());
    scalePivot = CPointRef();
    scaleSign = 1.0;
    const CArray<CPointRef>* sel = currentSelection ? &currentSelection->selected : nullptr;
    // Group scaling needs at least two start positions. The pivot is the selected point farthest
    // from the centre line at 0.5; the strict comparison lets the first of equally distant points
    // win.
    if (sel && scaleMultiplePoints && !simpleXYMode && multiDragStart.count() >= 2) {
        double farthest = 0.0;
        double pivotY = 0.5;
        int32_t k = 0;
        for (const CPointRef& r : *sel) {
            // k advances only for refs that resolve, so multiDragStart is read as one entry per
            // resolvable selected point. The other loops over the selection must skip in the same
            // way or the indices drift apart.
            if (!getPointByRef(r)) continue;
            const double d = std::fabs(multiDragStart[k].y - 0.5);
            if (d > farthest) {
                farthest = d;
                scalePivot = r;
                pivotY = multiDragStart[k].y;
            }
            ++k;
        }
        const bool sp = pivotY < 0.5;
        // The reference is the point whose direction should follow the pointer: the pending
        // current point, or the selection's current one when that does not resolve.
        CPointRef reference = pendingCurrentPoint;
        if (!getPointByRef(reference)) reference = currentSelection->getCurrent();
        bool sr = false;
        k = 0;
        for (const CPointRef& r : *sel) {
            if (!getPointByRef(r)) continue;
            if (r == reference) {
                const double ry = multiDragStart[k].y;
                // A reference lying on the centre line has no side of its own and takes the
                // pivot's, which gives a sign of 1.
                sr = std::fabs(ry - 0.5) <= kEpsilon * (std::fabs(ry) + 0.5) ? sp : ry < 0.5;
            }
            ++k;
        }
        // With the pivot at 0.8 and the reference at 0.4, dragging upwards must shrink the group
        // for the reference to rise, hence the sign of -1.
        scaleSign = sr == sp ? 1.0 : -1.0;
    }
    // addHandles gives points in this list the hover look, so the whole selection is lit during
    // the drag.
    hoverList.clear();
    if (sel) hoverList = *sel;
    // endPointDrag also reads this flag to decide whether the active point and segment are reset.
    cursorHidden = !rubberBandActive;
    return nullptr;
}

// Recomputes each selected point from its start position plus the total travel instead of adding
// small steps, so limits met on the way do not leave a lasting offset.
CErrorTrace* CControlSurfaceEvents::dragPoints(bool mirrorLinked, bool fine) {
    // The plot sizes are divisors further down, so a plot under one pixel wide or high ends the
    // call here.
    if (plotWidth < 1.0 || plotHeight < 1.0 || !currentSelection) return nullptr;
    const CArray<CPointRef> sel = currentSelection->selected;
    const CPointData* currentData = getPointByRef(currentPoint);
    if (gluedValid && currentData)
        for (int32_t k = 0; k < dragRecordOf.count(); ++k) {
            CDragRecord* r = mainDrag.records[dragRecordOf[k]];
            r->scaleX = currentData->weight;
            r->scaleY = 1.0;
        }
    mainDrag.getScaledDelta(fine, false);
    if (mainDrag.getDistance() < 1.0) return nullptr;
    mainDrag.requestCursorWrap();
    // Runs once per drag, on the first call with enough travel: it switches the bands on and
    // collects the parameters for undo before any point is moved.
    if (!dragStarted && (!activePoint.isNone() || activeSegment >= 0)) {
        dragStarted = true;
        // Finding the last ref that resolves lets toggleBand receive a true third argument for one
        // point only, at the end of the batch.
        CPointRef last;
        for (const CPointRef& r : sel)
            if (getPointByRef(r)) last = r;
        for (const CPointRef& r : sel) {
            if (!getPointByRef(r)) continue;
            bool glued = false;
            if (CErrorTrace* e = toggleBand(r, true, r == last, &glued)) return QEL_PASS_OBJ(e, getFullName());
            if (!glued) continue;
            if (CUIParam* py = layerParam(r.layer, kRoleY)) {
                // The parameter goes to the undo collector before its value is overwritten with
                // 0.5.
                undoCollector.addUIParam(py);
                CUIParamValues v;
                v[0] = 0.5;
                py->setNormalizedValues(r.point, -1, v);
            }
            CPointData* p = getPointByRef(r);
            p->y = p->rawY = 0.5;
            // The point has just jumped to the centre, so the start positions are set up again
            // before the move below uses them.
            if (CErrorTrace* e = setupMultiPointDrag(true)) return QEL_PASS_OBJ(e, getFullName());
            flagPointChanged(r);
        }
        // A grabbed segment takes its layer from its start point; otherwise the active point's
        // layer counts. Roles without a parameter on that layer are skipped.
        int32_t layer = activePoint.layer;
        if (activeSegment >= 0 && activeSegment < drawSegments.count()) layer = drawSegments[activeSegment].start.layer;
        if (!getLayer(layer)) return nullptr;
        undoParams.clear();
        for (int32_t role : {kRoleXY, kRoleX, kRoleY, kRoleBw, kRoleDyn})
            if (CUIParam* p = layerParam(layer, role)) {
                appendUndoParam(p);
                undoCollector.addUIParam(p);
            }
    }
    const CDragRecord* r0 = mainDrag.record();
    const double scale = mainDrag.factor;
    // Pixel y grows downwards while surface y grows upwards, so dy is subtracted later. With
    // factor 1, posY 50 and a height of 200, dy is 0.25 and a start of 0.6 becomes 0.35.
    const double dy = scale * r0->posY / plotHeight;
    const bool group = scaleMultiplePoints && !simpleXYMode && sel.count() > 1;
    double g = 1.0;
    if (group && currentSelection->isSelected(scalePivot) && getPointByRef(scalePivot)) {
        int32_t k = 0;
        for (const CPointRef& r : sel) {
            if (!getPointByRef(r)) continue;
            if (r == scalePivot && k < multiDragStart.count()) {
                const double h = multiDragStart[k].y - 0.5;
                // g makes the pivot follow the pointer. A pivot at 0.8 dragged down by 0.1 gives
                // (0.3 - 0.1) / 0.3 = 0.667, and a point at 0.35 then moves to 0.4. A pivot on the
                // centre line would divide by zero, so g stays 1.
                if (std::fabs(h) > kEpsilon * std::fabs(h)) g = (h - r0->travelY * scale / plotHeight * scaleSign) / h;
            }
            ++k;
        }
    }
    CIntMap<bool> changedLayers;
    int32_t k = -1;
    for (const CPointRef& ref : sel) {
        CPointData* p = getPointByRef(ref);
        if (!p) continue;
        ++k;
        CLayerData* l = getLayer(ref.layer);
        // A point without a start entry keeps its present position, apart from the limits below.
        const bool started = k < multiDragStart.count();
        const CDragRecord* rec = gluedValid && k < dragRecordOf.count() ? mainDrag.records[dragRecordOf[k]] : r0;
        bool fixedX = p->isFixedX != 0;
        // In simple mode the first and last points of a layer hold their x, except on the sweep's
        // layer.
        if (simpleXYMode && ref.layer != sweep.layer && (ref.point == 0 || ref.point == l->pointCount - 1))
            fixedX = true;
        if (!fixedX) {
            double x = started ? multiDragStart[k].x + scale * rec->posX / plotWidth : p->x;
            if (simpleXYMode && !sweep.isRunning() && l->pointCount > 0)
                x = clampTo(x, getPoint(l, 0)->x + 0.001, getPoint(l, l->pointCount - 1)->x - 0.001);
            // Keeps the spacing to both neighbours: with minDistance 0.05 and the next point at
            // 0.6, an x of 0.58 becomes 0.55. The previous neighbour is checked last and wins if
            // both cannot be met.
            if (!l->vertical && l->minDistance > 0.0) {
                if (ref.point + 1 < l->pointCount && x > getPoint(l, ref.point + 1)->x - l->minDistance)
                    x = getPoint(l, ref.point + 1)->x - l->minDistance;
                if (ref.point > 0 && x < getPoint(l, ref.point - 1)->x + l->minDistance)
                    x = getPoint(l, ref.point - 1)->x + l->minDistance;
            }
            // The parameter's range is applied after the spacing, so it has the final say.
            x = clampTo(controlSurfaceDragClamp01(x), paramToSurface(0, ref.layer, 0.0),
                        paramToSurface(0, ref.layer, 1.0));
            p->x = p->rawX = x;
            if (CErrorTrace* e = updateGluedPoints()) return QEL_PASS_OBJ(e, getFullName());
            flagPointChanged(ref);
        }
        if (!p->isFixedY) {
            double y = p->y;
            if (started) y = group ? (multiDragStart[k].y - 0.5) * g + 0.5 : multiDragStart[k].y - dy;
            if (l->vertical && l->minDistance > 0.0) {
                if (ref.point + 1 < l->pointCount && y > getPoint(l, ref.point + 1)->y - l->minDistance)
                    y = getPoint(l, ref.point + 1)->y - l->minDistance;
                if (ref.point > 0 && y < getPoint(l, ref.point - 1)->y + l->minDistance)
                    y = getPoint(l, ref.point - 1)->y + l->minDistance;
            }
            if (!gluedValid)
                y = clampTo(controlSurfaceDragClamp01(y), paramToSurface(1, ref.layer, 0.0),
                            paramToSurface(1, ref.layer, 1.0));
            p->y = p->rawY = y;
            flagPointChanged(ref);
        }
        changedLayers.findOrInsert(ref.layer);
        // Queues a counter move for the same point index on the linked layer. A move already
        // queued for that point is extended, so there is one entry per point.
        if (mirrorLinked) {
            const int32_t linked = findLayerByName(l->linkedLayer);
            CPosDelta* move = nullptr;
            for (CPosDelta& d : pendingMoves)
                if (d.layer == linked && d.point == ref.point) move = &d;
            if (!move) {
                CPosDelta d;
                d.layer = linked;
                d.point = ref.point;
                move = &pendingMoves.add(d);
            }
            move->moveX |= fixedX ? 0 : 1;
            move->moveY |= p->isFixedY ? 0 : 1;
            // x gets the opposite sign to the dragged point's own move and y the same sign. With
            // scale 1, a dx of 10 on a width of 500 adds -0.02.
            move->dx -= r0->dx * scale / plotWidth;
            move->dy -= r0->dy * scale / plotHeight;
            if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    // The order is rebuilt once per touched layer after the loop, because the loop addresses
    // neighbours by point index.
    for (const auto& layer : changedLayers) rebuildPointOrder(layer.key);
    beginAutoScroll();
    if (simpleXYMode)
        for (const auto& layer : changedLayers)
            if (const CLayerData* l = getLayer(layer.key); l && l->dragSegments)
                if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Shared by the bandwidth and dyn drags. Both turn horizontal travel into a change of value, a
// full plot width being worth 1.0, and add it to the value each point had at the start.
CErrorTrace* CControlSurfaceEvents::dragValue(CDragInfo& drag, CArray<double>& start, bool fine, bool dyn) {
    bool& started = dyn ? dynDragStarted : bandwidthDragStarted;
    if (!started)
        if (CErrorTrace* e = dyn ? beginDynDrag() : beginBandwidthDrag()) return QEL_PASS_OBJ(e, getFullName());
    drag.getScaledDelta(fine, true);
    drag.requestCursorWrap();
    const double delta = drag.factor * drag.record()->posX / plotWidth;
    if (!currentSelection) return nullptr;
    int32_t k = 0;
    for (const CPointRef& ref : currentSelection->selected) {
        CPointData* p = getPointByRef(ref);
        if (!p || k >= start.count()) continue;
        // A start value is consumed only for a ref that resolves, which keeps start in step with
        // the selection.
        const double from = start[k++];
        double v = from + delta;
        // Travel beyond the end is not counted: turning back acts at once.
        if (v < -1e-4 || v > 1.0001) {
            // Travel is cut back to where this point meets its limit: from 0.8 on a width of 500
            // with factor 1, a posX of 150 would give 1.1, so it becomes 100. delta was read
            // earlier, so the cut takes effect from the next call.
            drag.record()->posX = ((v < 0.0 ? 0.0 : 1.0) - from) * plotWidth / drag.factor;
            drag.pinPosition();
        }
        v = controlSurfaceDragClamp01(v);
        (dyn ? p->dyn : p->bw) = v;
        flagPointChanged(ref);
    }
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::dragBandwidth(bool fine) {
    return dragValue(bandwidthDrag, bandwidthStart, fine, false);
}

CErrorTrace* CControlSurfaceEvents::dragDynamics(bool fine) { return dragValue(dynDrag, dynStart, fine, true); }

// The flag makes a second call, or a call without a drag, harmless. It is cleared first, and the
// pointer is parked through mainDrag even though another drag ended.
void CControlSurfaceEvents::endValueDrag(CDragInfo& drag, bool& started) {
    if (!started) return;
    started = false;
    drag.end();
    mainDrag.parkPointer();
}

void CControlSurfaceEvents::endBandwidthDrag() { endValueDrag(bandwidthDrag, bandwidthDragStarted); }

void CControlSurfaceEvents::endDynamicsDrag() { endValueDrag(dynDrag, dynDragStarted); }

void CControlSurfaceEvents::endPointDrag() {
    undoParams.clear();
    mainDrag.end();
    // When the drag began with the rubber band active the cursor was not hidden, and the active
    // point and segment are then left as they are.
    if (!cursorHidden) return;
    cursorHidden = false;
    activePoint = CPointRef();
    activeSegment = -1;
}

}  // namespace qel

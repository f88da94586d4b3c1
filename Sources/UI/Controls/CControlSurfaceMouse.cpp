// Pointer editing on the control surface with the primary button: hover,
// click selection (shift toggles, rubber band), double-click actions (band
// switch, point addition, reset), the choice between point, segment and
// value drags, and the release that closes the gesture's undo step.
#include <cmath>

#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

// Turns a press, the moves after it and the release into selection changes and edits of points.
// The press can complete an action and return early; otherwise it holds the parameter updates,
// starts a drag record and arms shared flags such as dragInProgress, rubberBandActive and
// addPending. A move tests those flags in a fixed order of priority, so one event feeds one kind
// of drag. The release settles the selection, ends the running drags, writes the queued positions,
// closes the undo step and clears the flags for the next press.
constexpr int32_t kControlSurfaceMouseButtonL = 'L';

}  // namespace

// Double-clicks are sorted out first, and those that act on bands or points mostly return before
// any drag state is set. What remains falls through to the selection code and then to the drag
// setup. That includes a slider double-click, which resets a point and still starts a normal
// press, and a double-click whose point addition was refused.
CErrorTrace* CControlSurfaceEvents::onMousePress(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-press"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    const bool alt = CAttrMap::getBool(attrs, "is-alt"), ctrl = CAttrMap::getBool(attrs, "is-ctrl"),
               shift = CAttrMap::getBool(attrs, "is-shift");
    const double x = CAttrMap::getDouble(attrs, "x"), y = CAttrMap::getDouble(attrs, "y");
    const bool dbl = CAttrMap::getBool(attrs, "is-double-click");
    pressX = x;
    pressY = y;
    pressWasDoubleClick = dbl;
    const bool zooming = zoomingEnabled;
    if (alt && dbl && zooming) return QEL_PASS_OBJ(zoomResetClick(), getFullName());
    const CLayerData* current = getLayer(currentLayer);
    if (simpleXYMode && current && current->freeformOn && !ctrl && !shift)
        return QEL_PASS_OBJ(beginFreehandStroke(false, x, y), getFullName());
    CControlSurfaceSelection* sel = currentSelection;
    if (sliderMode && dbl) {
        resetPointAt(ctrl, x, y);
    } else if (dbl && ctrl) {
        // A copy, because resetPointY clears the selection that this loop would otherwise be
        // walking.
        const CArray<CPointRef> chosen = sel ? sel->selected : CArray<CPointRef>();
        for (const CPointRef& ref : chosen) {
            if (simpleXYMode) {
                if (CErrorTrace* e = resetPointY(ref)) return QEL_PASS_OBJ(e, getFullName());
            } else if (CUIParam* py = layerParam(ref.layer, kRoleY)) {
                undoCollector.addUIParam(py);
                CUIParamValues v = py->getNormalizedValues(ref.point);
                v[0] = py->getDefaultNormalizedValue(ref.point, 0);
                py->setNormalizedValues(ref.point, -1, v);
            }
        }
        undoCollector.commit(CString());
        // The commit above already closed this gesture and no drag was begun, so the release must
        // return without selecting, flushing or committing again.
        releaseConsumed = true;
        return nullptr;
    } else if (dbl) {
        const CPointRef under = hitTestHandle(x, y);
        if (under.isNone()) {
            if (dblclickAddPoint && layerCount() > 0) {
                if (!current || current->pointsHidden) return nullptr;
                int32_t count = 0, maximum = 0;
                if (CErrorTrace* e = getPointCount(currentLayer, -1, &count, &maximum))
                    return QEL_PASS_OBJ(e, getFullName());
                // A full layer swallows the double-click here, so it does not go on to become a
                // rubber band.
                if (count >= maximum) return nullptr;
                const double h = area ? area->totalRect.height : 0.0;
                if (CErrorTrace* e = addPoint(currentLayer, false, -1, x, gluedValid ? 0.5 * h : y))
                    return QEL_PASS_OBJ(e, getFullName());
                // addPoint reports a refusal only by leaving lastAddedPoint empty. In that case
                // the press continues as an ordinary one.
                if (!lastAddedPoint.isNone()) {
                    // The new band lies under the pointer: the read-outs show it.
                    updateHover(x, y);
                    requestExportedReadoutsUpdate();
                    return nullptr;
                }
            }
        } else if (simpleXYMode) {
            CArray<CPointRef> chosen = sel ? sel->selected : CArray<CPointRef>();
            // Highest first, so that lower indexes stay valid.
            for (int32_t i = 1; i < chosen.count(); ++i)
                for (int32_t j = i; j > 0; --j) {
                    const CPointRef a = chosen[j - 1], b = chosen[j];
                    // The key puts the layer above the point index: points 2 and 5 of layer 0 and
                    // point 1 of layer 1 give 2, 5 and 10001, so the removal order is 10001, 5, 2.
                    // Removing 2 first would turn point 5 into point 4 before its turn came.
                    if (a.layer * 10000 + a.point >= b.layer * 10000 + b.point) break;
                    chosen[j - 1] = b;
                    chosen[j] = a;
                }
            for (int32_t i = 0; i < chosen.count(); ++i)
                if (CErrorTrace* e = removePoints(chosen[i], false, -1, i == chosen.count() - 1, nullptr))
                    return QEL_PASS_OBJ(e, getFullName());
            return nullptr;
        } else {
            const bool off = pointFilterMode(under) == 0;
            const CArray<CPointRef> chosen = sel ? sel->selected : CArray<CPointRef>();
            // Only selected bands in the same on or off state as the clicked one are toggled. With
            // filter modes 3, 0 and 5 selected and a click on the 3, the bands with 3 and 5 are
            // toggled and the one with 0 is left as it is.
            for (const CPointRef& ref : chosen)
                if ((pointFilterMode(ref) == 0) == off)
                    if (CErrorTrace* e = toggleBand(ref, false, false, nullptr)) return QEL_PASS_OBJ(e, getFullName());
            if (gluedMode)
                if (CPointData* p = getPointByRef(under)) {
                    // onLayerParamUpdate consumes this mark when the point's values come back from
                    // the parameter, and then moves the cursor onto the point.
                    p->movePending = 1;
                    flagPointChanged(under);
                }
            return nullptr;
        }
    }
    if (sel) {
        // The release restores this stored selection after a sweep. The emptiness is noted before
        // the click changes anything, because the release must tell a click that only deselects
        // from a click on an already empty surface.
        sel->store();
        selectionNonEmptyAtPress = sel->selected.count() > 0;
        rubberBandActive = false;
        if (sel->isSelectedAt(x, y)) {
            if (shift) {
                sel->selectAt(true, true, true, x, y);
            } else {
                // With several points selected the group is kept, so that pressing one of them can
                // drag them all. The release narrows the selection if the pointer did not move.
                if (sel->selected.count() <= 1) sel->clear(hitTestHandle(x, y).isNone());
                sel->selectAt(false, true, true, x, y);
            }
        } else {
            const int32_t before = sel->selected.count();
            const int32_t segment = hitTestSegment(true, x, y);
            if (!shift) {
                sel->saved = sel->selected;
                if (segment < 0) sel->clear(hitTestHandle(x, y).isNone());
            }
            if (segment >= 0 && sel->selected.count() == 1) sel->clear(false);
            sel->selectAt(shift, true, true, x, y);
            // A shift press that left the number of selected points unchanged toggled nothing, so
            // it starts a rubber band that adds to the selection.
            if (shift && sel->selected.count() == before) rubberBandActive = true;
        }
    }
    // Opens an update batch on the band parameters of the editable layers; the release starts the
    // timer that belongs to it.
    holdParamUpdates();
    dragInProgress = true;
    shiftAtPress = shift;
    if (!sel || sel->selected.count() == 0) {
        // Both snap coordinates at zero mean that no snap position is offered. Otherwise the press
        // only arms the addition, and the point is created once the pointer has moved.
        if (!snapAddBand || (snapX == 0.0 && snapY == 0.0)) {
            rubberBandActive = true;
            if (ctrl && sweepingEnabled && !sliderMode && (!simpleXYMode || sweep.layer >= 0)) {
                rubberBandActive = false;
                if (CErrorTrace* e = sweep.begin(x, y)) return QEL_PASS_OBJ(e, getFullName());
            }
        } else {
            addPending = true;
        }
    }
    rubberBandRect.x = rubberBandRect.y = rubberBandRect.width = rubberBandRect.height = 0.0;
    rubberBandAnchor[0] = pressX;
    rubberBandAnchor[1] = pressY;
    // With the selection area disabled, an empty press keeps no rubber band and begins no drag
    // record, unless alt is held to draw a zoom rectangle.
    if (!rubberBandActive || selectionAreaEnabled || (alt && zooming)) {
        if (CErrorTrace* e = beginPointDrag(nullptr, x, y, x, y)) return QEL_PASS_OBJ(e, getFullName());
        if (rubberBandActive && alt && zooming) {
            beginZoomRectangle(x, y);
        }
        listenUpdateTimer(true);
        requestExportedReadoutsUpdate();
    } else {
        rubberBandActive = false;
    }
    return nullptr;
}

// Locks are worked out again on every move, so pressing or letting go of ctrl or alt takes effect
// in the middle of a drag. The branches further down are exclusive, and their order decides which
// gesture wins.
CErrorTrace* CControlSurfaceEvents::onMouseMove(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-move"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    const int32_t button = attrs ? attrs->getInt(CString("button")) : 0;
    const bool left = CAttrMap::getBool(attrs, "is-button-l"), right = CAttrMap::getBool(attrs, "is-button-r");
    const bool alt = CAttrMap::getBool(attrs, "is-alt"), ctrl = CAttrMap::getBool(attrs, "is-ctrl"),
               shift = CAttrMap::getBool(attrs, "is-shift");
    const double x = CAttrMap::getDouble(attrs, "x"), y = CAttrMap::getDouble(attrs, "y");
    const bool fine = shift || (sliderMode && button == kControlSurfaceMouseButtonL && right);
    if (zoomDragActive) return QEL_PASS_OBJ(panByDrag(mainDrag, fine), getFullName());
    bool lockX = mainDrag.lockX, lockY = mainDrag.lockY;
    if (!sliderMode && !sweep.isRunning()) {
        lockX = ctrl && !alt;
        lockY = ctrl && alt;
    }
    bool segmentLock = false, pointLock = false;
    if (mainDrag.isActive()) {
        if (activeSegment >= 0) {
            // Segment drags reverse the meaning of ctrl: lockX is on by default and ctrl lifts it.
            // A group drag in a layer with more than two handles treats lockY in the same way.
            lockX = !ctrl;
            segmentLock = true;
        } else if (!activePoint.isNone() && simpleXYMode && drawSegmentsEnabled && currentSelection &&
                   currentSelection->selected.count() > 1) {
            int32_t handles = 0;
            for (const CDrawPoint* d : drawPoints) handles += d->layer == currentSelection->selected[0].layer ? 1 : 0;
            if (handles > 2) {
                lockY = !ctrl;
                pointLock = true;
            }
        }
    }
    mainDrag.setLocks(lockX, lockY);
    for (CDragRecord* r : mainDrag.records) {
        // Done after setLocks, so that zero stands whatever that call left in the records.
        if (segmentLock) r->frozenX = 0.0;
        if (pointLock) r->frozenY = 0.0;
    }
    const bool secondaryAllowed = !simpleXYMode || sweep.isRunning();
    // Left and right together with ctrl can satisfy both a and c; the choice below tests c first,
    // so dynamics wins over bandwidth.
    const bool a = secondaryAllowed && left && right && button == kControlSurfaceMouseButtonL;
    const bool b = secondaryAllowed && left && alt && !right && button == kControlSurfaceMouseButtonL && !ctrl;
    const bool c = secondaryAllowed && left && right && ctrl;
    // A value drag ends as soon as its button combination is gone, even though the primary button
    // may still be held for the point drag.
    if (bandwidthDragStarted && !(a || b)) endBandwidthDrag();
    if (dynDragStarted && !c) endDynamicsDrag();
    bool pressed = dragInProgress;
    if (!sliderMode && hoverList.count() > 0 && (a || b || c)) {
        if (CErrorTrace* e = c ? dragDynamics(fine) : dragBandwidth(fine)) return QEL_PASS_OBJ(e, getFullName());
    } else if (bandwidthDragStarted || dynDragStarted) {
        // The running value drag waits for its buttons.
    } else if (freehandStrokeActive) {
        if (CErrorTrace* e = drawFreehand(ctrl, x, y)) return QEL_PASS_OBJ(e, getFullName());
        // A freehand press returns from onMousePress before dragInProgress is set there, so the
        // slider update at the end is requested here.
        pressed = true;
    } else if (addPending && std::hypot(x - pressX, y - pressY) > 1.0) {
        addPending = false;
        const CLayerData* current = getLayer(currentLayer);
        if (current && !current->pointsHidden) {
            // The press began a drag without a point. It is ended here so that a new one can begin
            // on the added point.
            endPointDrag();
            const double w = area ? area->totalRect.width : 0.0, h = area ? area->totalRect.height : 0.0;
            // Snap coordinates are fractions with Y pointing up, while addPoint takes pixels with
            // Y pointing down: snapY 0.75 on a height of 400 gives 100.
            const double ay = simpleXYMode ? (1.0 - snapY) * h : 0.5 * h;
            if (CErrorTrace* e = addPoint(currentLayer, false, -1, snapX * w, ay))
                return QEL_PASS_OBJ(e, getFullName());
            const CPointRef added = lastAddedPoint;
            if (!added.isNone()) {
                snapX = snapY = 0.0;
                if (currentSelection) {
                    currentSelection->clear(true);
                    currentSelection->add(added, false);
                }
                // addPoint cleared the hover and the selection, so both are pointed at the new
                // band before its drag begins.
                hoverList.clear();
                hoverList.add(added);
                hovered = added;
                if (CErrorTrace* e = beginPointDrag(&added, x, y, pressX, pressY))
                    return QEL_PASS_OBJ(e, getFullName());
                if (CErrorTrace* e = dragPoints(sliderMode && ctrl, fine)) return QEL_PASS_OBJ(e, getFullName());
            }
        }
    } else if (rubberBandActive) {
        if (CErrorTrace* e = updateRubberBand(x, y)) return QEL_PASS_OBJ(e, getFullName());
    } else if (dragInProgress) {
        if (CErrorTrace* e = dragPoints(sliderMode && ctrl, fine)) return QEL_PASS_OBJ(e, getFullName());
    } else {
        updateHover(x, y);
    }
    if (pressed) updateSliderStates();
    requestExportedReadoutsUpdate();
    return nullptr;
}

// The order matters: selection first, then the end of the drags, then the flush, and the undo
// commit after it. The "mouse-release" command runs last and finds the gesture finished, whereas
// the press and move commands run before any work.
CErrorTrace* CControlSurfaceEvents::onMouseRelease(CAttrMap* attrs) {
    const double x = CAttrMap::getDouble(attrs, "x"), y = CAttrMap::getDouble(attrs, "y");
    const bool alt = CAttrMap::getBool(attrs, "is-alt"), shift = CAttrMap::getBool(attrs, "is-shift");
    freehandStrokeActive = false;
    if (releaseConsumed) {
        releaseConsumed = false;
        return nullptr;
    }
    bool restore = false;
    double rx = 0.0, ry = 0.0;
    const CInputState* input = getInputState();
    if (!CGlobalSettings::tabletModeFor(globalSettings.resolve()) && input && input->isCursorHidden &&
        getCursorPosition(&rx, &ry)) {
        restore = true;
        rx += multiDragOffset[0];
        ry += multiDragOffset[1];
    }
    // Read before sweep.end, because the undo and selection steps further down still need to know
    // that a sweep was running.
    const bool afterSweep = sweep.isRunning();
    if (afterSweep)
        if (CErrorTrace* e = sweep.end()) return QEL_PASS_OBJ(e, getFullName());
    CControlSurfaceSelection* sel = currentSelection;
    const CDragRecord* r0 = mainDrag.record();
    // A drag offset of (3, 4) with a factor of 0.1 has length 0.5 and still counts as a click.
    const bool still = std::hypot(r0->posX, r0->posY) * mainDrag.factor < 1.0;
    if (sel && !shiftAtPress && still && !bandwidthDragStarted && !dynDragStarted) {
        const CPointRef under = hitTestHandle(x, y);
        if (under.isNone() || !sel->isSelected(under)) sel->clear(true);
        if (!simpleXYMode || lastAddedPoint.isNone()) sel->selectAt(false, true, false, x, y);
        const bool bandEmpty = rubberBandRect.width < 1e-5 || rubberBandRect.height < 1e-5;
        // The reset parameter is written only for a plain click on empty ground: no alt, no
        // double-click, nothing selected before or after, no rectangle drawn and no addition
        // armed.
        if (!alt && !pressWasDoubleClick && !selectionNonEmptyAtPress && bandEmpty && sel->selected.count() == 0 &&
            layerCount() > 0 && !addPending)
            if (CUIParam* reset = layerParam(currentLayer, kRoleReset)) {
                CUIParamValues v;
                v[0] = 0.0;
                reset->setValues(0, -1, v);
            }
    }
    selectionNonEmptyAtPress = false;
    if (rubberBandActive) {
        if (zoomRectMode) {
            if (CErrorTrace* e = endZoomRectangle(x, y)) return QEL_PASS_OBJ(e, getFullName());
        } else if (sel) {
            for (const CDrawPoint* d : drawPoints) {
                const CLayerData* layer = getLayer(d->layer);
                if (layer && layer->editable && isInSelectionRect(d->x, d->y))
                    sel->add(CPointRef{d->layer, d->point}, false);
            }
            if (sel->selected.count() == 1 && !getPointByRef(currentPoint)) sel->setCurrent(sel->selected[0]);
        }
    } else if (sel) {
        sel->restoreAreaSelection();
    }
    if (dblclickAddPoint && !sliderMode && shift && hitTestHandle(x, y).isNone() &&
        std::hypot(x - pressX, y - pressY) < 1.0 && layerCount() > 0) {
        int32_t count = 0, maximum = 0;
        if (CErrorTrace* e = getPointCount(currentLayer, -1, &count, &maximum)) return QEL_PASS_OBJ(e, getFullName());
        if (count < maximum)
            if (CErrorTrace* e = addPoint(currentLayer, false, -1, x, y)) return QEL_PASS_OBJ(e, getFullName());
    }
    // Counted before slider mode empties the selection, since the undo text depends on it: 3 gives
    // the group wording, 1 or 0 the single one.
    const int32_t n = sel ? sel->selected.count() : 0;
    if (sliderMode && sel) sel->clear(true);
    if (cursorHidden && restore) moveMouseCursorBy(rx, ry);
    endPointDrag();
    endBandwidthDrag();
    endDynamicsDrag();
    dragInProgress = false;
    shiftAtPress = false;
    rubberBandActive = false;
    addPending = false;
    snapX = snapY = 0.0;
    zoomRectMode = false;
    if (restore) updateHover(rx, ry);
    if (CErrorTrace* e = releaseFocus()) return QEL_PASS_OBJ(e, getFullName());
    // Must come before the commit, because writeCollected adds the parameters it writes to the
    // undo collector.
    if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
    if (afterSweep)
        undoCollector.finish();
    else
        undoCollector.commit(CString(n > 1 ? "Control points group position change" : "Control point position change"));
    listenUpdateTimer(false);
    if (CErrorTrace* e = startUnholdTimer()) return QEL_PASS_OBJ(e, getFullName());
    requestExportedReadoutsUpdate();
    updateSliderStates();
    // dragInProgress is already false, so layoutSimpleXYPoints takes the positions from the
    // parameters and not from the point records of the drag.
    if (simpleXYMode)
        for (int32_t i = 0; i < layerCount(); ++i)
            if (CErrorTrace* e = layoutSimpleXYPoints(i, true, -1, nullptr)) return QEL_PASS_OBJ(e, getFullName());
    // Kept until now because the click handling above must not reselect over a point added during
    // this gesture.
    lastAddedPoint = CPointRef();
    if (afterSweep && sel) sel->restore();
    if (CErrorTrace* e = runCommand(CString("mouse-release"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel

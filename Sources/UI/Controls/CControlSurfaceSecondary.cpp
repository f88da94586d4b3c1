// The control surface's pointer events other than the primary button's:
// entering and leaving, the right button (frequency copy, pan, freehand
// stroke, filter-type popup), the wheel, the extra buttons and the popup's
// choice; the secondary drags' start and the multi-point drag set-up.
#include <cmath>

#include "Core/CRounding.h"
#include "Core/CSystem.h"
#include "UI/CGlobalSettings.h"
#include "UI/CMinMax.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

// A NaN fails both comparisons and comes back unchanged.
double controlSurfaceSecondaryClamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

}  // namespace

// The three drags are begun with this surface and the notice timer calls back into it, so they are
// stopped here, while the whole object still exists.
CControlSurfaceEvents::~CControlSurfaceEvents() {
    mainDrag.end();
    bandwidthDrag.end();
    dynDrag.end();
    freqNotifyTimer.reset();
}

// Looked up by name on each call, so callers must expect null: for an unknown layer, an empty list
// name, or a name whose object is no CValueList.
CValueList* CControlSurfaceEvents::filterTypeList(int32_t layer) {
    const CLayerData* l = getLayer(layer);
    if (!l || l->filterModeList.isEmpty()) return nullptr;
    return dynamic_cast<CValueList*>(findObject(l->filterModeList));
}

// Turns a pixel x into a 0..1 position, undoes the range's scale power and maps the result onto
// the current layer's x range. Without a layer or range the value stays 1.0. A position outside
// the plot is not clamped.
CString CControlSurfaceEvents::frequencyTextAt(double px) {
    // The last pixel counts as 1, hence the width minus 1: with plotLeft 10 and plotWidth 101, px
    // 60 gives 50 / 100 = 0.5. The floor of 1.1 keeps the divisor at 0.1 or more, so a collapsed
    // plot cannot divide by zero.
    const double t0 = (px - plotLeft) / ((plotWidth > 1.1 ? plotWidth : 1.1) - 1.0);
    double f = 1.0;
    const CLayerData* l = getLayer(currentLayer);
    CMinMax* range = l ? const_cast<CLayerData*>(l)->rangeX.resolve() : nullptr;
    if (range) {
        const double lo = range->getMin(), hi = range->getMax(), power = range->getScalePower();
        // A logarithmic range needs both limits above zero; otherwise the low limit is returned
        // instead of a NaN or infinity.
        if (range->isLog() && (lo <= 0.0 || hi <= 0.0)) {
            f = lo;
        } else {
            double t = t0;
            // A power equal to 1 within rounding error skips pow. With power 2, a position of 0.25
            // becomes 0.5.
            if (std::fabs(power - 1.0) > 2.220446049250313e-16 * (std::fabs(power) + 1.0)) t = std::pow(t, 1.0 / power);
            // On a log range equal distances are equal ratios: 20 to 20000 at t = 0.5 gives 20 *
            // sqrt(1000), about 632.456.
            f = range->isLog() ? std::exp(std::log(hi / lo) * t + std::log(lo)) : lo + (hi - lo) * t;
        }
    }
    // The number is handed over as whole hundredths, so 632.456 goes in as 63246.
    return CString::fromFixed(static_cast<int64_t>(roundHalfAway(f * 100.0)), 2);
}

// --- events

CErrorTrace* CControlSurfaceEvents::onMouseEnter() {
    mouseOutside = false;
    requestExportedReadoutsUpdate();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onMouseExit() {
    // The hover state is emptied before the read-outs and sliders are refreshed, so that they do
    // not pick up a point the pointer has left.
    hoverList.clear();
    hovered = CPointRef();
    hoveredSegment = -1;
    hoveredReadout = CPointRef();
    changed = true;
    requestRedraw();
    mouseOutside = true;
    requestExportedReadoutsUpdate();
    updateSliderStates();
    return nullptr;
}

// Decides between four uses of the button, in this order: copying the frequency, panning with Alt,
// a freehand stroke, and the filter-type popup. rightPressCopied and zoomDragActive record the
// first two, because the matching release has to take a different path for them.
CErrorTrace* CControlSurfaceEvents::onMousePressR(CAttrMap* attrs) {
    const double x = CAttrMap::getDouble(attrs, "x"), y = CAttrMap::getDouble(attrs, "y");
    const bool alt = CAttrMap::getBool(attrs, "is-alt"), ctrl = CAttrMap::getBool(attrs, "is-ctrl");
    rightButtonDown = true;
    requestExportedReadoutsUpdate();
    // A press on a band opens its filter types and Alt pans, so that both
    // stay reachable while the frequency is copied elsewhere.
    rightPressCopied = copyFreqToClipboard && !alt && !getLayer(hitTestHandle(x, y).layer);
    if (rightPressCopied) {
        // The position starts out as the event's own, so a failed query that leaves px and py
        // alone also ends up with the event's x. Only the case where the failed query has written
        // -1 to both needs the correction.
        double px = x, py = y;
        // Without a native window the event's position stands in.
        if (!getMousePosition(&px, &py, false, true) && px == -1.0 && py == -1.0) px = x;
        CSystem::setClipboardText(frequencyTextAt(px));
        CObject* parent = nullptr;
        if (CErrorTrace* e = findObjectByAttr(&parent, CString("freq-notify-parent"), true))
            return QEL_PASS_OBJ(e, getFullName());
        // A notice still shown goes first.
        if (CErrorTrace* e = onFreqNotifyTimer()) return QEL_PASS_OBJ(e, getFullName());
        // The new notice is kept in freqNotify and its timer is named after it. The timer
        // therefore has to be set up after the child exists.
        CObject* notify = nullptr;
        if (CErrorTrace* e =
                parent->createChild(&notify, getAttrString("freq-notify-tag"), CString("freq-notify"), true))
            return QEL_PASS_OBJ(e, getFullName());
        freqNotify = notify;
        CString timerName = notify->getFullName();
        timerName.appendC(".timer");
        freqNotifyTimer.init(this, timerName, CString(), nullptr, CString());
        freqNotifyTimer.setReportMissing(true);
        freqNotifyTimer.listen(CString("tick"), CString("freq-notify-timer"));
        // A copying press ends here, before the "mouse-press-r" command and before any hold or
        // drag begins; the release handler returns early to match.
        return nullptr;
    }
    // The command runs before a pan, stroke or popup starts, and an error from it prevents all
    // three.
    if (CErrorTrace* e = runCommand(CString("mouse-press-r"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    if (alt && zoomingEnabled) {
        // The pan borrows mainDrag, the drag that multi-point moves use too; zoomDragActive tells
        // the release that it has to end it.
        if (CErrorTrace* e = mainDrag.begin(this, nullptr, 0, dragFine != 0, true))
            return QEL_PASS_OBJ(e, getFullName());
        zoomDragActive = true;
        return nullptr;
    }
    // Parameter updates are held from here on. The popup branch starts the unhold timer at once,
    // while for a freehand stroke the release handler starts it after the stroke has ended.
    holdParamUpdates();
    if (freehandModeAllowed) {
        if (CErrorTrace* e = beginFreehandStroke(ctrl, x, y)) return QEL_PASS_OBJ(e, getFullName());
    } else {
        if (CErrorTrace* e = startUnholdTimer()) return QEL_PASS_OBJ(e, getFullName());
        // The user's choice comes back later through onPopupResult, not as a result of this call.
        if (CErrorTrace* e = openFilterTypePopup(x, y)) return QEL_PASS_OBJ(e, getFullName());
    }
    listenUpdateTimer(true);
    requestRedraw();
    return nullptr;
}

// Undoes what the press began: a copying press needs nothing more, a pan ends its drag and leaves
// the selection alone, and other presses close the stroke, the hold and the bandwidth drag before
// the selection is looked at.
CErrorTrace* CControlSurfaceEvents::onMouseReleaseR(CAttrMap* attrs) {
    rightButtonDown = false;
    requestExportedReadoutsUpdate();
    if (rightPressCopied) {
        rightPressCopied = false;
        return nullptr;
    }
    const double x = CAttrMap::getDouble(attrs, "x"), y = CAttrMap::getDouble(attrs, "y");
    if (zoomDragActive) {
        mainDrag.end();
        zoomDragActive = false;
        return nullptr;
    }
    // Taken before endFreehandStroke, so that it describes the stroke being ended. No stroke, or
    // one shorter than freehandRightButtonDelta, counts as a plain click; a length equal to the
    // limit counts as a stroke.
    const bool shortStroke = !freehandStrokeActive || freehandRightButtonDelta > strokeLength;
    if (CErrorTrace* e = endFreehandStroke()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = startUnholdTimer()) return QEL_PASS_OBJ(e, getFullName());
    endBandwidthDrag();
    const bool freehand = freehandModeAllowed;
    // A plain click away from the selected handles replaces the selection with the current layer's
    // drawn points. If that layer is not editable, the selection is still cleared and stays empty.
    if (currentSelection && !currentSelection->isSelectedAt(x, y) && !sliderMode && (!freehand || shortStroke)) {
        currentSelection->clear(true);
        const CLayerData* l = getLayer(currentLayer);
        if (l && l->editable)
            for (const CDrawPoint* d : drawPoints)
                if (d->layer == currentLayer) currentSelection->add(CPointRef{d->layer, d->point}, true);
    }
    if (CErrorTrace* e = runCommand(CString("mouse-release-r"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// In slider and simple-xy mode the wheel moves the position of one point. Otherwise it changes the
// bandwidth or dyn value of the hovered point or, during a drag, of the whole selection. Shift
// scales the step.
CErrorTrace* CControlSurfaceEvents::onMouseWheel(CAttrMap* attrs) {
    CGlobalSettings* settings = globalSettings.resolve();
    const double factor = CAttrMap::getBool(attrs, "is-shift") ? CGlobalSettings::shiftFactorFor(settings) : 1.0;
    const double amount = CAttrMap::getDouble(attrs, "delta") * factor * CGlobalSettings::wheelFactorFor(settings);
    const bool sweepIdle = !sweep.isRunning();
    if (sliderMode || (simpleXYMode && sweepIdle)) {
        CPointRef target;
        if (simpleXYMode) {
            if (dragInProgress) return nullptr;
            const int32_t i =
                hitTestPoint(true, true, false, CAttrMap::getDouble(attrs, "x"), CAttrMap::getDouble(attrs, "y"), 1e10);
            if (i < 0) return nullptr;
            target = CPointRef{drawPoints[i]->layer, drawPoints[i]->point};
        } else {
            if (sliderPoint.isNone() || dragInProgress) return nullptr;
            target = sliderPoint;
        }
        CPointData* p = getPointByRef(target);
        const CLayerData* l = getLayer(target.layer);
        if (!p || !l->editable || l->inactive || l->pointsHidden) return nullptr;
        // Restarted after the checks above, so a wheel turn that is ignored leaves the undo
        // collector untouched.
        undoCollector.restart();
        if (p->isFixedX || simpleXYMode) {
            // The raw value keeps the overshoot, but the next step starts from the clamped one.
            // From y = 0.95 a step of 0.1 gives rawY 1.05 and y 1.0; a step of -0.1 then leads to
            // 0.9 at once.
            p->rawY = p->y + amount;
            p->y = controlSurfaceSecondaryClamp01(p->rawY);
        } else {
            p->rawX = p->x + amount;
            p->x = controlSurfaceSecondaryClamp01(p->rawX);
        }
        flagPointChanged(target);
        if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
        updateSliderStates();
        undoCollector.commit(CString());
    } else {
        // During a drag the wheel neither restarts nor commits the undo collector, so its changes
        // stay within what the drag has collected.
        if (!dragInProgress) undoCollector.restart();
        CArray<CPointRef> targets;
        if (dragInProgress && currentSelection)
            targets = currentSelection->selected;
        else
            targets.add(hovered);
        bool madeCurrent = false;
        for (const CPointRef& ref : targets) {
            CPointData* p = getPointByRef(ref);
            if (!p) continue;
            // Ctrl selects the dyn value only where the layer has a dyn parameter and no sweep
            // runs; in the other cases Ctrl still changes the bandwidth.
            double& value =
                CAttrMap::getBool(attrs, "is-ctrl") && sweepIdle && layerParam(ref.layer, kRoleDyn) ? p->dyn : p->bw;
            value = controlSurfaceSecondaryClamp01(value + amount);
            flagPointChanged(ref);
            if (CErrorTrace* e = flushPositionChanges()) return QEL_PASS_OBJ(e, getFullName());
            if (!dragInProgress && !madeCurrent && currentSelection && currentSelection->getCurrent() != ref) {
                // clear(false) leaves the selection parameter alone because setCurrent writes it
                // next. The current point itself changes later, so getCurrent would still return
                // the old one here; madeCurrent records that the switch is under way.
                currentSelection->clear(false);
                currentSelection->setCurrent(ref);
                madeCurrent = true;
            }
        }
        if (!dragInProgress) undoCollector.commit(CString());
    }
    if (!hovered.isNone()) requestExportedReadoutsUpdate();
    return nullptr;
}

// Steps the hovered point through its layer's filter types without opening the popup.
CErrorTrace* CControlSurfaceEvents::onMouseXButtonRelease(CAttrMap* attrs) {
    if (hovered.isNone()) return nullptr;
    CUIParam* mode = layerParam(hovered.layer, kRoleFilterMode);
    CValueList* list = filterTypeList(hovered.layer);
    if (!mode || !list || !getPointByRef(hovered)) return nullptr;
    const int32_t n = list->getItemCount();
    // No types: nothing to step to.
    if (n < 1) return nullptr;
    const int32_t b = attrs ? attrs->getInt(CString("xbutton")) : 0;
    int32_t m = roundToInt32(mode->getValues(hovered.point)[0]);
    // Button 1 steps forward, button 2 back, and the ends wrap: with 5 types, 4 goes on to 0 and 0
    // goes back to 4. Other buttons write the same type again.
    m += b == 1 ? 1 : b == 2 ? -1 : 0;
    if (m > n - 1) m = 0;
    if (m < 0) m = n - 1;
    undoCollector.restart();
    writeFilterMode(mode, hovered.point, m);
    return nullptr;
}

// Commits on each call. The parameter is added to the undo collector before setValues, while it
// still holds the old value.
void CControlSurfaceEvents::writeFilterMode(CUIParam* mode, int32_t point, int32_t value) {
    undoCollector.addUIParam(mode);
    CUIParamValues v;
    v[0] = value;
    mode->setValues(point, -1, v);
    undoCollector.commit(CString());
}

CErrorTrace* CControlSurfaceEvents::onPopupResult(CAttrMap* attrs) {
    if (CErrorTrace* e = CControlSurfaceBase::onPopupResult(attrs)) return QEL_PASS_OBJ(e, getFullName());
    if (!currentSelection) return nullptr;
    // Works on a copy, because removing points or writing parameters may change the selection
    // during the loop.
    const CArray<CPointRef> chosen = currentSelection->selected;
    const int32_t index = attrs ? attrs->getInt(CString("index")) : 0;
    for (const CPointRef& ref : chosen) {
        const CValueList* list = getPointByRef(ref) ? filterTypeList(ref.layer) : nullptr;
        if (!list) continue;
        // The list's own items (the removal entry first) come before the types.
        const int32_t i = index - list->getFixedItemCount();
        // With two items of its own in the list, index 0 gives -2 and removes, index 1 gives -1
        // and does nothing, and index 2 is type 0. In simple-xy mode the removal entry sits at -1.
        // Removal is requested once, for the first chosen point that has a list, and ends the
        // loop.
        if (i == (simpleXYMode ? -1 : -2)) {
            CErrorTrace* e = removePoints(ref, false, -1, true, nullptr);
            return e ? QEL_PASS_OBJ(e, getFullName()) : nullptr;
        }
        CUIParam* mode = layerParam(ref.layer, kRoleFilterMode);
        if (i >= 0 && mode) writeFilterMode(mode, ref.point, i);
    }
    return nullptr;
}

// --- drag services

CErrorTrace* CControlSurfaceEvents::beginValueDrag(CDragInfo& drag, bool& started, CArray<double>& start, bool dyn) {
    // Repeated calls during one drag must not take new start values. The flag is set before begin,
    // so a begin that fails is not tried again while the flag stays set.
    if (started) return nullptr;
    started = true;
    if (CErrorTrace* e = drag.begin(this, nullptr, 0, true, false)) return QEL_PASS_OBJ(e, getFullName());
    start.clear();
    if (!currentSelection) return nullptr;
    // References without a point are skipped, so the start values follow the order of the selected
    // points that exist, not the indices of the selection.
    for (const CPointRef& ref : currentSelection->selected)
        if (const CPointData* p = getPointByRef(ref)) start.add(dyn ? p->dyn : p->bw);
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::beginBandwidthDrag() {
    return beginValueDrag(bandwidthDrag, bandwidthDragStarted, bandwidthStart, false);
}

CErrorTrace* CControlSurfaceEvents::beginDynDrag() { return beginValueDrag(dynDrag, dynDragStarted, dynStart, true); }

// Stores where each selected point starts, gives each its own drag record, and passes mainDrag the
// limits and the box around the points in pixels.
CErrorTrace* CControlSurfaceEvents::setupMultiPointDrag(bool withOffset) {
    multiDragOffset[0] = multiDragOffset[1] = 0.0;
    double cx = 0.0, cy = 0.0;
    if (withOffset && getCursorPosition(&cx, &cy)) {
        // Press minus cursor: a press at 120 with the cursor now at 117 gives an offset of 3. It
        // stays 0 if the cursor position is not available.
        multiDragOffset[0] = pressX - cx;
        multiDragOffset[1] = pressY - cy;
    }
    multiDragStart.clear();
    dragRecordOf.clear();
    // The limits start inverted, so the first point sets both the minimum and the maximum.
    double minX = 1.0, maxX = 0.0, minY = 1.0, maxY = 0.0;
    if (currentSelection) {
        for (const CPointRef& ref : currentSelection->selected) {
            const CPointData* p = getPointByRef(ref);
            if (!p) continue;
            CDragStart s;
            s.x = controlSurfaceSecondaryClamp01(p->x);
            s.y = gluedValid ? p->y : controlSurfaceSecondaryClamp01(p->y);
            // multiDragStart and dragRecordOf grow together: the same index in both means the same
            // point.
            multiDragStart.add(s);
            dragRecordOf.add(mainDrag.addRecord());
            minX = s.x < minX ? s.x : minX;
            maxX = s.x > maxX ? s.x : maxX;
            // Points count y upwards and pixels downwards, hence 1 - y. Points at 0.8 and 0.3 give
            // 0.2 to 0.7; with plotHeight 200 and plotTop 10 the box starts at 50 and is 100 high.
            minY = 1.0 - s.y < minY ? 1.0 - s.y : minY;
            maxY = 1.0 - s.y > maxY ? 1.0 - s.y : maxY;
        }
    }
    // With no points the inverted limits would give a box of negative size, so mainDrag keeps its
    // rectangle.
    if (multiDragStart.count() == 0) return nullptr;
    double by = plotTop, bh = plotHeight;
    CLayerData* l = getLayer(currentLayer);
    CMinMax* ry = l ? l->rangeY.resolve() : nullptr;
    CUIParam* py = l ? l->params[kRoleY] : nullptr;
    // In glued mode the y parameter may cover a different span than the displayed range, so the
    // limits come from its display values at 0 and 1. Equal range ends are excluded because the
    // span is a divisor.
    if (gluedValid && ry && py && ry->getMax() != ry->getMin()) {
        const double span = ry->getMax() - ry->getMin();
        const double d0 = (py->toDisplayValue(0, 0.0) - ry->getMin()) / span;
        const double d1 = (py->toDisplayValue(0, 1.0) - ry->getMin()) / span;
        by = d0 * plotHeight;
        // With a range of -30 to 30 and a parameter from -15 to 15, d0 is 0.25 and d1 is 0.75, so
        // the height is half the plot's.
        bh = (d1 - d0) * plotHeight;
    }
    mainDrag.setRect(plotLeft, by, plotWidth, bh, minX * plotWidth + plotLeft, minY * plotHeight + plotTop,
                     (maxX - minX) * plotWidth, (maxY - minY) * plotHeight);
    return nullptr;
}

}  // namespace qel

// The knob's pointer and wheel gestures: hover on its circle, relative and
// radial drags, double-click resets, linked knobs, level-meter input and the
// multi-change display.
#include <cmath>

#include "Core/CLog.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace qel {

namespace {

constexpr double kKnobEventsTwoPi = 6.283185307179586;
constexpr int32_t kButtonL = 76;
constexpr int32_t kButtonR = 82;

}  // namespace

// Angles are fractions of a turn. The zone runs upward from zs, wraps at 1 and ends at ze, so its
// length is ze + 1 - zs. With zs 0.9 and ze 0.6 the length is 0.7: an angle of 0.95 gives 0.05 /
// 0.7 = 0.07, and 0.25 gives 0.35 / 0.7 = 0.5.
double CKnob::angleToValue(double a, double zs, double ze) {
    // Angles in the gap between the end and the start snap to the nearer end. For a zone from 0.9
    // to 0.6 the middle of the gap is 0.75, so 0.8 gives 0 and 0.7 gives 1.
    if (zs > a && a > ze) return a > (zs + ze) * 0.5 ? 0.0 : 1.0;
    // The zone's end itself is the end of the travel (1), not past its start.
    if (a <= ze) return (a + (1.0 - zs)) / (ze + 1.0 - zs);
    return (a - zs) / (ze + 1.0 - zs);
}

double CKnob::angleValue(double x, double y) const {
    // The division turns the result of atan2 into -0.5..0.5 and the added 0.5 moves it to 0..1.
    // Straight right of the centre is 0.5; the wrap from 1 to 0 lies straight left of it.
    return angleToValue(std::atan2(y - centerY, x - centerX) / kKnobEventsTwoPi + 0.5, zoneStart, zoneEnd);
}

void CKnob::resolveLinkedKnobs() {
    // The targets are set up once, on the first gesture that needs them. Without linked names the
    // list stays empty and the attribute is simply split again on the next call.
    if (linkedKnobs.count() > 0) return;
    CStringArray names;
    getAttrString("linked-knob").split(0x20, names, false, true);
    CObject* container = getOwner();
    if (!container) return;
    const CString own = getFullName();
    for (int32_t i = 0; i < names.count(); ++i) {
        if (names[i].isEmpty()) continue;
        CString path = names[i];
        path.appendC(".knob-base");
        const CString full = container->resolveName(path);
        // A knob that names itself is left out; otherwise it would begin, shift and end its own
        // gesture a second time as its own follower.
        if (full == own) continue;
        auto* target = new CTarget<CKnob*>();
        target->init(this, full, CString(), nullptr, CString());
        target->setReportMissing(true);
        linkedKnobs.add(target);
    }
}

// Entering an enabled knob does not light it: the view is larger than the circle, so onMouseMove
// decides about hover. A disabled knob gets no hover from moves, so a state left over from before
// is cleared here.
CErrorTrace* CKnob::onMouseEnter() {
    if (!isDisabledInChain()) {
        resolveLinkedKnobs();
        return nullptr;
    }
    if (!hovered) return nullptr;
    hovered = false;
    updateHoverGlow();
    if (CErrorTrace* e = updateKnobLabels()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnob::onMouseExit() {
    if (hovered) {
        hovered = false;
        updateHoverGlow();
    }
    if (CErrorTrace* e = updateKnobLabels()) return QEL_PASS_OBJ(e, getFullName());
    if (!isDisabledInChain()) resolveLinkedKnobs();
    return nullptr;
}

// Shared by both buttons. Right or ctrl also engages the linked knobs, alt addresses all groups.
// beginGesture must run before engageLinkedKnobs, because it clears linkedEngaged, binds the links
// and sets the gestureMode that is handed on to them.
CErrorTrace* CKnob::pressGesture(CAttrMap* attrs, bool right) {
    if (isDisabledInChain()) return nullptr;
    const double x = attrs ? attrs->getDouble("x") : 0.0, y = attrs ? attrs->getDouble("y") : 0.0;
    const bool doubleClick = attrs && attrs->getBool("is-double-click");
    const bool fromLevelMeter = attrs && attrs->getBool("is-from-level-meter");
    const bool vertical = attrs && attrs->getBool("is-level-meter-vertical");
    const bool engage = right || (attrs && attrs->getBool("is-ctrl"));
    bool allGroups = attrs && attrs->getBool("is-alt");
    // With a single group there is nothing beyond the current one to move, so alt is dropped and
    // the multi-change display stays hidden.
    if (allGroups && uiParam && uiParam->isActive())
        if (CParamBridge* bridge = uiParam->getBridge())
            if (bridge->isSingleGroup()) allGroups = false;

    const double dx = x - centerX, dy = y - centerY, d2 = dx * dx + dy * dy;
    // Inside the inner circle a drag is forced to be relative; only the ring between the radii may
    // use the radial mode. Input from a level meter is not tested against the circle, as its
    // pointer is over another view.
    if (fromLevelMeter || innerRadius * innerRadius > d2) {
        beginGesture(true, doubleClick, allGroups, nullptr, fromLevelMeter, x, y, vertical);
        engageLinkedKnobs(engage, doubleClick, allGroups, x, y);
    } else if (d2 < outerRadius * outerRadius) {
        beginGesture(false, doubleClick, allGroups, nullptr, false, x, y, vertical);
        engageLinkedKnobs(engage, doubleClick, allGroups, x, y);
    }
    if (CErrorTrace* e = showMultiChange(allGroups)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = updateMultiChangeItems()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnob::onMousePress(CAttrMap* attrs) { return pressGesture(attrs, false); }

CErrorTrace* CKnob::onMousePressR(CAttrMap* attrs) { return pressGesture(attrs, true); }

void CKnob::beginGesture(bool forceRelative, bool doubleClick, bool allGroups, CKnob* master, bool fromLevelMeter,
                         double x, double y, bool vertical) {
    // A linked knob, called with a master, follows even while it is disabled itself. Without an
    // element there is nothing to drag.
    if ((!master && isDisabledInChain()) || element < 0) return;
    if (controller) {
        if (doubleClick) {
            // A double click resets the value and leaves gestureMode alone, so if no drag was
            // running, the moves that follow do not start one.
            controller->resetElements(element, 1);
        } else {
            // The start values are taken before the radial mode jumps to the pointer. The jump is
            // therefore part of the delta that the other groups get, unless engaging the linked
            // knobs takes new start values.
            collectGroupValues(startValues, !allGroups);
            const CGlobalSettings* settings = globalSettings.getChecked();
            const int32_t axis = vertical ? 1 : 0;
            if (forceRelative || !settings || !settings->radialKnobMode) {
                gestureMode = 1;
                startX = area ? area->value(kAreaX) : 0.0;
                startY = area ? area->value(kAreaY) : 0.0;
                controller->beginDrag(CUIParamController::kDragShift, element, 1, master ? master->controller : nullptr,
                                      fromLevelMeter, axis);
            } else {
                gestureMode = 2;
                controller->beginDrag(CUIParamController::kDragDirect, element, 1, nullptr, fromLevelMeter, axis);
                controller->setAllElements(angleValue(x, y));
            }
        }
    }
    linkedEngaged = false;
    linkedInverted = false;
    resolveLinkedKnobs();
}

void CKnob::engageLinkedKnobs(bool engage, bool doubleClick, bool allGroups, double x, double y) {
    // Acts only on a change, so it can be called on each move: pressing ctrl during a drag brings
    // the linked knobs in, letting go of it drops them where they are.
    if (engage && !linkedEngaged) {
        linkedEngaged = true;
        // The delta for the linked knobs counts from the moment they join, not from the press, so
        // they do not jump by what this knob has already travelled.
        collectGroupValues(startValues, !allGroups);
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve())
                k->beginGesture(gestureMode == 1, doubleClick, allGroups, this, false, x, y, false);
    } else if (!engage && linkedEngaged) {
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) k->endGesture();
        linkedEngaged = false;
    }
}

CErrorTrace* CKnob::onMouseMove(CAttrMap* attrs) {
    if (isDisabledInChain()) return nullptr;
    const double x = attrs ? attrs->getDouble("x") : 0.0, y = attrs ? attrs->getDouble("y") : 0.0;
    const bool fromLevelMeter = attrs && attrs->getBool("is-from-level-meter");
    const double dx = x - centerX, dy = y - centerY;
    // A running drag keeps the knob hovered even when the pointer leaves the circle.
    const bool nowHovered = gestureMode != 0 || fromLevelMeter || outerRadius * outerRadius > dx * dx + dy * dy;
    if (nowHovered != hovered) {
        hovered = nowHovered;
        requestRedraw();
        updateHoverGlow();
        if (CErrorTrace* e = updateKnobLabels()) return QEL_PASS_OBJ(e, getFullName());
    }
    if (gestureMode != 1 && gestureMode != 2) return nullptr;

    const int32_t button = attrs ? attrs->getInt(CString("button")) : 0;
    const bool right = button == kButtonR, left = button == kButtonL;
    const bool ctrl = attrs && attrs->getBool("is-ctrl");
    const bool engage = right || ctrl;
    const bool allGroups = controller && controller->multiGroup;

    // A right drag inverts the linked knobs if exactly one of ctrl and linkInversion is set; a
    // left drag does not by itself.
    bool inverted = right && (ctrl != linkInversion);
    // Level-meter input flips the direction when the two flags agree: a vertical inverse meter and
    // a horizontal normal one flip, the two mixed cases do not.
    if (fromLevelMeter &&
        (attrs && attrs->getBool("is-level-meter-inverse")) == (attrs && attrs->getBool("is-level-meter-vertical")))
        inverted = !inverted;
    // On a change of direction the linked knobs end and begin anew. They get fresh start values,
    // so the reversed delta starts at 0 instead of throwing them to the other side of their old
    // start.
    if (inverted != linkedInverted) {
        if (linkedEngaged) {
            for (CTarget<CKnob*>* t : linkedKnobs)
                if (CKnob* k = t->resolve()) k->endGesture();
            linkedEngaged = false;
        }
        engageLinkedKnobs(true, false, allGroups, x, y);
        linkedInverted = inverted;
    }
    engageLinkedKnobs(engage, false, allGroups, x, y);

    CMultiChangeDisplay* display = multiChangeDisplay.resolve();
    if (display && display->isShown() && linkedEngaged)
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve())
                if (CErrorTrace* e = k->showMultiChange(true)) return QEL_PASS_OBJ(e, getFullName());

    if (controller) {
        if (gestureMode == 2) {
            controller->setAllElements(angleValue(x, y));
        } else {
            // Fine steps come with shift or with the other mouse button held in addition to the
            // dragging one.
            const bool fine = (attrs && attrs->getBool("is-shift")) ||
                              (left && attrs && attrs->getBool("is-button-r")) ||
                              (right && attrs && attrs->getBool("is-button-l"));
            controller->dragMove(fine, inverted, !linkedEngaged);
        }
    }

    // Read after the controller has moved this knob's value, so it holds the whole way since the
    // start values were taken, not the last step.
    double delta = getGestureDelta();
    if (allGroups) applyDelta(getGestureDelta());
    if (linkedEngaged) {
        // With a delta of 3, a linked knob that started at -1 goes to 2, or to -4 when inverted.
        if (inverted) delta = -delta;
        for (CTarget<CKnob*>* t : linkedKnobs) {
            CKnob* k = t->resolve();
            if (!k) continue;
            if (controller) controller->addToUndoStep(k->uiParam);
            k->applyDelta(delta);
        }
    }

    if (CErrorTrace* e = updateMultiChangeItems()) return QEL_PASS_OBJ(e, getFullName());
    for (CTarget<CKnob*>* t : linkedKnobs)
        if (CKnob* k = t->resolve())
            if (CErrorTrace* e = k->updateMultiChangeItems()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Compares the current group's value now with the one in startValues. If the group is missing on
// either side, for instance after a group change, the delta is 0.
double CKnob::getGestureDelta() {
    if (!uiParam || !uiParam->isActive()) return 0.0;
    CKnobGroupValues now;
    collectGroupValues(now, false);
    const int32_t group = uiParam->getGroup();
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < startValues.groups.count() && a < 0; ++i)
        if (startValues.groups[i] == group) a = i;
    for (int32_t i = 0; i < now.groups.count() && b < 0; ++i)
        if (now.groups[i] == group) b = i;
    return a < 0 || b < 0 ? 0.0 : now.values[b] - startValues.values[a];
}

void CKnob::applyDelta(double delta) {
    if (!uiParam || element < 0 || !uiParam->isActive()) return;
    // Each value is computed from its start value, not from the current one, so repeated moves do
    // not add up. The delta is in display units: knobs with different ranges shift by the same
    // shown amount.
    for (int32_t i = 0; i < startValues.values.count(); ++i) {
        const int32_t group = startValues.groups[i];
        CUIParamValues v = uiParam->getNormalizedValues(element, group);
        v[0] = uiParam->fromDisplayValue(0, startValues.values[i] + delta);
        uiParam->setNormalizedValues(element, group, v);
    }
}

CErrorTrace* CKnob::onMouseRelease(CAttrMap*) {
    // A release while disabled still ends a running gesture.
    if (isDisabledInChain() && gestureMode == 0 && !linkedEngaged) return nullptr;
    // Either button's release ends the gesture, as onMouseReleaseR comes here too.
    endGesture();
    if (CErrorTrace* e = showMultiChange(false)) return QEL_PASS_OBJ(e, getFullName());
    for (CTarget<CKnob*>* t : linkedKnobs)
        if (CKnob* k = t->resolve())
            if (CErrorTrace* e = k->showMultiChange(false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnob::onMouseReleaseR(CAttrMap* attrs) { return onMouseRelease(attrs); }

// Recursion stops after one level: beginGesture leaves linkedEngaged false on a linked knob, so
// two knobs that name each other do not end each other endlessly.
void CKnob::endGesture() {
    gestureMode = 0;
    if (controller) controller->endDrag();
    errorTracePrintFree(onUIParamUpdate(uiParam, 0, 0));
    if (linkedEngaged) {
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) k->endGesture();
        linkedEngaged = false;
        linkedInverted = false;
    }
}

CErrorTrace* CKnob::onMouseWheel(CAttrMap* attrs) {
    if (isDisabledInChain() || element < 0) return nullptr;
    const bool fine = attrs && attrs->getBool("is-shift");
    const double delta = attrs ? attrs->getDouble("delta") : 0.0;
    if (controller) controller->applyWheel(element, 1, fine, delta);
    // The wheel can turn before any other gesture has bound the links.
    resolveLinkedKnobs();
    if (attrs && attrs->getBool("is-ctrl"))
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve())
                if (k->controller) k->controller->applyWheel(element, 1, fine, delta);
    return nullptr;
}

CErrorTrace* CKnob::showMultiChange(bool show) {
    CMultiChangeDisplay* display = multiChangeDisplay.resolve();
    if (!display) return nullptr;
    if (show) {
        const CGlobalSettings* settings = globalSettings.getChecked();
        // The display moves further up when the knob labels are shown. The offset is set only on
        // showing, so hiding does not shift it.
        const int32_t offset = settings && settings->showKnobLabels ? -62 : -50;
        if (CErrorTrace* e = display->setAttrInt(CString("offset-y"), offset, true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    if (CErrorTrace* e = display->show(show)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnob::updateMultiChangeItems() {
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve())
        if (CErrorTrace* e = display->updateItems()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel

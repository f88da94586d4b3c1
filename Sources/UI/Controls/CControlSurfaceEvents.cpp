/*
 * Turns named attributes and events into changes of the control surface's state. registerHandlers
 * ties each name to a method; several of those methods are only declared in the class and have
 * their bodies elsewhere. The attribute handlers here write a flag that the drawing code shares
 * and then ask for a repaint. The commands hand their work on to the current selection,
 * toggleFreeformDrawing or resetPointParams. A null result means success, also when there was
 * nothing to do; an error goes back to the caller through QEL_PASS_OBJ together with this object's
 * full name.
 */
#include "UI/Controls/CControlSurfaceEvents.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"

namespace qel {

CErrorTrace* CControlSurfaceEvents::attrIsGluedMode(CAttrValue* value) {
    const bool on = value->getBool();
    // Setting the same value again must not reach the lines below, so a repeated "off" neither
    // touches gluedValid nor repaints.
    if (on == gluedMode) return nullptr;
    gluedMode = on;
    if (!on) gluedValid = false;
    redrawWindow();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onSelNext() {
    if (!simpleXYMode && currentSelection) currentSelection->selectStep(1);
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onSelPrev() {
    if (!simpleXYMode && currentSelection) currentSelection->selectStep(-1);
    return nullptr;
}

namespace {

// Stores a flag; true when it changed.
bool storeBool(bool& field, bool on) {
    // The result lets a caller skip its redraw and notifications when an attribute is set again to
    // the value it already has.
    if (field == on) return false;
    field = on;
    return true;
}

}  // namespace

CErrorTrace* CControlSurfaceEvents::attrColorizedBandsEnable(CAttrValue* value) {
    // The masked value is what gets compared and stored. Asking for "on" in simple-xy mode while
    // the flag is off therefore counts as no change, and the request is not remembered: leaving
    // that mode later does not switch the bands on by itself.
    if (!storeBool(colorizedBandsEnabled, value->getBool() && !simpleXYMode)) return nullptr;
    requestExportedReadoutsUpdate();
    // Before state 3 the change is stored and drawn without telling listeners.
    if (getState() >= 3)
        if (CErrorTrace* e = sendEvent(CString("colorized-bands-enable-changed"), false))
            return QEL_PASS_OBJ(e, getFullName());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::attrIsBandHidingEnabled(CAttrValue* value) {
    if (storeBool(bandHidingEnabled, value->getBool())) requestRedraw();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::attrIsCrosshairShown(CAttrValue* value) {
    if (storeBool(crosshairShown, value->getBool())) requestRedraw();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::attrIsSliderMode(CAttrValue* value) {
    // Unlike the flags set through storeBool, this one repaints on every set, changed or not.
    sliderMode = value->getBool();
    redrawWindow();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::attrUiStyleShadowHidden(CAttrValue* value) {
    shadowHidden = value->getBool();
    requestRedraw();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onDisableFreeformDrawing() {
    if (!getLayer(currentLayer)) return nullptr;
    return QEL_PASS_OBJ(toggleFreeformDrawing(currentLayer, false), getFullName());
}

CErrorTrace* CControlSurfaceEvents::onToggleFreeformDrawing(CAttrMap*) {
    const CLayerData* l = getLayer(currentLayer);
    // The new state is the opposite of the layer's own flag, so without a current layer there is
    // nothing to invert.
    if (!l) return nullptr;
    return QEL_PASS_OBJ(toggleFreeformDrawing(currentLayer, !l->freeformOn), getFullName());
}

CString CControlSurfaceEvents::resetUndoText(const CString& title, const CString& groupName) {
    // With title "EQ" and group "A" the text becomes "EQ (A) reset"; without a title the group
    // name is ignored.
    if (title.isEmpty()) return CString("Control surface reset");
    CString text = title;
    text.appendC(" (");
    text.append(groupName);
    text.appendC(") reset");
    return text;
}

CErrorTrace* CControlSurfaceEvents::onReset(CAttrMap* attrs) {
    CAudioInterfaceClient* client = interfaceClient.resolve();
    // Without a client no undo step can be opened, so nothing is reset at all.
    if (!client) return nullptr;
    const CString title = attrs ? attrs->getString("title") : CString();
    // A non-empty title implies that attrs is not null, which is what makes reading "group" here
    // valid.
    const CString groupName = title.isEmpty() ? CString() : client->getGroupName(attrs->getInt("group"));
    // The step is opened before the first layer changes and submitted after the last, so the
    // resets of all layers fall between the two calls.
    resetUndoId = client->createUndoData(resetUndoText(title, groupName), false, -1);
    for (CLayerData* l : layers)
        if (l->editable && !l->inactive) resetPointParams(l, -1, -1);
    client->submitUndoData(resetUndoId, CString());
    resetUndoId = -1;
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onUnholdTimer() { return QEL_PASS_OBJ(releaseParamUpdates(), getFullName()); }

CErrorTrace* CControlSurfaceEvents::onDynamicPaletteUpdated() {
    // The base class handles the new palette first; if it fails, no read-out update is requested.
    if (CErrorTrace* e = CControlSurfaceBase::onDynamicPaletteUpdated()) return QEL_PASS_OBJ(e, getFullName());
    requestExportedReadoutsUpdate();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onUpdateExportedReadouts() {
    // Cleared before the recompute, so an error from it does not leave the request marked as
    // pending.
    exportPending = false;
    return QEL_PASS_OBJ(updateCursorReadouts(), getFullName());
}

// The strings are the public names of the handlers, so renaming one breaks whoever sets or sends
// it. Handlers bound with QEL_BIND_EVENT_ATTRS take the event's attribute map, those bound with
// QEL_BIND_EVENT take none.
void CControlSurfaceEvents::registerHandlers(CClassInfo* info) {
    CControlSurfaceBase::registerHandlers(info);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "is-glued-mode", attrIsGluedMode);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "sel-next", onSelNext);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "sel-prev", onSelPrev);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "colorized-bands-enable", attrColorizedBandsEnable);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "is-band-hiding-enabled", attrIsBandHidingEnabled);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "is-crosshair-shown", attrIsCrosshairShown);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "is-slider-mode", attrIsSliderMode);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "ui-style-shadow-hidden", attrUiStyleShadowHidden);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "update-fps", attrUpdateFps);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "disable-freeform-drawing", onDisableFreeformDrawing);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "reset", onReset);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "toggle-freeform-drawing", onToggleFreeformDrawing);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "unhold-timer", onUnholdTimer);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "update-timer", onUpdateTimer);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "update-exported-readouts", onUpdateExportedReadouts);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "auto-scroll-timer", onAutoScrollTimer);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "copy-group", onCopyGroup);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "freq-notify-timer", onFreqNotifyTimer);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "min-max-update", onMinMaxUpdate);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "csv-load", onCsvLoad);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "csv-save", onCsvSave);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "perform-csv-load", onPerformCsvLoad);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "perform-csv-save", onPerformCsvSave);
}

}  // namespace qel

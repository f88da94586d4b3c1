// The control surface's attribute handlers and command events: "sel-next"
// and "sel-prev" step the selection through the drawn points (nothing in
// simple-xy parameter mode); the display flags, the update timer's rate,
// reset, freeform drawing and the two timers' ticks. Main thread only.
#pragma once

#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
    // "is-glued-mode": switching it off makes the glued values stale.
    [[nodiscard]] virtual CErrorTrace* attrIsGluedMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onSelNext();
    [[nodiscard]] virtual CErrorTrace* onSelPrev();

    // --- attributes and events of initialisation, held updates and
    // freeform drawing
    // Forced off in simple-xy parameter mode; a change requests a read-out
    // update and, once loaded, sends "colorized-bands-enable-changed".
    [[nodiscard]] virtual CErrorTrace* attrColorizedBandsEnable(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsBandHidingEnabled(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsCrosshairShown(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsSliderMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrUiStyleShadowHidden(CAttrValue* value);
    // Not above 0 destroys the update timer; else sets or creates it.
    [[nodiscard]] virtual CErrorTrace* attrUpdateFps(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onDisableFreeformDrawing();
    // "title" and "group": every editable, active layer reset as one step.
    [[nodiscard]] virtual CErrorTrace* onReset(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onToggleFreeformDrawing(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onUnholdTimer();
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();
    [[nodiscard]] CErrorTrace* onDynamicPaletteUpdated() override;
    // The undo text of "reset".
    static CString resetUndoText(const CString& title, const CString& groupName);

    static void registerHandlers(CClassInfo* info);
};

}  // namespace qel

// The control surface's attribute handlers and command events: "sel-next"
// and "sel-prev" step the selection through the drawn points (nothing in
// simple-xy parameter mode); the display flags, the update timer's rate,
// reset, freeform drawing and the two timers' ticks. Main thread only.
#pragma once

#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CDragInfo;
class CView;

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

    // Auto-scroll is bringing points into view.
    bool keepVisibleActive = false;

    // --- zoom and pan of the scrolling base views ("scroller-base-view-x"
    // horizontally, "scroller-base-view-y-alt" vertically; an axis whose
    // view does not resolve is skipped). Positions are fractions of the plot.
    // Moves the visible part by (dx, dy), kept within 0 .. 1 - ratio.
    [[nodiscard]] CErrorTrace* panView(double dx, double dy);
    // The whole content on both axes; ends keep-visible.
    [[nodiscard]] CErrorTrace* resetZoom();
    // Zooms onto the rectangle from zoomStart to (endX, endY); a diagonal
    // under 10 pixels does nothing, one narrower than the view's minimum
    // ratio is widened about its centre and kept inside.
    [[nodiscard]] CErrorTrace* zoomToRectangle(double endX, double endY);
    // A zoom rectangle starts at the view position (x, y).
    void beginZoomRectangle(double x, double y);
    // The zoom rectangle ends at the view position (x, y): zooms onto it and
    // hides "zoom-in-label".
    [[nodiscard]] CErrorTrace* endZoomRectangle(double x, double y);
    // Alt + double click: the rectangle is dropped and the zoom reset.
    [[nodiscard]] CErrorTrace* zoomResetClick();
    // One step of a pan drag: the drag's movement of this event (fine with
    // shift), the pointer wrapped at the screen edges.
    [[nodiscard]] CErrorTrace* panByDrag(CDragInfo& drag, bool fine);

    double zoomStart[2] = {0.0, 0.0};

    // --- freehand strokes: the points whose position along their layer's
    // axis the pointer's path crosses take the path's value there.
    // Starts a stroke at the view position (x, y) and runs its first step.
    [[nodiscard]] CErrorTrace* beginFreehandStroke(bool resetToDefault, double x, double y);
    // One stroke step to (x, y); resetToDefault puts the crossed points of a
    // vertical layer back to their defaults. Outside slider mode nothing
    // changes before the stroke is "freehand-right-button-delta" pixels long.
    [[nodiscard]] CErrorTrace* drawFreehand(bool resetToDefault, double x, double y);
    // Ends the stroke: the changed points are written as one undo step.
    [[nodiscard]] CErrorTrace* endFreehandStroke();

    double strokeLastPos[2] = {0.0, 0.0};
    double strokeLength = 0.0;
    CArray<CUIParam*> undoParams;

private:
    // The scrolling base view of an axis (0 = x), or null.
    CView* zoomBaseView(int32_t axis);
};

}  // namespace qel

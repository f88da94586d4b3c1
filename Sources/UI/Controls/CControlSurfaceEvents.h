// The control surface's event layer: attribute handlers and command events
// ("sel-next" and "sel-prev" step the selection through the drawn points,
// nothing in simple-xy parameter mode), reset, freeform drawing, the timers'
// ticks, zoom and pan, freehand strokes, the pointer gestures of both
// buttons, the wheel, the extra buttons and the filter-type popup's result.
// Every gesture is one undo step. Main thread only.
#pragma once

#include "UI/CDragInfo.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CValueList;
class CTextView;
class CView;

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
    ~CControlSurfaceEvents() override;

    // "is-glued-mode": switching it off makes the glued values stale.
    [[nodiscard]] virtual CErrorTrace* attrIsGluedMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onSelNext();
    [[nodiscard]] virtual CErrorTrace* onSelPrev();
    // "update-exported-readouts": clears the pending flag and recomputes the
    // cursor read-outs.
    [[nodiscard]] virtual CErrorTrace* onUpdateExportedReadouts();

    // --- attributes and events of initialisation, held updates and
    // freeform drawing
    // Forced off in simple-xy parameter mode; a change requests a read-out
    // update and, once loaded, sends "colorized-bands-enable-changed".
    [[nodiscard]] virtual CErrorTrace* attrColorizedBandsEnable(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsBandHidingEnabled(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsCrosshairShown(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsSliderMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrUiStyleShadowHidden(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onDisableFreeformDrawing();
    // "title" and "group": every editable, active layer reset as one step.
    [[nodiscard]] virtual CErrorTrace* onReset(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onToggleFreeformDrawing(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onUnholdTimer();
    [[nodiscard]] CErrorTrace* onDynamicPaletteUpdated() override;
    // The undo text of "reset".
    static CString resetUndoText(const CString& title, const CString& groupName);

    static void registerHandlers(CClassInfo* info);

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
    // A scrolling view's offset and visible ratio on an axis (0 x, 1 y);
    // 0 and 1 when it cannot scroll.
    static void readScroll(const CView* view, int32_t axis, double* offset, double* ratio);

    double zoomStart[2] = {0.0, 0.0};

    // --- freehand strokes: the points whose position along their layer's
    // axis the pointer's path crosses take the path's value there.
    // Starts a stroke at the view position (x, y) and runs its first step.
    [[nodiscard]] CErrorTrace* beginFreehandStroke(bool resetToDefault, double x, double y);
    // One stroke step to (x, y); resetToDefault puts the crossed points of a
    // vertical layer back to their defaults. Outside slider mode nothing
    // changes before the stroke is "freehand-right-button-delta" pixels long.
    [[nodiscard]] CErrorTrace* drawFreehand(bool resetToDefault, double x, double y);
    // Ends a right-button gesture (a stroke among them): the changed points
    // are written as one undo step and the update timer is left.
    [[nodiscard]] CErrorTrace* endFreehandStroke();

    double strokeLastPos[2] = {0.0, 0.0};
    double strokeLength = 0.0;
    CArray<CUIParam*> undoParams;

    // --- pointer events
    // Primary button: hover, click selection, double-click actions, drags.
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    // Right button, wheel, extra buttons, the popup's choice.
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMousePressR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseXButtonRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onPopupResult(CAttrMap* attrs) override;

    // --- drag services
    // Snapshots of the selected points' bandwidth (dyn) values and the start
    // of their drag record; nothing while running.
    [[nodiscard]] CErrorTrace* beginBandwidthDrag();
    [[nodiscard]] CErrorTrace* beginDynDrag();
    // Start positions of the selected points, one drag record each, and the
    // limits that keep them inside the plot.
    [[nodiscard]] CErrorTrace* setupMultiPointDrag(bool withOffset);
    // Anchors the main drag at the press and fixes what is dragged.
    [[nodiscard]] CErrorTrace* beginPointDrag(const CPointRef* ref, double x, double y, double pressX, double pressY);
    [[nodiscard]] CErrorTrace* dragPoints(bool mirrorLinked, bool fine);
    [[nodiscard]] CErrorTrace* dragBandwidth(bool fine);
    [[nodiscard]] CErrorTrace* dragDynamics(bool fine);
    void endBandwidthDrag();
    void endDynamicsDrag();
    void endPointDrag();
    void appendUndoParam(CUIParam* param);

    // --- model services the gestures use
    // The frequency under a view x on the current layer's x range, with
    // two decimals ("1.00" without a layer or range).
    CString frequencyTextAt(double x);
    // The filter-type list of a layer, or null.
    CValueList* filterTypeList(int32_t layer);

    // --- gesture state
    struct CDragStart {
        double x = 0.0;
        double y = 0.0;
    };
    CDragInfo bandwidthDrag;
    CDragInfo dynDrag;
    CArray<double> bandwidthStart;
    CArray<double> dynStart;
    CArray<CDragStart> multiDragStart;
    CArray<int32_t> dragRecordOf;  // per selected point: its record of mainDrag
    double multiDragOffset[2] = {0.0, 0.0};
    double pressX = 0.0;
    double pressY = 0.0;
    double rubberBandAnchor[2] = {0.0, 0.0};
    double scaleSign = 1.0;
    CPointRef scalePivot;
    CTarget<CObject*> freqNotifyTimer;
    CObject* freqNotify = nullptr;
    int32_t dragFine = 0;
    bool pressWasDoubleClick = false;
    bool shiftAtPress = false;
    bool dragStarted = false;
    bool releaseConsumed = false;
    bool bandwidthDragStarted = false;
    bool dynDragStarted = false;
    bool selectionNonEmptyAtPress = false;
    bool cursorHidden = false;

    // --- commands, timers and auto-scroll
    // <= 0 destroys the update timer; else retunes it or creates the child
    // "update-timer" from the "timer-tag" template. Not listened to here.
    [[nodiscard]] virtual CErrorTrace* attrUpdateFps(CAttrValue* value);
    // Once per rendered frame: rubber band and keep-visible scrolling.
    [[nodiscard]] virtual CErrorTrace* onAutoScrollTimer();
    // "text": the 1-based target group; anything else copies nothing.
    [[nodiscard]] virtual CErrorTrace* onCopyGroup(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onFreqNotifyTimer();
    // "sender": the range object whose range changed.
    [[nodiscard]] virtual CErrorTrace* onMinMaxUpdate(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();
    // Point-moving gestures listen to the update timer's "tick" while they run.
    void listenUpdateTimer(bool on);
    // From object state 4: the scroll targets become the current offsets.
    void beginAutoScroll() override;
    // Moves the scroll targets so that the normalised (x, y) lies 20 px
    // inside the visible part.
    void scrollTargetToShow(bool fromCurrent, double x, double y);
    // One smoothing step of each scroller base view toward its target.
    [[nodiscard]] CErrorTrace* stepAutoScroll();
    // The moving corner in view pixels; the rectangle and the zoom label.
    [[nodiscard]] CErrorTrace* updateRubberBand(double x, double y);

    // Auto-scroll is bringing points into view.
    bool keepVisibleActive = false;
    double scrollTargetX = 0.0;
    double scrollTargetY = 0.0;
    double rubberBandCorner[2] = {};
    bool updateTimerListened = false;

    // --- control-point CSV files ("csv-table-format" 1 or 2; else nothing)
    // File dialogs whose answers arrive as "on-csv-load" / "on-csv-save".
    [[nodiscard]] virtual CErrorTrace* onCsvLoad();
    [[nodiscard]] virtual CErrorTrace* onCsvSave();
    // "path" + "filename": replaces the current layer's points, one undo step.
    [[nodiscard]] virtual CErrorTrace* onPerformCsvLoad(CAttrMap* attrs);
    // "path" + "filename": the current layer's points, ascending.
    [[nodiscard]] virtual CErrorTrace* onPerformCsvSave(CAttrMap* attrs);

private:
    // The scrolling base view of an axis (0 = x), or null.
    CView* zoomBaseView(int32_t axis);
    // A secondary drag's start: flag, record and snapshot.
    [[nodiscard]] CErrorTrace* beginValueDrag(CDragInfo& drag, bool& started, CArray<double>& start, bool dyn);
    // A secondary drag's step over the selected points.
    [[nodiscard]] CErrorTrace* dragValue(CDragInfo& drag, CArray<double>& start, bool fine, bool dyn);
    void endValueDrag(CDragInfo& drag, bool& started);
    // One undo step that sets a point's filter type.
    void writeFilterMode(CUIParam* mode, int32_t point, int32_t value);
};

}  // namespace qel

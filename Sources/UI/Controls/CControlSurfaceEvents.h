// The control surface's event layer: the command events ("sel-next" and
// "sel-prev" step the selection through the drawn points, nothing in
// simple-xy parameter mode), the pointer gestures of both buttons, the wheel,
// the extra buttons and the filter-type popup's result. Every gesture is one
// undo step. Main thread only.
#pragma once

#include "UI/CDragInfo.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CValueList;

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
    ~CControlSurfaceEvents() override;

    // "is-glued-mode": switching it off makes the glued values stale.
    [[nodiscard]] virtual CErrorTrace* attrIsGluedMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onSelNext();
    [[nodiscard]] virtual CErrorTrace* onSelPrev();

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
    // Off -> the saved type (or the automatic one), on -> off unless
    // onOnly; "band-mode-changed" runs with the point's index.
    [[nodiscard]] CErrorTrace* switchFilterType(const CPointRef& ref, bool onOnly, bool commit, bool* restored);
    // Releases held updates now when a timer runs, then starts the timer
    // that releases them "unhold-time" seconds later.
    [[nodiscard]] CErrorTrace* startUnholdTimer();
    // Posts "update-exported-readouts" unless one is pending.
    void requestExportedReadouts();
    // The filter-type popup for the point at a view position.
    [[nodiscard]] CErrorTrace* openFilterTypePopup(double x, double y);
    // The frequency under a view x on the current layer's x range, with
    // two decimals ("1.00" without a layer or range).
    CString frequencyTextAt(double x);
    // The filter-type list of a layer, or null.
    CValueList* filterTypeList(int32_t layer);

    static void registerHandlers(CClassInfo* info);

    // --- gesture state
    struct CDragStart {
        double x = 0.0;
        double y = 0.0;
    };
    CDragInfo mainDrag;
    CDragInfo bandwidthDrag;
    CDragInfo dynDrag;
    CArray<double> bandwidthStart;
    CArray<double> dynStart;
    CArray<CUIParam*> undoParams;
    CArray<CDragStart> multiDragStart;
    CArray<int32_t> dragRecordOf;  // per selected point: its record of mainDrag
    double multiDragOffset[2] = {0.0, 0.0};
    double pressX = 0.0;
    double pressY = 0.0;
    double rubberBandRect[4] = {0.0, 0.0, 0.0, 0.0};  // x, y, width, height
    double rubberBandAnchor[2] = {0.0, 0.0};
    double zoomStart[2] = {0.0, 0.0};
    double scaleSign = 1.0;
    double freehandLength = 0.0;
    double freehandLast[2] = {0.0, 0.0};
    CPointRef scalePivot;
    CPointRef sliderPoint;
    CTarget<CObject*> freqNotifyTimer;
    CObject* freqNotify = nullptr;
    int32_t dragFine = 0;
    bool pressWasDoubleClick = false;
    bool shiftAtPress = false;
    bool dragStarted = false;
    bool releaseConsumed = false;
    bool addPending = false;
    bool rubberBandActive = false;
    bool zoomRectMode = false;
    bool zoomDragActive = false;
    bool freehandStrokeActive = false;
    bool bandwidthDragStarted = false;
    bool dynDragStarted = false;
    bool selectionNonEmptyAtPress = false;
    bool cursorHidden = false;
    bool simpleXYChanged = false;

private:
    // A secondary drag's start: flag, record and snapshot.
    [[nodiscard]] CErrorTrace* beginValueDrag(CDragInfo& drag, bool& started, CArray<double>& start, bool dyn);
    // A secondary drag's step over the selected points.
    [[nodiscard]] CErrorTrace* dragValue(CDragInfo& drag, CArray<double>& start, bool fine, bool dyn);
    void endValueDrag(CDragInfo& drag, bool& started);
    // One undo step that sets a point's filter type.
    void writeFilterMode(CUIParam* mode, int32_t point, int32_t value);
    // The rectangle from the anchor to (x, y).
    void updateRubberBandRect(double x, double y);
    // The point under a view position (editable layers), or none.
    CPointRef pointAt(double x, double y);
};

}  // namespace qel

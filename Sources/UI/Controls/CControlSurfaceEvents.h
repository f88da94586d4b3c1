// The control surface's command events: "sel-next" and "sel-prev" step the
// selection through the drawn points (nothing in simple-xy parameter mode).
// Main thread only.
#pragma once

#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CTextView;
class CView;

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
    // "is-glued-mode": switching it off makes the glued values stale.
    [[nodiscard]] virtual CErrorTrace* attrIsGluedMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onSelNext();
    [[nodiscard]] virtual CErrorTrace* onSelPrev();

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

    // Drags and strokes that stop auto-scroll (set by pointer editing).
    bool bandwidthDragStarted = false;
    bool dynDragStarted = false;
    bool freehandStrokeActive = false;
    bool keepVisibleActive = false;
    bool rubberBandActive = false;
    bool zoomRectMode = false;
    double scrollTargetX = 0.0;
    double scrollTargetY = 0.0;
    double rubberBandAnchor[2] = {};
    double rubberBandCorner[2] = {};
    double rubberBandRect[4] = {};
    // Frames 50 and 60, each aligned (-1, -1) and (1, 1).
    int32_t rubberBandFrameCoords[4][2] = {};
    CObject* freqNotify = nullptr;
    CTarget<CObject*> freqNotifyTimer;
    CTarget<CView*> scrollerBaseX;
    CTarget<CView*> scrollerBaseY;
    CTarget<CTextView*> zoomInLabel;
    bool updateTimerListened = false;

    // --- control-point CSV files ("csv-table-format" 1 or 2; else nothing)
    // File dialogs whose answers arrive as "on-csv-load" / "on-csv-save".
    [[nodiscard]] virtual CErrorTrace* onCsvLoad();
    [[nodiscard]] virtual CErrorTrace* onCsvSave();
    // "path" + "filename": replaces the current layer's points, one undo step.
    [[nodiscard]] virtual CErrorTrace* onPerformCsvLoad(CAttrMap* attrs);
    // "path" + "filename": the current layer's points, ascending.
    [[nodiscard]] virtual CErrorTrace* onPerformCsvSave(CAttrMap* attrs);

    static void registerHandlers(CClassInfo* info);

private:
    // The scroller base view of an axis, bound on first use.
    CView* scrollerBase(int32_t axis);
};

}  // namespace qel

// The drag and wheel engine of value controls ("ui:ui-param-controller"), a
// view that draws nothing, child of the control that uses it. It turns
// pointer drags (shift, scale and direct gestures), wheel notches, resets and
// scale events into normalised values of one "ui-param": discrete values
// snapped to whole steps, optionally limited to the parameter's min and max,
// applied to every group edited together ("active-audio-groups", while the
// multi-change display switches it on), throttled by "update-fps" when set,
// one undo step per gesture through an undo collector. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUndoCollector.h"
#include "UI/CView.h"

namespace qel {

class CAudioInterfaceClient;
class CControlSurfaceExtern;
class CGlobalSettings;
class CUIParam;

class CUIParamController : public CView {
public:
    enum DragMode : int32_t { kDragScale = 0, kDragShift = 1, kDragDirect = 2 };

    CUIParamController() = default;
    ~CUIParamController() override;

    [[nodiscard]] CErrorTrace* init() override;

    [[nodiscard]] virtual CErrorTrace* attrUpdateFps(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onAdvanceScale(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onAdvanceShift(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onFinishScale();
    [[nodiscard]] virtual CErrorTrace* onFinishShift();
    [[nodiscard]] virtual CErrorTrace* onScale(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onStartScale(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onStartShift(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();

    // Element ranges with first or count -1 mean every element.
    void beginDrag(int32_t mode, int32_t first, int32_t count, CUIParamController* master, bool hasAxis, int32_t axis);
    void dragMove(bool fine, bool invert, bool pinAtRange);
    void endDrag();
    void applyWheel(int32_t first, int32_t count, bool fine, double delta);
    void resetElements(int32_t first, int32_t count);
    void setAllElements(double value);
    // Adds another parameter to the open undo step of the gesture.
    void addToUndoStep(CUIParam* param);
    void scaleElements(int32_t first, int32_t count, double factor);
    [[nodiscard]] CErrorTrace* setUpdateFps(int32_t fps);
    double getAxisCenter();

    CUIParam* getUIParam() const { return m_param; }
    CDragInfo& getDragInfo() { return m_drag; }
    bool isDragging() const { return m_dragging; }
    bool isVertical() const { return m_isVertical; }
    bool isUndoStepOpen() const { return m_undoOpen; }
    const CArray<int32_t>& getGroups() const { return m_groups; }
    CObject* getUpdateTimer() const { return m_timer; }
    // Set by the multi-change display while it is shown.
    bool multiGroup = false;

    // An item "label;group" of the active groups, the group counted from 1
    // (0 when it is no number): the label and the 0-based group; false
    // unless the item has exactly two parts.
    static bool parseGroupItem(const CString& item, CString* label, int32_t* group);

    static void registerHandlers(CClassInfo* info);

private:
    void resolveTargets();
    void resolveSurface();
    void openUndoStep();
    void setElementValue(int32_t element, double value);
    void collectActiveGroups();
    // The element count when a range means every element.
    int32_t allElementCount();
    void resolveRange(int32_t* first, int32_t* count);
    bool isDiscrete();
    // v snapped to a whole plain step when the parameter is discrete.
    double snap(double v);
    // A wheel step from `from` to `to` (normalised) moved onto the round
    // grid of its size in displayed units; the range's ends stay.
    double onWheelGrid(double from, double to);
    double limitToParamRange(double v);
    double valueOf(int32_t element);
    // Stores v for the timer, or applies it now; false when stored.
    bool storePending(int32_t element, double v);

    CUIParam* m_param = nullptr;
    CUIParam* m_countParam = nullptr;
    CTarget<CUIParamController*> m_master;
    CTarget<CGlobalSettings*> m_settings;
    CTarget<CAudioInterfaceClient*> m_client;
    int32_t m_valueIndex = 0;
    CDragInfo m_drag;
    double m_valueScale = 0.0;
    int32_t m_mode = kDragShift;
    int32_t m_first = 0;
    int32_t m_count = 0;
    CArray<double> m_start;
    double m_center = 0.5;
    bool m_relative = false;
    CUIParamController* m_gestureMaster = nullptr;
    bool m_dragging = false;
    bool m_undoOpen = false;
    CArray<int32_t> m_groups;
    CUndoCollector m_undo;
    CIntMap<double> m_pending;  // element -> value, for the timer
    CObject* m_timer = nullptr;
    CView* m_scaleReadout = nullptr;
    // "control-surface": its "update-fps" rules the timer, and scale
    // gestures change only its selected elements.
    CTarget<CControlSurfaceExtern*> m_surface;
    // The surface whose rate the timer took (compared only, never used).
    const void* m_rateSurface = nullptr;
    bool m_isAxisZero = false;
    bool m_isMinMaxEnabled = false;
    bool m_useFirstElementReset = false;
    bool m_isVertical = true;
    double m_sensitivity = 1.0;
};

}  // namespace qel

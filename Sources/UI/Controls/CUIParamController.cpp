/*
 * Turns gestures and events into normalised values of one parameter, element by element. beginDrag
 * records the start values and the scaling centre, dragMove computes new values from those starts,
 * and endDrag flushes and commits, so the calls must come in that order. Drag values pass through
 * storePending, which applies them at once or leaves them in m_pending for the next timer tick.
 * Both paths end in setElementValue, which carries the change over to the groups in m_groups.
 * Wheel steps and scale events bypass the pending store and make short edits of their own.
 */
#include "UI/Controls/CUIParamController.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRegistry.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceExtern.h"

namespace qel {

namespace {

// Looks up an optional object named by an attribute; a wrong name is logged.
template <class T>
T* findOptional(CObject* owner, const char* attr) {
    T* found = nullptr;
    if (CErrorTrace* e = owner->findObjectByAttr(&found, CString(attr), false)) {
        errorTracePrintFree(e);
        return nullptr;
    }
    return found;
}

// The round step nearest below `d`: 1, 2 or 5 times a power of ten.
double roundStepBelow(double d) {
    // A step a rounding error below 0.05 is still 0.05.
    const double unit = std::pow(10.0, std::floor(std::log10(d * (1.0 + 1e-9))));
    // The margin again, so that 1.9999999999 counts as 2. For d = 0.034 the unit is 0.01, m is 3.4
    // and the step is 0.02. d must be finite and above 0.
    const double m = d / unit * (1.0 + 1e-9);
    return unit * (m >= 5.0 ? 5.0 : m >= 2.0 ? 2.0 : 1.0);
}

}  // namespace

CUIParamController::~CUIParamController() { m_undo.release(); }

CErrorTrace* CUIParamController::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    m_isAxisZero = getAttrBool("is-axis-zero");
    m_isMinMaxEnabled = getAttrBool("is-param-min-max-enabled");
    m_useFirstElementReset = getAttrBool("use-first-element-reset");
    // Vertical unless the attribute says otherwise.
    m_isVertical = !hasAttr("is-vertical") || getAttrBool("is-vertical");
    if (hasAttr("sensitivity")) m_sensitivity = getAttrDouble("sensitivity");
    m_master.init(this, CString(), CString(), nullptr, CString("forced-master-controller"));
    m_settings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_settings.setReportMissing(true);
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_undo.setClient(m_client.resolve());
    // A curve editor sets the update rate and which elements scale.
    m_surface.init(this, CString(), CString(), nullptr, CString("control-surface"));
    resolveSurface();
    return nullptr;
}

void CUIParamController::resolveSurface() {
    // A surface made after the controller is found on a later call.
    CControlSurfaceExtern* surface = m_surface.resolve();
    // The rate is taken only when the surface found differs from the last one, so repeated calls
    // leave the timer alone.
    if (surface && surface != m_rateSurface) errorTracePrintFree(setUpdateFps(surface->getAttrInt("update-fps")));
    m_rateSurface = surface;
}

// Runs at the start of most entry points. A parameter once found is kept; one not found yet is
// looked up again on the next call, so callers still test m_param afterwards.
void CUIParamController::resolveTargets() {
    resolveSurface();
    if (!m_param) {
        m_param = findOptional<CUIParam>(this, "ui-param");
        // A parameter with two values is edited through its second one, any other through its
        // first.
        if (m_param) m_valueIndex = m_param->getValueCount() == 2 ? 1 : 0;
    }
    if (!m_countParam) m_countParam = findOptional<CUIParam>(this, "ui-param-count");
}

// The count parameter, when there is one, wins over the parameter's own element count. Its value
// is a double and is rounded to the nearest whole number.
int32_t CUIParamController::allElementCount() {
    if (m_countParam) return static_cast<int32_t>(std::round(m_countParam->getValues(0)[0]));
    return m_param ? m_param->getElementCount() : 0;
}

void CUIParamController::resolveRange(int32_t* first, int32_t* count) {
    // One -1 is enough to widen the range: first 3 with count -1 becomes element 0 and the full
    // count.
    if (*first == -1 || *count == -1) {
        *first = 0;
        *count = allElementCount();
    }
}

double CUIParamController::valueOf(int32_t element) { return m_param->getNormalizedValues(element)[m_valueIndex]; }

// Needs m_param. True implies that the bridge exists, which snap and applyWheel rely on when they
// use it without a test.
bool CUIParamController::isDiscrete() {
    // A text read as a number moves freely over its range.
    if (!m_param->updateActivity() || m_param->isTextNumber()) return false;
    CParamBridge* bridge = m_param->getBridge();
    const CAudioParamInfo* info = bridge ? bridge->getParamInfo() : nullptr;
    const CAudioParamConverter* cvt = info ? info->getConverter(0) : nullptr;
    return cvt && cvt->isDiscrete();
}

double CUIParamController::snap(double v) {
    if (!isDiscrete()) return v;
    CParamBridge* bridge = m_param->getBridge();
    // Rounding happens in plain units, where the steps are whole numbers. With a linear plain
    // range of 0 to 4, 0.6 is 2.4, rounds to 2 and comes back as 0.5.
    const double plain = std::round(bridge->toPlainValue(m_valueIndex, v));
    return bridge->toNormalizedValue(m_valueIndex, plain);
}

double CUIParamController::onWheelGrid(double from, double to) {
    CParamBridge* bridge = m_param ? m_param->getBridge() : nullptr;
    // A target at either end is returned as it is, so that the ends can be reached even when they
    // lie off the grid.
    if (!bridge || to <= 0.0 || to >= 1.0) return to;
    const double a = bridge->toDisplayValue(m_valueIndex, from), b = bridge->toDisplayValue(m_valueIndex, to);
    const double d = std::fabs(b - a);
    if (!std::isfinite(a) || !std::isfinite(b) || !(d > 0.0)) return to;
    const double step = roundStepBelow(d);
    // From 0.30 to 0.334 the step is 0.02, and 0.334 / 0.02 = 16.7 rounds to 17, which shows 0.34.
    double shown = std::round(b / step) * step;
    // Off the grid, a step back onto it must not undo the step.
    if (std::fabs(shown - a) < step * 0.5) shown += b > a ? step : -step;
    // Rounding can carry the shown value past the end of the range, hence the clamp after
    // converting back.
    return std::clamp(bridge->fromDisplayValue(m_valueIndex, shown), 0.0, 1.0);
}

double CUIParamController::limitToParamRange(double v) {
    if (!m_isMinMaxEnabled) return v;
    if (m_param->isTextNumber()) return std::min(1.0, std::max(0.0, v));
    // With two values the limits are those of the value on the control's own axis: index 1 when
    // vertical, 0 when horizontal.
    const int32_t m = m_param->getValueCount() < 2 ? 0 : (m_isVertical ? 1 : 0);
    double lo = m_param->getMinValue(m);
    double hi = m_param->getMaxValue(m);
    // The limits are converted to normalised values before they are compared with v; without a
    // bridge they are used as they stand.
    if (CParamBridge* bridge = m_param->getBridge()) {
        lo = bridge->toNormalizedValue(m, lo);
        hi = bridge->toNormalizedValue(m, hi);
    }
    return std::min(hi, std::max(lo, v));
}

bool CUIParamController::storePending(int32_t element, double v) {
    if (m_timer) {
        // A later value for the same element replaces the waiting one, so several moves between
        // two ticks cost one change of the parameter.
        m_pending.findOrInsert(element)->value = v;
        return false;
    }
    // The undo step opens with the first value applied, not with the press, so a gesture that
    // changes nothing leaves no step behind.
    openUndoStep();
    setElementValue(element, v);
    return true;
}

void CUIParamController::beginDrag(int32_t mode, int32_t first, int32_t count, CUIParamController* master, bool hasAxis,
                                   int32_t axis) {
    resolveTargets();
    if (!m_param) return;
    m_mode = mode;
    if (first != -1 && count != -1) {
        m_first = first;
        m_count = count;
    } else {
        m_first = 0;
        m_count = allElementCount();
    }
    m_start.resize(std::max(m_count, 0));
    // Each move starts again from these values, so rounding, snapping and limiting do not add up
    // over a long drag.
    for (int32_t i = 0; i < m_start.count(); ++i) m_start[i] = valueOf(m_first + i);
    // The centre is fixed for the whole gesture. Taken anew on each move, it would shift with the
    // values being scaled.
    m_center = getAxisCenter();
    m_relative = mode != kDragDirect;
    // A master handed in by the caller takes precedence over the one named by
    // "forced-master-controller".
    m_gestureMaster = master ? master : m_master.resolve();
    const int32_t dragAxis = hasAxis ? axis : (m_isVertical ? 1 : 0);
    errorTracePrintFree(m_drag.begin(dynamic_cast<CView*>(getOwner()),
                                     m_gestureMaster ? &m_gestureMaster->m_drag : nullptr, dragAxis, m_relative,
                                     m_relative));
    m_undoOpen = false;
    m_dragging = true;
    const CViewArea* rootArea = rootViewOf() ? rootViewOf()->area : nullptr;
    const double invScale = rootArea && rootArea->scale ? rootArea->scale->invPixelScale : 1.0;
    // Multiplying by the inverse pixel scale makes the same travel in interface units give the
    // same change at any scale. Only a master passed as argument lends its sensitivity; one found
    // through the attribute does not.
    m_drag.factor = CGlobalSettings::dragFactorFor(m_settings.getChecked()) * invScale *
                    (master ? master->m_sensitivity : m_sensitivity);
}

void CUIParamController::dragMove(bool fine, bool invert, bool pinAtRange) {
    // Direct drags get their values from setAllElements instead.
    if (!m_dragging || m_mode == kDragDirect) return;
    resolveTargets();
    if (!m_param) return;
    m_drag.getScaledDelta(fine, true);
    if (m_relative && !m_gestureMaster) m_drag.requestCursorWrap();
    const bool vertical = m_drag.axis == 1;
    // The drag's axis picks the coordinate, while m_isVertical picks the sign: a growing position
    // lowers the value of a vertical control and raises that of a horizontal one. With factor 0.01
    // and position 20, a vertical control has d = 0.2.
    double d = m_drag.factor * (vertical ? m_drag.record()->posY : m_drag.record()->posX);
    if (!m_isVertical) d = -d;
    if (invert) d = -d;
    if (m_count <= 0) return;
    // The scale factor for the distance from the centre. With d = 0.2 it is 0.8, the readout shows
    // "80%", and a start of 0.9 around centre 0.5 becomes 0.82; a shift takes 0.5 to 0.3.
    const double k = 1.0 - d;
    CControlSurfaceExtern* surface = m_surface.resolve();
    if (m_mode != kDragShift && m_scaleReadout && m_start.count() > 0) {
        CString title = CString::fromInt(static_cast<int32_t>(std::round(100.0 * k)));
        title.appendC("%");
        errorTracePrintFree(m_scaleReadout->setAttribute(CString("title"), title, true));
    }
    for (int32_t i = 0; i < m_count && i < m_start.count(); ++i) {
        const int32_t element = m_first + i;
        double v = 0.0;
        if (m_mode == kDragShift) {
            v = m_start[i] - d;
        } else {
            // The surface's selection restricts scaling only; a shift moves the whole range.
            if (surface && !surface->isElementSelected(m_param, element)) continue;
            v = (m_start[i] - m_center) * k + m_center;
        }
        // Tested before snapping and limiting, which would hide that the pointer has gone past the
        // range. The tolerance keeps rounding errors at the ends from pinning.
        if (pinAtRange && (v < -0.0001 || v > 1.0001)) m_drag.pinPosition();
        // Limiting comes last, so a whole step beyond the parameter's limits is pulled back to the
        // limit.
        v = limitToParamRange(snap(v));
        storePending(element, v);
    }
}

void CUIParamController::endDrag() {
    // Values still waiting for a tick are applied first. This may itself open the undo step, so it
    // must precede the test of m_undoOpen, and it still needs m_gestureMaster, which is cleared
    // below.
    if (m_timer) errorTracePrintFree(onUpdateTimer());
    if (m_undoOpen) {
        m_param->endEdit(true);
        m_undo.commit(CString());
        m_undoOpen = false;
    }
    if (m_dragging) m_drag.end();
    m_count = 0;
    m_dragging = false;
    m_gestureMaster = nullptr;
}

void CUIParamController::openUndoStep() {
    if (m_undoOpen) return;
    // The groups are collected when the step opens and then stay fixed until it ends, so that each
    // change of the gesture reaches the same groups as the edit begun below.
    collectActiveGroups();
    if (m_groups.count() == 0 && m_gestureMaster) {
        CUIParam* masterParam = m_gestureMaster->m_param;
        // The master edits through the same bridge and no groups are edited together, so this
        // controller opens no step of its own. m_undoOpen stays false, and the check is repeated
        // for the next value.
        if (masterParam && masterParam->getBridge() == m_param->getBridge()) return;
    }
    m_undo.addUIParam(m_param);
    m_param->beginEdit(false, -1, &m_groups, true);
    m_undoOpen = true;
}

void CUIParamController::setElementValue(int32_t element, double value) {
    CUIParamValues values = m_param->getNormalizedValues(element);
    const double old = values[m_valueIndex];
    values[m_valueIndex] = value;
    m_param->setNormalizedValues(element, -1, values);
    // Other groups receive the difference, not the value, and so keep their offsets: a move from
    // 0.4 to 0.5 takes a group at 0.7 to 0.8.
    const double delta = value - old;
    for (int32_t i = 0; i < m_groups.count(); ++i) {
        const int32_t g = m_groups[i];
        // The parameter's own group has been written above; adding the difference would move it
        // twice.
        if (g == m_param->getGroup()) continue;
        CUIParamValues other = m_param->getNormalizedValues(element, g);
        other[m_valueIndex] += delta;
        m_param->setNormalizedValues(element, g, other);
    }
}

void CUIParamController::collectActiveGroups() {
    // Cleared before the early returns, so without multi-group editing, or without a list, the
    // result is empty and only the parameter's own group changes.
    m_groups.clear();
    if (!multiGroup) return;
    CObject* found = findObject(getAttrString("active-audio-groups"));
    auto* list = dynamic_cast<CValueList*>(found);
    if (!list) return;
    const CStringArray& texts = list->getTexts();
    for (int32_t i = 0; i < texts.count(); ++i) {
        int32_t group = 0;
        if (parseGroupItem(texts[i], nullptr, &group)) m_groups.add(group);
    }
}

bool CUIParamController::parseGroupItem(const CString& item, CString* label, int32_t* group) {
    CStringArray parts;
    item.split(';', parts, true, true);
    // The outputs are untouched when this fails. "Bass;3" gives the label "Bass" and group 2.
    if (parts.count() != 2) return false;
    if (label) *label = parts[0];
    *group = parts[1].toInt(0) - 1;
    return true;
}

void CUIParamController::applyWheel(int32_t first, int32_t count, bool fine, double delta) {
    // Once a drag has opened its undo step, the wheel is ignored until the step is committed.
    if (m_undoOpen) return;
    resolveTargets();
    if (!m_param) return;
    double s = 0.0;
    if (isDiscrete()) {
        CParamBridge* bridge = m_param->getBridge();
        // One plain step as a normalised difference, whatever the size of delta: with a linear
        // plain range of 0 to 4 it is 0.25 or -0.25.
        s = bridge->toNormalizedValue(m_valueIndex, delta > 0.01 ? 1.0 : -1.0) -
            bridge->toNormalizedValue(m_valueIndex, 0.0);
    } else {
        const CGlobalSettings* settings = m_settings.getChecked();
        s = delta * CGlobalSettings::wheelFactorFor(settings) *
            (fine ? CGlobalSettings::shiftFactorFor(settings) : 1.0);
    }
    collectActiveGroups();
    m_param->beginEdit(true, count == 1 ? first : -1, &m_groups, false);
    for (int32_t e = std::max(first, 0); e < first + count; ++e) {
        const double v = std::min(1.0, std::max(0.0, valueOf(e) + s));
        // Discrete values already move by a whole step, so only continuous ones go onto the round
        // grid.
        setElementValue(e, isDiscrete() ? v : onWheelGrid(valueOf(e), v));
    }
    m_param->endEdit(false);
    if (m_dragging) {
        // A running drag computes from m_start, so without this shift its next move would drop the
        // wheel step.
        for (int32_t i = 0; i < m_start.count(); ++i) {
            const int32_t element = m_first + i;
            if (element >= first && element < first + count) m_start[i] += s;
        }
    }
}

void CUIParamController::resetElements(int32_t first, int32_t count) {
    resolveTargets();
    if (!m_param) return;
    resolveRange(&first, &count);
    // The groups edited together now, not those of the last gesture.
    collectActiveGroups();
    for (int32_t e = first; e < first + count; ++e) {
        // An empty list means the parameter's own group; otherwise exactly the listed groups are
        // reset.
        if (m_groups.count() == 0) {
            m_param->resetToDefault(e, true, m_useFirstElementReset);
        } else {
            for (int32_t i = 0; i < m_groups.count(); ++i)
                m_param->resetToDefault(e, true, m_useFirstElementReset, m_groups[i]);
        }
    }
}

// Works only between beginDrag and endDrag of a direct gesture, on the range given there. The
// value goes in as passed, neither snapped nor limited.
void CUIParamController::setAllElements(double value) {
    resolveTargets();
    if (!m_dragging || m_mode != kDragDirect || !m_param) return;
    for (int32_t i = 0; i < m_count; ++i) storePending(m_first + i, value);
}

void CUIParamController::addToUndoStep(CUIParam* param) {
    // Without an open step the call does nothing. With a timer the step may open only at the first
    // tick, so isUndoStepOpen tells whether a call will count.
    if (m_undoOpen && param) m_undo.addUIParam(param);
}

void CUIParamController::scaleElements(int32_t first, int32_t count, double factor) {
    resolveTargets();
    if (!m_param) return;
    // Taken before any element changes and over all elements, even when only some are scaled. With
    // centre 0.5 and factor 0.5, 0.9 becomes 0.7.
    const double center = getAxisCenter();
    resolveRange(&first, &count);
    collectActiveGroups();
    m_param->beginEdit(false, -1, &m_groups, false);
    for (int32_t e = first; e < first + count; ++e) setElementValue(e, (valueOf(e) - center) * factor + center);
    m_param->endEdit(false);
}

double CUIParamController::getAxisCenter() {
    // The parameter's own attribute overrides the controller's.
    const bool axisZero =
        m_param && m_param->hasAttr("is-axis-zero") ? m_param->getAttrBool("is-axis-zero") : m_isAxisZero;
    if (axisZero) {
        CParamBridge* bridge = m_param ? m_param->getBridge() : nullptr;
        if (!bridge) return 0.5;
        // The normalised position at which the parameter displays 0.
        return bridge->fromDisplayValue(bridge->getValueCount() >= 2 ? 1 : 0, 0.0);
    }
    const int32_t n = m_param ? allElementCount() : 0;
    if (n <= 0) return 0.5;
    double lo = 1.0, hi = 0.0;
    for (int32_t e = 0; e < n; ++e) {
        const double v = valueOf(e);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // The middle between the lowest and highest value, not the mean: 0.2, 0.3 and 0.8 give 0.5.
    return (lo + hi) * 0.5;
}

CErrorTrace* CUIParamController::setUpdateFps(int32_t fps) {
    if (fps <= 0) {
        if (m_timer) {
            // The listener is registered under the timer's name, so it has to go while the timer
            // still exists.
            unlistenObject(m_timer->getFullName(), CString("tick"));
            m_timer->destroy();
            m_timer = nullptr;
        }
        return nullptr;
    }
    if (m_timer) return QEL_PASS_OBJ(m_timer->setAttrInt(CString("fps"), fps, true), getFullName());
    CAttrMap attrs;
    attrs.setInt("fps", fps);
    CObject* timer = nullptr;
    if (CErrorTrace* e = createChild(&timer, getAttrString("timer-tag"), CString("update-timer"), false, &attrs))
        return QEL_PASS_OBJ(e, getFullName());
    // Set only on success; while m_timer is null, storePending applies values at once.
    m_timer = timer;
    // The timer's "tick" arrives as this view's "update-timer" event, which registerHandlers binds
    // to onUpdateTimer.
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CErrorTrace* CUIParamController::onUpdateTimer() {
    // Also called by endDrag to flush. Without a parameter the waiting values have no target and
    // are dropped.
    if (!m_param) {
        m_pending.clear();
        return nullptr;
    }
    for (auto& node : m_pending) {
        // Inside the loop, so that a tick with nothing waiting opens no undo step.
        openUndoStep();
        setElementValue(node.key, node.value);
    }
    m_pending.clear();
    return nullptr;
}

CErrorTrace* CUIParamController::attrUpdateFps(CAttrValue* v) {
    // A control surface rules the rate through resolveSurface, so the view's own attribute gives
    // way to it.
    if (m_surface.resolve()) return nullptr;
    return QEL_PASS_OBJ(setUpdateFps(v->getInt(0)), getFullName());
}

CErrorTrace* CUIParamController::onAdvanceScale(CAttrMap* attrs) {
    dragMove(attrs && attrs->getBool("is-shift"), false, false);
    return nullptr;
}

// Both events can share one handler because dragMove goes by the mode beginDrag stored.
CErrorTrace* CUIParamController::onAdvanceShift(CAttrMap* attrs) { return onAdvanceScale(attrs); }

CErrorTrace* CUIParamController::onFinishScale() {
    endDrag();
    // The readout's owner is what gets shown and hidden. The pointer is dropped here and looked up
    // again at the next start.
    CObject* owner = m_scaleReadout ? m_scaleReadout->getOwner() : nullptr;
    m_scaleReadout = nullptr;
    if (owner) return QEL_PASS_OBJ(owner->setAttrInt(CString("is-hidden"), 1, true), getFullName());
    return nullptr;
}

CErrorTrace* CUIParamController::onFinishShift() {
    endDrag();
    return nullptr;
}

CErrorTrace* CUIParamController::onScale(CAttrMap* attrs) {
    scaleElements(attrs ? attrs->getInt("element", -1) : -1, attrs ? attrs->getInt("element-count", -1) : -1,
                  attrs ? attrs->getDouble("scale") : 0.0);
    return nullptr;
}

CErrorTrace* CUIParamController::onStartScale(CAttrMap* attrs) {
    m_scaleReadout = findOptional<CView>(this, "scale-readout");
    if (m_scaleReadout) {
        if (CErrorTrace* e = m_scaleReadout->setAttribute(CString("title"), CString("100%"), true))
            return QEL_PASS_OBJ(e, getFullName());
        if (CObject* owner = m_scaleReadout->getOwner())
            if (CErrorTrace* e = owner->setAttrInt(CString("is-hidden"), 0, true))
                return QEL_PASS_OBJ(e, getFullName());
    }
    // Begun last, so an error from the readout returns before any drag state is set.
    beginDrag(kDragScale, attrs ? attrs->getInt("element", -1) : -1, attrs ? attrs->getInt("element-count", -1) : -1,
              nullptr, false, 0);
    return nullptr;
}

CErrorTrace* CUIParamController::onStartShift(CAttrMap* attrs) {
    beginDrag(kDragShift, attrs ? attrs->getInt("element", -1) : -1, attrs ? attrs->getInt("element-count", -1) : -1,
              nullptr, false, 0);
    return nullptr;
}

void CUIParamController::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CUIParamController, "update-fps", attrUpdateFps);
    QEL_BIND_EVENT_ATTRS(info, CUIParamController, "advance-scale", onAdvanceScale);
    QEL_BIND_EVENT_ATTRS(info, CUIParamController, "advance-shift", onAdvanceShift);
    QEL_BIND_EVENT(info, CUIParamController, "finish-scale", onFinishScale);
    QEL_BIND_EVENT(info, CUIParamController, "finish-shift", onFinishShift);
    QEL_BIND_EVENT_ATTRS(info, CUIParamController, "scale", onScale);
    QEL_BIND_EVENT_ATTRS(info, CUIParamController, "start-scale", onStartScale);
    QEL_BIND_EVENT_ATTRS(info, CUIParamController, "start-shift", onStartShift);
    QEL_BIND_EVENT(info, CUIParamController, "update-timer", onUpdateTimer);
}

}  // namespace qel

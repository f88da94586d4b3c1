/*
 * Keeps the lower and upper bound of an axis and maps values to positions and back, on a linear or
 * logarithmic scale bent by an optional power. Bounds arrive through attributes, or
 * updateFromParams derives them from registered UI parameters whenever one of these turns active,
 * turns inactive or changes. Both ways store the new fields before they send "min-max-update", so
 * a handler already reads the new range.
 */
#include "UI/CMinMax.h"

#include <cmath>

#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

CErrorTrace* CMinMax::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    m_isLog = getAttrBool("is-log");
    return nullptr;
}

CErrorTrace* CMinMax::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(sendEvent("min-max-ready", false), getFullName());
}

void CMinMax::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getName();
    if (name.equals("ui-param-min"))
        m_minParam = param;
    else if (name.equals("ui-param-max"))
        m_maxParam = param;
    else if (name.equals("ui-param-param-min-max"))
        m_rangeParam = param;
}

// A parameter is known by the pointer kept at registration; one with another name matches none of
// the three and only triggers a recalculation.
void CMinMax::onUIParamActivate(CUIParam* param) {
    if (param == m_minParam) m_minActive = true;
    if (param == m_maxParam) m_maxActive = true;
    if (param == m_rangeParam) m_rangeActive = true;
    errorTracePrintFree(updateFromParams());
}

void CMinMax::onUIParamDeactivate(CUIParam* param) {
    if (param == m_minParam) m_minActive = false;
    if (param == m_maxParam) m_maxActive = false;
    if (param == m_rangeParam) m_rangeActive = false;
    errorTracePrintFree(updateFromParams());
}

CErrorTrace* CMinMax::onUIParamUpdate(CUIParam*, int32_t, int32_t) {
    return QEL_PASS_OBJ(updateFromParams(), getFullName());
}

CErrorTrace* CMinMax::updateFromParams() {
    // A parameter may turn inactive without a notice of its own (its element
    // changed): the notice then comes from here, and runs this again.
    for (CUIParam* p : {m_minParam, m_maxParam, m_rangeParam})
        if (p) p->updateActivity();
    // These zeros are the result while a followed parameter is inactive or the range parameter has
    // no bridge.
    double lo = 0.0;
    double hi = 0.0;
    // A range parameter takes precedence: once it is registered, the min and max parameters no
    // longer matter.
    if (m_rangeParam) {
        CParamBridge* bridge = m_rangeParam->getBridge();
        if (m_rangeActive && bridge) {
            lo = bridge->toDisplayValue(0, 0.0);
            hi = bridge->toDisplayValue(0, 1.0);
        }
    } else {
        // With only one or neither of the pair registered, the bounds set by attributes stay as
        // they are.
        if (!m_minParam || !m_maxParam) return nullptr;
        if (m_minActive && m_maxActive) {
            lo = m_minParam->toDisplayValue(0, m_minParam->getNormalizedValues(0)[0]);
            hi = m_maxParam->toDisplayValue(0, m_maxParam->getNormalizedValues(0)[0]);
        }
    }
    // This also ends the outer run after a nested one: the inner run has stored the same bounds
    // and sent the event, so it is not sent twice.
    if (nearlyEqual(lo, m_min) && nearlyEqual(hi, m_max)) return nullptr;
    m_min = lo;
    m_max = hi;
    return QEL_PASS_OBJ(sendEvent("min-max-update", false), getFullName());
}

CErrorTrace* CMinMax::setField(double& field, double value) {
    if (nearlyEqual(field, value)) return nullptr;
    field = value;
    return QEL_PASS_OBJ(sendEvent("min-max-update", false), getFullName());
}

CErrorTrace* CMinMax::attrMin(CAttrValue* value) { return QEL_PASS(setField(m_min, value->getDouble())); }

CErrorTrace* CMinMax::attrMax(CAttrValue* value) { return QEL_PASS(setField(m_max, value->getDouble())); }

CErrorTrace* CMinMax::attrScalePower(CAttrValue* value) { return QEL_PASS(setField(m_scalePower, value->getDouble())); }

// The tolerance grows with the power; around 1 it is about 2 * 2^-52, so a power of 1 with a
// rounding error still counts as 1.
bool CMinMax::hasPower() const { return std::fabs(m_scalePower - 1.0) > (std::fabs(m_scalePower) + 1.0) * 0x1p-52; }

// With the linear range -60..0 the value -15 gives 0.75, and a power of 2 turns that into 0.5625.
// On a logarithmic range 20..20000 the value 200 gives log(10) / log(1000), one third.
double CMinMax::valueToPosition(double value) const {
    double t = 0.0;
    if (m_isLog) {
        if (m_min > 0.0 && m_max > 0.0) t = std::log(value / m_min) / std::log(m_max / m_min);
    } else if (m_max != m_min) {
        t = (value - m_min) / (m_max - m_min);
    }
    if (!hasPower()) return t;
    // pow of a negative base with a fractional exponent is NaN, so positions below the minimum
    // become 0 here. Without a power they stay negative.
    return t < 0.0 ? 0.0 : std::pow(t, m_scalePower);
}

// Undoes valueToPosition in reverse order, first the power and then the scale: 0.5625 under a
// power of 2 becomes 0.75, which is -15 on -60..0. A logarithmic range with a bound not above 0
// gives the minimum for every position.
double CMinMax::positionToValue(double position) const {
    const double q = hasPower() ? std::pow(position, 1.0 / m_scalePower) : position;
    if (m_isLog) {
        if (m_min > 0.0 && m_max > 0.0) return std::exp(std::log(m_max / m_min) * q + std::log(m_min));
        return m_min;
    }
    return m_min + (m_max - m_min) * q;
}

void CMinMax::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CMinMax, "min", attrMin);
    QEL_BIND_ATTR(info, CMinMax, "max", attrMax);
    QEL_BIND_ATTR(info, CMinMax, "scale-power", attrScalePower);
}

}  // namespace qel

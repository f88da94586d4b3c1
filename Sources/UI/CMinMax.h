// "ui:min-max": the value range of an axis (rulers, graphs, level meters, the
// spectrum view, the control surface). Readers hold a CTarget to it, read its
// fields, map with valueToPosition / positionToValue and listen to
// "min-max-update".
//
// The bounds come from the attributes "min" and "max", or follow UI parameter
// children: "ui-param-min" and "ui-param-max" (the display values of their
// own elements) or "ui-param-param-min-max" (the display values of its
// parameter's full range). While a followed parameter is inactive the range
// is 0..0. "is-log" (read at init) and "scale-power" choose the mapping.
// Sends "min-max-ready" when its children are built and "min-max-update"
// when the range changes. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParam;

class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CMinMax() = default;
    ~CMinMax() override = default;

    // Reads "is-log".
    [[nodiscard]] CErrorTrace* init() override;
    // Sends "min-max-ready".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- UI parameters (by their own names)
    void onRegisterUIParam(CUIParam* param) override;
    // Errors of the update are logged.
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- handlers: a value that differs from the stored one is stored and
    // "min-max-update" is sent
    [[nodiscard]] virtual CErrorTrace* attrMin(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrMax(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrScalePower(CAttrValue* value);

    // --- mapping
    // The position (0 at min, 1 at max) of a value; not clamped above. A
    // logarithmic range with a bound not above 0 gives 0.
    double valueToPosition(double value) const;
    // The value of a position; callers that map pixels clamp it to 0..1.
    double positionToValue(double position) const;

    bool isLog() const { return m_isLog; }
    double getMin() const { return m_min; }
    double getMax() const { return m_max; }
    double getScalePower() const { return m_scalePower; }

    // "min", "max", "scale-power" and the common handlers.
    static void registerHandlers(CClassInfo* info);

private:
    // The power differs from 1 beyond the relative precision of a double.
    bool hasPower() const;
    // Takes the bounds from the UI parameters when they rule.
    [[nodiscard]] CErrorTrace* updateFromParams();
    // Stores a changed value and sends "min-max-update".
    [[nodiscard]] CErrorTrace* setField(double& field, double value);

    bool m_isLog = false;
    bool m_minActive = false;
    bool m_maxActive = false;
    bool m_rangeActive = false;
    double m_min = 0.0;
    double m_max = 0.0;
    double m_scalePower = 0.0;
    CUIParam* m_minParam = nullptr;
    CUIParam* m_maxParam = nullptr;
    CUIParam* m_rangeParam = nullptr;
};

}  // namespace qel

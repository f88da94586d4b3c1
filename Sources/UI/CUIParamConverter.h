// "ui:ui-param-converter": copies the value of its UI parameter child into an
// attribute of another object whenever the value changes. At each update the
// object at "target" (required) gets the attribute "attr" set to the value
// plus "incr": with "is-integer" the value rounded (halves away from zero)
// plus "incr" as an integer, skipped when negative and "is-ignore-negative";
// otherwise the real value plus "incr". "is-integer" and "is-ignore-negative"
// are read at init. With "is-text" (read at init) the attribute gets the
// parameter's value text instead, put in place of each "%s" of "text-format"
// when that is not empty. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParam;

class CUIParamConverter : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CUIParamConverter() = default;
    ~CUIParamConverter() override = default;

    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    bool isInteger() const { return m_isInteger; }
    bool isIgnoreNegative() const { return m_isIgnoreNegative; }
    bool isText() const { return m_isText; }

private:
    bool m_isIgnoreNegative = false;
    bool m_isInteger = false;
    bool m_isText = false;
};

}  // namespace qel

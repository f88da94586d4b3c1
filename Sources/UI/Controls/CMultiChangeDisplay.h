// The multi-change display ("ui:multichange-display"): a frame over a value
// control showing one item per group edited together ("active-audio-groups"),
// with the group's name and its value of the control's element. Showing it
// switches the control's drag engine to multi-group editing; hiding it
// switches that off. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace qel {

class CStringArray;
class CUIParamController;

class CMultiChangeDisplay : public CFrame {
public:
    CMultiChangeDisplay() = default;
    ~CMultiChangeDisplay() override = default;

    [[nodiscard]] CErrorTrace* init() override;
    // Only stores the offset (the view's "offset-y" handler): updateItems
    // places the display.
    [[nodiscard]] CErrorTrace* attrOffsetY(CAttrValue* v) override;
    [[nodiscard]] virtual CErrorTrace* attrElement(CAttrValue* v);

    [[nodiscard]] CErrorTrace* show(bool on);
    [[nodiscard]] CErrorTrace* updateItems();
    // Names and value texts of the active groups.
    [[nodiscard]] CErrorTrace* collectItems(CStringArray& names, CStringArray& values);

    bool isShown() const { return m_shown; }

    static void registerHandlers(CClassInfo* info);

private:
    int32_t m_element = 0;
    double m_offset = 0.0;
    bool m_shown = false;
    CTarget<CView*> m_owner;
    CTarget<CUIParamController*> m_controller;
};

}  // namespace qel

// The interface scale selector ("ui:selector-scale"): drives the drop-down
// button named by "dropdown-button-path", whose title shows "scale" as a
// percentage and whose "selected-item" is the matching item of the child
// list "ui-scale-titles" ("shown;factor"). A choice ("select-scale" with
// "text") is written to the shared attribute named by "shared-attribute";
// when the root carries no "VisualScale" the open windows are told before
// ("update-window-scale" mode 1) and after (mode 2). Main thread only.
#pragma once

#include "Core/CClassRegistry.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/Controls/CButton.h"

namespace qel {

class CSelectorScale : public CView {
public:
    CSelectorScale() = default;
    ~CSelectorScale() override = default;

    // The view's set-up, the three references, then updateButton.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- handlers, in table order
    [[nodiscard]] virtual CErrorTrace* attrScale(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrScale2(CAttrValue* v);
    // updateButton, then the current "scale" written again.
    [[nodiscard]] virtual CErrorTrace* attrScaleUsesr(CAttrValue* v);
    // Applies the factor after the one ";" of "text".
    [[nodiscard]] virtual CErrorTrace* onSelectScale(CAttrMap* attrs);

    // The percentage of "scale" as the button's title and its item selected.
    [[nodiscard]] CErrorTrace* updateButton();
    // Writes the factor (four decimals) and tells the windows; a factor that
    // is not finite and above 0 is refused.
    [[nodiscard]] CErrorTrace* applyScale(double factor);

    // The wrappers are defined here: their errors name this header.
    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_ATTR(info, CSelectorScale, "scale", attrScale);
        QEL_BIND_ATTR(info, CSelectorScale, "scale2", attrScale2);
        QEL_BIND_ATTR(info, CSelectorScale, "scale-usesr", attrScaleUsesr);
        QEL_BIND_EVENT_ATTRS(info, CSelectorScale, "select-scale", onSelectScale);
    }

private:
    // "update-window-scale" with `mode` on every open window.
    [[nodiscard]] CErrorTrace* notifyWindows(int32_t mode);

    CTarget<CButton*> m_button;
    bool m_isSecondScale = false;  // never set: "scale" is the one shown
    CTarget<CSharedAttribute*> m_sharedAttribute;
    CTarget<CSharedAttribute*> m_sharedAttribute2;
};

}  // namespace qel

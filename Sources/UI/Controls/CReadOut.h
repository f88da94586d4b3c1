// The read-out ("ui:readout"): a text view showing one element ("element")
// of its UI parameter "ui-param" (made on "bridge" or "shared-attribute") as
// the parameter's converter formats it; while that text is empty it shows
// "default-value", else the text of "ui-param-def" (made on "bridge-def").
// A typed text goes back through the converter as one undo step; drags and
// the wheel change the value through the optional "ui-param-controller".
// Titles are set literally. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParam;
class CUIParamController;

class CReadOut : public CTextView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CReadOut();
    ~CReadOut() override;

    // The text view's set-up, then the children "ui-param",
    // "ui-param-controller" and "ui-param-def".
    [[nodiscard]] CErrorTrace* init() override;
    // The text view's, then the element of "element".
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Unless drags are disabled, the controller follows the pointer.
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    // The controller steps the element, also when drags are disabled.
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    // An edit ended: restores the shown text and writes the typed text to
    // the element as one undo step when it differs from the current one.
    [[nodiscard]] CErrorTrace* notifyTextChanged() override;

    // --- CUIParamUpdateHandler
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    // Shows the element's text, or the fallbacks.
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    [[nodiscard]] virtual CErrorTrace* attrElement(CAttrValue* v);

    // A new element: the disabled state and the shown text follow at once.
    [[nodiscard]] CErrorTrace* setElement(int32_t e);
    // Disabled while the value parameter is inactive or the element negative.
    [[nodiscard]] CErrorTrace* applyDisabledState();

    int32_t getElement() const { return element; }
    const CString& getValueText() const { return valueText; }
    CUIParam* getValueParam() const { return valueParam; }
    CUIParam* getDefaultParam() const { return defaultParam; }
    CUIParamController* getController() const { return controller; }

    // The text view's bindings and "element".
    static void registerHandlers(CClassInfo* info);

private:
    // The parameter's text of the element (empty for element -1).
    CString elementText(CUIParam* param) const;
    // The first paragraph after re-wrapping, the empty text without one.
    CString typedText();
    [[nodiscard]] CErrorTrace* setTitle(const CString& text);

    CString valueText;
    int32_t element = -1;
    bool isSharedAttribute = false;
    bool isDragDisabled = false;
    CUIParam* valueParam = nullptr;
    CUIParam* defaultParam = nullptr;
    CUIParamController* controller = nullptr;
};

}  // namespace qel

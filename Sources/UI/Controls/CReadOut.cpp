/*
 * Shows one element of a parameter as text and lets the user change it by typing, dragging or
 * turning the wheel. init creates the value parameter, an optional controller and an optional
 * default parameter as children; the parameters reach valueParam and defaultParam through
 * onRegisterUIParam. Parameter updates flow through onUIParamUpdate into the title, while typed
 * text goes from notifyTextChanged to the parameter. Element -1 stands for no element and gives an
 * empty text.
 */
#include "UI/Controls/CReadOut.h"

#include "Core/CClassRegistry.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CUIParamController.h"

namespace qel {

CReadOut::CReadOut() = default;

CReadOut::~CReadOut() = default;

CErrorTrace* CReadOut::init() {
    if (CErrorTrace* e = CTextView::init()) return QEL_PASS_OBJ(e, getFullName());
    // Makes the first setElement call from initChilds count as a change for any element other than
    // -1.
    element = -1;
    const CString bridge = getAttrString("bridge");
    const CString bridgeDef = getAttrString("bridge-def");
    const CString groupSelector = getAttrString("group-selector");
    const CString sharedAttribute = getAttrString("shared-attribute");
    isDragDisabled = getAttrBool("is-ui-param-controller-drag-disabled");
    isSharedAttribute = !sharedAttribute.isEmpty();
    const CString paramTag = getAttrString("ui-param-tag");

    if (!bridge.isEmpty() || isSharedAttribute) {
        CAttrMap attrs;
        CUIParam::controlParamAttrs(this, &attrs);
        CUIParam* param = nullptr;
        if (CErrorTrace* e = createChild(&param, paramTag, CString("ui-param"), true, &attrs))
            return QEL_PASS_OBJ(e, getFullName());

        if (getAttrBool("needs-ui-param-controller")) {
            CAttrMap c;
            c.setInt(CString("is-vertical"), getAttrBool("is-vertical-controller") ? 1 : 0);
            c.setString(CString("ui-param"), param->getFullName());
            c.setDouble(CString("update-fps"), getAttrDouble("update-fps"));
            CObject* made = nullptr;
            if (CErrorTrace* e = createChild(&made, getAttrString("ui-param-controller-tag"),
                                             CString("ui-param-controller"), true, &c))
                return QEL_PASS_OBJ(e, getFullName());
            // The tag comes from an attribute, so the object may be of another class. The
            // controller is then null and the mouse handlers only do the text view's work.
            controller = dynamic_cast<CUIParamController*>(made);
        }
    }

    if (!bridgeDef.isEmpty()) {
        CAttrMap attrs;
        attrs.setString(CString("bridge"), bridgeDef);
        attrs.setString(CString("group-selector"), groupSelector);
        CUIParam* param = nullptr;
        if (CErrorTrace* e = createChild(&param, paramTag, CString("ui-param-def"), true, &attrs))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CReadOut::initChilds() {
    if (CErrorTrace* e = CTextView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // Applied after init has created the parameters, because setElement does nothing while
    // valueParam is null.
    return QEL_PASS_OBJ(setElement(getAttrInt("element")), getFullName());
}

CErrorTrace* CReadOut::attrElement(CAttrValue* v) { return QEL_PASS_OBJ(setElement(v->getInt(0)), getFullName()); }

CErrorTrace* CReadOut::setElement(int32_t e) {
    if (!valueParam || e == element) return nullptr;
    // Stored before the two calls below, since both the disabled state and the text are worked out
    // from it.
    element = e;
    if (CErrorTrace* err = applyDisabledState()) return QEL_PASS_OBJ(err, getFullName());
    return QEL_PASS_OBJ(onUIParamUpdate(valueParam, 0, 0), getFullName());
}

CErrorTrace* CReadOut::applyDisabledState() {
    const bool disabled = (valueParam && !valueParam->updateActivity()) || element < 0;
    return QEL_PASS_OBJ(setDisabled(disabled), getFullName());
}

void CReadOut::onRegisterUIParam(CUIParam* param) {
    // These names must match the child names init passes to createChild; a parameter with another
    // name is ignored.
    const CString name = param->getName();
    if (name.equals("ui-param"))
        valueParam = param;
    else if (name.equals("ui-param-def"))
        defaultParam = param;
}

void CReadOut::onUIParamActivate(CUIParam* param) {
    // This callback has no way to return an error, so it is printed and freed.
    if (param == valueParam) errorTracePrintFree(applyDisabledState());
}

void CReadOut::onUIParamDeactivate(CUIParam* param) {
    if (param == valueParam) errorTracePrintFree(applyDisabledState());
}

CString CReadOut::elementText(CUIParam* param) const {
    CString text;
    if (param && element != -1) param->getValueText(element, text, 0, -1, 0);
    return text;
}

CErrorTrace* CReadOut::setTitle(const CString& text) {
    // Parameter texts and typed texts are never brace-expanded.
    return QEL_PASS_OBJ(setAttributeLiteral(CString("title"), text, true), getFullName());
}

CErrorTrace* CReadOut::onUIParamUpdate(CUIParam*, int32_t, int32_t) {
    valueText = elementText(valueParam);
    // The order is the parameter's own text, then "default-value", then the default parameter's
    // text for the same element.
    if (valueText.isEmpty()) {
        valueText = getAttrString("default-value");
        if (valueText.isEmpty()) valueText = elementText(defaultParam);
    }
    return QEL_PASS_OBJ(setTitle(valueText), getFullName());
}

CString CReadOut::typedText() {
    if (!wrapper) return CString();
    // Wrapping comes first so that the paragraphs match the current text. Only the first one is
    // used; anything after a line break is dropped.
    wrapper->wrap();
    return wrapper->getParagraphCount() > 0 ? wrapper->getParagraph(0).displayText : CString();
}

CErrorTrace* CReadOut::notifyTextChanged() {
    if (valueParam) {
        const CString old = elementText(valueParam);
        // Read before setTitle below overwrites the typed text. An emptied field stands for
        // "default-value".
        CString typed = typedText();
        if (typed.isEmpty()) typed = getAttrString("default-value");
        const CString shown = defaultParam && old.isEmpty() ? elementText(defaultParam) : old;
        // The parameter's text is put back before the edit, so the field shows only what the
        // parameter holds. With old text 3.0 and typed 4.5, the title returns to 3.0 and 4.5 is
        // sent to the parameter; its update then brings the new text.
        if (CErrorTrace* e = setTitle(shown)) return QEL_PASS_OBJ(e, getFullName());
        // Unchanged text starts no edit.
        if (typed != old) {
            valueParam->beginEdit(false, -1, nullptr, false);
            valueParam->setValueText(element, typed, 0);
            valueParam->endEdit(false);
        }
    } else if (!isSharedAttribute) {
        // Without a parameter the field simply keeps its typed first paragraph.
        if (CErrorTrace* e = setTitle(typedText())) return QEL_PASS_OBJ(e, getFullName());
    }
    return QEL_PASS_OBJ(CTextView::notifyTextChanged(), getFullName());
}

CErrorTrace* CReadOut::onMousePress(CAttrMap* attrs) {
    // The drag starts alongside the text view's own press handling, which always follows. Move and
    // release test the same condition, so a disabled drag is skipped in all three.
    if (controller && !isDragDisabled)
        controller->beginDrag(CUIParamController::kDragShift, element, 1, nullptr, false, 0);
    return QEL_PASS_OBJ(CTextView::onMousePress(attrs), getFullName());
}

CErrorTrace* CReadOut::onMouseMove(CAttrMap* attrs) {
    if (controller && !isDragDisabled) controller->dragMove(attrs && attrs->getBool("is-shift"), false, true);
    return QEL_PASS_OBJ(CTextView::onMouseMove(attrs), getFullName());
}

CErrorTrace* CReadOut::onMouseRelease(CAttrMap* attrs) {
    if (controller && !isDragDisabled) controller->endDrag();
    return QEL_PASS_OBJ(CTextView::onMouseRelease(attrs), getFullName());
}

CErrorTrace* CReadOut::onMouseWheel(CAttrMap* attrs) {
    // The wheel does not look at isDragDisabled: disabling the drag leaves it working.
    if (controller) {
        controller->applyWheel(element, 1, attrs && attrs->getBool("is-shift"),
                               attrs ? attrs->getDouble("delta") : 0.0);
    }
    return QEL_PASS_OBJ(CTextView::onMouseWheel(attrs), getFullName());
}

void CReadOut::registerHandlers(CClassInfo* info) {
    CTextView::registerHandlers(info);
    QEL_BIND_ATTR(info, CReadOut, "element", attrElement);
}

}  // namespace qel

/*
 * Keeps a button's look and enabled state in step with its attributes, its item list and an on/off
 * parameter. Title, selection and list changes go to updateValueState, whose "is-item-list-empty"
 * result leads on to updateDisabled. The active flag changes in setActive, reached from the
 * "is-active" attribute, which also writes the parameter, or from a parameter update, which does
 * not. In picture mode onViewAreaUpdate places the picture, prepareDraw fills its slot and draw
 * paints from both. init has to come first, as it registers the parameter and reads the switches
 * the other methods test.
 */
#include "UI/Controls/CButton.h"

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

const char* const kButtonSource = "Sources/UI/Controls/CButton";

// The title of a button whose value is not known.
bool isUndefinedTitle(const CString& title) { return title.equals("---") || title.equals("?"); }

CString boolText(bool b) { return CString(b ? "true" : "false"); }

// The handlers are virtual, so a call through the member pointer reaches a subclass's override
// without a new binding. The cast is valid only for objects that are CButtons.
template <CErrorTrace* (CButton::*Handler)(CAttrValue*)>
CErrorTrace* callAttr(CObject* object, CAttrValue* v) {
    CErrorTrace* e = (static_cast<CButton*>(object)->*Handler)(v);
    return errorTracePass(e, kButtonSource, __LINE__, object->getFullName());
}

template <CErrorTrace* (CButton::*Handler)()>
CErrorTrace* callEvent(CObject* object) {
    CErrorTrace* e = (static_cast<CButton*>(object)->*Handler)();
    return errorTracePass(e, kButtonSource, __LINE__, object->getFullName());
}

template <CErrorTrace* (CButton::*Handler)(CAttrMap*)>
CErrorTrace* callEventAttrs(CObject* object, CAttrMap* attrs) {
    CErrorTrace* e = (static_cast<CButton*>(object)->*Handler)(attrs);
    return errorTracePass(e, kButtonSource, __LINE__, object->getFullName());
}

}  // namespace

CButton::CButton() {
    disableOnAbsent = true;
    disableOnInactive = true;
}

CButton::~CButton() {
    sharedAttribute.reset();
    itemList.reset();
    releaseImageSlot(pictureImage);
    globalSettings.reset();
}

// The value state comes last: it reads the item list, and its result can lead to updateDisabled,
// which looks up the activity parameter, so both must be set up by then.
CErrorTrace* CButton::init() {
    if (CErrorTrace* e = CFrame::init()) return errorTracePass(e, kButtonSource, __LINE__, getFullName());

    sharedAttribute.init(this, CString(), CString(), nullptr, CString("shared-attribute"));
    globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.setReportMissing(true);
    activityParamIndex = registerUIParamAt(CString(".ui-param-activity"), false);

    isMouseWheelDisabled = getAttrBool("is-mouse-wheel-disabled");
    isPicture = getAttrBool("is-picture");
    isXButtonAllowed = getAttrBool("is-x-button-allowed");
    if (isPicture) {
        const CString h = getAttrString("pic-alignment-h");
        // Any text but "center" and "right" gives -1, the left edge; the vertical case below falls
        // back to the top in the same way.
        picAlignmentH = h.equals("center") ? 0 : h.equals("right") ? 1 : -1;
        const CString v = getAttrString("pic-alignment-v");
        picAlignmentV = v.equals("center") ? 0 : v.equals("bottom") ? 1 : -1;
    }
    isInverse = getAttrBool("is-inverse");
    isCheckbox = getAttrBool("is-checkbox");
    isRightClickAllowed = getAttrBool("is-right-click-allowed");

    CErrorTrace* e =
        bindDynListTarget(this, itemList, CString("item-list"), CString("item-list-updated"), /*required=*/false);
    if (e) return errorTracePass(e, kButtonSource, __LINE__, getFullName());
    return errorTracePass(updateValueState(), kButtonSource, __LINE__, getFullName());
}

// --- value state, disabled state, active state, shadow

bool CButton::collectItemTexts(CDynListObject*& list, CStringArray& texts) {
    list = itemList.resolve();
    if (!list) return false;
    list->fillItemTexts(0, texts);
    return true;
}

CErrorTrace* CButton::updateValueState() {
    CDynListObject* list = nullptr;
    CStringArray texts;
    bool empty = false;
    // A list holding just "---" counts as empty, like one with no items; without a list, empty
    // stays false. A title of "---" over three real items sets only "is-value-undefined", which
    // does not disable the button.
    if (collectItemTexts(list, texts)) empty = texts.count() == 0 || (texts.count() == 1 && texts[0].equals("---"));
    const bool undefined = isUndefinedTitle(getAttrString("title")) || empty;
    if (CErrorTrace* e = setAttribute(CString("is-value-undefined"), boolText(undefined), true))
        return errorTracePass(e, kButtonSource, __LINE__, getFullName());
    CErrorTrace* e = setAttribute(CString("is-item-list-empty"), boolText(empty), true);
    return errorTracePass(e, kButtonSource, __LINE__, getFullName());
}

// Null is a normal answer: updateDisabled then leaves activity out, and setActive skips the write.
CUIParam* CButton::findActivityParam() {
    if (!isUIParamIndexed() || !isUIParamActive()) return nullptr;
    const CDeclaration* d = getDeclaration(activityParamIndex);
    return d ? d->param : nullptr;
}

CErrorTrace* CButton::updateDisabled(bool disabled) {
    CUIParam* param = findActivityParam();
    bool result = param && !param->updateActivity();
    // The empty list is read from its attribute, so a request of false cannot enable a button that
    // has nothing to choose from.
    result = result || disabled || getAttrBool("is-item-list-empty");
    return errorTracePass(setDisabled(result), kButtonSource, __LINE__, getFullName());
}

// The flag changes before the parameter is written: an update coming back from setValues then
// finds its value equal to isActive and stops. A call with the present value does nothing, so
// "state-changed" is sent only for a real change.
CErrorTrace* CButton::setActive(bool active, bool writeParam) {
    if (active == isActive) return nullptr;
    isActive = active;
    if (CErrorTrace* e = updateShadow(isPushed)) return errorTracePass(e, kButtonSource, __LINE__, getFullName());
    CUIParam* param = writeParam ? findActivityParam() : nullptr;
    if (param) {
        param->beginEdit();
        // The present values are read first so that only the first one is replaced.
        CUIParamValues values = param->getValues(0);
        values[0] = active ? 1.0 : 0.0;
        param->setValues(0, -1, values);
        param->endEdit();
    }
    // An inverse button shows the opposite: active true removes the state and active false sets
    // it.
    CErrorTrace* e = active != isInverse ? setState(CString("active"), false) : unsetState(CString("active"), false);
    if (e) return errorTracePass(e, kButtonSource, __LINE__, getFullName());
    return errorTracePass(sendEvent("state-changed", false), kButtonSource, __LINE__, getFullName());
}

CErrorTrace* CButton::updateShadow(bool pushed) {
    // Being active hides the shadow except on a check box, where only the style and the pushed
    // look do.
    const bool hidden = getAttrBool("ui-style-shadow-hidden") || pushed || (isActive && !isCheckbox);
    CErrorTrace* e = setAttribute(CString("is-shadow-hidden"), boolText(hidden), true);
    return errorTracePass(e, kButtonSource, __LINE__, getFullName());
}

// --- attribute handlers

CErrorTrace* CButton::attrIsDisabled(CAttrValue* v) { return updateDisabled(v->getBool()); }

// The index is stored in either mode, but only picture mode draws from it and needs the redraw.
CErrorTrace* CButton::attrImageSetIndex(CAttrValue* v) {
    imageSetIndex = v->getInt();
    if (isPicture) requestRedraw();
    return nullptr;
}

// The explicit request is read back from "is-disabled", so a list that fills again does not enable
// a button disabled by request.
CErrorTrace* CButton::attrIsItemListEmpty(CAttrValue*) { return updateDisabled(getAttrBool("is-disabled")); }

CErrorTrace* CButton::attrIsActive(CAttrValue* v) { return setActive(v->getBool(), true); }

CErrorTrace* CButton::attrIsTempPushed(CAttrValue* v) {
    const bool pushed = v->getBool();
    if (pushed == isTempPushed) return nullptr;
    isTempPushed = pushed;
    return pushed ? setState(CString("temp-pushed"), false) : unsetState(CString("temp-pushed"), false);
}

CErrorTrace* CButton::attrSelectedItem(CAttrValue*) { return updateValueState(); }

CErrorTrace* CButton::attrTitle(CAttrValue*) { return updateValueState(); }

CErrorTrace* CButton::attrUiStyleShadowHidden(CAttrValue*) { return updateShadow(isPushed); }

CErrorTrace* CButton::onItemListUpdated() { return updateValueState(); }

// Updates of other parameters, such as one a subclass registers, are passed over by index. A value
// of 0.4 rounds to 0 and means off; 0.6 rounds to 1 and means on.
CErrorTrace* CButton::onRegisteredUIParamUpdate(const CUpdate& update) {
    if (update.index != activityParamIndex || !update.param) return nullptr;
    const bool active = roundToInt32(update.param->getValues(0)[0]) != 0;
    if (active == isActive) return nullptr;
    // Listeners hear the value; the handler would write it back.
    if (CErrorTrace* e = setAttribute(CString("is-active"), boolText(active), false))
        return errorTracePass(e, kButtonSource, __LINE__, getFullName());
    return errorTracePass(setActive(active, false), kButtonSource, __LINE__, getFullName());
}

// --- drawing

CErrorTrace* CButton::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CFrame::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kButtonSource, __LINE__, getFullName());
    // The origin is worked out here and kept, as draw only reads it.
    if (isPicture)
        getAlignedImageCoords(imageSetIndex, true, picAlignmentH, picAlignmentV, 1, &pictureOrigin.x, &pictureOrigin.y);
    return nullptr;
}

// Fills the slot that draw paints from, so it has to run before draw in picture mode.
bool CButton::prepareDraw() {
    if (!isPicture) return CFrame::prepareDraw();
    setImageSlotFromRange(pictureImage, imageSetIndex, true, false, nullptr, 1.0);
    return true;
}

void CButton::draw(CRenderSector* sector) {
    if (!isPicture) {
        CFrame::draw(sector);
        return;
    }
    drawImageSlot(sector, pictureImage, pictureOrigin.x, pictureOrigin.y, 1, false, false);
}

// imageSetIndex is read on each call, so a new index reaches the compact size with the next idle
// update. Outside picture mode the compact size is left alone.
CErrorTrace* CButton::handleIdleUpdate() {
    if (!isPicture) return nullptr;
    int32_t width = 0, height = 0;
    getImageFrameSize(imageSetIndex, true, &width, &height, false);
    if (CErrorTrace* e = setAttrInt(CString("compact-width"), width, true))
        return errorTracePass(e, kButtonSource, __LINE__, getFullName());
    CErrorTrace* e = setAttrInt(CString("compact-height"), height, true);
    return errorTracePass(e, kButtonSource, __LINE__, getFullName());
}

void CButton::registerHandlers(CClassInfo* info) {
    CFrame::registerHandlers(info);
    info->bindAttr("image-set-index", &callAttr<&CButton::attrImageSetIndex>);
    info->bindAttr("is-item-list-empty", &callAttr<&CButton::attrIsItemListEmpty>);
    info->bindAttr("is-active", &callAttr<&CButton::attrIsActive>);
    info->bindAttr("is-temp-pushed", &callAttr<&CButton::attrIsTempPushed>);
    info->bindAttr("selected-item", &callAttr<&CButton::attrSelectedItem>);
    info->bindAttr("title", &callAttr<&CButton::attrTitle>);
    info->bindAttr("ui-style-shadow-hidden", &callAttr<&CButton::attrUiStyleShadowHidden>);
    // The name must match the one given to bindDynListTarget in init, or a changed list would
    // leave the value state stale.
    info->bindEvent("item-list-updated", &callEvent<&CButton::onItemListUpdated>);
    info->bindEventAttrs("popup-toggle-check-press", &callEventAttrs<&CButton::onPopupToggleCheckPress>);
    info->bindEvent("popup-toggle-check-release", &callEvent<&CButton::onPopupToggleCheckRelease>);
    info->bindEvent("shared-attr-toggle", &callEvent<&CButton::onSharedAttrToggle>);
}

}  // namespace qel

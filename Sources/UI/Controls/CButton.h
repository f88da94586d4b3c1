// The button ("ui:button-base"): a frame whose look follows the view states
// "pushed" (held by the pointer), "hover", "active" (switched on) and
// "temp-pushed" (held by another object), or in picture mode one frame of its
// image set. It can act as a check box, invert its "active" look, follow an
// on/off UI parameter (".ui-param-activity"), toggle a shared attribute and
// step or cycle an item list (a dynamic list) or open a popup list. Its
// actions are the view commands of its events. Main thread only, except draw.
#pragma once

#include <cstdint>

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/CDynListObject.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CFrame.h"

namespace qel {

class CButton : public CFrame, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // An absent or inactive registration that counts for activity disables
    // the button (the activity parameter does not count).
    CButton();
    ~CButton() override;

    // The frame's set-up, the references, the activity parameter's
    // registration, the switches, the item list, then the value state.
    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* attrIsDisabled(CAttrValue* v) override;

    // --- pointer events (CButtonEvents.cpp)
    [[nodiscard]] CErrorTrace* onMouseCancel() override;
    [[nodiscard]] CErrorTrace* onMouseCancelR() override;
    [[nodiscard]] CErrorTrace* onMouseEnterTop() override;
    [[nodiscard]] CErrorTrace* onMouseExitTop() override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePressR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;
    // A side-button release: "xbutton" 1 for a negative "delta", else 2.
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseXButtonRelease(CAttrMap* attrs) override;
    // "is-active" false.
    [[nodiscard]] CErrorTrace* onPopupClosed() override;
    // The view's toggle; a popup of the button now open sets "is-active" and
    // drops the pushed look.
    [[nodiscard]] CErrorTrace* onPopupToggle(CAttrMap* attrs) override;

    // --- drawing: the frame, or in picture mode one frame of the image set
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    bool prepareDraw() override;

    // --- the button's own handlers
    [[nodiscard]] virtual CErrorTrace* attrImageSetIndex(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsItemListEmpty(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsActive(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsTempPushed(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrSelectedItem(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTitle(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrUiStyleShadowHidden(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onItemListUpdated();
    // A list of fewer than three items does nothing; else "popup-toggle".
    [[nodiscard]] virtual CErrorTrace* onPopupToggleCheckPress(CAttrMap* attrs);
    // A list of at most two items: "popup-result" with the next index.
    [[nodiscard]] virtual CErrorTrace* onPopupToggleCheckRelease();
    [[nodiscard]] virtual CErrorTrace* onSharedAttrToggle();
    // The activity parameter's value switches the button (without writing back).
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override;
    // Picture mode: the picture frame's unscaled size as the compact size.
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override;
    // Runs "popup-result" for the next selectable item `step` (+1 or -1) away
    // from "selected-item", wrapping.
    [[nodiscard]] virtual CErrorTrace* stepSelectedItem(int32_t step, bool combine);
    // Called whenever the pushed look is shown or hidden; nothing here.
    [[nodiscard]] virtual CErrorTrace* onPushedChange(bool pushed);

    // "is-value-undefined" and "is-item-list-empty" from the title and the list.
    [[nodiscard]] CErrorTrace* updateValueState();
    // Disabled by an inactive activity parameter, the request or an empty list.
    [[nodiscard]] CErrorTrace* updateDisabled(bool disabled);
    // Stores the flag, writes it to the activity parameter when asked, shows
    // the "active" state and sends "state-changed".
    [[nodiscard]] CErrorTrace* setActive(bool active, bool writeParam);
    // "is-shadow-hidden" from the style, the pushed look and the active flag.
    [[nodiscard]] CErrorTrace* updateShadow(bool pushed);

    // The frame's bindings, then the seven attributes and four events.
    static void registerHandlers(CClassInfo* info);

    CTarget<CGlobalSettings*> globalSettings;  // "ui.global-settings"
    CViewImageSlot pictureImage;
    int32_t picAlignmentH = -1;  // -1 left, 0 centre, 1 right
    int32_t picAlignmentV = -1;  // -1 top, 0 centre, 1 bottom
    int32_t imageSetIndex = 0;   // picture mode's frame, before the range offset
    bool isActive = false;
    bool isInverse = false;
    bool isCheckbox = false;
    bool isMouseWheelDisabled = false;
    bool isPicture = false;
    bool isPushed = false;
    bool isRightClickAllowed = false;
    bool isTempPushed = false;
    bool isXButtonAllowed = false;
    CTarget<CDynListObject*> itemList;           // "item-list"
    CPoint pictureOrigin;                        // window pixels
    CTarget<CSharedAttribute*> sharedAttribute;  // "shared-attribute"
    int32_t activityParamIndex = -1;

protected:
    // The activity parameter when registered, found and the handler active.
    CUIParam* findActivityParam();
    // The item texts of the list (list id 0); false without a list.
    bool collectItemTexts(CDynListObject*& list, CStringArray& texts);
    // The press and release sequences of one event's commands.
    [[nodiscard]] CErrorTrace* pressSequence(const char* event, CAttrMap* attrs);
    [[nodiscard]] CErrorTrace* releaseSequence(const char* event, CAttrMap* attrs);
    // Shows or hides the pushed look (with "hover" when `states` says so).
    [[nodiscard]] CErrorTrace* showPushed(bool pushed, const char* states);
    // A popup opened by this button exists and is not the one open before.
    bool isNewPopupOpen(const CString& tag, const CString& localBefore, const CString& entryBefore) const;
    // The name of the popup of `tag` kept by the top-level root view.
    CString topPopupName(const CString& tag) const;
};

}  // namespace qel

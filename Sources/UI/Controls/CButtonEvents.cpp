// The button's pointer, wheel, side-button, popup, list and shared-attribute
// events.
#include "UI/Controls/CButton.h"

namespace qel {

namespace {

const char* const kButtonEventsSource = "Sources/UI/Controls/CButton";

// Lists of at most this many items cycle on a click instead of opening a popup.
constexpr int32_t kCycledListSize = 2;

}  // namespace

// --- press, release, hover

CErrorTrace* CButton::showPushed(bool pushed, const char* states) {
    // The view state, the subclass hook and the shadow change in this order; an error in one skips
    // the rest and is the one returned.
    CErrorTrace* e = pushed ? setState(CString(states), false) : unsetState(CString(states), false);
    if (!e) e = onPushedChange(pushed);
    if (!e) e = updateShadow(pushed);
    return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
}

CErrorTrace* CButton::pressSequence(const char* event, CAttrMap* attrs) {
    // The flag goes up before the commands run, because a command can open a popup and
    // onPopupToggle then clears it again. Set after the commands, it would undo that and leave the
    // button pushed behind its popup.
    isPushed = true;
    if (CErrorTrace* e = runCommand(CString(event), attrs))
        return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
    // A popup opened by the commands has dropped the press.
    if (!isPushed) return nullptr;
    return showPushed(true, "pushed");
}

CErrorTrace* CButton::releaseSequence(const char* event, CAttrMap* attrs) {
    // Commands run by the release already see the button as not pushed. An error from them returns
    // before the look changes.
    isPushed = false;
    if (CErrorTrace* e = runCommand(CString(event), attrs))
        return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
    return showPushed(false, "pushed");
}

CErrorTrace* CButton::onMousePress(CAttrMap* attrs) { return pressSequence("mouse-press", attrs); }

CErrorTrace* CButton::onMousePressR(CAttrMap* attrs) {
    // A button without right clicks runs no command and keeps its look; the release and the cancel
    // make the same test, so the three stay paired.
    if (!isRightClickAllowed) return nullptr;
    return pressSequence("mouse-press-r", attrs);
}

CErrorTrace* CButton::onMouseRelease(CAttrMap* attrs) { return releaseSequence("mouse-release", attrs); }

CErrorTrace* CButton::onMouseReleaseR(CAttrMap* attrs) {
    if (!isRightClickAllowed) return nullptr;
    return releaseSequence("mouse-release-r", attrs);
}

// A cancelled press ends like a release but runs "mouse-cancel", so the commands bound to
// "mouse-release" do not fire for it.
CErrorTrace* CButton::onMouseCancel() { return releaseSequence("mouse-cancel", nullptr); }

CErrorTrace* CButton::onMouseCancelR() {
    if (!isRightClickAllowed) return nullptr;
    return releaseSequence("mouse-cancel-r", nullptr);
}

CErrorTrace* CButton::onMouseEnterTop() {
    if (isDisabledInChain()) return nullptr;
    // A press that left the button and comes back gets both states in one call; without a press
    // only "hover" is set. The command runs after the look has changed.
    CErrorTrace* e = isPushed ? showPushed(true, "hover pushed") : setState(CString("hover"), false);
    if (!e) e = runCommand(CString("mouse-enter"), nullptr);
    return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
}

CErrorTrace* CButton::onMouseExitTop() {
    if (isDisabledInChain()) return nullptr;
    // isPushed stays: coming back shows the pushed look again.
    CErrorTrace* e = isPushed ? showPushed(false, "hover pushed") : unsetState(CString("hover"), false);
    if (!e) e = runCommand(CString("mouse-exit"), nullptr);
    return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
}

// An empty hook for showPushed; CButtonAB overrides it for the border of its letters.
CErrorTrace* CButton::onPushedChange(bool) { return nullptr; }

// --- wheel and side buttons

CErrorTrace* CButton::onMouseWheel(CAttrMap* attrs) {
    if (isMouseWheelDisabled) return nullptr;
    // Without the settings object the wheel is ignored.
    CGlobalSettings* settings = globalSettings.getChecked();
    if (!settings || !settings->isMouseWheelOnLists) return nullptr;
    CAttrMap side;
    // The wheel is passed on as a side button: a negative "delta" becomes button 1, anything else,
    // also missing attributes, button 2. A delta of -1 thus steps one item forward and a delta of
    // 1 one item back.
    side.setInt(CString("xbutton"), attrs && attrs->getDouble("delta") < 0.0 ? 1 : 2);
    return errorTracePass(onMouseXButtonRelease(&side), kButtonEventsSource, __LINE__, getFullName());
}

CErrorTrace* CButton::onMouseXButtonRelease(CAttrMap* attrs) {
    if (isMouseWheelDisabled) return nullptr;
    if (CErrorTrace* e = runCommand(CString("mouse-xbutton-release"), attrs))
        return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
    // The command above runs for any side button, but only an allowed button 1 or 2 goes on to
    // step through the list.
    if (!isXButtonAllowed || !attrs) return nullptr;
    const int32_t button = attrs->getInt(CString("xbutton"));
    if (button != 1 && button != 2) return nullptr;
    return errorTracePass(stepSelectedItem(button == 1 ? 1 : -1, true), kButtonEventsSource, __LINE__, getFullName());
}

CErrorTrace* CButton::stepSelectedItem(int32_t step, bool combine) {
    CDynListObject* list = nullptr;
    CStringArray texts;
    if (!collectItemTexts(list, texts)) return nullptr;
    const int32_t start = getAttrInt("selected-item");
    const int32_t count = texts.count();
    int32_t index = start;
    int32_t found = -1;
    // Walks in the direction of the step, wraps at both ends and passes over disabled and
    // non-plain items. With 4 items, a start of 3 and a step of 1, index 4 wraps to 0, and if item
    // 0 is disabled, item 1 is taken. The limit of one try per item ends the walk when nothing can
    // be selected.
    for (int32_t tries = 0; tries < count; ++tries) {
        index += step;
        if (index < 0) index = count - 1;
        if (index >= count) index = 0;
        if (!list->isItemDisabled(0, index) && CDynList::isPlainItemText(texts[index])) {
            found = index;
            break;
        }
    }
    // A full circle back to the current item is no change, so no event is sent.
    if (found < 0 || found == start) return nullptr;
    CAttrMap result;
    result.findOrAdd(CString("combine-changes"))->setBool(combine);
    result.setInt(CString("index"), found);
    result.setString(CString("text"), texts[found]);
    return errorTracePass(runEvent("popup-result", &result), kButtonEventsSource, __LINE__, getFullName());
}

// --- popups and short lists

CString CButton::topPopupName(const CString& tag) const {
    CView* top = getWindow() ? getTopRootView() : nullptr;
    // No window, no top view and no entry for the tag all give an empty name, which isNewPopupOpen
    // reads as no popup.
    const CString* entry = top ? top->popupWindows.get(tag) : nullptr;
    return entry ? *entry : CString();
}

bool CButton::isNewPopupOpen(const CString& tag, const CString& localBefore, const CString& entryBefore) const {
    // A popup may be recorded in the button or in the top view. Its name must differ from the one
    // before the toggle and still lead to an object, so a toggle that closed a popup or left an
    // old name behind does not count.
    if (localPopupName && *localPopupName != localBefore && findObject(*localPopupName)) return true;
    const CString entry = topPopupName(tag);
    return !entry.isEmpty() && entry != entryBefore && findObject(entry);
}

CErrorTrace* CButton::onPopupToggle(CAttrMap* attrs) {
    const CString tag = attrs ? attrs->getString("popup-tag") : CString();
    // Both names are copied before the base class toggles, since only the comparison with them
    // shows whether a popup was opened.
    const CString localBefore = localPopupName ? *localPopupName : CString();
    const CString entryBefore = topPopupName(tag);
    if (CErrorTrace* e = CFrame::onPopupToggle(attrs))
        return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
    if (!isNewPopupOpen(tag, localBefore, entryBefore)) return nullptr;
    if (CErrorTrace* e = setAttribute(CString("is-active"), CString("true"), true))
        return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
    // Drops the press for pressSequence, which may be the caller through its commands, and takes
    // away a pushed look that is already shown.
    isPushed = false;
    return showPushed(false, "pushed");
}

CErrorTrace* CButton::onPopupClosed() {
    if (CErrorTrace* e = CFrame::onPopupClosed())
        return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
    CErrorTrace* e = setAttribute(CString("is-active"), CString("false"), true);
    return errorTracePass(e, kButtonEventsSource, __LINE__, getFullName());
}

CErrorTrace* CButton::onPopupToggleCheckPress(CAttrMap* attrs) {
    CDynListObject* list = nullptr;
    CStringArray texts;
    // Press and release share the work by list size: more than two items, or no list, toggle the
    // popup here, and shorter lists wait for the release. Both tests must use the same limit, or
    // one click would do both or neither.
    if (collectItemTexts(list, texts) && texts.count() <= kCycledListSize) return nullptr;
    return errorTracePass(runEvent("popup-toggle", attrs), kButtonEventsSource, __LINE__, getFullName());
}

CErrorTrace* CButton::onPopupToggleCheckRelease() {
    CDynListObject* list = nullptr;
    CStringArray texts;
    if (!collectItemTexts(list, texts) || texts.count() > kCycledListSize) return nullptr;
    const int32_t next = getAttrInt("selected-item") + 1;
    // Moves to the next item and wraps: with two items, 0 gives 1 and 1 gives 0. A list of one
    // sends index 0 again.
    const int32_t index = next < texts.count() ? next : 0;
    // Outside the list the text is empty, which is selectable.
    const CString text = index >= 0 && index < texts.count() ? texts[index] : CString();
    if (!CDynList::isPlainItemText(text)) return nullptr;
    CAttrMap result;
    result.setInt(CString("index"), index);
    return errorTracePass(runEvent("popup-result", &result), kButtonEventsSource, __LINE__, getFullName());
}

// --- shared attribute

CErrorTrace* CButton::onSharedAttrToggle() {
    CSharedAttribute* shared = sharedAttribute.resolve();
    if (!shared) return nullptr;
    // The shared object's "attribute" text names the attribute to read, so the value takes two
    // lookups.
    const bool value = shared->getAttrBool(shared->getAttrString("attribute"));
    shared->setValue(CString(value ? "false" : "true"));
    return nullptr;
}

}  // namespace qel

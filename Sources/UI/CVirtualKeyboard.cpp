/*
 * Opens a popup keyboard for a view and turns the names of its keys into key codes that go back to
 * the same view. The window attribute "last-virtual-keyboard" links one opening to the next: each
 * opening closes the keyboard named there, then stores the new name.
 */
#include "UI/CVirtualKeyboard.h"

#include "UI/CKeyCodes.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"

namespace qel {

namespace {

const char* const kVirtualKeyboardSource = "Sources/UI/CVirtualKeyboard";

}  // namespace

CErrorTrace* openVirtualKeyboard(CView* view) {
    CObject* window = view->getWindow();
    if (!window) return nullptr;
    const CString last = window->getAttrString("last-virtual-keyboard");
    if (CObject* previous = last.isEmpty() ? nullptr : view->findObject(last)) {
        if (CErrorTrace* e = previous->runEvent(CString("close-window")))
            return errorTracePass(e, kVirtualKeyboardSource, __LINE__, view->getFullName());
    }
    CAttrMap attrs;
    attrs.setString(CString("popup-tag"), view->getAttrString("virtual-keyboard-tag"));
    attrs.setInt(CString("is-popup-toggle-always-create"), 1);
    attrs.setString(CString("window-alignment"), CString("bottom-local-center"));
    if (CErrorTrace* e = view->runEvent(CString("popup-toggle"), &attrs))
        return errorTracePass(e, kVirtualKeyboardSource, __LINE__, view->getFullName());
    // Read only after "popup-toggle" has run; a null name is stored as an empty one, so the next
    // opening has nothing to close.
    const CString opened = view->localPopupName ? *view->localPopupName : CString();
    return errorTracePass(window->setAttributeLiteral(CString("last-virtual-keyboard"), opened, true),
                          kVirtualKeyboardSource, __LINE__, view->getFullName());
}

CErrorTrace* pressVirtualKeyboardKey(CView* view, CAttrMap* attrs) {
    const CString key = attrs ? attrs->getString(CString("key")) : CString();
    if (key.isEmpty()) return nullptr;
    // A non-empty key can only have come from attrs, so attrs is not null from here on.
    CObject* caps = view->findObject(attrs->getString(CString("caps-button")));
    const bool capitals = caps && caps->getAttrBool("is-active");
    int32_t code = -1;
    if (key.equals("OK")) {
        code = kKeyEnter;
    } else if (key.equals("Cancel")) {
        code = kKeyEscape;
    } else if (key.equals("Bkspace")) {
        code = kKeyBackspace;
    } else if (key.equals("Tab")) {
        code = kKeyTab;
    } else if (key.equals("CAPS")) {
        if (caps)
            return errorTracePass(caps->setAttrInt("is-active", capitals ? 0 : 1, true), kVirtualKeyboardSource,
                                  __LINE__, view->getFullName());
    } else {
        code = static_cast<int32_t>(key.at(0));
        // ASCII capitals and small letters lie 32 apart: 'A' is 65 and 'a' is 97. Digits and other
        // characters pass unchanged.
        if (!capitals && code >= 'A' && code <= 'Z') code += 32;
    }
    CAttrMap press;
    press.setInt(CString("is-ctrl"), 0);
    press.setInt(CString("is-shift"), 0);
    press.setInt(CString("keycode"), code);
    return errorTracePass(view->runEvent(CString("key-press"), &press), kVirtualKeyboardSource, __LINE__,
                          view->getFullName());
}

void setFocusKeepUntil(CView* view, double time) {
    // The cast yields null for a null view, a missing window or a window of another class, and
    // nothing is set then.
    if (auto* window = dynamic_cast<CWindowRenderer*>(view ? view->getWindow() : nullptr))
        window->focusKeepUntil = time;
}

}  // namespace qel

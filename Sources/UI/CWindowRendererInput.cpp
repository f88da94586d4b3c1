// Input dispatch of the window object: pointer buttons, moves and wheel steps,
// keys, key focus, popup activation, auto-click, dropped files, pointer warps.
// Every pointer or key event reaches at most one view.
#include "UI/CWindowRenderer.h"

#include <cmath>

#include "UI/CHIDInfoUpdateHandler.h"
#include "UI/CInputState.h"
#include "UI/CKeyCodes.h"
#include "UI/CTextView.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CReadOutAlt.h"
#include "platform/Window.h"

namespace qel {

namespace {

constexpr int32_t kWindowRendererInputButtonL = 'L';
constexpr int32_t kWindowRendererInputButtonR = 'R';
// Held in shared->pressedButton while no button is down. onMouseMove copies pressedButton into the
// record of a wheel or move event, so views receive this code as "button" too.
constexpr int32_t kNoButton = '?';

// A field the source lacks stays absent.
void copyField(CAttrMap& to, const CAttrMap& from, const char* name) {
    if (const CAttrValue* v = from.find(CString(name))) to.findOrAdd(CString(name))->assignValue(*v);
}

void copyFields(CAttrMap& to, const CAttrMap& from, std::initializer_list<const char*> names) {
    for (const char* name : names) copyField(to, from, name);
}

// `v` is `outer` or lies inside it in the object tree.
bool isInside(const CObject* v, const CObject* outer) {
    // A view counts as inside itself, and null on either side gives false, so callers pass a
    // missing popup root, opener or hit without testing it first.
    return v && outer && v->isSameOrDescendantOf(outer->getFullName());
}

// Used for presses, releases and auto-clicks: a click-through view hands the event to its owner.
// The result is null when the whole owner chain is click-through, which onMouseButton treats like
// a press on nothing.
CView* firstNotClickThrough(CView* v) {
    while (v && v->isClickThrough) v = v->ownerView;
    return v;
}

// The counterpart for moves and wheel steps, which pass over decorative views but not over
// click-through ones.
CView* firstNotDecorative(CView* v) {
    while (v && v->isDecorative) v = v->ownerView;
    return v;
}

// Null becomes an empty name, and viewNamed turns an empty name back into null. The pair lets a
// view be remembered across handlers that may destroy it.
CString windowRendererInputNameOf(const CObject* o) { return o ? o->getFullName() : CString(); }

// An object found under the name that is not a view also gives null, through the cast.
CView* viewNamed(const CObject* from, const CString& fullName) {
    return fullName.isEmpty() ? nullptr : dynamic_cast<CView*>(from->findObject(fullName));
}

// Text views and the classes derived from them.
bool isTextView(const CObject* v) { return dynamic_cast<const CTextView*>(v) != nullptr; }

// Views that keep a right press for their own menu: text views and one-line
// text fields.
bool isTextEntry(const CObject* v) { return isTextView(v) || dynamic_cast<const CReadOutAlt*>(v) != nullptr; }

CWindowRenderer* windowOf(const CView* v) { return v ? dynamic_cast<CWindowRenderer*>(v->getWindow()) : nullptr; }

// The flag may sit on the window object or on its root view; either one blocks input.
bool isBlocked(const CWindowRenderer* w) {
    if (w->getAttrBool("is-blocked")) return true;
    const CView* root = w->getRootView();
    return root && root->getAttrBool("is-blocked");
}

// "x" and "y" of the pointer relative to the view, in pixels of its window.
void setViewPosition(CAttrMap& record, const CView* view, CWindowRenderer* window, const CInputState& state) {
    // Passing true refreshes the actual position without touching the requested one. An error is
    // printed rather than returned, and the last known position is used.
    errorTracePrintFree(window->getScreenRect(true));
    const double scale = window->getPixelScale();
    const double left = view->area ? view->area->value(kAreaX) : 0.0;
    const double top = view->area ? view->area->value(kAreaY) : 0.0;
    // Screen points become window pixels before the view's pixel offset is taken off. With the
    // pointer at x 300, the window at 100, scale 2 and the view's left edge at 50, x is (300 -
    // 100) * 2 - 50 = 350. A view without an area is measured from the window's corner.
    record.setDouble("x", (state.x - window->getActualX()) * scale - left);
    record.setDouble("y", (state.y - window->getActualY()) * scale - top);
}

// The key code a view receives; 0 when the key is dropped.
int32_t translateKeyCode(int32_t code, bool ctrl, bool shift) {
    // With Control, letters become command codes, the editing and cursor keys listed last pass
    // unchanged, and whatever is not listed is dropped. Without Control a letter stays a letter.
    if (ctrl) {
        switch (code) {
            case 'A':
            case 'a':
                code = kKeySelectAll;
                break;
            case 'C':
            case 'c':
            case kKeyInsert:
                code = kKeyCopy;
                break;
            case 'V':
            case 'v':
                code = kKeyPaste;
                break;
            case 'X':
            case 'x':
                code = kKeyCut;
                break;
            case 'Y':
            case 'y':
                code = kKeyRedo;
                break;
            case 'Z':
            case 'z':
                // Control+Shift+Z gives the same code as Control+Y.
                code = shift ? kKeyRedo : kKeyUndo;
                break;
            case kKeyDelete:
            case kKeyBackspace:
            case kKeyHome:
            case kKeyEnd:
            case kKeyLeft:
            case kKeyRight:
                break;
            default:
                code = 0;
                break;
        }
    }
    // Runs on the code the Control step produced. Shift+Insert becomes paste, while
    // Control+Shift+Insert is already copy by now and stays copy. An undo code that arrives
    // untranslated becomes redo here.
    if (shift) {
        if (code == kKeyInsert)
            code = kKeyPaste;
        else if (code == kKeyUndo)
            code = kKeyRedo;
    }
    return code == kKeyUnused1 || code == kKeyUnused2 ? 0 : code;
}

// The modifiers into the input state, then the key to the key-focus view
// unless the window is blocked.
CErrorTrace* runKey(CWindowRenderer* window, CAttrMap* attrs, bool isPress) {
    if (!attrs) return nullptr;
    // Stored before the blocked test, so the shared modifier state stays current even when the key
    // itself goes no further.
    if (CWindowSharedData* shared = window->getSharedData()) shared->getInputState()->setModifiersFromEvent(*attrs);
    if (isBlocked(window)) return nullptr;
    return window->dispatchKey(attrs, isPress);
}

}  // namespace

void CWindowRenderer::trackPointer(CAttrMap* attrs) {
    // The move handling, without counting as the pointer seen over the window.
    const bool seen = m_isPointerSeen;
    errorTracePrintFree(onMouseMove(attrs));
    // onMouseMove sets the flag before anything else, even when it then returns early, so the
    // earlier value has to be put back here.
    m_isPointerSeen = seen;
}

// ---- pointer buttons

CErrorTrace* CWindowRenderer::onMouseButton(CAttrMap* attrs) {
    // Runs in stages: match the button with the one held, choose a target view, settle popup and
    // pressed view, send one press or release event, then bring hover and hint up to date. Most
    // early returns are ordinary cases in which no view is to receive the event.
    CWindowSharedData* shared = getSharedData();
    if (!shared || !attrs) return nullptr;
    CInputState* state = shared->getInputState();
    state->setFromMouseEvent(*attrs, false);
    int32_t button = attrs->getInt("button");
    const bool down = attrs->getBool("is-button-down");
    // A release matches the press the native view reported as right.
    if (down)
        shared->isRightClickSimulated = attrs->getBool("is-right-click-simulated");
    else if (button == kWindowRendererInputButtonL && shared->isRightClickSimulated)
        button = kWindowRendererInputButtonR;
    if (CErrorTrace* e = getScreenRect(false)) return QEL_PASS_OBJ(e, getFullName());

    if (down) {
        // A second press of the held button, as after a release that did not arrive, starts a new
        // press. A press of another button is ignored: with L held, R returns here, and its
        // release later fails the match below.
        if (shared->pressedButton == button) shared->pressedButton = kNoButton;
        if (shared->pressedButton != kNoButton) return nullptr;  // another button is held
        shared->pressedButton = button;
    } else {
        if (shared->pressedButton != button) {
            // With no button held there is no drag left to serve, so a remaining capture is
            // dropped on this unmatched release.
            if (shared->pressedButton == kNoButton) shared->setCaptureView(nullptr);
            return nullptr;
        }
        shared->pressedButton = kNoButton;
    }

    CView* hit = shared->findMouseView(this, false, true);
    CView* captured = shared->getCaptureView();
    CView* pressed = shared->getPressedView();
    CObject* opener = shared->getPopupOpener();
    const bool popupOpen = shared->getPopupWindow() != nullptr;
    CView* popupRoot = popupOpen ? shared->getPopupRootView() : nullptr;

    CView* target = nullptr;
    // A capturing view receives the event wherever the pointer is. With isInterceptingAllowChilds
    // a view inside it that was hit takes precedence, and a pointer over no view gives no target.
    if (captured) {
        target = captured;
        if (captured->isInterceptingAllowChilds && !hit)
            target = nullptr;
        else if (captured->isInterceptingAllowChilds && isInside(hit, captured))
            target = hit;
        // The target is already chosen, so the release that ends the drag still reaches the
        // capturing view.
        if (!down) shared->setCaptureView(nullptr);
    } else {
        // The screenshot is an extra: unless it fails, the double click goes on to its target as a
        // normal press.
        if (down && attrs->getBool("is-double-click")) {
            CView* under = shared->findMouseView(this, false, false);
            const CString path = under ? under->getAttrString("is-screenshot-on-double-click") : CString();
            if (CObject* shooter = path.isEmpty() ? nullptr : under->findObject(path)) {
                if (CErrorTrace* e = shooter->runEvent(CString("take-screenshot")))
                    return QEL_PASS_OBJ(e, getFullName());
            }
        }
        target = firstNotClickThrough(hit);
        // A press that hits no view while a popup is open closes the popup and ends here, as there
        // is nothing else to deliver it to.
        if (!target && down && popupRoot) {
            CErrorTrace* e = popupRoot->runEvent(CString("close-window"));
            return QEL_PASS_OBJ(e, getFullName());
        }
    }
    // A release without a target continues, because the pressed view may still have to be
    // cancelled and forgotten.
    if (down && !target) return nullptr;

    // Handlers run below may destroy views: they are looked up again by
    // name after each one.
    const CString targetName = windowRendererInputNameOf(target);
    const CString pressedName = windowRendererInputNameOf(pressed);
    const CString openerName = windowRendererInputNameOf(opener);
    const CString popupRootName = windowRendererInputNameOf(popupRoot);
    const auto refresh = [&] {
        target = viewNamed(this, targetName);
        pressed = viewNamed(this, pressedName);
        // The opener may be an object that is not a view, so it is looked up without the cast that
        // viewNamed makes.
        opener = openerName.isEmpty() ? nullptr : findObject(openerName);
        popupRoot = viewNamed(this, popupRootName);
    };

    if (!down) {
        // Pressing a view and releasing elsewhere cancels it. The exception is a press on the
        // popup's opener released inside the popup: that is one gesture that picks something in
        // the popup, so the opener gets no cancel.
        if (pressed && pressed != target && !pressed->isDisabledInChain() &&
            !(opener && pressed == opener && isInside(target, popupRoot))) {
            const char* cancel = button == kWindowRendererInputButtonL ? "mouse-cancel" : "mouse-cancel-r";
            if (CErrorTrace* e = pressed->runEvent(CString(cancel))) return QEL_PASS_OBJ(e, getFullName());
            refresh();
        }
        // Cleared before the release event runs, so its handler finds no view pressed. The local
        // pointer still serves the comparisons below.
        shared->setPressedView(nullptr);
        // The release over the opener of an open popup is swallowed, so a popup opened on the
        // press does not have its opener act again on the release. The attribute turns this off.
        if (popupOpen && opener && target == opener && !opener->getAttrBool("is-drop-down-behavior-disabled"))
            return nullptr;
        if (!target) return nullptr;
        // A release over a child of the pressed view counts for the pressed view.
        if (!popupOpen && pressed && pressed != target && target->isDescendantOf(pressed->getFullName()) &&
            pressed->rootView && target->rootView &&
            pressed->rootView->getAttrString("window") == target->rootView->getAttrString("window"))
            target = pressed;
        // A release normally reaches a view only if the press began on it. Here the press began on
        // the opener or inside it and ended in the popup, so the popup's view receives a release
        // without having had the press.
        const bool intoPopup = popupOpen && opener && isInside(pressed, opener) && isInside(target, popupRoot);
        if (target != pressed && !intoPopup) return nullptr;
    } else if (popupOpen && opener && !isInside(target, popupRoot)) {
        // A press outside the popup closes it and still reaches its view.
        if (CErrorTrace* e = popupRoot->runEvent(CString("close-window"))) return QEL_PASS_OBJ(e, getFullName());
        refresh();
        if (!target) return nullptr;
    }

    // Taken from the target, since capture or an open popup can lead the event to a view of
    // another window. Blocking and position are then judged by that window.
    CWindowRenderer* window = windowOf(target);
    if (!window || isBlocked(window)) return nullptr;
    CAttrMap record;
    setViewPosition(record, target, window, *state);
    copyFields(record, *attrs, {"is-alt", "is-ctrl", "is-shift"});
    const char* name = nullptr;
    if (down) {
        shared->setPressedView(target);
        // A press in a helper window leaves the key focus where it is, so using the helper does
        // not take the keys from the focused field.
        const bool helper = m_rootView && m_rootView->getAttrBool("is-helper-window");
        if ((button == kWindowRendererInputButtonL ||
             (button == kWindowRendererInputButtonR && !isTextEntry(target))) &&
            !helper) {
            if (CErrorTrace* e = shared->setKeyFocusView(target, false)) return QEL_PASS_OBJ(e, getFullName());
            // Moving the focus can run handlers that remove the target, so both it and its window
            // are fetched again before they are used.
            refresh();
            if (!target) return nullptr;
            window = windowOf(target);
            if (!window) return nullptr;
        }
        // Done after the focus change, so that a target which went away with it is not made the
        // capturing view.
        if (target->isIntercepting) shared->setCaptureView(target);
        copyField(record, *attrs, "is-double-click");
        name = button == kWindowRendererInputButtonL ? "mouse-press" : "mouse-press-r";
    } else {
        name = button == kWindowRendererInputButtonL ? "mouse-release" : "mouse-release-r";
    }
    // A positive number replaces the event name chosen above. The matching of press and release
    // still goes by "button".
    const int32_t xbutton = attrs->getInt("xbutton");
    if (xbutton > 0) {
        record.setInt("xbutton", xbutton);
        copyFields(record, *attrs, {"is-xbutton1", "is-xbutton2"});
        name = down ? "mouse-xbutton-press" : "mouse-xbutton-release";
    }
    // Tested this late on purpose of order: a press on a disabled view still becomes the pressed
    // view and can take focus and capture; the event and the hover update after it are what is
    // left out.
    if (target->isDisabledInChain()) return nullptr;

    // Views may go with the event: looked up again by name afterwards.
    const CString windowName = window->getFullName();
    if (CErrorTrace* e = target->runEvent(CString(name), &record)) return QEL_PASS_OBJ(e, getFullName());
    target = viewNamed(this, targetName);
    if (target) {
        // Layout changed by the handler is applied first, so that the searches below look at the
        // views where they now lie.
        if (CErrorTrace* e = target->processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    }
    CView* under = shared->findMouseView(this, false, false);
    // The handler may have moved, opened or removed views under a pointer that stands still. Hover
    // changes here without waiting for the next move, but not when the target is still the view
    // underneath.
    if (under != viewNamed(this, targetName)) {
        if (CErrorTrace* e = shared->updateMouseTopView(under)) return QEL_PASS_OBJ(e, getFullName());
    }
    CView* hint = shared->findMouseView(this, true, false);
    if (hint != viewNamed(this, targetName)) {
        if (CErrorTrace* e = shared->changeHintView(hint, nullptr)) return QEL_PASS_OBJ(e, getFullName());
        // Looked up by name because the window may have closed with the event. With the flag
        // cleared, onMouseExit does nothing until another move reaches a view of that window.
        if (auto* w = dynamic_cast<CWindowRenderer*>(findObject(windowName))) w->m_isHoverDelivered = false;
    }
    return nullptr;
}

CErrorTrace* CWindowRenderer::onMouseXButton(CAttrMap* attrs) { return onMouseButton(attrs); }

// ---- pointer moves and wheel steps

CErrorTrace* CWindowRenderer::onMouseMove(CAttrMap* attrs) {
    // Set ahead of the checks, so a call without shared data or a record counts as well.
    m_isPointerSeen = true;
    CWindowSharedData* shared = getSharedData();
    if (!shared || !attrs) return nullptr;
    CInputState* state = shared->getInputState();
    state->setFromMouseEvent(*attrs, false);
    if (CErrorTrace* e = getScreenRect(false)) return QEL_PASS_OBJ(e, getFullName());

    CView* captured = shared->getCaptureView();
    CView* hover = shared->findMouseView(this, false, false);
    CView* hint = shared->findMouseView(this, true, false);
    CView* interceptHover = nullptr;
    CView* target = nullptr;
    if (captured) {
        // A capturing view with this flag shares its moves: the view under the pointer gets a
        // "mouse-move" of its own and can become the top view.
        if (captured->isInterceptingHoverOther && hover) interceptHover = firstNotDecorative(hover);
        // onMouseExit returns at once while a view has the capture, so leaving the views during
        // such a drag keeps the hover as it was.
        if (captured->isInterceptingAllowChilds && !hover) return onMouseExit();
        if (captured->isInterceptingAllowChilds && isInside(hover, captured)) {
            target = hover;
        } else {
            target = captured;
            // While the cursor is hidden the hint stays with the captured view, whatever lies
            // under the pointer.
            if (state->isCursorHidden) hint = captured;
        }
    } else {
        if (!hover) return onMouseExit();
        target = hover;
    }
    target = firstNotDecorative(target);
    if (!target) return nullptr;
    CWindowRenderer* window = windowOf(target);
    if (window && isBlocked(window)) return nullptr;

    // Views may go with the events: looked up again by name afterwards.
    const CString targetName = target->getFullName();
    const CString hintName = windowRendererInputNameOf(hint);
    CWindowRendererBase* popup = shared->getPopupWindow();
    CObject* opener = shared->getPopupOpener();
    // Over a view outside both the popup's window and its opener, hover and hint change before the
    // event instead of only after it. Those changes may run handlers, hence the new look-ups.
    if (popup && popup != window && !isInside(target, opener)) {
        if (CErrorTrace* e = shared->updateMouseTopView(interceptHover ? interceptHover : target))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = shared->changeHintView(viewNamed(this, hintName), nullptr))
            return QEL_PASS_OBJ(e, getFullName());
        target = viewNamed(this, targetName);
        if (!target) return nullptr;
        hint = viewNamed(this, hintName);
        window = windowOf(target);
    }
    if (!window) return nullptr;
    // Set on the target's window, which during a capture need not be this one. onMouseExit of that
    // window relies on it to know there is a hover to clear.
    window->m_isHoverDelivered = true;

    // A disabled view gets no event, but hover and hint below still follow the pointer.
    if (!target->isDisabledInChain()) {
        CAttrMap record;
        setViewPosition(record, target, window, *state);
        record.setInt("button", shared->pressedButton);
        copyFields(record, *attrs, {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"});
        const int32_t delta = attrs->getInt("delta");
        CErrorTrace* e = nullptr;
        if (delta != 0) {
            // The size of the step is reduced to its sign: a delta of 120 becomes 1 and one of
            // -240 becomes -1.
            record.setInt("delta", delta < 0 ? -1 : 1);
            e = target->runEvent(CString("mouse-wheel"), &record);
        } else {
            // The name is taken before the first event, whose handler may remove the other view.
            // Equal names mean one view, which must not get the same move twice.
            const CString otherName = interceptHover ? interceptHover->getFullName() : CString();
            e = target->runEvent(CString("mouse-move"), &record);
            CView* other = e || otherName == targetName ? nullptr : viewNamed(this, otherName);
            if (other) e = other->runEvent(CString("mouse-move"), &record);
        }
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    // During a capture the top view is left alone, while the hint is still updated.
    if (!captured) {
        CView* top = viewNamed(this, targetName);
        if (top) {
            if (CErrorTrace* e = shared->updateMouseTopView(top)) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    CErrorTrace* e = shared->changeHintView(viewNamed(this, hintName), nullptr);
    return QEL_PASS_OBJ(e, getFullName());
}

// The same road as a move; a nonzero "delta" in the record is what makes it a wheel step.
CErrorTrace* CWindowRenderer::onMouseWheel(CAttrMap* attrs) { return onMouseMove(attrs); }

CErrorTrace* CWindowRenderer::onMouseExit() {
    CWindowSharedData* shared = getSharedData();
    // Without a delivered hover there is nothing to clear, so a repeated exit does nothing. A
    // capture keeps the hover while a drag runs outside the window.
    if (!shared || !m_isHoverDelivered || isBlocked(this) || shared->getCaptureView()) return nullptr;
    m_isHoverDelivered = false;
    CErrorTrace* e = shared->updateMouseTopView(nullptr);
    if (!e) e = shared->changeHintView(nullptr, this);
    return QEL_PASS_OBJ(e, getFullName());
}

bool CWindowRenderer::makeMouseEventParams(bool negative) {
    CAttrMap record;
    record.setInt("delta", negative ? -1 : 1);
    // Without shared data the record carries the delta alone, and onMouseMove then returns before
    // using it.
    if (CWindowSharedData* shared = getSharedData()) {
        CInputState* state = shared->getInputState();
        // Refreshes the buttons and modifiers first, because the lines below copy them out of the
        // state.
        state->querySystem();
        record.setDouble("x", state->x);
        record.setDouble("y", state->y);
        record.setInt("is-button-l", state->isButtonL ? 1 : 0);
        record.setInt("is-button-r", state->isButtonR ? 1 : 0);
        record.setInt("is-alt", state->isAlt ? 1 : 0);
        record.setInt("is-ctrl", state->isCtrl ? 1 : 0);
        record.setInt("is-shift", state->isShift ? 1 : 0);
    }
    errorTracePrintFree(runEvent(CString("mouse-wheel"), &record));
    return true;
}

// ---- keys and key focus

CErrorTrace* CWindowRenderer::onKeyPress(CAttrMap* attrs) {
    CErrorTrace* e = runKey(this, attrs, true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onKeyRelease(CAttrMap* attrs) {
    CErrorTrace* e = runKey(this, attrs, false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onEscapeKey() {
    // An open popup closes first, whichever of our windows has the keys; then
    // the window itself, but the host's window keeps its keys and a window
    // under a modal one waits.
    if (isBlocked(this)) return nullptr;
    CWindowSharedData* shared = getSharedData();
    CWindowRendererBase* popup = shared ? shared->getPopupWindow() : nullptr;
    // When this window is itself the popup, Escape takes the path below and runs "escape-window"
    // on its own root view.
    if (popup && popup != this) return onPopupClose();
    if (m_isMainWindow || !m_rootView) return nullptr;
    CErrorTrace* e = m_rootView->runEvent(CString("escape-window"));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onCommandKey(CAttrMap* attrs) {
    if (!attrs || isBlocked(this) || !m_rootView) return nullptr;
    // The same translation as for fields: Control+Z is undo, Control+Y and Control+Shift+Z are
    // redo.
    const int32_t code =
        translateKeyCode(attrs->getInt("keycode"), attrs->getBool("is-ctrl"), attrs->getBool("is-shift"));
    if (code != kKeyUndo && code != kKeyRedo) return nullptr;
    const CString path = m_rootView->getAttrString("window-history-path");
    CObject* history = path.isEmpty() ? nullptr : m_rootView->findObject(CString(".").concat(path));
    // A path that leads back to the root view counts as no history view.
    if (!history || history == m_rootView) return nullptr;
    CErrorTrace* e = history->runEvent(CString(code == kKeyUndo ? "undo-clicked" : "redo-clicked"));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::dispatchKey(CAttrMap* attrs, bool isPress) {
    CWindowSharedData* shared = getSharedData();
    if (!shared || !attrs) return nullptr;
    const bool alt = attrs->getBool("is-alt");
    const bool ctrl = attrs->getBool("is-ctrl");
    const bool shift = attrs->getBool("is-shift");
    // Press and release are each translated with the modifiers of their own record. If Control
    // goes up before C, the press carries kKeyCopy and the release the plain letter.
    const int32_t code = translateKeyCode(attrs->getInt("keycode"), ctrl, shift);
    if (code == 0) return nullptr;
    // The focus belongs to the shared data, so the key is not tied to a view of the window that
    // received it.
    CView* view = shared->getKeyFocusView();
    if (!view || view->isDisabledInChain()) return nullptr;
    // A new record: the view receives the modifiers and the translated code, and no other field of
    // the native record.
    CAttrMap record;
    record.setInt("is-alt", alt ? 1 : 0);
    record.setInt("is-ctrl", ctrl ? 1 : 0);
    record.setInt("is-shift", shift ? 1 : 0);
    record.setInt("keycode", code);
    CErrorTrace* e = view->runEvent(CString(isPress ? "key-press" : "key-release"), &record);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onChangeKeyFocus(CAttrMap* attrs) {
    CWindowSharedData* shared = getSharedData();
    if (!shared) return nullptr;
    // A missing record, or a name that leads to no view, gives null, which removes the key focus
    // just as onFocusLost does.
    CView* view = attrs ? dynamic_cast<CView*>(findObject(attrs->getString("key-focus-view"))) : nullptr;
    CErrorTrace* e = shared->setKeyFocusView(view, attrs && attrs->getBool("is-tab"));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onFocusLost() {
    CWindowSharedData* shared = getSharedData();
    // The limit itself still keeps the focus: with focusKeepUntil at 12.5 a loss at 12.5 is
    // ignored and one at 12.6 drops it.
    if (!shared || shared->getTime() <= focusKeepUntil) return nullptr;
    CErrorTrace* e = shared->setKeyFocusView(nullptr, false);
    return QEL_PASS_OBJ(e, getFullName());
}

// ---- popup activation

CErrorTrace* CWindowRenderer::onDeactivateWindow() {
    // Losing activation only marks the popup. onDeactivateTimer closes it later if the mark is
    // still set, which leaves time for onActivateWindow to withdraw it when the activation went to
    // the popup or a window inside it.
    CWindowSharedData* shared = getSharedData();
    if (!shared || shared->getPopupWindow() != this) return nullptr;
    CErrorTrace* e = setAttrInt("popup-deactivated", 1, true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onActivateWindow() {
    // Activating the popup, or a window opened from inside it, keeps it open.
    CWindowSharedData* shared = getSharedData();
    CWindowRendererBase* popup = shared ? shared->getPopupWindow() : nullptr;
    CView* popupRoot = shared ? shared->getPopupRootView() : nullptr;
    if (!popup || !popupRoot || !isInside(m_rootView, popupRoot)) return nullptr;
    // The mark is kept on the popup, which need not be the window being activated.
    CErrorTrace* e = popup->setAttrInt("popup-deactivated", 0, true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onDeactivateTimer() {
    if (!getAttrBool("popup-deactivated")) return nullptr;
    CErrorTrace* e = runEvent(CString("close-window"));
    return QEL_PASS_OBJ(e, getFullName());
}

// ---- auto-click, dropped files, pointer warps

CErrorTrace* CWindowRenderer::onAutoClickTimer() {
    CWindowSharedData* shared = getSharedData();
    if (!shared) return nullptr;
    const double now = shared->getTime();
    const double timeout = m_rootView ? m_rootView->getAttrDouble("auto-click-timeout") : 0.0;
    // A deadline below 1 means none is set, so the first tick starts the wait without clicking.
    // With a timeout of 2 and a first tick at 10 the deadline is 12: a tick at 11 does nothing,
    // one at 12 clicks and moves it to 14.
    if (m_autoClickDeadline < 1.0) {
        m_autoClickDeadline = now + timeout;
        return nullptr;
    }
    if (now < m_autoClickDeadline) return nullptr;
    // Set before the view is tested, so a tick that finds no suitable view also waits a full
    // timeout again.
    m_autoClickDeadline = now + timeout;
    CView* view = firstNotClickThrough(shared->findMouseView(this, false, false));
    if (!view || !isTextView(view) || view->isDisabledInChain() || windowOf(view) != this || isBlocked(this))
        return nullptr;
    CAttrMap record;
    setViewPosition(record, view, this, *shared->getInputState());
    CErrorTrace* e = view->runEvent(CString("auto-click"), &record);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onDropFiles(CAttrMap* attrs) {
    CWindowSharedData* shared = getSharedData();
    if (!shared || !attrs) return nullptr;
    shared->getInputState()->setFromMouseEvent(*attrs, true);
    if (CErrorTrace* e = getScreenRect(false)) return QEL_PASS_OBJ(e, getFullName());
    CView* view = shared->findMouseView(this, false, false);
    while (view && !view->getAttrBool("is-drop-files-enabled")) view = view->ownerView;
    if (!view) return nullptr;
    // The record is passed on as it came, without the view-relative position that setViewPosition
    // gives the pointer events.
    CErrorTrace* e = view->runEvent(CString("drop-files"), attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onMoveMouseCursor(CAttrMap* attrs) {
    if (!attrs) return nullptr;
    // A missing coordinate is added to the record and read with 0 as its default.
    const double x = attrs->findOrAdd("x")->getDouble(0.0);
    const double y = attrs->findOrAdd("y")->getDouble(0.0);
    if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
    platform::windowSystem()->warpPointer(x, y);
    if (CWindowSharedData* shared = getSharedData()) {
        CInputState* s = shared->getInputState();
        // The last position moves along with the current one, so the warp leaves no difference
        // between them that could pass for a pointer movement.
        s->x = s->lastX = x;
        s->y = s->lastY = y;
        CPtrArray& drags = shared->getDrags();
        // Running drags are told after the new position is stored, so they can read it from the
        // input state.
        for (int32_t i = 0; i < drags.count(); ++i) static_cast<CHIDInfoUpdateHandler*>(drags[i])->updateHIDInfo();
    }
    return nullptr;
}

CErrorTrace* CWindowRenderer::onMinimizeWindow() {
    if (m_window) m_window->minimize();
    return nullptr;
}

}  // namespace qel

/*
 * Loads a view's interaction flags from its attributes and supplies its default answers to focus,
 * key and mouse events. registerHandlers ties each event name to a virtual method. The cancel,
 * enter, exit, move, press and release methods run the view command named like the event, while
 * the others return success without doing anything until a derived class overrides them. Entering
 * and leaving also switch the "hover" state. A null result means success; an error is passed back
 * to the caller together with the view's full name.
 */
#include "UI/CViewBaseCtlEvents.h"

#include "Core/CClassRegistry.h"

namespace qel {

CErrorTrace* CViewBaseCtlEvents::init() {
    // The state layer has to succeed first. When it fails, the flags below keep their former
    // values, which are false on a new view.
    CErrorTrace* e = CViewBaseState::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    // Also written by attrIsClickThrough, so this flag follows a later change of the attribute
    // without another init.
    isClickThrough = getAttrBool("is-click-through");
    // The other four are read here only.
    isFocusable = getAttrBool("is-focusable");
    isIntercepting = getAttrBool("is-intercepting");
    isInterceptingAllowChilds = getAttrBool("is-intercepting-allow-childs");
    isInterceptingHoverOther = getAttrBool("is-intercepting-hover-other");
    return nullptr;
}

CErrorTrace* CViewBaseCtlEvents::releaseFocus() {
    // A view without a root view, or whose root names a window that cannot be found, counts as
    // done: null is returned and no event runs.
    if (!rootView) return nullptr;
    CObject* window = findObject(rootView->getAttrString("window"));
    if (!window) return nullptr;
    CErrorTrace* e = window->runEvent("focus-lost");
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::attrIsClickThrough(CAttrValue* v) {
    isClickThrough = v->getBool(false);
    return nullptr;
}

CErrorTrace* CViewBaseCtlEvents::onBlur() { return nullptr; }
CErrorTrace* CViewBaseCtlEvents::onFocus(CAttrMap*) { return nullptr; }
CErrorTrace* CViewBaseCtlEvents::onKeyPress(CAttrMap*) { return nullptr; }
CErrorTrace* CViewBaseCtlEvents::onKeyRelease(CAttrMap*) { return nullptr; }

CErrorTrace* CViewBaseCtlEvents::onMouseCancel() {
    // A cancel carries no attributes, so the command gets null; the move, press and release
    // handlers pass on the map they received.
    CErrorTrace* e = runCommand("mouse-cancel", nullptr);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMouseCancelR() {
    CErrorTrace* e = runCommand("mouse-cancel-r", nullptr);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMouseEnter() {
    // The command runs before the state changes, and an error from it skips setState, so at most
    // one error has to be returned.
    CErrorTrace* e = runCommand("mouse-enter", nullptr);
    if (!e) e = setState("hover", false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMouseEnterTop() { return nullptr; }

CErrorTrace* CViewBaseCtlEvents::onMouseExit() {
    // Same order as in onMouseEnter: the command runs before "hover" is cleared, and its error
    // leaves the state as it was.
    CErrorTrace* e = runCommand("mouse-exit", nullptr);
    if (!e) e = unsetState("hover", false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMouseExitTop() { return nullptr; }
CErrorTrace* CViewBaseCtlEvents::onMouseTopExit() { return nullptr; }

CErrorTrace* CViewBaseCtlEvents::onMouseMove(CAttrMap* attrs) {
    // The map goes through as received; this method neither reads nor frees it.
    CErrorTrace* e = runCommand("mouse-move", attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMousePress(CAttrMap* attrs) {
    CErrorTrace* e = runCommand("mouse-press", attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMousePressR(CAttrMap* attrs) {
    CErrorTrace* e = runCommand("mouse-press-r", attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMouseRelease(CAttrMap* attrs) {
    CErrorTrace* e = runCommand("mouse-release", attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMouseReleaseR(CAttrMap* attrs) {
    CErrorTrace* e = runCommand("mouse-release-r", attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CViewBaseCtlEvents::onMouseWheel(CAttrMap*) { return nullptr; }
CErrorTrace* CViewBaseCtlEvents::onMouseXButtonPress(CAttrMap*) { return nullptr; }
CErrorTrace* CViewBaseCtlEvents::onMouseXButtonRelease(CAttrMap*) { return nullptr; }

void CViewBaseCtlEvents::registerHandlers(CClassInfo* info) {
    // The macro has to suit the method: QEL_BIND_EVENT for handlers without parameters,
    // QEL_BIND_EVENT_ATTRS for those taking a CAttrMap*. A handler that gains or loses the
    // parameter needs the other macro.
    CViewBaseState::registerHandlers(info);
    QEL_BIND_ATTR(info, CViewBaseCtlEvents, "is-click-through", attrIsClickThrough);
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "blur", onBlur);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "focus", onFocus);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "key-press", onKeyPress);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "key-release", onKeyRelease);
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "mouse-cancel", onMouseCancel);
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "mouse-cancel-r", onMouseCancelR);
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "mouse-enter", onMouseEnter);
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "mouse-enter-top", onMouseEnterTop);
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "mouse-exit", onMouseExit);
    // Two separate events with similar names: "mouse-exit-top" runs onMouseExitTop,
    // "mouse-top-exit" runs onMouseTopExit.
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "mouse-exit-top", onMouseExitTop);
    QEL_BIND_EVENT(info, CViewBaseCtlEvents, "mouse-top-exit", onMouseTopExit);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-move", onMouseMove);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-press", onMousePress);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-press-r", onMousePressR);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-release", onMouseRelease);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-release-r", onMouseReleaseR);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-wheel", onMouseWheel);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-xbutton-press", onMouseXButtonPress);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseCtlEvents, "mouse-xbutton-release", onMouseXButtonRelease);
}

}  // namespace qel

/*
 * Relays pointer events: each handler pairs a fixed event name with the configured name that init
 * read for it, and hands both to forward. There the parent view comes first and the target view
 * second, so an error from the parent keeps the event from the target. Nothing is kept between
 * events except the settings, so init must run before the first event arrives.
 */
#include "UI/Controls/CMouseMoveNotifier.h"

namespace qel {

CMouseMoveNotifier::~CMouseMoveNotifier() = default;

CErrorTrace* CMouseMoveNotifier::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    // An owner that is not a CView gives null here, which acts like the setting being off. The
    // pointer is kept as it is and not looked up again later.
    parentTarget = getAttrBool("is-send-to-parent") ? dynamic_cast<CView*>(getOwner()) : nullptr;
    cancelEvent = getAttrString("mouse-cancel-event");
    cancelREvent = getAttrString("mouse-cancel-r-event");
    enterEvent = getAttrString("mouse-enter-event");
    enterTopEvent = getAttrString("mouse-enter-top-event");
    exitEvent = getAttrString("mouse-exit-event");
    exitTopEvent = getAttrString("mouse-exit-top-event");
    moveEvent = getAttrString("mouse-move-event");
    pressEvent = getAttrString("mouse-press-event");
    pressREvent = getAttrString("mouse-press-r-event");
    releaseEvent = getAttrString("mouse-release-event");
    releaseREvent = getAttrString("mouse-release-r-event");
    topExitEvent = getAttrString("mouse-top-exit-event");
    wheelEvent = getAttrString("mouse-wheel-event");
    xbuttonPressEvent = getAttrString("mouse-xbutton-press-event");
    xbuttonReleaseEvent = getAttrString("mouse-xbutton-release-event");
    targetView.init(this, CString(), CString(), nullptr, CString("target-view"));
    return nullptr;
}

// With "mouse-press-event" set to "grab", a press runs "mouse-press" on the parent and then "grab"
// on the target view. Null attrs choose the runEvent overload without attributes at both places.
CErrorTrace* CMouseMoveNotifier::forward(const char* own, const CString& configured, CAttrMap* attrs) {
    if (parentTarget) {
        CErrorTrace* e = attrs ? parentTarget->runEvent(own, attrs) : parentTarget->runEvent(own);
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    // Reached even when there is no parent. Either name being empty ends the event as a success.
    if (configured.isEmpty() || targetView.getTargetName().isEmpty()) return nullptr;
    CView* target = targetView.resolve();
    // A target that does not resolve drops the event without an error, and the next event looks it
    // up again.
    if (!target) return nullptr;
    CErrorTrace* e = attrs ? target->runEvent(configured, attrs) : target->runEvent(configured);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CMouseMoveNotifier::onMouseCancel() { return forward("mouse-cancel", cancelEvent, nullptr); }
CErrorTrace* CMouseMoveNotifier::onMouseCancelR() { return forward("mouse-cancel-r", cancelREvent, nullptr); }
CErrorTrace* CMouseMoveNotifier::onMouseEnter() { return forward("mouse-enter", enterEvent, nullptr); }
CErrorTrace* CMouseMoveNotifier::onMouseEnterTop() { return forward("mouse-enter-top", enterTopEvent, nullptr); }
CErrorTrace* CMouseMoveNotifier::onMouseExit() { return forward("mouse-exit", exitEvent, nullptr); }
CErrorTrace* CMouseMoveNotifier::onMouseExitTop() { return forward("mouse-exit-top", exitTopEvent, nullptr); }
CErrorTrace* CMouseMoveNotifier::onMouseTopExit() { return forward("mouse-top-exit", topExitEvent, nullptr); }
// The handlers from here on pass the caller's attribute map through unchanged, so the parent and
// the target view receive the same map.
CErrorTrace* CMouseMoveNotifier::onMouseMove(CAttrMap* a) { return forward("mouse-move", moveEvent, a); }
CErrorTrace* CMouseMoveNotifier::onMousePress(CAttrMap* a) { return forward("mouse-press", pressEvent, a); }
CErrorTrace* CMouseMoveNotifier::onMousePressR(CAttrMap* a) { return forward("mouse-press-r", pressREvent, a); }
CErrorTrace* CMouseMoveNotifier::onMouseRelease(CAttrMap* a) { return forward("mouse-release", releaseEvent, a); }
CErrorTrace* CMouseMoveNotifier::onMouseReleaseR(CAttrMap* a) { return forward("mouse-release-r", releaseREvent, a); }
CErrorTrace* CMouseMoveNotifier::onMouseWheel(CAttrMap* a) { return forward("mouse-wheel", wheelEvent, a); }
CErrorTrace* CMouseMoveNotifier::onMouseXButtonPress(CAttrMap* a) {
    return forward("mouse-xbutton-press", xbuttonPressEvent, a);
}
CErrorTrace* CMouseMoveNotifier::onMouseXButtonRelease(CAttrMap* a) {
    return forward("mouse-xbutton-release", xbuttonReleaseEvent, a);
}

}  // namespace qel

/*
 * Copies pointer, button and modifier state into a plain struct, from the system or from event
 * attributes, and separately tracks which window object holds the key focus. The two parts share
 * no state. A focus change updates the global holder under one lock and, where the holder is a
 * renderer with a native window, moves the native focus along with it.
 */
#include "UI/CInputState.h"

#include <mutex>

#include "UI/CWindowRenderer.h"
#include "platform/Input.h"
#include "platform/Window.h"

namespace qel {

void CInputState::querySystem() {
    const platform::CPointerState s = platform::queryPointerState();
    isAlt = s.isAlt;
    isCtrl = s.isCtrl;
    isShift = s.isShift;
    isButtonL = s.isButtonL;
    isButtonR = s.isButtonR;
}

void CInputState::setFromMouseEvent(CAttrMap& attrs, bool positionOnly) {
    x = attrs.findOrAdd("x")->getDouble(0.0);
    y = attrs.findOrAdd("y")->getDouble(0.0);
    if (!positionOnly) {
        isButtonL = attrs.findOrAdd("is-button-l")->getBool(false);
        isButtonR = attrs.findOrAdd("is-button-r")->getBool(false);
        setModifiersFromEvent(attrs);
    }
    lastX = x;
    lastY = y;
}

void CInputState::setModifiersFromEvent(CAttrMap& attrs) {
    isAlt = attrs.findOrAdd("is-alt")->getBool(false);
    isCtrl = attrs.findOrAdd("is-ctrl")->getBool(false);
    isShift = attrs.findOrAdd("is-shift")->getBool(false);
}

// ---------------------------------------------------------------------------
// Key-focus window

namespace {

// Recursive: releasing the old holder runs inside setting the new one.
std::recursive_mutex gKeyFocusMutex;
// Not owned: a window must be released before it is destroyed, because the next change of holder
// still casts the old pointer.
CObject* gKeyFocusWindow = nullptr;

}  // namespace

void setKeyFocusWindow(CObject* window) {
    std::lock_guard<std::recursive_mutex> lock(gKeyFocusMutex);
    // Must come before the assignment: releaseKeyFocusWindow ignores a window that is not the
    // current holder, so the old native window would never be told to give up its focus.
    if (gKeyFocusWindow && window != gKeyFocusWindow) releaseKeyFocusWindow(gKeyFocusWindow);
    gKeyFocusWindow = window;
    // The window's content takes the keyboard focus of its native window.
    auto* renderer = dynamic_cast<CWindowRenderer*>(window);
    if (platform::CNativeWindow* native = renderer ? renderer->getNativeWindow() : nullptr) native->takeFocus();
}

void releaseKeyFocusWindow(CObject* window) {
    std::lock_guard<std::recursive_mutex> lock(gKeyFocusMutex);
    // A late release from a window that has already lost the focus must not take it from the
    // present holder.
    if (!window || window != gKeyFocusWindow) return;
    gKeyFocusWindow = nullptr;
    // The keyboard goes back to the window that had it (the host's, say).
    auto* renderer = dynamic_cast<CWindowRenderer*>(window);
    if (platform::CNativeWindow* native = renderer ? renderer->getNativeWindow() : nullptr) native->releaseFocus();
}

CObject* getKeyFocusWindow() {
    std::lock_guard<std::recursive_mutex> lock(gKeyFocusMutex);
    return gKeyFocusWindow;
}

}  // namespace qel

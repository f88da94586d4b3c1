// The on-screen keyboard of text-entry views: the popup named by the view's
// "virtual-keyboard-tag", at most one per window, and its keys turned into
// the view's own "key-press" events. Main thread only.
#pragma once

#include "Core/CErrorTrace.h"

namespace qel {

class CAttrMap;
class CView;

// Seconds that "focus-lost" keeps the key focus after a field asked for a
// keyboard.
constexpr double kKeyboardFocusKeep = 0.2;

// The view's window renderer keeps the key focus on "focus-lost" until that
// window time (0 = not at all); nothing without one.
void setFocusKeepUntil(CView* view, double time);

// Closes the window's "last-virtual-keyboard", opens the view's keyboard
// through "popup-toggle" (always created, "bottom-local-center") and names
// it in "last-virtual-keyboard". Nothing without a window.
[[nodiscard]] CErrorTrace* openVirtualKeyboard(CView* view);

// A "virtual-keyboard-press" ("key", "caps-button"): "OK", "Cancel",
// "Bkspace" and "Tab" are Enter, Escape, Backspace and Tab, "CAPS" toggles
// the caps button's "is-active", any other key is its first character, in
// lower case while caps is off. The code goes to the view as "key-press".
[[nodiscard]] CErrorTrace* pressVirtualKeyboardKey(CView* view, CAttrMap* attrs);

}  // namespace qel

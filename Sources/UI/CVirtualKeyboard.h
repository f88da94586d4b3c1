// The on-screen keyboard of a focused field, for every field class. Main
// thread only.
#pragma once

#include "Core/CAttrMap.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"

namespace qel {

class CObject;
class CView;

// Closes the window's "last-virtual-keyboard", opens the pop-up `tag` as the
// field's own and records it as the window's "last-virtual-keyboard".
// Nothing without a window object.
[[nodiscard]] CErrorTrace* openVirtualKeyboard(CView* field, const CString& tag);

// A key of the on-screen keyboard ("key", "caps-button") as "key-press" on
// the field: "OK", "Cancel", "Bkspace" and "Tab" are Enter, Escape,
// Backspace and Tab, letters follow the caps button, "CAPS" toggles it.
[[nodiscard]] CErrorTrace* pressVirtualKey(CObject* field, CAttrMap* attrs);

}  // namespace qel

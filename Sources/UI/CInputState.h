// Pointer position, mouse buttons and modifier keys of one interface tree,
// filled from the system or from event attributes, and the process-wide
// key-focus window. Main thread; the key-focus window under its own mutex.
#pragma once

#include "Core/CArray.h"
#include "Core/CAttrMap.h"

namespace qel {

class CObject;

struct CInputState {
    int32_t cursorHideCount = 0;
    bool isAlt = false;
    bool isCtrl = false;
    bool isCursorHidden = false;
    bool isButtonL = false;
    bool isButtonR = false;
    bool isShift = false;
    double x = 0.0;  // global display coordinates
    double y = 0.0;
    double lastX = 0.0;
    double lastY = 0.0;

    // Modifier and button flags from the system; the position stays.
    void querySystem();
    // Position (and, unless positionOnly, buttons and modifiers) from a
    // mouse event's attributes; missing attributes are added empty.
    void setFromMouseEvent(CAttrMap& attrs, bool positionOnly);
    void setModifiersFromEvent(CAttrMap& attrs);
};

// The window object holding the keyboard focus, process-wide. Setting the
// holder again takes the native keyboard focus again (another program may
// have taken it meanwhile).
void setKeyFocusWindow(CObject* window);
void releaseKeyFocusWindow(CObject* window);
CObject* getKeyFocusWindow();

}  // namespace qel

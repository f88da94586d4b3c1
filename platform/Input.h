// The state of the pointer buttons and modifier keys as the system sees it.
// On X11 it is read from the display (XQueryPointer); the headless twin gives
// what tests script.
#pragma once

namespace qel {
namespace platform {

struct CPointerState {
    bool isAlt = false;
    bool isCtrl = false;
    bool isShift = false;
    bool isButtonL = false;
    bool isButtonR = false;
};

// The current state; all false when it cannot be read. The display of
// $DISPLAY is opened on the first call and kept; a display that cannot be
// opened is tried again only once $DISPLAY names another one.
CPointerState queryPointerState();

// Test support: while set, queryPointerState returns `state` and reads no
// display; null restores the system.
void setScriptedPointerState(const CPointerState* state);

// Closes the connection queryPointerState keeps (tests, before their server
// goes away); the next query opens it again.
void closePointerDisplay();

}  // namespace platform
}  // namespace qel

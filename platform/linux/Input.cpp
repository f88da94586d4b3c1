#include "platform/Input.h"

#include "platform/linux/X11Errors.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace qel {
namespace platform {

namespace {

struct CPointerSource {
    // The module's unload closes the kept connection.
    ~CPointerSource() {
        if (display) XCloseDisplay(display);
    }
    std::mutex mutex;
    bool scripted = false;
    CPointerState script;
    Display* display = nullptr;
    bool tried = false;
    std::string triedName;  // $DISPLAY of the failed attempt
};

CPointerSource& source() {
    static CPointerSource s;
    return s;
}

std::string displayName() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

// Under the mutex: the kept connection, opened when it is worth a try.
Display* ensureDisplay(CPointerSource& s) {
    if (s.display) return s.display;
    const std::string name = displayName();
    if (s.tried && name == s.triedName) return nullptr;
    s.tried = true;
    s.triedName = name;
    if (name.empty()) return nullptr;
    std::string error;
    s.display = x11::openDisplay(error);  // a connection that breaks is marked lost, not fatal
    return s.display;
}

}  // namespace

CPointerState queryPointerState() {
    CPointerSource& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.scripted) return s.script;
    CPointerState state;
    Display* display = ensureDisplay(s);
    if (display && x11::connectionLost(display)) {
        x11::closeDisplay(display);
        s.display = nullptr;
        s.tried = false;
        display = ensureDisplay(s);
    }
    if (!display) return state;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // False only tells that the pointer is on another screen; the mask holds either way.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    state.isCtrl = (mask & ControlMask) != 0;
    state.isAlt = (mask & Mod1Mask) != 0;
    state.isShift = (mask & ShiftMask) != 0;
    state.isButtonL = (mask & Button1Mask) != 0;
    state.isButtonR = (mask & Button3Mask) != 0;
    return state;
}

void setScriptedPointerState(const CPointerState* state) {
    CPointerSource& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripted = state != nullptr;
    s.script = state ? *state : CPointerState();
}

void closePointerDisplay() {
    CPointerSource& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.display) x11::closeDisplay(s.display);
    s.display = nullptr;
    s.tried = false;
    s.triedName.clear();
}

}  // namespace platform
}  // namespace qel

#include "platform/linux/X11Errors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qel {
namespace platform {
namespace x11 {

namespace {

std::mutex gTrapMutex;
std::atomic<Display*> gTrapDisplay{nullptr};
std::atomic<int> gTrapError{0};
std::atomic<XErrorHandler> gPreviousHandler{nullptr};

int trapHandler(Display* display, XErrorEvent* event) {
    if (display == gTrapDisplay.load()) {
        if (gTrapError.load() == 0) gTrapError.store(event->error_code);
        return 0;
    }
    XErrorHandler previous = gPreviousHandler.load();
    return previous ? previous(display, event) : 0;
}

}  // namespace

CErrorTrap::CErrorTrap(Display* display) : m_lock(gTrapMutex), m_display(display) {
    gTrapDisplay.store(m_display);
    gPreviousHandler.store(XSetErrorHandler(trapHandler));
    XSync(m_display, False);  // errors still pending from earlier requests are dropped here
    gTrapError.store(0);
}

CErrorTrap::~CErrorTrap() {
    XSync(m_display, False);
    XErrorHandler current = XSetErrorHandler(gPreviousHandler.load());
    if (current != trapHandler) XSetErrorHandler(current);  // someone installed theirs meanwhile
    gTrapDisplay.store(nullptr);
}

int CErrorTrap::error() {
    XSync(m_display, False);
    return gTrapError.load();
}

Display* openDisplay(std::string& error) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        error = name && name[0] ? std::string("No X display: cannot open \"") + name + "\""
                                : std::string("No X display: DISPLAY is not set");
    }
    return display;
}

std::string windowName(uint64_t id) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

std::string errorText(Display* display, int code) {
    char text[128] = {0};
    XGetErrorText(display, code, text, sizeof(text) - 1);
    return text;
}

}  // namespace x11
}  // namespace platform
}  // namespace qel

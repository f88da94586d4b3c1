#include "platform/linux/X11Errors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qel {
namespace platform {
namespace x11 {

namespace {

std::mutex gTrapMutex;
std::atomic<Display*> gTrapDisplay{nullptr};
std::atomic<int> gTrapError{0};
std::atomic<XErrorHandler> gPreviousTrapHandler{nullptr};

int trapHandler(Display* display, XErrorEvent* event) {
    if (display == gTrapDisplay.load()) {
        if (gTrapError.load() == 0) gTrapError.store(event->error_code);
        return 0;
    }
    XErrorHandler previous = gPreviousTrapHandler.load();
    return previous ? previous(display, event) : 0;
}

// Our connections, with their descriptor (a display at a reused address is
// not taken for one of ours) and whether they broke.
struct COwnConnection {
    Display* display;
    int fd;
    bool lost;
};
std::mutex gOwnMutex;
std::vector<COwnConnection> gOwn;
XIOErrorHandler gPreviousIOHandler = nullptr;
bool gIOHandlerSet = false;

// The own mutex is held.
COwnConnection* findOwn(Display* display) {
    for (COwnConnection& c : gOwn)
        if (c.display == display && c.fd == ConnectionNumber(display)) return &c;
    return nullptr;
}

// Xlib calls the process-wide I/O handler, then the connection's exit
// handler; both would end the process by default. For our connections both
// return, and Xlib's calls on the connection fail from then on.
int ioErrorHandler(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(gOwnMutex);
        if (COwnConnection* c = findOwn(display)) {
            c->lost = true;
            return 0;
        }
        previous = gPreviousIOHandler;
    }
    return previous ? previous(display) : 0;
}

void ioExitHandler(Display* display, void*) {
    {
        std::lock_guard<std::mutex> lock(gOwnMutex);
        if (COwnConnection* c = findOwn(display)) c->lost = true;
    }
    // Xlib took the display's user lock for a process that would end here:
    // kept, it would block every other thread's call on it, closing included.
    XUnlockDisplay(display);
}

// A round trip, unless the display's every request has been answered: then
// their errors went through the handler as they came, and there is nothing to
// wait for.
void syncUnanswered(Display* display) {
    if (LastKnownRequestProcessed(display) != NextRequest(display) - 1) XSync(display, False);
}

}  // namespace

CErrorTrap::CErrorTrap(Display* display) : m_lock(gTrapMutex), m_display(display) {
    gTrapDisplay.store(m_display);
    gPreviousTrapHandler.store(XSetErrorHandler(trapHandler));
    syncUnanswered(m_display);  // errors still pending from earlier requests are dropped here
    gTrapError.store(0);
}

CErrorTrap::~CErrorTrap() {
    syncUnanswered(m_display);
    XErrorHandler current = XSetErrorHandler(gPreviousTrapHandler.load());
    if (current != trapHandler) XSetErrorHandler(current);  // someone installed theirs meanwhile
    gTrapDisplay.store(nullptr);
}

int CErrorTrap::error() {
    syncUnanswered(m_display);
    return gTrapError.load();
}

Display* openDisplay(std::string& error) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        error = name && name[0] ? std::string("No X display: cannot open \"") + name + "\""
                                : std::string("No X display: DISPLAY is not set");
        return nullptr;
    }
    XSetIOErrorExitHandler(display, ioExitHandler, nullptr);
    std::lock_guard<std::mutex> lock(gOwnMutex);
    // A connection closed by XCloseDisplay alone may have left its entry.
    gOwn.erase(
        std::remove_if(gOwn.begin(), gOwn.end(), [display](const COwnConnection& c) { return c.display == display; }),
        gOwn.end());
    gOwn.push_back(COwnConnection{display, ConnectionNumber(display), false});
    if (!gIOHandlerSet) {
        gIOHandlerSet = true;
        gPreviousIOHandler = XSetIOErrorHandler(ioErrorHandler);
        if (gPreviousIOHandler == ioErrorHandler) gPreviousIOHandler = nullptr;
    }
    return display;
}

void closeDisplay(Display* display) {
    if (!display) return;
    {
        std::lock_guard<std::mutex> lock(gOwnMutex);
        gOwn.erase(std::remove_if(gOwn.begin(), gOwn.end(),
                                  [display](const COwnConnection& c) { return c.display == display; }),
                   gOwn.end());
    }
    // On a lost connection Xlib sends and waits for nothing more.
    XCloseDisplay(display);
}

bool connectionLost(Display* display) {
    std::lock_guard<std::mutex> lock(gOwnMutex);
    const COwnConnection* c = findOwn(display);
    return c && c->lost;
}

void releaseIOErrorHandler() {
    std::lock_guard<std::mutex> lock(gOwnMutex);
    if (!gIOHandlerSet) return;
    gIOHandlerSet = false;
    XIOErrorHandler current = XSetIOErrorHandler(gPreviousIOHandler);
    if (current != ioErrorHandler) XSetIOErrorHandler(current);  // someone installed theirs meanwhile
    gPreviousIOHandler = nullptr;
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

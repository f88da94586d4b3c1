// X11 helpers shared by the window services: opening and closing a
// connection that survives the server going away, catching the errors of one
// connection instead of letting Xlib's default handler end the process, and
// naming windows and error codes in messages.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace qel {
namespace platform {
namespace x11 {

// While a trap is set, errors raised on its display (a connection of our own,
// so every error on it is ours) are recorded; errors on other connections go
// to the handler that was installed before. One trap at a time in the process.
class CErrorTrap {
public:
    explicit CErrorTrap(Display* display);
    ~CErrorTrap();
    CErrorTrap(const CErrorTrap&) = delete;
    CErrorTrap& operator=(const CErrorTrap&) = delete;

    // The first error raised since the trap was set (after a round trip when a
    // request is still unanswered), 0 when none.
    int error();

private:
    std::unique_lock<std::mutex> m_lock;
    Display* m_display;
};

// A new connection to the display of $DISPLAY, or null with the reason in `error`.
// A broken connection (the server went away) does not end the process as
// Xlib's default handlers would: it is marked lost, and calls on it fail.
Display* openDisplay(std::string& error);
// Closes a connection of openDisplay; a lost one is freed without waiting on the server.
void closeDisplay(Display* display);
// True once the connection of `display` (one of openDisplay) broke. Nothing
// but closeDisplay should be called on it then.
bool connectionLost(Display* display);
// Gives the process's I/O error handler back to what it was before the first
// openDisplay (before the module is unloaded).
void releaseIOErrorHandler();
// "0x1a00005".
std::string windowName(uint64_t id);
// Xlib's text for an error code.
std::string errorText(Display* display, int code);

}  // namespace x11
}  // namespace platform
}  // namespace qel

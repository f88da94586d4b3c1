// X11 helpers shared by the window services: opening a connection, catching
// the errors of one connection instead of letting Xlib's default handler end
// the process, and naming windows and error codes in messages.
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

    // The first error raised since the trap was set (after a round trip), 0 when none.
    int error();

private:
    std::unique_lock<std::mutex> m_lock;
    Display* m_display;
};

// A new connection to the display of $DISPLAY, or null with the reason in `error`.
Display* openDisplay(std::string& error);
// "0x1a00005".
std::string windowName(uint64_t id);
// Xlib's text for an error code.
std::string errorText(Display* display, int code);

}  // namespace x11
}  // namespace platform
}  // namespace qel

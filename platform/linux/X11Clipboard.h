// The X11 CLIPBOARD selection behind the clipboard service.
#pragma once

#include <string>

namespace qel {
namespace platform {
namespace x11 {

// Makes the X11 CLIPBOARD the process's clipboard service (once; later calls
// do nothing). False with `error` set when no display can be opened; the
// service then stays as it was.
bool installClipboard(std::string& error);
// Restores the in-memory clipboard and closes the connection (tests, before
// their server goes away).
void uninstallClipboard();

}  // namespace x11
}  // namespace platform
}  // namespace qel

// The X11 window service and its display connection, and the helpers of its
// event translation that work without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace qel {
namespace platform {
namespace x11 {

// The process's X11 window service (never null; its windows fail to be made
// without a display).
CWindowSystem* windowSystem();
// Closes the service's connection when no window is left, or when it broke.
void shutdownWindowSystem();

// The desktop's scale from the screen's resources (RESOURCE_MANAGER, `size`
// bytes, may be null) and GDK_SCALE (may be null): Xft.dpi / 96 when set,
// else GDK_SCALE, rounded to a quarter and held to 1 to 4; 1 when neither
// gives a positive number.
double desktopScaleFrom(const char* resources, size_t size, const char* gdkScale);

// Most files taken from one drop; further entries are left out.
constexpr size_t kMaxDropFiles = 256;

// The local paths of a text/uri-list: file:///path and file://localhost/path
// entries, percent-decoded. Comments, other schemes and hosts, bad escapes,
// entries that decode to a NUL byte and paths of PATH_MAX bytes or more are
// left out; at most kMaxDropFiles are kept.
std::vector<std::string> parseUriList(const char* data, size_t size);

// What a key sends: a key of its own, else its character (0 when it has
// neither, as dead keys and bare modifiers). `text` is what XLookupString
// gave for the key (Latin-1), used when the keysym has no Unicode value.
struct CKeyMapping {
    CKey key = CKey::none;
    uint32_t character = 0;
};
CKeyMapping mapKeysym(uint32_t keysym, const char* text, int textLength);

}  // namespace x11
}  // namespace platform
}  // namespace qel

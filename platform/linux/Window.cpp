/*
 * Holds the window checks and the click counter that do not depend on a window service, and
 * chooses the service in use. An installed service takes precedence over the X11 one. Parameter
 * errors are returned as text, empty when nothing is wrong.
 */
#include "platform/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/WindowCommon.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Errors.h"
#include "platform/linux/X11Window.h"

namespace qel {
namespace platform {

int32_t CClickCounter::press(int32_t button, double time, double x, double y) {
    // Time and distance are measured from the previous press, not the first: if m_time is 0.5,
    // presses at 10.0, 10.4 and 10.8 count 1, 2, 3. A time that runs backwards starts again at 1.
    const bool again = button == m_button && m_count > 0 && time - m_lastTime >= 0.0 && time - m_lastTime <= m_time &&
                       std::fabs(x - m_lastX) <= kSlop && std::fabs(y - m_lastY) <= kSlop;
    m_count = again ? m_count + 1 : 1;
    m_button = button;
    m_lastTime = time;
    m_lastX = x;
    m_lastY = y;
    return m_count;
}

bool windowSizeValid(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= kMaxWindowSize && height <= kMaxWindowSize;
}

int32_t devicePixels(int32_t units, double scale) {
    // 101 units at 1.25 are 126.25 and give 127. The bound applies before the cast, since
    // converting a double beyond int32_t is undefined.
    return static_cast<int32_t>(std::min(std::ceil(units * scale), 1073741824.0));
}

std::string windowSizeError(int32_t width, int32_t height) {
    return "Bad window size " + std::to_string(width) + " x " + std::to_string(height) + " (1 to " +
           std::to_string(kMaxWindowSize) + ")";
}

std::string windowParamsError(const CWindowParams& params) {
    if ((params.kind == CWindowParams::Kind::child && params.parent == 0) || params.parent > 0xffffffffu)
        return "No parent window " + x11::windowName(params.parent);
    if (!windowSizeValid(params.width, params.height)) return windowSizeError(params.width, params.height);
    return std::string();
}

namespace {
CWindowSystem* g_installedWindowSystem = nullptr;
}

CWindowSystem* windowSystem() { return g_installedWindowSystem ? g_installedWindowSystem : x11::windowSystem(); }

void windowSystemSetService(CWindowSystem* service) { g_installedWindowSystem = service; }

void windowSystemShutdown() {
    x11::shutdownWindowSystem();
    // Still closes its own X connection, so the I/O error handler is released only afterwards.
    x11::uninstallClipboard();
    x11::releaseIOErrorHandler();
}

}  // namespace platform
}  // namespace qel

#include "platform/Window.h"

#include <cmath>

#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Window.h"

namespace qel {
namespace platform {

int32_t CClickCounter::press(int32_t button, double time, double x, double y) {
    const bool again = button == m_button && m_count > 0 && time - m_lastTime >= 0.0 && time - m_lastTime <= m_time &&
                       std::fabs(x - m_lastX) <= kSlop && std::fabs(y - m_lastY) <= kSlop;
    m_count = again ? m_count + 1 : 1;
    m_button = button;
    m_lastTime = time;
    m_lastX = x;
    m_lastY = y;
    return m_count;
}

namespace {
CWindowSystem* g_installed = nullptr;
}

CWindowSystem* windowSystem() { return g_installed ? g_installed : x11::windowSystem(); }

void windowSystemSetService(CWindowSystem* service) { g_installed = service; }

void windowSystemShutdown() { x11::uninstallClipboard(); }

}  // namespace platform
}  // namespace qel

#include "HostWindow.h"

#include <X11/Xlib.h>

namespace qel {
namespace host {

CHostWindow::CHostWindow() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    m_display = display;
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1200, 800, 0, 0, 0);
    XSync(display, False);
}

CHostWindow::~CHostWindow() {
    if (!m_display) return;
    Display* display = static_cast<Display*>(m_display);
    XDestroyWindow(display, Window(m_window));
    XCloseDisplay(display);
}

bool CHostWindow::onlyChild(int& width, int& height) {
    if (!m_display) return false;
    Display* display = static_cast<Display*>(m_display);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync(display, False);
    if (!XQueryTree(display, Window(m_window), &root, &parent, &children, &count)) return false;
    XWindowAttributes a{};
    const bool one = count == 1 && XGetWindowAttributes(display, children[0], &a);
    if (children) XFree(children);
    width = a.width;
    height = a.height;
    return one;
}

}  // namespace host
}  // namespace qel

/*
 * Owns one X display connection and one top-level window, and reads back the pixels of the single
 * window embedded in it. If the display cannot be opened the handle stays null, and the methods
 * here return early on that. The child is looked up in the server on each query rather than
 * remembered, so it may come and go between calls. Pixels can be read only after show() has mapped
 * the window.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qel {
namespace host {

CHostWindow::CHostWindow() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    m_display = display;
    // The window is created unmapped, so it stays off the screen until show().
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1200, 800, 0, 0, 0);
    XSync(display, False);
}

CHostWindow::~CHostWindow() {
    if (!m_display) return;
    Display* display = static_cast<Display*>(m_display);
    XDestroyWindow(display, Window(m_window));
    XCloseDisplay(display);
}

namespace {

// The window's only child after the server has seen every request; 0 when it
// has none or several.
Window onlyChildOf(Display* display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync(display, False);
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    const Window child = count == 1 ? children[0] : 0;
    // Xlib allocates the list, so it is freed whatever the count; the pointer stays null when
    // there are no children.
    if (children) XFree(children);
    return child;
}

}  // namespace

bool CHostWindow::onlyChild(int& width, int& height) {
    if (!m_display) return false;
    Display* display = static_cast<Display*>(m_display);
    const Window child = onlyChildOf(display, Window(m_window));
    XWindowAttributes a{};
    const bool one = child && XGetWindowAttributes(display, child, &a);
    // Without an only child the attributes are still zero, so the caller gets 0 by 0 together with
    // false.
    width = a.width;
    height = a.height;
    return one;
}

void CHostWindow::show() {
    if (!m_display) return;
    Display* display = static_cast<Display*>(m_display);
    XMapWindow(display, Window(m_window));
    XSync(display, False);
}

void CHostWindow::move(int x, int y) {
    if (!m_display) return;
    Display* display = static_cast<Display*>(m_display);
    XMoveWindow(display, Window(m_window), x, y);
    XSync(display, False);
}

void CHostWindow::resize(int width, int height) {
    // X rejects a zero size, and a negative one would turn into a huge value in the unsigned casts
    // below.
    if (!m_display || width <= 0 || height <= 0) return;
    Display* display = static_cast<Display*>(m_display);
    XResizeWindow(display, Window(m_window), unsigned(width), unsigned(height));
    XSync(display, False);
}

namespace {

// An X error handler receives no user pointer, so the count lives at file level; captureOnlyChild
// resets it before each use.
int gCaptureErrors = 0;

int onCaptureError(Display*, XErrorEvent*) {
    ++gCaptureErrors;
    return 0;
}

// The position of the lowest bit of an 8-bit colour mask; -1 for another mask.
int maskShift(unsigned long mask) {
    // The shifts tried are 0 to 24: 0xFF0000 gives 16, while a 5-bit mask such as 0xF800 matches
    // none and gives -1.
    for (int shift = 0; shift + 8 <= 32; ++shift)
        if (mask == 0xFFul << shift) return shift;
    return -1;
}

}  // namespace

bool CHostWindow::captureOnlyChild(std::vector<uint8_t>& rgba, int& width, int& height) {
    if (!m_display) return false;
    Display* display = static_cast<Display*>(m_display);
    const Window child = onlyChildOf(display, Window(m_window));
    XWindowAttributes a{};
    if (!child || !XGetWindowAttributes(display, child, &a) || a.map_state != IsViewable || a.width <= 0 ||
        a.height <= 0)
        return false;
    // The child may go away meanwhile: its error must not end the process.
    gCaptureErrors = 0;
    // The handler is global to the process, so it is replaced only around this request. The sync
    // below collects outstanding errors before the previous handler is put back.
    XErrorHandler previous = XSetErrorHandler(onCaptureError);
    XImage* image = XGetImage(display, child, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image) return false;
    const int bytes = image->bits_per_pixel / 8;
    const int r = maskShift(image->red_mask), g = maskShift(image->green_mask), b = maskShift(image->blue_mask);
    const bool usable = gCaptureErrors == 0 && (image->bits_per_pixel == 24 || image->bits_per_pixel == 32) && r >= 0 &&
                        g >= 0 && b >= 0 && image->width == a.width && image->height == a.height &&
                        image->bytes_per_line >= image->width * bytes;
    // The caller's buffer and sizes are written only here, so a failed capture leaves them as they
    // were.
    if (usable) {
        width = image->width;
        height = image->height;
        rgba.resize(size_t(width) * size_t(height) * 4);
        uint8_t* out = rgba.data();
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
            for (int x = 0; x < width; ++x, out += 4) {
                const uint8_t* p = row + size_t(x) * size_t(bytes);
                uint32_t v = 0;
                // Assembles the pixel by the image's byte order, not the machine's. With LSBFirst,
                // bytes 30 20 10 00 (hex) give 0x00102030, and a red shift of 16 then yields 0x10.
                for (int i = 0; i < bytes; ++i)
                    v |= uint32_t(p[i]) << (8 * (image->byte_order == LSBFirst ? i : bytes - 1 - i));
                out[0] = uint8_t(v >> r);
                out[1] = uint8_t(v >> g);
                out[2] = uint8_t(v >> b);
                out[3] = 255;
            }
        }
    }
    XDestroyImage(image);
    return usable;
}

}  // namespace host
}  // namespace qel

/*
 * Creates child windows inside a parent window given by number, either as real X11 windows or as
 * records in a table that needs no display. Callers get the service from embedWindowService(),
 * which returns the installed one or falls back to X11. Each X11 window has a display connection
 * of its own, opened in create() and closed when the window object dies. The headless windows
 * share one table with their service through a shared pointer, so they can outlive it, and its
 * mutex guards the records. Both kinds apply the same size limits on creation and on resize.
 */
#include "platform/EmbedWindow.h"

#include "platform/linux/X11Errors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <X11/Xlib.h>

namespace qel {
namespace platform {

using x11::CErrorTrap;
using x11::errorText;
using x11::windowName;

namespace {

// Larger sizes are refused (X11 itself allows up to 32767).
constexpr int kMaxSize = 16384;
// Dark grey, so an empty view is told apart from a missing one.
constexpr unsigned kBackground = 0x202226;

// Both ends are allowed: 1 and 16384 pass, 0 and 16385 fail.
bool sizeValid(int width, int height) { return width > 0 && height > 0 && width <= kMaxSize && height <= kMaxSize; }

std::string sizeError(int width, int height) {
    return "Bad window size " + std::to_string(width) + " x " + std::to_string(height) + " (1 to " +
           std::to_string(kMaxSize) + ")";
}

// The background colour as a pixel of the parent's visual; bits beyond the colour masks (alpha) are
// set so the window is opaque.
unsigned long backgroundPixel(Display* display, const XWindowAttributes& parent) {
    Visual* visual = parent.visual;
    const unsigned channels[3] = {(kBackground >> 16) & 0xff, (kBackground >> 8) & 0xff, kBackground & 0xff};
    // Only these visual classes build a pixel from colour masks; for the others the pixel is an
    // index that the colormap has to supply.
    if (visual && (visual->c_class == TrueColor || visual->c_class == DirectColor)) {
        const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
        unsigned long pixel = 0;
        for (int i = 0; i < 3; ++i) {
            const unsigned long mask = masks[i];
            if (!mask) continue;
            // The shift is the position of the lowest mask bit: a mask of 0xff00 gives shift 8 and
            // top 0xff. A zero mask was skipped above, as this search would never end on it.
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            const unsigned long top = mask >> shift;
            // Scales 0..255 to 0..top, rounded to nearest. For a 5-bit mask top is 31, and the
            // blue channel 0x26 (38) becomes (38 * 31 + 127) / 255 = 5.
            pixel |= ((channels[i] * top + 127) / 255) << shift;
        }
        // Depth 32 is handled apart because shifting a 32-bit long by 32 is undefined. Depth 24
        // gives 0xffffff, which three 8-bit masks cover fully, so no extra bits are set there.
        const unsigned long all = parent.depth >= 32 ? ~0ul : ((1ul << parent.depth) - 1);
        return pixel | (all & ~(masks[0] | masks[1] | masks[2]));
    }
    XColor color;
    // XColor channels have 16 bits; multiplying by 257 repeats the byte, so 0x20 becomes 0x2020
    // and 0xff becomes 0xffff.
    color.red = static_cast<unsigned short>(channels[0] * 257);
    color.green = static_cast<unsigned short>(channels[1] * 257);
    color.blue = static_cast<unsigned short>(channels[2] * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    // Allocation can fail when the colormap is full; black is then used, as a screen always has
    // it.
    if (parent.colormap && XAllocColor(display, parent.colormap, &color)) return color.pixel;
    return BlackPixel(display, XScreenNumberOfScreen(parent.screen));
}

// Owns both the window and the connection it was made on, and releases them in that order.
class CX11EmbedWindow : public CEmbedWindow {
public:
    CX11EmbedWindow(Display* display, Window window, int width, int height)
        : m_display(display), m_window(window), m_width(width), m_height(height) {}
    ~CX11EmbedWindow() override {
        {
            // The host may have destroyed its window, and ours with it, already.
            CErrorTrap trap(m_display);
            XDestroyWindow(m_display, m_window);
        }
        // Closed only after the trap's scope has ended, because the trap was built on this
        // connection.
        XCloseDisplay(m_display);
    }

    bool resize(int width, int height) override {
        if (!sizeValid(width, height)) return false;
        CErrorTrap trap(m_display);
        XResizeWindow(m_display, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // The stored size changes only when no error was caught, so width() and height() keep the
        // last accepted size after a failure.
        if (trap.error() != 0) return false;
        m_width = width;
        m_height = height;
        return true;
    }
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    uint64_t id() const override { return m_window; }

private:
    Display* m_display;
    Window m_window;
    int m_width;
    int m_height;
};

class CX11EmbedWindows : public CEmbedWindowService {
public:
    std::unique_ptr<CEmbedWindow> create(uint64_t parent, int width, int height, std::string& error) override {
        if (!sizeValid(width, height)) {
            error = sizeError(width, height);
            return nullptr;
        }
        // X window ids fit in 32 bits, so a larger number cannot name a window. It is refused
        // before a connection is opened.
        if (parent == 0 || parent > 0xffffffffu) {
            error = "No parent window " + windowName(parent);
            return nullptr;
        }
        // From here on every failure path has to close this connection; on success the window
        // object takes it over.
        Display* display = x11::openDisplay(error);
        if (!display) return nullptr;
        Window window = 0;
        {
            CErrorTrap trap(display);
            XWindowAttributes attributes;
            const Status found = XGetWindowAttributes(display, static_cast<Window>(parent), &attributes);
            int code = trap.error();
            // Either sign of failure counts. The X error text is added only when there is a code
            // to describe.
            if (!found || code != 0) {
                error = "No parent window " + windowName(parent);
                if (code != 0) error += " (" + errorText(display, code) + ")";
            } else {
                window = XCreateSimpleWindow(display, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 0, 0, backgroundPixel(display, attributes));
                XMapWindow(display, window);
                // One check covers both creating and mapping the window.
                code = trap.error();
                if (code != 0) {
                    error =
                        "Cannot create a child of window " + windowName(parent) + " (" + errorText(display, code) + ")";
                    // Sent while the trap is still active: if the creation itself failed, the id
                    // names no window and this request raises an error too.
                    XDestroyWindow(display, window);
                    window = 0;
                }
            }
        }
        // The connection is closed here and not in the branches above, so that the trap is gone
        // first.
        if (!window) {
            XCloseDisplay(display);
            return nullptr;
        }
        // Xlib buffers requests; without the flush the mapped window might not appear until some
        // later call sends them.
        XFlush(display);
        return std::make_unique<CX11EmbedWindow>(display, window, width, height);
    }
};

CEmbedWindowService* x11EmbedWindows() {
    static CX11EmbedWindows service;
    return &service;
}

std::atomic<CEmbedWindowService*> gService{nullptr};

}  // namespace

// State shared by the headless service and its windows. The mutex must be held for access to the
// map and to nextId.
struct CHeadlessEmbedWindows::CTable {
    struct CRecord {
        uint64_t parent;
        int width;
        int height;
    };
    mutable std::mutex mutex;
    std::map<uint64_t, CRecord> windows;
    // Counts up from 1, so 0 is never a window's id and the id of a closed window is not given out
    // again.
    uint64_t nextId = 1;
};

namespace {

// Keeps its own copy of the size, so width() and height() need no lock, while find() reads the
// copy in the table. resize() updates both.
class CHeadlessEmbedWindow : public CEmbedWindow {
public:
    CHeadlessEmbedWindow(std::shared_ptr<CHeadlessEmbedWindows::CTable> table, uint64_t id, int width, int height)
        : m_table(std::move(table)), m_id(id), m_width(width), m_height(height) {}
    ~CHeadlessEmbedWindow() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        // Removing the record is what lowers liveCount() and makes find() fail for this id.
        m_table->windows.erase(m_id);
    }

    bool resize(int width, int height) override {
        if (!sizeValid(width, height)) return false;
        std::lock_guard<std::mutex> lock(m_table->mutex);
        auto it = m_table->windows.find(m_id);
        if (it == m_table->windows.end()) return false;
        it->second.width = width;
        it->second.height = height;
        m_width = width;
        m_height = height;
        return true;
    }
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    uint64_t id() const override { return m_id; }

private:
    std::shared_ptr<CHeadlessEmbedWindows::CTable> m_table;
    uint64_t m_id;
    int m_width;
    int m_height;
};

}  // namespace

CHeadlessEmbedWindows::CHeadlessEmbedWindows() : m_table(std::make_shared<CTable>()) {}

CHeadlessEmbedWindows::~CHeadlessEmbedWindows() = default;

std::unique_ptr<CEmbedWindow> CHeadlessEmbedWindows::create(uint64_t parent, int width, int height,
                                                            std::string& error) {
    // Any parent number but 0 is accepted and stored as given; unlike the X11 service, this one
    // does not look the parent up.
    if (parent == 0) {
        error = "No parent window " + windowName(parent);
        return nullptr;
    }
    if (!sizeValid(width, height)) {
        error = sizeError(width, height);
        return nullptr;
    }
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        id = m_table->nextId++;
        m_table->windows[id] = CTable::CRecord{parent, width, height};
    }
    return std::make_unique<CHeadlessEmbedWindow>(m_table, id, width, height);
}

int CHeadlessEmbedWindows::liveCount() const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    return static_cast<int>(m_table->windows.size());
}

// Null outputs are skipped. For an unknown id the outputs stay untouched.
bool CHeadlessEmbedWindows::find(uint64_t id, uint64_t* parent, int* width, int* height) const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    auto it = m_table->windows.find(id);
    if (it == m_table->windows.end()) return false;
    if (parent) *parent = it->second.parent;
    if (width) *width = it->second.width;
    if (height) *height = it->second.height;
    return true;
}

CEmbedWindowService* embedWindowService() {
    CEmbedWindowService* s = gService.load(std::memory_order_acquire);
    return s ? s : x11EmbedWindows();
}

void embedWindowSetService(CEmbedWindowService* service) { gService.store(service, std::memory_order_release); }

}  // namespace platform
}  // namespace qel

#include "platform/linux/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <limits.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>

#include "platform/Blit.h"
#include "platform/MainLoop.h"
#include "platform/linux/WindowCommon.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Errors.h"

namespace qel {
namespace platform {
namespace x11 {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(const char* s, size_t size, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (size < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// One entry of a uri-list as a local path; false when it is not one.
bool localPath(const char* s, size_t size, std::string& path) {
    if (!startsWithNoCase(s, size, "file://")) return false;
    s += 7;
    size -= 7;
    if (startsWithNoCase(s, size, "localhost/")) {
        s += 9;
        size -= 9;
    }
    if (size == 0 || s[0] != '/') return false;  // another host
    path.clear();
    for (size_t i = 0; i < size; ++i) {
        char c = s[i];
        if (c == '%') {
            const int high = i + 2 < size ? hexValue(s[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(s[i + 2]) : -1;
            if (low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\0') return false;
        if (path.size() + 1 >= PATH_MAX) return false;
        path.push_back(c);
    }
    return true;
}

}  // namespace

double desktopScaleFrom(const char* resources, size_t size, const char* gdkScale) {
    double scale = 0.0;
    // The last "Xft.dpi:" line counts, as the resource manager keeps the last.
    size_t start = 0;
    while (resources && start < size) {
        size_t end = start;
        while (end < size && resources[end] != '\n') ++end;
        size_t i = start;
        while (i < end && (resources[i] == ' ' || resources[i] == '\t')) ++i;
        static const char kKey[] = "Xft.dpi";
        const size_t keyLength = sizeof(kKey) - 1;
        if (end - i > keyLength && std::memcmp(resources + i, kKey, keyLength) == 0) {
            i += keyLength;
            while (i < end && (resources[i] == ' ' || resources[i] == '\t')) ++i;
            if (i < end && resources[i] == ':') {
                const std::string value(resources + i + 1, end - i - 1);
                char* stop = nullptr;
                const double dpi = std::strtod(value.c_str(), &stop);
                if (stop != value.c_str() && std::isfinite(dpi) && dpi > 0.0) scale = dpi / 96.0;
            }
        }
        start = end + 1;
    }
    if (scale <= 0.0 && gdkScale && *gdkScale) {
        char* stop = nullptr;
        const double value = std::strtod(gdkScale, &stop);
        if (stop != gdkScale && std::isfinite(value) && value > 0.0) scale = value;
    }
    if (!(scale > 0.0)) return 1.0;
    return std::clamp(std::round(scale * 4.0) / 4.0, 1.0, 4.0);
}

std::vector<std::string> parseUriList(const char* data, size_t size) {
    std::vector<std::string> paths;
    if (!data) return paths;
    std::string path;
    size_t start = 0;
    while (start < size && paths.size() < kMaxDropFiles) {
        size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        size_t length = end - start;
        while (length > 0 && (data[start + length - 1] == '\r' || data[start + length - 1] == ' ')) --length;
        if (length > 0 && data[start] != '#' && localPath(data + start, length, path)) paths.push_back(path);
        start = end + 1;
    }
    return paths;
}

CKeyMapping mapKeysym(uint32_t keysym, const char* text, int textLength) {
    struct CEntry {
        uint32_t keysym;
        CKey key;
    };
    static const CEntry kTable[] = {
        {XK_Escape, CKey::escape},
        {XK_Insert, CKey::insert},
        {XK_KP_Insert, CKey::insert},
        {XK_Delete, CKey::forwardDelete},
        {XK_KP_Delete, CKey::forwardDelete},
        {XK_BackSpace, CKey::backspace},
        {XK_Tab, CKey::tab},
        {XK_ISO_Left_Tab, CKey::tab},
        {XK_KP_Tab, CKey::tab},
        {XK_Return, CKey::enter},
        {XK_KP_Enter, CKey::enter},
        {XK_Home, CKey::home},
        {XK_KP_Home, CKey::home},
        {XK_End, CKey::end},
        {XK_KP_End, CKey::end},
        {XK_Prior, CKey::pageUp},
        {XK_KP_Prior, CKey::pageUp},
        {XK_Next, CKey::pageDown},
        {XK_KP_Next, CKey::pageDown},
        {XK_Left, CKey::left},
        {XK_KP_Left, CKey::left},
        {XK_Right, CKey::right},
        {XK_KP_Right, CKey::right},
        {XK_Up, CKey::up},
        {XK_KP_Up, CKey::up},
        {XK_Down, CKey::down},
        {XK_KP_Down, CKey::down},
    };
    CKeyMapping mapping;
    for (const CEntry& e : kTable) {
        if (e.keysym == keysym) {
            mapping.key = e.key;
            return mapping;
        }
    }
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
        mapping.character = keysym;  // Latin-1 keysyms are their code points
    } else if ((keysym & 0xff000000u) == 0x01000000u) {
        const uint32_t ucs = keysym & 0x00ffffffu;
        if (ucs <= 0x10ffff) mapping.character = ucs;
    } else if (text && textLength == 1) {
        const uint32_t c = static_cast<unsigned char>(text[0]);
        if (c >= 0x20 && c != 0x7f) mapping.character = c;  // control characters are no text
    }
    return mapping;
}

namespace {

// The XDND version spoken.
constexpr long kXdndVersion = 5;
// Largest uri-list read from a drop source.
constexpr long kMaxDropBytes = 4 << 20;

// X coordinates are 16-bit on the wire.
int wireCoordinate(double value) { return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0))); }

class CX11Window;

void setPositionHints(Display* d, Window window, int x, int y);

// The root and parent of `window` (XQueryTree without the children); false
// when it cannot be read.
bool queryParent(Display* d, Window window, Window* root, Window* parent) {
    Window* children = nullptr;
    unsigned count = 0;
    const Status read = XQueryTree(d, window, root, parent, &children, &count);
    if (children) XFree(children);
    return read != 0;
}

struct CAtoms {
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom netWmName;
    Atom utf8String;
    Atom xdndAware;
    Atom xdndEnter;
    Atom xdndPosition;
    Atom xdndStatus;
    Atom xdndLeave;
    Atom xdndDrop;
    Atom xdndFinished;
    Atom xdndSelection;
    Atom xdndTypeList;
    Atom xdndActionCopy;
    Atom uriList;
    Atom dropProperty;
    Atom incr;
    Atom netWmState;
    Atom netWmStateModal;
    Atom netWmWindowType;
    Atom netWmWindowTypeDialog;
    Atom netWorkarea;
    Atom motifWmHints;
    Atom wmState;
    Atom paintRequest;  // private: a window's paint request to itself
};

// The shell's display connection, open while any of its windows lives. Its
// descriptor is watched by the main loop that was current when it opened.
// When the server goes away the connection is dropped and its windows fail
// from then on; the next window opens a new one.
class CConnection {
public:
    // The connection while it works; null when there is none or it broke.
    Display* live() const { return m_display && !connectionLost(m_display) ? m_display : nullptr; }
    // The connection being handled, lost or not (it stays open until the
    // events being handled return): for the event handlers.
    Display* display() const { return m_display; }
    const CAtoms& atoms() const { return m_atoms; }
    double doubleClickTime() const { return m_doubleClickTime; }
    // Device pixels per window unit for new windows and screen coordinates:
    // the scale last set on a window, else the desktop's as read at open.
    double scale() const { return m_setScale > 0.0 ? m_setScale : m_desktopScale; }
    void setScale(double scale) { m_setScale = scale; }
    // The desktop's scale, read again from the display.
    double readDesktopScale();

    bool open(std::string& error);
    void add(Window id, CX11Window* window) { m_windows[id] = window; }
    void remove(Window id);
    bool isOurs(Window id) const { return m_windows.count(id) > 0; }
    // Selects the map, reparent and destroy events of another client's
    // window, once however many of ours lie inside it; unwatch undoes one
    // watch. Our own windows report theirs already and are left alone.
    void watch(Window id);
    void unwatch(Window id);
    // Reads events that a round trip left in Xlib's queue, from the loop.
    void drainLater();
    // Sends the requests made; Xlib may read events meanwhile, which are
    // then drained from the loop. False when the connection broke.
    bool flush() {
        if (!live()) return false;
        XFlush(m_display);
        if (dropIfLost()) return false;
        drainLater();
        return true;
    }
    // Ends a use of the connection by a call that needs no window: closes it
    // when no window is left, else drains what the call's round trips read.
    void release();
    // Closes the connection once no window is left (before the module goes).
    void shutdown();
    // Drops a broken connection unless its events are being handled; true when it broke.
    bool dropIfLost();
    // Hides the pointer over every window of ours, now and made later, or
    // shows it again. Kept across connections.
    void setCursorHidden(bool hidden);
    // The cursor a new window gets: the invisible one while hidden, else None.
    Cursor windowCursor();

private:
    static void onReadable(void* self) { static_cast<CConnection*>(self)->drain(); }
    static void onPosted(void* self);
    static int onError(Display* display, XErrorEvent* event);
    void drain();
    void dispatch(XEvent& event);
    void close();

    Display* m_display = nullptr;
    CAtoms m_atoms{};
    CMainLoop* m_loop = nullptr;
    uint64_t m_watch = 0;
    bool m_drainPosted = false;
    int m_drainDepth = 0;
    double m_doubleClickTime = CClickCounter::kDefaultTime;
    double m_desktopScale = 1.0;
    double m_setScale = 0.0;  // kept across connections
    std::map<Window, CX11Window*> m_windows;
    std::map<Window, int> m_watched;  // foreign windows selected for their structure, with use counts
    bool m_clipboardTried = false;
    bool m_cursorHidden = false;
    Cursor m_invisibleCursor = None;  // made on first use, freed with the connection
};

CConnection gConnection;
std::atomic<Display*> gErrorDisplay{nullptr};  // errors of this connection outside a trap are dropped
std::atomic<XErrorHandler> gPreviousConnectionHandler{nullptr};

class CX11Window : public CNativeWindow {
public:
    CX11Window(Window window, const CWindowParams& params, Window root, int screen, CWindowListener* listener,
               double scale, double doubleClickTime)
        : m_window(window),
          m_kind(params.kind),
          m_root(root),
          m_screen(screen),
          m_listener(listener),
          m_acceptsDrops(params.acceptsDrops),
          m_clicks(doubleClickTime),
          m_scale(scale),
          m_width(params.width),
          m_height(params.height),
          m_paintToken(std::random_device{}()) {}

    ~CX11Window() override {
        m_blit.reset();
        if (!m_registered) return;  // its connection broke and was dropped
        for (const CAncestor& a : m_ancestors) gConnection.unwatch(a.id);
        Display* d = gConnection.live();
        if (d && !m_gone) {
            if (m_dndDropping) dndReply(gConnection.atoms().xdndFinished, 0, None);  // the source waits for it
            releaseFocus();
            CErrorTrap trap(d);  // someone else may have destroyed it already
            XDestroyWindow(d, m_window);
        }
        gConnection.remove(m_window);  // no event reaches this object any more; the last one closes the connection
        gConnection.drainLater();
    }

    uint64_t id() const override { return m_window; }
    void setListener(CWindowListener* listener) override { m_listener = listener; }

    void raise() override {
        Display* d = gConnection.live();
        if (m_gone || !d) return;
        XMapRaised(d, m_window);
        gConnection.flush();
    }

    void minimize() override {
        Display* d = gConnection.live();
        if (m_gone || !d || m_kind != CWindowParams::Kind::topLevel) return;
        // Asks the window manager; without one nothing happens.
        XIconifyWindow(d, m_window, m_screen);
        gConnection.flush();
    }

    bool screenPosition(double* x, double* y) const override {
        *x = *y = 0.0;
        Display* d = gConnection.live();
        if (m_gone || !d) return false;
        int rootX = 0, rootY = 0;
        bool read = false;
        {
            CErrorTrap trap(d);  // someone else may have destroyed it
            read = rootPosition(d, &rootX, &rootY) && trap.error() == 0;
            if (read) movedTo(rootX, rootY, false);
            read = read && isFramePlaced(d, rootX, rootY);
        }
        gConnection.drainLater();
        if (gConnection.dropIfLost()) return false;
        if (!m_movesAsked.empty()) {
            // The manager has not moved it yet: where it goes.
            *x = m_movesAsked.back().first / m_scale;
            *y = m_movesAsked.back().second / m_scale;
            return true;
        }
        if (!read) return false;
        *x = rootX / m_scale;
        *y = rootY / m_scale;
        return true;
    }

    bool frameRect(double* x, double* y, double* width, double* height) const override {
        *width = m_width;
        *height = m_height;
        if (!screenPosition(x, y)) return false;
        // The frame is the ancestor that the root holds.
        Display* d = gConnection.live();
        if (m_kind != CWindowParams::Kind::topLevel || !m_isTracked || m_ancestors.empty() || !d) return true;
        const Window frame = m_ancestors.back().id;
        Window root = None, child = None;
        int fx = 0, fy = 0, inX = 0, inY = 0;
        unsigned fw = 0, fh = 0, border = 0, depth = 0;
        bool read = false;
        {
            CErrorTrap trap(d);  // the manager may have destroyed it meanwhile
            // The content's place inside the frame, which moves with it.
            read = XGetGeometry(d, frame, &root, &fx, &fy, &fw, &fh, &border, &depth) &&
                   XTranslateCoordinates(d, m_window, frame, 0, 0, &inX, &inY, &child) && trap.error() == 0;
        }
        gConnection.drainLater();
        if (!read) return true;
        // Around the content where screenPosition has it: a move asked and
        // not yet made takes the frame along.
        *x -= (inX + double(border)) / m_scale;
        *y -= (inY + double(border)) / m_scale;
        *width = (fw + 2.0 * border) / m_scale;
        *height = (fh + 2.0 * border) / m_scale;
        return true;
    }

    bool setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override {
        if (!windowSizeValid(width, height) || m_gone) return false;
        const int32_t deviceWidth = devicePixels(width, m_scale), deviceHeight = devicePixels(height, m_scale);
        if (!windowSizeValid(deviceWidth, deviceHeight)) return false;
        Display* d = gConnection.live();
        if (!d) return false;
        m_width = width;
        m_height = height;
        const int deviceX = wireCoordinate(x * m_scale), deviceY = wireCoordinate(y * m_scale);
        // A manager reads the hints when the window is mapped (again).
        if (m_kind == CWindowParams::Kind::topLevel) {
            setPositionHints(d, m_window, deviceX, deviceY);
            m_movesAsked.emplace_back(deviceX, deviceY);
            if (m_movesAsked.size() > kMaxMovesAsked) m_movesAsked.pop_front();
        }
        XMoveResizeWindow(d, m_window, deviceX, deviceY, static_cast<unsigned>(deviceWidth),
                          static_cast<unsigned>(deviceHeight));
        return gConnection.flush();
    }

    void show(bool visible) override {
        Display* d = gConnection.live();
        if (m_gone || !d) return;
        if (visible)
            XMapRaised(d, m_window);
        else
            XUnmapWindow(d, m_window);
        gConnection.flush();
    }

    void invalidate(int32_t x, int32_t y, int32_t width, int32_t height) override {
        Display* d = gConnection.live();
        if (m_gone || !d || width <= 0 || height <= 0) return;
        // Device pixels covering the rectangle, in a message only this window
        // sends itself (its token in the data), so that every Expose, the
        // server's or another client's, counts as lost pixels. A window not
        // viewable gets none, as the server would send none; it is exposed
        // when it shows again.
        if (!isViewable(d)) return;
        const double left = std::floor(x * m_scale), top = std::floor(y * m_scale);
        const double right = std::ceil((double(x) + width) * m_scale);
        const double bottom = std::ceil((double(y) + height) * m_scale);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = d;
        event.xclient.window = m_window;
        event.xclient.message_type = gConnection.atoms().paintRequest;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(m_paintToken);
        event.xclient.data.l[1] = wireCoordinate(left);
        event.xclient.data.l[2] = wireCoordinate(top);
        event.xclient.data.l[3] = static_cast<long>(std::min(right - left, double(kMaxWindowSize)));
        event.xclient.data.l[4] = static_cast<long>(std::min(bottom - top, double(kMaxWindowSize)));
        XSendEvent(d, m_window, False, NoEventMask, &event);  // to the window's creator: us only
        gConnection.flush();
    }

    bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) override {
        CX11BlitTarget* target = blitTarget();
        return target && target->blit(pixels, stride, width, height, x, y);
    }
    void beginFrame() override {
        if (CX11BlitTarget* target = blitTarget()) target->beginFrame();
    }
    bool endFrame() override {
        CX11BlitTarget* target = blitTarget();
        return target && target->endFrame();
    }

    // The window's blit target, made on first use; null when the window or its connection is gone.
    CX11BlitTarget* blitTarget() {
        if (m_gone || !gConnection.live()) return nullptr;
        if (!m_blit) {
            std::string error;
            m_blit = CX11BlitTarget::create(m_window, true, error);
            gConnection.drainLater();
        }
        return m_blit.get();
    }

    // Shows `cursor` over the window, the parent's when None.
    void defineCursor(Display* d, Cursor cursor) {
        if (m_gone) return;
        if (cursor != None)
            XDefineCursor(d, m_window, cursor);
        else
            XUndefineCursor(d, m_window);
    }

    void takeFocus() override {
        Display* d = gConnection.live();
        if (m_gone || !d) return;
        Window holder = None;
        int revert = 0;
        XGetInputFocus(d, &holder, &revert);
        if (holder != m_window) m_focusReturn = holder;
        m_isFocusTaken = true;
        XSetInputFocus(d, m_window, RevertToParent, CurrentTime);  // an unmapped window's error is dropped
        gConnection.flush();
    }

    void releaseFocus() override {
        Display* d = gConnection.live();
        if (m_gone || !d || !m_isFocusTaken) return;
        Window holder = None;
        int revert = 0;
        XGetInputFocus(d, &holder, &revert);
        if (holder == m_window) {
            m_isFocusTaken = false;
            bool given = false;
            {
                CErrorTrap trap(d);  // the holder before may be gone or hidden
                XSetInputFocus(d, m_focusReturn, RevertToParent, CurrentTime);
                given = trap.error() == 0;
            }
            if (!given) XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
        }
        gConnection.flush();
    }

    double scale() const override { return m_scale; }
    void setScale(double scale) override {
        if (!(scale > 0.0) || !std::isfinite(scale) || scale == m_scale) return;
        const int32_t deviceWidth = devicePixels(m_width, scale), deviceHeight = devicePixels(m_height, scale);
        if (!windowSizeValid(deviceWidth, deviceHeight)) return;
        m_scale = scale;
        gConnection.setScale(scale);
        // The same size in window units, in device pixels at the new scale.
        Display* d = gConnection.live();
        if (!m_gone && d) {
            XResizeWindow(d, m_window, static_cast<unsigned>(deviceWidth), static_cast<unsigned>(deviceHeight));
            gConnection.flush();
        }
        CWindowEvent event;
        event.type = CWindowEvent::Type::scaleChanged;
        send(event);
    }

    // The connection hands over the window's events.
    void handle(XEvent& event);
    // A map, unmap, reparent or destroy event of any window: those of the
    // windows above ours keep their map states and the chain up to date.
    void structureChanged(const XEvent& event);
    // Reads the chain of windows above ours, watches it and reads their map
    // states (after the watch, so no change is missed), again while the chain
    // changes meanwhile. Without a steady chain invalidate asks the server.
    void trackAncestors(Display* d);
    // The connection broke and is dropped: the window fails from now on.
    void connectionDropped() {
        m_gone = true;
        m_registered = false;
        m_ancestors.clear();
        m_isTracked = false;
        m_dndSource = 0;
        m_dndDropping = false;
        m_blit.reset();
    }

private:
    void send(const CWindowEvent& event) {
        if (m_listener) m_listener->onWindowEvent(event);
    }
    void pointer(CWindowEvent& out, unsigned state, int xRoot, int yRoot) const {
        out.x = xRoot / m_scale;
        out.y = yRoot / m_scale;
        out.isShift = state & ShiftMask;
        out.isCtrl = state & ControlMask;
        out.isAlt = state & Mod1Mask;
        out.isButtonL = state & Button1Mask;
        out.isButtonR = state & Button3Mask;
    }
    void button(const XButtonEvent& e, bool down);
    void key(XKeyEvent& e, bool down);
    void closeRequest();
    // Tells the listener that a top-level window was placed.
    void placed() {
        if (m_kind != CWindowParams::Kind::topLevel) return;
        CWindowEvent out;
        out.type = CWindowEvent::Type::placed;
        send(out);
    }
    void clientMessage(const XClientMessageEvent& e);
    // The window is at (rootX, rootY), device pixels: the moves asked up to
    // the one that put it there are done. When the manager reports it there
    // (`reported`) and no move asked for it, the manager chose the place:
    // all are done.
    void movedTo(int rootX, int rootY, bool reported) const {
        const auto done = std::find(m_movesAsked.begin(), m_movesAsked.end(), std::make_pair(rootX, rootY));
        if (done != m_movesAsked.end())
            m_movesAsked.erase(m_movesAsked.begin(), done + 1);
        else if (reported)
            m_movesAsked.clear();
    }
    // The window's place as the server has it now, device pixels; false
    // when it cannot be read. Call within an error trap.
    bool rootPosition(Display* d, int* rootX, int* rootY) const {
        Window child = None;
        return XTranslateCoordinates(d, m_window, m_root, 0, 0, rootX, rootY, &child);
    }
    void dropArrived(const XSelectionEvent& e);
    void dndReply(Atom type, long accepted, Atom action);
    // The windows from our parent up to the root (left out); false on an error.
    bool readChain(Display* d, std::vector<Window>& chain) const;
    // False while a top-level window's place on the screen says nothing yet:
    // it went into a frame whose notice we have not seen, or into a frame
    // the window manager has not placed (openbox makes it 1x1 at the root's
    // origin, then moves it), one that does not hold the window at
    // (rootX, rootY) whole. Call within an error trap.
    bool isFramePlaced(Display* d, int rootX, int rootY) const;
    // Whether the server would show the window: from the tracked map states,
    // else asked (a round trip).
    bool isViewable(Display* d) const {
        if (!m_isTracked) {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(d, m_window, &attributes) && attributes.map_state == IsViewable;
        }
        if (!m_mapped) return false;
        for (const CAncestor& a : m_ancestors)
            if (!a.mapped) return false;
        return true;
    }

    struct CAncestor {
        Window id;
        bool mapped;
    };

    const Window m_window;
    const CWindowParams::Kind m_kind;
    const Window m_root;
    const int m_screen;
    CWindowListener* m_listener;
    const bool m_acceptsDrops;
    CClickCounter m_clicks;
    double m_scale;   // device pixels per window unit
    int32_t m_width;  // in window units, as last set
    int32_t m_height;
    const uint32_t m_paintToken;         // in our paint requests: tells them from other clients' messages
    Window m_focusReturn = PointerRoot;  // the keyboard focus before takeFocus
    bool m_isFocusTaken = false;         // takeFocus ran since the focus was last given back
    bool m_mapped = false;               // from the server's map and unmap events of the window
    std::vector<CAncestor> m_ancestors;  // parent first, watched
    bool m_isTracked = false;            // m_ancestors holds the chain and its map states
    bool m_gone = false;                 // destroyed by someone else, or its connection broke
    bool m_registered = true;            // known to the connection
    bool m_closeSent = false;            // closeRequest is sent once
    std::unique_ptr<CX11BlitTarget> m_blit;
    // Places asked of a top-level window (device pixels, the oldest first)
    // that it has not reached yet: a manager moves it some time after the
    // request, and tells the window when it did.
    static constexpr size_t kMaxMovesAsked = 64;
    mutable std::deque<std::pair<int, int>> m_movesAsked;
    // The drag over the window (XDND).
    Window m_dndSource = 0;
    bool m_dndAccept = false;
    bool m_dndDropping = false;
    int m_dndX = 0;
    int m_dndY = 0;
};

void CX11Window::handle(XEvent& event) {
    switch (event.type) {
        case Expose: {
            // The server's exposure, or another client's: pixels may be lost.
            CWindowEvent out;
            out.type = CWindowEvent::Type::paint;
            out.x = event.xexpose.x / m_scale;
            out.y = event.xexpose.y / m_scale;
            out.width = event.xexpose.width / m_scale;
            out.height = event.xexpose.height / m_scale;
            out.isRequested = false;
            send(out);
            break;
        }
        case MapNotify:
            if (!event.xmap.send_event && event.xmap.window == m_window) m_mapped = true;
            break;
        case UnmapNotify:
            if (!event.xunmap.send_event && event.xunmap.window == m_window) m_mapped = false;
            break;
        case ReparentNotify:
            if (!event.xreparent.send_event && event.xreparent.window == m_window) {
                trackAncestors(gConnection.display());
                placed();
            }
            break;
        case ConfigureNotify:
            // The server's, or the manager's word (in root coordinates) on
            // where it put the framed window.
            if (event.xconfigure.window == m_window) {
                Display* d = gConnection.live();
                if (!m_movesAsked.empty() && d && !m_gone) {
                    int rootX = 0, rootY = 0;
                    bool read = false;
                    {
                        CErrorTrap trap(d);
                        read = rootPosition(d, &rootX, &rootY) && trap.error() == 0;
                    }
                    if (read) movedTo(rootX, rootY, true);
                }
                placed();
            }
            break;
        case ButtonPress:
        case ButtonRelease:
            button(event.xbutton, event.type == ButtonPress);
            break;
        case MotionNotify: {
            CWindowEvent out;
            out.type = CWindowEvent::Type::pointerMove;
            pointer(out, event.xmotion.state, event.xmotion.x_root, event.xmotion.y_root);
            send(out);
            break;
        }
        case LeaveNotify:
            if (event.xcrossing.mode == NotifyNormal && event.xcrossing.detail != NotifyInferior) {
                CWindowEvent out;
                out.type = CWindowEvent::Type::pointerLeave;
                send(out);
            }
            break;
        case KeyPress:
        case KeyRelease:
            key(event.xkey, event.type == KeyPress);
            break;
        case ClientMessage:
            clientMessage(event.xclient);
            break;
        case SelectionNotify:
            dropArrived(event.xselection);
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == m_window) {
                m_gone = true;
                closeRequest();
            }
            break;
        default:
            break;
    }
}

void CX11Window::button(const XButtonEvent& e, bool down) {
    CWindowEvent out;
    const unsigned number = e.button;
    // The state is from before the event: the button itself is down after a
    // press and up after a release.
    unsigned state = e.state;
    const unsigned mask = number == Button1 ? Button1Mask : number == Button3 ? Button3Mask : 0;
    state = down ? state | mask : state & ~mask;
    pointer(out, state, e.x_root, e.y_root);
    if (number == Button4 || number == Button5) {
        if (!down) return;
        out.type = CWindowEvent::Type::wheel;
        out.delta = number == Button4 ? 1 : -1;
        send(out);
        return;
    }
    if (number == 6 || number == 7) return;  // horizontal wheel
    if (number == Button1)
        out.button = kButtonLeft;
    else if (number == Button3)
        out.button = kButtonRight;
    else if (number == Button2)
        out.button = kButtonMiddle;
    else
        out.button = static_cast<int32_t>(number) - 5;  // 8 and 9 are the extra buttons 3 and 4
    out.type = down ? CWindowEvent::Type::buttonDown : CWindowEvent::Type::buttonUp;
    out.clickCount = down ? m_clicks.press(out.button, e.time / 1000.0, out.x, out.y) : m_clicks.release(out.button);
    send(out);
}

void CX11Window::key(XKeyEvent& e, bool down) {
    char text[16];
    KeySym keysym = NoSymbol;
    const int length = XLookupString(&e, text, sizeof(text), &keysym, nullptr);
    const CKeyMapping mapping = mapKeysym(static_cast<uint32_t>(keysym), text, length);
    if (mapping.key == CKey::none && mapping.character == 0) return;  // dead keys, bare modifiers
    CWindowEvent out;
    out.type = down ? CWindowEvent::Type::keyDown : CWindowEvent::Type::keyUp;
    out.key = mapping.key;
    out.character = mapping.character;
    out.isShift = e.state & ShiftMask;
    out.isCtrl = e.state & ControlMask;
    out.isAlt = e.state & Mod1Mask;
    send(out);
}

void CX11Window::closeRequest() {
    if (m_closeSent) return;
    m_closeSent = true;
    CWindowEvent out;
    out.type = CWindowEvent::Type::closeRequest;
    send(out);
}

void CX11Window::dndReply(Atom type, long accepted, Atom action) {
    Display* d = gConnection.live();
    if (!m_dndSource || !d) return;
    XEvent reply;
    std::memset(&reply, 0, sizeof(reply));
    reply.xclient.type = ClientMessage;
    reply.xclient.display = d;
    reply.xclient.window = m_dndSource;
    reply.xclient.message_type = type;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(m_window);
    reply.xclient.data.l[1] = accepted;
    reply.xclient.data.l[2] = type == gConnection.atoms().xdndFinished ? static_cast<long>(action) : 0;
    reply.xclient.data.l[4] = type == gConnection.atoms().xdndStatus ? static_cast<long>(action) : 0;
    XSendEvent(d, m_dndSource, False, NoEventMask, &reply);  // a vanished source's error is dropped
    gConnection.flush();
}

void CX11Window::clientMessage(const XClientMessageEvent& e) {
    const CAtoms& atoms = gConnection.atoms();
    Display* d = gConnection.display();
    if (e.message_type == atoms.paintRequest) {
        // Ours only when it carries our token; another client's shows nothing.
        if (e.format != 32 || static_cast<uint32_t>(e.data.l[0]) != m_paintToken) return;
        CWindowEvent out;
        out.type = CWindowEvent::Type::paint;
        out.x = static_cast<int32_t>(e.data.l[1]) / m_scale;
        out.y = static_cast<int32_t>(e.data.l[2]) / m_scale;
        out.width = static_cast<int32_t>(e.data.l[3]) / m_scale;
        out.height = static_cast<int32_t>(e.data.l[4]) / m_scale;
        out.isRequested = true;
        send(out);
        return;
    }
    if (e.message_type == atoms.wmProtocols) {
        if (static_cast<Atom>(e.data.l[0]) == atoms.wmDeleteWindow) closeRequest();
        return;
    }
    if (!m_acceptsDrops || e.format != 32) return;
    const Window source = static_cast<Window>(e.data.l[0]);
    if (e.message_type == atoms.xdndEnter) {
        m_dndSource = source;
        m_dndAccept = false;
        m_dndDropping = false;
        if (e.data.l[1] & 1) {  // more than three types: the list is on the source
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            {
                CErrorTrap trap(d);
                if (XGetWindowProperty(d, source, atoms.xdndTypeList, 0, 1024, False, XA_ATOM, &type, &format, &count,
                                       &after, &data) == Success &&
                    type == XA_ATOM && format == 32 && data) {
                    const Atom* list = reinterpret_cast<const Atom*>(data);
                    for (unsigned long i = 0; i < count; ++i)
                        if (list[i] == atoms.uriList) m_dndAccept = true;
                }
            }
            if (data) XFree(data);
            gConnection.drainLater();
        } else {
            for (int i = 2; i < 5; ++i)
                if (static_cast<Atom>(e.data.l[i]) == atoms.uriList) m_dndAccept = true;
        }
    } else if (e.message_type == atoms.xdndPosition) {
        if (source != m_dndSource) return;
        m_dndX = static_cast<int>((static_cast<unsigned long>(e.data.l[2]) >> 16) & 0xffff);
        m_dndY = static_cast<int>(static_cast<unsigned long>(e.data.l[2]) & 0xffff);
        dndReply(atoms.xdndStatus, m_dndAccept ? 1 : 0, m_dndAccept ? atoms.xdndActionCopy : None);
    } else if (e.message_type == atoms.xdndLeave) {
        if (source != m_dndSource) return;
        m_dndSource = 0;
        m_dndAccept = false;
        m_dndDropping = false;
    } else if (e.message_type == atoms.xdndDrop) {
        if (source != m_dndSource) return;
        if (!m_dndAccept) {
            dndReply(atoms.xdndFinished, 0, None);
            m_dndSource = 0;
            return;
        }
        m_dndDropping = true;
        const Time time = static_cast<Time>(e.data.l[2]);
        XConvertSelection(d, atoms.xdndSelection, atoms.uriList, atoms.dropProperty, m_window, time);
        gConnection.flush();
    }
}

void CX11Window::dropArrived(const XSelectionEvent& e) {
    const CAtoms& atoms = gConnection.atoms();
    if (!m_dndDropping || e.selection != atoms.xdndSelection) return;
    m_dndDropping = false;
    std::vector<std::string> files;
    if (e.property != None) {
        Display* d = gConnection.display();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        {
            // Read before it is deleted: deleting an INCR property would ask
            // the source for the first piece of a transfer that is refused.
            CErrorTrap trap(d);
            if (XGetWindowProperty(d, m_window, e.property, 0, kMaxDropBytes / 4, False, AnyPropertyType, &type,
                                   &format, &count, &after, &data) == Success &&
                type != atoms.incr) {
                if (format == 8 && data) {
                    size_t size = count;
                    if (after > 0) {  // cut: the last entry may be incomplete
                        while (size > 0 && data[size - 1] != '\n') --size;
                    }
                    files = parseUriList(reinterpret_cast<const char*>(data), size);
                }
                XDeleteProperty(d, m_window, e.property);
            }
        }
        if (data) XFree(data);
        gConnection.drainLater();
    }
    const int x = m_dndX, y = m_dndY;
    dndReply(atoms.xdndFinished, files.empty() ? 0 : 1, files.empty() ? None : atoms.xdndActionCopy);
    m_dndSource = 0;
    m_dndAccept = false;
    if (files.empty()) return;
    CWindowEvent out;
    out.type = CWindowEvent::Type::dropFiles;
    out.x = x / m_scale;
    out.y = y / m_scale;
    out.files = &files;
    send(out);
}

void CX11Window::structureChanged(const XEvent& event) {
    if (event.xany.send_event || m_ancestors.empty()) return;  // another client's word is no state
    // Only structure events are selected, none of subwindows: each is about
    // the window it was reported on.
    const Window window = event.xany.window;
    auto it = std::find_if(m_ancestors.begin(), m_ancestors.end(), [&](const CAncestor& a) { return a.id == window; });
    if (it == m_ancestors.end()) return;
    if (event.type == MapNotify || event.type == UnmapNotify) {
        it->mapped = event.type == MapNotify;
    } else if (event.type == ReparentNotify) {
        trackAncestors(gConnection.display());
    } else {
        // Ours goes with it; the connection forgets the watch, whose id may be reused.
        m_ancestors.erase(it);
        m_isTracked = false;
    }
}

bool CX11Window::readChain(Display* d, std::vector<Window>& chain) const {
    chain.clear();
    Window window = m_window;
    for (int depth = 0; depth < 256; ++depth) {
        Window root = None, parent = None;
        if (!queryParent(d, window, &root, &parent)) return false;  // errors are dropped
        if (parent == None || parent == root) return true;
        chain.push_back(parent);
        window = parent;
    }
    return false;
}

bool CX11Window::isFramePlaced(Display* d, int rootX, int rootY) const {
    if (m_kind != CWindowParams::Kind::topLevel) return true;
    Window root = None, parent = None;
    if (!queryParent(d, m_window, &root, &parent) || parent == None) return false;
    if (parent == root) return true;
    Window frame = None;
    if (m_isTracked) {
        // A parent other than the tracked one: its reparent notice is on its way.
        if (m_ancestors.empty() || m_ancestors.front().id != parent) return false;
        frame = m_ancestors.back().id;
    } else {
        std::vector<Window> chain;
        if (!readChain(d, chain) || chain.empty()) return false;
        frame = chain.back();
    }
    int fx = 0, fy = 0, wx = 0, wy = 0;
    unsigned fw = 0, fh = 0, border = 0, ww = 0, wh = 0, wb = 0, depth = 0;
    if (!XGetGeometry(d, frame, &root, &fx, &fy, &fw, &fh, &border, &depth)) return false;
    if (!XGetGeometry(d, m_window, &root, &wx, &wy, &ww, &wh, &wb, &depth)) return false;
    const long right = long(fx) + fw + 2L * border, bottom = long(fy) + fh + 2L * border;
    return rootX >= fx && rootY >= fy && rootX + long(ww) <= right && rootY + long(wh) <= bottom;
}

void CX11Window::trackAncestors(Display* d) {
    // The old chain stays watched until the new one is, so a window in both
    // reports all the while.
    const std::vector<CAncestor> previous = std::move(m_ancestors);
    m_ancestors.clear();
    m_isTracked = false;
    std::vector<Window> chain, again;
    bool read = !m_gone && gConnection.live() && readChain(d, chain);
    for (int attempt = 0; read && !m_isTracked && attempt < 4; ++attempt) {
        for (Window w : chain) gConnection.watch(w);
        read = readChain(d, again);
        if (read && again == chain) {
            std::vector<CAncestor> states;
            for (Window w : chain) {
                XWindowAttributes attributes{};
                if (!XGetWindowAttributes(d, w, &attributes)) break;
                states.push_back({w, attributes.map_state != IsUnmapped});
            }
            if (states.size() == chain.size()) {
                m_ancestors = std::move(states);
                m_isTracked = true;
                break;
            }
            read = false;  // one went away: so does ours
        }
        for (Window w : chain) gConnection.unwatch(w);
        chain.swap(again);
    }
    for (const CAncestor& a : previous) gConnection.unwatch(a.id);
    gConnection.drainLater();  // what the round trips read
}

void CConnection::watch(Window id) {
    if (!live() || isOurs(id)) return;
    if (m_watched[id]++ > 0) return;
    XSelectInput(m_display, id, StructureNotifyMask);  // a window gone meanwhile: the error is dropped
}

void CConnection::unwatch(Window id) {
    auto it = m_watched.find(id);
    if (it == m_watched.end() || --it->second > 0) return;
    m_watched.erase(it);
    if (live()) XSelectInput(m_display, id, NoEventMask);
}

int CConnection::onError(Display* display, XErrorEvent* event) {
    if (display == gErrorDisplay) return 0;
    XErrorHandler previous = gPreviousConnectionHandler.load();
    return previous ? previous(display, event) : 0;
}

bool CConnection::open(std::string& error) {
    if (dropIfLost() && m_display) {  // still handling its events
        error = "The X connection was lost";
        return false;
    }
    if (m_display) return true;
    m_display = openDisplay(error);
    if (!m_display) return false;
    struct CName {
        const char* name;
        Atom CAtoms::*atom;
    };
    static const CName kNames[] = {
        {"WM_PROTOCOLS", &CAtoms::wmProtocols},
        {"WM_DELETE_WINDOW", &CAtoms::wmDeleteWindow},
        {"_NET_WM_NAME", &CAtoms::netWmName},
        {"UTF8_STRING", &CAtoms::utf8String},
        {"XdndAware", &CAtoms::xdndAware},
        {"XdndEnter", &CAtoms::xdndEnter},
        {"XdndPosition", &CAtoms::xdndPosition},
        {"XdndStatus", &CAtoms::xdndStatus},
        {"XdndLeave", &CAtoms::xdndLeave},
        {"XdndDrop", &CAtoms::xdndDrop},
        {"XdndFinished", &CAtoms::xdndFinished},
        {"XdndSelection", &CAtoms::xdndSelection},
        {"XdndTypeList", &CAtoms::xdndTypeList},
        {"XdndActionCopy", &CAtoms::xdndActionCopy},
        {"text/uri-list", &CAtoms::uriList},
        {"QEL_DROP", &CAtoms::dropProperty},
        {"INCR", &CAtoms::incr},
        {"_NET_WM_STATE", &CAtoms::netWmState},
        {"_NET_WM_STATE_MODAL", &CAtoms::netWmStateModal},
        {"_NET_WM_WINDOW_TYPE", &CAtoms::netWmWindowType},
        {"_NET_WM_WINDOW_TYPE_DIALOG", &CAtoms::netWmWindowTypeDialog},
        {"_NET_WORKAREA", &CAtoms::netWorkarea},
        {"_MOTIF_WM_HINTS", &CAtoms::motifWmHints},
        {"WM_STATE", &CAtoms::wmState},
        {"QEL_PAINT_REQUEST", &CAtoms::paintRequest},
    };
    constexpr int kCount = sizeof(kNames) / sizeof(kNames[0]);
    char* names[kCount];
    Atom values[kCount];
    for (int i = 0; i < kCount; ++i) names[i] = const_cast<char*>(kNames[i].name);
    XInternAtoms(m_display, names, kCount, False, values);
    for (int i = 0; i < kCount; ++i) m_atoms.*(kNames[i].atom) = values[i];

    m_doubleClickTime = CClickCounter::kDefaultTime;
    if (const char* text = XGetDefault(m_display, "qel", "multiClickTime")) {
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (end != text && ms > 0 && ms <= 5000) m_doubleClickTime = ms / 1000.0;
    }

    m_desktopScale = readDesktopScale();
    m_setScale = 0.0;

    gErrorDisplay = m_display;
    XErrorHandler previous = XSetErrorHandler(&CConnection::onError);
    if (previous != &CConnection::onError) gPreviousConnectionHandler.store(previous);

    if (!m_clipboardTried) {
        m_clipboardTried = true;
        std::string ignored;
        installClipboard(ignored);
    }
    m_loop = &mainLoop();
    m_watch = m_loop->addWatch(ConnectionNumber(m_display), &CConnection::onReadable, this);
    return true;
}

void CConnection::close() {
    if (!m_display) return;
    m_loop->removeWatch(m_watch);
    m_watch = 0;
    m_loop = nullptr;
    // A drain still posted may never run (its loop may go first); the next
    // connection posts its own.
    m_drainPosted = false;
    m_setScale = 0.0;
    m_watched.clear();
    if (m_invisibleCursor != None && !connectionLost(m_display)) XFreeCursor(m_display, m_invisibleCursor);
    m_invisibleCursor = None;
    gErrorDisplay = nullptr;
    XErrorHandler current = XSetErrorHandler(gPreviousConnectionHandler.load());
    if (current != &CConnection::onError) XSetErrorHandler(current);  // someone installed theirs meanwhile
    closeDisplay(m_display);
    m_display = nullptr;
}

double CConnection::readDesktopScale() {
    // The resources of the display's first screen, as Xlib reads them; at most 256 KiB.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(m_display, RootWindow(m_display, 0), XA_RESOURCE_MANAGER, 0, 65536, False,
                                         XA_STRING, &type, &format, &count, &after, &data) == Success &&
                      data && type == XA_STRING && format == 8;
    const double scale = desktopScaleFrom(read ? reinterpret_cast<const char*>(data) : nullptr, read ? count : 0,
                                          std::getenv("GDK_SCALE"));
    if (data) XFree(data);
    return scale;
}

bool CConnection::dropIfLost() {
    if (!m_display || !connectionLost(m_display)) return false;
    if (m_drainDepth > 0) return true;  // when the events being handled return
    for (auto& entry : m_windows) entry.second->connectionDropped();
    m_windows.clear();
    close();
    return true;
}

void CConnection::shutdown() {
    if (!m_display || m_drainDepth > 0 || dropIfLost()) return;
    if (m_windows.empty()) close();
}

void CConnection::release() {
    if (!m_display || dropIfLost()) return;
    if (m_windows.empty() && m_drainDepth == 0)
        close();
    else
        drainLater();
}

void CConnection::setCursorHidden(bool hidden) {
    m_cursorHidden = hidden;
    Display* d = live();
    if (!d || m_windows.empty()) return;
    const Cursor cursor = windowCursor();
    for (auto& entry : m_windows) entry.second->defineCursor(d, cursor);
    flush();
}

Cursor CConnection::windowCursor() {
    Display* d = live();
    if (!m_cursorHidden || !d) return None;
    if (m_invisibleCursor == None) {
        // A 1x1 cursor whose mask shows nothing.
        static const char kZero[1] = {0};
        const Pixmap bitmap = XCreateBitmapFromData(d, DefaultRootWindow(d), kZero, 1, 1);
        if (bitmap == None) return None;
        XColor black;
        std::memset(&black, 0, sizeof(black));
        m_invisibleCursor = XCreatePixmapCursor(d, bitmap, bitmap, &black, &black, 0, 0);
        XFreePixmap(d, bitmap);
    }
    return m_invisibleCursor;
}

void CConnection::remove(Window id) {
    m_windows.erase(id);
    if (m_windows.empty() && m_drainDepth == 0) close();
}

void CConnection::drainLater() {
    if (!live() || m_drainPosted || QLength(m_display) == 0) return;
    m_drainPosted = true;
    m_loop->post(&CConnection::onPosted, this);
}

void CConnection::onPosted(void* self) {
    auto* connection = static_cast<CConnection*>(self);
    connection->m_drainPosted = false;
    connection->drain();
}

void CConnection::drain() {
    if (!m_display) return;
    ++m_drainDepth;
    XEvent event;
    while (live() && XPending(m_display) > 0) {
        XNextEvent(m_display, &event);
        if (event.type == MotionNotify) {
            // Only the last of consecutive motions of a window counts.
            XEvent next;
            while (live() && XEventsQueued(m_display, QueuedAfterReading) > 0) {
                XPeekEvent(m_display, &next);
                if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
                XNextEvent(m_display, &event);
            }
        }
        dispatch(event);
    }
    --m_drainDepth;
    if (m_drainDepth > 0 || dropIfLost()) return;
    if (m_windows.empty()) close();
}

void CConnection::dispatch(XEvent& event) {
    if (event.type == MapNotify || event.type == UnmapNotify || event.type == ReparentNotify ||
        event.type == DestroyNotify) {
        for (auto& entry : m_windows) entry.second->structureChanged(event);
        if (event.type == DestroyNotify && !event.xany.send_event) m_watched.erase(event.xdestroywindow.window);
    }
    const Window target = event.type == DestroyNotify ? event.xdestroywindow.window : event.xany.window;
    auto it = m_windows.find(target);
    if (it == m_windows.end()) return;
    it->second->handle(event);  // may destroy the window
}

// Asks the window manager to put a top-level window at (x, y), in device
// pixels: the position given is the content's (static gravity), the same one
// screenPosition reads back. A position the program gives is one the user
// asked for (the button opened the window there): managers that honour only
// a user's position place the window at their own choice otherwise.
void setPositionHints(Display* d, Window window, int x, int y) {
    XSizeHints hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.flags = USPosition | PPosition | PWinGravity;
    hints.x = x;  // obsolete fields, still read by some managers
    hints.y = y;
    hints.win_gravity = StaticGravity;
    XSetWMNormalHints(d, window, &hints);
}

// Asks the window manager to put a top-level window where we create or move
// it (see setPositionHints), without a frame. Set before the window is first
// mapped.
void placeAsIs(Display* d, Window window, const CAtoms& atoms, int x, int y) {
    setPositionHints(d, window, x, y);
    // Flags, functions, decorations, input mode, status; only the decorations are set.
    constexpr long kDecorationsFlag = 1L << 1;
    const long motif[5] = {kDecorationsFlag, 0, 0, 0, 0};
    XChangeProperty(d, window, atoms.motifWmHints, atoms.motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
}

// The top-level window holding `window` (a host's inner child, say): the
// nearest window from it upwards that the window manager gave WM_STATE, else
// the child of the root it lies in; `window` itself when it cannot be read.
Window topLevelOf(Display* d, Window window, const CAtoms& atoms) {
    Window current = window;
    for (int depth = 0; depth < 256; ++depth) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int read = XGetWindowProperty(d, current, atoms.wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                            &count, &after, &data);
        if (data) XFree(data);
        if (read == Success && type != None) return current;
        Window root = None, parent = None;
        if (!queryParent(d, current, &root, &parent) || parent == None) return window;
        if (parent == root) return current;
        current = parent;
    }
    return window;
}

// The number of the screen whose root is `root`; the default screen when none is.
int screenOf(Display* d, Window root) {
    for (int i = 0; i < ScreenCount(d); ++i)
        if (RootWindow(d, i) == root) return i;
    return DefaultScreen(d);
}

// The root window of `screen`, narrowed to the first desktop's work area when
// the desktop sets one (CARDINAL x, y, width, height per desktop) that lies
// inside the root; a malformed one is ignored.
CScreenArea screenArea(Display* d, int screen, Atom workArea) {
    const Window root = RootWindow(d, screen);
    int64_t rootWidth = DisplayWidth(d, screen);
    int64_t rootHeight = DisplayHeight(d, screen);
    Window ignored = None;
    int gx = 0, gy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(d, root, &ignored, &gx, &gy, &width, &height, &border, &depth)) {  // it follows resizes
        rootWidth = width;
        rootHeight = height;
    }
    CScreenArea area;
    area.width = static_cast<double>(rootWidth);
    area.height = static_cast<double>(rootHeight);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, workArea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && count == 4 && after % 16 == 0) {
        const long* values = reinterpret_cast<const long*>(data);  // format 32 comes as longs
        const int64_t x = static_cast<uint32_t>(values[0]);
        const int64_t y = static_cast<uint32_t>(values[1]);
        const int64_t w = static_cast<uint32_t>(values[2]);
        const int64_t h = static_cast<uint32_t>(values[3]);
        if (w > 0 && h > 0 && x + w <= rootWidth && y + h <= rootHeight) {
            area.x = static_cast<double>(x);
            area.y = static_cast<double>(y);
            area.width = static_cast<double>(w);
            area.height = static_cast<double>(h);
        }
    }
    if (data) XFree(data);
    return area;
}

class CSystem : public CWindowSystem {
public:
    std::vector<CScreenArea> screens() override {
        std::vector<CScreenArea> areas;
        std::string error;
        if (!gConnection.open(error)) return areas;
        Display* d = gConnection.live();
        if (d) {
            const int main = DefaultScreen(d);
            areas.push_back(screenArea(d, main, gConnection.atoms().netWorkarea));
            for (int i = 0; i < ScreenCount(d); ++i)
                if (i != main) areas.push_back(screenArea(d, i, gConnection.atoms().netWorkarea));
            if (connectionLost(d)) areas.clear();
            const double scale = gConnection.scale();
            for (CScreenArea& area : areas) {
                area.x /= scale;
                area.y /= scale;
                area.width /= scale;
                area.height /= scale;
            }
        }
        gConnection.release();
        return areas;
    }

    bool pointerPosition(double* x, double* y) override {
        *x = *y = 0.0;
        std::string error;
        if (!gConnection.open(error)) return false;
        Display* d = gConnection.live();
        bool read = false;
        if (d) {
            Window root = None, child = None;
            int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
            unsigned mask = 0;
            // False when the pointer is on another screen of the display.
            read = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) &&
                   !connectionLost(d);
            *x = read ? rootX / gConnection.scale() : 0;
            *y = read ? rootY / gConnection.scale() : 0;
        }
        gConnection.release();
        return read;
    }

    void warpPointer(double x, double y) override {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        std::string error;
        if (!gConnection.open(error)) return;
        if (Display* d = gConnection.live()) {
            const double scale = gConnection.scale();
            XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, wireCoordinate(x * scale),
                         wireCoordinate(y * scale));
            gConnection.flush();
        }
        gConnection.release();
    }

    void setCursorVisible(bool visible) override { gConnection.setCursorHidden(!visible); }

    double desktopScale() override {
        std::string error;
        if (!gConnection.open(error)) return 1.0;
        const double scale = gConnection.live() ? gConnection.scale() : 1.0;
        gConnection.release();
        return scale;
    }

    std::unique_ptr<CNativeWindow> create(const CWindowParams& params, CWindowListener* listener,
                                          std::string& error) override {
        error = windowParamsError(params);
        if (!error.empty()) return nullptr;
        const bool child = params.kind == CWindowParams::Kind::child;
        if (!gConnection.open(error)) return nullptr;
        Display* d = gConnection.display();
        const CAtoms& atoms = gConnection.atoms();
        const double scale = gConnection.scale();
        const int32_t deviceWidth = devicePixels(params.width, scale);
        const int32_t deviceHeight = devicePixels(params.height, scale);
        if (!windowSizeValid(deviceWidth, deviceHeight)) {
            error = windowSizeError(deviceWidth, deviceHeight) + " in device pixels";
            gConnection.release();
            return nullptr;
        }
        Window window = 0;
        Window root = DefaultRootWindow(d);
        bool failed = false;
        {
            CErrorTrap trap(d);
            if (params.parent != 0) {
                XWindowAttributes attributes;
                const Status found = XGetWindowAttributes(d, static_cast<Window>(params.parent), &attributes);
                const int code = trap.error();
                if (!found || code != 0) {
                    failed = true;
                    error = "No parent window " + windowName(params.parent);
                    if (code != 0) error += " (" + errorText(d, code) + ")";
                } else {
                    root = attributes.root;
                }
            }
            if (!failed) {
                XSetWindowAttributes attributes;
                std::memset(&attributes, 0, sizeof(attributes));
                attributes.background_pixmap = None;
                attributes.override_redirect = params.kind == CWindowParams::Kind::popup;
                attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                        LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask |
                                        FocusChangeMask;
                const Window parent = child ? static_cast<Window>(params.parent) : root;
                window = XCreateWindow(d, parent, wireCoordinate(params.x * scale), wireCoordinate(params.y * scale),
                                       static_cast<unsigned>(deviceWidth), static_cast<unsigned>(deviceHeight), 0,
                                       CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixmap | CWOverrideRedirect | CWEventMask, &attributes);
                if (!child) {
                    if (params.parent != 0)
                        XSetTransientForHint(d, window, topLevelOf(d, static_cast<Window>(params.parent), atoms));
                    if (params.kind == CWindowParams::Kind::topLevel)
                        placeAsIs(d, window, atoms, wireCoordinate(params.x * scale), wireCoordinate(params.y * scale));
                    if (params.kind == CWindowParams::Kind::topLevel && params.isModal) {
                        // Read by the window manager when the window is mapped.
                        const Atom state[] = {atoms.netWmStateModal};
                        const Atom type[] = {atoms.netWmWindowTypeDialog};
                        XChangeProperty(d, window, atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(state), 1);
                        XChangeProperty(d, window, atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(type), 1);
                    }
                    Atom protocols[] = {atoms.wmDeleteWindow};
                    XSetWMProtocols(d, window, protocols, 1);
                    if (!params.title.empty()) {
                        XStoreName(d, window, params.title.c_str());
                        XChangeProperty(d, window, atoms.netWmName, atoms.utf8String, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(params.title.data()),
                                        static_cast<int>(params.title.size()));
                    }
                }
                const Cursor cursor = gConnection.windowCursor();
                if (cursor != None) XDefineCursor(d, window, cursor);
                if (params.acceptsDrops) {
                    const long version = kXdndVersion;
                    XChangeProperty(d, window, atoms.xdndAware, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&version), 1);
                }
                const int code = trap.error();
                if (connectionLost(d)) {
                    error = "The X connection was lost";
                    window = 0;
                } else if (code != 0) {
                    error = "Cannot create a window (" + errorText(d, code) + ")";
                    if (window) XDestroyWindow(d, window);
                    window = 0;
                }
            }
        }
        if (!window) {
            if (gConnection.dropIfLost())
                error = "The X connection was lost";
            else
                gConnection.remove(0);  // closes the connection when no window uses it
            return nullptr;
        }
        auto created = std::make_unique<CX11Window>(window, params, root, screenOf(d, root), listener, scale,
                                                    gConnection.doubleClickTime());
        gConnection.add(window, created.get());
        created->trackAncestors(d);
        return created;
    }
};

}  // namespace

CWindowSystem* windowSystem() {
    static CSystem system;
    return &system;
}

void shutdownWindowSystem() { gConnection.shutdown(); }

}  // namespace x11
}  // namespace platform
}  // namespace qel

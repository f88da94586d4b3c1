#include "platform/linux/X11Clipboard.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/Clipboard.h"
#include "platform/MainLoop.h"
#include "platform/linux/X11Errors.h"

namespace qel {
namespace platform {
namespace x11 {

namespace {

// Text from another program larger than this is not taken.
constexpr long kMaxReadBytes = 16l << 20;
// How long a read or write waits for the server and the owner, all steps
// together. An owner that answers on the thread that reads (a host owning the
// clipboard) never answers in time: this bounds how long it stalls.
constexpr int kTimeoutMs = 500;

using Clock = std::chrono::steady_clock;

// UTF-8 as Latin-1: characters beyond it, and bytes that are no UTF-8, become '?'.
std::vector<uint8_t> latin1FromUtf8(const std::vector<uint8_t>& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const uint8_t b = text[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t c = 0;
        uint8_t low = 0x80, high = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        bool valid = len > 0 && len <= size - i;
        for (size_t k = 1; valid && k < len; ++k) {
            const uint8_t next = text[i + k];
            valid = k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(c < 0x100 ? static_cast<uint8_t>(c) : '?');
        i += len;
    }
    return out;
}

struct CXFree {
    void operator()(unsigned char* p) const {
        if (p) XFree(p);
    }
};

struct CNotifyMatch {
    Window window;
    Atom selection;
    Atom target;
    Time time;
};

Bool isSelectionNotify(Display*, XEvent* event, XPointer arg) {
    const auto* m = reinterpret_cast<const CNotifyMatch*>(arg);
    const XSelectionEvent& e = event->xselection;
    return event->type == SelectionNotify && e.requestor == m->window && e.selection == m->selection &&
           e.target == m->target && (m->time == CurrentTime || e.time == m->time);
}

struct CPropertyMatch {
    Window window;
    Atom atom;
};

Bool isPropertyNewValue(Display*, XEvent* event, XPointer arg) {
    const auto* m = reinterpret_cast<const CPropertyMatch*>(arg);
    const XPropertyEvent& e = event->xproperty;
    return event->type == PropertyNotify && e.window == m->window && e.atom == m->atom && e.state == PropertyNewValue;
}

// One static instance: closing resets it, so a caller that kept the service
// gets false rather than a dangling object.
class CX11Clipboard : public CClipboard {
public:
    bool open(std::string& error);
    void close();
    bool isOpen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_display != nullptr;
    }

    bool read(std::vector<CClipboardItem>& items) override;
    bool writeUtf8(const uint8_t* data, size_t size) override;

private:
    enum class Fetch { ok, refused, failed, late };

    static void onReadable(void* self);
    // The members below run with m_mutex held and a display open.
    bool live() const { return m_display && !connectionLost(m_display); }
    void drain();
    void answer(const XSelectionRequestEvent& request);
    bool waitFor(Bool (*match)(Display*, XEvent*, XPointer), XPointer arg, Clock::time_point deadline, XEvent* event);
    // CurrentTime when the server does not answer by `deadline`.
    Time serverTime(Clock::time_point deadline);
    Fetch fetch(Atom target, Time time, Clock::time_point deadline, CClipboardData& out);
    // The pieces of an INCR transfer into `property`, up to the empty one;
    // each piece may take the timeout.
    Fetch fetchPieces(Atom property, Atom target, CClipboardData& out);
    size_t maxPropertyBytes() const;
    void postIfQueued();
    // Closes the connection; the caller holds the main-thread lock and m_mutex.
    void closeLocked();

    std::mutex m_mutex;
    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = None;
    Atom m_utf8 = None;
    Atom m_targets = None;
    Atom m_text = None;
    Atom m_incr = None;
    Atom m_property = None;  // where owners put what we asked for
    Atom m_timeAtom = None;  // touched to get a server time
    std::vector<uint8_t> m_copy;
    bool m_owned = false;
    Time m_ownedSince = CurrentTime;  // the server time we took the selection at
    bool m_drainPosted = false;
    CMainLoop* m_loop = nullptr;
    uint64_t m_watch = 0;
};

bool CX11Clipboard::open(std::string& error) {
    Display* display = openDisplay(error);
    if (!display) return false;
    const char* names[] = {"CLIPBOARD", "UTF8_STRING",   "TARGETS",           "TEXT",
                           "INCR",      "QEL_CLIPBOARD", "QEL_CLIPBOARD_TIME"};
    Atom atoms[7] = {None};
    if (!XInternAtoms(display, const_cast<char**>(names), 7, False, atoms)) {
        error = "Cannot name the X11 clipboard atoms";
        closeDisplay(display);
        return false;
    }
    const Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes;
    attributes.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                        CWEventMask, &attributes);
    XFlush(display);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_display = display;
        m_window = window;
        m_clipboard = atoms[0];
        m_utf8 = atoms[1];
        m_targets = atoms[2];
        m_text = atoms[3];
        m_incr = atoms[4];
        m_property = atoms[5];
        m_timeAtom = atoms[6];
        m_copy.clear();
        m_owned = false;
        m_drainPosted = false;
        m_loop = &mainLoop();
    }
    // The loop's passes take the main-thread lock, then m_mutex: so does this.
    CMainThreadGuard role;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watch = m_loop->addWatch(ConnectionNumber(display), onReadable, this);
    return true;
}

void CX11Clipboard::close() {
    CMainThreadGuard role;
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
}

void CX11Clipboard::closeLocked() {
    if (!m_display) return;
    // No callback of the watch runs after this; work posted before finds the
    // display gone.
    m_loop->removeWatch(m_watch);
    m_watch = 0;
    m_loop = nullptr;
    if (!connectionLost(m_display)) XDestroyWindow(m_display, m_window);
    closeDisplay(m_display);
    m_display = nullptr;
    m_window = 0;
    m_copy.clear();
    m_copy.shrink_to_fit();
    m_owned = false;
    m_ownedSince = CurrentTime;
}

void CX11Clipboard::onReadable(void* self) {
    auto* clipboard = static_cast<CX11Clipboard*>(self);
    std::lock_guard<std::mutex> lock(clipboard->m_mutex);
    clipboard->m_drainPosted = false;
    if (clipboard->live()) clipboard->drain();
    // A broken connection stays readable: it is dropped, and reads and
    // writes fail from now on.
    if (clipboard->m_display && connectionLost(clipboard->m_display)) clipboard->closeLocked();
}

void CX11Clipboard::drain() {
    while (live() && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == SelectionClear && event.xselectionclear.window == m_window &&
                   event.xselectionclear.selection == m_clipboard) {
            // A clear from before writeUtf8 took the selection back is stale.
            if (XGetSelectionOwner(m_display, m_clipboard) == m_window) continue;
            m_owned = false;
            m_copy.clear();
            m_copy.shrink_to_fit();
        }
    }
}

size_t CX11Clipboard::maxPropertyBytes() const {
    long units = XExtendedMaxRequestSize(m_display);
    if (units <= 0) units = XMaxRequestSize(m_display);
    const size_t bytes = static_cast<size_t>(units) * 4;
    return bytes > 64 ? bytes - 64 : 0;  // the request's own header
}

void CX11Clipboard::answer(const XSelectionRequestEvent& request) {
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = m_display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Clients older than ICCCM 2 name no property: the target stands for it.
    const Atom property = request.property != None ? request.property : request.target;

    // A request from before we took the selection is not ours to answer
    // (CurrentTime asks for whoever owns it now). Server times wrap around.
    const bool stale = request.time != CurrentTime && m_ownedSince != CurrentTime &&
                       static_cast<int32_t>(static_cast<uint32_t>(request.time - m_ownedSince)) < 0;
    // The requestor may be gone by now: its errors are caught, not fatal.
    CErrorTrap trap(m_display);
    if (request.selection == m_clipboard && request.owner == m_window && m_owned && !stale) {
        bool stored = false;
        if (request.target == m_targets) {
            const Atom targets[] = {m_targets, m_utf8, XA_STRING, m_text};
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets), 4);
            stored = true;
        } else if (request.target == m_utf8 || request.target == m_text || request.target == XA_STRING) {
            std::vector<uint8_t> latin1;
            const bool plain = request.target == XA_STRING;
            if (plain) latin1 = latin1FromUtf8(m_copy);
            const std::vector<uint8_t>& bytes = plain ? latin1 : m_copy;
            // Larger text would need INCR, which is not offered.
            if (bytes.size() <= maxPropertyBytes()) {
                static const unsigned char kNone = 0;
                XChangeProperty(m_display, request.requestor, property, plain ? XA_STRING : m_utf8, 8, PropModeReplace,
                                bytes.empty() ? &kNone : bytes.data(), static_cast<int>(bytes.size()));
                stored = true;
            }
        }
        if (stored && trap.error() == 0) reply.xselection.property = property;
    }
    XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
}

bool CX11Clipboard::waitFor(Bool (*match)(Display*, XEvent*, XPointer), XPointer arg, Clock::time_point deadline,
                            XEvent* event) {
    for (;;) {
        if (!live()) return false;
        // Takes the matching event only; the others stay queued for drain().
        if (XCheckIfEvent(m_display, event, match, arg)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(m_display), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left) + 1);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && !(p.revents & POLLIN)) return false;  // the connection broke
    }
}

Time CX11Clipboard::serverTime(Clock::time_point deadline) {
    // An empty append changes nothing but brings a PropertyNotify with the time.
    static const unsigned char kNone = 0;
    XChangeProperty(m_display, m_window, m_timeAtom, XA_INTEGER, 8, PropModeAppend, &kNone, 0);
    CPropertyMatch match{m_window, m_timeAtom};
    XEvent event;
    if (!waitFor(isPropertyNewValue, reinterpret_cast<XPointer>(&match), deadline, &event)) return CurrentTime;
    return event.xproperty.time;
}

CX11Clipboard::Fetch CX11Clipboard::fetch(Atom target, Time time, Clock::time_point deadline, CClipboardData& out) {
    XDeleteProperty(m_display, m_window, m_property);
    XConvertSelection(m_display, m_clipboard, target, m_property, m_window, time);
    CNotifyMatch match{m_window, m_clipboard, target, time};
    XEvent event;
    if (!waitFor(isSelectionNotify, reinterpret_cast<XPointer>(&match), deadline, &event))
        return live() ? Fetch::late : Fetch::failed;
    const Atom property = event.xselection.property;
    if (property == None) return Fetch::refused;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(m_display, m_window, property, 0, kMaxReadBytes / 4, False, AnyPropertyType,
                                          &type, &format, &count, &after, &raw);
    std::unique_ptr<unsigned char, CXFree> data(raw);
    XDeleteProperty(m_display, m_window, property);
    if (status != Success) return Fetch::failed;
    // The owner sends large text in pieces once the INCR property is deleted.
    if (type == m_incr) {
        XFlush(m_display);
        return fetchPieces(property, target, out);
    }
    // Text beyond the bound is refused, never cut.
    if (after > 0) return Fetch::failed;
    if (format != 8 || (type != m_utf8 && type != XA_STRING)) return Fetch::refused;
    out.flavor = type == m_utf8 ? CClipboardFlavor::utf8 : CClipboardFlavor::plain;
    out.bytes.assign(data.get(), data.get() + count);
    return Fetch::ok;
}

CX11Clipboard::Fetch CX11Clipboard::fetchPieces(Atom property, Atom target, CClipboardData& out) {
    std::vector<uint8_t> bytes;
    Atom textType = target;
    CPropertyMatch match{m_window, property};
    for (;;) {
        XEvent event;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        if (!waitFor(isPropertyNewValue, reinterpret_cast<XPointer>(&match), deadline, &event))
            return live() ? Fetch::late : Fetch::failed;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        // Reading with delete asks the owner for the next piece.
        const int status = XGetWindowProperty(m_display, m_window, property, 0, kMaxReadBytes / 4, True,
                                              AnyPropertyType, &type, &format, &count, &after, &raw);
        std::unique_ptr<unsigned char, CXFree> data(raw);
        XFlush(m_display);
        if (status != Success || after > 0) return Fetch::failed;
        // No property: the event of the INCR property itself, still queued.
        if (type == None) continue;
        if (count == 0) break;
        if (format != 8 || (type != m_utf8 && type != XA_STRING)) return Fetch::refused;
        if (bytes.size() + count > static_cast<size_t>(kMaxReadBytes)) return Fetch::failed;
        textType = type;
        bytes.insert(bytes.end(), data.get(), data.get() + count);
    }
    out.flavor = textType == m_utf8 ? CClipboardFlavor::utf8 : CClipboardFlavor::plain;
    out.bytes = std::move(bytes);
    return Fetch::ok;
}

void CX11Clipboard::postIfQueued() {
    // Events read while waiting would not make the descriptor readable again.
    if (m_drainPosted || !m_loop || !live() || XQLength(m_display) == 0) return;
    m_drainPosted = true;
    m_loop->post(onReadable, this);
}

bool CX11Clipboard::read(std::vector<CClipboardItem>& items) {
    items.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!live()) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    bool reached = true;
    const Window owner = XGetSelectionOwner(m_display, m_clipboard);
    if (owner == m_window) {
        if (m_owned) items.push_back(CClipboardItem{CClipboardData{CClipboardFlavor::utf8, m_copy}});
    } else {
        if (m_owned) {  // lost to another program; its SelectionClear is still on its way
            m_owned = false;
            m_copy.clear();
        }
        if (owner != None) {
            const Time time = serverTime(deadline);
            CClipboardData data;
            Fetch result = fetch(m_utf8, time, deadline, data);
            if (result == Fetch::refused) result = fetch(XA_STRING, time, deadline, data);
            if (result == Fetch::ok) items.push_back(CClipboardItem{std::move(data)});
            if (result == Fetch::late)
                std::fprintf(stderr, "X11 clipboard: the owner 0x%lx did not answer within %d ms\n",
                             static_cast<unsigned long>(owner), kTimeoutMs);
            reached = result == Fetch::ok || result == Fetch::refused;
        }
    }
    postIfQueued();
    return reached && live();
}

bool CX11Clipboard::writeUtf8(const uint8_t* data, size_t size) {
    if (!data && size > 0) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!live()) return false;
    m_copy.assign(data, data + size);
    m_owned = true;  // requests may come as soon as we own it
    m_ownedSince = serverTime(Clock::now() + std::chrono::milliseconds(kTimeoutMs));
    XSetSelectionOwner(m_display, m_clipboard, m_window, m_ownedSince);
    if (XGetSelectionOwner(m_display, m_clipboard) != m_window || !live()) {
        m_owned = false;
        m_ownedSince = CurrentTime;
        m_copy.clear();
        m_copy.shrink_to_fit();
    }
    postIfQueued();
    return m_owned;
}

std::mutex gInstallMutex;

CX11Clipboard& clipboard() {
    static CX11Clipboard instance;
    return instance;
}

}  // namespace

bool installClipboard(std::string& error) {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    CX11Clipboard& c = clipboard();
    if (c.isOpen()) return true;
    if (!c.open(error)) return false;
    clipboardSetService(&c);
    return true;
}

void uninstallClipboard() {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    CX11Clipboard& c = clipboard();
    if (clipboardService() == &c) clipboardSetService(nullptr);
    c.close();  // also after a broken connection was dropped: nothing to do
}

}  // namespace x11
}  // namespace platform
}  // namespace qel

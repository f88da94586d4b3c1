#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clipboard.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "XvfbServer.h"
#include "support/EnvScope.h"

using namespace qel::platform;

#if defined(__SANITIZE_THREAD__)
// Once a connection's exit handler returns, Xlib (1.8) unlocks the display's
// mutex a second time on the way out of the call that found the connection
// broken: its own, and harmless on a connection that is only closed then.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }
#endif

using qeltest::CEnvScope;
using qeltest::CXvfbServer;

namespace {

// ---- desktop scale ----

TEST(X11DesktopScale, XftDpiElseGdkScaleRoundedAndHeld) {
    struct Case {
        const char* name;
        const char* resources;
        const char* gdkScale;
        double scale;
    };
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, 1.0},
        {"192 dpi", "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", nullptr, 2.0},
        {"dpi wins over GDK_SCALE", "Xft.dpi: 96\n", "2", 1.0},
        {"spaces around the colon, no newline", "  Xft.dpi  :  144", nullptr, 1.5},
        {"the last line counts", "Xft.dpi:\t96\nXft.dpi:\t288\n", nullptr, 3.0},
        {"rounded to a quarter", "Xft.dpi:\t130\n", nullptr, 1.25},
        {"held to 1", "Xft.dpi:\t48\n", nullptr, 1.0},
        {"held to 4", "Xft.dpi:\t960\n", nullptr, 4.0},
        {"another resource named alike", "Xft.dpiX:\t192\nXterm*dpi:\t192\n", nullptr, 1.0},
        {"no number", "Xft.dpi:\tlarge\n", "3", 3.0},
        {"not finite, negative", "Xft.dpi:\tnan\nXft.dpi:\t-192\n", nullptr, 1.0},
        {"GDK_SCALE alone", "", "2", 2.0},
        {"GDK_SCALE not a number", nullptr, "x", 1.0},
    };
    for (const Case& c : cases) {
        const size_t size = c.resources ? std::strlen(c.resources) : 0;
        EXPECT_EQ(x11::desktopScaleFrom(c.resources, size, c.gdkScale), c.scale) << c.name;
    }
    // Only `size` bytes are read.
    EXPECT_EQ(x11::desktopScaleFrom("Xft.dpi:\t192", 11, nullptr), 1.0);
}

// ---- uri lists ----

struct UriCase {
    const char* name;
    std::string list;
    std::vector<std::string> paths;
};

std::vector<UriCase> uriCases() {
    const std::string longName(PATH_MAX - 2, 'a');  // "/" + this is the longest path kept
    return {
        {"three files, a comment and a web link",
         "# from the file manager\r\nfile:///home/u/a.wav\r\nhttp://example.com/b.wav\r\nfile:///home/u/"
         "c%20d.wav\r\nfile://localhost/tmp/e.wav\r\n",
         {"/home/u/a.wav", "/home/u/c d.wav", "/tmp/e.wav"}},
        {"bare line feeds, no final newline", "file:///x\nfile:///y", {"/x", "/y"}},
        {"scheme and host in capitals", "FILE://LocalHost/z\r\n", {"/z"}},
        {"escapes in both cases and UTF-8", "file:///%c3%A9t%C3%a9%2Fx", {"/\xc3\xa9t\xc3\xa9/x"}},
        {"another host", "file://server/share/a\r\nfile:///ok\r\n", {"/ok"}},
        {"relative and empty", "file://\r\nfile:\r\n\r\n/abs/path\r\n", {}},
        {"a NUL byte", "file:///a%00b\r\nfile:///c\r\n", {"/c"}},
        {"bad escapes", "file:///a%G0\r\nfile:///b%2\r\nfile:///c%\r\nfile:///d%41\r\n", {"/dA"}},
        {"longest path kept, one byte more dropped",
         "file:///" + longName + "\r\nfile:///" + longName + "b\r\n",
         {"/" + longName}},
        {"an escaped long path is measured decoded", "file:///%41%41%41", {"/AAA"}},
    };
}

TEST(X11UriList, KeepsDecodedLocalPathsOnly) {
    for (const UriCase& c : uriCases()) {
        EXPECT_EQ(x11::parseUriList(c.list.data(), c.list.size()), c.paths) << c.name;
    }
    EXPECT_TRUE(x11::parseUriList(nullptr, 10).empty());
}

TEST(X11UriList, KeepsAtMostTheFirst256) {
    std::string list;
    for (int i = 0; i < 300; ++i) list += "file:///f" + std::to_string(i) + "\r\n";
    const std::vector<std::string> paths = x11::parseUriList(list.data(), list.size());
    ASSERT_EQ(paths.size(), x11::kMaxDropFiles);
    EXPECT_EQ(paths.front(), "/f0");
    EXPECT_EQ(paths.back(), "/f255");
}

// ---- keys ----

struct KeyCase {
    uint32_t keysym;
    const char* text;
    CKey key;
    uint32_t character;
};

const KeyCase kKeyCases[] = {
    {XK_Return, "\r", CKey::enter, 0},
    {XK_KP_Enter, "\r", CKey::enter, 0},
    {XK_Escape, "\x1b", CKey::escape, 0},
    {XK_Insert, "", CKey::insert, 0},
    {XK_KP_Insert, "0", CKey::insert, 0},  // the keypad's Insert, not its digit
    {XK_Delete, "\x7f", CKey::forwardDelete, 0},
    {XK_BackSpace, "\b", CKey::backspace, 0},
    {XK_Tab, "\t", CKey::tab, 0},
    {XK_ISO_Left_Tab, "", CKey::tab, 0},
    {XK_Home, "", CKey::home, 0},
    {XK_End, "", CKey::end, 0},
    {XK_Prior, "", CKey::pageUp, 0},
    {XK_Next, "", CKey::pageDown, 0},
    {XK_Left, "", CKey::left, 0},
    {XK_KP_Right, "", CKey::right, 0},
    {XK_KP_Up, "", CKey::up, 0},
    {XK_Down, "", CKey::down, 0},
    {XK_q, "\x11", CKey::none, 113},  // Control+q: the keysym wins over the control character
    {XK_Q, "Q", CKey::none, 'Q'},
    {XK_space, " ", CKey::none, ' '},
    {XK_eacute, "\xe9", CKey::none, 0xe9},  // Latin-1
    {0x10020ac, "", CKey::none, 0x20ac},    // a Unicode keysym: the euro sign
    {XK_KP_5, "5", CKey::none, '5'},        // no Unicode value: the text
    {XK_Cyrillic_a, "", CKey::none, 0},     // no value and no Latin-1 text
    {XK_dead_acute, "", CKey::none, 0},     // dead key
    {XK_Shift_L, "", CKey::none, 0},        // bare modifier
    {XK_F5, "", CKey::none, 0},
    {0x1ffffff, "", CKey::none, 0},  // beyond Unicode
};

TEST(X11Keys, KeysymsMapToKeysOrCharacters) {
    for (const KeyCase& c : kKeyCases) {
        const x11::CKeyMapping m = x11::mapKeysym(c.keysym, c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(m.key, c.key) << std::hex << c.keysym;
        EXPECT_EQ(m.character, c.character) << std::hex << c.keysym;
    }
}

// ---- X11, without a server ----

TEST(X11WindowNoDisplay, NoDisplayGivesAnError) {
    CEnvScope display("DISPLAY", nullptr);
    CWindowParams params;
    params.kind = CWindowParams::Kind::topLevel;
    params.width = params.height = 100;
    std::string error;
    EXPECT_FALSE(x11::windowSystem()->create(params, nullptr, error));
    EXPECT_NE(error.find("No X display"), std::string::npos) << error;
}

TEST(X11WindowNoDisplay, NoScreensAndNoPointer) {
    CEnvScope display("DISPLAY", nullptr);
    EXPECT_TRUE(x11::windowSystem()->screens().empty());
    double x = -1, y = -1;
    EXPECT_FALSE(x11::windowSystem()->pointerPosition(&x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    x11::windowSystem()->warpPointer(10, 10);
}

// ---- X11, against a server of the test's own ----

// Keeps every event, with a copy of the dropped files.
struct CX11Recorder : CWindowListener {
    void onWindowEvent(const CWindowEvent& event) override {
        events.push_back(event);
        if (event.files) files = *event.files;
        events.back().files = nullptr;
    }
    int count(CWindowEvent::Type type) const {
        int n = 0;
        for (const CWindowEvent& e : events) n += e.type == type;
        return n;
    }
    const CWindowEvent* last(CWindowEvent::Type type) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
    std::vector<CWindowEvent> events;
    std::vector<std::string> files;
};

// The service's windows on a server of the suite's own, driven by a
// manual-clock main loop that the test pumps. A second connection (the
// "peer") plays the window manager, other programs and drag sources.
class X11Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server.start(130, 170, "800x600x24");
        s_loop = new CMainLoop(CMainLoop::Clock::manual);
        s_previousLoop = setMainLoop(s_loop);
    }

    static void TearDownTestSuite() {
        x11::uninstallClipboard();
        setMainLoop(s_previousLoop);
        delete s_loop;
        s_server.stop();
    }

    void SetUp() override {
        if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
        ASSERT_TRUE(s_server.failure().empty()) << s_server.failure();
        m_env.reset(new CEnvScope("DISPLAY", s_server.display().c_str()));
        m_peer = XOpenDisplay(s_server.display().c_str());
        ASSERT_NE(m_peer, nullptr) << "cannot open " << s_server.display();
        std::string ignored;
        x11::installClipboard(ignored);  // the service's first window would; its watch stays
        m_watchesBefore = s_loop->watchedFds().size();
    }

    void TearDown() override {
        m_window.reset();
        if (m_peer) {
            // The last window closed the service's connection and its watch.
            EXPECT_EQ(s_loop->watchedFds().size(), m_watchesBefore);
            XCloseDisplay(m_peer);
        }
        m_env.reset();
    }

    // A shown window of `kind` with the recorder as listener; waits for its first paint.
    void open(CWindowParams::Kind kind, bool acceptsDrops = false) {
        CWindowParams params;
        params.kind = kind;
        params.x = 50;
        params.y = 60;
        params.width = 200;
        params.height = 150;
        params.acceptsDrops = acceptsDrops;
        params.title = "Test window";
        std::string error;
        m_window = x11::windowSystem()->create(params, &m_recorder, error);
        ASSERT_TRUE(m_window) << error;
        m_id = static_cast<Window>(m_window->id());
        m_window->show(true);
        ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));
        // The server's exposure: the window may have lost any pixel.
        EXPECT_FALSE(m_recorder.last(CWindowEvent::Type::paint)->isRequested);
        m_recorder.events.clear();
    }

    // A mapped 400 x 300 window of the peer at (x, y), as a host's.
    Window hostWindow(int x, int y) {
        const Window host = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), x, y, 400, 300, 0, 0, 0);
        XMapWindow(m_peer, host);
        XSync(m_peer, False);
        return host;
    }
    // A child of `host` at (x, y) with the recorder as listener.
    std::unique_ptr<CNativeWindow> child(Window host, int32_t x, int32_t y, int32_t width, int32_t height,
                                         std::string& error) {
        CWindowParams params;
        params.kind = CWindowParams::Kind::child;
        params.parent = host;
        params.x = x;
        params.y = y;
        params.width = width;
        params.height = height;
        return x11::windowSystem()->create(params, &m_recorder, error);
    }

    // Pumps the loop (and answers the peer's side through `peer`) until
    // `done` holds; false after `ms` milliseconds.
    bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& peer = nullptr, int ms = 2000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            s_loop->runOnePass();
            if (peer) peer();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Pumps for a while, for events that must not come.
    void settle(const std::function<void()>& peer = nullptr) {
        XSync(m_peer, False);
        pumpUntil([] { return false; }, peer, 100);
    }

    void sendTo(Window window, XEvent& event) {
        event.xany.display = m_peer;
        event.xany.window = window;
        XSendEvent(m_peer, window, False, NoEventMask, &event);
        XSync(m_peer, False);
    }
    void sendButton(int type, unsigned button, Time time, int x, int y, unsigned state = 0) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.root = DefaultRootWindow(m_peer);
        e.xbutton.time = time;
        e.xbutton.x = x - 50;
        e.xbutton.y = y - 60;
        e.xbutton.x_root = x;
        e.xbutton.y_root = y;
        e.xbutton.state = state;
        e.xbutton.button = button;
        e.xbutton.same_screen = True;
        sendTo(m_id, e);
    }
    void sendKey(int type, KeySym keysym, unsigned state = 0) {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.root = DefaultRootWindow(m_peer);
        e.xkey.keycode = XKeysymToKeycode(m_peer, keysym);
        e.xkey.state = state;
        e.xkey.same_screen = True;
        sendTo(m_id, e);
    }
    void sendClient(Window to, const char* type, long l0, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        const long data[] = {l0, l1, l2, l3, l4};
        for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
        sendTo(to, e);
    }
    Atom atom(const char* name) { return XInternAtom(m_peer, name, False); }

    static CXvfbServer s_server;
    static CMainLoop* s_loop;
    static CMainLoop* s_previousLoop;
    std::unique_ptr<CEnvScope> m_env;
    Display* m_peer = nullptr;
    size_t m_watchesBefore = 0;
    CX11Recorder m_recorder;
    std::unique_ptr<CNativeWindow> m_window;
    Window m_id = 0;
};

CXvfbServer X11Window::s_server;
CMainLoop* X11Window::s_loop = nullptr;
CMainLoop* X11Window::s_previousLoop = nullptr;

int gPeerErrors = 0;
int countPeerErrors(Display*, XErrorEvent*) {
    ++gPeerErrors;
    return 0;
}

TEST_F(X11Window, WindowsOfEachKindAreMadeAsAsked) {
    const Window root = DefaultRootWindow(m_peer);
    const Window host = hostWindow(0, 0);

    struct Kind {
        CWindowParams::Kind kind;
        Window parent;
        Bool overrideRedirect;
        Window transientFor;
    };
    const Kind kinds[] = {
        {CWindowParams::Kind::child, host, False, 0},
        {CWindowParams::Kind::topLevel, host, False, host},
        {CWindowParams::Kind::topLevel, 0, False, 0},
        {CWindowParams::Kind::popup, host, True, host},
    };
    for (const Kind& k : kinds) {
        CWindowParams params;
        params.kind = k.kind;
        params.parent = k.parent;
        params.x = 5;
        params.y = 7;
        params.width = 120;
        params.height = 80;
        params.title = "Title";
        std::string error;
        auto w = x11::windowSystem()->create(params, &m_recorder, error);
        ASSERT_TRUE(w) << error;
        const Window id = static_cast<Window>(w->id());
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(m_peer, id, &a));
        EXPECT_EQ(a.width, 120);
        EXPECT_EQ(a.height, 80);
        EXPECT_EQ(a.override_redirect, k.overrideRedirect);
        Window rootOut = 0, parentOut = 0, *kids = nullptr;
        unsigned count = 0;
        ASSERT_TRUE(XQueryTree(m_peer, id, &rootOut, &parentOut, &kids, &count));
        if (kids) XFree(kids);
        EXPECT_EQ(parentOut, k.kind == CWindowParams::Kind::child ? host : root);
        Window transient = 0;
        XGetTransientForHint(m_peer, id, &transient);
        EXPECT_EQ(transient, k.transientFor);
        if (k.kind != CWindowParams::Kind::child) {
            Atom* protocols = nullptr;
            int n = 0;
            ASSERT_TRUE(XGetWMProtocols(m_peer, id, &protocols, &n));
            ASSERT_EQ(n, 1);
            EXPECT_EQ(protocols[0], atom("WM_DELETE_WINDOW"));
            XFree(protocols);
            char* name = nullptr;
            ASSERT_TRUE(XFetchName(m_peer, id, &name));
            EXPECT_STREQ(name, "Title");
            XFree(name);
        }

        EXPECT_TRUE(w->setBounds(9, 11, 140, 90));
        EXPECT_FALSE(w->setBounds(0, 0, 0, 90));
        EXPECT_FALSE(w->setBounds(0, 0, 140, 16385));
        // The server takes the service's requests in its own time.
        EXPECT_TRUE(pumpUntil([&] { return XGetWindowAttributes(m_peer, id, &a) && a.width == 140; }));
        EXPECT_EQ(a.height, 90);
        w.reset();
        XSync(m_peer, False);
        gPeerErrors = 0;
        XErrorHandler before = XSetErrorHandler(countPeerErrors);
        EXPECT_FALSE(XGetWindowAttributes(m_peer, id, &a));  // destroyed with its object
        XSetErrorHandler(before);
        EXPECT_EQ(gPeerErrors, 1);
    }
    settle();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::closeRequest), 0);
    XDestroyWindow(m_peer, host);
}

TEST_F(X11Window, BadParamsGiveAnError) {
    const Window gone = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(m_peer, gone);
    XSync(m_peer, False);
    struct Bad {
        CWindowParams::Kind kind;
        uint64_t parent;
        int32_t width;
        int32_t height;
        const char* error;
    };
    const Bad bads[] = {
        {CWindowParams::Kind::child, 0, 100, 100, "No parent window"},
        {CWindowParams::Kind::child, gone, 100, 100, "No parent window"},
        {CWindowParams::Kind::topLevel, gone, 100, 100, "No parent window"},
        {CWindowParams::Kind::popup, 0x100000000ull, 100, 100, "No parent window"},
        {CWindowParams::Kind::topLevel, 0, 0, 100, "Bad window size"},
        {CWindowParams::Kind::topLevel, 0, 100, -1, "Bad window size"},
        {CWindowParams::Kind::topLevel, 0, 16385, 100, "Bad window size"},
        {CWindowParams::Kind::child, DefaultRootWindow(m_peer), -3, 10, "Bad window size"},
        {CWindowParams::Kind::child, DefaultRootWindow(m_peer), 10, 20000, "Bad window size"},
    };
    for (const Bad& b : bads) {
        CWindowParams params;
        params.kind = b.kind;
        params.parent = b.parent;
        params.width = b.width;
        params.height = b.height;
        std::string error;
        EXPECT_FALSE(x11::windowSystem()->create(params, nullptr, error)) << b.parent;
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

int gOwnErrors = 0;
int countOwnErrors(Display*, XErrorEvent*) {
    ++gOwnErrors;
    return 0;
}

TEST_F(X11Window, AMissingParentKeepsTheCallersErrorHandler) {
    const Window gone = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(m_peer, gone);
    XSync(m_peer, False);
    gOwnErrors = 0;
    XErrorHandler before = XSetErrorHandler(countOwnErrors);
    for (uint64_t parent : {uint64_t(gone), uint64_t(0), uint64_t(0x100000000ull)}) {
        CWindowParams params;
        params.parent = parent;
        params.width = params.height = 100;
        std::string error;
        EXPECT_FALSE(x11::windowSystem()->create(params, &m_recorder, error)) << parent;
        EXPECT_NE(error.find("No parent window"), std::string::npos) << error;
    }
    // The service's errors did not reach the handler in place, which is back afterwards.
    EXPECT_EQ(gOwnErrors, 0);
    EXPECT_EQ(XSetErrorHandler(before), countOwnErrors);
}

// A child in a host's window: shown where asked, keeps its size on bad
// bounds, and outlives the host destroying its window first.
TEST_F(X11Window, AChildSurvivesItsParentDestroyedFirst) {
    const Window host = hostWindow(0, 0);
    std::string error;
    m_window = child(host, 12, 8, 320, 200, error);
    ASSERT_TRUE(m_window) << error;
    m_id = static_cast<Window>(m_window->id());
    m_window->show(true);
    XWindowAttributes a;
    ASSERT_TRUE(pumpUntil([&] { return XGetWindowAttributes(m_peer, m_id, &a) && a.map_state == IsViewable; }));
    EXPECT_EQ(a.x, 12);
    EXPECT_EQ(a.y, 8);
    EXPECT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));

    EXPECT_FALSE(m_window->setBounds(12, 8, 0, 200));
    EXPECT_FALSE(m_window->setBounds(12, 8, 320, 16385));
    settle();
    ASSERT_TRUE(XGetWindowAttributes(m_peer, m_id, &a));
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 200);

    XDestroyWindow(m_peer, host);  // takes the child with it
    XSync(m_peer, False);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::closeRequest) > 0; }));
    settle();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::closeRequest), 1);
    EXPECT_FALSE(m_window->setBounds(0, 0, 200, 200));
    m_window.reset();  // destroying a window the server no longer has does not end the process
    settle();
}

TEST_F(X11Window, ButtonsWheelAndClickCounts) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    // Two quick presses in place make a double click, releases carry their
    // press's count; the third press is odd again, the fourth even.
    const Time t = 100000;
    sendButton(ButtonPress, Button1, t, 100, 100, ShiftMask | ControlMask);
    sendButton(ButtonRelease, Button1, t + 50, 100, 100, Button1Mask | Mod1Mask);
    sendButton(ButtonPress, Button1, t + 300, 103, 97);
    sendButton(ButtonRelease, Button1, t + 350, 103, 97);
    sendButton(ButtonPress, Button1, t + 600, 103, 97);
    sendButton(ButtonPress, Button1, t + 900, 103, 97);
    sendButton(ButtonPress, Button1, t + 1400, 103, 97);  // too late
    sendButton(ButtonPress, Button1, t + 1500, 110, 97);  // too far
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.events.size() >= 8; }));
    struct Expected {
        CWindowEvent::Type type;
        int32_t clickCount;
        double x;
    };
    const Expected expected[] = {
        {CWindowEvent::Type::buttonDown, 1, 100}, {CWindowEvent::Type::buttonUp, 1, 100},
        {CWindowEvent::Type::buttonDown, 2, 103}, {CWindowEvent::Type::buttonUp, 2, 103},
        {CWindowEvent::Type::buttonDown, 3, 103}, {CWindowEvent::Type::buttonDown, 4, 103},
        {CWindowEvent::Type::buttonDown, 1, 103}, {CWindowEvent::Type::buttonDown, 1, 110},
    };
    ASSERT_EQ(m_recorder.events.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        const CWindowEvent& e = m_recorder.events[i];
        EXPECT_EQ(e.type, expected[i].type) << i;
        EXPECT_EQ(e.button, kButtonLeft) << i;
        EXPECT_EQ(e.clickCount, expected[i].clickCount) << i;
        EXPECT_EQ(e.x, expected[i].x) << i;  // the root-window position
    }
    const CWindowEvent& first = m_recorder.events[0];
    EXPECT_EQ(first.y, 100);
    EXPECT_TRUE(first.isShift);
    EXPECT_TRUE(first.isCtrl);
    EXPECT_FALSE(first.isAlt);
    EXPECT_TRUE(m_recorder.events[1].isAlt);
    EXPECT_FALSE(m_recorder.events[1].isShift);

    // Other buttons and the wheel; wheel releases and the horizontal wheel send nothing.
    m_recorder.events.clear();
    struct ButtonCase {
        unsigned x11;
        CWindowEvent::Type type;
        int32_t button;
        int32_t delta;
    };
    const ButtonCase cases[] = {
        {Button3, CWindowEvent::Type::buttonDown, kButtonRight, 0},
        {Button2, CWindowEvent::Type::buttonDown, kButtonMiddle, 0},
        {8, CWindowEvent::Type::buttonDown, 3, 0},
        {9, CWindowEvent::Type::buttonDown, 4, 0},
        {10, CWindowEvent::Type::buttonDown, 5, 0},
        {Button4, CWindowEvent::Type::wheel, 0, 1},
        {Button5, CWindowEvent::Type::wheel, 0, -1},
    };
    for (const ButtonCase& c : cases) {
        sendButton(ButtonPress, c.x11, t + 5000, 20, 30, Button3Mask);
        sendButton(ButtonRelease, Button4, t + 5000, 20, 30);
        sendButton(ButtonPress, 6, t + 5000, 20, 30);
        sendButton(ButtonRelease, 7, t + 5000, 20, 30);
    }
    settle();
    ASSERT_EQ(m_recorder.events.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        const CWindowEvent& e = m_recorder.events[i];
        EXPECT_EQ(e.type, cases[i].type) << cases[i].x11;
        EXPECT_EQ(e.button, cases[i].button) << cases[i].x11;
        EXPECT_EQ(e.delta, cases[i].delta) << cases[i].x11;
        EXPECT_EQ(e.x, 20);
        EXPECT_EQ(e.y, 30);
        EXPECT_TRUE(e.isButtonR);
    }
}

// X gives the state from before the event: a press holds its own button
// down, a release lets it go, other buttons keep their state.
TEST_F(X11Window, PressesAndReleasesReportTheButtonsHeldAfterThem) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    struct Case {
        int type;
        unsigned button;
        unsigned state;
        bool left;
        bool right;
    };
    const Case cases[] = {
        {ButtonPress, Button1, 0, true, false},
        {ButtonRelease, Button1, Button1Mask, false, false},
        {ButtonPress, Button3, 0, false, true},
        {ButtonRelease, Button3, Button3Mask, false, false},
        {ButtonPress, Button3, Button1Mask, true, true},
        {ButtonRelease, Button1, Button1Mask | Button3Mask, false, true},
        {ButtonPress, Button2, Button1Mask, true, false},
        {ButtonRelease, Button2, Button2Mask | Button3Mask, false, true},
    };
    Time t = 200000;
    for (const Case& c : cases) sendButton(c.type, c.button, t += 1000, 40, 40, c.state);
    settle();
    ASSERT_EQ(m_recorder.events.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < m_recorder.events.size(); ++i) {
        EXPECT_EQ(m_recorder.events[i].isButtonL, cases[i].left) << i;
        EXPECT_EQ(m_recorder.events[i].isButtonR, cases[i].right) << i;
    }
}

// Before the module is unloaded: the clipboard goes back to memory and the
// shell's connection closes once its last window is gone.
TEST_F(X11Window, ShutdownLeavesNoConnectionOnceNoWindowIsLeft) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    CClipboard* x11Clipboard = clipboardService();
    ASSERT_NE(x11Clipboard, memoryClipboard());
    windowSystemShutdown();
    EXPECT_EQ(clipboardService(), memoryClipboard());
    std::vector<CClipboardItem> items;
    EXPECT_FALSE(x11Clipboard->read(items));  // a caller that kept it gets a failure
    // The window keeps working and its connection stays while it lives.
    EXPECT_TRUE(m_window->setBounds(50, 60, 210, 150));
    EXPECT_EQ(s_loop->watchedFds().size(), m_watchesBefore);  // the clipboard's gone, the window's still there
    m_window.reset();
    windowSystemShutdown();
    EXPECT_TRUE(s_loop->watchedFds().empty());
    std::string error;
    ASSERT_TRUE(x11::installClipboard(error)) << error;  // as the fixture had it
}

TEST_F(X11Window, MotionIsCompressedAndLeavingIsSent) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    for (int i = 0; i < 3; ++i) {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.x_root = 10 + i;
        e.xmotion.y_root = 20 + i;
        e.xmotion.state = Button1Mask;
        e.xmotion.same_screen = True;
        sendTo(m_id, e);
    }
    // Entering sends nothing; leaving for a grab or into a child neither.
    const struct {
        int type;
        int mode;
        int detail;
    } crossings[] = {
        {EnterNotify, NotifyNormal, NotifyAncestor},
        {LeaveNotify, NotifyGrab, NotifyAncestor},
        {LeaveNotify, NotifyNormal, NotifyInferior},
        {LeaveNotify, NotifyNormal, NotifyAncestor},
    };
    for (const auto& c : crossings) {
        XEvent e{};
        e.xcrossing.type = c.type;
        e.xcrossing.mode = c.mode;
        e.xcrossing.detail = c.detail;
        sendTo(m_id, e);
    }
    settle();
    ASSERT_EQ(m_recorder.events.size(), 2u);
    const CWindowEvent& move = m_recorder.events[0];
    EXPECT_EQ(move.type, CWindowEvent::Type::pointerMove);
    EXPECT_EQ(move.x, 12);
    EXPECT_EQ(move.y, 22);
    EXPECT_TRUE(move.isButtonL);
    EXPECT_EQ(m_recorder.events[1].type, CWindowEvent::Type::pointerLeave);
}

TEST_F(X11Window, KeysAreSentByCodeOrCharacter) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    sendKey(KeyPress, XK_Return);
    sendKey(KeyPress, XK_KP_Enter);
    sendKey(KeyPress, XK_q, ControlMask | Mod1Mask);
    sendKey(KeyPress, XK_Shift_L);  // a bare modifier sends nothing
    sendKey(KeyRelease, XK_q);
    settle();
    ASSERT_EQ(m_recorder.events.size(), 4u);
    EXPECT_EQ(m_recorder.events[0].type, CWindowEvent::Type::keyDown);
    EXPECT_EQ(m_recorder.events[0].key, CKey::enter);
    EXPECT_EQ(m_recorder.events[1].key, CKey::enter);
    EXPECT_EQ(m_recorder.events[2].key, CKey::none);
    EXPECT_EQ(m_recorder.events[2].character, 113u);
    EXPECT_TRUE(m_recorder.events[2].isCtrl);
    EXPECT_TRUE(m_recorder.events[2].isAlt);
    EXPECT_FALSE(m_recorder.events[2].isShift);
    EXPECT_EQ(m_recorder.events[3].type, CWindowEvent::Type::keyUp);
    EXPECT_EQ(m_recorder.events[3].character, 113u);
}

TEST_F(X11Window, TheWindowManagersCloseIsSentOnce) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    for (int i = 0; i < 2; ++i) sendClient(m_id, "WM_PROTOCOLS", static_cast<long>(atom("WM_DELETE_WINDOW")));
    sendClient(m_id, "WM_PROTOCOLS", static_cast<long>(atom("WM_TAKE_FOCUS")));
    settle();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::closeRequest), 1);
    EXPECT_EQ(m_recorder.events.size(), 1u);
}

TEST_F(X11Window, ADestroyedWindowAsksToCloseOnce) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::popup));
    XDestroyWindow(m_peer, m_id);
    XSync(m_peer, False);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::closeRequest) > 0; }));
    settle();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::closeRequest), 1);
    // The object outlives its window: its calls do nothing and fail.
    m_window->invalidate(0, 0, 10, 10);
    m_window->show(false);
    m_window->takeFocus();
    EXPECT_FALSE(m_window->setBounds(0, 0, 10, 10));
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(m_window->blit(pixel, 4, 1, 1, 0, 0));
    m_window.reset();
    settle();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::closeRequest), 1);
}

TEST_F(X11Window, AHiddenWindowIsPaintedWhenItShowsAgainNotOnRequest) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    m_window->show(false);
    settle();
    m_recorder.events.clear();
    m_window->invalidate(10, 20, 30, 40);
    settle();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::paint), 0);
    m_window->show(true);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));
    EXPECT_FALSE(m_recorder.last(CWindowEvent::Type::paint)->isRequested);
}

// Only the window's own request is a requested paint: another client's
// Expose counts as lost pixels, and its message of the request's type,
// without the window's token, paints nothing.
TEST_F(X11Window, OnlyTheWindowsOwnRequestIsARequestedPaint) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.x = 5;
    expose.xexpose.y = 6;
    expose.xexpose.width = 7;
    expose.xexpose.height = 8;
    sendTo(m_id, expose);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));
    const CWindowEvent* paint = m_recorder.last(CWindowEvent::Type::paint);
    EXPECT_FALSE(paint->isRequested);
    EXPECT_EQ(paint->x, 5);
    EXPECT_EQ(paint->height, 8);

    m_recorder.events.clear();
    for (long token : {0L, 1L, -1L}) sendClient(m_id, "QEL_PAINT_REQUEST", token, 0, 0, 10, 10);
    settle();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::paint), 0);

    m_window->invalidate(1, 2, 3, 4);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));
    EXPECT_TRUE(m_recorder.last(CWindowEvent::Type::paint)->isRequested);
}

// An embedded window follows the map state of the host's windows above it,
// also after one of them moves under another parent: invalidate paints only
// while all of them are mapped.
TEST_F(X11Window, AnEmbeddedWindowIsPaintedOnlyWhileTheWindowsAboveItAreShown) {
    const Window host = hostWindow(0, 0);
    const Window inner = XCreateSimpleWindow(m_peer, host, 10, 10, 300, 200, 0, 0, 0);
    XMapWindow(m_peer, inner);
    const Window shelf = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 0, 0, 400, 300, 0, 0, 0);
    XSync(m_peer, False);
    std::string error;
    m_window = child(inner, 4, 4, 100, 80, error);
    ASSERT_TRUE(m_window) << error;
    m_id = static_cast<Window>(m_window->id());
    m_window->show(true);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));

    // Until the window has handled every event that the server queued for it
    // before now: a round trip of the window's connection (what it sent is
    // handled), then the peer's Expose of a marked rectangle, which reaches
    // the window after them.
    auto catchUp = [&] {
        double x = 0, y = 0;
        x11::windowSystem()->pointerPosition(&x, &y);
        const auto isMarker = [](const CWindowEvent& e) {
            return e.type == CWindowEvent::Type::paint && !e.isRequested && e.x == 77 && e.width == 1;
        };
        const auto markers = [&] {
            return std::count_if(m_recorder.events.begin(), m_recorder.events.end(), isMarker);
        };
        const auto before = markers();
        XEvent expose{};
        expose.xexpose.type = Expose;
        expose.xexpose.x = 77;
        expose.xexpose.width = 1;
        expose.xexpose.height = 1;
        sendTo(m_id, expose);
        ASSERT_TRUE(pumpUntil([&] { return markers() > before; }));
    };
    // Whether invalidate, once the window knows the change, brings a requested
    // paint of its rectangle.
    auto paintsOnRequest = [&] {
        catchUp();
        m_recorder.events.clear();
        m_window->invalidate(2, 3, 20, 10);
        catchUp();
        const CWindowEvent* paint = nullptr;
        for (const CWindowEvent& e : m_recorder.events)
            if (e.type == CWindowEvent::Type::paint && e.isRequested) paint = &e;
        return paint && paint->x == 2 && paint->width == 20;
    };
    const struct {
        const char* step;
        std::function<void()> change;
        bool painted;
    } kSteps[] = {
        {"all shown", [] {}, true},
        {"host unmapped", [&] { XUnmapWindow(m_peer, host); }, false},
        {"host mapped again", [&] { XMapWindow(m_peer, host); }, true},
        {"moved under an unmapped window", [&] { XReparentWindow(m_peer, inner, shelf, 0, 0); }, false},
        {"that window mapped", [&] { XMapWindow(m_peer, shelf); }, true},
        {"the old host unmapped", [&] { XUnmapWindow(m_peer, host); }, true},
        {"the window itself hidden", [&] { m_window->show(false); }, false},
    };
    for (const auto& step : kSteps) {
        step.change();
        XSync(m_peer, False);
        EXPECT_EQ(paintsOnRequest(), step.painted) << step.step;
    }
    m_window.reset();
    XDestroyWindow(m_peer, shelf);
    XDestroyWindow(m_peer, host);
    settle();
}

TEST_F(X11Window, InvalidateFocusAndScale) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    m_window->invalidate(10, 20, 30, 40);
    m_window->invalidate(0, 0, 0, 10);  // empty: nothing
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));
    settle();
    ASSERT_EQ(m_recorder.count(CWindowEvent::Type::paint), 1);
    const CWindowEvent* paint = m_recorder.last(CWindowEvent::Type::paint);
    EXPECT_EQ(paint->x, 10);
    EXPECT_EQ(paint->y, 20);  // y down, as X has it
    EXPECT_EQ(paint->width, 30);
    EXPECT_EQ(paint->height, 40);
    EXPECT_TRUE(paint->isRequested);

    m_window->takeFocus();
    Window focus = 0;
    int revert = 0;
    EXPECT_TRUE(pumpUntil([&] { return XGetInputFocus(m_peer, &focus, &revert) && focus == m_id; }));

    m_recorder.events.clear();
    EXPECT_EQ(m_window->scale(), 1.0);
    m_window->setScale(2.0);
    m_window->setScale(2.0);
    m_window->setScale(0.0);
    m_window->setScale(-1.0);
    EXPECT_EQ(m_window->scale(), 2.0);
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::scaleChanged), 1);

    // Blitted pixels reach the window.
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0x12;
        pixels[i + 1] = 0x34;
        pixels[i + 2] = 0x56;
    }
    ASSERT_TRUE(m_window->blit(pixels.data(), 16, 4, 4, 5, 5));
    unsigned long pixel = 0;
    EXPECT_TRUE(pumpUntil([&] {
        XImage* image = XGetImage(m_peer, m_id, 6, 6, 1, 1, AllPlanes, ZPixmap);
        if (image) {
            pixel = XGetPixel(image, 0, 0) & 0xffffff;
            XDestroyImage(image);
        }
        return pixel == 0x123456u;
    })) << std::hex
        << pixel;
}

// The values of a 32-bit `property` of `type` on `w`, empty when it is not set so.
std::vector<unsigned long> values32(Display* d, Window w, Atom property, Atom type) {
    Atom typeOut = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(d, w, property, 0, 64, False, type, &typeOut, &format, &count, &after, &data) == Success &&
        data && typeOut == type && format == 32) {
        const unsigned long* list = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
        values.assign(list, list + count);
    }
    if (data) XFree(data);
    return values;
}
std::vector<Atom> atomList(Display* d, Window w, Atom property) { return values32(d, w, property, XA_ATOM); }

// What the window manager reads at the first map. Top-level windows are placed
// by their content's corner and have no frame, and a modal one is a dialog;
// popups bypass the window manager and children are the host's to place, so
// neither carries any of it.
// A host's window holds the keyboard: an embedded window and a popup of ours
// take it in turn and give it back in the reverse order; a window that no
// longer holds it gives nothing back, and one destroyed while holding it
// gives it back too.
TEST_F(X11Window, TheKeyboardFocusGoesBackToTheWindowThatHadIt) {
    const Window host = hostWindow(100, 100);
    XSetInputFocus(m_peer, host, RevertToParent, CurrentTime);
    XSync(m_peer, False);
    std::string error;
    std::unique_ptr<CNativeWindow> embedded = child(host, 0, 0, 200, 100, error);
    ASSERT_TRUE(embedded) << error;
    embedded->show(true);
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::popup));
    auto focus = [&] {
        Window holder = 0;
        int revert = 0;
        XGetInputFocus(m_peer, &holder, &revert);
        return holder;
    };
    ASSERT_TRUE(pumpUntil([&] { return focus() == host; }));
    const Window embeddedId = static_cast<Window>(embedded->id());

    embedded->takeFocus();
    EXPECT_TRUE(pumpUntil([&] { return focus() == embeddedId; }));
    m_window->takeFocus();
    EXPECT_TRUE(pumpUntil([&] { return focus() == m_id; }));
    embedded->releaseFocus();  // not its to give
    settle();
    EXPECT_EQ(focus(), m_id);
    m_window->releaseFocus();
    EXPECT_TRUE(pumpUntil([&] { return focus() == embeddedId; }));
    embedded->releaseFocus();
    EXPECT_TRUE(pumpUntil([&] { return focus() == host; }));

    // The user's click gave a window the focus, not we: nothing to give back.
    XSetInputFocus(m_peer, m_id, RevertToParent, CurrentTime);
    XSync(m_peer, False);
    m_window->releaseFocus();
    settle();
    EXPECT_EQ(focus(), m_id);

    XSetInputFocus(m_peer, host, RevertToParent, CurrentTime);
    XSync(m_peer, False);
    m_window->takeFocus();
    EXPECT_TRUE(pumpUntil([&] { return focus() == m_id; }));
    m_window.reset();
    EXPECT_TRUE(pumpUntil([&] { return focus() == host; }));
    embedded.reset();
    XDestroyWindow(m_peer, host);
    XSync(m_peer, False);
}

TEST_F(X11Window, TheWindowManagerIsToldHowToTreatEachKind) {
    const Window host = hostWindow(0, 0);
    struct Case {
        const char* name;
        CWindowParams::Kind kind;
        uint64_t parent;
        bool isModal;
        Window transientFor;
        bool marked;  // as a modal dialog
        bool placed;  // as is, without a frame
    };
    const Case cases[] = {
        {"modal dialog of the host", CWindowParams::Kind::topLevel, host, true, host, true, true},
        {"modal without a parent", CWindowParams::Kind::topLevel, 0, true, 0, true, true},
        {"plain top-level", CWindowParams::Kind::topLevel, host, false, host, false, true},
        {"top-level without a parent", CWindowParams::Kind::topLevel, 0, false, 0, false, true},
        {"a popup ignores it", CWindowParams::Kind::popup, host, true, host, false, false},
        {"a child ignores it", CWindowParams::Kind::child, host, true, 0, false, false},
    };
    const Atom motif = atom("_MOTIF_WM_HINTS");
    for (const Case& c : cases) {
        CWindowParams params;
        params.kind = c.kind;
        params.parent = c.parent;
        params.isModal = c.isModal;
        params.width = params.height = 50;
        std::string error;
        auto w = x11::windowSystem()->create(params, &m_recorder, error);
        ASSERT_TRUE(w) << c.name << ": " << error;
        const Window id = static_cast<Window>(w->id());
        XSync(m_peer, False);  // the properties are set before the window is first mapped
        Window transient = 0;
        XGetTransientForHint(m_peer, id, &transient);
        EXPECT_EQ(transient, c.transientFor) << c.name;
        const std::vector<Atom> state = atomList(m_peer, id, atom("_NET_WM_STATE"));
        const std::vector<Atom> type = atomList(m_peer, id, atom("_NET_WM_WINDOW_TYPE"));
        if (c.marked) {
            EXPECT_EQ(state, std::vector<Atom>{atom("_NET_WM_STATE_MODAL")}) << c.name;
            EXPECT_EQ(type, std::vector<Atom>{atom("_NET_WM_WINDOW_TYPE_DIALOG")}) << c.name;
        } else {
            EXPECT_TRUE(state.empty()) << c.name;
            EXPECT_TRUE(type.empty()) << c.name;
        }

        XSizeHints hints{};
        long supplied = 0;
        const bool hasHints = XGetWMNormalHints(m_peer, id, &hints, &supplied) != 0;
        const std::vector<unsigned long> decorations = values32(m_peer, id, motif, motif);
        if (c.placed) {
            ASSERT_TRUE(hasHints) << c.name;
            // The position counts as the user's: managers that honour only
            // that would put the window elsewhere.
            const long position = USPosition | PPosition | PWinGravity;
            EXPECT_EQ(hints.flags & position, position) << c.name;
            EXPECT_EQ(hints.flags & (PSize | USSize | PMinSize | PMaxSize), 0) << c.name;
            EXPECT_EQ(hints.win_gravity, StaticGravity) << c.name;
            EXPECT_EQ(decorations, (std::vector<unsigned long>{2, 0, 0, 0, 0})) << c.name;
            // A move before the window is shown moves the position it asks for.
            ASSERT_TRUE(w->setBounds(120, 80, 50, 50)) << c.name;
            // The window's connection flushed but the server may serve the
            // peer first: read until the move shows, for at most two seconds.
            for (int i = 0; i < 200; ++i) {
                XSync(m_peer, False);
                ASSERT_TRUE(XGetWMNormalHints(m_peer, id, &hints, &supplied)) << c.name;
                if (hints.x == 120 && hints.y == 80) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(hints.x, 120) << c.name;
            EXPECT_EQ(hints.y, 80) << c.name;
        } else {
            EXPECT_FALSE(hasHints) << c.name;
            EXPECT_TRUE(decorations.empty()) << c.name;
        }
    }
    XDestroyWindow(m_peer, host);
}

// A window manager puts a top-level window into a frame and tells it so: the
// window reports that it was placed, and reads the frame around it.
TEST_F(X11Window, AFramedWindowReportsItsPlacementAndFrame) {
    open(CWindowParams::Kind::topLevel);
    double x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(m_window->frameRect(&x, &y, &width, &height));
    EXPECT_EQ(std::vector<double>({x, y, width, height}), std::vector<double>({50, 60, 200, 150})) << "no frame yet";

    // A frame with a 20-pixel title bar at (300, 200), as a manager makes it.
    const Window frame = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 300, 200, 200, 170, 0, 0, 0);
    XMapWindow(m_peer, frame);
    XReparentWindow(m_peer, m_id, frame, 0, 20);
    XMapWindow(m_peer, m_id);
    XSync(m_peer, False);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::placed) > 0; }));
    ASSERT_TRUE(m_window->screenPosition(&x, &y));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 220);
    ASSERT_TRUE(m_window->frameRect(&x, &y, &width, &height));
    EXPECT_EQ(std::vector<double>({x, y, width, height}), std::vector<double>({300, 200, 200, 170}));

    // The manager's synthetic word after it moved the frame.
    m_recorder.events.clear();
    XMoveWindow(m_peer, frame, 320, 210);
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = m_id;
    e.xconfigure.window = m_id;
    e.xconfigure.x = 320;
    e.xconfigure.y = 230;
    e.xconfigure.width = 200;
    e.xconfigure.height = 150;
    XSendEvent(m_peer, m_id, False, StructureNotifyMask, &e);
    XSync(m_peer, False);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::placed) > 0; }));
    ASSERT_TRUE(m_window->frameRect(&x, &y, &width, &height));
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 210);

    // A busy manager: the moves the window asks wait for it. The frame is
    // read around the content where the window reports it, not where the
    // manager still has it, nor from a frame moved between the two reads.
    XSelectInput(m_peer, frame, SubstructureRedirectMask);
    XSync(m_peer, False);
    ASSERT_TRUE(m_window->setBounds(-150, 260, 200, 150));
    ASSERT_TRUE(pumpUntil([&] { return XPending(m_peer) > 0; }));
    XEvent request{};
    XNextEvent(m_peer, &request);
    EXPECT_EQ(request.type, ConfigureRequest);
    ASSERT_TRUE(m_window->screenPosition(&x, &y));
    EXPECT_EQ(x, -150);
    EXPECT_EQ(y, 260);
    ASSERT_TRUE(m_window->frameRect(&x, &y, &width, &height));
    EXPECT_EQ(std::vector<double>({x, y, width, height}), std::vector<double>({-150, 240, 200, 170}))
        << "the frame read apart from the content";
    // It made the first move; a second one waits.
    XMoveWindow(m_peer, frame, -150, 240);
    XSync(m_peer, False);
    ASSERT_TRUE(m_window->setBounds(0, 260, 200, 150));
    ASSERT_TRUE(m_window->frameRect(&x, &y, &width, &height));
    EXPECT_EQ(std::vector<double>({x, y}), std::vector<double>({0, 240})) << "the frame read apart from the content";
    m_window.reset();
    XDestroyWindow(m_peer, frame);
}

// A host hands over an inner window of its editor frame: our own windows are
// transient for the top-level window holding it, the one the window manager
// manages (WM_STATE), else the child of the root it lies in.
TEST_F(X11Window, OwnWindowsAreTransientForTheHostsTopLevel) {
    const Window frame = hostWindow(10, 20);  // a reparenting manager's frame
    const Window client = XCreateSimpleWindow(m_peer, frame, 0, 0, 380, 280, 0, 0, 0);
    const Window inner = XCreateSimpleWindow(m_peer, client, 4, 4, 300, 200, 0, 0, 0);
    const Window innermost = XCreateSimpleWindow(m_peer, inner, 0, 0, 200, 100, 0, 0, 0);
    XMapSubwindows(m_peer, frame);
    XMapSubwindows(m_peer, client);
    XMapSubwindows(m_peer, inner);
    XSync(m_peer, False);
    struct Case {
        const char* name;
        Window managed;  // carries WM_STATE; 0 for none
        Window parent;
        Window transientFor;
    };
    const Case cases[] = {
        {"no WM_STATE: the child of the root", 0, innermost, frame},
        {"WM_STATE on the client window", client, innermost, client},
        {"the managed window itself", client, client, client},
        {"WM_STATE below the frame wins over it", inner, innermost, inner},
        {"the top-level itself", 0, frame, frame},
    };
    const Atom wmState = atom("WM_STATE");
    for (const CWindowParams::Kind kind : {CWindowParams::Kind::topLevel, CWindowParams::Kind::popup}) {
        for (const Case& c : cases) {
            for (const Window w : {frame, client, inner, innermost}) XDeleteProperty(m_peer, w, wmState);
            if (c.managed) {
                const long state[2] = {NormalState, 0};
                XChangeProperty(m_peer, c.managed, wmState, wmState, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(state), 2);
            }
            XSync(m_peer, False);
            CWindowParams params;
            params.kind = kind;
            params.parent = c.parent;
            params.width = params.height = 50;
            std::string error;
            auto w = x11::windowSystem()->create(params, &m_recorder, error);
            ASSERT_TRUE(w) << c.name << ": " << error;
            XSync(m_peer, False);
            Window transient = 0;
            XGetTransientForHint(m_peer, static_cast<Window>(w->id()), &transient);
            EXPECT_EQ(transient, c.transientFor) << c.name;
        }
    }
    XDestroyWindow(m_peer, frame);
}

TEST_F(X11Window, ScreensAreTheRootNarrowedToASaneWorkArea) {
    const Window root = DefaultRootWindow(m_peer);
    const Atom workArea = atom("_NET_WORKAREA");
    struct Case {
        const char* name;
        Atom type;
        int format;
        std::vector<long> values;
        CScreenArea expected;
    };
    const CScreenArea whole{0, 0, 800, 600};
    const Case cases[] = {
        {"not set", None, 32, {}, whole},
        {"one desktop", XA_CARDINAL, 32, {10, 20, 700, 500}, {10, 20, 700, 500}},
        {"two desktops: the first", XA_CARDINAL, 32, {0, 30, 800, 570, 5, 5, 10, 10}, {0, 30, 800, 570}},
        {"reaching the edges", XA_CARDINAL, 32, {100, 0, 700, 600}, {100, 0, 700, 600}},
        {"another type", XA_ATOM, 32, {10, 20, 700, 500}, whole},
        {"16-bit values", XA_CARDINAL, 16, {10, 20, 700, 500}, whole},
        {"too few values", XA_CARDINAL, 32, {10, 20, 700}, whole},
        {"not four per desktop", XA_CARDINAL, 32, {10, 20, 700, 500, 1, 2}, whole},
        {"no width", XA_CARDINAL, 32, {10, 20, 0, 500}, whole},
        {"beyond the right edge", XA_CARDINAL, 32, {101, 0, 700, 600}, whole},
        {"beyond the bottom", XA_CARDINAL, 32, {0, 1, 800, 600}, whole},
        {"a huge size", XA_CARDINAL, 32, {0, 0, 0xffffffffL, 600}, whole},
    };
    for (const Case& c : cases) {
        if (c.type == None) {
            XDeleteProperty(m_peer, root, workArea);
        } else if (c.format == 16) {
            std::vector<short> shorts(c.values.begin(), c.values.end());
            XChangeProperty(m_peer, root, workArea, c.type, 16, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(shorts.data()), static_cast<int>(shorts.size()));
        } else {
            XChangeProperty(m_peer, root, workArea, c.type, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(c.values.data()), static_cast<int>(c.values.size()));
        }
        XSync(m_peer, False);
        const std::vector<CScreenArea> screens = x11::windowSystem()->screens();
        ASSERT_EQ(screens.size(), 1u) << c.name;  // Xvfb was started with one screen
        EXPECT_EQ(screens[0].x, c.expected.x) << c.name;
        EXPECT_EQ(screens[0].y, c.expected.y) << c.name;
        EXPECT_EQ(screens[0].width, c.expected.width) << c.name;
        EXPECT_EQ(screens[0].height, c.expected.height) << c.name;
    }
    XDeleteProperty(m_peer, root, workArea);
    XSync(m_peer, False);
    // With a window open the call uses its connection, which stays.
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    const size_t watches = s_loop->watchedFds().size();
    ASSERT_EQ(x11::windowSystem()->screens().size(), 1u);
    EXPECT_EQ(s_loop->watchedFds().size(), watches);
    EXPECT_TRUE(m_window->setBounds(0, 0, 100, 100));
}

TEST_F(X11Window, AWarpedPointerIsReadBack) {
    struct Case {
        double x;
        double y;
        int expectedX;
        int expectedY;
    };
    const Case cases[] = {
        {123, 456, 123, 456},
        {10.6, 20.4, 11, 20},  // rounded
        {-50, 1e9, 0, 599},    // the server keeps it on the screen
        {NAN, 5, 0, 599},      // ignored
    };
    for (const Case& c : cases) {
        x11::windowSystem()->warpPointer(c.x, c.y);
        double x = -1, y = -1;
        ASSERT_TRUE(x11::windowSystem()->pointerPosition(&x, &y)) << c.x;
        EXPECT_EQ(x, c.expectedX) << c.x;
        EXPECT_EQ(y, c.expectedY) << c.x;
        Window rootOut = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        ASSERT_TRUE(XQueryPointer(m_peer, DefaultRootWindow(m_peer), &rootOut, &child, &rx, &ry, &wx, &wy, &mask));
        EXPECT_EQ(rx, c.expectedX) << c.x;
        EXPECT_EQ(ry, c.expectedY) << c.x;
    }
}

TEST_F(X11Window, ScreenPositionIsTranslatedToTheRoot) {
    const Window host = hostWindow(120, 80);
    std::string error;
    auto inner = child(host, 15, 25, 50, 50, error);
    ASSERT_TRUE(inner) << error;
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::popup));  // at 50, 60

    double x = -1, y = -1;
    ASSERT_TRUE(inner->screenPosition(&x, &y));
    EXPECT_EQ(x, 135);
    EXPECT_EQ(y, 105);
    ASSERT_TRUE(m_window->screenPosition(&x, &y));
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    XMoveWindow(m_peer, host, 200, 10);  // the host moves its window
    XSync(m_peer, False);
    ASSERT_TRUE(inner->screenPosition(&x, &y));
    EXPECT_EQ(x, 215);
    EXPECT_EQ(y, 35);

    XDestroyWindow(m_peer, host);
    XSync(m_peer, False);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::closeRequest) > 0; }));
    EXPECT_FALSE(inner->screenPosition(&x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

// Sets the desktop's resources on the root for the scope, as a session does.
class CRootResources {
public:
    CRootResources(Display* d, const char* text) : m_display(d) {
        XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
        XSync(d, False);
    }
    ~CRootResources() {
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XA_RESOURCE_MANAGER);
        XSync(m_display, False);
    }
    CRootResources(const CRootResources&) = delete;
    CRootResources& operator=(const CRootResources&) = delete;

private:
    Display* m_display;
};

// At the desktop's scale 2 the service works in window units: sizes,
// positions, exposures, the pointer and the screens are device pixels
// halved; blits stay in device pixels. Setting another scale keeps the size
// in units.
TEST_F(X11Window, TheDesktopScaleMakesWindowUnits) {
    CRootResources resources(m_peer, "Xft.dpi:\t192\n");
    EXPECT_EQ(x11::windowSystem()->desktopScale(), 2.0);
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));  // 200 x 150 at 50, 60
    EXPECT_EQ(m_window->scale(), 2.0);
    auto geometry = [&] {
        Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(m_peer, m_id, &root, &x, &y, &w, &h, &border, &depth);
        XTranslateCoordinates(m_peer, m_id, root, 0, 0, &x, &y, &child);
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    };
    EXPECT_EQ(geometry(), "100,120 400x300");
    double x = 0, y = 0;
    ASSERT_TRUE(m_window->screenPosition(&x, &y));
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    const std::vector<CScreenArea> screens = x11::windowSystem()->screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens[0].width, 400);  // an 800 x 600 screen
    EXPECT_EQ(screens[0].height, 300);

    sendButton(ButtonPress, Button1, 1000, 161, 141);
    const CWindowEvent* press = m_recorder.last(CWindowEvent::Type::buttonDown);
    ASSERT_TRUE(pumpUntil([&] { return (press = m_recorder.last(CWindowEvent::Type::buttonDown)) != nullptr; }));
    EXPECT_EQ(press->x, 80.5);
    EXPECT_EQ(press->y, 70.5);
    x11::windowSystem()->warpPointer(70, 80);
    ASSERT_TRUE(x11::windowSystem()->pointerPosition(&x, &y));
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 80);

    m_recorder.events.clear();
    m_window->invalidate(10, 20, 30, 40);
    ASSERT_TRUE(pumpUntil([&] { return m_recorder.count(CWindowEvent::Type::paint) > 0; }));
    const CWindowEvent* paint = m_recorder.last(CWindowEvent::Type::paint);
    EXPECT_EQ(paint->x, 10);
    EXPECT_EQ(paint->y, 20);
    EXPECT_EQ(paint->width, 30);
    EXPECT_EQ(paint->height, 40);

    ASSERT_TRUE(m_window->setBounds(20, 30, 100, 50));
    XSync(m_peer, False);
    EXPECT_EQ(geometry(), "40,60 200x100");
    m_window->setScale(1.5);
    ASSERT_TRUE(pumpUntil([&] { return geometry() == "40,60 150x75"; })) << geometry();
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::scaleChanged), 1);
    // Later windows and the screens follow the scale set while this one is open.
    EXPECT_EQ(x11::windowSystem()->desktopScale(), 1.5);
    // A size beyond the device limit at the scale is refused.
    EXPECT_FALSE(m_window->setBounds(0, 0, 12000, 100));
    m_window.reset();
    // With no window left the desktop's scale is read again.
    EXPECT_EQ(x11::windowSystem()->desktopScale(), 2.0);
}

// A connection closed with a drain still posted on a loop that then goes
// must not keep the next connection from draining.
TEST_F(X11Window, ADrainLostWithItsLoopDoesNotStallTheNextConnection) {
    {
        CMainLoop first(CMainLoop::Clock::manual);
        setMainLoop(&first);
        CWindowParams params;
        params.kind = CWindowParams::Kind::topLevel;
        params.width = params.height = 40;
        std::string error;
        auto w = x11::windowSystem()->create(params, &m_recorder, error);
        ASSERT_TRUE(w) << error;
        w->show(true);
        XWindowAttributes a;
        for (int i = 0; i < 1000; ++i) {  // mapped, not pumped: its events wait on the connection
            if (XGetWindowAttributes(m_peer, static_cast<Window>(w->id()), &a) && a.map_state == IsViewable) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double x = 0, y = 0;
        EXPECT_TRUE(w->screenPosition(&x, &y));  // reads them on its round trip and posts a drain
        w.reset();
        setMainLoop(s_loop);
    }
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
}

// Raising maps a hidden window on top; minimizing asks a window manager,
// and there is none here, so it only must not fail.
TEST_F(X11Window, RaiseMapsAndStacksMinimizeAsks) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    const Window other = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 0, 0, 300, 300, 0, 0, 0);
    XMapRaised(m_peer, other);  // covers ours
    m_window->show(false);
    XSync(m_peer, False);
    const auto topmost = [&] {
        Window rootOut = 0, parent = 0, *kids = nullptr;
        unsigned count = 0;
        Window top = 0;
        if (XQueryTree(m_peer, DefaultRootWindow(m_peer), &rootOut, &parent, &kids, &count) && count > 0)
            top = kids[count - 1];
        if (kids) XFree(kids);
        return top;
    };
    XWindowAttributes a;
    ASSERT_TRUE(pumpUntil([&] { return XGetWindowAttributes(m_peer, m_id, &a) && a.map_state == IsUnmapped; }));
    EXPECT_EQ(topmost(), other);
    m_window->raise();
    EXPECT_TRUE(pumpUntil([&] { return XGetWindowAttributes(m_peer, m_id, &a) && a.map_state == IsViewable; }));
    EXPECT_EQ(topmost(), m_id);

    // The request goes to the root, where a window manager would take it.
    XSelectInput(m_peer, DefaultRootWindow(m_peer), SubstructureRedirectMask);
    XSync(m_peer, False);
    m_window->minimize();
    bool asked = false;
    ASSERT_TRUE(pumpUntil([&] {
        while (XPending(m_peer)) {
            XEvent e;
            XNextEvent(m_peer, &e);
            if (e.type == ClientMessage && e.xclient.window == m_id &&
                e.xclient.message_type == atom("WM_CHANGE_STATE") && e.xclient.data.l[0] == IconicState)
                asked = true;
        }
        return asked;
    }));
    XSelectInput(m_peer, DefaultRootWindow(m_peer), NoEventMask);
    XDestroyWindow(m_peer, other);
    XSync(m_peer, False);
    EXPECT_TRUE(m_window->setBounds(0, 0, 100, 100));
}

// The cursor at the pointer, read through XFixes when the library is there
// (loaded at run time: the suite does not link it).
class CCursorProbe {
public:
    explicit CCursorProbe(Display* d) : m_display(d) {
        m_library = ::dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!m_library) return;
        using Query = Bool (*)(Display*, int*, int*);
        auto query = reinterpret_cast<Query>(::dlsym(m_library, "XFixesQueryExtension"));
        m_image = reinterpret_cast<Image>(::dlsym(m_library, "XFixesGetCursorImage"));
        int event = 0, error = 0;
        if (!query || !m_image || !query(d, &event, &error)) m_image = nullptr;
    }
    ~CCursorProbe() {
        if (m_library) ::dlclose(m_library);
    }
    bool available() const { return m_image != nullptr; }
    // True when the cursor shown is a 1x1 one without a visible pixel.
    bool invisible() const {
        CImage* image = m_image(m_display);
        if (!image) return false;
        const bool result = image->width == 1 && image->height == 1 && (image->pixels[0] & 0xff000000u) == 0;
        XFree(image);
        return result;
    }

private:
    // The leading fields of XFixesCursorImage.
    struct CImage {
        short x, y;
        unsigned short width, height;
        unsigned short xhot, yhot;
        unsigned long serial;
        unsigned long* pixels;
    };
    using Image = CImage* (*)(Display*);
    Display* m_display;
    void* m_library = nullptr;
    Image m_image = nullptr;
};

TEST_F(X11Window, AHiddenCursorCoversEveryWindowUntilShown) {
    CCursorProbe probe(m_peer);
    struct CShowAtEnd {
        ~CShowAtEnd() { x11::windowSystem()->setCursorVisible(true); }
    } showAtEnd;  // the state is the process's
    const auto pointAt = [&](int x, int y) {
        XWarpPointer(m_peer, None, DefaultRootWindow(m_peer), 0, 0, 0, 0, x, y);
        XSync(m_peer, False);
    };
    const auto expectInvisible = [&](bool invisible, const char* what) {
        if (!probe.available()) return;
        EXPECT_TRUE(pumpUntil([&] { return probe.invisible() == invisible; })) << what;
    };
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));  // 200 x 150 at 50, 60
    pointAt(100, 100);
    expectInvisible(false, "at first");
    x11::windowSystem()->setCursorVisible(false);
    expectInvisible(true, "hidden over an open window");

    // A window made while hidden gets the cursor too.
    CWindowParams params;
    params.kind = CWindowParams::Kind::popup;
    params.x = 400;
    params.y = 300;
    params.width = params.height = 100;
    std::string error;
    auto later = x11::windowSystem()->create(params, nullptr, error);
    ASSERT_TRUE(later) << error;
    later->show(true);
    XWindowAttributes a;
    ASSERT_TRUE(pumpUntil([&] {
        return XGetWindowAttributes(m_peer, static_cast<Window>(later->id()), &a) && a.map_state == IsViewable;
    }));
    pointAt(450, 350);
    expectInvisible(true, "over a window made while hidden");
    pointAt(700, 50);
    expectInvisible(false, "outside our windows");

    // The state outlives the connection: the next one makes its own cursor.
    later.reset();
    m_window.reset();
    EXPECT_EQ(s_loop->watchedFds().size(), m_watchesBefore);
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel));
    pointAt(100, 100);
    expectInvisible(true, "over a window of a new connection");

    x11::windowSystem()->setCursorVisible(true);
    expectInvisible(false, "shown again");
    EXPECT_TRUE(m_window->setBounds(50, 60, 120, 120));  // the connection took every request
    if (!probe.available()) GTEST_SKIP() << "libXfixes is not installed: the cursor was not looked at";
}

// The peer drags from a window of its own, XDND version 5.
class X11WindowDrop : public X11Window {
protected:
    void SetUp() override {
        X11Window::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_source = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 0, 0, 10, 10, 0, 0, 0);
        XSetSelectionOwner(m_peer, atom("XdndSelection"), m_source, CurrentTime);
        XSync(m_peer, False);
    }
    void TearDown() override {
        if (m_peer && m_source) XDestroyWindow(m_peer, m_source);
        X11Window::TearDown();
    }

    // The source's side: answers requests for the list as m_answer says,
    // keeps status and finish messages.
    enum class Answer { list, incr, silent };
    void serveSource() {
        while (XPending(m_peer)) {
            XEvent e;
            XNextEvent(m_peer, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                ++m_requests;
                if (m_answer == Answer::silent) continue;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == atom("text/uri-list") && m_answer == Answer::incr) {
                    const long size = 1 << 20;  // pieces would follow
                    XChangeProperty(m_peer, r.requestor, r.property, atom("INCR"), 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    reply.xselection.property = r.property;
                } else if (r.target == atom("text/uri-list")) {
                    XChangeProperty(m_peer, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(m_list.data()),
                                    static_cast<int>(m_list.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(m_peer, r.requestor, False, NoEventMask, &reply);
                XFlush(m_peer);
            } else if (e.type == ClientMessage && e.xclient.window == m_source) {
                m_replies.push_back(e.xclient);
            }
        }
    }
    const XClientMessageEvent* reply(const char* type) {
        for (const XClientMessageEvent& m : m_replies)
            if (m.message_type == atom(type)) return &m;
        return nullptr;
    }
    // Enter (with `types`, through the type list beyond three), a position
    // at (x, y) and, when asked, the drop.
    void drag(const std::vector<Atom>& types, int x, int y) {
        long l1 = 5L << 24;
        long inline3[3] = {0, 0, 0};
        if (types.size() > 3) {
            l1 |= 1;
            XChangeProperty(m_peer, m_source, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
        } else {
            for (size_t i = 0; i < types.size(); ++i) inline3[i] = static_cast<long>(types[i]);
        }
        sendClient(m_id, "XdndEnter", static_cast<long>(m_source), l1, inline3[0], inline3[1], inline3[2]);
        sendClient(m_id, "XdndPosition", static_cast<long>(m_source), 0, (long(x) << 16) | y, CurrentTime,
                   static_cast<long>(atom("XdndActionCopy")));
    }
    void drop() { sendClient(m_id, "XdndDrop", static_cast<long>(m_source), 0, CurrentTime); }

    Window m_source = 0;
    Answer m_answer = Answer::list;
    std::string m_list;
    int m_requests = 0;
    std::vector<XClientMessageEvent> m_replies;
};

TEST_F(X11WindowDrop, LocalFilesAreDroppedDecoded) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel, true));
    Atom* props = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    ASSERT_EQ(XGetWindowProperty(m_peer, m_id, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                                 reinterpret_cast<unsigned char**>(&props)),
              Success);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(props[0], 5u);
    XFree(props);

    m_list = "file:///tmp/one.wav\r\nhttp://example.com/x.wav\r\nfile:///tmp/two%20words.wav\r\nfile:///tmp/3.aif\r\n";
    drag({atom("text/uri-list")}, 300, 200);
    const auto serve = [&] { serveSource(); };
    ASSERT_TRUE(pumpUntil([&] { return reply("XdndStatus") != nullptr; }, serve));
    const XClientMessageEvent* status = reply("XdndStatus");
    EXPECT_EQ(static_cast<Window>(status->data.l[0]), m_id);
    EXPECT_EQ(status->data.l[1] & 1, 1);
    EXPECT_EQ(static_cast<Atom>(status->data.l[4]), atom("XdndActionCopy"));

    drop();
    ASSERT_TRUE(pumpUntil([&] { return reply("XdndFinished") != nullptr; }, serve));
    const XClientMessageEvent* finished = reply("XdndFinished");
    EXPECT_EQ(finished->data.l[1] & 1, 1);
    EXPECT_EQ(static_cast<Atom>(finished->data.l[2]), atom("XdndActionCopy"));
    ASSERT_EQ(m_recorder.count(CWindowEvent::Type::dropFiles), 1);
    const CWindowEvent* dropped = m_recorder.last(CWindowEvent::Type::dropFiles);
    EXPECT_EQ(dropped->x, 300);
    EXPECT_EQ(dropped->y, 200);
    EXPECT_EQ(m_recorder.files, (std::vector<std::string>{"/tmp/one.wav", "/tmp/two words.wav", "/tmp/3.aif"}));
}

TEST_F(X11WindowDrop, ALongTypeListIsReadFromTheSource) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::popup, true));
    m_list = "file:///a\r\n";
    drag({atom("TARGETS"), atom("UTF8_STRING"), atom("STRING"), atom("text/uri-list")}, 1, 2);
    drop();
    const auto serve = [&] { serveSource(); };
    ASSERT_TRUE(pumpUntil([&] { return reply("XdndFinished") != nullptr; }, serve));
    EXPECT_EQ(m_recorder.files, std::vector<std::string>{"/a"});
}

TEST_F(X11WindowDrop, WhatCannotBeTakenIsRefusedAndFinished) {
    struct Case {
        const char* name;
        bool acceptsDrops;
        bool offersList;
        std::string list;
    };
    const Case cases[] = {
        {"no file list offered", true, false, "file:///a\r\n"},
        {"only remote entries", true, true, "http://example.com/a\r\nfile://host/b\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel, c.acceptsDrops));
        m_replies.clear();
        m_requests = 0;
        m_list = c.list;
        drag({c.offersList ? atom("text/uri-list") : atom("UTF8_STRING")}, 5, 5);
        drop();
        const auto serve = [&] { serveSource(); };
        ASSERT_TRUE(pumpUntil([&] { return reply("XdndFinished") != nullptr; }, serve)) << c.name;
        EXPECT_EQ(reply("XdndStatus")->data.l[1] & 1, c.offersList ? 1 : 0) << c.name;
        EXPECT_EQ(reply("XdndFinished")->data.l[1] & 1, 0) << c.name;
        EXPECT_EQ(m_requests, c.offersList ? 1 : 0) << c.name;
        EXPECT_EQ(m_recorder.count(CWindowEvent::Type::dropFiles), 0) << c.name;
        m_window.reset();
    }
}

TEST_F(X11WindowDrop, AWindowWithoutDropsIgnoresTheDrag) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel, false));
    m_list = "file:///a\r\n";
    drag({atom("text/uri-list")}, 5, 5);
    drop();
    settle([&] { serveSource(); });
    EXPECT_TRUE(m_replies.empty());
    EXPECT_EQ(m_requests, 0);
    EXPECT_TRUE(m_recorder.events.empty());
}

// A source that sends the list in pieces (INCR) is refused: the property is
// left for the source, and the drop finishes unaccepted.
TEST_F(X11WindowDrop, APieceByPieceTransferIsRefusedWithoutTouchingIt) {
    ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel, true));
    m_answer = Answer::incr;
    drag({atom("text/uri-list")}, 5, 5);
    drop();
    ASSERT_TRUE(pumpUntil([&] { return reply("XdndFinished") != nullptr; }, [&] { serveSource(); }));
    EXPECT_EQ(m_requests, 1);
    EXPECT_EQ(reply("XdndFinished")->data.l[1] & 1, 0);
    EXPECT_EQ(static_cast<Atom>(reply("XdndFinished")->data.l[2]), None);
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::dropFiles), 0);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(m_peer, m_id, atom("QEL_DROP"), 0, 1, False, AnyPropertyType, &type, &format, &count,
                                 &after, &data),
              Success);
    if (data) XFree(data);
    EXPECT_EQ(type, atom("INCR"));  // not deleted
}

// A window closed while its drop is being fetched tells the source the drop
// is over, unaccepted; a window closed during a mere drag says nothing.
TEST_F(X11WindowDrop, AWindowClosedInMidDropFinishesIt) {
    for (bool dropped : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(open(CWindowParams::Kind::topLevel, true));
        m_replies.clear();
        m_answer = Answer::silent;  // the request for the list stays open
        drag({atom("text/uri-list")}, 5, 5);
        if (dropped) drop();
        settle([&] { serveSource(); });
        ASSERT_EQ(reply("XdndFinished"), nullptr);
        m_window.reset();
        settle([&] { serveSource(); });
        if (dropped) {
            ASSERT_NE(reply("XdndFinished"), nullptr);
            EXPECT_EQ(static_cast<Window>(reply("XdndFinished")->data.l[0]), m_id);
            EXPECT_EQ(reply("XdndFinished")->data.l[1] & 1, 0);
        } else {
            EXPECT_EQ(reply("XdndFinished"), nullptr);
        }
    }
}

// ---- X11, a server that goes away ----

// The suite's own server, killed under a live window.
class X11WindowLostServer : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.start(210, 250, "320x240x24");
        if (!m_server.skip().empty()) GTEST_SKIP() << m_server.skip();
        ASSERT_TRUE(m_server.failure().empty()) << m_server.failure();
        m_previousLoop = setMainLoop(&m_loop);
        m_loopSet = true;
        m_env.reset(new CEnvScope("DISPLAY", m_server.display().c_str()));
    }
    void TearDown() override {
        m_window.reset();
        m_env.reset();
        x11::uninstallClipboard();  // before the loop it watches on goes
        if (m_loopSet) setMainLoop(m_previousLoop);
        m_server.stop();
    }
    std::unique_ptr<CNativeWindow> create(std::string& error) {
        CWindowParams params;
        params.kind = CWindowParams::Kind::topLevel;
        params.width = params.height = 64;
        return x11::windowSystem()->create(params, &m_recorder, error);
    }
    void pump(int passes) {
        for (int i = 0; i < passes; ++i) {
            m_loop.runOnePass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    CXvfbServer m_server;
    CMainLoop m_loop{CMainLoop::Clock::manual};
    CMainLoop* m_previousLoop = nullptr;
    bool m_loopSet = false;
    std::unique_ptr<CEnvScope> m_env;
    CX11Recorder m_recorder;
    std::unique_ptr<CNativeWindow> m_window;
};

TEST_F(X11WindowLostServer, TheProcessSurvivesAndTheNextWindowConnectsAgain) {
    std::string error;
    x11::uninstallClipboard();  // another suite's, on its own server
    ASSERT_TRUE(x11::installClipboard(error)) << error;
    m_window = create(error);
    ASSERT_TRUE(m_window) << error;
    m_window->show(true);
    pump(20);
    ASSERT_EQ(m_loop.watchedFds().size(), 2u);  // the window shell's and the clipboard's
    const std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
    ASSERT_TRUE(m_window->blit(pixels.data(), 64, 16, 16, 0, 0));

    m_server.stop();
    // Another thread finds the clipboard's connection broken; this one closes
    // it (Xlib's lock on it must not stay with the other thread).
    std::thread([] {
        std::vector<CClipboardItem> items;
        EXPECT_FALSE(clipboardService()->read(items));
    }).join();
    pump(20);
    // Both connections were dropped with their watches; the loop does not spin on them.
    EXPECT_TRUE(m_loop.watchedFds().empty());
    EXPECT_FALSE(m_window->setBounds(0, 0, 32, 32));
    EXPECT_FALSE(m_window->blit(pixels.data(), 64, 16, 16, 0, 0));
    m_window->show(false);
    m_window->invalidate(0, 0, 8, 8);
    m_window->takeFocus();
    std::vector<CClipboardItem> items;
    EXPECT_FALSE(clipboardService()->read(items));
    EXPECT_FALSE(clipboardService()->writeUtf8(reinterpret_cast<const uint8_t*>("a"), 1));
    EXPECT_EQ(m_recorder.count(CWindowEvent::Type::closeRequest), 0);

    // No server: a new window fails with an error; with one again, it opens a new connection.
    EXPECT_FALSE(create(error));
    EXPECT_NE(error.find("No X display"), std::string::npos) << error;
    m_server.start(210, 250, "320x240x24");
    ASSERT_TRUE(m_server.failure().empty()) << m_server.failure();
    m_env.reset();  // the old scope restores first
    m_env.reset(new CEnvScope("DISPLAY", m_server.display().c_str()));
    m_recorder.events.clear();
    auto again = create(error);
    ASSERT_TRUE(again) << error;
    again->show(true);
    EXPECT_TRUE(again->setBounds(1, 1, 32, 32));
    pump(20);
    EXPECT_GT(m_recorder.count(CWindowEvent::Type::paint), 0);
    m_window.reset();  // the old window goes without touching the new connection
    EXPECT_TRUE(again->setBounds(2, 2, 40, 40));
    again.reset();
    pump(5);
}

}  // namespace

// The window object on an X server of the suite's own: the main window inside
// a host window made by the test, a popup as an override-redirect window, and
// keys typed into a text view.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Core/CClassRegistry.h"
#include "FontTestUtil.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CWinDrag.h"
#include "ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "platform/XDrawLog.h"
#include "platform/XvfbServer.h"
#include "support/EnvScope.h"

using namespace viewtest;

namespace {

// Suite-wide state is one X server and one main loop; each test gets a fresh client connection,
// host window and object tree. Tests build windows through `open`, act on them as a second X
// client over `m_peer`, and then pump the loop until the effect can be read back. Since the
// renderer and the checks talk to the server over different connections, nearly every result that
// crosses the server is polled for and not read once.
class WindowRendererX11 : public ViewTreeTest {
protected:
    static void SetUpTestSuite() {
        // The screen has a depth of 24, so the colour tests can read a pixel's low 24 bits as
        // 0xRRGGBB. It is also large enough to hold the 800 x 600 host at (40, 30) in full.
        s_server.start(170, 210, "1024x768x24");
        s_loop = new platform::CMainLoop(platform::CMainLoop::Clock::manual);
        // The loop that was installed before is kept, because `TearDownTestSuite` has to put it
        // back.
        s_previousLoop = platform::setMainLoop(s_loop);
    }
    static void TearDownTestSuite() {
        // The former loop goes back in before this one is deleted, so the platform is not left
        // with a pointer to a deleted loop.
        platform::setMainLoop(s_previousLoop);
        delete s_loop;
        s_server.stop();
    }

    void SetUp() override {
        // A skip or a fatal failure here leaves `SetUp` early, yet googletest still calls
        // `TearDown`. That is why `TearDown` tests `root` and `m_peer` before it uses them.
        if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
        ASSERT_TRUE(s_server.failure().empty()) << s_server.failure();
        // DISPLAY has to name the suite's server before the platform opens its own connection. The
        // scope object lives until the end of `TearDown`, so that the shutdown still runs under
        // the same setting.
        m_env.reset(new qeltest::CEnvScope("DISPLAY", s_server.display().c_str()));
        platform::windowSystemSetService(nullptr);
        m_peer = XOpenDisplay(s_server.display().c_str());
        ASSERT_NE(m_peer, nullptr);
        // The place and size matter to the tests: the main window sits at the host's corner, so a
        // point (150, 40) inside it is (190, 70) on the screen.
        m_host = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 40, 30, 800, 600, 0, 0, 0);
        XMapWindow(m_peer, m_host);
        // Waits until the server has made and mapped the host. The renderer uses another
        // connection, and requests of two connections have no fixed order, so without this it
        // could name a window the server does not know yet.
        XSync(m_peer, False);

        ensureViewTestSetup();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        CObject* ui = make(root, "core:object", "ui");
        make(ui, "ui:window-shared-data", "window-shared-data");
        makeTestPalette(ui);
        // The attribute carries the X window id itself in a pointer-sized value, not the address
        // of `m_host`. It is set before a renderer opens, as the main window takes its parent from
        // it.
        ASSERT_EQ(takeAll(root->setAttrPointer("ParentWindow", reinterpret_cast<void*>(m_host), true)), "");
    }
    void TearDown() override {
        // The tree goes first, while the window system its windows belong to still runs. The
        // test's own connection is closed after that, so the host outlives the windows inside it.
        if (root) root->destroy();
        root = nullptr;
        platform::windowSystemShutdown();
        if (m_peer) XCloseDisplay(m_peer);
        m_env.reset();
    }

    // A root view with its renderer; the renderer opens on the root view's
    // own "content-ready", which comes once its children exist.
    CWindowRenderer* open(CObject* owner, const char* name, Attrs rootAttrs, bool isMain, const char* tag = "ui:view") {
        // The order of steps is the contract here. The renderer is added after the root view's
        // `createChilds` and gets its timers before its own `initChilds`; the root view's
        // `initChilds` comes last, because that is what sends "content-ready". Moved earlier, the
        // window would open without its timers.
        CView* v = nullptr;
        CObject* o = nullptr;
        EXPECT_EQ(takeAll(owner->addChild(&o, CString(tag), CString(name), false)), "");
        v = dynamic_cast<CView*>(o);
        // Also covers a failed `addChild`: `o` is then still null, and the cast of a null pointer
        // gives null.
        if (!v) return nullptr;
        for (const auto& a : rootAttrs) EXPECT_EQ(takeAll(v->setAttribute(a.first, a.second, false)), "");
        EXPECT_EQ(takeAll(v->init()), "");
        EXPECT_EQ(takeAll(v->createChilds()), "");
        CObject* r = nullptr;
        EXPECT_EQ(takeAll(v->addChild(&r, CString("ui:window-renderer"), CString("window-renderer"), false)), "");
        EXPECT_EQ(takeAll(r->setAttribute("is-main-window", isMain ? "true" : "false", false)), "");
        EXPECT_EQ(takeAll(r->setAttribute("timer-tag", "ui:update-timer", false)), "");
        EXPECT_EQ(takeAll(r->init()), "");
        EXPECT_EQ(takeAll(r->createChilds()), "");
        make(r, "ui:update-timer", "deactivate-timer", {{"fps", "40"}});
        make(r, "ui:update-timer", "render-timer", {{"fps", "40"}});
        make(r, "ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}});
        EXPECT_EQ(takeAll(r->initChilds()), "");
        EXPECT_EQ(takeAll(v->initChilds()), "");
        return dynamic_cast<CWindowRenderer*>(r);
    }

    // Pumps the loop until `done` holds; false after two seconds.
    template <class F>
    bool pumpUntil(F done) {
        // The limit is measured on the real clock, independent of the loop's manual one. `done` is
        // tested before the deadline, so at least one pass runs and a condition met in the last
        // pass still counts as success.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            s_loop->runOnePass();
            XSync(m_peer, False);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Gives the server, a separate process, time to answer and keeps the wait from
            // spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The main window, `width` x `height`, filled by a "test:x11-fill-view"
    // named "fill"; null when it does not open.
    CWindowRenderer* openFilled(const char* width, const char* height);
    // Gives the main window's "fill" view `rgb` and waits for the paint that
    // the next render tick asks for.
    void repaintFill(CWindowRenderer* main, uint32_t rgb);
    // Returns 0 when the query fails, which equals neither the host nor the screen's root window.
    // Xlib allocates the child list even though just the parent is wanted, so it has to be freed;
    // it is null for a window without children.
    Window parentOf(Window w) {
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_peer, w, &rootWindow, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        return parent;
    }
    // `x` and `y` are relative to the parent window: screen coordinates for a popup, but (0, 0)
    // for a main window at the host's corner. The zeroed struct reads as unmapped, so a failed
    // call cannot pass for a viewable window.
    XWindowAttributes attributes(Window w) {
        XWindowAttributes a{};
        EXPECT_TRUE(XGetWindowAttributes(m_peer, w, &a));
        return a;
    }

    static qeltest::CXvfbServer s_server;
    static platform::CMainLoop* s_loop;
    static platform::CMainLoop* s_previousLoop;
    std::unique_ptr<qeltest::CEnvScope> m_env;
    Display* m_peer = nullptr;
    // Has no destroy call of its own: the server destroys it when `XCloseDisplay` ends the
    // connection that made it.
    Window m_host = 0;
};

qeltest::CXvfbServer WindowRendererX11::s_server;
platform::CMainLoop* WindowRendererX11::s_loop = nullptr;
platform::CMainLoop* WindowRendererX11::s_previousLoop = nullptr;

TEST_F(WindowRendererX11, TheMainWindowIsAChildOfTheHostAndAPopupIsOverrideRedirect) {
    CWindowRenderer* main =
        open(root, "main",
             {{"is-root-view", "true"}, {"window-alignment", "bottom"}, {"width", "320"}, {"height", "240"}}, true);
    ASSERT_TRUE(main && main->isCreated());
    // X window ids hold for the whole server, so the id the renderer reports can be used over the
    // test's connection as well.
    const Window content = static_cast<Window>(main->getNativeId());
    EXPECT_EQ(parentOf(content), m_host);
    XWindowAttributes a = attributes(content);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 240);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_FALSE(a.override_redirect);
    // Viewable is more than mapped: it needs every ancestor mapped too, so this also relies on the
    // host mapped in `SetUp`.
    EXPECT_TRUE(pumpUntil([&] { return attributes(content).map_state == IsViewable; }));

    // The popup is owned by the main window's root view in the object tree, but its X parent is
    // the screen's root window. Its "window-x" and "window-y" are therefore screen coordinates,
    // and the host's (40, 30) is not added to them.
    CWindowRenderer* popup = open(main->getRootView(), "menu",
                                  {{"is-root-view", "true"},
                                   {"is-popup-window", "true"},
                                   {"window-alignment", "bottom"},
                                   {"window-x", "100"},
                                   {"window-y", "120"},
                                   {"width", "150"},
                                   {"height", "90"}},
                                  false);
    ASSERT_TRUE(popup && popup->isCreated());
    const Window menu = static_cast<Window>(popup->getNativeId());
    EXPECT_EQ(parentOf(menu), DefaultRootWindow(m_peer));
    EXPECT_TRUE(pumpUntil([&] { return attributes(menu).map_state == IsViewable; }));
    a = attributes(menu);
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.x, 100);
    EXPECT_EQ(a.y, 120);
    EXPECT_EQ(a.width, 150);
    EXPECT_EQ(a.height, 90);

    // The actual position is read back from the server.
    EXPECT_EQ(takeAll(main->runEvent(CString("update-window-origin"))), "");
    EXPECT_EQ(main->getActualX(), 40);
    EXPECT_EQ(main->getActualY(), 30);

    // Closing destroys the popup's window.
    EXPECT_EQ(takeAll(popup->runEvent(CString("close-window"))), "");
    XSync(m_peer, False);
    XWindowAttributes gone{};
    // The error handler is per process: the platform's own comes back.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    EXPECT_FALSE(XGetWindowAttributes(m_peer, menu, &gone));
    XSetErrorHandler(previous);
}

// "test:x11-press-view": counts the presses and releases it receives.
class CPressCountView : public CView {
public:
    // A null trace means success. The press is not passed on to `CView`, so the count is the sole
    // effect.
    CErrorTrace* onMousePress(CAttrMap*) override {
        ++presses;
        return nullptr;
    }
    CErrorTrace* onMouseRelease(CAttrMap*) override {
        ++releases;
        return nullptr;
    }
    // Adds no handlers to those of `CView`; the counting methods are reached as overrides of its
    // virtual ones.
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }
    int presses = 0;
    int releases = 0;
};

TEST_F(WindowRendererX11, APressAndReleaseFromTheServerReachOneView) {
    // The null entry ends the table. Both statics are set up once per process, so a repeated run
    // of the test does not register the tag again but still checks the first result.
    static const CClassIdEntry table[] = {
        {"test:x11-press-view", createObjectOf<CPressCountView>, CPressCountView::registerHandlers},
        {nullptr, nullptr, nullptr},
    };
    static const bool registered = takeAll(registerClassTable(table)).empty();
    ASSERT_TRUE(registered);
    CWindowRenderer* main =
        open(root, "main",
             {{"is-root-view", "true"}, {"window-alignment", "bottom"}, {"width", "200"}, {"height", "100"}}, true);
    ASSERT_TRUE(main && main->isCreated());
    auto* pad =
        dynamic_cast<CPressCountView*>(make(main->getRootView(), "test:x11-press-view", "pad",
                                            {{"placement", "right"}, {"width", "100"}, {"height", "full-simple"}}));
    ASSERT_NE(pad, nullptr);
    // Lays the pad out now, so that it has its rectangle before the press looks for a view at
    // (150, 40).
    ASSERT_EQ(takeAll(main->getRootView()->processViewAreaUpdates()), "");
    const Window content = static_cast<Window>(main->getNativeId());
    ASSERT_TRUE(pumpUntil([&] { return attributes(content).map_state == IsViewable; }));

    // The host sits at (40, 30): the pad, the right half, spans x 140..240 on the screen.
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = m_peer;
        e.xbutton.window = content;
        e.xbutton.root = DefaultRootWindow(m_peer);
        e.xbutton.x = 150;
        e.xbutton.y = 40;
        e.xbutton.x_root = 40 + 150;
        e.xbutton.y_root = 30 + 40;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        // The server hands a sent event to the clients that selected this mask on the window. If
        // the renderer had not selected button events, nothing would arrive and the wait below
        // would time out.
        XSendEvent(m_peer, content, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        XFlush(m_peer);
        const int want = type == ButtonPress ? 1 : 2;
        EXPECT_TRUE(pumpUntil([&] { return pad->presses + pad->releases == want; }));
    }
    EXPECT_EQ(pad->presses, 1);
    EXPECT_EQ(pad->releases, 1);
}

// Registered as "test:x11-key-view". It counts each key press that reaches it and reports success
// without passing the key on to `CView`.
class CKeyCountView : public CView {
public:
    CErrorTrace* onKeyPress(CAttrMap*) override {
        ++keys;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }
    int keys = 0;
};

// The host holds the keyboard focus until a view of the editor takes the key
// focus; then a key typed with the pointer elsewhere reaches that view.
TEST_F(WindowRendererX11, AViewThatTakesTheKeyFocusGetsKeysTypedElsewhere) {
    static const CClassIdEntry table[] = {
        {"test:x11-key-view", createObjectOf<CKeyCountView>, CKeyCountView::registerHandlers},
        {nullptr, nullptr, nullptr},
    };
    static const bool registered = takeAll(registerClassTable(table)).empty();
    ASSERT_TRUE(registered);
    // X accepts the focus just for a viewable window; the host is one, since `SetUp` mapped it and
    // waited for the server.
    XSetInputFocus(m_peer, m_host, RevertToParent, CurrentTime);
    CWindowRenderer* main =
        open(root, "main",
             {{"is-root-view", "true"}, {"window-alignment", "bottom"}, {"width", "200"}, {"height", "100"}}, true);
    ASSERT_TRUE(main && main->isCreated());
    auto* keys = dynamic_cast<CKeyCountView*>(
        make(main->getRootView(), "test:x11-key-view", "keys", {{"placement", "full"}, {"width", "full-simple"}}));
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(takeAll(main->getRootView()->processViewAreaUpdates()), "");
    const Window content = static_cast<Window>(main->getNativeId());
    ASSERT_TRUE(pumpUntil([&] { return attributes(content).map_state == IsViewable; }));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_peer, &focus, &revert);
    // Opening the editor's window must not take the keyboard from the host by itself.
    EXPECT_EQ(focus, m_host);

    auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(shared, nullptr);
    keys->isFocusable = true;
    // The tree's key focus changes with this call, while the X focus follows through the server;
    // hence the wait for the content window to hold it.
    ASSERT_EQ(takeAll(shared->setKeyFocusView(keys, false)), "");
    EXPECT_TRUE(pumpUntil([&] { return XGetInputFocus(m_peer, &focus, &revert) && focus == content; }));

    // Typed into whatever has the focus; the pointer is nowhere near.
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = m_peer;
    // The server passes a sent event on as it was filled in, so the window field has to name the
    // target here.
    e.xkey.window = content;
    e.xkey.root = DefaultRootWindow(m_peer);
    // A point outside the window, where no view can be found by position. The key can reach the
    // view by way of the key focus alone.
    e.xkey.x = e.xkey.y = -500;
    // Key events carry keycodes, not symbols, so the code is looked up in this server's own
    // keymap.
    e.xkey.keycode = XKeysymToKeycode(m_peer, XK_a);
    e.xkey.same_screen = True;
    // `InputFocus` lets the server choose the target, as it does for real typing, so the event
    // arrives just because the focus moved to the editor above.
    XSendEvent(m_peer, InputFocus, False, KeyPressMask, &e);
    XFlush(m_peer);
    EXPECT_TRUE(pumpUntil([&] { return keys->keys == 1; }));
}

// "test:x11-fill-view": fills what it covers with `rgb`.
class CX11FillView : public CView {
public:
    // Draws into the sector's own target when it has one and into its blitter otherwise. Filling
    // exactly the clip makes every sector the view covers hold one plain colour, which a test can
    // compare pixel by pixel.
    void draw(CRenderSector* sector) override {
        CLinearBitmap& b = sector->target ? *sector->target : sector->blitter;
        const CBitmapRect& c = sector->clip;
        // The run's end is inclusive: a clip at x 240 that is 240 wide fills 240 to 479. The
        // colour 0x2090E0 is split into 0x20, 0x90 and 0xE0.
        for (int32_t y = c.y; y < c.y + c.height; ++y)
            CLinearBitmap::fillRun(b, c.x, c.x + c.width - 1, y, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb),
                                   kOpaqueWeight);
    }
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }
    // The colour of the first paint, which the tests look for before they call `repaintFill`.
    uint32_t rgb = 0x2090E0;
};

// The fill view is laid over the whole root view at the same size, so each pixel of the window has
// its colour. The layout pass at the end gives it that size before the server's first expose is
// handled.
CWindowRenderer* WindowRendererX11::openFilled(const char* width, const char* height) {
    static bool registered = [] {
        static const CClassIdEntry table[] = {
            {"test:x11-fill-view", createObjectOf<CX11FillView>, CX11FillView::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)registered;
    CWindowRenderer* main =
        open(root, "main",
             {{"is-root-view", "true"}, {"window-alignment", "bottom"}, {"width", width}, {"height", height}}, true);
    if (!main || !main->isCreated()) return nullptr;
    CView* rootView = main->getRootView();
    make(rootView, "test:x11-fill-view", "fill", {{"placement", "overlay"}, {"width", width}, {"height", height}});
    EXPECT_EQ(takeAll(rootView->processViewAreaUpdates()), "");
    return main;
}

void WindowRendererX11::repaintFill(CWindowRenderer* main, uint32_t rgb) {
    // Taken before the request, so that just a later paint satisfies the wait below.
    const int32_t paints = main->getPaintCount();
    // The unchecked cast holds for windows made by `openFilled`, where the child "fill" is a
    // `CX11FillView`.
    auto* fill = static_cast<CX11FillView*>(main->getRootView()->findChild(CString("fill")));
    fill->rgb = rgb;
    fill->requestRedraw();
    // The tick is run by hand. It asks for the paint but does not do it; the paint arrives through
    // the loop, hence the wait. A failed assertion leaves this helper alone, and the calling test
    // goes on.
    ASSERT_EQ(takeAll(main->runEvent(CString("render-timer"))), "");
    EXPECT_TRUE(pumpUntil([&] { return main->getPaintCount() > paints; }));
}

TEST_F(WindowRendererX11, TheServersExposeIsPaintedAndRedrawsFollowTheRenderTick) {
    CWindowRenderer* main = openFilled("320", "240");
    ASSERT_TRUE(main);
    const Window content = static_cast<Window>(main->getNativeId());
    // Reads one pixel back from the server, not from the renderer's buffers. The mask drops the
    // byte above the 24 colour bits. A failed read gives 0, which matches none of the colours used
    // here.
    auto pixelAt = [&](int x, int y) {
        XImage* image = XGetImage(m_peer, content, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0ul;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    };

    // Mapping exposes the window: the first paint comes from the server.
    EXPECT_TRUE(pumpUntil([&] { return main->getPaintCount() > 0; }));
    // Pixels are polled apart from the paint count, because the count is kept by the renderer
    // while the pixels still have to reach the server. With 240 x 144 sectors, (300, 200) lies in
    // the second column and second row.
    EXPECT_TRUE(pumpUntil([&] { return pixelAt(300, 200) == 0x2090E0; }));

    // A redraw request becomes an invalidation at the next tick, and a paint.
    repaintFill(main, 0x10C040);
    EXPECT_EQ(pixelAt(5, 5), 0x10C040ul);
}

// A paint of nine changed sectors reaches the window in one request of all
// the server runs: no other client (a screenshot, a compositor) can find
// part of the frame there.
TEST_F(WindowRendererX11, APaintOfManySectorsReachesTheWindowInOneRequest) {
    // Three columns and three rows of 240 x 144 sectors.
    CWindowRenderer* main = openFilled("720", "432");
    ASSERT_TRUE(main);
    const Window content = static_cast<Window>(main->getNativeId());
    XImage* image = nullptr;
    // Keeps one image at a time: the former one is freed before the next is read. After a failed
    // read `image` is null, and the next call has nothing to free.
    auto readBack = [&] {
        if (image) XDestroyImage(image);
        image = XGetImage(m_peer, content, 0, 0, 720, 432, AllPlanes, ZPixmap);
        return image != nullptr;
    };
    // Mapping exposes the window: the first paint comes from the server.
    EXPECT_TRUE(pumpUntil([&] { return readBack() && (XGetPixel(image, 719, 431) & 0xFFFFFF) == 0x2090E0; }));

    qeltest::CXDrawLog log;
    std::string error;
    // Logging starts after the first paint has been seen in the window, so that the drawing of the
    // opening is not counted with the repaint.
    ASSERT_TRUE(log.start(s_server.display().c_str(), content, error)) << error;
    const int32_t paints = main->getPaintCount();
    repaintFill(main, 0x10C040);
    std::vector<qeltest::CXDrawLog::CRequest> drawn;
    ASSERT_TRUE(log.take(&drawn));
    // `repaintFill` is content with any later paint; here it must be exactly one, since a second
    // would add requests of its own to the log.
    EXPECT_EQ(main->getPaintCount(), paints + 1);
    EXPECT_EQ(drawn.size(), 1u) << "requests drawing into the window:" << qeltest::CXDrawLog::names(drawn);
    // ... and shows every sector's new pixels.
    ASSERT_TRUE(readBack());
    int wrong = 0;
    // Checks all 720 x 432 = 311040 pixels and counts the mismatches, which gives one result in
    // place of a failure per pixel.
    for (int y = 0; y < 432; ++y)
        for (int x = 0; x < 720; ++x) wrong += (XGetPixel(image, x, y) & 0xFFFFFF) != 0x10C040;
    XDestroyImage(image);
    EXPECT_EQ(wrong, 0);
}

}  // namespace

// A draggable window follows the pointer that drags its body: the server's
// press, motion and release move the native window by the pointer's way.
TEST_F(WindowRendererX11, DraggingTheBodyMovesTheWindow) {
    CWindowRenderer* main =
        open(root, "main",
             {{"is-root-view", "true"}, {"window-alignment", "bottom"}, {"width", "200"}, {"height", "100"}}, true);
    ASSERT_TRUE(main && main->isCreated());
    CWindowRenderer* dialog = open(root, "dialog",
                                   {{"is-root-view", "true"},
                                    {"is-window-draggable", "true"},
                                    {"has-borders", "false"},
                                    {"window-alignment", "bottom"},
                                    {"is-manual-coords", "true"},
                                    {"window-x", "300"},
                                    {"window-y", "200"},
                                    {"width", "160"},
                                    {"height", "80"}},
                                   false, "ui:window-drag");
    ASSERT_TRUE(dialog && dialog->isCreated());
    const Window w = static_cast<Window>(dialog->getNativeId());
    ASSERT_TRUE(pumpUntil([&] { return attributes(w).map_state == IsViewable; }));
    // Asks the server where the window's corner is on the screen, independent of what the renderer
    // believes.
    auto screenPos = [&](int* x, int* y) {
        Window child = 0;
        XTranslateCoordinates(m_peer, w, DefaultRootWindow(m_peer), 0, 0, x, y, &child);
    };
    int x0 = 0, y0 = 0;
    // The drag is judged against this measured place, not against the 300 and 200 asked for.
    screenPos(&x0, &y0);
    ASSERT_EQ(takeAll(dialog->runEvent(CString("update-window-origin"))), "");

    // Press, motion and release share one shape: the pointer starts at (20, 20) in the window and
    // is `dx`, `dy` away from there. The screen coordinates count from the place before the drag,
    // so they stay right after the window has moved. Motion is filled in through `xbutton` too, as
    // both structs have the same fields up to `state`.
    auto send = [&](int type, int dx, int dy) {
        XEvent e{};
        e.type = type;
        e.xbutton.display = m_peer;
        e.xbutton.window = w;
        e.xbutton.root = DefaultRootWindow(m_peer);
        e.xbutton.x = 20 + dx;
        e.xbutton.y = 20 + dy;
        e.xbutton.x_root = x0 + 20 + dx;
        e.xbutton.y_root = y0 + 20 + dy;
        e.xbutton.button = Button1;
        // X reports the buttons as they were just before the event: none for the press, the first
        // button for the motion and the release.
        e.xbutton.state = type == ButtonPress ? 0 : Button1Mask;
        e.xbutton.same_screen = True;
        const long mask = type == ButtonPress     ? ButtonPressMask
                          : type == ButtonRelease ? ButtonReleaseMask
                                                  : PointerMotionMask;
        XSendEvent(m_peer, w, False, mask, &e);
        XFlush(m_peer);
    };
    auto* body = dynamic_cast<CWinDrag*>(dialog->getRootView());
    ASSERT_NE(body, nullptr);
    send(ButtonPress, 0, 0);
    // The motion is sent once the drag is known to have begun; without a drag it would have no
    // window to move.
    ASSERT_TRUE(pumpUntil([&] { return body->isDragging; }));
    send(MotionNotify, 30, -15);
    EXPECT_TRUE(pumpUntil([&] {
        int x = 0, y = 0;
        screenPos(&x, &y);
        return x == x0 + 30 && y == y0 - 15;
    }));
    send(ButtonRelease, 30, -15);
    EXPECT_TRUE(pumpUntil([&] { return !body->isDragging; }));
}

// Keys from the server reach the focused text view as its editing keys:
// letters are typed, BackSpace deletes and Return ends the edit.
TEST_F(WindowRendererX11, KeysFromTheServerTypeIntoAFocusedTextView) {
    // The fonts have to exist before the field is made, as its "font-name" refers to one of them.
    fonttest::ensureTestFonts();
    XSetInputFocus(m_peer, m_host, RevertToParent, CurrentTime);
    CWindowRenderer* main =
        open(root, "main",
             {{"is-root-view", "true"}, {"window-alignment", "bottom"}, {"width", "200"}, {"height", "100"}}, true);
    ASSERT_TRUE(main && main->isCreated());
    auto* field = dynamic_cast<CTextView*>(make(main->getRootView(), "ui:textview", "field",
                                                {{"placement", "top"},
                                                 {"width", "full-simple"},
                                                 {"height", "20"},
                                                 {"font-name", "shared::font.test"},
                                                 {"is-read-only", "false"},
                                                 {"is-focusable", "true"},
                                                 {"is-accept-enter", "true"}}));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(takeAll(main->getRootView()->processViewAreaUpdates()), "");
    const Window content = static_cast<Window>(main->getNativeId());
    ASSERT_TRUE(pumpUntil([&] { return attributes(content).map_state == IsViewable; }));
    auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(takeAll(shared->setKeyFocusView(field, false)), "");
    // The view is focused in the tree at once; the X focus on the content window comes later and
    // is polled for below.
    ASSERT_TRUE(field->isFocused);
    Window focus = 0;
    int revert = 0;
    EXPECT_TRUE(pumpUntil([&] { return XGetInputFocus(m_peer, &focus, &revert) && focus == content; }));

    // Sends to whatever holds the X focus, so the keys depend on the focus change above. Shift
    // travels in `state` and not in the symbol: `XK_c` with `ShiftMask` types "C".
    auto type = [&](KeySym sym, unsigned int state = 0) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = m_peer;
        e.xkey.window = content;
        e.xkey.root = DefaultRootWindow(m_peer);
        e.xkey.keycode = XKeysymToKeycode(m_peer, sym);
        e.xkey.state = state;
        e.xkey.same_screen = True;
        XSendEvent(m_peer, InputFocus, False, KeyPressMask, &e);
        XFlush(m_peer);
    };
    struct Step {
        KeySym sym;
        unsigned int state;
        const char* text;  // afterwards
    };
    // Each text is the whole paragraph after that key, so the steps build on each other: "C",
    // "Ca", "Cab", and BackSpace takes it back to "Ca". Waiting after every key ties a failure to
    // its step.
    const Step steps[] = {{XK_c, ShiftMask, "C"}, {XK_a, 0, "Ca"}, {XK_b, 0, "Cab"}, {XK_BackSpace, 0, "Ca"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        type(step.sym, step.state);
        EXPECT_TRUE(pumpUntil([&] { return utf8(field->paragraphText(0)) == step.text; }))
            << utf8(field->paragraphText(0));
    }
    type(XK_Return);
    EXPECT_TRUE(pumpUntil([&] { return !field->isFocused; }));
    // Return ended the edit without adding anything to the text.
    EXPECT_EQ(utf8(field->paragraphText(0)), "Ca");
}

// The editor's own windows opened by their buttons, as a user clicks them, on
// an X server of the suite's own with a reparenting window manager: every time,
// at several editor positions, each window opens next to its button, wholly on
// the screen and clear of the button that toggles it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CVstFactory.h"
#include "Core/CAppData.h"
#include "HostAnalyse.h"
#include "HostPlugin.h"
#include "HostRig.h"
#include "HostWindow.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowPlacement.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CWinDrag.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "platform/XvfbServer.h"
#include "support/EnvScope.h"
#include "support/ErrorText.h"
#include "support/TempFolder.h"

// After the host's headers, whose names Xlib's macros (None, Bool) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

struct CRect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

std::ostream& operator<<(std::ostream& out, const CRect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

bool overlaps(const CRect& a, const CRect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Next to: touching or at most `gap` away along one axis, the spans along
// the other axis sharing some part.
bool isNextTo(const CRect& window, const CRect& button, int gap) {
    const int dx = std::max({0, button.x - window.right(), window.x - button.right()});
    const int dy = std::max({0, button.y - window.bottom(), window.y - button.bottom()});
    return (dx == 0 && dy <= gap) || (dy == 0 && dx <= gap);
}

// The window manager program, started on the suite's server and ended by its id.
class CWindowManager {
public:
    bool start(const std::string& display, const char* decorate, const char* frame) {
        const std::string program = TESK_TEST_WM;
        std::vector<std::string> args = {program,      "--title", "24",      "--hints", "user",
                                         "--decorate", decorate,  "--frame", frame};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return false;
        }
        // Ready once it names its check window on the root.
        Display* d = XOpenDisplay(display.c_str());
        if (!d) return false;
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        bool ready = false;
        for (int i = 0; i < 500 && !ready; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            ready = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                       &after, &data) == Success &&
                    count == 1;
            if (data) XFree(data);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XDeleteProperty(d, DefaultRootWindow(d), check);
        XCloseDisplay(d);
        return ready;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::kill(m_pid, SIGCONT);  // a paused one ends too
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
    // Stops the manager where it is, or lets it go on: meanwhile the requests
    // to it wait, as they do for a busy manager.
    void pause(bool paused) {
        if (m_pid > 0) ::kill(m_pid, paused ? SIGSTOP : SIGCONT);
    }
    ~CWindowManager() { stop(); }

private:
    pid_t m_pid = 0;
};

// How the windows' position look-ups answer: as the server does, or every
// other time (the first included) failing or late, as seen under a busy host:
// a late answer is the position the previous look-up found (a look-up with
// none before fails).
enum class CLookUps { sound, failing, late };

// Every other look-up of a window's position, and of its frame, fails or
// comes late.
class CFlakyWindow : public platform::CNativeWindow {
public:
    CFlakyWindow(std::unique_ptr<platform::CNativeWindow> inner, CLookUps mode)
        : m_inner(std::move(inner)), m_mode(mode) {}
    uint64_t id() const override { return m_inner->id(); }
    void setListener(platform::CWindowListener* listener) override { m_inner->setListener(listener); }
    bool setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override {
        return m_inner->setBounds(x, y, width, height);
    }
    void show(bool visible) override { m_inner->show(visible); }
    void invalidate(int32_t x, int32_t y, int32_t width, int32_t height) override {
        m_inner->invalidate(x, y, width, height);
    }
    bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) override {
        return m_inner->blit(pixels, stride, width, height, x, y);
    }
    void beginFrame() override { m_inner->beginFrame(); }
    bool endFrame() override { return m_inner->endFrame(); }
    void takeFocus() override { m_inner->takeFocus(); }
    void releaseFocus() override { m_inner->releaseFocus(); }
    void raise() override { m_inner->raise(); }
    void minimize() override { m_inner->minimize(); }
    bool screenPosition(double* x, double* y) const override {
        double answer[4] = {0.0, 0.0, 0.0, 0.0};
        const bool read = m_inner->screenPosition(&answer[0], &answer[1]);
        return flaky(m_position, read, answer, x, y, nullptr, nullptr);
    }
    bool frameRect(double* x, double* y, double* width, double* height) const override {
        double answer[4] = {0.0, 0.0, 0.0, 0.0};
        const bool read = m_inner->frameRect(&answer[0], &answer[1], &answer[2], &answer[3]);
        return flaky(m_frame, read, answer, x, y, width, height);
    }
    double scale() const override { return m_inner->scale(); }
    void setScale(double scale) override { m_inner->setScale(scale); }

private:
    struct CLookUp {
        int count = 0;
        bool known = false;
        double last[4] = {0.0, 0.0, 0.0, 0.0};
    };
    bool flaky(CLookUp& l, bool read, const double answer[4], double* x, double* y, double* width,
               double* height) const {
        double out[4] = {answer[0], answer[1], answer[2], answer[3]};
        bool ok = read;
        if (m_mode != CLookUps::sound && l.count++ % 2 == 0) {
            ok = m_mode == CLookUps::late && l.known;
            for (int i = 0; i < 4; ++i) out[i] = ok ? l.last[i] : 0.0;
        }
        if (read) {
            l.known = true;
            for (int i = 0; i < 4; ++i) l.last[i] = answer[i];
        }
        *x = out[0];
        *y = out[1];
        if (width) *width = out[2];
        if (height) *height = out[3];
        return ok;
    }

    std::unique_ptr<platform::CNativeWindow> m_inner;
    const CLookUps m_mode;
    mutable CLookUp m_position;
    mutable CLookUp m_frame;
};

// The X11 service with flaky position look-ups for every window it makes.
class CFlakyWindows : public platform::CWindowSystem {
public:
    CFlakyWindows(platform::CWindowSystem* real, CLookUps mode) : m_real(real), m_mode(mode) {}
    std::vector<platform::CScreenArea> screens() override { return m_real->screens(); }
    bool pointerPosition(double* x, double* y) override { return m_real->pointerPosition(x, y); }
    void warpPointer(double x, double y) override { m_real->warpPointer(x, y); }
    void setCursorVisible(bool visible) override { m_real->setCursorVisible(visible); }
    double desktopScale() override { return m_real->desktopScale(); }
    std::unique_ptr<platform::CNativeWindow> create(const platform::CWindowParams& params,
                                                    platform::CWindowListener* listener, std::string& error) override {
        std::unique_ptr<platform::CNativeWindow> made = m_real->create(params, listener, error);
        if (!made) return nullptr;
        return std::make_unique<CFlakyWindow>(std::move(made), m_mode);
    }

private:
    platform::CWindowSystem* m_real;
    const CLookUps m_mode;
};

class HostWindowPlacement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server.start(330, 370, "1600x1000x24");
        static qeltest::CTempFolder settings("tesk-winplace");
        ASSERT_TRUE(settings.valid());
        static const std::string folder = settings.path() + "/";
        ASSERT_EQ(takeMessage(startHostApplication(folder.c_str())), "");
    }
    static void TearDownTestSuite() { s_server.stop(); }

    void SetUp() override {
        if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
        ASSERT_EQ(s_server.failure(), "");
        m_display.reset(new qeltest::CEnvScope("DISPLAY", s_server.display().c_str()));
        if (managed()) {
            ASSERT_TRUE(m_manager.start(s_server.display(), decorate(), frame())) << "the window manager did not start";
        }
        m_peer = XOpenDisplay(s_server.display().c_str());
        ASSERT_NE(m_peer, nullptr);
        m_held = XInternAtom(m_peer, "_TESK_TEST_WM_HELD", False);
        m_previousLoop = platform::setMainLoop(&m_loop);
        platform::windowSystemSetService(nullptr);
        if (lookUps() != CLookUps::sound) {
            m_flaky.reset(new CFlakyWindows(platform::windowSystem(), lookUps()));
            platform::windowSystemSetService(m_flaky.get());
        }
        m_host.reset(new CHostWindow());
        ASSERT_TRUE(m_host->isOpen());
        m_factory = vst::pluginFactory();
        ASSERT_NE(m_factory, nullptr);
        vst::PClassInfo info{};
        ASSERT_TRUE(findEffectClass(m_factory, info));
        ASSERT_EQ(takeMessage(m_plugin.open(m_factory, info.cid)), "");
        m_host->show();
        double ms = 0.0;
        ASSERT_EQ(takeMessage(m_editor.open(m_plugin.controller, nullptr, m_host->id(), ms)), "");
        vst::ViewRect rect{};
        ASSERT_EQ(m_editor.view->getSize(&rect), vst::kResultTrue);
        m_host->resize(int(rect.right - rect.left), int(rect.bottom - rect.top));
        pump(0.2);
    }
    void TearDown() override {
        m_editor.close();
        m_plugin.close();
        if (m_factory) m_factory->release();
        m_loop.runOnePass();
        m_host.reset();
        platform::windowSystemShutdown();
        platform::windowSystemSetService(nullptr);
        m_flaky.reset();
        platform::setMainLoop(m_previousLoop);
        if (m_peer) XCloseDisplay(m_peer);
        m_manager.stop();
        m_display.reset();
    }

    // Turns the loop as a host does, for `seconds` of wall time.
    void pump(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            m_loop.runOnePass();
            XSync(m_peer, False);
            releaseHeldFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
    }
    // A window the manager holds in its frame at the screen's origin: the
    // pointer passes over it and the loop turns (the window's reparent notice
    // and the pointer's move arrive) before the manager places the frame.
    void releaseHeldFrame() {
        const Window root = DefaultRootWindow(m_peer);
        const Window held = windowNamedOnRoot(m_held);
        if (!held) return;
        ++m_heldCount;
        Window r = 0, c = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_peer, root, &r, &c, &x, &y, &wx, &wy, &mask);
        sendPointer(MotionNotify, held, x, y, wx, wy, 10);
        XSync(m_peer, False);
        for (int i = 0; i < 10; ++i) {
            m_loop.runOnePass();
            XSync(m_peer, False);
        }
        XDeleteProperty(m_peer, root, m_held);
        XSync(m_peer, False);
    }
    CWindowRenderer* editorWindow() const {
        auto* view = static_cast<vst::CAudioWrapperVST3Editor*>(m_editor.view);
        return view ? view->getWindowRenderer() : nullptr;
    }
    // The content of an X window on the screen; empty when it is gone.
    CRect screenRect(uint64_t id) {
        CRect r;
        XWindowAttributes a{};
        Window child = 0;
        if (!id || !XGetWindowAttributes(m_peer, Window(id), &a)) return r;
        XTranslateCoordinates(m_peer, Window(id), DefaultRootWindow(m_peer), 0, 0, &r.x, &r.y, &child);
        r.width = a.width;
        r.height = a.height;
        return r;
    }
    // Which windows the manager gives a title bar: "asked" (all but those
    // that ask for none) or "all".
    virtual const char* decorate() const { return "asked"; }
    virtual CLookUps lookUps() const { return CLookUps::sound; }
    // Whether the manager runs on the server.
    virtual bool managed() const { return true; }
    // Where the manager makes a frame first: "placed", "origin" or "held"
    // (see the manager's program).
    virtual const char* frame() const { return "placed"; }
    // The window with the manager's frame around it, on the screen.
    CRect frameRect(uint64_t id) {
        Window w = Window(id), rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        while (XQueryTree(m_peer, w, &rootWindow, &parent, &children, &count) && parent && parent != rootWindow) {
            if (children) XFree(children);
            children = nullptr;
            w = parent;
        }
        if (children) XFree(children);
        return screenRect(w);
    }
    bool isViewable(uint64_t id) {
        XWindowAttributes a{};
        return id && XGetWindowAttributes(m_peer, Window(id), &a) && a.map_state == IsViewable;
    }
    // The button's rectangle on the screen.
    CRect buttonRect(const CView* button) {
        auto* main = dynamic_cast<CWindowRenderer*>(button->getWindow());
        const CRect editor = screenRect(main->getNativeId());
        const double e = main->getPixelScale();
        const CViewRect& t = button->area->totalRect;
        CRect r;
        r.x = editor.x + int(std::floor(t.x / e));
        r.y = editor.y + int(std::floor(t.y / e));
        r.width = int(std::ceil((t.x + t.width) / e)) - int(std::floor(t.x / e));
        r.height = int(std::ceil((t.y + t.height) / e)) - int(std::floor(t.y / e));
        return r;
    }
    // A left click at (x, y) of the screen, delivered to the window the
    // server shows there, as a user's click is.
    void click(int x, int y) {
        const Window root = DefaultRootWindow(m_peer);
        XWarpPointer(m_peer, 0, root, 0, 0, 0, 0, x, y);
        Window target = root, child = 0;
        int wx = x, wy = y;
        while (XTranslateCoordinates(m_peer, root, target, x, y, &wx, &wy, &child) && child) target = child;
        for (const int type : {MotionNotify, ButtonPress, ButtonRelease}) {
            // A second apart: no two clicks make a double click.
            sendPointer(type, target, x, y, wx, wy, 1000);
            XFlush(m_peer);
            pump(0.01);
        }
    }
    // A pointer event of `type` at (x, y) of the screen, (wx, wy) of `target`,
    // `step` milliseconds after the last one, sent to `target`.
    void sendPointer(int type, Window target, int x, int y, int wx, int wy, Time step) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = m_peer;
        e.xbutton.window = target;
        e.xbutton.root = DefaultRootWindow(m_peer);
        e.xbutton.x = wx;
        e.xbutton.y = wy;
        e.xbutton.x_root = x;
        e.xbutton.y_root = y;
        e.xbutton.same_screen = True;
        e.xbutton.time = m_time += step;
        if (type != MotionNotify) e.xbutton.button = Button1;
        if (type == ButtonRelease) e.xbutton.state = Button1Mask;
        const long mask = type == MotionNotify  ? PointerMotionMask
                          : type == ButtonPress ? ButtonPressMask
                                                : ButtonReleaseMask;
        XSendEvent(m_peer, target, False, mask, &e);
    }
    // The open own window that `button` opened, or null.
    static CWindowRenderer* ownWindowOf(CView* button) {
        for (int32_t i = 0; i < button->getChildCount(); ++i) {
            auto* root = dynamic_cast<CView*>(button->getChild(i));
            if (!root || root->getName().find(CString("popup-")) != 0) continue;
            auto* w = dynamic_cast<CWindowRenderer*>(root->findChild(CString("window-renderer")));
            if (w && w->isCreated() && w->getNativeId()) return w;
        }
        return nullptr;
    }
    // Waits until the window stands still on the screen, shown, for a quarter
    // second (the window manager has placed it); its rectangle then.
    CRect settledRect(uint64_t id) {
        CRect last = screenRect(id);
        auto still = std::chrono::steady_clock::now();
        const auto deadline = still + std::chrono::seconds(3);
        for (;;) {
            pump(0.02);
            const CRect now = screenRect(id);
            const auto t = std::chrono::steady_clock::now();
            if (now.x != last.x || now.y != last.y || !isViewable(id)) {
                last = now;
                still = t;
            } else if (t - still > std::chrono::milliseconds(250)) {
                return now;
            }
            if (t > deadline) return now;
        }
    }

    static CView* findButton(CView* in, const char* name) {
        return dynamic_cast<CView*>(
            findBelow(in, [&](CObject* o) { return o->getName().equals(name) && dynamic_cast<CView*>(o); }));
    }
    // Clicks the button and waits for the own window it opens; null when none.
    CWindowRenderer* open(CView* button) {
        const CRect b = buttonRect(button);
        click(b.x + b.width / 2, b.y + b.height / 2);
        CWindowRenderer* own = nullptr;
        for (int i = 0; i < 100 && !own; ++i) {
            pump(0.02);
            own = ownWindowOf(button);
        }
        return own;
    }
    // Clicks the button that opened an own window, which closes it.
    void close(CView* button) {
        const CRect b = buttonRect(button);
        click(b.x + b.width / 2, b.y + b.height / 2);
        for (int i = 0; i < 50 && ownWindowOf(button); ++i) pump(0.02);
        if (CWindowRenderer* still = ownWindowOf(button)) {
            ADD_FAILURE() << "the click on the button did not close the window";
            EXPECT_EQ(takeMessage(still->runEvent(CString("close-window"))), "");
            pump(0.1);
        }
    }
    // A client message of `type` about `window` to the manager, with two longs.
    void tellManager(Window window, const char* type, long first, long second) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = m_peer;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(m_peer, type, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = first;
        e.xclient.data.l[1] = second;
        XSendEvent(m_peer, DefaultRootWindow(m_peer), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(m_peer, False);
    }
    // The user drags the window's frame (by its title bar) to (x, y); the
    // manager tells the window.
    void dragFrame(uint64_t id, int x, int y) { tellManager(Window(id), "_TESK_TEST_WM_MOVE", x, y); }
    // The manager carries out `moves` more moves or resizes, then waits
    // until told; 0: it goes on.
    void managerWaitsAfter(long moves) { tellManager(DefaultRootWindow(m_peer), "_TESK_TEST_WM_WAIT_AFTER", moves, 0); }
    // The window that the manager names in the root's property, or 0.
    Window windowNamedOnRoot(Atom property) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window named = 0;
        if (XGetWindowProperty(m_peer, DefaultRootWindow(m_peer), property, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data && count == 1)
            named = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return named;
    }
    // Whether the manager waits (named a window on the root), within 3 s.
    bool isManagerWaiting() {
        const Atom waiting = XInternAtom(m_peer, "_TESK_TEST_WM_WAITING", False);
        for (int i = 0; i < 300; ++i) {
            if (windowNamedOnRoot(waiting)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static qeltest::CXvfbServer s_server;
    std::unique_ptr<qeltest::CEnvScope> m_display;
    CWindowManager m_manager;
    Display* m_peer = nullptr;
    platform::CMainThreadGuard m_mainThread;
    platform::CMainLoop m_loop{platform::CMainLoop::Clock::monotonic};
    platform::CMainLoop* m_previousLoop = nullptr;
    std::unique_ptr<CFlakyWindows> m_flaky;
    std::unique_ptr<CHostWindow> m_host;
    vst::IPluginFactory* m_factory = nullptr;
    CPluginInstance m_plugin;
    CEditorView m_editor;
    Time m_time = 1000;  // of the clicks, in milliseconds
    Atom m_held = 0;
    int m_heldCount = 0;            // frames the manager held at the origin
    int m_xtest[4] = {0, 0, 0, 0};  // the test extension's event and error bases, version

    void openEachWindowByItsButton(int openings);
    void dragEachWindowByItsBody();
    void dragEachWindowOutOfItself(int lag);

    // The real pointer, as a user's hand works it: the server makes the
    // events and delivers them as it does a user's (to the window under the
    // pointer, or to the one a pressed button holds).
    void movePointer(int x, int y) {
        XTestFakeMotionEvent(m_peer, -1, x, y, CurrentTime);
        XFlush(m_peer);
    }
    void pressPointer(bool down) {
        XTestFakeButtonEvent(m_peer, Button1, down ? True : False, CurrentTime);
        XFlush(m_peer);
    }
    // The pointer goes on over the window from (x, y) with no button held:
    // the window stays at `at`.
    void expectStillUnderMovesWithoutAButton(uint64_t id, const CRect& at, int x, int y) {
        for (const auto& step : {std::make_pair(40, 20), std::make_pair(-30, 25), std::make_pair(15, -10)}) {
            movePointer(x + step.first, y + step.second);
            pump(0.03);
        }
        const CRect after = settledRect(id);
        EXPECT_EQ(after.x, at.x) << "moves without a button moved the window to " << after;
        EXPECT_EQ(after.y, at.y) << "moves without a button moved the window to " << after;
    }
    // Closes `own`, opened by `button` of `holder`, and forgets where it
    // was: the other tests open each window at its button.
    void closeAndForgetPlace(CView* button, CWindowRenderer* holder, CWindowRenderer* own) {
        const CString key = storedPositionKey(true, holder->getRootView()->getAttrString("window-position-id"),
                                              own->getRootView()->getAttrString("window-position-id"));
        // A window over its button (centred over the window holding it) is
        // closed by its own "Close".
        CView* closer = findButton(own->getRootView(), "close");
        if (closer && overlaps(screenRect(own->getNativeId()), buttonRect(button))) {
            const CRect c = buttonRect(closer);
            click(c.x + c.width / 2, c.y + c.height / 2);
            for (int i = 0; i < 50 && ownWindowOf(button); ++i) pump(0.02);
            EXPECT_EQ(ownWindowOf(button), nullptr) << "its \"Close\" did not close the window";
        } else {
            close(button);
        }
        pump(0.2);
        appDataWriteString(appDataLocal(), key, CString(), nullptr);
    }
    // Every own window the user can open by a button, and drag: opened by
    // its button, from the own window that holds the button where there is
    // one.
    struct CDragCase {
        const char* button;
        const char* window;
        const char* within;  // the button of the own window holding the button, or null
    };
    static constexpr CDragCase kDragCases[] = {
        {"button-settings", "settings", nullptr},
        {"static-editor", "static spectrum editor", nullptr},
        {"analysis", "spectrum analysis", nullptr},
        {"button-channel-routing", "channel routing", nullptr},
        {"button-preset-manager", "preset manager", nullptr},
        {"mode-presets", "spectrum mode presets", nullptr},
        {"color-editor", "UI colors", "button-settings"},
        {"open-routing-presets", "routing presets", "button-channel-routing"},
        {"open-labels", "channel labels", "button-channel-routing"},
        {"open-group-names", "group names", "button-channel-routing"},
    };
    // A drag case's window, opened as the user opens it; null members when
    // a button or window is missing (a failure is added).
    struct COpenedCase {
        CView* outer = nullptr;  // the button opening the holder, or null
        CWindowRenderer* holder = nullptr;
        CView* button = nullptr;
        CWindowRenderer* own = nullptr;
    };
    COpenedCase openCase(const CDragCase& c) {
        COpenedCase o;
        CWindowRenderer* main = editorWindow();
        o.outer = c.within ? findButton(main->getRootView(), c.within) : nullptr;
        EXPECT_TRUE(o.outer || !c.within) << c.within;
        o.holder = o.outer ? open(o.outer) : main;
        if (!o.holder) {
            ADD_FAILURE() << c.within << " opened no window";
            return o;
        }
        if (o.outer) settledRect(o.holder->getNativeId());
        o.button = findButton(o.holder->getRootView(), c.button);
        if (!o.button) {
            ADD_FAILURE() << "no button " << c.button;
            return o;
        }
        o.own = open(o.button);
        EXPECT_NE(o.own, nullptr) << "the button " << c.button << " opened no window";
        return o;
    }
    // Closes the case's window and its holder, and forgets their places.
    void closeCase(const COpenedCase& o) {
        if (o.own) closeAndForgetPlace(o.button, o.holder, o.own);
        if (o.outer && o.holder) closeAndForgetPlace(o.outer, editorWindow(), o.holder);
    }
    // Runs `drag` on each drag case's window, opened from the editor at a
    // place high enough that every window opens wholly on the screen; closes
    // it again.
    template <typename TDrag>
    void forEachDragCase(TDrag drag) {
        ASSERT_NE(editorWindow(), nullptr);
        m_host->move(300, 200);
        pump(0.4);
        for (const CDragCase& c : kDragCases) {
            const COpenedCase o = openCase(c);
            if (o.own) drag(c, o);
            closeCase(o);
        }
    }
};

// A manager that gives every window a title bar, whatever it asks for.
class HostWindowPlacementFramed : public HostWindowPlacement {
protected:
    const char* decorate() const override { return "all"; }
};

// Position look-ups that fail, or come late, every other time.
class HostWindowPlacementFailingLookUps : public HostWindowPlacementFramed {
protected:
    CLookUps lookUps() const override { return CLookUps::failing; }
};
class HostWindowPlacementLateLookUps : public HostWindowPlacementFramed {
protected:
    CLookUps lookUps() const override { return CLookUps::late; }
};
// Frames made at the screen's origin and moved to their place later, as
// openbox does, with the pointer over each window meanwhile.
class HostWindowPlacementFrameAtOrigin : public HostWindowPlacement {
protected:
    const char* frame() const override { return "held"; }
};

// No window manager: the windows go where they ask to be.
class HostWindowPlacementUnmanaged : public HostWindowPlacement {
protected:
    bool managed() const override { return false; }
};

qeltest::CXvfbServer HostWindowPlacement::s_server;

// Opens each own window `openings` times by its button at three editor places
// and checks where it lies each time, and that no place it stores is the
// screen's origin; the button closes it again. A window whose button lies in
// another own window opens from that one.
void HostWindowPlacement::openEachWindowByItsButton(int openings) {
    struct CCase {
        const char* button;  // the view's name in its window
        const char* window;
        const char* within;  // the button of the own window holding the button, or null
    };
    const CCase cases[] = {
        {"static-editor", "static spectrum editor", nullptr},
        {"analysis", "spectrum analysis", nullptr},
        {"button-channel-routing", "channel routing", nullptr},
        {"open-group-names", "group names", "button-channel-routing"},
        {"button-settings", "settings", nullptr},
        {"button-preset-manager", "preset manager", nullptr},
    };
    // Where the host puts the editor's window (its frame's top-left): near
    // the top-left corner, mid-screen, and near the bottom-right corner.
    const int places[][2] = {{40, 30}, {600, 150}, {740, 350}};
    CWindowRenderer* main = editorWindow();
    ASSERT_NE(main, nullptr);
    CView* root = main->getRootView();
    for (const auto& place : places) {
        m_host->move(place[0], place[1]);
        pump(0.4);
        for (const CCase& c : cases) {
            CView* outer = c.within ? findButton(root, c.within) : nullptr;
            CWindowRenderer* holder = outer ? open(outer) : main;
            ASSERT_NE(holder, nullptr) << c.within;
            if (outer) settledRect(holder->getNativeId());
            CView* button = findButton(holder->getRootView(), c.button);
            ASSERT_NE(button, nullptr) << c.button;
            for (int n = 0; n < openings; ++n) {
                SCOPED_TRACE(testing::Message()
                             << c.window << ", editor at (" << place[0] << ", " << place[1] << "), opening " << n + 1);
                const CRect b = buttonRect(button);
                CWindowRenderer* own = open(button);
                ASSERT_NE(own, nullptr) << "the button opened no window";
                const uint64_t id = own->getNativeId();
                const CRect w = settledRect(id);
                // What the user sees: the window in the manager's frame.
                const CRect f = frameRect(id);
                EXPECT_TRUE(isViewable(id));
                EXPECT_FALSE(f.x == 0 && f.y == 0) << "window " << f << " at the screen's origin";
                EXPECT_GE(f.x, 0) << "window " << f;
                EXPECT_GE(f.y, 0) << "window " << f;
                EXPECT_LE(f.right(), kScreenWidth) << "window " << f;
                EXPECT_LE(f.bottom(), kScreenHeight) << "window " << f;
                EXPECT_FALSE(overlaps(w, b)) << "window " << w << " covers its button " << b;
                EXPECT_FALSE(overlaps(f, b)) << "the frame " << f << " covers the button " << b;
                if (!outer) {
                    EXPECT_TRUE(isNextTo(f, b, 4)) << "window " << f << " is not next to its button " << b;
                }
                const CString key = storedPositionKey(true, holder->getRootView()->getAttrString("window-position-id"),
                                                      own->getRootView()->getAttrString("window-position-id"));
                close(button);
                const CRect parent = screenRect(holder->getNativeId());
                const double v = holder->getTotalScale() / holder->getPixelScale();
                for (CAppData* store : {appDataLocal(), appDataGlobal()}) {
                    int32_t x = 0, y = 0;
                    if (!parseStoredPosition(appDataReadString(store, key, CString()), &x, &y)) continue;
                    EXPECT_FALSE(std::lround(x * v) + parent.x == 0 && std::lround(y * v) + parent.y == 0)
                        << "the screen's origin stored as " << x << " " << y;
                }
            }
            if (outer) close(outer);
        }
    }
}

TEST_F(HostWindowPlacement, EachOwnWindowOpensNextToItsButtonEveryTime) { openEachWindowByItsButton(10); }

TEST_F(HostWindowPlacementFramed, EachOwnWindowAndItsTitleBarOpenNextToItsButton) { openEachWindowByItsButton(10); }

TEST_F(HostWindowPlacementFailingLookUps, EachOwnWindowOpensNextToItsButton) { openEachWindowByItsButton(4); }

TEST_F(HostWindowPlacementLateLookUps, EachOwnWindowOpensNextToItsButton) { openEachWindowByItsButton(4); }

// Each own window whose place is kept, dragged by the user far from the
// editor (a corner of the screen) and closed by its button, opens there again
// from its button, and after the editor moved at the same place relative to
// the editor. (The channel label and group name windows open centred over the
// routing window, wherever they were.)
TEST_F(HostWindowPlacementFramed, AWindowTheUserMovedFarAwayOpensThereAgain) {
    const struct {
        const char* button;
        const char* window;
    } cases[] = {
        {"static-editor", "static spectrum editor"},
        {"analysis", "spectrum analysis"},
        {"button-channel-routing", "channel routing"},
    };
    CWindowRenderer* main = editorWindow();
    ASSERT_NE(main, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        m_host->move(40, 300);
        pump(0.4);
        CView* button = findButton(main->getRootView(), c.button);
        ASSERT_NE(button, nullptr) << c.button;
        CWindowRenderer* own = open(button);
        ASSERT_NE(own, nullptr) << "the button opened no window";
        settledRect(own->getNativeId());
        const CRect first = frameRect(own->getNativeId());
        const CRect editor = frameRect(main->getNativeId());
        // The top-right corner, clear of the editor.
        const CRect far{kScreenWidth - first.width - 10, 10, first.width, first.height};
        ASSERT_FALSE(overlaps(far, editor)) << "the window " << far << " would cover the editor " << editor;
        dragFrame(own->getNativeId(), far.x, far.y);
        const CRect moved = settledRect(own->getNativeId());
        ASSERT_EQ(frameRect(own->getNativeId()).x, far.x);
        ASSERT_EQ(frameRect(own->getNativeId()).y, far.y);
        // The user works in the window, then closes it by its button.
        sendPointer(MotionNotify, Window(own->getNativeId()), moved.x + 5, moved.y + 5, 5, 5, 10);
        pump(0.1);
        close(button);
        own = open(button);
        ASSERT_NE(own, nullptr) << "the button opened no window again";
        settledRect(own->getNativeId());
        CRect again = frameRect(own->getNativeId());
        EXPECT_EQ(again.x, far.x) << "opened at " << again;
        EXPECT_EQ(again.y, far.y) << "opened at " << again;
        close(button);
        // The editor 40 points left and 20 down: the window follows it.
        m_host->move(0, 320);
        pump(0.4);
        own = open(button);
        ASSERT_NE(own, nullptr) << "the button opened no window after the editor moved";
        settledRect(own->getNativeId());
        again = frameRect(own->getNativeId());
        EXPECT_EQ(again.x, far.x - 40) << "opened at " << again;
        EXPECT_EQ(again.y, far.y + 20) << "opened at " << again;
        const CString key = storedPositionKey(true, main->getRootView()->getAttrString("window-position-id"),
                                              own->getRootView()->getAttrString("window-position-id"));
        close(button);
        // The other tests open each window at its button: the place is
        // forgotten.
        pump(0.2);
        appDataWriteString(appDataLocal(), key, CString(), nullptr);
    }
}

TEST_F(HostWindowPlacementFrameAtOrigin, NoOwnWindowTakesOrStoresTheFramesFirstPlace) {
    openEachWindowByItsButton(4);
    // Every window, the editor's host window included, waited at the origin.
    EXPECT_GE(m_heldCount, 3 * 6 * 4 + 3);
}

// The user presses on each own window's body (its title row, its bottom
// strip, its left and right edges) with the real pointer and drags: the
// window follows the pointer from the first move, and stays where the
// release left it; moves without a button held leave it there.
void HostWindowPlacement::dragEachWindowByItsBody() {
    ASSERT_TRUE(XTestQueryExtension(m_peer, &m_xtest[0], &m_xtest[1], &m_xtest[2], &m_xtest[3]));
    // Where the press lands: a fraction of the content's width and height
    // and an offset from there (inside the narrowest margin, 4 units); the
    // way the pointer goes from there.
    const struct {
        const char* name;
        double fx;
        int x;
        double fy;
        int y;
        int dx;
        int dy;
    } spots[] = {
        {"title row", 0.5, 0, 0.0, 8, -120, 70},
        {"bottom strip", 0.5, 0, 1.0, -3, 120, -70},
        {"left edge", 0.0, 2, 0.5, 0, -120, 70},
        {"right edge", 1.0, -3, 0.5, 0, 120, -70},
    };
    forEachDragCase([&](const CDragCase& c, const COpenedCase& o) {
        const uint64_t id = o.own->getNativeId();
        const CRect opened = settledRect(id);
        EXPECT_TRUE(opened.x >= 0 && opened.y >= 0 && opened.right() <= kScreenWidth &&
                    opened.bottom() <= kScreenHeight)
            << "the window " << opened << " opened partly off the screen, where no pointer reaches";
        for (const auto& spot : spots) {
            SCOPED_TRACE(testing::Message() << c.window << ", pressed on the " << spot.name);
            const CRect start = settledRect(id);
            const int px = start.x + int(spot.fx * start.width) + spot.x;
            const int py = start.y + int(spot.fy * start.height) + spot.y;
            movePointer(px, py);
            pump(0.05);
            pressPointer(true);
            pump(0.05);
            constexpr int kSteps = 6;
            for (int i = 1; i <= kSteps; ++i) {
                movePointer(px + spot.dx * i / kSteps, py + spot.dy * i / kSteps);
                pump(0.03);
            }
            CRect moved = settledRect(id);
            EXPECT_EQ(moved.x, start.x + spot.dx)
                << "the window " << moved << " did not follow the pointer from " << start;
            EXPECT_EQ(moved.y, start.y + spot.dy)
                << "the window " << moved << " did not follow the pointer from " << start;
            pressPointer(false);
            moved = settledRect(id);
            EXPECT_EQ(moved.x, start.x + spot.dx) << "released at " << moved;
            EXPECT_EQ(moved.y, start.y + spot.dy) << "released at " << moved;
            expectStillUnderMovesWithoutAButton(id, moved, px + spot.dx, py + spot.dy);
        }
    });
}

// The user presses on the window's right edge and the pointer leaves the
// window faster than it follows: the release comes outside the window, past
// the screen's left edge as far as the window goes, and the manager has not
// moved the window yet. The drag ends there, the window is brought back onto
// the screen, and later moves without a button over it leave it where it is.
// With `lag`, the manager carries out that many of the moves asked, tells the
// window, and waits while the window hears of it.
void HostWindowPlacement::dragEachWindowOutOfItself(int lag) {
    ASSERT_TRUE(XTestQueryExtension(m_peer, &m_xtest[0], &m_xtest[1], &m_xtest[2], &m_xtest[3]));
    forEachDragCase([&](const CDragCase& c, const COpenedCase& o) {
        SCOPED_TRACE(c.window);
        const uint64_t id = o.own->getNativeId();
        const CRect start = settledRect(id);
        const CRect startFrame = frameRect(id);
        const int px = start.right() - 4, py = start.y + start.height / 2;
        movePointer(px, py);
        pump(0.05);
        pressPointer(true);
        pump(0.05);
        // Moved and released at once: the server finds the pointer outside
        // the window at the release. The manager moves the window only after
        // the release is handled.
        if (lag > 0) managerWaitsAfter(lag);
        m_manager.pause(true);
        movePointer(2, py + 30);
        pressPointer(false);
        XSync(m_peer, False);
        pump(0.2);
        m_manager.pause(false);
        if (lag > 0) {
            EXPECT_TRUE(isManagerWaiting()) << "the manager made fewer than " << lag << " moves";
            pump(0.2);
            managerWaitsAfter(0);
            XDeleteProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "_TESK_TEST_WM_WAITING", False));
            XSync(m_peer, False);
        }
        const CRect released = settledRect(id);
        const CRect frame = frameRect(id);
        // Followed to the left, more than two thirds off the screen, then
        // brought back wholly onto it.
        EXPECT_EQ(frame.x, 0) << "the window ended at " << frame << " from " << startFrame;
        EXPECT_EQ(released.y, start.y + 30) << "the window ended at " << released << " from " << start;
        EXPECT_LE(frame.right(), kScreenWidth);
        EXPECT_GE(frame.y, 0);
        EXPECT_LE(frame.bottom(), kScreenHeight);
        auto* body = dynamic_cast<CWinDrag*>(o.own->getRootView());
        EXPECT_NE(body, nullptr);
        EXPECT_FALSE(body && body->isDragging);
        expectStillUnderMovesWithoutAButton(id, released, released.x + 40, released.y + 20);
    });
}

TEST_F(HostWindowPlacement, AnOwnWindowFollowsThePointerThatDragsItsBody) { dragEachWindowByItsBody(); }

TEST_F(HostWindowPlacementUnmanaged, AnOwnWindowFollowsThePointerThatDragsItsBody) { dragEachWindowByItsBody(); }

TEST_F(HostWindowPlacement, ADragReleasedOutsideTheWindowEndsItOnTheScreen) { dragEachWindowOutOfItself(0); }

// The window hears of the first moves while the manager has not made the
// later ones.
TEST_F(HostWindowPlacement, ADragReleasedOutsideTheWindowEndsItOnTheScreenThoughTheManagerLags) {
    for (const int lag : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "the manager waits after " << lag << " moves");
        dragEachWindowOutOfItself(lag);
    }
}

TEST_F(HostWindowPlacementUnmanaged, ADragReleasedOutsideTheWindowEndsItOnTheScreen) { dragEachWindowOutOfItself(0); }

}  // namespace

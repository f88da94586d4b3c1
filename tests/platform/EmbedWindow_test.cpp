/*
 * Exercises the embed window service twice over: through an in-memory twin, and through the
 * default service against an X server started for the tests. The headless cases create windows and
 * read them back by id with find. The X11 cases open their own display connection, make a parent
 * window, pass its id to the service, then ask the server what became of the child. Both halves
 * share one process-wide service pointer, so a test that installs a service must put back the
 * default, and the X11 cases reset it before they start.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/EmbedWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "XvfbServer.h"
#include "support/EnvScope.h"

using namespace qel::platform;

using qeltest::CEnvScope;
using qeltest::CXvfbServer;

namespace {

// ---- headless twin ----

TEST(HeadlessEmbedWindow, CreateResizeFindAndDestroy) {
    CHeadlessEmbedWindows service;
    std::string error;
    auto a = service.create(0x400001, 640, 480, error);
    ASSERT_TRUE(a) << error;
    auto b = service.create(0x400002, 100, 50, error);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(b->id(), 2u);
    EXPECT_EQ(service.liveCount(), 2);

    // find reports through its pointers and takes null for those the caller does not want; the
    // calls below pass different subsets.
    uint64_t parent = 0;
    int w = 0, h = 0;
    ASSERT_TRUE(service.find(a->id(), &parent, &w, &h));
    EXPECT_EQ(parent, 0x400001u);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    EXPECT_TRUE(a->resize(800, 600));
    EXPECT_EQ(a->width(), 800);
    EXPECT_EQ(a->height(), 600);
    ASSERT_TRUE(service.find(a->id(), nullptr, &w, &h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    // The id is saved first because reset() empties the pointer, and the lookup afterwards needs
    // it.
    const uint64_t idA = a->id();
    a.reset();
    EXPECT_EQ(service.liveCount(), 1);
    EXPECT_FALSE(service.find(idA, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service.find(b->id(), &parent, nullptr, nullptr));
    EXPECT_EQ(parent, 0x400002u);

    auto c = service.create(0x400001, 10, 10, error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id(), 3u);  // ids are not reused
}

// One create call that must be refused. Each row breaks a single rule, so a refusal points at that
// rule.
struct BadCreate {
    uint64_t parent;
    int width;
    int height;
};

const BadCreate kBadCreates[] = {
    {0, 100, 100},             // no parent
    {0x400001, 0, 100},        // empty
    {0x400001, 100, 0},        // empty
    {0x400001, -5, 100},       // negative
    {0x400001, 100, -1},       // negative
    {0x400001, 16385, 100},    // too wide
    {0x400001, 100, 1 << 30},  // too tall
};

TEST(HeadlessEmbedWindow, BadParentOrSizeFailsWithAnError) {
    CHeadlessEmbedWindows service;
    for (const BadCreate& c : kBadCreates) {
        std::string error;
        EXPECT_FALSE(service.create(c.parent, c.width, c.height, error))
            << c.parent << " " << c.width << "x" << c.height;
        EXPECT_FALSE(error.empty()) << c.parent << " " << c.width << "x" << c.height;
    }
    // A refused create must leave nothing behind, so the live count is still 0 after all the rows.
    EXPECT_EQ(service.liveCount(), 0);
    std::string error;
    EXPECT_TRUE(service.create(0x400001, 16384, 16384, error)) << error;  // the largest size
}

TEST(HeadlessEmbedWindow, BadResizeKeepsTheSize) {
    CHeadlessEmbedWindows service;
    std::string error;
    auto w = service.create(7, 300, 200, error);
    ASSERT_TRUE(w);
    // Both sides of the range, on each axis: 0 and -1 below the smallest size, 16385 one above the
    // largest, 16384.
    const int sizes[][2] = {{0, 10}, {10, 0}, {-1, 10}, {10, -1}, {16385, 10}, {10, 16385}};
    for (const auto& s : sizes) {
        EXPECT_FALSE(w->resize(s[0], s[1])) << s[0] << "x" << s[1];
        EXPECT_EQ(w->width(), 300);
        EXPECT_EQ(w->height(), 200);
    }
    // The size is kept in two views, the window's own and the service's record; a refused resize
    // may change neither.
    int width = 0, height = 0;
    ASSERT_TRUE(service.find(w->id(), nullptr, &width, &height));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
}

TEST(HeadlessEmbedWindow, AWindowMayOutliveItsService) {
    // Declared outside the block so that the window is destroyed after the service that made it.
    std::unique_ptr<CEmbedWindow> w;
    {
        CHeadlessEmbedWindows service;
        std::string error;
        w = service.create(7, 30, 20, error);
        ASSERT_TRUE(w);
    }
    EXPECT_TRUE(w->resize(40, 50));
    w.reset();  // no use of the freed service (the address sanitizer run checks it)
}

TEST(EmbedWindowService, AnInstalledServiceIsUsedUntilReset) {
    // Holds the default service for the comparison at the end, which shows that a null reset
    // restores the same object.
    CEmbedWindowService* x11 = embedWindowService();
    ASSERT_NE(x11, nullptr);
    CHeadlessEmbedWindows headless;
    embedWindowSetService(&headless);
    EXPECT_EQ(embedWindowService(), &headless);
    std::string error;
    auto w = embedWindowService()->create(9, 10, 10, error);
    EXPECT_TRUE(w);
    EXPECT_EQ(headless.liveCount(), 1);
    // Must come before headless goes out of scope, or the process-wide pointer would be left on a
    // dead object for later tests.
    embedWindowSetService(nullptr);
    EXPECT_EQ(embedWindowService(), x11);
}

// ---- X11, without a server ----

TEST(X11EmbedWindowNoDisplay, NoDisplayGivesAnError) {
    embedWindowSetService(nullptr);
    CEnvScope display("DISPLAY", nullptr);
    std::string error;
    EXPECT_FALSE(embedWindowService()->create(0x400001, 100, 100, error));
    EXPECT_NE(error.find("No X display"), std::string::npos) << error;
}

// ---- X11, against a server of the test's own ----

class X11EmbedWindow : public ::testing::Test {
protected:
    // GoogleTest runs this once before the fixture's first test, so the tests share one server and
    // pay for its start once.
    static void SetUpTestSuite() { s_server.start(90, 130, "800x600x24"); }

    static void TearDownTestSuite() { s_server.stop(); }

    // A server that cannot run here skips the test, while one that failed to start fails it.
    // Either way GoogleTest passes over the test body but still calls TearDown, which must cope
    // with a half-made fixture.
    void SetUp() override {
        if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
        ASSERT_TRUE(s_server.failure().empty()) << s_server.failure();
        m_env.reset(new CEnvScope("DISPLAY", s_server.display().c_str()));
        m_display = XOpenDisplay(s_server.display().c_str());
        ASSERT_NE(m_display, nullptr) << "cannot open " << s_server.display();
        const int screen = DefaultScreen(m_display);
        m_parent = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 400, 300, 0,
                                       BlackPixel(m_display, screen), WhitePixel(m_display, screen));
        // A child is viewable only when its ancestors are mapped, so the map_state check depends
        // on this. The XSync then makes sure the server has the parent before its id is handed to
        // the service.
        XMapWindow(m_display, m_parent);
        XSync(m_display, False);
        embedWindowSetService(nullptr);
    }

    void TearDown() override {
        // Closing the connection also destroys the windows made through it, the parent included,
        // so nothing is left for the next test. The pointer is null when SetUp stopped early.
        if (m_display) XCloseDisplay(m_display);
        m_env.reset();
    }

    // Asks the server for the direct children of a window. Xlib allocates the list, so it is
    // copied out and freed here; a failed query gives an empty result too.
    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(m_display, w, &root, &parent, &list, &count)) out.assign(list, list + count);
        if (list) XFree(list);
        return out;
    }

    // Static because GoogleTest builds a new fixture object for each test, while the server has to
    // last for the whole suite.
    static CXvfbServer s_server;
    std::unique_ptr<CEnvScope> m_env;
    Display* m_display = nullptr;
    Window m_parent = 0;
};

CXvfbServer X11EmbedWindow::s_server;

// A global, since an Xlib error handler gets no user data to count into.
int gOwnErrors = 0;
int countingHandler(Display*, XErrorEvent*) {
    ++gOwnErrors;
    return 0;
}

TEST_F(X11EmbedWindow, AMappedChildThatResizesAndGoes) {
    std::string error;
    auto w = embedWindowService()->create(m_parent, 320, 200, error);
    ASSERT_TRUE(w) << error;
    EXPECT_EQ(w->width(), 320);
    EXPECT_EQ(w->height(), 200);
    // The service's id is the X window id itself, which lets the test's own connection query the
    // window.
    const Window child = static_cast<Window>(w->id());
    const std::vector<Window> kids = children(m_parent);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0], child);

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(m_display, child, &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 200);
    EXPECT_EQ(a.map_state, IsViewable);

    // The server painted the dark grey background, not black.
    XImage* image = XGetImage(m_display, child, 10, 10, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // The mask keeps the 24 color bits; the top byte of a 32-bit pixel carries no color at this
    // depth.
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xffffff, 0x202226u);
    XDestroyImage(image);

    EXPECT_TRUE(w->resize(500, 260));
    EXPECT_EQ(w->width(), 500);
    EXPECT_EQ(w->height(), 260);
    // Asks the server again, as width() and height() alone would not show that the real window was
    // resized.
    ASSERT_TRUE(XGetWindowAttributes(m_display, child, &a));
    EXPECT_EQ(a.width, 500);
    EXPECT_EQ(a.height, 260);

    EXPECT_FALSE(w->resize(0, 260));
    EXPECT_FALSE(w->resize(500, 16385));
    ASSERT_TRUE(XGetWindowAttributes(m_display, child, &a));
    EXPECT_EQ(a.width, 500);
    EXPECT_EQ(a.height, 260);

    w.reset();
    XSync(m_display, False);
    EXPECT_TRUE(children(m_parent).empty());
}

TEST_F(X11EmbedWindow, BadSizesAreRefused) {
    const int sizes[][2] = {{0, 10}, {10, 0}, {-3, 10}, {16385, 10}, {10, 20000}};
    for (const auto& s : sizes) {
        std::string error;
        EXPECT_FALSE(embedWindowService()->create(m_parent, s[0], s[1], error)) << s[0] << "x" << s[1];
        EXPECT_FALSE(error.empty());
    }
    XSync(m_display, False);
    EXPECT_TRUE(children(m_parent).empty());
}

TEST_F(X11EmbedWindow, AMissingParentGivesAnErrorAndKeepsTheCallersHandler) {
    // A window id of ours that no longer exists.
    const Window gone = XCreateSimpleWindow(m_display, m_parent, 0, 0, 10, 10, 0, 0, 0);
    // Destroying and syncing first gives an id that was valid once but names nothing by the time
    // create sees it.
    XDestroyWindow(m_display, gone);
    XSync(m_display, False);

    gOwnErrors = 0;
    XErrorHandler before = XSetErrorHandler(countingHandler);
    // The last value needs 33 bits, while X ids have 32; cut down to 32 bits it would turn into 0.
    const uint64_t parents[] = {gone, 0, 0x100000000ull};
    for (uint64_t parent : parents) {
        std::string error;
        EXPECT_FALSE(embedWindowService()->create(parent, 100, 100, error)) << parent;
        EXPECT_NE(error.find("No parent window"), std::string::npos) << error;
    }
    // The service's errors did not reach the handler in place, which is back afterwards.
    EXPECT_EQ(gOwnErrors, 0);
    // XSetErrorHandler returns the handler it replaces, so this one call both restores the old
    // handler and checks that ours was still in place.
    EXPECT_EQ(XSetErrorHandler(before), countingHandler);
}

TEST_F(X11EmbedWindow, TheParentDestroyedFirstIsSurvived) {
    std::string error;
    auto w = embedWindowService()->create(m_parent, 100, 100, error);
    ASSERT_TRUE(w) << error;
    XDestroyWindow(m_display, m_parent);  // takes our child with it
    XSync(m_display, False);
    // The child is gone from the server, so the resize has to report failure and leave the
    // recorded width at 100.
    EXPECT_FALSE(w->resize(200, 200));
    EXPECT_EQ(w->width(), 100);
    w.reset();  // destroying a window the server no longer has does not end the process
    m_parent = 0;
}

}  // namespace

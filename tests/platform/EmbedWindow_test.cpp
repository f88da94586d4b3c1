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
#include "support/EnvScope.h"

using namespace qel::platform;

using qeltest::CEnvScope;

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
    EXPECT_EQ(service.liveCount(), 0);
    std::string error;
    EXPECT_TRUE(service.create(0x400001, 16384, 16384, error)) << error;  // the largest size
}

TEST(HeadlessEmbedWindow, BadResizeKeepsTheSize) {
    CHeadlessEmbedWindows service;
    std::string error;
    auto w = service.create(7, 300, 200, error);
    ASSERT_TRUE(w);
    const int sizes[][2] = {{0, 10}, {10, 0}, {-1, 10}, {10, -1}, {16385, 10}, {10, 16385}};
    for (const auto& s : sizes) {
        EXPECT_FALSE(w->resize(s[0], s[1])) << s[0] << "x" << s[1];
        EXPECT_EQ(w->width(), 300);
        EXPECT_EQ(w->height(), 200);
    }
    int width = 0, height = 0;
    ASSERT_TRUE(service.find(w->id(), nullptr, &width, &height));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
}

TEST(HeadlessEmbedWindow, AWindowMayOutliveItsService) {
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
    CEmbedWindowService* x11 = embedWindowService();
    ASSERT_NE(x11, nullptr);
    CHeadlessEmbedWindows headless;
    embedWindowSetService(&headless);
    EXPECT_EQ(embedWindowService(), &headless);
    std::string error;
    auto w = embedWindowService()->create(9, 10, 10, error);
    EXPECT_TRUE(w);
    EXPECT_EQ(headless.liveCount(), 1);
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

// The full path of `program` on PATH, empty when it is not there.
std::string onPath(const char* program) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string file = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(file.c_str(), X_OK) == 0) return file;
        start = end + 1;
    }
    return "";
}

class X11EmbedWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_skip.clear();
        s_failure.clear();
        const std::string xvfb = onPath("Xvfb");
        if (xvfb.empty()) {
            s_skip = "Xvfb is not installed";
            return;
        }
        for (int n = 90; n < 130 && s_server <= 0; ++n) startServer(xvfb, n);
        if (s_server <= 0) s_failure = "could not start Xvfb on any display from :90 to :129";
    }

    static void TearDownTestSuite() {
        if (s_server > 0) {
            ::kill(s_server, SIGTERM);
            int status = 0;
            ::waitpid(s_server, &status, 0);
            s_server = 0;
        }
    }

    // Starts Xvfb on :n; leaves s_server set when it came up there. The server dies with the test
    // process, even when that ends early.
    static void startServer(const std::string& xvfb, int n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st;
        if (::stat(socket.c_str(), &st) == 0 || ::stat(lock.c_str(), &st) == 0) return;  // in use
        const std::string name = ":" + std::to_string(n);
        std::vector<std::string> args = {"Xvfb", name, "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) return;
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execv(xvfb.c_str(), argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;  // lost the display to another server
            if (::stat(socket.c_str(), &st) == 0) {
                s_server = pid;
                s_display = name;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_failure.empty()) << s_failure;
        m_env.reset(new CEnvScope("DISPLAY", s_display.c_str()));
        m_display = XOpenDisplay(s_display.c_str());
        ASSERT_NE(m_display, nullptr) << "cannot open " << s_display;
        const int screen = DefaultScreen(m_display);
        m_parent = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 400, 300, 0,
                                       BlackPixel(m_display, screen), WhitePixel(m_display, screen));
        XMapWindow(m_display, m_parent);
        XSync(m_display, False);
        embedWindowSetService(nullptr);
    }

    void TearDown() override {
        if (m_display) XCloseDisplay(m_display);
        m_env.reset();
    }

    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(m_display, w, &root, &parent, &list, &count)) out.assign(list, list + count);
        if (list) XFree(list);
        return out;
    }

    static pid_t s_server;
    static std::string s_display;
    static std::string s_skip;
    static std::string s_failure;
    std::unique_ptr<CEnvScope> m_env;
    Display* m_display = nullptr;
    Window m_parent = 0;
};

pid_t X11EmbedWindow::s_server = 0;
std::string X11EmbedWindow::s_display;
std::string X11EmbedWindow::s_skip;
std::string X11EmbedWindow::s_failure;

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
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xffffff, 0x202226u);
    XDestroyImage(image);

    EXPECT_TRUE(w->resize(500, 260));
    EXPECT_EQ(w->width(), 500);
    EXPECT_EQ(w->height(), 260);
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
    XDestroyWindow(m_display, gone);
    XSync(m_display, False);

    gOwnErrors = 0;
    XErrorHandler before = XSetErrorHandler(countingHandler);
    const uint64_t parents[] = {gone, 0, 0x100000000ull};
    for (uint64_t parent : parents) {
        std::string error;
        EXPECT_FALSE(embedWindowService()->create(parent, 100, 100, error)) << parent;
        EXPECT_NE(error.find("No parent window"), std::string::npos) << error;
    }
    // The service's errors did not reach the handler in place, which is back afterwards.
    EXPECT_EQ(gOwnErrors, 0);
    EXPECT_EQ(XSetErrorHandler(before), countingHandler);
}

TEST_F(X11EmbedWindow, TheParentDestroyedFirstIsSurvived) {
    std::string error;
    auto w = embedWindowService()->create(m_parent, 100, 100, error);
    ASSERT_TRUE(w) << error;
    XDestroyWindow(m_display, m_parent);  // takes our child with it
    XSync(m_display, False);
    EXPECT_FALSE(w->resize(200, 200));
    EXPECT_EQ(w->width(), 100);
    w.reset();  // destroying a window the server no longer has does not end the process
    m_parent = 0;
}

}  // namespace

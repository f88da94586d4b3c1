// The host's window on an X server of the suite's own: its only child read
// back as R, G, B, A rows, and the refusals when there is no single viewable
// child.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "HostWindow.h"
#include "platform/XvfbServer.h"
#include "support/EnvScope.h"

using namespace qel::host;

namespace {

// Runs the host window against an X server that the suite starts once and both tests share. Each
// test opens a second connection to that server, through which addChild plants windows inside the
// host's, so parent and child belong to different clients. One test checks captured pixels; the
// other goes through the cases where capture must return false.
class HostWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server.start(250, 290, "320x240x24"); }
    static void TearDownTestSuite() { s_server.stop(); }

    void SetUp() override {
        if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
        ASSERT_EQ(s_server.failure(), "");
        // Set before a test body constructs its CHostWindow, which is given no display name.
        m_display.reset(new qeltest::CEnvScope("DISPLAY", s_server.display().c_str()));
        m_client = XOpenDisplay(s_server.display().c_str());
        ASSERT_NE(m_client, nullptr);
    }
    void TearDown() override {
        // Null when SetUp skipped or failed early, since TearDown still runs then.
        if (m_client) XCloseDisplay(m_client);
    }

    // A child of `parent` made by another client, as the editor makes its
    // window: 0xRRGGBB `left` on the left half, `right` on the right half.
    Window addChild(uint64_t parent, int width, int height, unsigned long left, unsigned long right, bool map) {
        const Window w =
            XCreateSimpleWindow(m_client, Window(parent), 0, 0, unsigned(width), unsigned(height), 0, 0, left);
        if (map) {
            XMapWindow(m_client, w);
            // The window has to be mapped before the fill below, as X discards drawing to an
            // unmapped window.
            XSync(m_client, False);
            GC gc = XCreateGC(m_client, w, 0, nullptr);
            XSetForeground(m_client, gc, right);
            // An odd width gives the right half the extra column: 41 wide fills 21 columns from x
            // = 20.
            XFillRectangle(m_client, w, gc, width / 2, 0, unsigned(width - width / 2), unsigned(height));
            XFreeGC(m_client, gc);
        }
        // Waits until the server has handled the requests; otherwise the host, on its own
        // connection, could look before the child exists.
        XSync(m_client, False);
        return w;
    }

    static qeltest::CXvfbServer s_server;
    std::unique_ptr<qeltest::CEnvScope> m_display;
    Display* m_client = nullptr;
};

qeltest::CXvfbServer HostWindowTest::s_server;

TEST_F(HostWindowTest, ReadsTheChildAsRgbaRows) {
    CHostWindow host;
    ASSERT_TRUE(host.isOpen());
    host.show();
    addChild(host.id(), 41, 23, 0xFF8040, 0x10A0E0, true);
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    ASSERT_TRUE(host.captureOnlyChild(rgba, width, height));
    ASSERT_EQ(width, 41);
    ASSERT_EQ(height, 23);
    ASSERT_EQ(rgba.size(), size_t(41 * 23 * 4));
    struct Probe {
        int x, y;
        uint8_t r, g, b;
    };
    // The four corners, plus columns 19 and 20 on either side of the colour seam. Red and blue
    // differ in both colours, so swapped channels would show.
    const Probe probes[] = {
        {0, 0, 0xFF, 0x80, 0x40},   {19, 22, 0xFF, 0x80, 0x40}, {20, 0, 0x10, 0xA0, 0xE0},
        {40, 22, 0x10, 0xA0, 0xE0}, {40, 0, 0x10, 0xA0, 0xE0},  {0, 22, 0xFF, 0x80, 0x40},
    };
    for (const Probe& p : probes) {
        // Rows are packed without padding: (40,22) starts at byte (22 * 41 + 40) * 4 = 3768, the
        // last pixel of 3772 bytes.
        const uint8_t* px = &rgba[(size_t(p.y) * 41 + size_t(p.x)) * 4];
        EXPECT_EQ(px[0], p.r) << p.x << "," << p.y;
        EXPECT_EQ(px[1], p.g) << p.x << "," << p.y;
        EXPECT_EQ(px[2], p.b) << p.x << "," << p.y;
        EXPECT_EQ(px[3], 255) << p.x << "," << p.y;
    }
}

TEST_F(HostWindowTest, RefusesUnlessOneViewableChild) {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    {
        CHostWindow host;
        host.show();
        EXPECT_FALSE(host.captureOnlyChild(rgba, width, height)) << "no child";
        addChild(host.id(), 10, 10, 0xFFFFFF, 0xFFFFFF, true);
        addChild(host.id(), 10, 10, 0xFFFFFF, 0xFFFFFF, true);
        EXPECT_FALSE(host.captureOnlyChild(rgba, width, height)) << "two children";
    }
    {
        CHostWindow host;
        host.show();
        addChild(host.id(), 10, 10, 0xFFFFFF, 0xFFFFFF, false);
        EXPECT_FALSE(host.captureOnlyChild(rgba, width, height)) << "child not mapped";
        // The same child is still found here, so the refusal above is about mapping, not the
        // count.
        EXPECT_TRUE(host.onlyChild(width, height));
    }
    {
        CHostWindow host;
        // This child is mapped, but X counts it as unviewable while its parent is not.
        addChild(host.id(), 10, 10, 0xFFFFFF, 0xFFFFFF, true);
        EXPECT_FALSE(host.captureOnlyChild(rgba, width, height)) << "host window not shown";
    }
    // The buffer is shared by all four refusals and must hold no pixels after them.
    EXPECT_TRUE(rgba.empty());
}

}  // namespace

/*
 * Checks how queryPointerState reports modifiers and buttons, first from a scripted state and with
 * no display to open, then against an Xvfb server started for the suite. Results are compared as
 * the five-character strings of inputFlags. The queried code keeps its connection, or the memory
 * of a failed open, between calls, so tests set DISPLAY and then call closePointerDisplay to start
 * from a known point. The X11 fixture locks modifiers through a second connection, and the
 * server's shared state carries them to the queried one.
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include "InputFlags.h"
#include "XvfbServer.h"
#include "support/EnvScope.h"

using namespace qel::platform;

using qeltest::CEnvScope;
using qeltest::CXvfbServer;
using qeltest::inputFlags;

namespace {

// ---- scripted twin and no display ----

TEST(PointerState, ScriptedStateIsReturnedUntilCleared) {
    CEnvScope display("DISPLAY", nullptr);
    closePointerDisplay();
    CPointerState s;
    s.isCtrl = true;
    s.isButtonR = true;
    setScriptedPointerState(&s);
    s.isCtrl = false;  // the script is a copy
    EXPECT_EQ(inputFlags(queryPointerState()), "-C--R");
    setScriptedPointerState(nullptr);
    EXPECT_EQ(inputFlags(queryPointerState()), "-----");
}

TEST(PointerState, WithoutAServerEverythingIsUp) {
    const char* names[] = {nullptr, "", ":199"};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(unset)");
        CEnvScope display("DISPLAY", name);
        // Forgets the outcome for the previous name, so that the first query of each round makes
        // an open of its own.
        closePointerDisplay();
        EXPECT_EQ(inputFlags(queryPointerState()), "-----");
        EXPECT_EQ(inputFlags(queryPointerState()), "-----");  // the failed open is remembered
    }
    closePointerDisplay();
}

// ---- X11, against a server of the test's own ----

// Xvfb has no XTest here, so keys cannot be pressed; locked modifiers (XKB)
// show in the pointer's modifier mask all the same. Buttons stay up.
class X11PointerState : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server.start(130, 170, "320x240x24"); }

    static void TearDownTestSuite() {
        closePointerDisplay();  // before the server goes
        s_server.stop();
    }

    void SetUp() override {
        if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
        ASSERT_TRUE(s_server.failure().empty()) << s_server.failure();
        m_env.reset(new CEnvScope("DISPLAY", s_server.display().c_str()));
        // The first query must open the server named just above, not go on with what an earlier
        // test left behind.
        closePointerDisplay();
        m_display = XOpenDisplay(s_server.display().c_str());
        ASSERT_NE(m_display, nullptr) << "cannot open " << s_server.display();
        // The version arguments go both ways: the library's own numbers go in, the server's come
        // out.
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        m_hasXkb = XkbQueryExtension(m_display, &opcode, &event, &error, &major, &minor);
    }

    void TearDown() override {
        if (m_display) {
            // Locked modifiers live in the server and outlast this connection, so the next test
            // would start with them set.
            lock(0);
            XCloseDisplay(m_display);
        }
        m_env.reset();
    }

    void lock(unsigned int mods) {
        // The first mask names the modifiers to change, the second their new state, so
        // lock(ShiftMask) after lock(ControlMask) leaves Shift alone. The XSync makes sure the
        // server has it before the other connection asks.
        XkbLockModifiers(m_display, XkbUseCoreKbd, ShiftMask | ControlMask | Mod1Mask, mods);
        XSync(m_display, False);
    }

    static CXvfbServer s_server;
    std::unique_ptr<CEnvScope> m_env;
    Display* m_display = nullptr;
    bool m_hasXkb = false;
};

CXvfbServer X11PointerState::s_server;

TEST_F(X11PointerState, NothingHeldIsAllUp) { EXPECT_EQ(inputFlags(queryPointerState()), "-----"); }

TEST_F(X11PointerState, ModifiersMapToTheFlags) {
    if (!m_hasXkb) GTEST_SKIP() << "the server has no XKB";
    struct Case {
        unsigned int mods;
        const char* expected;
    } cases[] = {
        {ShiftMask, "--S--"}, {ControlMask, "-C---"},
        {Mod1Mask, "A----"},  {ShiftMask | ControlMask | Mod1Mask, "ACS--"},
        {0, "-----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        lock(c.mods);
        EXPECT_EQ(inputFlags(queryPointerState()), c.expected);
    }
}

TEST_F(X11PointerState, AFailedOpenIsRetriedForAnotherDisplay) {
    {
        // Only this block points at the missing display; its end restores the suite's server, and
        // the next query has to try again.
        CEnvScope none("DISPLAY", ":199");
        EXPECT_EQ(inputFlags(queryPointerState()), "-----");
    }
    if (!m_hasXkb) GTEST_SKIP() << "the server has no XKB";
    lock(ShiftMask);
    EXPECT_EQ(inputFlags(queryPointerState()), "--S--");
    // The connection is kept: a later change of DISPLAY does not move it.
    CEnvScope none("DISPLAY", nullptr);
    EXPECT_EQ(inputFlags(queryPointerState()), "--S--");
}

}  // namespace

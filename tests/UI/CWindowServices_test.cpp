// Services of the windows that start helper programs, on the scripted
// program service: the URL opener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CURLOpener.h"
#include "ViewTestUtil.h"
#include "platform/Process.h"
#include "support/LogCapture.h"

using namespace viewtest;
using platform::CScriptedProcessService;

namespace {

using Args = std::vector<std::string>;

class WindowServicesTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        UIViewTreeTest::SetUp();
        platform::processSetService(&programs);
        programs.script("xdg-open", {});
    }
    void TearDown() override {
        platform::processSetService(nullptr);
        UIViewTreeTest::TearDown();
    }

    CScriptedProcessService programs;
};

// The address reaches xdg-open as one argument, blanks as "%20", every
// other character (the shell's included) unchanged.
TEST_F(WindowServicesTest, TheURLOpenerHandsTheAddressOnAsOneArgument) {
    struct Case {
        const char* url;
        const char* opened;  // null: not opened
    };
    const Case cases[] = {
        {"https://example.com/a b&c d", "https://example.com/a%20b&c%20d"},
        {"http://x.org/?q=$(ls);x|y", "http://x.org/?q=$(ls);x|y"},
        {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"},
        {"mailto:someone@example.com?subject=a b", "mailto:someone@example.com?subject=a%20b"},
        {"file:///etc/passwd", nullptr},
        {"-h", nullptr},
        {"", nullptr},
    };
    CObject* opener = make(root, "ui:url-opener", "url-opener");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        programs.started.clear();
        ASSERT_EQ(set(opener, "url", c.url), "");
        qeltest::CLogCapture log;
        EXPECT_EQ(takeAll(opener->runEvent("open-url")), "");
        if (c.opened) {
            EXPECT_EQ(programs.started, (std::vector<Args>{{"xdg-open", c.opened}}));
        } else {
            EXPECT_TRUE(programs.started.empty());
            EXPECT_TRUE(log.contains("Not opened"));
        }
    }
}

TEST_F(WindowServicesTest, AMissingURLProgramIsLoggedOnly) {
    CScriptedProcessService none;
    platform::processSetService(&none);
    CObject* opener = make(root, "ui:url-opener", "url-opener", {{"url", "https://example.com"}});
    qeltest::CLogCapture log;
    EXPECT_EQ(takeAll(opener->runEvent("open-url")), "");
    EXPECT_TRUE(log.contains("Unable to start xdg-open"));
}

}  // namespace

// Confirmation buttons from the description's "ui:button-ok" template: the
// confirmation text at the button's laid-out width, the timer that ends it,
// the restored title and width, a confirmation that is already running, and
// a failed start that leaves the button as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Audio/SharedDescription.h"
#include "ButtonTestUtil.h"
#include "UI/CIntervalTimer.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Resources/GfxClassTable.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

uint64_t& nanos() {
    static uint64_t n = 0;
    return n;
}

// "test:ok-timer": an interval timer on the test's clock (it starts at the
// main loop's time, 0 on the suite's manual loop).
class CTestOkTimer : public CIntervalTimer {
public:
    uint64_t getClock() override { return nanos(); }
};

// "test:ok-window": the window object; takes the layout's window events.
class COkWindow : public CObject {
public:
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        for (const char* event : {"content-ready", "update-window-bounds"})
            info->bindEvent(event, [](CObject*) -> CErrorTrace* { return nullptr; });
    }
};

class ButtonOKTest : public UIViewTreeTest {
protected:
    // A manual main loop: timers start at its time 0.
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }
    void SetUp() override {
        ensureViewTestSetup();
        buttontest::ensureButtonSetup();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:ok-timer", createObjectOf<CTestOkTimer>, CIntervalTimer::registerHandlers},
                {"test:ok-window", createObjectOf<COkWindow>, COkWindow::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        nanos() = 0;
        UIViewTreeTest::SetUp();
        bridge = new CQueueBridge(root);
        root->setEventBridge(bridge, platform::threadSelf());
        buttontest::loadButtonTemplates(root);
        ASSERT_EQ(set(top, "width", "100"), "");
        ASSERT_EQ(set(top, "height", "40"), "");
    }
    const char* windowTag() const override { return "test:ok-window"; }

    // A confirmation button titled "Copy", 26 % of the root's width, laid out
    // at visual scale 2.
    CButtonOK* button(const char* timerTag = "test:ok-timer", const char* timeout = "0.8") {
        CAttrMap map;
        map.setText("title", "Copy");
        map.setText("placement", "left");
        map.setText("width", "26%");
        map.setText("height", "20");
        map.setText("timer-tag", timerTag);
        map.setText("ok-title-timeout", timeout);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(top->createChild(&c, CString("ui:button-ok"), CString("copy"), true, &map)), "");
        top->area->scale->totalScale = 2.0;
        top->area->setScale(2.0, 1.0);
        EXPECT_EQ(takeAll(top->processViewAreaUpdates()), "");
        return dynamic_cast<CButtonOK*>(c);
    }
    // Sends the window's "render" at `seconds`.
    void renderAt(double seconds) {
        nanos() = static_cast<uint64_t>(seconds * 1e9);
        EXPECT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
        EXPECT_EQ(bridge->deliver(), "");
    }
    static int timers(CObject* b) {
        int n = 0;
        for (int32_t i = 0; i < b->getChildCount(); ++i)
            n += dynamic_cast<CIntervalTimer*>(b->getChild(i)) != nullptr ? 1 : 0;
        return n;
    }

    CQueueBridge* bridge = nullptr;
};

TEST_F(ButtonOKTest, ShowsTheTextAtItsLaidOutWidthAndRestoresTitleAndWidth) {
    CButtonOK* b = button();
    ASSERT_NE(b, nullptr);
    EXPECT_DOUBLE_EQ(b->area->totalRect.width, 52.0);
    EXPECT_EQ(text(b, "ok-title"), "OK");

    ASSERT_EQ(takeAll(b->runEvent(CString("show-ok-title"))), "");
    EXPECT_TRUE(b->isOkTitleShown);
    EXPECT_DOUBLE_EQ(b->getAttrDouble("width"), 26.0);
    EXPECT_EQ(text(b, "title"), "OK");
    ASSERT_EQ(timers(b), 1);
    EXPECT_NE(b->findChild(CString("ok-wait-timer")), nullptr);

    renderAt(0.79);
    EXPECT_EQ(text(b, "title"), "OK");
    renderAt(0.8);
    EXPECT_FALSE(b->isOkTitleShown);
    EXPECT_EQ(text(b, "title"), "Copy");
    EXPECT_EQ(text(b, "width"), "26%");
    EXPECT_EQ(timers(b), 0);  // released after the tick
}

TEST_F(ButtonOKTest, AShowWhileShownNeitherRestartsNorExtends) {
    CButtonOK* b = button();
    ASSERT_EQ(takeAll(b->runEvent(CString("show-ok-title"))), "");
    renderAt(0.5);
    ASSERT_EQ(takeAll(b->runEvent(CString("show-ok-title"))), "");
    EXPECT_EQ(timers(b), 1);
    renderAt(0.85);
    EXPECT_EQ(text(b, "title"), "Copy");
    EXPECT_EQ(text(b, "width"), "26%");
}

TEST_F(ButtonOKTest, ZeroTimeoutEndsAtTheNextRenderAndHideWorksDirectly) {
    CButtonOK* b = button("test:ok-timer", "0");
    ASSERT_EQ(takeAll(b->runEvent(CString("show-ok-title"))), "");
    renderAt(0.0);
    EXPECT_EQ(text(b, "title"), "Copy");

    // Running "hide-ok-title" by hand ends a confirmation just the same.
    ASSERT_EQ(set(b, "ok-title-timeout", "5"), "");
    ASSERT_EQ(takeAll(b->runEvent(CString("show-ok-title"))), "");
    ASSERT_EQ(takeAll(b->runEvent(CString("hide-ok-title"))), "");
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_FALSE(b->isOkTitleShown);
    EXPECT_EQ(text(b, "title"), "Copy");
    EXPECT_EQ(timers(b), 0);
}

// A timer that cannot be made returns the error and leaves title and width
// as they were, so the next confirmation saves the real title.
TEST_F(ButtonOKTest, AFailedStartRestoresTitleAndWidth) {
    CButtonOK* b = button("ui:view");
    const std::string error = takeAll(b->runEvent(CString("show-ok-title")));
    EXPECT_NE(error.find("Object of invalid class created"), std::string::npos) << error;
    EXPECT_FALSE(b->isOkTitleShown);
    EXPECT_EQ(text(b, "title"), "Copy");
    EXPECT_EQ(text(b, "width"), "26%");

    ASSERT_EQ(set(b, "timer-tag", "test:ok-timer"), "");
    ASSERT_EQ(takeAll(b->runEvent(CString("show-ok-title"))), "");
    EXPECT_EQ(b->savedTitle, CString("Copy"));
    renderAt(1.0);
    EXPECT_EQ(text(b, "title"), "Copy");
}

}  // namespace

// Draggable windows: the window follows the pointer's total movement since
// the press, the root view decides whether a window can be dragged at all,
// the release constrains the window, and the error window copies its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CSystem.h"
#include "UI/CInputState.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Lines = std::vector<std::string>;

// "test:drag-window": the window object; records the "x" and "y" set on it,
// "constrain-window" and the "probe" of view commands. Setting "x" fails
// while `failX` is set.
class CDragWindow : public CObject {
public:
    static CDragWindow* of(CObject* o) { return static_cast<CDragWindow*>(o); }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        info->bindEvent("content-ready", [](CObject*) -> CErrorTrace* { return nullptr; });
        info->bindAttr("x", [](CObject* o, CAttrValue* v) -> CErrorTrace* {
            if (of(o)->failX) return QEL_ERROR("x refused");
            journal().push_back("x " + std::to_string(v->getInt()));
            return nullptr;
        });
        info->bindAttr("y", [](CObject*, CAttrValue* v) -> CErrorTrace* {
            journal().push_back("y " + std::to_string(v->getInt()));
            return nullptr;
        });
        info->bindEvent("constrain-window", [](CObject*) -> CErrorTrace* {
            journal().push_back("constrain");
            return nullptr;
        });
        info->bindEventAttrs("probe", [](CObject*, CAttrMap*) -> CErrorTrace* {
            journal().push_back("cmd");
            return nullptr;
        });
    }
    bool failX = false;
};

class WinDragTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        static bool registered = [] {
            ensureViewTestSetup();
            static const CClassIdEntry table[] = {
                {"test:drag-window", createObjectOf<CDragWindow>, CDragWindow::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        window = make(root, "test:drag-window", "drag-win", {{"actual-x", "100"}, {"actual-y", "80"}});
    }

    // A root view of class "ui:window-drag" on the window "drag-win".
    CWinDrag* dragRoot(const char* draggable, const char* windowName = "drag-win") {
        return static_cast<CWinDrag*>(make(root, "ui:window-drag", "dlg",
                                           {{"is-root-view", "true"},
                                            {"window", windowName},
                                            {"is-window-draggable", draggable},
                                            {"has-borders", "false"}}));
    }
    // Commands of `view` that run "probe" on the window for the three pointer events.
    void probes(CObject* view) {
        for (const char* event : {"mouse-press", "mouse-move", "mouse-release"}) {
            make(view, "ui:view-command", event,
                 {{"on-event", event}, {"run-event", "probe"}, {"run-event-target", "/drag-win"}});
        }
    }
    void pointerAt(CView* view, double x, double y) {
        CInputState* state = view->getInputState();
        ASSERT_NE(state, nullptr);
        state->x = x;
        state->y = y;
    }
    static std::string fire(CObject* view, const char* event) {
        CAttrMap attrs;
        attrs.setDouble("x", 5.0);
        attrs.setDouble("y", 5.0);
        return takeAll(view->runEvent(CString(event), &attrs));
    }

    CObject* window = nullptr;
};

TEST_F(WinDragTest, WindowFollowsTheTotalPointerMovementSinceThePress) {
    CWinDrag* w = dragRoot("true");
    ASSERT_NE(w, nullptr);
    pointerAt(w, 500, 300);
    ASSERT_EQ(fire(w, "mouse-press"), "");
    EXPECT_TRUE(w->isDragging);
    EXPECT_EQ(w->pressWindowX, 100.0);
    EXPECT_EQ(w->pressWindowY, 80.0);
    // The window does not report its move back: the position still comes
    // from the press, not from adding up the moves.
    pointerAt(w, 520, 290);
    ASSERT_EQ(fire(w, "mouse-move"), "");
    pointerAt(w, 510, 310);
    ASSERT_EQ(fire(w, "mouse-move"), "");
    ASSERT_EQ(fire(w, "mouse-release"), "");
    EXPECT_FALSE(w->isDragging);
    EXPECT_EQ(journal(), (Lines{"x 120", "y 70", "x 110", "y 90", "constrain"}));
    // Moves after the release do nothing.
    journal().clear();
    pointerAt(w, 600, 400);
    ASSERT_EQ(fire(w, "mouse-move"), "");
    EXPECT_TRUE(journal().empty());
}

// The root view's "is-window-draggable" decides, also for a nested body view
// whatever its own value says.
TEST_F(WinDragTest, TheRootViewDecidesWhetherTheWindowMoves) {
    struct Case {
        const char* root;
        bool nested;
        const char* own;
        Lines expected;
    };
    const Case cases[] = {
        {"true", false, "", {"cmd", "cmd", "x 110", "y 95", "cmd", "constrain"}},
        {"false", false, "", {"cmd", "cmd"}},
        {"true", true, "false", {"cmd", "cmd", "x 110", "y 95", "cmd", "constrain"}},
        {"false", true, "true", {"cmd", "cmd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + (c.nested ? " nested" : " root"));
        CWinDrag* w = dragRoot(c.root);
        ASSERT_NE(w, nullptr);
        CWinDrag* body = w;
        if (c.nested)
            body = static_cast<CWinDrag*>(
                make(w, "ui:window-drag", "main", {{"is-window-draggable", c.own}, {"has-borders", "false"}}));
        ASSERT_NE(body, nullptr);
        probes(body);
        journal().clear();
        pointerAt(body, 10, 10);
        ASSERT_EQ(fire(body, "mouse-press"), "");
        pointerAt(body, 20, 25);
        ASSERT_EQ(fire(body, "mouse-move"), "");
        ASSERT_EQ(fire(body, "mouse-release"), "");
        EXPECT_EQ(journal(), c.expected);
        w->destroy();
    }
}

// A move tells whether the left button is held. With it up, its release went
// to another program: the drag ends there as at a release, and the window
// stays.
TEST_F(WinDragTest, AMoveWithTheLeftButtonUpEndsTheDrag) {
    struct Case {
        const char* buttonL;  // the move's "is-button-l", null when it has none
        Lines expected;
        bool dragging;
    };
    const Case cases[] = {
        {nullptr, {"x 120", "y 70"}, true},
        {"1", {"x 120", "y 70"}, true},
        {"0", {"constrain"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttonL ? c.buttonL : "none");
        CWinDrag* w = dragRoot("true");
        ASSERT_NE(w, nullptr);
        journal().clear();
        pointerAt(w, 500, 300);
        ASSERT_EQ(fire(w, "mouse-press"), "");
        pointerAt(w, 520, 290);
        CAttrMap attrs;
        if (c.buttonL) attrs.setString("is-button-l", CString(c.buttonL));
        ASSERT_EQ(takeAll(w->runEvent(CString("mouse-move"), &attrs)), "");
        EXPECT_EQ(journal(), c.expected);
        EXPECT_EQ(w->isDragging, c.dragging);
        w->destroy();
    }
}

TEST_F(WinDragTest, AReleaseWithoutAPressStillConstrainsTheWindow) {
    CWinDrag* w = dragRoot("true");
    ASSERT_EQ(fire(w, "mouse-release"), "");
    EXPECT_EQ(journal(), Lines{"constrain"});
}

TEST_F(WinDragTest, AWindowNameThatFindsNothingStartsNoDragAndIsLogged) {
    CLogCapture log;
    CWinDrag* w = dragRoot("true", "no-such-window");
    ASSERT_NE(w, nullptr);
    pointerAt(w, 500, 300);
    EXPECT_EQ(fire(w, "mouse-press"), "");
    EXPECT_FALSE(w->isDragging);
    EXPECT_EQ(fire(w, "mouse-release"), "");
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(log.contains("Target object not found: no-such-window (attr: window)"));
}

TEST_F(WinDragTest, AFailedXIsReturnedAndLeavesYUnset) {
    CWinDrag* w = dragRoot("true");
    pointerAt(w, 500, 300);
    ASSERT_EQ(fire(w, "mouse-press"), "");
    CDragWindow::of(window)->failX = true;
    pointerAt(w, 520, 290);
    const std::string error = fire(w, "mouse-move");
    EXPECT_NE(error.find("x refused"), std::string::npos);
    EXPECT_NE(error.find("CWinDrag"), std::string::npos);
    EXPECT_TRUE(journal().empty());
}

TEST_F(WinDragTest, TheErrorWindowCopiesItsMessageNotItsTitle) {
    auto* w = static_cast<CWinErrorMessage*>(make(root, "ui:win-error-message", "err",
                                                  {{"is-root-view", "true"},
                                                   {"window", "drag-win"},
                                                   {"has-borders", "false"},
                                                   {"title", "Saving"},
                                                   {"title-message", "Disk full\nline 2"}}));
    ASSERT_NE(w, nullptr);
    CSystem::setClipboardText(CString("before"));
    ASSERT_EQ(takeAll(w->runEvent(CString("copy-to-clipboard"))), "");
    CString copied;
    CSystem::getClipboardText(copied);
    EXPECT_EQ(utf8(copied), "Disk full\nline 2");

    // Without a message the empty text is copied.
    auto* bare = static_cast<CWinErrorMessage*>(
        make(root, "ui:win-error-message", "bare",
             {{"is-root-view", "true"}, {"window", "drag-win"}, {"has-borders", "false"}}));
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(takeAll(bare->runEvent(CString("copy-to-clipboard"))), "");
    CSystem::getClipboardText(copied);
    EXPECT_EQ(utf8(copied), "");
}

}  // namespace

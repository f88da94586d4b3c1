// The window closer (queues of close questions, answers at once, later and
// through the event bridge), the window opener (popups opened at once or once
// an older window is gone, refills, time-outs, errors) and the window resizer
// (the window-size parameter applied within the root view's bounds), in an
// editor tree on a parameter interface, with a window stand-in that records
// the events it receives.
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CObject.h"
#include "UI/CIntervalTimer.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowResizer.h"
#include "UI/CWindowSharedData.h"
#include "UI/UIClassTable.h"
#include "UIParamTestUtil.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;
using namespace uiparamtest;

namespace {

using Lines = std::vector<std::string>;

Lines& objectJournal() {
    static Lines j;
    return j;
}

// A null map gives an empty text, so recording an event that came without attributes doesn't
// crash.
std::string attrText(const CAttrMap* a, const char* name) { return a ? utf8(a->getString(name)) : std::string(); }

// "test:window": a window object whose root view is named by "root". It
// records "perform-close-window", "popup-changed" and the resizer's
// "update-window-bounds" (with "is-winsize"), which fails while failBounds.
class CRecordingWindow : public CWindowRendererBase {
public:
    // The root is looked up by name on each call, so a window can be made before its root view, as
    // SetUp does. A missing object or one that is no view gives null.
    CView* getRootView() const override { return dynamic_cast<CView*>(findObject(getAttrString("root"))); }
    // Zeros for the whole frame: the window has no real place on the screen.
    void getScreenFrame(double* l, double* t, double* w, double* h) const override { *l = *t = *w = *h = 0.0; }
    bool isEmbedded() const override { return true; }
    bool isCloseDone() const override { return false; }

    CErrorTrace* onContentReady() { return nullptr; }
    CErrorTrace* onPerformCloseWindow() { return note("perform-close-window"); }
    CErrorTrace* onPopupChanged(CAttrMap* a) {
        return note("popup-changed " + attrText(a, "opener") + " " + attrText(a, "popup"));
    }
    // A refusal returns before the journal is written, so a failed update leaves no line. A
    // recorded line therefore means that the window accepted the new bounds.
    CErrorTrace* onUpdateWindowBounds(CAttrMap* a) {
        // The root view's own area notices are not the resizer's.
        if (!a || !a->has("is-winsize")) return nullptr;
        if (failBounds) return QEL_ERROR("bounds refused");
        return note("update-window-bounds " + attrText(a, "is-winsize"));
    }
    // The names bound here are the events the closer, opener and resizer send to a window. The two
    // bound with attributes get the event's map; the others are called without arguments.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CRecordingWindow, "content-ready", onContentReady);
        QEL_BIND_EVENT(info, CRecordingWindow, "perform-close-window", onPerformCloseWindow);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "popup-changed", onPopupChanged);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "update-window-bounds", onUpdateWindowBounds);
    }

    // Switched by a test in the middle of its run. It affects the bounds updates that carry
    // "is-winsize"; area notices without it still succeed.
    bool failBounds = false;

private:
    // Writes "<window name> <event>" and returns null, the value for success, so a handler can end
    // with it.
    CErrorTrace* note(const std::string& what) {
        objectJournal().push_back(utf8(getName()) + " " + what);
        return nullptr;
    }
};

// "test:answer-view": a view that answers "pre-close-window" as its "answer"
// says: "confirm", "deny", "later" (not now), "fail" (the event fails) or
// "bridged" (a confirmation posted through the event bridge). Records the
// popup events it gets.
class CAnswerView : public CView {
public:
    // The question is recorded before the answer is chosen, so "later" and "fail" show up in the
    // journal as well. An "answer" that is not one of the tested words, or none at all, ends in a
    // confirmation.
    CErrorTrace* onPreCloseWindow(CAttrMap* a) override {
        note("pre-close-window " + attrText(a, "queue-id"));
        const std::string answer = utf8(getAttrString("answer"));
        // Success without an answer: the closer has to keep the queue until this view's reply
        // arrives in some other way.
        if (answer == "later") return nullptr;
        if (answer == "fail") return QEL_ERROR("cannot close");
        // The question carries the closer's name, and the reply goes to whatever object is found
        // under it.
        CObject* closer = findObject(a->getString("window-closer"));
        if (!closer) return QEL_ERROR("no closer");
        CAttrMap reply;
        // Both entries are needed: the closer matches a reply by queue id and by the view's full
        // name, and one that fits neither changes nothing.
        reply.setInt("queue-id", a->getInt("queue-id"));
        reply.setString("window", getFullName());
        if (answer == "bridged") {
            // Posted instead of run, so the closer gets the reply in a later pass of the event
            // loop, when runQueue has already returned.
            closer->postListenerEvent(getFullName(), CString("confirm-close-window"), &reply);
            return nullptr;
        }
        // Run directly, so the answer reaches the closer while runQueue is still asking. An error
        // from the closer becomes the result of this handler.
        return closer->runEvent(answer == "deny" ? "deny-close-window" : "confirm-close-window", &reply);
    }
    // The line holds the local flag, the window name and the class tag of the popup, in that
    // order, as in "main popup-created 1 ui.popwin ui:view".
    CErrorTrace* onPopupCreated(CAttrMap* a) override {
        note("popup-created " + attrText(a, "is-local-popup") + " " + attrText(a, "window") + " " +
             attrText(a, "window-tag"));
        return nullptr;
    }
    // This is how the opener shows a failed creation to the user; "title-message" holds the error
    // text that the test searches.
    CErrorTrace* onPopupToggle(CAttrMap* a) override {
        note("popup-toggle " + attrText(a, "title-message"));
        return nullptr;
    }
    // Binds nothing of its own: the handlers above are overrides, reached through the events that
    // CView registers.
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }

private:
    void note(const std::string& what) { objectJournal().push_back(utf8(getName()) + " " + what); }
};

// "test:window-opener": an opener on a clock set by the test.
class CClockedOpener : public CWindowOpener {
public:
    // Replaces the real clock, so a wait of several seconds takes no time and ends at an exact
    // value.
    double getClock() const override { return now; }
    // Static because the opener is created by its class tag inside the tree, and the time must be
    // set before it exists. In seconds.
    static double now;
};
double CClockedOpener::now = 0.0;

// "test:failing-popup": a popup whose creation fails.
class CFailingPopup : public CObject {
public:
    // The base runs first, so the failure is the one given here. Tests look for its text in the
    // popup event and in the returned error.
    CErrorTrace* init() override {
        if (CErrorTrace* e = CObject::init()) return e;
        return QEL_ERROR("no popup here");
    }
};

// "test:window-resizer": a resizer with the children the description gives
// it: "update-timer" and "ui-param-winsize".
class CResizerWithChildren : public CWindowResizer {
public:
    // The children are made inside the resizer's own creation, so a test can use them as soon as
    // makeChild returns. The first error ends the creation and goes to the caller.
    CErrorTrace* createChilds() override {
        if (CErrorTrace* e = CWindowResizer::createChilds()) return e;
        CAttrMap timer;
        // 0.065 is read back from the timer by the test that ticks it.
        timer.setText("interval", "0.065");
        CObject* c = nullptr;
        if (CErrorTrace* e = createChild(&c, CString("ui:interval-timer"), CString("update-timer"), false, &timer))
            return e;
        CAttrMap param;
        param.setText("element", "0");
        // Element 0 of the parameter behind this bridge is the width. The bridge is made by
        // WindowResizerTest::SetUp, so a resizer belongs in that fixture.
        param.setText("bridge", "ui.main-winsize-bridge");
        return createChild(&c, CString("ui:ui-param"), CString("ui-param-winsize"), false, &param);
    }
};

// The parameter of "audio.modMain" in the shared tree: the main window's size.
void addObjectParams(CObject* main) {
    // One parameter with two values, width as element 0 and height as element 1, starting at 850
    // by 620. Its range of 10 to 8192 reaches below the root views' minimum of 840 by 380, so it
    // can hold a size that the window will not take.
    makeChild(main, "audio:param", "main-window-size",
              {{"visual-name", "Window Size"},
               {"element-size", "1"},
               {"converter", kRealConverter},
               {"min-values", "10"},
               {"max-values", "8192"},
               {"def-values", "850,620"},
               {"is-storable", "true"}});
}

// The order matters: audioValue reads the window size through index 0.
const char* const kObjectParamNames[] = {"plugin.modMain.main-window-size", "plugin.modMain.io-params.group-names"};

// An instance with a parameter interface and an editor tree: "ui" (the event
// bridge) with the client, the windows' shared data with its closer and
// opener, the window "ui.win" and its root view "ui.main".
class WindowObjectsTest : public linktest::CLinkFixture {
protected:
    // The order follows the names that objects use to find each other: class tags first, then the
    // base fixture, the editor tree, the shared data, and under it the closer and opener.
    void SetUp() override {
        registerWithSharedRoot(
            {classEntry<CRecordingWindow>("test:window"), classEntry<CAnswerView>("test:answer-view"),
             classEntry<CClockedOpener>("test:window-opener"), classEntry<CFailingPopup>("test:failing-popup"),
             classEntry<CResizerWithChildren>("test:window-resizer")},
            [](CObject* shared) { buildDefinitions(shared, addObjectParams, "Front"); });
        CLinkFixture::SetUp();
        // The journal and the clock are statics and keep their values from the test before, so
        // both are reset here.
        objectJournal().clear();
        CClockedOpener::now = 100.0;

        // Returns "ui" and fills in the root above it. The root is kept because the host's window
        // size is set on it as attributes.
        ui = openEditorTree(&editorRoot);
        shared = static_cast<CWindowSharedData*>(makeChild(ui, "ui:window-shared-data", "window-shared-data"));
        makeChild(ui, "ui:value-list-manual", "palette-colors");
        makeChild(ui, "ui:dynamic-palette", "palette", {{"color-list", "ui.palette-colors"}});
        closer = static_cast<CWindowCloser*>(makeChild(shared, "ui:window-closer", "window-closer"));
        // Tests rely on both numbers: the polling timer must report 0.2, and a request is dropped
        // once it has waited more than 5 seconds.
        opener = static_cast<CWindowOpener*>(makeChild(
            shared, "test:window-opener", "window-opener",
            {{"interval-timer-tag", "ui:interval-timer"}, {"update-interval", "0.2"}, {"wait-timeout", "5"}}));
        // The window names "ui.main" before that view exists. This works because the name is
        // resolved when getRootView is called.
        win = window("win", "ui.main");
        // Window and root view point at each other by name. Without an "answer" this view confirms
        // when it is asked.
        main = makeChild(ui, "test:answer-view", "main", {{"is-root-view", "true"}, {"window", "ui.win"}});
        // Drops whatever the creation of the tree recorded, so that tests start from an empty
        // journal.
        objectJournal().clear();
    }

    // The cast holds because the tag "test:window" is registered for CRecordingWindow in SetUp.
    CRecordingWindow* window(const char* name, const char* root) {
        return static_cast<CRecordingWindow*>(makeChild(ui, "test:window", name, {{"root", root}}));
    }
    // A root view "<owner>.<name>" of the window "ui.<window>" answering as told.
    CObject* rootView(CObject* owner, const char* name, const char* window, const char* answer) {
        // Kept in a local because the attribute list takes its c_str(), which must stay valid
        // until makeChild returns.
        const std::string w = std::string("ui.") + window;
        return makeChild(owner, "test:answer-view", name,
                         {{"is-root-view", "true"}, {"window", w.c_str()}, {"answer", answer}});
    }
    // Returns the error text, empty on success, so a test can assert on the call directly.
    static std::string set(CObject* o, const char* name, const char* text) {
        return takeAll(o->setAttribute(CString(name), CString(text), true));
    }

    // Set by SetUp and pointing into the tree; the fixture doesn't delete them itself.
    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CWindowSharedData* shared = nullptr;
    CWindowCloser* closer = nullptr;
    CWindowOpener* opener = nullptr;
    CRecordingWindow* win = nullptr;
    CObject* main = nullptr;
};

// ---------------------------------------------------------------------------
// Closer

TEST_F(WindowObjectsTest, AQueueWithoutWindowsClosesAtOnceAndIdsCountFromOne) {
    // Each test has its own closer, so its first queue has id 1. Several tests write that 1 into
    // their expected lines.
    const int32_t first = closer->createQueue(CString("ui.win"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(takeAll(closer->runQueue(first)), "");
    EXPECT_EQ(objectJournal(), (Lines{"win perform-close-window"}));
    EXPECT_FALSE(closer->hasQueue(first));
    // Queue 1 is gone by now, but its id is not given out again. A late answer to an old queue
    // can't hit a new one.
    EXPECT_EQ(closer->createQueue(CString("ui.win")), 2);
    EXPECT_EQ(closer->createQueue(CString("ui.win")), 3);
}

// Views are asked in the order they were added, and the asking stops at a denial or an error. With
// "deny" first, b is never asked and the queue goes. With "later" first, b is still asked, and the
// queue stays for a's reply even if b denies.
TEST_F(WindowObjectsTest, TheAnswersOfTheAskedWindowsDecideTheClose) {
    struct Case {
        const char* first;
        const char* second;
        Lines asked;  // after runQueue
        bool stays;   // the queue waits for answers
        bool closes;  // "perform-close-window" was sent
    };
    const Case cases[] = {
        {"confirm", "confirm", {"a pre-close-window", "b pre-close-window"}, false, true},
        {"deny", "confirm", {"a pre-close-window"}, false, false},
        {"confirm", "deny", {"a pre-close-window", "b pre-close-window"}, false, false},
        {"later", "deny", {"a pre-close-window", "b pre-close-window"}, true, false},
        {"later", "confirm", {"a pre-close-window", "b pre-close-window"}, true, false},
        {"fail", "confirm", {"a pre-close-window"}, false, false},
        {"confirm", "fail", {"a pre-close-window", "b pre-close-window"}, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        const std::string w = "w" + std::to_string(n++);
        window(w.c_str(), "");
        // A holder per case lets the views be called "a" and "b" every time while their full names
        // differ, so the expected lines read the same in all cases.
        CObject* holder = makeChild(ui, "core:object", ("h" + w).c_str());
        CObject* a = rootView(holder, "a", w.c_str(), c.first);
        CObject* b = rootView(holder, "b", w.c_str(), c.second);
        objectJournal().clear();
        const int32_t id = closer->createQueue(CString(("ui." + w).c_str()));
        closer->addToQueue(id, a->getFullName());
        closer->addToQueue(id, b->getFullName());
        // Empty in the "fail" cases too: a view that can't answer keeps the window open like a
        // denial, and its error is not handed to the caller.
        EXPECT_EQ(takeAll(closer->runQueue(id)), "");
        Lines expected;
        // The view records the queue id it was asked with. One closer serves all cases, so the id
        // rises from case to case: the first expects "a pre-close-window 1".
        for (const std::string& line : c.asked) expected.push_back(line + " " + std::to_string(id));
        if (c.closes) expected.push_back(w + " perform-close-window");
        EXPECT_EQ(objectJournal(), expected);
        EXPECT_EQ(closer->hasQueue(id), c.stays);
    }
}

// Plain views confirm at once: the closer closes the window. A view asked by
// a closer that does not exist answers with the find error and sends nothing.
TEST_F(WindowObjectsTest, PlainViewsConfirmTheClose) {
    // These are real CView objects, which write nothing to the journal, so the window's own line
    // is all that can appear.
    CObject* a = makeChild(ui, "ui:view", "plain-a", {{"is-root-view", "true"}, {"window", "ui.win"}});
    CObject* b = makeChild(ui, "ui:view", "plain-b", {{"is-root-view", "true"}, {"window", "ui.win"}});
    objectJournal().clear();
    const int32_t id = closer->createQueue(win->getFullName());
    closer->addToQueue(id, a->getFullName());
    closer->addToQueue(id, b->getFullName());
    EXPECT_EQ(takeAll(closer->runQueue(id)), "");
    EXPECT_EQ(objectJournal(), (Lines{"win perform-close-window"}));
    EXPECT_FALSE(closer->hasQueue(id));

    objectJournal().clear();
    const int32_t other = closer->createQueue(win->getFullName());
    closer->addToQueue(other, a->getFullName());
    // The question is built by hand and sent straight to the view, since the closer would put its
    // own name into it.
    CAttrMap ask;
    ask.setInt("queue-id", other);
    ask.setString("window-closer", CString("ui.no-such-closer"));
    EXPECT_NE(takeAll(a->runEvent("pre-close-window", &ask)), "");
    EXPECT_TRUE(objectJournal().empty());
    // The view could not deliver its answer, so the queue is neither closed nor removed.
    EXPECT_TRUE(closer->hasQueue(other));
}

TEST_F(WindowObjectsTest, ALaterConfirmationClosesUnlessAnotherWindowDenied) {
    // "later" keeps both views silent during runQueue; the test then answers for them through the
    // lambda below.
    CObject* a = rootView(ui, "a", "win", "later");
    CObject* b = rootView(ui, "b", "win", "later");
    auto answer = [&](CObject* view, const char* event, int32_t id) {
        CAttrMap m;
        m.setInt("queue-id", id);
        m.setString("window", view->getFullName());
        return takeAll(closer->runEvent(event, &m));
    };
    const int32_t id = closer->createQueue(win->getFullName());
    closer->addToQueue(id, a->getFullName());
    closer->addToQueue(id, b->getFullName());
    ASSERT_EQ(takeAll(closer->runQueue(id)), "");
    objectJournal().clear();
    // Answers naming another queue or window change nothing.
    EXPECT_EQ(answer(a, "confirm-close-window", id + 1), "");
    // "ui.main" is a real view of the same window, but it was not added to this queue, so its
    // answer doesn't count.
    EXPECT_EQ(answer(main, "confirm-close-window", id), "");
    // The second view answers before the first: the order of the answers is free, and the close
    // waits for the last one outstanding.
    EXPECT_EQ(answer(b, "confirm-close-window", id), "");
    EXPECT_TRUE(objectJournal().empty());
    EXPECT_EQ(answer(a, "confirm-close-window", id), "");
    EXPECT_EQ(objectJournal(), (Lines{"win perform-close-window"}));
    EXPECT_FALSE(closer->hasQueue(id));

    // The second window denies while the first has not answered: the queue
    // waits for the first, never closes, and goes once it has answered.
    const int32_t next = closer->createQueue(win->getFullName());
    closer->addToQueue(next, a->getFullName());
    closer->addToQueue(next, b->getFullName());
    ASSERT_EQ(takeAll(closer->runQueue(next)), "");
    objectJournal().clear();
    EXPECT_EQ(answer(b, "deny-close-window", next), "");
    EXPECT_TRUE(closer->hasQueue(next));
    // The missing answer is a confirmation, yet it only ends the wait; the earlier denial still
    // decides.
    EXPECT_EQ(answer(a, "confirm-close-window", next), "");
    EXPECT_TRUE(objectJournal().empty());
    EXPECT_FALSE(closer->hasQueue(next));
    // The count covers the whole closer, so the first queue must be gone as well.
    EXPECT_EQ(closer->getQueueCount(), 0);
}

TEST_F(WindowObjectsTest, AnswersPostedThroughTheEventBridgeCloseLater) {
    CObject* a = rootView(ui, "a", "win", "bridged");
    const int32_t id = closer->createQueue(win->getFullName());
    closer->addToQueue(id, a->getFullName());
    EXPECT_EQ(takeAll(closer->runQueue(id)), "");
    EXPECT_EQ(objectJournal(), (Lines{"a pre-close-window 1"}));
    EXPECT_TRUE(closer->hasQueue(id));
    // The posted confirmation is delivered in this pass. Until then the queue had to survive the
    // end of runQueue.
    loop.runOnePass();
    EXPECT_EQ(objectJournal(), (Lines{"a pre-close-window 1", "win perform-close-window"}));
    EXPECT_FALSE(closer->hasQueue(id));
}

TEST_F(WindowObjectsTest, NamesThatFindNoViewOrWindowAreErrors) {
    // Stays in place to the end of the test, so it covers all the errors provoked below.
    qeltest::CLogCapture quiet;
    struct Case {
        const char* target;
        const char* window;
    };
    // A missing root view, a root view that is no view, a missing target.
    const Case cases[] = {{"ui.win", "ui.nowhere"}, {"ui.win", "ui.win"}, {"ui.gone", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + (c.window ? c.window : "-"));
        objectJournal().clear();
        // Creating a queue checks no names; a wrong one is noticed when the queue runs.
        const int32_t id = closer->createQueue(CString(c.target));
        if (c.window) closer->addToQueue(id, CString(c.window));
        const std::string error = takeAll(closer->runQueue(id));
        // The error must name the object that was not found: the asked window if there is one,
        // otherwise the window to be closed.
        EXPECT_NE(error.find(c.window ? c.window : c.target), std::string::npos) << error;
        EXPECT_NE(error.find("Sources/UI/CWindowCloser.cpp"), std::string::npos) << error;
        EXPECT_TRUE(objectJournal().empty());
        // A failed run does not remove its queue.
        EXPECT_TRUE(closer->hasQueue(id));
    }
    // The error of a handler goes back to its sender with the handler's line.
    const int32_t id = closer->createQueue(CString("ui.gone"));
    // The view to ask exists and only the window to close is missing, so runQueue succeeds and the
    // error appears with the confirmation.
    closer->addToQueue(id, main->getFullName());
    ASSERT_EQ(set(main, "answer", "later"), "");
    ASSERT_EQ(takeAll(closer->runQueue(id)), "");
    CAttrMap m;
    m.setInt("queue-id", id);
    m.setString("window", main->getFullName());
    const std::string error = takeAll(closer->runEvent("confirm-close-window", &m));
    EXPECT_NE(error.find("Sources/UI/CWindowCloser.h"), std::string::npos) << error;
}

// The tool window is not the one being closed, but its root view is modal and lies under
// "ui.main", so it is asked too, and before main. One window alone gets "perform-close-window".
TEST_F(WindowObjectsTest, TheSharedDataClosesThroughItsCloserModalWindowsFirst) {
    ASSERT_EQ(set(main, "answer", "confirm"), "");
    CObject* tool = rootView(main, "tool", "tool", "confirm");
    ASSERT_EQ(set(tool, "is-modal-window", "true"), "");
    CRecordingWindow* toolWindow = window("tool", "ui.main.tool");
    ASSERT_EQ(takeAll(shared->addWindow(win)), "");
    // Added after the main window, and still its view is asked first.
    ASSERT_EQ(takeAll(shared->addWindow(toolWindow)), "");
    objectJournal().clear();
    EXPECT_EQ(takeAll(shared->closeWindow(win)), "");
    EXPECT_EQ(objectJournal(),
              (Lines{"tool pre-close-window 1", "main pre-close-window 1", "win perform-close-window"}));
}

// ---------------------------------------------------------------------------
// Opener

class WindowOpenerTest : public WindowObjectsTest {
protected:
    // Opens a popup below "ui.main". waitFor names the older window that must be gone first, and
    // showError chooses between an error popup and a returned error. The attribute map ends with
    // this call, yet a waiting request still opens later with its values, as the refill test
    // shows.
    std::string open(const char* tag, const char* child, const char* waitFor = "", bool showError = false,
                     std::initializer_list<std::pair<const char*, const char*>> attrs = {}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        return takeAll(
            opener->open(main->getFullName(), CString(tag), CString(child), &map, CString(waitFor), showError));
    }
    // Ticks the polling timer; false without one.
    bool tick() {
        // The opener has a timer only while requests wait, so false also tells a test that nothing
        // is pending. Sending "tick" takes the same way as a real timer, without waiting for it.
        CObject* timer = opener->getTimer();
        if (!timer) return false;
        EXPECT_EQ(takeAll(timer->sendEvent("tick", false)), "");
        return true;
    }
};

TEST_F(WindowOpenerTest, WithoutAnOlderWindowThePopupOpensAtOnce) {
    CAttrMap attrs;
    attrs.setText("window", "ui.popwin");
    attrs.setText("is-local-popup", "true");
    // Goes through the shared data, where the other opener tests call the opener directly, so this
    // covers the forwarding as well.
    ASSERT_EQ(takeAll(shared->openPopup(main->getFullName(), CString("ui:view"), CString("popup-1"), &attrs, CString(),
                                        false)),
              "");
    CObject* popup = main->findChild("popup-1");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(utf8(popup->getAttrString("window")), "ui.popwin");
    EXPECT_EQ(objectJournal(), (Lines{"main popup-created 1 ui.popwin ui:view"}));
    // Nothing had to wait, so no polling timer was made.
    EXPECT_EQ(opener->getTimer(), nullptr);
    EXPECT_EQ(opener->getRequestCount(), 0);
}

TEST_F(WindowOpenerTest, APopupWindowIsAnnouncedToTheOpenersWindowFirst) {
    // "is-popup-window" brings the extra event to "ui.win", the window of the opening view. The
    // local flag is given as "false" and still arrives as 1; the refill test leaves it out and
    // gets 0.
    ASSERT_EQ(open("ui:view", "popup-1", "", false,
                   {{"window", "ui.popwin"}, {"is-popup-window", "true"}, {"is-local-popup", "false"}}),
              "");
    EXPECT_EQ(objectJournal(),
              (Lines{"win popup-changed ui.main ui.main.popup-1", "main popup-created 1 ui.popwin ui:view"}));
}

TEST_F(WindowOpenerTest, ARequestWaitsForTheOlderWindowAndARepeatRefillsIt) {
    CObject* old = makeChild(ui, "core:object", "old");
    ASSERT_EQ(open("ui:view", "first", "ui.old", false, {{"window", "ui.w1"}}), "");
    EXPECT_EQ(main->findChild("first"), nullptr);
    auto* timer = dynamic_cast<CIntervalTimer*>(opener->getTimer());
    ASSERT_NE(timer, nullptr);
    EXPECT_DOUBLE_EQ(timer->getInterval(), 0.2);

    CClockedOpener::now += 4.0;
    // Same opening view, tag and older window, so this replaces the waiting request although the
    // child name differs. A different tag makes a second request, as in the test of a failed pass.
    ASSERT_EQ(open("ui:view", "second", "ui.old", false, {{"window", "ui.w2"}}), "");
    EXPECT_EQ(opener->getRequestCount(), 1);
    // At 104 seconds the older window still exists, so the tick opens nothing and the request
    // stays.
    EXPECT_TRUE(tick());
    EXPECT_TRUE(objectJournal().empty());

    // The refill restarted the wait: 8.5 s after the first request it waits on.
    CClockedOpener::now += 4.5;
    EXPECT_TRUE(tick());
    EXPECT_EQ(opener->getRequestCount(), 1);
    // The wait ends because "ui.old" can no longer be found; the next tick opens the popup.
    old->destroy();
    EXPECT_TRUE(tick());
    // The refill took the place of the first request, so its popup is never made.
    EXPECT_EQ(main->findChild("first"), nullptr);
    ASSERT_NE(main->findChild("second"), nullptr);
    EXPECT_EQ(objectJournal(), (Lines{"main popup-created 0 ui.w2 ui:view"}));
    EXPECT_EQ(opener->getTimer(), nullptr);
    EXPECT_EQ(opener->getRequestCount(), 0);
}

TEST_F(WindowOpenerTest, ARequestWaitingLongerThanTheTimeoutIsDropped) {
    makeChild(ui, "core:object", "old");
    ASSERT_EQ(open("ui:view", "late", "ui.old"), "");
    // The limit itself still counts as waiting: at 105.0 exactly 5 seconds have passed and the
    // request stays; at 105.01 it is dropped.
    CClockedOpener::now += 5.0;
    EXPECT_TRUE(tick());
    EXPECT_EQ(opener->getRequestCount(), 1);
    CClockedOpener::now += 0.01;
    EXPECT_TRUE(tick());
    EXPECT_EQ(opener->getRequestCount(), 0);
    EXPECT_EQ(opener->getTimer(), nullptr);
    EXPECT_EQ(main->findChild("late"), nullptr);
    // A drop is silent: no popup, no event to the opening view and, as tick() checks, no error.
    EXPECT_TRUE(objectJournal().empty());
}

TEST_F(WindowOpenerTest, AFailedCreationGoesToTheErrorPopupOrTheCaller) {
    qeltest::CLogCapture quiet;
    // With showError the failure becomes a "popup-toggle" event to the opening view, and the
    // caller sees success.
    EXPECT_EQ(open("test:failing-popup", "bad", "", true), "");
    ASSERT_EQ(objectJournal().size(), 1u);
    // rfind with position 0 tests the start of the text: the event must come first, and the
    // message may stand anywhere after it.
    EXPECT_EQ(objectJournal()[0].rfind("main popup-toggle ", 0), 0u) << objectJournal()[0];
    EXPECT_NE(objectJournal()[0].find("no popup here"), std::string::npos) << objectJournal()[0];

    objectJournal().clear();
    const std::string error = open("test:failing-popup", "bad", "", false);
    // The text of the error comes first, followed by the trace with the source files it passed
    // through.
    EXPECT_EQ(error.rfind("no popup here\n", 0), 0u) << error;
    EXPECT_NE(error.find("Sources/UI/CWindowOpener.cpp"), std::string::npos) << error;
    EXPECT_TRUE(objectJournal().empty());
    // A failed request is used up and is not tried again.
    EXPECT_EQ(opener->getRequestCount(), 0);
}

TEST_F(WindowOpenerTest, AFailedOpeningInAPassKeepsTheOtherRequestsWaiting) {
    qeltest::CLogCapture quiet;
    CObject* old = makeChild(ui, "core:object", "old");
    // Added first, so the pass meets the failing request before the good one.
    ASSERT_EQ(open("test:failing-popup", "bad", "ui.old"), "");
    ASSERT_EQ(open("ui:view", "good", "ui.old"), "");
    old->destroy();
    // Run directly instead of through tick(), which expects no error: here the error text is what
    // the test needs.
    const std::string error = takeAll(opener->runEvent("update-timer"));
    EXPECT_NE(error.find("no popup here"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/CWindowOpener.h"), std::string::npos) << error;
    // The pass ended at the failure. The failed request is gone, the good one was not reached, and
    // the timer has to live on to open it at the next tick.
    EXPECT_EQ(opener->getRequestCount(), 1);
    EXPECT_NE(opener->getTimer(), nullptr);
    EXPECT_TRUE(tick());
    EXPECT_NE(main->findChild("good"), nullptr);
    EXPECT_EQ(opener->getRequestCount(), 0);
    EXPECT_EQ(opener->getTimer(), nullptr);
}

TEST_F(WindowOpenerTest, ATargetThatIsNoViewConsumesTheRequest) {
    CObject* plain = makeChild(ui, "core:object", "plain");
    CAttrMap none;
    // Two kinds of wrong target, an object that is no view and a name that finds nothing. Both are
    // passed over without an error, and neither leaves a request behind.
    EXPECT_EQ(takeAll(opener->open(plain->getFullName(), CString("ui:view"), CString("p"), &none, CString(), false)),
              "");
    EXPECT_EQ(takeAll(opener->open(CString("ui.nothing"), CString("ui:view"), CString("p"), &none, CString(), false)),
              "");
    EXPECT_EQ(plain->getChildCount(), 0);
    EXPECT_EQ(opener->getRequestCount(), 0);
    EXPECT_TRUE(objectJournal().empty());
}

// ---------------------------------------------------------------------------
// Resizer

// The main window's size parameter behind "ui.main-winsize-bridge"; plain
// root views of the window "ui.win" with the description's bounds.
class WindowResizerTest : public WindowObjectsTest {
protected:
    void SetUp() override {
        WindowObjectsTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the lines below would run on null pointers.
        if (HasFatalFailure()) return;
        collector = buildInstance(plugin, "QLWR", kObjectParamNames);
        // Opened before the bridge is made, because the bridge refers to the client by name.
        openClient(ui);
        makeChild(ui, "ui:param-bridge", "main-winsize-bridge",
                  {{"param", "plugin.modMain.main-window-size"}, {"interface-client", "ui.interface-client"}});
        // Lets the loop run on before the journal is cleared, so that events from the set-up are
        // not counted in a test.
        loop.advance(0.05);
        objectJournal().clear();
    }

    // A new root view "ui.<name>" at total scale T.
    CView* rootView(const char* name, double scale = 1.0) {
        // The bounds hold at scale 1. This function hides the rootView of the base fixture, which
        // takes other arguments and makes an answering view.
        auto* v = static_cast<CView*>(makeChild(ui, "ui:view", name,
                                                {{"is-root-view", "true"},
                                                 {"window", "ui.win"},
                                                 {"min-window-width", "840"},
                                                 {"min-window-height", "380"},
                                                 {"max-window-width", "9999"},
                                                 {"max-window-height", "9999"}}));
        // The scale must be set before a resizer is added, since the resizer applies a size during
        // its creation.
        v->area->setScale(scale, scale);
        return v;
    }
    // The resizer of a root view, as the description makes it.
    CWindowResizer* resizer(CObject* owner, const char* rootPath = "^") {
        // With the default path the owner is the root view. The child name is fixed, so an owner
        // should have one resizer at a time. ".update-timer" is the child made in createChilds.
        return static_cast<CWindowResizer*>(makeChild(owner, "test:window-resizer", "window-resizer",
                                                      {{"root-view", rootPath}, {"update-timer", ".update-timer"}}));
    }
    static std::pair<double, double> size(const CView* v) {
        return {v->area->value(kAreaWidth), v->area->value(kAreaHeight)};
    }
    // Read on the audio side, behind the bridge, so a match shows that a value went the whole way
    // and not just into the UI parameter.
    double audioValue(int32_t element) {
        return collector->findParam(CString(kObjectParamNames[0]))->getStorage().getValue(0, element, 0);
    }
    // Writes (width, height) through the resizer's own UI parameter.
    static void setParam(CWindowResizer* r, double width, double height) {
        auto* p = static_cast<CUIParam*>(r->findChild("ui-param-winsize"));
        // Ends this helper alone; the calling test goes on.
        ASSERT_NE(p, nullptr);
        CUIParamValues v;
        // Two separate writes, width as element 0 and then height as element 1. The resizer waits
        // for its tick, so the pair in between, new width with old height, is never applied.
        v[0] = width;
        p->setValues(0, -1, v);
        v[0] = height;
        p->setValues(1, -1, v);
    }
    // Runs the resizer's handler directly and returns its error text; the link from the timer
    // child to it has a test of its own.
    static std::string tick(CWindowResizer* r) { return takeAll(r->runEvent("update-timer")); }

    CAudioParamCollector* collector = nullptr;
};

TEST_F(WindowResizerTest, TheStartValueIsAppliedInTheWindowsScale) {
    struct Case {
        double scale;
        double width, height;
    };
    // The parameter counts in units of scale 1: 850 x 1.5 = 1275 and 620 x 1.5 = 930.
    const Case cases[] = {{1.0, 850, 620}, {1.5, 1275, 930}, {2.0, 1700, 1240}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        CView* root = rootView(("r" + std::to_string(n++)).c_str(), c.scale);
        // Cleared between the two creations, so that the one expected line comes from the resizer
        // and not from the root view.
        objectJournal().clear();
        CWindowResizer* r = resizer(root);
        EXPECT_EQ(size(root), std::make_pair(c.width, c.height));
        EXPECT_EQ(objectJournal(), (Lines{"win update-window-bounds 1"}));
        // The start value is applied during creation, without a tick.
        EXPECT_FALSE(r->isPending());
        // The parameter stays in its unscaled units, whatever the scale of the root view.
        EXPECT_DOUBLE_EQ(audioValue(0), 850.0);
        EXPECT_DOUBLE_EQ(audioValue(1), 620.0);
    }
}

TEST_F(WindowResizerTest, AParameterChangeIsAppliedAtTheNextTickWithinTheBounds) {
    struct Case {
        double width, height;  // parameter
        double wantW, wantH;   // root area at T = 1
    };
    // 500 by 300 lies under both minimums and becomes 840 by 380; 1000 by 300 is raised in height
    // alone. Each case must end in a size other than the one before it, since an unchanged size
    // sends the window no event.
    const Case cases[] = {
        {1000, 700, 1000, 700}, {500, 300, 840, 380}, {1000, 300, 1000, 380}, {8192, 8000, 8192, 8000}};
    CView* root = rootView("r");
    CWindowResizer* r = resizer(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        objectJournal().clear();
        const auto before = size(root);
        setParam(r, c.width, c.height);
        // Writing the parameter only marks a size as pending; the root view changes with the tick.
        EXPECT_EQ(size(root), before);
        EXPECT_TRUE(r->isPending());
        EXPECT_EQ(tick(r), "");
        EXPECT_EQ(size(root), std::make_pair(c.wantW, c.wantH));
        EXPECT_EQ(objectJournal(), (Lines{"win update-window-bounds 1"}));
        // The parameter keeps what was asked.
        EXPECT_DOUBLE_EQ(audioValue(0), c.width);
        EXPECT_DOUBLE_EQ(audioValue(1), c.height);
    }
    // A size the root view has already tells the window nothing.
    objectJournal().clear();
    ASSERT_EQ(takeAll(r->setSize(false, false, 8192, 8000)), "");
    // Ticked twice, so that an event held back by one tick would show as well.
    EXPECT_EQ(tick(r), "");
    EXPECT_EQ(tick(r), "");
    EXPECT_TRUE(objectJournal().empty());
}

// A size that is not a positive number (a damaged state) leaves the window
// as it is instead of sizing it to a bound.
TEST_F(WindowResizerTest, ASizeThatIsNotAPositiveNumberChangesNothing) {
    CView* root = rootView("r");
    CWindowResizer* r = resizer(root);
    const auto before = size(root);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair has one bad value beside a usable one. The bad value rejects the whole pair, so
    // the good side is not applied either.
    const std::pair<double, double> sizes[] = {{nan, 700}, {1000, nan}, {inf, 700}, {0, 700}, {1000, -5}};
    for (const auto& wh : sizes) {
        SCOPED_TRACE(std::to_string(wh.first) + "x" + std::to_string(wh.second));
        objectJournal().clear();
        EXPECT_EQ(takeAll(r->setSize(true, false, wh.first, wh.second)), "");
        EXPECT_FALSE(r->isPending());
        EXPECT_EQ(size(root), before);
        EXPECT_TRUE(objectJournal().empty());
    }
}

TEST_F(WindowResizerTest, OnlyTheLastChangeOfAPeriodIsAppliedWhenTheTimerTicks) {
    CView* root = rootView("r", 1.5);
    CWindowResizer* r = resizer(root);
    objectJournal().clear();
    // This would give 1350 by 900, but it is overwritten before the tick; the single bounds event
    // below shows that it was never applied.
    setParam(r, 900, 600);
    setParam(r, 1001, 501);
    auto* timer = dynamic_cast<CIntervalTimer*>(r->findChild("update-timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_DOUBLE_EQ(timer->getInterval(), 0.065);
    // Ticks the child timer itself instead of calling the handler, which proves that
    // ".update-timer" is connected to the resizer.
    EXPECT_EQ(takeAll(timer->sendEvent("tick", false)), "");
    // 1501.5 and 751.5, halves away from zero.
    EXPECT_EQ(size(root), std::make_pair(1502.0, 752.0));
    EXPECT_EQ(objectJournal(), (Lines{"win update-window-bounds 1"}));
    EXPECT_FALSE(r->isPending());
}

// A usable host size goes before the parameter and is then stored in it. If either side is
// unusable, both are ignored and the parameter's 850 by 620 applies.
TEST_F(WindowResizerTest, AHostSizeAtStartIsSnappedAppliedAndStored) {
    struct Case {
        int32_t hostW, hostH;
        double scale;
        double width, height;  // root area
    };
    const Case cases[] = {
        {1400, 700, 1.5, 1400, 701},
        {900, 500, 1.0, 900, 500},
        {1, 700, 1.0, 850, 620},  // too small: only the parameter counts
        {1400, 0, 1.0, 850, 620},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hostW) + "x" + std::to_string(c.hostH));
        // The parameter back at its default, through a resizer without a root view.
        CWindowResizer* reset = resizer(ui, "ui.nothing");
        setParam(reset, 850, 620);
        // Destroyed to leave the parameter to the resizer under test; the value written through it
        // stays.
        reset->destroy();
        // The host size must be in place before the resizer is made, since it is taken at the
        // start. It stays on the editor root until the next case overwrites it.
        ASSERT_EQ(takeAll(editorRoot->setAttrInt("AUWindowWidth", c.hostW, true)), "");
        ASSERT_EQ(takeAll(editorRoot->setAttrInt("AUWindowHeight", c.hostH, true)), "");
        CView* root = rootView(("r" + std::to_string(n++)).c_str(), c.scale);
        CWindowResizer* r = resizer(root);
        EXPECT_EQ(size(root), std::make_pair(c.width, c.height));
        // The size is stored divided by the scale, and 1400 / 1.5 has no exact value, hence the
        // tolerance.
        EXPECT_NEAR(audioValue(0), c.width / c.scale, 0.01);
        EXPECT_NEAR(audioValue(1), c.height / c.scale, 0.01);
        EXPECT_FALSE(r->isPending());
    }
}

TEST_F(WindowResizerTest, AFailingWindowEventLeavesTheResizerReady) {
    CView* root = rootView("r");
    CWindowResizer* r = resizer(root);
    win->failBounds = true;
    setParam(r, 1000, 700);
    const std::string error = tick(r);
    // The window's own message leads the text, and the trace names both the code that applies the
    // size and the handler that called it.
    EXPECT_EQ(error.rfind("bounds refused\n", 0), 0u) << error;
    EXPECT_NE(error.find("Sources/UI/CWindowResizer.cpp"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/CWindowResizer.h"), std::string::npos) << error;
    win->failBounds = false;
    objectJournal().clear();
    // A size different from the refused one, so the single event expected below can't be lost to
    // the rule that an unchanged size sends nothing.
    setParam(r, 1100, 800);
    EXPECT_EQ(tick(r), "");
    EXPECT_EQ(size(root), std::make_pair(1100.0, 800.0));
    EXPECT_EQ(objectJournal(), (Lines{"win update-window-bounds 1"}));
}

TEST_F(WindowResizerTest, WithoutItsRootViewTheResizerDoesNothing) {
    // The root view's name finds nothing, but the resizer is still created, with its parameter and
    // timer.
    CWindowResizer* r = resizer(ui, "ui.nothing");
    setParam(r, 1000, 700);
    EXPECT_FALSE(r->isPending());
    // Called directly, past the pending check, to show that applying a size without a root view is
    // no error either.
    EXPECT_EQ(takeAll(r->applySize(false, 1000, 700)), "");
    EXPECT_TRUE(objectJournal().empty());
}

}  // namespace

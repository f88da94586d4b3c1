// The windows' shared data: the window list and modal blocking, closing
// queues, the main window and the popup, the view under the pointer, hover,
// hints, key focus, pointer hiding, the clock and the event pump.
#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/LogCapture.h"

using namespace viewtest;

namespace {

using Lines = std::vector<std::string>;

// "test:shared-view": a view that records its hover and focus events.
class CRecordingView : public CView {
public:
    // The base handler runs first, as an argument of note, so whatever it records itself stands in
    // the journal before this view's own line.
    CErrorTrace* onMouseEnter() override { return note("enter", CView::onMouseEnter()); }
    CErrorTrace* onMouseExit() override { return note("exit", CView::onMouseExit()); }
    CErrorTrace* onMouseEnterTop() override { return note("enter-top", CView::onMouseEnterTop()); }
    CErrorTrace* onMouseExitTop() override { return note("exit-top", CView::onMouseExitTop()); }
    CErrorTrace* onMouseTopExit() override { return note("top-exit", CView::onMouseTopExit()); }
    CErrorTrace* onBlur() override { return note("blur", CView::onBlur()); }
    // The map may be null or lack "is-tab"; both are recorded as "?", so a test can tell a missing
    // flag from "false". With the flag set the line reads, for example, "a focus true".
    CErrorTrace* onFocus(CAttrMap* attrs) override {
        const std::string tab = attrs && attrs->find("is-tab") ? utf8(attrs->getString("is-tab")) : "?";
        return note(("focus " + tab).c_str(), CView::onFocus(attrs));
    }
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }

private:
    // Writes one journal line, "<view name> <event>", and hands the base's error trace back
    // untouched, so recording changes no result. The tests compare the whole journal, so a new
    // event recorded here needs new expected lines.
    CErrorTrace* note(const char* what, CErrorTrace* e) {
        journal().push_back(utf8(getName()) + " " + what);
        return e;
    }
};

// "test:shared-window": a window object whose root view is named by "root".
class CTestRenderer : public CWindowRendererBase {
public:
    // The view is looked up by its full name on each call and no pointer is kept. An object of
    // another class gives null through the cast.
    CView* getRootView() const override { return dynamic_cast<CView*>(findObject(getAttrString("root"))); }
    void getScreenFrame(double* l, double* t, double* w, double* h) const override {
        *l = frame[0];
        *t = frame[1];
        *w = frame[2];
        *h = frame[3];
    }
    bool isEmbedded() const override { return embedded; }
    bool isCloseDone() const override { return closeDone; }

    // Left, top, width and height, in the order getScreenFrame hands them out. Tests write these
    // fields directly; the hit tests treat them as points, not pixels.
    double frame[4] = {0, 0, 0, 0};
    bool embedded = true;
    // Makes the window count as closed for runModalLoop while it is still registered.
    bool closeDone = false;
};

// "test:closer": records the queues it is given and runs nothing.
class CTestCloser : public CWindowCloserBase {
public:
    // Ids count up from 0 for each closer object, which is why the first close in a test reads
    // "add 0 ..." and "run 0".
    int32_t createQueue(const CString& windowName) override {
        journal().push_back("queue " + utf8(windowName));
        return nextId++;
    }
    void addToQueue(int32_t queueId, const CString& rootViewName) override {
        journal().push_back("add " + std::to_string(queueId) + " " + utf8(rootViewName));
    }
    // The line is recorded before the failure is decided, so a refused run still shows in the
    // journal.
    CErrorTrace* runQueue(int32_t queueId) override {
        journal().push_back("run " + std::to_string(queueId));
        return fail ? QEL_ERROR("close refused") : nullptr;
    }
    int32_t nextId = 0;
    bool fail = false;
};

// "test:opener": records the requests.
class CTestOpener : public CWindowOpenerBase {
public:
    // One line holds all six arguments in order. Of the attributes only "opener" is written, and a
    // null map gives "-", so a lost map and a forwarded one look different.
    CErrorTrace* open(const CString& target, const CString& tag, const CString& childName, const CAttrMap* attrs,
                      const CString& waitFor, bool showError) override {
        journal().push_back("open " + utf8(target) + " " + utf8(tag) + " " + utf8(childName) + " " +
                            (attrs ? utf8(attrs->getString("opener")) : "-") + " " + utf8(waitFor) + " " +
                            (showError ? "1" : "0"));
        return fail ? QEL_ERROR("open refused") : nullptr;
    }
    bool fail = false;
};

// Records what the window service was asked to do with the pointer.
class CCursorWindows : public platform::CHeadlessWindowSystem {
public:
    // Forwards to the headless system after recording, so isCursorVisible() keeps answering with
    // the real state.
    void setCursorVisible(bool visible) override {
        calls.push_back(visible ? "show" : "hide");
        platform::CHeadlessWindowSystem::setCursorVisible(visible);
    }
    Lines calls;
};

class WindowSharedDataTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        // The initializer of a function-local static runs once per process, so the classes are
        // registered for the first test only and not again for each fixture.
        static bool registered = [] {
            // Static, so the rows stay valid after the lambda has returned. The row of null
            // pointers closes the table.
            static const CClassIdEntry table[] = {
                {"test:shared-view", createObjectOf<CRecordingView>, CRecordingView::registerHandlers},
                {"test:shared-window", createObjectOf<CTestRenderer>, &CObject::registerHandlers},
                {"test:closer", createObjectOf<CTestCloser>, &CObject::registerHandlers},
                {"test:opener", createObjectOf<CTestOpener>, &CObject::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        // Needs the object tree, so the base SetUp has to come first. The cast also catches an
        // object of the wrong class under this name.
        shared = dynamic_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data"));
        ASSERT_NE(shared, nullptr);
        platform::windowSystemSetService(&windows);
    }
    // The tree goes down while the recording window service is still installed. The service
    // pointer is cleared afterwards, because it refers to a member of this fixture that is about
    // to be destroyed.
    void TearDown() override {
        UIViewTreeTest::TearDown();
        platform::windowSystemSetService(nullptr);
    }
    Lines& shellCalls() { return windows.calls; }

    CCursorWindows windows;

    // A window "<name>" with its root view "<owner>.<name>-root".
    CTestRenderer* window(const char* name, bool modal = false, CObject* owner = nullptr) {
        // The root view is made before the window, because the window's "root" attribute needs the
        // view's full name. With an owner that name is nested, for example
        // "host-root.modal-in-root". The window is not registered here; a test does that with
        // add().
        const std::string rootName = std::string(name) + "-root";
        CView* v = static_cast<CView*>(make(owner ? owner : root, "test:shared-view", rootName.c_str(),
                                            {{"is-root-view", "true"}, {"window", name}}));
        if (modal) {
            EXPECT_EQ(set(v, "is-modal-window", "true"), "");
        }
        // The window object is owned by the tree's root even when an owner is given. Only the root
        // view is nested, so "inside another window" is decided by the view tree and not by who
        // owns the window.
        auto* w = static_cast<CTestRenderer*>(make(root, "test:shared-window", name));
        EXPECT_EQ(set(w, "root", utf8(v->getFullName()).c_str()), "");
        return w;
    }
    // An empty string means success, here and wherever takeAll is compared with "".
    std::string add(CTestRenderer* w) { return takeAll(shared->addWindow(w)); }
    // The flag is read from the root view, which must still exist: the pointer is not checked.
    static bool blocked(CTestRenderer* w) { return w->getRootView()->getAttrBool("is-blocked"); }
    CView* recView(CObject* owner, const char* name, Attrs attrs = {}) {
        return static_cast<CView*>(make(owner, "test:shared-view", name, attrs));
    }

    CWindowSharedData* shared = nullptr;
};

TEST_F(WindowSharedDataTest, ANewSharedDataHoldsNothing) {
    EXPECT_EQ(shared->pressedButton, '?');
    EXPECT_EQ(shared->popupCounter, 0);
    EXPECT_FALSE(shared->isRightClickSimulated);
    EXPECT_EQ(shared->windowRendererNames.count(), 0);
    EXPECT_EQ(shared->getMainWindow(), nullptr);
    EXPECT_EQ(shared->getPopupWindow(), nullptr);
    EXPECT_EQ(shared->getPopupRootView(), nullptr);
    EXPECT_EQ(shared->getKeyFocusView(), nullptr);
    EXPECT_EQ(shared->getHintView(), nullptr);
    EXPECT_EQ(shared->getPressedView(), nullptr);
    EXPECT_EQ(shared->getCaptureView(), nullptr);
}

TEST_F(WindowSharedDataTest, TheClockMovesOnlyWhenUpdated) {
    const double t0 = shared->getTime();
    EXPECT_GT(t0, 0.0);  // read by initChilds
    EXPECT_LE(t0, appSecondsSinceLoad());
    // The sleep lasts at least 5 ms and the check below asks for 4, which leaves a margin for
    // clock granularity.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(shared->getTime(), t0);  // one frame, one time
    shared->updateClock();
    EXPECT_GE(shared->getTime() - t0, 0.004);
}

// ---- window list and blocking

TEST_F(WindowSharedDataTest, TheNewestModalWindowBlocksEveryWindowOutsideItsTree) {
    CTestRenderer* plain = window("plain");
    CTestRenderer* first = window("first", true);
    CTestRenderer* second = window("second", true);
    // A window inside the second one's view tree.
    CTestRenderer* inner = window("inner", false, second->getRootView());
    // Oldest first: the loop registers the windows in this order, and the flags in each case
    // follow the same indexes.
    CTestRenderer* all[] = {plain, first, second, inner};

    // Only the first n flags of a row are read. Row 3 registers the modal "second", so "plain" and
    // "first" turn blocked; row 4 adds "inner", which stays free because its root view lies inside
    // that of "second".
    struct Case {
        int registered;  // the first n windows of `all`
        bool blocked[4];
    } cases[] = {
        {1, {false}},
        {2, {true, false}},
        {3, {true, true, false}},
        {4, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        // Each row adds just one window to those of the rows before, so the rows can't be
        // reordered or run alone.
        ASSERT_EQ(add(all[c.registered - 1]), "");
        for (int i = 0; i < c.registered; ++i) EXPECT_EQ(blocked(all[i]), c.blocked[i]) << i;
    }

    // Closing the newest modal window: the older one blocks again.
    ASSERT_EQ(takeAll(shared->removeWindow(second)), "");
    // removeWindow recomputes the blocking by itself; no call of updateBlocking is needed.
    EXPECT_TRUE(blocked(plain));
    EXPECT_FALSE(blocked(first));
    // "inner" was free only through "second". Now "first" is the newest modal window, and the root
    // view of "inner" lies outside its tree.
    EXPECT_TRUE(blocked(inner));
    // Closing the only modal window unblocks every window.
    ASSERT_EQ(takeAll(shared->removeWindow(first)), "");
    EXPECT_FALSE(blocked(plain));
    EXPECT_FALSE(blocked(inner));
    EXPECT_EQ(shared->windowRendererNames.count(), 2);
}

TEST_F(WindowSharedDataTest, WindowsThatAreGoneAreDroppedWithALogLine) {
    CTestRenderer* a = window("a");
    CTestRenderer* gone = window("gone", true);
    ASSERT_EQ(add(a), "");
    ASSERT_EQ(add(gone), "");
    EXPECT_TRUE(blocked(a));
    // Destroyed without removeWindow, so its name stays in the list until the next recomputation
    // stumbles over it.
    gone->destroy();
    make(shared, "test:closer", "window-closer");

    qeltest::CLogCapture log;
    // A name that can't be resolved is not an error for the caller: the call succeeds and the
    // failed look-up goes to the log only.
    EXPECT_EQ(takeAll(shared->updateBlocking()), "");
    EXPECT_TRUE(log.contains("dropped a window that is gone")) << log.lines.size();
    EXPECT_TRUE(log.contains("Unable to find object 'gone'"));
    EXPECT_FALSE(blocked(a));
    EXPECT_EQ(shared->windowRendererNames.count(), 1);
    // Later recomputations and closes work again.
    log.clear();
    journal().clear();
    EXPECT_EQ(takeAll(shared->closeWindow(a)), "");
    EXPECT_EQ(journal(), (Lines{"queue a", "add 0 a-root", "run 0"}));
    // The stale name left the list at the first recomputation, so the close finds nothing more to
    // report.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(WindowSharedDataTest, ANameOfAnotherClassIsDroppedToo) {
    CTestRenderer* a = window("a");
    ASSERT_EQ(add(a), "");
    shared->windowRendererNames.add("main");  // a view, not a window
    qeltest::CLogCapture log;
    EXPECT_EQ(takeAll(shared->updateBlocking()), "");
    // Here the look-up finds an object, but of the wrong class, so the message differs from that
    // for a missing name. The entry is dropped all the same.
    EXPECT_TRUE(log.contains("Incompatible type of object 'main'"));
    EXPECT_EQ(shared->windowRendererNames.count(), 1);
}

TEST_F(WindowSharedDataTest, ClosingQueuesTheModalWindowsOfTheTreeFirstNewestFirst) {
    auto* closer = static_cast<CTestCloser*>(make(shared, "test:closer", "window-closer"));
    CTestRenderer* other = window("other");
    CTestRenderer* host = window("host");
    CTestRenderer* plainIn = window("plain-in", false, host->getRootView());
    CTestRenderer* modalIn = window("modal-in", true, host->getRootView());
    CTestRenderer* lateIn = window("late-in", false, host->getRootView());
    // The order of registration decides what is "newest". "other" comes first and lies outside the
    // host's tree, so it must not appear in the queue below.
    for (CTestRenderer* w : {other, host, plainIn, modalIn, lateIn}) ASSERT_EQ(add(w), "");
    journal().clear();
    EXPECT_EQ(takeAll(shared->closeWindow(host)), "");
    // Modal windows of the tree come first, though "late-in" is newer than "modal-in". The rest
    // follow from newest to oldest, which puts the host itself last.
    EXPECT_EQ(journal(), (Lines{"queue host", "add 0 host-root.modal-in-root", "add 0 host-root.late-in-root",
                                "add 0 host-root.plain-in-root", "add 0 host-root", "run 0"}));

    closer->fail = true;
    const std::string error = takeAll(shared->closeWindow(other));
    EXPECT_NE(error.find("close refused"), std::string::npos);
    // The refusal is raised in this test's closer, so the service's source name in the text shows
    // that closeWindow added its own entry to the trace on the way out.
    EXPECT_NE(error.find("CWindowSharedData.cpp"), std::string::npos);
}

TEST_F(WindowSharedDataTest, ClosingWithoutACloserFails) {
    CTestRenderer* a = window("a");
    ASSERT_EQ(add(a), "");
    qeltest::CLogCapture log;
    // The closer is found as the child "window-closer" of the shared data. Without that child the
    // close returns an error and also logs it.
    EXPECT_NE(takeAll(shared->closeWindow(a)), "");
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
    EXPECT_NE(takeAll(shared->closeWindow(nullptr)), "");
}

TEST_F(WindowSharedDataTest, RemovingTheMainWindowClearsItAndNeverEndsTheApplication) {
    for (const bool embedded : {true, false}) {
        SCOPED_TRACE(embedded);
        CTestRenderer* w = window(embedded ? "embedded" : "own");
        w->embedded = embedded;
        ASSERT_EQ(add(w), "");
        shared->setMainWindow(w);
        EXPECT_EQ(shared->getMainWindow(), w);
        shellCalls().clear();
        ASSERT_EQ(takeAll(shared->removeWindow(w)), "");
        EXPECT_EQ(shared->getMainWindow(), nullptr);
        EXPECT_EQ(shellCalls(), Lines{});
    }
    // Another window leaving keeps the main window.
    CTestRenderer* mainWin = window("m");
    CTestRenderer* other = window("o");
    ASSERT_EQ(add(mainWin), "");
    shared->setMainWindow(mainWin);
    // "other" was never added, so this also shows that removing an unregistered window is no
    // error.
    ASSERT_EQ(takeAll(shared->removeWindow(other)), "");
    EXPECT_EQ(shared->getMainWindow(), mainWin);
}

TEST_F(WindowSharedDataTest, PopupAndNamesThatAreGoneCountAsNone) {
    CTestRenderer* popup = window("popup");
    shared->setPopup(top, popup);
    EXPECT_EQ(shared->getPopupWindow(), popup);
    EXPECT_EQ(shared->getPopupOpener(), top);
    EXPECT_EQ(shared->getPopupRootView(), popup->getRootView());
    // The same window serves as popup and main window, so that one destroy() tests both getters.
    shared->setMainWindow(popup);
    popup->destroy();
    // After the window is gone the getters answer null and not a stale pointer, so callers must
    // expect null even after a successful setPopup.
    EXPECT_EQ(shared->getPopupWindow(), nullptr);
    EXPECT_EQ(shared->getPopupRootView(), nullptr);
    EXPECT_EQ(shared->getMainWindow(), nullptr);
    // The opener is still alive, so it has to be cleared explicitly; the popup's end does not do
    // it here.
    shared->setPopup(nullptr, nullptr);
    EXPECT_EQ(shared->getPopupOpener(), nullptr);
}

TEST_F(WindowSharedDataTest, PopupRequestsGoToTheOpenerUnchanged) {
    CAttrMap attrs;
    attrs.setText("opener", "main");
    {
        qeltest::CLogCapture log;
        EXPECT_NE(takeAll(shared->openPopup("main", "ui:popup", "popup-1", &attrs, "", true)), "");
        EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
    }
    // The name "window-opener" under the shared data is what lets openPopup find it; the call
    // above failed for want of this child.
    auto* opener = static_cast<CTestOpener*>(make(shared, "test:opener", "window-opener"));
    journal().clear();
    EXPECT_EQ(takeAll(shared->openPopup("main", "ui:popup", "popup-1", &attrs, "old", false)), "");
    EXPECT_EQ(journal(), (Lines{"open main ui:popup popup-1 main old 0"}));
    opener->fail = true;
    // A null attribute map is allowed and reaches the opener. The error found here is the opener's
    // own, not the one for a missing opener.
    EXPECT_NE(takeAll(shared->openPopup("main", "ui:popup", "popup-2", nullptr, "", true)).find("open refused"),
              std::string::npos);
}

// ---- the view under the pointer, hover

class MouseViewTest : public WindowSharedDataTest {
protected:
    // A window at (100, 50), 200 x 100 points, pixel scale 2; its root view
    // has an inner border of 10 points left and 5 top, and a child "button"
    // at pixels (40, 20)..(140, 80).
    CTestRenderer* placedWindow(const char* name, double left, double top) {
        CTestRenderer* w = window(name);
        w->frame[0] = left;
        w->frame[1] = top;
        w->frame[2] = 200;
        w->frame[3] = 100;
        CView* r = w->getRootView();
        // Two pixels per point, so the border of 20 and 10 pixels set next is 10 and 5 points.
        r->area->setScale(2.0, 2.0);
        EXPECT_EQ(set(r, "inner-border", "l20 t10"), "");
        EXPECT_EQ(takeAll(r->processViewAreaUpdates()), "");
        // The rectangles are written by hand after the pending area updates have run, so that
        // those can't overwrite them. 400 x 200 pixels is the 200 x 100 point frame at scale 2.
        place(r, 0, 0, 400, 200, 0);
        place(recView(r, "button"), 40, 20, 100, 60, 1);
        // Comes last, once both views have their rectangles. The size is in pixels, like the
        // rectangles.
        r->sectorMap->init(r, 400, 200, 2.0);
        return w;
    }
    // Clip and total rectangle are the same, so no part of the view is cut off. The button's
    // z-index of 1 puts it above the root view's 0 where the two overlap.
    static void place(CView* v, double x, double y, double w, double h, int32_t z) {
        v->area->clipRect = CViewRect{x, y, w, h};
        v->area->totalRect = v->area->clipRect;
        v->zIndex = z;
    }
    // Screen position in points, the same coordinates as the window's frame.
    void pointAt(double x, double y) {
        shared->getInputState()->x = x;
        shared->getInputState()->y = y;
    }
    std::string hit(CObject* w) {
        CView* v = shared->findMouseView(w, false, false);
        return v ? utf8(v->getName()) : "-";
    }
};

TEST_F(MouseViewTest, ThePointerIsHitTestedInsideTheInnerBorder) {
    CTestRenderer* w = placedWindow("w", 100, 50);
    // The inner border in points.
    const double l = w->getRootView()->area->value(kAreaInnerLeft) / 2.0;
    const double t = w->getRootView()->area->value(kAreaInnerTop) / 2.0;
    // The cases below use offsets of 30 points as "well inside", so the border must be more than 0
    // and less than 30 points or their expectations would not hold.
    ASSERT_GT(l, 0.0);
    ASSERT_GT(t, 0.0);
    ASSERT_LT(l, 30.0);
    ASSERT_LT(t, 30.0);
    // Offsets are relative to the window at (100, 50). An offset of 95 points down is pixel 190,
    // below the button's end at 80, so the root view is hit. The edges are exclusive: exactly on
    // the border misses, and so does 200 points to the right, while 199.5 (pixel 399) still hits.
    struct Case {
        double x, y;
        const char* expected;
    } cases[] = {
        {100 + 30, 50 + 30, "button"},  // pixels (60, 60)
        {100 + l + 1, 50 + 95, "w-root"},
        {100 + l, 50 + 95, "-"},  // on the border
        {100 + 30, 50 + t, "-"},
        {90, 80, "-"},  // outside the window
        {100 + 199.5, 50 + 99.5, "w-root"},
        {100 + 200, 50 + 30, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        pointAt(c.x, c.y);
        EXPECT_EQ(hit(w), c.expected);
    }
    EXPECT_EQ(hit(nullptr), "-");
    EXPECT_EQ(hit(top), "-");  // not a window
}

TEST_F(MouseViewTest, APopupUnderThePointerTakesTheLookUpEvenFromABlockedWindow) {
    CTestRenderer* w = placedWindow("w", 100, 50);
    CTestRenderer* popup = placedWindow("popup", 500, 50);
    // Both the root view and the window object carry the flag. The point (130, 80) would otherwise
    // hit the button, as in the test before.
    ASSERT_EQ(set(w->getRootView(), "is-blocked", "true"), "");
    ASSERT_EQ(set(w, "is-blocked", "true"), "");
    pointAt(130, 80);
    EXPECT_EQ(hit(w), "-");
    shared->setPopup(top, popup);
    EXPECT_EQ(hit(w), "-");  // the pointer is not over the popup
    pointAt(530, 80);
    EXPECT_EQ(hit(w), "button");
    // Both windows have a child named "button", so the name alone proves nothing; the owner shows
    // which one was hit.
    EXPECT_EQ(shared->findMouseView(w, false, false)->getOwner(), popup->getRootView());
}

TEST_F(WindowSharedDataTest, MovingIntoAChildEntersItAndExitsNobody) {
    CView* p = recView(top, "p");
    CView* c = recView(p, "c");
    ASSERT_EQ(takeAll(shared->updateMouseTopView(p)), "");
    // Drops the events of the first move onto "p"; only the step between parent and child is
    // compared.
    journal().clear();
    ASSERT_EQ(takeAll(shared->updateMouseTopView(c)), "");
    // The pointer is still within "p" when it is over the child, so "p" loses only its place as
    // top view and records no "exit".
    EXPECT_EQ(journal(), (Lines{"c enter", "p top-exit", "p exit-top", "c enter-top"}));
    journal().clear();
    ASSERT_EQ(takeAll(shared->updateMouseTopView(p)), "");
    // On the way back "p" was never left, so it records no "enter", only that it is the top view
    // again.
    EXPECT_EQ(journal(), (Lines{"c exit", "c exit-top", "p enter-top"}));
}

// ---- hints

TEST_F(WindowSharedDataTest, TheHintOfTheViewOrItsOwnersGoesToTheStatusTitle) {
    CTestRenderer* w = window("w");
    CView* r = w->getRootView();
    // Names the object, relative to the root view, whose "title" receives the hint.
    ASSERT_EQ(set(r, "window-status-path", "status"), "");
    CObject* status = make(r, "core:object", "status");
    CView* group = recView(r, "group");
    // Set as a literal, so the braces are plain text and not an expression to evaluate.
    ASSERT_EQ(takeAll(group->setAttributeLiteral("hint", "Group {hint}", true)), "");
    CView* knob = recView(group, "knob");
    CView* bare = recView(r, "bare");

    // "knob" has no hint of its own yet, so the text comes from its owner "group".
    ASSERT_EQ(takeAll(shared->changeHintView(knob, nullptr)), "");  // the knob's own window
    EXPECT_EQ(text(status, "title"), "Group {hint}");               // taken as it is
    ASSERT_EQ(set(knob, "hint", "Knob"), "");
    // The view under the hint has not changed, only its text. setHintView shows the current view's
    // hint again.
    ASSERT_EQ(takeAll(shared->setHintView()), "");
    EXPECT_EQ(text(status, "title"), "Knob");
    ASSERT_EQ(takeAll(shared->changeHintView(bare, nullptr)), "");
    // Neither "bare" nor its owners have a hint, and the old text must not stay behind.
    EXPECT_EQ(text(status, "title"), "");
    EXPECT_EQ(shared->getHintView(), bare);
    // No view: the last hint window shows an empty text.
    ASSERT_EQ(takeAll(shared->changeHintView(knob, w)), "");
    ASSERT_EQ(takeAll(shared->changeHintView(nullptr, nullptr)), "");
    EXPECT_EQ(text(status, "title"), "");
    EXPECT_EQ(shared->getHintView(), nullptr);
}

TEST_F(WindowSharedDataTest, AWindowWithoutStatusObjectFailsTheHint) {
    CTestRenderer* w = window("w");
    CView* v = recView(w->getRootView(), "v", {{"hint", "x"}});
    // Unlike in the test before, the root view has no "window-status-path". The missing object
    // comes back as an error.
    const std::string error = takeAll(shared->changeHintView(v, nullptr));
    EXPECT_NE(error.find("Unable to find window status object."), std::string::npos) << error;
    // A view without a window changes nothing further.
    EXPECT_EQ(takeAll(shared->changeHintView(recView(root, "loose", {{"is-root-view", "true"}}), nullptr)), error);
}

// ---- key focus

TEST_F(WindowSharedDataTest, KeyFocusMovesBetweenFocusableViews) {
    CTestRenderer* w = window("w");
    ASSERT_EQ(add(w), "");
    CView* r = w->getRootView();
    CView* a = recView(r, "a", {{"is-focusable", "true"}});
    CView* b = recView(r, "b", {{"is-focusable", "true"}});
    CView* plain = recView(r, "plain");
    journal().clear();

    // The second argument reaches the view as "is-tab", hence "focus true" here and "focus false"
    // for the later calls.
    ASSERT_EQ(takeAll(shared->setKeyFocusView(a, true)), "");
    EXPECT_EQ(shared->getKeyFocusView(), a);
    // The focus window is derived from the view, and the free function must agree with the shared
    // data.
    EXPECT_EQ(shared->getKeyFocusWindow(), w);
    EXPECT_EQ(getKeyFocusWindow(), w);
    ASSERT_EQ(takeAll(shared->setKeyFocusView(a, false)), "");  // no change
    ASSERT_EQ(takeAll(shared->setKeyFocusView(b, false)), "");
    // A view that takes no focus clears it; the old one is blurred.
    ASSERT_EQ(takeAll(shared->setKeyFocusView(plain, false)), "");
    EXPECT_EQ(shared->getKeyFocusView(), nullptr);
    // Only the view loses the focus; the window keeps it.
    EXPECT_EQ(shared->getKeyFocusWindow(), w);
    EXPECT_EQ(journal(), (Lines{"a focus true", "a blur", "b focus false", "b blur"}));

    // Disabled views take no focus; a focus window no longer registered gets no blur.
    ASSERT_EQ(set(a, "is-disabled", "true"), "");
    journal().clear();
    // "a" is still focusable, but the disabled flag wins. Nothing had the focus before, so no
    // event is recorded.
    ASSERT_EQ(takeAll(shared->setKeyFocusView(a, false)), "");
    EXPECT_EQ(shared->getKeyFocusView(), nullptr);
    ASSERT_EQ(takeAll(shared->setKeyFocusView(b, false)), "");
    // The window goes while "b" still has the focus. Clearing the focus afterwards must send no
    // blur, so only "b focus false" is in the journal.
    ASSERT_EQ(takeAll(shared->removeWindow(w)), "");
    ASSERT_EQ(takeAll(shared->setKeyFocusView(nullptr, false)), "");
    EXPECT_EQ(journal(), (Lines{"b focus false"}));
    EXPECT_EQ(shared->getKeyFocusView(), nullptr);
    // Gives up the window's key focus, so that it does not reach into the next test.
    releaseKeyFocusWindow(w);
}

// ---- pointer hiding

TEST_F(WindowSharedDataTest, CursorHidingReachesTheShellAndIsLoggedWhenUnbalanced) {
    CInputState* s = shared->getInputState();
    qeltest::CLogCapture log;
    // A show without a hide before it. The count still goes down, to -1, and the mismatch is
    // logged.
    shared->showCursor(true);
    EXPECT_EQ(log.lines, (Lines{"ERROR: Number of cursor hide/show calls mismatch // ui.window-shared-data"}));
    EXPECT_EQ(s->cursorHideCount, -1);
    shared->showCursor(false);
    EXPECT_EQ(s->cursorHideCount, 0);
    EXPECT_EQ(shellCalls(), Lines{});  // visible all along

    // Calls are counted, but the shell hears of the first one only: the count goes from 0 to 3
    // with a single "hide".
    for (int i = 0; i < 3; ++i) shared->showCursor(false);
    EXPECT_EQ(shellCalls(), Lines{"hide"});
    log.clear();
    // Drops all three hides at once: one "show" reaches the shell and the count is back at 0, not
    // 2.
    shared->showCursorForced();
    EXPECT_EQ(log.lines, (Lines{"Cursor is hidden in showCursorForced() // ui.window-shared-data"}));
    EXPECT_EQ(shellCalls(), (Lines{"hide", "show"}));
    EXPECT_TRUE(windows.isCursorVisible());
    EXPECT_EQ(s->cursorHideCount, 0);
    EXPECT_FALSE(s->isCursorHidden);
    log.clear();
    shared->showCursorForced();  // nothing hidden: nothing happens
    EXPECT_TRUE(log.lines.empty());
    // The count was 0 again, so this is unbalanced like the first call. It is logged, but the
    // visible pointer needs no further shell call.
    shared->showCursor(true);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(shellCalls().size(), 2u);
}

// ---- event pump

class EventPumpTest : public WindowSharedDataTest {
protected:
    void SetUp() override {
        WindowSharedDataTest::SetUp();
        // The loop that was installed is kept, so that TearDown can put it back.
        previous = platform::setMainLoop(&loop);
    }
    void TearDown() override {
        // The timers hold pointers to counters that were locals of the test body and are gone by
        // now, so they are removed before anything else happens.
        for (uint64_t id : timers) loop.removeTimer(id);
        platform::setMainLoop(previous);
        WindowSharedDataTest::TearDown();
    }
    // Returns void because ASSERT_EQ needs that. The counter must live as long as the timer can
    // fire. The id is kept only when adding succeeded.
    void addTimer(double first, double period, int* ticks) {
        uint64_t id = 0;
        ASSERT_EQ(loop.addTimer(
                      first, period, [](void* p) { ++*static_cast<int*>(p); }, ticks, &id),
                  0);
        timers.push_back(id);
    }

    // With the manual clock no test depends on real time; the tests move it with jump() or by a
    // waiting pump.
    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previous = nullptr;
    std::vector<uint64_t> timers;
};

TEST_F(EventPumpTest, TheResultTellsWhetherAWindowIsStillOpen) {
    EXPECT_FALSE(shared->runModalLoop(false, 10));  // no window
    CTestRenderer* w = window("w");
    ASSERT_EQ(add(w), "");
    EXPECT_TRUE(shared->runModalLoop(false, 10));
    // A limit of 0 runs nothing but still gives the answer about open windows.
    EXPECT_TRUE(shared->runModalLoop(false, 0));
    w->closeDone = true;
    EXPECT_FALSE(shared->runModalLoop(false, 10));
}

TEST_F(EventPumpTest, PassesRunUpToTheLimitAndAWaitTakesTheNextTimer) {
    CTestRenderer* w = window("w");
    ASSERT_EQ(add(w), "");
    int ticks = 0;
    // First due after 1 second and then every second.
    addTimer(1.0, 1.0, &ticks);
    // Nothing due and no wait: nothing runs.
    EXPECT_TRUE(shared->runModalLoop(false, 10));
    EXPECT_EQ(ticks, 0);
    // A wait moves on to the timer, the following passes find nothing due.
    EXPECT_TRUE(shared->runModalLoop(true, 10));
    // The limit allowed ten passes, yet only one tick came: the wait is not repeated for the
    // passes after the first, or the periodic timer would have fired again.
    EXPECT_EQ(ticks, 1);
    // maxEvents 0: nothing is taken.
    loop.jump(1.0);
    EXPECT_TRUE(shared->runModalLoop(true, 0));
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(shared->runModalLoop(false, 1));
    // The tick that became due with the jump was left waiting by the limit of 0 and is taken now,
    // without a wait.
    EXPECT_EQ(ticks, 2);
}

TEST_F(EventPumpTest, AWaitWithNothingToComeFailsAndANestedPumpReturnsAtOnce) {
    CTestRenderer* w = window("w");
    ASSERT_EQ(add(w), "");
    // False although the window is open: nothing is posted and no timer is set, so the wait could
    // never end. A false result therefore does not prove that all windows are closed.
    EXPECT_FALSE(shared->runModalLoop(true, 10));

    // Carries the state into the posted callback, which is a plain function pointer and can't
    // capture. It lives on the stack, so the pump must run before the test ends.
    struct Nested {
        CWindowSharedData* shared;
        int calls = 0;
        bool result = false;
    } nested{shared};
    loop.post(
        [](void* p) {
            auto* n = static_cast<Nested*>(p);
            ++n->calls;
            n->result = n->shared->runModalLoop(true, 10);  // would wait forever
        },
        &nested);
    EXPECT_TRUE(shared->runModalLoop(true, 10));
    EXPECT_EQ(nested.calls, 1);
    // The inner call had nothing to wait for either, but returned true instead of failing as the
    // first call did: a nested pump only reports that a window is open.
    EXPECT_TRUE(nested.result);
}

}  // namespace

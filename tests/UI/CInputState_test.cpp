// The input state, the key-focus window and the windows' shared data: time,
// counted pointer hiding and the hover tracking of the view under the pointer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Core/CApplication.h"
#include "UI/CInputState.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "platform/Input.h"
#include "platform/InputFlags.h"
#include "support/LogCapture.h"

using namespace viewtest;

using qeltest::inputFlags;

namespace {

using Lines = std::vector<std::string>;

// ---- input state ----

TEST(InputState, MouseEventFillsPositionButtonsAndModifiers) {
    CInputState s;
    CAttrMap a;
    a.setDouble("x", 12.5);
    // Numbers are taken from numeric and text attributes alike, and a flag may be 1, "1" or
    // "true".
    a.setText("y", "-3");
    a.setInt("is-button-l", 1);
    a.setText("is-ctrl", "true");
    a.setText("is-shift", "1");
    s.setFromMouseEvent(a, false);
    EXPECT_EQ(s.x, 12.5);
    EXPECT_EQ(s.y, -3.0);
    EXPECT_EQ(s.lastX, 12.5);
    EXPECT_EQ(s.lastY, -3.0);
    // One place per flag in the order alt, ctrl, shift, left, right, with a dash for a flag that
    // is off.
    EXPECT_EQ(inputFlags(s), "-CSL-");

    // Position only: the flags stay.
    CAttrMap move;
    move.setDouble("x", 40.0);
    move.setDouble("y", 41.0);
    // With true as the second argument the flag attributes are not looked up. Otherwise their
    // absence would clear ctrl, shift and the left button and add empty entries to the map.
    s.setFromMouseEvent(move, true);
    EXPECT_EQ(s.x, 40.0);
    EXPECT_EQ(s.lastY, 41.0);
    EXPECT_EQ(inputFlags(s), "-CSL-");
    EXPECT_EQ(move.count(), 2);  // nothing read, nothing added
}

TEST(InputState, MissingAttributesAreAddedEmptyAndReadAsZero) {
    CInputState s;
    // Everything starts non-zero or set, so each zero below must come from the event.
    s.x = s.y = s.lastX = s.lastY = 9.0;
    s.isAlt = s.isCtrl = s.isShift = s.isButtonL = s.isButtonR = true;
    CAttrMap a;
    a.setText("x", "left");  // not a number
    s.setFromMouseEvent(a, false);
    EXPECT_EQ(s.x, 0.0);
    EXPECT_EQ(s.y, 0.0);
    EXPECT_EQ(s.lastX, 0.0);
    EXPECT_EQ(inputFlags(s), "-----");
    for (const char* name : {"y", "is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(a.has(name));
        EXPECT_TRUE(a.find(name)->isEmpty());
    }
    // The x given above plus the six names that were added.
    EXPECT_EQ(a.count(), 7);
}

TEST(InputState, KeyEventSetsTheModifiersOnly) {
    CInputState s;
    // A button and a position a key event knows nothing about; both must survive it.
    s.isButtonR = true;
    s.x = 5.0;
    CAttrMap a;
    a.setInt("is-alt", 1);
    // An explicit 0 and the missing is-ctrl both end as off, but the missing one is also added to
    // the map.
    a.setInt("is-shift", 0);
    s.setModifiersFromEvent(a);
    EXPECT_EQ(inputFlags(s), "A---R");
    EXPECT_EQ(s.x, 5.0);
    EXPECT_TRUE(a.has("is-ctrl"));
}

TEST(InputState, QuerySystemTakesTheFlagsAndKeepsThePosition) {
    // One flag per state. The same input state is used throughout, so each query must also clear
    // the flag set by the one before.
    platform::CPointerState cases[5];
    cases[0].isAlt = true;
    cases[1].isCtrl = true;
    cases[2].isShift = true;
    cases[3].isButtonL = true;
    cases[4].isButtonR = true;
    const char* expected[] = {"A----", "-C---", "--S--", "---L-", "----R"};
    CInputState s;
    s.x = 3.0;
    s.lastY = 4.0;
    for (int i = 0; i < 5; ++i) {
        platform::setScriptedPointerState(&cases[i]);
        s.querySystem();
        EXPECT_EQ(inputFlags(s), expected[i]);
    }
    // The scripted state is process-wide and points at a local array, so it is taken back before
    // the test ends.
    platform::setScriptedPointerState(nullptr);
    EXPECT_EQ(s.x, 3.0);
    EXPECT_EQ(s.lastY, 4.0);
}

// ---- key-focus window ----

// Two window objects of a tree.
class KeyFocusWindow : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        pa = make(root, "test:window", "wa");
        pb = make(root, "test:window", "wb");
    }
    // The holder outlives a single test, so it is given up while the windows still exist.
    // Releasing a window that is not the holder does nothing, so both calls are fine whichever one
    // has it.
    void TearDown() override {
        releaseKeyFocusWindow(pa);
        releaseKeyFocusWindow(pb);
        ViewTreeTest::TearDown();
    }
    CObject* pa = nullptr;
    CObject* pb = nullptr;
};

TEST_F(KeyFocusWindow, OneHolderReleasedOnlyByItself) {
    CObject& a = *pa;
    CObject& b = *pb;
    ASSERT_EQ(getKeyFocusWindow(), nullptr);
    setKeyFocusWindow(&a);
    setKeyFocusWindow(&a);  // already the holder
    EXPECT_EQ(getKeyFocusWindow(), &a);
    setKeyFocusWindow(&b);  // takes it from a
    EXPECT_EQ(getKeyFocusWindow(), &b);
    releaseKeyFocusWindow(&a);  // not the holder
    EXPECT_EQ(getKeyFocusWindow(), &b);
    // Null is not the holder either, so b keeps the focus.
    releaseKeyFocusWindow(nullptr);
    EXPECT_EQ(getKeyFocusWindow(), &b);
    releaseKeyFocusWindow(&b);
    EXPECT_EQ(getKeyFocusWindow(), nullptr);
    // Setting null with no holder is allowed and leaves none.
    setKeyFocusWindow(nullptr);
    EXPECT_EQ(getKeyFocusWindow(), nullptr);
}

TEST_F(KeyFocusWindow, OtherThreadsSeeAConsistentHolder) {
    CObject& a = *pa;
    CObject& b = *pb;
    std::atomic<bool> stop{false};
    std::atomic<int> strange{0};
    std::thread reader([&] {
        while (!stop) {
            // Read once into a local, so the null test and both comparisons judge the same value.
            CObject* w = getKeyFocusWindow();
            if (w && w != &a && w != &b) ++strange;
        }
    });
    // Even steps give the focus to b, odd ones to a. The release takes effect only when a holds
    // it: at i = 0 b is the holder and stays, at i = 3 a is released and there is none. The reader
    // can thus meet a, b and null.
    for (int i = 0; i < 20000; ++i) {
        setKeyFocusWindow(i % 2 ? &a : &b);
        if (i % 3 == 0) releaseKeyFocusWindow(&a);
    }
    stop = true;
    // The reader uses this function's locals, so it must have ended before they go away and before
    // the count is judged.
    reader.join();
    EXPECT_EQ(strange, 0);
    // The last step, i = 19999, is odd and not divisible by 3, so a is the holder here and the
    // release of b changes nothing.
    releaseKeyFocusWindow(&a);
    releaseKeyFocusWindow(&b);
    EXPECT_EQ(getKeyFocusWindow(), nullptr);
}

// ---- shared data ----

class SharedDataTest : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        shared = dynamic_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data"));
        ASSERT_NE(shared, nullptr);
    }
    CWindowSharedData* shared = nullptr;
};

TEST_F(SharedDataTest, TimeRunsFromLoadAtEachUpdate) {
    const double t0 = shared->getTime();
    EXPECT_GE(t0, 0.0);
    EXPECT_LE(t0, appSecondsSinceLoad());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The time is a stored value: it stands still during the sleep and moves only with
    // updateClock().
    EXPECT_EQ(shared->getTime(), t0);
    shared->updateClock();
    const double t1 = shared->getTime();
    // The limit is below the 20 ms slept, which leaves room for coarse clocks.
    EXPECT_GE(t1 - t0, 0.015);
    EXPECT_EQ(shared->popupCounter, 0);
}

TEST_F(SharedDataTest, CursorHidingIsCounted) {
    // Points to the live state, so the loop sees each change without asking again.
    CInputState* s = shared->getInputState();
    struct Step {
        bool show;
        int32_t count;
        // Two hides need two shows: the count goes 1, 2, 1, 0 and the cursor stays hidden while it
        // is above zero.
        bool hidden;
    } steps[] = {{false, 1, true}, {false, 2, true}, {true, 1, true}, {true, 0, false}};
    for (const Step& st : steps) {
        shared->showCursor(st.show);
        EXPECT_EQ(s->cursorHideCount, st.count);
        EXPECT_EQ(s->isCursorHidden, st.hidden);
    }
    // A show without a hide is logged and counted: the next hide only balances it.
    qeltest::CLogCapture log;
    shared->showCursor(true);
    EXPECT_EQ(log.lines, (Lines{"ERROR: Number of cursor hide/show calls mismatch // ui.window-shared-data"}));
    EXPECT_EQ(s->cursorHideCount, -1);
    EXPECT_FALSE(s->isCursorHidden);
    // Brings the count from -1 to 0, which is not above zero, so the cursor stays visible.
    shared->showCursor(false);
    EXPECT_EQ(s->cursorHideCount, 0);
    EXPECT_FALSE(s->isCursorHidden);
}

TEST_F(SharedDataTest, NoMouseViewWithoutANativeWindow) {
    // A window object and null both give null, not an error.
    EXPECT_EQ(shared->findMouseView(window, false, false), nullptr);
    EXPECT_EQ(shared->findMouseView(nullptr, true, true), nullptr);
}

// "test:hover-view": records the hover events; "mouse-enter-top" fails while
// `failEnterTop` is set and moves the top view to `redirect` once.
class CHoverView : public CTestView {
public:
    // The base handler runs first, as an argument of note(), so the line is written after it has
    // returned and its error is passed on.
    CErrorTrace* onMouseEnter() override { return note("enter", CTestView::onMouseEnter()); }
    CErrorTrace* onMouseExit() override { return note("exit", CTestView::onMouseExit()); }
    CErrorTrace* onMouseTopExit() override { return note("top-exit", CTestView::onMouseTopExit()); }
    CErrorTrace* onMouseExitTop() override { return note("exit-top", CTestView::onMouseExitTop()); }
    CErrorTrace* onMouseEnterTop() override {
        CErrorTrace* e = note("enter-top", CTestView::onMouseEnterTop());
        // Refuses after the line is noted, so the journal shows that the event did arrive.
        if (failEnterTop) return QEL_ERROR("enter-top refused");
        if (redirect) {
            CViewBasePlacement* to = redirect;
            // Cleared before the nested call, so entering this view again does not redirect a
            // second time.
            redirect = nullptr;
            e = shared->updateMouseTopView(to);
            // Marks the return of the nested call. Events listed after it were held back until
            // then.
            journal().push_back("(redirect done)");
        }
        return e;
    }
    static void registerHandlers(CClassInfo* info) { CTestView::registerHandlers(info); }

    bool failEnterTop = false;
    CViewBasePlacement* redirect = nullptr;
    // Set by hover() once the view exists; needed only for a redirect.
    CWindowSharedData* shared = nullptr;

private:
    // Appends a line such as "b enter" to the journal and hands the error through unchanged.
    CErrorTrace* note(const char* what, CErrorTrace* e) {
        journal().push_back(utf8(getName()) + " " + what);
        return e;
    }
};

// A tree of hover views: main > a > b, main > c.
class HoverTest : public SharedDataTest {
protected:
    void SetUp() override {
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:hover-view", createObjectOf<CHoverView>, CHoverView::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
            // lambda returns a bool.
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        SharedDataTest::SetUp();
        top = hover(root, "top", {{"is-root-view", "true"}, {"window", "win"}});
        a = hover(top, "a");
        b = hover(a, "b");
        c = hover(top, "c");
        // Making the views may leave lines behind; the tests compare whole journals.
        journal().clear();
    }
    CHoverView* hover(CObject* owner, const char* name, Attrs attrs = {}) {
        auto* v = static_cast<CHoverView*>(make(owner, "test:hover-view", name, attrs));
        if (v) v->shared = shared;
        return v;
    }
    // Runs one update and returns a copy of just its events. Without an error argument any error
    // fails the test; with one, the text is handed to the caller to judge.
    Lines update(CViewBasePlacement* v, std::string* error = nullptr) {
        journal().clear();
        const std::string e = takeAll(shared->updateMouseTopView(v));
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        return journal();
    }

    CHoverView* top = nullptr;
    CHoverView* a = nullptr;
    CHoverView* b = nullptr;
    CHoverView* c = nullptr;
};

TEST_F(HoverTest, TheChainUnderThePointerGetsItsEvents) {
    // Views enter from the innermost outwards. Then the owners learn that they are not the top
    // view, and the top view itself comes last.
    EXPECT_EQ(update(b), (Lines{"b enter", "a enter", "top enter", "a top-exit", "top top-exit", "b enter-top"}));
    EXPECT_EQ(shared->getMouseTopView(), b);
    EXPECT_EQ(update(b), Lines{});  // no change
    // The shared owner top stays hovered, so it neither exits nor enters, yet it gets top-exit
    // again. The old top view gets exit-top just before the new one gets enter-top.
    EXPECT_EQ(update(c), (Lines{"b exit", "a exit", "c enter", "top top-exit", "b exit-top", "c enter-top"}));
    // Up to an owner of the top view: nothing enters.
    EXPECT_EQ(update(top), (Lines{"c exit", "c exit-top", "top enter-top"}));
    EXPECT_EQ(update(nullptr), (Lines{"top exit", "top exit-top"}));
    EXPECT_EQ(shared->getMouseTopView(), nullptr);
    EXPECT_EQ(update(nullptr), Lines{});
}

TEST_F(HoverTest, DisabledViewsDoNotEnter) {
    ASSERT_EQ(set(a, "is-disabled", "true"), "");
    // Disabling a silences the enter of b as well, since b lies inside it. The top-exit and
    // enter-top events still come.
    EXPECT_EQ(update(b), (Lines{"top enter", "a top-exit", "top top-exit", "b enter-top"}));
    // They are hovered all the same and leave as the others do.
    EXPECT_EQ(update(c), (Lines{"b exit", "a exit", "c enter", "top top-exit", "b exit-top", "c enter-top"}));
}

TEST_F(HoverTest, AFailingEventEndsTheUpdateWithTheError) {
    b->failEnterTop = true;
    std::string error;
    EXPECT_EQ(update(b, &error).back(), "b enter-top");
    EXPECT_NE(error.find("enter-top refused"), std::string::npos) << error;
    // The trace names the updating code as well as the view that refused.
    EXPECT_NE(error.find("CWindowSharedData.cpp"), std::string::npos) << error;
    // The hovered chain was taken over before the events ran.
    EXPECT_EQ(shared->getMouseTopView(), b);
    b->failEnterTop = false;
    // The failed update does not block the next one, which runs through to its last event.
    EXPECT_EQ(update(c).back(), "c enter-top");
}

TEST_F(HoverTest, AMoveAskedDuringTheEventsRunsAfterThem) {
    b->redirect = c;
    // The nested call returns before any event for c. The outer update first finishes its own
    // events and then carries out the move from b to c.
    EXPECT_EQ(update(b),
              (Lines{"b enter", "a enter", "top enter", "a top-exit", "top top-exit", "b enter-top", "(redirect done)",
                     "b exit", "a exit", "c enter", "top top-exit", "b exit-top", "c enter-top"}));
    EXPECT_EQ(shared->getMouseTopView(), c);
}

TEST_F(HoverTest, AViewThatIsGoneGetsNoEvents) {
    update(b);
    a->destroy();  // takes b with it
    EXPECT_EQ(shared->getMouseTopView(), nullptr);
    // The destroyed a and b get no exit events, and there is no exit-top because the old top view
    // is gone. The view top was still hovered, so it does not enter again.
    EXPECT_EQ(update(c), (Lines{"c enter", "top top-exit", "c enter-top"}));
}

}  // namespace

// Input dispatch of the window object on the headless window service: button
// presses and releases with capture, click-through and popups, hover, wheel
// steps, keys and their command codes, dropped files and auto-click.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Audio/SharedDescription.h"
#include "Core/CApplication.h"
#include "Core/CClassRegistry.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "ViewTestUtil.h"
#include "WindowTestUtil.h"
#include "platform/Input.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"

// Sets up a small tree of recording views in a headless window, feeds it input and compares the
// lines the views leave in a journal with the expected ones. Pointer events go through the window
// service at screen points, while the event() helper and direct runEvent calls hand a named
// attribute record straight to an object. The recording handlers share one journal, so its order
// shows the order of dispatch across views. Beside it the tests read the shared window data, which
// holds the pressed, capturing, hovered and focused view and the open popup. The fixture sets the
// window service before it opens a window, and views added later need another layout pass before
// pointer events can find them.
extern const unsigned char tesk_desc_window_input_test[];

using namespace viewtest;
using platform::CHeadlessWindowSystem;
using platform::CScreenArea;
using platform::CWindowEvent;

namespace {

using Lines = std::vector<std::string>;

// "%g" drops trailing zeros, so 30.0 becomes "30" and the expected lines can use whole numbers. It
// keeps six significant digits, so rounding noise in a coordinate does not show up in the text.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    return text;
}

// Journals "<name> <what>", with "x" and "y" where the record has them.
CErrorTrace* noteEvent(const CObject* o, const char* what, CAttrMap* a) {
    std::string line = utf8(o->getName()) + " " + what;
    // The presence of "x" decides for both values: "y" is read without a check, so a record with
    // "x" must have "y" as well.
    if (a && a->find("x")) line += " " + number(a->find("x")->getDouble()) + "," + number(a->find("y")->getDouble());
    journal().push_back(line);
    // A null trace means no error, so the dispatch carries on as after a handler that succeeded.
    return nullptr;
}

// "test:input-view": records what the dispatch sends it.
class CInputView : public CView {
public:
    // The overrides do not call CView's own handlers. What a test sees therefore comes from the
    // dispatch alone and not from default view behaviour.
    CErrorTrace* onMousePress(CAttrMap* a) override { return note("press", a); }
    CErrorTrace* onMousePressR(CAttrMap* a) override { return note("press-r", a); }
    CErrorTrace* onMouseRelease(CAttrMap* a) override { return note("release", a); }
    CErrorTrace* onMouseReleaseR(CAttrMap* a) override { return note("release-r", a); }
    CErrorTrace* onMouseCancel() override { return note("cancel", nullptr); }
    CErrorTrace* onMouseCancelR() override { return note("cancel-r", nullptr); }
    CErrorTrace* onMouseMove(CAttrMap* a) override { return note("move", a); }
    CErrorTrace* onMouseWheel(CAttrMap* a) override {
        // The step goes in front of the position, as in "knob wheel -1 30,10". The temporary
        // string lives until the end of the full expression, so the c_str() pointer stays valid
        // during note().
        return note(("wheel " + std::to_string(a->getInt("delta"))).c_str(), a);
    }
    CErrorTrace* onMouseXButtonPress(CAttrMap* a) override {
        return note(("xpress " + std::to_string(a->getInt("xbutton"))).c_str(), a);
    }
    CErrorTrace* onMouseEnterTop() override { return note("enter-top", nullptr); }
    CErrorTrace* onMouseExitTop() override { return note("exit-top", nullptr); }
    // Key lines pass no record to note(), so they carry the code but no position, even if the
    // record had one.
    CErrorTrace* onKeyPress(CAttrMap* a) override { return note(("key " + hex(a)).c_str(), nullptr); }
    CErrorTrace* onKeyRelease(CAttrMap* a) override { return note(("key-up " + hex(a)).c_str(), nullptr); }
    CErrorTrace* onDropFiles(CAttrMap* a) override {
        // The count is read as text, and of the files just the one stored under "0" is written
        // down.
        return note(("drop " + utf8(a->getString("count")) + " " + utf8(a->getString("0"))).c_str(), a);
    }
    CErrorTrace* onCloseWindow() override { return note("close-window", nullptr); }
    // This handler and the next are not overrides. They are reached by event name through the
    // bindings in registerHandlers, so a changed name there would leave the journal silent.
    CErrorTrace* onAutoClick(CAttrMap* a) { return note("auto-click", a); }
    CErrorTrace* onTakeScreenshot() { return note("screenshot", nullptr); }

    static void registerHandlers(CClassInfo* info) {
        // The base registration keeps the ordinary view events working; the two bindings after it
        // add the names that this class handles by itself.
        CView::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CInputView, "auto-click", onAutoClick);
        QEL_BIND_EVENT(info, CInputView, "take-screenshot", onTakeScreenshot);
    }

private:
    // Upper-case hex without prefix or padding: 113 gives "71" and 0xE018 gives "E018". Sixteen
    // characters are plenty for the eight digits of a 32-bit value.
    static std::string hex(CAttrMap* a) {
        char text[16];
        std::snprintf(text, sizeof(text), "%X", static_cast<unsigned>(a->getInt("keycode")));
        return text;
    }
    CErrorTrace* note(const char* what, CAttrMap* a) { return noteEvent(this, what, a); }
};

// "test:input-textview": a text view that records its presses and auto-clicks.
class CInputTextView : public CTextView {
public:
    // As in CInputView, the press is recorded without calling the base class, so no text selection
    // or caret work of CTextView runs from it.
    CErrorTrace* onMousePress(CAttrMap* a) override { return noteEvent(this, "press", a); }
    CErrorTrace* onMousePressR(CAttrMap* a) override { return noteEvent(this, "press-r", a); }
    CErrorTrace* onAutoClick(CAttrMap* a) { return noteEvent(this, "auto-click", a); }

    static void registerHandlers(CClassInfo* info) {
        CTextView::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CInputTextView, "auto-click", onAutoClick);
    }
};

// "test:menu-renderer": a window renderer with the timers its template gives it.
class CMenuRenderer : public CWindowRenderer {
public:
    // The base children come first and an error from them ends the call, so timers are added just
    // to a renderer that was built completely.
    CErrorTrace* createChilds() override {
        if (CErrorTrace* e = CWindowRenderer::createChilds()) return e;
        return windowtest::createWindowTimers(this);
    }
};

// "test:menu-popup": a popup root view that makes its own window, as the
// popup template does.
class CMenuPopup : public CView {
public:
    // The window hangs below the popup view under the fixed name "window-renderer". That name is
    // why the tests find it at paths such as "editor.left.knob.popup-1.window-renderer".
    CErrorTrace* createChilds() override {
        if (CErrorTrace* e = CView::createChilds()) return e;
        CAttrMap a;
        a.setText("timer-tag", "ui:update-timer");
        // createChild needs a place for the new object, but the pointer is not used afterwards,
        // since the tests look the window up by name.
        CObject* r = nullptr;
        return createChild(&r, CString("test:menu-renderer"), CString("window-renderer"), false, &a);
    }
};

// The window "editor" at (100, 50) on the screen, 200 x 100 points:
//   "knob"  (0, 0)..(100, 40)    inside "left" (0, 0)..(100, 100)
//   "right" (100, 0)..(200, 100), holding nothing
// A second window, the popup "menu", at (500, 50), 100 x 60.
class WindowInputTest : public UIViewTreeTest {
protected:
    static void SetUpTestSuite() { viewtest::installSuiteLoop(); }
    static void TearDownTestSuite() { viewtest::removeSuiteLoop(); }

    void SetUp() override {
        UIViewTreeTest::SetUp();
        // The static initializer registers the classes at the first SetUp and skips it for later
        // tests in the same process, while the rest of SetUp runs for each test.
        static bool registered = [] {
            // "ui:spectrum-editor" is mapped to the plain popup class here, so a toggle with that
            // tag creates a light view with its own window. The row of null pointers ends the
            // table.
            static const CClassIdEntry table[] = {
                {"test:input-view", createObjectOf<CInputView>, CInputView::registerHandlers},
                {"test:menu-renderer", createObjectOf<CMenuRenderer>, CWindowRenderer::registerHandlers},
                {"test:menu-popup", createObjectOf<CMenuPopup>, CView::registerHandlers},
                {"ui:spectrum-editor", createObjectOf<CMenuPopup>, CView::registerHandlers},
                {"test:input-textview", createObjectOf<CInputTextView>, CInputTextView::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        audiotest::loadDescription(root, tesk_desc_window_input_test);
        // The service is a member of the fixture and is handed over by address. TearDown has to
        // take it out again before the member is destroyed.
        platform::windowSystemSetService(&system);
        system.setScreens({CScreenArea{0, 0, 1600, 1000}});
        // The cast is unchecked, so the root must already hold the shared window data under this
        // path.
        shared = static_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        win = open(root, "editor", 100, 50, "200", "100", {});
        mainRoot = win->getRootView();
        // "left" takes 100 of the 200 points of width before "right" is made. The "full" placement
        // of "right" then covers what remains, x from 100 to 200 in the window.
        left = inputView(mainRoot, "left", {{"placement", "left"}, {"width", "100"}, {"height", "full-simple"}});
        knob = inputView(left, "knob", {{"placement", "top"}, {"width", "full-simple"}, {"height", "40"}});
        right =
            inputView(mainRoot, "right", {{"placement", "full"}, {"width", "full-simple"}, {"height", "full-simple"}});
        // The views get their areas in this pass. Without it a pointer position could not be
        // matched to "knob" or "right".
        EXPECT_EQ(takeAll(mainRoot->processViewAreaUpdates()), "");
        // Drops whatever opening the window and the first layout recorded, so each test starts
        // from an empty journal.
        journal().clear();
    }
    void TearDown() override {
        // The tree is taken down while the window service is still set, and the service is removed
        // last.
        UIViewTreeTest::TearDown();
        root = nullptr;
        platform::windowSystemSetService(nullptr);
    }

    // A root view with its renderer at (x, y) on the screen.
    CWindowRenderer* open(CObject* owner, const char* name, int x, int y, const char* width, const char* height,
                          Attrs extra) {
        return windowtest::openHeadlessWindow(owner, "test:input-view", name, x, y, width, height, extra);
    }
    CView* inputView(CObject* owner, const char* name, Attrs attrs = {}) {
        return static_cast<CView*>(make(owner, "test:input-view", name, attrs));
    }
    // A text view from the template "test:derived-textview", filling its owner.
    CView* textView(CObject* owner, const char* name) {
        // "width", "height" and "placement" together make the text view cover its whole owner, so
        // any point over that owner also lies over the text.
        CAttrMap map;
        for (const char* size : {"width", "height"}) map.setText(size, "full-simple");
        map.setText("placement", "full");
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(owner->createChild(&c, CString("test:derived-textview"), CString(name), true, &map)), "");
        // The dynamic cast gives null if the template yields something that is not a view. The
        // callers test for that before they use the result.
        return dynamic_cast<CView*>(c);
    }
    // The popup "menu" opened from `opener`.
    CWindowRenderer* openPopup(CObject* opener) {
        // The popup's root view is a child of the editor's root view, so its full name is
        // "editor.menu". setPopup then records which view opened it, which decides how a later
        // release over that view is treated.
        CWindowRenderer* popup = open(mainRoot, "menu", 500, 50, "100", "60", {{"is-popup-window", "true"}});
        shared->setPopup(opener, popup);
        journal().clear();
        return popup;
    }

    // Pointer events through the window's content, at screen points.
    void send(CWindowRenderer* w, CWindowEvent::Type type, double x, double y, int32_t button = 0) {
        // Builds the event from a screen point; turning it into view coordinates is left to the
        // code under test. The ASSERT inside ends this helper but not the calling test.
        CWindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = button;
        // True for a left press and false for releases, moves and other buttons.
        e.isButtonL = type == CWindowEvent::Type::buttonDown && button == platform::kButtonLeft;
        // The time is raised before it is used, so the first event has time 1.0 and each further
        // one is a second later.
        ASSERT_TRUE(system.send(w->getNativeId(), e, ++m_time));
    }
    // Points are on the screen, with the window origin at (100, 50). So (130, 60) is (30, 10) in
    // "knob", and (250, 80) is (50, 30) in "right", which starts at screen x 200.
    void press(double x, double y, int32_t button = platform::kButtonLeft) {
        send(win, CWindowEvent::Type::buttonDown, x, y, button);
    }
    void release(double x, double y, int32_t button = platform::kButtonLeft) {
        send(win, CWindowEvent::Type::buttonUp, x, y, button);
    }
    void move(double x, double y) { send(win, CWindowEvent::Type::pointerMove, x, y); }
    // Values are passed as text, also for numbers and flags. An empty result means that the event
    // ran without an error.
    static std::string event(CObject* o, const char* name, Attrs attrs = {}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        return takeAll(o->runEvent(CString(name), &map));
    }
    // The journal without the hover lines.
    static Lines delivered() {
        // The filter drops lines with "-top", which are those of enter-top and exit-top. Tests
        // that are about hover compare journal() itself.
        Lines out;
        for (const std::string& line : journal())
            if (line.find("-top") == std::string::npos) out.push_back(line);
        return out;
    }

    CHeadlessWindowSystem system;
    // These pointers refer to objects in the tree below the root and own nothing. SetUp fills them
    // anew for each test.
    CWindowSharedData* shared = nullptr;
    CWindowRenderer* win = nullptr;
    CView* mainRoot = nullptr;
    CView* left = nullptr;
    CView* knob = nullptr;
    CView* right = nullptr;

private:
    double m_time = 0.0;  // one second between clicks: never a double click
};

// ---- buttons

TEST_F(WindowInputTest, APressDraggedOutAndReleasedElsewhereIsCancelled) {
    press(130, 60);
    // "knob" was pressed but does not capture the pointer, so the move goes to the view under it,
    // "right".
    move(250, 80);
    release(250, 80);
    EXPECT_EQ(delivered(), (Lines{"knob press 30,10", "right move 50,30", "knob cancel"}));
    EXPECT_EQ(shared->getPressedView(), nullptr);
    // '?' stands for no button held; a press is accepted again from this state.
    EXPECT_EQ(shared->pressedButton, '?');
}

TEST_F(WindowInputTest, AnInterceptingViewHoldsThePointerUntilItsRelease) {
    // The flag must be set before the press, because the press is what makes the view the
    // capturing one.
    knob->isIntercepting = true;
    press(130, 60);
    EXPECT_EQ(shared->getCaptureView(), knob);
    move(250, 80);
    // The point is 250 - 100 = 150 from the left edge of "knob", which is just 100 wide. The view
    // still gets the release because it holds the capture.
    release(250, 80);
    // Positions stay relative to the captured view, outside it too.
    EXPECT_EQ(delivered(), (Lines{"knob press 30,10", "knob move 150,30", "knob release 150,30"}));
    EXPECT_EQ(shared->getCaptureView(), nullptr);
    // The hover stayed while captured and follows the pointer after the release.
    EXPECT_EQ(shared->getMouseTopView(), right);
}

TEST_F(WindowInputTest, AReleaseOverAChildOfThePressedViewCountsForIt) {
    // "dot" covers the top 20 points of "right", screen y from 50 to 70. The press at y 120 lands
    // below it in "right" and the release at y 55 lands on it.
    inputView(right, "dot", {{"placement", "top"}, {"width", "full-simple"}, {"height", "20"}});
    ASSERT_EQ(takeAll(mainRoot->processViewAreaUpdates()), "");
    press(250, 120);
    release(250, 55);
    // The child first cancels the press, then the release goes to the pressed view.
    EXPECT_EQ(delivered(), (Lines{"right press 50,70", "right cancel", "right release 50,5"}));
}

TEST_F(WindowInputTest, ClickThroughViewsPassThePressToTheirOwner) {
    // "glass" covers all of "right" and would record a press of its own, so lines from "right"
    // alone show that the dispatch stepped up to the owner.
    inputView(
        right, "glass",
        {{"placement", "full"}, {"width", "full-simple"}, {"height", "full-simple"}, {"is-click-through", "true"}});
    ASSERT_EQ(takeAll(mainRoot->processViewAreaUpdates()), "");
    press(250, 80);
    release(250, 80);
    EXPECT_EQ(delivered(), (Lines{"right press 50,30", "right release 50,30"}));

    // Click-through all the way up: the press closes the open popup and goes nowhere.
    for (CView* v : {right, mainRoot}) ASSERT_EQ(set(v, "is-click-through", "true"), "");
    openPopup(knob);
    press(250, 80);
    EXPECT_EQ(delivered(), (Lines{"menu close-window"}));
    EXPECT_EQ(shared->getPressedView(), nullptr);
}

TEST_F(WindowInputTest, ASecondButtonIsIgnoredWhileOneIsHeld) {
    press(130, 60);
    press(130, 60, platform::kButtonRight);
    // The release of the ignored button must not end the left press. If it did, the left release
    // below would find no pressed view and "knob release" would be absent.
    release(130, 60, platform::kButtonRight);
    release(130, 60);
    EXPECT_EQ(delivered(), (Lines{"knob press 30,10", "knob release 30,10"}));
}

TEST_F(WindowInputTest, ButtonRecordsChooseTheEventName) {
    struct Case {
        const char* name;
        Attrs press;
        Lines expected;
    } cases[] = {
        {"right", {{"button", "82"}}, {"knob press-r 30,10", "knob release-r 30,10"}},
        {"control click",
         {{"button", "82"}, {"is-right-click-simulated", "1"}},
         {"knob press-r 30,10", "knob release-r 30,10"}},
        {"extra button", {{"button", "3"}, {"xbutton", "2"}}, {"knob xpress 2 30,10"}},
    };
    // The records go to the window object directly, which allows fields that send() does not set,
    // such as "xbutton" and the simulated right click.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal().clear();
        CAttrMap down;
        down.setText("x", "130");
        down.setText("y", "60");
        down.setText("is-button-down", "1");
        for (const auto& a : c.press) down.setText(a.first, a.second);
        ASSERT_EQ(takeAll(win->runEvent(CString("mouse-button"), &down)), "");
        // The native view reports the simulated right release as a left one.
        CAttrMap up = down;
        up.setText("is-button-down", "0");
        if (up.getInt("is-right-click-simulated")) up.setText("button", "76");
        ASSERT_EQ(takeAll(win->runEvent(CString("mouse-button"), &up)), "");
        // Keeps just the extra-button and right-button lines. A release sent under the plain left
        // name would be filtered out and so show as a missing "release-r".
        Lines got;
        for (const std::string& line : delivered())
            if (line.find("xpress") != std::string::npos || line.find("-r") != std::string::npos) got.push_back(line);
        EXPECT_EQ(got, c.expected);
        // Holds for the extra button too, although its release leaves no line in the journal.
        // Otherwise the next case would be ignored as a second button.
        EXPECT_EQ(shared->pressedButton, '?');
    }
}

TEST_F(WindowInputTest, ARightPressGivesKeyFocusExceptToATextView) {
    knob->isFocusable = true;
    CView* text = textView(right, "text");
    ASSERT_NE(text, nullptr);
    text->isFocusable = true;
    ASSERT_EQ(takeAll(mainRoot->processViewAreaUpdates()), "");
    press(130, 60, platform::kButtonRight);
    release(130, 60, platform::kButtonRight);
    EXPECT_EQ(shared->getKeyFocusView(), knob);
    // Both views can take the focus, so the focus staying on "knob" comes from the rule for text
    // views. The left press further down shows that the text can get it.
    press(250, 80, platform::kButtonRight);
    release(250, 80, platform::kButtonRight);
    EXPECT_EQ(shared->getKeyFocusView(), knob);
    press(250, 80);
    release(250, 80);
    EXPECT_EQ(shared->getKeyFocusView(), text);
}

TEST_F(WindowInputTest, ARightPressLeavesTheKeyFocusOfAOneLineTextField) {
    knob->isFocusable = true;
    CAttrMap map;
    for (const char* size : {"width", "height"}) map.setText(size, "full-simple");
    map.setText("placement", "full");
    CObject* c = nullptr;
    ASSERT_EQ(takeAll(right->createChild(&c, CString("test:readout-alt"), CString("field"), true, &map)), "");
    auto* field = dynamic_cast<CView*>(c);
    ASSERT_NE(field, nullptr);
    field->isFocusable = true;
    ASSERT_EQ(takeAll(mainRoot->processViewAreaUpdates()), "");
    // Puts the focus on "knob" first, so that the right press on the field has something it could
    // wrongly take away.
    press(130, 60);
    release(130, 60);
    press(250, 80, platform::kButtonRight);
    release(250, 80, platform::kButtonRight);
    EXPECT_EQ(shared->getKeyFocusView(), knob);
    press(250, 80);
    release(250, 80);
    EXPECT_EQ(shared->getKeyFocusView(), field);
}

TEST_F(WindowInputTest, APressGivesKeyFocusExceptInAHelperWindow) {
    knob->isFocusable = true;
    press(130, 60);
    release(130, 60);
    EXPECT_EQ(shared->getKeyFocusView(), knob);
    // The window takes the keyboard focus of the system with it.
    bool shown = false, focused = false;
    ASSERT_TRUE(system.find(win->getNativeId(), nullptr, &shown, &focused));
    EXPECT_TRUE(focused);

    // Clears the focus, so the press that follows starts from none. A null result then shows that
    // the helper window refused it, and not that an old value stayed.
    ASSERT_EQ(event(win, "focus-lost"), "");
    EXPECT_EQ(shared->getKeyFocusView(), nullptr);
    ASSERT_EQ(set(mainRoot, "is-helper-window", "true"), "");
    press(130, 60);
    release(130, 60);
    EXPECT_EQ(shared->getKeyFocusView(), nullptr);
}

TEST_F(WindowInputTest, FocusLostKeepsTheFocusUntilTheKeepTimeHasPassed) {
    knob->isFocusable = true;
    // The case with the keep time equal to now relies on the window time standing still after this
    // update. Were the clock to advance in between, that case would lose the focus.
    shared->updateClock();
    const double now = shared->getTime();
    struct Case {
        double keepUntil;
        bool kept;
    };
    // Kept while the window time is not past the keep time; 0 keeps nothing.
    const Case cases[] = {{now + 10.0, true}, {now, true}, {now - 0.001, false}, {0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepUntil - now);
        // Set again for each case, since a case that does not keep the focus leaves none behind
        // for the next.
        ASSERT_EQ(event(win, "change-key-focus", {{"key-focus-view", "editor.left.knob"}}), "");
        ASSERT_EQ(shared->getKeyFocusView(), knob);
        win->focusKeepUntil = c.keepUntil;
        ASSERT_EQ(event(win, "focus-lost"), "");
        EXPECT_EQ(shared->getKeyFocusView(), c.kept ? knob : nullptr);
    }
}

TEST_F(WindowInputTest, ADisabledViewGetsNothingButTheStateMoves) {
    // The flag is set on the owner and not on "knob", so the test also shows that a disabled owner
    // silences the views inside it.
    ASSERT_EQ(set(left, "is-disabled", "true"), "");
    press(130, 60);
    EXPECT_EQ(delivered(), Lines{});
    // The pressed view is recorded all the same, which lets the release be matched to its press
    // and the state be cleaned up.
    EXPECT_EQ(shared->getPressedView(), knob);
    release(130, 60);
    EXPECT_EQ(delivered(), Lines{});
}

TEST_F(WindowInputTest, ADoublePressAsksForAScreenshot) {
    ASSERT_EQ(set(knob, "is-screenshot-on-double-click", "editor.right"), "");
    const CString path = knob->getAttrString("is-screenshot-on-double-click");
    // Checks first that the path resolves from "knob", so a failure below points at the dispatch
    // and not at a wrong name.
    ASSERT_NE(knob->findObject(path), nullptr);
    // The record sets "is-double-click" itself, because events from send() are spaced too far
    // apart to count as one. The screenshot request reaches "right" before the press reaches
    // "knob".
    ASSERT_EQ(event(win, "mouse-button",
                    {{"button", "76"}, {"is-button-down", "1"}, {"is-double-click", "1"}, {"x", "130"}, {"y", "60"}}),
              "");
    EXPECT_EQ(delivered(), (Lines{"right screenshot", "knob press 30,10"}));
}

// ---- popups

TEST_F(WindowInputTest, APressOutsideTheOpenPopupClosesItAndStillArrives) {
    openPopup(knob);
    press(250, 80);
    EXPECT_EQ(delivered(), (Lines{"menu close-window", "right press 50,30"}));
}

// A popup opened by "popup-toggle" goes away through the window closer, both
// when the toggle closes it and when a press outside closes it.
TEST_F(WindowInputTest, APopupClosesThroughTheWindowCloser) {
    // Opener and closer are children of the shared window data and must exist before the first
    // toggle.
    auto* closer = static_cast<CWindowCloserBase*>(make(shared, "ui:window-closer", "window-closer"));
    make(shared, "ui:window-opener", "window-opener", {{"wait-timeout", "5"}});
    // One event does both jobs: it opens a popup when "knob" has none and closes the one it has.
    // The three calls below therefore open, close and open.
    const auto toggle = [&] {
        return event(knob, "popup-toggle",
                     {{"popup-tag", "test:menu-popup"},
                      {"is-root-view", "true"},
                      {"is-popup-window", "true"},
                      {"window-alignment", "bottom"},
                      {"width", "100"},
                      {"height", "60"}});
    };
    const auto popupWindow = [&](const char* name) {
        return dynamic_cast<CWindowRenderer*>(root->findObject(CString(name)));
    };

    ASSERT_EQ(toggle(), "");
    // The popup's name carries a number that goes up with each opening, so the third toggle makes
    // "popup-2" although the first popup is closed by then.
    CWindowRenderer* first = popupWindow("editor.left.knob.popup-1.window-renderer");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(knob->localPopupName, nullptr);
    // The view remembers the full name of the popup's window object, not that of the popup's root
    // view, and forgets it on closing.
    EXPECT_EQ(utf8(*knob->localPopupName), utf8(first->getFullName()));
    EXPECT_EQ(shared->getPopupWindow(), first);
    ASSERT_EQ(toggle(), "");
    EXPECT_TRUE(first->isCloseDone());
    EXPECT_EQ(knob->localPopupName, nullptr);
    EXPECT_EQ(shared->getPopupWindow(), nullptr);

    // The closer ran one queue per close.
    ASSERT_EQ(toggle(), "");
    CWindowRenderer* second = popupWindow("editor.left.knob.popup-2.window-renderer");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isCloseDone());
    journal().clear();
    press(250, 80);
    EXPECT_TRUE(second->isCloseDone());
    // The press outside closes the popup and still arrives. There is no "close-window" line
    // because this popup's root view is a CMenuPopup, which does not write to the journal.
    EXPECT_EQ(delivered(), (Lines{"right press 50,30"}));
    // The two closes used queues 1 and 2, so the one created here is number 3. A close that went
    // around the closer would give a smaller number.
    EXPECT_EQ(closer->createQueue(CString("none")), 3);
}

// The spectrum editor opened from inside a popup belongs to the top-level
// window's root view.
TEST_F(WindowInputTest, TheSpectrumEditorBelongsToTheTopLevelRootView) {
    make(shared, "ui:window-closer", "window-closer");
    make(shared, "ui:window-opener", "window-opener", {{"wait-timeout", "5"}});
    CWindowRenderer* popup = openPopup(knob);
    // The opener sits inside the popup "menu", one level away from the top-level window, so the
    // two possible owners can be told apart by name.
    CView* item = inputView(popup->getRootView(), "item", {{"width", "20"}, {"height", "20"}});
    ASSERT_EQ(event(item, "popup-toggle",
                    {{"popup-tag", "ui:spectrum-editor"},
                     {"is-root-view", "true"},
                     {"window-alignment", "bottom"},
                     {"width", "100"},
                     {"height", "60"}}),
              "");
    // Found directly below "editor", not below "editor.menu.item". The "opener" attribute still
    // names the item that asked for it.
    CObject* editor = root->findObject(CString("editor.popup-1"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(utf8(editor->getAttrString("opener")), utf8(item->getFullName()));
    // Remembered by the top-level root view under its tag.
    const CString* entry = mainRoot->popupWindows.get(CString("ui:spectrum-editor"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(utf8(*entry), "editor.popup-1.window-renderer");
}

TEST_F(WindowInputTest, APressInsideThePopupKeepsItOpen) {
    CWindowRenderer* popup = openPopup(knob);
    // The event is built by hand because press() aims at the editor window. At (520, 60) it lies
    // 20, 10 inside the popup at (500, 50).
    CWindowEvent e;
    e.type = CWindowEvent::Type::buttonDown;
    e.x = 520;
    e.y = 60;
    ASSERT_TRUE(system.send(popup->getNativeId(), e, 1.0));
    EXPECT_EQ(delivered(), (Lines{"menu press 20,10"}));
}

TEST_F(WindowInputTest, TheReleaseOverTheOpenerIsDroppedUnlessDropDownIsOff) {
    for (const char* disabled : {"false", "true"}) {
        SCOPED_TRACE(disabled);
        ASSERT_EQ(set(knob, "is-drop-down-behavior-disabled", disabled), "");
        // Forgets the popup of the previous pass; with it still recorded, the press would count as
        // one outside an open popup.
        shared->setPopup(nullptr, nullptr);
        journal().clear();
        press(130, 60);
        // The press opened the popup.
        openPopup(knob);
        release(130, 60);
        EXPECT_EQ(delivered(), std::string(disabled) == "true" ? Lines{"knob release 30,10"} : Lines{});
        // Frees the name "editor.menu", which the next pass uses again.
        root->findObject(CString("editor.menu"))->destroy();
    }
}

TEST_F(WindowInputTest, APopupClosesAtTheTickAfterItLostActivation) {
    CWindowRenderer* popup = openPopup(knob);
    // A tick alone must not close the popup; it acts on the "popup-deactivated" mark that a
    // deactivation sets.
    ASSERT_EQ(event(popup, "deactivate-timer"), "");
    EXPECT_FALSE(popup->isCloseDone());
    ASSERT_EQ(event(popup, "deactivate-window"), "");
    EXPECT_TRUE(popup->getAttrBool("popup-deactivated"));
    // Activating the popup itself keeps it.
    ASSERT_EQ(event(popup, "activate-window"), "");
    EXPECT_FALSE(popup->getAttrBool("popup-deactivated"));
    // Deactivating another window does not touch it.
    ASSERT_EQ(event(win, "deactivate-window"), "");
    EXPECT_FALSE(popup->getAttrBool("popup-deactivated"));
    ASSERT_EQ(event(popup, "deactivate-window"), "");
    // Closing waits for the tick, which leaves time for an activation in between to clear the
    // mark.
    ASSERT_EQ(event(popup, "deactivate-timer"), "");
    EXPECT_TRUE(popup->isCloseDone());
}

// ---- moves, hover and wheel

TEST_F(WindowInputTest, HoverFollowsThePointerAndLeavesWithIt) {
    move(130, 60);
    move(250, 80);
    // The move arrives before the hover changes, and the old view is left before the new one is
    // entered.
    EXPECT_EQ(journal(),
              (Lines{"knob move 30,10", "knob enter-top", "right move 50,30", "knob exit-top", "right enter-top"}));
    EXPECT_TRUE(win->isHoverDelivered());
    journal().clear();
    send(win, CWindowEvent::Type::pointerLeave, 0, 0);
    EXPECT_EQ(journal(), (Lines{"right exit-top"}));
    EXPECT_FALSE(win->isHoverDelivered());
    // A second leave has nothing to undo.
    journal().clear();
    send(win, CWindowEvent::Type::pointerLeave, 0, 0);
    EXPECT_EQ(journal(), Lines{});
}

// Views read the pointer and their window's origin from the window service;
// a point 0.005 left of a view counts as inside it, 0.02 as outside. A
// popup's views find the editor's root view as their top root view.
TEST_F(WindowInputTest, ViewsReadThePointerAndTheirWindowsOrigin) {
    double x = 0.0, y = 0.0;
    // "knob" sits at the top left of its window, yet the answer is the origin of the window on the
    // screen and not that of the view.
    knob->getWindowScreenOrigin(&x, &y);
    EXPECT_EQ(x, 100.0);
    EXPECT_EQ(y, 50.0);

    move(130, 60);
    EXPECT_TRUE(knob->getMousePosition(&x, &y, false, false));
    EXPECT_EQ(x, 30.0);
    EXPECT_EQ(y, 10.0);
    EXPECT_TRUE(knob->getMousePosition(&x, &y, false, true));
    // The position is written even when the answer is no: "right" starts at screen x 200, so the
    // pointer at 130 gives -70.
    EXPECT_FALSE(right->getMousePosition(&x, &y, true, true));
    EXPECT_EQ(x, -70.0);
    // The tolerance holds at both edges. At 199.995 the point is 0.005 left of the view and
    // inside; at 199.98 it is 0.02 away and outside.
    struct Case {
        double screenX;
        bool inside;
    } cases[] = {{200.0 - 0.005, true}, {200.0 - 0.02, false}, {200.0, true}, {300.0 + 0.005, true}};
    for (const Case& c : cases) {
        move(c.screenX, 60);
        EXPECT_EQ(right->getMousePosition(&x, &y, false, true), c.inside) << c.screenX;
        EXPECT_NEAR(x, c.screenX - 200.0, 1e-9);
    }

    send(win, CWindowEvent::Type::pointerLeave, 0, 0);
    // With the pointer gone from the window there is no position to report, so this is false even
    // without asking whether the point is inside.
    EXPECT_FALSE(knob->getMousePosition(&x, &y, false, false));

    CWindowRenderer* popup = openPopup(knob);
    EXPECT_EQ(popup->getRootView()->getTopRootView(), mainRoot);
    EXPECT_EQ(knob->getTopRootView(), mainRoot);
    popup->getRootView()->getWindowScreenOrigin(&x, &y);
    EXPECT_EQ(x, 500.0);
    EXPECT_EQ(y, 50.0);
}

TEST_F(WindowInputTest, LeavingWhileAViewHoldsThePointerChangesNothing) {
    knob->isIntercepting = true;
    // Delivers the hover before the capture begins, so there is something that the leave could
    // undo.
    move(130, 60);
    press(130, 60);
    move(140, 60);
    ASSERT_TRUE(win->isHoverDelivered());
    journal().clear();
    send(win, CWindowEvent::Type::pointerLeave, 0, 0);
    EXPECT_EQ(journal(), Lines{});
    EXPECT_EQ(shared->getMouseTopView(), knob);
}

TEST_F(WindowInputTest, AHostWheelStepTakesTheNativeRoad) {
    // Places the pointer first, since the host's wheel call takes a direction and no position. Its
    // steps land at the point of this move.
    move(130, 60);
    journal().clear();
    // The state is passed by address, so it has to outlive its use; the reset to null comes before
    // this local goes out of scope.
    platform::CPointerState held;
    held.isShift = true;
    platform::setScriptedPointerState(&held);
    EXPECT_TRUE(win->makeMouseEventParams(true));
    EXPECT_TRUE(shared->getInputState()->isShift);
    platform::setScriptedPointerState(nullptr);
    EXPECT_TRUE(win->makeMouseEventParams(false));
    CWindowEvent e;
    e.type = CWindowEvent::Type::wheel;
    e.x = 130;
    e.y = 60;
    e.delta = -1;
    ASSERT_TRUE(system.send(win->getNativeId(), e));
    // The first two lines come from the host calls, where true gives -1 and false gives 1. The
    // third comes from the native wheel event and has the same form.
    EXPECT_EQ(delivered(), (Lines{"knob wheel -1 30,10", "knob wheel 1 30,10", "knob wheel -1 30,10"}));
}

// ---- keys

TEST_F(WindowInputTest, KeysAreTranslatedForTheKeyFocusView) {
    // With control held the letter's case does not matter. Several keys share one command: ctrl+y
    // and ctrl+shift+Z give E019, ctrl+insert gives E016 like ctrl+c, and shift+insert gives E017
    // like ctrl+v. Control with a key that has no command is dropped, while ctrl+left passes
    // unchanged.
    struct Case {
        const char* name;
        int32_t code;
        bool ctrl, shift;
        const char* expected;  // empty: dropped
    } cases[] = {
        {"q", 'q', false, false, "71"},
        {"ctrl+z", 'z', true, false, "E018"},
        {"ctrl+shift+Z", 'Z', true, true, "E019"},
        {"ctrl+y", 'y', true, false, "E019"},
        {"ctrl+a", 'a', true, false, "E014"},
        {"ctrl+x", 'x', true, false, "E015"},
        {"ctrl+c", 'c', true, false, "E016"},
        {"ctrl+v", 'V', true, false, "E017"},
        {"ctrl+insert", 0xE002, true, false, "E016"},
        {"shift+insert", 0xE002, false, true, "E017"},
        {"ctrl+left", 0xE00B, true, false, "E00B"},
        {"ctrl+q", 'q', true, false, ""},
        {"ctrl+enter", 0xE006, true, false, ""},
        {"reserved", 0xE00F, false, false, ""},
        {"none", 0, false, false, ""},
    };
    knob->isFocusable = true;
    ASSERT_EQ(event(win, "change-key-focus", {{"key-focus-view", "editor.left.knob"}}), "");
    ASSERT_EQ(shared->getKeyFocusView(), knob);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal().clear();
        CAttrMap keys;
        keys.setInt("keycode", c.code);
        keys.setInt("is-ctrl", c.ctrl ? 1 : 0);
        keys.setInt("is-shift", c.shift ? 1 : 0);
        ASSERT_EQ(takeAll(win->runEvent(CString("key-press"), &keys)), "");
        // An empty expected text stands for a dropped key, so the journal must then be empty as
        // well.
        EXPECT_EQ(journal(), *c.expected ? Lines{std::string("knob key ") + c.expected} : Lines{});
    }
    journal().clear();
    // A release arrives with its code in hex as well: 97 is 61.
    ASSERT_EQ(event(win, "key-release", {{"keycode", "97"}}), "");
    EXPECT_EQ(journal(), (Lines{"knob key-up 61"}));
}

TEST_F(WindowInputTest, AKeyWithoutFocusOrInABlockedWindowIsDropped) {
    // Sent before any view has the focus. The second key comes with the focus set but the root
    // view blocked, so each reason for dropping is met separately.
    ASSERT_EQ(event(win, "key-press", {{"keycode", "97"}}), "");
    knob->isFocusable = true;
    ASSERT_EQ(event(win, "change-key-focus", {{"key-focus-view", "editor.left.knob"}}), "");
    ASSERT_EQ(set(mainRoot, "is-blocked", "true"), "");
    ASSERT_EQ(event(win, "key-press", {{"keycode", "97"}}), "");
    EXPECT_EQ(delivered(), Lines{});
}

// ---- dropped files and auto-click

TEST_F(WindowInputTest, DroppedFilesGoToTheNearestOwnerThatTakesThem) {
    // The drop at x 130 lies over "knob", which does not take files, so it climbs to "left". At x
    // 250 neither "right" nor the root view has the flag.
    ASSERT_EQ(set(left, "is-drop-files-enabled", "true"), "");
    const std::vector<std::string> files = {"/tmp/a.wav"};
    for (double x : {130.0, 250.0}) {
        CWindowEvent e;
        e.type = CWindowEvent::Type::dropFiles;
        e.x = x;
        e.y = 60;
        // The event holds a pointer to the list, so the vector is declared outside the loop and
        // outlives both sends.
        e.files = &files;
        ASSERT_TRUE(system.send(win->getNativeId(), e));
    }
    // Global coordinates, unchanged; nobody takes the drop over "right".
    EXPECT_EQ(delivered(), (Lines{"left drop 1 /tmp/a.wav 130,60"}));
}

TEST_F(WindowInputTest, AutoClickReachesATextViewOnceItsTimeHasCome) {
    ASSERT_NE(textView(right, "text"), nullptr);
    ASSERT_EQ(takeAll(mainRoot->processViewAreaUpdates()), "");
    // The timeout of 0.01 seconds is shorter than the 20 millisecond sleeps below, so each sleep
    // followed by a clock update passes the deadline.
    ASSERT_EQ(set(mainRoot, "auto-click-timeout", "0.01"), "");
    // A deadline below one second counts as not armed.
    while (appSecondsSinceLoad() < 1.0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    move(250, 80);
    journal().clear();
    shared->updateClock();
    ASSERT_EQ(event(win, "auto-click-timer"), "");  // arms
    // The clock was not updated since the first tick, so this one sees the same window time and
    // cannot have reached the deadline, however long the test took.
    ASSERT_EQ(event(win, "auto-click-timer"), "");  // too early
    EXPECT_EQ(delivered(), Lines{});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Without this update the window time would not show the sleep and the deadline would still
    // lie ahead.
    shared->updateClock();
    ASSERT_EQ(event(win, "auto-click-timer"), "");
    EXPECT_EQ(delivered(), (Lines{"text auto-click 50,30"}));

    // Not over a text view: nothing.
    move(130, 60);
    journal().clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shared->updateClock();
    ASSERT_EQ(event(win, "auto-click-timer"), "");
    EXPECT_EQ(delivered(), Lines{});
}

}  // namespace

/*
 * Checks how CWindowContent turns native window events into named events on a window object. A
 * headless window system hands each CWindowEvent to a native window whose listener is a content,
 * and the content runs an event such as "mouse-button" on its window. That window is a
 * CRecordingWindow, which keeps the name and the attributes as text for comparison. The fixture
 * builds two such windows, so a test can see which of them an event reached. Recorded events pile
 * up, so a test that counts them clears the list before starting a new part.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "UI/CInputState.h"
#include "UI/CWindowContent.h"
#include "ViewTestUtil.h"
#include "platform/Window.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

namespace {

using namespace qel;
using platform::CKey;
using platform::CWindowEvent;
using qeltest::CLogCapture;
using qeltest::takeAll;
using qeltest::utf8;
using Type = CWindowEvent::Type;

// Attribute name -> "int 1", "double 2.5" or "text /a".
using Attrs = std::map<std::string, std::string>;

// One event as the window received it. The values are already text, so nothing here refers to the
// CAttrMap after the handler has returned.
struct CSeenEvent {
    std::string name;
    Attrs attrs;
};

// Puts the type in front of the value, so a number sent with the wrong type fails the comparison:
// 1 gives "int 1" as an integer but "double 1" as a double.
std::string describe(const CAttrValue& v) {
    char buf[64];
    switch (v.type()) {
        case CAttrValue::kInt:
            return "int " + std::to_string(v.getInt());
        case CAttrValue::kDouble:
            // %g drops trailing zeros, so 2.0 reads "double 2" and 640.5 reads "double 640.5". It
            // keeps six significant digits, which is enough for the coordinates used here.
            std::snprintf(buf, sizeof buf, "double %g", v.getDouble());
            return buf;
        case CAttrValue::kText:
            return "text " + utf8(v.getString());
        default:
            return "other " + utf8(v.getString());
    }
}

// "test:content-window": records every event the content runs on it; one
// event name may be made to fail, and "close-window" may run a hook.
class CRecordingWindow : public CObject {
public:
    // Stores the event before deciding whether to fail, so a refused event still counts in
    // `events`. A null `attrs` leaves the stored map empty.
    CErrorTrace* record(const char* name, CAttrMap* attrs) {
        CSeenEvent seen{name, {}};
        if (attrs)
            for (auto it = attrs->begin(); it != attrs->end(); ++it) seen.attrs[utf8(it->key)] = describe(it->value);
        events.push_back(seen);
        // %1 takes the event name, so refusing "mouse-move" gives a text with "Refused
        // mouse-move", which the logging test searches for.
        if (failing == name) return QEL_ERROR("@test_refused Refused %1", CString(name));
        return nullptr;
    }
    // Records first and runs the hook afterwards, because the hook may destroy the content that is
    // running this event. The window itself has to survive the hook, since the tests read `events`
    // later.
    CErrorTrace* onCloseWindow() {
        CErrorTrace* e = record("close-window", nullptr);
        if (onClose) onClose();
        return e;
    }

// The recorded name is the literal given here, not the one the event was run under. Each pair
// below must therefore match its binding in registerHandlers, or a test would see the wrong name.
#define QEL_TEST_RECORD(method, eventName) \
    CErrorTrace* method(CAttrMap* a) { return record(eventName, a); }
    QEL_TEST_RECORD(onPaint, "paint")
    QEL_TEST_RECORD(onKeyPress, "key-press")
    QEL_TEST_RECORD(onCommandKey, "command-key")
    QEL_TEST_RECORD(onMouseButton, "mouse-button")
    QEL_TEST_RECORD(onMouseXButton, "mouse-xbutton")
    QEL_TEST_RECORD(onMouseMove, "mouse-move")
    QEL_TEST_RECORD(onMouseWheel, "mouse-wheel")
    QEL_TEST_RECORD(onMouseExit, "mouse-exit")
    QEL_TEST_RECORD(onDropFiles, "drop-files")
    QEL_TEST_RECORD(onUpdatePixelSize, "update-pixel-size")
#undef QEL_TEST_RECORD

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "paint", onPaint);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "key-press", onKeyPress);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "command-key", onCommandKey);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "mouse-button", onMouseButton);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "mouse-xbutton", onMouseXButton);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "mouse-move", onMouseMove);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "mouse-wheel", onMouseWheel);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "mouse-exit", onMouseExit);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "drop-files", onDropFiles);
        QEL_BIND_EVENT_ATTRS(info, CRecordingWindow, "update-pixel-size", onUpdatePixelSize);
        // Bound without attributes, unlike the others, so its record always has an empty map.
        QEL_BIND_EVENT(info, CRecordingWindow, "close-window", onCloseWindow);
    }

    std::vector<CSeenEvent> events;
    // Name of the one event that returns an error; while it is empty, none of the events bound
    // here fails.
    std::string failing;
    // Run at the end of "close-window" when set, so a test can tear down the native window and the
    // content from inside the event.
    std::function<void()> onClose;
};

// May be called by every test: the initializer of the local static runs once per process, so the
// class is registered a single time whichever test comes first.
void ensureSetup() {
    static bool done = [] {
        viewtest::ensureViewTestSetup();
        static const CClassIdEntry table[] = {
            {"test:content-window", createObjectOf<CRecordingWindow>, CRecordingWindow::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

// Two window objects, each with its content inside a headless native window.
class WindowContentTest : public ::testing::Test {
protected:
    // Each content is built on its window object and is then passed as the listener of a native
    // window, so the three are created in that order. Key focus goes to "win" last, because the
    // key tests expect keys sent to its native window to arrive there by default.
    void SetUp() override {
        ensureSetup();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        win = makeWindow("win");
        other = makeWindow("other");
        content = std::make_unique<CWindowContent>(win);
        otherContent = std::make_unique<CWindowContent>(other);
        native = makeNative(content.get());
        otherNative = makeNative(otherContent.get());
        setKeyFocusWindow(win);
    }
    // Focus is cleared first so that it does not point at a destroyed window. The contents go
    // before the root, because a content that has not yet run "close-window" does so on its window
    // while being destroyed. Pointers a test has already reset are null, and resetting them again
    // does nothing.
    void TearDown() override {
        setKeyFocusWindow(nullptr);
        native.reset();
        otherNative.reset();
        content.reset();
        otherContent.reset();
        root->destroy();
    }

    // The cast relies on the class id above creating a CRecordingWindow. A failed creation is
    // reported by the expectation and gives null.
    CRecordingWindow* makeWindow(const char* name) {
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(root->createChild(&c, CString("test:content-window"), CString(name), false)), "");
        return static_cast<CRecordingWindow*>(c);
    }
    // The listener is passed as a plain pointer and stays owned by the caller. A failed creation
    // reports the system's error text and returns null.
    std::unique_ptr<platform::CNativeWindow> makeNative(CWindowContent* listener) {
        platform::CWindowParams p;
        p.parent = 0x400001;
        p.width = 300;
        p.height = 200;
        std::string error;
        auto w = system.create(p, listener, error);
        EXPECT_TRUE(w) << error;
        return w;
    }
    // Sends to "win" one second after the previous event, so no clicks combine.
    void send(const CWindowEvent& e) { sendAt(e, time += 1.0); }
    // Takes the time from the caller, for tests where the gap between clicks matters, and leaves
    // `time` unchanged. The native window must still exist, as its id is the address of the event.
    void sendAt(const CWindowEvent& e, double t) { system.send(native->id(), e, t); }

    // Declared before the native windows it creates, so it is destroyed after them.
    platform::CHeadlessWindowSystem system;
    CObject* root = nullptr;
    CRecordingWindow* win = nullptr;
    CRecordingWindow* other = nullptr;
    std::unique_ptr<CWindowContent> content;
    std::unique_ptr<CWindowContent> otherContent;
    std::unique_ptr<platform::CNativeWindow> native;
    std::unique_ptr<platform::CNativeWindow> otherNative;
    // Time of the last send(); the first event of a test goes out at 1.0.
    double time = 0.0;
};

CWindowEvent event(Type type) {
    CWindowEvent e;
    e.type = type;
    return e;
}

// Both coordinates have a fraction, so a value cut to an integer on the way would show. The same
// numbers are written out in common(). The button flags stay unset here: a press names its button
// in `button` but does not mark it as held.
CWindowEvent mouse(Type type, int32_t button = 0) {
    CWindowEvent e = event(type);
    e.button = button;
    e.x = 640.5;
    e.y = 480.25;
    return e;
}

// `character` is a code point, or 0 for a key that gives no text. The flags come in the order alt,
// ctrl, shift.
CWindowEvent key(CKey k, uint32_t character, bool alt = false, bool ctrl = false, bool shift = false) {
    CWindowEvent e = event(Type::keyDown);
    e.key = k;
    e.character = character;
    e.isAlt = alt;
    e.isCtrl = ctrl;
    e.isShift = shift;
    return e;
}

// The common mouse attributes of mouse(), with the flags given.
Attrs common(int l = 0, int r = 0, int alt = 0, int ctrl = 0, int shift = 0) {
    // The arguments run left, right, alt, ctrl, shift, so common(1, 0, 0, 0, 1) means the left
    // button held with Shift.
    return {{"is-button-l", "int " + std::to_string(l)},
            {"is-button-r", "int " + std::to_string(r)},
            {"is-alt", "int " + std::to_string(alt)},
            {"is-ctrl", "int " + std::to_string(ctrl)},
            {"is-shift", "int " + std::to_string(shift)},
            {"x", "double 640.5"},
            {"y", "double 480.25"}};
}

// An entry of `more` replaces one of the same name. `a` is a copy, so shared sets such as `press`
// are not changed.
Attrs with(Attrs a, const Attrs& more) {
    for (const auto& m : more) a[m.first] = m.second;
    return a;
}

// When `name` is null the attributes are not looked at.
struct EventCase {
    const char* what;
    CWindowEvent event;
    const char* name;  // null: nothing is run
    Attrs attrs;
};

// Whole maps are compared, so an attribute too many fails just as a missing or wrong one does.
TEST_F(WindowContentTest, NativeEventsBecomeNamedEventsWithExactlyTheirAttributes) {
    CWindowEvent paint = event(Type::paint);
    paint.x = 1.5;
    paint.y = 2;
    paint.width = 30;
    paint.height = 40.5;
    // `button` tells which button changed and isButtonL which one is held. Here both are set,
    // while leftCtrl sets only the first and so expects "is-button-l" 0: the attribute follows the
    // flag, not the button.
    CWindowEvent leftShift = mouse(Type::buttonDown, platform::kButtonLeft);
    leftShift.isShift = true;
    leftShift.isButtonL = true;
    CWindowEvent leftCtrl = mouse(Type::buttonDown, platform::kButtonLeft);
    leftCtrl.isCtrl = true;
    CWindowEvent rightUp = mouse(Type::buttonUp, platform::kButtonRight);
    rightUp.isButtonR = true;
    rightUp.isAlt = true;
    CWindowEvent wheelUp = mouse(Type::wheel);
    wheelUp.delta = 1;
    CWindowEvent wheelDown = mouse(Type::wheel);
    // Only the sign is passed on: -3 arrives as a "delta" of -1, and a delta of 0 runs no event.
    wheelDown.delta = -3;
    CWindowEvent keyUp = key(CKey::none, 'q');
    keyUp.type = Type::keyUp;
    CWindowEvent dragMove = mouse(Type::pointerMove);
    dragMove.isButtonL = true;
    // The event type alone decides "is-button-down". Double clicks are 0 throughout because send()
    // spaces the events a second apart.
    const Attrs press = {{"is-button-down", "int 1"}, {"is-double-click", "int 0"}};
    const Attrs release = {{"is-button-down", "int 0"}, {"is-double-click", "int 0"}};

    // The left button is sent as 76 and the right one as 82, the others under their own number.
    // Buttons 3 and 4 run "mouse-xbutton" instead, with a further "xbutton" of 2 for button 3 and
    // 1 for button 4.
    const EventCase cases[] = {
        {"paint, no flip",
         paint,
         "paint",
         {{"x", "double 1.5"}, {"y", "double 2"}, {"width", "double 30"}, {"height", "double 40.5"}}},
        {"left press", leftShift, "mouse-button", with(common(1, 0, 0, 0, 1), with(press, {{"button", "int 76"}}))},
        {"left press with Control: no right click simulated", leftCtrl, "mouse-button",
         with(common(0, 0, 0, 1), with(press, {{"button", "int 76"}}))},
        {"right release", rightUp, "mouse-button", with(common(0, 1, 1), with(release, {{"button", "int 82"}}))},
        {"middle press", mouse(Type::buttonDown, platform::kButtonMiddle), "mouse-button",
         with(common(), with(press, {{"button", "int 2"}}))},
        {"back press", mouse(Type::buttonDown, 3), "mouse-xbutton",
         with(common(), with(press, {{"button", "int 3"}, {"xbutton", "int 2"}}))},
        {"forward release", mouse(Type::buttonUp, 4), "mouse-xbutton",
         with(common(), with(release, {{"button", "int 4"}, {"xbutton", "int 1"}}))},
        {"a sixth button", mouse(Type::buttonDown, 5), "mouse-button",
         with(common(), with(press, {{"button", "int 5"}}))},
        {"move", dragMove, "mouse-move", common(1)},
        {"wheel up", wheelUp, "mouse-wheel", with(common(), {{"delta", "int 1"}})},
        {"wheel down", wheelDown, "mouse-wheel", with(common(), {{"delta", "int -1"}})},
        {"wheel without a step", mouse(Type::wheel), nullptr, {}},
        {"leave", event(Type::pointerLeave), "mouse-exit", {}},
        {"scale", event(Type::scaleChanged), "update-pixel-size", {}},
        {"key release", keyUp, nullptr, {}},
    };
    for (const EventCase& c : cases) {
        win->events.clear();
        send(c.event);
        if (!c.name) {
            EXPECT_TRUE(win->events.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(win->events.size(), 1u) << c.what;
        EXPECT_EQ(win->events[0].name, c.name) << c.what;
        EXPECT_EQ(win->events[0].attrs, c.attrs) << c.what;
    }
    // Checked once after the loop, as the list of "other" is never cleared: no case may have
    // reached the second window.
    EXPECT_TRUE(other->events.empty());
}

// The presses at 10.0, 10.3, 10.6 and 10.9 count as clicks 1 to 4, so the flag goes 0, 1, 0, 1,
// and each release repeats the value of its press. Moves of one or two units between clicks still
// combine. The last press is only 0.1 seconds after the one before it but 14 units away, so
// counting starts again and the flag is 0.
TEST_F(WindowContentTest, EvenClickCountsAreDoubleClicksOnPressAndRelease) {
    // Four quick clicks, then one farther away than the slop.
    struct Step {
        Type type;
        double t;
        double x;
        int32_t doubleClick;
    };
    const Step steps[] = {
        {Type::buttonDown, 10.0, 5, 0}, {Type::buttonUp, 10.05, 5, 0},  {Type::buttonDown, 10.3, 7, 1},
        {Type::buttonUp, 10.35, 7, 1},  {Type::buttonDown, 10.6, 7, 0}, {Type::buttonUp, 10.65, 7, 0},
        {Type::buttonDown, 10.9, 6, 1}, {Type::buttonUp, 10.95, 6, 1},  {Type::buttonDown, 11.0, 20, 0},
    };
    for (const Step& s : steps) {
        CWindowEvent e = mouse(s.type);
        e.x = s.x;
        sendAt(e, s.t);
    }
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(win->events.size(), sizeof(steps) / sizeof(steps[0]));
    for (size_t i = 0; i < win->events.size(); ++i)
        EXPECT_EQ(win->events[i].attrs["is-double-click"], "int " + std::to_string(steps[i].doubleClick)) << i;

    // Two presses of back: a double click, sent as an extra button.
    win->events.clear();
    // Nine seconds after the last click, so this press starts a new count. The second follows 0.2
    // seconds later at the same place and is click 2, even with no release between them.
    sendAt(mouse(Type::buttonDown, 3), 20.0);
    sendAt(mouse(Type::buttonDown, 3), 20.2);
    ASSERT_EQ(win->events.size(), 2u);
    EXPECT_EQ(win->events[1].name, "mouse-xbutton");
    EXPECT_EQ(win->events[1].attrs["is-double-click"], "int 1");
}

struct KeyCase {
    const char* what;
    CWindowEvent event;
    int32_t keycode;  // 0: nothing is sent
};

TEST_F(WindowContentTest, KeysSendTheirCodeOrTheirCharacter) {
    // A named key sends its fixed code whatever its character: Return with '\r' and keypad Enter
    // with 0 both give 0xE006. With CKey::none the character itself is the code, so 'q' is 113 and
    // 'Q' is 81, and 0x1F600 arrives as one value rather than as two surrogates. A character of 0,
    // or one above 0x10FFFF, the last code point, sends nothing.
    const KeyCase cases[] = {
        {"Return", key(CKey::enter, '\r'), 0xE006},
        {"keypad Enter", key(CKey::enter, 0), 0xE006},
        {"q", key(CKey::none, 'q'), 113},
        {"Q", key(CKey::none, 'Q', false, false, true), 81},
        {"e acute", key(CKey::none, 0xE9), 0xE9},
        {"euro", key(CKey::none, 0x20AC), 0x20AC},
        {"beyond the BMP", key(CKey::none, 0x1F600), 0x1F600},
        {"Escape", key(CKey::escape, 0x1B), 0xE001},
        {"Insert", key(CKey::insert, 0), 0xE002},
        {"Delete", key(CKey::forwardDelete, 0x7F), 0xE003},
        {"BackSpace", key(CKey::backspace, 8), 0xE004},
        {"Tab", key(CKey::tab, 9), 0xE005},
        {"Home", key(CKey::home, 0), 0xE007},
        {"End", key(CKey::end, 0), 0xE008},
        {"Prior", key(CKey::pageUp, 0), 0xE009},
        {"Next", key(CKey::pageDown, 0), 0xE00A},
        {"Left", key(CKey::left, 0), 0xE00B},
        {"Right", key(CKey::right, 0), 0xE00C},
        {"Up", key(CKey::up, 0), 0xE00D},
        {"Down", key(CKey::down, 0), 0xE00E},
        {"dead key", key(CKey::none, 0), 0},
        {"not a code point", key(CKey::none, 0x110000), 0},
    };
    for (const KeyCase& c : cases) {
        win->events.clear();
        send(c.event);
        if (c.keycode == 0) {
            EXPECT_TRUE(win->events.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(win->events.size(), 1u) << c.what;
        EXPECT_EQ(win->events[0].name, "key-press") << c.what;
        // The modifiers are always present, as 0 or 1, also for a key pressed without them.
        const Attrs expected = {{"keycode", "int " + std::to_string(c.keycode)},
                                {"is-alt", c.event.isAlt ? "int 1" : "int 0"},
                                {"is-ctrl", c.event.isCtrl ? "int 1" : "int 0"},
                                {"is-shift", c.event.isShift ? "int 1" : "int 0"}};
        EXPECT_EQ(win->events[0].attrs, expected) << c.what;
    }

    win->events.clear();
    // Alt and Control together are reported side by side, and with the focus on this window the
    // key is still an ordinary "key-press".
    send(key(CKey::none, 'a', true, true, false));
    ASSERT_EQ(win->events.size(), 1u);
    EXPECT_EQ(win->events[0].attrs["is-alt"], "int 1");
    EXPECT_EQ(win->events[0].attrs["is-ctrl"], "int 1");
    EXPECT_EQ(win->events[0].attrs["is-shift"], "int 0");
}

TEST_F(WindowContentTest, KeysFollowTheKeyFocusWindow) {
    setKeyFocusWindow(nullptr);  // the host's: nothing of ours
    send(key(CKey::none, 'a'));
    send(key(CKey::none, 'z', true, false, false));
    EXPECT_TRUE(win->events.empty());
    // but for the window's own commands, with Control
    send(key(CKey::none, 'Z', false, true, true));
    // Of the three keys sent without a focus window only the one with Control arrives, under
    // another name. Alt alone is not enough, as the 'z' before it shows.
    ASSERT_EQ(win->events.size(), 1u);
    EXPECT_EQ(win->events[0].name, "command-key");
    const Attrs command = {{"keycode", "int 90"}, {"is-alt", "int 0"}, {"is-ctrl", "int 1"}, {"is-shift", "int 1"}};
    EXPECT_EQ(win->events[0].attrs, command);
    win->events.clear();

    setKeyFocusWindow(other);  // forwarded to the focused window's content
    send(key(CKey::enter, '\r'));
    EXPECT_TRUE(win->events.empty());
    ASSERT_EQ(other->events.size(), 1u);
    EXPECT_EQ(other->events[0].name, "key-press");
    // 57350 is 0xE006, the code of Enter in the table of the key test.
    EXPECT_EQ(other->events[0].attrs["keycode"], "int 57350");

    // Mouse input stays with the window it came to.
    send(mouse(Type::pointerMove));
    ASSERT_EQ(win->events.size(), 1u);
    EXPECT_EQ(other->events.size(), 1u);

    otherContent.reset();  // a focused window without content gets nothing
    // Cleared after the reset, not before, because destroying the content runs "close-window" on
    // this window and that event would be counted below.
    other->events.clear();
    send(key(CKey::none, 'a'));
    // The one event is still the pointer move from above; the key did not fall back to the window
    // it was sent to.
    EXPECT_EQ(win->events.size(), 1u);
    EXPECT_TRUE(other->events.empty());
}

TEST_F(WindowContentTest, ContentsAreFoundByTheirWindowUntilDestroyed) {
    EXPECT_EQ(CWindowContent::find(win), content.get());
    EXPECT_EQ(CWindowContent::find(other), otherContent.get());
    // The root is a valid object but has no content, so the lookup gives null just as it does for
    // a null window.
    EXPECT_EQ(CWindowContent::find(root), nullptr);
    EXPECT_EQ(CWindowContent::find(nullptr), nullptr);
    // Keeps the content from running "close-window" when it is destroyed; the lookup must forget
    // it all the same.
    otherContent->setDontNeedDestroyQelWindow();
    otherContent.reset();
    EXPECT_EQ(CWindowContent::find(other), nullptr);
    EXPECT_EQ(CWindowContent::find(win), content.get());
}

TEST_F(WindowContentTest, DroppedFilesArriveAsTextThatKeepsTheirPaths) {
    // Covers a space and UTF-8 sequences of two, three and four bytes.
    const std::vector<std::string> files = {"/tmp/take 1.wav", "/home/j\xC3\xBCrgen/\xE2\x82\xAC.aif",
                                            "/Volumes/\xF0\x9F\x8E\xB5/x.txt"};
    CWindowEvent drop = event(Type::dropFiles);
    // The event holds only a pointer, so the list has to live until send() returns.
    drop.files = &files;
    drop.x = 10;
    drop.y = 20.5;
    send(drop);
    ASSERT_EQ(win->events.size(), 1u);
    EXPECT_EQ(win->events[0].name, "drop-files");
    // Each path is stored under its index written as text, from "0" up to "count" minus one.
    const Attrs expected = {{"count", "int 3"},        {"x", "double 10"},        {"y", "double 20.5"},
                            {"0", "text " + files[0]}, {"1", "text " + files[1]}, {"2", "text " + files[2]}};
    EXPECT_EQ(win->events[0].attrs, expected);
}

TEST_F(WindowContentTest, DropsLeaveOutPathsThatAreNotUtf8) {
    CLogCapture log;
    // The first path is not UTF-8 and the last is empty; both are left out. The remaining one is
    // numbered anew: it is at index 1 in this list but arrives as "0", with a count of 1.
    const std::vector<std::string> files = {"/a/\xFF\xFE.wav", "/b/ok.wav", ""};
    CWindowEvent drop = event(Type::dropFiles);
    drop.files = &files;
    send(drop);
    ASSERT_EQ(win->events.size(), 1u);
    EXPECT_EQ(win->events[0].attrs["count"], "int 1");
    EXPECT_EQ(win->events[0].attrs["0"], "text /b/ok.wav");
    // Uses count() because operator[] would add the missing key to the map.
    EXPECT_EQ(win->events[0].attrs.count("1"), 0u);
    EXPECT_TRUE(log.contains("not UTF-8"));

    // Nothing left, or nothing given: no event.
    win->events.clear();
    // 0xC3 opens a two-byte sequence that is never completed, so the only path is dropped and the
    // event with it.
    const std::vector<std::string> bad = {"/\xC3"};
    drop.files = &bad;
    send(drop);
    drop.files = nullptr;
    send(drop);
    EXPECT_TRUE(win->events.empty());
}

TEST_F(WindowContentTest, ClosingFromTheSystemRunsCloseWindowOnce) {
    // The window object reacts as a real one: it closes its native window and content.
    win->onClose = [this] {
        // Runs while the content is still handling the close request. After "close-window"
        // returns, the content must not touch its own members, and its destructor must not run the
        // event a second time.
        native.reset();
        content.reset();
    };
    system.closeFromSystem(native->id());
    EXPECT_FALSE(native);
    EXPECT_FALSE(content);
    ASSERT_EQ(win->events.size(), 1u);
    EXPECT_EQ(win->events[0].name, "close-window");
    EXPECT_TRUE(win->events[0].attrs.empty());
}

TEST_F(WindowContentTest, CloseWindowRunsAtMostOnceAndNeverAfterTheWindowClosedItself) {
    // The first request runs "close-window" and leaves needsDestroyQelWindow() false. The second
    // request and the destruction of the content then add nothing, so the count below stays at 1.
    system.closeFromSystem(native->id());
    system.closeFromSystem(native->id());
    EXPECT_FALSE(content->needsDestroyQelWindow());
    native.reset();
    content.reset();
    ASSERT_EQ(win->events.size(), 1u);
    EXPECT_EQ(win->events[0].name, "close-window");

    // A content destroyed with no close request still tells its window, once.
    otherNative.reset();
    otherContent.reset();
    ASSERT_EQ(other->events.size(), 1u);
    EXPECT_EQ(other->events[0].name, "close-window");

    // After setDontNeedDestroyQelWindow, none at all.
    CWindowContent quiet(win);
    // The fixture's own content of this window is already gone, so `quiet` is the only one left
    // that could run events on it.
    auto quietNative = makeNative(&quiet);
    quiet.setDontNeedDestroyQelWindow();
    system.closeFromSystem(quietNative->id());
    quietNative.reset();
    // The one event is the "close-window" from the first part. This is checked before `quiet`
    // itself is destroyed at the end of the test.
    EXPECT_EQ(win->events.size(), 1u);
}

TEST_F(WindowContentTest, AHandlerErrorIsLoggedAndTheNextEventStillRuns) {
    CLogCapture log;
    win->failing = "mouse-move";
    send(mouse(Type::pointerMove));
    send(mouse(Type::buttonDown));
    // The refused move is counted too, as the window records an event before failing it. The press
    // after it shows that the error did not stop delivery.
    ASSERT_EQ(win->events.size(), 2u);
    EXPECT_EQ(win->events[1].name, "mouse-button");
    EXPECT_TRUE(log.contains("Refused mouse-move"));
    EXPECT_TRUE(log.contains("Sources/Core/CObject"));
    // Besides the message, the log names the source of the error and the window it happened on.
    EXPECT_TRUE(log.contains("// win"));

    // An event the window has no handler for is logged the same way.
    log.clear();
    CObject* plain = nullptr;
    ASSERT_EQ(takeAll(root->createChild(&plain, CString("core:object"), CString("plain"), false)), "");
    CWindowContent bare(plain);
    // Without this the content would run "close-window" on the plain object when it is destroyed
    // at the end of the test.
    bare.setDontNeedDestroyQelWindow();
    // Called directly, since this content has no native window to deliver the event.
    bare.onWindowEvent(event(Type::pointerLeave));
    EXPECT_TRUE(log.contains("Unknown event 'mouse-exit'"));
}

// Does without the fixture, so it has to call ensureSetup() itself.
TEST(WindowContent, ANullWindowDropsEverything) {
    ensureSetup();
    CLogCapture log;
    std::vector<std::string> files = {"/a"};
    CWindowContent content(nullptr);
    for (Type t : {Type::paint, Type::keyDown, Type::buttonDown, Type::dropFiles, Type::closeRequest}) {
        CWindowEvent e = event(t);
        // Character and files are filled in for every type, so a key or a drop is not ignored
        // merely for being empty: the null window has to be the reason.
        e.character = 'a';
        e.files = &files;
        content.onWindowEvent(e);
    }
    content.runQelEvent("paint");
    // A content with a null window exists at this point, and looking up null still must not find
    // it.
    EXPECT_EQ(CWindowContent::find(nullptr), nullptr);
    // Events without a window are dropped silently, not logged as errors.
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace

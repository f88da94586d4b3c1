// The group label's title from its routing list, the status line's moves out
// of the pointer's way, and the pointer notifier's forwarding to its parent
// and its target in the two ways the interface description uses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "UI/CValueList.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/ViewTestUtil.h"

// Drives a group label, a status line controller and a pointer notifier by running events on them
// in a view tree, then checks their attributes or the journal. The fixture sets up the tree,
// registers the recording view class and resets its static hooks, so each test starts without a
// watched object or a failing event. Recording views placed around a notifier append a line for
// each event that reaches them, so the order of lines shows who was told and when. Tests clear the
// journal just before sending events, and compare it as one string joined with "|".
extern const unsigned char tesk_desc_title_views_test[];

using namespace viewtest;

namespace {

// "test:pointer-view": a view that journals the pointer events and the
// forwarded names it receives ("<name> <event> x=<x>"); "note" journals the
// placement of `watched`.
class CPointerView : public CView {
public:
    // Journals before it checks `failing`, so a refused event still leaves its line and a test can
    // see how far an event got. A view "knob" given "mouse-press" with x = 7 writes "knob
    // mouse-press x=7"; without a map the x part is left out.
    CErrorTrace* note(const char* event, CAttrMap* a = nullptr) {
        std::string line = utf8(getName()) + " " + event;
        if (a) line += " x=" + utf8(a->getString("x"));
        journal().push_back(line);
        if (failing == event) return QEL_ERROR("refused");
        return nullptr;
    }
    CErrorTrace* onMouseCancel() override { return note("mouse-cancel"); }
    CErrorTrace* onMouseCancelR() override { return note("mouse-cancel-r"); }
    CErrorTrace* onMouseEnter() override { return note("mouse-enter"); }
    CErrorTrace* onMouseEnterTop() override { return note("mouse-enter-top"); }
    CErrorTrace* onMouseExit() override { return note("mouse-exit"); }
    CErrorTrace* onMouseExitTop() override { return note("mouse-exit-top"); }
    CErrorTrace* onMouseTopExit() override { return note("mouse-top-exit"); }
    CErrorTrace* onMouseMove(CAttrMap* a) override { return note("mouse-move", a); }
    CErrorTrace* onMousePress(CAttrMap* a) override { return note("mouse-press", a); }
    CErrorTrace* onMousePressR(CAttrMap* a) override { return note("mouse-press-r", a); }
    CErrorTrace* onMouseRelease(CAttrMap* a) override { return note("mouse-release", a); }
    CErrorTrace* onMouseReleaseR(CAttrMap* a) override { return note("mouse-release-r", a); }
    CErrorTrace* onMouseWheel(CAttrMap* a) override { return note("mouse-wheel", a); }
    CErrorTrace* onMouseXButtonPress(CAttrMap* a) override { return note("mouse-xbutton-press", a); }
    CErrorTrace* onMouseXButtonRelease(CAttrMap* a) override { return note("mouse-xbutton-release", a); }
    // This name and "readout-exit" are not among the fifteen pointer events, so a line with either
    // shows that a notifier translated the event instead of passing on its own name.
    CErrorTrace* onReadoutEnter() { return note("readout-enter"); }
    CErrorTrace* onReadoutExit() { return note("readout-exit"); }
    // Reads the placement at the moment the event arrives, which lets a test tell whether a
    // command ran before or after the move. It bypasses note(), so the line carries no view name
    // and `failing` has no effect on it.
    CErrorTrace* onWatch(CAttrMap*) {
        journal().push_back("placement " + (watched ? utf8(watched->getAttrString("placement")) : std::string("-")));
        return nullptr;
    }
    // Only the extra names are bound here; the mouse handlers are virtual overrides and rely on
    // the base registration, which therefore has to be called too.
    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_EVENT(info, CPointerView, "readout-enter", onReadoutEnter);
        QEL_BIND_EVENT(info, CPointerView, "readout-exit", onReadoutExit);
        QEL_BIND_EVENT_ATTRS(info, CPointerView, "watch", onWatch);
    }
    // Both hooks are static and so shared by every recording view: a failing event name applies to
    // whichever view receives it. SetUp() resets them, as they would otherwise carry over into the
    // next test.
    static inline CObject* watched = nullptr;
    static inline std::string failing;  // the event that fails
};

// The fifteen pointer events and whether they carry attributes.
struct PointerEvent {
    const char* name;
    bool hasAttrs;
};
// `hasAttrs` has to agree with the handler signatures in CPointerView: true exactly for the
// overrides that take a CAttrMap. Tests that walk this table also expect journal lines in its
// order.
const PointerEvent kPointerEvents[] = {
    {"mouse-cancel", false}, {"mouse-cancel-r", false},     {"mouse-enter", false},          {"mouse-enter-top", false},
    {"mouse-exit", false},   {"mouse-exit-top", false},     {"mouse-top-exit", false},       {"mouse-move", true},
    {"mouse-press", true},   {"mouse-press-r", true},       {"mouse-release", true},         {"mouse-release-r", true},
    {"mouse-wheel", true},   {"mouse-xbutton-press", true}, {"mouse-xbutton-release", true},
};

class TitleViewsTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        UIViewTreeTest::SetUp();
        // The static initializer runs once per process, while SetUp() runs for each test, so the
        // class table is registered a single time.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:pointer-view", createObjectOf<CPointerView>, CPointerView::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        audiotest::loadDescription(root, tesk_desc_title_views_test);
        CPointerView::watched = nullptr;
        CPointerView::failing.clear();
    }
    // Runs the event with "x" = 7 when it carries attributes; the error text.
    static std::string send(CObject* o, const PointerEvent& ev) {
        // The map is filled in either case but passed only for events that carry attributes. An
        // empty result means the event succeeded, which is why callers compare with "".
        CAttrMap a;
        a.setString("x", "7");
        return takeAll(ev.hasAttrs ? o->runEvent(ev.name, &a) : o->runEvent(ev.name));
    }
    CPointerView* pointerView(CObject* owner, const char* name) {
        return static_cast<CPointerView*>(make(owner, "test:pointer-view", name));
    }
};

// The separator goes in only once there is text before it, so {"a", "b"} gives "a|b" and an empty
// journal gives "".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
    return out;
}

}  // namespace

// --- group label

TEST_F(TitleViewsTest, TheGroupLabelJoinsTheRoutedChannelNames) {
    CObject* label = make(top, "test:group-label", "group-label");
    ASSERT_NE(label, nullptr);
    auto* list = dynamic_cast<CValueList*>(label->findObject(CString(".audio-routing-labels")));
    ASSERT_NE(list, nullptr);
    // Before any item is set, the label already shows the fallback title.
    EXPECT_EQ(text(label, "title"), "No active channels");
    struct Case {
        std::vector<std::string> names;
        const char* title;
    };
    // All cases run on the same label, so their order matters: the empty list comes last and shows
    // that the fallback title returns after real names. An empty name keeps its place, giving "A,
    // , B", and brackets or other special characters come through unchanged.
    const Case cases[] = {
        {{"L", "R"}, "L, R"},       {{"M"}, "M"},
        {{"A", "", "B"}, "A, , B"}, {{"{*/^ title}", "[B]"}, "{*/^ title}, [B]"},
        {{}, "No active channels"},
    };
    for (const Case& c : cases) {
        CStringArray items;
        for (const std::string& n : c.names) items.add(CString(n.c_str()));
        // "values-changed" alone renames the group.
        ASSERT_EQ(takeAll(list->setItems(items)), "");
        EXPECT_EQ(text(label, "title"), c.title) << joined(c.names);
    }
}

// --- status line

TEST_F(TitleViewsTest, TheStatusLineSwapsEdgesOnEveryEntry) {
    struct Case {
        const char* placement;
        std::vector<std::string> after;
    };
    // Only "bottom" leads to "top"; both "top" and "full" lead to "bottom". Starting from "full",
    // the first entry therefore gives "bottom" and the second "top", and "full" does not come
    // back.
    const Case cases[] = {
        {"bottom", {"top", "bottom", "top"}},
        {"top", {"bottom", "top"}},
        {"full", {"bottom", "top"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Controllers from earlier cases stay in the tree, so each one gets a name of its own.
        const std::string name = "status" + std::to_string(n++);
        CObject* status = make(top, "ui:status-line-controller", name.c_str(), {{"placement", c.placement}});
        ASSERT_NE(status, nullptr);
        for (const std::string& expected : c.after) {
            ASSERT_EQ(takeAll(status->runEvent("mouse-enter")), "");
            EXPECT_EQ(text(status, "placement"), expected) << c.placement;
        }
        EXPECT_EQ(takeAll(status->runEvent("mouse-exit")), "");
        EXPECT_EQ(text(status, "placement"), c.after.back()) << "leaving changes nothing";
    }
}

TEST_F(TitleViewsTest, TheStatusLinesCommandsRunBeforeItMoves) {
    CPointerView* rec = pointerView(top, "rec");
    CObject* status = make(top, "ui:status-line-controller", "status", {{"placement", "bottom"}});
    ASSERT_NE(status, nullptr);
    // Has to be set before the event runs, or onWatch() would journal "-" instead of the
    // placement.
    CPointerView::watched = status;
    // The command sits on the status line but runs "watch" on the recorder. The temporary string
    // behind c_str() lives until the end of this whole statement, so the pointer is valid while
    // make() runs.
    make(status, "ui:view-command", "c",
         {{"on-event", "mouse-enter"},
          {"run-event", "watch"},
          {"run-event-target", utf8(rec->getFullName()).c_str()},
          {"is-run-event-bridged", "false"},
          {"state-target", "."},
          {"toggle-attr-target", "."}});
    journal().clear();
    ASSERT_EQ(takeAll(status->runEvent("mouse-enter")), "");
    // The journal holds the placement seen by the command, still "bottom", while the attribute
    // read afterwards is "top": the command ran first, then the move.
    EXPECT_EQ(joined(journal()), "placement bottom");
    EXPECT_EQ(text(status, "placement"), "top");
}

// --- pointer notifier

TEST_F(TitleViewsTest, ANotifierWithoutParentOrTargetRunsNothing) {
    CPointerView* owner = pointerView(top, "owner");
    // Event names are mapped, but neither "is-send-to-parent" nor "target-view" is given, so the
    // mapping alone must forward nothing.
    CView* notifier = static_cast<CView*>(make(owner, "ui:mouse-move-notifier", "notifier",
                                               {{"mouse-press-event", "mouse-press"}, {"mouse-enter-event", "x"}}));
    ASSERT_NE(notifier, nullptr);
    // Its own command would journal through the owner.
    make(notifier, "ui:view-command", "c",
         {{"on-event", "mouse-press"},
          {"run-event", "readout-enter"},
          {"run-event-target", "^^"},
          {"state-target", "."},
          {"toggle-attr-target", "."}});
    journal().clear();
    for (const PointerEvent& ev : kPointerEvents) EXPECT_EQ(send(notifier, ev), "") << ev.name;
    EXPECT_EQ(joined(journal()), "");
}

TEST_F(TitleViewsTest, TheParentHearsEveryEventUnderItsOwnName) {
    CPointerView* owner = pointerView(top, "owner");
    // The mapped name applies to a target, and there is none here: the owner must still hear
    // "mouse-press", not "readout-enter".
    make(owner, "ui:mouse-move-notifier", "notifier",
         {{"is-send-to-parent", "true"}, {"mouse-press-event", "readout-enter"}});
    auto* notifier = dynamic_cast<CMouseMoveNotifier*>(owner->findObject(CString(".notifier")));
    ASSERT_NE(notifier, nullptr);
    std::vector<std::string> expected;
    journal().clear();
    for (const PointerEvent& ev : kPointerEvents) {
        EXPECT_EQ(send(notifier, ev), "") << ev.name;
        expected.push_back(std::string("owner ") + ev.name + (ev.hasAttrs ? " x=7" : ""));
    }
    EXPECT_EQ(joined(journal()), joined(expected));
}

TEST_F(TitleViewsTest, AReadOutsNotifierTellsTheKnobAfterTheReadOut) {
    CPointerView* knob = pointerView(top, "knob");
    CPointerView* readout = pointerView(knob, "readout");
    // From the notifier, "^^" goes up past the readout to the knob. Entering thus gives two lines,
    // "readout mouse-enter" and then "knob readout-enter". The press has no mapped name, so it
    // stops at the readout.
    make(readout, "ui:mouse-move-notifier", "notifier",
         {{"is-send-to-parent", "true"},
          {"target-view", "^^"},
          {"mouse-enter-event", "readout-enter"},
          {"mouse-exit-event", "readout-exit"},
          {"is-click-through", "true"}});
    CObject* notifier = readout->findObject(CString(".notifier"));
    ASSERT_NE(notifier, nullptr);
    journal().clear();
    ASSERT_EQ(send(notifier, {"mouse-enter", false}), "");
    ASSERT_EQ(send(notifier, {"mouse-press", true}), "");
    ASSERT_EQ(send(notifier, {"mouse-exit", false}), "");
    EXPECT_EQ(joined(journal()),
              "readout mouse-enter|knob readout-enter|readout mouse-press x=7|readout mouse-exit|knob readout-exit");
}

TEST_F(TitleViewsTest, ACheckBoxLabelPassesItsEventsToTheButton) {
    CView* box = uiView(top, "box");
    CPointerView* button = pointerView(box, "button");
    CView* label = uiView(box, "label");
    // "^^button" climbs from the notifier to the box and then down to its child "button", the
    // label's sibling.
    Attrs attrs = {{"target-view", "^^button"},          {"is-send-to-parent", "false"},
                   {"mouse-press-event", "mouse-press"}, {"mouse-release-event", "mouse-release"},
                   {"mouse-wheel-event", "mouse-wheel"}, {"mouse-enter-event", "mouse-enter"}};
    CObject* notifier = make(label, "ui:mouse-move-notifier", "notifier", attrs);
    ASSERT_NE(notifier, nullptr);
    journal().clear();
    // "mouse-move" is sent as well but has no mapped name, so it must leave no line. The x=7 in
    // the other lines shows that the attributes travel with the event.
    for (const char* name : {"mouse-press", "mouse-release", "mouse-wheel", "mouse-move"})
        ASSERT_EQ(send(notifier, {name, true}), "") << name;
    ASSERT_EQ(send(notifier, {"mouse-enter", false}), "");
    EXPECT_EQ(joined(journal()),
              "button mouse-press x=7|button mouse-release x=7|button mouse-wheel x=7|button mouse-enter");
    (void)button;
}

TEST_F(TitleViewsTest, ATargetIsLookedUpAtEveryEvent) {
    CView* box = uiView(top, "box");
    CView* label = uiView(box, "label");
    CObject* notifier = make(label, "ui:mouse-move-notifier", "notifier",
                             {{"target-view", "^^button"}, {"mouse-press-event", "mouse-press"}});
    ASSERT_NE(notifier, nullptr);
    journal().clear();
    // No button exists yet; a target that cannot be found is not an error, and the event simply
    // reaches nobody.
    ASSERT_EQ(send(notifier, {"mouse-press", true}), "");
    EXPECT_EQ(joined(journal()), "");
    // The notifier is left untouched, so the next press can reach the new button only if the path
    // is resolved again.
    pointerView(box, "button");
    journal().clear();
    ASSERT_EQ(send(notifier, {"mouse-press", true}), "");
    EXPECT_EQ(joined(journal()), "button mouse-press x=7");
}

TEST_F(TitleViewsTest, ErrorsComeBackAndAParentsFailureSkipsTheTarget) {
    CPointerView* knob = pointerView(top, "knob");
    CPointerView* readout = pointerView(knob, "readout");
    CObject* notifier = make(readout, "ui:mouse-move-notifier", "notifier",
                             {{"is-send-to-parent", "true"},
                              {"target-view", "^^"},
                              {"mouse-enter-event", "readout-enter"},
                              {"mouse-press-event", "no-such-event"}});
    ASSERT_NE(notifier, nullptr);
    // The readout, as parent, is told first and refuses. The knob's "readout-enter" would have
    // succeeded, so its absence from the journal shows that the notifier stopped at the parent's
    // error.
    CPointerView::failing = "mouse-enter";
    journal().clear();
    std::string error = send(notifier, {"mouse-enter", false});
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_NE(error.find("CMouseMoveNotifier"), std::string::npos) << error;
    EXPECT_EQ(joined(journal()), "readout mouse-enter");

    // `failing` still names "mouse-enter", so the readout accepts this press and the error comes
    // from the target, where "no-such-event" is not bound.
    error = send(notifier, {"mouse-press", true});
    EXPECT_NE(error.find("Unknown event"), std::string::npos) << error;
    EXPECT_NE(error.find("CMouseMoveNotifier"), std::string::npos) << error;
}

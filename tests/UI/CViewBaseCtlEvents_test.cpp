/*
 * Checks how a view reacts to mouse, key and focus events: which flags it reads from attributes,
 * when hover is set, and which events run the view's commands. Most tests attach a command that
 * runs "probe" on the window, fire an event at the view and then read the shared journal, where
 * the window leaves one line for each call. The journal grows until it is cleared, so tests that
 * fire several rounds clear it in between. Errors come back as text, with the message on the first
 * line and a trace below it, and an empty string means success.
 */
#include <string>
#include <vector>

#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

using Lines = std::vector<std::string>;

// Joins the two halves of a test: probeOn attaches the command that makes an event visible in the
// journal, and fire sends the event and returns its error text.
class CtlEventsTest : public ViewTreeTest {
protected:
    // A command that runs "probe" on the window for `event`, forwarding "x".
    void probeOn(CObject* owner, const char* event) {
        const std::string name = std::string("on-") + event;
        // Of the event's attributes just x is forwarded, so the journal shows "win probe 3" if the
        // attributes reached the command and "win probe " if they did not.
        make(owner, "ui:view-command", name.c_str(),
             {{"on-event", event},
              {"run-event", "probe"},
              {"run-event-target", "win"},
              {"run-event-forward-params", "x"}});
    }
    static std::string fire(CObject* v, const char* event, bool withX) {
        CAttrMap a;
        // y is sent along but not named in the forward list, so it must not turn up in the
        // journal. Without x the attribute map is empty, not null.
        if (withX) {
            a.setInt("x", 3);
            a.setInt("y", 4);
        }
        return takeAll(v->runEvent(CString(event), &a));
    }
};

TEST_F(CtlEventsTest, FlagsAreFalseUnlessTheirAttributesSayTrue) {
    CTestView* plain = view(main, "plain");
    EXPECT_FALSE(plain->isClickThrough);
    EXPECT_FALSE(plain->isFocusable);
    EXPECT_FALSE(plain->isIntercepting);
    EXPECT_FALSE(plain->isInterceptingAllowChilds);
    EXPECT_FALSE(plain->isInterceptingHoverOther);

    CTestView* all = view(main, "all",
                          {{"is-click-through", "true"},
                           {"is-focusable", "true"},
                           {"is-intercepting", "true"},
                           {"is-intercepting-allow-childs", "true"},
                           {"is-intercepting-hover-other", "true"}});
    EXPECT_TRUE(all->isClickThrough);
    EXPECT_TRUE(all->isFocusable);
    EXPECT_TRUE(all->isIntercepting);
    EXPECT_TRUE(all->isInterceptingAllowChilds);
    EXPECT_TRUE(all->isInterceptingHoverOther);

    // The text has to be "true": "yes" and "maybe" both read as false, and neither stops the view
    // from being made.
    CTestView* odd = view(main, "odd", {{"is-click-through", "maybe"}, {"is-focusable", "yes"}});
    EXPECT_FALSE(odd->isClickThrough);
    EXPECT_FALSE(odd->isFocusable);
}

TEST_F(CtlEventsTest, OnlyClickThroughFollowsLaterChanges) {
    CTestView* v = view(main, "v");
    EXPECT_EQ(set(v, "is-click-through", "true"), "");
    EXPECT_TRUE(v->isClickThrough);
    // A later value that is not "true" clears the flag again and gives no error.
    EXPECT_EQ(set(v, "is-click-through", "nope"), "");
    EXPECT_FALSE(v->isClickThrough);
    // These attributes can still be set without an error, but the flags keep the values read when
    // the view was made.
    for (const char* name :
         {"is-focusable", "is-intercepting", "is-intercepting-allow-childs", "is-intercepting-hover-other"})
        EXPECT_EQ(set(v, name, "true"), "");
    EXPECT_FALSE(v->isFocusable);
    EXPECT_FALSE(v->isIntercepting);
    EXPECT_FALSE(v->isInterceptingAllowChilds);
    EXPECT_FALSE(v->isInterceptingHoverOther);
}

TEST_F(CtlEventsTest, EnterAndExitSetAndClearHover) {
    CTestView* v = view(main, "v");
    make(v, "ui:view-state", "hover",
         {{"state-name", "hover"}, {"state-attrs", "color-state"}, {"color-state", "Hover"}});
    probeOn(v, "mouse-enter");
    // x is sent here, yet the journal line below ends after "probe ", because the enter handler
    // takes no attributes and has none to pass on.
    EXPECT_EQ(fire(v, "mouse-enter", true), "");
    EXPECT_TRUE(v->isStateActive("hover"));
    // The record has to exist before its look is read, so a missing one ends the test here.
    ASSERT_NE(v->getStateRecord(), nullptr);
    EXPECT_EQ(utf8(v->getStateRecord()->lookA.colorState), "Hover");
    EXPECT_EQ(journal(), (Lines{"win probe "}));  // bound without attributes

    EXPECT_EQ(fire(v, "mouse-exit", false), "");
    EXPECT_FALSE(v->isStateActive("hover"));

    // Without states both only run the commands.
    CTestView* plain = view(main, "plain");
    // The command hangs on the exit event alone, so firing enter and then exit must leave exactly
    // one journal line.
    probeOn(plain, "mouse-exit");
    journal().clear();
    EXPECT_EQ(fire(plain, "mouse-enter", false), "");
    EXPECT_EQ(fire(plain, "mouse-exit", false), "");
    EXPECT_EQ(journal(), (Lines{"win probe "}));
    EXPECT_FALSE(plain->isStateActive("hover"));
}

TEST_F(CtlEventsTest, FailingCommandsSkipTheHoverChange) {
    // The view has states, so a missing hover at the end is due to the failed command and not to a
    // view that cannot hold states.
    CTestView* v = view(main, "v", {{"has-view-states", "true"}});
    make(v, "ui:view-command", "bad",
         {{"on-event", "mouse-enter"}, {"run-event", "nosuch"}, {"run-event-target", "win"}});
    const std::string err = fire(v, "mouse-enter", false);
    EXPECT_EQ(err.substr(0, err.find('\n')), "Unknown event 'nosuch'.");
    // The commands' line, this layer's line (both naming the view), the thunk's.
    const size_t commands = err.find("CViewBaseStateCommands.cpp( ");
    const size_t layer = err.find("CViewBaseCtlEvents.cpp( ");
    ASSERT_NE(commands, std::string::npos);
    ASSERT_NE(layer, std::string::npos);
    // The trace grows from the inside out: the command layer's line comes before the line of the
    // layer that called it.
    EXPECT_LT(commands, layer);
    EXPECT_NE(err.find(" // main.v\n", layer), std::string::npos);
    // The search starts one past the first hit to find a second line from the same source, the one
    // added by the thunk.
    EXPECT_NE(err.find("CViewBaseCtlEvents.cpp( ", layer + 1), std::string::npos);
    // Commands run before the hover change, and their error ends the handler early.
    EXPECT_FALSE(v->isStateActive("hover"));
}

TEST_F(CtlEventsTest, CancelEventsCarryNoAttributesWhilePressesForwardThem) {
    struct Case {
        const char* event;
        const char* seen;
    } cases[] = {
        {"mouse-cancel", "win probe "},   {"mouse-cancel-r", "win probe "}, {"mouse-enter", "win probe "},
        {"mouse-exit", "win probe "},     {"mouse-move", "win probe 3"},    {"mouse-press", "win probe 3"},
        {"mouse-press-r", "win probe 3"}, {"mouse-release", "win probe 3"}, {"mouse-release-r", "win probe 3"}};
    // Each round makes a view with the same name and destroys it at the end, so the next round
    // starts without the previous command.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.event);
        CTestView* v = view(main, "v");
        probeOn(v, k.event);
        journal().clear();
        EXPECT_EQ(fire(v, k.event, true), "");
        EXPECT_EQ(journal(), (Lines{k.seen}));
        v->destroy();
    }
}

// Every event here has a command attached, so the empty journal shows that these handlers do not
// run commands at all, and not that none was found.
TEST_F(CtlEventsTest, OtherEventsDoNothingOnAPlainView) {
    const char* events[] = {"blur",
                            "focus",
                            "key-press",
                            "key-release",
                            "mouse-wheel",
                            "mouse-enter-top",
                            "mouse-exit-top",
                            "mouse-top-exit",
                            "mouse-xbutton-press",
                            "mouse-xbutton-release"};
    CTestView* v = view(main, "v");
    for (const char* event : events) probeOn(v, event);
    for (const char* event : events) {
        SCOPED_TRACE(event);
        EXPECT_EQ(fire(v, event, true), "");
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(v->isStateActive("hover"));
}

// Looks at the registered handlers directly instead of firing events. takesAttrs decides whether a
// handler receives the event's attributes; the forms differ even within a pair, as blur takes none
// while focus does.
TEST_F(CtlEventsTest, RegistrarBindsEachEventInItsForm) {
    const CCreatorEntry* entry = findCreator("test:view");
    ASSERT_NE(entry, nullptr);
    struct Case {
        const char* event;
        bool takesAttrs;
    } cases[] = {{"blur", false},
                 {"focus", true},
                 {"key-press", true},
                 {"key-release", true},
                 {"mouse-cancel", false},
                 {"mouse-cancel-r", false},
                 {"mouse-enter", false},
                 {"mouse-enter-top", false},
                 {"mouse-exit", false},
                 {"mouse-exit-top", false},
                 {"mouse-top-exit", false},
                 {"mouse-move", true},
                 {"mouse-press", true},
                 {"mouse-press-r", true},
                 {"mouse-release", true},
                 {"mouse-release-r", true},
                 {"mouse-wheel", true},
                 {"mouse-xbutton-press", true},
                 {"mouse-xbutton-release", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.event);
        const CEventHandlerEntry* h = entry->info->eventHandlers.get(k.event);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->takesAttrs, k.takesAttrs);
    }
    EXPECT_NE(entry->info->attrHandlers.get("is-click-through"), nullptr);
    // With no handler for this attribute, a later change has nothing to call, which is why the
    // flag keeps its first value.
    EXPECT_EQ(entry->info->attrHandlers.get("is-focusable"), nullptr);
    // The state layer's bindings stay.
    EXPECT_NE(entry->info->eventHandlers.get("set-state"), nullptr);
}

TEST_F(CtlEventsTest, ReleaseFocusRunsFocusLostOnTheWindow) {
    CTestView* child = view(main, "child");
    // The child has no window of its own; the call reaches the window of the tree it sits in.
    EXPECT_EQ(takeAll(child->releaseFocus()), "");
    EXPECT_EQ(journal(), (Lines{"win focus-lost"}));

    // A root view whose window does not exist: nothing.
    journal().clear();
    // The named window cannot be found. That counts as nothing to do and not as an error.
    CTestView* lone = view(root, "lone", {{"is-root-view", "true"}, {"window", "nowhere"}});
    EXPECT_EQ(takeAll(lone->releaseFocus()), "");
    EXPECT_TRUE(journal().empty());

    // The window's error comes back with this layer's line.
    CTestView* odd = view(root, "odd", {{"is-root-view", "true"}, {"window", "ui"}});
    const std::string err = takeAll(odd->releaseFocus());
    EXPECT_EQ(err.substr(0, err.find('\n')), "Unknown event 'focus-lost'.");
    EXPECT_NE(err.find("CViewBaseCtlEvents.cpp( "), std::string::npos);
    EXPECT_NE(err.find(" // odd\n"), std::string::npos);
}

}  // namespace

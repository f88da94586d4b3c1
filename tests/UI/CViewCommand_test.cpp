/*
 * Runs commands attached to views and checks what they do to their targets, in which order, and
 * what happens when something is missing or destroyed on the way. A test creates commands under a
 * view and fires a named event; a recorder object in the tree then shows through the shared
 * journal what arrived, and keeps the attributes of its last event. That attribute map and the
 * object to destroy are static, so SetUp resets them before each test. Errors come back as text,
 * and an empty text means success. Events arrive within the call, except in the bridged test,
 * which has to drive a main loop by hand.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CEventBridge.h"
#include "Core/CSharedAttribute.h"
#include "UI/CViewCommand.h"
#include "ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Thread.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Lines = std::vector<std::string>;
using Entries = std::map<std::string, std::string>;

// "test:recorder": journals "<name> <event>" and keeps the attributes of its
// last event; "kill" destroys `victim`, "fail" returns an error.
class CTestRecorder : public CObject {
public:
    CErrorTrace* onNote(CAttrMap* a) { return note("note", a); }
    CErrorTrace* onOther(CAttrMap* a) { return note("other", a); }
    CErrorTrace* onKill(CAttrMap* a) {
        // Recorded before the destruction, so the journal shows that the event arrived whatever
        // the victim takes down with it.
        note("kill", a);
        if (victim) victim->destroy();
        // The object is gone, so a second "kill" must not reach it again.
        victim = nullptr;
        return nullptr;
    }
    CErrorTrace* onFail(CAttrMap* a) {
        // Recorded first, so a test can tell an action that ran and failed from one that never
        // ran.
        note("fail", a);
        return QEL_ERROR("recorder failed");
    }
    static void registerHandlers(CClassInfo* info) {
        // The base class's handlers are registered first, so the recorder still answers the events
        // of a plain object.
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CTestRecorder, "note", onNote);
        QEL_BIND_EVENT_ATTRS(info, CTestRecorder, "other", onOther);
        QEL_BIND_EVENT_ATTRS(info, CTestRecorder, "kill", onKill);
        QEL_BIND_EVENT_ATTRS(info, CTestRecorder, "fail", onFail);
    }

    // Static, so tests can read it without casting the recorder, which they hold as a CObject.
    static inline Entries last;
    // Borrowed from the tree. A test sets it before the run, and the "kill" handler clears it.
    static inline CObject* victim = nullptr;

private:
    CErrorTrace* note(const char* what, CAttrMap* a) {
        journal().push_back(utf8(getName()) + " " + what);
        // Cleared on each event, so attributes of an earlier event cannot make a later comparison
        // pass.
        last.clear();
        // Values are stored as text, so an integer 5 is compared as "5". The sorted map makes
        // comparisons independent of the order in the attribute map.
        for (CAttrMap::Node* n = a->first(); n; n = CAttrMap::next(n)) last[utf8(n->key)] = utf8(n->value.getString());
        return nullptr;
    }
};

// Lets the tree's listeners run on this thread; nothing is ever posted.
class CCommandDirectBridge : public CObjectEventBridge {
public:
    CErrorTrace* postEvent(const CAttrMap&) override { return nullptr; }
};

// The defaults that the interface description's template gives a command.
const std::pair<const char*, const char*> kTemplateDefaults[] = {
    {"run-event-target", "."}, {"is-run-event-bridged", "false"}, {"state-target", "."}, {"toggle-attr-target", "."}};

class ViewCommandTest : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        // SetUp runs before each test but the class table has to be registered once per process;
        // the initialiser of a static local gives just that.
        static bool registered = [] {
            // Static as well, so the rows stay valid after the lambda returns. The row of nulls
            // ends the table.
            static const CClassIdEntry table[] = {
                {"test:recorder", createObjectOf<CTestRecorder>, CTestRecorder::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        CTestRecorder::last.clear();
        CTestRecorder::victim = nullptr;
        rec = make(root, "test:recorder", "rec");
    }

    // A command of `owner` with the template's defaults under `attrs`.
    CViewCommand* command(CObject* owner, const char* name, Attrs attrs) {
        CAttrMap map;
        // Defaults go in first, so an attribute given by the test replaces the one with the same
        // key.
        for (const auto& a : kTemplateDefaults) map.setText(a.first, a.second);
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CViewCommand* c = nullptr;
        EXPECT_EQ(takeAll(owner->createChild(&c, CString("ui:view-command"), CString(name), false, &map)), "");
        return c;
    }
    // A parameter object under `owner` with "ui:param-data" children.
    CObject* params(CObject* owner, Attrs entries, const char* popupTag = nullptr) {
        // The name "params" is what the path ".params" finds under a command. The popup tag is set
        // even when none is given, and is then empty.
        CObject* p = make(owner, "core:object", "params", {{"popup-tag", popupTag ? popupTag : ""}});
        int i = 0;
        for (const auto& e : entries) {
            const std::string name = "p" + std::to_string(i++);
            // The object names p0, p1 and so on only keep the children apart; the parameter's own
            // name is in "attr".
            make(p, "ui:param-data", name.c_str(), {{"attr", e.first}, {"value", e.second}});
        }
        return p;
    }
    static std::string run(CViewBaseState* v, const char* event, CAttrMap* attrs = nullptr) {
        return takeAll(v->runCommand(CString(event), attrs));
    }
    static int32_t listSize(CViewBaseState* v, const char* event) {
        CViewStateRecord* r = v->getStateRecord();
        // -1 means that the view has no state record at all, while 0 means that the record has no
        // commands for this event.
        if (!r) return -1;
        const CPtrArray* list = r->commands.get(CString(event));
        return list ? list->count() : 0;
    }

    CObject* rec = nullptr;
};

TEST_F(ViewCommandTest, ViewWithoutCommandsSucceedsForEveryName) {
    // A view has no state record until something needs one; its first command creates it.
    EXPECT_EQ(main->getStateRecord(), nullptr);
    EXPECT_EQ(run(main, "mouse-release"), "");
    command(main, "c", {{"on-event", "mouse-press"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    ASSERT_NE(main->getStateRecord(), nullptr);
    // The view has a record now, but the command is listed under another event name.
    EXPECT_EQ(run(main, "mouse-release"), "");
    EXPECT_TRUE(journal().empty());
}

TEST_F(ViewCommandTest, OwnerMustBeAView) {
    const std::string err = makeError(root, "ui:view-command", "lost", {{"on-event", "mouse-press"}});
    // Only the first line is the message; the trace with source file and object path follows it.
    EXPECT_EQ(err.substr(0, err.find('\n')), "Parent object is not a view.");
    EXPECT_NE(err.find("CViewCommand.cpp( "), std::string::npos);
    EXPECT_NE(err.find(" // lost\n"), std::string::npos);
}

TEST_F(ViewCommandTest, MissingTargetIsLoggedAndTheNextTargetStillRuns) {
    // The two spaces are deliberate. The log below has a single line, so the gap between the paths
    // is not taken as a target with an empty name.
    command(main, "c", {{"on-event", "mouse-release"}, {"run-event", "note"}, {"run-event-target", "nosuch  rec"}});
    CLogCapture log;
    CAttrMap a;
    EXPECT_EQ(takeAll(main->runEvent("mouse-release", &a)), "");
    EXPECT_EQ(log.lines, (Lines{"Target not found: 'nosuch' (command mouse-release) // main"}));
    EXPECT_EQ(journal(), (Lines{"rec note"}));
}

TEST_F(ViewCommandTest, ParametersFillTheEventAndForwardedNamesOverrideThem) {
    CViewCommand* c = command(main, "c",
                              {{"on-event", "mouse-press"},
                               {"run-event", "note"},
                               {"run-event-target", "rec"},
                               {"run-event-params", ".params"},
                               {"run-event-forward-params", "x nothere  y"}});
    params(c, {{"x", "1"}, {"mode", "on"}}, "menu");
    CAttrMap ev;
    ev.setInt("x", 5);
    ev.setText("y", "7");
    ev.setText("z", "9");
    EXPECT_EQ(run(main, "mouse-press", &ev), "");
    // x is 5 because the forwarded value replaces the parameter's 1. y is forwarded without having
    // a parameter, z is not in the forward list and is left out, and the absent "nothere" leaves
    // no entry.
    EXPECT_EQ(CTestRecorder::last, (Entries{{"mode", "on"}, {"popup-tag", "menu"}, {"x", "5"}, {"y", "7"}}));

    // Without event attributes nothing is forwarded.
    EXPECT_EQ(run(main, "mouse-press"), "");
    EXPECT_EQ(CTestRecorder::last, (Entries{{"mode", "on"}, {"popup-tag", "menu"}, {"x", "1"}}));
}

TEST_F(ViewCommandTest, ParameterChildOfAnotherClassEndsTheRun) {
    CViewCommand* c = command(main, "c",
                              {{"on-event", "mouse-release"},
                               {"run-event", "note"},
                               {"run-event-target", "rec"},
                               {"run-event-params", ".params"}});
    CObject* p = params(c, {{"x", "1"}});
    // The valid parameter comes first, yet the event must not be sent with just that one.
    make(p, "core:object", "odd");
    command(main, "after", {{"on-event", "mouse-release"}, {"run-event", "other"}, {"run-event-target", "rec"}});

    const std::string err = run(main, "mouse-release");
    EXPECT_EQ(err.substr(0, err.find('\n')), "Unexpected tag 'core:object', expected <param>.");
    EXPECT_NE(err.find(" // main\n"), std::string::npos);
    // Neither this command's own event nor the command after it ran.
    EXPECT_TRUE(journal().empty());
}

TEST_F(ViewCommandTest, CommandsRunInCreationOrderAndRegisterOnce) {
    CViewCommand* first =
        command(main, "first", {{"on-event", "mouse-release"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    command(main, "second", {{"on-event", "mouse-release"}, {"run-event", "other"}, {"run-event-target", "rec"}});
    // The command already listed itself when it was created, so adding it again must not make it
    // run twice.
    main->addCommand("mouse-release", first);
    EXPECT_EQ(listSize(main, "mouse-release"), 2);
    EXPECT_EQ(run(main, "mouse-release"), "");
    EXPECT_EQ(journal(), (Lines{"rec note", "rec other"}));
}

TEST_F(ViewCommandTest, ErrorOfAnActionEndsTheRun) {
    command(main, "first", {{"on-event", "mouse-release"}, {"run-event", "fail"}, {"run-event-target", "rec"}});
    command(main, "second", {{"on-event", "mouse-release"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    const std::string err = run(main, "mouse-release");
    EXPECT_EQ(err.substr(0, err.find('\n')), "recorder failed");
    EXPECT_NE(err.find("CViewBaseStateCommands.cpp( "), std::string::npos);
    // The failing action was reached, but the second command was not.
    EXPECT_EQ(journal(), (Lines{"rec fail"}));
}

TEST_F(ViewCommandTest, RemovedCommandLeavesTheListItRegisteredIn) {
    CViewCommand* c =
        command(main, "c", {{"on-event", "mouse-release"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    // Changing the attribute later does not move the command to another list. It remembers the
    // event it was registered under and uses that name for its removal.
    EXPECT_EQ(set(c, "on-event", "mouse-press"), "");
    EXPECT_EQ(utf8(c->getRegisteredEvent()), "mouse-release");
    c->destroy();
    EXPECT_EQ(listSize(main, "mouse-release"), 0);
    EXPECT_EQ(run(main, "mouse-release"), "");
    // Nothing runs for the new name either, as the command was never listed there.
    EXPECT_EQ(run(main, "mouse-press"), "");
    EXPECT_TRUE(journal().empty());
}

TEST_F(ViewCommandTest, RemovalKeepsTheOrderOfTheOthers) {
    command(main, "a", {{"on-event", "e"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    CViewCommand* b = command(main, "b", {{"on-event", "e"}, {"run-event", "other"}, {"run-event-target", "rec"}});
    command(main, "c", {{"on-event", "e"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    b->destroy();
    main->removeCommand("e", b);  // no longer listed: nothing
    EXPECT_EQ(listSize(main, "e"), 2);
    EXPECT_EQ(run(main, "e"), "");
    EXPECT_EQ(journal(), (Lines{"rec note", "rec note"}));
}

TEST_F(ViewCommandTest, CommandDestroyedByItsOwnActionShortensTheRun) {
    CTestRecorder::victim =
        command(main, "first", {{"on-event", "mouse-release"}, {"run-event", "kill"}, {"run-event-target", "rec"}});
    command(main, "second", {{"on-event", "mouse-release"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    // The first command ran at position 0 and removed itself, so the second moved to 0 while the
    // run went on to position 1, which is past the end. It runs with the next event.
    EXPECT_EQ(run(main, "mouse-release"), "");
    // The second moved into the place already run.
    EXPECT_EQ(journal(), (Lines{"rec kill"}));
    EXPECT_EQ(listSize(main, "mouse-release"), 1);
    journal().clear();
    EXPECT_EQ(run(main, "mouse-release"), "");
    EXPECT_EQ(journal(), (Lines{"rec note"}));

    // The last command of a list going away takes the list with it.
    CTestRecorder::victim =
        command(main, "only", {{"on-event", "e"}, {"run-event", "kill"}, {"run-event-target", "rec"}});
    EXPECT_EQ(run(main, "e"), "");
    EXPECT_EQ(listSize(main, "e"), 0);
}

// An action that destroys the view ends the run: nothing of the view or of
// its commands is touched afterwards (the sanitizer builds check the memory).
TEST_F(ViewCommandTest, ActionDestroyingTheViewEndsTheRun) {
    CTestView* doomed = view(main, "doomed");
    // The "set-attr" action leaves this same command something to do on the view after the kill,
    // and the next command leaves the run something to do as well. Both must be dropped.
    command(doomed, "kill",
            {{"on-event", "mouse-release"},
             {"run-event", "kill"},
             {"run-event-target", "rec"},
             {"set-attr", "after"},
             {"set-attr-value", "1"}});
    command(doomed, "note", {{"on-event", "mouse-release"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    CTestRecorder::victim = doomed;
    // Losing the view in the middle of a run ends it quietly and is not reported as an error.
    EXPECT_EQ(run(doomed, "mouse-release"), "");
    EXPECT_EQ(journal(), (Lines{"rec kill"}));
    EXPECT_EQ(main->findChild("doomed"), nullptr);
}

TEST_F(ViewCommandTest, StateActionsReachTheStateTarget) {
    CTestView* other = view(main, "other", {{"has-view-states", "true"}});
    main->ensureStateRecord();
    // A target that is empty, missing or not a view changes no state at all; unlike "set-attr"
    // further down, there is no fallback to the command's view.
    struct Case {
        const char* target;
        bool onMain, onOther;
    } cases[] = {{".", true, false},
                 {"main.other", false, true},
                 {"", false, false},
                 {"rec", false, false},
                 {"nosuch", false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        CViewCommand* c =
            command(main, "c", {{"on-event", "go"}, {"set-state", "pushed  active"}, {"state-target", k.target}});
        EXPECT_EQ(run(main, "go"), "");
        EXPECT_EQ(main->isStateActive("pushed"), k.onMain);
        EXPECT_EQ(main->isStateActive("active"), k.onMain);
        EXPECT_EQ(other->isStateActive("pushed"), k.onOther);
        // Left in place, this command would run again with the next case's and set states on the
        // wrong view.
        c->destroy();
        EXPECT_EQ(main->unsetState("pushed active", true), nullptr);
        EXPECT_EQ(other->unsetState("pushed active", true), nullptr);
    }

    // No state target is given here, so the template's "." applies and the actions work on the
    // view itself.
    command(main, "unset", {{"on-event", "off"}, {"unset-state", "active"}});
    command(main, "toggle", {{"on-event", "flip"}, {"toggle-state", "pushed"}});
    EXPECT_EQ(main->setState("active pushed", true), nullptr);
    EXPECT_EQ(run(main, "off"), "");
    EXPECT_FALSE(main->isStateActive("active"));
    EXPECT_TRUE(main->isStateActive("pushed"));
    EXPECT_EQ(run(main, "flip"), "");
    EXPECT_FALSE(main->isStateActive("pushed"));
    EXPECT_EQ(run(main, "flip"), "");
    EXPECT_TRUE(main->isStateActive("pushed"));
}

TEST_F(ViewCommandTest, ConditionsReadActiveStatesAndWaitForTheMorph) {
    // The window's "render" reaches the view directly.
    root->setEventBridge(new CCommandDirectBridge(), platform::threadSelf());
    make(main, "ui:view-state", "active",
         {{"state-name", "active"}, {"state-attrs", "color-state"}, {"color-state", "On"}});
    command(
        main, "when-set",
        {{"on-event", "go"}, {"condition-state-set", "active"}, {"run-event", "note"}, {"run-event-target", "rec"}});
    command(
        main, "when-unset",
        {{"on-event", "go"}, {"condition-state-unset", "active"}, {"run-event", "other"}, {"run-event-target", "rec"}});
    EXPECT_EQ(run(main, "go"), "");
    // The state is not active, so only the command that requires it to be unset runs.
    EXPECT_EQ(journal(), (Lines{"rec other"}));

    journal().clear();
    EXPECT_EQ(main->setState("active", true), nullptr);
    ASSERT_TRUE(main->isStateChangeRunning());  // settles at the next frame
    EXPECT_EQ(run(main, "go"), "");
    // While the change is still running neither condition holds, so an event in between triggers
    // neither command.
    EXPECT_TRUE(journal().empty());

    // One rendered frame finishes the change, after which the "set" condition holds.
    EXPECT_EQ(takeAll(window->sendEvent("render", false)), "");
    ASSERT_FALSE(main->isStateChangeRunning());
    EXPECT_EQ(run(main, "go"), "");
    EXPECT_EQ(journal(), (Lines{"rec note"}));
}

// "true" and "1" count as set and become 0. "false", an absent attribute and a text such as "abc"
// count as unset and become 1.
TEST_F(ViewCommandTest, ToggleAttrWritesTheInverseAsAnInteger) {
    struct Case {
        const char* before;  // null: absent
        const char* after;
    } cases[] = {{"true", "0"}, {nullptr, "1"}, {"false", "1"}, {"1", "0"}, {"abc", "1"}};
    for (const Case& k : cases) {
        // A missing target falls back to the view.
        for (const char* target : {".", "nosuch"}) {
            SCOPED_TRACE(std::string(k.before ? k.before : "absent") + " " + target);
            CTestView* t = k.before ? view(main, "t", {{"flag", k.before}}) : view(main, "t");
            command(t, "c", {{"on-event", "go"}, {"toggle-attr", "flag"}, {"toggle-attr-target", target}});
            EXPECT_EQ(run(t, "go"), "");
            EXPECT_EQ(text(t, "flag"), k.after);
            ASSERT_NE(t->findAttr("flag"), nullptr);
            // The result is an integer even where the attribute held a text such as "true" before.
            EXPECT_EQ(t->findAttr("flag")->type(), CAttrValue::kInt);
            // The name "t" is used again by the next round.
            t->destroy();
        }
    }
    // Another object as the target.
    command(main, "c", {{"on-event", "go"}, {"toggle-attr", "flag"}, {"toggle-attr-target", "rec"}});
    EXPECT_EQ(run(main, "go"), "");
    EXPECT_EQ(text(rec, "flag"), "1");
    EXPECT_FALSE(main->hasAttr("flag"));
}

TEST_F(ViewCommandTest, SetAttrFallsBackToTheView) {
    CTestView* v = view(main, "v");
    struct Case {
        const char* target;
        CObject* expected;
    } cases[] = {{"", v}, {"nosuch", v}, {"rec", rec}, {"^", main}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        CViewCommand* c = command(
            v, "c",
            {{"on-event", "go"}, {"set-attr", "label"}, {"set-attr-value", "hi"}, {"set-attr-target", k.target}});
        EXPECT_EQ(run(v, "go"), "");
        EXPECT_EQ(text(k.expected, "label"), "hi");
        // Emptied after each case, because the first two cases share an object and a label left
        // over would let the second one pass.
        EXPECT_EQ(set(k.expected, "label", ""), "");
        c->destroy();
    }
    // The attribute's handler runs.
    command(v, "hide", {{"on-event", "hide"}, {"set-attr", "is-visible"}, {"set-attr-value", "false"}});
    EXPECT_EQ(run(v, "hide"), "");
    // Searched for instead of compared as a whole, since the view may have journalled other events
    // as well.
    EXPECT_NE(std::find(journal().begin(), journal().end(), "v hidden"), journal().end());
}

TEST_F(ViewCommandTest, ResetSharedAttrStoresItsDefault) {
    // Comes before the attribute is created, so that the test's value does not end up in the
    // user's own preferences.
    qeltest::usePrivatePrefsFolder("tesk-view-command");
    auto* shared = dynamic_cast<CSharedAttribute*>(make(
        root, "core:shared-attribute", "zoom",
        {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", "view-command-zoom"}, {"def-value", "100"}}));
    ASSERT_NE(shared, nullptr);
    // Must differ from the default of 100, or the reset would change nothing that can be seen.
    shared->setValue("150");
    // Reads the store itself and not the attribute object, so the test shows that the default was
    // really written. "none" would mean that the key is missing.
    const auto stored = [&] { return utf8(appDataReadString(shared->getStore(), shared->getKey(), "none")); };
    ASSERT_EQ(stored(), "150");
    // A path to an object of another class is skipped.
    command(main, "other", {{"on-event", "go"}, {"reset-shared-attr", "rec"}});
    command(main, "c", {{"on-event", "go"}, {"reset-shared-attr", "zoom"}});
    EXPECT_EQ(run(main, "go"), "");
    EXPECT_EQ(stored(), "100");
}

TEST_F(ViewCommandTest, BridgedRunEventGoesThroughTheTargetsBridge) {
    platform::mainThreadLock();
    // With the manual clock the loop works only when the test calls it, so nothing can arrive
    // before the checks say so.
    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previous = platform::setMainLoop(&loop);
    CObject* bridge = make(root, "ui:ui-event-bridge", "bridge");
    CObject* far = make(bridge, "test:recorder", "far");
    command(main, "c",
            {{"on-event", "mouse-press"},
             {"run-event", "note"},
             {"run-event-target", "bridge.far"},
             {"run-event-forward-params", "x"},
             {"is-run-event-bridged", "true"}});
    CAttrMap ev;
    ev.setInt("x", 3);
    EXPECT_EQ(run(main, "mouse-press", &ev), "");
    // The run has already reported success, but the event is only queued until the loop makes a
    // pass.
    EXPECT_TRUE(journal().empty());
    loop.runOnePass();
    EXPECT_EQ(journal(), (Lines{"far note"}));
    EXPECT_EQ(CTestRecorder::last["x"], "3");
    // The sender and the listener entries were not part of the command's parameters; they are
    // added on the way through the bridge.
    EXPECT_EQ(CTestRecorder::last["sender"], "main");
    EXPECT_EQ(CTestRecorder::last["listener"], "bridge.far");
    EXPECT_EQ(CTestRecorder::last["listener-id"], std::to_string(far->getObjectNumber()));
    EXPECT_EQ(CTestRecorder::last["listener-proc"], "note");

    // The tree is destroyed while the loop is still installed, and one more pass handles what that
    // may have queued. `root` is cleared because the object it pointed to is gone.
    root->destroy();
    root = nullptr;
    loop.runOnePass();
    // The loop is a local object, so the previous one has to be back in place before this function
    // returns.
    platform::setMainLoop(previous);
    platform::mainThreadUnlock();
}

}  // namespace

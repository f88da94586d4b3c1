/*
 * Checks references that an owner object holds to another object by name: how the name is chosen,
 * how it is looked up in the object tree, and what follows when the object found changes. init
 * binds a reference, resolve searches again or reuses what it kept, and reset lets go. The fixture
 * places an owner with a typed and an untyped reference under ui. Events of the test objects write
 * to a shared call log, so the tests compare its lines, or the captured log output, to see which
 * events ran and how often.
 */
#include <gtest/gtest.h>

#include <functional>

#include "EventTestUtil.h"

using namespace qel;
using namespace qeltest;

using Lines = std::vector<std::string>;

namespace {

class TargetTest : public EventTreeTest {
protected:
    // The base part is set up before make uses ui, and the call log is emptied last, so a test
    // sees only lines caused by its own steps.
    void SetUp() override {
        EventTreeTest::SetUp();
        owner = static_cast<CTestTargetOwner*>(make(ui, "test:target-owner", "owner"));
        calls().clear();
    }
    // Not deleted by the fixture; the test that destroys the owner sets this to null itself.
    CTestTargetOwner* owner = nullptr;
};

}  // namespace

TEST_F(TargetTest, NameComesFromTheOwnersAttributeOrTheDefault) {
    // This object sits directly under root while the owner is under ui, so finding it by its bare
    // name shows that the path does not start at the owner.
    CObject* dflt = make(root, "test:listener", "dflt");
    // A name attribute the owner lacks: empty name, even with a default.
    owner->typed.init(owner, "dflt", "", nullptr, "peer");
    EXPECT_EQ(utf8(owner->typed.getTargetName()), "");
    EXPECT_EQ(owner->typed.resolve(), nullptr);
    // No name attribute: the default name, a path from the tree's root.
    owner->typed.init(owner, "dflt", "", nullptr, "");
    EXPECT_EQ(owner->typed.resolve(), dflt);
    // The attribute once present wins, with relative paths.
    CObject* sib = make(ui, "test:listener", "sib");
    // '^' leads to the owner's parent: the owner is ui.owner, so '^.sib' ends at ui.sib, the
    // resolved name checked below.
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "^.sib", true)), "");
    owner->typed.init(owner, "dflt", "", nullptr, "peer");
    EXPECT_EQ(owner->typed.resolve(), sib);
    EXPECT_EQ(utf8(owner->typed.getResolvedName()), "ui.sib");
    // Paths into the shared tree.
    owner->any.init(owner, "shared::project", "", nullptr, "");
    ASSERT_NE(owner->any.resolve(), nullptr);
    EXPECT_EQ(owner->any.resolve(), CObject::getSharedRoot()->findChild("project"));
}

TEST_F(TargetTest, ChangeEventRunsOncePerDistinctTarget) {
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "t", true)), "");
    // After the owner come the default name, the change event, the object that event runs on
    // (null: the owner) and the attribute that holds the name. The event already runs inside init.
    owner->typed.init(owner, "", "changed", nullptr, "peer");
    EXPECT_EQ(calls(), (Lines{"owner changed"}));  // also without a target
    EXPECT_EQ(owner->typed.resolve(), nullptr);
    // The run in init covered the state without a target, so finding null again adds no line.
    EXPECT_EQ(calls().size(), 1u);

    CObject* t = make(root, "test:listener", "t");
    EXPECT_EQ(owner->typed.resolve(), t);
    EXPECT_EQ(owner->typed.resolve(), t);
    // One more run for the step from null to t; the second resolve finds the same object and stays
    // silent.
    EXPECT_EQ(calls().size(), 2u);
    t->destroy();
    EXPECT_EQ(owner->typed.resolve(), nullptr);
    // Losing the target is a change as well: null, t, null make three runs.
    EXPECT_EQ(calls().size(), 3u);

    // The change event may run on another object; its errors are logged.
    CObject* other = make(root, "test:target-owner", "other");
    calls().clear();
    owner->typed.init(owner, "", "changed", other, "peer");
    EXPECT_EQ(calls(), (Lines{"other changed"}));
    CLogCapture log;
    owner->typed.init(owner, "", "no-such-event", nullptr, "peer");
    // An ASSERT, because lines[0] must not be read from an empty list.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "Unknown event 'no-such-event'.");
}

TEST_F(TargetTest, MissingOrWrongClassTargetIsReportedWhenAsked) {
    make(root, "core:object", "plain");
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "plain", true)), "");
    owner->typed.init(owner, "", "", nullptr, "peer");
    CLogCapture log;
    EXPECT_EQ(owner->typed.resolve(), nullptr);  // found, but not a listener
    EXPECT_TRUE(log.lines.empty());
    // The flag affects the log and not the result: the same lookup returns null before and after.
    // It also stays on when the attribute changes further down.
    owner->typed.setReportMissing(true);
    EXPECT_EQ(owner->typed.resolve(), nullptr);
    EXPECT_EQ(log.lines, (Lines{"Target object not found: plain (attr: peer)", "Owner: ui.owner"}));
    // The untyped reference accepts any class.
    owner->any.init(owner, "", "", nullptr, "peer");
    EXPECT_EQ(owner->any.resolve(), root->findChild("plain"));

    log.lines.clear();
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "gone", true)), "");
    // Two reports add up here: the lookup writes its two lines about the missing target, then
    // getChecked adds three of its own. It still returns null, so a caller has to cope with that.
    EXPECT_EQ(owner->typed.getChecked(), nullptr);
    EXPECT_EQ(log.lines, (Lines{"Target object not found: gone (attr: peer)", "Owner: ui.owner",
                                "NULL pointer usage detected!", "Owner: ui.owner", "ObjectName: gone"}));

    // After reset nothing is bound and nothing is reported.
    log.lines.clear();
    owner->typed.reset();
    EXPECT_EQ(owner->typed.resolve(), nullptr);
    EXPECT_TRUE(log.lines.empty());
}

// The object found is kept between resolutions; every change of a tree or of
// the owner's attributes makes the next one search again.
TEST_F(TargetTest, AKeptResolutionFollowsEveryChangeOfTheTree) {
    auto none = [] { return static_cast<CObject*>(nullptr); };
    // One row per kind of change. The pointer handed to after is the one before returned, so it
    // may be null.
    struct Case {
        const char* name;
        const char* path;
        // Builds what the path finds first (null: nothing).
        std::function<CObject*()> before;
        // Changes the tree or the name; what the path finds afterwards.
        std::function<CObject*(CObject*)> after;
    };
    const Case cases[] = {
        {"target destroyed", "a", [&] { return make(root, "test:listener", "a"); },
         [&](CObject* found) {
             found->destroy();
             return none();
         }},
        {"target added", "a", none, [&](CObject*) { return make(root, "test:listener", "a"); }},
        {"same name again", "a", [&] { return make(root, "test:listener", "a"); },
         [&](CObject* found) {
             // The path text stays the same, so only a new search finds the replacement; a pointer
             // kept from before would refer to a destroyed object.
             found->destroy();
             return make(root, "test:listener", "a");
         }},
        {"the next of a numbered name", "a",
         [&] {
             CObject* first = make(root, "test:listener", "a");
             // While 'a' exists the lookup takes it. Once it is gone the same path 'a' arrives at
             // 'a#3', so a numbered name also matches the plain one.
             make(root, "test:listener", "a#3");
             return first;
         },
         [&](CObject* found) {
             found->destroy();
             return root->findChild("a#3");
         }},
        {"a child deeper down", "^.box.a",
         [&] {
             // The first search ends in an empty box. The later change happens inside box and not
             // in ui or root, so a kept miss has to give way to changes at deeper levels too.
             make(ui, "core:object", "box");
             return none();
         },
         [&](CObject*) { return make(ui->findChild("box"), "test:listener", "a"); }},
        {"its owner gone", "^.box.a", [&] { return make(make(ui, "core:object", "box"), "test:listener", "a"); },
         [&](CObject*) {
             // The target is not destroyed directly here but goes with its parent.
             ui->findChild("box")->destroy();
             return none();
         }},
        {"the name attribute changed", "a",
         [&] {
             make(root, "test:listener", "b");
             return make(root, "test:listener", "a");
         },
         [&](CObject*) {
             // No init follows, so resolve has to notice the new attribute value by itself.
             EXPECT_EQ(takeAll(owner->setAttribute("peer", "b", true)), "");
             return root->findChild("b");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takeAll(owner->setAttribute("peer", c.path, true)), "");
        owner->typed.init(owner, "", "", nullptr, "peer");
        CObject* first = c.before();
        EXPECT_EQ(owner->typed.resolve(), first);
        // Asks again with nothing changed, the situation in which a kept result, or a kept null,
        // may be reused.
        EXPECT_EQ(owner->typed.resolve(), first);
        CObject* second = c.after(first);
        EXPECT_EQ(owner->typed.resolve(), second);
        // Removes whatever the row made so that the next one starts without these names. A row
        // makes only some of them, hence the null checks.
        for (const char* name : {"a", "a#3", "b"})
            if (CObject* o = root->findChild(name)) o->destroy();
        if (CObject* box = ui->findChild("box")) box->destroy();
        EXPECT_EQ(owner->typed.resolve(), nullptr);
    }
}

// A path into the shared tree follows the shared root.
TEST_F(TargetTest, AKeptResolutionFollowsTheSharedRoot) {
    owner->any.init(owner, "shared::project", "", nullptr, "");
    CObject* shared = CObject::getSharedRoot();
    ASSERT_NE(owner->any.resolve(), nullptr);
    EXPECT_EQ(owner->any.resolve(), shared->findChild("project"));
    // Only EXPECT checks stand between here and the call that restores the root, so a failed check
    // cannot skip the restoring.
    CObject::setSharedRoot(ui);
    EXPECT_EQ(owner->any.resolve(), nullptr);
    CObject* project = make(ui, "core:object", "project");
    EXPECT_EQ(owner->any.resolve(), project);
    CObject::setSharedRoot(shared);
    EXPECT_EQ(owner->any.resolve(), shared->findChild("project"));
}

TEST_F(TargetTest, ListenedEventsFollowTheTargetName) {
    CObject* a = make(root, "test:listener", "a");
    CObject* b = make(root, "test:listener", "b");
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "a", true)), "");
    owner->typed.init(owner, "", "", nullptr, "peer");
    // The first name is the target's event, the second the owner's event that answers it. 'hit'
    // logs the event heard and its argument, so go with 1 gives 'owner hit go 1'; 'plain' logs no
    // details.
    owner->typed.listen("go", "hit");
    owner->typed.listen("stop", "plain");
    EXPECT_EQ(takeAll(send(a, "go", "1")), "");
    EXPECT_EQ(takeAll(a->sendEvent("stop", false)), "");
    EXPECT_EQ(calls(), (Lines{"owner hit go 1", "owner plain"}));

    // Renamed and bound again: both events move to the new target.
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "b", true)), "");
    // listen is not called again: init carries the existing registrations over to the new name.
    owner->typed.init(owner, "", "", nullptr, "peer");
    EXPECT_EQ(utf8(owner->typed.getListenedName()), "b");
    calls().clear();
    EXPECT_EQ(takeAll(send(a, "go", "2")), "");
    EXPECT_EQ(takeAll(a->sendEvent("stop", false)), "");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(takeAll(send(b, "go", "3")), "");
    EXPECT_EQ(takeAll(b->sendEvent("stop", false)), "");
    EXPECT_EQ(calls(), (Lines{"owner hit go 3", "owner plain"}));

    // Registration is by name: a target made later is heard too.
    b->destroy();
    CObject* b2 = make(root, "test:listener", "b");
    calls().clear();
    EXPECT_EQ(takeAll(send(b2, "go", "4")), "");
    EXPECT_EQ(calls(), (Lines{"owner hit go 4"}));

    // reset drops the registrations.
    owner->typed.reset();
    calls().clear();
    EXPECT_EQ(takeAll(send(b2, "go", "5")), "");
    EXPECT_TRUE(calls().empty());
    // Silence alone would not show leftovers, so the event server must also be left without
    // channels.
    EXPECT_EQ(root->getEventServer()->channelCount(), 0);
}

TEST_F(TargetTest, AreaUpdateListenersAskEachNewTargetForUpdates) {
    CObject* a = make(root, "test:listener", "a");
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "a", true)), "");
    owner->typed.init(owner, "", "", nullptr, "peer");
    // Listening to this event gives resolve an extra duty: a newly found target is asked for its
    // area, which that target logs as 'a area-request'. Resolving the same target twice asks once.
    owner->typed.listen("view-area-update", "hit");
    EXPECT_TRUE(owner->typed.listensToAreaUpdates());
    EXPECT_EQ(owner->typed.resolve(), a);
    EXPECT_EQ(owner->typed.resolve(), a);
    EXPECT_EQ(calls(), (Lines{"a area-request"}));
    a->destroy();
    EXPECT_EQ(owner->typed.resolve(), nullptr);
    CObject* a2 = make(root, "test:listener", "a");
    // The new object has the old name but counts as a new target, so the log grows from one
    // request to two.
    EXPECT_EQ(owner->typed.resolve(), a2);
    EXPECT_EQ(calls(), (Lines{"a area-request", "a area-request"}));
}

TEST_F(TargetTest, OwnerDestroyedWithItsReferencesBound) {
    CObject* a = make(root, "test:listener", "a");
    EXPECT_EQ(takeAll(owner->setAttribute("peer", "a", true)), "");
    owner->typed.init(owner, "", "", nullptr, "peer");
    owner->typed.listen("go", "hit");
    // The second reference reaches the same target through its default name, so two registrations
    // for 'go' have to disappear with the owner.
    owner->any.init(owner, "a", "", nullptr, "");
    owner->any.listen("go", "plain");
    owner->destroy();
    // The pointer is stale after destroy; the checks below use only root and the target.
    owner = nullptr;
    EXPECT_EQ(root->getEventServer()->channelCount(), 0);
    EXPECT_EQ(takeAll(send(a, "go", "1")), "");
    EXPECT_TRUE(calls().empty());
}

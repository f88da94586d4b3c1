/*
 * Checks the object tree end to end: child naming, ownership and destruction, events, attribute
 * handlers, class registration, templates, path lookup, expressions, links and schemes. Tests
 * build objects under the fixture's root. Those of class test:recorder write handler runs and
 * destructions to a journal, whose exact order is then compared. Calls that can fail return an
 * error trace, which the take helpers turn into text, with "" meaning success. add() leaves an
 * object before init(), so its deferred handlers wait, while make() takes it past initChilds().
 * The shared root and the class registry outlive a single test, so a test that swaps the shared
 * root must put it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectTestUtil.h"

using namespace qel;
using namespace qeltest;

using ObjectTree = ObjectTreeTest;

// --- tree

TEST_F(ObjectTree, NamesChildrenWithIndexes) {
    // A free index is kept as asked, and a taken one is replaced by the highest index in use plus
    // one. The second "item" collides with index 0 and gets 1. "item#5" is free, so its repeat
    // gets 6. "item#0" means the plain "item", so it collides too and gets 7. The gap at 2 to 4 is
    // not filled.
    CObject* a = add(root, "core:object", "item");
    CObject* b = add(root, "core:object", "item");
    CObject* c = add(root, "core:object", "item#5");
    CObject* d = add(root, "core:object", "item#5");
    CObject* e = add(root, "core:object", "item#0");
    EXPECT_EQ(utf8(a->getFullName()), "item");
    EXPECT_EQ(utf8(b->getFullName()), "item#1");
    EXPECT_EQ(utf8(c->getFullName()), "item#5");
    EXPECT_EQ(utf8(d->getFullName()), "item#6");
    EXPECT_EQ(utf8(e->getFullName()), "item#7");  // index 0 taken: past the highest

    // "item#0" and "item" are the same child. A bare "#" picks the highest index, here 7, which is
    // e. An index that is not a number, or that lies in a gap, finds nothing.
    struct Case {
        const char* name;
        CObject* expect;
    } cases[] = {{"item", a},  {"item#0", a},       {"item#1", b},       {"item#6", d},
                 {"item#", e}, {"item#x", nullptr}, {"item#2", nullptr}, {"other", nullptr}};
    for (const Case& k : cases) EXPECT_EQ(root->findChild(k.name), k.expect) << k.name;
    EXPECT_EQ(root->getChildCount(), 5);
}

TEST_F(ObjectTree, FullNamesChainFromTheRoot) {
    CObject* a = add(root, "core:object", "a");
    CObject* b = add(a, "core:object", "b");
    EXPECT_EQ(utf8(root->getFullName()), "");
    // The root's empty full name is not stored as an attribute, so code that reads "full-name"
    // from the root must cope with its absence.
    EXPECT_FALSE(root->hasAttr("full-name"));
    EXPECT_EQ(utf8(a->getFullName()), "a");
    EXPECT_EQ(utf8(b->getFullName()), "a.b");
    EXPECT_EQ(utf8(b->getName()), "b");
    EXPECT_EQ(b->getOwner(), a);
    EXPECT_EQ(b->getRoot(), root);
    EXPECT_EQ(b->getEventServer(), root->getEventServer());

    // Ancestors are given by full name. The root's name is "", so it matches as an ancestor of b,
    // while an object is not its own descendant unless the isSameOr form is used.
    EXPECT_TRUE(b->isDescendantOf("a"));
    EXPECT_TRUE(b->isDescendantOf(""));
    EXPECT_FALSE(b->isDescendantOf("a.b"));
    EXPECT_TRUE(b->isSameOrDescendantOf("a.b"));
    // "ab" starts with the text "a" but is a sibling. The match has to end at a dot, so a plain
    // prefix comparison would fail here.
    CObject* ab = add(root, "core:object", "ab");
    EXPECT_FALSE(ab->isDescendantOf("a"));
}

TEST_F(ObjectTree, ObjectNumbersComeFromTheTreeServer) {
    CObject* a = add(root, "core:object", "a");
    CObject* b = add(a, "core:object", "b");
    // Numbers are handed out in order of creation across the tree, starting with 0 for the root,
    // and do not depend on depth.
    EXPECT_EQ(root->getObjectNumber(), 0);
    EXPECT_EQ(a->getObjectNumber(), 1);
    EXPECT_EQ(b->getObjectNumber(), 2);

    CObject* other = new CObject();
    other->initRoot(new CNotifyServer());
    EXPECT_NE(other->getTreeId(), root->getTreeId());
    EXPECT_EQ(CNotifyServer::findServer(other->getTreeId()), other->getEventServer());
    // The id is copied first because other cannot be read after destroy(). The lookup then shows
    // that destroying the root also removes its server from the id table.
    const int32_t id = other->getTreeId();
    other->destroy();
    EXPECT_EQ(CNotifyServer::findServer(id), nullptr);

    CObject* serverless = new CObject();
    serverless->initRoot(nullptr);
    CObject* c = add(serverless, "core:object", "c");
    EXPECT_EQ(c->getObjectNumber(), -1);
    serverless->destroy();
}

TEST_F(ObjectTree, ReadOnlyOwnerRefusesChildren) {
    CObject* a = make(root, "core:object", "a");
    // Without a shared root, initChilds locks the object.
    CObject* shared = CObject::getSharedRoot();
    // The shared root is static, so the swap reaches beyond this test. It is put back right after
    // the one make() that needs it, before anything else looks it up.
    CObject::setSharedRoot(nullptr);
    CObject* locked = make(root, "core:object", "locked");
    CObject::setSharedRoot(shared);
    EXPECT_TRUE(locked->isReadOnly());
    EXPECT_FALSE(a->isReadOnly());

    // Starts as null so that the later check shows a refused addChild() leaves no object behind in
    // the output pointer.
    CObject* c = nullptr;
    EXPECT_EQ(takeMessage(locked->addChild(&c, "core:object", "c", false)), "Error adding child to read-only object.");
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(locked->getChildCount(), 0);
    // Read-only objects ignore attribute changes without an error.
    EXPECT_EQ(locked->setAttribute("x", "1", true), nullptr);
    EXPECT_EQ(locked->setAttrInt("y", 1, true), nullptr);
    EXPECT_FALSE(locked->hasAttr("x"));
    EXPECT_FALSE(locked->hasAttr("y"));
}

TEST_F(ObjectTree, UnknownTagsGivePlainObjectsAndOneLogLine) {
    // Has to exist before the first add(), because it sees only what is logged during its
    // lifetime.
    CLogCapture log;
    CObject* a = add(root, "nowhere:thing", "a");
    CObject* t = add(a, "template", "t");
    CObject* c = add(a, "content", "c");
    CObject* r = add(a, "test:recorder", "r");
    // typeid on the dereferenced pointer gives the dynamic class, so this also fails for a class
    // derived from CObject, which a dynamic_cast would let through.
    EXPECT_EQ(typeid(*a), typeid(CObject));
    EXPECT_EQ(typeid(*t), typeid(CObject));
    EXPECT_EQ(typeid(*c), typeid(CObject));
    EXPECT_NE(dynamic_cast<CTestRecorder*>(r), nullptr);
    EXPECT_EQ(utf8(a->getClassTag()), "nowhere:thing");
    // Four objects were added but only the unknown tag logs. "template" and "content" also give
    // plain objects, yet they do so silently.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Creating CObject 'a' (tag 'nowhere:thing')");

    add(a, "nowhere:other", "b");
    ASSERT_EQ(log.lines.size(), 2u);
    // The part after "//" is the owner's full name. It is left out in the first line because that
    // owner is the root, whose name is empty.
    EXPECT_EQ(log.lines[1], "Creating CObject 'b' (tag 'nowhere:other') // a");
}

TEST_F(ObjectTree, DestroyRemovesTheSubtreeLastChildFirst) {
    // The journal entries carry full names such as "~p.three", so the owner chain must still be in
    // place while a child is being destroyed. Removing p from its owner before its children go
    // would change these names.
    CObject* p = add(root, "test:recorder", "p");
    add(p, "test:recorder", "one");
    add(p, "test:recorder", "two");
    add(p, "test:recorder", "three");
    CObject* keep = add(root, "core:object", "keep");
    p->destroy();
    EXPECT_EQ(journal(), (std::vector<std::string>{"~p.three", "~p.two", "~p.one", "~p"}));
    EXPECT_EQ(root->getChildCount(), 1);
    EXPECT_EQ(root->getChild(0), keep);
    EXPECT_EQ(root->findChild("p"), nullptr);
    // The freed name can be used again without a suffix.
    EXPECT_EQ(utf8(add(root, "core:object", "p")->getFullName()), "p");
}

namespace {

// A bridge that keeps what is posted to it.
class CKeepBridge : public CObjectEventBridge {
public:
    CErrorTrace* postEvent(const CAttrMap& attrs) override {
        // Stores a copy, since attrs is only a reference to the caller's set and the test reads it
        // after postEvent() has returned.
        posted.push_back(attrs);
        return nullptr;
    }
    // Kept in posting order, so that a test can later play an entry back through runEvent().
    std::vector<CAttrMap> posted;
};

}  // namespace

TEST_F(ObjectTree, ReleaseChildBridgedGoesThroughTheNearestBridge) {
    CObject* a = add(root, "core:object", "a");
    CObject* b = add(a, "test:recorder", "b");
    // No bridge among the owners: nothing happens.
    b->releaseChildBridged();
    EXPECT_EQ(a->getChildCount(), 1);

    CKeepBridge* bridge = new CKeepBridge();
    root->setEventBridge(bridge, platform::threadSelf());
    // The result is the object that carries the bridge, not the bridge itself. The search starts
    // at b and climbs over a to the root.
    EXPECT_EQ(b->findEventBridge(), root);
    b->releaseChildBridged();
    ASSERT_EQ(bridge->posted.size(), 1u);
    // This reference points into the vector, so another post could move the element and leave the
    // reference dangling. No further event is posted while ev is in use.
    CAttrMap& ev = bridge->posted[0];
    EXPECT_EQ(utf8(ev.getString("sender")), "a.b");
    EXPECT_EQ(utf8(ev.getString("listener")), "a");
    // The event names its listener both by full name and by object number.
    EXPECT_EQ(ev.getInt("listener-id"), a->getObjectNumber());
    EXPECT_EQ(utf8(ev.getString("listener-proc")), "release-child-bridged");
    EXPECT_EQ(a->getChildCount(), 1);  // not yet

    // Delivery on the bridge's thread runs the owner's handler.
    EXPECT_EQ(takeAll(a->runEvent("release-child-bridged", &ev)), "");
    // The child goes only now, when the handler runs on its owner. Posting alone left the count at
    // 1, so a caller may not assume the child is gone once releaseChildBridged() returns.
    EXPECT_EQ(a->getChildCount(), 0);
    EXPECT_EQ(journal(), (std::vector<std::string>{"~a.b"}));

    // A sender that is gone, or that is not below the listener, is ignored.
    EXPECT_EQ(takeAll(a->runEvent("release-child-bridged", &ev)), "");
    // Here the sender is the listener itself. It exists, but it is not below a, so the handler
    // must leave it alone.
    CAttrMap self;
    self.setString("sender", "a");
    EXPECT_EQ(takeAll(a->runEvent("release-child-bridged", &self)), "");
    EXPECT_EQ(root->findChild("a"), a);
}

TEST_F(ObjectTree, RunEventFindsTheClassHandler) {
    CObject* r = add(root, "test:recorder", "r");
    EXPECT_EQ(takeAll(r->runEvent("ping")), "");
    EXPECT_EQ(takeAll(r->runEvent("ping-attrs")), "");  // an empty set for a handler that takes one
    EXPECT_EQ(journal(), (std::vector<std::string>{"ping r", "ping-attrs 0"}));
    // A name without a handler is an error and not a silent no-op. The trace holds the message in
    // its first line, and the source position and the object's full name in its second.
    CErrorTrace* e = r->runEvent("pong");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->lines[0]), "Unknown event 'pong'.");
    EXPECT_NE(utf8(e->lines[1]).find("Sources/Core/CObject.cpp( "), std::string::npos);
    EXPECT_NE(utf8(e->lines[1]).find(" // r"), std::string::npos);
    // The test owns the returned trace and frees it after the last read of its lines.
    errorTraceFree(e);
}

// --- attributes and handlers

TEST_F(ObjectTree, DeferredHandlersRunInReverseOrderOfFirstAssignment) {
    CObject* r = add(root, "test:recorder", "r");
    // The queue holds names, not values. x and y are queued in that order, and the second
    // assignment to x keeps its old place but changes what its handler will see. Run from the
    // back, this gives y=2 and then x=3. "unbound" has no handler and leaves no entry.
    ASSERT_EQ(takeAll(r->setAttribute("x", "1", false)), "");
    ASSERT_EQ(takeAll(r->setAttribute("y", "2", false)), "");
    ASSERT_EQ(takeAll(r->setAttribute("x", "3", false)), "");
    ASSERT_EQ(takeAll(r->setAttribute("unbound", "4", false)), "");
    EXPECT_TRUE(journal().empty());
    ASSERT_EQ(takeAll(r->init()), "");
    ASSERT_EQ(takeAll(r->createChilds()), "");
    EXPECT_EQ(journal(), (std::vector<std::string>{"r.y=2", "r.x=3"}));
    EXPECT_EQ(r->getState(), 2);

    // Run-now handlers run at once; a later deferred one waits for the next run.
    journal().clear();
    // With true the handler runs inside the call, and with false it is only queued. The object is
    // already past createChilds() here, so nothing runs the queued height until
    // runQueuedAttrHandlers() is called.
    ASSERT_EQ(takeAll(r->setAttrDouble("width", 0.1, true)), "");
    ASSERT_EQ(takeAll(r->setAttrInt("height", 5, false)), "");
    EXPECT_EQ(journal(), (std::vector<std::string>{"r.width=0.1000"}));
    ASSERT_EQ(takeAll(r->runQueuedAttrHandlers()), "");
    EXPECT_EQ(journal(), (std::vector<std::string>{"r.width=0.1000", "r.height=5"}));
}

TEST_F(ObjectTree, HandlerErrorsReturnWithTheObjectAndKeepTheValue) {
    CObject* r = add(root, "test:recorder", "r");
    // The value is stored before its handler runs, and a failing handler does not roll it back.
    // Callers that get an error must expect the attribute to have changed.
    CErrorTrace* e = r->setAttribute("fail", "yes", true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->lines[0]), "handler refused");
    EXPECT_NE(takeAll(e).find(" // r"), std::string::npos);
    EXPECT_EQ(text(r, "fail"), "yes");
    EXPECT_EQ(journal(), (std::vector<std::string>{"refused"}));  // run once, through the adapter
    journal().clear();

    // A failing deferred handler stops the run; the rest stays queued.
    ASSERT_EQ(takeAll(r->setAttribute("x", "1", false)), "");
    // The queue is now x, fail and runs from the back, so fail comes first and stops the run. Its
    // entry is already off the queue by then, which is why the second run handles x alone and does
    // not fail again.
    ASSERT_EQ(takeAll(r->setAttribute("fail", "again", false)), "");
    EXPECT_EQ(takeMessage(r->runQueuedAttrHandlers()), "handler refused");
    EXPECT_EQ(journal(), (std::vector<std::string>{"refused"}));
    ASSERT_EQ(takeAll(r->runQueuedAttrHandlers()), "");
    EXPECT_EQ(journal(), (std::vector<std::string>{"refused", "r.x=1"}));
}

TEST_F(ObjectTree, DerivedRegistrarReplacesAndInheritsBindings) {
    // The derived class binds "color" anew and takes "opacity" over from its base. The recorder
    // checked afterwards shows that the new binding does not leak back into the base class.
    CObject* d = add(root, "test:derived", "d");
    ASSERT_EQ(takeAll(d->setAttribute("color", "red", true)), "");
    ASSERT_EQ(takeAll(d->setAttribute("opacity", "0.5", true)), "");
    EXPECT_EQ(journal(), (std::vector<std::string>{"derived color=red", "d.opacity=0.5"}));
    CObject* r = add(root, "test:recorder", "r");
    ASSERT_EQ(takeAll(r->setAttribute("color", "red", true)), "");
    EXPECT_EQ(journal().back(), "r.color=red");
}

TEST_F(ObjectTree, ApplyAttrMapAssignsInNameOrderAndRunsDeferred) {
    CObject* r = add(root, "test:recorder", "r");
    CAttrMap m;
    // Filled out of name order on purpose: insertion order would queue y, x, width and give a
    // different journal from name order.
    m.setText("y", "2");
    m.setText("x", "1");
    m.setDouble("width", 1.5);
    ASSERT_EQ(takeAll(r->applyAttrMap(m, true)), "");
    // Queued width, x, y (name order); run from the last queued.
    EXPECT_EQ(journal(), (std::vector<std::string>{"r.y=2", "r.x=1", "r.width=1.5000"}));
    // The value went in as a double and must arrive as one, without a detour through text.
    EXPECT_EQ(r->findAttr("width")->type(), CAttrValue::kDouble);
}

// --- registry

TEST(ClassRegistry, DuplicateClassIdKeepsTheFirstCreator) {
    // Plain TEST cases have no fixture to prepare the classes, so the set-up is asked for here.
    ensureObjectTestSetup();
    const CCreatorEntry* before = findCreator("core:object");
    ASSERT_NE(before, nullptr);
    // The function pointer is copied out of the entry, so the later comparison does not depend on
    // what the second registration does to that entry.
    ObjectCreator first = before->creator;
    CErrorTrace* e = CObject::registerCreator("core:object", createObjectOf<CTestRecorder>, CClassInfo::create());
    EXPECT_EQ(takeMessage(e), "Creator for 'core:object' has already been registered.");
    EXPECT_EQ(findCreator("core:object")->creator, first);
}

TEST(ClassRegistry, TableStopsAtTheFirstDuplicate) {
    ensureObjectTestSetup();
    // Ended by the entry with the empty id and null pointers. The third id is already registered,
    // which places the failure in the middle of the table.
    static const CClassIdEntry table[] = {
        {"test:table-a", createObjectOf<CObject>, CObject::registerHandlers},
        {"test:table-b", createObjectOf<CObject>, CObject::registerHandlers},
        {"test:recorder", createObjectOf<CObject>, CObject::registerHandlers},
        {"test:table-d", createObjectOf<CObject>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    EXPECT_EQ(takeMessage(registerClassTable(table)), "Creator for 'test:recorder' has already been registered.");
    // Entries before the duplicate stay registered. There is no rollback, so a caller that sees
    // the error has a partly registered table.
    EXPECT_NE(findCreator("test:table-a"), nullptr);
    EXPECT_NE(findCreator("test:table-b"), nullptr);
    EXPECT_EQ(findCreator("test:table-d"), nullptr);
}

TEST(ClassRegistry, DefaultClassBindsReleaseChildBridged) {
    const CEventHandlerEntry* e = CClassInfo::getDefault()->eventHandlers.get("release-child-bridged");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->takesAttrs);
    EXPECT_EQ(CClassInfo::getDefault()->attrHandlers.count(), 0);
}

// --- createChild and templates

namespace {

// A tree with a template holder "knob" (class test:recorder) loaded from a
// small compiled description.
const uint8_t* knobDescription(uint32_t* size);

}  // namespace

TEST_F(ObjectTree, CreateChildChecksTemplateAndClass) {
    CTestRecorder* r = nullptr;
    // The last flag selects how the tag is read: true means the name of a run-time template, false
    // a class id. An unknown template is refused before a child is made.
    EXPECT_EQ(takeMessage(root->createChild(&r, "nothing", "n", true)), "Run-time template 'nothing' does not exist.");
    EXPECT_EQ(root->getChildCount(), 0);

    // Without a template the tag is the class id.
    CObject* plain = nullptr;
    ASSERT_EQ(takeAll(root->createChild(&plain, "test:recorder", "p", false)), "");
    EXPECT_EQ(plain->getState(), 3);

    // The class can be checked only once the object exists. A recorder is built, found not to be a
    // CAttrDoubler and destroyed again, which leaves "~w" in the journal, a null pointer and no
    // child.
    CAttrDoubler* wrong = nullptr;
    EXPECT_EQ(takeMessage(root->createChild(&wrong, "test:recorder", "w", false)),
              "Object of invalid class created (child tag 'test:recorder', child name 'w').");
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(root->findChild("w"), nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"~w"}));
}

TEST_F(ObjectTree, ChildrenStampedFromATemplate) {
    uint32_t size = 0;
    const uint8_t* data = knobDescription(&size);
    ASSERT_EQ(takeAll(root->loadXMLDataFromMemory(data, size, true, true)), "");
    CObject* holder = root->findChild("knob");
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(root->hasTemplate("knob"));
    CObject* panel = root->findChild("panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->hasTemplate("knob"));  // found through the owners
    EXPECT_FALSE(panel->hasTemplate("slider"));

    // Drops anything journaled during loading, so that the comparison below covers the new child
    // alone.
    journal().clear();
    // Three sources set attributes, and creation beats the template, which beats assignments.
    // Height is 4 in the template and 9 in creation, giving 9. Width is 1 in assignments and 40 in
    // the template, giving 40. Only assignments set x, so it stays "early".
    CAttrMap creation;
    creation.setText("height", "9");  // overrides the template's 4
    CAttrMap assignments;
    assignments.setText("x", "early");
    assignments.setText("width", "1");  // the template's 40 wins over an assignment
    CTestRecorder* k = nullptr;
    // Handlers are queued as width, x, height: the assignments come in name order, and the
    // template's width reuses the place already taken. Run from the back, this gives height, x,
    // width.
    ASSERT_EQ(takeAll(panel->createChild(&k, "knob", "k", true, &creation, &assignments)), "");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->getTemplateOrigin(), holder);
    // The class tag is the template's name, even though the object is a test:recorder.
    EXPECT_EQ(utf8(k->getClassTag()), "knob");
    EXPECT_EQ(k->getState(), 3);
    EXPECT_EQ(text(k, "width"), "40");
    EXPECT_EQ(text(k, "height"), "9");
    EXPECT_EQ(text(k, "x"), "early");
    EXPECT_EQ(text(k, "caption"), "Panel");  // expanded against the new owner
    // Handlers of the assignments and the template ran once each, at createChilds.
    EXPECT_EQ(journal(), (std::vector<std::string>{"k.height=9", "k.x=early", "k.width=40"}));
    // The template's children were built under the new object, fully loaded.
    CObject* label = k->findChild("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(utf8(label->getFullName()), "panel.k.label");
    // The label is one state further than k itself, so a template's children are finished before
    // the caller gets to finish their parent.
    EXPECT_EQ(label->getState(), 4);
    EXPECT_EQ(text(label, "text"), "knob");
    // The holder itself has no children; the body stays unparsed.
    EXPECT_EQ(holder->getChildCount(), 0);
}

namespace {

// Lays out two 32-bit header words, a table of string offsets, the zero-ended strings and then the
// object records, which refer to strings by index. The blob is static and built on the first call
// only, so the returned pointer stays valid after the return, and later calls hand out the same
// bytes.
const uint8_t* knobDescription(uint32_t* size) {
    // Built by hand so that this file does not depend on the compiler:
    // strings: "", "40", "4", "Panel", "caption", "core:object", "height",
    // "knob", "label", "panel", "template", "test:recorder", "text",
    // "title", "width", "{/^ title}", "{/^^ name?knob}"
    static std::vector<uint8_t> blob;
    if (blob.empty()) {
        // A string's position here is its index in the records. Records look it up by text through
        // idx(), so adding an entry does not require renumbering them.
        std::vector<std::string> s = {"",
                                      "4",
                                      "40",
                                      "Panel",
                                      "caption",
                                      "core:object",
                                      "height",
                                      "knob",
                                      "label",
                                      "panel",
                                      "template",
                                      "test:recorder",
                                      "text",
                                      "title",
                                      "width",
                                      "{/^ title}",
                                      "{@/^^ missing?knob}"};
        // A text missing from the list marks the test as failed but does not stop it. Index 0 is
        // returned so that the build can go on.
        auto idx = [&](const char* t) {
            for (size_t i = 0; i < s.size(); ++i)
                if (s[i] == t) return static_cast<uint16_t>(i);
            ADD_FAILURE() << t;
            return static_cast<uint16_t>(0);
        };
        // Writes the low byte first, so 3 becomes 03 00. Bits above the sixteenth are dropped,
        // which limits string indexes and counts to 65535.
        auto p16 = [](std::vector<uint8_t>& b, uint32_t v) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        };
        auto p32 = [](std::vector<uint8_t>& b, uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        uint32_t bytes = 0;
        for (auto& t : s) bytes += static_cast<uint32_t>(t.size() + 1);
        const uint32_t n = static_cast<uint32_t>(s.size());
        p32(blob, n);
        // The second header word covers the offset table and the strings, but not the header. With
        // 17 strings that take 127 bytes including their end bytes, it is 4 * 17 + 127 = 195.
        p32(blob, 4 * n + bytes);
        // Offsets count from the start of the offset table, so the first string lies at 68, just
        // behind the 17 entries. It is empty and takes one byte, which puts "4" at 69 and "40" at
        // 71.
        uint32_t off = 4 * n;
        for (auto& t : s) {
            p32(blob, off);
            off += static_cast<uint32_t>(t.size() + 1);
        }
        for (auto& t : s) {
            blob.insert(blob.end(), t.begin(), t.end());
            blob.push_back(0);
        }
        // Template body: class test:recorder; width 40, height 4, caption
        // "{/^ title}"; one child core:object "label" with text "{@/^^ missing?knob}".
        std::vector<uint8_t> body;
        // The body goes into its own buffer because its length has to be written ahead of it. Its
        // class index takes 32 bits, while the other string indexes take 16.
        p32(body, idx("test:recorder"));
        body.push_back(0);
        p16(body, 3);
        p16(body, idx("width"));
        p16(body, idx("40"));
        p16(body, idx("height"));
        p16(body, idx("4"));
        p16(body, idx("caption"));
        p16(body, idx("{/^ title}"));
        // The child count follows the attribute pairs. Each child starts with tag, name and a flag
        // byte, then has its own attribute count, pairs and child count, so the nesting repeats to
        // any depth.
        p16(body, 1);
        p16(body, idx("core:object"));
        p16(body, idx("label"));
        body.push_back(0);
        p16(body, 1);
        p16(body, idx("text"));
        p16(body, idx("{@/^^ missing?knob}"));
        p16(body, 0);
        // Root: no attributes; children "knob" (template) and "panel".
        p32(blob, 0);
        blob.push_back(0);
        p16(blob, 0);
        p16(blob, 2);
        p16(blob, idx("template"));
        p16(blob, idx("knob"));
        // The flag is 1 where a class index and a length-prefixed body follow, as for the holder,
        // and 0 where attributes and children follow directly, as for "panel".
        blob.push_back(1);
        p16(blob, idx("test:recorder"));
        // The body is 34 bytes long. The stored length lets a reader step over the template to
        // "panel" without parsing it.
        p32(blob, static_cast<uint32_t>(body.size()));
        blob.insert(blob.end(), body.begin(), body.end());
        p16(blob, idx("core:object"));
        p16(blob, idx("panel"));
        blob.push_back(0);
        p16(blob, 1);
        p16(blob, idx("title"));
        p16(blob, idx("Panel"));
        p16(blob, 0);
    }
    *size = static_cast<uint32_t>(blob.size());
    return blob.data();
}

}  // namespace

// --- paths, expressions and links

namespace {

// root
//  +- a (title "A")
//  |   +- b (title "B", fps 30)
//  |   |   +- c
//  |   +- item, item#1
//  +- d
class ObjectPaths : public ObjectTreeTest {
protected:
    // The base set-up has to run first because the objects are made under its root. The journal is
    // cleared last, so that tests do not see entries caused by the assignments made here.
    void SetUp() override {
        ObjectTreeTest::SetUp();
        a = make(root, "core:object", "a");
        b = make(a, "test:recorder", "b");
        c = make(b, "test:recorder", "c");
        item0 = make(a, "core:object", "item");
        item1 = make(a, "core:object", "item");
        d = make(root, "core:object", "d");
        EXPECT_EQ(takeAll(a->setAttribute("title", "A", true)), "");
        EXPECT_EQ(takeAll(b->setAttribute("title", "B", true)), "");
        EXPECT_EQ(takeAll(b->setAttribute("fps", "30", true)), "");
        journal().clear();
    }
    // Stores `expr` in c's attribute and returns its text.
    std::string expand(const char* attr, const char* expr) {
        // The result stays on c, so later expressions in the same test can find it. Tables of
        // cases therefore use a new attribute name for each row.
        EXPECT_EQ(takeAll(c->setAttribute(attr, expr, true)), "") << expr;
        return text(c, attr);
    }
    CObject *a, *b, *c, *item0, *item1, *d;
};

}  // namespace

TEST_F(ObjectPaths, FindObjectWalksPaths) {
    CObject* project = CObject::getSharedRoot()->findChild("project");
    // A plain name starts at the root, so "b" from a finds nothing, while "^" or a leading dot
    // starts at the object itself. Each "^" climbs one owner, and climbing past the root gives
    // null. Doubled and trailing dots are skipped, and "shared::" moves the start to the shared
    // root. An empty path finds nothing, not the object itself.
    struct Case {
        CObject* from;
        const char* path;
        CObject* expect;
    } cases[] = {
        {c, ".", c},
        {c, "^", b},
        {c, "^^", a},
        {c, "^^^", root},
        {c, "^^^^", nullptr},
        {root, "^", nullptr},
        {c, "^^item", item0},
        {c, "^.^.item#1", item1},
        {c, "^^item#", item1},
        {c, "^^item#x", nullptr},
        {d, "a.b", b},
        {d, "/a.b", b},
        {c, "a..b.c", c},
        {c, "a.b.", b},
        {c, ".^", b},
        {c, "a.x", nullptr},
        {c, "shared::project", project},
        {root, "shared::", CObject::getSharedRoot()},
        {c, "", nullptr},
        {a, ".b.c", c},
        {a, "b", nullptr},
        {a, "a.item#1", item1},
    };
    for (const Case& k : cases) EXPECT_EQ(k.from->findObject(k.path), k.expect) << k.path;
}

TEST_F(ObjectPaths, ResolveNameNamesMissingObjects) {
    // The walk goes as far as it can, and then a dot and the unmatched rest are added to the full
    // name reached. "^x.y" from c reaches a.b and gives "a.b.x.y". "m.c" stops at the root, whose
    // name is empty, so the result keeps its leading dot. Climbing past the root gives "".
    struct Case {
        CObject* from;
        const char* path;
        const char* expect;
    } cases[] = {
        {c, "a.m.c", "a.m.c"},
        {c, "a.b.c", "a.b.c"},
        {c, "m.c", ".m.c"},
        {c, "^", "a.b"},
        {c, ".", "a.b.c"},
        {c, "^^^^", ""},
        {c, "", ""},
        {c, "^x.y", "a.b.x.y"},
        {c, "zz/a.b", "a.b"},
        {c, "shared::project", "project"},
        {c, "shared::zz", ".zz"},
    };
    for (const Case& k : cases) EXPECT_EQ(utf8(k.from->resolveName(k.path)), k.expect) << k.path;
}

TEST_F(ObjectPaths, CheckedLookupsReportWhatTheyFound) {
    // The pointer's type sets the class that is accepted: d is a plain object, so it is refused
    // here but found through a CObject pointer below. Messages quote the path as written and then
    // the resolved name.
    CTestRecorder* r = nullptr;
    EXPECT_EQ(takeAll(c->findObjectChecked(&r, "^")), "");
    EXPECT_EQ(r, b);
    EXPECT_EQ(takeMessage(c->findObjectChecked(&r, "a.m.c")), "Unable to find object 'a.m.c' ('a.m.c')");
    EXPECT_EQ(takeMessage(c->findObjectChecked(&r, "d")), "Incompatible type of object 'd' ('d')");
    CObject* any = nullptr;
    EXPECT_EQ(takeAll(c->findObjectChecked(&any, "d")), "");
    EXPECT_EQ(any, d);

    ASSERT_EQ(takeAll(c->setAttribute("target", "^", true)), "");
    ASSERT_EQ(takeAll(c->setAttribute("bad", "a.zz", true)), "");
    ASSERT_EQ(takeAll(c->setAttribute("plain", "d", true)), "");
    EXPECT_EQ(takeAll(c->findObjectByAttr(&r, "target", true)), "");
    EXPECT_EQ(r, b);
    EXPECT_EQ(takeMessage(c->findObjectByAttr(&r, "bad", true)),
              "Name attribute 'bad' refers to a non-existent object 'a.zz' ('a.zz')");
    EXPECT_EQ(takeMessage(c->findObjectByAttr(&r, "plain", true)),
              "Name attribute 'plain' refers to object 'd' ('d') of incompatible type.");
    // Set to a real object first, so the null check below proves that the call clears the pointer
    // when an optional attribute is absent.
    r = static_cast<CTestRecorder*>(b);
    EXPECT_EQ(c->findObjectByAttr(&r, "none", false), nullptr);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(takeMessage(c->findObjectByAttr(&r, "none", true)), "Object name attribute 'none' cannot be empty.");
}

// --- expressions

TEST_F(ObjectPaths, ExpressionForms) {
    ASSERT_EQ(takeAll(c->setAttribute("own", "mine", true)), "");
    // Feeds the nested row t14: the inner expression becomes "a.b", and the outer one then reads
    // {/a.b title}, which is "B".
    ASSERT_EQ(takeAll(d->setAttribute("window-full-name", "a.b", true)), "");
    struct Case {
        const char* attr;
        const char* expr;
        const char* expect;
    } cases[] = {
        {"t1", "{title}", "B"},   // nearest owner
        {"t2", "{own}", "mine"},  // this object first
        {"t3", "{m?7}", "7"},     // default
        {"t4", "{m}px", "px"},
        {"title", "{}", "B"},  // own name, found on an owner
        {"t5", "{?false}", "false"},
        {"t6", "{@fps?none}", "none"},  // this object only
        {"t7", "{@own}", "mine"},
        {"t8", "{/^^ title}", "A"},                 // path and attribute
        {"t9", "{/d title?Untitled}", "Untitled"},  // neither d nor the root has one
        {"title2", "{/^?1.5}", "1.5"},              // own name at the path, with default
        {"t10", "{@/^ fps}", "30"},
        {"t11", "{@/^.c fps?no}", "no"},  // only the object found
        {"t11b", "{/^.c fps?no}", "30"},  // the object found, then its owners
        {"t12", "{/^^ fps}", "no-fps"},
        {"t13", "{/shared::project window-width}", "800"},
        {"t14", "{/{/d window-full-name} title}", "B"},  // inner first
        {"t15", "x{title}y{/^^ title}z", "xByAz"},
        {"t16", "{", "{"},
        {"t17", "}{", "}{"},
        {"t18", "{title", "{title"},
        {"t19", "{full-name}.settings", "a.b.c.settings"},
        {"t20", "{/nowhere x?dflt}", "dflt"},
    };
    // Gives a and b different fps values, so the rows show which owner answered. From c, "{/^^
    // fps}" reads a and gives "no-fps", while "{/^.c fps?no}" finds nothing on c and takes 30 from
    // b.
    ASSERT_EQ(takeAll(a->setAttribute("fps", "no-fps", true)), "");
    for (const Case& k : cases) EXPECT_EQ(expand(k.attr, k.expr), k.expect) << k.expr;
}

TEST_F(ObjectPaths, ExpansionResultIsTypedLikeText) {
    // The type is judged from the finished text and not from its parts: "7" becomes an integer and
    // an empty result the empty type, while the added "px" keeps the last one text.
    expand("n", "{m?7}");
    EXPECT_EQ(c->findAttr("n")->type(), CAttrValue::kInt);
    EXPECT_EQ(c->getAttrInt("n"), 7);
    expand("e", "{m}");
    EXPECT_EQ(c->findAttr("e")->type(), CAttrValue::kEmpty);
    expand("p", "{m}px");
    EXPECT_EQ(c->findAttr("p")->type(), CAttrValue::kText);
}

TEST_F(ObjectPaths, RightExpressionExpandsFirst) {
    // Tells the two orders apart: expanding from the left would turn {p} into "A" first and end as
    // "A{p".
    ASSERT_EQ(takeAll(c->setAttribute("p", "A", true)), "");
    ASSERT_EQ(takeAll(c->setAttributeLiteral("q", "{p", true)), "");
    // Right first: "{p}" + "{p" leaves no complete expression after the last "{".
    EXPECT_EQ(expand("r", "{p}{q}"), "{p}{p");
}

TEST_F(ObjectPaths, LiteralTextIsNeverExpanded) {
    ASSERT_EQ(takeAll(c->setAttributeLiteral("name", "{m?7}", true)), "");
    EXPECT_EQ(text(c, "name"), "{m?7}");
    CAttrValue v;
    v.setString("{title}");
    // The fourth argument marks the value as literal. Without it, even a value set through
    // setString() is expanded, as v2 shows.
    ASSERT_EQ(takeAll(c->setAttributeValue("v1", v, true, true)), "");
    EXPECT_EQ(text(c, "v1"), "{title}");
    ASSERT_EQ(takeAll(c->setAttributeValue("v2", v, true)), "");
    EXPECT_EQ(text(c, "v2"), "B");
    // Literal integers and bools still get their type.
    ASSERT_EQ(takeAll(c->setAttributeLiteral("n", "12", true)), "");
    EXPECT_EQ(c->findAttr("n")->type(), CAttrValue::kInt);
}

TEST_F(ObjectPaths, SelfReproducingExpansionStopsWithAnError) {
    // "{loop}" turns into itself and never grows, so only the count of passes can stop it.
    // "x{grow}" gains one character per pass and is still far below the length bound when the
    // passes run out.
    ASSERT_EQ(takeAll(c->setAttributeLiteral("loop", "{loop}", true)), "");
    ASSERT_EQ(takeAll(c->setAttributeLiteral("grow", "x{grow}", true)), "");
    CErrorTrace* e = c->setAttribute("other", "{loop}", true);
    EXPECT_EQ(takeMessage(e), "Expansion of attribute 'other' does not end (more than 1024 passes).");
    EXPECT_FALSE(c->hasAttr("other"));
    e = c->setAttribute("other", "{grow}", true);
    EXPECT_EQ(takeMessage(e), "Expansion of attribute 'other' does not end (more than 1024 passes).");

    // A long replacement hits the length bound first.
    std::string big(600000, 'z');
    // The value is 600005 characters long and ends in its own expression. The first pass over
    // "{big}{big}" gives 600010 characters, and the second 1200010, which is above 1048576 long
    // before the passes are used up.
    big += "{big}";
    ASSERT_EQ(takeAll(c->setAttributeLiteral("big", big.c_str(), true)), "");
    EXPECT_EQ(takeMessage(c->setAttribute("other", "{big}{big}", true)),
              "Expansion of attribute 'other' exceeds 1048576 characters.");
}

// --- links

TEST_F(ObjectPaths, LinkFollowsTheSourceAtOnce) {
    // c.width follows b.fps.
    EXPECT_EQ(expand("width", "{*/^ fps}"), "30");
    EXPECT_TRUE(c->isWatching(b));
    EXPECT_TRUE(b->isWatchedBy(c));
    journal().clear();
    // The false defers handlers on b only. The linked attribute on c is still updated, and its
    // handler run, before this call returns.
    ASSERT_EQ(takeAll(b->setAttrInt("fps", 60, false)), "");
    EXPECT_EQ(c->getAttrInt("width"), 60);
    EXPECT_EQ(journal(), (std::vector<std::string>{"c.width=60"}));  // the target's handler ran at once

    // Chains propagate: d.height follows c.width.
    ASSERT_EQ(takeAll(d->setAttribute("height", "{*/a.b.c width}", true)), "");
    ASSERT_EQ(takeAll(b->setAttribute("fps", "25", true)), "");
    EXPECT_EQ(d->getAttrInt("height"), 25);

    // Link values are copied as stored, not expanded again.
    ASSERT_EQ(takeAll(b->setAttributeLiteral("fps", "{m?7}", true)), "");
    EXPECT_EQ(text(c, "width"), "{m?7}");
    EXPECT_EQ(text(d, "height"), "{m?7}");
}

TEST_F(ObjectPaths, LinksThatAreRefused) {
    // A refused link is not an error: the attribute is set to empty text and nothing is watched.
    // Code that sets up links cannot rely on an error trace to notice this.
    EXPECT_EQ(expand("self", "{*/. own}"), "");  // the object itself
    EXPECT_FALSE(c->isWatching(c));
    EXPECT_EQ(expand("one", "{*/^}"), "");  // one word only
    EXPECT_EQ(expand("gone", "{*/zz fps}"), "");
    EXPECT_EQ(expand("scheme", "{*/^ scheme}"), "");  // linked, but "scheme" gives no text

    CObject* shared = CObject::getSharedRoot();
    CObject::setSharedRoot(nullptr);
    CObject* locked = make(root, "core:object", "locked");
    CObject::setSharedRoot(shared);
    EXPECT_EQ(expand("ro", "{*/locked x}"), "");
    EXPECT_FALSE(c->isWatching(locked));
}

TEST_F(ObjectPaths, LinkByChildNameSearchesTheOwners) {
    // "item" is not a child of c or b, but of a.
    ASSERT_EQ(takeAll(item1->setAttribute("v", "one", true)), "");
    ASSERT_EQ(takeAll(item0->setAttribute("v", "zero", true)), "");
    // A name without an index means index 0, so the link goes to item0 although item1 has the same
    // attribute.
    EXPECT_EQ(expand("w", "{*item v}"), "zero");
    ASSERT_EQ(takeAll(item0->setAttribute("v", "changed", true)), "");
    EXPECT_EQ(text(c, "w"), "changed");
}

TEST_F(ObjectPaths, CyclicLinksEnd) {
    // d.y does not exist yet, but the link is still set up and closes into a ring with the next
    // line. Without a stop, 5 would travel from x to y and back for ever. The final step shows
    // that assigning x directly does not cut its link to d.y.
    ASSERT_EQ(takeAll(c->setAttribute("x", "{*/d y}", true)), "");
    ASSERT_EQ(takeAll(d->setAttribute("y", "{*/a.b.c x}", true)), "");
    journal().clear();
    ASSERT_EQ(takeAll(c->setAttribute("x", "5", true)), "");
    EXPECT_EQ(c->getAttrInt("x"), 5);
    EXPECT_EQ(d->getAttrInt("y"), 5);
    ASSERT_EQ(takeAll(d->setAttribute("y", "6", true)), "");
    EXPECT_EQ(c->getAttrInt("x"), 6);
}

TEST_F(ObjectPaths, DestroyDetachesLinksBothWays) {
    expand("width", "{*/^ fps}");
    CObject* w = make(d, "core:object", "w");
    ASSERT_EQ(takeAll(w->setAttribute("f", "{*/a.b fps}", true)), "");
    // First the follower goes and then, further down, the source. Both ends must drop the link, or
    // a later change would be sent to an object that no longer exists.
    c->destroy();
    EXPECT_FALSE(b->isWatchedBy(c));
    // A change after the follower is gone reaches only the remaining one.
    ASSERT_EQ(takeAll(b->setAttribute("fps", "12", true)), "");
    EXPECT_EQ(w->getAttrInt("f"), 12);
    b->destroy();
    EXPECT_FALSE(w->isWatching(b));
}

TEST_F(ObjectPaths, SchemesCopyAndFollowAttributes) {
    CObject* scheme = make(root, "core:object", "scheme");
    ASSERT_EQ(takeAll(scheme->setAttribute("color", "red", true)), "");
    ASSERT_EQ(takeAll(scheme->setAttribute("size", "3", true)), "");

    // Copies the scheme's attributes and also keeps watching it, so the later change to blue
    // arrives on c and runs the handler there.
    ASSERT_EQ(takeAll(c->processSchemeAttribute("/scheme", true)), "");
    EXPECT_EQ(text(c, "color"), "red");
    EXPECT_EQ(c->getAttrInt("size"), 3);
    EXPECT_EQ(utf8(c->getFullName()), "a.b.c");  // its own name is not copied
    ASSERT_EQ(takeAll(scheme->setAttribute("color", "blue", true)), "");
    EXPECT_EQ(text(c, "color"), "blue");
    EXPECT_EQ(journal().back(), "c.color=blue");

    // Mapped form: only the named attributes, under their targets.
    ASSERT_EQ(takeAll(d->processSchemeAttribute("/scheme size=width color", false)), "");
    // "size=width" reads size on the scheme and writes width here, so 3 arrives as width and no
    // size appears. A word without "=" keeps its name. The mapping also holds for later changes,
    // as the 4 shows.
    EXPECT_EQ(d->getAttrInt("width"), 3);
    EXPECT_EQ(text(d, "color"), "blue");
    EXPECT_FALSE(d->hasAttr("size"));
    ASSERT_EQ(takeAll(scheme->setAttribute("size", "4", true)), "");
    EXPECT_EQ(d->getAttrInt("width"), 4);

    // An empty or unresolved scheme path is passed over without an error. Naming the object
    // itself, or a read-only scheme that cannot be followed, does give one.
    EXPECT_EQ(takeAll(c->processSchemeAttribute("", true)), "");
    EXPECT_EQ(takeAll(c->processSchemeAttribute("/nothing", true)), "");
    EXPECT_EQ(takeMessage(scheme->processSchemeAttribute("/scheme", true)), "Circular scheme '/scheme' reference.");
    CObject* shared = CObject::getSharedRoot();
    CObject::setSharedRoot(nullptr);
    make(root, "core:object", "locked");
    CObject::setSharedRoot(shared);
    EXPECT_EQ(takeMessage(c->processSchemeAttribute("/locked", true)),
              "Attaching to read-only scheme '/locked' is an error.");
}

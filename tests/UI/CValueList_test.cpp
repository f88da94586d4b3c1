// Value lists: items from paragraphs and text children, separators, the empty
// item, the capacity of the fill step, change events and the unavailable mark.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "UI/CValueList.h"
#include "UI/ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Lines = std::vector<std::string>;

// Copies the array into UTF-8 strings, so gtest can compare a whole list at once and print both
// sides on a mismatch.
Lines lines(const CStringArray& a) {
    Lines out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
    return out;
}

// Puts "|" between items but not before the first: "a", "b" gives "a|b". An empty array and an
// array holding a single empty text both give "", so tests that need the item count compare with
// lines() instead.
std::string joined(const CStringArray& a) {
    std::string s;
    for (int32_t i = 0; i < a.count(); ++i) s += (i ? "|" : "") + utf8(a[i]);
    return s;
}

// "test:filled-list": a list whose fill step appends the comma-separated
// items of its attribute "fill" (read at every rebuild) and fails while
// "fail-fill" is set.
class CFilledList : public CValueList {
public:
    // The failure check comes before the split, so a refused fill has appended nothing to `items`.
    // Since "fill" is read here and not when it is set, a new value stays invisible until
    // something triggers a rebuild.
    CErrorTrace* fillItems(CStringArray& items) override {
        if (getAttrBool("fail-fill")) return QEL_ERROR("fill refused");
        getAttrString("fill").split(',', items, false, false);
        return nullptr;
    }
};

// "test:list-listener": notes "<event> <texts of the sending list>" for
// "values-changed" and "value-list-ready"; fails the next event while `fail`.
class CListListener : public CObject {
public:
    CErrorTrace* onValuesChanged(CAttrMap* attrs) { return note("values-changed", attrs); }
    CErrorTrace* onListReady(CAttrMap* attrs) { return note("value-list-ready", attrs); }
    // The base handlers are bound first, then both events, which end in the same note() and differ
    // just in the name they record.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CListListener, "values-changed", onValuesChanged);
        QEL_BIND_EVENT_ATTRS(info, CListListener, "value-list-ready", onListReady);
    }

    Lines events;
    // One-shot: note() clears it when it fails an event, so a test arms it again for another
    // failure.
    bool fail = false;

private:
    CErrorTrace* note(const char* event, CAttrMap* attrs) {
        // The texts are read from the list while the event is being handled, so the record also
        // shows that the list already holds its new items when it announces them. A sender that is
        // not found or is no value list is noted as "?".
        auto* list = dynamic_cast<CValueList*>(findObject(attrs->getString("sender")));
        events.push_back(std::string(event) + " " + (list ? joined(list->getTexts()) : std::string("?")));
        // The event is recorded before this decision, so a refused event still appears in
        // `events`.
        if (!fail) return nullptr;
        fail = false;
        return QEL_ERROR("listener refused");
    }
};

// One element of a hand-built description: tag, name, attributes, children.
struct Node {
    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Node> children;
};

Node text(const char* value) { return {"content", "content", {{"value", value}}, {}}; }
Node br() { return {"ui:textview-br", "br", {}, {}}; }
// A paragraph can carry text in two ways: in its own "content" attribute or in text children. The
// tests combine both to pin down their order.
Node para(std::vector<Node> children, const char* content = "") {
    Node n{"ui:textview-p", "p", {}, std::move(children)};
    // Empty content leaves the attribute out altogether instead of setting it to "".
    if (*content) n.attrs.push_back({"content", content});
    return n;
}

// Objects on the main thread of a tree whose listeners run at once; a
// listener "l" is in the tree before any list.
class ValueListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        // SetUp runs for each test, but the initializer of a local static runs once per process,
        // so the two test classes are registered a single time.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:filled-list", createObjectOf<CFilledList>, CValueList::registerHandlers},
                {"test:list-listener", createObjectOf<CListListener>, CListListener::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        CObject* l = nullptr;
        ASSERT_EQ(takeAll(root->createChild(&l, "test:list-listener", "l", false)), "");
        // The cast is sound because "test:list-listener" is registered above with the factory for
        // CListListener.
        listener = static_cast<CListListener*>(l);
    }
    void TearDown() override { root->destroy(); }

    // Builds the element as the description reader does: attributes, init,
    // the children, then initChilds. The listener hears the list from the
    // start. Returns the error text of the element's own life cycle.
    std::string build(CObject* owner, const Node& n, CObject** out) {
        CLogCapture quiet;  // plain objects of unknown tags are logged
        CObject* o = nullptr;
        std::string error = takeAll(owner->addChild(&o, n.tag.c_str(), n.name.c_str(), false));
        if (!error.empty()) return error;
        // Subscribing has to come before the attributes and init; otherwise events sent during the
        // build would be missed, and BuildSendsChangeThenReady reads exactly those. Nested
        // elements are subscribed too, because build() calls itself for them.
        listener->listenObject(o->getFullName(), "values-changed", "values-changed");
        listener->listenObject(o->getFullName(), "value-list-ready", "value-list-ready");
        for (const auto& a : n.attrs)
            if ((error = takeAll(o->setAttribute(a.first.c_str(), a.second.c_str(), false))) != "") return error;
        // Each step returns at its first error and leaves *out untouched, which is why callers
        // start with a null pointer.
        if ((error = takeAll(o->init())) != "") return error;
        if ((error = takeAll(o->createChilds())) != "") return error;
        for (const Node& c : n.children) {
            CObject* child = nullptr;
            if ((error = build(o, c, &child)) != "") return error;
        }
        // By now the children are complete, so a list that takes its items from them can gather
        // them in this step. An error here does not skip the assignment below: the caller gets
        // both the object and the error text.
        error = takeAll(o->initChilds());
        *out = o;
        return error;
    }
    // Builds under the root, always with the name "list", so a test that needs several lists
    // destroys the previous one first. A build error is reported without stopping the test, and
    // the result is null when the build broke off early or the object is no value list; callers
    // therefore assert on it.
    CValueList* list(const char* tag, std::vector<std::pair<std::string, std::string>> attrs,
                     std::vector<Node> children = {}) {
        CObject* o = nullptr;
        EXPECT_EQ(build(root, Node{tag, "list", std::move(attrs), std::move(children)}, &o), "");
        return dynamic_cast<CValueList*>(o);
    }
    // Passes true as the last argument where build() passes false. The steps that expect a changed
    // attribute to cause a rebuild go through here.
    static std::string set(CObject* o, const char* name, const char* value) {
        return takeAll(o->setAttribute(name, value, true));
    }

    CObject* root = nullptr;
    CListListener* listener = nullptr;
};

}  // namespace

// Text outside paragraphs collects into one open item, and a paragraph with text children starts
// an item of its own: "x", a paragraph "y", then "z" gives three items. A paragraph's own content
// instead joins text that is still open, so "x" followed by content "A" gives "xA".
TEST_F(ValueListTest, ParagraphsAndTextChildrenBecomeItems) {
    struct Case {
        const char* what;
        std::vector<Node> children;
        Lines items;
    };
    const Case cases[] = {
        {"one paragraph each", {para({text("80%;0.8")}), para({text("90%;0.9")})}, {"80%;0.8", "90%;0.9"}},
        {"loose texts with a break form one item", {text("first"), br(), text("second")}, {"first[BR]second"}},
        {"loose text ends at the next paragraph", {text("x"), para({text("y")}), text("z")}, {"x", "y", "z"}},
        {"a paragraph's own content comes before its children", {para({text("B")}, "A")}, {"A", "B"}},
        {"loose text and a paragraph's content join", {text("x"), para({}, "A")}, {"xA"}},
        {"texts inside a paragraph join", {para({text("a"), br(), text("b")})}, {"a[BR]b"}},
        {"other children and their texts are skipped",
         {Node{"core:object", "other", {}, {text("hidden")}}, text("seen")},
         {"seen"}},
        {"empty paragraphs add nothing", {para({}), para({text("")})}, {}},
        {"no children", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CValueList* l = list("ui:value-list-manual", {}, c.children);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(lines(l->getTexts()), c.items);
        // No separator is set, so text and value of an item are the same string.
        EXPECT_EQ(lines(l->getValues()), c.items);
        // Without the empty item and without "is-add-manual-items", the paragraphs come from the
        // fill step and do not count as fixed.
        EXPECT_EQ(l->getFixedItemCount(), 0);
        l->destroy();
    }
}

// The text is the part before the last separator, while the value keeps the whole string. With ";"
// the item "a;b;c" shows "a;b", and ";lead" shows an empty text but remains an item. Despite the
// attribute's name the separator may be longer than one character: "::" turns "x::y::z" into
// "x::y". An empty separator cuts nothing.
TEST_F(ValueListTest, SeparatorCutsTheTextAtItsLastOccurrence) {
    struct Case {
        const char* separator;
        Lines texts;
    };
    const Lines items = {"80%;0.8", "a;b;c", "plain", ";lead", "x::y::z"};
    const Case cases[] = {
        {"", items},
        {";", {"80%", "a;b", "plain", "", "x::y::z"}},
        {"::", {"80%;0.8", "a;b;c", "plain", ";lead", "x::y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separator);
        std::vector<Node> children;
        for (const std::string& s : items) children.push_back(para({text(s.c_str())}));
        CValueList* l = list("ui:value-list-manual", {{"separator-char", c.separator}}, children);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(lines(l->getTexts()), c.texts);
        EXPECT_EQ(lines(l->getValues()), items);
        l->destroy();
    }
}

// A list is built from a fixed part, the empty item "---" and then the manual items if asked for,
// followed by the fill step. The capacity limits what the fill step adds, not the total: "---"
// with capacity 2 and five fill items gives "---", "a", "b".
TEST_F(ValueListTest, EmptyItemManualItemsAndCapacity) {
    struct Case {
        const char* what;
        const char* tag;
        std::vector<std::pair<std::string, std::string>> attrs;
        Lines items;
        // Expected number of items that stand before those of the fill step.
        int32_t fixed;
        bool withParagraphs = true;
    };
    // The filled lists get these paragraphs too and ignore them unless "is-add-manual-items" is
    // set. For the plain list they are the fill step itself, so capacity 1 leaves "m1"; once they
    // are fixed items, the same capacity cuts none and they are not added a second time.
    const std::vector<Node> manual = {para({text("m1")}), para({text("m2")})};
    const Case cases[] = {
        {"only the empty item", "ui:value-list-manual", {{"add-empty-value", "true"}}, {"---"}, 1, false},
        {"capacity cuts the fill step only",
         "test:filled-list",
         {{"add-empty-value", "true"}, {"max-capacity", "2"}, {"fill", "a,b,c,d,e"}},
         {"---", "a", "b"},
         1},
        {"manual items are fixed",
         "test:filled-list",
         {{"is-add-manual-items", "true"}, {"max-capacity", "1"}, {"fill", "a,b"}},
         {"m1", "m2", "a"},
         2},
        {"capacity 0 and below keeps all",
         "test:filled-list",
         {{"max-capacity", "-1"}, {"fill", "a,b,c"}},
         {"a", "b", "c"},
         0},
        {"capacity above the count", "test:filled-list", {{"max-capacity", "9"}, {"fill", "a,b"}}, {"a", "b"}, 0},
        {"plain list with manual items first lists them once",
         "ui:value-list-manual",
         {{"is-add-manual-items", "true"}, {"add-empty-value", "true"}, {"max-capacity", "1"}},
         {"---", "m1", "m2"},
         3},
        {"plain list fills its manual items", "ui:value-list-manual", {{"max-capacity", "1"}}, {"m1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CValueList* l = list(c.tag, c.attrs, c.withParagraphs ? manual : std::vector<Node>{});
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(lines(l->getTexts()), c.items);
        EXPECT_EQ(lines(l->getValues()), c.items);
        EXPECT_EQ(l->getFixedItemCount(), c.fixed);
        l->destroy();
    }
}

TEST_F(ValueListTest, BuildSendsChangeThenReady) {
    // The returned pointer is not needed, because the events recorded during the build are the
    // result under test.
    list("ui:value-list-manual", {}, {para({text("a")})});
    EXPECT_EQ(listener->events, (Lines{"values-changed a", "value-list-ready a"}));

    // An empty list equals the empty arrays it starts with: ready only.
    listener->events.clear();
    root->findChild("list")->destroy();
    list("ui:value-list-manual", {});
    // The trailing space is the one note() puts before the texts, which are empty here.
    EXPECT_EQ(listener->events, (Lines{"value-list-ready "}));
}

// Steps run in order on one list, and each builds on the state the previous one left. A rebuild
// compares texts and values with the old ones and sends "values-changed" just when either differs.
TEST_F(ValueListTest, RebuildsAnnounceOnlyChanges) {
    CValueList* l = list("test:filled-list", {{"fill", "a,b,c"}, {"separator-char", ";"}});
    ASSERT_NE(l, nullptr);
    // Drops the events of the build itself.
    listener->events.clear();

    struct Step {
        const char* what;
        const char* attr;  // null: "update-values"
        const char* value;
        Lines events;
    };
    // After "fill" becomes "x,y,z" the list still shows a|b, because setting capacity 2 again does
    // not rebuild. Capacity 5 does, and x|y|z appears. Capacity 4 rebuilds as well, but three
    // items fit under both limits, so nothing is announced.
    const Step steps[] = {
        {"same items", nullptr, nullptr, {}},
        {"a new item", "fill", "a,b,c,d", {}},  // no handler: seen at the next rebuild
        {"rebuild picks it up", nullptr, nullptr, {"values-changed a|b|c|d"}},
        {"a changed value with the same text", "fill", "a;1,b,c,d", {}},
        {"values count too", nullptr, nullptr, {"values-changed a|b|c|d"}},
        {"capacity cuts", "max-capacity", "2", {"values-changed a|b"}},
        {"the same capacity does not rebuild", "fill", "x,y,z", {}},
        {"", "max-capacity", "2", {}},
        {"capacity without a cut", "max-capacity", "5", {"values-changed x|y|z"}},
        {"capacity change that changes nothing", "max-capacity", "4", {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        listener->events.clear();
        if (s.attr)
            EXPECT_EQ(set(l, s.attr, s.value), "");
        else
            EXPECT_EQ(takeAll(l->runEvent("update-values")), "");
        EXPECT_EQ(listener->events, s.events);
    }
}

// A rebuild replaces the items after the fill has succeeded, so an error leaves texts and values
// as they were and sends no event.
TEST_F(ValueListTest, FailedFillKeepsTheItems) {
    CValueList* l = list("test:filled-list", {{"fill", "a,b"}});
    ASSERT_NE(l, nullptr);
    listener->events.clear();
    // A different fill value makes sure that a rebuild which got through would show as "c".
    ASSERT_EQ(set(l, "fill", "c"), "");
    ASSERT_EQ(set(l, "fail-fill", "true"), "");
    const std::string error = takeAll(l->runEvent("update-values"));
    EXPECT_NE(error.find("fill refused"), std::string::npos) << error;
    // The trace returned to the caller holds the original message and also names the list class it
    // passed through.
    EXPECT_NE(error.find("CValueList"), std::string::npos) << error;
    EXPECT_EQ(lines(l->getTexts()), (Lines{"a", "b"}));
    EXPECT_EQ(lines(l->getValues()), (Lines{"a", "b"}));
    EXPECT_TRUE(listener->events.empty());

    // A failing fill at creation fails the list's build.
    CObject* o = nullptr;
    // Calls build() directly, since list() would report the expected error as a test failure.
    const std::string buildError = build(root, Node{"test:filled-list", "bad", {{"fail-fill", "true"}}, {}}, &o);
    EXPECT_NE(buildError.find("fill refused"), std::string::npos) << buildError;
}

// Items set directly bypass the rebuild: they are taken whole and announced even when equal to the
// current ones, unlike an update that changes nothing.
TEST_F(ValueListTest, SetItemsReplacesBothArraysAndAlwaysAnnounces) {
    CValueList* l = list("test:filled-list", {{"fill", "a;1,b;2"}, {"separator-char", ";"}, {"max-capacity", "1"}});
    ASSERT_NE(l, nullptr);
    // Shows that separator and capacity are in force for the fill step before setItems() ignores
    // both.
    EXPECT_EQ(lines(l->getTexts()), (Lines{"a"}));
    CStringArray items;
    items.addC("p;1");
    items.addC("q;2");
    items.addC("r;3");
    // The second round passes identical items and must still produce its event.
    for (int i = 0; i < 2; ++i) {
        listener->events.clear();
        ASSERT_EQ(takeAll(l->setItems(items)), "");
        EXPECT_EQ(listener->events, (Lines{"values-changed p;1|q;2|r;3"}));
        // Neither separator nor capacity applies.
        EXPECT_EQ(lines(l->getTexts()), (Lines{"p;1", "q;2", "r;3"}));
        EXPECT_EQ(lines(l->getValues()), (Lines{"p;1", "q;2", "r;3"}));
    }
    // The list's own texts as the input.
    ASSERT_EQ(takeAll(l->setItems(l->getTexts())), "");
    // Reading the input after clearing the list's arrays could leave nothing here; the three items
    // must survive being passed back in.
    EXPECT_EQ(l->getItemCount(), 3);
    EXPECT_EQ(lines(l->getValues()), (Lines{"p;1", "q;2", "r;3"}));

    // An event refused by a listener comes back as the error of setItems(), so the caller learns
    // of it.
    listener->fail = true;
    const std::string error = takeAll(l->setItems(items));
    EXPECT_NE(error.find("listener refused"), std::string::npos) << error;
    EXPECT_NE(error.find("CValueList"), std::string::npos) << error;
}

// Flag 0 puts the mark in front and flag 1 takes it off. Adding is idempotent, and the text that
// starts with an image tag is returned unchanged. "[N/A" without its closing bracket is no mark
// and gets a full one in front. Removing strips a single mark and just at the start, so
// "[N/A][N/A]Group" keeps one and "Gr[N/A]oup" stays as it is.
TEST(ValueListFlags, UnavailableMark) {
    struct Case {
        const char* text;
        int32_t flag;
        const char* expected;
    };
    const Case cases[] = {
        {"Group", 0, "[N/A]Group"},
        {"[N/A]Group", 0, "[N/A]Group"},
        {"[IMG=is.button#HR:Action]", 0, "[IMG=is.button#HR:Action]"},
        {"", 0, "[N/A]"},
        {"[N/A", 0, "[N/A][N/A"},
        {"[N/A]Group", 1, "Group"},
        {"[N/A][N/A]Group", 1, "[N/A]Group"},
        {"Group", 1, "Group"},
        {"Gr[N/A]oup", 1, "Gr[N/A]oup"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8(CValueList::flagUnavailable(c.text, c.flag)), c.expected) << c.text << " / " << c.flag;
    }
}

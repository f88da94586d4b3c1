// Dynamic lists: texts and item infos of the fills, the defaults of the
// interface, updates, and the binding of consumers by name (directly or
// through a value-list wrapper); the value-list wrapper of the description
// and the release notes of the shared root.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "UI/CDynListObject.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"
#include "UI/CValueList.h"
#include "UI/ViewTestUtil.h"
#include "support/LogCapture.h"

// Both embedded descriptions are loaded into the root of each test by DynListTest::SetUp, this one
// first, before any test object is created.
extern const unsigned char tesk_desc_dyn_list_test[];
extern const unsigned char tesk_desc_ui_views[];

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// "test:dyn-list": list 0 holds `items`; other list ids are filled empty and
// write no records. Counts the fills per list id.
class CTestDynList : public CDynListObject {
public:
    // One row of list 0. Its value and flag are copied into a record during a fill, so changing a
    // row afterwards shows no effect until the next fill. The text is held as a bare pointer; the
    // tests pass literals.
    struct Item {
        const char* text;
        int32_t value;
        bool isDisabled;
    };
    // Text and record of a row are added in the same pass under the same k, which keeps text
    // positions and record positions equal. The counter goes up before the list id is checked, so
    // a fill that yields nothing is counted too: asking for list 7 leaves fills[7] at 1.
    void fillItemTexts(int32_t listId, CStringArray& texts) override {
        ++fills[listId];
        if (listId != 0) return;
        for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
            texts.add(CString(items[k].text));
            CDynListItemInfo* info = writeItemInfo(listId, k);
            info->mappedValue = items[k].value;
            // Written for disabled rows alone; the others rely on a new record starting out
            // enabled.
            if (items[k].isDisabled) info->isDisabled = true;
        }
    }
    std::vector<Item> items;
    // Shows how lazily the list fills. Reading an id that was not filled yet through operator[]
    // adds it with 0.
    std::map<int32_t, int> fills;
};

// "test:value-list-wrapper": stands for the value-list kind of list.
class CTestValueListWrapper : public CDynListObject {
public:
    // No items are needed: the tests look at the type, name, attributes and update event of the
    // wrapper, not at its content.
    void fillItemTexts(int32_t, CStringArray&) override {}
};

// "test:dyn-list-owner": a consumer counting "item-list-update".
class CTestListOwner : public CObject {
public:
    // Returning nullptr means that the event was handled without an error.
    CErrorTrace* onItemListUpdate() {
        ++updates;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        // The event name has to equal the one that DynListTest::bind passes to bindDynListTarget,
        // otherwise the counter would stay at 0.
        QEL_BIND_EVENT(info, CTestListOwner, "item-list-update", onItemListUpdate);
    }
    // Filled in by bindDynListTarget. resolve() gives nullptr as long as the name in "item-list"
    // leads to no list.
    CTarget<CDynListObject*> list;
    // Tests compare this with a value read after binding, so they do not depend on whether binding
    // itself raises the event.
    int updates = 0;
};

// Gives each test a fresh root with a child "ui" in which make() creates the objects. Class
// registration is the exception: it is done once for the whole process.
class DynListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        // The initializer of a function-local static runs once, while SetUp runs before every
        // test, so the class ids are not registered a second time.
        static bool registered = [] {
            // Static, so the entries outlive the lambda that registers them. The row of null
            // pointers marks the end.
            static const CClassIdEntry table[] = {
                {"test:dyn-list", createObjectOf<CTestDynList>, CObject::registerHandlers},
                {"test:value-list-wrapper", createObjectOf<CTestValueListWrapper>, CObject::registerHandlers},
                {"test:dyn-list-owner", createObjectOf<CTestListOwner>, CTestListOwner::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            // An ASSERT macro would not compile here, because it returns without a value and this
            // lambda returns bool.
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        audiotest::loadDescription(root, tesk_desc_dyn_list_test);
        audiotest::loadDescription(root, tesk_desc_ui_views);
        // Objects made below this child get full names starting with "ui.", which BindingFailures
        // relies on when it expects 'ui.owner' in an error text.
        ASSERT_EQ(takeAll(root->createChild(&ui, CString("core:object"), CString("ui"), false)), "");
    }
    void TearDown() override { root->destroy(); }

    // Creates a child of "ui". Without `error` a failed creation fails the test; with it the
    // caller gets the text instead. The result is nullptr if nothing was created or if the object
    // is not a T, so a wrong class behind a tag shows up as a null pointer in the test.
    template <class T>
    T* make(const char* tag, const char* name, std::vector<std::pair<const char*, const char*>> attrs = {},
            std::string* error = nullptr) {
        // The attributes are handed to the creation call itself, so the object does not start
        // without them and get them later.
        CAttrMap map;
        for (const auto& a : attrs) map.setText(CString(a.first), CString(a.second));
        CObject* c = nullptr;
        const std::string e = takeAll(ui->createChild(&c, CString(tag), CString(name), false, &map));
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        return dynamic_cast<T*>(c);
    }
    // The rows cover the cases the tests need: positions 0 and 3 share the value 10, position 1 is
    // a rule text with the value -1, and position 2 is disabled. They are set after creation,
    // which works because the list is filled on the first query.
    CTestDynList* fruitList() {
        auto* list = make<CTestDynList>("test:dyn-list", "fruit");
        if (list)
            list->items = {{"Apple", 10, false},
                           {"[IMG=is.button#HR:Action]", -1, false},
                           {"Pear", 20, true},
                           {"Plum", 10, false}};
        return list;
    }
    // Binds through the attribute "item-list" and returns the error text, "" for success. With
    // `required` false a name that leads nowhere is no error.
    std::string bind(CTestListOwner* owner, bool required) {
        return takeAll(
            bindDynListTarget(owner, owner->list, CString("item-list"), CString("item-list-update"), required));
    }

    CObject* root = nullptr;
    CObject* ui = nullptr;  // holds the objects of a test
};

}  // namespace

// The four items occupy positions 0 to 3, so -1 and 4 are the nearest positions outside; both give
// an empty text instead of an error.
TEST_F(DynListTest, ItemTextsOutsideTheFillAreEmpty) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    const std::pair<int32_t, const char*> cases[] = {{-1, ""}, {0, "Apple"}, {3, "Plum"}, {4, ""}};
    for (const auto& c : cases) EXPECT_EQ(utf8(list->getItemText(0, c.first, true)), c.second) << c.first;
    // The last argument of getItemText ends up in isDisplay; the loop above passed true and the
    // next call passes false.
    EXPECT_TRUE(list->isDisplay);
    EXPECT_EQ(utf8(list->getItemText(0, 0, false)), "Apple");
    EXPECT_FALSE(list->isDisplay);
}

// The first query fills the list and the later ones read the stored records, so the fill count
// stays at 1 to the end.
TEST_F(DynListTest, MappedValuesAndFlagsComeFromOneLazyFill) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getMappedValue(0, 2), 20);
    EXPECT_EQ(list->fills[0], 1);
    // A position past the end gives -1 and does not cause another fill.
    EXPECT_EQ(list->getMappedValue(0, 9), -1);
    EXPECT_TRUE(list->isItemDisabled(0, 2));
    EXPECT_FALSE(list->isItemDisabled(0, 0));
    EXPECT_FALSE(list->isItemDisabled(0, 9));
    // Two positions map to 10: the lower one.
    EXPECT_EQ(list->findPosition(0, 10), 0);
    EXPECT_EQ(list->findPosition(0, 99), -1);
    EXPECT_EQ(list->fills[0], 1);
    // One list id has been filled, and it has four items: the count is of lists, not of records.
    EXPECT_EQ(list->infoCount(), 1);

    // A list id the kind writes no records for: filled once, then -1.
    EXPECT_EQ(list->getMappedValue(7, 0), -1);
    // An empty result is remembered as well, so an id without records is not filled again on each
    // query.
    EXPECT_EQ(list->fills[7], 1);
    EXPECT_FALSE(list->isItemDisabled(7, 0));
    // With no records there is nothing to match, so even a search for -1 reports "not found" and
    // not position 0.
    EXPECT_EQ(list->findPosition(7, -1), -1);
}

TEST_F(DynListTest, UpdateDropsTheInfosAndTellsTheListeners) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    // "^fruit" leads to the sibling of that name; the owner and the list are both children of
    // "ui".
    auto* owner = make<CTestListOwner>("test:dyn-list-owner", "owner", {{"item-list", "^fruit"}});
    ASSERT_EQ(bind(owner, true), "");
    const int before = owner->updates;
    EXPECT_TRUE(list->isItemDisabled(0, 2));

    // Changes the source row only. The record made by the fill above still says disabled.
    list->items[2].isDisabled = false;
    EXPECT_TRUE(list->isItemDisabled(0, 2));  // kept until the update
    ASSERT_EQ(takeAll(list->updateList()), "");
    // Checked before the next query, because that query fills the list again.
    EXPECT_EQ(list->infoCount(), 0);
    EXPECT_EQ(owner->updates, before + 1);
    EXPECT_FALSE(list->isItemDisabled(0, 2));
    // One fill before the update and one for the query after it; updateList() itself does not
    // fill.
    EXPECT_EQ(list->fills[0], 2);
}

TEST_F(DynListTest, DefaultsOfTheInterface) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    // List -1 stands for "no list yet" and leads to the top list 0. Items of list 0 open no
    // sub-list by default, hence -1.
    EXPECT_EQ(list->getSubListId(-1, 3), 0);
    EXPECT_EQ(list->getSubListId(0, 3), -1);
    EXPECT_EQ(list->getSelectedItem(0), -1);
    CAttrMap params;
    // A leftover entry shows that the default getItemParams empties a map that the caller reuses.
    params.setText(CString("stale"), CString("1"));
    EXPECT_EQ(takeAll(list->getItemParams(0, 0, &params)), "");
    EXPECT_FALSE(params.has(CString("stale")));
}

// Needs no object tree, as isPlainItemText is static. A text is not plain if it begins with the
// complete marker "[N/A]" or is exactly the rule image. "[N/A" lacks the bracket, "x[N/A]" has the
// marker too late, and the rule image followed by "x" is no longer the whole text, so these three
// are plain.
TEST(DynListTexts, PlainItemTexts) {
    const std::pair<const char*, bool> cases[] = {
        {"[IMG=is.button#HR:Action]", false},
        {"[N/A]", false},
        {"[N/A]Pear", false},
        {"", true},
        {"Pear", true},
        {"[N/A", true},
        {"x[N/A]", true},
        {"[IMG=is.button#HR:Action]x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(CDynList::isPlainItemText(CString(c.first)), c.second) << c.first;
}

TEST_F(DynListTest, ValueListIsWrappedInOneChild) {
    auto* values = make<CValueList>("ui:value-list-manual", "values");
    ASSERT_NE(values, nullptr);
    // The consumer itself names the template for the wrapper, in "dynlist-value-list-tag".
    auto* owner =
        make<CTestListOwner>("test:dyn-list-owner", "owner",
                             {{"item-list", "^values"}, {"dynlist-value-list-tag", "test:dynlist-value-list"}});
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(bind(owner, true), "");
    ASSERT_EQ(owner->getChildCount(), 1);
    auto* wrapper = dynamic_cast<CTestValueListWrapper*>(owner->getChild(0));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(utf8(wrapper->getName()), "dynlist-value-list");
    // The wrapper gets the full name. "^values" is relative to the owner and would start from a
    // different place one level below it.
    EXPECT_EQ(utf8(wrapper->getAttrString("value-list")), utf8(values->getFullName()));
    // The target is the wrapper, not the value list, so consumers deal with one kind of list.
    EXPECT_EQ(owner->list.resolve(), wrapper);

    const int before = owner->updates;
    ASSERT_EQ(takeAll(wrapper->updateList()), "");
    EXPECT_EQ(owner->updates, before + 1);
}

TEST_F(DynListTest, BindingFailures) {
    struct Case {
        const char* what;
        const char* itemList;
        const char* wrapperTag;
        bool required;
        const char* error;  // a part of the error text; "" for success
    };
    const Case cases[] = {
        {"a required name naming nothing", "^missing", "", true,
         "Name attribute 'item-list' refers to invalid dynamic/value list '^missing' (in 'ui.owner')."},
        {"a required name naming an object of another kind", "^other", "", true,
         "refers to invalid dynamic/value list '^other'"},
        {"an optional name naming nothing", "^missing", "", false, ""},
        {"a value list without a wrapper template", "^values", "test:no-such-template", true,
         "Sources/UI/CDynListValueList"},
        {"a wrapper template that is not a dynamic list", "^values", "test:not-a-list", true,
         "Sources/UI/CDynListValueList"},
    };
    // These two stay for all cases: a real value list, and an object that exists but is no list.
    make<CValueList>("ui:value-list-manual", "values");
    make<CObject>("core:object", "other");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLogCapture quiet;
        auto* owner = make<CTestListOwner>("test:dyn-list-owner", "owner",
                                           {{"item-list", c.itemList}, {"dynlist-value-list-tag", c.wrapperTag}});
        ASSERT_NE(owner, nullptr);
        const std::string error = bind(owner, c.required);
        // An empty expected text needs its own branch: find("") succeeds at position 0 of any
        // string, so a success case would pass even with an error.
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
        EXPECT_EQ(owner->list.resolve(), nullptr);
        // A wrapper that could not be completed must not stay behind as a child of the owner.
        EXPECT_EQ(owner->getChildCount(), 0);
        // The next case creates its consumer under the same name.
        owner->destroy();
    }
}

TEST_F(DynListTest, AnOptionalUnresolvedListIsHeardOnceItAppears) {
    auto* owner = make<CTestListOwner>("test:dyn-list-owner", "owner", {{"item-list", "^late"}});
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(bind(owner, false), "");
    EXPECT_EQ(owner->list.resolve(), nullptr);
    auto* late = make<CTestDynList>("test:dyn-list", "late");
    ASSERT_NE(late, nullptr);
    // The target is looked up by name on demand, so the list is found without a second bind.
    EXPECT_EQ(owner->list.resolve(), late);
    const int before = owner->updates;
    ASSERT_EQ(takeAll(late->updateList()), "");
    // The listener was set up while the list did not exist, and it still hears the first update.
    EXPECT_EQ(owner->updates, before + 1);
}

namespace {

using Texts = std::vector<std::string>;

// Calls the fill directly, so it shows the raw texts of any list id without going through
// getItemText.
Texts fill(CDynList* list, int32_t listId = 0) {
    CStringArray a;
    list->fillItemTexts(listId, a);
    Texts out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
    return out;
}

// A consumer of "ui.values" (made with `items`) through the description's
// wrapper template.
class ValueListWrapperTest : public DynListTest {
protected:
    // The value list is created and filled before the consumer, because a required binding fails
    // if "^values" leads to nothing.
    CTestListOwner* consumerOf(const char* separator, const Texts& items) {
        values = make<CValueList>("ui:value-list-manual", "values", {{"separator-char", separator}});
        CStringArray a;
        for (const std::string& s : items) a.add(CString(s.c_str()));
        EXPECT_EQ(takeAll(values->setItems(a)), "");
        auto* owner =
            make<CTestListOwner>("test:dyn-list-owner", "owner",
                                 {{"item-list", "^values"}, {"dynlist-value-list-tag", "ui:dynlist-value-list"}});
        EXPECT_EQ(bind(owner, true), "");
        return owner;
    }
    // Set anew by each consumerOf() call. The name "values" is fixed, so a test destroys the old
    // list before it calls again.
    CValueList* values = nullptr;
};

}  // namespace

TEST_F(ValueListWrapperTest, ValueItemsShowTheirHeadAndMapToTheirTail) {
    struct Case {
        const char* what;
        const char* separator;
        Texts items;
        Texts shown;
        std::vector<int32_t> values;
    } cases[] = {
        {"integer tails", ";", {"Low;10", "High;20", "Auto"}, {"Low", "High", "Auto"}, {10, 20, 2}},
        {"the last separator splits", ";", {"a;b;7"}, {"a;b"}, {7}},
        {"a tail that is no integer maps to the position", ";", {"x", "Low;x"}, {"x", "Low"}, {0, 1}},
        {"an empty tail maps to the position", ";", {"Low;"}, {"Low"}, {0}},
        {"a longer separator", "::", {"a::-3", "b:4"}, {"a", "b:4"}, {-3, 1}},
        {"no separator: whole items", "", {"a;1", "b;2", "c"}, {"a;1", "b;2", "c"}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestListOwner* owner = consumerOf(c.separator, c.items);
        ASSERT_NE(owner, nullptr);
        CDynListObject* list = owner->list.resolve();
        ASSERT_NE(dynamic_cast<CDynListValueList*>(list), nullptr);
        EXPECT_EQ(fill(list), c.shown);
        const int32_t count = static_cast<int32_t>(c.values.size());
        for (int32_t p = 0; p < count; ++p) EXPECT_EQ(list->getMappedValue(0, p), c.values[p]) << p;
        // `count` is the first position past the end.
        EXPECT_EQ(list->getMappedValue(0, count), -1);
        // Every list id gives the same items.
        EXPECT_EQ(fill(list, 3), c.shown);
        // The last value of each row occurs once in it, so the search must end at the last
        // position. For {10, 20, 2} the value 2 is found at position 2.
        EXPECT_EQ(list->findPosition(3, c.values.back()), count - 1);
        owner->destroy();
        values->destroy();
    }
}

TEST_F(ValueListWrapperTest, TheWrapperIsOneChildThatFollowsItsValueList) {
    CTestListOwner* owner = consumerOf(";", {"Low;10", "High;20"});
    ASSERT_EQ(owner->getChildCount(), 1);
    auto* wrapper = dynamic_cast<CDynListValueList*>(owner->getChild(0));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(utf8(wrapper->getName()), "dynlist-value-list");
    EXPECT_EQ(owner->list.resolve(), wrapper);
    EXPECT_EQ(wrapper->findPosition(0, 20), 1);

    const int before = owner->updates;
    CStringArray changed;
    changed.add(CString("Auto;30"));
    changed.add(CString("High;20"));
    ASSERT_EQ(takeAll(values->setItems(changed)), "");
    // One setItems() reaches the owner as one event, passed on by the wrapper.
    EXPECT_EQ(owner->updates, before + 1);
    // The search for 20 above had filled the records; they are gone before anyone asks again.
    EXPECT_EQ(wrapper->infoCount(), 0);
    EXPECT_EQ(wrapper->findPosition(0, 30), 0);
    EXPECT_EQ(utf8(wrapper->getItemText(0, 1, false)), "High");
}

TEST_F(DynListTest, AnUnresolvedValueListGivesNoItems) {
    CLogCapture log;
    // Creation succeeds although "^gone" leads nowhere; the failure appears in the log and as an
    // empty list.
    auto* list = make<CDynListValueList>("ui:dynlist-value-list", "list", {{"value-list", "^gone"}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(fill(list), Texts{});
    EXPECT_EQ(list->getMappedValue(0, 0), -1);
    EXPECT_TRUE(log.contains("Target object not found"));
}

namespace {

// The release notes of a shared root made by the test.
class WhatsNewTest : public DynListTest {
protected:
    // The shared root is global to the process, so the current one is kept for TearDown before the
    // test's own takes its place.
    void SetUp() override {
        DynListTest::SetUp();
        saved = CObject::getSharedRoot();
        shared = new CObject();
        shared->initRoot(nullptr);
        CObject::setSharedRoot(shared);
    }
    void TearDown() override {
        // The old root goes back first, so the global pointer does not refer to a destroyed object
        // at any time.
        CObject::setSharedRoot(saved);
        shared->destroy();
        DynListTest::TearDown();
    }
    // Like make(), but below an owner of choice, since release entries live under the shared root
    // and not under "ui".
    CObject* sharedChild(CObject* owner, const char* tag, const char* name,
                         std::vector<std::pair<const char*, const char*>> attrs = {}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(CString(a.first), CString(a.second));
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(owner->createChild(&c, CString(tag), CString(name), false, &map)), "");
        return c;
    }
    // A release entry with one paragraph per list of texts.
    void release(const char* name, const char* version, const char* date, const std::vector<Texts>& paragraphs) {
        CObject* entry = sharedChild(shared, "core:object", name, {{"version", version}, {"date", date}});
        for (const Texts& p : paragraphs) {
            // All paragraphs of an entry carry the same name "p"; they are told apart by their
            // order.
            CObject* paragraph = sharedChild(entry, "core:object", "p");
            for (const std::string& t : p) sharedChild(paragraph, "content", "content", {{"value", t.c_str()}});
        }
    }
    // The texts of a fill into an array that held a text already.
    Texts notes() {
        auto* list = make<CDynListWhatsNew>("ui:dynlist-whats-new", "whats-new");
        CStringArray a;
        a.add(CString("stale"));
        // The fill has to replace the content of the array: "stale" appears in none of the
        // expected results.
        list->fillItemTexts(0, a);
        EXPECT_EQ(list->infoCount(), 0);
        Texts out;
        for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
        return out;
    }

    CObject* saved = nullptr;
    CObject* shared = nullptr;
};

// Expected between release entries, on a line of its own.
const char kRule[] = "[IMG=is.button#HR:Action]";
const std::string kBullet = "[IMG=is.button#DynListCircle:ListItemMarker] ";

}  // namespace

// Each content text becomes one bullet, an empty paragraph adds nothing, and an entry without
// paragraphs is a heading alone.
TEST_F(WhatsNewTest, EntriesGiveHeadingsBulletsAndRules) {
    release("whatsnew", "1.2", "2026-12-01", {{"Two"}, {"Three"}});
    release("whatsnew", "1.1", "2026-11-01", {{"One"}, {}});
    release("whatsnew", "1.0", "2026-10-01", {});
    const Texts expected = {"[B]Version 1.2, 2026-12-01[/B]",
                            kBullet + "Two",
                            kBullet + "Three",
                            kRule,
                            "[B]Version 1.1, 2026-11-01[/B]",
                            kBullet + "One",
                            kRule,
                            "[B]Version 1.0, 2026-10-01[/B]"};
    EXPECT_EQ(notes(), expected);
}

// The name has to start with "whatsnew": "whatsnewer" counts, "news" does not. The result opens
// with a rule although "whatsnewer" is the first entry chosen, because it is not the first child
// of the shared root. A missing version or date leaves its place in the heading empty.
TEST_F(WhatsNewTest, EntriesAreChosenByName) {
    sharedChild(shared, "core:object", "project");
    release("news", "9", "x", {{"Not an entry"}});
    release("whatsnewer", "2.0", "", {{"A", "B"}});
    sharedChild(shared, "core:object", "whatsnew", {{"date", "d"}});
    const Texts expected = {kRule, "[B]Version 2.0, [/B]", kBullet + "A", kBullet + "B", kRule, "[B]Version , d[/B]"};
    EXPECT_EQ(notes(), expected);
}

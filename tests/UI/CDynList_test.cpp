// Dynamic lists: texts and item infos of the fills, the defaults of the
// interface, updates, and the binding of consumers by name (directly or
// through a value-list wrapper).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "UI/CDynListObject.h"
#include "UI/CValueList.h"
#include "UI/ViewTestUtil.h"
#include "support/LogCapture.h"

extern const unsigned char tesk_desc_dyn_list_test[];

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// "test:dyn-list": list 0 holds `items`; other list ids are filled empty and
// write no records. Counts the fills per list id.
class CTestDynList : public CDynListObject {
public:
    struct Item {
        const char* text;
        int32_t value;
        bool isDisabled;
    };
    void fillItemTexts(int32_t listId, CStringArray& texts) override {
        ++fills[listId];
        if (listId != 0) return;
        for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
            texts.add(CString(items[k].text));
            CDynListItemInfo* info = writeItemInfo(listId, k);
            info->mappedValue = items[k].value;
            if (items[k].isDisabled) info->isDisabled = true;
        }
    }
    std::vector<Item> items;
    std::map<int32_t, int> fills;
};

// "test:value-list-wrapper": stands for the value-list kind of list.
class CTestValueListWrapper : public CDynListObject {
public:
    void fillItemTexts(int32_t, CStringArray&) override {}
};

// "test:dyn-list-owner": a consumer counting "item-list-update".
class CTestListOwner : public CObject {
public:
    CErrorTrace* onItemListUpdate() {
        ++updates;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CTestListOwner, "item-list-update", onItemListUpdate);
    }
    CTarget<CDynListObject*> list;
    int updates = 0;
};

class DynListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:dyn-list", createObjectOf<CTestDynList>, CObject::registerHandlers},
                {"test:value-list-wrapper", createObjectOf<CTestValueListWrapper>, CObject::registerHandlers},
                {"test:dyn-list-owner", createObjectOf<CTestListOwner>, CTestListOwner::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        audiotest::loadDescription(root, tesk_desc_dyn_list_test);
        ASSERT_EQ(takeAll(root->createChild(&ui, CString("core:object"), CString("ui"), false)), "");
    }
    void TearDown() override { root->destroy(); }

    template <class T>
    T* make(const char* tag, const char* name, std::vector<std::pair<const char*, const char*>> attrs = {},
            std::string* error = nullptr) {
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
    CTestDynList* fruitList() {
        auto* list = make<CTestDynList>("test:dyn-list", "fruit");
        if (list)
            list->items = {{"Apple", 10, false},
                           {"[IMG=is.button#HR:Action]", -1, false},
                           {"Pear", 20, true},
                           {"Plum", 10, false}};
        return list;
    }
    std::string bind(CTestListOwner* owner, bool required) {
        return takeAll(
            bindDynListTarget(owner, owner->list, CString("item-list"), CString("item-list-update"), required));
    }

    CObject* root = nullptr;
    CObject* ui = nullptr;  // holds the objects of a test
};

}  // namespace

TEST_F(DynListTest, ItemTextsOutsideTheFillAreEmpty) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    const std::pair<int32_t, const char*> cases[] = {{-1, ""}, {0, "Apple"}, {3, "Plum"}, {4, ""}};
    for (const auto& c : cases) EXPECT_EQ(utf8(list->getItemText(0, c.first, true)), c.second) << c.first;
    EXPECT_TRUE(list->isDisplay);
    EXPECT_EQ(utf8(list->getItemText(0, 0, false)), "Apple");
    EXPECT_FALSE(list->isDisplay);
}

TEST_F(DynListTest, MappedValuesAndFlagsComeFromOneLazyFill) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getMappedValue(0, 2), 20);
    EXPECT_EQ(list->fills[0], 1);
    EXPECT_EQ(list->getMappedValue(0, 9), -1);
    EXPECT_TRUE(list->isItemDisabled(0, 2));
    EXPECT_FALSE(list->isItemDisabled(0, 0));
    EXPECT_FALSE(list->isItemDisabled(0, 9));
    // Two positions map to 10: the lower one.
    EXPECT_EQ(list->findPosition(0, 10), 0);
    EXPECT_EQ(list->findPosition(0, 99), -1);
    EXPECT_EQ(list->fills[0], 1);
    EXPECT_EQ(list->infoCount(), 1);

    // A list id the kind writes no records for: filled once, then -1.
    EXPECT_EQ(list->getMappedValue(7, 0), -1);
    EXPECT_EQ(list->fills[7], 1);
    EXPECT_FALSE(list->isItemDisabled(7, 0));
    EXPECT_EQ(list->findPosition(7, -1), -1);
}

TEST_F(DynListTest, UpdateDropsTheInfosAndTellsTheListeners) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    auto* owner = make<CTestListOwner>("test:dyn-list-owner", "owner", {{"item-list", "^fruit"}});
    ASSERT_EQ(bind(owner, true), "");
    const int before = owner->updates;
    EXPECT_TRUE(list->isItemDisabled(0, 2));

    list->items[2].isDisabled = false;
    EXPECT_TRUE(list->isItemDisabled(0, 2));  // kept until the update
    ASSERT_EQ(takeAll(list->updateList()), "");
    EXPECT_EQ(list->infoCount(), 0);
    EXPECT_EQ(owner->updates, before + 1);
    EXPECT_FALSE(list->isItemDisabled(0, 2));
    EXPECT_EQ(list->fills[0], 2);
}

TEST_F(DynListTest, DefaultsOfTheInterface) {
    CTestDynList* list = fruitList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getSubListId(-1, 3), 0);
    EXPECT_EQ(list->getSubListId(0, 3), -1);
    EXPECT_EQ(list->getSelectedItem(0), -1);
    CAttrMap params;
    params.setText(CString("stale"), CString("1"));
    EXPECT_EQ(takeAll(list->getItemParams(0, 0, &params)), "");
    EXPECT_FALSE(params.has(CString("stale")));
}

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
    auto* owner =
        make<CTestListOwner>("test:dyn-list-owner", "owner",
                             {{"item-list", "^values"}, {"dynlist-value-list-tag", "test:dynlist-value-list"}});
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(bind(owner, true), "");
    ASSERT_EQ(owner->getChildCount(), 1);
    auto* wrapper = dynamic_cast<CTestValueListWrapper*>(owner->getChild(0));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(utf8(wrapper->getName()), "dynlist-value-list");
    EXPECT_EQ(utf8(wrapper->getAttrString("value-list")), utf8(values->getFullName()));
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
    make<CValueList>("ui:value-list-manual", "values");
    make<CObject>("core:object", "other");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLogCapture quiet;
        auto* owner = make<CTestListOwner>("test:dyn-list-owner", "owner",
                                           {{"item-list", c.itemList}, {"dynlist-value-list-tag", c.wrapperTag}});
        ASSERT_NE(owner, nullptr);
        const std::string error = bind(owner, c.required);
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
        EXPECT_EQ(owner->list.resolve(), nullptr);
        EXPECT_EQ(owner->getChildCount(), 0);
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
    EXPECT_EQ(owner->list.resolve(), late);
    const int before = owner->updates;
    ASSERT_EQ(takeAll(late->updateList()), "");
    EXPECT_EQ(owner->updates, before + 1);
}

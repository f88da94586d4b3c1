// The preset list behind the preset buttons: the banks layout with the
// registry's programs and factory presets and the shared banks, the flat
// layout with shared and user presets, routing marks, what each chosen item
// sends, and the reload through the event bridge.
#include "UI/CDynListPresets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PresetLinkTestUtil.h"
#include "UI/CParamGroupSelector.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"

using namespace viewtest;
using presetlink::makeBank;
using presetlink::storeBankList;
using Lines = std::vector<std::string>;

namespace {

// The fixture joins three parts: preset stores in a private folder, a queue that holds store
// changes until a test delivers them, and a link that stands for the registry's side and records
// the messages a list sends.
class DynListPresetsTest : public UIViewTreeTest {
protected:
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }
    void SetUp() override {
        // The private folder is chosen before the base set-up, so that the stores used by the
        // tests are kept apart from the user's own preferences.
        qeltest::usePrivatePrefsFolder("tesk-dynlist-presets");
        UIViewTreeTest::SetUp();
        bridge = new CQueueBridge(root);
        root->setEventBridge(bridge, platform::threadSelf());
        link.open(root, root->findObject("ui"));
        // Both names are cleared in both stores, as an item left by an earlier test would appear
        // in the next one's menus.
        for (const char* key : {"dl-test-banks", "dl-test-user"}) {
            presetlink::clearItem(appDataLocal(), key);
            presetlink::clearItem(appDataGlobal(), key);
        }
    }
    // The tree goes first because a list sends a message when it is destroyed, and the link must
    // still be open to take it.
    void TearDown() override {
        UIViewTreeTest::TearDown();
        link.close();
    }
    // A list under "ui" with the client and the test's store names.
    CDynListPresets* makeList(const char* name, Attrs attrs) {
        CAttrMap all;
        all.setString("interface-client", "ui.interface-client");
        all.setString("store-name", "dl-test-banks");
        all.setString("store-name-user", "dl-test-user");
        for (const auto& a : attrs) all.setString(a.first, a.second);
        auto* l =
            dynamic_cast<CDynListPresets*>(linktest::make(root->findObject("ui"), "ui:dynlist-presets", name, &all));
        EXPECT_NE(l, nullptr);
        // The id goes into the messages msg() builds, so it belongs to the list made last. Reading
        // the sent messages here drops those from the creation, and the next read shows just what
        // a choice sent.
        if (l) id = l->registryListenerId;
        link.sent();
        return l;
    }
    // The main button's form: banks, "plugin.param-registry", local store.
    CDynListPresets* banksList(const char* registry = "plugin.param-registry") {
        return makeList("banks", {{"is-show-banks", "true"}, {"param-registry", registry}});
    }
    // The routing button's form: flat, global store, routing checked.
    CDynListPresets* flatList() {
        // The list is set to not mid-side and checks routings, which is what makes a mid-side
        // preset unusable in it.
        return makeList("flat", {{"is-show-banks", "false"},
                                 {"is-global-data", "true"},
                                 {"is-check-routing-compatibility", "true"},
                                 {"is-mid-side", "false"},
                                 {"param-registry", "plugin.param-registry-io"}});
    }
    // The texts of a list, "-" before disabled items.
    static Lines items(CDynListPresets* l, int32_t listId) {
        // Old item records are dropped before the fill, and the disabled flags are read after it,
        // since they belong to the records that fill makes.
        l->clearItemInfos(listId);
        CStringArray texts;
        l->fillItemTexts(listId, texts);
        Lines out;
        for (int32_t i = 0; i < texts.count(); ++i)
            out.push_back((l->isItemDisabled(listId, i) ? "-" : "") + utf8(texts[i]));
        return out;
    }
    // What choosing `index` of `listId` sends (list-id -1: none given).
    Lines choose(CDynListPresets* l, int32_t listId, int32_t index) {
        // A negative list id is left out of the attributes altogether, so the list sees a missing
        // value and not -1.
        CAttrMap attrs;
        if (listId >= 0) attrs.setInt("list-id", listId);
        attrs.setInt("index", index);
        EXPECT_EQ(takeAll(l->runEvent("activate-preset", &attrs)), "");
        return link.sent();
    }
    // With id 3, "activate-preset" and "-1 L3" give "activate-preset 3 -1 L3".
    std::string msg(const char* name, const std::string& rest) const {
        return std::string(name) + " " + std::to_string(id) + " " + rest;
    }

    CQueueBridge* bridge = nullptr;
    presetlink::CPresetLink link;
    int32_t id = -1;
};

const char* const kSeparator = "[IMG=is.button#HR:Action]";

}  // namespace

TEST_F(DynListPresetsTest, BanksLayoutListsTheRegistryAndTheSharedBanks) {
    // The banks are stored before the list is made, so it reads them as it starts and needs no
    // delivery through the bridge.
    storeBankList({makeBank("Mixing", {{"f9c2:M1"}}), makeBank("Live", {{"f9c2:L1"}, {"f9c2:L2"}, {"L3"}})},
                  appDataLocal(), "dl-test-banks");
    CDynListPresets* l = banksList();
    ASSERT_NE(l->registryListenerId, -1);
    EXPECT_EQ(items(l, 0), (Lines{"Session Bank", "Factory ROM", "Mixing", "Live"}));
    // The registry has not reported yet.
    EXPECT_EQ(items(l, 1), Lines{});
    EXPECT_EQ(items(l, 2), Lines{});
    // The flag selects the target: false fills the programs in list 1, true the factory presets in
    // list 2. The last argument is the selected item, -1 for none. The "f9c2:" in front of a name
    // is not shown, and "Two" shows the same without it.
    ASSERT_EQ(link.update(id, false, "f9c2", {"f9c2:One", "Two", "f9c2:Three"}, 1), "");
    ASSERT_EQ(link.update(id, true, "f9c2", {"f9c2:Default"}, -1), "");
    EXPECT_EQ(utf8(l->registryName), "f9c2");
    struct Case {
        int32_t listId;
        Lines items;
    };
    // Shared bank n has list id n + 3, so the two banks take 3 and 4, and 5 is the first id
    // without a list. Such an id gives one disabled item with an error text, not an empty menu.
    const Case lists[] = {
        {1, {"One", "Two", "Three"}},
        {2, {"Default"}},
        {3, {"M1"}},
        {4, {"L1", "L2", "L3"}},
        {5, {"-Invalid list identifier 5"}},
        {9, {"-Invalid list identifier 9"}},
    };
    for (const Case& c : lists) {
        SCOPED_TRACE(c.listId);
        EXPECT_EQ(items(l, c.listId), c.items);
    }
    EXPECT_EQ(l->getSelectedItem(1), 1);
    EXPECT_EQ(l->getSelectedItem(2), -1);
    // Each row is a list id, a position and the expected sub-list. The root -1 opens the top menu
    // 0, position p of the top menu opens list p + 1, so 3 opens 4, and a preset inside a bank
    // opens nothing.
    const int32_t subLists[][3] = {{-1, 0, 0}, {0, 0, 1}, {0, 3, 4}, {4, 0, -1}};
    for (const auto& s : subLists) EXPECT_EQ(l->getSubListId(s[0], s[1]), s[2]) << s[0] << " " << s[1];

    struct Choice {
        int32_t listId;
        int32_t index;
        Lines sent;
    };
    // Stored presets are sent with their full name, including the part the menu hides. A program
    // goes out by its index alone: 5 is sent though the registry reported three programs, whereas
    // an index past a shared bank's end sends nothing.
    const Choice choices[] = {
        {4, 2, {msg("activate-preset", "-1 L3")}},
        {3, 0, {msg("activate-preset", "-1 f9c2:M1")}},
        {1, 5, {msg("set-current-program", "5")}},
        {2, 0, {msg("activate-factory-preset", "0")}},
        {4, 3, {}},   // past the bank's end
        {5, 0, {}},   // no such bank
        {4, -1, {}},  // a negative index
        {0, 2, {}},   // the top menu
        {-1, 0, {}},  // no list id
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(std::to_string(c.listId) + " " + std::to_string(c.index));
        EXPECT_EQ(choose(l, c.listId, c.index), c.sent);
    }
}

TEST_F(DynListPresetsTest, FlatLayoutSeparatesUserPresetsAndMarksUnusableRoutings) {
    // The flat layout uses one unnamed bank in each store item. The flag on the second preset
    // marks it as mid-side, which this list shows disabled and with "(n/a)" in front.
    storeBankList({makeBank("", {{"QLIO:Stereo"}, {"QLIO:Mid-Side", true}, {"Mono"}})}, appDataGlobal(),
                  "dl-test-banks");
    storeBankList({makeBank("", {{"QLIO:Mine"}, {"QLIO:Yours"}})}, appDataGlobal(), "dl-test-user");
    CDynListPresets* l = flatList();
    EXPECT_EQ(items(l, 0), (Lines{"Stereo", "-(n/a) Mid-Side", "Mono", kSeparator, "Mine", "Yours"}));
    EXPECT_EQ(items(l, 1), Lines{});
    EXPECT_EQ(l->getSubListId(0, 1), -1);
    // The list id is not read in the flat layout.
    const struct {
        // Positions run through both lists: 0 to 2 are shared, 3 is the separator, and the user
        // presets follow it, so position 4 means user preset 4 - 3 - 1 = 0, "Mine".
        int32_t index;
        Lines sent;
    } choices[] = {
        {0, {msg("activate-preset", "-1 QLIO:Stereo")}},
        {2, {msg("activate-preset", "-1 Mono")}},
        {3, {}},  // the separator
        {4, {msg("activate-preset", "-1 QLIO:Mine")}},
        {5, {msg("activate-preset", "-1 QLIO:Yours")}},
        {6, {}},
        {-2, {}},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(choose(l, 2, c.index), c.sent);
    }
    // An empty user list adds no separator; its positions choose nothing.
    storeBankList({makeBank("", {})}, appDataGlobal(), "dl-test-user");
    // The list sees the emptied user item after the delivery and not at the write.
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_EQ(items(l, 0), (Lines{"Stereo", "-(n/a) Mid-Side", "Mono"}));
    // Position 4 was "Mine" before the reload and must not reach the old preset now.
    EXPECT_EQ(choose(l, 0, 4), Lines{});
}

// With a group selector (the spectrum mode button's form) a stored preset
// goes to the selector's current group; a selector named but missing sends
// nothing; the registry's own programs stay whole-program messages.
TEST_F(DynListPresetsTest, AGroupSelectorSendsStoredPresetsToItsCurrentGroup) {
    // Two shared presets put the separator at 2 and the single user preset at 3.
    storeBankList({makeBank("", {{"QLSP:Default"}, {"QLSP:Master"}})}, appDataGlobal(), "dl-test-banks");
    storeBankList({makeBank("", {{"QLSP:Mine"}})}, appDataGlobal(), "dl-test-user");
    ASSERT_NE(linktest::make(root->findObject("ui"), "ui:param-group-selector", "groupsel", nullptr), nullptr);
    auto* selector = dynamic_cast<CParamGroupSelector*>(root->findObject("ui.groupsel"));
    ASSERT_NE(selector, nullptr);
    const struct {
        const char* selectorName;
        int32_t group;
        int32_t index;
        const char* sent;  // the group and the preset sent; empty: nothing
    } cases[] = {
        {"ui.groupsel", 2, 1, "2 QLSP:Master"},
        {"ui.groupsel", 0, 3, "0 QLSP:Mine"},
        {"ui.groupsel", 1, 2, ""},  // the separator
        {"ui.nowhere", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.selectorName) + " " + std::to_string(c.group) + " " + std::to_string(c.index));
        // The group is set through the selector, and the list is expected to send it in the place
        // where a list without a selector sends -1.
        ASSERT_EQ(takeAll(selector->setSelectedIndex(c.group)), "");
        CDynListPresets* l = makeList("modes", {{"is-show-banks", "false"},
                                                {"is-global-data", "true"},
                                                {"group-selector", c.selectorName},
                                                {"param-registry", "plugin.param-registry-spectrum"}});
        ASSERT_NE(l, nullptr);
        qeltest::CLogCapture log;
        // An empty string in the table means that no message may be sent at all.
        EXPECT_EQ(choose(l, 0, c.index), *c.sent ? Lines{msg("activate-preset", c.sent)} : Lines{});
        // The name "modes" is used again in the next round, so the list is removed first. Reading
        // the sent messages then discards the one its destruction caused.
        l->destroy();
        link.sent();
    }
}

TEST_F(DynListPresetsTest, WithoutARegistryNothingIsListedOrSent) {
    // A bank is stored so that list 3 has something to choose. Without a registry listener even
    // that choice must send nothing.
    storeBankList({makeBank("Mixing", {{"f9c2:M1"}})}, appDataLocal(), "dl-test-banks");
    CDynListPresets* l = banksList("");
    EXPECT_EQ(l->registryListenerId, -1);
    // The update is called directly, as no registry is there to send it. The empty programs leave
    // list 1 without items.
    l->onRegistryUpdate(false, "f9c2", CStringArray(), 0);
    EXPECT_EQ(items(l, 1), Lines{});
    for (int32_t listId : {1, 2, 3}) EXPECT_EQ(choose(l, listId, 0), Lines{}) << listId;
}

TEST_F(DynListPresetsTest, WritesOfTheItemsReloadThroughTheBridgeUntilDetached) {
    CDynListPresets* l = banksList();
    EXPECT_EQ(items(l, 0), (Lines{"Session Bank", "Factory ROM"}));
    storeBankList({makeBank("Live", {})}, appDataLocal(), "dl-test-banks");
    // Nothing changes before the bridge delivers.
    EXPECT_EQ(items(l, 0), (Lines{"Session Bank", "Factory ROM"}));
    // The write posts one event, and the reload happens when it is delivered.
    ASSERT_EQ(bridge->posted.size(), 1u);
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_EQ(items(l, 0), (Lines{"Session Bank", "Factory ROM", "Live"}));
    // A damaged list keeps the banks read before the damage.
    {
        qeltest::CLogCapture log;
        CPresetBankList good;
        good.add(makeBank("Drums", {}));
        CWriteSeqBuffer raw;
        // A valid list is saved first so that the damaged data starts with a bank that can be
        // read. The added bytes of 0xFF then make the reading fail after "Drums".
        ASSERT_EQ(takeAll(good.save(raw)), "");
        CByteBuffer bytes;
        raw.moveTo(bytes);
        CByteBuffer data;
        data.resize(bytes.size() + 8);
        std::memcpy(data.data(), bytes.data(), static_cast<size_t>(bytes.size()));
        data.data()[0] = 2;
        std::memset(data.data() + bytes.size(), 0xFF, 8);
        // The bytes are written straight to the store with the tag of a preset list, as
        // storeBankList takes whole banks and could not produce damaged data.
        ASSERT_TRUE(appDataLocal()->write("dl-test-banks", data, nullptr, kPresetListTag));
        EXPECT_EQ(bridge->deliver(), "");
        // The failed reload still replaces the old "Live" bank: "Drums" comes first, and the
        // failure shows in the log.
        EXPECT_EQ(l->sharedBanks.count(), 2);
        EXPECT_EQ(utf8(l->sharedBanks[0]->name), "Drums");
        EXPECT_FALSE(log.lines.empty());
    }
    // The banks layout does not watch the user list.
    storeBankList({makeBank("User", {})}, appDataLocal(), "dl-test-user");
    // The earlier deliveries emptied the queue, so a count of zero proves that this write posted
    // nothing.
    EXPECT_EQ(bridge->posted.size(), 0u);
    // Destroying the list ends both of its subscriptions: the registry gets one message with the
    // list's id, and a later write posts no event that would have to reach a destroyed list.
    l->destroy();
    EXPECT_EQ(link.sent(), Lines{"unlisten-registry " + std::to_string(id)});
    storeBankList({makeBank("Later", {})}, appDataLocal(), "dl-test-banks");
    EXPECT_EQ(bridge->posted.size(), 0u);
}

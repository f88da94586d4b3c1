// The preset manager: the bank and preset lists and the buttons by the
// selection, the shared banks stored whole and reloaded by every manager
// through the event bridge, bank and preset operations, bank and preset
// files with the registry id check, the stored selection and the default
// preset; the registry link: names, activation, renames, requests and
// their replies.
#include "UI/CPresetManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPresetList.h"
#include "Audio/SharedDescription.h"
#include "Core/CAppData.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "FontTestUtil.h"
#include "PresetLinkTestUtil.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "ViewTestUtil.h"
#include "platform/Process.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"
#include "support/TempFolder.h"

extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_preset_manager_test[];

using namespace viewtest;
using Lines = std::vector<std::string>;
using presetlink::clearItem;
using presetlink::makeBank;
using presetlink::storeBankList;

namespace {

// Stores the banks as the shared banks item.
void storeBanks(std::vector<CAudioPresetBank*> banks, CAppData* store = appDataLocal(),
                const char* key = "pm-test-banks") {
    // Each call replaces the whole item, so the tests call it again to reset their data between
    // cases. A manager that is already open shows the new banks only after deliver().
    storeBankList(banks, store, key);
}

}  // namespace

namespace {

// "test:error-probe": records the error commands run on a manager.
class CErrorProbe : public CObject {
public:
    // Binds each error command to an event of the same name. The view commands made in manager()
    // run these events on the probe, which is how a test learns that the manager reported an
    // error.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        info->bindEvent("error-bank-load", [](CObject*) { return note("error-bank-load"); });
        info->bindEvent("error-bank-save", [](CObject*) { return note("error-bank-save"); });
        info->bindEvent("error-preset-load", [](CObject*) { return note("error-preset-load"); });
        info->bindEvent("error-preset-save", [](CObject*) { return note("error-preset-save"); });
        info->bindEvent("error-preset-type", [](CObject*) { return note("error-preset-type"); });
    }
    // Returns null, meaning no error, so recording a command never makes the manager's own event
    // fail. The journal is shared, so a test clears it before the step it wants to check.
    static CErrorTrace* note(const char* command) {
        journal().push_back(command);
        return nullptr;
    }
};

// The bank names, then each bank's preset names.
Lines contents(const CPresetBankList& list) {
    // Names keep their registry id here: a bank "Drums" holding "f9c2:Kick" gives "[Drums]",
    // "f9c2:Kick". The rows a list shows, read by rows(), come without the id.
    Lines out;
    for (const CAudioPresetBank* bank : list) {
        out.push_back("[" + utf8(bank->name) + "]");
        for (const CAudioPreset* p : bank->presets) out.push_back(utf8(p->name));
    }
    return out;
}

// Fixture for managers built in a real view tree. Settings changes are queued in the bridge until
// deliver() runs, so a test can look at the state before and after a reload. Edits are checked in
// the store through storedBanks() and on screen through rows() and buttonStates().
class PresetManagerTest : public UIViewTreeTest {
protected:
    // One loop serves the whole suite; the dialog test advances it by hand.
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }
    void SetUp() override {
        // Chosen before anything below reads or stores a setting, so the items cleared and written
        // here are in the private folder.
        qeltest::usePrivatePrefsFolder("tesk-preset-manager");
        // A static initialiser runs once per process, while SetUp runs before each test; the class
        // table is therefore registered a single time. The null entry ends the table.
        static bool registered = [] {
            ensureViewTestSetup();
            fonttest::ensureTestFonts();
            static const CClassIdEntry table[] = {
                {"test:error-probe", createObjectOf<CErrorProbe>, CErrorProbe::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        audiotest::loadDescription(root, tesk_desc_ui_controls);
        audiotest::loadDescription(root, tesk_desc_ui_views);
        audiotest::loadDescription(root, tesk_desc_preset_manager_test);
        bridge = new CQueueBridge(root);
        // The bridge is in place before a manager is made, so that changes reported to its
        // settings listeners are queued there for the test to deliver.
        root->setEventBridge(bridge, platform::threadSelf());
        // Has to exist under the root before errors are reported, since the commands made in
        // manager() find it by the name "probe".
        make(root, "test:error-probe", "probe");
        // Items left by an earlier test would change the rows and the selection a new manager
        // opens with, so both stores are emptied of the keys used here.
        for (const char* key : {"pm-test-banks", "preset-manager-selection", "default-preset"})
            clearItem(appDataLocal(), key);
        for (const char* key : {"pm-test-routing", "pm-test-colors", "pm-test-colors-user"})
            clearItem(appDataGlobal(), key);
    }
    void TearDown() override {
        // Managers are destroyed before the view tree and the link: a linked one sends
        // "unlisten-registry" as it goes. A test that destroys a manager itself must also take it
        // out of this list, or it would be destroyed twice.
        for (CPresetManager* m : managers) m->destroy();
        managers.clear();
        UIViewTreeTest::TearDown();
        link.close();
    }
    // The shared banks item as the store holds it now.
    static Lines storedBanks(CAppData* store = appDataLocal(), const char* key = "pm-test-banks") {
        // Reads the store and not a manager, so an edit can be checked before deliver() has
        // brought it back to the lists. A list that does not load completely fails the test here.
        CByteBuffer data;
        store->read(key, data, kPresetListTag, true);
        CMemoryReader in(data.data(), data.size());
        CPresetBankList list;
        EXPECT_EQ(takeAll(list.load(in)), "");
        return contents(list);
    }
    CPresetManager* manager(const char* name = "pm", const char* tag = "test:preset-manager", Attrs attrs = {}) {
        // The cast gives null when the tag makes some other class; the expectation then fails and
        // the caller gets null.
        auto* m = dynamic_cast<CPresetManager*>(make(top, tag, name, attrs));
        EXPECT_NE(m, nullptr);
        if (m) {
            // Remembered for TearDown, which destroys what the test has left open.
            managers.push_back(m);
            // The error commands run the probe's events of the same names.
            for (const char* command :
                 {"error-bank-load", "error-bank-save", "error-preset-load", "error-preset-save", "error-preset-type"})
                make(m, "ui:view-command", (std::string("cmd-") + command).c_str(),
                     {{"on-event", command}, {"run-event", command}, {"run-event-target", "probe"}});
        }
        return m;
    }
    // Delivers what the settings listeners posted.
    void deliver() { EXPECT_EQ(bridge->deliver(), ""); }
    // Selects a row as a click does and refreshes.
    static void click(CTextView* list, int32_t row) {
        list->wrapper->setSelectedParagraph(row);
        // The event makes the manager react to the new row. After a bank click the preset list is
        // filled anew, so tests select the bank first and the preset second.
        EXPECT_EQ(takeAll(list->sendEvent(CString("selected-paragraph-changed"), false)), "");
    }
    static Lines rows(CTextView* list) {
        // Returns the text as shown: "f9c2:Kick" appears as "Kick", and an empty list has the one
        // row "<no items>".
        Lines out;
        for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
            out.push_back(utf8(list->wrapper->getParagraph(i).rawText));
        return out;
    }
    // "1" for each disabled button in Button order, then "sort hidden" or
    // "sort shown".
    static std::string buttonStates(CPresetManager* m) {
        std::string out;
        // A button the layout does not have counts as "0", the same as an enabled one. In a layout
        // without bank buttons the first four digits are thus zeros and say nothing.
        for (CView* b : m->buttons) out += b && b->isDisabled ? "1" : "0";
        return out + (m->getAttrBool("is-sort-button-hidden") ? " sort hidden" : " sort shown");
    }
    static CAttrMap fileAttrs(const std::string& folder, const std::string& name) {
        // The attributes the "perform-" events take. Callers pass the folder with its closing
        // slash; an empty file name is accepted too and makes a bank load do nothing.
        CAttrMap a;
        a.setString("path", CString(folder.c_str()));
        a.setString("filename", CString(name.c_str()));
        return a;
    }

    // A manager listening to "plugin.param-registry" over a real link, with
    // the registry's programs and factory presets reported.
    CPresetManager* linkedManager(const std::vector<std::string>& programs = {"f9c2:One", "f9c2:Two"},
                                  int32_t current = 0) {
        // The link is opened first because the manager registers while it is being made, and the
        // message checked below has to find the other end.
        link.open(root, root->findObject("ui"));
        CPresetManager* m = manager("pm", "test:preset-manager", {{"param-registry", "plugin.param-registry"}});
        id = m->registryListenerId;
        // sent() hands over the messages so far and starts afresh, so after this check a test sees
        // only what its own steps cause.
        EXPECT_EQ(link.sent(), Lines{"listen-registry plugin.param-registry " + std::to_string(id)});
        // The flag tells the two fixed banks apart: false reports the programs of the Session
        // Bank, with the current one, and true the Factory ROM, where -1 means no current preset.
        EXPECT_EQ(link.update(id, false, "f9c2", programs, current), "");
        EXPECT_EQ(link.update(id, true, "f9c2", {"f9c2:Default", "f9c2:Loud"}, -1), "");
        return m;
    }
    // "name <listener id> rest".
    std::string msg(const char* name, const std::string& rest) const {
        // With a listener id of 3, msg("request-preset", "0 0 -1 -1") gives "request-preset 3 0 0
        // -1 -1", the form in which link.sent() lists a message.
        return std::string(name) + " " + std::to_string(id) + " " + rest;
    }
    static CAudioPreset* state(const char* name) {
        // Makes a preset with one two-byte entry, "plugin.modMain.gain". The presets of makeBank
        // carry "plugin.modMain.level" instead, so a test can tell an arrived state from one that
        // was stored before. The caller owns the result and wraps it in a CAutoPtr.
        CAudioPreset* p = new CAudioPreset();
        p->name = name;
        const uint8_t bytes[2] = {7, 8};
        p->setEntry("plugin.modMain.gain", bytes, 2);
        return p;
    }

    CQueueBridge* bridge = nullptr;
    // Managers still open, in the order they were made; pop_back() after a destroy() therefore
    // fits the one made last.
    std::vector<CPresetManager*> managers;
    presetlink::CPresetLink link;
    // Listener id of the linked manager, used by msg() and by the replies. It stays -1 until
    // linkedManager() or the test itself sets it.
    int32_t id = -1;
};

}  // namespace

TEST_F(PresetManagerTest, ListsAndButtonsFollowTheSelectedBank) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}}), makeBank("Keys", {{"f9c2:Piano"}, {"f9c2:Organ"}})});
    CPresetManager* m = manager();
    ASSERT_NE(m->bankList, nullptr);
    EXPECT_EQ(rows(m->bankList), (Lines{"Session Bank", "Factory ROM", "Drums", "Keys"}));
    // Button order: bank add, delete, load, save; preset add, delete,
    // replace, load, save, activate, set-default.
    struct Case {
        int32_t row;
        Lines presets;
        std::string buttons;
    };
    // Read the first string as bank delete and the seven preset buttons disabled, while bank add,
    // load and save stay enabled. A shared bank that holds presets enables everything. The sort
    // button also needs two presets to order: Keys with Piano and Organ shows it, Drums with Kick
    // alone does not.
    const Case cases[] = {
        // No registry reply yet: the fixed banks show nothing.
        {0, {"<no items>"}, "01001111111 sort hidden"},
        {1, {"<no items>"}, "01001111111 sort hidden"},
        {2, {"Kick"}, "00000000000 sort hidden"},
        {3, {"Piano", "Organ"}, "00000000000 sort shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        click(m->bankList, c.row);
        EXPECT_EQ(rows(m->presetList), c.presets);
        EXPECT_EQ(buttonStates(m), c.buttons);
    }
    // A registry reply fills the Factory ROM, where only saving, activating
    // and setting as default stay enabled.
    CStringArray factory;
    factory.add("f9c2:Default");
    factory.add("f9c2:Loud");
    // Called directly, without a link, so the manager learns the names and the registry id but is
    // still not registered.
    m->onRegistryUpdate(true, "f9c2", factory, -1);
    // Any id other than -1 makes the manager count as registered, which activating and saving in a
    // fixed bank depend on. It is put back at the end because no registry stands behind it when
    // the manager is destroyed.
    m->registryListenerId = 7;
    // The click runs the refresh, so both the rows and the buttons are worked out again with the
    // id set above.
    click(m->bankList, 1);
    EXPECT_EQ(rows(m->presetList), (Lines{"Default", "Loud"}));
    EXPECT_EQ(buttonStates(m), "01001111000 sort hidden");
    m->registryListenerId = -1;
}

TEST_F(PresetManagerTest, AnEditIsStoredWholeAndReachesEveryManagerThroughTheBridge) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}})});
    CPresetManager* one = manager("one");
    CPresetManager* two = manager("two");
    click(one->bankList, 2);
    // Without "is-insert" the new bank goes to the end, whatever row is selected, under the name
    // "Bank".
    ASSERT_EQ(takeAll(one->runEvent("bank-add")), "");
    EXPECT_EQ(storedBanks(), (Lines{"[Drums]", "f9c2:Kick", "[Bank]"}));
    // The other manager hears of it only when the bridge delivers.
    EXPECT_EQ(rows(two->bankList), (Lines{"Session Bank", "Factory ROM", "Drums"}));
    // One change gives one posted event for each listening manager, so two here. The manager that
    // made the edit reloads through the bridge like the other.
    ASSERT_EQ(bridge->posted.size(), 2u);
    deliver();
    EXPECT_EQ(rows(two->bankList), (Lines{"Session Bank", "Factory ROM", "Drums", "Bank"}));
    EXPECT_EQ(rows(one->bankList), (Lines{"Session Bank", "Factory ROM", "Drums", "Bank"}));
    // A closed manager hears nothing more.
    two->destroy();
    // Taken out of the list because it is already destroyed and TearDown would destroy it again.
    managers.pop_back();
    ASSERT_EQ(takeAll(one->runEvent("bank-delete")), "");
    // Down from two: the closed manager's listener is gone, and only the remaining one is told of
    // the deletion.
    EXPECT_EQ(bridge->posted.size(), 1u);
    deliver();
    EXPECT_EQ(rows(one->bankList), (Lines{"Session Bank", "Factory ROM", "Drums"}));
}

// A save the system refuses (here a folder in the item's place) is logged in
// the system's words, and the item is left as it is.
TEST_F(PresetManagerTest, ARefusedSaveIsReportedInTheSystemsWords) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}})});
    CPresetManager* m = manager();
    // A local setting is a plain file named after its key in the primary folder, so the path can
    // be built by joining the two.
    const std::string path = utf8(appDataLocal()->getPrimaryFolder()) + "pm-test-banks";
    std::filesystem::remove(path);
    // The inner folder shows afterwards that the contents survived the refused save, not just the
    // outer name.
    std::filesystem::create_directories(path + "/inner");
    qeltest::CLogCapture log;
    click(m->bankList, 2);
    // The event itself succeeds: a refused save goes to the log and is not returned as an error.
    ASSERT_EQ(takeAll(m->runEvent("bank-add")), "");
    EXPECT_TRUE(log.contains("Unable to write file '" + path + "' (Is a directory)."));
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inner"));
    // The folder is removed so that the same key can be stored as a file again in the tests that
    // follow.
    std::filesystem::remove_all(path);
}

TEST_F(PresetManagerTest, AddedBanksAreSelectedAndRenamedAfterTheReload) {
    storeBanks({makeBank("Drums", {}), makeBank("Keys", {})});
    CPresetManager* m = manager();
    struct Case {
        const char* what;
        int32_t selected;
        bool insert;
        int32_t newRow;
        Lines banks;
    };
    // Rows count the two fixed banks first, so a shared bank at index i is row i + 2. Inserting
    // from a fixed row puts the bank at index 0, row 2; from row 3, which is Keys at index 1, it
    // takes that index and stays at row 3; appending to two banks gives index 2, row 4.
    const Case cases[] = {
        {"insert with the Factory ROM selected", 1, true, 2, {"Bank", "Drums", "Keys"}},
        {"insert before the selected bank", 3, true, 3, {"Drums", "Bank", "Keys"}},
        {"append", 1, false, 4, {"Drums", "Keys", "Bank"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeBanks({makeBank("Drums", {}), makeBank("Keys", {})});
        // The manager stays open across the cases, so it has to take in the reset banks before a
        // row is chosen.
        deliver();
        click(m->bankList, c.selected);
        CAttrMap attrs;
        if (c.insert) attrs.setString("is-insert", "true");
        ASSERT_EQ(takeAll(m->runEvent("bank-add", &attrs)), "");
        EXPECT_EQ(m->bankList->wrapper->selectedParagraph, c.newRow);
        // The edit box has to wait: the pending reload fills the list anew. The manager keeps the
        // wish to rename until that has happened, and the checks after deliver() find the box
        // pending on the same row.
        EXPECT_FALSE(m->bankList->isEditBoxPending);
        deliver();
        Lines names;
        for (const CAudioPresetBank* b : m->sharedBanks) names.push_back(utf8(b->name));
        EXPECT_EQ(names, c.banks);
        EXPECT_EQ(m->bankList->wrapper->selectedParagraph, c.newRow);
        EXPECT_TRUE(m->bankList->isEditBoxPending);
        // Cleared by hand, or the next case would find the flag already set before its own reload.
        m->bankList->isEditBoxPending = false;
    }
}

TEST_F(PresetManagerTest, BankAndPresetEditsChangeOnlySharedBanks) {
    struct Case {
        const char* what;
        int32_t bankRow;
        int32_t presetRow;
        const char* event;
        const char* text;  // the row's edited text, for renames
        Lines stored;
    };
    // The bank contents before each case, and so also the expected result where an edit must be
    // refused. One preset of Drums has another registry id, to show that edits keep the id of each
    // preset.
    const Lines before = {"[Drums]", "f9c2:Snare", "QLSP:Slower", "[Keys]", "f9c2:b", "f9c2:A", "f9c2:C", "[Empty]"};
    // Bank rows 0 and 1 are the fixed banks, 2 to 4 are Drums, Keys and Empty. A preset row of -1
    // leaves the preset selection alone. In the sort case "b", "A", "C" becomes "A", "b", "C";
    // comparing plain character codes would give "A", "C", "b".
    const Case cases[] = {
        {"delete a bank", 3, -1, "bank-delete", nullptr, {"[Drums]", "f9c2:Snare", "QLSP:Slower", "[Empty]"}},
        {"delete a fixed bank", 1, -1, "bank-delete", nullptr, before},
        {"rename a bank",
         4,
         -1,
         "bank-rename",
         "Beats",
         {"[Drums]", "f9c2:Snare", "QLSP:Slower", "[Keys]", "f9c2:b", "f9c2:A", "f9c2:C", "[Beats]"}},
        {"rename a fixed bank", 0, -1, "bank-rename", "Mine", before},
        {"sort a bank ignoring case",
         3,
         0,
         "bank-sort",
         nullptr,
         {"[Drums]", "f9c2:Snare", "QLSP:Slower", "[Keys]", "f9c2:A", "f9c2:b", "f9c2:C", "[Empty]"}},
        {"rename a preset keeps its id",
         2,
         1,
         "preset-rename",
         "Fast",
         {"[Drums]", "f9c2:Snare", "QLSP:Fast", "[Keys]", "f9c2:b", "f9c2:A", "f9c2:C", "[Empty]"}},
        {"delete a preset",
         2,
         0,
         "preset-delete",
         nullptr,
         {"[Drums]", "QLSP:Slower", "[Keys]", "f9c2:b", "f9c2:A", "f9c2:C", "[Empty]"}},
        {"delete in an empty bank", 4, 0, "preset-delete", nullptr, before},
        {"delete in the Session Bank", 0, 0, "preset-delete", nullptr, before},
    };
    CPresetManager* m = manager();
    CStringArray programs;
    programs.add("f9c2:One");
    // Gives the Session Bank a program, so the attempt to delete there meets a real row and is
    // refused because of the bank, not because the list is empty.
    m->onRegistryUpdate(false, "f9c2", programs, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeBanks({makeBank("Drums", {{"f9c2:Snare"}, {"QLSP:Slower"}}),
                    makeBank("Keys", {{"f9c2:b"}, {"f9c2:A"}, {"f9c2:C"}}), makeBank("Empty", {})});
        deliver();
        click(m->bankList, c.bankRow);
        // Comes after the bank click, which refills the preset list and would undo an earlier
        // choice.
        if (c.presetRow >= 0) click(m->presetList, c.presetRow);
        CAttrMap attrs;
        if (c.text) {
            CTextView* list = std::string(c.event) == "bank-rename" ? m->bankList : m->presetList;
            // Stands in for typing in the edit box: the new text is put in the row, and the event
            // is told which row it was. The text is the short name alone, so "Fast" becomes
            // "QLSP:Fast" under the id the preset already had.
            list->wrapper->setParagraphText(list->wrapper->selectedParagraph, CString(c.text));
            attrs.setInt("paragraph-index", list->wrapper->selectedParagraph);
        }
        ASSERT_EQ(takeAll(m->runEvent(c.event, &attrs)), "");
        // Checked without deliver(): an edit writes the store at once, and only the managers'
        // reload waits for the bridge.
        EXPECT_EQ(storedBanks(), c.stored);
    }
    // Deleting the last preset leaves an empty bank showing "<no items>".
    storeBanks({makeBank("Drums", {{"f9c2:Snare"}})});
    deliver();
    click(m->bankList, 2);
    ASSERT_EQ(takeAll(m->runEvent("preset-delete")), "");
    deliver();
    EXPECT_EQ(storedBanks(), Lines{"[Drums]"});
    EXPECT_EQ(rows(m->presetList), Lines{"<no items>"});
    // An empty shared bank still accepts new presets, so add and load stay enabled. Delete,
    // replace, save, activate and set-default need a preset and are disabled.
    EXPECT_EQ(buttonStates(m), "00000110111 sort hidden");
}

TEST_F(PresetManagerTest, TheUnusableRoutingMarkIsShownButNeverStored) {
    // The second value marks the preset as unusable. The manager turns the mark into the text
    // "(n/a) " in the row, and the stored name does not contain it.
    storeBanks({makeBank("", {{"QLIO:Stereo"}, {"QLIO:Mid-Side", true}})}, appDataGlobal(), "pm-test-routing");
    CPresetManager* m = manager("routing", "test:routing-presets");
    EXPECT_EQ(m->bankList, nullptr);
    EXPECT_EQ(rows(m->presetList), (Lines{"Stereo", "(n/a) Mid-Side"}));
    click(m->presetList, 1);
    // The edit box starts from the shown text, mark and all.
    m->presetList->wrapper->setParagraphText(1, CString("(n/a) M/S"));
    CAttrMap attrs;
    attrs.setInt("paragraph-index", 1);
    ASSERT_EQ(takeAll(m->runEvent("preset-rename", &attrs)), "");
    // The leading "(n/a) " is taken off the edited text before the id is put back, so "(n/a) M/S"
    // is stored as "QLIO:M/S". Otherwise each rename would add another mark to the name.
    EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-routing"), (Lines{"[]", "QLIO:Stereo", "QLIO:M/S"}));
    deliver();
    // The mark is back after the reload, so the rename kept the preset's unusable state.
    EXPECT_EQ(rows(m->presetList), (Lines{"Stereo", "(n/a) M/S"}));
    // Without a bank list the manager sorts and deletes in bank 0.
    ASSERT_EQ(takeAll(m->runEvent("bank-sort")), "");
    EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-routing"), (Lines{"[]", "QLIO:M/S", "QLIO:Stereo"}));
    deliver();
    // Sorting has moved M/S to the first row, so this deletes the renamed preset and leaves
    // Stereo.
    click(m->presetList, 0);
    ASSERT_EQ(takeAll(m->runEvent("preset-delete")), "");
    EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-routing"), (Lines{"[]", "QLIO:Stereo"}));
}

// The presets of "store-name-read-only" come first in the list; edits reach
// only the user's presets after them, and the read-only item is never
// written.
TEST_F(PresetManagerTest, ReadOnlyPresetsAreListedFirstAndNeverChanged) {
    storeBanks({makeBank("", {{"QLUS:Gray"}, {"QLUS:Dark"}})}, appDataGlobal(), "pm-test-colors");
    // Kept to compare against after each case; an edit that reached the read-only item would show
    // as a difference.
    const Lines shipped = storedBanks(appDataGlobal(), "pm-test-colors");
    ASSERT_EQ(shipped, (Lines{"[]", "QLUS:Gray", "QLUS:Dark"}));
    CPresetManager* m = manager("colors", "test:color-presets");
    EXPECT_EQ(m->bankList, nullptr);
    EXPECT_EQ(rows(m->presetList), (Lines{"Gray", "Dark"}));
    // The first row starts selected: it can be activated or saved, no more.
    EXPECT_EQ(buttonStates(m), "00000110000 sort hidden");

    struct Case {
        const char* what;
        int32_t row;
        const char* event;
        const char* text;  // the row's edited text, for renames
        Lines user;
        std::string buttons;  // with the row selected, before the event
    };
    const Lines before = {"[]", "QLUS:Mine", "QLUS:Blue"};
    // Rows 0 and 1 are the shipped presets, 2 and 3 the user's, so a row less 2 is the index in
    // the user's bank: renaming row 3 changes index 1, "Blue". The sort button is shown even with
    // a read-only row selected, because it depends on the two user presets and not on the row.
    const Case cases[] = {
        {"delete a read-only row", 1, "preset-delete", nullptr, before, "00000110000 sort shown"},
        {"delete a user row", 2, "preset-delete", nullptr, {"[]", "QLUS:Blue"}, "00000000000 sort shown"},
        {"rename a read-only row", 0, "preset-rename", "Light", before, "00000110000 sort shown"},
        {"rename a user row", 3, "preset-rename", "Green", {"[]", "QLUS:Mine", "QLUS:Green"}, "00000000000 sort shown"},
        {"sort the user rows only",
         0,
         "bank-sort",
         nullptr,
         {"[]", "QLUS:Blue", "QLUS:Mine"},
         "00000110000 sort shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeBanks({makeBank("", {{"QLUS:Mine"}, {"QLUS:Blue"}})}, appDataGlobal(), "pm-test-colors-user");
        // The manager listens to the user's item as well, so storing it anew brings the user rows
        // back in their first order for each case.
        deliver();
        EXPECT_EQ(rows(m->presetList), (Lines{"Gray", "Dark", "Mine", "Blue"}));
        click(m->presetList, c.row);
        EXPECT_EQ(buttonStates(m), c.buttons);
        // Only a user row opens its edit box.
        ASSERT_EQ(takeAll(m->runEvent("preset-can-rename")), "");
        EXPECT_EQ(m->presetList->isEditBoxPending, c.row >= 2);
        // The flag stays set until someone takes it, so it is cleared before the next case looks
        // at it.
        m->presetList->isEditBoxPending = false;
        CAttrMap attrs;
        if (c.text) {
            m->presetList->wrapper->setParagraphText(c.row, CString(c.text));
            attrs.setInt("paragraph-index", c.row);
        }
        ASSERT_EQ(takeAll(m->runEvent(c.event, &attrs)), "");
        // Both items are read from the store after the event. A refused edit leaves the user's
        // bank as it was stored, and the shipped one has to stay the same in every case.
        EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-colors-user"), c.user);
        EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-colors"), shipped);
    }
    // One user preset: nothing to sort, read-only rows or not.
    storeBanks({makeBank("", {{"QLUS:Mine"}})}, appDataGlobal(), "pm-test-colors-user");
    deliver();
    click(m->presetList, 2);
    EXPECT_EQ(buttonStates(m), "00000000000 sort hidden");
}

// A user list cut short on disk is moved aside when a manager reads it, and
// the log names it: the manager lists the shipped rows, and the next write
// leaves the kept copy alone.
TEST_F(PresetManagerTest, ACutUserListIsMovedAsideAndKept) {
    // Installs the preset list reader, and the test takes it back in its last lines together with
    // the content rules. These are static settings of the classes, not of this fixture, so they
    // would otherwise stay in force for the tests that run later.
    presetListInstallReader();
    storeBanks({makeBank("", {{"QLUS:Gray"}})}, appDataGlobal(), "pm-test-colors");
    CPresetBankList list;
    list.add(makeBank("", {{"QLUS:Mine"}, {"QLUS:Blue"}}));
    CWriteSeqBuffer raw;
    ASSERT_EQ(takeAll(list.save(raw)), "");
    CByteBuffer whole, cut;
    raw.moveTo(whole);
    // Half of the list's bytes are cut off before compression. The compressed block around them is
    // therefore complete, and the damage appears only when the list inside is parsed.
    cut.resize(whole.size() / 2);
    std::memcpy(cut.data(), whole.data(), size_t(cut.size()));
    CWriteSeqBuffer block;
    ASSERT_EQ(takeAll(block.writeCompressedData(cut, kPresetListTag)), "");
    CByteBuffer bytes;
    block.moveTo(bytes);
    const std::string path = utf8(appDataGlobal()->getPrimaryFolder()) + "pm-test-colors-user";
    // A copy kept by an earlier run could satisfy the size check below, so it goes first.
    std::filesystem::remove(path + ".damaged");
    {
        // Written past the settings store, straight to the item's file, so that the damaged bytes
        // arrive on disk exactly as built.
        CFileWriter file;
        ASSERT_EQ(takeAll(file.open(CString(path.c_str()), false)), "");
        ASSERT_EQ(takeAll(file.write(bytes.data(), bytes.size())), "");
        ASSERT_EQ(takeAll(file.close()), "");
    }
    // Capturing starts before the manager is made, because the item is read, and the message
    // logged, while it opens.
    qeltest::CLogCapture log;
    CPresetManager* m = manager("colors", "test:color-presets");
    EXPECT_EQ(rows(m->presetList), (Lines{"Gray"}));
    EXPECT_EQ(log.count("'" + path + "' cannot be read"), 1);
    // The kept copy has the size of the file as written, so it was moved whole and not saved again
    // from what could be read.
    EXPECT_EQ(std::filesystem::file_size(path + ".damaged"), uint64_t(bytes.size()));
    storeBanks({makeBank("", {{"QLUS:New"}})}, appDataGlobal(), "pm-test-colors-user");
    // A fresh list under the same key must not touch the copy; its size is still that of the cut
    // file.
    EXPECT_EQ(std::filesystem::file_size(path + ".damaged"), uint64_t(bytes.size()));
    std::filesystem::remove(path + ".damaged");
    CAudioParamInfo::setPresetListReader(nullptr);
    CAppData::setContentRules(kPresetListTag, nullptr, nullptr, nullptr);
    CAppData::setContentRules(kPresetTag, nullptr, nullptr, nullptr);
    CAppData::setContentRules(makeTag("adat"), "ccmap", nullptr, nullptr);
}

// Read-only presets are activated and saved to files like the user's; new
// presets, replacements and loaded files go among the user's, at the rows
// after the read-only ones.
TEST_F(PresetManagerTest, ReadOnlyPresetsActivateAndSaveButNewOnesGoAmongTheUsers) {
    qeltest::CTempFolder folder("tesk-pm-files");
    ASSERT_TRUE(folder.valid());
    const std::string dir = folder.path() + "/";
    storeBanks({makeBank("", {{"QLUS:Gray"}, {"QLUS:Dark"}})}, appDataGlobal(), "pm-test-colors");
    link.open(root, root->findObject("ui"));
    CPresetManager* m = manager("colors", "test:color-presets", {{"param-registry", "plugin.param-registry-uicolor"}});
    id = m->registryListenerId;
    // Drops the registration message, so the first check in the loop sees the activation alone.
    link.sent();
    // Gives the manager its registry id. Without one it asks for nothing, as
    // NothingIsRequestedOrActivatedWithoutARegistryOrItsId shows.
    ASSERT_EQ(link.update(id, false, "QLUS", {"QLUS:Program"}, 0), "");

    // With two shipped presets, row 1 is the last read-only one and row 2 the first of the user's,
    // so the pair covers both sides of the border.
    for (const auto& [row, name] : {std::pair<int32_t, const char*>{1, "QLUS:Dark"}, {2, "QLUS:Mine"}}) {
        SCOPED_TRACE(row);
        storeBanks({makeBank("", {{"QLUS:Mine"}})}, appDataGlobal(), "pm-test-colors-user");
        deliver();
        click(m->presetList, row);
        ASSERT_EQ(takeAll(m->runEvent("preset-activate")), "");
        // A preset the manager holds itself is sent along with the message; for the fixed banks an
        // index would be sent.
        EXPECT_EQ(link.sent(), Lines{msg("activate-preset", std::string("-1 ") + name)});
        CAttrMap file = fileAttrs(dir, "saved.cpf");
        ASSERT_EQ(takeAll(m->runEvent("perform-preset-save", &file)), "");
        // The file is read back into a separate preset, and the full name with its id shows that
        // the right row was written. Both passes use the same file name, so the second one also
        // has to replace the first.
        CAudioPreset read;
        ASSERT_EQ(takeAll(read.loadFile(CString((dir + "saved.cpf").c_str()))), "");
        EXPECT_EQ(utf8(read.name), name);
    }

    struct Case {
        const char* what;
        const char* event;
        bool insert;
        int32_t row;
        bool requested;
        Lines user;
        int32_t selected;
    };
    // A read-only row counts as the place before the first user preset: inserting on row 1 gives
    // user index 0, which is list row 2. On row 3 the new preset takes user index 1 and stays on
    // row 3, and appending after two gives row 4. Replacing row 3 keeps the name "Blue", although
    // the arriving preset is called "New".
    const Case cases[] = {
        {"insert on a read-only row", "preset-add", true, 1, true, {"[]", "QLUS:New", "QLUS:Mine", "QLUS:Blue"}, 2},
        {"insert on a user row", "preset-add", true, 3, true, {"[]", "QLUS:Mine", "QLUS:New", "QLUS:Blue"}, 3},
        {"append", "preset-add", false, 0, true, {"[]", "QLUS:Mine", "QLUS:Blue", "QLUS:New"}, 4},
        {"replace a read-only row", "preset-replace", false, 0, false, {"[]", "QLUS:Mine", "QLUS:Blue"}, 0},
        {"replace a user row", "preset-replace", false, 3, true, {"[]", "QLUS:Mine", "QLUS:Blue"}, 3},
    };
    // Number of the next request. The manager counts up by one for each request it sends, so the
    // refused replacement of a read-only row uses no number.
    int32_t request = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeBanks({makeBank("", {{"QLUS:Mine"}, {"QLUS:Blue"}})}, appDataGlobal(), "pm-test-colors-user");
        deliver();
        click(m->presetList, c.row);
        CAttrMap attrs;
        if (c.insert) attrs.setString("is-insert", "true");
        ASSERT_EQ(takeAll(m->runEvent(c.event, &attrs)), "");
        if (c.requested) {
            EXPECT_EQ(link.sent(), Lines{msg("request-preset", std::to_string(request) + " 0 -1 -1")});
            CAutoPtr<CAudioPreset> arriving(state("QLUS:New"));
            // The reply carries the number of its request, and the manager stores the state as it
            // arrives. Only then can the user's bank be compared.
            ASSERT_EQ(link.data(id, request++, *arriving), "");
        } else {
            // Refused before anything is sent, so no late reply could change a read-only preset.
            EXPECT_EQ(link.sent(), Lines{});
        }
        EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-colors-user"), c.user);
        deliver();
        EXPECT_EQ(m->presetList->wrapper->selectedParagraph, c.selected);
    }

    // A file loads below the selected user row, or first among the user's
    // from a read-only row; into an empty store it makes the user's bank.
    {
        CAutoPtr<CAudioPreset> p(state("QLUS:File"));
        ASSERT_EQ(takeAll(p->saveFile(CString((dir + "file.cpf").c_str()))), "");
    }
    struct Load {
        bool empty;
        int32_t row;
        Lines user;
        int32_t selected;
    };
    // Loading from row 1, a read-only one, puts the file at user index 0, list row 2. From row 2
    // it goes one below, to row 3. In the empty store a new bank with an empty name is made, and
    // its first preset is again row 2, after the two shipped ones.
    const Load loads[] = {
        {false, 1, {"[]", "QLUS:File", "QLUS:Mine"}, 2},
        {false, 2, {"[]", "QLUS:Mine", "QLUS:File"}, 3},
        {true, 0, {"[]", "QLUS:File"}, 2},
    };
    for (const Load& l : loads) {
        SCOPED_TRACE(l.row);
        if (l.empty) {
            // An emptied item leaves the manager's banks: drop them as a new
            // window would start.
            clearItem(appDataGlobal(), "pm-test-colors-user");
            m->sharedBanks.clear();
        } else {
            storeBanks({makeBank("", {{"QLUS:Mine"}})}, appDataGlobal(), "pm-test-colors-user");
        }
        deliver();
        // Refills the preset list from the banks the manager holds now; in the emptied case they
        // were cleared by hand, so the old rows might still be shown.
        ASSERT_EQ(takeAll(m->onPresetUpdate()), "");
        click(m->presetList, l.row);
        CAttrMap file = fileAttrs(dir, "file.cpf");
        ASSERT_EQ(takeAll(m->runEvent("perform-preset-load", &file)), "");
        EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-colors-user"), l.user);
        deliver();
        EXPECT_EQ(m->presetList->wrapper->selectedParagraph, l.selected);
    }
    EXPECT_EQ(storedBanks(appDataGlobal(), "pm-test-colors"), (Lines{"[]", "QLUS:Gray", "QLUS:Dark"}));
}

TEST_F(PresetManagerTest, TheSelectionIsStoredOnCloseAndRestoredWhenItFits) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}, {"f9c2:Snare"}}), makeBank("Keys", {})});
    struct Case {
        const char* stored;
        int32_t bankRow;  // expected after opening
        int32_t presetRow;
    };
    // The stored text is the bank row and the preset row. Two fixed and two shared banks give bank
    // rows 0 to 3, so "5 2" does not fit and the first rows are taken. In "3 7" the bank row is
    // good and is kept, while Keys has no eighth preset row and the preset selection stays at 0.
    const Case cases[] = {
        {"2 1", 2, 1},   {"5 2", 0, 0},  // four bank rows only
        {"1 -1", 0, 0},                  // no preset row
        {"2", 0, 0},                     // one number
        {"2 1 0", 0, 0},                 // three numbers
        {"x y", 0, 0},   {"3 7", 3, 0},  // a preset row past the end selects nothing more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Written before the manager is made, since the selection is read as it opens. Closing
        // writes the item again, so each case has to store its own text.
        appDataWriteString(appDataLocal(), "preset-manager-selection", c.stored, nullptr);
        CPresetManager* m = manager();
        EXPECT_EQ(m->bankList->wrapper->selectedParagraph, c.bankRow);
        EXPECT_EQ(m->presetList->wrapper->selectedParagraph, c.presetRow);
        m->destroy();
        managers.pop_back();
    }
    CPresetManager* m = manager();
    click(m->bankList, 2);
    click(m->presetList, 1);
    m->destroy();
    managers.pop_back();
    // The check comes after destroy() because that is when the selection is written.
    EXPECT_EQ(utf8(appDataReadString(appDataLocal(), "preset-manager-selection", "")), "2 1");
}

TEST_F(PresetManagerTest, BankFilesLoadBelowTheSelectionWhenTheirIdsBelongHere) {
    qeltest::CTempFolder folder("tesk-pm-files");
    ASSERT_TRUE(folder.valid());
    const std::string dir = folder.path() + "/";
    // Takes ownership of the bank, so a makeBank() result can be passed in directly. An ASSERT
    // that fails inside leaves the lambda alone and not the test.
    auto writeBank = [&](const char* file, CAudioPresetBank* bank) {
        CAutoPtr<CAudioPresetBank> owned(bank);
        CFileWriter w;
        ASSERT_EQ(takeAll(w.open(CString((dir + file).c_str()))), "");
        ASSERT_EQ(takeAll(bank->saveCompressed(w)), "");
        ASSERT_EQ(takeAll(w.close()), "");
    };
    writeBank("mine.cbf", makeBank("Mine", {{"f9c2:A"}}));
    writeBank("compat.cbf", makeBank("Old", {{"4vo6:B"}, {"f9c2:C"}}));
    // One preset belongs here and one does not, which is enough for the whole bank to be turned
    // away; "D" is not loaded by itself.
    writeBank("other.cbf", makeBank("Other", {{"f9c2:D"}, {"QLSP:E"}}));
    {
        CFileWriter w;
        ASSERT_EQ(takeAll(w.open(CString((dir + "junk.cbf").c_str()))), "");
        ASSERT_EQ(takeAll(w.write("junk", 4)), "");
    }
    struct Case {
        const char* file;
        int32_t bankRow;
        Lines stored;
        int32_t selected;
        Lines errors;
    };
    // A bank goes below the selected row, or first among the shared banks when a fixed row is
    // selected: from row 0 it lands on row 2, from row 2 on row 3, from row 3 on row 4. The ids in
    // the compatible file are rewritten on the way in, so "4vo6:B" is stored as "f9c2:B". An empty
    // file name ends the load without an error.
    const Case cases[] = {
        {"mine.cbf", 0, {"[Mine]", "f9c2:A", "[Drums]", "[Keys]"}, 2, {}},
        {"mine.cbf", 2, {"[Drums]", "[Mine]", "f9c2:A", "[Keys]"}, 3, {}},
        {"compat.cbf", 3, {"[Drums]", "[Keys]", "[Old]", "f9c2:B", "f9c2:C"}, 4, {}},
        {"other.cbf", 2, {"[Drums]", "[Keys]"}, 2, {"error-bank-load"}},
        {"junk.cbf", 2, {"[Drums]", "[Keys]"}, 2, {"error-bank-load"}},
        {"missing.cbf", 2, {"[Drums]", "[Keys]"}, 2, {"error-bank-load"}},
        {"", 2, {"[Drums]", "[Keys]"}, 2, {}},
    };
    CPresetManager* m = manager();
    // The id check compares the file's presets with the registry's id, so the manager is given one
    // here, without a link and with no programs.
    m->onRegistryUpdate(false, "f9c2", CStringArray(), -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.bankRow));
        storeBanks({makeBank("Drums", {}), makeBank("Keys", {})});
        deliver();
        click(m->bankList, c.bankRow);
        journal().clear();
        CAttrMap attrs = fileAttrs(dir, c.file);
        ASSERT_EQ(takeAll(m->runEvent("perform-bank-load", &attrs)), "");
        EXPECT_EQ(storedBanks(), c.stored);
        // A load that fails must do three things at once: leave the store alone, keep the selected
        // row and report exactly one error. The journal was emptied just before the event, so
        // nothing from an earlier case is counted.
        EXPECT_EQ(journal(), c.errors);
        EXPECT_EQ(m->bankList->wrapper->selectedParagraph, c.selected);
    }
}

TEST_F(PresetManagerTest, FilesWrittenFromSharedBanksLoadBackUnchanged) {
    qeltest::CTempFolder folder("tesk-pm-files");
    ASSERT_TRUE(folder.valid());
    const std::string dir = folder.path() + "/";
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}, {"f9c2:Snare"}}), makeBank("Keys", {{"f9c2:Piano"}})});
    CPresetManager* m = manager();
    // Sets the id against which the files are checked when they are loaded back further down.
    m->onRegistryUpdate(false, "f9c2", CStringArray(), -1);
    click(m->bankList, 2);
    click(m->presetList, 1);
    CAttrMap bankFile = fileAttrs(dir, "drums.cbf");
    ASSERT_EQ(takeAll(m->runEvent("perform-bank-save", &bankFile)), "");
    CAttrMap presetFile = fileAttrs(dir, "snare.cpf");
    ASSERT_EQ(takeAll(m->runEvent("perform-preset-save", &presetFile)), "");

    // The preset goes below the selected preset of another bank, with its
    // entries; with no preset selected it goes first.
    click(m->bankList, 3);
    click(m->presetList, 0);
    ASSERT_EQ(takeAll(m->runEvent("perform-preset-load", &presetFile)), "");
    EXPECT_EQ(m->presetList->wrapper->selectedParagraph, 1);
    deliver();
    // Index 1 is Keys, list row 3 less the two fixed banks, and the loaded preset follows Piano.
    // Reading it here needs the deliver() above, which reloads the manager's own banks from the
    // store.
    const CAudioPreset* copy = m->sharedBanks[1]->presets[1];
    EXPECT_EQ(utf8(copy->name), "f9c2:Snare");
    ASSERT_NE(copy->findEntry("plugin.modMain.level"), nullptr);
    // Three bytes is the size of the entry that makeBank() gives its presets, so the data has come
    // through the file along with the name.
    EXPECT_EQ(copy->findEntry("plugin.modMain.level")->size(), 3);
    // Keys is still the selected bank, so the file's bank is added after it, at the end. A second
    // bank of the same name is accepted.
    ASSERT_EQ(takeAll(m->runEvent("perform-bank-load", &bankFile)), "");
    EXPECT_EQ(storedBanks(), (Lines{"[Drums]", "f9c2:Kick", "f9c2:Snare", "[Keys]", "f9c2:Piano", "f9c2:Snare",
                                    "[Drums]", "f9c2:Kick", "f9c2:Snare"}));

    // Loading into the Factory ROM does nothing; a write that fails shows
    // its error.
    deliver();
    click(m->bankList, 1);
    journal().clear();
    ASSERT_EQ(takeAll(m->runEvent("perform-preset-load", &presetFile)), "");
    // Nine lines are the three banks listed above with two presets each; another preset would make
    // it ten.
    EXPECT_EQ(storedBanks().size(), 9u);
    click(m->bankList, 2);
    // The folder does not exist, so the file cannot be opened for writing. Both saves then report
    // their own error command.
    CAttrMap badFolder = fileAttrs(dir + "missing/", "x.cbf");
    ASSERT_EQ(takeAll(m->runEvent("perform-bank-save", &badFolder)), "");
    ASSERT_EQ(takeAll(m->runEvent("perform-preset-save", &badFolder)), "");
    EXPECT_EQ(journal(), (Lines{"error-bank-save", "error-preset-save"}));
}

TEST_F(PresetManagerTest, TheDefaultPresetIsTheSelectedSharedPresetsRecord) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}, {"f9c2:Snare"}})});
    CPresetManager* m = manager();
    click(m->bankList, 2);
    click(m->presetList, 1);
    // The preset of a shared bank is in the manager's hands, so it is written at once, without a
    // registry. A program of the Session Bank has to be requested first.
    ASSERT_EQ(takeAll(m->runEvent("preset-set-default")), "");
    CByteBuffer data;
    appDataLocal()->read("default-preset", data, kPresetTag, true);
    CMemoryReader in(data.data(), data.size());
    CAudioPreset stored;
    ASSERT_EQ(takeAll(stored.load(in)), "");
    EXPECT_EQ(utf8(stored.name), "f9c2:Snare");
    // One entry is what makeBank() puts in a preset, so the whole record was stored and not just
    // its name.
    EXPECT_EQ(stored.getEntryCount(), 1);
}

TEST_F(PresetManagerTest, ADamagedListKeepsTheBanksReadBeforeTheDamage) {
    qeltest::CLogCapture log;
    CPresetBankList list;
    list.add(makeBank("Drums", {{"f9c2:Kick"}}));
    CWriteSeqBuffer raw;
    ASSERT_EQ(takeAll(list.save(raw)), "");
    CByteBuffer good;
    raw.moveTo(good);
    // Claims a second bank that is not there.
    CByteBuffer data;
    // The good list grows by eight bytes, which the steps below fill with values that make no
    // valid bank.
    data.resize(good.size() + 8);
    std::memcpy(data.data(), good.data(), static_cast<size_t>(good.size()));
    // The list begins with its number of banks, lowest byte first, so this changes the count from
    // 1 to 2.
    data.data()[0] = 2;
    std::memset(data.data() + good.size(), 0xFF, 8);
    ASSERT_TRUE(appDataLocal()->write("pm-test-banks", data, nullptr, kPresetListTag));
    CPresetManager* m = manager();
    // Drums was read completely before the damage and stays. The second bank was begun but its
    // name could not be read, so it shows as a row without text.
    EXPECT_EQ(rows(m->bankList), (Lines{"Session Bank", "Factory ROM", "Drums", ""}));
    EXPECT_FALSE(log.lines.empty());
}

TEST_F(PresetManagerTest, SaveDialogsProposeThePrefixAndTheSelectedRow) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}})});
    platform::CScriptedProcessService programs;
    platform::CScriptedProcessService::CAnswer cancelled;
    // Exit code 1 is how zenity reports a cancelled dialog, so each event ends after showing it
    // and no file is read or written.
    cancelled.exitCode = 1;
    programs.script("zenity", cancelled);
    // The service is a local object, so the last line takes it out again before it goes out of
    // scope.
    platform::processSetService(&programs);
    CPresetManager* m = manager();
    struct Case {
        int32_t bankRow;
        const char* event;
        std::string argument;  // one argument the dialog gets
    };
    // The proposal is the prefix "X_" and the text of the selected row. For a bank this works with
    // a fixed one too, giving "X_Session Bank". The load dialogs have nothing to propose and are
    // checked by their file filter.
    const Case cases[] = {
        {2, "bank-save", "--filename=X_Drums"},
        {2, "preset-save", "--filename=X_Kick"},
        {0, "bank-save", "--filename=X_Session Bank"},
        // The Session Bank shows "<no items>": no preset row to propose.
        {0, "preset-save", "--filename=X_"},
        {2, "bank-load", "--file-filter=Compressed bank files | *.cbf"},
        {2, "preset-load", "--file-filter=Compressed preset files | *.cpf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        click(m->bankList, c.bankRow);
        programs.started.clear();
        ASSERT_EQ(takeAll(m->runEvent(c.event)), "");
        // The program is looked for only after the loop has run for a while, as the dialog does
        // its work there.
        suiteLoop().loop->advance(0.2);
        ASSERT_EQ(programs.started.size(), 1u);
        bool found = false;
        // Searches the whole argument list, so the test does not depend on where the option
        // stands.
        for (const std::string& arg : programs.started[0]) found = found || arg == c.argument;
        EXPECT_TRUE(found) << c.argument;
    }
    // Gives the last dialog time to end while the scripted service is still installed.
    suiteLoop().loop->advance(1.0);
    platform::processSetService(nullptr);
}

TEST_F(PresetManagerTest, SetUpFailsOnAWrongGroupSelectorOrWithoutAPresetList) {
    // An existing view that is no group selector, so the second case fails on its type and the
    // first on a path that leads nowhere.
    make(top, "ui:view", "plain");
    const struct {
        const char* attr;
        const char* value;
        const char* error;
    } cases[] = {
        {"group-selector", "nowhere", "nowhere"},
        {"group-selector", "main.plain", "main.plain"},
        {"preset-list-path", "c.presets.frame", "No preset list view found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string error = makeError(top, "test:preset-manager", "broken", {{c.attr, c.value}});
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // A manager that failed to set up may still be in the tree; it is removed so that the next
        // case can use the name "broken" again.
        if (CObject* left = top->findObject(".broken")) left->destroy();
    }
    // Without a bank list, buttons or a registry the manager still opens.
    CPresetManager* m = manager("routing", "test:routing-presets");
    EXPECT_EQ(m->registryListenerId, -1);
    EXPECT_EQ(m->buttons[CPresetManager::kBankAdd], nullptr);
    EXPECT_NE(m->buttons[CPresetManager::kPresetDelete], nullptr);
}

TEST_F(PresetManagerTest, TheRegistryFillsTheFixedBanksAndActivationFollowsTheSelection) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}, {"f9c2:Snare"}}), makeBank("Empty", {})});
    // "Three" has no registry id before its name, and the list shows it as it is.
    CPresetManager* m = linkedManager({"f9c2:One", "f9c2:Two", "Three"}, 0);
    struct Case {
        int32_t bankRow;
        int32_t presetRow;
        Lines rows;
        Lines sent;  // by "preset-activate"
    };
    // The fixed banks live on the audio side, so activating there sends the row's index. A shared
    // preset is known only to the manager and travels in the message itself. The row "<no items>"
    // is no preset, so nothing is sent for it.
    const Case cases[] = {
        {0, 2, {"One", "Two", "Three"}, {msg("set-current-program", "2")}},
        {1, 1, {"Default", "Loud"}, {msg("activate-factory-preset", "1")}},
        {2, 1, {"Kick", "Snare"}, {msg("activate-preset", "-1 f9c2:Snare")}},
        {3, 0, {"<no items>"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bankRow);
        click(m->bankList, c.bankRow);
        if (c.presetRow >= 0) click(m->presetList, c.presetRow);
        EXPECT_EQ(rows(m->presetList), c.rows);
        ASSERT_EQ(takeAll(m->runEvent("preset-activate")), "");
        EXPECT_EQ(link.sent(), c.sent);
    }
    // The registry's next report moves the current-program arrow.
    click(m->bankList, 0);
    // Still 0, although "set-current-program" was sent for row 2 above. The arrow follows the
    // registry's reports and not the manager's own request, so it moves only with the update
    // below.
    EXPECT_EQ(m->presetList->wrapper->currentItem, 0);
    ASSERT_EQ(link.update(id, false, "f9c2", {"f9c2:One", "f9c2:Two", "Three"}, 2), "");
    EXPECT_EQ(m->presetList->wrapper->currentItem, 2);
    // A program renamed in the list goes to the audio side; shared banks
    // stay as they were.
    m->presetList->wrapper->setParagraphText(1, CString("Loud"));
    CAttrMap attrs;
    attrs.setInt("paragraph-index", 1);
    ASSERT_EQ(takeAll(m->runEvent("preset-rename", &attrs)), "");
    // Row index and new text are sent as typed, without an id before the name.
    EXPECT_EQ(link.sent(), Lines{msg("rename-preset", "1 Loud")});
    EXPECT_EQ(storedBanks(), (Lines{"[Drums]", "f9c2:Kick", "f9c2:Snare", "[Empty]"}));
    // Closing the window ends the listening.
    m->destroy();
    // Clearing the whole list is right here, as this test has a single manager and has just
    // destroyed it.
    managers.clear();
    // The last message is sent from destroy(), so the link has to be open until then.
    EXPECT_EQ(link.sent(), Lines{"unlisten-registry " + std::to_string(id)});
}

TEST_F(PresetManagerTest, AddAndReplaceStoreTheArrivingStateInTheSelectedBank) {
    CPresetManager* m = linkedManager();
    struct Case {
        const char* what;
        bool emptyBank;
        const char* event;
        bool insert;
        int32_t presetRow;  // -1: none selected
        const char* arriving;
        Lines stored;
        int32_t selected;
        bool renames;
    };
    // Inserting takes the selected row and moves the old preset down; adding goes to the end.
    // Replacing keeps the short name but uses the registry's id, so "QLSP:B" becomes "f9c2:B" with
    // the new data. Where the bank is empty there is no row to insert at or replace, and the
    // preset is appended. A name that is only an id, "f9c2:", gets the short name "Preset".
    const Case cases[] = {
        {"add to an empty bank", true, "preset-add", false, -1, "f9c2:One", {"[Keys]", "f9c2:One"}, 0, true},
        {"add with an empty short name", true, "preset-add", false, -1, "f9c2:", {"[Keys]", "f9c2:Preset"}, 0, true},
        {"add appends", false, "preset-add", false, 0, "f9c2:One", {"[Keys]", "f9c2:A", "QLSP:B", "f9c2:One"}, 2, true},
        {"insert at the selected row",
         false,
         "preset-add",
         true,
         1,
         "f9c2:One",
         {"[Keys]", "f9c2:A", "f9c2:One", "QLSP:B"},
         1,
         true},
        {"insert at the first row",
         false,
         "preset-add",
         true,
         0,
         "f9c2:One",
         {"[Keys]", "f9c2:One", "f9c2:A", "QLSP:B"},
         0,
         true},
        {"insert with no row to select", true, "preset-add", true, -1, "f9c2:One", {"[Keys]", "f9c2:One"}, 0, true},
        {"replace keeps the short name under the current id",
         false,
         "preset-replace",
         false,
         1,
         "f9c2:One",
         {"[Keys]", "f9c2:A", "f9c2:B"},
         1,
         false},
        {"replace with no row to replace appends",
         true,
         "preset-replace",
         false,
         -1,
         "f9c2:One",
         {"[Keys]", "f9c2:One"},
         0,
         true},
    };
    // Counts along with the manager's request numbers, which start at 0 and go up by one in each
    // case.
    int32_t request = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.emptyBank)
            storeBanks({makeBank("Keys", {})});
        else
            storeBanks({makeBank("Keys", {{"f9c2:A"}, {"QLSP:B"}})});
        deliver();
        click(m->bankList, 2);
        if (c.presetRow >= 0) click(m->presetList, c.presetRow);
        CAttrMap attrs;
        if (c.insert) attrs.setString("is-insert", "true");
        ASSERT_EQ(takeAll(m->runEvent(c.event, &attrs)), "");
        // The state asked for is the one of the current program, so -1 stands where a save from a
        // fixed bank names its row. The target bank does not appear in the message; the manager
        // remembers it with the request.
        EXPECT_EQ(link.sent(), Lines{msg("request-preset", std::to_string(request) + " 0 -1 -1")});
        CAutoPtr<CAudioPreset> arriving(state(c.arriving));
        ASSERT_EQ(link.data(id, request, *arriving), "");
        ++request;
        // The reply alone writes the store. The row and the edit box are checked after deliver(),
        // since they belong to the reloaded list.
        EXPECT_EQ(storedBanks(), c.stored);
        deliver();
        EXPECT_EQ(m->presetList->wrapper->selectedParagraph, c.selected);
        // A new preset opens its edit box to be named, while a replaced one keeps its name and
        // does not.
        EXPECT_EQ(m->presetList->isEditBoxPending, c.renames);
        m->presetList->isEditBoxPending = false;
        // The stored preset carries the arriving entries.
        const CAudioPreset* p = m->sharedBanks[0]->presets[c.selected];
        // The presets stored at the start have no "gain" entry, so finding one proves that the
        // data was replaced and not just the name.
        ASSERT_NE(p->findEntry("plugin.modMain.gain"), nullptr);
        // An answered request is dropped, so a second reply with the same number finds nothing to
        // act on.
        EXPECT_EQ(m->requests.count(), 0);
    }
}

TEST_F(PresetManagerTest, StoreRepliesRecheckTheBankAndTheRowWhenTheyArrive) {
    CPresetManager* m = linkedManager();
    storeBanks({makeBank("Drums", {}), makeBank("Keys", {{"f9c2:A"}, {"f9c2:B"}})});
    deliver();
    // The bank of the request is gone when the reply comes: nothing stored.
    click(m->bankList, 3);
    ASSERT_EQ(takeAll(m->runEvent("preset-add")), "");
    // Takes away the bank the request was made for while the reply is still outstanding.
    storeBanks({makeBank("Drums", {})});
    deliver();
    CAutoPtr<CAudioPreset> arriving(state("f9c2:New"));
    // The reply is taken without an error and its request is dropped, although there is no longer
    // a bank to put the preset in.
    ASSERT_EQ(link.data(id, 0, *arriving), "");
    EXPECT_EQ(storedBanks(), Lines{"[Drums]"});
    EXPECT_EQ(m->requests.count(), 0);
    // An insert whose row lies past the end of the request's bank appends.
    storeBanks({makeBank("Drums", {{"f9c2:X"}}), makeBank("Keys", {{"f9c2:A"}, {"f9c2:B"}, {"f9c2:C"}})});
    deliver();
    click(m->bankList, 2);
    CAttrMap insert;
    insert.setString("is-insert", "true");
    ASSERT_EQ(takeAll(m->runEvent("preset-add", &insert)), "");
    // The selection moves to another bank before the reply. The preset still goes to Drums, the
    // bank of the request, but its row is the one selected on arrival: row 2 lies past Drums'
    // single preset, so it is added after "X".
    click(m->bankList, 3);
    click(m->presetList, 2);
    ASSERT_EQ(link.data(id, 1, *arriving), "");
    EXPECT_EQ(storedBanks(), (Lines{"[Drums]", "f9c2:X", "f9c2:New", "[Keys]", "f9c2:A", "f9c2:B", "f9c2:C"}));
    // A reply for an id without a request, and a second reply, change nothing.
    ASSERT_EQ(link.data(id, 1, *arriving), "");
    ASSERT_EQ(link.data(id, 9, *arriving), "");
    EXPECT_EQ(storedBanks().size(), 7u);
}

TEST_F(PresetManagerTest, NothingIsRequestedOrActivatedWithoutARegistryOrItsId) {
    storeBanks({makeBank("Drums", {{"f9c2:Kick"}})});
    link.open(root, root->findObject("ui"));
    // Registered, but no "update-registry" yet: no registry id.
    CPresetManager* m = manager("pm", "test:preset-manager", {{"param-registry", "plugin.param-registry"}});
    link.sent();
    // A shared bank with a preset selected, so the bank and the row would allow both events and
    // only the registry id is lacking.
    click(m->bankList, 2);
    click(m->presetList, 0);
    for (const char* event : {"preset-add", "preset-replace"}) {
        SCOPED_TRACE(event);
        ASSERT_EQ(takeAll(m->runEvent(event)), "");
        EXPECT_EQ(link.sent(), Lines{});
    }
    // Not registered at all: nothing reaches the audio side.
    CPresetManager* bare = manager("bare");
    // The reverse of the manager above: this one has a registry id but never registered, as it was
    // made without a "param-registry".
    bare->onRegistryUpdate(false, "f9c2", CStringArray(), 0);
    qeltest::CTempFolder folder("tesk-pm-files");
    CAttrMap file = fileAttrs(folder.path() + "/", "x.cpf");
    // One pass for each kind of bank. Saving or setting a default from the shared bank is local
    // work and needs no registry; from the fixed banks it would need a request, and none may be
    // sent or left waiting.
    for (int32_t row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        click(bare->bankList, row);
        click(bare->presetList, 0);
        for (const char* event : {"preset-activate", "preset-add", "preset-replace", "preset-set-default"})
            ASSERT_EQ(takeAll(bare->runEvent(event)), "");
        ASSERT_EQ(takeAll(bare->runEvent("perform-bank-save", &file)), "");
        ASSERT_EQ(takeAll(bare->runEvent("perform-preset-save", &file)), "");
        EXPECT_EQ(link.sent(), Lines{});
        // A request kept without having been sent would wait for a reply that cannot come.
        EXPECT_EQ(bare->requests.count(), 0);
    }
}

TEST_F(PresetManagerTest, ProgramsAndFactoryPresetsAreSavedWhenTheirRepliesArrive) {
    qeltest::CTempFolder folder("tesk-pm-files");
    ASSERT_TRUE(folder.valid());
    const std::string dir = folder.path() + "/";
    CPresetManager* m = linkedManager();
    auto exists = [&](const char* file) { return std::filesystem::exists(dir + file); };
    // Two saves of a factory preset before any reply: two requests.
    click(m->bankList, 1);
    click(m->presetList, 1);
    CAttrMap first = fileAttrs(dir, "one.cpf");
    CAttrMap second = fileAttrs(dir, "two.cpf");
    ASSERT_EQ(takeAll(m->runEvent("perform-preset-save", &first)), "");
    ASSERT_EQ(takeAll(m->runEvent("perform-preset-save", &second)), "");
    // After the listener id come the request number, the bank (0 Session Bank, 1 Factory ROM) and
    // the row. Both saves ask for row 1 of the Factory ROM, and only the number tells them apart.
    EXPECT_EQ(link.sent(), (Lines{msg("request-preset", "0 1 1 -1"), msg("request-preset", "1 1 1 -1")}));
    EXPECT_FALSE(exists("one.cpf"));
    CAutoPtr<CAudioPreset> loud(state("f9c2:Loud"));
    // The replies come in the reverse order, so each file has to be matched to its request by
    // number and not by arrival.
    ASSERT_EQ(link.data(id, 1, *loud), "");
    ASSERT_EQ(link.data(id, 0, *loud), "");
    for (const char* file : {"one.cpf", "two.cpf"}) {
        SCOPED_TRACE(file);
        CAudioPreset read;
        ASSERT_EQ(takeAll(read.loadFile(CString((dir + file).c_str()))), "");
        EXPECT_EQ(utf8(read.name), "f9c2:Loud");
        EXPECT_EQ(read.getEntryCount(), 1);
    }
    // The Session Bank and the Factory ROM go to bank files.
    struct Case {
        int32_t bankRow;
        std::string request;
    };
    // The numbers go on from the two preset requests above: 2 for the Session Bank, bank 0, and 3
    // for the Factory ROM, bank 1. A whole bank is asked for, so no row follows.
    const Case banks[] = {{0, "2 0"}, {1, "3 1"}};
    int32_t request = 2;
    for (const Case& c : banks) {
        SCOPED_TRACE(c.bankRow);
        click(m->bankList, c.bankRow);
        CAttrMap file = fileAttrs(dir, "bank" + std::to_string(c.bankRow) + ".cbf");
        ASSERT_EQ(takeAll(m->runEvent("perform-bank-save", &file)), "");
        EXPECT_EQ(link.sent(), Lines{msg("request-bank", c.request)});
        CAutoPtr<CAudioPresetBank> bank(makeBank("Programs", {{"f9c2:One"}, {"f9c2:Two"}}));
        // The bank is written to the chosen file during this call, and the file is read back right
        // after it.
        ASSERT_EQ(link.data(id, request++, *bank), "");
        CAudioPresetBank read;
        ASSERT_EQ(takeAll(read.loadFile(CString((dir + "bank" + std::to_string(c.bankRow) + ".cbf").c_str()))), "");
        EXPECT_EQ(read.presets.count(), 2);
    }
    // A write that fails shows its error and keeps the request.
    journal().clear();
    CAttrMap bad = fileAttrs(dir + "missing/", "x.cbf");
    ASSERT_EQ(takeAll(m->runEvent("perform-bank-save", &bad)), "");
    // Drops the message of request 4; the save has not failed yet, since the file is opened only
    // when the reply comes.
    link.sent();
    CAutoPtr<CAudioPresetBank> bank(makeBank("Programs", {}));
    ASSERT_EQ(link.data(id, 4, *bank), "");
    EXPECT_EQ(journal(), Lines{"error-bank-save"});
    // Unlike an answered request, one whose file could not be written stays in the list, so the
    // count is 1 and the next request gets number 5.
    EXPECT_EQ(m->requests.count(), 1);
    // A program set as default is stored when it arrives.
    click(m->bankList, 0);
    click(m->presetList, 1);
    ASSERT_EQ(takeAll(m->runEvent("preset-set-default")), "");
    // Bank 0, row 1: the selected program and not the current one, which is row 0.
    EXPECT_EQ(link.sent(), Lines{msg("request-preset", "5 0 1 -1")});
    CAutoPtr<CAudioPreset> two(state("f9c2:Two"));
    ASSERT_EQ(link.data(id, 5, *two), "");
    CByteBuffer data;
    appDataLocal()->read("default-preset", data, kPresetTag, true);
    CMemoryReader in(data.data(), data.size());
    CAudioPreset stored;
    ASSERT_EQ(takeAll(stored.load(in)), "");
    // The arrived program is stored under its own name, in the same form as a default taken from a
    // shared bank.
    EXPECT_EQ(utf8(stored.name), "f9c2:Two");
}

TEST_F(PresetManagerTest, APresetFileLoadedInTheSessionBankIsActivated) {
    qeltest::CTempFolder folder("tesk-pm-files");
    ASSERT_TRUE(folder.valid());
    const std::string dir = folder.path() + "/";
    {
        // The file carries a compatible id and not the registry's own, so loading has to accept it
        // and rename it.
        CAutoPtr<CAudioPreset> p(state("4vo6:Old"));
        CFileWriter w;
        ASSERT_EQ(takeAll(w.open(CString((dir + "old.cpf").c_str()))), "");
        ASSERT_EQ(takeAll(p->saveCompressed(w)), "");
        ASSERT_EQ(takeAll(w.close()), "");
    }
    CPresetManager* m = linkedManager();
    // Programs live on the audio side, so a file loaded with this bank selected is sent there and
    // not stored among the shared banks.
    click(m->bankList, 0);
    struct Case {
        bool refuse;
        Lines errors;
    };
    for (const Case& c : {Case{false, {}}, Case{true, {"error-preset-type"}}}) {
        SCOPED_TRACE(c.refuse);
        // Sets how the other end answers. The message goes out in both cases; a refusal comes back
        // to the manager, which shows it as "error-preset-type" and not as a failed load.
        link.end->refuseActivate = c.refuse;
        journal().clear();
        CAttrMap file = fileAttrs(dir, "old.cpf");
        ASSERT_EQ(takeAll(m->runEvent("perform-preset-load", &file)), "");
        // The compatible id is renamed to the registry's.
        EXPECT_EQ(link.sent(), Lines{msg("activate-preset", "-1 f9c2:Old")});
        EXPECT_EQ(journal(), c.errors);
    }
}

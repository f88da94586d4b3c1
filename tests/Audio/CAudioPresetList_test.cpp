// Preset-list items: the first list of an 'alst' item, the whole list
// written and read back, the store an item name selects, embedded defaults
// and the state-name reader.
#include "Audio/CAudioPresetList.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Core/AppTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

using namespace apptest;

namespace {

// A bank record named `name` with presets of the given names (no entries).
std::string bankRecord(const std::string& name, const std::vector<std::string>& presets) {
    // Each preset gets the same three-byte entry under "plugin.x", so a record carries more than
    // names. The presets are created with new and handed to bank.presets; nothing here deletes
    // them.
    CAudioPresetBank bank;
    bank.name = str(name);
    for (const std::string& p : presets) {
        CAudioPreset* preset = new CAudioPreset();
        preset->name = str(p);
        const uint8_t entry[3] = {1, 2, 3};
        preset->setEntry("plugin.x", entry, 3);
        bank.presets.add(preset);
    }
    // The text is sized from getSize() after saving, because copyTo writes into memory that must
    // already be there.
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(bank.save(out)), "");
    std::string bytes(static_cast<size_t>(out.getSize()), '\0');
    out.copyTo(bytes.data());
    return bytes;
}

// Lowest byte first, whatever the byte order of the machine: u32(3) gives the bytes 03 00 00 00.
// Negative counts are passed as their unsigned pattern, so 0xFFFFFFFF stands for -1.
std::string u32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// Preset names in stored order, without the bank's own name, so comparing the result also checks
// the order.
std::vector<std::string> names(const CAudioPresetBank& bank) {
    std::vector<std::string> out;
    for (CAudioPreset* p : bank.presets) out.push_back(utf8(p->name));
    return out;
}

// One input with its expected outcome. The error text is compared only for being empty or not, so
// "?" means that some error must come back, whatever its wording.
struct LoadCase {
    const char* what;
    std::string content;
    std::string error;                 // empty: success
    std::vector<std::string> presets;  // of the list afterwards
};

TEST(PresetListTest, ReadsOnlyTheFirstListAndKeepsTheOldOneOnFailure) {
    const std::string one = bankRecord("", {"p:A", "p:B"});
    const std::string two = bankRecord("second", {"q:C"});
    const std::vector<std::string> old = {"old:Z"};
    // Zero and negative counts succeed and leave the old list alone. With "xx" as the second list
    // the load still succeeds, since reading ends after the first one. The short count passes its
    // length of 2 explicitly because its second byte is a zero that would otherwise end the
    // string. The last case cuts two bytes off the record, and the half-read list must not replace
    // the old one.
    const LoadCase cases[] = {
        {"no bytes", "", "", old},
        {"count 0", u32(0), "", old},
        {"negative count", u32(0xFFFFFFFFu) + one, "", old},
        {"one list", u32(1) + one, "", {"p:A", "p:B"}},
        {"only the first of two", u32(2) + one + two, "", {"p:A", "p:B"}},
        {"first of two, second broken", u32(2) + one + "xx", "", {"p:A", "p:B"}},
        {"short count", std::string("\x01\x00", 2), "?", old},
        {"count without a list", u32(1), "?", old},
        {"truncated list", u32(1) + one.substr(0, one.size() - 2), "?", old},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for every case, holding one known preset: "old:Z" afterwards proves that
        // the load left the list untouched.
        CAutoPtr<CAudioPresetBank> list(poolNew<CAudioPresetBank>());
        CAudioPreset* z = new CAudioPreset();
        z->name = "old:Z";
        list->presets.add(z);
        CByteBuffer data;
        fill(data, c.content);
        const std::string err = takeMessage(presetListLoadFirst(data, list));
        EXPECT_EQ(err.empty(), c.error.empty()) << err;
        // Must hold before the names are read, since the next check dereferences the list.
        ASSERT_TRUE(list);
        EXPECT_EQ(names(*list), c.presets);
    }
    // Without an earlier list a count of 0 leaves none.
    CAutoPtr<CAudioPresetBank> none;
    // Here the pointer starts out null, and a successful load of nothing must not create an empty
    // bank for it.
    CByteBuffer zero;
    fill(zero, u32(0));
    EXPECT_EQ(takeAll(presetListLoadFirst(zero, none)), "");
    EXPECT_FALSE(none);
}

// The bank names, then each bank's preset names, of a whole list.
std::vector<std::string> contents(const CPresetBankList& list) {
    // The brackets mark a bank, so an unnamed one shows as "[]" and a bank without presets still
    // leaves a trace in the result.
    std::vector<std::string> out;
    for (const CAudioPresetBank* bank : list) {
        out.push_back("[" + utf8(bank->name) + "]");
        for (const std::string& n : names(*bank)) out.push_back(n);
    }
    return out;
}

std::string saved(const CPresetBankList& list) {
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(list.save(out)), "");
    std::string bytes(static_cast<size_t>(out.getSize()), '\0');
    out.copyTo(bytes.data());
    return bytes;
}

// The in-memory counterpart of bankRecord, with the same entry in each preset, so that saving
// these banks can be compared byte for byte with the records. The bank comes from poolNew and is
// handed to a list by the callers.
CAudioPresetBank* bankOf(const std::string& name, const std::vector<std::string>& presets) {
    CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
    bank->name = str(name);
    for (const std::string& p : presets) {
        CAudioPreset* preset = new CAudioPreset();
        preset->name = str(p);
        const uint8_t entry[3] = {1, 2, 3};
        preset->setEntry("plugin.x", entry, 3);
        bank->presets.add(preset);
    }
    return bank;
}

TEST(PresetBankListTest, WritesTheCountAndEveryBankAndReadsThemBack) {
    CPresetBankList empty;
    EXPECT_EQ(saved(empty), u32(0));
    CPresetBankList one;
    one.add(bankOf("Bank", {}));
    // Spells out the layout of a bank without presets, 16 bytes in all: number of banks, length of
    // the name, the four letters, number of presets.
    EXPECT_EQ(saved(one), u32(1) + u32(4) + "Bank" + u32(0));

    CPresetBankList three;
    three.add(bankOf("Drums", {"f9c2:Kick", "f9c2:Snare"}));
    three.add(bankOf("", {}));
    three.add(bankOf("Keys", {"f9c2:Piano"}));
    const std::string bytes = saved(three);
    // The banks follow the count directly, with no padding or separator, and the unnamed, empty
    // one in the middle keeps its place.
    EXPECT_EQ(bytes, u32(3) + bankRecord("Drums", {"f9c2:Kick", "f9c2:Snare"}) + bankRecord("", {}) +
                         bankRecord("Keys", {"f9c2:Piano"}));
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    CPresetBankList back;
    // The target is not empty on purpose: "old" must be gone afterwards, which shows that load
    // replaces the banks instead of appending to them.
    back.add(bankOf("old", {"old:Z"}));
    ASSERT_EQ(takeAll(back.load(in)), "");
    EXPECT_EQ(contents(back),
              (std::vector<std::string>{"[Drums]", "f9c2:Kick", "f9c2:Snare", "[]", "[Keys]", "f9c2:Piano"}));
    ASSERT_NE(back[0]->presets[1]->findEntry("plugin.x"), nullptr);
    EXPECT_EQ(back[0]->presets[1]->findEntry("plugin.x")->size(), 3);
    // Saving the loaded list again covers what the name comparison cannot show, such as the bytes
    // of the entries.
    EXPECT_EQ(saved(back), bytes);

    // The compressed form is one 'alst' block that the first-list reader takes.
    CWriteSeqBuffer block;
    ASSERT_EQ(takeAll(three.saveCompressed(block)), "");
    std::vector<uint8_t> blockBytes(static_cast<size_t>(block.getSize()));
    block.copyTo(blockBytes.data());
    EXPECT_EQ(blockBytes, compressedBlock(bytes, kPresetListTag));
}

// Unlike the first-list reader, CPresetBankList::load gives up the old banks even when it fails:
// "old" appears in none of the expected results.
TEST(PresetBankListTest, HostileCountsAndDamageKeepWhatWasRead) {
    const std::string drums = bankRecord("Drums", {"f9c2:Kick"});
    const std::string keys = bankRecord("Keys", {"f9c2:Piano"});
    // The count 0x7FFFFFFF is refused before a bank is read, so not even the intact "Drums" shows
    // up. A count of 3 with two records keeps both and leaves a third, empty bank, seen as "[]". A
    // record short by one byte likewise leaves "[]", without the name "Keys", although the bytes
    // of that name are complete.
    const LoadCase cases[] = {
        {"zero banks", u32(0), "", {}},
        {"short count", std::string("\x02\x00", 2), "?", {}},
        {"negative count", u32(0x80000000u) + drums, "?", {}},
        {"count beyond the bytes", u32(0x7FFFFFFFu) + drums, "?", {}},
        {"one bank more than there are",
         u32(3) + drums + keys,
         "?",
         {"[Drums]", "f9c2:Kick", "[Keys]", "f9c2:Piano", "[]"}},
        {"second bank truncated",
         u32(2) + drums + keys.substr(0, keys.size() - 1),
         "?",
         {"[Drums]", "f9c2:Kick", "[]"}},
        {"trailing bytes ignored", u32(1) + drums + "xyz", "", {"[Drums]", "f9c2:Kick"}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        CPresetBankList list;
        list.add(bankOf("old", {"old:Z"}));
        CMemoryReader in(c.content.data(), static_cast<int32_t>(c.content.size()));
        const std::string err = takeMessage(list.load(in));
        EXPECT_EQ(err.empty(), c.error.empty()) << err;
        EXPECT_EQ(contents(list), c.presets);
    }
}

// Takes back the store rules presetListInstallReader sets.
void clearStoreRules() {
    // The rules are set through static calls and belong to no store object, so they would stay in
    // force for later tests in the same process.
    CAppData::setContentRules(kPresetListTag, nullptr, nullptr, nullptr);
    CAppData::setContentRules(kPresetTag, nullptr, nullptr, nullptr);
    CAppData::setContentRules(makeTag("adat"), "ccmap", nullptr, nullptr);
}

// Points the user preferences at a folder inside the test's temporary one, so that stores write
// there and each test starts without stored items.
class PresetListStoreTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        const CString p = path("prefs/");
        CSystem::overrideUserPrefsFolder(&p);
        CSystem::setBundlePath(CString());
    }
    void TearDown() override {
        // The override goes before the base class takes down the folder it points into, the
        // reverse of the order in SetUp.
        CSystem::overrideUserPrefsFolder(nullptr);
        TempFolderTest::TearDown();
    }
    static bool store(CAppData& s, const char* item, const std::string& content) {
        CByteBuffer data;
        fill(data, content);
        return s.write(item, data, nullptr, kPresetListTag);
    }
    static std::vector<std::string> first(CAppData& g, CAppData& l, const char* storeName, std::string* err = nullptr) {
        CAutoPtr<CAudioPresetBank> list;
        std::string e = takeMessage(presetListReadFirst(&g, &l, storeName, list));
        if (err)
            *err = e;
        else
            EXPECT_EQ(e, "");
        return list ? names(*list) : std::vector<std::string>{"<none>"};
    }
};

// A leading slash selects the global store and is not part of the item name: "/plt-routing" looks
// for the resource AppDataGlobal_plt-routing, while "plt-meter" looks for AppDataLocal_plt-meter.
TEST_F(PresetListStoreTest, NameSelectsTheStoreAndDefaultsComeFromResources) {
    CAppDataGlobal global;
    CAppDataLocal local;
    registerResource("AppDataGlobal_plt-routing",
                     compressedBlock(u32(1) + bankRecord("", {"QLIO:Embedded"}), kPresetListTag));
    registerResource("AppDataLocal_plt-meter",
                     compressedBlock(u32(1) + bankRecord("", {"p87x2:Embedded"}), kPresetListTag));
    // A default of the wrong tag reads as no item.
    registerResource("AppDataLocal_plt-wrongtag", compressedBlock(u32(1) + bankRecord("", {"x"}), makeTag("abnk")));

    EXPECT_EQ(first(global, local, ""), std::vector<std::string>{"<none>"});
    EXPECT_EQ(first(global, local, "/plt-routing"), std::vector<std::string>{"QLIO:Embedded"});
    EXPECT_EQ(first(global, local, "plt-meter"), std::vector<std::string>{"p87x2:Embedded"});
    // The other store's prefix does not find the default.
    EXPECT_EQ(first(global, local, "plt-routing"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(first(global, local, "/plt-meter"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(first(global, local, "plt-wrongtag"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(first(global, local, "plt-absent"), std::vector<std::string>{"<none>"});

    // A stored item replaces the default; a broken one fails.
    ASSERT_TRUE(store(local, "plt-meter", u32(1) + bankRecord("", {"p87x2:User", "p87x2:Two"})));
    EXPECT_EQ(first(global, local, "plt-meter"), (std::vector<std::string>{"p87x2:User", "p87x2:Two"}));
    // A stored item with a count of 0 still hides the embedded default: the result is no list, not
    // "QLIO:Embedded".
    ASSERT_TRUE(store(global, "plt-routing", u32(0)));
    EXPECT_EQ(first(global, local, "/plt-routing"), std::vector<std::string>{"<none>"});
    // Claims three lists but ends after the count, so reading the first one fails.
    ASSERT_TRUE(store(global, "plt-broken", u32(3)));
    std::string err;
    EXPECT_EQ(first(global, local, "/plt-broken", &err), std::vector<std::string>{"<none>"});
    EXPECT_NE(err, "");
    // Item names that are not file names read nothing.
    EXPECT_EQ(first(global, local, "/../plt-routing"), std::vector<std::string>{"<none>"});

    CByteBuffer data;
    // Filled beforehand so that a size of 0 shows that reading without a store clears the buffer,
    // not merely that nothing was added.
    fill(data, "junk");
    presetListReadItem(nullptr, "plt-meter", data);
    EXPECT_EQ(data.size(), 0);
}

TEST_F(PresetListStoreTest, InstalledReaderFeedsStateNames) {
    registerResource("AppDataLocal_plt-states",
                     compressedBlock(u32(1) + bankRecord("", {"p87x2:dBFS", "p87x2:K-20"}), kPresetListTag));
    registerResource("AppDataGlobal_plt-states-g",
                     compressedBlock(u32(1) + bankRecord("", {"QLSP:Off"}), kPresetListTag));
    // Has to come before parsing, as the "@" names below are resolved through the installed
    // reader. The rest of the name follows the slash rule of the stores, and state names lose
    // their prefix up to the colon: "p87x2:K-20" becomes "K-20".
    presetListInstallReader();
    CAudioParamInfo local;
    EXPECT_EQ(takeAll(local.parseStateNames(nullptr, "@plt-states")), "");
    std::vector<std::string> got;
    for (int32_t i = 0; i < local.stateNames.count(); ++i) got.push_back(utf8(local.stateNames[i]));
    EXPECT_EQ(got, (std::vector<std::string>{"dBFS", "K-20"}));

    CAudioParamInfo global;
    EXPECT_EQ(takeAll(global.parseStateNames(nullptr, "@/plt-states-g")), "");
    ASSERT_EQ(global.stateNames.count(), 1);
    EXPECT_EQ(utf8(global.stateNames[0]), "Off");

    // The local item is not found through the global store.
    CAudioParamInfo wrong;
    EXPECT_NE(takeMessage(wrong.parseStateNames(nullptr, "@/plt-states")), "");
    // The reader is shared by all CAudioParamInfo objects, so it is taken out again for the tests
    // that follow.
    CAudioParamInfo::setPresetListReader(nullptr);
    clearStoreRules();
}

// Adds `count` presets named <prefix><i> to the first list of the global
// item "plt-shared", one write each, as a preset browser does.
bool addPresets(const std::string& prefix, int count) {
    // Each round loads the list again, adds one preset and writes the whole list back. Another
    // process may write between the load and the write, so the additions of both survive only if
    // the write merges them.
    CAppDataGlobal store;
    for (int i = 0; i < count; ++i) {
        CPresetBankList banks;
        bool loaded = false;
        if (CErrorTrace* e = presetListLoadItem(&store, "plt-shared", false, banks, loaded)) {
            errorTraceFree(e);
            return false;
        }
        // A missing item is reported through `loaded`, not as an error. The bank count is checked
        // because banks[0] is used right below.
        if (!loaded || banks.count() != 1) return false;
        CAudioPreset* preset = new CAudioPreset();
        preset->name = str(prefix + std::to_string(i));
        banks[0]->presets.add(preset);
        CWriteSeqBuffer out;
        if (CErrorTrace* e = banks.save(out)) {
            errorTraceFree(e);
            return false;
        }
        CByteBuffer bytes;
        out.moveTo(bytes);
        if (!store.write("plt-shared", bytes, nullptr, kPresetListTag)) return false;
    }
    return true;
}

// Two processes add presets to one list at once: their writes take turns and
// each merges the other's additions, so that every preset is there at the end.
TEST_F(PresetListStoreTest, TwoProcessesAddingToOneListLoseNothing) {
    // Installed before the fork so that both children inherit the store rules their writes depend
    // on.
    presetListInstallReader();
    {
        CAppDataGlobal seed;
        // addPresets gives up when the item is missing or does not hold exactly one bank, so the
        // list must exist before the children start.
        ASSERT_TRUE(store(seed, "plt-shared", u32(1) + bankRecord("", {"QLUS:Base"})));
    }
    constexpr int kAdds = 25;
    // The pipe serves as a starting gate. Both children block in read until every copy of the
    // write end is closed, then they begin at nearly the same moment. That is why each child first
    // closes the copy it inherited: with its own still open, read would never return.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // The child leaves through _exit, so it neither returns into the test runner nor runs the
        // fixture's TearDown, which would remove the folder still in use by the others.
        if (children[c] == 0) {
            ::close(start[1]);
            char go;
            (void)!::read(start[0], &go, 1);  // returns when the parent closes its end
            ::_exit(addPresets("QLUS:" + std::to_string(c) + "-", kAdds) ? 0 : 1);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    // Both children must have ended before the list is read. Exit status 0 means that all 25
    // writes of that child reported success.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CAppDataGlobal after;
    CPresetBankList banks;
    bool loaded = false;
    EXPECT_EQ(takeAll(presetListLoadItem(&after, "plt-shared", false, banks, loaded)), "");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(banks.count(), 1);
    std::vector<std::string> got = names(*banks[0]);
    // The order depends on how the two processes interleaved, so both sides are sorted. The full
    // comparison expects 1 + 2 * 25 = 51 names and therefore also catches a preset that a merge
    // added twice.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {"QLUS:Base"};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kAdds; ++i) want.push_back("QLUS:" + std::to_string(c) + "-" + std::to_string(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    CAudioParamInfo::setPresetListReader(nullptr);
    clearStoreRules();
}

}  // namespace

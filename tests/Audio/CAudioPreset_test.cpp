// Preset and bank records, their compressed forms and where they may be
// loaded from.
#include "Audio/CAudioPreset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CResourceReader.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

void addEntry(CAudioPreset& p, const char* key, const std::vector<uint8_t>& bytes) {
    p.setEntry(key, bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::vector<uint8_t> entryBytes(const CAudioPreset& p, const char* key) {
    const CByteBuffer* b = p.findEntry(key);
    if (!b) return {};
    return std::vector<uint8_t>(b->data(), b->data() + b->size());
}

// Allocates a preset with entries k0, k1 and so on, three bytes each: with entries = 2, k0 holds
// {0, 1, 2} and k1 holds {1, 1, 2}. The callers hand the raw pointer to a bank's array and do not
// delete it.
CAudioPreset* makePreset(const char* name, int entries) {
    CAudioPreset* p = new CAudioPreset();
    p->name = name;
    for (int i = 0; i < entries; ++i) addEntry(*p, ("k" + std::to_string(i)).c_str(), {uint8_t(i), 1, 2});
    return p;
}

template <class R>
CErrorTrace* loadFrom(R& record, const std::vector<uint8_t>& bytes) {
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    return record.load(in);
}

template <class R>
std::vector<uint8_t> compressed(const R& record) {
    return written([&](COutputStream& o) { return record.saveCompressed(o); });
}

std::vector<std::string> presetNames(const CAudioPresetBank& bank) {
    std::vector<std::string> names;
    for (CAudioPreset* p : bank.presets) names.push_back(utf8(p->name));
    return names;
}

// A file in the test's temporary folder, removed at the end.
struct TempFile {
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        // The counter is raised before use and shared by all instances, so two files alive in one
        // test, such as presetFile and bankFile, get different paths.
        path = ::testing::TempDir() + "preset_" + std::to_string(++counter) + ".cpf";
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before a test opens it by path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
    static inline int counter = 0;
};

}  // namespace

TEST(Preset, RecordLayoutAndRoundTrip) {
    CAudioPreset p;
    p.name = "f9c2:Default";
    // Added in reverse key order, so the bytes below match only if save orders the entries by key
    // and not by insertion.
    addEntry(p, "mode-name", {9});
    addEntry(p, "bypass-enable", {1, 2});
    // Entries in key order: "bypass-enable" first.
    EXPECT_EQ(
        written([&](COutputStream& o) { return p.save(o); }),
        Bytes().str("f9c2:Default").u32(2).str("bypass-enable").u32(2).raw({1, 2}).str("mode-name").u32(1).raw({9}).b);

    CAudioPreset q;
    // An entry the record does not hold. It must be gone after the load, which shows that load
    // replaces the entries and does not merge them.
    addEntry(q, "stale", {5});
    ASSERT_EQ(takeAll(loadFrom(q, written([&](COutputStream& o) { return p.save(o); }))), "");
    EXPECT_EQ(utf8(q.name), "f9c2:Default");
    EXPECT_EQ(q.getEntryCount(), 2);  // only the record's entries
    EXPECT_EQ(q.findEntry("stale"), nullptr);
    EXPECT_EQ(entryBytes(q, "bypass-enable"), (std::vector<uint8_t>{1, 2}));

    CAudioPreset empty;
    empty.name = "e";
    EXPECT_EQ(written([&](COutputStream& o) { return empty.save(o); }), Bytes().str("e").u32(0).b);
}

TEST(Preset, LoadEdgeCases) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;  // "*": any error
        int entries;
    };
    // The negative count is a success that leaves a preset without entries. In the third case the
    // nine bytes left are the key "a", which takes five, and its four-byte size, so a count of
    // 1000 is refused. The last case has a count that fits, but claims 50 bytes for an item that
    // has none.
    const Case cases[] = {
        {"negative count reads nothing", Bytes().str("n").u32(0xFFFFFFFFu).b, "", 0},
        {"key twice keeps the later bytes", Bytes().str("n").u32(2).str("a").u32(1).raw({1}).str("a").u32(1).raw({2}).b,
         "", 1},
        {"count beyond the bytes", Bytes().str("n").u32(1000).str("a").u32(0).b,
         "Record count 1000 does not fit the 9 bytes left.", 0},
        {"item beyond the bytes", Bytes().str("n").u32(1).str("a").u32(50).b, "*", 0},
    };
    for (const Case& c : cases) {
        CAudioPreset p;
        p.name = "live";
        addEntry(p, "live", {7});
        const std::string err = takeMessage(loadFrom(p, c.bytes));
        if (c.error == "*") {
            EXPECT_NE(err, "") << c.what;
        } else {
            EXPECT_EQ(err, c.error) << c.what;
        }
        if (err.empty()) {
            EXPECT_EQ(p.getEntryCount(), c.entries) << c.what;
            if (c.entries == 1) {
                EXPECT_EQ(entryBytes(p, "a"), std::vector<uint8_t>{2});
            }
        } else {
            // A failed read keeps the live preset.
            EXPECT_EQ(utf8(p.name), "live") << c.what;
            EXPECT_EQ(entryBytes(p, "live"), std::vector<uint8_t>{7}) << c.what;
        }
    }
}

TEST(PresetBank, LoadResizesToTheRecord) {
    CAudioPresetBank nine;
    nine.name = "Bank";
    // Preset i gets i % 3 entries, so the counts run 0, 1, 2, 0, 1, 2 and so on: presets 3 and 5
    // checked below have 0 and 2.
    for (int i = 0; i < 9; ++i) nine.presets.add(makePreset(("p" + std::to_string(i)).c_str(), i % 3));
    const std::vector<uint8_t> bytes = written([&](COutputStream& o) { return nine.save(o); });
    // One bank starts with more presets than the record's nine and one with fewer, so the load has
    // to drop some or create some. The old presets' single entry must not survive: preset 3 has to
    // end with none.
    for (int before : {12, 3}) {
        CAudioPresetBank b;
        for (int i = 0; i < before; ++i) b.presets.add(makePreset("old", 1));
        ASSERT_EQ(takeAll(loadFrom(b, bytes)), "");
        EXPECT_EQ(utf8(b.name), "Bank");
        ASSERT_EQ(b.presets.count(), 9) << before;
        EXPECT_EQ(utf8(b.presets[8]->name), "p8");
        EXPECT_EQ(b.presets[5]->getEntryCount(), 2);
        EXPECT_EQ(b.presets[3]->getEntryCount(), 0);
    }
    // A record cut inside its last preset or with a bad count leaves the bank as it was.
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
                                            Bytes().str("B").u32(0xFFFFFFFFu).b, Bytes().str("B").u32(0x10000000u).b}) {
        // The first record fails only at its final byte, after eight presets were readable, so the
        // live bank must stay untouched until the whole record has been read. The other two fail
        // on the count: unlike in a preset, a negative one is an error here.
        CAudioPresetBank b;
        b.name = "live";
        b.presets.add(makePreset("keep", 1));
        EXPECT_NE(takeMessage(loadFrom(b, bad)), "");
        EXPECT_EQ(utf8(b.name), "live");
        EXPECT_EQ(presetNames(b), std::vector<std::string>{"keep"});
    }
}

TEST(PresetBank, ArrayResizeAndSort) {
    CAudioPresetArray a;
    a.resize(3);
    EXPECT_EQ(a.count(), 3);
    // Growing fills the new places with real, empty presets and not with null pointers.
    EXPECT_EQ(a[2]->getEntryCount(), 0);
    a.resize(1);
    EXPECT_EQ(a.count(), 1);

    CAudioPresetBank bank;
    bank.name = "Mine";
    // The order expected below ignores case: the empty name, then "A" and "a" as equals in either
    // order, then "b", then "B2", which starts with "b" but is longer. A comparison by character
    // code would put "B2" before "a".
    for (const char* n : {"b", "A", "a", "B2", ""}) bank.presets.add(makePreset(n, 1));
    CAudioPresetBank sorted;
    sorted.presets.add(makePreset("gone", 0));
    bank.sortPresets(sorted);
    EXPECT_EQ(utf8(sorted.name), "Mine");
    std::vector<std::string> names = presetNames(sorted);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "");
    EXPECT_TRUE((names[1] == "A" && names[2] == "a") || (names[1] == "a" && names[2] == "A"));
    EXPECT_EQ(names[3], "b");
    EXPECT_EQ(names[4], "B2");
    // Deep copies: the source keeps its presets.
    EXPECT_NE(sorted.presets[3], bank.presets[0]);
    EXPECT_EQ(entryBytes(*sorted.presets[3], "k0"), entryBytes(*bank.presets[0], "k0"));
    // Sorting into itself.
    bank.sortPresets(bank);
    // Index 4 held the empty name before the sort, so "B2" here shows that the presets were
    // reordered and not lost while source and target were the same bank.
    EXPECT_EQ(presetNames(bank)[4], "B2");
}

TEST(PresetFiles, CompressedBlocksAndTheirSources) {
    CAudioPreset p;
    p.name = "x:One";
    addEntry(p, "gain", {1, 2, 3});
    CAudioPresetBank bank;
    bank.name = "Bank";
    bank.presets.add(makePreset("a", 2));

    const std::vector<uint8_t> presetBlock = compressed(p);
    const std::vector<uint8_t> bankBlock = compressed(bank);
    EXPECT_EQ(std::string(presetBlock.begin(), presetBlock.begin() + 4), "aprs");
    EXPECT_EQ(std::string(bankBlock.begin(), bankBlock.begin() + 4), "abnk");

    TempFile presetFile(presetBlock), bankFile(bankBlock);
    CAudioPreset q;
    ASSERT_EQ(takeAll(q.loadFile(presetFile.path.c_str())), "");
    EXPECT_EQ(entryBytes(q, "gain"), (std::vector<uint8_t>{1, 2, 3}));
    CAudioPresetBank b;
    ASSERT_EQ(takeAll(b.loadFile(bankFile.path.c_str())), "");
    EXPECT_EQ(presetNames(b), std::vector<std::string>{"a"});

    // A bank file given as a preset names both tags.
    q.name = "live";
    // The tags appear as little-endian 32-bit numbers: "aprs" is 0x73727061, which is 1936879713,
    // and "abnk" is 0x6B6E6261, which is 1802396257.
    EXPECT_EQ(takeMessage(q.loadFile(bankFile.path.c_str())),
              "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
    EXPECT_EQ(utf8(q.name), "live");

    // Embedded resources are only looked up by name, files only by path.
    static std::vector<uint8_t> blob;
    // A resource's data starts with its length as a 32-bit number, followed by the compressed
    // block. The vector is static, so the bytes the registered table points to outlive this test.
    blob = Bytes().u32(static_cast<uint32_t>(presetBlock.size())).raw(presetBlock).b;
    CResourceTableEntry local[] = {{blob.data(), "TestPreset.cpf"}, {nullptr, nullptr}};
    resourceRegisterTable(local);
    CAudioPreset r;
    ASSERT_EQ(takeAll(r.loadResource("TestPreset.cpf")), "");
    EXPECT_EQ(utf8(r.name), "x:One");
    EXPECT_EQ(takeMessage(r.loadResource(presetFile.path.c_str())), "Resource '" + presetFile.path + "' not found.");
    EXPECT_NE(takeMessage(r.loadFile("TestPreset.cpf")), "");  // not a file in the working directory
    EXPECT_EQ(takeMessage(r.loadFile("*")), "Invalid file name '*'.");
}

TEST(PresetEntry, PathThenRecordClampedOnRead) {
    const CAudioParamInfo& range = paramInfo("reverse");  // 20000 .. 20
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kNumber, false, false);
    // Both values lie outside the range and are stored as they are, so the clamping seen later
    // comes from readEntry. Storing into group 1 also makes the storage grow to two groups.
    s.storeValue(0, 0, 0, 30000);
    s.storeValue(1, 0, 0, 5);
    CByteBuffer entry;
    // The last argument picks the group to write: 1 writes only the second group, whose 5 goes out
    // unclamped, while -1 further down writes both groups.
    ASSERT_EQ(takeAll(CAudioPreset::writeEntry(entry, "audio.other.reverse", s, 1)), "");
    EXPECT_EQ(std::vector<uint8_t>(entry.data(), entry.data() + entry.size()),
              Bytes().str("audio.other.reverse").u32s({1, 1, 0, 1, 1}).f64(5).b);

    CByteBuffer all;
    ASSERT_EQ(takeAll(CAudioPreset::writeEntry(all, "x", s, -1)), "");
    CAudioParamStorage t;
    t.reset(1, CAudioParamStorage::kNumber, false, false);
    ASSERT_EQ(takeAll(CAudioPreset::readEntry(all, t, &range)), "");
    EXPECT_EQ(t.getGroupCount(), 2);
    EXPECT_EQ(t.getValue(0, 0, 0), 20000);  // clamped, either bound may be the larger
    EXPECT_EQ(t.getValue(1, 0, 0), 20);

    // A cut entry leaves the live values.
    CByteBuffer cut(all.size() - 1);
    std::memcpy(cut.data(), all.data(), static_cast<size_t>(cut.size()));
    // A value that a read would replace with 20000. The lost byte belongs to the last value, in
    // group 1, so finding 100 still here shows that group 0 is not stored before the whole entry
    // was read.
    t.storeValue(0, 0, 0, 100);
    EXPECT_NE(takeMessage(CAudioPreset::readEntry(cut, t, &range)), "");
    EXPECT_EQ(t.getValue(0, 0, 0), 100);
    EXPECT_EQ(t.getGroupCount(), 2);
}

namespace {

// Entry bytes of a number parameter (element size 1) whose groups hold the
// given values.
void routingEntry(CByteBuffer& entry, const char* key, const std::vector<std::vector<double>>& groups,
                  int32_t elementSize) {
    CAudioParamStorage s;
    s.reset(elementSize, CAudioParamStorage::kNumber, false, false);
    // Set up front so that groups without values exist too, as the loop below stores nothing for
    // them.
    s.setGroupCount(static_cast<int32_t>(groups.size()));
    // The values of a group are given flat. With element size 2, the value at index 3 goes to
    // element 1, component 1; with element size 1 the index is the element.
    for (size_t g = 0; g < groups.size(); ++g)
        for (size_t i = 0; i < groups[g].size(); ++i)
            EXPECT_TRUE(s.storeValue(static_cast<int32_t>(g), static_cast<int32_t>(i) / elementSize,
                                     static_cast<int32_t>(i) % elementSize, groups[g][i]));
    const std::string path = std::string("plugin.modMain.io-params.") + key;
    EXPECT_EQ(takeAll(CAudioPreset::writeEntry(entry, path.c_str(), s, -1)), "");
}

// One entry of a test preset. The defaults let most cases give only key and groups; the two
// numbers after them, where present, are element size and cut.
struct RoutingEntry {
    const char* key;
    std::vector<std::vector<double>> groups;
    int32_t elementSize = 1;
    int32_t cut = 0;  // bytes cut off the end
};

}  // namespace

// A preset needs the mid-side flag if a value of "ms-pairs" rounds to nonzero. It needs the
// side-chain flag if a value of "sidechain" rounds to something other than its own index, or a
// value of "sidechain-mute" rounds to nonzero. The answer is true when the flags it needs are
// allowed.
TEST(PresetRouting, MidSideAndSideChainNeedTheirFlags) {
    const std::vector<double> identity = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<double> zeros(8, 0.0);
    struct Case {
        const char* name;
        std::vector<RoutingEntry> entries;
        bool midSide;
        bool sidechain;
    };
    // In "near identity" the values 0.4, 0.6, 2.49 and 2.5 round to 0, 1, 2 and 3, their own
    // indexes, while in "half off identity" 1.5 rounds to 2 at index 1. A group may hold fewer
    // than eight values. In "no values" the 1 of the mute entry sits in the second group and is
    // ignored, as the first group decides even when it is empty.
    const Case cases[] = {
        {"QLIO:Stereo", {{"in-routing", {{1, 2, 0, 0, 0, 0, 0, 0}}}, {"ms-pairs", {zeros}}}, false, false},
        {"QLIO:Stereo Swap",
         {{"ms-pairs", {zeros}}, {"sidechain", {identity}}, {"sidechain-mute", {zeros}}},
         false,
         false},
        {"QLIO:Mid-Side Stereo", {{"ms-pairs", {{1, 1, 0, 0, 0, 0, 0, 0}}}}, true, false},
        {"QLIO:Stereo Side-Chain",
         {{"ms-pairs", {zeros}},
          {"sidechain", {{2, 3, 2, 3, 4, 5, 6, 7}}},
          {"sidechain-mute", {{0, 0, 1, 1, 0, 0, 0, 0}}}},
         false,
         true},
        {"QLIO:Mono Side-Chain",
         {{"ms-pairs", {zeros}},
          {"sidechain", {{1, 1, 2, 3, 4, 5, 6, 7}}},
          {"sidechain-mute", {{0, 1, 0, 0, 0, 0, 0, 0}}}},
         false,
         true},
        {"mute alone", {{"sidechain", {identity}}, {"sidechain-mute", {{0, 0, 0, 0, 0, 0, 0, 1}}}}, false, true},
        {"moved input alone", {{"sidechain", {{0, 1, 2, 3, 4, 5, 7, 6}}}}, false, true},
        {"both", {{"ms-pairs", {{0, 0, 1, 1}}}, {"sidechain", {{0, 0}}}}, true, true},
        // Rounding to the nearest integer, halves away from zero.
        {"near zero", {{"ms-pairs", {{0.4, -0.4, 0.49}}}, {"sidechain-mute", {{-0.49, 0.3}}}}, false, false},
        {"half up", {{"ms-pairs", {{0, 0.5}}}}, true, false},
        {"half down", {{"ms-pairs", {{-0.5}}}}, true, false},
        {"near identity", {{"sidechain", {{0.4, 0.6, 2.49, 2.5}}}}, false, false},
        {"half off identity", {{"sidechain", {{0, 1.5}}}}, false, true},
        // Only the first stored group counts.
        {"later groups", {{"ms-pairs", {zeros, {1, 1}}}, {"sidechain", {identity, {3, 3}}}}, false, false},
        // Unreadable or empty entries count as absent; keys are exact.
        {"cut entry", {{"ms-pairs", {{1, 1}}, 1, 1}, {"sidechain", {{2, 3}}, 1, 8}}, false, false},
        {"wrong element size", {{"ms-pairs", {{1, 1}}, 2}, {"sidechain", {{5, 5, 5, 5}}, 2}}, false, false},
        {"no values", {{"ms-pairs", {}}, {"sidechain", {{}}}, {"sidechain-mute", {{}, {1}}}}, false, false},
        {"other keys", {{"MS-Pairs", {{1}}}, {"sidechain ", {{3}}}, {"io.sidechain-mute", {{1}}}}, false, false},
    };
    for (const Case& c : cases) {
        CAudioPreset preset;
        preset.name = c.name;
        for (const RoutingEntry& r : c.entries) {
            CByteBuffer entry;
            routingEntry(entry, r.key, r.groups, r.elementSize);
            // Guards the subtraction below: a cut as long as the entry would leave no bytes, a
            // longer one a negative size.
            ASSERT_GT(entry.size(), r.cut);
            preset.setEntry(r.key, entry.data(), entry.size() - r.cut);
        }
        // Bit 0 allows mid-side and bit 1 side-chain, so the four rounds cover each combination.
        // For "both" only flags 3 gives true; for "mute alone" 2 and 3 do.
        for (int flags = 0; flags < 4; ++flags) {
            const bool allowMidSide = flags & 1, allowSidechain = flags & 2;
            EXPECT_EQ(CAudioPreset::hasRoutingSettings(preset, allowMidSide, allowSidechain),
                      (!c.midSide || allowMidSide) && (!c.sidechain || allowSidechain))
                << c.name << " allowMidSide=" << allowMidSide << " allowSidechain=" << allowSidechain;
        }
    }
}

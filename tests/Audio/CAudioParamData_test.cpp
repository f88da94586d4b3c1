// Data items, item sets, the data item encoding and the parameter value
// record, with the default-values grammar that fills value blocks.
#include "Audio/CAudioParamData.h"

#include <gtest/gtest.h>

#include "Audio/CAudioParamStorage.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

// The reader is bounded to the vector's size, so a "bytes left" figure in an error message counts
// from the end of this vector. The returned trace has to go to takeAll or takeMessage, which turn
// it into the text the tests compare.
CErrorTrace* loadSet(CAudioParamData& set, const std::vector<uint8_t>& bytes) {
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    return set.load(in);
}

// The storage must already be reset to the expected element size and data type, because load
// compares the record's header with them and refuses a mismatch.
CErrorTrace* loadStorage(CAudioParamStorage& s, const std::vector<uint8_t>& bytes) {
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    return s.load(in);
}

// Copies the contents out, so buffers compare by value and the copy outlives a later addRaw that
// empties the buffer.
std::vector<uint8_t> bytesOf(const CByteBuffer& b) { return std::vector<uint8_t>(b.data(), b.data() + b.size()); }

}  // namespace

TEST(ParamData, IdsGrowAndAreNeverReused) {
    CAudioParamData set;
    EXPECT_EQ(set.addString("a"), 1);
    EXPECT_EQ(set.addEmptyRaw(), 2);
    // Id 2 is the highest one in use here. Removing it doesn't lower the last id, so the next
    // string gets 3 rather than 2 again.
    set.removeItem(2);
    set.removeItem(42);  // absent: nothing
    EXPECT_EQ(set.addString("b"), 3);
    EXPECT_EQ(utf8(set.getString(1)), "a");
    EXPECT_EQ(utf8(set.getString(2)), "");  // removed
    EXPECT_EQ(set.getRaw(1).size(), 0);     // a string is no raw item
    CByteBuffer bytes(3);
    bytes.data()[0] = 7;
    // addRaw takes the contents out of the caller's buffer. Anyone who needs the bytes afterwards
    // must copy them first or read them back through the returned id.
    EXPECT_EQ(set.addRaw(bytes), 4);
    EXPECT_EQ(bytes.size(), 0);  // taken over
    EXPECT_EQ(set.getRaw(4).size(), 3);
    EXPECT_EQ(set.getRaw(4).data()[0], 7);
    // Asking for the wrong kind gives an empty result in both directions: a raw item reads as an
    // empty string, just as a string reads as an empty raw block above.
    EXPECT_EQ(utf8(set.getString(4)), "");
}

TEST(ParamData, CopyAndAssignCloneItems) {
    CAudioParamData a, b;
    a.addString("x");
    a.addString("y");
    b.addString("z");
    // The copy gets the target's next id, not the source's. b holds only id 1, so the copy becomes
    // 2, which merely happens to equal its id in a.
    EXPECT_EQ(b.copyItem(2, a), 2);
    EXPECT_EQ(utf8(b.getString(2)), "y");
    EXPECT_EQ(b.copyItem(9, a), 0);  // no such item: nothing added
    // A failed copy uses up no id.
    EXPECT_EQ(b.getLastId(), 2);
    // assign replaces the contents instead of adding to them: b's own "z" at id 1 gives way to a's
    // "x", and the last id is a's 2, not 4.
    b.assign(a);
    EXPECT_EQ(b.getLastId(), 2);
    EXPECT_EQ(utf8(b.getString(1)), "x");
    a.removeItem(1);
    EXPECT_EQ(utf8(b.getString(1)), "x");  // a clone, not shared
}

TEST(ParamData, SetEncodingRoundTrip) {
    CAudioParamData empty;
    // An empty set is just its zero count. The last id isn't part of the encoding.
    EXPECT_EQ(written([&](COutputStream& o) { return empty.save(o); }), Bytes().u32(0).b);

    CAudioParamData set;
    for (int i = 0; i < 7; ++i) set.addString("s");
    // Leaves gaps in the ids, so the saved form has to carry each item's id and can't rely on its
    // position.
    for (int id = 1; id <= 7; ++id)
        if (id != 3 && id != 7) set.removeItem(id);
    // Adding and removing this item still moves the last id to 8, which is why the raw block below
    // becomes 9.
    set.addString(" ");  // id 8, a blank
    set.removeItem(8);
    // Items 3 and 7 in id order; 7 a raw block of 65 bytes (not inline).
    set.removeItem(7);
    // 65 bytes is one more than the 64 that a loaded raw item still holds inline, so this block
    // takes the other storage path.
    CByteBuffer big(65);
    for (int i = 0; i < 65; ++i) big.data()[i] = static_cast<uint8_t>(i);
    const int32_t rawId = set.addRaw(big);
    EXPECT_EQ(rawId, 9);
    const std::vector<uint8_t> bytes = written([&](COutputStream& o) { return set.save(o); });
    // The expected bytes are built a second time because addRaw has already emptied big.
    std::vector<uint8_t> raw65(65);
    for (int i = 0; i < 65; ++i) raw65[i] = static_cast<uint8_t>(i);
    // Layout: the item count, then for each item its id, its type (1 string, 2 raw) and a
    // length-prefixed payload. Here that is 2 items: id 3, type 1, "s"; then id 9, type 2, length
    // 65 and the bytes.
    EXPECT_EQ(bytes, Bytes().u32s({2, 3, 1}).str("s").u32s({9, 2, 65}).raw(raw65).b);

    CAudioParamData back;
    back.addString("old");
    ASSERT_EQ(takeAll(loadSet(back, bytes)), "");
    EXPECT_EQ(back.count(), 2);
    EXPECT_EQ(utf8(back.getString(1)), "");  // cleared before reading
    EXPECT_EQ(bytesOf(back.getRaw(9)), raw65);
    EXPECT_FALSE(back.getRaw(9).isInline());
    EXPECT_EQ(back.addString("n"), 10);  // the largest loaded id + 1
}

TEST(ParamData, LoadReadsEdgeCases) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;  // message, "" for success, "*" for any failure
        // Count and last id are checked after failures too, because a failed load keeps what it
        // had read up to that point.
        int32_t count;
        int32_t lastId;
    };
    const std::vector<uint8_t> inline64(64, 0xAB);
    // The failing cases pin the order of the checks. An unknown type leaves no item but a last id
    // of 1, so the id is noted before the type is judged. A bad raw length or a cut string leaves
    // count 1, so the item is in the set before its payload is read. The count 1000000 is refused
    // against the 12 bytes that follow it, before any id is taken. A negative count reads as an
    // empty set.
    const Case cases[] = {
        {"empty set", Bytes().u32(0).b, "", 0, 0},
        {"negative count", Bytes().u32(0xFFFFFFFFu).b, "", 0, 0},
        {"repeated id keeps the second", Bytes().u32s({2, 5, 1}).str("a").u32s({5, 1}).str("b").b, "", 1, 5},
        {"one blank reads empty", Bytes().u32s({1, 4, 1}).str(" ").b, "", 1, 4},
        {"raw of 64 bytes", Bytes().u32s({1, 2, 2, 64}).raw(inline64).b, "", 1, 2},
        {"type 3", Bytes().u32s({1, 1, 3, 0}).b, "Unknown data type 3 encountered", 0, 1},
        {"id 0", Bytes().u32s({1, 0, 1}).str("a").b, "Invalid data item id 0 encountered", 0, 0},
        {"count beyond the bytes", Bytes().u32s({1000000, 1, 1, 0}).b,
         "Data item count 1000000 does not fit the 12 bytes left.", 0, 0},
        {"raw length beyond the bytes", Bytes().u32s({1, 1, 2, 0x7FFFFFF0u, 0}).b,
         "Data item length 2147483632 exceeds the 4 bytes left.", 1, 1},
        {"truncated string", Bytes().u32s({1, 1, 1, 5}).b, "*", 1, 1},
    };
    for (const Case& c : cases) {
        CAudioParamData set;
        const std::string err = takeMessage(loadSet(set, c.bytes));
        if (c.error == "*")
            EXPECT_NE(err, "") << c.what;
        else
            EXPECT_EQ(err, c.error) << c.what;
        EXPECT_EQ(set.count(), c.count) << c.what;
        EXPECT_EQ(set.getLastId(), c.lastId) << c.what;
    }
    // One set is loaded three times without being reset, which works because load clears it first.
    // The indexes into cases are positions, so inserting a case above these entries shifts them.
    CAudioParamData set;
    ASSERT_EQ(takeAll(loadSet(set, cases[2].bytes)), "");
    EXPECT_EQ(utf8(set.getString(5)), "b");
    ASSERT_EQ(takeAll(loadSet(set, cases[3].bytes)), "");
    EXPECT_EQ(utf8(set.getString(4)), "");
    ASSERT_EQ(takeAll(loadSet(set, cases[4].bytes)), "");
    // 64 bytes is the largest inline size; the 65-byte block in the round trip above is not
    // inline.
    EXPECT_TRUE(set.getRaw(2).isInline());
    EXPECT_EQ(bytesOf(set.getRaw(2)), inline64);
}

TEST(ParamData, DataItemEncoding) {
    CByteBuffer empty;
    EXPECT_EQ(written([&](COutputStream& o) { return o.writeDataItem(empty); }), Bytes().u32(0).b);
    CByteBuffer three(3);
    three.data()[0] = 1, three.data()[1] = 2, three.data()[2] = 3;
    const std::vector<uint8_t> bytes = written([&](COutputStream& o) { return o.writeDataItem(three); });
    EXPECT_EQ(bytes, Bytes().u32(3).raw({1, 2, 3}).b);
    // Starts out larger than the item to show that reading sets the size to the stored length: 100
    // becomes 3, with no old bytes left at the end.
    CByteBuffer back(100);
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(takeAll(in.readDataItem(back)), "");
    EXPECT_EQ(bytesOf(back), std::vector<uint8_t>({1, 2, 3}));
}

// --- parameter value records

namespace {

// A string block of one group whose two elements hold ids 9 and 4 and whose
// set's last id is 9.
void fillNineAndFour(CAudioParamStorage& s) {
    s.reset(1, CAudioParamStorage::kString, false, false);
    // Ids run from 1 to 9, so the text of id n is "t" followed by n. All but 4 and 9 are then
    // removed.
    for (int i = 1; i <= 9; ++i) s.getData().addString(("t" + std::to_string(i)).c_str());
    for (int i = 1; i <= 8; ++i)
        if (i != 4) s.getData().removeItem(i);
    // Id 9 goes into the first element, so element order and id order differ and the saved
    // numbering shows which one is followed. A failing ASSERT leaves only this helper, not the
    // calling test.
    ASSERT_TRUE(s.storeValue(0, 0, 0, 9));
    ASSERT_TRUE(s.storeValue(0, 1, 0, 4));
}

}  // namespace

TEST(ParamValueRecord, StringIdsAreRenumberedOnSaveAndLoad) {
    CAudioParamStorage s;
    fillNineAndFour(s);
    const std::vector<uint8_t> bytes = written([&](COutputStream& o) { return s.saveBlock(o, -1); });
    // The header is version 1, element size 1, data type 1 and group count 1. The item set
    // follows, then the element count and the ids. Items are numbered in element order, so 9 is
    // saved as 1 and 4 as 2, and the elements hold 1 and 2.
    EXPECT_EQ(bytes, Bytes().u32s({1, 1, 1, 1, 2, 1, 1}).str("t9").u32s({2, 1}).str("t4").u32s({2, 1, 2}).b);

    CAudioParamStorage into;
    into.reset(1, CAudioParamStorage::kString, false, false);
    // Raises the target's last id to 20, so the record's ids 1 and 2 can't be kept and have to be
    // mapped to 21 and 22.
    for (int i = 0; i < 20; ++i) into.getData().addString("old");
    ASSERT_TRUE(into.storeValue(0, 0, 0, 20));
    ASSERT_EQ(takeAll(loadStorage(into, bytes)), "");
    ASSERT_EQ(into.getGroupCount(), 1);
    ASSERT_EQ(into.getElementCount(0), 2);
    EXPECT_EQ(into.getValue(0, 0, 0), 21);
    EXPECT_EQ(into.getValue(0, 1, 0), 22);
    EXPECT_EQ(utf8(into.getData().getString(21)), "t9");
    EXPECT_EQ(utf8(into.getData().getString(22)), "t4");
    EXPECT_FALSE(into.getData().hasItem(20));  // the earlier value's item went first
}

// A preset entry's bytes: the definition's path, then the record of all groups.
TEST(ParamValueRecord, PresetEntryOfTheFactoryBank) {
    CAudioParamStorage names;
    names.reset(1, CAudioParamStorage::kString, true, false);
    names.storeValue(0, 0, 0, names.getData().addString("L"));
    names.storeValue(0, 1, 0, names.getData().addString("R"));
    const std::vector<uint8_t> entry = written([&](COutputStream& o) {
        CErrorTrace* e = o.writeString("audio.modMain.io-params.in-channel-names");
        // The record follows only if the path was written; otherwise the first error is passed on.
        return e ? e : names.saveBlock(o, -1);
    });
    // The path takes 4 + 40 bytes, seven numbers 28, "L" 5, two numbers 8, "R" 5 and the last
    // three numbers 12, which makes 102.
    EXPECT_EQ(entry.size(), 102u);
    EXPECT_EQ(entry, Bytes()
                         .str("audio.modMain.io-params.in-channel-names")
                         .u32s({1, 1, 1, 1, 2, 1, 1})
                         .str("L")
                         .u32s({2, 1})
                         .str("R")
                         .u32s({2, 1, 2})
                         .b);

    CAudioParamStorage grouping;
    grouping.reset(1, CAudioParamStorage::kNumber, false, false);
    const double v[] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (int i = 0; i < 8; ++i) grouping.storeValue(0, i, 0, v[i]);
    Bytes expect;
    // A number record has no item set: the element count comes straight after the group count, and
    // each value is an 8-byte double instead of a 4-byte id.
    expect.u32s({1, 1, 0, 1, 8});
    for (double d : v) expect.f64(d);
    EXPECT_EQ(written([&](COutputStream& o) { return grouping.saveBlock(o, -1); }), expect.b);
}

TEST(ParamValueRecord, NumberLayoutAndSingleGroup) {
    CAudioParamStorage s;
    s.reset(2, CAudioParamStorage::kNumber, false, false);
    s.storeValue(0, 0, 0, 1), s.storeValue(0, 0, 1, 2), s.storeValue(0, 1, 0, 3), s.storeValue(0, 1, 1, 4);
    s.storeValue(1, 0, 0, 5), s.storeValue(1, 0, 1, 6);
    // A group index of 0 or more saves that group alone, with a group count of 1, while -1 saves
    // all of them. Values go out element by element: 1, 2, then 3, 4.
    EXPECT_EQ(written([&](COutputStream& o) { return s.saveBlock(o, 0); }),
              Bytes().u32s({1, 2, 0, 1, 2}).f64(1).f64(2).f64(3).f64(4).b);
    const std::vector<uint8_t> g1 = written([&](COutputStream& o) { return s.saveBlock(o, 1); });
    CAudioParamStorage t;
    t.reset(2, CAudioParamStorage::kNumber, false, false);
    // Storing into group 3 creates the groups before it. The load must replace all four, and the
    // saved group 1 arrives as group 0.
    t.storeValue(3, 0, 0, 9);  // four groups before
    ASSERT_EQ(takeAll(loadStorage(t, g1)), "");
    EXPECT_EQ(t.getGroupCount(), 1);
    EXPECT_EQ(t.getElementCount(0), 1);
    EXPECT_EQ(t.getValue(0, 0, 1), 6);
}

TEST(ParamValueRecord, RawRoundTripKeepsBytes) {
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kRaw, false, false);
    CByteBuffer b(5000);
    // The cast keeps the low byte, so the pattern wraps: index 37 gives 259, stored as 3.
    for (int i = 0; i < 5000; ++i) b.data()[i] = static_cast<uint8_t>(i * 7);
    // Must be copied before addRaw below empties b.
    const std::vector<uint8_t> expect = bytesOf(b);
    s.storeValue(0, 0, 0, s.getData().addRaw(b));
    s.storeValue(0, 1, 0, s.getData().addEmptyRaw());
    const std::vector<uint8_t> bytes = written([&](COutputStream& o) { return s.saveBlock(o, -1); });
    CAudioParamStorage t;
    t.reset(1, CAudioParamStorage::kRaw, false, false);
    ASSERT_EQ(takeAll(loadStorage(t, bytes)), "");
    EXPECT_EQ(bytesOf(t.getData().getRaw(static_cast<int32_t>(t.getValue(0, 0, 0)))), expect);
    EXPECT_EQ(t.getData().getRaw(static_cast<int32_t>(t.getValue(0, 1, 0))).size(), 0);
}

TEST(ParamValueRecord, MalformedRecordsAreRefused) {
    struct Case {
        const char* what;
        int32_t dataType;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // Each record is cut off soon after the field under test, so the "bytes left" figure is exact.
    // Three elements of one double need 24 bytes, but only 8 follow. In the last two cases the
    // record is well formed up to the element's id, which has to match an item of the set stored
    // in the same record.
    const Case cases[] = {
        {"version 2", 0, Bytes().u32s({2, 1, 0, 0}).b, "Unsupported data set version 2."},
        {"element size", 0, Bytes().u32s({1, 2, 0, 0}).b,
         "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0)."},
        {"data type", 0, Bytes().u32s({1, 1, 1, 0}).b,
         "Unsupported storage format (esize=1, dtype=1; should be: esize=1, dtype=0)."},
        {"group count", 0, Bytes().u32s({1, 1, 0, 0x40000000u}).b, "Count 1073741824 does not fit the 0 bytes left."},
        {"element count", 0, Bytes().u32s({1, 1, 0, 1, 3}).f64(1).b, "Count 3 does not fit the 8 bytes left."},
        {"id naming no stored item", 1, Bytes().u32s({1, 1, 1, 1, 1, 1, 1}).str("a").u32s({1, 2}).b,
         "Data item id 2 names no stored item."},
        {"id zero", 1, Bytes().u32s({1, 1, 1, 1, 0, 1, 0}).b, "Data item id 0 names no stored item."},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        s.reset(1, c.dataType, false, false);
        EXPECT_EQ(takeMessage(loadStorage(s, c.bytes)), c.error) << c.what;
    }
}

TEST(ParamValueRecord, SavingAValueWithoutItemFails) {
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kString, false, false);
    // storeValue accepts an id that the set doesn't hold; the missing item is noticed only when
    // the block is saved.
    s.storeValue(0, 0, 0, 3);
    CWriteSeqBuffer out;
    EXPECT_EQ(takeMessage(s.saveBlock(out, -1)), "Data item 3 not found.");
}

// --- default values

TEST(ParamDefaults, Grammar) {
    const CAudioParamInfo& band = paramInfo("band");     // element size 3: freq, gain (0 dB is 1), enum
    const CAudioParamInfo& real = paramInfo("reverse");  // element size 1, freq 20000..20
    struct Case {
        const CAudioParamInfo* info;
        const char* text;
        std::string error;
        std::vector<std::vector<double>> groups;  // flat values per group
    };
    // A comma separates elements, a blank the values within one and a semicolon the groups, so a
    // blank after a comma is an error. Values are stored converted: a gain of 0 dB becomes 1. In
    // "100 1,200 1 3" the first element ends after two of three values, at offset 5; "100 1" runs
    // out at the same offset. A fourth value is a plain parsing error.
    const Case cases[] = {
        {&real, "500,600", "", {{500, 600}}},
        {&real, "500, 600", "Default values parsing error.", {}},
        {&real, "500;600", "", {{500}, {600}}},
        {&real, "99999", "", {{20000}}},  // clamped
        {&real, "", "Default values parsing error.", {}},
        {&band, "100 0 2,200 0 3;300 0 4", "", {{100, 1, 2, 200, 1, 3}, {300, 1, 4}}},
        {&band, "100 1,200 1 3", "Not enough default elements at pos 5.", {}},
        {&band, "100 1", "Not enough default elements at pos 5.", {}},
        {&band, "100 1 2 3", "Default values parsing error.", {}},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        EXPECT_EQ(takeMessage(s.parseDefValues(c.text, *c.info)), c.error) << c.text;
        // Failing cases have no expected groups, so going on would read groups[0] of an empty
        // vector.
        if (!c.error.empty()) continue;
        ASSERT_EQ(s.getGroupCount(), static_cast<int32_t>(c.groups.size())) << c.text;
        for (size_t g = 0; g < c.groups.size(); ++g) {
            std::vector<double> got;
            const int32_t es = s.getElementSize();
            for (int32_t e = 0; e < s.getElementCount(static_cast<int32_t>(g)); ++e)
                for (int32_t i = 0; i < es; ++i) got.push_back(s.getValue(static_cast<int32_t>(g), e, i));
            EXPECT_EQ(got, c.groups[g]) << c.text;
        }
        // The default count is the number of flat values in the first group, not of elements: two
        // elements of size 3 give 6, and later groups don't add to it.
        EXPECT_EQ(s.getDefaultCount(), static_cast<int32_t>(c.groups[0].size())) << c.text;
    }
}

TEST(ParamDefaults, StringAndRawItems) {
    const CAudioParamInfo& names = paramInfo("in-channel-names");
    ASSERT_EQ(names.defaultValues.getGroupCount(), 1);
    ASSERT_EQ(names.defaultValues.getElementCount(0), 16);
    // Values are read back as doubles, so an id has to be rounded to an integer before it can name
    // an item.
    EXPECT_EQ(utf8(names.defaultValues.getData().getString(roundToId(names.defaultValues.getValue(0, 1, 0)))), "R");
    EXPECT_EQ(utf8(names.defaultValues.getData().getString(roundToId(names.defaultValues.getValue(0, 15, 0)))), "IN16");

    CAudioParamStorage s;
    // Empty text is an error for a number parameter but a valid value for a string one: it yields
    // one element whose item is an empty string.
    ASSERT_EQ(takeAll(s.parseDefValues("", names)), "");  // one empty string
    ASSERT_EQ(s.getElementCount(0), 1);
    // getString returns "" for a missing item as well, so only hasItem shows that the empty string
    // is really stored.
    EXPECT_TRUE(s.getData().hasItem(roundToId(s.getValue(0, 0, 0))));
    EXPECT_EQ(utf8(s.getData().getString(roundToId(s.getValue(0, 0, 0)))), "");

    const CAudioParamInfo& blob = paramInfo("blob");
    ASSERT_EQ(blob.defaultValues.getElementCount(0), 2);
    EXPECT_EQ(blob.defaultValues.getData().findItem(roundToId(blob.defaultValues.getValue(0, 0, 0)))->getType(),
              CAudioParamDataItem::kRaw);
}

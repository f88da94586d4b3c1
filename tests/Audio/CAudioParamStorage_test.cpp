// Updates of value blocks, the value block encoding and the transactional
// reading of value records.
#include "Audio/CAudioParamStorage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPreset.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

// Flattens the group element by element, so two elements of size 2 give four numbers. For an empty
// group the loop does not run and the pointer is not read.
std::vector<double> groupValues(const CAudioParamStorage& s, int32_t g) {
    std::vector<double> v;
    const double* p = s.getGroupValues(g);
    for (int32_t i = 0; i < s.getElementCount(g) * s.getElementSize(); ++i) v.push_back(p[i]);
    return v;
}

// Reads component 0 of each element, so it suits blocks of element size 1. The number there is an
// item id kept as a double, which roundToId() turns back into a key for the block's own data.
std::vector<std::string> groupTexts(const CAudioParamStorage& s, int32_t g) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < s.getElementCount(g); ++i)
        v.push_back(utf8(s.getData().getString(roundToId(s.getValue(g, i, 0)))));
    return v;
}

// The update keeps the caller's pointer, so the array must outlive every use of the update. Data
// type, item data and the two single flags stay at their defaults, and tests on string blocks set
// them afterwards.
CAudioParamUpdate numberUpdate(int32_t group, int32_t first, int32_t count, bool resize, const double* values,
                               int32_t esize = 1) {
    CAudioParamUpdate u;
    u.group = group;
    u.first = first;
    u.count = count;
    u.resize = resize;
    u.elementSize = esize;
    u.values = values;
    return u;
}

// Number block of element size 1 with defaults (7, 8) and group 0 = (1, 2, 3).
void numberBlock(CAudioParamStorage& s) {
    // The header set here matches what numberUpdate() produces by default. An update to one group
    // is refused when its header differs from the block's.
    s.reset(1, CAudioParamStorage::kNumber, false, false);
    const double defs[] = {7, 8};
    s.setDefaultValues(defs, 2, nullptr);
    const double v[] = {1, 2, 3};
    ASSERT_TRUE(s.applyChange(numberUpdate(0, 0, 3, true, v)));
}

// The buffer is passed on as the update's source too, so u refers to it after the call and the
// caller must keep it alive as long as u is in use.
CErrorTrace* readValues(const std::vector<uint8_t>& bytes, CAudioParamValueBuffer& buffer, CAudioParamUpdate& u) {
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    return CAudioParamStorage::loadValues(buffer, in, u, &buffer);
}

}  // namespace

// Every case starts from a new block holding (1, 2, 3). With resize the group ends at first +
// count; without it, elements behind the written range stay.
TEST(ParamUpdate, NumberRangesGapsAndResize) {
    struct Case {
        const char* what;
        int32_t group, first, count;
        bool resize;
        std::vector<double> values;
        int32_t groupCount;
        std::vector<double> group0;
    };
    // In the gap case the group has 3 elements and the write goes to index 5, so indices 3 and 4
    // need filling. The defaults have just rows 0 and 1, so both indices take row 0, which is 7.
    // In the group 5 case, groups up to index 5 are created, giving a count of 6.
    const Case cases[] = {
        {"overwrite inside", 0, 1, 1, false, {9}, 1, {1, 9, 3}},
        {"resize shortens", 0, 0, 1, true, {9}, 1, {9}},
        {"no resize keeps the tail", 0, 0, 1, false, {9}, 1, {9, 2, 3}},
        {"grows past the end", 0, 2, 2, false, {5, 6}, 1, {1, 2, 5, 6}},
        {"gap takes default rows, row 0 beyond them", 0, 5, 1, false, {9}, 1, {1, 2, 3, 7, 7, 9}},
        {"group 5 adds empty groups", 5, 0, 1, false, {4}, 6, {1, 2, 3}},
        {"empty resize empties the group", 0, 0, 0, true, {}, 1, {}},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        numberBlock(s);
        EXPECT_TRUE(s.applyChange(numberUpdate(c.group, c.first, c.count, c.resize, c.values.data()))) << c.what;
        EXPECT_EQ(s.getGroupCount(), c.groupCount) << c.what;
        EXPECT_EQ(groupValues(s, 0), c.group0) << c.what;
        // The group0 column cannot show a write to another group. Skipped groups stay empty,
        // unlike skipped elements, which are filled from the defaults.
        if (c.group == 5) {
            for (int g = 2; g <= 4; ++g) EXPECT_EQ(s.getElementCount(g), 0) << g;
            EXPECT_EQ(groupValues(s, 5), std::vector<double>{4});
        }
    }
    // A gap in a fresh group takes default row i while there is one.
    CAudioParamStorage s;
    // Writing at index 3 of the new group 1 leaves indices 0 to 2 open: 0 and 1 take rows 7 and 8,
    // and 2 lies past the last row and falls back to row 0, again 7.
    numberBlock(s);
    const double v = 5;
    ASSERT_TRUE(s.applyChange(numberUpdate(1, 3, 1, false, &v)));
    EXPECT_EQ(groupValues(s, 1), (std::vector<double>{7, 8, 7, 5}));
}

// A refusal has to come before the first modification. That is why each case compares the group
// count and values with the starting block as well as the return value.
TEST(ParamUpdate, RefusedUpdatesChangeNothing) {
    const double v[] = {9, 9};
    struct Case {
        const char* what;
        CAudioParamUpdate u;
    };
    // Element size 2 with count 1 reads two numbers, which v supplies, so the differing header is
    // the reason for the refusal.
    CAudioParamUpdate header = numberUpdate(0, 0, 1, true, v, 2);
    CAudioParamUpdate flags = numberUpdate(0, 0, 1, true, v);
    flags.singleGroup = true;
    // 0x7FFFFFF0 + 0x20 is 0x80000010, one step past what a signed 32-bit sum can hold, so the
    // range check must not rely on that sum. The whole-block case has count 0, yet its gap alone
    // would need 65535 elements of 64 values, 4,194,240 in total; an element limit by itself would
    // let it through.
    const Case cases[] = {
        {"element size differs", header},
        {"flag differs", flags},
        {"negative group", numberUpdate(-1, 0, 1, true, v)},
        {"group beyond the mask", numberUpdate(CAudioParamStorage::kMaxGroups, 0, 1, true, v)},
        {"negative first", numberUpdate(0, -1, 1, true, v)},
        {"negative count", numberUpdate(0, 0, -1, true, v)},
        {"first + count overflows", numberUpdate(0, 0x7FFFFFF0, 0x20, false, v)},
        {"first beyond the element limit", numberUpdate(0, CAudioParamStorage::kMaxElements, 1, false, v)},
        {"whole block gap beyond the value limit",
         numberUpdate(CAudioParamUpdate::kWholeBlock, CAudioParamStorage::kMaxElements - 1, 0, false, v, 64)},
        {"values missing", numberUpdate(0, 0, 1, true, nullptr)},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        numberBlock(s);
        EXPECT_FALSE(s.applyChange(c.u)) << c.what;
        EXPECT_EQ(s.getGroupCount(), 1) << c.what;
        EXPECT_EQ(groupValues(s, 0), (std::vector<double>{1, 2, 3})) << c.what;
    }
    // A block that was never reset has no header. An update to a single group cannot supply one,
    // whereas a whole-block update can, as the next test shows.
    CAudioParamStorage invalid;
    EXPECT_FALSE(invalid.applyChange(numberUpdate(0, 0, 1, true, v)));
    EXPECT_FALSE(invalid.isValid());
    // A block reset with element size 0 takes no update of that header.
    CAudioParamStorage zero;
    // The update also has element size 0, so the headers agree and a mere comparison of the two
    // would not refuse it.
    zero.reset(0, CAudioParamStorage::kNumber, false, false);
    EXPECT_FALSE(zero.applyChange(numberUpdate(0, 3, 0, false, nullptr, 0)));
    EXPECT_EQ(zero.getGroupCount(), 0);
}

// For kWholeBlock the update's header replaces the block's instead of being compared with it, and
// its values become both group 0 and the new defaults.
TEST(ParamUpdate, WholeBlockRedefinesHeaderAndDefaults) {
    CAudioParamStorage s;
    numberBlock(s);
    const double v[] = {1, 2, 3, 4};
    // Element size 2 differs from the block's 1, which would refuse an update to a single group.
    // Count 2 makes the four numbers two elements, (1, 2) and (3, 4).
    CAudioParamUpdate u = numberUpdate(CAudioParamUpdate::kWholeBlock, 0, 2, true, v, 2);
    u.singleElement = true;
    ASSERT_TRUE(s.applyChange(u));
    EXPECT_TRUE(s.isValid());
    EXPECT_EQ(s.getElementSize(), 2);
    EXPECT_TRUE(s.isSingleElement());
    EXPECT_EQ(s.getGroupCount(), 1);
    EXPECT_EQ(groupValues(s, 0), (std::vector<double>{1, 2, 3, 4}));
    // The default count is in single values, not rows: 2 elements of size 2 give 4. The former
    // defaults (7, 8) are gone.
    ASSERT_EQ(s.getDefaultCount(), 4);
    EXPECT_EQ(s.getDefaults()[3], 4);
    // Also works on a block that had no header yet.
    CAudioParamStorage fresh;
    EXPECT_TRUE(fresh.applyChange(u));
    EXPECT_EQ(fresh.getElementCount(0), 2);
}

// String values are ids into the update's data, and applying the update copies the named items
// into the block's own data. The item count is checked after each step because a forgotten removal
// would not show in the texts.
TEST(ParamUpdate, StringItemsAreCopiedAndRemoved) {
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kString, false, false);
    CAudioParamData src;
    // Ids travel as doubles because an update has one value array for both numbers and item ids.
    const double ids[] = {static_cast<double>(src.addString("a")), static_cast<double>(src.addString("b")),
                          static_cast<double>(src.addString("c"))};
    CAudioParamUpdate u = numberUpdate(0, 0, 3, true, ids);
    u.dataType = CAudioParamStorage::kString;
    u.data = &src;
    ASSERT_TRUE(s.applyChange(u));
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.getData().count(), 3);

    // Replace element 1 without resize: one item out, one in.
    u.first = 1;
    u.count = 1;
    u.resize = false;
    u.values = &ids[2];
    // The item of "b" leaves and a second copy of "c" enters, so the count stays 3. Two elements
    // with equal text still own separate items.
    ASSERT_TRUE(s.applyChange(u));
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"a", "c", "c"}));
    EXPECT_EQ(s.getData().count(), 3);

    // Resize to one element: the dropped elements' items go.
    u.first = 0;
    u.resize = true;
    u.values = &ids[1];
    ASSERT_TRUE(s.applyChange(u));
    EXPECT_EQ(groupTexts(s, 0), std::vector<std::string>{"b"});
    EXPECT_EQ(s.getData().count(), 1);

    // Shrinking the group count removes the items of the dropped groups.
    u.group = 2;
    // The update still carries "b" with count 1, so group 2 gains one item while group 1 is
    // created empty. Together with the item of group 0 that makes 2.
    ASSERT_TRUE(s.applyChange(u));
    EXPECT_EQ(s.getData().count(), 2);
    s.setGroupCount(1);
    EXPECT_EQ(s.getData().count(), 1);

    // An id that names no item of the update's data is refused.
    const double bad = 42;
    // The update still names group 2, which no longer exists. The group count staying at 1 shows
    // that the ids are checked before any group is added.
    u.values = &bad;
    EXPECT_FALSE(s.applyChange(u));
    EXPECT_EQ(s.getGroupCount(), 1);
}

// Gaps in a string block need new items, because each element owns the item it names. Sharing a
// default's item would let the removal of an element destroy the default.
TEST(ParamUpdate, StringGapsTakeCopiesOfDefaultItems) {
    const CAudioParamInfo& names = paramInfo("in-channel-names");
    CAudioParamStorage s;
    // The last argument limits the elements: 1 leaves two here, 0 leaves one in ResetFromInfo, and
    // -1 does not cut.
    s.resetFromInfo(names, -1, 1);  // two elements: L, R
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"L", "R"}));
    CAudioParamData src;
    const double id = src.addString("X");
    CAudioParamUpdate u = numberUpdate(0, 4, 1, false, &id);
    u.dataType = CAudioParamStorage::kString;
    // The header taken from this parameter's info has the flag set, so the update must carry it
    // too or it would be refused as a different header.
    u.singleGroup = true;
    u.data = &src;
    // With L and R present and the write at index 4, indices 2 and 3 take default rows 2 and 3,
    // IN3 and IN4.
    ASSERT_TRUE(s.applyChange(u));
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"L", "R", "IN3", "IN4", "X"}));
    // Removing the elements leaves the defaults' own items intact.
    u.first = 0;
    u.count = 0;
    u.resize = true;
    // Count 0 with resize at first 0 empties the group and drops the items its elements owned.
    ASSERT_TRUE(s.applyChange(u));
    u.first = 1;
    // The group is now empty, so ending it at index 1 leaves element 0 as a gap, filled from
    // default row 0. The "L" can only come back if the defaults' own items survived the removal
    // before.
    ASSERT_TRUE(s.applyChange(u));
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"L"}));
}

// In the default text a semicolon separates groups, a comma elements and a space the values of an
// element. That gives group 0 the rows (1000, 0, 1) and (100, -6, 2), and group 1 the row (50, 3,
// 0).
TEST(ParamUpdate, ResetFromInfo) {
    const CAudioParamInfo& band = paramInfo("band");  // "1k 0 1,100 -6 2;50 3 0"
    CAudioParamStorage s;
    s.resetFromInfo(band, -1, -1);
    EXPECT_EQ(s.getElementSize(), 3);
    EXPECT_TRUE(s.isSingleElement());
    EXPECT_EQ(s.getGroupCount(), 2);
    EXPECT_EQ(s.getElementCount(0), 2);
    EXPECT_EQ(s.getElementCount(1), 1);
    // Six is the two rows of group 0 times 3 values; the row of group 1 is not counted.
    EXPECT_EQ(s.getDefaultCount(), 6);
    EXPECT_EQ(s.getValue(1, 0, 0), 50);

    s.resetFromInfo(band, 1, -1);  // only group 1; group 0 stays empty
    // Group 1 keeps its index, so the count stays 2 although one group holds values.
    EXPECT_EQ(s.getGroupCount(), 2);
    EXPECT_EQ(s.getElementCount(0), 0);
    EXPECT_EQ(s.getElementCount(1), 1);

    s.resetFromInfo(band, -1, 0);  // cut to one element
    EXPECT_EQ(s.getElementCount(0), 1);
    EXPECT_EQ(s.getValue(0, 0, 0), 1000);
}

// --- value blocks

TEST(ParamValueBlock, NumberLayoutAndEmptyBlock) {
    // The block starts with eight 32-bit words: group, first, count, resize, element size, data
    // type, single group, single element. After them come count times element size doubles, here 1
    // * 2.
    const double v[] = {0.5, -2};
    CAudioParamUpdate u = numberUpdate(3, 1, 1, true, v, 2);
    u.singleGroup = true;
    EXPECT_EQ(written([&](COutputStream& o) { return CAudioParamStorage::save(u, o); }),
              Bytes().u32s({3, 1, 1, 1, 2, 0, 1, 0}).f64(0.5).f64(-2).b);

    const std::vector<uint8_t> empty =
        written([&](COutputStream& o) { return CAudioParamStorage::save(numberUpdate(0, 0, 0, false, nullptr), o); });
    // Eight words of 4 bytes and no values; a null value pointer is accepted here because the
    // count is 0.
    EXPECT_EQ(empty.size(), 32u);
    CAudioParamValueBuffer buffer;
    CAudioParamUpdate r;
    ASSERT_EQ(takeAll(readValues(empty, buffer, r)), "");
    EXPECT_EQ(r.values, nullptr);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.source, &buffer);

    // Any non-zero flag word reads as set.
    ASSERT_EQ(takeAll(readValues(Bytes().u32s({1, 0, 1, 7, 1, 0, 5, 0}).f64(3).b, buffer, r)), "");
    // The resize word was 7 and the single-group word 5. The same update object was filled by the
    // empty block before, so these results also show that a second read replaces the first.
    EXPECT_TRUE(r.resize);
    EXPECT_TRUE(r.singleGroup);
    EXPECT_FALSE(r.singleElement);
    ASSERT_NE(r.values, nullptr);
    EXPECT_EQ(r.values[0], 3);
}

// Saving writes just the items that the values name and numbers them from 1 in order of use, so
// ids 7 and 9 become 1 and 2. The ids in the array rely on addString() numbering the nine texts
// from 1.
TEST(ParamValueBlock, StringIdsAreRenumbered) {
    CAudioParamData src;
    for (int i = 1; i <= 9; ++i) src.addString(CString(("s" + std::to_string(i)).c_str()));
    const double ids[] = {7, 9};
    CAudioParamUpdate u = numberUpdate(0, 0, 2, false, ids);
    u.dataType = CAudioParamStorage::kString;
    u.data = &src;
    const std::vector<uint8_t> bytes = written([&](COutputStream& o) { return CAudioParamStorage::save(u, o); });
    // After the eight header words come the values as 32-bit ids 1 and 2, not as doubles, then the
    // item count 2. Each item follows as its id, its type and its content.
    EXPECT_EQ(bytes, Bytes().u32s({0, 0, 2, 0, 1, 1, 0, 0, 1, 2, 2, 1, 1}).str("s7").u32s({2, 1}).str("s9").b);

    CAudioParamValueBuffer buffer;
    CAudioParamUpdate r;
    ASSERT_EQ(takeAll(readValues(bytes, buffer, r)), "");
    ASSERT_EQ(r.count, 2);
    // The values read back are the new ids, so they must be looked up in the data of the update
    // that was read, not in src.
    EXPECT_EQ(utf8(r.data->getString(roundToId(r.values[1]))), "s9");
    // The read update applies to a string block.
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kString, false, false);
    ASSERT_TRUE(s.applyChange(r));
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"s7", "s9"}));
}

TEST(ParamValueBlock, MalformedBlocksAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // The header is checked before the values are read. The short header has 12 of its 32 bytes.
    // With first 60000 and element size 4096 the gap alone would take 245,760,000 values, although
    // count is 0. In the whole raw block, a single 3-byte item would have to be copied into 65535
    // gap elements. Count 2 needs 16 bytes where 8 are left.
    const Case cases[] = {
        {"short header", Bytes().u32s({0, 0, 0}).b,
         "Premature end of memory resource while reading (pos 0, count 32, size 12)."},
        {"data type 3", Bytes().u32s({0, 0, 0, 0, 1, 3, 0, 0}).b,
         "Invalid value block (group 0, first 0, count 0, esize 1, dtype 3)."},
        {"element size 0", Bytes().u32s({0, 0, 0, 0, 0, 0, 0, 0}).b,
         "Invalid value block (group 0, first 0, count 0, esize 0, dtype 0)."},
        {"string element size 2", Bytes().u32s({0, 0, 0, 0, 2, 1, 0, 0}).b,
         "Invalid value block (group 0, first 0, count 0, esize 2, dtype 1)."},
        {"negative group", Bytes().u32s({0xFFFFFFFFu, 0, 0, 0, 1, 0, 0, 0}).b,
         "Invalid value block (group -1, first 0, count 0, esize 1, dtype 0)."},
        {"negative count", Bytes().u32s({0, 0, 0xFFFFFFFFu, 0, 1, 0, 0, 0}).b,
         "Invalid value block (group 0, first 0, count -1, esize 1, dtype 0)."},
        {"first beyond the limit", Bytes().u32s({0, 0x7FFFFFFFu, 1, 0, 1, 0, 0, 0}).b,
         "Invalid value block (group 0, first 2147483647, count 1, esize 1, dtype 0)."},
        {"gap beyond the value limit", Bytes().u32s({9999, 60000, 0, 0, 4096, 0, 0, 0}).b,
         "Invalid value block (group 9999, first 60000, count 0, esize 4096, dtype 0)."},
        {"whole raw block with a gap of its own items",
         Bytes().u32s({9999, 65535, 1, 0, 1, 2, 0, 0, 1, 1, 1, 2}).u32(3).raw({1, 2, 3}).b,
         "Invalid value block (group 9999, first 65535, count 1, esize 1, dtype 2)."},
        {"count beyond the bytes", Bytes().u32s({0, 0, 2, 0, 1, 0, 0, 0}).f64(1).b,
         "Count 2 does not fit the 8 bytes left."},
        {"id naming no item", Bytes().u32s({0, 0, 1, 0, 1, 1, 0, 0, 2, 1, 1, 1}).str("a").b,
         "Data item id 2 names no stored item."},
        {"id named twice", Bytes().u32s({0, 0, 2, 0, 1, 2, 0, 0, 1, 1, 1, 1, 2}).u32(3).raw({1, 2, 3}).b,
         "Data item id 1 is referenced twice."},
        {"item type 3", Bytes().u32s({0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 3, 0}).b, "Unknown data type 3 encountered"},
    };
    for (const Case& c : cases) {
        CAudioParamValueBuffer buffer;
        CAudioParamUpdate r;
        // None of the cases contains group 77, so finding it afterwards shows that the update is
        // filled in after the whole block has been read successfully, not field by field.
        r.group = 77;
        EXPECT_EQ(takeMessage(readValues(c.bytes, buffer, r)), c.error) << c.what;
        EXPECT_EQ(r.group, 77) << c.what;  // the update is untouched
    }
}

// --- value records

TEST(ParamValueStorage, FailedReadKeepsTheBlock) {
    // A string block whose record fails at its last id, and a number block
    // whose record ends early: both keep their values.
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kString, false, false);
    s.storeValue(0, 0, 0, s.getData().addString("keep"));
    // Behind two leading words the record has data type 1, group count 2 and one item, id 1 with
    // text "x". Group 0 then names id 1 and is valid; group 1 names id 5. The failure therefore
    // comes after a complete group was read, which must not have reached the block.
    const std::vector<uint8_t> bytes = Bytes().u32s({1, 1, 1, 2, 1, 1, 1}).str("x").u32s({1, 1, 1, 5}).b;
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(takeMessage(s.load(in)), "Data item id 5 names no stored item.");
    EXPECT_EQ(groupTexts(s, 0), std::vector<std::string>{"keep"});
    EXPECT_EQ(s.getGroupCount(), 1);

    CAudioParamStorage n;
    numberBlock(n);
    // Data type 0 with two groups: the first holds the single value 5, the second announces 2
    // values but has bytes for one. The record ends 8 bytes early.
    const std::vector<uint8_t> shortRec = Bytes().u32s({1, 1, 0, 2, 1}).f64(5).u32(2).f64(6).b;
    CMemoryReader in2(shortRec.data(), static_cast<int32_t>(shortRec.size()));
    // Any message will do here; what counts is that the load fails and the values below are
    // unchanged.
    EXPECT_NE(takeMessage(n.load(in2)), "");
    EXPECT_EQ(n.getGroupCount(), 1);
    EXPECT_EQ(groupValues(n, 0), (std::vector<double>{1, 2, 3}));
}

namespace {

// A raw parameter's preset entry whose value record holds one item of
// `itemBytes` zero bytes, named by `refs` values of one group.
std::vector<uint8_t> repeatedItemEntry(uint32_t itemBytes, uint32_t refs) {
    // The entry grows by 4 bytes for each reference, while expanding it would cost itemBytes for
    // each. The parameter's full name comes first, then the value record.
    Bytes entry;
    entry.str("audio.params.blob").u32s({1, 1, CAudioParamStorage::kRaw, 1, 1, 1, CAudioParamStorage::kRaw});
    // A raw item is its byte length followed by the bytes. The group follows as its element count
    // and that many ids, all naming item 1.
    entry.u32(itemBytes).raw(std::vector<uint8_t>(itemBytes, 0)).u32(refs);
    for (uint32_t i = 0; i < refs; ++i) entry.u32(1);
    return entry.b;
}

// Peak resident memory of the process so far, in KiB.
long peakResidentKiB() {
    // The system keeps this figure as a high-water mark that does not fall when memory is freed,
    // so a difference of two readings shows new growth of the peak. KiB is the unit on Linux.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// An item belongs to one element, so a second reference would need a copy. A record must name each
// item at most once, and the rule holds for strings and raw data alike.
TEST(ParamValueStorage, RepeatedItemReferencesAreRefused) {
    struct Case {
        const char* what;
        int32_t dataType;
        std::vector<uint8_t> bytes;
    };
    // In the second case groups 0 and 1 each name id 1 once, so the ids seen must be remembered
    // across groups and not restarted for each. The raw case uses id 3 for its one item, which
    // shows that the message gives the id from the record and not a position.
    const Case cases[] = {
        {"string, same group", CAudioParamStorage::kString,
         Bytes().u32s({1, 1, 1, 1, 1, 1, 1}).str("a").u32s({2, 1, 1}).b},
        {"string, two groups", CAudioParamStorage::kString,
         Bytes().u32s({1, 1, 1, 2, 2, 1, 1}).str("a").u32s({2, 1}).str("b").u32s({1, 1, 1, 1}).b},
        {"raw", CAudioParamStorage::kRaw, Bytes().u32s({1, 1, 2, 1, 1, 3, 2}).u32(2).raw({7, 8}).u32s({3, 3, 3, 3}).b},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        s.reset(1, c.dataType, false, false);
        // One element is stored first so that a failed load can be told from one that emptied the
        // block. Its content does not matter, as just the counts are compared below.
        s.storeValue(0, 0, 0, s.getData().addEmptyRaw());
        CMemoryReader in(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        const std::string id = c.dataType == CAudioParamStorage::kRaw ? "3" : "1";
        EXPECT_EQ(takeMessage(s.load(in)), "Data item id " + id + " is referenced twice.") << c.what;
        EXPECT_EQ(s.getGroupCount(), 1) << c.what;
        EXPECT_EQ(s.getElementCount(0), 1) << c.what;
    }
}

// A preset of about a kilobyte whose one entry names a 64 KiB item 4,096
// times: read on trust it expands to 256 MiB.
TEST(ParamValueStorage, SmallRecordCannotExpandByRepeatingAnItem) {
    CAudioPreset hostile;
    hostile.name = "f9c2:Hostile";
    // The entry is about 80 KiB unpacked: 65536 zero bytes and 4096 ids of 4 bytes. Such uniform
    // content compresses to the small size checked below.
    const std::vector<uint8_t> entry = repeatedItemEntry(64 * 1024, 4096);
    hostile.setEntry("blob", entry.data(), static_cast<int32_t>(entry.size()));
    const std::vector<uint8_t> packed = written([&](COutputStream& o) { return hostile.saveCompressed(o); });
    EXPECT_LT(packed.size(), 2048u);

    CMemoryReader in(packed.data(), static_cast<int32_t>(packed.size()));
    CAudioPreset loaded;
    // The preset itself is well formed and must load. The refusal is expected later, when the
    // entry is read into a block.
    ASSERT_EQ(takeAll(loaded.loadCompressed(in)), "");
    const CByteBuffer* item = loaded.findEntry("blob");
    ASSERT_NE(item, nullptr);
    // Taken after unpacking, so that building and loading the preset do not count towards the
    // growth measured below.
    const long peak = peakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kRaw, false, false);
    EXPECT_EQ(takeMessage(CAudioPreset::readEntry(*item, s, nullptr)), "Data item id 1 is referenced twice.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // 32 MiB leaves room for ordinary allocations but is an eighth of the 256 MiB that a full
    // expansion would take.
    EXPECT_LT(peakResidentKiB() - peak, 32 * 1024);
    EXPECT_EQ(s.getGroupCount(), 0);
}

TEST(ParamValueStorage, GroupAndElementBounds) {
    // The fourth word is the group count.
    std::vector<uint8_t> groups = Bytes().u32s({1, 1, 0, 33}).b;
    // Each empty group is a 4-byte count of 0. With the bytes for all 33 present, the refusal must
    // come from the limit on groups and not from a record that ends early.
    groups.resize(groups.size() + 33 * 4, 0);  // 33 empty groups
    // One group and no items, then an element count one above the limit, 65537.
    std::vector<uint8_t> elements = Bytes().u32s({1, 1, 1, 1, 0}).u32(CAudioParamStorage::kMaxElements + 1).b;
    // Every announced id has its 4 bytes, so here too the limit is what fails, not the bytes left.
    // The count must be refused before the ids are looked at, since id 0 would name no stored
    // item.
    elements.resize(elements.size() + (CAudioParamStorage::kMaxElements + 1) * 4, 0);
    struct Case {
        int32_t dataType;
        // A reference, so the large records are not copied into the table; both vectors must stay
        // alive while the cases are used.
        const std::vector<uint8_t>& bytes;
        std::string error;
    };
    const Case cases[] = {
        {CAudioParamStorage::kNumber, groups, "Invalid group count 33."},
        {CAudioParamStorage::kString, elements, "Invalid element count 65537."},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        s.reset(1, c.dataType, false, false);
        CMemoryReader in(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(takeMessage(s.load(in)), c.error);
    }
}

// Pending change records and change lists.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/CAudioParamChange.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

// No object lives at these addresses. They only serve as identities that the list compares, so the
// code exercised with them must not read through the parameter pointer.
CAudioParam* const kParamA = reinterpret_cast<CAudioParam*>(0x1000);
CAudioParam* const kParamB = reinterpret_cast<CAudioParam*>(0x2000);

// One record, one later update and the expected outcome. The i in a value is the element index in
// the group, not the position in the range: a record with first 2 and count 3 holds 102, 103, 104.
struct MergeCase {
    const char* what;
    int32_t recFirst, recCount;
    // True when the group ends right after the range, which is the resize flag of the update.
    // Elements behind such a range are cut off.
    bool recEnds;
    int32_t updFirst, updCount;
    bool updEnds;
    bool merged;
    // The range and flag of the record after the call. For a refused merge they repeat the
    // record's own, because a refusal must leave it untouched.
    int32_t first, count;
    bool ends;
    std::vector<double> values;  // record values are 100 + i, update values 200 + i
};

TEST(AudioParamChange, MergeRanges) {
    // Ranges merge when they overlap or touch, since a record can only hold one run without holes.
    // An update that ends the group also merges across a gap: a record of 3 to 5 and an ending
    // update of element 1 leave only 201, as 3 to 5 are cut. An end already in the record survives
    // a longer update: 3 to 4 ending plus 2 to 5 gives 2 to 5 ending.
    const MergeCase cases[] = {
        {"update overlaps the record's end", 2, 3, false, 4, 3, false, true, 2, 5, false, {102, 103, 204, 205, 206}},
        {"gap before the record", 3, 3, false, 0, 2, false, false, 3, 3, false, {103, 104, 105}},
        {"update touches the record's start",
         3,
         3,
         false,
         0,
         3,
         false,
         true,
         0,
         6,
         false,
         {200, 201, 202, 103, 104, 105}},
        {"update ends the group from before", 3, 3, false, 1, 1, true, true, 1, 1, true, {201}},
        {"update covers the record", 3, 2, true, 2, 4, false, true, 2, 4, true, {202, 203, 204, 205}},
        {"update inside, ends the group", 0, 6, false, 2, 1, true, true, 0, 3, true, {100, 101, 202}},
        {"update right after the record", 0, 2, false, 2, 2, false, true, 0, 4, false, {100, 101, 202, 203}},
        {"gap after the record", 0, 2, false, 3, 1, false, false, 0, 2, false, {100, 101}},
        {"update inside the record",
         0,
         8,
         false,
         2,
         2,
         false,
         true,
         0,
         8,
         false,
         {100, 101, 202, 203, 104, 105, 106, 107}},
        {"grows beyond the inline values",
         0,
         8,
         false,
         6,
         6,
         false,
         true,
         0,
         12,
         false,
         {100, 101, 102, 103, 104, 105, 206, 207, 208, 209, 210, 211}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestUpdate rec(0, c.recFirst, c.recCount, c.recEnds, 100);
        TestUpdate upd(0, c.updFirst, c.updCount, c.updEnds, 200);
        CAudioParamChange* r = CAudioParamChange::create(kParamA, rec.u);
        EXPECT_EQ(r->merge(upd.u), c.merged);
        EXPECT_EQ(r->update.first, c.first);
        EXPECT_EQ(r->update.count, c.count);
        EXPECT_EQ(r->update.resize, c.ends);
        EXPECT_EQ(valuesOf(*r), c.values);
        // This record never enters a list, so the test has to release it itself.
        CAudioParamChange::destroy(r);
    }
}

TEST(AudioParamChange, FormatMismatchDoesNotMerge) {
    TestUpdate rec(0, 0, 2, false, 100);
    TestUpdate upd(0, 1, 1, false, 200);
    // Elements 0 to 1 and 1 overlap and would merge by range. Only this flag differs, so the
    // refusal must come from the format comparison.
    upd.u.singleGroup = true;
    CAudioParamChange* r = CAudioParamChange::create(kParamA, rec.u);
    EXPECT_FALSE(r->merge(upd.u));
    EXPECT_EQ(valuesOf(*r), (std::vector<double>{100, 101}));
    CAudioParamChange::destroy(r);
}

// String changes own copies of their items and release the replaced ones.
TEST(AudioParamChange, StringItemsFollowTheIds) {
    // String values are ids stored as doubles, and an id only has meaning together with the data
    // object that issued it. The record therefore needs its own items and its own ids for them.
    CAudioParamData src;
    std::vector<double> ids;
    for (const char* t : {"a", "b", "c"}) ids.push_back(src.addString(t));
    CAudioParamUpdate u;
    u.group = 0;
    u.first = 0;
    u.count = 3;
    u.elementSize = 1;
    u.dataType = CAudioParamStorage::kString;
    u.values = ids.data();
    u.data = &src;
    CAudioParamChange* r = CAudioParamChange::create(kParamA, u);
    src.clear();  // the record must not depend on the caller's items
    EXPECT_EQ(r->items.count(), 3);

    // A second data object may issue the same ids as the first, so merge() has to translate them.
    // Elements 2 to 3 replace "c" and add one: a, b, c becomes a, b, x, y, with four items, not
    // five.
    CAudioParamData src2;
    std::vector<double> ids2 = {double(src2.addString("x")), double(src2.addString("y"))};
    u.first = 2;
    u.count = 2;
    u.values = ids2.data();
    u.data = &src2;
    ASSERT_TRUE(r->merge(u));
    ASSERT_EQ(r->update.count, 4);
    EXPECT_EQ(r->items.count(), 4);
    std::vector<std::string> texts;
    // The id is read back from the record's value and looked up in the record's own items, which
    // catches ids that were copied without translation.
    for (int32_t i = 0; i < 4; ++i) texts.push_back(utf8(r->items.getString(roundToId(r->update.values[i]))));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "x", "y"}));

    // Ending the group at element 1 drops the cut items as well.
    std::vector<double> ids3 = {double(src2.addString("z"))};
    // u.data still points to src2, where "z" was just added. With first 1, count 1 and resize set,
    // "a" stays, "z" replaces "b", and "x" and "y" go.
    u.first = 1;
    u.count = 1;
    u.resize = true;
    u.values = ids3.data();
    ASSERT_TRUE(r->merge(u));
    EXPECT_EQ(r->update.count, 2);
    EXPECT_EQ(r->items.count(), 2);
    EXPECT_EQ(utf8(r->items.getString(roundToId(r->update.values[1]))), "z");
    CAudioParamChange::destroy(r);
}

// The list owns the records pushed into it. Clearing it in the destructor frees them even when an
// ASSERT leaves a test early.
struct ListFixture : ::testing::Test {
    ~ListFixture() override { list.clear(); }
    // The update lives only until this function returns, so the record must hold its own copy of
    // the values. Element i gets the value base + i.
    void push(CAudioParam* p, int32_t group, int32_t first, int32_t count, double base) {
        TestUpdate t(group, first, count, false, base);
        list.pushBack(CAudioParamChange::create(p, t.u));
    }
    bool mergeLast(CAudioParam* p, int32_t group, int32_t first, int32_t count, double base) {
        TestUpdate t(group, first, count, false, base);
        return list.mergeLast(p, t.u);
    }
    CAudioParamChangeList list;
};

TEST_F(ListFixture, MergeLastFindsSameParamAndGroup) {
    push(kParamA, 0, 0, 1, 100);
    push(kParamA, 1, 0, 1, 100);
    push(kParamB, 0, 0, 1, 100);
    // The matching record is not the tail: B's record lies behind it and is passed over. Element 1
    // touches the stored element 0, so the second record grows to two elements.
    EXPECT_TRUE(mergeLast(kParamA, 1, 1, 1, 200));
    EXPECT_FALSE(mergeLast(kParamA, 2, 0, 1, 200)) << "another group never merges";
    EXPECT_FALSE(mergeLast(kParamA, CAudioParamUpdate::kWholeBlock, 0, 1, 200));
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.head->next->update.count, 2);

    // A whole-block change replaces every group of its parameter. Merging a later change into A's
    // group 0 record in front of it would let the block overwrite the newer value. B is another
    // parameter, so its merge may still reach past the block.
    push(kParamA, CAudioParamUpdate::kWholeBlock, 0, 1, 300);
    EXPECT_FALSE(mergeLast(kParamA, 0, 0, 1, 200)) << "a whole-block change separates";
    EXPECT_TRUE(mergeLast(kParamB, 0, 1, 1, 200));
    EXPECT_EQ(list.count(), 4);
}

// A record carrying the resulting values swaps in every group: a later change
// of another group may not merge into a record before it (it would be lost),
// neither directly nor when lists are appended.
TEST_F(ListFixture, ARecordWithResultingValuesSeparatesOtherGroups) {
    CAudioParamStorage values;
    push(kParamA, 1, 0, 1, 100);
    push(kParamA, 2, 0, 1, 100);
    // The tail is now the group 2 record with the resulting values. The group 1 record before it
    // matches the next update by parameter and group but may no longer take it.
    list.tail->captureResult(values, true);
    EXPECT_FALSE(mergeLast(kParamA, 1, 0, 1, 200));
    EXPECT_EQ(list.count(), 2);

    CAudioParamChangeList other;
    TestUpdate a1(1, 0, 1, false, 300);
    other.pushBack(CAudioParamChange::create(kParamA, a1.u));
    // Appending applies the same rule as mergeLast(), so the new group 1 record becomes the third
    // one instead of joining the first.
    list.append(other);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.tail->update.group, 1);
}

TEST_F(ListFixture, AppendCoalescesUnlessAWholeBlockIntervenes) {
    push(kParamA, 0, 0, 1, 100);
    push(kParamB, 0, 0, 1, 100);
    CAudioParamChangeList other;
    TestUpdate a1(0, 1, 1, false, 200), whole(CAudioParamUpdate::kWholeBlock, 0, 1, false, 300),
        a2(0, 0, 1, false, 400), b1(0, 0, 1, false, 500);
    other.pushBack(CAudioParamChange::create(kParamA, a1.u));     // merges into A/0
    other.pushBack(CAudioParamChange::create(kParamA, whole.u));  // appended
    other.pushBack(CAudioParamChange::create(kParamA, a2.u));     // after the whole block: appended
    other.pushBack(CAudioParamChange::create(kParamB, b1.u));     // merges into B/0
    list.append(other);
    // Append empties the source list: two of its records were folded into existing ones and two
    // moved over, which makes 2 + 2 = 4 in the target.
    EXPECT_TRUE(other.isEmpty());
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(valuesOf(*list.head), (std::vector<double>{100, 201}));
    EXPECT_EQ(valuesOf(*list.head->next), (std::vector<double>{500}));
    EXPECT_EQ(list.head->next->next->update.group, CAudioParamUpdate::kWholeBlock);
    EXPECT_EQ(valuesOf(*list.tail), (std::vector<double>{400}));

    CAudioParamChangeList third;
    TestUpdate a3(0, 0, 1, false, 600);
    third.pushBack(CAudioParamChange::create(kParamA, a3.u));
    // The new record has the same parameter, group and element as the tail, so append() would fold
    // it in. Splice keeps it separate, and the tail now reads 600 behind the 400.
    list.splice(third);
    EXPECT_EQ(list.count(), 5) << "splice never merges";
    EXPECT_EQ(valuesOf(*list.tail), (std::vector<double>{600}));
}

}  // namespace

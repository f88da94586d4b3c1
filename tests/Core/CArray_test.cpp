/*
 * Pins down how the arrays grow, where their items are stored and when owned items are destroyed.
 * Items start in a block inside the object, move to an allocated one when the inline count is
 * exceeded, and stay there even if the capacity is lowered. The storage tests tell the kinds of
 * block apart through isInline and memBlockClass, and the ownership test observes destruction
 * through the static Tracked::log.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/CArray.h"

using namespace qel;

TEST(Array, GrowthRuleFromEmpty) {
    CPtrArray a;
    std::vector<int32_t> caps;
    for (intptr_t i = 0; i < 150; ++i) {
        a.add(reinterpret_cast<void*>(i + 1));
        if (caps.empty() || caps.back() != a.capacity()) caps.push_back(a.capacity());
    }
    // Each capacity is the previous one times 13/8, rounded down, plus 1: 7 gives 11 + 1 = 12 and
    // 88 gives 143 + 1 = 144. The list ends at 235 because 144 slots cannot hold 150 items.
    const std::vector<int32_t> expected = {1, 2, 4, 7, 12, 20, 33, 54, 88, 144, 235};
    EXPECT_EQ(caps, expected);
    for (intptr_t i = 0; i < 150; ++i) EXPECT_EQ(a[static_cast<int32_t>(i)], reinterpret_cast<void*>(i + 1));
}

TEST(Array, EighthPointerLeavesTheInlineBlock) {
    CPtrArray a;
    for (intptr_t i = 0; i < 7; ++i) a.add(reinterpret_cast<void*>(i));
    EXPECT_TRUE(a.isInline());
    EXPECT_EQ(a.capacity(), 7);
    a.add(reinterpret_cast<void*>(7));
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a.capacity(), 12);
    EXPECT_EQ(memBlockClass(a.data()), memPoolIndex(12 * sizeof(void*)));
    for (intptr_t i = 0; i < 8; ++i) EXPECT_EQ(a[static_cast<int32_t>(i)], reinterpret_cast<void*>(i));
}

TEST(Array, BlockKindsBySize) {
    CPtrArray pooled;
    // With 8-byte pointers 510 slots take 4080 bytes and still get class 254; one slot more makes
    // 4088 bytes and class 255.
    pooled.setCapacity(510);
    EXPECT_EQ(memBlockClass(pooled.data()), 254);
    CPtrArray large;
    large.setCapacity(511);
    EXPECT_EQ(memBlockClass(large.data()), 255);

    CArray<double> small;
    small.reserve(8);
    EXPECT_TRUE(small.isInline());
    small.reserve(9);
    EXPECT_FALSE(small.isInline());
}

TEST(Array, SetCapacityRules) {
    CPtrArray a;
    a.setCapacity(3);  // first use within the inline count
    EXPECT_TRUE(a.isInline());
    a.add(&a);
    a.setCapacity(20);  // inline items are copied into a block
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a[0], &a);
    a.setCapacity(4);  // a block never returns inline
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a[0], &a);

    CPtrArray b;
    b.setCapacity(9);  // first use beyond the inline count
    EXPECT_FALSE(b.isInline());
}

TEST(Array, InsertAndRemoveKeepOrder) {
    CArray<int> a;
    for (int i = 0; i < 20; ++i) a.add(i);
    a.removeAt(0);
    // Indexes apply to the array as already shortened: with 0 gone, index 18 holds 19, the last
    // item, and index 5 then holds 6.
    a.removeAt(18);
    a.removeAt(5);
    std::vector<int> got(a.begin(), a.end());
    std::vector<int> expected = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_EQ(got, expected);

    CPtrArray p;
    int x = 0, y = 0, z = 0;
    p.add(&x);
    p.add(&z);
    p.insertAt(1, &y);
    EXPECT_EQ(p[0], &x);
    EXPECT_EQ(p[1], &y);
    EXPECT_EQ(p[2], &z);
    EXPECT_EQ(p.indexOf(&z), 2);
    EXPECT_EQ(p.indexOf(nullptr), -1);
}

TEST(Array, CopyAndResize) {
    CArray<int16_t> a;
    for (int16_t i = 0; i < 40; ++i) a.add(i);
    CArray<int16_t> b(a);
    EXPECT_EQ(b.count(), 40);
    EXPECT_EQ(b[39], 39);
    b.resize(45);
    EXPECT_EQ(b[44], 0);
    b = a;
    EXPECT_EQ(b.count(), 40);
}

namespace {

struct Tracked {
    static std::vector<int>* log;
    int id;
    explicit Tracked(int i) : id(i) {}
    // The destructor writes through log, so log must point to a live vector before any instance
    // dies.
    ~Tracked() { log->push_back(id); }
};
std::vector<int>* Tracked::log = nullptr;

}  // namespace

TEST(Array, OwningArrayDestroysLastFirst) {
    std::vector<int> log;
    Tracked::log = &log;
    {
        // The inner scope destroys the array before the last check. Item 1 is already gone by
        // then, so the destructor adds 3, 2 and 0.
        COwnedPtrArray<Tracked> a;
        for (int i = 0; i < 4; ++i) a.add(poolNew<Tracked>(i));
        a.removeAt(1);
        EXPECT_EQ(log, std::vector<int>({1}));
    }
    EXPECT_EQ(log, std::vector<int>({1, 3, 2, 0}));
}

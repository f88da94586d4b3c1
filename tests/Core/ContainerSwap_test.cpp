// Exchanging the contents of arrays and maps: inline and heap blocks, and the
// heap blocks change hands without being copied.
#include <gtest/gtest.h>

#include <vector>

#include "Core/CArray.h"
#include "Core/CMap.h"

using namespace qel;

namespace {

// Serves arrays of pointers: each pointer becomes an integer, so both kinds of array compare as
// the same vector type.
template <class A>
std::vector<int64_t> itemsOf(const A& a) {
    std::vector<int64_t> out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(int64_t(reinterpret_cast<intptr_t>(a[i])));
    return out;
}

// Overload resolution prefers this non-template function for doubles, whose values the
// reinterpret_cast in the template could not convert.
std::vector<int64_t> itemsOf(const CArray<double>& a) {
    std::vector<int64_t> out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(int64_t(a[i]));
    return out;
}

// Sizes: 0 (no block), inside the inline block, beyond it (a heap block).
const struct {
    const char* name;
    int32_t a, b;
} kSizes[] = {
    {"empty and inline", 0, 3}, {"inline and inline", 2, 5}, {"inline and heap", 4, 40},
    {"heap and heap", 30, 50},  {"empty and heap", 0, 20},   {"heap and empty", 20, 0},
};

TEST(ContainerSwap, ArraysExchangeTheirItems) {
    for (const auto& c : kSizes) {
        SCOPED_TRACE(c.name);
        CArray<double> a, b;
        for (int32_t i = 0; i < c.a; ++i) a.add(i + 1);
        for (int32_t i = 0; i < c.b; ++i) b.add(100 + i);
        // Both lists are copies taken before the swap, crosswise: a must end up with what b holds
        // now.
        const std::vector<int64_t> wantA = itemsOf(b), wantB = itemsOf(a);
        // Only heap blocks can change hands. An inline block belongs to its array object, so its
        // items have to be moved across and its address says nothing; null marks that case.
        const double* heapA = a.isInline() ? nullptr : a.data();
        const double* heapB = b.isInline() ? nullptr : b.data();
        a.swap(b);
        EXPECT_EQ(itemsOf(a), wantA);
        EXPECT_EQ(itemsOf(b), wantB);
        if (heapB) {
            EXPECT_EQ(a.data(), heapB);
        }
        if (heapA) {
            EXPECT_EQ(b.data(), heapA);
        }
        // Both still grow and free correctly.
        a.add(7);
        b.add(8);
        EXPECT_EQ(a[a.count() - 1], 7);
        EXPECT_EQ(b[b.count() - 1], 8);
    }
}

TEST(ContainerSwap, PointerArraysExchangeTheirItems) {
    for (const auto& c : kSizes) {
        SCOPED_TRACE(c.name);
        CPtrArray a, b;
        // The small integers stand in for addresses and are never dereferenced. The two ranges
        // differ, so an item that stayed behind would be noticed.
        for (int32_t i = 0; i < c.a; ++i) a.add(reinterpret_cast<void*>(intptr_t(i + 1)));
        for (int32_t i = 0; i < c.b; ++i) b.add(reinterpret_cast<void*>(intptr_t(100 + i)));
        const std::vector<int64_t> wantA = itemsOf(b), wantB = itemsOf(a);
        void** heapA = a.isInline() ? nullptr : a.data();
        void** heapB = b.isInline() ? nullptr : b.data();
        a.swap(b);
        EXPECT_EQ(itemsOf(a), wantA);
        EXPECT_EQ(itemsOf(b), wantB);
        if (heapB) {
            EXPECT_EQ(a.data(), heapB);
        }
        if (heapA) {
            EXPECT_EQ(b.data(), heapA);
        }
        // A null pointer is an ordinary item and raises the count by one.
        a.add(nullptr);
        b.add(nullptr);
        EXPECT_EQ(a.count(), c.b + 1);
        EXPECT_EQ(b.count(), c.a + 1);
    }
}

TEST(ContainerSwap, MapsExchangeTheirNodes) {
    for (const auto& c : kSizes) {
        SCOPED_TRACE(c.name);
        CIntMap<int32_t> a, b;
        // The keys of a start at 0 and those of b at 1000, so the two sets never overlap and each
        // find below shows which map owns a node.
        for (int32_t i = 0; i < c.a; ++i) a.findOrInsert(i)->value = i;
        for (int32_t i = 0; i < c.b; ++i) b.findOrInsert(1000 + i)->value = i;
        a.swap(b);
        EXPECT_EQ(a.count(), c.b);
        EXPECT_EQ(b.count(), c.a);
        for (int32_t i = 0; i < c.b; ++i) EXPECT_NE(a.find(1000 + i), nullptr);
        for (int32_t i = 0; i < c.a; ++i) EXPECT_NE(b.find(i), nullptr);
        // Insertions after the exchange balance each tree on its own.
        a.findOrInsert(-1);
        b.findOrInsert(-2);
        EXPECT_EQ(a.count(), c.b + 1);
        EXPECT_NE(b.find(-2), nullptr);
        // The key -1 went into a only; finding it here would mean that the maps still share nodes
        // after the swap.
        EXPECT_EQ(b.find(-1), nullptr);
    }
}

}  // namespace

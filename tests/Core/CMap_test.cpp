/*
 * Exercises the tree-backed maps with integer, string and pointer-sized keys, from insertion and
 * lookup to removal and destruction of values. Small cases pin down exact shapes, return values
 * and counts. A seeded random run applies the same operations to a std::map and compares results,
 * while checkTree walks the raw nodes from root() to check the structure between operations.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Core/CMap.h"

using namespace qel;

namespace {

// Checks the red-black rules and parent links; returns the black height.
template <class Map>
int checkTree(const Map& map) {
    struct Walk {
        static int run(const CTreeNode* n, const CTreeNode* parent) {
            // An empty subtree counts as one black node, so an empty map gives 1 and a lone black
            // root gives 2.
            if (!n) return 1;
            EXPECT_EQ(n->parent, parent);
            if (n->color == kTreeRed) {
                EXPECT_FALSE(n->left && n->left->color == kTreeRed);
                EXPECT_FALSE(n->right && n->right->color == kTreeRed);
            }
            int l = run(n->left, n);
            int r = run(n->right, n);
            EXPECT_EQ(l, r);
            return l + (n->color == kTreeBlack ? 1 : 0);
        }
    };
    if (map.root()) {
        EXPECT_EQ(map.root()->color, kTreeBlack);
    }
    return Walk::run(map.root(), nullptr);
}

}  // namespace

TEST(Map, ThreeAscendingKeysBalanceAroundTheMiddle) {
    CIntMap<int> m;
    m.findOrInsert(1);
    m.findOrInsert(2);
    // Here 3 lands as a red child of red 2, so a rotation must lift 2 above 1.
    m.findOrInsert(3);
    auto* root = m.root();
    EXPECT_EQ(root->key, 2);
    EXPECT_EQ(root->color, kTreeBlack);
    EXPECT_EQ(static_cast<decltype(root)>(root->left)->key, 1);
    EXPECT_EQ(static_cast<decltype(root)>(root->right)->key, 3);
    EXPECT_EQ(root->left->color, kTreeRed);
    EXPECT_EQ(root->right->color, kTreeRed);
}

TEST(Map, FindOrInsertReturnsExistingNode) {
    CStringMap<int> m;
    bool inserted = false;
    auto* a = m.findOrInsert("alpha", &inserted);
    EXPECT_TRUE(inserted);
    a->value = 5;
    auto* b = m.findOrInsert("alpha", &inserted);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->value, 5);
    EXPECT_EQ(m.count(), 1);
    EXPECT_EQ(m.find("beta"), nullptr);
}

TEST(Map, KeysOfDifferentWidthsAreTheSameKey) {
    CStringMap<int> m;
    m.findOrInsert("gain")->value = 1;
    CString wide("gain");
    wide.toWide();
    // Without this check the lookup could compare two narrow strings and prove nothing about mixed
    // widths.
    ASSERT_TRUE(wide.isWide());
    auto* n = m.find(wide);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, 1);
    m.findOrInsert(wide);
    EXPECT_EQ(m.count(), 1);
}

TEST(Map, RandomInsertRemoveKeepsOrderAndBalance) {
    std::mt19937 rng(42);
    CIntMap<int> m;
    std::map<int, int> ref;
    for (int round = 0; round < 4000; ++round) {
        // Keys run from -250 to 249, so 4000 rounds hit many duplicates and many absent keys.
        int key = static_cast<int>(rng() % 500) - 250;
        // Nonzero about two times in three, so the map grows on balance while removals stay
        // frequent.
        if (rng() % 3) {
            m.findOrInsert(key)->value = round;
            ref[key] = round;
        } else {
            EXPECT_EQ(m.remove(key), ref.erase(key) == 1);
        }
        if (round % 200 == 0) checkTree(m);
    }
    checkTree(m);
    ASSERT_EQ(m.count(), static_cast<int32_t>(ref.size()));
    auto it = ref.begin();
    for (auto& node : m) {
        ASSERT_NE(it, ref.end());
        EXPECT_EQ(node.key, it->first);
        EXPECT_EQ(node.value, it->second);
        ++it;
    }
    // Reverse walk agrees.
    auto rit = ref.rbegin();
    for (auto* n = m.last(); n; n = decltype(m)::prev(n), ++rit) EXPECT_EQ(n->key, rit->first);
    // Remove everything through nodes.
    while (m.count()) {
        // With three or more nodes a valid tree's root has two children, so this keeps driving the
        // two-child removal case.
        m.remove(m.root());
        checkTree(m);
    }
    EXPECT_EQ(m.root(), nullptr);
}

TEST(Map, RemoveReturnsFormerParent) {
    CIntMap<int> m;
    // Inserting 3 recolours 5 and 15 black, which leaves 3 a red leaf under 5; unlinking it needs
    // no rebalancing.
    for (int k : {10, 5, 15, 3}) m.findOrInsert(k);
    auto* three = m.find(3);
    CTreeNode* parent = three->parent;
    CTreeNode* root = m.root();
    EXPECT_EQ(treeRemoveNode(reinterpret_cast<CTreeNode**>(&root), three), parent);
}

namespace {

struct Owned : CCheckedObject {
    static int destroyed;
    ~Owned() override { ++destroyed; }
};
int Owned::destroyed = 0;

}  // namespace

TEST(Map, OwnedValuesAreDestroyedOnce) {
    // The counter is static, so a repeated run in the same process would otherwise start from the
    // previous total.
    Owned::destroyed = 0;
    {
        CIntMap<CAutoPtr<Owned>> m;
        for (int i = 0; i < 50; ++i) m.findOrInsert(i)->value.reset(new Owned);
        m.remove(7);
        EXPECT_EQ(Owned::destroyed, 1);
    }
    // One from remove(7) plus 49 from the map's destructor; a second destruction of a value would
    // push the total past 50.
    EXPECT_EQ(Owned::destroyed, 50);
}

TEST(Map, StringValuesAndPointerKeys) {
    CStringMap<CString> names;
    names.findOrInsert("b")->value = "second";
    names.findOrInsert("a")->value = "first";
    names.findOrInsert("c")->value = "a value long enough to leave the inline buffer";
    CString joined;
    // Iteration follows key order, so the insertion order b, a, c still joins as "abc".
    for (auto& n : names) joined.append(n.key);
    EXPECT_TRUE(joined.equals("abc"));
    names.clear();
    EXPECT_EQ(names.count(), 0);

    // The second argument widens the key to intptr_t, which holds a whole address where int might
    // not.
    CIntMap<int, intptr_t> byPtr;
    int x, y;
    byPtr.findOrInsert(reinterpret_cast<intptr_t>(&x))->value = 1;
    byPtr.findOrInsert(reinterpret_cast<intptr_t>(&y))->value = 2;
    EXPECT_EQ(*byPtr.get(reinterpret_cast<intptr_t>(&y)), 2);
}

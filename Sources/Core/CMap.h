// Ordered maps: red-black trees with parent links and pooled nodes, no sentinel.
// CStringMap is keyed by CString (CString::compare order), CIntMap by a signed
// integer or pointer-sized number. The owner guards them; they take no lock.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qel {

// The links without key or value. CMapNode derives from it, which lets CTreeMap cast the nodes it
// made back to their full type.
struct CTreeNode {
    CTreeNode* left;
    CTreeNode* right;
    CTreeNode* parent;
    int32_t color;  // 1 red, 0 black
};

constexpr int32_t kTreeRed = 1;
constexpr int32_t kTreeBlack = 0;

// Shared tree operations (type-erased).
void treeInsertFixup(CTreeNode** root, CTreeNode* node);
// Unlinks a node and rebalances; returns the unlinked node's former parent.
// Frees nothing and leaves the container's count to the caller.
CTreeNode* treeRemoveNode(CTreeNode** root, CTreeNode* node);
// Smallest and largest node of the subtree; null for an empty one.
CTreeNode* treeFirst(CTreeNode* root);
CTreeNode* treeLast(CTreeNode* root);
// In-order neighbours; null beyond either end. The node itself must not be null.
CTreeNode* treeNext(CTreeNode* node);
CTreeNode* treePrev(CTreeNode* node);

// The key decides the node's place, so it must not change while the node is in a tree.
template <class K, class V>
struct CMapNode : CTreeNode {
    K key;
    V value;
};

// Owner of an object in a map value: deletes it with the node.
template <class T>
class CAutoPtr {
public:
    CAutoPtr() = default;
    explicit CAutoPtr(T* p) : m_p(p) {}
    CAutoPtr(const CAutoPtr&) = delete;
    CAutoPtr& operator=(const CAutoPtr&) = delete;
    // Leaves the source null, so that one owner deletes the object.
    CAutoPtr(CAutoPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~CAutoPtr() { reset(); }
    // The new pointer is in place before the old object is destroyed, so a destructor that looks
    // back here does not meet the dying object. p must not be the pointer already held.
    void reset(T* p = nullptr) {
        T* old = m_p;
        m_p = p;
        destroy(old);
    }
    // Gives the object up without deleting it; the caller becomes the owner.
    T* release() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    // Types derived from CCheckedObject go through delete, others through poolDelete, so the
    // object must have been made the matching way.
    static void destroy(T* p) {
        if (!p) return;
        if constexpr (std::is_base_of<CCheckedObject, T>::value)
            delete p;
        else
            poolDelete(p);
    }
    T* m_p = nullptr;
};

// Owns its nodes. A node stays at its address until it is removed, so pointers from find and get
// survive other inserts and removals.
template <class K, class V, class Compare>
class CTreeMap {
public:
    using Node = CMapNode<K, V>;

    CTreeMap() = default;
    CTreeMap(const CTreeMap&) = delete;
    CTreeMap& operator=(const CTreeMap&) = delete;
    ~CTreeMap() { clear(); }

    Node* find(const K& key) const {
        CTreeNode* n = m_root;
        while (n) {
            int c = Compare::compare(static_cast<Node*>(n)->key, key);
            if (c == 0) return static_cast<Node*>(n);
            // A positive result means that the node's key is the larger one, so the search goes
            // left.
            n = c > 0 ? n->left : n->right;
        }
        return nullptr;
    }

    // Returns the key's node, inserting one with a default value when missing.
    Node* findOrInsert(const K& key, bool* inserted = nullptr) {
        CTreeNode* parent = nullptr;
        // Points at the link being followed. When the search ends, it is the null link where the
        // new node belongs, be it a child link or m_root of an empty tree.
        CTreeNode** slot = &m_root;
        while (*slot) {
            parent = *slot;
            int c = Compare::compare(static_cast<Node*>(parent)->key, key);
            if (c == 0) {
                if (inserted) *inserted = false;
                return static_cast<Node*>(parent);
            }
            slot = c > 0 ? &parent->left : &parent->right;
        }
        // Red, because a red leaf adds no black level; a clash with a red parent is left to the
        // fixup. memAlloc aborts rather than return null, so there is no check.
        Node* node = new (memAlloc(sizeof(Node))) Node{CTreeNode{nullptr, nullptr, parent, kTreeRed}, key, V()};
        *slot = node;
        treeInsertFixup(&m_root, node);
        ++m_count;
        if (inserted) *inserted = true;
        return node;
    }

    V* get(const K& key) const {
        Node* n = find(key);
        return n ? &n->value : nullptr;
    }

    // Unlinks first, since destroyNode frees the links. The node must belong to this map; take
    // next(node) before the call to go on from it.
    void remove(Node* node) {
        treeRemoveNode(&m_root, node);
        destroyNode(node);
        --m_count;
    }
    bool remove(const K& key) {
        Node* n = find(key);
        if (!n) return false;
        remove(n);
        return true;
    }

    void clear() {
        // The whole tree goes, so no rebalancing is done on the way.
        destroyNodes(static_cast<Node*>(m_root));
        m_root = nullptr;
        m_count = 0;
    }

    int32_t count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Exchanges the nodes; allocates nothing.
    void swap(CTreeMap& o) {
        std::swap(m_root, o.m_root);
        std::swap(m_count, o.m_count);
    }
    Node* root() const { return static_cast<Node*>(m_root); }
    Node* first() const { return static_cast<Node*>(treeFirst(m_root)); }
    Node* last() const { return static_cast<Node*>(treeLast(m_root)); }
    static Node* next(Node* n) { return static_cast<Node*>(treeNext(n)); }
    static Node* prev(Node* n) { return static_cast<Node*>(treePrev(n)); }

    // Walks in key order and ends at null. ++ reads the current node's links, so that node must
    // still exist.
    class Iterator {
    public:
        explicit Iterator(Node* n) : m_n(n) {}
        Node& operator*() const { return *m_n; }
        Node* operator->() const { return m_n; }
        Iterator& operator++() {
            m_n = next(m_n);
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_n != o.m_n; }

    private:
        Node* m_n;
    };
    Iterator begin() const { return Iterator(first()); }
    Iterator end() const { return Iterator(nullptr); }

private:
    static void destroyNode(Node* n) {
        n->~Node();
        memFree(n);
    }
    // Post-order: left, right, then the node itself.
    static void destroyNodes(Node* n) {
        if (!n) return;
        // Children go first because their links are stored in the node. The recursion is as deep
        // as the tree, which balancing keeps to about 2 * log2(n) levels.
        destroyNodes(static_cast<Node*>(n->left));
        destroyNodes(static_cast<Node*>(n->right));
        destroyNode(n);
    }

    CTreeNode* m_root = nullptr;
    int32_t m_count = 0;
};

struct CStringKeyCompare {
    static int compare(const CString& a, const CString& b) { return a.compare(b); }
};

template <class K>
struct CIntKeyCompare {
    // A subtraction could overflow for keys far apart. 3 and 5 give 0 - 1 = -1.
    static int compare(K a, K b) { return (a > b) - (a < b); }
};

template <class V>
using CStringMap = CTreeMap<CString, V, CStringKeyCompare>;

template <class V, class K = int32_t>
using CIntMap = CTreeMap<K, V, CIntKeyCompare<K>>;

}  // namespace qel

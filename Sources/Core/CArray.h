// Growable arrays with a small inline store, on the memory pools.
// Capacities grow by capacity * 10 / 16 + 1: 1, 2, 4, 7, 12, 20, ...
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Core/CCheckedObject.h"
#include "Core/CMemPool.h"

namespace qel {

// Next capacity for an array that must hold more than `count` items.
inline int32_t arrayGrowCapacity(int32_t capacity, int32_t count) {
    while (capacity <= count) capacity = capacity + capacity * 10 / 16 + 1;
    // The capacity now exceeds count: a full array of 4 gets 4 + 40 / 16 + 1 = 7. The + 1 lets
    // growth start from 0, where the product alone would stay 0.
    return capacity;
}

// Shared storage rule of every array: null until first use, then the inline
// block while the capacity fits it, then a pool block that never returns inline.
void* arraySetCapacity(void* items, void* inlineBlock, int32_t inlineCount, int32_t oldCapacity, int32_t newCapacity,
                       size_t itemSize);
inline void arrayFreeBlock(void* items, void* inlineBlock) {
    if (items && items != inlineBlock) memFree(items);
}

// Array of pointers; does not own them.
class CPtrArray {
public:
    CPtrArray() = default;
    // A member-wise copy would share the pool block or point into the other object's inline block,
    // so copying is barred.
    CPtrArray(const CPtrArray&) = delete;
    CPtrArray& operator=(const CPtrArray&) = delete;
    ~CPtrArray() { arrayFreeBlock(m_items, m_inline); }

    // n is taken as given and must not be below m_count, since a pool block is reallocated to
    // exactly that size.
    void setCapacity(int32_t n) {
        m_items = static_cast<void**>(arraySetCapacity(m_items, m_inline, 8, m_capacity, n, sizeof(void*)));
        m_capacity = n;
    }
    int32_t add(void* p) {
        // An unused array has count and capacity both 0, so the first add also comes through here
        // and gets capacity 1, inline.
        if (m_count == m_capacity) setCapacity(arrayGrowCapacity(m_capacity, m_count));
        m_items[m_count] = p;
        return m_count++;
    }
    void insertAt(int32_t index, void* p) {
        // Grows if needed and counts the new slot first. Inserting at index 1 of 3 items makes the
        // count 4, so 4 - 1 - 1 = 2 items move up; at the old count none do.
        add(nullptr);
        std::memmove(m_items + index + 1, m_items + index, sizeof(void*) * (m_count - 1 - index));
        m_items[index] = p;
    }
    void removeAt(int32_t index) {
        // Closes the gap and keeps the order; removing the last item moves 0 bytes. index must lie
        // in 0..m_count - 1, which is not checked.
        std::memmove(m_items + index, m_items + index + 1, sizeof(void*) * (m_count - 1 - index));
        --m_count;
    }
    // Searches from the front by address, so among duplicates the lowest index wins.
    int32_t indexOf(const void* p) const {
        for (int32_t i = 0; i < m_count; ++i)
            if (m_items[i] == p) return i;
        return -1;
    }
    // Forgets the items and frees a pool block.
    void clear() {
        arrayFreeBlock(m_items, m_inline);
        // Back to the unused state, so the next add starts in the inline block again.
        m_items = nullptr;
        m_capacity = 0;
        m_count = 0;
    }
    // Changes the count alone: n must fit the capacity, and newly covered slots hold leftovers
    // until the caller fills them.
    void setCount(int32_t n) { m_count = n; }
    // Exchanges the items; allocates nothing.
    void swap(CPtrArray& o) {
        // Both answers are needed before m_items changes, because isInline compares it with the
        // object's own block.
        const bool mine = isInline(), theirs = o.isInline();
        void* inlineItems[8];
        std::memcpy(inlineItems, m_inline, sizeof(m_inline));
        std::memcpy(m_inline, o.m_inline, sizeof(m_inline));
        std::memcpy(o.m_inline, inlineItems, sizeof(m_inline));
        void** items = m_items;
        // Items that were inline have just been copied into the other object's block, so the
        // pointer must name that block; a pool block or null simply changes hands.
        m_items = theirs ? m_inline : o.m_items;
        o.m_items = mine ? o.m_inline : items;
        std::swap(m_capacity, o.m_capacity);
        std::swap(m_count, o.m_count);
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    // False for an unused array too, whose m_items is null.
    bool isInline() const { return m_items == m_inline; }
    void** data() const { return m_items; }
    void* operator[](int32_t i) const { return m_items[i]; }
    void*& operator[](int32_t i) { return m_items[i]; }

protected:
    int32_t m_capacity = 0;
    void** m_items = nullptr;
    // Not initialised; slots from m_count on carry no meaning.
    void* m_inline[8];
    int32_t m_count = 0;
};

// Typed pointer array; with Owned, it destroys its items (last first).
template <class T, bool Owned = false>
class CPtrList : public CPtrArray {
public:
    CPtrList() = default;
    // Runs before the base destructor frees the pointer block, so the items can still be reached.
    ~CPtrList() { destroyItems(); }

    T* operator[](int32_t i) const { return static_cast<T*>(m_items[i]); }
    T* at(int32_t i) const { return static_cast<T*>(m_items[i]); }
    int32_t add(T* p) { return CPtrArray::add(p); }
    // Hides the base clear, which is not virtual: called through a CPtrArray reference, clear
    // forgets owned items without destroying them.
    void clear() {
        destroyItems();
        CPtrArray::clear();
    }
    // Removes the item at index, destroying it when owned.
    void removeAt(int32_t index) {
        T* p = at(index);
        // The pointer leaves the list before its object is destroyed, so a destructor that looks
        // at the list no longer finds it.
        CPtrArray::removeAt(index);
        if (Owned) destroyItem(p);
    }
    T** begin() const { return reinterpret_cast<T**>(m_items); }
    T** end() const { return reinterpret_cast<T**>(m_items) + m_count; }

private:
    // Owned items must have been created in the way that matches the branch taken for T: delete or
    // poolDelete.
    static void destroyItem(T* p) {
        if constexpr (std::is_base_of<CCheckedObject, T>::value)
            delete p;
        else
            poolDelete(p);
    }
    // The Owned test is a plain if, so destroyItem is compiled for non-owning lists as well and T
    // must be complete there. The count drops before each destruction, leaving the list consistent
    // meanwhile.
    void destroyItems() {
        if (!Owned) return;
        while (m_count > 0) destroyItem(static_cast<T*>(m_items[--m_count]));
    }
};

template <class T>
using COwnedPtrArray = CPtrList<T, true>;

// Array of trivially copyable items held by value, with a 64-byte inline block.
template <class T>
class CArray {
    static_assert(std::is_trivially_copyable<T>::value, "CArray items are moved as bytes");

public:
    // 16 items of 4 bytes, 8 of 8 bytes; 0 when T exceeds 64 bytes, which sends even the first
    // item to a pool block.
    static constexpr int32_t kInlineCount = int32_t(64 / sizeof(T));

    CArray() = default;
    CArray(const CArray& o) { assign(o); }
    CArray& operator=(const CArray& o) {
        // assign zeroes m_count before it reads o.m_count, so without this test self-assignment
        // would empty the array.
        if (this != &o) assign(o);
        return *this;
    }
    ~CArray() { arrayFreeBlock(m_items, m_inline); }

    void reserve(int32_t n) {
        m_items = static_cast<T*>(arraySetCapacity(m_items, m_inline, kInlineCount, m_capacity, n, sizeof(T)));
        m_capacity = n;
    }
    // The returned reference points into the block and lasts only until the items are moved or
    // freed.
    T& add(const T& v) {
        if (m_count == m_capacity) reserve(arrayGrowCapacity(m_capacity, m_count));
        m_items[m_count] = v;
        return m_items[m_count++];
    }
    // Grows to n items; new items are zero bytes.
    void resize(int32_t n) {
        // Reserves exactly n, without growth steps. Shrinking keeps the block, and items dropped
        // that way are zeroed if a later resize covers them again.
        if (n > m_capacity) reserve(n);
        if (n > m_count) std::memset(static_cast<void*>(m_items + m_count), 0, sizeof(T) * (n - m_count));
        m_count = n;
    }
    void removeAt(int32_t index) {
        std::memmove(static_cast<void*>(m_items + index), m_items + index + 1, sizeof(T) * (m_count - 1 - index));
        --m_count;
    }
    void assign(const CArray& o) {
        // With the count at 0 the old items are given up, but a block that is large enough is
        // reused.
        m_count = 0;
        if (o.m_count > m_capacity) reserve(o.m_count);
        // The test keeps memcpy away from the null pointers of unused arrays.
        if (o.m_count) std::memcpy(static_cast<void*>(m_items), o.m_items, sizeof(T) * o.m_count);
        m_count = o.m_count;
    }
    // Unlike resize(0), this also gives up the block and the capacity.
    void clear() {
        arrayFreeBlock(m_items, m_inline);
        m_items = nullptr;
        m_capacity = 0;
        m_count = 0;
    }
    // Exchanges the items; allocates nothing.
    void swap(CArray& o) {
        const bool mine = isInline(), theirs = o.isInline();
        unsigned char inlineItems[sizeof(m_inline)];
        std::memcpy(inlineItems, m_inline, sizeof(m_inline));
        std::memcpy(m_inline, o.m_inline, sizeof(m_inline));
        std::memcpy(o.m_inline, inlineItems, sizeof(m_inline));
        T* items = m_items;
        // As in CPtrArray::swap, formerly inline items are now in this object's own block.
        m_items = theirs ? reinterpret_cast<T*>(m_inline) : o.m_items;
        o.m_items = mine ? reinterpret_cast<T*>(o.m_inline) : items;
        std::swap(m_capacity, o.m_capacity);
        std::swap(m_count, o.m_count);
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    bool isInline() const { return m_items == reinterpret_cast<const T*>(m_inline); }
    T* data() const { return m_items; }
    T& operator[](int32_t i) { return m_items[i]; }
    const T& operator[](int32_t i) const { return m_items[i]; }
    T* begin() const { return m_items; }
    T* end() const { return m_items + m_count; }

private:
    int32_t m_capacity = 0;
    T* m_items = nullptr;
    // Raw bytes, aligned so that items needing up to 16-byte alignment can lie here.
    alignas(16) unsigned char m_inline[64];
    int32_t m_count = 0;
};

}  // namespace qel

// Root of every polymorphic framework class: objects come from the memory pools
// and are freed with one call (the deleting destructor).
#pragma once

#include <cstddef>
#include <new>

#include "Core/CMemPool.h"

namespace qel {

class CCheckedObject {
public:
    CCheckedObject() = default;
    virtual ~CCheckedObject() = default;

    static void* operator new(size_t n) { return memAlloc(n); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* p) noexcept {
        if (p) memFree(p);
    }
    static void operator delete(void*, void*) noexcept {}
};

// Base of classes that manage large buffers through the pool operations.
class CQelMemAllocator : public CCheckedObject {
public:
    // zlib's allocation functions (alloc_func, free_func) on the pools; the
    // opaque pointer is unused. zlibAlloc returns null when items x size
    // exceeds 32 bits.
    static void* zlibAlloc(void* opaque, unsigned items, unsigned size);
    static void zlibFree(void* opaque, void* block);
};

// Pool-backed construction of plain records.
template <class T, class... Args>
T* poolNew(Args&&... args) {
    return new (memAlloc(sizeof(T))) T(static_cast<Args&&>(args)...);
}

template <class T>
void poolDelete(T* p) {
    if (!p) return;
    p->~T();
    memFree(p);
}

}  // namespace qel

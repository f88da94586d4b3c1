/*
 * Puts a counting step in front of the four wrapped pool functions and the replaced global
 * operator new, then lets the real allocation go ahead. Each of them calls counted(), which raises
 * a process-wide atomic and a counter of the calling thread and runs that thread's hook. The
 * functions in alloccount read the two counters and set the hook, while frees are not counted.
 */
#include "AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> gCount{0};
thread_local int64_t tCount = 0;
thread_local alloccount::ThreadHook tHook = nullptr;
thread_local bool tInHook = false;

void counted() {
    ++gCount;
    ++tCount;
    // An allocation made inside the hook comes back here: it is counted too, but the flag keeps it
    // from calling the hook again without end.
    if (tHook && !tInHook) {
        tInHook = true;
        tHook();
        tInHook = false;
    }
}

}  // namespace

namespace alloccount {

int64_t count() { return gCount.load(); }
int64_t threadCount() { return tCount; }
void setThreadHook(ThreadHook hook) { tHook = hook; }

}  // namespace alloccount

// The linker routes every call of these framework functions from other
// objects through the __wrap_ forms (-Wl,--wrap=<symbol>).
extern "C" {
void* __real__ZN3qel8memAllocEm(size_t n);
void* __real__ZN3qel11memTryAllocEm(size_t n);
void* __real__ZN3qel13memAllocLargeEm(size_t n);
void* __real__ZN3qel10memReallocEPvm(void* block, size_t n);

void* __wrap__ZN3qel8memAllocEm(size_t n) {
    counted();
    return __real__ZN3qel8memAllocEm(n);
}
void* __wrap__ZN3qel11memTryAllocEm(size_t n) {
    counted();
    return __real__ZN3qel11memTryAllocEm(n);
}
void* __wrap__ZN3qel13memAllocLargeEm(size_t n) {
    counted();
    return __real__ZN3qel13memAllocLargeEm(n);
}
void* __wrap__ZN3qel10memReallocEPvm(void* block, size_t n) {
    counted();
    return __real__ZN3qel10memReallocEPvm(block, n);
}
}

void* operator new(size_t n) {
    counted();
    // malloc(0) may return null, which would look like a failure, so a size of zero asks for one
    // byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow form must pair with the deletes below (a sanitizer's own would not).
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    counted();
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

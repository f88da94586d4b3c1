// The system allocation entry points, the global operator new and the pthread
// lock entry points, interposed in the test executable: each forwards to the
// C library and counts the call when the calling thread is armed. File calls
// come from FileTouchCounter.cpp through its hook. A framework pool block
// taken off a free list is no system allocation; a pool refill is (malloc).
#include "RealtimeCounter.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Core/CMemPool.h"
#include "FileTouchCounter.h"

// The sanitizer runtimes own the malloc family (AddressSanitizer and
// ThreadSanitizer) and the pthread entry points (ThreadSanitizer): there
// operator new and the framework's system blocks are counted, and under
// ThreadSanitizer no mutex wait.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RTCOUNT_RUNTIME_MALLOC 1
#endif
#if defined(__SANITIZE_THREAD__)
#define RTCOUNT_RUNTIME_THREADS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RTCOUNT_RUNTIME_MALLOC 1
#endif
#if __has_feature(thread_sanitizer)
#define RTCOUNT_RUNTIME_THREADS 1
#endif
#endif

namespace {

thread_local bool tArmed = false;
// Inside a trace: the printing's own calls are not counted.
thread_local bool tTracing = false;
thread_local int64_t tAllocations = 0;
thread_local int64_t tMutexWaits = 0;
thread_local int64_t tFileCalls = 0;

bool gTrace = false;

constexpr int kTraceFrames = 24;
// Frames of trace, counted and the interposed entry point.
constexpr int kSkippedFrames = 3;

__attribute__((noinline)) void trace(const char* call) {
    tTracing = true;
    char line[64];
    const int n = std::snprintf(line, sizeof(line), "[rt] %s\n", call);
    if (n > 0) {
        [[maybe_unused]] const ssize_t written = write(2, line, size_t(n));
    }
    void* frames[kTraceFrames + kSkippedFrames];
    const int depth = backtrace(frames, kTraceFrames + kSkippedFrames);
    if (depth > kSkippedFrames) backtrace_symbols_fd(frames + kSkippedFrames, depth - kSkippedFrames, 2);
    tTracing = false;
}

__attribute__((noinline)) void counted(int64_t& counter, const char* call) {
    if (!tArmed || tTracing) return;
    ++counter;
    if (gTrace) trace(call);
}

void fileTouched(const char* call) { counted(tFileCalls, call); }

#ifndef RTCOUNT_RUNTIME_THREADS

using MutexLock = int (*)(pthread_mutex_t*);
using MutexTimedLock = int (*)(pthread_mutex_t*, const struct timespec*);
using RwLock = int (*)(pthread_rwlock_t*);

std::atomic<MutexLock> gMutexLock{nullptr};
std::atomic<MutexTimedLock> gMutexTimedLock{nullptr};
std::atomic<RwLock> gRdLock{nullptr};
std::atomic<RwLock> gWrLock{nullptr};
thread_local bool tResolving = false;

// The next definition of `name`; null while this thread resolves one (a lock
// taken inside dlsym).
template <class F>
F resolve(std::atomic<F>& slot, const char* name) {
    F f = slot.load(std::memory_order_acquire);
    if (f || tResolving) return f;
    tResolving = true;
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    tResolving = false;
    slot.store(f, std::memory_order_release);
    return f;
}

// Until the entry point is known: the try form, retried.
template <class L, class T>
int spin(L* lock, T tryLock) {
    int r;
    while ((r = tryLock(lock)) == EBUSY) sched_yield();
    return r;
}

#endif

__attribute__((constructor)) void initCounter() {
    filetouch::setTouchHook(fileTouched);
#ifndef RTCOUNT_RUNTIME_THREADS
    resolve(gMutexLock, "pthread_mutex_lock");
    resolve(gMutexTimedLock, "pthread_mutex_timedlock");
    resolve(gRdLock, "pthread_rwlock_rdlock");
    resolve(gWrLock, "pthread_rwlock_wrlock");
#endif
    const char* t = std::getenv("TESK_RT_TRACE");
    gTrace = t && std::strcmp(t, "1") == 0;
    // The unwinder loads on the first use: not on an armed thread.
    if (gTrace) {
        void* frames[2];
        backtrace(frames, 2);
    }
}

}  // namespace

namespace rtcount {

Counts threadCounts() {
#ifdef RTCOUNT_RUNTIME_MALLOC
    // Without the malloc family, the framework's own count of the system
    // blocks it took (pool refills, large blocks) stands in; Armed::counts
    // takes its difference over the scope.
    return Counts{tAllocations + qel::memThreadSystemBlocks(), tMutexWaits, tFileCalls};
#else
    return Counts{tAllocations, tMutexWaits, tFileCalls};
#endif
}

Armed::Armed() : m_start(threadCounts()), m_wasArmed(tArmed) { tArmed = true; }

Armed::~Armed() { tArmed = m_wasArmed; }

}  // namespace rtcount

#ifndef RTCOUNT_RUNTIME_MALLOC
extern "C" {
void* __libc_malloc(size_t n) noexcept;
void* __libc_calloc(size_t count, size_t n) noexcept;
void* __libc_realloc(void* p, size_t n) noexcept;
void* __libc_memalign(size_t alignment, size_t n) noexcept;
void __libc_free(void* p) noexcept;

void* malloc(size_t n) noexcept {
    counted(tAllocations, "malloc");
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) noexcept {
    counted(tAllocations, "calloc");
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) noexcept {
    counted(tAllocations, "realloc");
    return __libc_realloc(p, n);
}

void* memalign(size_t alignment, size_t n) noexcept {
    counted(tAllocations, "memalign");
    return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) noexcept {
    counted(tAllocations, "aligned_alloc");
    return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
    counted(tAllocations, "posix_memalign");
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) noexcept { __libc_free(p); }
}
#endif

#ifndef RTCOUNT_RUNTIME_THREADS
extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    counted(tMutexWaits, "pthread_mutex_lock");
    if (MutexLock real = resolve(gMutexLock, "pthread_mutex_lock")) return real(m);
    return spin(m, pthread_mutex_trylock);
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* until) noexcept {
    counted(tMutexWaits, "pthread_mutex_timedlock");
    if (MutexTimedLock real = resolve(gMutexTimedLock, "pthread_mutex_timedlock")) return real(m, until);
    return spin(m, pthread_mutex_trylock);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
    counted(tMutexWaits, "pthread_rwlock_rdlock");
    if (RwLock real = resolve(gRdLock, "pthread_rwlock_rdlock")) return real(l);
    return spin(l, pthread_rwlock_tryrdlock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
    counted(tMutexWaits, "pthread_rwlock_wrlock");
    if (RwLock real = resolve(gWrLock, "pthread_rwlock_wrlock")) return real(l);
    return spin(l, pthread_rwlock_trywrlock);
}
}
#endif

void* operator new(size_t n) {
    counted(tAllocations, "operator new");
#ifdef RTCOUNT_RUNTIME_MALLOC
    void* p = std::malloc(n ? n : 1);
#else
    void* p = __libc_malloc(n ? n : 1);
#endif
    if (!p) throw std::bad_alloc();
    return p;
}
// The standard library's temporary buffers come from the nothrow form: it
// must pair with the deletes below (a sanitizer's own would not).
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    counted(tAllocations, "operator new");
#ifdef RTCOUNT_RUNTIME_MALLOC
    return std::malloc(n ? n : 1);
#else
    return __libc_malloc(n ? n : 1);
#endif
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Ready-made real FFT set-ups of one order (context, context memory, work
// memory), taken from a process-wide pool of lock-free lists and given back
// when no longer needed. A returned set-up waits in the free list of its
// order for the next user, until freeIdle.
//
// Building a set-up takes time and memory, so it never happens on the audio
// thread: the audio thread only takes
// ready set-ups (tryAcquire) and, when none is ready, asks the pool's builder
// thread for one (requestAhead) and tries again later. Callers off the audio
// thread build what they need with acquire or reserve. The builder thread
// also makes the cached memory blocks that takes found missing
// (memCacheRefill). It sleeps until something is asked for: each request
// wakes it, and it polls nothing.
#pragma once

#include <cstdint>

#include "fft/FFTContext.h"

namespace qel {

struct CFFTObject {
    // Free lists exist for orders 0 to 30; the engine builds 0 to 28.
    static constexpr int32_t kListCount = 31;
    static constexpr int32_t kMaxOrder = 28;

    // Free-list link; first, where the pool's lock-free stack keeps it.
    CFFTObject* next = nullptr;
    int32_t order = 0;
    int32_t size = 1;
    double invSize = 1.0;
    // Shared by every set-up of the order (read-only); the work area is
    // the set-up's own.
    fft::FFTRealContext* context = nullptr;
    void* workBlock = nullptr;
    void* workData = nullptr;

    // Off the audio thread: a set-up of the order, from the free list or
    // built; null for an order outside 0..28 or when
    // memory runs out.
    static CFFTObject* acquire(int32_t order);
    // Any thread: a ready set-up from the free list, or null. Never builds
    // nor locks.
    static CFFTObject* tryAcquire(int32_t order);
    // Audio thread: asks the builder thread for a spare set-up of the order
    // and wakes it (it must have been started by acquire or reserve; until
    // then the request waits). The builder makes only what the free list
    // lacks of the requests at its pass. Never blocks nor locks.
    static void requestAhead(int32_t order);
    // Any thread, the audio thread included: the builder thread runs a pass
    // soon (its task, the missing cached blocks, the requested set-ups).
    // Never blocks nor locks.
    static void wakeBuilder();
    // Off the audio thread: builds set-ups until the free list of the order
    // holds at least `spare`; false when memory runs out or the order is
    // unusable. Starts the builder thread.
    static bool reserve(int32_t order, int32_t spare);
    // Pushes the holder's set-up onto the free list of its order (no lock);
    // null does nothing. The holder is not cleared.
    static void release(CFFTObject* holder);
    // Off the audio thread: starts the builder thread (which also makes the
    // cached memory blocks that takes found missing).
    static void startBuilder();
    // Main thread: work that the builder thread runs at every pass (one
    // task; a later call replaces it); the task returns true when it made
    // something. Whoever adds work for it calls wakeBuilder.
    static void setBuilderTask(bool (*task)());
    // While no thread takes set-ups (no instance lives): frees the set-ups
    // waiting in the free lists beyond what reserves asked them to hold and
    // drops the requests not built yet; how many set-ups it freed.
    static int32_t freeIdle();
    // Off the audio thread: while one lives, the builder thread runs no pass
    // (one that runs is waited for), so it neither takes nor gives memory.
    class CBuilderHold {
    public:
        CBuilderHold();
        ~CBuilderHold();
        CBuilderHold(const CBuilderHold&) = delete;
        CBuilderHold& operator=(const CBuilderHold&) = delete;
    };
    // Set-ups waiting in the free list of the order.
    static int32_t freeCount(int32_t order);
    // Passes the builder thread has finished, one per wake-up (tests,
    // diagnostics).
    static int64_t builderPasses();

    // Builds the set-up of the order into this object; false when memory runs
    // out (the object then holds no blocks).
    bool init(int32_t order);
    ~CFFTObject();
};

}  // namespace qel

#include "Audio/CFFTObject.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "Core/CMemPool.h"
#include "fft/FFT.h"
#include "platform/Thread.h"

namespace qel {

namespace {

constexpr int32_t kHint = 1;

bool usableOrder(int32_t order) { return order >= 0 && order <= CFFTObject::kMaxOrder; }

// The free lists (lock-free: the audio thread takes and gives set-ups while
// other threads build them) and the thread that builds the set-ups the audio
// thread asked for. Destroyed when the library is unloaded.
struct CFFTPool {
    CLockFreeStack heads[CFFTObject::kListCount];
    std::atomic<int32_t> counts[CFFTObject::kListCount] = {};
    std::atomic<int32_t> wanted[CFFTObject::kListCount] = {};
    // The most set-ups a reserve asked each list to hold.
    std::atomic<int32_t> kept[CFFTObject::kListCount] = {};
    std::atomic<bool (*)()> task{nullptr};
    std::once_flag started;
    std::thread builder;
    // The builder sleeps until a thread that wants something posts it (the
    // audio thread too: a post never blocks).
    platform::CWakeSignal wake;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> passes{0};
    // Held by the builder through each pass, and by a CBuilderHold.
    std::mutex passMutex;
    // One read-only context per order, made once and shared by every set-up
    // of the order: the workers of many channels keep one set of tables warm.
    std::mutex contextMutex;
    fft::FFTRealContext* contexts[CFFTObject::kListCount] = {};
    void* contextBlocks[CFFTObject::kListCount] = {};

    ~CFFTPool() {
        if (builder.joinable()) {
            memCacheSetMissHook(nullptr);
            stopping.store(true, std::memory_order_release);
            wake.post();
            builder.join();
        }
        for (int32_t i = CFFTObject::kListCount - 1; i >= 0; --i)
            while (CFFTObject* object = pop(i)) destroy(object);
        for (void* block : contextBlocks)
            if (block) memFree(block);
    }

    // Off the audio thread: the shared context of the order, made on first
    // use; null when memory runs out.
    fft::FFTRealContext* context(int32_t order) {
        std::lock_guard<std::mutex> lock(contextMutex);
        if (contexts[order]) return contexts[order];
        int32_t contextSize = 0, setupSize = 0, workSize = 0;
        if (fft::fftGetSizeReal(order, fft::kFFTNoScale, kHint, &contextSize, &setupSize, &workSize) != fft::kFFTOk)
            return nullptr;
        void* block = memTryAlloc(static_cast<size_t>(contextSize));
        void* setup = setupSize > 0 ? memTryAlloc(static_cast<size_t>(setupSize)) : nullptr;
        fft::FFTRealContext* made = nullptr;
        const bool ok = block && (setupSize <= 0 || setup) &&
                        fft::fftInitReal(&made, order, fft::kFFTNoScale, kHint, block, setup) == fft::kFFTOk;
        if (setup) memFree(setup);
        if (!ok) {
            if (block) memFree(block);
            return nullptr;
        }
        contextBlocks[order] = block;
        contexts[order] = made;
        return made;
    }

    static void destroy(CFFTObject* object) {
        if (!object) return;
        object->~CFFTObject();
        memFree(object);
    }

    // The stack links through the first bytes of an object: `next`.
    void push(CFFTObject* object) {
        heads[object->order].push(object);
        counts[object->order].fetch_add(1, std::memory_order_relaxed);
    }
    CFFTObject* pop(int32_t order) {
        auto* object = static_cast<CFFTObject*>(heads[order].pop());
        if (object) {
            counts[order].fetch_sub(1, std::memory_order_relaxed);
            object->next = nullptr;
        }
        return object;
    }

    void start() {
        std::call_once(started, [this] {
            memCacheSetMissHook(&CFFTObject::wakeBuilder);
            // The first pass takes what was asked before the thread ran.
            wake.post();
            builder = std::thread([this] { run(); });
        });
    }
    void run() {
        for (;;) {
            wake.wait();
            std::lock_guard<std::mutex> pass(passMutex);
            if (stopping.load(std::memory_order_acquire)) return;
            // Cached blocks that takes found missing.
            memCacheRefill();
            if (bool (*t)() = task.load(std::memory_order_acquire)) t();
            // Set-ups given back since they were asked for serve the asks:
            // only what the free list lacks is built, so that the lists stay
            // bounded by what the holders use at once.
            for (int32_t order = 0; order <= CFFTObject::kMaxOrder; ++order) {
                const int32_t asked = wanted[order].exchange(0);
                for (int32_t i = counts[order].load(std::memory_order_relaxed); i < asked; ++i)
                    if (CFFTObject* object = build(order)) push(object);
            }
            passes.fetch_add(1, std::memory_order_release);
        }
    }

    static CFFTObject* build(int32_t order) {
        void* memory = memTryAlloc(sizeof(CFFTObject));
        if (!memory) return nullptr;
        CFFTObject* object = new (memory) CFFTObject();
        if (!object->init(order)) {
            destroy(object);
            return nullptr;
        }
        return object;
    }
};

CFFTPool& pool() {
    static CFFTPool p;
    return p;
}

void freeBlock(void*& block, void*& data) {
    if (block) memFree(block);
    block = nullptr;
    data = nullptr;
}

}  // namespace

CFFTObject::~CFFTObject() {
    freeBlock(workBlock, workData);
    context = nullptr;
}

bool CFFTObject::init(int32_t newOrder) {
    order = newOrder;
    size = 1 << newOrder;
    invSize = 1.0 / size;
    freeBlock(workBlock, workData);
    context = nullptr;
    int32_t contextSize = 0, setupSize = 0, workSize = 0;
    if (fft::fftGetSizeReal(newOrder, fft::kFFTNoScale, kHint, &contextSize, &setupSize, &workSize) != fft::kFFTOk)
        return false;
    fft::FFTRealContext* shared = pool().context(newOrder);
    workBlock = workData = workSize > 0 ? memTryAlloc(static_cast<size_t>(workSize)) : nullptr;
    if (!shared || (workSize > 0 && !workBlock)) {
        freeBlock(workBlock, workData);
        return false;
    }
    // Written through here, so that the first transform meets no page fault.
    if (workBlock) std::memset(workBlock, 0, static_cast<size_t>(workSize));
    context = shared;
    return true;
}

CFFTObject* CFFTObject::acquire(int32_t order) {
    if (!usableOrder(order)) return nullptr;
    CFFTPool& p = pool();
    p.start();
    if (CFFTObject* object = p.pop(order)) return object;
    return CFFTPool::build(order);
}

CFFTObject* CFFTObject::tryAcquire(int32_t order) { return usableOrder(order) ? pool().pop(order) : nullptr; }

void CFFTObject::requestAhead(int32_t order) {
    if (!usableOrder(order)) return;
    CFFTPool& p = pool();
    p.wanted[order].fetch_add(1);
    p.wake.post();
}

void CFFTObject::wakeBuilder() { pool().wake.post(); }

bool CFFTObject::reserve(int32_t order, int32_t spare) {
    if (!usableOrder(order)) return false;
    CFFTPool& p = pool();
    p.start();
    for (int32_t cur = p.kept[order].load(); cur < spare && !p.kept[order].compare_exchange_weak(cur, spare);) {
    }
    while (freeCount(order) < spare) {
        CFFTObject* object = CFFTPool::build(order);
        if (!object) return false;
        p.push(object);
    }
    return true;
}

void CFFTObject::startBuilder() { pool().start(); }

void CFFTObject::setBuilderTask(bool (*task)()) {
    CFFTPool& p = pool();
    p.task.store(task, std::memory_order_release);
    p.wake.post();
}

void CFFTObject::release(CFFTObject* holder) {
    if (holder) pool().push(holder);
}

int64_t CFFTObject::builderPasses() { return pool().passes.load(std::memory_order_acquire); }

int32_t CFFTObject::freeIdle() {
    CFFTPool& p = pool();
    int32_t freed = 0;
    for (int32_t order = 0; order < kListCount; ++order) {
        p.wanted[order].store(0);
        while (p.counts[order].load(std::memory_order_relaxed) > p.kept[order].load(std::memory_order_relaxed)) {
            CFFTObject* object = p.pop(order);
            if (!object) break;
            CFFTPool::destroy(object);
            ++freed;
        }
    }
    return freed;
}

CFFTObject::CBuilderHold::CBuilderHold() { pool().passMutex.lock(); }

CFFTObject::CBuilderHold::~CBuilderHold() { pool().passMutex.unlock(); }

int32_t CFFTObject::freeCount(int32_t order) {
    if (order < 0 || order >= kListCount) return 0;
    return pool().counts[order].load(std::memory_order_relaxed);
}

}  // namespace qel

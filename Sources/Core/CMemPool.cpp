/*
 * Serves memory from several layers. Small requests pop a block from a pool of their size class,
 * which memPoolRefill feeds with chunks from malloc; larger ones get a malloc block of their own
 * with a small header. Above these sit a cache of large blocks made ahead of use, and pools of
 * reference-counted sample blocks. Free blocks carry the link to the next one in their own first
 * bytes, so the lists need no extra memory. The byte before a block names its class, which is how
 * memFree finds the way back.
 */
#include "Core/CMemPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qel {

// ---------------------------------------------------------------------------
// Lock-free stack

namespace {

// The tag counts changes of the head. Say a popper reads A with link B at tag 7, then others pop
// A, pop B and push A back: the head is A again, but the tag is 10, so the popper's swap fails
// instead of making the used B the head.
struct alignas(16) StackHead {
    void* head;
    uint64_t tag;
};

inline bool casHead(CLockFreeStack* s, StackHead expected, StackHead desired) {
    unsigned __int128 e, d;
    std::memcpy(&e, &expected, 16);
    std::memcpy(&d, &desired, 16);
    // Swaps pointer and tag as one value, so the stack must start with head and then tag, in
    // StackHead's order, and be aligned to 16 bytes.
    return __sync_bool_compare_and_swap(reinterpret_cast<unsigned __int128*>(s), e, d);
}

inline StackHead loadHead(const CLockFreeStack* s) {
    // The two halves may tear; the 16-byte compare-and-swap rejects a torn pair.
    StackHead h;
    h.tag = __atomic_load_n(&s->tag, __ATOMIC_ACQUIRE);
    h.head = __atomic_load_n(&s->head, __ATOMIC_ACQUIRE);
    return h;
}

// A popper may read the link of a block that another thread has just popped
// and begun to use; the value is then discarded because the head's tag has
// changed. The read is kept out of the race detector's view for that reason.
__attribute__((noinline, no_sanitize("thread"))) void* loadLink(void* block) {
    return *static_cast<void* volatile*>(block);
}

}  // namespace

void CLockFreeStack::push(void* block) {
    StackHead cur = loadHead(this);
    // The link must be in the block before the swap publishes it, and is written again on each try
    // because the head has moved.
    for (;;) {
        *static_cast<void**>(block) = cur.head;
        if (casHead(this, cur, StackHead{block, cur.tag + 1})) return;
        cur = loadHead(this);
    }
}

void* CLockFreeStack::pop() {
    StackHead cur = loadHead(this);
    for (;;) {
        if (!cur.head) return nullptr;
        void* next = loadLink(cur.head);
        if (casHead(this, cur, StackHead{next, cur.tag + 1})) return cur.head;
        cur = loadHead(this);
    }
}

// Detaches the whole list with one swap. The chain then belongs to the caller, who can walk its
// links without atomics.
void* CLockFreeStack::takeAll() {
    StackHead cur = loadHead(this);
    while (cur.head && !casHead(this, cur, StackHead{nullptr, cur.tag + 1})) cur = loadHead(this);
    return cur.head;
}

bool CLockFreeStack::empty() const { return __atomic_load_n(&head, __ATOMIC_ACQUIRE) == nullptr; }

// ---------------------------------------------------------------------------
// Pools

namespace {

struct CMemPoolTable {
    CMemPool pools[kMemPoolCount];

    CMemPoolTable() {
        // Class i holds blocks of (i + 1) * 16 bytes: 16 for class 0, 64 for class 3.
        // memBlockCapacity relies on the same formula.
        for (int i = 0; i < kMemPoolCount; ++i)
            memPoolInit(&pools[i], static_cast<size_t>(i + 1) * 16, static_cast<uint8_t>(i));
    }
    // Runs after every other static destructor of the process (first built,
    // last destroyed): the memory goes back to the system at unload only.
    ~CMemPoolTable() {
        for (auto& p : pools) memPoolFreeChunks(&p);
    }
};

__attribute__((init_priority(101))) CMemPoolTable gPools;
// The most free blocks a reserve asked each pool to hold: giving back keeps them.
std::atomic<int32_t> gPoolKept[kMemPoolCount];

// Raises the value and never lowers it. A failed exchange reloads `cur`, so the loop also ends
// once another thread has stored enough.
void raiseTo(std::atomic<int32_t>& kept, int32_t spare) {
    int32_t cur = kept.load(std::memory_order_relaxed);
    while (cur < spare && !kept.compare_exchange_weak(cur, spare, std::memory_order_relaxed)) {
    }
}

inline uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// Static TLS: a new thread's first touch allocates nothing, also in a loaded module.
[[gnu::tls_model("initial-exec")]] thread_local int64_t tSystemBlocks = 0;

}  // namespace

CMemPool* memPoolTable() { return gPools.pools; }

int64_t memThreadSystemBlocks() { return tSystemBlocks; }

void memPoolInit(CMemPool* pool, size_t blockSize, uint8_t classIndex) {
    pool->classIndex = classIndex;
    pool->nextChunkItems = 4;
    size_t size = blockSize & ~size_t(15);
    if (size < 16) size = 16;
    // The extra 16 bytes hold the class byte in front of the next block and keep blocks aligned:
    // 64-byte blocks lie 80 bytes apart.
    pool->stride = size + 16;
    if (pool->stride < 256)
        pool->maxChunkItems = 384;
    else if (pool->stride < 512)
        pool->maxChunkItems = 256;
    else if (pool->stride < 1024)
        pool->maxChunkItems = 64;
    else
        pool->maxChunkItems = 48;
}

// Adds one chunk, returns its first block and puts the others on the free list. Null when malloc
// fails; the pool is then unchanged.
void* memPoolRefill(CMemPool* pool) {
    while (pool->lock.test_and_set(std::memory_order_acquire)) {
        // Another thread is adding a chunk; its blocks will show up here.
        if (void* b = pool->freeList.pop()) return b;
    }

    const uint64_t items = pool->nextChunkItems;
    ++tSystemBlocks;
    // The 24 extra bytes cover the link to the previous chunk (8), the block count (4), and the
    // class byte and alignment before the first block.
    uint8_t* chunk = static_cast<uint8_t*>(std::malloc(pool->stride * items + 24));
    if (!chunk) {
        pool->lock.clear(std::memory_order_release);
        return nullptr;
    }
    *reinterpret_cast<void**>(chunk) = pool->chunks;
    // memPoolTrim reads the count back to learn where the chunk's blocks end.
    const uint32_t count = static_cast<uint32_t>(items);
    std::memcpy(chunk + 8, &count, 4);
    pool->chunks = chunk;

    // A chunk at a multiple of 16 has its first block at chunk + 16, one that is 8 off at chunk +
    // 24. Either way the class byte before it lies clear of the 12 header bytes.
    uint8_t* first = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(chunk + 25) & ~uintptr_t(15));
    // Written once for the chunk's whole life; taking and freeing blocks leaves it alone.
    for (uint64_t k = 0; k < items; ++k) (first + k * pool->stride)[-1] = pool->classIndex;
    for (uint64_t k = 1; k < items; ++k) pool->freeList.push(first + k * pool->stride);

    // The bound is tested before the step, not after: with a bound of 48 the sizes run 4, 6, 9,
    // 14, 22, 35, 56 and stay at 56.
    if (pool->nextChunkItems < pool->maxChunkItems) pool->nextChunkItems += pool->nextChunkItems * 10 / 16;

    pool->lock.clear(std::memory_order_release);
    return first;
}

// Takes no lock and ends the life of all the pool's blocks, used ones included, so nobody may be
// using the pool.
void memPoolFreeChunks(CMemPool* pool) {
    void* c = pool->chunks;
    while (c) {
        void* prev = *static_cast<void**>(c);
        std::free(c);
        c = prev;
    }
    pool->chunks = nullptr;
    pool->freeList.head = nullptr;
    pool->nextChunkItems = 4;
}

namespace {

// The blocks of one chunk, how many of them are free, and whether it goes.
struct ChunkSpan {
    uint8_t* chunk;
    uintptr_t first, end;
    uint32_t items, free;
    bool drop;
};

// Needs spans sorted by first address. Finds the first span that starts above the block and steps
// back one; null when the block lies in none.
ChunkSpan* spanOf(std::vector<ChunkSpan>& spans, void* block) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(block);
    auto it =
        std::upper_bound(spans.begin(), spans.end(), a, [](uintptr_t x, const ChunkSpan& s) { return x < s.first; });
    if (it == spans.begin()) return nullptr;
    --it;
    return a < it->end ? &*it : nullptr;
}

}  // namespace

// Returns wholly free chunks to the system while at least `keep` free blocks remain, and tells how
// many bytes went.
size_t memPoolTrim(CMemPool* pool, int64_t keep) {
    // Keeps refills and other trims out; pushes and pops go on meanwhile.
    while (pool->lock.test_and_set(std::memory_order_acquire)) {
    }
    // A block freed after this is not in the chain, so its chunk counts as partly used and stays.
    void* freeBlocks = pool->freeList.takeAll();
    std::vector<ChunkSpan> spans;
    for (void* c = pool->chunks; c; c = *static_cast<void**>(c)) {
        uint8_t* chunk = static_cast<uint8_t*>(c);
        uint32_t items = 0;
        std::memcpy(&items, chunk + 8, 4);
        const uintptr_t first = reinterpret_cast<uintptr_t>(chunk + 25) & ~uintptr_t(15);
        spans.push_back(ChunkSpan{chunk, first, first + items * pool->stride, items, 0, false});
    }
    std::sort(spans.begin(), spans.end(), [](const ChunkSpan& a, const ChunkSpan& b) { return a.first < b.first; });
    int64_t freeCount = 0;
    for (void* b = freeBlocks; b; b = *static_cast<void**>(b), ++freeCount)
        if (ChunkSpan* s = spanOf(spans, b)) ++s->free;
    for (ChunkSpan& s : spans) {
        // With 30 free blocks and keep = 10, a free chunk of 22 stays, as 8 would be left; one of
        // 14 goes and leaves 16.
        if (s.free < s.items || freeCount - s.items < keep) continue;
        s.drop = true;
        freeCount -= s.items;
    }
    // The blocks of chunks that stay go back; then the chain keeps those.
    for (void* b = freeBlocks; b;) {
        void* next = *static_cast<void**>(b);
        const ChunkSpan* s = spanOf(spans, b);
        if (!s || !s->drop) pool->freeList.push(b);
        b = next;
    }
    // The free chain had to be walked to its end first, because its links lie in the chunks that
    // are freed here. `link` is the place where the next chunk that stays gets written.
    void** link = &pool->chunks;
    size_t given = 0;
    for (void* c = pool->chunks; c;) {
        void* prev = *static_cast<void**>(c);
        // Up to 15 bytes past the start of the first block, so the search lands in this chunk's
        // span.
        const ChunkSpan* s = spanOf(spans, static_cast<uint8_t*>(c) + 25);
        if (s && s->drop) {
            given += pool->stride * s->items + 24;
            std::free(c);
        } else {
            *link = c;
            link = static_cast<void**>(c);
        }
        c = prev;
    }
    *link = nullptr;
    pool->lock.clear(std::memory_order_release);
    return given;
}

void* memAllocLarge(size_t n) {
    // Keeps n + 25 from wrapping round to a small size.
    if (n > SIZE_MAX - 25) return nullptr;
    ++tSystemBlocks;
    uint8_t* sys = static_cast<uint8_t*>(std::malloc(n + 25));
    if (!sys) return nullptr;
    for (int i = 0; i < 16; ++i) sys[i] = static_cast<uint8_t>(i);
    uint8_t* block = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(sys + 25) & ~uintptr_t(15));
    // The distance back to the start of the malloc block, for memFree. With sys at a multiple of
    // 16, block is sys + 16 and the byte is 6; block - 10 - 6 is sys again. The 8 bytes after it
    // hold the size, the last one the class.
    block[-10] = static_cast<uint8_t>(block - 10 - sys);
    uint64_t size = n;
    std::memcpy(block - 9, &size, 8);
    block[-1] = kMemLargeClass;
    return block;
}

// The form that can fail: null when the system has no memory. Just an empty pool or a large
// request reaches malloc.
void* memTryAlloc(size_t n) {
    int idx = memPoolIndex(n);
    if (idx < 0) return memAllocLarge(n);
    CMemPool* pool = &gPools.pools[idx];
    if (void* b = pool->freeList.pop()) return b;
    return memPoolRefill(pool);
}

namespace {

// The callers of the plain forms have no error path: stop here rather than
// hand out null.
[[noreturn]] void memOutOfMemory(size_t n) {
    std::fprintf(stderr, "qel: out of memory (%zu bytes requested)\n", n);
    std::abort();
}

}  // namespace

void* memAlloc(size_t n) {
    void* b = memTryAlloc(n);
    if (!b) memOutOfMemory(n);
    return b;
}

void memFree(void* block) {
    uint8_t cls = memBlockClass(block);
    if (cls != kMemLargeClass) {
        // Goes to the pool's list, not to the system; memPoolTrim or the unload returns whole
        // chunks.
        gPools.pools[cls].freeList.push(block);
        return;
    }
    uint8_t* b = bytes(block);
    std::free(b - 10 - b[-10]);
}

// Pool blocks report their class size, so 50 bytes taken from class 3 report 64; large blocks
// report exactly the size requested.
size_t memBlockCapacity(const void* block) {
    uint8_t cls = memBlockClass(block);
    if (cls != kMemLargeClass) return (static_cast<size_t>(cls) + 1) * 16;
    uint64_t size;
    std::memcpy(&size, static_cast<const uint8_t*>(block) - 9, 8);
    return size;
}

void* memRealloc(void* block, size_t n) {
    if (!block) return memAlloc(n);
    size_t cap = memBlockCapacity(block);
    // Any other size moves the data, also when shrinking, so the old address must not be used
    // afterwards.
    if (cap == n) return block;
    void* nb = memAlloc(n);
    std::memcpy(nb, block, cap < n ? cap : n);
    memFree(block);
    return nb;
}

// Does not call malloc: null when the list is empty or no pool serves the size.
void* memPoolTake(size_t n) {
    const int idx = memPoolIndex(n);
    return idx < 0 ? nullptr : gPools.pools[idx].freeList.pop();
}

bool memPoolReserve(size_t n, int32_t spare) {
    const int idx = memPoolIndex(n);
    if (idx < 0) return false;
    CMemPool* pool = &gPools.pools[idx];
    raiseTo(gPoolKept[idx], spare);
    // Takes `spare` blocks, refilling as needed, and gives them back.
    void* taken = nullptr;
    bool ok = true;
    // The blocks are all held at once; taking and returning them one by one could meet the same
    // block each time. After a failure, those obtained still go back to the list.
    for (int32_t i = 0; i < spare; ++i) {
        void* b = pool->freeList.pop();
        if (!b) b = memPoolRefill(pool);
        if (!b) {
            ok = false;
            break;
        }
        *static_cast<void**>(b) = taken;
        taken = b;
    }
    while (taken) {
        void* next = *static_cast<void**>(taken);
        pool->freeList.push(taken);
        taken = next;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Cached large blocks

namespace {

struct CMemCache {
    CLockFreeStack free[kMemCacheClasses];
    // Kept beside the lists, not in step with them: a count can briefly differ from its list while
    // threads take and give.
    std::atomic<int32_t> freeCount[kMemCacheClasses] = {};
    std::atomic<int32_t> missed[kMemCacheClasses] = {};
    // The most free blocks a reserve asked each class to hold.
    std::atomic<int32_t> kept[kMemCacheClasses] = {};
    std::atomic<void (*)()> missHook{nullptr};

    ~CMemCache() {
        for (CLockFreeStack& s : free)
            while (void* b = s.pop()) memFree(b);
    }
};

// Built after gPools and destroyed before it.
__attribute__((init_priority(102))) CMemCache gCache;

// Written through on the making thread, so that the thread that takes the
// block meets no page fault.
void* newCacheBlock(int cls) {
    const size_t bytes = memCacheCapacity(cls);
    void* b = memAllocLarge(bytes);
    if (b) std::memset(b, 0, bytes);
    return b;
}

void noteMiss(int cls) {
    // The miss is counted before the hook runs, so a refill that the hook sets off finds it. The
    // hook runs on the thread that missed.
    gCache.missed[cls].fetch_add(1, std::memory_order_relaxed);
    if (void (*hook)() = gCache.missHook.load(std::memory_order_acquire)) hook();
}

void giveToClass(int cls, void* block) {
    gCache.free[cls].push(block);
    gCache.freeCount[cls].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// 576 bytes for class 0, 1088 for class 1, 4160 for class 3.
size_t memCacheCapacity(int cls) { return (size_t(512) << cls) + 64; }

// The smallest class that fits, so 600 bytes go to class 1; -1 when the size is beyond the last.
int memCacheClass(size_t n) {
    for (int c = 0; c < kMemCacheClasses; ++c)
        if (n <= memCacheCapacity(c)) return c;
    return -1;
}

bool memCacheReserve(size_t n, int32_t spare) {
    const int cls = memCacheClass(n);
    if (cls < 0) return false;
    // Recorded before any block is made, so memGiveBack spares this many.
    raiseTo(gCache.kept[cls], spare);
    while (gCache.freeCount[cls].load(std::memory_order_relaxed) < spare) {
        void* b = newCacheBlock(cls);
        if (!b) return false;
        giveToClass(cls, b);
    }
    return true;
}

// Does not allocate. An empty list notes a miss, which memCacheRefill can make good on another
// thread; a size beyond the classes is not noted.
void* memCacheTake(size_t n) {
    const int cls = memCacheClass(n);
    if (cls < 0) return nullptr;
    void* b = gCache.free[cls].pop();
    if (b)
        gCache.freeCount[cls].fetch_sub(1, std::memory_order_relaxed);
    else
        noteMiss(cls);
    return b;
}

void memCacheSetMissHook(void (*hook)()) { gCache.missHook.store(hook, std::memory_order_release); }

// Makes a block when the list is empty, so unlike memCacheTake it may call malloc, and it notes no
// miss.
void* memCacheAlloc(size_t n) {
    const int cls = memCacheClass(n);
    if (cls < 0) return nullptr;
    if (void* b = gCache.free[cls].pop()) {
        gCache.freeCount[cls].fetch_sub(1, std::memory_order_relaxed);
        return b;
    }
    return newCacheBlock(cls);
}

bool memIsCacheBlock(const void* block) {
    if (memBlockClass(block) != kMemLargeClass) return false;
    const size_t cap = memBlockCapacity(block);
    const int cls = memCacheClass(cap);
    // Cached blocks are known by size alone: a large block counts as one when its size is exactly
    // a class capacity.
    return cls >= 0 && memCacheCapacity(cls) == cap;
}

// The block must satisfy memIsCacheBlock, since its capacity picks the list.
void memCacheGive(void* block) { giveToClass(memCacheClass(memBlockCapacity(block)), block); }

bool memCacheRefill() {
    bool made = false;
    for (int c = 0; c < kMemCacheClasses; ++c) {
        // Takes over the misses noted so far and makes one block for each; later ones wait for the
        // next call.
        for (int32_t n = gCache.missed[c].exchange(0, std::memory_order_relaxed); n > 0; --n) {
            void* b = newCacheBlock(c);
            if (!b) return made;
            giveToClass(c, b);
            made = true;
        }
    }
    return made;
}

int32_t memCacheFreeCount(int cls) {
    return cls >= 0 && cls < kMemCacheClasses ? gCache.freeCount[cls].load(std::memory_order_relaxed) : 0;
}

// Frees cached blocks and pool chunks beyond what the reserves asked to keep. Noted misses are
// dropped too, so the next refill does not bring back what was just freed.
size_t memGiveBack() {
    size_t given = 0;
    for (int c = 0; c < kMemCacheClasses; ++c) {
        gCache.missed[c].store(0, std::memory_order_relaxed);
        while (gCache.freeCount[c].load(std::memory_order_relaxed) > gCache.kept[c].load(std::memory_order_relaxed)) {
            void* b = gCache.free[c].pop();
            if (!b) break;
            gCache.freeCount[c].fetch_sub(1, std::memory_order_relaxed);
            given += memBlockCapacity(b);
            memFree(b);
        }
    }
    for (int i = 0; i < kMemPoolCount; ++i)
        given += memPoolTrim(&gPools.pools[i], gPoolKept[i].load(std::memory_order_relaxed));
    return given;
}

// ---------------------------------------------------------------------------
// Reference-counted sample blocks

void* sampleBufferAcquire(CSampleBufferPool* pool, uint32_t bytesWanted) {
    constexpr uint32_t kHeader = 48;  // keeps the data 16-byte aligned
    if (bytesWanted <= 65536) {
        // Steps of 512 bytes: 1 to 512 give bucket 0, 513 gives 1, 65536 gives 127.
        const uint32_t bucket = bytesWanted == 0 ? 0 : (bytesWanted - 1) >> 9;
        // Its own list first, else a block of a larger list of up to eight
        // times its size (it goes back to that list): any length a block is
        // cut to finds the blocks reserved for the longest.
        const uint32_t last = std::min<uint32_t>(8 * (bucket + 1) - 1, CSampleBufferPool::kSmallBuckets - 1);
        for (uint32_t b = bucket; b <= last; ++b) {
            if (void* block = pool->buckets[b]) {
                pool->buckets[b] = *static_cast<void**>(block);
                // refCount needs no write: refBlockRelease leaves it at 1 on a block that goes
                // back to its list.
                sampleBlockHeader(block)->replaced = 0;
                return block;
            }
        }
        // Sized by the bucket, not the request, so that later requests of the same bucket can
        // reuse the block.
        const uint32_t cap = (bucket + 1) * CSampleBufferPool::kBucketBytes;
        void* base =
            cap <= CSampleBufferPool::kMaxPooledCapacity ? memTryAlloc(cap + kHeader) : memAllocLarge(cap + kHeader);
        if (!base) return nullptr;
        void* block = bytes(base) + kHeader;
        *sampleBlockHeader(block) = CSampleBlockHeader{base, pool->buckets, bucket, cap, 1, 0};
        return block;
    }
    void*& largeHead = pool->buckets[CSampleBufferPool::kLargeBucket];
    // Tries the first large block alone. One that is too small is freed, not put back: a
    // 100000-byte block goes when 120000 are wanted.
    if (void* head = largeHead) {
        largeHead = *static_cast<void**>(head);
        if (sampleBlockHeader(head)->capacity >= bytesWanted) {
            sampleBlockHeader(head)->replaced = 0;
            return head;
        }
        memFree(sampleBlockHeader(head)->base);
    }
    // Widened first, because a 32-bit sum could wrap for sizes near 4 GiB.
    void* base = memAllocLarge(static_cast<size_t>(bytesWanted) + kHeader);
    if (!base) return nullptr;
    void* block = bytes(base) + kHeader;
    *sampleBlockHeader(block) = CSampleBlockHeader{
        base, pool->buckets, static_cast<uint32_t>(CSampleBufferPool::kLargeBucket), bytesWanted, 1, 0};
    return block;
}

bool sampleBufferReserve(CSampleBufferPool* pool, uint32_t bytes, int32_t count) {
    // Takes `count` blocks (the list's own first) and gives them back.
    void* taken = nullptr;
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        void* block = sampleBufferAcquire(pool, bytes);
        if (!block) {
            ok = false;
            break;
        }
        *static_cast<void**>(block) = taken;
        taken = block;
    }
    while (taken) {
        void* next = *static_cast<void**>(taken);
        // Files each block under the bucket in its header, which may be a larger one than this
        // size asks for.
        refBlockRelease(taken);
        taken = next;
    }
    return ok;
}

void refBlockRelease(void* block) {
    CSampleBlockHeader* h = sampleBlockHeader(block);
    // The last holder does not count down to 0; the block enters the list with a count of 1, ready
    // for the next acquire.
    if (h->refCount != 1) {
        --h->refCount;
        return;
    }
    // The list belongs to the pool that made the block and is changed without a lock, so a pool's
    // acquires and releases must not overlap.
    void** head = &h->owner[h->bucket];
    *static_cast<void**>(block) = *head;
    *head = block;
}

// Frees the blocks that lie in the lists. A block still in use points to these lists through its
// header, so it must be released before the pool goes.
CSampleBufferPool::~CSampleBufferPool() {
    for (void*& head : buckets) {
        while (head) {
            // Read before memFree, because the link lies inside the block.
            void* next = *static_cast<void**>(head);
            memFree(sampleBlockHeader(head)->base);
            head = next;
        }
    }
}

}  // namespace qel

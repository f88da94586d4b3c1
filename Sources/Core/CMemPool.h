// Process-wide pooled allocator: kMemPoolCount size classes of 16 bytes with
// lock-free free lists, and large blocks from the system allocator behind the
// same header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qel {

constexpr int kMemPoolCount = 255;
constexpr size_t kMemPoolMaxBlock = kMemPoolCount * 16;  // 4,080 bytes
constexpr uint8_t kMemLargeClass = 255;

// Lock-free LIFO of free blocks; the link lives in the first 8 bytes of each
// block. The head is a pointer plus a change counter swapped together with a
// 16-byte compare-and-swap, so a pop never succeeds on a stale head (ABA).
struct alignas(16) CLockFreeStack {
    void* head = nullptr;
    uint64_t tag = 0;

    void push(void* block);
    void* pop();
    // Empties the stack; its former head, the rest linked behind it.
    void* takeAll();
    bool empty() const;
};

// One size class. Only the growth of a pool takes its spin lock.
struct CMemPool {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    uint64_t maxChunkItems = 0;
    uint64_t stride = 0;
    uint64_t nextChunkItems = 0;
    // Newest chunk; its first 8 bytes link the previous one, the next 4 hold
    // its item count.
    void* chunks = nullptr;
    CLockFreeStack freeList;
    uint8_t classIndex = 0;
};

void memPoolInit(CMemPool* pool, size_t blockSize, uint8_t classIndex);
// One block of the pool; null when the system gives no memory for a chunk.
void* memPoolRefill(CMemPool* pool);
void memPoolFreeChunks(CMemPool* pool);
// Gives chunks whose blocks are all free back to the system, as long as the
// free list keeps at least `keep` blocks; the bytes given. The free list is
// empty meanwhile: no other thread may take blocks of
// the pool (its takers would grow it or get none, and a pop begun before
// could read a freed chunk).
size_t memPoolTrim(CMemPool* pool, int64_t keep = 0);

// Any thread, the audio thread included (pooled sizes never lock).
// memAlloc and memRealloc never return null: when the system has no memory
// they report it on stderr and abort. Callers that can report an error use
// memTryAlloc and treat null as "out of memory".
void* memAlloc(size_t n);
void* memRealloc(void* block, size_t n);
void* memTryAlloc(size_t n);  // null when the system has no memory
// A large block of n bytes, or null when the system has no memory.
void* memAllocLarge(size_t n);
void memFree(void* block);  // block must not be null

// Usable bytes of a block: the pool's block size, or a large block's size.
size_t memBlockCapacity(const void* block);
// Class byte of a block: below kMemPoolCount for pooled blocks, kMemLargeClass
// for large ones.
inline uint8_t memBlockClass(const void* block) { return static_cast<const uint8_t*>(block)[-1]; }
// Pool index serving a request of n bytes, or -1 for a large block.
inline int memPoolIndex(size_t n) {
    if (n > kMemPoolMaxBlock) return -1;
    return n == 0 ? 0 : static_cast<int>((n + 15) / 16 - 1);
}

// The global pool table (tests inspect it).
CMemPool* memPoolTable();
// System blocks (pool chunks and large blocks) that the calling thread took
// so far (tests, diagnostics).
int64_t memThreadSystemBlocks();

// Off a real-time thread: the free list of the pool serving n bytes holds at
// least `spare` blocks afterwards (at that moment; other threads go on taking
// and giving). False when the system gives no memory or n is above the pools.
bool memPoolReserve(size_t n, int32_t spare);
// Any thread, no system call: a free block of the pool serving n bytes, or
// null when its free list is empty or n is above the pools.
void* memPoolTake(size_t n);

// Large blocks for threads that must not call the system allocator: a few
// fixed capacities, made off those threads (memCacheReserve, memCacheRefill)
// and taken and given back on any thread without a system call. A cached
// block goes back to the system only when the library is unloaded.
constexpr int kMemCacheClasses = 15;
// Capacity of class c: (512 << c) + 64 bytes, 576 bytes to 8 MiB + 64.
size_t memCacheCapacity(int cls);
// Smallest class holding n bytes, or -1 above the largest.
int memCacheClass(size_t n);
// Off a real-time thread: the class of n holds at least `spare` free blocks.
// False when memory runs out or n is above the largest class.
bool memCacheReserve(size_t n, int32_t spare);
// Any thread, no system call: a free block of n's class, or null; a miss is
// noted for the next memCacheRefill, and the miss hook is called.
void* memCacheTake(size_t n);
// The function memCacheTake calls after it noted a miss (null: none); it runs
// on the taking thread, so it must not block, lock or allocate.
void memCacheSetMissHook(void (*hook)());
// Off a real-time thread: a block of n's class, from the cache or new; null
// when memory runs out or n is above the largest class.
void* memCacheAlloc(size_t n);
// Any thread, no system call: a block of memCacheTake or memCacheAlloc back
// to its class.
void memCacheGive(void* block);
// True for a block that memCacheTake or memCacheAlloc handed out.
bool memIsCacheBlock(const void* block);
// Off a real-time thread: makes one block for every miss noted since the
// last call; true when it made any.
bool memCacheRefill();
// Free blocks of a class (tests, diagnostics).
int32_t memCacheFreeCount(int cls);

// While no other thread uses the pools or caches: every pool trimmed and the
// free cached blocks freed, down to what the reserves asked to hold, and the
// noted misses dropped; the bytes given back.
size_t memGiveBack();

// Reference-counted sample blocks for the DSP delay lines. The 32 bytes before
// a block hold this header. All holders of one sample-buffer pool use it from
// one thread at a time: nothing here is atomic.
struct CSampleBlockHeader {
    void* base;    // underlying pool or large block
    void** owner;  // the owning sample-buffer pool's free-list heads
    uint32_t bucket;
    uint32_t capacity;  // bytes
    uint32_t refCount;
    // Samples of the block that stand for host samples the input conversion
    // replaced; 0 from every acquire, summed by the graph's mixes and copies.
    uint32_t replaced;
};
static_assert(sizeof(CSampleBlockHeader) == 32, "sample block header is 32 bytes");

inline CSampleBlockHeader* sampleBlockHeader(void* block) {
    return reinterpret_cast<CSampleBlockHeader*>(static_cast<uint8_t*>(block) - 32);
}

// A sample-buffer pool: one free list per bucket of kBucketBytes up to 65,536
// bytes, and one more list of larger blocks of any capacity.
struct CSampleBufferPool {
    static constexpr int kBucketBytes = 512;
    static constexpr int kSmallBuckets = 65536 / kBucketBytes;
    static constexpr int kLargeBucket = kSmallBuckets;
    // Blocks up to this capacity come from the memory pools, larger ones from
    // the large-block allocation.
    static constexpr uint32_t kMaxPooledCapacity = 3584;

    void* buckets[kSmallBuckets + 1] = {};

    CSampleBufferPool() = default;
    CSampleBufferPool(const CSampleBufferPool&) = delete;
    CSampleBufferPool& operator=(const CSampleBufferPool&) = delete;
    ~CSampleBufferPool();  // frees every cached block
};

// Returns a block of at least `bytes` bytes with a reference count of 1 and a
// replaced count of 0, or null when the system has no memory. Up to 65,536
// bytes the head of the bucket's list is reused, else the head of the nearest
// non-empty larger list of at most eight times the bucket's capacity (the
// block keeps its list); above, the head of the large list is reused when it
// is big enough and freed otherwise (the rest of that list is not searched).
void* sampleBufferAcquire(CSampleBufferPool* pool, uint32_t bytes);
// The pool's list for `bytes` holds at least `count` blocks afterwards (from
// the thread that owns the pool, or while it is idle); false when memory
// runs out.
bool sampleBufferReserve(CSampleBufferPool* pool, uint32_t bytes, int32_t count);
// The replaced-sample count of a block (see CSampleBlockHeader).
inline uint32_t& sampleBlockReplaced(void* block) { return sampleBlockHeader(block)->replaced; }
// Adds one holder.
inline void refBlockRetain(void* block) { ++sampleBlockHeader(block)->refCount; }
// Drops one holder; the last one pushes the block onto its list (its count
// stays 1). Never frees memory.
void refBlockRelease(void* block);

}  // namespace qel

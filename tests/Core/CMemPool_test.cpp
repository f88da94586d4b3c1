#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "support/PageFaults.h"

// Failed system allocations must come back as null here, not end the run.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#elif defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

using namespace qel;

namespace {

// Pops every free block of a pool so that the next allocation refills it.
std::vector<void*> drain(CMemPool* pool) {
    std::vector<void*> out;
    while (void* b = pool->freeList.pop()) out.push_back(b);
    return out;
}

// Lets the process map only `extra` more bytes (in a death test's child).
[[maybe_unused]] void limitAddressSpace(size_t extra) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
}

uint32_t adler32Of(const uint8_t* b, size_t n) {
    uint32_t a = 1, c = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + b[i]) % 65521;
        c = (c + a) % 65521;
    }
    return c << 16 | a;
}

void putU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The header of a compressed block (zlib or LZ4 form) of tag 'tst1' that
// announces `raw` bytes, then a few bytes of stream.
[[maybe_unused]] std::vector<uint8_t> announcingBlock(bool lz4, uint32_t raw) {
    std::vector<uint8_t> b = {'t', 's', 't', '1'};
    std::vector<uint8_t> sizes;
    putU32(sizes, raw);
    if (lz4) putU32(sizes, 8);
    b.insert(b.end(), sizes.begin(), sizes.end());
    putU32(b, adler32Of(sizes.data(), sizes.size()));
    // A zlib block carries as many bytes as could inflate to its size, so that
    // only the allocation can refuse it.
    b.resize(b.size() + (lz4 ? 8 : raw / kDeflateMaxRatio + 8), 0);
    return b;
}

}  // namespace

TEST(MemPool, RequestSizesPickTheirClass) {
    struct Case {
        size_t bytes;
        int cls;
    } cases[] = {{0, 0}, {1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {4080, 254}, {4081, 255}, {100000, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        void* b = memAlloc(c.bytes);
        EXPECT_EQ(memBlockClass(b), c.cls);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        EXPECT_GE(memBlockCapacity(b), c.bytes);
        if (c.cls < 255) {
            EXPECT_EQ(memBlockCapacity(b), (static_cast<size_t>(c.cls) + 1) * 16);
        } else {
            EXPECT_EQ(memBlockCapacity(b), c.bytes);
        }
        std::memset(b, 0xAB, c.bytes);
        memFree(b);
    }
}

TEST(MemPool, InitSetsStrideAndChunkLimit) {
    struct Case {
        size_t blockSize;
        uint64_t stride;
        uint64_t maxItems;
    } cases[] = {{16, 32, 384},   {224, 240, 384},  {240, 256, 256},  {480, 496, 256}, {496, 512, 64},
                 {992, 1008, 64}, {1008, 1024, 48}, {4080, 4096, 48}, {5, 32, 384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        CMemPool pool;
        memPoolInit(&pool, c.blockSize, 7);
        EXPECT_EQ(pool.stride, c.stride);
        EXPECT_EQ(pool.maxChunkItems, c.maxItems);
        EXPECT_EQ(pool.nextChunkItems, 4u);
        EXPECT_EQ(pool.classIndex, 7);
    }
}

TEST(MemPool, ChunksGrowByTenSixteenthsUntilTheLimit) {
    // A private pool of the 1,024-byte class (stride 1,040).
    CMemPool pool;
    memPoolInit(&pool, 1024, 63);
    const uint64_t expected[] = {4, 6, 9, 14, 22, 35, 56, 56, 56};
    std::vector<void*> held;
    for (uint64_t items : expected) {
        SCOPED_TRACE(items);
        ASSERT_TRUE(pool.freeList.empty());
        void* b = memPoolRefill(&pool);
        EXPECT_EQ(static_cast<uint8_t*>(b)[-1], 63);
        // One block returned, the rest on the free list; the last pushed pops first.
        std::vector<void*> rest = drain(&pool);
        EXPECT_EQ(rest.size(), items - 1);
        if (!rest.empty()) {
            EXPECT_EQ(static_cast<uint8_t*>(rest.front()) - static_cast<uint8_t*>(b),
                      static_cast<ptrdiff_t>((items - 1) * 1040));
        }
        held.push_back(b);
        held.insert(held.end(), rest.begin(), rest.end());
    }
    memPoolFreeChunks(&pool);
    EXPECT_EQ(pool.chunks, nullptr);
}

TEST(MemPool, SmallClassSequenceStopsAtFirstCountReachingMax) {
    CMemPool pool;
    memPoolInit(&pool, 16, 0);  // max 384
    std::vector<uint64_t> seen;
    for (int i = 0; i < 13; ++i) {
        seen.push_back(pool.nextChunkItems);
        memPoolRefill(&pool);
        drain(&pool);
    }
    const std::vector<uint64_t> expected = {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 386, 386};
    EXPECT_EQ(seen, expected);
    memPoolFreeChunks(&pool);
}

// Chunks whose blocks are all free go back to the system while the free list
// keeps what it must; a chunk with a block in use stays, its other blocks free.
TEST(MemPool, TrimGivesBackOnlyChunksWithoutBlocksInUse) {
    CMemPool pool;
    memPoolInit(&pool, 64, 3);  // stride 80
    // Chunks of 4, 6 and 9 blocks.
    std::vector<void*> chunk[3];
    for (auto& blocks : chunk) {
        blocks.push_back(memPoolRefill(&pool));
        for (void* b : drain(&pool)) blocks.push_back(b);
    }
    void* held = chunk[1][2];
    for (const auto& blocks : chunk)
        for (void* b : blocks)
            if (b != held) pool.freeList.push(b);
    // 18 free blocks, 10 to keep: of the free chunks only the 4 blocks go.
    EXPECT_EQ(memPoolTrim(&pool, 10), size_t(4 * 80 + 24));
    EXPECT_EQ(drain(&pool).size(), 14u);
    for (const auto& blocks : {chunk[1], chunk[2]})
        for (void* b : blocks)
            if (b != held) pool.freeList.push(b);
    EXPECT_EQ(memPoolTrim(&pool), size_t(9 * 80 + 24));
    ASSERT_NE(pool.chunks, nullptr);
    EXPECT_EQ(*static_cast<void**>(pool.chunks), nullptr);
    std::vector<void*> left = drain(&pool);
    std::sort(left.begin(), left.end());
    std::vector<void*> expected;
    for (void* b : chunk[1])
        if (b != held) expected.push_back(b);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    // Growth goes on where it was.
    EXPECT_EQ(pool.nextChunkItems, 14u);
    // With nothing in use the last chunk goes too; the pool still serves.
    for (void* b : left) pool.freeList.push(b);
    pool.freeList.push(held);
    EXPECT_EQ(memPoolTrim(&pool), size_t(6 * 80 + 24));
    EXPECT_EQ(pool.chunks, nullptr);
    EXPECT_TRUE(pool.freeList.empty());
    void* again = memPoolRefill(&pool);
    EXPECT_EQ(static_cast<uint8_t*>(again)[-1], 3);
    memPoolFreeChunks(&pool);
}

// Giving back frees the cached blocks beyond what reserves asked to hold, and
// drops the misses noted: the next refill makes nothing.
TEST(MemCache, GivingBackKeepsWhatReservesAsked) {
    const size_t bytes = (size_t(512) << 14) + 64;
    const int cls = memCacheClass(bytes);
    ASSERT_TRUE(memCacheReserve(bytes, 1));
    std::vector<void*> blocks;
    while (memCacheFreeCount(cls) > 0) blocks.push_back(memCacheTake(bytes));
    EXPECT_EQ(memCacheTake(bytes), nullptr);
    for (int i = 0; i < 3; ++i) blocks.push_back(memCacheAlloc(bytes));
    for (void* b : blocks) memCacheGive(b);
    EXPECT_GE(memCacheFreeCount(cls), 4);
    EXPECT_GE(memGiveBack(), 3 * bytes);
    EXPECT_EQ(memCacheFreeCount(cls), 1);
    EXPECT_FALSE(memCacheRefill());
    EXPECT_TRUE(memCacheReserve(bytes, 1));
}

TEST(MemPool, FreedBlocksAreReused) {
    void* a = memAlloc(48);
    memFree(a);
    void* b = memAlloc(48);
    EXPECT_EQ(a, b);  // LIFO
    memFree(b);
}

TEST(MemPool, ReallocKeepsContent) {
    uint8_t* b = static_cast<uint8_t*>(memAlloc(32));
    for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i + 1);

    EXPECT_EQ(memRealloc(b, 32), b);  // exact capacity: same block

    uint8_t* smaller = static_cast<uint8_t*>(memRealloc(b, 20));
    EXPECT_NE(smaller, b);
    EXPECT_EQ(memBlockClass(smaller), 1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(smaller[i], i + 1);

    uint8_t* c = static_cast<uint8_t*>(memAlloc(32));
    for (int i = 0; i < 32; ++i) c[i] = static_cast<uint8_t>(100 + i);
    uint8_t* large = static_cast<uint8_t*>(memRealloc(c, 5000));
    EXPECT_EQ(memBlockClass(large), 255);
    EXPECT_EQ(memBlockCapacity(large), 5000u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(large[i], 100 + i);
    EXPECT_EQ(memRealloc(large, 5000), large);

    void* fresh = memRealloc(nullptr, 40);
    EXPECT_EQ(memBlockClass(fresh), 2);

    memFree(smaller);
    memFree(large);
    memFree(fresh);
}

TEST(MemPool, LargeBlockHeaderFindsItsAllocationForEveryAlignment) {
    // The system allocator's alignment varies with the size; cover many sizes
    // so that blocks land 10 to 25 bytes into their allocation.
    std::vector<void*> blocks;
    for (size_t n = 4081; n < 4081 + 64; ++n) {
        uint8_t* b = static_cast<uint8_t*>(memAllocLarge(n));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        uint8_t offset = b[-10];
        EXPECT_LE(offset, 15);
        uint64_t stored;
        std::memcpy(&stored, b - 9, 8);
        EXPECT_EQ(stored, n);
        EXPECT_EQ(b[-1], 255);
        std::memset(b, 0xCD, n);
        blocks.push_back(b);
    }
    for (void* b : blocks) memFree(b);  // ASan flags a wrong base address
}

TEST(MemPool, FailedSystemAllocationIsNullNeverWrittenThrough) {
    const size_t tooLarge[] = {size_t(1) << 60, SIZE_MAX - 8};  // refused; wraps past the header
    for (size_t n : tooLarge) {
        SCOPED_TRACE(n);
        EXPECT_EQ(memAllocLarge(n), nullptr);
        EXPECT_EQ(memTryAlloc(n), nullptr);
    }
    // Callers without an error path stop with a message instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(memAlloc(size_t(1) << 60), "out of memory");
}

// Under a memory limit, compressed blocks that announce more than the
// system gives are reported by their readers, and a sample block request
// comes back null.
TEST(MemPool, ReadersReportBlocksTheSystemCannotHold) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings do not fit an address-space limit";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool lz4 : {false, true}) {
        SCOPED_TRACE(lz4 ? "LZ4" : "zlib");
        const std::vector<uint8_t> block = announcingBlock(lz4, 200u << 20);
        EXPECT_EXIT(
            {
                limitAddressSpace(64u << 20);
                CMemoryReader in(block.data(), static_cast<int32_t>(block.size()));
                CByteBuffer out;
                CErrorTrace* e =
                    lz4 ? in.readCompressedDataLZ4(out, makeTag("tst1")) : in.readCompressedData(out, makeTag("tst1"));
                const bool reported = e && std::strstr(e->lines[0].toUtf8().c8(), "Not enough memory") != nullptr;
                std::_Exit(reported ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    CSampleBufferPool pool;
    EXPECT_EXIT(
        {
            limitAddressSpace(64u << 20);
            std::_Exit(sampleBufferAcquire(&pool, 1u << 30) == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(MemPool, ConcurrentRefillOfOneEmptyPoolAddsOneChunk) {
    CMemPool pool;
    memPoolInit(&pool, 64, 3);
    // Hold the lock as a thread adding a chunk would; a second thread must
    // wait for the list instead of adding its own chunk.
    ASSERT_FALSE(pool.lock.test_and_set());
    std::atomic<void*> got{nullptr};
    std::thread other([&] { got = memPoolRefill(&pool); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), nullptr);
    alignas(16) static uint8_t fake[64];
    pool.freeList.push(fake + 16);
    other.join();
    EXPECT_EQ(got.load(), fake + 16);
    EXPECT_EQ(pool.chunks, nullptr);  // no chunk was added
    pool.lock.clear();
}

TEST(MemPool, EightThreadStress) {
    // Run under the address and thread sanitizer builds too.
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &errors] {
            std::vector<std::pair<uint8_t*, size_t>> live;
            uint32_t seed = 1234u + static_cast<uint32_t>(t);
            for (int i = 0; i < kRounds; ++i) {
                seed = seed * 1664525u + 1013904223u;
                size_t n = (seed >> 8) % 600;  // a few classes shared by all threads
                if ((seed & 0x3FF) == 7) n = 5000;
                uint8_t* b = static_cast<uint8_t*>(memAlloc(n));
                std::memset(b, t, n);
                live.emplace_back(b, n);
                if (live.size() > 32 || (seed & 1)) {
                    size_t k = (seed >> 3) % live.size();
                    auto [p, len] = live[k];
                    for (size_t j = 0; j < len; ++j)
                        if (p[j] != t) {
                            ++errors;
                            break;
                        }
                    memFree(p);
                    live[k] = live.back();
                    live.pop_back();
                }
            }
            for (auto [p, len] : live) memFree(p);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);
}

namespace {

struct Counted : CCheckedObject {
    static int alive;
    int value[10];
    Counted() { ++alive; }
    ~Counted() override { --alive; }
};
int Counted::alive = 0;

}  // namespace

TEST(MemPool, CheckedObjectsComeFromThePools) {
    Counted* c = new Counted;
    EXPECT_EQ(memBlockClass(c), memPoolIndex(sizeof(Counted)));
    EXPECT_EQ(Counted::alive, 1);
    CCheckedObject* base = c;
    delete base;
    EXPECT_EQ(Counted::alive, 0);
}

// A reservation leaves at least that many blocks free in the class, takes
// and gives never reach the system, a miss is made by the next refill, and
// only cached blocks are recognised as such.
TEST(MemCache, ReserveTakeGiveAndRefill) {
    const struct {
        size_t bytes;
        int cls;
    } classes[] = {{1, 0},
                   {576, 0},
                   {577, 1},
                   {8 * 1025, 4},
                   {8 * 65536, 10},
                   {(size_t(512) << 13) + 64, 13},
                   {(size_t(512) << 13) + 65, 14},
                   {(size_t(512) << 14) + 64, 14}};
    static_assert(kMemCacheClasses == 15, "the table ends at the largest class");
    for (const auto& c : classes) EXPECT_EQ(memCacheClass(c.bytes), c.cls) << c.bytes;
    EXPECT_EQ(memCacheClass((size_t(512) << 14) + 65), -1);
    EXPECT_FALSE(memCacheReserve((size_t(512) << 14) + 65, 1));

    const size_t bytes = 8 * 2049;
    const int cls = memCacheClass(bytes);
    ASSERT_TRUE(memCacheReserve(bytes, 3));
    const int32_t spare = memCacheFreeCount(cls);
    ASSERT_GE(spare, 3);
    std::vector<void*> taken;
    const int64_t systemBefore = memThreadSystemBlocks();
    for (int32_t i = 0; i < spare; ++i) {
        void* b = memCacheTake(bytes);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(memIsCacheBlock(b));
        EXPECT_GE(memBlockCapacity(b), bytes);
        std::memset(b, 0x5a, bytes);
        taken.push_back(b);
    }
    // Empty: a miss, no system call.
    EXPECT_EQ(memCacheTake(bytes), nullptr);
    EXPECT_EQ(memThreadSystemBlocks(), systemBefore);
    for (void* b : taken) memCacheGive(b);
    EXPECT_EQ(memCacheFreeCount(cls), spare);
    // The refill makes the missed block.
    EXPECT_TRUE(memCacheRefill());
    EXPECT_EQ(memCacheFreeCount(cls), spare + 1);
    EXPECT_FALSE(memCacheRefill());

    void* plain = memAlloc(bytes);
    EXPECT_FALSE(memIsCacheBlock(plain));
    memFree(plain);
    void* small = memAlloc(64);
    EXPECT_FALSE(memIsCacheBlock(small));
    memFree(small);
}

// A reserved block is written through where it is made: the thread that
// takes it and writes all of it meets no page fault.
TEST(MemCache, ReservedBlocksMeetNoPageFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers fault in their own shadow memory";
#endif
    const size_t bytes = size_t(512) << 11;
    std::vector<void*> held;
    // Fresh blocks only: the class's free ones are held aside.
    while (memCacheFreeCount(memCacheClass(bytes)) > 0)
        if (void* b = memCacheTake(bytes)) held.push_back(b);
    ASSERT_TRUE(memCacheReserve(bytes, 4));
    long faults = -1;
    std::thread taker([&] {
        void* blocks[4];
        const long before = qeltest::threadMinorFaults();
        for (void*& b : blocks) b = memCacheTake(bytes);
        for (void* b : blocks)
            if (b) std::memset(b, 0x5a, bytes);
        faults = qeltest::threadMinorFaults() - before;
        for (void* b : blocks)
            if (b) memCacheGive(b);
    });
    taker.join();
    EXPECT_EQ(faults, 0);
    for (void* b : held) memCacheGive(b);
}

// A pool reservation refills the class ahead: the blocks taken afterwards
// come off the free list.
TEST(MemPool, ReserveFillsTheFreeListAhead) {
    constexpr size_t kBytes = 2000;
    ASSERT_TRUE(memPoolReserve(kBytes, 40));
    const int64_t before = memThreadSystemBlocks();
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(memAlloc(kBytes));
    EXPECT_EQ(memThreadSystemBlocks(), before);
    for (void* b : blocks) memFree(b);
    EXPECT_FALSE(memPoolReserve(kMemPoolMaxBlock + 1, 1));
}

// A take pops the free list only: once it is empty, null and no system call.
TEST(MemPool, TakeNeverRefills) {
    constexpr size_t kBytes = 1936;
    ASSERT_TRUE(memPoolReserve(kBytes, 3));
    const int64_t before = memThreadSystemBlocks();
    std::vector<void*> blocks;
    while (void* b = memPoolTake(kBytes)) {
        EXPECT_EQ(memBlockCapacity(b), kBytes);
        blocks.push_back(b);
    }
    EXPECT_GE(blocks.size(), 3u);
    EXPECT_EQ(memThreadSystemBlocks(), before);
    for (void* b : blocks) memFree(b);
    // The blocks given back are taken again.
    void* again = memPoolTake(kBytes);
    EXPECT_NE(again, nullptr);
    if (again) memFree(again);
    EXPECT_EQ(memPoolTake(kMemPoolMaxBlock + 1), nullptr);
}

// An empty list takes the head of a larger list of at most eight times its
// capacity, and the block goes back to the list it came from; a list further
// up is not used.
TEST(SampleBlocks, LargerListsLendUpToEightTimesTheSize) {
    CSampleBufferPool pool;
    constexpr uint32_t kWhole = 4096;
    ASSERT_TRUE(sampleBufferReserve(&pool, kWhole, 4));
    const int64_t before = memThreadSystemBlocks();
    std::vector<void*> blocks;
    for (uint32_t bytes : {8u, 688u, 1360u, 4000u}) {
        void* b = sampleBufferAcquire(&pool, bytes);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(sampleBlockHeader(b)->capacity, kWhole) << bytes;
        blocks.push_back(b);
    }
    EXPECT_EQ(memThreadSystemBlocks(), before);
    for (void* b : blocks) refBlockRelease(b);
    blocks.clear();
    for (int i = 0; i < 4; ++i) blocks.push_back(sampleBufferAcquire(&pool, kWhole));
    EXPECT_EQ(memThreadSystemBlocks(), before);
    for (void* b : blocks) refBlockRelease(b);

    CSampleBufferPool far;
    ASSERT_TRUE(sampleBufferReserve(&far, 16 * CSampleBufferPool::kBucketBytes, 1));
    void* own = sampleBufferAcquire(&far, CSampleBufferPool::kBucketBytes);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(sampleBlockHeader(own)->capacity, CSampleBufferPool::kBucketBytes);
    EXPECT_NE(far.buckets[15], nullptr);
    refBlockRelease(own);
}

// A reserved sample-buffer list serves that many blocks without the system.
TEST(SampleBlocks, ReserveFillsTheListAhead) {
    for (const uint32_t bytes : {256u, 4096u}) {
        SCOPED_TRACE(bytes);
        CSampleBufferPool pool;
        ASSERT_TRUE(sampleBufferReserve(&pool, bytes, 24));
        const int64_t before = memThreadSystemBlocks();
        std::vector<void*> blocks;
        for (int i = 0; i < 24; ++i) blocks.push_back(sampleBufferAcquire(&pool, bytes));
        EXPECT_EQ(memThreadSystemBlocks(), before);
        for (void* b : blocks) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(sampleBlockHeader(b)->refCount, 1u);
            refBlockRelease(b);
        }
    }
}

// Blocks reserved for the longest chunk serve chunks of every shorter length.
TEST(SampleBlocks, ReservedLongBlocksServeShorterOnes) {
    CSampleBufferPool pool;
    ASSERT_TRUE(sampleBufferReserve(&pool, 4096, 24));
    const int64_t before = memThreadSystemBlocks();
    std::vector<void*> blocks;
    for (uint32_t bytes = 8; blocks.size() < 24; bytes = bytes * 3 % 4096 + 8)
        blocks.push_back(sampleBufferAcquire(&pool, bytes));
    EXPECT_EQ(memThreadSystemBlocks(), before);
    for (void* b : blocks) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(sampleBlockHeader(b)->capacity, 4096u);
        refBlockRelease(b);
    }
    EXPECT_EQ(pool.buckets[0], nullptr);
}

TEST(SampleBlocks, BucketsRoundToFiveHundredTwelveBytes) {
    CSampleBufferPool pool;
    struct Case {
        uint32_t bytes;
        uint32_t bucket;
        uint32_t capacity;
        bool pooled;  // allocation from the memory pools rather than a large block
    } cases[] = {{1, 0, 512, true},          {100, 0, 512, true},        {512, 0, 512, true},
                 {513, 1, 1024, true},       {3584, 6, 3584, true},      {3585, 7, 4096, false},
                 {4096, 7, 4096, false},     {60000, 117, 60416, false}, {65536, 127, 65536, false},
                 {65537, 128, 65537, false}, {80000, 128, 80000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        void* b = sampleBufferAcquire(&pool, c.bytes);
        CSampleBlockHeader* h = sampleBlockHeader(b);
        EXPECT_EQ(h->bucket, c.bucket);
        EXPECT_EQ(h->capacity, c.capacity);
        EXPECT_EQ(h->refCount, 1u);
        EXPECT_EQ(h->owner, pool.buckets);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        // Header and data share one allocation, 48 bytes in.
        EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(h->base), 48);
        EXPECT_EQ(memBlockClass(h->base) != kMemLargeClass, c.pooled);
        EXPECT_GE(memBlockCapacity(h->base), size_t(c.capacity) + 48);
        std::memset(b, 0, c.capacity);
        refBlockRelease(b);
        EXPECT_EQ(pool.buckets[c.bucket], b);
        EXPECT_EQ(h->refCount, 1u);
    }
}

TEST(SampleBlocks, ReleaseCountsHoldersThenRecycles) {
    CSampleBufferPool pool;
    void* b = sampleBufferAcquire(&pool, 1000);
    refBlockRetain(b);
    refBlockRelease(b);
    EXPECT_EQ(sampleBlockHeader(b)->refCount, 1u);
    EXPECT_EQ(pool.buckets[1], nullptr);
    refBlockRelease(b);
    EXPECT_EQ(pool.buckets[1], b);
    // The next request of that bucket takes it back.
    EXPECT_EQ(sampleBufferAcquire(&pool, 700), b);
    EXPECT_EQ(pool.buckets[1], nullptr);
    refBlockRelease(b);
}

// A block's replaced count is its writer's: a reused block, of a bucket or
// of the large list, starts again at 0.
TEST(SampleBlocks, ReusedBlockCarriesNoReplacedSamples) {
    for (const uint32_t bytes : {1000u, 70000u}) {
        SCOPED_TRACE(bytes);
        CSampleBufferPool pool;
        void* a = sampleBufferAcquire(&pool, bytes);
        EXPECT_EQ(sampleBlockReplaced(a), 0u);
        sampleBlockReplaced(a) = 5;
        refBlockRelease(a);
        void* b = sampleBufferAcquire(&pool, bytes);
        ASSERT_EQ(b, a);
        EXPECT_EQ(sampleBlockReplaced(b), 0u);
        refBlockRelease(b);
    }
}

TEST(SampleBlocks, ReleasedBlockServesTheNextRequestOfItsList) {
    struct Case {
        uint32_t first;   // acquired and released
        uint32_t second;  // acquired next
        bool reused;      // the second request gets the released block
        uint32_t bucket;  // list of the second block
        uint32_t capacity;
    } cases[] = {
        {512, 512, true, 0, 512},
        {512, 100, true, 0, 512},
        {1000, 700, true, 1, 1024},
        {4096, 3585, true, 7, 4096},
        {70000, 70000, true, 128, 70000},
        {100000, 90000, true, 128, 100000},
        {70000, 80000, false, 128, 80000},
        {70000, 60000, false, 117, 60416},
        {512, 513, false, 1, 1024},
        // A smaller request takes a larger list's block of up to eight times
        // its bucket, which keeps its own list and capacity.
        {4096, 2048, true, 7, 4096},
        {4096, 1, true, 7, 4096},
        {4608, 512, false, 0, 512},
        {65536, 8192, true, 127, 65536},
        {65536, 7680, false, 14, 7680},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
        CSampleBufferPool pool;
        void* a = sampleBufferAcquire(&pool, c.first);
        refBlockRelease(a);
        void* b = sampleBufferAcquire(&pool, c.second);
        // A dropped block's memory may come straight back from the system, so
        // only a reuse is told by the address; a new block shows in its capacity.
        if (c.reused) {
            EXPECT_EQ(b, a);
        }
        CSampleBlockHeader* h = sampleBlockHeader(b);
        EXPECT_EQ(h->refCount, 1u);
        EXPECT_EQ(h->bucket, c.bucket);
        EXPECT_EQ(h->capacity, c.capacity);
        std::memset(b, 1, c.second);
        refBlockRelease(b);
    }
}

TEST(SampleBlocks, LargeListKeepsEveryReleasedBlock) {
    CSampleBufferPool pool;
    void*& head = pool.buckets[CSampleBufferPool::kLargeBucket];
    void* a = sampleBufferAcquire(&pool, 100000);
    void* b = sampleBufferAcquire(&pool, 70000);
    refBlockRelease(a);
    refBlockRelease(b);
    // Both are listed, newest first, and neither count moved.
    ASSERT_EQ(head, b);
    EXPECT_EQ(*static_cast<void**>(b), a);
    EXPECT_EQ(sampleBlockHeader(a)->refCount, 1u);
    EXPECT_EQ(sampleBlockHeader(b)->refCount, 1u);
    // Too big for the head: the head is dropped, the next one is not searched.
    void* c = sampleBufferAcquire(&pool, 90000);
    EXPECT_NE(c, a);
    EXPECT_EQ(sampleBlockHeader(c)->capacity, 90000u);
    EXPECT_EQ(head, a);
    std::memset(c, 2, 90000);
    // Fits the head: reused.
    EXPECT_EQ(sampleBufferAcquire(&pool, 65537), a);
    EXPECT_EQ(head, nullptr);
    refBlockRelease(c);
    refBlockRelease(a);
    // The pool's destructor frees both listed blocks (the leak check of the
    // address-sanitizer build sees any left).
}

TEST(SampleBlocks, LargeBlockReusedWhileBigEnough) {
    CSampleBufferPool pool;
    void* big = sampleBufferAcquire(&pool, 100000);
    EXPECT_EQ(sampleBlockHeader(big)->bucket, uint32_t(CSampleBufferPool::kLargeBucket));
    refBlockRelease(big);
    // Fits in the listed block: reused.
    EXPECT_EQ(sampleBufferAcquire(&pool, 90000), big);
    refBlockRelease(big);
    // Larger than the listed block: replaced.
    void* bigger = sampleBufferAcquire(&pool, 200000);
    EXPECT_GE(sampleBlockHeader(bigger)->capacity, 200000u);
    std::memset(bigger, 1, 200000);
    EXPECT_EQ(pool.buckets[CSampleBufferPool::kLargeBucket], nullptr);
    refBlockRelease(bigger);
}

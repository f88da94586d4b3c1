// Vector and memory routines of every build (scaling, zero fills, copies, work buffers) and the
// engine's aligned allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fft/FFT.h"
#include "fft/FFTBuilds.h"
#include "fft/FFTSetup.h"
#include "fft/sse/FFTSse.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

constexpr uint8_t kGuard = 0xC3;

// Lengths worth covering: every small length, the block boundaries, and the large paths.
std::vector<int64_t> copyLengths() {
    std::vector<int64_t> lengths;
    for (int64_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (int64_t n : {255, 256, 257, 300, 1000, 4099, 16383, 16384, 16447, 32767, 32768, 40001, 65541, 524287, 524288,
                      524289, 3 * 1048576 + 11}) {
        lengths.push_back(n);
    }
    return lengths;
}

// True when the bytes of buffer outside [begin, begin + length) all hold kGuard.
bool guardsIntact(const std::vector<uint8_t>& buffer, const uint8_t* begin, int64_t length) {
    for (const uint8_t* p = buffer.data(); p < begin; ++p) {
        if (*p != kGuard) return false;
    }
    for (const uint8_t* p = begin + length; p < buffer.data() + buffer.size(); ++p) {
        if (*p != kGuard) return false;
    }
    return true;
}

class FFTMemory : public CBuildTest {};

// Every length from 0, every source and destination offset modulo 16 (a few of them for the
// large lengths): the bytes copied, nothing written around them, the destination returned.
TEST_P(FFTMemory, MemCopyWritesExactlyItsRange) {
    const int64_t pad = 64;
    for (int64_t length : copyLengths()) {
        const int srcOffsets = length > 4096 ? 2 : 16;
        std::vector<uint8_t> src(static_cast<size_t>(length + 2 * pad));
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
        for (int dstAlign = 0; dstAlign < 16; ++dstAlign) {
            if (length > 4096 && dstAlign % 5 != 0) continue;
            for (int srcAlign = 0; srcAlign < srcOffsets; ++srcAlign) {
                std::vector<uint8_t> dst(static_cast<size_t>(length + 2 * pad), kGuard);
                uint8_t* d = dst.data() + pad + dstAlign;
                const uint8_t* s = src.data() + pad + srcAlign;
                ASSERT_EQ(build().memCopy(s, d, length), d);
                ASSERT_EQ(std::memcmp(d, s, static_cast<size_t>(length)), 0)
                    << "length " << length << ", dst " << dstAlign << ", src " << srcAlign;
                ASSERT_TRUE(guardsIntact(dst, d, length)) << "length " << length << ", dst " << dstAlign;
            }
        }
    }
}

// The checked copy over its paths (vectors below 32 KiB, string moves from there in the AVX
// build), with aligned and misaligned source and destination.
TEST_P(FFTMemory, CopyBytesWritesExactlyItsRange) {
    const int64_t lengths[] = {1, 3, 8, 31, 100, 255, 256, 300, 16383, 16384, 16447, 32767, 32768, 40001};
    std::vector<uint8_t> from(40001 + 256);
    for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int64_t n : lengths) {
        for (int32_t so : {0, 1, 8, 16}) {
            for (int32_t d : {0, 3, 8, 32}) {
                SCOPED_TRACE(testing::Message() << "length " << n << ", source +" << so << ", destination +" << d);
                std::vector<uint8_t> to(40001 + 256, kGuard);
                const uint8_t* s = static_cast<const uint8_t*>(fftAlign64(from.data())) + so;
                uint8_t* t = static_cast<uint8_t*>(fftAlign64(to.data())) + d;
                ASSERT_EQ(build().copyBytes(s, t, n), kFFTOk);
                ASSERT_EQ(std::memcmp(s, t, static_cast<size_t>(n)), 0);
                ASSERT_TRUE(guardsIntact(to, t, n));
            }
        }
    }
}

TEST_P(FFTMemory, MemZeroWritesExactlyItsRange) {
    const int64_t pad = 64;
    for (int64_t length : copyLengths()) {
        if (length == 0) continue;
        for (int align = 0; align < 16; ++align) {
            std::vector<uint8_t> buf(static_cast<size_t>(length + 2 * pad), kGuard);
            uint8_t* p = buf.data() + pad + align;
            ASSERT_EQ(build().memZero(p, length), p);
            for (int64_t i = 0; i < length; ++i) ASSERT_EQ(p[i], 0) << "length " << length << " at " << i;
            ASSERT_TRUE(guardsIntact(buf, p, length)) << "length " << length << ", align " << align;
        }
    }
}

// The checked zero fill over its paths (bits, blocks forward and backward, streaming fills of more
// than 2 MiB in the AVX build).
TEST_P(FFTMemory, ZeroBytesWritesExactlyItsRange) {
    const int64_t lengths[] = {1,    2,     7,     31,    33,    255,     256,     257,
                               1000, 32767, 32768, 32769, 40000, 2097152, 2097153, 3000001};
    for (int64_t n : lengths) {
        for (int32_t offset : {0, 1, 9, 33}) {
            SCOPED_TRACE(testing::Message() << "length " << n << ", offset " << offset);
            std::vector<uint8_t> storage(static_cast<size_t>(n) + 256, kGuard);
            uint8_t* p = static_cast<uint8_t*>(fftAlign64(storage.data())) + offset;
            ASSERT_EQ(build().zeroBytes(p, n), kFFTOk);
            for (int64_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << i;
            ASSERT_TRUE(guardsIntact(storage, p, n));
        }
    }
}

TEST_P(FFTMemory, CheckedRoutinesRejectBadArguments) {
    uint8_t a[16] = {1}, b[16] = {2};
    EXPECT_EQ(build().zeroBytes(nullptr, 4), kFFTNullPointer);
    EXPECT_EQ(build().zeroBytes(a, 0), kFFTBadLength);
    EXPECT_EQ(build().zeroBytes(a, -3), kFFTBadLength);
    EXPECT_EQ(build().copyBytes(nullptr, b, 4), kFFTNullPointer);
    EXPECT_EQ(build().copyBytes(a, nullptr, 4), kFFTNullPointer);
    EXPECT_EQ(build().copyBytes(a, b, 0), kFFTBadLength);
    EXPECT_EQ(build().copyBytes(a, b, -1), kFFTBadLength);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(build().copyBytes(a, b, 16), kFFTOk);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(build().zeroBytes(a, 12), kFFTOk);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[12], 0);  // already zero
    b[12] = 9;
    EXPECT_EQ(build().zeroBytes(b, 12), kFFTOk);
    EXPECT_EQ(b[11], 0);
    EXPECT_EQ(b[12], 9);

    double v[4] = {1, 2, 3, 4};
    EXPECT_EQ(build().scaleDoubles(nullptr, 4, 2.0), kFFTNullPointer);
    EXPECT_EQ(build().scaleDoubles(v, 0, 2.0), kFFTBadLength);
    EXPECT_EQ(build().scaleDoubles(v, -1, 2.0), kFFTBadLength);
    EXPECT_EQ(build().zeroDoubles(nullptr, 4), kFFTNullPointer);
    EXPECT_EQ(build().zeroDoubles(v, 0), kFFTBadLength);
    EXPECT_EQ(build().zeroDoubles(v, -1), kFFTBadLength);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], i + 1.0);
}

// 1.0 leaves the bits (NaN and -0.0 included); +-0.0 gives +0.0 even for an infinity or a NaN; a
// NaN factor gives NaN; other factors one product per value at every offset and count, with
// nothing written around the vector.
TEST_P(FFTMemory, ScaleDoublesByFactor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> input = {1.5, -0.0, nan, inf, -2.0, 3.0, 7.0, -8.0, 9.0};
    const int32_t n = static_cast<int32_t>(input.size());
    std::vector<double> v = input;
    EXPECT_EQ(build().scaleDoubles(v.data(), n, 1.0), kFFTOk);
    EXPECT_EQ(std::memcmp(v.data(), input.data(), 8 * input.size()), 0) << "1.0 leaves the bits";
    for (double zero : {0.0, -0.0}) {
        v = input;
        EXPECT_EQ(build().scaleDoubles(v.data(), n, zero), kFFTOk);
        for (double x : v) EXPECT_TRUE(x == 0.0 && !std::signbit(x));
    }
    v = input;
    EXPECT_EQ(build().scaleDoubles(v.data(), n, nan), kFFTOk);
    for (double x : v) EXPECT_TRUE(std::isnan(x));
    v = input;
    EXPECT_EQ(build().scaleDoubles(v.data(), n, 0.5), kFFTOk);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[0], 0.75);
    EXPECT_EQ(v[8], 4.5);
    v = input;
    EXPECT_EQ(build().scaleDoubles(v.data(), n, -2.0), kFFTOk);
    EXPECT_EQ(v[0], -3.0);
    EXPECT_EQ(v[3], -inf);
    EXPECT_EQ(v[8], -18.0);

    std::vector<double> storage(300);
    double* base = static_cast<double*>(fftAlign64(storage.data()));
    for (int32_t offset : {0, 1, 2, 3}) {
        for (int32_t count : {1, 3, 4, 5, 9, 15, 16, 17, 31, 64, 100, 203}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", count " << count);
            std::fill(storage.begin(), storage.end(), 3.0);
            const std::vector<double> values = randomSignal(count, static_cast<uint32_t>(count));
            double* x = base + offset;
            std::memcpy(x, values.data(), 8 * count);
            ASSERT_EQ(build().scaleDoubles(x, count, -0.75), kFFTOk);
            for (int32_t i = 0; i < count; ++i) ASSERT_EQ(x[i], values[i] * -0.75) << i;
            EXPECT_EQ(x[count], 3.0);
            if (offset > 0) {
                EXPECT_EQ(x[-1], 3.0);
            }
        }
    }
}

// The multiplication behind the scaling (the builds that have it on its own).
class FFTMultiply : public CBuildTest {};

// One product per value for every count, at 16-byte, 8-byte and odd addresses; nothing written
// around the vector.
TEST_P(FFTMultiply, MultiplyGivesOneProductPerValueOnEveryPath) {
    for (int64_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 33, 64, 257, 600001}) {
        for (int32_t offset : {0, 8, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "count " << count << ", byte offset " << offset);
            std::vector<uint8_t> storage(static_cast<size_t>(8 * count + 256), kGuard);
            uint8_t* p = static_cast<uint8_t*>(fftAlign64(storage.data())) + 64 + offset;
            std::vector<double> values(static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i) values[i] = 0.1 * static_cast<double>(i) - 3.0;
            if (count > 0) std::memcpy(p, values.data(), static_cast<size_t>(8 * count));
            build().multiplyDoubles(reinterpret_cast<double*>(p), count, 1.0 / 3.0);
            for (int64_t i = 0; i < count; ++i) {
                double got;
                std::memcpy(&got, p + 8 * i, 8);
                ASSERT_EQ(got, values[i] * (1.0 / 3.0)) << i;
            }
            ASSERT_TRUE(guardsIntact(storage, p, 8 * count));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTMultiply, testing::ValuesIn(buildsWith(&CBuild::multiplyDoubles)), buildTestName);

int gAllocations = 0;
int gReleases = 0;
void* countingAllocate(size_t bytes) {
    ++gAllocations;
    return std::malloc(bytes);
}
void countingRelease(void* p) {
    ++gReleases;
    std::free(p);
}

// Work buffers: none for a count below 1 (without calling the allocator), else one 64-byte-aligned
// allocation, released by freeWork; freeWork of null does nothing.
TEST_P(FFTMemory, WorkBuffers) {
    const CFFTAllocatorTable saved = fftGetAllocatorTable();
    CFFTAllocatorTable counting = saved;
    counting.allocate = countingAllocate;
    counting.release = countingRelease;
    fftSetAllocatorTable(counting);
    gAllocations = gReleases = 0;
    void* none = build().allocWork(0);
    void* negative = build().allocWork(-5);
    const int allocationsForNothing = gAllocations;
    void* block = build().allocWork(1000);
    const bool aligned = (reinterpret_cast<uintptr_t>(block) & 63) == 0;
    if (block != nullptr) std::memset(block, 0x5A, 1000);  // the whole length is usable
    build().freeWork(block);
    build().freeWork(nullptr);
    fftSetAllocatorTable(saved);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(negative, nullptr);
    EXPECT_EQ(allocationsForNothing, 0);
    EXPECT_NE(block, nullptr);
    EXPECT_TRUE(aligned);
    EXPECT_EQ(gAllocations, 1);
    EXPECT_EQ(gReleases, 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTMemory, testing::ValuesIn(allBuilds()), buildTestName);

// ---- The engine's allocator and the routines of single builds.

TEST(FFTMemoryShared, AlignedAllocator) {
    const CFFTAllocatorTable saved = fftGetAllocatorTable();
    CFFTAllocatorTable counting = saved;
    counting.allocate = countingAllocate;
    counting.release = countingRelease;
    fftSetAllocatorTable(counting);
    gAllocations = gReleases = 0;
    EXPECT_EQ(fftMalloc(0), nullptr);
    EXPECT_EQ(fftMalloc(-5), nullptr);
    EXPECT_EQ(fftMalloc(INT64_MAX), nullptr);
    fftFree(nullptr);
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(gReleases, 0);
    for (int64_t length : {1, 8, 63, 64, 65, 1000, 100000}) {
        uint8_t* p = static_cast<uint8_t*>(fftMalloc(length));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 63, 0u);
        std::memset(p, 0x5A, static_cast<size_t>(length));  // the whole length is usable
        void* block = reinterpret_cast<void**>(p)[-1];
        EXPECT_LE(static_cast<uint8_t*>(block) + 8, p);
        EXPECT_GE(static_cast<uint8_t*>(block) + 71, p);
        fftFree(p);
    }
    fftSetAllocatorTable(saved);
    EXPECT_EQ(gAllocations, 7);
    EXPECT_EQ(gReleases, 7);
}

// The baseline forms the byte count of a zero fill in 32 bits: a count whose bytes would not fit
// is a length error, and nothing is written.
TEST(FFTMemoryBaseline, ZeroDoublesRejectsCountsBeyondTheByteRange) {
    const CBuild& baseline = buildNamed("sse3");
    std::vector<double> v(4, 5.0);
    EXPECT_EQ(baseline.zeroDoubles(v.data(), INT32_MAX / 8 + 1), kFFTBadLength);
    EXPECT_EQ(baseline.zeroDoubles(v.data(), INT32_MAX), kFFTBadLength);
    EXPECT_EQ(baseline.scaleDoubles(v.data(), INT32_MAX, 0.0), kFFTBadLength);
    for (double x : v) EXPECT_EQ(x, 5.0);
}

// The SSE builds' fills and copies with the cache size given instead of asked.
struct CSseMemory {
    const char* name;
    void* (*memZeroWithCache)(void* pointer, int64_t bytes, int64_t cacheBytes);
    void* (*memCopyWithCache)(const void* source, void* destination, int64_t bytes, int64_t cacheBytes);
};
const CSseMemory kSseMemory[] = {{"ssse3", ssse3::fftMemZeroWithCache, ssse3::fftMemCopyWithCache},
                                 {"sse41", sse41::fftMemZeroWithCache, sse41::fftMemCopyWithCache}};

// A 64-byte-aligned arena of `bytes` bytes plus guards, filled with kGuard.
struct CArena {
    explicit CArena(int64_t bytes) : storage(static_cast<size_t>(bytes + 256), kGuard) {
        base = static_cast<uint8_t*>(fftAlign64(storage.data() + 64));
    }
    std::vector<uint8_t> storage;
    uint8_t* base;
};

void fillPattern(uint8_t* p, int64_t n, uint32_t seed) {
    for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 131 + seed * 7 + 1) % 251);
}

// From 1 MiB the copy streams when the cache size says so; both paths, every source offset
// modulo 16 and an aligned or misaligned destination, copy exactly their bytes. The 4 KiB rule
// picks forward or backward copies; both give the same bytes.
TEST(FFTMemorySse, MemCopyOfLargeBlocksWithAGivenCacheSize) {
    const int64_t n = (int64_t{1} << 20) + 4 * 65536 + 77;
    CArena src(n + 64);
    fillPattern(src.base, n + 64, 5);
    CArena dst(n + 4200);
    for (const CSseMemory& sse : kSseMemory) {
        if (!buildNamed(sse.name).runnable()) continue;
        for (int64_t cache : {int64_t{0}, int64_t{1} << 20, int64_t{1} << 24}) {
            for (int32_t so : {0, 3, 4, 8, 12}) {
                for (int32_t dof : {0, 8, 100, 4096 - 80}) {
                    SCOPED_TRACE(testing::Message()
                                 << sse.name << ", cache " << cache << ", src +" << so << ", dst +" << dof);
                    std::memset(dst.base, kGuard, n + 4200);
                    sse.memCopyWithCache(src.base + so, dst.base + dof, n, cache);
                    ASSERT_EQ(std::memcmp(dst.base + dof, src.base + so, n), 0);
                    for (int64_t i = 0; i < dof; ++i) ASSERT_EQ(dst.base[i], kGuard);
                    for (int64_t i = dof + n; i < n + 4200; ++i) ASSERT_EQ(dst.base[i], kGuard);
                }
            }
        }
    }
}

// The plain fill of every count from 0 at every offset modulo 16; above 512 KiB the fill streams
// when it is at least the given cache size.
TEST(FFTMemorySse, MemZeroWithAGivenCacheSize) {
    for (const CSseMemory& sse : kSseMemory) {
        if (!buildNamed(sse.name).runnable()) continue;
        SCOPED_TRACE(sse.name);
        CArena arena(512);
        for (int32_t offset = 0; offset < 16; ++offset) {
            for (int64_t n = 0; n <= 200; ++n) {
                std::memset(arena.base, kGuard, 512);
                buildNamed(sse.name).memZero(arena.base + 16 + offset, n);
                bool ok = true;
                for (int64_t i = 0; i < 512; ++i) {
                    const bool inside = i >= 16 + offset && i < 16 + offset + n;
                    ok = ok && arena.base[i] == (inside ? 0 : kGuard);
                }
                ASSERT_TRUE(ok) << "offset " << offset << ", n " << n;
            }
        }
        const int64_t big = (int64_t{1} << 20) + 13;
        CArena large(big + 64);
        for (int64_t cache : {int64_t{0}, int64_t{1} << 20}) {
            std::memset(large.base, kGuard, big + 64);
            sse.memZeroWithCache(large.base + 16 + 1, big, cache);
            for (int64_t i = 0; i < big + 64; ++i) {
                const bool inside = i >= 17 && i < 17 + big;
                ASSERT_EQ(large.base[i], inside ? 0 : kGuard) << "cache " << cache << ", byte " << i;
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

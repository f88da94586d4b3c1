// Scaling, zero fill, byte copy and work buffers of the SSSE3 and SSE4.1 builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fft/FFTSetup.h"
#include "fft/FFTSseBuilds.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Calls the fill, copy, scale and allocation routines of each build directly. The copy and
// zero-fill tests follow one pattern: paint the destination with a nonzero guard byte, run the
// routine, then require the right bytes inside the range and the guard outside it. That catches
// both a short write and an overrun, at many alignments and lengths. The remaining tests check
// return codes, special factors and the rounding of each product.
constexpr uint8_t kGuard = 0xEE;

// A 64-byte-aligned arena of `bytes` bytes plus guards, filled with kGuard.
struct CArena {
  // The extra 256 bytes pay for the 64 skipped in front of base, the bytes lost to alignment and a
  // guarded tail.
  explicit CArena(int64_t bytes) : storage(static_cast<size_t>(bytes + 256), kGuard) {
    base = static_cast<uint8_t*>(fftAlign64(storage.data() + 64));
  }
  std::vector<uint8_t> storage;
  // Points into this object's own storage, so a copied arena would still refer to the original's
  // bytes.
  uint8_t* base;
};

// The pattern repeats after 251 bytes, which shares no factor with 16 or 4096, so a block taken
// from a wrong vector or page offset does not match. With seed 3 the first bytes are 22, 153 and
// 33.
void fillPattern(uint8_t* p, int64_t n, uint32_t seed) {
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 131 + seed * 7 + 1) % 251);
}

// Copies of every source and destination offset modulo 16 and every count 1 to 200; the bytes
// around the destination stay untouched.
TEST(FFTSseMemory, MemCopyForEveryOffsetAndSmallCount) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    CArena src(512);
    fillPattern(src.base, 512, 3);
    for (int32_t so = 0; so < 16; ++so) {
      for (int32_t dof = 0; dof < 16; ++dof) {
        CArena dst(512);
        for (int64_t n = 1; n <= 200; ++n) {
          // Repaints the destination before each count, since one arena serves all 200. The
          // furthest byte written is at 16 + 15 + 200 = 231, inside the 256 that are painted and
          // checked.
          std::memset(dst.base, kGuard, 256);
          build.memCopy(src.base + so, dst.base + 16 + dof, n);
          bool ok = std::memcmp(dst.base + 16 + dof, src.base + so, n) == 0;
          // Results are gathered in one flag so that each copy costs a single assertion.
          for (int64_t i = 0; i < 16 + dof; ++i) ok = ok && dst.base[i] == kGuard;
          for (int64_t i = 16 + dof + n; i < 256; ++i) ok = ok && dst.base[i] == kGuard;
          ASSERT_TRUE(ok) << "src +" << so << ", dst +" << dof << ", n " << n;
        }
      }
    }
  }
}

// From 1 MiB the copy streams when the cache size says so; both paths, every source offset
// modulo 16 and an aligned or misaligned destination, copy exactly their bytes. The 4 KiB rule
// picks forward or backward copies; both give the same bytes.
TEST(FFTSseMemory, MemCopyOfLargeBlocksWithAnInjectedCacheSize) {
  // 1 MiB plus four 64 KiB blocks plus 77 bytes, 1310797 in all; the odd tail leaves a remainder
  // after any power-of-two block size.
  const int64_t n = (int64_t{1} << 20) + 4 * 65536 + 77;
  CArena src(n + 64);
  fillPattern(src.base, n + 64, 5);
  // The largest destination offset is 4016, which still leaves 184 guard bytes behind the copy.
  CArena dst(n + 4200);
  for (const CSseBuild& build : kSseBuilds) {
    // The block is larger than the first two cache sizes and smaller than the third, 16 MiB.
    for (int64_t cache : {int64_t{0}, int64_t{1} << 20, int64_t{1} << 24}) {
      for (int32_t so : {0, 3, 4, 8, 12}) {
        for (int32_t dof : {0, 8, 100, 4096 - 80}) {
          SCOPED_TRACE(testing::Message() << build.name << ", cache " << cache << ", src +" << so
                                          << ", dst +" << dof);
          std::memset(dst.base, kGuard, n + 4200);
          build.memCopyWithCache(src.base + so, dst.base + dof, n, cache);
          ASSERT_EQ(std::memcmp(dst.base + dof, src.base + so, n), 0);
          for (int64_t i = 0; i < dof; ++i) ASSERT_EQ(dst.base[i], kGuard);
          for (int64_t i = dof + n; i < n + 4200; ++i) ASSERT_EQ(dst.base[i], kGuard);
        }
      }
    }
  }
}

TEST(FFTSseMemory, MemZeroWritesExactlyItsBytes) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    CArena arena(512);
    for (int32_t offset = 0; offset < 16; ++offset) {
      // Starts at 0, unlike the copy test: an empty fill must leave the whole arena as painted.
      for (int64_t n = 0; n <= 200; ++n) {
        std::memset(arena.base, kGuard, 512);
        build.memZero(arena.base + 16 + offset, n);
        bool ok = true;
        for (int64_t i = 0; i < 512; ++i) {
          const bool inside = i >= 16 + offset && i < 16 + offset + n;
          ok = ok && arena.base[i] == (inside ? 0 : kGuard);
        }
        ASSERT_TRUE(ok) << "offset " << offset << ", n " << n;
      }
    }
    // Above 512 KiB the fill streams when it is at least the cache size.
    const int64_t big = (int64_t{1} << 20) + 13;
    // The fill begins at byte 17, one past a 16-byte boundary, and leaves 47 guard bytes after it.
    CArena large(big + 64);
    for (int64_t cache : {int64_t{0}, int64_t{1} << 20}) {
      std::memset(large.base, kGuard, big + 64);
      build.memZeroWithCache(large.base + 16 + 1, big, cache);
      for (int64_t i = 0; i < big + 64; ++i) {
        const bool inside = i >= 17 && i < 17 + big;
        ASSERT_EQ(large.base[i], inside ? 0 : kGuard) << "cache " << cache << ", byte " << i;
      }
    }
  }
}

TEST(FFTSseMemory, CheckedRoutinesRejectBadArguments) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    double v[4] = {1, 2, 3, 4};
    EXPECT_EQ(build.zeroBytes(nullptr, 8), kFFTNullPointer);
    EXPECT_EQ(build.zeroBytes(v, 0), kFFTBadLength);
    EXPECT_EQ(build.copyBytes(nullptr, v, 8), kFFTNullPointer);
    EXPECT_EQ(build.copyBytes(v, nullptr, 8), kFFTNullPointer);
    EXPECT_EQ(build.copyBytes(v, v + 2, -1), kFFTBadLength);
    EXPECT_EQ(build.scaleDoubles(nullptr, 4, 2.0), kFFTNullPointer);
    EXPECT_EQ(build.scaleDoubles(v, 0, 2.0), kFFTBadLength);
    // The calls refused so far must not have altered the array they were given.
    EXPECT_EQ(v[0], 1.0);
    // The length is in bytes: 12 clears v[0] and half of v[1], and v[2] keeps its 3.0.
    EXPECT_EQ(build.zeroBytes(v, 12), kFFTOk);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[2], 3.0);
    EXPECT_EQ(build.allocWork(0), nullptr);
    EXPECT_EQ(build.allocWork(-5), nullptr);
    void* block = build.allocWork(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    build.freeWork(block);
    // Releasing null has to be accepted, as with free.
    build.freeWork(nullptr);
  }
}

TEST(FFTSseMemory, ScaleDoublesByFactor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    std::vector<double> v = {nan, -0.0, 2.0, -3.0, 5.0, 7.0};
    std::vector<double> before = v;
    ASSERT_EQ(build.scaleDoubles(v.data(), 6, 1.0), kFFTOk);
    // Compares all 48 bytes because the NaN and the -0.0 must come through with their bits
    // unchanged.
    EXPECT_EQ(std::memcmp(v.data(), before.data(), 48), 0);
    ASSERT_EQ(build.scaleDoubles(v.data(), 6, -0.0), kFFTOk);
    // Holds only for +0.0. Plain multiplication by -0.0 would leave the NaN and turn 2.0 into
    // -0.0, so a zero factor of either sign has to act as a zero fill.
    for (double x : v) EXPECT_EQ(std::signbit(x) || x != 0.0, false);
    // The zero factor wiped the values, so they are restored before the ordinary case.
    v = before;
    ASSERT_EQ(build.scaleDoubles(v.data(), 6, 0.5), kFFTOk);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_EQ(v[4], 2.5);
  }
}

// One product per value for every count, at 16-byte, 8-byte and odd addresses.
TEST(FFTSseMemory, MulConstOnEveryPath) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    std::vector<uint8_t> storage(8 * 300 + 64);
    uint8_t* base = static_cast<uint8_t*>(fftAlign64(storage.data()));
    // From offset 8 a single value reaches a 16-byte boundary; from 1 or 3 no whole number of
    // doubles ever does.
    for (int32_t offset : {0, 8, 1, 3}) {
      for (int64_t n : {1, 2, 4, 5, 6, 7, 8, 9, 31, 64, 257}) {
        std::vector<double> values(n);
        // Steps of 0.25 are exact in double, so the multiplication under test is the only
        // rounding.
        for (int64_t i = 0; i < n; ++i) values[i] = 1.0 + i * 0.25;
        // Values go in and out by memcpy because the odd offsets are not valid addresses for a
        // plain double access.
        std::memcpy(base + offset, values.data(), 8 * n);
        build.mulConst(reinterpret_cast<double*>(base + offset), n, 1.0 / 3.0);
        std::vector<double> got(n);
        std::memcpy(got.data(), base + offset, 8 * n);
        for (int64_t i = 0; i < n; ++i) {
          ASSERT_EQ(got[i], values[i] * (1.0 / 3.0)) << "offset " << offset << ", n " << n << ", " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

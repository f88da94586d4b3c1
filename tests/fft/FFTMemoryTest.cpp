// Vector and memory routines of the baseline build, and the aligned allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fft/FFT.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Checks the copy, zero, scale and multiply routines of the baseline build and the 64-byte aligned
// allocator. The copy and zero tests surround the target with guard bytes and sweep lengths and
// start offsets, so a write outside the range shows as a changed guard. The argument tests expect
// an error code and untouched data. The allocator test swaps in counting callbacks through the
// shared allocator table, so it has to put the saved table back before later code allocates.
constexpr uint8_t kGuard = 0xC3;

// Lengths worth covering: every small length, the block boundaries, and the large paths.
std::vector<int64_t> copyLengths() {
  std::vector<int64_t> lengths;
  for (int64_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (int64_t n : {255, 256, 257, 1000, 4099, 65536 + 5, 524287, 524288, 524289, 3 * 1048576 + 11}) {
    lengths.push_back(n);
  }
  return lengths;
}

TEST(FFTMemory, MemCopyWritesExactlyItsRange) {
  const int64_t pad = 64;
  for (int64_t length : copyLengths()) {
    // Long copies try fewer offsets to bound the run time: 2 source offsets and destination
    // offsets 0, 5, 10 and 15 make 8 cases, against 256 for a short length.
    const int srcOffsets = length > 4096 ? 2 : 16;
    for (int dstAlign = 0; dstAlign < 16; ++dstAlign) {
      for (int srcAlign = 0; srcAlign < srcOffsets; ++srcAlign) {
        if (length > 4096 && dstAlign % 5 != 0) continue;
        std::vector<uint8_t> src(static_cast<size_t>(length + 2 * pad));
        // A step of 7 repeats only after 256 bytes, so data copied from a few bytes too early or
        // too late fails the comparison.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
        std::vector<uint8_t> dst(static_cast<size_t>(length + 2 * pad), kGuard);
        // With an offset of at most 15, at least 64 guard bytes lie before the target and 49 after
        // it.
        uint8_t* d = dst.data() + pad + dstAlign;
        const uint8_t* s = src.data() + pad + srcAlign;
        ASSERT_EQ(sse3::fftMemCopy(s, d, length), d);
        ASSERT_EQ(std::memcmp(d, s, static_cast<size_t>(length)), 0)
            << "length " << length << ", dst " << dstAlign << ", src " << srcAlign;
        for (uint8_t* p = dst.data(); p < d; ++p) ASSERT_EQ(*p, kGuard) << "before, length " << length;
        for (uint8_t* p = d + length; p < dst.data() + dst.size(); ++p) {
          ASSERT_EQ(*p, kGuard) << "after, length " << length << ", dst " << dstAlign;
        }
      }
    }
  }
}

TEST(FFTMemory, MemZeroWritesExactlyItsRange) {
  const int64_t pad = 64;
  for (int64_t length : copyLengths()) {
    // Length 0 is left out, so this test says nothing about what a zero fill of no bytes does.
    if (length == 0) continue;
    for (int align = 0; align < 16; ++align) {
      std::vector<uint8_t> buf(static_cast<size_t>(length + 2 * pad), kGuard);
      uint8_t* p = buf.data() + pad + align;
      ASSERT_EQ(sse3::fftMemZero(p, length), p);
      for (int64_t i = 0; i < length; ++i) ASSERT_EQ(p[i], 0) << "length " << length << " at " << i;
      for (uint8_t* q = buf.data(); q < p; ++q) ASSERT_EQ(*q, kGuard) << "before, length " << length;
      for (uint8_t* q = p + length; q < buf.data() + buf.size(); ++q) {
        ASSERT_EQ(*q, kGuard) << "after, length " << length << ", align " << align;
      }
    }
  }
}

TEST(FFTMemory, CheckedVariantsRejectBadArguments) {
  uint8_t a[16] = {1}, b[16] = {2};
  EXPECT_EQ(sse3::fftZeroBytesChecked(nullptr, 4), kFFTNullPointer);
  EXPECT_EQ(sse3::fftZeroBytesChecked(a, 0), kFFTBadLength);
  EXPECT_EQ(sse3::fftZeroBytesChecked(a, -3), kFFTBadLength);
  EXPECT_EQ(sse3::fftCopyBytesChecked(nullptr, b, 4), kFFTNullPointer);
  EXPECT_EQ(sse3::fftCopyBytesChecked(a, nullptr, 4), kFFTNullPointer);
  EXPECT_EQ(sse3::fftCopyBytesChecked(a, b, 0), kFFTBadLength);
  // The rejected calls above must not have written to the destination; the value becomes 1 only
  // after the valid copy.
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(sse3::fftCopyBytesChecked(a, b, 16), kFFTOk);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(sse3::fftZeroBytesChecked(a, 16), kFFTOk);
  EXPECT_EQ(a[0], 0);
}

TEST(FFTMemory, ScaleDoublesByFactor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> input = {1.5, -0.0, nan, inf, -2.0, 3.0, 7.0, -8.0, 9.0};
  const int32_t n = static_cast<int32_t>(input.size());

  std::vector<double> v = input;
  EXPECT_EQ(sse3::fftScaleDoubles(v.data(), n, 1.0), kFFTOk);
  // Compared as bytes because a NaN is unequal to itself and -0.0 equals 0.0, so comparing values
  // would not do.
  EXPECT_EQ(std::memcmp(v.data(), input.data(), 8 * input.size()), 0) << "1.0 leaves the bits";

  for (double zero : {0.0, -0.0}) {
    v = input;
    EXPECT_EQ(sse3::fftScaleDoubles(v.data(), n, zero), kFFTOk);
    // A factor of either zero must act as a fill and not as a product: NaN or infinity times 0 is
    // NaN, and -2.0 times 0.0 is -0.0, yet +0.0 is required throughout.
    for (double x : v) EXPECT_TRUE(x == 0.0 && !std::signbit(x));
  }
  v = input;
  EXPECT_EQ(sse3::fftScaleDoubles(v.data(), n, nan), kFFTOk);
  for (double x : v) EXPECT_TRUE(std::isnan(x));
  v = input;
  EXPECT_EQ(sse3::fftScaleDoubles(v.data(), n, -2.0), kFFTOk);
  EXPECT_EQ(v[0], -3.0);
  // The count is odd, so this last value also covers the one left over when doubles are handled in
  // pairs.
  EXPECT_EQ(v[8], -18.0);

  v = input;
  EXPECT_EQ(sse3::fftScaleDoubles(v.data(), 0, 2.0), kFFTBadLength);
  EXPECT_EQ(sse3::fftScaleDoubles(nullptr, 4, 2.0), kFFTNullPointer);
  EXPECT_EQ(sse3::fftZeroDoubles(v.data(), 0), kFFTBadLength);
  EXPECT_EQ(sse3::fftZeroDoubles(nullptr, 4), kFFTNullPointer);
  EXPECT_EQ(std::memcmp(v.data(), input.data(), 8 * input.size()), 0);
}

// The byte count of a zero fill would not fit 32 bits: a length error, nothing written.
TEST(FFTMemory, ZeroDoublesRejectsCountsBeyondTheByteRange) {
  std::vector<double> v(4, 5.0);
  // INT32_MAX / 8 + 1 is 268435456 doubles, or 2147483648 bytes, one more than INT32_MAX. The
  // vector has only 4 values, so the call must refuse before it writes anything.
  EXPECT_EQ(sse3::fftZeroDoubles(v.data(), INT32_MAX / 8 + 1), kFFTBadLength);
  EXPECT_EQ(sse3::fftZeroDoubles(v.data(), INT32_MAX), kFFTBadLength);
  // Scaling by 0.0 is held to the same length limit as the zero fill.
  EXPECT_EQ(sse3::fftScaleDoubles(v.data(), INT32_MAX, 0.0), kFFTBadLength);
  for (double x : v) EXPECT_EQ(x, 5.0);
}

TEST(FFTMemory, MultiplyGivesOneProductPerValueOnEveryPath) {
  for (int64_t count : {0, 1, 3, 4, 5, 6, 7, 8, 9, 33, 600001}) {
    // Offset 1 moves the start by 8 bytes, which changes its 16-byte alignment.
    for (int offset : {0, 1}) {
      std::vector<double> v(static_cast<size_t>(count + 4));
      for (size_t i = 0; i < v.size(); ++i) v[i] = 0.1 * static_cast<double>(i) - 3.0;
      const std::vector<double> before = v;
      sse3::fftMultiplyDoubles(v.data() + offset, count, 1.0 / 3.0);
      for (size_t i = 0; i < v.size(); ++i) {
        // Values outside the range act as guards: with count 3 and offset 1, indices 1 to 3 are
        // multiplied while 0 and 4 to 6 must keep their value. Equality is exact, so each product
        // may be rounded only once.
        const bool inside = static_cast<int64_t>(i) >= offset && static_cast<int64_t>(i) < offset + count;
        ASSERT_EQ(v[i], inside ? before[i] * (1.0 / 3.0) : before[i]) << "count " << count << " at " << i;
      }
    }
  }
}

int gAllocations = 0;
int gReleases = 0;
// Forwards to malloc, and its partner to free, so the release callback must be given the pointer
// that was returned here and not the aligned one derived from it.
void* countingAllocate(size_t bytes) {
  ++gAllocations;
  return std::malloc(bytes);
}
void countingRelease(void* p) {
  ++gReleases;
  std::free(p);
}

TEST(FFTMemory, AlignedAllocator) {
  const FFTAllocatorTable saved = fftGetAllocatorTable();
  FFTAllocatorTable counting = saved;
  counting.allocate = countingAllocate;
  counting.release = countingRelease;
  fftSetAllocatorTable(counting);
  gAllocations = gReleases = 0;
  EXPECT_EQ(fftMalloc(0), nullptr);
  EXPECT_EQ(fftMalloc(-5), nullptr);
  EXPECT_EQ(fftMalloc(INT64_MAX), nullptr);
  EXPECT_EQ(sse3::fftAllocWork(0), nullptr);
  fftFree(nullptr);
  // The refused lengths, INT64_MAX among them, and the null release must return without reaching
  // the callbacks.
  EXPECT_EQ(gAllocations, 0);
  EXPECT_EQ(gReleases, 0);
  for (int64_t length : {1, 8, 63, 64, 65, 1000, 100000}) {
    uint8_t* p = static_cast<uint8_t*>(fftMalloc(length));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 63, 0u);
    std::memset(p, 0x5A, static_cast<size_t>(length));  // the whole length is usable
    // The word just before the aligned address holds the start of the underlying block, which is
    // what fftFree needs to release it.
    void* block = reinterpret_cast<void**>(p)[-1];
    EXPECT_LE(static_cast<uint8_t*>(block) + 8, p);
    // The two bounds leave room for the 8-byte pointer and at most 63 bytes of padding. For a
    // block at address 1008, p must lie in 1016 to 1079, where 1024 is the only multiple of 64.
    EXPECT_GE(static_cast<uint8_t*>(block) + 71, p);
    fftFree(p);
  }
  void* work = sse3::fftAllocWork(256);
  EXPECT_NE(work, nullptr);
  sse3::fftFreeWork(work);
  fftSetAllocatorTable(saved);
  // Seven lengths in the loop plus one work buffer make 8, which shows that fftAllocWork and
  // fftFreeWork go through the same table.
  EXPECT_EQ(gAllocations, 8);
  EXPECT_EQ(gReleases, 8);
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

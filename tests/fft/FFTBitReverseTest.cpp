// Bit-reversal permutations and row-block transfers of the baseline build.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/FFTSetup.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Counts up to the smallest m with 2^m >= n, so 4096 gives 12, and n = 1 gives 0 without entering
// the loop.
int32_t log2Of(int64_t n) {
  int32_t m = 0;
  while ((int64_t{1} << m) < n) ++m;
  return m;
}

// n complex values whose value k is (k, -k), at a 16-byte-aligned or 8-byte-offset start.
struct CVector {
  // The 8 spare doubles cover both shifts of the start: up to 7 to reach a 64-byte boundary and 1
  // more for the offset case.
  CVector(int64_t n, bool aligned) : storage(static_cast<size_t>(2 * n + 8)) {
    data = static_cast<double*>(fftAlign64(storage.data())) + (aligned ? 0 : 1);
    for (int64_t k = 0; k < n; ++k) {
      data[2 * k] = static_cast<double>(k);
      // Value 0 gets the imaginary part -0.0, which the memcmp checks tell apart from +0.0 while
      // ASSERT_EQ does not.
      data[2 * k + 1] = -static_cast<double>(k);
    }
  }
  std::vector<double> storage;
  // Points into storage, so a copied CVector would still refer to the buffer of its source.
  double* data;
};

// Index k must hold the value that started at the reversed index: for n = 16 and k = 1 that is (8,
// -8). A failed ASSERT leaves only this helper, and the calling test goes on.
void expectReversed(const double* data, int64_t n) {
  const int32_t m = log2Of(n);
  for (int64_t k = 0; k < n; ++k) {
    const double expected = static_cast<double>(fftReverseBits(static_cast<uint32_t>(k), m));
    ASSERT_EQ(data[2 * k], expected) << "n " << n << ", k " << k;
    ASSERT_EQ(data[2 * k + 1], -expected) << "n " << n << ", k " << k;
  }
}

std::vector<int32_t> rowTable(int32_t m) {
  // 2^(m - 2) + 1 entries, 5 for m = 4; m must be at least 2 or the shift count turns negative.
  std::vector<int32_t> table(static_cast<size_t>((int64_t{1} << (m - 2)) + 1));
  fftBuildBitRevRowTable(m, table.data());
  return table;
}

TEST(FFTBitReverse, InPlaceAndCopyReverseEveryIndex) {
  for (int32_t m = 4; m <= 16; ++m) {
    const int64_t n = int64_t{1} << m;
    const std::vector<int32_t> table = rowTable(m);
    for (bool aligned : {true, false}) {
      SCOPED_TRACE(testing::Message() << "n " << n << (aligned ? ", aligned" : ", unaligned"));
      CVector v(n, aligned);
      sse3::fftBitReverseInPlace(v.data, n, table.data());
      expectReversed(v.data, n);
      // Reversal is its own inverse, so the second pass must bring back the starting bits. It also
      // makes v the unreversed source of the copy below.
      sse3::fftBitReverseInPlace(v.data, n, table.data());
      const CVector original(n, aligned);
      EXPECT_EQ(std::memcmp(v.data, original.data, 16 * n), 0) << "twice restores";

      // The opposite alignment makes source and destination differ in each run. dst starts as the
      // identity, so a copy that wrote nothing would fail at k = 1.
      CVector dst(n, !aligned);
      sse3::fftBitReverseCopy(v.data, dst.data, n, table.data());
      expectReversed(dst.data, n);
      EXPECT_EQ(std::memcmp(v.data, original.data, 16 * n), 0) << "source unchanged";
    }
  }
}

TEST(FFTBitReverse, PairListReversesTiles) {
  // 12 index bits need 2^10 + 1 = 1025 entries, the last of them 0; the 16 extra ones are slack.
  std::vector<int32_t> list(1025 + 16, -1);
  int32_t* end = fftBuildBitRevPairList(12, list.data());
  EXPECT_EQ(end, list.data() + 1025);
  EXPECT_EQ(list[1024], 0);
  const int64_t n = 4096;
  for (bool aligned : {true, false}) {
    CVector v(n, aligned);
    sse3::fftBitReverseTile(v.data, n, list.data());
    expectReversed(v.data, n);
    sse3::fftBitReverseTile(v.data, n, list.data());
    const CVector original(n, aligned);
    EXPECT_EQ(std::memcmp(v.data, original.data, 16 * n), 0);
  }
  // The list still describes 4096 values, so the permutation has to stop on the count before
  // following it.
  for (int64_t small : {1, 2, 3}) {
    CVector v(small, true);
    sse3::fftBitReverseTile(v.data, small, list.data());
    const CVector original(small, true);
    EXPECT_EQ(std::memcmp(v.data, original.data, 16 * small), 0);
  }
}

TEST(FFTBitReverse, TileTablesHoldReversedTileStarts) {
  const int32_t m = 20;
  // 2^8 = 256 tile starts, then the 1025 entries of the pair list for 12 bits.
  std::vector<int32_t> tables(static_cast<size_t>((1 << (m - 12)) + 1025));
  int32_t* end = fftBuildBitRevTileTables(m, 6, tables.data());
  EXPECT_EQ(end, tables.data() + tables.size());
  for (uint32_t t = 0; t < (1u << (m - 12)); ++t) {
    // For example, t = 1 reverses over 8 bits to 128, and 128 << 6 = 8192.
    EXPECT_EQ(tables[t], static_cast<int32_t>(fftReverseBits(t, m - 12) << 6));
  }
}

TEST(FFTBitReverse, GatherAndScatterMoveOnlyTheBlock) {
  const int64_t stride = 40;
  const int32_t rows = 5, cols = 8;
  for (bool aligned : {true, false}) {
    std::vector<double> storage(2 * stride * rows + 16);
    double* matrix = static_cast<double*>(fftAlign64(storage.data())) + (aligned ? 0 : 1);
    // Each double holds its own index, padding included, so a stray write anywhere in storage
    // shows up against before.
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<double>(i);
    const std::vector<double> before = storage;
    std::vector<double> bufferStorage(2 * rows * cols + 8);
    double* buffer = static_cast<double*>(fftAlign64(bufferStorage.data()));
    double* block = matrix + 2 * 3;  // columns 3 to 10 of each row
    sse3::fftGatherRows(block, buffer, stride, rows, cols);
    for (int32_t r = 0; r < rows; ++r) {
      EXPECT_EQ(std::memcmp(buffer + 2 * cols * r, block + 2 * stride * r, 16 * cols), 0) << r;
    }
    // Mark the block, scatter in mode 0: bit-identical restore, nothing else touched.
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t x = 0; x < 2 * cols; ++x) block[2 * stride * r + x] = -1.0;
    }
    sse3::fftScatterRows(block, buffer, stride, rows, cols, 0);
    EXPECT_EQ(storage, before);
    // Mode 1 turns (re0, re1, im0, im1) groups into interleaved values.
    for (int32_t i = 0; i < rows * cols / 2; ++i) {
      buffer[4 * i] = 10.0 * i;
      buffer[4 * i + 1] = 10.0 * i + 1;
      buffer[4 * i + 2] = 10.0 * i + 2;
      buffer[4 * i + 3] = 10.0 * i + 3;
    }
    sse3::fftScatterRows(block, buffer, stride, rows, cols, 1);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t g = 0; g < cols / 2; ++g) {
        const double* p = block + 2 * stride * r + 4 * g;
        // r * cols / 2 + g is the group's index in the packed buffer: r = 1, g = 2 is group 6, so
        // the row must read 60, 62, 61, 63.
        const double base = 10.0 * (r * cols / 2 + g);
        EXPECT_EQ(p[0], base);
        EXPECT_EQ(p[1], base + 2);
        EXPECT_EQ(p[2], base + 1);
        EXPECT_EQ(p[3], base + 3);
      }
    }
    for (size_t i = 0; i < storage.size(); ++i) {
      const int64_t rel = static_cast<int64_t>(i) - (block - storage.data());
      // rel >= 0 is needed because a negative remainder would also pass the column test. The row
      // test excludes the padding: rel = 400 has remainder 0 but lies in row 5, past the last one.
      const bool inBlock = rel >= 0 && rel % (2 * stride) < 2 * cols && rel / (2 * stride) < rows;
      if (!inBlock) {
        ASSERT_EQ(storage[i], before[i]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

// Bit-reversal permutations and row-block transfers of every build, and the shared builders of
// their index tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/FFTBuilds.h"
#include "fft/FFTSetup.h"
#include "fft/avx/FFTAvx.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

int32_t log2Of(int64_t n) {
    int32_t m = 0;
    while ((int64_t{1} << m) < n) ++m;
    return m;
}

// n complex values whose value k is (k, -k), at a 16-byte-aligned or 8-byte-offset start.
struct CVector {
    CVector(int64_t n, bool aligned) : storage(static_cast<size_t>(2 * n + 8)) {
        data = static_cast<double*>(fftAlign64(storage.data())) + (aligned ? 0 : 1);
        for (int64_t k = 0; k < n; ++k) {
            data[2 * k] = static_cast<double>(k);
            data[2 * k + 1] = -static_cast<double>(k);
        }
    }
    std::vector<double> storage;
    double* data;
};

void expectReversed(const double* data, int64_t n) {
    const int32_t m = log2Of(n);
    for (int64_t k = 0; k < n; ++k) {
        const double expected = static_cast<double>(fftReverseBits(static_cast<uint32_t>(k), m));
        ASSERT_EQ(data[2 * k], expected) << "n " << n << ", k " << k;
        ASSERT_EQ(data[2 * k + 1], -expected) << "n " << n << ", k " << k;
    }
}

std::vector<int32_t> rowTable(int32_t m) {
    std::vector<int32_t> table(static_cast<size_t>((int64_t{1} << (m - 2)) + 1));
    fftBuildBitRevRowTable(m, table.data());
    return table;
}

// The permutations of a whole vector through its row table (the builds that have them).
class FFTRowPermutation : public CBuildTest {};

TEST_P(FFTRowPermutation, InPlaceAndCopyReverseEveryIndex) {
    for (int32_t m = 4; m <= 16; ++m) {
        const int64_t n = int64_t{1} << m;
        const std::vector<int32_t> table = rowTable(m);
        for (bool aligned : {true, false}) {
            SCOPED_TRACE(testing::Message() << "n " << n << (aligned ? ", aligned" : ", unaligned"));
            CVector v(n, aligned);
            build().bitReverseInPlace(v.data, n, table.data());
            expectReversed(v.data, n);
            build().bitReverseInPlace(v.data, n, table.data());
            const CVector original(n, aligned);
            EXPECT_EQ(std::memcmp(v.data, original.data, 16 * n), 0) << "twice restores";

            CVector dst(n, !aligned);
            build().bitReverseCopy(v.data, dst.data, n, table.data());
            expectReversed(dst.data, n);
            EXPECT_EQ(std::memcmp(v.data, original.data, 16 * n), 0) << "source unchanged";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTRowPermutation, testing::ValuesIn(buildsWith(&CBuild::bitReverseInPlace)),
                         buildTestName);

class FFTBitReverse : public CBuildTest {};

// A tile of 2^(2 tileBits) values reversed with the pair list of its bits: every index reversed,
// twice the identity; a permutation that reads its count leaves fewer than 4 values alone.
TEST_P(FFTBitReverse, TilePermutationReversesEveryIndex) {
    const int32_t bits = 2 * build().tileBits;
    const int64_t n = int64_t{1} << bits;
    const int64_t entries = (int64_t{1} << (bits - 2)) + 1;
    std::vector<int32_t> list(static_cast<size_t>(entries + 16), -1);
    int32_t* end = fftBuildBitRevPairList(bits, list.data());
    EXPECT_EQ(end, list.data() + entries);
    EXPECT_EQ(list[entries - 1], 0);
    for (bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned" : "unaligned");
        CVector v(n, aligned);
        build().bitReverseTile(v.data, n, list.data());
        expectReversed(v.data, n);
        build().bitReverseTile(v.data, n, list.data());
        const CVector original(n, aligned);
        EXPECT_EQ(std::memcmp(v.data, original.data, 16 * n), 0) << "twice restores";
    }
    if (build().tileTakesCount) {
        for (int64_t small : {1, 2, 3}) {
            CVector v(small, true);
            build().bitReverseTile(v.data, small, list.data());
            const CVector original(small, true);
            EXPECT_EQ(std::memcmp(v.data, original.data, 16 * small), 0);
        }
    }
}

// Gather copies a block of rows into a packed buffer; scatter in mode 0 restores it bit for bit;
// mode 1 turns the units of the build's split layout (unitValues real parts, then as many
// imaginary parts) into interleaved values. Nothing outside the block is read into or written.
TEST_P(FFTBitReverse, GatherAndScatterMoveOnlyTheBlock) {
    const int32_t u = build().unitValues;
    struct CBlock {
        int64_t stride;
        int32_t rows;
        int32_t cols;
        int32_t column;  // first column of the block
    };
    for (const CBlock& shape : {CBlock{40, 5, 8, 3}, CBlock{40, 3, 16, 8}}) {
        for (bool aligned : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << shape.rows << " x " << shape.cols << (aligned ? ", aligned" : ", unaligned"));
            const int64_t stride = shape.stride;
            const int32_t rows = shape.rows, cols = shape.cols;
            std::vector<double> storage(2 * stride * rows + 16);
            double* matrix = static_cast<double*>(fftAlign64(storage.data())) + (aligned ? 0 : 1);
            for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<double>(i);
            const std::vector<double> before = storage;
            std::vector<double> bufferStorage(2 * rows * cols + 8);
            double* buffer = static_cast<double*>(fftAlign64(bufferStorage.data()));
            double* block = matrix + 2 * shape.column;
            build().gatherRows(block, buffer, stride, rows, cols);
            for (int32_t r = 0; r < rows; ++r) {
                EXPECT_EQ(std::memcmp(buffer + 2 * cols * r, block + 2 * stride * r, 16 * cols), 0) << r;
            }
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t x = 0; x < 2 * cols; ++x) block[2 * stride * r + x] = -1.0;
            }
            build().scatterRows(block, buffer, stride, rows, cols, 0);
            EXPECT_EQ(storage, before);
            for (int32_t i = 0; i < 2 * rows * cols; ++i) buffer[i] = 10.0 * i;
            build().scatterRows(block, buffer, stride, rows, cols, 1);
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t x = 0; x < cols; ++x) {
                    const double* unit = buffer + 2 * cols * r + 2 * u * (x / u);
                    ASSERT_EQ(block[2 * stride * r + 2 * x], unit[x % u]) << r << ", " << x;
                    ASSERT_EQ(block[2 * stride * r + 2 * x + 1], unit[u + x % u]) << r << ", " << x;
                }
            }
            for (size_t i = 0; i < storage.size(); ++i) {
                const int64_t rel = static_cast<int64_t>(i) - (block - storage.data());
                const bool inBlock = rel >= 0 && rel % (2 * stride) < 2 * cols && rel / (2 * stride) < rows;
                if (!inBlock) {
                    ASSERT_EQ(storage[i], before[i]) << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTBitReverse, testing::ValuesIn(allBuilds()), buildTestName);

// The tile start table of complex order m: entry t = rev(t) << tileBits over m - 2 tileBits bits,
// followed by the pair list.
TEST(FFTBitReverseTables, TileTablesHoldReversedTileStarts) {
    const int32_t m = 20;
    for (int32_t tileBits : {5, 6}) {
        SCOPED_TRACE(testing::Message() << "tile bits " << tileBits);
        const int32_t coarse = m - 2 * tileBits;
        const size_t entries = (size_t{1} << coarse) + (size_t{1} << (2 * tileBits - 2)) + 1;
        std::vector<int32_t> tables(entries);
        int32_t* end = fftBuildBitRevTileTables(m, tileBits, tables.data());
        EXPECT_EQ(end, tables.data() + tables.size());
        for (uint32_t t = 0; t < (1u << coarse); ++t) {
            EXPECT_EQ(tables[t], static_cast<int32_t>(fftReverseBits(t, coarse) << tileBits));
        }
    }
}

// The AVX build's tile swap table is the pair list, ending at the next 64-byte boundary.
using FFTBitReverseAvx = CAvxTest;
TEST_F(FFTBitReverseAvx, TileSwapTableIsThePairList) {
    std::vector<int32_t> expected(257 + 16), tables(257 + 32, -1);
    fftBuildBitRevPairList(10, expected.data());
    int32_t* start = static_cast<int32_t*>(fftAlign64(tables.data()));
    EXPECT_EQ(avx::fftBuildTileSwapTable(10, start), fftAlign64(start + 257));
    EXPECT_EQ(std::memcmp(start, expected.data(), 4 * 257), 0);
    EXPECT_EQ(start[240], 0);
    EXPECT_EQ(start[256], 0);
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

// Recursive cache-blocked transform of complex orders 15 to 27 (real orders 16 to 28).
#include "fft/sse3/FFTSse3.h"
#include "fft/sse3/FFTVector.h"

namespace qel {
namespace fft {
namespace sse3 {

// Levels of complex order 15 to 30 (the transforms reach 15 to 27).
const int32_t fftRecursiveSplitBits[33] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4,
                                           4, 4, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
// Block bits less split bits give the width of a column group: order 15 has 2^(8-4) = 16 columns
// of 16 rows, order 21 has 2^(14-8) = 64 columns of 256 rows.
const int32_t fftRecursiveBlockBits[33] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 8, 10,
                                           10, 10, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 0, 0};

namespace {

// 4096 complex values, or 65536 bytes; the two tiles held at once in bitReverseInto fill
// kFFTTileWorkBytes.
constexpr int64_t kTileValues = int64_t{1} << (2 * kFFTTileBits);

// Brings the source into bit-reversed order in the destination.
void bitReverseInto(const FFTRealContext* ctx, const double* src, double* dst, int32_t c, double* work) {
    const int64_t n = int64_t{1} << c;
    const int32_t* table = ctx->bitReverseTable;
    // Below the tiled orders, an out-of-place transform permutes while copying at orders 15 and
    // 16, within the 65536-value limit of fftBitReverseCopy. From order 17 it copies first and
    // permutes in place.
    if (c < kFFTTiledBitReverseOrder) {
        if (src == dst) {
            fftBitReverseInPlace(dst, n, table);
        } else if (c < kFFTCopyFirstOrder) {
            fftBitReverseCopy(src, dst, n, table);
        } else {
            fftCopyBytes(src, dst, 16 * n);
            fftBitReverseInPlace(dst, n, table);
        }
        return;
    }
    if (src != dst) {
        for (int64_t off = 0; off < 16 * n; off += kFFTCopyChunkBytes) {
            const int64_t left = 16 * n - off;
            fftCopyBytes(reinterpret_cast<const uint8_t*>(src) + off, reinterpret_cast<uint8_t*>(dst) + off,
                         left < kFFTCopyChunkBytes ? left : kFFTCopyChunkBytes);
        }
    }
    // Tile t holds the values whose middle c - 12 index bits equal t: 64 rows (the highest 6 bits)
    // of 64 values (the lowest 6 bits), rows 2^(c-6) values apart.
    const int64_t tiles = n >> (2 * kFFTTileBits);
    // The table holds one entry per tile, followed by the pair list that reverses the 12 index
    // bits inside a tile.
    const int32_t* pairs = table + tiles;
    const int64_t stride = n >> kFFTTileBits;
    double* halfA = work;
    double* halfB = work + 2 * kTileValues;
    const int32_t side = 1 << kFFTTileBits;
    for (int64_t t = 0; t < tiles; ++t) {
        const int64_t partner = table[t] >> kFFTTileBits;
        // This pair was already exchanged when t was the smaller of the two; doing it again would
        // undo the swap.
        if (partner < t) continue;
        double* tileT = dst + 2 * (t << kFFTTileBits);
        fftGatherRows(tileT, halfA, stride, side, side);
        // Row and column numbers form a 12-bit index in the buffer, so reversing it swaps and
        // reverses the outer six bits at each end. Moving the tile to its partner reverses the
        // middle bits.
        fftBitReverseTile(halfA, kTileValues, pairs);
        if (partner == t) {
            fftScatterRows(tileT, halfA, stride, side, side, 0);
        } else {
            // Both tiles must be gathered before either is scattered, since each one overwrites
            // the other's place.
            double* tileP = dst + 2 * (partner << kFFTTileBits);
            fftGatherRows(tileP, halfB, stride, side, side);
            fftBitReverseTile(halfB, kTileValues, pairs);
            fftScatterRows(tileP, halfA, stride, side, side, 0);
            fftScatterRows(tileT, halfB, stride, side, side, 0);
        }
    }
}

// Merges the 2^a rows of one gathered column group. A split of 4 runs radices 4, 4; 6 runs 4, 4,
// 4; 8 runs 8, 8, 4. Each plan thus ends in a radix-4 pass with last set, and merged grows as 1,
// 8, 64 for a split of 8. The returned pointer is where the next group's factors begin.
template <bool Inv>
const double* joinGroup(double* work, int32_t a, int32_t width, const double* factors) {
    const int32_t rows = 1 << a;
    int32_t done = 0;
    int32_t merged = 1;
    while (done < a) {
        const int32_t left = a - done;
        const bool radix4 = left == 2 || left == 4 || left == 6;
        if (radix4) {
            const int32_t last = left == 2 ? 1 : 0;
            factors = Inv ? fftJoinRadix4Inverse(work, width, rows, merged, last, factors)
                          : fftJoinRadix4Forward(work, width, rows, merged, last, factors);
            merged *= 4;
            done += 2;
        } else {
            factors = Inv ? fftJoinRadix8Inverse(work, width, rows, merged, factors)
                          : fftJoinRadix8Forward(work, width, rows, merged, factors);
            merged *= 8;
            done += 3;
        }
    }
    return factors;
}

// One level on a block of 2^c bit-reversed values: transforms its 2^a rows (leaves or a deeper
// level), then joins them column group by column group. Only the top level has a deeper level:
// its rows are at most 2^19 values, whose rows are leaves.
template <bool Inv, int32_t Depth>
void level(const FFTRealContext* ctx, double* block, int32_t c, double* work) {
    const int32_t a = fftRecursiveSplitBits[c];
    const int32_t rem = c - a;
    const int32_t rows = 1 << a;
    const int64_t rowLength = int64_t{1} << rem;
    const bool scaled = Inv ? ctx->scaleInverse != 0 : ctx->scaleForward != 0;
    for (int32_t s = 0; s < rows; ++s) {
        double* row = block + 2 * rowLength * s;
        // Leaves write pair-split values, the form the join passes expect. All rows are finished
        // before the joins start, so both phases can share the work buffer.
        if (rem <= kFFTMaxLeafOrder) {
            if (Inv) {
                fftLeafInverse(row, rowLength, ctx->twiddleTable, work, 0);
            } else {
                fftLeafForward(row, rowLength, ctx->twiddleTable, work, 0);
            }
            // Scaling happens only at the leaves. Each value passes through one leaf and the joins
            // are linear, so the factor is applied exactly once even with two levels.
            if (scaled) fftScaleDoubles(row, static_cast<int32_t>(2 * rowLength), ctx->scaleFactor);
        } else if constexpr (Depth == 0) {
            level<Inv, 1>(ctx, row, rem, work);
        }
    }
    const int32_t width = 1 << (fftRecursiveBlockBits[c] - a);
    // One pointer runs through the table across all groups, so the columns must be visited in
    // ascending order.
    const double* factors = ctx->joinTables[Depth];
    // Only the top level converts to interleaved values; a deeper level stays pair-split because
    // the level above still joins its rows.
    const int32_t mode = Depth == 0 ? 1 : 0;
    for (int64_t x = 0; x < rowLength; x += width) {
        fftGatherRows(block + 2 * x, work, rowLength, rows, width);
        factors = joinGroup<Inv>(work, a, width, factors);
        fftScatterRows(block + 2 * x, work, rowLength, rows, width, mode);
    }
}

}  // namespace

void fftRecursiveForward(const FFTRealContext* context, const double* source, double* destination, int32_t c,
                         double* work) {
    // The permutation must come first: the leaves expect bit-reversed rows, and everything after
    // it works in place in the destination.
    bitReverseInto(context, source, destination, c, work);
    level<false, 0>(context, destination, c, work);
}

void fftRecursiveInverse(const FFTRealContext* context, const double* source, double* destination, int32_t c,
                         double* work) {
    bitReverseInto(context, source, destination, c, work);
    level<true, 0>(context, destination, c, work);
}

// The block must already be bit-reversed. A nonzero depth uses the second join table and requires
// c of at most 22, so that every row is a leaf: 22 - 8 = 14.
void fftRecursiveForwardLevel(const FFTRealContext* context, double* block, int32_t c, int32_t depth, double* work) {
    if (depth == 0) {
        level<false, 0>(context, block, c, work);
    } else {
        level<false, 1>(context, block, c, work);
    }
}

void fftRecursiveInverseLevel(const FFTRealContext* context, double* block, int32_t c, int32_t depth, double* work) {
    if (depth == 0) {
        level<true, 0>(context, block, c, work);
    } else {
        level<true, 1>(context, block, c, work);
    }
}

}  // namespace sse3
}  // namespace fft
}  // namespace qel

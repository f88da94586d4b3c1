// Size query, context set-up and the table builders of the baseline build.
#include "fft/FFTSetup.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace sse3 {

namespace {

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Context bytes and work need of one recursion level of complex order c and the levels below.
void levelSizes(int32_t c, int64_t* contextBytes, int64_t* workBytes) {
    // The split bits of this order are peeled off and the rest is either a leaf or another level.
    // Both outputs accumulate, so the caller must start them at 0: table bytes add up over the
    // levels, whereas work is a maximum because one work area serves them all. The 64 extra bytes
    // at the leaf cover the alignment done in buildLevel.
    const int32_t rem = c - fftRecursiveSplitBits[c];
    if (rem <= kFFTMaxLeafOrder) {
        *contextBytes += 16 * (int64_t{1} << rem) + 64;
        *workBytes = max64(*workBytes, 16 * (int64_t{1} << rem));
    } else {
        levelSizes(rem, contextBytes, workBytes);
    }
    *contextBytes += 8 * (int64_t{1} << c);
    *workBytes = max64(*workBytes, 16 * (int64_t{1} << fftRecursiveBlockBits[c]));
}

// Tables of one level: leaf twiddles (or the deeper level) first, then this level's join table.
uint8_t* buildLevel(FFTRealContext* ctx, int32_t c, int32_t depth, const double* sine, int32_t tableOrder, uint8_t* at,
                    int64_t* workBytes) {
    const int32_t rem = c - fftRecursiveSplitBits[c];
    if (rem <= kFFTMaxLeafOrder) {
        double* leaf = static_cast<double*>(fftAlign64(at));
        // Only the deepest level sets the twiddle table, so the whole recursion has a single leaf
        // table, while each level has its own join table at index depth (0 is the outermost).
        ctx->twiddleTable = leaf;
        at = reinterpret_cast<uint8_t*>(fftInitComplexTwiddles(rem, sine, tableOrder, leaf));
        *workBytes = 16 * (int64_t{1} << rem);
    } else {
        at = buildLevel(ctx, rem, depth + 1, sine, tableOrder, at, workBytes);
    }
    double* join = static_cast<double*>(fftAlign64(at));
    ctx->joinTables[depth] = join;
    fftBuildJoinTable(c, sine, tableOrder, join);
    *workBytes = max64(*workBytes, 16 * (int64_t{1} << fftRecursiveBlockBits[c]));
    // Advances by the reserved 8 * 2^c bytes, as counted in levelSizes, not by what was written.
    // The join table fills 2^a - 2 of every 2^a doubles (a = split bits): for a = 6 the radices 4,
    // 4, 4 take 6 + 24 + 32 = 62 of 64.
    return reinterpret_cast<uint8_t*>(join) + 8 * (int64_t{1} << c);
}

// Factors W_L^(m j) as the doubles cos j, cos j+1, -sin j, -sin j+1 for one position pair.
void writeFactorPair(const double* sine, int32_t tableOrder, int32_t lengthLog2, int64_t u0, int64_t u1, double* out) {
    double c0, s0, c1, s1;
    fftTwiddle(sine, tableOrder, lengthLog2, u0, &c0, &s0);
    fftTwiddle(sine, tableOrder, lengthLog2, u1, &c1, &s1);
    out[0] = c0;
    out[1] = c1;
    // Subtracting from 0.0 keeps a zero sine at +0, where a negation would give -0.
    out[2] = 0.0 - s0;
    out[3] = 0.0 - s1;
}

// The factors of the small split tables (cos times scale, offset minus sin times scale of
// position k) by the steps of a fused radix-r stage over groups Q = N/2r values apart: step b
// (b = 1, 3, .., Q/2 - 1) takes the front positions b, b+1 and the mirror positions v = Q-b-1,
// v+1 of the groups q = 0 to r/2 - 1 (plus q Q), the front's of every q first; in the last step
// the mirror's lane 0 holds those of Q, 2Q, .., N/4 instead.
double* writeFusedSplit(int32_t order, const double* sine, int32_t tableOrder, int32_t r, double scale, double offset,
                        double* out) {
    // Q, the distance between groups. The loop makes Q/4 steps of 4r doubles, N/2 doubles in all.
    // For order 7 and r = 4, Q is 16 and b runs 1, 3, 5, 7 with v = 14, 12, 10, 8.
    const int64_t quarter = (int64_t{1} << (order - 1)) / r;
    auto put = [&](double* p, int32_t lane, int64_t k) {
        double c, s;
        fftTwiddle(sine, tableOrder, order, k, &c, &s);
        p[lane] = c * scale;
        p[2 + lane] = offset - s * scale;
    };
    for (int64_t b = 1; b < quarter / 2; b += 2, out += 4 * r) {
        const int64_t v = quarter - b - 1;
        // In the order 7 example the last step has b = 7, v = 8. Position 8 is already in front
        // lane 1, so mirror lane 0 is free and takes 16 for q = 0 and 32 for q = 1. The cores read
        // these after their loop by stepping back one step.
        const bool last = v == b + 1;
        for (int32_t q = 0; q < r / 2; ++q) {
            for (int32_t lane = 0; lane < 2; ++lane) {
                put(out + 4 * q, lane, b + lane + q * quarter);
                put(out + 2 * r + 4 * q, lane, last && lane == 0 ? (q + 1) * quarter : v + lane + q * quarter);
            }
        }
    }
    return static_cast<double*>(fftAlign64(out));
}

// Rounds up for values that are not powers of two; the callers here pass only powers of two, for
// which it is exact.
int32_t log2Of(int64_t v) {
    int32_t r = 0;
    while ((int64_t{1} << r) < v) ++r;
    return r;
}

}  // namespace

double* fftInitComplexTwiddles(int32_t c, const double* sine, int32_t tableOrder, double* out) {
    int32_t radices[8];
    const int32_t stages = fftCorePlan(c, radices);
    // The first stage needs no factors, so the table starts with the second. A stage of length len
    // writes 2 (len - len / r) doubles, in the order in which the butterflies step through it:
    // position pair, then multiple 1 to r - 1.
    int64_t len = radices[0];
    double* p = out;
    for (int32_t s = 1; s < stages; ++s) {
        const int32_t r = radices[s];
        len *= r;
        const int32_t lengthLog2 = log2Of(len);
        for (int64_t j = 0; j < len / r; j += 2) {
            for (int32_t m = 1; m < r; ++m) {
                writeFactorPair(sine, tableOrder, lengthLog2, j * m, (j + 1) * m, p);
                p += 4;
            }
        }
    }
    // The end of the reserved space, 2 * radices[0] doubles past the last factor. With radices 8
    // and 4, 48 doubles are written and 64 reserved.
    return out + 2 * (int64_t{1} << c);
}

double* fftInitSplitForwardTable(int32_t order, const double* sine, int32_t tableOrder, double* out) {
    // forwardFused tests the same predicate, so table layout and reading routine agree; changing
    // the choice in one place only would make the core read factors in the wrong order.
    if (!fftFusesSplit(order)) return fftBuildSplitTableForward(order, sine, tableOrder, kFFTLargeSplitOrder, out);
    // fftRealForwardCore's last stage is radix 4.
    return writeFusedSplit(order, sine, tableOrder, 4, 0.5, 0.5, out);
}

double* fftInitSplitInverseTable(int32_t order, const double* sine, int32_t tableOrder, double* out) {
    if (!fftFusesPreSplit(order)) return fftBuildSplitTableInverse(order, sine, tableOrder, kFFTLargeSplitOrder, out);
    int32_t radices[8];
    fftCorePlan(order - 1, radices);
    // The inverse fuses the pre-split into its first stage, so the layout follows the first radix
    // of the plan, which fftRealInverseCore also uses to pick its radix 8 or radix 4 routine.
    // Scale 1 and offset 0 give plain cos and -sin.
    return writeFusedSplit(order, sine, tableOrder, radices[0], 1.0, 0.0, out);
}

// Writes the factors in exactly the order the join passes consume them: column block, pass, row,
// position pair. Each pass returns the pointer behind its own factors, so there must be no gap
// between passes. The return value is the end of the data written, not of the space reserved.
double* fftBuildJoinTable(int32_t c, const double* sine, int32_t tableOrder, double* out) {
    const int32_t a = fftRecursiveSplitBits[c];
    const int32_t rem = c - a;
    const int64_t rowLength = int64_t{1} << rem;
    const int64_t width = int64_t{1} << (fftRecursiveBlockBits[c] - a);
    double* p = out;
    for (int64_t x0 = 0; x0 < rowLength; x0 += width) {
        int32_t done = 0;
        int64_t merged = 1;
        while (done < a) {
            const int32_t left = a - done;
            // Radix 4 is taken once 2, 4 or 6 bits are left, so that the level ends with the
            // radix-4 pass joinLastPass expects: 8 bits give 8, 8, 4 and 7 bits give 8, 4, 4.
            const int32_t r = (left == 2 || left == 4 || left == 6) ? 4 : 8;
            const int32_t bits = r == 4 ? 2 : 3;
            const bool last = done + bits == a;
            const int32_t lengthLog2 = bits + log2Of(merged) + rem;
            // The last pass stores only W^j and W^2j, and only for the first half of the rows;
            // joinLastPass rotates these to get the second half.
            const int64_t positions = last ? merged / 2 : merged;
            const int32_t multiples = last ? 2 : r - 1;
            for (int64_t s = 0; s < positions; ++s) {
                for (int64_t x = 0; x < width; x += 2) {
                    const int64_t j = s * rowLength + x0 + x;
                    for (int32_t m = 1; m <= multiples; ++m) {
                        writeFactorPair(sine, tableOrder, lengthLog2, j * m, (j + 1) * m, p);
                        p += 4;
                    }
                }
            }
            merged *= r;
            done += bits;
        }
    }
    return p;
}

uint8_t* fftBuildRecursivePlan(FFTRealContext* ctx, int32_t c, const double* sine, int32_t tableOrder,
                               uint8_t* tableArea) {
    // The index tables come first in the area, then the leaf twiddles, then the join tables from
    // the innermost level outwards.
    int32_t* index = reinterpret_cast<int32_t*>(tableArea);
    ctx->bitReverseTable = index;
    int32_t* end = c < kFFTTiledBitReverseOrder ? fftBuildBitRevRowTable(c, index)
                                                : fftBuildBitRevTileTables(c, kFFTTileBits, index);
    int64_t work = 0;
    uint8_t* at = buildLevel(ctx, c, 0, sine, tableOrder, reinterpret_cast<uint8_t*>(end), &work);
    // The tiled permutation uses the same work area as the join passes, so the size must cover the
    // larger need, not the sum.
    if (c >= kFFTTiledBitReverseOrder) work = max64(work, kFFTTileWorkBytes);
    ctx->workSize = static_cast<int32_t>(work);
    return at;
}

namespace {

// Kernel orders set only the context size, and the middle orders leave nothing else unset, so the
// caller must zero the set-up and work sizes beforehand. The sums must stay at least as large as
// what buildTransformTables and the split builders lay out, alignment gaps included.
void transformSizes(int32_t order, int64_t* context, int64_t* setup, int64_t* work) {
    const int64_t m = int64_t{1} << (order - 1);
    if (order <= kFFTMaxKernelOrder) {
        *context = 2 * fftSplitTableBytes(order, kFFTLargeSplitOrder) + 256;
    } else {
        *setup = order >= 11 ? fftCeil64(fftSineTableBytes(order)) + 64 : 0;
        if (order <= kFFTMaxCoreOrder) {
            *context =
                fftCeil64(16 * m + 16) + fftCeil64(m + 4) + 2 * fftSplitTableBytes(order, kFFTLargeSplitOrder) + 256;
            *work = 16 * m + 64;
        } else {
            const int32_t c = order - 1;
            int64_t plan = 0;
            int64_t need = 0;
            levelSizes(c, &plan, &need);
            if (c < kFFTTiledBitReverseOrder) {
                plan += m + 64;
            } else {
                plan += 4 * (m >> 12) + 4160;
                need = max64(need, kFFTTileWorkBytes);
            }
            *context = plan + 2 * fftSplitTableBytes(order, kFFTLargeSplitOrder) + 256;
            *work = need + 64;
        }
    }
}

// Lays out everything except the split tables and returns the 64-byte aligned address where those
// can start. Kernel orders need no other table and no work area, so their split tables start at
// the beginning of the area.
double* buildTransformTables(FFTRealContext* ctx, int32_t order, const double* sine, int32_t tableOrder,
                             uint8_t* area) {
    const int32_t c = order - 1;
    const int64_t m = int64_t{1} << c;
    uint8_t* splitAt = nullptr;
    if (order <= kFFTMaxKernelOrder) {
        ctx->workSize = 0;
        splitAt = area;
    } else if (order <= kFFTMaxCoreOrder) {
        int32_t* row = reinterpret_cast<int32_t*>(area);
        ctx->bitReverseTable = row;
        int32_t* rowEnd = fftBuildBitRevRowTable(c, row);
        double* twiddles = static_cast<double*>(fftAlign64(rowEnd));
        ctx->twiddleTable = twiddles;
        splitAt = reinterpret_cast<uint8_t*>(fftInitComplexTwiddles(c, sine, tableOrder, twiddles));
        ctx->workSize = static_cast<int32_t>(16 * m);
    } else {
        splitAt = fftBuildRecursivePlan(ctx, c, sine, tableOrder, area);
    }
    return static_cast<double*>(fftAlign64(splitAt));
}

}  // namespace

#include "fft/FFTInitEntries.inc"

}  // namespace sse3
}  // namespace fft
}  // namespace qel

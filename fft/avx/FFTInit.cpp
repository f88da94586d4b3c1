// Size query, context set-up, table builders and the recursion plan of the AVX build. The
// argument checks, the header, the sine table and the index tables come from the scalar set-up
// shared by every build (fft/FFTSetup.h); this file adds the layouts that the AVX kernels read.
#include "fft/FFTSetup.h"
#include "fft/avx/FFTAvx.h"
#include "fft/avx/FFTVector.h"

namespace qel {
namespace fft {
namespace avx {

namespace {

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// Bytes of one split table, rounded up to 64.
int64_t splitBytes(int32_t order) { return fftCeil64(fftSplitTableBytes(order, kFFTLargeSplitOrder)); }

bool fusesPreSplit(int32_t order) { return order >= kFFTFusedPreSplitOrder && order <= kFFTFusedPreSplitLastOrder; }

// Bytes of both split tables: the fused inverse table holds one column of factors more (at most
// 8 rows of 64 bytes).
int64_t splitTablesBytes(int32_t order) { return 2 * splitBytes(order) + (fusesPreSplit(order) ? 512 : 0); }

// Four cosines, then four negated sines, of 2 pi a_l / 2^lengthLog2 for the lanes l.
double* writeTwiddleVector(const double* sine, int32_t t, int32_t lengthLog2, const int64_t* a, double* out) {
    for (int l = 0; l < 4; ++l) {
        double c, s;
        fftTwiddle(sine, t, lengthLog2, a[l], &c, &s);
        out[l] = c;
        out[4 + l] = 0.0 - s;
    }
    return out + 8;
}

// One section of the core's twiddle table: pass of radix r on sub-transforms of length len.
double* writeCoreSection(const double* sine, int32_t t, int32_t r, int64_t len, double* out) {
    int32_t lengthLog2 = 0;
    while ((int64_t{1} << lengthLog2) < r * len) ++lengthLog2;
    for (int64_t g = 0; g < len / 4; ++g) {
        for (int32_t c = 1; c < r; ++c) {
            const int64_t a[4] = {c * (4 * g), c * (4 * g + 1), c * (4 * g + 2), c * (4 * g + 3)};
            out = writeTwiddleVector(sine, t, lengthLog2, a, out);
        }
    }
    return out;
}

// The column stages of a level of 2^n values, in order: radix and whether it is the last (one
// group, half table).
int32_t columnStages(int32_t s, int32_t* radices) {
    int32_t count = 0;
    int32_t done = 0;
    while (done < s) {
        const int32_t left = s - done;
        const bool four = left == 2 || left == 4 || left == 6;
        radices[count++] = four ? 4 : 8;
        done += four ? 2 : 3;
    }
    return count;
}

// Level twiddle table of a level of 2^n values at out (see the column stages of the driver).
void writeLevelTable(int32_t n, const double* sine, int32_t t, double* out) {
    const int32_t s = fftRecursiveSplitBits[n];
    const int64_t e = int64_t{1} << (n - s);
    int32_t radices[4];
    const int32_t stages = columnStages(s, radices);
    for (int64_t d = 0; d < e; d += 32) {
        int64_t merged = 1;
        for (int32_t i = 0; i < stages; ++i) {
            const int32_t r = radices[i];
            const bool last = i == stages - 1;
            int32_t lengthLog2 = 0;
            while ((int64_t{1} << lengthLog2) < e * merged * r) ++lengthLog2;
            const int64_t units = last ? merged / 2 : merged;
            const int32_t factors = last ? 2 : r - 1;
            for (int64_t u = 0; u < units; ++u) {
                for (int64_t q = 0; q < 8; ++q) {
                    for (int32_t f = 1; f <= factors; ++f) {
                        int64_t a[4];
                        for (int l = 0; l < 4; ++l) a[l] = f * (d + 4 * q + l + e * u);
                        out = writeTwiddleVector(sine, t, lengthLog2, a, out);
                    }
                }
            }
            merged *= r;
        }
    }
}

// A small split table of pair blocks (the first factors of k and k + 1, then their second
// factors) rearranged for the split apart, which multiplies by (F, G) per position: (F_k, G_k,
// F_k+1, G_k+1). Forward factors A, B give F = B, G = -A; inverse factors C, S give F = S, G = C.
// Two-level tables stay as built. Returns end.
double* inPairsOfProducts(int32_t order, bool forward, double* table, double* end) {
    if (order >= kFFTLargeSplitOrder) return end;
    const int64_t count = int64_t{1} << (order - 1);
    for (double* p = table; p < table + count; p += 4) {
        const double first = p[0], next = p[1];
        p[0] = p[2];
        p[1] = forward ? -first : first;
        p[2] = p[3];
        p[3] = forward ? -next : next;
    }
    return end;
}

}  // namespace

// Levels of 2^18 to 2^30 values: the top levels of orders 19 to 28 and the deeper levels (2^18,
// 2^19) of orders 27 and 28.
const int32_t fftRecursiveSplitBits[33] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
const int32_t fftRecursiveBlockBits[33] = {0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0, 0,
                                           0, 9, 9, 9, 9, 13, 13, 13, 13, 13, 13, 13, 13, 13, 0, 0};

double* fftInitSineTable(int32_t order, double* out) { return fftBuildSineTable(order, out); }

double* fftInitBitReverseTable(int32_t m, int32_t* out) {
    if (m < 2) return static_cast<double*>(fftAlign64(out));
    return static_cast<double*>(fftAlign64(fftBuildBitRevRowTable(m, out)));
}

double* fftInitComplexTwiddles(int32_t m, const double* sine, int32_t t, double* out) {
    if (m < 7) return out;  // no core or leaf below 128 points
    CCoreSchedule s;
    coreSchedule(m, &s);
    double* p = out;
    for (int32_t i = 0; i < s.blockCount; ++i) p = writeCoreSection(sine, t, s.blockRadix[i], s.blockLen[i], p);
    for (int32_t i = 0; i < s.wholeCount; ++i) p = writeCoreSection(sine, t, s.wholeRadix[i], s.wholeLen[i], p);
    writeCoreSection(sine, t, s.finalRadix, s.finalLen, p);
    return out + 2 * (int64_t{1} << m);
}

double* fftInitSplitForwardTableApart(int32_t order, const double* sine, int32_t t, double* out) {
    return inPairsOfProducts(order, true, out, fftBuildSplitTableForward(order, sine, t, kFFTLargeSplitOrder, out));
}

double* fftInitSplitForwardTable(int32_t order, const double* sine, int32_t t, double* out) {
    if (order < kFFTFusedSplitOrder || order >= kFFTLargeSplitOrder) {
        return fftInitSplitForwardTableApart(order, sine, t, out);
    }
    // The factors of fftBuildSplitTableForward (cos/2, 1/2 - sin/2 of position k) by the steps of
    // fftRealForwardCore's final pass over quarters of len values.
    const int64_t len = (int64_t{1} << order) / 8;
    const int64_t steps = len / 8;
    auto put = [&](double* p, int32_t lane, int64_t k) {
        double c, s;
        fftTwiddle(sine, t, order, k, &c, &s);
        p[lane] = c * 0.5;
        p[4 + lane] = 0.5 - s * 0.5;
    };
    for (int64_t u = 0; u < steps; ++u, out += 32) {
        const bool last = u == steps - 1;
        for (int32_t l = 0; l < 4; ++l) {
            put(out, l, 4 * u + 4 - l);
            put(out + 8, l, len + 4 * u + 4 - l);
            put(out + 16, l, last && l == 0 ? 2 * len : 2 * len - 4 * u - 4 + l);
            put(out + 24, l, last && l == 0 ? len : len - 4 * u - 4 + l);
        }
    }
    return out;
}

double* fftInitSplitInverseTableApart(int32_t order, const double* sine, int32_t t, double* out) {
    return inPairsOfProducts(order, false, out, fftBuildSplitTableInverse(order, sine, t, kFFTLargeSplitOrder, out));
}

double* fftInitSplitInverseTable(int32_t order, const double* sine, int32_t t, double* out) {
    if (!fusesPreSplit(order)) return fftInitSplitInverseTableApart(order, sine, t, out);
    // The factors of fftBuildSplitTableInverse (cos, -sin of position k; -cos, -sin of M - k from
    // M/2 on) by the columns of fftRealInverseCore's first pass: c = 0, 4, .. G/2, positions
    // c .. c+3 of each row j (G = M/R values apart) in the lanes k, k+2, k+1, k+3.
    const int32_t core = order - 1;
    const int64_t m = int64_t{1} << core;
    CCoreSchedule s;
    coreSchedule(core, &s);
    const int32_t r = s.first;
    const int64_t groups = m / r;
    const int32_t lanes[4] = {0, 2, 1, 3};
    for (int64_t c = 0; c <= groups / 2; c += 4) {
        for (int32_t j = 0; j < r; ++j, out += 8) {
            for (int32_t l = 0; l < 4; ++l) {
                const int64_t k = j * groups + c + lanes[l];
                double cs = 0.0, sn = 0.0;
                if (k > 0) fftTwiddle(sine, t, order, k < m / 2 ? k : m - k, &cs, &sn);
                out[l] = k < m / 2 ? cs : -cs;
                out[4 + l] = 0.0 - sn;
            }
        }
    }
    return out;
}

void* fftBuildTileSwapTable(int32_t bits, int32_t* destination) {
    return fftAlign64(fftBuildBitRevPairList(bits, destination));
}

void* fftBuildTileBitReverseTables(int32_t n, int32_t tileBits, int32_t* destination) {
    return fftAlign64(fftBuildBitRevTileTables(n, tileBits, destination));
}

void* fftBuildRecursiveLevel(FFTRealContext* ctx, int32_t n, const double* sine, int32_t t, int32_t level,
                             void* destination) {
    const int32_t d = n - fftRecursiveSplitBits[n];
    double* q;
    if (d <= kFFTMaxLeafOrder) {
        ctx->twiddleTable = static_cast<double*>(destination);
        q = fftInitComplexTwiddles(d, sine, t, static_cast<double*>(destination));
        ctx->workSize = static_cast<int32_t>(16 * (int64_t{1} << d));
    } else {
        q = static_cast<double*>(fftBuildRecursiveLevel(ctx, d, sine, t, level + 1, destination));
    }
    ctx->joinTables[level] = q;
    writeLevelTable(n, sine, t, q);
    ctx->workSize = static_cast<int32_t>(max64(ctx->workSize, 16 * (int64_t{1} << fftRecursiveBlockBits[n])));
    return bytes(q) + 16 * (int64_t{1} << (n - 1));
}

void* fftBuildRecursivePlan(FFTRealContext* ctx, int32_t n, const double* sine, int32_t t, void* destination) {
    void* end = fftBuildTileBitReverseTables(n, kFFTTileBits, static_cast<int32_t*>(destination));
    end = fftBuildRecursiveLevel(ctx, n, sine, t, 0, end);
    ctx->workSize = static_cast<int32_t>(max64(ctx->workSize, kFFTTileWorkBytes));
    return end;
}

void fftRecursiveLevelSizes(int32_t n, int32_t* contextBytes, int32_t* setupBytes, int32_t* workBytes) {
    const int32_t d = n - fftRecursiveSplitBits[n];
    if (d <= kFFTMaxLeafOrder) {
        const int32_t leaf = 16 << d;
        *contextBytes = (leaf + 79) & ~63;
        *setupBytes = 0;
        *workBytes = (leaf + 63) & ~63;
    } else {
        fftRecursiveLevelSizes(d, contextBytes, setupBytes, workBytes);
    }
    *contextBytes += 16 << (n - 1);
    const int32_t block = 16 << fftRecursiveBlockBits[n];
    if (*workBytes < block) *workBytes = block;
}

void fftRecursiveSizes(int32_t n, int32_t* contextBytes, int32_t* setupBytes, int32_t* workBytes) {
    fftRecursiveLevelSizes(n, contextBytes, setupBytes, workBytes);
    *contextBytes += 4 * (1 << (n - 10)) + 1088;
    if (*workBytes < kFFTTileWorkBytes) *workBytes = static_cast<int32_t>(kFFTTileWorkBytes);
}

namespace {

void transformSizes(int32_t order, int64_t* context, int64_t* setup, int64_t* work) {
    const int64_t n = int64_t{1} << order;
    const int64_t m = n / 2;
    if (order <= kFFTMaxKernelOrder) {
        *context = splitTablesBytes(order) + 256;
    } else if (order <= kFFTMaxCoreOrder) {
        *context = fftCeil64(16 * m + 16) + fftCeil64(4 * (m / 4) + 4) + splitTablesBytes(order) + 256;
        *work = fftCeil64(16 * m) + 64;
        *setup = order <= kFFTStaticSineOrder ? 0 : fftCeil64(8 * (n / 4) + 8) + 64;
    } else {
        int32_t c = 0, s = 0, w = 0;
        fftRecursiveSizes(order - 1, &c, &s, &w);
        *context = static_cast<int64_t>(c) + splitTablesBytes(order) + 256;
        *setup = static_cast<int64_t>(s) + fftCeil64(8 * (n / 4) + 8) + 64;
        *work = w > 0 ? static_cast<int64_t>(w) + 64 : w;
    }
}

double* buildTransformTables(FFTRealContext* ctx, int32_t order, const double* sine, int32_t t, uint8_t* p) {
    const int32_t m = order - 1;
    double* split = nullptr;
    if (order <= kFFTMaxKernelOrder) {
        ctx->workSize = 0;
        split = static_cast<double*>(fftAlign64(p));
    } else if (order <= kFFTMaxCoreOrder) {
        ctx->bitReverseTable = reinterpret_cast<int32_t*>(p);
        ctx->twiddleTable = fftInitBitReverseTable(m, ctx->bitReverseTable);
        split = fftInitComplexTwiddles(m, sine, t, ctx->twiddleTable);
        ctx->workSize = static_cast<int32_t>(fftCeil64(16 * (int64_t{1} << m)));
    } else {
        ctx->bitReverseTable = reinterpret_cast<int32_t*>(p);
        split = static_cast<double*>(fftBuildRecursivePlan(ctx, m, sine, t, p));
    }
    return split;
}

}  // namespace

#include "fft/FFTInitEntries.inc"

}  // namespace avx
}  // namespace fft
}  // namespace qel

// Size query, context set-up and the table builders of the SSE builds.
#include "fft/FFTSetup.h"
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

int64_t splitTableBytes(int32_t order) { return fftSplitTableBytes(order, kFFTLargeSplitOrder); }

}  // namespace

// The result is the aligned address at which the caller places the next table.
void* fftInitBitReverseTable(int32_t m, int32_t* out) { return fftAlign64(fftBuildBitRevRowTable(m, out)); }

// Each pass after the first gets one run of factors, in pass order. For every pair j, j + 1 the
// run holds r - 1 groups of four doubles, two cosines and then two negated sines, so one group
// fills two vectors.
double* fftInitComplexTwiddles(int32_t m, const double* sine, int32_t sineOrder, double* out) {
    // Nothing is written or rounded here, so the next table starts at out itself.
    if (m <= 3) return out;
    int32_t radices[8];
    const int32_t passes = fftCorePlan(m, radices);
    int64_t b = radices[0];
    double* p = out;
    for (int32_t s = 1; s < passes; ++s) {
        const int32_t r = radices[s];
        // Exact only while b * r is a power of two: 8 * 4 = 32 gives 5.
        const int32_t lengthLog2 = 63 - __builtin_clzll(static_cast<unsigned long long>(b * r));
        for (int64_t j = 0; j < b; j += 2) {
            for (int32_t t = 1; t < r; ++t) {
                double c0, s0, c1, s1;
                fftTwiddle(sine, sineOrder, lengthLog2, t * j, &c0, &s0);
                fftTwiddle(sine, sineOrder, lengthLog2, t * (j + 1), &c1, &s1);
                p[0] = c0;
                p[1] = c1;
                p[2] = 0.0 - s0;
                p[3] = 0.0 - s1;
                p += 4;
            }
        }
        b *= r;
    }
    // The end comes from the size 2^m, not from p. A pass writes 2 * b * (r - 1) doubles, so
    // radices 8 and 4 fill 48 of the 64 doubles reserved for m = 5.
    return static_cast<double*>(fftAlign64(out + 2 * (int64_t{1} << m)));
}

double* fftInitSplitForwardTable(int32_t order, const double* sine, int32_t sineOrder, double* out) {
    return fftBuildSplitTableForward(order, sine, sineOrder, kFFTLargeSplitOrder, out);
}

double* fftInitSplitInverseTable(int32_t order, const double* sine, int32_t sineOrder, double* out) {
    return fftBuildSplitTableInverse(order, sine, sineOrder, kFFTLargeSplitOrder, out);
}

namespace {

// Kernel orders write only *context, so the caller must set *setup and *work beforehand.
void transformSizes(int32_t order, int64_t* context, int64_t* setup, int64_t* work) {
    const int64_t n = int64_t{1} << order;
    const int64_t m = n / 2;
    if (order <= kFFTMaxKernelOrder) {
        *context = 2 * splitTableBytes(order) + 256;
    } else if (order <= kFFTMaxCoreOrder) {
        *context = fftCeil64(16 * m + 16) + fftCeil64(m + 4) + 2 * splitTableBytes(order) + 256;
        *setup = order > kFFTStaticSineOrder ? fftCeil64(fftSineTableBytes(order)) + 64 : 0;
        *work = 16 * m + 64;
    } else {
        int32_t planContext = 0;
        int32_t planSetup = 0;
        int32_t planWork = 0;
        // The plan works on complex values, hence the order one below the real one.
        fftRecursiveSizes(order - 1, &planContext, &planSetup, &planWork);
        *context = planContext + 2 * splitTableBytes(order) + 256;
        *setup = planSetup + fftCeil64(fftSineTableBytes(order)) + 64;
        *work = planWork > 0 ? planWork + 64 : planWork;
    }
}

// Fills area front to back and returns where the split tables may begin; the layout must stay
// within the context bytes that transformSizes reports.
double* buildTransformTables(FFTRealContext* ctx, int32_t order, const double* sine, int32_t sineOrder, uint8_t* area) {
    const int32_t m = order - 1;
    void* splitAt = nullptr;
    if (order <= kFFTMaxKernelOrder) {
        ctx->workSize = 0;
        splitAt = fftAlign64(area);
    } else if (order <= kFFTMaxCoreOrder) {
        int32_t* table = reinterpret_cast<int32_t*>(area);
        ctx->bitReverseTable = table;
        double* twiddles = static_cast<double*>(fftInitBitReverseTable(m, table));
        ctx->twiddleTable = twiddles;
        splitAt = fftInitComplexTwiddles(m, sine, sineOrder, twiddles);
        // Sixteen bytes per complex value: m = 10 gives 16384.
        ctx->workSize = static_cast<int32_t>(16 * (int64_t{1} << m));
    } else {
        // fftBuildRecursivePlan writes its bit-reversal table at the start of area but does not
        // record it, so the pointer is set here. It does set the twiddle and join tables and
        // workSize.
        ctx->bitReverseTable = reinterpret_cast<int32_t*>(area);
        splitAt = fftBuildRecursivePlan(ctx, m, sine, sineOrder, area);
    }
    return static_cast<double*>(splitAt);
}

}  // namespace

#include "fft/FFTInitEntries.inc"

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel

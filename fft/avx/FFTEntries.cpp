// Forward and inverse entries of the AVX build and its entry table.
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/avx/FFTAvx.h"

namespace qel {
namespace fft {
namespace avx {

namespace {

// Orders kFFTFusedSplitOrder to kFFTLargeSplitOrder - 1: the complex core with the real split
// fused into its final pass, then the scaling.
bool forwardFused(const double* src, double* dst, const FFTRealContext* ctx, double* work) {
    const int32_t order = ctx->order;
    if (order < kFFTFusedSplitOrder || order >= kFFTLargeSplitOrder) return false;
    const int64_t m = int64_t{1} << (order - 1);
    fftRealForwardCore(src, dst, m, ctx->twiddleTable, ctx->bitReverseTable, ctx->splitForwardTable, work);
    if (ctx->scaleForward != 0) fftScaleDoubles(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
    return true;
}

// Orders kFFTFusedPreSplitOrder to kFFTFusedPreSplitLastOrder: the complex core with the pre-split
// fused into its first pass, then the scaling.
bool inverseFused(const double* src, double* dst, const FFTRealContext* ctx, double* work) {
    const int32_t order = ctx->order;
    if (order < kFFTFusedPreSplitOrder || order > kFFTFusedPreSplitLastOrder) return false;
    const int64_t m = int64_t{1} << (order - 1);
    fftRealInverseCore(src, dst, m, ctx->twiddleTable, ctx->bitReverseTable, ctx->splitInverseTable, work);
    if (ctx->scaleInverse != 0) fftScaleDoubles(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
    return true;
}

}  // namespace

#include "fft/FFTEntries.inc"

}  // namespace avx
}  // namespace fft
}  // namespace qel

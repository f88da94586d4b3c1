// Forward and inverse entries of the baseline build and its entry table.
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace sse3 {

namespace {

// The orders of fftFusesSplit: the complex core with the real split fused into its last stage,
// then the scaling.
bool forwardFused(const double* src, double* dst, const FFTRealContext* ctx, double* work) {
    const int32_t order = ctx->order;
    if (!fftFusesSplit(order)) return false;
    const int64_t m = int64_t{1} << (order - 1);
    fftRealForwardCore(src, dst, m, ctx->twiddleTable, ctx->bitReverseTable, ctx->splitForwardTable, work);
    if (ctx->scaleForward != 0) fftScaleDoubles(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
    return true;
}

// The orders of fftFusesPreSplit: the complex core with the pre-split fused into its first
// stage, then the scaling.
bool inverseFused(const double* src, double* dst, const FFTRealContext* ctx, double* work) {
    const int32_t order = ctx->order;
    if (!fftFusesPreSplit(order)) return false;
    const int64_t m = int64_t{1} << (order - 1);
    fftRealInverseCore(src, dst, m, ctx->twiddleTable, ctx->bitReverseTable, ctx->splitInverseTable, work);
    if (ctx->scaleInverse != 0) fftScaleDoubles(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
    return true;
}

}  // namespace

#include "fft/FFTEntries.inc"

}  // namespace sse3
}  // namespace fft
}  // namespace qel

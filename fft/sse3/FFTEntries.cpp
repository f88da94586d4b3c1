// Forward and inverse entries of the baseline build and its entry table.
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace sse3 {

namespace {

// The caller's work buffer aligned to 64 bytes, or one allocated for the call.
struct CWork {
  double* area = nullptr;
  void* owned = nullptr;
};

int32_t takeWork(const FFTRealContext* ctx, void* work, CWork* out) {
  if (ctx->workSize <= 0) return kFFTOk;
  if (work != nullptr) {
    out->area = static_cast<double*>(fftAlign64(work));
    return kFFTOk;
  }
  out->owned = fftAllocWork(ctx->workSize);
  if (out->owned == nullptr) return kFFTNoMemory;
  out->area = static_cast<double*>(out->owned);
  return kFFTOk;
}

int32_t checkCall(const FFTRealContext* ctx, const double* src, const double* dst) {
  if (ctx == nullptr) return kFFTNullPointer;
  if (ctx->id != kFFTRealContextId) return kFFTBadContext;
  if (src == nullptr || dst == nullptr) return kFFTNullPointer;
  return kFFTOk;
}

}  // namespace

int32_t fftForwardReal_sse3(const double* src, double* dst, const FFTRealContext* ctx, void* work) {
  const int32_t status = checkCall(ctx, src, dst);
  if (status != kFFTOk) return status;
  const int32_t order = ctx->order;
  const bool scaled = ctx->scaleForward != 0;
  if (order <= 5) {
    if (scaled) {
      fftFixedRealForwardScaled[order](src, dst, ctx->scaleFactor);
    } else {
      fftFixedRealForward[order](src, dst);
    }
    return kFFTOk;
  }
  CWork w;
  const int32_t workStatus = takeWork(ctx, work, &w);
  if (workStatus != kFFTOk) return workStatus;
  const int32_t c = order - 1;
  const int64_t m = int64_t{1} << c;
  if (order == 6) {
    if (scaled) {
      fftFixedComplexForwardScaled[5](src, dst, ctx->scaleFactor);
    } else {
      fftFixedComplexForward[5](src, dst);
    }
  } else if (order <= 15) {
    fftComplexForward(src, dst, c, ctx->twiddleTable, ctx->bitReverseTable, w.area);
    if (scaled) fftScaleDoubles(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
  } else {
    fftRecursiveForward(ctx, src, dst, c, w.area);
  }
  const double re = dst[0];
  const double im = dst[1];
  dst[0] = re + im;
  dst[1] = re - im;
  fftRealSplitForward(dst, m, ctx->splitForwardTable);
  if (w.owned != nullptr) fftFreeWork(w.owned);
  return kFFTOk;
}

int32_t fftInverseReal_sse3(const double* src, double* dst, const FFTRealContext* ctx, void* work) {
  const int32_t status = checkCall(ctx, src, dst);
  if (status != kFFTOk) return status;
  const int32_t order = ctx->order;
  const bool scaled = ctx->scaleInverse != 0;
  if (order <= 5) {
    if (scaled) {
      fftFixedRealInverseScaled[order](src, dst, ctx->scaleFactor);
    } else {
      fftFixedRealInverse[order](src, dst);
    }
    return kFFTOk;
  }
  CWork w;
  const int32_t workStatus = takeWork(ctx, work, &w);
  if (workStatus != kFFTOk) return workStatus;
  const int32_t c = order - 1;
  const int64_t m = int64_t{1} << c;
  const double x0 = src[0];
  const double xn = src[1];
  fftRealSplitInverse(src, dst, m, ctx->splitInverseTable);
  dst[0] = x0 + xn;
  dst[1] = x0 - xn;
  if (order == 6) {
    if (scaled) {
      fftFixedComplexInverseScaled[5](dst, dst, ctx->scaleFactor);
    } else {
      fftFixedComplexInverse[5](dst, dst);
    }
  } else if (order <= 15) {
    fftComplexInverse(dst, dst, c, ctx->twiddleTable, ctx->bitReverseTable, w.area);
    if (scaled) fftScaleDoubles(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
  } else {
    fftRecursiveInverse(ctx, dst, dst, c, w.area);
  }
  if (w.owned != nullptr) fftFreeWork(w.owned);
  return kFFTOk;
}

const FFTBuildEntries kEntries = {"sse3", fftGetSizeReal_sse3, fftInitReal_sse3, fftForwardReal_sse3,
                                  fftInverseReal_sse3};

}  // namespace sse3
}  // namespace fft
}  // namespace qel

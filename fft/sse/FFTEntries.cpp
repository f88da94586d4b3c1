// Forward and inverse entries of the SSE builds and their entry tables.
#include "fft/FFTSetup.h"
#include "fft/sse/FFTSseVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

// The caller's work buffer from its first 64-byte boundary, or one allocated for the call.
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

int32_t QEL_FFT_SSE_BUILD_ENTRY(fftForwardReal)(const double* src, double* dst,
                                                const FFTRealContext* ctx, void* work) {
  const int32_t status = checkCall(ctx, src, dst);
  if (status != kFFTOk) return status;
  const int32_t order = ctx->order;
  const bool scaled = ctx->scaleForward != 0;
  if (order <= 5) {
    if (scaled) {
      fftRealForwardScaledKernels[order](src, dst, ctx->scaleFactor);
    } else {
      fftRealForwardKernels[order](src, dst);
    }
    return kFFTOk;
  }
  CWork w;
  const int32_t workStatus = takeWork(ctx, work, &w);
  if (workStatus != kFFTOk) return workStatus;
  const int64_t n = int64_t{1} << order;
  const int64_t m = n / 2;
  if (order == 6) {
    if (scaled) {
      fftComplexForwardScaledKernels[5](src, dst, ctx->scaleFactor);
    } else {
      fftComplexForwardKernels[5](src, dst);
    }
  } else if (order <= 17) {
    fftComplexForwardCore(src, dst, m, ctx->twiddleTable, ctx->bitReverseTable, w.area);
    if (scaled) fftScaleDoubles(dst, static_cast<int32_t>(n), ctx->scaleFactor);
  } else {
    fftRecursiveForward(ctx, src, dst, order - 1, w.area);
  }
  const double a = dst[0];
  const double b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  fftRealSplitForward(dst, m, ctx->splitForwardTable);
  if (w.owned != nullptr) fftFreeWork(w.owned);
  return kFFTOk;
}

int32_t QEL_FFT_SSE_BUILD_ENTRY(fftInverseReal)(const double* src, double* dst,
                                                const FFTRealContext* ctx, void* work) {
  const int32_t status = checkCall(ctx, src, dst);
  if (status != kFFTOk) return status;
  const int32_t order = ctx->order;
  const bool scaled = ctx->scaleInverse != 0;
  if (order <= 5) {
    if (scaled) {
      fftRealInverseScaledKernels[order](src, dst, ctx->scaleFactor);
    } else {
      fftRealInverseKernels[order](src, dst);
    }
    return kFFTOk;
  }
  CWork w;
  const int32_t workStatus = takeWork(ctx, work, &w);
  if (workStatus != kFFTOk) return workStatus;
  const int64_t n = int64_t{1} << order;
  const int64_t m = n / 2;
  // Both words are read before either is written: src may be dst.
  const double a = src[0];
  const double b = src[1];
  dst[0] = a + b;
  dst[1] = a - b;
  fftRealSplitInverse(src, dst, m, ctx->splitInverseTable);
  if (order == 6) {
    if (scaled) {
      fftComplexInverseScaledKernels[5](dst, dst, ctx->scaleFactor);
    } else {
      fftComplexInverseKernels[5](dst, dst);
    }
  } else if (order <= 17) {
    fftComplexInverseCore(dst, dst, m, ctx->twiddleTable, ctx->bitReverseTable, w.area);
    if (scaled) fftScaleDoubles(dst, static_cast<int32_t>(n), ctx->scaleFactor);
  } else {
    fftRecursiveInverse(ctx, dst, dst, order - 1, w.area);
  }
  if (w.owned != nullptr) fftFreeWork(w.owned);
  return kFFTOk;
}

const FFTBuildEntries kEntries = {
    QEL_FFT_SSE_BUILD_NAME, QEL_FFT_SSE_BUILD_ENTRY(fftGetSizeReal),
    QEL_FFT_SSE_BUILD_ENTRY(fftInitReal), QEL_FFT_SSE_BUILD_ENTRY(fftForwardReal),
    QEL_FFT_SSE_BUILD_ENTRY(fftInverseReal)};

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel

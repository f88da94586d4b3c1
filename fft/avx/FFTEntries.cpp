// Forward and inverse entries of the AVX build and its entry table; the counterparts of
// fftForwardReal_sse3 and fftInverseReal_sse3.
#include "fft/FFTSetup.h"
#include "fft/avx/FFTAvx.h"

namespace qel {
namespace fft {
namespace avx {

namespace {

constexpr int32_t kMaxRealKernelOrder = 4;
constexpr int32_t kMaxKernelOrder = 7;
constexpr int32_t kMaxCoreOrder = 18;

// The caller's work buffer aligned to 64 bytes, or one allocated for the call.
struct CWork {
  void* area = nullptr;
  void* owned = nullptr;
};

int32_t takeWork(const FFTRealContext* ctx, void* work, CWork* out) {
  if (ctx->workSize <= 0) return kFFTOk;
  if (work != nullptr) {
    out->area = fftAlign64(work);
    return kFFTOk;
  }
  out->owned = fftAllocWork_avx(ctx->workSize);
  if (out->owned == nullptr) return kFFTNoMemory;
  out->area = out->owned;
  return kFFTOk;
}

int32_t checkCall(const FFTRealContext* ctx, const double* src, const double* dst) {
  if (ctx == nullptr) return kFFTNullPointer;
  if (ctx->id != kFFTRealContextId) return kFFTBadContext;
  if (src == nullptr || dst == nullptr) return kFFTNullPointer;
  return kFFTOk;
}

}  // namespace

int32_t fftForwardReal_avx(const double* src, double* dst, const FFTRealContext* ctx, void* work) {
  const int32_t status = checkCall(ctx, src, dst);
  if (status != kFFTOk) return status;
  const int32_t order = ctx->order;
  const bool scaled = ctx->scaleForward != 0;
  if (order <= kMaxRealKernelOrder) {
    if (scaled) {
      fftRealForwardScaledKernels_avx[order](src, dst, ctx->scaleFactor);
    } else {
      fftRealForwardKernels_avx[order](src, dst);
    }
    return kFFTOk;
  }
  CWork w;
  const int32_t workStatus = takeWork(ctx, work, &w);
  if (workStatus != kFFTOk) return workStatus;
  const int64_t m = int64_t{1} << (order - 1);
  if (order <= kMaxKernelOrder) {
    if (scaled) {
      fftComplexForwardScaledKernels_avx[order - 1](src, dst, ctx->scaleFactor);
    } else {
      fftComplexForwardKernels_avx[order - 1](src, dst);
    }
  } else if (order <= kMaxCoreOrder) {
    fftComplexForwardCore_avx(src, dst, m, ctx->twiddleTable, ctx->bitReverseTable, w.area);
    if (scaled) fftScaleDoubles_avx(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
  } else {
    fftRecursiveForward_avx(ctx, src, dst, order - 1, w.area);
  }
  const double a = dst[0];
  const double b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  fftRealSplitForward_avx(dst, m, ctx->splitForwardTable);
  if (w.owned != nullptr) fftFreeWork_avx(w.owned);
  return kFFTOk;
}

int32_t fftInverseReal_avx(const double* src, double* dst, const FFTRealContext* ctx, void* work) {
  const int32_t status = checkCall(ctx, src, dst);
  if (status != kFFTOk) return status;
  const int32_t order = ctx->order;
  const bool scaled = ctx->scaleInverse != 0;
  if (order <= kMaxRealKernelOrder) {
    if (scaled) {
      fftRealInverseScaledKernels_avx[order](src, dst, ctx->scaleFactor);
    } else {
      fftRealInverseKernels_avx[order](src, dst);
    }
    return kFFTOk;
  }
  CWork w;
  const int32_t workStatus = takeWork(ctx, work, &w);
  if (workStatus != kFFTOk) return workStatus;
  const int64_t m = int64_t{1} << (order - 1);
  const double s0 = src[0];
  const double s1 = src[1];
  dst[0] = s0 + s1;
  dst[1] = s0 - s1;
  fftRealSplitInverse_avx(src, dst, m, ctx->splitInverseTable);
  if (order <= kMaxKernelOrder) {
    if (scaled) {
      fftComplexInverseScaledKernels_avx[order - 1](dst, dst, ctx->scaleFactor);
    } else {
      fftComplexInverseKernels_avx[order - 1](dst, dst);
    }
  } else if (order <= kMaxCoreOrder) {
    fftComplexInverseCore_avx(dst, dst, m, ctx->twiddleTable, ctx->bitReverseTable, w.area);
    if (scaled) fftScaleDoubles_avx(dst, static_cast<int32_t>(2 * m), ctx->scaleFactor);
  } else {
    fftRecursiveInverse_avx(ctx, dst, dst, order - 1, w.area);
  }
  if (w.owned != nullptr) fftFreeWork_avx(w.owned);
  return kFFTOk;
}

const FFTBuildEntries kEntries = {"avx", fftGetSizeReal_avx, fftInitReal_avx, fftForwardReal_avx,
                                  fftInverseReal_avx};

}  // namespace avx
}  // namespace fft
}  // namespace qel

// Bit-reversal permutations and row-block transfers of the SSE builds.
#include "fft/sse/FFTSseVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

constexpr int kRev2[4] = {0, 2, 1, 3};

// Loads block r (row r of the four quarters, 16 values).
QEL_FFT_INLINE void loadBlock(const double* data, int64_t quarter, int64_t r, __m128d* v) {
  for (int a = 0; a < 4; ++a) {
    const double* p = data + 2 * (a * quarter + 4 * r);
    for (int b = 0; b < 4; ++b) v[4 * a + b] = _mm_loadu_pd(p + 2 * b);
  }
}

// Stores a loaded block as block r, transposed: the value of (quarter a, lane b) goes to
// (quarter rev2(b), lane rev2(a)).
QEL_FFT_INLINE void storeBlockTransposed(double* data, int64_t quarter, int64_t r, const __m128d* v) {
  // Destination row by destination row, so that each 64-byte row is written in one run.
  for (int q = 0; q < 4; ++q) {
    double* row = data + 2 * (q * quarter + 4 * r);
    const int b = kRev2[q];
    for (int lane = 0; lane < 4; ++lane) _mm_storeu_pd(row + 2 * lane, v[4 * kRev2[lane] + b]);
  }
}

}  // namespace

// Both forms move 16 values per table entry: the four groups of four values whose index has the
// middle bits rev(r) (one group per quarter) go to the groups with middle bits r, transposed.
void fftBitReverseInPlace(double* data, int64_t n, const int32_t* rowTable) {
  const int64_t quarter = n / 4;
  for (int64_t r = n / 16 - 1; r >= 0; --r) {
    const int64_t p = rowTable[r] / 8;
    if (p > r) continue;
    __m128d a[16];
    loadBlock(data, quarter, r, a);
    if (p == r) {
      storeBlockTransposed(data, quarter, r, a);
    } else {
      __m128d b[16];
      loadBlock(data, quarter, p, b);
      storeBlockTransposed(data, quarter, p, a);
      storeBlockTransposed(data, quarter, r, b);
    }
  }
}

void fftBitReverseCopy(const double* source, double* destination, int64_t n, const int32_t* rowTable) {
  const int64_t quarter = n / 4;
  for (int64_t r = n / 16 - 1; r >= 0; --r) {
    __m128d a[16];
    loadBlock(source, quarter, r, a);
    storeBlockTransposed(destination, quarter, rowTable[r] / 8, a);
  }
}

void fftBitReverseTile(double* data, int64_t n, const int32_t* pairList) {
  if (n < 4) return;
  const int64_t h = n / 2;
  auto swap = [data](int64_t i, int64_t j) {
    const __m128d a = _mm_loadu_pd(data + 2 * i);
    const __m128d b = _mm_loadu_pd(data + 2 * j);
    _mm_storeu_pd(data + 2 * i, b);
    _mm_storeu_pd(data + 2 * j, a);
  };
  const int32_t* e = pairList;
  for (; *e != 0; e += 2) {
    const int64_t p = e[0] / 2;
    const int64_t q = e[1] / 2;
    swap(p, q);
    swap(p + 1, q + h);
    swap(q + 1, p + h);
    swap(p + h + 1, q + h + 1);
  }
  swap(1, h);
  for (++e; *e != 0; ++e) {
    const int64_t p = *e / 2;
    swap(p + 1, p + h);
  }
}

void fftGatherRows(const double* matrix, double* buffer, int64_t stride, int32_t rows, int32_t cols) {
  // Rows of split-pair units or of interleaved values alike: whole 64-byte groups are copied.
  for (int32_t r = 0; r < rows; ++r) {
    const double* src = matrix + 2 * stride * r;
    double* dst = buffer + 2 * static_cast<int64_t>(cols) * r;
    for (int32_t x = 0; x < 2 * cols; x += 8) {
      const __m128d a = _mm_loadu_pd(src + x);
      const __m128d b = _mm_loadu_pd(src + x + 2);
      const __m128d c = _mm_loadu_pd(src + x + 4);
      const __m128d d = _mm_loadu_pd(src + x + 6);
      _mm_store_pd(dst + x, a);
      _mm_store_pd(dst + x + 2, b);
      _mm_store_pd(dst + x + 4, c);
      _mm_store_pd(dst + x + 6, d);
    }
  }
}

void fftScatterRows(double* matrix, const double* buffer, int64_t stride, int32_t rows, int32_t cols,
                    int32_t interleave) {
  for (int32_t r = 0; r < rows; ++r) {
    double* dst = matrix + 2 * stride * r;
    const double* src = buffer + 2 * static_cast<int64_t>(cols) * r;
    for (int32_t x = 0; x < 2 * cols; x += 8) {
      __m128d a = _mm_load_pd(src + x);
      __m128d b = _mm_load_pd(src + x + 2);
      __m128d c = _mm_load_pd(src + x + 4);
      __m128d d = _mm_load_pd(src + x + 6);
      if (interleave == 1) {
        const __m128d a2 = _mm_unpacklo_pd(a, b);
        const __m128d b2 = _mm_unpackhi_pd(a, b);
        const __m128d c2 = _mm_unpacklo_pd(c, d);
        const __m128d d2 = _mm_unpackhi_pd(c, d);
        a = a2;
        b = b2;
        c = c2;
        d = d2;
      }
      _mm_storeu_pd(dst + x, a);
      _mm_storeu_pd(dst + x + 2, b);
      _mm_storeu_pd(dst + x + 4, c);
      _mm_storeu_pd(dst + x + 6, d);
    }
  }
}

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel

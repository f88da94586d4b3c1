// Scaling of the SSE builds (their real split is the baseline's, in FFTComplexCore.cpp).
#include <cstring>

#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

constexpr int64_t kPrefetchValues = 131072;

// One value, read and written as 8 bytes: the pointer may not be 8-byte aligned.
QEL_FFT_INLINE void mulOne(double* p, double factor) {
    double v;
    std::memcpy(&v, p, 8);
    v *= factor;
    std::memcpy(p, &v, 8);
}

}  // namespace

void fftMultiplyDoubles(double* v, int64_t count, double factor) {
    int64_t i = 0;
    if (count >= 5) {
        const __m128d f = _mm_set1_pd(factor);
        if ((reinterpret_cast<uintptr_t>(v) & 7) != 0) {
            for (; i + 4 <= count; i += 4) {
                _mm_storeu_pd(v + i, _mm_mul_pd(_mm_loadu_pd(v + i), f));
                _mm_storeu_pd(v + i + 2, _mm_mul_pd(_mm_loadu_pd(v + i + 2), f));
            }
        } else {
            if (!aligned16(v)) {
                v[0] *= factor;
                i = 1;
            }
            const bool prefetch = ((count - i) & ~int64_t{3}) > kPrefetchValues;
            for (; i + 4 <= count; i += 4) {
                if (prefetch) _mm_prefetch(reinterpret_cast<const char*>(v + i + 4), _MM_HINT_NTA);
                _mm_store_pd(v + i, _mm_mul_pd(_mm_load_pd(v + i), f));
                _mm_store_pd(v + i + 2, _mm_mul_pd(_mm_load_pd(v + i + 2), f));
            }
        }
    }
    for (; i < count; ++i) mulOne(v + i, factor);
}

int32_t fftScaleDoubles(double* vector, int32_t count, double factor) {
    if (vector == nullptr) return kFFTNullPointer;
    if (count <= 0) return kFFTBadLength;
    if (factor == 1.0) return kFFTOk;
    if (factor == 0.0) return fftZeroDoubles(vector, count);
    fftMultiplyDoubles(vector, count, factor);
    return kFFTOk;
}

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel

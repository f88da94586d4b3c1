// Built with flags that the AVX build must not use (FMA, AVX2, no upper-half clearing), so that
// the inspection of the AVX objects can prove it rejects each of them.
#include <immintrin.h>

void fftProbeMultiplyAdd(double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i) a[i] = a[i] * b[i] + b[i];
}

#ifdef __AVX2__
void fftProbeIntegerVectors(int* a, const int* b) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), _mm256_add_epi32(x, y));
}
#endif

void fftProbeDoubleVectors(double* a) {
    const __m256d v = _mm256_loadu_pd(a);
    _mm256_storeu_pd(a, _mm256_add_pd(v, v));
}

// Fixed kernels of the AVX build: real transforms of 1 to 16 points (scalar, straight-line) and
// complex transforms of 16, 32 and 64 points on 256-bit vectors of two interleaved values.
// Every kernel reads its whole input before its first store, so source may equal destination.
// They match the kernels of the same tables in the baseline build (fft/sse3) to rounding.
#include "fft/avx/FFTAvx.h"
#include "fft/avx/FFTVector.h"

namespace qel {
namespace fft {
namespace avx {

namespace {

// cos and sin of 2 pi e / 64 for e = 0 to 8 (the first octant), each the double-precision result
// for the double argument.
constexpr double kOctantCos[9] = {1.0,
                                  0.9951847266721969,
                                  0.9807852804032304,
                                  0.9569403357322088,
                                  0.9238795325112867,
                                  0.881921264348355,
                                  0.8314696123025452,
                                  0.773010453362737,
                                  0.7071067811865476};
constexpr double kOctantSin[9] = {0.0,
                                  0.0980171403295606,
                                  0.19509032201612825,
                                  0.29028467725446233,
                                  0.3826834323650898,
                                  0.47139673682599764,
                                  0.5555702330196022,
                                  0.6343932841636455,
                                  0.7071067811865475};

// Scalar pool of the real kernels; negated values are entries of their own.
constexpr double kCos4 = 0.7071067811865476;  // cos(pi/4)
constexpr double kNegCos4 = -0.7071067811865476;
constexpr double kCos8 = 0.9238795325112867;  // cos(pi/8)
constexpr double kSin8 = 0.3826834323650898;  // sin(pi/8)
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kNegSqrt2 = -1.4142135623730951;

constexpr double quarterCos(int r) { return r <= 8 ? kOctantCos[r] : kOctantSin[16 - r]; }
constexpr double quarterSin(int r) { return r <= 8 ? kOctantSin[r] : kOctantCos[16 - r]; }
// cos and sin of 2 pi e / 64 for any e, by quadrant; negative values formed as 0 - x.
constexpr double cos64(int e) {
    e &= 63;
    const int q = e / 16;
    const int r = e % 16;
    return q == 0 ? quarterCos(r) : q == 1 ? 0.0 - quarterSin(r) : q == 2 ? 0.0 - quarterCos(r) : quarterSin(r);
}
constexpr double sin64(int e) {
    e &= 63;
    const int q = e / 16;
    const int r = e % 16;
    return q == 0 ? quarterSin(r) : q == 1 ? quarterCos(r) : q == 2 ? 0.0 - quarterSin(r) : 0.0 - quarterCos(r);
}

// ---- Real kernels (scalar). Scaled members multiply the values their first stage forms.

void fftReal1(const double* x, double* out) { out[0] = x[0]; }
void fftRealScaled1(const double* x, double* out, double f) { out[0] = f * x[0]; }
void fftReal2(const double* x, double* out) {
    const double a = x[0] + x[1];
    const double b = x[0] - x[1];
    out[0] = a;
    out[1] = b;
}
void fftRealScaled2(const double* x, double* out, double f) {
    const double a = f * (x[0] + x[1]);
    const double b = f * (x[0] - x[1]);
    out[0] = a;
    out[1] = b;
}

template <bool Scaled>
QEL_FFT_INLINE void forward4(const double* x, double* out, double f) {
    double s0 = x[0] + x[2], d0 = x[0] - x[2], s1 = x[3] + x[1], e = x[3] - x[1];
    if (Scaled) {
        s0 *= f;
        d0 *= f;
        s1 *= f;
        e *= f;
    }
    out[0] = s0 + s1;
    out[1] = s0 - s1;
    out[2] = d0;
    out[3] = e;
}

// 8 points on the values of step 1 (a = x_n + x_n+4 and b = x_n - x_n+4 in the order a0, a1,
// b0, b1, e0, e1, f0, f1 of the written-out scheme).
QEL_FFT_INLINE void forward8Core(double a0, double a1, double b0, double b1, double e0, double e1, double f0, double f1,
                                 double* out) {
    const double c = a0 + b0, d = a0 - b0;
    const double g = e1 - f1, h = e1 + f1;
    const double i0 = e0 + f0, i1 = e0 - f0;
    const double p = g * kCos4;
    const double q = h * kNegCos4;
    out[0] = c + i0;
    out[1] = c - i0;
    out[2] = a1 + p;
    out[3] = q - b1;
    out[4] = d;
    out[5] = -i1;
    out[6] = a1 - p;
    out[7] = b1 + q;
}

template <bool Scaled>
QEL_FFT_INLINE void forward8(const double* x, double* out, double f) {
    double v[8] = {x[0] + x[4], x[0] - x[4], x[2] + x[6], x[2] - x[6],
                   x[1] + x[5], x[1] - x[5], x[3] + x[7], x[3] - x[7]};
    if (Scaled) {
        for (double& t : v) t *= f;
    }
    forward8Core(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], out);
}

// 16 points: the even bins are the 8-point transform of s_n = x_n + x_n+8; the odd bins come
// from v_n = (d_n - i d_n+4) W16^n (d_n = x_n - x_n+8) through a 4-point complex DFT.
template <bool Scaled>
QEL_FFT_INLINE void forward16(const double* x, double* out, double f) {
    double s[8];
    double d[8];
    for (int n = 0; n < 8; ++n) {
        s[n] = x[n] + x[n + 8];
        d[n] = x[n] - x[n + 8];
        if (Scaled) {
            s[n] *= f;
            d[n] *= f;
        }
    }
    double even[8];
    forward8Core(s[0] + s[4], s[0] - s[4], s[2] + s[6], s[2] - s[6], s[1] + s[5], s[1] - s[5], s[3] + s[7], s[3] - s[7],
                 even);
    // v0..v3 (re, im).
    const double v0r = d[0], v0i = 0.0 - d[4];
    const double v1r = d[1] * kCos8 - d[5] * kSin8, v1i = (0.0 - d[1] * kSin8) - d[5] * kCos8;
    const double v2r = (d[2] - d[6]) * kCos4, v2i = (d[2] + d[6]) * kNegCos4;
    const double v3r = d[3] * kSin8 - d[7] * kCos8, v3i = (0.0 - d[3] * kCos8) - d[7] * kSin8;
    const double t0r = v0r + v2r, t0i = v0i + v2i, t1r = v0r - v2r, t1i = v0i - v2i;
    const double t2r = v1r + v3r, t2i = v1i + v3i, t3r = v1r - v3r, t3i = v1i - v3i;
    // V0 = t0 + t2, V2 = t0 - t2, V1 = t1 - i t3, V3 = t1 + i t3.
    out[0] = even[0];
    out[1] = even[1];
    out[2] = t0r + t2r;  // X1 = V0
    out[3] = t0i + t2i;
    out[4] = even[2];
    out[5] = even[3];
    out[6] = t1r - t3i;  // X3 = conj V3
    out[7] = (0.0 - t1i) - t3r;
    out[8] = even[4];
    out[9] = even[5];
    out[10] = t1r + t3i;  // X5 = V1
    out[11] = t1i - t3r;
    out[12] = even[6];
    out[13] = even[7];
    out[14] = t0r - t2r;  // X7 = conj V2
    out[15] = t2i - t0i;
}

template <bool Scaled>
QEL_FFT_INLINE void inverse4(const double* X, double* out, double f) {
    double s = X[0] + X[1], d = X[0] - X[1], r = X[2] + X[2], q = X[3] + X[3];
    if (Scaled) {
        s *= f;
        d *= f;
        r *= f;
        q *= f;
    }
    out[0] = s + r;
    out[1] = d - q;
    out[2] = s - r;
    out[3] = d + q;
}

// 8 points from the stage-1 values: s, d (X0 +- X4), r2 = 2 R2, i2 = 2 I2, p = R1 + R3,
// m = R1 - R3, q = I1 + I3, n = I1 - I3. Output k at out[k * step].
QEL_FFT_INLINE void inverse8Core(double s, double d, double r2, double i2, double p, double m, double q, double n,
                                 double* out, int step) {
    const double e = (m - q) * kSqrt2;
    const double g = (m + q) * kNegSqrt2;
    const double a = s + r2, b = s - r2, c = d - i2, h = d + i2;
    const double p2 = p + p, n2 = n + n;
    out[0 * step] = a + p2;
    out[4 * step] = a - p2;
    out[2 * step] = b - n2;
    out[6 * step] = b + n2;
    out[1 * step] = c + e;
    out[5 * step] = c - e;
    out[3 * step] = h + g;
    out[7 * step] = h - g;
}

template <bool Scaled>
QEL_FFT_INLINE void inverse8(const double* X, double* out, double f) {
    double v[8] = {X[0] + X[1], X[0] - X[1], X[4] + X[4], X[5] + X[5],
                   X[2] + X[6], X[2] - X[6], X[3] + X[7], X[3] - X[7]};
    if (Scaled) {
        for (double& t : v) t *= f;
    }
    inverse8Core(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], out, 1);
}

// 16 points: x_n = E_n + O_n, x_n+8 = E_n - O_n; E is the 8-point inverse on the even bins, O
// comes from A(k) = X_k + conj X_8-k and B(k) = X_k - conj X_8-k of the odd bins 1 and 3.
template <bool Scaled>
QEL_FFT_INLINE void inverse16(const double* X, double* out, double f) {
    double v[16] = {X[0] + X[1],  X[0] - X[1],  X[8] + X[8],  X[9] + X[9],
                    X[2] + X[14], X[2] - X[14], X[3] + X[15], X[3] - X[15],   // bins 1, 7
                    X[4] + X[12], X[4] - X[12], X[5] + X[13], X[5] - X[13],   // bins 2, 6
                    X[6] + X[10], X[6] - X[10], X[7] + X[11], X[7] - X[11]};  // bins 3, 5
    if (Scaled) {
        for (double& t : v) t *= f;
    }
    double e[8];
    inverse8Core(v[0], v[1], v[2], v[3], v[8], v[9], v[10], v[11], e, 1);
    const double p1 = v[4], m1 = v[5], q1 = v[6], n1 = v[7];
    const double p3 = v[12], m3 = v[13], q3 = v[14], n3 = v[15];
    double o[8];
    o[0] = (p1 + p3) + (p1 + p3);
    const double pd = p1 - p3, ns = n1 + n3;
    o[2] = (pd - ns) * kSqrt2;
    o[4] = (n3 - n1) + (n3 - n1);
    o[6] = (pd + ns) * kNegSqrt2;
    const double a = m1 * kCos8, b = q1 * kSin8, c = m3 * kSin8, dd = q3 * kCos8;
    const double a2 = m1 * kSin8, b2 = q1 * kCos8, c2 = m3 * kCos8, d2 = q3 * kSin8;
    const double o1 = (a - dd) - (b - c);
    const double o7 = (a + dd) + (b + c);
    const double o3 = (a2 + d2) - (b2 + c2);
    const double o5 = (d2 - a2) + (c2 - b2);
    o[1] = o1 + o1;
    o[3] = o3 + o3;
    o[5] = o5 + o5;
    o[7] = (0.0 - o7) - o7;
    for (int n = 0; n < 8; ++n) {
        out[n] = e[n] + o[n];
        out[n + 8] = e[n] - o[n];
    }
}

// ---- Complex kernels of M = N1 x N2 points (16 = 4 x 4, 32 = 4 x 8, 64 = 8 x 8). Vector h
// holds z[2h], z[2h+1]. Stage 1: N1-point DFTs over the inputs of stride N2, two subsequences
// j2 = 2g, 2g+1 per vector; twiddles W_M^(j2 k1); 128-bit halves exchanged so that a vector holds
// (k1, k1+1) of one j2; stage 3: N2-point DFTs over j2, output vector k1/2 + (N1/2) k2.

template <bool Aligned>
QEL_FFT_INLINE __m256d loadDuo(const double* p) {
    if (Aligned) return _mm256_load_pd(p);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + 2), 1);
}
template <bool Aligned>
QEL_FFT_INLINE void storeDuo(double* p, __m256d v) {
    if (Aligned) {
        _mm256_store_pd(p, v);
    } else {
        _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(p + 2, _mm256_extractf128_pd(v, 1));
    }
}

// v times W_M^a in its low value and W_M^b in its high value (conjugates for the inverse).
template <bool Inv, int M>
QEL_FFT_INLINE CDuo twiddle(CDuo v, int a, int b) {
    const int sa = a * (64 / M);
    const int sb = b * (64 / M);
    const __m256d c = _mm256_setr_pd(cos64(sa), cos64(sa), cos64(sb), cos64(sb));
    const __m256d s = _mm256_setr_pd(sin64(sa), 0.0 - sin64(sa), sin64(sb), 0.0 - sin64(sb));
    const __m256d vc = _mm256_mul_pd(v.v, c);
    const __m256d ws = _mm256_mul_pd(swapParts(v.v), s);
    return {Inv ? _mm256_sub_pd(vc, ws) : _mm256_add_pd(vc, ws)};
}

template <bool Inv, int N1, int N2, bool Scaled, bool Aligned>
QEL_FFT_INLINE void complexBody(const double* src, double* dst, double f) {
    constexpr int M = N1 * N2;
    const __m256d c8 = _mm256_set1_pd(kSqrtHalf);
    CDuo x[M / 2];
#pragma GCC unroll 32
    for (int h = 0; h < M / 2; ++h) x[h] = {loadDuo<Aligned>(src + 4 * h)};
    if (Scaled) {
        const __m256d fv = _mm256_set1_pd(f);
#pragma GCC unroll 32
        for (int h = 0; h < M / 2; ++h) x[h].v = _mm256_mul_pd(x[h].v, fv);
    }
    CDuo t[N1 / 2][N2];
#pragma GCC unroll 4
    for (int g = 0; g < N2 / 2; ++g) {
        CDuo a[N1];
#pragma GCC unroll 8
        for (int m = 0; m < N1; ++m) a[m] = x[g + m * (N2 / 2)];
        dft<Inv, N1>(a, c8);
#pragma GCC unroll 8
        for (int k1 = 1; k1 < N1; ++k1) a[k1] = twiddle<Inv, M>(a[k1], 2 * g * k1, (2 * g + 1) * k1);
#pragma GCC unroll 4
        for (int k1 = 0; k1 < N1; k1 += 2) {
            t[k1 / 2][2 * g] = {_mm256_permute2f128_pd(a[k1].v, a[k1 + 1].v, 0x20)};
            t[k1 / 2][2 * g + 1] = {_mm256_permute2f128_pd(a[k1].v, a[k1 + 1].v, 0x31)};
        }
    }
#pragma GCC unroll 4
    for (int p = 0; p < N1 / 2; ++p) {
        dft<Inv, N2>(t[p], c8);
#pragma GCC unroll 8
        for (int k2 = 0; k2 < N2; ++k2) storeDuo<Aligned>(dst + 4 * (p + (N1 / 2) * k2), t[p][k2].v);
    }
}

template <bool Inv, int N1, int N2, bool Scaled>
void complexKernel(const double* src, double* dst, double f) {
    const uintptr_t bits = reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst);
    if ((bits & 31) == 0) {
        complexBody<Inv, N1, N2, Scaled, true>(src, dst, f);
    } else {
        complexBody<Inv, N1, N2, Scaled, false>(src, dst, f);
    }
}

// The kernels by name, as the tables hold them.
void fftRealForward4(const double* s, double* d) { forward4<false>(s, d, 1.0); }
void fftRealForward8(const double* s, double* d) { forward8<false>(s, d, 1.0); }
void fftRealForward16(const double* s, double* d) { forward16<false>(s, d, 1.0); }
void fftRealForwardScaled4(const double* s, double* d, double f) { forward4<true>(s, d, f); }
void fftRealForwardScaled8(const double* s, double* d, double f) { forward8<true>(s, d, f); }
void fftRealForwardScaled16(const double* s, double* d, double f) { forward16<true>(s, d, f); }
void fftRealInverse4(const double* s, double* d) { inverse4<false>(s, d, 1.0); }
void fftRealInverse8(const double* s, double* d) { inverse8<false>(s, d, 1.0); }
void fftRealInverse16(const double* s, double* d) { inverse16<false>(s, d, 1.0); }
void fftRealInverseScaled4(const double* s, double* d, double f) { inverse4<true>(s, d, f); }
void fftRealInverseScaled8(const double* s, double* d, double f) { inverse8<true>(s, d, f); }
void fftRealInverseScaled16(const double* s, double* d, double f) { inverse16<true>(s, d, f); }
void fftComplexForward16(const double* s, double* d) { complexKernel<false, 4, 4, false>(s, d, 1.0); }
void fftComplexForward32(const double* s, double* d) { complexKernel<false, 4, 8, false>(s, d, 1.0); }
void fftComplexForward64(const double* s, double* d) { complexKernel<false, 8, 8, false>(s, d, 1.0); }
void fftComplexForwardScaled16(const double* s, double* d, double f) { complexKernel<false, 4, 4, true>(s, d, f); }
void fftComplexForwardScaled32(const double* s, double* d, double f) { complexKernel<false, 4, 8, true>(s, d, f); }
void fftComplexForwardScaled64(const double* s, double* d, double f) { complexKernel<false, 8, 8, true>(s, d, f); }
void fftComplexInverse16(const double* s, double* d) { complexKernel<true, 4, 4, false>(s, d, 1.0); }
void fftComplexInverse32(const double* s, double* d) { complexKernel<true, 4, 8, false>(s, d, 1.0); }
void fftComplexInverse64(const double* s, double* d) { complexKernel<true, 8, 8, false>(s, d, 1.0); }
void fftComplexInverseScaled16(const double* s, double* d, double f) { complexKernel<true, 4, 4, true>(s, d, f); }
void fftComplexInverseScaled32(const double* s, double* d, double f) { complexKernel<true, 4, 8, true>(s, d, f); }
void fftComplexInverseScaled64(const double* s, double* d, double f) { complexKernel<true, 8, 8, true>(s, d, f); }

}  // namespace

const FFTKernel fftRealForwardKernels[6] = {fftReal1,        fftReal2,         fftRealForward4,
                                            fftRealForward8, fftRealForward16, nullptr};
const FFTKernelScaled fftRealForwardScaledKernels[6] = {
    fftRealScaled1, fftRealScaled2, fftRealForwardScaled4, fftRealForwardScaled8, fftRealForwardScaled16, nullptr};
const FFTKernel fftRealInverseKernels[6] = {fftReal1,        fftReal2,         fftRealInverse4,
                                            fftRealInverse8, fftRealInverse16, nullptr};
const FFTKernelScaled fftRealInverseScaledKernels[6] = {
    fftRealScaled1, fftRealScaled2, fftRealInverseScaled4, fftRealInverseScaled8, fftRealInverseScaled16, nullptr};
// Slots 0 to 3 are never called: orders 5 and up take the complex path from 16 points.
const FFTKernel fftComplexForwardKernels[7] = {
    nullptr, nullptr, nullptr, nullptr, fftComplexForward16, fftComplexForward32, fftComplexForward64};
const FFTKernelScaled fftComplexForwardScaledKernels[7] = {nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           fftComplexForwardScaled16,
                                                           fftComplexForwardScaled32,
                                                           fftComplexForwardScaled64};
const FFTKernel fftComplexInverseKernels[7] = {
    nullptr, nullptr, nullptr, nullptr, fftComplexInverse16, fftComplexInverse32, fftComplexInverse64};
const FFTKernelScaled fftComplexInverseScaledKernels[7] = {nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           fftComplexInverseScaled16,
                                                           fftComplexInverseScaled32,
                                                           fftComplexInverseScaled64};

}  // namespace avx
}  // namespace fft
}  // namespace qel

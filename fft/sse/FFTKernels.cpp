// Fixed kernels of 1 to 32 points: straight-line transforms without tables or work memory.
// Every kernel reads its whole input before writing, so source may equal destination.
#include "fft/sse/FFTSseVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

constexpr double kC8 = 0.9238795325112867;    // cos(pi/8)
constexpr double kS8 = 0.3826834323650898;    // sin(pi/8)
constexpr double kC16 = 0.9807852804032304;   // cos(pi/16)
constexpr double kS16 = 0.19509032201612825;  // sin(pi/16)
constexpr double kC316 = 0.8314696123025452;  // cos(3 pi/16)
constexpr double kS316 = 0.5555702330196022;  // sin(3 pi/16)
constexpr double kSqrt2 = 1.4142135623730951;

// cos(pi k / 16) for k = 0 to 8.
constexpr double kCos16[9] = {1.0, kC16, kC8, kC316, kSqrtHalf, kS316, kS8, kS16, 0.0};

// W32^k = (cos, -sin) of 2 pi k / 32 = pi k / 16, k = 0 to 31, from the stored constants.
struct CTwiddle32 {
  double v[32][2];
};
constexpr double cos16(int k) {
  // k in 0..31: quadrant symmetry of cos(pi k / 16).
  return k <= 8 ? kCos16[k] : k <= 16 ? -kCos16[16 - k] : k <= 24 ? -kCos16[k - 16] : kCos16[32 - k];
}
constexpr double sin16(int k) { return cos16((k + 24) % 32); }  // sin x = cos(x - pi/2)
constexpr CTwiddle32 makeTwiddles32() {
  CTwiddle32 t{};
  for (int k = 0; k < 32; ++k) {
    t.v[k][0] = cos16(k);
    t.v[k][1] = -sin16(k);
  }
  return t;
}
alignas(16) constexpr CTwiddle32 kW32 = makeTwiddles32();

QEL_FFT_INLINE __m128d w32(int k) { return _mm_load_pd(kW32.v[k & 31]); }

QEL_FFT_INLINE COne load1(const double* p) { return {_mm_loadu_pd(p)}; }
QEL_FFT_INLINE void store1(double* p, COne a) { _mm_storeu_pd(p, a.v); }

// Complex DFT of M = 2^c points (c = 0 to 5) on values held in registers, natural order.
template <bool Inv, int M>
QEL_FFT_INLINE void cdft(COne* z) {
  if constexpr (M == 1) {
    (void)z;
  } else if constexpr (M == 2) {
    const COne a = z[0] + z[1];
    const COne b = z[0] - z[1];
    z[0] = a;
    z[1] = b;
  } else if constexpr (M == 4) {
    dft4<Inv>(z);
  } else if constexpr (M == 8) {
    dft8<Inv>(z, _mm_set1_pd(kSqrtHalf));
  } else {
    // M = R1 x R2 (16 = 4 x 4, 32 = 4 x 8): X[k1 + R2 k2] = sum_n1 W_M^(n1 k1) W_R1^(n1 k2)
    // sum_n2 z[n1 + R1 n2] W_R2^(n2 k1).
    constexpr int R1 = 4;
    constexpr int R2 = M / 4;
    COne a[R1][R2];
    for (int n1 = 0; n1 < R1; ++n1) {
      for (int n2 = 0; n2 < R2; ++n2) a[n1][n2] = z[n1 + R1 * n2];
      cdft<Inv, R2>(a[n1]);
      for (int k1 = 1; k1 < R2; ++k1) {
        if (n1 != 0) a[n1][k1] = cmul<Inv>(a[n1][k1], w32(n1 * k1 * (32 / M)));
      }
    }
    for (int k1 = 0; k1 < R2; ++k1) {
      COne b[R1];
      for (int n1 = 0; n1 < R1; ++n1) b[n1] = a[n1][k1];
      dft4<Inv>(b);
      for (int k2 = 0; k2 < R1; ++k2) z[k1 + R2 * k2] = b[k2];
    }
  }
}

// The 32-point complex transform (order 6): a radix-4 pass over 8 columns with the twiddles of
// 32 points, then an 8-point DFT per branch; Z[4k + r] is output k of branch r.
template <bool Inv>
QEL_FFT_INLINE void cdft32(COne* z) {
  COne t[4][8];
  for (int n = 0; n < 8; ++n) {
    const COne a = z[n] + z[n + 16];
    const COne b = z[n] - z[n + 16];
    const COne c = z[n + 8] + z[n + 24];
    const COne e = rotate<Inv>(z[n + 8] - z[n + 24]);
    t[0][n] = a + c;
    t[1][n] = b + e;
    t[2][n] = a - c;
    t[3][n] = b - e;
    if (n != 0) {
      t[1][n] = cmul<Inv>(t[1][n], w32(n));
      t[2][n] = n == 4 ? rotate<Inv>(t[2][n]) : cmul<Inv>(t[2][n], w32(2 * n));
      t[3][n] = cmul<Inv>(t[3][n], w32(3 * n));
    }
  }
  const __m128d c = _mm_set1_pd(kSqrtHalf);
  for (int r = 0; r < 4; ++r) {
    dft8<Inv>(t[r], c);
    for (int k = 0; k < 8; ++k) z[4 * k + r] = t[r][k];
  }
}

// Complex kernels of M points; only M = 32 is reached by the entries, the smaller ones fill the
// remaining table slots. The scaled form multiplies each output just before its store, so it is
// exactly the factor times the unscaled output.
template <bool Inv, int M, bool Scaled>
void complexKernel(const double* src, double* dst, double s) {
  COne z[M];
  for (int n = 0; n < M; ++n) z[n] = load1(src + 2 * n);
  if constexpr (M == 32) {
    cdft32<Inv>(z);
  } else {
    cdft<Inv, M>(z);
  }
  if (Scaled) {
    const __m128d f = _mm_set1_pd(s);
    for (int k = 0; k < M; ++k) store1(dst + 2 * k, {_mm_mul_pd(z[k].v, f)});
  } else {
    for (int k = 0; k < M; ++k) store1(dst + 2 * k, z[k]);
  }
}

// ---- Real kernels. Scaled members multiply what their first stage forms by s.

void real1(const double* x, double* out) { out[0] = x[0]; }
void real1Scaled(const double* x, double* out, double s) { out[0] = x[0] * s; }
void real2(const double* x, double* out) {
  const double a = x[0] + x[1];
  const double b = x[0] - x[1];
  out[0] = a;
  out[1] = b;
}
void real2Scaled(const double* x, double* out, double s) {
  const double a = (x[0] + x[1]) * s;
  const double b = (x[0] - x[1]) * s;
  out[0] = a;
  out[1] = b;
}

template <bool Scaled>
void realForward4(const double* x, double* out, double s) {
  double a0 = x[0] + x[2], a1 = x[1] + x[3], b0 = x[0] - x[2], b1 = x[3] - x[1];
  if (Scaled) {
    a0 *= s;
    a1 *= s;
    b0 *= s;
    b1 *= s;
  }
  out[0] = a0 + a1;
  out[1] = a0 - a1;
  out[2] = b0;
  out[3] = b1;
}

template <bool Scaled>
void realInverse4(const double* X, double* out, double s) {
  double u = X[0] + X[1], v = X[0] - X[1], r = 2.0 * X[2], q = 2.0 * X[3];
  if (Scaled) {
    u *= s;
    v *= s;
    r *= s;
    q *= s;
  }
  out[0] = u + r;
  out[1] = v - q;
  out[2] = u - r;
  out[3] = v + q;
}

template <bool Scaled>
void realForward8(const double* x, double* out, double s) {
  double a[4], b[4];
  for (int n = 0; n < 4; ++n) {
    a[n] = x[n] + x[n + 4];
    b[n] = x[n] - x[n + 4];
    if (Scaled) {
      a[n] *= s;
      b[n] *= s;
    }
  }
  const double h = (b[1] - b[3]) * kSqrtHalf;
  const double g = (b[1] + b[3]) * -kSqrtHalf;
  const double e0 = a[0] + a[2], e1 = a[1] + a[3];
  out[0] = e0 + e1;
  out[1] = e0 - e1;
  out[2] = b[0] + h;
  out[3] = g - b[2];
  out[4] = a[0] - a[2];
  out[5] = a[3] - a[1];
  out[6] = b[0] - h;
  out[7] = b[2] + g;
}

template <bool Scaled>
void realInverse8(const double* X, double* out, double s) {
  double h = X[0] + X[1], v = X[0] - X[1], l = 2.0 * X[4], q = 2.0 * X[5];
  double r13p = X[2] + X[6], i13m = X[3] - X[7], r13m = X[2] - X[6], i13p = X[3] + X[7];
  if (Scaled) {
    h *= s;
    v *= s;
    l *= s;
    q *= s;
    r13p *= s;
    i13m *= s;
    r13m *= s;
    i13p *= s;
  }
  const double m = (r13m - i13p) * kSqrt2;
  const double p = (r13m + i13p) * -kSqrt2;
  out[0] = (h + l) + 2.0 * r13p;
  out[4] = (h + l) - 2.0 * r13p;
  out[2] = (h - l) - 2.0 * i13m;
  out[6] = (h - l) + 2.0 * i13m;
  out[1] = (v - q) + m;
  out[5] = (v - q) - m;
  out[3] = (v + q) + p;
  out[7] = (v + q) - p;
}

// Forward real of N = 16 or 32, one split level: the sums s_n = x_n + x_(n+N/2) give the even
// bins through the half-size real kernel; the differences d_n give the odd bins as the N/4-point
// DFT of y_n = (d_n - i d_(n+N/4)) W_N^n, bin 4j+1 receiving Y_j (or bin N-4j-1 its conjugate).
template <int N, bool Scaled>
void realForwardSplit(const double* x, double* out, double s) {
  constexpr int Q = N / 4;
  double sum[N / 2];
  double d[N / 2];
  for (int n = 0; n < N / 2; ++n) {
    double a = x[n] + x[n + N / 2];
    double b = x[n] - x[n + N / 2];
    if (Scaled) {
      a *= s;
      b *= s;
    }
    sum[n] = a;
    d[n] = b;
  }
  COne y[Q];
  y[0] = {_mm_set_pd(0.0 - d[Q], d[0])};
  for (int n = 1; n < Q; ++n) {
    double re;
    double im;
    if (2 * n == Q) {
      re = (d[n] - d[n + Q]) * kSqrtHalf;
      im = (d[n] + d[n + Q]) * -kSqrtHalf;
    } else {
      const double c = kW32.v[n * (32 / N)][0];
      const double sn = 0.0 - kW32.v[n * (32 / N)][1];
      re = c * d[n] - sn * d[n + Q];
      im = 0.0 - (sn * d[n] + c * d[n + Q]);
    }
    y[n] = {_mm_set_pd(im, re)};
  }
  cdft<false, Q>(y);
  double even[N / 2];
  if constexpr (N == 16) {
    realForward8<false>(sum, even, 1.0);
  } else {
    realForwardSplit<16, false>(sum, even, 1.0);
  }
  // Even bins X_2k = S_k (DC and Nyquist words included), odd bins from Y.
  out[0] = even[0];
  out[1] = even[1];
  for (int k = 1; k < N / 4; ++k) {
    out[4 * k] = even[2 * k];
    out[4 * k + 1] = even[2 * k + 1];
  }
  for (int j = 0; j < Q; ++j) {
    if (4 * j + 1 < N / 2) {
      _mm_storeu_pd(out + 2 * (4 * j + 1), y[j].v);
    } else {
      _mm_storeu_pd(out + 2 * (N - 4 * j - 1), _mm_xor_pd(y[j].v, negLane1()));
    }
  }
}

// Inverse real of N = 16 or 32: one radix-4 step over the output index n = 4m + q on the
// Hermitian spectrum, then four real inverses of N/4 points. The first-level values (sums and
// differences of mirrored bins) carry the factor of the scaled form; Z^(q)_k = W^(kq) S_q(k) with
// W = e^(+2 pi i / N) form the packed N/4-point spectrum of branch q.
template <int N, bool Scaled>
void realInverseSplit(const double* X, double* out, double s) {
  constexpr int Q = N / 4;
  double a0 = X[0] + X[1];
  double b0 = X[0] - X[1];
  double rq = 2.0 * X[2 * Q];
  double iq = 2.0 * X[2 * Q + 1];
  double rp[Q], rm[Q], ip[Q], im[Q];
  for (int k = 1; k < Q; ++k) {
    rp[k] = X[2 * k] + X[N - 2 * k];
    rm[k] = X[2 * k] - X[N - 2 * k];
    ip[k] = X[2 * k + 1] + X[N - 2 * k + 1];
    im[k] = X[2 * k + 1] - X[N - 2 * k + 1];
  }
  if (Scaled) {
    a0 *= s;
    b0 *= s;
    rq *= s;
    iq *= s;
    for (int k = 1; k < Q; ++k) {
      rp[k] *= s;
      rm[k] *= s;
      ip[k] *= s;
      im[k] *= s;
    }
  }
  double sub[4][Q];
  sub[0][0] = a0 + rq;
  sub[2][0] = a0 - rq;
  sub[1][0] = b0 - iq;
  sub[3][0] = b0 + iq;
  constexpr int h = Q / 2;
  sub[0][1] = 2.0 * rp[h];
  sub[2][1] = -2.0 * im[h];
  sub[1][1] = (rm[h] - ip[h]) * kSqrt2;
  sub[3][1] = (rm[h] + ip[h]) * -kSqrt2;
  for (int k = 1; k < h; ++k) {
    const int kk = Q - k;
    // P = X_k + conj X_(N/2-k), M = X_k - conj X_(N/2-k), and the same pair of bins Q - k.
    const double s0r = rp[k] + rp[kk], s0i = im[k] - im[kk];
    const double s2r = rp[k] - rp[kk], s2i = im[k] + im[kk];
    const double s1r = rm[k] - ip[kk], s1i = ip[k] - rm[kk];
    const double s3r = rm[k] + ip[kk], s3i = ip[k] + rm[kk];
    const double sr[4] = {s0r, s1r, s2r, s3r};
    const double si[4] = {s0i, s1i, s2i, s3i};
    for (int q = 0; q < 4; ++q) {
      double zr = sr[q];
      double zi = si[q];
      const int j = (k * q * (32 / N)) & 31;
      if (j != 0) {
        const double c = kW32.v[j][0];
        const double sn = 0.0 - kW32.v[j][1];
        const double r = zr * c - zi * sn;
        zi = zr * sn + zi * c;
        zr = r;
      }
      sub[q][2 * k] = zr;
      sub[q][2 * k + 1] = zi;
    }
  }
  for (int q = 0; q < 4; ++q) {
    double y[Q];
    if constexpr (Q == 4) {
      realInverse4<false>(sub[q], y, 1.0);
    } else {
      realInverse8<false>(sub[q], y, 1.0);
    }
    for (int m = 0; m < Q; ++m) out[4 * m + q] = y[m];
  }
}

template <bool Scaled>
void realForward16(const double* x, double* out, double s) {
  realForwardSplit<16, Scaled>(x, out, s);
}
template <bool Scaled>
void realForward32(const double* x, double* out, double s) {
  realForwardSplit<32, Scaled>(x, out, s);
}
template <bool Scaled>
void realInverse16(const double* x, double* out, double s) {
  realInverseSplit<16, Scaled>(x, out, s);
}
template <bool Scaled>
void realInverse32(const double* x, double* out, double s) {
  realInverseSplit<32, Scaled>(x, out, s);
}

template <void (*K)(const double*, double*, double)>
void unscaled(const double* src, double* dst) {
  K(src, dst, 1.0);
}

template <bool Inv, int M>
void complexUnscaled(const double* src, double* dst) {
  complexKernel<Inv, M, false>(src, dst, 1.0);
}
template <bool Inv, int M>
void complexScaled(const double* src, double* dst, double s) {
  complexKernel<Inv, M, true>(src, dst, s);
}

}  // namespace

const FFTKernel fftRealForwardKernels[6] = {
    real1, real2, unscaled<realForward4<false>>, unscaled<realForward8<false>>,
    unscaled<realForward16<false>>, unscaled<realForward32<false>>};
const FFTKernelScaled fftRealForwardScaledKernels[6] = {
    real1Scaled, real2Scaled, realForward4<true>, realForward8<true>, realForward16<true>,
    realForward32<true>};
const FFTKernel fftRealInverseKernels[6] = {
    real1, real2, unscaled<realInverse4<false>>, unscaled<realInverse8<false>>,
    unscaled<realInverse16<false>>, unscaled<realInverse32<false>>};
const FFTKernelScaled fftRealInverseScaledKernels[6] = {
    real1Scaled, real2Scaled, realInverse4<true>, realInverse8<true>, realInverse16<true>,
    realInverse32<true>};
const FFTKernel fftComplexForwardKernels[6] = {
    complexUnscaled<false, 1>, complexUnscaled<false, 2>, complexUnscaled<false, 4>,
    complexUnscaled<false, 8>, complexUnscaled<false, 16>, complexUnscaled<false, 32>};
const FFTKernelScaled fftComplexForwardScaledKernels[6] = {
    complexScaled<false, 1>, complexScaled<false, 2>, complexScaled<false, 4>,
    complexScaled<false, 8>, complexScaled<false, 16>, complexScaled<false, 32>};
const FFTKernel fftComplexInverseKernels[6] = {
    complexUnscaled<false, 1>, complexUnscaled<false, 2>, complexUnscaled<true, 4>,
    complexUnscaled<true, 8>, complexUnscaled<true, 16>, complexUnscaled<true, 32>};
const FFTKernelScaled fftComplexInverseScaledKernels[6] = {
    complexScaled<false, 1>, complexScaled<false, 2>, complexScaled<true, 4>,
    complexScaled<true, 8>, complexScaled<true, 16>, complexScaled<true, 32>};

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel

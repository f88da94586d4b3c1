// Fixed kernels of 1 to 32 points of the SSE builds.
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

#include "fft/FFTKernels.inc"

namespace {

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

}  // namespace

#include "fft/FFTKernelTables.inc"

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel

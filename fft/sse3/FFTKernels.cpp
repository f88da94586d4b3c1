// Fixed kernels of 1 to 32 points of the baseline build.
#include "fft/sse3/FFTSse3.h"
#include "fft/sse3/FFTVector.h"

namespace qel {
namespace fft {
namespace sse3 {

#include "fft/FFTKernels.inc"

namespace {

// Forward real of N = 16 or 32: a_n = x_n + x_(n+N/2) gives the even bins through the half-size
// real kernel, b_n = x_n - x_(n+N/2) rotated by W_N^n gives the odd bins through the N/2-point
// complex network.
template <int N, bool Scaled>
void realForwardSplit(const double* x, double* out, double s) {
    double a[N / 2];
    COne c[N / 2];
    for (int n = 0; n < N / 2; ++n) {
        double an = x[n] + x[n + N / 2];
        double bn = x[n] - x[n + N / 2];
        if (Scaled) {
            an *= s;
            bn *= s;
        }
        a[n] = an;
        c[n] = {_mm_mul_pd(_mm_set1_pd(bn), w32(n * (32 / N)))};
    }
    cdft<false, N / 2>(c);
    double even[N / 2];
    if constexpr (N == 16) {
        realForward8<false>(a, even, 1.0);
    } else {
        realForwardSplit<16, false>(a, even, 1.0);
    }
    // Even bins X_2k = A_k; odd bins X_(2k+1) = C_k for k < N/4.
    out[0] = even[0];
    out[1] = even[1];
    for (int k = 1; k < N / 4; ++k) {
        out[4 * k] = even[2 * k];
        out[4 * k + 1] = even[2 * k + 1];
    }
    for (int k = 0; k < N / 4; ++k) _mm_storeu_pd(out + 2 * (2 * k + 1), c[k].v);
}

// Inverse real of N = 16 or 32: x_n = E_n + O_n, x_(n+N/2) = E_n - O_n, with E the half-size
// inverse of the even bins and O_n = Re(W_N^-n sum_j X_(2j+1) W_(N/2)^-nj).
template <int N, bool Scaled>
void realInverseSplit(const double* X, double* out, double s) {
    const double f = Scaled ? s : 1.0;
    double even[N / 2];
    even[0] = X[0] * f;
    even[1] = X[1] * f;
    for (int j = 1; j < N / 4; ++j) {
        even[2 * j] = X[4 * j] * f;
        even[2 * j + 1] = X[4 * j + 1] * f;
    }
    COne y[N / 2];
    const __m128d fv = _mm_set1_pd(f);
    const __m128d conj = _mm_set_pd(-0.0, 0.0);
    for (int j = 0; j < N / 2; ++j) {
        const int k = 2 * j + 1;
        if (k < N / 2) {
            y[j] = {_mm_mul_pd(_mm_loadu_pd(X + 2 * k), fv)};
        } else {
            y[j] = {_mm_xor_pd(_mm_mul_pd(_mm_loadu_pd(X + 2 * (N - k)), fv), conj)};
        }
    }
    cdft<true, N / 2>(y);
    double e[N / 2];
    if constexpr (N == 16) {
        realInverse8<false>(even, e, 1.0);
    } else {
        realInverseSplit<16, false>(even, e, 1.0);
    }
    double o[N / 2];
    for (int n = 0; n < N / 2; ++n) {
        // Re(conj(W_N^n) y) = y.re cos + y.im (-sin) with W = (cos, -sin).
        const COne r = cmul<true>(y[n], w32(n * (32 / N)));
        o[n] = _mm_cvtsd_f64(r.v);
    }
    for (int n = 0; n < N / 2; ++n) {
        out[n] = e[n] + o[n];
        out[n + N / 2] = e[n] - o[n];
    }
}

}  // namespace

#include "fft/FFTKernelTables.inc"

}  // namespace sse3
}  // namespace fft
}  // namespace qel

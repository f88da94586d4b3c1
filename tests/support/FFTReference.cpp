/*
 * Computes discrete Fourier transforms in long double, to measure double results against. The
 * reference functions load a complex array, run one shared in-place transform and write the array
 * out in their own layout. Nothing is scaled, so forward then inverse gives N times the input, up
 * to rounding.
 */
#include "support/FFTReference.h"

#include <cmath>
#include <complex>

namespace qel {
namespace fft {
namespace test {

namespace {

using CLong = std::complex<long double>;

// Iterative radix-2 FFT in long double with exactly computed factors.
void fftLong(std::vector<CLong>& a, int sign) {
    const size_t n = a.size();
    // Bit-reversed reordering: j counts with its bits mirrored, for n = 8 as 4, 2, 6, 1, 5, 3, 7.
    // Testing i < j swaps each pair once; without it a second swap would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    const long double pi = 3.141592653589793238462643383279502884L;
    for (size_t len = 2; len <= n; len <<= 1) {
        std::vector<CLong> w(len / 2);
        // Each factor comes from its own angle, so rounding errors do not build up along k.
        for (size_t k = 0; k < len / 2; ++k) {
            const long double angle = 2.0L * pi * static_cast<long double>(k) / static_cast<long double>(len);
            w[k] = CLong(std::cos(angle), sign * std::sin(angle));
        }
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const CLong u = a[i + k];
                const CLong v = a[i + k + len / 2] * w[k];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

// x needs at least one value. For N = 8, bins 0 and 4 are real and fill slots 0 and 1; bins 1 to 3
// fill slots 2 to 7.
std::vector<long double> referenceForward(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<CLong> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = CLong(x[i], 0.0L);
    fftLong(a, -1);
    std::vector<long double> out(n);
    out[0] = a[0].real();
    if (n == 1) return out;
    out[1] = a[n / 2].real();
    for (size_t k = 1; k < n / 2; ++k) {
        out[2 * k] = a[k].real();
        out[2 * k + 1] = a[k].imag();
    }
    return out;
}

std::vector<long double> referenceInverse(const std::vector<double>& packed) {
    const size_t n = packed.size();
    std::vector<CLong> a(n);
    a[0] = CLong(packed[0], 0.0L);
    if (n > 1) {
        a[n / 2] = CLong(packed[1], 0.0L);
        for (size_t k = 1; k < n / 2; ++k) {
            a[k] = CLong(packed[2 * k], packed[2 * k + 1]);
            // The upper half mirrors the lower as conjugates, which makes the result real apart
            // from rounding.
            a[n - k] = std::conj(a[k]);
        }
    }
    fftLong(a, +1);
    std::vector<long double> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = a[i].real();
    return out;
}

std::vector<long double> referenceComplex(const std::vector<double>& z, int sign) {
    const size_t m = z.size() / 2;
    std::vector<CLong> a(m);
    for (size_t i = 0; i < m; ++i) a[i] = CLong(z[2 * i], z[2 * i + 1]);
    fftLong(a, sign);
    std::vector<long double> out(2 * m);
    for (size_t i = 0; i < m; ++i) {
        out[2 * i] = a[i].real();
        out[2 * i + 1] = a[i].imag();
    }
    return out;
}

double relativeRms(const double* a, const std::vector<long double>& b) {
    long double err = 0.0L;
    long double ref = 0.0L;
    for (size_t i = 0; i < b.size(); ++i) {
        const long double d = static_cast<long double>(a[i]) - b[i];
        err += d * d;
        ref += b[i] * b[i];
    }
    // An all-zero reference allows no ratio, so the absolute error is given instead.
    if (ref == 0.0L) return static_cast<double>(std::sqrt(err));
    return static_cast<double>(std::sqrt(err / ref));
}

std::vector<double> randomSignal(int64_t n, uint32_t seed) {
    std::vector<double> x(static_cast<size_t>(n));
    uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    for (auto& v : x) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits; subtracting and then dividing by 2^52 maps 0 to -1 and 2^53 -
        // 1 to just under 1.
        v = static_cast<double>(static_cast<int64_t>(state >> 11) - (int64_t{1} << 52)) / 4503599627370496.0;
    }
    return x;
}

}  // namespace test
}  // namespace fft
}  // namespace qel

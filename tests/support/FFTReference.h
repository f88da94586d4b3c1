// Long-double reference transforms of the FFT engine's tests and benchmark.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {
namespace fft {
namespace test {

// Packed real spectrum of x (N = x.size(), a power of two), computed in long double.
std::vector<long double> referenceForward(const std::vector<double>& x);
// Real signal from a packed spectrum, without division by N.
std::vector<long double> referenceInverse(const std::vector<double>& packed);
// Complex DFT of interleaved values (2 M doubles), forward (sign -1) or inverse (+1), unscaled.
std::vector<long double> referenceComplex(const std::vector<double>& z, int sign);

// sqrt(sum (a - b)^2 / sum b^2); 0 when both are zero.
double relativeRms(const double* a, const std::vector<long double>& b);

// Deterministic pseudo-random values in [-1, 1).
std::vector<double> randomSignal(int64_t n, uint32_t seed);

}  // namespace test
}  // namespace fft
}  // namespace qel

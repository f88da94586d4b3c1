// Fixed kernels of 1 to 32 points against the long-double reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fft/FFTReference.h"
#include "fft/FFTTestSupport.h"
#include "fft/FFTSetup.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Runs the baseline build's fixed real and complex transforms, picked from tables by order (entry
// 5 is 32 points), and holds their output to long-double results within a relative RMS error of
// 4e-16. Random signals feed both sides, and a scaled kernel is compared with the unscaled
// reference times its factor. The last test needs no reference: an impulse, a forward and inverse
// round trip and a NaN have answers known beforehand.
TEST(FFTKernels, RealKernelsMatchTheReference) {
  for (int32_t order = 0; order <= 5; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    const double s = 0.37;
    const std::vector<double> x = randomSignal(n, 50u + static_cast<uint32_t>(order));
    const std::vector<long double> forwardRef = referenceForward(x);
    const std::vector<long double> inverseRef = referenceInverse(x);
    auto forward = runAlignedOffsetAndInPlace(x, [&](const double* a, double* b) { sse3::fftFixedRealForward[order](a, b); });
    auto forwardScaled = runAlignedOffsetAndInPlace(
        x, [&](const double* a, double* b) { sse3::fftFixedRealForwardScaled[order](a, b, s); });
    auto inverse = runAlignedOffsetAndInPlace(x, [&](const double* a, double* b) { sse3::fftFixedRealInverse[order](a, b); });
    auto inverseScaled = runAlignedOffsetAndInPlace(
        x, [&](const double* a, double* b) { sse3::fftFixedRealInverseScaled[order](a, b, s); });
    EXPECT_LT(relativeRms(forward.data(), forwardRef), 4e-16);
    EXPECT_LT(relativeRms(inverse.data(), inverseRef), 4e-16);
    std::vector<long double> scaledRef = forwardRef;
    for (auto& v : scaledRef) v *= s;
    EXPECT_LT(relativeRms(forwardScaled.data(), scaledRef), 4e-16);
    // Start again from the unscaled inverse values, since the vector still holds the scaled
    // forward ones.
    scaledRef = inverseRef;
    for (auto& v : scaledRef) v *= s;
    EXPECT_LT(relativeRms(inverseScaled.data(), scaledRef), 4e-16);
  }
}

// A signal of m complex points takes 2 * m doubles. The sign picks the pair of tables and is also
// passed to the reference, so both sides always use the same direction: -1 forward, +1 inverse.
TEST(FFTKernels, ComplexKernelsMatchTheReference) {
  for (int32_t c = 0; c <= 5; ++c) {
    SCOPED_TRACE(testing::Message() << "complex order " << c);
    const int64_t m = int64_t{1} << c;
    const double s = 1.0 / 3.0;
    const std::vector<double> z = randomSignal(2 * m, 70u + static_cast<uint32_t>(c));
    for (int sign : {-1, 1}) {
      const auto& plain = sign < 0 ? sse3::fftFixedComplexForward : sse3::fftFixedComplexInverse;
      const auto& scaled = sign < 0 ? sse3::fftFixedComplexForwardScaled : sse3::fftFixedComplexInverseScaled;
      std::vector<long double> ref = referenceComplex(z, sign);
      auto out = runAlignedOffsetAndInPlace(z, [&](const double* a, double* b) { plain[c](a, b); });
      EXPECT_LT(relativeRms(out.data(), ref), 4e-16) << "sign " << sign;
      // This scales the reference in place, so the unscaled comparison has to come first.
      for (auto& v : ref) v *= s;
      out = runAlignedOffsetAndInPlace(z, [&](const double* a, double* b) { scaled[c](a, b, s); });
      EXPECT_LT(relativeRms(out.data(), ref), 4e-16) << "scaled, sign " << sign;
    }
  }
}

TEST(FFTKernels, SpecialInputs) {
  for (int32_t order = 0; order <= 5; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    std::vector<double> x(n, 0.0), out(n);
    x[0] = 1.0;
    sse3::fftFixedRealForward[order](x.data(), out.data());
    // The output holds X0, then X(N/2), then real and imaginary parts in turn. An impulse gives 1
    // in every bin, so for n = 8 the words are 1, 1, 1, 0, 1, 0, 1, 0.
    for (int64_t k = 0; k < n; ++k) EXPECT_EQ(out[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0) << k;
    // Forward then inverse: N times the input.
    const std::vector<double> y = randomSignal(n, 9u);
    sse3::fftFixedRealForward[order](y.data(), out.data());
    // The inverse runs in place and does not divide by N, hence the n * y[i] expected below.
    sse3::fftFixedRealInverse[order](out.data(), out.data());
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(out[i], n * y[i], 1e-14 * n);
    // A not-a-number input reaches the outputs that depend on it.
    x.assign(n, 1.0);
    x[0] = std::numeric_limits<double>::quiet_NaN();
    sse3::fftFixedRealForward[order](x.data(), out.data());
    // Word 0 is the sum of all inputs, so one NaN among them must show there.
    EXPECT_TRUE(std::isnan(out[0]));
  }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

// Fixed kernels of 1 to 32 points of the SSSE3 and SSE4.1 builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fft/FFTReference.h"
#include "fft/FFTTestSupport.h"
#include "fft/FFTSetup.h"
#include "fft/FFTSseBuilds.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Drives the fixed-size kernels straight from each build's tables, where the index is log2 of the
// point count, so no context, twiddle table or work buffer is involved. Outputs are held against
// long-double references, against spectra worked out by hand, and finally against the other build.
// The real spectrum is packed: word 0 is DC, word 1 is Nyquist, and words 2k and 2k+1 hold the
// real and imaginary part of bin k. The tests share no mutable state, and any of them can run
// alone.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Takes its vector by value, so the caller's unscaled reference survives for its own comparison.
// The product is formed in long double, which keeps the scaled reference from being rounded to
// double first.
std::vector<long double> times(std::vector<long double> v, long double f) {
  for (auto& x : v) x *= f;
  return v;
}

TEST(FFTSseKernels, RealKernelsMatchTheReference) {
  for (const CSseBuild& build : kSseBuilds) {
    for (int32_t order = 0; order <= 5; ++order) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      const int64_t n = int64_t{1} << order;
      const double s = 0.37;
      const std::vector<double> x = randomSignal(n, 50u + static_cast<uint32_t>(order));
      const std::vector<long double> forwardRef = referenceForward(x);
      const std::vector<long double> inverseRef = referenceInverse(x);
      auto forward = runAlignedOffsetAndInPlace(x, [&](const double* a, double* b) { build.realForward[order](a, b); });
      auto inverse = runAlignedOffsetAndInPlace(x, [&](const double* a, double* b) { build.realInverse[order](a, b); });
      auto forwardScaled = runAlignedOffsetAndInPlace(
          x, [&](const double* a, double* b) { build.realForwardScaled[order](a, b, s); });
      auto inverseScaled = runAlignedOffsetAndInPlace(
          x, [&](const double* a, double* b) { build.realInverseScaled[order](a, b, s); });
      // 4e-16 is just under twice the double epsilon of 2.2e-16, so the error may only be about
      // one or two roundings in the RMS sense.
      EXPECT_LT(relativeRms(forward.data(), forwardRef), 4e-16);
      EXPECT_LT(relativeRms(inverse.data(), inverseRef), 4e-16);
      EXPECT_LT(relativeRms(forwardScaled.data(), times(forwardRef, s)), 4e-16);
      EXPECT_LT(relativeRms(inverseScaled.data(), times(inverseRef, s)), 4e-16);
      // Factor 1.0 gives the unscaled bits.
      auto one = runAlignedOffsetAndInPlace(x, [&](const double* a, double* b) { build.realForwardScaled[order](a, b, 1.0); });
      // A byte compare is stricter than ==, which would accept -0.0 for +0.0.
      EXPECT_EQ(std::memcmp(one.data(), forward.data(), 8 * n), 0);
      one = runAlignedOffsetAndInPlace(x, [&](const double* a, double* b) { build.realInverseScaled[order](a, b, 1.0); });
      EXPECT_EQ(std::memcmp(one.data(), inverse.data(), 8 * n), 0);
    }
  }
}

// The 32-point complex kernels (order 6); the scaled ones are exactly the factor times the
// unscaled output.
TEST(FFTSseKernels, ComplexKernelsOf32Points) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    const std::vector<double> z = randomSignal(64, 71u);
    const double s = 1.0 / 3.0;
    for (int sign : {-1, 1}) {
      // Index 5 means 2^5 = 32 complex points, which is 64 doubles. The sign that picks the kernel
      // is also passed to the reference, so the two must agree on -1 for forward and +1 for
      // inverse.
      const auto plain = sign < 0 ? build.complexForward[5] : build.complexInverse[5];
      const auto scaled = sign < 0 ? build.complexForwardScaled[5] : build.complexInverseScaled[5];
      const std::vector<long double> ref = referenceComplex(z, sign);
      const auto out = runAlignedOffsetAndInPlace(z, [&](const double* a, double* b) { plain(a, b); });
      EXPECT_LT(relativeRms(out.data(), ref), 4e-16) << "sign " << sign;
      const auto outScaled = runAlignedOffsetAndInPlace(z, [&](const double* a, double* b) { scaled(a, b, s); });
      // Equality holds only if the factor is applied as one final product. Since 1/3 is inexact, a
      // kernel that folded it into earlier steps would round differently and fail here.
      for (int i = 0; i < 64; ++i) ASSERT_EQ(outScaled[i], out[i] * s) << "sign " << sign << ", " << i;
    }
    // z_1 = 1 alone: the inverse gives e^(+2 pi i n / 32).
    std::vector<double> unit(64, 0.0), out(64);
    // Values are stored as real, imaginary pairs, so word 2 is the real part of z_1.
    unit[2] = 1.0;
    build.complexInverse[5](unit.data(), out.data());
    for (int n = 0; n < 32; ++n) {
      // The bound is absolute because the expected values pass through zero: at n = 8 the angle is
      // pi/2 and the cosine is 0, where a relative error would mean nothing.
      EXPECT_NEAR(out[2 * n], static_cast<double>(std::cos(2 * kPi * n / 32)), 1e-15) << n;
      EXPECT_NEAR(out[2 * n + 1], static_cast<double>(std::sin(2 * kPi * n / 32)), 1e-15) << n;
    }
  }
}

TEST(FFTSseKernels, ExactCasesOfTheSmallKernels) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    // Order 0: the bits of the word, NaN payload and sign of zero included.
    const uint64_t payload = 0x7FF80000DEADBEEFull;
    for (uint64_t bits : {payload, uint64_t{0x8000000000000000ull}}) {
      double in;
      // Starts at a value that neither input has, so a kernel that writes nothing is caught.
      double out = 1.0;
      // The bits go in by memcpy and are compared by memcmp, because a NaN never equals itself and
      // -0.0 equals +0.0 under ==.
      std::memcpy(&in, &bits, 8);
      build.realForward[0](&in, &out);
      EXPECT_EQ(std::memcmp(&in, &out, 8), 0);
      build.realInverse[0](&in, &out);
      EXPECT_EQ(std::memcmp(&in, &out, 8), 0);
    }
    double one = 3.0;
    double scaledOut = 0.0;
    build.realForwardScaled[0](&one, &scaledOut, 0.5);
    EXPECT_EQ(scaledOut, 1.5);
    const double pair[2] = {3.0, 5.0};
    double pairOut[2];
    // Two points reduce to the sum 3 + 5 = 8 at DC and the difference 3 - 5 = -2 at Nyquist.
    build.realForward[1](pair, pairOut);
    EXPECT_EQ(pairOut[0], 8.0);
    EXPECT_EQ(pairOut[1], -2.0);
    // Order 2 inverse: one input word at a time.
    const double expected[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {2, 0, -2, 0}, {0, -2, 0, 2}};
    // Row w is the signal of packed word w alone: DC is constant, Nyquist alternates, the real
    // part of bin 1 gives 2 cos(pi n / 2) = 2, 0, -2, 0 and its imaginary part gives -2 sin(pi n /
    // 2) = 0, -2, 0, 2. The 2 comes from the conjugate bin, which is implied and not stored.
    for (int w = 0; w < 4; ++w) {
      double spec[4] = {0, 0, 0, 0};
      spec[w] = 1.0;
      double out[4];
      double quarter[4];
      build.realInverse[2](spec, out);
      build.realInverseScaled[2](spec, quarter, 0.25);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i], expected[w][i]) << w << ", " << i;
        EXPECT_EQ(quarter[i], 0.25 * expected[w][i]) << w << ", " << i;
      }
    }
    // Order 5: Re X1 = 1 gives 2 cos, Im X1 = 1 gives -2 sin.
    for (int w = 2; w <= 3; ++w) {
      std::vector<double> spec(32, 0.0), out(32);
      spec[w] = 1.0;
      build.realInverse[5](spec.data(), out.data());
      for (int n = 0; n < 32; ++n) {
        const long double angle = 2 * kPi * n / 32;
        // At n = 8 the angle is pi/2, so word 2 gives 0 and word 3 gives -2.
        const long double expected = w == 2 ? 2 * std::cos(angle) : -2 * std::sin(angle);
        EXPECT_NEAR(out[n], static_cast<double>(expected), 1e-15) << n;
      }
    }
    for (int32_t order = 2; order <= 5; ++order) {
      SCOPED_TRACE(testing::Message() << "order " << order);
      const int64_t n = int64_t{1} << order;
      std::vector<double> x(n, 0.0), out(n);
      // Impulse: 1 in DC, Nyquist and every real part, 0 in every imaginary part.
      x[0] = 1.0;
      build.realForward[order](x.data(), out.data());
      // The k < 2 term is there for word 1, which is odd but holds Nyquist and not an imaginary
      // part. For n = 8 the expected words are 1, 1, 1, 0, 1, 0, 1, 0.
      for (int64_t k = 0; k < n; ++k) EXPECT_EQ(out[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0) << k;
      // Constant and alternating blocks.
      x.assign(n, 1.0);
      build.realForward[order](x.data(), out.data());
      EXPECT_EQ(out[0], static_cast<double>(n));
      for (int64_t k = 1; k < n; ++k) EXPECT_NEAR(out[k], 0.0, 1e-15 * n) << k;
      for (int64_t i = 0; i < n; ++i) x[i] = (i % 2 == 0) ? 1.0 : -1.0;
      build.realForward[order](x.data(), out.data());
      EXPECT_EQ(out[1], static_cast<double>(n));
      EXPECT_NEAR(out[0], 0.0, 1e-15 * n);
      // Forward then inverse: N times the input.
      const std::vector<double> y = randomSignal(n, 9u);
      build.realForward[order](y.data(), out.data());
      // The inverse reads and writes the same array, so this also covers in-place use at each
      // order.
      build.realInverse[order](out.data(), out.data());
      // Neither direction divides by n, so the result and the allowed error both grow with n.
      for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(out[i], n * y[i], 1e-14 * n);
      // A NaN input reaches the outputs that depend on it.
      x.assign(n, 1.0);
      x[0] = std::numeric_limits<double>::quiet_NaN();
      build.realForward[order](x.data(), out.data());
      // DC is the sum of all inputs, so a single NaN has to show up there.
      EXPECT_TRUE(std::isnan(out[0]));
    }
  }
}

// The kernels of the two builds are the same routines: same bits.
TEST(FFTSseKernels, BothBuildsGiveTheSameBits) {
  const CSseBuild& a = kSseBuilds[0];
  const CSseBuild& b = kSseBuilds[1];
  for (int32_t order = 0; order <= 5; ++order) {
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 13u);
    std::vector<double> ya(n), yb(n);
    a.realForward[order](x.data(), ya.data());
    b.realForward[order](x.data(), yb.data());
    EXPECT_EQ(ya, yb) << order;
    // 0.1 has no exact double, so the products round and a factor applied at a different step in
    // one build would be likely to show.
    a.realInverseScaled[order](x.data(), ya.data(), 0.1);
    b.realInverseScaled[order](x.data(), yb.data(), 0.1);
    EXPECT_EQ(ya, yb) << order;
  }
  const std::vector<double> z = randomSignal(64, 14u);
  std::vector<double> ya(64), yb(64);
  a.complexInverse[5](z.data(), ya.data());
  b.complexInverse[5](z.data(), yb.data());
  EXPECT_EQ(ya, yb);
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

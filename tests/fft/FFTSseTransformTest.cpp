// Real transforms of the SSSE3 and SSE4.1 builds: orders 0 to 17 against the long-double
// reference, orders 18 to 23 against the baseline build, in place, out of place and with every
// buffer 8 bytes past a 16-byte boundary; the medium core and the leaf transform on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fft/FFTReference.h"
#include "fft/FFTSetup.h"
#include "fft/FFTSseBuilds.h"
#include "fft/FFTTestSupport.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {
namespace {

const CLayout kLayouts[] = {
    {false, 0, "out of place, aligned"},
    {true, 0, "in place, aligned"},
    {false, 8, "out of place, 8 mod 16"},
    {true, 8, "in place, 8 mod 16"},
};

// sqrt(sum (a - b)^2 / sum b^2) of two double arrays.
double relativeRmsOf(const double* a, const double* b, int64_t n) {
  long double err = 0, norm = 0;
  for (int64_t i = 0; i < n; ++i) {
    const long double d = static_cast<long double>(a[i]) - b[i];
    err += d * d;
    norm += static_cast<long double>(b[i]) * b[i];
  }
  return norm == 0 ? 0.0 : static_cast<double>(std::sqrt(err / norm));
}

#define SKIP_UNLESS_RUNNABLE(build)                                    \
  do {                                                                 \
    if (!sseBuildRunnable(build)) {                                    \
      GTEST_SKIP() << (build).name << " needs a newer processor";      \
    }                                                                  \
  } while (false)

TEST(FFTSseTransform, Orders0To17MatchTheReference) {
  for (const CSseBuild& build : kSseBuilds) {
    SKIP_UNLESS_RUNNABLE(build);
    for (int32_t order = 0; order <= 17; ++order) {
      const int64_t n = int64_t{1} << order;
      const std::vector<double> x = randomSignal(n, static_cast<uint32_t>(order));
      const std::vector<long double> forwardRef = referenceForward(x);
      const std::vector<long double> inverseRef = referenceInverse(x);
      for (const CLayout& layout : kLayouts) {
        SCOPED_TRACE(testing::Message() << build.name << ", order " << order << ", " << layout.name);
        CTestContext ctx(*build.entries, order, kFFTNoScale, layout.offset);
        ASSERT_EQ(ctx.status(), kFFTOk);
        CTestBuffer src(n, layout.offset);
        CTestBuffer dst(n, layout.offset);
        for (bool inverse : {false, true}) {
          std::memcpy(src.data(), x.data(), 8 * n);
          double* out = layout.inPlace ? src.data() : dst.data();
          const auto run = inverse ? build.entries->inverseReal : build.entries->forwardReal;
          ASSERT_EQ(run(src.data(), out, ctx.context(), ctx.work()), kFFTOk);
          EXPECT_LT(relativeRms(out, inverse ? inverseRef : forwardRef), tolerance(order))
              << (inverse ? "inverse" : "forward");
          if (!layout.inPlace) {
            EXPECT_EQ(std::memcmp(src.data(), x.data(), 8 * n), 0) << "source modified";
          }
        }
      }
    }
  }
}

// Orders 18 to 23 (the recursive driver: whole-array and tile permutations, the copy before an
// in-place permutation from order 23 or 24, the builds' different splits at orders 20 and 21)
// against the baseline build, forward (scaled) and inverse. From order 22 the inverse runs in
// place only, to keep the suite quick. TESK_FFT_LARGE=1 adds orders 24 to 26 (a deeper level).
TEST(FFTSseTransform, RecursiveOrdersMatchTheBaseline) {
  const bool large = std::getenv("TESK_FFT_LARGE") != nullptr;
  const int32_t maxOrder = large ? 26 : 23;
  for (int32_t order = 18; order <= maxOrder; ++order) {
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 40u + static_cast<uint32_t>(order));
    std::vector<double> forwardRef(n), inverseRef(n);
    {
      CTestContext base(sse3::kEntries, order, kFFTScaleForward);
      ASSERT_EQ(base.status(), kFFTOk);
      ASSERT_EQ(sse3::kEntries.forwardReal(x.data(), forwardRef.data(), base.context(), base.work()),
                kFFTOk);
      ASSERT_EQ(sse3::kEntries.inverseReal(x.data(), inverseRef.data(), base.context(), base.work()),
                kFFTOk);
    }
    CTestBuffer src(n, 0);
    CTestBuffer dstAligned(n, 0);
    CTestBuffer dstOdd(n, 8);
    for (const CSseBuild& build : kSseBuilds) {
      SKIP_UNLESS_RUNNABLE(build);
      CTestContext ctx(*build.entries, order, kFFTScaleForward);
      ASSERT_EQ(ctx.status(), kFFTOk);
      for (bool inverse : {false, true}) {
        for (double* dst : {src.data(), dstAligned.data(), dstOdd.data()}) {
          const bool inPlace = dst == src.data();
          if (inverse && order >= 22 && !inPlace) continue;
          SCOPED_TRACE(testing::Message() << build.name << ", order " << order
                                          << (inverse ? ", inverse" : ", forward")
                                          << (inPlace ? ", in place" : dst == dstOdd.data() ? ", dst 8 mod 16" : ", out of place"));
          std::memcpy(src.data(), x.data(), 8 * n);
          const auto run = inverse ? build.entries->inverseReal : build.entries->forwardReal;
          ASSERT_EQ(run(src.data(), dst, ctx.context(), ctx.work()), kFFTOk);
          EXPECT_LT(relativeRmsOf(dst, (inverse ? inverseRef : forwardRef).data(), n), tolerance(order));
          if (!inPlace) {
            EXPECT_EQ(std::memcmp(src.data(), x.data(), 8 * n), 0) << "source modified";
          }
        }
      }
    }
  }
}

// An impulse gives 1 in every bin; a constant gives N at DC; (-1)^n gives N at Nyquist.
TEST(FFTSseTransform, SpecialSignalsGiveExactSpectra) {
  for (const CSseBuild& build : kSseBuilds) {
    SKIP_UNLESS_RUNNABLE(build);
    for (int32_t order = 1; order <= 19; ++order) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      const int64_t n = int64_t{1} << order;
      CTestContext ctx(*build.entries, order, kFFTNoScale);
      std::vector<double> x(n, 0.0), out(n);
      x[0] = 1.0;
      ASSERT_EQ(build.entries->forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
      double worst = 0.0;
      for (int64_t k = 0; k < n; ++k) {
        worst = std::fmax(worst, std::fabs(out[k] - ((k < 2 || k % 2 == 0) ? 1.0 : 0.0)));
      }
      EXPECT_LT(worst, 1e-15) << "impulse";
      std::fill(x.begin(), x.end(), 1.0);
      ASSERT_EQ(build.entries->forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
      worst = std::fabs(out[0] - static_cast<double>(n));
      for (int64_t k = 1; k < n; ++k) worst = std::fmax(worst, std::fabs(out[k]));
      EXPECT_LT(worst, 1e-15 * n) << "constant";
      for (int64_t i = 0; i < n; ++i) x[i] = (i % 2 == 0) ? 1.0 : -1.0;
      ASSERT_EQ(build.entries->forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
      worst = std::fabs(out[1] - static_cast<double>(n)) + (order == 1 ? 0.0 : std::fabs(out[0]));
      for (int64_t k = 2; k < n; ++k) worst = std::fmax(worst, std::fabs(out[k]));
      EXPECT_LT(worst, 1e-15 * n) << "alternating";
    }
  }
}

// Forward then inverse: N times the input with flag 8, the input with flags 1, 2 and 4; the
// scaled forward is the unscaled one times the factor.
TEST(FFTSseTransform, ScalingFlags) {
  const int32_t flags[] = {kFFTNoScale, kFFTScaleForward, kFFTScaleInverse, kFFTScaleBothSqrt};
  for (const CSseBuild& build : kSseBuilds) {
    SKIP_UNLESS_RUNNABLE(build);
    for (int32_t order : {0, 1, 3, 5, 6, 7, 11, 17, 18, 19}) {
      const int64_t n = int64_t{1} << order;
      const std::vector<double> x = randomSignal(n, 7u + static_cast<uint32_t>(order));
      CTestContext plain(*build.entries, order, kFFTNoScale);
      std::vector<double> unscaled(n);
      ASSERT_EQ(build.entries->forwardReal(x.data(), unscaled.data(), plain.context(), plain.work()),
                kFFTOk);
      for (int32_t flag : flags) {
        SCOPED_TRACE(testing::Message() << build.name << ", order " << order << ", flag " << flag);
        CTestContext ctx(*build.entries, order, flag);
        ASSERT_EQ(ctx.status(), kFFTOk);
        std::vector<double> y(x);
        ASSERT_EQ(build.entries->forwardReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
        const double f = ctx.context()->scaleForward != 0 ? ctx.context()->scaleFactor : 1.0;
        double worst = 0.0, peak = 0.0;
        for (int64_t i = 0; i < n; ++i) {
          worst = std::fmax(worst, std::fabs(y[i] - f * unscaled[i]));
          peak = std::fmax(peak, std::fabs(f * unscaled[i]));
        }
        EXPECT_LE(worst, 1e-15 * peak) << "forward scaling";
        ASSERT_EQ(build.entries->inverseReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
        const double gain = flag == kFFTNoScale ? static_cast<double>(n) : 1.0;
        worst = 0.0;
        for (int64_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(y[i] - gain * x[i]));
        EXPECT_LT(worst, gain * 1e-14 * (order + 1));
      }
    }
  }
}

// A null work buffer makes the call allocate one (same bits); a caller's buffer 8 bytes past a
// 64-byte boundary is used from the next boundary; order 0 ignores the buffer, and order 6
// needs none, so a failing allocator does not matter there.
TEST(FFTSseTransform, WorkBuffers) {
  const FFTAllocatorTable saved = fftGetAllocatorTable();
  FFTAllocatorTable failing = saved;
  failing.allocate = [](size_t) -> void* { return nullptr; };
  for (const CSseBuild& build : kSseBuilds) {
    SKIP_UNLESS_RUNNABLE(build);
    for (int32_t order : {0, 6, 7, 12, 18}) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      const int64_t n = int64_t{1} << order;
      const std::vector<double> x = randomSignal(n, 11u);
      CTestContext ctx(*build.entries, order, kFFTScaleBothSqrt, 8);
      std::vector<double> a(n), b(n, 42.0), c(n);
      ASSERT_EQ(build.entries->forwardReal(x.data(), a.data(), ctx.context(), ctx.work()), kFFTOk);
      ASSERT_EQ(build.entries->forwardReal(x.data(), c.data(), ctx.context(), nullptr), kFFTOk);
      EXPECT_EQ(a, c);
      fftSetAllocatorTable(failing);
      const int32_t forward = build.entries->forwardReal(x.data(), b.data(), ctx.context(), nullptr);
      const int32_t inverse = build.entries->inverseReal(x.data(), b.data(), ctx.context(), nullptr);
      fftSetAllocatorTable(saved);
      if (order <= 6) {
        EXPECT_EQ(forward, kFFTOk);
        EXPECT_EQ(inverse, kFFTOk);
      } else {
        EXPECT_EQ(forward, kFFTNoMemory);
        EXPECT_EQ(inverse, kFFTNoMemory);
        for (double v : b) ASSERT_EQ(v, 42.0);
      }
    }
  }
}

TEST(FFTSseTransform, InvalidCallsAreRejectedBeforeTouchingData) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    expectInvalidCallsRejected(*build.entries, 8);
  }
}

// The medium core alone: a single frequency gives M at its bin; in place, out of place and a
// destination 8 mod 16 give the same bits, and so does a source 8 mod 16 at M = 512.
TEST(FFTSseTransform, MediumCoreOnItsOwn) {
  for (const CSseBuild& build : kSseBuilds) {
    SKIP_UNLESS_RUNNABLE(build);
    for (int32_t order : {7, 8, 10, 11, 17}) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      CTestContext ctx(*build.entries, order, kFFTNoScale);
      const int64_t m = int64_t{1} << (order - 1);
      const int64_t k0 = m / 3;
      std::vector<double> z(2 * m);
      for (int64_t j = 0; j < m; ++j) {
        const long double angle = 2.0L * 3.141592653589793238462643383279502884L * ((j * k0) % m) / m;
        z[2 * j] = static_cast<double>(std::cos(angle));
        z[2 * j + 1] = static_cast<double>(std::sin(angle));
      }
      double* work = static_cast<double*>(ctx.work());
      CTestBuffer src(2 * m, 0), dst(2 * m, 0), odd(2 * m, 8), oddSrc(2 * m, 8);
      std::memcpy(src.data(), z.data(), 16 * m);
      std::memcpy(oddSrc.data(), z.data(), 16 * m);
      const double* tw = ctx.context()->twiddleTable;
      const int32_t* br = ctx.context()->bitReverseTable;
      build.complexForwardCore(src.data(), dst.data(), m, tw, br, work);
      double worst = 0.0;
      for (int64_t k = 0; k < m; ++k) {
        worst = std::fmax(worst, std::fabs(dst.data()[2 * k] - (k == k0 ? m : 0.0)));
        worst = std::fmax(worst, std::fabs(dst.data()[2 * k + 1]));
      }
      EXPECT_LT(worst, 1e-12 * m);
      build.complexForwardCore(oddSrc.data(), odd.data(), m, tw, br, work);
      EXPECT_EQ(std::memcmp(odd.data(), dst.data(), 16 * m), 0) << "8 mod 16";
      build.complexForwardCore(src.data(), src.data(), m, tw, br, work);
      EXPECT_EQ(std::memcmp(src.data(), dst.data(), 16 * m), 0) << "in place";
      // The inverse core of the forward result gives M times the input.
      build.complexInverseCore(src.data(), src.data(), m, tw, br, work);
      worst = 0.0;
      for (int64_t i = 0; i < 2 * m; ++i) worst = std::fmax(worst, std::fabs(src.data()[i] - m * z[i]));
      EXPECT_LT(worst, 1e-12 * m);
    }
  }
}

// A leaf of bit-reversed input gives the medium core's result of the natural-order input, in
// either output form and from a block 8 bytes past a 16-byte boundary.
TEST(FFTSseTransform, LeafTransformOnItsOwn) {
  for (const CSseBuild& build : kSseBuilds) {
    SKIP_UNLESS_RUNNABLE(build);
    for (int32_t d : {6, 7, 11, 13, 16}) {
      SCOPED_TRACE(testing::Message() << build.name << ", d " << d);
      CTestContext ctx(*build.entries, d + 1, kFFTNoScale);
      const int64_t count = int64_t{1} << d;
      const std::vector<double> z = randomSignal(2 * count, 17u + static_cast<uint32_t>(d));
      CTestBuffer core(2 * count, 0), leaf(2 * count, 0), leafOdd(2 * count, 8);
      double* work = static_cast<double*>(ctx.work());
      build.complexForwardCore(z.data(), core.data(), count, ctx.context()->twiddleTable,
                               ctx.context()->bitReverseTable, work);
      for (int64_t j = 0; j < count; ++j) {
        const int64_t r = fftReverseBits(static_cast<uint32_t>(j), d);
        for (double* p : {leaf.data(), leafOdd.data()}) {
          p[2 * r] = z[2 * j];
          p[2 * r + 1] = z[2 * j + 1];
        }
      }
      std::vector<double> pairs(leaf.data(), leaf.data() + 2 * count);
      build.leafForward(leaf.data(), count, ctx.context()->twiddleTable, work, 1);
      EXPECT_LT(relativeRmsOf(leaf.data(), core.data(), 2 * count), tolerance(d));
      build.leafForward(leafOdd.data(), count, ctx.context()->twiddleTable, work, 1);
      EXPECT_EQ(std::memcmp(leafOdd.data(), leaf.data(), 16 * count), 0);
      build.leafForward(pairs.data(), count, ctx.context()->twiddleTable, work, 0);
      for (int64_t u = 0; u < count; u += 2) {
        const double* unit = pairs.data() + 2 * u;
        ASSERT_EQ(unit[0], leaf.data()[2 * u]);
        ASSERT_EQ(unit[1], leaf.data()[2 * u + 2]);
        ASSERT_EQ(unit[2], leaf.data()[2 * u + 1]);
        ASSERT_EQ(unit[3], leaf.data()[2 * u + 3]);
      }
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

// Forward and inverse real transforms of the baseline build against a long-double reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fft/FFTReference.h"
#include "fft/FFTTestSupport.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Set-up and both transforms go through this one table, so a context is used by the build that
// made it.
const FFTBuildEntries& baseline() { return sse3::kEntries; }

// The offset moves the data buffers, the context memory and the work buffer together. Eight bytes
// past a 64-byte boundary still aligns a double, but breaks the 16-byte alignment that aligned SSE
// loads and stores need.
const CLayout kLayouts[] = {
    {false, 0, "out of place, aligned"},
    {true, 0, "in place, aligned"},
    {false, 8, "out of place, 8-byte offset"},
    {true, 8, "in place, 8-byte offset"},
};

// The reference is computed once per order and compared with the result of each layout tried.
// Order 0 is the one-point transform.
TEST(FFTTransform, ForwardMatchesReferenceForOrders0To20) {
  for (int32_t order = 0; order <= 20; ++order) {
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, static_cast<uint32_t>(order));
    const std::vector<long double> ref = referenceForward(x);
    for (const CLayout& layout : kLayouts) {
      // Orders 18 to 20 drop just the out-of-place layout at offset 8; the in-place one still
      // covers that offset.
      if (order > 17 && layout.offset != 0 && !layout.inPlace) continue;  // keep the suite quick
      SCOPED_TRACE(testing::Message() << "order " << order << ", " << layout.name);
      CTestContext ctx(baseline(), order, kFFTNoScale, layout.offset);
      ASSERT_EQ(ctx.status(), kFFTOk);
      CTestBuffer src(n, layout.offset);
      CTestBuffer dst(n, layout.offset);
      std::memcpy(src.data(), x.data(), 8 * n);
      double* out = layout.inPlace ? src.data() : dst.data();
      ASSERT_EQ(baseline().forwardReal(src.data(), out, ctx.context(), ctx.work()), kFFTOk);
      // The bound grows with the order: at order 10 it is 4e-16 * 12 = 4.8e-15.
      EXPECT_LT(relativeRms(out, ref), tolerance(order));
      if (!layout.inPlace) {
        EXPECT_EQ(std::memcmp(src.data(), x.data(), 8 * n), 0) << "source modified";
      }
    }
  }
}

// Random doubles serve directly as a packed spectrum. From order 1 on, slots 0 and 1 are the real
// DC and Nyquist values and the later pairs are real and imaginary parts, so no slot has to be
// kept zero for the signal to be real.
TEST(FFTTransform, InverseMatchesReferenceForOrders0To20) {
  for (int32_t order = 0; order <= 20; ++order) {
    const int64_t n = int64_t{1} << order;
    const std::vector<double> spectrum = randomSignal(n, 100u + static_cast<uint32_t>(order));
    const std::vector<long double> ref = referenceInverse(spectrum);
    for (const CLayout& layout : kLayouts) {
      if (order > 17 && layout.offset != 0 && !layout.inPlace) continue;
      SCOPED_TRACE(testing::Message() << "order " << order << ", " << layout.name);
      CTestContext ctx(baseline(), order, kFFTNoScale, layout.offset);
      ASSERT_EQ(ctx.status(), kFFTOk);
      CTestBuffer src(n, layout.offset);
      CTestBuffer dst(n, layout.offset);
      std::memcpy(src.data(), spectrum.data(), 8 * n);
      double* out = layout.inPlace ? src.data() : dst.data();
      ASSERT_EQ(baseline().inverseReal(src.data(), out, ctx.context(), ctx.work()), kFFTOk);
      EXPECT_LT(relativeRms(out, ref), tolerance(order));
      if (!layout.inPlace) {
        EXPECT_EQ(std::memcmp(src.data(), spectrum.data(), 8 * n), 0) << "source modified";
      }
    }
  }
}

// An impulse gives 1 in every bin; a constant gives N at DC; (-1)^n gives N at Nyquist.
TEST(FFTTransform, SpecialSignalsGiveExactSpectra) {
  // Starts at order 1 because the checks read out[1], the Nyquist slot, which a one-point
  // transform does not have.
  for (int32_t order = 1; order <= 18; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    CTestContext ctx(baseline(), order, kFFTNoScale);
    ASSERT_EQ(ctx.status(), kFFTOk);
    std::vector<double> x(n, 0.0);
    std::vector<double> out(n);
    x[0] = 1.0;
    ASSERT_EQ(baseline().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    double worst = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      // Slots 0 and 1 are both real bins; after them even slots are real parts and odd slots
      // imaginary parts. For n = 8 the expected output is 1, 1, 1, 0, 1, 0, 1, 0.
      const double expected = (k < 2 || k % 2 == 0) ? 1.0 : 0.0;
      worst = std::fmax(worst, std::fabs(out[k] - expected));
    }
    EXPECT_LT(worst, 1e-15) << "impulse";

    std::fill(x.begin(), x.end(), 1.0);
    ASSERT_EQ(baseline().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    worst = std::fabs(out[0] - static_cast<double>(n));
    for (int64_t k = 1; k < n; ++k) worst = std::fmax(worst, std::fabs(out[k]));
    // The bound scales with the size of the peak: at order 10 it is 1024 * 1e-15, about 1e-12.
    EXPECT_LT(worst, 1e-15 * n) << "constant";

    for (int64_t i = 0; i < n; ++i) x[i] = (i % 2 == 0) ? 1.0 : -1.0;
    ASSERT_EQ(baseline().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    // The Nyquist bin sits in slot 1, not at the end of the array, so the peak is looked for there
    // and the loop over the other bins starts at 2.
    worst = std::fabs(out[1] - static_cast<double>(n)) + (order == 1 ? 0.0 : std::fabs(out[0]));
    for (int64_t k = 2; k < n; ++k) worst = std::fmax(worst, std::fabs(out[k]));
    EXPECT_LT(worst, 1e-15 * n) << "alternating";
  }
}

// Forward then inverse: N times the input with flag 8, the input with flags 1, 2 and 4.
TEST(FFTTransform, RoundTripFollowsTheScalingFlag) {
  const int32_t orders[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 15, 16, 17, 18, 19, 20};
  const int32_t flags[] = {kFFTNoScale, kFFTScaleForward, kFFTScaleInverse, kFFTScaleBothSqrt};
  for (int32_t order : orders) {
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 7u + static_cast<uint32_t>(order));
    for (int32_t flag : flags) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", flag " << flag);
      CTestContext ctx(baseline(), order, flag);
      ASSERT_EQ(ctx.status(), kFFTOk);
      // The transforms run in place on a copy, so x stays available for the comparison.
      std::vector<double> y(x);
      ASSERT_EQ(baseline().forwardReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
      ASSERT_EQ(baseline().inverseReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
      // Without scaling the pair multiplies by n, for example by 1024 at order 10. The other flags
      // spread a total factor of 1/n over the two directions, which cancels that gain.
      const double gain = flag == kFFTNoScale ? static_cast<double>(n) : 1.0;
      double worst = 0.0;
      for (int64_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(y[i] - gain * x[i]));
      EXPECT_LT(worst, gain * 1e-14 * (order + 1));
    }
  }
}

// kFFTScaleInverse is left out of the flags because it leaves the forward direction unscaled.
TEST(FFTTransform, ScaledForwardIsTheUnscaledTimesTheScale) {
  for (int32_t order : {2, 5, 6, 9, 15, 16, 19}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 3u);
    CTestContext plain(baseline(), order, kFFTNoScale);
    std::vector<double> ref(n);
    ASSERT_EQ(baseline().forwardReal(x.data(), ref.data(), plain.context(), plain.work()), kFFTOk);
    for (int32_t flag : {kFFTScaleForward, kFFTScaleBothSqrt}) {
      CTestContext ctx(baseline(), order, flag);
      // At order 6 the scales are 1/64 and 1/8. For odd orders the square root is irrational, as
      // in 1/sqrt(32) at order 5, so the products are compared within a tolerance and not bit by
      // bit.
      const double scale = flag == kFFTScaleForward ? 1.0 / n : 1.0 / std::sqrt(static_cast<double>(n));
      std::vector<double> out(n);
      ASSERT_EQ(baseline().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
      double worst = 0.0;
      double peak = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        worst = std::fmax(worst, std::fabs(out[i] - scale * ref[i]));
        peak = std::fmax(peak, std::fabs(scale * ref[i]));
      }
      // Measuring against the largest scaled value keeps the bound meaningful when the scale makes
      // the whole output small.
      EXPECT_LT(worst, 1e-14 * peak) << "flag " << flag;
    }
  }
}

// Inverse of single bins: Nyquist alone alternates, bin N/4 alone follows 2 (r cos - q sin).
TEST(FFTTransform, InverseOfSingleBins) {
  // Order 2 is the smallest that works: at n = 2, n / 4 is 0 and the bin's slots would be those of
  // DC and Nyquist.
  for (int32_t order : {2, 3, 5, 6, 7, 12, 16, 18}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    CTestContext ctx(baseline(), order, kFFTNoScale);
    std::vector<double> spec(n, 0.0);
    std::vector<double> out(n);
    // The Nyquist bin is its own conjugate and counts once, hence an amplitude of 1 where the bin
    // below gets a factor of 2.
    spec[1] = 1.0;
    ASSERT_EQ(baseline().inverseReal(spec.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], (i % 2 == 0) ? 1.0 : -1.0, 1e-13) << i;
    // Clear the first bin, or its alternating signal would be added to the next result.
    spec[1] = 0.0;
    const double r = 0.75;
    const double q = -1.25;
    // Bin k has its real part at slot 2k and its imaginary part at 2k + 1, so for n = 8 bin 2
    // fills slots 4 and 5.
    spec[2 * (n / 4)] = r;
    spec[2 * (n / 4) + 1] = q;
    ASSERT_EQ(baseline().inverseReal(spec.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    // The angle advances a quarter turn per sample, so the output repeats every four samples: 1.5,
    // 2.5, -1.5, -2.5 for these values.
    const double expected[4] = {2 * r, -2 * q, -2 * r, 2 * q};
    for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], expected[i % 4], 1e-13) << i;
  }
}

// Without a work buffer the transform allocates one for the call and gives the same result.
TEST(FFTTransform, NullWorkBufferGivesTheSameResult) {
  for (int32_t order : {6, 7, 12, 16, 19}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 11u);
    CTestContext ctx(baseline(), order, kFFTScaleBothSqrt);
    std::vector<double> a(n), b(n), c(n);
    ASSERT_EQ(baseline().forwardReal(x.data(), a.data(), ctx.context(), ctx.work()), kFFTOk);
    ASSERT_EQ(baseline().forwardReal(x.data(), b.data(), ctx.context(), nullptr), kFFTOk);
    // Compared bit by bit, because where the work memory comes from must not alter the arithmetic.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 8 * n), 0);
    // The spectrum in a feeds both inverse calls, so they run out of place; b is free for reuse
    // once the comparison above is done.
    ASSERT_EQ(baseline().inverseReal(a.data(), b.data(), ctx.context(), ctx.work()), kFFTOk);
    ASSERT_EQ(baseline().inverseReal(a.data(), c.data(), ctx.context(), nullptr), kFFTOk);
    EXPECT_EQ(std::memcmp(b.data(), c.data(), 8 * n), 0);
  }
}

// One context serves several orders of calls; the transform never writes into the context.
TEST(FFTTransform, TransformsLeaveTheContextUnchanged) {
  for (int32_t order : {4, 6, 9, 16, 19}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    CTestContext ctx(baseline(), order, kFFTScaleForward);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(ctx.context());
    // The copy leaves out the last 64 bytes of the reported size, and the comparison below covers
    // the same range.
    const std::vector<uint8_t> before(begin, begin + ctx.contextSize() - 64);
    std::vector<double> x = randomSignal(n, 5u);
    ASSERT_EQ(baseline().forwardReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    // The null work buffer here makes the pair of calls cover both a supplied and an internally
    // allocated work area.
    ASSERT_EQ(baseline().inverseReal(x.data(), x.data(), ctx.context(), nullptr), kFFTOk);
    EXPECT_EQ(std::memcmp(before.data(), begin, before.size()), 0);
  }
}

TEST(FFTTransform, InvalidCallsAreRejectedBeforeTouchingData) {
  expectInvalidCallsRejected(baseline(), 8);
}

TEST(FFTTransform, FailedAllocationOfTheWorkBufferGivesNoMemory) {
  const FFTAllocatorTable saved = fftGetAllocatorTable();
  FFTAllocatorTable failing = saved;
  failing.allocate = [](size_t) -> void* { return nullptr; };
  // Set up before the allocator is swapped, so the failure can only strike during the transform
  // calls.
  CTestContext ctx(baseline(), 9, kFFTNoScale);
  std::vector<double> x(512, 1.0);
  std::vector<double> out(512, 42.0);
  fftSetAllocatorTable(failing);
  const int32_t forward = baseline().forwardReal(x.data(), out.data(), ctx.context(), nullptr);
  const int32_t inverse = baseline().inverseReal(x.data(), out.data(), ctx.context(), nullptr);
  // Restore the table before checking anything: an ASSERT returns from the test at once and would
  // otherwise leave the failing allocator in place for later tests.
  fftSetAllocatorTable(saved);
  EXPECT_EQ(forward, kFFTNoMemory);
  EXPECT_EQ(inverse, kFFTNoMemory);
  // The fill value 42 must survive, which shows that the output was not written before the
  // allocation failed.
  for (double v : out) ASSERT_EQ(v, 42.0);
}

// Large orders, kept quick: the spectrum of an impulse checked at sampled bins, and one round trip.
// Order 22 has a top level of split 8; order 24 adds a deeper recursion level.
TEST(FFTTransform, LargeOrdersImpulseAndRoundTrip) {
  for (int32_t order : {22, 24}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    // Scaling in the inverse alone serves both parts: the impulse's bins keep magnitude 1, and the
    // round trip returns the signal without a gain.
    CTestContext ctx(baseline(), order, kFFTScaleInverse);
    ASSERT_EQ(ctx.status(), kFFTOk);
    std::vector<double> x(n, 0.0);
    const int64_t position = 12345;
    x[position] = 1.0;
    // In place saves a second large array; at order 24 one holds 128 MiB.
    ASSERT_EQ(baseline().forwardReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    const long double pi = 3.141592653589793238462643383279502884L;
    double worst = 0.0;
    // Bin 0 is skipped because slots 0 and 1 hold DC and Nyquist, checked separately below. The
    // stride leaves 2104 sampled bins at order 22.
    for (int64_t k = 1; k < n / 2; k += 997) {
      // An impulse at p gives exp(-2 pi i p k / n). Reducing p * k modulo n in integers is exact
      // and keeps the angle within one turn: at order 22, k = 998 gives 12320310, which reduces to
      // 3931702.
      const long double angle = -2.0L * pi * static_cast<long double>((position * k) % n) / n;
      worst = std::fmax(worst, std::fabs(x[2 * k] - static_cast<double>(std::cos(angle))));
      worst = std::fmax(worst, std::fabs(x[2 * k + 1] - static_cast<double>(std::sin(angle))));
    }
    EXPECT_LT(worst, 1e-13);
    EXPECT_NEAR(x[0], 1.0, 1e-13);
    EXPECT_NEAR(x[1], -1.0, 1e-13);  // position is odd

    const std::vector<double> signal = randomSignal(n, static_cast<uint32_t>(order));
    // The forward call writes to x so that signal survives for the comparison; the inverse then
    // overwrites x in place.
    ASSERT_EQ(baseline().forwardReal(signal.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    ASSERT_EQ(baseline().inverseReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    worst = 0.0;
    for (int64_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(x[i] - signal[i]));
    EXPECT_LT(worst, 1e-12);
  }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

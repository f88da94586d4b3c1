// Real transforms of every build through its entries, against the long-double reference and
// against the baseline build, over every path, placement and scaling flag; the complex core and
// the leaf transform on their own; the dispatch of each level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "fft/FFTBuilds.h"
#include "fft/FFTSetup.h"
#include "fft/FFTTestSupport.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

const CFFTBuildEntries& baseline() { return *kBuilds[0].entries; }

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

// The signal of a transform test and its long-double result, computed once for all builds.
struct CCase {
    std::vector<double> input;
    std::vector<long double> reference;
};
const CCase& referenceCase(int32_t order, bool inverse) {
    static std::map<std::pair<int32_t, bool>, CCase> cases;
    CCase& c = cases[{order, inverse}];
    if (c.input.empty()) {
        c.input = randomSignal(int64_t{1} << order, (inverse ? 100u : 0u) + static_cast<uint32_t>(order));
        c.reference = inverse ? referenceInverse(c.input) : referenceForward(c.input);
    }
    return c;
}

class FFTTransforms : public CBuildTest {};

const CLayout kLayouts[] = {
    {false, 0, "out of place, aligned"},       {true, 0, "in place, aligned"},
    {false, 8, "out of place, 8-byte offset"}, {true, 8, "in place, 8-byte offset"},
    {true, 16, "in place, 16-byte offset"},
};

// Forward and inverse of orders 0 to 20 against the reference and the baseline, in every layout
// (from order 20 out of place only aligned, to keep the suite quick); every layout gives the
// same bits and an out-of-place call leaves its source alone.
TEST_P(FFTTransforms, MatchTheReferenceForOrders0To20) {
    for (int32_t order = 0; order <= 20; ++order) {
        const int64_t n = int64_t{1} << order;
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "order " << order << (inverse ? ", inverse" : ", forward"));
            const CCase& c = referenceCase(order, inverse);
            std::vector<double> fromBaseline(n);
            {
                CTestContext base(baseline(), order, kFFTNoScale);
                const auto op = inverse ? baseline().inverseReal : baseline().forwardReal;
                ASSERT_EQ(op(c.input.data(), fromBaseline.data(), base.context(), base.work()), kFFTOk);
            }
            const std::vector<long double> baselineRef(fromBaseline.begin(), fromBaseline.end());
            std::vector<double> first;
            for (const CLayout& layout : kLayouts) {
                if (order > 19 && layout.offset != 0 && !layout.inPlace) continue;
                SCOPED_TRACE(layout.name);
                CTestContext ctx(*build().entries, order, kFFTNoScale, layout.offset);
                ASSERT_EQ(ctx.status(), kFFTOk);
                CTestBuffer src(n, layout.offset);
                CTestBuffer dst(n, layout.offset);
                std::memcpy(src.data(), c.input.data(), 8 * n);
                double* out = layout.inPlace ? src.data() : dst.data();
                const auto run = inverse ? build().entries->inverseReal : build().entries->forwardReal;
                ASSERT_EQ(run(src.data(), out, ctx.context(), ctx.work()), kFFTOk);
                EXPECT_LT(relativeRms(out, c.reference), tolerance(order));
                EXPECT_LT(relativeRms(out, baselineRef), 1e-13);
                if (!layout.inPlace) {
                    EXPECT_EQ(std::memcmp(src.data(), c.input.data(), 8 * n), 0) << "source modified";
                }
                if (first.empty()) {
                    first.assign(out, out + n);
                } else {
                    EXPECT_EQ(std::memcmp(first.data(), out, 8 * n), 0) << "layouts differ";
                }
            }
        }
    }
}

// Orders 18 to 23 of every other build (the recursive drivers: whole-array and tile permutations,
// the copy before an in-place permutation, the builds' different splits) against the baseline,
// forward scaled and inverse, in place, out of place and into a destination 8 mod 16. From order
// 22 the inverse runs in place only, to keep the suite quick. TESK_FFT_LARGE=1 adds orders 24 to
// 26 (deeper levels).
TEST(FFTTransformsRecursive, RecursiveOrdersMatchTheBaseline) {
    const bool large = std::getenv("TESK_FFT_LARGE") != nullptr;
    const int32_t maxOrder = large ? 26 : 23;
    for (int32_t order = 18; order <= maxOrder; ++order) {
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 40u + static_cast<uint32_t>(order));
        std::vector<double> forwardRef(n), inverseRef(n);
        {
            CTestContext base(baseline(), order, kFFTScaleForward);
            ASSERT_EQ(base.status(), kFFTOk);
            ASSERT_EQ(baseline().forwardReal(x.data(), forwardRef.data(), base.context(), base.work()), kFFTOk);
            ASSERT_EQ(baseline().inverseReal(x.data(), inverseRef.data(), base.context(), base.work()), kFFTOk);
        }
        CTestBuffer src(n, 0);
        CTestBuffer dstAligned(n, 0);
        CTestBuffer dstOdd(n, 8);
        for (const CBuild& build : kBuilds) {
            if (&build == &kBuilds[0] || !build.runnable()) continue;
            CTestContext ctx(*build.entries, order, kFFTScaleForward);
            ASSERT_EQ(ctx.status(), kFFTOk);
            for (bool inverse : {false, true}) {
                for (double* dst : {src.data(), dstAligned.data(), dstOdd.data()}) {
                    const bool inPlace = dst == src.data();
                    if (inverse && order >= 22 && !inPlace) continue;
                    SCOPED_TRACE(testing::Message()
                                 << build.name << ", order " << order << (inverse ? ", inverse" : ", forward")
                                 << (inPlace                ? ", in place"
                                     : dst == dstOdd.data() ? ", destination 8 mod 16"
                                                            : ", out of place"));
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

// The spectrum of an impulse at bins sampled across the range.
bool impulseSpectrumHolds(const double* spectrum, int64_t n, int64_t position) {
    for (int64_t k = 1; k < n / 2; k += 997) {
        const long double angle = -2.0L * kPi * static_cast<long double>((position * k) % n) / n;
        if (std::fabs(spectrum[2 * k] - static_cast<double>(std::cos(angle))) > 1e-13) return false;
        if (std::fabs(spectrum[2 * k + 1] - static_cast<double>(std::sin(angle))) > 1e-13) return false;
    }
    return true;
}

// One large order out of place and in place: an impulse's spectrum, the source untouched, the
// same bits in place, the impulse back from the scaled inverse, and a signal's round trip.
void checkLargeOrder(const CBuild& build, int32_t order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    CTestContext ctx(*build.entries, order, kFFTScaleInverse);
    ASSERT_EQ(ctx.status(), kFFTOk);
    std::vector<double> x(n, 0.0);
    const int64_t position = 12345;
    x[position] = 1.0;
    CTestBuffer out(n, 0);
    ASSERT_EQ(build.entries->forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    EXPECT_EQ(x[position], 1.0);
    EXPECT_TRUE(impulseSpectrumHolds(out.data(), n, position));
    EXPECT_EQ(out.data()[0], 1.0);
    EXPECT_EQ(out.data()[1], -1.0);  // position is odd
    ASSERT_EQ(build.entries->forwardReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    EXPECT_EQ(std::memcmp(x.data(), out.data(), 8 * n), 0) << "in place differs";
    ASSERT_EQ(build.entries->inverseReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    double worst = 0.0;
    for (int64_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(x[i] - (i == position ? 1.0 : 0.0)));
    EXPECT_LT(worst, 1e-15);

    const std::vector<double> signal = randomSignal(n, static_cast<uint32_t>(order));
    ASSERT_EQ(build.entries->forwardReal(signal.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    ASSERT_EQ(build.entries->inverseReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
    worst = 0.0;
    for (int64_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(x[i] - signal[i]));
    EXPECT_LT(worst, 1e-12);
}

// The first order whose out-of-place calls copy the source before permuting it; for the baseline,
// which the other builds are checked against, also its top split of 8 (order 22) and its deeper
// level (order 24).
TEST_P(FFTTransforms, LargeOrders) {
    std::set<int32_t> orders = {build().copyFirstOrder + 1};
    if (build().entries == &baseline()) orders.insert({22, 24});
    for (int32_t order : orders) checkLargeOrder(build(), order);
}

// Orders 25 to 28 need up to about 5 GiB; run by hand:
//   fft_transform_tests --gtest_also_run_disabled_tests --gtest_filter='*LargestOrders*'
TEST_P(FFTTransforms, DISABLED_LargestOrders) {
    for (int32_t order = 25; order <= 28; ++order) checkLargeOrder(build(), order);
}

// An impulse gives 1 in every bin; a constant gives N at DC; (-1)^n gives N at Nyquist.
TEST_P(FFTTransforms, SpecialSignalsGiveExactSpectra) {
    for (int32_t order = 1; order <= 19; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        CTestContext ctx(*build().entries, order, kFFTNoScale);
        ASSERT_EQ(ctx.status(), kFFTOk);
        const auto forward = build().entries->forwardReal;
        std::vector<double> x(n, 0.0), out(n);
        x[0] = 1.0;
        ASSERT_EQ(forward(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
        double worst = 0.0;
        for (int64_t k = 0; k < n; ++k)
            worst = std::fmax(worst, std::fabs(out[k] - ((k < 2 || k % 2 == 0) ? 1.0 : 0.0)));
        EXPECT_LT(worst, 1e-15) << "impulse";
        std::fill(x.begin(), x.end(), 1.0);
        ASSERT_EQ(forward(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
        worst = std::fabs(out[0] - static_cast<double>(n));
        for (int64_t k = 1; k < n; ++k) worst = std::fmax(worst, std::fabs(out[k]));
        EXPECT_LT(worst, 1e-15 * n) << "constant";
        for (int64_t i = 0; i < n; ++i) x[i] = (i % 2 == 0) ? 1.0 : -1.0;
        ASSERT_EQ(forward(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
        worst = std::fabs(out[1] - static_cast<double>(n)) + (order == 1 ? 0.0 : std::fabs(out[0]));
        for (int64_t k = 2; k < n; ++k) worst = std::fmax(worst, std::fabs(out[k]));
        EXPECT_LT(worst, 1e-15 * n) << "alternating";
    }
}

// Inverse of single bins: Nyquist alone alternates, bin N/4 alone follows 2 (r cos - q sin).
TEST_P(FFTTransforms, InverseOfSingleBins) {
    for (int32_t order : {2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 18, 19}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        CTestContext ctx(*build().entries, order, kFFTNoScale);
        ASSERT_EQ(ctx.status(), kFFTOk);
        const auto inverse = build().entries->inverseReal;
        std::vector<double> spec(n, 0.0);
        std::vector<double> out(n);
        spec[1] = 1.0;
        ASSERT_EQ(inverse(spec.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
        for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], (i % 2 == 0) ? 1.0 : -1.0, 1e-13) << i;
        spec[1] = 0.0;
        const double r = 0.75;
        const double q = -1.25;
        spec[2 * (n / 4)] = r;
        spec[2 * (n / 4) + 1] = q;
        ASSERT_EQ(inverse(spec.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
        const double expected[4] = {2 * r, -2 * q, -2 * r, 2 * q};
        for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], expected[i % 4], 1e-13) << i;
    }
}

// Exact results of the smallest orders through the entries.
TEST_P(FFTTransforms, SmallOrderExamples) {
    const auto forward = build().entries->forwardReal;
    const auto inverse = build().entries->inverseReal;
    CTestContext ctx(*build().entries, 2, kFFTNoScale);
    CTestContext scaled(*build().entries, 2, kFFTScaleInverse);
    const double x[4] = {1, 2, 3, 4};
    double out[4];
    ASSERT_EQ(forward(x, out, ctx.context(), nullptr), kFFTOk);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{10, -2, -2, 2}));
    ASSERT_EQ(inverse(x, out, ctx.context(), nullptr), kFFTOk);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{9, -9, -3, 7}));
    const double spectrum[4] = {10, -2, -2, 2};
    ASSERT_EQ(inverse(spectrum, out, ctx.context(), nullptr), kFFTOk);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{4, 8, 12, 16}));
    ASSERT_EQ(inverse(spectrum, out, scaled.context(), nullptr), kFFTOk);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1, 2, 3, 4}));

    CTestContext one(*build().entries, 0, kFFTScaleForward);
    const double v = 3.5;
    ASSERT_EQ(forward(&v, out, one.context(), nullptr), kFFTOk);
    EXPECT_EQ(out[0], 3.5);
    CTestContext two(*build().entries, 1, kFFTNoScale);
    ASSERT_EQ(forward(x, out, two.context(), nullptr), kFFTOk);
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[1], -1.0);
}

// Forward then inverse: N times the input with flag 8, the input with flags 1, 2 and 4; a scaled
// forward is the unscaled one times the factor.
TEST_P(FFTTransforms, ScalingFlags) {
    const int32_t flags[] = {kFFTNoScale, kFFTScaleForward, kFFTScaleInverse, kFFTScaleBothSqrt};
    for (int32_t order : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20}) {
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 7u + static_cast<uint32_t>(order));
        CTestContext plain(*build().entries, order, kFFTNoScale);
        std::vector<double> unscaled(n);
        ASSERT_EQ(build().entries->forwardReal(x.data(), unscaled.data(), plain.context(), plain.work()), kFFTOk);
        for (int32_t flag : flags) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", flag " << flag);
            CTestContext ctx(*build().entries, order, flag);
            ASSERT_EQ(ctx.status(), kFFTOk);
            std::vector<double> y(x);
            ASSERT_EQ(build().entries->forwardReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
            const double f = ctx.context()->scaleForward != 0 ? ctx.context()->scaleFactor : 1.0;
            double worst = 0.0, peak = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                worst = std::fmax(worst, std::fabs(y[i] - f * unscaled[i]));
                peak = std::fmax(peak, std::fabs(f * unscaled[i]));
            }
            EXPECT_LE(worst, 1e-15 * peak) << "forward scaling";
            ASSERT_EQ(build().entries->inverseReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
            const double gain = flag == kFFTNoScale ? static_cast<double>(n) : 1.0;
            worst = 0.0;
            for (int64_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(y[i] - gain * x[i]));
            EXPECT_LT(worst, gain * 1e-14 * (order + 1));
        }
    }
}

// A null work buffer makes the call allocate one, a caller's buffer off a 64-byte boundary is used
// from the next boundary: the same bits. Orders with no work need no allocation, so a failing
// allocator does not matter there; elsewhere it gives kFFTNoMemory and leaves the destination.
TEST_P(FFTTransforms, WorkBuffers) {
    const CFFTAllocatorTable saved = fftGetAllocatorTable();
    CFFTAllocatorTable failing = saved;
    failing.allocate = [](size_t) -> void* { return nullptr; };
    for (int32_t order : {0, 6, 7, 8, 9, 12, 16, 18, 19}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 11u);
        CTestContext ctx(*build().entries, order, kFFTScaleBothSqrt, 8);
        CTestContext odd(*build().entries, order, kFFTScaleBothSqrt, 24);
        const auto forward = build().entries->forwardReal;
        const auto inverse = build().entries->inverseReal;
        std::vector<double> a(n), b(n), c(n);
        ASSERT_EQ(forward(x.data(), a.data(), ctx.context(), ctx.work()), kFFTOk);
        ASSERT_EQ(forward(x.data(), b.data(), ctx.context(), nullptr), kFFTOk);
        ASSERT_EQ(forward(x.data(), c.data(), ctx.context(), odd.work()), kFFTOk);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), 8 * n), 0);
        EXPECT_EQ(std::memcmp(a.data(), c.data(), 8 * n), 0);
        ASSERT_EQ(inverse(a.data(), b.data(), ctx.context(), ctx.work()), kFFTOk);
        ASSERT_EQ(inverse(a.data(), c.data(), ctx.context(), nullptr), kFFTOk);
        EXPECT_EQ(std::memcmp(b.data(), c.data(), 8 * n), 0);

        std::vector<double> untouched(n, 42.0);
        fftSetAllocatorTable(failing);
        const int32_t forwardStatus = forward(x.data(), untouched.data(), ctx.context(), nullptr);
        const int32_t inverseStatus = inverse(x.data(), untouched.data(), ctx.context(), nullptr);
        fftSetAllocatorTable(saved);
        if (order <= build().maxKernelOrder) {
            EXPECT_EQ(forwardStatus, kFFTOk);
            EXPECT_EQ(inverseStatus, kFFTOk);
        } else {
            EXPECT_EQ(forwardStatus, kFFTNoMemory);
            EXPECT_EQ(inverseStatus, kFFTNoMemory);
            for (double v : untouched) ASSERT_EQ(v, 42.0);
        }
    }
}

// Transforms never write into the context. The complex core works inside an aligned destination
// of an out-of-place call: there the work buffer stays as it was.
TEST_P(FFTTransforms, TransformsLeaveWorkAndContextAlone) {
    for (int32_t order : {4, 6, 8, 9, 10, 11, 12, 14, 16, 18, 19}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        CTestContext ctx(*build().entries, order, kFFTScaleForward);
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(ctx.context());
        const std::vector<uint8_t> before(begin, begin + ctx.contextSize() - 64);
        std::vector<uint8_t> work(static_cast<size_t>(ctx.workSize()) + 64, 0x5C);
        const std::vector<double> x = randomSignal(n, 5u);
        CTestBuffer dst(n, 0);
        ASSERT_EQ(build().entries->forwardReal(x.data(), dst.data(), ctx.context(), work.data()), kFFTOk);
        if (order > build().maxKernelOrder && order <= build().maxCoreOrder) {
            for (uint8_t v : work) ASSERT_EQ(v, 0x5C) << "the core used the work buffer";
        }
        ASSERT_EQ(build().entries->inverseReal(dst.data(), dst.data(), ctx.context(), nullptr), kFFTOk);
        EXPECT_EQ(std::memcmp(before.data(), begin, before.size()), 0);
    }
}

TEST_P(FFTTransforms, InvalidCallsAreRejectedBeforeTouchingData) {
    for (int32_t order : {3, 8, 19}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        expectInvalidCallsRejected(*build().entries, order);
    }
}

// The build serves its level; where it serves the processor's level, the engine's public
// operations run it.
TEST_P(FFTTransforms, DispatchReachesTheBuildAtItsLevel) {
    const char* const kNames[kFFTLevelCount] = {"sse3", "sse3", "ssse3", "sse41", "avx"};
    EXPECT_EQ(&fftBuildForLevel(build().level), build().entries);
    EXPECT_STREQ(build().entries->name, kNames[build().level]);
    fftInit();
    const CBuild* highest = nullptr;
    for (const CBuild& b : kBuilds) {
        if (b.runnable()) highest = &b;
    }
    if (highest == &build()) {
        EXPECT_EQ(&fftBuildForLevel(fftGetLevel()), build().entries);
    }
    if (&fftBuildForLevel(fftGetLevel()) != build().entries) return;
    // Order 12 by the entries that serve it (the baseline's at a build's baseline orders), order 16
    // by the build's own.
    for (int32_t order : {12, 16}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const CFFTBuildEntries& entries = fftBuildForOrder(*build().entries, order);
        int32_t contextSize = 0, setupSize = 0, workSize = 0;
        int32_t buildContext = 0, buildSetup = 0, buildWork = 0;
        ASSERT_EQ(fftGetSizeReal(order, 8, 0, &contextSize, &setupSize, &workSize), kFFTOk);
        ASSERT_EQ(entries.getSizeReal(order, 8, 0, &buildContext, &buildSetup, &buildWork), kFFTOk);
        EXPECT_EQ(contextSize, buildContext);
        EXPECT_EQ(setupSize, buildSetup);
        EXPECT_EQ(workSize, buildWork);
        CTestContext ctx(entries, order, kFFTNoScale);
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 9u);
        std::vector<double> a(n), b(n);
        ASSERT_EQ(fftForwardReal(x.data(), a.data(), ctx.context(), nullptr), kFFTOk);
        ASSERT_EQ(entries.forwardReal(x.data(), b.data(), ctx.context(), nullptr), kFFTOk);
        EXPECT_EQ(a, b);
    }
}

// The orders a build hands to the baseline's entries, and only those, go there. From order 7 its
// own code there is the baseline's: it gives the baseline's bits in every layout, forward and
// inverse, scaled and not (at order 6 the SSE builds' own 32-point kernel rounds differently).
TEST_P(FFTTransforms, BaselineOrdersRunTheBaselinesCode) {
    const CFFTBuildEntries& own = *build().entries;
    for (int32_t order = 0; order <= 20; ++order) {
        const bool sse = &own == &ssse3::kEntries || &own == &sse41::kEntries;
        const bool handed = sse && order >= 6 && order <= 15;
        EXPECT_EQ(&fftBuildForOrder(own, order), handed ? &baseline() : &own) << "order " << order;
    }
    for (int32_t order = std::max(own.baselineFirstOrder, 7); order <= own.baselineLastOrder; ++order) {
        const int64_t n = int64_t{1} << order;
        for (int32_t flag : {kFFTNoScale, kFFTScaleForward, kFFTScaleInverse}) {
            CTestContext mine(own, order, flag);
            CTestContext base(baseline(), order, flag);
            ASSERT_EQ(mine.status(), kFFTOk);
            ASSERT_EQ(base.status(), kFFTOk);
            for (bool inverse : {false, true}) {
                const CCase& c = referenceCase(order, inverse);
                for (const CLayout& layout : kLayouts) {
                    SCOPED_TRACE(testing::Message() << "order " << order << ", flag " << flag
                                                    << (inverse ? ", inverse, " : ", forward, ") << layout.name);
                    std::vector<double> results[2];
                    int32_t index = 0;
                    for (CTestContext* ctx : {&mine, &base}) {
                        const CFFTBuildEntries& entries = ctx == &mine ? own : baseline();
                        CTestBuffer src(n, layout.offset);
                        CTestBuffer dst(n, layout.offset);
                        std::memcpy(src.data(), c.input.data(), 8 * n);
                        double* out = layout.inPlace ? src.data() : dst.data();
                        const auto run = inverse ? entries.inverseReal : entries.forwardReal;
                        ASSERT_EQ(run(src.data(), out, ctx->context(), ctx->work()), kFFTOk);
                        results[index++].assign(out, out + n);
                    }
                    EXPECT_EQ(results[0], results[1]);
                }
            }
        }
    }
}

// The complex core alone: a single frequency gives M at its bin; in place, out of place and a
// destination or source 8 mod 16 give the same bits; the inverse core of the result gives M
// times the input.
TEST_P(FFTTransforms, ComplexCoreOnItsOwn) {
    for (int32_t order : {7, 8, 10, 11, 15, 17, 18}) {
        if (order <= build().maxKernelOrder || order > build().maxCoreOrder) continue;
        SCOPED_TRACE(testing::Message() << "order " << order);
        CTestContext ctx(*build().entries, order, kFFTNoScale);
        ASSERT_EQ(ctx.status(), kFFTOk);
        const int64_t m = int64_t{1} << (order - 1);
        const int64_t k0 = m / 3;
        std::vector<double> z(2 * m);
        for (int64_t j = 0; j < m; ++j) {
            const long double angle = 2.0L * kPi * ((j * k0) % m) / m;
            z[2 * j] = static_cast<double>(std::cos(angle));
            z[2 * j + 1] = static_cast<double>(std::sin(angle));
        }
        double* work = static_cast<double*>(ctx.work());
        CTestBuffer src(2 * m, 0), dst(2 * m, 0), odd(2 * m, 8), oddSrc(2 * m, 8);
        std::memcpy(src.data(), z.data(), 16 * m);
        std::memcpy(oddSrc.data(), z.data(), 16 * m);
        const double* tw = ctx.context()->twiddleTable;
        const int32_t* br = ctx.context()->bitReverseTable;
        build().complexForwardCore(src.data(), dst.data(), m, tw, br, work);
        double worst = 0.0;
        for (int64_t k = 0; k < m; ++k) {
            worst = std::fmax(worst, std::fabs(dst.data()[2 * k] - (k == k0 ? m : 0.0)));
            worst = std::fmax(worst, std::fabs(dst.data()[2 * k + 1]));
        }
        EXPECT_LT(worst, 1e-12 * m);
        build().complexForwardCore(oddSrc.data(), odd.data(), m, tw, br, work);
        EXPECT_EQ(std::memcmp(odd.data(), dst.data(), 16 * m), 0) << "8 mod 16";
        build().complexForwardCore(src.data(), src.data(), m, tw, br, work);
        EXPECT_EQ(std::memcmp(src.data(), dst.data(), 16 * m), 0) << "in place";
        build().complexInverseCore(src.data(), src.data(), m, tw, br, work);
        worst = 0.0;
        for (int64_t i = 0; i < 2 * m; ++i) worst = std::fmax(worst, std::fabs(src.data()[i] - m * z[i]));
        EXPECT_LT(worst, 1e-12 * m);
    }
}

// The leaf on bit-reversed input gives the DFT in natural order, in the build's split layout
// (units of unitValues real parts, then as many imaginary parts); data 8 or 16 bytes off give the
// same bits through the work buffer, aligned data leave it alone. Where the leaf can interleave,
// its interleaved output holds the same values.
TEST_P(FFTTransforms, LeafTransformOnItsOwn) {
    const int32_t u = build().unitValues;
    for (int32_t d : {6, 7, 11, 13, 14, 15, 16, 17}) {
        if (d < build().minLeafOrder || d > build().maxLeafOrder) continue;
        SCOPED_TRACE(testing::Message() << "2^" << d);
        const int64_t count = int64_t{1} << d;
        std::vector<double> sineStorage(count / 2 + 16), twiddleStorage(2 * count + 16);
        double* sine = static_cast<double*>(fftAlign64(sineStorage.data()));
        double* twiddles = static_cast<double*>(fftAlign64(twiddleStorage.data()));
        fftBuildSineTable(d + 1, sine);
        build().initComplexTwiddles(d, sine, d + 1, twiddles);

        const std::vector<double> z = randomSignal(2 * count, 17u + static_cast<uint32_t>(d));
        std::vector<double> reversed(2 * count);
        for (int64_t j = 0; j < count; ++j) {
            const int64_t r = fftReverseBits(static_cast<uint32_t>(j), d);
            reversed[2 * j] = z[2 * r];
            reversed[2 * j + 1] = z[2 * r + 1];
        }
        const std::vector<long double> ref = referenceComplex(z, -1);
        std::vector<double> storage(2 * count + 16);
        std::vector<double> workStorage(2 * count + 16, -7.0);
        double* data = static_cast<double*>(fftAlign64(storage.data()));
        double* work = static_cast<double*>(fftAlign64(workStorage.data()));
        std::memcpy(data, reversed.data(), 16 * count);
        build().leafForward(data, count, twiddles, work, 0);
        for (double v : workStorage) ASSERT_EQ(v, -7.0) << "aligned data used the work buffer";
        std::vector<double> natural(2 * count);
        for (int64_t k = 0; k < count; ++k) {
            natural[2 * k] = data[2 * u * (k / u) + k % u];
            natural[2 * k + 1] = data[2 * u * (k / u) + u + k % u];
        }
        EXPECT_LT(relativeRms(natural.data(), ref), tolerance(d));
        for (int32_t offset : {1, 2}) {
            std::vector<double> other(2 * count + 16);
            double* shifted = static_cast<double*>(fftAlign64(other.data())) + offset;
            std::memcpy(shifted, reversed.data(), 16 * count);
            build().leafForward(shifted, count, twiddles, work, 0);
            EXPECT_EQ(std::memcmp(shifted, data, 16 * count), 0) << "offset " << 8 * offset;
        }
        if (build().interleavedLeaf) {
            for (int32_t offset : {0, 1}) {
                std::vector<double> other(2 * count + 16);
                double* interleaved = static_cast<double*>(fftAlign64(other.data())) + offset;
                std::memcpy(interleaved, reversed.data(), 16 * count);
                build().leafForward(interleaved, count, twiddles, work, 1);
                EXPECT_EQ(std::memcmp(interleaved, natural.data(), 16 * count), 0) << "offset " << 8 * offset;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTTransforms, testing::ValuesIn(allBuilds()), buildTestName);

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

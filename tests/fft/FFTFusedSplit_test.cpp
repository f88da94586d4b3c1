// The forward transform with the real split fused into the complex core's last pass (AVX build)
// or last stage (baseline build): bit for bit the complex core followed by the real split on its
// own (with its own split table), at every fused order and the core's orders beside them, in every
// placement; a scaled forward of a fused order is the unscaled one times the factor. The inverse
// with the pre-split fused into the core's first pass (AVX) or first stage (baseline): bit for bit
// the pre-split on its own followed by the core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/FFTBuilds.h"
#include "fft/FFTSetup.h"
#include "fft/FFTTestSupport.h"
#include "fft/avx/FFTAvx.h"
#include "fft/sse3/FFTSse3.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// A build's routines for the fused path and the unfused one, and its fused orders.
struct CFusedBuild {
    const CFFTBuildEntries* entries;
    int32_t (*forward)(const double*, double*, const FFTRealContext*, void*);
    void (*core)(const double*, double*, int64_t, const double*, const int32_t*, double*);
    void (*split)(double*, int64_t, const double*);
    double* (*splitTable)(int32_t order, const double* sine, int32_t tableOrder, double* out);
    bool (*fused)(int32_t order);
    int32_t firstFused;  // first and last orders where fused may hold
    int32_t lastFused;
    int32_t maxKernelOrder;  // the core's orders: maxKernelOrder + 1 to maxCoreOrder
    int32_t maxCoreOrder;
};

void avxCore(const double* src, double* dst, int64_t m, const double* tw, const int32_t* rows, double* work) {
    avx::fftComplexForwardCore(src, dst, m, tw, rows, work);
}

bool avxFuses(int32_t order) { return order >= avx::kFFTFusedSplitOrder && order < avx::kFFTLargeSplitOrder; }

double* baselineSplitTable(int32_t order, const double* sine, int32_t tableOrder, double* out) {
    return fftBuildSplitTableForward(order, sine, tableOrder, sse3::kFFTLargeSplitOrder, out);
}

const CFusedBuild kAvxFused = {&avx::kEntries,
                               avx::fftForwardReal,
                               avxCore,
                               avx::fftRealSplitForward,
                               avx::fftInitSplitForwardTableApart,
                               avxFuses,
                               avx::kFFTFusedSplitOrder,
                               avx::kFFTLargeSplitOrder - 1,
                               avx::kFFTMaxKernelOrder,
                               avx::kFFTMaxCoreOrder};
const CFusedBuild kBaseline = {
    &sse3::kEntries,          sse3::fftForwardReal,  sse3::fftComplexForwardCore, sse3::fftRealSplitForward,
    baselineSplitTable,       sse3::fftFusesSplit,   sse3::kFFTFusedSplitOrder,   sse3::kFFTFusedSplitLastOrder,
    sse3::kFFTMaxKernelOrder, sse3::kFFTMaxCoreOrder};

// A split table of one order, written by the given builder from the sine table the set-up reads
// (the static one up to its order).
class CSplitTable {
public:
    CSplitTable(int32_t order, double* (*builder)(int32_t, const double*, int32_t, double*)) {
        const int64_t n = int64_t{1} << order;
        m_sine.resize(n / 4 + 16);
        m_table.resize(n + 16);
        const double* sine = fftStaticSineTable;
        int32_t sineOrder = kFFTStaticSineOrder;
        if (order > kFFTStaticSineOrder) {
            double* table = static_cast<double*>(fftAlign64(m_sine.data()));
            fftBuildSineTable(order, table);
            sine = table;
            sineOrder = order;
        }
        m_data = static_cast<double*>(fftAlign64(m_table.data()));
        builder(order, sine, sineOrder, m_data);
    }
    const double* data() const { return m_data; }

private:
    std::vector<double> m_sine;
    std::vector<double> m_table;
    double* m_data = nullptr;
};

// The complex core out of place into an aligned destination, X0 and X(N/2), then the split on its
// own with the factors the set-up reads (the static sine table up to its order).
std::vector<double> coreThenSplit(const CFusedBuild& build, const std::vector<double>& x, int32_t order,
                                  CTestContext& ctx) {
    const int64_t n = int64_t{1} << order;
    const int64_t m = n / 2;
    CSplitTable table(order, build.splitTable);
    const double* split = table.data();
    CTestBuffer out(n, 0);
    const FFTRealContext* c = ctx.context();
    build.core(x.data(), out.data(), m, c->twiddleTable, c->bitReverseTable, static_cast<double*>(ctx.work()));
    double* y = out.data();
    const double a = y[0];
    const double b = y[1];
    y[0] = a + b;
    y[1] = a - b;
    build.split(y, m, split);
    return std::vector<double>(y, y + n);
}

void expectFusedIsCoreThenSplit(const CFusedBuild& build) {
    const int32_t firstCoreOrder = build.maxKernelOrder + 1;
    const int32_t first = build.firstFused > firstCoreOrder ? build.firstFused - 1 : firstCoreOrder;
    const int32_t last = build.lastFused < build.maxCoreOrder ? build.lastFused + 1 : build.maxCoreOrder;
    for (int32_t order = first; order <= last; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 31u + static_cast<uint32_t>(order));
        CTestContext plain(*build.entries, order, kFFTNoScale);
        ASSERT_EQ(plain.status(), kFFTOk);
        const std::vector<double> expected = coreThenSplit(build, x, order, plain);
        const std::vector<double> result = runInEveryPlacement(x, [&](const double* src, double* dst) {
            ASSERT_EQ(build.forward(src, dst, plain.context(), plain.work()), kFFTOk);
        });
        EXPECT_EQ(std::memcmp(result.data(), expected.data(), 8 * n), 0);

        if (!build.fused(order)) continue;
        CTestContext scaled(*build.entries, order, kFFTScaleForward);
        ASSERT_EQ(scaled.status(), kFFTOk);
        std::vector<double> y(x);
        ASSERT_EQ(build.forward(y.data(), y.data(), scaled.context(), scaled.work()), kFFTOk);
        const double f = scaled.context()->scaleFactor;
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(y[i], f * expected[i]) << i;
    }
}

using FFTAvxSplit = CAvxTest;

TEST_F(FFTAvxSplit, FusedForwardIsTheCoreThenTheSplit) { expectFusedIsCoreThenSplit(kAvxFused); }

// Between its first and last fused orders, the baseline fuses those whose core ends with a radix-4
// stage (the others end with radix 8).
TEST(FFTBaselineSplit, FusedForwardIsTheCoreThenTheSplit) { expectFusedIsCoreThenSplit(kBaseline); }

double* baselineInverseSplitTable(int32_t order, const double* sine, int32_t tableOrder, double* out) {
    return fftBuildSplitTableInverse(order, sine, tableOrder, sse3::kFFTLargeSplitOrder, out);
}

// A build's routines for the fused inverse and the unfused one, and its fused orders.
struct CFusedInverseBuild {
    const CFFTBuildEntries* entries;
    int32_t (*inverse)(const double*, double*, const FFTRealContext*, void*);
    void (*core)(const double*, double*, int64_t, const double*, const int32_t*, void*);
    void (*preSplit)(const double*, double*, int64_t, const double*);
    double* (*splitTable)(int32_t order, const double* sine, int32_t tableOrder, double* out);
    bool (*fused)(int32_t order);
    int32_t maxKernelOrder;  // the core's orders: maxKernelOrder + 1 to maxCoreOrder
    int32_t maxCoreOrder;
};

void baselineInverseCore(const double* src, double* dst, int64_t m, const double* tw, const int32_t* rows, void* work) {
    sse3::fftComplexInverseCore(src, dst, m, tw, rows, static_cast<double*>(work));
}

bool avxFusesPreSplit(int32_t order) {
    return order >= avx::kFFTFusedPreSplitOrder && order <= avx::kFFTFusedPreSplitLastOrder;
}

const CFusedInverseBuild kAvxInverse = {&avx::kEntries,
                                        avx::fftInverseReal,
                                        avx::fftComplexInverseCore,
                                        avx::fftRealSplitInverse,
                                        avx::fftInitSplitInverseTableApart,
                                        avxFusesPreSplit,
                                        avx::kFFTMaxKernelOrder,
                                        avx::kFFTMaxCoreOrder};
const CFusedInverseBuild kBaselineInverse = {
    &sse3::kEntries,           sse3::fftInverseReal,   baselineInverseCore,      sse3::fftRealSplitInverse,
    baselineInverseSplitTable, sse3::fftFusesPreSplit, sse3::kFFTMaxKernelOrder, sse3::kFFTMaxCoreOrder};

// X0 and X(N/2), the pre-split on its own (with its own split table) into an aligned destination,
// then the complex core in place.
std::vector<double> preSplitThenCore(const CFusedInverseBuild& build, const std::vector<double>& x, int32_t order,
                                     CTestContext& ctx) {
    const int64_t n = int64_t{1} << order;
    const int64_t m = n / 2;
    CSplitTable table(order, build.splitTable);
    CTestBuffer out(n, 0);
    const FFTRealContext* c = ctx.context();
    double* y = out.data();
    y[0] = x[0] + x[1];
    y[1] = x[0] - x[1];
    build.preSplit(x.data(), y, m, table.data());
    build.core(y, y, m, c->twiddleTable, c->bitReverseTable, ctx.work());
    return std::vector<double>(y, y + n);
}

// Every order of the build's complex core, fused or not, in every placement; scaled, a fused
// order's result is the unscaled one times the factor.
void expectFusedIsPreSplitThenCore(const CFusedInverseBuild& build) {
    int32_t fusedOrders = 0;
    for (int32_t order = build.maxKernelOrder + 1; order <= build.maxCoreOrder; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 57u + static_cast<uint32_t>(order));
        CTestContext plain(*build.entries, order, kFFTNoScale);
        ASSERT_EQ(plain.status(), kFFTOk);
        const std::vector<double> expected = preSplitThenCore(build, x, order, plain);
        const std::vector<double> result = runInEveryPlacement(x, [&](const double* src, double* dst) {
            ASSERT_EQ(build.inverse(src, dst, plain.context(), plain.work()), kFFTOk);
        });
        EXPECT_EQ(std::memcmp(result.data(), expected.data(), 8 * n), 0);

        if (!build.fused(order)) continue;
        ++fusedOrders;
        CTestContext scaled(*build.entries, order, kFFTScaleInverse);
        ASSERT_EQ(scaled.status(), kFFTOk);
        std::vector<double> y(x);
        ASSERT_EQ(build.inverse(y.data(), y.data(), scaled.context(), scaled.work()), kFFTOk);
        const double f = scaled.context()->scaleFactor;
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(y[i], f * expected[i]) << i;
    }
    EXPECT_GT(fusedOrders, 0);
}

TEST(FFTBaselineSplit, FusedInverseIsThePreSplitThenTheCore) { expectFusedIsPreSplitThenCore(kBaselineInverse); }

TEST_F(FFTAvxSplit, FusedInverseIsThePreSplitThenTheCore) { expectFusedIsPreSplitThenCore(kAvxInverse); }

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

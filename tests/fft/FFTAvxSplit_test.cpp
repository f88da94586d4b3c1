// The AVX build's forward transform with the real split fused into the complex core's final pass:
// bit for bit the complex core followed by the real split on its own (with its own split table),
// at the orders where the fused path starts and ends and beside them, in every
// placement; a scaled forward of a fused order is the unscaled one times the factor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/FFTBuilds.h"
#include "fft/FFTSetup.h"
#include "fft/FFTTestSupport.h"
#include "fft/avx/FFTAvx.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

using FFTAvxSplit = CAvxTest;

// The complex core out of place into an aligned destination, X0 and X(N/2), then the split on its
// own with the factors the set-up reads (the static sine table up to its order).
std::vector<double> coreThenSplit(const std::vector<double>& x, int32_t order, CTestContext& ctx) {
    const int64_t n = int64_t{1} << order;
    const int64_t m = n / 2;
    std::vector<double> sineStorage(n / 4 + 16);
    const double* sine = fftStaticSineTable;
    int32_t sineOrder = kFFTStaticSineOrder;
    if (order > kFFTStaticSineOrder) {
        double* table = static_cast<double*>(fftAlign64(sineStorage.data()));
        fftBuildSineTable(order, table);
        sine = table;
        sineOrder = order;
    }
    std::vector<double> splitStorage(n + 16);
    double* split = static_cast<double*>(fftAlign64(splitStorage.data()));
    avx::fftInitSplitForwardTableApart(order, sine, sineOrder, split);
    CTestBuffer out(n, 0);
    const FFTRealContext* c = ctx.context();
    avx::fftComplexForwardCore(x.data(), out.data(), m, c->twiddleTable, c->bitReverseTable, ctx.work());
    double* y = out.data();
    const double a = y[0];
    const double b = y[1];
    y[0] = a + b;
    y[1] = a - b;
    avx::fftRealSplitForward(y, m, split);
    return std::vector<double>(y, y + n);
}

TEST_F(FFTAvxSplit, FusedForwardIsTheCoreThenTheSplit) {
    const int32_t orders[] = {avx::kFFTFusedSplitOrder - 1, avx::kFFTFusedSplitOrder, avx::kFFTFusedSplitOrder + 1,
                              avx::kFFTLargeSplitOrder - 1, avx::kFFTLargeSplitOrder};
    for (int32_t order : orders) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 31u + static_cast<uint32_t>(order));
        CTestContext plain(avx::kEntries, order, kFFTNoScale);
        ASSERT_EQ(plain.status(), kFFTOk);
        const std::vector<double> expected = coreThenSplit(x, order, plain);
        const std::vector<double> result = runInEveryPlacement(x, [&](const double* src, double* dst) {
            ASSERT_EQ(avx::fftForwardReal(src, dst, plain.context(), plain.work()), kFFTOk);
        });
        EXPECT_EQ(std::memcmp(result.data(), expected.data(), 8 * n), 0);

        const bool fused = order >= avx::kFFTFusedSplitOrder && order < avx::kFFTLargeSplitOrder;
        if (!fused) continue;
        CTestContext scaled(avx::kEntries, order, kFFTScaleForward);
        ASSERT_EQ(scaled.status(), kFFTOk);
        std::vector<double> y(x);
        ASSERT_EQ(avx::fftForwardReal(y.data(), y.data(), scaled.context(), scaled.work()), kFFTOk);
        const double f = scaled.context()->scaleFactor;
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(y[i], f * expected[i]) << i;
    }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel

// The fixed kernels of every build: real transforms of 1 to 32 points and the complex kernels,
// against the long-double reference and on inputs with exact results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fft/FFTBuilds.h"
#include "fft/FFTTestSupport.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

std::vector<long double> times(std::vector<long double> v, long double f) {
    for (auto& x : v) x *= f;
    return v;
}

class FFTKernels : public CBuildTest {};

// Every real kernel in every placement: the reference's values, the same bits with the factor
// 1.0, and the factor applied to the unscaled result otherwise.
TEST_P(FFTKernels, RealKernelsMatchTheReference) {
    for (int32_t order = 0; order <= build().maxRealKernelOrder; ++order) {
        const int64_t n = int64_t{1} << order;
        const double s = 0.37;
        const std::vector<double> x = randomSignal(n, 50u + static_cast<uint32_t>(order));
        struct CDirection {
            const char* name;
            CKernel plain;
            CKernelScaled scaled;
            std::vector<long double> ref;
        };
        const CDirection directions[] = {
            {"forward", build().realForward[order], build().realForwardScaled[order], referenceForward(x)},
            {"inverse", build().realInverse[order], build().realInverseScaled[order], referenceInverse(x)}};
        for (const CDirection& d : directions) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", " << d.name);
            const auto plain = runInEveryPlacement(x, [&](const double* a, double* b) { d.plain(a, b); });
            EXPECT_LT(relativeRms(plain.data(), d.ref), 4e-16);
            const auto one = runInEveryPlacement(x, [&](const double* a, double* b) { d.scaled(a, b, 1.0); });
            EXPECT_EQ(std::memcmp(one.data(), plain.data(), 8 * n), 0) << "factor 1 differs from the unscaled kernel";
            const auto scaled = runInEveryPlacement(x, [&](const double* a, double* b) { d.scaled(a, b, s); });
            EXPECT_LT(relativeRms(scaled.data(), times(d.ref, s)), 4e-16);
            for (int64_t i = 0; i < n; ++i) {
                EXPECT_NEAR(scaled[i], s * plain[i], 1e-15 * (1.0 + std::fabs(plain[i]))) << i;
            }
        }
    }
}

// An impulse gives 1 in every bin; a constant N at DC and nothing else; (-1)^n N at Nyquist; one
// bin alone a cosine or a negated sine; forward then inverse N times the input; a NaN reaches the
// outputs that depend on it.
TEST_P(FFTKernels, RealKernelsOnSpecialInputs) {
    for (int32_t order = 0; order <= build().maxRealKernelOrder; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int64_t n = int64_t{1} << order;
        const CKernel forward = build().realForward[order];
        const CKernel inverse = build().realInverse[order];
        std::vector<double> x(n, 0.0), out(n);
        x[0] = 1.0;
        forward(x.data(), out.data());
        for (int64_t k = 0; k < n; ++k) EXPECT_EQ(out[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0) << k;
        x.assign(n, 1.0);
        forward(x.data(), out.data());
        EXPECT_EQ(out[0], static_cast<double>(n));
        for (int64_t k = 1; k < n; ++k) EXPECT_EQ(out[k], 0.0) << k;
        if (order >= 1) {
            for (int64_t i = 0; i < n; ++i) x[i] = (i % 2 == 0) ? 1.0 : -1.0;
            forward(x.data(), out.data());
            EXPECT_EQ(out[1], static_cast<double>(n));
            EXPECT_NEAR(out[0], 0.0, 1e-15 * n);
        }
        for (int64_t k = 1; k < n / 2; ++k) {
            for (int part = 0; part < 2; ++part) {
                std::vector<double> spec(n, 0.0);
                spec[2 * k + part] = 1.0;
                inverse(spec.data(), out.data());
                for (int64_t i = 0; i < n; ++i) {
                    const long double angle = 2.0L * kPi * static_cast<long double>(k * i) / n;
                    const double expected =
                        static_cast<double>(part == 0 ? 2.0L * std::cos(angle) : -2.0L * std::sin(angle));
                    EXPECT_NEAR(out[i], expected, 1e-15) << "bin " << k << " part " << part << " at " << i;
                }
            }
        }
        const std::vector<double> y = randomSignal(n, 9u);
        forward(y.data(), out.data());
        inverse(out.data(), out.data());
        for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(out[i], n * y[i], 1e-14 * n);
        x.assign(n, 1.0);
        x[0] = std::numeric_limits<double>::quiet_NaN();
        forward(x.data(), out.data());
        EXPECT_TRUE(std::isnan(out[0]));
    }
}

TEST_P(FFTKernels, ExactCasesOfTheSmallKernels) {
    // Order 0: the bits of the word, NaN payload and sign of zero included.
    const uint64_t payload = 0x7FF80000DEADBEEFull;
    for (uint64_t bits : {payload, uint64_t{0x8000000000000000ull}}) {
        double in;
        double out = 1.0;
        std::memcpy(&in, &bits, 8);
        build().realForward[0](&in, &out);
        EXPECT_EQ(std::memcmp(&in, &out, 8), 0);
        build().realInverse[0](&in, &out);
        EXPECT_EQ(std::memcmp(&in, &out, 8), 0);
    }
    double one = 3.0;
    double scaledOut = 0.0;
    build().realForwardScaled[0](&one, &scaledOut, 0.5);
    EXPECT_EQ(scaledOut, 1.5);
    const double pair[2] = {3.0, 5.0};
    double pairOut[2];
    build().realForward[1](pair, pairOut);
    EXPECT_EQ(pairOut[0], 8.0);
    EXPECT_EQ(pairOut[1], -2.0);
    // Order 2 inverse: one input word at a time.
    const double expected[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {2, 0, -2, 0}, {0, -2, 0, 2}};
    for (int w = 0; w < 4; ++w) {
        double spec[4] = {0, 0, 0, 0};
        spec[w] = 1.0;
        double out[4];
        double quarter[4];
        build().realInverse[2](spec, out);
        build().realInverseScaled[2](spec, quarter, 0.25);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out[i], expected[w][i]) << w << ", " << i;
            EXPECT_EQ(quarter[i], 0.25 * expected[w][i]) << w << ", " << i;
        }
    }
}

// Every complex kernel of the build in every placement: the reference's values; the scaled
// kernels give the factor times the unscaled output, exactly where they scale at the store, and
// the unscaled bits with the factor 1.
TEST_P(FFTKernels, ComplexKernelsMatchTheReference) {
    for (int32_t c = build().firstComplexKernel; c < build().maxKernelOrder; ++c) {
        const int64_t m = int64_t{1} << c;
        const std::vector<double> z = randomSignal(2 * m, 70u + static_cast<uint32_t>(c));
        for (int sign : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << m << " points, sign " << sign);
            const CKernel plain = sign < 0 ? build().complexForward[c] : build().complexInverse[c];
            const CKernelScaled scaled = sign < 0 ? build().complexForwardScaled[c] : build().complexInverseScaled[c];
            const auto out = runInEveryPlacement(z, [&](const double* a, double* b) { plain(a, b); });
            EXPECT_LT(relativeRms(out.data(), referenceComplex(z, sign)), 4e-16);
            const auto one = runInEveryPlacement(z, [&](const double* a, double* b) { scaled(a, b, 1.0); });
            EXPECT_EQ(one, out) << "factor 1 differs from the unscaled kernel";
            for (double s : {1.0 / 3.0, 0.5}) {
                const auto outScaled = runInEveryPlacement(z, [&](const double* a, double* b) { scaled(a, b, s); });
                for (int64_t i = 0; i < 2 * m; ++i) {
                    if (build().complexScaledAtStore) {
                        ASSERT_EQ(outScaled[i], out[i] * s) << "factor " << s << ", " << i;
                    } else {
                        ASSERT_NEAR(outScaled[i], out[i] * s, 1e-15 * (1.0 + std::fabs(out[i])))
                            << "factor " << s << ", " << i;
                    }
                }
            }
        }
    }
}

// An impulse at z[1] gives the powers of the root of unity; at k = M/4 exactly -i (forward) or
// +i (inverse).
TEST_P(FFTKernels, ComplexKernelsOnAnImpulse) {
    for (int32_t c = std::max(build().firstComplexKernel, 1); c < build().maxKernelOrder; ++c) {
        const int64_t m = int64_t{1} << c;
        std::vector<double> z(2 * m, 0.0), out(2 * m);
        z[2] = 1.0;
        for (int sign : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << m << " points, sign " << sign);
            (sign < 0 ? build().complexForward : build().complexInverse)[c](z.data(), out.data());
            for (int64_t k = 0; k < m; ++k) {
                const long double angle = sign * 2.0L * kPi * k / m;
                EXPECT_NEAR(out[2 * k], static_cast<double>(std::cos(angle)), 2e-16) << k;
                EXPECT_NEAR(out[2 * k + 1], static_cast<double>(std::sin(angle)), 2e-16) << k;
            }
            if (m >= 4) {
                EXPECT_EQ(out[2 * (m / 4)], 0.0);
                EXPECT_EQ(out[2 * (m / 4) + 1], static_cast<double>(sign));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTKernels, testing::ValuesIn(allBuilds()), buildTestName);

// The SSSE3 and SSE4.1 builds compile the same kernel sources: same bits.
TEST(FFTKernelsSse, BothSseBuildsGiveTheSameBits) {
    const CBuild& a = buildNamed("ssse3");
    const CBuild& b = buildNamed("sse41");
    if (!a.runnable() || !b.runnable()) GTEST_SKIP() << "the processor cannot run both SSE builds";
    for (int32_t order = 0; order <= a.maxRealKernelOrder; ++order) {
        const int64_t n = int64_t{1} << order;
        const std::vector<double> x = randomSignal(n, 13u);
        std::vector<double> ya(n), yb(n);
        a.realForward[order](x.data(), ya.data());
        b.realForward[order](x.data(), yb.data());
        EXPECT_EQ(ya, yb) << order;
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

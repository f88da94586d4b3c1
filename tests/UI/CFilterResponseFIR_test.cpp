// FIR sections of filter responses: the 32 chunks of the grid, the response
// on the calling thread and pooled workers (the same for any number of
// them), storing and accumulating, and responses without a floor.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Core/CThread.h"
#include "UI/CFilterResponse.h"

using namespace qel;

namespace {

// |H|^2 of the taps at w, summed directly.
double directPower(const std::vector<double>& taps, double w) {
    std::complex<double> h = 0.0;
    // With real taps, the sign of the exponent only conjugates the sum, so the norm is the same
    // for e^jmw and e^-jmw. An empty vector leaves the sum at 0.
    for (size_t m = 0; m < taps.size(); ++m) h += taps[m] * std::polar(1.0, double(m) * w);
    return std::norm(h);
}

struct Curve {
    std::vector<double> power, response;
};

// Runs one section over a fresh grid whose point i lies at omega0 * ratio^i. The default seeds,
// power 1 and 0 dB, are neutral for multiplying and adding, so a test of accumulation passes its
// own.
Curve evaluate(const std::vector<double>& taps, int32_t count, double omega0, double ratio, int32_t extraJobs,
               bool first = true, double seedPower = 1.0, double seedDb = 0.0) {
    Curve c{std::vector<double>(static_cast<size_t>(count), seedPower),
            std::vector<double>(static_cast<size_t>(count), seedDb)};
    CFilterResponse::calcFIRResponse(taps.data(), int32_t(taps.size()), c.power.data(), c.response.data(), count, first,
                                     omega0, ratio, extraJobs);
    return c;
}

// The fixed seed gives the same taps for the same n on each call. Dividing by n keeps the sum of
// their magnitudes at or below 1, so the power can't exceed 1.
std::vector<double> randomTaps(int32_t n) {
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> taps(static_cast<size_t>(n));
    for (double& t : taps) t = d(gen) / n;
    return taps;
}

}  // namespace

TEST(FilterResponseFIR, ChunksSplitTheGridInIntegerThirtySeconds) {
    struct Case {
        int32_t points, chunk, start, end;
    };
    // Chunk k runs from k * points / 32 up to, not including, (k + 1) * points / 32, both rounded
    // down. For 1000 points chunk 31 starts at 31000 / 32 = 968 and ends at 1000. Grids of fewer
    // than 32 points leave some chunks empty, with start equal to end.
    const Case cases[] = {
        {10, 0, 0, 0}, {10, 1, 0, 0}, {10, 2, 0, 0},   {10, 3, 0, 1},    {10, 31, 9, 10},       {1, 0, 0, 0},
        {1, 30, 0, 0}, {1, 31, 0, 1}, {64, 5, 10, 12}, {1000, 0, 0, 31}, {1000, 31, 968, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.points) + " points, chunk " + std::to_string(c.chunk));
        // No case expects -1, so an output left unwritten fails the comparison.
        int32_t start = -1, end = -1;
        CFilterResponse::firChunkRange(c.chunk, c.points, start, end);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    // Every point lies in exactly one chunk, for every grid size up to 100.
    for (int32_t n = 0; n <= 100; ++n) {
        std::vector<int> hits(static_cast<size_t>(n), 0);
        for (int32_t k = 0; k < CFilterResponse::kChunkCount; ++k) {
            int32_t start = 0, end = 0;
            CFilterResponse::firChunkRange(k, n, start, end);
            for (int32_t i = start; i < end; ++i) ++hits[size_t(i)];
        }
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(hits[size_t(i)], 1) << n << " points, point " << i;
    }
}

TEST(FilterResponseFIR, ResultsDoNotDependOnTheThreadCount) {
    const std::vector<double> taps = randomTaps(512);
    const int32_t n = 1000;
    // 20 Hz at a 48 kHz sample rate, in radians per sample.
    const double omega0 = 2.0 * M_PI * 20.0 / 48000.0;
    // The 999 steps multiply up to 1000, so the last point lies at 20 kHz, below half the sample
    // rate.
    const double ratio = std::exp(std::log(1000.0) / (n - 1));
    // This run without extra jobs is checked against the direct sum first, then serves as the
    // reference for the runs with workers.
    const Curve alone = evaluate(taps, n, omega0, ratio, 0);
    double w = omega0;
    for (int32_t i = 0; i < n; ++i, w *= ratio) {
        const double p = directPower(taps, w);
        // The tolerance is relative, with an absolute part of 1e-15 for points where the power is
        // close to zero.
        ASSERT_NEAR(alone.power[size_t(i)], p, 1e-9 * (p + 1e-6)) << i;
        ASSERT_NEAR(alone.response[size_t(i)], 10.0 * std::log10(p), 1e-6) << i;
    }
    for (int32_t jobs : {1, 2, 3, 8}) {
        const Curve c = evaluate(taps, n, omega0, ratio, jobs);
        // Exact equality, with no tolerance: sharing out the chunks may not change even the
        // rounding.
        EXPECT_EQ(c.power, alone.power) << jobs << " workers";
        EXPECT_EQ(c.response, alone.response) << jobs << " workers";
    }
    // The machine's own share, and again with workers from the idle list.
    for (int round = 0; round < 2; ++round) {
        const Curve c = evaluate(taps, n, omega0, ratio, CWorkerThreadPool::extraJobCount());
        EXPECT_EQ(c.power, alone.power);
    }
}

TEST(FilterResponseFIR, LaterSectionsMultiplyPowerAndAddDecibels) {
    const std::vector<double> taps = {0.5, 0.5};
    const double omega0 = 0.01, ratio = 1.05;
    for (int32_t jobs : {0, 3}) {
        SCOPED_TRACE(jobs);
        // Seeds of 2 and 3 dB are not the same level (a power of 2 is about 3.01 dB), so each
        // array must build on its own earlier value.
        const Curve c = evaluate(taps, 40, omega0, ratio, jobs, false, 2.0, 3.0);
        double w = omega0;
        for (int32_t i = 0; i < 40; ++i, w *= ratio) {
            // 0.5 + 0.5 e^jw: |H|^2 = cos^2(w / 2).
            const double p = std::cos(w / 2) * std::cos(w / 2);
            EXPECT_NEAR(c.power[size_t(i)], 2.0 * p, 1e-12);
            EXPECT_NEAR(c.response[size_t(i)], 3.0 + 10.0 * std::log10(p), 1e-9);
        }
    }
}

TEST(FilterResponseFIR, ZeroResponsesHaveNoFloor) {
    // No taps, and a single zero tap.
    for (const std::vector<double>& taps : {std::vector<double>{}, std::vector<double>{0.0}}) {
        SCOPED_TRACE(taps.size());
        const Curve c = evaluate(taps, 5, 0.1, 1.2, 1);
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(c.power[size_t(i)], 0.0);
            EXPECT_TRUE(std::isinf(c.response[size_t(i)]) && c.response[size_t(i)] < 0.0);
        }
        // Accumulating onto finite seeds gives 4 * 0 = 0 and 6 dB plus minus infinity, which stays
        // minus infinity.
        const Curve added = evaluate(taps, 5, 0.1, 1.2, 0, false, 4.0, 6.0);
        EXPECT_EQ(added.power[0], 0.0);
        EXPECT_TRUE(std::isinf(added.response[4]) && added.response[4] < 0.0);
    }
}

// With one point, chunk 31 covers 31 / 32 = 0 to 32 / 32 = 1 and the others are empty. The point
// must still lie at omega0 itself, whatever the ratio.
TEST(FilterResponseFIR, OnePointLiesInTheLastChunk) {
    const std::vector<double> taps = randomTaps(31);
    for (int32_t jobs : {0, 2}) {
        const Curve c = evaluate(taps, 1, 0.7, 3.0, jobs);
        EXPECT_NEAR(c.power[0], directPower(taps, 0.7), 1e-12);
    }
}

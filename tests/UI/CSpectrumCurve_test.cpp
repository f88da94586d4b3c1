// The spectrum curve: merging channel records, the cases that build nothing,
// the level corrections, slope, offset modes, gain shift, smoothing,
// per-column peaks and means, and the cubic interpolation.
#include "UI/Controls/CSpectrumCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qel;

namespace {

constexpr double kRate = 48000.0;

// A record of `bins` values `value` (linear), type `type`.
void fill(CAudioVizDataSpectrum& r, int32_t bins, double value, int32_t type = 0, double rate = kRate,
          int32_t blockSize = 2048) {
    ASSERT_TRUE(r.values.setCount(bins));
    for (int32_t j = 0; j < bins; ++j) r.values[j] = value;
    r.sampleRate = rate;
    r.blockSize = blockSize;
    r.spectrumType = type;
}

// One present channel of flat `value`, 20 .. 20000 Hz over `columns`, and the
// display rows 0 .. 100 for 0 .. -100 dB, so that y = -(level + tilt).
void flatCurve(CSpectrumCurve& c, double value, int32_t columns = 200, int32_t blockSize = 2048) {
    c.setChannelCount(1);
    fill(*c.records[0], blockSize / 2 + 1, value, 0, kRate, blockSize);
    c.present[0] = 1;
    c.lowestFrequency = 20.0;
    c.highestFrequency = 20000.0;
    c.pointCount = columns;
    c.dbTop = 0.0;
    c.dbBottom = -100.0;
    c.topRow = 0.0;
    c.bottomRow = 100.0;
}

double dB(double v) { return 20.0 * std::log10(v); }

}  // namespace

TEST(SpectrumCurveTest, CasesWithoutOutput) {
    struct Case {
        const char* what;
        bool present;
        double fmin, fmax;
        int32_t points, bins;
    };
    const Case cases[] = {
        {"no present channel", false, 20, 20000, 100, 1025},
        {"fmin above half the rate", true, 24001, 30000, 100, 1025},
        {"fmin not above 0", true, 0, 20000, 100, 1025},
        {"fmin at fmax", true, 1000, 1000, 100, 1025},
        {"one point", true, 20, 20000, 1, 1025},
        {"one bin", true, 20, 20000, 100, 1},
    };
    for (const Case& k : cases) {
        CSpectrumCurve c;
        flatCurve(c, 1.0);
        fill(*c.records[0], k.bins, 1.0);
        c.present[0] = k.present;
        c.lowestFrequency = k.fmin;
        c.highestFrequency = k.fmax;
        c.pointCount = k.points;
        c.points.add(CPathPoint{1, 1});
        c.build(true, true);
        EXPECT_EQ(c.points.count(), 0) << k.what;
    }
}

TEST(SpectrumCurveTest, MergeSumsOrTakesTheMaximumOfMatchingRecords) {
    struct Case {
        int32_t type;
        double linear, level;
    };
    // 0 "Avg" and 2 sum; 1 "Max" and 3 "RT Max" take the maximum.
    const Case cases[] = {{0, 2.0, 6.0206}, {2, 2.0, 6.0206}, {1, 3.0, 9.5424}, {3, 3.0, 9.5424}};
    for (const Case& k : cases) {
        CSpectrumCurve c;
        c.setChannelCount(4);
        fill(*c.records[0], 5, 1.0, k.type);
        fill(*c.records[1], 5, 3.0, k.type);
        fill(*c.records[2], 5, 100.0, k.type, 44100.0);  // another rate
        fill(*c.records[3], 6, 100.0, k.type);           // another bin count
        for (int32_t i = 0; i < 4; ++i) c.present[i] = 1;
        c.records[0]->typeTime = 12.5;
        c.records[0]->window = 2;
        c.mergeRecords();
        ASSERT_EQ(c.binCount, 5);
        EXPECT_EQ(c.sampleRate, kRate);
        ASSERT_EQ(c.merged->values.count, 5);
        EXPECT_NEAR(c.merged->values[2], k.level, 1e-3) << k.type;
        // The analysis the merged record stands for is the first record's.
        EXPECT_EQ(c.merged->blockSize, 2048);
        EXPECT_EQ(c.merged->spectrumType, k.type);
        EXPECT_EQ(c.merged->typeTime, 12.5);
        EXPECT_EQ(c.merged->window, 2);
    }
    // The first present slot sets the rate and bin count; absent slots do not.
    CSpectrumCurve c;
    c.setChannelCount(2);
    fill(*c.records[0], 9, 100.0, 0, 44100.0);
    fill(*c.records[1], 5, 1.0);
    c.present[1] = 1;
    c.mergeRecords();
    EXPECT_EQ(c.binCount, 5);
    EXPECT_NEAR(c.merged->values[0], 0.0, 1e-9);
    c.present[1] = 0;
    c.mergeRecords();
    EXPECT_EQ(c.binCount, 0);
    EXPECT_EQ(c.merged->values.count, 0);
}

TEST(SpectrumCurveTest, BlockSizeAndAlignCorrectTheLevel) {
    struct Case {
        int32_t blockSize;
        bool align;
        double level;
    };
    const Case cases[] = {
        {8192, false, 6.0206}, {512, false, -6.0206}, {2048, false, 0.0}, {8192, true, 3.01}, {512, true, 3.01}};
    for (const Case& k : cases) {
        CSpectrumCurve c;
        flatCurve(c, 1.0, 200, k.blockSize);
        c.slope = 0.0;
        c.align0dB = k.align;
        c.build(true, true);
        ASSERT_GT(c.points.count(), 100);
        for (const CPathPoint& p : c.points) ASSERT_NEAR(-p.y, k.level, 1e-3) << k.blockSize << " " << k.align;
    }
}

TEST(SpectrumCurveTest, SlopeTiltsAroundOneKilohertz) {
    CSpectrumCurve c;
    flatCurve(c, 1.0, 3);
    c.lowestFrequency = 500.0;
    c.highestFrequency = 2000.0;
    c.slope = 4.5;
    c.xOrigin = 10.0;
    c.build(true, true);
    ASSERT_EQ(c.points.count(), 3);
    const double tilt[] = {-4.5, 0.0, 4.5};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(c.points[i].x, 10.0 + i);
        EXPECT_NEAR(-c.points[i].y, tilt[i], 1e-9);
    }
    // A new slope rebuilds the cached tilt.
    c.slope = -3.0;
    c.build(true, true);
    EXPECT_NEAR(-c.points[2].y, -3.0, 1e-9);
    // Without display mapping y is the level, without tilt.
    c.build(true, false);
    EXPECT_NEAR(c.points[2].y, 0.0, 1e-9);
}

TEST(SpectrumCurveTest, OffsetModesAndGainShift) {
    struct Case {
        uint32_t mode;
        double gain;
    };
    const Case cases[] = {{0, 0.0}, {0, 6.0}, {1, 0.0}, {1, 6.0}, {2, 0.0}, {2, 6.0}, {7, 6.0}};
    for (const Case& k : cases) {
        CSpectrumCurve c;
        flatCurve(c, 0.01);                                                 // -40 dB ...
        for (int32_t j = 100; j < 200; ++j) c.records[0]->values[j] = 0.1;  // ... with a -20 dB band
        c.offsetMode = k.mode;
        c.gainShift = k.gain;
        c.build(true, true);
        ASSERT_GT(c.points.count(), 2);
        double lowest = 1e9, total = 0.0;
        for (const CPathPoint& p : c.points) {
            lowest = std::min(lowest, p.y);
            total += p.y;
        }
        const double mean = total / c.points.count();
        if (k.mode == 1)
            EXPECT_NEAR(lowest, -k.gain, 1e-9);  // the loudest point on the top row
        else if (k.mode == 2)
            EXPECT_NEAR(mean, 50.0 - k.gain, 1e-9);  // the mean on the middle row
        else
            EXPECT_NEAR(lowest, 20.0 - k.gain, 1e-6);  // -20 dB less the shift
    }
}

TEST(SpectrumCurveTest, UnzoomedColumnsShowTheirLargestBin) {
    CSpectrumCurve c;
    flatCurve(c, 0.001, 100);
    c.records[0]->values[700] = 1.0;  // one 0 dB bin at 16.4 kHz among -60 dB
    c.build(true, false);
    double peak = -1e9;
    for (const CPathPoint& p : c.points) peak = std::max(peak, p.y);
    EXPECT_NEAR(peak, 0.0, 1e-9);
    // The mean of a column instead (matching's build).
    c.build(false, false);
    peak = -1e9;
    for (const CPathPoint& p : c.points) peak = std::max(peak, p.y);
    EXPECT_LT(peak, -1.0);
    EXPECT_GT(peak, -60.0);
}

TEST(SpectrumCurveTest, ColumnMeanOfTwoBins) {
    // Two points per bin pair: 1 and 3 average to 2 (6.02 dB).
    CSpectrumCurve c;
    c.setChannelCount(1);
    fill(*c.records[0], 1025, 1.0);
    for (int32_t j = 0; j < 1025; j += 2) c.records[0]->values[j] = 3.0;
    c.present[0] = 1;
    c.lowestFrequency = 1000.0;
    c.highestFrequency = 20000.0;
    c.pointCount = 20;
    c.build(false, false);
    ASSERT_GT(c.points.count(), 5);
    EXPECT_NEAR(c.points[c.points.count() - 1].y, dB(2.0), 0.2);
}

TEST(SpectrumCurveTest, ZoomedColumnsInterpolateThroughTheBins) {
    // Point 0 on bin 10 exactly; 100 points up to bin 12.
    CSpectrumCurve c;
    c.setChannelCount(1);
    fill(*c.records[0], 1025, 0.01);
    c.records[0]->values[11] = 1.0;
    c.present[0] = 1;
    c.lowestFrequency = 10.0 * kRate / 2048;
    c.highestFrequency = 12.0 * kRate / 2048;
    c.pointCount = 101;
    c.build(true, false);
    ASSERT_EQ(c.points.count(), 101);
    EXPECT_NEAR(c.points[0].y, -40.0, 1e-9);
    EXPECT_NEAR(c.points[100].y, -40.0, 1e-6);
    double peak = -1e9;
    for (const CPathPoint& p : c.points) {
        EXPECT_GE(p.y, -40.0 - 1e-9);
        EXPECT_LE(p.y, 1e-9);
        peak = std::max(peak, p.y);
    }
    EXPECT_NEAR(peak, 0.0, 0.05);
}

// Bin k of an N-point transform stands for k·rate / N: a single loud bin
// peaks at that frequency, zoomed in (interpolated) and across the whole
// range (one column over several bins), whatever the block size.
TEST(SpectrumCurveTest, ABinPeaksAtItsFrequency) {
    struct Case {
        int32_t blockSize, bin;
    };
    for (const Case& k : {Case{64, 5}, Case{64, 20}, Case{2048, 43}, Case{2048, 700}, Case{65536, 1365}}) {
        const double binHz = kRate / k.blockSize;
        const double f = k.bin * binHz;
        for (bool zoomed : {true, false}) {
            CSpectrumCurve c;
            flatCurve(c, 0.001, zoomed ? 601 : 400, k.blockSize);
            c.records[0]->values[k.bin] = 1.0;
            c.lowestFrequency = zoomed ? f - 3 * binHz : 20.0;
            c.highestFrequency = zoomed ? f + 3 * binHz : 24000.0;
            c.build(true, false);
            ASSERT_GT(c.points.count(), 100);
            int32_t top = 0;
            for (int32_t i = 1; i < c.points.count(); ++i)
                if (c.points[i].y > c.points[top].y) top = i;
            const double d = std::exp(std::log(c.highestFrequency / c.lowestFrequency) / (c.pointCount - 1));
            const double shown = c.lowestFrequency * std::pow(d, top);
            // Within a hundredth of a bin zoomed, within a column otherwise.
            EXPECT_NEAR(shown, f, zoomed ? binHz / 100 : f * (d - 1.0))
                << "block " << k.blockSize << ", bin " << k.bin << (zoomed ? ", zoomed" : "");
        }
    }
}

TEST(SpectrumCurveTest, OutputEndsAtTheLastBinOrHalfTheRate) {
    for (int32_t smoothing : {0, 8}) {
        CSpectrumCurve c;
        flatCurve(c, 1.0, 300);
        c.highestFrequency = 96000.0;
        c.smoothing = smoothing;
        c.build(true, false);
        // Point i stands for 20 x d^i; none at or beyond 24 kHz.
        const double d = std::exp(std::log(96000.0 / 20.0) / 299);
        const int32_t n = c.points.count();
        ASSERT_GT(n, 200) << smoothing;
        ASSERT_LT(n, 300) << smoothing;
        EXPECT_LT(20.0 * std::pow(d, n - 1), 24000.0) << smoothing;
        EXPECT_GE(20.0 * std::pow(d, n), 24000.0 * (1.0 - 1e-9)) << smoothing;
    }
}

TEST(SpectrumCurveTest, EverySmoothingKeepsAFlatSpectrumFlat) {
    for (int32_t s = 0; s <= CSpectrumCurve::kSmoothingCount; ++s) {
        CSpectrumCurve c;
        flatCurve(c, 0.5, 400);
        c.highestFrequency = 24000.0;
        c.smoothing = s;
        c.build(true, false);
        ASSERT_GT(c.points.count(), 390) << s;
        for (const CPathPoint& p : c.points) ASSERT_NEAR(p.y, dB(0.5), 0.01) << s << " at " << p.x;
    }
}

TEST(SpectrumCurveTest, SmoothingSpreadsAPeakAndMatchingIgnoresIt) {
    CSpectrumCurve c;
    flatCurve(c, 0.001, 400);
    c.records[0]->values[100] = 1.0;
    c.smoothing = 10;  // two octaves
    c.build(true, false);
    double peak = -1e9;
    int32_t raised = 0;
    for (const CPathPoint& p : c.points) {
        peak = std::max(peak, p.y);
        if (p.y > -59.0) ++raised;
    }
    EXPECT_LT(peak, -10.0);
    EXPECT_GT(raised, 40);
    // Without peak picking smoothing is left off.
    std::vector<double> smoothed;
    c.build(false, false);
    for (const CPathPoint& p : c.points) smoothed.push_back(p.y);
    c.smoothing = 0;
    c.build(false, false);
    ASSERT_EQ(static_cast<size_t>(c.points.count()), smoothed.size());
    for (int32_t i = 0; i < c.points.count(); ++i) EXPECT_EQ(c.points[i].y, smoothed[i]);
}

TEST(SpectrumCurveTest, SmoothingWindowBeyondTheLastBinIsSilent) {
    CSpectrumCurve c;
    flatCurve(c, 1.0, 400);
    c.highestFrequency = 400000.0;  // far beyond the bins: the last entries start past them
    c.smoothing = 1;
    c.build(true, false);
    ASSERT_GT(c.getSmoothedTable().count(), 1);
    EXPECT_EQ(c.getSmoothedTable()[c.getSmoothedTable().count() - 1], -300.0);
    EXPECT_NEAR(c.getSmoothedTable()[0], 0.0, 0.01);
}

TEST(SpectrumCurveTest, InterpolationStaysWithinItsNeighbours) {
    const double v[] = {0.0, 0.0, 10.0, 10.0};
    EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(v, 4, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(v, 4, 2.0), 10.0);
    double previous = 0.0;
    for (int32_t k = 0; k <= 100; ++k) {
        const double y = CSpectrumCurve::interpolate(v, 4, 1.0 + k / 100.0);
        EXPECT_GE(y, 0.0);
        EXPECT_LE(y, 10.0);
        EXPECT_GE(y, previous - 1e-12);
        previous = y;
    }
    // At the ends the missing neighbours repeat the edge values.
    const double w[] = {5.0, 7.0};
    EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(w, 2, 0.0), 5.0);
    EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(w, 2, 1.0), 7.0);
    EXPECT_NEAR(CSpectrumCurve::interpolate(w, 2, 0.5), 6.0, 0.5);
}

TEST(SpectrumCurveTest, ChannelCountKeepsAndFreesSlots) {
    CSpectrumCurve c;
    c.setChannelCount(3);
    fill(*c.records[0], 5, 2.0);
    c.present[0] = 1;
    c.setChannelCount(1);
    ASSERT_EQ(c.getChannelCount(), 1);
    EXPECT_EQ(c.records[0]->values.count, 5);
    EXPECT_EQ(c.present[0], 1);
    c.setChannelCount(2);
    EXPECT_EQ(c.records[1]->values.count, 0);
    EXPECT_EQ(c.present[1], 0);
}

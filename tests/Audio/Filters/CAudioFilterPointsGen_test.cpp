// The points generator: its FIR follows the points in dB over log frequency,
// a level curve is one tap, the order and repeats of the points do not
// matter, and unusable inputs give no section.
#include "Audio/Filters/CAudioFilterPointsGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace qel;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The generator and the point names it reads.
class PointsGen : public ::testing::Test {
protected:
    void SetUp() override {
        names.findOrInsert(CString("element-size"))->value = 0;
        names.findOrInsert(CString("element-count"))->value = 1;
    }

    // The taps for `data` (`size` values per element), or none.
    std::vector<double> taps(const std::vector<double>& data, int32_t size, double rate = 48000.0) {
        const double values[] = {double(size), double(data.size() / size)};
        CAudioFilterSectionList list;
        gen->calcCoeffs(list, CAudioFilterPoints{&names, 2, values, data.empty() ? nullptr : data.data()}, nullptr,
                        rate);
        std::vector<double> out;
        if (list.count == 1) {
            const auto* s = static_cast<const CAudioFilterSection*>(list.sections[0]);
            EXPECT_EQ(s->denominator.count(), 0);
            out.assign(s->numerator.begin(), s->numerator.end());
        }
        EXPECT_LE(list.count, 1);
        releaseFilterSections(list.sections, list.sections.count(), 0);
        return out;
    }

    CAudioFilterPointsGen generator;
    CAudioFilterPointsGen* gen = &generator;
    CStringMap<int32_t> names;
};

// The magnitude of an FIR in dB at f.
double responseDb(const std::vector<double>& taps, double f, double rate) {
    std::complex<double> sum;
    for (size_t m = 0; m < taps.size(); ++m) sum += taps[m] * std::polar(1.0, -2.0 * kPi * f / rate * double(m));
    return 20.0 * std::log10(std::abs(sum));
}

double dbOf(double gain) { return 20.0 * std::log10(gain); }

TEST_F(PointsGen, TheFilterFollowsThePoints) {
    // Frequency, linear gain and a third value the generator skips.
    const std::vector<double> data = {20.0,   1.0, 9.0, 150.0,   2.0, 9.0, 1000.0,  0.7, 9.0,
                                      5000.0, 1.0, 9.0, 12000.0, 0.3, 9.0, 20000.0, 0.3, 9.0};
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<double> t = taps(data, 3, rate);
        ASSERT_GT(t.size(), 1000u);
        EXPECT_EQ(t.size(), size_t(CAudioFilterPointsGen::gridSize(rate) - 1));
        // Linear phase: the taps are symmetric.
        EXPECT_DOUBLE_EQ(t.front(), t.back());
        for (size_t i = 3; i < data.size(); i += 3)
            EXPECT_NEAR(responseDb(t, data[i], rate), dbOf(data[i + 1]), 0.15) << data[i];
        // Between two points the curve stays between their gains.
        for (double f : {300.0, 500.0, 2000.0, 3000.0}) {
            const double db = responseDb(t, f, rate);
            const double hi = f < 1000.0 ? dbOf(2.0) : dbOf(1.0);
            EXPECT_GT(db, dbOf(0.7) - 0.1) << f;
            EXPECT_LT(db, hi + 0.1) << f;
        }
        // Level beyond the last point.
        EXPECT_NEAR(responseDb(t, 21000.0, rate), dbOf(0.3), 0.15);
    }
}

TEST_F(PointsGen, ALevelCurveIsOneTap) {
    EXPECT_EQ(taps({1000.0, 2.0}, 2), std::vector<double>{2.0});
    EXPECT_EQ(taps({100.0, 0.5, 8000.0, 0.5}, 2), std::vector<double>{0.5});
}

TEST_F(PointsGen, OrderAndRepeatsOfThePointsDoNotMatter) {
    const std::vector<double> sorted = taps({100.0, 1.0, 1000.0, 2.0, 10000.0, 0.5}, 2);
    ASSERT_FALSE(sorted.empty());
    // The later of two points at one frequency wins; unusable ones are skipped.
    EXPECT_EQ(taps({10000.0, 0.5, 1000.0, 4.0, -5.0, 3.0, 100.0, 1.0, 1000.0, 2.0}, 2), sorted);
}

TEST_F(PointsGen, UnusableInputsGiveNoSection) {
    const std::vector<double> good = {100.0, 1.0, 1000.0, 2.0};
    EXPECT_FALSE(taps(good, 2).empty());
    EXPECT_TRUE(taps(good, 2, 0.0).empty());
    EXPECT_TRUE(taps({}, 2).empty());
    EXPECT_TRUE(taps({0.0, 1.0, -20.0, 2.0}, 2).empty());
    EXPECT_TRUE(taps({100.0, 1000.0}, 1).empty());
    // Without the names, or with counts out of bounds.
    const double values[][2] = {{2.0, 0.0}, {2.0, 70000.0}, {5000.0, 1.0}, {2.0, -1.0}};
    for (const auto& v : values) {
        CAudioFilterSectionList list;
        gen->calcCoeffs(list, CAudioFilterPoints{&names, 2, v, good.data()}, nullptr, 48000.0);
        EXPECT_EQ(list.count, 0);
    }
    CStringMap<int32_t> none;
    CAudioFilterSectionList list;
    const double v[] = {2.0, 2.0};
    gen->calcCoeffs(list, CAudioFilterPoints{&none, 2, v, good.data()}, nullptr, 48000.0);
    EXPECT_EQ(list.count, 0);
}

}  // namespace

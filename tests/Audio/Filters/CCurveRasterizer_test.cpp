/*
 * Checks a rasterizer that turns points with x in 0..1 into one height per column of an output
 * array. init builds a table of spline weights from a step count and a density; render then walks
 * the segments, blends four neighbouring points per sub-step and draws straight strokes between
 * the results. The tests first pin the table, then compare rendered columns with hand-computed
 * ones. The last ones feed degenerate and random points and watch guard values around the array.
 */
#include "Audio/Filters/CCurveRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace qel {
namespace {

// No expected height in the tests equals this, so a column left at the fill value can be told from
// a drawn one.
constexpr double kFill = -7.0;

std::vector<double> renderCurve(const CCurveRasterizer& r, const std::vector<double>& x, const std::vector<double>& y,
                                int32_t columns, double fill) {
    // The start value 123.0 is neither the fill nor an expected height, so a column that render
    // leaves untouched fails the comparison.
    std::vector<double> out(static_cast<size_t>(columns), 123.0);
    r.render(x.data(), y.data(), static_cast<int32_t>(x.size()), out.data(), columns, fill);
    return out;
}

void expectColumns(const std::vector<double>& got, const std::vector<double>& want) {
    // A size mismatch must end the helper here, because the loop below indexes got by the length
    // of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(got[c], want[c], 1e-12) << "column " << c;
}

TEST(CCurveRasterizer, WeightsAreCatmullRomAtHOverSteps) {
    CCurveRasterizer r;
    ASSERT_EQ(r.init(4, 0.5), nullptr);
    EXPECT_EQ(r.steps(), 4);
    EXPECT_EQ(r.density(), 0.5);
    struct Row {
        int32_t h;
        double w[4];
    };
    // With t = h / 4, row 2 gives w0 = (-t^3 + 2t^2 - t) / 2 = (-0.125 + 0.5 - 0.5) / 2 = -0.0625.
    // Rows 1 and 3 mirror each other, and the weights of a row sum to 1, so a level curve stays
    // level.
    const Row rows[] = {
        {1, {-0.0703125, 0.8671875, 0.2265625, -0.0234375}},  // t = 0.25
        {2, {-0.0625, 0.5625, 0.5625, -0.0625}},              // t = 0.5
        {3, {-0.0234375, 0.2265625, 0.8671875, -0.0703125}},  // t = 0.75
        {4, {0.0, 0.0, 1.0, 0.0}},                            // t = 1 lands on the next point
    };
    for (const Row& row : rows) {
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r.weights(row.h)[i], row.w[i]) << "h " << row.h << " w" << i;
    }
}

TEST(CCurveRasterizer, InitReplacesTheTable) {
    CCurveRasterizer r;
    ASSERT_EQ(r.init(4, 0.5), nullptr);
    ASSERT_EQ(r.init(2, 1.0), nullptr);
    EXPECT_EQ(r.steps(), 2);
    EXPECT_DOUBLE_EQ(r.weights(1)[1], 0.5625);  // t = 1 / 2
    EXPECT_DOUBLE_EQ(r.weights(2)[2], 1.0);
    // A step count of zero or less still returns null from init, but it drops the earlier table
    // and leaves steps() at 0.
    for (int32_t steps : {0, -3}) {
        ASSERT_EQ(r.init(steps, 0.5), nullptr);
        EXPECT_EQ(r.steps(), 0);
    }
}

TEST(CCurveRasterizer, NoPointsGiveZeroAndOnePointItsHeight) {
    CCurveRasterizer r;
    ASSERT_EQ(r.init(6, 0.5), nullptr);
    // Without points the columns become 0.0 and not the fill value. A single point sets the whole
    // width, even with its x at 5.0, far outside 0..1.
    expectColumns(renderCurve(r, {}, {}, 6, kFill), std::vector<double>(6, 0.0));
    expectColumns(renderCurve(r, {0.7}, {0.3}, 6, kFill), std::vector<double>(6, 0.3));
    expectColumns(renderCurve(r, {5.0}, {-2.0}, 3, kFill), std::vector<double>(3, -2.0));
}

// Small curves worked out by hand from the weights and the stroke rule.
struct HandCase {
    const char* name;
    int32_t steps;
    double density;
    std::vector<double> x, y;
    int32_t columns;
    std::vector<double> want;
};

// A point lies at x * (columns - 1), and the end points stand in for their missing neighbours. In
// "every row" the middle of the first segment falls at column 0.875 with height 0.5625. The stroke
// from there to (2, 1) passes column 1 at 0.5625 + 0.125 * 0.4375 / 1.125 = 11/18. That stroke
// also sets column 1 last, so its value replaces the 9/14 of the stroke before.
TEST(CCurveRasterizer, HandComputedCurves) {
    const double f = kFill;
    const HandCase cases[] = {
        // density 0: one sub-step per segment, straight strokes between points
        {"line", 5, 0.0, {0, 1}, {0, 1}, 5, {0, 0.25, 0.5, 0.75, 1}},
        {"peak", 5, 0.0, {0, 0.5, 1}, {0, 1, 0}, 5, {0, 0.5, 1, 0.5, 0}},
        {"fill outside the points", 5, 0.0, {0.25, 0.75}, {0.3, 0.7}, 5, {f, 0.3, 0.5, 0.7, f}},
        {"one column takes the new height", 5, 0.0, {0.5, 0.52}, {0.2, 0.9}, 5, {f, f, 0.9, f, f}},
        // the stroke back from column 4 to 2 writes nothing and leaves column 4 empty
        {"doubling back keeps the first pass", 5, 0.0, {0, 1, 0.5}, {0, 1, 5}, 5, {0, 0.25, 0.5, 0.75, f}},
        {"x outside 0..1", 5, 0.0, {-0.5, 1.5}, {0, 1}, 5, {0.25, 0.375, 0.5, 0.625, 0.75}},
        {"single column", 1, 0.5, {0, 1}, {0.2, 0.8}, 1, {0.8}},
        // n >= F: every row (t = 0.5, 1)
        {"every row", 2, 1.0, {0, 0.5, 1}, {0, 1, 0}, 5, {0, 11.0 / 18, 1, 9.0 / 14, 0}},
        // n = 2 < F = 4: rows 2 and 4 (t = 0.5, 1)
        {"rows spread", 4, 0.36, {0, 0.5, 1}, {0, 1, 0}, 5, {0, 11.0 / 18, 1, 9.0 / 14, 0}},
        // n = 2 < F = 3: rows round(1.5) = 2 and 3 (t = 2/3, 1)
        {"spread rows round half up", 3, 0.36, {0, 0.5, 1}, {0, 1, 0}, 5, {0, 0.7, 1, 9.0 / 14, 0}},
        // without a table every segment is skipped: only the last point's column
        {"empty table", 0, 0.5, {0, 1}, {0, 1}, 5, {f, f, f, f, 1}},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCurveRasterizer r;
        ASSERT_EQ(r.init(c.steps, c.density), nullptr);
        expectColumns(renderCurve(r, c.x, c.y, c.columns, kFill), c.want);
    }
}

// A stroke that stays inside one column gives it the height at the stroke's
// end, not at the column: off the line by at most half a column's rise.
TEST(CCurveRasterizer, TwoPointsDrawAStraightRamp) {
    CCurveRasterizer r;
    ASSERT_EQ(r.init(101, 0.5), nullptr);
    // The ramp does not go below 0.2, so with a fill of 0.0 an undrawn column would fail the
    // checks below.
    const std::vector<double> out = renderCurve(r, {0, 1}, {0.2, 0.8}, 101, 0.0);
    const double rise = 0.6 / 100;
    EXPECT_NEAR(out[0], 0.2, 1e-12);
    EXPECT_NEAR(out[100], 0.8, 1e-12);
    for (int c = 0; c < 101; ++c) {
        EXPECT_NEAR(out[static_cast<size_t>(c)], 0.2 + rise * c, 0.5 * rise + 1e-12) << c;
        if (c > 0) {
            EXPECT_LE(out[static_cast<size_t>(c - 1)], out[static_cast<size_t>(c)]) << c;
        }
    }
}

TEST(CCurveRasterizer, RenderWithoutInitSkipsSegments) {
    const CCurveRasterizer r;
    // The last point is drawn even without a table: x = 0.5 lands on column 1 of 0..2 and gets
    // height 2, while the first point leaves no mark.
    expectColumns(renderCurve(r, {0, 0.5}, {1, 2}, 3, kFill), {kFill, 2, kFill});
}

TEST(CCurveRasterizer, NoColumnsWritesNothing) {
    CCurveRasterizer r;
    ASSERT_EQ(r.init(4, 0.5), nullptr);
    const double x[] = {0, 1}, y[] = {0, 1};
    double guard = 42.0;
    r.render(x, y, 2, &guard, 0, kFill);
    r.render(x, y, 2, &guard, -5, kFill);
    EXPECT_EQ(guard, 42.0);
    r.render(x, y, 2, nullptr, 4, kFill);  // must not crash
}

// Writes stay inside the array whatever the points: guards on both sides.
TEST(CCurveRasterizer, WritesStayInsideTheColumns) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Points {
        std::vector<double> x, y;
    };
    // These sets cover huge, infinite and NaN positions, a NaN height, points wholly to one side,
    // and strokes that double back.
    std::vector<Points> sets = {
        {{-1e300, 1e300}, {0, 1}},      {{1e300, -1e300}, {0, 1}},    {{-inf, inf}, {0, 1}},
        {{nan, 0.5, nan}, {0, 1, 2}},   {{0.5, 0.5}, {nan, 1}},       {{-3, -2, -1}, {0, 1, 0}},
        {{2, 3, 1.0000001}, {0, 1, 0}}, {{1, 0, 1, 0}, {0, 1, 0, 1}},
    };
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> pos(-1.5, 2.5);
    for (int i = 0; i < 300; ++i) {
        Points p;
        // This gives 0 to 8 points, so empty and single-point curves are also drawn at random.
        const int n = static_cast<int>(rng() % 9);
        for (int k = 0; k < n; ++k) {
            p.x.push_back(pos(rng));
            p.y.push_back(pos(rng));
        }
        sets.push_back(p);
    }
    const int32_t columnCounts[] = {1, 2, 3, 17, 64};
    const int32_t stepCounts[] = {0, 1, 3, 64};
    const double guard = 9.5e30;
    for (int32_t columns : columnCounts) {
        for (int32_t steps : stepCounts) {
            CCurveRasterizer r;
            ASSERT_EQ(r.init(steps, 0.5), nullptr);
            for (size_t s = 0; s < sets.size(); ++s) {
                // One guard sits on each side, and render gets the address of the second element.
                std::vector<double> buf(static_cast<size_t>(columns) + 2, guard);
                r.render(sets[s].x.data(), sets[s].y.data(), static_cast<int32_t>(sets[s].x.size()), buf.data() + 1,
                         columns, kFill);
                ASSERT_EQ(buf.front(), guard) << "set " << s << " columns " << columns << " steps " << steps;
                ASSERT_EQ(buf.back(), guard) << "set " << s << " columns " << columns << " steps " << steps;
                // A column still holding 9.5e30 was not written. The test is phrased as "not
                // greater" so that a NaN height, which compares false, passes.
                for (int32_t c = 1; c <= columns; ++c) ASSERT_FALSE(buf[static_cast<size_t>(c)] > 1e29) << "set " << s;
            }
        }
    }
}

}  // namespace
}  // namespace qel

/*
 * Checks rounding to whole numbers with halves going away from zero, and conversions to 32 and 64
 * bits that clamp to the type's range and turn NaN into 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Core/CRounding.h"

using namespace qel;

TEST(Rounding, HalvesAwayFromZeroAndClampedIntegers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x;
        double rounded;
        int32_t i32;
        int64_t i64;
    };
    // 1e10 is clamped for 32 bits only, 1e19 for both widths.
    const Case cases[] = {
        {2.5, 3.0, 3, 3},
        {-2.5, -3.0, -3, -3},
        {2.49999, 2.0, 2, 2},
        {-0.4, -0.0, 0, 0},
        {1e10, 1e10, INT32_MAX, 10000000000},
        {-1e10, -1e10, INT32_MIN, -10000000000},
        {1e19, 1e19, INT32_MAX, INT64_MAX},
        {-1e19, -1e19, INT32_MIN, INT64_MIN},
        {HUGE_VAL, HUGE_VAL, INT32_MAX, INT64_MAX},
        {-HUGE_VAL, -HUGE_VAL, INT32_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // Zero compares equal to negative zero, so the sign of a zero result is not checked.
        EXPECT_EQ(roundHalfAway(c.x), c.rounded);
        EXPECT_EQ(roundToInt32(c.x), c.i32);
        EXPECT_EQ(roundToInt64(c.x), c.i64);
    }
    EXPECT_TRUE(std::isnan(roundHalfAway(nan)));
    EXPECT_EQ(roundToInt32(nan), 0);
    EXPECT_EQ(roundToInt64(nan), 0);
}

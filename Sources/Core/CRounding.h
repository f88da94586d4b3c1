// Rounding to whole numbers with halves away from zero (2.5 -> 3, -2.5 -> -3),
// the rule wherever the framework rounds to pixels or fixed decimals; the
// relative equality of doubles.
#pragma once

#include <cmath>
#include <cstdint>

namespace qel {

inline double roundHalfAway(double x) { return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x); }

// The nearest int32, halves away from zero, clamped to the int32 range; NaN
// gives 0.
inline int32_t roundToInt32(double x) {
    if (!(x == x)) return 0;
    const double r = roundHalfAway(x);
    if (r <= -2147483648.0) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(r);
}

// The nearest int64, halves away from zero, clamped to the int64 range; NaN
// gives 0.
inline int64_t roundToInt64(double x) {
    if (!(x == x)) return 0;
    const double r = roundHalfAway(x);
    // 2^63 is the first double outside the int64 range.
    if (r >= 9223372036854775808.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(r);
}

// a and b equal within the relative precision of a double (2^-52 of their
// magnitudes), the framework's test for "unchanged" values.
inline bool nearlyEqual(double a, double b) { return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 0x1p-52; }

}  // namespace qel

// The two-lane loops give what the scalar loops give, bit for bit, at every
// count (the odd tail included), on values where rounding and the denormal
// range matter.
#include "Audio/SampleLanes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace qel;

namespace {

// The first two sums lie halfway between neighbouring floats and round to even: 1 + 2^-24 goes
// down to 1, and 1 + 2^-23 + 2^-24 goes up to 1 + 2^-22. With the 18 listed values and the 37
// computed ones the vector holds 55, so the full count also ends in an odd tail.
std::vector<double> edgeDoubles() {
    std::vector<double> v = {0.0,     -0.0,    1.0,       -1.0,   1.0 + 0x1p-24, 1.0 + 0x1p-23 + 0x1p-24,
                             3e-310,  -4e-320, 1.2e-38,   1e-45,  FLT_MAX,       -FLT_MAX * 1.0000001,
                             DBL_MAX, 0.1,     1.0 / 3.0, 2.5e-8, 123456.789,    -7.0e30};
    for (int i = 0; i < 37; ++i) v.push_back(std::sin(0.7 * i) * std::pow(10.0, (i % 11) - 5));
    return v;
}

// Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SampleLanes, ConversionsAndProductsMatchTheScalarLoops) {
    const std::vector<double> a = edgeDoubles();
    std::vector<double> b(a.rbegin(), a.rend());
    std::vector<float> f;
    // The factor takes 1.2e-38 to 9e-39, below the smallest normal float, so widening also gets a
    // denormal input.
    for (double x : a) f.push_back(static_cast<float>(x * 0.75));
    for (const int32_t count : {0, 1, 2, 3, 16, static_cast<int32_t>(a.size())}) {
        SCOPED_TRACE(count);
        // The -9 fill must survive from index count on, which shows that no loop writes past its
        // count.
        std::vector<float> narrow(a.size(), -9.0f);
        std::vector<double> wide(a.size(), -9.0), product(a.size(), -9.0);
        narrowLanes(narrow.data(), a.data(), count);
        widenLanes(wide.data(), f.data(), count);
        multiplyLanes(product.data(), a.data(), b.data(), count);
        for (size_t i = 0; i < a.size(); ++i) {
            const bool in = i < size_t(count);
            EXPECT_TRUE(sameBits(narrow[i], in ? static_cast<float>(a[i]) : -9.0f)) << i;
            EXPECT_TRUE(sameBits(wide[i], in ? static_cast<double>(f[i]) : -9.0)) << i;
            EXPECT_TRUE(sameBits(product[i], in ? a[i] * b[i] : -9.0)) << i;
        }
    }
}

TEST(SampleLanes, AbsoluteValueClearsOnlyTheSign) {
    for (double x : edgeDoubles()) {
        // One lane starts negative whichever sign x has; for zero this requires -0.0 to become
        // +0.0.
        const CLanes2 v = absLanes(CLanes2{x, -x});
        EXPECT_TRUE(sameBits(v[0], std::fabs(x))) << x;
        EXPECT_TRUE(sameBits(v[1], std::fabs(x))) << x;
    }
}

}  // namespace

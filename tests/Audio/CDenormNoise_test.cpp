/*
 * Checks the generator of very quiet noise through the three-word state that the caller owns and
 * each call advances. One test bounds size, balance and variety over 4096 samples from several
 * seeds. The other shows that the sequence follows from the state alone, however the calls are
 * split, and that the count limits what is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "Audio/CDenormNoise.h"

using namespace qel;

namespace {

std::vector<double> noise(uint64_t state[3], int32_t n) {
    // 99.0 is far above the 2^-42 limit, so an element the fill skipped would fail the bounds
    // check.
    std::vector<double> v(size_t(n), 99.0);
    fillDenormNoise(state, v.data(), n);
    return v;
}

TEST(DenormNoise, TinyVariedValuesOfBothSigns) {
    const double limit = std::ldexp(1.0, -42);
    for (uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
        SCOPED_TRACE(seed);
        // Unsigned products wrap, so the all-ones seed gives 2^64-1, 2^64-3 and 2^64-7.
        uint64_t state[3] = {seed, seed * 3, seed * 7};
        const std::vector<double> v = noise(state, 4096);
        double largest = 0.0, sum = 0.0;
        int32_t negative = 0;
        std::set<double> distinct;
        for (double x : v) {
            EXPECT_LT(std::fabs(x), limit);
            largest = std::fmax(largest, std::fabs(x));
            sum += x;
            negative += x < 0;
            distinct.insert(x);
        }
        // Magnitude about 2^-42, centred on zero, not a repeating pattern.
        EXPECT_GT(largest, limit / 2);
        EXPECT_LT(std::fabs(sum / v.size()), limit / 16);
        EXPECT_GT(negative, 1800);
        EXPECT_LT(negative, 2300);
        EXPECT_GT(distinct.size(), 4000u);
    }
}

TEST(DenormNoise, StateCarriesTheSequenceOn) {
    uint64_t a[3] = {5, 6, 7};
    uint64_t b[3] = {5, 6, 7};
    std::vector<double> whole = noise(a, 300);
    std::vector<double> parts = noise(b, 100);
    for (int i = 0; i < 2; ++i) {
        std::vector<double> more = noise(b, 100);
        parts.insert(parts.end(), more.begin(), more.end());
    }
    EXPECT_EQ(parts, whole);
    EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
    // Only the last word differs, so that word too must influence the output.
    uint64_t other[3] = {5, 6, 8};
    EXPECT_NE(noise(other, 300), whole);
    // Nothing is written past the count.
    std::vector<double> v(4, 99.0);
    fillDenormNoise(a, v.data(), 2);
    EXPECT_EQ(v[2], 99.0);
    EXPECT_EQ(v[3], 99.0);
}

}  // namespace

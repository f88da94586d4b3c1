/*
 * Runs a three-word generator from the caller's state and stores the words back, so that the next
 * call continues the sequence.
 */
#include "Audio/CDenormNoise.h"

namespace qel {

namespace {

// 2^-94: a signed 53-bit value scaled to below 2^-42.
constexpr double kNoiseScale = 0x1p-94;

}  // namespace

void fillDenormNoise(uint64_t state[3], double* buffer, int32_t count) {
    uint64_t x = state[0];
    uint64_t y = state[1];
    uint64_t z = state[2];
    // Zero words would only ever produce zeros.
    if ((x | y | z) == 0) {
        x = 0x9E3779B97F4A7C15ull;
        y = 0xBF58476D1CE4E5B9ull;
        z = 0x94D049BB133111EBull;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Three-word xorshift.
        const uint64_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = z ^ (z >> 19) ^ t ^ (t >> 8);
        // The arithmetic shift keeps the sign and leaves 53 bits, which a double holds exactly.
        buffer[i] = static_cast<double>(static_cast<int64_t>(z) >> 11) * kNoiseScale;
    }
    state[0] = x;
    state[1] = y;
    state[2] = z;
}

}  // namespace qel

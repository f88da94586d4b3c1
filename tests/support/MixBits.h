// A fixed integer hash for test signals that look like noise.
#pragma once

#include <cstdint>

namespace qeltest {

inline uint32_t mixBits(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

}  // namespace qeltest

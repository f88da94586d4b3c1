// Tiny pseudo-random values that keep silent signal paths out of denormal
// arithmetic.
#pragma once

#include <cstdint>

namespace qel {

// Fills `count` doubles with values of magnitude below 2^-42 from a
// three-word generator and advances the state. An all-zero state is first
// replaced by a fixed seed. Any thread; no allocation.
void fillDenormNoise(uint64_t state[3], double* buffer, int32_t count);

}  // namespace qel

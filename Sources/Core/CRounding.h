// Rounding to whole numbers with halves away from zero (2.5 -> 3, -2.5 -> -3),
// the rule wherever the framework rounds to pixels or fixed decimals.
#pragma once

#include <cmath>

namespace qel {

inline double roundHalfAway(double x) { return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x); }

}  // namespace qel

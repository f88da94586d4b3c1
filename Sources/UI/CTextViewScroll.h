#pragma once

#include <cstdint>

namespace qel {

// The vertical offset a navigation key scrolls a list to, as a fraction of
// its content height: Up and Down move by one row, Page Up and Page Down by
// the visible part less one row, Home and End to either end; the result stays
// within 0 .. 1 - ratio. `ratio` is the visible part and `row` one row, both
// fractions of the content height. Other keys give -1.
double listKeyOffset(int32_t code, double offset, double ratio, double row);

}  // namespace qel

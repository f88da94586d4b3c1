// The modifier and button flags of an input or pointer state as one string,
// "ACSLR" with "-" for each flag that is off.
#pragma once

#include <string>

namespace qeltest {

template <typename State>
std::string inputFlags(const State& s) {
    std::string r;
    r += s.isAlt ? "A" : "-";
    r += s.isCtrl ? "C" : "-";
    r += s.isShift ? "S" : "-";
    r += s.isButtonL ? "L" : "-";
    r += s.isButtonR ? "R" : "-";
    return r;
}

}  // namespace qeltest

// Two doubles side by side for the per-sample loops the compiler leaves
// scalar: GCC vector extensions (SSE2 on x86-64). Each lane rounds exactly as
// the scalar expression written the same way.
#pragma once

#include <cstdint>
#include <cstring>

namespace qel {

using CLanes2 = double __attribute__((vector_size(16)));
// What a comparison of two CLanes2 gives: all bits set where it holds.
using CMask2 = int64_t __attribute__((vector_size(16)));

inline CLanes2 loadLanes(const double* p) {
    CLanes2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(double* p, CLanes2 v) { std::memcpy(p, &v, sizeof v); }

inline CLanes2 splatLanes(double v) { return CLanes2{v, v}; }

// |v| of each lane (the sign bit cleared, as std::fabs).
inline CLanes2 absLanes(CLanes2 v) {
    return reinterpret_cast<CLanes2>(reinterpret_cast<CMask2>(v) & CMask2{INT64_MAX, INT64_MAX});
}

}  // namespace qel

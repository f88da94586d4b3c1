// Two doubles side by side for the per-sample loops the compiler leaves
// scalar: GCC vector extensions (SSE2 on x86-64). Each lane rounds exactly as
// the scalar expression written the same way.
#pragma once

#include <cstdint>
#include <cstring>

namespace qel {

using CLanes2 = double __attribute__((vector_size(16)));
using CFloatLanes2 = float __attribute__((vector_size(8)));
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

// The largest absolute value of the values added (at least the starting
// peak) and how many of them exceed 1, two lanes at a time: neither depends on
// the order of the values.
class CPeakLanes {
public:
    explicit CPeakLanes(double peak) : m_top{peak, peak} {}
    void add(CLanes2 v) {
        const CLanes2 a = absLanes(v);
        m_above -= a > CLanes2{1.0, 1.0};
        m_top = a > m_top ? a : m_top;
    }
    // One value (beside a 0, which changes neither result).
    void add(double v) { add(CLanes2{v, 0.0}); }
    double peak() const { return m_top[1] > m_top[0] ? m_top[1] : m_top[0]; }
    int32_t clips() const { return static_cast<int32_t>(m_above[0] + m_above[1]); }

private:
    CLanes2 m_top;
    CMask2 m_above = {0, 0};
};

// out[i] = a[i] * b[i] for i < count (out may be a or b).
inline void multiplyLanes(double* out, const double* a, const double* b, int32_t count) {
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) storeLanes(out + i, loadLanes(a + i) * loadLanes(b + i));
    for (; i < count; ++i) out[i] = a[i] * b[i];
}

// count floats made doubles (exactly).
inline void widenLanes(double* out, const float* in, int32_t count) {
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        CFloatLanes2 f;
        std::memcpy(&f, in + i, sizeof f);
        storeLanes(out + i, __builtin_convertvector(f, CLanes2));
    }
    for (; i < count; ++i) out[i] = static_cast<double>(in[i]);
}

// count doubles made floats, each rounded as a scalar conversion rounds it.
inline void narrowLanes(float* out, const double* in, int32_t count) {
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const CFloatLanes2 f = __builtin_convertvector(loadLanes(in + i), CFloatLanes2);
        std::memcpy(out + i, &f, sizeof f);
    }
    for (; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

}  // namespace qel

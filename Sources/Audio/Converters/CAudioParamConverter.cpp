/*
 * Formats numbers as fixed-decimal text and maps a parameter between its 0 to 1 position and its
 * stored value on a straight, logarithmic or whole-number scale. The range is read from the info
 * on each call, so the objects keep only their own settings. The display conversions go through
 * the virtual plain conversions, so a subclass that changes the curve alone gets matching display
 * values. The logarithmic power and threshold are set in init, and both directions must apply them
 * as exact opposites.
 */
#include "Audio/Converters/CAudioParamConverter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Core/CRounding.h"

namespace qel {

CString decimalText(double v, int32_t d) {
    static constexpr double kPow10[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    if (std::isnan(v)) return CString("nan");
    if (std::isinf(v)) return CString(v < 0 ? "-inf" : "inf");
    if (d < 0) d = 0;
    if (d > 10) d = 10;
    const double scaled = v * kPow10[d];
    // Below 2^63 the scaled value fits an int64: 2.345 with d = 1 becomes 23 and prints as "2.3".
    if (std::fabs(scaled) < 9223372036854775808.0) return CString::fromFixed(roundToInt64(scaled), d);
    // From 2^63 on the scaled value is a whole number; printed in full. Where
    // the product overflows a double, long double still holds it.
    char digits[400];
    // The largest double times 1e10 has 319 digits, so 400 characters also hold the sign and the
    // terminator.
    const int n = std::isfinite(scaled)
                      ? std::snprintf(digits, sizeof digits, "%.0f", scaled)
                      : std::snprintf(digits, sizeof digits, "%.0Lf", static_cast<long double>(v) * kPow10[d]);
    if (n <= d || n >= static_cast<int>(sizeof digits)) return CString(v < 0 ? "-inf" : "inf");
    CString text;
    text.assign(digits, n - d);
    // The last d digits are the decimals: 1e19 with d = 2 prints 22 digits, split as 20 before the
    // point and "00" after it.
    if (d > 0) {
        text.appendChar('.');
        text.appendC(digits + n - d);
    }
    return text;
}

CString integerText(double v) { return decimalText(v, 0); }

double logSpan(double a, double b, double u) {
    // The exponential would only come near b.
    if (u == 1) return b;
    // The middle position gives the geometric mean: a = 1, b = 100, u = 0.5 gives 10. b / a must
    // be above 0 for the logarithm.
    return a * std::exp(u * std::log(b / a));
}

// --- base

CErrorTrace* CAudioParamConverter::initChilds() {
    CErrorTrace* e = CObject::initChilds();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_label = getAttrString("label");
    m_isDiscrete = getAttrBool("is-discrete");
    return nullptr;
}

double CAudioParamConverter::clampToRange(const CAudioParamInfo& info, int32_t index, double v) {
    double lo = info.getMin(index), hi = info.getMax(index);
    // A range may run downwards; without the swap, min 10 and max 0 would turn 5 into 10.
    if (lo > hi) std::swap(lo, hi);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

double CAudioParamConverter::normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    return lo + x * (hi - lo);
}

double CAudioParamConverter::plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    return (v - lo) / (hi - lo);
}

double CAudioParamConverter::normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const {
    return normalizedToPlain(info, index, x);
}

double CAudioParamConverter::displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const {
    // Clamping d against the plain range works only while display and plain units are the same; a
    // subclass with other units has to convert d first.
    return plainToNormalized(info, index, clampToRange(info, index, d));
}

// --- logarithmic

CErrorTrace* CAudioParamConverterLog::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    bool ok = false;
    const CString powerText = getAttrString("scale-power");
    m_power = powerText.toDouble(&ok);
    if (!ok) m_power = 1.0;
    // Written as a negated test so that NaN is refused too.
    if (!(m_power > 0))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamConverterLog_init_InvalidScalePower Invalid 'scale-power' attribute "
                             "value %1 specified.",
                             powerText);
    const CString thresholdText = getAttrString("scale-threshold");
    m_threshold = thresholdText.toDouble(&ok);
    // Any threshold of 0 or below switches the two-part scale off, and -1 stands for that.
    if (!ok) m_threshold = -1.0;
    if (m_threshold > 1)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamConverterLog_init_InvalidScaleThreshold Invalid 'scale-threshold' "
                             "attribute value %1 specified.",
                             thresholdText);
    // Allows a few rounding steps around 1, so that the conversions can skip pow.
    m_powerIsOne = std::fabs(m_power - 1.0) <= (std::fabs(m_power) + 1.0) * 2.220446049250313e-16;
    return nullptr;
}

double CAudioParamConverterLog::normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    const double t = m_threshold;
    if (t > 0 && x >= t) {
        // With t = 1 only x = 1 lands here, where the position is 0 / 0.
        if (t >= 1) return hi;
        // With lo = 0.01, hi = 4 and t = 0.5, x = 0.75 is halfway through the upper part and gives
        // 2. The power is not applied here.
        return logSpan(1.0, hi, (x - t) / (1 - t));
    }
    // In the same range x = 0.25 gives u = 0.5 and, with power 1, the value 0.1.
    double u = t > 0 ? x / t : x;
    if (!m_powerIsOne) u = std::pow(u, 1.0 / m_power);
    return t > 0 ? logSpan(lo, 1.0, u) : logSpan(lo, hi, u);
}

double CAudioParamConverterLog::plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    const double t = m_threshold;
    // Splits at the plain value 1, which sits at position t: v = 2 in the range 0.01 to 4 with t =
    // 0.5 gives 0.75.
    if (t > 0 && v >= 1) return (1 - t) * std::log(v) / std::log(hi) + t;
    double r = t > 0 ? std::log(v / lo) / std::log(1 / lo) : std::log(v / lo) / std::log(hi / lo);
    // Undoes the 1 / m_power of normalizedToPlain. r is negative for v below min, where a
    // fractional power gives NaN; displayToNormalized clamps first.
    if (!m_powerIsOne) r = std::pow(r, m_power);
    return t > 0 ? t * r : r;
}

// --- rounding

double CAudioParamConverterRound::normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    const double y = lo + x * (hi - lo);
    // Mirrors the negative side, so 2.5 gives 3 and -2.5 gives -3. The inherited plainToNormalized
    // does not round.
    return y >= 0 ? std::floor(y + 0.5) : -std::floor(0.5 - y);
}

}  // namespace qel

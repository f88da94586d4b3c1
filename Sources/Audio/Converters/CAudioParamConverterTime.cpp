/*
 * Converts times between text, plain, display and normalised form, where display is plain divided
 * by a scale fixed at init. Text is read as a display value and multiplied by the scale, while
 * text output divides by it first. normalizedToPlain and plainToNormalized hold the curve
 * (logarithmic, linear or quadratic), and the display conversions go through them. init must
 * succeed before the conversions are used, as the scale starts at 0.
 */
#include "Audio/Converters/CAudioParamConverterTime.h"

#include <cmath>

#include "Core/CRounding.h"

namespace qel {

CErrorTrace* CAudioParamConverterTime::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_isLog = getAttrBool("is-log");
    m_scale = getAttrDouble("scale");
    m_isExact = getAttrBool("is-exact");
    m_precise = getAttrBool("is-precise") ? 1 : 0;
    // An infinite scale shows every value as 0 and reads "0" as NaN.
    if (!(m_scale > 0) || std::isinf(m_scale))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.",
                             decimalText(m_scale, 4));
    return nullptr;
}

double CAudioParamConverterTime::textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                    bool* ok) const {
    bool good = false;
    const double d = text.toDouble(&good);
    if (ok) *ok = good;
    return good ? clampToRange(info, index, d * m_scale) : info.getMin(index);
}

double CAudioParamConverterTime::textToPlain(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const {
    bool good = false;
    const double d = text.toDouble(&good);
    if (ok) *ok = good;
    return good ? d * m_scale : 0.0;
}

CString CAudioParamConverterTime::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*, int32_t mode,
                                              double value) const {
    const double c = value / m_scale;
    // No "*" after an infinity.
    if (!std::isfinite(c)) return integerText(c);
    // The number of decimals is chosen from the rounded magnitude, so 9.6 counts as 10 and takes
    // the two-digit form.
    const int64_t e = roundToInt64(std::fabs(c));
    if (mode == kTextCompact) {
        // A value that would round to 0.0 goes out as an integer, so 0.04 gets no decimal.
        if (roundToInt64(10 * std::fabs(c)) == 0) return integerText(c);
        if (e <= 9) return decimalText(c, 1);
        if (e <= 999) return integerText(c);
        // 1500 gives 1.5 and the star, 12345 gives 12 and the star.
        const double g = c / 1000;
        return (e < 10000 ? decimalText(g, 1) : integerText(g)).concat("*");
    }
    if (m_isExact || e <= 9) return decimalText(c, m_precise + 2);
    if (e <= 99) return decimalText(c, m_precise + 1);
    return m_precise ? decimalText(c, 1) : integerText(c);
}

double CAudioParamConverterTime::normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    // The logarithmic curve wins over is-exact, which then still sets the decimals in valueToText.
    if (m_isLog) return logSpan(lo, hi, x);
    if (m_isExact) return lo + x * (hi - lo);
    return lo + x * x * (hi - lo);
}

double CAudioParamConverterTime::plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    if (m_isLog) return std::log(v / lo) / std::log(hi / lo);
    const double t = (v - lo) / (hi - lo);
    // Inverse of the square: with limits 0 and 100, v = 25 gives t = 0.25 and the result 0.5. fabs
    // keeps the root real for values below the minimum.
    return m_isExact ? t : std::sqrt(std::fabs(t));
}

double CAudioParamConverterTime::normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const {
    return normalizedToPlain(info, index, x) / m_scale;
}

double CAudioParamConverterTime::displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const {
    // Clamping comes after scaling because the limits are in plain units.
    return plainToNormalized(info, index, clampToRange(info, index, d * m_scale));
}

}  // namespace qel

/*
 * Reads and writes numeric parameters as text in their own units: bandwidth, hertz, decibels,
 * percent and plain numbers. Text is parsed, brought from display to stored units and, in the
 * clamped form, limited to the range, in that order because the range is in stored units.
 * Frequency and percent ask the info for named values before they treat anything as a number. The
 * compact forms choose their decimals from a rounded copy of the value, so that rounding up cannot
 * add a digit to the text. The gain and real converters read their number of decimals in init.
 */
#include "Audio/Converters/CAudioParamConverterNumber.h"

#include <cmath>

#include "Core/CRounding.h"

namespace qel {

namespace {

// ok may be null. The parsed value is returned even on failure, so callers that need a fallback
// must test the flag themselves.
double parseNumber(const CString& text, bool* ok) {
    bool good = false;
    const double v = text.toDouble(&good);
    if (ok) *ok = good;
    return v;
}

// Reads "decimals"; an integer from 0 to 10 (absent reads as 0).
bool readDecimals(const CObject* o, int32_t& decimals) {
    // Set before any check, so a refused attribute leaves 0 decimals. An empty attribute counts as
    // absent and is no error.
    decimals = 0;
    CAttrValue* v = o->findAttr("decimals");
    if (!v || v->isEmpty()) return true;
    int32_t d = 0;
    if (!v->toInt(d) || d < 0 || d > 10) return false;
    decimals = d;
    return true;
}

}  // namespace

// --- bandwidth

double CAudioParamConverterBW::textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                  bool* ok) const {
    bool good = false;
    const double v = parseNumber(text, &good);
    if (ok) *ok = good;
    return good ? clampToRange(info, index, v) : info.getMin(index);
}

double CAudioParamConverterBW::textToPlain(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const {
    bool good = false;
    const double v = parseNumber(text, &good);
    if (ok) *ok = good;
    // Unlike the clamped form, which falls back to the min, this one gives a small value above 0.
    return good ? v : 0.001;
}

CString CAudioParamConverterBW::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*, int32_t mode,
                                            double value) const {
    if (mode == kTextPrecise) return decimalText(value, 3);
    return decimalText(value, 2);
}

double CAudioParamConverterBW::normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    // Squaring x gives the low end finer steps: in the range 0.1 to 4.1, x = 0.5 gives 1.1, not
    // the linear 2.1.
    return lo + (hi - lo) * x * x;
}

double CAudioParamConverterBW::plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const {
    const double lo = info.getMin(index), hi = info.getMax(index);
    // The inverse of the square: 1.1 in the range 0.1 to 4.1 gives 0.25 and then 0.5. fabs keeps a
    // value just below min from making the root NaN.
    return std::sqrt(std::fabs((v - lo) / (hi - lo)));
}

// --- frequency

namespace {

// Hertz from text: a trailing "k" or "K" means thousands.
double parseFrequency(const CString& text, bool* ok) {
    const int32_t n = text.length();
    // "2.5k" is parsed as 2.5 and gives 2500. Only the very last character counts, so text ending
    // in "Hz" goes to the number parser whole.
    if (n > 0 && (text.at(n - 1) == 'k' || text.at(n - 1) == 'K'))
        return parseNumber(text.substring(0, n - 1), ok) * 1000;
    return parseNumber(text, ok);
}

}  // namespace

double CAudioParamConverterFreq::textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                    bool* ok) const {
    double v = 0;
    bool good = info.getSwitchValue(text, v);
    // This overwrites both v and good, so nothing from the failed name search is kept.
    if (!good) v = parseFrequency(text, &good);
    if (ok) *ok = good;
    return good ? clampToRange(info, index, v) : info.getMin(index);
}

double CAudioParamConverterFreq::textToPlain(const CAudioParamInfo& info, int32_t, const CString& text,
                                             bool* ok) const {
    double v = 0;
    bool good = info.getSwitchValue(text, v);
    if (!good) v = parseFrequency(text, &good);
    if (ok) *ok = good;
    return good ? v : 0.0;
}

CString CAudioParamConverterFreq::valueToText(const CAudioParamInfo& info, int32_t, const CAudioParamData*,
                                              int32_t mode, double f) const {
    CString name;
    if (info.getSwitchName(f, name)) return name;
    // No "k" after an infinity.
    if (!std::isfinite(f)) return integerText(f);
    if (mode == kTextCompact) {
        // c is in tenths of a hertz: 9.94 gives 99 and reads "9.9", while 9.96 gives 100 and reads
        // "10". 2500 reads "2.5k" and 12345 reads "12k".
        const int64_t c = roundToInt64(10 * f);
        if (c < 100) return decimalText(f, 1);
        if (c < 10000) return integerText(f);
        const double g = f / 1000;
        if (c > 99999) return integerText(g).concat("k");
        return decimalText(g, 1).concat("k");
    }
    if (mode == kTextPrecise) return decimalText(f, 2);
    const int64_t c = roundToInt64(10 * f);
    // The same test on tenths makes 99.96 read "100" instead of "100.0".
    if (c < 1000) return decimalText(f, 1);
    // 999.6 rounds to 1000 and so moves on to the thousands, reading "1.00k".
    if (roundToInt64(f) < 1000) return integerText(f);
    const double g = f / 1000;
    // From 9995 on one decimal is enough: 9990 reads "9.99k", 9995 reads "10.0k" and 12345 reads
    // "12.3k".
    if (roundToInt64(f / 10) >= 1000) return decimalText(g, 1).concat("k");
    return decimalText(g, 2).concat("k");
}

// --- gain

CErrorTrace* CAudioParamConverterGain::init() {
    // The logarithmic init runs first, because it reads the power and threshold that this class's
    // inherited curve uses.
    CErrorTrace* e = CAudioParamConverterLog::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    if (!readDecimals(this, m_decimals))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamConverterGain_init_InvalidDecimals Invalid 'decimals' attribute value "
                             "%1 specified.",
                             getAttrString("decimals"));
    return nullptr;
}

double CAudioParamConverterGain::textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                    bool* ok) const {
    bool good = false;
    const double db = parseNumber(text, &good);
    if (ok) *ok = good;
    // The range holds gains, not decibels, so the conversion has to come before the clamp.
    return good ? clampToRange(info, index, std::exp(db / kGainDbFactor)) : info.getMin(index);
}

double CAudioParamConverterGain::textToPlain(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const {
    bool good = false;
    const double db = parseNumber(text, &good);
    if (ok) *ok = good;
    // Unparsable text counts as 0 dB, which is a gain of 1.
    return std::exp((good ? db : 0.0) / kGainDbFactor);
}

CString CAudioParamConverterGain::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*, int32_t mode,
                                              double value) const {
    // A gain of 0 or below reads minus infinity decibels.
    const double a = value < 0 ? -HUGE_VAL : kGainDbFactor * std::log(value);
    if (mode == kTextCompact) {
        // One decimal from 0.005 dB up to just under 9.95 dB; 0.003 reads "0" and 12.04 reads
        // "12".
        if (roundToInt64(100 * std::fabs(a)) > 0 && roundToInt64(10 * std::fabs(a)) < 100) return decimalText(a, 1);
        return integerText(a);
    }
    if (mode == kTextPrecise) return decimalText(a, 2);
    return decimalText(a, m_decimals);
}

double CAudioParamConverterGain::normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const {
    return kGainDbFactor * std::log(normalizedToPlain(info, index, x));
}

double CAudioParamConverterGain::displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const {
    // The base version would clamp the decibels against a range of gains, so d becomes a gain
    // first.
    return plainToNormalized(info, index, clampToRange(info, index, std::exp(d / kGainDbFactor)));
}

// --- percent

double CAudioParamConverterPercent::textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                       bool* ok) const {
    double v = 0;
    bool good = info.getSwitchValue(text, v);
    // Only typed numbers are percentages: "50" gives 0.5, whereas a named value is already a plain
    // one and is not scaled.
    if (!good) v = parseNumber(text, &good) * 0.01;
    if (ok) *ok = good;
    return good ? clampToRange(info, index, v) : info.getMin(index);
}

double CAudioParamConverterPercent::textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                bool* ok) const {
    double v = 0;
    if (info.getSwitchValue(text, v)) {
        if (ok) *ok = true;
        // A named value is clamped even here; a typed percentage below is not.
        return clampToRange(info, index, v);
    }
    bool good = false;
    v = parseNumber(text, &good) * 0.01;
    if (ok) *ok = good;
    return good ? v : 0.0;
}

CString CAudioParamConverterPercent::valueToText(const CAudioParamInfo& info, int32_t, const CAudioParamData*,
                                                 int32_t mode, double value) const {
    CString name;
    if (info.getSwitchName(value, name)) return name;
    // 0.256 reads "25.6", or "26" in compact mode.
    const double p = 100 * value;
    if (mode == kTextCompact) return integerText(p);
    return decimalText(p, 1);
}

double CAudioParamConverterPercent::normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const {
    return 100 * normalizedToPlain(info, index, x);
}

double CAudioParamConverterPercent::displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const {
    // Scales to the plain value before clamping: in the range 0 to 1 a display value of 150
    // becomes 1.5 and then 1.
    return plainToNormalized(info, index, clampToRange(info, index, d * 0.01));
}

// --- real

CErrorTrace* CAudioParamConverterReal::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    if (!readDecimals(this, m_decimals))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.",
                             getAttrString("decimals"));
    return nullptr;
}

double CAudioParamConverterReal::textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                    bool* ok) const {
    bool good = false;
    const double v = parseNumber(text, &good);
    if (ok) *ok = good;
    return good ? clampToRange(info, index, v) : info.getMin(index);
}

double CAudioParamConverterReal::textToPlain(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const {
    // No fallback of its own: on failure the caller gets whatever the parser returned and has to
    // look at ok.
    return parseNumber(text, ok);
}

CString CAudioParamConverterReal::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*, int32_t mode,
                                              double value) const {
    if (mode == kTextCompact) {
        // The test uses rounded tenths: 9.94 reads "9.9" and 9.96 reads "10". The configured
        // decimals do not apply in compact mode.
        if (roundToInt64(10 * std::fabs(value)) < 100) return decimalText(value, 1);
        return integerText(value);
    }
    return decimalText(value, m_decimals);
}

}  // namespace qel

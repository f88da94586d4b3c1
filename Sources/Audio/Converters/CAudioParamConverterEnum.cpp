/*
 * Translates between whole-number values and state names, and gives string parameters their text
 * by item id. Typed text is tried as an integer first, then as a name: the converter's own full
 * names, the info's full names, then the short names in the same order. In the other direction the
 * distance of the value from the rounded min picks the name. The own name lists are filled by the
 * attribute handler and must keep the same length and order, because one index serves both.
 */
#include "Audio/Converters/CAudioParamConverterEnum.h"

#include <cmath>
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

constexpr int32_t kAudioParamConverterEnumShortNameChars = 7;

// Only the list entries are lowered here, so the caller must pass text already in lower case. The
// first of several equal names wins.
int32_t findLowered(const CStringArray& names, const CString& lowered) {
    for (int32_t i = 0; i < names.count(); ++i)
        if (names[i].toLower() == lowered) return i;
    return -1;
}

CString pickName(const CStringArray& names, const CStringArray& shortNames, int32_t i, int32_t mode) {
    // The short list may be shorter than the full one; the full name then stands in and is cut to
    // 3 characters in compact mode.
    const CString& shortName = i < shortNames.count() ? shortNames[i] : names[i];
    if (mode == kTextCompact) return shortName.substring(0, 3);
    if (mode == kTextShort) return shortName;
    return names[i];
}

// An index written as an integer; a decimal beyond 32 bits is none.
bool readIndex(const CString& text, double& value) {
    bool good = false;
    const int32_t i = text.toInt(0, &good);
    if (!good) return false;
    bool decimal = false;
    const double d = text.toDouble(&decimal);
    // Compares both readings, so a text whose decimal value differs from its integer value is
    // refused instead of being taken as a wrong index.
    if (decimal && d != i) return false;
    value = i;
    return true;
}

}  // namespace

CErrorTrace* CAudioParamConverterEnum::attrIsBoolean(CAttrValue* value) {
    m_isBoolean = value ? value->getBool(false) : false;
    return nullptr;
}

CErrorTrace* CAudioParamConverterEnum::attrStateNames(CAttrValue* value) {
    // Both lists are emptied first, so a new value replaces the old names and a null one leaves
    // none.
    m_names.clear();
    m_shortNames.clear();
    if (!value) return nullptr;
    value->getString().split(';', m_names, false, true);
    for (int32_t i = 0; i < m_names.count(); ++i) {
        CStringArray parts;
        m_names[i].split('|', parts, false, true);
        // "Low Shelf|LS;Bandpass" gives the names "Low Shelf" and "Bandpass" with the short names
        // "LS" and "Bandpas". Each name adds one short name, which keeps the lists aligned; parts
        // after the second are ignored.
        if (parts.count() >= 2) {
            m_names[i] = parts[0];
            m_shortNames.add(parts[1].substring(0, kAudioParamConverterEnumShortNameChars));
        } else {
            m_shortNames.add(m_names[i].substring(0, kAudioParamConverterEnumShortNameChars));
        }
    }
    return nullptr;
}

void CAudioParamConverterEnum::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CAudioParamConverterEnum, "is-boolean", attrIsBoolean);
    QEL_BIND_ATTR(info, CAudioParamConverterEnum, "state-names", attrStateNames);
}

bool CAudioParamConverterEnum::lookupName(const CAudioParamInfo& info, const CString& text, double offset,
                                          double& value) const {
    const CString lowered = text.trim().toLower();
    if (m_isBoolean) {
        // The boolean words give plain 0 and 1 directly, without the offset.
        if (lowered.equals("false") || lowered.equals("0")) {
            value = 0;
            return true;
        }
        if (lowered.equals("true") || lowered.equals("1")) {
            value = 1;
            return true;
        }
    }
    int32_t i = findLowered(m_names, lowered);
    if (i < 0) i = findLowered(info.stateNames, lowered);
    if (i < 0) {
        // Own short names hold at most 7 characters, so the text is cut to the same length:
        // "bandpass" becomes "bandpas" and still matches.
        const CString head = lowered.substring(0, kAudioParamConverterEnumShortNameChars);
        i = findLowered(m_shortNames, head);
        if (i < 0) i = findLowered(info.shortStateNames, head);
    }
    if (i < 0) return false;
    value = static_cast<double>(i) + offset;
    return true;
}

double CAudioParamConverterEnum::textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                    bool* ok) const {
    // Names count from the rounded min, while a typed integer is already a plain value: with min 5
    // and the names "A;B", both "B" and "6" give 6.
    const double base = static_cast<double>(roundToInt64(info.getMin(index)));
    double v = 0.0;
    bool good = readIndex(text, v);
    if (!good) good = lookupName(info, text, base, v);
    if (ok) *ok = good;
    // The fallback is clamped as well, since rounding can move it out of the range: min 0.4 rounds
    // to 0 and comes back as 0.4.
    return clampToRange(info, index, good ? v : base);
}

double CAudioParamConverterEnum::textToPlain(const CAudioParamInfo& info, int32_t, const CString& text,
                                             bool* ok) const {
    double v = 0.0;
    bool good = readIndex(text, v);
    // Offset 0 makes a name give its bare position in the list, whatever the min is.
    if (!good) good = lookupName(info, text, 0, v);
    if (ok) *ok = good;
    return good ? v : 0.0;
}

CString CAudioParamConverterEnum::valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData*,
                                              int32_t mode, double value) const {
    if (m_names.count() == 0 && info.stateNames.count() == 0) return integerText(value);
    const int64_t n = roundToInt64(value);
    const int64_t base = roundToInt64(info.getMin(index));
    // NaN, and values whose distance from the first name leaves int64, name nothing.
    const bool unnamed = std::isnan(value) || (base < 0 && n > INT64_MAX + base) || (base > 0 && n < INT64_MIN + base);
    // With min 3 a value of 5 gives d = 2, the third name; -1 fails both range tests below and
    // ends in the reserve text.
    const int64_t d = unnamed ? -1 : n - base;
    if (d >= 0 && d < m_names.count()) return pickName(m_names, m_shortNames, static_cast<int32_t>(d), mode);
    // A position past the own names can still be named by the info: with 2 own names and 4 in the
    // info, d = 3 gives the info's fourth.
    if (d >= 0 && d < info.stateNames.count())
        return pickName(info.stateNames, info.shortStateNames, static_cast<int32_t>(d), mode);
    return CString(mode == kTextCompact ? "Rsv" : "Reserve");
}

// --- text

double CAudioParamConverterText::textToClampedPlain(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const {
    // No item set is passed in, so the text is not matched to an id; ok says nothing about whether
    // such an item exists.
    if (ok) *ok = true;
    return 0.0;
}

double CAudioParamConverterText::textToPlain(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const {
    if (ok) *ok = true;
    return 0.0;
}

CString CAudioParamConverterText::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData* items, int32_t,
                                              double value) const {
    return items ? items->getString(roundToId(value)) : CString();
}

}  // namespace qel

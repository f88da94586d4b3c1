/*
 * Decides whether a bypass state holds for the current parameter values. init reads the condition
 * from the attributes, and parseRange turns a range text into whole-number bounds counted in
 * steps. evaluateBypassState then fetches one or two values for the state's group and the given
 * stack index, and tests them against the ranges or the fixed values. Values are rounded to steps
 * in the same way as the bounds, so both sides compare as whole numbers.
 */
#include "Audio/CAudioProcessBypassStateDef.h"

#include <cmath>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

// round(v / step) as int32; false when it does not fit (or is not a number).
bool quantize(double v, double step, int32_t& out) {
    const double r = roundHalfAway(v / step);
    // Written as a negated test so that NaN fails too. It must come before the cast, which is
    // undefined for a double outside int32.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
    out = static_cast<int32_t>(r);
    return true;
}

// For "*" only the flag is set and out stays as it was; contains then ignores that bound.
bool isBound(const CString& text, bool& unbounded, double step, int32_t& out) {
    if (text.equals("*")) {
        unbounded = true;
        return true;
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && quantize(v, step, out);
}

// The value of a parameter for a group and element, as a bypass state reads it.
double readValue(const CAudioParamStorage* storage, int32_t groupIndex, int32_t element) {
    if (!storage || !storage->isValid()) return 0;
    // A storage with a single group or element serves every index from slot 0.
    const int32_t g = storage->isSingleGroup() ? 0 : groupIndex;
    const int32_t i = storage->isSingleElement() ? 0 : element;
    if (g >= 0 && i >= 0 && g < storage->getGroupCount() && storage->getElementCount(g) > i)
        return storage->getValue(g, i, 0);
    // No stored value at that place: the element's own default comes next, then the first default,
    // then 0. With two defaults, element 3 reads default 0.
    const int32_t defaults = storage->getDefaultCount();
    if (i >= 0 && defaults > i) return storage->getDefaults()[i];
    return defaults > 0 ? storage->getDefaults()[0] : 0;
}

}  // namespace

bool CAudioStateRange::contains(double v) const {
    const double k = roundHalfAway(v / step);
    const bool aboveLower = lowerUnbounded || k > lower || (k == lower && lowerInclusive);
    const bool belowUpper = upperUnbounded || k < upper || (k == upper && upperInclusive);
    return aboveLower && belowUpper;
}

bool CAudioProcessBypassStateDef::parseRange(CAudioStateRange& range, const CString& text) {
    range = CAudioStateRange();
    const int32_t n = text.length();
    // The shortest usable text has one character per bound, as in "[0;1]".
    if (n < 5) return false;
    const uint32_t open = text.at(0), close = text.at(n - 1);
    if ((open != '[' && open != '(') || (close != ']' && close != ')')) return false;
    range.lowerInclusive = open == '[';
    range.upperInclusive = close == ']';

    CStringArray raw;
    text.substring(1, n - 2).split(';', raw, true, true);
    CStringArray parts;
    for (int32_t i = 0; i < raw.count(); ++i) {
        CString part = raw[i].trim();
        // Blank parts are dropped before counting, so "[1; ;2]" reads as the two bounds 1 and 2.
        if (!part.isEmpty()) parts.add(part);
    }
    if (parts.count() != 2 && parts.count() != 3) return false;
    // The step has to be known before the bounds, which are stored as multiples of it: "[1;2;0.5]"
    // gives 2 and 4.
    if (parts.count() == 3) {
        bool ok = false;
        range.step = parts[2].toDouble(&ok);
        // A step of 0 or below would divide by zero or turn the bounds.
        if (!ok || !(range.step > 0)) return false;
    }
    if (!isBound(parts[0], range.lowerUnbounded, range.step, range.lower)) return false;
    if (!isBound(parts[1], range.upperUnbounded, range.step, range.upper)) return false;
    // Compared after rounding. Equal bounds pass, but match nothing unless both brackets are
    // inclusive.
    if (!range.lowerUnbounded && !range.upperUnbounded && range.lower > range.upper) return false;
    // Set last, so a failed parse leaves valid false even if other fields are already filled.
    range.valid = true;
    return true;
}

bool CAudioProcessBypassStateDef::matchRanges(double first, double second) const {
    return range.contains(first) && andRange.contains(second);
}

CErrorTrace* CAudioProcessBypassStateDef::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());

    id = getAttrInt("id");
    param = getAttrString("param");
    if (param.isEmpty())
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.");
    // A range text takes precedence; "value" is then not read and keeps its default.
    const CString rangeText = getAttrString("range");
    if (rangeText.isEmpty())
        value = getAttrDouble("value");
    else if (!parseRange(range, rangeText))
        return QEL_ERROR_OBJ(
            getFullName(),
            "@qelstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value '%1' specified.",
            rangeText);
    const CString andRangeText = getAttrString("and-range");
    if (andRangeText.isEmpty())
        andValue = getAttrDouble("and-value");
    else if (!parseRange(andRange, andRangeText))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' attribute "
                             "value '%1' specified.",
                             andRangeText);
    andParam = getAttrString("and-param");
    isInverted = getAttrBool("is-inverted");
    return nullptr;
}

bool evaluateBypassState(const CAudioProcessBypassState& state, int32_t stackIndex) {
    const CAudioProcessBypassStateDef* def = state.definition;
    // A state without a definition never holds; inversion cannot apply, as the flag is in the
    // definition.
    if (!def) return false;
    const double x = readValue(state.storage, state.groupIndex, stackIndex);
    bool match;
    if (def->andParam.isEmpty()) {
        match = def->range.valid ? def->range.contains(x) : std::fabs(x - def->value) <= 0.1;
    } else {
        const double y = readValue(state.andStorage, state.groupIndex, stackIndex);
        // Ranges count only as a pair; if either is not valid, both values are compared with the
        // fixed ones.
        if (def->range.valid && def->andRange.valid)
            match = def->matchRanges(x, y);
        else
            match = std::fabs(x - def->value) <= 0.1 && std::fabs(y - def->andValue) <= 0.1;
    }
    return match != def->isInverted;
}

}  // namespace qel

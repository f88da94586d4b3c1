/*
 * Keeps one attribute value in several forms and converts between them on demand. A setter names
 * the type and the one form that is present; a read in another form converts from the typed one,
 * stores the result and sets its bit, so the next read just returns it. Even a const read may
 * therefore write to the object. The to... methods report whether a form can be had, and the
 * get... methods turn a failure into a default. The map functions at the end build on these.
 */
#include "Core/CAttrMap.h"

#include <cmath>
#include <cstdio>

#include "Core/CRounding.h"

namespace qel {

namespace {

CString doubleToText(double v) {
    // 1.23456 scales to 12345.6 and rounds to 12346, handed on with 4 decimals. The limit 9.0e18
    // lies below the int64_t maximum of about 9.22e18, so the cast cannot overflow; NaN and
    // infinity take the other path.
    const double scaled = v * 10000.0;
    if (std::isfinite(scaled) && std::fabs(scaled) < 9.0e18)
        return CString::fromFixed(static_cast<int64_t>(std::round(scaled)), 4);
    // Out of the fixed-point range: still four decimals, through the C library.
    char buf[400];
    // The largest double has 309 digits before the point; with sign, point, four decimals and the
    // final zero that is 316 characters, so 400 are enough.
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return CString(buf);
}

}  // namespace

void CAttrValue::setBool(bool v) {
    resetTo(kBool, kHasBool);
    m_flag = v;
}

void CAttrValue::setDouble(double v) {
    resetTo(kDouble, kHasDouble);
    m_real = v;
}

void CAttrValue::setInt(int32_t v) {
    resetTo(kInt, kHasInt);
    m_integer = v;
}

void CAttrValue::setString(const CString& v) {
    resetTo(kText, kHasText);
    m_text = v;
}

void CAttrValue::setPointer(void* p) {
    resetTo(kPointer, kHasPointer);
    m_pointer = p;
}

void CAttrValue::setEmpty() { resetTo(kEmpty, 0); }

void CAttrValue::setText(const CString& text) {
    bool ok = false;
    int32_t i = text.toInt(0, &ok);
    // Only text that the number reproduces exactly becomes an int: "7" does, while "007" stays
    // text and keeps its zeros.
    if (ok && CString::fromInt(i) == text) {
        setInt(i);
    } else if (text.equals("true")) {
        setBool(true);
    } else if (text.equals("false")) {
        setBool(false);
    } else if (!text.isEmpty()) {
        setString(text);
    } else {
        setEmpty();
    }
}

void CAttrValue::assignValue(const CAttrValue& o) {
    if (this == &o) return;
    // These two bits belong to this object and not to the value, so they survive, as do
    // m_nextQueued and m_handler, which are not copied.
    const uint8_t keep = m_bits & (kQueued | kHandlerLooked);
    m_real = o.m_real;
    m_pointer = o.m_pointer;
    m_integer = o.m_integer;
    m_text = o.m_text;
    m_flag = o.m_flag;
    m_type = o.m_type;
    m_bits = static_cast<uint8_t>(keep | (o.m_bits & (kHasBool | kHasDouble | kHasInt | kHasText | kHasPointer)));
}

void CAttrValue::copyFrom(const CAttrValue& o) {
    // Reset first, because assignValue would keep the old queue and handler bits.
    m_nextQueued = nullptr;
    m_handler = nullptr;
    m_bits = 0;
    assignValue(o);
}

bool CAttrValue::toBool(bool& out) const {
    if (m_bits & kHasBool) {
        out = m_flag;
        return true;
    }
    bool v;
    switch (m_type) {
        case kInt:
            v = m_integer != 0;
            break;
        case kText: {
            bool ok = false;
            v = m_text.toBool(false, &ok);
            // A failure is not remembered: out stays untouched and the text is parsed again at the
            // next call.
            if (!ok) return false;
            break;
        }
        case kEmpty:
            out = false;
            return true;
        // Doubles and pointers end here, having no bool form.
        default:
            return false;
    }
    m_flag = v;
    m_bits |= kHasBool;
    out = v;
    return true;
}

bool CAttrValue::toDouble(double& out) const {
    if (m_bits & kHasDouble) {
        out = m_real;
        return true;
    }
    double v;
    switch (m_type) {
        case kInt:
            v = m_integer;
            break;
        case kText: {
            bool ok = false;
            v = m_text.toDouble(&ok);
            if (!ok) return false;
            break;
        }
        case kEmpty:
            out = 0.0;
            return true;
        // A bool ends here, although toInt accepts one as 1 or 0.
        default:
            return false;
    }
    m_real = v;
    m_bits |= kHasDouble;
    out = v;
    return true;
}

bool CAttrValue::toInt(int32_t& out) const {
    if (m_bits & kHasInt) {
        out = m_integer;
        return true;
    }
    int32_t v;
    switch (m_type) {
        case kBool:
            v = m_flag ? 1 : 0;
            break;
        case kDouble:
            v = roundToInt32(m_real);
            break;
        case kText: {
            bool ok = false;
            v = m_text.toInt(0, &ok);
            if (!ok) return false;
            break;
        }
        case kEmpty:
            out = 0;
            return true;
        default:
            return false;
    }
    m_integer = v;
    m_bits |= kHasInt;
    out = v;
    return true;
}

bool CAttrValue::toText(CString& out) const {
    if (m_bits & kHasText) {
        out = m_text;
        return true;
    }
    switch (m_type) {
        case kBool:
            m_text = m_flag ? "true" : "false";
            break;
        case kDouble:
            m_text = doubleToText(m_real);
            break;
        case kInt:
            m_text = CString::fromInt(m_integer);
            break;
        case kEmpty:
            out.clear();
            return true;
        default:
            return false;
    }
    // m_type stays as it was: the text is an additional form, and other conversions still start
    // from the typed value.
    m_bits |= kHasText;
    out = m_text;
    return true;
}

bool CAttrValue::toPointer(void*& out) const {
    // No other form converts to a pointer, so the bit alone decides.
    if (!(m_bits & kHasPointer)) return false;
    out = m_pointer;
    return true;
}

bool CAttrValue::getBool(bool def) const {
    bool v;
    // def serves only when no conversion exists; an empty value converts successfully and gives
    // false.
    return toBool(v) ? v : def;
}

double CAttrValue::getDouble(double def) const {
    double v;
    return toDouble(v) ? v : def;
}

int32_t CAttrValue::getInt(int32_t def) const {
    int32_t v;
    return toInt(v) ? v : def;
}

CString CAttrValue::getString() const {
    CString s;
    if (!toText(s)) s.clear();
    return s;
}

void* CAttrValue::getPointer() const {
    void* p = nullptr;
    return toPointer(p) ? p : nullptr;
}

double CAttrMap::getDouble(const CString& name, double def) const {
    const CAttrValue* v = find(name);
    double d = def;
    // A missing name, a failed conversion, NaN and infinity all give def, but an empty value gives
    // 0.0.
    return v && v->toDouble(d) && std::isfinite(d) ? d : def;
}

void CAttrMap::assign(const CAttrMap& o) {
    // Emptied before o is read, so o must be a different map. Going through assignValue leaves the
    // queue and handler state of o's values behind.
    m_map.clear();
    for (Node* n = o.first(); n; n = next(n)) findOrAdd(n->key)->assignValue(n->value);
}

}  // namespace qel

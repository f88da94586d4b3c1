#include "Core/CRealFormat.h"

#include <cstdio>
#include <cstring>

namespace qel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Width and precision take at most this many digits: a larger one only pads
// past the buffer's bound.
constexpr int32_t kMaxFieldDigits = 3;

// Skips up to kMaxFieldDigits digits; false when more follow.
bool skipField(const char*& s) {
    for (int32_t n = 0; isDigit(*s); ++n, ++s)
        if (n == kMaxFieldDigits) return false;
    return true;
}

// The format's conversions counted; -1 at the first one that is refused.
int32_t countRealConversions(const char* s) {
    int32_t count = 0;
    while (*s) {
        if (*s++ != '%') continue;
        if (*s == '%') {
            ++s;
            continue;
        }
        while (*s && std::strchr("-+ #0", *s)) ++s;
        if (!skipField(s)) return -1;
        if (*s == '.') {
            ++s;
            if (!skipField(s)) return -1;
        }
        if (*s == 'l') ++s;
        if (!*s || !std::strchr("eEfFgGaA", *s)) return -1;
        ++s;
        ++count;
    }
    return count;
}

}  // namespace

bool isRealFormat(const CString& format) {
    const CString narrow = format.toNarrow();
    return countRealConversions(narrow.c8()) == 1;
}

CErrorTrace* formatReal(const CString& format, double value, CString& out) {
    const CString narrow = format.toNarrow();
    if (countRealConversions(narrow.c8()) != 1)
        return QEL_ERROR("@qelstr_formatReal_InvalidFormat Format '%1' must hold exactly one real conversion.", format);
    char text[kRealFormatBufferSize];
    if (std::snprintf(text, sizeof(text), narrow.c8(), value) < 0)
        return QEL_ERROR("@qelstr_formatReal_Failed Format '%1' could not be applied.", format);
    out = CString(text);
    return nullptr;
}

}  // namespace qel

#include "Core/CRealFormat.h"

#include <cstdio>
#include <cstring>

namespace qel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
        while (isDigit(*s)) ++s;
        if (*s == '.') {
            ++s;
            while (isDigit(*s)) ++s;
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
    std::snprintf(text, sizeof(text), narrow.c8(), value);
    out = CString(text);
    return nullptr;
}

}  // namespace qel

/*
 * Reads a number with the decimal point of the "C" locale, whatever locale the process set.
 */
#include "platform/Number.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>

namespace qel {
namespace platform {

double parseDoubleC(const char* text) {
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return strtod_l(text, nullptr, cLocale);
}

}  // namespace platform
}  // namespace qel

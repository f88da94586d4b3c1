// Number text in the C locale, whatever locale the host has set.
#pragma once

namespace qel {
namespace platform {

// strtod of NUL-terminated text with "." as the decimal separator.
double parseDoubleC(const char* text);

}  // namespace platform
}  // namespace qel

// printf-style formats of one real number given by descriptions ("format",
// "out-format", "label-format"): a format is used only when it holds exactly
// one floating-point conversion, and its text is written within a fixed
// bound.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Core/CString.h"

namespace qel {

// The longest text a real format writes, in bytes with the terminator.
constexpr int32_t kRealFormatBufferSize = 128;

// True when the format holds exactly one conversion "%" [flags "-+ #0"]
// [width] ["." precision] ["l"] and one of "eEfFgGaA"; "%%" is a
// literal percent sign. A "*" width or precision and every other conversion
// are refused.
bool isRealFormat(const CString& format);

// The format applied to `value` (at most kRealFormatBufferSize - 1 bytes;
// 32-bit text is narrowed first) into `out`; an error for a format that
// isRealFormat refuses, `out` then unchanged.
[[nodiscard]] CErrorTrace* formatReal(const CString& format, double value, CString& out);

}  // namespace qel

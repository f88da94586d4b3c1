// Error trace helpers of the tests: each takes the trace and frees it.
#pragma once

#include <cstdint>
#include <string>

#include "Core/CErrorTrace.h"
#include "support/Utf8.h"

namespace qeltest {

// The message line of a trace; "" for success.
inline std::string takeMessage(qel::CErrorTrace* e) {
    if (!e) return std::string();
    std::string m = e->lines.count() > 0 ? utf8(e->lines[0]) : std::string();
    qel::errorTraceFree(e);
    return m;
}

// Every line, each followed by "\n"; "" for success.
inline std::string takeAll(qel::CErrorTrace* e) {
    qel::CString out;
    if (!qel::errorTraceTake(e, out, true)) return std::string();
    return utf8(out);
}

// The line count of a trace; 0 for success.
inline int32_t takeLineCount(qel::CErrorTrace* e) {
    if (!e) return 0;
    const int32_t n = e->lines.count();
    qel::errorTraceFree(e);
    return n;
}

}  // namespace qeltest

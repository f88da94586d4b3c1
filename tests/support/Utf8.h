// UTF-8 helpers of the tests.
#pragma once

#include <string>

#include "Core/CString.h"

namespace qeltest {

// The string as UTF-8 bytes.
inline std::string utf8(const qel::CString& s) {
    const qel::CString u = s.toUtf8();
    return std::string(u.c8(), static_cast<size_t>(u.length()));
}

}  // namespace qeltest

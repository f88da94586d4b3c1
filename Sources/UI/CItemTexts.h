// Item texts that lists, buttons and text views share.
#pragma once

#include "Core/CString.h"

namespace qel {

// Prefix of an item that is shown dimmed and cannot be chosen.
inline const CString& notAvailablePrefix() {
    static const CString s("[N/A]");
    return s;
}

// The mark before a preset whose routing this instance cannot use.
inline constexpr const char* kUnusableItemPrefix = "(n/a) ";

// The separator item: a horizontal rule, skipped by selection.
inline const CString& separatorItem() {
    static const CString s("[IMG=is.button#HR:Action]");
    return s;
}

}  // namespace qel

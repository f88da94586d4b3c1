// Item texts that lists, buttons and text views share.
#pragma once

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetList.h"
#include "Core/CString.h"

namespace qel {

// Prefix of an item that is shown dimmed and cannot be chosen.
inline const CString& notAvailablePrefix() {
    static const CString s("[N/A]");
    return s;
}

// The mark before a preset whose routing this instance cannot use.
inline constexpr const char* kUnusableItemPrefix = "(n/a) ";

// The bank items before the shared banks.
inline constexpr const char* kFixedBankNames[] = {"Session Bank", "Factory ROM"};

// Whether an instance of this routing can use the preset (any, unchecked).
inline bool isPresetUsable(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain) {
    return !checkRouting || CAudioPreset::hasRoutingSettings(preset, midSide, sidechain);
}

// The preset's short name, marked when it is not usable.
inline CString presetItemText(const CAudioPreset& preset, bool usable) {
    const CString name = presetShortName(preset.name);
    return usable ? name : CString(kUnusableItemPrefix).concat(name);
}

// The separator item: a horizontal rule, skipped by selection.
inline const CString& separatorItem() {
    static const CString s("[IMG=is.button#HR:Action]");
    return s;
}

// The first item whose text is `name` (separators and unavailable items
// never are), -1 none or for the empty name.
inline int32_t findNamedItem(const CStringArray& texts, const CString& name) {
    if (name.isEmpty()) return -1;
    for (int32_t i = 0; i < texts.count(); ++i)
        if (texts[i] == name) return i;
    return -1;
}

}  // namespace qel

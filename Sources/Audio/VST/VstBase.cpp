/*
 * Converts between zero-terminated UTF-16 buffers and CString, with every loop bounded by a unit
 * count.
 */
#include "Audio/VST/VstBase.h"

#include "Core/CString.h"

namespace qel {
namespace vst {

int32 strLen16(const char16* s, int32 maxUnits) {
    int32 n = 0;
    if (!s) return 0;
    while (n < maxUnits && s[n] != 0) ++n;
    return n;
}

void copyString16(char16* dest, int32 capacity, const char16* src) {
    if (!dest || capacity <= 0) return;
    // One unit is kept back for the terminator; a null src gives n = 0, so dest becomes an empty
    // text.
    const int32 n = strLen16(src, capacity - 1);
    for (int32 i = 0; i < n; ++i) dest[i] = src[i];
    dest[n] = 0;
}

void toString16(const CString& s, char16* dest, int32 capacity) {
    if (!dest || capacity <= 0) return;
    const CString narrow = s.toNarrow();
    const int32 n = narrow.length() < capacity - 1 ? narrow.length() : capacity - 1;
    // Going through uint8_t stops sign extension: the char 0xE9 becomes 0x00E9, not 0xFFE9.
    for (int32 i = 0; i < n; ++i) dest[i] = static_cast<char16>(static_cast<uint8_t>(narrow.c8()[i]));
    dest[n] = 0;
}

CString fromString16(const char16* s, int32 maxUnits) {
    CString r;
    const int32 n = strLen16(s, maxUnits);
    for (int32 i = 0; i < n; ++i) r.appendCode(s[i]);
    return r;
}

}  // namespace vst
}  // namespace qel

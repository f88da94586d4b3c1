/*
 * Turns raw bytes into character codes, one per call, for several text encodings. textDecoderFor
 * picks a decoder, and the caller calls it repeatedly on one CTextCursor, whose next and left
 * advance together. At the end of the data a decoder returns 0, which a NUL in the text also
 * yields, so test left to tell them apart.
 */
#include "Core/CTextDecoder.h"

namespace qel {

// Returns -1 with used at 0 when the data is empty or ends inside a sequence; otherwise used is at
// least 1. E2 82 AC builds 0x2, 0x82, then 0x20AC.
int32_t utf8DecodeOne(const uint8_t* p, int32_t n, int32_t& used) {
    used = 0;
    if (n <= 0) return -1;
    const uint8_t lead = p[0];
    if (lead < 0x80) {
        used = 1;
        return lead;
    }
    int32_t need;
    uint32_t c;
    uint32_t min;
    if (lead >= 0xC0 && lead <= 0xDF) {
        need = 2;
        c = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        c = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        need = 4;
        c = lead & 0x07;
        min = 0x10000;
    } else {
        used = 1;
        return static_cast<int32_t>(kReplacementChar);
    }
    for (int32_t i = 1; i < need; ++i) {
        if (i >= n) return -1;
        if ((p[i] & 0xC0) != 0x80) {
            // The byte that breaks the sequence starts the next character.
            used = i;
            return static_cast<int32_t>(kReplacementChar);
        }
        c = c << 6 | (p[i] & 0x3F);
    }
    used = need;
    // Rejects overlong forms: C0 80 gives 0, below 0x80, so both bytes become one replacement
    // character.
    if (c < min) return static_cast<int32_t>(kReplacementChar);
    return static_cast<int32_t>(textCheckCode(c));
}

uint32_t textDecodeUTF8(CTextCursor& cur) {
    if (cur.left <= 0) return 0;
    int32_t used = 0;
    int32_t c = utf8DecodeOne(cur.next, cur.left, used);
    // As left is positive here, -1 means a cut sequence; consuming the rest lets a caller's loop
    // end.
    if (c < 0) {
        cur.next += cur.left;
        cur.left = 0;
        return kReplacementChar;
    }
    cur.next += used;
    cur.left -= used;
    return static_cast<uint32_t>(c);
}

namespace {

// A unit cut by the end of the data: consumed, U+FFFD.
uint32_t cutUnit(CTextCursor& cur) {
    cur.next += cur.left;
    cur.left = 0;
    return kReplacementChar;
}

}  // namespace

uint32_t textDecode16(CTextCursor& cur) {
    if (cur.left <= 0) return 0;
    if (cur.left < 2) return cutUnit(cur);
    // Low byte first, whatever the host's byte order or the data's alignment: 41 00 gives 0x41.
    const uint32_t c = static_cast<uint32_t>(cur.next[0]) | static_cast<uint32_t>(cur.next[1]) << 8;
    cur.next += 2;
    cur.left -= 2;
    return c;
}

uint32_t textDecode32(CTextCursor& cur) {
    if (cur.left <= 0) return 0;
    if (cur.left < 4) return cutUnit(cur);
    const uint32_t c = static_cast<uint32_t>(cur.next[0]) | static_cast<uint32_t>(cur.next[1]) << 8 |
                       static_cast<uint32_t>(cur.next[2]) << 16 | static_cast<uint32_t>(cur.next[3]) << 24;
    cur.next += 4;
    cur.left -= 4;
    return textCheckCode(c);
}

uint32_t textDecode8(CTextCursor& cur) {
    if (cur.left <= 0) return 0;
    const uint32_t c = cur.next[0];
    ++cur.next;
    --cur.left;
    return c;
}

CTextDecodeFunc textDecoderFor(int32_t encoding) {
    switch (encoding) {
        case kTextEncodingUTF8:
            return textDecodeUTF8;
        case kTextEncoding32:
            return textDecode32;
        case kTextEncoding8:
            return textDecode8;
        // Unlisted encoding values are also read as 16-bit units, so the result is never null.
        default:
            return textDecode16;
    }
}

}  // namespace qel

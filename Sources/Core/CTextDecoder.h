// Character decoders of the text readers: each call turns the bytes at a
// cursor into one code point and moves the cursor past them. Malformed input
// never reads past the bytes given and decodes to U+FFFD; a 0 byte (or unit)
// is returned as 0, which the readers take as the end of the text.
#pragma once

#include <cstdint>

namespace qel {

constexpr uint32_t kReplacementChar = 0xFFFD;

// Text encodings of the readers.
enum : int32_t {
    kTextEncodingUTF8 = 0,
    kTextEncoding16 = 1,  // 16-bit little-endian units; also any unknown number
    kTextEncoding32 = 2,  // 32-bit little-endian values
    kTextEncoding8 = 3,   // one byte per character (Latin-1)
};

// The unread bytes of a text held in memory.
struct CTextCursor {
    const uint8_t* next = nullptr;
    int32_t left = 0;
};

// One UTF-8 sequence from the n bytes at p. Returns the code point and sets
// used; returns -1 with used 0 when n is 0 or the bytes end inside a sequence
// that is valid so far (more bytes may complete it). A stray continuation
// byte, an invalid lead byte, a lead byte followed by too few continuation
// bytes, an overlong form, a surrogate or a value above U+10FFFF gives U+FFFD
// and consumes the bytes of the broken part, never a following character.
int32_t utf8DecodeOne(const uint8_t* p, int32_t n, int32_t& used);

// Decoders over a whole text: the next code point, 0 at the end. A sequence
// or unit cut by the end of the data gives U+FFFD and consumes the rest.
uint32_t textDecodeUTF8(CTextCursor& cur);
// 16-bit units as they are (surrogate pairs are not combined).
uint32_t textDecode16(CTextCursor& cur);
// 32-bit values; surrogates and values above U+10FFFF give U+FFFD.
uint32_t textDecode32(CTextCursor& cur);
uint32_t textDecode8(CTextCursor& cur);

using CTextDecodeFunc = uint32_t (*)(CTextCursor&);
// The decoder of an encoding number (unknown numbers: 16-bit units).
CTextDecodeFunc textDecoderFor(int32_t encoding);

// A 32-bit value checked as a code point: surrogates and values above
// U+10FFFF become U+FFFD.
inline uint32_t textCheckCode(uint32_t c) {
    return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacementChar : c;
}

}  // namespace qel

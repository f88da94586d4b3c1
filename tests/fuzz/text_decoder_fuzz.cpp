// Fuzz target of the character decoders. Every decoder runs over the whole
// input: each call must consume at least one byte while bytes are left and
// never more than its unit, and must return a code point its encoding can
// hold. A UTF-8 sequence decoded to anything but U+FFFD must be the one
// shortest encoding of that code point; a sequence reported as cut must be a
// valid start that the bytes end inside.
#include <cstddef>
#include <cstdint>

#include "Core/CStream.h"
#include "Core/CTextDecoder.h"
#include "FuzzUtil.h"

namespace {

using namespace qel;
using fuzz::check;

bool isCode(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void runDecoder(int32_t encoding, const uint8_t* data, int32_t size) {
    const CTextDecodeFunc decode = textDecoderFor(encoding);
    const int32_t unit = encoding == kTextEncodingUTF8 || encoding == kTextEncoding32 ? 4
                         : encoding == kTextEncoding8                                 ? 1
                                                                                      : 2;
    CTextCursor cur;
    cur.next = data;
    cur.left = size;
    while (cur.left > 0) {
        const uint8_t* before = cur.next;
        const int32_t leftBefore = cur.left;
        const uint32_t c = decode(cur);
        const int32_t used = static_cast<int32_t>(cur.next - before);
        check(used >= 1 && used <= unit && cur.left == leftBefore - used);
        switch (encoding) {
            case kTextEncodingUTF8:
            case kTextEncoding32:
                check(isCode(c));
                break;
            case kTextEncoding8:
                check(c == before[0]);
                break;
            default:
                check(c <= 0xFFFF);
                break;
        }
        if (encoding == kTextEncodingUTF8 && c != kReplacementChar) {
            uint8_t enc[4];
            const int32_t n = utf8EncodeCode(c, enc);
            check(n == used && std::memcmp(enc, before, static_cast<size_t>(n)) == 0);
        }
    }
    check(cur.left == 0 && decode(cur) == 0 && cur.left == 0);
}

void checkDecodeOne(const uint8_t* p, int32_t n) {
    int32_t used = -1;
    const int32_t c = utf8DecodeOne(p, n, used);
    if (c < 0) {
        // Cut: a lead byte of a longer sequence whose bytes so far are valid
        // continuation bytes.
        check(c == -1 && used == 0);
        if (n == 0) return;
        const uint8_t lead = p[0];
        const int32_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        check(lead >= 0xC0 && lead <= 0xF7 && n < need);
        for (int32_t i = 1; i < n; ++i) check((p[i] & 0xC0) == 0x80);
        return;
    }
    check(used >= 1 && used <= 4 && used <= n && isCode(static_cast<uint32_t>(c)));
    // A broken sequence never takes the byte that starts the next character.
    if (c == static_cast<int32_t>(kReplacementChar))
        for (int32_t i = 1; i < used; ++i) check((p[i] & 0xC0) == 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const int32_t n = static_cast<int32_t>(size);
    // 7: an unknown number, read as 16-bit units.
    for (int32_t encoding = kTextEncodingUTF8; encoding <= kTextEncoding8; ++encoding) runDecoder(encoding, data, n);
    runDecoder(7, data, n);
    for (int32_t i = 0; i < n; ++i) checkDecodeOne(data + i, n - i < 5 ? n - i : 5);
    for (int32_t k = 0; k <= 4 && k <= n; ++k) checkDecodeOne(data, k);
    // textCheckCode against the definition of a code point.
    for (int32_t i = 0; i + 4 <= n; i += 4) {
        uint32_t v = 0;
        std::memcpy(&v, data + i, 4);
        const uint32_t c = textCheckCode(v);
        check(isCode(v) ? c == v : c == kReplacementChar);
    }
    return 0;
}

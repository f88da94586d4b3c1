/*
 * Holds text as 8-bit or 32-bit characters, ended by a zero, in an inline buffer or in one block
 * the string owns. Apart from copy and the moves, changes get their room, length and terminator
 * from setLength and then fill in the characters. A string widens through toWide when a larger
 * code arrives, and becomes narrow again when narrow text is assigned. Searches and number parsers
 * read through at(), so they work on both widths. Operations whose source may be their own storage
 * build a temporary first. CStringArray keeps separately allocated strings and frees them itself.
 */
#include "Core/CString.h"

#include <cstdlib>
#include <cstring>

#include "platform/Number.h"

namespace qel {

namespace {

// Valid only while m_wide is set. It relies on storage aligned to 4, which is why m_inline carries
// an alignas.
inline uint32_t* w32(char* p) { return reinterpret_cast<uint32_t*>(p); }

// strcmp promises only the sign of its result, so compare needs this to return exactly -1, 0 or 1.
inline int sign(int v) { return (v > 0) - (v < 0); }

const CString gEmpty;

}  // namespace

const CString& CString::empty() { return gEmpty; }

// ---------------------------------------------------------------------------
// Storage

CString::CString(CString&& o) noexcept : CString() {
    // Inline text has to be copied, since its address belongs to the other object; a block simply
    // changes owner.
    if (o.isInline()) {
        std::memcpy(m_inline, o.m_inline, kInlineBytes);
    } else {
        m_data = o.m_data;
        m_capacity = o.m_capacity;
        // Takes the block away from the source's destructor; otherwise both strings would free it.
        o.m_data = o.m_inline;
        o.m_capacity = 0;
    }
    m_length = o.m_length;
    m_wide = o.m_wide;
    o.m_length = 0;
    o.m_wide = false;
    std::memset(o.m_inline, 0, 4);
}

CString& CString::operator=(CString&& o) noexcept {
    if (this == &o) return *this;
    // Inline text is copied and the source keeps it, so a moved-from string is not necessarily
    // empty here.
    if (o.isInline()) {
        assignString(o);
        return *this;
    }
    freeBlock();
    m_data = o.m_data;
    m_capacity = o.m_capacity;
    m_length = o.m_length;
    m_wide = o.m_wide;
    o.m_data = o.m_inline;
    o.m_capacity = 0;
    o.m_length = 0;
    o.m_wide = false;
    std::memset(o.m_inline, 0, 4);
    return *this;
}

void CString::freeBlock() {
    if (!isInline()) memFree(m_data);
}

// Makes room for n characters of the current width and writes the terminator; the caller fills in
// new characters. With keep false the old text may be lost. Shrinking does not release a block, so
// clear() and a refill reuse it. m_capacity counts bytes and is 0 while the text is inline.
void CString::setLength(int32_t n, bool keep) {
    const int32_t need = m_wide ? 4 * n + 4 : n + 1;
    if (!isInline()) {
        if (need > m_capacity) {
            // The spare room grows with the old capacity, so repeated appends do not reallocate
            // each time. A narrow block of 28 bytes that needs 29 becomes 29 + 7 + 8 = 44. The
            // wide formula adds whole 32-bit characters: 64 bytes with a need of 68 become 68 + 16
            // + 32 = 116.
            int32_t cap = m_wide ? need + (m_capacity / 16) * 4 + 32 : need + m_capacity / 4 + 8;
            if (keep) {
                m_data = static_cast<char*>(memRealloc(m_data, static_cast<size_t>(cap)));
            } else {
                memFree(m_data);
                m_data = static_cast<char*>(memAlloc(static_cast<size_t>(cap)));
            }
            m_capacity = cap;
        }
    } else if (need > kInlineBytes) {
        // The first block has the exact size. 27 narrow characters or 6 wide ones both need 28
        // bytes and are the first to land here.
        char* block = static_cast<char*>(memAlloc(static_cast<size_t>(need)));
        if (keep) std::memcpy(block, m_inline, m_wide ? 4 * m_length + 4 : m_length + 1);
        m_data = block;
        m_capacity = need;
    }
    m_length = n;
    if (m_wide)
        w32(m_data)[n] = 0;
    else
        m_data[n] = 0;
}

void CString::assign(const char* s) { assign(s, s ? static_cast<int32_t>(std::strlen(s)) : 0); }

void CString::assign(const char* s, int32_t n) {
    if (m_wide) {
        // The text is emptied before the width changes, because m_length and the stored characters
        // must agree with m_wide. A block is kept.
        setLength(0, false);
        m_wide = false;
    }
    // setLength could free or overwrite a source that lies inside this string's own text, so such
    // a source is copied out first.
    if (s >= m_data && s <= m_data + m_length) {
        CString tmp;
        tmp.assign(s, n);
        assignString(tmp);
        return;
    }
    setLength(n, false);
    if (n) std::memcpy(m_data, s, static_cast<size_t>(n));
}

// The temporary allows s to point into this string's own storage. The result is wide even when the
// characters would fit in 8 bits.
void CString::assignWide(const uint32_t* s, int32_t n) {
    CString tmp;
    tmp.toWide();
    tmp.setLength(n, false);
    if (n) std::memcpy(tmp.m_data, s, 4 * static_cast<size_t>(n));
    assignString(tmp);
}

// Starts over instead of reusing storage: the old block is freed and the size is chosen from the
// inline state. A short text therefore ends up inline even if this string had a block before.
void CString::copy(const CString& src) {
    if (this == &src) return;
    freeBlock();
    m_data = m_inline;
    m_capacity = 0;
    m_length = 0;
    m_wide = src.m_wide;
    const int32_t need = m_wide ? 4 * src.m_length + 4 : src.m_length + 1;
    if (need > kInlineBytes) {
        m_data = static_cast<char*>(memAlloc(static_cast<size_t>(need)));
        m_capacity = need;
    }
    std::memcpy(m_data, src.m_data, static_cast<size_t>(need));
    m_length = src.m_length;
}

// Takes the text and width of src, but unlike copy() it can go on using a block that is large
// enough.
void CString::assignString(const CString& src) {
    if (this == &src) return;
    if (src.m_wide) {
        if (!m_wide) toWide();
    } else if (m_wide) {
        setLength(0, false);
        m_wide = false;
        if (isInline())
            std::memset(m_inline, 0, 4);
        else
            m_data[0] = 0;
    }
    setLength(src.m_length, false);
    // Both widths agree by now, so the characters can be copied as raw bytes; setLength has
    // already written the terminator.
    std::memcpy(m_data, src.m_data, m_wide ? 4 * static_cast<size_t>(src.m_length) : static_cast<size_t>(src.m_length));
}

void CString::assignUtf8(const char* utf8) { assignUtf8(utf8, utf8 ? static_cast<int32_t>(std::strlen(utf8)) : 0); }

// Decodes into a separate string, so utf8 may point into this one. Zero bytes within n are kept as
// characters. For E2 82 AC the lead gives 2, the second byte makes it 0x82 and the third 0x20AC.
void CString::assignUtf8(const char* utf8, int32_t n) {
    CString out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
    const uint8_t* end = p + n;
    while (p < end) {
        uint32_t c = *p;
        int extra;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            c &= 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            c &= 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            c &= 0x07;
        } else {
            ++p;  // stray byte
            continue;
        }
        bool ok = true;
        bool cut = false;
        for (int k = 1; k <= extra; ++k) {
            // A sequence cut by the end drops the rest, which is all part of it.
            if (p + k >= end) {
                cut = true;
                break;
            }
            if ((p[k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[k] & 0x3F);
        }
        if (cut) break;
        // Overlong forms, surrogates and values above U+10FFFF are malformed
        // like any broken sequence: only the lead byte is dropped.
        static const uint32_t kShortest[4] = {0, 0x80, 0x800, 0x10000};
        // E0 80 80 gives 0, below the 0x800 that three bytes must reach, and F4 90 80 80 gives
        // 0x110000. Once the lead is dropped, its continuation bytes are skipped one by one as
        // stray bytes.
        if (ok && (c < kShortest[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
        if (!ok) {
            ++p;
            continue;
        }
        p += extra + 1;
        out.appendCode(c);
    }
    assignString(out);
}

// Rebuilds the text at four bytes per character and takes over that storage. The length stays the
// same, but pointers obtained from c8() can no longer be used.
void CString::toWide() {
    if (m_wide) return;
    CString tmp;
    tmp.m_wide = true;
    tmp.setLength(m_length, false);
    // The cast prevents sign extension where char is signed: 0xE9 stays 0xE9 instead of becoming
    // 0xFFFFFFE9.
    for (int32_t i = 0; i < m_length; ++i) w32(tmp.m_data)[i] = static_cast<uint8_t>(m_data[i]);
    // Take over tmp's storage.
    freeBlock();
    if (tmp.isInline()) {
        m_data = m_inline;
        std::memcpy(m_inline, tmp.m_inline, kInlineBytes);
        m_capacity = 0;
    } else {
        m_data = tmp.m_data;
        m_capacity = tmp.m_capacity;
        // tmp has to let go of the block, or its destructor would free what this string now uses.
        tmp.m_data = tmp.m_inline;
    }
    m_wide = true;
    tmp.m_length = 0;
    tmp.m_wide = false;
}

// Keeps the low 8 bits of each character, so 0x141 turns into 0x41, an "A".
CString CString::toNarrow() const {
    CString r;
    r.setLength(m_length, false);
    for (int32_t i = 0; i < m_length; ++i) r.m_data[i] = static_cast<char>(at(i) & 0xFF);
    return r;
}

// Changes A to Z only; accented letters stay as they are. The new codes fit in 8 bits, so setAt
// does not widen r.
CString CString::toLower() const {
    CString r;
    r.copy(*this);
    for (int32_t i = 0; i < m_length; ++i) {
        uint32_t c = at(i);
        if (c >= 'A' && c <= 'Z') r.setAt(i, c + ('a' - 'A'));
    }
    return r;
}

CString CString::toUtf8() const {
    CString r;
    char buf[4];
    for (int32_t i = 0; i < m_length; ++i) {
        uint32_t c = at(i);
        int n;
        if (c < 0x80) {
            buf[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            // 0xE9 becomes C3 A9: its upper bits, 3, go into the lead byte and its lower six,
            // 0x29, into the second.
            buf[0] = static_cast<char>(0xC0 | (c >> 6));
            buf[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            buf[0] = static_cast<char>(0xE0 | (c >> 12));
            buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else if (c <= 0x10FFFF) {
            buf[0] = static_cast<char>(0xF0 | (c >> 18));
            buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        } else {
            continue;
        }
        int32_t old = r.m_length;
        r.setLength(old + n, true);
        std::memcpy(r.m_data + old, buf, static_cast<size_t>(n));
    }
    return r;
}

// The caller must pass an index inside the text. A code above 255 converts the whole string first,
// which can replace its storage.
void CString::setAt(int32_t i, uint32_t c) {
    if (c > 255 && !m_wide) toWide();
    if (m_wide)
        w32(m_data)[i] = c;
    else
        m_data[i] = static_cast<char>(c);
}

// ---------------------------------------------------------------------------
// Text

void CString::append(const CString& s) {
    // Returning before the width test means that a wide but empty s does not widen this string.
    if (s.m_length == 0) return;
    if (s.m_wide && !m_wide) toWide();
    const int32_t old = m_length;
    const int32_t n = s.m_length;
    if (&s == this) {
        // The copy is a different object, so the nested call takes the normal path and the
        // recursion ends there.
        CString tmp(s);
        append(tmp);
        return;
    }
    setLength(old + n, true);
    if (m_wide) {
        uint32_t* d = w32(m_data) + old;
        for (int32_t i = 0; i < n; ++i) d[i] = s.at(i);
    } else {
        std::memcpy(m_data + old, s.m_data, static_cast<size_t>(n));
    }
}

void CString::appendC(const char* s) {
    if (!s || !*s) return;
    const int32_t n = static_cast<int32_t>(std::strlen(s));
    const int32_t old = m_length;
    // Growing could move the block that s points into, or overwrite the terminator that ends it,
    // so the copy is made beforehand.
    if (s >= m_data && s <= m_data + m_length) {
        CString tmp(s);
        append(tmp);
        return;
    }
    setLength(old + n, true);
    if (m_wide) {
        for (int32_t i = 0; i < n; ++i) w32(m_data)[old + i] = static_cast<uint8_t>(s[i]);
    } else {
        std::memcpy(m_data + old, s, static_cast<size_t>(n));
    }
}

// Without the cast a char of 128 or more could be sign-extended to a huge code and widen the
// string.
void CString::appendChar(char c) { appendCode(static_cast<uint8_t>(c)); }

void CString::appendCode(uint32_t c) {
    if (c > 255 && !m_wide) toWide();
    const int32_t old = m_length;
    setLength(old + 1, true);
    if (m_wide)
        w32(m_data)[old] = c;
    else
        m_data[old] = static_cast<char>(c);
}

CString CString::concat(const CString& s) const {
    CString r(*this);
    r.append(s);
    return r;
}

CString CString::concat(const char* s) const {
    CString r(*this);
    r.appendC(s);
    return r;
}

int CString::compare(const CString& o) const {
    // strcmp compares unsigned characters, so codes above 127 sort as they do in the loop below.
    if (!m_wide && !o.m_wide) return sign(std::strcmp(m_data, o.m_data));
    const int32_t n = m_length < o.m_length ? m_length : o.m_length;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t a = at(i), b = o.at(i);
        if (a != b) return a < b ? -1 : 1;
    }
    return sign(m_length - o.m_length);
}

int CString::compareC(const char* s) const {
    if (!s) s = "";
    if (!m_wide) return sign(std::strcmp(m_data, s));
    int32_t i = 0;
    for (;; ++i) {
        uint32_t b = static_cast<uint8_t>(s[i]);
        // Past the end of this text a counts as 0. The loop cannot run beyond the terminator of s,
        // because a zero b either differs from a or ends the comparison as equal.
        uint32_t a = i < m_length ? at(i) : 0;
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

// Bounds are clamped, not reported: a start at or past the end gives an empty string, and a
// negative or too large count means up to the end. On "abcdef", start 4 and count 9 give "ef".
CString CString::substring(int32_t start, int32_t count) const {
    CString r;
    if (start < 0) start = 0;
    if (start >= m_length) return r;
    if (count < 0 || count > m_length - start) count = m_length - start;
    if (count <= 0) return r;
    if (m_wide) {
        r.assignWide(c32() + start, count);
    } else {
        r.assign(m_data + start, count);
    }
    return r;
}

int32_t CString::find(const CString& needle, int32_t start) const {
    if (start < 0) start = 0;
    const int32_t n = needle.m_length;
    if (n == 0 || start >= m_length) return -1;
    for (int32_t i = start; i + n <= m_length; ++i) {
        int32_t k = 0;
        while (k < n && at(i + k) == needle.at(k)) ++k;
        if (k == n) return i;
    }
    return -1;
}

int32_t CString::findChar(uint32_t c, int32_t start) const {
    for (int32_t i = start < 0 ? 0 : start; i < m_length; ++i)
        if (at(i) == c) return i;
    return -1;
}

int32_t CString::findLast(const CString& needle, int32_t before) const {
    const int32_t n = needle.m_length;
    if (n == 0 || n > m_length) return -1;
    int32_t i = m_length - n;
    // before is the highest position where a match may start. In "a/b/c" a search for "/" returns
    // 1 with before 2, and 3 with before -1.
    if (before >= 0 && before < i) i = before;
    for (; i >= 0; --i) {
        int32_t k = 0;
        while (k < n && at(i + k) == needle.at(k)) ++k;
        if (k == n) return i;
    }
    return -1;
}

// The result is complete before it is assigned, so text may be this string itself. A count of 0
// inserts, and a range that reaches past the end leaves no tail.
void CString::replace(int32_t index, int32_t count, const CString& text) {
    CString r = substring(0, index);
    r.append(text);
    if (index + count < m_length) r.append(substring(index + count));
    assignString(r);
}

void CString::replaceAll(const CString& needle, const CString& text) {
    if (needle.m_length == 0) return;
    int32_t pos = find(needle, 0);
    while (pos >= 0) {
        replace(pos, needle.m_length, text);
        // The search goes on behind the inserted text; otherwise replacing "a" with "aa" would
        // never finish.
        pos = find(needle, pos + text.m_length);
    }
}

void CString::split(uint32_t separator, CStringArray& array, bool keepEmpty, bool clearFirst) const {
    if (clearFirst) array.clear();
    // Empty text adds no entry, even with keepEmpty.
    if (m_length == 0) return;
    int32_t from = 0;
    bool seen = false;
    for (;;) {
        int32_t i = findChar(separator, from);
        if (i < 0) break;
        seen = true;
        if (i > from)
            array.add(substring(from, i - from));
        else if (keepEmpty)
            array.addNew();
        from = i + 1;
    }
    // The text behind the last separator is an entry too. With keepEmpty, "a,,b" gives "a", "",
    // "b" and "a," gives "a", ""; without it the empty ones are left out.
    if (from < m_length)
        array.add(substring(from));
    else if (seen && keepEmpty)
        array.addNew();
}

void CString::splitAt(CString& head, CString& tail) const {
    int32_t i = findChar(':');
    if (i < 0) {
        head.clear();
        tail.assignString(*this);
        return;
    }
    // Both parts are cut before either is assigned, since head or tail may be this string. "a:b:c"
    // gives "a" and "b:c".
    CString h = substring(0, i);
    CString t = substring(i + 1);
    head.assignString(h);
    tail.assignString(t);
}

CString CString::trim() const {
    auto blank = [](uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    int32_t a = 0, b = m_length;
    while (a < b && blank(at(a))) ++a;
    while (b > a && blank(at(b - 1))) --b;
    return substring(a, b - a);
}

namespace {

// Matches s from si against p from pi, and both must be used up. "?" takes one character, "*" any
// number including none, and letters must agree in case.
bool wildcardAt(const CString& s, int32_t si, const CString& p, int32_t pi) {
    const int32_t sn = s.length(), pn = p.length();
    for (;;) {
        if (pi >= pn) return si >= sn;
        uint32_t pc = p.at(pi);
        if (pc == '*') {
            while (pi < pn && p.at(pi) == '*') ++pi;
            if (pi >= pn) return true;
            uint32_t next = p.at(pi);
            // Tries each place where the rest of the pattern could begin. For "*.wav" on "a.b.wav"
            // the dot at 1 fails on the "b" after it, and the dot at 3 succeeds.
            for (int32_t k = si; k < sn; ++k) {
                if (next != '?' && s.at(k) != next) continue;
                if (wildcardAt(s, k, p, pi)) return true;
            }
            return false;
        }
        if (si >= sn) return false;
        if (pc != '?' && pc != s.at(si)) return false;
        ++si;
        ++pi;
    }
}

}  // namespace

bool CString::matchWildcard(const CString& pattern, int32_t start) const {
    return wildcardAt(*this, start < 0 ? 0 : start, pattern, 0);
}

// ---------------------------------------------------------------------------
// Numbers

CString CString::fromInt64(int64_t value, int minDigits, int radix) {
    if (radix < 2 || radix > 36) radix = 10;
    // The cap keeps the padded digits inside both buffers; the longest value, 64 binary digits,
    // fits as well.
    if (minDigits > 129) minDigits = 129;
    const bool neg = value < 0;
    // Negating as unsigned also covers the lowest int64, whose positive value does not fit in the
    // signed type.
    uint64_t v = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char digits[160];
    int n = 0;
    // Digits come out lowest first and are reversed on the way into out. The test at the end gives
    // zero its one digit.
    do {
        uint32_t d = static_cast<uint32_t>(v % static_cast<uint64_t>(radix));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        v /= static_cast<uint64_t>(radix);
    } while (v);
    // The minus sign counts towards minDigits: -5 with 3 gives "-05".
    int width = minDigits - (neg ? 1 : 0);
    while (n < width) digits[n++] = '0';
    char out[164];
    int k = 0;
    if (neg) out[k++] = '-';
    while (n) out[k++] = digits[--n];
    CString r;
    r.assign(out, k);
    return r;
}

CString CString::fromInt(int32_t value, int minDigits, int radix) { return fromInt64(value, minDigits, radix); }

// Treats value as a count of the smallest decimal unit and avoids floating point. -5 with 2
// decimals is padded to 005 and comes out as "-0.05".
CString CString::fromFixed(int64_t value, int decimals) {
    const bool neg = value < 0;
    uint64_t v = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    char digits[40];  // least significant first
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < decimals + 1) digits[n++] = '0';
    char out[48];
    int k = 0;
    if (neg) out[k++] = '-';
    for (int i = n - 1; i >= 0; --i) {
        out[k++] = digits[i];
        if (i == decimals && decimals > 0) out[k++] = '.';
    }
    CString r;
    r.assign(out, k);
    return r;
}

// Reads an optional "-", an optional hex prefix (0x, # or $) and digits up to the end. Any other
// character, even a "+" or a blank, returns def, as does a prefix without digits. "-0x10" gives
// -16 and "#FFFFFFFF" gives -1.
int32_t CString::toInt(int32_t def, bool* ok) const {
    int32_t i = 0;
    const int32_t n = m_length;
    bool neg = false;
    if (i < n && at(i) == '-') {
        neg = true;
        ++i;
    }
    int base = 10;
    if (i < n && at(i) == '0' && i + 1 == n) {
        if (ok) *ok = true;
        return 0;
    }
    if (i + 1 < n && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        base = 16;
        i += 2;
    } else if (i < n && (at(i) == '#' || at(i) == '$')) {
        base = 16;
        i += 1;
    }
    if (i >= n) {
        if (ok) *ok = false;
        return def;
    }
    // Accumulates unsigned so that overflow wraps instead of being undefined.
    uint32_t v = 0;
    for (; i < n; ++i) {
        uint32_t c = at(i);
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else {
            if (ok) *ok = false;
            return def;
        }
        v = v * static_cast<uint32_t>(base) + d;
    }
    if (neg) v = 0u - v;
    if (ok) *ok = true;
    return static_cast<int32_t>(v);
}

double CString::toDouble(bool* ok) const {
    // Validate the shape, then convert a copy with "." as the separator.
    CString buf;
    const int32_t n = m_length;
    int32_t i = 0;
    bool neg = false;
    if (i < n && (at(0) == '+' || at(0) == '-')) {
        neg = at(0) == '-';
        i = 1;
    }
    auto digit = [this](int32_t k) { return at(k) >= '0' && at(k) <= '9'; };
    // Counts digits on both sides of the separator, so ".5" and "5." pass while a lone "." fails.
    int digits = 0;
    for (; i < n && digit(i); ++i, ++digits) buf.appendChar(static_cast<char>(at(i)));
    // Either separator is stored as a point: "-1,5" leaves "1.5" in buf, and the sign is applied
    // at the end.
    if (i < n && (at(i) == '.' || at(i) == ',')) {
        buf.appendChar('.');
        for (++i; i < n && digit(i); ++i, ++digits) buf.appendChar(static_cast<char>(at(i)));
    }
    bool good = digits > 0;
    if (good && i < n && (at(i) == 'e' || at(i) == 'E')) {
        buf.appendChar('e');
        ++i;
        if (i < n && (at(i) == '+' || at(i) == '-')) buf.appendChar(static_cast<char>(at(i++)));
        int expDigits = 0;
        for (; i < n && digit(i); ++i, ++expDigits) buf.appendChar(static_cast<char>(at(i)));
        if (expDigits == 0) good = false;
    }
    if (i != n) good = false;
    double v = 0;
    if (good) {
        v = platform::parseDoubleC(buf.c8());
    }
    if (ok) *ok = good;
    return good ? (neg ? -v : v) : 0.0;
}

bool CString::toBool(bool def, bool* ok) const {
    if (equals("1") || equals("true")) {
        if (ok) *ok = true;
        return true;
    }
    if (equals("0") || equals("false")) {
        if (ok) *ok = true;
        return false;
    }
    if (ok) *ok = false;
    return def;
}

CString CString::substituteArgs(const CString& tmpl, const CStringArray& args) {
    CString r;
    const int32_t n = tmpl.length();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = tmpl.at(i);
        if (c != '%') {
            r.appendCode(c);
            continue;
        }
        if (i + 1 >= n) break;
        uint32_t d = tmpl.at(++i);
        if (d == '%') {
            r.appendChar('%');
        } else if (d >= '1' && d <= '9' && static_cast<int32_t>(d - '0') <= args.count()) {
            // Only one digit is read, so "%10" is the first argument followed by "0".
            r.append(args[static_cast<int32_t>(d - '1')]);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// CStringArray

CString* CStringArray::add(const CString& s) {
    // The list owns this copy and stores a pointer to it, so the returned string keeps its address
    // while the list grows, until it is removed or cleared.
    CString* p = poolNew<CString>(s);
    m_items.add(p);
    return p;
}

CString* CStringArray::addNew() {
    CString* p = poolNew<CString>();
    m_items.add(p);
    return p;
}

CString* CStringArray::addC(const char* s) {
    CString* p = poolNew<CString>(s);
    m_items.add(p);
    return p;
}

void CStringArray::clear() {
    for (int32_t i = m_items.count() - 1; i >= 0; --i) poolDelete(static_cast<CString*>(m_items[i]));
    m_items.setCount(0);
}

void CStringArray::destroy() {
    clear();
    m_items.clear();
}

void CStringArray::copyConstruct(const CStringArray& o) {
    // Appends to what is there, which is why assign() clears the list first.
    for (int32_t i = 0; i < o.count(); ++i) add(o[i]);
}

void CStringArray::assign(const CStringArray& o) {
    if (&o == this) return;
    clear();
    copyConstruct(o);
}

// Only grows; a smaller n leaves the list unchanged.
void CStringArray::resize(int32_t n) {
    while (count() < n) addNew();
}

void CStringArray::removeAt(int32_t index) {
    // The string is freed first, since its only stored pointer disappears with the slot.
    poolDelete(static_cast<CString*>(m_items[index]));
    m_items.removeAt(index);
}

int32_t CStringArray::indexOf(const CString& s) const {
    for (int32_t i = 0; i < count(); ++i)
        if ((*this)[i] == s) return i;
    return -1;
}

}  // namespace qel

// The framework string: 8-bit (Latin-1) or 32-bit characters, up to 26 8-bit or
// 5 32-bit characters inline, longer text in pooled blocks. A string widens
// itself when a character beyond 255 has to be stored. One thread at a time.
#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace qel {

class CStringArray;

class CString {
public:
    static constexpr int32_t kInlineBytes = 27;

    CString() { m_data = m_inline; }
    CString(const char* s) : CString() { assign(s); }
    CString(const CString& o) : CString() { copy(o); }
    CString(CString&& o) noexcept;
    ~CString() { freeBlock(); }

    CString& operator=(const CString& o) {
        if (this != &o) assignString(o);
        return *this;
    }
    CString& operator=(CString&& o) noexcept;
    CString& operator=(const char* s) {
        assign(s);
        return *this;
    }

    // The shared empty string (never written).
    static const CString& empty();

    // --- storage
    void assign(const char* s);             // 8-bit, length = strlen
    void assign(const char* s, int32_t n);  // 8-bit, n bytes
    void assignWide(const uint32_t* s, int32_t n);
    void copy(const CString& src);  // same width and text, exact block size
    void assignString(const CString& src);
    void assignUtf8(const char* utf8);
    void assignUtf8(const char* utf8, int32_t n);
    void setLength(int32_t n, bool keep);
    void clear() { setLength(0, false); }
    void toWide();
    CString toNarrow() const;
    CString toLower() const;
    // UTF-8 bytes as an 8-bit string; code points that are not Unicode scalar
    // values are dropped.
    CString toUtf8() const;

    // --- access
    int32_t length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    bool isWide() const { return m_wide; }
    bool isInline() const { return m_data == m_inline; }
    int32_t capacity() const { return m_capacity; }
    const char* c8() const { return m_data; }                                          // 8-bit strings only
    const uint32_t* c32() const { return reinterpret_cast<const uint32_t*>(m_data); }  // wide only
    uint32_t at(int32_t i) const {
        return m_wide ? reinterpret_cast<const uint32_t*>(m_data)[i] : static_cast<uint8_t>(m_data[i]);
    }
    void setAt(int32_t i, uint32_t c);

    // --- text
    void append(const CString& s);
    void appendC(const char* s);
    void appendChar(char c);
    void appendCode(uint32_t c);  // widens when c > 255
    CString concat(const CString& s) const;
    CString concat(const char* s) const;
    int compare(const CString& o) const;
    int compareC(const char* s) const;
    bool equals(const char* s) const { return compareC(s) == 0; }
    bool operator==(const CString& o) const { return compare(o) == 0; }
    bool operator!=(const CString& o) const { return compare(o) != 0; }
    bool operator<(const CString& o) const { return compare(o) < 0; }
    CString substring(int32_t start, int32_t count = -1) const;
    int32_t find(const CString& needle, int32_t start = 0) const;
    int32_t findChar(uint32_t c, int32_t start = 0) const;
    int32_t findLast(const CString& needle, int32_t before = -1) const;
    void replace(int32_t index, int32_t count, const CString& text);
    void replaceAll(const CString& needle, const CString& text);
    void split(uint32_t separator, CStringArray& array, bool keepEmpty, bool clearFirst) const;
    // Head and tail at the first ":"; without one the head is empty.
    void splitAt(CString& head, CString& tail) const;
    CString trim() const;
    bool matchWildcard(const CString& pattern, int32_t start = 0) const;

    // --- numbers
    static CString fromInt(int32_t value, int minDigits = 0, int radix = 10);
    static CString fromInt64(int64_t value, int minDigits = 0, int radix = 10);
    static CString fromFixed(int64_t value, int decimals);
    int32_t toInt(int32_t def = 0, bool* ok = nullptr) const;
    // The whole, non-empty text must be the number; else 0 and ok false.
    double toDouble(bool* ok = nullptr) const;
    // "0"/"false" and "1"/"true"; anything else returns def with ok false.
    bool toBool(bool def = false, bool* ok = nullptr) const;

    // "%1".."%9" from args (missing ones vanish), "%%" is "%".
    static CString substituteArgs(const CString& tmpl, const CStringArray& args);

private:
    void freeBlock();
    void ensure(int32_t n, bool keep) { setLength(n, keep); }

    char* m_data;
    int32_t m_capacity = 0;
    int32_t m_length = 0;
    alignas(4) char m_inline[kInlineBytes] = {0};
    bool m_wide = false;
};

// Owning list of strings.
class CStringArray {
public:
    CStringArray() = default;
    CStringArray(const CStringArray& o) { copyConstruct(o); }
    CStringArray& operator=(const CStringArray& o) {
        if (this != &o) assign(o);
        return *this;
    }
    ~CStringArray() { destroy(); }

    CString* add(const CString& s);
    CString* addNew();
    CString* addC(const char* s);
    void clear();    // keeps the item block
    void destroy();  // frees the item block too
    void copyConstruct(const CStringArray& o);
    void assign(const CStringArray& o);
    void resize(int32_t n);
    void removeAt(int32_t index);
    int32_t indexOf(const CString& s) const;

    int32_t count() const { return m_items.count(); }
    int32_t capacity() const { return m_items.capacity(); }
    bool isInline() const { return m_items.isInline(); }
    const CString& operator[](int32_t i) const { return *static_cast<const CString*>(m_items[i]); }
    CString& operator[](int32_t i) { return *static_cast<CString*>(m_items[i]); }

private:
    CPtrArray m_items;
};

}  // namespace qel

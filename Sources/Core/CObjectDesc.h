// Compiled object descriptions: the shared string table, run-time template
// records and a bounds-checked cursor over the element stream.
//
// Payload: u32 N, u32 T (= 4 N + string bytes), N u32 offsets counted from
// byte 8, the NUL-terminated UTF-8 strings, then the root element. Element:
// [u32 class index] u8 kind; kind 0: u16 A, A x (u16 name, u16 value), u16 C,
// C x (u16 tag, u16 name, element); kind != 0: u16 class, u32 L, L body bytes
// (a complete element with its class index). All integers little-endian.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"

namespace qel {

// Bounded reader over description bytes; every read checks the end.
struct CXMLCursor {
    const uint8_t* start = nullptr;  // for offsets in messages
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;

    CXMLCursor() = default;
    CXMLCursor(const uint8_t* data, uint32_t size) : start(data), pos(data), end(data + size) {}

    uint32_t remaining() const { return static_cast<uint32_t>(end - pos); }
    uint32_t offset() const { return static_cast<uint32_t>(pos - start); }
    bool readU8(uint8_t& v);
    bool readU16(uint16_t& v);
    bool readU32(uint32_t& v);
    bool skip(uint32_t n);
};

// The decoded strings of one description, shared by the reader and by every
// template record made from it; freed with its last reference.
class CXMLStringTable {
public:
    static CXMLStringTable* create();
    void retain() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release();

    // In place: the payload stays valid while the table lives (embedded data).
    // `tableEnd` receives 8 + T, the offset of the root element.
    [[nodiscard]] CErrorTrace* attach(const uint8_t* payload, uint32_t size, uint32_t* tableEnd);
    // Copying: reads N, T and the T bytes at the cursor into a pool block.
    [[nodiscard]] CErrorTrace* read(CXMLCursor& cursor);

    int32_t count() const { return m_strings.count(); }
    bool isValid(uint32_t index) const { return index < static_cast<uint32_t>(m_strings.count()); }
    const CString& get(uint32_t index) const { return m_strings[static_cast<int32_t>(index)]; }
    bool isBorrowed() const { return m_borrowed; }

private:
    CXMLStringTable() = default;
    ~CXMLStringTable();
    [[nodiscard]] CErrorTrace* decode(const uint8_t* area, uint32_t count, uint32_t tableBytes);

    std::atomic<int32_t> m_refs{1};
    const uint8_t* m_offsets = nullptr;
    bool m_borrowed = false;
    uint32_t m_count = 0;
    CStringArray m_strings;
    void* m_block = nullptr;  // copied payload, when not borrowed
};

// Reads N, T and the T string bytes at the cursor into the table (copied).
[[nodiscard]] inline CErrorTrace* readXMLStringTable(CXMLStringTable* table, CXMLCursor& cursor) {
    CErrorTrace* e = table->read(cursor);
    return QEL_PASS(e);
}

// A run-time template body held by its holder object.
class CXMLTemplate : public CCheckedObject {
public:
    // Holds a reference on the table; copies the body unless borrowed.
    CXMLTemplate(CXMLStringTable* table, const CString& classId, const uint8_t* body, uint32_t length, bool borrowed);
    ~CXMLTemplate() override;
    CXMLTemplate(const CXMLTemplate&) = delete;
    CXMLTemplate& operator=(const CXMLTemplate&) = delete;

    const uint8_t* body() const { return m_body; }
    uint32_t length() const { return m_length; }
    bool isBorrowed() const { return m_borrowed; }
    const CString& classId() const { return m_classId; }
    CXMLStringTable* table() const { return m_table; }

private:
    const uint8_t* m_body = nullptr;
    uint32_t m_length = 0;
    alignas(8) uint8_t m_inline[64];
    void* m_block = nullptr;
    bool m_borrowed = false;
    CString m_classId;
    CXMLStringTable* m_table = nullptr;
};

// Bytes of a named description. `data` stays valid for as long as the library
// is loaded when `borrowed`; otherwise `block` (from the pools) owns them.
struct CXMLResource {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool borrowed = false;
    void* block = nullptr;

    CXMLResource() = default;
    CXMLResource(const CXMLResource&) = delete;
    CXMLResource& operator=(const CXMLResource&) = delete;
    ~CXMLResource() {
        if (block) memFree(block);
    }
};

// Opens a description by name for CObject::loadXMLData.
using XMLResourceOpener = CErrorTrace* (*)(const CString& name, CXMLResource& out);
// Installs the opener (null restores the default, which reads the name as a
// file path). Set once at start-up, before descriptions are read.
void setXMLResourceOpener(XMLResourceOpener opener);
XMLResourceOpener getXMLResourceOpener();
// The default: the whole file at that path, copied into a pool block.
[[nodiscard]] CErrorTrace* openXMLResourceFile(const CString& path, CXMLResource& out);

}  // namespace qel

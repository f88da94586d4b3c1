/*
 * Decodes the string table of an object description, keeps template bodies for later use and loads
 * named descriptions into memory. Sizes are checked against the cursor before the table bytes are
 * touched, and both ways of loading a table, in place or copied, end in the same decode step. A
 * template holds a reference on its table, so the strings outlive the reader that decoded them.
 * Failures come back as error traces, with null for success.
 */
#include "Core/CObjectDesc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Core/CSystem.h"

namespace qel {

namespace {

const char* kObjectDescDamaged = "@qelstr_CObject_loadXMLData_Damaged Damaged object description (%1 at byte %2).";

// Null until an opener is installed; the getter then hands out the file reader, so its callers get
// a usable function either way.
XMLResourceOpener gOpener = nullptr;

}  // namespace

bool CXMLCursor::readU8(uint8_t& v) {
    if (end - pos < 1) return false;
    v = *pos++;
    return true;
}

// Bytes are combined one by one, so the result depends neither on the host's byte order nor on
// alignment: 0x34 0x12 gives 0x1234. On a short read neither the cursor nor v changes.
bool CXMLCursor::readU16(uint16_t& v) {
    if (end - pos < 2) return false;
    v = static_cast<uint16_t>(pos[0] | (pos[1] << 8));
    pos += 2;
    return true;
}

bool CXMLCursor::readU32(uint32_t& v) {
    if (end - pos < 4) return false;
    v = static_cast<uint32_t>(pos[0]) | (static_cast<uint32_t>(pos[1]) << 8) | (static_cast<uint32_t>(pos[2]) << 16) |
        (static_cast<uint32_t>(pos[3]) << 24);
    pos += 4;
    return true;
}

// Compares in 64 bits before moving, so a large n cannot push pos past end.
bool CXMLCursor::skip(uint32_t n) {
    if (static_cast<uint64_t>(end - pos) < n) return false;
    pos += n;
    return true;
}

// --- string table

CXMLStringTable* CXMLStringTable::create() { return new (memAlloc(sizeof(CXMLStringTable))) CXMLStringTable(); }

void CXMLStringTable::release() {
    // The acquire-release decrement lets the thread that drops the last reference see the other
    // threads' writes before it destroys the table. The memory came from memAlloc with placement
    // new, hence the explicit destructor call and memFree instead of delete.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        this->~CXMLStringTable();
        memFree(this);
    }
}

CXMLStringTable::~CXMLStringTable() {
    if (m_block) memFree(m_block);
}

CErrorTrace* CXMLStringTable::decode(const uint8_t* area, uint32_t count, uint32_t tableBytes) {
    // area = the offset array; tableBytes = T. Offsets must point into the
    // string area and every string must end inside it.
    m_strings.clear();
    m_offsets = area;
    m_count = count;
    const uint32_t stringsStart = 4 * count;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* p = area + 4 * k;
        uint32_t off = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        // Offsets count from the start of the offset array. With count 2 and tableBytes 12 the
        // array fills bytes 0 to 7, so only 8 to 11 are accepted.
        if (off < stringsStart || off >= tableBytes)
            return QEL_ERROR(kObjectDescDamaged, "string offset", CString::fromInt64(8 + 4 * static_cast<int64_t>(k)));
        // The search is limited to the table; the check above guarantees at least one byte to look
        // at.
        const void* nul = std::memchr(area + off, 0, tableBytes - off);
        if (!nul)
            return QEL_ERROR(kObjectDescDamaged, "unterminated string",
                             CString::fromInt64(8 + static_cast<int64_t>(off)));
        CString* s = m_strings.addNew();
        s->assignUtf8(reinterpret_cast<const char*>(area + off),
                      static_cast<int32_t>(static_cast<const uint8_t*>(nul) - (area + off)));
    }
    return nullptr;
}

CErrorTrace* CXMLStringTable::attach(const uint8_t* payload, uint32_t size, uint32_t* tableEnd) {
    CXMLCursor c(payload, size);
    uint32_t n = 0, t = 0;
    if (!c.readU32(n) || !c.readU32(t)) return QEL_ERROR(kObjectDescDamaged, "string table header", "0");
    // The product is taken in 64 bits: n = 0x40000000 would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(n) * 4 > t || t > c.remaining())
        return QEL_ERROR(kObjectDescDamaged, "string table size", "0");
    if (m_block) {
        memFree(m_block);
        m_block = nullptr;
    }
    m_borrowed = true;
    CErrorTrace* e = decode(payload + 8, n, t);
    if (e) return QEL_PASS(e);
    *tableEnd = 8 + t;
    return nullptr;
}

CErrorTrace* CXMLStringTable::read(CXMLCursor& cursor) {
    uint32_t n = 0, t = 0;
    const uint32_t at = cursor.offset();
    if (!cursor.readU32(n) || !cursor.readU32(t))
        return QEL_ERROR(kObjectDescDamaged, "string table header", CString::fromInt64(at));
    if (static_cast<uint64_t>(n) * 4 > t || t > cursor.remaining())
        return QEL_ERROR(kObjectDescDamaged, "string table size", CString::fromInt64(at));
    // The old block goes before the copy, so the cursor must not point into it.
    if (m_block) memFree(m_block);
    m_block = memAlloc(t ? t : 1);
    m_borrowed = false;
    std::memcpy(m_block, cursor.pos, t);
    // Cannot fail, as t was checked against the remaining bytes; the cursor stands behind the
    // table even if decoding then fails.
    cursor.skip(t);
    CErrorTrace* e = decode(static_cast<const uint8_t*>(m_block), n, t);
    return QEL_PASS(e);
}

// --- template records

CXMLTemplate::CXMLTemplate(CXMLStringTable* table, const CString& classId, const uint8_t* body, uint32_t length,
                           bool borrowed)
    : m_length(length), m_borrowed(borrowed), m_classId(classId), m_table(table) {
    m_table->retain();
    if (borrowed) {
        m_body = body;
    } else if (length <= sizeof m_inline) {
        std::memcpy(m_inline, body, length);
        m_body = m_inline;
    } else {
        m_block = memAlloc(length);
        std::memcpy(m_block, body, length);
        m_body = static_cast<const uint8_t*>(m_block);
    }
}

CXMLTemplate::~CXMLTemplate() {
    if (m_block) memFree(m_block);
    m_table->release();
}

// --- resources

void setXMLResourceOpener(XMLResourceOpener opener) { gOpener = opener; }

XMLResourceOpener getXMLResourceOpener() { return gOpener ? gOpener : openXMLResourceFile; }

CErrorTrace* openXMLResourceFile(const CString& path, CXMLResource& out) {
    CString utf8 = path.toUtf8();
    FILE* f = std::fopen(utf8.c8(), "rb");
    if (!f)
        return QEL_ERROR("@qelstr_CObject_openXMLResourceFile_Open Unable to open file '%1' (%2).", path,
                         CSystem::errorText(errno));
    CErrorTrace* e = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size > 0x7FFFFFFFL || std::fseek(f, 0, SEEK_SET) != 0) {
        e = QEL_ERROR("@qelstr_CObject_openXMLResourceFile_Size Unable to read the size of file '%1'.", path);
    } else {
        // An empty file still gets a one-byte block and succeeds with size 0.
        void* block = memAlloc(size ? static_cast<size_t>(size) : 1);
        if (std::fread(block, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
            memFree(block);
            e = QEL_ERROR("@qelstr_CObject_openXMLResourceFile_Read Unable to read file '%1'.", path);
        } else {
            // The output is replaced only after a complete read, so a failure leaves its earlier
            // contents in place.
            if (out.block) memFree(out.block);
            out.block = block;
            out.data = static_cast<const uint8_t*>(block);
            out.size = static_cast<uint32_t>(size);
            out.borrowed = false;
        }
    }
    std::fclose(f);
    return e;
}

}  // namespace qel

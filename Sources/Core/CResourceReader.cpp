/*
 * Serves named byte blocks from a process-wide map, or files at absolute paths, through one stream
 * interface. Tables have to be entered in the map before a name is looked up; a name the map lacks
 * falls through to the file system. The reader owns a single inner stream, picked when a name is
 * opened, and hands its stream calls on to it. The XML opener sits on top of the reader: it lends
 * out a pointer when the bytes already lie in lasting memory and otherwise copies them into a heap
 * block.
 */
#include "Core/CResourceReader.h"

#include "Core/CFileReader.h"
#include "Core/CMap.h"

namespace qel {

namespace {

// A function-local static is built on first use, so a table registered from another static
// initializer still finds a constructed map.
CStringMap<CResourceEntry>& resourceMap() {
    static CStringMap<CResourceEntry> map;
    return map;
}

const CResourceTableEntry* gAppTable = nullptr;

}  // namespace

void resourceRegisterTable(const CResourceTableEntry* table) {
    if (!table) return;
    CStringMap<CResourceEntry>& map = resourceMap();
    // Only the blob pointer is stored, so the blob must stay valid as long as the map is read. The
    // loop stops at the null blob; a table without that last entry would be read past its end.
    for (const CResourceTableEntry* e = table; e->blob; ++e) map.findOrInsert(CString(e->name))->value.blob = e->blob;
}

const CResourceEntry* resourceFind(const CString& name) { return resourceMap().get(name); }

int32_t resourceCount() { return resourceMap().count(); }

void resourceSetAppTable(const CResourceTableEntry* table) { gAppTable = table; }

const CResourceTableEntry* resourceGetAppTable() { return gAppTable; }

CErrorTrace* resourceOpenXML(const CString& name, CXMLResource& out) {
    CResourceReader reader;
    CErrorTrace* e = reader.open(name);
    if (e) return QEL_PASS(e);
    int64_t size = 0;
    e = reader.getSize(size);
    // The bound keeps the later casts to int32_t and uint32_t exact.
    if (!e && (size < 0 || size > 0x7FFFFFFF))
        e = QEL_ERROR("@qelstr_CResourceReader_openXML_Size Resource '%1' is too large.", name);
    if (e) return QEL_PASS(e);
    // The reader is a local, so the pointer may leave this function only because direct data
    // outlasts its stream. An embedded resource of size 0 gives null here and takes the block path
    // below.
    if (const uint8_t* direct = reader.getDirectData()) {
        out.data = direct;
        out.size = static_cast<uint32_t>(size);
        out.borrowed = true;
        return nullptr;
    }
    // An empty resource asks for one byte, so that a null result can be read as lack of memory.
    void* block = memTryAlloc(size ? static_cast<size_t>(size) : 1);
    if (!block)
        return QEL_ERROR("@qelstr_CResourceReader_openXML_OutOfMemory Not enough memory for resource '%1'.", name);
    e = reader.read(block, static_cast<int32_t>(size));
    if (e) {
        memFree(block);
        return QEL_PASS(e);
    }
    // The old block goes only after the read has succeeded; a failure above leaves `out` as the
    // caller passed it.
    if (out.block) memFree(out.block);
    out.block = block;
    out.data = static_cast<const uint8_t*>(block);
    out.size = static_cast<uint32_t>(size);
    out.borrowed = false;
    return nullptr;
}

// ---------------------------------------------------------------------------

const uint8_t* CMemoryReaderStatic::getDirectData() { return m_position < m_size ? m_data + m_position : nullptr; }

CResourceReader::~CResourceReader() { closeInner(); }

// The pointer is cleared after the delete, so a later call reports that nothing is open instead of
// using a deleted stream.
void CResourceReader::closeInner() {
    delete m_inner;
    m_inner = nullptr;
    m_embedded = false;
}

CErrorTrace* CResourceReader::noStream() { return QEL_ERROR("@qelstr_CResourceReader_NotOpen No resource is open."); }

CErrorTrace* CResourceReader::open(const CString& name) {
    closeInner();
    if (const CResourceEntry* r = resourceFind(name)) {
        m_inner = new CMemoryReaderStatic(r->data(), static_cast<int32_t>(r->size()));
        m_embedded = true;
        return nullptr;
    }
    if (name.isEmpty() || name.at(0) != '/')
        return QEL_ERROR("@qelstr_CResourceReader_open_NotFound Resource '%1' not found.", name);
    CFileReader* file = new CFileReader();
    // Owned before the open is tried: if that fails, the file object is still released by the next
    // open or by the destructor.
    m_inner = file;
    CErrorTrace* e = file->open(name, false);
    return QEL_PASS(e);
}

// With nothing open this answers null, which callers already take as "no direct data"; the calls
// below return an error instead.
const uint8_t* CResourceReader::getDirectData() { return m_inner ? m_inner->getDirectData() : nullptr; }

CErrorTrace* CResourceReader::skip(int32_t count) {
    if (!m_inner) return noStream();
    CErrorTrace* e = m_inner->skip(count);
    return QEL_PASS(e);
}

CErrorTrace* CResourceReader::read(void* dest, int32_t count) {
    if (!m_inner) return noStream();
    CErrorTrace* e = m_inner->read(dest, count);
    return QEL_PASS(e);
}

CErrorTrace* CResourceReader::readAvailable(void* dest, int32_t& count) {
    if (!m_inner) return noStream();
    CErrorTrace* e = m_inner->readAvailable(dest, count);
    return QEL_PASS(e);
}

CErrorTrace* CResourceReader::getPosition(int64_t& pos) {
    if (!m_inner) return noStream();
    CErrorTrace* e = m_inner->getPosition(pos);
    return QEL_PASS(e);
}

CErrorTrace* CResourceReader::setPosition(int64_t pos) {
    if (!m_inner) return noStream();
    CErrorTrace* e = m_inner->setPosition(pos);
    return QEL_PASS(e);
}

CErrorTrace* CResourceReader::getSize(int64_t& size) {
    if (!m_inner) return noStream();
    CErrorTrace* e = m_inner->getSize(size);
    return QEL_PASS(e);
}

}  // namespace qel

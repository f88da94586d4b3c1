// Embedded resources: named, read-only byte blocks compiled into the library,
// entered by name in a process-wide map at start-up and read in place.
//
// Names are exact keys (case matters). A name that is not in the map is opened
// as a file only when it is an absolute path: the host's working directory is
// never searched.
#pragma once

#include <cstdint>
#include <cstring>

#include "Core/CMemoryReader.h"
#include "Core/CObjectDesc.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// One entry of a resource table. The blob is a little-endian u32 byte count N
// followed by the N bytes; a table ends with an entry whose blob is null.
struct CResourceTableEntry {
    const uint8_t* blob;
    const char* name;
};

// The size is read from the blob when asked for, so that entering a table
// touches no blob.
struct CResourceEntry {
    const uint8_t* blob = nullptr;

    const uint8_t* data() const { return blob + 4; }
    uint32_t size() const {
        uint32_t n;
        std::memcpy(&n, blob, 4);
        return n;
    }
};

// Enters every entry of the table in the map, in order; a name given twice
// keeps the later blob. Start-up only (tests also register tables of their
// own before they read them); the map is read without a lock.
void resourceRegisterTable(const CResourceTableEntry* table);
// The entry of a name, or null.
const CResourceEntry* resourceFind(const CString& name);
int32_t resourceCount();

// The table that the application registers at start-up (null: none). Set by
// the library's start-up code before the application is created.
void resourceSetAppTable(const CResourceTableEntry* table);
const CResourceTableEntry* resourceGetAppTable();

// The table of the resources built under resources/ (library qel_resources,
// linked into plug-in modules and the tests that read them).
const CResourceTableEntry* resourceEmbeddedTable();

// Opener of compiled descriptions for CObject::loadXMLData: embedded
// descriptions are served in place (borrowed), files are read into a block.
[[nodiscard]] CErrorTrace* resourceOpenXML(const CString& name, CXMLResource& out);

// A memory reader over bytes that stay valid while the library is loaded;
// created with the general allocator (it is not pooled).
class CMemoryReaderStatic : public CMemoryReader {
public:
    using CMemoryReader::CMemoryReader;
    // The byte at the current position (null at the end); may be kept while
    // the library is loaded.
    const uint8_t* getDirectData() override;
};

// Reads one resource: an embedded one from memory without copying, or a file.
// Usually a local value; one thread at a time.
class CResourceReader : public CPosInputStream {
public:
    CResourceReader() = default;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;
    ~CResourceReader() override;

    // Closes what is open, then opens the name: the embedded resource of that
    // name, else the file at that absolute path. A relative name missing from
    // the map fails. After a failed file open the reader stays unusable until
    // it is opened again.
    [[nodiscard]] CErrorTrace* open(const CString& name);
    bool isEmbedded() const { return m_embedded; }

    const uint8_t* getDirectData() override;
    [[nodiscard]] CErrorTrace* skip(int32_t count) override;
    [[nodiscard]] CErrorTrace* read(void* dest, int32_t count) override;
    [[nodiscard]] CErrorTrace* readAvailable(void* dest, int32_t& count) override;
    [[nodiscard]] CErrorTrace* getPosition(int64_t& pos) override;
    [[nodiscard]] CErrorTrace* setPosition(int64_t pos) override;
    [[nodiscard]] CErrorTrace* getSize(int64_t& size) override;

private:
    void closeInner();
    [[nodiscard]] CErrorTrace* noStream();

    CPosInputStream* m_inner = nullptr;
    bool m_embedded = false;
};

}  // namespace qel

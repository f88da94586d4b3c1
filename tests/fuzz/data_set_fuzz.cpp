// Fuzz target of the data set loaders and the stream readers under them. The
// first byte picks the source: a memory buffer, an embedded resource or a
// file read through the resource reader. The record is a list of typed fields
// (count, then per field a kind byte and its value: integers, doubles, tags,
// strings, fixed strings, data items, zlib and LZ4 blocks), read with the
// stream primitives. A record read must save, load and save again into the
// same bytes, from any of the sources.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/CResourceReader.h"
#include "FuzzDataSet.h"
#include "FuzzUtil.h"

namespace {

using namespace qel;
using fuzz::CFieldDataSet;
using fuzz::check;

// The embedded resource "fuzz/data.fzds", replaced by each input.
void registerResource(const uint8_t* data, size_t size) {
    static std::unique_ptr<std::vector<uint8_t>> current;
    auto blob = std::make_unique<std::vector<uint8_t>>(4 + size);
    const uint32_t n = static_cast<uint32_t>(size);
    std::memcpy(blob->data(), &n, 4);
    if (size) std::memcpy(blob->data() + 4, data, size);
    const CResourceTableEntry table[] = {{blob->data(), "fuzz/data.fzds"}, {nullptr, ""}};
    resourceRegisterTable(table);
    current = std::move(blob);
}

std::vector<uint8_t> saved(const CDataSet& set) {
    CByteBuffer buffer;
    check(CDataSet::saveBuffer(set, buffer) == nullptr);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x100000) return 0;
    const uint8_t* record = data + 1;
    const size_t n = size - 1;
    CFieldDataSet set;
    CErrorTrace* e = nullptr;
    switch (data[0] % 3) {
        case 0: {
            CByteBuffer buffer;
            fuzz::fillBuffer(buffer, std::string(reinterpret_cast<const char*>(record), n));
            e = CDataSet::loadMemory(set, buffer);
            break;
        }
        case 1:
            registerResource(record, n);
            e = CDataSet::loadResource(set, CString("fuzz/data.fzds"));
            break;
        default: {
            const std::string path = fuzz::tempFolder() + "data.fzds";
            fuzz::writeFile(path, record, n);
            e = CDataSet::loadResource(set, fuzz::utf8String(path));
            break;
        }
    }
    if (e) {
        errorTraceFree(e);
        return 0;
    }
    const std::vector<uint8_t> first = saved(set);
    CByteBuffer buffer;
    check(CDataSet::saveBuffer(set, buffer) == nullptr);
    CFieldDataSet again;
    check(CDataSet::loadMemory(again, buffer) == nullptr);
    check(saved(again) == first);
    // The same bytes through the resource reader, in memory and from a file.
    registerResource(first.data(), first.size());
    CFieldDataSet fromResource;
    check(CDataSet::loadResource(fromResource, CString("fuzz/data.fzds")) == nullptr);
    check(saved(fromResource) == first);
    const std::string path = fuzz::tempFolder() + "saved.fzds";
    check(CDataSet::saveFile(set, fuzz::utf8String(path)) == nullptr);
    CFieldDataSet fromFile;
    check(CDataSet::loadResource(fromFile, fuzz::utf8String(path)) == nullptr);
    check(saved(fromFile) == first);
    return 0;
}

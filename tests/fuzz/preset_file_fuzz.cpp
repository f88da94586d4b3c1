// Fuzz target of the preset files: preset and colour-scheme files (one
// compressed 'aprs' block) and bank files (one 'abnk' block), loaded as the
// preset manager and the quick preset selector load the file the user chose.
// The first byte picks preset or bank (bit 0) and whether the rest is the
// file or the record, which is then wrapped in a valid block (bit 1), so that
// the record reader is reached past the block's check. A failed load keeps
// what the object
// held; a loaded one holds no more entries than allowed and saves, loads and
// saves again into the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CWriteSeqBuffer.h"
#include "FuzzUtil.h"

namespace {

using namespace qel;
using fuzz::check;

template <class T>
std::vector<uint8_t> saved(const T& object) {
    CWriteSeqBuffer out;
    check(object.save(out) == nullptr);
    return fuzz::bytesOf(out);
}

void checkEntries(const CAudioPreset& preset) {
    check(preset.getEntryCount() <= CAudioPreset::kMaxEntries);
    for (const auto& node : preset.entries()) check(node.value && node.value->size() >= 0);
}

void checkEntries(const CAudioPresetBank& bank) {
    for (const CAudioPreset* p : bank.presets) checkEntries(*p);
}

// Loads through a file, saves it through a file, loads that again: the
// records must match.
template <class T>
void checkRoundTrip(const T& object, const std::string& path) {
    check(object.saveFile(fuzz::utf8String(path)) == nullptr);
    T again;
    check(again.loadFile(fuzz::utf8String(path)) == nullptr);
    check(saved(again) == saved(object));
}

// Loads the file into an object that held `before`; a failure keeps it.
template <class T>
void checkLoad(T& object, const std::string& path, const std::string& copy) {
    const std::vector<uint8_t> before = saved(object);
    if (CErrorTrace* e = object.loadFile(fuzz::utf8String(path))) {
        check(e->lines.count() >= 1);
        errorTraceFree(e);
        check(saved(object) == before);
        return;
    }
    checkEntries(object);
    checkRoundTrip(object, copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x100000) return 0;
    const bool isBank = data[0] % 2 == 1;
    const std::string path = fuzz::tempFolder() + (isBank ? "input.cbf" : "input.cpf");
    if (data[0] & 2) {
        CByteBuffer record;
        fuzz::fillBuffer(record, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        CWriteSeqBuffer block;
        check(block.writeCompressedData(record, makeTag(isBank ? "abnk" : "aprs")) == nullptr);
        const std::vector<uint8_t> bytes = fuzz::bytesOf(block);
        fuzz::writeFile(path, bytes.data(), bytes.size());
    } else {
        fuzz::writeFile(path, data + 1, size - 1);
    }
    const std::string copy = fuzz::tempFolder() + "copy.bin";
    if (isBank) {
        CAudioPresetBank bank;
        bank.name = "kept";
        bank.presets.resize(1);
        bank.presets[0]->setEntry(CString("k"), "v", 1);
        checkLoad(bank, path, copy);
    } else {
        CAudioPreset preset;
        preset.name = "kept";
        preset.setEntry(CString("k"), "v", 1);
        checkLoad(preset, path, copy);
    }
    return 0;
}

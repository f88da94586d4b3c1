// Fuzz target of the parameter block readers. The first byte picks the
// reader: value records of number (element size 1 or 3), string and raw
// blocks, value blocks (applied to a block of their header), preset and bank
// records, and their compressed forms; the entries of a preset read are
// read again as value records of each data type. Whatever is read must keep
// every string or raw id naming an item, must hold no more item bytes than
// its input and must write out again.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace {

using namespace qel;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Bytes held by the items of a set (characters of a text).
int64_t itemBytes(const CAudioParamData& data) {
    int64_t n = 0;
    for (auto& node : data.items()) {
        const CAudioParamDataItem* item = node.value.get();
        n += item->getType() == CAudioParamDataItem::kRaw
                 ? static_cast<const CAudioParamDataItemRaw*>(item)->bytes.size()
                 : static_cast<const CAudioParamDataItemString*>(item)->text.length();
    }
    return n;
}

// `copies`: how often the block may hold each item of its input (a whole
// value block keeps its items as defaults and as group 0).
void checkStorage(const CAudioParamStorage& s, int64_t inputBytes, int64_t copies = 1) {
    for (int32_t g = 0; g < s.getGroupCount(); ++g)
        for (int32_t i = 0; i < s.getElementCount(g); ++i)
            if (s.getDataType() != CAudioParamStorage::kNumber)
                check(s.getData().hasItem(roundToId(s.getValue(g, i, 0))));
    // Items come from the input, each once: a small input never expands
    // (4: the text a record reader's block holds before the read).
    check(itemBytes(s.getData()) <= copies * inputBytes + 4);
    CWriteSeqBuffer out;
    check(s.saveBlock(out, -1) == nullptr);
}

void readStorage(CMemoryReader& in, int32_t elementSize, int32_t dataType) {
    int64_t size = 0;
    errorTraceFree(in.getSize(size));
    CAudioParamStorage s;
    s.reset(elementSize, dataType, false, false);
    s.storeValue(0, 0, 0, dataType == CAudioParamStorage::kNumber ? 1.0 : s.getData().addString("live"));
    errorTraceFree(s.load(in));
    checkStorage(s, size);
}

// Each entry as the value record of a number, string and raw parameter.
void readEntries(const CAudioPreset& preset) {
    for (auto& node : preset.entries()) {
        const CByteBuffer& entry = *node.value;
        for (int32_t dataType : {CAudioParamStorage::kNumber, CAudioParamStorage::kString, CAudioParamStorage::kRaw}) {
            CAudioParamStorage s;
            s.reset(1, dataType, false, false);
            errorTraceFree(CAudioPreset::readEntry(entry, s, nullptr));
            checkStorage(s, entry.size());
        }
    }
}

void readEntries(const CAudioPresetBank& bank) {
    for (int32_t i = 0; i < bank.presets.count(); ++i) readEntries(*bank.presets[i]);
}

void readValueBlock(CMemoryReader& in) {
    CAudioParamValueBuffer buffer;
    CAudioParamUpdate u;
    CErrorTrace* e = CAudioParamStorage::loadValues(buffer, in, u, nullptr);
    if (e) {
        errorTraceFree(e);
        return;
    }
    CAudioParamStorage s;
    s.reset(u.elementSize, u.dataType, u.singleGroup, u.singleElement);
    check(s.applyChange(u));
    int64_t size = 0;
    errorTraceFree(in.getSize(size));
    checkStorage(s, size, 2);
    CWriteSeqBuffer out;
    check(CAudioParamStorage::save(u, out) == nullptr);
}

template <class R>
void readRecord(CMemoryReader& in, bool compressed) {
    R r;
    CErrorTrace* e = compressed ? r.loadCompressed(in) : r.load(in);
    if (e) {
        errorTraceFree(e);
        return;
    }
    CWriteSeqBuffer out;
    check(r.save(out) == nullptr);
    readEntries(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x1000000) return 0;
    CMemoryReader in(data + 1, static_cast<int32_t>(size - 1));
    switch (data[0] % 9) {
        case 0:
            readStorage(in, 1, CAudioParamStorage::kNumber);
            break;
        case 1:
            readStorage(in, 3, CAudioParamStorage::kNumber);
            break;
        case 2:
            readStorage(in, 1, CAudioParamStorage::kString);
            break;
        case 3:
            readStorage(in, 1, CAudioParamStorage::kRaw);
            break;
        case 4:
            readValueBlock(in);
            break;
        case 5:
            readRecord<CAudioPreset>(in, false);
            break;
        case 6:
            readRecord<CAudioPresetBank>(in, false);
            break;
        case 7:
            readRecord<CAudioPreset>(in, true);
            break;
        default:
            readRecord<CAudioPresetBank>(in, true);
            break;
    }
    return 0;
}

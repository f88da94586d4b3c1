// Fuzz target of the parameter block readers. The first byte picks the
// reader: value records of number (element size 1 or 3), string and raw
// blocks, value blocks (applied to a block of their header), preset and bank
// records, and their compressed forms. Whatever is read must keep every
// string or raw id naming an item and must write out again.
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

void checkStorage(const CAudioParamStorage& s) {
    for (int32_t g = 0; g < s.getGroupCount(); ++g)
        for (int32_t i = 0; i < s.getElementCount(g); ++i)
            if (s.getDataType() != CAudioParamStorage::kNumber)
                check(s.getData().hasItem(roundToId(s.getValue(g, i, 0))));
    CWriteSeqBuffer out;
    check(s.saveBlock(out, -1) == nullptr);
}

void readStorage(CMemoryReader& in, int32_t elementSize, int32_t dataType) {
    CAudioParamStorage s;
    s.reset(elementSize, dataType, false, false);
    s.storeValue(0, 0, 0, dataType == CAudioParamStorage::kNumber ? 1.0 : s.getData().addString("live"));
    errorTraceFree(s.load(in));
    checkStorage(s);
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
    checkStorage(s);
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x1000000) return 0;
    CMemoryReader in(data + 1, static_cast<int32_t>(size - 1));
    switch (data[0] % 9) {
        case 0: readStorage(in, 1, CAudioParamStorage::kNumber); break;
        case 1: readStorage(in, 3, CAudioParamStorage::kNumber); break;
        case 2: readStorage(in, 1, CAudioParamStorage::kString); break;
        case 3: readStorage(in, 1, CAudioParamStorage::kRaw); break;
        case 4: readValueBlock(in); break;
        case 5: readRecord<CAudioPreset>(in, false); break;
        case 6: readRecord<CAudioPresetBank>(in, false); break;
        case 7: readRecord<CAudioPreset>(in, true); break;
        default: readRecord<CAudioPresetBank>(in, true); break;
    }
    return 0;
}

// Fuzz target of the preset lists ('alst' item content). The input is read
// by the list reader the registries use and, as the state names of a
// parameter ("@item"), by the reader of the parameter definitions: both must
// accept the same inputs and see the same presets. A failed read keeps the
// earlier list; a list read writes out and reads back into the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPresetList.h"
#include "Core/CMemoryReader.h"
#include "FuzzUtil.h"

namespace {

using namespace qel;
using fuzz::check;

const uint8_t* gItem = nullptr;
int32_t gItemSize = 0;

CErrorTrace* readItem(bool, const CString&, CByteBuffer& data) {
    data.resize(gItemSize);
    if (gItemSize > 0) std::memcpy(data.data(), gItem, static_cast<size_t>(gItemSize));
    return nullptr;
}

// The state name and short name a preset name gives.
void namesOf(const CString& presetName, CString& name, CString& shortName) {
    CString head, shown;
    if (presetName.findChar(':') >= 0)
        presetName.splitAt(head, shown);
    else
        shown = presetName;
    CStringArray parts;
    shown.split(';', parts, false, true);
    if (parts.count() == 0) {
        name = CString();
        shortName = CString();
    } else if (parts.count() == 1) {
        name = shown.trim();
        shortName = name.substring(0, 7);
    } else {
        name = parts[0].trim();
        shortName = parts[1].trim().substring(0, 7);
    }
}

std::vector<uint8_t> saveList(const CAudioPresetBank& bank) {
    CWriteSeqBuffer out;
    check(out.writeInt32(1) == nullptr);
    check(bank.save(out) == nullptr);
    return fuzz::bytesOf(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x1000000) return 0;
    CByteBuffer item;
    fuzz::fillBuffer(item, std::string(reinterpret_cast<const char*>(data), size));

    CAutoPtr<CAudioPresetBank> list(poolNew<CAudioPresetBank>());
    CAudioPresetBank* const earlier = list.get();
    CErrorTrace* e = presetListLoadFirst(item, list);
    const bool listRead = e == nullptr;
    errorTraceFree(e);
    int32_t count = 0;
    if (size >= 4) std::memcpy(&count, data, 4);
    // No list, or a failure: the earlier list stays.
    if (!listRead || size == 0 || count < 1) check(list.get() == earlier);

    gItem = data;
    gItemSize = static_cast<int32_t>(size);
    CAudioParamInfo::setPresetListReader(readItem);
    CAudioParamInfo info;
    e = info.parseStateNames(nullptr, CString("@fuzz-list"));
    const bool namesRead = e == nullptr;
    errorTraceFree(e);
    CAudioParamInfo::setPresetListReader(nullptr);

    if (size == 0) {
        check(!namesRead);
        return 0;
    }
    check(namesRead == listRead);
    if (!listRead) return 0;
    if (count < 1) {
        check(info.stateNames.count() == 0);
        return 0;
    }
    const CAudioPresetBank& bank = *list;
    check(info.stateNames.count() == bank.presets.count());
    check(info.shortStateNames.count() == bank.presets.count());
    for (int32_t i = 0; i < bank.presets.count(); ++i) {
        CString name, shortName;
        namesOf(bank.presets[i]->name, name, shortName);
        check(info.stateNames[i] == name && info.shortStateNames[i] == shortName);
    }

    const std::vector<uint8_t> saved = saveList(bank);
    CByteBuffer again;
    fuzz::fillBuffer(again, std::string(saved.begin(), saved.end()));
    CAutoPtr<CAudioPresetBank> reread;
    check(presetListLoadFirst(again, reread) == nullptr && reread.get());
    check(saveList(*reread) == saved);
    return 0;
}

// Fuzz target of the parameter information records ("update-param-info").
// The input is read into a new record and, in place, into a record that held
// another parameter's information (as the interface side reloads it). A
// record read must save; saving, loading and saving again gives the same
// bytes; and the record reloaded in place must save as the new one does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CMemoryReader.h"
#include "FuzzTree.h"

namespace {

using namespace qel;
using fuzz::check;

std::vector<uint8_t> saved(const CAudioParamInfo& info) {
    CWriteSeqBuffer out;
    check(info.save(out) == nullptr);
    return fuzz::bytesOf(out);
}

// A record of the shared tree's three-value parameter.
const std::vector<uint8_t>& bandRecord() {
    static const std::vector<uint8_t> bytes = [] {
        auto* def = dynamic_cast<CAudioParamDef*>(fuzz::sharedTree()->findObject("shared::audio.params.band"));
        check(def != nullptr);
        return saved(def->getInfo());
    }();
    return bytes;
}

// Loads with loadShared: on failure no record is left.
CAudioParamInfo* load(CAudioParamInfo* info, const uint8_t* data, size_t size) {
    CMemoryReader in(data, static_cast<int32_t>(size));
    CErrorTrace* e = CAudioParamInfo::loadShared(info, in);
    if (e) {
        check(info == nullptr);
        errorTraceFree(e);
        return nullptr;
    }
    check(info != nullptr);
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x1000000) return 0;
    fuzz::sharedTree();
    const std::vector<uint8_t>& band = bandRecord();

    CAudioParamInfo* fresh = load(nullptr, data, size);
    CAudioParamInfo* reloaded = load(nullptr, band.data(), band.size());
    check(reloaded != nullptr);
    reloaded = load(reloaded, data, size);
    check((fresh != nullptr) == (reloaded != nullptr));
    if (!fresh) return 0;

    const std::vector<uint8_t> first = saved(*fresh);
    check(saved(*reloaded) == first);
    CAudioParamInfo* again = load(nullptr, first.data(), first.size());
    check(again != nullptr);
    check(saved(*again) == first);
    check(again->converters.count() == again->elementSize && fresh->converters.count() == fresh->elementSize);
    poolDelete(fresh);
    poolDelete(reloaded);
    poolDelete(again);
    return 0;
}

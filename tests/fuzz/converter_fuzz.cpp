// Fuzz target of the converters' text parsing. The input builds one converter
// of a class it picks, with attributes it gives, and a one-position parameter
// info with a range, state names and a switch value read from its texts, as
// a definition does; the remaining pieces are texts to read. A clamped result
// must lie in the range and never be NaN; every text result must format.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAttrMap.h"
#include "FuzzTree.h"

namespace {

using namespace qel;
using fuzz::check;

const char* const kClasses[] = {"audio:cvt-bw",      "audio:cvt-enum", "audio:cvt-freq", "audio:cvt-gain",
                                "audio:cvt-percent", "audio:cvt-real", "audio:cvt-text", "audio:cvt-time"};
const char* const kAttrs[] = {"label",  "is-discrete", "decimals",   "scale-power", "scale-threshold", "scale",
                              "is-log", "is-exact",    "is-precise", "is-boolean",  "state-names"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000) return 0;
    fuzz::sharedTree();
    fuzz::CFuzzInput in(data, size);
    const char* classId = kClasses[in.u8() % 8];
    CAttrMap attrs;
    for (int32_t n = in.u8() % 8; n > 0; --n) {
        const char* name = kAttrs[in.u8() % (sizeof kAttrs / sizeof kAttrs[0])];
        attrs.setText(name, fuzz::utf8String(in.piece()));
    }
    const CString minText = fuzz::utf8String(in.piece());
    const CString maxText = fuzz::utf8String(in.piece());
    const CString stateNames = fuzz::utf8String(in.piece());
    const CString switchValues = fuzz::utf8String(in.piece());
    const CString switchNames = fuzz::utf8String(in.piece());

    CObject* root = new CObject();
    root->initRoot(nullptr);
    CAudioParamConverter* converter = nullptr;
    CErrorTrace* e = root->createChild(&converter, classId, "cvt", false, &attrs);
    CAudioParamInfo info;
    if (!e) {
        info.elementSize = 1;
        info.converters.add(converter);
        e = info.parseMinMaxValues(minText, maxText);
    }
    if (!e && !(stateNames.length() > 0 && stateNames.at(0) == '@')) e = info.parseStateNames(nullptr, stateNames);
    if (e) {
        errorTraceFree(e);
        root->destroy();
        return 0;
    }
    info.parseSwitchValues(switchValues, switchNames);

    double lo = info.getMin(0), hi = info.getMax(0);
    check(!std::isnan(lo) && !std::isnan(hi));
    if (lo > hi) std::swap(lo, hi);
    for (int32_t k = 0; k < 32 && in.left() > 0; ++k) {
        const CString text = fuzz::utf8String(in.piece());
        bool ok = false;
        const double v = converter->textToClampedPlain(info, 0, text, &ok);
        check(!std::isnan(v) && v >= lo && v <= hi);
        bool plainOk = false;
        const double plain = converter->textToPlain(info, 0, text, &plainOk);
        for (int32_t mode = kTextNormal; mode <= kTextPrecise; ++mode) {
            converter->valueToText(info, 0, nullptr, mode, v);
            converter->valueToText(info, 0, nullptr, mode, plain);
        }
    }
    root->destroy();
    return 0;
}

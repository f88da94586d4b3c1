// A host stream in memory for tests: one position shared by reads and writes,
// with the ways real host streams misbehave switchable.
#pragma once

#include <cstring>
#include <vector>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstStream.h"

namespace qel {
namespace vsttest {

class CMemoryBStream : public vst::CVstUnknown<vst::IBStream> {
public:
    // What read and write answer instead of doing their work.
    enum class Fault {
        None,
        HostError,     // result kResultFalse, nothing moved, count 0
        Short,         // at most shortLimit bytes per call, result kResultOk
        ClaimsMore,    // moves the bytes but reports numBytes + 5
        ErrorWithData  // moves the bytes but answers kResultFalse
    };

    std::vector<uint8_t> data;
    int64_t pos = 0;
    Fault readFault = Fault::None;
    Fault writeFault = Fault::None;
    int32_t shortLimit = 0;
    // Sizes asked by every read call, in order.
    std::vector<int32_t> readCalls;

    vst::tresult read(void* buffer, vst::int32 numBytes, vst::int32* numBytesRead) override {
        readCalls.push_back(numBytes);
        if (numBytesRead) *numBytesRead = 0;
        if (readFault == Fault::HostError || numBytes < 0) return vst::kResultFalse;
        int64_t n = static_cast<int64_t>(data.size()) - pos;
        if (n > numBytes) n = numBytes;
        if (n < 0) n = 0;
        if (readFault == Fault::Short && n > shortLimit) n = shortLimit;
        if (n > 0) std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        if (numBytesRead) *numBytesRead = static_cast<vst::int32>(readFault == Fault::ClaimsMore ? numBytes + 5 : n);
        return readFault == Fault::ErrorWithData ? vst::kResultFalse : vst::kResultOk;
    }

    vst::tresult write(void* buffer, vst::int32 numBytes, vst::int32* numBytesWritten) override {
        if (numBytesWritten) *numBytesWritten = 0;
        if (writeFault == Fault::HostError || numBytes < 0) return vst::kResultFalse;
        int32_t n = numBytes;
        if (writeFault == Fault::Short && n > shortLimit) n = shortLimit;
        if (static_cast<int64_t>(data.size()) < pos + n) data.resize(static_cast<size_t>(pos + n));
        if (n > 0) std::memcpy(data.data() + pos, buffer, static_cast<size_t>(n));
        pos += n;
        if (numBytesWritten) *numBytesWritten = n;
        return vst::kResultOk;
    }

    vst::tresult seek(vst::int64 to, vst::int32 mode, vst::int64* result) override {
        const int64_t base = mode == vst::kIBSeekSet ? 0 : mode == vst::kIBSeekCur ? pos : int64_t(data.size());
        if (mode < vst::kIBSeekSet || mode > vst::kIBSeekEnd || base + to < 0) return vst::kInvalidArgument;
        pos = base + to;
        if (result) *result = pos;
        return vst::kResultOk;
    }

    vst::tresult tell(vst::int64* at) override {
        if (!at) return vst::kInvalidArgument;
        *at = pos;
        return vst::kResultOk;
    }
};

}  // namespace vsttest
}  // namespace qel

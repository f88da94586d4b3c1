// The DSP worker of a terminal process: one per served channel (or one for
// all channels). The terminal fills the fields, the worker reads them.
// Calling contract: bindParams once after creation; init each time the
// worker enters service; prepare when parameters changed (and once after
// init of a crossfade instance); process once per block; reset on transport
// resets. Audio thread, except while the graph is built.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace qel {

class CAudioEnv;
class CAudioProcessTerminalBase;
struct CSampleBufferPool;

class CAudioModule : public CCheckedObject {
public:
    static constexpr int32_t kMaxInputs = 16;
    static constexpr int32_t kMaxOutputs = 32;

    CAudioModule() = default;
    ~CAudioModule() override = default;
    CAudioModule(const CAudioModule&) = delete;
    CAudioModule& operator=(const CAudioModule&) = delete;

    // The base bodies do nothing.
    virtual void init();
    virtual void reset();
    virtual void prepare();
    virtual void process() = 0;
    // Points paramChanged[i] at the worker's own flags and fetches the
    // storages with regModuleParam.
    virtual void bindParams();

    // Points paramChanged[index] at a flag; nothing outside the array.
    void setParamFlag(int32_t index, bool* flag) {
        if (index >= 0 && index < paramChanged.count()) paramChanged.data()[index] = flag;
    }

    CAudioProcessTerminalBase* owner = nullptr;
    CAudioEnv* env = nullptr;
    CSampleBufferPool* bufferPool = nullptr;
    int32_t group = 0;
    int32_t channel = 0;  // -1: every channel of the input
    int32_t element = 0;
    // Per parameter index, the worker's change flag (null when it has none).
    CPtrList<bool> paramChanged;
    bool prepareNeeded = false;
    bool paramsChanged = false;
    // Slots of the owner's port 0; their blocks hold the current block.
    CAudioChannelDesc* inputs[kMaxInputs] = {};
    int32_t inputCount = 0;
    // Channel, group and latency of each output; after process() each
    // buffer holds one reference to a block of blockLength samples.
    CAudioChannelDesc outputs[kMaxOutputs] = {};
    int32_t outputCount = 0;
    double sampleRate = 44100.0;
    int32_t inputLatency = 0;
    int32_t blockLength = 0;
};

}  // namespace qel

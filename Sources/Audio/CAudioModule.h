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
    // A worker has one output per input.
    static constexpr int32_t kMaxOutputs = kMaxInputs;

    CAudioModule() = default;
    ~CAudioModule() override;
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

    // Entries of inputs and outputs: 1 (a worker of one channel), or
    // kMaxInputs after reserveAllChannels.
    int32_t channelCapacity() const { return m_channelCapacity; }
    // Off the audio thread, before the worker enters service: room for every
    // slot of a port in inputs and outputs (a worker of the whole input).
    void reserveAllChannels();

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
    // Slots of the owner's port 0 (channelCapacity entries); their blocks
    // hold the current block.
    CAudioChannelDesc** inputs = m_oneInput;
    int32_t inputCount = 0;
    // Channel, group and latency of each output (channelCapacity entries);
    // after process() each buffer holds one reference to a block of
    // blockLength samples.
    CAudioChannelDesc* outputs = m_oneOutput;
    int32_t outputCount = 0;
    double sampleRate = 44100.0;
    int32_t inputLatency = 0;
    int32_t blockLength = 0;

private:
    // Most workers serve one channel: their entries live here, those of a
    // whole-input worker in one pooled block.
    CAudioChannelDesc* m_oneInput[1] = {};
    CAudioChannelDesc m_oneOutput[1] = {};
    void* m_channelBlock = nullptr;
    int32_t m_channelCapacity = 1;
};

// A whole-input worker takes every slot of its port.
static_assert(CAudioProcessPort::kMaxSlots <= CAudioModule::kMaxInputs, "a worker holds every slot of a port");

}  // namespace qel

/*
 * Gives a DSP worker its channel tables, moving them from single built-in entries to one pooled
 * block when it serves a whole input.
 */
#include "Audio/CAudioModule.h"

#include "Core/CMemPool.h"

namespace qel {

CAudioModule::~CAudioModule() {
    if (m_channelBlock) memFree(m_channelBlock);
}

void CAudioModule::reserveAllChannels() {
    // A second call changes nothing, so table pointers taken after the first one stay valid.
    if (m_channelBlock) return;
    constexpr size_t kInputBytes = sizeof(CAudioChannelDesc*) * kMaxInputs;
    static_assert(kInputBytes % alignof(CAudioChannelDesc) == 0, "outputs follow the inputs aligned");
    // One allocation holds 16 input pointers followed by 16 output descriptors.
    m_channelBlock = memAlloc(kInputBytes + sizeof(CAudioChannelDesc) * kMaxOutputs);
    auto* in = static_cast<CAudioChannelDesc**>(m_channelBlock);
    auto* out = reinterpret_cast<CAudioChannelDesc*>(static_cast<char*>(m_channelBlock) + kInputBytes);
    // The one entry of each kind so far moves along.
    for (int32_t k = 0; k < kMaxInputs; ++k) in[k] = k < m_channelCapacity ? inputs[k] : nullptr;
    for (int32_t k = 0; k < kMaxOutputs; ++k) out[k] = k < m_channelCapacity ? outputs[k] : CAudioChannelDesc{};
    inputs = in;
    outputs = out;
    m_channelCapacity = kMaxInputs;
}

void CAudioModule::init() {}

void CAudioModule::reset() {}

void CAudioModule::prepare() {}

void CAudioModule::bindParams() {}

}  // namespace qel

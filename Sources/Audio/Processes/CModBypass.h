// Bypass and group solo ("audio:modBypass"): per channel group and block,
// passes the processed input (port 0), the unprocessed input (port 1) or
// near-silence.
#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"

namespace qel {

class CAudioParamStorage;

class CModBypassModule : public CAudioModule {
public:
    // Parameter indexes: "enable" and "group-solo".
    static constexpr int32_t kParamEnable = 0;
    static constexpr int32_t kParamGroupSolo = 1;

    // Seeds the noise state from a process-wide instance counter.
    void init() override;
    // Chooses between port 0, port 1 and near-silence.
    void prepare() override;
    void process() override;
    void bindParams() override;

    const CAudioParamStorage* enable = nullptr;
    const CAudioParamStorage* groupSolo = nullptr;
    bool passMain = true;
    bool mute = false;
    // Per input channel, the matching slot of port 1 (null: none).
    CAudioChannelDesc* secondary[kMaxInputs] = {};
    uint64_t noiseState[3] = {};

private:
    // A new block of near-silence, or null.
    double* noiseBlock();

    bool m_enableChanged = false;
    bool m_groupSoloChanged = false;
};

class CModBypass : public CAudioProcessTerminal<CModBypassModule> {};

class CModBypassDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel

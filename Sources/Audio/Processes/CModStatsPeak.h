// Peak statistics ("audio:modStatsPeak"): the largest absolute value (sample
// or true peak) and the clip count since the last restart, posted once per
// period.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/CTruePeakOversampler.h"
#include "Audio/Processes/CModParam.h"
#include "Audio/Processes/CModStats.h"

namespace qel {

class CModStatsPeakModule : public CModStatsModule {
public:
    static constexpr int32_t kParamReset = 0;
    static constexpr int32_t kParamGain = 1;
    static constexpr int32_t kParamPeakGain = 2;
    static constexpr int32_t kParamTruePeak = 3;
    static constexpr int32_t kParamCount = 4;

    // Builds the oversampler (its FFT set-ups and buffers).
    CModStatsPeakModule();

    void bindParams() override { bindModParams(*this, params); }
    void prepare() override;
    void resetStats() override;
    void updateStats() override;
    CAudioVizDataMeter* createVizData() override;

    CModParam params[kParamCount];
    int32_t clipCount = 0;
    double peak = 0.0;
    bool truePeak = true;
    CTruePeakOversampler oversampler;
    double outputGain = 1.0;

private:
    void measure(const double* values, int32_t count);
};

class CModStatsPeak : public CModStatsTerminal<CModStatsPeakModule> {};

class CModStatsPeakDef : public CAudioProcessDefBase {
public:
    // Also builds the oversamplers' FFT set-ups of a stereo pair ahead.
    [[nodiscard]] CErrorTrace* init() override;
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel

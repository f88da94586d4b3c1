// Correlation meter ("audio:modMeterCorr"): the normalised correlation of two
// channels (-1 out of phase, 0 unrelated, +1 in phase), exponentially
// averaged.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModParam.h"
#include "Audio/Processes/CModStats.h"

namespace qel {

class CModMeterCorrModule : public CModStatsModule {
public:
    // Parameter index: "avg-time".
    static constexpr int32_t kAvgTime = 0;

    void prepare() override;
    void bindParams() override;
    void resetStats() override;
    void updateStats() override;
    CAudioVizDataMeter* createVizData() override;

    CModParam params[1];
    // The second channel; the first when there is only one.
    CAudioChannelDesc* second = nullptr;
    double corrRate = 1.0 / 0.15;
    double correlation = 0.0;
    double kCorr = 1.0;
    double powers[2] = {};
    double product = 0.0;

private:
    // corrRate and kCorr from "avg-time".
    void setupRate();
};

class CModMeterCorr : public CModStatsTerminal<CModMeterCorrModule> {};

class CModMeterCorrDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel

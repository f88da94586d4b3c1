// RMS and loudness statistics ("audio:modStatsRMS"): the overall level since
// the last restart (RMS, or with "use-ebu128" a K-weighted, gated integrated
// loudness) and the largest ratio of a short sliding RMS to it.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModParam.h"
#include "Audio/Processes/CModStats.h"
#include "Audio/Processes/CPreparedCoefs.h"

namespace qel {

class CAudioParam;

// One second-order section in direct form II: y = b0 w + b1 w1 + b2 w2 with
// w = x + f1 w1 + f2 w2.
struct CModBiquadDF2 {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, f1 = 0.0, f2 = 0.0;
    double w1 = 0.0, w2 = 0.0;

    double run(double x) {
        const double w = x + f1 * w1 + f2 * w2;
        const double y = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }
};

class CModStatsRMSModule : public CModStatsModule {
public:
    static constexpr int32_t kParamReset = 0;
    static constexpr int32_t kParamGain = 1;
    static constexpr int32_t kParamPeakRmsTime = 2;
    static constexpr int32_t kParamUseEbu = 3;
    static constexpr int32_t kParamCount = 4;
    static constexpr int32_t kMaxBlocks = 3000;
    // Loudness of a block from its mean square, the absolute gate on that
    // scale, and the relative gate factor on the mean square root.
    static constexpr double kLoudnessScale = 0.927414538975768;
    static constexpr double kAbsoluteGate = 0.00022387211385683543;
    static constexpr double kRelativeGate = 0.29327422783184276;

    ~CModStatsRMSModule() override;

    void bindParams() override { bindModParams(*this, params); }
    void prepare() override;
    void resetStats() override;
    void updateStats() override;
    CAudioVizDataMeter* createVizData() override;

    // The K-weighting sections for a sample rate (high-pass, high shelf).
    static void kWeighting(double sampleRate, CModBiquadDF2& highPass, CModBiquadDF2& shelf);

    CModParam params[kParamCount];
    int32_t windowLength = 1;
    // The window time and the weighting the last reset took.
    double windowSeconds = 0.05;
    bool ebuTaken = false;
    double level = 0.0;
    double maxCrest = 1.0;
    bool useEbu = false;
    int32_t blockLength400 = 1;
    double* blockValues = nullptr;
    int32_t maxBlocks = kMaxBlocks;
    double* blockList = nullptr;  // pairs {loudness, energy}
    double overallSum = 0.0;
    double overallCount = 0.0;
    double windowSum = 0.0;
    double* window = nullptr;
    int32_t windowPos = 0;
    int32_t windowLast = 0;
    CModBiquadDF2 highPass;
    CModBiquadDF2 shelf;
    double blockSum = 0.0;
    int32_t blockPos = 0;
    int32_t blockWarmup = 0;
    int32_t exactLeft = 0;
    double exactSum = 0.0;
    int32_t hopLength = 1;
    int32_t hopLeft = 1;
    int32_t listCapacity = 2 * kMaxBlocks;
    int32_t freeSlots = kMaxBlocks;
    int32_t listPos = 0;
    double gatedSum = 0.0;
    double gatedCount = 0.0;
    int32_t gateLeft = 5;
    int32_t warmupLeft = 0;
    int32_t warmup = 0;
    double gain = 1.0;

private:
    // Makes `block` hold at least `count` doubles; false when the pool has no
    // memory (the block is then null).
    // Cached blocks only (a miss is made by the builder thread).
    bool fit(double*& block, int32_t count);
    // A buffer was missing at the last reset: the next chunk resets again.
    bool fitPending = false;
    // The loudness measure's sums from the start (nothing cleared).
    void restartLoudness();
    // The K-weighting sections: prepared by the owner, else computed here.
    void takeKWeighting();
    void endBlock();
    // Runs n samples through the sums; with kEbu K-weighted, into the
    // 400 ms blocks and not past an exact sum's or a hop's end.
    template <bool kEbu>
    void measure(const double* in, int32_t n);
};

class CModStatsRMS : public CModStatsTerminal<CModStatsRMSModule> {
public:
    // Main thread: the base init, then cached buffers for the workers at
    // the environment's rate and the window time the record holds, and
    // again at every later window time; the K-weighting at that rate.
    [[nodiscard]] CErrorTrace* init() override;
    // Main thread: the K-weighting at `rate`.
    void prepareRate(double rate) override;
    // Any thread: the K-weighting rows (high-pass, then shelf: b0, b1, b2,
    // f1, f2) made by the main side, under the key 0.
    const CPreparedCoefs& preparedCoefs() const { return m_coefs; }

private:
    void onWatchedParamChange() override;

    CPreparedCoefs m_coefs;
};

class CModStatsRMSDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel

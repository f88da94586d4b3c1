// Level meter ("audio:modMeter"): per channel an averaged level (RMS with
// attack and release ballistics, or a short-term loudness) and a peak held for
// a while; by definition attributes also a level-difference meter (against
// input port 1, or the second channel) and a gain-reduction meter whose held
// value is a minimum.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModParam.h"
#include "Audio/Processes/CModStats.h"
#include "Audio/Processes/CPreparedCoefs.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CModMeterModule : public CModStatsModule {
public:
    // Parameter indexes.
    enum : int32_t {
        kParamPeakTime = 0,
        kParamRmsTime = 1,
        kParamGain = 2,
        kParamBiasTime = 3,
        kParamUseBias = 4,
        kParamRelease = 5,
        kParamPeakGain = 6,
        kParamRmsTime2 = 7,
        kParamRelease2 = 8,
        kParamUseTime2 = 9,
        kParamUseEbu = 10,
        kParamCount = 11
    };
    enum Variant : int32_t { kLevel, kDifference, kCompression, kLoudness };

    ~CModMeterModule() override;

    // The base init, then "is-diff", "is-compression" and "is-inverted".
    void init() override;
    void prepare() override;
    // The rings missing at the last restart are taken first, when ready.
    void process() override;
    void bindParams() override;
    void resetStats() override;
    void updateStats() override;
    CAudioVizDataMeter* createVizData() override;

    // Value 1 and value 2 of the next record.
    void readValues(double& value1, double& value2) const;
    // a.process() and then b.process(), with the same results and records
    // in the same order; workers that pairsWith allows share one loop up to
    // the first chunk's end, their chains of dependent operations side by
    // side.
    static void processPair(CModMeterModule& a, CModMeterModule& b);
    // Both measure the level, or the difference without bias, with their
    // inputs there, over blocks of one length.
    bool pairsWith(const CModMeterModule& b) const;

    CModParam params[kParamCount];
    CAudioChannelDesc* reference = nullptr;

    bool isDiff = false;
    bool isCompression = false;
    bool isInverted = false;
    double gain = 1.0;
    double peakGain = 1.0;
    int32_t slotLength = 1;
    int32_t holdSlots = 0;
    double rmsTime = 0.15;
    double releaseTime = 0.0;
    double biasTime = 1.0;
    bool useBias = false;
    bool useEbu = false;
    Variant variant = kLevel;
    double neutral = 0.0;
    double kRms = 1.0;
    double kRelease = 1.0;
    double kBias = 1.0;
    double power = 0.0;
    double refPower = 0.0;
    double display = 0.0;
    double bias = 0.0;
    double held = 0.0;
    double slotValue = 0.0;
    int32_t slotLeft = 1;

    // Slot values of the hold time; written downwards from the last index.
    double* holdRing = nullptr;
    int32_t holdPos = 0;
    int32_t holdLast = 0;
    int32_t holdLeft = 0;

    // K-weighting: high-pass, then high shelf (b0, b1, b2, a1, a2 with
    // y = b0 w + b1 w1 + b2 w2, w = x - a1 w1 - a2 w2) and their states.
    double kwCoef[2][5] = {};
    double kwState[2][2] = {};
    // Squares of the last ebuLength K-weighted samples and their sum.
    double* ebuRing = nullptr;
    int32_t ebuLength = 1;
    int32_t ebuPos = 0;
    double ebuSum = 0.0;
    int32_t ebuWarmup = 0;
    int32_t ebuExactLeft = 0;
    double ebuExactSum = 0.0;
    // A ring was missing at the last restart: the next block restarts again.
    bool fitPending = false;
    // The parameter values the last restart took.
    double taken[kParamCount] = {};

private:
    // The loudness window's filter states and sums from the start (its ring
    // is not cleared: it is read only once full).
    void restartLoudness();
    // One-pole coefficient of `seconds` at the worker's rate: prepared by
    // the owner, else computed here.
    double smoothing(double seconds) const;
    // A ring of at least n doubles in `ring` (the present one when big
    // enough); false when none can be had.
    bool fitRing(double*& ring, int32_t n);
    // The loudness ring of at least n doubles: the present one when big
    // enough, else a cached block that is free already (the main side keeps
    // them ready); false, with fitPending set, when none is ready yet.
    bool fitLoudnessRing(int32_t n);
    void setupMeter();
    // The end of a 25 ms slot: the slot value enters the hold ring and the
    // held extreme is updated.
    void endSlot();
    // Samples of `left` up to the next slot end (at least one).
    int32_t slotRun(int32_t left) const;
    // `run` samples have passed: at a slot end the slot ends and the next
    // starts at `restart`.
    void passSlot(int32_t run, double restart);
    // The end of a run of the loops: power, display and slot value stored,
    // the slot passed; returns the slot value to go on with.
    double closeRun(int32_t run, double p, double d, double v);
    // Measures `length` samples of the inputs from `offset`.
    void measureStretch(int32_t offset, int32_t length);
    static void runLevelPair(CModMeterModule& a, CModMeterModule& b, int32_t n);
    static void runPowersPair(CModMeterModule& a, CModMeterModule& b, int32_t n);
    void runLevel(const double* x, int32_t n);
    void runDifference(const double* x, const double* y, int32_t n);
    void runCompression(const double* x, int32_t n);
    template <bool kUseBias>
    void runCompressionWith(const double* x, int32_t n);
    void runLoudness(const double* x, int32_t n);
};

class CModMeter : public CModStatsTerminal<CModMeterModule> {
public:
    // Key of the K-weighting row in the prepared coefficients.
    static constexpr double kKWeightingKey = -1.0;

    // Main thread: the base init, then cached loudness rings for the
    // workers whenever loudness metering is on, and the coefficients of
    // every value the time parameters take, at the environment's rate.
    [[nodiscard]] CErrorTrace* init() override;
    // Main thread: the coefficients of the present values at `rate`.
    void prepareRate(double rate) override;
    // Seconds of the longest loudness ring the main side keeps ready (0:
    // none); any thread.
    double longestRmsTime() const { return m_longestRmsTime.load(std::memory_order_relaxed); }
    // Samples of a loudness ring over `seconds`, at least `least`.
    static int32_t loudnessRingLength(double seconds, double rate, int32_t least);
    // One-pole smoothing coefficient whose -3 dB point is 1 / (1.362 t) Hz.
    static double onePole(double seconds, double rate);
    // The K-weighting sections at `rate` as the loudness variant runs them.
    static void kWeighting(double rate, double coef[2][5]);
    // Any thread: one-pole coefficients (under the time) and the K-weighting
    // row (under kKWeightingKey) made by the main side.
    const CPreparedCoefs& preparedCoefs() const { return m_coefs; }

private:
    // A time parameter's record changed (under its lock).
    class CTimeListener : public CUpdateListener {
    public:
        CModMeter* owner = nullptr;
        void update(const CUpdateRecord* record) override;
    };
    static constexpr int32_t kTimeParams = 5;

    void onWatchedParamChange() override;
    // The workers two at a time (CModMeterModule::processPair).
    void runModules(CAudioModule* const* list) override;
    // The coefficients of every value and default of a time parameter.
    void prepareTimes(const CAudioParamStorage& storage, double rate);
    double envRate() const;

    std::atomic<double> m_longestRmsTime{0.0};
    CPreparedCoefs m_coefs;
    CTimeListener m_timeListeners[kTimeParams];
};

class CModMeterDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel

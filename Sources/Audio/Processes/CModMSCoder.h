// "audio:modMSCoder": turns pairs of channels into mid and side signals
// ("mode" 0) or back ("mode" 1). The "pairs" parameter (index 0) gives each
// channel a pair number (0: none); channels in no complete pair, and every
// channel while "bypass" (index 2) is on, pass through unchanged.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

class CAudioParamStorage;

// Two channels of the input port coded together.
struct CModMSPair {
    int32_t pairNumber;
    int32_t firstPos;
    int32_t secondPos;  // -1 until a partner is found
    CAudioChannelDesc* firstSlot;
    CAudioChannelDesc* secondSlot;
    int32_t firstChannel;
    double* firstOut;
    int32_t secondChannel;
    double* secondOut;
};

class CModMSCoder : public CAudioProcessBase {
public:
    // Sixteen channels form at most eight pairs; pair values are clamped
    // to 0 .. kMaxPairs.
    static constexpr int32_t kMaxPairs = 8;
    static constexpr int32_t kMaxChannels = CAudioProcessPort::kMaxSlots;

    using Coder = void (*)(const double* a, const double* b, double* first, double* second, int32_t n);

    // d = (b - a) * -0.5; first = b + d, second = d: mid and side of a = L,
    // b = R.
    static void encode(const double* a, const double* b, double* first, double* second, int32_t n);
    // first = b + a, second = a - b: left and right of a = M, b = S.
    static void decode(const double* a, const double* b, double* first, double* second, int32_t n);

    void prepare() override;
    void process() override;
    void bindParams() override;

    Coder getCoder() const { return m_coder; }
    int32_t getPairCount() const { return m_pairCount; }
    const CModMSPair& getPair(int32_t i) const { return m_pairs[i]; }
    int32_t getPassThroughCount() const { return m_passThroughCount; }
    int32_t getPassThroughPos(int32_t i) const { return m_passThrough[i]; }

private:
    void buildPairs();

    const CAudioParamStorage* m_pairsParam = nullptr;
    uint32_t m_pairsChanged = 0;
    const CAudioParamStorage* m_modeParam = nullptr;
    uint32_t m_modeChanged = 0;
    const CAudioParamStorage* m_bypassParam = nullptr;
    uint32_t m_bypassChanged = 0;
    Coder m_coder = encode;
    // Held inline: rebuilding the pairs on the audio thread allocates nothing.
    CModMSPair m_pairs[kMaxPairs] = {};
    int32_t m_pairCount = 0;
    int32_t m_passThrough[kMaxChannels] = {};
    int32_t m_passThroughCount = 0;
};

class CModMSCoderDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel

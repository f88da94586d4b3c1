// Base of the measuring workers (peak and RMS statistics, level and
// correlation meters): cuts each block into the stretches between postings,
// lets the subclass measure each stretch and posts its meter record to the
// visualisation collector at the end of every period.
#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessTerminal.h"

namespace qel {

class CAudioVizDataMeter;
struct CAudioVizSlot;

// Adds s to the sum of the last last + 1 values, kept in `ring` written
// downwards from `pos`; while `warm` counts down the ring is still filling.
// `exact` sums the same values afresh, for the caller to make the sum exact
// again once per ring length.
inline void slideSum(double s, double* ring, int32_t last, int32_t& pos, int32_t& warm, double& sum, double& exact) {
    sum += s;
    if (warm > 0)
        --warm;
    else
        sum -= ring[pos];
    ring[pos] = s;
    pos = pos > 0 ? pos - 1 : last;
    exact += s;
}

class CModStatsModule : public CAudioModule {
public:
    // The definition's "fps" (fixed; 30 when not a positive number) or the
    // environment's frame rate; the collector's slot of the owner's name.
    void init() override;
    // Once the subclass is ready: period, clock and statistics restart.
    void reset() override;
    void process() override;

    // Clears the measurement.
    virtual void resetStats() = 0;
    // Measures chunkLength samples from chunkOffset of the inputs.
    virtual void updateStats() = 0;
    // A new record holding the current two values (see newMeterRecord);
    // null when there is no room for one.
    virtual CAudioVizDataMeter* createVizData() = 0;
    // Audio thread: an empty meter record in a block that is free already,
    // else in the block of the slot's oldest queued record (which goes);
    // null when neither is there. Never from the system.
    CAudioVizDataMeter* newMeterRecord();

    // The collector's slot of the owner's name, kept by the owner: taken
    // from the collector (under its lock) only the first time.
    static CAudioVizSlot* ownerSlot(CAudioProcessTerminalBase* owner, CAudioEnv* env);

    // sampleRate / fps rounded, made even, at least 32.
    static int32_t periodFor(double sampleRate, double fps);

    // The stretch from `offset` to the next posting or the block's end
    // becomes the chunk, its time counted; returns its end.
    int32_t beginChunk(int32_t offset);
    // After the chunk is measured: its posting, if it ends at one.
    void endChunk();
    // process() from `offset` of the block on, at the start of a chunk.
    void processFrom(int32_t offset);

    double fps = 30.0;
    bool fixedRate = false;
    int32_t chunkLength = 0;
    int32_t chunkOffset = 0;
    CAudioVizSlot* vizSlot = nullptr;
    double statsTime = 0.0;
    bool statsReady = false;
    int32_t period = 32;
    int32_t samplesToNext = 32;
    bool chunkPosts = false;

private:
    void post();
};

// A terminal of measuring workers: takes its slot when it is made (main
// thread), so that workers started on the audio thread never take the
// collector's lock, which an editor's pull may hold.
template <class M>
class CModStatsTerminal : public CAudioProcessTerminal<M> {
public:
    [[nodiscard]] CErrorTrace* init() override {
        if (CErrorTrace* e = CAudioProcessTerminal<M>::init()) return e;
        CModStatsModule::ownerSlot(this, this->m_env);
        return nullptr;
    }
};

}  // namespace qel

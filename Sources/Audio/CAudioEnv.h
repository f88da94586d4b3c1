// "audio:audio-env": one plug-in instance's audio facts: sample rate,
// processing flag, graph latency, audio clock and analysis frame rates. A
// plain record; users take spinLock themselves for the members marked
// "locked" (held for a few loads and stores, nothing that blocks runs under
// it). The collectors append their pending lists under the same lock.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CSpinLock.h"

namespace qel {

class CAudioEnv : public CObject {
public:
    static constexpr double kDefaultSampleRate = 44100.0;
    static constexpr double kDefaultVizFrameRate = 30.0;
    // Each processed sample lets transforms of this many points more run, up
    // to the largest store: the analysers of many channels spread their
    // transforms over the chunks instead of running them in one. A transform
    // that can wait no longer runs in debt, down to the deepest debt.
    static constexpr int64_t kTransformPointsPerSample = 128;
    static constexpr int64_t kTransformPointsMax = 16384;
    static constexpr int64_t kTransformPointsDebt = 131072;

    CSpinLock spinLock;
    bool isProcessing = false;                            // locked
    double sampleRate = kDefaultSampleRate;               // locked
    int32_t latencySamples = 0;                           // written by the output sink
    double clock = 0.0;                                   // seconds processed; the processing thread only
    double chunkEndTime = 0.0;                            // locked
    double vizFrameRate = kDefaultVizFrameRate;           // locked when written
    double vizFrameRateRequested = kDefaultVizFrameRate;  // locked
    // Points of large transforms that the analysers may still run; the
    // processing thread only (see takeTransformPoints).
    int64_t transformPoints = kTransformPointsMax;
    // Main thread: stacks made meanwhile prepare the slot of their first
    // group only, and terminals leave the spare workers they share unmade;
    // the rest waits for makeDeferredSpares.
    bool deferSpares = false;

    // Switches processing under the lock.
    void setProcessing(bool processing) {
        CSpinLockGuard guard(spinLock);
        isProcessing = processing;
    }
    // Main thread: the frame rate the interface asks for; the modules see it
    // from the next block on.
    void requestVizFrameRate(double framesPerSecond) {
        CSpinLockGuard guard(spinLock);
        vizFrameRateRequested = framesPerSecond;
    }
    // Processing thread, first chunk of a block: the clock at the chunk's end
    // and the requested frame rate taken into use, under the lock.
    void beginBlock(int32_t firstChunkLength) {
        CSpinLockGuard guard(spinLock);
        chunkEndTime = clock + firstChunkLength / sampleRate;
        vizFrameRate = vizFrameRateRequested;
    }
    // Processing thread, after each chunk (one sample per flush).
    void advanceClock(int32_t samples) {
        clock += samples / sampleRate;
        addTransformPoints(samples);
    }
    // Processing thread: the store grows by `samples` samples' worth.
    void addTransformPoints(int32_t samples) {
        const int64_t points = transformPoints + samples * kTransformPointsPerSample;
        transformPoints = points < kTransformPointsMax ? points : kTransformPointsMax;
    }
    // Processing thread: true when a transform of n points may run now (the
    // store is above 0), which takes them from the store.
    bool takeTransformPoints(int32_t n) {
        if (transformPoints <= 0) return false;
        chargeTransformPoints(n);
        return true;
    }
    // Processing thread: a transform of n points runs whatever the store holds.
    void chargeTransformPoints(int32_t n) {
        const int64_t points = transformPoints - n;
        transformPoints = points > -kTransformPointsDebt ? points : -kTransformPointsDebt;
    }
    // Any thread: the time stamp of the latest block, read under the lock.
    double getChunkEndTime() {
        CSpinLockGuard guard(spinLock);
        return chunkEndTime;
    }
};

}  // namespace qel

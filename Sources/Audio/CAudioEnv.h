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

    CSpinLock spinLock;
    bool isProcessing = false;                            // locked
    double sampleRate = kDefaultSampleRate;               // locked
    int32_t latencySamples = 0;                           // written by the output sink
    double clock = 0.0;                                   // seconds processed; the processing thread only
    double chunkEndTime = 0.0;                            // locked
    double vizFrameRate = kDefaultVizFrameRate;           // locked when written
    double vizFrameRateRequested = kDefaultVizFrameRate;  // locked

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
    void advanceClock(int32_t samples) { clock += samples / sampleRate; }
    // Any thread: the time stamp of the latest block, read under the lock.
    double getChunkEndTime() {
        CSpinLockGuard guard(spinLock);
        return chunkEndTime;
    }
};

}  // namespace qel

// Delay lines made of pooled sample blocks: a ring of fixed-length segments
// taken lazily from a sample-buffer pool, read at a whole-sample delay, with a
// raised-cosine crossfade from the old to the new read position whenever the
// delay changes on a running line.
//
// Audio thread (or the thread that sets the graph up while no block runs);
// nothing here locks. Processing allocates only when the ring changes size
// (a delay change) or a segment is first touched.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMemPool.h"

namespace qel {

// The storage of a delay line: an array of segment blocks (null = not taken).
class CDSPModDelayBase : public CCheckedObject {
public:
    CDSPModDelayBase() = default;
    CDSPModDelayBase(const CDSPModDelayBase&) = delete;
    CDSPModDelayBase& operator=(const CDSPModDelayBase&) = delete;
    // Releases one reference of every segment taken.
    ~CDSPModDelayBase() override;

protected:
    CPtrArray m_segments;
};

class CDSPModDelay : public CDSPModDelayBase {
public:
    CDSPModDelay() = default;

    // pool, samples per segment (at least 1), crossfade length L (0 = changes
    // are immediate), the delay the ring always has room for, fill value.
    // Releases the segments of an earlier set-up and restarts the line.
    void setup(CSampleBufferPool* pool, int32_t segmentLength, int32_t crossfadeLength, int32_t minCapacity,
               double fillValue);
    // Releases the segments and moves the write position back to the start;
    // a running fade or pending delay ends at its final target. Sets `restarted`.
    void restart();
    // Negative values count as 0. On a restarted line or with L = 0 the delay
    // is taken at once; otherwise a different delay is crossfaded over L
    // samples, and a change during a fade waits for its end (the latest one
    // wins; a change back to the delay being faded to cancels it).
    void setDelay(int32_t samples);
    // A running fade or pending delay ends at once at the final target.
    void finishPendingChange();
    // The delay the line ends at: the pending delay, else the read tap's.
    int32_t getDelay() const { return m_pendingDelay >= 0 ? m_pendingDelay : m_delay; }
    bool isFading() const { return m_fading; }
    // Delays n samples from in to out (in == out allowed); clears `restarted`.
    // Only after setup.
    void process(const double* in, double* out, int32_t n);

    // out[i] = a[i] + b[i] * gain (out may be a or b).
    virtual void mixScaled(const double* a, const double* b, double* out, int32_t n, double gain);
    // destination[i] += source[i].
    virtual void mixAdd(const double* source, double* destination, int32_t n);

    int32_t getSegmentLength() const { return m_segmentLength; }
    int32_t getSegmentCount() const { return m_segmentCount; }
    int32_t getCapacity() const { return m_capacity; }
    // Segment i of the ring (null = not taken yet).
    const double* getSegment(int32_t i) const { return static_cast<const double*>(m_segments[i]); }

    double fillValue = 0.0;            // what unwritten history reads as
    bool fillWithFirstSample = false;  // the owner sets fillValue from the first sample after a restart
    bool restarted = true;             // set by setup/restart, cleared by process

private:
    static constexpr int32_t kMaxRun = 256;

    // Processes from the start of in/out; returns the samples done.
    using Variant = int32_t (CDSPModDelay::*)(const double* in, double* out, int32_t n);
    int32_t processSteady(const double* in, double* out, int32_t n);
    int32_t processFading(const double* in, double* out, int32_t n);

    void resize();
    void startFade(int32_t target);
    void endFade();
    void releaseSegments();
    // Segment `index` of the ring, taken and filled with fillValue when still
    // null; null when the pool has no memory.
    double* takeSegment(int32_t index);
    // Copies m input samples to the write position (a segment that cannot be
    // taken drops them).
    void writeRun(const double* in, int32_t m);
    void advance(int32_t m);
    int32_t readOffset(int32_t delay) const;
    // The sample written `delay` samples before the write position; null when
    // its segment cannot be taken.
    const double* readPointer(int32_t delay);

    CSampleBufferPool* m_pool = nullptr;
    int32_t m_segmentLength = 1024;
    int32_t m_crossfadeLength = 0;
    int32_t m_minCapacity = 0;
    int32_t m_segmentCount = 0;
    int32_t m_capacity = 0;
    int32_t m_writeSegment = 0;
    int32_t m_writeOffset = 0;
    int32_t m_writeCounter = 0;
    Variant m_process = &CDSPModDelay::processSteady;
    int32_t m_delay = 0;
    int32_t m_oldDelay = 0;
    int32_t m_pendingDelay = -1;
    bool m_fading = false;
    double m_fadeA = 0.0;
    double m_fadeB = 0.0;
    double m_fadeK = 0.0;
    int32_t m_fadeLeft = 0;
};

}  // namespace qel

/*
 * Delays a stream by writing each run into a ring of segments and copying back what lies the
 * wanted distance behind the write position. process hands samples to the variant in m_process:
 * processSteady reads one tap, processFading blends two, and startFade and endFade switch between
 * them. resize fits the ring to the delays in use, so it follows each change of m_delay,
 * m_oldDelay or m_fading. Between runs m_writeCounter stays within m_capacity to 2 x m_capacity -
 * 1, which keeps read positions positive.
 */
#include "Audio/CDSPModDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Keeps 2 x capacity inside int32 (capacity <= needed + segment length + 255).
constexpr int32_t kMaxDelay = 1 << 29;
// Together with kMaxDelay this bounds the capacity to 2^29 + 2^20 + 255 samples, whose double,
// 1075839486, still fits int32.
constexpr int32_t kMaxSegmentLength = 1 << 20;

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

CDSPModDelayBase::~CDSPModDelayBase() {
    for (int32_t i = 0; i < m_segments.count(); ++i)
        if (m_segments[i]) refBlockRelease(m_segments[i]);
}

void CDSPModDelay::setup(CSampleBufferPool* pool, int32_t segmentLength, int32_t crossfadeLength, int32_t minCapacity,
                         double fill) {
    releaseSegments();
    m_segments.setCount(0);
    // A count of 0 makes resize see a change whatever the new size, so it sets m_capacity and
    // m_writeCounter afresh.
    m_segmentCount = 0;
    m_capacity = 0;
    m_pool = pool;
    m_segmentLength = clampTo(segmentLength, 1, kMaxSegmentLength);
    m_crossfadeLength = std::max(crossfadeLength, 0);
    m_minCapacity = clampTo(minCapacity, 0, kMaxDelay);
    fillValue = fill;
    m_delay = 0;
    m_oldDelay = 0;
    m_pendingDelay = -1;
    m_fading = false;
    m_process = &CDSPModDelay::processSteady;
    m_writeSegment = 0;
    m_writeOffset = 0;
    m_writeCounter = 0;
    restarted = true;
    resize();
}

void CDSPModDelay::restart() {
    // During a fade m_delay already holds the target, so only a pending delay has to be taken
    // over.
    if (m_pendingDelay >= 0) m_delay = m_pendingDelay;
    m_pendingDelay = -1;
    m_fading = false;
    m_process = &CDSPModDelay::processSteady;
    releaseSegments();
    m_writeSegment = 0;
    m_writeOffset = 0;
    m_writeCounter = m_capacity;
    restarted = true;
    resize();
}

void CDSPModDelay::setDelay(int32_t samples) {
    samples = clampTo(samples, 0, kMaxDelay);
    if (restarted || m_crossfadeLength == 0) {
        m_delay = samples;
        m_pendingDelay = -1;
        m_fading = false;
        m_process = &CDSPModDelay::processSteady;
        resize();
        return;
    }
    if (m_fading) {
        // -1 stands for no pending change. With a fade from 100 to 200 running, setDelay(300)
        // stores 300, and a following setDelay(200) clears it again.
        m_pendingDelay = samples == m_delay ? -1 : samples;
        return;
    }
    if (samples != m_delay) startFade(samples);
}

void CDSPModDelay::finishPendingChange() {
    if (!m_fading && m_pendingDelay < 0) return;
    if (m_pendingDelay >= 0) m_delay = m_pendingDelay;
    m_pendingDelay = -1;
    m_fading = false;
    m_process = &CDSPModDelay::processSteady;
    resize();
}

void CDSPModDelay::process(const double* in, double* out, int32_t n) {
    restarted = false;
    while (n > 0) {
        // processFading stops early at the end of its fade, and the next turn calls whichever
        // variant endFade left in m_process.
        const int32_t done = (this->*m_process)(in, out, n);
        in += done;
        out += done;
        n -= done;
    }
}

void CDSPModDelay::mixScaled(const double* a, const double* b, double* out, int32_t n, double gain) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] + b[i] * gain;
}

void CDSPModDelay::mixAdd(const double* source, double* destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i) destination[i] += source[i];
}

// ---------------------------------------------------------------------------
// Ring

void CDSPModDelay::releaseSegments() {
    for (int32_t i = 0; i < m_segments.count(); ++i) {
        if (m_segments[i]) refBlockRelease(m_segments[i]);
        m_segments[i] = nullptr;
    }
}

void CDSPModDelay::resize() {
    int32_t needed = m_fading ? std::max(m_delay, m_oldDelay) : m_delay;
    needed = std::max(needed, m_minCapacity);
    // The rounding leaves room for at least needed + 256 samples, one kMaxRun beyond the longest
    // delay, because each run is written before it is read. With segments of 1024, needed = 768
    // gives 2047 / 1024 = 1 segment and 769 gives 2.
    const int32_t count = (needed + m_segmentLength + 255) / m_segmentLength;
    const int32_t old = m_segmentCount;
    if (count == old) return;

    // The segment being written becomes entry 0; the others keep their ring
    // order with the newest history last, so position (counter - d) still
    // finds the sample written d samples earlier. Growing opens empty entries
    // after entry 0; shrinking drops the oldest.
    if (count > m_segments.capacity()) m_segments.setCapacity(count);
    void** items = m_segments.data();
    // With 4 segments and the write in 2, the order becomes 2, 3, 0, 1, where 3 is the oldest.
    // Growing to 6 then gives 2, null, null, 3, 0, 1; shrinking to 3 releases 3 and leaves 2, 0,
    // 1.
    if (old > 0) std::rotate(items, items + m_writeSegment, items + old);
    if (count > old) {
        const int32_t gap = count - old;
        if (old > 1) std::memmove(items + 1 + gap, items + 1, sizeof(void*) * (old - 1));
        std::fill(items + (old > 0 ? 1 : 0), items + (old > 0 ? 1 : 0) + gap, nullptr);
    } else {
        const int32_t drop = old - count;
        for (int32_t i = 1; i <= drop; ++i)
            if (items[i]) refBlockRelease(items[i]);
        std::memmove(items + 1, items + 1 + drop, sizeof(void*) * (count - 1));
    }
    m_segments.setCount(count);
    m_segmentCount = count;
    m_capacity = m_segmentLength * count;
    m_writeSegment = 0;
    m_writeCounter = m_capacity + m_writeOffset;
}

double* CDSPModDelay::takeSegment(int32_t index) {
    void*& slot = m_segments[index];
    if (!slot) {
        // A fresh segment reads as unwritten history until it is written.
        void* block = sampleBufferAcquire(m_pool, static_cast<uint32_t>(m_segmentLength) * sizeof(double));
        if (!block) return nullptr;
        std::fill_n(static_cast<double*>(block), m_segmentLength, fillValue);
        slot = block;
    }
    return static_cast<double*>(slot);
}

int32_t CDSPModDelay::readOffset(int32_t delay) const { return (m_writeCounter - delay) % m_segmentLength; }

const double* CDSPModDelay::readPointer(int32_t delay) {
    // With 2 segments of 1024 and the counter at 2100, a delay of 100 gives p = 2000: segment 1,
    // offset 976. A delay of 10 gives p = 2090, whose segment 2 wraps to 0, offset 42.
    const int32_t p = m_writeCounter - delay;
    const double* seg = takeSegment((p / m_segmentLength) % m_segmentCount);
    return seg ? seg + p % m_segmentLength : nullptr;
}

void CDSPModDelay::writeRun(const double* in, int32_t m) {
    if (double* seg = takeSegment(m_writeSegment)) std::memcpy(seg + m_writeOffset, in, sizeof(double) * m);
}

// Callers keep m within the current segment, so the offset lands exactly on its end. After the
// last segment the counter drops from 2 x m_capacity to m_capacity, the same ring position.
void CDSPModDelay::advance(int32_t m) {
    m_writeCounter += m;
    m_writeOffset += m;
    if (m_writeOffset < m_segmentLength) return;
    m_writeOffset = 0;
    if (++m_writeSegment < m_segmentCount) return;
    m_writeSegment = 0;
    m_writeCounter = m_capacity;
}

// ---------------------------------------------------------------------------
// Processing variants

int32_t CDSPModDelay::processSteady(const double* in, double* out, int32_t n) {
    int32_t left = n;
    while (left > 0) {
        const int32_t r = readOffset(m_delay);
        // A run ends with the write segment or the read segment, whichever comes first, so both
        // copies are contiguous.
        const int32_t m = std::min({left, m_segmentLength - m_writeOffset, m_segmentLength - r, kMaxRun});
        // Writing first lets a delay shorter than the run read samples of this same run, and saves
        // the input before out overwrites it when in == out.
        writeRun(in, m);
        if (const double* src = readPointer(m_delay))
            std::memcpy(out, src, sizeof(double) * m);
        else
            std::fill_n(out, m, fillValue);
        advance(m);
        in += m;
        out += m;
        left -= m;
    }
    return n;
}

int32_t CDSPModDelay::processFading(const double* in, double* out, int32_t n) {
    int32_t done = 0;
    while (done < n) {
        const int32_t rNew = readOffset(m_delay);
        const int32_t rOld = readOffset(m_oldDelay);
        const int32_t m = std::min({n - done, m_segmentLength - m_writeOffset, m_segmentLength - rNew,
                                    m_segmentLength - rOld, kMaxRun, m_fadeLeft});
        writeRun(in + done, m);
        const double* sNew = readPointer(m_delay);
        const double* sOld = readPointer(m_oldDelay);
        double* o = out + done;
        double a = m_fadeA;
        double b = m_fadeB;
        const double k = m_fadeK;
        if (sNew && sOld) {
            for (int32_t i = 0; i < m; ++i) {
                // The weights sum to 1 while a follows a cosine from 0.5 towards -0.5. In a fade
                // of 4 samples the old tap gets about 1, 0.854, 0.5 and 0.146.
                o[i] = (a + 0.5) * sOld[i] + (0.5 - a) * sNew[i];
                const double next = k * a - b;
                b = a;
                a = next;
            }
        } else {
            // No memory for a segment: its side reads as unwritten history.
            for (int32_t i = 0; i < m; ++i) {
                const double vOld = sOld ? sOld[i] : fillValue;
                const double vNew = sNew ? sNew[i] : fillValue;
                o[i] = (a + 0.5) * vOld + (0.5 - a) * vNew;
                const double next = k * a - b;
                b = a;
                a = next;
            }
        }
        m_fadeA = a;
        m_fadeB = b;
        advance(m);
        done += m;
        m_fadeLeft -= m;
        if (m_fadeLeft <= 0) {
            endFade();
            break;
        }
    }
    return done;
}

// ---------------------------------------------------------------------------
// Fades

void CDSPModDelay::startFade(int32_t target) {
    const double pi = 3.14159265358979323846;
    const double step = pi / m_crossfadeLength;
    // The old tap takes the current delay before m_delay moves, and m_fading is set before resize
    // so that the ring covers both.
    m_oldDelay = m_delay;
    m_delay = target;
    m_fading = true;
    m_fadeLeft = m_crossfadeLength;
    m_fadeA = 0.5;
    // The recurrence next = k * a - b needs the value one step before the start, 0.5 * cos(-step),
    // written here as a sine.
    m_fadeB = 0.5 * std::sin(pi / 2 - step);
    m_fadeK = 2 * std::cos(step);
    m_process = &CDSPModDelay::processFading;
    resize();
}

void CDSPModDelay::endFade() {
    if (m_pendingDelay >= 0) {
        const int32_t target = m_pendingDelay;
        m_pendingDelay = -1;
        startFade(target);
        return;
    }
    m_fading = false;
    m_process = &CDSPModDelay::processSteady;
    // Only now can the ring give up segments that just the old delay needed.
    resize();
}

}  // namespace qel

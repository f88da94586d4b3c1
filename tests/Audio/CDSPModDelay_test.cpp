/*
 * Drives the delay line with repeatable signals cut into uneven blocks and compares each output
 * sample with a value computed straight from the input and its stream time. The order of use is
 * setup, which gives pool, segment length, crossfade length, least capacity and fill value, then
 * setDelay, then process calls that carry the stream on from one block to the next. Further checks
 * look behind the audio, at the ring's segments, the pool's free lists and an allocation counter
 * fed by a replaced malloc.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Audio/CDSPModDelay.h"
#include "Core/CMemPool.h"

// Counts the C library allocations of this binary (operator new and the
// memory pools' chunks and large blocks all end in malloc). The sanitizer
// builds keep their own allocator.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define DELAY_TEST_COUNTS_MALLOC 1
namespace {
std::atomic<long> gMallocCount{0};
}
extern "C" void* __libc_malloc(size_t n);
// This definition takes the place of malloc for the whole test binary, so it must forward to
// glibc's own entry point; calling malloc here would recurse without end. Only malloc is counted,
// not calloc or realloc.
extern "C" void* malloc(size_t n) {
    // Relaxed order is enough, since the counter is compared as a plain total and orders no other
    // memory.
    gMallocCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
#endif

using namespace qel;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kSegmentBytes = 1024 * sizeof(double);
// For 8192 bytes this gives 8191 >> 9 = 15, the index of the pool list on which released
// 1024-sample segments are counted. It has to follow any change of the segment size.
constexpr int kSegmentBucket = (kSegmentBytes - 1) >> 9;

// Deterministic test signal in [-1, 1).
std::vector<double> makeSignal(size_t n, uint32_t seed = 12345) {
    std::vector<double> x(n);
    for (double& v : x) {
        // The unsigned product wraps modulo 2^32, which the language defines, so a seed yields the
        // same signal on every run.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215. Divided by 2^23 that is 0 up to just under 2,
        // and the subtraction moves it to [-1, 1).
        v = static_cast<double>(seed >> 8) / double(1 << 23) - 1.0;
    }
    return x;
}

// Feeds x[from, from + count) in blocks cycling through `blocks`.
std::vector<double> feed(CDSPModDelay& line, const std::vector<double>& x, size_t from, size_t count,
                         const std::vector<int32_t>& blocks, bool inPlace = false) {
    std::vector<double> out(count);
    size_t done = 0;
    // The list of blocks must not be empty and its lengths must be positive: an empty list would
    // divide by zero, and a list of zeros would never end the loop.
    for (size_t b = 0; done < count; ++b) {
        // The last block is cut to what remains, so exactly `count` samples are fed. A count of
        // 462 with blocks of 333 gives 333 and then 129.
        const int32_t n = static_cast<int32_t>(std::min<size_t>(blocks[b % blocks.size()], count - done));
        if (inPlace) {
            // The input is const, so the in-place run first copies the block into the output
            // buffer and then passes that buffer as both source and destination.
            std::copy(x.begin() + from + done, x.begin() + from + done + n, out.begin() + done);
            line.process(out.data() + done, out.data() + done, n);
        } else {
            line.process(x.data() + from + done, out.data() + done, n);
        }
        done += n;
    }
    return out;
}

// The input delayed by d at stream time t (fill before the stream).
double delayed(const std::vector<double>& x, int64_t t, int32_t d, double fill) { return t - d < 0 ? fill : x[t - d]; }

// Blocks on one list of a pool.
int listLength(const CSampleBufferPool& pool, int bucket) {
    int n = 0;
    // The first word of a free block holds the pointer to the next one, so the walk reads the
    // blocks themselves and must not run while the list is changing.
    for (void* b = pool.buckets[bucket]; b; b = *static_cast<void**>(b)) ++n;
    return n;
}

// Every ring entry that holds a segment.
int takenSegments(const CDSPModDelay& line) {
    int n = 0;
    for (int32_t i = 0; i < line.getSegmentCount(); ++i) n += line.getSegment(i) != nullptr;
    return n;
}

// The lengths sit on and beside 256 and 1024, and 4097 is longer than four 1024-sample segments.
// Their sum is 6914, no multiple of a segment, so each cycle meets the ring at other offsets.
const std::vector<int32_t> kOddBlocks = {1, 255, 256, 257, 1023, 1025, 4097};

}  // namespace

TEST(DSPModDelay, DelayShiftsTheInputAcrossBlocksAndRingWraps) {
    struct Case {
        int32_t segmentLength;
        int32_t minCapacity;
        int32_t delay;
    } cases[] = {
        {1024, 0, 0},    {1024, 0, 1},   {1024, 0, 255},  {1024, 0, 256},  {1024, 0, 257},  {1024, 662, 100},
        {1024, 0, 662},  {1024, 0, 768}, {1024, 0, 769},  {1024, 0, 1023}, {1024, 0, 1024}, {1024, 0, 1025},
        {1024, 0, 3000}, {64, 0, 700},   {1000, 0, 2500}, {1, 0, 5},
    };
    // A non-zero fill tells samples from before the stream apart from memory that merely happens
    // to be zero. The value is exact in binary, so it can be compared with ==.
    const double fill = 0.375;
    const std::vector<double> x = makeSignal(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "segment " << c.segmentLength << " delay " << c.delay);
        // The pool is declared before the line so that it is destroyed after it; the line's
        // destructor still hands its segments back to the pool.
        CSampleBufferPool pool;
        CDSPModDelay line;
        line.setup(&pool, c.segmentLength, 662, c.minCapacity, fill);
        // Nothing has been processed yet, so the delay applies at once in spite of the crossfade
        // length of 662, and the output can be compared from sample 0.
        line.setDelay(c.delay);
        const std::vector<double> out = feed(line, x, 0, x.size(), kOddBlocks);
        // Stops after five mismatches, because one wrong offset would otherwise report nearly all
        // 40000 samples.
        int bad = 0;
        for (size_t t = 0; t < x.size() && bad < 5; ++t)
            if (out[t] != delayed(x, t, c.delay, fill)) {
                ADD_FAILURE() << "sample " << t << ": " << out[t] << " vs " << delayed(x, t, c.delay, fill);
                ++bad;
            }
        EXPECT_EQ(line.getDelay(), c.delay);
        EXPECT_FALSE(line.isFading());
    }
}

TEST(DSPModDelay, RingHoldsTheNeededDelayPlusOneRun) {
    struct Case {
        int32_t segmentLength;
        int32_t minCapacity;
        int32_t delay;
        // The expected count is max(delay, minCapacity) + 256, divided by the segment length and
        // rounded up. Delay 768 needs 1024 samples and fits one segment, while 769 needs a second;
        // with segments of 100, delay 1000 needs 1256 samples and so 13 segments. The crossfade
        // length does not enter.
        int32_t segments;
    } cases[] = {
        {1024, 0, 662, 1}, {1024, 0, 800, 2},   {1024, 0, 0, 1},    {1024, 0, 768, 1},  {1024, 0, 769, 2},
        {1024, 662, 0, 1}, {1024, 800, 100, 2}, {1024, 0, 3000, 4}, {100, 0, 1000, 13}, {1024, 0, 8000, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "segment " << c.segmentLength << " min " << c.minCapacity << " delay " << c.delay);
        CSampleBufferPool pool;
        CDSPModDelay line;
        line.setup(&pool, c.segmentLength, 662, c.minCapacity, 0.0);
        line.setDelay(c.delay);
        EXPECT_EQ(line.getSegmentCount(), c.segments);
        EXPECT_EQ(line.getCapacity(), c.segments * c.segmentLength);
        // Segments are taken only when first touched.
        EXPECT_EQ(takenSegments(line), 0);
    }
}

TEST(DSPModDelay, NeverWrittenHistoryReadsTheFillValue) {
    for (double fill : {0.0, -0.5, 1.25}) {
        SCOPED_TRACE(fill);
        CSampleBufferPool pool;
        // Leave stale samples in the pool so that an unfilled segment shows.
        for (int i = 0; i < 4; ++i) {
            double* junk = static_cast<double*>(sampleBufferAcquire(&pool, kSegmentBytes));
            for (int k = 0; k < 1024; ++k) junk[k] = 99.0;
            // The released block goes back to the pool with its 99.0 samples intact, and its size
            // is that of the line's segments, so the line can be handed it.
            refBlockRelease(junk);
        }
        CDSPModDelay line;
        line.setup(&pool, 1024, 662, 662, fill);
        // Four blocks of 600 make 2400 samples. The change from fill to input falls inside the
        // third block, at k = 500.
        line.setDelay(1700);
        std::vector<double> in(600, 7.0);
        std::vector<double> out(600);
        for (int block = 0; block < 4; ++block) {
            line.process(in.data(), out.data(), 600);
            for (int k = 0; k < 600; ++k) {
                const int t = block * 600 + k;
                ASSERT_EQ(out[k], t < 1700 ? fill : 7.0) << t;
            }
        }
    }
}

TEST(DSPModDelay, InPlaceEqualsOutOfPlace) {
    const std::vector<double> x = makeSignal(20000, 77);
    for (int32_t delay : {0, 100, 1500}) {
        SCOPED_TRACE(delay);
        CSampleBufferPool pool;
        CDSPModDelay a;
        CDSPModDelay b;
        // Both lines get the same set-up and later the same block lengths, so their arithmetic is
        // identical and the outputs are compared bit for bit, even during the fade.
        for (CDSPModDelay* line : {&a, &b}) {
            line->setup(&pool, 1024, 300, 300, 0.0);
            line->setDelay(delay);
        }
        std::vector<double> outA = feed(a, x, 0, 5000, kOddBlocks);
        // With equal source and destination, a line that wrote its output before storing the input
        // in the ring would lose samples; blocks longer than the ring make this harder.
        std::vector<double> outB = feed(b, x, 0, 5000, kOddBlocks, true);
        // A fade runs through the second half.
        a.setDelay(delay + 700);
        b.setDelay(delay + 700);
        std::vector<double> moreA = feed(a, x, 5000, 15000, kOddBlocks);
        std::vector<double> moreB = feed(b, x, 5000, 15000, kOddBlocks, true);
        EXPECT_EQ(outA, outB);
        EXPECT_EQ(moreA, moreB);
    }
}

namespace {

// Output expected while fading from delay `from` to `to`, j samples into a
// fade of length L that started at stream time t0.
double faded(const std::vector<double>& x, int64_t t, int64_t t0, int32_t from, int32_t to, int32_t L) {
    const double j = static_cast<double>(t - t0);
    // The cosine runs from 1 at j = 0 towards -1 at j = L. The two weights always add up to 1: the
    // first sample is wholly the old delay, and halfway, at j = 331 for L = 662, each tap has
    // weight 0.5.
    const double c = std::cos(kPi * j / L);
    return (0.5 + 0.5 * c) * delayed(x, t, from, 0.0) + (0.5 - 0.5 * c) * delayed(x, t, to, 0.0);
}

}  // namespace

TEST(DSPModDelay, DelayChangeOnARunningLineIsCrossfaded) {
    struct Case {
        int32_t L;
        int32_t from;
        int32_t to;
        std::vector<int32_t> blocks;
        // The stream time is no multiple of 256 or 1024, so the change comes at an uneven write
        // position.
        int64_t t0 = 3001;  // stream time of the change
    } cases[] = {
        {662, 100, 300, kOddBlocks},
        {662, 100, 300, {64}},
        {720, 300, 100, {1, 1023}},
        {64, 0, 5, {7}},
        {1, 100, 300, {100}},
        {662, 1000, 1, {4097}},
        // The ring grows from 2 to 3 segments while the history of both taps
        // is still held (the write offset is 1000 at the change).
        {662, 1500, 1900, kOddBlocks, 4072},
    };
    const std::vector<double> x = makeSignal(12000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "L " << c.L << ": " << c.from << " -> " << c.to);
        CSampleBufferPool pool;
        CDSPModDelay line;
        line.setup(&pool, 1024, c.L, c.L, 0.0);
        line.setDelay(c.from);
        const int64_t t0 = c.t0;
        feed(line, x, 0, t0, c.blocks);
        const int32_t segmentsBefore = line.getSegmentCount();
        line.setDelay(c.to);
        // Only 1500 -> 1900 needs more room: 1500 + 256 fits two segments, 1900 + 256 = 2156 needs
        // three. In the case 1000 -> 1 the count must not rise either.
        EXPECT_EQ(line.getSegmentCount() > segmentsBefore, c.to == 1900);
        EXPECT_TRUE(line.isFading());
        // The new target is reported from the moment of the request, while the old tap is still
        // being faded out.
        EXPECT_EQ(line.getDelay(), c.to);
        const std::vector<double> out = feed(line, x, t0, x.size() - t0, c.blocks);
        int bad = 0;
        for (size_t i = 0; i < out.size() && bad < 5; ++i) {
            const int64_t t = t0 + static_cast<int64_t>(i);
            // The fade covers exactly L samples counted from the change; from sample L on, only
            // the new tap is heard.
            const double want = i < size_t(c.L) ? faded(x, t, t0, c.from, c.to, c.L) : delayed(x, t, c.to, 0.0);
            // The blend is rounded, and the line need not compute its gains in the same way as
            // std::cos here, hence a tolerance instead of equality.
            if (std::fabs(out[i] - want) > 1e-9) {
                ADD_FAILURE() << "sample " << i << " of the change: " << out[i] << " vs " << want;
                ++bad;
            }
        }
        EXPECT_FALSE(line.isFading());
        EXPECT_EQ(line.getDelay(), c.to);
    }
}

TEST(DSPModDelay, ChangesDuringAFadeWaitForItsEnd) {
    // 100 -> 300 starts a fade; the requests below arrive during it. `next`
    // is the delay the second fade goes to, or -1 when none follows.
    struct Case {
        const char* name;
        // Requests are made in this order, 200 samples into the fade. One equal to the running
        // target drops whatever was waiting, so {500, 300} leaves no second fade. A request for
        // 100 does not turn the fade round: it runs on to 300 and then a new one leads back.
        std::vector<int32_t> requests;
        int32_t next;
    } cases[] = {
        {"one", {500}, 500},
        {"latest wins", {500, 700}, 700},
        {"back to the target cancels", {500, 300}, -1},
        {"the target again", {300}, -1},
        {"back to the old delay", {100}, 100},
    };
    const int32_t L = 662;
    const std::vector<double> x = makeSignal(10000, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSampleBufferPool pool;
        CDSPModDelay line;
        line.setup(&pool, 1024, L, L, 0.0);
        line.setDelay(100);
        const int64_t t0 = 2000;
        std::vector<double> out = feed(line, x, 0, t0, {500});
        line.setDelay(300);
        std::vector<double> part = feed(line, x, t0, 200, {77});
        // The parts are joined so that an index into `out` is the stream time, the same index that
        // the expected values use.
        out.insert(out.end(), part.begin(), part.end());
        for (int32_t r : c.requests) line.setDelay(r);
        // With a request waiting, the reported delay is that request and not the target of the
        // running fade.
        EXPECT_EQ(line.getDelay(), c.next < 0 ? 300 : c.next);
        // The remaining 462 samples end the fade exactly at the end of this call, so the next
        // check sees the state right at the handover.
        part = feed(line, x, t0 + 200, L - 200, {333});
        out.insert(out.end(), part.begin(), part.end());
        // The first fade is over; a second one runs only for a kept request.
        EXPECT_EQ(line.isFading(), c.next >= 0);
        part = feed(line, x, t0 + L, x.size() - t0 - L, {333});
        out.insert(out.end(), part.begin(), part.end());
        const int64_t t1 = t0 + L;  // the second fade starts where the first ends
        const int32_t last = c.next < 0 ? 300 : c.next;
        int bad = 0;
        for (int64_t t = t0; t < int64_t(x.size()) && bad < 5; ++t) {
            double want;
            if (t < t1)
                want = faded(x, t, t0, 100, 300, L);
            else if (c.next >= 0 && t < t1 + L)
                want = faded(x, t, t1, 300, c.next, L);
            else
                want = delayed(x, t, last, 0.0);
            if (std::fabs(out[t] - want) > 1e-9) {
                ADD_FAILURE() << "sample " << t - t0 << " after the change: " << out[t] << " vs " << want;
                ++bad;
            }
        }
        EXPECT_FALSE(line.isFading());
        EXPECT_EQ(line.getDelay(), last);
    }
}

TEST(DSPModDelay, ImmediateChanges) {
    // A line that has not processed since set-up or restart, or one without a
    // crossfade, takes a new delay at once; so does a finished pending change.
    enum Kind { kFresh, kRestarted, kNoCrossfade, kFinished };
    struct Case {
        const char* name;
        Kind kind;
        int32_t delay;  // expected afterwards
    } cases[] = {{"fresh", kFresh, 300},
                 {"restarted", kRestarted, 300},
                 {"no crossfade", kNoCrossfade, 300},
                 {"finished", kFinished, 500}};
    const std::vector<double> x = makeSignal(8000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSampleBufferPool pool;
        CDSPModDelay line;
        // A crossfade length of 0 makes the change immediate even on a line that already holds
        // history.
        line.setup(&pool, 1024, c.kind == kNoCrossfade ? 0 : 662, 662, 0.0);
        line.setDelay(100);
        const int64_t from = c.kind == kFresh ? 0 : 2000;
        if (c.kind != kFresh) feed(line, x, 0, 2000, {256});
        if (c.kind == kRestarted) line.restart();
        line.setDelay(300);
        if (c.kind == kFinished) {
            EXPECT_TRUE(line.isFading());
            line.setDelay(500);  // pending
            // Ends the running fade to 300 and takes the waiting 500 in one step, so the next
            // block reads at delay 500 without any blend.
            line.finishPendingChange();
        }
        EXPECT_FALSE(line.isFading());
        EXPECT_EQ(line.getDelay(), c.delay);
        const std::vector<double> out = feed(line, x, from, 3000, {1025});
        // A restarted line has forgotten what came before `from`.
        const std::vector<double> heard(x.begin() + (c.kind == kRestarted ? from : 0), x.end());
        // After a restart the stream counts from 0 again and `heard` begins at x[2000], so the
        // first 300 outputs are fill. The other lines keep their history: with 2000 samples
        // already fed and a delay of 300, the first output is x[1700].
        const int64_t offset = c.kind == kRestarted ? 0 : from;
        int bad = 0;
        for (size_t i = 0; i < out.size() && bad < 5; ++i) {
            const double want = delayed(heard, offset + int64_t(i), c.delay, 0.0);
            if (out[i] != want) {
                ADD_FAILURE() << "sample " << i << ": " << out[i] << " vs " << want;
                ++bad;
            }
        }
    }
}

TEST(DSPModDelay, RestartDuringAFadeEndsAtTheFinalTarget) {
    CSampleBufferPool pool;
    CDSPModDelay line;
    line.setup(&pool, 1024, 662, 662, 0.0);
    line.setDelay(100);
    std::vector<double> buf(1000, 1.0);
    line.process(buf.data(), buf.data(), 1000);
    line.setDelay(300);
    line.setDelay(900);
    // Both the running fade to 300 and the waiting 900 are settled here: the line adopts the last
    // request, not the target it was fading to.
    line.restart();
    // The in-place call above has overwritten the buffer with delayed output, so the ones must be
    // written again.
    std::fill(buf.begin(), buf.end(), 1.0);
    EXPECT_FALSE(line.isFading());
    EXPECT_EQ(line.getDelay(), 900);
    EXPECT_TRUE(line.restarted);
    line.process(buf.data(), buf.data(), 1000);
    // The flag is set by the restart and cleared by the first block processed after it.
    EXPECT_FALSE(line.restarted);
    // Nothing from before the restart is heard.
    for (int i = 0; i < 900; ++i) ASSERT_EQ(buf[i], 0.0) << i;
    for (int i = 900; i < 1000; ++i) ASSERT_EQ(buf[i], 1.0) << i;
}

TEST(DSPModDelay, SegmentsGoBackToThePool) {
    // After a line has been running with a 3000-sample delay (4 segments),
    // each way of giving up its history returns the segments to the pool.
    enum Kind { kShrink, kRestart, kDestroy, kSetupAgain };
    struct Case {
        const char* name;
        Kind kind;
        int released;  // segments on the pool's list afterwards
    } cases[] = {{"shrink after a fade", kShrink, 3},
                 {"restart", kRestart, 4},
                 {"destroy", kDestroy, 4},
                 {"setup again", kSetupAgain, 4}};
    const std::vector<double> x = makeSignal(30000, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSampleBufferPool pool;
        // Made on the heap so that one case can end the line's life while the pool is still there
        // to be counted.
        CDSPModDelay* line = new CDSPModDelay;
        line->setup(&pool, 1024, 662, 662, 0.0);
        line->setDelay(100);
        EXPECT_EQ(line->getSegmentCount(), 1);
        feed(*line, x, 0, 2000, kOddBlocks);
        line->setDelay(3000);  // grows the ring to 4 segments
        EXPECT_EQ(line->getSegmentCount(), 4);
        int64_t t = 2000;
        // 8000 samples outlast the fade of 662 and write all 4096 samples of the ring, so each of
        // the four segments has been taken.
        std::vector<double> out = feed(*line, x, t, 8000, kOddBlocks);
        t += 8000;
        EXPECT_FALSE(line->isFading());
        EXPECT_EQ(line->getSegmentCount(), 4);
        ASSERT_EQ(takenSegments(*line), 4);
        // Once its history was written after the growth, the line delays exactly.
        for (size_t i = 3000 + 662; i < out.size(); ++i) ASSERT_EQ(out[i], x[2000 + i - 3000]) << i;
        // The list is empty because the ring holds all segments; whatever is counted on it later
        // was released by the case's own step.
        EXPECT_EQ(listLength(pool, kSegmentBucket), 0);
        switch (c.kind) {
            case kShrink: {
                line->setDelay(100);
                EXPECT_EQ(line->getSegmentCount(), 4);  // both taps need room while fading
                // Two blocks of 331 end the fade exactly, and the ring shrinks at that point.
                // Delay 100 with the least capacity of 662 needs 918 samples, one segment, so
                // three go back.
                out = feed(*line, x, t, 662, {331});
                EXPECT_FALSE(line->isFading());
                EXPECT_EQ(line->getSegmentCount(), 1);
                EXPECT_EQ(takenSegments(*line), 1);
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_NEAR(out[i], faded(x, t + int64_t(i), t, 3000, 100, 662), 1e-9) << i;
                // The kept segment holds the newest history: reads right after
                // the shrink find the samples written before it.
                const std::vector<double> after = feed(*line, x, t + 662, 5000, kOddBlocks);
                for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], x[t + 662 + i - 100]) << i;
                break;
            }
            case kRestart:
                line->restart();
                EXPECT_EQ(takenSegments(*line), 0);
                break;
            case kDestroy:
                delete line;
                // Deleting a null pointer does nothing, so the common delete at the end of the
                // loop stays valid for this case.
                line = nullptr;
                break;
            case kSetupAgain:
                // One segment shows that the old delay is forgotten as well: 3000 would need seven
                // segments of 512. The old 1024-sample segments land on the list counted below,
                // and new ones are not taken until the line processes.
                line->setup(&pool, 512, 100, 100, 0.0);
                EXPECT_EQ(line->getSegmentCount(), 1);
                EXPECT_EQ(takenSegments(*line), 0);
                break;
        }
        EXPECT_EQ(listLength(pool, kSegmentBucket), c.released);
        if (c.kind == kRestart) {
            // Taking the segments again reuses the released ones.
            std::vector<double> buf(4096, 0.5);
            // The restart kept the delay of 3000 and so the ring of four entries; 4096 samples
            // touch each of them and empty the pool's list again.
            line->process(buf.data(), buf.data(), 4096);
            EXPECT_EQ(takenSegments(*line), 4);
            EXPECT_EQ(listLength(pool, kSegmentBucket), 0);
        }
        delete line;
    }
}

TEST(DSPModDelay, SteadyProcessingAllocatesNothing) {
    CSampleBufferPool pool;
    CDSPModDelay line;
    line.setup(&pool, 1024, 662, 662, 0.0);
    line.setDelay(1500);
    const std::vector<double> x = makeSignal(5000, 8);
    std::vector<double> buf(4097);
    // Warm up: every segment of the ring is taken.
    for (int i = 0; i < 4; ++i) line.process(x.data(), buf.data(), 4097);
    // The measurement below is only meaningful if no segment is still to be taken for the first
    // time.
    ASSERT_EQ(takenSegments(line), line.getSegmentCount());
    // A fade that keeps the ring's size is steady too.
    const int32_t delays[] = {1500, 1200, 1200, 1700, 1700};

    // The list heads are copied to show that no segment passes through the sample pool either,
    // which the malloc counter would miss when a block is merely reused.
    void* heads[CSampleBufferPool::kSmallBuckets + 1];
    std::copy(std::begin(pool.buckets), std::end(pool.buckets), heads);
    uint64_t poolOps = 0;
    // Adds up the free-list tags of the memory pools, which stand for their operations, so a
    // single comparison of the sums covers all pools.
    for (int i = 0; i < kMemPoolCount; ++i) poolOps += memPoolTable()[i].freeList.tag;
#ifdef DELAY_TEST_COUNTS_MALLOC
    // Read after the vectors and arrays above are built, so their own allocations are not counted.
    // In sanitizer builds this check drops out and the pool checks remain.
    const long mallocs = gMallocCount.load();
#endif
    int segmentsChanged = 0;
    for (int32_t d : delays) {
        line.setDelay(d);
        // One pass is 6914 samples, so a fade of 662 begins and ends within it, and a repeated
        // delay then runs without a fade.
        for (int n : {1, 255, 256, 257, 1023, 1025, 4097}) {
            const void* seg0 = line.getSegment(0);
            line.process(x.data(), buf.data(), n);
            segmentsChanged += seg0 != line.getSegment(0);
        }
    }
#ifdef DELAY_TEST_COUNTS_MALLOC
    EXPECT_EQ(gMallocCount.load() - mallocs, 0);
#endif
    uint64_t poolOpsAfter = 0;
    for (int i = 0; i < kMemPoolCount; ++i) poolOpsAfter += memPoolTable()[i].freeList.tag;
    EXPECT_EQ(poolOpsAfter, poolOps);  // no pooled allocation or free
    EXPECT_EQ(segmentsChanged, 0);
    for (int i = 0; i <= CSampleBufferPool::kSmallBuckets; ++i) EXPECT_EQ(pool.buckets[i], heads[i]) << i;
    // The largest delay, 1700, needs 1956 samples and still fits two segments, so none of the
    // changes resizes the ring.
    EXPECT_EQ(line.getSegmentCount(), 2);
}

TEST(DSPModDelay, MixHelpers) {
    struct Case {
        const char* name;
        std::vector<double> a;
        std::vector<double> b;
        double gain;
        std::vector<double> scaled;  // a + b * gain
        std::vector<double> added;   // b += a
    } cases[] = {
        {"gain 0 copies a", {1, -2, 3}, {10, 20, 30}, 0.0, {1, -2, 3}, {11, 18, 33}},
        {"gain 1 adds", {1, -2, 3}, {10, 20, 30}, 1.0, {11, 18, 33}, {11, 18, 33}},
        {"negative gain", {0.5, 0.25}, {1, -1}, -0.5, {0, 0.75}, {1.5, -0.75}},
        {"empty", {}, {}, 2.0, {}, {}},
    };
    // No set-up is done, as the mix helpers need neither a pool nor a ring.
    CDSPModDelay line;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = static_cast<int32_t>(c.a.size());
        // The filler -99 is no expected result, so a sample left unwritten fails the comparison.
        std::vector<double> out(n, -99.0);
        // The values are exact in binary, so equality holds: with gain -0.5, 0.25 + (-1) * (-0.5)
        // = 0.75. In the empty case n is 0 and the pointers may be null.
        line.mixScaled(c.a.data(), c.b.data(), out.data(), n, c.gain);
        EXPECT_EQ(out, c.scaled);
        // Output aliasing either input.
        std::vector<double> a = c.a;
        line.mixScaled(a.data(), c.b.data(), a.data(), n, c.gain);
        EXPECT_EQ(a, c.scaled);
        std::vector<double> b = c.b;
        // Here the output replaces b, so each b[i] must be read before its place is written.
        line.mixScaled(c.a.data(), b.data(), b.data(), n, c.gain);
        EXPECT_EQ(b, c.scaled);
        // The aliased call has overwritten b, so it is restored before the next helper adds a onto
        // it.
        b = c.b;
        line.mixAdd(c.a.data(), b.data(), n);
        EXPECT_EQ(b, c.added);
    }
    // n 0 touches nothing.
    double src[2] = {1, 2};
    double dst[2] = {3, 4};
    line.mixAdd(src, dst, 0);
    line.mixScaled(src, src, dst, 0, 1.0);
    EXPECT_EQ(dst[0], 3.0);
    EXPECT_EQ(dst[1], 4.0);
}

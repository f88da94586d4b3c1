/*
 * Accumulates squared samples into an overall sum and a short sliding window, and derives a level
 * and a largest ratio from them. updateStats passes each chunk to measure, whose sums carry on
 * across postings until resetStats; in the weighted mode it also stops at hop ends, where endBlock
 * gates the last 400 ms and refreshes level. The terminal class prepares what the workers need on
 * the audio thread: onWatchedParamChange reserves the buffers that fit takes, and prepareRate
 * stores the coefficients that takeKWeighting looks up. createVizData reads the results without
 * changing them.
 */
#include "Audio/Processes/CModStatsRMS.h"

#include <cmath>
#include <cstring>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CFFTObject.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"

namespace qel {

namespace {

// Rounded half away from zero, at least `least`.
int32_t samplesFor(double seconds, double rate, int32_t least) {
    const double n = std::round(seconds * rate);
    // The negation sends a NaN to `least` as well. 0.05 s at 48000 Hz gives 2400 samples.
    if (!(n >= least)) return least;
    return n < 1 << 28 ? static_cast<int32_t>(n) : 1 << 28;
}

}  // namespace

CAudioProcessBase* CModStatsRMSDef::createInstance() { return new CModStatsRMS(); }

CErrorTrace* CModStatsRMS::init() {
    if (CErrorTrace* e = CModStatsTerminal<CModStatsRMSModule>::init()) return e;
    CFFTObject::startBuilder();
    watchParam(CModStatsRMSModule::kParamPeakRmsTime);
    prepareRate(m_env && m_env->sampleRate > 0.0 ? m_env->sampleRate : CAudioEnv::kDefaultSampleRate);
    return nullptr;
}

void CModStatsRMS::prepareRate(double rate) {
    if (!(rate > 0.0)) return;
    CModBiquadDF2 highPass, shelf;
    CModStatsRMSModule::kWeighting(rate, highPass, shelf);
    // The order has to match takeKWeighting, which unpacks five values per section.
    const double row[10] = {highPass.b0, highPass.b1, highPass.b2, highPass.f1, highPass.f2,
                            shelf.b0,    shelf.b1,    shelf.b2,    shelf.f1,    shelf.f2};
    m_coefs.put(0.0, rate, row, 10);
}

void CModStatsRMS::onWatchedParamChange() {
    const double rate = m_env && m_env->sampleRate > 0.0 ? m_env->sampleRate : 48000.0;
    const double seconds = watchedValue(0.05);
    // At least a stereo pair: channels come and go on the audio thread.
    const int32_t workers = workerCount() > 2 ? workerCount() : 2;
    // The three sizes mirror those resetStats asks of fit, minimums included; if they drift apart,
    // a reset can miss the cache. At 48000 Hz and 0.05 s they are 2400, 19200 and 6000 doubles.
    memCacheReserve(sizeof(double) * static_cast<size_t>(samplesFor(seconds, rate, 1)), workers);
    memCacheReserve(sizeof(double) * static_cast<size_t>(samplesFor(0.4, rate, 4)), workers);
    memCacheReserve(sizeof(double) * 2 * CModStatsRMSModule::kMaxBlocks, workers);
}

CModStatsRMSModule::~CModStatsRMSModule() {
    for (double* b : {window, blockValues, blockList})
        if (b) memCacheGive(b);
}

// Solves both sections for one rate and divides by a0, so run() needs no division. f1 and f2 carry
// the negated denominator terms because run() adds the feedback. The delays w1 and w2 are left as
// they are; restartLoudness clears them.
void CModStatsRMSModule::kWeighting(double rate, CModBiquadDF2& hp, CModBiquadDF2& hs) {
    {
        const double w0 = 239.61223106957323 / rate;
        const double sn = std::sin(w0);
        const double cs = std::cos(w0);
        const double alpha = sn * std::sinh(211.07623108366076 / rate / sn);
        const double a0 = 1.0 + alpha;
        hp.b0 = (1.0 + cs) / 2.0 / a0;
        // b0, b1 and b2 stand as 1 : -2 : 1 and sum to zero, which blocks a constant offset.
        hp.b1 = -(1.0 + cs) / a0;
        hp.b2 = hp.b0;
        hp.f1 = 2.0 * cs / a0;
        hp.f2 = -(1.0 - alpha) / a0;
    }
    {
        const double a = 1.2588999027632095;
        const double w0 = 9429.912441572329 / rate;
        const double sn = std::sin(w0);
        const double cs = std::cos(w0);
        const double beta = 2.244014173540987 * sn * std::sinh(6168.293148788002 / rate / sn);
        const double a0 = (a + 1.0) - (a - 1.0) * cs + beta;
        hs.b0 = a * ((a + 1.0) + (a - 1.0) * cs + beta) / a0;
        hs.b1 = (-0.6518581248280177 - 5.687457735880856 * cs) / a0;
        hs.b2 = a * ((a + 1.0) + (a - 1.0) * cs - beta) / a0;
        hs.f1 = (4.517799805526419 * cs - 0.517799805526419) / a0;
        hs.f2 = ((a - 1.0) * cs - (a + 1.0) + beta) / a0;
    }
}

bool CModStatsRMSModule::fit(double*& block, int32_t count) {
    const size_t bytes = sizeof(double) * static_cast<size_t>(count);
    // A block that is large enough stays, old contents included; otherwise it is given back first
    // and its contents are lost.
    if (block && memBlockCapacity(block) >= bytes) return true;
    if (block) memCacheGive(block);
    block = static_cast<double*>(memCacheTake(bytes));
    if (!block) fitPending = true;
    return block != nullptr;
}

void CModStatsRMSModule::prepare() {
    // The gain is applied in createVizData, outside the sums, so a change needs no restart.
    if (params[kParamGain].changed) gain = params[kParamGain].read(*this, 1.0);
    // A window time or a weighting that now holds another value restarts
    // the statistics; the same value again changes nothing.
    const bool restart =
        prepareNeeded || !statsReady || params[kParamReset].changed ||
        (params[kParamPeakRmsTime].changed && params[kParamPeakRmsTime].read(*this, 0.05) != windowSeconds) ||
        (params[kParamUseEbu].changed && (params[kParamUseEbu].read(*this, 0.0) >= 0.5) != ebuTaken);
    if (restart) {
        // Has to be set before reset(), which returns at once while it is false.
        statsReady = true;
        outputCount = 0;
        reset();
    }
}

void CModStatsRMSModule::takeKWeighting() {
    double row[10];
    // A null owner, one of another type, or a rate without a stored row all end in the computation
    // below.
    if (const auto* stats = dynamic_cast<const CModStatsRMS*>(owner)) {
        if (stats->preparedCoefs().get(0.0, sampleRate, row, 10)) {
            CModBiquadDF2* sections[2] = {&highPass, &shelf};
            for (int32_t k = 0; k < 2; ++k) {
                const double* r = row + 5 * k;
                sections[k]->b0 = r[0];
                sections[k]->b1 = r[1];
                sections[k]->b2 = r[2];
                sections[k]->f1 = r[3];
                sections[k]->f2 = r[4];
            }
            return;
        }
    }
    noteAudioWork(CAudioWork::kCoefficients);
    kWeighting(sampleRate, highPass, shelf);
}

void CModStatsRMSModule::restartLoudness() {
    highPass.w1 = highPass.w2 = 0.0;
    shelf.w1 = shelf.w2 = 0.0;
    // Until this count reaches 0, slideSum subtracts nothing from the ring, so stale contents of
    // blockValues do no harm and need no clearing.
    blockWarmup = blockLength400;
    exactLeft = blockLength400;
    exactSum = 0.0;
    blockSum = 0.0;
    blockPos = 0;
    hopLeft = hopLength;
    freeSlots = maxBlocks;
    listPos = 0;
    gatedSum = 0.0;
    gatedCount = 0.0;
    gateLeft = 5;
}

void CModStatsRMSModule::resetStats() {
    // Cleared before the calls to fit, which set it again if a buffer is still lacking.
    fitPending = false;
    // ebuTaken keeps the request even if useEbu falls back to false below; prepare compares
    // against it, so a missing buffer does not look like a changed parameter.
    useEbu = ebuTaken = params[kParamUseEbu].read(*this, 0.0) >= 0.5;
    if (useEbu) {
        // A quarter of the block is the hop: at least one sample.
        blockLength400 = samplesFor(0.4, sampleRate, 4);
        maxBlocks = kMaxBlocks;
        if (!fit(blockValues, blockLength400) || !fit(blockList, 2 * maxBlocks)) useEbu = false;
    }
    // A window of at least one sample.
    windowSeconds = params[kParamPeakRmsTime].read(*this, 0.05);
    windowLength = samplesFor(windowSeconds, sampleRate, 1);
    // A length of 0 makes updateStats return without measuring.
    if (!fit(window, windowLength)) windowLength = 0;
    windowLast = windowLength - 1;
    // measure skips the ratio for this long, 6000 samples at 48000 Hz, so maxCrest stays at 1
    // meanwhile.
    warmup = samplesFor(0.125, sampleRate, 0);
    if (useEbu) {
        takeKWeighting();
        hopLength = blockLength400 / 4;
        listCapacity = 2 * maxBlocks;
    }
    windowPos = 0;
    overallSum = 0.0;
    overallCount = 0.0;
    windowSum = 0.0;
    maxCrest = 1.0;
    warmupLeft = warmup;
    level = 0.0;
    if (useEbu) restartLoudness();
    noteAudioWork(CAudioWork::kClear);
    // measure subtracts the slot it overwrites from the first sample on, so this ring, unlike
    // blockValues, has to start at zero.
    if (window) std::memset(window, 0, static_cast<size_t>(windowLength) * 8);
}

void CModStatsRMSModule::endBlock() {
    // Adding and subtracting can leave the sliding sum slightly below zero, which the square root
    // could not take.
    const double e = std::fabs(blockSum);
    const double l = std::sqrt(e / blockLength400) * kLoudnessScale;
    // A block is gated once its 400 ms are full.
    if (blockWarmup == 0 && l > kAbsoluteGate) {
        // These totals grow until the restart, while blockList is a ring of the newest 3000 pairs,
        // about 300 s at a hop of 0.1 s.
        gatedSum += e;
        gatedCount += 1.0;
        blockList[listPos] = l;
        blockList[listPos + 1] = e;
        listPos += 2;
        if (listPos >= listCapacity) listPos = 0;
        if (freeSlots > 0) --freeSlots;
    }
    // The list is scanned at every fifth hop, about twice a second, since it can hold thousands of
    // pairs.
    if (--gateLeft > 0) return;
    gateLeft = 5;
    // The number of filled pairs; once the ring has wrapped it stays at maxBlocks, and the order
    // of the pairs does not matter to the sum.
    const int32_t n = maxBlocks - freeSlots;
    // With fewer than two gated blocks level keeps its value, which is 0 after a restart.
    if (!(gatedCount > 1.0) || n <= 0) return;
    const double threshold = std::sqrt(gatedSum / (gatedCount * blockLength400)) * kRelativeGate;
    int32_t k = 0;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (blockList[2 * i] > threshold) {
            ++k;
            sum += blockList[2 * i + 1];
        }
    }
    if (k > 0) level = std::sqrt(sum / (static_cast<double>(k) * blockLength400)) * kLoudnessScale;
}

void CModStatsRMSModule::updateStats() {
    // Buffers that the cache lacked at the reset: the builder thread makes
    // them; the statistics start once they are there.
    if (fitPending) resetStats();
    const double* in = inputCount > 0 && inputs[0] ? inputs[0]->buffer : nullptr;
    if (!in || !window || windowLength < 1 || chunkLength <= 0) return;
    in += chunkOffset;
    if (useEbu) {
        // Up to the next end of an exact block sum or of a hop.
        for (int32_t i = 0; i < chunkLength;) {
            // The run is the shortest of the three distances, and at least 1 so that the loop
            // advances. With 1600 samples in the chunk and hopLeft at 1000, the runs are 1000 and
            // 600.
            int32_t run = chunkLength - i;
            if (exactLeft < run) run = exactLeft > 1 ? exactLeft : 1;
            if (hopLeft < run) run = hopLeft > 1 ? hopLeft : 1;
            measure<true>(in + i, run);
            i += run;
            exactLeft -= run;
            // Both sums now cover the same last blockLength400 samples, so the freshly added one
            // replaces the sliding one and its rounding drift. This comes before the hop test, so
            // that endBlock sees the exact value when both end together.
            if (exactLeft <= 0) {
                blockSum = exactSum;
                exactSum = 0.0;
                exactLeft = blockLength400;
            }
            hopLeft -= run;
            if (hopLeft <= 0) {
                hopLeft = hopLength;
                endBlock();
            }
        }
    } else {
        measure<false>(in, chunkLength);
        // measure has just added at least one sample, so the count is not zero.
        level = std::sqrt(overallSum / overallCount);
    }
}

// Works on local copies of the running state and stores them back at the end, so the next run
// continues where this one stopped. Without kEbu the filter and block fields go back unchanged.
template <bool kEbu>
void CModStatsRMSModule::measure(const double* in, int32_t n) {
    CModBiquadDF2 hp = highPass, hs = shelf;
    double sum = overallSum, count = overallCount, win = windowSum, crest = maxCrest;
    double* ring = window;
    const int32_t last = windowLast;
    int32_t pos = windowPos, warm = warmupLeft;
    const double invWindow = 1.0 / windowLength;
    // A sample whose ratio can exceed the largest passes this test (shown by
    // bounding the rounding of the ratio); only those take the square roots
    // and the division. While every square so far is 0 the window is 0 too
    // and the ratio exactly 1, never above the largest.
    double screen = crest * crest * (1.0 - 1e-9);
    double block = blockSum, exact = exactSum;
    double* blocks = blockValues;
    int32_t blockAt = blockPos, blockWarm = blockWarmup;
    for (int32_t i = 0; i < n; ++i) {
        double x = in[i];
        if (kEbu) x = hs.run(hp.run(x));
        const double s = x * x;
        sum += s;
        count += 1.0;
        win += s - ring[pos];
        ring[pos] = s;
        pos = pos == 0 ? last : pos - 1;
        if (warm > 0) {
            --warm;
        } else {
            const double meanSquare = std::fabs(win * invWindow);
            // Compares squares without dividing. With crest 2 the screen is just under 4:
            // meanSquare 0.5, count 100 and sum 10 give 50 against 40, so the ratio, about 2.236,
            // is computed and becomes the new crest. The second condition lets through overall
            // means so small that the 1e-15 terms shape the ratio.
            if (sum > 0.0 && (meanSquare * count >= screen * sum || sum < 1e-30 * count)) {
                const double r = (std::sqrt(meanSquare) + 1e-15) / (std::sqrt(sum / count) + 1e-15);
                if (r > crest) {
                    crest = r;
                    screen = crest * crest * (1.0 - 1e-9);
                }
            }
        }
        if (kEbu) slideSum(s, blocks, blockLength400 - 1, blockAt, blockWarm, block, exact);
    }
    highPass = hp;
    shelf = hs;
    overallSum = sum;
    overallCount = count;
    windowSum = win;
    maxCrest = crest;
    windowPos = pos;
    warmupLeft = warm;
    blockSum = block;
    exactSum = exact;
    blockPos = blockAt;
    blockWarmup = blockWarm;
}

CAudioVizDataMeter* CModStatsRMSModule::createVizData() {
    CAudioVizDataMeter* record = newMeterRecord();
    if (!record) return nullptr;
    record->primaryValue = gain * level;
    // No gain here: it would scale both RMS values alike and cancel out.
    record->secondaryValue = maxCrest;
    return record;
}

}  // namespace qel

/*
 * Turns input samples into averaged, peak or deviation spectra while keeping allocation and table
 * building off the audio thread. The process takes its record slots and reserves memory ahead;
 * prepare() then derives sizes, hop and smoothing factors, and a restart is only marked there and
 * carried out by process(). From then on process() fills the ring, startFrame() windows it,
 * finishFrame() transforms it and foldMagnitudes() updates the curves and posts them. Transforms
 * and restarts draw on a points budget in the environment, so either may be put off to a later
 * block. Window tables are shared between workers through atomics, and whatever is missing is
 * requested from the builder thread and tried again in later blocks.
 */
#include "Audio/Processes/CModSpectrum.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CFFTObject.h"
#include "Audio/SampleLanes.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "fft/FFT.h"

namespace qel {

namespace {

// An index counts from kMinOrder, so 5 means order 11, a block of 2048 samples.
constexpr int32_t kFallbackBlockIndex = 5;
constexpr double kFallbackOverlap = 0.5;
constexpr double kFallbackAvgTime = 0.3;
constexpr double kDefaultFrameRate = 30.0;

// Nulling the pointer matters as much as giving the block back: fitBuffer() and process() read
// null as "no buffer here".
void releaseBuffer(double*& buffer) {
    if (buffer) memCacheGive(buffer);
    buffer = nullptr;
}

constexpr int32_t kOrders = CModSpectrumModule::kMaxOrder - CModSpectrumModule::kMinOrder + 1;
constexpr int32_t kWindowTypes = CModSpectrumModule::kHiRes + 1;

// Window tables shared by every worker: made once off the audio thread,
// never changed, freed when the library is unloaded.
struct CSharedWindows {
    // Null means not made yet. A slot goes from null to a table once and then stays, so workers
    // may keep the raw pointer without counting references.
    std::atomic<double*> tables[kWindowTypes][kOrders] = {};
    ~CSharedWindows() {
        for (auto& row : tables)
            for (auto& t : row)
                if (double* p = t.load()) memFree(p);
    }
};

// The function-local static is constructed on first use, and the language makes that construction
// safe when several threads arrive together.
CSharedWindows& sharedWindows() {
    static CSharedWindows windows;
    return windows;
}

}  // namespace

CErrorTrace* CModSpectrumDef::init() {
    if (CErrorTrace* e = CAudioProcessDefBase::init()) return e;
    CFFTObject::reserve(kFallbackBlockIndex + CModSpectrumModule::kMinOrder, CAudioModule::kMaxInputs);
    return nullptr;
}

CErrorTrace* CModSpectrum::init() {
    if (CErrorTrace* e = CAudioProcessTerminal<CModSpectrumModule>::init()) return e;
    if (CAudioVizCollector* collector = CAudioVizCollector::findForEnv(m_env)) {
        CString name = getName();
        m_vizSlot = collector->acquireSlot(name);
        // appendC changes the name in place, so the primary slot has to be acquired before this
        // line.
        name.appendC("-sec");
        m_vizSlotSec = collector->acquireSlot(name);
    }
    CFFTObject::startBuilder();
    CFFTObject::setBuilderTask(&CModSpectrumModule::makeWantedWindows);
    watchParam(CModSpectrumModule::kParamBlockSize);
    return nullptr;
}

void CModSpectrum::onWatchedParamChange() {
    constexpr int32_t kMaxIndex = CModSpectrumModule::kMaxOrder - CModSpectrumModule::kMinOrder;
    const double index = std::round(watchedValue(kFallbackBlockIndex));
    // The negated test sends NaN to 0 along with negative values, and both limits are applied
    // before the cast, since casting an out-of-range double is undefined. A value of 3.6 rounds to
    // 4, which is order 10 or 1024 samples.
    const int32_t i = !(index >= 0) ? 0 : index > kMaxIndex ? kMaxIndex : static_cast<int32_t>(index);
    // At least a stereo pair: channels come and go on the audio thread.
    const int32_t workers = workerCount();
    reserveFor(i, workers > 2 ? workers : 2);
}

void CModSpectrum::reserveFor(int32_t index, int32_t workers) {
    const int32_t order = index + CModSpectrumModule::kMinOrder;
    // At order 11 a block takes 16384 bytes and the 1025 bins take 8200.
    const size_t block = sizeof(double) << order;
    const size_t bins = sizeof(double) * ((size_t(1) << order) / 2 + 1);
    CFFTObject::reserve(order, workers);
    CModSpectrumModule::makeSharedWindows(order);
    // Per worker: transform buffer, window and ring of a block; accumulators,
    // means and magnitudes of the bins; and a few records of each curve,
    // whose values come from the pools up to their largest block.
    constexpr int32_t kBlockBuffers = 3;
    // These are accum, mean, accumSec, meanSec and magnitudes; the secondary pair is counted even
    // while the secondary curve is off, so enabling it later finds its blocks reserved.
    constexpr int32_t kBinBuffers = 5;
    constexpr int32_t kRecords = 2 * 4;
    // Record values small enough for the pools are reserved there; larger ones are added to the
    // bin-sized cache blocks below.
    const bool pooledRecords = bins <= kMemPoolMaxBlock;
    if (pooledRecords) memPoolReserve(bins, kRecords * workers);
    const int32_t binBlocks = (kBinBuffers + (pooledRecords ? 0 : kRecords)) * workers;
    // When both sizes fall into one cache class their counts are joined in a single request. With
    // two workers and pooled records, 6 block buffers and 10 bin buffers become one request for
    // 16.
    if (memCacheClass(block) == memCacheClass(bins)) {
        memCacheReserve(block, kBlockBuffers * workers + binBlocks);
    } else {
        memCacheReserve(block, kBlockBuffers * workers);
        memCacheReserve(bins, binBlocks);
    }
    memCacheReserve(CAudioVizData::kRecordBlock, kRecords * workers);
}

CAudioProcessBase* CModSpectrumDef::createInstance() { return new CModSpectrum(); }

CModSpectrumModule::~CModSpectrumModule() {
    // The window pointer is left out on purpose: it points into the shared tables, which outlive
    // the worker.
    for (double** b : {&fftBuffer, &ring, &accum, &mean, &accumSec, &meanSec, &magnitudes}) releaseBuffer(*b);
    CFFTObject::release(fftSetup);
    fftSetup = nullptr;
}

void CModSpectrumModule::bindParams() { bindModParams(*this, params); }

void CModSpectrumModule::init() {
    // With an owner of another type both slots stay null, and postSpectrum() then returns at once.
    const auto* spectrum = dynamic_cast<const CModSpectrum*>(owner);
    vizSlot = spectrum ? spectrum->vizSlot() : nullptr;
    vizSlotSec = spectrum ? spectrum->vizSlotSec() : nullptr;
    // The set-up of the current block size when one is ready (workers are
    // made on the audio thread too); else prepare and process take it once
    // the builder thread has made it.
    const int32_t order =
        params[kParamBlockSize].readStep(*this, kFallbackBlockIndex, 0, kMaxOrder - kMinOrder) + kMinOrder;
    if (!fftSetup || fftSetup->order != order) {
        CFFTObject::release(fftSetup);
        fftSetup = CFFTObject::tryAcquire(order);
        if (!fftSetup) CFFTObject::requestAhead(order);
    }
}

const double* CModSpectrumModule::sharedWindow(int32_t type, int32_t order) {
    if (type < 0 || type >= kWindowTypes || order < kMinOrder || order > kMaxOrder) return nullptr;
    // The acquire load pairs with the exchange in makeSharedWindows(), so a reader that sees the
    // pointer also sees the finished table.
    return sharedWindows().tables[type][order - kMinOrder].load(std::memory_order_acquire);
}

namespace {

// Orders whose windows a worker found missing, for the builder thread.
std::atomic<uint32_t> gWantedWindowOrders{0};

}  // namespace

bool CModSpectrumModule::makeWantedWindows() {
    // Taking and clearing the mask in one step keeps a request that arrives during the work: its
    // bit stays set for the next call. If an allocation fails the bit is gone, but a worker still
    // without its window sets it again from takeMissingBuffers().
    const uint32_t orders = gWantedWindowOrders.exchange(0, std::memory_order_acq_rel);
    for (int32_t order = kMinOrder; order <= kMaxOrder; ++order)
        if (orders & (1u << order)) makeSharedWindows(order);
    return orders != 0;
}

const double* CModSpectrumModule::takeWindow(int32_t type, int32_t order) {
    const double* table = sharedWindow(type, order);
    if (!table && order >= kMinOrder && order <= kMaxOrder) {
        // Bit number equals order, so several workers missing the same order leave one request.
        gWantedWindowOrders.fetch_or(1u << order, std::memory_order_acq_rel);
        CFFTObject::wakeBuilder();
    }
    return table;
}

void CModSpectrumModule::makeSharedWindows(int32_t order) {
    if (order < kMinOrder || order > kMaxOrder) return;
    const int32_t n = 1 << order;
    for (int32_t type = 0; type < kWindowTypes; ++type) {
        std::atomic<double*>& slot = sharedWindows().tables[type][order - kMinOrder];
        // Finished tables are skipped, which makes repeated calls for an order cheap and lets a
        // call complete what an earlier failed allocation left out.
        if (slot.load(std::memory_order_acquire)) continue;
        auto* table = static_cast<double*>(memTryAlloc(sizeof(double) * n));
        if (!table) return;
        fillSpectrumWindow(type, table, n);
        double* expected = nullptr;
        // The table is filled before it is published. If another thread published first, that
        // table stays and this copy is freed, because workers may already hold the other pointer.
        if (!slot.compare_exchange_strong(expected, table, std::memory_order_acq_rel)) memFree(table);
    }
}

void CModSpectrumModule::fillSpectrumWindow(int32_t type, double* table, int32_t n) {
    // Each gain is the square root of 2 divided by the mean of its window, so every scaled table
    // sums to about 1.414. For Hann the mean is 0.5 and 1.414 / 0.5 gives 2.828. Changing a
    // window's coefficients means changing its gain too.
    static const double kGain[] = {2.82842712474619, 3.3671751485073687, 5.527964235380254};
    // An unknown type becomes Hann, which also keeps the index into kGain in range.
    const int32_t t = type >= kHann && type <= kHiRes ? type : kHann;
    const double scale = kGain[t] / n;
    const double x = 2.0 * M_PI / n;
    for (int32_t i = 0; i < n; ++i) {
        const double c1 = std::cos(x * i);
        const double c2 = std::cos(2.0 * x * i);
        double w;
        if (t == kHann) {
            w = 0.5 - 0.5 * c1;
        } else if (t == kBlackman) {
            w = 0.42 - 0.5 * c1 + 0.08 * c2;
        } else {
            const double c3 = std::cos(3.0 * x * i);
            const double v = 0.355768 - 0.487396 * c1 + 0.144232 * c2 - 0.012604 * c3;
            w = v * v;
        }
        table[i] = scale * w;
    }
}

// A block that is large enough is kept even after the size shrinks. A replaced block loses its
// contents and a new one is not cleared, so the caller has to initialise it.
bool CModSpectrumModule::fitBuffer(double*& buffer, int32_t n) {
    const size_t bytes = sizeof(double) * static_cast<size_t>(n);
    if (buffer && memBlockCapacity(buffer) >= bytes) return true;
    releaseBuffer(buffer);
    // Cached blocks only: a miss is made by the builder thread and taken by
    // a later block.
    buffer = static_cast<double*>(memCacheTake(bytes));
    return buffer != nullptr;
}

void CModSpectrumModule::resetBuffers() {
    noteAudioWork(CAudioWork::kClear);
    if (!fftSetup || fftSetup->order != blockOrder) {
        CFFTObject::release(fftSetup);
        // Never built here: a missing set-up is built by the pool's builder
        // thread and taken up by process().
        fftSetup = CFFTObject::tryAcquire(blockOrder);
        if (!fftSetup) CFFTObject::requestAhead(blockOrder);
    }
    const int32_t n = blockSize;
    // Results of fitBuffer() may be ignored here, as process() checks for null pointers before it
    // analyses. fftBuffer and magnitudes need no clearing because each frame overwrites them
    // completely before they are read.
    fitBuffer(fftBuffer, n);
    window = takeWindow(windowType, blockOrder);
    writePos = 0;
    framePending = false;
    magnitudesPending = false;
    // The zeros stand in for samples not yet received: with a hop of 1024 and a block of 2048, a
    // first frame after 1024 samples is half silence.
    if (fitBuffer(ring, n)) std::memset(ring, 0, sizeof(double) * n);
    if (fitBuffer(accum, binCount)) std::memset(accum, 0, sizeof(double) * binCount);
    if (fitBuffer(mean, binCount)) std::memset(mean, 0, sizeof(double) * binCount);
    avgCount = 0;
    fitBuffer(magnitudes, binCount);
    if (secEnable) {
        if (fitBuffer(accumSec, binCount)) std::memset(accumSec, 0, sizeof(double) * binCount);
        if (fitBuffer(meanSec, binCount)) std::memset(meanSec, 0, sizeof(double) * binCount);
        avgCountSec = 0;
    } else {
        releaseBuffer(accumSec);
    }
}

bool CModSpectrumModule::takeMissingBuffers() {
    const int32_t n = blockSize;
    bool ready = true;
    // fitBuffer() stands before "&& ready" so that it runs even after an earlier miss; the other
    // way round, one missing buffer would stop the later ones from being requested in this block.
    for (double** b : {&fftBuffer, &ring})
        if (!*b) ready = fitBuffer(*b, n) && ready;
    for (double** b : {&accum, &mean, &magnitudes})
        if (!*b) ready = fitBuffer(*b, binCount) && ready;
    if (secEnable)
        for (double** b : {&accumSec, &meanSec})
            if (!*b) ready = fitBuffer(*b, binCount) && ready;
    if (!window) window = takeWindow(windowType, blockOrder);
    ready = ready && window;
    return ready;
}

void CModSpectrumModule::reset() {
    // As a restart: the buffers are cleared when the points allow it.
    restartPending = true;
    restartWaited = 0;
    framePending = false;
    // postSpectrum() measures the duration of the kMax and kAvg curves from this time.
    resetTime = env ? env->clock : 0.0;
}

double CModSpectrumModule::frameRate() const {
    const double rate = env ? env->vizFrameRate : kDefaultFrameRate;
    return rate > 0.0 && std::isfinite(rate) ? rate : kDefaultFrameRate;
}

// Counts the frames between two posts. At 48000 Hz, 30 posts a second and a hop of 256 this is
// 6.25, cut to 6; the limit is applied before the cast, and a result of 0 posts every frame.
void CModSpectrumModule::updatePostInterval() {
    const double interval = sampleRate / (frameRate() * hop);
    postInterval = interval >= 1 << 30 ? 1 << 30 : interval > 0.0 ? static_cast<int32_t>(interval) : 0;
}

void CModSpectrumModule::prepare() {
    bool restart = params[kParamReset].changed || prepareNeeded;
    if (params[kParamBlockSize].changed) {
        blockOrder = params[kParamBlockSize].readStep(*this, kFallbackBlockIndex, 0, kMaxOrder - kMinOrder) + kMinOrder;
        blockSize = 1 << blockOrder;
        binCount = blockSize / 2 + 1;
        restart = true;
    }
    if (params[kParamWindow].changed) {
        windowType = params[kParamWindow].readStep(*this, kHann, kHann, kHiRes);
        restart = true;
    }
    // A change of overlap alone does not restart: the countdown already running in samplesToNext
    // finishes first, and the new hop applies from the frame after it.
    if (params[kParamOverlap].changed) hopFraction = 1.0 - params[kParamOverlap].read(*this, kFallbackOverlap);
    if (params[kParamType].changed) {
        spectrumType = params[kParamType].readStep(*this, kRTAvg, kRTAvg, kRTSigma);
        restart = true;
    }
    if (params[kParamSecEnable].changed) {
        secEnable = params[kParamSecEnable].read(*this, 0.0) >= 0.5;
        restart = true;
    }
    if (params[kParamSecType].changed) {
        secType = params[kParamSecType].readStep(*this, kRTAvg, kRTAvg, kRTSigma);
        restart = restart || secEnable;
    }
    if (params[kParamAvgTime].changed) avgTime = params[kParamAvgTime].read(*this, kFallbackAvgTime);
    if (params[kParamAvgTime].changed || params[kParamOverlap].changed || restart) {
        // At least one sample (an overlap of 100 % or more would never
        // advance), at most a block.
        const double h = std::round(blockSize * hopFraction);
        // A block of 2048 with overlap 0.75 gives a hop of 512. NaN fails the first comparison and
        // gives 1, and a negative overlap is held at a whole block. process() needs a hop of at
        // least 1 to move forward.
        hop = h >= 1.0 ? (h < blockSize ? static_cast<int32_t>(h) : blockSize) : 1;
        // The number of averaging times that one hop covers. An averaging time of zero gives
        // infinity, and negative or NaN results are set to it; both factors then become 1 and the
        // curve follows the newest frame.
        double steps = hop / (avgTime * sampleRate);
        if (!(steps >= 0.0)) steps = INFINITY;
        // After avgTime seconds a tenth of an old difference is left, and a hundredth with
        // coefSigma. With a hop of 1024, 0.3 s and 48000 Hz, steps is 0.071 and coefAvg about
        // 0.151.
        coefAvg = 1.0 - std::exp2(steps * -3.321928094887362);
        coefSigma = 1.0 - std::exp2(steps * -6.643856189774724);
        updatePostInterval();
        if (restart) {
            // Cleared once the environment's points allow it: the workers of
            // one change do not all clear their buffers in one block.
            reset();
            postCount = 0;
            // firstHop() reads hop, so this must come after hop has been recomputed.
            samplesToNext = firstHop();
            outputCount = 0;
        }
    }
    timePos = env ? env->clock : 0.0;
}

void CModSpectrumModule::process() {
    if (restartPending) {
        if (env && !env->takeTransformPoints(blockSize / 4)) {
            // Waits on at the deepest debt, however long.
            if (restartWaited < hop || env->transformPoints <= -CAudioEnv::kTransformPointsDebt) {
                // The wait stops counting at hop, so it cannot overflow. With a hop of 1024 and
                // blocks of 512, two blocks are skipped and the third restarts in debt, unless the
                // debt is already at its limit.
                restartWaited = restartWaited < hop ? restartWaited + blockLength : hop;
                // Time moves on although the samples are dropped, so later records keep correct
                // times.
                timePos += blockLength / sampleRate;
                return;
            }
            env->chargeTransformPoints(blockSize / 4);
        }
        restartPending = false;
        restartWaited = 0;
        resetBuffers();
    }
    if (!fftSetup) {
        // Waiting for the builder thread: no analysis until the set-up is
        // there.
        fftSetup = CFFTObject::tryAcquire(blockOrder);
        if (!fftSetup) {
            timePos += blockLength / sampleRate;
            return;
        }
    }
    if (!fftBuffer || !window || !ring || !accum || !mean || !magnitudes || (secEnable && (!accumSec || !meanSec))) {
        // Buffers that the cache lacked: the builder thread makes them, a
        // later block takes them and, once all are there, starts afresh.
        if (takeMissingBuffers()) resetBuffers();
        postCount = 0;
        // The staggered start is set again on each waiting block, so it counts from the block in
        // which analysis really begins.
        samplesToNext = firstHop();
        timePos += blockLength / sampleRate;
        return;
    }
    // A waiting frame runs once the environment has points for it.
    if (magnitudesPending) foldMagnitudes();
    if (framePending && mayTransformNow()) finishFrame();
    // Without an input the ring is fed zeros, so frames go on and the smoothed curves fall instead
    // of freezing.
    const double* in = inputCount > 0 && inputs[0] ? inputs[0]->buffer : nullptr;
    const int32_t n = blockSize;
    int32_t offset = 0;
    int32_t remaining = blockLength;
    while (remaining > 0) {
        // Each step ends at the next hop or at the end of the block, so one block can start
        // several frames when the hop is short.
        const int32_t take = std::min(remaining, samplesToNext);
        for (int32_t done = 0; done < take;) {
            // The copy is split where the ring ends. With a ring of 2048, writePos 1900 and 256
            // samples to store, 148 go to the end and 108 to the start.
            const int32_t run = std::min(take - done, n - writePos);
            if (in)
                std::memcpy(ring + writePos, in + offset + done, sizeof(double) * run);
            else
                std::memset(ring + writePos, 0, sizeof(double) * run);
            writePos = writePos + run == n ? 0 : writePos + run;
            done += run;
        }
        // Advanced before startFrame(), which takes timePos as the time of the frame's newest
        // sample.
        timePos += take / sampleRate;
        if (take == samplesToNext) {
            startFrame();
            samplesToNext = hop;
        } else {
            samplesToNext -= take;
        }
        offset += take;
        remaining -= take;
    }
}

void CModSpectrumModule::startFrame() {
    // Old magnitudes must be folded before frameTime changes below, or their record would carry
    // the new frame's time.
    if (magnitudesPending) foldMagnitudes();
    if (framePending) {
        // The waiting frame sits in fftBuffer, which is about to be overwritten, so it is
        // transformed now and its cost charged even without points.
        if (env) env->chargeTransformPoints(transformPoints());
        finishFrame();
        if (magnitudesPending) foldMagnitudes();
    }
    const int32_t n = blockSize;
    // writePos marks the oldest sample, so the frame is read from there and then from the ring's
    // start. With n 2048 and writePos 512, 1536 samples come first and the 512 newest follow.
    const int32_t first = n - writePos;
    multiplyLanes(fftBuffer, window, ring + writePos, first);
    multiplyLanes(fftBuffer + first, window + first, ring, n - first);
    frameTime = timePos;
    framePending = true;
    if (mayTransformNow()) finishFrame();
}

int32_t CModSpectrumModule::firstHop() const {
    // The channel's slot among 16, in bit-reversed order: any number of
    // channels spreads its frames evenly over the hop.
    const uint32_t c = static_cast<uint32_t>(channel) & 15u;
    // Channels 0, 1, 2 and 3 get slots 0, 8, 4 and 12; with a hop of 1024 their first frames fall
    // due after 1024, 512, 768 and 256 samples. The result is at least 1, since at most 15/16 of
    // the hop is taken off.
    const uint32_t slot = (c & 1u) << 3 | (c & 2u) << 1 | (c & 4u) >> 1 | (c & 8u) >> 3;
    return hop - static_cast<int32_t>(static_cast<int64_t>(hop) * slot / 16);
}

// Dividing first loses nothing, as the smallest block is 64 and kMaxOrder is 16. A block of 2048
// costs 128 * 11 = 1408 points.
int32_t CModSpectrumModule::transformPoints() const { return blockSize / kMaxOrder * blockOrder; }

bool CModSpectrumModule::mayTransformNow() { return !env || env->takeTransformPoints(transformPoints()); }

void CModSpectrumModule::finishFrame() {
    framePending = false;
    // The transform works in place and destroys the windowed samples, so framePending is cleared
    // and a frame is never transformed twice.
    fft::fftForwardReal(fftBuffer, fftBuffer, fftSetup->context, fftSetup->workData);
    findMagnitudes();
    magnitudesPending = true;
    if (blockOrder < kSplitOrder) foldMagnitudes();
}

void CModSpectrumModule::foldMagnitudes() {
    magnitudesPending = false;
    accumulate(accum, spectrumType, avgCount, mean);
    if (secEnable) accumulate(accumSec, secType, avgCountSec, meanSec);
    if (++postCount >= postInterval) {
        postSpectrum(accum, avgCount, false);
        if (secEnable) postSpectrum(accumSec, avgCountSec, true);
        postCount = 0;
        // Recomputed after each post, so a changed display frame rate takes effect without a
        // parameter change.
        updatePostInterval();
    }
}

void CModSpectrumModule::findMagnitudes() {
    const int32_t half = blockSize / 2;
    const double* __restrict x = fftBuffer;
    double* __restrict m = magnitudes;
    // The transform packs two purely real bins into the first pair: x[0] is bin 0 and x[1] is bin
    // half. The other bins k lie at x[2k] and x[2k + 1].
    m[0] = std::fabs(x[0]);
    int32_t k = 1;
    // Two bins at a time: their squares side by side, then the sums.
    for (; k + 2 <= half; k += 2) {
        const CLanes2 a = loadLanes(x + 2 * k), b = loadLanes(x + 2 * k + 2);
        const CLanes2 sa = a * a, sb = b * b;
        const CLanes2 sums = __builtin_shufflevector(sa, sb, 0, 2) + __builtin_shufflevector(sa, sb, 1, 3);
        m[k] = std::sqrt(sums[0]);
        m[k + 1] = std::sqrt(sums[1]);
    }
    // Bins 1 to half - 1 are odd in number, so one is left over after the pairs.
    for (; k < half; ++k) m[k] = std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
    m[half] = std::fabs(x[1]);
}

// Only kAvg advances the counter and only kRTSigma uses meanCurve. The curve keeps its state
// between frames, so its kind may change only through a restart that clears it.
void CModSpectrumModule::accumulate(double* curve, int32_t kind, int32_t& counter, double* meanCurve) {
    const int32_t n = binCount;
    const double* __restrict m = magnitudes;
    double* __restrict a = curve;
    switch (kind) {
        case kMax:
            for (int32_t k = 0; k < n; ++k) a[k] = a[k] < m[k] ? m[k] : a[k];
            break;
        case kAvg:
            // This holds a plain sum; postSpectrum() divides it by the counter.
            for (int32_t k = 0; k < n; ++k) a[k] += m[k];
            ++counter;
            break;
        case kRTMax: {
            const double c = coefAvg;
            // Rises at once to a new peak and falls back gradually by coefAvg.
            for (int32_t k = 0; k < n; ++k) a[k] = m[k] > a[k] ? m[k] : a[k] + (m[k] - a[k]) * c;
            break;
        }
        case kRTSigma: {
            const double c = coefSigma;
            double* __restrict mu = meanCurve;
            for (int32_t k = 0; k < n; ++k) {
                // The mean moves first and the deviation is taken from the new mean. The curve
                // stores a root, so it is squared, smoothed and rooted again: with c 0.5, mean and
                // curve 0 and a magnitude of 2, the mean becomes 1 and the curve 0.707.
                mu[k] += (m[k] - mu[k]) * c;
                const double d = m[k] - mu[k];
                a[k] = std::sqrt(std::fabs((d * d - a[k] * a[k]) * c + a[k] * a[k]));
            }
            break;
        }
        default: {
            const double c = coefAvg;
            const CLanes2 cs = splatLanes(c);
            int32_t k = 0;
            for (; k + 2 <= n; k += 2) {
                const CLanes2 ak = loadLanes(a + k);
                storeLanes(a + k, ak + (loadLanes(m + k) - ak) * cs);
            }
            for (; k < n; ++k) a[k] += (m[k] - a[k]) * c;
            break;
        }
    }
}

void CModSpectrumModule::postSpectrum(const double* a, int32_t counter, bool secondary) {
    CAudioVizSlot* slot = secondary ? vizSlotSec : vizSlot;
    if (!slot) return;
    // Stored before the listener check, so the slot knows the record size even while nobody
    // listens.
    slot->recordValues.store(binCount, std::memory_order_relaxed);
    // Nobody would see the record.
    if (!slot->isListened()) return;
    auto* record = CAudioVizData::tryCreate<CAudioVizDataSpectrum>();
    if (!record || !record->values.setCount(binCount, true)) {
        // No storage ready (the records wait for a pull): the oldest queued
        // one makes room for the newest.
        delete record;
        CAudioVizData* oldest = slot->collector->takeOldestRecord(slot);
        // The cast gives null both for an empty queue and for a record of another type. In either
        // case, or when the values cannot be refitted, the taken record is deleted and this
        // spectrum is dropped.
        record = dynamic_cast<CAudioVizDataSpectrum*>(oldest);
        if (!record || !record->values.refit(binCount)) {
            delete oldest;
            return;
        }
    }
    record->channel = channel;
    record->group = group;
    record->stackIndex = 0;
    // The time is the middle of the block: for 2048 samples at 48000 Hz, about 21.3 ms before the
    // hop.
    record->time = frameTime - blockSize / 2.0 / sampleRate;
    record->sampleRate = sampleRate;
    record->blockSize = blockSize;
    record->window = windowType;
    const int32_t type = secondary ? secType : spectrumType;
    record->spectrumType = type;
    record->typeTime = type == kMax || type == kAvg ? frameTime - resetTime : avgTime;
    double* values = record->values.data;
    // A count of 1 or more occurs only for kAvg, because a restart zeroes it; the other kinds are
    // copied as they are.
    if (counter >= 1) {
        for (int32_t k = 0; k < binCount; ++k) values[k] = a[k] / counter;
    } else {
        std::memcpy(values, a, sizeof(double) * binCount);
    }
    slot->collector->postData(slot, record);
}

}  // namespace qel

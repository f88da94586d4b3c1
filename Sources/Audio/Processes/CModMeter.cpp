/*
 * Measures a channel as a level, a loudness or a ratio, and holds the extreme of the most recent
 * time slots. resetStats reads the parameters, sizes the rings and picks the variant; updateStats
 * feeds stretches of samples to that variant's loop, and readValues turns the state into two
 * numbers. Where slots are kept, the loops stop at slot ends so that endSlot can file the slot's
 * extreme in the hold ring. The owning CModMeter prepares coefficients and loudness rings ahead; a
 * worker that finds no coefficients computes them itself. Two matching workers can share one loop.
 */
#include "Audio/Processes/CModMeter.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CFFTObject.h"
#include "Audio/Processes/CModStatsRMS.h"
#include "Audio/SampleLanes.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/CSpinLock.h"

namespace qel {

namespace {

constexpr double kModMeterPi = 3.14159265358979323846;
// Length of one hold slot: 1200 samples at 48000 Hz.
constexpr double kSlotSeconds = 0.025;
constexpr double kEbuScale = 0.927414538975768;
// Added to both powers of a ratio, so that silence on both sides gives 1 instead of 0 / 0.
constexpr double kTiny = 1e-15;
// Longest rings, in doubles (the ranges give far less).
constexpr int32_t kMaxHoldSlots = 1 << 20;
constexpr int32_t kMaxEbuLength = 1 << 25;
// Stands in for a missing input channel.
constexpr int32_t kZeroRun = 64;
const double kZeros[kZeroRun] = {};

// NaN fails the first test and gives lo. Clamping comes before the cast, which is undefined for
// values outside int32_t.
int32_t roundToInt(double v, int32_t lo, int32_t hi) {
    const double r = std::round(v);
    if (!(r >= lo)) return lo;
    if (r > hi) return hi;
    return static_cast<int32_t>(r);
}

// One sample of the level variant: slot peak, smoothed power and display;
// with CLanes2, two workers, one in each lane (no branch for the display).
template <class T>
inline void levelStep(T x, T kr, T kl, T& p, T& d, T& v) {
    // Everything here is a square; readValues takes the root.
    const T s = x * x;
    v = v < s ? s : v;
    p += (s - p) * kr;
    // The display jumps up to the power at once but falls towards it by kl: with d = 1, p = 0.5
    // and kl = 0.1 it becomes 0.95.
    d = p > d ? p : d + (p - d) * kl;
    // The slot peak also takes the display, so it is not below a display that is still falling.
    v = v < d ? d : v;
}

// One sample of the smoothed powers of the signal and the reference.
inline void powersStep(double x, double y, double kr, double& p, double& q) {
    p += (x * x - p) * kr;
    q += (y * y - q) * kr;
}

// The time parameters whose coefficients the main side prepares.
constexpr int32_t kTimeParamIndexes[] = {CModMeterModule::kParamRmsTime, CModMeterModule::kParamRelease,
                                         CModMeterModule::kParamRmsTime2, CModMeterModule::kParamRelease2,
                                         CModMeterModule::kParamBiasTime};

}  // namespace

CAudioProcessBase* CModMeterDef::createInstance() { return new CModMeter(); }

// Coefficient k of y += (x - y) * k for a one-pole low-pass that is 3 dB down at 1 / (1.362 *
// seconds) Hz. The root solves the quadratic for the pole 1 - k. 0.15 s at 48000 Hz gives about
// 0.00064; shorter times give larger values. Both arguments must be above 0.
double CModMeter::onePole(double seconds, double rate) {
    const double c = std::cos(2.0 * kModMeterPi / rate / (seconds * 1.362));
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

void CModMeter::kWeighting(double rate, double coef[2][5]) {
    CModBiquadDF2 highPass, shelf;
    CModStatsRMSModule::kWeighting(rate, highPass, shelf);
    const CModBiquadDF2* sections[2] = {&highPass, &shelf};
    for (int32_t k = 0; k < 2; ++k) {
        coef[k][0] = sections[k]->b0;
        coef[k][1] = sections[k]->b1;
        coef[k][2] = sections[k]->b2;
        // runLoudness subtracts its feedback terms, so f1 and f2 are negated here to end up added.
        coef[k][3] = -sections[k]->f1;
        coef[k][4] = -sections[k]->f2;
    }
}

CErrorTrace* CModMeter::init() {
    if (CErrorTrace* e = CModStatsTerminal<CModMeterModule>::init()) return e;
    CFFTObject::startBuilder();
    watchParam(CModMeterModule::kParamUseEbu);
    for (int32_t i = 0; i < kTimeParams; ++i) {
        m_timeListeners[i].owner = this;
        // Through the listener a changed time gets its coefficient on the notifying thread, where
        // the workers can then look it up.
        if (CAudioParam* p = findBoundParam(kTimeParamIndexes[i])) m_timeListeners[i].listen(m_collector, p);
    }
    // Covers the values the parameters hold now, at the rate known so far.
    prepareRate(envRate());
    return nullptr;
}

// Reads the rate under the environment's lock; without an environment, or with a rate not above 0,
// the default stands in.
double CModMeter::envRate() const {
    if (!m_env) return CAudioEnv::kDefaultSampleRate;
    CSpinLockGuard guard(m_env->spinLock);
    return m_env->sampleRate > 0.0 ? m_env->sampleRate : CAudioEnv::kDefaultSampleRate;
}

void CModMeter::prepareRate(double rate) {
    if (!(rate > 0.0)) return;
    double row[2][5];
    kWeighting(rate, row);
    // The ten weighting coefficients share the store with the smoothing ones: a reserved key takes
    // the place of the time, and the rate is part of the look-up in both cases.
    m_coefs.put(kKWeightingKey, rate, &row[0][0], 10);
    for (int32_t index : kTimeParamIndexes) {
        if (CAudioParam* p = findBoundParam(index)) {
            CAudioParamLock lock(p, nullptr);
            prepareTimes(p->getStorage(), rate);
        }
    }
}

void CModMeter::prepareTimes(const CAudioParamStorage& s, double rate) {
    const int32_t size = s.getElementSize();
    // A size below 1 must stop here, as the loop over the defaults steps by it and would not end.
    if (!s.isValid() || size < 1) return;
    auto prepare = [&](double seconds) {
        // Below 0.1 ms the workers use no smoothing.
        if (!(seconds >= 0.0001) || !std::isfinite(seconds)) return;
        const double k = onePole(seconds, rate);
        m_coefs.put(seconds, rate, &k, 1);
    };
    // Prepares the time of each group and element, since workers may read different ones, and then
    // the defaults.
    for (int32_t g = 0; g < s.getGroupCount(); ++g)
        for (int32_t e = 0; e < s.getElementCount(g); ++e) prepare(s.getValue(g, e, 0));
    // Defaults lie flat with size doubles per element and the time first: size 2 with 6 defaults
    // reads positions 0, 2 and 4.
    for (int32_t i = 0; i + size <= s.getDefaultCount(); i += size) prepare(s.getDefaults()[i]);
}

void CModMeter::CTimeListener::update(const CUpdateRecord* record) {
    const auto* r = static_cast<const CAudioParamNotifyRecord*>(record);
    // The notifying thread holds the record's lock.
    if (r && r->param) owner->prepareTimes(r->param->getStorage(), owner->envRate());
}

void CModMeter::onWatchedParamChange() {
    // At least a stereo pair: channels come and go on the audio thread.
    const int32_t workers = workerCount() > 2 ? workerCount() : 2;
    // The longest time the meter's time parameters allow. Their locks are not
    // taken: this runs inside the watched parameter's notification, which
    // holds the notifier's lock, and a parameter notifies under its own lock.
    // Their ranges are set when they are bound, before the graph runs.
    double longest = 0.0;
    for (int32_t index : {CModMeterModule::kParamRmsTime, CModMeterModule::kParamRmsTime2})
        if (CAudioParam* p = findBoundParam(index))
            if (const CAudioParamInfo* info = p->getInfo()) longest = std::max(longest, info->getMax(0));
    // Stored before the loudness test below, because fitLoudnessRing sizes its ring from this
    // value.
    m_longestRmsTime.store(longest, std::memory_order_relaxed);
    // Loudness in any group: rings for that longest time, as the time
    // parameters may change after this one.
    bool loudness = false;
    if (CAudioParam* p = findBoundParam(CModMeterModule::kParamUseEbu)) {
        CAudioParamLock lock(p, nullptr);
        const CAudioParamStorage& s = p->getStorage();
        for (int32_t g = 0; s.isValid() && g < s.getGroupCount() && !loudness; ++g)
            loudness = s.getElementCount(g) > 0 && s.getValue(g, 0, 0) >= 0.5;
    }
    if (!loudness) return;
    const double rate = m_env && m_env->sampleRate > 0.0 ? m_env->sampleRate : 48000.0;
    // One ring per worker, its size from the same function that fitLoudnessRing uses, so a later
    // take asks for the size reserved here. 3 s at 48000 Hz is 144000 doubles.
    memCacheReserve(sizeof(double) * size_t(loudnessRingLength(longest, rate, 1)), workers);
}

void CModMeter::runModules(CAudioModule* const* list) {
    // The list ends with a null. Stepping by two only when a second worker exists keeps the loop
    // from jumping over that end: three workers run as a pair and a single.
    for (; list[0]; list += list[1] ? 2 : 1) {
        if (list[1])
            CModMeterModule::processPair(*static_cast<CModMeterModule*>(list[0]),
                                         *static_cast<CModMeterModule*>(list[1]));
        else
            list[0]->process();
    }
}

// The rings have different sources, holdRing the buffer pool and ebuRing the memory cache, and
// each must go back to its own.
CModMeterModule::~CModMeterModule() {
    if (holdRing) refBlockRelease(holdRing);
    if (ebuRing) memCacheGive(ebuRing);
}

void CModMeterModule::bindParams() { bindModParams(*this, params); }

void CModMeterModule::init() {
    CModStatsModule::init();
    const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    isDiff = def && def->getAttrBool("is-diff");
    isCompression = def && def->getAttrBool("is-compression");
    isInverted = def && def->getAttrBool("is-inverted");
}

void CModMeterModule::prepare() {
    // A time or mode parameter that now holds another value restarts the
    // meter; the same value again changes nothing.
    bool restart = prepareNeeded || !statsReady;
    // The two gains are left out: they only scale the results in readValues, so they can change
    // without losing what was measured.
    for (int32_t i = 0; i < kParamCount && !restart; ++i)
        if (i != kParamGain && i != kParamPeakGain && params[i].changed && params[i].read(*this, 0.0) != taken[i])
            restart = true;
    if (restart) {
        CAudioChannelDesc* found = nullptr;
        if (owner && inputCount > 0) owner->findInputChannels(&found, inputs, 1, 1);
        // The reference is the channel the owner finds, else the second input, else the first.
        reference = found ? found : inputCount > 1 ? inputs[1] : inputs[0];
        statsReady = true;
        // The meter only measures and puts out no channel.
        outputCount = 0;
        reset();
    }
    if (params[kParamGain].changed) gain = params[kParamGain].read(*this, 1.0);
    if (params[kParamPeakGain].changed) peakGain = params[kParamPeakGain].read(*this, 1.0);
}

// Keeps a ring that is large enough. Old contents are neither kept nor cleared, so the caller must
// fill it; on failure ring is null.
bool CModMeterModule::fitRing(double*& ring, int32_t n) {
    const uint32_t bytes = static_cast<uint32_t>(n) * 8u;
    if (ring && sampleBlockHeader(ring)->capacity >= bytes) return true;
    if (ring) refBlockRelease(ring);
    ring = static_cast<double*>(sampleBufferAcquire(bufferPool, bytes));
    return ring != nullptr;
}

// Rounds up and keeps the result between least and kMaxEbuLength: 0.5 s at 44100 Hz gives 22050,
// and NaN gives least.
int32_t CModMeter::loudnessRingLength(double seconds, double rate, int32_t least) {
    const double n = std::ceil(seconds * rate);
    if (!(n >= least)) return least;
    return n < kMaxEbuLength ? static_cast<int32_t>(n) : kMaxEbuLength;
}

// Raises n to the length for the longest time, so that one ring serves later changes of the time
// as well.
bool CModMeterModule::fitLoudnessRing(int32_t n) {
    // The length the main side made ready: that of the longest time.
    if (const auto* meter = dynamic_cast<const CModMeter*>(owner))
        n = CModMeter::loudnessRingLength(meter->longestRmsTime(), sampleRate, n);
    const size_t bytes = sizeof(double) * static_cast<size_t>(n);
    if (ebuRing && memBlockCapacity(ebuRing) >= bytes) return true;
    if (ebuRing) memCacheGive(ebuRing);
    // A miss is made by the builder thread for a later block.
    ebuRing = static_cast<double*>(memCacheTake(bytes));
    // Asks process to try again, but only for a size the cache has a class for; another size would
    // miss each time.
    if (!ebuRing && memCacheClass(bytes) >= 0) fitPending = true;
    return ebuRing != nullptr;
}

void CModMeterModule::process() {
    // The retry is a full restart, because getting the ring changes the variant and with it the
    // meaning of the state.
    if (fitPending && statsReady) resetStats();
    CModStatsModule::process();
}

// Looks up the coefficient for this time and rate among those the owner prepared and computes it
// on the spot if there is none.
double CModMeterModule::smoothing(double seconds) const {
    double k = 0.0;
    if (const auto* meter = dynamic_cast<const CModMeter*>(owner))
        if (meter->preparedCoefs().get(seconds, sampleRate, &k, 1)) return k;
    noteAudioWork(CAudioWork::kCoefficients);
    return CModMeter::onePole(seconds, sampleRate);
}

void CModMeterModule::resetStats() {
    fitPending = false;
    // These are the values prepare compares with later to decide on a restart.
    for (int32_t i = 0; i < kParamCount; ++i) taken[i] = params[i].read(*this, 0.0);
    slotLength = roundToInt(kSlotSeconds * sampleRate, 1, 1 << 30);
    const double peakTime = params[kParamPeakTime].read(*this, 1.0);
    // The hold time in slots: 1 s at 48000 Hz with slots of 1200 samples gives 40.
    holdSlots = roundToInt(peakTime * sampleRate / slotLength, 1, kMaxHoldSlots);
    if (holdSlots < 2) holdSlots = 1;

    // "use time 2" swaps the smoothing and the release time together.
    const bool time2 = params[kParamUseTime2].read(*this, 0.0) >= 0.5;
    rmsTime = params[time2 ? kParamRmsTime2 : kParamRmsTime].read(*this, 0.15);
    releaseTime = params[time2 ? kParamRelease2 : kParamRelease].read(*this, 0.0);
    biasTime = params[kParamBiasTime].read(*this, 1.0);
    useBias = params[kParamUseBias].read(*this, 0.0) >= 0.5;
    useEbu = params[kParamUseEbu].read(*this, 0.0) >= 0.5;
    if (useEbu) {
        // At least one sample: an "rms-time" of 0 would leave nothing to divide by.
        ebuLength = roundToInt(rmsTime * sampleRate, 1, kMaxEbuLength);
        // Without a ring the meter runs as if loudness were off; with fitPending set, process
        // tries again.
        if (!fitLoudnessRing(ebuLength)) useEbu = false;
    }
    // With 0 slots endSlot holds just the value of the last slot.
    if (!fitRing(holdRing, holdSlots)) holdSlots = 0;

    // Must run before the state is cleared below, as it sets neutral.
    setupMeter();

    power = refPower = display = bias = held = slotValue = neutral;
    noteAudioWork(CAudioWork::kClear);
    for (int32_t i = 0; i < holdSlots; ++i) holdRing[i] = neutral;
    slotLeft = slotLength;
    // The ring is written from its last position downwards.
    holdPos = holdLast = holdSlots - 1;
    holdLeft = holdSlots;
    if (useEbu) restartLoudness();
}

// The ring itself is not cleared. The warm-up count starts at a full window, and ebuExactLeft
// starts equal to it so that the second sum covers the same samples.
void CModMeterModule::restartLoudness() {
    for (auto& s : kwState) s[0] = s[1] = 0.0;
    ebuPos = 0;
    ebuSum = 0.0;
    ebuWarmup = ebuLength;
    ebuExactLeft = ebuLength;
    ebuExactSum = 0.0;
}

void CModMeterModule::setupMeter() {
    // Variants that look for a minimum start from 1, those that look for a maximum from 0.
    neutral = isDiff || isCompression ? 1.0 : 0.0;
    // A coefficient of 1 means no smoothing: the value follows its input at once. The limit must
    // match the one in prepareTimes, which prepares nothing below it.
    kRms = rmsTime >= 0.0001 ? smoothing(rmsTime) : 1.0;
    kRelease = releaseTime >= 0.0001 ? smoothing(releaseTime) : 1.0;
    kBias = smoothing(biasTime);
    // Difference wins over compression, and both win over loudness.
    variant = isDiff ? kDifference : isCompression ? kCompression : useEbu ? kLoudness : kLevel;
    if (!useEbu) return;
    if (const auto* meter = dynamic_cast<const CModMeter*>(owner))
        if (meter->preparedCoefs().get(CModMeter::kKWeightingKey, sampleRate, &kwCoef[0][0], 10)) return;
    noteAudioWork(CAudioWork::kCoefficients);
    CModMeter::kWeighting(sampleRate, kwCoef);
}

void CModMeterModule::endSlot() {
    // Level and loudness hold the largest slot value, the two others the smallest.
    const bool isMax = variant == kLevel || variant == kLoudness;
    const double v = slotValue;
    if (holdSlots < 1) {
        held = v;
        return;
    }
    holdRing[holdPos] = v;
    // After this step the newest slot sits just above holdPos and older ones follow upwards,
    // wrapping at holdLast.
    holdPos = holdPos > 0 ? holdPos - 1 : holdLast;
    // An equal value renews the hold too, so it lasts its full time from the latest occurrence.
    if (isMax ? v >= held : v <= held) {
        held = v;
        holdLeft = holdSlots - 1;
    } else if (holdLeft > 0) {
        // holdLeft counts the slot ends until the held slot is overwritten.
        --holdLeft;
    } else {
        // The extreme of the ring, the youngest of equals; it lasts until
        // its slot is written again.
        int32_t bestAge = 0;
        // With 4 slots and the peaks 9, 5, 3, 2, 1, the fifth write replaces the 9. The search
        // then finds 5 at age 3, so holdLeft is 0 and the next lower slot searches again.
        double best = v;
        for (int32_t age = 1; age < holdSlots; ++age) {
            int32_t i = holdPos + 1 + age;
            if (i > holdLast) i -= holdSlots;
            const double r = holdRing[i];
            if (isMax ? r > best : r < best) {
                best = r;
                bestAge = age;
            }
        }
        held = best;
        holdLeft = holdSlots - 1 - bestAge;
    }
}

// Samples up to the slot end or the end of the stretch, whichever comes first, and at least 1 so
// that the callers' loops move on.
int32_t CModMeterModule::slotRun(int32_t left) const {
    if (slotLeft >= left) return left;
    return slotLeft > 1 ? slotLeft : 1;
}

// A run must not reach past the slot end, as samples beyond it would not count towards the next
// slot.
void CModMeterModule::passSlot(int32_t run, double restart) {
    slotLeft -= run;
    if (slotLeft > 0) return;
    endSlot();
    slotValue = restart;
    slotLeft = slotLength;
}

// The members are stored first because endSlot reads slotValue. A new slot starts from the current
// display, so its extreme takes that in; the caller must go on with the returned value.
double CModMeterModule::closeRun(int32_t run, double p, double d, double v) {
    power = p;
    display = d;
    slotValue = v;
    passSlot(run, d);
    return slotValue;
}

// The loops below keep the state in locals (the input could alias the
// members) and run up to the next slot end without a per-sample test.
void CModMeterModule::runLevel(const double* x, int32_t n) {
    const double kr = kRms, kl = kRelease;
    double p = power, d = display, v = slotValue;
    for (int32_t i = 0; i < n;) {
        const int32_t run = slotRun(n - i);
        for (const int32_t end = i + run; i < end; ++i) levelStep(x[i], kr, kl, p, d, v);
        v = closeRun(run, p, d, v);
    }
}

void CModMeterModule::runDifference(const double* x, const double* y, int32_t n) {
    const double kr = kRms, kb = kBias;
    double p = power, q = refPower;
    // Without the bias no slots are kept: readValues forms the ratio from the two powers alone.
    if (!useBias) {
        for (int32_t i = 0; i < n; ++i) powersStep(x[i], y[i], kr, p, q);
        power = p;
        refPower = q;
        return;
    }
    double b = bias, d = display, v = slotValue;
    for (int32_t i = 0; i < n;) {
        const int32_t run = slotRun(n - i);
        for (const int32_t end = i + run; i < end; ++i) {
            powersStep(x[i], y[i], kr, p, q);
            const double r = (p + kTiny) / (q + kTiny);
            // The bias follows the ratio slowly and is divided out, so a lasting offset fades:
            // with r steady at 0.5, b nears 0.5 and d nears 1.
            b += (r - b) * kb;
            d = r / b;
            v = std::min(v, d);
        }
        refPower = q;
        bias = b;
        v = closeRun(run, p, d, v);
    }
}

// The bias choice is a template argument so that the sample loop is built without a test for it.
template <bool kUseBias>
void CModMeterModule::runCompressionWith(const double* x, int32_t n) {
    const double kr = kRms, kl = kRelease, kb = kBias;
    double p = power, d = display, b = bias, v = slotValue;
    for (int32_t i = 0; i < n;) {
        const int32_t run = slotRun(n - i);
        for (const int32_t end = i + run; i < end; ++i) {
            const double s = x[i] * x[i];
            double l = s;
            if (kUseBias) {
                // Divides by the bias as it stood before this sample, and only then lets the
                // sample move it.
                l = s / b;
                b += (s - b) * kb;
            }
            v = std::min(v, l);
            p += (l - p) * kr;
            // The reverse of levelStep: the display drops at once and rises by kl, so 0.5 with p =
            // 1 and kl = 0.1 becomes 0.55.
            d = p < d ? p : d + (p - d) * kl;
            v = std::min(v, d);
        }
        bias = b;
        v = closeRun(run, p, d, v);
    }
}

void CModMeterModule::runCompression(const double* x, int32_t n) {
    if (useBias)
        runCompressionWith<true>(x, n);
    else
        runCompressionWith<false>(x, n);
}

// Sends the signal through two second-order sections in series and keeps a sliding sum of the
// squared result over ebuLength samples.
void CModMeterModule::runLoudness(const double* x, int32_t n) {
    const double* hp = kwCoef[0];
    const double* hs = kwCoef[1];
    double h1 = kwState[0][0], h2 = kwState[0][1], g1 = kwState[1][0], g2 = kwState[1][1];
    double* ring = ebuRing;
    const int32_t last = ebuLength - 1;
    int32_t pos = ebuPos, warm = ebuWarmup;
    double sum = ebuSum, exact = ebuExactSum, v = slotValue;
    for (int32_t i = 0; i < n;) {
        // A run also stops where the sum is due for replacement: with 1200 samples left in the
        // slot and 700 until then, it is 700 long.
        const int32_t run = std::min(slotRun(n - i), ebuExactLeft > 1 ? ebuExactLeft : 1);
        for (const int32_t end = i + run; i < end; ++i) {
            // The peak is taken from the input before weighting, as a magnitude and not a square.
            v = std::max(v, std::fabs(x[i]));
            const double w = x[i] - hp[3] * h1 - hp[4] * h2;
            const double u = hp[0] * w + hp[1] * h1 + hp[2] * h2;
            h2 = h1;
            h1 = w;
            const double wk = u - hs[3] * g1 - hs[4] * g2;
            const double z = hs[0] * wk + hs[1] * g1 + hs[2] * g2;
            g2 = g1;
            g1 = wk;
            slideSum(z * z, ring, last, pos, warm, sum, exact);
        }
        ebuExactLeft -= run;
        // exact restarted from 0 one window ago, so it spans the same samples as sum. Taking it
        // over drops the rounding error that a long-running sum gathers.
        if (ebuExactLeft <= 0) {
            sum = exact;
            exact = 0.0;
            ebuExactLeft = ebuLength;
        }
        ebuSum = sum;
        slotValue = v;
        // The next slot starts from 0, as this variant tracks raw peaks and does not update
        // display.
        passSlot(run, 0.0);
        v = slotValue;
    }
    kwState[0][0] = h1;
    kwState[0][1] = h2;
    kwState[1][0] = g1;
    kwState[1][1] = g2;
    ebuPos = pos;
    ebuWarmup = warm;
    ebuExactSum = exact;
}

void CModMeterModule::updateStats() { measureStretch(chunkOffset, chunkLength); }

void CModMeterModule::measureStretch(int32_t offset, int32_t length) {
    int32_t left = length;
    const CAudioChannelDesc* in = inputCount > 0 ? inputs[0] : nullptr;
    const double* x = in ? in->buffer : nullptr;
    const double* y = reference ? reference->buffer : nullptr;
    while (left > 0) {
        // A missing channel reads as silence.
        const int32_t n = x && (y || variant != kDifference) ? left : std::min(left, kZeroRun);
        // A missing channel is read in pieces no longer than kZeros, each from its start: 200
        // samples go as 64, 64, 64 and 8.
        const double* xs = x ? x + offset : kZeros;
        const double* ys = y ? y + offset : kZeros;
        switch (variant) {
            case kLevel:
                runLevel(xs, n);
                break;
            case kDifference:
                runDifference(xs, ys, n);
                break;
            case kCompression:
                runCompression(xs, n);
                break;
            case kLoudness:
                runLoudness(xs, n);
                break;
        }
        offset += n;
        left -= n;
    }
}

// The pair loops exist only for level and for difference without bias, and they read the buffers
// directly, so both workers need their buffers, the same variant and the same block length.
bool CModMeterModule::pairsWith(const CModMeterModule& b) const {
    const auto ready = [](const CModMeterModule& m) {
        const CAudioChannelDesc* in = m.inputCount > 0 ? m.inputs[0] : nullptr;
        if (!in || !in->buffer || m.blockLength <= 0) return false;
        return m.variant == kLevel || (m.variant == kDifference && !m.useBias && m.reference && m.reference->buffer);
    };
    return ready(*this) && ready(b) && variant == b.variant && blockLength == b.blockLength;
}

void CModMeterModule::processPair(CModMeterModule& a, CModMeterModule& b) {
    // Done before pairsWith, since the restart can change a's variant.
    if (a.fitPending && a.statsReady) a.resetStats();
    // A restart that b still owes comes after a's block, as one by one.
    if ((b.fitPending && b.statsReady) || !a.pairsWith(b)) {
        // The base method is called directly because a's retry was made above.
        a.CModStatsModule::process();
        b.process();
        return;
    }
    // Both first chunks start at 0: the stretch they share runs in one loop,
    // then each worker finishes its block alone (a first), so that the
    // postings keep their order.
    const int32_t ends[2] = {a.beginChunk(0), b.beginChunk(0)};
    // If the chunks end at 256 and 400, the first 256 samples are shared and b measures the other
    // 144 alone below.
    const int32_t shared = std::min(ends[0], ends[1]);
    if (a.variant == kLevel)
        runLevelPair(a, b, shared);
    else
        runPowersPair(a, b, shared);
    CModMeterModule* const pair[2] = {&a, &b};
    for (int32_t k = 0; k < 2; ++k) {
        pair[k]->measureStretch(shared, ends[k] - shared);
        pair[k]->endChunk();
        pair[k]->processFrom(ends[k]);
    }
}

void CModMeterModule::runLevelPair(CModMeterModule& a, CModMeterModule& b, int32_t n) {
    const double* xa = a.inputs[0]->buffer;
    const double* xb = b.inputs[0]->buffer;
    const CLanes2 kr = {a.kRms, b.kRms}, kl = {a.kRelease, b.kRelease};
    CLanes2 p = {a.power, b.power}, d = {a.display, b.display}, v = {a.slotValue, b.slotValue};
    for (int32_t i = 0; i < n;) {
        // Stops at the nearer slot end. With 500 and 1200 samples left, both run 500: a closes its
        // slot and b has 700 to go, so the slots need not line up.
        const int32_t run = std::min(a.slotRun(n - i), b.slotRun(n - i));
        for (const int32_t end = i + run; i < end; ++i) levelStep(CLanes2{xa[i], xb[i]}, kr, kl, p, d, v);
        v = CLanes2{a.closeRun(run, p[0], d[0], v[0]), b.closeRun(run, p[1], d[1], v[1])};
    }
}

// Keeps no slots, like the branch without bias in runDifference; only the two powers of each
// worker move on.
void CModMeterModule::runPowersPair(CModMeterModule& a, CModMeterModule& b, int32_t n) {
    const double* xa = a.inputs[0]->buffer;
    const double* ya = a.reference->buffer;
    const double* xb = b.inputs[0]->buffer;
    const double* yb = b.reference->buffer;
    const double kra = a.kRms, krb = b.kRms;
    double pa = a.power, qa = a.refPower, pb = b.power, qb = b.refPower;
    for (int32_t i = 0; i < n; ++i) {
        powersStep(xa[i], ya[i], kra, pa, qa);
        powersStep(xb[i], yb[i], krb, pb, qb);
    }
    a.power = pa;
    a.refPower = qa;
    b.power = pb;
    b.refPower = qb;
}

void CModMeterModule::readValues(double& value1, double& value2) const {
    switch (variant) {
        case kLevel:
            value1 = std::sqrt(std::fabs(display)) * gain;
            // The running slot is not in the ring yet, so its value so far is weighed against the
            // held one.
            value2 = std::sqrt(std::max(slotValue, held)) * gain * peakGain;
            break;
        case kLoudness:
            // The sum over the window divided by its length is the mean square. The absolute value
            // keeps a sum that rounding pushed just below 0 out of the root.
            value1 = gain * kEbuScale * std::sqrt(std::fabs(ebuSum) / ebuLength);
            // No root here: the slot values of this variant are already magnitudes.
            value2 = std::max(slotValue, held) * gain * peakGain;
            break;
        case kDifference:
            if (!useBias) {
                value1 = std::sqrt((power + kTiny) / (refPower + kTiny)) * gain;
                value2 = value1 * peakGain;
                break;
            }
            // With the bias, display and slots hold ratios and a minimum, so they are read the
            // same way as for compression.
            [[fallthrough]];
        case kCompression:
            value1 = std::sqrt(std::fabs(display)) * gain;
            value2 = std::sqrt(std::min(slotValue, held)) * gain * peakGain;
            break;
    }
    // Turns a ratio into its reciprocal, so a reduction to 0.5 reads as 2.
    if (isInverted) {
        value1 = 1.0 / value1;
        value2 = 1.0 / value2;
    }
}

CAudioVizDataMeter* CModMeterModule::createVizData() {
    CAudioVizDataMeter* record = newMeterRecord();
    if (!record) return nullptr;
    readValues(record->primaryValue, record->secondaryValue);
    return record;
}

}  // namespace qel

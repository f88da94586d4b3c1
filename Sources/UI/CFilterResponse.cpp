/*
 * Computes the responses of a set of filters in decibels over a logarithmic frequency grid, their
 * sum, and a form of each weighted by band levels. Items hold the spline filters first and the
 * ordinary ones after them; that offset links an item to its parameter element and its band.
 * Changes mark items dirty and send "update", and the getters compute when asked. One computation
 * collects parameter values, has a generator turn them into sections and multiplies the sections'
 * powers point by point. Points beyond half the sample rate are cut off, so a response can be
 * shorter than the grid. Until setFrequencyGrid supplies at least two points, responses stay
 * empty.
 */
#include "UI/CFilterResponse.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Core/CRounding.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamBridge.h"
#include "UI/CSampleRateMonitor.h"
#include "UI/CUIParam.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

constexpr double kFilterResponsePi = 3.14159265358979323846;
// 10 / ln 10 and 20 / ln 10.
constexpr double kPowerToDb = 4.3429448190325175;
// This factor belongs to the logarithm of an amplitude, kPowerToDb to that of a power: the
// amplitude 0.5 and its power 0.25 both come to -6.02 dB.
constexpr double kAmplitudeToDb = 8.685889638065035;
// The rate assumed while the monitor knows none.
constexpr double kDefaultRate = 44100.0;

// Stores p or accumulates it onto point i.
inline void putPower(double* power, double* response, int32_t i, double p, bool first) {
    // Sections in series multiply as powers and add as decibels. Both forms are kept, because the
    // weighting starts from power and the summary from decibels. With `first` set, the old
    // contents of the point do not matter.
    const double db = std::log(p) * kPowerToDb;
    if (first) {
        power[i] = p;
        response[i] = db;
    } else {
        power[i] *= p;
        response[i] += db;
    }
}

// The power of one first or second order section at (cos w, sin w, cos 2w,
// sin 2w); b2 and a2 are 0 for first order.
inline double sectionPower(double b0, double b1, double b2, double a1, double a2, double c1, double s1, double c2,
                           double s2) {
    // Real and imaginary parts of numerator and denominator on the unit circle. The imaginary
    // parts have their sign reversed, which squaring removes. The denominator's leading 1 is
    // implied and not passed in.
    const double br = b0 + b1 * c1 + b2 * c2;
    const double bi = b1 * s1 + b2 * s2;
    const double ar = 1.0 + a1 * c1 + a2 * c2;
    const double ai = a1 * s1 + a2 * s2;
    const double p = (br * br + bi * bi) / (ar * ar + ai * ai);
    // The lower bound keeps a zero of the numerator out of the logarithm: b0 = b1 = 1 in a first
    // order section has the power 0 at w = pi.
    return p < CFilterResponse::kMinPower ? CFilterResponse::kMinPower : p;
}

}  // namespace

// ---- FIR sections

void CFilterResponse::firChunkRange(int32_t chunk, int32_t pointCount, int32_t& start, int32_t& end) {
    // A chunk ends where the next one starts, so the points are covered without gap or overlap:
    // ten points in four chunks would split at 0, 2, 5, 7 and 10. The product is formed in 64 bits
    // so that it cannot overflow.
    start = static_cast<int32_t>(int64_t(pointCount) * chunk / kChunkCount);
    end = static_cast<int32_t>(int64_t(pointCount) * (chunk + 1) / kChunkCount);
}

bool CFilterResponse::FIRJob::processNextChunk() {
    // The lock covers only the handing out of chunk numbers. Chunks do not overlap, so the threads
    // write their points without it.
    lock.lock();
    if (nextChunk >= chunkCount) {
        lock.unlock();
        return false;
    }
    const int32_t k = nextChunk++;
    lock.unlock();
    int32_t start = 0, end = 0;
    firChunkRange(k, pointCount, start, end);
    // Jumps straight to the chunk's first frequency, so a chunk depends on no other; within it the
    // frequency advances by multiplication.
    double w = omega0 * std::pow(ratio, double(start));
    for (int32_t i = start; i < end; ++i) {
        const double c = std::cos(w), s = std::sin(w);
        // cos(mw) and sin(mw) by x(m+1) = 2c x(m) - x(m-1).
        double cPrev = c, sPrev = -s;
        // The recurrence starts at m = 0 with cos 0 = 1 and sin 0 = 0, after the values for m =
        // -1, cos(-w) = c and sin(-w) = -s. Its first step gives 2c - c = c, as it should.
        double cCur = 1.0, sCur = 0.0;
        double re = 0.0, im = 0.0;
        for (int32_t m = 0; m < tapCount; ++m) {
            re += taps[m] * cCur;
            im += taps[m] * sCur;
            const double cNext = 2.0 * c * cCur - cPrev;
            const double sNext = 2.0 * c * sCur - sPrev;
            cPrev = cCur;
            sPrev = sCur;
            cCur = cNext;
            sCur = sNext;
        }
        putPower(power, response, i, re * re + im * im, first);
        w *= ratio;
    }
    return true;
}

CErrorTrace* CFilterResponse::CFIRThread::run() {
    while (m_job->processNextChunk()) {
    }
    return nullptr;
}

void CFilterResponse::calcFIRResponse(const double* taps, int32_t tapCount, double* power, double* response,
                                      int32_t count, bool first, double omega0, double ratio, int32_t extraJobs) {
    // The job lives on this stack frame and the workers hold a pointer to it, so the function must
    // not return before they have finished.
    FIRJob job;
    job.taps = taps;
    job.tapCount = tapCount;
    job.power = power;
    job.response = response;
    job.omega0 = omega0;
    job.ratio = ratio;
    job.pointCount = count;
    job.first = first;
    CWorkerThreadPool pool;
    for (int32_t i = 0; i < extraJobs; ++i) {
        auto* worker = new CFIRThread(&job);
        if (CErrorTrace* e = pool.acquireThread(worker)) {
            // The caller takes its chunks.
            errorTracePrintFree(QEL_PASS(e));
            // The pool did not take the worker, so it is still owned here.
            delete worker;
        }
    }
    pool.startAll();
    // The calling thread takes chunks too, so the result is complete even when no worker could be
    // acquired.
    while (job.processNextChunk()) {
    }
    // Every chunk is taken: workers not yet woken need not run.
    pool.withdrawUnstarted();
    // Having no chunk left to take does not mean that all are written: a worker may still be
    // filling its last one.
    pool.waitPrintingErrors();
    pool.shutdown();
}

// ---- first and second order sections

void CFilterResponse::calcSectionResponse(const CAudioFilterSection* section, double* power, double* response,
                                          int32_t count, bool first, double omega0, double ratio) {
    const int32_t na = section->denominator.count();
    const int32_t nb = section->numerator.count();
    // An empty denominator marks a FIR section, whose numerator holds the taps.
    if (na == 0) {
        calcFIRResponse(section->numerator.data(), nb, power, response, count, first, omega0, ratio,
                        CWorkerThreadPool::extraJobCount());
        return;
    }
    // The denominator's leading 1 is not stored, so a second order section has two denominator and
    // three numerator values, a first order one has one and two. Other shapes are skipped and
    // leave the arrays as they were.
    const bool secondOrder = na == 2 && nb == 3;
    if (!secondOrder && !(na == 1 && nb == 2)) return;
    const double* b = section->numerator.data();
    const double* a = section->denominator.data();
    const double b2 = secondOrder ? b[2] : 0.0;
    const double a2 = secondOrder ? a[1] : 0.0;
    // A single point is computed directly, so that the exact centre value does not displace the
    // grid's trigonometric table.
    if (count < 2) {
        if (count < 1) return;
        const double p = sectionPower(b[0], b[1], b2, a[0], a2, std::cos(omega0), std::sin(omega0),
                                      std::cos(2.0 * omega0), std::sin(2.0 * omega0));
        putPower(power, response, 0, p, first);
        return;
    }
    TrigCache& t = trigCache;
    // The table holds for every section on the same grid, so it is rebuilt only when the length,
    // start or ratio differs. The length is part of the key because it shrinks when the sample
    // rate cuts the grid short.
    if (t.count != count || t.omega0 != omega0 || t.ratio != ratio) {
        t.cos1.resize(count);
        t.sin1.resize(count);
        t.cos2.resize(count);
        t.sin2.resize(count);
        double w = omega0;
        for (int32_t k = 0; k < count; ++k) {
            t.cos1[k] = std::cos(w);
            t.sin1[k] = std::sin(w);
            t.cos2[k] = std::cos(2.0 * w);
            t.sin2[k] = std::sin(2.0 * w);
            w *= ratio;
        }
        t.count = count;
        t.omega0 = omega0;
        t.ratio = ratio;
    }
    for (int32_t k = 0; k < count; ++k)
        putPower(power, response, k, sectionPower(b[0], b[1], b2, a[0], a2, t.cos1[k], t.sin1[k], t.cos2[k], t.sin2[k]),
                 first);
}

void CFilterResponse::evaluateSections(const CAudioFilterSection* const* sections, int32_t n, double* power,
                                       double* response, int32_t count, double omega0, double ratio) {
    // `first` is tied to index 0. If that section is null or of an unsupported shape, the later
    // ones multiply onto what the arrays already hold, so callers must fill them with power 1 and
    // 0 dB beforehand.
    for (int32_t j = 0; j < n; ++j)
        if (sections[j]) calcSectionResponse(sections[j], power, response, count, j == 0, omega0, ratio);
}

// ---- set-up

CErrorTrace* CFilterResponse::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    windowData.init(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
    windowData.setReportMissing(true);
    sampleRateMonitor.init(this, CString(), CString(), nullptr, CString("sample-rate-monitor"));
    sampleRateMonitor.setReportMissing(true);
    // The monitor's "update" arrives here as "sample-rate-change", which registerHandlers binds to
    // onSampleRateChange.
    sampleRateMonitor.listen("update", "sample-rate-change");
    genArray.init(this, CString(), CString(), nullptr, CString("gen-array"));
    genArray.setReportMissing(true);
    genArrayPoints.init(this, CString(), CString(), nullptr, CString("gen-array-points"));
    inactiveTimeout = getAttrDouble("inactive-timeout");
    filterCountAttr = getAttrInt("filter-count");
    if (filterCountAttr < 2) filterCountAttr = 1;
    // With no points yet, this range only keeps the grid values valid until setFrequencyGrid
    // replaces them.
    highFreq = 1.0;
    lowFreq = 0.1;
    summaryDirty = true;
    pointCount = 0;
    splineNames.clear();
    getAttrString("spline-filters").split(' ', splineNames, false, true);
    if (splineNames.count() > 0) updateFilterCount();
    return nullptr;
}

CErrorTrace* CFilterResponse::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(CLevelMeterListenerOwner::init(this), getFullName());
}

void CFilterResponse::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_EVENT(info, CFilterResponse, "sample-rate-change", onSampleRateChange);
}

CErrorTrace* CFilterResponse::onSampleRateChange() {
    // Both the coefficients and the angle of each grid frequency depend on the rate, so no cached
    // response survives.
    invalidateAll();
    return nullptr;
}

// ---- parameters and items

void CFilterResponse::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getName();
    if (name.equals("filter-count-param")) {
        countParam = param;
    } else if (name.equals("filter-type-param")) {
        typeParam = param;
    } else {
        const CString genName = param->getAttrString("genname");
        if (!genName.isEmpty()) {
            // This index is shared by genParams, splineFlags and genIndex, and it is also the
            // position of the parameter's value in the array built by collectValues. The generator
            // finds values by name through it, so the order must not change afterwards.
            const int32_t k = genParams.count();
            const bool spline = param->getAttrBool("is-spline");
            genParams.add(param);
            splineFlags.add(spline ? 1 : 0);
            genIndex.findOrInsert(genName)->value = k;
            // Spline parameters must register first, because onUIParamUpdate uses their index
            // directly as the item index. A parameter out of order is logged but kept.
            if (spline != (k < splineNames.count())) {
                CString line("Invalid filter '");
                line.append(genName);
                line.appendC("' precedence.");
                logWithName(line);
            }
        }
    }
    updateFilterCount();
}

void CFilterResponse::onUIParamActivate(CUIParam*) { updateFilterCount(); }

void CFilterResponse::onUIParamDeactivate(CUIParam*) { updateFilterCount(); }

void CFilterResponse::updateFilterCount() {
    // The count parameter is used only while it is active and has a group; otherwise the attribute
    // applies. Two spline filters and a parameter value of 3 make five items.
    int32_t n = splineNames.count();
    if (countParam && countParam->updateActivity() && countParam->getGroup() >= 0)
        n += roundToInt32(countParam->getValues(0)[0]);
    else
        n += filterCountAttr;
    // Every item's computation reads all generator parameters, so one inactive parameter leaves no
    // items at all.
    for (CUIParam* p : genParams) {
        if (!p->updateActivity()) {
            n = 0;
            break;
        }
    }
    if (n < 0) n = 0;
    // An unchanged count keeps the cached items and sends no event. Otherwise items are added or
    // removed at the end, so the remaining ones keep their index and data.
    if (n == items.count()) return;
    while (items.count() > n) items.removeAt(items.count() - 1);
    while (items.count() < n) items.add(poolNew<FilterItem>());
    summaryDirty = true;
    sendUpdate();
}

CErrorTrace* CFilterResponse::onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) {
    if (param == countParam) {
        updateFilterCount();
        return nullptr;
    }
    const int32_t s = splineNames.count();
    const int32_t n = items.count();
    if (param != typeParam) {
        const int32_t k = genParams.indexOf(param);
        if (k < 0) return nullptr;
        // A spline parameter shapes just its own item, whichever of its elements changed.
        if (splineFlags[k]) {
            if (k < n) items[k]->dirty = true;
            summaryDirty = true;
            sendUpdate();
            return nullptr;
        }
    }
    // Element numbers start after the spline items: with two of them, first = 1 and count = 3 mark
    // items 3 to 5, as far as they exist. A count of 0 or less marks all ordinary items. The end
    // is formed in 64 bits to avoid overflow.
    const int32_t begin = count > 0 ? s + std::max(first, 0) : s;
    const int32_t end = count > 0 ? static_cast<int32_t>(std::min<int64_t>(n, int64_t(begin) + count)) : n;
    for (int32_t i = begin; i < end; ++i) items[i]->dirty = true;
    summaryDirty = true;
    sendUpdate();
    return nullptr;
}

void CFilterResponse::invalidateAll() {
    summaryDirty = true;
    for (FilterItem* item : items) item->dirty = true;
    sendUpdate();
}

void CFilterResponse::sendUpdate() { errorTracePrintFree(QEL_PASS_OBJ(sendEvent("update", false), getFullName())); }

void CFilterResponse::setFrequencyGrid(int32_t count, double low, double high) {
    if (count < 0) count = 0;
    // Repeating the same grid keeps the cached responses and sends no event.
    if (count == pointCount && low == lowFreq && high == highFreq) return;
    pointCount = count;
    lowFreq = low;
    highFreq = high;
    invalidateAll();
}

// ---- computing

void CFilterResponse::clearItem(FilterItem* item) {
    // Zero length is the mark for "no response": the getters return null for it.
    item->power.resize(0);
    item->response.resize(0);
}

bool CFilterResponse::collectValues(int32_t element, CArray<double>& values) {
    // Values go in registration order, so that each lands at the position genIndex holds for its
    // name.
    values.resize(0);
    for (CUIParam* p : genParams) {
        if (!p) return false;
        values.add(p->getValues(element)[0]);
    }
    return true;
}

const double* CFilterResponse::splinePoints(int32_t index, int32_t& size, int32_t& count) {
    const int32_t* k = genIndex.get(splineNames[index]);
    CUIParam* p = k && *k >= 0 && *k < genParams.count() ? genParams[*k] : nullptr;
    CParamBridge* bridge = p ? p->getBridge() : nullptr;
    if (!bridge || p->getGroup() < 0 || !bridge->hasParamInfo()) return nullptr;
    // A single-group bridge keeps its values under group 0, whatever group the parameter reports.
    const int32_t group = bridge->isSingleGroup() ? 0 : p->getGroup();
    const CAudioParamStorage& storage = bridge->getStorage();
    size = bridge->getParamInfo()->elementSize;
    count = bridge->getElementCount(group);
    // The block must hold every value the generator is told of.
    const int64_t block = int64_t(storage.getElementCount(group)) * storage.getElementSize();
    if (size < 1 || count < 0 || int64_t(count) * size > block) return nullptr;
    // Points into the bridge's storage, not to a copy, so it is used within the same computation
    // and not kept.
    return storage.getGroupValues(group);
}

void CFilterResponse::calcFilterResponse(int32_t index) {
    FilterItem* item = items[index];
    const int32_t s = splineNames.count();
    // The step of the grid divides by pointCount - 1, so at least two points are needed.
    if (pointCount < 2) {
        clearItem(item);
        return;
    }
    CArray<double> values;
    CAudioFilterGen* gen = nullptr;
    const double* pointData = nullptr;
    if (index < s) {
        int32_t size = 0, count = 0;
        pointData = splinePoints(index, size, count);
        if (!pointData || !collectValues(0, values)) {
            clearItem(item);
            return;
        }
        // The two extra values follow the parameters and are entered by name like them: with five
        // parameters, "element-size" is at position 5 and "element-count" at 6.
        genIndex.findOrInsert(CString("element-size"))->value = values.count();
        values.add(size);
        genIndex.findOrInsert(CString("element-count"))->value = values.count();
        values.add(count);
        CAudioFilterGenArray* array = genArrayPoints.resolve();
        if (!array) {
            logWithName(CString("CFilterResponse :: GenArrayPoints is NULL"));
            return;
        }
        gen = array->getItem(0);
    } else {
        if (!typeParam || !typeParam->isActive() || !collectValues(index - s, values)) {
            clearItem(item);
            return;
        }
        CAudioFilterGenArray* array = genArray.resolve();
        if (!array) {
            logWithName(CString("CFilterResponse :: GenArray is NULL"));
            return;
        }
        // An ordinary filter's generator is chosen by its own element of the type parameter, while
        // all spline filters use entry 0 of their array.
        gen = array->getItem(roundToInt32(typeParam->getValues(index - s)[0]));
    }
    CSampleRateMonitor* monitor = sampleRateMonitor.getChecked();
    if (!monitor) {
        clearItem(item);
        return;
    }
    double fs = monitor->getEffectiveSampleRate();
    if (fs < 0.0) fs = kDefaultRate;
    // If even the lowest grid frequency lies above half the sample rate, there is nothing to show.
    if (!gen || 2.0 * lowFreq > fs) {
        clearItem(item);
        return;
    }

    CAudioFilterSectionList list;
    gen->calcCoeffs(list, CAudioFilterPoints{&genIndex, values.count(), values.data(), pointData}, nullptr, fs);
    const int32_t sectionCount = std::min(list.count, list.sections.count());
    const auto* sections = reinterpret_cast<const CAudioFilterSection* const*>(list.sections.data());

    // The ratio of neighbouring frequencies is constant: 20 to 20000 in 4 points gives 20, 200,
    // 2000 and 20000. pi / omega0 is half the sample rate over lowFreq, so `below` counts the
    // points under that limit: at 32000 it is ceil(2.90) = 3, and the last point is dropped.
    const double omega0 = 2.0 * kFilterResponsePi * lowFreq / fs;
    const double v = std::log(highFreq / lowFreq) / (pointCount - 1);
    const double ratio = std::exp(v);
    const double below = std::ceil(std::log(kFilterResponsePi / omega0) / v);
    const int32_t length = below < 0.0 ? 0 : below < pointCount ? static_cast<int32_t>(below) : pointCount;
    item->power.resize(length);
    item->response.resize(length);
    double* power = item->power.data();
    double* response = item->response.data();
    // Power 1 and 0 dB are the neutral values, so a filter without sections shows a flat line.
    for (int32_t k = 0; k < length; ++k) {
        power[k] = 1.0;
        response[k] = 0.0;
    }
    if (sectionCount > 0 && length > 0) {
        evaluateSections(sections, sectionCount, power, response, length, omega0, ratio);
        // The grid point nearest the centre takes the exact centre value.
        const int32_t* freqPos = genIndex.get(CString("freq"));
        if (freqPos && *freqPos >= 0 && *freqPos < values.count()) {
            const double f = values[*freqPos];
            // The centre's fractional place on the grid. On 20 to 20000 in 4 points, 1000 gives k
            // = 1.70, so point 2 takes the value computed at 1000. A narrow peak between two
            // points thus keeps its height.
            const double k = (pointCount - 1) * std::log(f / lowFreq) / std::log(highFreq / lowFreq);
            // Tested before rounding, so that a centre of 0 or below, which makes k infinite or
            // not a number, never reaches the integer conversion.
            if (k > -0.5 && k < length) {
                const int32_t at = roundToInt32(k);
                if (at >= 0 && at < length) {
                    double p = 1.0, db = 0.0;
                    evaluateSections(sections, sectionCount, &p, &db, 1, 2.0 * kFilterResponsePi * f / fs, ratio);
                    power[at] = p;
                    response[at] = db;
                }
            }
        }
    }
    // Goes over all stored sections, not just the sectionCount evaluated above.
    releaseFilterSections(list.sections, list.sections.count(), 0);
    list.sections.clear();
}

CFilterResponse::FilterItem* CFilterResponse::updatedItem(int32_t index) {
    FilterItem* item = items[index];
    if (item->dirty) {
        // The flag is cleared before computing, so an item that ends up without a response is not
        // tried again until something marks it dirty. The weighted curve derives from the power
        // and has to follow.
        item->dirty = false;
        item->weightChanged = true;
        calcFilterResponse(index);
    }
    return item;
}

const CArray<double>* CFilterResponse::getFilterResponse(int32_t index) {
    if (index < 0 || index >= items.count()) return nullptr;
    FilterItem* item = updatedItem(index);
    return item->response.count() ? &item->response : nullptr;
}

const CArray<double>* CFilterResponse::getSummaryResponse() {
    const int32_t n = items.count();
    if (n == 0) return nullptr;
    // Items are refreshed before the sum is considered. Wherever an item is marked dirty,
    // summaryDirty is set as well, so the sum never lags behind them.
    for (int32_t i = 0; i < n; ++i) updatedItem(i);
    if (summaryDirty) {
        summaryDirty = false;
        // The sum covers only points that the contributing items share. Later items without a
        // response neither shorten it nor add to it.
        int32_t length = items[0]->response.count();
        for (int32_t i = 1; i < n; ++i) {
            const int32_t c = items[i]->response.count();
            if (c > 0 && c < length) length = c;
        }
        summary.resize(length);
        for (int32_t k = 0; k < length; ++k) summary[k] = items[0]->response[k];
        for (int32_t i = 1; i < n; ++i) {
            const CArray<double>& r = items[i]->response;
            if (r.count() == 0) continue;
            for (int32_t k = 0; k < length; ++k) summary[k] += r[k];
        }
    }
    return &summary;
}

const CArray<double>* CFilterResponse::getWeightedResponse(int32_t index) {
    if (index < 0 || index >= items.count()) return nullptr;
    CWindowSharedData* shared = windowData.getChecked();
    // A filter whose band has delivered no data within the timeout has no weighted curve, and none
    // is computed for it.
    if (!shared || items[index]->lastActive < shared->getTime() - inactiveTimeout) return nullptr;
    FilterItem* item = updatedItem(index);
    if (item->weightChanged) {
        item->weightChanged = false;
        const double c = item->weight;
        const int32_t n = item->power.count();
        // The weight blends the filter's amplitude with a flat 1: at c = 0.5 an amplitude of 2
        // becomes 1.5, so +6.02 dB shows as +3.52 dB. From 0.99 up the blend is skipped and the
        // emptied array makes the plain response be returned.
        if (c < 0.99 && n > 0) {
            item->weighted.resize(n);
            for (int32_t k = 0; k < n; ++k)
                item->weighted[k] = std::log(c * std::sqrt(item->power[k]) + (1.0 - c)) * kAmplitudeToDb;
        } else {
            item->weighted.resize(0);
        }
    }
    if (item->weighted.count()) return &item->weighted;
    return item->response.count() ? &item->response : nullptr;
}

// ---- level weighting

void CFilterResponse::onBandLevelsChanged(int32_t listener, int32_t band, double time) {
    const int32_t s = splineNames.count();
    const int32_t n = items.count();
    // Band -1 stands for all bands: every ordinary filter goes back to full weight, and the time
    // stamps stay untouched.
    if (band == -1) {
        for (int32_t i = s; i < n; ++i) {
            items[i]->weight = 1.0;
            items[i]->weightChanged = true;
        }
        sendUpdate();
        return;
    }
    CWindowSharedData* shared = windowData.getChecked();
    if (!shared) return;
    // Bands count from the first ordinary item, so with two spline filters band 0 is item 2. Any
    // other negative band becomes n, which the j < n tests below reject.
    const int32_t j = band >= 0 ? s + band : n;
    if (j < n) {
        // A report older than the last one for this band is ignored. The activity stamp uses the
        // window's clock, the one getWeightedResponse compares with.
        if (time < items[j]->lastDataTime) return;
        items[j]->lastDataTime = time;
        items[j]->lastActive = shared->getTime();
    }
    if (listener < 0 || listener >= getListenerCount()) return;
    const CLevelMeterListener* l = getListener(listener);
    const int32_t bands = l->getBandCount();
    if (bands == 0) return;
    const CArray<bool>& held = l->getBandActive();
    const CArray<double>& level = l->getBandValue();
    for (int32_t i = s; i < n; ++i) {
        const int32_t m = i - s;
        // A band without a held level, or beyond the listener's arrays, counts as full weight.
        items[i]->weight = m < bands && m < held.count() && m < level.count() && held[m] ? level[m] : 1.0;
    }
    // Weights are copied for all bands, but only the reported band's item is marked for a new
    // weighted curve.
    if (j < n) items[j]->weightChanged = true;
    sendUpdate();
}

}  // namespace qel

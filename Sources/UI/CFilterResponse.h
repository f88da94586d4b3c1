// "ui:filter-response": the magnitude responses of a set of equaliser bands,
// for the graphs that draw filter curves. Each band's coefficients come from
// a generator of "gen-array" chosen by the band's "filter-type-param", fed
// with the values of the named UI parameters ("genname") at the effective
// sample rate of "sample-rate-monitor". Per band it keeps a power and a dB
// curve on the graph's logarithmic grid, for all bands a summary dB curve and
// per band a curve weighted by the level its listener reports. Changes only
// flag curves stale and send "update"; the curves are computed when read.
// Main thread, except the FIR workers of one evaluation.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CThread.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CAudioFilterGenArray;
struct CAudioFilterSection;
class CSampleRateMonitor;
class CUIParam;
class CWindowSharedData;

class CFilterResponse : public CObject, public CUIParamUpdateHandler, public CLevelMeterListenerOwner {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Chunks of one FIR evaluation.
    static constexpr int32_t kChunkCount = 32;
    // First and second order sections never go below this power.
    static constexpr double kMinPower = 1e-200;

    // One filter's curves.
    struct FilterItem {
        bool dirty = true;
        bool weightChanged = false;
        double lastDataTime = 0.0;
        // Clock of the last listener data; the graph may write it.
        double lastActive = 0.0;
        // Linear level of the band, 0..1; the graph may write it.
        double weight = 1.0;
        CArray<double> power;     // |H|^2 per grid point
        CArray<double> response;  // dB
        CArray<double> weighted;  // dB
    };

    // What the threads of one FIR evaluation share.
    struct FIRJob {
        CSpinLock lock;
        int32_t chunkCount = kChunkCount;
        int32_t nextChunk = 0;
        const double* taps = nullptr;
        int32_t tapCount = 0;
        double* power = nullptr;
        double* response = nullptr;
        double omega0 = 0.0;
        double ratio = 1.0;
        int32_t pointCount = 0;
        bool first = true;

        // Evaluates the next chunk; false when none was left.
        bool processNextChunk();
    };

    class CFIRThread : public CWorkerThread {
    public:
        explicit CFIRThread(FIRJob* job) : m_job(job) {}
        [[nodiscard]] CErrorTrace* run() override;

    private:
        FIRJob* m_job;
    };

    CFilterResponse() = default;
    ~CFilterResponse() override = default;

    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- handlers
    // "sample-rate-change": every curve is stale.
    [[nodiscard]] virtual CErrorTrace* onSampleRateChange();

    // --- UI parameters
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- listeners: linear band levels become weights
    bool isRawData() override { return true; }
    void onBandLevelsChanged(int32_t listener, int32_t band, double time) override;

    // --- the graph
    // Stores the grid (a negative count counts as 0); a change makes every
    // curve stale.
    void setFrequencyGrid(int32_t pointCount, double lowFreq, double highFreq);
    int32_t getPointCount() const { return pointCount; }
    double getLowFreq() const { return lowFreq; }
    double getHighFreq() const { return highFreq; }
    // The curves stay valid until the item is next computed; null when empty
    // or out of range. The summary is null only without items.
    virtual const CArray<double>* getFilterResponse(int32_t index);
    virtual const CArray<double>* getSummaryResponse();
    virtual const CArray<double>* getWeightedResponse(int32_t index);
    int32_t getItemCount() const { return items.count(); }
    // The item, or null; the graph ends a band's weighted display through it.
    FilterItem* getItem(int32_t index) const { return index >= 0 && index < items.count() ? items[index] : nullptr; }
    int32_t getSplineCount() const { return splineNames.count(); }

    void updateFilterCount();
    void invalidateAll();
    void sendUpdate();

    // Evaluates one section on `count` grid points from omega0 (radians per
    // sample) on, each point `ratio` times the one before; stores into or
    // (not first) accumulates onto the two arrays.
    void calcSectionResponse(const CAudioFilterSection* section, double* power, double* response, int32_t count,
                             bool first, double omega0, double ratio);

    // An FIR section on the caller and `extraJobs` pooled workers.
    static void calcFIRResponse(const double* taps, int32_t tapCount, double* power, double* response, int32_t count,
                                bool first, double omega0, double ratio, int32_t extraJobs);
    // The points start .. end - 1 of chunk k of an FIR evaluation.
    static void firChunkRange(int32_t chunk, int32_t pointCount, int32_t& start, int32_t& end);

    // "release-child-bridged" and "sample-rate-change".
    static void registerHandlers(CClassInfo* info);

private:
    // cos and sin of w and 2w over the grid.
    struct TrigCache {
        CArray<double> cos1, sin1, cos2, sin2;
        int32_t count = 0;
        double omega0 = 0.0;
        double ratio = 0.0;
    };

    void calcFilterResponse(int32_t index);
    // The item's curves, brought up to date.
    FilterItem* updatedItem(int32_t index);
    // The first value of element `element` of every named parameter into
    // `values`; false when one is missing.
    bool collectValues(int32_t element, CArray<double>& values);
    // The point block of the spline item's parameter in its current group,
    // with the values per element and the element count; null when the
    // parameter cannot hand its points over.
    const double* splinePoints(int32_t index, int32_t& size, int32_t& count);
    void evaluateSections(const CAudioFilterSection* const* sections, int32_t n, double* power, double* response,
                          int32_t count, double omega0, double ratio);
    static void clearItem(FilterItem* item);

    int32_t filterCountAttr = 1;
    bool summaryDirty = true;
    CUIParam* countParam = nullptr;
    CStringMap<int32_t> genIndex;
    COwnedPtrArray<FilterItem> items;
    CUIParam* typeParam = nullptr;
    CTarget<CAudioFilterGenArray*> genArray;
    CTarget<CAudioFilterGenArray*> genArrayPoints;
    double inactiveTimeout = 0.0;
    CArray<uint8_t> splineFlags;
    double highFreq = 1.0;
    double lowFreq = 0.1;
    CPtrList<CUIParam> genParams;
    int32_t pointCount = 0;
    CStringArray splineNames;
    CTarget<CSampleRateMonitor*> sampleRateMonitor;
    CArray<double> summary;
    CTarget<CWindowSharedData*> windowData;
    TrigCache trigCache;
};

}  // namespace qel

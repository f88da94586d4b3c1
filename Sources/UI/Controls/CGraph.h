// "ui:graph": the filter-response curves of an equaliser display, laid over
// the curve editor. Up to three filter responses ("filter-response", and the
// optional "filter-response-alt-current" and "filter-response-alt-summary")
// are sampled once per pixel column of the visible width; the graph draws the
// band curves of the current and lately current bands (all of them with
// "is-show-all-graphs"), the summary, weighted curves and the alternative
// curves, fades between current bands over "fade-time" seconds on the ticks
// of "fade-timer", and can fill current bands with the band colours of the
// control surface; with "is-flat-summary-hidden" a summary at 0 dB
// everywhere is left out. Curves are rebuilt only when something changed; a frame
// builds only the draw records. The control surface queries the drawn curves
// through findNearestCurvePoint and getCurveValueAt. Main thread only, except
// draw, which only reads the frame's draw records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Other/CPathDraw.h"
#include "UI/CView.h"

namespace qel {

class CBrush;
class CControlSurfaceExtern;
class CFilterResponse;
class CMinMax;
class CParamGroupSelector;
class CRuler;
class CUpdateTimer;
struct CColorRamp;
struct CColorToneCache;

// One polyline of the graph, in window pixels.
struct CGraphCurveInfo {
    double startOpacity = 1.0;  // when a fade starts
    double endOpacity = 1.0;    // when it ends
    double brushSize = 1.5;     // before the visual scale
    int32_t colorSlot = 5;
    bool isAlt = false;        // from an alternative response
    bool isCurrent = false;    // band curve of the current band
    bool isFlat = false;       // every value 0, or no points
    bool isColorized = false;  // may be filled with the band's colour
    bool isPerColumn = true;   // one point per pixel column, x rising by 1
    bool isSummary = false;
    int32_t bandKey = -1;  // filter index of a band curve
};

struct CGraphCurve : CGraphCurveInfo {
    CArray<CPathPoint> points;
    CArray<CPathPoint> basePoints;  // glued mode: the summary under a band curve

    // Defaults again; the point arrays keep their capacity.
    void reset() {
        static_cast<CGraphCurveInfo&>(*this) = CGraphCurveInfo();
        points.resize(0);
        basePoints.resize(0);
    }
};

class CGraph : public CView {
public:
    // Slots of the six colour attributes.
    enum ColorSlot : int32_t { kCurrent, kCurrentAlt, kSummary, kSummaryAlt, kWeighted, kLine };

    CGraph();
    ~CGraph() override;

    // Reads the attributes, binds the control surface, the group selector,
    // the responses and the zero-level ruler; names the colour slots.
    [[nodiscard]] CErrorTrace* init() override;
    // Binds the fade timer and the two axes.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // The frequency range is taken again at the next frame.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    // Updates the range and the curves as flagged, then builds the frame's
    // draw records; false when no curve has two points.
    bool prepareDraw() override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* attrCurrentAltFilter(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrCurrentAltGroup(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrCurrentGraph(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsGluedMode(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsShowAllGraphs(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrSummaryAltGroup(CAttrValue* v);
    // "index" (0 when absent): ends that band's weighted display at once.
    [[nodiscard]] virtual CErrorTrace* onBandModeChanged(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onColorizedBandsEnableChanged();
    [[nodiscard]] virtual CErrorTrace* onFadeTimer();
    [[nodiscard]] virtual CErrorTrace* onFilterResponseChange();
    [[nodiscard]] virtual CErrorTrace* onGroupChange();
    [[nodiscard]] virtual CErrorTrace* onMinMaxFreqUpdate();
    [[nodiscard]] virtual CErrorTrace* onMinMaxGainUpdate();

    // --- what the control surface asks
    // The distance (scaled by the visual scale) from `query` to the nearest
    // point of the current band curves (currentOnly) or of the summary
    // curves, with that point in `nearest`; both relative to the total
    // area's origin. Points not nearer than maxDistance are not taken.
    double findNearestCurvePoint(const CPathPoint& query, CPathPoint& nearest, bool currentOnly, double maxDistance);
    // The height (0 bottom .. 1 top of the total area) of a band's curve
    // (bandKey -1: the summary) at x, a fraction of the total width;
    // `fallback` with found false when there is none.
    double getCurveValueAt(int32_t bandKey, bool* found, double x, double fallback);

    // Selects the current band and starts its fade.
    void setCurrentGraph(int32_t band);

    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_ATTR(info, CGraph, "current-alt-filter", attrCurrentAltFilter);
        QEL_BIND_ATTR(info, CGraph, "current-alt-group", attrCurrentAltGroup);
        QEL_BIND_ATTR(info, CGraph, "current-graph", attrCurrentGraph);
        QEL_BIND_ATTR(info, CGraph, "is-glued-mode", attrIsGluedMode);
        QEL_BIND_ATTR(info, CGraph, "is-show-all-graphs", attrIsShowAllGraphs);
        QEL_BIND_ATTR(info, CGraph, "summary-alt-group", attrSummaryAltGroup);
        QEL_BIND_EVENT_ATTRS(info, CGraph, "band-mode-changed", onBandModeChanged);
        QEL_BIND_EVENT(info, CGraph, "colorized-bands-enable-changed", onColorizedBandsEnableChanged);
        QEL_BIND_EVENT(info, CGraph, "fade-timer", onFadeTimer);
        QEL_BIND_EVENT(info, CGraph, "filter-response-change", onFilterResponseChange);
        QEL_BIND_EVENT(info, CGraph, "group-change", onGroupChange);
        QEL_BIND_EVENT(info, CGraph, "min-max-freq-update", onMinMaxFreqUpdate);
        QEL_BIND_EVENT(info, CGraph, "min-max-gain-update", onMinMaxGainUpdate);
    }

    // --- read by tests
    const COwnedPtrArray<CGraphCurve>& getCurves() const { return curves; }
    const CArray<CPathDraw>& getDrawRecords() const { return drawRecords; }
    const CArray<int32_t>& getCurrentBands() const { return currentBands; }
    const CArray<int32_t>& getPreviousBands() const { return previousBands; }
    int32_t getCurrentGraph() const { return currentGraph; }
    int32_t getPreviousGraph() const { return previousGraph; }
    int32_t getCurrentAltFilter() const { return currentAltFilter; }
    int32_t getCurrentAltGroup() const { return currentAltGroup; }
    int32_t getSummaryAltGroup() const { return summaryAltGroup; }
    double getFadeProgress() const { return fadeProgress; }
    bool isFading() const { return fading; }
    bool needsFrequencyUpdate() const { return needsFreqUpdate; }
    bool needsCurveRebuild() const { return needsRebuild; }
    double getZeroLevel() const { return zeroLevel; }

private:
    void updateFreqRange();
    [[nodiscard]] CErrorTrace* rebuildCurves();
    void addCurve(CFilterResponse* response, int32_t filter, bool weighted, bool isAltResponse, int32_t colorSlot,
                  double brushSize);
    // Stores a changed attribute value; the curves are rebuilt at the next frame.
    template <class T>
    void storeAndRebuild(T& field, T value);
    double visualScale() const;
    const CColorRamp* colorModifier();

    double brushSizeCurrent = 0.0;
    double brushSizeSummary = 0.0;
    double brushSizeWeighted = 0.0;
    std::vector<std::unique_ptr<CColorToneCache>> bandStates;
    double colorizedOpacity = 1.0;
    double colorizedDamping = 0.0;
    CString colorModifierName;
    int32_t currentAltFilter = -1;
    int32_t currentAltGroup = -1;
    int32_t currentGraph = -1;
    CArray<int32_t> currentBands;
    CTarget<CControlSurfaceExtern*> controlSurface;
    // Per curve, rebuilt by every frame.
    CArray<const CBrush*> curveBrushes;
    CArray<const CColorRamp*> curveColors;
    CArray<double> curveFillOpacities;
    double fadeProgress = 0.0;
    double fadeTime = 0.0;
    CTarget<CUpdateTimer*> fadeTimer;
    double fadeStart = 0.0;
    COwnedPtrArray<CGraphCurve> curves;
    // Curves of earlier rebuilds, reused with their point arrays.
    COwnedPtrArray<CGraphCurve> spareCurves;
    double originX = 0.0;
    double originY = 0.0;
    double groupChangeTime = 0.0;
    bool isEmptyResponseShown = false;
    // A summary at 0 dB everywhere is not drawn.
    bool isFlatSummaryHidden = false;
    bool fading = false;
    bool isGluedMode = false;
    bool isShowAllGraphs = false;
    bool isSimpleXYMode = false;
    bool isUseWeights = false;
    CTarget<CMinMax*> freqAxis;
    CTarget<CMinMax*> gainAxis;
    bool needsFreqUpdate = true;
    bool needsRebuild = true;
    CParamGroupSelector* groupSelector = nullptr;
    int32_t previousGraph = -1;
    CArray<int32_t> previousBands;
    CTarget<CFilterResponse*> response;
    CTarget<CFilterResponse*> altCurrentResponse;
    CTarget<CFilterResponse*> altSummaryResponse;
    int32_t summaryAltGroup = -1;
    double zeroLevel = 0.5;
    CTarget<CRuler*> zeroLevelRuler;
    CArray<CPathDraw> drawRecords;
};

}  // namespace qel

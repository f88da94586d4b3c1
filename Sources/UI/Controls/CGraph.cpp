/*
 * Draws filter response curves over a frequency and a gain axis, with a fade when the selected
 * band changes. Events and attributes only set flags and ask for a redraw; prepareDraw then does
 * the work in a fixed order: updateFreqRange sends the visible range to the responses,
 * rebuildCurves converts their values to pixel points through addCurve, and the curves become draw
 * records. draw only replays those records, which point into the curves' own arrays, so the curves
 * must stay unchanged until drawing is over. The query methods at the end read the same curves.
 */
#include "UI/Controls/CGraph.h"

#include <algorithm>
#include <cmath>

#include "Core/CRounding.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CFilterResponse.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CControlSurfaceExtern.h"
#include "UI/Controls/CRuler.h"

namespace qel {

namespace {

// Relative and absolute tolerance for positions just past the right end in getCurveValueAt.
constexpr double kGraphEps = 2.22e-16;
// Areas smaller than this in either direction count as empty, which keeps divisions by their size
// meaningful.
constexpr double kTiny = 1e-5;
// A band change this soon after a group change switches without a fade.
constexpr double kGroupChangeHold = 0.1;

bool contains(const CArray<int32_t>& list, int32_t v) {
    for (int32_t x : list)
        if (x == v) return true;
    return false;
}

}  // namespace

CGraph::CGraph() = default;
CGraph::~CGraph() = default;

CErrorTrace* CGraph::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    controlSurface.init(this, CString(), CString(), nullptr, CString("control-surface"));
    controlSurface.listen(CString("band-mode-changed"), CString("band-mode-changed"));
    controlSurface.listen(CString("colorized-bands-enable-changed"), CString("colorized-bands-enable-changed"));
    brushSizeCurrent = getAttrDouble("brush-size-current");
    brushSizeSummary = getAttrDouble("brush-size-summary");
    brushSizeWeighted = getAttrDouble("brush-size-weighted");
    colorizedOpacity = getAttrDouble("colorized-bands-opacity");
    colorizedDamping = getAttrDouble("colorized-bands-opacity-damping");
    colorModifierName = getAttrString("colorized-bands-color-modifier");
    isSimpleXYMode = getAttrBool("is-simple-xy-param-mode");
    // The time of creation counts as a group change too, so a band chosen within kGroupChangeHold
    // of it appears without a fade.
    fadeStart = getTime();
    fadeTime = getAttrDouble("fade-time");
    groupChangeTime = getTime();
    isUseWeights = getAttrBool("is-use-weights");
    if (CErrorTrace* e = findObjectByAttr(&groupSelector, CString("group-selector"), true))
        return QEL_PASS_OBJ(e, getFullName());
    listenObject(resolveName(getAttrString("group-selector")), CString("group-change"), CString("group-change"));
    response.init(this, CString(), CString(), nullptr, CString("filter-response"));
    response.setReportMissing(true);
    altCurrentResponse.init(this, CString(), CString(), nullptr, CString("filter-response-alt-current"));
    altSummaryResponse.init(this, CString(), CString(), nullptr, CString("filter-response-alt-summary"));
    zeroLevelRuler.init(this, CString(), CString(), nullptr, CString("zero-level-ruler"));
    isEmptyResponseShown = getAttrBool("is-empty-filter-response-shown");
    isFlatSummaryHidden = getAttrBool("is-flat-summary-hidden");
    if (!colors) colors = new CViewColors(getFullName());
    // Colours shared with others keep their slot names; only an object of this view's own gets
    // them from the attributes.
    if (!sharesColors) {
        // The position in this list is the slot number, so the order has to agree with the slot
        // constants passed to addCurve, and the loop bound with the length.
        const char* const names[] = {"current-color",     "current-alt-color", "summary-color",
                                     "summary-alt-color", "weighted-color",    "line-color"};
        for (int32_t i = 0; i < 6; ++i) colors->setBaseName(i, getAttrString(names[i]));
    }
    return nullptr;
}

CErrorTrace* CGraph::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    fadeTimer.init(this, CString(), CString(), nullptr, CString("fade-timer"));
    fadeTimer.setReportMissing(true);
    fadeTimer.listen(CString("tick"), CString("fade-timer"));
    freqAxis.init(this, CString(), CString(), nullptr, CString("min-max-freq"));
    freqAxis.setReportMissing(true);
    freqAxis.listen(CString("min-max-update"), CString("min-max-freq-update"));
    gainAxis.init(this, CString(), CString(), nullptr, CString("min-max-gain"));
    gainAxis.setReportMissing(true);
    gainAxis.listen(CString("min-max-update"), CString("min-max-gain-update"));
    // The three responses were bound in init. They raise one common event here, because a change
    // in one of them leads to the same full rebuild.
    const CString change("filter-response-change");
    response.listen(CString("update"), change);
    altCurrentResponse.listen(CString("update"), change);
    altSummaryResponse.listen(CString("update"), change);
    return nullptr;
}

CErrorTrace* CGraph::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    // A new size or clip changes the number of pixel columns, so the responses need a new grid and
    // not just new points.
    needsFreqUpdate = true;
    return nullptr;
}

// ---- attributes and events

template <class T>
void CGraph::storeAndRebuild(T& field, T value) {
    // Setting the same value again costs neither a rebuild nor a redraw.
    if (field == value) return;
    field = value;
    needsRebuild = true;
    requestRedraw();
}

CErrorTrace* CGraph::attrCurrentAltFilter(CAttrValue* v) {
    storeAndRebuild(currentAltFilter, v ? v->getInt(0) : 0);
    return nullptr;
}

CErrorTrace* CGraph::attrCurrentAltGroup(CAttrValue* v) {
    storeAndRebuild(currentAltGroup, v ? v->getInt(0) : 0);
    return nullptr;
}

CErrorTrace* CGraph::attrCurrentGraph(CAttrValue* v) {
    // Goes through setCurrentGraph and not storeAndRebuild, since a band change also moves the
    // band lists and starts the fade.
    setCurrentGraph(v ? v->getInt(0) : 0);
    return nullptr;
}

CErrorTrace* CGraph::attrIsGluedMode(CAttrValue* v) {
    storeAndRebuild(isGluedMode, v ? v->getBool(false) : false);
    return nullptr;
}

CErrorTrace* CGraph::attrIsShowAllGraphs(CAttrValue* v) {
    storeAndRebuild(isShowAllGraphs, v ? v->getBool(false) : false);
    return nullptr;
}

CErrorTrace* CGraph::attrSummaryAltGroup(CAttrValue* v) {
    storeAndRebuild(summaryAltGroup, v ? v->getInt(0) : 0);
    return nullptr;
}

CErrorTrace* CGraph::onBandModeChanged(CAttrMap* attrs) {
    const int32_t index = attrs ? attrs->getInt(CString("index"), 0) : 0;
    CFilterResponse* r = response.resolve();
    CFilterResponse::FilterItem* item = r ? r->getItem(index) : nullptr;
    if (!item) return nullptr;
    // Puts the last activity one full timeout into the past, so the timeout has already run out:
    // at time 100 with a timeout of 2 it becomes 98.
    item->lastActive = getTime() - r->getAttrDouble("inactive-timeout");
    item->weight = 1.0;
    return nullptr;
}

CErrorTrace* CGraph::onColorizedBandsEnableChanged() {
    // Switching the mode changes which branch of setCurrentGraph fills the band lists, so the
    // selection is made again from the attribute.
    setCurrentGraph(getAttrInt("current-graph"));
    return nullptr;
}

CErrorTrace* CGraph::onFadeTimer() {
    if (!fading) return nullptr;
    const double elapsed = getTime() - fadeStart;
    // With a fade time of 0.2, an elapsed 0.05 gives a progress of 0.25. A fade time of 0 would
    // divide by zero and counts as finished.
    fadeProgress = fadeTime == 0.0 ? 1.0 : std::clamp(elapsed / fadeTime, 0.0, 1.0);
    requestRedraw();
    // The comparison is strict: a tick exactly at the end shows full progress, and the next one
    // ends the fade. The curves are not rebuilt here; those with an end opacity of 0 are skipped
    // by prepareDraw once progress is 1.
    if (fadeTime < elapsed) {
        fading = false;
        fadeProgress = 1.0;
        previousGraph = -1;
        previousBands.resize(0);
    }
    return nullptr;
}

CErrorTrace* CGraph::onFilterResponseChange() {
    needsRebuild = true;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CGraph::onGroupChange() {
    // Forgetting both selections keeps bands of the old group out of the fade. The empty
    // currentBands also stops setCurrentGraph from treating an equal band number as no change.
    currentGraph = -1;
    currentBands.resize(0);
    previousGraph = -1;
    previousBands.resize(0);
    // Has to be set before setCurrentGraph, which compares against it to suppress the fade.
    groupChangeTime = getTime();
    setCurrentGraph(getAttrInt("current-graph"));
    return nullptr;
}

CErrorTrace* CGraph::onMinMaxFreqUpdate() {
    // The frequency range decides where the responses are sampled, so the grid is sent again; this
    // leads to a rebuild as well.
    needsFreqUpdate = true;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CGraph::onMinMaxGainUpdate() {
    // The gain range only affects the vertical mapping in addCurve, so the sampled values can
    // stay.
    needsRebuild = true;
    requestRedraw();
    return nullptr;
}

void CGraph::setCurrentGraph(int32_t band) {
    // Going from band 2 to band 5 leaves previousGraph at 2 and currentGraph at 5. Repeating band
    // 5 keeps 2 as the previous one.
    if (band != currentGraph) {
        previousGraph = currentGraph;
        currentGraph = band;
    }
    CControlSurfaceExtern* surface = controlSurface.resolve();
    if (surface && surface->isColorizedBandsEnabled()) {
        // The surface fills both lists for the colourised mode; when it returns false, there is no
        // rebuild and no new fade.
        if (!surface->updateBandSelection(currentGraph, currentBands, previousBands)) return;
    } else {
        // The selection is already exactly this band, so a running fade is not restarted.
        if (currentBands.count() == 1 && currentBands[0] == currentGraph) return;
        // The old list has to be copied before it is cleared, because its bands are the ones that
        // fade out.
        previousBands.assign(currentBands);
        currentBands.resize(0);
        currentBands.add(currentGraph);
    }
    needsRebuild = true;
    requestRedraw();
    fadeStart = getTime();
    // A change 0.05 s after a group change appears at once; one 0.3 s after it starts fading from
    // 0.
    if (fadeStart - groupChangeTime < kGroupChangeHold) {
        fadeProgress = 1.0;
        fading = false;
    } else {
        fadeProgress = 0.0;
        fading = true;
    }
}

// ---- curves

void CGraph::updateFreqRange() {
    if (!area) return;
    const CViewRect& t = area->totalRect;
    const CViewRect& v = area->clipRect;
    if (t.width < kTiny || t.height < kTiny) return;
    CMinMax* axis = freqAxis.resolve();
    if (!axis) return;
    // addCurve places points from this stored origin, so it is updated together with the grid.
    originX = v.x;
    originY = v.y;
    // Only the visible part is sampled. A view 1000 wide at 0, clipped to 500 from 250, asks for
    // positions 0.25 to 0.75 in 500 steps, one per pixel column.
    const double t0 = (v.x - t.x) / t.width;
    const double w = v.width / t.width;
    const int32_t count = roundToInt32(v.width);
    const double start = axis->positionToValue(std::clamp(t0, 0.0, 1.0));
    const double end = axis->positionToValue(std::clamp(t0 + w, 0.0, 1.0));
    // Rejects an empty, reversed, non-positive or NaN range; the responses then keep their former
    // grid.
    if (!(start > 0.0 && start < end)) return;
    for (CTarget<CFilterResponse*>* target : {&response, &altCurrentResponse, &altSummaryResponse})
        if (CFilterResponse* r = target->resolve()) r->setFrequencyGrid(count, start, end);
    // prepareDraw tests this flag after calling here, so the new grid is used in the same pass.
    needsRebuild = true;
}

CErrorTrace* CGraph::rebuildCurves() {
    CControlSurfaceExtern* surface = controlSurface.resolve();
    // Rebuilds run at meter rate: the curve objects move to the spares.
    for (CGraphCurve* c : curves) spareCurves.add(c);
    // The list is emptied but the objects live on in spareCurves, from which addCurve takes them
    // back.
    curves.setCount(0);
    CFilterResponse* main = response.resolve();
    // Without the main response or either axis the list stays empty, but the surface is still
    // notified below. The order of the calls is the order of painting: later curves cover earlier
    // ones, so the summary added last lies on top.
    if (main && freqAxis.resolve() && gainAxis.resolve()) {
        CFilterResponse* altCurrent = altCurrentResponse.resolve();
        // addCurve numbers filters from 1 and keeps 0 for the summary, hence the + 1 on band
        // indices. A negative group or filter hides the curve.
        if (altCurrent && currentAltGroup >= 0 && currentAltFilter >= 0)
            addCurve(altCurrent, currentAltFilter + 1, false, true, kCurrentAlt, brushSizeCurrent);
        CFilterResponse* altSummary = altSummaryResponse.resolve();
        if (altSummary && summaryAltGroup >= 0) addCurve(altSummary, 0, false, true, kSummaryAlt, brushSizeSummary);
        if (isUseWeights) {
            addCurve(main, 0, false, false, kSummary, brushSizeSummary);
            if (currentGraph >= 0) addCurve(main, currentGraph + 1, true, false, kWeighted, brushSizeWeighted);
            // The outgoing weighted curve is added only if it differs from the current one, which
            // would otherwise be drawn twice.
            if (previousGraph >= 0 && previousGraph != currentGraph)
                addCurve(main, previousGraph + 1, true, false, kWeighted, brushSizeWeighted);
        }
        // Each band is offered, and addCurve drops those that are not to be shown.
        for (int32_t k = 0; k < main->getItemCount(); ++k)
            addCurve(main, k + 1, false, false, kCurrent, brushSizeCurrent);
        addCurve(main, 0, false, false, kSummary, brushSizeSummary);
    }
    if (!surface) return nullptr;
    return QEL_PASS_OBJ(surface->onCurvesUpdated(), getFullName());
}

void CGraph::addCurve(CFilterResponse* source, int32_t filter, bool weighted, bool isAltResponse, int32_t colorSlot,
                      double brushSize) {
    CMinMax* axis = gainAxis.resolve();
    if (!axis || !area) return;
    const double lo = axis->getMin(), hi = axis->getMax();
    // An empty gain range would divide by zero in the mapping below.
    if (hi == lo) return;
    const int32_t index = filter - 1;
    const bool isBand = filter > 0 && !weighted;
    const bool mainBandOrWeighted = filter > 0 && !isAltResponse;
    // Only main bands and weighted curves are filtered by selection; the summary and alternative
    // curves pass. An outgoing weighted curve is kept only while the fade runs, an outgoing band
    // as long as it is in previousBands.
    if (mainBandOrWeighted && !isShowAllGraphs) {
        const bool shown = weighted ? contains(currentBands, index) || (fading && contains(previousBands, index))
                                    : contains(currentBands, index) || contains(previousBands, index);
        if (!shown) return;
    }
    const CArray<double>* values = filter == 0 ? source->getSummaryResponse()
                                   : weighted  ? source->getWeightedResponse(index)
                                               : source->getFilterResponse(index);
    // Glued mode hangs a band from the summary, so the summary's values are needed beside the
    // band's own.
    const CArray<double>* summary = isGluedMode && isBand ? source->getSummaryResponse() : nullptr;

    CGraphCurve* curve = nullptr;
    if (const int32_t spare = spareCurves.count()) {
        curve = spareCurves[spare - 1];
        spareCurves.setCount(spare - 1);
        // A reused curve still holds its former points and flags, so it is reset before being
        // filled.
        curve->reset();
    } else {
        curve = poolNew<CGraphCurve>();
    }
    curves.add(curve);
    curve->colorSlot = colorSlot;
    curve->brushSize = brushSize;
    curve->isAlt = isAltResponse;
    curve->isSummary = filter == 0;
    // Only bands of the main response get a bandKey. prepareDraw colours curves by it, and
    // getCurveValueAt finds them with it.
    if (isBand && !isAltResponse) {
        curve->bandKey = index;
        curve->isCurrent = index == currentGraph;
    }
    if (mainBandOrWeighted) {
        // When all graphs are shown, unselected bands rest at half opacity instead of
        // disappearing. A newly selected one then runs from 0.5 to 1 and is at 0.75 halfway
        // through the fade.
        const double low = isBand && isShowAllGraphs ? 0.5 : 0.0;
        curve->startOpacity = contains(previousBands, index) ? 1.0 : low;
        const bool ends = weighted ? index == currentGraph : contains(currentBands, index);
        curve->endOpacity = ends ? 1.0 : low;
        curve->isColorized = curve->bandKey >= 0 && (contains(currentBands, index) || contains(previousBands, index));
    }

    const CViewRect& t = area->totalRect;
    // The window position of the total area's upper edge, derived from the stored origin and the
    // clip's offset inside the view.
    const double top = originY - (area->clipRect.y - t.y);
    // The highest gain lies at the top. With a range of -20 to 20 and a height of 400, a value of
    // 10 lands 100 pixels below the upper edge.
    const auto y = [&](double v) { return top + (hi - v) / (hi - lo) * t.height; };
    const int32_t n = values ? values->count() : 0;
    if (n >= 2) {
        const double* u = values->data();
        // Flat means that every value is exactly 0; the first other value ends the search.
        curve->isFlat = true;
        for (int32_t i = 0; i < n; ++i)
            if (u[i] != 0.0) {
                curve->isFlat = false;
                break;
            }
        // The two arrays may differ in length, so base points exist only where both have a value.
        const int32_t base = summary ? std::min(n, summary->count()) : 0;
        curve->points.resize(n);
        curve->basePoints.resize(base);
        for (int32_t i = 0; i < n; ++i) {
            double v = u[i];
            if (i < base) {
                const double s = (*summary)[i];
                // The curve shows the summary without this band's share. With a summary of 6 and a
                // band of 4, the base point sits at 6 and the curve at 2, and a fill between them
                // spans the band.
                v = s - v;
                curve->basePoints[i] = {originX + i, y(s)};
            }
            curve->points[i] = {originX + i, y(v)};
        }
        curve->isPerColumn = true;
        // prepareDraw skips flat summaries, so clearing the flag is what keeps a summary of zeros
        // visible when hiding is off.
        if (curve->isSummary && !isFlatSummaryHidden) curve->isFlat = false;
    } else if (!isEmptyResponseShown) {
        // No points are added, so prepareDraw passes over this curve.
        curve->isFlat = true;
    } else {
        // Without data a straight line at mid-height spans the view. Its two points are not one
        // per column, which isPerColumn records so that no fill is made for it.
        const double middle = top + 0.5 * t.height;
        curve->points.add({originX, middle});
        curve->points.add({originX + t.width, middle});
        curve->isPerColumn = false;
        curve->isFlat = false;
    }
}

// ---- frames

double CGraph::visualScale() const { return area ? area->totalScale() / area->pixelScale() : 1.0; }

const CColorRamp* CGraph::colorModifier() {
    if (colorModifierName.isEmpty() || !colors || !colors->palette) return nullptr;
    return colors->palette->findColor(colorModifierName, 0.0);
}

bool CGraph::prepareDraw() {
    // The frequency step comes first because it can set needsRebuild, tested right after it.
    if (needsFreqUpdate) {
        needsFreqUpdate = false;
        updateFreqRange();
    }
    if (needsRebuild) {
        needsRebuild = false;
        // This method can only return a bool, so an error is printed and released here.
        errorTracePrintFree(rebuildCurves());
    }
    if (CRuler* ruler = zeroLevelRuler.resolve()) {
        const double h = area ? area->totalRect.height : 0.0;
        // Stored as a fraction of the height for the fills. Without a ruler or a height the former
        // value stays.
        if (h > 0.0) zeroLevel = ruler->scale.valueToPosition(false, false, 0.0) / h;
    }
    // Cleared before the early return, so draw does not replay records of curves that have gone.
    drawRecords.resize(0);
    bool anyDrawn = false;
    for (const CGraphCurve* c : curves) anyDrawn = anyDrawn || c->points.count() >= 2;
    if (!anyDrawn) return false;

    const int32_t n = curves.count();
    // These arrays run parallel to curves: entry j belongs to curve j.
    curveBrushes.resize(n);
    curveColors.resize(n);
    curveFillOpacities.resize(n);
    CControlSurfaceExtern* surface = controlSurface.resolve();
    const bool colorized = surface && surface->isColorizedBandsEnabled();
    const double scale = visualScale();
    const CColorRamp* modifier = colorized ? colorModifier() : nullptr;
    // Tone caches only grow, so a band keeps its cache while curves come and go.
    if (colorized)
        while (int32_t(bandStates.size()) < n) bandStates.push_back(std::make_unique<CColorToneCache>());
    // The curves use a few brush sizes: one cache lookup per size.
    double lastBrushSize = -1.0;
    const CBrush* lastBrush = nullptr;
    for (int32_t j = 0; j < n; ++j) {
        const CGraphCurve& c = *curves[j];
        if (colorized && c.bandKey >= 0) {
            CColor hue;
            // The band's place along the frequency axis picks its hue.
            hue.setHue(surface->getBandPosition(c.bandKey));
            applyColorTone(*bandStates[j], hue.red, hue.green, hue.blue, modifier, true);
            // Points into the cache object itself. The caches are held by unique_ptr, so the
            // address survives growth of bandStates.
            curveColors[j] = &bandStates[j]->colour;
            curveFillOpacities[j] = c.isColorized ? colorizedOpacity : 0.0;
        } else {
            curveColors[j] = getSlotColor(colors, c.colorSlot);
            curveFillOpacities[j] = 0.0;
        }
        // A new lookup is made only when the size differs from the previous curve's, so curves of
        // equal size in a row share it.
        if (!lastBrush || c.brushSize != lastBrushSize) {
            lastBrushSize = c.brushSize;
            lastBrush = CBrush::getCache(c.brushSize * scale);
        }
        curveBrushes[j] = lastBrush;
    }

    // Linear from start to end: an outgoing curve from 1 to 0 has 0.75 left at a progress of 0.25.
    const auto opacityOf = [&](const CGraphCurve& c) {
        return c.startOpacity + (c.endOpacity - c.startOpacity) * fadeProgress;
    };
    // Flat bands are left out only when all graphs are shown; a selected flat band alone still
    // appears as a line.
    const auto skipped = [&](const CGraphCurve& c) {
        return ((isShowAllGraphs || c.isSummary) && c.isFlat) || c.points.count() < 2 || opacityOf(c) == 0.0;
    };
    // The returned reference is meant for use before the next record is added, since growing the
    // array may move its elements.
    const auto record = [&](const CGraphCurve& c, int32_t j, double opacity) -> CPathDraw& {
        CPathDraw& d = drawRecords.add(CPathDraw{});
        d.points = c.points.data();
        d.count = c.points.count();
        d.ramp = curveColors[j];
        d.colorIndex = 255;
        d.opacity = opacity;
        return d;
    };
    // Fills under all lines; a fill follows the pixel columns of its curve.
    for (int32_t j = 0; j < n; ++j) {
        const CGraphCurve& c = *curves[j];
        if (skipped(c) || curveFillOpacities[j] == 0.0 || !c.isPerColumn) continue;
        // Both opacities multiply: a fill of 0.3 on a curve faded to 0.5 is painted at 0.15.
        CPathDraw& fill = record(c, j, curveFillOpacities[j] * opacityOf(c));
        // The fill may run between two curves only if each point has a base point in the same
        // column; otherwise it stays a single-curve fill.
        if (isGluedMode && c.basePoints.count() == c.points.count()) {
            fill.points2 = c.basePoints.data();
            fill.twoCurves = true;
        }
        selectBlendFunction(fill, true, true, true, true, 1.0, colorizedDamping, zeroLevel);
    }
    // A second pass over all curves, so that no fill covers a line.
    for (int32_t j = 0; j < n; ++j) {
        const CGraphCurve& c = *curves[j];
        if (skipped(c)) continue;
        CPathDraw& line = record(c, j, opacityOf(c));
        line.brush = curveBrushes[j];
        selectBlendFunction(line, false, c.isPerColumn, false, false, 0.0, 0.0, 0.0);
    }
    return true;
}

void CGraph::draw(CRenderSector* sector) {
    for (const CPathDraw& d : drawRecords) blit(sector, d);
}

// ---- queries

double CGraph::findNearestCurvePoint(const CPathPoint& query, CPathPoint& nearest, bool currentOnly,
                                     double maxDistance) {
    // When no curve is close enough, nearest stays at 0, 0, so the returned distance has to be
    // checked before it is used.
    nearest = {0.0, 0.0};
    if (!area || area->clipRect.width < kTiny || area->clipRect.height < kTiny || curves.count() == 0)
        return maxDistance;
    const double ox = area->totalRect.x, oy = area->totalRect.y;
    // The limit is given in unscaled units and compared with pixel distances, hence the scale.
    double best = maxDistance * visualScale();
    for (const CGraphCurve* c : curves) {
        // Alternative, flat and empty curves cannot be hit. Of the rest, either the current band
        // or the summary is searched, depending on currentOnly.
        if (c->isAlt || c->isFlat || c->points.count() < 2) continue;
        if (currentOnly ? !c->isCurrent : !c->isSummary) continue;
        for (int32_t i = 0; i + 1 < c->points.count(); ++i) {
            // Points are stored in window pixels, while the query and the result are relative to
            // the view's upper left corner.
            const CPathPoint a{c->points[i].x - ox, c->points[i].y - oy};
            const CPathPoint b{c->points[i + 1].x - ox, c->points[i + 1].y - oy};
            const CPathPoint p = nearestOnSegment(a, b, query);
            const double d = std::hypot(query.x - p.x, query.y - p.y);
            // The strict comparison keeps the first of several equally near points, and a point
            // exactly at the limit does not count.
            if (d < best) {
                best = d;
                nearest = p;
            }
        }
    }
    return best;
}

double CGraph::getCurveValueAt(int32_t bandKey, bool* found, double x, double fallback) {
    // found turns true only at the very end, so each return of the fallback leaves it false.
    if (found) *found = false;
    if (!area || area->clipRect.width < kTiny || area->clipRect.height < kTiny || curves.count() == 0) return fallback;
    const CGraphCurve* curve = nullptr;
    // -1 asks for a summary, other keys for a band; the first match in list order is taken.
    for (const CGraphCurve* c : curves)
        if (bandKey == -1 ? c->isSummary : c->bandKey == bandKey) {
            curve = c;
            break;
        }
    if (!curve || curve->points.count() == 0) return fallback;
    const CViewRect& t = area->totalRect;
    const CViewRect& v = area->clipRect;
    const int32_t n = curve->points.count();
    // In a fully visible view 400 wide with 400 points, x = 0.25 gives r = 0.25.
    const double r = (x * t.width + t.x - v.x) * t.width / (v.width * n);
    // Positions past the right end give the fallback, except for a rounding error's worth, which
    // still counts as the end. Positions before the left end are clamped to the first point below.
    if (r > 1.0 && std::fabs(r - 1.0) > kGraphEps * std::fabs(r) + kGraphEps) return fallback;
    const double s = (n - 1) * std::max(r, 0.0);
    // Continuing with 400 points, s is 399 * 0.25 = 99.75, so i is 99 and f is 0.75.
    const int32_t i = static_cast<int32_t>(std::floor(s));
    const double f = s - i;
    const auto yAt = [&](int32_t k) { return curve->points[std::clamp(k, 0, n - 1)].y; };
    // The four neighbours for the interpolation; at either end of the curve the outermost point
    // stands in for the one beyond it.
    const double p0 = yAt(std::max(i - 1, 0)), p1 = yAt(i), p2 = yAt(std::min(i + 1, n - 1));
    const double p3 = i + 2 < n ? yAt(i + 2) : yAt(n - 1);
    // Catmull-Rom interpolation: it passes exactly through p1 at f = 0 and p2 at f = 1, with
    // slopes taken from the outer neighbours.
    const double y = p1 + f * (0.5 * (p2 - p0) +
                               f * ((p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) + f * (1.5 * (p1 - p2) + 0.5 * (p3 - p0))));
    if (found) *found = true;
    // Turns pixels into a fraction counted from the bottom: 1 at the upper edge, 0 at the lower,
    // and 0.75 a quarter of the way down.
    return (t.y - y) / t.height + 1.0;
}

}  // namespace qel

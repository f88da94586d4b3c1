/*
 * Forms the base of an interactive plot on which points of several layers are shown, hovered,
 * selected and mapped to parameters. init binds the named targets and attributes, initChilds
 * announces that the surface is ready, and later calls work on shared state: the layers, the
 * current selection set and the lists of drawn points and segments. Mouse positions pass through
 * the hit tests into the hover state, which in turn decides whether a ghost snap point may appear
 * on the graph curve. Positions on the surface and normalized parameter values are converted in
 * both directions through the layer's axis range. In glued mode each curve update moves the
 * current layer's points onto the curve before the draw data is rebuilt.
 */
#include "UI/Controls/CControlSurfaceBase.h"

#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "Other/CPathDraw.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CSpectrumContainer.h"

namespace qel {

namespace {

// The position in this table is the role number, so the strings must stay in the same order as the
// role constants that index CLayerData::params.
constexpr const char* kRoleNames[kRoleCountOfRoles] = {
    "ui-param-count",       "ui-param-xy",    "ui-param-x",           "ui-param-y",
    "ui-param-bw",          "ui-param-dyn",   "ui-param-filter-mode", "ui-param-prev-filter-mode",
    "ui-param-sel",         "ui-param-hover", "ui-param-reset",       "ui-param-freeform-drawing",
    "ui-param-hide-points",
};

// ln(a / b) / ln(c / b); 0 where a logarithm would meet a value not above 0
// or the denominator is 0.
double logRatio(double a, double b, double c) {
    // Written as a negated "all above 0" test so that a NaN, which fails every comparison, also
    // ends in 0.
    if (!(a > 0.0 && b > 0.0 && c > 0.0)) return 0.0;
    // With a = 200, b = 20 and c = 2000 the result is ln(10) / ln(100) = 0.5, the place of 200
    // between 20 and 2000 on a logarithmic scale. The denominator is 0 when b equals c.
    const double den = std::log(c / b);
    return den != 0.0 ? std::log(a / b) / den : 0.0;
}

}  // namespace

// A role outside the table gives an empty string, not null, so the result can be used as text
// without a check.
const char* layerRoleName(int32_t role) { return role >= 0 && role < kRoleCountOfRoles ? kRoleNames[role] : ""; }

CLayerData::~CLayerData() {
    swatch.reset();
    rangeX.reset();
    rangeY.reset();
    rangeYAlt.reset();
}

// Returns the lowest role that holds the parameter, or -1. Null has to be turned away first: a
// role without a parameter holds null as well, so the search would report the first unused role as
// a match.
int32_t CLayerData::roleOf(const CUIParam* param) const {
    if (!param) return -1;
    for (int32_t r = 0; r < kRoleCountOfRoles; ++r)
        if (params[r] == param) return r;
    return -1;
}

// The undo collector lets go before the interface client target is reset, since init handed it
// that client. currentSelection only borrows an object owned by selections, so it is cleared
// before the sets are destroyed.
CControlSurfaceBase::~CControlSurfaceBase() {
    undoCollector.release();
    globalSettings.reset();
    graph.reset();
    interfaceClient.reset();
    colorSwatch.reset();
    spectrumContainer.reset();
    unholdTimer.reset();
    updateTimer.reset();
    rulers.clear();
    pointNumViews.clear();
    hairlineViews.clear();
    currentSelection = nullptr;
    selections.clear();
    layers.clear();
}

CErrorTrace* CControlSurfaceBase::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    // Runs before the rest of the setup so that currentSelection points to a set from here on.
    if (CErrorTrace* e = selectSelectionSet()) return QEL_PASS_OBJ(e, getFullName());
    globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.setReportMissing(true);
    graph.init(this, CString(), CString(), nullptr, CString("graph"));
    interfaceClient.init(this, CString(), CString(), nullptr, CString("interface-client"));
    colorSwatch.init(this, CString(), CString(), nullptr, CString("color-swatch"));
    colorSwatch.setReportMissing(true);
    palette.init(this, CString("ui.palette"), CString(), nullptr, CString());
    palette.listen(CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
    // The collector gets a client only if the target resolves at this moment; otherwise this step
    // is skipped without an error.
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) undoCollector.setClient(client);
    bindRulers();
    readInitAttributes();
    if (CErrorTrace* e = publishCursorDefaults()) return QEL_PASS_OBJ(e, getFullName());
    // Starts the plot at a tiny positive size. getCursorPosition scales by these two values, so
    // until they are replaced it yields positions practically at plotLeft and plotTop.
    plotWidth = 0.001;
    plotHeight = 0.001;
    for (int32_t& a : crosshairAreas) a = addClipRect();
    rubberBandArea = addClipRect();
    crosshairShown = false;
    showHairlines = getAttrBool("is-show-hairlines");
    nameColorSlots();
    if (CErrorTrace* e = readAutoBandTypes()) return QEL_PASS_OBJ(e, getFullName());
    scrollerBaseViewX.init(this, CString(), CString(), nullptr, CString("scroller-base-view-x"));
    scrollerBaseViewY.init(this, CString(), CString(), nullptr, CString("scroller-base-view-y"));
    scrollerBaseViewYAlt.init(this, CString(), CString(), nullptr, CString("scroller-base-view-y-alt"));
    spectrumContainer.init(this, CString(), CString(), nullptr, CString("spectrum-container"));
    listenObject(getFullName(), CString("on-csv-load"), CString("perform-csv-load"));
    listenObject(getFullName(), CString("on-csv-save"), CString("perform-csv-save"));
    return nullptr;
}

// Rebuilds the whole list from the space-separated "ruler" attribute, so calling it again does not
// double the targets. An attribute of "a b" gives two targets, in that order.
void CControlSurfaceBase::bindRulers() {
    rulers.clear();
    CStringArray names;
    getAttrString("ruler").split(0x20, names, false, true);
    for (int32_t i = 0; i < names.count(); ++i) {
        // An empty piece must not become a target, because a target with an empty name would not
        // point at a ruler.
        if (names[i].isEmpty()) continue;
        auto* target = new CTarget<CRuler*>();
        target->init(this, names[i], CString(), nullptr, CString());
        rulers.add(target);
    }
}

void CControlSurfaceBase::readInitAttributes() {
    brushSizeHorizonSegment = getAttrDouble("brush-size-horizon-segment");
    brushSizeHoveredSegment = getAttrDouble("brush-size-hovered-segment");
    brushSizeSegment = getAttrDouble("brush-size-segment");
    freehandRightButtonDelta = getAttrDouble("freehand-right-button-delta");
    maxDistToSegment = getAttrDouble("max-dist-to-segment");
    minDistToSegmentVertex = getAttrDouble("min-dist-to-segment-vertex");
    maxPointNumberShown = getAttrInt("max-point-number-shown");
    maxPointNumberShownGroups = getAttrInt("max-point-number-shown-groups");
    // Pairs each attribute name with the member it fills, so a new boolean attribute needs only
    // one more row.
    const struct {
        const char* name;
        bool* flag;
    } flags[] = {
        {"copy-freq-to-clipboard", &copyFreqToClipboard},
        {"is-dblclick-add-point", &dblclickAddPoint},
        {"is-draw-segments", &drawSegmentsEnabled},
        {"is-export-x", &exportX},
        {"is-export-y", &exportY},
        {"is-export-bw", &exportBw},
        {"is-export-dyn", &exportDyn},
        {"is-freehand-mode-allowed", &freehandModeAllowed},
        {"is-gain-shown", &gainShown},
        {"is-readout-position-fixed", &readoutPositionFixed},
        {"is-scale-multiple-points", &scaleMultiplePoints},
        {"is-selection-area-enabled", &selectionAreaEnabled},
        {"is-simple-xy-ignore-minmax", &simpleXYIgnoreMinMax},
        {"is-simple-xy-param-mode", &simpleXYMode},
        {"is-snap-add-band", &snapAddBand},
        {"is-snap-add-band-to-current", &snapAddBandToCurrent},
        {"is-sweeping-enabled", &sweepingEnabled},
        {"is-zooming-enabled", &zoomingEnabled},
    };
    for (const auto& f : flags) *f.flag = getAttrBool(f.name);
    // Simple XY mode turns freehand drawing on whatever "is-freehand-mode-allowed" says, so this
    // has to follow the loop that reads both flags.
    if (simpleXYMode) freehandModeAllowed = true;
    sliderMode = getAttrBool("is-slider-mode");
    gluedMode = getAttrBool("is-glued-mode");
    changed = true;
}

// Gives the cursor read-out attributes their starting values: no band selected (-1, which is no
// valid band index) and labels, spectrum and values hidden. The first attribute that cannot be set
// ends the work and its error is passed up.
CErrorTrace* CControlSurfaceBase::publishCursorDefaults() {
    const CString texts[][2] = {{CString("curpos-active-color"), CString("Default")},
                                {CString("curpos-alignment"), CString("bottom")},
                                {CString("curpos-border"), CString("L0")},
                                {CString("curpos-alignment-h"), CString("left")}};
    for (const auto& t : texts)
        if (CErrorTrace* e = setAttributeLiteral(t[0], t[1], true)) return QEL_PASS_OBJ(e, getFullName());
    const struct {
        const char* name;
        int32_t value;
    } ints[] = {{"curpos-band-sel", -1},
                {"curpos-hide-labels", 1},
                {"curpos-hide-spectrum", 1},
                {"curpos-hide-values", 1},
                {"curpos-hide-td-values", 1}};
    for (const auto& i : ints)
        if (CErrorTrace* e = setAttrInt(CString(i.name), i.value, true)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CControlSurfaceBase::nameColorSlots() {
    if (!colors) colors = new CViewColors(getFullName());
    // A shared color set keeps the slot names it already has; renaming them here would change the
    // colors of everything that uses the same set.
    if (sharesColors) return;
    CString underlay = getAttrString("segment-underlay-color");
    if (underlay.isEmpty()) underlay = "/CSSegmentUnderlay";
    CString modifier = getAttrString("colorized-bands-color-modifier");
    if (modifier.isEmpty()) modifier = "/CSPointMod";
    // The place in this array is the slot number given to setBaseName. The loop below runs to a
    // fixed 7, so a slot added here must be counted there too.
    const CString names[] = {CString("/CSSelectBG"),
                             CString("/CSSelectLine"),
                             CString("/CSSegment"),
                             underlay,
                             CString("/CrosshairLine"),
                             CString("/GraphCurrentLines"),
                             modifier};
    for (int32_t i = 0; i < 7; ++i) colors->setBaseName(i, names[i]);
}

CErrorTrace* CControlSurfaceBase::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // The sweep is set up before the ready event goes out, so a handler of that event finds it
    // initialized.
    sweep.init(this);
    requestExportedReadoutsUpdate();
    // Bound once; reported missing only where zooming can show it.
    zoomInLabel.init(this, CString(), CString(), nullptr, CString("zoom-in-label"));
    if (zoomingEnabled) {
        zoomInLabel.setReportMissing(true);
        zoomInLabel.resolve();
    }
    if (CErrorTrace* e = sendEvent(CString("control-surface-ready"), false)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = sendEvent(CString("colorized-bands-enable-changed"), false))
        return QEL_PASS_OBJ(e, getFullName());
    listenWindowRender(CString("auto-scroll-timer"));
    return nullptr;
}

// Reads a comma-separated list of triples: low bound, high bound, band type. "0,100,2,101,500,3"
// makes two rules, 0 to 100 with type 2 and 101 to 500 with type 3. The order is kept, and
// autoFilterType relies on it. An empty attribute leaves no rules.
CErrorTrace* CControlSurfaceBase::readAutoBandTypes() {
    autoBandTypes.clear();
    const CString text = getAttrString("add-band-auto-types");
    if (text.isEmpty()) return nullptr;
    CStringArray items;
    text.split(',', items, true, true);
    // Requiring i + 2 to be a valid index drops an incomplete triple at the end: with 7 items the
    // loop takes those at 0 and 3 and stops at 6.
    for (int32_t i = 0; i + 2 < items.count(); i += 3) {
        CAutoBandType rule;
        rule.low = items[i].trim().toInt();
        rule.high = items[i + 1].trim().toInt();
        rule.type = items[i + 2].trim().toInt();
        autoBandTypes.add(rule);
    }
    return nullptr;
}

// Makes the set named by requestedSelectionName current, creating it on first use. Sets are kept
// by name, so going back to an earlier name finds its old content, apart from the layers handled
// below.
CErrorTrace* CControlSurfaceBase::selectSelectionSet() {
    if (currentSelection && currentSelectionName == requestedSelectionName) return nullptr;
    CControlSurfaceSelection* previous = currentSelection;
    auto* node = selections.findOrInsert(requestedSelectionName);
    // A newly inserted node has no set yet; it must get one bound to this surface before
    // currentSelection takes the pointer.
    if (!node->value) {
        node->value.reset(poolNew<CControlSurfaceSelection>());
        node->value->bindSurface(this);
    }
    currentSelectionName = requestedSelectionName;
    currentSelection = node->value.get();
    if (previous && previous != currentSelection) {
        // In layers with an active selection parameter the picked points follow the user into the
        // new set, replacing what that set held for the layer. Other layers keep the new set's own
        // content.
        for (int32_t i = 0; i < layers.count(); ++i) {
            CUIParam* sel = layers[i]->params[kRoleSel];
            CParamBridge* bridge = sel ? sel->getBridge() : nullptr;
            if (!bridge || !sel->isActive() || !bridge->hasParamInfo()) continue;
            const auto inLayer = [i](const CPointRef& r) { return r.layer == i; };
            // Counts down because removeAt shifts the later entries; counting up would skip the
            // entry after each removed one.
            for (int32_t k = currentSelection->selected.count() - 1; k >= 0; --k)
                if (inLayer(currentSelection->selected[k])) currentSelection->selected.removeAt(k);
            for (int32_t k = currentSelection->picked.count() - 1; k >= 0; --k)
                if (inLayer(currentSelection->picked[k])) currentSelection->picked.removeAt(k);
            // Only picked points are carried over, and they enter both lists. A point that was
            // selected but not picked in the previous set is therefore not taken along.
            for (const CPointRef& r : previous->picked) {
                if (!inLayer(r)) continue;
                if (!currentSelection->isSelected(r)) currentSelection->selected.add(r);
                if (!currentSelection->isPicked(r)) currentSelection->picked.add(r);
            }
        }
    }
    changed = true;
    requestRedraw();
    return nullptr;
}

// Without a selection set every element counts as selected.
bool CControlSurfaceBase::isElementSelected(CUIParam* param, int32_t element) {
    return currentSelection ? currentSelection->isElementSelected(param, element) : true;
}

bool CControlSurfaceBase::isColorizedBandsEnabled() { return !simpleXYMode && colorizedBandsEnabled; }

// Returns 0.0 for a missing layer or a band out of range. This is also a valid position, so a
// caller that must tell the two apart has to check the index itself.
double CControlSurfaceBase::getBandPosition(int32_t band) {
    const CLayerData* l = getLayer(currentLayer);
    if (!l || band < 0 || band >= l->points.count()) return 0.0;
    return CParamBridge::clampNormalized(l->points[band]->x);
}

// Collects the selected bands of the current layer and writes both lists only if the result
// differs from selected. On a change previous receives the old content and the return value is
// true; otherwise neither list is touched. With points 1 and 3 selected and current = 2 the new
// list is 1, 3, 2.
bool CControlSurfaceBase::updateBandSelection(int32_t current, CArray<int32_t>& selected, CArray<int32_t>& previous) {
    if (!currentSelection) return false;
    const CLayerData* l = getLayer(currentLayer);
    CArray<int32_t> bands;
    for (const CPointRef& r : currentSelection->selected) {
        if (r.layer != currentLayer) continue;
        // Points with filter mode 0 are left out, but only in layers that have a filter mode
        // parameter.
        if (l && l->params[kRoleFilterMode] && pointFilterMode(r) == 0) continue;
        bands.add(r.point);
    }
    bool hasCurrent = false;
    for (int32_t b : bands) hasCurrent = hasCurrent || b == current;
    // The current band is listed even if it is not selected or was left out above for its filter
    // mode. A negative current adds nothing.
    if (current >= 0 && !hasCurrent) bands.add(current);
    bool changedList = bands.count() != selected.count();
    // The comparison goes by place, so the same bands in another order count as a change.
    for (int32_t i = 0; !changedList && i < bands.count(); ++i) changedList = bands[i] != selected[i];
    if (!changedList) return false;
    previous.assign(selected);
    selected.assign(bands);
    return true;
}

CErrorTrace* CControlSurfaceBase::onCurvesUpdated() {
    // Comes first because it can rebuild the draw data, and the snap position below is tested
    // against the drawn points.
    if (CErrorTrace* e = updateGluedPoints()) return QEL_PASS_OBJ(e, getFullName());
    // Away from any handle the ghost point follows the new curve; a press
    // keeps the position it adds a band at.
    if (!dragInProgress && hovered.isNone() && hoveredSegment < 0 && hoveredReadout.isNone()) updateSnapPosition();
    return nullptr;
}

// Turns the steepness of the curve into a weight from 1.0 (flat) down to about 0.56. The samples a
// and b lie one pixel to each side, so half their difference times the height is the slope in
// pixels per pixel. With a = 0.50, b = 0.51 and height 200 the slope is 1 and the weight about
// 0.84.
double CControlSurfaceBase::glueWeight(double a, double b, double height) {
    double slope = std::fabs((b - a) * height * 0.5);
    // The cap stops very steep curves from pushing the weight towards 0: at slope 3 it is sqrt(1 /
    // sqrt(10)), about 0.56.
    if (slope > 3.0) slope = 3.0;
    return std::sqrt(1.0 / std::sqrt(slope * slope + 1.0));
}

// Works on the current layer only and returns without an error when glued mode is off, simple XY
// mode is on, or the layer or graph is missing.
CErrorTrace* CControlSurfaceBase::updateGluedPoints() {
    CLayerData* l = getLayer(currentLayer);
    auto* g = dynamic_cast<CGraph*>(graph.resolve());
    if (!gluedMode || simpleXYMode || !l || !g) return nullptr;
    const double width = area ? area->totalRect.width : 0.0;
    const double height = area ? area->totalRect.height : 0.0;
    // One pixel as a fraction of the width, for instance 0.002 at 500 pixels. With no width the
    // step is 0, both samples fall on the same place and the weight comes out as 1.
    const double h = width > 0.0 ? 1.0 / width : 0.0;
    for (int32_t i = 0; i < l->pointCount; ++i) {
        CPointData* p = getPoint(l, i);
        p->curveY = g->getCurveValueAt(-1, nullptr, p->rawX, p->rawY);
        // Stays at 1.0 when the curve has no value on either side, so a weight from an earlier
        // update never lingers.
        p->weight = 1.0;
        bool found = false;
        const double a = g->getCurveValueAt(i, &found, p->rawX - h, 0.0);
        if (!found) continue;
        const double b = g->getCurveValueAt(i, &found, p->rawX + h, 0.0);
        if (found) p->weight = glueWeight(a, b, height);
    }
    // From now on clampSurfaceY stops clamping and getCursorPosition reads curveY in place of y
    // for a single point.
    gluedValid = true;
    if (CErrorTrace* e = rebuildDrawData()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CControlSurfaceBase::redrawWindow() {
    if (rootView) rootView->requestRedraw();
}

// Falls back to 1.0 without an area or while its scale value is 0, so distances multiplied by it
// do not collapse to nothing.
double CControlSurfaceBase::pixelScale() const { return area && area->pixelScaleValue ? area->pixelScale() : 1.0; }

// --- layers and points

int32_t CControlSurfaceBase::addLayerData(const CString& name) {
    auto* layer = poolNew<CLayerData>();
    layer->name = name;
    return layers.add(layer);
}

// Returns the first layer with the name, or -1; with duplicate names the later ones are not
// reachable this way.
int32_t CControlSurfaceBase::findLayerByName(const CString& name) const {
    for (int32_t i = 0; i < layers.count(); ++i)
        if (layers[i]->name.compare(name) == 0) return i;
    return -1;
}

// Creates missing points on demand as copies of the layer's template: with 2 points stored, asking
// for index 4 adds three. It does not change pointCount, so the stored array may be longer than
// the number of points in use. Null comes back only for a missing layer or a negative index.
CPointData* CControlSurfaceBase::getPoint(CLayerData* layer, int32_t i) {
    if (!layer || i < 0) return nullptr;
    while (layer->points.count() <= i) layer->points.add(poolNew<CPointData>(layer->templatePoint));
    return layer->points[i];
}

// Unlike getPoint this checks against pointCount, so a reference to a stored point that is no
// longer in use yields null and never enlarges the array.
CPointData* CControlSurfaceBase::getPointByRef(const CPointRef& ref) {
    CLayerData* layer = getLayer(ref.layer);
    if (!layer || ref.point < 0 || ref.point >= layer->pointCount) return nullptr;
    return getPoint(layer, ref.point);
}

// --- layer settings

namespace {

// Stores a flag; true when it changed.
bool storeFlag(uint8_t& field, bool on) {
    // Stores exactly 0 or 1 so that the comparison is reliable. The setters below use the result
    // to skip a redraw or a new sort when nothing changed.
    const uint8_t v = on ? 1 : 0;
    if (field == v) return false;
    field = v;
    return true;
}

}  // namespace

void CControlSurfaceBase::setLayerColorSwatch(int32_t layer, CColorSwatch* swatch) {
    CLayerData* l = getLayer(layer);
    // Setting the swatch that is already bound does nothing, which avoids a new binding and a
    // redraw. Null is ignored, so this call cannot remove a swatch.
    if (!l || !swatch || l->swatch.resolve() == swatch) return;
    l->swatch.init(this, swatch->getFullName(), CString(), nullptr, CString());
    l->swatch.setReportMissing(true);
    requestRedraw();
}

void CControlSurfaceBase::setFreeformThreshold(int32_t layer, double threshold) {
    if (CLayerData* l = getLayer(layer)) l->freeformDistance = threshold;
}

void CControlSurfaceBase::setFreeformPointCount(int32_t layer, int32_t count) {
    if (CLayerData* l = getLayer(layer)) l->freeformPointCount = count;
}

void CControlSurfaceBase::setLayerDragSegments(int32_t layer, bool on) {
    CLayerData* l = getLayer(layer);
    if (l && storeFlag(l->dragSegments, on)) requestRedraw();
}

void CControlSurfaceBase::setLayerEditable(int32_t layer, bool on) {
    CLayerData* l = getLayer(layer);
    if (l && storeFlag(l->editable, on)) requestRedraw();
}

void CControlSurfaceBase::setLayerSorted(int32_t layer, bool on) {
    CLayerData* l = getLayer(layer);
    // storeFlag has to run before the test of on, since it stores the value. Only switching
    // sorting on rebuilds the order; switching it off leaves the last order in place.
    if (l && storeFlag(l->sorted, on) && on) rebuildPointOrder(layer);
}

void CControlSurfaceBase::setLayerVertical(int32_t layer, bool on) {
    CLayerData* l = getLayer(layer);
    // The order is rebuilt only for a sorted layer; an unsorted one just keeps the new flag.
    if (l && storeFlag(l->vertical, on) && l->sorted) rebuildPointOrder(layer);
}

void CControlSurfaceBase::setLayerVisible(int32_t layer, bool on) {
    CLayerData* l = getLayer(layer);
    if (l && storeFlag(l->visible, on)) requestRedraw();
}

// --- coordinate mapping

CUIParam* CControlSurfaceBase::axisParam(const CLayerData* layer, int32_t axis, int32_t* valueIndex) const {
    // One XY parameter carries both axes, so the axis becomes the value index. Otherwise X and Y
    // are separate parameters, each read at index 0. The result may be null when the layer lacks
    // the parameter.
    if (layer->params[kRoleXY]) {
        *valueIndex = axis;
        return layer->params[kRoleXY];
    }
    *valueIndex = 0;
    return layer->params[axis == 1 ? kRoleY : kRoleX];
}

CMinMax* CControlSurfaceBase::axisRange(CLayerData* layer, int32_t axis) {
    return axis == 1 ? layer->rangeY.resolve() : layer->rangeX.resolve();
}

// Delivers what both conversions need: the axis range, and the parameter's display values at
// normalized 0 (c) and 1 (d). A false result tells the caller to use the number unchanged, as
// surface position and parameter value are then treated as the same.
bool CControlSurfaceBase::axisMapping(int32_t axis, int32_t layer, CMinMax** range, double* c, double* d) {
    if (simpleXYMode && simpleXYIgnoreMinMax) return false;
    CLayerData* l = getLayer(layer);
    if (!l) return false;
    int32_t index = 0;
    CUIParam* param = axisParam(l, axis, &index);
    *range = axisRange(l, axis);
    if (!param || !*range) return false;
    *c = param->toDisplayValue(index, 0.0);
    *d = param->toDisplayValue(index, 1.0);
    return true;
}

// Goes from position to range value and then to the place of that value between c and d. With c =
// -12, d = 12 and v = 6 the result is 18 / 24 = 0.75. Nothing is clamped, so a range wider than
// the parameter can give results below 0 or above 1.
double CControlSurfaceBase::surfaceToParam(int32_t axis, int32_t layer, double position) {
    CMinMax* range = nullptr;
    double c = 0.0, d = 0.0;
    if (!axisMapping(axis, layer, &range, &c, &d)) return position;
    const double v = range->positionToValue(position);
    if (range->isLog()) return logRatio(v, c, d);
    // Equal ends would divide by 0, so such a parameter reads as 0.
    return d != c ? (v - c) / (d - c) : 0.0;
}

// The inverse of surfaceToParam: it interpolates between the display values, then asks the range
// for the position.
double CControlSurfaceBase::paramToSurface(int32_t axis, int32_t layer, double value) {
    CMinMax* range = nullptr;
    double c = 0.0, d = 0.0;
    if (!axisMapping(axis, layer, &range, &c, &d)) return value;
    if (!range->isLog()) return range->valueToPosition(c + (d - c) * value);
    // Interpolates in logarithms: c = 20, d = 20000 and value = 1/3 give 200. If either end is not
    // above 0 no logarithm exists, and c is used instead.
    const double v = c > 0.0 && d > 0.0 ? std::exp(std::log(c) + std::log(d / c) * value) : c;
    // A logarithmic range cannot place a value not above 0: the start.
    return v > 0.0 ? range->valueToPosition(v) : 0.0;
}

// Once points are glued to the curve their height may lie outside 0 to 1 and is passed on as it
// is.
double CControlSurfaceBase::clampSurfaceY(double value) const {
    return gluedValid ? value : CParamBridge::clampNormalized(value);
}

// Uses the XY parameter in simple XY mode and the X parameter otherwise; value index 0 is the X
// part in both cases. On false the output is left unwritten.
bool CControlSurfaceBase::plainX(int32_t layer, double x, double* plain) {
    CLayerData* l = getLayer(layer);
    CUIParam* param = l ? l->params[simpleXYMode ? kRoleXY : kRoleX] : nullptr;
    CParamBridge* bridge = param ? param->getBridge() : nullptr;
    if (!bridge) return false;
    *plain = bridge->toPlainValue(0, surfaceToParam(0, layer, x));
    return true;
}

// Returns the type of the first rule whose range, both ends included, holds the rounded plain
// value, so rule order decides where ranges overlap. A result of 0 covers both no match and no
// usable parameter; plainOut is written only if the value could be read.
int32_t CControlSurfaceBase::autoFilterType(int32_t layer, double x, int32_t* plainOut) {
    double plain = 0.0;
    if (!getLayer(layer) || !plainX(layer, x, &plain)) return 0;
    const int32_t f = roundToInt32(plain);
    if (plainOut) *plainOut = f;
    for (const CAutoBandType& rule : autoBandTypes)
        if (rule.low <= f && f <= rule.high) return rule.type;
    return 0;
}

double CControlSurfaceBase::autoBandwidth(int32_t layer, double x, double defaultValue) {
    CLayerData* l = getLayer(layer);
    if (!l || !l->params[kRoleX]) return defaultValue;
    CParamBridge* bridge = l->params[kRoleX]->getBridge();
    if (!bridge) return defaultValue;
    const double f0 = bridge->toPlainValue(0, surfaceToParam(0, layer, x));
    // Values below 1 return the default, here and for the neighbour, so the logarithm of the
    // quotient stays finite.
    if (f0 < 1.0) return defaultValue;
    double best = 1e10;
    const CPointData* nearest = nullptr;
    for (int32_t i = 0; i < l->pointCount; ++i) {
        const CPointData* p = getPoint(l, i);
        if (p->filterMode == 0) continue;
        // Nearest is judged by surface position; only the chosen point is converted to octaves.
        const double distance = std::fabs(p->x - x);
        if (distance < best) {
            best = distance;
            nearest = p;
        }
    }
    if (!nearest) return defaultValue;
    const double c = bridge->toPlainValue(0, surfaceToParam(0, layer, nearest->x));
    if (c < 1.0) return defaultValue;
    const double octaves = std::fabs(std::log(c / f0)) / std::log(2.0);
    return octaves < 0.25 ? 0.25 : octaves > 2.5 ? 2.5 : octaves;
}

// Returns -1 when the layer has no filter mode parameter, which keeps that case apart from a real
// mode of 0.
int32_t CControlSurfaceBase::pointFilterMode(const CPointRef& ref) {
    CUIParam* param = layerParam(ref.layer, kRoleFilterMode);
    if (!param) return -1;
    return roundToInt32(param->getValues(ref.point)[0]);
}

int32_t CControlSurfaceBase::layerGroupIndex(int32_t layer) const {
    const CLayerData* l = getLayer(layer);
    if (!l) return -1;
    for (int32_t role : {kRoleX, kRoleY, kRoleXY})
        if (l->params[role]) return l->params[role]->getGroup();
    return -1;
}

// --- hit tests and hover

namespace {

// Without editableOnly even a missing layer passes; with it the layer must exist, be editable and
// active, and show its points.
bool passesLayerFilter(const CLayerData* layer, bool editableOnly) {
    if (!editableOnly) return true;
    return layer && layer->editable && !layer->inactive && !layer->pointsHidden;
}

}  // namespace

// Returns an index into drawPoints, not a point number, or -1. The limit is scaled, so a
// maxDistance of 12 at scale 2 reaches 24. With xOnly just the horizontal distance counts and the
// point's rectangle is ignored; anyWhere drops the rectangle test but keeps the full distance.
int32_t CControlSurfaceBase::hitTestPoint(bool editableOnly, bool xOnly, bool anyWhere, double x, double y,
                                          double maxDistance) {
    double best = maxDistance * pixelScale();
    int32_t found = -1;
    // Runs backwards with a strict comparison below, so among points at equal distance the one
    // later in the list wins.
    for (int32_t i = drawPoints.count() - 1; i >= 0; --i) {
        const CDrawPoint* p = drawPoints[i];
        if (!passesLayerFilter(getLayer(p->layer), editableOnly)) continue;
        double distance = 0.0;
        if (xOnly) {
            distance = std::fabs(x - p->x);
        } else {
            const bool inside = p->left <= x && x < p->left + p->width && p->top <= y && y < p->top + p->height;
            if (!inside && !anyWhere) continue;
            distance = std::hypot(x - p->x, y - p->y);
        }
        if (distance < best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

int32_t CControlSurfaceBase::hitTestSegment(bool editableOnly, double x, double y) {
    // Segment coordinates include the origin of the area while the given position is relative to
    // it, so the position is shifted before comparing.
    if (area) {
        x += area->totalRect.x;
        y += area->totalRect.y;
    }
    const double scale = pixelScale();
    const double near = minDistToSegmentVertex * scale;
    double best = maxDistToSegment * scale;
    int32_t found = -1;
    for (int32_t i = 0; i < drawSegments.count(); ++i) {
        const CDrawSegment& s = drawSegments[i];
        if (!passesLayerFilter(getLayer(s.start.layer), editableOnly)) continue;
        double distance = 1e10;
        // Close to either end the distance stays at 1e10, so the segment cannot be hit there and
        // the vertices remain free for their points.
        if (std::hypot(x - s.x0, y - s.y0) > near && std::hypot(x - s.x1, y - s.y1) > near) {
            const CPathPoint p = nearestOnSegment({s.x0, s.y0}, {s.x1, s.y1}, {x, y});
            distance = std::hypot(x - p.x, y - p.y);
        }
        if (distance < best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

// Returns how far along the segment the nearest point lies, as a fraction from its start. For a
// segment from (0, 0) to (10, 0) and the position (4, 3) it is 0.4. The three output pointers may
// be null, and px and py are relative to the area.
double CControlSurfaceBase::projectOnSegment(const CDrawSegment& segment, double x, double y, double* length,
                                             double* px, double* py) {
    const double ox = area ? area->totalRect.x : 0.0, oy = area ? area->totalRect.y : 0.0;
    const double x0 = segment.x0 - ox, y0 = segment.y0 - oy, x1 = segment.x1 - ox, y1 = segment.y1 - oy;
    const CPathPoint q = nearestOnSegment({x0, y0}, {x1, y1}, {x, y});
    const double l = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    if (length) *length = l;
    if (px) *px = q.x;
    if (py) *py = q.y;
    // A segment of almost no length has no meaningful fraction; 0 avoids dividing by it.
    return l < 0.001 ? 0.0 : std::hypot(q.x - x0, q.y - y0) / l;
}

void CControlSurfaceBase::updateHover(double x, double y) {
    hoveredSegment = -1;
    // The huge limit leaves the point's own rectangle as the only bound on the hit.
    const int32_t i = hitTestPoint(true, false, false, x, y, 1e300);
    hoverList.clear();
    hovered = CPointRef();
    if (i >= 0) {
        hovered = CPointRef{drawPoints[i]->layer, drawPoints[i]->point};
        hoverList.add(hovered);
    }
    changed = true;
    requestRedraw();
    // Segments are tried only when no point was hit, so a point on top of a line takes the hover.
    if (i < 0) hoveredSegment = hitTestSegment(true, x, y);
    sliderPoint = CPointRef();
    // The count is also held to the array size, and the first bar that contains the position wins.
    // Right and bottom edges are excluded, so adjoining bars never both match.
    for (int32_t b = 0; sliderMode && b < sliderCount && b < kMaxSliderBars; ++b) {
        const CSliderBar& bar = sliderBars[b];
        if (bar.left <= x && x < bar.left + bar.width && bar.top <= y && y < bar.top + bar.height) {
            sliderPoint = bar.ref;
            break;
        }
    }
    hoveredReadout = CPointRef();
    for (int32_t a = 0; a < readoutAreaCount && a < kMaxReadoutAreas; ++a) {
        const CReadoutArea& r = readoutAreas[a];
        if (r.left <= x && x < r.left + r.width && r.top <= y && y < r.top + r.height) {
            hoveredReadout = r.ref;
            break;
        }
    }
    // Over a point, segment or read-out the ghost point is hidden; (0, 0) stands for no snap
    // position.
    if (i >= 0 || hoveredSegment >= 0 || !hoveredReadout.isNone())
        setSnapPosition(0.0, 0.0);
    else
        updateSnapPositionAt(x, y);
}

void CControlSurfaceBase::updateSnapPosition() {
    double x = -1.0, y = -1.0;
    getMousePosition(&x, &y, false, true);
    updateSnapPositionAt(x, y);
}

// Places the ghost point on the curve nearest to the mouse, or hides it when adding a band there
// is not possible.
void CControlSurfaceBase::updateSnapPositionAt(double x, double y) {
    const double w = area ? area->totalRect.width : 0.0, h = area ? area->totalRect.height : 0.0;
    const CGlobalSettings* settings = globalSettings.resolve();
    const CLayerData* current = getLayer(currentLayer);
    auto* g = dynamic_cast<CGraph*>(graph.resolve());
    // Missing settings do not block snapping, but a missing graph does. The size test also
    // protects the divisions by w and h at the end.
    if ((settings && !settings->isCurveDragAddsPoints) || !snapAddBand || w < 1.0 || h < 1.0 || !hovered.isNone() ||
        !activePoint.isNone() || !g || mouseOutside || rightButtonDown || (current && current->pointsHidden)) {
        setSnapPosition(0.0, 0.0);
        return;
    }
    constexpr double kSnapDistance = 12.0;
    CPathPoint nearest{0.0, 0.0};
    g->findNearestCurvePoint({x, y}, nearest, snapAddBandToCurrent, kSnapDistance);
    // A nearest point still at (0, 0) is read as no curve in reach. The hit test ignores
    // rectangles and hides the ghost close to an existing editable point. Otherwise the result is
    // normalized with y turned upwards: (100, 50) in an area of 400 by 200 becomes (0.25, 0.75).
    if ((nearest.x == 0.0 && nearest.y == 0.0) ||
        hitTestPoint(true, false, true, nearest.x, nearest.y, kSnapDistance) >= 0)
        setSnapPosition(0.0, 0.0);
    else
        setSnapPosition(nearest.x / w, 1.0 - nearest.y / h);
}

void CControlSurfaceBase::setSnapPosition(double x, double y) {
    // Mouse moves that leave the ghost where it is must not cause a redraw.
    if (!positionsDiffer(x, y, snapX, snapY)) return;
    snapX = x;
    snapY = y;
    // The ghost point and the read-outs that follow it move.
    requestRedraw();
    requestExportedReadoutsUpdate();
}

bool CControlSurfaceBase::positionsDiffer(double ax, double ay, double bx, double by) {
    return !nearlyEqual(ax, bx) || !nearlyEqual(ay, by);
}

// Gives the position of the active segment if there is one with both ends selected, otherwise that
// of the active point. It returns false, with the outputs unwritten, when a needed point does not
// exist.
bool CControlSurfaceBase::getCursorPosition(double* px, double* py) {
    double x = 0.0, y = 0.0;
    const bool withSegment = activeSegment >= 0 && activeSegment < drawSegments.count() && currentSelection &&
                             currentSelection->segmentEnds.count() == 2;
    if (!withSegment) {
        const CPointData* p = getPointByRef(activePoint);
        if (!p) return false;
        x = CParamBridge::clampNormalized(p->x);
        y = gluedValid ? p->curveY : p->y;
    } else {
        const CPointRef a = currentSelection->segmentEnds[0], b = currentSelection->segmentEnds[1];
        const CPointData* p0 = getPointByRef(a);
        const CPointData* p1 = getPointByRef(b);
        if (!p0 || !p1) return false;
        const CDrawSegment& s = drawSegments[activeSegment];
        // segmentT counts from the start of the drawn segment, but the two selected ends may be
        // stored the other way round. In that case the fraction is mirrored: 0.25 becomes 0.75.
        const double t = s.start != a && s.end != b ? 1.0 - segmentT : segmentT;
        x = CParamBridge::clampNormalized(p0->x + (p1->x - p0->x) * t);
        y = p0->y + (p1->y - p0->y) * t;
    }
    *px = x * plotWidth + plotLeft;
    *py = (1.0 - CParamBridge::clampNormalized(y)) * plotHeight + plotTop;
    return true;
}

// The label is one character whose code is labelBase plus the point index: base 0x31 and point 2
// give 0x33, the digit 3. Temporary sweep points, unknown points, and groups or indices beyond the
// configured limits get an empty label.
CString CControlSurfaceBase::getPointLabel(const CPointRef& ref) {
    CString label;
    if (sweep.isTemporary(ref)) return label;
    const CPointData* p = getPointByRef(ref);
    if (!p) return label;
    const int32_t group = layerGroupIndex(ref.layer);
    if (group < 0 || group >= maxPointNumberShownGroups || ref.point >= maxPointNumberShown) return label;
    label.appendCode(static_cast<uint32_t>(p->labelBase + ref.point));
    return label;
}

void CControlSurfaceBase::updateSliderStates() {
    if (!sliderMode) return;
    const auto isHovered = [this](const CPointRef& r) { return CControlSurfaceSelection::indexOf(hoverList, r) >= 0; };
    const auto isSelected = [this](const CPointRef& r) { return currentSelection && currentSelection->isSelected(r); };
    // With an unchanged number of drawn points the stored states are updated in place and only the
    // affected strips are redrawn. Any other count rebuilds the list and redraws the window.
    if (sliderStates.count() == drawPoints.count()) {
        for (CSliderState& s : sliderStates) {
            const CPointRef ref{s.layer, s.point};
            const CPointData* p = ref.isNone() ? nullptr : getPointByRef(ref);
            if (!p) continue;
            const uint8_t h = isHovered(ref) ? 1 : 0, sel = isSelected(ref) ? 1 : 0;
            // Hover, selection and position all have to match the stored state for a slider to be
            // skipped.
            if (h == s.hovered && sel == s.selected && !positionsDiffer(p->x, p->y, s.x, s.y)) continue;
            s.hovered = h;
            s.selected = sel;
            s.x = p->x;
            s.y = p->y;
            sliderChanged = true;
            if (ref.point < kMaxReadoutAreas) {
                CViewRect r{readoutAreas[ref.point].left, readoutAreas[ref.point].top, readoutAreas[ref.point].width,
                            readoutAreas[ref.point].height};
                const CLayerData* l = getLayer(ref.layer);
                const double w = area ? area->totalRect.width : 0.0, hgt = area ? area->totalRect.height : 0.0;
                // The strip spans the full height for a vertical layer and the full width
                // otherwise, so the old and new places of the moved slider are both covered along
                // its travel.
                if (l && l->vertical) {
                    r.y = 0.0;
                    r.height = hgt;
                } else {
                    r.x = 0.0;
                    r.width = w;
                }
                requestRedrawRect(r);
            }
        }
        return;
    }
    sliderStates.clear();
    for (const CDrawPoint* d : drawPoints) {
        CSliderState s;
        s.layer = d->layer;
        s.point = d->point;
        const CPointRef ref{d->layer, d->point};
        s.hovered = isHovered(ref) ? 1 : 0;
        s.selected = isSelected(ref) ? 1 : 0;
        if (const CPointData* p = getPointByRef(ref)) {
            s.x = p->x;
            s.y = p->y;
        }
        sliderStates.add(s);
    }
    redrawWindow();
}

// Clears the point hover only; the hovered segment, slider and read-out stay until updateHover
// sets them again.
void CControlSurfaceBase::clearHover() {
    hoverList.clear();
    hovered = CPointRef();
    changed = true;
    requestRedraw();
}

void CControlSurfaceBase::registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }

}  // namespace qel

/*
 * Draws a scale beside another view, with hairlines and labels that follow that view's position
 * and visible part. Attributes, params and linked objects feed the scale settings; updateLayout
 * reads the ruled view's rectangles, lets the scale build its marks, turns them into window pixels
 * and has placeLabels set the labels. Drawing uses the pixel lists this leaves behind. The
 * update-ruler handler just sets isRebuildPending, and the idle step or the next prepareDraw
 * clears it and rebuilds. Labels appear as text items in a separate area or as child readouts.
 */
#include "UI/Controls/CRuler.h"

#include <algorithm>
#include <cmath>

#include "Core/CRealFormat.h"
#include "Core/CRounding.h"
#include "Other/CFont.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/Resources/CFontObject.h"

namespace qel {

namespace {

const char kRulerSource[] = "Sources/UI/Controls/CRuler.cpp";

// To 1/128 pixel, then to a whole pixel.
int32_t snapPixel(double x) { return roundToInt32(roundHalfAway(x * 128.0) / 128.0); }

}  // namespace

// --- label area

CRulerArea::~CRulerArea() {
    // The area owns its items; resizeItems is the other place that frees them.
    for (CCaptionText* item : items) delete item;
}

CErrorTrace* CRulerArea::init() {
    if (CErrorTrace* e = CView::init()) return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    // A palette that is already set is kept. A shared one also keeps its base colour, since
    // writing text-color into it would change it for the views that share it.
    if (!colors) colors = new CViewColors(getFullName());
    if (!sharesColors) colors->setBaseName(0, getAttrString("text-color"));
    return nullptr;
}

void CRulerArea::resizeItems(int32_t count) {
    if (count < 0) count = 0;
    const int32_t surplus = itemCount() - count;
    if (surplus > 0) {
        // Surplus items go from the front and new ones are added at the back. placeLabels relies
        // on this order: the items it has to set up are the last ones.
        for (int32_t i = 0; i < surplus; ++i) delete items[i];
        items.erase(items.begin(), items.begin() + surplus);
    }
    while (itemCount() < count) items.push_back(new CCaptionText());
}

bool CRulerArea::prepareDraw() {
    // One item that fails to lay out keeps the whole area from being drawn.
    for (CCaptionText* item : items)
        if (!item->layout()) return false;
    return true;
}

void CRulerArea::draw(CRenderSector* sector) {
    for (const CCaptionText* item : items) item->draw(sector);
}

// --- ruler: set-up

CErrorTrace* CRuler::init() {
    if (CErrorTrace* e = CView::init()) return errorTracePass(e, kRulerSource, __LINE__, getFullName());

    // Both params are optional: a ruler without them stays enabled.
    tolerateAbsent = true;
    disableOnAbsent = false;
    disableOnInactive = false;
    // The indexes are kept because later code finds the params by them: onRegisteredUIParamUpdate
    // recognises a stepping change, and updateLayout fetches the scale param.
    scaleParamIndex = registerUIParamAt(CString(".ui-param-ruler-scale"), false);
    steppingParamIndex = registerUIParamAt(CString(".ui-param-ruler-stepping"), false);

    const CString updateRuler("update-ruler");
    minMax.init(this, CString(), updateRuler, nullptr, CString("min-max"));
    minMax.listen(CString("min-max-update"), updateRuler);
    readoutMax.init(this, CString(), updateRuler, nullptr, CString("readout-max"));
    readoutMin.init(this, CString(), updateRuler, nullptr, CString("readout-min"));
    for (CTarget<CView*>* title : {&readoutMaxTitle, &readoutMinTitle}) {
        title->init(this, CString(), updateRuler, nullptr,
                    CString(title == &readoutMaxTitle ? "readout-max-title" : "readout-min-title"));
        title->listen(CString("editbox-shown"), CString("readout-editbox-shown"));
        title->listen(CString("editbox-hidden"), CString("readout-editbox-hidden"));
    }
    // The ruled view's moves reach the ruler through its area's leader link.
    ruledView.init(this, CString(), updateRuler, nullptr, CString("ruled-view"));
    // A ruled view that does not exist yet announces itself with view-ready, which then starts a
    // rebuild.
    if (!ruledView.resolve()) ruledView.listen(CString("view-ready"), updateRuler);
    labelArea.init(this, CString(), CString(), nullptr, CString("label-area-path"));

    CStringArray parts;
    getAttrString("hairline-lengths").split(' ', parts, false, true);
    // The lengths are stored and drawn by level, so their number must match exactly; a missing or
    // surplus one stops the set-up.
    if (parts.count() != CRulerScale::kLevelCount)
        return errorTraceAdd(nullptr, kRulerSource, __LINE__, getFullName(),
                             "@qelstr_CRuler_init_InvalidHairlineLengths Invalid 'hairline-lengths' value.");
    for (int32_t i = 0; i < CRulerScale::kLevelCount; ++i) hairlineLengths[i] = roundToInt32(parts[i].toDouble());

    isExportChannelsToHint = getAttrBool("is-export-channels-to-hint");
    isHairlineInward = getAttrBool("is-hairline-inward");
    isLabelReadout = getAttrBool("is-label-readout");
    isMaxed = getAttrBool("is-maxed");
    isShowHairlines = getAttrBool("is-show-hairlines");
    isShowLabels = getAttrBool("is-show-labels");
    isUseInChannelLabels = getAttrBool("is-use-in-channel-labels");
    scale.isHideOverlappingLabels = getAttrBool("is-hide-overlapping-labels");
    scale.isLabelsLinear = getAttrBool("is-labels-linear");
    scale.isWaveform = getAttrBool("is-waveform");
    scale.lineCount = getAttrInt("line-count");
    labelReadoutTag = getAttrString("label-readout-tag");
    labelShift = getAttrDouble("label-shift");
    scale.labelSize = getAttrDouble("label-size");
    scale.labelSpacing = 1.6 * scale.labelSize;
    rulerSize = getAttrDouble("ruler-size");
    maxedReadoutHoverThreshold = getAttrDouble("maxed-readout-hover-threshold");
    maxedReadoutOffsetInside = getAttrDouble("maxed-readout-offset-inside");
    maxedReadoutOffsetMax = getAttrDouble("maxed-readout-offset-max");
    maxedReadoutOffsetMin = getAttrDouble("maxed-readout-offset-min");
    maxedReadoutWidthIncr = getAttrDouble("maxed-readout-width-incr");
    const CString align = getAttrString("label-text-align");
    // Anything but left or right gives 0. placeLabels later maps these three values to the
    // alignment codes of the text items.
    labelTextAlign = align.equals("left") ? -1 : align.equals("right") ? 1 : 0;
    // A provisional value; updateLayout replaces it from the area's placement.
    isVertical = true;
    isExternalRange = isEditing = isHovered = false;
    return nullptr;
}

CErrorTrace* CRuler::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    titles.init(this, CString(), CString(), nullptr, CString("titles"));
    if (!getAttrBool("is-ignore-titles-update")) titles.listen(CString("values-changed"), CString("titles-update"));
    // A maxed ruler has no thickness of its own for the pointer to enter, so a timer checks the
    // pointer against the readouts instead.
    if (isMaxed) {
        hoverTimer.init(this, CString(), CString(), nullptr, CString("hover-update-timer"));
        hoverTimer.listen(CString("tick"), CString("hover-update-timer"));
    }
    if (isExportChannelsToHint) {
        // The template is read before onUpdateHint overwrites the hint attribute; afterwards its
        // %s would be gone and later channel names could not be filled in.
        hintTemplate = getAttrString("hint");
        audioRoutingLabels.init(this, CString(), CString(), nullptr, CString("audio-routing-labels"));
        audioRoutingLabels.listen(CString("values-changed"), CString("update-hint"));
        if (CErrorTrace* e = onUpdateHint()) return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    }
    if (CErrorTrace* e = sendEvent(CString("ruler-ready"), false))
        return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    return nullptr;
}

// --- handlers

CErrorTrace* CRuler::attrFontName(CAttrValue* v) {
    const CString path = v->getString();
    if (path.isEmpty())
        return errorTraceAdd(nullptr, kRulerSource, __LINE__, getFullName(),
                             "@qelstr_CRuler_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // A missing object and one that is not a font both end as null here, so they give the same
    // error and the old font stays.
    CFontObject* found = dynamic_cast<CFontObject*>(findObject(path));
    if (!found)
        return errorTraceAdd(nullptr, kRulerSource, __LINE__, getFullName(),
                             "@qelstr_CRuler_attrFontName_NoFont Font '%1' not found.", path);
    if (found != font) {
        font = found;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CRuler::attrLabelFormat(CAttrValue* v) {
    const CString format = v->getString();
    // The format reaches printf: one real conversion and plain text only.
    if (!format.isEmpty() && !isRealFormat(format))
        return errorTraceAdd(nullptr, kRulerSource, __LINE__, getFullName(),
                             "@qelstr_CRuler_attrLabelFormat_BadFormat Attribute 'label-format' must hold exactly "
                             "one real number conversion: '%1'",
                             format);
    if (format != scale.labelFormat) {
        scale.labelFormat = format;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CRuler::attrLabelShift(CAttrValue* v) {
    const double x = v->getDouble(0.0);
    // Values that differ by no more than rounding noise cause no redraw.
    if (!nearlyEqual(x, labelShift)) {
        labelShift = x;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CRuler::attrLabelSize(CAttrValue* v) {
    const double x = v->getDouble(0.0);
    if (!nearlyEqual(x, scale.labelSize)) {
        scale.labelSize = x;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CRuler::attrMinMax(CAttrValue*) {
    requestRedraw();
    return nullptr;
}

CErrorTrace* CRuler::attrRulerStepping(CAttrValue* v) {
    if (!CRulerScale::parseStepping(v->getString(), scale.steps))
        return errorTraceAdd(nullptr, kRulerSource, __LINE__, getFullName(),
                             "@qelstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
    requestRedraw();
    return nullptr;
}

CErrorTrace* CRuler::onMouseEnter() {
    // In a maxed ruler onHoverUpdateTimer sets isHovered; writing it here too would let the two
    // overrule each other.
    if (!isMaxed) {
        isHovered = true;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CRuler::onMouseExit() {
    if (!isMaxed) {
        isHovered = false;
        requestRedraw();
    }
    return nullptr;
}

// Tests the readout's rectangle grown by the same margin on its four sides, borders included. With
// x 100, width 40 and a margin of 8, pointer positions from 92 to 148 count. A readout without an
// area, or an unknown pointer position, counts as not near.
bool CRuler::isPointerNear(CView* readout, double grow) const {
    if (!readout || !readout->area) return false;
    double x = 0.0, y = 0.0;
    if (!getMousePosition(&x, &y, false, false)) return false;
    const CViewRect& r = readout->area->totalRect;
    return x >= r.x - grow && x <= r.x + r.width + grow && y >= r.y - grow && y <= r.y + r.height + grow;
}

CErrorTrace* CRuler::onHoverUpdateTimer() {
    // Not while the window changes its frame or sets up its layers.
    if (CWindowRenderer* window = dynamic_cast<CWindowRenderer*>(getWindow()))
        if (window->isFrameChangePending() || window->isLayerSetupPending()) return nullptr;
    const double s = area ? area->totalScale() : 1.0;
    const double grow = maxedReadoutHoverThreshold * s;
    const bool hover = isPointerNear(readoutMin.resolve(), grow) || isPointerNear(readoutMax.resolve(), grow);
    // The timer also ticks while nothing moves, so a redraw is asked for just when the state
    // changes.
    if (hover != isHovered) {
        isHovered = hover;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CRuler::onReadoutEditboxShown() {
    // placeLabels shows the end readouts for hover or editing, so this flag keeps them up while a
    // value is edited and the pointer has left.
    isEditing = true;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CRuler::onReadoutEditboxHidden() {
    isEditing = false;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CRuler::onTitlesUpdate() {
    requestRedraw();
    return nullptr;
}

CErrorTrace* CRuler::onUpdateRuler() {
    // Marks the work instead of doing it, so several changes in a row cost one rebuild.
    // handleIdleUpdate and prepareDraw both clear the flag, and whichever comes first does the
    // work.
    isRebuildPending = true;
    // Also where the ruler itself is not drawn (an area of no height): the
    // layout's idle step rebuilds the marks, the labels follow the ruled view.
    if (area && area->engine) CViewArea::queueIdleUpdate(area->engine, area);
    requestRedraw();
    return nullptr;
}

CErrorTrace* CRuler::handleIdleUpdate() {
    // Not before the first layout of the ruler's own area.
    if (!isRebuildPending || !isLaidOut) return nullptr;
    // Cleared before the layout runs, so a change that arrives during it sets the flag again and
    // gets its own rebuild.
    isRebuildPending = false;
    return errorTracePass(updateLayout(), kRulerSource, __LINE__, getFullName());
}

CErrorTrace* CRuler::onUpdateHint() {
    // Joins the channel texts and puts them in place of %s: the template "Out: %s" with L and R
    // becomes "Out: L, R". An unresolved or empty list shows as N/A.
    CString list;
    if (CValueList* labels = audioRoutingLabels.resolve()) {
        const CStringArray& texts = labels->getTexts();
        for (int32_t i = 0; i < texts.count(); ++i) {
            if (i) list.appendC(", ");
            list.append(texts[i]);
        }
    }
    if (list.isEmpty()) list = "N/A";
    CString hint = hintTemplate;
    hint.replaceAll(CString("%s"), list);
    // Channel names are shown as they are, never expanded.
    if (CErrorTrace* e = setAttributeLiteral(CString("hint"), hint, true))
        return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    return nullptr;
}

CErrorTrace* CRuler::onRegisteredUIParamUpdate(const CUpdate& update) {
    // A stepping text that does not parse, or yields no steps, falls back to the ruler-stepping
    // attribute; an error is raised if that fails too. A change of another param just asks for a
    // redraw.
    if (update.index == steppingParamIndex) {
        CString text;
        if (CUIParam* param = getDeclaration(steppingParamIndex)->param) param->getValueText(0, text);
        if (!CRulerScale::parseStepping(text, scale.steps) || scale.steps.count() == 0) {
            if (!CRulerScale::parseStepping(getAttrString("ruler-stepping"), scale.steps)) {
                requestRedraw();
                return errorTraceAdd(nullptr, kRulerSource, __LINE__, getFullName(),
                                     "@qelstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
            }
        }
    }
    requestRedraw();
    return nullptr;
}

// --- layout

void CRuler::getHairlinePositions(std::vector<double>& out) const {
    // The marks come out level by level, so the list is not sorted by position across levels. The
    // values are window coordinates before snapping, as updateLayout stored them.
    out.clear();
    for (const std::vector<double>& level : hairlinePositions) out.insert(out.end(), level.begin(), level.end());
}

CErrorTrace* CRuler::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    // Lets handleIdleUpdate work from now on; it holds back until the area has had its first
    // layout.
    isLaidOut = true;
    if (CErrorTrace* e = updateLayout()) return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    return nullptr;
}

// Rebuilds the marks from the ruled view's current rectangles. The order matters: range, axis
// ends, visible window and params must be in the scale before build, and hairlines-update must
// follow the filled lists so that listeners can read the new positions. A ruled view that is not
// there yet is no error; the call returns and the old marks stay.
CErrorTrace* CRuler::updateLayout() {
    CView* ruled = ruledView.resolve();
    if (!ruled || !ruled->area || !area) return nullptr;
    // Laid out after the ruled view in every run, and again when it moves.
    area->setLeader(ruled->area);
    // Design units to window pixels: labels, boxes and hairlines follow the
    // display's pixel scale as well as the interface scale.
    const double s = area->totalScale();
    // v is the visible part of the ruled view and t its full extent. Mark positions count from the
    // start of t, but marks are shown within v.
    const CViewRect v = ruled->area->clipRect;
    const CViewRect t = ruled->area->totalRect;

    if (CMinMax* range = minMax.resolve()) {
        scale.isLog = range->isLog();
        scale.power = range->getScalePower();
        scale.minValue = range->getMin();
        scale.maxValue = range->getMax();
    }
    scale.visualScale = s;

    placementSide = area->placement;
    isVertical = placementSide == kPlaceLeft || placementSide == kPlaceRight;
    const double thickness = isMaxed ? 0.0 : rulerSize * s;
    const int32_t sizeVariable = isVertical ? kAreaWidth : kAreaHeight;
    // This method also runs from onViewAreaUpdate, so the size is written just when it differs and
    // a settled layout is not disturbed again.
    if (area->value(sizeVariable) != thickness) {
        if (isVertical)
            area->setWidthPixels(thickness);
        else
            area->setHeightPixels(thickness);
    }

    if (!isExternalRange) {
        // The maximum lies at from and the minimum at to: top and bottom on a vertical ruler,
        // right and left on a horizontal one. The -1 keeps the end mark on the last pixel, so a
        // height of 200 gives 0 to 199.
        scale.from = isVertical ? 0.0 : t.width - 1;
        scale.to = isVertical ? t.height - 1 : 0.0;
    }
    // The visible stretch, counted from the start of the full extent: total y -50, clip y 100 and
    // clip height 200 give 150 to 350.
    scale.windowStart = isVertical ? v.y - t.y : v.x - t.x;
    scale.windowEnd = scale.windowStart + (isVertical ? v.height : v.width);

    if (!paramsResolved) {
        // The params are looked up once, at the first layout that gets this far, and the pointers
        // then stay in the scale.
        paramsResolved = true;
        const CString name = getAttrString("line-count-ui-param");
        scale.lineCountParam = name.isEmpty() ? nullptr : dynamic_cast<CUIParam*>(findObject(name));
        const CDeclaration* declaration = getDeclaration(scaleParamIndex);
        scale.scaleParam = declaration ? declaration->param : nullptr;
    }
    scale.valueList = titles.resolve();
    scale.build(isVertical);

    // The edge of the ruled view next to the ruler, and where the axis starts.
    double fixed = 0.0;
    switch (placementSide) {
        case kPlaceLeft:
            fixed = v.x;
            break;
        case kPlaceRight:
            fixed = v.x + v.width;
            break;
        case kPlaceTop:
            fixed = v.y;
            break;
        default:
            fixed = v.y + v.height;
            break;
    }
    // The marks share one snapped edge, so the hairlines line up whatever fraction the view's
    // position has.
    const int32_t edge = snapPixel(fixed);
    const double axisStart = isVertical ? t.y : t.x;
    const double low = isVertical ? v.y : v.x;
    const double high = low + (isVertical ? v.height : v.width);
    for (int32_t level = 0; level < CRulerScale::kLevelCount; ++level) {
        pixelHairlines[level].clear();
        hairlinePositions[level].clear();
        for (const CRulerHairline& h : scale.hairlines[level]) {
            const double p = axisStart + h.position;
            if (p < low || p > high) continue;
            const int32_t along = snapPixel(p);
            pixelHairlines[level].push_back(isVertical ? CRulerPoint{edge, along} : CRulerPoint{along, edge});
            // Minor marks are drawn but left out here, so getHairlinePositions reports just the
            // major ones in the visible part.
            if (!h.isMinor) hairlinePositions[level].push_back(p);
        }
    }

    if (CErrorTrace* e = placeLabels(s, v, t)) return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    if (CErrorTrace* e = sendEvent(CString("hairlines-update"), false))
        return errorTracePass(e, kRulerSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

// --- drawing

bool CRuler::prepareDraw() {
    // A new range or a newly found ruled view: the redraw it asked for
    // rebuilds the marks.
    if (isRebuildPending) {
        isRebuildPending = false;
        // The bool result cannot carry an error trace, so it is printed and freed here.
        errorTracePrintFree(updateLayout());
    }
    if (isShowHairlines) hairlineBrush = getSlotColor(colors, 0);
    return isShowHairlines;
}

void CRuler::draw(CRenderSector* sector) {
    // Without a palette there is no hairline colour and nothing is drawn.
    if (!isShowHairlines || !hairlineBrush) return;
    const double s = area ? area->totalScale() : 1.0;
    const int32_t c = roundToInt32(3.0 * s);
    const int32_t longest = roundToInt32(hairlineLengths[3] * s);
    for (int32_t level = 0; level < CRulerScale::kLevelCount; ++level) {
        // The outer ends line up, or with isHairlineInward the ends next to the ruled view. At
        // scale 1 with a longest length of 10, a hairline of 4 covers offsets 9 to 12 and the
        // longest 3 to 12; inward, the 4 covers 3 to 6. A length that rounds to 0 switches its
        // level off.
        const int32_t g = roundToInt32(hairlineLengths[level] * s);
        if (g <= 0) continue;
        // Offsets of the first and last pixel away from the edge.
        const int32_t near = c + (isHairlineInward ? 0 : longest - g);
        const int32_t far = near + g - 1;
        for (const CRulerPoint& p : pixelHairlines[level]) {
            CViewRect a{double(p.x), double(p.y), 0, 0};
            CViewRect b = a;
            switch (placementSide) {
                case kPlaceLeft:
                    // On the left the edge is the ruled view's own first column, so one more pixel
                    // comes off; on the right it is already the first column outside.
                    a.x = p.x - near - 1;
                    b.x = p.x - far - 1;
                    break;
                case kPlaceRight:
                    a.x = p.x + near;
                    b.x = p.x + far;
                    break;
                case kPlaceTop:
                    a.y = p.y - near;
                    b.y = p.y - far;
                    break;
                default:
                    a.y = p.y + near;
                    b.y = p.y + far;
                    break;
            }
            drawRulerTicks(sector, a, b, hairlineBrush, 255, 1.0);
        }
    }
}

// --- labels

void CRuler::setViewOpacity(CView* view, double opacity) {
    // Accepts null, so placeLabels can pass a readout that does not exist.
    if (view) view->setOpacity(opacity);
}

void CRuler::placeReadout(CView* readout, bool isMax, double s, CRect box) {
    if (!readout || !readout->area || !area) return;
    // The box arrives in window pixels and is made relative to the ruler's area before the readout
    // gets it. A maxed ruler then adds its own offsets and extra width, given in design units and
    // scaled by s.
    box.x -= area->totalRect.x;
    box.y -= area->totalRect.y;
    if (isMaxed) {
        const double along = (isMax ? maxedReadoutOffsetMax : maxedReadoutOffsetMin) * s;
        if (isVertical) {
            box.x -= maxedReadoutOffsetInside * s;
            box.y += along;
        } else {
            box.y -= maxedReadoutOffsetInside * s;
            box.x += along;
        }
        box.width += maxedReadoutWidthIncr * s;
    }
    readout->area->setMetric(kAreaX, box.x, false, true);
    readout->area->setMetric(kAreaY, box.y, false, true);
    readout->area->setWidthPixels(box.width);
}

CErrorTrace* CRuler::placeLabels(double s, const CViewRect& v, const CViewRect& t) {
    // Emptying the list instead of returning lets the code below hide old readouts, remove text
    // items and fade out the end readouts.
    if (!isShowLabels) scale.labels.clear();
    const int32_t count = int32_t(scale.labels.size());
    const CFont* labelFont = font ? font->getFont(CFontObject::kRegular) : nullptr;

    CRulerArea* areaView = nullptr;
    if (isLabelReadout) {
        // Readouts beyond the count are hidden and kept, so a later layout that needs them again
        // does not have to create them.
        for (size_t i = size_t(count); i < labelReadouts.size(); ++i) setViewOpacity(labelReadouts[i], 0.0);
        while (int32_t(labelReadouts.size()) < count) {
            CAttrMap attrs;
            attrs.setInt(CString("element"), int32_t(labelReadouts.size()));
            attrs.setString(CString("opacity"), CString("0"));
            attrs.setString(CString("title"), CString());
            attrs.setString(CString("tab-group"), getAttrString("tab-group"));
            attrs.setString(CString("virtual-keyboard-tag"), getAttrString("virtual-keyboard-tag"));
            if (isVertical) attrs.setString(CString("text-alignment-v"), CString("center"));
            CView* readout = nullptr;
            if (CErrorTrace* e = createChild(&readout, labelReadoutTag, CString("label"), true, &attrs))
                return errorTracePass(e, kRulerSource, __LINE__, getFullName());
            // Without a child and without an error the loop would not end. Labels left without a
            // readout are met as null further down.
            if (!readout) break;
            labelReadouts.push_back(readout);
        }
    } else {
        // A ruler whose label area does not resolve places no labels.
        areaView = labelArea.getChecked();
        if (!areaView) return nullptr;
        const int32_t before = areaView->itemCount();
        areaView->resizeItems(count);
        // Just the new items need the fixed settings: going from 3 to 5 items gives 2 fresh ones,
        // at 3 and 4, and going from 5 to 3 gives none.
        const int32_t fresh = std::max(0, count - std::max(0, before));
        for (int32_t i = count - fresh; i < count; ++i) {
            CCaptionText& item = areaView->item(i);
            item.owner = areaView;
            // Also an item that stays empty lays out, so the area draws.
            item.font = labelFont;
            item.colorIndex = 0;
            item.alignH = labelTextAlign == 0 ? 0 : labelTextAlign == 1 ? 1 : 2;
            item.alignV = isVertical ? 0 : 2;
            item.rightGap = 2.0;
        }
    }

    // The label size is the extent along the axis and the ruler size the extent across it, so the
    // two swap with the orientation.
    const double boxWidth = (isVertical ? rulerSize : scale.labelSize) * s;
    const double boxHeight = (isVertical ? scale.labelSize : rulerSize) * s;

    // Long forms ("long;short") unless one would not fit.
    bool useLong = false;
    if (isUseInChannelLabels && labelFont && count > 0 && areaView) {
        // One decision holds for the whole ruler: a single long form that is wider than its box,
        // or has two or more characters on a vertical ruler, sends every label to its short form.
        // Label readouts have no text item to measure with and use the short forms.
        useLong = true;
        // Item 0 is borrowed for measuring, and its own text is put back afterwards.
        CCaptionText& probe = areaView->item(0);
        const CString saved = probe.text;
        for (const CRulerLabel& label : scale.labels) {
            const int32_t cut = label.text.findChar(';');
            const CString longForm = cut < 0 ? label.text : label.text.substring(0, cut);
            if (longForm.length() >= 2 && isVertical) {
                useLong = false;
                break;
            }
            probe.font = labelFont;
            probe.scale = s;
            probe.text = longForm;
            double width = 0.0;
            probe.measure(&width, nullptr, false);
            if (width > boxWidth) {
                useLong = false;
                break;
            }
        }
        probe.text = saved;
    }

    CView* maxReadout = readoutMax.resolve();
    CView* minReadout = readoutMin.resolve();
    const bool hasMinMax = maxReadout && minReadout;
    bool showMax = false, showMin = false;
    double unionX0 = 0, unionY0 = 0, unionX1 = 0, unionY1 = 0;
    bool hasUnion = false;
    const double axisStart = isVertical ? t.y : t.x;
    const double low = isVertical ? v.y : v.x;
    const double high = low + (isVertical ? v.height : v.width);
    // Holds the last title sent to a readout, so setAttribute runs when a text changes and not at
    // each layout.
    if (int32_t(readoutTexts.count()) < count) readoutTexts.resize(count);

    for (int32_t i = 0; i < count; ++i) {
        const CRulerLabel& label = scale.labels[i];
        CView* readout = isLabelReadout && i < int32_t(labelReadouts.size()) ? labelReadouts[i] : nullptr;
        CCaptionText* item = areaView ? &areaView->item(i) : nullptr;

        CString text = label.text;
        const int32_t cut = text.findChar(';');
        if (cut >= 0) text = useLong ? text.substring(0, cut) : text.substring(cut + 1);

        double position = label.position;
        // The label moves to the nearest hairline, so text and mark sit on one line: a label at
        // 50.4 with hairlines at 50 and 60 goes to 50. At equal distance the first one found wins,
        // and without hairlines the label keeps its own position.
        double bestDistance = -1.0;
        for (const std::vector<CRulerHairline>& level : scale.hairlines)
            for (const CRulerHairline& h : level) {
                const double d = std::fabs(h.position - label.position);
                if (bestDistance < 0.0 || d < bestDistance) {
                    bestDistance = d;
                    position = h.position;
                }
            }
        const double p = position + axisStart;
        // The continue also skips the end readouts below, so a maximum that is scrolled out of
        // view does not show its readout.
        if (p < low || p > high) {
            setViewOpacity(readout, 0.0);
            if (item) item->text.clear();
            continue;
        }

        CRect box{0, 0, boxWidth, boxHeight};
        // Centres the box on the hairline. A label size of 11 at scale 1 takes off 5, so a
        // hairline at 100 starts the box at 95.
        const double start = p - std::floor(0.5 * scale.labelSize * s);
        // A normal ruler puts the box outside the ruled view and a maxed one inside, labelShift
        // away from the edge either way. With the left edge at 100, a ruler size of 30 and a shift
        // of 4, the box covers 66 to 96 outside or 104 to 134 inside.
        const double outside = (labelShift + rulerSize) * s;
        const double shift = labelShift * s;
        switch (placementSide) {
            case kPlaceLeft:
                box.x = isMaxed ? v.x + shift : v.x - outside;
                break;
            case kPlaceRight:
                box.x = isMaxed ? v.x + v.width - outside : v.x + v.width + shift;
                break;
            case kPlaceTop:
                box.y = isMaxed ? v.y + shift : v.y - outside;
                break;
            default:
                box.y = isMaxed ? v.y + v.height - outside : v.y + v.height + shift;
                break;
        }
        if (isVertical)
            box.y = start;
        else
            box.x = start;

        bool hidden = false;
        if (isMaxed) {
            const double extent = isVertical ? box.height : box.width;
            const double boxStart = isVertical ? box.y : box.x;
            const double totalStart = isVertical ? t.y : t.x;
            const double totalEnd = totalStart + (isVertical ? t.height : t.width);
            // Drops a label when more than 30 percent of its box sticks out past either end of the
            // full extent: of a box 10 high, 3 pixels may stick out, while 4 hide it.
            hidden = totalStart - boxStart > 0.3 * extent || boxStart + extent - totalEnd > 0.3 * extent;
        }

        if (readout) {
            if (readoutTexts[i] != text) {
                readoutTexts[i] = text;
                if (CErrorTrace* e = readout->setAttribute(CString("title"), text, true))
                    return errorTracePass(e, kRulerSource, __LINE__, getFullName());
            }
            if (readout->area) {
                readout->area->setMetric(kAreaX, box.x, false, true);
                readout->area->setMetric(kAreaY, box.y, false, true);
                readout->area->setWidthPixels(box.width);
                readout->area->setHeightPixels(box.height);
            }
            setViewOpacity(readout, hidden ? 0.0 : 1.0);
        } else if (item) {
            // A hidden label keeps its box and loses its text, so the item still counts in the
            // union below.
            item->text = hidden ? CString() : text;
            item->font = labelFont;
            item->scale = s;
            item->measure(nullptr, nullptr, false);
            item->x = roundHalfAway(box.x);
            item->y = roundHalfAway(box.y);
            item->boxWidth = roundHalfAway(box.width);
            item->boxHeight = roundHalfAway(box.height);
            if (item->boxWidth > 0 && item->boxHeight > 0) {
                const double x1 = item->x + item->boxWidth, y1 = item->y + item->boxHeight;
                // Collects the smallest rectangle around the placed items, which becomes the label
                // area. The flag is needed because a start at 0 would stretch the rectangle to the
                // window's origin.
                if (!hasUnion) {
                    unionX0 = item->x, unionY0 = item->y, unionX1 = x1, unionY1 = y1;
                    hasUnion = true;
                } else {
                    unionX0 = std::min(unionX0, item->x), unionY0 = std::min(unionY0, item->y);
                    unionX1 = std::max(unionX1, x1), unionY1 = std::max(unionY1, y1);
                }
            }
        }

        if (hasMinMax) {
            // Compares the label's own position, not that of the hairline it moved to. The maximum
            // lies at scale.from, and if both ends coincide the maximum's readout is taken.
            const bool atMax = nearlyEqual(label.position, scale.from);
            const bool atMin = nearlyEqual(label.position, scale.to);
            if (atMax || atMin) {
                placeReadout(atMax ? maxReadout : minReadout, atMax, s, box);
                if (isHovered || isEditing) (atMax ? showMax : showMin) = true;
            }
        }
    }
    if (hasMinMax) {
        // An end readout fades out unless a label in view sat on that end in this pass while the
        // ruler was hovered or edited.
        setViewOpacity(maxReadout, showMax ? 1.0 : 0.0);
        setViewOpacity(minReadout, showMin ? 1.0 : 0.0);
    }

    if (areaView && areaView->area) {
        // Without placed items the union is still zero, so the area shrinks to nothing.
        areaView->area->setMetric(kAreaX, unionX0, false, true);
        areaView->area->setMetric(kAreaY, unionY0, false, true);
        areaView->area->setWidthPixels(unionX1 - unionX0);
        areaView->area->setHeightPixels(unionY1 - unionY0);
        areaView->requestRedraw();
    }
    return nullptr;
}

}  // namespace qel

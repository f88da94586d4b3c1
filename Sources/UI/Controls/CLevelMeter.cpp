/*
 * Draws level meters as stripes of lamps, either as bars or as a density picture that fades over
 * time. Changes of size, range, zones or colours are mostly just noted; prepareDraw then rebuilds
 * lamp masks, colour ramp and stripe images in that order and turns the current levels into draw
 * items, which draw merely blits. The value ruler is the common measure: without it there are no
 * lamps, no ranges and no drawing. Pointer input goes to the knob named by "target-knob", so that
 * the threshold can be dragged on the meter.
 */
#include "UI/Controls/CLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CRounding.h"
#include "Other/CLinearBitmap.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CSectorMap.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CRuler.h"

namespace qel {

namespace {

const char kLevelMeterSource[] = "Sources/UI/Controls/CLevelMeter.cpp";

// Used for relative comparisons: two values count as equal when they differ by no more than this
// share of their size.
constexpr double kLevelMeterEps = 2.220446049250313e-16;
// The same floor that dbOf gives for silence, in dB.
constexpr double kMissingLevel = -300.0;
// Just below 0, hence outside the 0..1 of the meter.
constexpr double kInvalidPos = -0.0001;

constexpr uint32_t kLampFill = 0xFFA0A0A0;
constexpr uint32_t kLampThin = 0xFFF0F0F0;
constexpr uint32_t kLampSeparator = 0xFF646464;

// The factor is 20 / ln 10. The tiny addend keeps the logarithm finite: 0 gives -300, 0.5 about
// -6.02 and 1 gives 0.
double dbOf(double x) { return std::log(std::fabs(x) + 1e-15) * 8.685889638065037; }

int32_t roundInt(double x) { return roundToInt32(x); }

// Components 0..255 of a palette colour; white without one.
void colorBytes(const CColorRamp* ramp, double out[3]) {
    const uint8_t* c = rampColor(ramp, 255);
    for (int32_t i = 0; i < 3; ++i) out[i] = c[i];
}

// The grey levels of `count` shaded rows or columns: 255 at the first, then
// falling in equal steps (and rising again past the step count).
void shadeLevels(int32_t size, int32_t count, std::vector<int32_t>& out) {
    out.clear();
    int64_t n, g;
    if (size >= 3) {
        // Fixed point: n steps of g add up to nearly 2^31, and the shift by 25 makes 64 grey
        // levels of that. For size 10 n is 8, and nine rows run 255, 248, 240 and so on down to
        // 192. Only from size 102 on is n smaller than the rows need, so that the last ones
        // brighten again.
        n = static_cast<int64_t>(std::ceil((size - 2) * 0.99));
        g = 2147483647LL / std::max<int64_t>(n, 1);
    } else if (size == 2) {
        n = 2;
        g = 1073741823;
    } else {
        return;
    }
    int64_t acc = 0;
    for (int32_t i = 0; i < count; ++i) {
        out.push_back(255 - static_cast<int32_t>(acc >> 25));
        if (n-- > 0)
            acc += g;
        else
            acc -= g;
    }
}

}  // namespace

CLevelMeter::~CLevelMeter() { releaseDrawItems(); }

// Prepared layers are handed back before the base class detaches the view. The list is empty
// afterwards, so the destructor's own release finds nothing to return twice.
void CLevelMeter::removeFromOwner() {
    releaseDrawItems();
    CLevelMeterBase::removeFromOwner();
}

// --- life cycle

CErrorTrace* CLevelMeter::init() {
    if (CErrorTrace* e = CLevelMeterBase::init()) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    m_rulerScale.init(this, CString(), CString(), nullptr, CString("ruler-scale"));
    m_rulerScale.setReportMissing(true);
    m_rulerChannels.init(this, CString(), CString(), nullptr, CString("ruler-channels"));
    m_rulerCorrFreqs.init(this, CString(), CString(), nullptr, CString("ruler-corr-freqs"));

    m_isRangeValid = false;
    m_rangeMin = 0.0;
    // A width of -1 goes with the invalid flag, so the width is never a zero divisor even before
    // the first range is known.
    m_rangeWidth = -1.0;
    m_zeroPos = m_redPos = m_yellowPos = 0.0;
    m_lampCount = 1;
    m_peakTime = 1.0;
    m_partialLamp = m_zeroOffset = 0;
    m_isDensityMode = m_movedL = m_movedR = m_isFlat = false;
    m_lastColorStamp = 0.0;

    m_isHalfLampMargin = getAttrBool("is-half-lamp-margin");
    m_isMinimal = getAttrBool("is-minimal");
    m_isMirroredZones = getAttrBool("is-mirrored-zones");
    m_isPeakShown = getAttrBool("is-peak-shown");
    m_isUpdateRulerScale = getAttrBool("is-update-ruler-scale");
    m_isVertical = getAttrBool("is-vertical");
    m_rulerLabelSize = getAttrDouble("ruler-label-size");
    m_zoneRed = getAttrDouble("zone-red");
    m_zoneYellow = getAttrDouble("zone-yellow");
    // Tells whether lamp 0 lies at the low coordinate. A normal horizontal meter starts at the
    // left; a normal vertical one starts at the bottom, where y is largest, so there the flag is
    // set only when inverted.
    m_isFromStart = m_isVertical ? m_isInverted : !m_isInverted;
    m_isDensityMode = getAttrBool("is-density-mode");

    clearListenerBands();
    // A negative channel means all: in channel density mode it throws the collected history away.
    onChannelLevelChanged(0, -1, 0.0);
    // Two images of each kind are kept: index 0 for stripes of the normal width, index 1 for those
    // one pixel wider.
    for (CImageLayer* layers : {m_lampMasks, m_stripeImages}) {
        for (int32_t i = 0; i < 2; ++i) {
            layers[i].clear();
            layers[i].reset();
        }
    }

    if (!colors) colors = new CViewColors(getFullName());
    static const char* const kSlots[] = {"Peak", "PeakRed", "Threshold", "Zone1", "Zone2", "Zone3"};
    // Shared colours belong to more than this meter, so their slot names are left as they are.
    if (!sharesColors) {
        for (int32_t i = 0; i < 6; ++i) colors->setSlotName(i, CString(kSlots[i]));
    }
    return nullptr;
}

CErrorTrace* CLevelMeter::initChilds() {
    if (CErrorTrace* e = CLevelMeterBase::initChilds())
        return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    m_minMax.init(this, CString(), CString(), nullptr, CString("min-max"));
    m_minMax.setReportMissing(true);
    m_minMax.listen(CString("min-max-update"), CString("min-max-update"));
    // Reads the range at once; the event reports later changes only.
    updateRange();
    return nullptr;
}

void CLevelMeter::clearListenerBands() {
    for (CLevelMeterListener* l : listeners) l->clearBandValues();
}

CErrorTrace* CLevelMeter::attrIsDensityMode(CAttrValue* value) {
    m_isDensityMode = value && value->getBool(false);
    clearListenerBands();
    onChannelLevelChanged(0, -1, 0.0);
    return nullptr;
}

// Unlike the density switch this one ignores an unchanged value. A real change alters the lamp
// size, so the history, which is kept per lamp, is dropped and the layout marked for rebuilding.
CErrorTrace* CLevelMeter::attrIsFlat(CAttrValue* value) {
    const bool flat = value && value->getBool(false);
    if (flat == m_isFlat) return nullptr;
    m_isFlat = flat;
    clearListenerBands();
    onChannelLevelChanged(0, -1, 0.0);
    if (getState() > 2) layoutDirty = true;
    return nullptr;
}

CErrorTrace* CLevelMeter::onMinMaxUpdate() {
    updateRange();
    if (CErrorTrace* e = onLevelsUpdated()) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CLevelMeter::onShowRulerChannels(CAttrMap* attrs) {
    CRuler* ruler = m_rulerChannels.resolve();
    if (!ruler) return nullptr;
    bool hidden = false;
    // Without the attribute, or without a map at all, the ruler is shown.
    if (const CAttrValue* v = attrs ? attrs->find("is-hidden") : nullptr) hidden = v->getBool(false);
    if (CErrorTrace* e = ruler->setAttrInt(CString("is-hidden"), hidden ? 1 : 0, true))
        return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    return nullptr;
}

CErrorTrace* CLevelMeter::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CLevelMeterBase::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    // Rulers that follow the lamps get their new pixel range right here. The flag stays set all
    // the same, because the colour ramp and the stripe images are rebuilt only in prepareDraw.
    layoutDirty = true;
    if (!m_isUpdateRulerScale || !m_rulerScale.resolve()) return nullptr;
    if (CErrorTrace* e = updateLamps()) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    if (CErrorTrace* e = updateChannelRulers()) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    return nullptr;
}

CErrorTrace* CLevelMeter::onLevelsUpdated() {
    if (CErrorTrace* e = CLevelMeterBase::onLevelsUpdated())
        return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

// The three parameters are recognised by name and kept as pointers; onUIParamUpdate later tells
// them apart by comparing these. Others go to the base class.
void CLevelMeter::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getName();
    if (name.equals("ui-param-zone-red"))
        m_zoneRedParam = param;
    else if (name.equals("ui-param-zone-yellow"))
        m_zoneYellowParam = param;
    else if (name.equals("ui-param-peaktime"))
        m_peakTimeParam = param;
    else
        CLevelMeterBase::onRegisterUIParam(param);
}

CErrorTrace* CLevelMeter::onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) {
    if (CErrorTrace* e = CLevelMeterBase::onUIParamUpdate(param, first, count))
        return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    if (!param) return nullptr;
    const double v = param->getValues(0, -1)[0];
    if (param == m_peakTimeParam) {
        // An inactive param reads 0: the decay never divides by it.
        if (v > 0.0) m_peakTime = v;
    } else if (param == m_zoneRedParam || param == m_zoneYellowParam) {
        (param == m_zoneRedParam ? m_zoneRed : m_zoneYellow) = v;
        // Zone limits are baked into the colours of the stripe images, so a redraw alone would
        // show the old zones. The peak time needs neither, as it is read with each density sample.
        layoutDirty = true;
        requestRedraw();
    }
    return nullptr;
}

// --- geometry

double CLevelMeter::visualScale() const { return area ? area->totalScale() / area->pixelScale() : 1.0; }

double CLevelMeter::layerScale() const { return area ? area->totalScale() : 1.0; }

// Along is the axis on which the level grows, across the one on which stripes lie side by side.
// The layout is computed in these two terms and turned into x and y at the end, so both
// orientations share the code.
double CLevelMeter::alongSize() const {
    if (!area) return 0.0;
    return m_isVertical ? area->totalRect.height : area->totalRect.width;
}

double CLevelMeter::acrossSize() const {
    if (!area) return 0.0;
    return m_isVertical ? area->totalRect.width : area->totalRect.height;
}

double CLevelMeter::alongPosition() const {
    if (!area) return 0.0;
    return m_isVertical ? area->totalRect.y : area->totalRect.x;
}

double CLevelMeter::acrossPosition() const {
    if (!area) return 0.0;
    return m_isVertical ? area->totalRect.x : area->totalRect.y;
}

// Position of a value in the range, not clamped. In a range from -60 to 0, -15 gives 45 / 60 =
// 0.75, or 0.25 when inverted. Without a valid range the result is slightly negative.
double CLevelMeter::norm(double v) const {
    if (!m_isRangeValid) return kInvalidPos;
    const double n = (v - m_rangeMin) / m_rangeWidth;
    return m_isInverted ? 1.0 - n : n;
}

int32_t CLevelMeter::displayCount() const {
    if (listeners.count() == 0) return 0;
    // The first listener decides the number of stripes, in bands or channels depending on the
    // display.
    const CLevelMeterListener* first = listeners[0];
    return m_isMultibandDisplay ? first->getBandCount() : first->getChannelCount();
}

int32_t CLevelMeter::stripeIndex(int32_t k) const {
    return k >= 0 && k < m_stripeExtra.count() && m_stripeExtra.data()[k] ? 1 : 0;
}

// Start of a stripe across the meter: the normal widths before it plus one pixel for each wider
// stripe among them. Widths 33, 34, 33 give the offsets 0, 33 and 67.
int32_t CLevelMeter::stripeOffset(int32_t k) const {
    int32_t offset = k * m_stripeWidth;
    for (int32_t i = 0; i < k && i < m_stripeExtra.count(); ++i) offset += m_stripeExtra.data()[i];
    return offset;
}

const CColorRamp* CLevelMeter::slotColor(int32_t slot) const { return colors ? colors->slotColor(slot) : nullptr; }

void CLevelMeter::updateRange() {
    CMinMax* range = m_minMax.resolve();
    const double lo = range ? range->getMin() : 0.0;
    const double hi = range ? range->getMax() : 0.0;
    m_rangeMin = lo;
    m_rangeWidth = hi - lo;
    // False for a width of 0 and also for an infinite or undefined one. A negative width, with the
    // maximum below the minimum, passes as valid.
    if (std::fabs(m_rangeWidth) > kLevelMeterEps * std::fabs(m_rangeWidth)) {
        m_isRangeValid = true;
        // Where the value 0 falls in the range: for -60 to 12 that is 60 / 72 = 0.83.
        m_zeroPos = -m_rangeMin / m_rangeWidth;
        if (m_isInverted) m_zeroPos = 1.0 - m_zeroPos;
    } else {
        m_rangeWidth = -1.0;
        m_isRangeValid = false;
        m_zeroPos = kInvalidPos;
    }
    // The weights belong to lamps, and with another range the same lamp stands for another level.
    if (m_isDensityMode) m_densityHistory.clear();
}

// The order matters: updateLamps sets the lamp count and the mask size, and buildColorRamp needs
// both for its colours and for the stripe images it starts.
CErrorTrace* CLevelMeter::updateLayout() {
    if (CErrorTrace* e = updateLamps()) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    if (CErrorTrace* e = updateChannelRulers()) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    if (CErrorTrace* e = buildColorRamp()) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    return nullptr;
}

CErrorTrace* CLevelMeter::updateLamps() {
    updateRange();
    CRuler* ruler = m_rulerScale.resolve();
    if (!ruler) return nullptr;
    const double L = alongSize();
    int32_t s = 1;
    // In a flat meter each pixel along the axis is a lamp, so the size stays 1. Otherwise the
    // attribute is scaled, and a result below 1 is refused because it is a divisor further down.
    if (!m_isFlat) {
        s = roundInt(getAttrDouble("lamp-size") * visualScale());
        if (s < 1)
            return QEL_ERROR_OBJ(getFullName(), "@qelstr_CLevelMeter_updateLamps_BadLampHeight Invalid lamp height.");
    }
    const int32_t w = computeStripes(acrossSize());
    if (CErrorTrace* e = buildLampImage(w, s, 0)) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    // Reset first, since only some of the branches below set them.
    m_zeroOffset = 0;
    m_partialLamp = 0;

    double b = 0.0, c = 0.0;
    if (m_isFlat) {
        double e = L - 1;
        // A meter based on zero needs an odd number of lamps, so that one is in the middle: a
        // length of 100 gives 99 lamps, a length of 101 gives 101.
        if (m_isZeroBase && roundInt(L - 1) % 2 != 0) e = L - 2;
        m_lampCount = roundInt(e + 1);
        if (!m_isUpdateRulerScale) return nullptr;
        c = e;
    } else if (m_isZeroBase) {
        // One lamp is centred and equally many whole lamps go on both sides. With length 101 and
        // size 7, h and r are both 47, m is 6 and there are 13 lamps. They cover 91 pixels, and
        // the offset of 5, or -5 from the other end, centres them.
        const int32_t h = roundInt((L - s) / 2);
        const int32_t g = roundInt(L);
        const int32_t r = g - s - h;
        const int32_t m = std::min(r, h) / s;
        m_lampCount = 2 * m + 1;
        m_zeroOffset = m_isFromStart ? h - s * m : s * m - r;
        if (!m_isUpdateRulerScale) return nullptr;
        b = std::max(0, h - s * m);
        c = std::min(L - 1, static_cast<double>(h + s * (m + 1) - 1));
    } else {
        m_lampCount = std::max(1, static_cast<int32_t>(std::ceil(L / s)));
        if (!m_isUpdateRulerScale) return nullptr;
        // The last lamp may stick out. With length 100 and size 8 there are 13 lamps and over is
        // 4, more than 8 / 3, so the ruler's range ends after 12 lamps and 4 pixels remain as a
        // partial lamp. With length 103 over is 1, and the lamp counts as whole.
        const int32_t over = m_lampCount * s - static_cast<int32_t>(std::floor(L));
        double g = L - 1;
        if (over > s / 3) {
            m_partialLamp = s - over;
            g = (m_lampCount - 1) * s - 1;
        }
        c = m_isFromStart ? L - 1 : g;
        b = m_isFromStart ? (L - 1) - g : 0.0;
    }
    // b and c are mirrored here, and the ends are swapped for a horizontal ruler. If lamps cover
    // pixels 0 to 95 of 100, a vertical ruler gets from 0 to 95 and a horizontal one from 95 to 0.
    ruler->scale.from = m_isVertical ? L - 1 - c : L - 1 - b;
    ruler->scale.to = m_isVertical ? L - 1 - b : L - 1 - c;
    ruler->isExternalRange = true;
    ruler->requestRedraw();
    return nullptr;
}

int32_t CLevelMeter::computeStripes(double across) {
    int32_t n = m_isMinimal ? 1 : displayCount();
    int32_t width;
    if (n >= 2) {
        // With half-lamp margins the stripes share one more stripe width than the meter has,
        // because half of the first and half of the last one lie outside.
        const double t = m_isHalfLampMargin ? across + std::floor(across / n) : across;
        width = static_cast<int32_t>(std::floor(t / n));
        const double f = std::floor(t);
        m_stripeExtra.resize(n);
        double e = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            // The exact position is carried on and rounded for each stripe, so rounding errors do
            // not add up. For 100 pixels and three stripes the edges are 33, 67 and 100: the
            // middle stripe is 34 wide and marked as extra.
            const double next = e + f / n;
            m_stripeExtra[i] = roundInt(next) - roundInt(e) != width ? 1 : 0;
            e = next;
        }
    } else {
        n = 1;
        m_stripeExtra.resize(1);
        m_stripeExtra[0] = 0;
        width = roundInt(m_isHalfLampMargin ? across + roundHalfAway(across) : across);
    }
    m_stripeCount = n;
    m_stripeWidth = width;
    return width;
}

// Paints one lamp in grey. Index 0 is the entry point: it skips the work when the size is
// unchanged, and otherwise also builds the wider mask and then the stripe images that are made
// from both.
CErrorTrace* CLevelMeter::buildLampImage(int32_t stripeWidth, int32_t lampSize, int32_t index) {
    const int32_t W = m_isVertical ? stripeWidth : lampSize;
    const int32_t H = m_isVertical ? lampSize : stripeWidth;
    if (W <= 0 || H <= 0) return nullptr;
    if (index == 0 && W == m_lampMaskWidth && H == m_lampMaskHeight) return nullptr;

    std::vector<uint32_t> px(static_cast<size_t>(W) * H, W == 1 || H == 1 ? kLampThin : kLampFill);
    auto at = [&](int32_t x, int32_t y) -> uint32_t& { return px[static_cast<size_t>(y) * W + x]; };
    const bool shadeFromEdge = m_isInverted && !m_isZeroBase;
    std::vector<int32_t> levels;
    if (m_isFlat) {
        // In a flat meter the lamp is a line one pixel thick; its two end pixels are darker.
        px.front() = kLampFill;
        px.back() = kLampFill;
    } else if (m_isVertical) {
        // One row at the edge separates neighbouring lamps. It is the first row, or the last when
        // the meter is inverted or the lamp is too low for a shaded body.
        const int32_t separator = H < 3 || m_isInverted ? H - 1 : 0;
        for (int32_t x = 0; x < W; ++x) at(x, separator) = kLampSeparator;
        shadeLevels(H, H - 1, levels);
        const int32_t firstRow = H >= 3 ? (shadeFromEdge ? 0 : 1) : 0;
        // The outermost columns keep the fill colour as a frame. The multiplication copies one
        // grey level into all three channels: 192, or 0xC0, becomes 0xC0C0C0.
        for (int32_t i = 0; i < static_cast<int32_t>(levels.size()); ++i)
            for (int32_t x = 1; x <= W - 2; ++x) at(x, firstRow + i) = 0xFF000000u + levels[i] * 0x010101u;
    } else {
        // The same picture turned on its side, with the separator at the last column and moved to
        // the first one when inverted.
        const int32_t separator = W >= 3 && m_isInverted ? 0 : W - 1;
        for (int32_t y = 0; y < H; ++y) at(separator, y) = kLampSeparator;
        if (H >= 3) {
            shadeLevels(W, W - 1, levels);
            const int32_t firstColumn = W >= 3 ? (shadeFromEdge ? 1 : 0) : 0;
            for (int32_t i = 0; i < static_cast<int32_t>(levels.size()); ++i)
                for (int32_t y = 1; y <= H - 2; ++y) at(firstColumn + i, y) = 0xFF000000u + levels[i] * 0x010101u;
        }
    }
    // A grey level layer: the colour it is drawn with shades from black.
    m_lampMasks[index].setData(0, reinterpret_cast<const uint8_t*>(px.data()), W, H, 32, 0.0, -layerScale(), 0, 0, 0, 0,
                               0, 2, false, 0, 255);
    if (index != 0) return nullptr;
    // Recorded for index 0 only; the wider mask follows from it and needs no check of its own.
    m_lampMaskWidth = W;
    m_lampMaskHeight = H;
    if (CErrorTrace* e = buildLampImage(stripeWidth + 1, lampSize, 1))
        return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    if (CErrorTrace* e = buildStripeImage(0)) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CLevelMeter::buildColorRamp() {
    double c1[3], c2[3], c3[3];
    colorBytes(slotColor(kSlotZone1), c1);
    colorBytes(slotColor(kSlotZone2), c2);
    colorBytes(slotColor(kSlotZone3), c3);
    m_colorRamp.clear();
    // One lamp has no position between two ends; the general formula below would divide by 0.
    if (m_lampCount == 1) {
        m_colorRamp.push_back(CColor{c1[0] / 255, c1[1] / 255, c1[2] / 255});
        return nullptr;
    }
    const double R = m_redPos = norm(m_zoneRed);
    const double Y = m_yellowPos = norm(m_zoneYellow);
    // If both limits coincide, the spans between them are skipped, which would otherwise divide by
    // 0.
    const bool zonesDiffer = std::fabs(Y - R) > kLevelMeterEps * (std::fabs(R) + std::fabs(Y));
    for (int32_t i = 0; i < m_lampCount; ++i) {
        const double m = static_cast<double>(i) / (m_lampCount - 1);
        double o, t;
        // Red above yellow. With yellow at 0.6 and red at 0.8, lamps below 0.6 go from zone 1 to
        // zone 2, those up to 0.8 from zone 2 to zone 3, and the rest stay at zone 3.
        if (R > Y) {
            if (m >= Y && zonesDiffer) {
                t = 0.5;
                o = m < R ? (m - Y) / (R - Y) : 1.0;
            } else {
                t = 0.0;
                o = Y == 0.0 ? 0.0 : m / Y;
            }
        } else if (!m_isZeroBase) {
            t = 0.5;
            o = 1.0;
            if (m >= R && zonesDiffer) {
                if (m >= Y) {
                    t = 0.0;
                    o = std::fabs(Y - 1) <= kLevelMeterEps * (std::fabs(Y) + 1) ? 1.0 : (Y - m) / (1 - Y) + 1;
                } else {
                    o = (R - m) / (Y - R) + 1;
                }
            }
        } else if (m >= R && zonesDiffer) {
            t = 0.0;
            // Past yellow the root is taken of a negative number and q is undefined; the test in
            // the next line therefore uses 0 there. Before it, the two nested roots keep the
            // colour near zone 2 for longer.
            const double q = std::sqrt((R - m) / (Y - R) + 1);
            o = m < Y ? (std::sqrt(q) + q) / 2 : 0.0;
        } else {
            t = 0.5;
            o = R == 0.0 ? 1.0 : 1 - m / R;
        }
        // The lower half of u blends zone 1 into zone 2, the upper half zone 2 into zone 3; t
        // picks the half. The square delays the change: o 0.5 with t 0 gives u 0.125, so f is 0.25
        // and just a quarter of the way is done.
        const double u = o * o / 2 + t;
        const double* from = u >= 0.5 ? c2 : c1;
        const double* to = u >= 0.5 ? c3 : c2;
        const double f = u >= 0.5 ? 2 * u - 1 : 2 * u;
        double rgb[3];
        for (int32_t j = 0; j < 3; ++j) rgb[j] = from[j] / 255 + f * (to[j] / 255 - from[j] / 255);
        m_colorRamp.push_back(CColor{rgb[0], rgb[1], rgb[2]});
    }
    // The colours are painted into the stripes, so these have to follow.
    if (CErrorTrace* e = buildStripeImage(0)) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    return nullptr;
}

// Paints a whole stripe with all its lamps lit. Levels are not part of it: the draw items later
// show parts of this image at different opacities, so a changing level needs no new bitmap.
CErrorTrace* CLevelMeter::buildStripeImage(int32_t index) {
    const int32_t W = m_isVertical ? m_lampMaskWidth + index : roundInt(area ? area->totalRect.width : 0.0);
    const int32_t H = m_isVertical ? roundInt(area ? area->totalRect.height : 0.0) : m_lampMaskHeight + index;
    // Until the first colour ramp exists there is nothing to paint; buildColorRamp calls again
    // when it is ready.
    if (m_colorRamp.empty() || W <= 0 || H <= 0) {
        m_stripeImages[index].reset();
        return nullptr;
    }
    ++m_stripeBuildCount;
    CLinearBitmap bitmap;
    if (CErrorTrace* e = bitmap.create(W, H, true))
        return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    const CBitmapRect whole{0, 0, W, H};
    // Rounding to 1/128 first absorbs small arithmetic errors, so a position of 5.9999 / 2 counts
    // as a clean half and does not flip to the lamp below.
    const int32_t z = roundInt(roundHalfAway(m_zeroPos * 128 * (m_lampCount - 1)) / 128);
    const int32_t s = static_cast<int32_t>(lampSize());
    const int32_t L = roundInt(alongSize());
    const int32_t last = static_cast<int32_t>(m_colorRamp.size()) - 1;
    CLayerBlit blit;
    for (int32_t i = 0; i < m_lampCount; ++i) {
        const int32_t p = m_isFromStart ? i * s : L - (i + 1) * s;
        int32_t j = i;
        // Lamps up to the zero lamp take the colour of their mirror image. With z 6, lamp 4 is
        // reflected to 8 and, like lamp 8 itself, uses entry 7.
        if (m_isMirroredZones) j = (i > z ? i : 2 * z - i) - 1;
        // Besides the mirrored index this covers a ramp still made for the previous lamp count, as
        // updateLamps can get here before buildColorRamp has run.
        j = std::min(std::max(j, 0), last);
        const CColor& c = m_colorRamp[j];
        CColor::buildRamp(m_brush, roundInt(255 * c.red), roundInt(255 * c.green), roundInt(255 * c.blue));
        CLinearBitmap::prepareScaledLayer(blit, m_lampMasks[index], &m_brush, true, 1.0, layerScale());
        CLinearBitmap::blitLayer(bitmap, blit, m_isVertical ? 0 : p, m_isVertical ? p : 0, whole);
    }
    // Bitmap bytes are red, green, blue, alpha; the layer reads 0xAARRGGBB.
    // Pixels no lamp covered stay transparent.
    for (int32_t k = 0; k < W * H; ++k) {
        uint8_t* q = bitmap.pixels + 4 * k;
        std::swap(q[0], q[2]);
        q[3] = q[0] | q[1] | q[2] ? 255 : 0;
    }
    m_stripeImages[index].setData(0, bitmap.pixels, W, H, 32, 0.0, -layerScale(), 0, 0, 0, 0, 0, 4, false, 0, 255);
    // Index 0 goes on to the wider image; the redraw is requested once both are done.
    if (index == 0) return errorTracePass(buildStripeImage(1), kLevelMeterSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CLevelMeter::updateChannelRulers() {
    CRuler* channels = m_rulerChannels.resolve();
    CRuler* corr = m_rulerCorrFreqs.resolve();
    if (!channels && !corr) return nullptr;
    if (channels) {
        CAttrMap attrs;
        attrs.findOrAdd("is-hidden")->setBool(m_isMinimal);
        // Sent as an event rather than a direct call; onShowRulerChannels applies the flag. An
        // error is printed and does not stop the layout.
        errorTracePrintFree(runEvent(CString("show-ruler-channels"), &attrs));
    }
    const double D = acrossSize();
    const int32_t n = m_isMinimal ? 1 : displayCount();
    const double q = n > 0 ? D / n : 0.0;
    // The ruler runs from the middle of the first stripe to the middle of the last: for 100 pixels
    // and four stripes from 12.5 to 87.5.
    double start = q / 2, end = (n - 0.5) * q;
    if (m_isHalfLampMargin && corr) {
        start = 1.0;
        end = D;
    }
    // Without a configured size the label fills one stripe, converted back to unscaled units, less
    // 1.
    const double labelSize = m_rulerLabelSize > 0.0 ? m_rulerLabelSize : q / layerScale() - 1;
    auto place = [&](CRuler* ruler) -> CErrorTrace* {
        ruler->scale.from = start;
        ruler->scale.to = end;
        ruler->isExternalRange = true;
        return ruler->setAttrDouble(CString("label-size"), labelSize, true);
    };
    const CLevelMeterListener* first = listeners.count() ? listeners[0] : nullptr;
    // Labels of the input channels take precedence over the plain channel list.
    CValueList* labels =
        first ? (first->getInChannelLabels() ? first->getInChannelLabels() : first->getChannelList()) : nullptr;
    if (channels && !m_isMinimal && labels) {
        if (CErrorTrace* e = place(channels)) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
        if (CErrorTrace* e = channels->setAttribute(CString("titles"), labels->getFullName(), true))
            return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
        // The labels follow the new stripes only once the ruler rebuilds its marks.
        if (CErrorTrace* e = channels->onUpdateRuler())
            return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    }
    if (corr) {
        if (CErrorTrace* e = place(corr)) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
        if (CErrorTrace* e = corr->onUpdateRuler())
            return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    }
    return nullptr;
}

void CLevelMeter::getLampPosition(int32_t stripe, int32_t lamp, bool absolute, int32_t& x, int32_t& y) const {
    const int32_t s = static_cast<int32_t>(lampSize());
    int32_t c = stripeOffset(stripe);
    // Low edge of the lamp. Counting from the far end, lamps of 8 on a length of 100 begin at 92,
    // and lamp 12 at -4, partly outside. The centring offset of zero-based meters is not included;
    // addLampRunItem adds it.
    int32_t a = m_isFromStart ? lamp * s : roundInt(alongSize()) - s * (lamp + 1);
    if (absolute) {
        // Moves the stripes back by half a width; together with the extra width from
        // computeStripes this leaves half a stripe outside on either side.
        c += roundInt(acrossPosition()) - (m_isHalfLampMargin ? m_stripeWidth / 2 : 0);
        a += roundInt(alongPosition());
    }
    x = m_isVertical ? c : a;
    y = m_isVertical ? a : c;
}

// Turns a level and a base into the lamps between them, with a fill fraction for the lamp at each
// end. Lamps strictly between lo and hi are full. The indices are not limited to existing lamps,
// so callers have to allow for values outside.
CLevelMeter::CLampRange CLevelMeter::getLampRange(double v, double base) const {
    CLampRange out;
    CRuler* ruler = const_cast<CTarget<CRuler*>&>(m_rulerScale).resolve();
    if (!ruler) return out;
    const CRulerScale& scale = ruler->scale;
    const double s = lampSize();
    const bool reverse = !m_isFromStart && !m_isZeroBase;
    const double pv = scale.valueToPosition(reverse, false, v);
    const double pb = scale.valueToPosition(reverse, false, base);
    double cv, cb;
    if (m_isZeroBase) {
        const double p0 = scale.valueToPosition(false, false, 0.0);
        // Zero-based meters count from the lamp at zero and add the distance to the ruler's zero
        // mark in lamps.
        const double z = (m_lampCount - 1) * m_zeroPos;
        cv = z + (m_isFromStart ? pv - p0 : p0 - pv) / s;
        cb = z + (m_isFromStart ? pb - p0 : p0 - pb) / s;
    } else {
        cv = pv / s;
        cb = pb / s;
        if (!m_isFlat) {
            // Whole numbers now stand for lamp centres. With size 8, a level at pixel 86 gives
            // 10.25: lamps up to 10 are full and lamp 11 is lit to 0.25.
            cv -= 0.5;
            cb -= 0.5;
        }
    }
    const bool higher = cv - cb > kLevelMeterEps * (std::fabs(cv) + std::fabs(cb));
    const double hiC = higher ? cv : cb;
    const double loC = higher ? cb : cv;
    out.lo = static_cast<int32_t>(std::floor(loC));
    out.loFraction = 1 - (loC - std::floor(loC));
    out.hi = static_cast<int32_t>(std::floor(hiC)) + 1;
    out.hiFraction = hiC - std::floor(hiC);
    return out;
}

// --- drawing

void CLevelMeter::releaseDrawItems() {
    // Prepared layers are entries of the window's shared data. They have to be given back before
    // the list that holds their pointers is cleared.
    for (CDrawItem& item : m_drawItems)
        if (item.prepared && windowSharedData) windowSharedData->releaseLayerEntry(item.prepared);
    m_drawItems.clear();
}

// Runs before draw and does the pending work in dependency order: colours, layout, then the items.
// A false result leaves no items from an earlier frame behind once the old ones have been
// released.
bool CLevelMeter::prepareDraw() {
    // Without its value ruler the meter has no lamp grid to draw.
    if (!m_rulerScale.resolve()) return false;
    if (colors) {
        CViewColorSlot::resolveColors(colors);
        // The ramp is rebuilt only if the colours were resolved anew since the last time.
        if (colors->resolveTime > m_lastColorStamp) {
            m_lastColorStamp = colors->resolveTime;
            errorTracePrintFree(buildColorRamp());
        }
    }
    if (layoutDirty) {
        // Cleared before the work, so a layout that fails is reported once and not again on each
        // frame.
        layoutDirty = false;
        errorTracePrintFree(updateLayout());
    }
    releaseDrawItems();
    if (!m_minMax.resolve() || !m_isRangeValid || m_stripeCount == 0 || m_lampMaskWidth == 0 || m_lampMaskHeight == 0)
        return false;
    buildDrawItems();
    for (int32_t i = 0; i < static_cast<int32_t>(m_drawItems.size()); ++i) {
        CDrawItem& item = m_drawItems[i];
        // Each item uses the clip slot with its own index. Slots are added when needed and reused
        // in later frames.
        if (item.hasClip) {
            while (m_itemSlots.count() <= i) m_itemSlots.add(addClipRect());
            clipRect(m_itemSlots[i], item.clip);
        }
        if (item.image) prepareImageLayer(&item.prepared, *item.image, item.color, false, false, item.opacity);
    }
    return true;
}

void CLevelMeter::draw(CRenderSector* sector) {
    if (!sector) return;
    CLinearBitmap& bitmap = sector->target ? *sector->target : sector->blitter;
    const CViewRect sectorClip{static_cast<double>(sector->clip.x), static_cast<double>(sector->clip.y),
                               static_cast<double>(sector->clip.width), static_cast<double>(sector->clip.height)};
    for (int32_t i = 0; i < static_cast<int32_t>(m_drawItems.size()); ++i) {
        const CDrawItem& item = m_drawItems[i];
        // Items without a clip of their own, the peak lamps, use slot 1.
        const int32_t slot = item.hasClip && i < m_itemSlots.count() ? m_itemSlots.data()[i] : 1;
        // Without an image the item is a plain rectangle, the threshold line, and the clip itself
        // is its shape.
        if (!item.image) {
            fillClipRect(sector, slot, item.color, 255);
            continue;
        }
        if (!item.prepared || slot >= clipRects.count()) continue;
        const CViewClipRect* r = clipRects[slot];
        const CViewRect rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                             static_cast<double>(r->height)};
        CViewRect part;
        // The item is cut to the sector being drawn, and positions are taken relative to the
        // sector's origin, as each sector blits its part alone.
        if (!intersectStateRect(rect, sector->originX, sector->originY, sectorClip, &part)) continue;
        const CBitmapRect cut{static_cast<int32_t>(part.x), static_cast<int32_t>(part.y),
                              static_cast<int32_t>(part.width), static_cast<int32_t>(part.height)};
        CLinearBitmap::blitLayer(bitmap, *item.prepared, item.x - sector->originX, item.y - sector->originY, cut);
    }
}

// The order of the items is the order of drawing: for each stripe first the lamps, then the peak
// on top, then the threshold line.
void CLevelMeter::buildDrawItems() {
    const int32_t n = displayCount();
    if (n == 0) return;
    const CLevelMeterListener* p = listeners[0];
    // The minimal display shows one stripe with the combined level, lit as soon as any channel is
    // active.
    if (m_isMinimal) {
        const CArray<bool>& active = p->getChannelActive();
        bool any = false;
        for (int32_t i = 0; i < active.count(); ++i) any = any || active.data()[i];
        addChannelItems(0, any, -1, m_sumValue);
        if (any && m_isPeakShown) addPeakItem(0, m_sumPeak);
        if (m_hasThresholdBridge) addThresholdItem(0);
        return;
    }
    const CArray<bool>& bandActive = p->getBandActive();
    const CArray<bool>& channelActive = p->getChannelActive();
    const CArray<int32_t>& groups = p->getGroupPerChannel();
    auto isActive = [](const CArray<bool>& a, int32_t i) { return i >= 0 && i < a.count() && a.data()[i]; };
    auto groupOf = [&](int32_t i) { return i < groups.count() ? groups.data()[i] : -1; };
    for (int32_t k = 0; k < n; ++k) {
        // d is the source shown in stripe k: its own if active, else the first active band before
        // it, or the first active channel before it in the same group. If channels 0 and 1 form a
        // group and only 0 is active, both stripes show 0. With no source just the threshold is
        // drawn.
        int32_t d = -1;
        if (m_isMultibandDisplay) {
            if (isActive(bandActive, k)) d = k;
            for (int32_t j = 0; d < 0 && j < k; ++j)
                if (isActive(bandActive, j)) d = j;
        } else {
            if (isActive(channelActive, k)) d = k;
            for (int32_t j = 0; d < 0 && j < k; ++j)
                if (isActive(channelActive, j) && groupOf(j) == groupOf(k)) d = j;
        }
        if (d >= 0) {
            double value = kMissingLevel;
            bool active = false;
            if (m_isMultibandDisplay) {
                if (d < p->getBandCount()) {
                    const double b = p->getBandValue().data()[d];
                    // Band values are linear unless they are raw data, so they are converted;
                    // channel values already come in dB.
                    value = m_isRawData ? b : dbOf(b);
                    active = isActive(bandActive, d);
                }
            } else {
                value = d < p->getChannelCount() ? p->getChannelValueDb().data()[d] : kMissingLevel;
                active = isActive(channelActive, d);
            }
            addChannelItems(k, active, d, value);
            if (m_isPeakShown) {
                const CArray<double>& peaks = m_isMultibandDisplay ? p->getBandPeak() : p->getChannelPeakDb();
                double peak;
                if (m_isMultibandDisplay)
                    peak = dbOf(d < peaks.count() ? peaks.data()[d] : 1.0);
                else
                    peak = d < peaks.count() ? peaks.data()[d] : kMissingLevel;
                addPeakItem(k, peak);
            }
        }
        if (m_hasThresholdBridge) addThresholdItem(k);
    }
}

// history names the source whose density is shown, which can differ from the stripe k it is drawn
// in; a negative one stands for k itself. An inactive stripe is drawn completely dim.
void CLevelMeter::addChannelItems(int32_t k, bool active, int32_t history, double value) {
    if (!active)
        addLampRunItem(k, -1, m_lampCount, 0.0);
    else if (!m_isDensityMode)
        addBarItems(k, value);
    else
        addDensityItems(k, history < 0 ? k : history);
}

void CLevelMeter::addBarItems(int32_t k, double v) {
    // The bar starts at 0 for zero-based meters, otherwise at the end of the range where lamp 0
    // is. A level below the range keeps itself as base, which leaves the bar without length.
    double b = v;
    if (m_isZeroBase)
        b = 0.0;
    else if (m_isRangeValid && norm(v) > 0)
        b = m_isInverted ? m_rangeMin + m_rangeWidth : m_rangeMin;
    const CLampRange r = getLampRange(v, b);
    // Five runs make up the stripe: dim, partly lit, full, partly lit, dim. With lo -1 and hi 11
    // of 13 lamps the first is empty, 0 to 10 are full, 11 is partial and 12 dim. Empty runs are
    // dropped by addLampRunItem.
    addLampRunItem(k, 0, r.lo - 1, 0.0);
    addLampRunItem(k, r.lo, r.lo, r.loFraction);
    addLampRunItem(k, r.lo + 1, r.hi - 1, 1.0);
    addLampRunItem(k, r.hi, r.hi, r.hiFraction);
    addLampRunItem(k, r.hi + 1, m_lampCount - 1, 0.0);
}

void CLevelMeter::addDensityItems(int32_t k, int32_t h) {
    if (static_cast<int32_t>(m_densityHistory.size()) <= h) m_densityHistory.resize(h + 1);
    const std::vector<double>& weights = m_densityHistory[h];
    int32_t start = -1;
    double intensity = 0.0;
    // Neighbouring lamps with nearly equal weight are joined into one item. Weights 0, 0, 0.5,
    // 0.5, 0 become the runs -1..1, 2..3 and 4..5. The extra step past the last lamp reads 0 and
    // so closes a lit run at the end.
    for (int32_t j = 0; j <= m_lampCount; ++j) {
        double w = j < static_cast<int32_t>(weights.size()) ? weights[j] : 0.0;
        w = std::min(1.0, std::max(0.0, w));
        if (std::fabs(w - intensity) > 0.001 * (std::fabs(intensity) + std::fabs(w))) {
            addLampRunItem(k, start, j - 1, intensity);
            start = j;
            intensity = w;
        }
    }
    addLampRunItem(k, start, m_lampCount, intensity);
}

void CLevelMeter::addLampRunItem(int32_t k, int32_t first, int32_t last, double intensity) {
    if (last < first) return;
    const double s = lampSize();
    int32_t px, py;
    // The clip begins at the lamp with the lowest coordinate, which is the last of the run when
    // lamps are counted from the far end.
    getLampPosition(k, m_isFromStart ? first : last, true, px, py);
    CViewRect clip{px - (area ? area->totalRect.x : 0.0), py - (area ? area->totalRect.y : 0.0), 0.0, 0.0};
    const double along = (last - first + 1) * s;
    const double L = alongSize(), T = acrossSize();
    (m_isVertical ? clip.height : clip.width) = along;
    (m_isVertical ? clip.width : clip.height) = T;
    // Keeps the density picture off the partial lamp, which lies outside the ruler's range. With
    // length 100 and 4 such pixels the run is limited to 0..96, or to 4..100 when counting from
    // the far end.
    if (m_isDensityMode && m_partialLamp > 0 && clip.width >= 1e-5 && clip.height >= 1e-5) {
        const double lo = m_isFromStart ? 0.0 : m_partialLamp;
        const double hi = m_isFromStart ? L - m_partialLamp : L;
        double& a = m_isVertical ? clip.y : clip.x;
        double& len = m_isVertical ? clip.height : clip.width;
        double& c = m_isVertical ? clip.x : clip.y;
        double& wid = m_isVertical ? clip.width : clip.height;
        if (hi - lo < 1e-5 || T < 1e-5) {
            clip = CViewRect();
        } else {
            const double a0 = std::min(std::max(a, lo), hi), a1 = std::min(std::max(a + len, lo), hi);
            const double c0 = std::min(std::max(c, 0.0), T), c1 = std::min(std::max(c + wid, 0.0), T);
            a = a0;
            len = a1 - a0;
            c = c0;
            wid = c1 - c0;
        }
    }
    CDrawItem item;
    // Unlit lamps stay visible at 0.1, half intensity gives 0.55 and full gives 1. A disabled
    // meter shows a quarter of that.
    item.opacity = std::min(1.0, std::max(0.0, 0.1 + 0.9 * intensity)) * (isDisabledInChain() ? 0.25 : 1.0);
    const int32_t c = stripeOffset(k) + roundInt(acrossPosition()) - (m_isHalfLampMargin ? m_stripeWidth / 2 : 0);
    int32_t a = roundInt(alongPosition());
    // Image and clip move together; shifting just one would show the wrong lamps.
    if (m_isZeroBase) {
        a += m_zeroOffset;
        (m_isVertical ? clip.y : clip.x) += m_zeroOffset;
    }
    // The image is placed where the whole stripe belongs, not at the run: the clip alone chooses
    // which lamps are seen.
    item.x = m_isVertical ? c : a;
    item.y = m_isVertical ? a : c;
    item.image = &m_stripeImages[stripeIndex(k)];
    // The stripe image carries its own colours.
    item.color = nullptr;
    item.clip = clip;
    item.hasClip = true;
    m_drawItems.push_back(item);
}

void CLevelMeter::addPeakItem(int32_t k, double peak) {
    CRuler* ruler = m_rulerScale.resolve();
    if (!ruler) return;
    const double size = lampSize();
    const double pos = alongPosition(), L = alongSize();
    const double p = ruler->scale.valueToPosition(false, true, peak);
    const int32_t m = roundInt(roundHalfAway(p * 128) / 128);
    int32_t a = roundInt(pos) + m - static_cast<int32_t>(std::floor(size / 2));
    // The lamp is centred on the peak and would stick out at the top of the range, so it is held
    // back at that end of the meter.
    if (m_isFromStart)
        a = std::min(a, roundInt(roundHalfAway((pos + L - size) * 128) / 128));
    else
        a = std::max(a, roundInt(roundHalfAway(pos * 128) / 128));
    const int32_t c = stripeOffset(k) + roundInt(acrossPosition()) - (m_isHalfLampMargin ? m_stripeWidth / 2 : 0);
    const double n = norm(peak);
    // A peak exactly on the limit counts as red. m_redPos comes from the last buildColorRamp.
    const bool red = n > m_redPos || std::fabs(n - m_redPos) <= kLevelMeterEps * (std::fabs(m_redPos) + std::fabs(n));
    CDrawItem item;
    item.x = m_isVertical ? c : a;
    item.y = m_isVertical ? a : c;
    // The grey mask is used instead of the stripe image, because the peak has a colour of its own
    // whatever zone it lies in.
    item.image = &m_lampMasks[stripeIndex(k)];
    item.color = slotColor(red ? kSlotPeakRed : kSlotPeak);
    m_drawItems.push_back(item);
}

void CLevelMeter::addThresholdItem(int32_t k) {
    const auto* entry = m_thresholds.find(k);
    CRuler* ruler = m_rulerScale.resolve();
    if (!entry || !ruler) return;
    double p = ruler->scale.valueToPosition(false, true, entry->value);
    int32_t px, py;
    getLampPosition(k, 0, true, px, py);
    // The line is 2 pixels thick at a scale of 1 and is moved back by half of that, so it is
    // centred on the value.
    const double w = roundHalfAway(visualScale()) + 1;
    p -= std::floor(w / 2);
    const double e = m_isVertical ? m_lampMaskWidth : m_lampMaskHeight;
    CDrawItem item;
    if (m_isVertical)
        item.clip = CViewRect{px - (area ? area->totalRect.x : 0.0), p, e, w};
    else
        item.clip = CViewRect{p, py - (area ? area->totalRect.y : 0.0), w, e};
    item.color = slotColor(kSlotThreshold);
    item.hasClip = true;
    m_drawItems.push_back(item);
}

// --- density display

void CLevelMeter::discardDensity() {
    // Times and previous levels go together with the weights; otherwise the next sample would draw
    // a trail from a level that is no longer shown.
    m_lastTime.resize(0);
    m_elapsed.resize(0);
    m_prevLevel.resize(0);
    m_densityHistory.clear();
    requestRedraw();
}

void CLevelMeter::onBandLevelsChanged(int32_t listener, int32_t band, double time) {
    if (!m_isDensityMode || !m_isMultibandDisplay) return;
    // A negative band stands for all bands and empties the history.
    if (band < 0) {
        discardDensity();
        return;
    }
    if (listener < 0 || listener >= listeners.count()) return;
    const CLevelMeterListener* l = listeners[listener];
    double level = kMissingLevel;
    bool active = false;
    if (band < l->getBandCount()) {
        const double v = l->getBandValue().data()[band];
        level = m_isRawData ? v : dbOf(v);
        active = band < l->getBandActive().count() && l->getBandActive().data()[band];
    }
    // The sample first, then the time: the sample is weighted with the interval noted by the
    // previous call, and updateChannelTime stores the one that has just ended.
    addDensitySample(band, active, level);
    updateChannelTime(band, time);
}

void CLevelMeter::onChannelLevelChanged(int32_t listener, int32_t channel, double time) {
    if (!m_isDensityMode || m_isMultibandDisplay) return;
    if (channel < 0) {
        discardDensity();
        return;
    }
    if (listener < 0 || listener >= listeners.count()) return;
    double level = kMissingLevel;
    // The result tells whether the channel is active; the level keeps the missing value if none is
    // filled in.
    const bool active = listeners[listener]->getChannelLevel(channel, false, level);
    addDensitySample(channel, active, level);
    updateChannelTime(channel, time);
}

// Adds one level to the density of a channel: existing weights fade, then the lamps between the
// previous and the new level gain weight.
void CLevelMeter::addDensitySample(int32_t c, bool active, double v) {
    if (!m_isDensityMode || c < 0) return;
    if (static_cast<int32_t>(m_densityHistory.size()) <= c) m_densityHistory.resize(c + 1);
    std::vector<double>& weights = m_densityHistory[c];
    // After a change of the lamp count the old weights no longer match their lamps, so the channel
    // starts empty.
    if (static_cast<int32_t>(weights.size()) != m_lampCount) weights.assign(m_lampCount, 0.0);
    const double d = c < m_elapsed.count() ? m_elapsed[c] : 0.0;
    const double T = m_peakTime;
    // The constant is -log2(10), so the weights fall to a tenth within one peak time: with T 1 and
    // d 0.1 they keep 10^-0.1, about 0.79. T is positive, as onUIParamUpdate takes no other value.
    const double decay = std::exp2(-3.321928094887362 * d / T);
    for (double& w : weights) w *= decay;
    // An inactive channel fades but gains nothing.
    if (!active) return;
    double p = v;
    if (c < m_prevLevel.count()) {
        // Starting from the previous level leaves a connected trail when the level jumps over
        // several lamps between two samples.
        p = m_prevLevel[c];
    } else {
        while (m_prevLevel.count() <= c) m_prevLevel.add(v);
    }
    m_prevLevel[c] = v;
    CLampRange r = getLampRange(v, p);
    if (m_isFlat && std::abs(r.hi - r.lo) >= 2) r.lo += 1;
    if (r.lo > r.hi) return;
    // The weight grows with the elapsed time, so many short intervals add about as much as a few
    // long ones. For T 1 and d 0.02 it is 0.18 per lamp; for T 4 it is 0.09.
    const double w = d * (m_isFlat ? 12.0 : 9.0) / std::sqrt(T);
    // The range can reach beyond the meter on both sides, so it is limited to existing lamps here.
    // The sum may pass 1; addDensityItems clamps it for drawing.
    for (int32_t j = std::max(r.lo, 0); j <= r.hi && j < m_lampCount; ++j) {
        const double u = j == r.lo ? r.loFraction : j == r.hi ? r.hiFraction : 1.0;
        weights[j] += w * u;
    }
}

void CLevelMeter::updateChannelTime(int32_t c, double time) {
    if (c < 0) return;
    const double t = time >= 0 ? time : getTime();
    while (m_lastTime.count() <= c) m_lastTime.add(time);
    while (m_elapsed.count() <= c) m_elapsed.add(0.0);
    const double last = m_lastTime[c];
    // A second call with the same time keeps the old interval instead of setting it to 0, which
    // would give the next sample no weight.
    if (std::fabs(t - last) > kLevelMeterEps * (std::fabs(last) + std::fabs(t))) {
        m_elapsed[c] = t - last;
        m_lastTime[c] = t;
    }
}

// --- pointer gestures

CViewBaseCtlEvents* CLevelMeter::findTargetKnob() {
    const CString target = getAttrString("target-knob");
    // Without a threshold there is nothing on the meter to drag. The knob is looked up for each
    // event and no pointer is kept.
    if (m_thresholds.count() == 0 || target.isEmpty()) return nullptr;
    CString path(target);
    path.appendC(".knob-base");
    return dynamic_cast<CViewBaseCtlEvents*>(findObject(path));
}

CErrorTrace* CLevelMeter::onMouseEnter() {
    CViewBaseCtlEvents* knob = findTargetKnob();
    return knob ? errorTracePass(knob->onMouseEnter(), kLevelMeterSource, __LINE__, getFullName()) : nullptr;
}

CErrorTrace* CLevelMeter::onMouseExit() {
    CViewBaseCtlEvents* knob = findTargetKnob();
    return knob ? errorTracePass(knob->onMouseExit(), kLevelMeterSource, __LINE__, getFullName()) : nullptr;
}

CErrorTrace* CLevelMeter::onMouseMove(CAttrMap* attrs) {
    if (CViewBaseCtlEvents* knob = findTargetKnob()) {
        if (attrs) {
            // The marks tell the knob that the position is not on its own circle, so it skips that
            // test and drags relatively. Direction and orientation let it decide whether to
            // invert.
            attrs->findOrAdd("is-from-level-meter")->setBool(true);
            attrs->findOrAdd("is-level-meter-inverse")->setBool(m_isThresholdInverse);
            attrs->findOrAdd("is-level-meter-vertical")->setBool(m_isVertical);
        }
        if (CErrorTrace* e = knob->onMouseMove(attrs))
            return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    }
    // Set for both buttons whether or not a knob was found; each press clears the flag of its own
    // button.
    m_movedL = m_movedR = true;
    return nullptr;
}

CErrorTrace* CLevelMeter::forwardPress(CAttrMap* attrs, bool right) {
    if (CViewBaseCtlEvents* knob = findTargetKnob()) {
        if (attrs) {
            attrs->findOrAdd("is-from-level-meter")->setBool(true);
            attrs->findOrAdd("is-level-meter-vertical")->setBool(m_isVertical);
        }
        CErrorTrace* e = right ? knob->onMousePressR(attrs) : knob->onMousePress(attrs);
        if (e) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    }
    (right ? m_movedR : m_movedL) = false;
    return nullptr;
}

CErrorTrace* CLevelMeter::forwardRelease(CAttrMap* attrs, bool right) {
    CViewBaseCtlEvents* knob = findTargetKnob();
    if (!knob) return nullptr;
    CErrorTrace* e = right ? knob->onMouseReleaseR(attrs) : knob->onMouseRelease(attrs);
    if (e) return errorTracePass(e, kLevelMeterSource, __LINE__, getFullName());
    // After a real drag the pointer is put on the threshold line; a click without movement leaves
    // it where it is.
    if (right ? m_movedR : m_movedL) moveCursorToThreshold();
    return nullptr;
}

CErrorTrace* CLevelMeter::onMousePress(CAttrMap* attrs) { return forwardPress(attrs, false); }

CErrorTrace* CLevelMeter::onMousePressR(CAttrMap* attrs) { return forwardPress(attrs, true); }

CErrorTrace* CLevelMeter::onMouseRelease(CAttrMap* attrs) { return forwardRelease(attrs, false); }

CErrorTrace* CLevelMeter::onMouseReleaseR(CAttrMap* attrs) { return forwardRelease(attrs, true); }

CErrorTrace* CLevelMeter::onMouseWheel(CAttrMap* attrs) {
    CViewBaseCtlEvents* knob = findTargetKnob();
    // Passed on without marks, as a knob's wheel handling does not look at the position.
    return knob ? errorTracePass(knob->onMouseWheel(attrs), kLevelMeterSource, __LINE__, getFullName()) : nullptr;
}

CErrorTrace* CLevelMeter::onMouseXButtonRelease(CAttrMap* attrs) {
    CViewBaseCtlEvents* knob = findTargetKnob();
    return knob ? errorTracePass(knob->onMouseXButtonRelease(attrs), kLevelMeterSource, __LINE__, getFullName())
                : nullptr;
}

void CLevelMeter::moveCursorToThreshold() {
    const auto* entry = m_thresholds.find(m_currentThresholdIndex);
    CRuler* ruler = m_rulerScale.resolve();
    if (!entry || !ruler) return;
    // The ruler's position is relative to the meter, so the meter's own position is added before
    // the pointer moves.
    const double p = ruler->scale.valueToPosition(false, false, entry->value);
    // The pointer stays where it is across the meter.
    double x = 0.0, y = 0.0;
    getMousePosition(&x, &y, false, false);
    (m_isVertical ? y : x) = p + alongPosition();
    moveMouseCursor(x, y);
}

}  // namespace qel

// The knob's geometry, drawing style, image ranges and prepared layers.
#include <algorithm>
#include <cmath>

#include "Core/CRounding.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"

namespace qel {

namespace {

constexpr double kKnobDrawEps = 2.220446049250313e-16;

// RangeIndex indexes this table, so the names must stay in the order of that enum.
const char* const kRangeNames[CKnob::kRangeCount] = {
    "Base",        "Indicator", "LED",       "Color",      "ColorHover",      "Hairlines",
    "KnobPointer", "KnobLight", "KnobTeeth", "KnobStatic", "KnobStaticColor",
};

double knobDrawClamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// The first image of a range, or -1 for an empty one.
int32_t firstOf(const CKnob::CRange& r) { return r.last < r.first ? -1 : r.first; }

// The "image-set-range" of the current state, else the attribute.
CString currentRangeName(const CView* view) {
    const CViewStateRecord* record = view->getStateRecord();
    if (record && !record->lookA.imageSetRange.isEmpty()) return record->lookA.imageSetRange;
    return view->getAttrString("image-set-range");
}

}  // namespace

CErrorTrace* CKnob::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    getAlignedImageCoords(0, true, 0, 0, 1, &drawX, &drawY);
    const double w = total.width, h = total.height;
    centerX = centerXFraction * w;
    centerY = centerYFraction * h;
    // Both radii scale with the width, so the ring stays circular in a view that is not square.
    innerRadius = innerRadiusFraction * w;
    outerRadius = outerRadiusFraction * w;

    const bool teeth = imageSet && imageSet->ranges.get(CString("KnobTeeth"));
    const bool bg = imageSet && imageSet->ranges.get(CString("BG"));
    // "KnobTeeth" wins over "BG" when a set holds both; a set with neither gets style 1.
    drawingStyle = teeth ? 4 : bg ? 2 : 1;
    // Every range is emptied first, so none survives from an earlier image set or style.
    for (CRange& r : ranges) r = CRange{};
    if (drawingStyle == 4) {
        // The loops rely on the enum keeping the ranges of each style next to each other.
        for (int32_t i = kKnobPointer; i <= kKnobStaticColor; ++i) ranges[i] = findImageRange(CString(kRangeNames[i]));
    } else if (drawingStyle == 2) {
        for (int32_t i = kBase; i <= kHairlines; ++i) ranges[i] = findImageRange(CString(kRangeNames[i]));
    } else {
        ranges[kBase] = findImageRange(CString());
    }
    return nullptr;
}

int32_t CKnob::currentRangeOffset() {
    CString name = currentRangeName(this);
    // The look-up runs again only for another image set or range name; without an image set the
    // offset is 0.
    if (imageSet != rangeOffsetSet || !(name == rangeOffsetName)) {
        rangeOffset = imageSet ? imageSet->findRange(name) : 0;
        rangeOffsetSet = imageSet;
        rangeOffsetName = name;
    }
    return rangeOffset;
}

CKnob::CRange CKnob::findImageRange(const CString& name) {
    if (!imageSet) return CRange{};
    const CString key = name.isEmpty() ? currentRangeName(this) : name;
    const CImageSetRange* r = imageSet->ranges.get(key);
    return r ? CRange{r->first, r->last} : CRange{};
}

int32_t CKnob::frameIndex(const CRange& range, double f) {
    // The -1 is passed on as it is, and addLayer refuses it, so a range missing from the set
    // simply draws nothing.
    if (range.last < range.first) return -1;
    // Both ends are included: a range of 10 to 20 at f = 0.5 gives image 15. Callers keep f within
    // 0 to 1, or the result would leave the range.
    return static_cast<int32_t>(roundHalfAway(range.first + (range.last - range.first) * f));
}

int32_t CKnob::teethFrame(double v) const {
    const CRange& teeth = ranges[kKnobTeeth];
    // The 64-bit type keeps the count from overflowing for extreme range limits.
    const int64_t n = static_cast<int64_t>(teeth.last) - teeth.first + 1;
    if (n <= 0) return -1;
    // The teeth move one frame per pointer frame and wrap round. With a pointer range of 0 to 100,
    // teeth 10 to 17 and v = 0.5, t is 50, 50 % 8 is 2 and the frame is 12. For t = -3 the
    // remainder -3 becomes 5 and the frame 15.
    const int64_t t = static_cast<int64_t>(roundHalfAway((ranges[kKnobPointer].last - ranges[kKnobPointer].first) * v));
    // A floor modulo: the frame stays inside the teeth range for negative values.
    return static_cast<int32_t>(teeth.first + ((t % n) + n) % n);
}

void CKnob::releaseDrawItems() {
    for (int32_t i = 0; i < drawItems.count(); ++i)
        if (windowSharedData) windowSharedData->releaseLayerEntry(static_cast<CLayerBlit*>(drawItems[i]));
    // Emptying the list keeps a second call from handing the same entries back twice.
    drawItems.setCount(0);
}

const CColorRamp* CKnob::layerColor(int32_t slot) {
    // Until the ramp has been built, slot 2 falls back to the view's own colours.
    if (slot == 2 && usePointerColor && pointerColor.entries) return &pointerColor;
    return colors ? colors->slotColor(slot) : nullptr;
}

bool CKnob::addLayer(int32_t index, int32_t layer, double opacity) {
    if (!imageSet || index < 0 || index >= imageSet->images.count()) return false;
    CImage* image = imageSet->images[index];
    if (!image) return false;
    // True means that the image exists, not that something was added: an image with too few layers
    // is passed over quietly.
    if (layer >= image->layers.count()) return true;
    CImageLayer& l = *image->layers[layer];
    CLayerBlit* entry = nullptr;
    // The tint comes from the colour slot of layer 0, whichever layer is being added.
    prepareImageLayer(&entry, l, layerColor(image->layers[0]->colorSlot), false, false, opacity);
    if (!entry) return true;
    drawItems.add(entry);
    return true;
}

void CKnob::updatePointerColor() {
    const CView* root = rootViewOf();
    CDynamicPalette* palette = root && root->colors ? root->colors->palette : nullptr;
    CColorSwatch* swatch = colorSwatch.getChecked();
    if (!palette) return;
    // A palette update dirties the record: its next resolution shows it.
    if (colors) CViewColorSlot::resolveColors(colors);
    const int32_t resolved = colors ? colors->resolveCount : 0;
    if (!pointerSource || palette != pointerSourcePalette || swatch != pointerSourceSwatch ||
        resolved != pointerSourceResolveCount) {
        const CString* name = swatch ? swatch->findColorName(colorIndex) : nullptr;
        const CColorRamp* found = palette->findColor(name ? *name : CString(), 0.0);
        // Another colour's version says nothing about this one.
        if (found != pointerSource) pointerColorStamp = -1;
        pointerSource = found;
        pointerSourcePalette = palette;
        pointerSourceSwatch = swatch;
        pointerSourceResolveCount = resolved;
    }
    const CColorRamp* color = pointerSource;
    // An unchanged version means the ramp is still current, so the rebuild is skipped on most
    // draws.
    if (!color || color->version == pointerColorStamp) return;
    double c[3] = {1.0, 1.0, 1.0};
    // The colour is read from the last entry of the source ramp, four bytes per entry, and scaled
    // to 0 to 1: a byte of 51 gives 0.2. A source without entries gives white.
    if (color->entries)
        for (int32_t i = 0; i < 3; ++i) c[i] = color->entries[(CColorRamp::kEntryCount - 1) * 4 + i] / 255.0;
    makeKnobColorRamp(pointerColor, c[0], c[1], c[2]);
    pointerColorStamp = color->version;
}

bool CKnob::prepareDraw() {
    // This comes before any addLayer call, because layerColor hands the ramp to the layers as they
    // are prepared.
    if (usePointerColor) updatePointerColor();
    releaseDrawItems();
    if (colors) CViewColorSlot::resolveColors(colors);
    const double v = value;
    if (drawingStyle == 4) {
        // The order of these calls is the painting order: draw goes through the list from the
        // start, so later layers cover earlier ones.
        addLayer(firstOf(ranges[kKnobStatic]));
        // The teeth take the value unclamped because they wrap round; the pointer and the light
        // are clamped to their ranges.
        addLayer(teethFrame(v));
        addLayer(frameIndex(ranges[kKnobPointer], knobDrawClamp01(v)));
        addLayer(firstOf(ranges[kKnobStaticColor]));
        addLayer(frameIndex(ranges[kKnobLight], knobDrawClamp01(v)));
    } else if (drawingStyle == 2) {
        const int32_t offset = imageSet ? currentRangeOffset() : 0;
        // An empty range has to stay -1: adding an offset of 12 would turn it into image 11 and
        // draw something unrelated.
        const auto shifted = [offset](int32_t index) { return index < 0 ? -1 : index + offset; };
        const double deg = roundHalfAway(v * 270.0);
        addLayer(shifted(frameIndex(ranges[kHairlines], 0.0)));
        addLayer(offset);
        // At level 0 the hover layer is left out altogether; otherwise its level is multiplied by
        // the opacity of the glow colour, so 0.5 and 0.8 give 0.4.
        if (std::fabs(glowLevel) > kKnobDrawEps * std::fabs(glowLevel)) {
            const CColorRamp* glow = colors ? colors->slotColor(4) : nullptr;
            addLayer(shifted(frameIndex(ranges[kColorHover], 0.0)), 0, glowLevel * (glow ? glow->opacity : 1.0));
        }
        // The base frames repeat every 10 degrees. Whole degrees leave remainders 0 to 9, and
        // dividing by 9 spreads them over the full range: a value of 0.5 is 135 degrees, 180
        // leaves 0 and the first frame is used.
        addLayer(shifted(frameIndex(ranges[kBase], knobDrawClamp01(std::fmod(deg + 45.0, 10.0) / 9.0))));
        addLayer(shifted(frameIndex(ranges[kLED], knobDrawClamp01(deg / 270.0))));
        addLayer(shifted(frameIndex(ranges[kColor], 0.0)));
        addLayer(shifted(frameIndex(ranges[kIndicator], knobDrawClamp01(deg / 270.0))));
    } else if (imageSet) {
        const int32_t offset = currentRangeOffset();
        // Index 200 exists only in a set of at least 201 images.
        if (imageSet->images.count() > 200) addLayer(200);
        const int32_t frame = frameIndex(ranges[kBase], knobDrawClamp01(v));
        if (frame >= 0) {
            addLayer(frame + offset, 0);
            addLayer(frame + offset, 1);
        }
        addLayer(offset, 2);
    }
    return true;
}

void CKnob::draw(CRenderSector* sector) {
    if (!sector) return;
    CLinearBitmap& bitmap = sector->target ? *sector->target : sector->blitter;
    // draw only reads the list that prepareDraw filled. drawX and drawY are window pixels, so the
    // sector's origin is subtracted: 130 in a sector starting at 128 lands on column 2.
    for (int32_t i = 0; i < drawItems.count(); ++i)
        CLinearBitmap::blitLayer(bitmap, *static_cast<const CLayerBlit*>(drawItems[i]),
                                 static_cast<int32_t>(drawX - sector->originX),
                                 static_cast<int32_t>(drawY - sector->originY), sector->clip);
}

}  // namespace qel

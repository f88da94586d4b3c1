/*
 * Draws a round light over the pixels already in a bitmap, its strength falling off with distance
 * from a centre. Layout changes just mark the geometry as dirty; prepareDraw then works out centre
 * and radius, a falloff table and, for views of moderate size, a map with one weight per pixel.
 * draw changes none of these, so prepareDraw has to run before it whenever something has changed.
 * It blends from the map if that fits the current light and covers the sector, and otherwise
 * computes each weight from the table.
 */
#include "UI/Controls/CSpotlightBase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include "Core/CRounding.h"

#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"

namespace qel {

namespace {

// Full weight (1.0) of the integer blend.
constexpr int32_t kFullWeight = 1 << 15;

// b e^(-x) at x = 0.07 i, as a rational approximation.
double falloffAt(double b, int32_t i) {
    // At i = 0 the numerator equals the denominator's constant, so the curve starts at b.
    const double x = 0.07 * i;
    return b * (11.768513091756 - x) / (11.768513091756 + 0.7445819484211781 * i + x * x * (x * x + 5.82967906616499));
}

// Moves p towards c by w / 32768: p = 100, c = 200, w = 16384 gives 150. A weight of 0 keeps p and
// kFullWeight gives exactly c.
inline uint8_t blend(uint8_t p, int32_t c, int32_t w) { return static_cast<uint8_t>(p + ((w * (c - p)) >> 15)); }

constexpr int32_t kChunk = 8;

// The light's colour for blendWeighted: its bytes over a chunk's lanes (0 in
// the alpha lanes), made once per draw.
struct CChunkColour {
    // rgb serves the single pixels left after the last whole chunk, lanes the chunks themselves.
    explicit CChunkColour(const int32_t* c) {
        for (int32_t i = 0; i < 3; ++i) rgb[i] = c[i];
        for (int32_t j = 0; j < 4 * kChunk; ++j) lanes[j] = static_cast<int16_t>((j & 3) == 3 ? 0 : c[j & 3]);
    }
    int32_t rgb[3];
    int16_t lanes[4 * kChunk];
};

// blend over n pixels with their own weights, each under kFullWeight; the
// alpha bytes are kept (a weight of 0 leaves a byte as it is). In 16-bit
// steps, (2 (c - p) w) >> 16 being (w (c - p)) >> 15, over whole chunks of a
// fixed count, which the compiler turns into vector instructions; each
// pixel's weight is spread over its colour lanes, 0 in the alpha lanes.
void blendWeighted(uint8_t* p, const uint16_t* w, int32_t n, const CChunkColour& colour) {
    for (; n >= kChunk; n -= kChunk, p += 4 * kChunk, w += kChunk) {
        alignas(16) int16_t weights[4 * kChunk];
        spreadWeights(w, weights, true);
        uint8_t out[4 * kChunk];
        for (int32_t j = 0; j < 4 * kChunk; ++j) {
            // The doubled difference stays within -510..510 and fits 16 bits. With p = 100, c =
            // 200 and weight 16384 it is 200 * 16384 >> 16 = 50, the same step that blend makes.
            const int32_t product =
                static_cast<int32_t>(static_cast<int16_t>((colour.lanes[j] - p[j]) * 2)) * weights[j];
            out[j] = static_cast<uint8_t>(p[j] + static_cast<int16_t>(product >> 16));
        }
        std::memcpy(p, out, sizeof out);
    }
    // The up to seven pixels that do not fill a chunk.
    for (; n > 0; --n, p += 4, ++w)
        for (int32_t i = 0; i < 3; ++i) p[i] = blend(p[i], colour.rgb[i], *w);
}

}  // namespace

CSpotlightBase::~CSpotlightBase() = default;

CErrorTrace* CSpotlightBase::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    centerX = 0.5;
    centerY = 0.5;
    isGeometryDirty = true;
    radius = 0.0;
    // No scale from a non-negative opacity and brightness equals this, so the first prepareDraw
    // fills the table.
    falloffScale = -1.0;
    brightness = getAttrDouble("brightness");
    // A child view's record names its palette through the root's record.
    CDynamicPalette* palette = colors ? colors->palette : nullptr;
    if (!palette && colors && colors->rootColors) palette = colors->rootColors->palette;
    // Stays null without a palette; prepareDraw then returns false and draw does nothing.
    color = palette ? palette->findColor(getAttrString("color"), 0.0) : nullptr;
    useWindowSizeCenter = getAttrBool("use-window-size-center");
    return nullptr;
}

CErrorTrace* CSpotlightBase::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    isGeometryDirty = true;
    return nullptr;
}

double CSpotlightBase::sizeOf(const char* attr, double base) const {
    const CString text = getAttrString(attr);
    // A percentage is taken of base, a plain number is scaled with the view: "50%" of 400 is 200,
    // and "20" at a scale of 1.5 is 30.
    if (text.matchWildcard(CString("*%"))) return text.substring(0, text.length() - 1).toDouble() * 0.01 * base;
    return text.toDouble() * (area ? area->totalScale() : 1.0);
}

void CSpotlightBase::updateGeometry() {
    if (!area) return;
    const CViewRect& own = area->totalRect;
    const CView* root = rootViewOf();
    const CViewRect& centerBase = useWindowSizeCenter && root && root->area ? root->area->totalRect : own;
    // The centre is kept relative to this view, and a percentage offset is taken of the view's own
    // position. With a root 800 wide and the view at x = 200, "50%" and an offset of "-100%" give
    // 400 - 200 = 200, which is the middle of the window once draw adds the view's x.
    centerX = sizeOf("center-x", centerBase.width) + sizeOf("offset-x", own.x);
    centerY = sizeOf("center-y", centerBase.height) + sizeOf("offset-y", own.y);
    radius = sizeOf("radius", std::max(own.width, own.height));
}

bool CSpotlightBase::prepareDraw() {
    if (isGeometryDirty) {
        isGeometryDirty = false;
        updateGeometry();
    }
    if (!color) return false;
    const double b = color->opacity * kFullWeight * brightness;
    // The table depends on this scale alone, so moving or resizing the light does not refill it.
    if (!nearlyEqual(b, falloffScale)) {
        falloffScale = b;
        for (int32_t i = 0; i < kTableSize; ++i) falloff[i] = falloffAt(b, i);
    }
    // Comes last because the map is made from both the geometry and the table.
    updateWeightMap();
    return true;
}

int32_t CSpotlightBase::weightAt(double v) const {
    double w;
    // Written so that NaN also lands here. Below 100 the index is valid and i + 1 is at most 100,
    // which kTableSize has to allow for.
    if (v >= 100.0 || !(v >= 0.0)) {
        w = falloff[kTableSize - 1];
    } else {
        const int32_t i = static_cast<int32_t>(v);
        // Linear between neighbours: v = 2.25 lies a quarter of the way from entry 2 to entry 3.
        w = falloff[i] + (falloff[i + 1] - falloff[i]) * (v - i);
    }
    return w >= kFullWeight ? kFullWeight : (w > 0.0 ? static_cast<int32_t>(w) : 0);
}

bool CSpotlightBase::distanceScale(double* k) const {
    *k = (1.5 / radius) * (1.5 / radius) * 14.285714285714285;
    // k turns a squared distance into a table position, so that the table's x is (1.5 d / radius)
    // squared. At d = radius the position is about 32.14 and x is 2.25, roughly a tenth of full
    // strength. A zero radius has no usable scale.
    return radius != 0.0 && std::isfinite(*k);
}

bool CSpotlightBase::hasWeightsFor(double cx, double cy, double k) const {
    // Exact comparison is intended: the map counts as current just for the very values it was made
    // from. The covered rectangle is left to the callers.
    return weightMap.count() > 0 && cx == weightCenterX && cy == weightCenterY && k == weightDistanceScale &&
           falloffScale == weightFalloffScale;
}

void CSpotlightBase::updateWeightMap() {
    double k = 0.0;
    const CViewRect c = area ? area->clipRect : CViewRect{};
    // The clip rectangle is widened to whole pixels, so partly covered edge pixels have weights
    // too.
    const double left = std::floor(c.x), top = std::floor(c.y);
    const double right = std::ceil(c.x + c.width), bottom = std::ceil(c.y + c.height);
    // Larger maps than this are not kept: such a view draws from the table.
    constexpr double kMaxPixels = 1 << 24;
    if (!area || !distanceScale(&k) || !(right > left && bottom > top) ||
        (right - left) * (bottom - top) > kMaxPixels ||
        !(left >= 0.0 && top >= 0.0 && right <= INT32_MAX && bottom <= INT32_MAX)) {
        // An empty map makes hasWeightsFor false, which sends draw to the table.
        weightMap.clear();
        fullWeightRows.clear();
        weightRect = CBitmapRect{};
        return;
    }
    const CBitmapRect r{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                        static_cast<int32_t>(bottom - top)};
    // draw passes the same sums to hasWeightsFor, where they are compared exactly; both places
    // have to form them alike.
    const double cx = area->totalRect.x + centerX;
    const double cy = area->totalRect.y + centerY;
    if (hasWeightsFor(cx, cy, k) && r == weightRect) return;
    weightMap.resize(r.width * r.height);
    fullWeightRows.resize(r.height);
    uint16_t* w = weightMap.data();
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        const double dy = y - cy;
        const double dy2 = dy * dy;
        bool full = false;
        for (int32_t x = r.x; x < r.x + r.width; ++x) {
            const double dx = x - cx;
            const int32_t weight = weightAt(k * (dx * dx + dy2));
            // A weight of 32768 fits the map's unsigned 16 bits but not the signed lanes of
            // blendWeighted, so its row is marked for the plain loop in draw.
            full = full || weight >= kFullWeight;
            *w++ = static_cast<uint16_t>(weight);
        }
        fullWeightRows[y - r.y] = full;
    }
    weightRect = r;
    weightCenterX = cx;
    weightCenterY = cy;
    weightDistanceScale = k;
    weightFalloffScale = falloffScale;
}

void CSpotlightBase::draw(CRenderSector* sector) {
    if (!sector || !area || !color) return;
    double k = 0.0;
    if (!distanceScale(&k)) return;
    CLinearBitmap* bitmap = nullptr;
    CBitmapRect rect;
    if (!sector->drawTarget(&bitmap, &rect)) return;
    const int32_t x0 = rect.x;
    const int32_t x1 = rect.x + rect.width;
    const int32_t y0 = rect.y;
    const int32_t y1 = rect.y + rect.height;

    // The brightest entry of the ramp; white without one.
    const uint8_t* last = rampColor(color, CColorRamp::kEntryCount - 1);
    const int32_t c[3] = {last[0], last[1], last[2]};
    // The bitmap starts at the sector's origin, so the centre is moved into the sector's
    // coordinates.
    const double cx = area->totalRect.x + centerX - sector->originX;
    const double cy = area->totalRect.y + centerY - sector->originY;
    uint8_t* row = bitmap->pixels + static_cast<ptrdiff_t>(y0) * bitmap->stride;

    // The kept weights when they were made for this light and cover the rectangle.
    const int64_t mx = int64_t{x0} + sector->originX - weightRect.x;
    const int64_t my = int64_t{y0} + sector->originY - weightRect.y;
    if (hasWeightsFor(area->totalRect.x + centerX, area->totalRect.y + centerY, k) && mx >= 0 && my >= 0 &&
        mx + rect.width <= weightRect.width && my + rect.height <= weightRect.height) {
        const uint16_t* weights = weightMap.data() + my * weightRect.width + mx;
        const CChunkColour colour(c);
        for (int32_t y = y0; y < y1; ++y, row += bitmap->stride, weights += weightRect.width) {
            uint8_t* p = row + static_cast<ptrdiff_t>(x0) * 4;
            // The next row's weights are far off in a large map: asked for
            // while this row blends.
            if (y + 1 < y1) {
                __builtin_prefetch(weights + weightRect.width);
                __builtin_prefetch(weights + weightRect.width + rect.width - 1);
            }
            if (!fullWeightRows[static_cast<int32_t>(my) + y - y0]) {
                blendWeighted(p, weights, rect.width, colour);
                continue;
            }
            for (int32_t x = 0; x < rect.width; ++x, p += 4)
                for (int32_t i = 0; i < 3; ++i) p[i] = blend(p[i], c[i], weights[x]);
        }
        return;
    }
    // Without a fitting map each weight is worked out here by the formula updateWeightMap uses, so
    // both ways draw the same light.
    for (int32_t y = y0; y < y1; ++y, row += bitmap->stride) {
        const double dy = y - cy;
        const double dy2 = dy * dy;
        uint8_t* p = row + static_cast<ptrdiff_t>(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
            const double dx = x - cx;
            const int32_t weight = weightAt(k * (dx * dx + dy2));
            // Blending with 0 would leave the pixel as it is.
            if (weight == 0) continue;
            p[0] = blend(p[0], c[0], weight);
            p[1] = blend(p[1], c[1], weight);
            p[2] = blend(p[2], c[2], weight);
        }
    }
}

}  // namespace qel

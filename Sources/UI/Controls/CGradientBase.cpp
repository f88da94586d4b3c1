/*
 * Shades a view row by row: each row's height within the view gives a position t, and a three-stop
 * profile turns t into either a brightness factor or a colour. In the default mode the factor is
 * blended with the draw opacity, converted to fixed point and multiplied into the pixels already
 * in the sector's bitmap. In RGB mode the row is overwritten with one opaque colour. init fills
 * the settings, and draw only reads them, which lets several sectors be drawn at once.
 */
#include "UI/Controls/CGradientBase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Core/CRounding.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"

namespace qel {

namespace {

// 16.16 fixed point: 1.0, and the factor from which every channel above 0
// saturates (larger ones would only overflow the product).
constexpr uint32_t kUnitFactor = 1u << 16;
// The largest product is 255 * 255 * 65536 = 4261478400, which still fits in 32 unsigned bits.
constexpr uint32_t kMaxFactor = 255u << 16;

void splitColor(int32_t value, uint8_t* out) {
    const uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
}

// The profile at t (0 top edge, 0.5 centre line, 1 bottom edge); outside
// 0..1 the nearer half is extrapolated.
inline double profile(double t, double top, double center, double bottom) {
    const double h = 2.0 * t;
    // With top 0.5 and center 1.0, t = 0.25 gives h = 0.5 and a factor of 0.75.
    if (t < 0.5) return top + h * (center - top);
    return center * (2.0 - h) + bottom * (h - 1.0);
}

// The same two straight lines as profile, with the upper half written as a weighted sum.
inline double colorProfile(double t, double top, double center, double bottom) {
    const double h = 2.0 * t;
    if (t < 0.5) return top * (1.0 - h) + center * h;
    return center * (2.0 - h) + bottom * (h - 1.0);
}

// Factor k at opacity alpha as 16.16 fixed point, truncated toward zero;
// below 0 it is 0, NaN leaves the pixels as they are.
inline uint32_t fixedFactor(double k, double alpha) {
    // Opacity pulls the factor towards 1: k = 0.5 at alpha 0.5 gives 49152, which is 0.75. A k of
    // 1 gives exactly kUnitFactor.
    const double f = (k - 1.0) * (alpha * 65536.0) + 65536.0;
    // NaN has to be caught before the cast, which is undefined for it.
    if (f != f) return kUnitFactor;
    if (f <= 0.0) return 0;
    if (f >= static_cast<double>(kMaxFactor)) return kMaxFactor;
    return static_cast<uint32_t>(f);
}

// Colour bytes times m / 65536, saturated at 255; alpha stays.
inline void scaleRow(uint8_t* p, int32_t width, uint32_t m) {
    for (int32_t i = 0; i < width; ++i, p += 4) {
        // At a factor of 1.5, m is 98304 and a channel of 200 becomes 300, which is stored as 255.
        const uint32_t c0 = (p[0] * m) >> 16;
        const uint32_t c1 = (p[1] * m) >> 16;
        const uint32_t c2 = (p[2] * m) >> 16;
        p[0] = static_cast<uint8_t>(c0 < 255 ? c0 : 255);
        p[1] = static_cast<uint8_t>(c1 < 255 ? c1 : 255);
        p[2] = static_cast<uint8_t>(c2 < 255 ? c2 : 255);
    }
}

inline uint8_t gradientBaseToChannel(double v) {
    const double r = roundHalfAway(v);
    if (!(r > 0.0)) return 0;  // NaN too
    return static_cast<uint8_t>(r >= 255.0 ? 255 : static_cast<int32_t>(r));
}

inline void fillRow(uint8_t* p, int32_t width, uint32_t word) {
    // memcpy writes the pixel without alignment or aliasing demands on p.
    for (int32_t i = 0; i < width; ++i, p += 4) std::memcpy(p, &word, 4);
}

}  // namespace

CErrorTrace* CGradientBase::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    isRgbMode = getAttrBool("is-rgb-mode");
    multTop = getAttrDouble("mult-top");
    multCenter = getAttrDouble("mult-center");
    multBottom = getAttrDouble("mult-bottom");
    splitColor(getAttrInt("color-top"), colorTop);
    splitColor(getAttrInt("color-center"), colorCenter);
    splitColor(getAttrInt("color-bottom"), colorBottom);
    return nullptr;
}

void CGradientBase::draw(CRenderSector* sector) {
    if (!sector || !area) return;
    const double alpha = effectiveDrawOpacity;
    // Opacity 0 paints nothing in either mode; other values affect only the brightness factor.
    if (alpha == 0.0) return;
    CLinearBitmap* target = nullptr;
    CBitmapRect rect;
    if (!sector->drawTarget(&target, &rect)) return;
    CLinearBitmap& bitmap = *target;
    const int32_t x0 = rect.x;
    const int32_t y0 = rect.y;
    const int32_t y1 = rect.y + rect.height;
    const double top = area->totalRect.y;
    const double height = area->totalRect.height;
    // Guards the division below and also rejects a NaN height.
    if (!(height > 0.0)) return;

    const int32_t width = rect.width;
    // Widened before multiplying, so a large bitmap cannot overflow 32 bits; a pixel takes 4
    // bytes.
    uint8_t* row = bitmap.pixels + static_cast<ptrdiff_t>(y0) * bitmap.stride + static_cast<ptrdiff_t>(x0) * 4;
    for (int32_t y = y0; y < y1; ++y, row += bitmap.stride) {
        // originY turns a bitmap row into a window row. Row 22 of a sector starting at 128 is 150;
        // in a view at 100 with height 200, t is 0.25.
        const double t = (static_cast<double>(y + sector->originY) - top) / height;
        if (!isRgbMode) {
            const uint32_t m = fixedFactor(profile(t, multTop, multCenter, multBottom), alpha);
            // A factor of exactly 1 would change no pixel, so the row is skipped.
            if (m != kUnitFactor) scaleRow(row, width, m);
            continue;
        }
        uint8_t px[4];
        for (int i = 0; i < 3; ++i)
            px[i] = gradientBaseToChannel(colorProfile(t, colorTop[i], colorCenter[i], colorBottom[i]));
        px[3] = 255;
        uint32_t word;
        std::memcpy(&word, px, 4);
        fillRow(row, width, word);
    }
}

}  // namespace qel

#include "UI/Controls/CSpotlightBase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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
    const double x = 0.07 * i;
    return b * (11.768513091756 - x) / (11.768513091756 + 0.7445819484211781 * i + x * x * (x * x + 5.82967906616499));
}

inline uint8_t blend(uint8_t p, int32_t c, int32_t w) { return static_cast<uint8_t>(p + ((w * (c - p)) >> 15)); }

}  // namespace

CSpotlightBase::~CSpotlightBase() = default;

CErrorTrace* CSpotlightBase::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    centerX = 0.5;
    centerY = 0.5;
    isGeometryDirty = true;
    radius = 0.0;
    falloffScale = -1.0;
    brightness = getAttrDouble("brightness");
    // A child view's record names its palette through the root's record.
    CDynamicPalette* palette = colors ? colors->palette : nullptr;
    if (!palette && colors && colors->rootColors) palette = colors->rootColors->palette;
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
    if (text.matchWildcard(CString("*%"))) return text.substring(0, text.length() - 1).toDouble() * 0.01 * base;
    return text.toDouble() * (area ? area->totalScale() : 1.0);
}

void CSpotlightBase::updateGeometry() {
    if (!area) return;
    const CViewRect& own = area->totalRect;
    const CView* root = rootViewOf();
    const CViewRect& centerBase = useWindowSizeCenter && root && root->area ? root->area->totalRect : own;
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
    if (!nearlyEqual(b, falloffScale)) {
        falloffScale = b;
        for (int32_t i = 0; i < kTableSize; ++i) falloff[i] = falloffAt(b, i);
    }
    return true;
}

void CSpotlightBase::draw(CRenderSector* sector) {
    if (!sector || !area || !color) return;
    const double k = (1.5 / radius) * (1.5 / radius) * 14.285714285714285;
    if (radius == 0.0 || !std::isfinite(k)) return;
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
    const double cx = area->totalRect.x + centerX - sector->originX;
    const double cy = area->totalRect.y + centerY - sector->originY;
    uint8_t* row = bitmap->pixels + static_cast<ptrdiff_t>(y0) * bitmap->stride;
    for (int32_t y = y0; y < y1; ++y, row += bitmap->stride) {
        const double dy = y - cy;
        const double dy2 = dy * dy;
        uint8_t* p = row + static_cast<ptrdiff_t>(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
            const double dx = x - cx;
            const double v = k * (dx * dx + dy2);
            double w;
            if (v >= 100.0 || !(v >= 0.0)) {
                w = falloff[kTableSize - 1];
            } else {
                const int32_t i = static_cast<int32_t>(v);
                w = falloff[i] + (falloff[i + 1] - falloff[i]) * (v - i);
            }
            const int32_t weight = w >= kFullWeight ? kFullWeight : (w > 0.0 ? static_cast<int32_t>(w) : 0);
            if (weight == 0) continue;
            p[0] = blend(p[0], c[0], weight);
            p[1] = blend(p[1], c[1], weight);
            p[2] = blend(p[2], c[2], weight);
        }
    }
}

}  // namespace qel

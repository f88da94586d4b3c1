/*
 * Works out which pixels of the bitmap a changed window rectangle covers and hands them to the
 * blit target. drawToView lets drawGeometry intersect and widen the rectangle, cuts the result to
 * the pixels that exist, and passes on a pointer into them. The area must be set before drawing:
 * it starts out empty, and an empty area draws nothing.
 */
#include "Other/CLinearBitmapDC.h"

#include <algorithm>
#include <cmath>

#include "platform/Blit.h"

namespace qel {

namespace {

// The remainder of a by m (m > 0) in 0..m-1, so negative positions widen outward too.
int64_t floorMod(int64_t a, int64_t m) {
    // In C++ the remainder takes the sign of a: -3 % 8 is -3, which becomes 5 here, so -3 snaps
    // down to -8.
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

int32_t roundHalfAway(double v) { return static_cast<int32_t>(std::lround(v)); }

}  // namespace

CLinearBitmapDC::~CLinearBitmapDC() { releaseImage(); }

CErrorTrace* CLinearBitmapDC::create(int32_t w, int32_t h, bool /*clear*/) { return CLinearBitmap::create(w, h, true); }

void CLinearBitmapDC::releaseImage() {
    delete[] pixels;
    pixels = nullptr;
    width = height = stride = 0;
}

bool CLinearBitmapDC::drawGeometry(const CBitmapRect& area, int32_t imageHeight, int32_t step, double scale,
                                   const CBitmapRect& dirty, int32_t viewHeight, CViewDrawGeometry& out) {
    const int64_t x0 = std::max(area.x, dirty.x);
    const int64_t y0 = std::max(area.y, dirty.y);
    const int64_t x1 = std::min(int64_t{area.x} + area.width, int64_t{dirty.x} + dirty.width);
    const int64_t y1 = std::min(int64_t{area.y} + area.height, int64_t{dirty.y} + dirty.height);
    // Tested before widening, since an empty overlap such as 5..5 would grow to 0..8 on a grid of
    // 8.
    if (x0 >= x1 || y0 >= y1) return false;

    const int64_t grid = step < 1 ? 1 : step;
    // Rounds up to the grid: 13 on a grid of 8 gives 20 - 4 = 16, and 16 stays 16.
    const int64_t right = x1 + grid - 1 - floorMod(x1 + grid - 1, grid);
    const int64_t bottom = y1 + grid - 1 - floorMod(y1 + grid - 1, grid);
    out.left = static_cast<int32_t>(x0 - floorMod(x0, grid));
    out.top = static_cast<int32_t>(y0 - floorMod(y0, grid));
    out.right = static_cast<int32_t>(right);
    out.bottom = static_cast<int32_t>(bottom);
    const int32_t w = out.right - out.left;
    const int32_t h = out.bottom - out.top;

    // Flips y for the bottom-left origin: with area.y 0, imageHeight 100 and bottom 16, the source
    // starts at row 84.
    out.source = CBitmapRect{out.left - area.x, area.y + imageHeight - out.bottom, w, h};

    if (!(scale > 0.0)) scale = 1.0;
    if (scale == 1.0) {
        out.view = CBitmapRect{out.left, viewHeight - out.bottom, w, h};
    } else {
        const int32_t viewH = roundHalfAway(h / scale);
        out.view = CBitmapRect{roundHalfAway(out.left / scale), viewHeight - (roundHalfAway(out.top / scale) + viewH),
                               roundHalfAway(w / scale), viewH};
    }
    return true;
}

void CLinearBitmapDC::drawToView(const CBitmapRect& dirty) {
    if (!target || !pixels) return;
    CViewDrawGeometry g;
    // A viewHeight of 0 will do, because only left, top, right and bottom are read below.
    if (!drawGeometry(area, height, step, scale, dirty, 0, g)) return;
    // The window counts in device pixels with y downward, as the bitmap does: the drawn part goes
    // unscaled to (left, top). The grid may reach past the bitmap's pixels; that part is cut.
    const int64_t sx0 = std::max<int64_t>(int64_t{g.left} - area.x, 0);
    const int64_t sy0 = std::max<int64_t>(int64_t{g.top} - area.y, 0);
    const int64_t sx1 = std::min<int64_t>(int64_t{g.right} - area.x, width);
    const int64_t sy1 = std::min<int64_t>(int64_t{g.bottom} - area.y, height);
    if (sx0 >= sx1 || sy0 >= sy1) return;
    const uint8_t* first = pixels + sy0 * stride + sx0 * 4;
    target->blit(first, stride, static_cast<int32_t>(sx1 - sx0), static_cast<int32_t>(sy1 - sy0),
                 static_cast<int32_t>(area.x + sx0), static_cast<int32_t>(area.y + sy0));
}

}  // namespace qel

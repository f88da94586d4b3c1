// The bitmap that a window shows: the renderer fills it and drawToView hands
// the dirty part of it to the window's blit target without converting it here.
// Main-thread role (create, drawToView, destruction); workers may draw into
// the pixels during a frame.
#pragma once

#include <cstdint>

#include "Other/CLinearBitmap.h"

namespace qel {

namespace platform {
class CBlitTarget;
}

// The mapping of a dirty rectangle to the bitmap and the view (see drawGeometry).
struct CViewDrawGeometry {
    // The drawn part in view pixels, y downward, widened to the step grid.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // The same pixels in the image, whose origin is its bottom-left corner.
    CBitmapRect source;
    // Where they go in view points (pixels / scale), origin at the view's bottom-left.
    CBitmapRect view;
};

class CLinearBitmapDC : public CLinearBitmap {
public:
    CLinearBitmapDC() = default;
    ~CLinearBitmapDC() override;

    // Same size: nothing. A zero side empties the bitmap; else new pixels,
    // always zeroed so a new window never shows stale bytes. Never fails.
    [[nodiscard]] CErrorTrace* create(int32_t width, int32_t height, bool clear) override;
    // Empties the bitmap.
    void releaseImage();
    // Copies the part of the bitmap inside `dirty` (view pixels, y downward)
    // to `target` at its place in the view, widened to the step grid and cut
    // to the bitmap. Without a target, pixels or overlap nothing is drawn.
    void drawToView(const CBitmapRect& dirty);

    // Intersects `area` with `dirty`, widens the result to the `step` grid and
    // maps it to the image (`imageHeight` pixels high) and to a view
    // `viewHeight` points high at `scale` pixels per point, rounding half away
    // from zero. False when the intersection is empty. A step below 1 counts
    // as 1, a scale that is not positive as 1.0.
    static bool drawGeometry(const CBitmapRect& area, int32_t imageHeight, int32_t step, double scale,
                             const CBitmapRect& dirty, int32_t viewHeight, CViewDrawGeometry& out);

    double scale = 1.0;                       // device pixels per view point
    int32_t step = 1;                         // grid of the drawn rectangle, in pixels
    CBitmapRect area;                         // where the pixels lie in the view, y downward
    platform::CBlitTarget* target = nullptr;  // not owned; the window drawn into
};

}  // namespace qel

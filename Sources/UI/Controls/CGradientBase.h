// A vertical three-stop shading of the view's rectangle: by default it scales
// the brightness of what lies underneath by a factor running from the top
// edge through the centre line to the bottom edge; in RGB mode it paints an
// opaque three-colour gradient instead. The settings are read once, in init
// (registered with a plain view's handlers: later changes are ignored).
// Main thread, except draw (pooled workers, one sector each, no lock).
#pragma once

#include <cstdint>

#include "UI/CView.h"

namespace qel {

class CGradientBase : public CView {
public:
    CGradientBase() = default;

    // CView::init, then "is-rgb-mode", "mult-top", "mult-center",
    // "mult-bottom", "color-top", "color-center", "color-bottom".
    [[nodiscard]] CErrorTrace* init() override;
    // Shades the rows of the sector's clip; see the class comment.
    void draw(CRenderSector* sector) override;

    // Bits 16-23, 8-15 and 0-7 of the colour attributes (0xRRGGBB gives red,
    // green, blue); channel 0 lands in the pixel's byte 0.
    uint8_t colorTop[3] = {};
    uint8_t colorCenter[3] = {};
    uint8_t colorBottom[3] = {};
    bool isRgbMode = false;
    double multTop = 0.0;
    double multCenter = 0.0;
    double multBottom = 0.0;
};

}  // namespace qel

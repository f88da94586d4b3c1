// Colouring helpers of the interface: a view that paints its whole area with
// one colour ("ui:color-fill"), RGB to HSV conversion, and the toning of band
// colours by a palette colour through a per-band cache.
#pragma once

#include <cstdint>

#include "Other/CColor.h"
#include "UI/CView.h"

namespace qel {

// Paints its own area with entry 255 of fillColor (white while the ramp has no
// entries) at the view's opacity times the ramp's. Drawing only reads the
// ramp, so sectors may be drawn on several workers at once; the owner rebuilds
// it on the main thread between frames.
class CColorFill : public CView {
public:
    CColorFill() = default;

    void draw(CRenderSector* sector) override;

    CColorRamp fillColor;
};

// One band's toned ramp and what it was computed from. A new cache always
// computes on its first use.
struct CColorToneCache {
    CColorToneCache() = default;
    CColorToneCache(const CColorToneCache&) = delete;
    CColorToneCache& operator=(const CColorToneCache&) = delete;

    // Black to the toned colour, at the tone's opacity.
    CColorRamp colour;
    // The tone used last (not owned) and its version then.
    const CColorRamp* source = nullptr;
    int32_t sourceRevision = -1;
    bool isNormalised = false;
    // The input used last, before normalisation.
    double input[3] = {-1.0, -1.0, -1.0};
};

// Hue, saturation and value (each 0..1) of an RGB colour (each 0..1). Grey
// has hue and saturation 0.
void rgbToHsv(double red, double green, double blue, double& hue, double& saturation, double& value);

// Builds cache.colour for the input colour (RGB, clamped to 0..1): with `normalise` the
// input is first scaled to full perceived brightness (black stays black);
// with a tone the result keeps only the input's hue, turned by the tone's hue,
// and takes the tone's saturation, value and opacity. Without a tone the
// input itself is the colour, opaque. Returns at once when the input, the
// tone, its version and the flag are those of the last call.
void applyColorTone(CColorToneCache& cache, double red, double green, double blue, const CColorRamp* tone,
                    bool normalise);

}  // namespace qel

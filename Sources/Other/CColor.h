// Colour arithmetic of the drawing code: a colour of three components, colours
// from a hue, sRGB <-> CIELAB (D65) conversion, and 256-entry colour ramps that
// map a level byte to a tinted RGBA colour. Ramps are built and read on the
// main thread; drawing workers only read the entries of ramps not being rebuilt.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Core/CStream.h"

namespace qel {

// 256 entries of 4 bytes (red, green, blue, alpha) of one colour in 256 shades,
// with the opacity it is drawn at. A plain record owned by whoever builds it.
struct CColorRamp {
    static constexpr int32_t kEntryCount = 256;
    static constexpr int32_t kEntryBytes = kEntryCount * 4;

    CColorRamp() = default;
    CColorRamp(const CColorRamp&) = delete;
    CColorRamp& operator=(const CColorRamp&) = delete;
    ~CColorRamp();

    double opacity = 1.0;
    // kEntryBytes bytes from the memory pools, allocated by the first build or
    // load and kept for the ramp's life; null before. Alpha is always 255.
    uint8_t* entries = nullptr;
    // Raised by one on every rebuild, so holders of derived data see the change.
    int32_t version = 0;
};

struct CColor {
    // Each 0 to 1.
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    // The colour of `hue` (clamped to 0..1; 0 and 1 are both red) at full
    // saturation and value.
    void setHue(double hue);

    // r, g, b on the 0..255 scale to CIELAB L*, a*, b*.
    static void toLab(double r, double g, double b, double& outL, double& outA, double& outB);
    // CIELAB to r, g, b on the 0..255 scale, not clamped.
    static void fromLab(double l, double a, double b, double& outR, double& outG, double& outB);

    // Plain ramp from black to the colour (components 0..255); opacity 1.
    static void buildRamp(CColorRamp& ramp, int32_t r, int32_t g, int32_t b);
    // Lightness ramp of the colour (components 0..255) computed in CIELAB:
    // contrast 0.5 is neutral, brightness is added to the colour's L*, opacity
    // is stored in the ramp.
    static void buildAdjustTable(CColorRamp& ramp, int32_t r, int32_t g, int32_t b, double contrast, double opacity,
                                 double brightness);

    // Stream form: double opacity, then 256 red, 256 green and 256 blue bytes,
    // entry 0 first. load sets the opacity as soon as it is read and replaces
    // the entries only when all channel bytes arrived; it leaves the version.
    [[nodiscard]] static CErrorTrace* load(CColorRamp& ramp, CInputStream& in);
    // A ramp without entries is written as white, the colour it draws.
    [[nodiscard]] static CErrorTrace* save(const CColorRamp& ramp, COutputStream& out);
};

}  // namespace qel

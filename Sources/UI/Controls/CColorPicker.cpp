#include "UI/Controls/CColorPicker.h"

#include <cmath>

#include "Core/CRounding.h"

namespace qel {

namespace {

// 0..1; anything that is not a number gives 0.
double clampUnit(double x) {
    if (!(x > 0.0)) return 0.0;
    return x > 1.0 ? 1.0 : x;
}

int32_t toChannel(double x) { return static_cast<int32_t>(roundHalfAway(x * 255.0)); }

// Scales the colour (components 0..1) so that its perceived brightness
// becomes 1, clamping the components to 0..1. Black stays black.
void normaliseBrightness(double c[3]) {
    const double sum = 0.299 * std::pow(c[0], 2.2) + 0.587 * std::pow(c[1], 2.2) + 0.114 * std::pow(c[2], 2.2);
    const double l = std::pow(sum, 0.45454545454545453);
    if (!(l > 0.0)) return;
    for (int i = 0; i < 3; ++i) c[i] = clampUnit(c[i] / l);
}

void hsvToRgb(double h, double s, double v, double c[3]) {
    const double scaled = 6.0 * h;
    const double i = std::floor(scaled);
    const double f = scaled - i;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - f * s);
    const double t = v * (1.0 - (1.0 - f) * s);
    const auto set = [c](double r, double g, double b) {
        c[0] = r;
        c[1] = g;
        c[2] = b;
    };
    switch (static_cast<int32_t>(i) % 6) {
        case 0:
            set(v, t, p);
            break;
        case 1:
            set(q, v, p);
            break;
        case 2:
            set(p, v, t);
            break;
        case 3:
            set(p, q, v);
            break;
        case 4:
            set(t, p, v);
            break;
        default:
            set(v, p, q);
            break;
    }
}

}  // namespace

void CColorFill::draw(CRenderSector* sector) { fillClipRect(sector, 0, &fillColor, 255); }

// The hue steps are taken with this factor, not a division by 6.
constexpr double kSixth = 0.16666666666666666;

void rgbToHsv(double red, double green, double blue, double& hue, double& saturation, double& value) {
    const double max = std::fmax(red, std::fmax(green, blue));
    const double min = std::fmin(red, std::fmin(green, blue));
    value = max;
    const double delta = max - min;
    if (delta == 0.0) {
        hue = 0.0;
        saturation = 0.0;
        return;
    }
    saturation = delta / max;
    const double dRed = ((max - red) * kSixth + delta / 2.0) / delta;
    const double dGreen = ((max - green) * kSixth + delta / 2.0) / delta;
    const double dBlue = ((max - blue) * kSixth + delta / 2.0) / delta;
    if (nearlyEqual(red, max))
        hue = dBlue - dGreen;
    else if (nearlyEqual(green, max))
        hue = 1.0 / 3.0 + dRed - dBlue;
    else if (nearlyEqual(blue, max))
        hue = 2.0 / 3.0 + dGreen - dRed;
    if (hue < 0.0) hue += 1.0;
    if (hue > 1.0) hue -= 1.0;
}

void applyColorTone(CColorToneCache& cache, double red, double green, double blue, const CColorRamp* tone,
                    bool normalise) {
    const int32_t revision = tone ? tone->version : 0;
    if (tone == cache.source && revision == cache.sourceRevision && normalise == cache.isNormalised &&
        nearlyEqual(red, cache.input[0]) && nearlyEqual(green, cache.input[1]) && nearlyEqual(blue, cache.input[2]))
        return;

    // Components outside 0..1 (or not numbers) are clamped first.
    double c[3] = {clampUnit(red), clampUnit(green), clampUnit(blue)};
    if (normalise) normaliseBrightness(c);
    double opacity = 1.0;
    if (tone) {
        double toneRgb[3] = {1.0, 1.0, 1.0};
        if (tone->entries) {
            const uint8_t* full = tone->entries + 255 * 4;
            for (int i = 0; i < 3; ++i) toneRgb[i] = full[i] / 255.0;
        }
        double toneHue = 0.0, toneSaturation = 0.0, toneValue = 0.0;
        rgbToHsv(toneRgb[0], toneRgb[1], toneRgb[2], toneHue, toneSaturation, toneValue);
        double hue = 0.0, saturation = 0.0, value = 0.0;
        rgbToHsv(c[0], c[1], c[2], hue, saturation, value);
        hue += toneHue;
        if (hue > 1.0) hue -= 1.0;
        hsvToRgb(hue, toneSaturation, toneValue, c);
        opacity = tone->opacity;
    }
    CColor::buildRamp(cache.colour, toChannel(c[0]), toChannel(c[1]), toChannel(c[2]));
    cache.colour.opacity = opacity;

    cache.source = tone;
    cache.sourceRevision = revision;
    cache.isNormalised = normalise;
    cache.input[0] = red;
    cache.input[1] = green;
    cache.input[2] = blue;
}

}  // namespace qel

/*
 * Converts colours between sRGB and CIELAB and fills, loads and saves 256-entry ramps. toLab and
 * fromLab run the same chain of helpers in opposite directions, so a change to one side needs its
 * inverse on the other. buildAdjustTable converts its colour once and maps 256 scaled lightnesses
 * back, while buildRamp scales the components directly. Both builders and load get their storage
 * from ensureEntries and overwrite every byte of it; only the builders raise the version.
 */
#include "Other/CColor.h"

#include <cmath>
#include <cstring>

#include "Core/CMemPool.h"

namespace qel {

namespace {

// D65 white point.
constexpr double kWhiteX = 95.047;
constexpr double kWhiteY = 100.0;
constexpr double kWhiteZ = 108.883;
// Below this ratio a straight line replaces the cube root, whose slope grows without bound near
// zero. labF(0) is then 16/116, which toLab turns into L* 0 for black.
constexpr double kLabThreshold = 0.008856;
constexpr double kLabSlope = 7.787;
constexpr double kLabOffset = 16.0 / 116.0;

double srgbToLinear(double v) {
    const double c = v / 255.0;
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

// Negative inputs, which fromLab can yield for colours outside sRGB, take the linear branch, so
// pow never gets a negative base.
double linearToSrgb(double v) { return (v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v) * 255.0; }

double labF(double t) { return t > kLabThreshold ? std::cbrt(t) : kLabSlope * t + kLabOffset; }

double labFInverse(double f) {
    const double f3 = f * f * f;
    return f3 > kLabThreshold ? f3 : (f - kLabOffset) / kLabSlope;
}

// A 0..255 value clamped and rounded half away from zero; NaN gives 0.
uint8_t toByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(std::round(v));
}

// Allocates on first use only, so the pointer stays the same across rebuilds. A new block is not
// filled here; the callers write all 1024 bytes.
uint8_t* ensureEntries(CColorRamp& ramp) {
    if (!ramp.entries) ramp.entries = static_cast<uint8_t*>(memAlloc(CColorRamp::kEntryBytes));
    return ramp.entries;
}

}  // namespace

CColorRamp::~CColorRamp() {
    if (entries) memFree(entries);
}

void CColor::setHue(double hue) {
    // The negated test also turns NaN into 0, which keeps the integer cast below defined.
    if (!(hue > 0.0)) hue = 0.0;
    if (hue > 1.0) hue = 1.0;
    const double s = hue * 6.0;
    const double sector = std::floor(s);
    const double f = s - sector;
    // Hue 0.25 gives s 1.5, so sector 1 with f 0.5: red 0.5, green 1, blue 0. Hue 1 gives sector
    // 6, which the remainder folds back to 0, red.
    switch (static_cast<int>(sector) % 6) {
        case 0:
            red = 1.0, green = f, blue = 0.0;
            break;
        case 1:
            red = 1.0 - f, green = 1.0, blue = 0.0;
            break;
        case 2:
            red = 0.0, green = 1.0, blue = f;
            break;
        case 3:
            red = 0.0, green = 1.0 - f, blue = 1.0;
            break;
        case 4:
            red = f, green = 0.0, blue = 1.0;
            break;
        default:
            red = 1.0, green = 0.0, blue = 1.0 - f;
            break;
    }
}

void CColor::toLab(double r, double g, double b, double& outL, double& outA, double& outB) {
    const double lr = srgbToLinear(r);
    const double lg = srgbToLinear(g);
    const double lb = srgbToLinear(b);
    // The matrix is scaled by 100 to match the white point: white has y 100, ratio 1 and so L* 116
    // - 16 = 100.
    const double x = 41.24 * lr + 35.76 * lg + 18.05 * lb;
    const double y = 21.26 * lr + 71.52 * lg + 7.22 * lb;
    const double z = 1.93 * lr + 11.92 * lg + 95.05 * lb;
    const double fx = labF(x / kWhiteX);
    const double fy = labF(y / kWhiteY);
    const double fz = labF(z / kWhiteZ);
    outL = 116.0 * fy - 16.0;
    outA = 500.0 * (fx - fy);
    outB = 200.0 * (fy - fz);
}

void CColor::fromLab(double l, double a, double b, double& outR, double& outG, double& outB) {
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const double x = kWhiteX / 100.0 * labFInverse(fx);
    const double y = labFInverse(fy);
    const double z = kWhiteZ / 100.0 * labFInverse(fz);
    outR = linearToSrgb(3.2406 * x - 1.5372 * y - 0.4986 * z);
    outG = linearToSrgb(-0.9689 * x + 1.8758 * y + 0.0415 * z);
    outB = linearToSrgb(0.0557 * x - 0.2040 * y + 1.0570 * z);
}

void CColor::buildRamp(CColorRamp& ramp, int32_t r, int32_t g, int32_t b) {
    ++ramp.version;
    uint8_t* e = ensureEntries(ramp);
    ramp.opacity = 1.0;
    for (int32_t i = 0; i < CColorRamp::kEntryCount; ++i) {
        const double t = i / 255.0;
        e[i * 4 + 0] = toByte(t * r);
        e[i * 4 + 1] = toByte(t * g);
        e[i * 4 + 2] = toByte(t * b);
        e[i * 4 + 3] = 255;
    }
}

void CColor::buildAdjustTable(CColorRamp& ramp, int32_t r, int32_t g, int32_t b, double contrast, double opacity,
                              double brightness) {
    ++ramp.version;
    uint8_t* e = ensureEntries(ramp);
    ramp.opacity = opacity;
    double labL, labA, labB;
    toLab(r, g, b, labL, labA, labB);
    labL += brightness;
    // Contrast 0.5 gives exponent 1, a lightness linear in the entry; 0 gives 4, which darkens the
    // middle shades; 1 gives 0, so all entries get the full lightness. Above 1 the square makes
    // the exponent rise again.
    const double d = 2.0 - 2.0 * contrast;
    const double k = d * d;
    for (int32_t i = 0; i < CColorRamp::kEntryCount; ++i) {
        // The darkest shades share entry 8's lightness.
        const double c = std::pow((i < 8 ? 8 : i) / 255.0, k);
        double outR, outG, outB;
        // Only L* is scaled while a* and b* stay, so dark entries can fall outside sRGB and rely
        // on the clamp in toByte.
        fromLab(c * labL, labA, labB, outR, outG, outB);
        e[i * 4 + 0] = toByte(outR);
        e[i * 4 + 1] = toByte(outG);
        e[i * 4 + 2] = toByte(outB);
        e[i * 4 + 3] = 255;
    }
}

CErrorTrace* CColor::load(CColorRamp& ramp, CInputStream& in) {
    double opacity;
    if (CErrorTrace* err = in.readDouble(opacity)) return QEL_PASS(err);
    ramp.opacity = opacity;
    // A local array takes the bytes first, so a failed read leaves the old entries whole. The
    // channels lie one after another: entry 2's green is byte 256 + 2 = 258.
    uint8_t channels[3 * CColorRamp::kEntryCount];
    if (CErrorTrace* err = in.read(channels, static_cast<int32_t>(sizeof(channels)))) return QEL_PASS(err);
    uint8_t* e = ensureEntries(ramp);
    for (int32_t i = 0; i < CColorRamp::kEntryCount; ++i) {
        e[i * 4 + 0] = channels[i];
        e[i * 4 + 1] = channels[CColorRamp::kEntryCount + i];
        e[i * 4 + 2] = channels[2 * CColorRamp::kEntryCount + i];
        e[i * 4 + 3] = 255;
    }
    return nullptr;
}

CErrorTrace* CColor::save(const CColorRamp& ramp, COutputStream& out) {
    uint8_t channels[3 * CColorRamp::kEntryCount];
    if (ramp.entries) {
        for (int32_t i = 0; i < CColorRamp::kEntryCount; ++i) {
            channels[i] = ramp.entries[i * 4 + 0];
            channels[CColorRamp::kEntryCount + i] = ramp.entries[i * 4 + 1];
            channels[2 * CColorRamp::kEntryCount + i] = ramp.entries[i * 4 + 2];
        }
    } else {
        std::memset(channels, 255, sizeof(channels));
    }
    if (CErrorTrace* err = out.writeDouble(ramp.opacity)) return QEL_PASS(err);
    if (CErrorTrace* err = out.write(channels, static_cast<int32_t>(sizeof(channels)))) return QEL_PASS(err);
    return nullptr;
}

}  // namespace qel

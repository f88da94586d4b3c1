// The pixel surface of the editor: 4 bytes per pixel in memory order red,
// green, blue, alpha (not premultiplied), rows top first, stride width x 4.
// All drawing is integer arithmetic, so every machine gives the same pixels.
// One thread draws into a bitmap at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Other/CColor.h"

namespace qel {

class CCoverageBuffer;
class CImageLayerData;
class CImageLayer;
class CImageTexturePage;

// Opacity weights are on a 0..32768 scale. At or above kOpaqueWeight drawing
// stores without blending; at or below kInvisibleWeight most operations draw
// nothing.
constexpr int32_t kOpaqueWeight = 32640;
constexpr int32_t kInvisibleWeight = 128;

// opacity x 32768 rounded half away from zero (NaN gives 0; huge values are
// clamped so the result stays well inside int32).
inline int32_t opacityWeight(double opacity) {
    const double v = opacity * 32768.0;
    if (!(v > -1073741824.0)) return v != v ? 0 : -1073741824;
    if (v > 1073741824.0) return 1073741824;
    return static_cast<int32_t>(std::lround(v));
}

// d moved toward s with weight w (0..32767): d + ((s - d) x w + 16384) >> 15,
// the shift rounding toward minus infinity, saturated to 0..255.
inline uint8_t blendByte(int32_t d, int32_t s, int32_t w) {
    int32_t v = d + (((s - d) * w + 16384) >> 15);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// blendByte for a weight w that fits 16 bits, in 16-bit steps, which the
// compiler turns into vector instructions in fixed-count loops: with
// p = 2 (s - d) w, (p + 32768) >> 16 is the high half of p plus the top bit
// of its low half.
inline uint8_t blendByte16(int32_t d, int32_t s, int16_t w) {
    const int32_t p = static_cast<int32_t>(static_cast<int16_t>((s - d) * 2)) * w;
    const int32_t v = d + static_cast<int16_t>(p >> 16) + (static_cast<uint16_t>(p) >> 15);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Eight 16-bit lanes.
using CLanes16 = int16_t __attribute__((vector_size(16)));

// The lanes of a and b (b's numbered from 8) that mask names. Clang's
// shuffle takes constant lane numbers only: there the lanes are picked one by one.
inline CLanes16 shuffleLanes(CLanes16 a, CLanes16 b, CLanes16 mask) {
#if defined(__clang__)
    CLanes16 out;
    for (int32_t i = 0; i < 8; ++i) out[i] = mask[i] < 8 ? a[mask[i]] : b[mask[i] - 8];
    return out;
#else
    return __builtin_shuffle(a, b, mask);
#endif
}

// The 16-bit weights of eight pixels, `eight`, spread over the 32 byte lanes
// of those pixels in `lanes`: each weight in its pixel's four lanes, or with
// noAlpha in the first three and 0 in the alpha lane. Two unpacks and a
// double-word shuffle per 16 lanes, which SSE2 has.
inline void spreadWeights(const void* eight, int16_t* lanes, bool noAlpha) {
    CLanes16 w;
    std::memcpy(&w, eight, sizeof w);
    const CLanes16 low = shuffleLanes(w, w, CLanes16{0, 8, 1, 9, 2, 10, 3, 11});
    const CLanes16 high = shuffleLanes(w, w, CLanes16{4, 12, 5, 13, 6, 14, 7, 15});
    const int16_t a = noAlpha ? 0 : -1;
    const CLanes16 keep = {-1, -1, -1, a, -1, -1, -1, a};
    const CLanes16 first = {0, 1, 8, 9, 2, 3, 10, 11};
    const CLanes16 second = {4, 5, 12, 13, 6, 7, 14, 15};
    const CLanes16 spread[4] = {shuffleLanes(low, low, first) & keep, shuffleLanes(low, low, second) & keep,
                                shuffleLanes(high, high, first) & keep, shuffleLanes(high, high, second) & keep};
    std::memcpy(lanes, spread, sizeof spread);
}

// The four bytes of `dst` moved toward `src` with weight w.
inline void blendPixel(uint8_t* dst, const uint8_t* src, int32_t w) {
    for (int i = 0; i < 4; ++i) dst[i] = blendByte(dst[i], src[i], w);
}

// Red, green and blue of `dst` moved by floor((s - d) x k / 2^shift); the
// alpha byte keeps its value.
inline void blendColorBytes(uint8_t* dst, const uint8_t* src, int32_t k, int32_t shift) {
    for (int i = 0; i < 3; ++i) {
        const int64_t v = dst[i] + ((static_cast<int64_t>(src[i] - dst[i]) * k) >> shift);
        dst[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// The four bytes of ramp entry `index`; white for an index outside 0..255 or
// a ramp without a table.
inline const uint8_t* rampColor(const uint8_t* entries, int32_t index) {
    static const uint8_t kWhite[4] = {255, 255, 255, 255};
    if (!entries || index < 0 || index >= 256) return kWhite;
    return entries + index * 4;
}
inline const uint8_t* rampColor(const CColorRamp* ramp, int32_t index) {
    return rampColor(ramp ? ramp->entries : nullptr, index);
}

// A rectangle in bitmap pixels.
struct CBitmapRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const CBitmapRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const CBitmapRect& o) const { return !(*this == o); }
};

// A layer prepared for drawing at one visual scale (see prepareScaledLayer).
// The caller owns the record; it points into the layer and the ramp, which
// must outlive it.
struct CLayerBlit {
    int32_t width = 0;  // drawn size
    int32_t height = 0;
    int32_t offsetX = 0;  // of the pixels relative to the draw point
    int32_t offsetY = 0;
    double phaseX = 0.0;  // sampling geometry of the scaler
    double phaseY = 0.0;
    double ratio = 1.0;
    const uint8_t* entries = nullptr;          // ramp table of the layer's colour
    CImageTexturePage* texturePage = nullptr;  // set while the layer lives in an atlas page
    const CImageLayerData* layer = nullptr;    // the run-length layer to draw
    int32_t bytesPerPixel = 1;
    int32_t opacity = 0;       // 0..32768 weight, or 0..64 for atlas layers
    bool translucent = false;  // opacity below kOpaqueWeight
};

class CLinearBitmap {
public:
    CLinearBitmap() = default;
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;
    virtual ~CLinearBitmap();

    // Same size: nothing (the pixels stay, even with clear). A zero side
    // empties the bitmap; else new pixels, zeroed with clear. Never fails.
    [[nodiscard]] virtual CErrorTrace* create(int32_t width, int32_t height, bool clear);

    // Resizes dst to src's size, then copies every pixel.
    static void copy(CLinearBitmap& dst, const CLinearBitmap& src);
    // Resizes dst to src's size, then copies the rectangle (clamped to both
    // bitmaps) at the same place.
    static void copyFrom(CLinearBitmap& dst, const CLinearBitmap& src, const CBitmapRect& rect);
    // Copies `rect` of src (clamped to src) to dst at (rect.x + offsetX,
    // rect.y + offsetY), clipped to dst.
    static void clipBlitRect(CLinearBitmap& dst, const CLinearBitmap& src, int32_t offsetX, int32_t offsetY,
                             const CBitmapRect& rect);
    // Blends `rect` of src onto the same rectangle of dst at `opacity`. Nothing
    // when the sizes differ or the rectangle is empty; clamped to the bitmaps.
    static void drawScaledLayer(CLinearBitmap& dst, const CLinearBitmap& src, const CBitmapRect& rect, double opacity);
    // Whole-bitmap form of drawScaledLayer.
    static void blend(CLinearBitmap& dst, const CLinearBitmap& src, double opacity);

    // Fills `rect` (clipped by the caller) with ramp entry `index` and alpha
    // 255 at opacity x the ramp's opacity.
    static void blendRunScaled(CLinearBitmap& bitmap, const CBitmapRect& rect, const CColorRamp* ramp, int32_t index,
                               double opacity);
    // XORs every pixel of `rect` (clipped by the caller) with (red, green,
    // blue, alpha); a second call restores the pixels.
    static void xorRect(CLinearBitmap& bitmap, const CBitmapRect& rect, uint8_t alpha, uint8_t red, uint8_t green,
                        uint8_t blue);
    // Pixels x0..x1 inclusive of row y (clipped by the caller) toward (red,
    // green, blue, 255) with weight o; stored at kOpaqueWeight or more.
    static void fillRun(CLinearBitmap& bitmap, int32_t x0, int32_t x1, int32_t y, uint8_t red, uint8_t green,
                        uint8_t blue, int32_t o);
    // The same for pixels y0..y1 inclusive of column x.
    static void fillRunOpaque(CLinearBitmap& bitmap, int32_t x, int32_t y0, int32_t y1, uint8_t red, uint8_t green,
                              uint8_t blue, int32_t o);
    // Adds 16 to every byte below 240, alpha included.
    static void lighten(CLinearBitmap& bitmap);

    // Fills `blit` for drawing `layer` at visual scale `scale` with the colour
    // of `ramp`. Unless absoluteOpacity, opacity is multiplied by the ramp's.
    // A blit left with opacity 0 draws nothing.
    static void prepareScaledLayer(CLayerBlit& blit, const CImageLayer& layer, const CColorRamp* ramp,
                                   bool absoluteOpacity, double opacity, double scale);
    // Draws a prepared layer from its run-length block with its reference
    // point at (x, y), clipped to `clip` and to the bitmap. Layers still in an
    // atlas page are not drawn.
    static void blitLayer(CLinearBitmap& bitmap, const CLayerBlit& blit, int32_t x, int32_t y, const CBitmapRect& clip);

    uint8_t* pixels = nullptr;  // owned; null when empty
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;                     // width x 4
    CCoverageBuffer* rasterizer = nullptr;  // owned; made by the first brush line
    CArray<uint32_t> scratch;               // per-row table of the gradient fill
};

}  // namespace qel

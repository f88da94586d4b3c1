/*
 * Copies, blends, fills and XORs rectangles of 32-bit bitmaps, whose bytes run red, green, blue,
 * alpha, and draws run-coded image layers on them. Rectangles are handled as 64-bit half-open
 * edges (CEdges) and must lie inside the pixels by the time they reach fillRect, blendRect or
 * copyRect, which do no clipping of their own. A layer takes two steps: prepareScaledLayer fills a
 * CLayerBlit, then blitLayer walks the runs of the visible rows and picks a drawing function from
 * kPixelRuns for each run. A blit that refers to an atlas page is left alone by blitLayer.
 */
#include "Other/CLinearBitmap.h"

#include <algorithm>
#include <cstring>

#include "Other/CCoverageBuffer.h"
#include "Other/CImageLayer.h"

namespace qel {

namespace {

// A rectangle as half-open edges, wide enough that no sum overflows.
struct CEdges {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;

    bool empty() const { return right <= left || bottom <= top; }
};

// A negative width or height gives crossed edges, which empty reports. An x of 2147483647 with
// width 10 still adds up correctly in 64 bits.
CEdges edgesOf(const CBitmapRect& r) {
    return {r.x, r.y, static_cast<int64_t>(r.x) + r.width, static_cast<int64_t>(r.y) + r.height};
}

// Rectangles that do not meet give crossed edges: 0 to 10 and 20 to 30 give left 20 and right 10.
// Test the result with empty before using its width.
CEdges intersect(const CEdges& a, const CEdges& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

CEdges boundsOf(const CLinearBitmap& b) { return {0, 0, b.width, b.height}; }

uint8_t* pixelAt(CLinearBitmap& b, int64_t x, int64_t y) { return b.pixels + y * b.stride + x * 4; }
const uint8_t* pixelAt(const CLinearBitmap& b, int64_t x, int64_t y) { return b.pixels + y * b.stride + x * 4; }

// The run loops below take this many pixels at a time: a fixed count that
// the compiler turns into vector instructions.
constexpr int32_t kChunk = 4;
constexpr int32_t kChunkBytes = 4 * kChunk;

// The pixel c repeated over a chunk.
void repeatPixel(uint8_t* chunk, const uint8_t* c) {
    uint32_t pixel;
    memcpy(&pixel, c, 4);
    for (int32_t j = 0; j < kChunk; ++j) memcpy(chunk + 4 * j, &pixel, 4);
}

// Stores the pixel c at n pixels.
void storeRun(uint8_t* d, const uint8_t* c, int64_t n) {
    // With n = 10, two chunks of 4 are stored and then 2 single pixels; n of 0 or less stores
    // nothing.
    uint8_t chunk[kChunkBytes];
    repeatPixel(chunk, c);
    for (; n >= kChunk; n -= kChunk, d += kChunkBytes) memcpy(d, chunk, kChunkBytes);
    for (; n > 0; --n, d += 4) memcpy(d, c, 4);
}

// blendPixel over n pixels toward the pixels of s, or with kSame toward the
// one pixel s.
template <bool kSame>
void blendRun(uint8_t* d, const uint8_t* s, int64_t n, int32_t w) {
    // The chunk loop needs a weight that fits 16 bits. 32767 does; 32768 is changed by the cast,
    // so such weights go through blendPixel one pixel at a time.
    const int16_t w16 = static_cast<int16_t>(w);
    if (w16 != w) {
        for (; n > 0; --n, d += 4, s += kSame ? 0 : 4) blendPixel(d, s, w);
        return;
    }
    uint8_t same[kChunkBytes];
    if (kSame) repeatPixel(same, s);
    for (; n >= kChunk; n -= kChunk, d += kChunkBytes) {
        const uint8_t* from = kSame ? same : s;
        uint8_t out[kChunkBytes];
        for (int32_t j = 0; j < kChunkBytes; ++j) out[j] = blendByte16(d[j], from[j], w16);
        memcpy(d, out, kChunkBytes);
        if (!kSame) s += kChunkBytes;
    }
    for (; n > 0; --n, d += 4, s += kSame ? 0 : 4)
        for (int32_t i = 0; i < 4; ++i) d[i] = blendByte16(d[i], s[i], w16);
}

// Every pixel of the rectangle (inside the bitmap) toward `colour` (alpha
// 255) with weight o, stored at kOpaqueWeight or more.
void fillRect(CLinearBitmap& bitmap, const CEdges& e, const uint8_t* colour, int32_t o) {
    if (!bitmap.pixels || e.empty()) return;
    const uint8_t c[4] = {colour[0], colour[1], colour[2], 255};
    for (int64_t y = e.top; y < e.bottom; ++y) {
        uint8_t* d = pixelAt(bitmap, e.left, y);
        if (o >= kOpaqueWeight)
            storeRun(d, c, e.right - e.left);
        else
            blendRun<true>(d, c, e.right - e.left, o);
    }
}

// Blends the rectangle (inside both bitmaps) of src onto dst with weight o.
void blendRect(CLinearBitmap& dst, const CLinearBitmap& src, const CEdges& e, int32_t o) {
    for (int64_t y = e.top; y < e.bottom; ++y)
        blendRun<false>(pixelAt(dst, e.left, y), pixelAt(src, e.left, y), e.right - e.left, o);
}

// Copies the rectangle (inside src) of src to dst at the rectangle moved by
// (dx, dy) (inside dst).
void copyRect(CLinearBitmap& dst, const CLinearBitmap& src, const CEdges& e, int64_t dx, int64_t dy) {
    if (e.empty() || !dst.pixels || !src.pixels) return;
    // Must follow the empty test, since a negative width would turn into a huge size_t.
    const size_t rowBytes = static_cast<size_t>(e.right - e.left) * 4;
    for (int64_t y = e.top; y < e.bottom; ++y)
        memcpy(pixelAt(dst, e.left + dx, y + dy), pixelAt(src, e.left, y), rowBytes);
}

// Pixel-run operations: `count` destination pixels from the run's payload
// (already advanced past skipped pixels), blit opacity o, ramp table entries.
using PixelRunFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t count, int32_t o, const uint8_t* entries);

// 1 byte per pixel: the colour is entry 255, the payload the alpha.
void run1PartialOpaque(uint8_t* d, const uint8_t* s, int32_t n, int32_t, const uint8_t* entries) {
    const uint8_t* c = rampColor(entries, 255);
    for (int32_t i = 0; i < n; ++i, d += 4) blendColorBytes(d, c, s[i], 8);
}
// The shift follows the scale of the weight: alpha alone goes with 8, o alone with 15, and o x
// alpha with 8 + 15 = 23.
void run1PartialBlend(uint8_t* d, const uint8_t* s, int32_t n, int32_t o, const uint8_t* entries) {
    const uint8_t* c = rampColor(entries, 255);
    for (int32_t i = 0; i < n; ++i, d += 4) blendColorBytes(d, c, o * s[i], 23);
}
// Serves kinds 2 and 3 alike: a 1-byte pixel carries alpha alone, so a solid run needs nothing
// from its payload.
void run1SolidOpaque(uint8_t* d, const uint8_t*, int32_t n, int32_t, const uint8_t* entries) {
    storeRun(d, rampColor(entries, 255), n);
}
void run1SolidBlend(uint8_t* d, const uint8_t*, int32_t n, int32_t o, const uint8_t* entries) {
    const uint8_t* c = rampColor(entries, 255);
    for (int32_t i = 0; i < n; ++i, d += 4) blendColorBytes(d, c, o, 15);
}

// 2 bytes per pixel: level g picks the entry, alpha a follows it in kind 1.
void run2PartialOpaque(uint8_t* d, const uint8_t* s, int32_t n, int32_t, const uint8_t* entries) {
    for (int32_t i = 0; i < n; ++i, d += 4, s += 2) blendColorBytes(d, rampColor(entries, s[0]), s[1], 8);
}
// o loses 8 bits before the multiplication, which keeps the product on the scale of o: 16384 >> 8
// is 64, and 64 x 255 = 16320.
void run2PartialBlend(uint8_t* d, const uint8_t* s, int32_t n, int32_t o, const uint8_t* entries) {
    for (int32_t i = 0; i < n; ++i, d += 4, s += 2) blendPixel(d, rampColor(entries, s[0]), (o >> 8) * s[1]);
}
// Reads one level byte per pixel, half of what kind 1 uses; runOpaqueSize has to agree with this,
// as blitLayer steps over the payload by that size.
void run2OpaqueOpaque(uint8_t* d, const uint8_t* s, int32_t n, int32_t, const uint8_t* entries) {
    for (int32_t i = 0; i < n; ++i, d += 4) memcpy(d, rampColor(entries, s[i]), 4);
}
void run2OpaqueBlend(uint8_t* d, const uint8_t* s, int32_t n, int32_t o, const uint8_t* entries) {
    for (int32_t i = 0; i < n; ++i, d += 4) blendPixel(d, rampColor(entries, s[i]), o);
}
void run2SameOpaque(uint8_t* d, const uint8_t* s, int32_t n, int32_t, const uint8_t* entries) {
    storeRun(d, rampColor(entries, s[0]), n);
}
void run2SameBlend(uint8_t* d, const uint8_t* s, int32_t n, int32_t o, const uint8_t* entries) {
    const uint8_t* c = rampColor(entries, s[0]);
    for (int32_t i = 0; i < n; ++i, d += 4) blendColorBytes(d, c, o, 15);
}

// 4 bytes per pixel: the payload holds the pixels, byte 3 the alpha.
void run4PartialOpaque(uint8_t* d, const uint8_t* s, int32_t n, int32_t, const uint8_t*) {
    for (int32_t i = 0; i < n; ++i, d += 4, s += 4) blendPixel(d, s, s[3] * 128);
}
void run4PartialBlend(uint8_t* d, const uint8_t* s, int32_t n, int32_t o, const uint8_t*) {
    for (int32_t i = 0; i < n; ++i, d += 4, s += 4) blendPixel(d, s, (o >> 8) * s[3]);
}
void run4OpaqueOpaque(uint8_t* d, const uint8_t* s, int32_t n, int32_t, const uint8_t*) {
    memcpy(d, s, static_cast<size_t>(n) * 4);
}
void run4OpaqueBlend(uint8_t* d, const uint8_t* s, int32_t n, int32_t o, const uint8_t*) {
    blendRun<false>(d, s, n, o);
}
void run4SameOpaque(uint8_t* d, const uint8_t* s, int32_t n, int32_t, const uint8_t*) {
    // Alpha becomes 255 whatever byte 3 of the payload holds, while run4OpaqueOpaque copies that
    // byte.
    const uint8_t c[4] = {s[0], s[1], s[2], 255};
    storeRun(d, c, n);
}
void run4SameBlend(uint8_t* d, const uint8_t* s, int32_t n, int32_t o, const uint8_t*) { blendRun<true>(d, s, n, o); }

// [bytes per pixel 1/2/4][translucent][kind]; kind 0 is never drawn.
constexpr PixelRunFn kPixelRuns[3][2][4] = {
    {{nullptr, run1PartialOpaque, run1SolidOpaque, run1SolidOpaque},
     {nullptr, run1PartialBlend, run1SolidBlend, run1SolidBlend}},
    {{nullptr, run2PartialOpaque, run2OpaqueOpaque, run2SameOpaque},
     {nullptr, run2PartialBlend, run2OpaqueBlend, run2SameBlend}},
    {{nullptr, run4PartialOpaque, run4OpaqueOpaque, run4SameOpaque},
     {nullptr, run4PartialBlend, run4OpaqueBlend, run4SameBlend}},
};

// Reads byte by byte as little-endian, so p needs no alignment; the row offsets lie at 2 + 4 x row
// in the block.
uint32_t linearBitmapReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// The bitmap owns both its pixels and its rasterizer.
CLinearBitmap::~CLinearBitmap() {
    delete[] pixels;
    delete rasterizer;
}

// An unchanged size keeps the buffer and its content, whatever clear says. For a new buffer
// without clear, the pixels are uninitialised and must be written before they are read. A width or
// height of 0 or less empties the bitmap, with null pixels and all sizes 0.
CErrorTrace* CLinearBitmap::create(int32_t w, int32_t h, bool clear) {
    if (w == width && h == height) return nullptr;
    delete[] pixels;
    // Nulled before the size test, so the empty case leaves no pointer to freed memory.
    pixels = nullptr;
    if (w <= 0 || h <= 0) {
        width = height = stride = 0;
        return nullptr;
    }
    width = w;
    height = h;
    stride = w * 4;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
    pixels = clear ? new uint8_t[bytes]() : new uint8_t[bytes];
    return nullptr;
}

void CLinearBitmap::copy(CLinearBitmap& dst, const CLinearBitmap& src) {
    if (&dst == &src) return;
    if (CErrorTrace* trace = dst.create(src.width, src.height, false)) {
        errorTraceFree(trace);
        return;
    }
    if (!dst.pixels || !src.pixels || dst.width != src.width || dst.height != src.height) return;
    // Equal strides allow one block copy; otherwise the rows are copied one by one.
    if (dst.stride == src.stride) {
        memcpy(dst.pixels, src.pixels, static_cast<size_t>(src.stride) * static_cast<size_t>(src.height));
        return;
    }
    copyRect(dst, src, boundsOf(src), 0, 0);
}

// Copies the part of rect inside src to the same place in dst, after resizing dst to match src.
// After a change of size, pixels outside rect have no defined value until the caller writes them.
void CLinearBitmap::copyFrom(CLinearBitmap& dst, const CLinearBitmap& src, const CBitmapRect& rect) {
    if (&dst == &src) return;
    if (CErrorTrace* trace = dst.create(src.width, src.height, false)) {
        errorTraceFree(trace);
        return;
    }
    if (!dst.pixels || !src.pixels) return;
    if (dst.stride == src.stride && dst.height == src.height && rect.x == 0 && rect.y == 0 && rect.width == src.width &&
        rect.height == src.height) {
        memcpy(dst.pixels, src.pixels, static_cast<size_t>(src.stride) * static_cast<size_t>(src.height));
        return;
    }
    copyRect(dst, src, intersect(edgesOf(rect), intersect(boundsOf(dst), boundsOf(src))), 0, 0);
}

void CLinearBitmap::clipBlitRect(CLinearBitmap& dst, const CLinearBitmap& src, int32_t offsetX, int32_t offsetY,
                                 const CBitmapRect& rect) {
    if (&dst == &src) return;
    CEdges e = intersect(edgesOf(rect), boundsOf(src));
    // The destination bounds in source coordinates.
    const CEdges dstInSrc = {-static_cast<int64_t>(offsetX), -static_cast<int64_t>(offsetY),
                             static_cast<int64_t>(dst.width) - offsetX, static_cast<int64_t>(dst.height) - offsetY};
    // With offsetX 30 and a dst 100 wide, dstInSrc runs from -30 to 70, so source columns 0 to 69
    // can land in columns 30 to 99. dst is not resized.
    e = intersect(e, dstInSrc);
    copyRect(dst, src, e, offsetX, offsetY);
}

// Works pixel for pixel at the same position and draws nothing when the sizes differ. Weights up
// to kInvisibleWeight are skipped, those from kOpaqueWeight up become a plain copy, and those
// between are blended.
void CLinearBitmap::drawScaledLayer(CLinearBitmap& dst, const CLinearBitmap& src, const CBitmapRect& rect,
                                    double opacity) {
    if (rect.width < 1 || dst.width != src.width || dst.height != src.height || &dst == &src) return;
    const int32_t o = opacityWeight(opacity);
    if (o <= kInvisibleWeight) return;
    if (o >= kOpaqueWeight) {
        copyFrom(dst, src, rect);
        return;
    }
    if (!dst.pixels || !src.pixels) return;
    const CEdges e = intersect(edgesOf(rect), boundsOf(src));
    if (!e.empty()) blendRect(dst, src, e, o);
}

// Equal sizes are required, which makes the bounds of src valid for dst as well, so no clipping is
// needed.
void CLinearBitmap::blend(CLinearBitmap& dst, const CLinearBitmap& src, double opacity) {
    if (src.width < 1 || dst.width != src.width || dst.height != src.height || &dst == &src) return;
    const int32_t o = opacityWeight(opacity);
    if (o <= kInvisibleWeight) return;
    if (o >= kOpaqueWeight) {
        copy(dst, src);
        return;
    }
    if (dst.pixels && src.pixels) blendRect(dst, src, boundsOf(src), o);
}

void CLinearBitmap::blendRunScaled(CLinearBitmap& bitmap, const CBitmapRect& rect, const CColorRamp* ramp,
                                   int32_t index, double opacity) {
    const int32_t o = opacityWeight(opacity * (ramp ? ramp->opacity : 1.0));
    if (o <= kInvisibleWeight) return;
    // Callers clip; the clamp only keeps a stray rectangle inside the pixels.
    fillRect(bitmap, intersect(edgesOf(rect), boundsOf(bitmap)), rampColor(ramp, index), o);
}

// Applying the same mask a second time restores the pixels; an alpha of 0 leaves the alpha bytes
// as they are.
void CLinearBitmap::xorRect(CLinearBitmap& bitmap, const CBitmapRect& rect, uint8_t alpha, uint8_t red, uint8_t green,
                            uint8_t blue) {
    const CEdges e = intersect(edgesOf(rect), boundsOf(bitmap));
    if (!bitmap.pixels || e.empty()) return;
    const uint8_t mask[4] = {red, green, blue, alpha};
    for (int64_t y = e.top; y < e.bottom; ++y) {
        uint8_t* d = pixelAt(bitmap, e.left, y);
        for (int64_t x = e.left; x < e.right; ++x, d += 4)
            for (int i = 0; i < 4; ++i) d[i] ^= mask[i];
    }
}

// Draws row y from x0 to x1, both included; x1 < x0 draws nothing. The + 1 that makes the end
// half-open is done in 64 bits, so x1 = 2147483647 does not overflow.
void CLinearBitmap::fillRun(CLinearBitmap& bitmap, int32_t x0, int32_t x1, int32_t y, uint8_t red, uint8_t green,
                            uint8_t blue, int32_t o) {
    if (x1 < x0) return;
    const uint8_t colour[4] = {red, green, blue, 255};
    fillRect(bitmap, intersect({x0, y, static_cast<int64_t>(x1) + 1, static_cast<int64_t>(y) + 1}, boundsOf(bitmap)),
             colour, o);
}

// Draws column x from y0 to y1, both included, with o used as in fillRun.
void CLinearBitmap::fillRunOpaque(CLinearBitmap& bitmap, int32_t x, int32_t y0, int32_t y1, uint8_t red, uint8_t green,
                                  uint8_t blue, int32_t o) {
    if (y1 < y0) return;
    const uint8_t colour[4] = {red, green, blue, 255};
    fillRect(bitmap, intersect({x, y0, static_cast<int64_t>(x) + 1, static_cast<int64_t>(y1) + 1}, boundsOf(bitmap)),
             colour, o);
}

// Works on all four bytes of a pixel, alpha included. The limit of 240 prevents wrapping: 239
// becomes 255, while 240 and above stay.
void CLinearBitmap::lighten(CLinearBitmap& bitmap) {
    if (!bitmap.pixels) return;
    for (int32_t y = 0; y < bitmap.height; ++y) {
        uint8_t* d = pixelAt(bitmap, 0, y);
        for (int32_t i = 0; i < bitmap.width * 4; ++i)
            if (d[i] < 240) d[i] = static_cast<uint8_t>(d[i] + 16);
    }
}

// Chooses the atlas page when the provider can supply it, else the layer's own runs. blit keeps
// plain pointers to the page, the layer and the ramp's entries, so these must outlive its use.
// Size and offsets are filled in even when the size leaves nothing to draw.
void CLinearBitmap::prepareScaledLayer(CLayerBlit& blit, const CImageLayer& layer, const CColorRamp* ramp,
                                       bool absoluteOpacity, double opacity, double scale) {
    blit = CLayerBlit();
    if (!absoluteOpacity) opacity *= ramp ? ramp->opacity : 1.0;
    // Written as a negated >= so that a NaN opacity returns too.
    if (!(opacity >= 0.005)) return;

    const CScaledGeometry g = CImageLayer::scaledGeometry(layer, scale);
    blit.width = g.width;
    blit.height = g.height;
    blit.offsetX = g.offsetX;
    blit.offsetY = g.offsetY;
    blit.phaseX = g.phaseX;
    blit.phaseY = g.phaseY;
    blit.ratio = g.ratio;
    if (g.width <= 0 || g.height <= 0) return;

    blit.entries = ramp ? ramp->entries : nullptr;
    blit.bytesPerPixel = layer.bytesPerPixel;
    if (layer.page >= 0 && layer.provider) {
        if (CImageTexturePage* page = layer.provider->getTexturePage(layer.page)) {
            blit.texturePage = page;
            // For a page, opacity runs from 0 to 64, so 0.5 gives 32; for runs it is a weight from
            // opacityWeight. texturePage tells which scale applies.
            blit.opacity = static_cast<int32_t>(std::lround(std::min(opacity, 1.0) * 64.0));
            return;
        }
    }
    blit.layer = &layer;
    blit.opacity = opacityWeight(opacity);
    blit.translucent = blit.opacity < kOpaqueWeight;
}

// Draws one destination pixel per run pixel, without scaling. Positions are compared with the
// block's size before they are read, so a block that is cut short ends the row or the whole
// drawing early.
void CLinearBitmap::blitLayer(CLinearBitmap& bitmap, const CLayerBlit& blit, int32_t x, int32_t y,
                              const CBitmapRect& clip) {
    if (blit.opacity < 1 || blit.texturePage || !blit.layer || !bitmap.pixels) return;
    const int32_t bpp = blit.bytesPerPixel;
    if (bpp != 1 && bpp != 2 && bpp != 4) return;

    const int64_t left = static_cast<int64_t>(x) + blit.offsetX;
    const int64_t top = static_cast<int64_t>(y) + blit.offsetY;
    const CEdges drawn = {left, top, left + blit.width, top + blit.height};
    const CEdges e = intersect(drawn, intersect(edgesOf(clip), boundsOf(bitmap)));
    if (e.empty()) return;

    const uint8_t* block = blit.layer->runData();
    const int64_t blockBytes = blit.layer->runBytes();
    if (!block || blockBytes < 2) return;
    // The block starts with a 16-bit row count, followed by one 32-bit offset per row, counted
    // from the start of the block. The offset of row 3 is at 2 + 4 x 3 = 14.
    const int64_t rowCount = block[0] | block[1] << 8;

    // Payload of a run: length x perPixel[kind] + once[kind] bytes.
    const int32_t s = runOpaqueSize(bpp);
    // Kind 1 carries bpp bytes per pixel, kind 2 s bytes per pixel, kind 3 s bytes once for the
    // whole run, and kind 0 nothing.
    const int64_t perPixel[4] = {0, bpp, s, 0};
    const int64_t once[4] = {0, 0, 0, s};
    const PixelRunFn(&ops)[4] = kPixelRuns[bpp == 1 ? 0 : bpp == 2 ? 1 : 2][blit.translucent ? 1 : 0];

    // Visible columns and rows in layer coordinates. A row's runs end at the
    // layer's width: a wider drawn size (another scale) must not read on into
    // the next row's codes.
    const int64_t colBegin = e.left - left;
    const int64_t colEnd = std::min<int64_t>(e.right - left, blit.layer->width);
    for (int64_t r = e.top - top; r < e.bottom - top && r < rowCount; ++r) {
        const int64_t entry = 2 + 4 * r;
        if (entry + 4 > blockBytes) break;
        int64_t pos = linearBitmapReadU32(block + entry);
        // Offset 0 marks a row without runs; no run can start there, since the row count occupies
        // it.
        if (pos == 0) continue;
        int64_t col = 0;
        // A run of length 0 does not advance col, but its code byte advances pos, so the loop
        // still ends.
        while (col < colEnd && pos < blockBytes) {
            // Bits 0 and 1 are the kind, bit 2 announces a second byte, and the rest is the
            // length: up to 31 in one byte, up to 8191 in two. 0x2A means 5 pixels of kind 2; 0x25
            // 0x03 makes 805, which is 100 pixels of kind 1.
            int32_t code = block[pos++];
            if (code & 4) {
                if (pos >= blockBytes) break;
                code |= block[pos++] << 8;
            }
            const int32_t kind = code & 3;
            const int64_t length = code >> 3;
            const int64_t payload = length * perPixel[kind] + once[kind];
            if (payload > blockBytes - pos) break;
            // Clips the run to the visible columns. A kind 1 run over columns 10 to 29 with 15 to
            // 24 visible skips 5 x bpp payload bytes and draws 10 pixels. For kind 3 perPixel is
            // 0, so the pointer stays on the one stored pixel.
            const int64_t from = std::max(col, colBegin);
            const int64_t to = std::min(col + length, colEnd);
            // Kind 0 has a null function: it moves col on and leaves the destination pixels as
            // they are.
            if (to > from && ops[kind]) {
                ops[kind](pixelAt(bitmap, left + from, top + r), block + pos + (from - col) * perPixel[kind],
                          static_cast<int32_t>(to - from), blit.opacity, blit.entries);
            }
            col += length;
            pos += payload;
        }
    }
}

}  // namespace qel

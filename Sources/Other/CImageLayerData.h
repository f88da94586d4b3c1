// One pixel plane of an image layer at one scale: its geometry and its pixels,
// either run-length coded own pixels or a place in an atlas page.
//
// Run-length block (little-endian): u16 row count, one u32 per row (offset of
// the row's first code from the block start, 0 for a fully transparent row),
// then per row runs that cover the width. A code is one byte, kind + length x 8
// (length 1 to 31), or a u16, kind + 4 + length x 8 (length up to
// kRunMaxLength), followed by the run's payload.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"

namespace qel {

// Run kinds: alpha below 4; alpha 4 to 253, each pixel stored whole; alpha 254
// or 255, each pixel's opaque bytes stored; opaque, one pixel for the run.
constexpr int32_t kRunTransparent = 0;
constexpr int32_t kRunPartial = 1;
constexpr int32_t kRunOpaque = 2;
constexpr int32_t kRunOpaqueSame = 3;
constexpr int32_t kRunMaxLength = 8191;
constexpr int32_t kRunShortMaxLength = 31;

// Bytes stored per pixel of an opaque run: red, green, blue and 255 for 4-byte
// layers, the level byte for 2-byte layers, nothing for 1-byte layers.
inline int32_t runOpaqueSize(int32_t bytesPerPixel) { return bytesPerPixel == 4 ? 4 : bytesPerPixel == 2 ? 1 : 0; }

class CImageLayerData {
public:
    CImageLayerData() = default;
    CImageLayerData(const CImageLayerData&) = delete;
    CImageLayerData& operator=(const CImageLayerData&) = delete;

    double scale = 1.0;  // layer pixels per logical pixel
    double invScale = 1.0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t offsetX = 0;  // of the stored pixels inside the nominal box
    int32_t offsetY = 0;
    int32_t extraWidth = 0;  // nominal box = (width + extraWidth) x (height + extraHeight)
    int32_t extraHeight = 0;
    int32_t alignFlags = 0;  // bits 0-1 horizontal, 2-3 vertical: 0 start, 1 centre, 2 end
    int32_t level = 128;     // reference level 0..255
    double advance = 0.0;    // glyph advance in layer pixels
    int32_t bytesPerPixel = 1;
    CByteBuffer pixels;                     // run-length block when page < 0, raw rows while waiting for an atlas place
    const uint8_t* directPixels = nullptr;  // run-length block in the loading stream's memory (not owned)
    int32_t directBytes = 0;                // size of the block at directPixels
    int32_t page = -1;                      // -1: own pixels; else atlas page index
    int32_t pageX = 0;
    int32_t pageY = 0;

    // Default geometry, 1-byte pixels, no page, own pixels freed.
    void reset();

    // The run-length block in use: the loading stream's memory when set, else
    // the own pixels.
    const uint8_t* runData() const { return directPixels ? directPixels : pixels.data(); }
    int32_t runBytes() const { return directPixels ? directBytes : pixels.size(); }

    // Null when the run-length block is well formed for width, height and
    // bytesPerPixel: every code and payload inside the block, the runs of each
    // row covering the width exactly. An empty block is accepted for an empty
    // pixel area.
    [[nodiscard]] CErrorTrace* checkRuns() const;
    // Expands the run-length block into `height` rows of width x bytesPerPixel
    // bytes, `stride` bytes apart: transparent pixels as zero bytes, opaque
    // pixels with alpha 255. False for a malformed block (dest then partly
    // written).
    bool decodeRuns(uint8_t* dest, int32_t stride) const;

    // The layer-data record: double scale, s16 width, height, offsetX, offsetY,
    // extraWidth, extraHeight, alignFlags, level, double advance, s16
    // bytesPerPixel, s16 page; then s16 pageX, pageY (page >= 0) or a data item
    // holding the run-length block (page < 0). Fields out of range and
    // malformed blocks are refused. On failure the record is reset. A stream
    // with direct data is not copied: directPixels points into it.
    [[nodiscard]] CErrorTrace* load(CInputStream& stream);
    // Moves past one record.
    [[nodiscard]] static CErrorTrace* skip(CInputStream& stream);
    // Writes the record; the pixel item holds the block in use (runData).
    [[nodiscard]] CErrorTrace* save(COutputStream& stream) const;
};

}  // namespace qel

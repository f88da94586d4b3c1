// Round pens for antialiased lines and dots: the coverage of a disc of one pen
// width, pre-rendered at every sub-pixel position so that a stamp is placed at
// a fractional position by picking the matching stamp.
//
// Stamp layout: a square 8-bit image of (size << subpixelBits) bytes per side,
// rows top first (0 = outside the disc, 255 = fully covered). The stamp for the
// sub-position (fx, fy) takes columns fx * size onward and rows fy * size
// onward, size x size bytes.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"

namespace qel {

class CBrush {
public:
    // Largest stamp side; wider pens are drawn with a disc of radius 7.5.
    static constexpr int32_t kMaxSize = 16;
    // Sub-pixel bits of the brushes of the cache (16 positions per axis).
    static constexpr int32_t kCacheSubpixelBits = 4;
    // Most sub-pixel bits rendered or loaded; render() with more (or fewer
    // than 0) leaves an empty brush.
    static constexpr int32_t kMaxSubpixelBits = 8;

    CBrush() = default;
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    // The process-wide brush of exactly this width, rendered with
    // kCacheSubpixelBits on first demand. Any thread; the brush is never
    // changed or freed afterwards, so it is read without a lock.
    static CBrush* getCache(double width);

    // Renders the stamps of a pen `width` pixels across. A negative width
    // renders as 0 (one empty pixel).
    void render(int32_t subpixelBits, double width);
    // One size x size coverage stamp of a disc `width` across centred at
    // (centreX, centreY), in pixels from the cell's top-left corner, written
    // to `buffer` with rows `rowStride` bytes apart.
    static void renderCell(int32_t size, uint8_t* buffer, int32_t rowStride, double width, double centreX,
                           double centreY);

    // Stream form: double center, double width, i32 size, i32 subpixelBits,
    // then the stamps as one data item. From a stream that offers its memory
    // (getDirectData) the stamps are used in place and must outlive the
    // brush; otherwise they are copied. On failure the brush is unchanged.
    [[nodiscard]] CErrorTrace* load(CInputStream& stream);
    [[nodiscard]] CErrorTrace* save(COutputStream& stream) const;

    // Centre of the disc from the top-left pixel centre of the stamp for
    // sub-position (0, 0).
    double getCenter() const { return m_center; }
    double getWidth() const { return m_width; }
    int32_t getSize() const { return m_size; }
    int32_t getSubpixelBits() const { return m_subpixelBits; }
    // The stamp image (in the loaded stream's memory when taken in place).
    const uint8_t* getStamps() const { return m_directStamps ? m_directStamps : m_stamps.data(); }
    int32_t getStampBytes() const { return stampBytes(m_size, m_subpixelBits); }
    bool isInPlace() const { return m_directStamps != nullptr; }

private:
    static int32_t stampBytes(int32_t size, int32_t subpixelBits) {
        if (size <= 0 || subpixelBits < 0 || subpixelBits > kMaxSubpixelBits) return 0;
        const int32_t side = size << subpixelBits;
        return side * side;
    }

    double m_center = 0.0;
    CByteBuffer m_stamps;
    const uint8_t* m_directStamps = nullptr;
    double m_width = 0.0;
    int32_t m_size = 0;
    int32_t m_subpixelBits = 0;
};

}  // namespace qel

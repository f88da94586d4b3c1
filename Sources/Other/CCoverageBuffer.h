// The rasteriser's workspace: 8-bit coverage rows with a 16-pixel margin on
// the left and top, into which brush stamps are combined by maximum before
// the covered pixels are blended. Owned by the bitmap it draws into.
#pragma once

#include <cstdint>
#include <cstring>

namespace qel {

class CCoverageBuffer {
public:
    CCoverageBuffer() = default;
    CCoverageBuffer(const CCoverageBuffer&) = delete;
    CCoverageBuffer& operator=(const CCoverageBuffer&) = delete;
    ~CCoverageBuffer();

    // Row layout: int32 start, int32 end (exclusive; start -1 = no coverage),
    // then width + 32 coverage bytes; index i is bitmap column i - 16, buffer
    // row j bitmap row j - 16.
    static constexpr int32_t kMargin = 16;
    static constexpr int32_t kHeaderBytes = 8;

    // Makes the buffer fit a bitmap of width x height: when the size differs,
    // the old rows are freed and (width + 40) x (height + 32) bytes taken.
    // A zero or negative side leaves no buffer.
    void resize(int32_t bitmapWidth, int32_t bitmapHeight);

    // Rows in the buffer (height + 32), 0 without a buffer.
    int32_t rowCount() const { return buffer ? height + 2 * kMargin : 0; }
    uint8_t* row(int32_t j) const { return buffer + static_cast<size_t>(j) * static_cast<size_t>(rowStride); }
    // The coverage bytes of row j.
    uint8_t* bytes(int32_t j) const { return row(j) + kHeaderBytes; }

    // The header ints may be unaligned (rowStride is width + 40).
    static int32_t rowStart(const uint8_t* r) {
        int32_t v;
        std::memcpy(&v, r, 4);
        return v;
    }
    static int32_t rowEnd(const uint8_t* r) {
        int32_t v;
        std::memcpy(&v, r + 4, 4);
        return v;
    }
    static void setRowStart(uint8_t* r, int32_t v) { std::memcpy(r, &v, 4); }
    static void setRowEnd(uint8_t* r, int32_t v) { std::memcpy(r + 4, &v, 4); }

    const uint8_t* stamps = nullptr;  // the brush's stamps, set per path
    int32_t stampPitch = 0;           // size x 2^subpixelBits
    int32_t stampSize = 0;
    int32_t subpixelBits = 0;
    int32_t subpixelMask = 0;
    int32_t fractionShift = 0;  // 20 - subpixelBits
    int32_t width = 0;          // of the bitmap the buffer was made for
    int32_t height = 0;
    uint8_t* buffer = nullptr;  // owned: height + 32 rows of rowStride bytes
    int32_t rowStride = 0;      // width + 40
};

}  // namespace qel

/*
 * Allocates and frees the coverage rows, replacing them only when the bitmap's size changes.
 */
#include "Other/CCoverageBuffer.h"

namespace qel {

CCoverageBuffer::~CCoverageBuffer() {
    delete[] buffer;
    buffer = nullptr;
}

void CCoverageBuffer::resize(int32_t bitmapWidth, int32_t bitmapHeight) {
    if (bitmapWidth < 0) bitmapWidth = 0;
    if (bitmapHeight < 0) bitmapHeight = 0;
    if (buffer && bitmapWidth == width && bitmapHeight == height) return;
    delete[] buffer;
    buffer = nullptr;
    width = bitmapWidth;
    height = bitmapHeight;
    rowStride = 0;
    if (bitmapWidth == 0 || bitmapHeight == 0) return;
    rowStride = bitmapWidth + kHeaderBytes + 2 * kMargin;
    // A 100 x 50 bitmap takes 82 rows of 140 bytes, 11480 in all. The bytes and row headers are
    // left uninitialised.
    buffer = new uint8_t[static_cast<size_t>(rowStride) * static_cast<size_t>(bitmapHeight + 2 * kMargin)];
}

}  // namespace qel

#include "Other/CRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Other/CBrush.h"
#include "Other/CCoverageBuffer.h"
#include "Other/CHairline.h"

namespace qel {

namespace {

constexpr int32_t kMargin = CCoverageBuffer::kMargin;
// Keeps stamp corners strictly inside the box, so floor() never leaves it.
constexpr double kBoxInset = 0.00001;
constexpr double kFixedOne = static_cast<double>(int64_t{1} << CRasterizer::kFixedBits);
// Bound on the stamps of one segment (a pen far thinner than a pixel).
constexpr double kMaxStampsPerSegment = 1 << 22;

constexpr int32_t kLeft = 8;
constexpr int32_t kRight = 4;
constexpr int32_t kTop = 2;
constexpr int32_t kBottom = 1;

int32_t xCode(const CClipBox& box, double x) { return x < box.xmin ? kLeft : x > box.xmax ? kRight : 0; }
int32_t yCode(const CClipBox& box, double y) { return y < box.ymin ? kTop : y > box.ymax ? kBottom : 0; }

bool isFinite(double a, double b, double c, double d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// A brush the stamping can use: stamps present and a stamp no wider than the
// buffer's margin.
bool isDrawable(const CBrush& brush) {
    const int32_t bits = brush.getSubpixelBits();
    return brush.getSize() >= 1 && brush.getSize() <= kMargin && bits >= 0 && bits <= CBrush::kMaxSubpixelBits &&
           brush.getStampBytes() > 0 && brush.getWidth() > 0.0 && std::isfinite(brush.getWidth()) &&
           std::isfinite(brush.getCenter());
}

// Stamps the brush along the path given by pointAt(i) for i in 0..count-1;
// stamps that cannot reach the buffer rows [bandTop, bandBottom) are left out
// (the path and its stamp count stay the same).
template <typename PointAt>
int32_t rasterPath(CCoverageBuffer& buf, int32_t count, const PointAt& pointAt, const CBrush& brush, int32_t offsetX,
                   int32_t offsetY, int32_t bandTop = INT32_MIN, int32_t bandBottom = INT32_MAX) {
    if (!buf.buffer) return 0;
    for (int32_t j = 0, rows = buf.rowCount(); j < rows; ++j) CCoverageBuffer::setRowStart(buf.row(j), -1);
    if (count < 2 || !isDrawable(brush)) return 0;

    const int32_t size = brush.getSize();
    buf.stamps = brush.getStamps();
    buf.subpixelBits = brush.getSubpixelBits();
    buf.stampSize = size;
    buf.stampPitch = size << buf.subpixelBits;
    buf.subpixelMask = (1 << buf.subpixelBits) - 1;
    buf.fractionShift = CRasterizer::kFixedBits - buf.subpixelBits;

    CClipBox box;
    box.xmin = kBoxInset;
    box.ymin = kBoxInset;
    box.xmax = buf.width - size + 2 * kMargin - kBoxInset;
    box.ymax = buf.height - size + 2 * kMargin - kBoxInset;

    // Puts the stamp's centre on the point.
    const double shiftX = offsetX + kMargin - brush.getCenter();
    const double shiftY = offsetY + kMargin - brush.getCenter();
    const double perLength = CRasterizer::kStampsPerWidth / brush.getWidth();
    // A stamp at row y covers rows floor(y) to floor(y) + size - 1; one row
    // more each way covers the drift of the rounded steps.
    const auto reaches = [&](double top, double bottom) {
        return bottom + size + 1.0 >= bandTop && top - 2.0 < bandBottom;
    };

    int32_t stamps = 0;
    double endX = 0.0;
    double endY = 0.0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const CPathPoint a = pointAt(i);
        const CPathPoint b = pointAt(i + 1);
        double x0 = a.x + shiftX, y0 = a.y + shiftY, x1 = b.x + shiftX, y1 = b.y + shiftY;
        const bool rejected =
            !isFinite(x0, y0, x1, y1) || CRasterizer::clipSegment(box, x0, y0, x1, y1) || !isFinite(x0, y0, x1, y1);
        if (rejected) {
            if (i + 2 == count) return stamps;  // the last segment: no closing stamp
            continue;
        }
        const double dx = x1 - x0;
        const double dy = y1 - y0;
        double n = std::floor(std::sqrt(dx * dx + dy * dy) * perLength);
        if (!(n >= 1.0)) n = 1.0;
        if (n > kMaxStampsPerSegment) n = kMaxStampsPerSegment;
        if (reaches(std::min(y0, y1), std::max(y0, y1)))
            CRasterizer::stampBrush(buf, static_cast<int64_t>(std::floor(x0 * kFixedOne)),
                                    static_cast<int64_t>(std::floor(y0 * kFixedOne)), std::llround(dx * kFixedOne / n),
                                    std::llround(dy * kFixedOne / n), static_cast<int32_t>(n), bandTop, bandBottom);
        stamps += static_cast<int32_t>(n);
        endX = x1;
        endY = y1;
    }
    if (reaches(endY, endY))
        CRasterizer::stampBrush(buf, static_cast<int64_t>(std::floor(endX * kFixedOne)),
                                static_cast<int64_t>(std::floor(endY * kFixedOne)), 0, 0, 1, bandTop, bandBottom);
    return stamps + 1;
}

// Merges one stamp row of `size` bytes at column x0 into a coverage row,
// keeping one run [start, end) whose bytes are the maximum of all stamps.
void mergeRow(uint8_t* row, const uint8_t* src, int32_t x0, int32_t size) {
    uint8_t* bytes = row + CCoverageBuffer::kHeaderBytes;
    const int32_t start = CCoverageBuffer::rowStart(row);
    const int32_t end = CCoverageBuffer::rowEnd(row);
    const int32_t x1 = x0 + size;
    int32_t maxFrom = x0;  // columns [maxFrom, maxTo) take the maximum, the rest of the stamp is copied
    int32_t maxTo = x0;
    if (start < 0) {
        CCoverageBuffer::setRowStart(row, x0);
        CCoverageBuffer::setRowEnd(row, x1);
    } else if (x0 < start) {
        std::memset(bytes + x0, 0, static_cast<size_t>(start - x0));
        CCoverageBuffer::setRowStart(row, x0);
        maxTo = x1;
    } else if (x1 <= end) {
        maxTo = x1;
    } else if (x0 < end) {
        maxTo = end;
        CCoverageBuffer::setRowEnd(row, x1);
    } else {
        std::memset(bytes + end, 0, static_cast<size_t>(x0 - end));
        CCoverageBuffer::setRowEnd(row, x1);
    }
    // Stored unconditionally: no branch to mispredict.
    for (int32_t x = maxFrom; x < maxTo; ++x) bytes[x] = std::max(bytes[x], src[x - x0]);
    for (int32_t x = maxTo; x < x1; ++x) bytes[x] = src[x - x0];
}

// Sixteen byte lanes.
using CBytes16 = uint8_t __attribute__((vector_size(16)));

// mergeRow over 16 bytes at once: `stamp` is the stamp row with its lanes
// past the stamp's size zeroed, and row must have 32 bytes from x0 and the
// stamp row 16 readable. Bytes outside the run are free, so the parts the
// run gains are cleared 16 at a time; then the maximum of the 16 lanes, the
// zeroed ones leaving their bytes as they are.
void mergeRowWide(uint8_t* row, CBytes16 stamp, int32_t x0, int32_t size) {
    uint8_t* bytes = row + CCoverageBuffer::kHeaderBytes;
    const int32_t start = CCoverageBuffer::rowStart(row);
    const int32_t end = CCoverageBuffer::rowEnd(row);
    const int32_t x1 = x0 + size;
    const CBytes16 zero = {};
    if (start < 0) {
        std::memcpy(bytes + x0, &zero, sizeof zero);
        CCoverageBuffer::setRowStart(row, x0);
        CCoverageBuffer::setRowEnd(row, x1);
    } else {
        if (x0 < start) {
            std::memset(bytes + x0, 0, static_cast<size_t>(start - x0));
            CCoverageBuffer::setRowStart(row, x0);
        }
        if (x1 > end) {
            if (x0 > end)
                std::memset(bytes + end, 0, static_cast<size_t>(x1 - end));
            else
                std::memcpy(bytes + end, &zero, sizeof zero);
            CCoverageBuffer::setRowEnd(row, x1);
        }
    }
    CBytes16 old;
    std::memcpy(&old, bytes + x0, sizeof old);
    const CBytes16 merged = old > stamp ? old : stamp;
    std::memcpy(bytes + x0, &merged, sizeof merged);
}

// Pixels per chunk of blendCoverageRun.
constexpr int32_t kRunChunk = 8;

// The pixels of one coverage run moved toward `colour` (the colour repeated
// over a chunk's pixels) with weight coverage x o (at most 255 x 128, which
// fits 16 bits) where the coverage is above kMinCoverage; a weight of 0
// leaves a pixel as it is. Whole chunks of a fixed count, which the compiler
// turns into vector instructions.
void blendCoverageRun(uint8_t* pixel, const uint8_t* coverage, int32_t n, const uint8_t* colour, int32_t o) {
    for (; n >= kRunChunk; n -= kRunChunk, pixel += 4 * kRunChunk, coverage += kRunChunk) {
        int16_t weight[kRunChunk];
        for (int32_t i = 0; i < kRunChunk; ++i)
            weight[i] = static_cast<int16_t>(coverage[i] > CRasterizer::kMinCoverage ? coverage[i] * o : 0);
        alignas(16) int16_t w[4 * kRunChunk];
        spreadWeights(weight, w, false);
        uint8_t out[4 * kRunChunk];
        for (int32_t j = 0; j < 4 * kRunChunk; ++j) out[j] = blendByte16(pixel[j], colour[j], w[j]);
        std::memcpy(pixel, out, sizeof out);
    }
    for (; n > 0; --n, pixel += 4, ++coverage)
        if (*coverage > CRasterizer::kMinCoverage) blendPixel(pixel, colour, *coverage * o);
}

// The clip cut to the bitmap; false when nothing is left.
bool clipToBitmap(const CLinearBitmap& bitmap, const CBitmapRect& clip, CBitmapRect& out) {
    const int64_t x0 = clip.x < 0 ? 0 : clip.x;
    const int64_t y0 = clip.y < 0 ? 0 : clip.y;
    int64_t x1 = static_cast<int64_t>(clip.x) + clip.width;
    int64_t y1 = static_cast<int64_t>(clip.y) + clip.height;
    if (x1 > bitmap.width) x1 = bitmap.width;
    if (y1 > bitmap.height) y1 = bitmap.height;
    if (x1 <= x0 || y1 <= y0 || !bitmap.pixels) return false;
    out.x = static_cast<int32_t>(x0);
    out.y = static_cast<int32_t>(y0);
    out.width = static_cast<int32_t>(x1 - x0);
    out.height = static_cast<int32_t>(y1 - y0);
    return true;
}

}  // namespace

PathDrawFunction CRasterizer::selectPathRoutine(bool firstFlag, bool columnsFlag, bool gradientFlag, CPathDraw& draw) {
    PathDrawFunction routine = nullptr;
    if (draw.count >= 2) {
        if (!firstFlag) {
            if (draw.brush) routine = columnsFlag ? &CRasterizer::drawColumnPolyline : &CRasterizer::drawPolyline;
        } else if (!columnsFlag) {
            routine = &drawHairline;
        } else {
            routine = gradientFlag ? &fillColumnGradient : &drawColumnHairline;
        }
    }
    draw.routine = routine;
    return routine;
}

CCoverageBuffer* CRasterizer::coverageFor(CLinearBitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return nullptr;
    if (!bitmap.rasterizer) bitmap.rasterizer = new CCoverageBuffer;
    bitmap.rasterizer->resize(bitmap.width, bitmap.height);
    return bitmap.rasterizer;
}

void CRasterizer::drawPolyline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                               const CBitmapRect& clip) {
    CBitmapRect area;
    if (draw.count < 2 || !draw.points || !draw.brush || !clipToBitmap(bitmap, clip, area)) return;
    CCoverageBuffer* buf = coverageFor(bitmap);
    if (!buf) return;
    rasterPolyline(*buf, draw.points, draw.count, *draw.brush, offsetX, offsetY);
    blendCoverageRows(*buf, bitmap, area, draw.ramp, draw.colorIndex, draw.opacity);
}

void CRasterizer::drawColumnPolyline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                                     const CBitmapRect& clip) {
    CBitmapRect area;
    if (draw.count < 2 || !draw.points || !draw.brush || !clipToBitmap(bitmap, clip, area)) return;
    const double x0 = draw.points[0].x;
    if (!std::isfinite(x0)) return;
    // Points more than a stamp outside the clip's columns cannot reach it.
    const double size = draw.brush->getSize();
    const double left = static_cast<double>(clip.x) - offsetX - size;
    const double right = static_cast<double>(clip.x) + clip.width - offsetX + size;
    if (x0 > right) return;
    const double count = draw.count;
    double first = x0 < left ? std::ceil(left - x0) : 0.0;
    double last = std::floor(right - x0) + 1.0;  // one past the last kept index
    if (first > count) first = count;
    if (last > count) last = count;
    if (last - first < 2.0) return;

    CCoverageBuffer* buf = coverageFor(bitmap);
    if (!buf) return;
    const int32_t from = static_cast<int32_t>(first);
    const CPathPoint* points = draw.points + from;
    const double firstX = x0 + first;
    const auto pointAt = [points, firstX](int32_t i) { return CPathPoint{firstX + i, points[i].y}; };
    // Only the clip's rows are blended.
    rasterPath(*buf, static_cast<int32_t>(last) - from, pointAt, *draw.brush, offsetX, offsetY, area.y + kMargin,
               area.y + area.height + kMargin);
    blendCoverageRows(*buf, bitmap, area, draw.ramp, draw.colorIndex, draw.opacity);
}

int32_t CRasterizer::rasterPolyline(CCoverageBuffer& buffer, const CPathPoint* points, int32_t count,
                                    const CBrush& brush, int32_t offsetX, int32_t offsetY) {
    if (!points) count = 0;
    const auto pointAt = [points](int32_t i) { return points[i]; };
    return rasterPath(buffer, count, pointAt, brush, offsetX, offsetY);
}

void CRasterizer::stampBrush(CCoverageBuffer& buffer, int64_t x, int64_t y, int64_t dx, int64_t dy, int32_t n,
                             int32_t bandTop, int32_t bandBottom) {
    const int32_t size = buffer.stampSize;
    if (!buffer.buffer || !buffer.stamps || size < 1 || size > kMargin) return;
    // Rounded steps may drift a few units past the box: keep stamps in the rows.
    const int64_t maxX = static_cast<int64_t>(buffer.width) + 2 * kMargin - size;
    const int64_t maxY = static_cast<int64_t>(buffer.height) + 2 * kMargin - size;
    // The 16-lane merge: up to this column a row has 32 bytes, and up to
    // this stamp byte the stamp image 16 more for each row of a stamp.
    const int64_t wideX = static_cast<int64_t>(buffer.width) + 2 * kMargin - 32;
    const int64_t wideSrc = static_cast<int64_t>(buffer.stampPitch) * buffer.stampPitch - 16 -
                            static_cast<int64_t>(size - 1) * buffer.stampPitch;
    CBytes16 lanes = {};
    for (int32_t k = 0; k < size; ++k) lanes[k] = 0xFF;
    // Read once: the byte stores below could alias the buffer's fields.
    uint8_t* const rows = buffer.buffer;
    const size_t rowStride = static_cast<size_t>(buffer.rowStride);
    const uint8_t* const stamps = buffer.stamps;
    const int64_t pitch = buffer.stampPitch;
    const int32_t shift = buffer.fractionShift;
    const int64_t mask = buffer.subpixelMask;
    for (int32_t i = 0; i < n; ++i, x += dx, y += dy) {
        int64_t px = x >> kFixedBits;
        int64_t py = y >> kFixedBits;
        px = px < 0 ? 0 : px > maxX ? maxX : px;
        py = py < 0 ? 0 : py > maxY ? maxY : py;
        if (py + size <= bandTop || py >= bandBottom) continue;
        const int64_t offset = ((y >> shift) & mask) * size * pitch + ((x >> shift) & mask) * size;
        const uint8_t* src = stamps + offset;
        uint8_t* row = rows + static_cast<size_t>(py) * rowStride;
        if (px <= wideX && offset <= wideSrc) {
            for (int32_t k = 0; k < size; ++k, src += pitch, row += rowStride) {
                CBytes16 stamp;
                std::memcpy(&stamp, src, sizeof stamp);
                mergeRowWide(row, stamp & lanes, static_cast<int32_t>(px), size);
            }
            continue;
        }
        for (int32_t k = 0; k < size; ++k, src += pitch, row += rowStride)
            mergeRow(row, src, static_cast<int32_t>(px), size);
    }
}

void CRasterizer::blendCoverageRows(const CCoverageBuffer& buffer, CLinearBitmap& bitmap, const CBitmapRect& clip,
                                    const CColorRamp* ramp, int32_t colorIndex, double opacity) {
    CBitmapRect area;
    if (!buffer.buffer || buffer.width != bitmap.width || buffer.height != bitmap.height ||
        !clipToBitmap(bitmap, clip, area))
        return;
    const double scaled = opacity * 128.0 * (ramp ? ramp->opacity : 1.0);
    const int32_t o = !(scaled > 0.0) ? 0 : scaled >= 128.0 ? 128 : static_cast<int32_t>(std::lround(scaled));
    if (o == 0) return;
    const uint8_t* entry = rampColor(ramp, colorIndex);
    uint8_t colour[4 * kRunChunk];
    for (int32_t j = 0; j < 4 * kRunChunk; ++j) colour[j] = j % 4 == 3 ? 255 : entry[j % 4];

    for (int32_t y = area.y; y < area.y + area.height; ++y) {
        const uint8_t* row = buffer.row(y + kMargin);
        const int32_t start = CCoverageBuffer::rowStart(row);
        if (start < 0) continue;
        const int32_t end = CCoverageBuffer::rowEnd(row);
        const int32_t from = start - kMargin > area.x ? start - kMargin : area.x;
        const int32_t to = end - kMargin < area.x + area.width ? end - kMargin : area.x + area.width;
        const uint8_t* coverage = row + CCoverageBuffer::kHeaderBytes + kMargin;
        uint8_t* pixel = bitmap.pixels + static_cast<size_t>(y) * bitmap.stride + static_cast<size_t>(from) * 4;
        if (to > from) blendCoverageRun(pixel, coverage + from, to - from, colour, o);
    }
}

bool CRasterizer::clipSegment(const CClipBox& box, double& x0, double& y0, double& x1, double& y1) {
    int32_t code0 = xCode(box, x0) | yCode(box, y0);
    int32_t code1 = xCode(box, x1) | yCode(box, y1);
    while (code0 | code1) {
        if (code0 & code1) return true;
        const bool moveFirst = code0 != 0;
        const int32_t code = moveFirst ? code0 : code1;
        double x, y;
        if (code & (kLeft | kRight)) {
            x = (code & kLeft) ? box.xmin : box.xmax;
            y = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
        } else {
            y = (code & kTop) ? box.ymin : box.ymax;
            x = x0 + (x1 - x0) * (y - y0) / (y1 - y0);
        }
        // The end now lies on the boundary it crossed; only the other axis may
        // still be outside.
        const int32_t newCode = (code & (kLeft | kRight)) ? yCode(box, y) : xCode(box, x);
        if (moveFirst) {
            x0 = x;
            y0 = y;
            code0 = newCode;
        } else {
            x1 = x;
            y1 = y;
            code1 = newCode;
        }
    }
    return false;
}

}  // namespace qel

/*
 * Turns a pen width into small coverage images of a disc, one for each sub-pixel shift, kept
 * together in one square byte image. render() fixes size and centre and has renderCell() fill each
 * stamp from horizontal sample lines; getCache() does this once per width. load() and save() carry
 * the same data through a stream. The pixels lie in m_stamps or in the stream's memory, and
 * m_directStamps decides which is used, so render() and load() both set it.
 */
#include "Other/CBrush.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"

namespace qel {

namespace {

const char* const kBrushSource = "Sources/Other/CBrush";

// Horizontal sample lines per pixel row, and the byte weight of one line fully
// covering a pixel (kLinesPerRow * kLineWeight = 255).
constexpr int32_t kLinesPerRow = 40;
constexpr double kLineWeight = 6.375;
// Radius of the disc of pens wider than the largest stamp.
constexpr double kMaxRadius = 7.5;

[[nodiscard]] CErrorTrace* passHere(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kBrushSource, line, CString::empty());
}

struct CBrushCache {
    std::mutex mutex;
    CIntMap<CAutoPtr<CBrush>, double> brushes;
};

CBrushCache& brushCache() {
    static CBrushCache cache;
    return cache;
}

}  // namespace

CBrush* CBrush::getCache(double width) {
    // NaN would compare equal to every key of the ordered map.
    if (std::isnan(width)) width = 0.0;
    CBrushCache& cache = brushCache();
    // Held across render(), so a second thread asking for the same width waits for finished stamps
    // instead of finding an unfinished brush.
    std::lock_guard<std::mutex> lock(cache.mutex);
    bool inserted = false;
    auto* node = cache.brushes.findOrInsert(width, &inserted);
    if (inserted) {
        node->value.reset(poolNew<CBrush>());
        node->value->render(kCacheSubpixelBits, width);
    }
    return node->value.get();
}

void CBrush::render(int32_t subpixelBits, double width) {
    m_directStamps = nullptr;
    m_width = width;
    m_subpixelBits = subpixelBits;
    if (subpixelBits < 0 || subpixelBits > kMaxSubpixelBits) {
        m_size = 0;
        m_center = 0.0;
        m_stamps.resize(0);
        return;
    }

    const double pen = width > 0.0 ? width : 0.0;  // also NaN
    // A disc shifted by less than one pixel fits in 1 + pen pixels: a pen of 2.5 gives size 4. The
    // value stays a double until it is compared, since a huge width would not fit an int32_t.
    const double n = std::ceil(1.0 + pen);
    m_size = n > kMaxSize ? kMaxSize : static_cast<int32_t>(n);
    const double radius = n > kMaxSize ? kMaxRadius : pen / 2.0;
    // Moves the origin from the cell's corner to the first pixel's centre: a pen of 3 has radius
    // 1.5 and centre 1.0, the middle of pixel 1.
    m_center = radius - 0.5;

    const int32_t positions = 1 << subpixelBits;
    const int32_t side = m_size * positions;
    m_stamps.resize(side * side);
    for (int32_t fy = 0; fy < positions; ++fy) {
        for (int32_t fx = 0; fx < positions; ++fx) {
            // With size 4 and 16 positions, side is 64, so the stamp for fx 3, fy 2 starts at 2 *
            // 4 * 64 + 3 * 4 = 524.
            uint8_t* cell = m_stamps.data() + fy * m_size * side + fx * m_size;
            renderCell(m_size, cell, side, 2.0 * radius, radius + static_cast<double>(fx) / positions,
                       radius + static_cast<double>(fy) / positions);
        }
    }
}

void CBrush::renderCell(int32_t size, uint8_t* buffer, int32_t rowStride, double width, double centreX,
                        double centreY) {
    const double r2 = width * width / 4.0;
    // Holds one strip of columns; a wider cell is done in strips, so size 40 runs as 16, 16 and 8.
    double sums[kMaxSize];
    for (int32_t y = 0; y < size; ++y) {
        uint8_t* row = buffer + y * rowStride;
        for (int32_t x0 = 0; x0 < size; x0 += kMaxSize) {
            const int32_t count = size - x0 < kMaxSize ? size - x0 : kMaxSize;
            for (int32_t i = 0; i < count; ++i) sums[i] = 0.0;
            for (int32_t k = 0; k < kLinesPerRow; ++k) {
                const double dy = y + (2 * k + 1) / (2.0 * kLinesPerRow) - centreY;
                // Written as a negation so that a NaN distance is skipped too; a width of 0 skips
                // every line and leaves the cell 0.
                if (!(dy * dy < r2)) continue;
                const double w = std::sqrt(r2 - dy * dy);
                const double lo = centreX - w;
                const double hi = centreX + w;
                for (int32_t i = 0; i < count; ++i) {
                    const double x = x0 + i;
                    // For a chord from 0.25 to 2.5, pixels 0, 1 and 2 get 0.75, 1 and 0.5; pixel 3
                    // comes out as -0.5 and is ignored.
                    const double overlap = (hi < x + 1.0 ? hi : x + 1.0) - (lo > x ? lo : x);
                    if (overlap > 0.0) sums[i] += overlap;
                }
            }
            for (int32_t i = 0; i < count; ++i) {
                const long v = std::lround(sums[i] * kLineWeight);
                row[x0 + i] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
}

CErrorTrace* CBrush::load(CInputStream& stream) {
    double center = 0.0, width = 0.0;
    int32_t size = 0, subpixelBits = 0;
    CErrorTrace* e = stream.readDouble(center);
    if (!e) e = stream.readDouble(width);
    if (!e) e = stream.readInt32(size);
    if (!e) e = stream.readInt32(subpixelBits);
    if (e) return passHere(e, __LINE__);

    // Checked before stampBytes(), whose shift and square could overflow for an unchecked size.
    const bool shapeOk =
        size == 0 || (size > 0 && size <= kMaxSize && subpixelBits >= 0 && subpixelBits <= kMaxSubpixelBits);
    const int32_t expected = shapeOk ? stampBytes(size, subpixelBits) : 0;
    uint32_t count = 0;
    // Taken before the skip, while the stream still stands at the item's 4-byte length.
    const uint8_t* direct = stream.getDirectData();
    CByteBuffer copy;
    if (direct) {
        if ((e = stream.skipDataItem())) return passHere(e, __LINE__);
        std::memcpy(&count, direct, 4);  // the skip has read these 4 bytes
    } else {
        if ((e = stream.readDataItem(copy))) return passHere(e, __LINE__);
        count = static_cast<uint32_t>(copy.size());
    }
    if (!shapeOk || count != static_cast<uint32_t>(expected))
        return errorTraceAdd(nullptr, kBrushSource, __LINE__, CString::empty(),
                             "@qelstr_CBrush_load_InvalidData Invalid brush data (size %1, sub-pixel bits %2, %3 "
                             "stamp bytes).",
                             CString::fromInt(size), CString::fromInt(subpixelBits), CString::fromInt64(count));

    m_center = center;
    m_width = width;
    m_size = size;
    m_subpixelBits = subpixelBits;
    if (direct) {
        m_directStamps = direct + 4;
        m_stamps.resize(0);
    } else {
        m_directStamps = nullptr;
        m_stamps.moveFrom(copy);
    }
    return nullptr;
}

CErrorTrace* CBrush::save(COutputStream& stream) const {
    const int32_t count = getStampBytes();
    CErrorTrace* e = stream.writeDouble(m_center);
    if (!e) e = stream.writeDouble(m_width);
    if (!e) e = stream.writeInt32(m_size);
    if (!e) e = stream.writeInt32(m_subpixelBits);
    // This count and the bytes after it form the data item that load() reads. A brush used in
    // place is saved from the memory it points to.
    if (!e) e = stream.writeUInt32(static_cast<uint32_t>(count));
    if (!e && count > 0) e = stream.write(getStamps(), count);
    return passHere(e, __LINE__);
}

}  // namespace qel

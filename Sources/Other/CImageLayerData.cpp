/*
 * Reads, writes, checks and decodes one layer record: its geometry, then either a place on an
 * atlas page or a run-length pixel block. The sign of the page index decides which of the two
 * follows in the stream, and load, skip and save must agree on it. One walker serves both checking
 * and decoding, so a block that passes the check on load is decoded by the same rules. Own pixels
 * sit either in the record's array or in memory that belongs to the stream.
 */
#include "Other/CImageLayerData.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

const char* const kImageLayerDataSource = "Sources/Other/CImageLayerData";

CErrorTrace* imageLayerDataPass(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kImageLayerDataSource, line, CString::empty());
}

CErrorTrace* invalidField(int32_t line, const char* field, int64_t value) {
    return errorTraceAdd(nullptr, kImageLayerDataSource, line, CString::empty(),
                         "@qelstr_CImageLayerData_load_InvalidField Invalid value %1 of layer field '%2'.",
                         CString::fromInt64(value), CString(field));
}

// Copies bytewise because the row table starts at byte 2 of the block and its entries are
// therefore not aligned.
inline uint32_t readU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Walks a run-length block, writing pixels when dest is set. Returns -1 when
// the block is well formed, else the row at fault (or `height` for a bad
// header).
int32_t walkRuns(const uint8_t* block, int32_t size, int32_t width, int32_t height, int32_t bpp, uint8_t* dest,
                 int32_t stride) {
    if (width < 0 || height < 0 || (bpp != 1 && bpp != 2 && bpp != 4)) return height;
    // An empty block is well formed only for a layer without pixels.
    if (size == 0 && (width == 0 || height == 0)) return -1;
    const int64_t header = 2 + 4 * static_cast<int64_t>(height);
    if (size < header) return height;
    // The stored row count, low byte first, must equal the record's height, as it fixes where the
    // table ends.
    if (block[0] + (block[1] << 8) != height) return height;
    const int32_t opaqueSize = runOpaqueSize(bpp);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = dest ? dest + static_cast<int64_t>(y) * stride : nullptr;
        const uint32_t offset = readU32(block + 2 + 4 * y);
        // Rows are found through the table, not by following on from the previous row. Offset 0
        // stands for a fully transparent row, which is cleared in the output.
        if (offset == 0) {
            if (out) std::memset(out, 0, static_cast<size_t>(width) * bpp);
            continue;
        }
        // A row may start neither inside the header nor past the end. With height 3 the header
        // takes 14 bytes, so 14 is the smallest valid offset.
        if (offset < header || offset >= static_cast<uint32_t>(size)) return y;
        int64_t at = offset;
        int32_t x = 0;
        while (x < width) {
            if (at >= size) return y;
            int32_t code = block[at++];
            // Bit 2 announces a second byte holding the upper length bits. Bytes 44 and 1 make
            // 300: kind 0 in the low two bits, length 300 >> 3 = 37.
            if (code & 4) {
                if (at >= size) return y;
                code |= block[at++] << 8;
            }
            const int32_t kind = code & 3;
            const int32_t length = code >> 3;
            // A length of 0 would never advance x and the loop would not end; a length beyond the
            // row would write past its last pixel.
            if (length < 1 || length > width - x) return y;
            // A transparent run has no payload, a partial run has whole pixels, an opaque run has
            // the opaque part of each pixel, and a uniform run has that part once.
            int64_t payload = 0;
            if (kind == kRunPartial) payload = static_cast<int64_t>(length) * bpp;
            if (kind == kRunOpaque) payload = static_cast<int64_t>(length) * opaqueSize;
            if (kind == kRunOpaqueSame) payload = opaqueSize;
            // The payload must fit in the rest of the block before any of it is read.
            if (payload > size - at) return y;
            if (out) {
                uint8_t* px = out + static_cast<int64_t>(x) * bpp;
                const uint8_t* src = block + at;
                for (int32_t i = 0; i < length; ++i, px += bpp) {
                    if (kind == kRunTransparent) {
                        std::memset(px, 0, bpp);
                    } else if (kind == kRunPartial) {
                        std::memcpy(px, src + i * bpp, bpp);
                    } else {
                        // In a uniform run src stays put, so each pixel repeats the one stored
                        // colour.
                        const uint8_t* one = kind == kRunOpaque ? src + i * opaqueSize : src;
                        if (bpp == 4) {
                            px[0] = one[0];
                            px[1] = one[1];
                            px[2] = one[2];
                        } else if (bpp == 2) {
                            px[0] = one[0];
                        }
                        // Alpha is the last byte at every depth, and in one-byte layers the only
                        // one. Opaque runs get 255 here and not from the payload.
                        px[bpp - 1] = 255;
                    }
                }
            }
            at += payload;
            x += length;
        }
    }
    return -1;
}

}  // namespace

// Each failing exit of load calls this, so a failed record is left empty and not half filled.
void CImageLayerData::reset() {
    scale = 1.0;
    invScale = 1.0;
    width = height = 0;
    offsetX = offsetY = 0;
    extraWidth = extraHeight = 0;
    alignFlags = 0;
    level = 128;
    advance = 0.0;
    bytesPerPixel = 1;
    page = -1;
    pageX = pageY = 0;
    directPixels = nullptr;
    directBytes = 0;
    pixels.resize(0);
}

// Walks the block without a destination, so it is checked in full and nothing is written; the
// stride is unused then.
CErrorTrace* CImageLayerData::checkRuns() const {
    const int32_t row = walkRuns(runData(), runBytes(), width, height, bytesPerPixel, nullptr, 0);
    if (row < 0) return nullptr;
    return errorTraceAdd(nullptr, kImageLayerDataSource, __LINE__, CString::empty(),
                         "@qelstr_CImageLayerData_checkRuns_Invalid Invalid run-length pixel data (row %1 of %2, "
                         "%3 bytes).",
                         CString::fromInt(row), CString::fromInt(height), CString::fromInt(runBytes()));
}

// dest needs height rows of stride bytes, each with room for width x bytesPerPixel; bytes beyond
// that width are left untouched. Writing goes along with checking, so on false the rows ahead of
// the fault may already be filled.
bool CImageLayerData::decodeRuns(uint8_t* dest, int32_t stride) const {
    return walkRuns(runData(), runBytes(), width, height, bytesPerPixel, dest, stride) < 0;
}

CErrorTrace* CImageLayerData::load(CInputStream& stream) {
    // Read in stream order: width, height, the two offsets, the two extra sizes, the align flags
    // and the level. All fields go to locals first and are checked before the record takes them.
    int16_t fields[8] = {};
    int16_t bpp = 0, pageIndex = 0, px = 0, py = 0;
    double readScale = 0.0, readAdvance = 0.0;
    CErrorTrace* e = stream.readDouble(readScale);
    for (int16_t& f : fields)
        if (!e) e = stream.readInt16(f);
    if (!e) e = stream.readDouble(readAdvance);
    if (!e) e = stream.readInt16(bpp);
    if (!e) e = stream.readInt16(pageIndex);
    if (e) {
        reset();
        return imageLayerDataPass(e, __LINE__);
    }
    const char* bad = nullptr;
    // Stays 0 for a bad scale or advance, since the message takes a whole number.
    int64_t value = 0;
    if (!std::isfinite(readScale) || readScale <= 0.0)
        bad = "scale";
    else if (fields[0] < 0)
        bad = "width", value = fields[0];
    else if (fields[1] < 0)
        bad = "height", value = fields[1];
    else if (fields[7] < 0 || fields[7] > 255)
        bad = "level", value = fields[7];
    else if (!std::isfinite(readAdvance))
        bad = "advance";
    else if (bpp != 1 && bpp != 2 && bpp != 4)
        bad = "bytesPerPixel", value = bpp;
    if (bad) {
        reset();
        return invalidField(__LINE__, bad, value);
    }

    scale = readScale;
    // Cannot divide by zero, as scales of 0 or less were turned away above.
    invScale = 1.0 / readScale;
    width = fields[0];
    height = fields[1];
    offsetX = fields[2];
    offsetY = fields[3];
    extraWidth = fields[4];
    extraHeight = fields[5];
    alignFlags = fields[6];
    level = fields[7];
    advance = readAdvance;
    bytesPerPixel = bpp;
    page = pageIndex;
    directPixels = nullptr;
    directBytes = 0;
    pixels.resize(0);

    // A record on an atlas page stores only its position there; no pixel block follows, so the run
    // check does not apply.
    if (page >= 0) {
        if ((e = stream.readInt16(px)) || (e = stream.readInt16(py))) {
            reset();
            return imageLayerDataPass(e, __LINE__);
        }
        if (px < 0 || py < 0) {
            reset();
            return invalidField(__LINE__, px < 0 ? "pageX" : "pageY", px < 0 ? px : py);
        }
        pageX = px;
        pageY = py;
        return nullptr;
    }

    // The pointer is taken before the count is read, so it points at the count and the pixels
    // begin 4 bytes further on.
    if (const uint8_t* direct = stream.getDirectData()) {
        uint32_t count = 0;
        if ((e = stream.readUInt32(count))) {
            reset();
            return imageLayerDataPass(e, __LINE__);
        }
        // The count has to fit the signed 32-bit values used by skip and directBytes.
        if (count > 0x7FFFFFFFu) {
            reset();
            return invalidField(__LINE__, "pixels", count);
        }
        if ((e = stream.skip(static_cast<int32_t>(count)))) {
            reset();
            return imageLayerDataPass(e, __LINE__);
        }
        if (count) {
            // The pixels are used in place without a copy, so the stream's memory must outlive
            // this record's use of them.
            directPixels = direct + 4;
            directBytes = static_cast<int32_t>(count);
        }
    } else if ((e = stream.readDataItem(pixels))) {
        reset();
        return imageLayerDataPass(e, __LINE__);
    }
    // Both ways of reading end here, so a run-length block is checked before load reports success.
    if ((e = checkRuns())) {
        reset();
        return imageLayerDataPass(e, __LINE__);
    }
    return nullptr;
}

// Moves past one record without checking its fields or runs. The 32 bytes are the scale (8), eight
// 16-bit fields (16) and the advance (8); the next 2 are bytesPerPixel.
CErrorTrace* CImageLayerData::skip(CInputStream& stream) {
    CErrorTrace* e = stream.skip(32);
    if (!e) e = stream.skip(2);
    if (e) return imageLayerDataPass(e, __LINE__);
    int16_t pageIndex = 0;
    if ((e = stream.readInt16(pageIndex))) return imageLayerDataPass(e, __LINE__);
    // An atlas record ends with two 16-bit page coordinates, 4 bytes in all.
    if (pageIndex >= 0) return imageLayerDataPass(stream.skip(4), __LINE__);
    uint32_t count = 0;
    if ((e = stream.readUInt32(count))) return imageLayerDataPass(e, __LINE__);
    if (count > 0x7FFFFFFFu) return invalidField(__LINE__, "pixels", count);
    return imageLayerDataPass(stream.skip(static_cast<int32_t>(count)), __LINE__);
}

CErrorTrace* CImageLayerData::save(COutputStream& stream) const {
    // Same order as load reads them. Each value is cut to 16 bits on writing, so it must fit that
    // range to come back unchanged.
    const int32_t fields[8] = {width, height, offsetX, offsetY, extraWidth, extraHeight, alignFlags, level};
    CErrorTrace* e = stream.writeDouble(scale);
    for (int32_t i = 0; !e && i < 8; ++i) e = stream.writeInt16(static_cast<int16_t>(fields[i]));
    if (!e) e = stream.writeDouble(advance);
    if (!e) e = stream.writeInt16(static_cast<int16_t>(bytesPerPixel));
    if (!e) e = stream.writeInt16(static_cast<int16_t>(page));
    if (e) return imageLayerDataPass(e, __LINE__);
    if (page >= 0) {
        e = stream.writeInt16(static_cast<int16_t>(pageX));
        if (!e) e = stream.writeInt16(static_cast<int16_t>(pageY));
        return imageLayerDataPass(e, __LINE__);
    }
    // The byte count is written even when it is 0, because load and skip expect it in every record
    // without a page.
    const int32_t count = runBytes();
    e = stream.writeUInt32(static_cast<uint32_t>(count));
    if (!e && count) e = stream.write(runData(), count);
    return imageLayerDataPass(e, __LINE__);
}

}  // namespace qel

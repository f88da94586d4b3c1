/*
 * Turns source pixels into layer records and moves layers to and from a stream. setData picks the
 * target record, fills its geometry, then takes one of two ways: raw rows handed to the provider's
 * atlas, or a run-length block built by encodeRuns. That block has to match what the decoder of
 * CImageLayerData accepts, so the code layout, the payload sizes and the row table are shared
 * rules between the two. Streams hold the scales ahead of the records, and load and save both
 * depend on that order.
 */
#include "Other/CImageLayer.h"

#include <cmath>
#include <cstring>

#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

const char* const kImageLayerSource = "Sources/Other/CImageLayer";

CErrorTrace* imageLayerPass(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kImageLayerSource, line, CString::empty());
}

// Source pixel access: bytes past the pixel's own size read as 0.
struct CSourcePixels {
    const uint8_t* data;
    int32_t pixelBytes;
    int32_t stride;
    int32_t alphaIndex;  // -1: every pixel opaque

    const uint8_t* at(int32_t x, int32_t y) const {
        return data + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * pixelBytes;
    }
    uint8_t byte(const uint8_t* p, int32_t i) const { return i < pixelBytes ? p[i] : 0; }
    // For 8-bit pixels the alpha byte is byte 0, the same one that byte(p, 0) returns as colour.
    uint8_t alpha(const uint8_t* p) const { return alphaIndex < 0 ? 255 : p[alphaIndex]; }
};

// The classes round the ends of the range: alpha 3 is coded as transparent and decodes to 0, alpha
// 254 is coded as opaque and decodes to 255.
inline int32_t alphaClass(uint8_t a) { return a < 4 ? kRunTransparent : a < 254 ? kRunPartial : kRunOpaque; }

// The two low bits hold the kind, bit 2 marks the two-byte form and the length starts at bit 3. A
// run of 5 gives kind + 40 in one byte; a long run of 300 gives kind + 4 + 2400 in two. The low
// byte has to come first, because the decoder looks for bit 2 there before it reads a second byte.
void writeCode(CWriteSeqBuffer& out, int32_t kind, int32_t length) {
    if (length <= kRunShortMaxLength) {
        const uint8_t code = static_cast<uint8_t>(kind + length * 8);
        (void)out.write(&code, 1);
    } else {
        const uint16_t code = static_cast<uint16_t>(kind + 4 + length * 8);
        (void)out.write(&code, 2);
    }
}

// Appends the stored bytes of one pixel: whole (partly covered) or its opaque part.
void writePixel(CWriteSeqBuffer& out, const CSourcePixels& src, const uint8_t* p, int32_t bpp, bool opaque) {
    // An opaque pixel takes 4, 1 or 0 bytes for layers of 4, 2 or 1 bytes per pixel; the decoder
    // steps by runOpaqueSize, so the two must agree. Four-byte pixels store the source's first
    // three bytes in reverse order.
    uint8_t bytes[4];
    int32_t n = 0;
    const uint8_t a = opaque ? 255 : src.alpha(p);
    if (bpp == 4) {
        bytes[n++] = src.byte(p, 2);
        bytes[n++] = src.byte(p, 1);
        bytes[n++] = src.byte(p, 0);
        bytes[n++] = a;
    } else if (bpp == 2) {
        bytes[n++] = src.byte(p, 0);
        if (!opaque) bytes[n++] = a;
    } else if (!opaque) {
        bytes[n++] = a;
    }
    if (n) (void)out.write(bytes, n);
}

// Alpha is not compared, since opaque pixels are written as 255 whatever their exact value.
// One-byte layers keep no colour, so their opaque runs always count as uniform.
bool sameColour(const CSourcePixels& src, const uint8_t* a, const uint8_t* b, int32_t bpp) {
    if (bpp == 4)
        return src.byte(a, 0) == src.byte(b, 0) && src.byte(a, 1) == src.byte(b, 1) && src.byte(a, 2) == src.byte(b, 2);
    if (bpp == 2) return src.byte(a, 0) == src.byte(b, 0);
    return true;
}

// The block is a 16-bit row count, a 32-bit offset for each row, then the coded rows. The offsets
// are known only after coding, so zeros hold their place until the finished buffer has moved into
// the record.
void encodeRuns(CImageLayerData& target, const CSourcePixels& src) {
    const int32_t width = target.width, height = target.height, bpp = target.bytesPerPixel;
    CWriteSeqBuffer out;
    const uint16_t rows = static_cast<uint16_t>(height);
    (void)out.write(&rows, 2);
    const uint32_t zero = 0;
    for (int32_t y = 0; y < height; ++y) (void)out.write(&zero, 4);
    CArray<uint32_t> offsets;
    offsets.resize(height);
    for (int32_t y = 0; y < height && width > 0; ++y) {
        bool empty = true;
        for (int32_t x = 0; x < width && empty; ++x) empty = alphaClass(src.alpha(src.at(x, y))) == kRunTransparent;
        // A row with nothing visible gets no runs. The decoder reads offset 0 as such a row, and
        // no coded row can start there because the header comes first.
        if (empty) continue;
        offsets[y] = static_cast<uint32_t>(out.getSize());
        int32_t x = 0;
        while (x < width) {
            const int32_t kind = alphaClass(src.alpha(src.at(x, y)));
            // A run ends at a change of class or at kRunMaxLength; a longer stretch simply
            // continues as another run of the same kind.
            int32_t end = x + 1;
            while (end < width && end - x < kRunMaxLength && alphaClass(src.alpha(src.at(end, y))) == kind) ++end;
            const int32_t length = end - x;
            if (kind == kRunTransparent) {
                writeCode(out, kind, length);
            } else if (kind == kRunPartial) {
                writeCode(out, kind, length);
                for (int32_t i = x; i < end; ++i) writePixel(out, src, src.at(i, y), bpp, false);
            } else {
                const uint8_t* first = src.at(x, y);
                // A uniform run stores its colour once for the whole length. A single opaque pixel
                // also takes this form, as there is nothing to compare it with.
                bool same = true;
                for (int32_t i = x + 1; i < end && same; ++i) same = sameColour(src, first, src.at(i, y), bpp);
                writeCode(out, same ? kRunOpaqueSame : kRunOpaque, length);
                for (int32_t i = x; i < (same ? x + 1 : end); ++i) writePixel(out, src, src.at(i, y), bpp, true);
            }
            x = end;
        }
    }
    out.moveTo(target.pixels);
    // The table starts at byte 2, so its entries are not aligned for 32-bit access and are copied
    // bytewise; row 3 has its entry at byte 14.
    for (int32_t y = 0; y < height; ++y) std::memcpy(target.pixels.data() + 2 + 4 * y, &offsets[y], 4);
    // The record now owns its pixels, so a pointer into stream data kept by an earlier load must
    // go.
    target.directPixels = nullptr;
    target.directBytes = 0;
}

// Raw rows for an atlas page: 3-byte sources give byte 0 (1-byte layers),
// byte 0 and 255 (2-byte), bytes 0, 1, 2 and 255 (4-byte); 4-byte sources byte
// 3, bytes 0 and 3, or all four bytes. 8- and 16-bit sources take their alpha
// byte and byte 0 as in the run-length form.
void convertRaw(CImageLayerData& target, const CSourcePixels& src, int32_t bitsPerPixel) {
    const int32_t width = target.width, height = target.height, bpp = target.bytesPerPixel;
    // Rows are packed without padding, whatever the source stride was.
    target.pixels.resize(width * height * bpp);
    target.directPixels = nullptr;
    target.directBytes = 0;
    uint8_t* out = target.pixels.data();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x, out += bpp) {
            const uint8_t* p = src.at(x, y);
            uint8_t a = 255;
            if (bitsPerPixel >= 32)
                a = p[3];
            else if (bitsPerPixel < 24)
                a = src.alpha(p);
            // A 24-bit source has no alpha, so a one-byte layer takes byte 0 as its value here;
            // encodeRuns would treat the same pixel as fully opaque.
            const bool noAlpha = bitsPerPixel >= 24 && bitsPerPixel < 32;
            if (bpp == 1) {
                out[0] = noAlpha ? src.byte(p, 0) : a;
            } else if (bpp == 2) {
                out[0] = src.byte(p, 0);
                out[1] = a;
            } else {
                // The source byte order is kept, unlike in writePixel, which reverses the first
                // three bytes.
                out[0] = src.byte(p, 0);
                out[1] = src.byte(p, 1);
                out[2] = src.byte(p, 2);
                out[3] = a;
            }
        }
    }
}

// For 32-bit sources this averages byte 0 over a block of at most 6 x 6 pixels that starts at (1,
// 1), leaving out the first row and column.
int32_t computeLevel(const uint8_t* source, int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (bitsPerPixel == 32) {
        if (width < 2 || height < 2) return 255;
        const int32_t lastX = width - 1 < 6 ? width - 1 : 6;
        const int32_t lastY = height - 1 < 6 ? height - 1 : 6;
        int32_t sum = 0;
        for (int32_t y = 1; y <= lastY; ++y)
            for (int32_t x = 1; x <= lastX; ++x) sum += source[(static_cast<int64_t>(y) * width + x) * 4];
        const int32_t n = lastX * lastY;
        // Rounds the mean to the nearest whole, halves upward: a 3 x 3 source samples n = 4
        // pixels, and a sum of 10 gives 24 / 8 = 3.
        return (sum * 2 + n) / (2 * n);
    }
    // Other depths use the first byte alone; an empty source gives 255 without being read.
    return static_cast<int64_t>(width) * height != 0 ? source[0] : 255;
}

}  // namespace

void CImageLayer::setData(int32_t slot, const uint8_t* source, int32_t w, int32_t h, int32_t bitsPerPixel,
                          double glyphAdvance, double layerScale, int32_t x, int32_t y, int32_t extraW, int32_t extraH,
                          int32_t align, int32_t layerBytesPerPixel, bool toAtlas, int32_t sourceStride,
                          int32_t refLevel) {
    // The slot belongs to the layer, so setting one scale's record changes the tint for all of
    // them.
    colorSlot = slot;
    CImageLayerData* target = this;
    // The sign only selects the target: -2.0 fills the own data with scale 2 and inverse 0.5,
    // while 2.0 fills the map record for 2.
    if (layerScale > 0.0) target = scaleMapEntry(layerScale);
    const double s = std::fabs(layerScale);
    target->scale = s;
    target->invScale = 1.0 / s;
    target->width = w;
    target->height = h;
    target->offsetX = x;
    target->offsetY = y;
    target->extraWidth = extraW;
    target->extraHeight = extraH;
    target->alignFlags = align;
    target->advance = glyphAdvance;
    target->bytesPerPixel = layerBytesPerPixel;
    target->level = refLevel >= 0 ? refLevel : computeLevel(source, w, h, bitsPerPixel);
    // A negative page means that the record carries its own pixels; load, save and skip branch on
    // it.
    target->page = -1;

    CSourcePixels src;
    src.data = source;
    src.pixelBytes = bitsPerPixel / 8;
    src.stride = sourceStride ? sourceStride : w * bitsPerPixel / 8;
    src.alphaIndex = bitsPerPixel == 8 ? 0 : bitsPerPixel == 16 ? 1 : bitsPerPixel == 32 ? 3 : -1;

    if (toAtlas && w > 0 && h > 0 && provider) {
        convertRaw(*target, src, bitsPerPixel);
        // The geometry and raw rows must be complete before the hand-over, and the return keeps
        // encodeRuns from replacing those rows.
        provider->addTextureImage(target);
        return;
    }
    encodeRuns(*target, src);
}

// Geometry, colorSlot and the scaleMap records stay as they are.
void CImageLayer::clear() {
    pixels.resize(0);
    directPixels = nullptr;
    directBytes = 0;
    scaledVersions.clear();
}

CImageLayerData* CImageLayer::scaleMapEntry(double entryScale) {
    auto* node = scaleMap.findOrInsert(entryScale);
    // A new node starts without a record and gets one here; later calls for the same scale return
    // that same record, which the map owns.
    if (!node->value) node->value.reset(poolNew<CImageLayerData>());
    return node->value.get();
}

CErrorTrace* CImageLayer::load(CInputStream& stream) {
    int16_t slot = 0, count = 0;
    CErrorTrace* e = stream.readInt16(slot);
    if (e) return imageLayerPass(e, __LINE__);
    colorSlot = slot;
    if ((e = stream.readInt16(count))) return imageLayerPass(e, __LINE__);
    // Without records nothing follows the count, and the own data keeps its former content.
    if (count <= 0) return nullptr;
    // The table of 8-byte scales can be passed over because each record begins with its own scale.
    if ((e = stream.skip(8 * count))) return imageLayerPass(e, __LINE__);
    if ((e = CImageLayerData::load(stream))) return imageLayerPass(e, __LINE__);
    // Records vary in length, so the remaining ones are walked one at a time to leave the stream
    // at the start of the next layer.
    for (int32_t i = 1; i < count; ++i)
        if ((e = CImageLayerData::skip(stream))) return imageLayerPass(e, __LINE__);
    return nullptr;
}

CErrorTrace* CImageLayer::save(COutputStream& stream) const {
    CErrorTrace* e = stream.writeInt16(static_cast<int16_t>(colorSlot));
    if (!e) e = stream.writeInt16(static_cast<int16_t>(scaleMap.count()));
    // Two passes over the same map order put all scales ahead of all records, as load expects; the
    // first error ends both loops.
    for (auto it = scaleMap.begin(); !e && it != scaleMap.end(); ++it) e = stream.writeDouble(it->key);
    for (auto it = scaleMap.begin(); !e && it != scaleMap.end(); ++it) e = it->value->save(stream);
    return imageLayerPass(e, __LINE__);
}

}  // namespace qel

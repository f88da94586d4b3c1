/*
 * Checks how image layers store, encode, decode, save and load their pixels. Source pixels go
 * through setData into a run-length block, which is compared byte by byte or decoded and compared
 * with pixels worked out separately. The stream tests save an image and load it through a copying
 * reader and a direct-memory reader, which must agree on success or failure. The corruption tests
 * assemble stream bytes by hand or damage saved ones, then expect an error or layers that still
 * decode. Random data comes from fixed seeds, so a failing case repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageLayerData.h"
#include "support/ErrorText.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;

namespace {

using Bytes = std::vector<uint8_t>;

// Goes through runData and runBytes rather than the pixels member, because a layer loaded by the
// direct reader keeps its block in the stream's memory and has an empty pixels buffer.
Bytes blockOf(const CImageLayerData& d) { return Bytes(d.runData(), d.runData() + d.runBytes()); }

Bytes decoded(const CImageLayerData& d) {
    // The 0xEE fill exposes bytes the decoder leaves unwritten: transparent pixels must be written
    // as zeros, not skipped.
    Bytes out(static_cast<size_t>(d.width) * d.height * d.bytesPerPixel, 0xEE);
    EXPECT_TRUE(d.decodeRuns(out.data(), d.width * d.bytesPerPixel));
    return out;
}

Bytes bytesOf(CWriteSeqBuffer& w) {
    Bytes out(static_cast<size_t>(w.getSize()));
    w.copyTo(out.data());
    return out;
}

// A free-standing layer filled through setData with the defaults of run-time
// callers: slot 0, no offsets, computed level.
CImageLayer* makeLayer(const Bytes& src, int32_t w, int32_t h, int32_t bits, int32_t bpp, double scale = -1.0,
                       int32_t stride = 0) {
    CImageLayer* layer = poolNew<CImageLayer>();
    layer->reset();
    // The sign of the scale picks the target: the default -1.0 fills the layer's own data with
    // scale 1.0, while a positive scale would go to scaleMap. Stride 0 stands for rows without
    // padding, and the final -1 asks setData to compute the level.
    layer->setData(0, src.data(), w, h, bits, 0.0, scale, 0, 0, 0, 0, 0, bpp, false, stride, -1);
    return layer;
}

// Pairs poolDelete with the poolNew used for the layers; the plain delete of a default unique_ptr
// would not match that allocation.
struct LayerDeleter {
    void operator()(CImageLayer* l) const { poolDelete(l); }
};
using LayerPtr = std::unique_ptr<CImageLayer, LayerDeleter>;

// Source pixels of `bits` per pixel whose alpha byte is `alpha` and whose
// other bytes are `colour`.
Bytes sourceRow(int32_t count, int32_t bits, uint8_t alpha, uint8_t colour) {
    const int32_t pb = bits / 8;
    Bytes px(static_cast<size_t>(count) * pb, colour);
    // An 8-bit pixel consists of its alpha alone, so `colour` is fully overwritten there. A 24-bit
    // pixel has no alpha, and index -1 leaves every byte at `colour`.
    const int32_t ai = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 3 : -1;
    if (ai >= 0)
        for (int32_t i = 0; i < count; ++i) px[i * pb + ai] = alpha;
    return px;
}

}  // namespace

// --- Run-length form -------------------------------------------------------

TEST(ImageLayerRuns, TransparentRowHasOffsetZeroAndNoCodes) {
    // The block starts with a 2-byte row count, low byte first, then one 4-byte offset per row,
    // counted from the start of the block. Offset 0 marks a row that is wholly transparent, so 40
    // pixels cost only the 6 header bytes and the colour 0x55 is lost: decoding gives zeros.
    LayerPtr layer(makeLayer(sourceRow(40, 32, 0, 0x55), 40, 1, 32, 4));
    EXPECT_EQ(blockOf(*layer), (Bytes{0x01, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(decoded(*layer), Bytes(160, 0));
}

// In a code byte the low two bits are the kind and the bits from 8 upwards the length. Offset 6
// leads to 0x08, one transparent pixel (kind 0); 0x09, one partly opaque pixel (kind 1) with its
// bytes 20 and 128; and 0x0B, one opaque pixel (kind 3) with only its colour 30, since the alpha
// is implied.
TEST(ImageLayerRuns, TwoByteLayerFromSixteenBitRow) {
    const Bytes src{10, 0, 20, 128, 30, 255};
    LayerPtr layer(makeLayer(src, 3, 1, 16, 2));
    EXPECT_EQ(blockOf(*layer), (Bytes{0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x08, 0x09, 0x14, 0x80, 0x0B, 0x1E}));
    EXPECT_EQ(decoded(*layer), (Bytes{0, 0, 20, 128, 30, 255}));
    EXPECT_EQ(layer->level, 10);  // first source byte
}

// A one-byte code has five bits for the length, so it ends at 31: 31 * 8 + 3 = 0xFB. From 32 on,
// bit 4 is set and a second byte follows, giving 13 bits: 50 * 8 + 4 + 3 = 407 = 0x0197, stored
// low byte first. The limit is 8191 (0xFFFF), so 8192 pixels need a second run of length 1.
TEST(ImageLayerRuns, CodeLengthBoundaries) {
    struct Case {
        int32_t length;
        Bytes codes;  // after the 6-byte header
    };
    // 1-byte layer, opaque: kind 3 without payload.
    const Case cases[] = {
        {1, {0x0B}},        {31, {0xFB}},         {32, {0x07, 0x01}},
        {50, {0x97, 0x01}}, {8191, {0xFF, 0xFF}}, {8192, {0xFF, 0xFF, 0x0B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        LayerPtr layer(makeLayer(sourceRow(c.length, 8, 255, 0), c.length, 1, 8, 1));
        Bytes want{0x01, 0x00, 0x06, 0x00, 0x00, 0x00};
        for (const uint8_t b : c.codes) want.push_back(b);
        EXPECT_EQ(blockOf(*layer), want);
        EXPECT_EQ(decoded(*layer), Bytes(c.length, 255));
    }
}

TEST(ImageLayerRuns, LongOpaqueRowOfDifferentPixelsSplitsAt8191) {
    const int32_t w = 10000;
    Bytes src(static_cast<size_t>(w) * 4);
    for (int32_t i = 0; i < w; ++i) {
        src[i * 4 + 0] = static_cast<uint8_t>(i);
        src[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
        src[i * 4 + 2] = 7;
        // Alphas 254 and 255 both count as opaque, so the alternation must not break the run.
        // Neighbouring colours differ in byte 0, which rules out kind 3 and forces kind 2, with a
        // payload for each pixel.
        src[i * 4 + 3] = i % 2 ? 254 : 255;
    }
    LayerPtr layer(makeLayer(src, w, 1, 32, 4));
    const Bytes block = blockOf(*layer);
    // 6 header bytes, then two runs, each with a 2-byte code and 4 bytes per pixel. The second
    // holds the remaining 10000 - 8191 = 1809 pixels.
    ASSERT_EQ(block.size(), 6u + 2 + 8191 * 4 + 2 + 1809 * 4);
    EXPECT_EQ(block[6], 0xFE);  // kind 2 + 4 + 8191 x 8
    EXPECT_EQ(block[7], 0xFF);
    const size_t second = 8 + 8191 * 4;
    EXPECT_EQ(block[second] | block[second + 1] << 8, 2 + 4 + 1809 * 8);
    // Stored red, green, blue, 255 from a blue, green, red, alpha source.
    EXPECT_EQ((Bytes(block.begin() + 8, block.begin() + 16)), (Bytes{7, 0, 0, 255, 7, 0, 1, 255}));
    const Bytes out = decoded(*layer);
    // Steps of 997 reach 9970, so the samples also cover the second run, which starts at pixel
    // 8191.
    for (int32_t i = 0; i < w; i += 997) {
        EXPECT_EQ(out[i * 4 + 2], static_cast<uint8_t>(i));
        EXPECT_EQ(out[i * 4 + 3], 255);
    }
}

TEST(ImageLayerRuns, OpaqueRunOfOneColourIsKindThree) {
    // Equal colours with different opaque alphas still make one kind-3 run.
    Bytes src = sourceRow(5, 32, 255, 9);
    // Byte 7 is the alpha of the second pixel.
    src[7] = 254;
    LayerPtr layer(makeLayer(src, 5, 1, 32, 4));
    // For a 4-byte layer the kind-3 payload is one whole stored pixel including its 255, unlike
    // the 2-byte layer, which leaves the alpha out. The code is 3 + 5 * 8 = 43, still within one
    // byte.
    EXPECT_EQ(blockOf(*layer), (Bytes{1, 0, 6, 0, 0, 0, 3 + 5 * 8, 9, 9, 9, 255}));
}

// Zero width still writes a header for each row: a count of 3 and three zero offsets make 14
// bytes. Zero height leaves just the 2-byte count. With no pixels to average, the computed level
// is 255 in both cases.
TEST(ImageLayerRuns, EmptyAreas) {
    LayerPtr noWidth(makeLayer(Bytes{}, 0, 3, 32, 4));
    EXPECT_EQ(blockOf(*noWidth), (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(noWidth->level, 255);
    LayerPtr nothing(makeLayer(Bytes{}, 0, 0, 8, 1));
    EXPECT_EQ(blockOf(*nothing), (Bytes{0, 0}));
    EXPECT_EQ(nothing->level, 255);
}

// --- setData ---------------------------------------------------------------

TEST(ImageLayerSetData, ComputedLevel) {
    LayerPtr onePixel(makeLayer(Bytes{77}, 1, 1, 8, 1));
    EXPECT_EQ(onePixel->level, 77);
    // A single column more than one row high has nothing to average once column 0 is left out, so
    // the level is 255 and not the colour 10. A single row, by contrast, takes its first source
    // byte.
    LayerPtr narrow(makeLayer(sourceRow(4, 32, 255, 10), 1, 4, 32, 4));
    EXPECT_EQ(narrow->level, 255);
    // 3 x 3: byte 0 of columns 1-2, rows 1-2 = 10, 11, 10, 11: mean 10.5 rounds up.
    Bytes src = sourceRow(9, 32, 255, 200);
    const uint8_t inner[4] = {10, 11, 10, 11};
    const int32_t at[4] = {4, 5, 7, 8};
    for (int i = 0; i < 4; ++i) src[at[i] * 4] = inner[i];
    LayerPtr mean(makeLayer(src, 3, 3, 32, 4));
    EXPECT_EQ(mean->level, 11);
    // Only columns and rows 1 to 6 count.
    Bytes big = sourceRow(64, 32, 255, 0);
    // The 36 inner pixels hold 40 and the border 250, so counting even one border pixel would
    // raise the mean.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) big[(y * 8 + x) * 4] = (x >= 1 && x <= 6 && y >= 1 && y <= 6) ? 40 : 250;
    LayerPtr clipped(makeLayer(big, 8, 8, 32, 4));
    EXPECT_EQ(clipped->level, 40);
    // A given level is kept.
    LayerPtr given(poolNew<CImageLayer>());
    // Level 0 counts as given; it is -1 that requests the computation, which would yield 40 here.
    given->setData(0, big.data(), 8, 8, 32, 0.0, -1.0, 0, 0, 0, 0, 0, 4, false, 0, 0);
    EXPECT_EQ(given->level, 0);
}

TEST(ImageLayerSetData, ScaleChoosesOwnDataOrScaleMap) {
    const Bytes src = sourceRow(4, 8, 200, 0);
    LayerPtr layer(poolNew<CImageLayer>());
    layer->reset();
    // The negative scale stores into the layer's own data, and its sign is dropped: scale becomes
    // 2.0 and invScale 0.5. No scaleMap entry is made.
    layer->setData(2, src.data(), 2, 2, 8, 3.5, -2.0, -1, -26, 4, 5, 6, 1, false, 0, -1);
    EXPECT_EQ(layer->colorSlot, 2);
    EXPECT_EQ(layer->scale, 2.0);
    EXPECT_EQ(layer->invScale, 0.5);
    EXPECT_EQ(layer->width, 2);
    EXPECT_EQ(layer->offsetY, -26);
    EXPECT_EQ(layer->extraHeight, 5);
    EXPECT_EQ(layer->alignFlags, 6);
    EXPECT_EQ(layer->advance, 3.5);
    EXPECT_EQ(layer->page, -1);
    EXPECT_TRUE(layer->scaleMap.isEmpty());
    const Bytes own = blockOf(*layer);

    const Bytes other = sourceRow(9, 32, 128, 1);
    // The same magnitude with a positive sign goes to scaleMap under the key 2.0. The slot belongs
    // to the layer as a whole, so it changes on this path too.
    layer->setData(1, other.data(), 3, 3, 32, 0.0, 2.0, 0, 0, 0, 0, 0, 4, false, 0, -1);
    EXPECT_EQ(layer->colorSlot, 1);
    ASSERT_EQ(layer->scaleMap.count(), 1);
    const CImageLayerData* entry = layer->scaleMap.get(2.0)->get();
    EXPECT_EQ(entry->scale, 2.0);
    EXPECT_EQ(entry->invScale, 0.5);
    EXPECT_EQ(entry->width, 3);
    EXPECT_EQ(entry->bytesPerPixel, 4);
    // The own data is untouched.
    EXPECT_EQ(layer->width, 2);
    EXPECT_EQ(layer->bytesPerPixel, 1);
    EXPECT_EQ(blockOf(*layer), own);
    // Storing the same scale again replaces the entry.
    layer->setData(1, other.data(), 1, 1, 32, 0.0, 2.0, 0, 0, 0, 0, 0, 2, false, 0, -1);
    EXPECT_EQ(layer->scaleMap.count(), 1);
    EXPECT_EQ(layer->scaleMap.get(2.0)->get()->width, 1);
}

// reset puts the layer's own record back to its defaults but leaves both collections alone. clear
// empties scaledVersions and still keeps scaleMap, so stored scales survive either call.
TEST(ImageLayerSetData, ResetKeepsScaleMapAndCache) {
    const Bytes src = sourceRow(4, 8, 200, 0);
    LayerPtr layer(makeLayer(src, 2, 2, 8, 1, -2.0));
    layer->setData(0, src.data(), 2, 2, 8, 0.0, 4.0, 0, 0, 0, 0, 0, 1, false, 0, -1);
    layer->scaledVersions.add(poolNew<CImageLayer>());
    layer->page = 3;
    layer->reset();
    EXPECT_EQ(layer->scale, 1.0);
    EXPECT_EQ(layer->width, 0);
    EXPECT_EQ(layer->level, 128);
    EXPECT_EQ(layer->page, -1);
    EXPECT_EQ(layer->pixels.size(), 0);
    EXPECT_EQ(layer->scaleMap.count(), 1);
    EXPECT_EQ(layer->scaledVersions.count(), 1);
    layer->clear();
    EXPECT_EQ(layer->scaledVersions.count(), 0);
    EXPECT_EQ(layer->scaleMap.count(), 1);
}

namespace {

// Stands in for a texture atlas: it notes the records handed over and places nothing. The pointers
// are borrowed from the layers, so they are valid only while those live.
struct FakeProvider : CImageTextureProvider {
    CImageTexturePage* getTexturePage(int32_t) override { return nullptr; }
    void addTextureImage(CImageLayerData* data) override { added.push_back(data); }
    std::vector<CImageLayerData*> added;
};

}  // namespace

TEST(ImageLayerSetData, AtlasPathStoresRawRowsAndHandsThemOver) {
    struct Case {
        int32_t bits, bpp;
        Bytes src;  // two pixels
        Bytes raw;
    };
    // With the atlas flag and a provider, pixels stay uncoded and in source byte order, without
    // the swap of red and blue or the alpha thresholds of the run-length form. One-byte output
    // takes the alpha of a 32-bit pixel but the first byte of a 24-bit one; wider output from 24
    // bits gets 255 as alpha.
    const Case cases[] = {
        {32, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 8}},
        {32, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 4, 5, 8}},
        {32, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {24, 1, {1, 2, 3, 5, 6, 7}, {1, 5}},
        {24, 2, {1, 2, 3, 5, 6, 7}, {1, 255, 5, 255}},
        {24, 4, {1, 2, 3, 5, 6, 7}, {1, 2, 3, 255, 5, 6, 7, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits to " + std::to_string(c.bpp));
        FakeProvider provider;
        LayerPtr layer(poolNew<CImageLayer>(&provider));
        layer->setData(0, c.src.data(), 2, 1, c.bits, 0.0, 2.0, 0, 0, 0, 0, 0, c.bpp, true, 0, -1);
        const CImageLayerData* entry = layer->scaleMap.get(2.0)->get();
        ASSERT_EQ(provider.added.size(), 1u);
        // The provider must receive the very entry kept in scaleMap, not a copy, so that a page
        // assigned later reaches the layer. Until then page is -1.
        EXPECT_EQ(provider.added[0], entry);
        EXPECT_EQ(entry->page, -1);
        EXPECT_EQ(Bytes(entry->pixels.data(), entry->pixels.data() + entry->pixels.size()), c.raw);
    }
    // Without a provider, or with an empty area, the pixels are run-length coded.
    const Bytes src{1, 2, 3, 4, 5, 6, 7, 8};
    LayerPtr free(poolNew<CImageLayer>());
    free->setData(0, src.data(), 2, 1, 32, 0.0, -1.0, 0, 0, 0, 0, 0, 1, true, 0, -1);
    // 0x11 is kind 1 with length 2 (1 + 2 * 8), followed by the two alphas 4 and 8.
    EXPECT_EQ(blockOf(*free), (Bytes{1, 0, 6, 0, 0, 0, 0x11, 4, 8}));
    FakeProvider provider;
    LayerPtr empty(poolNew<CImageLayer>(&provider));
    // The provider is set and the flag is true, but width 0 leaves nothing to place, so the block
    // is a row count and one zero offset.
    empty->setData(0, src.data(), 0, 1, 32, 0.0, -1.0, 0, 0, 0, 0, 0, 1, true, 0, -1);
    EXPECT_TRUE(provider.added.empty());
    EXPECT_EQ(blockOf(*empty), (Bytes{1, 0, 0, 0, 0, 0}));
}

// --- Store, encode, decode over the pixel formats ---------------------------

namespace {

uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, and callers take small
    // remainders, so the lowest eight are dropped.
    return state >> 8;
}

// Rows of runs of one alpha class, some of one colour, with `pad` junk bytes
// after each row.
Bytes randomSource(uint32_t seed, int32_t w, int32_t h, int32_t bits, int32_t pad) {
    const int32_t pb = bits / 8;
    const int32_t ai = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 3 : -1;
    // The values sit on both sides of the class borders: 0, 1 and 3 are transparent, 4, 100 and
    // 253 partly opaque, 254 and 255 opaque.
    static const uint8_t alphas[] = {0, 1, 3, 4, 100, 253, 254, 255};
    Bytes src(static_cast<size_t>(w * pb + pad) * h);
    uint32_t r = seed;
    // Filling the whole buffer first gives the padding its junk; the loops below overwrite only
    // the pixels.
    for (auto& b : src) b = static_cast<uint8_t>(nextRandom(r));
    for (int32_t y = 0; y < h; ++y) {
        int32_t x = 0;
        while (x < w) {
            // Most runs are 1 to 40 pixels long, but about one in four is drawn from up to 9000,
            // so wide rows can pass the 8191 limit of a single code.
            const int32_t len = 1 + static_cast<int32_t>(nextRandom(r) % (nextRandom(r) % 4 == 0 ? 9000 : 40));
            const uint8_t a = alphas[nextRandom(r) % 8];
            const bool flat = nextRandom(r) % 2 == 0;
            uint8_t colour[4];
            for (auto& c : colour) c = static_cast<uint8_t>(nextRandom(r));
            for (int32_t i = x; i < x + len && i < w; ++i) {
                uint8_t* p = &src[static_cast<size_t>(y) * (w * pb + pad) + i * pb];
                for (int32_t k = 0; k < pb; ++k) p[k] = flat ? colour[k] : static_cast<uint8_t>(nextRandom(r));
                // Written after the colour bytes so that the whole run shares one alpha class,
                // even when its colours are random.
                if (ai >= 0) p[ai] = a;
            }
            x += len;
        }
    }
    return src;
}

// The pixel a layer must give back for one source pixel.
void expectedPixel(const uint8_t* p, int32_t bits, int32_t bpp, uint8_t* out) {
    // Repeats the storing rules without using the encoder: alpha below 4 clears the pixel, 254 and
    // above becomes 255, and 24-bit sources are opaque throughout.
    const uint8_t a = bits == 8 ? p[0] : bits == 16 ? p[1] : bits == 32 ? p[3] : 255;
    if (a < 4) {
        std::memset(out, 0, bpp);
        return;
    }
    const uint8_t stored = a >= 254 ? 255 : a;
    if (bpp == 4) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
    } else if (bpp == 2) {
        // For an 8-bit source this byte is also the alpha, taken before rounding: 254 gives the
        // pair 254, 255.
        out[0] = p[0];
    }
    out[bpp - 1] = stored;
}

}  // namespace

TEST(ImageLayerRoundTrip, EncodeDecodeOverPixelFormats) {
    struct Case {
        int32_t bits, bpp;
    };
    const Case cases[] = {{32, 4}, {32, 2}, {32, 1}, {24, 4}, {24, 2}, {24, 1}, {16, 2}, {16, 1}, {8, 1}, {8, 2}};
    // The sizes cover a single pixel, tight rows, padded rows, and rows wider than the longest
    // run.
    const struct { int32_t w, h, pad; } sizes[] = {{1, 1, 0}, {37, 6, 0}, {19, 4, 5}, {9000, 3, 3}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits to " + std::to_string(c.bpp) + ", " + std::to_string(s.w) +
                         " x " + std::to_string(s.h));
            const int32_t pb = c.bits / 8;
            const int32_t stride = s.w * pb + s.pad;
            const Bytes src = randomSource(seed++, s.w, s.h, c.bits, s.pad);
            // Tight rows pass 0, so both the default stride and an explicit one are exercised.
            LayerPtr layer(makeLayer(src, s.w, s.h, c.bits, c.bpp, -1.0, s.pad ? stride : 0));
            // checkRuns verifies the block's structure before the pixels are compared; an empty
            // text means no error.
            EXPECT_EQ(takeAll(layer->checkRuns()), "");
            Bytes want(static_cast<size_t>(s.w) * s.h * c.bpp);
            for (int32_t y = 0; y < s.h; ++y)
                for (int32_t x = 0; x < s.w; ++x)
                    expectedPixel(&src[static_cast<size_t>(y) * stride + x * pb], c.bits, c.bpp,
                                  &want[(static_cast<size_t>(y) * s.w + x) * c.bpp]);
            EXPECT_EQ(decoded(*layer), want);
        }
    }
}

// --- Images on streams ------------------------------------------------------

namespace {

// Three layers: two records (2.0 and 1.0, both own pixels); one record with
// glyph geometry; an own-pixel record followed by an atlas-placed one.
void buildImage(CImage& image) {
    CImageLayer* a = poolNew<CImageLayer>();
    const Bytes srcA2 = randomSource(11, 12, 5, 32, 0), srcA1 = randomSource(12, 6, 3, 32, 0);
    // The larger scale is stored first, so a load that took the first record added, rather than
    // the one with the smallest scale, would be noticed.
    a->setData(1, srcA2.data(), 12, 5, 32, 0.0, 2.0, 0, 0, 0, 0, 0, 4, false, 0, -1);
    a->setData(1, srcA1.data(), 6, 3, 32, 0.0, 1.0, 0, 0, 0, 0, 0, 4, false, 0, -1);
    image.layers.add(a);

    CImageLayer* b = poolNew<CImageLayer>();
    const Bytes srcB = randomSource(13, 9, 7, 16, 0);
    b->setData(3, srcB.data(), 9, 7, 16, 12.5, 2.0, -3, -26, 2, 4, 9, 2, false, 0, 42);
    image.layers.add(b);

    CImageLayer* c = poolNew<CImageLayer>();
    const Bytes srcC = randomSource(14, 40, 2, 8, 0);
    c->setData(0, srcC.data(), 40, 2, 8, 0.0, 2.0, 0, 0, 0, 0, 0, 1, false, 0, -1);
    c->setData(0, srcC.data(), 20, 1, 8, 0.0, 4.0, 0, 0, 0, 0, 0, 1, false, 0, -1);
    CImageLayerData* placed = c->scaleMap.get(4.0)->get();
    // Turns the entry into an atlas-placed record by hand: with page at 0 or above, a saved record
    // carries the page position in place of pixel data.
    placed->pixels.resize(0);
    placed->page = 1;
    placed->pageX = 300;
    placed->pageY = 17;
    image.layers.add(c);
}

void expectSameRecord(const CImageLayerData& got, const CImageLayerData& want) {
    EXPECT_EQ(got.scale, want.scale);
    // Compared with a value computed from the scale, not with the other record's invScale, because
    // load has to supply a consistent inverse.
    EXPECT_EQ(got.invScale, 1.0 / want.scale);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.offsetX, want.offsetX);
    EXPECT_EQ(got.offsetY, want.offsetY);
    EXPECT_EQ(got.extraWidth, want.extraWidth);
    EXPECT_EQ(got.extraHeight, want.extraHeight);
    EXPECT_EQ(got.alignFlags, want.alignFlags);
    EXPECT_EQ(got.level, want.level);
    EXPECT_EQ(got.advance, want.advance);
    EXPECT_EQ(got.bytesPerPixel, want.bytesPerPixel);
    EXPECT_EQ(got.page, want.page);
    // A placed record has no block of its own to compare, only its position on the page.
    if (want.page >= 0) {
        EXPECT_EQ(got.pageX, want.pageX);
        EXPECT_EQ(got.pageY, want.pageY);
    } else {
        EXPECT_EQ(blockOf(got), blockOf(want));
        EXPECT_EQ(decoded(got), decoded(want));
    }
}

Bytes saveImage(const CImage& image) {
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(image.save(out)), "");
    return bytesOf(out);
}

}  // namespace

TEST(ImageStream, SaveAndLoadImageWithSeveralLayers) {
    CImage image;
    buildImage(image);
    const Bytes saved = saveImage(image);
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "copied");
        CMemoryReader copied(saved.data(), static_cast<int32_t>(saved.size()));
        CMemoryReaderStatic inPlace(saved.data(), static_cast<int32_t>(saved.size()));
        CInputStream& in = direct ? static_cast<CInputStream&>(inPlace) : copied;
        int provider = 0;
        // The address serves only as a recognisable value, to check that load passes the image's
        // provider on to its layers. No provider object lies behind it, so nothing may be called
        // through it.
        CImage loaded(reinterpret_cast<CImageTextureProvider*>(&provider));
        loaded.layers.add(poolNew<CImageLayer>());  // dropped by load
        ASSERT_EQ(takeAll(loaded.load(in)), "");
        int64_t pos = 0;
        ASSERT_EQ(takeAll(copied.getPosition(pos)), "");
        // The copying reader must end exactly at the last byte, which shows that records not
        // chosen as own data are still read through. In the direct pass this reader is never used,
        // so its position says nothing.
        if (!direct) {
            EXPECT_EQ(pos, static_cast<int64_t>(saved.size()));
        }
        ASSERT_EQ(loaded.layers.count(), 3);
        const int32_t slots[3] = {1, 3, 0};
        for (int32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const CImageLayer& got = *loaded.layers[i];
            const CImageLayer& want = *image.layers[i];
            EXPECT_EQ(got.colorSlot, slots[i]);
            EXPECT_EQ(got.provider, loaded.provider);
            EXPECT_TRUE(got.scaleMap.isEmpty());
            // The smallest scale's record becomes the own data.
            expectSameRecord(got, *want.scaleMap.first()->value);
            if (direct) {
                EXPECT_EQ(got.pixels.size(), 0);
                // The direct reader lends its memory instead of copying, so the block must lie
                // wholly inside `saved`, and `saved` must outlive the loaded image.
                EXPECT_GE(got.directPixels, saved.data());
                EXPECT_LE(got.directPixels + got.directBytes, saved.data() + saved.size());
            } else {
                EXPECT_EQ(got.directPixels, nullptr);
            }
        }
    }
}

TEST(ImageStream, LayerDataRecordRoundTripFromStreamMemory) {
    LayerPtr layer(makeLayer(randomSource(5, 30, 4, 32, 0), 30, 4, 32, 4, -2.0));
    CWriteSeqBuffer first;
    // The qualified name calls the save of the base record, leaving out the slot and record count
    // that a layer adds around it.
    ASSERT_EQ(takeAll(layer->CImageLayerData::save(first)), "");
    const Bytes saved = bytesOf(first);
    CMemoryReaderStatic in(saved.data(), static_cast<int32_t>(saved.size()));
    CImageLayerData loaded;
    ASSERT_EQ(takeAll(loaded.load(in)), "");
    ASSERT_NE(loaded.directPixels, nullptr);
    // A record whose pixels live in the stream's memory saves the same bytes.
    CWriteSeqBuffer second;
    ASSERT_EQ(takeAll(loaded.save(second)), "");
    EXPECT_EQ(bytesOf(second), saved);
    expectSameRecord(loaded, *layer);
}

TEST(ImageStream, EmptyAndCountEdgeCases) {
    // Image with no layers, a layer without records, a negative layer count.
    CImage image;
    image.layers.add(poolNew<CImageLayer>());
    image.layers[0]->colorSlot = 2;
    const Bytes saved = saveImage(image);
    // Layer count 1, slot 2 and record count 0, each two bytes with the low byte first. Loading a
    // layer without records leaves it at the defaults that reset gives.
    EXPECT_EQ(saved, (Bytes{1, 0, 2, 0, 0, 0}));
    CMemoryReader in(saved.data(), static_cast<int32_t>(saved.size()));
    CImage loaded;
    ASSERT_EQ(takeAll(loaded.load(in)), "");
    ASSERT_EQ(loaded.layers.count(), 1);
    EXPECT_EQ(loaded.layers[0]->colorSlot, 2);
    EXPECT_EQ(loaded.layers[0]->width, 0);
    EXPECT_EQ(loaded.layers[0]->scale, 1.0);
    EXPECT_EQ(loaded.layers[0]->level, 128);

    // Read as a signed 16-bit number this is -1, which load accepts as no layers. `loaded` still
    // holds a layer from above, so the count of 0 also shows that old content is dropped.
    const Bytes negative{0xFF, 0xFF};
    CMemoryReader in2(negative.data(), 2);
    ASSERT_EQ(takeAll(loaded.load(in2)), "");
    EXPECT_EQ(loaded.layers.count(), 0);
}

// --- Corrupted input --------------------------------------------------------

namespace {

// One record as it lies in the stream, valid by default, so that each corruption case changes a
// single aspect. In the item, rows count from offset 10 (2 + 2 * 4 header bytes), bytes 10 to 15
// are the codes of row 0, and the zero offset at bytes 6 to 9 makes row 1 transparent.
struct RecordSpec {
    double scale = 2.0;
    int16_t fields[8] = {3, 2, 0, 0, 0, 0, 0, 128};  // width, height, offsets, extras, align, level
    double advance = 0.0;
    int16_t bpp = 2;
    int16_t page = -1;
    int16_t pageX = 0, pageY = 0;
    // 3 x 2, 2-byte: row 0 transparent 1, partial 1, opaque-same 1; row 1 transparent.
    Bytes item{2, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x09, 0x14, 0x80, 0x0B, 0x1E};
    int64_t itemCount = -1;  // -1: the item's size
};

// Appends the value's bytes as they lie in memory, so numbers come out in the byte order of the
// host.
void put(Bytes& b, const void* p, size_t n) {
    const uint8_t* s = static_cast<const uint8_t*>(p);
    b.insert(b.end(), s, s + n);
}

// Two layers of one record each: a fixed valid one and the given one.
Bytes imageBytes(const RecordSpec& r) {
    Bytes b;
    const int16_t count = 2;
    put(b, &count, 2);
    for (int32_t i = 0; i < 2; ++i) {
        const RecordSpec fixed;
        const RecordSpec& s = i == 0 ? fixed : r;
        const int16_t slot = 1, records = 1;
        put(b, &slot, 2);
        put(b, &records, 2);
        // The stream holds two 8-byte scales in a row; the spec's single value fills both.
        put(b, &s.scale, 8);
        put(b, &s.scale, 8);
        put(b, s.fields, 16);
        put(b, &s.advance, 8);
        put(b, &s.bpp, 2);
        put(b, &s.page, 2);
        if (s.page >= 0) {
            put(b, &s.pageX, 2);
            put(b, &s.pageY, 2);
        } else {
            // The announced count can differ from the bytes that follow, which lets a case claim
            // more pixel data than the stream has.
            const uint32_t n = static_cast<uint32_t>(s.itemCount >= 0 ? s.itemCount : int64_t(s.item.size()));
            put(b, &n, 4);
            put(b, s.item.data(), s.item.size());
        }
    }
    return b;
}

// Loads through a plain and a direct-memory reader; gives both error texts.
// A successful load must give layers that decode within their area.
std::vector<std::string> loadBoth(const Bytes& bytes, int32_t* layerCount = nullptr) {
    std::vector<std::string> result(2);
    for (int32_t k = 0; k < 2; ++k) {
        CMemoryReader plain(bytes.data(), static_cast<int32_t>(bytes.size()));
        CMemoryReaderStatic direct(bytes.data(), static_cast<int32_t>(bytes.size()));
        CInputStream& in = k ? static_cast<CInputStream&>(direct) : plain;
        CImage image;
        result[k] = takeAll(image.load(in));
        for (CImageLayer* layer : image.layers) {
            // The extra byte keeps the buffer non-empty, and so its pointer usable, when the area
            // is zero. The loop also runs after a failed load, so a layer left behind by an error
            // must still decode.
            Bytes out(static_cast<size_t>(layer->width) * layer->height * layer->bytesPerPixel + 1);
            if (layer->page < 0) {
                EXPECT_TRUE(layer->decodeRuns(out.data(), layer->width * layer->bytesPerPixel));
            }
        }
        if (layerCount) *layerCount = image.layers.count();
    }
    // Only success or failure has to match; the wording may differ, because the two readers can
    // notice the same damage at different points.
    EXPECT_EQ(result[0].empty(), result[1].empty()) << result[0] << result[1];
    return result;
}

}  // namespace

TEST(ImageStreamCorrupt, FieldAndRunErrorsTable) {
    struct Case {
        const char* name;
        std::function<void(RecordSpec&)> change;
        const char* message;  // "" for success
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows are numbered from 0, so "row 2 of 2" reports damage to the block's header, not to a
    // row. Code 0x20 is a transparent run of 4 in a row of 3, and 0xFF0C a long one of 8161. An
    // item of 14 bytes ends after two of three pixels, and one of 15 lacks the colour of the last.
    // Offset 15 for row 1 lands on 0x1E, whose bit 4 calls for a second code byte beyond the end.
    const Case cases[] = {
        {"valid", [](RecordSpec&) {}, ""},
        {"atlas place", [](RecordSpec& r) { r.page = 0, r.pageX = 5, r.pageY = 6; }, ""},
        {"empty area, empty item", [](RecordSpec& r) { r.fields[0] = 0, r.item.clear(); }, ""},
        {"negative width", [](RecordSpec& r) { r.fields[0] = -3; }, "Invalid value -3 of layer field 'width'."},
        {"negative height", [](RecordSpec& r) { r.fields[1] = -1; }, "Invalid value -1 of layer field 'height'."},
        {"level above 255", [](RecordSpec& r) { r.fields[7] = 256; }, "layer field 'level'"},
        {"negative level", [](RecordSpec& r) { r.fields[7] = -1; }, "layer field 'level'"},
        {"bytes per pixel 3", [](RecordSpec& r) { r.bpp = 3; }, "Invalid value 3 of layer field 'bytesPerPixel'."},
        {"bytes per pixel 0", [](RecordSpec& r) { r.bpp = 0; }, "layer field 'bytesPerPixel'"},
        {"scale 0", [](RecordSpec& r) { r.scale = 0.0; }, "layer field 'scale'"},
        {"negative scale", [](RecordSpec& r) { r.scale = -2.0; }, "layer field 'scale'"},
        {"scale NaN", [nan](RecordSpec& r) { r.scale = nan; }, "layer field 'scale'"},
        {"advance NaN", [nan](RecordSpec& r) { r.advance = nan; }, "layer field 'advance'"},
        {"negative page x", [](RecordSpec& r) { r.page = 2, r.pageX = -1; }, "layer field 'pageX'"},
        {"row count differs", [](RecordSpec& r) { r.item[0] = 3; }, "Invalid run-length pixel data (row 2 of 2"},
        {"header cut", [](RecordSpec& r) { r.item.resize(6); }, "Invalid run-length pixel data (row 2 of 2"},
        {"pixels missing", [](RecordSpec& r) { r.item.clear(); }, "Invalid run-length pixel data (row 2 of 2"},
        {"row offset at the end", [](RecordSpec& r) { r.item[2] = 16; }, "(row 0 of 2"},
        {"row offset in the header", [](RecordSpec& r) { r.item[2] = 9; }, "(row 0 of 2"},
        {"row offset huge", [](RecordSpec& r) { r.item[5] = 0x80; }, "(row 0 of 2"},
        {"run of length 0", [](RecordSpec& r) { r.item[10] = 0x00; }, "(row 0 of 2"},
        {"run past the width", [](RecordSpec& r) { r.item[10] = 0x20; }, "(row 0 of 2"},
        {"long run past the width", [](RecordSpec& r) { r.item[10] = 0x0C, r.item[11] = 0xFF; }, "(row 0 of 2"},
        {"payload past the end", [](RecordSpec& r) { r.item.resize(15); }, "(row 0 of 2"},
        {"runs short of the width", [](RecordSpec& r) { r.item.resize(14); }, "(row 0 of 2"},
        {"two-byte code cut",
         [](RecordSpec& r) {
             r.item.resize(11);
             // Bit 4 announces a two-byte code, but the item ends right after this first byte.
             r.item[10] = 0x0C;
         },
         "(row 0 of 2"},
        {"second row runs out", [](RecordSpec& r) { r.item[6] = 15; }, "(row 1 of 2"},
        {"item longer than the stream", [](RecordSpec& r) { r.itemCount = 17; }, "Premature end|exceeds"},
        {"item count huge", [](RecordSpec& r) { r.itemCount = 0xFFFFFFF0; }, "field 'pixels'|exceeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSpec spec;
        c.change(spec);
        int32_t layers = 0;
        const std::vector<std::string> results = loadBoth(imageBytes(spec), &layers);
        EXPECT_EQ(layers, 2);  // the failing layer was created and stays
        for (const std::string& all : results) {
            if (!*c.message) {
                EXPECT_EQ(all, "");
                continue;
            }
            bool found = false;
            std::string alternatives = c.message;
            // Tries the parts between bars in turn until one occurs in the text: "Premature
            // end|exceeds" looks for "Premature end", then for "exceeds" starting at position 14.
            for (size_t at = 0; !found;) {
                const size_t bar = alternatives.find('|', at);
                found = all.find(alternatives.substr(at, bar - at)) != std::string::npos;
                if (bar == std::string::npos) break;
                at = bar + 1;
            }
            EXPECT_TRUE(found) << all;
            // Record, layer and image each have to add their entry to the error text as it passes
            // up, so the whole path can be read from it.
            EXPECT_NE(all.find("Sources/Other/CImageLayerData( "), std::string::npos) << all;
            EXPECT_NE(all.find("Sources/Other/CImageLayer( "), std::string::npos) << all;
            EXPECT_NE(all.find("Sources/Other/CImage( "), std::string::npos) << all;
        }
    }
}

TEST(ImageStreamCorrupt, FailedLayerIsLeftEmptyAndEarlierLayersIntact) {
    RecordSpec bad;
    // Makes the first run 4 pixels long in a row of 3. The header is sound, so the error appears
    // only when the runs themselves are checked.
    bad.item[10] = 0x20;
    const Bytes bytes = imageBytes(bad);
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    CImage image;
    EXPECT_NE(takeAll(image.load(in)), "");
    ASSERT_EQ(image.layers.count(), 2);
    EXPECT_EQ(decoded(*image.layers[0]), (Bytes{0, 0, 20, 128, 30, 255, 0, 0, 0, 0, 0, 0}));
    // The width and height were valid and had been read before the runs failed, so the zeros show
    // that the record is emptied again and no size remains without pixels.
    EXPECT_EQ(image.layers[1]->width, 0);
    EXPECT_EQ(image.layers[1]->height, 0);
    EXPECT_EQ(image.layers[1]->runBytes(), 0);
}

TEST(ImageStreamCorrupt, EveryTruncationFails) {
    CImage image;
    buildImage(image);
    const Bytes saved = saveImage(image);
    // Every proper prefix is tried, from no bytes at all to one byte short, so the cut falls once
    // inside or between each pair of neighbouring fields.
    for (size_t n = 0; n < saved.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(saved.begin(), saved.begin() + n);
        for (const std::string& e : loadBoth(cut)) EXPECT_NE(e, "");
    }
}

TEST(ImageStreamCorrupt, RandomByteChangesNeverReachOutsideTheData) {
    CImage image;
    buildImage(image);
    const Bytes saved = saveImage(image);
    uint32_t r = 99;
    int32_t failures = 0;
    for (int32_t i = 0; i < 3000; ++i) {
        Bytes bytes = saved;
        const int32_t changes = 1 + static_cast<int32_t>(nextRandom(r) % 3);
        // Up to three bytes change, and a change may hit plain pixel data or repeat the old value,
        // so a load may well succeed. loadBoth then requires the layers to decode and both readers
        // to agree.
        for (int32_t k = 0; k < changes; ++k) bytes[nextRandom(r) % bytes.size()] = static_cast<uint8_t>(nextRandom(r));
        if (!loadBoth(bytes)[0].empty()) ++failures;
    }
    // Shows that the changes do reach bytes that load checks; otherwise the loop would prove
    // little.
    EXPECT_GT(failures, 0);
}

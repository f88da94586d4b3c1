#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "Core/CCheckedObject.h"
#include "Core/CMemPool.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CImageTexture.h"
#include "Other/CLinearBitmap.h"

using namespace qel;

namespace {

using Bytes = std::vector<uint8_t>;
using Pixel = std::array<uint8_t, 4>;

Pixel pixelOf(const CLinearBitmap& b, int32_t x, int32_t y) {
    const uint8_t* p = b.pixels + y * b.stride + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

void fill(CLinearBitmap& b, Pixel p) {
    for (int32_t i = 0; i < b.width * b.height; ++i) std::memcpy(b.pixels + i * 4, p.data(), 4);
}

Bytes pixelsOf(const CLinearBitmap& b) { return Bytes(b.pixels, b.pixels + b.stride * b.height); }

// A bitmap of w x h pixels, all `p`.
std::unique_ptr<CLinearBitmap> makeBitmap(int32_t w, int32_t h, Pixel p) {
    auto b = std::make_unique<CLinearBitmap>();
    EXPECT_EQ(b->create(w, h, false), nullptr);
    fill(*b, p);
    return b;
}

// Pixels numbered so every byte of a bitmap tells where it came from.
void fillPattern(CLinearBitmap& b, uint8_t seed) {
    for (int32_t i = 0; i < b.stride * b.height; ++i) b.pixels[i] = static_cast<uint8_t>(seed + i * 7);
}

// Ramp whose entry i is (i, 255 - i, 40, 255).
struct TestRamp : CColorRamp {
    explicit TestRamp(double rampOpacity = 1.0) {
        opacity = rampOpacity;
        entries = static_cast<uint8_t*>(memAlloc(kEntryBytes));
        for (int32_t i = 0; i < kEntryCount; ++i) {
            entries[i * 4] = static_cast<uint8_t>(i);
            entries[i * 4 + 1] = static_cast<uint8_t>(255 - i);
            entries[i * 4 + 2] = 40;
            entries[i * 4 + 3] = 255;
        }
    }
};

// A layer-data record holding a hand-made run-length block of `rows` rows
// whose offsets come first.
void setBlock(CImageLayerData& d, int32_t w, int32_t bpp, const std::vector<Bytes>& rows) {
    Bytes block{static_cast<uint8_t>(rows.size()), 0};
    block.resize(2 + 4 * rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const uint32_t offset = rows[r].empty() ? 0 : static_cast<uint32_t>(block.size());
        std::memcpy(block.data() + 2 + 4 * r, &offset, 4);
        block.insert(block.end(), rows[r].begin(), rows[r].end());
    }
    d.width = w;
    d.height = static_cast<int32_t>(rows.size());
    d.bytesPerPixel = bpp;
    d.pixels.resize(static_cast<int32_t>(block.size()));
    std::memcpy(d.pixels.data(), block.data(), block.size());
}

// A blit of `d` at its stored size, no offsets.
CLayerBlit blitOf(const CImageLayerData& d, int32_t opacity, const uint8_t* entries) {
    CLayerBlit blit;
    blit.width = d.width;
    blit.height = d.height;
    blit.layer = &d;
    blit.bytesPerPixel = d.bytesPerPixel;
    blit.entries = entries;
    blit.opacity = opacity;
    blit.translucent = opacity < kOpaqueWeight;
    return blit;
}

struct BitmapLayerDeleter {
    void operator()(CImageLayer* l) const { poolDelete(l); }
};
using BitmapLayerPtr = std::unique_ptr<CImageLayer, BitmapLayerDeleter>;

// A free-standing layer with its own run-length pixels at scale 1.
BitmapLayerPtr makeBitmapLayer(const Bytes& src, int32_t w, int32_t h, int32_t bits, int32_t bpp,
                               CImageTextureProvider* provider = nullptr) {
    BitmapLayerPtr layer(poolNew<CImageLayer>(provider));
    layer->reset();
    layer->setData(0, src.data(), w, h, bits, 0.0, -1.0, 0, 0, 0, 0, 0, bpp, false, 0, -1);
    return layer;
}

const CBitmapRect kEverywhere{-1000, -1000, 3000, 3000};

}  // namespace

// --- Size and copies --------------------------------------------------------

TEST(LinearBitmapCreate, SizesStrideAndKeptPixels) {
    CLinearBitmap b;
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(b.create(10, 5, true), nullptr);
    EXPECT_EQ(b.stride, 40);
    EXPECT_EQ(pixelsOf(b), Bytes(200, 0));

    b.pixels[17] = 99;
    EXPECT_EQ(b.create(10, 5, true), nullptr);
    EXPECT_EQ(b.pixels[17], 99);

    EXPECT_EQ(b.create(3, 2, true), nullptr);
    EXPECT_EQ(b.stride, 12);
    EXPECT_EQ(pixelsOf(b), Bytes(24, 0));

    EXPECT_EQ(b.create(0, 7, true), nullptr);
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.height, 0);
    EXPECT_EQ(b.stride, 0);
    EXPECT_EQ(b.pixels, nullptr);
}

TEST(LinearBitmapCopy, CopyTakesSizeAndEveryPixel) {
    CLinearBitmap src, dst;
    ASSERT_EQ(src.create(7, 3, false), nullptr);
    fillPattern(src, 1);
    CLinearBitmap::copy(dst, src);
    EXPECT_EQ(dst.width, 7);
    EXPECT_EQ(dst.height, 3);
    EXPECT_EQ(pixelsOf(dst), pixelsOf(src));

    CLinearBitmap empty;
    CLinearBitmap::copy(dst, empty);
    EXPECT_EQ(dst.pixels, nullptr);
}

TEST(LinearBitmapCopy, CopyFromTouchesOnlyTheRectangle) {
    CLinearBitmap src;
    ASSERT_EQ(src.create(6, 4, false), nullptr);
    fillPattern(src, 3);
    auto dst = makeBitmap(6, 4, {1, 2, 3, 4});

    CLinearBitmap::copyFrom(*dst, src, {2, 1, 3, 2});
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(pixelOf(*dst, x, y), inside ? pixelOf(src, x, y) : (Pixel{1, 2, 3, 4})) << x << "," << y;
        }

    // A rectangle reaching past the bitmaps is cut to them.
    fill(*dst, {1, 2, 3, 4});
    CLinearBitmap::copyFrom(*dst, src, {4, -3, 100, 5});
    EXPECT_EQ(pixelOf(*dst, 5, 1), pixelOf(src, 5, 1));
    EXPECT_EQ(pixelOf(*dst, 4, 0), pixelOf(src, 4, 0));
    EXPECT_EQ(pixelOf(*dst, 4, 2), (Pixel{1, 2, 3, 4}));
    EXPECT_EQ(pixelOf(*dst, 3, 0), (Pixel{1, 2, 3, 4}));

    // The full rectangle copies everything.
    CLinearBitmap::copyFrom(*dst, src, {0, 0, 6, 4});
    EXPECT_EQ(pixelsOf(*dst), pixelsOf(src));
}

TEST(LinearBitmapCopy, ClipBlitRectPlacesAndClipsOnEverySide) {
    CLinearBitmap src;
    ASSERT_EQ(src.create(4, 4, false), nullptr);
    fillPattern(src, 5);
    const Pixel bg{9, 9, 9, 9};

    struct Case {
        int32_t offsetX, offsetY;
        CBitmapRect rect;
    };
    const Case cases[] = {
        {3, 2, {1, 1, 2, 2}},      // inside
        {-2, -1, {0, 0, 4, 4}},    // cut left and top
        {4, 5, {0, 0, 4, 4}},      // cut right and bottom
        {-1, 0, {-5, -5, 20, 3}},  // source rectangle larger than the source
        {10, 0, {0, 0, 4, 4}},     // nothing left
    };
    for (const Case& c : cases) {
        auto dst = makeBitmap(6, 7, bg);
        CLinearBitmap::clipBlitRect(*dst, src, c.offsetX, c.offsetY, c.rect);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                const int32_t sx = x - c.offsetX, sy = y - c.offsetY;
                const bool copied = sx >= c.rect.x && sx < c.rect.x + c.rect.width && sy >= c.rect.y &&
                                    sy < c.rect.y + c.rect.height && sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
                EXPECT_EQ(pixelOf(*dst, x, y), copied ? pixelOf(src, sx, sy) : bg)
                    << "offset " << c.offsetX << "," << c.offsetY << " at " << x << "," << y;
            }
    }
}

TEST(LinearBitmapCopy, DrawScaledLayerBlendsTheRectangle) {
    auto src = makeBitmap(100, 50, {255, 0, 200, 255});
    auto dst = makeBitmap(100, 50, {0, 100, 100, 0});
    CLinearBitmap::drawScaledLayer(*dst, *src, {10, 10, 5, 5}, 0.5);
    // 0 + (255 x 16384 + 16384) >> 15 = 128; 100 + (-100 x 16384 + 16384) >> 15 = 50.
    EXPECT_EQ(pixelOf(*dst, 10, 10), (Pixel{128, 50, 150, 128}));
    EXPECT_EQ(pixelOf(*dst, 14, 14), (Pixel{128, 50, 150, 128}));
    EXPECT_EQ(pixelOf(*dst, 15, 14), (Pixel{0, 100, 100, 0}));
    EXPECT_EQ(pixelOf(*dst, 9, 10), (Pixel{0, 100, 100, 0}));

    CLinearBitmap::drawScaledLayer(*dst, *src, {0, 0, 1, 1}, 32640.0 / 32768.0);
    EXPECT_EQ(pixelOf(*dst, 0, 0), (Pixel{255, 0, 200, 255}));
    EXPECT_EQ(pixelOf(*dst, 1, 0), (Pixel{0, 100, 100, 0}));
}

TEST(LinearBitmapCopy, DrawScaledLayerDegenerateCallsDrawNothing) {
    auto src = makeBitmap(100, 51, {255, 255, 255, 255});
    auto dst = makeBitmap(100, 50, {1, 2, 3, 4});
    const Bytes before = pixelsOf(*dst);
    CLinearBitmap::drawScaledLayer(*dst, *src, {0, 0, 10, 10}, 1.0);  // sizes differ
    EXPECT_EQ(pixelsOf(*dst), before);
    auto same = makeBitmap(100, 50, {255, 255, 255, 255});
    CLinearBitmap::drawScaledLayer(*dst, *same, {0, 0, 0, 10}, 1.0);  // empty
    CLinearBitmap::drawScaledLayer(*dst, *same, {0, 0, 10, 10}, 128.0 / 32768.0);
    EXPECT_EQ(pixelsOf(*dst), before);
}

TEST(LinearBitmapCopy, WholeBlendAndLighten) {
    auto src = makeBitmap(3, 2, {255, 0, 200, 255});
    auto dst = makeBitmap(3, 2, {0, 100, 100, 0});
    CLinearBitmap::blend(*dst, *src, 0.5);
    EXPECT_EQ(pixelOf(*dst, 2, 1), (Pixel{128, 50, 150, 128}));
    CLinearBitmap::blend(*dst, *src, 0.001);
    EXPECT_EQ(pixelOf(*dst, 0, 0), (Pixel{128, 50, 150, 128}));
    CLinearBitmap::blend(*dst, *src, 1.0);
    EXPECT_EQ(pixelsOf(*dst), pixelsOf(*src));

    auto b = makeBitmap(2, 1, {0, 239, 240, 255});
    CLinearBitmap::lighten(*b);
    EXPECT_EQ(pixelOf(*b, 0, 0), (Pixel{16, 255, 240, 255}));
}

// --- Fills, XOR and runs ------------------------------------------------------

TEST(LinearBitmapFill, BlendRunScaledWeights) {
    TestRamp ramp;
    struct Case {
        double opacity;
        double rampOpacity;
        int32_t index;
        Pixel expected;
    };
    const Case cases[] = {
        {128.0 / 32768.0, 1.0, 255, {0, 0, 0, 255}},       // at the threshold: nothing
        {0.001, 1.0, 255, {0, 0, 0, 255}},                 // below it
        {0.5, 1.0, 300, {128, 128, 128, 255}},             // index 300 is white
        {1.0, 0.5, 300, {128, 128, 128, 255}},             // the ramp's opacity multiplies
        {32640.0 / 32768.0, 1.0, 10, {10, 245, 40, 255}},  // stored exactly
        {0.25, 1.0, 200, {50, 14, 10, 255}},               // (200 x 8192 + 16384) >> 15 = 50
    };
    for (const Case& c : cases) {
        ramp.opacity = c.rampOpacity;
        auto b = makeBitmap(4, 3, {0, 0, 0, 255});
        CLinearBitmap::blendRunScaled(*b, {1, 1, 2, 1}, &ramp, c.index, c.opacity);
        EXPECT_EQ(pixelOf(*b, 1, 1), c.expected) << c.opacity << " index " << c.index;
        EXPECT_EQ(pixelOf(*b, 2, 1), c.expected);
        EXPECT_EQ(pixelOf(*b, 0, 1), (Pixel{0, 0, 0, 255}));
        EXPECT_EQ(pixelOf(*b, 1, 0), (Pixel{0, 0, 0, 255}));
        EXPECT_EQ(pixelOf(*b, 3, 1), (Pixel{0, 0, 0, 255}));
    }
}

// Fills and blends take several pixels at a time: at every start, length and
// weight the result is blendPixel's, pixel by pixel (or the stored colour at
// kOpaqueWeight and above).
TEST(LinearBitmapFill, RunsMatchThePixelBlendAtEveryLengthAndWeight) {
    const int32_t weights[] = {-70000, -32768, -5, 0, 1, 129, 8191, 16384, 32639, 32640, 40000};
    const uint8_t colour[4] = {200, 7, 90, 255};
    for (const int32_t w : weights) {
        for (int32_t x0 = 0; x0 < 4; ++x0) {
            for (int32_t length = 1; length <= 9; ++length) {
                SCOPED_TRACE(testing::Message() << "weight " << w << ", x " << x0 << ", length " << length);
                CLinearBitmap b, src;
                ASSERT_EQ(b.create(16, 1, false), nullptr);
                ASSERT_EQ(src.create(16, 1, false), nullptr);
                fillPattern(b, static_cast<uint8_t>(w + length));
                fillPattern(src, static_cast<uint8_t>(x0 * 31));
                const Bytes before = pixelsOf(b);

                Bytes filled = before;
                for (int32_t x = x0; x < x0 + length; ++x) {
                    if (w >= kOpaqueWeight)
                        std::memcpy(filled.data() + 4 * x, colour, 4);
                    else
                        blendPixel(filled.data() + 4 * x, colour, w);
                }
                CLinearBitmap::fillRun(b, x0, x0 + length - 1, 0, colour[0], colour[1], colour[2], w);
                EXPECT_EQ(pixelsOf(b), filled);

                // Layer blends reach the same weights through the opacity.
                if (w <= kInvisibleWeight || w >= kOpaqueWeight) continue;
                std::memcpy(b.pixels, before.data(), before.size());
                Bytes blended = before;
                for (int32_t x = x0; x < x0 + length; ++x) blendPixel(blended.data() + 4 * x, src.pixels + 4 * x, w);
                CLinearBitmap::drawScaledLayer(b, src, {x0, 0, length, 1}, w / 32768.0);
                EXPECT_EQ(pixelsOf(b), blended);
            }
        }
    }
}

TEST(LinearBitmapFill, RampWithoutTableFillsWhite) {
    CColorRamp ramp;
    auto b = makeBitmap(2, 2, {1, 2, 3, 4});
    CLinearBitmap::blendRunScaled(*b, {0, 0, 2, 2}, &ramp, 5, 1.0);
    EXPECT_EQ(pixelOf(*b, 1, 1), (Pixel{255, 255, 255, 255}));
}

TEST(LinearBitmapFill, XorRectTwiceRestores) {
    CLinearBitmap b;
    ASSERT_EQ(b.create(5, 4, false), nullptr);
    fillPattern(b, 11);
    const Bytes before = pixelsOf(b);
    const Pixel p = pixelOf(b, 1, 2);
    CLinearBitmap::xorRect(b, {1, 1, 3, 2}, 255, 255, 255, 64);
    EXPECT_EQ(pixelOf(b, 1, 2),
              (Pixel{uint8_t(p[0] ^ 255), uint8_t(p[1] ^ 255), uint8_t(p[2] ^ 64), uint8_t(p[3] ^ 255)}));
    EXPECT_EQ(pixelOf(b, 0, 2), Pixel({before[40], before[41], before[42], before[43]}));
    CLinearBitmap::xorRect(b, {1, 1, 3, 2}, 255, 255, 255, 64);
    EXPECT_EQ(pixelsOf(b), before);
}

TEST(LinearBitmapFill, RunsCoverTheirEndsInclusive) {
    const Pixel bg{0, 100, 100, 0};
    auto b = makeBitmap(6, 6, bg);
    CLinearBitmap::fillRun(*b, 3, 2, 1, 255, 0, 200, 32768);
    EXPECT_EQ(pixelsOf(*b), pixelsOf(*makeBitmap(6, 6, bg)));

    CLinearBitmap::fillRun(*b, 3, 3, 1, 255, 0, 200, 32768);
    EXPECT_EQ(pixelOf(*b, 3, 1), (Pixel{255, 0, 200, 255}));
    EXPECT_EQ(pixelOf(*b, 2, 1), bg);
    EXPECT_EQ(pixelOf(*b, 4, 1), bg);

    CLinearBitmap::fillRun(*b, 1, 4, 3, 255, 0, 200, 16384);
    EXPECT_EQ(pixelOf(*b, 1, 3), (Pixel{128, 50, 150, 128}));
    EXPECT_EQ(pixelOf(*b, 4, 3), (Pixel{128, 50, 150, 128}));
    EXPECT_EQ(pixelOf(*b, 5, 3), bg);

    CLinearBitmap::fillRunOpaque(*b, 5, 4, 3, 1, 2, 3, 32768);
    EXPECT_EQ(pixelOf(*b, 5, 4), bg);
    CLinearBitmap::fillRunOpaque(*b, 5, 2, 4, 255, 0, 200, 16384);
    EXPECT_EQ(pixelOf(*b, 5, 1), bg);
    EXPECT_EQ(pixelOf(*b, 5, 2), (Pixel{128, 50, 150, 128}));
    EXPECT_EQ(pixelOf(*b, 5, 4), (Pixel{128, 50, 150, 128}));
    EXPECT_EQ(pixelOf(*b, 5, 5), bg);
    EXPECT_EQ(pixelOf(*b, 4, 3), (Pixel{128, 50, 150, 128}));
}

// --- Layer blits ------------------------------------------------------------

// Every pixel-run operation on one run of two pixels after a transparent
// pixel, over (100, 200, 50, 128), with entry g = (g, 255 - g, 40, 255).
TEST(LinearBitmapBlit, PixelRunOperations) {
    TestRamp ramp;
    const Pixel bg{100, 200, 50, 128};
    struct Case {
        int32_t bpp;
        int32_t kind;
        Bytes payload;
        Pixel opaque;       // at 32768
        Pixel translucent;  // at 16384
    };
    const Case cases[] = {
        // colour bytes by a >> 8, by (o x a) >> 23 toward entry 255
        {1, 1, {128, 128}, {177, 100, 45, 128}, {138, 150, 47, 128}},
        // store entry 255, colour bytes by o >> 15
        {1, 2, {}, {255, 0, 40, 255}, {177, 100, 45, 128}},
        {1, 3, {}, {255, 0, 40, 255}, {177, 100, 45, 128}},
        // colour bytes by a >> 8, blend (o >> 8) x a toward entry g
        {2, 1, {10, 128, 10, 128}, {55, 222, 45, 128}, {78, 211, 48, 160}},
        // store entry g, blend o toward it
        {2, 2, {10, 10}, {10, 245, 40, 255}, {55, 223, 45, 192}},
        // store entry g, colour bytes by o >> 15
        {2, 3, {10}, {10, 245, 40, 255}, {55, 222, 45, 128}},
        // blend a x 128, blend (o >> 8) x a
        {4, 1, {20, 60, 220, 128, 20, 60, 220, 128}, {60, 130, 135, 128}, {80, 165, 93, 128}},
        // copy, blend o
        {4, 2, {20, 60, 220, 255, 20, 60, 220, 255}, {20, 60, 220, 255}, {60, 130, 135, 192}},
        // store bytes 0-2 and 255, blend o toward all four
        {4, 3, {20, 60, 220, 7}, {20, 60, 220, 255}, {60, 130, 135, 68}},
    };
    for (const Case& c : cases) {
        Bytes row{0x08, static_cast<uint8_t>(c.kind + 2 * 8)};
        row.insert(row.end(), c.payload.begin(), c.payload.end());
        CImageLayerData data;
        setBlock(data, 3, c.bpp, {row});
        ASSERT_EQ(data.checkRuns(), nullptr) << c.bpp << "/" << c.kind;
        for (const bool translucent : {false, true}) {
            auto b = makeBitmap(3, 1, bg);
            CLinearBitmap::blitLayer(*b, blitOf(data, translucent ? 16384 : 32768, ramp.entries), 0, 0, kEverywhere);
            const Pixel expected = translucent ? c.translucent : c.opaque;
            EXPECT_EQ(pixelOf(*b, 0, 0), bg) << c.bpp << "/" << c.kind;
            EXPECT_EQ(pixelOf(*b, 1, 0), expected) << c.bpp << "/" << c.kind << (translucent ? " translucent" : "");
            EXPECT_EQ(pixelOf(*b, 2, 0), expected) << c.bpp << "/" << c.kind << (translucent ? " translucent" : "");
        }
    }
}

// The single pixel of a kind-3 run is passed over before the next run.
TEST(LinearBitmapBlit, RunAfterSameColourRun) {
    TestRamp ramp;
    struct Case {
        int32_t bpp;
        Bytes row;
        Pixel first, last;
    };
    const Case cases[] = {
        {2, {0x13, 10, 0x0A, 20}, {10, 245, 40, 255}, {20, 235, 40, 255}},
        {4, {0x13, 1, 2, 3, 255, 0x0A, 7, 8, 9, 255}, {1, 2, 3, 255}, {7, 8, 9, 255}},
    };
    for (const Case& c : cases) {
        CImageLayerData data;
        setBlock(data, 3, c.bpp, {c.row});
        auto b = makeBitmap(3, 1, {0, 0, 0, 0});
        CLinearBitmap::blitLayer(*b, blitOf(data, 32768, ramp.entries), 0, 0, kEverywhere);
        EXPECT_EQ(pixelOf(*b, 0, 0), c.first) << c.bpp;
        EXPECT_EQ(pixelOf(*b, 1, 0), c.first) << c.bpp;
        EXPECT_EQ(pixelOf(*b, 2, 0), c.last) << c.bpp;
    }
}

TEST(LinearBitmapBlit, OneBytePartialAlphaExtremes) {
    TestRamp ramp;  // entry 255 = (255, 0, 40, 255)
    CImageLayerData data;
    setBlock(data, 2, 1, {{0x11, 0, 255}});
    auto b = makeBitmap(2, 1, {0, 200, 40, 77});
    CLinearBitmap::blitLayer(*b, blitOf(data, 32768, ramp.entries), 0, 0, kEverywhere);
    EXPECT_EQ(pixelOf(*b, 0, 0), (Pixel{0, 200, 40, 77}));
    // floor(255 x 255 / 256) = 254: one short of the colour where it rises.
    EXPECT_EQ(pixelOf(*b, 1, 0), (Pixel{254, 0, 40, 77}));
}

TEST(LinearBitmapBlit, EmptyRowAndClippedRuns) {
    // Row 0 transparent, row 1 one 40-pixel opaque run of distinct colours
    // (the source is blue, green, red, alpha).
    Bytes bgra(40 * 2 * 4, 0);
    for (int32_t x = 0; x < 40; ++x) {
        uint8_t* p = &bgra[(40 + x) * 4];
        p[0] = static_cast<uint8_t>(x);      // blue
        p[1] = 7;                            // green
        p[2] = static_cast<uint8_t>(x * 2);  // red
        p[3] = 255;
    }
    BitmapLayerPtr layer = makeBitmapLayer(bgra, 40, 2, 32, 4);
    ASSERT_EQ(layer->runData()[2], 0);  // row 0 has offset 0

    const Pixel bg{1, 1, 1, 1};
    auto b = makeBitmap(60, 6, bg);
    const CLayerBlit blit = blitOf(*layer, 32768, nullptr);
    // The draw point is (5, 2); the clip starts 3 pixels into the run and
    // ends after 15 pixels.
    CLinearBitmap::blitLayer(*b, blit, 5, 2, {8, 0, 15, 6});
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            const int32_t lx = x - 5;
            const bool drawn = y == 3 && x >= 8 && x < 23;
            const Pixel expected = drawn ? Pixel{uint8_t(lx * 2), 7, uint8_t(lx), 255} : bg;
            EXPECT_EQ(pixelOf(*b, x, y), expected) << x << "," << y;
        }
}

TEST(LinearBitmapBlit, OffsetsClipTopAndBitmapEdges) {
    TestRamp ramp;
    // Two rows of three 2-byte opaque pixels with levels 10+x+3y.
    Bytes src(6 * 2);
    for (int32_t i = 0; i < 6; ++i) {
        src[i * 2] = static_cast<uint8_t>(10 + i);
        src[i * 2 + 1] = 255;
    }
    BitmapLayerPtr layer = makeBitmapLayer(src, 3, 2, 16, 2);
    CLayerBlit blit = blitOf(*layer, 32768, ramp.entries);
    blit.offsetX = -2;
    blit.offsetY = -1;
    const Pixel bg{0, 0, 0, 0};
    auto b = makeBitmap(2, 2, bg);
    // Drawn rectangle (-1, 0, 3, 2); the clip removes the top row and the
    // bitmap the left column.
    CLinearBitmap::blitLayer(*b, blit, 1, 1, {-5, 1, 50, 50});
    EXPECT_EQ(pixelOf(*b, 0, 0), bg);
    EXPECT_EQ(pixelOf(*b, 1, 0), bg);
    EXPECT_EQ(pixelOf(*b, 0, 1), (Pixel{14, 241, 40, 255}));
    EXPECT_EQ(pixelOf(*b, 1, 1), (Pixel{15, 240, 40, 255}));
}

TEST(LinearBitmapBlit, MalformedBlockStaysInside) {
    const Pixel bg{5, 5, 5, 5};
    // Row 0: one good pixel, then a run of 5 claiming more payload than the
    // block holds. Row 1: an offset past the end. Row 2 is missing from the
    // block's row count.
    CImageLayerData data;
    setBlock(data, 6, 4, {{0x0A, 1, 2, 3, 255, 0x2A, 9, 9, 9, 255}, {0x0A}});
    uint32_t far = 100000;
    std::memcpy(data.pixels.data() + 6, &far, 4);
    CLayerBlit blit = blitOf(data, 32768, nullptr);
    blit.height = 3;
    auto b = makeBitmap(6, 3, bg);
    CLinearBitmap::blitLayer(*b, blit, 0, 0, kEverywhere);
    EXPECT_EQ(pixelOf(*b, 0, 0), (Pixel{1, 2, 3, 255}));
    for (int32_t x = 1; x < 6; ++x) EXPECT_EQ(pixelOf(*b, x, 0), bg);
    for (int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(pixelOf(*b, x, 1), bg);
        EXPECT_EQ(pixelOf(*b, x, 2), bg);
    }
}

// --- Preparing layers ---------------------------------------------------------

namespace {

struct OnePageProvider : CImageTextureProvider {
    CImageTexturePage page;
    CImageTexturePage* getTexturePage(int32_t index) override { return index == 0 ? &page : nullptr; }
    void addTextureImage(CImageLayerData*) override {}
};

}  // namespace

TEST(LinearBitmapPrepare, OpacityGeometryAndRecord) {
    TestRamp ramp(0.5);
    const Bytes src(3 * 2 * 2, 255);
    BitmapLayerPtr layer = makeBitmapLayer(src, 3, 2, 16, 2);
    layer->offsetX = 4;
    layer->offsetY = -1;

    CLayerBlit blit;
    CLinearBitmap::prepareScaledLayer(blit, *layer, &ramp, false, 1.0, 1.0);
    EXPECT_EQ(blit.opacity, 16384);
    EXPECT_TRUE(blit.translucent);
    EXPECT_EQ(blit.width, 3);
    EXPECT_EQ(blit.height, 2);
    EXPECT_EQ(blit.offsetX, 4);
    EXPECT_EQ(blit.offsetY, -1);
    EXPECT_EQ(blit.ratio, 1.0);
    EXPECT_EQ(blit.layer, layer.get());
    EXPECT_EQ(blit.entries, ramp.entries);
    EXPECT_EQ(blit.bytesPerPixel, 2);
    EXPECT_EQ(blit.texturePage, nullptr);

    CLinearBitmap::prepareScaledLayer(blit, *layer, &ramp, true, 1.0, 1.0);
    EXPECT_EQ(blit.opacity, 32768);
    EXPECT_FALSE(blit.translucent);
}

TEST(LinearBitmapPrepare, InvisibleLayerDrawsNothing) {
    TestRamp ramp;
    const Bytes src(4, 255);
    BitmapLayerPtr layer = makeBitmapLayer(src, 2, 2, 8, 1);
    CLayerBlit blit;
    CLinearBitmap::prepareScaledLayer(blit, *layer, &ramp, false, 0.004, 1.0);
    EXPECT_EQ(blit.opacity, 0);
    blit.layer = layer.get();  // even with the record filled in, opacity 0 draws nothing
    blit.width = blit.height = 2;
    auto b = makeBitmap(2, 2, {0, 0, 0, 0});
    CLinearBitmap::blitLayer(*b, blit, 0, 0, kEverywhere);
    EXPECT_EQ(pixelsOf(*b), Bytes(16, 0));
}

TEST(LinearBitmapPrepare, AtlasLayerGetsPageAndSixtyFourths) {
    TestRamp ramp;
    OnePageProvider provider;
    const Bytes src(4, 255);
    BitmapLayerPtr layer = makeBitmapLayer(src, 2, 2, 8, 1, &provider);
    layer->page = 0;
    CLayerBlit blit;
    CLinearBitmap::prepareScaledLayer(blit, *layer, &ramp, true, 0.5, 1.0);
    EXPECT_EQ(blit.texturePage, &provider.page);
    EXPECT_EQ(blit.opacity, 32);
    auto b = makeBitmap(2, 2, {0, 0, 0, 0});
    CLinearBitmap::blitLayer(*b, blit, 0, 0, kEverywhere);
    EXPECT_EQ(pixelsOf(*b), Bytes(16, 0));

    // A page the provider does not have: drawn from the own pixels.
    layer->page = 3;
    CLinearBitmap::prepareScaledLayer(blit, *layer, &ramp, true, 1.0, 1.0);
    EXPECT_EQ(blit.texturePage, nullptr);
    EXPECT_EQ(blit.layer, layer.get());
    EXPECT_EQ(blit.opacity, 32768);
}

// --- Layers drawn at another scale -----------------------------------------------

namespace {

// Takes the raw pixels of the first layer handed to it as its page 0.
struct PackingProvider : CImageTextureProvider {
    CImageTexturePage page;
    CImageTexturePage* getTexturePage(int32_t index) override { return index == 0 ? &page : nullptr; }
    void addTextureImage(CImageLayerData* data) override {
        page.width = data->width;
        page.height = data->height;
        page.bytesPerPixel = data->bytesPerPixel;
        page.pixels.resize(data->pixels.size());
        std::memcpy(page.pixels.data(), data->pixels.data(), data->pixels.size());
        data->pixels.resize(0);
        data->page = 0;
        data->pageX = data->pageY = 0;
    }
};

// Bounding box of the pixels whose red byte passed half way (the ink of a
// 1-byte layer drawn in entry 255 over black); width 0 when none did.
CBitmapRect inkBox(const CLinearBitmap& b) {
    int32_t left = b.width, top = b.height, right = -1, bottom = -1;
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            if (pixelOf(b, x, y)[0] >= 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

// A glyph-like 1-byte layer of 6 x 10 logical pixels standing on the
// baseline, a staircase so that no two rows are alike, drawn at a visual scale
// that may differ from its own. From an atlas page, through its scaled
// version, it covers the logical box times the visual scale. Its run-length
// form is drawn as stored, pixel for pixel at the scaled offsets and cut to
// the scaled box; each row ends at the layer's width, also when the scaled box
// is wider.
TEST(LinearBitmapScaledLayer, AtlasAndRunLengthGlyphsAtOtherScales) {
    struct Case {
        double layerScale;
        double drawScale;
    };
    const Case cases[] = {{1.0, 1.0}, {2.0, 2.0}, {1.0, 2.0}, {2.0, 1.0}, {1.0, 3.0}, {2.0, 3.0}};
    TestRamp ramp;  // entry 255 = (255, 0, 40, 255)
    const Pixel bg{0, 0, 0, 255}, ink{255, 0, 40, 255};
    const int32_t drawX = 10, drawY = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layer scale " << c.layerScale << ", drawn at " << c.drawScale);
        const int32_t w = static_cast<int32_t>(6 * c.layerScale), h = static_cast<int32_t>(10 * c.layerScale);
        // Row y is inked from column 0 to column y x w / h.
        Bytes coverage(static_cast<size_t>(w) * h, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x <= y * w / h; ++x) coverage[y * w + x] = 255;

        PackingProvider provider;
        for (const bool toAtlas : {false, true}) {
            SCOPED_TRACE(toAtlas ? "atlas" : "run-length");
            BitmapLayerPtr layer(poolNew<CImageLayer>(&provider));
            layer->reset();
            layer->setData(0, coverage.data(), w, h, 8, 0.0, -c.layerScale, w / 6, -h, 0, 0, 0, 1, toAtlas, 0, -1);
            ASSERT_EQ(layer->page, toAtlas ? 0 : -1);
            const CImageLayer* drawn = CImageLayer::renderScaled(*layer, c.drawScale);
            CLayerBlit blit;
            CLinearBitmap::prepareScaledLayer(blit, *drawn, &ramp, true, 1.0, c.drawScale);
            auto b = makeBitmap(60, 60, bg);
            CLinearBitmap::blitLayer(*b, blit, drawX, drawY, kEverywhere);

            const int32_t left = drawX + blit.offsetX, top = drawY + blit.offsetY;
            if (toAtlas) {
                const CBitmapRect box = inkBox(*b);
                EXPECT_EQ(box.x, drawX + static_cast<int32_t>(c.drawScale));
                EXPECT_EQ(box.y, drawY - static_cast<int32_t>(10 * c.drawScale));
                EXPECT_EQ(box.width, static_cast<int32_t>(6 * c.drawScale));
                EXPECT_EQ(box.height, static_cast<int32_t>(10 * c.drawScale));
                continue;
            }
            int32_t wrong = 0;
            for (int32_t y = 0; y < b->height; ++y)
                for (int32_t x = 0; x < b->width; ++x) {
                    const int32_t lx = x - left, ly = y - top;
                    const bool inside =
                        lx >= 0 && lx < std::min(w, blit.width) && ly >= 0 && ly < std::min(h, blit.height);
                    const Pixel want = inside && coverage[ly * w + lx] ? ink : bg;
                    if (pixelOf(*b, x, y) != want && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

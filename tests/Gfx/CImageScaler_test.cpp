/*
 * Checks image scaling from the arithmetic up to finished layer versions: output size and phase
 * first, then kernel weights and resampled bytes, then the versions a layer keeps for other
 * scales. The resampling tests compare with exact expected bytes or with a slow double-precision
 * reference written here. The layer tests rebuild a version from the geometry and resampling
 * functions tested earlier and compare it with the decoded run-length pixels. One workspace often
 * serves several calls, so a stale table would show as wrong bytes.
 */
#include "Other/CImageScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Other/CImageLayer.h"
#include "Other/CImageTexture.h"

using namespace qel;

namespace {

using Bytes = std::vector<uint8_t>;

// Advances the caller's state in place and leaves out its low 8 bits. With an odd multiplier and
// an odd increment the lowest bit merely alternates, so bytes cut from the bottom would follow a
// pattern.
uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

Bytes randomBytes(uint32_t seed, size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(nextRandom(seed));
    return out;
}

// Passes both strides as 0, which means packed rows. The output starts as 0xEE, so a byte that is
// not written stands out in comparisons. Ratio 0 stands for input size divided by output size.
Bytes resample(CResampleWorkspace& ws, const Bytes& src, int32_t inW, int32_t inH, int32_t ch, int32_t outW,
               int32_t outH, double ratioX = 0.0, double ratioY = 0.0, double offX = 0.0, double offY = 0.0) {
    Bytes out(static_cast<size_t>(outW) * outH * ch, 0xEE);
    resampleLanczos(ws, src.data(), inW, inH, 0, out.data(), ratioX, ratioY, offX, offY, outW, outH, 0, ch);
    return out;
}

// Straightforward double-precision Lanczos-3 of one axis at position s, with
// the edge pixels repeated.
double lanczos(double t, double d) {
    const double x = std::fabs(t * d);
    if (x >= 3.0) return 0.0;
    // At the centre the sines and the divisor all reach zero; the limit 1 is returned in place of
    // 0/0.
    if (x < 1e-12) return 1.0;
    const double px = M_PI * x;
    return std::sin(px) * std::sin(px / 3.0) / (px * px / 3.0);
}

// Weighted mean of the pixels around s on one axis, read through get so that it serves source
// bytes as well as the doubles of the first pass. Shrinking widens the kernel by the ratio, so
// skipped pixels still count. Dividing by the weight sum keeps flat areas flat.
template <class Get>
double sampleAxis(double s, double r, int32_t length, Get get) {
    const double d = r > 1.0 ? 1.0 / r : 1.0;
    // Taps per side: r = 2 gives 6, r = 4/3 gives 4. The small subtraction absorbs rounding in 3 /
    // d, which could land just above a whole number and add a tap.
    const int32_t n = static_cast<int32_t>(std::ceil(3.0 / d - 1e-9));
    const int32_t base = static_cast<int32_t>(std::floor(s));
    double sum = 0.0, wsum = 0.0;
    // Covers n pixels on each side of s: with s = 2.5 and n = 3 it asks for 0 to 5, and the clamp
    // repeats the edge pixel outside the image.
    for (int32_t k = base - n + 1; k <= base + n; ++k) {
        const double w = lanczos(s - k, d);
        sum += w * get(std::clamp(k, 0, length - 1));
        wsum += w;
    }
    return sum / wsum;
}

// Reference resampling with resolved ratios and offsets (negative-ratio form).
Bytes referenceResample(const Bytes& src, int32_t inW, int32_t inH, int32_t ch, int32_t outW, int32_t outH, double rX,
                        double rY, double offX, double offY) {
    // The vertical pass comes first and leaves inW columns by outH rows, neither rounded nor
    // clamped, so overshoot from negative weights still takes part in the horizontal pass.
    std::vector<double> mid(static_cast<size_t>(inW) * outH * ch);
    for (int32_t o = 0; o < outH; ++o)
        for (int32_t x = 0; x < inW; ++x)
            for (int32_t c = 0; c < ch; ++c)
                mid[(static_cast<size_t>(o) * inW + x) * ch + c] = sampleAxis(rY * o + offY, rY, inH, [&](int32_t y) {
                    return src[(static_cast<size_t>(y) * inW + x) * ch + c];
                });
    Bytes out(static_cast<size_t>(outW) * outH * ch);
    for (int32_t o = 0; o < outH; ++o)
        for (int32_t x = 0; x < outW; ++x)
            for (int32_t c = 0; c < ch; ++c) {
                const double v = sampleAxis(rX * x + offX, rX, inW, [&](int32_t i) {
                    return mid[(static_cast<size_t>(o) * inW + i) * ch + c];
                });
                // The one place that rounds and clamps. Next to a hard edge the sum can leave the
                // byte range, and without the clamp 260 would wrap to 4.
                out[(static_cast<size_t>(o) * outW + x) * ch + c] =
                    static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            }
    return out;
}

// Differing sizes start at 1000, above the largest byte difference of 255, so no small tolerance
// can hide them. The subtraction is done in int and may go negative before abs.
int32_t maxDifference(const Bytes& a, const Bytes& b) {
    int32_t worst = a.size() == b.size() ? 0 : 1000;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace

// --- Geometry ------------------------------------------------------------------

TEST(ImageScalerGeometry, SizesOffsetsAndPhases) {
    // With a = scale / layer scale, the expected offset is floor(offset x a), the size runs from
    // there to the scaled far edge rounded up, and the ratio is 1 / a.
    struct Case {
        const char* name;
        double layerScale;
        int32_t width, height, offsetX, offsetY, align;
        double scale;
        CScaledGeometry want;
    };
    // The phase is p + ratio / 2 - 1/2, in the first row -1/3 + 2/3 - 1/2 = -1/6. The slack there
    // is 8 - 7.75 = 0.25 output pixels, or 1/3 of a source pixel: flags 2 | 8 add all of it and
    // give 1/6, flags 1 | 4 add half and give 0. When enlarging by a = 1.5, x offset 1 becomes
    // floor(1.5) = 1 and the width 9 - 1 = 8.
    const Case cases[] = {
        // a = 0.75, ratio 4/3, p = -1/3, scaled extent 7.75.
        {"shrink to 1.5", 2.0, 10, 10, 3, 3, 0, 1.5, {8, 8, 2, 2, -1.0 / 6.0, -1.0 / 6.0, 4.0 / 3.0}},
        {"slack at the start", 2.0, 10, 10, 3, 3, 2 | 8, 1.5, {8, 8, 2, 2, 1.0 / 6.0, 1.0 / 6.0, 4.0 / 3.0}},
        {"slack split", 2.0, 10, 10, 3, 3, 1 | 4, 1.5, {8, 8, 2, 2, 0.0, 0.0, 4.0 / 3.0}},
        {"horizontal flags only", 2.0, 10, 10, 3, 3, 2, 1.5, {8, 8, 2, 2, 1.0 / 6.0, -1.0 / 6.0, 4.0 / 3.0}},
        // Negative offsets round down: floor(-1.5) = -2, p = -1.
        {"halve, negative offset", 2.0, 7, 4, -3, 0, 0, 1.0, {4, 2, -2, 0, -0.5, 0.5, 2.0}},
        {"enlarge", 2.0, 5, 1, 1, -26, 0, 3.0, {8, 2, 1, -39, -0.5, -1.0 / 6.0, 2.0 / 3.0}},
        {"own scale", 2.0, 10, 6, 3, -4, 2, 2.0, {10, 6, 3, -4, 0.0, 0.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageLayerData d;
        d.scale = c.layerScale;
        d.invScale = 1.0 / c.layerScale;
        d.width = c.width;
        d.height = c.height;
        d.offsetX = c.offsetX;
        d.offsetY = c.offsetY;
        d.alignFlags = c.align;
        const CScaledGeometry g = CImageLayer::scaledGeometry(d, c.scale);
        EXPECT_EQ(g.width, c.want.width);
        EXPECT_EQ(g.height, c.want.height);
        EXPECT_EQ(g.offsetX, c.want.offsetX);
        EXPECT_EQ(g.offsetY, c.want.offsetY);
        // Thirds and sixths have no exact binary form, so phases and ratio get a tolerance, while
        // sizes and offsets must match exactly.
        EXPECT_NEAR(g.phaseX, c.want.phaseX, 1e-12);
        EXPECT_NEAR(g.phaseY, c.want.phaseY, 1e-12);
        EXPECT_NEAR(g.ratio, c.want.ratio, 1e-12);
    }
}

// --- Kernel and resampling --------------------------------------------------------

TEST(ImageScalerKernel, TapsPerSideFollowTheRatio) {
    // Taps per side are 3 times the ratio rounded up, but at least 3: ratio 2 gives 6, ratio 3
    // gives 9 and ratio 0.5 stays at 3.
    struct Case {
        double ratio;
        int32_t taps;
    };
    // 4/3 computed as the geometry does (1 / (1.5 x 0.5)).
    const Case cases[] = {{2.0, 6}, {1.0 / (1.5 * 0.5), 4}, {1.0, 3}, {0.5, 3}, {3.0, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        // A new kernel for each ratio, so the first build has work to do and returns true.
        // Repeating it with the same ratio and channel count returns false, and the weights read
        // below must still be valid.
        auto k = std::make_unique<CResampleKernel>();
        EXPECT_TRUE(k->build(c.ratio, 3));
        EXPECT_EQ(k->taps, c.taps);
        EXPECT_EQ(k->weightFloats % 4, 0);
        // A slot holds both sides for 3 channels, in a multiple of 4 floats: 4 taps per side need
        // 24, while 3 taps need 18 and so take at least 20.
        EXPECT_GE(k->weightFloats, 2 * c.taps * 3);
        EXPECT_FALSE(k->build(c.ratio, 3));
        for (int32_t slot : {0, 1, 499, 500, 999, 1000}) {
            const float* w = k->weights(slot);
            double sum[3] = {};
            for (int32_t i = 0; i < 2 * k->taps; ++i)
                for (int32_t ch = 0; ch < 3; ++ch) {
                    sum[ch] += w[i * 3 + ch];
                    EXPECT_EQ(w[i * 3 + ch], w[i * 3]) << "weights repeat per channel";
                }
            for (double s : sum) EXPECT_NEAR(s, 1.0, 1e-5) << "slot " << slot;
        }
    }
}

TEST(ImageScalerResample, UniformStaysUniform) {
    struct Case {
        int32_t inW, inH, outW, outH;
        double ratio;
    };
    const Case cases[] = {
        {16, 9, 8, 5, 0.0}, {7, 7, 12, 11, 0.0}, {10, 10, 8, 8, -4.0 / 3.0}, {1, 6, 5, 3, 0.0}, {40, 3, 13, 1, 0.0}};
    CResampleWorkspace ws;
    for (int32_t ch = 1; ch <= 4; ++ch)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(ch) + " channels, " + std::to_string(c.inW) + "x" + std::to_string(c.inH));
            Bytes src(static_cast<size_t>(c.inW) * c.inH * ch);
            // Each channel has its own constant, 37, 97, 157 and 217, so a weight applied to a
            // neighbouring channel would change the result.
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(37 + 60 * (i % ch));
            const Bytes out = resample(ws, src, c.inW, c.inH, ch, c.outW, c.outH, c.ratio, c.ratio, -0.3, 0.2);
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 37 + 60 * (i % ch)) << "at " << i;
        }
}

// The three ratio forms lead to the same positions: 0 resolves to 9 / 9 = 1, a positive 1 adds 1/2
// - 1/2 = 0 to the offset, and -1 takes the offset as given. The positions are whole numbers,
// where Lanczos is 1 at the pixel and 0 at its neighbours, so the copy must be exact.
TEST(ImageScalerResample, OneToOneReproducesTheInput) {
    CResampleWorkspace ws;
    for (int32_t ch = 1; ch <= 4; ++ch) {
        const Bytes src = randomBytes(ch, 9 * 7 * ch);
        EXPECT_EQ(resample(ws, src, 9, 7, ch, 9, 7), src) << ch;
        EXPECT_EQ(resample(ws, src, 9, 7, ch, 9, 7, 1.0, 1.0), src) << ch;
        EXPECT_EQ(resample(ws, src, 9, 7, ch, 9, 7, -1.0, -1.0), src) << ch;
    }
}

// Output x samples at 2x + 0.5, midway between two source pixels. Taps at equal distance on either
// side have equal weight and opposite colours, so the mean is 127.5 and either rounding is
// accepted.
TEST(ImageScalerResample, HalvedCheckerboardIsMidGrey) {
    const int32_t n = 24;
    Bytes src(n * n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) src[y * n + x] = (x + y) % 2 ? 255 : 0;
    CResampleWorkspace ws;
    const Bytes out = resample(ws, src, n, n, 1, n / 2, n / 2);
    // Away from the edges, where the repeated edge pixel breaks the pattern.
    for (int32_t y = 3; y < n / 2 - 3; ++y)
        for (int32_t x = 3; x < n / 2 - 3; ++x) {
            // With 6 taps per side, output x reads source 2x - 5 to 2x + 6: x = 3 starts at 1 and
            // x = 8 ends at 22, both inside the 24 pixels.
            const int32_t v = out[y * (n / 2) + x];
            EXPECT_TRUE(v == 127 || v == 128) << x << "," << y << ": " << v;
        }
}

TEST(ImageScalerResample, MatchesADoublePrecisionReference) {
    struct Case {
        int32_t inW, inH, outW, outH, ch;
        double ratioX, ratioY, offX, offY;
    };
    const Case cases[] = {
        {20, 16, 10, 8, 1, 0.0, 0.0, 0.0, 0.0},                      // halve
        {12, 9, 9, 7, 4, -4.0 / 3.0, -4.0 / 3.0, -1.0 / 6.0, 0.25},  // the scaler's form
        {6, 5, 14, 11, 2, 0.0, 0.0, 0.0, 0.0},                       // enlarge
        {17, 13, 11, 20, 3, 1.5, 0.6, 0.4, -0.7},                    // different axes, positive ratios
        {30, 4, 7, 9, 4, 0.0, 0.0, 0.0, 0.0},                        // strong shrink across, enlarge down
        {1, 5, 4, 3, 1, 0.0, 0.0, 0.0, 0.0},                         // one column
    };
    CResampleWorkspace ws;  // reused across cases: tables must follow the inputs
    for (int32_t round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.inW) + "x" + std::to_string(c.inH) + " to " + std::to_string(c.outW) + "x" +
                         std::to_string(c.outH));
            // Hard 0/255 edges make the negative lobes leave the byte range.
            Bytes src = randomBytes(c.inW * 31 + c.outH + round, static_cast<size_t>(c.inW) * c.inH * c.ch);
            for (size_t i = 0; i < src.size(); i += 3) src[i] = src[i] & 1 ? 255 : 0;
            double rX = c.ratioX, rY = c.ratioY, offX = c.offX, offY = c.offY;
            // Gives the reference a positive ratio and a final offset. A negative ratio marks the
            // offset as final already; otherwise r / 2 - 0.5 is added to line up pixel centres.
            // Going from 20 to 10 with ratio 0 gives r = 2 and offset 0.5; ratio 1.5 with offset
            // 0.4 gives 0.65. The library gets the raw values and has to reach the same positions.
            auto resolve = [](double& r, double& off, int32_t in, int32_t out) {
                if (r < 0.0) {
                    r = -r;
                    return;
                }
                if (r == 0.0) r = static_cast<double>(in) / out;
                off += r / 2.0 - 0.5;
            };
            resolve(rX, offX, c.inW, c.outW);
            resolve(rY, offY, c.inH, c.outH);
            const Bytes want = referenceResample(src, c.inW, c.inH, c.ch, c.outW, c.outH, rX, rY, offX, offY);
            const Bytes got = resample(ws, src, c.inW, c.inH, c.ch, c.outW, c.outH, c.ratioX, c.ratioY, c.offX, c.offY);
            EXPECT_LE(maxDifference(got, want), 1);
        }
}

// Strides count bytes: source rows use 12 of 20, destination rows 6 of 9. The result must equal
// the packed one and leave the 3 gap bytes at 0xEE.
TEST(ImageScalerResample, StridesEmptyInputAndEmptyOutput) {
    CResampleWorkspace ws;
    // Rows with junk after them, into a destination with a gap after each row.
    const Bytes packed = randomBytes(5, 6 * 4 * 2);
    Bytes strided(10 * 4 * 2, 0x55);
    for (int32_t y = 0; y < 4; ++y) std::copy_n(&packed[y * 12], 12, &strided[y * 20]);
    Bytes out(9 * 3, 0xEE);
    resampleLanczos(ws, strided.data(), 6, 4, 20, out.data(), 0.0, 0.0, 0.0, 0.0, 3, 3, 9, 2);
    const Bytes want = resample(ws, packed, 6, 4, 2, 3, 3);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(Bytes(&out[y * 9], &out[y * 9 + 6]), Bytes(&want[y * 6], &want[y * 6 + 6]));
        EXPECT_EQ(Bytes(&out[y * 9 + 6], &out[y * 9 + 9]), Bytes(3, 0xEE)) << "gap written";
    }

    // An input without width or height still produces output: the 3 x 2 x 2 = 12 bytes become zero
    // instead of staying at 0xEE.
    EXPECT_EQ(resample(ws, packed, 0, 4, 2, 3, 2), Bytes(12, 0));
    EXPECT_EQ(resample(ws, packed, 6, 0, 2, 3, 2), Bytes(12, 0));
    Bytes untouched(8, 0xEE);
    resampleLanczos(ws, packed.data(), 6, 4, 0, untouched.data(), 0.0, 0.0, 0.0, 0.0, 0, 2, 0, 2);
    resampleLanczos(ws, packed.data(), 6, 4, 0, untouched.data(), 0.0, 0.0, 0.0, 0.0, 2, 0, 0, 2);
    EXPECT_EQ(untouched, Bytes(8, 0xEE));
}

// --- Scaled layer versions ------------------------------------------------------

namespace {

// One atlas page with a layer's pixels at (3, 2) and other bytes around them.
struct PageProvider : CImageTextureProvider {
    // Knows page 0 alone, and gives null once present is cleared, which lets a test take the page
    // away from a layer already made.
    CImageTexturePage* getTexturePage(int32_t index) override { return index == 0 && present ? &page : nullptr; }
    void addTextureImage(CImageLayerData*) override {}
    CImageTexturePage page;
    bool present = true;
};

// Layers come from poolNew, so the unique_ptr has to return them through poolDelete, not plain
// delete.
struct LayerDeleter {
    void operator()(CImageLayer* l) const { poolDelete(l); }
};
using LayerPtr = std::unique_ptr<CImageLayer, LayerDeleter>;

// Gives each test a page and layers that refer to it. Layers hold the provider's address; being
// locals of the test body, they are gone before this member is.
class ImageLayerRenderScaled : public ::testing::Test {
protected:
    static constexpr int32_t kPageX = 3, kPageY = 2, kWidth = 10, kHeight = 7;

    // Fills the page (16 x 12) and returns the layer's area as packed rows.
    Bytes setUpPage(int32_t bpp, uint32_t seed) {
        provider.page.width = 16;
        provider.page.height = 12;
        provider.page.bytesPerPixel = bpp;
        provider.page.pixels.resize(16 * 12 * bpp);
        // Surrounds the area with 0xC8, so a resampler that read past the area instead of
        // repeating its edge would give other bytes.
        std::fill_n(provider.page.pixels.data(), provider.page.pixels.size(), 0xC8);
        Bytes area = randomBytes(seed, static_cast<size_t>(kWidth) * kHeight * bpp);
        // Alpha (the last byte) from every class: transparent, partial, opaque.
        static const uint8_t alphas[] = {0, 2, 90, 200, 253, 254, 255, 255};
        for (size_t i = bpp - 1; i < area.size(); i += bpp) area[i] = alphas[area[i] % 8];
        for (int32_t y = 0; y < kHeight; ++y)
            std::copy_n(&area[y * kWidth * bpp], kWidth * bpp,
                        provider.page.pixels.data() + ((kPageY + y) * 16 + kPageX) * bpp);
        return area;
    }

    // The nonzero extraWidth and advance let expectVersionFields see that a version resets them,
    // while alignFlags, level and colorSlot must come back unchanged.
    LayerPtr makeLayer(int32_t bpp) {
        LayerPtr layer(poolNew<CImageLayer>(&provider));
        layer->scale = 2.0;
        layer->invScale = 0.5;
        layer->width = kWidth;
        layer->height = kHeight;
        layer->offsetX = 3;
        layer->offsetY = -5;
        layer->extraWidth = 4;
        layer->alignFlags = 2;
        layer->level = 77;
        layer->advance = 12.0;
        layer->bytesPerPixel = bpp;
        layer->colorSlot = 2;
        layer->page = 0;
        layer->pageX = kPageX;
        layer->pageY = kPageY;
        return layer;
    }

    // What the run-length form keeps of raw pixels: transparent pixels as
    // zeros, opaque ones with alpha 255, 4-byte pixels in the opposite colour
    // order (as setData stores 32-bit sources).
    static Bytes asStored(const Bytes& raw, int32_t bpp) {
        Bytes out(raw.size(), 0);
        for (size_t i = 0; i < raw.size(); i += bpp) {
            const uint8_t a = raw[i + bpp - 1];
            if (a < 4) continue;
            if (bpp == 4) {
                out[i] = raw[i + 2];
                out[i + 1] = raw[i + 1];
                out[i + 2] = raw[i];
            } else if (bpp == 2) {
                out[i] = raw[i];
            }
            // 254 rises to 255 while 253 stays partial: raw 10, 20, 30, 254 becomes 30, 20, 10,
            // 255. Alpha 2 has already left the whole pixel at zero.
            out[i + bpp - 1] = a >= 254 ? 255 : a;
        }
        return out;
    }

    static Bytes decoded(const CImageLayerData& d) {
        Bytes out(static_cast<size_t>(d.width) * d.height * d.bytesPerPixel, 0xEE);
        EXPECT_TRUE(d.decodeRuns(out.data(), d.width * d.bytesPerPixel));
        return out;
    }

    // A version stands by itself: it has no page or provider, no records and no versions of its
    // own. Sizes and offsets come from the geometry, not from the source layer.
    static void expectVersionFields(const CImageLayer& v, double scale, const CScaledGeometry& g) {
        EXPECT_EQ(v.scale, scale);
        EXPECT_EQ(v.invScale, 1.0 / scale);
        EXPECT_EQ(v.width, g.width);
        EXPECT_EQ(v.height, g.height);
        EXPECT_EQ(v.offsetX, g.offsetX);
        EXPECT_EQ(v.offsetY, g.offsetY);
        EXPECT_EQ(v.extraWidth, 0);
        EXPECT_EQ(v.extraHeight, 0);
        EXPECT_EQ(v.alignFlags, 2);
        EXPECT_EQ(v.advance, 0.0);
        EXPECT_EQ(v.level, 77);
        EXPECT_EQ(v.colorSlot, 2);
        EXPECT_EQ(v.page, -1);
        EXPECT_EQ(v.provider, nullptr);
        EXPECT_TRUE(v.scaleMap.isEmpty());
        EXPECT_EQ(v.scaledVersions.count(), 0);
    }

    PageProvider provider;
};

}  // namespace

// When no version can be made, renderScaled returns the layer's own address and stores nothing.
// Each step breaks one condition and the next repairs it first, so one cause is tested at a time.
TEST_F(ImageLayerRenderScaled, OwnPixelsOrMissingPageGiveTheLayerItself) {
    setUpPage(1, 1);
    LayerPtr layer = makeLayer(1);
    layer->page = -1;
    EXPECT_EQ(CImageLayer::renderScaled(*layer, 1.5), layer.get());
    layer->page = 1;  // the provider has no page 1
    EXPECT_EQ(CImageLayer::renderScaled(*layer, 1.5), layer.get());
    layer->page = 0;
    provider.present = false;
    EXPECT_EQ(CImageLayer::renderScaled(*layer, 1.5), layer.get());
    provider.present = true;
    layer->bytesPerPixel = 2;  // does not match the page
    EXPECT_EQ(CImageLayer::renderScaled(*layer, 1.5), layer.get());
    layer->bytesPerPixel = 1;
    layer->pageX = 7;  // runs past the page's right edge
    EXPECT_EQ(CImageLayer::renderScaled(*layer, 1.5), layer.get());
    EXPECT_EQ(layer->scaledVersions.count(), 0);
}

// Even at the layer's own scale a separate version is made, and its pixels must be the page area
// without resampling, changed just as asStored describes.
TEST_F(ImageLayerRenderScaled, OwnScaleCopiesThePageArea) {
    for (int32_t bpp : {1, 2, 4}) {
        SCOPED_TRACE(bpp);
        const Bytes area = setUpPage(bpp, 10 + bpp);
        LayerPtr layer = makeLayer(bpp);
        CImageLayer* v = CImageLayer::renderScaled(*layer, 2.0);
        ASSERT_NE(v, layer.get());
        expectVersionFields(*v, 2.0, CImageLayer::scaledGeometry(*layer, 2.0));
        EXPECT_EQ(v->width, kWidth);
        EXPECT_EQ(v->offsetY, -5);
        EXPECT_EQ(decoded(*v), asStored(area, bpp));
    }
}

// A second request for a scale must return the first pointer. By the geometry rule the 10 x 7
// layer becomes 8 x 6 at scale 1.5 and 16 x 11 at 3.0.
TEST_F(ImageLayerRenderScaled, OtherScalesAreResampledOnceFromTheArea) {
    for (int32_t bpp : {1, 2, 4}) {
        SCOPED_TRACE(bpp);
        const Bytes area = setUpPage(bpp, 20 + bpp);
        LayerPtr layer = makeLayer(bpp);
        CImageLayer* small = CImageLayer::renderScaled(*layer, 1.5);
        CImageLayer* large = CImageLayer::renderScaled(*layer, 3.0);
        EXPECT_EQ(CImageLayer::renderScaled(*layer, 1.5), small);
        EXPECT_EQ(CImageLayer::renderScaled(*layer, 3.0), large);
        EXPECT_EQ(layer->scaledVersions.count(), 2);
        for (auto [version, scale] : {std::pair{small, 1.5}, std::pair{large, 3.0}}) {
            SCOPED_TRACE(scale);
            const CScaledGeometry g = CImageLayer::scaledGeometry(*layer, scale);
            expectVersionFields(*version, scale, g);
            CResampleWorkspace ws;
            // The negated ratio makes the resampler take the geometry's phase as the final offset;
            // a positive one would add the half-pixel shift a second time.
            const Bytes want =
                resample(ws, area, kWidth, kHeight, bpp, g.width, g.height, -g.ratio, -g.ratio, g.phaseX, g.phaseY);
            EXPECT_EQ(decoded(*version), asStored(want, bpp));
        }
        layer->clear();
        EXPECT_EQ(layer->scaledVersions.count(), 0);
        EXPECT_NE(CImageLayer::renderScaled(*layer, 1.5), layer.get()) << "made again after clear";
    }
}

// Each round needs a new layer, since a version stored earlier would end the race. Whichever
// thread comes second must receive the first one's version, leaving one in the list.
TEST_F(ImageLayerRenderScaled, TwoThreadsGetTheSameVersion) {
    setUpPage(4, 3);
    for (int32_t round = 0; round < 20; ++round) {
        LayerPtr layer = makeLayer(4);
        std::atomic<int32_t> ready{0};
        CImageLayer* got[2] = {};
        auto run = [&](int32_t i) {
            ready.fetch_add(1);
            // Each thread spins until the other has arrived, so the two calls start close
            // together.
            while (ready.load() < 2) {
            }
            got[i] = CImageLayer::renderScaled(*layer, 1.25);
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        ASSERT_NE(got[0], layer.get());
        ASSERT_EQ(got[0], got[1]);
        ASSERT_EQ(layer->scaledVersions.count(), 1);
    }
}

// The renderer's hot paths against plain peers timed alternately on the same
// data in the same run: rectangle blends, bitmap-over-bitmap blends and
// sector copies in megapixels per second, a run-length layer blit against
// decoding and blending the raw pixels, and a 1000-point brush curve against
// a per-pixel distance rasteriser, and the Lanczos resampling of a 1005x498
// atlas page against a direct double-precision Lanczos-3. Counters: "Mpx_per_s" (ours),
// "peer_Mpx_per_s" and "ratio" (our time / peer time; below 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CImageScaler.h"
#include "Other/CLinearBitmap.h"
#include "Other/CPathDraw.h"
#include "Other/CRasterizer.h"

using namespace qel;

namespace {

// One full canvas is 1024 x 512 = 524288 pixels. The fixed offsets and curve coordinates below are
// laid out for this size, so check them when changing it.
constexpr int32_t kW = 1024;
constexpr int32_t kH = 512;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void fillNoise(CLinearBitmap& b, uint32_t seed) {
    // The stride counts bytes, so this fills whole rows, including any padding. Equal seeds give
    // equal bytes in bitmaps of the same layout, which is how our bitmap and the peer's start out
    // alike.
    for (int32_t i = 0; i < b.stride * b.height; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        b.pixels[i] = static_cast<uint8_t>(seed >> 24);
    }
}

// Times `ours` and `peer` alternately; `pixels` is the work of one call.
void runPair(benchmark::State& state, double pixels, const std::function<void()>& ours,
             const std::function<void()>& peer) {
    double total = 0, peerTotal = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        // The middle time stamp both ends our call and starts the peer's, so the two intervals
        // leave no gap. Alternating inside one iteration exposes both sides to the same drift in
        // clock speed and machine load.
        const auto t0 = std::chrono::steady_clock::now();
        ours();
        const auto t1 = std::chrono::steady_clock::now();
        peer();
        const auto t2 = std::chrono::steady_clock::now();
        total += seconds(t0, t1);
        peerTotal += seconds(t1, t2);
        ++calls;
        // Only our time goes to the framework, so the reported iteration time leaves out the peer,
        // whose cost appears in the counters alone. Every benchmark that calls this must therefore
        // be registered with UseManualTime.
        state.SetIterationTime(seconds(t0, t1));
    }
    // Work over summed time, not a mean of rates: 524288 pixels in 50 calls taking 0.01 s together
    // give about 2621 Mpx/s. The guards yield 0 instead of dividing by a zero time.
    state.counters["Mpx_per_s"] = total > 0 ? pixels * double(calls) / total / 1e6 : 0.0;
    state.counters["peer_Mpx_per_s"] = peerTotal > 0 ? pixels * double(calls) / peerTotal / 1e6 : 0.0;
    state.counters["ratio"] = peerTotal > 0 ? total / peerTotal : 0.0;
}

// The textbook blend in floating point.
inline void peerBlend(uint8_t* d, const uint8_t* s, double a) {
    // All four bytes are blended alike, the fourth included. The difference is taken as int, so it
    // may be negative, and for a within 0..1 the result lies between d and s and fits a byte: 100
    // towards 200 at 0.5 gives 150.
    for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(std::lround(d[c] + (s[c] - d[c]) * a));
}

void BM_FillRect(benchmark::State& state) {
    CLinearBitmap bitmap, peer;
    (void)bitmap.create(kW, kH, true);
    (void)peer.create(kW, kH, true);
    // The same seed gives both sides the same start. Each call then blends onto the result of the
    // one before, so the noise soon fades: in the peer a byte of 0 under a colour byte of 200 goes
    // 100, 150, 175, 188 and reaches 200 at the eighth call.
    fillNoise(bitmap, 1);
    fillNoise(peer, 1);
    CColorRamp ramp;
    CColor::buildRamp(ramp, 200, 120, 40);
    const CBitmapRect rect{0, 0, kW, kH};
    const uint8_t* colour = rampColor(&ramp, 200);
    runPair(
        state, double(kW) * kH, [&] { CLinearBitmap::blendRunScaled(bitmap, rect, &ramp, 200, 0.5); },
        [&] {
            // Pixels are addressed as one unbroken run, which relies on a stride of exactly 4 * kW
            // bytes.
            for (int32_t i = 0; i < kW * kH; ++i) peerBlend(peer.pixels + 4 * i, colour, 0.5);
        });
    // Makes a result byte observable after the timing, so that the compiler cannot treat the
    // drawing as dead work.
    benchmark::DoNotOptimize(bitmap.pixels[7]);
    benchmark::DoNotOptimize(peer.pixels[7]);
}

void BM_BlendBitmap(benchmark::State& state) {
    CLinearBitmap dst, src, peer;
    (void)dst.create(kW, kH, true);
    (void)src.create(kW, kH, true);
    (void)peer.create(kW, kH, true);
    fillNoise(dst, 2);
    fillNoise(src, 3);
    // The peer's target repeats seed 2 to match dst, while the source has a seed of its own. The
    // peer uses the constant 0.3 as its weight throughout; the source's fourth byte is blended
    // like a colour and does not scale it.
    fillNoise(peer, 2);
    const CBitmapRect rect{0, 0, kW, kH};
    runPair(
        state, double(kW) * kH, [&] { CLinearBitmap::drawScaledLayer(dst, src, rect, 0.3); },
        [&] {
            for (int32_t i = 0; i < kW * kH; ++i) peerBlend(peer.pixels + 4 * i, src.pixels + 4 * i, 0.3);
        });
    benchmark::DoNotOptimize(dst.pixels[7]);
}

void BM_SectorCopy(benchmark::State& state) {
    CLinearBitmap window, sector, peer;
    (void)window.create(2 * kW, 2 * kH, true);
    (void)peer.create(2 * kW, 2 * kH, true);
    (void)sector.create(kW, kH, true);
    fillNoise(sector, 4);
    const CBitmapRect rect{0, 0, kW, kH};
    runPair(
        state, double(kW) * kH, [&] { CLinearBitmap::clipBlitRect(window, sector, 300, 200, rect); },
        [&] {
            // The peer has no clipping: the sector ends at x = 300 + 1024 = 1324 of 2048 and y =
            // 200 + 512 = 712 of 1024. Larger offsets must keep within those bounds. It copies
            // pixel by pixel, not by rows.
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x)
                    std::memcpy(peer.pixels + (y + 200) * peer.stride + (x + 300) * 4,
                                sector.pixels + y * sector.stride + x * 4, 4);
        });
    benchmark::DoNotOptimize(window.pixels[7]);
    benchmark::DoNotOptimize(peer.pixels[7]);
}

// A soft disc of 4-byte pixels, run-length coded, drawn 64 times.
void BM_LayerBlit(benchmark::State& state) {
    constexpr int32_t kSide = 96;
    std::vector<uint8_t> rgba(kSide * kSide * 4);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            // Distance of the pixel's centre from the disc's centre, in radii of 48 pixels; the
            // 0.5 moves from the pixel's corner to its centre.
            const double d = std::hypot(x - kSide / 2 + 0.5, y - kSide / 2 + 0.5) / (kSide / 2);
            uint8_t* p = &rgba[(y * kSide + x) * 4];
            p[0] = static_cast<uint8_t>(x * 2);
            p[1] = static_cast<uint8_t>(y * 2);
            p[2] = 90;
            // Opaque up to d = 0.575, where (1 - d) * 600 reaches 255, then falling to 0 at the
            // rim. The corners, at d of about 1.4, clamp to 0, so the layer has solid, soft and
            // empty stretches.
            p[3] = static_cast<uint8_t>(std::clamp((1.0 - d) * 600.0, 0.0, 255.0));
        }
    CImageLayer layer;
    layer.setData(0, rgba.data(), kSide, kSide, 32, 0.0, -1.0, 0, 0, 0, 0, 0, 4, false, 0, -1);
    CLayerBlit blit;
    // Prepared once, outside the timing, whereas the peer decodes the runs again for each of its
    // 64 draws.
    CLinearBitmap::prepareScaledLayer(blit, layer, nullptr, true, 1.0, 1.0);
    std::vector<uint8_t> raw(kSide * kSide * 4);
    CLinearBitmap bitmap, peer;
    (void)bitmap.create(kW, kH, true);
    (void)peer.create(kW, kH, true);
    const CBitmapRect clip{0, 0, kW, kH};
    // The rate counts the full 96 x 96 square of every draw, empty and clipped pixels too. The
    // grid of 8 by 8 steps 120 across and 60 down, so rows overlap by 36 pixels, and the last one
    // starts at 420 and runs 4 rows past the bottom edge.
    runPair(
        state, 64.0 * kSide * kSide,
        [&] {
            for (int32_t i = 0; i < 64; ++i) CLinearBitmap::blitLayer(bitmap, blit, (i % 8) * 120, (i / 8) * 60, clip);
        },
        [&] {
            for (int32_t i = 0; i < 64; ++i) {
                layer.decodeRuns(raw.data(), kSide * 4);
                for (int32_t y = 0; y < kSide; ++y)
                    for (int32_t x = 0; x < kSide; ++x) {
                        const int32_t px = (i % 8) * 120 + x, py = (i / 8) * 60 + y;
                        // Needed for the last grid row, which reaches y = 515 on a canvas 512
                        // high.
                        if (px >= kW || py >= kH) continue;
                        const uint8_t* s = &raw[(y * kSide + x) * 4];
                        if (s[3]) peerBlend(peer.pixels + py * peer.stride + px * 4, s, s[3] / 255.0);
                    }
            }
        });
    benchmark::DoNotOptimize(bitmap.pixels[7]);
}

// Antialiased polyline by distance to each segment, coverage merged by maximum.
void peerPolyline(CLinearBitmap& bitmap, const std::vector<CPathPoint>& pts, double width, const uint8_t* colour,
                  std::vector<float>& coverage) {
    // The buffer is reused between calls and must hold width * height cells of the bitmap; stale
    // coverage would survive the maximum below.
    std::fill(coverage.begin(), coverage.end(), 0.0f);
    const double r = width / 2;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const CPathPoint a = pts[i], b = pts[i + 1];
        // The box around the segment grows by r + 1, more than the r + 0.5 at which coverage ends,
        // and is cut to the bitmap so that the cell index stays in range.
        const int32_t x0 = std::max(0, int32_t(std::floor(std::min(a.x, b.x) - r - 1)));
        const int32_t x1 = std::min(bitmap.width - 1, int32_t(std::ceil(std::max(a.x, b.x) + r + 1)));
        const int32_t y0 = std::max(0, int32_t(std::floor(std::min(a.y, b.y) - r - 1)));
        const int32_t y1 = std::min(bitmap.height - 1, int32_t(std::ceil(std::max(a.y, b.y) + r + 1)));
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                const double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
                // Position of the nearest point along the segment. Clamping to 0..1 measures from
                // the end points beyond either end, which rounds caps and joints; a segment of
                // zero length counts as a single point.
                const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
                const double d = std::hypot(px - t * dx, py - t * dy);
                // Coverage falls linearly over one pixel around the edge: for width 1.5, r is
                // 0.75, so it is full up to a distance of 0.25 and zero from 1.25.
                const float c = float(std::clamp(r + 0.5 - d, 0.0, 1.0));
                float& cell = coverage[size_t(y) * bitmap.width + x];
                cell = std::max(cell, c);
            }
    }
    // Blending waits until all segments are merged, so a pixel shared by neighbouring segments is
    // painted once and joints do not come out heavier.
    for (int32_t i = 0; i < bitmap.width * bitmap.height; ++i)
        if (coverage[size_t(i)] > 0.01f) peerBlend(bitmap.pixels + 4 * i, colour, coverage[size_t(i)]);
}

void BM_BrushCurve(benchmark::State& state) {
    const double width = 1.5;
    std::vector<CPathPoint> pts(1000);
    // x runs from 10 to about 989 and y stays within 50..350, so the curve lies wholly on the
    // canvas.
    for (size_t i = 0; i < pts.size(); ++i)
        pts[i] = {10.0 + i * 0.98, 200.0 + 150.0 * std::sin(i * 0.02) * std::cos(i * 0.0031)};
    CColorRamp ramp;
    CColor::buildRamp(ramp, 255, 220, 60);
    CPathDraw draw;
    // The path points into the vector's storage, so pts must not be resized while draw is in use.
    draw.points = pts.data();
    draw.count = int32_t(pts.size());
    draw.ramp = &ramp;
    draw.colorIndex = 255;
    draw.brush = CBrush::getCache(width);
    CLinearBitmap bitmap, peer;
    (void)bitmap.create(kW, kH, true);
    (void)peer.create(kW, kH, true);
    std::vector<float> coverage(size_t(kW) * kH);
    const CBitmapRect clip{0, 0, kW, kH};
    // The work passed here is the number of points, so for this benchmark the "Mpx" counters mean
    // millions of points per second.
    runPair(
        state, double(pts.size()), [&] { CRasterizer::drawPolyline(bitmap, draw, 0, 0, clip); },
        [&] { peerPolyline(peer, pts, width, rampColor(&ramp, 255), coverage); });
    benchmark::DoNotOptimize(bitmap.pixels[7]);
}

double lanczos3(double x) {
    x = std::fabs(x);
    // The formula below is 0 / 0 at the centre, where its limit is 1.
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    // The product sinc(x) * sinc(x / 3) in one fraction; it goes negative between 1 and 2, for
    // example about -0.135 at x = 1.5.
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Separable Lanczos-3 with the weights computed per sample, edges repeated.
void peerResample(const std::vector<uint8_t>& src, int32_t inW, int32_t inH, std::vector<uint8_t>& dst, int32_t outW,
                  int32_t outH, int32_t ch, double ratio, std::vector<double>& tmp) {
    // The ratio is input pixels per output pixel. When shrinking, the kernel widens with it to
    // filter out detail the output cannot hold: 4/3 gives a support of 4 input pixels. When
    // enlarging, it stays at 3.
    const double support = 3.0 * std::max(1.0, ratio), stretch = std::max(1.0, ratio);
    tmp.assign(size_t(inW) * outH * ch, 0.0);
    for (int32_t oy = 0; oy < outH; ++oy) {
        // Maps output centres to input centres: at ratio 4/3, row 0 lies at 0.167, and its taps
        // run from row -4 to row 5, the negative ones clamped to row 0.
        const double cy = (oy + 0.5) * ratio - 0.5;
        double wsum = 0;
        std::vector<double> acc(size_t(inW) * ch, 0.0);
        for (int32_t iy = int32_t(std::floor(cy - support)); iy <= int32_t(std::ceil(cy + support)); ++iy) {
            const double w = lanczos3((iy - cy) / stretch);
            if (w == 0) continue;
            wsum += w;
            const int32_t y = std::clamp(iy, 0, inH - 1);
            for (int32_t i = 0; i < inW * ch; ++i) acc[size_t(i)] += w * src[size_t(y) * inW * ch + i];
        }
        // Sampled weights do not add up to exactly 1, so dividing by their sum keeps flat areas at
        // their level. The rows stay in double, unrounded and unclamped, for the horizontal pass.
        for (int32_t i = 0; i < inW * ch; ++i) tmp[size_t(oy) * inW * ch + i] = acc[size_t(i)] / wsum;
    }
    for (int32_t oy = 0; oy < outH; ++oy)
        for (int32_t ox = 0; ox < outW; ++ox) {
            const double cx = (ox + 0.5) * ratio - 0.5;
            for (int32_t c = 0; c < ch; ++c) {
                double acc = 0, wsum = 0;
                for (int32_t ix = int32_t(std::floor(cx - support)); ix <= int32_t(std::ceil(cx + support)); ++ix) {
                    const double w = lanczos3((ix - cx) / stretch);
                    wsum += w;
                    acc += w * tmp[(size_t(oy) * inW + std::clamp(ix, 0, inW - 1)) * ch + c];
                }
                // The negative lobes can overshoot at sharp edges, so the value is rounded and
                // clamped only here, before the narrowing to a byte.
                dst[(size_t(oy) * outW + ox) * ch + c] = uint8_t(std::clamp(std::lround(acc / wsum), 0L, 255L));
            }
        }
}

// A 1005x498 page of 2-byte pixels from scale 2.0 to 1.5.
void BM_ResamplePage(benchmark::State& state) {
    constexpr int32_t kInW = 1005, kInH = 498, kCh = 2;
    const double ratio = 2.0 / 1.5;
    // Rounded up so that a partial last pixel is kept: 1005 / (4/3) = 753.75 gives 754, and 498
    // gives 373.5, so 374. The rate counts these output pixels.
    const int32_t outW = int32_t(std::ceil(kInW / ratio)), outH = int32_t(std::ceil(kInH / ratio));
    std::vector<uint8_t> src(size_t(kInW) * kInH * kCh), ours(size_t(outW) * outH * kCh), peer(ours.size());
    uint32_t seed = 5;
    for (uint8_t& b : src) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<double> tmp;
    // Taken before and returned after all the timed calls, so they share one workspace and its
    // handling is not timed.
    CResampleWorkspace* ws = takeResampleWorkspace();
    runPair(
        state, double(outW) * outH,
        [&] {
            resampleLanczos(*ws, src.data(), kInW, kInH, 0, ours.data(), ratio, ratio, 0.0, 0.0, outW, outH, 0, kCh);
        },
        [&] { peerResample(src, kInW, kInH, peer, outW, outH, kCh, ratio, tmp); });
    returnResampleWorkspace(ws);
    benchmark::DoNotOptimize(ours[7]);
    benchmark::DoNotOptimize(peer[7]);
}

}  // namespace

// Fixed counts replace the framework's own search for an iteration count, which would go by the
// manual time and so not see what the peer costs.
BENCHMARK(BM_FillRect)->UseManualTime()->Iterations(50);
BENCHMARK(BM_BlendBitmap)->UseManualTime()->Iterations(50);
BENCHMARK(BM_SectorCopy)->UseManualTime()->Iterations(50);
BENCHMARK(BM_LayerBlit)->UseManualTime()->Iterations(50);
BENCHMARK(BM_BrushCurve)->UseManualTime()->Iterations(20);
BENCHMARK(BM_ResamplePage)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();

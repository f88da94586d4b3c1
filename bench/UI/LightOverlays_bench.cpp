// The gradient and the spotlight over a 1,000 x 600 sector, each beside a
// plain floating-point version of the same shading (a factor or an
// exponential per pixel, blends in doubles), timed alternately. Prints
// "us_per_block" (ours), "peer_us" (plain) and "ratio" (ours / plain,
// medians).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "../Audio/BenchUtil.h"
#include "Core/CErrorTrace.h"
#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CSpotlightBase.h"

using namespace qel;

namespace {

constexpr int32_t kWidth = 1000;
constexpr int32_t kHeight = 600;

// A sector drawing into a grey canvas of the bench's size.
struct CCanvas {
    CCanvas() {
        errorTracePrintFree(bitmap.create(kWidth, kHeight, true));
        sector.target = &bitmap;
        sector.clip = {0, 0, kWidth, kHeight};
        sector.bitmapWidth = kWidth;
        sector.bitmapHeight = kHeight;
        refill();
    }
    // Both shadings change the pixels in place, so a refill before each run gives them the same
    // input. The bytes wrap at 256: x = 40, y = 3 gives 283, stored as 27.
    void refill() {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth * 4; ++x) bitmap.pixels[y * bitmap.stride + x] = uint8_t(x * 7 + y);
    }
    uint8_t* px(int32_t x, int32_t y) { return bitmap.pixels + y * bitmap.stride + x * 4; }
    CLinearBitmap bitmap;
    CRenderSector sector;
};

// A view laid out over the whole canvas, outside any tree (kept to the end
// of the process).
template <class T>
T* placedView() {
    T* view = new T();
    view->area = new CViewArea(view, nullptr, false);
    view->area->totalRect = {0, 0, kWidth, kHeight};
    // The clip equals the total rectangle, so the view's own clip takes nothing away from the
    // canvas.
    view->area->clipRect = view->area->totalRect;
    return view;
}

// Limits the value before the cast, because converting a double outside the byte's range is
// undefined. The fraction is dropped: 226.4 becomes 226.
uint8_t clampByte(double v) { return static_cast<uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v)); }

void plainGradient(CCanvas& c, double top, double center, double bottom, double alpha) {
    for (int32_t y = 0; y < kHeight; ++y) {
        const double t = double(y) / kHeight;
        for (int32_t x = 0; x < kWidth; ++x) {
            const double h = 2.0 * t;
            // Two linear ramps that meet at the middle row, where h is 1 and both give center.
            // With 1.0, 1.2, 1.0, row 150 has t = 0.25, h = 0.5 and k = 1.1.
            const double k = t < 0.5 ? top + h * (center - top) : center * (2.0 - h) + bottom * (h - 1.0);
            // Alpha scales the distance from 1, the factor that changes nothing: k = 1.1 at 0.66
            // gives 1.066.
            const double m = 1.0 + (k - 1.0) * alpha;
            uint8_t* p = c.px(x, y);
            // The fourth byte of the pixel stays as it was.
            for (int i = 0; i < 3; ++i) p[i] = clampByte(p[i] * m);
        }
    }
}

void plainSpotlight(CCanvas& c, double cx, double cy, double radius, double weight, const uint8_t* color) {
    // Scales the falloff so that the exponent is -2.25 at the radius, leaving about 0.105 of the
    // weight there. Nothing is cut off beyond it, so every pixel pays for an exponential.
    const double k = (1.5 / radius) * (1.5 / radius);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const double w = weight * std::exp(-k * ((x - cx) * (x - cx) + (y - cy) * (y - cy)));
            uint8_t* p = c.px(x, y);
            for (int i = 0; i < 3; ++i) p[i] = clampByte(p[i] + w * (color[i] - p[i]));
        }
}

void BM_Gradient(benchmark::State& state) {
    CCanvas canvas;
    CGradientBase* g = placedView<CGradientBase>();
    g->multTop = 1.0;
    g->multCenter = 1.2;
    g->multBottom = 1.0;
    // These four values must match the arguments of plainGradient below, or the two runs would
    // shade differently.
    g->effectiveDrawOpacity = 0.66;
    benchutil::CPairedTimes times;
    for (auto _ : state) {
        canvas.refill();
        const double ours = benchutil::timed([&] { g->draw(&canvas.sector); });
        canvas.refill();
        const double plain = benchutil::timed([&] { plainGradient(canvas, 1.0, 1.2, 1.0, 0.66); });
        benchmark::DoNotOptimize(canvas.bitmap.pixels);
        times.add(ours, plain);
    }
    times.report(state, 1);
}

void BM_Spotlight(benchmark::State& state) {
    CCanvas canvas;
    CColorRamp white;  // no entries: white
    CSpotlightBase* s = placedView<CSpotlightBase>();
    s->color = &white;
    s->brightness = 1.0;
    s->isGeometryDirty = false;
    // Centre, radius and brightness are repeated in the plainSpotlight call and must change
    // together with it.
    s->centerX = 300.0;
    s->centerY = 120.0;
    s->radius = 640.0;
    s->prepareDraw();
    const uint8_t color[3] = {255, 255, 255};
    benchutil::CPairedTimes times;
    for (auto _ : state) {
        canvas.refill();
        const double ours = benchutil::timed([&] {
            // Preparation is timed with the drawing, so its cost counts in the ratio.
            s->prepareDraw();
            s->draw(&canvas.sector);
        });
        canvas.refill();
        const double plain = benchutil::timed([&] { plainSpotlight(canvas, 300.0, 120.0, 640.0, 1.0, color); });
        benchmark::DoNotOptimize(canvas.bitmap.pixels);
        times.add(ours, plain);
    }
    times.report(state, 1);
}

}  // namespace

BENCHMARK(BM_Gradient)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Spotlight)->Unit(benchmark::kMillisecond)->Iterations(60);

BENCHMARK_MAIN();

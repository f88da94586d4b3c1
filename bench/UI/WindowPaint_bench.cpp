// Repaints of a synthetic 850 x 620 editor (a static background, six rows of
// eight dynamic 100 x 100 controls) on the headless window service, at pixel
// scales 1 and 2, in full (every view asks for a redraw) and as one small
// dirty rectangle (10 x 10 in one control), and in full with a control
// surface over the editor (crosshair, 16 handles with rings, 15 segments) whose
// frame is recorded once and replayed per sector. Each iteration paints the same
// frame with the pooled workers and with the interface thread alone, in the
// same run, the one or the other first in turn. Counters: the medians
// "pooled_us" and "alone_us" per paint, their "ratio" (pooled / alone; below
// 1 is faster) and the mean extra "jobs" of the pooled paint. The end prints
// each case against its goals: the pooled paint no slower than the interface
// thread alone (ratio at most 1), and a full repaint at scale 2 in 16 ms or
// less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/UIClassTable.h"
#include "platform/MainLoop.h"
#include "platform/Thread.h"
#include "platform/Window.h"

using namespace qel;

namespace {

// Blends its colour into every pixel it covers, as a translucent fill does.
class CBenchView : public CView {
public:
    void draw(CRenderSector* sector) override {
        CLinearBitmap& b = sector->target ? *sector->target : sector->blitter;
        const CBitmapRect& c = sector->clip;
        for (int32_t y = c.y; y < c.y + c.height; ++y) {
            uint8_t* p = b.pixels + y * b.stride + c.x * 4;
            for (int32_t x = 0; x < c.width; ++x, p += 4) {
                p[0] = uint8_t((p[0] * 3 + (color >> 16 & 0xFF)) >> 2);
                p[1] = uint8_t((p[1] * 3 + (color >> 8 & 0xFF)) >> 2);
                p[2] = uint8_t((p[2] * 3 + (color & 0xFF)) >> 2);
                p[3] = 255;
            }
        }
    }
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }
    uint32_t color = 0x404040;
};

class CNoPostBridge : public CObjectEventBridge {
public:
    CErrorTrace* postEvent(const CAttrMap&) override { return nullptr; }
};

bool check(CErrorTrace* e, const char* what) {
    if (!e) return true;
    std::fprintf(stderr, "%s failed\n", what);
    errorTracePrintFree(e);
    return false;
}

CObject* make(CObject* owner, const char* tag, const char* name,
              std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CAttrMap map;
    for (const auto& a : attrs) map.setText(a.first, a.second);
    CObject* c = nullptr;
    return check(owner->createChild(&c, CString(tag), CString(name), false, &map), name) ? c : nullptr;
}

void setUpClasses() {
    static bool done = [] {
        static const CClassIdEntry table[] = {
            {"bench:view", createObjectOf<CBenchView>, CBenchView::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        errorTracePrintFree(registerClassTable(coreClassTable()));
        errorTracePrintFree(registerClassTable(uiClassTable()));
        errorTracePrintFree(registerClassTable(table));
        if (!CObject::getSharedRoot()) {
            CObject* shared = new CObject();
            shared->initRoot(nullptr);
            CObject::setSharedRoot(shared);
        }
        return true;
    }();
    (void)done;
}

// The editor's tree and its window; null members when a step failed.
struct CEditor {
    platform::CHeadlessWindowSystem system;
    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
    CObject* root = nullptr;
    CView* main = nullptr;
    CView* background = nullptr;
    std::vector<CView*> controls;
    CWindowRenderer* renderer = nullptr;
    CControlSurface* surface = nullptr;
    CImageSet surfaceFrames;

    explicit CEditor(double scale) {
        setUpClasses();
        previousLoop = platform::setMainLoop(&loop);
        platform::windowSystemSetService(&system);
        system.setScreens({platform::CScreenArea{0, 0, 2560, 1600}});
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CNoPostBridge(), platform::threadSelf());
        CObject* ui = make(root, "core:object", "ui", {});
        if (!ui || !make(ui, "ui:window-shared-data", "window-shared-data", {}) ||
            !make(ui, "ui:value-list-manual", "colors", {}) ||
            !make(ui, "ui:dynamic-palette", "palette", {{"color-list", "ui.colors"}}))
            return;
        if (!open(scale)) return;
        background = static_cast<CView*>(
            make(main, "bench:view", "background", {{"placement", "overlay"}, {"width", "850"}, {"height", "620"}}));
        char name[16];
        for (int row = 0; row < 6; ++row) {
            std::snprintf(name, sizeof(name), "row%d", row);
            CObject* line = make(main, "bench:view", name, {{"placement", "top"}, {"width", "850"}, {"height", "100"}});
            if (!line) return;
            static_cast<CBenchView*>(line)->color = 0x202830;
            for (int column = 0; column < 8; ++column) {
                std::snprintf(name, sizeof(name), "c%d", column);
                auto* c = static_cast<CBenchView*>(
                    make(line, "bench:view", name,
                         {{"placement", "left"}, {"width", "100"}, {"height", "100"}, {"is-dynamic", "true"}}));
                if (!c) return;
                c->color = 0x30A0F0 + uint32_t(row * 8 + column);
                controls.push_back(c);
            }
        }
        if (!check(main->processViewAreaUpdates(), "layout")) renderer = nullptr;
    }
    ~CEditor() {
        if (root) root->destroy();
        platform::windowSystemSetService(nullptr);
        platform::setMainLoop(previousLoop);
        CWindowRenderer::setProcessorCount(0);
    }

    bool open(double scale) {
        CObject* v = nullptr;
        if (!check(root->addChild(&v, CString("bench:view"), CString("main"), false), "root view")) return false;
        CAttrMap map;
        map.setText("is-root-view", "true");
        map.setText("window-alignment", "bottom");
        map.setText("width", "850");
        map.setText("height", "620");
        if (!check(v->applyAttrMap(map, false), "root attributes") || !check(v->init(), "root init") ||
            !check(v->createChilds(), "root children"))
            return false;
        CObject* r = nullptr;
        if (!check(v->addChild(&r, CString("ui:window-renderer"), CString("window-renderer"), false), "renderer"))
            return false;
        CAttrMap rendererMap;
        rendererMap.setText("fps", "40");
        rendererMap.setText("timer-tag", "ui:update-timer");
        rendererMap.setText("is-main-window", "true");
        if (!check(r->applyAttrMap(rendererMap, false), "renderer attributes") || !check(r->init(), "renderer init") ||
            !check(r->createChilds(), "renderer children"))
            return false;
        if (!make(r, "ui:update-timer", "render-timer", {{"fps", "40"}}) ||
            !make(r, "ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}}))
            return false;
        if (!check(r->initChilds(), "renderer timers") || !check(v->initChilds(), "root ready")) return false;
        main = static_cast<CView*>(v);
        renderer = dynamic_cast<CWindowRenderer*>(r);
        if (!renderer) return false;
        if (scale == 2.0 && !check(r->setAttribute(CString("is-retina-mode"), CString("1"), true), "scale"))
            return false;
        return true;
    }

    // One paint of the requested rectangle (points); false on an error.
    bool paint(double x, double y, double width, double height) {
        CAttrMap rect;
        rect.setDouble("x", x);
        rect.setDouble("y", y);
        rect.setDouble("width", width);
        rect.setDouble("height", height);
        return check(renderer->runEvent(CString("paint"), &rect), "paint");
    }
    void requestFull() {
        background->requestRedraw();
        for (CView* c : controls) c->requestRedraw();
        if (surface) surface->requestRedraw();
    }
    void requestSmall() { controls[19]->requestRedrawRect(CViewRect{45, 45, 10, 10}); }

    // A control surface over the whole editor: one editable layer of 16
    // points joined by segments, a crosshair, the current point and three
    // selected ones; its handle and ring frames are filled discs.
    bool addSurface() {
        surface = dynamic_cast<CControlSurface*>(make(main, "ui:control-surface", "surface",
                                                      {{"placement", "overlay"},
                                                       {"width", "850"},
                                                       {"height", "620"},
                                                       {"is-draw-segments", "true"},
                                                       {"brush-size-segment", "1.5"},
                                                       {"brush-size-hovered-segment", "2.5"}}));
        if (!surface || !check(main->processViewAreaUpdates(), "surface layout")) return false;
        for (const int32_t frame : {0, 10, 20}) addDisc(frame, frame == 0 ? 18 : 20);
        surface->imageSet = &surfaceFrames;
        const CViewRect r = surface->area->totalRect;
        surface->plotWidth = r.width;
        surface->plotHeight = r.height;
        surface->crosshairShown = true;
        surface->clipRect(surface->crosshairAreas[0], CViewRect{0, r.height * 0.4, r.width, 1});
        surface->clipRect(surface->crosshairAreas[1], CViewRect{r.width * 0.3, 0, 1, r.height});
        const int32_t layer = surface->addLayerData(CString("bands"));
        CLayerData* l = surface->getLayer(layer);
        l->editable = 1;
        constexpr int32_t kPoints = 16;
        l->pointCount = kPoints;
        for (int32_t i = 0; i < kPoints; ++i) {
            CPointData* p = surface->getPoint(l, i);
            p->x = p->rawX = (i + 0.5) / kPoints;
            p->y = p->rawY = 0.5 + 0.3 * ((i % 4) - 1.5) / 1.5;
            auto* d = poolNew<CDrawPoint>();
            d->x = p->x * (r.width - 1);
            d->y = (1.0 - p->y) * r.height;
            d->layer = layer;
            d->point = i;
            surface->drawPoints.add(d);
            if (i > 0) {
                const CDrawPoint* a = surface->drawPoints[i - 1];
                CDrawSegment seg;
                seg.start = CPointRef{layer, i - 1};
                seg.end = CPointRef{layer, i};
                seg.x0 = r.x + a->x;
                seg.y0 = r.y + a->y;
                seg.x1 = r.x + d->x;
                seg.y1 = r.y + d->y;
                surface->drawSegments.add(seg);
            }
        }
        surface->currentPoint = CPointRef{layer, 5};
        for (const int32_t i : {2, 8, 11}) surface->selection()->selected.add(CPointRef{layer, i});
        return true;
    }
    // Frame `index`: a disc `side` pixels across, centred on the position.
    void addDisc(int32_t index, int32_t side) {
        std::vector<uint8_t> px(size_t(side) * side, 0);
        const double c = (side - 1) * 0.5;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
                if ((x - c) * (x - c) + (y - c) * (y - c) <= c * c) px[size_t(y) * side + x] = 255;
        CImageLayer* layer = poolNew<CImageLayer>(&surfaceFrames);
        layer->setData(0, px.data(), side, side, 8, 0.0, -1.0, -side / 2, -side / 2, 0, 0, 0, 1, false, 0, 255);
        CImage* image = new CImage(&surfaceFrames);
        image->layers.add(layer);
        surfaceFrames.setImage(index, image);
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The medians of one case, for the summary against the goals.
struct CCaseResult {
    int scale = 0;
    bool full = false;
    bool surface = false;
    double pooled = 0.0;
    double alone = 0.0;
    double jobs = 0.0;
};
std::vector<CCaseResult>& results() {
    static std::vector<CCaseResult> list;
    return list;
}

// state.range(0): pixel scale; state.range(1): 1 full, 0 one small rectangle;
// state.range(2): 1 with the control surface.
void BM_Repaint(benchmark::State& state) {
    const double scale = double(state.range(0));
    const bool full = state.range(1) != 0;
    const bool withSurface = state.range(2) != 0;
    CEditor editor(scale);
    if (!editor.renderer || editor.controls.size() != 48 || (withSurface && !editor.addSurface())) {
        state.SkipWithError("editor not built");
        return;
    }
    // The first paint draws everything and builds the caches.
    if (!editor.paint(0, 0, 850, 620)) {
        state.SkipWithError("first paint failed");
        return;
    }
    // Control 19 lies in row 2, column 3: (300, 200) to (400, 300) in points.
    const double px = full ? 0 : 345, py = full ? 0 : 245, pw = full ? 850 : 10, ph = full ? 620 : 10;
    // One timed paint, with the machine's workers or the interface thread alone.
    auto timedPaint = [&](bool pooled, double* seconds) {
        CWindowRenderer::setProcessorCount(pooled ? 0 : 1);
        full ? editor.requestFull() : editor.requestSmall();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = editor.paint(px, py, pw, ph);
        *seconds = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : 0.0;
        return ok;
    };
    std::vector<double> pooled, alone;
    int64_t jobs = 0;
    bool ok = true;
    for (auto _ : state) {
        // The first paint of an iteration meets colder caches: each kind goes
        // first in every other iteration.
        const bool pooledFirst = pooled.size() % 2 == 0;
        double p = 0.0, a = 0.0;
        for (const bool isPooled : {pooledFirst, !pooledFirst}) {
            ok = ok && timedPaint(isPooled, isPooled ? &p : &a);
            if (isPooled) jobs += editor.renderer->getPaintJobCount();
        }
        if (!ok) break;
        pooled.push_back(p);
        alone.push_back(a);
        state.SetIterationTime(p);
    }
    if (!pooled.empty()) {
        const double p = median(pooled), a = median(alone);
        state.counters["pooled_us"] = p * 1e6;
        state.counters["alone_us"] = a * 1e6;
        state.counters["ratio"] = a > 0 ? p / a : 0.0;
        state.counters["jobs"] = double(jobs) / double(pooled.size());
        results().push_back(CCaseResult{int(scale), full, withSurface, p, a, double(jobs) / double(pooled.size())});
    }
}

// Each case against the goals.
void printGoals() {
    constexpr double kFullScale2Goal = 0.016;
    std::printf(
        "\ngoals (build type %s): pooled / alone at most 1 in every case; a full repaint at scale 2 in %.0f ms "
        "or less\n",
        QEL_BENCH_BUILD_TYPE, kFullScale2Goal * 1e3);
    for (const CCaseResult& r : results()) {
        const double ratio = r.alone > 0 ? r.pooled / r.alone : 0.0;
        // Without a worker both paints run the same code: the ratio is noise.
        const char* verdict = r.jobs == 0.0 ? "met: no worker, the same path" : ratio <= 1.0 ? "met" : "missed";
        std::printf("scale %d, %-13s: pooled %9.1f us, alone %9.1f us, ratio %.3f (%s)", r.scale,
                    r.surface ? "full, surface"
                    : r.full  ? "full"
                              : "small",
                    r.pooled * 1e6, r.alone * 1e6, ratio, verdict);
        if (r.full && r.scale == 2)
            std::printf("; alone %.2f ms, pooled %.2f ms against %.0f ms (%s)", r.alone * 1e3, r.pooled * 1e3,
                        kFullScale2Goal * 1e3, std::max(r.alone, r.pooled) <= kFullScale2Goal ? "met" : "missed");
        std::printf("\n");
    }
}

}  // namespace

BENCHMARK(BM_Repaint)
    ->ArgNames({"scale", "full", "surface"})
    ->Args({1, 1, 0})
    ->Args({1, 0, 0})
    ->Args({2, 1, 0})
    ->Args({2, 0, 0})
    ->Args({1, 1, 1})
    ->Args({2, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGoals();
    return 0;
}

// Painting of the window object on the headless window service: render ticks,
// dirty sectors, preparation once per view and paint, the cost model of the
// pooled workers, the static-layer cache, the copy to the native window, a
// paint that ends early and the allocations of a steady-state paint.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Core/CClassRegistry.h"
#include "Core/CThread.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowRenderer.h"
#include "ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/LogCapture.h"

using namespace viewtest;
using platform::CHeadlessWindowSystem;
using platform::CScreenArea;
using platform::CWindowParams;

namespace {

std::thread::id gMainThread;

// "test:paint-view": fills its part of a sector with `color` (0xRRGGBB) at
// `weight`, from window row `fromY` down, and counts its preparations and
// draws; `isSkipped` makes prepareDraw refuse.
class CPaintCountView : public CView {
public:
    bool prepareDraw() override {
        ++prepareCount;
        return !isSkipped;
    }
    void draw(CRenderSector* sector) override {
        ++drawCount;
        if (std::this_thread::get_id() != gMainThread) drewOffThread = true;
        CLinearBitmap& b = sector->target ? *sector->target : sector->blitter;
        const CBitmapRect& c = sector->clip;
        for (int32_t y = std::max(c.y, fromY - sector->originY); y < c.y + c.height; ++y)
            CLinearBitmap::fillRun(b, c.x, c.x + c.width - 1, y, uint8_t(color >> 16), uint8_t(color >> 8),
                                   uint8_t(color), weight);
    }
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }

    uint32_t color = 0x808080;
    int32_t weight = kOpaqueWeight;
    int32_t fromY = 0;
    bool isSkipped = false;
    int prepareCount = 0;
    std::atomic<int> drawCount{0};
    std::atomic<bool> drewOffThread{false};
};

// "test:spot-view": paints `color` at `weight` over its part of a sector and
// `spotColor` inside the window rectangles of `spots`.
class CSpotView : public CPaintCountView {
public:
    void draw(CRenderSector* sector) override {
        CPaintCountView::draw(sector);
        CLinearBitmap& b = sector->target ? *sector->target : sector->blitter;
        const CBitmapRect& c = sector->clip;
        for (const CBitmapRect& s : spots)
            for (int32_t y = std::max(c.y, s.y - sector->originY);
                 y < std::min(c.y + c.height, s.y + s.height - sector->originY); ++y) {
                const int32_t x0 = std::max(c.x, s.x - sector->originX);
                const int32_t x1 = std::min(c.x + c.width, s.x + s.width - sector->originX) - 1;
                if (x1 >= x0)
                    CLinearBitmap::fillRun(b, x0, x1, y, uint8_t(spotColor >> 16), uint8_t(spotColor >> 8),
                                           uint8_t(spotColor), weight);
            }
    }
    std::vector<CBitmapRect> spots;
    uint32_t spotColor = 0;
};

// "test:render-probe": notes each "probe".
class CRenderProbe : public CObject {
public:
    CErrorTrace* onProbe() {
        journal().push_back("render");
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CRenderProbe, "probe", onProbe);
    }
};

// "test:stopping-renderer": while `stopAfter` >= 0 the drawing of a paint
// stops with an error after that many sectors. "test:no-worker-renderer":
// no paint worker can be started.
class CStoppingRenderer : public CWindowRenderer {
protected:
    CErrorTrace* drawPendingSectors(int32_t jobs) override {
        if (stopAfter < 0) return CWindowRenderer::drawPendingSectors(jobs);
        for (int32_t i = 0; i < stopAfter; ++i) (void)renderNextSector();
        return QEL_ERROR("drawing stopped");
    }

public:
    int32_t stopAfter = -1;
};

class CNoWorkerRenderer : public CWindowRenderer {
protected:
    CErrorTrace* acquirePaintWorker(CWorkerThreadPool*, CWorkerThread*) override {
        ++refused;
        return QEL_ERROR("no thread");
    }

public:
    int refused = 0;
};

class WindowPaintTest : public ViewTreeTest {
protected:
    static void SetUpTestSuite() { viewtest::installSuiteLoop(); }
    static void TearDownTestSuite() {
        viewtest::removeSuiteLoop();
        CWindowRenderer::setProcessorCount(0);
    }

    void SetUp() override {
        ensureViewTestSetup();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:paint-view", createObjectOf<CPaintCountView>, CPaintCountView::registerHandlers},
                {"test:spot-view", createObjectOf<CSpotView>, CPaintCountView::registerHandlers},
                {"test:render-probe", createObjectOf<CRenderProbe>, CRenderProbe::registerHandlers},
                {"test:stopping-renderer", createObjectOf<CStoppingRenderer>, &CWindowRenderer::registerHandlers},
                {"test:no-worker-renderer", createObjectOf<CNoWorkerRenderer>, &CWindowRenderer::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        gMainThread = std::this_thread::get_id();
        journal().clear();
        CWindowRenderer::setProcessorCount(1);
        platform::windowSystemSetService(&system);
        system.setScreens({CScreenArea{0, 0, 1600, 1000}});
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        CObject* ui = make(root, "core:object", "ui");
        make(ui, "ui:window-shared-data", "window-shared-data");
        makeTestPalette(ui);
    }
    void TearDown() override {
        if (root) root->destroy();
        root = nullptr;
        platform::windowSystemSetService(nullptr);
    }

    // A root view "main" of width x height points that draws nothing itself,
    // with its renderer and timers; the window is open and not yet painted.
    CWindowRenderer* open(const char* width, const char* height, const char* rendererClass = "ui:window-renderer",
                          bool isMain = false) {
        CObject* v = nullptr;
        EXPECT_EQ(takeAll(root->addChild(&v, CString("test:paint-view"), CString("main"), false)), "");
        mainView = static_cast<CPaintCountView*>(v);
        mainView->isSkipped = true;
        CAttrMap map;
        map.setText("is-root-view", "true");
        map.setText("window-alignment", "bottom");
        map.setText("width", width);
        map.setText("height", height);
        EXPECT_EQ(takeAll(v->applyAttrMap(map, false)), "");
        EXPECT_EQ(takeAll(v->init()), "");
        EXPECT_EQ(takeAll(v->createChilds()), "");
        CObject* r = nullptr;
        EXPECT_EQ(takeAll(v->addChild(&r, CString(rendererClass), CString("window-renderer"), false)), "");
        CAttrMap rendererMap;
        rendererMap.setText("fps", "40");
        rendererMap.setText("timer-tag", "ui:update-timer");
        if (isMain) rendererMap.setText("is-main-window", "true");
        EXPECT_EQ(takeAll(r->applyAttrMap(rendererMap, false)), "");
        EXPECT_EQ(takeAll(r->init()), "");
        EXPECT_EQ(takeAll(r->createChilds()), "");
        make(r, "ui:update-timer", "render-timer", {{"fps", "40"}});
        make(r, "ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}});
        EXPECT_EQ(takeAll(r->initChilds()), "");
        EXPECT_EQ(takeAll(v->initChilds()), "");
        renderer = dynamic_cast<CWindowRenderer*>(r);
        EXPECT_TRUE(renderer && renderer->isCreated());
        return renderer;
    }
    CPaintCountView* paintView(CObject* owner, const char* name, uint32_t color, Attrs attrs) {
        auto* v = static_cast<CPaintCountView*>(make(owner, "test:paint-view", name, attrs));
        if (v) v->color = color;
        return v;
    }
    // A container that draws nothing itself.
    CPaintCountView* box(CObject* owner, const char* name, Attrs attrs) {
        CPaintCountView* v = paintView(owner, name, 0, attrs);
        if (v) v->isSkipped = true;
        return v;
    }
    std::string layout() { return takeAll(mainView->processViewAreaUpdates()); }
    // An exposure of the rectangle, or with `requested` a paint the renderer asked for.
    std::string paint(int x = 0, int y = 0, int width = 0, int height = 0, bool requested = false) {
        CAttrMap map;
        map.setDouble("x", x);
        map.setDouble("y", y);
        map.setDouble("width", width);
        map.setDouble("height", height);
        if (requested) map.setInt("requested", 1);
        return takeAll(renderer->runEvent(CString("paint"), &map));
    }
    std::string tick() { return takeAll(renderer->runEvent(CString("render-timer"))); }
    CSectorMap& map() { return *mainView->sectorMap; }
    // The window's pixel as 0xRRGGBB.
    uint32_t pixel(int x, int y) const {
        CWindowParams p;
        if (!system.find(renderer->getNativeId(), &p, nullptr, nullptr)) return 0xDEAD;
        const std::vector<uint8_t> f = system.frame(renderer->getNativeId());
        const size_t i = (size_t(y) * p.width + x) * 4;
        if (i + 3 >= f.size()) return 0xDEAD;
        return uint32_t(f[i + 2]) << 16 | uint32_t(f[i + 1]) << 8 | f[i];
    }

    CHeadlessWindowSystem system;
    CPaintCountView* mainView = nullptr;
    CWindowRenderer* renderer = nullptr;
};

// ---- the cost model

// 960 x 576 pixels: 16 sectors of 240 x 144, each under four whole-sector views.
class FullRedrawTest : public WindowPaintTest {
protected:
    void SetUp() override {
        WindowPaintTest::SetUp();
        open("960", "576");
        const uint32_t colors[4] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
        const char* names[4] = {"a", "b", "c", "d"};
        for (int i = 0; i < 4; ++i)
            layers[i] = paintView(mainView, names[i], colors[i],
                                  {{"placement", "overlay"}, {"width", "960"}, {"height", "576"}});
        ASSERT_EQ(layout(), "");
        ASSERT_EQ(map().columns * map().rows, 16);
    }
    CPaintCountView* layers[4] = {};
};

TEST_F(FullRedrawTest, JobsFollowTheCostAndTheProcessorCount) {
    // cost = 64 x 400 + 64 x 240 x 144 = 3.73 jobs of 600000, rounded to 4.
    const int64_t cost = 64 * 400 + 64 * 240 * 144;
    struct Case {
        int processors;
        int jobs;
    };
    const Case cases[] = {{1, 0}, {2, 0}, {4, 1}, {8, 2}, {12, 4}, {16, 4}, {64, 4}};
    int paints = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors);
        CWindowRenderer::setProcessorCount(c.processors);
        for (CPaintCountView* v : layers) v->requestRedraw();
        ASSERT_EQ(paint(0, 0, 960, 576), "");
        ++paints;
        EXPECT_EQ(renderer->getPaintJobCount(), c.jobs);
        EXPECT_EQ(map().renderCost, cost);
        EXPECT_EQ(map().renderViewCount, 64);
        EXPECT_EQ(map().renderList.count(), 0);
        EXPECT_EQ(map().dirtySectors.count(), 0);
        for (CPaintCountView* v : layers) {
            // Prepared once per paint, drawn in each of the 16 sectors.
            EXPECT_EQ(v->prepareCount, paints);
            EXPECT_EQ(v->drawCount.load(), 16 * paints);
        }
        // The topmost view is what the window shows, in every sector.
        EXPECT_EQ(pixel(0, 0), 0xA0B0C0u);
        EXPECT_EQ(pixel(959, 575), 0xA0B0C0u);
        EXPECT_EQ(pixel(500, 300), 0xA0B0C0u);
    }
}

// Each sector is drawn once, whichever thread takes it: translucent views
// drawn twice or with another sector's state would change the pixels.
TEST_F(WindowPaintTest, APooledPaintGivesThePixelsOfAPaintOnTheInterfaceThread) {
    open("960", "576");
    std::vector<CPaintCountView*> views = {
        paintView(mainView, "back", 0x204060, {{"placement", "overlay"}, {"width", "960"}, {"height", "576"}}),
        paintView(mainView, "side", 0xC08020, {{"placement", "left"}, {"width", "300"}, {"height", "576"}}),
        paintView(mainView, "band", 0x30F0A0,
                  {{"placement", "top"}, {"width", "960"}, {"height", "200"}, {"is-dynamic", "true"}}),
        paintView(mainView, "veil", 0xFF0000, {{"placement", "overlay"}, {"width", "960"}, {"height", "576"}}),
    };
    views[1]->weight = 16384;
    views[2]->weight = 12000;
    views[3]->weight = 20000;
    views[3]->fromY = 250;
    ASSERT_EQ(layout(), "");

    std::vector<uint8_t> frames[2];
    int draws[2] = {};
    const int processors[2] = {1, 64};
    for (int i = 0; i < 2; ++i) {
        CWindowRenderer::setProcessorCount(processors[i]);
        for (CPaintCountView* v : views) v->requestRedraw();
        for (CPaintCountView* v : views) draws[i] -= v->drawCount.load();
        ASSERT_EQ(paint(0, 0, 960, 576), "");
        for (CPaintCountView* v : views) draws[i] += v->drawCount.load();
        frames[i] = system.frame(renderer->getNativeId());
    }
    EXPECT_GE(renderer->getPaintJobCount(), 1);
    EXPECT_EQ(draws[1], draws[0]);
    ASSERT_EQ(frames[0].size(), size_t(960 * 576 * 4));
    EXPECT_TRUE(frames[0] == frames[1]);
}

// The estimate grows with the area and the views drawn; each worker needs a
// sector of its own beside the interface thread's.
TEST_F(WindowPaintTest, JobsFollowTheSizeOfThePaintAndItsSectors) {
    struct Case {
        const char* width;
        int sectors;
        int views;
        int jobs;
    };
    const Case cases[] = {
        {"240", 1, 20, 0},  // 1.17 jobs of work, one sector
        {"480", 2, 20, 1},  // 2.33
        {"720", 3, 20, 2},  // 3.50
        {"960", 4, 5, 1},   // 1.17
        {"960", 4, 1, 0},   // 0.23
    };
    CWindowRenderer::setProcessorCount(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width + std::string(" x ") + std::to_string(c.views));
        open(c.width, "144");
        for (int i = 0; i < c.views; ++i)
            paintView(mainView, ("v" + std::to_string(i)).c_str(), 0x102030,
                      {{"placement", "overlay"}, {"width", c.width}, {"height", "144"}});
        ASSERT_EQ(layout(), "");
        ASSERT_EQ(map().columns, c.sectors);
        ASSERT_EQ(paint(0, 0, 240 * c.sectors, 144), "");
        EXPECT_EQ(map().renderCost, int64_t{c.sectors} * c.views * (400 + 240 * 144));
        EXPECT_EQ(renderer->getPaintJobCount(), c.jobs);
        mainView->destroy();
    }
}

TEST_F(WindowPaintTest, WorkersThatCannotStartLeaveTheSectorsToTheInterfaceThread) {
    auto* w = static_cast<CNoWorkerRenderer*>(open("960", "576", "test:no-worker-renderer"));
    CPaintCountView* v =
        paintView(mainView, "a", 0x336699, {{"placement", "overlay"}, {"width", "960"}, {"height", "576"}});
    for (const char* n : {"b", "c", "d"})
        paintView(mainView, n, 0x336699, {{"placement", "overlay"}, {"width", "960"}, {"height", "576"}});
    ASSERT_EQ(layout(), "");
    CWindowRenderer::setProcessorCount(16);
    qeltest::CLogCapture log;
    ASSERT_EQ(paint(0, 0, 960, 576), "");
    EXPECT_EQ(renderer->getPaintJobCount(), 4);
    EXPECT_EQ(w->refused, 1);  // the first refusal ends the hiring
    EXPECT_TRUE(log.contains("Paint worker not started"));
    EXPECT_TRUE(log.contains("no thread"));
    EXPECT_EQ(v->drawCount.load(), 16);
    EXPECT_FALSE(v->drewOffThread.load());
    EXPECT_EQ(map().renderList.count(), 0);
    EXPECT_EQ(pixel(959, 575), 0x336699u);
}

TEST_F(WindowPaintTest, ASmallFrameIsDrawnOnTheInterfaceThread) {
    // Two sectors of 240 x 144: three whole-sector views in the left one, two
    // views of 100 x 100 in the right one.
    CWindowRenderer::setProcessorCount(64);
    open("480", "144");
    CPaintCountView* left = box(mainView, "left", {{"placement", "left"}, {"width", "240"}, {"height", "144"}});
    std::vector<CPaintCountView*> views;
    for (const char* n : {"a", "b", "c"})
        views.push_back(paintView(left, n, 0x112233, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}}));
    CPaintCountView* row = box(mainView, "row", {{"placement", "top"}, {"width", "240"}, {"height", "100"}});
    for (const char* n : {"d", "e"})
        views.push_back(paintView(row, n, 0x445566, {{"placement", "left"}, {"width", "100"}, {"height", "100"}}));
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(map().columns, 2);
    ASSERT_EQ(map().rows, 1);

    ASSERT_EQ(paint(0, 0, 480, 144), "");
    EXPECT_EQ(map().renderViewCount, 5);
    EXPECT_EQ(map().renderCost, 5 * 400 + 3 * 240 * 144 + 2 * 100 * 100);  // 0.21 jobs
    EXPECT_EQ(renderer->getPaintJobCount(), 0);
    for (CPaintCountView* v : views) {
        EXPECT_EQ(v->drawCount.load(), 1) << utf8(v->getName());
        EXPECT_FALSE(v->drewOffThread.load());
    }
    EXPECT_EQ(pixel(10, 10), 0x112233u);
    EXPECT_EQ(pixel(250, 10), 0x445566u);
    EXPECT_EQ(pixel(450, 10), 0u);  // nothing draws there
}

// ---- preparation

TEST_F(WindowPaintTest, AViewOverThreeSectorsIsPreparedOncePerPaint) {
    open("720", "144");
    CPaintCountView* wide =
        paintView(mainView, "wide", 0x00FF00, {{"placement", "overlay"}, {"width", "720"}, {"height", "144"}});
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(map().columns, 3);
    ASSERT_EQ(paint(0, 0, 720, 144), "");
    EXPECT_EQ(wide->prepareCount, 1);
    EXPECT_EQ(wide->drawCount.load(), 3);

    // Refused: none of the three sectors draws it in that frame.
    wide->isSkipped = true;
    wide->requestRedraw();
    ASSERT_EQ(paint(), "");
    EXPECT_EQ(wide->prepareCount, 2);
    EXPECT_EQ(wide->drawCount.load(), 3);

    // A paint with nothing dirty prepares nothing.
    ASSERT_EQ(paint(0, 0, 720, 144), "");
    EXPECT_EQ(wide->prepareCount, 2);
}

// Between paints a view moves inside its sector, then into the next one,
// hides, shows again, and a view is added: each paint draws every view where
// it is now, as a redraw of the whole window does.
TEST_F(WindowPaintTest, ViewsMovedHiddenShownOrAddedBetweenPaintsDrawWhereTheyAre) {
    open("480", "144");
    paintView(mainView, "back", 0x202020, {{"placement", "overlay"}, {"width", "480"}, {"height", "144"}});
    CPaintCountView* spacer = box(mainView, "spacer", {{"placement", "left"}, {"width", "100"}, {"height", "144"}});
    CPaintCountView* mover =
        paintView(mainView, "mover", 0xC00000, {{"placement", "left"}, {"width", "40"}, {"height", "144"}});
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(map().columns, 2);
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    const auto set = [](CObject* v, const char* name, const char* text) {
        return takeAll(v->setAttribute(CString(name), CString(text), true));
    };
    // The columns where the mover is painted, and the frame a redraw of the
    // whole window gives.
    const auto moverColumns = [&]() {
        std::string s;
        for (int x = 0; x < 480; x += 10)
            if (pixel(x + 5, 70) == 0xC00000u) s += std::to_string(x) + " ";
        return s;
    };
    const auto sameAsFullRedraw = [&]() {
        const std::vector<uint8_t> now = system.frame(renderer->getNativeId());
        mainView->requestRedraw();
        EXPECT_EQ(paint(0, 0, 480, 144), "");
        return now == system.frame(renderer->getNativeId());
    };
    EXPECT_EQ(moverColumns(), "100 110 120 130 ");

    ASSERT_EQ(set(spacer, "width", "60"), "");
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    EXPECT_EQ(moverColumns(), "60 70 80 90 ");
    EXPECT_TRUE(sameAsFullRedraw());

    ASSERT_EQ(set(spacer, "width", "300"), "");
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    EXPECT_EQ(moverColumns(), "300 310 320 330 ");
    EXPECT_TRUE(sameAsFullRedraw());

    ASSERT_EQ(set(mover, "is-hidden", "true"), "");
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    EXPECT_EQ(moverColumns(), "");
    EXPECT_EQ(pixel(305, 70), 0x202020u);
    EXPECT_TRUE(sameAsFullRedraw());

    ASSERT_EQ(set(mover, "is-hidden", "false"), "");
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    EXPECT_EQ(moverColumns(), "300 310 320 330 ");
    EXPECT_TRUE(sameAsFullRedraw());

    CPaintCountView* added =
        paintView(mainView, "added", 0x0000C0, {{"placement", "right"}, {"width", "40"}, {"height", "144"}});
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    EXPECT_EQ(pixel(445, 70), 0x0000C0u);
    EXPECT_EQ(pixel(5, 70), 0x202020u);
    EXPECT_EQ(moverColumns(), "300 310 320 330 ");
    EXPECT_TRUE(sameAsFullRedraw());
}

TEST_F(WindowPaintTest, OpacityBelowTheThresholdSkipsPreparingAndDrawing) {
    struct Case {
        const char* opacity;
        int prepared;
        int drawn;
    };
    const Case cases[] = {{"0.004", 0, 0}, {"0.005", 1, 1}, {"1", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        open("240", "144");
        CPaintCountView* v =
            paintView(mainView, "faint", 0x0000FF,
                      {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}, {"opacity", c.opacity}});
        ASSERT_EQ(layout(), "");
        ASSERT_EQ(paint(0, 0, 240, 144), "");
        EXPECT_EQ(v->prepareCount, c.prepared);
        EXPECT_EQ(v->drawCount.load(), c.drawn);
        mainView->destroy();
    }
}

// ---- frame timing

TEST_F(WindowPaintTest, RenderTicksWaitForTheFirstPaint) {
    open("240", "144");
    CPaintCountView* v =
        paintView(mainView, "v", 0x123456, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
    CObject* probe = make(root, "test:render-probe", "probe");
    probe->listenObject(renderer->getFullName(), CString("render"), CString("probe"));
    ASSERT_EQ(layout(), "");

    ASSERT_EQ(tick(), "");
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(renderer->getPaintCount(), 0);
    EXPECT_EQ(v->prepareCount, 0);

    // The window maps: the system's paint is the first one.
    EXPECT_EQ(system.flushPaints(), 1);
    EXPECT_EQ(renderer->getPaintCount(), 1);
    EXPECT_EQ(journal(), (std::vector<std::string>{"render"}));
    EXPECT_EQ(pixel(5, 5), 0x123456u);

    // A redraw request reaches the window through the next tick.
    v->color = 0x654321;
    v->requestRedraw();
    EXPECT_EQ(system.flushPaints(), 0);
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_EQ(system.flushPaints(), 1);
    EXPECT_EQ(pixel(5, 5), 0x654321u);
    EXPECT_EQ(renderer->getPaintCount(), 2);

    // Nothing dirty: no invalidation.
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(system.flushPaints(), 0);

    // Sectors flagged without a dirty rectangle are painted whole.
    map().markDirtyRect(CViewRect{10, 10, 5, 5}, nullptr);
    ASSERT_EQ(map().dirty.width, 0.0);
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(system.flushPaints(), 1);
    EXPECT_EQ(map().dirtySectors.count(), 0);
}

TEST_F(WindowPaintTest, DirtyBoundsAreAlignedToWholePointsAndCutToTheWindow) {
    open("100", "50", "ui:window-renderer", true);
    ASSERT_EQ(takeAll(renderer->setAttribute(CString("is-retina-mode"), CString("1"), true)), "");
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(map().pixelScale, 2.0);
    ASSERT_EQ(paint(0, 0, 100, 50), "");
    struct Case {
        CViewRect dirty;
        CBitmapRect bounds;
    };
    const Case cases[] = {
        {{3.0, 5.0, 10.0, 1.0}, {2, 4, 12, 2}},
        {{190.0, 90.0, 30.0, 30.0}, {190, 90, 10, 10}},  // cut to 200 x 100 pixels
        {{0.0, 0.0, 0.000001, 50.0}, {0, 0, 0, 0}},      // empty
        {{-7.0, -3.0, 4.0, 4.0}, {0, 0, 0, 0}},          // outside
    };
    for (const Case& c : cases) {
        map().dirty = c.dirty;
        const CBitmapRect b = renderer->getDirtyBounds();
        EXPECT_EQ(b.x, c.bounds.x);
        EXPECT_EQ(b.y, c.bounds.y);
        EXPECT_EQ(b.width, c.bounds.width);
        EXPECT_EQ(b.height, c.bounds.height);
    }
    map().dirty = CViewRect{};
}

// ---- the static-layer cache

// One sector: a static background, a dynamic meter over its left 40 pixels
// and a static frame above both that paints the bottom 10 rows.
class StaticCacheTest : public WindowPaintTest {
protected:
    void SetUp() override {
        WindowPaintTest::SetUp();
        open("240", "144");
        back = paintView(mainView, "back", 0x202020, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
        meter = paintView(mainView, "meter", 0x00C000,
                          {{"placement", "left"}, {"width", "40"}, {"height", "144"}, {"is-dynamic", "true"}});
        frame = paintView(mainView, "frame", 0xC00000, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
        frame->fromY = 134;
        ASSERT_EQ(layout(), "");
        ASSERT_TRUE(meter->isDynamic);
        ASSERT_GT(frame->zIndex, meter->zIndex);
        ASSERT_EQ(paint(0, 0, 240, 144), "");
        sector = map().sectorAt(0, 0);
    }
    CPaintCountView* back = nullptr;
    CPaintCountView* meter = nullptr;
    CPaintCountView* frame = nullptr;
    CRenderSector* sector = nullptr;
};

TEST_F(StaticCacheTest, TheLeadingStaticViewsAreCachedAndNotDrawnAgain) {
    ASSERT_EQ(sector->staticList.count(), 1);
    EXPECT_EQ(sector->staticList[0], back);
    EXPECT_EQ(back->drawCount.load(), 1);

    // The meter's redraw keeps the cache: only its rectangle is restored and
    // drawn again, the frame overlapping it included.
    meter->color = 0x00FF00;
    meter->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(back->drawCount.load(), 1);
    EXPECT_EQ(meter->drawCount.load(), 2);
    EXPECT_EQ(frame->drawCount.load(), 2);
    EXPECT_EQ(sector->drawArea.width, 40);
    // The paint's estimate leaves out what comes back from the cache.
    EXPECT_EQ(map().renderViewCount, 3);
    EXPECT_EQ(map().renderCost, 3 * 400 + 2 * 40 * 144);
    EXPECT_EQ(pixel(5, 5), 0x00FF00u);
    EXPECT_EQ(pixel(100, 5), 0x202020u);
    EXPECT_EQ(pixel(5, 140), 0xC00000u);
}

TEST_F(StaticCacheTest, AStaticRedrawEmptiesTheCacheAndTheSectorIsDrawnWhole) {
    back->color = 0x303030;
    back->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(back->drawCount.load(), 2);
    EXPECT_EQ(meter->drawCount.load(), 2);
    EXPECT_EQ(sector->drawArea.width, 240);
    EXPECT_EQ(sector->staticList.count(), 1);  // rebuilt
    EXPECT_EQ(pixel(100, 5), 0x303030u);
    EXPECT_EQ(pixel(5, 5), 0x00C000u);

    // The rebuilt cache holds the new background.
    meter->color = 0x0000FF;
    meter->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(back->drawCount.load(), 2);
    EXPECT_EQ(pixel(5, 5), 0x0000FFu);
    EXPECT_EQ(pixel(100, 5), 0x303030u);
}

// A dynamic view that drew nothing when the cache was taken, under a static
// light the cache holds: once it draws, the light is blended once over it,
// as a redraw of the whole window blends it.
TEST_F(WindowPaintTest, AViewThatBeginsToDrawUnderCachedViewsGetsThemOnce) {
    open("240", "144");
    paintView(mainView, "back", 0x202020, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
    CPaintCountView* curve =
        paintView(mainView, "curve", 0x00C000,
                  {{"placement", "left"}, {"width", "40"}, {"height", "144"}, {"is-dynamic", "true"}});
    CPaintCountView* light =
        paintView(mainView, "light", 0xFFFFFF, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
    light->weight = kOpaqueWeight / 3;
    curve->isSkipped = true;
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    CRenderSector* sector = map().sectorAt(0, 0);
    ASSERT_EQ(sector->staticList.count(), 2);  // the background and the light

    curve->isSkipped = false;
    curve->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    const uint32_t drawn = pixel(5, 5), beside = pixel(100, 5);
    mainView->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(drawn, pixel(5, 5));
    EXPECT_EQ(beside, pixel(100, 5));
    EXPECT_NE(drawn, beside);
}

// A static view asking for a redraw every paint ends the cache as a dynamic
// one does: from its second redraw on, only it and what lies above it are
// drawn again, blended once over the cached background; once it has been
// still for a while, a rebuilt cache takes it again.
TEST_F(WindowPaintTest, AStaticViewRedrawnOftenEndsTheCache) {
    open("240", "144");
    CPaintCountView* back =
        paintView(mainView, "back", 0x202020, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
    CPaintCountView* curve =
        paintView(mainView, "curve", 0x00C000, {{"placement", "left"}, {"width", "40"}, {"height", "144"}});
    CPaintCountView* frame =
        paintView(mainView, "frame", 0xC00000, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
    curve->weight = kOpaqueWeight / 2;
    frame->fromY = 134;
    ASSERT_EQ(layout(), "");
    ASSERT_FALSE(curve->isDynamic);
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    CRenderSector* sector = map().sectorAt(0, 0);
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sector->staticList.count(), 3);
    const uint32_t blended = pixel(5, 5);
    EXPECT_NE(blended, 0x202020u);

    // The first redraw empties the cache; the second, one paint later, makes
    // a cache of the background alone.
    for (int i = 0; i < 2; ++i) {
        curve->requestRedraw();
        ASSERT_EQ(paint(0, 0, 240, 144), "");
    }
    EXPECT_EQ(back->drawCount.load(), 3);
    ASSERT_EQ(sector->staticList.count(), 1);
    EXPECT_EQ(sector->staticList[0], back);
    for (int i = 0; i < 3; ++i) {
        curve->requestRedraw();
        ASSERT_EQ(paint(0, 0, 240, 144), "");
        EXPECT_EQ(back->drawCount.load(), 3);
        EXPECT_EQ(sector->drawArea.width, 40);
        EXPECT_EQ(pixel(5, 5), blended) << "drawn once over the background";
        EXPECT_EQ(pixel(5, 140), 0xC00000u);
        EXPECT_EQ(pixel(100, 5), 0x202020u);
    }
    EXPECT_EQ(curve->drawCount.load(), 6);

    // Still for a while: the background's redraw rebuilds a cache holding all three.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(paint(0, 0, 240, 144), "");
    back->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(sector->staticList.count(), 3);
    EXPECT_EQ(pixel(5, 5), blended);
}

// Redraws of a few small parts of a cached sector, apart, touching and
// overlapping, under a light blended over everything: each part is restored
// and drawn once, the pixels between them are left alone, and the window,
// given only the parts drawn, shows what a redraw of the whole window shows.
TEST_F(WindowPaintTest, APaintOfSeveralPartsGivesThePixelsOfAFullRedraw) {
    open("240", "144");
    CPaintCountView* back =
        paintView(mainView, "back", 0x202020, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
    auto* spots = static_cast<CSpotView*>(
        make(mainView, "test:spot-view", "spots",
             {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}, {"is-dynamic", "true"}}));
    CPaintCountView* light =
        paintView(mainView, "light", 0xFFFFFF, {{"placement", "overlay"}, {"width", "240"}, {"height", "144"}});
    ASSERT_NE(spots, nullptr);
    spots->color = 0x406080;
    spots->weight = kOpaqueWeight / 2;
    spots->spotColor = 0xE0A040;
    light->weight = kOpaqueWeight / 3;
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    CRenderSector* sector = map().sectorAt(0, 0);
    ASSERT_EQ(sector->staticList.count(), 1);  // the background alone

    const std::vector<CBitmapRect> before = {{10, 10, 20, 20}, {100, 60, 20, 30}, {200, 5, 10, 100}};
    const std::vector<CBitmapRect> after = {{15, 15, 20, 20}, {120, 60, 20, 30}, {180, 100, 10, 10}};
    const auto request = [&](const std::vector<CBitmapRect>& list) {
        for (const CBitmapRect& r : list)
            spots->requestRedrawRect(CViewRect{double(r.x), double(r.y), double(r.width), double(r.height)});
    };
    const int lightDraws = light->drawCount.load();
    request(spots->spots);
    spots->spots = before;
    request(spots->spots);
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(sector->drawRects.count(), 3);
    EXPECT_EQ(light->drawCount.load(), lightDraws + 3);
    request(spots->spots);
    spots->spots = after;
    request(spots->spots);
    ASSERT_EQ(paint(0, 0, 240, 144, true), "");
    EXPECT_GT(sector->drawRects.count(), 3);
    EXPECT_EQ(back->drawCount.load(), 1);
    const std::vector<uint8_t> parts = system.frame(renderer->getNativeId());

    back->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(back->drawCount.load(), 2);
    EXPECT_EQ(sector->drawRects.count(), 1);
    EXPECT_TRUE(parts == system.frame(renderer->getNativeId())) << "the parts differ from a full redraw";
    EXPECT_NE(pixel(16, 16), pixel(12, 12));
}

// ---- the copy to the screen

TEST_F(WindowPaintTest, ThePaintedRectangleChoosesTheSectorsCopied) {
    open("480", "144");
    CPaintCountView* v =
        paintView(mainView, "v", 0xABCDEF, {{"placement", "overlay"}, {"width", "480"}, {"height", "144"}});
    ASSERT_EQ(layout(), "");
    // An empty rectangle copies nothing, yet draws the sectors and clears
    // the dirty bounds.
    ASSERT_EQ(paint(), "");
    EXPECT_EQ(v->drawCount.load(), 2);
    EXPECT_EQ(pixel(255, 15), 0u);
    EXPECT_EQ(map().dirty.width, 0.0);

    // Only the sector under the rectangle goes to the window.
    ASSERT_EQ(paint(250, 10, 20, 20), "");
    EXPECT_EQ(pixel(255, 15), 0xABCDEFu);
    EXPECT_EQ(pixel(10, 10), 0u);
}

TEST_F(WindowPaintTest, ARequestedPaintCopiesWhatWasDrawnAndAnExposureAllItCovers) {
    open("480", "144");
    paintView(mainView, "left", 0x112233, {{"placement", "left"}, {"width", "240"}, {"height", "144"}});
    CPaintCountView* right =
        paintView(mainView, "right", 0x445566, {{"placement", "left"}, {"width", "240"}, {"height", "144"}});
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(map().columns, 2);
    // The window's first exposure.
    ASSERT_EQ(system.flushPaints(), 1);
    ASSERT_EQ(pixel(10, 10), 0x112233u);
    const auto requestedPaint = [&](int x, int y, int width, int height) { return paint(x, y, width, height, true); };

    // The window loses its pixels without telling: what it shows tells
    // which parts a paint copied.
    const std::vector<uint8_t> black(480 * 144 * 4, 0);
    ASSERT_TRUE(renderer->getNativeWindow()->blit(black.data(), 480 * 4, 480, 144, 0, 0));
    right->color = 0x778899;
    right->requestRedraw();
    ASSERT_EQ(requestedPaint(0, 0, 480, 144), "");
    EXPECT_EQ(pixel(300, 100), 0x778899u);
    EXPECT_EQ(pixel(10, 10), 0u);

    // An exposure of the left half copies all of it, drawn or not.
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(pixel(10, 10), 0x112233u);
    EXPECT_EQ(pixel(230, 140), 0x112233u);

    // A sector drawn beside an exposure goes with the next requested paint.
    right->color = 0x0A0B0C;
    right->requestRedraw();
    ASSERT_EQ(paint(0, 0, 240, 144), "");
    EXPECT_EQ(pixel(300, 100), 0x778899u);
    ASSERT_EQ(requestedPaint(0, 0, 0, 0), "");
    EXPECT_EQ(pixel(300, 100), 0x0A0B0Cu);

    // The render tick's own paint is a requested one.
    ASSERT_TRUE(renderer->getNativeWindow()->blit(black.data(), 480 * 4, 480, 144, 0, 0));
    right->requestRedraw();
    ASSERT_EQ(tick(), "");
    ASSERT_EQ(system.flushPaints(), 1);
    EXPECT_EQ(pixel(300, 100), 0x0A0B0Cu);
    EXPECT_EQ(pixel(10, 10), 0u);
}

// ---- a paint that ends early

TEST_F(WindowPaintTest, SectorsNotDrawnWhenAPaintEndsEarlyAreDirtyAgain) {
    auto* w = static_cast<CStoppingRenderer*>(open("960", "144", "test:stopping-renderer"));
    CPaintCountView* v =
        paintView(mainView, "v", 0x445566, {{"placement", "overlay"}, {"width", "960"}, {"height", "144"}});
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(map().columns, 4);

    w->stopAfter = 1;
    EXPECT_NE(paint(0, 0, 960, 144).find("drawing stopped"), std::string::npos);
    EXPECT_EQ(v->drawCount.load(), 1);
    EXPECT_EQ(map().renderList.count(), 0);
    EXPECT_EQ(map().dirtySectors.count(), 3);
    EXPECT_GT(map().dirty.width, 0.0);

    // The next tick asks for them; the next paint draws them.
    w->stopAfter = -1;
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(system.flushPaints(), 1);
    EXPECT_EQ(v->drawCount.load(), 4);
    EXPECT_EQ(map().dirtySectors.count(), 0);
    EXPECT_EQ(pixel(900, 100), 0x445566u);
}

// ---- allocations

TEST_F(FullRedrawTest, ASteadyStatePaintTakesNothingButItsJobs) {
    CWindowRenderer::setProcessorCount(8);
    // Warm up: workers, caches and list storage exist after the first frames.
    for (int i = 0; i < 3; ++i) {
        for (CPaintCountView* v : layers) v->requestRedraw();
        ASSERT_EQ(tick(), "");
        ASSERT_EQ(paint(0, 0, 960, 576), "");
    }
    for (int i = 0; i < 3; ++i) {
        layers[3]->requestRedrawRect(CViewRect{10, 10, 20, 20});
        ASSERT_EQ(tick(), "");
        ASSERT_EQ(paint(0, 0, 960, 576), "");
    }

    // The event record is made before counting.
    CAttrMap rect;
    rect.setDouble("x", 0);
    rect.setDouble("y", 0);
    rect.setDouble("width", 960);
    rect.setDouble("height", 576);
    const CString paintName("paint");

    // A small redraw on the interface thread alone: nothing at all.
    layers[3]->requestRedrawRect(CViewRect{10, 10, 20, 20});
    ASSERT_EQ(tick(), "");
    int64_t before = alloccount::count();
    CErrorTrace* e = renderer->runEvent(paintName, &rect);
    EXPECT_EQ(alloccount::count() - before, 0);
    ASSERT_EQ(takeAll(e), "");
    EXPECT_EQ(renderer->getPaintJobCount(), 0);

    // A full redraw on two workers: one pooled block per job, nothing else.
    for (CPaintCountView* v : layers) v->requestRedraw();
    ASSERT_EQ(tick(), "");
    before = alloccount::count();
    e = renderer->runEvent(paintName, &rect);
    EXPECT_EQ(alloccount::count() - before, 2);
    ASSERT_EQ(takeAll(e), "");
    EXPECT_EQ(renderer->getPaintJobCount(), 2);
    EXPECT_EQ(layers[3]->drawCount.load(), 16 * 4 + 4);
}

}  // namespace

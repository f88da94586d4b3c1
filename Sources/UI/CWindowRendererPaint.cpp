// Painting and frame timing of the window object: the render tick turns redraw
// requests into dirty sectors and an invalidation of the native window; the
// paint prepares the views of the dirty sectors, draws the sectors on the
// interface thread and on pooled workers when the work pays, and copies them
// to the window.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Core/CApplication.h"
#include "Core/CMemPool.h"
#include "Core/CRounding.h"
#include "Core/CThread.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaEngine.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// Views below this opacity are neither prepared nor drawn.
constexpr double kWindowRendererPaintMinOpacity = 0.005;
// Cost units of one (view, sector) pair, and per extra worker job.
constexpr int64_t kViewCost = 400;
constexpr double kJobCost = 600000.0;
// Narrower edges count as empty.
constexpr double kWindowRendererPaintEmptyEdge = 0.00001;
// A view asking for redraws this many paints apart or closer is redrawn
// often: the sector caches keep what lies beneath it.
constexpr int32_t kOftenFrames = 4;

int32_t gProcessorCount = 0;  // 0: the machine's

const CString& requestedAttrName() {
    static const CString name("requested");
    return name;
}

const CString& renderEventName() {
    static const CString name("render");
    return name;
}

// "x", "y", "width" or "height" of a paint event; 0 when missing.
double paintValue(const CAttrMap* attrs, int32_t index) {
    static const CString names[4] = {CString("x"), CString("y"), CString("width"), CString("height")};
    return attrs ? attrs->getDouble(names[index]) : 0.0;
}

bool isEmpty(const CBitmapRect& r) { return r.width <= 0 || r.height <= 0; }

CBitmapRect intersect(const CBitmapRect& a, const CBitmapRect& b) {
    const int64_t x0 = std::max(a.x, b.x);
    const int64_t y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t y1 = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    if (x0 >= x1 || y0 >= y1) return CBitmapRect{};
    return CBitmapRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

CBitmapRect unite(const CBitmapRect& a, const CBitmapRect& b) {
    const int64_t x0 = std::min(a.x, b.x);
    const int64_t y0 = std::min(a.y, b.y);
    const int64_t x1 = std::max(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t y1 = std::max(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    return CBitmapRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

CViewRect windowRendererPaintToViewRect(const CBitmapRect& r) {
    return CViewRect{double(r.x), double(r.y), double(r.width), double(r.height)};
}

// The rectangle a view draws in, window pixels: its clip rectangle.
CViewRect drawRectOf(const CView* view) {
    if (view->clipRects.count() > 0) {
        const CViewClipRect* r = view->clipRects[0];
        return CViewRect{double(r->x), double(r->y), double(r->width), double(r->height)};
    }
    return view->area ? view->area->clipRect : CViewRect{};
}

// The sector's views in stacking order with the rectangles they draw in.
void buildViewIndex(CRenderSector* sector) {
    sector->viewIndex.resize(0);
    for (auto& node : sector->views) {
        const CPtrArray* list = node.value;
        for (int32_t i = 0; i < list->count(); ++i) {
            auto* entry = static_cast<CViewBaseCtlEvents*>((*list)[i]);
            CView* view = entry ? entry->handlerView() : nullptr;
            if (view) sector->viewIndex.add(CSectorViewEntry{view, drawRectOf(view)});
        }
    }
    sector->isViewIndexStale = false;
}

// One extra thread of a paint: draws pending sectors until none is left.
class CWindowRendererThread : public CWorkerThread {
public:
    explicit CWindowRendererThread(CWindowRenderer* renderer) : m_renderer(renderer) {}
    // Jobs of every frame come from the memory pools.
    static void* operator new(size_t size) { return memAlloc(size); }
    static void operator delete(void* block) { memFree(block); }
    CErrorTrace* run() override {
        while (m_renderer->renderNextSector()) {
        }
        return nullptr;
    }

private:
    CWindowRenderer* m_renderer;
};

}  // namespace

void CWindowRenderer::setProcessorCount(int32_t processors) { gProcessorCount = std::max(processors, 0); }

int32_t CWindowRenderer::getPaintJobLimit() {
    return gProcessorCount > 0 ? CWorkerThreadPool::extraJobCount(gProcessorCount) : CWorkerThreadPool::extraJobCount();
}

// ---- frame timing

CErrorTrace* CWindowRenderer::onRenderTimer() {
    if (CWindowSharedData* shared = getSharedData()) shared->updateClock();
    // Nothing animates before the system first asks the window to draw.
    if (m_paintCount == 0) return nullptr;
    if (CErrorTrace* e = sendEvent(renderEventName(), false)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    if (m_isFrameChangePending) {
        // The resize invalidates the window itself.
        applyWindowFrame();
        return nullptr;
    }
    if (!m_sectorMap || m_sectorMap->dirtySectors.count() == 0) return nullptr;
    CBitmapRect r = getDirtyBounds();
    if (isEmpty(r)) {
        // Sectors flagged without a dirty rectangle (a static view hidden)
        // are painted whole.
        for (auto& node : m_sectorMap->dirtySectors) {
            const CRenderSector* s = m_sectorMap->sectorAt(node.key & 0xFFFF, node.key >> 16);
            if (!s) continue;
            const CBitmapRect cell{s->originX, s->originY, s->local.width, s->local.height};
            r = isEmpty(r) ? cell : unite(r, cell);
        }
    }
    invalidateNativeRect(r, 1, 1);
    return nullptr;
}

CErrorTrace* CWindowRenderer::processViewAreaUpdates() {
    if (!m_rootView) return nullptr;
    if (CErrorTrace* e = m_rootView->processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    CViewAreaEngine* engine = m_rootView->area ? m_rootView->area->engine : nullptr;
    CViewAreaList* list = engine ? engine->pendingList(CViewAreaEngine::kListDirty) : nullptr;
    if (!list || !m_sectorMap) return nullptr;
    // Emptied in place: the list keeps its storage from frame to frame.
    for (int32_t i = 0; i < list->count(); ++i) {
        CViewArea* area = list->at(i);
        CView* view = area && area->handler ? area->handler->handlerView() : nullptr;
        if (!view) continue;
        // The areas placed for the first paint are no requests.
        if (m_paintCount > 1) {
            view->isRedrawnOften = view->redrawFrame >= 0 && isRecentFrame(view->redrawFrame);
            view->redrawFrame = m_frameSerial;
        }
        if (!view->redrawAll && view->addChangedRects()) {
            for (int32_t r = 0; r < view->dirtyRects.count(); ++r)
                m_sectorMap->invalidateViewRect(view->dirtyRects[r], view);
        } else if (view->redrawAll || view->dirtyRects.count() == 0) {
            m_sectorMap->invalidateViewRect(drawRectOf(view), view);
        } else {
            for (int32_t r = 0; r < view->dirtyRects.count(); ++r)
                m_sectorMap->invalidateViewRect(view->dirtyRects[r], view);
        }
        view->clearRedrawMarks();
    }
    list->setCount(0);
    return nullptr;
}

CBitmapRect CWindowRenderer::getDirtyBounds() const {
    if (!m_sectorMap) return CBitmapRect{};
    const CViewRect& d = m_sectorMap->dirty;
    if (!(d.width >= kWindowRendererPaintEmptyEdge) || !(d.height >= kWindowRendererPaintEmptyEdge))
        return CBitmapRect{};
    const double s = m_sectorMap->pixelScale > 0.0 ? m_sectorMap->pixelScale : 1.0;
    const int32_t x0 = roundToInt32(std::floor(d.x / s) * s);
    const int32_t y0 = roundToInt32(std::floor(d.y / s) * s);
    const int32_t x1 = roundToInt32(std::ceil((d.x + d.width) / s) * s);
    const int32_t y1 = roundToInt32(std::ceil((d.y + d.height) / s) * s);
    const CBitmapRect r{x0, y0, int32_t(std::min<int64_t>(int64_t{x1} - x0, INT32_MAX)),
                        int32_t(std::min<int64_t>(int64_t{y1} - y0, INT32_MAX))};
    return intersect(r, m_sectorMap->alignedBounds);
}

void CWindowRenderer::invalidateNativeRect(const CBitmapRect& rect, int32_t fx, int32_t fy) {
    const double g = 1.0 / getPixelScale();
    const int32_t x = roundToInt32(fx * rect.x * g);
    const int32_t y = roundToInt32(fy * rect.y * g);
    const int32_t w = roundToInt32(fx * double(rect.width) * g);
    const int32_t h = roundToInt32(fy * double(rect.height) * g);
    if (w <= 0 || h <= 0 || !m_window) return;
    // X11 counts y downward, as the grid does.
    m_window->invalidate(x, y, w, h);
}

// ---- painting

CErrorTrace* CWindowRenderer::onPaint(CAttrMap* attrs) {
    const auto start = std::chrono::steady_clock::now();
    CWindowSharedData* shared = getSharedData();
    if (shared) {
        shared->updateClock();
        CInputState* input = shared->getInputState();
        input->lastX = input->x;
        input->lastY = input->y;
    }
    const bool isFirst = m_paintCount == 0;
    ++m_paintCount;
    m_frameSerial = m_frameSerial == INT32_MAX ? 1 : m_frameSerial + 1;

    if (isFirst) {
        if (CErrorTrace* e = updateVisualScale(false)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = sendEvent(renderEventName(), false)) return QEL_PASS_OBJ(e, getFullName());
    }
    if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    if (isFirst) applyWindowFrame();

    if (m_sectorMap) {
        CSectorMap& map = *m_sectorMap;
        map.renderList.setCount(0);
        map.renderViewCount = 0;
        map.renderCost = 0;
        // Scaled layers the views ask for while preparing are made in one
        // pass before any sector is drawn.
        if (shared) shared->beginPreparePass();
        for (auto& node : map.dirtySectors) {
            CRenderSector* sector = map.sectorAt(node.key & 0xFFFF, node.key >> 16);
            if (!sector) continue;
            collectSectorViews(sector);
            if (sector->drawList.count() == 0) continue;
            map.renderList.add(sector);
            map.renderViewCount += sector->drawList.count();
        }
        map.dirtySectors.clear();

        const int32_t limit = getPaintJobLimit();
        if (shared) shared->runPrepareThreads(limit);
        if (map.renderList.count() > 0) {
            map.renderCost += kViewCost * map.renderViewCount;
            const double wanted = roundHalfAway(double(map.renderCost) / kJobCost);
            // A worker needs a sector of its own beside the interface thread's.
            const int32_t jobs = std::min(wanted < double(limit) ? int32_t(wanted) : limit, map.renderList.count() - 1);
            m_paintJobs = std::max(jobs, 0);
            if (CErrorTrace* e = drawPendingSectors(m_paintJobs)) {
                remarkPendingSectors();
                return QEL_PASS_OBJ(e, getFullName());
            }
        }
    }

    copyToScreen(attrs);

    if (isFirst) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[96];
        std::snprintf(line, sizeof(line), "First render time: %.4f s @ %.4f s", seconds, appSecondsSinceLoad());
        traceWithName(line);
    }
    // X11 windows need no layer set-up.
    m_isLayerSetupPending = false;
    return nullptr;
}

CErrorTrace* CWindowRenderer::acquirePaintWorker(CWorkerThreadPool* group, CWorkerThread* job) {
    CErrorTrace* e = group->acquireThread(job);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::drawPendingSectors(int32_t jobs) {
    if (jobs < 1) {
        while (renderNextSector()) {
        }
        return nullptr;
    }
    CWorkerThreadPool group;
    for (int32_t i = 0; i < jobs; ++i) {
        auto* job = new CWindowRendererThread(this);
        if (CErrorTrace* e = acquirePaintWorker(&group, job)) {
            // A worker that cannot start costs its job, not the paint: the
            // threads that did start, this one included, draw its sectors.
            delete job;
            logWithName("Paint worker not started");
            errorTracePrintFree(e);
            break;
        }
    }
    group.startAll();
    while (renderNextSector()) {
    }
    // Workers that have not woken up by now would find no sector left.
    group.withdrawUnstarted();
    CErrorTrace* e = group.wait();
    group.shutdown();
    return QEL_PASS_OBJ(e, getFullName());
}

void CWindowRenderer::remarkPendingSectors() {
    if (!m_sectorMap) return;
    CSectorMap& map = *m_sectorMap;
    for (int32_t i = 0; i < map.renderList.count(); ++i) {
        auto* sector = static_cast<CRenderSector*>(map.renderList[i]);
        // Its own dirty part, or all of it; never a neighbour.
        const CBitmapRect whole{sector->originX, sector->originY, sector->local.width, sector->local.height};
        const CViewRect& d = sector->dirty;
        const double x0 = std::max(d.x, double(whole.x)), y0 = std::max(d.y, double(whole.y));
        const double x1 = std::min(d.x + d.width, double(whole.x) + whole.width);
        const double y1 = std::min(d.y + d.height, double(whole.y) + whole.height);
        const CViewRect own = x1 - x0 >= kWindowRendererPaintEmptyEdge && y1 - y0 >= kWindowRendererPaintEmptyEdge
                                  ? CViewRect{x0, y0, x1 - x0, y1 - y0}
                                  : windowRendererPaintToViewRect(whole);
        map.invalidateViewRect(own, nullptr);
    }
    map.renderList.setCount(0);
}

void CWindowRenderer::collectSectorViews(CRenderSector* sector) {
    const CViewRect& d = sector->dirty;
    sector->drawRects.clear();
    if (sector->staticList.count() > 0 && d.width >= kWindowRendererPaintEmptyEdge &&
        d.height >= kWindowRendererPaintEmptyEdge) {
        // Only the dirty parts are restored from the cache and redrawn; a
        // sector flagged without a dirty rectangle is drawn whole.
        const double x0 = std::floor(d.x), y0 = std::floor(d.y);
        const CBitmapRect dirty{roundToInt32(x0) - sector->originX, roundToInt32(y0) - sector->originY,
                                roundToInt32(std::ceil(d.x + d.width) - x0),
                                roundToInt32(std::ceil(d.y + d.height) - y0)};
        sector->drawArea = intersect(dirty, sector->local);
        // A list that does not span the dirty rectangle gives way to it.
        if (sector->dirtyRects.bounds() == sector->drawArea)
            sector->drawRects = sector->dirtyRects;
        else
            sector->drawRects.add(sector->drawArea);
    } else {
        sector->drawArea = sector->local;
        sector->drawRects.add(sector->drawArea);
    }
    sector->drawList.setCount(0);
    sector->rectList.resize(0);
    if (sector->rectList.capacity() < 1) sector->rectList.reserve(1);
    if (isEmpty(sector->drawArea)) return;
    const CViewRect drawArea = windowRendererPaintToViewRect(sector->drawArea);
    // drawSector restores the views of a valid cache instead of drawing them.
    const bool hasCache = sector->staticList.count() > 0;

    if (sector->isViewIndexStale) buildViewIndex(sector);
    for (const CSectorViewEntry& entry : sector->viewIndex) {
        CViewRect part;
        if (!CViewBaseState::intersectStateRect(entry.rect, sector->originX, sector->originY, drawArea, &part))
            continue;
        CView* view = entry.view;
        if (!view->area || !view->area->isVisible) continue;
        if (!(view->effectiveOpacity >= kWindowRendererPaintMinOpacity)) continue;
        if (view->preparedFrame != m_frameSerial) {
            // Requests for redraws made while preparing are dropped.
            view->preparedFrame = -1;
            view->effectiveDisabled = view->isDisabledInChain();
            view->prepareDrawStates();
            view->drawThisFrame = view->prepareDraw();
            view->preparedFrame = m_frameSerial;
        }
        if (!view->drawThisFrame) continue;
        const int32_t x = roundToInt32(std::floor(part.x));
        const int32_t y = roundToInt32(std::floor(part.y));
        const CBitmapRect r{x, y, roundToInt32(std::ceil(part.x + part.width)) - x,
                            roundToInt32(std::ceil(part.y + part.height)) - y};
        if (!hasCache || sector->staticList.indexOf(view) < 0)
            for (int32_t k = 0; k < sector->drawRects.count(); ++k) {
                const CBitmapRect drawn = intersect(r, sector->drawRects[k]);
                m_sectorMap->renderCost += int64_t{drawn.width} * drawn.height;
            }
        sector->drawList.add(view);
        sector->rectList.add(r);
    }
    // The cache holds the leading static views of the list it was taken
    // from. When one of them now comes after a view it does not hold (a view
    // that began to draw), restoring it and drawing that one would draw it
    // twice: the sector is drawn whole and takes a new cache.
    if (!hasCache) return;
    int32_t i = 0;
    while (i < sector->drawList.count() && sector->staticList.indexOf(sector->drawList[i]) >= 0) ++i;
    for (; i < sector->drawList.count(); ++i)
        if (sector->staticList.indexOf(sector->drawList[i]) >= 0) {
            sector->staticList.setCount(0);
            collectSectorViews(sector);
            return;
        }
}

bool CWindowRenderer::renderNextSector() {
    CSectorMap& map = *m_sectorMap;
    CRenderSector* sector = nullptr;
    int32_t before = 0;
    {
        CSpinLockGuard guard(map.renderLock);
        before = map.renderList.count();
        if (before == 0) return false;
        sector = static_cast<CRenderSector*>(map.renderList[before - 1]);
        map.renderList.setCount(before - 1);
    }
    if (!sector->blitter.pixels) {
        if (CErrorTrace* e = sector->blitter.create(map.cellWidth, map.cellHeight, true))
            errorTracePrintFree(QEL_PASS(e));
    }
    drawSector(sector);
    return before > 1;
}

bool CWindowRenderer::isRecentFrame(int32_t frame) const {
    return m_frameSerial >= frame && m_frameSerial - frame <= kOftenFrames;
}

bool CWindowRenderer::isRedrawnLately(const CView* view) const {
    return view->isRedrawnOften && isRecentFrame(view->redrawFrame);
}

void CWindowRenderer::drawSector(CRenderSector* sector) {
    const bool hadCache = sector->staticList.count() > 0;
    sector->target = nullptr;
    // Without a cache the sector is drawn whole, in one rectangle.
    for (int32_t k = 0; k < sector->drawRects.count(); ++k) {
        const CBitmapRect& area = sector->drawRects[k];
        // The static background comes back from the cache.
        if (hadCache) CLinearBitmap::copyFrom(sector->blitter, sector->cache, area);
        bool snapshot = hadCache;
        bool skipping = hadCache;
        for (int32_t i = 0; i < sector->drawList.count(); ++i) {
            auto* view = static_cast<CView*>(sector->drawList[i]);
            // A view redrawn often and lately ends the views a new cache takes,
            // as a dynamic one does; a kept cache ends where it ended.
            if (view->isDynamic || (!snapshot && isRedrawnLately(view))) {
                if (!snapshot) {
                    // The cache holds the static views drawn so far.
                    if (sector->staticList.count() > 0) CLinearBitmap::copy(sector->cache, sector->blitter);
                    snapshot = true;
                }
                skipping = false;
            } else if (skipping && sector->staticList.indexOf(view) >= 0) {
                continue;
            } else if (!snapshot) {
                sector->staticList.add(view);
            }
            sector->clip = intersect(sector->rectList[i], area);
            if (isEmpty(sector->clip)) continue;
            view->drawView(sector);
        }
        if (!snapshot && sector->staticList.count() > 0) CLinearBitmap::copy(sector->cache, sector->blitter);
        sector->drawnRects.add(area);
    }
    sector->clearDirty();
}

void CWindowRenderer::copyToScreen(CAttrMap* attrs) {
    if (!m_sectorMap) return;
    CSectorMap& map = *m_sectorMap;
    const double e = getPixelScale();
    const CViewRect p{paintValue(attrs, 0) * e, paintValue(attrs, 1) * e, paintValue(attrs, 2) * e,
                      paintValue(attrs, 3) * e};
    const CBitmapRect pi{roundToInt32(p.x), roundToInt32(p.y), roundToInt32(p.width), roundToInt32(p.height)};
    const CBitmapRect d = getDirtyBounds();
    // A paint the renderer asked for alone finds the window showing every
    // pixel copied before: only what was drawn since goes. After an
    // exposure the painted rectangle goes whole.
    const bool requested = attrs && attrs->getBool(requestedAttrName());
    const CBitmapRect b = requested ? CBitmapRect{} : isEmpty(pi) ? d : isEmpty(d) ? pi : unite(pi, d);
    map.dirty = CViewRect{};
    m_screenTarget.window = m_window;
    // The sectors' copies reach the window together, as one frame.
    m_screenTarget.beginFrame();
    int32_t firstColumn, lastColumn, firstRow, lastRow;
    map.sectorRange(p, &firstColumn, &lastColumn, &firstRow, &lastRow);
    for (int32_t row = 0; row < map.rows; ++row)
        for (int32_t column = 0; column < map.columns; ++column) {
            CRenderSector* sector = map.sectorAt(column, row);
            // Sectors beside an exposure's rectangle keep what they drew for
            // a later copy.
            const bool inPaint = row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
            if (!sector || !(requested || inPaint)) continue;
            if (!m_window) {
                sector->drawnRects.clear();
                continue;
            }
            sector->blitter.target = &m_screenTarget;
            if (requested) {
                // Each part drawn since the last copy.
                for (int32_t k = 0; k < sector->drawnRects.count(); ++k) {
                    const CBitmapRect& drawn = sector->drawnRects[k];
                    sector->blitter.drawToView(
                        CBitmapRect{drawn.x + sector->originX, drawn.y + sector->originY, drawn.width, drawn.height});
                }
            } else {
                const CBitmapRect drawn = sector->drawnRects.bounds();
                const CBitmapRect own =
                    isEmpty(drawn)
                        ? CBitmapRect{}
                        : CBitmapRect{drawn.x + sector->originX, drawn.y + sector->originY, drawn.width, drawn.height};
                const CBitmapRect cell{sector->originX, sector->originY, sector->local.width, sector->local.height};
                const CBitmapRect painted = intersect(b, cell);
                const CBitmapRect r = isEmpty(painted) ? own : isEmpty(own) ? painted : unite(painted, own);
                if (!isEmpty(r)) sector->blitter.drawToView(r);
            }
            sector->drawnRects.clear();
            sector->blitter.target = nullptr;
        }
    m_screenTarget.endFrame();
}

}  // namespace qel

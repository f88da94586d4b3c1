// The area update (rectangles from the variables, spread, clipping by the
// ancestors, the handler told on a change) and the run of the pending lists.
#include <cmath>
#include <cstdio>

#include "Core/CLog.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qel {

namespace {

const char* const kViewAreaUpdateSource = "Sources/UI/CViewArea";

// Nested runs of processPending before a run gives up: handlers that keep
// queueing work would otherwise recurse without end.
constexpr int32_t kMaxRunDepth = 256;
int32_t g_runDepth = 0;

CErrorTrace* viewAreaUpdatePass(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kViewAreaUpdateSource, line, CString::empty());
}

double clampInto(double v, double lo, double hi) {
    const double raised = v > lo ? v : lo;
    return raised < hi ? raised : hi;
}

// Clears the run marks of the areas a failed run leaves in `list`.
void abandonList(CViewAreaList* list, CViewAreaList* CViewArea::*mark) {
    for (CViewArea* area : *list) area->*mark = nullptr;
    list->clear();
    CViewAreaEngine::releaseList(list);
}

}  // namespace

// --- Rectangles ---

bool viewRectIsEmpty(const CViewRect& r) { return !(r.width >= kViewRectEmpty) || !(r.height >= kViewRectEmpty); }

bool viewRectsEqual(const CViewRect& a, const CViewRect& b) {
    return areaValuesEqual(a.x, b.x) && areaValuesEqual(a.y, b.y) && areaValuesEqual(a.width, b.width) &&
           areaValuesEqual(a.height, b.height);
}

void viewRectIntersect(CViewRect& r, const CViewRect& clip) {
    if (viewRectIsEmpty(r)) return;
    if (viewRectIsEmpty(clip)) {
        r = CViewRect();
        return;
    }
    const double left = clampInto(r.x, clip.x, clip.x + clip.width);
    const double right = clampInto(r.x + r.width, clip.x, clip.x + clip.width);
    const double top = clampInto(r.y, clip.y, clip.y + clip.height);
    const double bottom = clampInto(r.y + r.height, clip.y, clip.y + clip.height);
    r = {left, top, right - left, bottom - top};
}

CString formatViewRect(const CViewRect& r) {
    // Adding 0.0 turns a rounded -0 into 0.
    auto hundredths = [](double v) { return areaRound(v * 100.0) / 100.0 + 0.0; };
    char text[1400];
    std::snprintf(text, sizeof(text), "(%.2f %.2f; %.2f x %.2f)", hundredths(r.x), hundredths(r.y), hundredths(r.width),
                  hundredths(r.height));
    return CString(text);
}

CErrorTrace* CViewAreaUpdateHandler::handleViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (!debug || !logIsDebug()) return nullptr;
    const CString narrow = name.isWide() ? name.toNarrow() : name;
    const CString totalText = formatViewRect(total);
    const CString clipText = viewRectsEqual(total, clip) ? CString("no") : formatViewRect(clip);
    char line[1024];
    std::snprintf(line, sizeof(line), "handleViewAreaUpdate \"%s\" Total=%s Clip=%s", narrow.c8(), totalText.c8(),
                  clipText.c8());
    logLine(line);
    return nullptr;
}

// --- Area update ---

namespace {

// Cuts `rect` to what the parent leaves visible of its child `area`: the
// parent's total rectangle less its inner borders (overlays ignore them), then
// its clip rectangle; a scroller strip keeps the parent's scroller room and
// skips the inner cut.
void clipToParent(CViewRect& rect, const CViewArea& area, const CViewArea& p, bool scrollerStrip) {
    CViewRect inner = p.totalRect;
    if (area.placement != kPlaceOverlay) {
        inner.x += p.value(kAreaInnerLeft);
        inner.y += p.value(kAreaInnerTop);
        inner.width = inner.width - p.value(kAreaInnerLeft) - p.value(kAreaInnerRight);
        inner.height = inner.height - p.value(kAreaInnerTop) - p.value(kAreaInnerBottom);
    }
    CViewRect outer = p.clipRect;
    if (scrollerStrip) {
        outer.width += p.value(kAreaScrollerWidth);
        outer.height += p.value(kAreaScrollerHeight);
    } else {
        viewRectIntersect(rect, inner);
    }
    viewRectIntersect(rect, outer);
}

// Walks up from `from`: a window overlay ends the walk clipped to the window;
// a pending update of the parent runs first and sets `ancestorUpdated`; then
// `step(area, parent)` clips, and returns false to end the walk.
template <typename Step>
CErrorTrace* walkAncestors(CViewArea* from, CViewRect& rect, bool& ancestorUpdated, Step step) {
    for (CViewArea* area = from;; area = area->parent) {
        if (area->placement == kPlaceWindowOverlay) {
            viewRectIntersect(rect, from->root->clipRect);
            return nullptr;
        }
        CViewArea* p = area->parent;
        if (!p) return nullptr;
        if (p->inUpdateRun) {
            if (CErrorTrace* e = p->notifyAreaUpdate()) return viewAreaUpdatePass(e, __LINE__);
            ancestorUpdated = true;
        }
        if (!step(*area, *p)) return nullptr;
    }
}

}  // namespace

CErrorTrace* CViewArea::clipToAncestors(CViewRect& rect, int32_t level, bool& ancestorUpdated) {
    return walkAncestors(this, rect, ancestorUpdated, [&](const CViewArea& area, const CViewArea& p) {
        if (!p.isVisible) {
            if (level <= 0) rect = CViewRect();
            return false;
        }
        if (level <= 0) clipToParent(rect, area, p, area.isScroller && p.isScrollable);
        // Negative levels all behave as 0.
        if (level > 0) --level;
        return true;
    });
}

CErrorTrace* CViewArea::clipToScrollAncestors(CViewRect& rect, bool& ancestorUpdated) {
    return walkAncestors(this, rect, ancestorUpdated, [&](const CViewArea& area, const CViewArea& p) {
        if (!p.isVisible) return false;
        if (p.isScrollable) clipToParent(rect, area, p, area.isScroller);
        return true;
    });
}

CErrorTrace* CViewArea::notifyAreaUpdate() {
    // A pending leader first, while this area still waits in the run, so that
    // the leader's change is read now and queues nothing more.
    if (leader && leader->inUpdateRun && !leader->isWaitingForLeader) {
        isWaitingForLeader = true;
        CErrorTrace* e = leader->notifyAreaUpdate();
        isWaitingForLeader = false;
        if (e) return viewAreaUpdatePass(e, __LINE__);
    }
    if (inUpdateRun) {
        const int32_t index = inUpdateRun->indexOf(this);
        if (index >= 0) inUpdateRun->removeAt(index);
        inUpdateRun = nullptr;
    }

    if (!isVisible) {
        if (!viewRectIsEmpty(totalRect)) tellFollowers();
        totalRect = CViewRect();
        forceNotify = false;
        if (!handler) return nullptr;
        const CViewRect zero;
        return viewAreaUpdatePass(handler->handleViewAreaUpdate(zero, zero), __LINE__);
    }

    CViewRect total, clip;
    // A second pass when an ancestor's pending update ran during the first.
    for (int32_t passIndex = 0; passIndex < 2; ++passIndex) {
        const double x = value(kAreaX), y = value(kAreaY);
        const double w = value(kAreaWidth), h = value(kAreaHeight);
        if (isScrollable) {
            const double viewW = w - value(kAreaScrollerWidth);
            const double viewH = h - value(kAreaScrollerHeight);
            const double contentW = viewW / value(kAreaRatioX);
            const double contentH = viewH / value(kAreaRatioY);
            total = {x - value(kAreaOffsetX) * contentW, y - value(kAreaOffsetY) * contentH, contentW, contentH};
            clip = {x, y, viewW, viewH};
        } else {
            total = clip = {x, y, w, h};
        }

        const double s = totalScale();
        const double l = areaRound(spread[kSpreadLeft] * s);
        const double t = areaRound(spread[kSpreadTop] * s);
        const double r = areaRound(spread[kSpreadRight] * s);
        const double b = areaRound(spread[kSpreadBottom] * s);
        for (CViewRect* rect : {&clip, &total}) {
            if (viewRectIsEmpty(*rect)) continue;
            *rect = {rect->x - l, rect->y - t, rect->width + l + r, rect->height + t + b};
        }

        bool ancestorUpdated = false;
        CErrorTrace* e = nullptr;
        if (unclipLevel == -1)
            e = clipToScrollAncestors(clip, ancestorUpdated);
        else if (unclipLevel == -2)
            viewRectIntersect(clip, root->clipRect);
        else
            e = clipToAncestors(clip, unclipLevel, ancestorUpdated);
        if (e) return viewAreaUpdatePass(e, __LINE__);
        if (!ancestorUpdated) break;
    }

    if (!forceNotify && viewRectsEqual(clip, clipRect) && viewRectsEqual(total, totalRect)) return nullptr;
    clipRect = clip;
    totalRect = total;
    forceNotify = false;
    if (handler) {
        if (CErrorTrace* e = handler->handleViewAreaUpdate(total, clip)) return viewAreaUpdatePass(e, __LINE__);
    }
    tellFollowers();
    queueDirty(engine, this);
    return nullptr;
}

void CViewArea::tellFollowers() {
    for (int32_t i = 0; i < followers.count(); ++i) {
        auto* follower = static_cast<CViewArea*>(followers[i]);
        follower->forceNotify = true;
        // One waiting in this run is told when its turn comes.
        if (!follower->inUpdateRun) queueUpdate(engine, follower);
    }
}

// --- Run of the pending lists ---

CErrorTrace* CViewArea::processPending() {
    CErrorTrace* e = runPending();
    return viewAreaUpdatePass(e, __LINE__);
}

CErrorTrace* CViewArea::runPending() {
    if (g_runDepth >= kMaxRunDepth) {
        char count[16];
        std::snprintf(count, sizeof(count), "%i", int(kMaxRunDepth));
        return errorTraceAdd(nullptr, kViewAreaUpdateSource, __LINE__, CString::empty(),
                             "Layout did not settle after %1 runs", CString(count));
    }
    struct DepthScope {
        DepthScope() { ++g_runDepth; }
        ~DepthScope() { --g_runDepth; }
    } depth;
    CViewAreaEngine* e = engine;

    // Rebuilds, last queued first; requests made meanwhile start a new list.
    if (e->hasPending(CViewAreaEngine::kListRebuild)) {
        CViewAreaList* list = e->detachList(CViewAreaEngine::kListRebuild);
        for (CViewArea* area : *list) area->inRebuildRun = list;
        while (list->count() > 0) {
            CViewArea* area = list->at(list->count() - 1);
            list->removeAt(list->count() - 1);
            area->inRebuildRun = nullptr;
            area->relayoutChildren();
        }
        CViewAreaEngine::releaseList(list);
    }

    // Area updates, first queued first; each takes itself off the list, and
    // may update an ancestor out of order.
    if (e->hasPending(CViewAreaEngine::kListUpdate)) {
        CViewAreaList* list = e->detachList(CViewAreaEngine::kListUpdate);
        for (CViewArea* area : *list) area->inUpdateRun = list;
        while (list->count() > 0) {
            CViewArea* area = list->at(0);
            CErrorTrace* error = area->notifyAreaUpdate();
            if (list->count() > 0 && list->at(0) == area) {
                list->removeAt(0);
                area->inUpdateRun = nullptr;
            }
            if (error) {
                abandonList(list, &CViewArea::inUpdateRun);
                return viewAreaUpdatePass(error, __LINE__);
            }
        }
        if (e->hasPending(CViewAreaEngine::kListUpdate)) {
            CErrorTrace* error = runPending();
            CViewAreaEngine::releaseList(list);
            return viewAreaUpdatePass(error, __LINE__);
        }
        CViewAreaEngine::releaseList(list);
    }

    // Idle steps, last queued first.
    if (!e->hasPending(CViewAreaEngine::kListIdle)) return nullptr;
    CViewAreaList* list = e->detachList(CViewAreaEngine::kListIdle);
    for (CViewArea* area : *list) area->inIdleRun = list;
    while (list->count() > 0) {
        CViewArea* area = list->at(list->count() - 1);
        list->removeAt(list->count() - 1);
        area->inIdleRun = nullptr;
        if (!area->handler) continue;
        if (CErrorTrace* error = area->handler->handleIdleUpdate()) {
            abandonList(list, &CViewArea::inIdleRun);
            return viewAreaUpdatePass(error, __LINE__);
        }
    }
    CErrorTrace* error = runPending();
    CViewAreaEngine::releaseList(list);
    return viewAreaUpdatePass(error, __LINE__);
}

}  // namespace qel

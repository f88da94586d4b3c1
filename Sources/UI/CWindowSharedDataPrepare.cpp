// Scaled copies of image layers for one paint: views queue their entries while
// they prepare, each distinct (layer, scale) copy is made once, on pooled
// workers beside the interface thread when the estimate pays, and every
// waiting entry is filled before the sectors are drawn.
#include <algorithm>
#include <climits>

#include "Core/CMemPool.h"
#include "Core/CRounding.h"
#include "Core/CThread.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// A waiting entry carries this opacity (drawn as nothing) with its batch and
// queue position in width and height; handing the entry back to the pool
// clears the mark, and queueing it again moves it.
constexpr int32_t kPendingMark = INT32_MIN;

void markPending(CLayerBlit& entry, int32_t batchIndex, int32_t itemIndex) {
    entry = CLayerBlit();
    entry.opacity = kPendingMark;
    entry.width = batchIndex;
    entry.height = itemIndex;
}

// All three fields must match: an entry queued at position 2 and again at 7 carries 7, so item 2
// fails here and only the later request is filled.
bool isStillWaiting(const CLayerBlit& entry, int32_t batchIndex, int32_t itemIndex) {
    return entry.opacity == kPendingMark && entry.width == batchIndex && entry.height == itemIndex;
}

// Needs b of zero or more; a sum that would overflow stays at INT64_MAX.
int64_t addSaturated(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

}  // namespace

// Holds no work of its own: each job claims layers from the shared batch until none is left, so
// the batch's items must not move while it runs.
class CWindowSharedData::CPrepareThread : public CWorkerThread {
public:
    CPrepareThread(CWindowSharedData* owner, CScaleBatch* batch) : m_owner(owner), m_batch(batch) {}
    // Jobs of every frame come from the memory pools.
    static void* operator new(size_t size) { return memAlloc(size); }
    static void operator delete(void* block) { memFree(block); }

    CErrorTrace* run() override {
        while (m_owner->prepareNextImage(m_batch)) {
        }
        return nullptr;
    }

private:
    CWindowSharedData* m_owner;
    CScaleBatch* m_batch;
};

// Helper threads worth starting: a pixel cost of 10000 and a weighted cost of 40000 give (350000 +
// 560000) * 1.25e-6 = 1.1375, so one. Below 0.5 the result is 0 and the caller works alone.
int32_t CWindowSharedData::estimatePrepareJobs(int64_t pixelCost, int64_t weightedCost) {
    const double jobs =
        roundHalfAway((35.0 * static_cast<double>(pixelCost) + 14.0 * static_cast<double>(weightedCost)) * 1.25e-6);
    if (jobs >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (jobs <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(jobs);
}

// Items whose entry was handed back or queued again still count; sortPendingItems drops them
// later.
int32_t CWindowSharedData::pendingPrepareCount() const {
    int32_t n = 0;
    for (const CScaleBatch* batch : m_scaleBatches) n += batch->pending.count();
    return n;
}

CWindowSharedData::CScaleBatch* CWindowSharedData::findScaleBatch(double scale, int32_t* index) {
    for (int32_t i = 0; i < m_scaleBatches.count(); ++i) {
        if (m_scaleBatches[i]->scale != scale) continue;
        *index = i;
        return m_scaleBatches[i];
    }
    // Batches are added at the end, so the indexes already stored in waiting entries stay valid.
    auto* batch = poolNew<CScaleBatch>();
    batch->scale = scale;
    *index = m_scaleBatches.add(batch);
    return batch;
}

void CWindowSharedData::requestScaledImage(CLayerBlit* entry, CImageLayer& layer, const CColorRamp* color,
                                           bool absoluteOpacity, double opacity, double scale) {
    if (!entry) return;
    int32_t batchIndex;
    CScaleBatch* batch = findScaleBatch(scale, &batchIndex);
    // The layer keeps its copies: one made before is found there at once.
    if (!m_isPreparePassOpen || batch->done.find(&layer)) {
        const CImageLayer* scaled = CImageLayer::renderScaled(layer, scale);
        batch->done.findOrInsert(&layer);
        CLinearBitmap::prepareScaledLayer(*entry, *scaled, color, absoluteOpacity, opacity, scale);
        return;
    }

    // The position is kept in the item as well, because sorting moves items and each must still be
    // matched with its mark.
    const int32_t index = batch->pending.count();
    batch->pending.add(CPrepareItem{&layer, entry, color, opacity, index, absoluteOpacity});
    markPending(*entry, batchIndex, index);

    // Every queued entry counts, a layer asked for twice included.
    const int64_t layerPixels = int64_t(layer.width) * layer.height;
    // A copy at the layer's own scale adds only its pixels. Otherwise the larger of source and
    // result is weighted too: 400 x 100 shrunk to 200 x 50 adds 10000 to pixelCost and 40000 to
    // weightedCost.
    if (scale == layer.scale) {
        batch->pixelCost = addSaturated(batch->pixelCost, layerPixels);
        return;
    }
    const CScaledGeometry g = CImageLayer::scaledGeometry(layer, scale);
    const int64_t pixels = int64_t(std::max(g.width, 0)) * std::max(g.height, 0);
    batch->pixelCost = addSaturated(batch->pixelCost, pixels);
    batch->weightedCost = addSaturated(batch->weightedCost, std::max(pixels, layerPixels));
}

// Drops items whose entry no longer carries their mark, then brings each layer's items together,
// in queue order, so that prepareNextImage can claim them as one run. It works without the lock,
// so no worker may be running yet.
void CWindowSharedData::sortPendingItems(CScaleBatch* batch, int32_t batchIndex) {
    CArray<CPrepareItem>& items = batch->pending;
    int32_t kept = 0;
    for (int32_t i = 0; i < items.count(); ++i)
        if (isStillWaiting(*items[i].entry, batchIndex, items[i].index)) items[kept++] = items[i];
    items.resize(kept);
    std::sort(items.begin(), items.end(), [](const CPrepareItem& a, const CPrepareItem& b) {
        return a.layer != b.layer ? a.layer < b.layer : a.index < b.index;
    });
    batch->next = 0;
}

// Returns false when it took the last run or found none. All runs are then claimed, but other
// threads may still be filling theirs.
bool CWindowSharedData::prepareNextImage(CScaleBatch* batch) {
    const CArray<CPrepareItem>& items = batch->pending;
    int32_t first, end;
    bool more;
    {
        // The lock covers only the claim, not the slow rendering. With layers A A B the first
        // caller takes items 0 and 1 and sets next to 2, and the second takes item 2.
        CSpinLockGuard guard(m_prepareLock);
        first = batch->next;
        if (first >= items.count()) return false;
        end = first + 1;
        while (end < items.count() && items[end].layer == items[first].layer) ++end;
        batch->next = end;
        more = end < items.count();
    }
    CImageLayer& layer = *items[first].layer;
    const CImageLayer* scaled = CImageLayer::renderScaled(layer, batch->scale);
    {
        CSpinLockGuard guard(m_prepareLock);
        batch->done.findOrInsert(&layer);
    }
    for (int32_t i = first; i < end; ++i) {
        const CPrepareItem& item = items[i];
        CLinearBitmap::prepareScaledLayer(*item.entry, *scaled, item.color, item.absoluteOpacity, item.opacity,
                                          batch->scale);
    }
    return more;
}

// Closing the pass makes later requests fill their entries at once. Batches run one after another,
// so a layer wanted at two scales is not rendered by two threads together.
void CWindowSharedData::runPrepareThreads(int32_t jobLimit) {
    m_isPreparePassOpen = false;
    for (int32_t b = 0; b < m_scaleBatches.count(); ++b) {
        CScaleBatch* batch = m_scaleBatches[b];
        if (batch->pending.count() == 0) continue;
        sortPendingItems(batch, b);
        int32_t layers = 0;
        for (int32_t i = 0; i < batch->pending.count(); ++i)
            if (i == 0 || batch->pending[i].layer != batch->pending[i - 1].layer) ++layers;

        int32_t jobs = estimatePrepareJobs(batch->pixelCost, batch->weightedCost);
        batch->pixelCost = 0;
        batch->weightedCost = 0;
        // The calling thread takes layers too, hence one less than their number: an estimate of 5,
        // a limit of 4 and 3 layers give 2 helpers. One layer, or none left after sorting, starts
        // no thread.
        jobs = std::min({jobs, jobLimit, layers - 1});

        if (jobs < 1) {
            while (prepareNextImage(batch)) {
            }
        } else {
            CWorkerThreadPool group;
            for (int32_t i = 0; i < jobs; ++i) {
                auto* job = new CPrepareThread(this, batch);
                if (CErrorTrace* e = group.acquireThread(job)) {
                    // Its layers go to the other threads.
                    errorTracePrintFree(QEL_PASS_OBJ(e, getFullName()));
                    delete job;
                }
            }
            group.startAll();
            while (prepareNextImage(batch)) {
            }
            // Every run is claimed by now, so a job not yet started would find nothing. Running
            // ones may still read the items, so the wait must come before the list is emptied.
            group.withdrawUnstarted();
            group.waitPrintingErrors();
        }
        batch->pending.resize(0);
        batch->next = 0;
    }
}

}  // namespace qel

// Scaled layer copies of one paint: queued requests, one copy per layer and
// scale, the job estimate and its caps, pooled workers (one that cannot start
// included), stale entries and the steady state.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Core/CThread.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "Other/CImageTexture.h"
#include "Other/CLinearBitmap.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// Thread starts to refuse; the pool's thread creation goes through here.
std::atomic<int> gRefusedThreadStarts{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*),
                              void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int left = gRefusedThreadStarts.load();
    while (left > 0)
        if (gRefusedThreadStarts.compare_exchange_weak(left, left - 1)) return EAGAIN;
    return real(thread, attr, entry, arg);
}

namespace {

constexpr int32_t kPageWidth = 1024, kPageHeight = 256;

// An atlas set with one 8-bit page; layers are cut out of it side by side.
class PrepareTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        UIViewTreeTest::SetUp();
        shared = top->windowSharedData;
        ASSERT_NE(shared, nullptr);
        atlas.texture = new CImageTexture;
        auto* page = poolNew<CImageTexturePage>();
        page->width = kPageWidth;
        page->height = kPageHeight;
        page->pixels.resize(kPageWidth * kPageHeight);
        for (int32_t i = 0; i < kPageWidth * kPageHeight; ++i) page->pixels.data()[i] = uint8_t(i * 7 + i / 13);
        atlas.texture->pages.add(page);
        CWorkerThreadPool::emptyIdleList();
    }
    void TearDown() override {
        for (CLayerBlit* e : taken) shared->releaseLayerEntry(e);
        gRefusedThreadStarts = 0;
        CWorkerThreadPool::emptyIdleList();
        UIViewTreeTest::TearDown();
    }

    // A w x h layer at native scale 1 placed in the page; the caller hands it
    // to an image.
    CImageLayer* cut(int32_t w, int32_t h) {
        auto* l = poolNew<CImageLayer>(&atlas);
        l->width = w;
        l->height = h;
        l->page = 0;
        l->pageX = nextX;
        l->pageY = 0;
        nextX = nextX + w + 5 > kPageWidth - 200 ? 0 : nextX + w + 5;
        return l;
    }
    // The same as the only layer of a new image of the set.
    CImageLayer* layer(int32_t w, int32_t h) {
        CImage* image = new CImage(&atlas);
        CImageLayer* l = cut(w, h);
        image->layers.add(l);
        atlas.setImage(atlas.images.count(), image);
        return l;
    }
    CLayerBlit* request(CImageLayer* l, double scale, double opacity = 1.0) {
        CLayerBlit* e = shared->acquireLayerEntry();
        taken.push_back(e);
        shared->requestScaledImage(e, *l, nullptr, true, opacity, scale);
        return e;
    }
    // The entry drawn from l's own copy at `scale` with `opacity`.
    static void expectFilled(const CLayerBlit* e, const CImageLayer* l, double scale, double opacity = 1.0) {
        CLayerBlit expected;
        CLinearBitmap::prepareScaledLayer(expected, *CImageLayer::renderScaled(*const_cast<CImageLayer*>(l), scale),
                                          nullptr, true, opacity, scale);
        ASSERT_NE(expected.layer, nullptr);
        EXPECT_EQ(e->layer, expected.layer);
        EXPECT_EQ(e->width, expected.width);
        EXPECT_EQ(e->height, expected.height);
        EXPECT_EQ(e->offsetX, expected.offsetX);
        EXPECT_EQ(e->opacity, expected.opacity);
    }

    CImageSet atlas;
    CWindowSharedData* shared = nullptr;
    std::vector<CLayerBlit*> taken;
    int32_t nextX = 0;
};

// --- the estimate

TEST(PrepareJobEstimate, RoundsHalfAwayAndSaturates) {
    struct Case {
        int64_t pixels, weighted;
        int32_t jobs;
    };
    const Case cases[] = {
        {10000, 0, 0},      // 0.4375: a 100 x 100 layer at its own scale
        {40000, 0, 2},      // 1.75: 200 x 200
        {40000, 40000, 2},  // 2.45: 100 x 100 at scale 2
        {0, 0, 0},
        {80000, 0, 4},  // 3.5
        {INT64_MAX, 0, INT32_MAX},
        {0, INT64_MAX, INT32_MAX},
        {INT64_MAX, INT64_MAX, INT32_MAX},
        {int64_t(49000000000000), 0, 2143750000},
        {int64_t(49100000000000), 0, INT32_MAX},  // just past the int32 range
        {-(int64_t(1) << 50), 0, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWindowSharedData::estimatePrepareJobs(c.pixels, c.weighted), c.jobs)
            << c.pixels << " " << c.weighted;
}

// The jobs a pass starts are the workers it leaves on the emptied idle list.
TEST_F(PrepareTest, JobsFollowTheEstimateCappedByTheLimitAndTheLayersLeft) {
    struct Case {
        const char* name;
        int32_t layers, size;
        double scale;
        int32_t limit, jobs;
    };
    const Case cases[] = {
        {"one 100x100 layer: 0.4375", 1, 100, 1.0, 8, 0}, {"4 x 100x100 at scale 1: 1.75", 4, 100, 1.0, 8, 2},
        {"4 x 50x50 at scale 2: 2.45", 4, 50, 2.0, 8, 2}, {"1.75 with a limit of 1", 4, 100, 1.0, 1, 1},
        {"single processor", 4, 100, 1.0, 0, 0},          {"negative limit", 4, 100, 1.0, -3, 0},
        {"3.5 over two layers", 2, 200, 1.0, 8, 1},       {"one 200x200 layer: 1.75", 1, 200, 1.0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkerThreadPool::emptyIdleList();
        std::vector<CImageLayer*> layers;
        std::vector<CLayerBlit*> entries;
        shared->beginPreparePass();
        for (int32_t i = 0; i < c.layers; ++i) {
            layers.push_back(layer(c.size, c.size));
            entries.push_back(request(layers.back(), c.scale));
        }
        EXPECT_EQ(shared->pendingPrepareCount(), c.layers);
        shared->runPrepareThreads(c.limit);
        EXPECT_EQ(CWorkerThreadPool::idleCount(), c.jobs);
        EXPECT_EQ(shared->pendingPrepareCount(), 0);
        EXPECT_FALSE(shared->isPreparePassOpen());
        for (int32_t i = 0; i < c.layers; ++i) ASSERT_NO_FATAL_FAILURE(expectFilled(entries[i], layers[i], c.scale));
    }
}

TEST_F(PrepareTest, CostsAreCountedPerRequestAndResetByThePass) {
    // Two layers of 100 x 100, asked for twice each: 40,000 pixels, 1.75.
    CImageLayer* a = layer(100, 100);
    CImageLayer* b = layer(100, 100);
    CImageLayer* c = layer(10, 10);
    shared->beginPreparePass();
    for (CImageLayer* l : {a, a, b, b}) request(l, 1.0);
    shared->runPrepareThreads(8);
    EXPECT_EQ(CWorkerThreadPool::idleCount(), 1);  // min(2, 8, 2 layers - 1)

    // The next pass starts from zero: 3 small layers stay on this thread.
    CWorkerThreadPool::emptyIdleList();
    shared->beginPreparePass();
    for (CImageLayer* l : {c, layer(10, 10), layer(10, 10)}) request(l, 1.0);
    shared->runPrepareThreads(8);
    EXPECT_EQ(CWorkerThreadPool::idleCount(), 0);
}

// --- one copy per layer and scale

TEST_F(PrepareTest, ALayerAskedForTwiceIsScaledOnceAndEachEntryKeepsItsOpacity) {
    CImageLayer* l = layer(30, 20);
    shared->beginPreparePass();
    CLayerBlit* half = request(l, 1.5, 0.5);
    CLayerBlit* full = request(l, 1.5, 1.0);
    EXPECT_EQ(shared->pendingPrepareCount(), 2);
    EXPECT_LT(half->opacity, 1);  // nothing drawn while waiting
    EXPECT_LT(full->opacity, 1);
    EXPECT_EQ(l->scaledVersions.count(), 0);
    shared->runPrepareThreads(8);
    ASSERT_EQ(l->scaledVersions.count(), 1);
    EXPECT_EQ(half->layer, l->scaledVersions[0]);
    EXPECT_EQ(full->layer, l->scaledVersions[0]);
    expectFilled(half, l, 1.5, 0.5);
    expectFilled(full, l, 1.5, 1.0);
    EXPECT_LT(half->opacity, full->opacity);

    // A later frame at that scale is served at once; another scale is a new copy.
    shared->beginPreparePass();
    CLayerBlit* again = request(l, 1.5);
    EXPECT_EQ(shared->pendingPrepareCount(), 0);
    expectFilled(again, l, 1.5);
    CLayerBlit* other = request(l, 2.0);
    EXPECT_EQ(shared->pendingPrepareCount(), 1);
    shared->runPrepareThreads(8);
    EXPECT_EQ(l->scaledVersions.count(), 2);
    expectFilled(other, l, 2.0);
    EXPECT_EQ(shared->prepareScaleCount(), 2);
}

TEST_F(PrepareTest, OutsideAPassARequestIsFilledAtOnce) {
    CImageLayer* l = layer(40, 10);
    CLayerBlit* e = request(l, 2.0);
    EXPECT_EQ(shared->pendingPrepareCount(), 0);
    expectFilled(e, l, 2.0);
    // At the layer's own scale the copy is its own pixels cut out of the page.
    CLayerBlit* own = request(l, 1.0);
    expectFilled(own, l, 1.0);
    EXPECT_EQ(own->width, 40);
}

TEST_F(PrepareTest, ManyLayersOnWorkersFillEveryEntryExactlyOnce) {
    // 24 layers of about 60 x 60 at scale 2, three entries each: some 60
    // jobs' worth, capped at 8.
    std::vector<CImageLayer*> layers;
    std::vector<CLayerBlit*> entries;
    for (int32_t i = 0; i < 24; ++i) layers.push_back(layer(60 - i % 3, 60));
    shared->beginPreparePass();
    for (int32_t round = 0; round < 3; ++round)
        for (CImageLayer* l : layers) entries.push_back(request(l, 2.0, 0.25 + 0.25 * round));
    shared->runPrepareThreads(8);
    EXPECT_EQ(CWorkerThreadPool::idleCount(), 8);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(expectFilled(entries[i], layers[i % 24], 2.0, 0.25 + 0.25 * double(i / 24)));
        EXPECT_EQ(layers[i % 24]->scaledVersions.count(), 1);
    }
}

// --- entries that changed hands while waiting

TEST_F(PrepareTest, AnEntryGivenBackWhileWaitingIsNotOverwritten) {
    CImageLayer* a = layer(30, 30);
    CImageLayer* b = layer(20, 10);
    request(b, 3.0);  // made in an earlier frame
    shared->beginPreparePass();
    // The view prepares again in the same frame: its waiting entry goes back
    // and is handed out for b at a scale already made, filled at once.
    CLayerBlit* g = request(a, 2.0);
    shared->releaseLayerEntry(g);
    ASSERT_EQ(shared->acquireLayerEntry(), g);
    shared->requestScaledImage(g, *b, nullptr, true, 1.0, 3.0);
    // Handed out again and queued at another scale: only that request counts.
    CLayerBlit* h = request(a, 2.0);
    shared->releaseLayerEntry(h);
    ASSERT_EQ(shared->acquireLayerEntry(), h);
    shared->requestScaledImage(h, *b, nullptr, true, 0.5, 4.0);
    EXPECT_EQ(shared->pendingPrepareCount(), 3);
    shared->runPrepareThreads(0);
    expectFilled(g, b, 3.0);
    expectFilled(h, b, 4.0, 0.5);
    EXPECT_EQ(a->scaledVersions.count(), 0);  // nobody waits for a any more
}

// --- failures

TEST_F(PrepareTest, AWorkerThatCannotStartCostsOnlyItsJob) {
    struct Case {
        int refused, started;
    };
    for (const Case c : {Case{1, 1}, Case{2, 0}}) {
        SCOPED_TRACE(c.refused);
        CWorkerThreadPool::emptyIdleList();
        std::vector<CImageLayer*> layers;
        std::vector<CLayerBlit*> entries;
        shared->beginPreparePass();
        for (int32_t i = 0; i < 4; ++i) {
            layers.push_back(layer(50, 50));
            entries.push_back(request(layers.back(), 2.0));
        }
        CLogCapture log;
        gRefusedThreadStarts = c.refused;
        shared->runPrepareThreads(8);  // 2.45: two jobs
        gRefusedThreadStarts = 0;
        EXPECT_EQ(CWorkerThreadPool::idleCount(), c.started);
        EXPECT_TRUE(log.contains("Error creating thread."));
        for (int32_t i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(expectFilled(entries[i], layers[i], 2.0));
    }
}

// --- views

TEST_F(PrepareTest, AViewQueuesItsAtlasLayersDuringAPassAndPreparingAgainAllocatesNothing) {
    CImage* image = new CImage(&atlas);
    CImageLayer* l = cut(24, 12);
    image->layers.add(l);
    image->layers.add(cut(16, 16));
    atlas.setImage(0, image);
    CView* knob = uiView(top, "knob");
    ASSERT_NE(knob, nullptr);
    knob->imageSet = &atlas;
    top->area->scale->totalScale = 2.0;
    top->area->setScale(2.0, 1.0);
    CViewImageSlot slot;

    shared->beginPreparePass();
    knob->setImageSlotFromRange(slot, 0, false, true, nullptr, 1.0);
    ASSERT_EQ(slot.entries.count(), 2);
    EXPECT_EQ(shared->pendingPrepareCount(), 2);
    shared->runPrepareThreads(8);
    expectFilled(static_cast<const CLayerBlit*>(slot.entries[0]), l, 2.0);

    const int64_t allocations = alloccount::count();
    for (int i = 0; i < 20; ++i) {
        shared->beginPreparePass();
        knob->setImageSlotFromRange(slot, 0, false, true, nullptr, 1.0);
        EXPECT_EQ(shared->pendingPrepareCount(), 0);
        shared->runPrepareThreads(8);
    }
    EXPECT_EQ(alloccount::count() - allocations, 0);
    expectFilled(static_cast<const CLayerBlit*>(slot.entries[0]), l, 2.0);
    knob->releaseImageSlot(slot);
}

}  // namespace

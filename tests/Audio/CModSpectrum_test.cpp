// The pooled FFT set-ups and the spectrum analysis module: block geometry and
// clamping, levels against a reference DFT for each window, the curve kinds,
// restarts, the secondary curve, allocations and order changes on the audio
// thread.
#include "Audio/Processes/CModSpectrum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CFFTObject.h"
#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamMessage.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"
#include "VizTestUtil.h"
#include "fft/FFT.h"
#include "support/ErrorText.h"
#include "support/PageFaults.h"
#include "support/Utf8.h"

extern const unsigned char tesk_desc_spectrum_test[];

using namespace qel;
using graphtest::TestNode;
using qeltest::takeAll;

namespace {

constexpr double kRate = 44100.0;
const double kSpectrumPi = std::acos(-1.0);

// ---------------------------------------------------------------------------
// Pooled set-ups

// Takes every waiting set-up of an order out of the pool for the test's
// lifetime, so that the list starts empty.
// Keeps the FFT builder thread inside its task from construction to
// destruction, then gives the spectrum modules' task back.
class BuilderHold {
public:
    BuilderHold() {
        s_hold = true;
        CFFTObject::setBuilderTask(&BuilderHold::wait);
        while (!s_waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BuilderHold() {
        s_hold = false;
        while (s_waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CFFTObject::setBuilderTask(&CModSpectrumModule::makeWantedWindows);
    }

private:
    static bool wait() {
        s_waiting = true;
        while (s_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_waiting = false;
        return false;
    }
    static inline std::atomic<bool> s_hold{false};
    static inline std::atomic<bool> s_waiting{false};
};

struct Drained {
    explicit Drained(int32_t order) {
        while (CFFTObject* o = CFFTObject::tryAcquire(order)) held.push_back(o);
    }
    ~Drained() {
        for (CFFTObject* o : held) CFFTObject::release(o);
    }
    std::vector<CFFTObject*> held;
};

TEST(FFTObjectTest, ReleasedSetUpIsReusedAndListIsLastInFirstOut) {
    Drained drained(11);
    CFFTObject* a = CFFTObject::acquire(11);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->order, 11);
    EXPECT_EQ(a->size, 2048);
    EXPECT_EQ(a->invSize, 1.0 / 2048);
    CFFTObject* b = CFFTObject::acquire(11);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(CFFTObject::freeCount(11), 0);
    CFFTObject::release(a);
    CFFTObject::release(b);
    EXPECT_EQ(CFFTObject::freeCount(11), 2);
    // Taken again without building: the one released last first.
    EXPECT_EQ(CFFTObject::tryAcquire(11), b);
    EXPECT_EQ(CFFTObject::acquire(11), a);
    EXPECT_EQ(CFFTObject::freeCount(11), 0);
    CFFTObject::release(nullptr);
    EXPECT_EQ(CFFTObject::freeCount(11), 0);
    CFFTObject::release(a);
    CFFTObject::release(b);
}

TEST(FFTObjectTest, RefusesOrdersTheEngineDoesNotBuild) {
    for (int32_t order : {-1, 29, 30, 31}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(CFFTObject::acquire(order), nullptr);
        EXPECT_EQ(CFFTObject::tryAcquire(order), nullptr);
        EXPECT_FALSE(CFFTObject::reserve(order, 1));
        CFFTObject::requestAhead(order);  // ignored
    }
}

// The set-ups of an order share one read-only context and each has its own
// work memory: both transform at once, each to the exact spectrum.
TEST(FFTObjectTest, ReservedSetUpsShareTheContextAndTransform) {
    for (int32_t order : {3, 7, 12, 16}) {
        SCOPED_TRACE(order);
        Drained drained(order);
        ASSERT_TRUE(CFFTObject::reserve(order, 2));
        EXPECT_EQ(CFFTObject::freeCount(order), 2);
        CFFTObject* sets[2] = {CFFTObject::tryAcquire(order), CFFTObject::tryAcquire(order)};
        ASSERT_TRUE(sets[0] && sets[1]);
        EXPECT_EQ(sets[0]->context, sets[1]->context);
        if (sets[0]->workData) {
            EXPECT_NE(sets[0]->workData, sets[1]->workData);
        }
        const int32_t n = sets[0]->size;
        std::vector<double> x[2];
        for (std::vector<double>& v : x) {
            v.assign(static_cast<size_t>(n), 0.0);
            v[1] = 1.0;  // X_k = e^(-2 pi i k / N)
        }
        for (int32_t i = 0; i < 2; ++i)
            ASSERT_EQ(fft::fftForwardReal(x[i].data(), x[i].data(), sets[i]->context, sets[i]->workData), fft::kFFTOk);
        for (const std::vector<double>& v : x) {
            EXPECT_NEAR(v[0], 1.0, 1e-12);
            EXPECT_NEAR(v[1], -1.0, 1e-12);
            for (int32_t k = 1; k < n / 2; ++k) {
                ASSERT_NEAR(v[2 * k], std::cos(2 * kSpectrumPi * k / n), 1e-12) << k;
                ASSERT_NEAR(v[2 * k + 1], -std::sin(2 * kSpectrumPi * k / n), 1e-12) << k;
            }
        }
        for (CFFTObject* s : sets) CFFTObject::release(s);
    }
}

// A set-up made off the audio thread transforms there without a page fault
// (its work memory was written through where it was made).
TEST(FFTObjectTest, ReservedSetUpTransformsWithoutPageFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers fault in their own shadow memory";
#endif
    constexpr int32_t kOrder = 15;
    Drained drained(kOrder);
    ASSERT_TRUE(CFFTObject::reserve(kOrder, 2));
    std::vector<double> x(size_t(1) << kOrder, 0.5);
    long faults = -1;
    std::thread audio([&] {
        // The first transform makes the thread's own stack and the input
        // resident; the second set-up is the one measured.
        CFFTObject* first = CFFTObject::tryAcquire(kOrder);
        CFFTObject* second = CFFTObject::tryAcquire(kOrder);
        if (!first || !second) return;
        fft::fftForwardReal(x.data(), x.data(), first->context, first->workData);
        const long before = qeltest::threadMinorFaults();
        fft::fftForwardReal(x.data(), x.data(), second->context, second->workData);
        faults = qeltest::threadMinorFaults() - before;
        CFFTObject::release(first);
        CFFTObject::release(second);
    });
    audio.join();
    EXPECT_EQ(faults, 0);
}

// The audio thread only takes what is ready; a request is built by the
// builder thread.
TEST(FFTObjectTest, TryAcquireNeverBuildsAndRequestIsBuiltAhead) {
    Drained drained(5);
    CFFTObject::release(CFFTObject::acquire(4));  // the builder runs
    EXPECT_EQ(CFFTObject::tryAcquire(5), nullptr);
    EXPECT_EQ(CFFTObject::freeCount(5), 0);
    CFFTObject::requestAhead(5);
    CFFTObject* s = nullptr;
    for (int32_t i = 0; i < 400 && !s; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s = CFFTObject::tryAcquire(5);
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->order, 5);
    CFFTObject::release(s);
}

// A set-up given back meets a request as well as a new one: takes that each
// ask for a spare (as the oversampler's do) keep the free list at what the
// holders use at once, however many times they take and give.
TEST(FFTObjectTest, RequestsMetByGivenBackSetUpsBuildNothing) {
    constexpr int32_t kOrder = 6;
    Drained drained(kOrder);
    CFFTObject::startBuilder();
    // One pass of the builder after the requests made so far.
    auto pass = [] {
        const int64_t passes = CFFTObject::builderPasses();
        CFFTObject::wakeBuilder();
        for (int32_t i = 0; i < 400 && CFFTObject::builderPasses() == passes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(CFFTObject::builderPasses(), passes);
    };
    for (int32_t cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        CFFTObject* held[2];
        for (CFFTObject*& h : held) {
            h = CFFTObject::tryAcquire(kOrder);
            if (!h) h = CFFTObject::acquire(kOrder);
            ASSERT_NE(h, nullptr);
            CFFTObject::requestAhead(kOrder);
        }
        ASSERT_NO_FATAL_FAILURE(pass());
        EXPECT_GE(CFFTObject::freeCount(kOrder), 1);
        for (CFFTObject* h : held) CFFTObject::release(h);
        EXPECT_LE(CFFTObject::freeCount(kOrder), 4);
    }
}

// The builder thread sleeps while nothing is asked for, and a request of the
// audio thread (a set-up, or a cached block that a take found missing) wakes
// it at once.
TEST(FFTObjectTest, TheBuilderSleepsUntilAskedThenMakesWhatWasAsked) {
    using namespace std::chrono_literals;
    CFFTObject::startBuilder();
    constexpr int32_t kOrder = 9;
    Drained drained(kOrder);
    const size_t block = memCacheCapacity(2);
    std::vector<void*> taken;
    struct Case {
        const char* what;
        std::function<void()> ask;
        std::function<bool()> made;
    };
    const Case cases[] = {
        {"a set-up", [] { CFFTObject::requestAhead(kOrder); }, [] { return CFFTObject::freeCount(kOrder) > 0; }},
        // The take that finds the class empty asks for a block.
        {"a cached block",
         [&] {
             while (void* b = memCacheTake(block)) taken.push_back(b);
         },
         [&] { return memCacheFreeCount(memCacheClass(block)) > 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::this_thread::sleep_for(50ms);
        const int64_t passes = CFFTObject::builderPasses();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(CFFTObject::builderPasses(), passes) << "the builder woke with nothing asked";
        c.ask();
        // The pass counts itself at its end, after what it made shows.
        bool made = false;
        for (int32_t i = 0; i < 2000 && !(made && CFFTObject::builderPasses() > passes); ++i) {
            std::this_thread::sleep_for(1ms);
            made = c.made();
        }
        EXPECT_TRUE(made);
        EXPECT_GT(CFFTObject::builderPasses(), passes);
    }
    for (void* b : taken) memCacheGive(b);
}

// A set-up is built outside any lock that taking one needs: a thread that
// builds a large order stops at each of its allocations (inside the shared
// context's making too) while another thread takes and gives back a ready
// set-up, which must end while the builder stands still.
std::mutex gBuildStopMutex;
std::condition_variable gBuildStopWake;
bool gBuildStopped = false;
bool gBuildGoOn = false;
// After a take that waited: the builder runs on without stopping.
bool gBuildFree = false;

void stopInBuild() {
    std::unique_lock<std::mutex> lock(gBuildStopMutex);
    if (gBuildFree) return;
    gBuildStopped = true;
    gBuildGoOn = false;
    gBuildStopWake.notify_all();
    gBuildStopWake.wait(lock, [] { return gBuildGoOn; });
}

TEST(FFTObjectTest, BuildingDoesNotHoldTheMutex) {
    Drained drained(22);
    ASSERT_TRUE(CFFTObject::reserve(6, 1));
    std::atomic<bool> built{false};
    CFFTObject* made = nullptr;
    gBuildStopped = gBuildGoOn = gBuildFree = false;
    std::thread builder([&] {
        alloccount::setThreadHook(&stopInBuild);
        made = CFFTObject::acquire(22);  // built: the list is empty
        alloccount::setThreadHook(nullptr);
        std::lock_guard<std::mutex> lock(gBuildStopMutex);
        built = true;
        gBuildStopWake.notify_all();
    });
    int stops = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(gBuildStopMutex);
            // Far beyond any build: a builder that never comes back.
            const bool came =
                gBuildStopWake.wait_for(lock, std::chrono::seconds(60), [&] { return gBuildStopped || built; });
            EXPECT_TRUE(came) << "the build has not ended after 60 s";
            if (built || !came) break;
        }
        ++stops;
        // The take on a thread of its own: one that waited for the stopped
        // builder would never end.
        std::atomic<bool> taken{false};
        CFFTObject* ready = nullptr;
        std::thread taker([&] {
            ready = CFFTObject::tryAcquire(6);
            CFFTObject::release(ready);
            taken = true;
        });
        for (int i = 0; i < 10000 && !taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(taken) << "a take waited for the build, at its allocation " << stops;
        {
            std::lock_guard<std::mutex> lock(gBuildStopMutex);
            gBuildStopped = false;
            gBuildGoOn = true;
            gBuildFree = !taken;
            gBuildStopWake.notify_all();
        }
        taker.join();
        EXPECT_NE(ready, nullptr) << "at the builder's allocation " << stops;
        if (gBuildFree) break;
    }
    builder.join();
    EXPECT_GT(stops, 1);
    ASSERT_NE(made, nullptr);
    CFFTObject::release(made);
}

// ---------------------------------------------------------------------------
// Spectrum module

CObject* sharedRoot() {
    static CObject* root = audiotest::loadSharedRoot(tesk_desc_spectrum_test, {coreClassTable(), audioClassTable()});
    return root;
}

// One group of a "viz-data" body.
struct Group {
    std::string slot;
    std::vector<CAudioVizData*> records;
};

// A parsed "viz-data" body; owns its records.
struct VizData {
    std::vector<Group> groups;
    ~VizData() {
        for (Group& g : groups)
            for (CAudioVizData* r : g.records) delete r;
    }
    std::vector<const CAudioVizDataSpectrum*> spectra(const std::string& slot) const {
        std::vector<const CAudioVizDataSpectrum*> v;
        for (const Group& g : groups)
            if (g.slot == slot)
                for (CAudioVizData* r : g.records)
                    if (r && r->kind == CAudioVizData::kSpectrum) v.push_back(static_cast<CAudioVizDataSpectrum*>(r));
        return v;
    }
};

std::vector<double> values(const CAudioVizDataSpectrum* r) {
    return std::vector<double>(r->values.data, r->values.data + r->values.count);
}

// |X_k| of the windowed frame (oldest sample first), k = 0 .. N/2, with the
// window written out from its definition.
std::vector<double> referenceMagnitudes(const std::vector<double>& frame, int32_t windowType) {
    const int32_t n = static_cast<int32_t>(frame.size());
    std::vector<long double> w(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const long double x = 2.0L * 3.14159265358979323846264338327950288L * i / n;
        long double v;
        if (windowType == 0) {
            v = 2.82842712474619L * (0.5L - 0.5L * std::cos(x));
        } else if (windowType == 1) {
            v = 3.3671751485073687L * (0.42L - 0.5L * std::cos(x) + 0.08L * std::cos(2 * x));
        } else {
            const long double a =
                0.355768L - 0.487396L * std::cos(x) + 0.144232L * std::cos(2 * x) - 0.012604L * std::cos(3 * x);
            v = 5.527964235380254L * a * a;
        }
        w[size_t(i)] = v / n * frame[size_t(i)];
    }
    std::vector<long double> cosines(static_cast<size_t>(n)), sines(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        const long double phi = 2.0L * 3.14159265358979323846264338327950288L * j / n;
        cosines[size_t(j)] = std::cos(phi);
        sines[size_t(j)] = std::sin(phi);
    }
    std::vector<double> m;
    for (int32_t k = 0; k <= n / 2; ++k) {
        long double re = 0, im = 0;
        for (int32_t i = 0; i < n; ++i) {
            const size_t j = static_cast<size_t>((int64_t(i) * k) % n);
            re += w[size_t(i)] * cosines[j];
            im -= w[size_t(i)] * sines[j];
        }
        m.push_back(static_cast<double>(std::sqrt(re * re + im * im)));
    }
    return m;
}

class ModSpectrumTest : public graphtest::GraphFixture {
protected:
    void SetUp() override {
        sharedRoot();
        instance = new CObject();
        instance->initRoot(new CNotifyServer());
        EXPECT_EQ(takeAll(instance->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        EXPECT_EQ(takeAll(instance->createChild(&params, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
        CAttrMap v;
        v.setText("env", "^env");
        v.setText("param-collector", "^param-collector");
        EXPECT_EQ(takeAll(instance->createChild(&viz, "audio:viz-collector", "viz-collector", false, &v)), "");
        ASSERT_NE(viz, nullptr);
    }
    void TearDown() override {
        process.reset();
        nodes.clear();
        instance->destroy();
    }

    // Sets the module's parameter `name` to `value`; the audio side takes it
    // at the next sub-block start.
    void set(const char* name, double value) {
        CAudioParam* p = params->findParam((std::string("plugin.spectrum.") + name).c_str());
        ASSERT_NE(p, nullptr) << name;
        ASSERT_TRUE(p->getStorage().isValid()) << name;
        CAudioParamUpdate u;
        u.group = 0;
        u.first = 0;
        u.count = 1;
        u.resize = true;
        u.elementSize = 1;
        u.dataType = CAudioParamStorage::kNumber;
        u.singleGroup = true;
        u.values = &value;
        p->setValues(u, nullptr, CAudioParamChangeContext());
        params->beginSubBlock();
    }

    // The module "plugin.spectrum" fed with `channels` channels of `signal`
    // at 44.1 kHz, listened to on both slots; parameters set before its
    // first block.
    void build(const std::vector<std::pair<const char*, double>>& values, double frameRate = 30.0,
               int32_t channels = 1) {
        CAudioProcessBase* slot = nullptr;
        auto* d = audiotest::findShared<CAudioProcessDefBase>(sharedRoot(), "shared::audio.spectrum");
        ASSERT_EQ(takeAll(d->createProcess(&slot, "plugin.spectrum", env, params, 0, 0, &pool, false, false)), "");
        process.reset(slot);
        ASSERT_NE(dynamic_cast<CModSpectrum*>(slot), nullptr);
        params->beginSubBlock();
        // The parameters outlive the process: back to the defaults first.
        const std::pair<const char*, double> defaults[] = {{"block-size", 5}, {"window", 0},    {"overlap", 0.5},
                                                           {"avg-time", 0.3}, {"type", 0},      {"reset", 0},
                                                           {"sec-type", 3},   {"sec-enable", 0}};
        for (const auto& [name, value] : defaults) set(name, value);
        for (const auto& [name, value] : values) set(name, value);
        std::vector<TestNode::Entry> entries;
        for (int32_t c = 0; c < channels; ++c) entries.push_back({c, 0, 0});
        source = producer(entries, kRate);
        source->signal = [this](int32_t, int64_t t) { return signal(t); };
        source->addInput(slot, 0, 0);
        viz->listenSlot(viz->acquireSlot("plugin.spectrum"));
        viz->listenSlot(viz->acquireSlot("plugin.spectrum-sec"));
        fps = frameRate;
        env->requestVizFrameRate(fps);
    }
    void block(int32_t n) {
        viz->beginBlock(n);
        source->emit(n);
        process->process();
        env->advanceClock(n);
    }
    void run(int32_t samples, int32_t blockLength) {
        for (int32_t done = 0; done < samples; done += blockLength) block(std::min(blockLength, samples - done));
    }
    CModSpectrumModule* worker() const {
        auto* t = static_cast<CModSpectrum*>(process.get());
        return t->getHolderCount() > 0 ? static_cast<CModSpectrumModule*>(t->getHolder(0)->current) : nullptr;
    }
    void pull(VizData& data) {
        viztest::pullRecords(viz, [&](const std::string& slot, int32_t index, CAudioVizData* r) {
            if (index == 0) {
                data.groups.push_back(Group());
                data.groups.back().slot = slot;
            }
            data.groups.back().records.push_back(r);
        });
        env->requestVizFrameRate(fps);  // the pull asked for its own rate
    }
    // The ring after `total` samples: the newest n samples, zeros before the
    // first.
    std::vector<double> frame(int64_t total, int32_t n) const {
        std::vector<double> f;
        for (int64_t t = total - n; t < total; ++t) f.push_back(t < 0 ? 0.0 : signal(t));
        return f;
    }

    CObject* instance = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* params = nullptr;
    CAudioVizCollector* viz = nullptr;
    std::unique_ptr<CAudioProcessBase> process;
    TestNode* source = nullptr;
    double fps = 30.0;
    std::function<double(int64_t)> signal = [](int64_t) { return 0.0; };
};

// Block size, hop, bins and posting interval, with the step parameters
// rounded and clamped and the hop kept at one sample or more.
TEST_F(ModSpectrumTest, GeometryFollowsParametersWithinTheirRanges) {
    struct Case {
        const char* what;
        double blockIndex, overlap, window, type;
        int32_t n, hop, interval, windowType, spectrumType;
    };
    const Case cases[] = {
        {"index 5, 50 %", 5, 0.5, 0, 0, 2048, 1024, 1, 0, 0},
        {"index 0, 95 %", 0, 0.95, 1, 1, 64, 3, 490, 1, 1},
        {"index 2.5 rounds up", 2.5, 0.5, 2, 4, 512, 256, 5, 2, 4},
        {"index 10", 10, 0.5, 0, 3, 65536, 32768, 0, 0, 3},
        {"index above the range", 14, 0.5, 7, 9, 65536, 32768, 0, 2, 4},
        {"index below the range", -3, 0.5, -2, -1, 64, 32, 45, 0, 0},
        {"overlap 100 %", 0, 1.0, 0, 0, 64, 1, 1470, 0, 0},
        {"overlap above 100 %", 0, 1.7, 0, 0, 64, 1, 1470, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build({{"block-size", c.blockIndex}, {"overlap", c.overlap}, {"window", c.window}, {"type", c.type}});
        block(64);  // returns: the hop never stays at 0
        CModSpectrumModule* w = worker();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->blockSize, c.n);
        EXPECT_EQ(w->hop, c.hop);
        EXPECT_EQ(w->binCount, c.n / 2 + 1);
        EXPECT_EQ(w->postInterval, c.interval);
        EXPECT_EQ(w->windowType, c.windowType);
        EXPECT_EQ(w->spectrumType, c.spectrumType);
        VizData drop;
        pull(drop);
        process.reset();
    }
}

// Index 5 at 44.1 kHz: a record of 1025 bins after every transform.
TEST_F(ModSpectrumTest, PostsEveryTransformAtDefaultFrameRate) {
    build({{"block-size", 5}});
    run(4096, 512);
    VizData data;
    pull(data);
    const auto records = data.spectra("plugin.spectrum");
    ASSERT_EQ(records.size(), 4u);
    for (size_t j = 0; j < records.size(); ++j) {
        EXPECT_EQ(records[j]->values.count, 1025);
        EXPECT_EQ(records[j]->blockSize, 2048);
        EXPECT_EQ(records[j]->sampleRate, kRate);
        EXPECT_NEAR(records[j]->time, (1024.0 * (j + 1) - 1024.0) / kRate, 1e-12);
    }
}

// Sines centred on a bin and between bins read, for each window, the levels
// of a reference DFT of the windowed ring; a full-scale sine centred on a bin
// reads 1/sqrt(2).
TEST_F(ModSpectrumTest, LevelsMatchReferenceDFTForEachWindow) {
    const int32_t n = 2048;
    for (int32_t windowType = 0; windowType <= 2; ++windowType) {
        for (double bin : {100.0, 100.5, 37.25}) {
            SCOPED_TRACE("window " + std::to_string(windowType) + ", bin " + std::to_string(bin));
            signal = [bin](int64_t t) { return std::sin(2 * kSpectrumPi * bin * t / 2048 + 0.3); };
            // Avg-time 0: the real-time average is the last transform.
            build({{"block-size", 5}, {"window", double(windowType)}, {"avg-time", 0}});
            run(4096, 512);
            VizData data;
            pull(data);
            const auto records = data.spectra("plugin.spectrum");
            ASSERT_EQ(records.size(), 4u);
            EXPECT_EQ(records.back()->window, windowType);
            const std::vector<double> got = values(records.back());
            const std::vector<double> want = referenceMagnitudes(frame(4096, n), windowType);
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], want[k], 1e-10) << "bin " << k;
            if (bin == 100.0) {
                EXPECT_NEAR(got[100], std::sqrt(0.5), windowType == 2 ? 1e-6 : 1e-12);
            }
            if (bin == 100.5) {
                EXPECT_LT(got[100], std::sqrt(0.5));
            }
            process.reset();
        }
    }
}

// Every kind folds the transforms' magnitudes as its definition says; the
// average posts the sum divided by the count; Max and Avg report the time
// since the reset, the real-time kinds the averaging time.
TEST_F(ModSpectrumTest, CurveKindsFollowReferenceMagnitudes) {
    const int32_t n = 64, hop = 32, transforms = 6;
    const double avgTime = 0.005;
    const double c = 1 - std::pow(10.0, -hop / (avgTime * kRate));
    const double cs = 1 - std::pow(10.0, -2 * hop / (avgTime * kRate));
    signal = [](int64_t t) {
        return std::sin(0.37 * t) + 0.5 * std::cos(1.9 * t * t * 1e-3) + ((t * 7919) % 13) / 13.0;
    };
    std::vector<std::vector<double>> mags;
    for (int32_t j = 0; j < transforms; ++j) mags.push_back(referenceMagnitudes(frame(hop * (j + 1), n), 0));
    const size_t bins = mags[0].size();

    for (int32_t kind = 0; kind <= 4; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        build({{"block-size", 0}, {"type", double(kind)}, {"avg-time", avgTime}}, 1e6);
        run(hop * transforms, hop);
        VizData data;
        pull(data);
        const auto records = data.spectra("plugin.spectrum");
        ASSERT_EQ(records.size(), size_t(transforms));
        std::vector<double> a(bins, 0.0), mean(bins, 0.0);
        for (int32_t j = 0; j < transforms; ++j) {
            for (size_t k = 0; k < bins; ++k) {
                const double m = mags[size_t(j)][k];
                switch (kind) {
                    case 0:
                        a[k] += (m - a[k]) * c;
                        break;
                    case 1:
                        a[k] = std::max(a[k], m);
                        break;
                    case 2:
                        a[k] += m;
                        break;
                    case 3:
                        a[k] = m > a[k] ? m : a[k] + (m - a[k]) * c;
                        break;
                    default: {
                        mean[k] += (m - mean[k]) * cs;
                        const double d = m - mean[k];
                        a[k] = std::sqrt(std::fabs((d * d - a[k] * a[k]) * cs + a[k] * a[k]));
                    }
                }
            }
            const std::vector<double> got = values(records[size_t(j)]);
            ASSERT_EQ(got.size(), bins);
            for (size_t k = 0; k < bins; ++k) {
                const double want = kind == 2 ? a[k] / (j + 1) : a[k];
                ASSERT_NEAR(got[k], want, 1e-12 * (1 + std::fabs(want))) << "transform " << j << " bin " << k;
            }
            EXPECT_EQ(records[size_t(j)]->spectrumType, kind);
            const double since = hop * (j + 1) / kRate;
            EXPECT_NEAR(records[size_t(j)]->typeTime, kind == 1 || kind == 2 ? since : avgTime, 1e-12);
        }
        process.reset();
    }
}

// The real-time average is exactly that of the plain loops (window product,
// the engine's transform, |X_k| bin by bin) on noise, a sine, silence, full
// scale and denormal-range values, for even and odd hops.
TEST_F(ModSpectrumTest, RealTimeAverageIsThatOfThePlainLoopsExactly) {
    const struct {
        const char* what;
        std::function<double(int64_t)> at;
    } signals[] = {
        {"noise", [](int64_t t) { return double((t * 2654435761u) % 1000003) / 500001.5 - 1.0; }},
        {"sine", [](int64_t t) { return 0.9 * std::sin(0.0731 * double(t)); }},
        {"silence", [](int64_t) { return 0.0; }},
        {"full scale, alternating", [](int64_t t) { return t % 2 ? 1.0 : -1.0; }},
        {"denormal range", [](int64_t t) { return 3e-310 * std::sin(0.37 * double(t)); }},
    };
    const struct {
        int32_t blockIndex;
        double overlap;
    } shapes[] = {{0, 0.5}, {0, 0.95}, {2, 0.5}};
    for (const auto& sig : signals) {
        for (const auto& shape : shapes) {
            const int32_t order = shape.blockIndex + 6, n = 1 << order;
            SCOPED_TRACE(std::string(sig.what) + ", N " + std::to_string(n) + ", overlap " +
                         std::to_string(shape.overlap));
            signal = sig.at;
            build({{"block-size", double(shape.blockIndex)}, {"overlap", shape.overlap}, {"avg-time", 0.005}}, 1e6);
            const int32_t hop = static_cast<int32_t>(std::round(n * (1.0 - shape.overlap)));
            const int32_t transforms = 7;
            run(hop * transforms, 97);
            VizData data;
            pull(data);
            const auto records = data.spectra("plugin.spectrum");
            ASSERT_EQ(records.size(), size_t(transforms));
            const double c = worker()->coefAvg;
            std::vector<double> window(size_t(n), 0.0), windowed(size_t(n), 0.0), a(size_t(n / 2 + 1), 0.0);
            CModSpectrumModule::fillSpectrumWindow(0, window.data(), n);
            CFFTObject* setup = CFFTObject::acquire(order);
            ASSERT_NE(setup, nullptr);
            for (int32_t j = 0; j < transforms; ++j) {
                const std::vector<double> f = frame(int64_t(hop) * (j + 1), n);
                for (int32_t i = 0; i < n; ++i) windowed[size_t(i)] = window[size_t(i)] * f[size_t(i)];
                fft::fftForwardReal(windowed.data(), windowed.data(), setup->context, setup->workData);
                for (int32_t k = 0; k <= n / 2; ++k) {
                    double m = 0.0;
                    if (k == 0) {
                        m = std::fabs(windowed[0]);
                    } else if (k == n / 2) {
                        m = std::fabs(windowed[1]);
                    } else {
                        const double re = windowed[size_t(2 * k)], im = windowed[size_t(2 * k + 1)];
                        m = std::sqrt(re * re + im * im);
                    }
                    a[size_t(k)] += (m - a[size_t(k)]) * c;
                }
                const std::vector<double> got = values(records[size_t(j)]);
                ASSERT_EQ(got.size(), a.size());
                for (size_t k = 0; k < a.size(); ++k) ASSERT_EQ(got[k], a[k]) << "transform " << j << " bin " << k;
            }
            CFFTObject::release(setup);
            process.reset();
        }
    }
}

// After the averaging time the remaining difference to a new constant
// magnitude is a tenth: RT Avg rising, RT Max falling (it follows a rise at
// once).
TEST_F(ModSpectrumTest, RealTimeKindsSettleWithinTheAveragingTime) {
    const int32_t hop = 32;
    const double m1 = std::sqrt(0.5), m2 = 0.5 * std::sqrt(0.5);
    // Bin 4 of 64; the amplitude halves at sample 640.
    signal = [](int64_t t) { return (t < 640 ? 1.0 : 0.5) * std::sin(2 * kSpectrumPi * 4 * t / 64 + 1.1); };
    for (int32_t kind : {0, 3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        build({{"block-size", 0}, {"type", double(kind)}, {"avg-time", 10.0 * hop / kRate}}, 1e6);
        run(hop * 40, 64);
        VizData data;
        pull(data);
        const auto r = data.spectra("plugin.spectrum");
        ASSERT_EQ(r.size(), 40u);
        auto at = [&](int32_t j) { return r[size_t(j)]->values[4]; };
        // Transform j sees samples up to 32 (j + 1); the ring is full of the
        // first amplitude from j = 1 and of the second from j = 21.
        if (kind == 0) {
            EXPECT_NEAR((m1 - at(11)) / (m1 - at(1)), 0.1, 1e-9);
        }
        if (kind == 3) {
            EXPECT_NEAR(at(1), m1, 1e-12);
            EXPECT_NEAR((at(31) - m2) / (at(21) - m2), 0.1, 1e-9);
        }
        process.reset();
    }
}

// The secondary curve posts under "-sec" only while it is on.
TEST_F(ModSpectrumTest, SecondaryCurvePostsOnlyWhenEnabled) {
    for (double enable : {0.0, 0.49, 0.5, 1.0}) {
        SCOPED_TRACE(enable);
        signal = [](int64_t t) { return std::sin(0.1 * t); };
        build({{"block-size", 0}, {"type", 2}, {"sec-enable", enable}, {"sec-type", 1}}, 1e6);
        run(32 * 5, 32);
        VizData data;
        pull(data);
        const auto primary = data.spectra("plugin.spectrum");
        const auto secondary = data.spectra("plugin.spectrum-sec");
        EXPECT_EQ(primary.size(), 5u);
        if (enable < 0.5) {
            EXPECT_TRUE(secondary.empty());
        } else {
            ASSERT_EQ(secondary.size(), 5u);
            for (size_t j = 0; j < 5; ++j) {
                EXPECT_EQ(primary[j]->spectrumType, 2);
                EXPECT_EQ(secondary[j]->spectrumType, 1);
                // Max is at least the average.
                for (int32_t k = 0; k < 33; ++k) EXPECT_GE(secondary[j]->values[k], primary[j]->values[k] - 1e-15);
            }
        }
        process.reset();
    }
}

// Which changes restart the accumulation: the average counter goes on or
// starts again.
TEST_F(ModSpectrumTest, OnlyStructuralChangesRestart) {
    struct Case {
        const char* what;
        bool secOn;
        const char* param;
        double value;
        bool restarts;
    };
    const Case cases[] = {
        {"avg-time", false, "avg-time", 0.02, false},
        {"overlap", false, "overlap", 0.75, false},
        {"sec-type, secondary off", false, "sec-type", 4, false},
        {"sec-type, secondary on", true, "sec-type", 4, true},
        {"type", false, "type", 2, true},
        {"window", false, "window", 1, true},
        {"reset", false, "reset", 1, true},
        {"sec-enable", false, "sec-enable", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signal = [](int64_t t) { return std::sin(0.2 * t); };
        build({{"block-size", 0}, {"type", 2}, {"avg-time", 0.01}, {"sec-enable", c.secOn ? 1.0 : 0.0}}, 1e6);
        run(32 * 4, 32);
        CModSpectrumModule* w = worker();
        ASSERT_EQ(w->avgCount, 4);
        std::vector<double> before(w->accum, w->accum + w->binCount);
        const double coef = w->coefAvg;
        set(c.param, c.value);
        block(16);  // prepare, half a hop
        if (c.restarts) {
            EXPECT_EQ(w->avgCount, 0);
            EXPECT_EQ(w->samplesToNext, 16);
        } else {
            EXPECT_EQ(w->avgCount, 4);
            EXPECT_EQ(std::vector<double>(w->accum, w->accum + w->binCount), before);
            EXPECT_EQ(w->samplesToNext, 16);
        }
        if (std::string(c.param) == "avg-time") {
            EXPECT_NE(w->coefAvg, coef);
        }
        block(16);
        EXPECT_EQ(w->avgCount, c.restarts ? 1 : 5);
        VizData drop;
        pull(drop);
        process.reset();
    }
}

// Steady state with both curves listened and pulled between blocks: the
// records and their value arrays are recycled, the audio thread takes no
// memory from the system; without listeners it makes no records at all.
TEST_F(ModSpectrumTest, SteadyStateAllocatesNothing) {
    signal = [](int64_t t) { return std::sin(0.05 * t); };
    for (const int32_t index : {1, 5, 9}) {
        SCOPED_TRACE(index);
        build({{"block-size", index}, {"sec-enable", 1}, {"sec-type", 4}, {"overlap", 0.75}}, 1e6);
        const int32_t n = 64 << index;
        run(2 * n, 512);
        VizData drop;
        pull(drop);
        int64_t systemBlocks = 0;
        size_t records = 0;
        for (int32_t b = 0; b < 64; ++b) {
            const int64_t before = memThreadSystemBlocks();
            run(n / 4, 512);
            systemBlocks += memThreadSystemBlocks() - before;
            VizData data;
            pull(data);
            records += data.spectra("plugin.spectrum").size() + data.spectra("plugin.spectrum-sec").size();
        }
        EXPECT_EQ(systemBlocks, 0);
        // A transform every hop of a quarter block, each posted on both curves.
        EXPECT_EQ(records, 2u * 64u);

        viz->unlistenSlot(viz->acquireSlot("plugin.spectrum"));
        viz->unlistenSlot(viz->acquireSlot("plugin.spectrum-sec"));
        block(512);
        const int64_t before = alloccount::threadCount();
        run(4 * n, 512);
        EXPECT_EQ(alloccount::threadCount() - before, 0);
        process.reset();
    }
}

// A new block size set on the main side finds its set-up made there. When
// the spares are gone before the block, the audio thread builds none: the
// module waits for the builder thread, then analyses at the new size.
TEST_F(ModSpectrumTest, NewBlockSizeOnAudioThreadWaitsForBuiltSetUp) {
    signal = [](int64_t t) { return std::sin(0.05 * t); };
    build({{"block-size", 0}});
    run(512, 512);
    {
        Drained drained(14);
        set("block-size", 8);
        EXPECT_GE(CFFTObject::freeCount(14), 2);
    }
    block(512);
    ASSERT_NE(worker()->fftSetup, nullptr);
    EXPECT_EQ(worker()->fftSetup->order, 14);
    // The window was made on the main side too, once for every worker.
    const double* shared = CModSpectrumModule::sharedWindow(worker()->windowType, 14);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(worker()->window, shared);
    std::vector<double> expected(16384);
    CModSpectrumModule::fillSpectrumWindow(worker()->windowType, expected.data(), 16384);
    EXPECT_EQ(std::vector<double>(shared, shared + 16384), expected);

    set("block-size", 9);
    Drained drained(15);  // no set-up of order 15 is ready
    {
        // Holds the builder thread in its task, so that nothing but the
        // audio thread could build order 15 during the block.
        BuilderHold hold;
        block(512);
    }
    CModSpectrumModule* w = worker();
    EXPECT_EQ(w->blockSize, 32768);
    EXPECT_EQ(w->fftSetup, nullptr);
    for (int32_t i = 0; i < 600 && !w->fftSetup; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        block(512);
    }
    ASSERT_NE(w->fftSetup, nullptr);
    EXPECT_EQ(w->fftSetup->order, 15);
    VizData drop;
    pull(drop);
    run(16384, 512);
    VizData data;
    pull(data);
    const auto records = data.spectra("plugin.spectrum");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->blockSize, 32768);
    EXPECT_EQ(records[0]->values.count, 16385);
}

// Buffers that the cache lacks when a new block size arrives: the worker
// posts nothing meanwhile, takes them when they are there and analyses at the
// new size from a clean start.
TEST_F(ModSpectrumTest, BuffersTheCacheLackedAreTakenWhenThere) {
    signal = [](int64_t t) { return std::sin(0.05 * t); };
    build({{"block-size", 0}});
    run(512, 512);
    set("block-size", 6);
    VizData drop;
    pull(drop);
    // Refills of misses noted before are made by now; then everything cached
    // in the classes of the new buffers is taken away, noting no miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<void*> held;
    for (size_t bytes : {sizeof(double) * 4096, sizeof(double) * 2049})
        while (memCacheFreeCount(memCacheClass(bytes)) > 0)
            if (void* b = memCacheTake(bytes)) held.push_back(b);
    block(512);
    CModSpectrumModule* w = worker();
    EXPECT_EQ(w->blockSize, 4096);
    EXPECT_TRUE(!w->ring || !w->accum || !w->mean || !w->magnitudes || !w->fftBuffer);
    VizData waiting;
    pull(waiting);
    EXPECT_TRUE(waiting.spectra("plugin.spectrum").empty());

    for (void* b : held) memCacheGive(b);
    run(512, 512);
    ASSERT_TRUE(w->ring && w->accum && w->mean && w->magnitudes && w->fftBuffer);
    for (int32_t i = 0; i < w->binCount; ++i) ASSERT_EQ(w->accum[i], 0.0) << i;
    run(8192, 512);
    VizData data;
    pull(data);
    const auto records = data.spectra("plugin.spectrum");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]->blockSize, 4096);
    EXPECT_EQ(records[0]->values.count, 2049);
}

// A large frame is transformed in the block of its hop and folded and posted
// in the next one, with the hop's time.
TEST_F(ModSpectrumTest, LargeFrameIsPostedInTheBlockAfterItsTransform) {
    signal = [](int64_t t) { return std::sin(0.05 * t); };
    build({{"block-size", CModSpectrumModule::kSplitOrder - CModSpectrumModule::kMinOrder}}, 1e6);
    CModSpectrum::reserveFor(CModSpectrumModule::kSplitOrder - CModSpectrumModule::kMinOrder, 1);
    const int32_t hop = (1 << CModSpectrumModule::kSplitOrder) / 2;
    run(hop, 512);
    const double hopTime = env->clock;
    VizData first;
    pull(first);
    EXPECT_TRUE(first.spectra("plugin.spectrum").empty());
    EXPECT_TRUE(worker()->magnitudesPending);
    block(512);
    VizData next;
    pull(next);
    const auto got = next.spectra("plugin.spectrum");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0]->time, hopTime - hop / got[0]->sampleRate, 1e-9);
    EXPECT_FALSE(worker()->magnitudesPending);
}

// A restart, by a change or a reset, clears the buffers only once the
// environment's transform points allow it; until then no frame is made.
TEST_F(ModSpectrumTest, RestartWaitsForTransformPoints) {
    signal = [](int64_t t) { return std::sin(0.05 * t); };
    build({{"block-size", 0}});
    run(4096, 512);
    CModSpectrumModule* w = worker();
    ASSERT_NE(w, nullptr);
    // What the main side makes for the next size.
    CModSpectrum::reserveFor(1, 2);
    for (const char* how : {"change", "reset"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "change")
            set("block-size", 1);
        else
            process->reset();
        // A store in debt: no restart, no frame.
        env->transformPoints = -3 * CAudioEnv::kTransformPointsPerSample * 512;
        VizData before;
        pull(before);
        for (int32_t b = 0; b < 2; ++b) block(512);
        EXPECT_TRUE(w->restartPending);
        VizData waiting;
        pull(waiting);
        EXPECT_TRUE(waiting.spectra("plugin.spectrum").empty());
        // The debt paid, the restart runs and frames follow.
        run(16 * 512, 512);
        EXPECT_FALSE(w->restartPending);
        VizData after;
        pull(after);
        EXPECT_FALSE(after.spectra("plugin.spectrum").empty());
        EXPECT_EQ(w->blockSize, 128);
    }
}

// Small transforms at the largest overlap on many channels: the channels
// served first take the points of every block, and those served after them
// restart in debt once they waited a hop, instead of never.
TEST_F(ModSpectrumTest, RestartOfLaterChannelsRunsInDebtAfterAHop) {
    constexpr int32_t kChannels = 16;
    signal = [](int64_t t) { return std::sin(0.05 * t); };
    build({{"block-size", 0}, {"overlap", 0.95}}, 30.0, kChannels);
    CModSpectrum::reserveFor(0, kChannels);
    run(8 * 512, 512);
    auto* t = static_cast<CModSpectrum*>(process.get());
    ASSERT_EQ(t->getHolderCount(), kChannels);
    for (int32_t c = 0; c < kChannels; ++c) {
        const auto* w = static_cast<const CModSpectrumModule*>(t->getHolder(c)->current);
        ASSERT_NE(w, nullptr) << c;
        EXPECT_FALSE(w->restartPending) << c;
        EXPECT_NE(w->fftBuffer, nullptr) << c;
    }
}

// The frames of many channels fall due at staggered points of the hop and the
// environment's transform points spread the large transforms: no block runs
// more than one; each channel delivers one record per hop, a hop apart.
TEST_F(ModSpectrumTest, LargeTransformsOfManyChannelsAreSpreadOverBlocks) {
    constexpr int32_t kChannels = 8;
    signal = [](int64_t t) { return std::sin(0.01 * t) + 0.25 * std::sin(0.3 * t); };
    build({{"block-size", 10}}, 1e6, kChannels);
    // Every worker's set-up and buffers ready, as the main side makes them
    // for the workers it knows of.
    CModSpectrum::reserveFor(10, kChannels);
    constexpr int32_t kHop = 32768;
    // Two hops and the block that folds a transform's magnitudes.
    constexpr int32_t kBlocks = 2 * kHop / 512 + 1;
    std::map<int32_t, std::vector<double>> times;
    size_t most = 0;
    double rate = 0.0;
    for (int32_t b = 0; b < kBlocks; ++b) {
        VizData d;
        block(512);
        pull(d);
        const auto got = d.spectra("plugin.spectrum");
        most = std::max(most, got.size());
        for (const CAudioVizDataSpectrum* r : got) {
            times[r->channel].push_back(r->time);
            rate = r->sampleRate;
        }
    }
    EXPECT_EQ(most, 1u);
    ASSERT_EQ(times.size(), size_t(kChannels));
    std::set<double> firsts;
    for (const auto& [channel, t] : times) {
        ASSERT_GE(t.size(), 2u) << channel;
        for (size_t i = 1; i < t.size(); ++i) EXPECT_NEAR(t[i] - t[i - 1], kHop / rate, 1e-9) << channel;
        firsts.insert(t[0]);
    }
    // No two channels share a hop.
    EXPECT_EQ(firsts.size(), size_t(kChannels));
}

}  // namespace

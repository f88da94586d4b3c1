// The plug-in wrapper built from the embedded shared description with an
// editor attached: its interface client listens to every analysis slot of the
// default instance and pulls the records about 30 times a second. Blocks run
// on a processing thread of their own; between them the main side applies a
// scenario's changes and runs the main loop. After warm-up no block may
// allocate from the system, wait on a mutex or call the file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CAttrMap.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "RealtimeCounter.h"
#include "SharedInstance.h"
#include "platform/MainLoop.h"
#include "support/Sanitizers.h"
#include "support/Utf8.h"

namespace {

using namespace qel;
using qeltest::takeAll;

// Every slot a module of the default instance posts to: the spectrum and its
// secondary curve, the output and in/out difference meters, the per-group
// peak and loudness statistics, and the correlation container's meters.
const char* const kSlots[] = {
    "plugin.modMain.modSpectrum",
    "plugin.modMain.modSpectrum-sec",
    "plugin.modMain.modMeterOut",
    "plugin.modMain.modMeterIODiff",
    "plugin.modMain.modTESK.modStatsPeak",
    "plugin.modMain.modTESK.modStatsRMS",
    "plugin.modMain.modCorrelation.modMeterCorr",
    "plugin.modMain.modCorrelation.modMeterRLDiff",
};

const char* const kBlockSize = "plugin.modMain.modTESK.spectrum-params.block-size";
const char* const kSecondary = "plugin.modMain.modTESK.spectrum-params.secenable";
const char* const kInRouting = "plugin.modMain.io-params.in-routing";
const char* const kGrouping = "plugin.modMain.io-params.grouping";
// The depth of the curve filter's stack: the one depth parameter of the
// default instance, which has no multiband process.
const char* const kBandCount = "plugin.modMain.modTESK.eq-params.band-count";
const char* const kPresetName = "plugin.modMain.preset-name";
const char* const kEqCurve = "plugin.modMain.modTESK.eq-params.curve";
const char* const kRegistry = "plugin.param-registry";
const char* const kOverlap = "plugin.modMain.modTESK.spectrum-params.overlap";
const char* const kExportSlot = "plugin.modMain.modTESK.spec-export-slot";

const double kRates[] = {44100.0, 48000.0};
const int32_t kBlockLengths[] = {32, 512, 4096};

constexpr double kPullRate = 30.0;
// Seconds of audio: before counting, after each change, and the steady run.
constexpr double kWarmUp = 1.0;
constexpr double kSettle = 0.12;
constexpr double kSteady = 2.0;

// The editor's consumer of analysis data: counts the records of each slot.
class CRecordCounter : public CAudioInterfaceVizProcessor, CAudioVizDataSink {
public:
    void onStartViz() override {}
    void onStopViz() override {}
    void onClearClient() override {}
    CErrorTrace* onVizData(CInputStream& in) override {
        double time = 0.0;
        return QEL_PASS(readVizDataBody(in, time, *this));
    }
    void takeVizData(const CString& slot, CAudioVizData* record) override {
        const std::string name = qeltest::utf8(slot);
        if (record) latest[name] = std::max(latest[name], record->time);
        if (record && record->exportSlot >= 0) ++imported[record->exportSlot];
        delete record;
        ++records[name];
    }
    CErrorTrace* onExportSlotNames(CInputStream& in) override {
        int32_t count = 0;
        if (CErrorTrace* e = in.readInt32(count)) return QEL_PASS(e);
        for (int32_t i = 0; i < count; ++i) {
            int32_t index = 0;
            CString name;
            if (CErrorTrace* e = in.readInt32(index)) return QEL_PASS(e);
            if (CErrorTrace* e = in.readString(name)) return QEL_PASS(e);
        }
        return nullptr;
    }

    std::map<std::string, int64_t> records;
    // Records that came through each export slot.
    std::map<int32_t, int64_t> imported;
    // The stream time of the newest record of each slot.
    std::map<std::string, double> latest;
};

// The editor's listener of the preset name: takes the information, ignores
// the values.
class CNameListener : public CParamInterfaceParamListener {
public:
    CErrorTrace* onParamInfo(CParamMessageReader& reader) override {
        bool hasInfo = false;
        if (CErrorTrace* e = reader.readFlag(hasInfo)) return QEL_PASS(e);
        if (!hasInfo) return nullptr;
        CAudioParamInfo* info = nullptr;
        CErrorTrace* e = CAudioParamInfo::loadShared(info, reader);
        poolDelete(info);
        return QEL_PASS(e);
    }
    void onParamChange(const CAudioParamUpdate&) override {}
};

class CProgramListener : public CParamInterfaceRegistryListener {
public:
    void onRegistryListen() override {}
};

// The processing thread: runs one job at a time while the main thread waits.
class CAudioThread {
public:
    CAudioThread() : m_thread([this] { serve(); }) {}
    ~CAudioThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    CAudioThread(const CAudioThread&) = delete;
    CAudioThread& operator=(const CAudioThread&) = delete;

    void run(void (*job)(void*), void* arg) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_job = job;
        m_arg = arg;
        m_wake.notify_all();
        // The main thread holds its role while it waits: a block that waits
        // for it would never end.
        if (!m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_job == nullptr; })) {
            std::fprintf(stderr, "A block has not ended after 30 s: it waits for the main thread.\n");
            std::abort();
        }
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_job || m_quit; });
            if (m_quit) return;
            lock.unlock();
            m_job(m_arg);
            lock.lock();
            m_job = nullptr;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    void (*m_job)(void*) = nullptr;
    void* m_arg = nullptr;
    bool m_quit = false;
    std::thread m_thread;
};

// A started default instance at one rate and block length, with an editor
// whose client listens to every slot, the preset name and the master
// registry, and turns the secondary spectrum on so that every slot posts.
class CLiveEditor {
public:
    CLiveEditor(platform::CMainLoop& loop, CAudioThread& audio, double rate, int32_t frames)
        : rate(rate), frames(frames), m_loop(loop), m_audio(audio) {
        for (int32_t c = 0; c < CAudioWrapper::kMaxHostChannels; ++c) {
            m_in[size_t(c)].resize(size_t(frames));
            m_out[size_t(c)].resize(size_t(frames));
            for (int32_t i = 0; i < frames; ++i)
                m_in[size_t(c)][size_t(i)] = float(0.3 * std::sin(2.0 * M_PI * (150.0 + 110.0 * c) * i / rate));
            m_ins[c] = m_in[size_t(c)].data();
            m_outs[c] = m_out[size_t(c)].data();
        }
    }
    ~CLiveEditor() {
        if (client) client->setVizProcessor(nullptr);
        if (m_editorRoot) m_editorRoot->destroy();
        m_loop.runOnePass();
        wrapper.reset();
        m_loop.runOnePass();
    }
    CLiveEditor(const CLiveEditor&) = delete;
    CLiveEditor& operator=(const CLiveEditor&) = delete;

    // With `listenToSlots` false the client listens to no analysis slot yet.
    void open(bool listenToSlots = true) {
        wrapper = sharedtest::liveWrapper(rate);
        wrapper->startProcessing();
        CObject* ui = linktest::newEditorTree(wrapper->getRootObject(), &m_editorRoot);
        ASSERT_NE(ui, nullptr);
        const CAttrMap connector = linktest::clientConnectorAttrs();
        linktest::make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &connector);
        CAttrMap attrs;
        attrs.setString("client-connector", "^interface-client-connector");
        client = static_cast<CAudioInterfaceClient*>(
            linktest::make(ui, "audio:interface-client", "interface-client", &attrs));
        ASSERT_NE(client, nullptr);
        client->setVizProcessor(&counter);
        if (listenToSlots)
            for (const char* slot : kSlots) listeners.push_back(client->addVizListener(-1, CString(slot)));
        nameListenerId = client->addParamListener(CString(kPresetName), &m_nameListener);
        client->addRegistryListener(CString(kRegistry), &m_programListener, registryId);
        setEveryGroup(kSecondary, 1.0);
        m_loop.advance(0.05);
    }

    // One block on the processing thread, armed; then the pull when one is
    // due and the main loop for the block's duration.
    void block() {
        m_lastBlock = rtcount::Counts();
        m_audio.run(&processJob, this);
        counts += m_lastBlock;
        const double duration = frames / rate;
        m_clock += duration;
        if (mainLoopStalled) return;
        if (m_clock - m_lastPull >= 1.0 / kPullRate) {
            client->requestVizData(kPullRate);
            m_lastPull = m_clock;
        }
        m_loop.advance(duration);
    }
    // At least two blocks.
    void play(double seconds) {
        const int32_t n = std::max(2, int32_t(std::ceil(seconds * rate / frames)));
        for (int32_t i = 0; i < n; ++i) block();
    }
    void settle() { play(kSettle); }
    // The main loop alone, as while the host runs no blocks.
    void idle(double seconds) { m_loop.advance(seconds); }

    CAudioParam* param(const char* name) const {
        CAudioParam* p = wrapper->getParamCollector()->findParam(CString(name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // The audio copy of an element, read between blocks.
    double audioValue(const char* name, int32_t group, int32_t element) const {
        CAudioParam* p = param(name);
        if (!p) return NAN;
        CAudioParamLock lock(p, nullptr);
        const CAudioParamStorage& s = p->getAudioStorage();
        return s.isValid() && s.getGroupCount() > group && s.getElementCount(group) > element
                   ? s.getValue(group, element, 0)
                   : NAN;
    }
    int32_t largest(const char* name) const {
        CAudioParam* p = param(name);
        return p && p->getInfo() ? int32_t(p->getInfo()->getMax(0)) : -1;
    }
    // Main side, as the editor's edits arrive: the value for every group.
    void setEveryGroup(const char* name, double value) {
        CAudioParam* p = param(name);
        if (!p) return;
        CAudioParamLock lock(p, nullptr);
        for (int32_t g = 0; g < wrapper->getGroupCount(); ++g)
            p->setValue(g, wrapper->getInterfaceBase(), &lock, value);
    }
    void setElements(const char* name, const std::vector<double>& values) {
        CAudioParam* p = param(name);
        if (!p) return;
        CAudioParamLock lock(p, nullptr);
        p->setValues(CAudioParamUpdate::elementsOf(p->getStorage(), 0, 0, values.data(), int32_t(values.size()),
                                                   wrapper->getInterfaceBase()),
                     &lock, CAudioParamChangeContext());
    }

    const double rate;
    const int32_t frames;
    std::unique_ptr<sharedtest::CBareWrapper> wrapper;
    CAudioInterfaceClient* client = nullptr;
    CRecordCounter counter;
    std::vector<int32_t> listeners;  // per slot of kSlots
    int32_t nameListenerId = 0;
    int32_t registryId = 0;
    bool counting = false;
    rtcount::Counts counts;
    // The host's interface thread does not run: blocks go on without pulls
    // and main-loop passes.
    bool mainLoopStalled = false;
    // Host parameter changes the next block carries (added on the
    // processing thread, as the host's queue is read there).
    std::vector<CAudioWrapperEvent> events;
    // Run on the processing thread before the next block, then cleared.
    void (*beforeBlock)(CLiveEditor&) = nullptr;

private:
    // Armed only while counting: the warm-up is not traced either.
    static void processJob(void* arg) {
        auto* e = static_cast<CLiveEditor*>(arg);
        const auto addEvents = [e] {
            for (const CAudioWrapperEvent& ev : e->events) e->wrapper->addEvent(ev);
            e->events.clear();
        };
        if (!e->counting) {
            addEvents();
            e->wrapper->processBlock(e->m_ins, e->m_outs, e->frames);
            return;
        }
        rtcount::Armed armed;
        addEvents();
        if (auto before = e->beforeBlock) {
            e->beforeBlock = nullptr;
            before(*e);
        }
        e->wrapper->processBlock(e->m_ins, e->m_outs, e->frames);
        e->m_lastBlock = armed.counts();
    }

    platform::CMainLoop& m_loop;
    CAudioThread& m_audio;
    CObject* m_editorRoot = nullptr;
    CNameListener m_nameListener;
    CProgramListener m_programListener;
    std::vector<float> m_in[CAudioWrapper::kMaxHostChannels];
    std::vector<float> m_out[CAudioWrapper::kMaxHostChannels];
    const void* m_ins[CAudioWrapper::kMaxHostChannels];
    void* m_outs[CAudioWrapper::kMaxHostChannels];
    rtcount::Counts m_lastBlock;
    double m_clock = 0.0;
    double m_lastPull = 0.0;
};

// The routing of the last host channels, at most one per internal channel.
std::vector<double> routingOf(int32_t hostChannels, int32_t internalChannels) {
    const int32_t used = std::min(hostChannels, internalChannels);
    std::vector<double> routing(size_t(internalChannels), 0.0);
    for (int32_t k = 0; k < used; ++k) routing[size_t(k)] = hostChannels - used + k + 1;
    return routing;
}

void steadyState(CLiveEditor& e) { e.play(kSteady); }

void spectrumBlockSizes(CLiveEditor& e) {
    const int32_t largest = e.largest(kBlockSize);
    ASSERT_GT(largest, 0);
    for (int32_t i = 0; i <= largest; ++i) {
        e.setEveryGroup(kBlockSize, i);
        e.settle();
        EXPECT_EQ(e.audioValue(kBlockSize, 0, 0), i);
    }
}

// The host's channel count and the input routing, 2 to 16 channels and back.
void inputRouting(CLiveEditor& e) {
    const int32_t internal = e.wrapper->getInternalChannelCount();
    auto to = [&](int32_t n) {
        const std::vector<double> routing = routingOf(n, internal);
        e.wrapper->setChannelCounts(n, n, 0);
        e.setElements(kInRouting, routing);
        e.settle();
        EXPECT_EQ(e.wrapper->getInputChannelCount(), n);
        EXPECT_EQ(e.audioValue(kInRouting, 0, 0), routing[0]) << n << " channels";
    };
    for (int32_t n = 3; n <= CAudioWrapper::kMaxHostChannels; ++n) to(n);
    for (int32_t n = CAudioWrapper::kMaxHostChannels - 1; n >= 2; --n) to(n);
}

// Every host channel routed, then the channels moved between groups: all
// in one, one per group, reversed, pairs, and back to the defaults.
void channelRegrouping(CLiveEditor& e) {
    const int32_t internal = e.wrapper->getInternalChannelCount();
    const int32_t groups = e.largest(kGrouping) + 1;
    ASSERT_GT(groups, 1);
    e.wrapper->setChannelCounts(internal, internal, 0);
    e.setElements(kInRouting, routingOf(internal, internal));
    e.settle();
    std::vector<std::vector<double>> patterns(5, std::vector<double>(size_t(internal), 0.0));
    for (int32_t c = 0; c < internal; ++c) {
        patterns[1][size_t(c)] = c % groups;
        patterns[2][size_t(c)] = (groups - 1 - c % groups);
        patterns[3][size_t(c)] = (c / 2) % groups;
        patterns[4][size_t(c)] = c < internal / 2 ? groups - 1 : 0;
    }
    for (int32_t round = 0; round < 2; ++round)
        for (const std::vector<double>& grouping : patterns) {
            e.setElements(kGrouping, grouping);
            e.settle();
            EXPECT_EQ(e.audioValue(kGrouping, 0, internal - 1), grouping.back());
        }
}

void stackDepths(CLiveEditor& e) {
    const int32_t largest = e.largest(kBandCount);
    ASSERT_GT(largest, 0);
    auto to = [&](int32_t depth) {
        e.setEveryGroup(kBandCount, depth);
        e.settle();
        EXPECT_EQ(e.audioValue(kBandCount, 0, 0), depth);
    };
    for (int32_t d = 1; d <= largest; ++d) to(d);
    for (int32_t d = largest - 1; d >= 0; --d) to(d);
}

// The editor writes an EQ curve (two values per point) as a match does:
// the most points a match writes, a short list, and back, in two groups;
// then a saved state brings the long list back. The audio side keeps a copy
// though nothing reads it there.
void eqCurvePoints(CLiveEditor& e) {
    CAudioParam* p = e.param(kEqCurve);
    ASSERT_NE(p, nullptr);
    CByteBuffer state;
    for (int32_t n : {1000, 30, 2, 1000, 3}) {
        std::vector<double> values;
        for (int32_t k = 0; k < n; ++k) {
            values.push_back(20.0 * std::pow(1000.0, double(k) / (n - 1)));
            values.push_back(1.0 + 0.01 * (k % 7));
        }
        for (int32_t group : {0, 1}) {
            CAudioParamLock lock(p, nullptr);
            CAudioParamUpdate u = CAudioParamUpdate::elementsOf(p->getStorage(), group, 0, values.data(), n,
                                                                e.wrapper->getInterfaceBase());
            u.resize = true;
            p->setValues(u, &lock, CAudioParamChangeContext());
        }
        e.settle();
        EXPECT_EQ(e.audioValue(kEqCurve, 1, n - 1), values[size_t(2 * (n - 1))]) << n << " points";
        if (n == 1000 && state.size() == 0) {
            CWriteSeqBuffer out;
            ASSERT_EQ(takeAll(e.wrapper->saveState(out)), "");
            out.moveTo(state);
        }
    }
    CMemoryReader in(state.data(), state.size());
    ASSERT_EQ(takeAll(e.wrapper->loadState(in)), "");
    e.settle();
    EXPECT_EQ(e.audioValue(kEqCurve, 1, 999), 20000.0);
}

// What a host does: chooses each program through the wrapper's program
// parameter path, then loads a saved state, a preset and a bank.
void hostProgramsAndPresets(CLiveEditor& e) {
    CAudioWrapper& w = *e.wrapper;
    CAudioParamRegistry* registry = w.getParamRegistry();
    CWriteSeqBuffer stateStream;
    ASSERT_EQ(takeAll(w.saveState(stateStream)), "");
    CByteBuffer state, preset, bank;
    stateStream.moveTo(state);
    ASSERT_EQ(takeAll(w.acquirePresetData(preset, false, false)), "");
    ASSERT_EQ(takeAll(w.acquirePresetData(bank, true, false)), "");
    const int32_t programs = registry->getProgramCount();
    ASSERT_GT(programs, 1);
    // The program parameter names the wrapper as the source.
    for (int32_t i = 1; i <= programs; ++i) {
        registry->setCurrentProgram(i % programs, reinterpret_cast<CObject*>(&w));
        e.settle();
        EXPECT_EQ(registry->getCurrentProgram(), i % programs);
    }
    CMemoryReader stateReader(state.data(), state.size());
    EXPECT_EQ(takeAll(w.loadState(stateReader)), "");
    e.settle();
    EXPECT_EQ(takeAll(w.activatePresetData(preset.data(), preset.size(), false)), "");
    e.settle();
    EXPECT_EQ(takeAll(w.activatePresetData(bank.data(), bank.size(), false)), "");
    e.settle();
}

// The editor renames programs: through the master registry and by typing
// into the preset name.
void presetRenames(CLiveEditor& e) {
    CAudioParamRegistry* registry = e.wrapper->getParamRegistry();
    const int32_t programs = registry->getProgramCount();
    ASSERT_GT(programs, 1);
    for (int32_t i = 0; i < 4; ++i) {
        // The current program, then another one.
        const int32_t index = (registry->getCurrentProgram() + i % 2) % programs;
        e.client->renamePreset(e.registryId, index, CString("Renamed ").concat(CString::fromInt(i)));
        e.settle();
        CAudioParamData items;
        const double id = items.addString(CString("Typed ").concat(CString::fromInt(i)));
        CAudioParamUpdate u;
        u.count = 1;
        u.resize = true;
        u.elementSize = 1;
        u.dataType = CAudioParamStorage::kString;
        u.singleGroup = true;
        u.singleElement = true;
        u.values = &id;
        u.data = &items;
        e.client->changeParam(e.nameListenerId, -1, u);
        e.settle();
    }
    EXPECT_NE(qeltest::utf8(registry->getCurrentProgramName()).find("Typed 3"), std::string::npos)
        << qeltest::utf8(registry->getCurrentProgramName());
}

// Each slot's listener goes and comes back.
void listenerDetachAttach(CLiveEditor& e) {
    for (size_t k = 0; k < e.listeners.size(); ++k) {
        e.client->removeVizListener(e.listeners[k]);
        e.settle();
        e.listeners[k] = e.client->addVizListener(-1, CString(kSlots[k]));
        e.settle();
    }
}

void processingStopStart(CLiveEditor& e) {
    for (int32_t i = 0; i < 3; ++i) {
        e.wrapper->stopProcessing();
        e.idle(0.1);
        e.wrapper->startProcessing();
        e.settle();
    }
}

struct Scenario {
    const char* name;
    void (*apply)(CLiveEditor&);
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const Scenario kScenarios[] = {
    {"SteadyState", steadyState},
    {"SpectrumBlockSizes", spectrumBlockSizes},
    {"InputRouting2To16AndBack", inputRouting},
    {"ChannelRegrouping", channelRegrouping},
    {"StackDepths", stackDepths},
    {"EqCurvePoints", eqCurvePoints},
    {"HostProgramsAndPresets", hostProgramsAndPresets},
    {"PresetRenamesFromTheEditor", presetRenames},
    {"ListenerDetachAndAttach", listenerDetachAttach},
    {"ProcessingStopAndStart", processingStopStart},
};

class EditorRealtimeBase : public sharedtest::SharedSuite {
protected:
    void SetUp() override {
        SharedSuite::SetUp();
        m_previousLoop = platform::setMainLoop(&loop);
    }
    void TearDown() override {
        loop.runOnePass();
        platform::setMainLoop(m_previousLoop);
        SharedSuite::TearDown();
    }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    CAudioThread audio;

private:
    platform::CMainLoop* m_previousLoop = nullptr;
};

class EditorRealtime : public EditorRealtimeBase, public ::testing::WithParamInterface<Scenario> {};

// Every rate and block length: after warm-up each slot has delivered records
// to the editor; the blocks of the scenario count nothing.
TEST_P(EditorRealtime, BlocksNeitherAllocateNorWaitNorTouchFiles) {
    // Under the thread sanitizer: the first rate and block length only.
    for (size_t r = 0; r < qeltest::casesToRun(kRates, 1); ++r)
        for (size_t b = 0; b < qeltest::casesToRun(kBlockLengths, 1); ++b) {
            const double rate = kRates[r];
            const int32_t frames = kBlockLengths[b];
            SCOPED_TRACE(std::to_string(int(rate)) + " Hz, blocks of " + std::to_string(frames));
            CLiveEditor e(loop, audio, rate, frames);
            ASSERT_NO_FATAL_FAILURE(e.open());
            e.play(kWarmUp);
            for (const char* slot : kSlots) EXPECT_GT(e.counter.records[slot], 0) << slot;
            e.counting = true;
            GetParam().apply(e);
            e.counting = false;
            EXPECT_TRUE(e.counts.isZero()) << "allocations " << e.counts.allocations << ", mutex waits "
                                           << e.counts.mutexWaits << ", file calls " << e.counts.fileCalls;
        }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EditorRealtime, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Two instances: the first exports its spectrum through an export slot, the
// editor of the second shows it as an underlay. Blocks of both instances
// claim, post, expire and give up slots and take the importer's requests
// without a lock, an allocation or a file call, while the importer pulls,
// stalls, stops listening and comes back, and the exporter moves to another
// slot and back.
class EditorRealtimeExport : public EditorRealtimeBase {};

TEST_F(EditorRealtimeExport, AnExportSlotInUseTakesNoLockOnTheAudioThread) {
    constexpr int32_t kSlot = 5;  // the parameter's value: export slot index 4
    const CString spectrum(kSlots[0]);
    CLiveEditor exporter(loop, audio, 48000.0, 512);
    CLiveEditor importer(loop, audio, 48000.0, 512);
    ASSERT_NO_FATAL_FAILURE(exporter.open());
    ASSERT_NO_FATAL_FAILURE(importer.open());
    // Group 0 owns the slot; the other groups want it too and wait.
    exporter.setEveryGroup(kExportSlot, kSlot);
    int32_t underlay = importer.client->addVizListener(kSlot - 1, spectrum);
    const auto play = [&](double seconds) {
        for (int32_t i = 0; i < std::max(2, int32_t(std::ceil(seconds * exporter.rate / exporter.frames))); ++i) {
            exporter.block();
            importer.block();
        }
    };
    const auto importedNow = [&](double seconds) {
        const int64_t before = importer.counter.imported[kSlot - 1];
        play(seconds);
        return importer.counter.imported[kSlot - 1] - before;
    };
    play(kWarmUp);
    ASSERT_GT(importer.counter.imported[kSlot - 1], 0);
    ASSERT_TRUE(exporter.wrapper->getVizCollector()->ownsExportSlot(0));
    exporter.counting = importer.counting = true;

    EXPECT_GT(importedNow(kSteady), 0) << "steady";
    // The importer's editor stops pulling: the exporter's blocks expire what
    // waits for it.
    importer.mainLoopStalled = true;
    play(2.0);
    importer.mainLoopStalled = false;
    EXPECT_GT(importedNow(0.5), 0) << "after the stall";
    importer.client->removeVizListener(underlay);
    play(0.5);
    EXPECT_EQ(importedNow(0.5), 0) << "unlistened";
    underlay = importer.client->addVizListener(kSlot - 1, spectrum);
    EXPECT_GT(importedNow(0.5), 0) << "listening again";
    exporter.setEveryGroup(kExportSlot, kSlot + 1);
    play(0.5);
    EXPECT_EQ(importedNow(0.5), 0) << "exporting elsewhere";
    exporter.setEveryGroup(kExportSlot, kSlot);
    EXPECT_GT(importedNow(0.5), 0) << "back";

    exporter.counting = importer.counting = false;
    for (const CLiveEditor* e : {&exporter, &importer})
        EXPECT_TRUE(e->counts.isZero()) << (e == &exporter ? "exporter" : "importer") << ": allocations "
                                        << e->counts.allocations << ", mutex waits " << e->counts.mutexWaits
                                        << ", file calls " << e->counts.fileCalls;
}

class EditorRealtimeOpening : public EditorRealtimeBase {};

// The editor's listeners arrive one at a time between blocks, as its views
// are made while the host's audio thread runs: each slot's module is linked,
// and its workers enter service on the audio thread, before the next slot
// (the spectrum's secondary curve among them) is listened to. No block
// allocates, waits or touches files, and every slot delivers.
TEST_F(EditorRealtimeOpening, ListenersArrivingOneByOneKeepBlocksQuiet) {
    CLiveEditor e(loop, audio, 48000.0, 512);
    ASSERT_NO_FATAL_FAILURE(e.open(false));
    e.play(kWarmUp);
    e.counting = true;
    for (const char* slot : kSlots) {
        e.listeners.push_back(e.client->addVizListener(-1, CString(slot)));
        e.settle();
    }
    e.play(kWarmUp);
    e.counting = false;
    for (const char* slot : kSlots) EXPECT_GT(e.counter.records[slot], 0) << slot;
    EXPECT_TRUE(e.counts.isZero()) << "allocations " << e.counts.allocations << ", mutex waits " << e.counts.mutexWaits
                                   << ", file calls " << e.counts.fileCalls;
}

// What a host does beside its blocks: its interface thread stalls, it
// automates its parameters, it restores a large state. 44.1 kHz, blocks of
// 512, with two and with eight host channels routed.

const char* const kMeterType = "plugin.modMain.modTESK.outmeter-type";
const char* const kMeterEbu = "plugin.modMain.modTESK.outmeter-params.ebu128enable";
const char* const kBypass = "plugin.modMain.bypass-enable";

// The host index of an externalised parameter, -1 when there is none.
int32_t hostIndexOf(CAudioWrapper& w, const char* name) {
    CAudioExtParamList* list = w.getExtParamList();
    for (int32_t i = 0; i < list->getCount(); ++i)
        if (list->getItem(i)->getParam()->getName() == CString(name)) return i;
    return -1;
}

// No pull and no main-loop pass for 20 s of audio, then the editor again:
// within a second of audio every slot has sent records made after the stall.
void interfaceStall(CLiveEditor& e) {
    e.mainLoopStalled = true;
    e.play(20.0);
    e.mainLoopStalled = false;
    const double resumed = e.wrapper->getAudioEnv()->clock;
    e.counter.latest.clear();
    e.play(1.0);
    for (const char* slot : kSlots) EXPECT_GE(e.counter.latest[slot], resumed) << slot;
}

// The host writes every metering type in turn through its parameter queue,
// in the middle of a block, and the bypass switch on and off; the main loop
// applies the types' lists between blocks.
void hostAutomation(CLiveEditor& e) {
    CAudioWrapper& w = *e.wrapper;
    const int32_t meter = hostIndexOf(w, kMeterType);
    const int32_t bypass = hostIndexOf(w, kBypass);
    ASSERT_GE(meter, 0);
    ASSERT_GE(bypass, 0);
    const int32_t types = e.largest(kMeterType) + 1;
    ASSERT_GT(types, 1);
    bool loudness = false;
    for (int32_t round = 0; round < 2; ++round)
        for (int32_t t = 0; t < types; ++t) {
            e.events.push_back(
                CAudioWrapperEvent{e.frames / 3, CAudioWrapperEvent::kParamChange, meter, double(t) / (types - 1)});
            e.events.push_back(
                CAudioWrapperEvent{e.frames / 2, CAudioWrapperEvent::kParamChange, bypass, double((t + round) % 2)});
            e.settle();
            EXPECT_EQ(e.audioValue(kMeterType, 0, 0), t);
            EXPECT_EQ(e.audioValue(kBypass, 0, 0), (t + round) % 2);
            loudness = loudness || e.audioValue(kMeterEbu, 0, 0) >= 0.5;
        }
    // Some types measure loudness: their rings were in use.
    EXPECT_TRUE(loudness);
}

// setState, while blocks run, with an EQ curve of the most points its record
// holds, saved by another instance: the audio copy of this one never held
// as many. It ends with the whole curve.
void largeStateCurve(CLiveEditor& e) {
    const int32_t points = CAudioParamStorage::kMaxElements;
    std::vector<double> values;
    for (int32_t k = 0; k < points; ++k) {
        values.push_back(20.0 * std::pow(1000.0, double(k) / (points - 1)));
        values.push_back(1.0 + 0.01 * (k % 7));
    }
    CByteBuffer state;
    {
        std::unique_ptr<sharedtest::CBareWrapper> other = sharedtest::liveWrapper(e.rate);
        CAudioParam* p = other->getParamCollector()->findParam(CString(kEqCurve));
        {
            CAudioParamLock lock(p, nullptr);
            CAudioParamUpdate u =
                CAudioParamUpdate::elementsOf(p->getStorage(), 0, 0, values.data(), points, other->getInterfaceBase());
            u.resize = true;
            p->setValues(u, &lock, CAudioParamChangeContext());
        }
        CWriteSeqBuffer out;
        ASSERT_EQ(takeAll(other->saveState(out)), "");
        out.moveTo(state);
    }
    ASSERT_TRUE(std::isnan(e.audioValue(kEqCurve, 0, points - 1)));
    CMemoryReader in(state.data(), state.size());
    ASSERT_EQ(takeAll(e.wrapper->loadState(in)), "");
    e.settle();
    EXPECT_EQ(e.audioValue(kEqCurve, 0, points - 1), values[size_t(2 * (points - 1))]);
    EXPECT_EQ(e.audioValue(kEqCurve, 0, 0), values[0]);
}

struct HostCase {
    const char* name;
    void (*apply)(CLiveEditor&);
    int32_t channels;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name << c.channels; }

const HostCase kHostCases[] = {
    {"InterfaceStall", interfaceStall, 2},   {"InterfaceStall", interfaceStall, 8},
    {"HostAutomation", hostAutomation, 2},   {"HostAutomation", hostAutomation, 8},
    {"LargeStateCurve", largeStateCurve, 2}, {"LargeStateCurve", largeStateCurve, 8},
};

class EditorRealtimeHost : public EditorRealtimeBase, public ::testing::WithParamInterface<HostCase> {};

TEST_P(EditorRealtimeHost, BlocksNeitherAllocateNorWaitNorTouchFiles) {
    const HostCase& c = GetParam();
    CLiveEditor e(loop, audio, 44100.0, 512);
    ASSERT_NO_FATAL_FAILURE(e.open());
    const int32_t internal = e.wrapper->getInternalChannelCount();
    ASSERT_GE(internal, c.channels);
    e.wrapper->setChannelCounts(c.channels, c.channels, 0);
    e.setElements(kInRouting, routingOf(c.channels, internal));
    e.play(kWarmUp);
    EXPECT_EQ(e.wrapper->getInputChannelCount(), c.channels);
    for (const char* slot : kSlots) EXPECT_GT(e.counter.records[slot], 0) << slot;
    e.counting = true;
    c.apply(e);
    e.counting = false;
    std::printf("%s, %d channels: %lld allocations, %lld main-thread lock waits, %lld file calls\n", c.name,
                int(c.channels), (long long)e.counts.allocations, (long long)e.counts.mutexWaits,
                (long long)e.counts.fileCalls);
    EXPECT_TRUE(e.counts.isZero()) << "allocations " << e.counts.allocations << ", mutex waits " << e.counts.mutexWaits
                                   << ", file calls " << e.counts.fileCalls;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EditorRealtimeHost, ::testing::ValuesIn(kHostCases),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.name) + std::to_string(info.param.channels) + "Channels";
                         });

// ---- Scenarios at given host channel counts.

std::atomic<int32_t> gAudioProgram{0};

// As a host's program parameter in the block's queue.
void chooseQueuedProgram(CLiveEditor& e) { e.wrapper->requestProgramOnAudio(gAudioProgram.load()); }

void saveTo(CByteBuffer& state, CAudioWrapper& w) {
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(w.saveState(out)), "");
    out.moveTo(state);
}

void loadSaved(CAudioWrapper& w, const CByteBuffer& state) {
    CMemoryReader in(state.data(), state.size());
    EXPECT_EQ(takeAll(w.loadState(in)), "");
}

// Every internal channel analysed at the largest spectrum block and 95 %
// overlap; host states move them from one group to one group each, and back.
void regroupAtLargestBlock(CLiveEditor& e, int32_t hostChannels) {
    const int32_t internal = e.wrapper->getInternalChannelCount();
    const int32_t groups = e.largest(kGrouping) + 1;
    ASSERT_GT(groups, 1);
    e.wrapper->setChannelCounts(hostChannels, hostChannels, 0);
    e.setElements(kInRouting, routingOf(hostChannels, internal));
    e.setElements(kGrouping, std::vector<double>(size_t(internal), 0.0));
    e.setEveryGroup(kBlockSize, e.largest(kBlockSize));
    e.setEveryGroup(kOverlap, 0.95);
    e.settle();
    CByteBuffer oneGroup, everyGroup;
    saveTo(oneGroup, *e.wrapper);
    std::vector<double> spread(static_cast<size_t>(internal));
    for (int32_t c = 0; c < internal; ++c) spread[size_t(c)] = c % groups;
    e.setElements(kGrouping, spread);
    saveTo(everyGroup, *e.wrapper);
    loadSaved(*e.wrapper, oneGroup);
    e.play(kWarmUp);
    e.counting = true;
    for (int32_t round = 0; round < 2; ++round) {
        loadSaved(*e.wrapper, everyGroup);
        e.play(0.5);
        EXPECT_EQ(e.audioValue(kGrouping, 0, internal - 1), spread.back());
        EXPECT_EQ(e.audioValue(kBlockSize, groups - 1, 0), e.largest(kBlockSize));
        loadSaved(*e.wrapper, oneGroup);
        e.play(0.5);
        EXPECT_EQ(e.audioValue(kGrouping, 0, internal - 1), 0.0);
    }
    e.counting = false;
}

// Each program in turn, chosen by the host inside a block and from the
// editor's menu.
void programChanges(CLiveEditor& e, int32_t hostChannels) {
    e.wrapper->setChannelCounts(hostChannels, hostChannels, 0);
    e.play(kWarmUp);
    CAudioParamRegistry* registry = e.wrapper->getParamRegistry();
    const int32_t programs = registry->getProgramCount();
    ASSERT_GT(programs, 1);
    e.counting = true;
    for (int32_t i = 1; i <= programs; ++i) {
        gAudioProgram = i % programs;
        e.beforeBlock = chooseQueuedProgram;
        e.settle();
        EXPECT_EQ(registry->getCurrentProgram(), i % programs) << "queued";
    }
    for (int32_t i = programs - 1; i >= 0; --i) {
        e.client->setCurrentProgram(e.registryId, i);
        e.settle();
        EXPECT_EQ(registry->getCurrentProgram(), i) << "from the editor";
    }
    e.counting = false;
}

// Each factory program in turn, from the editor's menu into the current
// program.
void factoryPrograms(CLiveEditor& e, int32_t hostChannels) {
    e.wrapper->setChannelCounts(hostChannels, hostChannels, 0);
    e.play(kWarmUp);
    CAudioParamRegistry* registry = e.wrapper->getParamRegistry();
    CStringArray names;
    int32_t current = 0;
    registry->getPresetNames(CAudioParamRegistry::kFactoryBank, names, current);
    ASSERT_GT(names.count(), 1);
    e.counting = true;
    for (int32_t i = 0; i < names.count(); ++i) {
        e.client->activateFactoryPreset(e.registryId, i);
        e.settle();
        CString head, shown;
        names[i].splitAt(head, shown);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_NE(qeltest::utf8(registry->getCurrentProgramName()).find(qeltest::utf8(shown)), std::string::npos)
            << qeltest::utf8(registry->getCurrentProgramName());
    }
    e.counting = false;
}

struct SizedScenario {
    const char* name;
    void (*apply)(CLiveEditor&, int32_t);
    int32_t frames;
};

void PrintTo(const SizedScenario& s, std::ostream* os) { *os << s.name; }

const SizedScenario kSizedScenarios[] = {
    {"RegroupingAtTheLargestSpectrumBlock", regroupAtLargestBlock, 512},
    {"ProgramChangesQueuedAndFromTheEditor", programChanges, 256},
    {"FactoryProgramsFromTheEditor", factoryPrograms, 256},
};

class EditorRealtimeAtChannels : public EditorRealtimeBase, public ::testing::WithParamInterface<SizedScenario> {};

// At 2 and 8 host channels and 48 kHz: the counted blocks allocate, wait and
// touch files never.
TEST_P(EditorRealtimeAtChannels, BlocksNeitherAllocateNorWaitNorTouchFiles) {
    const SizedScenario& s = GetParam();
    for (int32_t channels : {2, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        CLiveEditor e(loop, audio, 48000.0, s.frames);
        ASSERT_NO_FATAL_FAILURE(e.open());
        e.play(kWarmUp);
        ASSERT_NO_FATAL_FAILURE(s.apply(e, channels));
        std::printf("%s, %d channels: %lld allocations, %lld mutex waits, %lld file calls\n", s.name, channels,
                    static_cast<long long>(e.counts.allocations), static_cast<long long>(e.counts.mutexWaits),
                    static_cast<long long>(e.counts.fileCalls));
        EXPECT_TRUE(e.counts.isZero()) << "allocations " << e.counts.allocations << ", mutex waits "
                                       << e.counts.mutexWaits << ", file calls " << e.counts.fileCalls;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EditorRealtimeAtChannels, ::testing::ValuesIn(kSizedScenarios),
                         [](const ::testing::TestParamInfo<SizedScenario>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

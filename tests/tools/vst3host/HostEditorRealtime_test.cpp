// The editor opened and closed over and over, as a user does, while a host's
// audio thread runs blocks through the instance at the real-time pace: no
// block may allocate from the system, wait on a mutex or call the file
// system. Each open makes the audio side link the analysis modules the
// editor listens to; each close unlinks them. The same holds, and no block
// waits in the kernel, from the host's start on and for every program of the
// editor's Presets menu. Host automation of the metering type, and minutes
// of audio with the editor attached, run faster than real time with the
// interface's loop turned between the blocks: no block does set-up work
// either (rebuilds, coefficients, buffer clears).
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CVstFactory.h"
#include "Core/CAttrMap.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/CSpinLock.h"
#include "HostAnalyse.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "HostObjects.h"
#include "HostRig.h"
#include "Other/CParamInterface.h"
#include "Other/CParamMessage.h"
#include "Signal.h"
#include "Startup/RealtimeCounter.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CWindowRenderer.h"
#include "support/ErrorText.h"
#include "support/Sanitizers.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kGrouping = "plugin.modMain.io-params.grouping";
const char* const kBlockSize = "plugin.modMain.modTESK.spectrum-params.block-size";
const char* const kSecondary = "plugin.modMain.modTESK.spectrum-params.secenable";
// Follows, on the main side, whether the audio side has spectrum listeners.
const char* const kSpectrumEnable = "plugin.modMain.modSpectrum-enable";

constexpr double kRate = 48000.0;

// Voluntary context switches (waits in the kernel: a sleep, a futex, a
// blocking read) and page faults of the calling thread so far.
struct CThreadWaits {
    int64_t switches = 0;
    int64_t faults = 0;
};
CThreadWaits threadWaits() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return CThreadWaits{usage.ru_nvcsw, usage.ru_minflt + usage.ru_majflt};
}

// A host's audio thread: blocks at the real-time pace until stopped; armed
// once the first `warmUp` blocks have run. With `monoEvery` above 0 the
// host's input switches between stereo and mono every that many blocks.
class CPacedAudio {
public:
    CPacedAudio(CProcessRig& process, vst::IAudioProcessor* processor, int32_t blockSize, int32_t warmUp = 8,
                int32_t monoEvery = 0)
        : m_process(process),
          m_processor(processor),
          m_blockSize(blockSize),
          m_warmUp(warmUp),
          m_monoEvery(monoEvery) {}
    ~CPacedAudio() { stop(); }

    void start() {
        m_thread = std::thread([this] { run(); });
        while (!m_armed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }

    // The editor's edits, handed back in the next block as hosts do.
    void echo(const std::vector<CHostCall>& calls) {
        if (!m_controller) return m_echoes.take(calls);
        std::vector<CHostCall> plain = calls;
        for (CHostCall& c : plain) c.value = m_controller->normalizedParamToPlain(vst::ParamID(c.id), c.value);
        m_echoes.take(plain);
    }
    // A host that keeps plain values: it converts the edits it hands back on
    // its audio thread, counted with the block.
    void convertWith(vst::IEditController* controller) { m_controller = controller; }
    // A host whose audio thread runs at real-time priority (first-in,
    // first-out) on processor `cpu`; refused() says why when the system
    // does not permit it.
    void runRealtimeOn(int cpu) { m_realtimeCpu = cpu; }
    const std::string& refused() const { return m_refused; }

    rtcount::Counts counts;
    // Waits in the kernel inside the counted blocks that took no page fault
    // (none counted in a sanitizer build).
    int64_t sleeps = 0;
    // Waits for a spin lock that another thread held, in the counted blocks.
    int64_t spinWaits = 0;
    int64_t blocks = 0;
    bool failed = false;

private:
    void run() {
        if (m_realtimeCpu >= 0 && !becomeRealtime()) {
            m_armed.store(true);
            return;
        }
        const Clock::time_point start = Clock::now();
        int64_t frames = 0;
        // The host's side of a block (its queues, the pace) is not counted.
        auto block = [&](bool counted) {
            if (m_monoEvery > 0) m_process.inBus.numChannels = frames / m_blockSize / m_monoEvery % 2 ? 1 : 2;
            m_echoes.queueInto(*m_process.changes);
            const CThreadWaits before = threadWaits();
            const int64_t spinsBefore = audioWorkCount(CAudioWork::kSpinWait);
            {
                rtcount::Armed armed;
                if (m_controller) convertQueued();
                if (m_process.process(m_processor, m_blockSize) != vst::kResultOk) failed = true;
                if (counted) counts += armed.counts();
            }
            if (counted) spinWaits += audioWorkCount(CAudioWork::kSpinWait) - spinsBefore;
            // A page fault may wait on the process's memory map while another
            // thread maps memory (more so under the sanitizers, whose runtimes
            // map for the thread): the load's doing, not the block's.
            const CThreadWaits after = threadWaits();
            if (counted && !qeltest::kSanitized && after.faults == before.faults)
                sleeps += after.switches - before.switches;
            frames += m_blockSize;
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(double(frames) / kRate)));
        };
        // The thread's first blocks are not this test's business.
        for (int i = 0; i < m_warmUp; ++i) block(false);
        m_armed.store(true);
        while (!m_stop.load() && !failed) {
            block(true);
            ++blocks;
        }
    }

    bool becomeRealtime() {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(m_realtimeCpu, &set);
        if (int e = pthread_setaffinity_np(pthread_self(), sizeof set, &set)) {
            m_refused = std::string("processor affinity: ") + std::strerror(e);
            return false;
        }
        sched_param param{};
        param.sched_priority = 70;
        if (int e = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param)) {
            m_refused = std::string("real-time priority: ") + std::strerror(e);
            return false;
        }
        return true;
    }
    void convertQueued() {
        CHostParamChanges& changes = *m_process.changes;
        for (vst::int32 q = 0; q < changes.getParameterCount(); ++q) {
            auto* queue = static_cast<CHostParamQueue*>(changes.getParameterData(q));
            for (CHostParamQueue::Point& point : queue->points)
                point.value = m_controller->plainParamToNormalized(queue->getParameterId(), point.value);
        }
    }

    CProcessRig& m_process;
    vst::IAudioProcessor* m_processor;
    int32_t m_blockSize;
    int32_t m_warmUp;
    int32_t m_monoEvery;
    vst::IEditController* m_controller = nullptr;
    CHostEchoes m_echoes;
    int m_realtimeCpu = -1;
    std::string m_refused;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct OpenCase {
    const char* name;
    int32_t blockSize;
    // The second channel in a group of its own.
    bool twoGroups;
    // The editor's secondary spectrum curve shown.
    bool secondary;
    // The spectrum's block-size index.
    int32_t spectrumBlock;
};

const OpenCase kCases[] = {
    {"OneGroup", 512, false, false, 5},
    {"TwoGroupsSecondaryCurve", 128, true, true, 8},
};

class HostEditorRealtimeBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(takeMessage(startHostApplication()), ""); }

    // Main side, as the editor's edits arrive: the value for every group.
    void setEveryGroup(const char* name, double value) {
        CAudioParam* p = wrapper()->getParamCollector()->findParam(CString(name));
        ASSERT_NE(p, nullptr) << name;
        CAudioParamLock lock(p, nullptr);
        for (int32_t g = 0; g < wrapper()->getGroupCount(); ++g)
            p->setValue(g, wrapper()->getInterfaceBase(), &lock, value);
    }
    void setGrouping(bool twoGroups) {
        CAudioParam* p = wrapper()->getParamCollector()->findParam(CString(kGrouping));
        ASSERT_NE(p, nullptr);
        const double values[] = {0.0, twoGroups ? 1.0 : 0.0};
        CAudioParamLock lock(p, nullptr);
        p->setValues(CAudioParamUpdate::elementsOf(p->getStorage(), 0, 0, values, 2, wrapper()->getInterfaceBase()),
                     &lock, CAudioParamChangeContext());
    }
    CAudioWrapper* wrapper() { return static_cast<vst::CAudioWrapperVST3*>(rig.plugin.controller); }

    // The loop turned on the wall clock every 10 ms until the spectrum's
    // enable parameter holds `enabled` (false after 5 s).
    bool turnUntilSpectrum(bool enabled) {
        CAudioParam* p = wrapper()->getParamCollector()->findParam(CString(kSpectrumEnable));
        if (!p) return false;
        const Clock::time_point start = Clock::now();
        Clock::time_point last = start;
        while (msSince(start) < 5000.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const Clock::time_point now = Clock::now();
            rig.turn(std::chrono::duration<double>(now - last).count());
            last = now;
            CAudioParamLock lock(p, nullptr);
            const CAudioParamStorage& s = p->getStorage();
            if (s.isValid() && s.getElementCount(0) > 0 && (s.getValue(0, 0, 0) >= 0.5) == enabled) return true;
        }
        return false;
    }

    CEditorRig rig;
};

class HostEditorRealtime : public HostEditorRealtimeBase, public ::testing::WithParamInterface<OpenCase> {};
class HostStartRealtime : public HostEditorRealtimeBase {
protected:
    // The loop turned every 10 ms on the wall clock for `seconds`.
    void turnFor(double seconds) {
        for (double t = 0.0; t < seconds; t += 0.01) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rig.turn(0.01);
        }
    }
    // The plug-in and its editor open: the editor's Presets list and the
    // facts of the program list (more than one program).
    void openWithPresets(CObject*& list, vst::ProgramListInfo& info) {
        ASSERT_EQ(takeMessage(rig.openPlugin()), "");
        double ms = 0.0;
        ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
        list = findInputObject(rig.renderer(), "ui.main-window.c.title-bar.button-presets.dynlist-presets");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(rig.plugin.units->getProgramListInfo(0, info), vst::kResultOk);
        ASSERT_GT(info.programCount, 1);
    }
    // The audio thread and processing stopped: every counted block was quiet
    // and none waited in the kernel.
    void stopAndExpectQuiet(CPacedAudio& audio, CProcessRig& process) {
        audio.stop();
        process.stop(rig.plugin.processor, rig.plugin.component);
        EXPECT_FALSE(audio.failed);
        EXPECT_TRUE(audio.counts.isZero())
            << "allocations " << audio.counts.allocations << ", mutex waits " << audio.counts.mutexWaits
            << ", file calls " << audio.counts.fileCalls << " in " << audio.blocks << " blocks";
        EXPECT_EQ(audio.sleeps, 0) << "waits in the kernel in " << audio.blocks << " blocks";
    }
};

// 50 opens of each case, 100 in all.
TEST_P(HostEditorRealtime, OpeningAndClosingTheEditorKeepsBlocksQuiet) {
    const OpenCase& c = GetParam();
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, c.blockSize, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    ASSERT_NO_FATAL_FAILURE(setGrouping(c.twoGroups));
    ASSERT_NO_FATAL_FAILURE(setEveryGroup(kSecondary, c.secondary ? 1.0 : 0.0));
    ASSERT_NO_FATAL_FAILURE(setEveryGroup(kBlockSize, c.spectrumBlock));
    CPacedAudio audio(process, rig.plugin.processor, c.blockSize);
    audio.start();
    double longestOpen = 0.0;
    for (int i = 0; i < 50; ++i) {
        double ms = 0.0;
        ASSERT_EQ(takeMessage(rig.openView(&ms)), "") << "open " << i;
        longestOpen = std::max(longestOpen, ms);
        // The listeners reach the audio side, which links the analysis;
        // after the close it unlinks it.
        ASSERT_TRUE(turnUntilSpectrum(true)) << "open " << i;
        rig.editor.close();
        ASSERT_TRUE(turnUntilSpectrum(false)) << "close " << i;
    }
    audio.stop();
    process.stop(rig.plugin.processor, rig.plugin.component);
    std::printf("%s: %lld blocks, longest open %.1f ms: %lld allocations, %lld mutex waits, %lld file calls\n", c.name,
                (long long)audio.blocks, longestOpen, (long long)audio.counts.allocations,
                (long long)audio.counts.mutexWaits, (long long)audio.counts.fileCalls);
    EXPECT_FALSE(audio.failed);
    EXPECT_TRUE(audio.counts.isZero()) << "allocations " << audio.counts.allocations << ", mutex waits "
                                       << audio.counts.mutexWaits << ", file calls " << audio.counts.fileCalls;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostEditorRealtime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Counted from the first block on: the host sets up and starts processing on
// its interface thread, then its audio thread's blocks run while the editor
// opens (its listeners attach), the channels regroup, every program is
// chosen and the host's input switches between stereo and mono. What the
// instance left for the host's start is made before the first block.
TEST_F(HostStartRealtime, BlocksFromTheHostsStartOnKeepQuiet) {
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, 512, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    vst::ParameterInfo program{};
    for (vst::int32 i = 0; i < rig.plugin.controller->getParameterCount(); ++i)
        if (rig.plugin.controller->getParameterInfo(i, program) == vst::kResultOk &&
            (program.flags & vst::ParameterInfo::kIsProgramChange))
            break;
    ASSERT_TRUE(program.flags & vst::ParameterInfo::kIsProgramChange);
    ASSERT_GT(program.stepCount, 0);
    CPacedAudio audio(process, rig.plugin.processor, 512, 0, 16);
    audio.start();
    double ms = 0.0;
    ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
    ASSERT_TRUE(turnUntilSpectrum(true));
    for (bool twoGroups : {true, false, true}) {
        ASSERT_NO_FATAL_FAILURE(setGrouping(twoGroups));
        turnFor(0.2);
        for (vst::int32 p = 0; p <= program.stepCount; ++p) {
            rig.plugin.controller->setParamNormalized(program.id, double(p) / program.stepCount);
            turnFor(0.05);
        }
    }
    rig.editor.close();
    ASSERT_TRUE(turnUntilSpectrum(false));
    stopAndExpectQuiet(audio, process);
}

// VST3 lets a host switch processing on and off from its audio thread. Set up
// on its interface thread, whose own work then took every free block of the
// pool that links come from, the host switches processing on, runs blocks and
// switches it off on its audio thread, three times: nothing there allocates,
// waits or touches files.
TEST_F(HostStartRealtime, ProcessingSwitchedOnTheAudioThreadKeepsQuiet) {
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, 512, false);
    vst::SpeakerArrangement in = vst::SpeakerArr::kStereo, out = vst::SpeakerArr::kStereo;
    ASSERT_EQ(rig.plugin.processor->setBusArrangements(&in, 1, &out, 1), vst::kResultTrue);
    vst::ProcessSetup setup{vst::kRealtime, vst::kSample32, 512, kRate};
    ASSERT_EQ(rig.plugin.processor->setupProcessing(setup), vst::kResultOk);
    ASSERT_EQ(rig.plugin.component->setActive(1), vst::kResultOk);
    std::vector<void*> taken;
    while (void* block = memPoolTake(sizeof(CAudioProcessLink))) taken.push_back(block);
    rtcount::Counts counts;
    std::thread audio([&] {
        rtcount::Armed armed;
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(rig.plugin.processor->setProcessing(1), vst::kResultOk);
            for (int i = 0; i < 8; ++i) EXPECT_EQ(process.process(rig.plugin.processor, 512), vst::kResultOk);
            EXPECT_EQ(rig.plugin.processor->setProcessing(0), vst::kResultOk);
        }
        counts = armed.counts();
    });
    audio.join();
    for (void* block : taken) memFree(block);
    rig.plugin.component->setActive(0);
    EXPECT_TRUE(process.outputFinite());
    EXPECT_TRUE(counts.isZero()) << "allocations " << counts.allocations << ", mutex waits " << counts.mutexWaits
                                 << ", file calls " << counts.fileCalls;
}

// A host that never sets up: it activates and switches processing on from its
// interface thread, then runs blocks on its audio thread while the channels
// regroup. The switch made what the start would have, so the blocks are quiet
// from the first.
TEST_F(HostStartRealtime, BlocksOfAHostThatNeverSetsUpKeepQuiet) {
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, 512, false);
    ASSERT_EQ(rig.plugin.component->setActive(1), vst::kResultOk);
    ASSERT_EQ(rig.plugin.processor->setProcessing(1), vst::kResultOk);
    CPacedAudio audio(process, rig.plugin.processor, 512, 0, 16);
    audio.start();
    for (bool twoGroups : {true, false, true}) {
        ASSERT_NO_FATAL_FAILURE(setGrouping(twoGroups));
        turnFor(0.2);
    }
    stopAndExpectQuiet(audio, process);
}

// Every program of the editor's Presets menu, session and factory, chosen
// with the editor open while the host's audio thread runs 256-frame blocks
// at 48 kHz, the editor's edits handed back in the next block as hosts do
// (kept as plain values and converted on the audio thread):
// the blocks from the first choice on allocate, wait and touch files never.
TEST_F(HostStartRealtime, ProgramsFromTheEditorsMenuKeepBlocksQuiet) {
    CObject* list = nullptr;
    vst::ProgramListInfo info{};
    ASSERT_NO_FATAL_FAILURE(openWithPresets(list, info));
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, 256, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    CPacedAudio audio(process, rig.plugin.processor, 256);
    audio.convertWith(rig.plugin.controller);
    audio.start();
    turnFor(0.3);
    for (int32_t listId : {1, 2})
        for (int32_t index = 0; index < info.programCount; ++index) {
            CAttrMap attrs;
            attrs.setInt("list-id", listId);
            attrs.setInt("index", index);
            ASSERT_EQ(takeMessage(list->runEvent(CString("activate-preset"), &attrs)), "");
            turnFor(0.02);
            audio.echo(rig.plugin.handler->takeCalls());
            turnFor(0.1);
        }
    stopAndExpectQuiet(audio, process);
    EXPECT_GT(audio.blocks, 100);
    EXPECT_TRUE(process.outputFinite());
}

// Every thread of the process on one processor while alive, as a host that
// shares the editor's core with its audio thread; the former affinity back
// for every thread after.
class CPinnedProcess {
public:
    explicit CPinnedProcess(int cpu) {
        sched_getaffinity(0, sizeof m_former, &m_former);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        setAll(one);
    }
    ~CPinnedProcess() { setAll(m_former); }
    CPinnedProcess(const CPinnedProcess&) = delete;
    CPinnedProcess& operator=(const CPinnedProcess&) = delete;

private:
    static void setAll(const cpu_set_t& set) {
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks) return;
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') sched_setaffinity(pid_t(std::atoi(entry->d_name)), sizeof set, &set);
        closedir(tasks);
    }
    cpu_set_t m_former;
};

// A host mode that gives the editor's spin locks the worst chance: its audio
// thread at real-time priority (first-in, first-out) on the same processor
// as every other thread of the process, the editor's included, which the
// audio thread pre-empts whenever a block is due. Twenty seconds of audio at
// 256 frames with the editor attached, a program chosen from its Presets
// menu every quarter second: no block waits for a spin lock, in the kernel
// or on a mutex, allocates or touches files. Skipped where the system does
// not permit real-time priority.
TEST_F(HostStartRealtime, RealtimeAudioOnTheEditorsProcessorNeverWaits) {
    CObject* list = nullptr;
    vst::ProgramListInfo info{};
    ASSERT_NO_FATAL_FAILURE(openWithPresets(list, info));
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, 256, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    const int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    CPinnedProcess pinned(cpu);
    CPacedAudio audio(process, rig.plugin.processor, 256);
    audio.convertWith(rig.plugin.controller);
    audio.runRealtimeOn(cpu);
    audio.start();
    if (!audio.refused().empty()) {
        audio.stop();
        process.stop(rig.plugin.processor, rig.plugin.component);
        GTEST_SKIP() << "the system does not permit this host mode: " << audio.refused();
    }
    turnFor(0.3);
    for (int32_t choice = 0; choice < 80; ++choice) {
        CAttrMap attrs;
        attrs.setInt("list-id", 1 + choice % 2);
        attrs.setInt("index", (choice / 2) % info.programCount);
        ASSERT_EQ(takeMessage(list->runEvent(CString("activate-preset"), &attrs)), "");
        turnFor(0.02);
        audio.echo(rig.plugin.handler->takeCalls());
        turnFor(0.23);
    }
    stopAndExpectQuiet(audio, process);
    EXPECT_EQ(audio.spinWaits, 0) << "in " << audio.blocks << " blocks";
    EXPECT_GT(audio.blocks, 1000);
    EXPECT_TRUE(process.outputFinite());
}

// ---------------------------------------------------------------------------
// Faster than real time

// What the counted blocks did: the real-time counts and the set-up work.
struct CBlockWork {
    rtcount::Counts counts;
    int64_t work[int32_t(CAudioWork::kCount)] = {};

    bool isZero() const {
        for (int64_t w : work)
            if (w != 0) return false;
        return counts.isZero();
    }
    std::string describe() const {
        char text[240];
        std::snprintf(text, sizeof(text),
                      "allocations %lld, mutex waits %lld, file calls %lld, rebuilds %lld, coefficients %lld, "
                      "clears %lld, spin waits %lld",
                      (long long)counts.allocations, (long long)counts.mutexWaits, (long long)counts.fileCalls,
                      (long long)work[int32_t(CAudioWork::kRebuild)],
                      (long long)work[int32_t(CAudioWork::kCoefficients)], (long long)work[int32_t(CAudioWork::kClear)],
                      (long long)work[int32_t(CAudioWork::kSpinWait)]);
        return text;
    }
};

// A host's audio thread in step with the test: run() hands it blocks and
// waits until they are done, so that the interface's loop turns in between
// on its own clock. Only the blocks are counted; `automate`, when given, adds
// the host's changes of each block before it.
class CLockstepAudio {
public:
    using Automate = std::function<void(CHostParamChanges&, int64_t block)>;

    CLockstepAudio(CProcessRig& process, vst::IAudioProcessor* processor, int32_t frames, Automate automate = {})
        : m_process(process), m_processor(processor), m_frames(frames), m_automate(std::move(automate)) {
        m_thread = std::thread([this] { loop(); });
    }
    ~CLockstepAudio() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    CLockstepAudio(const CLockstepAudio&) = delete;
    CLockstepAudio& operator=(const CLockstepAudio&) = delete;

    void run(int64_t blocks) {
        start(blocks);
        finish();
    }
    // Hands the thread `blocks` blocks; finish waits for them.
    void start(int64_t blocks) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_due = blocks;
        m_wake.notify_all();
    }
    // True once the blocks handed over are done; false after `seconds`.
    bool finishWithin(double seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_due == 0; });
    }
    void finish() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_due == 0; });
    }
    // The counts from here on.
    void restartCounts() { work = CBlockWork(); }
    // Host calls made on this thread before each block's process, counted
    // with the block. Set while no block is due.
    void callBeforeEach(std::function<void(int64_t block)> calls) { m_calls = std::move(calls); }

    CBlockWork work;
    int64_t blocks = 0;
    bool failed = false;

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_due > 0; });
            if (m_quit) return;
            const int64_t due = m_due;
            lock.unlock();
            for (int64_t i = 0; i < due; ++i) block();
            lock.lock();
            m_due = 0;
            m_done.notify_all();
        }
    }
    void block() {
        if (m_automate) m_automate(*m_process.changes, blocks);
        int64_t before[int32_t(CAudioWork::kCount)];
        for (int32_t k = 0; k < int32_t(CAudioWork::kCount); ++k) before[k] = audioWorkCount(CAudioWork(k));
        {
            rtcount::Armed armed;
            if (m_calls) {
                CLogAudioScope audioThread;
                m_calls(blocks);
            }
            if (m_process.process(m_processor, m_frames) != vst::kResultOk) failed = true;
            work.counts += armed.counts();
        }
        for (int32_t k = 0; k < int32_t(CAudioWork::kCount); ++k)
            work.work[k] += audioWorkCount(CAudioWork(k)) - before[k];
        ++blocks;
    }

    CProcessRig& m_process;
    vst::IAudioProcessor* m_processor;
    int32_t m_frames;
    Automate m_automate;
    std::function<void(int64_t)> m_calls;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    int64_t m_due = 0;
    bool m_quit = false;
    std::thread m_thread;
};

constexpr int32_t kHostFrames = 256;
// Blocks between two turns of the interface's loop: about 21 ms.
constexpr int32_t kBlocksPerTurn = 4;
constexpr double kTurnSeconds = kBlocksPerTurn * kHostFrames / kRate;

class HostAutomationRealtime : public HostEditorRealtimeBase {
protected:
    void openEditor() {
        ASSERT_EQ(takeMessage(rig.openPlugin()), "");
        double ms = 0.0;
        ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
    }
    // `seconds` of audio in steps of kBlocksPerTurn blocks, the loop turned
    // after each; `each` runs after every turn with the time since the start.
    void play(CLockstepAudio& audio, double seconds, const std::function<void(double)>& each = {}) {
        const double start = double(audio.blocks) * kHostFrames / kRate;
        for (double t = 0.0; t < seconds; t += kTurnSeconds) {
            audio.run(kBlocksPerTurn);
            rig.turn(kTurnSeconds);
            if (each) each(start + t + kTurnSeconds);
        }
    }
    // The host's id of "Meterin" and the normalised value of each of its
    // types, as a host reads them from the names.
    void meteringTypes(vst::ParamID& id, std::vector<double>& values, std::vector<std::string>& names) {
        vst::IEditController* controller = rig.plugin.controller;
        bool found = false;
        for (vst::int32 i = 0; i < controller->getParameterCount(); ++i) {
            vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == vst::kResultTrue && narrow(info.title, 128) == "Meterin")
                id = info.id, found = true;
        }
        ASSERT_TRUE(found);
        std::string last;
        for (int i = 0; i <= 1000; ++i) {
            vst::String128 name{};
            ASSERT_EQ(controller->getParamStringByValue(id, i / 1000.0, name), vst::kResultOk);
            if (narrow(name, 128) == last) continue;
            last = narrow(name, 128);
            values.push_back(i / 1000.0);
            names.push_back(last);
        }
    }
};

struct AutomationCase {
    const char* name;
    bool editor;
};

// Every program of the editor's Presets menu, session and factory, chosen
// while the host's audio thread runs blocks at 256 frames, and the same
// programs in the same order through the host's program parameter: with the
// editor open, each choice of the menu costs the blocks after it the work the
// host's choice costs (graph rebuilds, coefficients, clears), and none of
// them allocates, waits or touches files.
TEST_F(HostAutomationRealtime, ProgramsFromTheEditorsMenuCostWhatTheHostsCost) {
    ASSERT_NO_FATAL_FAILURE(openEditor());
    CObject* list = findInputObject(rig.renderer(), "ui.main-window.c.title-bar.button-presets.dynlist-presets");
    ASSERT_NE(list, nullptr);
    vst::ProgramListInfo info{};
    ASSERT_EQ(rig.plugin.units->getProgramListInfo(0, info), vst::kResultOk);
    ASSERT_GT(info.programCount, 1);
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, kHostFrames, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    CLockstepAudio audio(process, rig.plugin.processor, kHostFrames);
    play(audio, 0.3);
    // The work of the blocks of a quarter second after `choose`.
    auto workAfter = [&](const std::function<void()>& choose) {
        audio.restartCounts();
        choose();
        play(audio, 0.25);
        return audio.work;
    };
    auto hostChooses = [&](int32_t index) {
        rig.plugin.controller->setParamNormalized(info.id, double(index) / (info.programCount - 1));
    };
    // Program `index` of the session (list 1) or factory (list 2) programs.
    auto menuChooses = [&](int32_t listId, int32_t index) {
        CAttrMap attrs;
        attrs.setInt("list-id", listId);
        attrs.setInt("index", index);
        EXPECT_EQ(takeMessage(list->runEvent(CString("activate-preset"), &attrs)), "") << listId << " " << index;
    };
    struct CWay {
        const char* name;
        std::function<void(int32_t)> choose;
    };
    const CWay ways[] = {{"host", hostChooses},
                         {"session menu", [&](int32_t index) { menuChooses(1, index); }},
                         {"factory menu", [&](int32_t index) { menuChooses(2, index); }}};
    std::vector<std::vector<CBlockWork>> work;
    for (const CWay& way : ways) {
        // From program 0 with its own values, through every program.
        workAfter([&] { hostChooses(0); });
        workAfter([&] { menuChooses(2, 0); });
        work.emplace_back();
        for (int32_t index = 1; index < info.programCount; ++index)
            work.back().push_back(workAfter([&] { way.choose(index); }));
    }
    for (size_t w = 0; w < work.size(); ++w)
        for (size_t i = 0; i < work[w].size(); ++i) {
            const CBlockWork& got = work[w][i];
            const CBlockWork& host = work[0][i];
            EXPECT_TRUE(got.counts.isZero()) << ways[w].name << ", program " << i + 1 << ": " << got.describe();
            for (int32_t k = 0; k < int32_t(CAudioWork::kCount); ++k)
                EXPECT_LE(got.work[k], host.work[k])
                    << ways[w].name << ", program " << i + 1 << ": " << got.describe() << "; host: " << host.describe();
        }
    EXPECT_FALSE(audio.failed);
    std::printf("host, program 1: %s\n", work[0][0].describe().c_str());
}

class HostMeteringTypeAutomation : public HostAutomationRealtime,
                                   public ::testing::WithParamInterface<AutomationCase> {};

// "Meterin" automation as a host plays it, at 256 frames: a point in every
// block's queue, first the same value for two seconds, then a value that
// moves to another metering type (level and loudness scales) every 100 ms.
// An unchanged value changes nothing; a change restarts the meter (and, from
// an RMS to a loudness scale or back, the statistics) with the coefficients
// the main side prepared: no block rebuilds, computes coefficients,
// allocates, waits or touches files. With the editor open, the output meter
// shows the signal before each change.
TEST_P(HostMeteringTypeAutomation, KeepsBlocksQuietAndMetersLive) {
    const AutomationCase& c = GetParam();
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    vst::ParamID id = 0;
    std::vector<double> values;
    std::vector<std::string> names;
    ASSERT_NO_FATAL_FAILURE(meteringTypes(id, values, names));
    ASSERT_EQ(values.size(), 14u);
    // dBFS, K-14, LUFS-ML, dBFS+3, LU-SL, K-20 C.
    const size_t order[] = {0, 3, 10, 1, 13, 5};
    double ms = 0.0;
    if (c.editor) {
        ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
    }
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, kHostFrames, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    constexpr int64_t kChangeBlocks = int64_t(0.1 * kRate / kHostFrames);  // about 100 ms
    std::atomic<bool> changing{false};
    std::atomic<int64_t> changedAt{-1};
    std::atomic<double> played{values[order[0]]};
    // The host keeps plain values and converts each block's on its audio
    // thread, counted apart from the block.
    vst::IEditController* controller = rig.plugin.controller;
    std::vector<double> plains;
    for (double v : values) plains.push_back(controller->normalizedParamToPlain(id, v));
    rtcount::Counts conversions;
    CLockstepAudio audio(process, rig.plugin.processor, kHostFrames, [&](CHostParamChanges& changes, int64_t block) {
        vst::int32 index = 0;
        size_t type = order[0];
        if (changing.load()) {
            if (changedAt.load() < 0) changedAt.store(block);
            type = order[size_t((block - changedAt.load()) / kChangeBlocks + 1) % 6];
        }
        double value = 0.0;
        {
            rtcount::Armed armed;
            value = controller->plainParamToNormalized(id, plains[type]);
            conversions += armed.counts();
        }
        changes.queue(id).addPoint(0, value, index);
        played.store(value);
    });
    // The host's interface thread shows the value it plays to the
    // controller as well, at every turn of its loop.
    auto echo = [&](double) { rig.plugin.controller->setParamNormalized(id, played.load()); };
    // A second to settle, then the same value for two seconds.
    play(audio, 1.0, echo);
    audio.restartCounts();
    play(audio, 2.0, echo);
    EXPECT_FALSE(audio.failed);
    EXPECT_TRUE(audio.work.isZero()) << "the same value: " << audio.work.describe();

    // The value moves every 100 ms; the meters are read late in each stretch.
    // The output meter's hidden base: the values its bars show.
    auto* bars = c.editor ? dynamic_cast<CLevelMeterBase*>(
                                findInputObject(rig.renderer(), "ui.main-window.c.meters.meter-area.meter-out-base"))
                          : nullptr;
    if (c.editor) {
        ASSERT_NE(bars, nullptr);
    }
    audio.restartCounts();
    changing.store(true);
    int read = 0;
    play(audio, 3.0, [&](double seconds) {
        echo(seconds);
        if (!c.editor || changedAt.load() < 0) return;
        const int64_t into = (audio.blocks - changedAt.load()) % kChangeBlocks;
        if (into < kChangeBlocks - kBlocksPerTurn) return;
        ++read;
        const std::string shown = names[order[size_t((audio.blocks - 1 - changedAt.load()) / kChangeBlocks + 1) % 6]];
        EXPECT_GT(bars->getSumValue(), -200.0) << "the output meter in " << shown;
    });
    process.stop(rig.plugin.processor, rig.plugin.component);
    EXPECT_FALSE(audio.failed);
    // The restarts of the meters the editor reads clear their rings, and
    // nothing else.
    CBlockWork moving = audio.work;
    if (c.editor) {
        EXPECT_GT(moving.work[int32_t(CAudioWork::kClear)], 0);
    }
    moving.work[int32_t(CAudioWork::kClear)] = 0;
    EXPECT_TRUE(moving.isZero()) << "a new type every 100 ms: " << audio.work.describe();
    EXPECT_TRUE(conversions.isZero()) << "the host's conversions: allocations " << conversions.allocations
                                      << ", mutex waits " << conversions.mutexWaits << ", file calls "
                                      << conversions.fileCalls;
    if (c.editor) {
        EXPECT_GT(read, 20);
    }
}

const AutomationCase kAutomationCases[] = {{"EditorNeverOpened", false}, {"EditorOpen", true}};
INSTANTIATE_TEST_SUITE_P(Cases, HostMeteringTypeAutomation, ::testing::ValuesIn(kAutomationCases),
                         [](const ::testing::TestParamInfo<AutomationCase>& info) {
                             return std::string(info.param.name);
                         });

class HostAttachedEditorRealtime : public HostAutomationRealtime {
protected:
    // The editor attached and processing on; a second of audio played,
    // then the counts start.
    void startSettled() {
        ASSERT_NO_FATAL_FAILURE(openEditor());
        process = std::make_unique<CProcessRig>(m_signal, kHostFrames, false);
        ASSERT_EQ(takeMessage(process->start(rig.plugin.processor, rig.plugin.component)), "");
        audio = std::make_unique<CLockstepAudio>(*process, rig.plugin.processor, kHostFrames);
        play(*audio, 1.0);
        audio->restartCounts();
    }
    void stopAndExpectQuiet() {
        process->stop(rig.plugin.processor, rig.plugin.component);
        EXPECT_FALSE(audio->failed);
        EXPECT_TRUE(audio->work.isZero()) << audio->work.describe();
    }

    const CHostAudio m_signal = makeDefaultSignal(kRate, 48000);
    std::unique_ptr<CProcessRig> process;
    // Declared after the rig it drives: its thread ends first.
    std::unique_ptr<CLockstepAudio> audio;
};

// Five minutes of audio at 256 frames with the editor attached and no user
// action, the interface's loop turning every four blocks: not one block
// allocates, waits, touches files, rebuilds, computes coefficients or clears
// buffers, whatever the editor's timers do meanwhile.
TEST_F(HostAttachedEditorRealtime, MinutesOfAudioKeepQuiet) {
    ASSERT_NO_FATAL_FAILURE(startSettled());
    int64_t minuteBlocks = audio->blocks;
    play(*audio, 300.0, [&](double seconds) {
        if (audio->blocks - minuteBlocks < int64_t(60.0 * kRate / kHostFrames)) return;
        std::printf("minute ending at %.0f s: %s\n", seconds, audio->work.describe().c_str());
        minuteBlocks = audio->blocks;
    });
    EXPECT_GT(audio->blocks, int64_t(299.0 * kRate / kHostFrames));
    stopAndExpectQuiet();
}

// A pull of the editor that the system interrupts while it holds the record
// queues (the lock is held by the test): the host's blocks go on meanwhile
// without waiting for it, and what they measured reaches the editor once the
// pull is over.
TEST_F(HostAttachedEditorRealtime, BlocksGoOnWhileAPullHoldsTheQueues) {
    ASSERT_NO_FATAL_FAILURE(startSettled());
    auto* bars = dynamic_cast<CLevelMeterBase*>(
        findInputObject(rig.renderer(), "ui.main-window.c.meters.meter-area.meter-out-base"));
    ASSERT_NE(bars, nullptr);
    CAudioVizCollector* collector = wrapper()->getVizCollector();
    ASSERT_NE(collector, nullptr);
    for (int round = 0; round < 20; ++round) {
        // 100 ms of blocks while the queues are held: a meter posts in them.
        collector->queueLock().lock();
        audio->start(int64_t(0.1 * kRate / kHostFrames));
        const bool done = audio->finishWithin(10.0);
        collector->queueLock().unlock();
        audio->finish();
        ASSERT_TRUE(done) << "round " << round << ": the blocks waited for the pull";
        play(*audio, 0.1);
        EXPECT_GT(bars->getSumValue(), -200.0) << "round " << round;
    }
    stopAndExpectQuiet();
}

// The spin locks that the host's audio thread meets, each held by the test
// as if the main or editor thread were stopped inside its section: the
// environment's (the parameter hand-over, channel counts, the block's time
// and the listener requests), the record queues' (a pull, or an editor that
// stopped listening), the slot map's (a pull, a new slot; a program's new
// meters start their workers on the audio thread), the editor connector's
// queues (a message to the editor) and the graph's (a start or stop on the
// host's UI thread).
enum class HeldLock { kEnv, kQueues, kSlotMap, kConnector, kGraph };
// What the main side did just before it stopped, or the host does meanwhile:
// with kSwitching the host switches processing off and on again from its
// audio thread before the first held block; with kHostValues the held blocks
// alone carry a program and, after it, a "Meterin" value; with kExport
// another instance starts or stops importing from the export slot this one
// owns.
enum class HeldWork { kNone, kProgramFromMenu, kAutomation, kEditorClosed, kSwitching, kHostValues, kExport };

struct HeldLockCase {
    const char* name;
    HeldLock lock;
    HeldWork work;
};

const char* const kExportSlotParam = "plugin.modMain.modTESK.spec-export-slot";
// The export slot of parameter value 5.
constexpr int32_t kExportSlot = 4;
const char* const kSpectrumSlot = "plugin.modMain.modSpectrum";
// A name the exporter has no slot for yet (a module of another layout).
const char* const kUnmadeSlot = "plugin.modMain.modSpectrum-unmade";

class HostHeldLockRealtime : public HostAttachedEditorRealtime, public ::testing::WithParamInterface<HeldLockCase> {
protected:
    CSpinLock& lockOf(HeldLock which) {
        CAudioVizCollector* viz = wrapper()->getVizCollector();
        if (which == HeldLock::kQueues) return viz->queueLock();
        if (which == HeldLock::kSlotMap) return viz->slotMapLock();
        if (which == HeldLock::kConnector) return wrapper()->getInterfaceBase()->getConnector()->queueLock();
        if (which == HeldLock::kGraph) return static_cast<vst::CAudioWrapperVST3*>(rig.plugin.controller)->graphLock();
        return wrapper()->getAudioEnv()->spinLock;
    }
    // Every host parameter whose audio copy differs from the main side's.
    std::string unequalParams() {
        std::string unequal;
        CAudioExtParamList* list = wrapper()->getExtParamList();
        for (int32_t i = 0; i < list->getCount(); ++i) {
            CAudioExtParam* ext = list->getItem(i);
            CAudioParam* p = ext ? ext->getParam() : nullptr;
            if (!p) continue;
            const int32_t g = ext->getGroup() < 0 ? 0 : ext->getGroup();
            const int32_t e = ext->getElementIndex() < 0 ? 0 : ext->getElementIndex();
            CAudioParamLock lock(p, nullptr);
            const CAudioParamStorage& main = p->getStorage();
            const CAudioParamStorage& audio = p->getAudioStorage();
            if (!main.isValid() || main.getDataType() != CAudioParamStorage::kNumber) continue;
            if (g >= main.getGroupCount() || e >= main.getElementCount(g)) continue;
            const bool same = audio.isValid() && g < audio.getGroupCount() && e < audio.getElementCount(g) &&
                              audio.getValue(g, e, 0) == main.getValue(g, e, 0);
            if (!same) unequal += std::string(ext->getExtName().c8()) + " ";
        }
        return unequal;
    }
    // The metering type ("Meterin") another instance reads from this one's
    // saved state.
    std::string meterinOfState(vst::ParamID meterin) {
        auto* saved = new CHostMemoryStream();
        EXPECT_EQ(rig.plugin.component->getState(saved), vst::kResultOk);
        auto* state = new CHostMemoryStream();
        state->data = saved->data;
        saved->release();
        vst::IPluginFactory* factory = vst::pluginFactory();
        vst::PClassInfo info{};
        EXPECT_TRUE(findEffectClass(factory, info));
        CPluginInstance other;
        EXPECT_EQ(takeMessage(other.open(factory, info.cid)), "");
        std::string name = "(no state)";
        vst::String128 text{};
        if (other.component && other.component->setState(state) == vst::kResultOk &&
            other.controller->getParamStringByValue(meterin, other.controller->getParamNormalized(meterin), text) ==
                vst::kResultOk)
            name = narrow(text, 128);
        state->release();
        other.close();
        factory->release();
        return name;
    }
    bool isProcessing() {
        CAudioEnv* env = wrapper()->getAudioEnv();
        CSpinLockGuard lock(env->spinLock);
        return env->isProcessing;
    }
};

// Each lock held for 100 ms of blocks, ten times over, with the editor open,
// after it closed, after a program from its menu, under "Meterin"
// automation, with processing switched off and on from the audio thread and
// with another instance's requests for the export slot: every block and
// switch returns while the lock is held (one that waits would leave the
// test's bounded wait), and what waited is handed over once the lock is
// free, in full and once: the program's values and the host's last value
// reach the audio side, the pending list empties, the editor's meter goes on,
// a closed editor's listeners go, each switch flushes one sample and
// processing ends on, the exporter counts the importer's listeners and
// exports for it. No block or switch allocates, waits or touches files.
TEST_P(HostHeldLockRealtime, BlocksGoOnAndTheWorkFollowsTheRelease) {
    const HeldLockCase& c = GetParam();
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    vst::ParamID meterin = 0;
    std::vector<double> types;
    std::vector<std::string> names;
    ASSERT_NO_FATAL_FAILURE(meteringTypes(meterin, types, names));
    ASSERT_GT(types.size(), 3u);
    vst::ParamID programParam = 0;
    for (vst::int32 i = 0; i < rig.plugin.controller->getParameterCount(); ++i) {
        vst::ParameterInfo p{};
        if (rig.plugin.controller->getParameterInfo(i, p) == vst::kResultTrue &&
            (p.flags & vst::ParameterInfo::kIsProgramChange))
            programParam = p.id;
    }
    double ms = 0.0;
    ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
    process = std::make_unique<CProcessRig>(m_signal, kHostFrames, false);
    ASSERT_EQ(takeMessage(process->start(rig.plugin.processor, rig.plugin.component)), "");
    std::atomic<double> automated{-1.0};
    // Sent by the held blocks only (kHostValues).
    std::atomic<bool> sendHeld{false};
    std::atomic<double> heldProgram{0.0}, heldMeterin{0.0};
    audio = std::make_unique<CLockstepAudio>(*process, rig.plugin.processor, kHostFrames,
                                             [&](CHostParamChanges& changes, int64_t) {
                                                 const double v = automated.load();
                                                 vst::int32 index = 0;
                                                 if (v >= 0.0) changes.queue(meterin).addPoint(0, v, index);
                                                 if (!sendHeld.load()) return;
                                                 changes.queue(programParam).addPoint(0, heldProgram.load(), index);
                                                 changes.queue(meterin).addPoint(64, heldMeterin.load(), index);
                                             });
    // The host's switches off and on, before the next block.
    std::atomic<bool> switchNext{false};
    std::atomic<int32_t> switchFailures{0};
    audio->callBeforeEach([&](int64_t) {
        if (!switchNext.exchange(false)) return;
        for (vst::TBool state : {0, 1})
            if (rig.plugin.processor->setProcessing(state) != vst::kResultOk) ++switchFailures;
    });
    // Another instance, which imports from the slot this one exports to.
    CPluginInstance importer;
    vst::IPluginFactory* factory = nullptr;
    if (c.work == HeldWork::kExport) {
        factory = vst::pluginFactory();
        ASSERT_NE(factory, nullptr);
        vst::PClassInfo info{};
        ASSERT_TRUE(findEffectClass(factory, info));
        ASSERT_EQ(takeMessage(importer.open(factory, info.cid)), "");
        ASSERT_NO_FATAL_FAILURE(setEveryGroup(kExportSlotParam, kExportSlot + 1));
    }
    play(*audio, 1.0);
    audio->restartCounts();
    CAudioVizCollector* viz = wrapper()->getVizCollector();
    CAudioVizCollector* importing =
        importer.controller ? static_cast<vst::CAudioWrapperVST3*>(importer.controller)->getVizCollector() : nullptr;
    if (c.work == HeldWork::kExport) {
        ASSERT_TRUE(viz->ownsExportSlot(0));
    }
    CObject* presets = findInputObject(rig.renderer(), "ui.main-window.c.title-bar.button-presets.dynlist-presets");
    ASSERT_NE(presets, nullptr);
    vst::ProgramListInfo info{};
    ASSERT_EQ(rig.plugin.units->getProgramListInfo(0, info), vst::kResultOk);
    auto* bars = dynamic_cast<CLevelMeterBase*>(
        findInputObject(rig.renderer(), "ui.main-window.c.meters.meter-area.meter-out-base"));
    ASSERT_NE(bars, nullptr);
    CAudioParamCollector* params = wrapper()->getParamCollector();
    const int64_t heldBlocks = int64_t(0.1 * kRate / kHostFrames);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The main side's part, done before it stops inside the lock.
        if (c.work == HeldWork::kProgramFromMenu) {
            CAttrMap attrs;
            attrs.setInt("list-id", 2);
            attrs.setInt("index", round % info.programCount);
            ASSERT_EQ(takeMessage(presets->runEvent(CString("activate-preset"), &attrs)), "");
        } else if (c.work == HeldWork::kAutomation) {
            automated.store(types[size_t(round + 1) % types.size()]);
        } else if (c.work == HeldWork::kEditorClosed && round == 0) {
            rig.editor.close();
        } else if (c.work == HeldWork::kSwitching) {
            switchNext.store(true);
        } else if (c.work == HeldWork::kHostValues) {
            heldProgram.store(double((round + 1) % info.programCount) / double(info.programCount - 1));
            heldMeterin.store(types[size_t(round + 1) % types.size()]);
        } else if (c.work == HeldWork::kExport) {
            for (const char* name : {kSpectrumSlot, kUnmadeSlot}) {
                if (round % 2 == 0)
                    importing->listenExportSlot(kExportSlot, CString(name));
                else
                    importing->unlistenExportSlot(kExportSlot, CString(name));
            }
        }
        const int32_t pendingBefore = params->pendingCount();
        const double clockBefore = wrapper()->getAudioEnv()->clock;
        const int64_t blocksBefore = audio->blocks;
        CSpinLock& lock = lockOf(c.lock);
        lock.lock();
        sendHeld.store(c.work == HeldWork::kHostValues);
        audio->start(heldBlocks);
        const bool done = audio->finishWithin(10.0);
        sendHeld.store(false);
        lock.unlock();
        audio->finish();
        ASSERT_TRUE(done) << c.name << ": a block waited for the held lock";
        if (c.lock == HeldLock::kEnv && pendingBefore > 0) {
            // Not taken while held, not dropped either.
            EXPECT_GE(params->pendingCount(), pendingBefore);
        }
        // What the held lock kept has waited.
        if (c.work == HeldWork::kSwitching) {
            EXPECT_GT(wrapper()->pendingSwitchWork(), 0);
        }
        if (c.work == HeldWork::kExport) {
            EXPECT_EQ(viz->acquireSlot(CString(kSpectrumSlot))->exportListenerCount, round % 2 == 0 ? 0 : 1);
        }
        play(*audio, 0.2);
        EXPECT_EQ(params->pendingCount(), 0);
        EXPECT_EQ(unequalParams(), "");
        if (c.work == HeldWork::kAutomation) {
            vst::IEditController* controller = rig.plugin.controller;
            EXPECT_EQ(controller->normalizedParamToPlain(meterin, controller->getParamNormalized(meterin)),
                      controller->normalizedParamToPlain(meterin, automated.load()));
        }
        if (c.work == HeldWork::kHostValues) {
            // The program, then the host's later value, on the main and audio sides.
            vst::IEditController* controller = rig.plugin.controller;
            EXPECT_EQ(controller->getParamNormalized(programParam), heldProgram.load());
            EXPECT_EQ(wrapper()->getParamRegistry()->getCurrentProgram(), (round + 1) % info.programCount);
            EXPECT_EQ(controller->normalizedParamToPlain(meterin, controller->getParamNormalized(meterin)),
                      controller->normalizedParamToPlain(meterin, heldMeterin.load()));
            EXPECT_EQ(meterinOfState(meterin), names[size_t(round + 1) % names.size()]);
        }
        if (c.work != HeldWork::kEditorClosed) {
            EXPECT_GT(bars->getSumValue(), -200.0);
        }
        if (c.work == HeldWork::kSwitching) {
            EXPECT_EQ(wrapper()->pendingSwitchWork(), 0);
            EXPECT_TRUE(isProcessing());
            // The graph ran every block but those the held graph passed
            // through, and one sample for each of the two switches.
            int64_t frames = (audio->blocks - blocksBefore) * kHostFrames;
            if (c.lock == HeldLock::kGraph) frames -= heldBlocks * kHostFrames;
            EXPECT_NEAR((wrapper()->getAudioEnv()->clock - clockBefore) * kRate, double(frames + 2), 1e-3);
        }
        if (c.work == HeldWork::kExport) {
            const int32_t listeners = round % 2 == 0 ? 1 : 0;
            for (const char* name : {kSpectrumSlot, kUnmadeSlot})
                EXPECT_EQ(viz->acquireSlot(CString(name))->exportListenerCount, listeners) << name;
            CAudioVizSlotManager* manager = viz->getSlotManager();
            const int32_t entries = manager->entryCount(manager->getSlot(kExportSlot), CString(kSpectrumSlot));
            if (listeners > 0) {
                EXPECT_GT(entries, 0);
            } else {
                EXPECT_EQ(entries, 0);
            }
        }
    }
    if (c.work == HeldWork::kEditorClosed) {
        // The closed editor's listeners left the audio side.
        EXPECT_TRUE(turnUntilSpectrum(false));
    }
    process->stop(rig.plugin.processor, rig.plugin.component);
    EXPECT_FALSE(audio->failed);
    EXPECT_EQ(switchFailures.load(), 0);
    EXPECT_TRUE(audio->work.counts.isZero()) << audio->work.describe();
    EXPECT_EQ(audio->work.work[int32_t(CAudioWork::kSpinWait)], 0) << audio->work.describe();
    importer.close();
    if (factory) factory->release();
}

const HeldLockCase kHeldLockCases[] = {
    {"EnvEditorOpen", HeldLock::kEnv, HeldWork::kNone},
    {"EnvProgramFromMenu", HeldLock::kEnv, HeldWork::kProgramFromMenu},
    {"EnvAutomation", HeldLock::kEnv, HeldWork::kAutomation},
    {"EnvEditorClosed", HeldLock::kEnv, HeldWork::kEditorClosed},
    {"QueuesEditorClosed", HeldLock::kQueues, HeldWork::kEditorClosed},
    {"SlotMapProgramFromMenu", HeldLock::kSlotMap, HeldWork::kProgramFromMenu},
    {"EnvSwitching", HeldLock::kEnv, HeldWork::kSwitching},
    {"QueuesSwitching", HeldLock::kQueues, HeldWork::kSwitching},
    {"SlotMapSwitching", HeldLock::kSlotMap, HeldWork::kSwitching},
    {"ConnectorSwitching", HeldLock::kConnector, HeldWork::kSwitching},
    {"GraphSwitching", HeldLock::kGraph, HeldWork::kSwitching},
    {"GraphHostValues", HeldLock::kGraph, HeldWork::kHostValues},
    {"SlotMapExport", HeldLock::kSlotMap, HeldWork::kExport},
};
INSTANTIATE_TEST_SUITE_P(Cases, HostHeldLockRealtime, ::testing::ValuesIn(kHeldLockCases),
                         [](const ::testing::TestParamInfo<HeldLockCase>& info) {
                             return std::string(info.param.name);
                         });

// The host switches processing off from its audio thread while the main side
// holds the environment's lock, and runs no block after: once the lock is
// free, the main loop's next turns finish the stop (one sample flushed, the
// editor told), the blocks' work meanwhile kept quiet.
TEST_F(HostAttachedEditorRealtime, AStopLeftByTheAudioThreadIsFinishedByTheMainLoop) {
    ASSERT_NO_FATAL_FAILURE(startSettled());
    CAudioEnv* env = wrapper()->getAudioEnv();
    std::atomic<bool> stopNext{true};
    audio->callBeforeEach([&](int64_t) {
        if (stopNext.exchange(false)) rig.plugin.processor->setProcessing(0);
    });
    const double clockBefore = env->clock;
    env->spinLock.lock();
    audio->start(1);
    const bool done = audio->finishWithin(10.0);
    env->spinLock.unlock();
    audio->finish();
    ASSERT_TRUE(done) << "the switch waited for the held lock";
    EXPECT_GT(wrapper()->pendingSwitchWork(), 0);
    for (int turn = 0; turn < 5; ++turn) rig.turn(kTurnSeconds);
    EXPECT_EQ(wrapper()->pendingSwitchWork(), 0);
    {
        CSpinLockGuard lock(env->spinLock);
        EXPECT_FALSE(env->isProcessing);
    }
    EXPECT_NEAR((env->clock - clockBefore) * kRate, double(kHostFrames + 1), 1e-3);
    stopAndExpectQuiet();
    EXPECT_EQ(audio->work.work[int32_t(CAudioWork::kSpinWait)], 0) << audio->work.describe();
}

// The host switches processing off and on from its audio thread before each
// block, with the editor attached and its loop not turning meanwhile, and
// every free block of the pool that the messages to the editor come from
// taken (as other threads' work can leave it): the switches' messages to the
// editor allocate nothing. As many as the connector keeps room for are
// delivered at once (no switch work left after the blocks); beyond that the
// switches wait for the main loop, which finishes them. Processing ends on.
TEST_F(HostAttachedEditorRealtime, SwitchesOnTheAudioThreadTakeNoNewMessageBlocks) {
    ASSERT_NO_FATAL_FAILURE(startSettled());
    CAudioEnv* env = wrapper()->getAudioEnv();
    std::atomic<int32_t> failures{0};
    audio->callBeforeEach([&](int64_t) {
        for (vst::TBool state : {0, 1})
            if (rig.plugin.processor->setProcessing(state) != vst::kResultOk) ++failures;
    });
    // Three messages a round at most: stop, start and a clear.
    const struct {
        int32_t rounds;
        bool waitForTheLoop;
    } cases[] = {{CParamInterfaceBaseConnector::kSpareMessages / 3, false},
                 {CParamInterfaceBaseConnector::kSpareMessages * 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rounds);
        std::vector<void*> taken;
        while (void* block = memPoolTake(sizeof(CParamMessage))) taken.push_back(block);
        audio->restartCounts();
        audio->run(c.rounds);
        const CBlockWork work = audio->work;
        for (void* block : taken) memFree(block);
        EXPECT_TRUE(work.counts.isZero()) << work.describe();
        if (!c.waitForTheLoop) {
            EXPECT_EQ(wrapper()->pendingSwitchWork(), 0);
        }
        for (int turn = 0; turn < 5; ++turn) rig.turn(kTurnSeconds);
        EXPECT_EQ(wrapper()->pendingSwitchWork(), 0);
        CSpinLockGuard lock(env->spinLock);
        EXPECT_TRUE(env->isProcessing);
    }
    audio->callBeforeEach({});
    audio->restartCounts();
    EXPECT_EQ(failures.load(), 0);
    stopAndExpectQuiet();
}

}  // namespace

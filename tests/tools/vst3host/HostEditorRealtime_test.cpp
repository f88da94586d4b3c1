// The editor opened and closed over and over, as a user does, while a host's
// audio thread runs blocks through the instance at the real-time pace: no
// block may allocate from the system, wait on a mutex or call the file
// system. Each open makes the audio side link the analysis modules the
// editor listens to; each close unlinks them. The same holds, and no block
// waits in the kernel, from the host's start on, for every program of the
// editor's Presets menu and for a host's metering-type automation.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "HostAnalyse.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "HostObjects.h"
#include "HostRig.h"
#include "Signal.h"
#include "Startup/RealtimeCounter.h"
#include "UI/CWindowRenderer.h"
#include "support/ErrorText.h"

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

// Voluntary context switches of the calling thread so far: each one is a
// wait in the kernel (a sleep, a futex, a blocking read).
int64_t threadSleeps() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A host's audio thread: blocks at the real-time pace until stopped; armed
// once the first `warmUp` blocks have run. With `monoEvery` above 0 the
// host's input switches between stereo and mono every that many blocks.
class CPacedAudio {
public:
    // `automate`, when given, adds the host's changes of each block.
    using Automation = std::function<void(CHostParamChanges&, int64_t block)>;

    CPacedAudio(CProcessRig& process, vst::IAudioProcessor* processor, int32_t blockSize, int32_t warmUp = 8,
                int32_t monoEvery = 0, Automation automate = {})
        : m_process(process),
          m_processor(processor),
          m_blockSize(blockSize),
          m_warmUp(warmUp),
          m_monoEvery(monoEvery),
          m_automate(std::move(automate)) {}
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
    void echo(const std::vector<CHostCall>& calls) { m_echoes.take(calls); }

    rtcount::Counts counts;
    // Waits in the kernel inside the counted blocks.
    int64_t sleeps = 0;
    int64_t blocks = 0;
    // Every block run so far, the first ones too.
    std::atomic<int64_t> done{0};
    bool failed = false;

private:
    void run() {
        const Clock::time_point start = Clock::now();
        int64_t frames = 0;
        int64_t index = 0;
        // The host's side of a block (its queues, the pace) is not counted.
        auto block = [&](bool counted) {
            if (m_monoEvery > 0) m_process.inBus.numChannels = frames / m_blockSize / m_monoEvery % 2 ? 1 : 2;
            m_echoes.queueInto(*m_process.changes);
            if (m_automate) m_automate(*m_process.changes, index);
            ++index;
            const int64_t before = threadSleeps();
            {
                rtcount::Armed armed;
                if (m_process.process(m_processor, m_blockSize) != vst::kResultOk) failed = true;
                if (counted) counts += armed.counts();
            }
            if (counted) sleeps += threadSleeps() - before;
            done.store(index);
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
    CProcessRig& m_process;
    vst::IAudioProcessor* m_processor;
    int32_t m_blockSize;
    int32_t m_warmUp;
    int32_t m_monoEvery;
    Automation m_automate;
    CHostEchoes m_echoes;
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
// at 48 kHz, the editor's edits handed back in the next block as hosts do:
// the blocks from the first choice on allocate, wait and touch files never.
TEST_F(HostStartRealtime, ProgramsFromTheEditorsMenuKeepBlocksQuiet) {
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    double ms = 0.0;
    ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
    CObject* list = findInputObject(rig.renderer(), "ui.main-window.c.title-bar.button-presets.dynlist-presets");
    ASSERT_NE(list, nullptr);
    vst::ProgramListInfo info{};
    ASSERT_EQ(rig.plugin.units->getProgramListInfo(0, info), vst::kResultOk);
    ASSERT_GT(info.programCount, 1);
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, 256, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    CPacedAudio audio(process, rig.plugin.processor, 256);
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

// "Meterin" automation as a host plays it, a point in every block, moving to
// another metering type every second of audio, with the editor open at 256
// frames and 48 kHz: the blocks allocate, wait and touch files never, and
// late in each type's second of audio the output meter's level shows the
// signal.
TEST_F(HostStartRealtime, MeteringTypeAutomationKeepsBlocksQuietAndMetersLive) {
    constexpr int32_t kFrames = 256;
    constexpr int64_t kBlocksPerType = int64_t(kRate / kFrames);
    const std::string level = "ui.main-window.c.meters.meter-area.out-box.readings.level.value";
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    double ms = 0.0;
    ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
    CInputReplayer input(rig);
    vst::IEditController* controller = rig.plugin.controller;
    vst::ParameterInfo meter{};
    for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
        vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == vst::kResultTrue && narrow(info.title, 128) == "Meterin")
            meter = info;
    }
    // Four of its types from across the range, as the host names them:
    // level and loudness scales both.
    std::vector<double> every;
    std::string last;
    for (int i = 0; i <= 1000; ++i) {
        vst::String128 name{};
        ASSERT_EQ(controller->getParamStringByValue(meter.id, i / 1000.0, name), vst::kResultOk);
        if (narrow(name, 128) != last) every.push_back(i / 1000.0);
        last = narrow(name, 128);
    }
    ASSERT_GT(every.size(), 4u);
    std::vector<double> types;
    for (size_t k = 0; k < 4; ++k) types.push_back(every[k * (every.size() - 1) / 3]);
    std::string text;
    ASSERT_EQ(takeMessage(input.shownText(level, &text)), "");
    const CHostAudio signal = makeDefaultSignal(kRate, 48000);
    CProcessRig process(signal, kFrames, false);
    ASSERT_EQ(takeMessage(process.start(rig.plugin.processor, rig.plugin.component)), "");
    const vst::ParamID id = meter.id;
    CPacedAudio audio(process, rig.plugin.processor, kFrames, 8, 0,
                      [id, &types](CHostParamChanges& changes, int64_t block) {
                          vst::int32 index = 0;
                          const size_t type = size_t(block / kBlocksPerType) % types.size();
                          changes.queue(id).addPoint(0, types[type], index);
                      });
    audio.start();
    // The meter is read once the audio has played 80 and 95 % of each type's
    // blocks (the loop turning every 10 ms meanwhile), whatever the pace.
    std::vector<std::string> shown;
    for (int64_t type = 0; type < int64_t(types.size()); ++type)
        for (int64_t mark : {kBlocksPerType * 4 / 5, kBlocksPerType * 19 / 20}) {
            const int64_t at = type * kBlocksPerType + mark;
            // Far beyond the real-time second: audio that stopped.
            for (int turn = 0; turn < 6000 && audio.done.load() < at; ++turn) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                rig.turn(0.01);
            }
            ASSERT_GE(audio.done.load(), at) << "the audio stopped";
            ASSERT_EQ(takeMessage(input.shownText(level, &text)), "");
            // A reading after the next type began (a main thread held up
            // meanwhile) does not count.
            if (audio.done.load() < (type + 1) * kBlocksPerType) shown.push_back(text);
        }
    stopAndExpectQuiet(audio, process);
    EXPECT_GT(audio.blocks, 100);
    for (const std::string& t : shown) EXPECT_EQ(t.find("inf"), std::string::npos) << t;
}

}  // namespace

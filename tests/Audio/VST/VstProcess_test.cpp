// The plug-in instance as audio processor: sampling of the host's parameter
// queues, tempo, early returns, the side chain, silence flags, sample formats
// and allocation-free steady blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/VstTestInstance.h"
#include "platform/MainLoop.h"

namespace {

using namespace qel;
using namespace qel::vst;
using qel::host::CHostParamChanges;
using qel::host::CHostParamQueue;
using qel::vsttest::CProjectAttr;
using qel::vsttest::VstInstanceTest;

constexpr int32 kFrames = 256;

// Records the host parameter events that reach the block driver.
class CRecordingWrapper : public CAudioWrapperVST3 {
public:
    std::vector<CAudioWrapperEvent> events;
    using CAudioWrapperVST3::onLatencyChanged;

protected:
    void onExtParamEvent(const CAudioWrapperEvent& event) override {
        events.push_back(event);
        CAudioWrapperVST3::onExtParamEvent(event);
    }
};

// Planar host buffers of one block: a stereo main input (a sine), an
// optional stereo side chain and a stereo output.
template <class T>
struct CBlock {
    std::vector<T> in[2], sc[2], out[2];
    T* inPtr[2];
    T* scPtr[2];
    T* outPtr[2];
    AudioBusBuffers inputs[2]{};
    AudioBusBuffers outputs[1]{};
    ProcessData data{};

    explicit CBlock(int32 frames, bool sidechain = false) {
        for (int c = 0; c < 2; ++c) {
            in[c].resize(size_t(frames));
            sc[c].assign(size_t(frames), T(0.1));
            out[c].assign(size_t(frames), std::numeric_limits<T>::quiet_NaN());
            for (int32 i = 0; i < frames; ++i) in[c][size_t(i)] = T(0.5 * std::sin(0.03 * i + c));
            inPtr[c] = in[c].data();
            scPtr[c] = sc[c].data();
            outPtr[c] = out[c].data();
        }
        inputs[0].numChannels = 2;
        inputs[1].numChannels = 2;
        outputs[0].numChannels = 2;
        setPointers(inputs[0], inPtr);
        setPointers(inputs[1], scPtr);
        setPointers(outputs[0], outPtr);
        data.processMode = kRealtime;
        data.symbolicSampleSize = sizeof(T) == 8 ? kSample64 : kSample32;
        data.numSamples = frames;
        data.numInputs = sidechain ? 2 : 1;
        data.numOutputs = 1;
        data.inputs = inputs;
        data.outputs = outputs;
    }
    static void setPointers(AudioBusBuffers& b, float** p) { b.channelBuffers32 = p; }
    static void setPointers(AudioBusBuffers& b, double** p) { b.channelBuffers64 = p; }
    bool outputWritten() const { return !std::isnan(out[0].front()) && !std::isnan(out[1].back()); }
};

class VstProcess : public VstInstanceTest {
protected:
    CRecordingWrapper* openRecording() {
        drop();
        auto* r = new CRecordingWrapper();
        w = r;
        EXPECT_EQ(w->initialize(host), kResultOk);
        w->setComponentHandler(handler);
        ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
        EXPECT_EQ(w->setupProcessing(setup), kResultOk);
        EXPECT_EQ(w->setProcessing(true), kResultOk);
        return r;
    }
};

// At most 32 points per queue: point floor(j n / m) for j < m - 1, then the last.
TEST_F(VstProcess, QueueSampling) {
    std::vector<int32> hundred = {0,  3,  6,  9,  12, 15, 18, 21, 25, 28, 31, 34, 37, 40, 43, 46,
                                  50, 53, 56, 59, 62, 65, 68, 71, 75, 78, 81, 84, 87, 90, 93, 99};
    std::vector<int32> thirtyThree, thirtyTwo;
    for (int32 i = 0; i <= 30; ++i) thirtyThree.push_back(i);
    thirtyThree.push_back(32);
    for (int32 i = 0; i < 32; ++i) thirtyTwo.push_back(i);
    const struct {
        int32 n;
        std::vector<int32> points;
    } cases[] = {{0, {}}, {1, {0}}, {32, thirtyTwo}, {33, thirtyThree}, {100, hundred}};
    CRecordingWrapper* r = openRecording();
    for (const auto& c : cases) {
        auto* changes = new CHostParamChanges();
        // Point i at offset i with value i / 1000, on parameter 0; a queue
        // of an id outside the parameters and the program's make no event.
        for (int32 i = 0; i < c.n; ++i) changes->queue(0).points.push_back({i, i / 1000.0});
        changes->queue(0);
        changes->queue(999).points.push_back({0, 0.5});
        changes->queue(7).points.push_back({0, 0.5});
        CBlock<float> block(kFrames);
        block.data.inputParameterChanges = changes;
        r->events.clear();
        ASSERT_EQ(w->process(block.data), kResultOk);
        std::vector<int32> got;
        for (const CAudioWrapperEvent& e : r->events) {
            EXPECT_EQ(e.index, 0) << c.n;
            EXPECT_EQ(e.kind, CAudioWrapperEvent::kParamChange);
            EXPECT_EQ(e.offset, int32(std::lround(e.value * 1000.0))) << c.n;
            got.push_back(e.offset);
        }
        EXPECT_EQ(got, c.points) << c.n << " points";
        changes->release();
    }

    // A point the host cannot give is skipped.
    auto* changes = new CHostParamChanges();
    for (int32 i = 0; i < 3; ++i) changes->queue(1).points.push_back({i * 10, 0.25 * i});
    changes->queue(1).failing = {1};
    CBlock<float> block(kFrames);
    block.data.inputParameterChanges = changes;
    r->events.clear();
    ASSERT_EQ(w->process(block.data), kResultOk);
    ASSERT_EQ(r->events.size(), 2u);
    EXPECT_EQ(r->events[0].offset, 0);
    EXPECT_EQ(r->events[1].offset, 20);
    changes->release();
}

TEST_F(VstProcess, TempoOnlyWhenValid) {
    CProjectAttr bpm("use-host-bpm", "true");
    openRecording();
    const double before = w->getHostBpm();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        bool context;
        uint32 state;
        double tempo;
        bool taken;
    } cases[] = {
        {"no context", false, ProcessContext::kTempoValid, 100.0, false},
        {"flag off", true, ProcessContext::kPlaying, 100.0, false},
        {"NaN", true, ProcessContext::kTempoValid, nan, false},
        {"zero", true, ProcessContext::kTempoValid, 0.0, false},
        {"negative", true, ProcessContext::kTempoValid, -5.0, false},
        {"infinite", true, ProcessContext::kTempoValid, std::numeric_limits<double>::infinity(), false},
        {"valid", true, ProcessContext::kTempoValid | ProcessContext::kPlaying, 120.0, true},
    };
    for (const auto& c : cases) {
        CBlock<float> block(64);
        ProcessContext ctx{};
        ctx.state = c.state;
        ctx.tempo = c.tempo;
        ctx.sampleRate = 48000.0;
        block.data.processContext = c.context ? &ctx : nullptr;
        ASSERT_EQ(w->process(block.data), kResultOk) << c.name;
        EXPECT_EQ(w->getHostBpm(), c.taken ? c.tempo : before) << c.name;
    }
}

// Without buses, buffers or samples nothing is processed; the call's changes
// apply in it (hosts flush changes so), and none waits for the next block.
TEST_F(VstProcess, EarlyReturnsAndNullBuffers) {
    CRecordingWrapper* r = openRecording();
    const struct {
        const char* name;
        void (*spoil)(CBlock<float>&);
    } cases[] = {
        {"no inputs", [](CBlock<float>& b) { b.data.numInputs = 0; }},
        {"no outputs", [](CBlock<float>& b) { b.data.numOutputs = 0; }},
        {"null inputs", [](CBlock<float>& b) { b.data.inputs = nullptr; }},
        {"null outputs", [](CBlock<float>& b) { b.data.outputs = nullptr; }},
        {"null input pointers", [](CBlock<float>& b) { b.inputs[0].channelBuffers32 = nullptr; }},
        {"null output pointers", [](CBlock<float>& b) { b.outputs[0].channelBuffers32 = nullptr; }},
        {"input of 0 channels", [](CBlock<float>& b) { b.inputs[0].numChannels = 0; }},
        {"0 samples", [](CBlock<float>& b) { b.data.numSamples = 0; }},
    };
    for (const auto& c : cases) {
        auto* changes = new CHostParamChanges();
        changes->queue(0).points.push_back({5, 0.75});
        CBlock<float> block(kFrames);
        block.data.inputParameterChanges = changes;
        c.spoil(block);
        r->events.clear();
        EXPECT_EQ(w->process(block.data), kResultOk) << c.name;
        ASSERT_EQ(r->events.size(), 1u) << c.name;
        EXPECT_EQ(r->events[0].value, 0.75) << c.name;
        EXPECT_FALSE(block.outputWritten()) << c.name;

        r->events.clear();
        CBlock<float> next(kFrames);
        EXPECT_EQ(w->process(next.data), kResultOk) << c.name;
        EXPECT_TRUE(r->events.empty()) << c.name;
        EXPECT_TRUE(next.outputWritten()) << c.name;
        changes->release();
    }
    // Null parameter changes are fine.
    CBlock<float> block(kFrames);
    EXPECT_EQ(w->process(block.data), kResultOk);
    EXPECT_TRUE(block.outputWritten());
    // Null sample pointers of single channels are silence in, nothing out.
    CBlock<float> holes(kFrames);
    holes.inPtr[1] = nullptr;
    holes.outPtr[0] = nullptr;
    EXPECT_EQ(w->process(holes.data), kResultOk);
    EXPECT_TRUE(std::isnan(holes.out[0][0]));
    EXPECT_FALSE(std::isnan(holes.out[1][0]));
}

TEST_F(VstProcess, SilentSidechainCountsAsAbsent) {
    openRecording();
    const struct {
        const char* name;
        bool sidechain;
        uint64 silence;
        bool nullPointer;
        int32 inputs, sidechainCount;
    } cases[] = {
        {"no side chain", false, 0, false, 2, 0},       {"active", true, 0, false, 4, 2},
        {"one channel silent", true, 0x1, false, 4, 2}, {"all silent", true, 0x3, false, 2, 0},
        {"active again", true, 0x2, false, 4, 2},       {"null channel", true, 0, true, 2, 0},
    };
    for (const auto& c : cases) {
        CBlock<float> block(kFrames, c.sidechain);
        block.inputs[1].silenceFlags = c.silence;
        if (c.nullPointer) block.scPtr[1] = nullptr;
        ASSERT_EQ(w->process(block.data), kResultOk) << c.name;
        EXPECT_EQ(w->getInputChannelCount(), c.inputs) << c.name;
        EXPECT_EQ(w->getSidechainChannelCount(), c.sidechainCount) << c.name;
        EXPECT_TRUE(block.outputWritten()) << c.name;
    }
}

TEST_F(VstProcess, OutputSilenceFlagsCleared) {
    openRecording();
    CBlock<float> block(kFrames);
    block.outputs[0].silenceFlags = 0x3;
    block.inputs[0].silenceFlags = 0x3;
    ASSERT_EQ(w->process(block.data), kResultOk);
    EXPECT_EQ(block.outputs[0].silenceFlags, 0u);
    EXPECT_EQ(block.inputs[0].silenceFlags, 0x3u);
}

// The same signal in 32 and 64 bits gives the same output.
TEST_F(VstProcess, Formats32And64GiveTheSameOutput) {
    openRecording();
    std::vector<float> out32[2];
    for (int i = 0; i < 4; ++i) {
        CBlock<float> block(kFrames);
        ASSERT_EQ(w->process(block.data), kResultOk);
        if (i == 3)
            for (int c = 0; c < 2; ++c) out32[c] = block.out[c];
    }
    openRecording();
    for (int i = 0; i < 4; ++i) {
        CBlock<double> block(kFrames);
        ASSERT_EQ(w->process(block.data), kResultOk);
        if (i < 3) continue;
        for (int c = 0; c < 2; ++c)
            for (int32 s = 0; s < kFrames; ++s)
                ASSERT_NEAR(block.out[c][size_t(s)], out32[c][size_t(s)], 1e-6) << c << " " << s;
    }
}

// Two host threads switch processing on and off every 0.2 ms while a third
// runs blocks: nothing breaks, and every block's output is its input, through
// the graph or passed by while a switch holds it.
TEST_F(VstProcess, ProcessingSwitchedFromOtherThreadsDuringBlocks) {
    openRecording();
    std::atomic<bool> switching{true};
    std::atomic<int> blocks{0}, wrong{0};
    std::thread audio([&] {
        CBlock<float> block(kFrames);
        while (switching || blocks < 50) {
            if (w->process(block.data) != kResultOk) ++wrong;
            for (int c = 0; c < 2; ++c)
                if (block.out[c] != block.in[c]) ++wrong;
            ++blocks;
        }
    });
    std::thread switchers[2];
    for (int t = 0; t < 2; ++t)
        switchers[t] = std::thread([&, t] {
            for (int i = 0; i < 300; ++i) {
                EXPECT_EQ(w->setProcessing((i + t) % 2 == 0), kResultOk);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (auto& t : switchers) t.join();
    EXPECT_EQ(w->setProcessing(true), kResultOk);
    switching = false;
    audio.join();
    EXPECT_EQ(wrong, 0) << "of " << blocks << " blocks";
}

// After warm-up, blocks with host automation, a tempo ramp and a switch to
// offline allocate nothing; the main loop's drain brings the host records up
// to date.
TEST_F(VstProcess, SteadyBlocksDoNotAllocate) {
    CProjectAttr bpm("use-host-bpm", "true");
    openRecording();
    auto* changes = new CHostParamChanges();
    CHostParamQueue& q = changes->queue(0);
    q.points.reserve(8);
    CBlock<float> block(512);
    ProcessContext ctx{};
    ctx.state = ProcessContext::kTempoValid;
    block.data.processContext = &ctx;
    block.data.inputParameterChanges = changes;
    auto run = [&](int i) {
        q.points.clear();
        q.points.push_back({0, (i % 7) / 10.0});
        q.points.push_back({200, (i % 5) / 10.0});
        ctx.tempo = 100.0 + i * 0.01;
        block.data.processMode = i >= 1200 ? kOffline : kRealtime;
        EXPECT_EQ(w->process(block.data), kResultOk);
        static_cast<CRecordingWrapper*>(w)->events.clear();
    };
    static_cast<CRecordingWrapper*>(w)->events.reserve(64);
    for (int i = 0; i < 200; ++i) run(i);
    const int64_t before = alloccount::threadCount();
    for (int i = 0; i < 2000; ++i) run(i);
    EXPECT_EQ(alloccount::threadCount() - before, 0);
    EXPECT_TRUE(block.outputWritten());
    changes->release();

    // In the main-thread role, so that a drain the loop thread is running
    // has finished before the records are read.
    platform::CMainThreadGuard role;
    CAudioParamCollector* pc = w->getParamCollector();
    pc->drainAudioSide();
    auto valueOf = [pc](const char* name) {
        CAudioParam* p = pc->findParam(CString("plugin.modMain.").concat(name));
        if (!p) return std::nan("");
        CAudioParamLock lock(p, nullptr);
        return p->getStorage().getValue(0, 0, 0);
    };
    EXPECT_EQ(valueOf("host-bpm"), 100.0 + 1999 * 0.01);
    EXPECT_EQ(valueOf("host-offline"), 1.0);
    EXPECT_EQ(valueOf("host-oversampling-mode"), double(w->getOversamplingMode()));
}

// A program in the block's queue: its last point, in reach, is loaded by the
// next drain and not reported back to the host; out of reach it is ignored.
TEST_F(VstProcess, QueuedProgramLoadsOnTheNextDrain) {
    openRecording();
    CAudioParamRegistry* registry = w->getParamRegistry();
    const int32 count = registry->getProgramCount();
    ASSERT_GT(count, 2);
    const double step = 1.0 / (count - 1);
    const struct {
        std::vector<double> points;
        int32 program;  // current after the drain
    } cases[] = {{{step}, 1},         {{step, 2 * step}, 2},      {{0.0}, 0}, {{1.0}, count - 1}, {{1.5}, count - 1},
                 {{-1.0}, count - 1}, {{std::nan("")}, count - 1}};
    for (const auto& c : cases) {
        auto* changes = new CHostParamChanges();
        for (size_t i = 0; i < c.points.size(); ++i) changes->queue(999).points.push_back({int32(i * 10), c.points[i]});
        CBlock<float> block(kFrames);
        block.data.inputParameterChanges = changes;
        handler->takeCalls();
        ASSERT_EQ(w->process(block.data), kResultOk);
        changes->release();
        EXPECT_TRUE(static_cast<CRecordingWrapper*>(w)->events.empty());
        platform::CMainThreadGuard role;
        w->getParamCollector()->drainAudioSide();
        EXPECT_EQ(registry->getCurrentProgram(), c.program) << c.points.back();
        EXPECT_DOUBLE_EQ(w->getParamNormalized(999), c.program * step) << c.points.back();
        for (const auto& call : handler->takeCalls()) EXPECT_NE(call.id, 999) << call.what;
    }
}

// A latency change flagged on the audio side reaches the record on the next
// drain; a query by the host in between wins in the record and, after the
// drain, in the audio copy too.
TEST_F(VstProcess, AudioSideLatencyFlagFollowsTheQuery) {
    const struct {
        bool queried;
        double value;
    } cases[] = {{false, 1.0}, {true, 0.0}};
    for (const auto& c : cases) {
        CRecordingWrapper* r = openRecording();
        CBlock<float> block(64);
        CAudioParamCollector* pc = w->getParamCollector();
        CAudioParam* flag = pc->findParam(CString("plugin.modMain.host-latency-change"));
        ASSERT_NE(flag, nullptr);
        // In the main thread's role, which the loop thread's own drains take.
        auto drain = [pc] {
            platform::CMainThreadGuard role;
            pc->drainAudioSide();
        };
        EXPECT_EQ(w->process(block.data), kResultOk);
        w->getLatencySamples();
        drain();
        r->onLatencyChanged(true);
        if (c.queried) w->getLatencySamples();
        EXPECT_EQ(w->process(block.data), kResultOk);
        drain();
        EXPECT_EQ(w->process(block.data), kResultOk);
        EXPECT_EQ(w->isLatencyReported(), c.queried);
        CAudioParamLock lock(flag, nullptr);
        EXPECT_EQ(flag->getStorage().getValue(0, 0, 0), c.value) << c.queried;
        EXPECT_EQ(flag->getAudioStorage().getValue(0, 0, 0), c.value) << c.queried;
    }
}

}  // namespace

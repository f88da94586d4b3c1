// Which thread the instance calls the host on, and host calls from other
// threads meeting the loop's passes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CVstLoopDriver.h"
#include "Core/CUpdateNotifier.h"
#include "VstTestInstance.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/Sanitizers.h"

namespace qel {
namespace vsttest {
namespace {

using vst::CVstLoopDriver;

// What getState of `instance` writes.
std::vector<uint8_t> stateBytes(vst::CAudioWrapperVST3* instance) {
    auto* state = new host::CHostMemoryStream();
    EXPECT_EQ(instance->getState(state), vst::kResultOk);
    std::vector<uint8_t> bytes = state->data;
    state->release();
    return bytes;
}

class VstThreadsTest : public VstInstanceTest {
protected:
    template <class Pred>
    static bool waitFor(Pred pred) {
        for (int i = 0; i < 400 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pred();
    }
    // The thread that runs the main loop's passes now.
    static std::thread::id loopThread() {
        std::atomic<bool> done{false};
        std::thread::id id;
        struct CProbe {
            std::atomic<bool>* done;
            std::thread::id* id;
        } probe{&done, &id};
        platform::mainLoop().post(
            [](void* p) {
                auto* probe = static_cast<CProbe*>(p);
                *probe->id = std::this_thread::get_id();
                *probe->done = true;
            },
            &probe);
        EXPECT_TRUE(waitFor([&] { return done.load(); }));
        return id;
    }
    // A block of `frames` silent frames (in place) with `changes` (or none).
    struct CBlock {
        std::vector<float> buffer[2];
        float* channels[2];
        vst::AudioBusBuffers in{}, out{};
        vst::ProcessData data{};
        CBlock(host::CHostParamChanges* changes, int32 frames) {
            for (auto& b : buffer) b.assign(kBlock, 0.0f);
            channels[0] = buffer[0].data();
            channels[1] = buffer[1].data();
            in.numChannels = out.numChannels = 2;
            in.channelBuffers32 = out.channelBuffers32 = channels;
            data.numSamples = frames;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &in;
            data.outputs = &out;
            data.inputParameterChanges = changes;
        }
    };
    // One block of `frames` silent frames with `changes` (or none) on a
    // thread of its own, as the host's audio thread.
    void processOnAudio(host::CHostParamChanges* changes, int32 frames = kBlock) {
        CBlock block(changes, frames);
        std::thread audio([&] { EXPECT_EQ(w->process(block.data), vst::kResultOk); });
        audio.join();
    }
    // An instance processing 512-frame blocks.
    void openProcessing() {
        open();
        vst::ProcessSetup setup{vst::kRealtime, vst::kSample32, kBlock, 48000.0};
        ASSERT_EQ(w->setupProcessing(setup), vst::kResultOk);
        ASSERT_EQ(w->setProcessing(true), vst::kResultOk);
    }
    // "Meterin" (parameter 0) as the audio side meters with it.
    double audioMeterin() {
        CAudioParam* p = w->getParamCollector()->findParam(CString("plugin.modMain.modTESK.outmeter-type"));
        return p->getAudioStorage().getValue(0, 0, 0) / 13.0;
    }
    // The main side's current program is `program` (false after 2 s).
    bool waitForProgram(int32 program) {
        return waitFor([&] {
            std::atomic<int32> current{-1};
            platform::mainLoop().call([&] { current = w->getParamRegistry()->getCurrentProgram(); });
            return current == program;
        });
    }
    static constexpr int32 kBlock = 512;

    struct CPoint {
        vst::ParamID id;
        int32 offset;
        double value;
    };
    // processOnAudio with these points.
    void processPoints(const std::vector<CPoint>& points, int32 frames = kBlock) {
        auto* changes = new host::CHostParamChanges();
        for (const CPoint& p : points) changes->queue(p.id).points.push_back({p.offset, p.value});
        processOnAudio(changes, frames);
        changes->release();
    }
    double programValue(int32 program) { return w->getProgramParameter()->toNormalized(program); }
    // Once the main side loaded `program`: the controller reports it, and
    // "Meterin" is `meterin` in the controller and on the audio side.
    void expectProgramAndMeterin(int32 program, double meterin, const std::string& where) {
        ASSERT_TRUE(waitForProgram(program)) << where;
        settle();
        EXPECT_NEAR(w->getParamNormalized(0), meterin, 1e-9) << where;
        EXPECT_EQ(w->getParamNormalized(999), programValue(program)) << where;
        processOnAudio(nullptr);
        EXPECT_NEAR(audioMeterin(), meterin, 1e-9) << where;
    }
    // A turn of the main loop takes what the blocks sent; the host's next
    // call on its thread makes the calls queued for it.
    void settle() {
        platform::mainLoop().call([&] { w->getParamCollector()->drainAudioSide(); });
        w->getParamNormalized(0);
    }
    std::vector<uint8_t> savedState() { return stateBytes(w); }

    // Host edits released on a thread that is neither the host's UI thread
    // nor the loop's, in the main-thread role as an interface tree would be.
    void editFromWorker(const std::vector<double>& values) {
        std::thread worker([&] {
            platform::CMainThreadGuard role;
            for (double v : values) w->updateHostParam(0, v);
        });
        worker.join();
    }
};

// Each call on the host's thread, an edit inside its begin and end: the
// brackets the calls show, or -1 at the first call out of place.
int bracketedEdits(const std::vector<host::CHostCall>& calls, std::thread::id hostThread) {
    int edits = 0;
    std::vector<vst::int32> open;
    for (const auto& c : calls) {
        if (c.thread != hostThread) return -1;
        if (c.what == "begin") {
            open.push_back(c.id);
        } else if (c.what == "end") {
            auto it = std::find(open.begin(), open.end(), c.id);
            if (it == open.end()) return -1;
            open.erase(it);
        } else if (c.what == "perform") {
            if (std::find(open.begin(), open.end(), c.id) == open.end()) return -1;
            ++edits;
        }
    }
    return open.empty() ? edits : -1;
}

std::vector<double> performedValues(const std::vector<host::CHostCall>& calls) {
    std::vector<double> values;
    for (const auto& c : calls)
        if (c.what == "perform") values.push_back(c.value);
    return values;
}

// With no host run loop, edits released on another thread wait for the
// host's next call on its own thread, and reach it in order, bracketed.
TEST_F(VstThreadsTest, EditsFromAnotherThreadWaitForTheHostsNextCall) {
    open();
    handler->takeCalls();
    ASSERT_NE(loopThread(), std::this_thread::get_id());

    editFromWorker({0.25, 0.5, 0.75});
    loopThread();  // a pass of the loop's own thread ran meanwhile
    EXPECT_TRUE(handler->takeCalls().empty());
    w->getParamNormalized(0);
    std::vector<host::CHostCall> calls = handler->takeCalls();
    EXPECT_EQ(bracketedEdits(calls, std::this_thread::get_id()), 3);
    EXPECT_EQ(performedValues(calls), (std::vector<double>{0.25, 0.5, 0.75}));

    // On the host's own UI thread an edit goes out at once.
    {
        platform::CMainThreadGuard role;
        w->updateHostParam(0, 0.5);
    }
    calls = handler->takeCalls();
    EXPECT_EQ(bracketedEdits(calls, std::this_thread::get_id()), 1);
}

// Programs chosen in the blocks' parameter queue, with no editor and no host
// run loop: the loop's thread loads them, and the metering type's edits reach
// the host only at its next call on its thread, bracketed.
TEST_F(VstThreadsTest, ProgramsFromTheBlocksReachTheHostOnItsThread) {
    ASSERT_NO_FATAL_FAILURE(openProcessing());
    handler->takeCalls();
    const int32 count = w->getParamRegistry()->getProgramCount();
    ASSERT_GT(count, 1);
    int edits = 0;
    for (int32 program = 1; program < count && program <= 8; ++program) {
        auto* changes = new host::CHostParamChanges();
        changes->queue(vst::ParamID(999)).points.push_back({0, w->getProgramParameter()->toNormalized(program)});
        processOnAudio(changes);
        changes->release();
        // The loop's thread loads the program.
        ASSERT_TRUE(waitForProgram(program));
        EXPECT_TRUE(handler->takeCalls().empty()) << program;
        w->getParamNormalized(0);
        const int n = bracketedEdits(handler->takeCalls(), std::this_thread::get_id());
        EXPECT_GE(n, 0) << program;
        edits += n;
    }
    EXPECT_GT(edits, 0);
}

// The metering type ("Meterin", parameter 0) of each program, as loading it
// into an instance of its own shows.
std::vector<double> meterinOfPrograms(host::CHostApplication* host) {
    vst::CAudioWrapperVST3* ref = vst::CAudioWrapperVST3::create();
    EXPECT_EQ(ref->initialize(host), vst::kResultOk);
    std::vector<double> values;
    const int32 count = ref->getParamRegistry()->getProgramCount();
    for (int32 program = 0; program < count; ++program) {
        ref->setParamNormalized(999, ref->getProgramParameter()->toNormalized(program));
        values.push_back(ref->getParamNormalized(0));
    }
    ref->terminate();
    ref->release();
    return values;
}

// "Meterin" as an instance that takes `state` reads it.
double meterinOfState(host::CHostApplication* host, const std::vector<uint8_t>& state) {
    vst::CAudioWrapperVST3* other = vst::CAudioWrapperVST3::create();
    EXPECT_EQ(other->initialize(host), vst::kResultOk);
    auto* in = new host::CHostMemoryStream();
    in->data = state;
    EXPECT_EQ(other->setState(in), vst::kResultOk);
    in->release();
    const double v = other->getParamNormalized(0);
    other->terminate();
    other->release();
    return v;
}

// A program in a block's queue and "Meterin" automation: the main side loads
// the program after the blocks (no host run loop: the loop's own thread), and
// what the host sent after the program stays, unreported, in the audio side's
// copy and in the saved state; automation before the program in its block
// gives way to it.
TEST_F(VstThreadsTest, HostValuesSentAfterAProgramWin) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    const int32 count = int32(programValues.size());
    ASSERT_GT(count, 1);
    struct CAt {
        int32 block, offset;
    };
    const struct {
        const char* what;
        CAt program;
        std::vector<CAt> automation;
        bool hostWins;
    } cases[] = {{"after the program in its block", {0, 0}, {{0, 256}}, true},
                 {"at the program's sample", {0, 0}, {{0, 0}}, true},
                 {"in the next block", {0, 0}, {{1, 0}}, true},
                 {"five blocks later", {0, 0}, {{5, 128}}, true},
                 {"the same value before and after the program", {1, 0}, {{0, 64}, {1, 256}}, true},
                 {"before the program in its block", {0, 384}, {{0, 0}}, false}};
    // A metering type other than the program's (13 steps).
    auto hostValueFor = [&](int32 program) { return programValues[size_t(program)] < 0.5 ? 10.0 / 13.0 : 3.0 / 13.0; };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(openProcessing());
        int32 blocks = c.program.block + 1;
        for (const CAt& a : c.automation) blocks = std::max(blocks, a.block + 1);
        for (int32 program = 1; program < count && program <= 8; ++program) {
            const double programValue = programValues[size_t(program)];
            const double hostValue = hostValueFor(program);
            w->getParamNormalized(0);
            handler->takeCalls();
            {
                // The main side runs only once every block is in.
                platform::CMainThreadGuard role;
                for (int32 block = 0; block < blocks; ++block) {
                    auto* changes = new host::CHostParamChanges();
                    if (block == c.program.block)
                        changes->queue(vst::ParamID(999))
                            .points.push_back({c.program.offset, w->getProgramParameter()->toNormalized(program)});
                    for (const CAt& a : c.automation)
                        if (a.block == block) changes->queue(0).points.push_back({a.offset, hostValue});
                    processOnAudio(changes);
                    changes->release();
                }
            }
            const std::string where = std::string(c.what) + ", program " + std::to_string(program);
            ASSERT_TRUE(waitForProgram(program)) << where;
            const double expected = c.hostWins ? hostValue : programValue;
            EXPECT_NEAR(w->getParamNormalized(0), expected, 1e-9) << where;
            if (c.hostWins)
                for (const auto& call : handler->takeCalls())
                    if (call.id == 0) ADD_FAILURE() << where << ": " << call.what << " " << call.value;
            // The next block meters with it.
            processOnAudio(nullptr);
            EXPECT_NEAR(audioMeterin(), expected, 1e-9) << where;
            auto* state = new host::CHostMemoryStream();
            ASSERT_EQ(w->getState(state), vst::kResultOk);
            EXPECT_NEAR(meterinOfState(host, state->data), expected, 1e-9) << where;
            state->release();
        }
        // Program 0, left for program 1, kept what the host sent before program 1.
        bool sentBefore = false;
        for (const CAt& a : c.automation)
            sentBefore =
                sentBefore || a.block < c.program.block || (a.block == c.program.block && a.offset < c.program.offset);
        ASSERT_EQ(w->setParamNormalized(999, 0.0), vst::kResultOk);
        EXPECT_NEAR(w->getParamNormalized(0), sentBefore ? hostValueFor(1) : programValues[0], 1e-9) << c.what;
    }
}

// "Meterin" automation in a block, then a program the host chooses on its
// thread before the main side took the automation: the program comes later
// and wins, in the controller, on the audio side and in the saved state.
TEST_F(VstThreadsTest, AutomationBeforeAProgramTheHostChoosesGivesWay) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    const int32 count = int32(programValues.size());
    ASSERT_GT(count, 1);
    ASSERT_NO_FATAL_FAILURE(openProcessing());
    for (int32 program = 1; program < count && program <= 8; ++program) {
        const double programValue = programValues[size_t(program)];
        const double hostValue = programValue < 0.5 ? 10.0 / 13.0 : 3.0 / 13.0;
        {
            // No drain between the block and the host's choice.
            platform::CMainThreadGuard role;
            auto* changes = new host::CHostParamChanges();
            changes->queue(0).points.push_back({128, hostValue});
            processOnAudio(changes);
            changes->release();
            ASSERT_EQ(w->setParamNormalized(999, w->getProgramParameter()->toNormalized(program)), vst::kResultOk);
            w->getParamCollector()->drainAudioSide();
        }
        processOnAudio(nullptr);
        EXPECT_NEAR(w->getParamNormalized(0), programValue, 1e-9) << program;
        EXPECT_NEAR(audioMeterin(), programValue, 1e-9) << program;
        auto* state = new host::CHostMemoryStream();
        ASSERT_EQ(w->getState(state), vst::kResultOk);
        EXPECT_NEAR(meterinOfState(host, state->data), programValue, 1e-9) << program;
        state->release();
    }
}

// The state of a new instance that chose `program`, then set "Meterin" to
// `meterin` when given.
std::vector<uint8_t> stateOf(host::CHostApplication* host, int32 program, double meterin = -1.0) {
    vst::CAudioWrapperVST3* other = vst::CAudioWrapperVST3::create();
    EXPECT_EQ(other->initialize(host), vst::kResultOk);
    other->setParamNormalized(999, other->getProgramParameter()->toNormalized(program));
    if (meterin >= 0.0) other->setParamNormalized(0, meterin);
    const std::vector<uint8_t> bytes = stateBytes(other);
    other->terminate();
    other->release();
    return bytes;
}

// "Meterin" at 5/13, program 1 at offset 0 of a block, "Meterin" 7/13 at
// offset 0 of the next; then, before the main side took either (the host's
// run loop has not turned, or our loop's thread waits), a later action on the
// host's UI thread: a state holding "Meterin" 11/13, or another program. The
// later action wins in the controller, on the audio side and in the saved
// state; the host is told of no value of its own state, and of no other.
TEST_F(VstThreadsTest, ALaterHostActionWinsOverTheBlocksBeforeIt) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    const int32 count = int32(programValues.size());
    const double automated = 7.0 / 13.0, stated = 11.0 / 13.0;
    int32 later = 2;
    while (later < count && programValues[size_t(later)] == automated) ++later;
    ASSERT_LT(later, count);
    const std::vector<uint8_t> state = stateOf(host, 0, stated);
    for (bool hostLoop : {false, true}) {
        for (bool setsState : {true, false}) {
            const std::string where = std::string(setsState ? "a state" : "a program") +
                                      (hostLoop ? ", the host's run loop" : ", our loop's thread");
            host::CHostRunLoop* runLoop = hostLoop ? new host::CHostRunLoop() : nullptr;
            host->setRunLoop(runLoop);
            ASSERT_NO_FATAL_FAILURE(openProcessing());
            ASSERT_EQ(w->setParamNormalized(0, 5.0 / 13.0), vst::kResultOk);
            {
                std::optional<platform::CMainThreadGuard> role;
                if (!hostLoop) role.emplace();
                processPoints({{999, 0, programValue(1)}});
                processPoints({{0, 0, automated}});
                handler->takeCalls();
                if (setsState) {
                    auto* in = new host::CHostMemoryStream();
                    in->data = state;
                    EXPECT_EQ(w->setState(in), vst::kResultOk);
                    in->release();
                } else {
                    EXPECT_EQ(w->setParamNormalized(999, programValue(later)), vst::kResultOk);
                }
            }
            for (int block = 0; block < 12; ++block) {
                processOnAudio(nullptr);
                if (runLoop) runLoop->pump();
            }
            settle();
            const double expected = setsState ? stated : programValues[size_t(later)];
            EXPECT_EQ(w->getParamRegistry()->getCurrentProgram(), setsState ? 1 : later) << where;
            EXPECT_NEAR(w->getParamNormalized(0), expected, 1e-9) << where;
            for (const auto& call : handler->takeCalls())
                if (call.id == 0 && (setsState || (call.what == "perform" && call.value != expected)))
                    ADD_FAILURE() << where << ": " << call.what << " " << call.value;
            processOnAudio(nullptr);
            EXPECT_NEAR(audioMeterin(), expected, 1e-9) << where;
            const std::vector<uint8_t> saved = savedState();
            drop();
            host->setRunLoop(nullptr);
            if (runLoop) runLoop->release();
            EXPECT_NEAR(meterinOfState(host, saved), expected, 1e-9) << where;
        }
    }
}

// Holds the main side when the record it listens to changes, running
// `during` meanwhile (once).
class CHeldChange : public CUpdateListener {
public:
    std::function<void()> during;
    void update(const CUpdateRecord*) override {
        std::function<void()> run;
        run.swap(during);
        if (run) run();
    }
};

// Program k at offset 0 of a block, then "Meterin" automation in the next,
// which the host's audio thread runs while our loop's thread loads the
// program (held as "Meterin"'s record takes the program's value): the
// automation stays, in the controller, on the audio side and in the saved
// state, and the program's value of "Meterin" is not reported.
TEST_F(VstThreadsTest, AutomationWhileAProgramLoadsStaysTheHosts) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    const int32 count = int32(programValues.size());
    ASSERT_GT(count, 1);
    ASSERT_NO_FATAL_FAILURE(openProcessing());
    CHeldChange held;
    held.listen(w->getParamCollector(),
                w->getParamCollector()->findParam(CString("plugin.modMain.modTESK.outmeter-type")));
    for (int32 program = 1; program < count && program <= 8; ++program) {
        const double programMeterin = programValues[size_t(program)];
        const double hostValue = programMeterin < 0.5 ? 10.0 / 13.0 : 3.0 / 13.0;
        // "Meterin" changes when the program loads.
        ASSERT_EQ(w->setParamNormalized(0, programMeterin < 0.5 ? 12.0 / 13.0 : 0.0), vst::kResultOk);
        handler->takeCalls();
        bool ran = false;
        {
            platform::CMainThreadGuard role;
            held.during = [&] {
                processPoints({{0, 0, hostValue}});
                ran = true;
            };
            processPoints({{999, 0, programValue(program)}});
        }
        ASSERT_TRUE(waitForProgram(program)) << program;
        settle();
        EXPECT_TRUE(ran) << program;
        EXPECT_NEAR(w->getParamNormalized(0), hostValue, 1e-9) << program;
        for (const auto& call : handler->takeCalls())
            if (call.id == 0) ADD_FAILURE() << "program " << program << ": " << call.what << " " << call.value;
        processOnAudio(nullptr);
        EXPECT_NEAR(audioMeterin(), hostValue, 1e-9) << program;
        EXPECT_EQ(savedState(), stateOf(host, program, hostValue)) << program;
    }
    held.listen(nullptr, nullptr);
}

// A recording handler that notes every performEdit of "Meterin" (parameter
// 0) other than the newest value the host sent, and runs `atBegin` (once)
// inside the first beginEdit of it, as a host block would run while the edit
// is on its way.
class CStaleEditHandler : public host::CHostComponentHandler {
public:
    std::function<void()> atBegin;
    // The host's newest "Meterin", once it sent one; set before its block.
    std::optional<double> hostNewest;
    std::vector<double> stale;

    vst::tresult beginEdit(vst::ParamID id) override {
        const vst::tresult result = CHostComponentHandler::beginEdit(id);
        std::function<void()> run;
        if (id == 0) run.swap(atBegin);
        if (run) run();
        return result;
    }
    vst::tresult performEdit(vst::ParamID id, vst::ParamValue v) override {
        if (id == 0 && hostNewest && v != *hostNewest) stale.push_back(v);
        return CHostComponentHandler::performEdit(id, v);
    }
};

// Program k at offset 0 of a block, then "Meterin" in the next, which the
// host sends after the program's load reported its "Meterin" but before that
// edit reached the host: queued for the host's next call on its thread (our
// loop), or inside the edit's beginEdit (either loop). The host is sent no
// value older than the one it sent; the controller, the audio side and the
// saved state hold the host's value.
TEST_F(VstThreadsTest, AReportedValueOlderThanTheHostsIsNotSent) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    const int32 count = int32(programValues.size());
    ASSERT_GT(count, 1);
    auto* edits = new CStaleEditHandler();
    handler->release();
    handler = edits;
    const struct {
        const char* what;
        bool hostLoop, inBegin;
    } cases[] = {{"before the host's next call, our loop", false, false},
                 {"inside the edit's beginEdit, our loop", false, true},
                 {"inside the edit's beginEdit, the host's run loop", true, true}};
    for (const auto& c : cases) {
        host::CHostRunLoop* runLoop = c.hostLoop ? new host::CHostRunLoop() : nullptr;
        host->setRunLoop(runLoop);
        ASSERT_NO_FATAL_FAILURE(openProcessing());
        for (int32 program = 1; program < count && program <= 8; ++program) {
            const std::string where = std::string(c.what) + ", program " + std::to_string(program);
            const double programMeterin = programValues[size_t(program)];
            const double hostValue = programMeterin < 0.5 ? 10.0 / 13.0 : 3.0 / 13.0;
            // "Meterin" changes when the program loads.
            ASSERT_EQ(w->setParamNormalized(0, programMeterin < 0.5 ? 12.0 / 13.0 : 0.0), vst::kResultOk);
            edits->takeCalls();
            edits->hostNewest.reset();
            edits->stale.clear();
            auto hostBlock = [&] {
                edits->hostNewest = hostValue;
                processPoints({{0, 0, hostValue}});
            };
            bool ran = false;
            if (c.inBegin)
                edits->atBegin = [&] {
                    hostBlock();
                    ran = true;
                };
            processPoints({{999, 0, programValue(program)}});
            // The loop's drain loads the program: in the host's turns, or on our thread.
            if (runLoop)
                ASSERT_TRUE(waitFor([&] {
                    runLoop->pump();
                    return w->getParamRegistry()->getCurrentProgram() == program;
                })) << where;
            else
                ASSERT_TRUE(waitForProgram(program)) << where;
            if (!c.inBegin) {
                hostBlock();
                ran = true;
            }
            settle();
            edits->atBegin = nullptr;
            EXPECT_TRUE(ran) << where;
            EXPECT_TRUE(edits->stale.empty()) << where << ": " << edits->stale.size() << " stale, first "
                                              << (edits->stale.empty() ? 0.0 : edits->stale[0]);
            // An edit the host overtook before it began is not begun.
            if (!c.inBegin)
                for (const auto& call : edits->takeCalls())
                    if (call.id == 0) ADD_FAILURE() << where << ": " << call.what << " " << call.value;
            EXPECT_NEAR(w->getParamNormalized(0), hostValue, 1e-9) << where;
            processOnAudio(nullptr);
            EXPECT_NEAR(audioMeterin(), hostValue, 1e-9) << where;
            EXPECT_EQ(savedState(), stateOf(host, program, hostValue)) << where;
        }
        drop();
        host->setRunLoop(nullptr);
        if (runLoop) runLoop->release();
    }
}

// A program sent at or beyond the block's end loads, in the block's last
// sample: the program parameter reports only a program that loads.
TEST_F(VstThreadsTest, AProgramAtOrBeyondTheBlocksEndLoads) {
    ASSERT_NO_FATAL_FAILURE(openProcessing());
    const int32 count = w->getParamRegistry()->getProgramCount();
    ASSERT_GT(count, 4);
    const int32 offsets[] = {kBlock - 1, kBlock, kBlock + 88, 1 << 30};
    int32 program = 0;
    for (int32 offset : offsets) {
        ++program;
        processPoints({{999, offset, programValue(program)}});
        EXPECT_EQ(w->getParamNormalized(999), programValue(program)) << offset;
        ASSERT_TRUE(waitForProgram(program)) << offset;
        settle();
        EXPECT_EQ(savedState(), stateOf(host, program)) << offset;
    }
}

// A "Meterin" point at or beyond the block's end lands in its last sample,
// as a program there does: the host's last value of the block (the point
// latest in it) holds, in the controller, on the audio side and in the state
// another instance reads.
TEST_F(VstThreadsTest, APointAtOrBeyondTheBlocksEndHolds) {
    ASSERT_NO_FATAL_FAILURE(openProcessing());
    const struct {
        const char* what;
        std::vector<int32> offsets;
        // The point whose value ends the block.
        size_t last;
    } cases[] = {{"511", {kBlock - 1}, 0},
                 {"512 of 512", {kBlock}, 0},
                 {"600", {kBlock + 88}, 0},
                 {"100000", {100000}, 0},
                 {"10 then 600", {10, kBlock + 88}, 1},
                 {"0 then 512", {0, kBlock}, 1},
                 {"600 then 10, out of order", {kBlock + 88, 10}, 0},
                 {"600 then 512", {kBlock + 88, kBlock}, 1}};
    int32 step = 0;
    for (const auto& c : cases) {
        std::vector<CPoint> points;
        for (int32 offset : c.offsets) points.push_back({0, offset, double(++step % 12 + 1) / 13.0});
        const double last = points[c.last].value;
        processPoints(points);
        EXPECT_NEAR(w->getParamNormalized(0), last, 1e-9) << c.what;
        settle();
        processOnAudio(nullptr);
        EXPECT_NEAR(audioMeterin(), last, 1e-9) << c.what;
        EXPECT_NEAR(meterinOfState(host, savedState()), last, 1e-9) << c.what;
    }
}

// Calls without samples (buses present), as hosts flush changes with: a
// program and "Meterin" points apply in that call, and the main side's
// changes reach the audio side in the next such call.
TEST_F(VstThreadsTest, CallsWithoutSamplesApplyTheirChanges) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    ASSERT_GT(programValues.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(openProcessing());
    for (int32 program = 1; program <= 3; ++program) {
        const double hostValue = programValues[size_t(program)] < 0.5 ? 10.0 / 13.0 : 3.0 / 13.0;
        std::vector<CPoint> points{{999, 0, programValue(program)}};
        for (int32 i = 0; i < 64; ++i) points.push_back({0, i * 8, i < 63 ? (i % 14) / 13.0 : hostValue});
        processPoints(points, 0);
        EXPECT_NEAR(w->getParamNormalized(0), hostValue, 1e-9) << program;
        ASSERT_TRUE(waitForProgram(program)) << program;
        settle();
        EXPECT_NEAR(w->getParamNormalized(0), hostValue, 1e-9) << program;
        processPoints({}, 0);
        EXPECT_NEAR(audioMeterin(), hostValue, 1e-9) << program;
        EXPECT_EQ(savedState(), stateOf(host, program, hostValue)) << program;
    }
}

// A call without samples applies a program and a "Meterin" point in the
// host's offset order, as a block does, with the graph free and with it held
// by a start or stop on another thread: in the controller, on the audio side
// and in the saved state.
TEST_F(VstThreadsTest, CallsWithoutSamplesKeepTheHostsOrder) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    const int32 count = int32(programValues.size());
    ASSERT_GT(count, 4);
    const struct {
        const char* what;
        int32 programOffset, meterinOffset;
        bool hostWins;
    } cases[] = {{"Meterin @50 then program @100", 100, 50, false}, {"program @50 then Meterin @100", 50, 100, true}};
    for (bool held : {false, true}) {
        for (const auto& c : cases) {
            ASSERT_NO_FATAL_FAILURE(openProcessing());
            for (int32 program = 1; program < count && program <= 8; ++program) {
                const std::string where =
                    std::string(c.what) + (held ? ", graph held" : "") + ", program " + std::to_string(program);
                const double programMeterin = programValues[size_t(program)];
                const double hostValue = programMeterin < 0.5 ? 6.0 / 13.0 : 3.0 / 13.0;
                if (held) w->graphLock().lock();
                processPoints({{0, c.meterinOffset, hostValue}, {999, c.programOffset, programValue(program)}}, 0);
                if (held) w->graphLock().unlock();
                const double expected = c.hostWins ? hostValue : programMeterin;
                ASSERT_NO_FATAL_FAILURE(expectProgramAndMeterin(program, expected, where));
                EXPECT_NEAR(meterinOfState(host, savedState()), expected, 1e-9) << where;
            }
        }
    }
}

TEST_F(VstThreadsTest, HostRunLoopFromTheContextCarriesEditsToTheUiThread) {
    auto* runLoop = new host::CHostRunLoop();
    host->setRunLoop(runLoop);
    const int offers = CVstLoopDriver::get().offerCount();
    open();
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), offers + 1);
    EXPECT_TRUE(CVstLoopDriver::get().hostDrives());
    EXPECT_EQ(runLoop->timerCount(), 1);
    handler->takeCalls();

    editFromWorker({0.25, 0.75});
    EXPECT_TRUE(handler->takeCalls().empty());  // not on the worker
    runLoop->pump();
    auto calls = handler->takeCalls();
    EXPECT_EQ(bracketedEdits(calls, std::this_thread::get_id()), 2);
    EXPECT_EQ(performedValues(calls), (std::vector<double>{0.25, 0.75}));

    // Edits still queued when the instance goes are dropped with it.
    editFromWorker({0.5});
    drop();
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), offers);
    EXPECT_EQ(runLoop->timerCount(), 0);
    EXPECT_FALSE(CVstLoopDriver::get().hostDrives());
    runLoop->pump();
    EXPECT_TRUE(handler->takeCalls().empty());
    // Our own thread drives again.
    EXPECT_NE(loopThread(), std::this_thread::get_id());
    host->setRunLoop(nullptr);
    runLoop->release();
}

TEST_F(VstThreadsTest, RefusingContextLoopLeavesOurThreadDriving) {
    auto* dummy = new host::CHostRunLoop(true);
    host->setRunLoop(dummy);
    const int offers = CVstLoopDriver::get().offerCount();
    open();
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), offers);
    EXPECT_FALSE(CVstLoopDriver::get().hostDrives());
    EXPECT_NE(loopThread(), std::this_thread::get_id());
    drop();
    host->setRunLoop(nullptr);
    dummy->release();
}

// The editor's frame offers the host's loop while the editor is open: a timer
// of the main loop ticks on our thread, then only in the host's turns, then on
// our thread again, through two openings.
TEST_F(VstThreadsTest, EditorOpenedAndClosedWhileTimersRun) {
    platform::CHeadlessWindowSystem windows;
    platform::windowSystemSetService(&windows);
    open();
    struct CTicks {
        std::atomic<int> count{0};
        std::atomic<std::thread::id> thread{};
    } ticks;
    uint64_t timer = 0;
    ASSERT_EQ(platform::mainLoop().addTimer(
                  0.0, 0.002,
                  [](void* p) {
                      auto* t = static_cast<CTicks*>(p);
                      t->thread = std::this_thread::get_id();
                      ++t->count;
                  },
                  &ticks, &timer),
              0);
    ASSERT_TRUE(waitFor([&] { return ticks.count > 2; }));

    auto* runLoop = new host::CHostRunLoop();
    auto* frame = new host::CHostPlugFrame(runLoop);
    vst::IPlugView* view = w->createView(vst::kEditor);
    ASSERT_NE(view, nullptr);
    for (int opening = 0; opening < 2; ++opening) {
        ASSERT_EQ(view->setFrame(frame), vst::kResultTrue);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x400001)), vst::kPlatformTypeX11EmbedWindowID),
                  vst::kResultOk);
        EXPECT_EQ(windows.liveCount(), 1);
        EXPECT_TRUE(CVstLoopDriver::get().hostDrives());
        EXPECT_EQ(runLoop->timerCount(), 1);

        // Our thread has stopped: only the host's turns tick now, on its thread.
        const int before = ticks.count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(ticks.count, before);
        for (int turn = 0; turn < 5; ++turn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            runLoop->pump();
        }
        // A turn runs a pass for a readable wake-up and one for its timer: on
        // a slow machine both may find the 2 ms timer due.
        EXPECT_GE(ticks.count, before + 5);
        EXPECT_LE(ticks.count, before + 10);
        EXPECT_EQ(ticks.thread.load(), std::this_thread::get_id());

        ASSERT_EQ(view->removed(), vst::kResultOk);
        EXPECT_EQ(windows.liveCount(), 0);
        EXPECT_EQ(runLoop->timerCount(), 0);
        EXPECT_FALSE(CVstLoopDriver::get().hostDrives());
        const int closed = ticks.count;
        ASSERT_TRUE(waitFor([&] { return ticks.count > closed; }));
        EXPECT_NE(ticks.thread.load(), std::this_thread::get_id());
    }
    view->release();
    platform::mainLoop().removeTimer(timer);
    frame->release();
    runLoop->release();
    platform::windowSystemSetService(nullptr);
}

// A host call on another thread while our loop thread runs a pass waits for
// the pass: the instance's trees are never entered by two threads at once.
// Reading a value and converting between plain and normalised enter no tree
// and answer at once, as hosts ask them on their audio thread.
TEST_F(VstThreadsTest, HostCallsWaitForTheRunningPass) {
    open();
    struct CPass {
        std::atomic<bool> running{false};
        std::atomic<bool> finish{false};
    } pass;
    platform::mainLoop().post(
        [](void* p) {
            auto* pass = static_cast<CPass*>(p);
            pass->running = true;
            while (!pass->finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pass->running = false;
        },
        &pass);
    ASSERT_TRUE(waitFor([&] { return pass.running.load(); }));

    std::atomic<int> overlapped{0};
    std::atomic<bool> answered{false};
    std::thread hostThread([&] {
        const vst::ParamValue value = w->getParamNormalized(0);
        EXPECT_EQ(w->plainParamToNormalized(0, w->normalizedParamToPlain(0, value)), value);
        EXPECT_TRUE(pass.running);
        answered = true;
        host::CHostMemoryStream* stream = new host::CHostMemoryStream();
        vst::String128 text{};
        w->getParamStringByValue(0, value, text);
        if (pass.running) ++overlapped;
        w->getState(stream);
        if (pass.running) ++overlapped;
        stream->release();
    });
    EXPECT_TRUE(waitFor([&] { return answered.load(); })) << "the value and conversions waited for the pass";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pass.finish = true;
    hostThread.join();
    EXPECT_EQ(overlapped, 0);
}

// Blocks that find the graph held by a start or stop on another thread (the
// test holds it, as for one the system stopped there) pass their audio
// through; their program and "Meterin" values follow once the graph is free,
// in the order sent: in the controller, on the audio side and in the saved
// state.
TEST_F(VstThreadsTest, ValuesOfBlocksThatFindTheGraphHeldFollowItsRelease) {
    const std::vector<double> programValues = meterinOfPrograms(host);
    ASSERT_GT(programValues.size(), 3u);
    enum class CSends { kProgram, kMeterin };
    struct CSent {
        int32 block;
        CSends what;
        int32 offset;
    };
    const struct {
        const char* what;
        std::vector<CSent> sent;
        bool hostWins;
    } cases[] = {
        {"a program, then Meterin in the next block", {{0, CSends::kProgram, 0}, {1, CSends::kMeterin, 100}}, true},
        {"Meterin after the program in its block", {{0, CSends::kProgram, 128}, {0, CSends::kMeterin, 256}}, true},
        {"Meterin before the program in its block", {{0, CSends::kMeterin, 64}, {0, CSends::kProgram, 128}}, false},
        {"a program, then Meterin ten blocks later", {{0, CSends::kProgram, 0}, {10, CSends::kMeterin, 0}}, true}};
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(openProcessing());
        int32 blocks = 0;
        for (const CSent& s : c.sent) blocks = std::max(blocks, s.block + 1);
        for (int32 program = 1; program <= 3; ++program) {
            const std::string where = std::string(c.what) + ", program " + std::to_string(program);
            const double programMeterin = programValues[size_t(program)];
            const double hostValue = programMeterin < 0.5 ? 10.0 / 13.0 : 3.0 / 13.0;
            w->graphLock().lock();
            for (int32 block = 0; block < blocks; ++block) {
                std::vector<CPoint> points;
                for (const CSent& s : c.sent)
                    if (s.block == block)
                        points.push_back(s.what == CSends::kProgram ? CPoint{999, s.offset, programValue(program)}
                                                                    : CPoint{0, s.offset, hostValue});
                processPoints(points);
            }
            w->graphLock().unlock();
            ASSERT_NO_FATAL_FAILURE(expectProgramAndMeterin(program, c.hostWins ? hostValue : programMeterin, where));
            EXPECT_EQ(savedState(), stateOf(host, program, c.hostWins ? hostValue : -1.0)) << where;
        }
    }
}

// The host switches processing off and on, from its UI thread or from a
// third thread, while its audio thread runs a block carrying one "Meterin"
// value, 2,000 rounds each: the main side and the controller take every
// value, the audio side and the saved state the last.
TEST_F(VstThreadsTest, NoValueIsLostWhileProcessingSwitches) {
    ASSERT_NO_FATAL_FAILURE(openProcessing());
    CAudioParam* meterin = w->getParamCollector()->findParam(CString("plugin.modMain.modTESK.outmeter-type"));
    ASSERT_NE(meterin, nullptr);
    auto mainMeterin = [&] {
        CAudioParamLock lock(meterin, nullptr);
        return meterin->getStorage().getValue(0, 0, 0) / 13.0;
    };
    auto switchOffAndOn = [&] {
        EXPECT_EQ(w->setProcessing(false), vst::kResultOk);
        EXPECT_EQ(w->setProcessing(true), vst::kResultOk);
    };
    // Fewer under the thread sanitizer, many times slower.
    constexpr int kRounds = qeltest::repetitions(2000, 300);
    for (bool fromUiThread : {true, false}) {
        int lost = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Never the last round's value.
            const double value = double(round % 12 + 1) / 13.0;
            auto* changes = new host::CHostParamChanges();
            changes->queue(0).points.push_back({0, value});
            CBlock block(changes, kBlock);
            // The block and the switches start together.
            std::atomic<int> ready{0};
            std::atomic<bool> go{false};
            auto start = [&] {
                ++ready;
                while (!go.load()) std::this_thread::yield();
            };
            std::thread audio([&] {
                start();
                EXPECT_EQ(w->process(block.data), vst::kResultOk);
            });
            std::thread third;
            if (!fromUiThread)
                third = std::thread([&] {
                    start();
                    switchOffAndOn();
                });
            while (ready.load() < (fromUiThread ? 1 : 2)) std::this_thread::yield();
            go = true;
            if (fromUiThread) switchOffAndOn();
            audio.join();
            if (third.joinable()) third.join();
            changes->release();
            settle();
            if (std::abs(w->getParamNormalized(0) - value) > 1e-9 || std::abs(mainMeterin() - value) > 1e-9) ++lost;
        }
        const std::string from = fromUiThread ? "the host's UI thread" : "a third thread";
        EXPECT_EQ(lost, 0) << "switched from " << from;
        EXPECT_EQ(w->pendingSwitchWork(), 0) << from;
        // The last value reaches the audio side and the state.
        const double last = double((kRounds - 1) % 12 + 1) / 13.0;
        processOnAudio(nullptr);
        EXPECT_NEAR(audioMeterin(), last, 1e-9) << from;
        EXPECT_NEAR(meterinOfState(host, savedState()), last, 1e-9) << from;
    }
}

}  // namespace
}  // namespace vsttest
}  // namespace qel

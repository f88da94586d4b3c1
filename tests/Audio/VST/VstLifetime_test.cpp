// Instances made and released many times, with and without an editor: what
// an instance takes goes back when it is released, so the heap in use does
// not grow with the number of instances a session has seen.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/VstTestInstance.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/Resident.h"
#include "support/Sanitizers.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESK_LIFETIME_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESK_LIFETIME_SANITIZED 1
#endif
#endif

#ifdef TESK_LIFETIME_SANITIZED
// The sanitizer runtime's count of the bytes its allocator handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace qel;
using namespace qel::vst;
using qel::vsttest::VstInstanceTest;

void* const kParent = reinterpret_cast<void*>(uintptr_t(0x4a00007));
constexpr int32 kFrames = 512;

// Bytes of the system allocator in use: small blocks and mapped ones (under
// a sanitizer, what its allocator handed out).
size_t heapInUse() {
#ifdef TESK_LIFETIME_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// One block of a stereo sine for process().
struct CSineBlock {
    CSineBlock() {
        for (int c = 0; c < 2; ++c) {
            for (int32 i = 0; i < kFrames; ++i) in[c].push_back(float(0.5 * std::sin(0.03 * i + c)));
            out[c].resize(kFrames);
            inPtr[c] = in[c].data();
            outPtr[c] = out[c].data();
        }
        inputs[0].numChannels = outputs[0].numChannels = 2;
        inputs[0].channelBuffers32 = inPtr;
        outputs[0].channelBuffers32 = outPtr;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kFrames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = inputs;
        data.outputs = outputs;
    }
    CSineBlock(const CSineBlock&) = delete;
    CSineBlock& operator=(const CSineBlock&) = delete;

    std::vector<float> in[2], out[2];
    float* inPtr[2];
    float* outPtr[2];
    AudioBusBuffers inputs[1]{}, outputs[1]{};
    ProcessData data{};
};

class VstLifetime : public VstInstanceTest {
protected:
    void SetUp() override {
        VstInstanceTest::SetUp();
        platform::windowSystemSetService(&windows);
    }
    void TearDown() override {
        EXPECT_EQ(windows.liveCount(), 0);
        platform::windowSystemSetService(nullptr);
        VstInstanceTest::TearDown();
    }

    enum Use { kBare, kWithEditor, kProcessing };

    // One instance made and released; in between, with kWithEditor its editor
    // attached, drawn and removed, with kProcessing a few blocks of a stereo
    // sine processed.
    void cycle(Use use) {
        open();
        if (use == kProcessing) {
            start();
            CSineBlock block;
            for (int b = 0; b < 16; ++b) EXPECT_EQ(w->process(block.data), kResultOk);
            stop();
        }
        if (use == kWithEditor) {
            IPlugView* v = w->createView(kEditor);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
            windows.flushPaints();
            EXPECT_EQ(v->removed(), kResultOk);
            v->release();
        }
        drop();
    }

    // The host's start and stop of processing.
    void start() {
        ProcessSetup setup{kRealtime, kSample32, kFrames, 48000.0};
        EXPECT_EQ(w->setupProcessing(setup), kResultOk);
        EXPECT_EQ(w->setActive(true), kResultOk);
        EXPECT_EQ(w->setProcessing(true), kResultOk);
    }
    void stop() {
        EXPECT_EQ(w->setProcessing(false), kResultOk);
        EXPECT_EQ(w->setActive(false), kResultOk);
    }

    // The heap's growth from after the first cycle to after the last.
    long long growth(int cycles, Use use) {
        cycle(use);
        const size_t first = heapInUse();
        for (int i = 1; i < cycles; ++i) cycle(use);
        return static_cast<long long>(heapInUse()) - static_cast<long long>(first);
    }

    platform::CHeadlessWindowSystem windows;
};

constexpr long long kSlack = 5ll << 20;

// The first editor reads the fonts and image sets it draws with; they and the
// interface's other caches stay for the next editor after the last instance
// is closed, within the figure README gives (13.1 MB measured), and later
// editors add nothing. Runs first in the suite, before any other editor.
TEST_F(VstLifetime, TheFirstEditorsCachesStayForTheNextWithinTheirFigure) {
#ifdef TESK_LIFETIME_SANITIZED
    GTEST_SKIP() << "the sanitizers keep their own heap";
#endif
    cycle(kBare);
    const size_t heapBefore = heapInUse();
    const int64_t residentBefore = qeltest::residentBytes();
    cycle(kWithEditor);
    const long long kept = static_cast<long long>(heapInUse()) - static_cast<long long>(heapBefore);
    const int64_t residentKept = qeltest::residentBytes() - residentBefore;
    cycle(kWithEditor);
    const long long second = static_cast<long long>(heapInUse()) - static_cast<long long>(heapBefore) - kept;
    RecordProperty("heap_kept_first_editor", std::to_string(kept));
    RecordProperty("resident_kept_first_editor", std::to_string(residentKept));
    EXPECT_LT(kept, 15ll << 20);
    EXPECT_LT(second, 1ll << 20);
}

TEST_F(VstLifetime, ReleasedInstancesGiveTheirMemoryBack) {
#ifdef TESK_LIFETIME_SANITIZED
    GTEST_SKIP() << "the sanitizers keep their own heap";
#endif
    const struct {
        const char* what;
        Use use;
        int cycles;
    } cases[] = {{"made and released", kBare, 300}, {"with editor", kWithEditor, 40}, {"processing", kProcessing, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(growth(c.cycles, c.use), kSlack);
    }
}

// Thirty instances open at once, bare, started by the host (set up and
// processing, no block yet) and with their editors, then all closed: the heap
// comes back to within a tenth of what one instance takes.
TEST_F(VstLifetime, ClosingEveryInstanceGivesTheMemoryBack) {
#ifdef TESK_LIFETIME_SANITIZED
    GTEST_SKIP() << "the sanitizers keep their own heap";
#endif
    constexpr int kInstances = 30;
    const struct {
        const char* what;
        Use use;
    } cases[] = {{"bare", kBare}, {"started", kProcessing}, {"with_editor", kWithEditor}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cycle(c.use);
        const size_t heapBefore = heapInUse();
        const int64_t residentBefore = qeltest::residentBytes();
        struct Open {
            CAudioWrapperVST3* wrapper;
            IPlugView* view;
        };
        std::vector<Open> open;
        for (int i = 0; i < kInstances; ++i) {
            CAudioWrapperVST3* wrapper = CAudioWrapperVST3::create();
            ASSERT_EQ(wrapper->initialize(host), kResultOk);
            if (c.use == kProcessing) {
                ProcessSetup setup{kRealtime, kSample32, kFrames, 48000.0};
                EXPECT_EQ(wrapper->setupProcessing(setup), kResultOk);
                EXPECT_EQ(wrapper->setActive(true), kResultOk);
                EXPECT_EQ(wrapper->setProcessing(true), kResultOk);
            }
            IPlugView* view = nullptr;
            if (c.use == kWithEditor) {
                view = wrapper->createView(kEditor);
                ASSERT_NE(view, nullptr);
                EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
                windows.flushPaints();
            }
            open.push_back(Open{wrapper, view});
        }
        const long long heapEach =
            (static_cast<long long>(heapInUse()) - static_cast<long long>(heapBefore)) / kInstances;
        const int64_t residentEach = (qeltest::residentBytes() - residentBefore) / kInstances;
        for (const Open& o : open) {
            if (o.view) {
                EXPECT_EQ(o.view->removed(), kResultOk);
                o.view->release();
            }
            if (c.use == kProcessing) {
                EXPECT_EQ(o.wrapper->setProcessing(false), kResultOk);
                EXPECT_EQ(o.wrapper->setActive(false), kResultOk);
            }
            o.wrapper->terminate();
            o.wrapper->release();
        }
        const long long kept = static_cast<long long>(heapInUse()) - static_cast<long long>(heapBefore);
        const int64_t residentKept = qeltest::residentBytes() - residentBefore;
        RecordProperty(std::string("heap_per_instance_") + c.what, std::to_string(heapEach));
        RecordProperty(std::string("resident_per_instance_") + c.what, std::to_string(residentEach));
        RecordProperty(std::string("heap_kept_") + c.what, std::to_string(kept));
        RecordProperty(std::string("resident_kept_") + c.what, std::to_string(residentKept));
        EXPECT_LT(kept, heapEach / 10) << "one instance takes " << heapEach << " bytes";
        // Freed pages go back to the system as well, but for a quarter of an
        // instance or the allocator's few MiB of scattered live pages (up to
        // 1.7 MiB measured), whichever is more. Without the give-back, 225 MB
        // stayed.
        constexpr int64_t kScatteredPages = 3 << 20;
        EXPECT_LT(residentKept, std::max<int64_t>(residentEach / 4, kScatteredPages))
            << "one instance keeps " << residentEach << " bytes resident";
    }
}

// What the audio side holds for editors: parameter and registry listeners
// and open undo records.
struct CEditorTraces {
    int32_t params, registries, undoRecords;
    bool operator==(const CEditorTraces& o) const {
        return params == o.params && registries == o.registries && undoRecords == o.undoRecords;
    }
};
std::ostream& operator<<(std::ostream& os, const CEditorTraces& t) {
    return os << t.params << " parameter listeners, " << t.registries << " registry listeners, " << t.undoRecords
              << " open undo records";
}

// One instance the host started keeps processing while its editor is opened
// and closed a few hundred times through a host frame and run loop, with
// blocks processed while the editor is open and between openings. Each
// opening takes along what it set up on the audio side, and the heap stays
// where the first openings left it (before, each opening left 17 open undo
// records there, 2.7 KB).
TEST_F(VstLifetime, EditorCyclesOfOneProcessingInstanceLeaveNothingBehind) {
    const int kCycles = qeltest::kSanitized ? 30 : 200;
    constexpr int kFirstCycles = 3;
    // Growth allowed for each cycle, on average over all of them.
    constexpr long long kPerCycle = 128;
    platform::CMainLoop manual{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previous = platform::setMainLoop(&manual);
    auto* loop = new host::CHostRunLoop();
    auto* frame = new host::CHostPlugFrame(loop);
    CSineBlock block;
    // 50 ms of audio in blocks, and the loop's pass that follows them.
    auto play = [&](bool editorOpen) {
        for (int b = 0; b < 5; ++b) EXPECT_EQ(w->process(block.data), kResultOk);
        if (editorOpen) {
            manual.jump(0.05);
            loop->pump();
        } else {
            manual.advance(0.05);
        }
        windows.flushPaints();
    };
    auto editorCycle = [&] {
        IPlugView* view = w->createView(kEditor);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->setFrame(frame), kResultTrue);
        EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
        for (int i = 0; i < 2; ++i) play(true);
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
        view->release();
        play(false);
    };
    auto traces = [&] {
        CAudioInterfaceBase* base = w->getInterfaceBase();
        return CEditorTraces{base->paramListenerCount(), base->registryListenerCount(), base->undoRecordCount()};
    };

    open();
    start();
    const CEditorTraces closed = traces();
    for (int i = 0; i < kFirstCycles; ++i) editorCycle();
    EXPECT_EQ(traces(), closed);
    const size_t heapFirst = heapInUse();
    for (int i = 0; i < kCycles; ++i) editorCycle();
    const long long growth = static_cast<long long>(heapInUse()) - static_cast<long long>(heapFirst);
    EXPECT_EQ(traces(), closed);
    RecordProperty("heap_growth_per_editor_cycle", std::to_string(growth / kCycles));
    EXPECT_LT(growth, kCycles * kPerCycle) << "after " << kCycles << " cycles";
    stop();
    drop();
    frame->release();
    loop->release();
    platform::setMainLoop(previous);
}

}  // namespace

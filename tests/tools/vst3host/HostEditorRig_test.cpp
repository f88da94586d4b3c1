// The editor rig's real-clock run: audio on a thread of its own at the
// real-time pace while the loop turns and the editor paints, the CPU time of
// each part, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "HostAnalyse.h"
#include "HostEditorRig.h"
#include "HostRig.h"
#include "Signal.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CRuler.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

class HostEditorRig : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(takeMessage(startHostApplication()), ""); }

    void SetUp() override {
        double ms = 0.0;
        ASSERT_EQ(takeMessage(rig.openPlugin()), "");
        ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
        EXPECT_GT(ms, 0.0);
    }

    CEditorRig rig;
};

TEST_F(HostEditorRig, AudioRunsAtTheRealTimePaceWhileTheEditorPaints) {
    const CHostAudio audio = makeDefaultSignal(48000.0, 4800);
    CEditorLoad load;
    ASSERT_EQ(takeMessage(runEditorLoad(rig, 0.6, &audio, 512, load)), "");
    EXPECT_GE(load.seconds, 0.6);
    // Paced by the wall clock: about the run's time of audio, not as much as
    // the machine could process, nor only a few blocks.
    EXPECT_GE(load.frames, int64_t(0.6 * 48000.0 * 0.75));
    EXPECT_LE(load.frames, int64_t((load.seconds + 0.05) * 48000.0) + 512);
    EXPECT_EQ(load.frames % 512, 0);
    EXPECT_GT(load.paints, 0);  // the spectrum moves
    EXPECT_GT(load.audioCpu, 0.0);
    EXPECT_GT(load.loopCpu, 0.0);
    // The whole process holds both threads (getrusage counts microseconds).
    EXPECT_GE(load.processCpu + 2e-6, load.audioCpu + load.loopCpu);
}

TEST_F(HostEditorRig, WithoutAudioOnlyTheLoopRuns) {
    CEditorLoad idle;
    ASSERT_EQ(takeMessage(runEditorLoad(rig, 0.2, nullptr, 512, idle)), "");
    EXPECT_GE(idle.seconds, 0.2);
    EXPECT_EQ(idle.frames, 0);
    EXPECT_EQ(idle.audioCpu, 0.0);
    EXPECT_EQ(idle.lateBlocks, 0);
    EXPECT_GE(idle.processCpu + 2e-6, idle.loopCpu);
}

TEST_F(HostEditorRig, Refusals) {
    const CHostAudio signal = makeDefaultSignal(48000.0, 480);
    CHostAudio noChannels;
    noChannels.sampleRate = 48000.0;
    CHostAudio badRate = signal;
    badRate.sampleRate = 1000.0;
    struct Case {
        const CHostAudio* audio;
        int32_t block;
        const char* message;
    };
    const Case cases[] = {
        {&signal, 0, "the block size must be 1 to 4096"},
        {&signal, 4097, "the block size must be 1 to 4096"},
        {&noChannels, 512, "no audio to process"},
        {&badRate, 512, "no audio to process"},
    };
    for (const Case& c : cases) {
        CEditorLoad load;
        load.paints = -1;
        EXPECT_EQ(takeMessage(runEditorLoad(rig, 0.05, c.audio, c.block, load)), c.message);
        EXPECT_EQ(load.paints, 0);  // cleared, nothing run
        EXPECT_EQ(load.seconds, 0.0);
    }
}

}  // namespace

namespace {

// Where each ruler of the main window puts its labels: a line per ruler of
// its name and the text, x and y of each label.
std::vector<std::string> rulerLabels(CEditorRig& rig) {
    std::vector<std::string> out;
    auto* view = static_cast<vst::CAudioWrapperVST3Editor*>(rig.editor.view);
    for (const char* name : {"ruler-out", "ruler-corr", "ruler-freq", "ruler-spectrum"}) {
        CObject* ruler =
            findBelow(view ? view->getUIRoot() : nullptr, [&](CObject* o) { return o->getName().equals(name); });
        auto* area = ruler ? dynamic_cast<CRulerArea*>(ruler->findChild(CString("label-area"))) : nullptr;
        std::string line = std::string(name) + ":";
        for (int32_t i = 0; area && i < area->itemCount(); ++i) {
            const CCaptionText& item = area->item(i);
            if (item.text.isEmpty()) continue;
            line += " " + std::string(item.text.c8()) + "@" + std::to_string(int(item.x)) + "," +
                    std::to_string(int(item.y));
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace

// After host resizes every ruler's labels sit where a freshly opened editor
// of that size puts them.
TEST_F(HostEditorRig, RulerLabelsFollowHostResizes) {
    const int sizes[][2] = {{1000, 700}, {900, 800}, {850, 620}, {1200, 900}, {850, 620}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        vst::ViewRect rect{0, 0, size[0], size[1]};
        ASSERT_EQ(rig.editor.view->onSize(&rect), vst::kResultTrue);
        rig.turn(0.25);
        const std::vector<std::string> resized = rulerLabels(rig);
        rig.editor.close();
        double ms = 0.0;
        ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
        rig.turn(0.25);
        const std::vector<std::string> fresh = rulerLabels(rig);
        for (const std::string& line : fresh) EXPECT_NE(line.find('@'), std::string::npos) << line;
        EXPECT_EQ(resized, fresh);
    }
}

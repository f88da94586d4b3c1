// The bypass and group-solo module: per group, the processed input (port 0),
// the unprocessed input (port 1) or near-silence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/Processes/CModBypass.h"
#include "TerminalTestUtil.h"

using namespace qel;
using namespace terminaltest;

namespace {

enum Source { kMain, kRaw, kNoise };

const char* sourceName(Source s) { return s == kMain ? "main" : s == kRaw ? "raw" : "noise"; }

// Tells the sources apart by buffer address, not by sample values: an output slot holding the very
// block of an input counts as that input, and only a block matching neither is examined as noise.
class ModBypassTest : public TerminalFixture {
protected:
    // A bypass process fed by `main` (port 0) and, when given, `raw` (port 1),
    // channels 0 (group 0) and 1 (group 1), into one consumer.
    struct Graph {
        CModBypass* process;
        TestNode* main;
        TestNode* raw;
        TestNode* out;
    };
    Graph graph(const char* defName, bool linkRaw) {
        CAudioProcessBase* slot = nullptr;
        EXPECT_EQ(takeAll(def(defName)->createProcess(&slot, CString((std::string("plugin.") + defName).c_str()), env,
                                                      collector, 0, 0, &pool, false, false)),
                  "");
        terminals.emplace_back(slot);
        // The audio side takes the parameter defaults here; until then the parameters hold no
        // values.
        collector->beginSubBlock();
        Graph g{dynamic_cast<CModBypass*>(slot), producer({{0, 0, 0}, {1, 1, 0}}), nullptr, node()};
        g.main->addInput(slot, 0, 0);
        if (linkRaw) {
            g.raw = producer({{0, 0, 0}, {1, 1, 0}});
            // Code 1 at t = 3 gives -1013: raw samples are negative and at least 1000 in size, so
            // they can't pass for noise.
            g.raw->signal = [](int32_t code, int64_t t) { return -1000.0 - code * 10 - double(t); };
            g.raw->addInput(slot, 1, 0);
        }
        slot->addInput(g.out, 0, 0);
        return g;
    }
    // One block; per output slot, what it carried.
    std::vector<Source> run(Graph& g, int32_t n) {
        g.main->emit(n);
        if (g.raw) g.raw->emit(n);
        CAudioProcessPort* p0 = g.process->findPort(0);
        CAudioProcessPort* p1 = g.process->findPort(1);
        std::vector<double*> mainBlocks, rawBlocks;
        for (int32_t c = 0; c < 2; ++c) {
            mainBlocks.push_back(p0->links[0]->findEntry(c)->buffer);
            // A null entry stands for a missing raw link. It can't match an output block below,
            // because a null output is skipped before the comparison.
            rawBlocks.push_back(p1 && p1->links.count() ? p1->links[0]->findEntry(c)->buffer : nullptr);
        }
        g.process->process();
        g.out->gatherInputs();
        std::vector<Source> seen;
        for (int32_t c = 0; c < 2; ++c) {
            double* b = g.out->slotBlock(0, c);
            EXPECT_NE(b, nullptr);
            // A skipped slot leaves the result shorter than two and shifts later entries, so a
            // caller must check the size before indexing.
            if (!b) continue;
            if (b == mainBlocks[size_t(c)]) {
                seen.push_back(kMain);  // passed on without a copy
            } else if (b == rawBlocks[size_t(c)]) {
                seen.push_back(kRaw);
            } else {
                bool tiny = true;
                for (int32_t i = 0; i < n; ++i) tiny = tiny && std::fabs(b[i]) < std::ldexp(1.0, -42);
                // The slot is still reported as noise when this fails; the failed expectation is
                // what shows that the block was neither input nor quiet.
                EXPECT_TRUE(tiny) << "channel " << c;
                seen.push_back(kNoise);
                lastNoise.assign(b, b + n);
            }
        }
        // The blocks go back only now, after their addresses and samples have been read.
        g.out->releaseBlockBuffers();
        return seen;
    }
    std::vector<double> lastNoise;
};

TEST_F(ModBypassTest, ChoosesMainRawOrSilencePerGroup) {
    struct Case {
        const char* what;
        double enable;
        bool linkRaw;
        double solo0, solo1;
        Source group0, group1;
    };
    // A group is muted when another one is soloed and it is not; a solo value counts from 0.5 up.
    // A group that is heard carries main with the bypass off and raw with it on, or noise if port
    // 1 has no link. In the fifth row solo1 = 0.5 mutes group 0 and leaves group 1 on raw, while
    // 0.49 in the last row mutes neither.
    const Case cases[] = {
        {"bypass off, no solo", 0, true, 0, 0, kMain, kMain},
        {"bypass on, raw input", 1, true, 0, 0, kRaw, kRaw},
        {"bypass on, no raw input", 1, false, 0, 0, kNoise, kNoise},
        {"bypass off, other group soloed", 0, true, 0, 1, kNoise, kMain},
        {"bypass on, other group soloed", 1, true, 0, 0.5, kNoise, kRaw},
        {"both soloed", 0, true, 1, 1, kMain, kMain},
        {"bypass on without raw input, own group soloed", 1, false, 1, 0, kNoise, kNoise},
        {"solo below the threshold", 0, true, 0.49, 0, kMain, kMain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Graph g = graph("bypass", c.linkRaw);
        setParam("bypass.enable", 0, c.enable);
        setParam("bypass.group-solo", 0, c.solo0);
        setParam("bypass.group-solo", 1, c.solo1);
        run(g, 8);  // the first block prepares from the current values
        const std::vector<Source> seen = run(g, 8);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], c.group0) << sourceName(seen[0]);
        EXPECT_EQ(seen[1], c.group1) << sourceName(seen[1]);
        terminals.clear();
    }
}

// Changes while running take effect at the next block.
TEST_F(ModBypassTest, FollowsChangesWhileRunning) {
    Graph g = graph("bypass", true);
    EXPECT_EQ(run(g, 16), (std::vector<Source>{kMain, kMain}));
    setParam("bypass.group-solo", 0, 1);
    EXPECT_EQ(run(g, 16), (std::vector<Source>{kMain, kNoise}));
    // Group 0 is still soloed, so the bypass moves only that group to raw and group 1 stays muted.
    setParam("bypass.enable", 0, 1);
    EXPECT_EQ(run(g, 16), (std::vector<Source>{kRaw, kNoise}));
    // With no solo left group 1 is heard again, as raw because the bypass is still on.
    setParam("bypass.group-solo", 0, 0);
    EXPECT_EQ(run(g, 16), (std::vector<Source>{kRaw, kRaw}));
}

// Every worker has its own noise sequence.
TEST_F(ModBypassTest, MutedWorkersMakeDifferentNoise) {
    Graph g = graph("bypass", false);
    // With the bypass on and no raw link both groups are muted, which gives two noise blocks to
    // compare.
    setParam("bypass.enable", 0, 1);
    run(g, 32);
    // This block is driven by hand because run() releases the output blocks before it returns, and
    // both channels' samples are needed here at once.
    g.main->emit(32);
    g.process->process();
    g.out->gatherInputs();
    const double* a = g.out->slotBlock(0, 0);
    const double* b = g.out->slotBlock(0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(std::vector<double>(a, a + 32), std::vector<double>(b, b + 32));
    g.out->releaseBlockBuffers();
}

// An enable parameter without values counts as bypass off; a bypass without
// a group-solo allocation binds quietly.
TEST_F(ModBypassTest, EnableWithoutValuesPassesMain) {
    // Set up before the graph, so that messages from creating and binding the process are captured
    // as well.
    LogCapture log;
    Graph g = graph("bypass-unstored", true);
    run(g, 8);
    EXPECT_EQ(run(g, 8), (std::vector<Source>{kMain, kMain}));
    CModBypassModule* m = static_cast<CModBypassModule*>(g.process->getHolder(0)->current);
    ASSERT_NE(m->enable, nullptr);
    // The parameter is bound but has no groups, so there is no value to read for any channel; the
    // module must fall back to main.
    EXPECT_EQ(m->enable->getGroupCount(), 0);
    EXPECT_EQ(m->groupSolo, nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{});
}

}  // namespace

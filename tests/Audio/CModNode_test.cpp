#include "Audio/Processes/CModNode.h"

#include <gtest/gtest.h>

#include <vector>

#include "PlainProcessTestUtil.h"

namespace {

using namespace plaintest;
using graphtest::freeBlocks;
using graphtest::refCount;

using PlainNodeTest = PlainProcessFixture;

TEST_F(PlainNodeTest, HandsTheSameBlocksToEveryLink) {
    TestNode* source = producer({{0, 0, 2}, {3, 2, 5}}, 48000.0);
    auto* junction = create<CModNode>("node", "node");
    TestNode* first = node();
    TestNode* second = node();
    source->addInput(junction, 0, 0);
    junction->addInput(first, 0, 0);
    junction->addInput(second, 0, 0);

    for (int32_t b = 0; b < 2; ++b) {
        source->emit(kBlock);
        double* sentBlocks[2] = {sent(source, 0), sent(source, 3)};
        junction->process();
        // The node's own hold is gone; each link holds one.
        for (double* block : sentBlocks) EXPECT_EQ(refCount(block), 2u);
        for (TestNode* sink : {first, second}) {
            sink->gatherInputs();
            const CAudioProcessPort* port = sink->findPort(0);
            ASSERT_EQ(port->slotCount, 2);
            EXPECT_EQ(port->slots[0].channel, 0);
            EXPECT_EQ(port->slots[1].channel, 3);
            EXPECT_EQ(port->slots[1].group, 2);
            EXPECT_EQ(sink->slotBlock(0, 0), sentBlocks[0]);
            EXPECT_EQ(sink->slotBlock(0, 1), sentBlocks[1]);
            sink->releaseBlockBuffers();
        }
    }
    // Channels, groups and the accumulated latency pass on.
    ASSERT_EQ(junction->getOutputFormatCount(), 2);
    EXPECT_EQ(junction->getOutputSampleRate(), 48000.0);
    const CAudioChannelDesc& e = junction->getOutputFormatEntry(1);
    EXPECT_EQ(e.channel, 3);
    EXPECT_EQ(e.group, 2);
    EXPECT_EQ(e.latency, 5);
    EXPECT_EQ(junction->getOutputFormatEntry(0).latency, 5);
}

TEST_F(PlainNodeTest, WithoutLinksReleasesTheBlocks) {
    TestNode* source = channels(2);
    auto* junction = create<CModNode>("node", "node");
    source->addInput(junction, 0, 0);
    source->emit(kBlock);
    junction->process();  // fills the pool's list
    const int32_t before = freeBlocks(pool, kBlock);
    ASSERT_EQ(before, 2);
    source->emit(kBlock);
    EXPECT_EQ(freeBlocks(pool, kBlock), 0);
    junction->process();
    EXPECT_EQ(freeBlocks(pool, kBlock), before);
}

// The sink writes the latency accumulated through the graph into the
// environment when its input changes; a change reaches it at the next block.
TEST_F(PlainNodeTest, OutputSinkReportsGraphLatency) {
    TestNode* source = channels(2);
    auto* junction = create<CModNode>("node", "node");
    auto* sink = create<CModOutput>("output", "modOutput");
    source->addInput(junction, 0, 0);
    junction->addInput(sink, 0, 0);
    struct Step {
        int32_t latency0, latency1, expected;
    };
    const Step steps[] = {{7, 3, 7}, {7, 3, 7}, {2, 12, 12}, {0, 0, 0}};
    for (const Step& s : steps) {
        source->setFormat({{0, 0, s.latency0}, {1, 1, s.latency1}}, 48000.0);
        source->emit(kBlock);
        junction->process();
        sink->gatherInputs();
        EXPECT_EQ(env->latencySamples, s.expected);
        // The sink's own process does nothing; its owner copies the slots out.
        sink->process();
        EXPECT_EQ(sink->findPort(0)->slotCount, 2);
        sink->releaseBlockBuffers();
    }
}

}  // namespace

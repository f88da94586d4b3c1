/*
 * Sends blocks from a test source through CModRouter into a test sink and checks which input
 * reaches which output channel, in which group. Two case tables cover the input direction, where
 * several inputs may share a channel, and the output direction, where each host output picks one
 * internal channel. Both run emit, process, gatherInputs, compare, release, and compare through
 * expectRouted. The input side also publishes channel counts per group, which reach the parameter
 * record only when the collector drains the audio side. The remaining tests cover changes between
 * blocks, an unresolved counts parameter and the output format.
 */
#include "Audio/Processes/CModRouter.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlainProcessTestUtil.h"

namespace {

using namespace plaintest;

// An output channel: number, group and the input channels it carries (none:
// silence; several: their mean).
struct Routed {
    int32_t channel;
    int32_t group;
    std::vector<int32_t> sources;
};

// Checks the consumer's slots of the last block against the expected
// channels; a channel with one source must carry the producer's own block, a
// mix the replaced samples of all its sources.
void expectRouted(TestNode* source, TestNode* sink, const std::vector<Routed>& expected) {
    // Call this between gatherInputs and releaseBlockBuffers, since it reads the blocks the sink
    // holds. A failing ASSERT returns from this helper only, so the calling test still goes on to
    // release the buffers.
    const CAudioProcessPort* port = sink->findPort(0);
    // Guards the indexing below: expected and slots are walked in step, so they must have the same
    // length and the same channel order.
    ASSERT_EQ(port->slotCount, int32_t(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        const Routed& r = expected[k];
        SCOPED_TRACE("output channel " + std::to_string(r.channel));
        EXPECT_EQ(port->slots[k].channel, r.channel);
        EXPECT_EQ(port->slots[k].group, r.group);
        double* block = sink->slotBlock(0, int32_t(k));
        ASSERT_NE(block, nullptr);
        if (r.sources.size() == 1) {
            // Compares pointers, not samples: a lone source must arrive as the very block the
            // producer sent, so an equal copy fails too.
            EXPECT_EQ(block, sent(source, r.sources[0])) << "copied";
            continue;
        }
        for (int32_t i = 0; i < kBlock; ++i) {
            double sum = 0.0;
            for (int32_t s : r.sources) sum += sample(source, s, i);
            // The divisor is the number of sources, so three inputs on one channel give a third of
            // their sum. The empty case is split off because 0/0 would give NaN instead of
            // silence.
            const double mean = r.sources.empty() ? 0.0 : sum / double(r.sources.size());
            ASSERT_DOUBLE_EQ(block[i], mean) << "sample " << i;
        }
        // A mixed block reports the sum over its sources, and a silent channel, having none, must
        // report 0.
        uint32_t replaced = 0;
        for (int32_t s : r.sources) replaced += source->replaced(s);
        EXPECT_EQ(sampleBlockReplaced(block), replaced);
    }
}

struct InputCase {
    const char* name;
    int32_t inputs;
    // Element i belongs to input i and holds its output channel plus 1, with 0 for unrouted.
    // Grouping is indexed by the output channel instead.
    std::vector<double> routing;
    // Stored elements; the rest take the defaults 3, 2, 1 (3 past them).
    std::vector<double> grouping;
    std::vector<Routed> expected;  // in channel order
    // Index is the group, value the number of output channels in it, not of inputs: three inputs
    // mixed into one channel of group 5 count as 1.
    std::array<int32_t, 8> counts;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of a dump of the struct.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Fills all 16 elements so that the one for channel 15 is stored rather than defaulted; element 0
// is -2 to exercise the lower clamp as well.
std::vector<double> groupingWith15(double last) {
    std::vector<double> g(16, 0.0);
    g[0] = -2.0;
    g[15] = last;
    return g;
}

// In SwappedChannelsInTwoGroups, routing {2, 1, 3} sends input 0 to channel 1, input 1 to channel
// 0 and input 2 to channel 2. Grouping {0, 1, 1} then puts channel 0 in group 0 and channels 1 and
// 2 in group 1, giving counts 1 and 2.
const InputCase kInputCases[] = {
    {"FirstTwoRoutedIntoGroupZero",
     4,
     {1, 2, 0, 0},
     {0, 0, 1, 1},
     {{0, 0, {0}}, {1, 0, {1}}},
     {2, 0, 0, 0, 0, 0, 0, 0}},
    {"TwoInputsToOneChannelMean", 2, {1, 1}, {0}, {{0, 0, {0, 1}}}, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"ThreeInputsToOneAndOneAlone",
     4,
     {2, 2, 2, 1},
     {4, 5},
     {{0, 4, {3}}, {1, 5, {0, 1, 2}}},
     {0, 0, 0, 0, 1, 1, 0, 0}},
    {"NothingRoutedGivesSilentChannelZero", 3, {0, 0, 0}, {6}, {{0, 0, {}}}, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"SwappedChannelsInTwoGroups",
     3,
     {2, 1, 3},
     {0, 1, 1},
     {{0, 0, {1}}, {1, 1, {0}}, {2, 1, {2}}},
     {1, 2, 0, 0, 0, 0, 0, 0}},
    {"InputsBeyondRoutingElementsLeftOut", 4, {0, 1}, {0, 0}, {{0, 0, {1}}}, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"RoundedHalfAwayFromZero", 2, {1.5, 0.49}, {0, 1.5}, {{1, 2, {0}}}, {0, 0, 1, 0, 0, 0, 0, 0}},
    {"MissingGroupingElementsTakeDefaults",
     4,
     {1, 2, 3, 4},
     {5},
     {{0, 5, {0}}, {1, 2, {1}}, {2, 1, {2}}, {3, 3, {3}}},
     {0, 1, 1, 1, 0, 1, 0, 0}},
    // Routing above 16 means internal channel 15, below 0 unrouted; groups
    // beyond 0 .. 7 are clamped into it.
    {"OutOfRangeValuesClamped",
     4,
     {17, 40, -3, 1},
     groupingWith15(9),
     {{0, 0, {3}}, {15, 7, {0, 1}}},
     {1, 0, 0, 0, 0, 0, 0, 1}},
};

class InputRoutingTest : public PlainProcessFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputRoutingTest, RoutesGroupsAndCounts) {
    const InputCase& c = GetParam();
    TestNode* source = channels(c.inputs);
    // Gives each input its own bit, so the sum over a mix shows exactly which inputs were added:
    // inputs 0, 1 and 2 give 1 + 2 + 4 = 7.
    source->replaced = [](int32_t code) { return 1u << code; };
    auto* router = create<CModRouter>("inRouter", "inRouter");
    TestNode* sink = wire(source, router);
    setParam("inRouter.routing", c.routing);
    setParam("inRouter.grouping", c.grouping);

    source->emit(kBlock);
    router->process();
    sink->gatherInputs();
    expectRouted(source, sink, c.expected);
    sink->releaseBlockBuffers();
    // The main side writes the counts at its drain.
    collector->drainAudioSide();

    EXPECT_FALSE(router->isOutput());
    const CAudioParamStorage& counts = param("inRouter.counts")->getStorage();
    // The record and the router's own published value must agree for all eight groups, including
    // those left at 0.
    for (int32_t g = 0; g < 8; ++g) {
        EXPECT_EQ(counts.getValue(0, g, 0), c.counts[g]) << "group " << g;
        EXPECT_EQ(router->getPublishedCount(g), c.counts[g]) << "group " << g;
    }
}

// The generator's result becomes part of the test name, so case names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, InputRoutingTest, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputCase {
    const char* name;
    std::vector<int32_t> internal;  // channels present at the router's input
    std::vector<double> routing;    // per host output: internal channel + 1
    std::vector<Routed> expected;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Every output carries internal channel 0, so one block is shared by all of them.
std::vector<Routed> allFromZero(int32_t outputs) {
    std::vector<Routed> r;
    for (int32_t e = 0; e < outputs; ++e) r.push_back({e, 0, {0}});
    return r;
}

// In the first case output 0 takes internal 1, output 1 is unrouted, output 2 asks for internal 4,
// which is absent, and outputs 3 and 4 take internal 0 and 3. Outputs without a source are
// dropped, not sent as silence, unless nothing at all is routed.
const OutputCase kOutputCases[] = {
    {"AbsentInternalChannelLeftOut", {0, 1, 3}, {2, 0, 5, 1, 4}, {{0, 0, {1}}, {3, 0, {0}}, {4, 0, {3}}}},
    {"OneInternalChannelToTwoOutputs", {0}, {1, 1}, {{0, 0, {0}}, {1, 0, {0}}}},
    {"RoutingAboveSixteenIsChannelFifteen", {15}, {17}, {{0, 0, {15}}}},
    {"NothingRoutedGivesSilentChannelZero", {0, 1}, {0, 0}, {{0, 0, {}}}},
    // No more host outputs than the router has channels.
    {"AtMostSixteenOutputs", {0}, std::vector<double>(20, 1.0), allFromZero(16)},
};

class OutputRoutingTest : public PlainProcessFixture, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputRoutingTest, PicksInternalChannels) {
    const OutputCase& c = GetParam();
    TestNode* source = channels(c.internal);
    auto* router = create<CModRouter>("outRouter", "outRouter");
    TestNode* sink = wire(source, router);
    setParam("outRouter.routing", c.routing);

    source->emit(kBlock);
    router->process();
    sink->gatherInputs();
    EXPECT_TRUE(router->isOutput());
    // Only the input direction publishes counts, so here there is no parameter to write them to.
    EXPECT_EQ(router->getChannelCountsParam(), nullptr);
    expectRouted(source, sink, c.expected);
    sink->releaseBlockBuffers();
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputRoutingTest, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

using RouterTest = PlainProcessFixture;

// A routing change takes effect at the next block; a group's count is
// written again only when it changed, by the main side: the block that
// changes it neither allocates nor writes the record.
TEST_F(RouterTest, ChangesApplyNextBlockAndCountsWrittenWhenChanged) {
    TestNode* source = channels(2);
    auto* router = create<CModRouter>("inRouter", "inRouter");
    TestNode* sink = wire(source, router);
    setParam("inRouter.routing", {1, 2});
    setParam("inRouter.grouping", {0, 0});
    // One complete round including the drain, so counts may be read from the record right after it
    // returns.
    auto block = [&](const std::vector<Routed>& expected) {
        source->emit(kBlock);
        router->process();
        sink->gatherInputs();
        expectRouted(source, sink, expected);
        sink->releaseBlockBuffers();
        collector->drainAudioSide();
    };
    const CAudioParamStorage& counts = param("inRouter.counts")->getStorage();

    block({{0, 0, {0}}, {1, 0, {1}}});
    EXPECT_EQ(counts.getValue(0, 0, 0), 2.0);
    setParam("inRouter.routing", {1, 0});
    // Spelled out instead of calling block(), because the checks have to fall between process and
    // the drain.
    source->emit(kBlock);
    // Taken after emit so that only the router's own allocations are measured.
    const int64_t allocations = alloccount::count();
    router->process();
    EXPECT_EQ(alloccount::count() - allocations, 0);
    sink->gatherInputs();
    sink->releaseBlockBuffers();
    // The audio side already publishes 1 while the record still holds 2; the drain below carries
    // the new value over.
    EXPECT_EQ(router->getPublishedCount(0), 1);
    EXPECT_EQ(counts.getValue(0, 0, 0), 2.0);
    collector->drainAudioSide();
    EXPECT_EQ(counts.getValue(0, 0, 0), 1.0);
    setParam("inRouter.routing", {1, 2});
    block({{0, 0, {0}}, {1, 0, {1}}});
    EXPECT_EQ(counts.getValue(0, 0, 0), 2.0);
    // The main side overwrites group 0's count; the same count is not
    // published again.
    setParam("inRouter.counts", {99, 0, 0, 0, 0, 0, 0, 0});
    // Swapping the two channels changes the routing but leaves group 0 at two channels, so the 99
    // must survive.
    setParam("inRouter.routing", {2, 1});
    block({{0, 0, {1}}, {1, 0, {0}}});
    EXPECT_EQ(counts.getValue(0, 0, 0), 99.0);
    // Both inputs now share channel 0, so the count drops from 2 to 1 and the write replaces the
    // 99.
    setParam("inRouter.routing", {1, 1});
    block({{0, 0, {0, 1}}});
    EXPECT_EQ(counts.getValue(0, 0, 0), 1.0);
    // Moving channel 0 to group 4 changes two counts, and the group left behind must be written
    // back to 0.
    setParam("inRouter.grouping", {4});
    block({{0, 4, {0, 1}}});
    EXPECT_EQ(counts.getValue(0, 0, 0), 0.0);
    EXPECT_EQ(counts.getValue(0, 4, 0), 1.0);
}

TEST_F(RouterTest, UnknownCountsParameterOnlyDisablesPublishing) {
    TestNode* source = channels(2);
    auto* router = create<CModRouter>("unknownCounts", "unknownCounts");
    TestNode* sink = wire(source, router);
    collector->beginSubBlock();  // the routing's defaults reach the audio side
    source->emit(kBlock);
    router->process();
    sink->gatherInputs();
    expectRouted(source, sink, {{0, 0, {0}}, {1, 0, {1}}});
    sink->releaseBlockBuffers();
    // The unresolved path still yields a parameter object, but its storage has no groups, so no
    // counts were stored there.
    EXPECT_EQ(collector->findParam("plugin.nowhere.counts")->getStorage().getGroupCount(), 0);
}

// The output format follows the input's rate and latency.
TEST_F(RouterTest, OutputFormatTakesRateAndLatency) {
    TestNode* source = channels(3, 9);
    auto* router = create<CModRouter>("inRouter", "inRouter");
    source->addInput(router, 0, 0);
    setParam("inRouter.routing", {3, 0, 1});
    setParam("inRouter.grouping", {1, 0, 6});
    source->emit(kBlock);
    router->process();
    // Input 1 is unrouted and adds no entry. Entries follow input order, whereas the sink's slots
    // in the tests above come in channel order.
    ASSERT_EQ(router->getOutputFormatCount(), 2);
    EXPECT_EQ(router->getOutputSampleRate(), 48000.0);
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(router->getOutputFormatEntry(i).latency, 9);
    // Records in input order: input 0 feeds channel 2, input 2 channel 0.
    EXPECT_EQ(router->getOutputFormatEntry(0).channel, 2);
    EXPECT_EQ(router->getOutputFormatEntry(0).group, 6);
    EXPECT_EQ(router->getOutputFormatEntry(1).channel, 0);
    EXPECT_EQ(router->getOutputFormatEntry(1).group, 1);
}

}  // namespace

/*
 * Runs the mid/side coder in small process graphs and checks what reaches a sink node. A source
 * node emits known samples, the coder processes them, and the sink gathers the result, which
 * expectCoded compares with a list holding one Out per channel. The table-driven test sets the
 * parameters once per case, while the later tests change them between blocks, chain an encoder
 * into a decoder, or vary the channel group. Blocks must move in graph order (emit, process,
 * gather), and the sink releases its buffers only after the comparison has read them.
 */
#include "Audio/Processes/CModMSCoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "PlainProcessTestUtil.h"

namespace {

using namespace plaintest;

// What an output channel carries, from input channels a and b.
enum Kind { kPass, kMid, kSide, kSum, kDiff };
// For kPass only a is read, so the 0 given as b in such entries is a placeholder and does not mean
// channel 0.
struct Out {
    Kind kind;
    int32_t a;
    int32_t b;
};

double expectedSample(const TestNode* source, const Out& o, int32_t i) {
    const double a = sample(source, o.a, i);
    const double b = o.kind == kPass ? 0.0 : sample(source, o.b, i);
    switch (o.kind) {
        case kMid:
            return (a + b) / 2;
        case kSide:
            return (a - b) / 2;
        case kSum:
            return a + b;
        case kDiff:
            return a - b;
        default:
            return a;
    }
}

// Output slot k carries input channel k's number and group and expected[k];
// passed channels are the producer's own blocks, coded ones carry the
// replaced samples of both inputs.
void expectCoded(TestNode* source, TestNode* sink, const std::vector<Out>& expected) {
    // A failing ASSERT here returns from this helper only; the calling test goes on and still
    // releases the sink's buffers.
    const CAudioProcessPort* port = sink->findPort(0);
    ASSERT_EQ(port->slotCount, int32_t(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("channel " + std::to_string(k));
        EXPECT_EQ(port->slots[k].channel, int32_t(k));
        EXPECT_EQ(port->slots[k].group, int32_t(k) % 3);
        double* block = sink->slotBlock(0, int32_t(k));
        ASSERT_NE(block, nullptr);
        if (expected[k].kind == kPass) {
            // Comparing addresses, not samples, makes a coder that copies a passed channel fail
            // even though the values would match.
            EXPECT_EQ(block, sent(source, expected[k].a)) << "copied";
            continue;
        }
        for (int32_t i = 0; i < kBlock; ++i)
            ASSERT_DOUBLE_EQ(block[i], expectedSample(source, expected[k], i)) << "sample " << i;
        // Both outputs of a pair must report the combined count, because each coded sample depends
        // on both inputs.
        EXPECT_EQ(sampleBlockReplaced(block), source->replaced(expected[k].a) + source->replaced(expected[k].b));
    }
}

// Element k of pairs is the pair number of channel k, and 0 means unpaired. The list may be longer
// or shorter than the channel count. Mode 0 encodes and 1 decodes.
struct CoderCase {
    const char* name;
    int32_t channels;
    std::vector<double> pairs;
    double mode;
    double bypass;
    std::vector<Out> expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const CoderCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> eightPairs() {
    std::vector<double> p;
    // Gives 1, 1, 2, 2 up to 8, 8: sixteen elements, so channels 2(k - 1) and 2(k - 1) + 1 form
    // pair k.
    for (int32_t k = 1; k <= 8; ++k) p.insert(p.end(), {double(k), double(k)});
    return p;
}
std::vector<Out> eightDecoded() {
    std::vector<Out> o;
    for (int32_t k = 0; k < 16; k += 2) o.insert(o.end(), {{kSum, k, k + 1}, {kDiff, k, k + 1}});
    return o;
}

// The first channel with a given pair number gets the mid or sum, the second the side or
// difference, each in its own slot. With pairs 1, 2, 1, 2, channels 0 and 2 form one pair and 1
// and 3 the other, so the slots hold mid, mid, side, side. Rounding turns 0.5 and 1.49 both into
// 1, which makes them a pair.
const CoderCase kCoderCases[] = {
    {"EncoderMidAndSide", 2, {1, 1, 0}, 0, 0, {{kMid, 0, 1}, {kSide, 0, 1}}},
    {"DecoderSumAndDifference", 2, {1, 1, 0}, 1, 0, {{kSum, 0, 1}, {kDiff, 0, 1}}},
    {"ThirdOfAPairNumberPasses", 3, {1, 1, 1}, 0, 0, {{kMid, 0, 1}, {kSide, 0, 1}, {kPass, 2, 0}}},
    {"LonePairMemberPasses", 3, {0, 2, 0}, 0, 0, {{kPass, 0, 0}, {kPass, 1, 0}, {kPass, 2, 0}}},
    {"BypassOnPassesAll", 2, {1, 1}, 0, 1, {{kPass, 0, 0}, {kPass, 1, 0}}},
    {"BypassAtHalfPassesAll", 2, {1, 1}, 1, 0.5, {{kPass, 0, 0}, {kPass, 1, 0}}},
    {"BypassBelowHalfCodes", 2, {1, 1}, 0, 0.4, {{kMid, 0, 1}, {kSide, 0, 1}}},
    {"InterleavedPairs", 4, {1, 2, 1, 2}, 0, 0, {{kMid, 0, 2}, {kMid, 1, 3}, {kSide, 0, 2}, {kSide, 1, 3}}},
    {"ChannelBeyondPairsElementsPasses", 2, {1}, 0, 0, {{kPass, 0, 0}, {kPass, 1, 0}}},
    {"PairValuesRounded", 2, {0.5, 1.49}, 1, 0, {{kSum, 0, 1}, {kDiff, 0, 1}}},
    // Pair values are clamped to 0 .. 8.
    {"PairValuesAboveEightAreEight", 2, {9, 12}, 0, 0, {{kMid, 0, 1}, {kSide, 0, 1}}},
    {"NegativePairValuesPass", 2, {-1, -1}, 0, 0, {{kPass, 0, 0}, {kPass, 1, 0}}},
    {"SixteenChannelsEightPairs", 16, eightPairs(), 1, 0, eightDecoded()},
};

class CoderTableTest : public PlainProcessFixture, public ::testing::WithParamInterface<CoderCase> {};

TEST_P(CoderTableTest, CodesPairsAndPassesTheRest) {
    const CoderCase& c = GetParam();
    TestNode* source = channels(c.channels);
    // One bit per channel makes each sum name its two inputs: channels 0 and 2 give 1 + 4 = 5,
    // which no other two channels give.
    source->replaced = [](int32_t code) { return 1u << code; };
    auto* coder = create<CModMSCoder>("msCoder", "ms");
    TestNode* sink = wire(source, coder);
    setParam("ms.pairs", c.pairs);
    setParam("ms.mode", {c.mode});
    setParam("ms.bypass", {c.bypass});

    // The second block shows that the coding stays the same when no parameter has changed since
    // the first.
    for (int32_t b = 0; b < 2; ++b) {
        source->emit(kBlock);
        coder->process();
        sink->gatherInputs();
        expectCoded(source, sink, c.expected);
        sink->releaseBlockBuffers();
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, CoderTableTest, ::testing::ValuesIn(kCoderCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CoderTest = PlainProcessFixture;

TEST_F(CoderTest, DecodingAnEncodedPairGivesTheInputsBack) {
    const double left[] = {1.0, -0.5, 0.25, 3.0, -7.0};
    const double right[] = {0.5, 0.5, -0.25, 1e-3, 2.0};
    double mid[5], side[5], l[5], r[5];
    CModMSCoder::encode(left, right, mid, side, 5);
    CModMSCoder::decode(mid, side, l, r, 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(mid[i], (left[i] + right[i]) / 2);
        EXPECT_DOUBLE_EQ(side[i], (left[i] - right[i]) / 2);
        // A tolerance is used because the halved sum and difference can round. For the first
        // sample, mid 0.75 and side 0.25 give back 1.0 and 0.5.
        EXPECT_NEAR(l[i], left[i], 1e-12);
        EXPECT_NEAR(r[i], right[i], 1e-12);
    }

    // The same through an encoder and a decoder in a graph.
    TestNode* source = channels(4);
    auto* encoder = create<CModMSCoder>("msCoder", "enc");
    auto* decoder = create<CModMSCoder>("msCoder", "dec");
    TestNode* sink = node();
    source->addInput(encoder, 0, 0);
    encoder->addInput(decoder, 0, 0);
    decoder->addInput(sink, 0, 0);
    // Pairs channels 0 with 3 and 1 with 2. The decoder needs the same numbers, since the encoder
    // leaves each mid and side in the slot of the channel it replaced.
    setParam("enc.pairs", {1, 2, 2, 1});
    setParam("dec.pairs", {1, 2, 2, 1});
    setParam("dec.mode", {1});
    source->emit(kBlock);
    encoder->process();
    decoder->process();
    sink->gatherInputs();
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t i = 0; i < kBlock; ++i) EXPECT_NEAR(sink->slotBlock(0, k)[i], sample(source, k, i), 1e-9);
    sink->releaseBlockBuffers();
}

// Changes of "mode" and "pairs" apply at the next block.
TEST_F(CoderTest, ParameterChangesApplyAtTheNextBlock) {
    TestNode* source = channels(2);
    auto* coder = create<CModMSCoder>("msCoder", "ms");
    TestNode* sink = wire(source, coder);
    auto block = [&](const std::vector<Out>& expected) {
        source->emit(kBlock);
        coder->process();
        sink->gatherInputs();
        expectCoded(source, sink, expected);
        sink->releaseBlockBuffers();
    };
    // No parameter has been set yet, so this block checks the defaults: no pairs, and encode as
    // the coder.
    block({{kPass, 0, 0}, {kPass, 1, 0}});
    EXPECT_EQ(coder->getCoder(), &CModMSCoder::encode);
    setParam("ms.pairs", {1, 1});
    block({{kMid, 0, 1}, {kSide, 0, 1}});
    setParam("ms.mode", {1});
    block({{kSum, 0, 1}, {kDiff, 0, 1}});
    EXPECT_EQ(coder->getCoder(), &CModMSCoder::decode);
    setParam("ms.bypass", {1});
    block({{kPass, 0, 0}, {kPass, 1, 0}});
    setParam("ms.bypass", {0});
    // With bypass off again, the zeros alone must make both channels pass.
    setParam("ms.pairs", {0, 0});
    block({{kPass, 0, 0}, {kPass, 1, 0}});
    EXPECT_EQ(coder->getPairCount(), 0);
    EXPECT_EQ(coder->getPassThroughCount(), 2);
}

// "bypass" is read from the process's own channel group.
TEST_F(CoderTest, BypassReadsTheProcessGroup) {
    for (int32_t group : {0, 1}) {
        SCOPED_TRACE("group " + std::to_string(group));
        auto* coder = create<CModMSCoder>("msCoder", group == 0 ? "ms0" : "ms1", group);
        const std::string prefix = group == 0 ? "ms0." : "ms1.";
        setParam(prefix + "pairs", {1, 1});
        // The two groups get opposite values, so a coder that read the other group's bypass would
        // give the wrong pair count in both rounds.
        setParam(prefix + "bypass", {1}, 0);
        setParam(prefix + "bypass", {0}, 1);
        TestNode* source = channels(2);
        source->addInput(coder, 0, 0);
        source->emit(kBlock);
        coder->process();
        // Bypass shows up in the pair count itself: it is 0 while bypassed, although the pairs
        // parameter still holds 1, 1.
        EXPECT_EQ(coder->getPairCount(), group == 0 ? 0 : 1);
    }
}

}  // namespace

// Per-block gathering of a node's inputs: mixing, latency compensation,
// pass-through, buffer release and timed flags.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "ProcessGraphTestUtil.h"

using namespace qel;
using graphtest::freeBlocks;
using graphtest::GraphFixture;
using graphtest::rampSignal;
using graphtest::refCount;
using graphtest::TestNode;

namespace {

using GatherTest = GraphFixture;

TEST_F(GatherTest, SourcesOfOneSlotAreCombined) {
    constexpr int32_t n = 64;
    // The place of the largest value matters in the longer maxima: seven negative sources must
    // give -1, which a maximum started at 0 would miss, and the 8 of the first source must survive
    // the passes that add the later ones. For the average of 1, -2, 3, 4 and -5 the sum 1 is
    // divided by 5, giving 0.2.
    struct Case {
        CAudioInputComboMode mode;
        std::vector<double> values;
        double expected;
    } cases[] = {
        {kInputComboSum, {-0.5, -0.25}, -0.75},
        {kInputComboAvg, {-0.5, -0.25}, -0.375},
        {kInputComboMax, {-0.5, -0.25}, -0.25},
        {kInputComboMax, {-0.25, -0.5}, -0.25},
        // Four sources fill the pending blocks once; five, seven and eight
        // continue from an accumulator.
        {kInputComboSum, {0.5, 1, 2, 4}, 7.5},
        {kInputComboAvg, {0.5, 1, 2, 4}, 1.875},
        {kInputComboMax, {0.5, 1, 2, 4}, 4},
        {kInputComboSum, {1, -2, 3, 4, -5}, 1},
        {kInputComboAvg, {1, -2, 3, 4, -5}, 0.2},
        {kInputComboMax, {1, -2, 3, 4, -5}, 4},
        {kInputComboSum, {1, 2, 3, 4, 5, 6, 7}, 28},
        {kInputComboMax, {-7, -6, -5, -4, -3, -2, -1}, -1},
        {kInputComboAvg, {1, 2, 3, 4, 5, 6, 7, 8}, 4.5},
        {kInputComboMax, {8, 1, 2, 3, 4, 5, 6, 7}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.values.size() << " sources");
        CAudioProcessDefBase* def = definition();
        def->inputComboMode = c.mode;
        TestNode* consumer = node(true, def);
        // Source s carries 2^s replaced samples: the mix carries them all.
        std::vector<TestNode*> sources;
        for (double v : c.values) {
            TestNode* p = producer({{0, 0, 0}});
            p->signal = [v](int32_t, int64_t) { return v; };
            // Each source has a bit of its own, so the mask checked below shows a missing source:
            // with five sources it must be 31.
            p->replaced = [s = sources.size()](int32_t) { return 1u << s; };
            p->addInput(consumer, 0, 0);
            sources.push_back(p);
        }
        int32_t steadyFree = -1;
        for (int32_t block = 0; block < 3; ++block) {
            std::vector<double*> sourceBlocks;
            for (TestNode* p : sources) {
                p->emit(n);
                // Noted before the gathering, so that the test can show afterwards that the result
                // is a separate block and that the sources kept their values. The pointers may be
                // read only until releaseBlockBuffers.
                sourceBlocks.push_back(p->getOutputLink(0)->entries[0].buffer);
            }
            consumer->gatherInputs();
            ASSERT_EQ(consumer->findPort(0)->slotCount, 1);
            EXPECT_EQ(consumer->findPort(0)->slots[0].aux, int32_t(c.values.size()));
            EXPECT_EQ(consumer->getMixChain(), &consumer->findPort(0)->slots[0]);
            double* mixed = consumer->slotBlock(0, 0);
            ASSERT_NE(mixed, nullptr);
            EXPECT_EQ(refCount(mixed), 1u);
            for (double* b : sourceBlocks) EXPECT_NE(mixed, b);
            for (int32_t i = 0; i < n; ++i) ASSERT_DOUBLE_EQ(mixed[i], c.expected) << i;
            EXPECT_EQ(sampleBlockReplaced(mixed), (1u << sources.size()) - 1);
            for (size_t s = 0; s < sources.size(); ++s) EXPECT_EQ(sourceBlocks[s][0], c.values[s]) << "source changed";
            consumer->releaseBlockBuffers();
            // The sources, the result and the accumulators went back: the
            // next block takes them from the list again and no count drifts.
            const int32_t free = freeBlocks(pool, n);
            if (steadyFree < 0) steadyFree = free;
            EXPECT_EQ(free, steadyFree);
            EXPECT_GE(free, int32_t(c.values.size()) + 1);
        }
    }
}

// Slots of one port with several sources are chained and each gets its own
// sources, whatever order the chain runs.
TEST_F(GatherTest, SeveralMixedSlotsKeepTheirSources) {
    constexpr int32_t n = 16;
    TestNode* consumer = node();
    // Code 0 comes from a and b, code 1 from a alone and code 2 from all three. The producers send
    // the same ramp for the same code, so the sums are 2, 1 and 3 times that ramp, and a source
    // filed under the wrong slot changes a factor.
    TestNode* a = producer({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    TestNode* b = producer({{0, 0, 0}, {2, 0, 0}});
    TestNode* c = producer({{2, 0, 0}});
    for (TestNode* p : {a, b, c}) p->addInput(consumer, 0, 0);
    for (TestNode* p : {a, b, c}) p->emit(n);
    consumer->gatherInputs();
    ASSERT_EQ(consumer->findPort(0)->slotCount, 3);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(consumer->slotBlock(0, 0)[i], 2 * rampSignal(0, i));
        EXPECT_EQ(consumer->slotBlock(0, 1)[i], rampSignal(1, i));
        EXPECT_EQ(consumer->slotBlock(0, 2)[i], 3 * rampSignal(2, i));
    }
    consumer->releaseBlockBuffers();
}

// Runs one block through the producers and the consumer; returns the
// samples of a slot.
std::vector<double> runBlock(const std::vector<TestNode*>& producers, TestNode* consumer, int32_t n, int32_t slot) {
    for (TestNode* p : producers) p->emit(n);
    consumer->gatherInputs();
    std::vector<double> out;
    // Copied out before the release, after which the block may be handed out again. A slot without
    // a block gives an empty vector.
    if (double* b = consumer->slotBlock(0, slot)) out.assign(b, b + n);
    consumer->releaseBlockBuffers();
    return out;
}

TEST_F(GatherTest, EarlyChannelsAreDelayedToTheLargestLatency) {
    struct Case {
        bool compInput;
        double fill(double firstSample) const { return compInput ? firstSample : 0.0; }
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compInput ? "fill with the first sample" : "fill with 0");
        CAudioProcessDefBase* def = definition();
        def->isCompInput = c.compInput;
        TestNode* consumer = node(true, def);
        // The three numbers of a channel are code, group and latency, as the checks on the delay
        // further down show: the early channel's line has code 0 and group 1.
        TestNode* early = producer({{0, 1, 0}});
        TestNode* late = producer({{1, 2, 64}});
        early->addInput(consumer, 0, 0);
        late->addInput(consumer, 0, 0);
        // Shorter than the delay of 64, so the history spans blocks: block 0 is fill throughout,
        // and in block 1 the fill ends at i = 16, where 48 + 16 - 64 gives sample 0 of the signal.
        constexpr int32_t n = 48;
        int64_t t = 0;
        for (int32_t block = 0; block < 4; ++block, t += n) {
            for (TestNode* p : {early, late}) p->emit(n);
            consumer->gatherInputs();
            EXPECT_EQ(consumer->getLatency(), 64);
            CAudioProcessPort* port = consumer->findPort(0);
            ASSERT_EQ(port->slotCount, 2);
            EXPECT_EQ(port->slots[0].latency, 64);
            EXPECT_EQ(port->slots[1].latency, 64);
            // Only the early channel gets a line; the late one already has the largest latency and
            // passes undelayed.
            ASSERT_EQ(consumer->inputDelayCount(), 1);
            CAudioInputDelay* d = consumer->inputDelay(0);
            EXPECT_EQ(d->line.getDelay(), 64);
            EXPECT_EQ(d->code, 0);
            EXPECT_EQ(d->group, 1);
            for (int32_t i = 0; i < n; ++i) {
                const int64_t at = t + i - 64;
                const double expected = at < 0 ? c.fill(rampSignal(0, 0)) : rampSignal(0, at);
                ASSERT_EQ(consumer->slotBlock(0, 0)[i], expected) << t + i;
                ASSERT_EQ(consumer->slotBlock(0, 1)[i], rampSignal(1, t + i)) << t + i;
            }
            consumer->releaseBlockBuffers();
        }

        // reset clears the history: the fill shows again.
        consumer->reset();
        for (TestNode* p : {early, late}) p->emit(n);
        consumer->gatherInputs();
        // After four blocks t is 192. The block has 48 samples, fewer than the delay, so it is
        // fill throughout, and with isCompInput that is the sample at t, the first one fed after
        // the reset.
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(consumer->slotBlock(0, 0)[i], c.fill(rampSignal(0, t)));
        consumer->releaseBlockBuffers();
    }
}

// The samples after a latency change that are not yet exactly the signal
// delayed by the new amount: the crossfade.
int32_t fadeLength(const std::vector<TestNode*>& producers, TestNode* consumer, int64_t& t, int32_t newDelay) {
    // Twelve blocks of 128 are 1536 samples, well past the longest fade expected, 720, so the last
    // mismatch lies inside the measured stretch. t moves on with the producers for the caller's
    // next run.
    constexpr int32_t n = 128;
    int32_t lastMismatch = -1;
    int32_t firstMismatch = -1;
    for (int32_t k = 0; k < 12; ++k, t += n) {
        std::vector<double> out = runBlock(producers, consumer, n, 0);
        for (int32_t i = 0; i < n; ++i) {
            if (out[size_t(i)] == rampSignal(0, t + i - newDelay)) continue;
            if (firstMismatch < 0) firstMismatch = k * n + i;
            lastMismatch = k * n + i;
        }
    }
    // The fade must begin with the first sample after the change, which makes the last mismatch
    // plus one its length.
    EXPECT_EQ(firstMismatch, 0);
    return lastMismatch + 1;
}

TEST_F(GatherTest, LatencyChangesCrossfadeAndRateChangesRebuildTheLines) {
    // The fade lasts 0.015 s: 0.015 * 48000 is 720 samples, and 0.015 * 44100 is 661.5, which
    // counts as 662.
    struct Case {
        double firstRate, secondRate;
        int32_t firstFade, secondFade;
    } cases[] = {{44100.0, 48000.0, 662, 720}, {48000.0, 44100.0, 720, 662}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstRate);
        TestNode* consumer = node();
        TestNode* early = producer({{0, 0, 0}}, c.firstRate);
        TestNode* late = producer({{1, 0, 64}}, c.firstRate);
        early->addInput(consumer, 0, 0);
        late->addInput(consumer, 0, 0);
        const std::vector<TestNode*> producers = {early, late};
        int64_t t = 0;
        // 400 samples, more than the delay of 64, so that the line is running and the next change
        // has real signal to fade from.
        for (int32_t k = 0; k < 4; ++k, t += 100) runBlock(producers, consumer, 100, 0);
        CAudioInputDelay* line = consumer->inputDelay(0);

        // A new latency on a running line: crossfaded over 0.015 s.
        late->setFormat({{1, 0, 100}}, c.firstRate);
        EXPECT_EQ(fadeLength(producers, consumer, t, 100), c.firstFade);
        EXPECT_EQ(consumer->inputDelay(0), line);

        // A new rate: every line is new and takes its delay at once.
        early->setFormat({{0, 0, 0}}, c.secondRate);
        late->setFormat({{1, 0, 100}}, c.secondRate);
        std::vector<double> out = runBlock(producers, consumer, 150, 0);
        EXPECT_NE(consumer->inputDelay(0), line);
        EXPECT_EQ(consumer->getInputSampleRate(), c.secondRate);
        // Nothing of the old line's history is carried over: 100 samples of zero fill, then the
        // signal from t on, without the crossfade that a change of latency alone brings.
        for (int32_t i = 0; i < 150; ++i) EXPECT_EQ(out[size_t(i)], i < 100 ? 0.0 : rampSignal(0, t + i - 100));
        t += 150;

        late->setFormat({{1, 0, 64}}, c.secondRate);
        EXPECT_EQ(fadeLength(producers, consumer, t, 64), c.secondFade);
    }
}

// A block that another consumer also holds is delayed into a new block,
// which carries the block's replaced samples.
TEST_F(GatherTest, SharedBlockIsNotChangedInPlace) {
    // With share, one block is held by the links to both consumers; without it each link has a
    // block of its own, which may then be changed in place.
    for (bool share : {true, false}) {
        SCOPED_TRACE(share ? "shared block" : "own blocks");
        TestNode* delayed = node();
        TestNode* plain = node();
        TestNode* early = producer({{0, 0, 0}});
        TestNode* late = producer({{1, 0, 32}});
        early->replaced = [](int32_t) { return 3u; };
        early->addInput(delayed, 0, 0);
        early->addInput(plain, 0, 0);
        late->addInput(delayed, 0, 0);
        constexpr int32_t n = 40;
        early->emit(n, share);
        late->emit(n);
        double* delivered = early->getOutputLink(0)->entries[0].buffer;
        EXPECT_EQ(refCount(delivered), share ? 2u : 1u);
        delayed->gatherInputs();
        double* seen = delayed->slotBlock(0, 0);
        // In place means that the slot still points at the delivered block. With a second holder
        // the delay goes to a new block and this node's hold on the old one is dropped, so that
        // count falls from 2 to 1.
        EXPECT_EQ(seen == delivered, !share);
        EXPECT_EQ(seen[32], rampSignal(0, 0));
        EXPECT_EQ(sampleBlockReplaced(seen), 3u);
        if (share) {
            EXPECT_EQ(refCount(delivered), 1u);
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(delivered[i], rampSignal(0, i));
        }
        // Gathered after the delay has run, so a change to the common block would show here. This
        // node has no late input and so no delay.
        plain->gatherInputs();
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(plain->slotBlock(0, 0)[i], rampSignal(0, i));
        delayed->releaseBlockBuffers();
        plain->releaseBlockBuffers();
    }
}

TEST_F(GatherTest, PassThroughHandsTheSameBlockOn) {
    constexpr int32_t n = 32;
    TestNode* p = producer({{0, 0, 0}, {3, 1, 0}});
    TestNode* q = producer({{3, 1, 0}});
    // Made with false, this node hands what it gathers to the links of its own outputs. Its slot
    // for code 0 has one source and goes on as the same block; code 3 has two and is mixed first.
    TestNode* container = node(false);
    TestNode* dst = node();
    p->addInput(container, 0, 0);
    q->addInput(container, 0, 0);
    container->addInput(dst, 2, 0);
    // A round uses four blocks: two from p, one from q and the mix. They return to the list and
    // are taken again, so the count after each round is four above this one and does not grow.
    const int32_t freeBefore = freeBlocks(pool, n);
    for (int32_t block = 0; block < 3; ++block) {
        p->emit(n);
        q->emit(n);
        double* single = p->getOutputLink(0)->entries[0].buffer;
        container->gatherInputs();
        CAudioProcessLink* link = dst->findPort(2)->links[0];
        EXPECT_EQ(link->blockLength, n);
        ASSERT_EQ(link->entryCount, 2);
        EXPECT_EQ(link->sampleRate, 44100.0);
        EXPECT_EQ(link->findEntry(0)->buffer, single);
        // One hold is the container's slot, the other the link to dst, so the block returns to the
        // pool only after both have released it.
        EXPECT_EQ(refCount(single), 2u);
        // The mixed slot goes on as the container's own new block.
        double* mixed = container->slotBlock(0, 1);
        EXPECT_EQ(link->findEntry(3)->buffer, mixed);
        EXPECT_EQ(link->findEntry(3)->group, 1);
        EXPECT_EQ(refCount(mixed), 2u);
        dst->gatherInputs();
        EXPECT_EQ(dst->slotBlock(2, 0), single);
        EXPECT_EQ(dst->slotBlock(2, 1), mixed);
        EXPECT_EQ(mixed[5], 2 * rampSignal(3, block * n + 5));
        dst->releaseBlockBuffers();
        container->releaseBlockBuffers();
        // Every block, the mixed one included, is back on the pool's list.
        EXPECT_EQ(freeBlocks(pool, n), freeBefore + 4);
    }
}

TEST_F(GatherTest, ReleaseReturnsEveryBlockToThePool) {
    constexpr int32_t n = 256;
    TestNode* consumer = node();
    TestNode* a = producer({{0, 0, 0}, {1, 0, 0}});
    TestNode* b = producer({{1, 0, 10}, {2, 0, 0}});
    a->addInput(consumer, 0, 0);
    a->addInput(consumer, 1, 0);  // a second port
    b->addInput(consumer, 0, 0);
    int32_t steady = -1;
    for (int32_t block = 0; block < 5; ++block) {
        // Shared, so each of a's blocks hangs on two links, one per port, and must go back only
        // when both ports are done with it.
        a->emit(n, true);
        b->emit(n);
        consumer->gatherInputs();
        consumer->releaseBlockBuffers();
        // Nothing in use outside a block: every block of this length the pool
        // ever made is on its list, and the count stays the same.
        const int32_t free = freeBlocks(pool, n);
        if (steady < 0) steady = free;
        EXPECT_EQ(free, steady);
    }
    // A lower bound: two blocks from a, two from b and one for the mix of code 1. Blocks made for
    // delayed channels may come on top.
    EXPECT_GE(steady, 5);
}

TEST_F(GatherTest, TimedFlagFiresAtTheFirstBlockStartWithNoTimeLeft) {
    // Blocks of 441 samples at 44100 Hz: 0.01 s each.
    struct Case {
        // The time left is looked at when a block starts. With 0.015 it is 0.015 at block 1, 0.005
        // at block 2 and below zero at block 3, which fires; with 0.01 it reaches 0 at block 2,
        // and that is enough.
        double seconds;
        int32_t firesAtBlock;  // 1-based
    } cases[] = {{0.0, 1}, {-1.0, 1}, {0.01, 2}, {0.015, 3}, {0.02, 3}, {0.025, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        TestNode* consumer = node();
        TestNode* p = producer({{0, 0, 0}});
        p->addInput(consumer, 0, 0);
        // Gets the first configuration out of the way, whose prepare would otherwise be counted
        // with those caused by the flag.
        runBlock({p}, consumer, 441, 0);
        ASSERT_EQ(consumer->prepares, 1);
        ASSERT_FALSE(consumer->isChangePending());

        bool flag = false;
        std::vector<bool> seen;
        // Notes the flag's value at the moment prepare runs, which shows that the flag is set
        // before prepare and not after it.
        consumer->onPrepare = [&](TestNode&) { seen.push_back(flag); };
        // The node keeps the pointer and writes through it blocks later, so the bool has to live
        // until the flag has fired.
        consumer->addTimedFlag(c.seconds, &flag);
        EXPECT_TRUE(consumer->isChangePending());
        for (int32_t block = 1; block <= c.firesAtBlock + 2; ++block) {
            runBlock({p}, consumer, 441, 0);
            EXPECT_EQ(flag, block >= c.firesAtBlock) << block;
            EXPECT_EQ(consumer->isChangePending(), block < c.firesAtBlock) << block;
        }
        // prepare ran every block while the flag was pending and once more
        // as it fired; it saw the flag set.
        ASSERT_EQ(int32_t(seen.size()), c.firesAtBlock);
        EXPECT_TRUE(seen.back());
        EXPECT_EQ(consumer->getTimedFlagCount(), 0);

        // The record is reused.
        bool second = false;
        consumer->addTimedFlag(0.0, &second);
        runBlock({p}, consumer, 441, 0);
        EXPECT_TRUE(second);
    }
}

TEST_F(GatherTest, PendingParameterChangePreparesWithoutReconfiguring) {
    TestNode* consumer = node();
    TestNode* p = producer({{0, 0, 0}});
    p->addInput(consumer, 0, 0);
    runBlock({p}, consumer, 16, 0);
    ASSERT_EQ(consumer->prepares, 1);
    // A raised flag alone is enough: the next block runs prepare once, with lastReconfigured false
    // because the inputs are the same, and clears the flag, so the block after it does not
    // prepare.
    consumer->changePendingFlag() = 1;
    runBlock({p}, consumer, 16, 0);
    EXPECT_EQ(consumer->prepares, 2);
    EXPECT_FALSE(consumer->lastReconfigured);
    EXPECT_FALSE(consumer->isChangePending());
    runBlock({p}, consumer, 16, 0);
    EXPECT_EQ(consumer->prepares, 2);
}

// A graph with mixing, delay lines and pass-through runs block after block
// without allocating once its configuration settled.
TEST_F(GatherTest, SteadyStateAllocatesNothing) {
    constexpr int32_t n = 512;
    CAudioProcessDefBase* def = definition();
    def->inputComboMode = kInputComboAvg;
    def->isCompInput = true;
    TestNode* container = node(false, def);
    TestNode* consumer = node();
    // The container receives ten channels: three from a, two from b and five from c. The first of
    // b has the largest latency, 128, so the other nine each need a line. Codes 0, 1 and 2 have
    // several sources and are mixed; 3 and 4 have one.
    TestNode* a = producer({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    TestNode* b = producer({{0, 0, 128}, {1, 0, 0}});
    TestNode* c = producer({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    for (TestNode* p : {a, b, c}) p->addInput(container, 0, 0);
    container->addInput(consumer, 0, 0);
    // The container must gather before the consumer, since its gathering fills the link the
    // consumer reads.
    auto block = [&](bool shared) {
        for (TestNode* p : {a, b, c}) p->emit(n, shared);
        container->gatherInputs();
        consumer->gatherInputs();
        consumer->releaseBlockBuffers();
        container->releaseBlockBuffers();
    };
    // Configuration and the first touches of the delay-line segments.
    for (int32_t k = 0; k < 4; ++k) block(false);
    ASSERT_EQ(container->inputDelayCount(), 9);
    ASSERT_NE(container->getMixChain(), nullptr);
    ASSERT_EQ(container->passThroughCount(), 1);

    const int32_t freeBefore = freeBlocks(pool, n);
    const int64_t before = alloccount::count();
    for (int32_t k = 0; k < 200; ++k) block(false);
    EXPECT_EQ(alloccount::count() - before, 0);
    EXPECT_EQ(freeBlocks(pool, n), freeBefore);

    // Graph set-up allocates its records from the framework pools: the
    // counter sees it.
    TestNode* d = producer({{5, 0, 0}});
    // Read after the producer is made, so the difference comes from addInput alone. A counter that
    // saw nothing here would make the zero above meaningless.
    const int64_t changed = alloccount::count();
    d->addInput(container, 3, 0);
    EXPECT_GT(alloccount::count() - changed, 0);
}

}  // namespace

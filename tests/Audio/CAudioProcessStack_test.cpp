#include "Audio/CAudioProcessStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlainProcessTestUtil.h"

extern const unsigned char tesk_desc_stack_test[];

namespace {

using namespace qel;
using graphtest::TestNode;

// A level: every channel of port 0 comes out as input * 10 + (stack index +
// 1), so the output tells which levels ran and in which order. A definition
// with "fail-from-level" refuses stack indices from that value on.
class TestLevel : public CAudioProcessBase {
public:
    TestLevel() {
        ++liveCount();
        channels.reserve(CAudioProcessPort::kMaxSlots);
    }
    ~TestLevel() override { --liveCount(); }
    static int32_t& liveCount() {
        static int32_t n = 0;
        return n;
    }

    CErrorTrace* init() override {
        const CString limit = getDefinition()->getAttrString("fail-from-level");
        if (!limit.isEmpty() && getStackIndex() >= getDefinition()->getAttrInt("fail-from-level"))
            return QEL_ERROR("@qelstr_TestLevel_init Level refused.");
        return nullptr;
    }
    void reset() override {
        CAudioProcessBase::reset();
        ++resets;
    }
    void prepare() override {
        if (!m_reconfigured) return;
        clearOutputFormat();
        CAudioProcessPort* port = findPort(0);
        for (int32_t s = 0; port && s < port->slotCount; ++s)
            addOutputFormatEntry(port->slots[s].channel, port->slots[s].group, 0);
        setOutputSampleRate(m_inputSampleRate);
        updateOutputLinks();
        channels.clear();
        for (int32_t s = 0; port && s < port->slotCount; ++s) channels.push_back(port->slots[s].channel);
    }
    void process() override {
        gatherInputs();
        const int32_t n = m_blockLength;
        CAudioProcessPort* port = findPort(0);
        for (int32_t s = 0; port && s < port->slotCount; ++s) {
            const double* in = port->slotSource[s] ? port->slotSource[s]->buffer : nullptr;
            if (!in) continue;
            auto* out = static_cast<double*>(sampleBufferAcquire(m_sampleBufferPool, uint32_t(n > 0 ? n : 1) * 8));
            for (int32_t i = 0; i < n; ++i) out[i] = in[i] * 10.0 + (m_stackIndex + 1);
            for (int32_t r = 0; r < getOutputCount(); ++r) {
                CAudioProcessLink* link = getOutputLink(r);
                CAudioChannelDesc* e = link ? link->findEntry(port->slots[s].channel) : nullptr;
                if (!e) continue;
                refBlockRetain(out);
                e->buffer = out;
            }
            refBlockRelease(out);
        }
        for (int32_t r = 0; r < getOutputCount(); ++r)
            if (CAudioProcessLink* link = getOutputLink(r)) link->blockLength = n;
        ++blocks;
        releaseBlockBuffers();
    }

    int32_t resets = 0;
    int32_t blocks = 0;
    std::vector<int32_t> channels;  // port 0 at the last reconfiguration
};

class TestLevelDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override { return new TestLevel(); }
};

const CClassIdEntry* testClasses() {
    static const CClassIdEntry table[] = {
        {"test:stack-level", createObjectOf<TestLevelDef>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    return table;
}

CObject* stackRoot() {
    static CObject* root =
        audiotest::loadSharedRoot(tesk_desc_stack_test, {coreClassTable(), audioClassTable(), testClasses()});
    return root;
}

// The chain's output for an input value: each stack index adds its own digit.
double chain(double x, const std::vector<int32_t>& stackIndices) {
    for (int32_t k : stackIndices) x = x * 10.0 + (k + 1);
    return x;
}

class StackTest : public plaintest::PlainProcessFixture {
protected:
    CObject* definitions() override { return stackRoot(); }

    // A stack of the definition fed by channels (code, group) and feeding a
    // sink.
    CAudioProcessStack* build(const char* def, const std::vector<TestNode::Entry>& input) {
        stack = create<CAudioProcessStack>(def, def);
        source = producer(input, 48000.0);
        sink = wire(source, stack);
        // The audio side takes up the registered parameters, as at a block start.
        collector->beginSubBlock();
        return stack;
    }

    // One block through source, stack and sink; the sink's output per
    // channel (first sample), -1 for a channel that did not arrive.
    std::map<int32_t, double> run() {
        source->emit(plaintest::kBlock);
        stack->process();
        sink->gatherInputs();
        std::map<int32_t, double> out;
        collect(out);
        sink->releaseBlockBuffers();
        return out;
    }
    // The same block without looking at the output.
    void step() {
        source->emit(plaintest::kBlock);
        stack->process();
        sink->gatherInputs();
        sink->releaseBlockBuffers();
    }
    void collect(std::map<int32_t, double>& out) {
        CAudioProcessPort* port = sink->findPort(0);
        for (int32_t s = 0; port && s < port->slotCount; ++s) {
            const double* b = sink->slotBlock(0, s);
            out[port->slots[s].channel] = b ? b[0] : -1.0;
        }
        lastTime = source->time - plaintest::kBlock;
    }
    double input(int32_t code) const { return graphtest::rampSignal(code, lastTime); }

    TestLevel* level(int32_t slot, int32_t lvl, int32_t column = 0) const {
        return static_cast<TestLevel*>(stack->getInstance(slot, lvl, column));
    }
    std::vector<int32_t> slotGroups() const {
        std::vector<int32_t> groups;
        for (int32_t i = 0; i < stack->getSlotCount(); ++i) groups.push_back(stack->getSlot(i)->group);
        return groups;
    }
    int32_t runCount() const {
        int32_t n = 0;
        for (CAudioProcessBase* const* p = stack->getRunList(); *p; ++p) ++n;
        return n;
    }

    CAudioProcessStack* stack = nullptr;
    TestNode* source = nullptr;
    TestNode* sink = nullptr;
    int64_t lastTime = 0;
};

TEST_F(StackTest, OneSlotPerGroupOrOneInstancePerChannel) {
    const std::vector<TestNode::Entry> channels = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}};
    struct Case {
        const char* def;
        std::vector<std::vector<int32_t>> columns;  // per slot, the channels of each column
    } cases[] = {
        {"perGroup", {{-1}, {-1}}},
        {"perChannel", {{0, 1}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        build(c.def, channels);
        const std::map<int32_t, double> out = run();
        ASSERT_EQ(slotGroups(), (std::vector<int32_t>{0, 1}));
        for (int32_t s = 0; s < 2; ++s) {
            const CAudioStackSlot* slot = stack->getSlot(s);
            ASSERT_EQ(slot->columnCount, int32_t(c.columns[size_t(s)].size()));
            for (int32_t col = 0; col < slot->columnCount; ++col) {
                TestLevel* t = level(s, 0, col);
                ASSERT_NE(t, nullptr);
                EXPECT_TRUE(t->isStackMember());
                EXPECT_EQ(t->getGroupIndex(), s);
                const int32_t only = c.columns[size_t(s)][size_t(col)];
                const std::vector<int32_t> seen =
                    only < 0 ? std::vector<int32_t>{2 * s, 2 * s + 1} : std::vector<int32_t>{only};
                EXPECT_EQ(t->channels, seen);
            }
        }
        ASSERT_EQ(out.size(), 4u);
        for (int32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(out.at(ch), chain(input(ch), {0})) << ch;
        EXPECT_EQ(stack->getDistributionCount(), 4);
    }
}

TEST_F(StackTest, SlotsFollowTheGroupsOfPortZero) {
    build("perGroup", {{0, 0, 0}, {1, 2, 0}});
    run();
    ASSERT_EQ(slotGroups(), (std::vector<int32_t>{0, 2}));
    TestLevel* g0 = level(0, 0);
    TestLevel* g2 = level(1, 0);
    const int32_t g2Blocks = g2->blocks;

    // A new group is appended; the others keep their instances.
    source->setFormat({{0, 0, 0}, {1, 2, 0}, {2, 1, 0}}, 48000.0);
    std::map<int32_t, double> out = run();
    EXPECT_EQ(slotGroups(), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(level(0, 0), g0);
    EXPECT_EQ(level(1, 0), g2);
    EXPECT_EQ(g2->blocks, g2Blocks + 1);
    for (int32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(out.at(ch), chain(input(ch), {0})) << ch;

    // A group that leaves takes its slot out of the graph; the slot and its
    // instance are kept, unlinked, and come back with the group. Nothing is
    // made or destroyed on the way.
    const int32_t live = TestLevel::liveCount();
    source->setFormat({{0, 0, 0}, {2, 1, 0}}, 48000.0);
    out = run();
    EXPECT_EQ(slotGroups(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(TestLevel::liveCount(), live);
    EXPECT_EQ(g2->getIncomingLinks()[0], nullptr);
    EXPECT_EQ(g2->getOutputCount(), 0);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.at(2), chain(input(2), {0}));
    source->setFormat({{0, 0, 0}, {1, 2, 0}, {2, 1, 0}}, 48000.0);
    out = run();
    EXPECT_EQ(slotGroups(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(level(2, 0), g2);
    EXPECT_EQ(TestLevel::liveCount(), live);
    for (int32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(out.at(ch), chain(input(ch), {0})) << ch;

    // A group present only at port 1 gets no slot.
    TestNode* side = producer({{5, 3, 0}}, 48000.0);
    side->addInput(stack, 1, 0);
    side->emit(plaintest::kBlock);
    run();
    EXPECT_EQ(slotGroups(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(StackTest, DepthRunsLevelsInSeries) {
    build("deep", {{0, 0, 0}, {1, 1, 0}});
    setParam("deep.depth", {0}, 1);
    setParam("deep.depth", {3}, 0);
    std::map<int32_t, double> out = run();
    EXPECT_EQ(stack->getLevelCount(), 4);
    ASSERT_EQ(slotGroups(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(stack->getSlot(0)->depth, 3);
    EXPECT_EQ(stack->getSlot(1)->depth, 0);
    // Stack indices are the levels plus the shift of 1.
    for (int32_t l = 0; l < 4; ++l) EXPECT_EQ(level(0, l)->getStackIndex(), l + 1);
    EXPECT_EQ(out.at(0), chain(input(0), {1, 2, 3}));
    // Group 1 has no running level: its channel reaches no output.
    EXPECT_EQ(out.count(1), 0u);
    EXPECT_EQ(runCount(), 3);
}

TEST_F(StackTest, DepthIsRoundedAndClampedToTheParameterRange) {
    build("deep", {{0, 0, 0}});
    struct Case {
        double value;
        int32_t depth;
    } cases[] = {{2.5, 3}, {2.4, 2}, {0.49, 0}, {3.5, 4}, {4.0, 4}, {0.0, 0}, {1.0, 1}};
    for (const Case& c : cases) {
        setParam("deep.depth", {c.value}, 0);
        const std::map<int32_t, double> out = run();
        EXPECT_EQ(stack->getSlot(0)->depth, c.depth) << c.value;
        std::vector<int32_t> indices;
        for (int32_t l = 0; l < c.depth; ++l) indices.push_back(l + 1);
        // Without a level the stack passes its input through.
        EXPECT_EQ(out.at(0), chain(input(0), indices)) << c.value;
    }
}

TEST_F(StackTest, ARangeBeyondTheStackLimitIsCut) {
    // The parameter allows -10 to 1000: the stack sizes for 0 to its limit
    // and never goes beyond either.
    build("wide", {{0, 0, 0}});
    EXPECT_EQ(stack->getLevelCount(), CAudioProcessStack::kMaxDepth);
    EXPECT_EQ(stack->getMinDepth(), 0);
    struct Case {
        double value;
        int32_t depth;
    } cases[] = {{1000.0, CAudioProcessStack::kMaxDepth}, {-10.0, 0}, {33.0, CAudioProcessStack::kMaxDepth}, {5.0, 5}};
    for (const Case& c : cases) {
        setParam("wide.depth", {c.value}, 0);
        run();
        EXPECT_EQ(stack->getSlot(0)->depth, c.depth) << c.value;
        EXPECT_EQ(runCount(), c.depth) << c.value;
    }
}

TEST_F(StackTest, DepthChangesKeepTheOtherLevelsAndCreateNothing) {
    build("deepChannels", {{0, 0, 0}, {1, 0, 0}});
    setParam("deepChannels.depth", {3}, 0);
    run();
    ASSERT_EQ(stack->getSlot(0)->columnCount, 2);
    std::vector<TestLevel*> before;
    for (int32_t l = 0; l < 4; ++l)
        for (int32_t c = 0; c < 2; ++c) before.push_back(level(0, l, c));
    const int32_t live = TestLevel::liveCount();
    auto resets = [&] {
        std::vector<int32_t> r;
        for (TestLevel* t : before) r.push_back(t->resets);
        return r;
    };

    // Lowering to 2 takes the third level out of the chain only.
    std::vector<int32_t> r0 = resets();
    setParam("deepChannels.depth", {2}, 0);
    std::map<int32_t, double> out = run();
    EXPECT_EQ(resets(), r0);
    EXPECT_EQ(runCount(), 4);
    for (int32_t ch = 0; ch < 2; ++ch) EXPECT_EQ(out.at(ch), chain(input(ch), {0, 1})) << ch;
    // The third level does not run, and what the second hands it is
    // released: no block stays referenced from block to block.
    const int32_t thirdBlocks = before[4]->blocks;
    step();
    const int32_t free = graphtest::freeBlocks(pool, plaintest::kBlock);
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(before[4]->blocks, thirdBlocks);
    EXPECT_EQ(graphtest::freeBlocks(pool, plaintest::kBlock), free);
    for (CAudioProcessLink* const* l = before[4]->getIncomingLinks(); *l; ++l)
        for (int32_t e = 0; e < (*l)->entryCount; ++e) EXPECT_EQ((*l)->entries[e].buffer, nullptr);

    // Raising back brings the third level back with cleared memories; the
    // first two go on untouched.
    setParam("deepChannels.depth", {3}, 0);
    out = run();
    std::vector<int32_t> r1 = resets();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(r1[i], r0[i] + (i == 4 || i == 5 ? 1 : 0)) << i;
    for (int32_t ch = 0; ch < 2; ++ch) EXPECT_EQ(out.at(ch), chain(input(ch), {0, 1, 2})) << ch;
    for (int32_t l = 0; l < 4; ++l)
        for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(level(0, l, c), before[size_t(l * 2 + c)]);
    EXPECT_EQ(TestLevel::liveCount(), live);

    // Depth changes and the blocks between them allocate nothing, down to 0
    // and up to the top.
    for (int pass = 0; pass < 2; ++pass) {
        for (double d : {2.0, 0.0, 4.0, 1.0, 3.0}) {
            setParam("deepChannels.depth", {d}, 0);
            const int64_t mark = alloccount::count();
            step();
            step();
            if (pass == 1) {
                EXPECT_EQ(alloccount::count() - mark, 0) << d;
            }
            out = run();
        }
    }
    EXPECT_EQ(TestLevel::liveCount(), live);
    for (int32_t ch = 0; ch < 2; ++ch) EXPECT_EQ(out.at(ch), chain(input(ch), {0, 1, 2})) << ch;
}

// Channels move between groups while the stack feeds three consumers: slots
// come and go, and each slot's level delivers to every consumer, so a
// consumer gets more links than its lists hold inline and a level more
// records. The room for them is made before the blocks: not even the first
// regrouping takes anything from the allocator, whatever the pools hold.
TEST_F(StackTest, RegroupingTakesNothingFromTheAllocator) {
    build("perGroup", {{0, 0, 0}});
    std::vector<TestNode*> consumers = {sink, node(), node()};
    for (size_t k = 1; k < consumers.size(); ++k) stack->addInput(consumers[k], 0, 0);
    ASSERT_TRUE(sampleBufferReserve(&pool, uint32_t(plaintest::kBlock) * sizeof(double), 64));
    // The sink's output per channel; made beforehand, so that collecting
    // it allocates nothing.
    std::map<int32_t, double> out;
    for (int32_t ch = 0; ch < 8; ++ch) out[ch] = NAN;
    auto block = [&] {
        source->emit(plaintest::kBlock);
        stack->process();
        for (TestNode* c : consumers) c->gatherInputs();
        for (auto& o : out) o.second = NAN;
        collect(out);
        for (TestNode* c : consumers) c->releaseBlockBuffers();
    };
    block();

    // Eight channels: one group each, all in one, pairs, one group each again.
    auto format = [](int32_t (*groupOf)(int32_t)) {
        std::vector<TestNode::Entry> entries;
        for (int32_t c = 0; c < 8; ++c) entries.push_back({c, groupOf(c), 0});
        return entries;
    };
    const struct Case {
        const char* name;
        std::vector<TestNode::Entry> input;
        int32_t slots;
    } cases[] = {
        {"one group each", format([](int32_t c) { return c; }), 8},
        {"all in one", format([](int32_t) { return 3; }), 1},
        {"pairs", format([](int32_t c) { return c / 2; }), 4},
        {"one group each again", format([](int32_t c) { return 7 - c; }), 8},
    };
    for (const Case& c : cases) {
        source->setFormat(c.input, 48000.0);
        const int64_t mark = alloccount::count();
        block();
        block();
        EXPECT_EQ(alloccount::count() - mark, 0) << c.name;
        EXPECT_EQ(stack->getSlotCount(), c.slots) << c.name;
        for (int32_t ch = 0; ch < 8; ++ch) EXPECT_EQ(out.at(ch), chain(input(ch), {0})) << c.name << " " << ch;
        for (TestNode* consumer : consumers) {
            int32_t links = 0;
            for (CAudioProcessLink* const* l = consumer->getIncomingLinks(); *l; ++l) ++links;
            EXPECT_EQ(links, c.slots) << c.name;
        }
    }
}

TEST_F(StackTest, LevelsThatFailToCreateAreNeverUsed) {
    // Levels from stack index 2 on fail; the depth of 4 stops at 2.
    build("broken", {{0, 0, 0}});
    const std::map<int32_t, double> out = run();
    EXPECT_EQ(stack->getSlot(0)->depth, 2);
    EXPECT_EQ(level(0, 2), nullptr);
    EXPECT_EQ(out.at(0), chain(input(0), {0, 1}));
}

TEST_F(StackTest, UnlinkAndDestructionReleaseEverything) {
    build("deep", {{0, 0, 0}, {1, 1, 0}});
    setParam("deep.depth", {2}, 0);
    setParam("deep.depth", {2}, 1);
    run();
    run();
    // Four levels for each group made ahead at init.
    const int32_t live = TestLevel::liveCount();
    EXPECT_EQ(live, CAudioProcessStack::kPreparedGroups * 4);
    stack->unlinkAll();
    EXPECT_EQ(stack->getOutputCount(), 0);
    processes.clear();
    EXPECT_EQ(TestLevel::liveCount(), 0);
}

}  // namespace

// The container process: wiring from the automatic chain and the link groups,
// junctions, link-state and bypass-state changes, pruning, the processing
// sequence, failed children and the set-up errors. The container is fed like
// the plug-in's root: a link made with addOutputLink on port 0, and a plain
// node connected to its output.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

extern const unsigned char tesk_desc_process_container_test[];

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;

namespace {

int64_t& runClock() {
    static int64_t clock = 0;
    return clock;
}

// Hands its port-0 channels on with the definition's "add" value added to
// every sample; fails its init when the definition says "fail-init".
class TestLeaf : public CAudioProcessBase {
public:
    TestLeaf() : serial(++serials()) { ++liveCount(); }
    ~TestLeaf() override { --liveCount(); }
    static int32_t& liveCount() {
        static int32_t n = 0;
        return n;
    }
    static int32_t& serials() {
        static int32_t n = 0;
        return n;
    }

    CErrorTrace* init() override {
        add = getDefinition()->getAttrDouble("add");
        if (getDefinition()->getAttrBool("fail-init")) return QEL_ERROR("@qelstr_TestLeaf_init Init failed.");
        return nullptr;
    }
    void reset() override {
        CAudioProcessBase::reset();
        ++resets;
    }
    void prepare() override {
        clearOutputFormat();
        CAudioProcessPort* port = findPort(0);
        for (int32_t s = 0; s < port->slotCount; ++s)
            addOutputFormatEntry(port->slots[s].channel, port->slots[s].group, getLatency());
        setOutputSampleRate(getInputSampleRate());
        updateOutputLinks();
    }
    void process() override {
        gatherInputs();
        ++runs;
        lastRun = ++runClock();
        const CAudioProcessPort* port = findPort(0);
        const int32_t n = getBlockLength();
        for (int32_t r = 0; r < getOutputCount() && n > 0; ++r) {
            CAudioProcessLink* link = getOutputLink(r);
            if (!link) continue;
            for (int32_t s = 0; s < port->slotCount; ++s) {
                CAudioChannelDesc* entry = link->findEntry(port->slots[s].channel);
                if (!entry) continue;
                const double* in = port->slotSource[s] ? port->slotSource[s]->buffer : nullptr;
                auto* out = static_cast<double*>(sampleBufferAcquire(getSampleBufferPool(), uint32_t(n) * 8));
                for (int32_t i = 0; i < n; ++i) out[i] = (in ? in[i] : 0.0) + add;
                entry->buffer = out;
            }
            link->blockLength = n;
        }
        releaseBlockBuffers();
    }

    const int32_t serial;
    double add = 0;
    int32_t runs = 0;
    int32_t resets = 0;
    int64_t lastRun = 0;
};

class TestLeafDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override { return new TestLeaf(); }
};

const CClassIdEntry* testClassTable() {
    static const CClassIdEntry table[] = {
        {"test:leaf", createObjectOf<TestLeafDef>, CObject::registerHandlers},
        // Link states have no class id of their own in descriptions.
        {"test:process-link-state", createObjectOf<CAudioProcessLinkStateDef>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    return table;
}

CObject* sharedRoot() {
    static CObject* root = audiotest::loadSharedRoot(tesk_desc_process_container_test,
                                                     {coreClassTable(), audioClassTable(), testClassTable()});
    return root;
}

constexpr int32_t kMaxChannels = 4;
constexpr int32_t kMaxBlock = 64;
constexpr double kRate = 48000.0;

// What the graph input carries: distinct per channel and sample.
double inputValue(int32_t channel, int32_t i) { return 1000.0 * (channel + 1) + i; }

int32_t countLinks(CAudioProcessLink* const* links) {
    int32_t n = 0;
    while (links[n]) ++n;
    return n;
}

// One plug-in instance's parameter side, the root container made from a
// shared definition, its input link and the node that reads its output.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedRoot();
        tree = new CObject();
        tree->initRoot(new CNotifyServer());
        EXPECT_EQ(takeAll(tree->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        EXPECT_EQ(takeAll(tree->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
        collector->beginSubBlock();
    }
    void TearDown() override {
        destroyGraph();
        tree->destroy();
    }
    void destroyGraph() {
        delete root;
        root = nullptr;
        container = nullptr;
        consumer.reset();
    }

    CAudioProcessDef* definition(const std::string& name) {
        return audiotest::findShared<CAudioProcessDef>(sharedRoot(), ("shared::audio." + name).c_str());
    }

    // The root "plugin.modMain" from shared::audio.<name>, fed with `channels`
    // channels at kRate (with groupPerChannel, channel c in group c) and
    // connected to the consumer.
    void build(const std::string& name, int32_t channels = 1, bool groupPerChannel = false) {
        destroyGraph();
        this->channels = channels;
        ASSERT_EQ(takeAll(definition(name)->createProcess(&root, "plugin.modMain", env, collector, 0, 0, &pool, false,
                                                          false)),
                  "");
        container = dynamic_cast<CAudioProcess*>(root);
        ASSERT_NE(container, nullptr);
        input = root->addOutputLink(0, 0);
        CAudioChannelDesc format[kMaxChannels] = {};
        for (int32_t c = 0; c < channels; ++c)
            format[c] = CAudioChannelDesc{c, groupPerChannel ? c : 0, 0, 0, nullptr, nullptr};
        ASSERT_TRUE(input->setFormat(format, channels, kRate));
        consumer = std::make_unique<CAudioProcessBase>();
        consumer->setIdentity("plugin.modOutput", nullptr, env, collector, 0, 0, &pool, false);
        root->addInput(consumer.get(), 0, 0);
    }

    // One block of n samples through the graph; the consumer's slots are
    // copied to `out` (outSlots of them).
    void block(int32_t n = 16) {
        collector->beginSubBlock();
        for (int32_t c = 0; c < channels; ++c) {
            auto* b = static_cast<double*>(sampleBufferAcquire(&pool, uint32_t(n) * 8));
            for (int32_t i = 0; i < n; ++i) b[i] = inputValue(c, i);
            input->findEntry(c)->buffer = b;
        }
        input->blockLength = n;
        root->process();
        consumer->gatherInputs();
        const CAudioProcessPort* port = consumer->findPort(0);
        outSlots = port->slotCount;
        outLength = n;
        for (int32_t s = 0; s < outSlots && s < kMaxChannels; ++s) {
            const double* b = port->slotSource[s] ? port->slotSource[s]->buffer : nullptr;
            outChannel[s] = port->slots[s].channel;
            for (int32_t i = 0; i < n; ++i) out[s][i] = b ? b[i] : NAN;
        }
        consumer->releaseBlockBuffers();
    }

    // Every input channel arrived as scale * input + added.
    void expectOutput(double scale, double added) {
        ASSERT_EQ(outSlots, channels);
        for (int32_t s = 0; s < outSlots; ++s) {
            EXPECT_EQ(outChannel[s], s);
            for (int32_t i = 0; i < outLength; ++i)
                ASSERT_EQ(out[s][i], scale * inputValue(s, i) + added) << "slot " << s << " sample " << i;
        }
    }

    CAudioProcessEntry* entry(const char* name) {
        CAudioProcessEntry* e = container->findEntry(name);
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    TestLeaf* leaf(const char* name) {
        CAudioProcessEntry* e = entry(name);
        return e ? dynamic_cast<TestLeaf*>(e->instance) : nullptr;
    }
    // A child out of the graph: made at init and kept, without a use, links
    // or a place in the sequence.
    void expectUnlinked(const char* name) {
        SCOPED_TRACE(name);
        TestLeaf* l = leaf(name);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(container->getUseCount(entry(name)), 0);
        EXPECT_EQ(countLinks(l->getIncomingLinks()), 0);
        EXPECT_EQ(l->getOutputCount(), 0);
        for (int32_t i = 0; i < container->getSequenceCount(); ++i) EXPECT_NE(container->getSequenceAt(i), l);
    }
    // Sets the container's parameter and hands the change to the audio side.
    void setParam(const char* name, double value) {
        CAudioParam* p = collector->findParam(CString("plugin.modMain.").concat(name));
        CAudioParamUpdate u;
        u.count = 1;
        u.elementSize = 1;
        u.values = &value;
        p->setValues(u, nullptr, CAudioParamChangeContext());
        collector->beginSubBlock();
    }

    // Every process of the sequence ran after each child that feeds it.
    void expectProducersFirst() {
        for (int32_t i = 0; i < container->getEntryCount(); ++i) {
            CAudioProcessEntry* e = container->getEntry(i);
            auto* consumerLeaf = dynamic_cast<TestLeaf*>(e->instance);
            if (!consumerLeaf) continue;
            for (const CAudioProcessEntryInput& in : e->inputs) {
                auto* producerLeaf = in.source ? dynamic_cast<TestLeaf*>(in.source->instance) : nullptr;
                if (producerLeaf) {
                    EXPECT_LT(producerLeaf->lastRun, consumerLeaf->lastRun) << qeltest::utf8(e->fullName);
                }
            }
        }
    }

    // Declared first: outlives every block holder.
    CSampleBufferPool pool;
    CObject* tree = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioProcessBase* root = nullptr;
    CAudioProcess* container = nullptr;
    CAudioProcessLink* input = nullptr;
    std::unique_ptr<CAudioProcessBase> consumer;
    int32_t channels = 1;
    double out[kMaxChannels][kMaxBlock] = {};
    int32_t outChannel[kMaxChannels] = {};
    int32_t outSlots = 0;
    int32_t outLength = 0;
};

// What reaches the output for each way of wiring, and which children exist.
TEST_F(ContainerTest, RoutesOfChainsAndJunctions) {
    struct Case {
        const char* definition;
        double scale, added;
        std::vector<const char*> instances, junctions;
    } cases[] = {
        {"chain", 1, 111, {"A", "B", "C"}, {}},
        {"auto-junction-middle", 1, 101, {"A", "C"}, {"J"}},
        {"auto-junction-first", 1, 1, {"A"}, {"J"}},
        {"auto-junction-last", 1, 1, {"A"}, {"J"}},
        // A and B both reach C, whose port sums them.
        {"junction", 2, 111, {"A", "B", "C"}, {"J"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        build(c.definition, 2);
        for (int32_t k = 0; k < 3; ++k) {
            block();
            expectOutput(c.scale, c.added);
        }
        expectProducersFirst();
        for (const char* name : c.instances) {
            ASSERT_NE(leaf(name), nullptr) << name;
            EXPECT_EQ(leaf(name)->runs, 3) << name;
        }
        EXPECT_EQ(container->getSequenceCount(), int32_t(c.instances.size()));
        for (const char* name : c.junctions) {
            EXPECT_TRUE(entry(name)->junction);
            EXPECT_EQ(entry(name)->instance, nullptr);
            EXPECT_EQ(container->getUseCount(entry(name)), 0);
        }
    }
}

TEST_F(ContainerTest, JunctionInputsBecomeDirectLinks) {
    build("junction");
    block();
    // C's port 0 gets one link from A and one from B.
    TestLeaf* c = leaf("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(countLinks(c->getIncomingLinks()), 2);
    const CAudioProcessEntryInputs& inputs = entry("C")->inputs;
    ASSERT_EQ(inputs.count(), 2);
    EXPECT_EQ(inputs[0].source, entry("A"));
    EXPECT_EQ(inputs[1].source, entry("B"));
    for (const CAudioProcessEntryInput& in : inputs) EXPECT_EQ(in.destinationPort, 0);
    EXPECT_EQ(leaf("A")->getOutput(0).destination, c);
    EXPECT_EQ(leaf("B")->getOutput(0).destination, c);
}

TEST_F(ContainerTest, BypassedChildIsPassedOverOnTheNextBlock) {
    build("chain");
    EXPECT_EQ(container->getEntryCount(), 3);  // the prototype is no entry
    EXPECT_EQ(container->findEntry("proto"), nullptr);
    EXPECT_EQ(qeltest::utf8(entry("B")->fullName), "plugin.modMain.B");
    block();
    expectOutput(1, 111);
    const int32_t serialA = leaf("A")->serial;
    const int32_t serialC = leaf("C")->serial;
    const int32_t live = TestLeaf::liveCount();

    setParam("bypass-b", 1);
    EXPECT_TRUE(root->isChangePending());
    block();
    expectOutput(1, 101);
    EXPECT_TRUE(container->isBypassed(entry("B")));
    expectUnlinked("B");
    // Nothing is made or destroyed on the audio thread.
    const int32_t serialB = leaf("B")->serial;
    EXPECT_EQ(TestLeaf::liveCount(), live);
    EXPECT_EQ(leaf("A")->serial, serialA);
    EXPECT_EQ(leaf("C")->serial, serialC);
    EXPECT_EQ(container->getSequenceCount(), 2);
    EXPECT_EQ(leaf("A")->getOutput(0).destination, leaf("C"));

    setParam("bypass-b", 0);
    block();
    expectOutput(1, 111);
    ASSERT_NE(leaf("B"), nullptr);
    EXPECT_EQ(leaf("B")->serial, serialB);
    EXPECT_EQ(TestLeaf::liveCount(), live);
    EXPECT_EQ(leaf("A")->serial, serialA);
    expectProducersFirst();
}

TEST_F(ContainerTest, LinkStateSwapsGroupsAndKeepsSharedLinks) {
    build("states");
    block();
    expectOutput(1, 101);  // state 0: A -> C
    expectUnlinked("B");
    TestLeaf* a = leaf("A");
    TestLeaf* c = leaf("C");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    const int32_t serialA = a->serial;
    const int32_t serialC = c->serial;
    CAudioProcessLink* inputOfA = a->getIncomingLinks()[0];
    CAudioProcessLink* outputOfC = c->getOutputLink(0);
    ASSERT_NE(inputOfA, nullptr);

    setParam("route", 1);
    block();
    expectOutput(1, 111);  // state 1: A -> B -> C
    ASSERT_NE(leaf("B"), nullptr);
    EXPECT_EQ(leaf("A"), a);
    EXPECT_EQ(a->serial, serialA);
    EXPECT_EQ(leaf("C"), c);
    EXPECT_EQ(c->serial, serialC);
    // "* -> A" is in both groups: the same link.
    EXPECT_EQ(countLinks(a->getIncomingLinks()), 1);
    EXPECT_EQ(a->getIncomingLinks()[0], inputOfA);
    EXPECT_EQ(c->getOutputLink(0), outputOfC);
    // A -> C is gone, B -> C came.
    ASSERT_EQ(countLinks(c->getIncomingLinks()), 1);
    ASSERT_EQ(a->getOutputCount(), 1);
    EXPECT_EQ(a->getOutput(0).destination, leaf("B"));
    ASSERT_EQ(entry("C")->inputs.count(), 1);
    EXPECT_EQ(entry("C")->inputs[0].source, entry("B"));
    expectProducersFirst();

    setParam("route", 0);
    block();
    expectOutput(1, 101);
    expectUnlinked("B");
    EXPECT_EQ(a->getIncomingLinks()[0], inputOfA);
}

TEST_F(ContainerTest, IdenticalLinksOfTwoGroupsShareOneConnection) {
    build("states");
    setParam("route", 1);
    setParam("extra", 2);
    block();
    expectOutput(1, 111);
    TestLeaf* b = leaf("B");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(entry("B")->inputs.count(), 1);
    EXPECT_EQ(entry("B")->inputs[0].useCount, 2);
    EXPECT_EQ(countLinks(b->getIncomingLinks()), 1);
    EXPECT_EQ(leaf("A")->getOutputCount(), 1);
    CAudioProcessLink* link = b->getIncomingLinks()[0];
    const int32_t serialB = b->serial;

    setParam("extra", 3);  // no group of that state
    block();
    expectOutput(1, 111);
    ASSERT_EQ(entry("B")->inputs.count(), 1);
    EXPECT_EQ(entry("B")->inputs[0].useCount, 1);
    EXPECT_EQ(leaf("B"), b);
    EXPECT_EQ(b->serial, serialB);
    EXPECT_EQ(countLinks(b->getIncomingLinks()), 1);
    EXPECT_EQ(b->getIncomingLinks()[0], link);
}

TEST_F(ContainerTest, UnreachableChildLosesItsInputs) {
    const int32_t liveBefore = TestLeaf::liveCount();
    build("prune");
    block();
    expectOutput(1, 11);  // Y -> X
    // P and Q feed each other only: the walk ends and neither is linked.
    for (const char* name : {"P", "Q"}) {
        expectUnlinked(name);
        EXPECT_EQ(entry(name)->inputs.count(), 0) << name;
    }
    // Every child was made at init.
    EXPECT_EQ(TestLeaf::liveCount(), liveBefore + 4);
    TestLeaf* x = leaf("X");
    ASSERT_NE(x, nullptr);
    const int32_t serialX = x->serial;

    setParam("route", 1);  // nothing feeds Y any more
    block();
    EXPECT_EQ(entry("X")->inputs.count(), 0);
    EXPECT_EQ(countLinks(x->getIncomingLinks()), 0);
    expectUnlinked("Y");
    // X still feeds the output.
    EXPECT_EQ(leaf("X"), x);
    EXPECT_EQ(x->serial, serialX);
    EXPECT_EQ(TestLeaf::liveCount(), liveBefore + 4);
    EXPECT_EQ(outSlots, 0);

    setParam("route", 0);
    block();
    expectOutput(1, 11);
    EXPECT_EQ(leaf("X"), x);
}

TEST_F(ContainerTest, CycleIsLoggedAndItsProcessesDoNotRun) {
    qeltest::CLogCapture log;
    build("cycle");
    block();
    block();
    EXPECT_EQ(log.lines, std::vector<std::string>{"process seq err // plugin.modMain"});
    ASSERT_NE(leaf("A"), nullptr);
    ASSERT_NE(leaf("B"), nullptr);
    EXPECT_EQ(leaf("A")->runs, 0);
    EXPECT_EQ(leaf("B")->runs, 0);
    // The rest of the graph runs.
    EXPECT_EQ(leaf("D")->runs, 2);
    EXPECT_EQ(container->getSequenceCount(), 1);
    EXPECT_EQ(container->getSequenceAt(0), leaf("D"));
    expectOutput(1, 100);
}

TEST_F(ContainerTest, FailedChildIsLoggedAndLeftUnconnected) {
    qeltest::CLogCapture log;
    build("failing");
    block();
    // The error with its location lines, then nothing else.
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Init failed.");
    for (size_t i = 1; i < log.lines.size(); ++i) EXPECT_NE(log.lines[i].find("( "), std::string::npos);
    EXPECT_NE(log.lines.back().find("Sources/Audio/CAudioProcessDefBase"), std::string::npos);
    const size_t errorLines = log.lines.size();

    // F counts as used by A -> F and F -> C, but nothing is connected to it.
    EXPECT_EQ(entry("F")->instance, nullptr);
    EXPECT_EQ(container->getUseCount(entry("F")), 2);
    TestLeaf* a = leaf("A");
    TestLeaf* c = leaf("C");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a->getOutputCount(), 0);
    EXPECT_EQ(countLinks(c->getIncomingLinks()), 0);
    EXPECT_EQ(container->getSequenceCount(), 2);
    EXPECT_EQ(a->runs, 1);
    EXPECT_EQ(c->runs, 1);
    EXPECT_EQ(outSlots, 0);

    // A rebuild that leaves F in use does not try again.
    setParam("other", 1);
    block();
    EXPECT_EQ(log.lines.size(), errorLines);
    EXPECT_EQ(entry("F")->instance, nullptr);

    // Passed over, F goes out of use; the chain runs A -> C.
    setParam("bypass-f", 1);
    block();
    expectOutput(1, 101);
    EXPECT_EQ(container->getUseCount(entry("F")), 0);
    EXPECT_EQ(log.lines.size(), errorLines);

    // Used again: a new attempt, logged again.
    setParam("bypass-f", 0);
    block();
    EXPECT_EQ(log.lines.size(), 2 * errorLines);
    EXPECT_EQ(log.lines[errorLines], "Init failed.");
    EXPECT_EQ(entry("F")->instance, nullptr);
    EXPECT_EQ(outSlots, 0);
}

TEST_F(ContainerTest, SetUpErrors) {
    struct Case {
        const char* what;
        std::function<CErrorTrace*()> run;
        const char* message;
    };
    CAudioProcess wrongClass;
    wrongClass.setIdentity("plugin.modMain",
                           audiotest::findShared<CAudioProcessDefBase>(sharedRoot(), "shared::audio.not-a-container"),
                           env, collector, 0, 0, &pool, false);
    build("chain");
    const Case cases[] = {
        {"definition of another class", [&] { return wrongClass.init(); },
         "Audio process def of invalid class supplied."},
        {"duplicate name", [&] { return container->addProcess(definition("chain")->getChildDef(0), "B"); },
         "Duplicate audio process name 'B'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CErrorTrace* e = c.run();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->lines.count(), 2);
        const std::string location = qeltest::utf8(e->lines[1]);
        const std::string object = " // plugin.modMain";
        EXPECT_EQ(location.rfind("Sources/Audio/CAudioProcess( ", 0), 0u) << location;
        ASSERT_GT(location.size(), object.size());
        EXPECT_EQ(location.substr(location.size() - object.size()), object);
        EXPECT_EQ(takeMessage(e), c.message);
    }
    // A new name is taken and marks the wiring for a rebuild.
    block();
    EXPECT_FALSE(container->isDirty());
    EXPECT_EQ(takeAll(container->addProcess(definition("chain")->getChildDef(0), "E")), "");
    EXPECT_TRUE(container->isDirty());
    ASSERT_EQ(container->getEntryCount(), 4);
    EXPECT_EQ(qeltest::utf8(container->getEntry(3)->fullName), "plugin.modMain.E");
    EXPECT_EQ(container->getEntry(3)->instance, nullptr);
}

TEST_F(ContainerTest, ResetAndUnlinkAllReachTheChildren) {
    build("chain");
    block();
    root->reset();
    for (const char* name : {"A", "B", "C"}) EXPECT_EQ(leaf(name)->resets, 1) << name;

    root->unlinkAll();
    EXPECT_EQ(countLinks(consumer->getIncomingLinks()), 0);
    EXPECT_EQ(countLinks(leaf("A")->getIncomingLinks()), 0);
    for (const char* name : {"A", "B", "C"}) EXPECT_EQ(leaf(name)->getOutputCount(), 0) << name;
    EXPECT_EQ(root->getOutputCount(), 0);
    EXPECT_EQ(root->getOutputProcessCount(), 0);
    // The incoming link of the container stays.
    EXPECT_EQ(countLinks(root->getIncomingLinks()), 1);
}

// A container unlinked (as a stack unlinks the levels of a group that went
// away) and linked again (when the group comes back) makes its children's
// links anew and carries the audio as before.
TEST_F(ContainerTest, AContainerLinkedAgainAfterAnUnlinkCarriesTheAudioAgain) {
    const struct {
        const char* definition;
        double added;
    } cases[] = {{"chain", 111}, {"auto-junction-middle", 101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        build(c.definition);
        block();
        expectOutput(1, c.added);
        root->unlinkAll();
        root->addInput(consumer.get(), 0, 0);
        block();
        block();
        expectOutput(1, c.added);
    }
}

// A stack's tap comes and goes with its bypass state, as an analysis module
// with its listeners, fed by one level per group: the rebuilds on the audio
// thread link and unlink without the allocator, from the first one on.
TEST_F(ContainerTest, TapOfAStackComesAndGoesWithoutTheAllocator) {
    setParam("bypass-t", 1);
    build("stack-tap", kMaxChannels, true);
    block();
    block();
    expectOutput(1, 11);
    for (int32_t round = 0; round < 4; ++round) {
        const bool tapped = round % 2 == 0;
        SCOPED_TRACE(tapped ? "tap on" : "tap off");
        TestLeaf* tap = leaf("T");
        ASSERT_NE(tap, nullptr);
        const int32_t runs = tap->runs;
        setParam("bypass-t", tapped ? 0 : 1);
        const int64_t before = alloccount::count();
        block();
        block();
        EXPECT_EQ(alloccount::count() - before, 0);
        expectOutput(1, 11);
        // A link from the level of each group.
        EXPECT_EQ(countLinks(tap->getIncomingLinks()), tapped ? kMaxChannels : 0);
        EXPECT_EQ(tap->runs - runs, tapped ? 2 : 0);
    }
}

TEST_F(ContainerTest, SteadyBlocksAllocateNothing) {
    for (const char* name : {"chain", "junction"}) {
        SCOPED_TRACE(name);
        build(name, 2);
        for (int32_t k = 0; k < 3; ++k) block();
        int64_t before = alloccount::count();
        for (int32_t k = 0; k < 200; ++k) block();
        EXPECT_EQ(alloccount::count() - before, 0);
    }
    // After a rebuild the blocks are steady again.
    setParam("bypass-b", 1);
    build("chain", 2);
    block();
    setParam("bypass-b", 0);
    block();
    block();
    const int64_t before = alloccount::count();
    for (int32_t k = 0; k < 200; ++k) block();
    EXPECT_EQ(alloccount::count() - before, 0);
    expectOutput(1, 111);
}

}  // namespace

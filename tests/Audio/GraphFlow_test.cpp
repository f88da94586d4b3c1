// A whole graph run as the plug-in wrapper runs it: the root "plugin.modMain"
// and the sink "plugin.modOutput" made from shared definitions, the host input
// linked into the root's port 0 and the root into the sink. The root's
// definition creates the bypass parameter filters; the interface's pair and
// solo parameters then decide which children run and what the sink receives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"

extern const unsigned char tesk_desc_graph_flow_test[];

using namespace qel;
using qeltest::takeAll;

namespace {

constexpr int32_t kChannels = 4;  // internal channels 0, 1 in group 0; 2, 3 in group 1
constexpr int32_t kBlock = 256;
constexpr double kFlowRate = 48000.0;
constexpr int32_t kInputLatency = 7;
// The group-solo crossfade: 0.015 s at 48 kHz.
constexpr int32_t kFade = 720;
// Blocks after which a crossfade has ended: the fade, then the block at whose
// start the end is seen.
constexpr int32_t kFadeBlocks = (kFade + kBlock - 1) / kBlock + 1;
constexpr double kSilence = 1e-9;
constexpr double kFlowPi = 3.14159265358979323846;

CObject* flowSharedRoot() {
    static CObject* root = audiotest::loadSharedRoot(tesk_desc_graph_flow_test, {coreClassTable(), audioClassTable()});
    return root;
}

// Host input channel c at stream time t: distinct per channel, moving in time.
double hostSample(int32_t c, int64_t t) { return 1000.0 * (c + 1) + 0.25 * (c + 1) * double(t % 4096); }

class GraphFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        flowSharedRoot();
        tree = new CObject();
        tree->initRoot(new CNotifyServer());
        ASSERT_EQ(takeAll(tree->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        ASSERT_EQ(takeAll(tree->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
        collector->beginSubBlock();

        // The wrapper's set-up: both processes from their shared definitions,
        // the sink's of the output class.
        auto* mainDef = audiotest::findShared<CAudioProcessDefBase>(flowSharedRoot(), "shared::audio.modMain");
        auto* outDef = audiotest::findShared<CModOutputDef>(flowSharedRoot(), "shared::audio.modOutput");
        ASSERT_NE(mainDef, nullptr);
        ASSERT_NE(outDef, nullptr);
        ASSERT_EQ(takeAll(mainDef->createProcess(&root, "plugin.modMain", env, collector, 0, 0, &pool, false, false)),
                  "");
        ASSERT_EQ(takeAll(outDef->createProcess(&sink, "plugin.modOutput", env, collector, 0, 0, &pool, false, false)),
                  "");
        container = dynamic_cast<CAudioProcess*>(root);
        ASSERT_NE(container, nullptr);
        ASSERT_NE(dynamic_cast<CModOutput*>(sink), nullptr);
        input = root->addOutputLink(0, 0);
        CAudioChannelDesc format[kChannels] = {};
        for (int32_t c = 0; c < kChannels; ++c) format[c] = CAudioChannelDesc{c, 0, kInputLatency, 0, nullptr, nullptr};
        ASSERT_TRUE(input->setFormat(format, kChannels, kFlowRate));
        root->addInput(sink, 0, 0);
    }
    void TearDown() override {
        delete root;
        delete sink;
        tree->destroy();
    }

    CAudioParam* param(const char* name) { return collector->findParam(CString("plugin.modMain.").concat(name)); }
    double value(const char* name, int32_t element = 0) { return param(name)->getStorage().getValue(0, element, 0); }

    // A change as the interface makes it: group `group` of the parameter
    // becomes these values. The audio side takes it at the next block.
    void change(const char* name, const std::vector<double>& values, int32_t group = 0) {
        CAudioParam* p = param(name);
        CAudioParamUpdate u;
        u.group = group;
        u.count = int32_t(values.size());
        u.resize = true;
        u.elementSize = 1;
        u.dataType = CAudioParamStorage::kNumber;
        u.singleGroup = p->getStorage().isSingleGroup();
        u.singleElement = p->getStorage().isSingleElement();
        u.values = values.data();
        p->setValues(u, nullptr, CAudioParamChangeContext());
    }

    // One block as the wrapper runs it; the sink's port-0 slots are copied
    // out. Each host block's reference goes to the input link, whose holder
    // (the root) releases it.
    void block() {
        collector->beginSubBlock();
        blockStart = time;
        for (int32_t c = 0; c < kChannels; ++c) {
            auto* b = static_cast<double*>(sampleBufferAcquire(&pool, uint32_t(kBlock) * 8));
            for (int32_t i = 0; i < kBlock; ++i) b[i] = hostSample(c, time + i);
            input->findEntry(c)->buffer = b;
            hostBlock[c] = b;
        }
        input->blockLength = kBlock;
        root->process();
        sink->gatherInputs();
        const CAudioProcessPort* port = sink->findPort(0);
        slotCount = port ? port->slotCount : 0;
        for (int32_t s = 0; s < slotCount && s < kChannels; ++s) {
            const double* b = port->slotSource[s] ? port->slotSource[s]->buffer : nullptr;
            slotChannel[s] = port->slots[s].channel;
            slotGroup[s] = port->slots[s].group;
            slotBlock[s] = b;
            for (int32_t i = 0; i < kBlock; ++i) out[s][i] = b ? b[i] : NAN;
        }
        sink->releaseBlockBuffers();
        time += kBlock;
    }
    void blocks(int32_t n) {
        for (int32_t k = 0; k < n; ++k) block();
    }

    // The sink got the four internal channels in their groups.
    void expectLayout() {
        ASSERT_EQ(slotCount, kChannels);
        for (int32_t s = 0; s < kChannels; ++s) {
            EXPECT_EQ(slotChannel[s], s);
            EXPECT_EQ(slotGroup[s], s < 2 ? 0 : 1);
        }
    }
    // Slot s carried host channel `from` bit for bit.
    void expectPassed(int32_t s, int32_t from) {
        for (int32_t i = 0; i < kBlock; ++i)
            ASSERT_EQ(out[s][i], hostSample(from, blockStart + i)) << "slot " << s << " sample " << i;
    }
    void expectMuted(int32_t s) {
        for (int32_t i = 0; i < kBlock; ++i)
            ASSERT_LT(std::fabs(out[s][i]), kSilence) << "slot " << s << " sample " << i;
    }
    // Groups 0 and 1 as given: passed unchanged or muted.
    void expectGroups(bool pass0, bool pass1) {
        expectLayout();
        for (int32_t s = 0; s < kChannels; ++s) {
            SCOPED_TRACE("slot " + std::to_string(s));
            if (s < 2 ? pass0 : pass1)
                expectPassed(s, s);
            else
                expectMuted(s);
        }
    }

    // Free blocks of kBlock samples in the pool.
    int32_t freeBlocks() const {
        const int32_t bucket = (kBlock * 8 - 1) / CSampleBufferPool::kBucketBytes;
        int32_t n = 0;
        for (void* b = pool.buckets[bucket]; b; b = *static_cast<void**>(b)) ++n;
        return n;
    }

    // The instance of a child in use (every child is made at init).
    CAudioProcessBase* child(const char* name) {
        CAudioProcessEntry* e = container->findEntry(name);
        return e && container->getUseCount(e) > 0 ? e->instance : nullptr;
    }

    // Declared first: outlives every block holder.
    CSampleBufferPool pool;
    CObject* tree = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioProcessBase* root = nullptr;
    CAudioProcessBase* sink = nullptr;
    CAudioProcess* container = nullptr;
    CAudioProcessLink* input = nullptr;
    int64_t time = 0;
    int64_t blockStart = 0;
    double* hostBlock[kChannels] = {};
    int32_t slotCount = 0;
    int32_t slotChannel[kChannels] = {};
    int32_t slotGroup[kChannels] = {};
    const double* slotBlock[kChannels] = {};
    double out[kChannels][kBlock] = {};
};

// The filters of the root's definition exist from the root's creation: they
// gave both bypass switches (default 0) their derived value 1, under the
// names the definition resolves; the children's remappings lead to the
// interface parameters.
TEST_F(GraphFlowTest, DefinitionCreatesTheFiltersUnderResolvedNames) {
    EXPECT_EQ(value("mid-side-bypass"), 1.0);
    EXPECT_EQ(value("group-solo-bypass"), 1.0);
    block();
    // The audio side holds the derived values too.
    EXPECT_EQ(param("mid-side-bypass")->getAudioStorage().getValue(0, 0, 0), 1.0);
    EXPECT_EQ(param("group-solo-bypass")->getAudioStorage().getValue(0, 0, 0), 1.0);
    ASSERT_NE(child("modInRouter"), nullptr);
    EXPECT_TRUE(collector->isRemapped("plugin.modMain.modInRouter.routing"));
    EXPECT_TRUE(collector->isRemapped("plugin.modMain.modInRouter.grouping"));
    // Both bypassed children are not created.
    EXPECT_EQ(child("modMSEncoder"), nullptr);
    EXPECT_EQ(child("modGroupSolo"), nullptr);
    EXPECT_EQ(container->getSequenceCount(), 1);
}

// Without solo and pairs every channel reaches the sink unchanged, passed on
// without a copy, and the sink reports the latency of the host input.
TEST_F(GraphFlowTest, EveryGroupReachesTheSinkUnchanged) {
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        block();
        expectGroups(true, true);
        for (int32_t s = 0; s < kChannels; ++s) EXPECT_EQ(slotBlock[s], hostBlock[s]) << s;
    }
    EXPECT_EQ(env->latencySamples, kInputLatency);
}

// A solo on one group mutes the other at the sink; moving the solo crossfades
// the two groups; no solo passes everything again and retires the module.
TEST_F(GraphFlowTest, GroupSoloMutesTheOtherGroup) {
    block();
    change("io-params.channel-group-solo", {1.0}, 1);
    EXPECT_EQ(value("group-solo-bypass"), 0.0);
    blocks(kFadeBlocks);
    ASSERT_NE(child("modGroupSolo"), nullptr);
    expectGroups(false, true);
    EXPECT_EQ(env->latencySamples, kInputLatency);

    // Solo moves to group 0 within one sub-block.
    change("io-params.channel-group-solo", {0.0}, 1);
    change("io-params.channel-group-solo", {1.0}, 0);
    EXPECT_EQ(value("group-solo-bypass"), 0.0);
    auto* solo = dynamic_cast<CModBypass*>(child("modGroupSolo"));
    ASSERT_NE(solo, nullptr);
    block();
    EXPECT_EQ(child("modGroupSolo"), solo);
    EXPECT_EQ(solo->getFadingCount(), kChannels);
    // Group 0 fades in with 0.5 - 0.5 cos(pi j / N), group 1 fades out.
    for (int32_t j : {0, 100, kBlock - 1}) {
        const double up = 0.5 - 0.5 * std::cos(kFlowPi * j / kFade);
        const double in0 = hostSample(0, blockStart + j);
        const double in2 = hostSample(2, blockStart + j);
        EXPECT_NEAR(out[0][j], up * in0, 1e-9 * in0) << j;
        EXPECT_NEAR(out[2][j], (1.0 - up) * in2, 1e-9 * in2) << j;
    }
    blocks(kFadeBlocks);
    EXPECT_EQ(solo->getFadingCount(), 0);
    expectGroups(true, false);

    // No solo: the module is passed over again.
    change("io-params.channel-group-solo", {0.0}, 0);
    EXPECT_EQ(value("group-solo-bypass"), 1.0);
    block();
    EXPECT_EQ(child("modGroupSolo"), nullptr);
    expectGroups(true, true);
}

// The pair parameter switches the encoder in and out through the filter and
// the bypass state: a complete pair gives mid and side on its channels'
// numbers, the other channels pass; no complete pair leaves L/R.
TEST_F(GraphFlowTest, PairsTurnLeftAndRightIntoMidAndSide) {
    struct Case {
        std::vector<double> pairs;
        double bypass;
        int32_t first, second;  // the coded pair's channels; -1: none
    } cases[] = {
        {{1, 1}, 0.0, 0, 1},         {{0, 0}, 1.0, -1, -1}, {{1, 2}, 1.0, -1, -1}, {{0, 0, 3, 3}, 0.0, 2, 3},
        {{2, 0, 0, 0}, 1.0, -1, -1}, {{1, 1}, 0.0, 0, 1},   {{0}, 1.0, -1, -1},
    };
    block();
    for (const Case& c : cases) {
        std::string label = "pairs";
        for (double v : c.pairs) label += " " + std::to_string(int(v));
        SCOPED_TRACE(label);
        change("io-params.ms-pairs", c.pairs);
        EXPECT_EQ(value("mid-side-bypass"), c.bypass);
        blocks(2);
        EXPECT_EQ(child("modMSEncoder") != nullptr, c.first >= 0);
        expectLayout();
        for (int32_t s = 0; s < kChannels; ++s) {
            if (s != c.first && s != c.second) {
                expectPassed(s, s);
                continue;
            }
            for (int32_t i = 0; i < kBlock; ++i) {
                const double l = hostSample(c.first, blockStart + i);
                const double r = hostSample(c.second, blockStart + i);
                ASSERT_EQ(out[s][i], s == c.first ? (l + r) / 2 : (l - r) / 2) << "slot " << s << " sample " << i;
            }
        }
    }
    EXPECT_EQ(env->latencySamples, kInputLatency);
}

// Once a configuration has run, its blocks allocate nothing and hand every
// sample block back to the pool.
TEST_F(GraphFlowTest, SteadyStateAllocatesNothing) {
    struct Case {
        const char* what;
        std::vector<double> pairs;
        double soloGroup1;
        bool encoder, solo;  // children that must be running
    } cases[] = {
        {"plain", {0}, 0.0, false, false},
        {"mid/side", {1, 1}, 0.0, true, false},
        {"solo", {0}, 1.0, false, true},
        {"mid/side and solo", {1, 1, 2, 2}, 1.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        change("io-params.ms-pairs", c.pairs);
        change("io-params.channel-group-solo", {c.soloGroup1}, 1);
        // The rebuild, a crossfade of the solo module, then a settled block.
        blocks(kFadeBlocks + 2);
        const int32_t freeBefore = freeBlocks();
        const int64_t before = alloccount::count();
        blocks(16);
        EXPECT_EQ(alloccount::count() - before, 0);
        EXPECT_EQ(freeBlocks(), freeBefore);
        expectLayout();
        EXPECT_EQ(child("modMSEncoder") != nullptr, c.encoder);
        EXPECT_EQ(child("modGroupSolo") != nullptr, c.solo);
    }
}

}  // namespace

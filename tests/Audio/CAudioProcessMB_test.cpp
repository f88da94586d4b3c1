#include "Audio/CAudioProcessMB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CAttrMap.h"
#include "Core/CNotifyServer.h"
#include "PlainProcessTestUtil.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

extern const unsigned char tesk_desc_multiband_test[];

namespace {

using namespace qel;
using graphtest::TestNode;
using qeltest::takeAll;

constexpr int32_t kBlock = 32;
constexpr double kRate = 44100.0;

// Scales every input slot by scale x band-scale^stackIndex into the code
// band-stride x stackIndex + channel.
class Stage : public CAudioProcessBase {
public:
    Stage() { ++live(); }
    ~Stage() override { --live(); }
    static int32_t& live() {
        static int32_t n = 0;
        return n;
    }

    CErrorTrace* init() override {
        if (m_definition->getAttrBool("fail-init")) return QEL_ERROR("@qelstr_Stage_init Stage refused.");
        factor =
            m_definition->getAttrDouble("scale") * std::pow(m_definition->getAttrDouble("band-scale"), m_stackIndex);
        offset = m_definition->getAttrInt("band-stride") * m_stackIndex;
        return nullptr;
    }
    void prepare() override {
        clearOutputFormat();
        sources.clear();
        for (CAudioProcessPort* port : m_ports) {
            for (int32_t i = 0; i < port->slotCount; ++i) {
                EXPECT_TRUE(addOutputFormatEntry(offset + port->slots[i].channel, port->slots[i].group, 0));
                sources.push_back(&port->slotSource[i]);
            }
        }
        setOutputSampleRate(m_inputSampleRate);
        updateOutputLinks();
    }
    void process() override {
        gatherInputs();
        const int32_t n = m_blockLength;
        for (int32_t f = 0; f < getOutputFormatCount(); ++f) {
            const CAudioChannelDesc* source = *sources[f];
            const double* in = source ? source->buffer : nullptr;
            for (int32_t r = 0; r < getOutputCount(); ++r) {
                CAudioProcessLink* link = getOutputLink(r);
                CAudioChannelDesc* e = link ? link->findEntry(getOutputFormatEntry(f).channel) : nullptr;
                if (!e) continue;
                e->buffer = nullptr;
                if (!in || n < 1) continue;
                auto* out = static_cast<double*>(sampleBufferAcquire(m_sampleBufferPool, uint32_t(n) * 8));
                for (int32_t i = 0; i < n; ++i) out[i] = in[i] * factor;
                e->buffer = out;
            }
        }
        for (int32_t r = 0; r < getOutputCount(); ++r)
            if (CAudioProcessLink* link = getOutputLink(r)) link->blockLength = n;
        releaseBlockBuffers();
    }

    double factor = 1.0;
    int32_t offset = 0;
    std::vector<CAudioChannelDesc**> sources;
};

class StageDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override { return new Stage(); }
};

const CClassIdEntry* testClassTable() {
    static const CClassIdEntry table[] = {
        {"test:mb-stage", createObjectOf<StageDef>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    return table;
}

CObject* mbSharedRoot() {
    static CObject* root =
        audiotest::loadSharedRoot(tesk_desc_multiband_test, {coreClassTable(), audioClassTable(), testClassTable()});
    return root;
}

// Output code -> gain against the input the code's channel came from.
using Gains = std::map<int32_t, double>;

class MultibandTest : public plaintest::PlainProcessFixture {
protected:
    CObject* definitions() override { return mbSharedRoot(); }
    void SetUp() override {
        PlainProcessFixture::SetUp();
        stagesBefore = Stage::live();
    }
    void TearDown() override {
        processes.clear();
        EXPECT_EQ(Stage::live(), stagesBefore);
        PlainProcessFixture::TearDown();
    }

    // createProcess of "shared::audio.<def>" as "plugin.mb"; null on an error.
    CErrorTrace* tryCreate(const char* def, CAudioProcessBase** slot) {
        const std::string path = std::string("shared::audio.") + def;
        auto* d = audiotest::findShared<CAudioProcessDefBase>(definitions(), path.c_str());
        return d->createProcess(slot, "plugin.mb", env, collector, 0, 0, &pool, false, false);
    }
    // The process wired source(s) -> process -> sink: port 0 gets channel
    // 0, port p of `extraPorts` gets channel p from a producer of its own.
    CAudioProcessMB* create(const char* def, const std::vector<int32_t>& extraPorts = {}) {
        CAudioProcessBase* slot = nullptr;
        EXPECT_EQ(takeAll(tryCreate(def, &slot)), "");
        processes.emplace_back(slot);
        auto* mb = dynamic_cast<CAudioProcessMB*>(slot);
        EXPECT_NE(mb, nullptr) << def;
        if (!mb) return nullptr;
        feed(mb, 0);
        for (int32_t p : extraPorts) feed(mb, p);
        sink = node();
        mb->addInput(sink, 0, 0);
        return mb;
    }
    TestNode* feed(CAudioProcessMB* mb, int32_t port) {
        TestNode* source = producer({{port, 0, 0}}, kRate);
        source->addInput(mb, port, 0);
        sources[port] = source;
        return source;
    }

    // Group 0 of "plugin.mb.<name>" becomes exactly these values.
    void setBand(const char* name, const std::vector<double>& values) { setParam(std::string("mb.") + name, values); }

    // One block through the process; the gain of every code reaching the
    // sink, each sample checked against the same gain.
    Gains run(CAudioProcessMB* mb) {
        // Pending parameter changes apply at the block start.
        collector->beginSubBlock();
        for (auto& s : sources) s.second->emit(kBlock);
        mb->process();
        sink->gatherInputs();
        Gains gains;
        const CAudioProcessPort* port = sink->findPort(0);
        for (int32_t i = 0; port && i < port->slotCount; ++i) {
            const int32_t code = port->slots[i].channel;
            const double* out = sink->slotBlock(0, i);
            const TestNode* source = sources.count(code % 4) ? sources[code % 4] : nullptr;
            if (!out || !source) {
                ADD_FAILURE() << "code " << code << " without block or source";
                continue;
            }
            const double gain = out[0] / source->signal(code % 4, source->time - kBlock);
            for (int32_t k = 1; k < kBlock; ++k)
                EXPECT_EQ(out[k], gain * source->signal(code % 4, source->time - kBlock + k)) << code;
            gains[code] = gain;
        }
        sink->releaseBlockBuffers();
        return gains;
    }

    std::map<int32_t, TestNode*> sources;
    TestNode* sink = nullptr;
    int32_t stagesBefore = 0;
};

std::string show(const Gains& g) {
    std::string s;
    for (const auto& e : g) s += std::to_string(e.first) + ":" + std::to_string(e.second) + " ";
    return s;
}

// Gains per band chain (input 0 -> code 4 x band): lp 2 x 7^band, hp 3,
// pre 5; the last band of a split with a high-pass definition takes the
// previous band's high-pass output.
TEST_F(MultibandTest, CrossoversDecideTheBands) {
    struct Case {
        std::vector<double> freqs, count;
        int32_t bands;
        Gains gains;
    } cases[] = {
        {{200, 2000}, {3}, 3, {{0, 10}, {4, 5 * 14 * 3}, {8, 9}}},
        {{200, 30000}, {3}, 2, {{0, 10}, {4, 3}}},
        {{2000, 200}, {3}, 2, {{0, 10}, {4, 3}}},
        {{200, 22050}, {3}, 2, {{0, 10}, {4, 3}}},
        {{200, 2000}, {2}, 2, {{0, 10}, {4, 3}}},
        {{200, 2000}, {2.5}, 3, {{0, 10}, {4, 5 * 14 * 3}, {8, 9}}},
        {{200, 2000}, {2.49}, 2, {{0, 10}, {4, 3}}},
        {{200, 2000}, {9}, 3, {{0, 10}, {4, 5 * 14 * 3}, {8, 9}}},
        {{200, 200}, {3}, 3, {{0, 10}, {4, 5 * 14 * 3}, {8, 9}}},
        {{200, 2000}, {0}, 1, {{0, 1}}},
        {{200, 2000}, {-3}, 1, {{0, 1}}},
        {{200, 2000}, {1e12}, 3, {{0, 10}, {4, 5 * 14 * 3}, {8, 9}}},
        {{}, {3}, 3, {{0, 10}, {4, 5 * 14 * 3}, {8, 9}}},  // the default frequencies
        {{30000}, {3}, 1, {{0, 1}}},
    };
    for (const Case& c : cases) {
        CAudioProcessMB* mb = create("mb");
        ASSERT_NE(mb, nullptr);
        setBand("freq", c.freqs);
        setBand("count", c.count);
        const Gains gains = run(mb);
        EXPECT_EQ(mb->getBandCount(), c.bands) << c.freqs.size() << " " << c.count[0];
        EXPECT_EQ(gains, c.gains) << show(gains);
        EXPECT_EQ(run(mb), c.gains);
        processes.clear();
        sources.clear();
    }
}

TEST_F(MultibandTest, WithoutHighPassEveryBandFiltersTheInput) {
    CAudioProcessMB* mb = create("mbNoHp");
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(run(mb), (Gains{{0, 2}, {4, 14}, {8, 98}}));
    ASSERT_EQ(mb->getBandCount(), 3);
    // No pre stage without a high-pass split.
    for (int32_t b = 0; b < 3; ++b) {
        const CAudioProcessMBBand* band = mb->getBand(b);
        EXPECT_EQ(band->index, b);
        ASSERT_EQ(band->lp.count(), 1);
        EXPECT_NE(band->lp[0], nullptr);
        EXPECT_EQ(band->pre[0], nullptr);
        EXPECT_EQ(band->hp[0], nullptr);
    }
}

TEST_F(MultibandTest, ParametersWithoutValuesGiveOneStraightBand) {
    CAudioProcessMB* mb = create("mbNoValues");
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(run(mb), (Gains{{0, 1}}));
    ASSERT_EQ(mb->getBandCount(), 1);
    EXPECT_EQ(mb->getSequenceCount(), 1);
    EXPECT_EQ(mb->getSequence()[0], mb->getBand(0)->module);
}

TEST_F(MultibandTest, PassPortsReachEveryBandUnfiltered) {
    CAudioProcessMB* mb = create("mb", {1});
    ASSERT_NE(mb, nullptr);
    // " 1, x,-2": only 1 reads as a port id.
    ASSERT_EQ(mb->getPassPorts().count(), 1);
    EXPECT_EQ(mb->getPassPorts()[0], 1);
    EXPECT_EQ(run(mb), (Gains{{0, 10}, {1, 1}, {4, 210}, {5, 1}, {8, 9}, {9, 1}}));
    for (int32_t b = 0; b < mb->getBandCount(); ++b) {
        const CAudioProcessMBBand* band = mb->getBand(b);
        ASSERT_EQ(band->ports.count(), 2);
        EXPECT_TRUE(band->ports[1]);
        EXPECT_EQ(band->lp[1], nullptr);
        EXPECT_EQ(band->hp[1], nullptr);
    }
}

// lp, pre, hp, then the module, band by band.
TEST_F(MultibandTest, SequenceRunsEachBandsStagesBeforeItsModule) {
    CAudioProcessMB* mb = create("mb", {1, 2});
    ASSERT_NE(mb, nullptr);
    run(mb);
    ASSERT_EQ(mb->getBandCount(), 3);
    std::vector<CAudioProcessBase*> expected;
    for (int32_t b = 0; b < 3; ++b) {
        const CAudioProcessMBBand* band = mb->getBand(b);
        for (const CArray<CAudioProcessBase*>* list : {&band->lp, &band->pre, &band->hp})
            for (int32_t p = 0; p < list->count(); ++p)
                if ((*list)[p]) expected.push_back((*list)[p]);
        expected.push_back(band->module);
    }
    // Ports 0 and 2 are split in bands 0 and 1 (3 stages each, then the
    // module); band 2 is its module.
    ASSERT_EQ(expected.size(), 2u * (2u * 3u + 1u) + 1u);
    std::vector<CAudioProcessBase*> actual;
    for (CAudioProcessBase* const* p = mb->getSequence(); *p; ++p) actual.push_back(*p);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(dynamic_cast<Stage*>(mb->getBand(0)->lp[2])->factor, 2.0);
    EXPECT_EQ(dynamic_cast<Stage*>(mb->getBand(1)->lp[2])->factor, 14.0);
}

// Band counts changing between blocks: the gains of the new split, and the
// stages alive (modules, lp, hp and pre per split band).
TEST_F(MultibandTest, BandCountChangesRebuildTheSplit) {
    struct Step {
        double count;
        Gains gains;
        int32_t stages;
    };
    const Gains one{{0, 1}}, two{{0, 10}, {4, 3}}, three{{0, 10}, {4, 210}, {8, 9}};
    const Step withHp[] = {{1, one, 1},   {2, two, 5}, {3, three, 9}, {1, one, 1},
                           {3, three, 9}, {2, two, 5}, {1, one, 1},   {2, two, 5}};
    const Gains noHp2{{0, 2}, {4, 14}}, noHp3{{0, 2}, {4, 14}, {8, 98}};
    const Step withoutHp[] = {{1, one, 1},   {2, noHp2, 4}, {3, noHp3, 6}, {1, one, 1},
                              {3, noHp3, 6}, {2, noHp2, 4}, {1, one, 1}};
    struct Run {
        const char* def;
        const Step* steps;
        size_t count;
    } runs[] = {{"mb", withHp, std::size(withHp)}, {"mbNoHp", withoutHp, std::size(withoutHp)}};
    for (const Run& r : runs) {
        CAudioProcessMB* mb = create(r.def);
        ASSERT_NE(mb, nullptr);
        for (size_t i = 0; i < r.count; ++i) {
            const Step& s = r.steps[i];
            setBand("count", {s.count});
            EXPECT_EQ(run(mb), s.gains) << r.def << " step " << i;
            EXPECT_EQ(Stage::live() - stagesBefore, s.stages) << r.def << " step " << i;
            EXPECT_EQ(mb->getSequenceCount(), s.stages) << r.def << " step " << i;
            for (int32_t b = 0; b < mb->getBandCount(); ++b) EXPECT_EQ(mb->getBand(b)->index, b);
            // Unchanged parameters keep the split.
            EXPECT_EQ(run(mb), s.gains) << r.def << " step " << i;
        }
        processes.clear();
        sources.clear();
    }
}

// From one band to two: the single band had no low-pass stage, so it is
// rebuilt with one.
TEST_F(MultibandTest, SecondBandRebuildsTheFirst) {
    CAudioProcessMB* mb = create("mb");
    ASSERT_NE(mb, nullptr);
    setBand("count", {1});
    run(mb);
    ASSERT_EQ(mb->getBandCount(), 1);
    EXPECT_EQ(mb->getBand(0)->lp[0], nullptr);
    setBand("count", {2});
    EXPECT_EQ(run(mb), (Gains{{0, 10}, {4, 3}}));
    ASSERT_EQ(mb->getBandCount(), 2);
    EXPECT_NE(mb->getBand(0)->lp[0], nullptr);
    EXPECT_NE(mb->getBand(0)->hp[0], nullptr);
    EXPECT_EQ(mb->getBand(1)->lp[0], nullptr);
}

// A port that starts being fed is split in every band; when its link goes,
// its stages go with it.
TEST_F(MultibandTest, PortsFollowTheLinks) {
    CAudioProcessMB* mb = create("mb");
    ASSERT_NE(mb, nullptr);
    const Gains base{{0, 10}, {4, 210}, {8, 9}};
    EXPECT_EQ(run(mb), base);
    const int32_t stages = Stage::live();

    TestNode* extra = feed(mb, 2);
    EXPECT_EQ(run(mb), (Gains{{0, 10}, {2, 10}, {4, 210}, {6, 210}, {8, 9}, {10, 9}}));
    EXPECT_EQ(Stage::live(), stages + 6);

    extra->removeInput(mb, 2, 0);
    sources.erase(2);
    EXPECT_EQ(run(mb), base);
    EXPECT_EQ(Stage::live(), stages);
    for (int32_t b = 0; b < mb->getBandCount(); ++b) EXPECT_EQ(mb->getBand(b)->ports.count(), 1) << b;
}

TEST_F(MultibandTest, FailedStageIsLeftOut) {
    CAudioProcessMB* mb = create("mbFailingPre");
    ASSERT_NE(mb, nullptr);
    const Gains gains = run(mb);
    ASSERT_EQ(mb->getBandCount(), 2);
    EXPECT_EQ(mb->getBand(0)->pre[0], nullptr);
    // lp and hp of band 0, both modules.
    EXPECT_EQ(mb->getSequenceCount(), 4);
    EXPECT_EQ(gains.count(4) ? gains.at(4) : 0.0, 3.0);
}

TEST_F(MultibandTest, UnlinkAndDestructionReleaseEverything) {
    CAudioProcessMB* mb = create("mb", {1});
    ASSERT_NE(mb, nullptr);
    run(mb);
    EXPECT_GT(Stage::live(), stagesBefore);
    mb->unlinkAll();
    EXPECT_EQ(sink->incomingLinkCount(), 0);
    EXPECT_EQ(mb->getOutputCount(), 0);
    processes.clear();
    EXPECT_EQ(Stage::live(), stagesBefore);
    // Destroyed while still wired.
    mb = create("mb", {1});
    run(mb);
    processes.clear();
    EXPECT_EQ(Stage::live(), stagesBefore);
}

TEST_F(MultibandTest, InitErrors) {
    struct Case {
        const char* def;
        const char* message;  // a prefix
    } cases[] = {
        {"noFreq", "No 'multiband-freq-param' attribute defined."},
        {"noCount", "No 'multiband-count-param' attribute defined."},
        {"noLp", "Object name attribute 'multiband-lp' cannot be empty."},
        {"missingLp", "Name attribute 'multiband-lp' refers to a non-existent object 'shared::audio.nothing'"},
        {"wrongLp", "Name attribute 'multiband-lp' refers to object 'shared::audio.paramcvt'"},
    };
    for (const Case& c : cases) {
        CAudioProcessBase* slot = nullptr;
        CErrorTrace* e = tryCreate(c.def, &slot);
        ASSERT_NE(e, nullptr) << c.def;
        const std::string message = qeltest::utf8(e->lines[0]);
        const std::string all = takeAll(e);
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_NE(all.find("Sources/Audio/CAudioProcessMB( "), std::string::npos) << all;
        EXPECT_NE(all.find(" // plugin.mb\n"), std::string::npos) << all;
        EXPECT_EQ(slot, nullptr) << c.def;
    }
    EXPECT_EQ(Stage::live(), stagesBefore);
}

// The multiband class is chosen only for the outer process; its inner
// processes get the definition's own class.
TEST_F(MultibandTest, InnerProcessesGetTheDefinitionsClass) {
    auto* def = audiotest::findShared<CAudioProcessDefBase>(mbSharedRoot(), "shared::audio.mb");
    struct Case {
        bool stackMember, inner, multiband;
    } cases[] = {{false, false, true}, {true, false, true}, {true, true, false}, {false, true, false}};
    for (const Case& c : cases) {
        CAudioProcessBase* slot = nullptr;
        EXPECT_EQ(takeAll(def->createProcess(&slot, "plugin.mb", env, collector, 0, 2, &pool, c.stackMember, c.inner)),
                  "");
        EXPECT_EQ(dynamic_cast<CAudioProcessMB*>(slot) != nullptr, c.multiband);
        EXPECT_EQ(dynamic_cast<Stage*>(slot) != nullptr, !c.multiband);
        EXPECT_EQ(slot && slot->isDirectOutput(), !c.multiband);
        delete slot;
    }
}

}  // namespace

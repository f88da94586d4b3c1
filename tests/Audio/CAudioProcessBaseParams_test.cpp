// A node's parameter bindings: listeners, fixed values, masks around prepare,
// remap names and filters, and their release when the node goes.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"

// The description the fixture builds its instance tree from; the objects the tests look up by
// path, such as "graph.proc" and "graph.proc.ms", come out of that tree.
extern const unsigned char tesk_desc_process_base_test[];

using namespace qel;
using graphtest::TestNode;
using paramtest::takeAll;

namespace {

constexpr const char* kName = "plugin.proc";

// The definition of tests/Audio/data/ProcessBaseTest.xml in a tree with the
// environment and the collector; the parameter "plugin.proc.live" is bound to
// its definition.
class ParamBindingTest : public graphtest::GraphFixture {
protected:
    // The order matters: newInstanceTree fills env and collector through their addresses, so the
    // parameter can be looked up only after it, and the closing beginSubBlock hands the new info
    // to the audio side. The check is an EXPECT because a gtest ASSERT returns from the function,
    // which a constructor does not allow.
    ParamBindingTest() {
        paramtest::sharedRoot();
        tree = audiotest::newInstanceTree(tesk_desc_process_base_test, &env, &collector);
        def = dynamic_cast<CAudioProcessDefBase*>(tree->findObject("graph.proc"));
        EXPECT_NE(def, nullptr);
        live = collector->findParam("plugin.proc.live");
        live->setInfo(&paramDef("live")->getInfo(), nullptr, CAudioParamChangeContext());
        collector->beginSubBlock();
    }
    // Base members are destroyed after this body has run, so nodes left to the base fixture would
    // give up their listeners when the tree is already gone.
    ~ParamBindingTest() override {
        nodes.clear();  // the listeners go back to the collector first
        tree->destroy();
    }

    CAudioParamDef* paramDef(const char* name) { return def->findParamDef(name); }
    TestNode* process(int32_t groupIndex, int32_t stackIndex) {
        TestNode* n = node();
        n->setIdentity(kName, def, env, collector, groupIndex, stackIndex, &pool, false);
        return n;
    }
    // Sets elements [first, first + values) of one group and hands the change
    // to the audio side.
    void change(CAudioParam* p, int32_t group, int32_t first, std::vector<double> values) {
        // The update points into the by-value vector, which lives until this method returns. With
        // first 0 and three values it covers elements 0, 1 and 2 of the group.
        CAudioParamUpdate u;
        u.group = group;
        u.first = first;
        u.count = int32_t(values.size());
        u.elementSize = 1;
        u.values = values.data();
        p->setValues(u, nullptr, CAudioParamChangeContext());
        collector->beginSubBlock();
    }
    // Counts along next, the chain of one parameter; the records of one process are chained
    // separately through processNext.
    int32_t listenerCount(CAudioParam* p) {
        int32_t n = 0;
        for (CAudioParamListenerRecord* r = p->firstListener(); r; r = r->next) ++n;
        return n;
    }

    CObject* tree = nullptr;
    CAudioProcessDefBase* def = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParam* live = nullptr;
};

// Which way each reference binds, and what the value and mask fields get.
TEST_F(ParamBindingTest, ReferenceBindsAListenerOrAFixedValue) {
    TestNode* proc = process(1, 2);
    // A real storage address that no case is expected to bind, so a pointer that still equals it
    // was left alone.
    const CAudioParamStorage* sentinel = &live->getDefaults();
    struct Case {
        const char* what;
        int32_t index;
        enum { kListener, kFixedDef, kZeros, kNothing } kind;
        int32_t group, element;  // listener
        // The mask expected right after binding. Bit n stands for group n, so group 1 gives 2 and
        // bits 0 and 1 together give 3; 77 is the preset and means the field was not written.
        uint32_t mask;
    } cases[] = {
        {"registered parameter", 0, Case::kListener, 1, 2, 2u},
        {"all groups and elements", 3, Case::kListener, -1, -1, 3u},
        {"unregistered definition", 1, Case::kFixedDef, 0, 0, 0u},
        {"no definition", 2, Case::kZeros, 0, 0, 0u},
        {"no reference", 9, Case::kNothing, 0, 0, 77u},
    };
    CAudioParamListenerRecord* newest = nullptr;
    // One mask per binding, because a listener record keeps the address of its mask and the loop
    // tells the records apart by it.
    uint32_t masks[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const CAudioParamStorage* value = sentinel;
        uint32_t* mask = &masks[i];
        *mask = 77u;
        proc->bindParam(c.index, &value, mask);
        EXPECT_EQ(*mask, c.mask);
        switch (c.kind) {
            case Case::kListener: {
                // The binding is a pointer to the storage the audio side reads, so later changes
                // show through it without binding again.
                EXPECT_EQ(value, &live->getAudioStorage());
                CAudioParamListenerRecord* r = proc->firstListener();
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->param, live);
                EXPECT_EQ(r->group, c.group);
                EXPECT_EQ(r->element, c.element);
                EXPECT_EQ(r->mask, mask);
                EXPECT_EQ(r->processNext, newest);  // newest first
                newest = r;
                break;
            }
            case Case::kFixedDef:
                EXPECT_EQ(value, &paramDef("fixed")->getInfo().defaultValues);
                EXPECT_EQ(value->getValue(0, 1, 0), 8.0);
                break;
            case Case::kZeros:
                // A reference without a definition still yields a storage that can be read: it has
                // no groups, yet reading it returns 0.
                ASSERT_NE(value, nullptr);
                EXPECT_EQ(value->getGroupCount(), 0);
                EXPECT_EQ(value->getValue(0, 0, 0), 0.0);
                break;
            case Case::kNothing:
                EXPECT_EQ(value, sentinel);
                break;
        }
        // For the cases that bind no listener, the head must still be the record of the last
        // listener case.
        EXPECT_EQ(proc->firstListener(), newest);
    }
    EXPECT_EQ(listenerCount(live), 2);
}

TEST_F(ParamBindingTest, RemappedNameBindsTheTarget) {
    // Both processes get the same identity, so the remap is what tells them apart; plain binds
    // first, while no remap is registered.
    TestNode* plain = process(0, 0);
    TestNode* remapping = process(0, 0);
    const CAudioParamStorage* v1 = nullptr;
    const CAudioParamStorage* v2 = nullptr;
    uint32_t m1 = 5, m2 = 5;
    plain->bindParam(4, &v1, &m1);
    EXPECT_EQ(plain->firstListener(), nullptr);  // no definition: fixed
    remapping->registerRemap("plugin.proc.renamed", "plugin.proc.live");
    remapping->bindParam(4, &v2, &m2);
    ASSERT_NE(remapping->firstListener(), nullptr);
    EXPECT_EQ(remapping->firstListener()->param, live);
    EXPECT_EQ(v2, &live->getAudioStorage());
    // Bit 0, for group 0 of this process; a mask left unwritten would still read 5.
    EXPECT_EQ(m2, 1u);
}

TEST_F(ParamBindingTest, MasksAroundPrepare) {
    TestNode* proc = process(1, 2);
    const CAudioParamStorage* liveValue = nullptr;
    const CAudioParamStorage* fixedValue = nullptr;
    uint32_t liveMask = 0, fixedMask = 0;
    proc->bindParam(0, &liveValue, &liveMask);
    proc->bindParam(1, &fixedValue, &fixedMask);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // The masks are captured by reference and sampled inside prepare, because they are back to 0
    // by the time gatherInputs returns.
    proc->onPrepare = [&](TestNode&) { seen.emplace_back(liveMask, fixedMask); };
    TestNode* p = producer({{0, 0, 0}});
    p->addInput(proc, 0, 0);
    // One full block: the producer has to emit before the consumer gathers, and the buffers are
    // released before the next round.
    auto block = [&] {
        p->emit(8);
        proc->gatherInputs();
        proc->releaseBlockBuffers();
    };

    // Reconfiguration: everything counts as changed, during prepare only.
    block();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_EQ(liveMask, 0u);
    EXPECT_EQ(fixedMask, 0u);

    // A change of the bound group and element: the group's bit.
    change(live, 1, 0, {9, 9, 9});
    // The update covers elements 0 to 2 of group 1, which includes the bound element 2, so the
    // change waits for the next gather.
    EXPECT_TRUE(proc->isChangePending());
    block();
    ASSERT_EQ(seen.size(), 2u);
    // Group 1 sets bit 1, hence 2. The fixed value has no listener, so its mask stays 0 unless the
    // node is reconfigured.
    EXPECT_EQ(seen[1], std::make_pair(2u, 0u));
    EXPECT_FALSE(proc->lastReconfigured);
    EXPECT_EQ(liveMask, 0u);
    EXPECT_EQ(liveValue->getValue(1, 2, 0), 9.0);

    // Another element: no prepare.
    change(live, 1, 5, {1});
    // Element 5 lies in the bound group but is not the bound element 2, so the listener is not
    // marked and the block below passes without a prepare.
    EXPECT_FALSE(proc->isChangePending());
    block();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ParamBindingTest, DestructionReleasesListenersAndRemaps) {
    const CString oldName("plugin.proc.old");
    TestNode* a = process(0, 0);
    TestNode* b = process(0, 0);
    const CAudioParamStorage* v = nullptr;
    uint32_t ma = 0, mb = 0, mb2 = 0;
    a->bindParam(0, &v, &ma);
    b->bindParam(0, &v, &mb);
    // A second listener of the same process on the same parameter gets its own record; with these
    // flags it covers all groups (-1) but just element 0.
    b->addParamListener("plugin.proc.live", &v, &mb2, true, false);
    EXPECT_EQ(b->firstListener()->group, -1);
    EXPECT_EQ(b->firstListener()->element, 0);
    a->registerRemap(oldName, "plugin.proc.live");
    b->registerRemap(oldName, "plugin.proc.live");
    // Registrations of the same name are counted, so the remap outlives the first process and ends
    // with the last one.
    EXPECT_EQ(collector->remapCount(oldName), 2);
    EXPECT_EQ(listenerCount(live), 3);

    // Erasing the entry destroys the node. Its one listener goes and the two of b stay, which
    // takes the count from 3 to 2.
    nodes.erase(nodes.begin());  // a
    EXPECT_EQ(listenerCount(live), 2);
    EXPECT_EQ(collector->remapCount(oldName), 1);
    EXPECT_TRUE(collector->isRemapped(oldName));
    nodes.clear();
    EXPECT_EQ(listenerCount(live), 0);
    EXPECT_EQ(collector->remapCount(oldName), 0);
    EXPECT_FALSE(collector->isRemapped(oldName));
}

TEST_F(ParamBindingTest, FiltersResolveTheirNamesAgainstTheProcess) {
    TestNode* proc = process(0, 0);
    auto* ok = dynamic_cast<CAudioParamFilterDef*>(tree->findObject("graph.proc.ms"));
    auto* bad = dynamic_cast<CAudioParamFilterDef*>(tree->findObject("graph.proc.ms-bad"));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(bad, nullptr);

    // An empty text means success. The suffix ends up in the destination name, "plugin.proc" +
    // ".grp" + ".ms-bypass", while the source name is resolved without it.
    EXPECT_EQ(takeAll(proc->addParamFilter(ok, ".grp", def)), "");
    ASSERT_EQ(proc->filterCount(), 1);
    CAudioParamFilter* f = proc->filter(0);
    EXPECT_TRUE(f->isActive());
    EXPECT_EQ(paramtest::utf8(f->getSrc(0)->getName()), "plugin.proc.ms-pairs");
    EXPECT_EQ(paramtest::utf8(f->getDst(0)->getName()), "plugin.proc.grp.ms-bypass");

    // A filter that fails is reported with the name of the process and is not kept, so the count
    // stays at 1.
    const std::string err = takeAll(proc->addParamFilter(bad, CString::empty(), def));
    EXPECT_NE(err, "");
    EXPECT_NE(err.find("Sources/Audio/CAudioProcessBase( "), std::string::npos) << err;
    EXPECT_NE(err.find(" ) // plugin.proc\n"), std::string::npos) << err;
    EXPECT_EQ(proc->filterCount(), 1);
}

}  // namespace

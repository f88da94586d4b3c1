// Process definitions: path resolution, the common attributes, the gathering
// of parameter children, the sorting of a container's children, parameter
// registration, the collector's counted remappings and process creation.
#include "Audio/CAudioProcessDef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "ProcessDefTestUtil.h"

using namespace qel;
using namespace processtest;

namespace {

// Turns a narrow literal into a 32-bit character string, so that one table of cases can run
// through both string widths.
CString wide(const char* s) {
    CString w(s);
    w.toWide();
    return w;
}

// Each leading '^' drops the last component of the base, and the rest is joined with a dot. For
// "a.b.c" and "^^x", "c" and "b" go and "a.x" remains. Carets beyond the last component leave an
// empty base, but the dot is still written, hence ".x". No second dot is added when the rest
// starts with one, and none when the rest is empty. A leading '/' makes the path absolute and the
// base is ignored. A '^' further inside is an ordinary character.
TEST(ResolveParamPath, ResolvesAgainstTheBase) {
    struct Case {
        const char* base;
        const char* path;
        const char* result;
    } cases[] = {
        {"a.b.c", "^^x", "a.x"},
        {"a.b.c", "^", "a.b"},
        {"a.b.c", ".x", "a.b.c.x"},
        {"a.b.c", "x", "a.b.c.x"},
        {"a.b.c", "", "a.b.c"},
        {"a.b.c", "^.x", "a.b.x"},
        {"a.b.c", "^^^^x", ".x"},
        {"a", "^x", ".x"},
        {"a", "^", ""},
        {"a.b.c", "/audio.bpfilter", "audio.bpfilter"},
        {"a.b.c", "/", ""},
        {"a.b.c", "x^y", "a.b.c.x^y"},
        {"plugin.modMain.modTESK.modFilter", "^eq-params.band-count", "plugin.modMain.modTESK.eq-params.band-count"},
        {"plugin.modMain.modTESK.modFilter", "gain", "plugin.modMain.modTESK.modFilter.gain"},
        {"plugin.modMain", "modSpectrum.disable", "plugin.modMain.modSpectrum.disable"},
        {"", "x", ".x"},
    };
    for (const Case& c : cases) {
        // Starts with old text in the output, which shows that the result replaces the content and
        // is not appended to it.
        CString out("stale");
        resolveParamPath(out, nullptr, c.path, c.base);
        EXPECT_EQ(utf8(out), c.result) << c.base << " " << c.path;
        // The same on 32-bit character strings.
        CString wout;
        resolveParamPath(wout, nullptr, wide(c.path), wide(c.base));
        EXPECT_EQ(utf8(wout), c.result) << "wide " << c.base << " " << c.path;
    }
    // Characters beyond 8 bits survive.
    CString base("plugin.m");
    // This code point needs more than 8 bits. In UTF-8 it is the three bytes e4 b8 ad, which the
    // last expectation below looks for.
    base.appendCode(0x4e2d);
    CString out;
    // The caret removes the whole component, wide character included, so "plugin.m" plus that
    // character is cut back to "plugin".
    resolveParamPath(out, nullptr, "^x", base);
    EXPECT_EQ(utf8(out), "plugin.x");
    resolveParamPath(out, nullptr, "y", base);
    EXPECT_EQ(utf8(out), "plugin.m\xe4\xb8\xad.y");
}

using ProcessDefAttrTest = InstanceTest;

// The first definition moves each attribute away from the value it has when absent, and the second
// one, without attributes, pins those absent values. Together they show that a field is really
// read and not just left at a matching default.
TEST_F(ProcessDefAttrTest, CommonAttributes) {
    auto* def = make<CAudioProcessDef>("audio:process-def", {{"is-stacked", "true"},
                                                             {"is-smooth-update", "1"},
                                                             {"multiband-freq-param", "^freq"},
                                                             {"multiband-count-param", "count"},
                                                             {"stack-param", "depth"},
                                                             {"stack-index-shift", "4"},
                                                             {"is-multiband", "true"},
                                                             {"is-channel-stack", "true"},
                                                             {"is-terminal-whole", "true"},
                                                             {"is-prototype", "true"},
                                                             {"is-outoforder", "true"},
                                                             {"bypass-state-id", "-1"},
                                                             {"is-comp-input", "true"},
                                                             {"input-combo-mode", "avg"}});
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(takeAll(def->init()), "");
    EXPECT_TRUE(def->isStacked);
    EXPECT_TRUE(def->isSmoothUpdate);
    // Parameter names are kept as written, caret included. init() does not resolve them, as a
    // definition can serve processes of different names and the base is known when a process is
    // created.
    EXPECT_EQ(utf8(def->multibandFreqParam), "^freq");
    EXPECT_EQ(utf8(def->multibandCountParam), "count");
    EXPECT_EQ(utf8(def->stackParam), "depth");
    EXPECT_EQ(def->stackIndexShift, 4);
    EXPECT_TRUE(def->isMultiband);
    EXPECT_TRUE(def->isChannelStack);
    EXPECT_TRUE(def->isTerminalWhole);
    EXPECT_TRUE(def->isPrototype);
    EXPECT_TRUE(def->isOutOfOrder);
    // A negative bypass state id is accepted here without an error, unlike a negative stack index
    // shift.
    EXPECT_EQ(def->bypassStateId, -1);
    EXPECT_TRUE(def->isCompInput);
    EXPECT_EQ(def->inputComboMode, kInputComboAvg);

    // With no attributes init() still succeeds: flags are false, numbers are 0, names are empty
    // and the combo mode is the sum.
    auto* plain = make<CAudioProcessDef>("audio:process-def", {});
    EXPECT_EQ(takeAll(plain->init()), "");
    EXPECT_FALSE(plain->isStacked || plain->isSmoothUpdate || plain->isMultiband || plain->isChannelStack ||
                 plain->isTerminalWhole || plain->isPrototype || plain->isOutOfOrder || plain->isCompInput);
    EXPECT_EQ(plain->stackIndexShift, 0);
    EXPECT_EQ(plain->bypassStateId, 0);
    EXPECT_EQ(plain->inputComboMode, kInputComboSum);
    EXPECT_TRUE(plain->multibandFreqParam.isEmpty() && plain->multibandCountParam.isEmpty() &&
                plain->stackParam.isEmpty());
}

// The text must match exactly: case counts and blanks are not trimmed. Whatever is not recognised,
// including an empty or absent attribute, falls back to the sum without an error, so a misspelt
// mode such as "Max" goes unreported.
TEST_F(ProcessDefAttrTest, InputComboModeIsExact) {
    struct Case {
        const char* text;  // null: absent
        CAudioInputComboMode mode;
    } cases[] = {
        {"avg", kInputComboAvg},  {"max", kInputComboMax}, {"sum", kInputComboSum},
        {"AVG", kInputComboSum},  {"Max", kInputComboSum}, {"", kInputComboSum},
        {" avg", kInputComboSum}, {"1", kInputComboSum},   {nullptr, kInputComboSum},
    };
    for (const Case& c : cases) {
        Attrs attrs;
        if (c.text) attrs.push_back({"input-combo-mode", c.text});
        auto* def = make<CAudioProcessDef>("audio:process-def", attrs);
        EXPECT_EQ(takeAll(def->init()), "");
        EXPECT_EQ(def->inputComboMode, c.mode) << (c.text ? c.text : "(absent)");
    }
}

// A negative shift makes init() fail, yet the field keeps the value that was read. Text that is no
// number reads as 0 and passes, and '#' introduces a hexadecimal number, so "#10" gives 16.
TEST_F(ProcessDefAttrTest, StackIndexShiftMustNotBeNegative) {
    // The lowest 32-bit value is spelt as -2147483647 - 1 in the table, because the literal
    // 2147483648 does not fit a 32-bit int before the minus is applied.
    struct Case {
        const char* text;
        int32_t shift;
        const char* message;
    } cases[] = {
        {"-1", -1, "Invalid stack index shift value '-1' specified."},
        {"-2147483648", -2147483647 - 1, "Invalid stack index shift value '-2147483648' specified."},
        {"abc", 0, ""},
        {"0", 0, ""},
        {"#10", 16, ""},
    };
    for (const Case& c : cases) {
        auto* def =
            make<CAudioProcessDef>("audio:process-def", {{"stack-index-shift", c.text}, {"input-combo-mode", "max"}});
        EXPECT_EQ(takeMessage(def->init()), c.message) << c.text;
        EXPECT_EQ(def->stackIndexShift, c.shift) << c.text;
        // Every attribute is read before the check.
        EXPECT_EQ(def->inputComboMode, kInputComboMax) << c.text;
    }
    auto* def = make<CAudioProcessDef>("audio:process-def", {{"stack-index-shift", "-3"}});
    // Takes the whole trace instead of the bare message: it must name the source file that raised
    // the error and, after " // ", the full name of the definition concerned.
    const std::string all = takeAll(def->init());
    EXPECT_NE(all.find("Sources/Audio/CAudioProcessDefBase.cpp( "), std::string::npos) << all;
    EXPECT_NE(all.find(" // " + utf8(def->getFullName())), std::string::npos) << all;
}

// The container definition of the shared description.
class SharedProcessDefTest : public InstanceTest {
protected:
    // Looks the container up by its full path. Repeated calls yield the same object, which the
    // creation tests rely on when they compare a process's definition with modMain().
    CAudioProcessDef* modMain() { return shared<CAudioProcessDef>("shared::audio.modMain"); }
};

// Gathering takes parameters, filters and the like from the container itself and from its direct
// groups. The stored path starts with a dot, so that the base name can be put in front of it:
// "plugin.m" and ".grp.inner" give "plugin.m.grp.inner".
TEST_F(SharedProcessDefTest, GathersParameterChildren) {
    CAudioProcessDef* def = modMain();
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->isAutoLinks);
    EXPECT_EQ(def->stackIndexShift, 1);
    EXPECT_EQ(def->inputComboMode, kInputComboMax);

    // A later allocation of an index replaces the earlier one; allocations
    // inside groups are not gathered.
    EXPECT_EQ(def->getParamAllocCount(), 2);
    ASSERT_NE(def->findParamAlloc(0), nullptr);
    EXPECT_EQ(utf8(def->findParamAlloc(0)->paramName), "second");
    ASSERT_NE(def->findParamAlloc(1), nullptr);
    EXPECT_EQ(utf8(def->findParamAlloc(1)->paramName), "gain");
    // An index without an allocation gives null, and so does a negative one. Callers must test the
    // result before using it.
    EXPECT_EQ(def->findParamAlloc(7), nullptr);
    EXPECT_EQ(def->findParamAlloc(-1), nullptr);

    ASSERT_EQ(def->getRemapDefCount(), 1);
    EXPECT_EQ(utf8(def->getRemapDef(0)->getName()), "remap");

    ASSERT_EQ(def->getSharedStorageCount(), 1);
    EXPECT_EQ(utf8(def->getSharedStorage(0).object->getName()), "shared");
    // The path differs from the object's own name "shared", so the two are checked separately.
    EXPECT_EQ(utf8(def->getSharedStorage(0).path), ".range-low");

    struct Named {
        const char* name;
        const char* path;
    };
    // The path of a filter is that of its holder: empty for the container itself, ".grp" for the
    // group. The paths of parameters below end in the parameter's own name instead.
    const std::vector<Named> filters = {{"solo-filter", ""}, {"ms-filter", ".grp"}};
    // An assertion and not an expectation, because the loop indexes the expected list by the
    // definition's count and would run past its end if the counts differed.
    ASSERT_EQ(def->getFilterCount(), int32_t(filters.size()));
    for (int32_t i = 0; i < def->getFilterCount(); ++i) {
        EXPECT_EQ(utf8(def->getFilter(i).object->getName()), filters[i].name);
        EXPECT_EQ(utf8(def->getFilter(i).path), filters[i].path);
    }
    // "too-deep" sits in a group inside a group: not gathered.
    const std::vector<Named> params = {{"gain", ".gain"},
                                       {"local", ".local"},
                                       {"group-solo", ".group-solo"},
                                       {"group-solo-bypass", ".group-solo-bypass"},
                                       {"ms-pairs", ".grp.ms-pairs"},
                                       {"ms-bypass", ".grp.ms-bypass"},
                                       {"inner", ".grp.inner"}};
    ASSERT_EQ(def->getParamDefCount(), int32_t(params.size()));
    for (int32_t i = 0; i < def->getParamDefCount(); ++i) {
        EXPECT_EQ(utf8(def->getParamDef(i).object->getName()), params[i].name);
        EXPECT_EQ(utf8(def->getParamDef(i).path), params[i].path);
    }

    // Lookup uses the path without its leading dot. "grp.inner" is found, but the bare "inner" is
    // not, as a parameter in a group needs the group's name in front. Anything that was not
    // gathered, and the empty name, gives null.
    EXPECT_EQ(def->findParamDef("gain"), def->getParamDef(0).object);
    EXPECT_EQ(def->findParamDef("grp.inner"), def->getParamDef(6).object);
    EXPECT_EQ(def->findParamDef("inner"), nullptr);
    EXPECT_EQ(def->findParamDef("too-deep"), nullptr);
    EXPECT_EQ(def->findParamDef("grp.deeper.too-deep"), nullptr);
    EXPECT_EQ(def->findParamDef("alloc-gain"), nullptr);
    EXPECT_EQ(def->findParamDef(""), nullptr);
}

// Children of mixed kinds end up in separate lists: child definitions, links grouped by state id,
// bypass states and link states. Indices count within one kind, not over all children.
TEST_F(SharedProcessDefTest, SortsContainerChildren) {
    CAudioProcessDef* def = modMain();
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->getChildDefCount(), 2);
    EXPECT_EQ(utf8(def->getChildDef(0)->getName()), "childA");
    EXPECT_EQ(utf8(def->getChildDef(1)->getName()), "childB");
    EXPECT_EQ(def->getChildDef(0)->bypassStateId, 0);
    EXPECT_FALSE(def->getChildDef(0)->isOutOfOrder);
    EXPECT_EQ(def->getChildDef(1)->bypassStateId, 3);
    EXPECT_TRUE(def->getChildDef(1)->isOutOfOrder);

    // Grouped by state id in ascending order, child order inside a group.
    std::vector<std::pair<int32_t, std::vector<std::string>>> groups;
    // Flattens the map into a vector in iteration order, so the comparison below checks the order
    // of the keys as well as the links stored under them.
    for (auto& node : def->getLinksByState()) {
        std::vector<std::string> names;
        for (CAudioProcessLinkDef* link : *node.value) names.push_back(utf8(link->getName()));
        groups.push_back({node.key, names});
    }
    const std::vector<std::pair<int32_t, std::vector<std::string>>> expected = {{-1, {"link1", "link3"}},
                                                                                {2, {"link2", "link4"}}};
    EXPECT_EQ(groups, expected);
    // A state id that no link uses gives null and not an empty list, as the lookup of 0 shows. The
    // pointer has to be tested before it is followed.
    ASSERT_NE(def->findLinks(2), nullptr);
    EXPECT_EQ(def->findLinks(2)->count(), 2);
    EXPECT_EQ(def->findLinks(0), nullptr);
    CAudioProcessLinkDef* link2 = (*def->findLinks(2))[0];
    EXPECT_EQ(utf8(link2->dstName), "childB");
    EXPECT_EQ(link2->dstPort, 1);

    ASSERT_EQ(def->getBypassStateCount(), 2);
    EXPECT_EQ(def->getBypassState(0)->id, 3);
    EXPECT_EQ(def->getBypassState(1)->id, 4);
    EXPECT_TRUE(def->getBypassState(1)->range.valid);
    EXPECT_EQ(def->getLinkStateCount(), 0);
}

// Link states have no class id a description could use, so they are built by hand here. They are
// placed around a link and a child definition to show that other kinds in between do not disturb
// their order.
TEST_F(SharedProcessDefTest, SortsLinkStatesBuiltInCode) {
    auto* def = make<CAudioProcessDef>("audio:process-def", {{"is-auto-links", "false"}});
    ASSERT_NE(def, nullptr);
    auto* state1 = make<CAudioProcessLinkStateDef>("test:process-link-state", {{"param", "mode"}}, def);
    auto* link = make<CAudioProcessLinkDef>("audio:process-link", {{"src", "a"}, {"dst", "b"}, {"state-id", "1"}}, def);
    auto* child = make<CAudioProcessDef>("audio:process-def", {}, def);
    auto* state2 = make<CAudioProcessLinkStateDef>("test:process-link-state", {{"param", "other"}}, def);
    // The children are initialised before the parent. The link's init() reads its state id 1,
    // which must be known when the parent files the link under that id.
    for (CObject* c : std::vector<CObject*>{state1, link, child, state2}) EXPECT_EQ(takeAll(c->init()), "");
    EXPECT_EQ(takeAll(child->initChilds()), "");
    EXPECT_EQ(takeAll(def->init()), "");
    EXPECT_EQ(takeAll(def->initChilds()), "");
    EXPECT_FALSE(def->isAutoLinks);
    ASSERT_EQ(def->getLinkStateCount(), 2);
    EXPECT_EQ(def->getLinkState(0), state1);
    EXPECT_EQ(def->getLinkState(1), state2);
    ASSERT_EQ(def->getChildDefCount(), 1);
    EXPECT_EQ(def->getChildDef(0), child);
    ASSERT_NE(def->findLinks(1), nullptr);
    EXPECT_EQ((*def->findLinks(1))[0], link);
}

// createInstance() gives a bare process that belongs to no slot, so the caller owns it and has to
// delete it.
TEST_F(SharedProcessDefTest, CreatesAContainer) {
    CAudioProcessBase* p = modMain()->createInstance();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(dynamic_cast<CAudioProcess*>(p), nullptr);
    EXPECT_FALSE(p->isDirectOutput());
    delete p;
}

TEST_F(SharedProcessDefTest, RegistersParamsUnderTheBaseName) {
    CAudioProcessDef* def = modMain();
    // The remapping must exist before registration, since a remapped name is skipped there. It
    // affects one base name: "plugin.r.gain" stays unbound while "plugin.m.gain" is bound by the
    // same definition.
    collector->addRemap("plugin.r.gain", "plugin.r.other");
    def->registerParams("plugin.m", collector);
    def->registerParams("plugin.r", collector);
    struct Case {
        const char* name;
        const char* definition;  // null: left unbound
    } cases[] = {
        {"plugin.m.gain", "gain"},                                       // storable
        {"plugin.m.grp.inner", "inner"},                                 // global, in a group
        {"plugin.m.local", nullptr},                                     // not registered
        {"plugin.m.grp.too-deep", nullptr}, {"plugin.r.gain", nullptr},  // remapped
        {"plugin.r.local", nullptr},        {"plugin.r.grp.inner", "inner"},
    };
    for (const Case& c : cases) {
        // findParam() gives a parameter even for a name that was not registered. A null getInfo()
        // is what tells an unbound parameter from a bound one.
        const CAudioParamInfo* info = collector->findParam(c.name)->getInfo();
        if (!c.definition) {
            EXPECT_EQ(info, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(info, nullptr) << c.name;
        CAudioParamDef* d = def->findParamDef(c.definition);
        // The table holds bare names, so a parameter that is not directly on the container is
        // looked up again inside the group: "inner" fails first and "grp.inner" succeeds.
        if (!d) d = def->findParamDef(std::string("grp." + std::string(c.definition)).c_str());
        ASSERT_NE(d, nullptr) << c.definition;
        // Compares addresses: both registrations refer to the definition's own info and not to a
        // copy. The definition must therefore outlive the parameters bound to it.
        EXPECT_EQ(info, &d->getInfo()) << c.name;
    }
    // One shared parameter per registration.
    EXPECT_EQ(collector->sharedParamCount(), 2);
}

// A remapping is held by count, so that several users of one name can add and release it
// independently. It takes effect while the count is above zero.
TEST_F(SharedProcessDefTest, RemapsAreCounted) {
    collector->addRemap("p.old", "p.new");
    EXPECT_EQ(collector->remapCount("p.old"), 1);
    EXPECT_TRUE(collector->isRemapped("p.old"));
    EXPECT_EQ(utf8(collector->findParamRemapped("p.old")->getName()), "p.new");
    // A second registration retargets and counts.
    collector->addRemap("p.old", "p.newer");
    // The target is itself remapped, and the lookup follows the chain: "p.old" leads to "p.newer"
    // and on to "p.newest". The link added here counts for "p.newer", so the count of "p.old"
    // stays at 2 from its own two calls.
    collector->addRemap("p.newer", "p.newest");
    EXPECT_EQ(collector->remapCount("p.old"), 2);
    EXPECT_EQ(utf8(collector->findParamRemapped("p.old")->getName()), "p.newest");
    // The first release lowers the count from 2 to 1 and the name stays remapped. The second one
    // removes the remapping, after which the name resolves to itself.
    collector->releaseRemap("p.old");
    EXPECT_EQ(collector->remapCount("p.old"), 1);
    EXPECT_TRUE(collector->isRemapped("p.old"));
    collector->releaseRemap("p.old");
    EXPECT_EQ(collector->remapCount("p.old"), 0);
    EXPECT_FALSE(collector->isRemapped("p.old"));
    EXPECT_EQ(utf8(collector->findParamRemapped("p.old")->getName()), "p.old");
    collector->releaseRemap("p.old");  // unknown: nothing
    // The releases of "p.old" have not touched the next link of the chain, which keeps its own
    // count.
    EXPECT_EQ(collector->remapCount("p.newer"), 1);
    // A name remapped to itself counts but is not remapped.
    collector->addRemap("p.same", "p.same");
    EXPECT_EQ(collector->remapCount("p.same"), 1);
    EXPECT_FALSE(collector->isRemapped("p.same"));
}

// Creation of processes from the shared definitions.
class CreateProcessTest : public SharedProcessDefTest {
protected:
    // The processes must go before the base class tears down, because deleting a process still
    // reaches into the collector to release its remappings.
    void TearDown() override {
        for (CAudioProcessBase*& p : slots) {
            delete p;
            p = nullptr;
        }
        SharedProcessDefTest::TearDown();
    }
    // Creates a process from a shared definition into one of the slots. The returned trace is
    // null-like on success, in that takeAll() yields an empty text, and belongs to the caller
    // otherwise. The defaults describe a plain process: group 0, stack index 0, neither a stack
    // member nor a band.
    CErrorTrace* create(const char* def, int32_t slot, const char* name, int32_t group = 0, int32_t stack = 0,
                        bool stackMember = false, bool multibandInner = false) {
        std::string path = std::string("shared::audio.") + def;
        return shared<CAudioProcessDefBase>(path.c_str())
            ->createProcess(&slots[slot], name, env, collector, group, stack, nullptr, stackMember, multibandInner);
    }
    // Null when the slot is empty or holds a process of another class, so tests assert the result
    // before reading its records.
    TestBindProcess* bound(int32_t slot) { return dynamic_cast<TestBindProcess*>(slots[slot]); }
    // Applies pending parameter changes as a sub-block start does.
    void subBlock() { collector->beginSubBlock(); }
    // Changes a single element of one group and applies it at once. The update points at the
    // by-value argument, which stays alive past the sub-block start, so the caller needs no
    // storage of its own.
    void setElement(const char* name, int32_t group, int32_t element, double value) {
        CAudioParamUpdate u;
        u.group = group;
        u.first = element;
        u.count = 1;
        u.elementSize = 1;
        u.values = &value;
        collector->findParam(name)->setValues(u, nullptr, CAudioParamChangeContext());
        subBlock();
    }

    // The slots own their processes. They start as null, which lets TearDown() delete all three
    // whatever a test has filled.
    CAudioProcessBase* slots[3] = {};
};

// Creates with group 2 and stack index 5 to follow both through. The group index arrives
// unchanged, while the stack index has the definition's shift added.
TEST_F(CreateProcessTest, ContainerGetsIdentityRemapsAndFilters) {
    ASSERT_EQ(takeAll(create("modMain", 0, "plugin.modMain", 2, 5)), "");
    CAudioProcessBase* p = slots[0];
    ASSERT_NE(dynamic_cast<CAudioProcess*>(p), nullptr);
    EXPECT_EQ(utf8(p->getName()), "plugin.modMain");
    EXPECT_EQ(p->getDefinition(), modMain());
    EXPECT_EQ(p->getEnv(), env);
    EXPECT_EQ(p->getCollector(), collector);
    EXPECT_EQ(p->getGroupIndex(), 2);
    EXPECT_EQ(p->getStackIndex(), 6);  // 5 + "stack-index-shift" 1
    EXPECT_FALSE(p->isStackMember());
    EXPECT_FALSE(p->isDirectOutput());

    // "old-name" = "^new-name", both resolved against the process's name.
    EXPECT_TRUE(collector->isRemapped("plugin.modMain.old-name"));
    // The caret drops "modMain" from "plugin.modMain" before "new-name" is joined, so the target
    // lies beside the process and not below it.
    EXPECT_EQ(utf8(collector->findParamRemapped("plugin.modMain.old-name")->getName()), "plugin.new-name");
    // Parameters registered under the process's name.
    EXPECT_NE(collector->findParam("plugin.modMain.gain")->getInfo(), nullptr);
    EXPECT_EQ(collector->sharedParamCount(), 1);
    // Both filters run at once on activation: their destinations (default 5)
    // took the derived value 1, so their names were resolved with the group
    // path as suffix.
    subBlock();
    EXPECT_EQ(collector->findParam("plugin.modMain.group-solo-bypass")->getStorage().getValue(0, 0, 0), 1.0);
    EXPECT_EQ(collector->findParam("plugin.modMain.grp.ms-bypass")->getStorage().getValue(0, 0, 0), 1.0);
}

// The test process records what it was given per index: the storage to read in values and the
// changes reported in masks. The five indices cover a stored parameter, an unregistered one, one
// without a definition, a remapped one, and the stored one again without the element restriction.
TEST_F(CreateProcessTest, BindsListenersAndFixedValues) {
    // The live count is shared by all test processes, so it is compared with the number from
    // before and not with a fixed figure.
    const int32_t before = TestBindProcess::liveCount();
    ASSERT_EQ(takeAll(create("binder", 0, "plugin.binder", 0, 1)), "");
    TestBindProcess* p = bound(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TestBindProcess::liveCount(), before + 1);
    EXPECT_EQ(p->bindCalls, 1);
    EXPECT_EQ(p->initCalls, 1);
    // "stack-index-shift" 2 with stack index 1.
    EXPECT_EQ(p->getStackIndex(), 3);

    auto* def = shared<CAudioProcessDefBase>("shared::audio.binder");
    CAudioParam* level = collector->findParam("plugin.binder.level");
    // Stored parameter: a listener on the live value.
    EXPECT_EQ(p->values[0], &level->getAudioStorage());
    EXPECT_EQ(p->values[4], &level->getAudioStorage());
    // Not registered: the definition's defaults, fixed.
    ASSERT_NE(def->findParamDef("fixed"), nullptr);
    EXPECT_EQ(p->values[1], &def->findParamDef("fixed")->getInfo().defaultValues);
    // Nothing can change a fixed value, so its mask stays 0.
    EXPECT_EQ(p->masks[1], 0u);
    // No definition at all: zeros, fixed.
    ASSERT_NE(p->values[2], nullptr);
    EXPECT_EQ(p->values[2]->getValue(0, 0, 0), 0.0);
    EXPECT_EQ(p->masks[2], 0u);
    // Remapped: a listener on the new name.
    EXPECT_EQ(p->values[3], &collector->findParam("plugin.shared-level")->getAudioStorage());

    // The listener of index 0 follows element 3 only (the stack index);
    // index 4 follows every element.
    subBlock();
    // Five elements are needed for the cases below, which write up to element 4. Element 3 holds
    // 4.0 beforehand, so writing 9.0 is a real change.
    ASSERT_EQ(level->getAudioStorage().getElementCount(0), 5);
    EXPECT_EQ(level->getAudioStorage().getValue(0, 3, 0), 4.0);
    struct Case {
        int32_t element;
        uint32_t mask0, mask4;
    } cases[] = {{3, 1, 1}, {1, 0, 1}, {4, 0, 1}, {2, 0, 1}};
    for (const Case& c : cases) {
        // Clears both masks and the pending flag, so that a report from the previous round cannot
        // pass for one of this round.
        p->masks[0] = p->masks[4] = 0;
        p->clearPending();
        setElement("plugin.binder.level", 0, c.element, 9.0);
        EXPECT_EQ(p->masks[0], c.mask0) << c.element;
        EXPECT_EQ(p->masks[4], c.mask4) << c.element;
        // Pending in all four rounds, even where mask 0 stays clear, since the listener of index 4
        // reports the change.
        EXPECT_TRUE(p->isChangePending()) << c.element;
        // The element restriction limits what is reported, not what can be read. Index 0 points at
        // the whole storage, so it shows the 9.0 in element 1 although its mask stayed 0.
        EXPECT_EQ(p->values[0]->getValue(0, c.element, 0), 9.0);
    }
}

// A stack member must not register parameters or remappings again under its own name. Binding
// still takes place, and names that nobody registered fall back to fixed values.
TEST_F(CreateProcessTest, StackMembersAndBandsSkipRegistration) {
    // A stack level of a stacked definition gets the definition's own class
    // and registers nothing.
    ASSERT_EQ(takeAll(create("stacked", 0, "plugin.s", 0, 2, true, false)), "");
    ASSERT_NE(bound(0), nullptr);
    EXPECT_TRUE(bound(0)->isStackMember());
    EXPECT_EQ(bound(0)->getStackIndex(), 2);
    // Multiband bands are stack members and multiband-inner.
    ASSERT_EQ(takeAll(create("multiband", 1, "plugin.mb", 0, 0, true, true)), "");
    ASSERT_NE(bound(1), nullptr);
    // A binder level: no remap registered, so "alias" binds to zeros.
    ASSERT_EQ(takeAll(create("binder", 2, "plugin.level", 0, 0, true, false)), "");
    EXPECT_FALSE(collector->isRemapped("plugin.level.alias"));
    EXPECT_EQ(bound(2)->masks[3], 0u);
    EXPECT_EQ(bound(2)->values[3]->getValue(0, 0, 0), 0.0);
    EXPECT_EQ(collector->findParam("plugin.level.level")->getInfo(), nullptr);
}

// When creation fails before the slot is written, the caller keeps a working process. The slot is
// filled first so that an unwanted replacement would show in the pointer and in the live count.
TEST_F(CreateProcessTest, FailuresBeforeTheSlotLeaveItUnchanged) {
    ASSERT_EQ(takeAll(create("binder", 0, "plugin.old")), "");
    CAudioProcessBase* old = slots[0];
    const int32_t live = TestBindProcess::liveCount();
    struct Case {
        const char* def;
        const char* name;
        bool stackMember, multibandInner;
        const char* message;
    } cases[] = {
        {"empty", "plugin.e", false, false, "No process instance could be created for 'plugin.e'."},
        {"bad-filter", "plugin.bf", false, false, "Too many source parameters 10 defined in the param filter."},
    };
    for (const Case& c : cases) {
        CErrorTrace* e = create(c.def, 0, c.name, 0, 0, c.stackMember, c.multibandInner);
        ASSERT_NE(e, nullptr) << c.def;
        // Joined before takeMessage(), which takes the trace over. Joining alone leaves the trace
        // with the caller, so the later part of the test frees it explicitly.
        const std::string all = utf8(errorTraceJoin(e));
        EXPECT_EQ(takeMessage(e), c.message) << c.def;
        EXPECT_NE(all.find("Sources/Audio/CAudioProcessDefBase.cpp( "), std::string::npos) << all;
        // The trace names the definition without the "shared::" prefix that was used to look it
        // up.
        EXPECT_NE(all.find(std::string(" // audio.") + c.def + "\n"), std::string::npos) << all;
        EXPECT_EQ(slots[0], old) << c.def;
        EXPECT_EQ(TestBindProcess::liveCount(), live) << c.def;
    }
    // The filter's error passes through the node and the creation; the
    // remapping registered before the filter went with the new process.
    CErrorTrace* e = create("bad-filter", 0, "plugin.bf");
    const std::string all = utf8(errorTraceJoin(e));
    errorTraceFree(e);
    const size_t node = all.find("Sources/Audio/CAudioProcessBase");
    const size_t creation = all.find("Sources/Audio/CAudioProcessDefBase.cpp( ");
    EXPECT_NE(node, std::string::npos) << all;
    // Inner errors come first in the joined text, so the entry of the process stands before that
    // of its creation.
    EXPECT_LT(node, creation) << all;
    EXPECT_EQ(collector->remapCount("plugin.bf.filtered-old"), 0);
}

// Here the failure comes after the slot has been written, so the old process cannot be kept.
// Callers must expect a null slot after such an error, in contrast to the earlier failures.
TEST_F(CreateProcessTest, FailedInitLeavesNoProcess) {
    ASSERT_EQ(takeAll(create("binder", 0, "plugin.old")), "");
    const int32_t live = TestBindProcess::liveCount();
    CErrorTrace* e = create("failing", 0, "plugin.f");
    ASSERT_NE(e, nullptr);
    const std::string all = utf8(errorTraceJoin(e));
    EXPECT_EQ(takeMessage(e), "Init failed.");
    EXPECT_NE(all.find("Sources/Audio/CAudioProcessDefBase.cpp( "), std::string::npos) << all;
    EXPECT_NE(all.find(" // audio.failing\n"), std::string::npos) << all;
    // The old process was replaced, the new one destroyed: nothing is left
    // that could run.
    EXPECT_EQ(slots[0], nullptr);
    // The count was taken with the old process alive. Both it and the new one are gone, which
    // leaves one fewer than before.
    EXPECT_EQ(TestBindProcess::liveCount(), live - 1);
    // The remapping was registered before init() failed, and destroying the new process released
    // it.
    EXPECT_EQ(collector->remapCount("plugin.f.failing-old"), 0);
}

// Two processes of the same name each register the same remapping. It has to survive the first
// deletion, or the remaining process would lose its redirected name.
TEST_F(CreateProcessTest, SharedRemapLivesWhileAProcessUsesIt) {
    ASSERT_EQ(takeAll(create("modMain", 0, "plugin.modMain")), "");
    ASSERT_EQ(takeAll(create("modMain", 1, "plugin.modMain")), "");
    EXPECT_EQ(collector->remapCount("plugin.modMain.old-name"), 2);
    delete slots[0];
    // The slot is cleared by hand, otherwise TearDown() would delete the same process a second
    // time.
    slots[0] = nullptr;
    EXPECT_EQ(collector->remapCount("plugin.modMain.old-name"), 1);
    EXPECT_TRUE(collector->isRemapped("plugin.modMain.old-name"));
    delete slots[1];
    slots[1] = nullptr;
    EXPECT_EQ(collector->remapCount("plugin.modMain.old-name"), 0);
    EXPECT_FALSE(collector->isRemapped("plugin.modMain.old-name"));
}

TEST_F(CreateProcessTest, ReplacesTheSlotsProcess) {
    ASSERT_EQ(takeAll(create("binder", 0, "plugin.a")), "");
    const int32_t live = TestBindProcess::liveCount();
    CAudioProcessBase* first = slots[0];
    ASSERT_EQ(takeAll(create("binder", 0, "plugin.b")), "");
    // The new process is created while the old one still exists, so the two cannot share an
    // address and the comparison is meaningful.
    EXPECT_NE(slots[0], first);
    EXPECT_EQ(utf8(slots[0]->getName()), "plugin.b");
    // One process was added and one deleted, so an unchanged count shows that the replaced one did
    // not leak.
    EXPECT_EQ(TestBindProcess::liveCount(), live);
}

}  // namespace

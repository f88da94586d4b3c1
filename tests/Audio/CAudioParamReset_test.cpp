// Parameter resets to defaults and base rows, and preset entries written and
// read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Core/AppTestUtil.h"
#include "ParamTestUtil.h"

using namespace qel;
using paramtest::takeAll;

namespace {

// A collector with a number parameter "plugin.p" (element size 1) whose
// definition defaults are {1..5} on group 0 and {11, 12} on group 1; the base
// rows are then replaced by {7, 8}, so definition defaults and base rows
// differ.
struct ResetFixture : ::testing::Test {
    // The environment is created before the collector because the collector's "env" attribute
    // refers to it by name. The parameter gets its definition before any values are written, and
    // the base rows are replaced last. After that a 7 or 8 in a result comes from the base rows,
    // while 1 to 5, 11 and 12 come from the definition.
    ResetFixture() {
        paramtest::sharedRoot();
        root = new CObject();
        root->initRoot(nullptr);
        EXPECT_EQ(takeAll(root->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        EXPECT_EQ(takeAll(root->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
        makeInfo(info, "plugin.p", CAudioParamStorage::kNumber, {{1, 2, 3, 4, 5}, {11, 12}});
        param = collector->findParam("plugin.p");
        param->setInfo(&info, nullptr, CAudioParamChangeContext());
        set(CAudioParamUpdate::kWholeBlock, 0, {7, 8}, true);
        set(1, 0, {21, 22}, true);
        collector->beginSubBlock();
    }
    ~ResetFixture() override {
        // The gathered changes name the parameter record as their source, so they are dropped
        // before the tree that holds the record is destroyed.
        list.clear();
        root->destroy();
    }

    // Fills a definition with one group per inner list, numbered from 0 in list order. Numbers are
    // limited to 0 to 100, which the clamping test relies on.
    static void makeInfo(CAudioParamInfo& i, const char* name, int32_t dataType,
                         std::initializer_list<std::vector<double>> groups) {
        i.name = name;
        i.elementSize = 1;
        i.dataType = dataType;
        i.isStorable = true;
        i.defaultValues.reset(1, dataType, false, false);
        // Entries are clamped to the ranges when read.
        i.minValues.add(0);
        i.maxValues.add(dataType == CAudioParamStorage::kNumber ? 100 : 8388608);
        int32_t g = 0;
        for (const std::vector<double>& values : groups) {
            for (size_t k = 0; k < values.size(); ++k) {
                double v = values[k];
                // A string parameter stores the number that addString() returns, not the text. The
                // value 2 therefore becomes the text "d2", and what goes into the group is the
                // reference to it.
                if (dataType == CAudioParamStorage::kString)
                    v = i.defaultValues.getData().addString(CString(("d" + std::to_string(int(v))).c_str()));
                i.defaultValues.storeValue(g, int32_t(k), 0, v);
            }
            ++g;
        }
        // Follows the loop so that the stored values are there to be captured. Whole-block resets
        // later take their rows from the definition, which for "plugin.p" are 1, 2, 3, 4, 5.
        i.defaultValues.captureDefaults();
    }
    // Writes values into a group from element `first` on. With `ends` set the group stops after
    // the last value written, so {7, 8} from 0 leaves two elements. The update points into the
    // local vector, so the pointer is good just for the duration of the call. The context is
    // empty, so these preparing writes do not appear in changes().
    void set(int32_t group, int32_t first, std::vector<double> values, bool ends) {
        CAudioParamUpdate u;
        u.group = group;
        u.first = first;
        u.count = int32_t(values.size());
        u.resize = ends;
        u.source = this;
        u.elementSize = 1;
        u.values = values.data();
        param->setValues(u, nullptr, CAudioParamChangeContext());
    }
    // A context that gathers every change in order.
    CAudioParamChangeContext collecting() {
        // Clearing here means each call that is handed collecting() starts with an empty list.
        // Results must therefore be read with changes() before the next such call, and an empty
        // result shows that the latest call sent nothing.
        list.clear();
        CAudioParamChangeContext c;
        c.collect = &list;
        return c;
    }
    // "group/first+count[!]=v,v" per gathered change ("!" ends the group).
    std::vector<std::string> changes() const {
        // Turns the gathered list into text in the order of sending. "0/1+1=2" is group 0, one
        // element from element 1, value 2. "1/0+0!=" carries no values and ends group 1 at length
        // 0.
        std::vector<std::string> out;
        for (CAudioParamChange* c = list.head; c; c = c->next) {
            const CAudioParamUpdate& u = c->update;
            std::string s = std::to_string(u.group) + "/" + std::to_string(u.first) + "+" + std::to_string(u.count) +
                            (u.resize ? "!" : "") + "=";
            for (int32_t k = 0; k < u.count * u.elementSize; ++k)
                s += (k ? "," : "") + std::to_string(int(u.values[k]));
            // Resets and loads must send their changes under the record's own name, whereas set()
            // uses the fixture as its source.
            EXPECT_EQ(u.source, param);
            out.push_back(s);
        }
        return out;
    }
    std::vector<double> values(int32_t g) const {
        std::vector<double> out;
        const CAudioParamStorage& s = param->getStorage();
        for (int32_t i = 0; i < s.getElementCount(g); ++i) out.push_back(s.getValue(g, i, 0));
        return out;
    }
    // Copies the base rows, which are kept apart from the groups. As the element size is 1, each
    // entry is one row.
    std::vector<double> baseRows() const {
        const CAudioParamStorage& s = param->getStorage();
        return std::vector<double>(s.getDefaults(), s.getDefaults() + s.getDefaultCount());
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    // The record points at this object rather than at a copy, as a later test checks through
    // getInfo(). Being a member, it is still alive while the destructor body takes the tree down.
    CAudioParamInfo info;
    CAudioParam* param = nullptr;
    CAudioParamChangeList list;
};

using Changes = std::vector<std::string>;

TEST_F(ResetFixture, ResetValueTakesDefinitionDefaultsThenBaseRows) {
    struct Case {
        const char* what;
        int32_t group, element;
        bool useFirst;
        Changes expected;
    };
    // A negative element resets the whole group and ends it at the definition's length, while a
    // single element leaves the end alone. With useFirst the value is the definition's very first
    // default: group 1, element 1 becomes 1, not 11 or 12. A group the definition does not hold
    // sends nothing.
    const Case cases[] = {
        {"all groups", -1, 0, false, {"0/0+5!=1,2,3,4,5", "1/0+2!=11,12"}},
        {"one group", 1, -1, false, {"1/0+2!=11,12"}},
        {"element held by the defaults", 0, 1, false, {"0/1+1=2"}},
        {"first default", 1, 1, true, {"1/1+1=1"}},
        // Group 1 holds 2 elements: 2 to 4 come from the base rows (row 0
        // beyond them), element 5 from base row 5 = row 0 as the defaults
        // of group 1 end at 2.
        {"gap filled from the base rows", 1, 5, false, {"1/2+1=7", "1/3+1=7", "1/4+1=7", "1/5+1=7"}},
        {"group not held", 2, -1, false, {}},
    };
    for (const Case& c : cases) {
        // Both groups go back to two elements before each case, since the previous reset may have
        // lengthened them. The gap case depends on this: group 1 must end at 2 for elements 2 to 5
        // to be new.
        SCOPED_TRACE(c.what);
        set(0, 0, {0, 0}, true);
        set(1, 0, {21, 22}, true);
        param->resetValue(c.group, c.element, nullptr, collecting(), c.useFirst);
        EXPECT_EQ(changes(), c.expected);
    }
    // The gap and the element reached the record.
    set(0, 0, {0}, true);
    // Group 0 now holds one element, so 1 and 2 must be filled first. Element 1 takes base row 1,
    // which is 8. Element 2 lies beyond the two base rows and takes row 0, which is 7. Element 3
    // is held by the definition and becomes 4.
    param->resetValue(0, 3, nullptr, collecting(), false);
    EXPECT_EQ(changes(), (Changes{"0/1+1=8", "0/2+1=7", "0/3+1=4"}));
    EXPECT_EQ(values(0), (std::vector<double>{0, 8, 7, 4}));
}

TEST_F(ResetFixture, ResetToBaseUsesBaseRowZeroAndGrowsTheBlockByOneRow) {
    struct Case {
        const char* what;
        int32_t group, element;
        bool ends;
        Changes expected;
    };
    // A reset of ordinary groups gives the base rows to group 0 and empties the others. Group 9999
    // addresses the base rows themselves, which are refilled from the definition. There a single
    // element is accepted if it is 0, which leaves one row, or the next free row: with {7, 8} in
    // place, element 2 appends the definition's row 2, which is 3.
    const Case cases[] = {
        {"all groups", -1, 0, false, {"0/0+2!=7,8", "1/0+0!="}},
        {"group 0", 0, -1, false, {"0/0+2!=7,8"}},
        {"other group emptied", 1, -1, false, {"1/0+0!="}},
        {"whole block from the definition", 9999, -1, false, {"9999/0+5!=1,2,3,4,5"}},
        {"one element takes row 0", 1, 1, true, {"1/1+1!=7"}},
        {"whole block, element 0", 9999, 0, false, {"9999/0+1!=1"}},
        {"whole block, next row", 9999, 2, false, {"9999/0+3!=7,8,3"}},
    };
    for (const Case& c : cases) {
        // The cases with group 9999 rewrite the base rows, so {7, 8} is put back each time.
        // Otherwise "next row" would start from the single row left by the case before it, and
        // element 2 would no longer be the next one.
        SCOPED_TRACE(c.what);
        set(CAudioParamUpdate::kWholeBlock, 0, {7, 8}, true);
        set(1, 0, {21, 22}, true);
        param->resetToBase(c.group, c.element, c.ends, nullptr, collecting());
        EXPECT_EQ(changes(), c.expected);
    }
    // Holds because the last case in the table appends a row; reordering the cases changes this
    // result.
    EXPECT_EQ(baseRows(), (std::vector<double>{7, 8, 3}));

    // Beyond the definition's rows the new row is its row 0.
    set(CAudioParamUpdate::kWholeBlock, 0, {1, 2, 3, 4, 5, 6}, true);
    param->resetToBase(9999, 6, false, nullptr, collecting());
    EXPECT_EQ(changes(), (Changes{"9999/0+7!=1,2,3,4,5,6,1"}));

    // Any other element is logged and changes nothing.
    qeltest::CLogCapture log;
    // The step before left seven base rows, so element 7 would be the next one and 3 is neither
    // that nor the first.
    param->resetToBase(9999, 3, false, nullptr, collecting());
    EXPECT_EQ(changes(), Changes{});
    EXPECT_EQ(baseRows(), (std::vector<double>{1, 2, 3, 4, 5, 6, 1}));
    EXPECT_TRUE(log.contains("Unexpected Element 3 (expected 7), param 'plugin.p'. // plugin.p")) << log.lines.size();
}

TEST_F(ResetFixture, UnboundRecordsIgnoreResets) {
    // findParam() returns a record for a name without a definition. Until one is bound, resets
    // have no defaults to take and saving writes no bytes, even for group -1, which otherwise
    // stands for all groups.
    CAudioParam* unbound = collector->findParam("plugin.unbound");
    unbound->resetValue(-1, -1, nullptr, collecting(), false);
    unbound->resetToBase(-1, -1, false, nullptr, collecting());
    CByteBuffer out;
    unbound->saveValues(out, nullptr, -1);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(out.size(), 0);
}

TEST_F(ResetFixture, EntriesRoundTripPerGroupElementAndWholeBlock) {
    set(0, 0, {31, 32, 33}, true);
    // The entries are saved before the cases start changing the record. They hold {31, 32, 33},
    // {21, 22} and both groups together, and the later steps load them back as sources.
    CByteBuffer group0, group1, all;
    param->saveValues(group0, nullptr, 0);
    param->saveValues(group1, nullptr, 1);
    param->saveValues(all, nullptr, -1);
    ASSERT_GT(group0.size(), 0);

    // One group into another group, one element, the first element of the
    // whole block, the next base row.
    struct Case {
        const char* what;
        const CByteBuffer* entry;
        int32_t group, element;
        bool ends;
        Changes expected;
    };
    // The group argument decides where values go, not the group they were saved from: group 1's
    // entry lands in group 0. When one element is asked for, the entry's first value is used. For
    // element 4 of group 1, which holds two, elements 2 and 3 get base row 0, so one change
    // carries 7, 7, 31, where resetValue() sends one change per element.
    const Case cases[] = {
        {"whole group", &group1, 0, -1, false, {"0/0+2!=21,22"}},
        {"one element", &group0, 1, 4, true, {"1/2+3!=7,7,31"}},  // the gap joins the change
        {"base row 0", &group0, 9999, 0, false, {"9999/0+1!=31"}},
        {"next base row", &group1, 9999, 2, false, {"9999/0+3!=7,8,21"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(CAudioParamUpdate::kWholeBlock, 0, {7, 8}, true);
        set(1, 0, {21, 22}, true);
        EXPECT_EQ(takeAll(param->loadValues(*c.entry, nullptr, false, collecting(), c.group, c.element, c.ends)), "");
        EXPECT_EQ(changes(), c.expected);
    }

    qeltest::CLogCapture log;
    // The last case left three base rows, {7, 8, 21}, so just element 3 could be appended. A
    // refused element is logged but returns no error text, unlike a damaged entry.
    EXPECT_EQ(takeAll(param->loadValues(group0, nullptr, false, collecting(), 9999, 5, false)), "");
    EXPECT_EQ(changes(), Changes{});
    EXPECT_TRUE(log.contains("Unexpected LoadElement 5 (expected 3). // plugin.p"));

    // The whole block: group 1 disappears with one empty, group-ending change.
    set(CAudioParamUpdate::kWholeBlock, 0, {7, 8}, true);
    set(1, 0, {21, 22}, true);
    set(2, 0, {41}, true);
    // The undo data is handed over through the context, and the load must have put snapshots into
    // it by the time it returns.
    CAudioParamUndoData undo;
    CAudioParamChangeContext ctx = collecting();
    ctx.undoData = &undo;
    EXPECT_EQ(takeAll(param->loadValues(group0, nullptr, false, ctx, -1, 0, false)), "");
    EXPECT_EQ(changes(), (Changes{"0/0+3!=31,32,33", "1/0+0!=", "2/0+0!="}));
    // The groups missing from the entry are removed, not just left empty.
    EXPECT_EQ(param->getStorage().getGroupCount(), 1);
    EXPECT_TRUE(undo.hasSnapshots());

    // The entry with both groups brings group 1 back. Group 2 is already gone, so no further
    // change is sent for it.
    EXPECT_EQ(takeAll(param->loadValues(all, nullptr, false, collecting(), -1, 0, false)), "");
    EXPECT_EQ(changes(), (Changes{"0/0+3!=31,32,33", "1/0+2!=21,22"}));
}

TEST_F(ResetFixture, EmptyEntryResetsToBaseAndBrokenEntriesChangeNothing) {
    // An entry whose record holds no groups resets to the base rows.
    CAudioParamStorage empty;
    // A storage that was reset but given no values has no groups. Its entry is still well formed,
    // so loading it is not an error: group 1, element 0 takes base row 0, which is 7.
    empty.reset(1, CAudioParamStorage::kNumber, false, false);
    CByteBuffer entry;
    ASSERT_EQ(takeAll(CAudioPreset::writeEntry(entry, "plugin.p", empty, -1)), "");
    EXPECT_EQ(takeAll(param->loadValues(entry, nullptr, false, collecting(), 1, 0, false)), "");
    EXPECT_EQ(changes(), (Changes{"1/0+1=7"}));

    CByteBuffer good;
    param->saveValues(good, nullptr, -1);
    const std::vector<double> before0 = values(0), before1 = values(1);
    // The entry is cut near its start, a little further in and just before its end, so the load
    // has to fail at different depths. Even the last cut, where nearly all data is readable, may
    // not apply part of the values.
    for (int32_t cut : {2, 12, good.size() - 3}) {
        SCOPED_TRACE(cut);
        CByteBuffer broken;
        broken.resize(cut);
        std::memcpy(broken.data(), good.data(), size_t(cut));
        // Covers all groups, one group and the base rows. The third argument is true for group 0,
        // which loads into the record's defaults instead of its values, so the checks below look
        // at both.
        for (int32_t group : {-1, 0, 9999}) {
            const std::string err =
                takeAll(param->loadValues(broken, nullptr, group == 0, collecting(), group, -1, false));
            EXPECT_NE(err, "");
            EXPECT_NE(err.find("plugin.p"), std::string::npos) << err;
            EXPECT_EQ(changes(), Changes{});
        }
    }
    EXPECT_EQ(values(0), before0);
    EXPECT_EQ(values(1), before1);
    EXPECT_EQ(param->getDefaults().getElementCount(0), 5);

    // Entries are clamped to the ranges; loading into the defaults sends
    // nothing.
    CAudioParamStorage wide;
    wide.reset(1, CAudioParamStorage::kNumber, false, false);
    wide.storeValue(0, 0, 0, 500);
    wide.storeValue(0, 1, 0, -3);
    CByteBuffer wideEntry;
    ASSERT_EQ(takeAll(CAudioPreset::writeEntry(wideEntry, "plugin.p", wide, -1)), "");
    // The entry's first value, 500, is limited to 100 and stored as element 2. The second value is
    // not used when a single element is loaded.
    EXPECT_EQ(takeAll(param->loadValues(wideEntry, nullptr, false, collecting(), 0, 2, false)), "");
    EXPECT_EQ(changes(), (Changes{"0/2+1=100"}));
    EXPECT_EQ(takeAll(param->loadValues(wideEntry, nullptr, true, collecting(), 0, -1, false)), "");
    EXPECT_EQ(changes(), Changes{});
    // Loading a whole group into the defaults replaces it, so the five defaults shrink to two: 500
    // becomes 100 and -3 becomes 0.
    ASSERT_EQ(param->getDefaults().getElementCount(0), 2);
    EXPECT_EQ(param->getDefaults().getValue(0, 0, 0), 100.0);
    EXPECT_EQ(param->getDefaults().getValue(0, 1, 0), 0.0);
}

TEST_F(ResetFixture, StringEntriesAndResetsCarryTheirItems) {
    // String values are references into a storage's own data, so a reset or load has to bring the
    // text along and not just the number. The definition's texts are "d1" and "d2", and "mine" is
    // set by hand, so each result shows where its text came from.
    CAudioParamInfo strInfo;
    makeInfo(strInfo, "plugin.s", CAudioParamStorage::kString, {{1, 2}});
    CAudioParam* s = collector->findParam("plugin.s");
    s->setInfo(&strInfo, nullptr, CAudioParamChangeContext());
    s->setString(0, 0, "mine", this, nullptr, CAudioParamChangeContext());
    CByteBuffer entry;
    s->saveValues(entry, nullptr, 0);
    // The definition has two rows, so the appended row 2 falls back to its row 0, "d1".
    s->resetToBase(9999, 2, false, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(paramtest::utf8(s->getString(0, 2)), "d1");
    s->resetValue(0, 1, nullptr, CAudioParamChangeContext(), false);
    EXPECT_EQ(paramtest::utf8(s->getString(0, 1)), "d2");
    // The entry was saved from group 0 while its first item was "mine". Loading one element takes
    // that first item, although the target is element 1.
    EXPECT_EQ(takeAll(s->loadValues(entry, nullptr, false, CAudioParamChangeContext(), 0, 1, false)), "");
    EXPECT_EQ(paramtest::utf8(s->getString(0, 1)), "mine");
}

TEST_F(ResetFixture, BindDefinitionFollowsTheFirstRemapThatFindsADefinition) {
    const CAudioParamDefRemap remaps[] = {
        {"plugin.y.", "audio.params."},    // another prefix
        {"plugin.x.", "audio.paramcvt."},  // nothing of that name
        {"plugin.x.", "audio."},           // an object, but no definition
        {"plugin.x.", "audio.params."},
    };
    // The matching prefix is swapped for its replacement and the result is looked up, entry by
    // entry. The first entry does not match, the next two lead to no definition, and the fourth
    // turns the name into "audio.params.range-low", which is one.
    CAudioParam* p = collector->findParam("plugin.x.range-low");
    EXPECT_TRUE(p->bindDefinition(remaps, 4, nullptr, CAudioParamChangeContext()));
    // The record refers to the shared definition itself, and binding also fills in its default
    // value.
    EXPECT_EQ(p->getInfo(), &paramtest::paramInfo("range-low"));
    EXPECT_EQ(p->getStorage().getValue(0, 0, 0), p->getInfo()->defaultValues.getValue(0, 0, 0));
    EXPECT_EQ(p->getStorage().getGroupCount(), 1);

    const CAudioParamChangeContext none;
    // With the first three entries, "plugin.x.params" can at best become "audio.params", which
    // exists but is not a parameter definition. The next name starts with "plugin.z.", which no
    // entry covers.
    EXPECT_FALSE(collector->findParam("plugin.x.params")->bindDefinition(remaps, 3, nullptr, none));
    EXPECT_FALSE(collector->findParam("plugin.z.range-low")->bindDefinition(remaps, 4, nullptr, none));
    // An owner step in the name would climb out of the replacement's branch.
    const CAudioParamDefRemap climb[] = {{"plugin.x.", "audio.params.in-channel-names"}};
    // The joined name would be "audio.params.in-channel-names^range-low". Its "^" would step up to
    // the owner and reach the real "range-low" definition, so the lookup must be refused and the
    // record stay unbound.
    CAudioParam* c = collector->findParam("plugin.x.^range-low");
    EXPECT_FALSE(c->bindDefinition(climb, 1, nullptr, CAudioParamChangeContext()));
    EXPECT_EQ(c->getInfo(), nullptr);
    // A bound record does not look at the list.
    EXPECT_TRUE(param->bindDefinition(nullptr, 0, nullptr, CAudioParamChangeContext()));
    EXPECT_EQ(param->getInfo(), &info);
}

// A registry as the records see it: a program-name parameter and a flag.
struct NameRegistry : CAudioParamRegistryBinding {
    CString getHierarchyPrefix() const override { return CString(); }
    bool isEnumerated() const override { return false; }
    CString getRegistryName() const override { return CString(); }
    bool offerParam(CAudioParam*) override { return false; }
    void finishBinding() override {}
    void onEnumParamChange(const CAudioParamUpdate&, const CAudioParamChangeContext&) override {}
    CAudioParam* getProgramNameParam() const override { return nameParam; }
    bool isGlobalParamStorable() const override { return globalStorable; }
    // May stay null: such a registry has no program name to change, and edits must pass over it.
    CAudioParam* nameParam = nullptr;
    // Decides whether editing a global parameter also changes this registry's program name.
    bool globalStorable = false;
};

TEST_F(ResetFixture, InterfaceEditsTurnProgramNamesToUser) {
    CAudioParamInfo nameInfo;
    makeInfo(nameInfo, "plugin.reg.preset-name", CAudioParamStorage::kString, {{1}});
    CAudioParam* names[2];
    // The first registry has a name but is not global-storable, the second is both, and the third
    // has no name. All three are attached to both edited parameters, so differing results come
    // from the registry flags and the kind of parameter.
    NameRegistry registries[3];
    for (int i = 0; i < 2; ++i) {
        names[i] = collector->findParam(("plugin.reg" + std::to_string(i) + ".preset-name").c_str());
        names[i]->setInfo(&nameInfo, nullptr, CAudioParamChangeContext());
        registries[i].nameParam = names[i];
    }
    registries[1].globalStorable = true;  // registries[2] has no name parameter

    CAudioParamInfo globalInfo;
    makeInfo(globalInfo, "plugin.g", CAudioParamStorage::kNumber, {{1}});
    // makeInfo() marks definitions as storable, so this is switched off to leave the global flag
    // as the reason for a name change.
    globalInfo.isStorable = false;
    globalInfo.isGlobal = true;
    CAudioParam* global = collector->findParam("plugin.g");
    global->setInfo(&globalInfo, nullptr, CAudioParamChangeContext());
    for (CAudioParam* p : {param, global})
        for (NameRegistry& r : registries) p->addUserRegistry(&r);

    struct Case {
        const char* what;
        CAudioParam* edited;
        const char* before;
        int32_t group;
        std::vector<std::string> after;  // both names in `group`
    };
    // An edit of the stored parameter changes both names. The comparison with "User" is
    // case-sensitive, as "user" is rewritten. The global parameter changes just the second name,
    // leaving the first at "Factory". The group argument selects which group of the names is
    // written.
    const Case cases[] = {
        {"stored parameter", param, "Factory", 0, {"User", "User"}},
        {"lower-case user is replaced", param, "user", 1, {"User", "User"}},
        {"global parameter: only the global-storable registry", global, "Factory", 0, {"Factory", "User"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both names are set before the edited parameter is locked, and in the case's own group,
        // so nothing carries over from the case before.
        for (CAudioParam* n : names) n->setString(c.group, 0, c.before, this, nullptr, CAudioParamChangeContext());
        collector->beginSubBlock();
        CAudioParamUndoData undo;
        CAudioParamLock lock(c.edited, nullptr);
        c.edited->setUserProgramNames(&lock, c.group, &undo);
        std::vector<std::string> got;
        for (CAudioParam* n : names) got.push_back(paramtest::utf8(n->getString(c.group, 0)));
        EXPECT_EQ(got, c.after);
        EXPECT_TRUE(undo.hasSnapshots());
    }
    // A name that already reads "User" is not set again.
    param->setUserProgramNames(nullptr, 0, nullptr);
    // The global case left the first name at "Factory", so the call above still had a name to
    // change. A new sub-block begins here so that pendingCount() reflects the second call, which
    // finds both names at "User" and must add nothing.
    collector->beginSubBlock();
    param->setUserProgramNames(nullptr, 0, nullptr);
    EXPECT_EQ(collector->pendingCount(), 0);
    EXPECT_EQ(paramtest::utf8(names[0]->getString(0, 0)), "User");
}

}  // namespace

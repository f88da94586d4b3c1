// The wrapper's channel labels and default routing on instances of the
// embedded description: the routing written for host layouts, customised
// routings left alone, re-application after registry applies and resets, and
// the label import as one undo step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CApplication.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "SharedInstance.h"
#include "support/Utf8.h"

namespace {

using namespace qel;
using qeltest::takeAll;
using qeltest::utf8;
using sharedtest::sharedRoot;

using Ints = std::vector<int32_t>;
using Texts = std::vector<std::string>;

// Per-element source of the side chain while none is set up: element j holds j, so every channel
// points at itself.
const Ints kIdentity = {0, 1, 2, 3, 4, 5, 6, 7};
const Ints kZeros = {0, 0, 0, 0, 0, 0, 0, 0};
// Routing values count channels from 1 and use 0 for unrouted. Here elements 0 and 1 carry
// channels 1 and 2 and the other six are off.
const Ints kStereoRouting = {1, 2, 0, 0, 0, 0, 0, 0};
// Grouping values are zero-based group indexes. Element j holds j / 2, so channels pair up: 0 and
// 1 in group 0, 6 and 7 in group 3.
const Ints kStereoGrouping = {0, 0, 1, 1, 2, 2, 3, 3};
// Names expected for elements 1 to 7 of "group-names". Element 0 is left out because it changes
// with the host layout.
const Texts kOtherGroups = {"G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"};

// An empty list gives an empty array, which is how the tests pass a layout that has no side chain.
CStringArray labelsOf(const Texts& texts) {
    CStringArray a;
    for (const std::string& t : texts) a.addC(t.c_str());
    return a;
}

// Shared steps for the tests: live() makes an instance, hostLayout() feeds it host labels,
// setNumber() and setText() play the user's edits, and the readers turn parameters into plain
// vectors that gtest can compare and print.
class AudioWrapperRouting : public sharedtest::SharedSuite {
protected:
    // A live stereo instance whose routing is a default one; `sidechain` switches the project's side-chain
    // use on for its init (the description leaves it off).
    static std::unique_ptr<sharedtest::CBareWrapper> live(bool sidechain = false) {
        std::unique_ptr<sharedtest::CBareWrapper> w;
        {
            // The attribute object lives until the end of this block, so it spans initWrapper()
            // and is gone before finishInit() runs. Without `sidechain` the optional stays empty
            // and nothing is overridden.
            std::optional<sharedtest::CProjectAttr> useSidechain;
            if (sidechain) useSidechain.emplace("use-sidechain", "true");
            w = sharedtest::initWrapper(48000.0);
        }
        w->finishInit();
        // The first program is a default routing, so host layouts reach a
        // fresh instance and every reset.
        EXPECT_EQ(texts(*w, "group-names", 1, 7), kOtherGroups);
        // Clearing comes after finishInit(), so the step counts taken by the tests start from what
        // they do themselves.
        w->getInterfaceBase()->clearHistory();
        return w;
    }

    // The name is appended to one fixed path, so this reaches parameters of that module only. The
    // helpers below dereference the result at once, so a name must exist in the description.
    static CAudioParam* io(CAudioWrapper& w, const char* name) {
        return w.getParamCollector()->findParam(CString("plugin.modMain.io-params.").concat(name));
    }
    // Takes the length from the storage instead of assuming eight, so a parameter with too many or
    // too few elements fails the comparison as well. Values are cut to int32_t.
    static Ints numbers(CAudioWrapper& w, const char* name) {
        const CAudioParamStorage& s = io(w, name)->getStorage();
        Ints v;
        for (int32_t j = 0; j < s.getElementCount(0); ++j) v.push_back(int32_t(s.getValue(0, j, 0)));
        return v;
    }
    // Reads elements `from` to `from + count - 1` as text, so (1, 7) covers elements 1 to 7. The
    // range is not compared with the stored element count.
    static Texts texts(CAudioWrapper& w, const char* name, int32_t from, int32_t count) {
        Texts t;
        for (int32_t j = from; j < from + count; ++j) t.push_back(utf8(io(w, name)->getString(0, j)));
        return t;
    }
    static std::string text(CAudioWrapper& w, const char* name, int32_t j) { return texts(w, name, j, 1)[0]; }
    // Every routing value and label, to compare before and after.
    static std::vector<std::string> snapshot(CAudioWrapper& w) {
        // The order matters: six numeric lines, then 8 group names, then 16 input labels, 30
        // entries in all. CustomisedRoutingIsLeftAlone finds the first input label by counting 16
        // back from the end.
        std::vector<std::string> s;
        for (const char* n : {"in-routing", "out-routing", "grouping", "ms-pairs", "sidechain", "sidechain-mute"}) {
            std::string line = n;
            // The name leads the line, as in "in-routing 1 2 0 0 0 0 0 0", so a failed comparison
            // shows which parameter moved.
            for (int32_t v : numbers(w, n)) line += " " + std::to_string(v);
            s.push_back(line);
        }
        for (const std::string& t : texts(w, "group-names", 0, 8)) s.push_back(t);
        for (const std::string& t : texts(w, "in-channel-names", 0, 16)) s.push_back(t);
        return s;
    }

    // Writes the single element j and leaves its neighbours alone, as a user's edit of one cell
    // would.
    static void setNumber(CAudioWrapper& w, const char* name, int32_t j, double value) {
        CAudioParam* p = io(w, name);
        CAudioParamUpdate u;
        u.first = j;
        u.count = 1;
        u.elementSize = 1;
        // Taken from the storage so that the update describes the same group arrangement as the
        // parameter it is written to.
        u.singleGroup = p->getStorage().isSingleGroup();
        // Points at this function's own parameter, so the update must be used before setNumber()
        // returns.
        u.values = &value;
        p->setValues(u, nullptr, CAudioParamChangeContext());
    }
    static void setText(CAudioWrapper& w, const char* name, int32_t j, const char* value) {
        io(w, name)->setString(0, j, CString(value), nullptr, nullptr, CAudioParamChangeContext());
    }

    // The labels must be set before the forced update, because the update works from them. With no
    // labels it would arm the routing but write nothing, as RegistryAppliesNeedAnArmedRouting
    // shows.
    static void hostLayout(CAudioWrapper& w, const Texts& mainNames, const Texts& sidechainNames) {
        w.setHostChannelNames(labelsOf(mainNames), labelsOf(sidechainNames));
        w.updateRouting(true, CAudioParamChangeContext());
    }

    // Returns the step names and, on request, the current position. Tests pass position - 1 to
    // setHistoryPos() to undo the latest step and the same position again to redo it.
    static Texts history(CAudioWrapper& w, int32_t* position = nullptr) {
        CStringArray names;
        const int32_t pos = w.getInterfaceBase()->getHistoryNames(names);
        if (position) *position = pos;
        Texts t;
        for (int32_t i = 0; i < names.count(); ++i) t.push_back(utf8(names[i]));
        return t;
    }
};

// A fresh instance holds a default routing: a host layout rewrites it, and
// the routing written counts as a default one for the next layout.
TEST_F(AudioWrapperRouting, HostLayoutsGiveTheirDefaultRouting) {
    const struct {
        const char* what;
        bool useSidechain;
        Texts mainNames, sidechainNames;
        // Follows the number of main channels: 1 gives "MONO", 2 "STEREO", 4 or 8 "MULTI".
        // Side-chain labels do not count, even when unused side-chain channels are routed as plain
        // inputs.
        const char* group0;
        // With two main and two side-chain channels, sidechain {2, 3, 2, 3, ...} feeds channels 0
        // and 1 from 2 and 3, while 2 and 3 name themselves. The mute flags mark 2 and 3, and the
        // outputs leave them out. All four inputs join group 0, and channels 4 to 7 keep their
        // pair groups 2, 2, 3, 3. A mono side chain at index 2 serves both main channels: {2, 2,
        // 2, ...}.
        Ints inRouting, outRouting, grouping, sidechain, sidechainMute;
    } cases[] = {
        {"stereo",
         false,
         {"Left", "Right"},
         {},
         "STEREO",
         kStereoRouting,
         kStereoRouting,
         kStereoGrouping,
         kIdentity,
         kZeros},
        {"stereo, side chain in use",
         true,
         {"Left", "Right"},
         {},
         "STEREO",
         kStereoRouting,
         kStereoRouting,
         kStereoGrouping,
         kIdentity,
         kZeros},
        {"stereo + stereo side chain",
         true,
         {"Left", "Right"},
         {"SC L", "SC R"},
         "STEREO",
         {1, 2, 3, 4, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 2, 2, 3, 3},
         {2, 3, 2, 3, 0, 0, 0, 0},
         {0, 0, 1, 1, 0, 0, 0, 0}},
        {"stereo + mono side chain",
         true,
         {"Left", "Right"},
         {"Key"},
         "STEREO",
         {1, 2, 3, 0, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 1, 2, 2, 3, 3},
         {2, 2, 2, 0, 0, 0, 0, 0},
         {0, 0, 1, 0, 0, 0, 0, 0}},
        // Without side-chain use the side chain's channels are plain inputs.
        {"stereo + stereo side chain, side chain unused",
         false,
         {"Left", "Right"},
         {"SC L", "SC R"},
         "STEREO",
         {1, 2, 3, 4, 0, 0, 0, 0},
         {1, 2, 3, 4, 0, 0, 0, 0},
         {0, 0, 0, 0, 2, 2, 3, 3},
         kIdentity,
         kZeros},
        {"mono",
         false,
         {"Mono"},
         {},
         "MONO",
         {1, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3},
         kIdentity,
         kZeros},
        {"four channels",
         false,
         {"A", "B", "C", "D"},
         {},
         "MULTI",
         {1, 2, 3, 4, 0, 0, 0, 0},
         {1, 2, 3, 4, 0, 0, 0, 0},
         {0, 0, 0, 0, 2, 2, 3, 3},
         kIdentity,
         kZeros},
        {"eight channels + mono side chain, no room for it",
         true,
         {"1", "2", "3", "4", "5", "6", "7", "8"},
         {"Key"},
         "MULTI",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8},
         kZeros,
         kIdentity,
         kZeros},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own instance, so a routing written by one case cannot decide the
        // result of the next.
        auto w = live(c.useSidechain);
        // A failed ASSERT returns from the whole test, so the remaining cases would not run.
        ASSERT_NE(w, nullptr);
        hostLayout(*w, c.mainNames, c.sidechainNames);
        EXPECT_TRUE(w->isRoutingArmed());
        EXPECT_EQ(numbers(*w, "in-routing"), c.inRouting);
        EXPECT_EQ(numbers(*w, "out-routing"), c.outRouting);
        EXPECT_EQ(numbers(*w, "grouping"), c.grouping);
        EXPECT_EQ(numbers(*w, "sidechain"), c.sidechain);
        EXPECT_EQ(numbers(*w, "sidechain-mute"), c.sidechainMute);
        EXPECT_EQ(text(*w, "group-names", 0), c.group0);
        EXPECT_EQ(texts(*w, "group-names", 1, 7), kOtherGroups);
        Texts labels = c.mainNames;
        // Side-chain labels follow the main ones directly, whether or not the side chain is used
        // or fits. With eight main channels "Key" is expected at element 8, past the eight routing
        // elements.
        labels.insert(labels.end(), c.sidechainNames.begin(), c.sidechainNames.end());
        EXPECT_EQ(texts(*w, "in-channel-names", 0, int32_t(labels.size())), labels);

        // What was written is a default routing: the next layout replaces it.
        hostLayout(*w, {"L", "R"}, {});
        EXPECT_EQ(numbers(*w, "in-routing"), kStereoRouting);
        EXPECT_EQ(numbers(*w, "out-routing"), kStereoRouting);
        EXPECT_EQ(numbers(*w, "grouping"), kStereoGrouping);
        // Matters after the side-chain cases: going back to plain stereo must also clear their
        // sources and mutes, or channels 2 and 3 would stay marked.
        EXPECT_EQ(numbers(*w, "sidechain"), kIdentity);
        EXPECT_EQ(numbers(*w, "sidechain-mute"), kZeros);
        EXPECT_EQ(text(*w, "group-names", 0), "STEREO");
    }
}

// A routing the user changed away from a default one is never rewritten by a
// later layout or a registry apply; the accepted group labels still are.
TEST_F(AudioWrapperRouting, CustomisedRoutingIsLeftAlone) {
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each works on
        // the wrapper it is handed.
        void (*customise)(CAudioWrapper&);
        // True means the edit still passes for a default routing, so the next layout may overwrite
        // it. "ALL CH", "2" and "G8" are accepted group names, while "stereo" is not, so case
        // counts.
        bool rewritten;
    } cases[] = {
        {"group 1 renamed", [](CAudioWrapper& w) { setText(w, "group-names", 0, "Drums"); }, false},
        {"group 1 lower case", [](CAudioWrapper& w) { setText(w, "group-names", 0, "stereo"); }, false},
        {"group 4 renamed", [](CAudioWrapper& w) { setText(w, "group-names", 3, "Bass"); }, false},
        {"group 4 numbered for group 5", [](CAudioWrapper& w) { setText(w, "group-names", 3, "G-5"); }, false},
        {"inputs swapped",
         [](CAudioWrapper& w) {
             // Inputs and outputs are swapped alike, giving {2, 1, 0, ...} in both. The pair is
             // consistent and still counts as customised, because the order differs from the
             // default.
             setNumber(w, "in-routing", 0, 2);
             setNumber(w, "in-routing", 1, 1);
             setNumber(w, "out-routing", 0, 2);
             setNumber(w, "out-routing", 1, 1);
         },
         false},
        {"gap in the inputs", [](CAudioWrapper& w) { setNumber(w, "in-routing", 3, 4); }, false},
        {"output unrouted", [](CAudioWrapper& w) { setNumber(w, "out-routing", 1, 0); }, false},
        {"channels regrouped", [](CAudioWrapper& w) { setNumber(w, "grouping", 2, 0); }, false},
        {"mid/side pair", [](CAudioWrapper& w) { setNumber(w, "ms-pairs", 0, 1); }, false},
        {"group 1 as \"ALL CH\"", [](CAudioWrapper& w) { setText(w, "group-names", 0, "ALL CH"); }, true},
        {"groups numbered", [](CAudioWrapper& w) { setText(w, "group-names", 1, "2"); }, true},
        {"groups as G2", [](CAudioWrapper& w) { setText(w, "group-names", 7, "G8"); }, true},
        {"input labels renamed", [](CAudioWrapper& w) { setText(w, "in-channel-names", 0, "Vox"); }, true},
        {"input label named as a speaker", [](CAudioWrapper& w) { setText(w, "in-channel-names", 1, "C"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = live();
        ASSERT_NE(w, nullptr);
        // Arms the routing and sets a known stereo default, so the customise step is the one
        // difference the next layout meets.
        hostLayout(*w, {"L", "R"}, {});
        c.customise(*w);
        // Taken after the edit, so an unchanged snapshot proves both that the edit survived and
        // that the refused layout wrote none of its labels.
        const auto before = snapshot(*w);
        hostLayout(*w, {"A", "B", "C", "D"}, {});
        if (c.rewritten) {
            EXPECT_EQ(numbers(*w, "in-routing"), (Ints{1, 2, 3, 4, 0, 0, 0, 0}));
            EXPECT_EQ(text(*w, "group-names", 0), "MULTI");
            // A typed label stays; the host's labels replace the others.
            const bool typed = before[std::size(before) - 16] == "Vox";
            // The label "C" typed on element 1 is expected to become "B": a speaker name does not
            // count as typed by the user, whereas "Vox" does.
            EXPECT_EQ(texts(*w, "in-channel-names", 0, 4), (Texts{typed ? "Vox" : "A", "B", "C", "D"}));
            continue;
        }
        EXPECT_EQ(snapshot(*w), before);
        // No new hostLayout() call is needed here. The refused layout still left its four labels
        // with the wrapper, and the reset picks them up.
        w->getParamRegistry()->activateDefaultPreset();
        // The reset brought a default routing back; the layout applies again.
        EXPECT_EQ(numbers(*w, "in-routing"), (Ints{1, 2, 3, 4, 0, 0, 0, 0}));
    }
}

// The side-chain check of the current routing: a split or unknown side chain
// counts as customised, a block at the end of the routed inputs does not.
TEST_F(AudioWrapperRouting, SidechainRoutingIsCheckedAsWritten) {
    const struct {
        const char* what;
        // The order differs from the first table: the two side-chain lists come first here. All
        // five have the same type, so a swapped pair compiles without complaint.
        Ints sidechain, sidechainMute, inRouting, outRouting, grouping;
        // The refused cases each break one condition: muted channels 2 and 4 with 3 between them,
        // a muted channel 1 followed by input 2, crossed sources {3, 2, ...}, or moved sources
        // with nothing muted.
        bool rewritten;
    } cases[] = {
        {"side-chain block at the end",
         {2, 3, 2, 3, 0, 0, 0, 0},
         {0, 0, 1, 1, 0, 0, 0, 0},
         {1, 2, 3, 4, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 2, 2, 3, 3},
         true},
        {"side-chain channels routed out",
         {2, 3, 2, 3, 0, 0, 0, 0},
         {0, 0, 1, 1, 0, 0, 0, 0},
         {1, 2, 3, 4, 0, 0, 0, 0},
         {1, 2, 3, 4, 0, 0, 0, 0},
         {0, 0, 0, 0, 2, 2, 3, 3},
         true},
        {"split side chain",
         {2, 3, 2, 3, 0, 0, 0, 0},
         {0, 0, 1, 0, 1, 0, 0, 0},
         {1, 2, 3, 4, 5, 0, 0, 0},
         {1, 2, 0, 4, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 2, 3, 3},
         false},
        {"side chain not last",
         {1, 1, 2, 3, 0, 0, 0, 0},
         {0, 1, 0, 0, 0, 0, 0, 0},
         {1, 2, 3, 0, 0, 0, 0, 0},
         {1, 0, 3, 0, 0, 0, 0, 0},
         {0, 0, 0, 1, 2, 2, 3, 3},
         false},
        {"other side-chain source",
         {3, 2, 2, 3, 0, 0, 0, 0},
         {0, 0, 1, 1, 0, 0, 0, 0},
         {1, 2, 3, 4, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 2, 2, 3, 3},
         false},
        {"side chain off, sources moved",
         {1, 0, 2, 3, 4, 5, 6, 7},
         kZeros,
         kStereoRouting,
         kStereoRouting,
         kStereoGrouping,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = live(true);
        ASSERT_NE(w, nullptr);
        hostLayout(*w, {"L", "R"}, {});
        // The writes pass through mixed states, such as a mute flag set before its input is
        // routed. The forced layout below comes after the loop and judges the finished routing.
        for (int32_t j = 0; j < 8; ++j) {
            setNumber(*w, "sidechain", j, c.sidechain[size_t(j)]);
            setNumber(*w, "sidechain-mute", j, c.sidechainMute[size_t(j)]);
            setNumber(*w, "in-routing", j, c.inRouting[size_t(j)]);
            setNumber(*w, "out-routing", j, c.outRouting[size_t(j)]);
            setNumber(*w, "grouping", j, c.grouping[size_t(j)]);
        }
        const auto before = snapshot(*w);
        hostLayout(*w, {"A", "B", "C", "D"}, {});
        if (c.rewritten) {
            EXPECT_EQ(numbers(*w, "in-routing"), (Ints{1, 2, 3, 4, 0, 0, 0, 0}));
            // The new layout has no side-chain labels, so channels 2 and 3, muted before in the
            // accepted cases, are now the main inputs C and D and must sound.
            EXPECT_EQ(numbers(*w, "sidechain-mute"), kZeros);
        } else {
            EXPECT_EQ(snapshot(*w), before);
        }
    }
}

// Until the first forced call nothing is rewritten; without host labels a
// forced call arms but writes nothing.
TEST_F(AudioWrapperRouting, RegistryAppliesNeedAnArmedRouting) {
    auto w = live();
    ASSERT_NE(w, nullptr);
    // The labels are set directly instead of through hostLayout(), which would arm the routing at
    // once.
    w->setHostChannelNames(labelsOf({"A", "B", "C", "D"}), CStringArray());
    const auto fresh = snapshot(*w);
    w->getRoutingInfo(CAudioParamChangeContext());
    EXPECT_EQ(snapshot(*w), fresh);
    w->getParamRegistry()->activateDefaultPreset();
    EXPECT_FALSE(w->isRoutingArmed());
    // The reset ran with four host labels waiting, yet the stereo defaults stay because no forced
    // update came first.
    EXPECT_EQ(numbers(*w, "in-routing"), kStereoRouting);
    EXPECT_EQ(text(*w, "group-names", 0), "STEREO");
    EXPECT_EQ(texts(*w, "in-channel-names", 0, 2), (Texts{"L", "R"}));

    auto unlabelled = live();
    ASSERT_NE(unlabelled, nullptr);
    unlabelled->updateRouting(true, CAudioParamChangeContext());
    EXPECT_TRUE(unlabelled->isRoutingArmed());
    // Compares with the snapshot of the other instance, which works because both start from the
    // same description and neither has been rewritten.
    EXPECT_EQ(snapshot(*unlabelled), fresh);
    // Arming outlasts the lack of labels: once they arrive, the next reset applies them without
    // another forced call.
    unlabelled->setHostChannelNames(labelsOf({"A", "B", "C", "D"}), CStringArray());
    unlabelled->getParamRegistry()->activateDefaultPreset();
    EXPECT_EQ(numbers(*unlabelled, "in-routing"), (Ints{1, 2, 3, 4, 0, 0, 0, 0}));
}

// Armed, the master's reset and a preset apply re-apply the host layout; an
// undone and redone step gives the layout back, so the rewrite belongs to
// the registry's own step.
TEST_F(AudioWrapperRouting, ArmedRegistryAppliesReapplyTheLayout) {
    const Ints four = {1, 2, 3, 4, 0, 0, 0, 0};
    const struct {
        const char* what;
        bool preset;  // else the master reset
    } cases[] = {{"reset", false}, {"preset", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = live();
        ASSERT_NE(w, nullptr);
        CAudioParamRegistry* master = w->getParamRegistry();
        CWriteSeqBuffer stereo;  // the current program with the stereo defaults
        // Saved before the four-channel layout, so the preset holds stereo. If four channels show
        // up after it is applied, they can only come from the rewrite.
        ASSERT_EQ(takeAll(master->acquirePreset(CAudioParamRegistry::kProgramSlots, -1, -1, stereo)), "");
        hostLayout(*w, {"A", "B", "C", "D"}, {});
        ASSERT_EQ(numbers(*w, "in-routing"), four);
        const Texts steps = history(*w);
        if (c.preset) {
            // The reader works on this vector, which is declared first and therefore outlives it.
            std::vector<uint8_t> bytes(size_t(stereo.getSize()));
            stereo.copyTo(bytes.data());
            CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
            ASSERT_EQ(takeAll(master->activatePreset(reader, false, -1)), "");
        } else {
            master->activateDefaultPreset();
        }
        EXPECT_EQ(numbers(*w, "in-routing"), four);
        EXPECT_EQ(numbers(*w, "out-routing"), four);
        EXPECT_EQ(numbers(*w, "grouping"), (Ints{0, 0, 0, 0, 2, 2, 3, 3}));
        EXPECT_EQ(text(*w, "group-names", 0), "MULTI");
        EXPECT_EQ(texts(*w, "in-channel-names", 0, 4), (Texts{"A", "B", "C", "D"}));
        int32_t position = 0;
        const Texts after = history(*w, &position);
        // Exactly one step more: a rewrite recorded separately would make it two, and a single
        // undo would then leave the user halfway.
        ASSERT_EQ(after.size(), steps.size() + 1);
        if (!c.preset) {
            EXPECT_EQ(after.back(), "Master reset");
        }
        // Undo and redo replay what the step stored. If the rewrite were missing from it, the redo
        // would bring back the stereo values.
        w->getInterfaceBase()->setHistoryPos(position - 1, false);
        w->getInterfaceBase()->setHistoryPos(position, false);
        EXPECT_EQ(numbers(*w, "in-routing"), four);
        EXPECT_EQ(text(*w, "group-names", 0), "MULTI");
    }
}

// A label typed over a default routing travels in a preset to another
// instance: the layout there rewrites the routing and keeps the label.
TEST_F(AudioWrapperRouting, TypedLabelSurvivesThePresetOfADefaultRouting) {
    auto first = live();
    ASSERT_NE(first, nullptr);
    hostLayout(*first, {"L", "R"}, {});
    // Changes a label and nothing in the routing, so the saved program still counts as a default
    // one.
    setText(*first, "in-channel-names", 1, "Kick");
    CWriteSeqBuffer saved;
    ASSERT_EQ(takeAll(first->getParamRegistry()->acquirePreset(CAudioParamRegistry::kProgramSlots, -1, -1, saved)), "");
    std::vector<uint8_t> bytes(size_t(saved.getSize()));
    saved.copyTo(bytes.data());

    auto second = live();
    ASSERT_NE(second, nullptr);
    // Arms the second instance and gives it three labels before the preset arrives; the preset
    // itself carries just two routed channels.
    hostLayout(*second, {"L", "R", "C"}, {});
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(takeAll(second->getParamRegistry()->activatePreset(reader, false, -1)), "");
    EXPECT_EQ(numbers(*second, "in-routing"), (Ints{1, 2, 3, 0, 0, 0, 0, 0}));
    // Each element shows a different outcome: "L" reads the same in preset and host, "Kick" is
    // kept over the host's "R", and "C" replaces a label nobody typed.
    EXPECT_EQ(texts(*second, "in-channel-names", 0, 3), (Texts{"L", "Kick", "C"}));
    // The import is the way back to the host's labels.
    second->updateChannelNames();
    EXPECT_EQ(texts(*second, "in-channel-names", 0, 3), (Texts{"L", "R", "C"}));
}

// A program switch re-applies the layout to a program that holds a default
// routing and keeps a customised one.
TEST_F(AudioWrapperRouting, ProgramSwitchReappliesTheLayout) {
    auto w = live();
    ASSERT_NE(w, nullptr);
    CAudioParamRegistry* master = w->getParamRegistry();
    // The test needs a second program and a start on program 0, because the layout below is
    // written into the current program.
    ASSERT_GE(master->getProgramCount(), 2);
    ASSERT_EQ(master->getCurrentProgram(), 0);
    hostLayout(*w, {"A", "B", "C", "D"}, {});
    // The factory program 1 names its groups: customised.
    master->setCurrentProgram(1, nullptr);
    // Checks the precondition: with a default name here, the mono layout below would rewrite the
    // program and the comparison would mean nothing.
    EXPECT_EQ(text(*w, "group-names", 0), "Left");
    const auto programOne = snapshot(*w);
    // Replaces the host labels while program 1 is current. Program 0 does not see the mono layout
    // until the switch back.
    hostLayout(*w, {"Mono"}, {});
    EXPECT_EQ(snapshot(*w), programOne);
    // Program 0 was left with the four-channel default routing.
    master->setCurrentProgram(0, nullptr);
    // The four-channel routing {1, 2, 3, 4, ...} left in program 0 is itself a default one, so the
    // switch turns it into mono.
    EXPECT_EQ(numbers(*w, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(numbers(*w, "grouping"), (Ints{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(text(*w, "group-names", 0), "MONO");
    EXPECT_EQ(text(*w, "in-channel-names", 0), "Mono");
}

// The import writes the host labels as one step named "Channel label
// import"; labels that read so already add no step.
TEST_F(AudioWrapperRouting, LabelImportIsOneUndoStep) {
    const struct {
        const char* what;
        Texts mainNames, sidechainNames;
        // Whether the import has to add an undo step. "IN3" and "IN4" as side-chain labels match
        // what elements 2 and 3 already read, so they need none.
        bool step;
        Texts labels;  // elements 0 .. 15 afterwards
    } cases[] = {
        {"equal",
         {"L", "R"},
         {},
         false,
         {"L", "R", "IN3", "IN4", "IN5", "IN6", "IN7", "IN8", "IN9", "IN10", "IN11", "IN12", "IN13", "IN14", "IN15",
          "IN16"}},
        {"equal with side chain",
         {"L", "R"},
         {"IN3", "IN4"},
         false,
         {"L", "R", "IN3", "IN4", "IN5", "IN6", "IN7", "IN8", "IN9", "IN10", "IN11", "IN12", "IN13", "IN14", "IN15",
          "IN16"}},
        {"none",
         {},
         {},
         false,
         {"L", "R", "IN3", "IN4", "IN5", "IN6", "IN7", "IN8", "IN9", "IN10", "IN11", "IN12", "IN13", "IN14", "IN15",
          "IN16"}},
        {"renamed",
         {"Left", "Right"},
         {},
         true,
         {"Left", "Right", "IN3", "IN4", "IN5", "IN6", "IN7", "IN8", "IN9", "IN10", "IN11", "IN12", "IN13", "IN14",
          "IN15", "IN16"}},
        {"side chain differs",
         {"L", "R"},
         {"Key"},
         true,
         {"L", "R", "Key", "IN4", "IN5", "IN6", "IN7", "IN8", "IN9", "IN10", "IN11", "IN12", "IN13", "IN14", "IN15",
          "IN16"}},
        // The host arrangement holds 16 channels: labels beyond are dropped.
        {"too many",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
         {"s1", "s2", "s3", "s4", "s5", "s6"},
         true,
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "s1", "s2", "s3", "s4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = live();
        ASSERT_NE(w, nullptr);
        // Sets the labels without a forced update, so they are not yet in the parameter and the
        // import alone has to write them.
        w->setHostChannelNames(labelsOf(c.mainNames), labelsOf(c.sidechainNames));
        const Texts before = texts(*w, "in-channel-names", 0, 16);
        const int32_t elementsBefore = io(*w, "in-channel-names")->getStorage().getElementCount(0);
        const Texts steps = history(*w);
        // Calls through the interface type, so the test also covers the wrapper's override as seen
        // by callers that hold just this pointer.
        CAudioInterfaceDataProvider* provider = w.get();
        provider->updateChannelNames();
        EXPECT_EQ(texts(*w, "in-channel-names", 0, 16), c.labels);
        // An import writes its range and keeps the elements after it.
        const size_t total = c.mainNames.size() + c.sidechainNames.size();
        // "too many" has 12 + 6 = 18 labels, cut to 16, so "s5" and "s6" are lost. "renamed"
        // writes two elements, and a longer list keeps its length.
        EXPECT_EQ(io(*w, "in-channel-names")->getStorage().getElementCount(0),
                  c.step ? int32_t(std::max(size_t(elementsBefore), std::min(total, size_t(16)))) : elementsBefore);
        Texts want = steps;
        if (c.step) want.push_back("Channel label import");
        int32_t position = 0;
        EXPECT_EQ(history(*w, &position), want);
        // Again: the labels read so now.
        provider->updateChannelNames();
        EXPECT_EQ(history(*w), want);
        // Without an import step, position - 1 would not undo an import, so the undo check is
        // skipped.
        if (!c.step) continue;
        w->getInterfaceBase()->setHistoryPos(position - 1, false);
        // One step back restores all 16 labels, so the import cannot have been recorded label by
        // label.
        EXPECT_EQ(texts(*w, "in-channel-names", 0, 16), before);
    }
}

}  // namespace

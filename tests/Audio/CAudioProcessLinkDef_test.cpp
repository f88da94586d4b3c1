// Link definitions ("audio:process-link"), link-state definitions and the
// update of a link state's value.
#include "Audio/CAudioProcessLinkDef.h"

#include <gtest/gtest.h>

#include <vector>

#include "ProcessDefTestUtil.h"

using namespace qel;
using namespace processtest;

namespace {

using LinkDefTest = InstanceTest;

// The expected result for one end of a link, used for both source and destination.
struct LinkEnd {
    const char* name;
    int32_t port;
};

// A link text is a process name with an optional port after '/', and the port is 0 when there is
// none. '#', '$' and "0x" introduce hexadecimal numbers: "modX/#10" gives port 16 and "modY/0x11"
// gives 17. Leading zeros do no harm, so "007" is 7. A "*" is kept as the name on either side.
TEST_F(LinkDefTest, LinkTextsGiveProcessAndPort) {
    struct Case {
        const char* src;
        const char* dst;
        LinkEnd from, to;
    } cases[] = {
        {"modX", "modY", {"modX", 0}, {"modY", 0}},
        {"modX/1", "modY/2", {"modX", 1}, {"modY", 2}},
        {"modX/#10", "modY/0x11", {"modX", 16}, {"modY", 17}},
        {"modX/$a", "modY/007", {"modX", 10}, {"modY", 7}},
        {"*", "modStatsRMS", {"*", 0}, {"modStatsRMS", 0}},
        {"modX", "*", {"modX", 0}, {"*", 0}},
        // No trimming: blanks belong to the name.
        {" modX", "modY ", {" modX", 0}, {"modY ", 0}},
    };
    for (const Case& c : cases) {
        auto* link = make<CAudioProcessLinkDef>("audio:process-link", {{"src", c.src}, {"dst", c.dst}});
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(takeAll(link->init()), "") << c.src << " " << c.dst;
        EXPECT_EQ(utf8(link->srcName), c.from.name);
        EXPECT_EQ(link->srcPort, c.from.port) << c.src;
        EXPECT_EQ(utf8(link->dstName), c.to.name);
        EXPECT_EQ(link->dstPort, c.to.port) << c.dst;
        // Without the attributes the link has state id -1 and an empty bypass list.
        EXPECT_EQ(link->stateId, -1);
        EXPECT_EQ(link->bypassStateIds.count(), 0);
    }
}

// Exactly one error is reported, so the order of the checks decides which. Both attributes must be
// present and not empty, then the source is parsed, then the destination, and the state id is
// checked last. With just "/2" as source, the missing destination is reported before the missing
// process name. "#80000000" is rejected as a state id, and the message quotes the text as written,
// not the number read from it.
TEST_F(LinkDefTest, InvalidLinksFailWithTheirMessage) {
    struct Case {
        Attrs attrs;
        const char* message;
    } cases[] = {
        {{{"dst", "modY"}}, "No 'src' attribute defined."},
        {{{"src", ""}, {"dst", "modY"}}, "No 'src' attribute defined."},
        // "src" is checked before "dst".
        {{{"src", "/2"}}, "No 'dst' attribute defined."},
        {{{"src", "modX"}}, "No 'dst' attribute defined."},
        {{{"src", "modX/"}, {"dst", "modY"}}, "Invalid port in the 'src' attribute value 'modX/' specified."},
        {{{"src", "modX/a"}, {"dst", "modY"}}, "Invalid port in the 'src' attribute value 'modX/a' specified."},
        {{{"src", "modX/-1"}, {"dst", "modY"}}, "Invalid port in the 'src' attribute value 'modX/-1' specified."},
        {{{"src", "modX/1 "}, {"dst", "modY"}}, "Invalid port in the 'src' attribute value 'modX/1 ' specified."},
        {{{"src", "a/b/c"}, {"dst", "modY"}}, "Invalid port in the 'src' attribute value 'a/b/c' specified."},
        {{{"src", "/2"}, {"dst", "modY"}}, "Invalid process in the 'src' attribute value '/2' specified."},
        // The port is checked before the name.
        {{{"src", "/x"}, {"dst", "modY"}}, "Invalid port in the 'src' attribute value '/x' specified."},
        {{{"src", "modX"}, {"dst", "modY/"}}, "Invalid port in the 'dst' attribute value 'modY/' specified."},
        {{{"src", "modX"}, {"dst", "a/b/c"}}, "Invalid port in the 'dst' attribute value 'a/b/c' specified."},
        {{{"src", "modX"}, {"dst", "/0"}}, "Invalid process in the 'dst' attribute value '/0' specified."},
        // A bad source hides a bad destination.
        {{{"src", "/1"}, {"dst", "/x"}}, "Invalid process in the 'src' attribute value '/1' specified."},
        {{{"src", "modX"}, {"dst", "modY"}, {"state-id", "-2"}}, "Invalid state identifier '-2' specified."},
        {{{"src", "modX"}, {"dst", "modY"}, {"state-id", "#80000000"}},
         "Invalid state identifier '#80000000' specified."},
    };
    for (const Case& c : cases) {
        auto* link = make<CAudioProcessLinkDef>("audio:process-link", c.attrs);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(takeMessage(link->init()), c.message);
    }
}

// Beyond the message, the trace has to name the source file and the link's full name, so that a
// faulty link can be found in a large description.
TEST_F(LinkDefTest, ErrorCarriesTheLinkFileAndObject) {
    auto* link = make<CAudioProcessLinkDef>("audio:process-link", {{"src", "a/b/c"}, {"dst", "modY"}});
    const std::string all = takeAll(link->init());
    EXPECT_NE(all.find("Invalid port in the 'src' attribute value 'a/b/c' specified.\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Sources/Audio/CAudioProcessLinkDef.cpp( "), std::string::npos) << all;
    EXPECT_NE(all.find(" // " + utf8(link->getFullName())), std::string::npos) << all;
}

// A state id that is empty or no number counts as absent and gives -1 without an error. The bypass
// list is split at blanks, and entries that are negative or no plain number are skipped: "3 x -1
// 4" leaves 3 and 4, and "#10 2x 9" leaves 16 and 9.
TEST_F(LinkDefTest, StateAndBypassIds) {
    struct Case {
        const char* stateId;  // null: absent
        const char* bypass;   // null: absent
        int32_t state;
        std::vector<int32_t> bypassIds;
    } cases[] = {
        {nullptr, nullptr, -1, {}},    {"x", "", -1, {}},  {"-1", "3 x -1 4", -1, {3, 4}}, {"5", "  7   8 ", 5, {7, 8}},
        {"0", "#10 2x 9", 0, {16, 9}}, {"", "-5", -1, {}},
    };
    for (const Case& c : cases) {
        Attrs attrs = {{"src", "a"}, {"dst", "b"}};
        if (c.stateId) attrs.push_back({"state-id", c.stateId});
        if (c.bypass) attrs.push_back({"bypass-state-id", c.bypass});
        auto* link = make<CAudioProcessLinkDef>("audio:process-link", attrs);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(takeAll(link->init()), "");
        EXPECT_EQ(link->stateId, c.state) << (c.stateId ? c.stateId : "(absent)");
        // Copied into a standard vector so that the whole list, order included, can be compared at
        // once.
        std::vector<int32_t> ids(link->bypassStateIds.begin(), link->bypassStateIds.end());
        EXPECT_EQ(ids, c.bypassIds) << (c.bypass ? c.bypass : "(absent)");
    }
}

// The parameter name is required, and an empty one fails just like an absent one. A valid name is
// kept unresolved, with its caret.
TEST_F(LinkDefTest, LinkStateNeedsItsParameter) {
    auto* state = make<CAudioProcessLinkStateDef>("test:process-link-state", {{"param", "^mode"}});
    EXPECT_EQ(takeAll(state->init()), "");
    EXPECT_EQ(utf8(state->param), "^mode");
    auto* empty = make<CAudioProcessLinkStateDef>("test:process-link-state", {{"param", ""}});
    EXPECT_EQ(takeMessage(empty->init()), "Invalid parameter name specified.");
    auto* absent = make<CAudioProcessLinkStateDef>("test:process-link-state", {});
    EXPECT_EQ(takeMessage(absent->init()), "Invalid parameter name specified.");
}

// Asking for this class id raises no error, so the result has to be checked by type. The cast
// gives null both for a null child and for an object of another class, and the test accepts
// either.
TEST_F(LinkDefTest, NoClassIdForLinkStates) {
    CObject* c = nullptr;
    EXPECT_EQ(takeAll(root->addChild(&c, "audio:process-link-state", "s", false)), "");
    EXPECT_EQ(dynamic_cast<CAudioProcessLinkStateDef*>(c), nullptr);
}

// The value comes from element 0 of the state's group, or of group 0 when the storage has a single
// group. A missing or empty group falls back to the first default, and without defaults to 0.
// Halves round away from zero, and 1e12 is clamped to 2147483647. The return value compares
// rounded numbers: 2.4 against a stored 2 is no change.
TEST(LinkStateUpdate, ReadsRoundsAndReportsChanges) {
    struct Case {
        const char* what;
        bool valid;
        bool singleGroup;
        std::vector<std::vector<double>> groups;
        std::vector<double> defaults;
        int32_t group;
        int32_t before;
        int32_t after;
        bool changed;
    } cases[] = {
        {"1.5 rounds up", true, false, {{1.5}}, {}, 0, CAudioProcessLinkState::kUnset, 2, true},
        {"-1.5 rounds down", true, false, {{-1.5}}, {}, 0, CAudioProcessLinkState::kUnset, -2, true},
        {"1.49 rounds to 1", true, false, {{1.49}}, {}, 0, CAudioProcessLinkState::kUnset, 1, true},
        {"unchanged rounded value", true, false, {{2.4}}, {}, 0, 2, 2, false},
        {"own group", true, false, {{1}, {5}}, {}, 1, 1, 5, true},
        {"single group reads group 0", true, true, {{3}}, {}, 4, 0, 3, true},
        {"element 0 only", true, false, {{6, 9}}, {}, 0, 0, 6, true},
        {"missing group: first default", true, false, {{1}}, {8, 9}, 3, 0, 8, true},
        {"empty group: first default", true, false, {{}}, {4}, 0, 0, 4, true},
        {"no default: 0", true, false, {}, {}, 0, 7, 0, true},
        {"not valid", false, false, {}, {}, 0, 0, CAudioProcessLinkState::kUnset, true},
        {"not valid, unchanged",
         false,
         false,
         {},
         {},
         0,
         CAudioProcessLinkState::kUnset,
         CAudioProcessLinkState::kUnset,
         false},
        {"saturates", true, false, {{1e12}}, {}, 0, 0, 2147483647, true},
    };
    for (const Case& c : cases) {
        CAudioParamStorage storage;
        // A storage that is not filled stays as constructed, which is how the "not valid" cases
        // get theirs.
        if (c.valid) fillStorage(storage, c.singleGroup, false, c.groups, c.defaults);
        CAudioProcessLinkState state;
        state.groupIndex = c.group;
        state.value = c.before;
        // The state just points at the storage, which must therefore outlive the update. Both live
        // for one round of the loop.
        state.storage = &storage;
        EXPECT_EQ(updateLinkState(state), c.changed) << c.what;
        EXPECT_EQ(state.value, c.after) << c.what;
    }
    // No storage bound reads as not valid.
    CAudioProcessLinkState unbound;
    unbound.value = 3;
    // Losing the value counts as a change: 3 becomes kUnset and the update reports it.
    EXPECT_TRUE(updateLinkState(unbound));
    EXPECT_EQ(unbound.value, CAudioProcessLinkState::kUnset);
}

}  // namespace

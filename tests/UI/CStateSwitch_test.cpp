// State switches: the condition language and its errors, the evaluation of
// states against UI parameter values, the default state, overlapping
// states, the order of targets and the rebuilding of targets by state tags.
#include "UI/CStateSwitch.h"

#include <gtest/gtest.h>

#include <string>

#include "Audio/SharedDescription.h"
#include "RangeTestUtil.h"
#include "support/LogCapture.h"

// Builds state switches from a test description and reads back the attributes they put on a target
// object. The fixture supplies the panel that most switches write to and the UI parameter that
// most conditions read, so a test creates a switch, moves the parameter with setPlain and checks
// the panel. Creation already evaluates the states, which is why many checks need no further call.
// Failing switches go through a separate helper that returns the error text instead of expecting
// none.
extern const unsigned char tesk_desc_state_switch_test[];

using namespace qel;
using namespace rangetest;
using qeltest::utf8;

namespace {

class StateSwitchTest : public CRangeFixture {
protected:
    // The base fixture runs first, since editorRoot and ui come from it. The description is loaded
    // before any test creates a switch because the "test:" tags are looked up by name at creation.
    void SetUp() override {
        CRangeFixture::SetUp();
        audiotest::loadDescription(editorRoot, tesk_desc_state_switch_test);
        panel = makeChild(ui, "core:object", "panel");
        mode = bridged(makeChild(ui, "ui:min-max", "writer", {{"scale-power", "1"}}), "mode", "mode-bridge");
    }
    // Creation must succeed here: any error text fails the test but does not stop it, so the
    // returned pointer can still be null after a failure.
    CStateSwitch* make(const char* tag, const char* name, Attrs attrs) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CStateSwitch* s = nullptr;
        EXPECT_EQ(qeltest::takeAll(ui->createChild(&s, tag, name, true, &map)), "");
        return s;
    }
    // Returns the message of the failed creation for the caller to compare. The child is always
    // named "bad", so a leftover one has to be removed before the next call under the same owner.
    static std::string makeSwitchError(CObject* owner, const char* tag, Attrs attrs) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CStateSwitch* s = nullptr;
        return qeltest::takeMessage(owner->createChild(&s, tag, "bad", true, &map));
    }
    std::string attr(const char* name) const { return utf8(panel->getAttrString(name)); }

    CObject* panel = nullptr;
    CUIParam* mode = nullptr;  // elements 0, 5, 7
};

}  // namespace

TEST_F(StateSwitchTest, ConditionsReadAsWritten) {
    struct Case {
        const char *cond, *bridge;
        bool holds;
    };
    // A list of values matches when one of them equals the element: "== 3 4 0" holds because
    // element 0 is 0, while "[2] == 0x6 $8" fails because 7 is neither 6 nor 8. "!=" together with
    // "!0" does not cancel out; the condition still means "not 0". Conditions without a bridge
    // name, such as "=0", take it from the bridge attribute.
    const Case cases[] = {
        {"ui.mode-bridge=0", "", true},
        {"ui.mode-bridge == 0", "", true},
        {"ui.mode-bridge === 0", "", true},
        {"ui.mode-bridge!=0", "", false},
        {"ui.mode-bridge != !0", "", false},
        {"ui.mode-bridge == 3 4 0", "", true},
        {"ui.mode-bridge[1] == 5", "", true},
        {"ui.mode-bridge[2] == #7", "", true},
        {"ui.mode-bridge[2] == 0x6 $8", "", false},
        {"ui.mode-bridge == 1 | ui.mode-bridge == 0", "", true},
        {"ui.mode-bridge == 0 && ui.mode-bridge[1] == 4", "", false},
        {"0", "ui.mode-bridge", true},
        {"=0", "ui.mode-bridge", true},
        {"!0", "ui.mode-bridge", false},
        {"\tui.mode-bridge\r\n== 0 ", "", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cond);
        // Earlier switches stay under ui, so each case needs a name of its own. They share the
        // panel, but the parameter does not move here, so the mark read below was written by the
        // newest switch.
        const std::string name = "s" + std::to_string(n++);
        make("test:switch", name.c_str(), {{"cond", c.cond}, {"bridge", c.bridge}});
        EXPECT_EQ(attr("mark"), c.holds ? "held" : "default");
    }
}

TEST_F(StateSwitchTest, BadConditionsAndStatesFailTheBuild) {
    struct Case {
        const char *tag, *attrName, *text, *bridge, *message;
    };
    // Two rows share the text "ui.mode-bridge == 1 | ". Without a default bridge the empty second
    // part fails on the missing name; with one it gets further and fails on the empty value list.
    const Case cases[] = {
        {"test:switch", "cond", "||", "", "Condition group list cannot be empty: '||'"},
        {"test:switch", "cond", "ui.mode-bridge == 1 |&&", "", "Condition list cannot be empty: '&&'"},
        {"test:switch", "cond", "0", "", "Default bridge name is not set."},
        {"test:switch", "cond", "ui.mode-bridge == 1 | ", "", "Default bridge name is not set."},
        {"test:switch", "cond", "ui.mode-bridge == 1 | ", "ui.mode-bridge", "Value list cannot be empty: ' '"},
        {"test:switch", "cond", "a = 1 = 2", "", "Invalid 'if' attribute syntax."},
        {"test:switch", "cond", "ui.mode-bridge == 1 !2", "",
         "The '!' sign is only allowed before the list of values: '1 !2'"},
        {"test:switch", "cond", "ui.mode-bridge == x", "", "Invalid integer value 'x'"},
        {"test:switch", "cond", "ui.nothing == 1", "", "Unable to find object 'ui.nothing'"},
        {"test:switch", "cond", "ui.panel == 1", "", "Incompatible type of object 'ui.panel'"},
        {"test:switch-attrs", "attrs", "", "", "Both state-attrs and state-tag are empty in ui.bad.bad"},
        {"test:switch-attrs", "attrs", "title state-tag", "",
         "Reserved attribute name specified in state-attrs in ui.bad.bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string error = makeSwitchError(ui, c.tag, {{c.attrName, c.text}, {"bridge", c.bridge}});
        // Compares only the start of the error, so text that follows the message does not matter.
        // rfind with position 0 can match nowhere but at the beginning.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        // A failed creation may leave its child behind; removing it frees the name "bad" for the
        // next row.
        if (CObject* bad = ui->findChild("bad")) bad->destroy();
    }
}

TEST_F(StateSwitchTest, ValuesAreRoundedHalfAwayFromZero) {
    struct Case {
        double value;
        const char* cond;
    };
    // The halves tell the rounding apart: 0.5 must become 1 and -0.5 must become -1, where
    // rounding half to even would give 0 for both. 2.49 stays below the half and becomes 2.
    const Case cases[] = {{0.5, "ui.mode-bridge == 1"}, {-0.5, "ui.mode-bridge == -1"}, {2.49, "ui.mode-bridge == 2"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A panel of its own: the earlier switches evaluate too.
        const std::string name = "p" + std::to_string(n++);
        CObject* own = makeChild(ui, "core:object", name.c_str());
        make("test:switch", ("s" + name).c_str(), {{"cond", c.cond}, {"panel", ("^" + name).c_str()}});
        EXPECT_EQ(utf8(own->getAttrString("mark")), "default");
        setPlain(mode, c.value);
        EXPECT_EQ(utf8(own->getAttrString("mark")), "held");
        // Back to 0, which none of the three conditions accepts, so the next switch starts in its
        // default state.
        setPlain(mode, 0.0);
    }
}

TEST_F(StateSwitchTest, AGroupOfConditionsWithoutParametersHolds) {
    qeltest::CLogCapture log;
    // A relative name finds the bridge, but its parameter is kept under the
    // bridge's full name.
    make("test:switch", "relative", {{"cond", "^mode-bridge == 9"}});
    // Element 0 is 0, not 9, so the condition cannot hold by its value. It holds because no
    // parameter was found to test.
    EXPECT_EQ(attr("mark"), "held");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "No UIParam for ^mode-bridge // ui.relative");
}

TEST_F(StateSwitchTest, StatesFollowTheirParameters) {
    CStateSwitch* s = make("test:switch", "s", {{"cond", "ui.mode-bridge == 4"}});
    EXPECT_EQ(attr("mark"), "default");
    // No update call is needed: the parameter change alone makes the switch evaluate again.
    setPlain(mode, 4.0);
    EXPECT_EQ(attr("mark"), "held");
    setPlain(mode, 3.0);
    EXPECT_EQ(attr("mark"), "default");
    // Attributes are applied again on every evaluation.
    ASSERT_EQ(qeltest::takeAll(panel->setAttribute("mark", "other", true)), "");
    // The parameter is still 3, so the state is the same as before. Only applying its attributes
    // again can turn "other" back into "default".
    ASSERT_EQ(qeltest::takeAll(s->updateStates(false)), "");
    EXPECT_EQ(attr("mark"), "default");
}

// At 0 the default state applies, and "later" is what remains after its targets have been written
// in order. At 1 and 2 the title differs while the look stays "plain", so a later state can
// replace one attribute and leave the rest.
TEST_F(StateSwitchTest, OverlappingStatesApplyInOrderAndTheDefaultInTargetOrder) {
    make("test:switch-overlap", "s", {});
    EXPECT_EQ(attr("title"), "None");
    EXPECT_EQ(attr("look"), "later");
    setPlain(mode, 1.0);
    EXPECT_EQ(attr("title"), "Low");
    EXPECT_EQ(attr("look"), "plain");
    setPlain(mode, 2.0);
    EXPECT_EQ(attr("title"), "Two");
    EXPECT_EQ(attr("look"), "plain");
}

TEST_F(StateSwitchTest, TagsRebuildTheTargetOnlyWhenTheyChange) {
    // Has to exist before the switch is created, because creation already applies the state's tag
    // to it.
    makeChild(ui, "core:object", "container", {{"look", "original"}});
    CStateSwitch* s = make("test:switch-tags", "s", {});
    // One dynamic UI parameter, for the level bridge; the mode bridge has one.
    int params = 0;
    for (int32_t i = 0; i < s->getChildCount(); ++i) params += dynamic_cast<CUIParam*>(s->getChild(i)) ? 1 : 0;
    EXPECT_EQ(params, 2);
    EXPECT_NE(s->findUIParam("ui.level-bridge"), nullptr);

    CObject* container = ui->findChild("container");
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(utf8(container->getAttrString("look")), "normal");
    EXPECT_EQ(utf8(s->getCurrentStateTag()), "test:normal");
    EXPECT_EQ(attr("title"), "");

    // No state holds: the default state with its tag.
    setPlain(mode, 1.0);
    // Looked up again by name: a changed tag rebuilds the target, so the earlier pointer must not
    // be used after this point.
    CObject* maxed = ui->findChild("container");
    ASSERT_NE(maxed, nullptr);
    EXPECT_EQ(utf8(maxed->getAttrString("look")), "maxed");
    EXPECT_EQ(attr("title"), "Max");

    // The same tag again: attributes are set, the target stays.
    ASSERT_EQ(qeltest::takeAll(panel->setAttribute("title", "changed", true)), "");
    setPlain(mode, 3.0);
    // Compares the pointer, not just attributes, since a rebuilt container would look the same. At
    // 3 no state holds, as at 1, so the tag is unchanged.
    EXPECT_EQ(ui->findChild("container"), maxed);
    EXPECT_EQ(attr("title"), "Max");

    setPlain(mode, 0.0);
    EXPECT_EQ(utf8(ui->findChild("container")->getAttrString("look")), "normal");
}

TEST_F(StateSwitchTest, ATagWhoseTargetIsMissingIsTriedAgain) {
    qeltest::CLogCapture log;
    CStateSwitch* s = make("test:switch-tags", "s", {});
    // The tag is not recorded while its target is missing. Were it recorded, the later update
    // would see no change and skip the rebuild.
    EXPECT_EQ(utf8(s->getCurrentStateTag()), "");
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
    makeChild(ui, "core:object", "container");
    // The new container does not trigger an evaluation by itself and the parameter has not moved,
    // so the update is asked for explicitly.
    ASSERT_EQ(qeltest::takeAll(s->updateStates(false)), "");
    EXPECT_EQ(utf8(s->getCurrentStateTag()), "test:normal");
    EXPECT_EQ(utf8(ui->findChild("container")->getAttrString("look")), "normal");
}

TEST_F(StateSwitchTest, ASimpleValueSwitchReadsItsOwnAttribute) {
    CStateSwitch* s = make("test:switch-simple", "s", {});
    EXPECT_EQ(utf8(s->getDefaultBridgeName()), "*simple-value*");
    EXPECT_EQ(attr("mark"), "default");
    // Writing the attribute is enough to evaluate the states again; the mode parameter plays no
    // part here.
    ASSERT_EQ(qeltest::takeAll(s->setAttribute("simple-value", "1", true)), "");
    EXPECT_EQ(attr("mark"), "held");
}

TEST_F(StateSwitchTest, AMissingTemplateFailsTheApplication) {
    // With the container present, the error can only come from the missing template and not from a
    // missing target.
    makeChild(ui, "core:object", "container");
    EXPECT_EQ(makeSwitchError(ui, "test:switch-no-template", {}), "Run-time template 'test:none' does not exist.");
}

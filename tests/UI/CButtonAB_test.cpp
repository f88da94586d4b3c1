// The A/B button: clicks swap the state, write the state parameter and run
// "on-ab"; parameter updates only show the state; the letters' colours, the
// "b-state" of the button and of a copy button made later, the pushed look
// of the letters and the errors of a failing "on-ab" or missing letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ButtonTestUtil.h"
#include "UI/CParamBridge.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Resources/GfxClassTable.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

using Lines = std::vector<std::string>;

// "test:plugin-control": records "on-ab"; fails it while `fail` is set.
class CRecordingPluginControl : public CPluginControl {
public:
    CErrorTrace* onAB() override {
        journal().push_back("on-ab");
        return fail ? QEL_ERROR("Unknown event 'on-ab'.") : nullptr;
    }
    bool fail = false;
};

class ButtonABTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        buttontest::ensureButtonSetup();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:plugin-control", createObjectOf<CRecordingPluginControl>, CPluginControl::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        buttontest::loadButtonTemplates(root);
        control = static_cast<CRecordingPluginControl*>(
            make(root->findObject("ui"), "test:plugin-control", "plugin-control"));
        journal().clear();
    }

    // Runs a view's life cycle by hand: `children` are made between
    // createChilds and initChilds. The error text of initChilds.
    template <class Children>
    std::string lifeCycle(CObject** out, const char* tag, const char* name, bool useTemplate, Attrs attrs,
                          Children children) {
        CObject* v = nullptr;
        EXPECT_EQ(takeAll(top->addChild(&v, CString(tag), CString(name), useTemplate)), "");
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        EXPECT_EQ(takeAll(v->applyAttrMap(map, false)), "");
        EXPECT_EQ(takeAll(v->init()), "");
        EXPECT_EQ(takeAll(v->createChilds()), "");
        children(v);
        *out = v;
        return takeAll(v->initChilds());
    }
    // The A/B button with a simple state parameter and the letters (without
    // ".labels.b" when `withB` is false).
    CButtonAB* abButton(bool withB = true, std::string* error = nullptr) {
        CObject* b = nullptr;
        const std::string e = lifeCycle(
            &b, "ui:button-ab", "ab", false, {{"copy-button-path", "^ab-copy"}, {"has-view-states", "true"}},
            [&](CObject* v) {
                param = static_cast<CUIParam*>(make(v, "ui:ui-param", "ui-param-ab-state",
                                                    {{"is-simple-attr", "true"}, {"shared-attribute-value", "0"}}));
                bState(v);
                CObject* labels = make(v, "ui:view", "labels");
                make(labels, "ui:view", "a");
                if (withB) make(labels, "ui:view", "b");
            });
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        return dynamic_cast<CButtonAB*>(b);
    }
    // The copy button from the button template, with its "b-state".
    CButton* copyButton() {
        CObject* b = nullptr;
        EXPECT_EQ(lifeCycle(&b, "ui:button-base", "ab-copy", true, {}, [&](CObject* v) { bState(v); }), "");
        return dynamic_cast<CButton*>(b);
    }
    void bState(CObject* v) {
        make(v, "ui:view-state", "b-state",
             {{"state-name", "b-state"},
              {"state-attrs", "image-set-range"},
              {"image-set-range", "B"},
              {"duration", "0"}});
    }
    static std::string click(CObject* b) {
        CAttrMap attrs;
        return takeAll(b->runEvent(CString("mouse-release"), &attrs));
    }
    static bool bOn(CObject* v) { return static_cast<CViewBaseState*>(v)->isStateActive(CString("b-state")); }
    // Colours of the letters, "A/B"; a text colour that differs from the
    // letter's "color" is shown in brackets.
    static std::string letter(CView* v) {
        const std::string c = text(v, "color"), t = text(v, "text-color");
        return c == t ? c : c + "[" + t + "]";
    }
    static std::string colors(CButtonAB* b) { return letter(b->labelA) + "/" + letter(b->labelB); }

    CRecordingPluginControl* control = nullptr;
    CUIParam* param = nullptr;
};

TEST_F(ButtonABTest, ClicksSwapTheStateWriteTheParameterAndRunOnAB) {
    CButtonAB* b = abButton();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isStateA);
    EXPECT_EQ(colors(b), "Selection[/Selection]/ButtonAB[/ButtonAB]");
    EXPECT_FALSE(bOn(b));

    const struct {
        bool isA;
        double written;
        const char* colors;
    } steps[] = {{false, 1.0, "ButtonAB[/ButtonAB]/Selection[/Selection]"},
                 {true, 0.0, "Selection[/Selection]/ButtonAB[/ButtonAB]"}};
    int runs = 0;
    for (const auto& s : steps) {
        ASSERT_EQ(click(b), "");
        EXPECT_EQ(b->isStateA, s.isA);
        EXPECT_EQ(param->getValues(0)[0], s.written);
        EXPECT_EQ(journal().size(), size_t(++runs));
        EXPECT_EQ(colors(b), s.colors);
        EXPECT_EQ(bOn(b), !s.isA);
    }
}

TEST_F(ButtonABTest, ParameterUpdatesShowTheStateWithoutRunningOnAB) {
    CButtonAB* b = abButton();
    ASSERT_NE(b, nullptr);
    const struct {
        const char* value;
        bool isA;
    } cases[] = {{"1", false}, {"0", true},  {"0.4", true}, {"-0.4", true}, {"0.5", false},
                 {"0", true},  {"2", false}, {"0", true},   {"-0.5", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(set(param, "shared-attribute-value", c.value), "");
        EXPECT_EQ(b->isStateA, c.isA);
        EXPECT_EQ(bOn(b), !c.isA);
    }
    EXPECT_TRUE(journal().empty());
}

TEST_F(ButtonABTest, ACopyButtonMadeLaterFollowsTheState) {
    CButtonAB* b = abButton();
    ASSERT_NE(b, nullptr);
    // B before the copy button exists: it takes "b-state" when it is ready.
    ASSERT_EQ(click(b), "");
    CButton* copy = copyButton();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(bOn(copy));
    ASSERT_EQ(click(b), "");
    EXPECT_FALSE(bOn(copy));
    ASSERT_EQ(click(b), "");
    EXPECT_TRUE(bOn(copy));
}

TEST_F(ButtonABTest, APressSinksTheLettersAndACancelChangesNoState) {
    CButtonAB* b = abButton();
    ASSERT_NE(b, nullptr);
    CAttrMap attrs;
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-press"), &attrs)), "");
    EXPECT_EQ(text(b->labelA, "outer-border"), "LT1 BR-1");
    EXPECT_EQ(text(b->labelB, "outer-border"), "LT1 BR-1");
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-cancel"))), "");
    EXPECT_EQ(text(b->labelA, "outer-border"), "");
    EXPECT_EQ(text(b->labelB, "outer-border"), "");
    EXPECT_TRUE(b->isStateA);
    EXPECT_TRUE(journal().empty());
}

// The click's error comes back with the new state stored, and the button's
// own release (which drops the pushed look) does not run.
TEST_F(ButtonABTest, AFailingOnABIsReturnedAndSkipsTheRelease) {
    CButtonAB* b = abButton();
    ASSERT_NE(b, nullptr);
    CAttrMap attrs;
    ASSERT_EQ(takeAll(b->runEvent(CString("mouse-press"), &attrs)), "");
    control->fail = true;
    const std::string error = click(b);
    EXPECT_NE(error.find("Unknown event 'on-ab'."), std::string::npos);
    EXPECT_NE(error.find("CButtonAB"), std::string::npos);
    EXPECT_FALSE(b->isStateA);
    EXPECT_TRUE(b->isPushed);
    EXPECT_EQ(text(b->labelA, "outer-border"), "LT1 BR-1");
}

TEST_F(ButtonABTest, MissingLettersOrPluginControlFail) {
    std::string error;
    abButton(false, &error);
    EXPECT_NE(error.find("Unable to find object '.labels.b'"), std::string::npos) << error;

    control->destroy();
    CObject* c = nullptr;
    CAttrMap map;
    const std::string init = takeAll(top->createChild(&c, CString("ui:button-ab"), CString("ab2"), false, &map));
    EXPECT_NE(init.find("Unable to find object 'ui.plugin-control'"), std::string::npos) << init;
}

}  // namespace

// Buttons made from the description's "ui:button-base" template: the value
// state from the title and the item list, the disabled and active states, the
// activity parameter, the shadow, the pointer sequence and its commands, the
// wheel and side buttons stepping the list, short lists cycling, popups, the
// shared-attribute toggle and the looks of frame and picture mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ButtonTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CParamBridge.h"
#include "UI/CSectorMap.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Resources/GfxClassTable.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Lines = std::vector<std::string>;
using AttrList = std::vector<std::pair<const char*, const char*>>;

// "test:button-window": the window; records the events that the buttons'
// commands run on it, with the parameters a button makes.
class CButtonWindow : public CObject {
public:
    // Builds one journal line from whichever of the five names are present in `a`, in the loop's
    // order rather than the map's. With xbutton=1 the line is "win xreleased xbutton=1"; with no
    // map it is just "win " and the name. The null result reports success, so the command that ran
    // the event carries on.
    static CErrorTrace* record(const char* what, CAttrMap* a) {
        std::string line = std::string("win ") + what;
        for (const char* name : {"xbutton", "index", "text", "combine-changes", "popup-tag"}) {
            const CAttrValue* v = a ? a->find(CString(name)) : nullptr;
            if (v) line += std::string(" ") + name + "=" + utf8(v->getString());
        }
        // The lines go into the journal that the popup, the opener and the hook button also write,
        // so a test can check the order across all of them.
        journal().push_back(line);
        return nullptr;
    }
    // "content-ready" and "view-event" are accepted but not recorded, which keeps them out of
    // tests that compare the whole journal. The events bound with bindEventAttrs hand their
    // parameters to record(); "popup-close" has none to pass.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        info->bindEvent("content-ready", [](CObject*) -> CErrorTrace* { return nullptr; });
        info->bindEvent("popup-close", [](CObject*) { return record("popup-close", nullptr); });
        info->bindEvent("view-event", [](CObject*) -> CErrorTrace* { return nullptr; });
        info->bindEventAttrs("pressed", [](CObject*, CAttrMap* a) { return record("pressed", a); });
        info->bindEventAttrs("released", [](CObject*, CAttrMap* a) { return record("released", a); });
        info->bindEventAttrs("canceled", [](CObject*, CAttrMap* a) { return record("canceled", a); });
        info->bindEventAttrs("entered", [](CObject*, CAttrMap* a) { return record("entered", a); });
        info->bindEventAttrs("exited", [](CObject*, CAttrMap* a) { return record("exited", a); });
        info->bindEventAttrs("xreleased", [](CObject*, CAttrMap* a) { return record("xreleased", a); });
        info->bindEventAttrs("result", [](CObject*, CAttrMap* a) { return record("result", a); });
        info->bindEventAttrs("state-changed", [](CObject*, CAttrMap* a) { return record("state-changed", a); });
    }
};

// "test:item-list": list 0 holds `items` (text, flagged unavailable).
class CTestItemList : public CDynListObject {
public:
    void fillItemTexts(int32_t listId, CStringArray& texts) override {
        // Other list ids get no texts, so a button has to read list 0 to see the items.
        if (listId != 0) return;
        for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
            texts.add(CString(items[k].first.c_str()));
            // The flag goes into the item's info record under the same index as its text, so the
            // text must keep its position: item k of `items` is item k of the list.
            if (items[k].second) writeItemInfo(listId, k)->isDisabled = true;
        }
    }
    std::vector<std::pair<std::string, bool>> items;
};

// "test:popup": stands for a popup window; records "close-window".
class CTestPopup : public CObject {
public:
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        // The line shows that a toggle chose to close the popup instead of asking the opener for
        // one.
        info->bindEvent("close-window", [](CObject*) -> CErrorTrace* {
            journal().push_back("popup close-window");
            return nullptr;
        });
    }
};

// "test:button-opener": the window opener; opens at once (the popup "menu"
// as a local popup) unless `holdBack` is set.
class CButtonOpener : public CWindowOpenerBase {
public:
    // Calls back into the target view before it returns: with `holdBack` off, "popup-created" has
    // already run on the button when the command that asked for the popup gets its result. An
    // error from that event is returned to the caller.
    CErrorTrace* open(const CString& target, const CString& tag, const CString&, const CAttrMap*, const CString&,
                      bool) override {
        // Recorded before `holdBack` is looked at, so a held-back request still leaves its line.
        journal().push_back("open " + utf8(tag));
        if (holdBack) return nullptr;
        CObject* view = findObject(target);
        // An unknown target counts as success here; the request is then visible in the journal
        // alone.
        if (!view) return nullptr;
        CAttrMap created;
        created.setInt("is-local-popup", 1);
        // "menu" is the name under which the popup tests make their "test:popup" object below the
        // root, so the button can find the popup by it.
        created.setString("window", CString("menu"));
        created.setString("window-tag", tag);
        return view->runEvent("popup-created", &created);
    }
    // While set, open() reports success but never runs "popup-created", as with a window that
    // takes its time to appear.
    bool holdBack = false;
};

// "test:hook-button": a button that records its pushed-look hook.
class CHookButton : public CButton {
public:
    // Writes to the common journal, so the hook's place before or after a command's line can be
    // checked too.
    CErrorTrace* onPushedChange(bool pushed) override {
        journal().push_back(std::string("hook ") + (pushed ? "pushed" : "released"));
        return nullptr;
    }
};

// One frame of a test image set: a single 8-bit layer of w x h pixels in
// colour slot 0, with the ramp entry `flags`.
void addFrame(CImageSet& set, int32_t index, int32_t w, int32_t h, int32_t flags = 0) {
    // All pixels hold 255, the same index that rgb() reads from the colour's ramp, so painted
    // pixels can be compared exactly with the legend.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 255);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    layer->setData(0, px.data(), w, h, 8, 0.0, -1.0, 0, 0, 0, 0, flags, 1, false, 0, 255);
    CImage* image = new CImage(&set);
    image->layers.add(layer);
    // Setting an index that already holds an image puts the new one in its place; the picture test
    // relies on this to turn image 3 from 1 x 1 into 2 x 2.
    set.setImage(index, image);
}

// Compared exactly, without a tolerance: a blended or rounded colour counts as a different one.
struct ButtonRgb {
    int r, g, b;
    bool operator==(const ButtonRgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Fixture for the button tests: a view tree whose window records events, plus helpers that make
// buttons, commands and lists and run events by hand. The tests check three things side by side:
// the button's fields, its view states and the lines in the journal.
class ButtonTest : public UIViewTreeTest {
protected:
    // The order matters: the classes are registered first because windowTag() names one of them,
    // the templates need the root that the base set-up provides, and the journal is cleared last
    // so that lines from building the tree don't count in a test.
    void SetUp() override {
        ensureViewTestSetup();
        buttontest::ensureButtonSetup();
        // The initialiser of a local static runs once per process, so the class table is
        // registered by the first test and not again by later ones.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:button-window", createObjectOf<CButtonWindow>, CButtonWindow::registerHandlers},
                {"test:item-list", createObjectOf<CTestItemList>, CObject::registerHandlers},
                {"test:popup", createObjectOf<CTestPopup>, CTestPopup::registerHandlers},
                {"test:button-opener", createObjectOf<CButtonOpener>, CObject::registerHandlers},
                {"test:hook-button", createObjectOf<CHookButton>, CButton::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        buttontest::loadButtonTemplates(root);
        ui = root->findObject(CString("ui"));
        journal().clear();
    }
    // Puts the recording window into the tree in place of the base fixture's choice; without it
    // the commands' events would leave no "win" lines.
    const char* windowTag() const override { return "test:button-window"; }

    // A button from the template under `owner` (the root view by default).
    CButton* button(const char* name, const AttrList& extra = {}, CObject* owner = nullptr,
                    const char* tag = "ui:button-base") {
        // The attributes travel with the creation call, so the button has them while it is being
        // set up. The result is null if no object was made or if it is not a CButton, which is why
        // tests check it before use.
        CAttrMap map;
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll((owner ? owner : top)->createChild(&c, CString(tag), CString(name), false, &map)), "");
        return dynamic_cast<CButton*>(c);
    }
    // A command of `b` that runs `event` on the window for `on`.
    void command(CObject* b, const char* on, const char* event, const char* forward = "") {
        // The counter gives the commands of a test distinct names, so one button can hold several.
        // `forward` lists the parameters passed on to the window; with none listed, the recorded
        // line is the bare event name.
        make(b, "ui:view-command", (std::string("cmd-") + std::to_string(++commands)).c_str(),
             {{"on-event", on},
              {"run-event", event},
              {"run-event-target", "win"},
              {"run-event-forward-params", forward}});
    }
    // The items are stored after the list object exists but before any button refers to it. For a
    // button that is already there, a later change to `items` has to be followed by updateList().
    CTestItemList* itemList(const char* name, std::vector<std::pair<std::string, bool>> items) {
        auto* list = dynamic_cast<CTestItemList*>(make(top, "test:item-list", name));
        if (list) list->items = std::move(items);
        return list;
    }
    // Flags none of the texts as unavailable. Texts such as "---" or a separator go in unchanged,
    // so it is left to the button to judge them.
    static std::vector<std::pair<std::string, bool>> plain(std::initializer_list<const char*> texts) {
        std::vector<std::pair<std::string, bool>> out;
        for (const char* t : texts) out.emplace_back(t, false);
        return out;
    }
    // Passes a map even when there are no attributes, whereas fireBare() passes no map at all.
    // Pointer events with parameters go through here; the result is the error text.
    static std::string fire(CObject* o, const char* event, Attrs attrs = {}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        return takeAll(o->runEvent(CString(event), &map));
    }
    static std::string fireBare(CObject* o, const char* event) { return takeAll(o->runEvent(CString(event))); }
    // The journal's lines that begin with `prefix`.
    static Lines linesOf(const char* prefix) {
        // rfind with position 0 can match at the start of the line alone, so a prefix found
        // further along does not count. The lines are copied, so the result outlives a later
        // journal().clear().
        Lines out;
        for (const std::string& l : journal())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Reads the view state that drives the look. It can differ from the button's fields: a button
    // left while held has `isPushed` set but no "pushed" state.
    static bool state(CButton* b, const char* name) { return b->isStateActive(CString(name)); }

    CObject* ui = nullptr;
    int commands = 0;
};

// --- set-up, template, value state

TEST_F(ButtonTest, TemplateGivesDefaultsLooksAndTwoShadows) {
    // Made without extra attributes, so what follows is what a button gets from its class and
    // template alone.
    CButton* b = button("b");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isXButtonAllowed);
    EXPECT_FALSE(b->isPicture || b->isCheckbox || b->isInverse || b->isMouseWheelDisabled || b->isRightClickAllowed);
    EXPECT_FALSE(b->isActive);
    EXPECT_TRUE(b->hasBorders);
    // The record is checked on its own first because the loop below goes through it.
    ASSERT_NE(b->getStateRecord(), nullptr);
    for (const char* s : {"active", "error", "hover", "pushed", "temp-pushed"})
        EXPECT_NE(b->getStateRecord()->states.get(CString(s)), nullptr) << s;

    // The cast checks two things at once: that the shadow exists under this name and that it is a
    // CFrame.
    auto* light = dynamic_cast<CFrame*>(b->findChild(CString("shadow-light")));
    auto* hard = dynamic_cast<CFrame*>(b->findChild(CString("shadow-hard")));
    ASSERT_NE(light, nullptr);
    ASSERT_NE(hard, nullptr);
    EXPECT_EQ(text(hard, "is-hidden"), "false");
    // The hard shadow follows the button's "is-shadow-hidden".
    ASSERT_EQ(set(b, "is-active", "true"), "");
    // The chain runs in two steps: switching on sets the button's attribute, and the hard shadow
    // takes its "is-hidden" from that. Checking both shows which step broke.
    EXPECT_EQ(text(b, "is-shadow-hidden"), "true");
    EXPECT_EQ(text(hard, "is-hidden"), "true");
    EXPECT_EQ(text(light, "is-hidden"), "");  // no style in this tree
}

TEST_F(ButtonTest, ValueStateComesFromTheTitleAndTheItemList) {
    // A row is a title, an optional list and the three results. A title of "?" or "---" makes the
    // value undefined but leaves the button enabled. A list that holds nothing but "---" counts as
    // empty and also disables the button, while "---" next to "B" is an ordinary list.
    struct Case {
        const char* what;
        const char* title;
        bool hasList;
        std::vector<const char*> items;
        bool undefined, empty, disabled;
    };
    const Case cases[] = {
        {"plain title", "Go", false, {}, false, false, false},
        {"title ?", "?", false, {}, true, false, false},
        {"title ---", "---", false, {}, true, false, false},
        {"only ---", "", true, {"---"}, true, true, true},
        {"no items", "", true, {}, true, true, true},
        {"one item", "", true, {"A"}, false, false, false},
        {"--- among others", "", true, {"---", "B"}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list is made and filled before the button, so the button's first value state already
        // sees the items and no update is needed.
        CTestItemList* list = c.hasList ? itemList("list", plain({})) : nullptr;
        if (list)
            for (const char* t : c.items) list->items.emplace_back(t, false);
        // "^missing" leads to no object, so for those rows the title alone decides.
        CButton* b = button("b", {{"title", c.title}, {"item-list", c.hasList ? "^list" : "^missing"}});
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->getAttrBool("is-value-undefined"), c.undefined);
        EXPECT_EQ(b->getAttrBool("is-item-list-empty"), c.empty);
        EXPECT_EQ(b->isDisabled, c.disabled);
        // The next row uses the names "b" and "list" again, so both objects have to go; the button
        // goes before the list it refers to.
        b->destroy();
        if (list) list->destroy();
    }
}

TEST_F(ButtonTest, ListUpdatesAndTheDisabledRequestSetTheDisabledState) {
    // The disabled state has two sources, the list and the "is-disabled" request, and either one
    // is enough to disable the button. The test changes one at a time.
    CTestItemList* list = itemList("list", plain({"A"}));
    CButton* b = button("b", {{"item-list", "^list"}});
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isDisabled);

    // Changing `items` tells nobody; it is updateList() that makes the button look again. The list
    // has one entry here, but "---" alone counts as empty.
    list->items = plain({"---"});
    ASSERT_EQ(takeAll(list->updateList()), "");
    EXPECT_TRUE(b->isDisabled);
    EXPECT_TRUE(b->getAttrBool("is-value-undefined"));
    // Enabling by request does not beat the empty list.
    ASSERT_EQ(set(b, "is-disabled", "false"), "");
    EXPECT_TRUE(b->isDisabled);

    // With real items back, the list no longer holds the button down, and the last request,
    // "false", takes effect without being repeated.
    list->items = plain({"A", "B"});
    ASSERT_EQ(takeAll(list->updateList()), "");
    EXPECT_FALSE(b->isDisabled);
    ASSERT_EQ(set(b, "is-disabled", "true"), "");
    EXPECT_TRUE(b->isDisabled);
    ASSERT_EQ(set(b, "is-disabled", "false"), "");
    EXPECT_FALSE(b->isDisabled);
}

// --- active state, activity parameter, shadow

TEST_F(ButtonTest, SwitchingSetsTheActiveStateOnceAndTellsListeners) {
    // Listening goes by the button's full name and is set up before the first switch, so the
    // journal counts all the changes that follow.
    CButton* b = button("b");
    windowObject->listenObject(b->getFullName(), CString("state-changed"), CString("state-changed"));
    ASSERT_EQ(set(b, "is-active", "true"), "");
    EXPECT_TRUE(b->isActive);
    EXPECT_TRUE(state(b, "active"));
    // Setting the value the button already has must send nothing: after two requests for "true"
    // there is one line, and switching off brings the count to two.
    ASSERT_EQ(set(b, "is-active", "true"), "");
    EXPECT_EQ(linesOf("win state-changed"), Lines{"win state-changed"});
    ASSERT_EQ(set(b, "is-active", "false"), "");
    EXPECT_FALSE(state(b, "active"));
    EXPECT_EQ(linesOf("win state-changed").size(), 2u);

    // Inverse: the look shows while the button is off.
    CButton* inv = button("inv", {{"is-inverse", "true"}});
    // `isActive` still follows the request on an inverse button; what is reversed is the "active"
    // view state, so on means no active look.
    ASSERT_EQ(set(inv, "is-active", "true"), "");
    EXPECT_FALSE(state(inv, "active"));
    ASSERT_EQ(set(inv, "is-active", "false"), "");
    EXPECT_TRUE(state(inv, "active"));
}

TEST_F(ButtonTest, ActivityParameterDrivesTheButtonAndFollowsIt) {
    // The parameter is added as a child of a finished button, which has to pick it up by its name
    // and remember its declaration in `activityParamIndex`.
    CButton* b = button("b");
    auto* param = dynamic_cast<CUIParam*>(
        make(b, "ui:ui-param", "ui-param-activity", {{"is-simple-attr", "true"}, {"shared-attribute-value", "0"}}));
    ASSERT_NE(param, nullptr);
    // Shows that the index leads to this very parameter; the checks below would mean little if the
    // button followed another one.
    ASSERT_EQ(b->getDeclaration(b->activityParamIndex)->param, param);
    windowObject->listenObject(b->getFullName(), CString("state-changed"), CString("state-changed"));

    // The size of the value decides, with the limit at 0.5: 0.5 and -0.5 switch on, 0.49 and 0
    // switch off. The rows alternate between on and off, so each of them has to cause a real
    // change.
    const std::pair<const char*, bool> values[] = {
        {"0.5", true}, {"0.49", false}, {"-0.5", true}, {"0", false}, {"1", true}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.first);
        ASSERT_EQ(set(param, "shared-attribute-value", v.first), "");
        EXPECT_EQ(b->isActive, v.second);
        EXPECT_EQ(b->getAttrBool("is-active"), v.second);
        EXPECT_EQ(state(b, "active"), v.second);
    }
    // The parameter is not written back by its own update.
    EXPECT_EQ(utf8(param->getTextValue()), "1");

    // Switching the button writes 0 or 1.
    ASSERT_EQ(set(b, "is-active", "false"), "");
    // Read from the parameter and not from the button, to show that the switch reached it.
    EXPECT_EQ(param->getValues(0)[0], 0.0);
    ASSERT_EQ(set(b, "is-active", "true"), "");
    EXPECT_EQ(param->getValues(0)[0], 1.0);
    // The same value again writes nothing and sends nothing.
    const size_t sent = linesOf("win state-changed").size();
    // 7 is above the limit, so the button, already on, stays on. Had the next request for "true"
    // written to the parameter, the 7 would have become 1, and an event would have raised the
    // count above `sent`.
    ASSERT_EQ(set(param, "shared-attribute-value", "7"), "");
    ASSERT_EQ(set(b, "is-active", "true"), "");
    EXPECT_EQ(utf8(param->getTextValue()), "7");
    EXPECT_EQ(linesOf("win state-changed").size(), sent);
}

TEST_F(ButtonTest, InactiveActivityParameterDisablesTheButton) {
    // An inactive parameter works like an empty list: a request to enable the button does not beat
    // it.
    CButton* b = button("b");
    make(b, "ui:ui-param", "ui-param-activity");  // bound to nothing: never active
    ASSERT_EQ(set(b, "is-disabled", "false"), "");
    EXPECT_TRUE(b->isDisabled);
    // A button without the parameter follows the request alone.
    CButton* other = button("other");
    ASSERT_EQ(set(other, "is-disabled", "false"), "");
    EXPECT_FALSE(other->isDisabled);
}

TEST_F(ButtonTest, HardShadowHidesWhilePushedActiveOrByStyle) {
    // The rows give this rule: the shadow is hidden by the style, by a press, or by being active
    // unless the button is a check box. An active check box therefore keeps its shadow, but a
    // pressed one loses it.
    struct Case {
        const char* what;
        bool checkbox, active, styleHidden, pressed;
        bool hidden;
    };
    const Case cases[] = {
        {"idle", false, false, false, false, false},           {"active", false, true, false, false, true},
        {"active check box", true, true, false, false, false}, {"style hides", false, false, true, false, true},
        {"pushed", false, false, false, true, true},           {"pushed check box", true, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CButton* b = button("b", {{"is-checkbox", c.checkbox ? "true" : "false"}});
        // Both attributes are set on the finished button, so the shadow has to follow changes and
        // not just the values given at creation.
        ASSERT_EQ(set(b, "is-active", c.active ? "true" : "false"), "");
        ASSERT_EQ(set(b, "ui-style-shadow-hidden", c.styleHidden ? "true" : "false"), "");
        if (c.pressed) {
            ASSERT_EQ(fire(b, "mouse-press"), "");
        }
        EXPECT_EQ(b->getAttrBool("is-shadow-hidden"), c.hidden);
        b->destroy();
    }
}

TEST_F(ButtonTest, TempPushedFollowsItsAttribute) {
    // No pointer event is sent, so this look comes from the attribute alone, apart from the
    // "pushed" state of a real press.
    CButton* b = button("b");
    ASSERT_EQ(set(b, "is-temp-pushed", "true"), "");
    EXPECT_TRUE(state(b, "temp-pushed"));
    ASSERT_EQ(set(b, "is-temp-pushed", "false"), "");
    EXPECT_FALSE(state(b, "temp-pushed"));
}

// --- pointer

TEST_F(ButtonTest, PointerSequenceRunsCommandsAndKeepsThePressOutside) {
    // The events fired are "mouse-enter-top" and "mouse-exit-top", while the commands listen to
    // "mouse-enter" and "mouse-exit": the button itself passes the one on as the other. `isPushed`
    // is the held press and the "pushed" state is its look, and the two part when the pointer
    // leaves.
    CButton* b = button("b");
    command(b, "mouse-enter", "entered");
    command(b, "mouse-exit", "exited");
    command(b, "mouse-press", "pressed");
    command(b, "mouse-release", "released");

    ASSERT_EQ(fireBare(b, "mouse-enter-top"), "");
    EXPECT_TRUE(state(b, "hover"));
    ASSERT_EQ(fire(b, "mouse-press"), "");
    EXPECT_TRUE(b->isPushed);
    EXPECT_TRUE(state(b, "pushed"));
    EXPECT_TRUE(b->getAttrBool("is-shadow-hidden"));

    // Out while held: looks off, the press kept.
    ASSERT_EQ(fireBare(b, "mouse-exit-top"), "");
    EXPECT_FALSE(state(b, "hover") || state(b, "pushed"));
    EXPECT_FALSE(b->getAttrBool("is-shadow-hidden"));
    EXPECT_TRUE(b->isPushed);
    // Back in: the pushed look returns without a new press.
    ASSERT_EQ(fireBare(b, "mouse-enter-top"), "");
    EXPECT_TRUE(state(b, "hover") && state(b, "pushed"));
    EXPECT_TRUE(b->getAttrBool("is-shadow-hidden"));

    // Ends the press and its look together, but the pointer is still over the button, so "hover"
    // stays.
    ASSERT_EQ(fire(b, "mouse-release"), "");
    EXPECT_FALSE(b->isPushed);
    EXPECT_FALSE(state(b, "pushed"));
    EXPECT_TRUE(state(b, "hover"));
    // Leaving and coming back adds "exited" and "entered" but no second "pressed": returning
    // restores the look without running the press command again.
    EXPECT_EQ(linesOf("win "), (Lines{"win entered", "win pressed", "win exited", "win entered", "win released"}));
}

TEST_F(ButtonTest, HookHearsEveryChangeOfThePushedLook) {
    // This button is made from the test's own tag, so the view states are asked for explicitly.
    CButton* b = button("b", {{"has-view-states", "true"}}, nullptr, "test:hook-button");
    ASSERT_NE(b, nullptr);
    command(b, "mouse-cancel", "canceled");
    ASSERT_EQ(fireBare(b, "mouse-enter-top"), "");
    ASSERT_EQ(fire(b, "mouse-press"), "");
    ASSERT_EQ(fireBare(b, "mouse-exit-top"), "");
    ASSERT_EQ(fireBare(b, "mouse-enter-top"), "");
    ASSERT_EQ(fireBare(b, "mouse-exit-top"), "");
    // The pointer is already outside and the look is off, yet the cancel runs the hook once more,
    // so an override has to bear a repeated "released". The command's line comes first: commands
    // run before the hook.
    ASSERT_EQ(fireBare(b, "mouse-cancel"), "");
    EXPECT_FALSE(b->isPushed);
    // Compares the whole journal. The first enter leaves no line, since no press is held at that
    // time.
    EXPECT_EQ(journal(),
              (Lines{"hook pushed", "hook released", "hook pushed", "hook released", "win canceled", "hook released"}));
}

TEST_F(ButtonTest, RightButtonRunsItsCommandsOnlyWhenAllowed) {
    // Both settings run the same three events, so the difference in the results comes from
    // "is-right-click-allowed" alone.
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        journal().clear();
        CButton* b = button("b", {{"is-right-click-allowed", allowed ? "true" : "false"}});
        command(b, "mouse-press-r", "pressed");
        command(b, "mouse-release-r", "released");
        command(b, "mouse-cancel-r", "canceled");
        ASSERT_EQ(fire(b, "mouse-press-r"), "");
        // When not allowed, the press is ignored altogether: neither the field nor the look
        // changes, and no command runs.
        EXPECT_EQ(b->isPushed, allowed);
        EXPECT_EQ(state(b, "pushed"), allowed);
        ASSERT_EQ(fire(b, "mouse-release-r"), "");
        // The release has already ended the press, but the cancel still runs its command when
        // right clicks are allowed, hence three lines.
        ASSERT_EQ(fireBare(b, "mouse-cancel-r"), "");
        EXPECT_EQ(linesOf("win "), allowed ? (Lines{"win pressed", "win released", "win canceled"}) : Lines{});
        b->destroy();
    }
}

TEST_F(ButtonTest, HoverInsideADisabledGroupDoesNothing) {
    // The disabled attribute is set on the group and not on the button, so the button has to take
    // its surroundings into account before it reacts to the pointer.
    CView* group = uiView(top, "group");
    CButton* b = button("b", {}, group);
    command(b, "mouse-enter", "entered");
    ASSERT_EQ(set(group, "is-disabled", "true"), "");
    ASSERT_EQ(fireBare(b, "mouse-enter-top"), "");
    EXPECT_FALSE(state(b, "hover"));
    EXPECT_EQ(linesOf("win "), Lines{});
}

TEST_F(ButtonTest, FailingCommandLeavesThePushedLookAndNamesTheButton) {
    CButton* b = button("b");
    // Pressed first, so that there is a press and a look for the failing release to deal with.
    ASSERT_EQ(fire(b, "mouse-press"), "");
    // The window has no handler for "no-such", so running the command gives an "Unknown event"
    // error.
    make(b, "ui:view-command", "bad",
         {{"on-event", "mouse-release"}, {"run-event", "no-such"}, {"run-event-target", "win"}});
    const std::string error = fire(b, "mouse-release");
    EXPECT_NE(error.find("Unknown event"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CButton"), std::string::npos) << error;
    EXPECT_NE(error.find(utf8(b->getFullName())), std::string::npos) << error;
    // Shows the order inside the release: the press is dropped before the commands run, and the
    // look is taken off after them. An error in between returns early and leaves the "pushed"
    // state on.
    EXPECT_FALSE(b->isPushed);
    EXPECT_TRUE(state(b, "pushed"));
}

// --- wheel, side buttons, lists

TEST_F(ButtonTest, WheelBecomesASideButtonOnlyWithTheGlobalSetting) {
    // The command listens to the side button's release and not to the wheel, so a recorded line
    // proves that the button turned the wheel event into a side button.
    CButton* b = button("b");
    command(b, "mouse-xbutton-release", "xreleased", "xbutton");
    {
        // Without "ui.global-settings" the wheel is ignored.
        CLogCapture log;
        // The missing settings object is logged but not returned as an error, so the event itself
        // succeeds. The block ends the log capture before the settings are made.
        ASSERT_EQ(fire(b, "mouse-wheel", {{"delta", "-1"}}), "");
        EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
        EXPECT_EQ(linesOf("win "), Lines{});
    }
    // The settings object alone is not enough: until its attribute is switched on, the wheel still
    // does nothing.
    CObject* settings = make(ui, "ui:global-settings", "global-settings");
    ASSERT_EQ(fire(b, "mouse-wheel", {{"delta", "-1"}}), "");
    EXPECT_EQ(linesOf("win "), Lines{});

    ASSERT_EQ(set(settings, "is-mouse-wheel-on-lists", "true"), "");
    // A negative delta becomes side button 1. The other three calls, with 0.5, with text that is
    // no number and with no delta at all, become side button 2.
    ASSERT_EQ(fire(b, "mouse-wheel", {{"delta", "-1"}}), "");
    ASSERT_EQ(fire(b, "mouse-wheel", {{"delta", "0.5"}}), "");
    ASSERT_EQ(fire(b, "mouse-wheel", {{"delta", "x"}}), "");
    ASSERT_EQ(fire(b, "mouse-wheel"), "");
    EXPECT_EQ(linesOf("win "), (Lines{"win xreleased xbutton=1", "win xreleased xbutton=2", "win xreleased xbutton=2",
                                      "win xreleased xbutton=2"}));

    // "is-mouse-wheel-disabled" stops the wheel and the side buttons.
    journal().clear();
    // Has commands for both events, so the empty result shows that neither the wheel nor a
    // directly sent side button gets as far as running commands.
    CButton* off = button("off", {{"is-mouse-wheel-disabled", "true"}});
    command(off, "mouse-xbutton-release", "xreleased", "xbutton");
    command(off, "mouse-wheel", "xreleased");
    ASSERT_EQ(fire(off, "mouse-wheel", {{"delta", "-1"}}), "");
    ASSERT_EQ(fire(off, "mouse-xbutton-release", {{"xbutton", "1"}}), "");
    EXPECT_EQ(linesOf("win "), Lines{});
}

TEST_F(ButtonTest, SideButtonsStepToTheNextSelectableItem) {
    // A list text that the button treats as a separator: stepping passes over it, and a click
    // never selects it.
    const char* sep = "[IMG=is.button#HR:Action]";
    // Side button 1 steps forward and 2 steps back, wrapping at the ends; separators, "[N/A]"
    // texts and flagged items are skipped. From A in {A, [N/A]B, C flagged, D} a step forward
    // therefore lands on index 3. With nothing selected (-1), forward gives the first item and
    // back gives the last, index 2 of three. If no other item can be selected, no result is sent.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> items;
        const char* selected;
        const char* xbutton;
        Lines expected;
    };
    const Case cases[] = {
        {"none selected, forward",
         plain({"A", "B", "C"}),
         "-1",
         "1",
         {"win result index=0 text=A combine-changes=true"}},
        {"none selected, back", plain({"A", "B", "C"}), "-1", "2", {"win result index=2 text=C combine-changes=true"}},
        {"over the separator", plain({"A", sep, "C"}), "0", "1", {"win result index=2 text=C combine-changes=true"}},
        {"wrapping forward", plain({"A", sep, "C"}), "2", "1", {"win result index=0 text=A combine-changes=true"}},
        {"wrapping back", plain({"A", "B", "C"}), "0", "2", {"win result index=2 text=C combine-changes=true"}},
        {"unavailable texts and flags",
         {{"A", false}, {"[N/A]B", false}, {"C", true}, {"D", false}},
         "0",
         "1",
         {"win result index=3 text=D combine-changes=true"}},
        {"nothing else selectable", {{"A", false}, {sep, false}, {"C", true}}, "0", "1", {}},
        {"other side button", plain({"A", "B"}), "0", "3", {}},
        {"empty list", plain({}), "0", "1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal().clear();
        CTestItemList* list = itemList("list", c.items);
        CButton* b = button("b", {{"item-list", "^list"}, {"selected-item", c.selected}});
        // A step is reported through "popup-result", as if the item had been picked in a popup, so
        // one command covers both ways. All three parameters are forwarded to make them visible in
        // the recorded line.
        command(b, "popup-result", "result", "index text combine-changes");
        ASSERT_EQ(fire(b, "mouse-xbutton-release", {{"xbutton", c.xbutton}}), "");
        EXPECT_EQ(linesOf("win result"), c.expected);
        b->destroy();
        list->destroy();
    }

    // Without "is-x-button-allowed" only the commands run.
    journal().clear();
    // Two plain items would allow a step, so the missing "result" line below is due to the
    // attribute and not to the list.
    itemList("list", plain({"A", "B"}));
    CButton* b = button("b", {{"item-list", "^list"}, {"is-x-button-allowed", "false"}});
    command(b, "mouse-xbutton-release", "xreleased", "xbutton");
    command(b, "popup-result", "result", "index");
    ASSERT_EQ(fire(b, "mouse-xbutton-release", {{"xbutton", "1"}}), "");
    EXPECT_EQ(linesOf("win "), Lines{"win xreleased xbutton=1"});
}

TEST_F(ButtonTest, ShortListsCycleOnAClickLongerOnesOpenAPopup) {
    const char* sep = "[IMG=is.button#HR:Action]";
    // The button finds its opener by this place and name. The opener and the popup serve all rows,
    // while the button and the list are made anew for each.
    make(root->findObject(CString("ui.window-shared-data")), "test:button-opener", "window-opener");
    make(root, "test:popup", "menu");
    // Up to two items, a click takes the next one, wrapping round: from 1 of two it goes to 0, and
    // a single item gives 0 again. If the next one is a separator, nothing happens, and no popup
    // opens instead. Three items, or no list at all, open the popup.
    struct Case {
        const char* what;
        bool hasList;
        std::vector<const char*> items;
        const char* selected;
        Lines expected;
    };
    const Case cases[] = {
        {"two items, second selected", true, {"A", "B"}, "1", {"win result index=0"}},
        {"two items, first selected", true, {"A", "B"}, "0", {"win result index=1"}},
        {"one item", true, {"A"}, "0", {"win result index=0"}},
        {"next is a separator", true, {"A", sep}, "0", {}},
        {"three items open a popup", true, {"A", "B", "C"}, "0", {"open ui:menu"}},
        {"no list opens a popup", false, {}, "0", {"open ui:menu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal().clear();
        CTestItemList* list = c.hasList ? itemList("list", plain({})) : nullptr;
        if (list)
            for (const char* t : c.items) list->items.emplace_back(t, false);
        // Without a list, "^list" leads to no object, since the previous row's list has been
        // destroyed.
        CButton* b = button("b", {{"item-list", "^list"}, {"selected-item", c.selected}});
        command(b, "popup-result", "result", "index text combine-changes");
        // The press and the release check work as a pair, and the popup's tag comes with the press
        // alone.
        ASSERT_EQ(fire(b, "popup-toggle-check-press", {{"popup-tag", "ui:menu"}}), "");
        ASSERT_EQ(fireBare(b, "popup-toggle-check-release"), "");
        Lines seen;
        // Results and openings go into one list in the order they came, so a row fails both when
        // the wrong one happens and when both do. Lines of other events are left out.
        for (const std::string& l : journal())
            if (l.rfind("win result", 0) == 0 || l.rfind("open", 0) == 0) seen.push_back(l);
        EXPECT_EQ(seen, c.expected);
        b->destroy();
        if (list) list->destroy();
    }
}

// --- popups

TEST_F(ButtonTest, OpenedPopupSwitchesTheButtonOnUntilItCloses) {
    // The opener is kept in a variable because the last part of the test switches `holdBack` on.
    auto* opener = dynamic_cast<CButtonOpener*>(
        make(root->findObject(CString("ui.window-shared-data")), "test:button-opener", "window-opener"));
    make(root, "test:popup", "menu");
    CButton* b = button("b");
    // Links the press to the popup: the command runs "popup-toggle" on the button itself (target
    // ".") and forwards the tag, so the whole opening happens inside the "mouse-press" event.
    make(b, "ui:view-command", "open",
         {{"on-event", "mouse-press"},
          {"run-event", "popup-toggle"},
          {"run-event-target", "."},
          {"run-event-forward-params", "popup-tag"}});

    ASSERT_EQ(fire(b, "mouse-press", {{"popup-tag", "ui:menu"}}), "");
    EXPECT_EQ(journal(), Lines{"open ui:menu"});
    EXPECT_TRUE(b->isActive);
    // The opener ran "popup-created" during the press. That switched the button on and ended the
    // press, so no release is needed to take the pushed look off.
    EXPECT_FALSE(b->isPushed);
    EXPECT_FALSE(state(b, "pushed"));
    ASSERT_EQ(fireBare(b, "popup-closed"), "");
    EXPECT_FALSE(b->isActive);

    // A toggle that closes the popup does not switch the button on.
    journal().clear();
    // The popup object "menu" is still in the tree, and the toggle closes it instead of calling
    // the opener; the journal holds the close and no "open" line.
    ASSERT_EQ(fire(b, "popup-toggle", {{"popup-tag", "ui:menu"}}), "");
    EXPECT_EQ(journal(), Lines{"popup close-window"});
    EXPECT_FALSE(b->isActive);

    // A popup that has not opened yet: the press keeps its look.
    opener->holdBack = true;
    // The opener reports success without "popup-created", so nothing ends the press: the button
    // stays off and keeps its pushed look.
    ASSERT_EQ(fire(b, "mouse-press", {{"popup-tag", "ui:menu"}}), "");
    EXPECT_FALSE(b->isActive);
    EXPECT_TRUE(b->isPushed);
    EXPECT_TRUE(state(b, "pushed"));
}

// --- shared attribute

TEST_F(ButtonTest, SharedAttributeToggleFlipsTheStoredValue) {
    auto* shared = dynamic_cast<CSharedAttribute*>(make(
        ui, "core:shared-attribute", "selector",
        {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", "button-test-selector"}, {"def-value", ""}}));
    ASSERT_NE(shared, nullptr);
    // The start value is written and announced explicitly, so the first toggle does not depend on
    // what the store held before.
    shared->setValue("");
    ASSERT_EQ(takeAll(shared->onAttrUpdate()), "");
    // Reads the store directly, past the button and the shared attribute's own copy, to prove that
    // the toggle was really saved. "none" would mean that nothing is stored under the key.
    const auto stored = [&] { return utf8(appDataReadString(shared->getStore(), shared->getKey(), "none")); };

    CButton* b = button("b", {{"shared-attribute", "ui.selector"}});
    ASSERT_EQ(fireBare(b, "shared-attr-toggle"), "");
    EXPECT_EQ(stored(), "true");
    // The value comes back through the store's notification.
    ASSERT_EQ(takeAll(shared->onAttrUpdate()), "");
    // The second toggle needs the update before it: the flip starts from the value the shared
    // attribute knows, which is now "true".
    ASSERT_EQ(fireBare(b, "shared-attr-toggle"), "");
    EXPECT_EQ(stored(), "false");

    // Without the shared attribute nothing happens.
    CButton* none = button("none", {{"shared-attribute", "ui.nothing"}});
    // A path that leads nowhere is not an error, and the other button's stored value must stay as
    // it was.
    EXPECT_EQ(fireBare(none, "shared-attr-toggle"), "");
    EXPECT_EQ(stored(), "false");
}

// --- looks

// Colours "B" and its states; a button image set with the generated sets'
// ranges: "" 1-9, "Pushed" 11-19 (without edges), "Active" 21-29; one-pixel
// pieces and a fill in the colour itself.
class ButtonLookTest : public ButtonTest {
protected:
    // Extends the base set-up, which has to run first because the tree must exist. The three
    // colours are made before the palette is activated, and the legend is read after that, so it
    // holds the colours as the buttons will paint them.
    void SetUp() override {
        ButtonTest::SetUp();
        ASSERT_EQ(makePaletteColor(palette, palette, "B", "ff0000"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "B_Hover", "00ff00"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "B_Active", "0000ff"), "");
        ASSERT_EQ(activatePalette(palette), "");
        for (const int32_t first : {1, 11, 21})
            for (int32_t f = 0; f < 9; ++f) {
                // Pieces 0 to 3 are the edges, 5 is the fill and the other four are the corners.
                // The "Pushed" range has no edges, so images 11 to 14 are missing and 15 to 19
                // exist. A pushed frame can then be told from an idle one by its gaps, even in the
                // same colour.
                const bool edge = f <= 3;
                if (first == 11 && edge) continue;
                addFrame(frames, first + f, 1, 1, f == 5 ? 255 : 0);
            }
        // Both ends belong to the range: 1 to 9 are the nine pieces of a frame.
        frames.ranges.findOrInsert(CString(""))->value = {1, 9};
        frames.ranges.findOrInsert(CString("Pushed"))->value = {11, 19};
        frames.ranges.findOrInsert(CString("Active"))->value = {21, 29};
        legend = {{'B', rgb("B")}, {'h', rgb("B_Hover")}, {'a', rgb("B_Active")}};
    }
    ButtonRgb rgb(const char* name) const {
        // Takes entry 255 of the colour's ramp, its red, green and blue in that order, which is
        // the order in which render() takes a pixel apart.
        const uint8_t* p = rampColor(palette->findColor(CString(name), 0.0), 255);
        return {p[0], p[1], p[2]};
    }
    // Stands in for the layout: the image set and the rectangles are put in by hand, and
    // onViewAreaUpdate() then tells the button about its place. They have to be set before that
    // call. `r` also serves as the clip, so nothing of the button is cut off.
    CButton* placed(const AttrList& extra, const CViewRect& r) {
        CButton* b = button("b", extra);
        if (!b) return nullptr;
        b->imageSet = &frames;
        b->area->totalRect = r;
        b->area->clipRect = r;
        EXPECT_EQ(takeAll(b->onViewAreaUpdate(r, r)), "");
        return b;
    }
    // The button's painting into w x h pixels, one character per pixel.
    Lines render(CButton* b, int32_t w, int32_t h) {
        // Follows the steps of a frame in their order: the view states first, then prepareDraw(),
        // whose answer decides whether drawView() is called at all.
        b->prepareDrawStates();
        b->drawThisFrame = b->prepareDraw();
        CLinearBitmap canvas;
        EXPECT_EQ(takeAll(canvas.create(w, h, true)), "");
        // One sector covers the whole canvas, so the button is painted in a single call and
        // nothing is lost at a sector's border.
        CRenderSector sector;
        sector.target = &canvas;
        sector.bitmapWidth = w;
        sector.bitmapHeight = h;
        sector.clip = {0, 0, w, h};
        if (b->drawThisFrame) b->drawView(&sector);
        Lines rows;
        for (int32_t y = 0; y < h; ++y) {
            std::string row;
            for (int32_t x = 0; x < w; ++x) {
                // Rows are found by the bitmap's stride, which need not equal the width, and x
                // then counts whole 32-bit pixels. Red is in the lowest byte.
                const uint32_t p =
                    reinterpret_cast<uint32_t*>(canvas.pixels + static_cast<size_t>(y) * canvas.stride)[x];
                // "." is an untouched pixel and "?" a painted one whose colour is not in the
                // legend, so a wrong or blended colour shows up in the failure text instead of
                // passing as blank.
                char c = p == 0 ? '.' : '?';
                const ButtonRgb v{static_cast<int>(p & 0xff), static_cast<int>((p >> 8) & 0xff),
                                  static_cast<int>((p >> 16) & 0xff)};
                for (const auto& l : legend)
                    if (p != 0 && l.second == v) c = l.first;
                row += c;
            }
            rows.push_back(row);
        }
        return rows;
    }

    // Belongs to the fixture and is lent to the buttons by pointer; tests may add or replace
    // images before they draw.
    CImageSet frames;
    std::vector<std::pair<char, ButtonRgb>> legend;
};

TEST_F(ButtonLookTest, FrameFollowsTheViewStates) {
    // The attributes are given at creation and the events run afterwards. Colour and frames are
    // chosen separately: hover changes the colour, pushed changes the frames, and a press under
    // the pointer shows both, as "h..h" over ".hh.". Active changes the colour to its own, and an
    // inverse button that is on looks idle.
    struct Case {
        const char* what;
        AttrList attrs;
        std::vector<const char*> events;
        Lines expected;
    };
    const Case cases[] = {
        {"idle", {}, {}, {"BBBB", "BBBB", "BBBB"}},
        {"hover", {}, {"mouse-enter-top"}, {"hhhh", "hhhh", "hhhh"}},
        {"pushed: its own frames", {}, {"mouse-press"}, {"B..B", ".BB.", "B..B"}},
        {"pushed under the pointer", {}, {"mouse-enter-top", "mouse-press"}, {"h..h", ".hh.", "h..h"}},
        {"active", {{"is-active", "true"}}, {}, {"aaaa", "aaaa", "aaaa"}},
        {"temp-pushed", {{"is-temp-pushed", "true"}}, {}, {"B..B", ".BB.", "B..B"}},
        {"inverse, switched on", {{"is-inverse", "true"}, {"is-active", "true"}}, {}, {"BBBB", "BBBB", "BBBB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttrList attrs = c.attrs;
        attrs.emplace_back("color", "B");
        // With one-pixel corners, a 4 x 3 area leaves a fill of 2 x 1 in the middle. Without edges
        // this gives "B..B", ".BB.", "B..B".
        CButton* b = placed(attrs, {0, 0, 4, 3});
        ASSERT_NE(b, nullptr);
        for (const char* e : c.events) ASSERT_EQ(fire(b, e), "");
        EXPECT_EQ(render(b, 4, 3), c.expected);
        b->destroy();
    }
}

TEST_F(ButtonLookTest, PictureModeDrawsOneAlignedFrame) {
    // A 2 x 2 picture at frame 2 of the "" range (the set's image 3).
    addFrame(frames, 3, 2, 2);
    // The picture has 4 - 2 = 2 pixels to spare each way: "center" puts it at 1, "right" and
    // "bottom" at 2. "middle" is not a known word for the horizontal alignment and ends up at the
    // left, at 0.
    struct Case {
        const char* h;
        const char* v;
        Lines expected;
    };
    const Case cases[] = {
        {"center", "center", {"....", ".BB.", ".BB.", "...."}},
        {"right", "bottom", {"....", "....", "..BB", "..BB"}},
        {"middle", "top", {"BB..", "BB..", "....", "...."}},  // only "center" centres
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.h) + " " + c.v);
        // The index counts from 0 within the range, so 2 means image 1 + 2 = 3, the one replaced
        // above.
        CButton* b = placed({{"is-picture", "true"},
                             {"image-set-index", "2"},
                             {"pic-alignment-h", c.h},
                             {"pic-alignment-v", c.v},
                             {"color", "B"}},
                            {0, 0, 4, 4});
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(render(b, 4, 4), c.expected);
        // Its unscaled size is the compact size.
        ASSERT_EQ(takeAll(b->handleIdleUpdate()), "");
        EXPECT_EQ(b->getAttrInt("compact-width"), 2);
        EXPECT_EQ(b->getAttrInt("compact-height"), 2);
        b->destroy();
    }

    // Pressed: the "Pushed" range's frame (1 x 1) at the place found for
    // the idle frame.
    addFrame(frames, 13, 1, 1);
    // Index 2 of the "Pushed" range is image 11 + 2 = 13, one of those the set-up leaves out, so
    // it had to be added first.
    CButton* b = placed({{"is-picture", "true"},
                         {"image-set-index", "2"},
                         {"pic-alignment-h", "center"},
                         {"pic-alignment-v", "center"},
                         {"color", "B"}},
                        {0, 0, 4, 4});
    ASSERT_EQ(fire(b, "mouse-press"), "");
    // The single pixel lies at x 1, y 1: the idle picture's offset of (4 - 2) / 2 is kept, though
    // the pushed image is smaller.
    EXPECT_EQ(render(b, 4, 4), (Lines{"....", ".B..", "....", "...."}));
}

}  // namespace

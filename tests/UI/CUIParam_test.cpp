// UI parameters and their owners: the local bindings (simple values and their
// text form), update dispatch and batches, role-based and indexed owners
// (aggregate activity, disabled views), group selectors, and the bridge
// binding against a real parameter interface reached through the connectors
// (element offsets, activity before the information, edit gestures as undo
// steps, group copies, resets, parameters with more than four values).
#include "UI/CUIParam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Other/CParamMessage.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/UIClassTable.h"
#include "UIParamTestUtil.h"
#include "ViewTestUtil.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;
using namespace uiparamtest;

namespace {

using Journal = std::vector<std::string>;

std::string nameOf(const CUIParam* p) { return p ? utf8(p->getName()) : std::string("-"); }

// "test:role-owner": a role-based owner that records what its parameters tell.
class CRoleOwner : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    void onRegisterUIParam(CUIParam* p) override { journal.push_back("register " + nameOf(p)); }
    void onUIParamActivate(CUIParam* p) override { journal.push_back("activate " + nameOf(p)); }
    void onUIParamDeactivate(CUIParam* p) override { journal.push_back("deactivate " + nameOf(p)); }
    CErrorTrace* onUIParamUpdate(CUIParam* p, int32_t first, int32_t count) override {
        journal.push_back("update " + nameOf(p) + " " + std::to_string(first) + " " + std::to_string(count));
        if (failUpdates) return QEL_ERROR("update refused");
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) { CObject::registerHandlers(info); }

    Journal journal;
    bool failUpdates = false;
};

// "test:indexed-view": a view that declares ".<name>" for each blank-separated
// name of "required" and then of "optional", with "tolerate-absent"; logs
// with "debug-params".
class CIndexedView : public viewtest::CTestView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CErrorTrace* init() override {
        if (CErrorTrace* e = viewtest::CTestView::init()) return QEL_PASS(e);
        tolerateAbsent = getAttrBool("tolerate-absent");
        uiParamDebugLog = getAttrBool("debug-params");
        for (const char* list : {"required", "optional"}) {
            CStringArray names;
            getAttrString(list).split(' ', names, false, true);
            for (int32_t i = 0; i < names.count(); ++i)
                registerUIParamAt(CString(".").concat(names[i]), list[0] == 'r');
        }
        return nullptr;
    }
    CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& u) override {
        journal.push_back("indexed " + std::to_string(u.index) + " " + nameOf(u.param) + " " + std::to_string(u.first) +
                          " " + std::to_string(u.count));
        return nullptr;
    }
    CErrorTrace* onUIParamActivityChange(bool active) override {
        journal.push_back(active ? "active" : "inactive");
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) { viewtest::CTestView::registerHandlers(info); }

    Journal journal;
};

// "test:group-selector": the current group of "selected"; "select" sends
// "group-change" with that index.
class CGroupSelectorStandIn : public CObject, public CParamGroupSource {
public:
    int32_t getSelectedIndex() override { return getAttrInt("selected"); }
    CErrorTrace* select(int32_t index) {
        CAttrMap a;
        a.setInt("index", index);
        return sendEvent("group-change", &a, false);
    }
    static void registerHandlers(CClassInfo* info) { CObject::registerHandlers(info); }
};

// "test:value-watcher": records "value-changed" of the object it watches.
class CValueWatcher : public CObject {
public:
    CErrorTrace* onValueChanged() {
        ++count;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CValueWatcher, "on-value-changed", onValueChanged);
    }
    int count = 0;
};

// The parameters of "audio.modMain" in the shared tree.
void addParams(CObject* main) {
    makeChild(main, "audio:param", "gain",
              {{"visual-name", "Gain"},
               {"element-size", "1"},
               {"converter", kRealConverter},
               {"min-values", "0"},
               {"max-values", "10"},
               {"def-values", "1"},
               {"is-storable", "true"}});
    makeChild(main, "audio:param", "band",
              {{"visual-name", "Band"},
               {"element-size", "2"},
               {"converter", kRealConverter},
               {"converter2", kRealConverter},
               {"min-values", "0 -5"},
               {"max-values", "100 5"},
               {"def-values", "10 1,20 2,30 3"},
               {"is-storable", "true"}});
    makeChild(main, "audio:param", "wide",
              {{"visual-name", "Wide"},
               {"element-size", "6"},
               {"converter", kRealConverter},
               {"converter2", kRealConverter},
               {"converter3", kRealConverter},
               {"converter4", kRealConverter},
               {"converter5", kRealConverter},
               {"converter6", kRealConverter},
               {"min-values", "0 0 0 0 0 0"},
               {"max-values", "9 9 9 9 9 9"},
               {"def-values", "1 2 3 4 5 6"},
               {"is-storable", "true"}});
    makeChild(main, "audio:param", "look",
              {{"visual-name", "Look"},
               {"element-size", "1"},
               {"converter", kRealConverter},
               {"min-values", "0"},
               {"max-values", "4"},
               {"def-values", "2"},
               {"is-single-group", "true"},
               {"is-storable", "true"}});
    makeChild(main, "audio:param", "offset",
              {{"visual-name", "Offset"},
               {"element-size", "1"},
               {"data-type", "string"},
               {"converter", kTextConverter},
               {"def-values", "0,5,x"},
               {"is-single-group", "true"},
               {"is-storable", "true"}});
}

const char* const kParamNames[] = {
    "plugin.modMain.gain", "plugin.modMain.band",   "plugin.modMain.wide",
    "plugin.modMain.look", "plugin.modMain.offset", "plugin.modMain.io-params.group-names",
};

// An instance with a parameter interface, and an editor tree on it: "ui"
// with the client connector, "interface-client", the windows' shared data,
// owners and bridges; the window "win" and the root view "main".
class UIParamTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        registerWithSharedRoot(
            {classEntry<viewtest::CTestView>("test:view"), classEntry<viewtest::CTestWindow>("test:window"),
             classEntry<CRoleOwner>("test:role-owner"), classEntry<CIndexedView>("test:indexed-view"),
             classEntry<CGroupSelectorStandIn>("test:group-selector"), classEntry<CValueWatcher>("test:value-watcher")},
            [](CObject* shared) { buildDefinitions(shared, addParams, "Front,Rear,Wide"); });
        CLinkFixture::SetUp();
        collector = buildInstance(plugin, "QLUP", kParamNames);
        ui = openEditorTree(&editorRoot);
        client = openClient(ui);
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        makeChild(editorRoot, "test:window", "win");
        mainView = makeChild(editorRoot, "test:view", "main", {{"is-root-view", "true"}, {"window", "win"}});
        drain();
    }

    // Delivers what the audio side queued for the editor.
    void drain() { loop.advance(0.05); }

    CParamBridge* bridge(const char* name, const char* param) {
        return static_cast<CParamBridge*>(
            makeChild(ui, "ui:param-bridge", name, {{"param", param}, {"interface-client", "ui.interface-client"}}));
    }
    CRoleOwner* roleOwner(const char* name = "owner") {
        return static_cast<CRoleOwner*>(makeChild(ui, "test:role-owner", name));
    }
    CUIParam* param(CObject* owner, const char* name,
                    std::initializer_list<std::pair<const char*, const char*>> attrs = {}) {
        return static_cast<CUIParam*>(makeChild(owner, "ui:ui-param", name, attrs));
    }
    // The error of creating a UI parameter.
    static std::string paramError(CObject* owner, std::initializer_list<std::pair<const char*, const char*>> attrs) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CUIParam* p = nullptr;
        return takeAll(owner->createChild(&p, "ui:ui-param", "bad", false, &map));
    }
    static std::string set(CObject* o, const char* name, const char* text) {
        return takeAll(o->setAttribute(CString(name), CString(text), true));
    }
    static CAttrMap change(int32_t group, int32_t first, int32_t count, bool replacing) {
        CAttrMap a;
        a.setInt("group", group);
        a.setInt("element-offset", first);
        a.setInt("element-count", count);
        a.findOrAdd("is-replacing")->setBool(replacing);
        return a;
    }
    static std::string paramChange(CUIParam* p, int32_t group, int32_t first, int32_t count, bool replacing) {
        CAttrMap a = change(group, first, count, replacing);
        return takeAll(p->runEvent("param-change", &a));
    }
    static CUIParamValues values(double a, double b = 0.0, double c = 0.0, double d = 0.0) {
        CUIParamValues v;
        v[0] = a;
        v[1] = b;
        v[2] = c;
        v[3] = d;
        return v;
    }
    // The instance's value of a parameter "plugin.modMain.<relative>".
    double audioValue(const char* relative, int32_t group, int32_t element, int32_t index = 0) {
        CAudioParam* p = collector->findParam(CString((std::string("plugin.modMain.") + relative).c_str()));
        return p->getStorage().getValue(group, element, index);
    }
    std::vector<std::string> history() const {
        std::vector<std::string> out;
        const CStringArray& h = client->getUndoHistory();
        for (int32_t i = 0; i < h.count(); ++i) out.push_back(utf8(h[i]));
        return out;
    }

    CAudioParamCollector* collector = nullptr;
    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CObject* mainView = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

// ---------------------------------------------------------------------------
// Local bindings

TEST_F(UIParamTest, SharedAttributeValueTextsReadAsNumbers) {
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"is-simple-attr", "true"}});
    struct Case {
        const char* text;
        double plain;
        const char* stored;
    };
    const Case cases[] = {
        {"true", 1.0, "1"}, {"false", 0.0, "0"}, {"0.25", 0.25, "0.25"}, {"loud", 0.0, "loud"}, {"", 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(set(p, "shared-attribute-value", c.text), "");
        EXPECT_EQ(utf8(p->getTextValue()), c.stored);
        EXPECT_DOUBLE_EQ(p->getValues(0)[0], c.plain);
        CString text;
        p->getValueText(0, text);
        EXPECT_EQ(utf8(text), c.stored);
    }
}

TEST_F(UIParamTest, SimpleValuesScaleOverTheirRange) {
    CRoleOwner* owner = roleOwner();
    struct Case {
        const char *min, *max, *text;
        double normalized;
    };
    const Case cases[] = {
        {"0.4", "1", "0.7000", 0.5}, {"0.5", "0.5", "0.8", 0.0}, {"0", "1", "3", 1.0},
        {"0", "1", "-3", 0.0},       {"1", "0", "0.25", 0.75},   {"-10", "10", "x", 0.5},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.min) + ".." + c.max + " " + c.text);
        CUIParam* p = param(owner, ("p" + std::to_string(n++)).c_str(),
                            {{"is-simple-attr", "true"}, {"simple-min-value", c.min}, {"simple-max-value", c.max}});
        ASSERT_EQ(set(p, "shared-attribute-value", c.text), "");
        EXPECT_DOUBLE_EQ(p->getNormalizedValues(0)[0], c.normalized);
        EXPECT_EQ(p->getValueCount(), 1);
        EXPECT_EQ(p->getElementCount(), 1);
        EXPECT_DOUBLE_EQ(p->getMaxValue(0), 1.0);
    }
}

TEST_F(UIParamTest, LocalWritesStoreFourDecimalsAndTellTheirListeners) {
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param",
                        {{"is-simple-attr", "true"},
                         {"simple-min-value", "-10"},
                         {"simple-max-value", "10"},
                         {"simple-def-value", "2.5"}});
    auto* watcher = static_cast<CValueWatcher*>(makeChild(ui, "test:value-watcher", "watcher"));
    watcher->listenObject(p->getFullName(), "value-changed", "on-value-changed");
    struct Case {
        double position;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.0000"},  {0.75, "5.0000"},   {0.438272, "-1.2346"},
        {1.5, "10.0000"}, {-1.0, "-10.0000"}, {0.500001, "0.0000"},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p->setNormalizedValues(0, -1, values(c.position));
        EXPECT_EQ(utf8(p->getTextValue()), c.text);
        EXPECT_EQ(utf8(p->getAttrString("shared-attribute-value")), c.text);
        EXPECT_EQ(watcher->count, ++expected);
    }
    // The default is a plain value of the range: 2.5 is the position 0.625.
    p->resetToDefault(0, true, false);
    EXPECT_EQ(utf8(p->getTextValue()), "2.5000");
    // Text goes in unchanged.
    p->setValueText(0, CString("7.25"));
    EXPECT_DOUBLE_EQ(p->getValues(0)[0], 7.25);
}

TEST_F(UIParamTest, AParameterWithoutBindingIsInactiveAndReadsZeros) {
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"element", "2"}});
    EXPECT_FALSE(p->updateActivity());
    const CUIParamValues v = p->getValues(0);
    for (int i = 0; i < CUIParamValues::kCount; ++i) EXPECT_EQ(v[i], 0.0);
    EXPECT_EQ(p->getNormalizedValues(1)[0], 0.0);
    EXPECT_EQ(p->getValueCount(), 0);
    EXPECT_EQ(p->getElementCount(), 0);
    EXPECT_EQ(p->getDataItem(0, 0), nullptr);
    EXPECT_EQ(p->getDefaultNormalizedValue(0, 0), 0.0);
    CString text("x");
    p->getValueText(0, text);
    EXPECT_TRUE(text.isEmpty());
    p->setValues(0, -1, values(3.0));
    p->resetToDefault(0, true, false);
    EXPECT_TRUE(p->getTextValue().isEmpty());
    // Registered, then one full update; never an activity notice.
    EXPECT_EQ(owner->journal, (Journal{"register ui-param", "update ui-param 0 0"}));
}

TEST_F(UIParamTest, InitFailsForAWrongOwnerOrAMissingTarget) {
    CObject* plain = makeChild(ui, "core:object", "plain");
    CRoleOwner* owner = roleOwner();
    EXPECT_NE(paramError(plain, {{"is-simple-attr", "true"}}).find("Parent object does not support ui-param."),
              std::string::npos);
    EXPECT_NE(paramError(owner, {{"shared-attribute", "^plain"}}).find("Invalid parameter shared attribute '^plain'."),
              std::string::npos);
    EXPECT_NE(paramError(owner, {{"bridge", "ui.nothing"}}).find("non-existent object"), std::string::npos);
    EXPECT_NE(paramError(owner, {{"bridge", "ui.plain"}}).find("incompatible type"), std::string::npos);
    EXPECT_NE(paramError(owner, {{"group-selector", "ui.plain"}}).find("incompatible type"), std::string::npos);
}

TEST_F(UIParamTest, ASharedAttributeBindingWritesThroughItsStore) {
    auto* shared = static_cast<CSharedAttribute*>(makeChild(
        ui, "core:shared-attribute", "zoom",
        {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", "ui-param-zoom"}, {"def-value", "0.3"}}));
    CRoleOwner* owner = roleOwner();
    CUIParam* p =
        param(owner, "ui-param", {{"shared-attribute", "ui.zoom"}, {"shared-attribute-value", "{*/ui.zoom value}"}});
    // Active from init on, without a first read.
    ASSERT_GE(owner->journal.size(), 2u);
    EXPECT_EQ(owner->journal[0], "register ui-param");
    EXPECT_EQ(owner->journal[1], "activate ui-param");
    EXPECT_EQ(p->getSharedAttribute(), shared);
    EXPECT_DOUBLE_EQ(p->getValues(0)[0], 0.3);
    const auto stored = [&] { return utf8(appDataReadString(shared->getStore(), shared->getKey(), "none")); };

    // A write goes to the store; the value comes back through the attribute.
    p->setNormalizedValues(0, -1, values(0.75));
    EXPECT_EQ(stored(), "0.7500");
    drain();
    EXPECT_EQ(utf8(p->getTextValue()), "0.7500");
    EXPECT_DOUBLE_EQ(p->getValues(0)[0], 0.75);
    p->setValueText(0, CString("1.5"));
    EXPECT_EQ(stored(), "1.5");

    // The reset writes the attribute's "def-value"; a bridge is not read.
    p->resetToDefault(0, true, false);
    EXPECT_EQ(stored(), "0.3000");
    drain();
    EXPECT_DOUBLE_EQ(p->getValues(0)[0], 0.3);
    EXPECT_EQ(set(p, "bridge", "ui.zoom"), "");
    EXPECT_EQ(p->getBridge(), nullptr);
}

// ---------------------------------------------------------------------------
// Update dispatch and batches

TEST_F(UIParamTest, ChangeEventsReachTheOwnerByGroup) {
    struct Case {
        const char* anyGroup;
        int32_t group, first, count;
        bool replacing;
        const char* expected;  // nullptr: ignored
    };
    const Case cases[] = {
        {"false", 0, 2, 3, false, "update ui-param 2 3"},
        {"false", 0, 2, 3, true, "update ui-param 2 0"},
        {"false", 1, 2, 3, false, nullptr},
        {"true", 1, 2, 3, false, "update ui-param 2 3"},
        {"false", CUIParam::kAllGroups, 0, 3, true, "update ui-param 0 0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        CRoleOwner* owner = roleOwner(("owner" + std::to_string(n++)).c_str());
        CUIParam* p = param(owner, "ui-param", {{"is-simple-attr", "true"}, {"is-update-on-any-group", c.anyGroup}});
        owner->journal.clear();
        EXPECT_EQ(paramChange(p, c.group, c.first, c.count, c.replacing), "");
        if (c.expected)
            EXPECT_EQ(owner->journal, (Journal{"activate ui-param", c.expected}));
        else
            EXPECT_TRUE(owner->journal.empty());
    }
}

TEST_F(UIParamTest, BatchesFlushOncePerRunOfElements) {
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"is-simple-attr", "true"}});
    p->updateActivity();
    owner->journal.clear();

    p->beginUpdateBatch();
    for (int32_t e : {8, 4, 3, 5, 4}) EXPECT_EQ(paramChange(p, 0, e, 1, false), "");
    EXPECT_TRUE(owner->journal.empty());
    EXPECT_EQ(takeAll(p->flushPendingUpdates()), "");
    EXPECT_EQ(owner->journal, (Journal{"update ui-param 3 3", "update ui-param 8 1"}));

    // Any all-elements change makes the batch one full update.
    owner->journal.clear();
    p->beginUpdateBatch();
    EXPECT_EQ(paramChange(p, 0, 1, 2, false), "");
    EXPECT_EQ(set(p, "shared-attribute-value", "0.5"), "");
    EXPECT_EQ(paramChange(p, 0, 6, 1, false), "");
    EXPECT_EQ(takeAll(p->flushPendingUpdates()), "");
    EXPECT_EQ(owner->journal, (Journal{"update ui-param 0 0"}));

    // A closed batch flushes nothing; an owner error ends the walk.
    owner->journal.clear();
    EXPECT_EQ(takeAll(p->flushPendingUpdates()), "");
    EXPECT_TRUE(owner->journal.empty());
    owner->failUpdates = true;
    p->beginUpdateBatch();
    for (int32_t e : {1, 5}) EXPECT_EQ(paramChange(p, 0, e, 1, false), "");
    const std::string error = takeAll(p->flushPendingUpdates());
    EXPECT_NE(error.find("update refused"), std::string::npos);
    EXPECT_NE(error.find("CUIParam"), std::string::npos);
    EXPECT_EQ(owner->journal, (Journal{"update ui-param 1 1"}));
    EXPECT_FALSE(p->isBatching());
}

TEST_F(UIParamTest, ANewElementGivesTheOwnerAFullUpdate) {
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"is-simple-attr", "true"}, {"element", "2"}});
    owner->journal.clear();
    EXPECT_EQ(set(p, "element", "2"), "");
    EXPECT_TRUE(owner->journal.empty());
    EXPECT_EQ(set(p, "element", "4"), "");
    EXPECT_EQ(p->getElement(), 4);
    EXPECT_EQ(owner->journal, (Journal{"update ui-param 0 0"}));
}

// ---------------------------------------------------------------------------
// Group selectors

TEST_F(UIParamTest, TheCurrentGroupFollowsTheSelectorOrStaysFixed) {
    auto* selector =
        static_cast<CGroupSelectorStandIn*>(makeChild(ui, "test:group-selector", "groupsel", {{"selected", "1"}}));
    CRoleOwner* owner = roleOwner();
    CUIParam* following = param(owner, "following", {{"is-simple-attr", "true"}, {"group-selector", "ui.groupsel"}});
    CUIParam* fixed = param(owner, "fixed", {{"is-simple-attr", "true"}, {"group-selector", "2"}});
    EXPECT_EQ(following->getGroup(), 1);
    EXPECT_EQ(fixed->getGroup(), 2);
    following->updateActivity();
    fixed->updateActivity();

    owner->journal.clear();
    EXPECT_EQ(takeAll(selector->select(3)), "");
    EXPECT_EQ(following->getGroup(), 3);
    EXPECT_EQ(fixed->getGroup(), 2);
    EXPECT_EQ(owner->journal, (Journal{"update following 0 0"}));
    // The same group again changes nothing.
    owner->journal.clear();
    EXPECT_EQ(takeAll(selector->select(3)), "");
    EXPECT_TRUE(owner->journal.empty());
    // Change events follow the current group.
    EXPECT_EQ(paramChange(following, 1, 0, 1, false), "");
    EXPECT_EQ(paramChange(following, 3, 0, 1, false), "");
    EXPECT_EQ(owner->journal, (Journal{"update following 0 1"}));
    // No selector: group 0.
    EXPECT_EQ(param(owner, "plain", {{"is-simple-attr", "true"}})->getGroup(), 0);
}

// ---------------------------------------------------------------------------
// Indexed owners

TEST_F(UIParamTest, AnIndexedOwnerIsActiveOnceItsRequiredParametersAre) {
    auto* view = static_cast<CIndexedView*>(
        makeChild(mainView, "test:indexed-view", "view", {{"required", "p0"}, {"optional", "p1"}}));
    EXPECT_EQ(view->getDeclarationCount(), 2);
    // Only the optional one: the required declaration is absent.
    param(view, "p1", {{"is-simple-attr", "true"}});
    EXPECT_FALSE(view->isUIParamActive());
    EXPECT_TRUE(view->isDisabled);
    EXPECT_TRUE(view->journal.empty());

    CUIParam* p0 = param(view, "p0", {{"is-simple-attr", "true"}});
    EXPECT_TRUE(view->isUIParamActive());
    EXPECT_FALSE(view->isDisabled);
    EXPECT_EQ(view->journal, (Journal{"active", "indexed 0 p0 0 0"}));
    EXPECT_EQ(view->getDeclaration(0)->param, p0);

    // Updates come by declaration index; one that matches none is ignored.
    CUIParam* stray = param(view, "stray", {{"is-simple-attr", "true"}});
    view->journal.clear();
    EXPECT_EQ(paramChange(static_cast<CUIParam*>(view->findChild("p1")), 0, 2, 1, false), "");
    EXPECT_EQ(paramChange(stray, 0, 2, 1, false), "");
    EXPECT_EQ(view->journal, (Journal{"indexed 1 p1 2 1"}));
}

TEST_F(UIParamTest, MissingOrInactiveRequiredParametersDisableTheView) {
    struct Case {
        const char* label;
        const char* required;
        const char* tolerate;
        const char* isDisabled;
        bool active, disabled;
    };
    const Case cases[] = {
        {"never registers", "p0 absent", "false", "false", false, true},
        {"absence tolerated", "p0 absent", "true", "false", true, false},
        {"inactive parameter", "p0 unbound", "true", "false", false, true},
        {"same name twice", "p0 p0", "false", "false", false, true},
        {"view disabled itself", "p0", "false", "true", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* view = static_cast<CIndexedView*>(
            makeChild(mainView, "test:indexed-view", ("view" + std::to_string(n++)).c_str(),
                      {{"required", c.required}, {"tolerate-absent", c.tolerate}, {"is-disabled", c.isDisabled}}));
        param(view, "p0", {{"is-simple-attr", "true"}});
        param(view, "unbound");
        EXPECT_EQ(view->isUIParamActive(), c.active);
        EXPECT_EQ(view->isDisabled, c.disabled);
    }
}

TEST_F(UIParamTest, ADestroyedRequiredParameterDisablesTheOwner) {
    auto* view = static_cast<CIndexedView*>(
        makeChild(mainView, "test:indexed-view", "view", {{"required", "p0"}, {"optional", "p1"}}));
    CUIParam* p0 = param(view, "p0", {{"is-simple-attr", "true"}});
    CUIParam* p1 = param(view, "p1", {{"is-simple-attr", "true"}});
    ASSERT_TRUE(view->isUIParamActive());
    // The optional one changes nothing.
    view->journal.clear();
    p1->destroy();
    EXPECT_TRUE(view->journal.empty());
    EXPECT_FALSE(view->isDisabled);
    p0->destroy();
    EXPECT_EQ(view->getDeclaration(0)->param, nullptr);
    EXPECT_FALSE(view->isUIParamActive());
    EXPECT_TRUE(view->isDisabled);
    EXPECT_EQ(view->journal, (Journal{"inactive"}));
}

TEST_F(UIParamTest, ADebuggedOwnerLogsItsDeclarationsAndDecisions) {
    qeltest::CLogCapture log;
    auto* view = static_cast<CIndexedView*>(
        makeChild(mainView, "test:indexed-view", "view", {{"required", "p0"}, {"debug-params", "true"}}));
    param(view, "stray", {{"is-simple-attr", "true"}});
    param(view, "p0");
    const std::string name = utf8(view->getFullName());
    const std::string p0 = name + ".p0";
    for (const std::string& line : {
             "registerUIParam 0 .p0 // " + name,
             "performRegisterUIParam NOT HANDLED " + name + ".stray // " + name,
             "param .p0 is absent or inactive // " + name,
             "param " + p0 + " is inactive // " + name,
             "checkUIParamActivity active=0 disable=1 // " + name,
         })
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_TRUE(log.contains("performRegisterUIParam 0 .p0 0x"));
    // Without the flag nothing is written.
    log.lines.clear();
    makeChild(mainView, "test:indexed-view", "quiet", {{"required", "p0"}});
    EXPECT_TRUE(log.lines.empty());
}

// ---------------------------------------------------------------------------
// Bridge binding, against the parameter interface of an instance

TEST_F(UIParamTest, BeforeTheInformationArrivesTheParameterIsInactive) {
    CRoleOwner* owner = roleOwner();
    bridge("gain-bridge", "plugin.modMain.gain");
    CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.gain-bridge"}});
    EXPECT_EQ(owner->journal, (Journal{"register ui-param", "deactivate ui-param", "update ui-param 0 0"}));
    EXPECT_FALSE(p->isActive());
    EXPECT_EQ(p->getValues(0)[0], 0.0);
    EXPECT_EQ(p->getValueCount(), 0);

    owner->journal.clear();
    drain();
    ASSERT_GE(owner->journal.size(), 2u);
    EXPECT_EQ(owner->journal[0], "activate ui-param");
    EXPECT_EQ(owner->journal[1].rfind("update ui-param 0 ", 0), 0u) << owner->journal[1];
    EXPECT_TRUE(p->isActive());
    EXPECT_DOUBLE_EQ(p->getValues(0)[0], 1.0);
    EXPECT_EQ(p->getValueCount(), 1);
    EXPECT_DOUBLE_EQ(p->getMaxValue(0), 10.0);
}

// A sibling's update finds the first parameter turned inactive during the
// walk: the owner hears it once.
TEST_F(UIParamTest, AParameterFlippingDuringTheCheckIsToldOnce) {
    CParamBridge* gain = bridge("gain-bridge", "plugin.modMain.gain");
    bridge("band-bridge", "plugin.modMain.band");
    drain();
    // A view tree under "ui": the parameters hear their bridges through its
    // event bridge.
    makeChild(ui, "test:window", "win");
    CObject* root = makeChild(ui, "test:view", "main", {{"is-root-view", "true"}, {"window", "ui.win"}});
    auto* view = static_cast<CIndexedView*>(makeChild(root, "test:indexed-view", "view", {{"required", "p0 p1"}}));
    CUIParam* p0 = param(view, "p0", {{"bridge", "ui.gain-bridge"}});
    CUIParam* p1 = param(view, "p1", {{"bridge", "ui.band-bridge"}});
    ASSERT_TRUE(view->isUIParamActive());
    view->journal.clear();

    // The audio side withdraws the information.
    const linktest::Bytes absent = linktest::Bytes().i32(0);
    CParamMessageReader reader;
    reader.point(reinterpret_cast<const uint8_t*>(absent.s.data()), static_cast<int32_t>(absent.s.size()), 0);
    ASSERT_EQ(takeAll(gain->onParamInfo(reader)), "");
    p1->setValues(0, -1, values(50.0));
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 0), 50.0);
    EXPECT_EQ(view->journal, (Journal{"inactive"}));
    EXPECT_FALSE(view->isUIParamActive());
    EXPECT_TRUE(view->isDisabled);

    // Reading p0 again changes nothing more.
    EXPECT_EQ(p0->getValues(0)[0], 0.0);
    EXPECT_EQ(view->journal, (Journal{"inactive"}));
}

TEST_F(UIParamTest, OffsetsAndGroupsAddressTheBridgedElements) {
    bridge("band-bridge", "plugin.modMain.band");
    drain();
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.band-bridge"}, {"element", "1"}});
    ASSERT_TRUE(p->isActive());
    // Element 1 at offset 1 is element 2 of the defaults "10 1,20 2,30 3".
    CUIParamValues v = p->getValues(1);
    EXPECT_DOUBLE_EQ(v[0], 30.0);
    EXPECT_DOUBLE_EQ(v[1], 3.0);
    EXPECT_EQ(v[2], 0.0);
    EXPECT_EQ(v[3], 0.0);

    p->setValues(1, 1, values(55.0, 9.0));
    EXPECT_DOUBLE_EQ(audioValue("band", 1, 2, 0), 55.0);
    EXPECT_DOUBLE_EQ(audioValue("band", 1, 2, 1), 5.0);  // clamped to the maximum
    EXPECT_DOUBLE_EQ(p->getValues(1, 1)[0], 55.0);
    EXPECT_DOUBLE_EQ(p->getValues(1, -1)[0], 30.0);  // the current group is 0
    EXPECT_DOUBLE_EQ(p->getNormalizedValues(1, 1)[0], 0.55);

    CString text;
    p->getValueText(0, text, -3, 1, 0);
    EXPECT_EQ(utf8(text), "20.00");
    p->setValueText(0, CString("42"), 1);
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 1, 1), 5.0);
    p->setValueText(0, CString("-2.5"), 1);
    EXPECT_DOUBLE_EQ(p->getValues(0)[1], -2.5);
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 1, 1), -2.5);
}

// A text parameter read as a number over -42..42: texts that are no number
// read as 0; writes are clamped and stored as text with one decimal, a
// gesture of writes as one undo step.
TEST_F(UIParamTest, ATextNumberReadsTheNumberInTheTextAndWritesItBack) {
    bridge("offset-bridge", "plugin.modMain.offset");
    drain();
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param",
                        {{"bridge", "ui.offset-bridge"},
                         {"is-text-number", "true"},
                         {"simple-min-value", "-42"},
                         {"simple-max-value", "42"}});
    CUIParam* plain = param(owner, "plain", {{"bridge", "ui.offset-bridge"}});
    ASSERT_TRUE(p->isActive());
    const auto text = [&](int32_t element) {
        CString t;
        plain->getValueText(element, t);
        return utf8(t);
    };
    EXPECT_EQ(p->getMinValue(0), -42.0);
    EXPECT_EQ(p->getMaxValue(0), 42.0);

    // Defaults "0,5,x".
    const struct {
        int32_t element;
        double value;
    } reads[] = {{0, 0.0}, {1, 5.0}, {2, 0.0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.element);
        EXPECT_DOUBLE_EQ(p->getValues(r.element)[0], r.value);
        EXPECT_DOUBLE_EQ(p->getNormalizedValues(r.element)[0], (r.value + 42.0) / 84.0);
        EXPECT_DOUBLE_EQ(p->getDefaultValue(r.element, 0), r.value);
        EXPECT_DOUBLE_EQ(p->getDefaultNormalizedValue(r.element, 0), (r.value + 42.0) / 84.0);
    }

    const struct {
        bool normalized;
        double value;
        const char* text;
    } writes[] = {
        {true, 0.75, "21.0"}, {true, 0.0, "-42.0"},   {true, 1.5, "42.0"},      {false, -3.14159, "-3.1"},
        {false, 0.25, "0.3"}, {false, 100.0, "42.0"}, {false, -100.0, "-42.0"}, {false, NAN, "-42.0"},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.text);
        if (w.normalized)
            p->setNormalizedValues(1, -1, values(w.value));
        else
            p->setValues(1, -1, values(w.value));
        drain();
        EXPECT_EQ(text(1), w.text);
        EXPECT_EQ(text(0), "0");
        EXPECT_DOUBLE_EQ(p->getValues(1)[0], std::stod(w.text));
    }
    // Several elements at once.
    const CUIParamValues records[] = {values(0.5), values(0.25)};
    p->setNormalizedElements(1, 2, records, false);
    drain();
    EXPECT_EQ(text(1), "0.0");
    EXPECT_EQ(text(2), "-21.0");

    // A gesture of several writes is one undo step.
    const size_t steps = history().size();
    p->beginEdit();
    for (double v : {0.6, 0.7, 0.8}) p->setNormalizedValues(0, -1, values(v));
    p->endEdit();
    drain();
    EXPECT_EQ(text(0), "25.2");
    EXPECT_EQ(history().size(), steps + 1);
}

TEST_F(UIParamTest, OnlyFourValuesGoThroughAUIParameter) {
    bridge("wide-bridge", "plugin.modMain.wide");
    drain();
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.wide-bridge"}});
    EXPECT_EQ(p->getValueCount(), 6);
    const CUIParamValues v = p->getValues(0);
    for (int i = 0; i < CUIParamValues::kCount; ++i) EXPECT_DOUBLE_EQ(v[i], i + 1.0);
    p->setValues(0, -1, values(8.0, 7.0, 6.0, 5.0));
    const double expected[] = {8.0, 7.0, 6.0, 5.0, 5.0, 6.0};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(audioValue("wide", 0, 0, i), expected[i]) << i;
}

TEST_F(UIParamTest, AGestureBecomesOneUndoStepOnlyWhenSomethingIsWritten) {
    bridge("gain-bridge", "plugin.modMain.gain");
    drain();
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.gain-bridge"}});
    const std::vector<std::string> before = history();

    // Press and release without a write: no step.
    p->beginEdit();
    p->endEdit();
    drain();
    EXPECT_EQ(history(), before);

    // Nested gestures: only the outermost pair opens and submits one step.
    p->beginEdit();
    p->beginEdit();
    p->setNormalizedValues(0, -1, values(0.2));
    p->endEdit();
    EXPECT_EQ(p->getEditDepth(), 1);
    drain();
    EXPECT_EQ(history(), before);
    p->setNormalizedValues(0, -1, values(0.3));
    p->endEdit();
    drain();
    EXPECT_DOUBLE_EQ(audioValue("gain", 0, 0), 3.0);
    std::vector<std::string> after = history();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "Gain change (Front)");

    // A step kept for someone else is not submitted here.
    p->beginEdit(false, -1, nullptr, true);
    p->setNormalizedValues(0, -1, values(0.4));
    p->endEdit(true);
    p->endEdit();  // unmatched: nothing
    drain();
    EXPECT_EQ(history().size(), after.size());
    EXPECT_EQ(p->getEditDepth(), 0);
}

TEST_F(UIParamTest, GroupCopiesAndResetsGoThroughTheBridge) {
    bridge("band-bridge", "plugin.modMain.band");
    drain();
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.band-bridge"}});
    p->setValues(4, -1, values(70.0, -4.0));
    ASSERT_EQ(p->getElementCount(), 5);
    const size_t steps = history().size();

    p->copyToGroup(0);  // the current group: nothing
    p->copyToGroup(2);
    drain();
    EXPECT_EQ(p->getElementCount(2), 5);
    EXPECT_DOUBLE_EQ(audioValue("band", 2, 4, 0), 70.0);
    EXPECT_DOUBLE_EQ(audioValue("band", 2, 4, 1), -4.0);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back(), "Band change (Wide)");

    p->resetToDefault(4, true, false);
    drain();
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 4, 0), 10.0);
    EXPECT_DOUBLE_EQ(p->getValues(4)[0], 10.0);
}

TEST_F(UIParamTest, ASingleGroupParameterHearsEveryGroup) {
    bridge("look-bridge", "plugin.modMain.look");
    drain();
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.look-bridge"}, {"group-selector", "3"}});
    owner->journal.clear();
    EXPECT_EQ(paramChange(p, 1, 0, 1, false), "");
    EXPECT_EQ(owner->journal, (Journal{"update ui-param 0 1"}));
    p->setValues(0, -1, values(3.0));
    EXPECT_DOUBLE_EQ(audioValue("look", 0, 0), 3.0);
    EXPECT_DOUBLE_EQ(p->getValues(0)[0], 3.0);
}

// An owner error on rebinding leaves the parameter hearing its new bridge.
TEST_F(UIParamTest, AnotherBridgeMovesListeningAndActivity) {
    bridge("gain-bridge", "plugin.modMain.gain");
    drain();
    for (const bool ownerFails : {false, true}) {
        SCOPED_TRACE(ownerFails ? "owner fails" : "owner takes the update");
        const std::string late = ownerFails ? "late-bridge2" : "late-bridge";
        bridge(late.c_str(), "plugin.modMain.look");
        CRoleOwner* owner = roleOwner(ownerFails ? "owner2" : "owner");
        CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.gain-bridge"}});
        ASSERT_TRUE(p->isActive());
        owner->journal.clear();
        owner->failUpdates = ownerFails;
        const std::string error = set(p, "bridge", ("ui." + late).c_str());
        EXPECT_EQ(error.find("update refused") != std::string::npos, ownerFails) << error;
        EXPECT_EQ(owner->journal, (Journal{"deactivate ui-param", "update ui-param 0 0"}));
        EXPECT_FALSE(p->isActive());
        owner->failUpdates = false;
        owner->journal.clear();
        drain();
        ASSERT_FALSE(owner->journal.empty());
        EXPECT_EQ(owner->journal[0], "activate ui-param");
        EXPECT_DOUBLE_EQ(p->getValues(0)[0], 2.0);
        EXPECT_NE(set(p, "bridge", "ui.nothing"), "");
    }
}

TEST_F(UIParamTest, ADestroyedBridgeLeavesItsParametersInactive) {
    CParamBridge* b = bridge("band-bridge", "plugin.modMain.band");
    drain();
    CRoleOwner* owner = roleOwner();
    CUIParam* p = param(owner, "ui-param", {{"bridge", "ui.band-bridge"}});
    ASSERT_TRUE(p->isActive());
    owner->journal.clear();
    b->destroy();
    EXPECT_EQ(p->getBridge(), nullptr);
    EXPECT_EQ(p->getValues(0)[0], 0.0);
    EXPECT_EQ(p->getValueCount(), 0);
    EXPECT_EQ(p->getDefaultValue(0, 0), 0.0);
    EXPECT_EQ(owner->journal, (Journal{"deactivate ui-param"}));
    p->beginEdit();
    p->setValues(0, -1, values(40.0));
    p->endEdit();
    p->resetToDefault(0, true, false);
    p->copyToGroup(1);
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 0), 10.0);

    // A new bridge of that name is found again.
    bridge("band-bridge", "plugin.modMain.band");
    drain();
    EXPECT_TRUE(p->isActive());
    EXPECT_DOUBLE_EQ(p->getValues(0)[0], 10.0);
}

}  // namespace

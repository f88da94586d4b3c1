// The window object on the headless window service: its handler table,
// opening, window kinds, scales, placement, stored positions, the pointer and
// closing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CClassRegistry.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"

using namespace viewtest;
using platform::CHeadlessWindowSystem;
using platform::CScreenArea;
using platform::CWindowParams;

namespace {

// "test:renderer-closer": records what it is asked to close.
class CRecordingCloser : public CWindowCloserBase {
public:
    // The fixed id 7 turns up again in "run 7", which shows that the renderer hands the id it got
    // here on to `runQueue`.
    int32_t createQueue(const CString& windowName) override {
        journal().push_back("queue " + utf8(windowName));
        return 7;
    }
    void addToQueue(int32_t, const CString& rootViewName) override { journal().push_back("add " + utf8(rootViewName)); }
    CErrorTrace* runQueue(int32_t queueId) override {
        journal().push_back("run " + std::to_string(queueId));
        return nullptr;
    }
};

// "test:stuck-renderer": its popup position check fails while isFailing.
class CStuckRenderer : public CWindowRenderer {
public:
    // A popup's opening runs this check once, so the error makes the opening fail halfway. With
    // `isFailing` cleared, the renderer behaves like its base class.
    CErrorTrace* onPopupPositionTimer() override {
        if (isFailing) return QEL_ERROR("Opener window lost.");
        return CWindowRenderer::onPopupPositionTimer();
    }
    bool isFailing = true;
};

using Pairs = std::vector<std::pair<const char*, const char*>>;

// What `build` needs for one window. The attribute lists are written over the defaults `build`
// sets, so a test names just what differs: a plain description gives a 200 x 100 window aligned
// "bottom".
struct CWindowDesc {
    const char* width = "200";
    const char* height = "100";
    Pairs rootAttrs = {};
    Pairs rendererAttrs = {};
    const char* rendererClass = "ui:window-renderer";
};

// A tool window whose place is stored (its parent: storingParent), 60 x 30, opening at (300, 320).
const CWindowDesc kStoringTool{
    "60",
    "30",
    {{"is-window-position-stored", "true"}, {"window-position-id", "tool"}, {"window-x", "300"}, {"window-y", "320"}}};

// Runs the renderer against a headless window service that each test owns. `build` makes a root
// view with its renderer; tests then send events with `event`, change attributes with `set`, and
// compare the renderer's own values with what the service holds, read through `params`. Work sent
// through the bridge waits in a queue until a test calls `deliver`, so the state before and after
// it can both be checked.
class WindowRendererTest : public ViewTreeTest {
protected:
    // Timers and posted work run only when a test pumps the loop.
    static void SetUpTestSuite() { viewtest::installSuiteLoop(); }
    static void TearDownTestSuite() { viewtest::removeSuiteLoop(); }

    void SetUp() override {
        ensureViewTestSetup();
        // The initialiser of a local static runs once per process, so the tags are registered by
        // the first test and found by the later ones.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:renderer-closer", createObjectOf<CRecordingCloser>, &CObject::registerHandlers},
                {"test:stuck-renderer", createObjectOf<CStuckRenderer>, &CWindowRenderer::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        qeltest::usePrivatePrefsFolder("tesk-window-renderer");
        // The journal is shared by the test classes, so entries of an earlier test are dropped.
        journal().clear();
        // The service and its screen have to be in place before a window opens. Tests that do not
        // set screens of their own rely on these 1600 x 1000 units when a position is kept on the
        // screen.
        platform::windowSystemSetService(&system);
        system.setScreens({CScreenArea{0, 0, 1600, 1000}});
        root = new CObject();
        root->initRoot(new CNotifyServer());
        bridge = new CQueueBridge(root);
        root->setEventBridge(bridge, platform::threadSelf());
        CObject* ui = make(root, "core:object", "ui");
        shared = static_cast<CWindowSharedData*>(make(ui, "ui:window-shared-data", "window-shared-data"));
        makeTestPalette(ui);
    }
    void TearDown() override {
        // The tree goes while the headless service is still installed, since its windows were made
        // there.
        if (root) root->destroy();
        root = nullptr;
        platform::windowSystemSetService(nullptr);
    }

    // A root view `name` under `owner` with its renderer and timers, built in
    // the order a description is read: the root view's "content-ready" comes
    // once its children exist. The error text of the first failing step.
    std::string build(CObject* owner, const char* name, const CWindowDesc& desc, CWindowRenderer** out = nullptr) {
        CObject* v = nullptr;
        std::string e = takeAll(owner->addChild(&v, CString("ui:view"), CString(name), false));
        if (!e.empty()) return e;
        CAttrMap rootMap;
        rootMap.setText("is-root-view", "true");
        rootMap.setText("is-window-position-storing-enabled", "true");
        rootMap.setText("window-alignment", "bottom");
        rootMap.setText("width", desc.width);
        rootMap.setText("height", desc.height);
        // Comes after the defaults, so an entry of the description replaces the value set above,
        // as "window-alignment" does in the test of an invalid alignment.
        for (const auto& a : desc.rootAttrs) rootMap.setText(a.first, a.second);
        e = takeAll(v->applyAttrMap(rootMap, false));
        if (e.empty()) e = takeAll(v->init());
        // Each step runs just when the one before it succeeded, so `e` keeps the first error.
        if (e.empty()) e = takeAll(v->createChilds());
        if (!e.empty()) return e;

        CObject* r = nullptr;
        e = takeAll(v->addChild(&r, CString(desc.rendererClass), CString("window-renderer"), false));
        if (!e.empty()) return e;
        CAttrMap rendererMap;
        rendererMap.setText("fps", "40");
        rendererMap.setText("timer-tag", "ui:update-timer");
        for (const auto& a : desc.rendererAttrs) rendererMap.setText(a.first, a.second);
        e = takeAll(r->applyAttrMap(rendererMap, false));
        if (e.empty()) e = takeAll(r->init());
        if (e.empty()) e = takeAll(r->createChilds());
        if (!e.empty()) return e;
        // The timers are added between the renderer's `createChilds` and its `initChilds`, so they
        // exist when the root view's `initChilds` opens the window.
        make(r, "ui:update-timer", "auto-click-timer", {{"fps", "40"}});
        make(r, "ui:update-timer", "deactivate-timer", {{"fps", "40"}});
        make(r, "ui:update-timer", "render-timer", {{"fps", "40"}, {"order-asc", "1000"}});
        make(r, "ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}});
        e = takeAll(r->initChilds());
        // Sends the root view's "content-ready", so errors of the opening itself come out of this
        // call.
        if (e.empty()) e = takeAll(v->initChilds());
        // Set even when the opening failed, because some tests go on to examine that renderer.
        // After an earlier return `out` is left as it was.
        if (out) *out = dynamic_cast<CWindowRenderer*>(r);
        return e;
    }
    CWindowRenderer* window(CObject* owner, const char* name, const CWindowDesc& desc = CWindowDesc()) {
        // An error is reported as a test failure under the window's name, but does not stop the
        // test; the renderer is returned as far as it was made.
        CWindowRenderer* w = nullptr;
        EXPECT_EQ(build(owner, name, desc, &w), "") << name;
        return w;
    }
    // The parent window of kStoringTool.
    CWindowRenderer* storingParent() {
        return window(root, "main",
                      {"600", "400", {{"window-x", "100"}, {"window-y", "200"}, {"window-position-id", "m"}}});
    }
    // The main window inside a host window of the headless service.
    CWindowRenderer* embeddedMain(const CWindowDesc& desc = CWindowDesc()) {
        // The host has to exist and its id has to be on the root object before the main window is
        // built, because the opening looks there for a parent. The host stays in `hostWindow`
        // until the fixture is destroyed.
        CWindowParams host;
        host.kind = CWindowParams::Kind::topLevel;
        host.x = 100;
        host.y = 50;
        host.width = 800;
        host.height = 600;
        std::string error;
        hostWindow = system.create(host, nullptr, error);
        EXPECT_TRUE(hostWindow) << error;
        EXPECT_EQ(takeAll(root->setAttrPointer("ParentWindow", reinterpret_cast<void*>(hostWindow->id()), true)), "");
        CWindowDesc s = desc;
        // Replaces the description's renderer attributes instead of adding to them.
        s.rendererAttrs = {{"is-main-window", "true"}};
        return window(root, "main", s);
    }
    CWindowParams params(const CWindowRenderer* w) const {
        // Reads the window as the service holds it, so the result shows what was really applied
        // and not just what the renderer asked for. A window the service does not know fails the
        // test.
        CWindowParams p;
        EXPECT_TRUE(system.find(w->getNativeId(), &p, nullptr, nullptr));
        return p;
    }
    static std::string event(CObject* o, const char* name, Attrs attrs = {}) {
        // The pairs become the event's arguments. The result is the error text, empty on success.
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        return takeAll(o->runEvent(CString(name), &map));
    }
    static CView* rootOf(CWindowRenderer* w) { return w->getRootView(); }

    CHeadlessWindowSystem system;
    // Declared after `system` and therefore destroyed before it, so the host window does not
    // outlive the service that made it.
    std::unique_ptr<platform::CNativeWindow> hostWindow;
    CQueueBridge* bridge = nullptr;
    CWindowSharedData* shared = nullptr;
};

// ---- handler table and init

TEST_F(WindowRendererTest, XAndYShareOneHandlerThatReadsBoth) {
    const CCreatorEntry* entry = findCreator(CString("ui:window-renderer"));
    ASSERT_NE(entry, nullptr);
    const AttrHandler* x = entry->info->attrHandlers.get(CString("x"));
    const AttrHandler* y = entry->info->attrHandlers.get(CString("y"));
    ASSERT_TRUE(x && y);
    // Both names lead to the same handler, which is why setting "x" below also applies a "y" that
    // was merely stored.
    EXPECT_EQ(*x, *y);

    CWindowRenderer* w = window(root, "tool");
    ASSERT_EQ(takeAll(w->setAttrInt("y", 140, false)), "");  // handler not run
    EXPECT_EQ(set(w, "x", "70"), "");
    EXPECT_EQ(w->getRequestedX(), 70);
    EXPECT_EQ(w->getRequestedY(), 140);
    EXPECT_EQ(params(w).x, 70);
    EXPECT_EQ(params(w).y, 140);
}

TEST_F(WindowRendererTest, InitNeedsARootViewWithASectorMap) {
    CObject* loose = make(root, "core:object", "loose");
    // The owner is a plain object without a view, so the search for a root view fails before a
    // sector map is looked for.
    EXPECT_NE(makeError(loose, "ui:window-renderer", "window-renderer").find("Unable to find root view."),
              std::string::npos);

    CView* v = static_cast<CView*>(make(root, "ui:view", "bare", {{"is-root-view", "true"}}));
    ASSERT_NE(v->sectorMap, nullptr);
    // A root view comes with its sector map, so the second error can be reached just by taking the
    // map away. The pointer is nulled so that nothing uses the deleted map afterwards.
    delete v->sectorMap;
    v->sectorMap = nullptr;
    EXPECT_NE(makeError(v, "ui:window-renderer", "window-renderer").find("Unable to find sector map."),
              std::string::npos);
}

TEST_F(WindowRendererTest, InitRegistersTheWindowAndLogsTheOpening) {
    // Has to exist before the window is built, as the line is logged during the opening.
    qeltest::CLogCapture log;
    CWindowRenderer* w = window(root, "tool", {"200", "100", {{"window-x", "30"}, {"window-y", "40"}}});
    EXPECT_TRUE(log.contains("Open window on: "));
    EXPECT_TRUE(log.contains(" // tool.window-renderer"));
    // The root view's "window" attribute holds the renderer's full dotted name, and the shared
    // data counts the same window once.
    EXPECT_EQ(text(rootOf(w), "window"), "tool.window-renderer");
    EXPECT_EQ(shared->windowRendererNames.count(), 1);
    EXPECT_EQ(params(w).x, 30);
    EXPECT_EQ(params(w).y, 40);
}

TEST_F(WindowRendererTest, UpdateWindowScaleKnowsTwoModes) {
    CWindowRenderer* w = window(root, "tool");
    for (const char* mode : {"0", "3", "-1"}) {
        EXPECT_NE(event(w, "update-window-scale", {{"mode", mode}}).find("Invalid mode."), std::string::npos) << mode;
    }
    ASSERT_EQ(takeAll(root->setAttrDouble("VisualScale", 1.5, true)), "");
    // Mode 2 takes the new "VisualScale" over into an open window. The values tried above, 0, 3
    // and -1, are refused with an error instead of being ignored.
    EXPECT_EQ(event(w, "update-window-scale", {{"mode", "2"}}), "");
    EXPECT_EQ(w->getTotalScale(), 1.5);
}

TEST_F(WindowRendererTest, UpdateWindowScaleModeOneStoresOnceThePointerWasSeen) {
    const CString key("winpos-scaled");
    // Empties the key first, so that what is read later was written by this test. An empty value
    // is also ignored as a position when the window opens.
    appDataWriteString(appDataLocal(), key, CString(), nullptr);
    CWindowRenderer* w = window(
        root, "scaled", {"100", "50", {{"is-window-position-stored", "true"}, {"window-position-id", "scaled"}}});
    EXPECT_EQ(set(w, "x", "60"), "");
    EXPECT_EQ(set(w, "y", "25"), "");
    EXPECT_EQ(event(w, "update-window-scale", {{"mode", "1"}}), "");
    // The pointer has not been seen yet, so mode 1 stores nothing. The fallback "none" would
    // appear if the key were missing; the empty text shows that it is still there, unchanged.
    EXPECT_EQ(utf8(appDataReadString(appDataLocal(), key, CString("none"))), "");

    // Marks the pointer as seen. Its own place, (70, 30), is not what gets stored; the window's
    // "60 25" is.
    EXPECT_EQ(event(w, "mouse-move", {{"x", "70"}, {"y", "30"}}), "");
    EXPECT_EQ(event(w, "update-window-scale", {{"mode", "1"}}), "");
    EXPECT_EQ(utf8(appDataReadString(appDataLocal(), key, CString())), "60 25");
    // The position is read when storing, not when the pointer came.
    EXPECT_EQ(set(w, "x", "90"), "");
    EXPECT_EQ(event(w, "update-window-scale", {{"mode", "1"}}), "");
    EXPECT_EQ(utf8(appDataReadString(appDataLocal(), key, CString())), "90 25");
}

// ---- opening

TEST_F(WindowRendererTest, ContentReadyWaitsForARealSize) {
    // "content-ready" comes during the build, but with a width of 0 no window is made. This is a
    // wait and not an error: `window` still expects an empty error text.
    CWindowRenderer* w = window(root, "tool", {"0", "100"});
    EXPECT_FALSE(w->isCreated());
    EXPECT_EQ(system.liveCount(), 0);

    EXPECT_EQ(set(rootOf(w), "width", "240"), "");
    // The new width reaches the view's area in this pass; "content-ready" is then sent by hand to
    // try the opening again.
    EXPECT_EQ(takeAll(rootOf(w)->processViewAreaUpdates()), "");
    EXPECT_EQ(event(w, "content-ready"), "");
    ASSERT_TRUE(w->isCreated());
    bool shown = false;
    CWindowParams p;
    ASSERT_TRUE(system.find(w->getNativeId(), &p, &shown, nullptr));
    EXPECT_EQ(p.width, 240);
    EXPECT_EQ(p.height, 100);
    EXPECT_TRUE(shown);
    EXPECT_EQ(rootOf(w)->sectorMap->columns, 1);

    // A second one only places the window again.
    EXPECT_EQ(event(w, "content-ready"), "");
    EXPECT_EQ(system.liveCount(), 1);
}

TEST_F(WindowRendererTest, AFailedOpeningLeavesNoWindowBehind) {
    struct Case {
        const char* name;
        const char* timerTag;
        const char* rendererClass;
    };
    const Case cases[] = {
        {"empty timer tag", "", "ui:window-renderer"},
        {"unknown timer tag", "ui:no-such-timer", "ui:window-renderer"},
        {"first position check fails", "ui:update-timer", "test:stuck-renderer"},
    };
    for (const Case& c : cases) {
        // All three are popups, because the position check that the third case makes fail belongs
        // to a popup's opening.
        CWindowDesc desc{"120", "60", {{"is-popup-window", "true"}}, {{"timer-tag", c.timerTag}}, c.rendererClass};
        CWindowRenderer* w = nullptr;
        EXPECT_NE(build(root, "menu", desc, &w), "") << c.name;
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_FALSE(w->isCreated()) << c.name;
        EXPECT_EQ(w->getNativeWindow(), nullptr) << c.name;
        // A failed opening does not count as a close, so the same renderer can be opened again.
        EXPECT_FALSE(w->isCloseDone()) << c.name;
        EXPECT_EQ(system.liveCount(), 0) << c.name;

        // Once the cause is gone the next "content-ready" opens cleanly.
        ASSERT_EQ(takeAll(w->setAttribute("timer-tag", "ui:update-timer", false)), "");
        // The cast gives null for the first two cases, whose cause was the timer tag set right
        // above.
        if (auto* stuck = dynamic_cast<CStuckRenderer*>(w)) stuck->isFailing = false;
        EXPECT_EQ(event(w, "content-ready"), "") << c.name;
        ASSERT_TRUE(w->isCreated()) << c.name;
        EXPECT_EQ(system.liveCount(), 1) << c.name;
        // Sent through the service and not to the renderer, so it shows that the second opening
        // connected the window's events again.
        platform::CWindowEvent move;
        move.type = platform::CWindowEvent::Type::pointerMove;
        ASSERT_TRUE(system.send(w->getNativeId(), move)) << c.name;
        EXPECT_TRUE(w->isPointerSeen()) << c.name;

        // Frees the name "menu" for the next case and shows that the window leaves with its tree.
        rootOf(w)->destroy();
        EXPECT_EQ(system.liveCount(), 0) << c.name;
    }
}

// One combination of root view flags with the kind and modality the service must be asked for.
struct KindCase {
    const char* name;
    Pairs rootAttrs;
    CWindowParams::Kind kind;
    bool isModal;
};

TEST_F(WindowRendererTest, WindowKindsFollowTheRootsFlags) {
    // The order of precedence shows in the first case: a window that is both a popup and modal
    // becomes a modal top-level window, not a popup. Without any flag the result is an ordinary
    // top-level window.
    const KindCase cases[] = {
        {"modal popup",
         {{"is-popup-window", "true"}, {"is-modal-window", "true"}},
         CWindowParams::Kind::topLevel,
         true},
        {"helper", {{"is-helper-window", "true"}}, CWindowParams::Kind::popup, false},
        {"popup", {{"is-popup-window", "true"}}, CWindowParams::Kind::popup, false},
        {"dialog", {}, CWindowParams::Kind::topLevel, false},
    };
    CWindowDesc mainDesc;
    mainDesc.rendererAttrs = {{"is-main-window", "true"}};
    CWindowRenderer* main = window(root, "main", mainDesc);
    EXPECT_EQ(params(main).kind, CWindowParams::Kind::topLevel);
    // Without a host the main window has no parent; the windows below it in the tree name the main
    // window as theirs.
    EXPECT_EQ(params(main).parent, 0u);
    int n = 0;
    for (const KindCase& c : cases) {
        // The windows stay open side by side under one root view, so each needs a name of its own.
        const std::string name = "w" + std::to_string(n++);
        CWindowRenderer* w = window(rootOf(main), name.c_str(), {"100", "50", c.rootAttrs});
        ASSERT_TRUE(w && w->isCreated()) << c.name;
        const CWindowParams p = params(w);
        EXPECT_EQ(p.kind, c.kind) << c.name;
        EXPECT_EQ(p.isModal, c.isModal) << c.name;
        EXPECT_EQ(p.parent, main->getNativeId()) << c.name;
    }
}

TEST_F(WindowRendererTest, TheMainWindowIsAChildOfTheHostsWindow) {
    CWindowRenderer* main = embeddedMain({"300", "200"});
    ASSERT_TRUE(main->isCreated());
    EXPECT_TRUE(main->isEmbedded());
    const CWindowParams p = params(main);
    // The "ParentWindow" attribute makes the difference: without it a main window is top-level and
    // has parent 0.
    EXPECT_EQ(p.kind, CWindowParams::Kind::child);
    EXPECT_EQ(p.parent, hostWindow->id());
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.width, 300);
    EXPECT_EQ(p.height, 200);
    EXPECT_EQ(shared->getMainWindow(), main);
    // Inside a host the window is never raised.
    EXPECT_EQ(system.raiseCount(main->getNativeId()), 0);

    // Own windows of an embedded tree are transient for the host's window.
    CWindowRenderer* dialog = window(rootOf(main), "dialog", {"100", "50"});
    EXPECT_EQ(params(dialog).parent, hostWindow->id());
}

TEST_F(WindowRendererTest, AGivenContentWindowIsUsedAndLeftToItsOwner) {
    CWindowParams given;
    given.kind = CWindowParams::Kind::topLevel;
    // Differs from the 320 x 160 of the description, so the size read back later proves that this
    // window was taken and resized, and no second one was made.
    given.width = 10;
    given.height = 10;
    std::string error;
    std::unique_ptr<platform::CNativeWindow> content = system.create(given, nullptr, error);
    ASSERT_TRUE(content);
    // Here the attribute holds a pointer to the native window object, unlike "ParentWindow", which
    // holds an id. `content` stays owned by the test and has to outlive the tree.
    ASSERT_EQ(takeAll(root->setAttrPointer("ContentView", content.get(), true)), "");
    CWindowDesc desc{"320", "160"};
    desc.rendererAttrs = {{"is-main-window", "true"}};
    CWindowRenderer* main = window(root, "main", desc);
    EXPECT_EQ(main->getNativeWindow(), content.get());
    EXPECT_TRUE(main->isEmbedded());
    CWindowParams p;
    ASSERT_TRUE(system.find(content->id(), &p, nullptr, nullptr));
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 160);

    // Its events reach the renderer.
    platform::CWindowEvent move;
    move.type = platform::CWindowEvent::Type::pointerMove;
    move.x = 15;
    move.y = 25;
    ASSERT_TRUE(system.send(content->id(), move));
    EXPECT_TRUE(main->isPointerSeen());
    EXPECT_EQ(shared->getInputState()->x, 15);

    // Destroyed by hand to look at the window afterwards: it still exists, as the renderer did not
    // make it. `root` is nulled so that `TearDown` does not destroy it again.
    root->destroy();
    root = nullptr;
    EXPECT_TRUE(system.find(content->id(), nullptr, nullptr, nullptr));
}

// ---- scales

TEST_F(WindowRendererTest, VisualScaleZeroFallsBackToTheStoredSetting) {
    // The stored setting is used just while "VisualScale" is 0; with 2.0 set further down, the
    // attribute decides. The pixel scale stays apart from both and remains 1.0.
    appDataWriteString(appDataGroup(), CString("ui-scale"), CString("1.5"), nullptr);
    ASSERT_EQ(takeAll(root->setAttrDouble("VisualScale", 0.0, true)), "");
    CWindowRenderer* w = window(root, "tool");
    EXPECT_EQ(w->getTotalScale(), 1.5);
    EXPECT_EQ(w->getPixelScale(), 1.0);

    ASSERT_EQ(takeAll(root->setAttrDouble("VisualScale", 2.0, true)), "");
    EXPECT_EQ(event(w, "update-window-scale", {{"mode", "2"}}), "");
    EXPECT_EQ(w->getTotalScale(), 2.0);
    // Written back to 1.0, because the setting lies outside the object tree and would not go with
    // it.
    appDataWriteString(appDataGroup(), CString("ui-scale"), CString("1.0"), nullptr);
}

TEST_F(WindowRendererTest, RetinaModeOnTheMainWindowDoublesEveryWindow) {
    CWindowDesc mainDesc;
    mainDesc.rendererAttrs = {{"is-main-window", "true"}};
    CWindowRenderer* main = window(root, "main", mainDesc);
    CWindowRenderer* tool = window(rootOf(main), "tool", {"100", "50"});
    // Fixes the visual scale at 1, so that the values below come from the pixel scale alone.
    ASSERT_EQ(takeAll(root->setAttrDouble("VisualScale", 1.0, true)), "");

    // On another window the flag changes nothing while a main window exists.
    EXPECT_EQ(set(tool, "is-retina-mode", "1"), "");
    EXPECT_EQ(tool->getPixelScale(), 1.0);

    // The flag on the main window reaches the other windows as well. The tool's inverse scale
    // becomes 1 / (1.0 * 2.0) = 0.5, and the main window's sector map follows with a pixel scale
    // of 2.
    EXPECT_EQ(set(main, "is-retina-mode", "1"), "");
    EXPECT_EQ(main->getPixelScale(), 2.0);
    EXPECT_EQ(tool->getPixelScale(), 2.0);
    EXPECT_EQ(rootOf(tool)->area->scale->invTotalScale, 0.5);
    EXPECT_EQ(rootOf(main)->sectorMap->pixelScale, 2.0);

    EXPECT_EQ(set(main, "is-retina-mode", "0"), "");
    EXPECT_EQ(tool->getPixelScale(), 1.0);
}

TEST_F(WindowRendererTest, APixelSizeChangeReadsTheBackingScale) {
    CWindowRenderer* w = window(root, "tool");
    // The first paint completes the pending layer setup, so that the flag seen further down must
    // come from the scale change.
    EXPECT_EQ(event(w, "paint"), "");
    EXPECT_FALSE(w->isLayerSetupPending());
    // Not above 0.01: counts as 1.
    w->getNativeWindow()->setScale(0.01);
    EXPECT_EQ(w->getPixelScale(), 1.0);
    w->getNativeWindow()->setScale(2.0);  // the service sends the notice
    EXPECT_TRUE(w->isLayerSetupPending());
    EXPECT_EQ(w->getPixelScale(), 2.0);
}

// A window made at the desktop's scale draws at it from its first paint:
// its size in window units stays, its frame is in device pixels.
TEST_F(WindowRendererTest, AWindowMadeAtTheDesktopScaleDrawsAtItFromTheFirstPaint) {
    // Set before the window is made, since the test is about the scale a window starts with and
    // not about a later change.
    system.setDesktopScale(2.0);
    CWindowRenderer* w = window(root, "tool", {"200", "100"});
    EXPECT_EQ(w->getNativeWindow()->scale(), 2.0);
    system.flushPaints();
    EXPECT_EQ(w->getPixelScale(), 2.0);
    EXPECT_EQ(params(w).width, 200);
    EXPECT_EQ(params(w).height, 100);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(system.frameSize(w->getNativeId(), &width, &height));
    // The frame is the window's size times the scale: 200 * 2 = 400 and 100 * 2 = 200.
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 200);
}

// ---- placement

TEST_F(WindowRendererTest, BottomCenterCentresOnTheOpenersWindow) {
    CWindowRenderer* main = window(root, "main", {"600", "400"});
    CView* opener = static_cast<CView*>(make(rootOf(main), "ui:view", "button", {{"width", "80"}, {"height", "20"}}));
    ASSERT_EQ(takeAll(rootOf(main)->processViewAreaUpdates()), "");
    // Written after the layout pass, which would otherwise replace it with the laid-out rectangle.
    opener->area->totalRect = CViewRect{100, 30, 80, 20};
    // Kept in a local because the description stores bare character pointers; the text has to live
    // until the popup is built.
    const std::string openerName = utf8(opener->getFullName());
    CWindowRenderer* popup = window(opener, "menu",
                                    {"200",
                                     "100",
                                     {{"is-popup-window", "true"},
                                      {"window-alignment", "bottom-center"},
                                      {"window-x", "500"},
                                      {"window-y", "90"},
                                      {"opener", openerName.c_str()}}});
    // The numbers add up with "window-x" as the opener's left edge. The opener starts 100 into its
    // window, so the window starts at 500 - 100 = 400; centring 200 in its width of 600 adds (600
    // - 200) / 2 = 200, which gives 600. The vertical position stays at 90.
    EXPECT_EQ(popup->getRequestedX(), 600);
    EXPECT_EQ(params(popup).x, 600);
    EXPECT_EQ(params(popup).y, 90);
    EXPECT_EQ(shared->getPopupWindow(), popup);
    EXPECT_EQ(shared->getPopupOpener(), opener);
}

TEST_F(WindowRendererTest, AnInvalidAlignmentKeepsTheWindowClosed) {
    CWindowRenderer* w = nullptr;
    // The error of the opening comes back from `build`, after which the service must hold no
    // window.
    const std::string e = build(root, "tool", {"200", "100", {{"window-alignment", "top"}}}, &w);
    EXPECT_NE(e.find("Invalid window alignment 'top'"), std::string::npos);
    EXPECT_EQ(system.liveCount(), 0);
}

TEST_F(WindowRendererTest, AfterTheFirstPaintASizeChangeWaitsForTheRenderTick) {
    CWindowRenderer* w = window(root, "tool");
    // The first paint marks the border between the two behaviours: before it a size is applied
    // directly, after it the size waits for a tick.
    EXPECT_EQ(event(w, "paint"), "");
    EXPECT_EQ(w->getPaintCount(), 1);

    EXPECT_EQ(set(w, "x", "300"), "");  // a move is applied at once
    EXPECT_EQ(params(w).x, 300);

    EXPECT_EQ(set(rootOf(w), "width", "260"), "");
    EXPECT_EQ(takeAll(rootOf(w)->processViewAreaUpdates()), "");
    // Records the new size without applying it: the service still reports 200 until
    // "render-timer", run by hand here, brings it to 260.
    EXPECT_EQ(event(w, "update-window-bounds"), "");
    EXPECT_TRUE(w->isFrameChangePending());
    EXPECT_EQ(params(w).width, 200);
    EXPECT_EQ(takeAll(w->runEvent(CString("render-timer"))), "");
    EXPECT_FALSE(w->isFrameChangePending());
    EXPECT_EQ(params(w).width, 260);
}

TEST_F(WindowRendererTest, ConstrainKeepsAnOwnWindowOnItsScreen) {
    // On a screen 1000 wide, a window of 400 fits with its left edge at 600 or less. The opening
    // at 900 ends at 1300 and is moved back to 600; the later move to 800 ends at 1200 and stays.
    system.setScreens({CScreenArea{0, 0, 1000, 800}});
    CWindowRenderer* w = window(root, "tool", {"400", "100", {{"window-x", "900"}, {"window-y", "100"}}});
    // Opening constrains: 300 points over the right edge.
    EXPECT_EQ(params(w).x, 600);
    EXPECT_EQ(set(w, "x", "800"), "");  // 200 over: left alone
    EXPECT_EQ(event(w, "constrain-window"), "");
    EXPECT_EQ(params(w).x, 800);
}

// ---- stored positions

TEST_F(WindowRendererTest, AStoredPositionIsRestoredOnItsScreen) {
    system.setScreens({CScreenArea{0, 0, 150, 500}});
    // The key is "winpos-" and the position id, the value "x y". For a window without a parent
    // window the numbers are the position itself.
    appDataWriteString(appDataLocal(), CString("winpos-tool"), CString("12 34"), nullptr);
    CWindowRenderer* w =
        window(root, "tool", {"200", "100", {{"is-window-position-stored", "true"}, {"window-position-id", "tool"}}});
    // 200 points wide on a 150-point screen: the left edge wins.
    EXPECT_EQ(params(w).x, 0);
    EXPECT_EQ(params(w).y, 34);
}

TEST_F(WindowRendererTest, AStoredOffsetIsScaledByTheParentsVisualScale) {
    ASSERT_EQ(takeAll(root->setAttrDouble("VisualScale", 1.5, true)), "");
    CWindowRenderer* main =
        window(root, "main", {"600", "400", {{"window-x", "100"}, {"window-y", "200"}, {"window-position-id", "m"}}});
    // Below a parent window the key holds both ids, the parent's first, and the value is an offset
    // from the parent.
    appDataWriteString(appDataLocal(), CString("winpos-m-tool"), CString("12 34"), nullptr);
    CWindowRenderer* w = window(rootOf(main), "tool",
                                {"60", "30", {{"is-window-position-stored", "true"}, {"window-position-id", "tool"}}});
    // The offset is multiplied by the visual scale and then added to the parent's place: 100 + 12
    // * 1.5 = 118 and 200 + 34 * 1.5 = 251.
    EXPECT_EQ(params(w).x, 118);
    EXPECT_EQ(params(w).y, 251);
}

TEST_F(WindowRendererTest, AValueOfOneOrThreeNumbersIsIgnored) {
    // A value counts as a position just when it has two numbers. With any of these the window
    // opens at its own "window-x" and "window-y" without an error.
    for (const char* value : {"12", "12 34 56", ""}) {
        appDataWriteString(appDataLocal(), CString("winpos-odd"), CString(value), nullptr);
        CWindowRenderer* w = window(root, "odd",
                                    {"100",
                                     "50",
                                     {{"is-window-position-stored", "true"},
                                      {"window-position-id", "odd"},
                                      {"window-x", "7"},
                                      {"window-y", "9"}}});
        EXPECT_EQ(params(w).x, 7) << value;
        EXPECT_EQ(params(w).y, 9) << value;
        // Makes room for the next round, which builds a window of the same name.
        rootOf(w)->destroy();
    }
}

TEST_F(WindowRendererTest, AnEmptyPositionIdFailsTheOpening) {
    // The id is needed because the window asks for its position to be stored; windows that do not
    // ask open without one, as most tests here do.
    const std::string e = build(root, "tool", {"100", "50", {{"is-window-position-stored", "true"}}});
    EXPECT_NE(e.find("Window position ID is empty."), std::string::npos);
}

TEST_F(WindowRendererTest, ThePositionIsStoredOnlyOnceThePointerWasSeen) {
    const CString key("winpos-pad");
    appDataWriteString(appDataLocal(), key, CString(), nullptr);
    CWindowDesc desc{"100", "50", {{"is-window-position-stored", "true"}, {"window-position-id", "pad"}}};
    CWindowRenderer* w = window(root, "pad", desc);
    EXPECT_EQ(set(w, "x", "40"), "");
    EXPECT_EQ(event(w, "update-window-scale", {{"mode", "1"}}), "");
    // Destroying a window stores its position too, under the same condition as mode 1: the pointer
    // was not seen, so the key stays empty.
    rootOf(w)->destroy();
    EXPECT_EQ(utf8(appDataReadString(appDataLocal(), key, CString("none"))), "");

    w = window(root, "pad", desc);
    EXPECT_EQ(set(w, "x", "41"), "");
    EXPECT_EQ(set(w, "y", "-3"), "");
    // The one difference from the first round that matters. The window's place is then stored on
    // destruction, negative numbers included.
    EXPECT_EQ(event(w, "mouse-move", {{"x", "50"}, {"y", "20"}}), "");
    rootOf(w)->destroy();
    EXPECT_EQ(utf8(appDataReadString(appDataLocal(), key, CString())), "41 -3");
}

// Wherever the plug-in or the user put an own window, near its parent window
// or far from it, at the screen's corner or on a second screen area, the
// place is stored (as an offset from the parent) and restored, kept on the
// parent window's screen.
TEST_F(WindowRendererTest, AnyPlaceIsStoredAndRestoredOnTheParentsScreen) {
    // The second area adjoins the first on the right and covers x 1600 to 2880 and y 0 to 1024.
    // Several expected values below depend on these edges.
    system.setScreens({CScreenArea{0, 0, 1600, 1000}, CScreenArea{1600, 0, 1280, 1024}});
    CWindowRenderer* main = storingParent();
    const CString key("winpos-m-tool");
    const CWindowDesc desc = kStoringTool;
    auto placeParent = [&](const char* x, const char* y) {
        EXPECT_EQ(set(main, "x", x), "");
        EXPECT_EQ(set(main, "y", y), "");
    };
    // The stored text is the window's place less the parent's, wherever either of them is: (2700,
    // 900) with the parent at (100, 200) gives "2600 700". The visual scale is not set here, so no
    // factor comes in.
    const struct {
        const char* parentX;
        const char* parentY;
        const char* x;
        const char* y;
        const char* stored;
    } closes[] = {
        {"100", "200", "150", "250", "50 50"},       // over the parent
        {"100", "200", "720", "610", "620 410"},     // just off its bottom-right corner
        {"100", "200", "1500", "900", "1400 700"},   // the other side of the screen
        {"100", "200", "0", "0", "-100 -200"},       // the screen's corner
        {"100", "200", "2700", "900", "2600 700"},   // on the second screen area
        {"1700", "100", "2700", "900", "1000 800"},  // there, the parent too
    };
    appDataWriteString(appDataLocal(), key, CString(), nullptr);
    for (const auto& c : closes) {
        SCOPED_TRACE(std::string(c.x) + " " + c.y);
        placeParent(c.parentX, c.parentY);
        CWindowRenderer* w = window(rootOf(main), "tool", desc);
        EXPECT_EQ(set(w, "x", c.x), "");
        EXPECT_EQ(set(w, "y", c.y), "");
        // Without a pointer event the destruction below would store nothing.
        EXPECT_EQ(event(w, "mouse-move", {{"x", "5"}, {"y", "5"}}), "");
        rootOf(w)->destroy();
        EXPECT_EQ(utf8(appDataReadString(appDataLocal(), key, CString())), c.stored);
    }
    // The place is the parent's plus the stored offset, kept inside the screen the parent is on,
    // less the window's own 60 x 30. "3000 50" gives x 3100, cut to 1600 - 60 = 1540. "2000 900"
    // from (1700, 100) gives (3700, 1000), cut to 2880 - 60 = 2820 and 1024 - 30 = 994.
    const struct {
        const char* value;
        const char* parentX;
        const char* parentY;
        int32_t x;
        int32_t y;
    } opens[] = {
        {"620 410", "100", "200", 720, 610},     // beside the parent
        {"1400 700", "100", "200", 1500, 900},   // far from the parent
        {"-2000 -2000", "100", "200", 0, 0},     // kept on the screen
        {"-40 -50", "40", "50", 0, 0},           // the screen's corner
        {"3000 50", "100", "200", 1540, 250},    // past the parent's screen: kept on it
        {"1000 800", "1700", "100", 2700, 900},  // the parent on the second screen area
        {"-1650 0", "1700", "100", 1600, 100},   // kept on that area
        {"2000 900", "1700", "100", 2820, 994},  // at its far corner
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.value);
        // The parent is moved before the tool opens, because the offset is applied to the place it
        // has at that moment.
        placeParent(o.parentX, o.parentY);
        appDataWriteString(appDataLocal(), key, CString(o.value), nullptr);
        CWindowRenderer* w = window(rootOf(main), "tool", desc);
        EXPECT_EQ(params(w).x, o.x);
        EXPECT_EQ(params(w).y, o.y);
        rootOf(w)->destroy();
    }
}

// A place the window is found at is stored only when the window manager told
// of the move (the user's); read back into a request by a pointer move
// (found where the manager first framed it, say), the plug-in's place stays.
TEST_F(WindowRendererTest, APlaceReadBackIntoARequestIsNotStored) {
    CWindowRenderer* main = storingParent();
    const CString key("winpos-m-tool");
    const CWindowDesc desc = kStoringTool;
    // With the parent at (100, 200), a told move to (40, 150) is stored as "-60 -50". In the other
    // cases the tool's own opening place, (300, 320), is stored as "200 120", although the window
    // is really at (40, 150).
    const struct {
        const char* name;
        bool toldBefore;  // the manager tells of the move before the pointer moves
        bool toldAfter;   // after it, once the plug-in asked for the place it read
        const char* stored;
    } cases[] = {
        {"moved, told", true, false, "-60 -50"},
        {"found, read back", false, false, "200 120"},
        {"found, read back, told", false, true, "200 120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        appDataWriteString(appDataLocal(), key, CString(), nullptr);
        CWindowRenderer* w = window(rootOf(main), "tool", desc);
        const uint64_t id = w->getNativeId();
        // Moves the native window behind the renderer's back; the last argument decides whether
        // the service sends a notice of it.
        ASSERT_TRUE(system.moveFromSystem(id, 40, 150, c.toldBefore));
        // Marks the pointer as seen, which storing requires, and makes the renderer read the
        // window's real place into its request.
        EXPECT_EQ(event(w, "mouse-move", {{"x", "45"}, {"y", "155"}}), "");
        // A notice that comes after the read-back must not make the found place count as the
        // user's.
        if (c.toldAfter) {
            platform::CWindowEvent placed;
            placed.type = platform::CWindowEvent::Type::placed;
            ASSERT_TRUE(system.send(id, placed));
        }
        rootOf(w)->destroy();
        EXPECT_EQ(utf8(appDataReadString(appDataLocal(), key, CString())), c.stored);
    }
}

// ---- pointer

TEST_F(WindowRendererTest, PointerMovesAndWarps) {
    CWindowRenderer* w = window(root, "tool");
    EXPECT_FALSE(w->isPointerSeen());
    // The fraction survives: pointer positions are kept as floating-point values, and the modifier
    // travels with the move.
    EXPECT_EQ(event(w, "mouse-move", {{"x", "12.5"}, {"y", "7"}, {"is-shift", "1"}}), "");
    EXPECT_TRUE(w->isPointerSeen());
    EXPECT_EQ(shared->getInputState()->x, 12.5);
    EXPECT_TRUE(shared->getInputState()->isShift);

    // The service's pointer and the shared input state are both moved, so that later readers of
    // the input state do not work with the old place.
    EXPECT_EQ(event(w, "move-mouse-cursor", {{"x", "300"}, {"y", "200"}}), "");
    EXPECT_EQ(system.warpCount(), 1);
    double x = 0, y = 0;
    ASSERT_TRUE(system.pointerPosition(&x, &y));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(shared->getInputState()->x, 300);
}

TEST_F(WindowRendererTest, WrapAroundMovesThePointerAcrossItsScreen) {
    struct Case {
        double x, y;
        int warps;
        double toX, toY;
    };
    // Near an edge the pointer jumps by the screen's size less 140: 1400 - (1440 - 140) = 100
    // across, 50 + (877 - 140) = 787 down. In the middle, (700, 400), it stays and no warp is
    // made. The screen starts at y 23, so 50 is close to its top.
    const Case cases[] = {{1400, 400, 1, 100, 400}, {700, 50, 1, 700, 787}, {700, 400, 0, 700, 400}};
    system.setScreens({CScreenArea{0, 23, 1440, 877}});
    CWindowRenderer* w = window(root, "tool");
    for (const Case& c : cases) {
        const int before = system.warpCount();
        // The handler takes the pointer from the shared input state, so the test writes it there
        // and needs no pointer event.
        shared->getInputState()->x = c.x;
        shared->getInputState()->y = c.y;
        EXPECT_EQ(event(w, "wrap-around-mouse-cursor"), "");
        EXPECT_EQ(system.warpCount() - before, c.warps) << c.x << "," << c.y;
        EXPECT_EQ(shared->getInputState()->x, c.toX);
        EXPECT_EQ(shared->getInputState()->y, c.toY);
    }
}

// ---- closing

TEST_F(WindowRendererTest, ClosingAPopupInsideTheEventPumpWaitsForTheBridge) {
    CWindowRenderer* main = window(root, "main", {"600", "400"});
    CWindowRenderer* popup = window(rootOf(main), "menu", {"100", "50", {{"is-popup-window", "true"}}});
    const uint64_t id = popup->getNativeId();
    // The posted function captures nothing, so the popup and the resulting error pass through
    // statics.
    static CWindowRenderer* s_popup = nullptr;
    static std::string s_error;
    s_popup = popup;
    // Posted, not called, so that the close runs while the modal loop below is pumping events.
    // Destroying the window right there is what has to be put off.
    platform::mainLoop().post([](void*) { s_error = takeAll(s_popup->runEvent(CString("close-window"))); }, nullptr);
    shared->runModalLoop(false, 1);
    EXPECT_EQ(s_error, "");

    bool shown = true;
    ASSERT_TRUE(system.find(id, nullptr, &shown, nullptr));
    EXPECT_FALSE(shown);  // hidden at once
    EXPECT_TRUE(popup->isCloseDone());
    // Until the bridge delivers, the popup is hidden and marked as closed but still registered
    // with the shared data.
    EXPECT_EQ(shared->getPopupWindow(), popup);

    EXPECT_EQ(bridge->deliver(), "");  // destroys the window, posts the release
    EXPECT_FALSE(system.find(id, nullptr, nullptr, nullptr));
    EXPECT_EQ(shared->getPopupWindow(), nullptr);
    EXPECT_EQ(bridge->deliver(), "");  // releases the root view
    EXPECT_EQ(root->findObject("main.menu"), nullptr);
    EXPECT_EQ(shared->windowRendererNames.count(), 1);
}

TEST_F(WindowRendererTest, AWindowCloserTakesTheClose) {
    make(shared, "test:renderer-closer", "window-closer");
    CWindowRenderer* w = window(root, "tool");
    // Drops what was recorded up to the opening, so that the comparison sees the close alone.
    journal().clear();
    EXPECT_EQ(event(w, "close-window"), "");
    // The queue is made for the renderer's full name, while the entry added to it is the root
    // view's name.
    EXPECT_EQ(journal(), (std::vector<std::string>{"queue tool.window-renderer", "add tool", "run 7"}));
    EXPECT_TRUE(w->isCreated());  // the closer decides
}

TEST_F(WindowRendererTest, TheNativeCloseReleasesTheWindow) {
    CWindowRenderer* w = window(root, "tool");
    const uint64_t id = w->getNativeId();
    EXPECT_TRUE(system.closeFromSystem(id));
    EXPECT_FALSE(system.find(id, nullptr, nullptr, nullptr));
    // The native window is gone at once, but the root view and its registration are released
    // through the bridge, so the tree is checked after the delivery.
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_EQ(root->findObject("tool"), nullptr);
    EXPECT_EQ(shared->windowRendererNames.count(), 0);
}

TEST_F(WindowRendererTest, MinimiseAndCloseApp) {
    CWindowDesc mainDesc;
    mainDesc.rendererAttrs = {{"is-main-window", "true"}};
    CWindowRenderer* main = window(root, "main", mainDesc);
    EXPECT_EQ(event(main, "minimize-window"), "");
    EXPECT_EQ(system.minimizeCount(main->getNativeId()), 1);

    // Outside a host the main window's tree closes; nothing else ends.
    EXPECT_EQ(event(main, "close-app"), "");
    // "close-app" does not release the tree within the event; the release is queued on the bridge
    // like that of any other close.
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_EQ(root->findObject("main"), nullptr);
}

}  // namespace

// What the view tests share: a concrete view class ("test:view") that records
// the calls the view layers make to the layers above them, a window stand-in
// ("test:window") that records the events views run on it, and a tree with
// the windows' shared data, a window and a root view.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/UIClassTable.h"
#include "platform/MainLoop.h"
#include "platform/Thread.h"
#include "support/ChildMaker.h"
#include "support/ErrorText.h"
#include "support/PrivatePrefs.h"
#include "support/Utf8.h"

namespace viewtest {

using namespace qel;
using qeltest::takeAll;
using qeltest::utf8;

// What the test classes saw, in order ("main hidden", "win focus-lost").
inline std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}

// The clock of every test view (seconds).
inline double& clock() {
    static double t = 0.0;
    return t;
}

// "test:view": a complete view of the three layers. markDirtyRect and
// onHidden are recorded; onHidden fails while `failHidden` is set.
class CTestView : public CViewBaseCtlEvents {
public:
    void markDirtyRect(const CViewRect& rect, CViewBasePlacement* view) override {
        dirtyMarks.push_back({rect, view});
        journal().push_back(utf8(getName()) + " mark " + (view ? utf8(view->getName()) : std::string("-")));
    }
    CErrorTrace* onHidden() override {
        journal().push_back(utf8(getName()) + " hidden");
        if (failHidden) return QEL_ERROR("hidden refused");
        return nullptr;
    }
    CErrorTrace* onDisabledChange() override {
        journal().push_back(utf8(getName()) + " disabled-change");
        return CViewBaseCtlEvents::onDisabledChange();
    }
    double getTime() override { return clock(); }

    static void registerHandlers(CClassInfo* info) { CViewBaseCtlEvents::registerHandlers(info); }

    std::vector<std::pair<CViewRect, CViewBasePlacement*>> dirtyMarks;
    bool failHidden = false;
};

// "test:window": records "focus-lost" and "probe" (with its attribute "x").
class CTestWindow : public CObject {
public:
    CErrorTrace* onFocusLost() {
        journal().push_back(utf8(getName()) + " focus-lost");
        return nullptr;
    }
    CErrorTrace* onProbe(CAttrMap* a) {
        journal().push_back(utf8(getName()) + " probe " + utf8(a->getString("x")));
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CTestWindow, "focus-lost", onFocusLost);
        QEL_BIND_EVENT_ATTRS(info, CTestWindow, "probe", onProbe);
    }
};

// Registers the core, interface and test class ids once and makes a shared
// root (objects become read-only while no shared root exists).
// A manual main loop for a whole test suite: timers and posted work run only
// when a test pumps it. Install in SetUpTestSuite, remove in TearDownTestSuite.
struct CSuiteLoop {
    platform::CMainLoop* loop = nullptr;
    platform::CMainLoop* previous = nullptr;
};
inline CSuiteLoop& suiteLoop() {
    static CSuiteLoop s;
    return s;
}
inline void installSuiteLoop() {
    CSuiteLoop& s = suiteLoop();
    s.loop = new platform::CMainLoop(platform::CMainLoop::Clock::manual);
    s.previous = platform::setMainLoop(s.loop);
}
inline void removeSuiteLoop() {
    CSuiteLoop& s = suiteLoop();
    platform::setMainLoop(s.previous);
    delete s.loop;
    s = CSuiteLoop();
}

// The test classes alone, once (binaries whose set-up registered the
// framework's classes call this instead of ensureViewTestSetup).
inline void ensureViewTestClasses() {
    static bool done = [] {
        static const CClassIdEntry table[] = {
            {"test:view", createObjectOf<CTestView>, CTestView::registerHandlers},
            {"test:window", createObjectOf<CTestWindow>, CTestWindow::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

inline void ensureViewTestSetup() {
    static bool done = [] {
        EXPECT_EQ(takeAll(registerClassTable(coreClassTable())), "");
        EXPECT_EQ(takeAll(registerClassTable(uiClassTable())), "");
        ensureViewTestClasses();
        // Palettes read and write their cache in a folder of the binary's own.
        qeltest::usePrivatePrefsFolder("tesk-view-tests");
        if (!CObject::getSharedRoot()) {
            CObject* shared = new CObject();
            shared->initRoot(nullptr);
            CObject::setSharedRoot(shared);
        }
        return true;
    }();
    (void)done;
}

// --- palettes of the view tests

using AttrPairs = std::initializer_list<std::pair<const char*, const char*>>;

// The palette `name` under `ui` with its colour list "<name>-colors" (made
// first, as the palette fills it when its children are initialised).
inline CDynamicPalette* makeTestPalette(CObject* ui, const char* name = "palette") {
    const std::string listName = std::string(name) + "-colors";
    CObject* list = nullptr;
    EXPECT_EQ(takeAll(ui->createChild(&list, CString("ui:value-list-manual"), CString(listName.c_str()), false)), "");
    CAttrMap attrs;
    attrs.setText("color-list", (utf8(ui->getFullName()) + "." + listName).c_str());
    CDynamicPalette* palette = nullptr;
    EXPECT_EQ(takeAll(ui->createChild(&palette, CString("ui:dynamic-palette"), CString(name), false, &attrs)), "");
    return palette;
}

// A colour of `palette` under `owner` as the interface description makes
// them: tone `tone` (hex digits), one table, brightness 0, contrast 0.5,
// opacity 1; `extra` replaces or adds attributes. It computes nothing until
// the palette applies a value. The error text.
inline std::string makePaletteColor(CObject* owner, CDynamicPalette* palette, const char* name, const char* tone,
                                    AttrPairs extra = {}) {
    CAttrMap attrs;
    attrs.setText("palette", utf8(palette->getFullName()).c_str());
    attrs.setText("tone", tone);
    attrs.setText("gradient-size", "1");
    attrs.setText("brightness", "0");
    attrs.setText("contrast", "0.5");
    attrs.setText("opacity", "1");
    for (const auto& a : extra) attrs.setText(a.first, a.second);
    CObject* color = nullptr;
    return takeAll(owner->createChild(&color, CString("ui:dynamic-color"), CString(name), false, &attrs));
}

// The palette as a loaded description leaves it, with an empty palette value
// (version 1, no record) applied: every colour is active and computed. The
// error text.
inline std::string activatePalette(CDynamicPalette* palette) {
    palette->setState(4);
    CWriteSeqBuffer value;
    std::string err = takeAll(value.writeUInt32(1));
    if (err.empty()) err = takeAll(value.writeString(CString()));
    std::vector<uint8_t> bytes(static_cast<size_t>(value.getSize()));
    value.copyTo(bytes.data());
    if (err.empty()) err = takeAll(palette->applyPaletteValueData(bytes.data(), static_cast<int64_t>(bytes.size())));
    return err;
}

// "ui:dynamic-color" of that name, or null.
inline CDynamicColor* paletteColor(CDynamicPalette* palette, const char* name) {
    return palette->findColorObject(CString(name));
}

// A tree: "ui.window-shared-data", the window "win" and the root view "main"
// ("is-root-view", "window" = "win"), each through its whole life cycle.
class ViewTreeTest : public ::testing::Test, protected qeltest::CChildMaker {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        journal().clear();
        clock() = 0.0;
        root = new CObject();
        root->initRoot(new CNotifyServer());
        CObject* ui = make(root, "core:object", "ui");
        make(ui, "ui:window-shared-data", "window-shared-data");
        window = static_cast<CTestWindow*>(make(root, "test:window", "win"));
        main = view(root, "main", {{"is-root-view", "true"}, {"window", "win"}});
        journal().clear();
    }
    void TearDown() override {
        if (root) root->destroy();
    }

    // A child made as make does, returning the error text instead.
    std::string makeError(CObject* owner, const char* tag, const char* name, Attrs attrs = {}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CObject* c = nullptr;
        return takeAll(owner->createChild(&c, CString(tag), CString(name), false, &map));
    }
    CTestView* view(CObject* owner, const char* name, Attrs attrs = {}) {
        return static_cast<CTestView*>(make(owner, "test:view", name, attrs));
    }
    // Sets an attribute with its handler run; the error text.
    static std::string set(CObject* o, const char* name, const char* text) {
        return takeAll(o->setAttribute(CString(name), CString(text), true));
    }
    static std::string text(CObject* o, const char* attr) { return utf8(o->getAttrString(attr)); }

    CObject* root = nullptr;
    CTestWindow* window = nullptr;
    CTestView* main = nullptr;
};

// Runs a tree's listeners on the sending thread; nothing is ever posted.
class CSameThreadBridge : public CObjectEventBridge {
public:
    CErrorTrace* postEvent(const CAttrMap&) override { return nullptr; }
};

// Keeps posted event sets until the test delivers them, as the interface's
// bridge does on its next pass.
class CQueueBridge : public CObjectEventBridge {
public:
    explicit CQueueBridge(CObject* root) : m_root(root) {}
    CErrorTrace* postEvent(const CAttrMap& attrs) override {
        posted.push_back(attrs);
        return nullptr;
    }
    // Runs the sets posted so far; sets posted meanwhile wait.
    std::string deliver() {
        std::vector<CAttrMap> sets;
        sets.swap(posted);
        std::string errors;
        for (CAttrMap& a : sets) {
            const CString name = a.getString("listener");
            CObject* listener = name.isEmpty() ? m_root : m_root->findObject(name);
            if (listener) errors += takeAll(listener->runEvent(a.getString("listener-proc"), &a));
        }
        return errors;
    }
    std::vector<CAttrMap> posted;

private:
    CObject* m_root;
};

// A tree of "ui:view" objects: "ui.window-shared-data", the palette
// "ui.palette" (without colours) and the root view "main" ("is-root-view", "window" = "win").
// The window "win" is made before the root view when windowTag() names a
// class id; it must then handle "content-ready". Listeners run at once.
class UIViewTreeTest : public ViewTreeTest {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        journal().clear();
        clock() = 0.0;
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        CObject* ui = make(root, "core:object", "ui");
        make(ui, "ui:window-shared-data", "window-shared-data");
        palette = makeTestPalette(ui);
        if (const char* tag = windowTag()) windowObject = make(root, tag, "win");
        top = uiView(root, "main", {{"is-root-view", "true"}, {"window", "win"}});
        journal().clear();
    }
    virtual const char* windowTag() const { return nullptr; }

    CView* uiView(CObject* owner, const char* name, Attrs attrs = {}) {
        return static_cast<CView*>(make(owner, "ui:view", name, attrs));
    }

    CDynamicPalette* palette = nullptr;
    CObject* windowObject = nullptr;
    CView* top = nullptr;  // the root view "main"
};

}  // namespace viewtest

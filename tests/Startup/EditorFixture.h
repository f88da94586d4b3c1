// The editor fixtures: the embedded interface description loaded into a new
// tree whose client reaches a plug-in side (bare, or a live default
// instance), in a host's headless window, on a manual main loop.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Core/CAppData.h"
#include "Core/CClassRegistry.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceReader.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimerQueued.h"
#include "Core/CWriteSeqBuffer.h"
#include "Startup/SharedInstance.h"
#include "UI/CColorSwatch.h"
#include "UI/CControlArray.h"
#include "UI/CDynListAudioExportSlots.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CFilterResponse.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CSampleRateMonitor.h"
#include "UI/CSnapshotSaver.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CURLOpener.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowResizer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumStaticEditor.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Resources/CFontObject.h"

// Rulers and grid lines.
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CGraphLogLines.h"
#include "UI/Controls/CGraphSampleRate.h"
#include "UI/Controls/CRuler.h"
#include "UI/ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "platform/Process.h"
#include "platform/Window.h"
#include "support/ChildMaker.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"
#include "support/TempFolder.h"
#include "support/Utf8.h"

namespace editortest {

using namespace qel;
using namespace viewtest;

// The classes of the views and of the interface's end of the message link.
// The shared description as at start-up (every class, the settings defaults
// of the bundle, the fonts and image sets the views use), and the test views.
// "test:close-guard": a root view that refuses every close of its window.
class CCloseGuard : public CView {
public:
    CErrorTrace* onPreCloseWindow(CAttrMap* a) override {
        ++asked();
        CObject* closer = a ? findObject(a->getString("window-closer")) : nullptr;
        if (!closer) return QEL_ERROR("no window closer");
        CAttrMap reply;
        reply.setInt("queue-id", a->getInt("queue-id"));
        reply.setString("window", getFullName());
        return closer->runEvent("deny-close-window", &reply);
    }
    static int& asked() {
        static int n = 0;
        return n;
    }
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }
};

inline void ensureInterfaceClasses() {
    sharedtest::sharedRoot();
    ensureViewTestClasses();
    static bool done = [] {
        static const CClassIdEntry table[] = {
            {"test:close-guard", createObjectOf<CCloseGuard>, CCloseGuard::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

inline const uint8_t* userInterfaceBlob() {
    for (const CResourceTableEntry* e = resourceEmbeddedTable(); e->blob; ++e)
        if (std::string(e->name) == "UserInterface.xml") return e->blob;
    return nullptr;
}

// The plug-in side an editor tree's client connector reaches: "plugin" with
// its interface base connector, and no parameters.
struct CPluginSide {
    CPluginSide() {
        ensureInterfaceClasses();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        CObject* plugin = nullptr;
        EXPECT_EQ(takeAll(root->createChild(&plugin, CString("core:object"), CString("plugin"), false, nullptr)), "");
        CObject* connector = nullptr;
        if (plugin) {
            EXPECT_EQ(takeAll(plugin->createChild(&connector, CString("other:param-interface-base-connector-uni"),
                                                  CString("interface-base-connector"), false, nullptr)),
                      "");
        }
    }
    ~CPluginSide() { root->destroy(); }
    CPluginSide(const CPluginSide&) = delete;
    CPluginSide& operator=(const CPluginSide&) = delete;

    CObject* root;
};

// The host's side of an editor: a headless window service with the host's
// window, whose id the editor binding puts on the editor root.
struct CHostWindow {
    CHostWindow() {
        platform::windowSystemSetService(&windows);
        platform::CWindowParams params;
        params.kind = platform::CWindowParams::Kind::topLevel;
        params.width = 1200;
        params.height = 900;
        std::string error;
        window = windows.create(params, nullptr, error);
        EXPECT_NE(window, nullptr) << error;
    }
    ~CHostWindow() {
        window.reset();
        platform::windowSystemSetService(nullptr);
    }
    CHostWindow(const CHostWindow&) = delete;
    CHostWindow& operator=(const CHostWindow&) = delete;

    platform::CHeadlessWindowSystem windows;
    std::unique_ptr<platform::CNativeWindow> window;
};

// A new editor root that reaches `side` and sits in `host`'s window, with the
// interface description loaded; the load's errors in `errors`.
inline CObject* loadEditorTree(CObject* sideRoot, const CHostWindow& host, std::string* errors) {
    const uint8_t* blob = userInterfaceBlob();
    if (!blob) {
        *errors = "no UserInterface.xml";
        return nullptr;
    }
    const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
    CObject* root = new CObject();
    root->initRoot(new CNotifyServer());
    *errors = takeAll(root->setAttrPointer(CString("BaseConnectorRootPtr"), sideRoot, true));
    *errors += takeAll(root->setAttrInt(CString("IsVST3"), 1, true));
    *errors += takeAll(
        root->setAttrPointer(CString("ParentWindow"), reinterpret_cast<void*>(uintptr_t(host.window->id())), true));
    *errors += takeAll(root->setAttrDouble(CString("VisualScale"), 1.0, true));
    *errors += takeAll(root->loadXMLDataFromMemory(blob + 4, size, true, true));
    return root;
}

class UserInterfaceTest : public ::testing::Test, protected qeltest::CChildMaker {
protected:
    // The tree's objects run in the main-thread role, as in an editor.
    platform::CMainThreadGuard role;
    CPluginSide side;
    CHostWindow host;

    void SetUp() override {
        ensureInterfaceClasses();
        journal().clear();
        std::string errors;
        root = loadEditorTree(sideRoot(), host, &errors);
        ASSERT_EQ(errors, "");
        window = make(root, "test:window", "win", {});
        main = static_cast<CTestView*>(make(root, "test:view", "main", {{"is-root-view", "true"}, {"window", "win"}}));
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override {
        if (root) root->destroy();
    }
    // The instance side the editor tree reaches.
    virtual CObject* sideRoot() { return side.root; }

    CObject* root = nullptr;
    CObject* window = nullptr;
    CTestView* main = nullptr;
};

// Timers made from the description's templates, on a manual main loop.
class UserInterfaceTimerTest : public UserInterfaceTest {
protected:
    void SetUp() override {
        platform::mainThreadLock();
        previousLoop = platform::setMainLoop(&loop);
        UserInterfaceTest::SetUp();
    }
    void TearDown() override {
        UserInterfaceTest::TearDown();
        root = nullptr;
        platform::setMainLoop(previousLoop);
        platform::mainThreadUnlock();
    }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
};

// An editor on a live default instance: the main window's buttons act on
// the instance's parameters.
class LiveEditorTest : public UserInterfaceTimerTest {
protected:
    CObject* sideRoot() override {
        sharedtest::prepareApplication();
        wrapper = sharedtest::liveWrapper(44100.0);
        return wrapper->getRootObject();
    }
    void TearDown() override {
        UserInterfaceTimerTest::TearDown();
        wrapper.reset();
    }
    CAudioParam* param(const char* name) const {
        CAudioParam* p = wrapper->getParamCollector()->findParam(CString(name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    double value(const char* name, int32_t group = 0) const {
        CAudioParam* p = param(name);
        if (!p) return NAN;
        CAudioParamLock lock(p, nullptr);
        return p->getStorage().getValue(group, 0, 0);
    }
    // A change made elsewhere (the host), then the messages delivered.
    void setValue(const char* name, double v, int32_t group = 0) {
        if (CAudioParam* p = param(name)) {
            CAudioParamLock lock(p, nullptr);
            p->setValue(group, nullptr, &lock, v);
        }
        settle();
    }
    void settle() { loop.advance(0.2); }
    // `seconds` of two channels, sample(channel, frame) from *frame on,
    // through the instance in blocks of `blockFrames` frames at `rate`, with
    // the editor's main loop between; *frame moves on.
    template <class F>
    void playBlocks(double seconds, double rate, int64_t* frame, F sample, int32_t blockFrames = 512) {
        std::vector<float> in[2], out[2];
        const void* ins[2];
        void* outs[2];
        for (int c = 0; c < 2; ++c) {
            in[c].resize(size_t(blockFrames));
            out[c].resize(size_t(blockFrames));
            ins[c] = in[c].data();
            outs[c] = out[c].data();
        }
        for (double t = 0.0; t < seconds; t += blockFrames / rate) {
            for (int c = 0; c < 2; ++c)
                for (int32_t i = 0; i < blockFrames; ++i) in[c][size_t(i)] = sample(c, *frame + i);
            *frame += blockFrames;
            wrapper->processBlock(ins, outs, blockFrames);
            loop.advance(blockFrames / rate);
        }
    }
    // A press and a release of the pointer on `o`, then the messages delivered.
    std::string click(CObject* o) {
        if (!o) return "nothing to click";
        CAttrMap at;
        at.setDouble(CString("x"), 2.0);
        at.setDouble(CString("y"), 2.0);
        std::string e = takeAll(o->runEvent(CString("mouse-press"), &at));
        settle();
        e += takeAll(o->runEvent(CString("mouse-release"), &at));
        settle();
        return e;
    }
    std::string click(const std::string& path) {
        CObject* o = root->findObject(path.c_str());
        return o ? click(o) : "no " + path;
    }
    // The open window a button opened as its pop-up ("popup-<n>"), or null.
    CObject* popupOf(const std::string& button) {
        CObject* b = root->findObject(button.c_str());
        for (int32_t i = b ? b->getChildCount() - 1 : -1; i >= 0; --i) {
            CObject* w = b->getChild(i);
            if (utf8(w->getName()).rfind("popup-", 0) != 0) continue;
            auto* renderer = dynamic_cast<CWindowRenderer*>(w->findObject(CString(".window-renderer")));
            if (renderer && !renderer->isCloseDone()) return w;
        }
        return nullptr;
    }
    static std::string text(CObject* o, const char* attr) { return o ? utf8(o->getAttrString(attr)) : "(none)"; }
    // The button's event, then the messages delivered.
    std::string run(const char* path, const char* event, CAttrMap* attrs = nullptr) {
        CObject* o = root->findObject(path);
        if (!o) return std::string("no ") + path;
        CAttrMap none;
        const std::string e = takeAll(o->runEvent(CString(event), attrs ? attrs : &none));
        settle();
        return e;
    }
    // The pop-up list window `button` has open, or null.
    CWindowRenderer* openPopup(CButton* button) {
        const CString* name = button->localPopupName;
        auto* window = dynamic_cast<CWindowRenderer*>(name ? root->findObject(*name) : nullptr);
        return window && !window->isCloseDone() ? window : nullptr;
    }
    // A press and release on `button`, then the list of the pop-up it opened.
    CTextView* openList(CButton* button) {
        CAttrMap at;
        at.setDouble(CString("x"), 2.0);
        at.setDouble(CString("y"), 2.0);
        EXPECT_EQ(takeAll(button->runEvent(CString("mouse-press"), &at)), "");
        settle();
        EXPECT_EQ(takeAll(button->runEvent(CString("mouse-release"), &at)), "");
        settle();
        CWindowRenderer* window = openPopup(button);
        if (!window || !window->getRootView()) return nullptr;
        EXPECT_EQ(takeAll(window->getRootView()->processViewAreaUpdates()), "");
        return dynamic_cast<CTextView*>(window->getRootView()->findObject(CString(".list")));
    }
    // A click on item `index` of an open list.
    void choose(CTextView* list, int32_t index) {
        CAttrMap at;
        at.setDouble(CString("x"), 2.0);
        at.setDouble(CString("y"), list->wrapper->getParagraph(index).lines[0]->top + 1.0);
        for (const char* event : {"mouse-move", "mouse-press", "mouse-release"})
            ASSERT_EQ(takeAll(list->runEvent(CString(event), &at)), "") << event;
        settle();
    }

    // A pointer event at window point (x, y) of the main window, then the
    // messages delivered.
    void sendPointer(platform::CWindowEvent::Type type, double x, double y, bool buttonDown) {
        auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject("ui.main-window.window-renderer"));
        ASSERT_NE(renderer, nullptr);
        platform::CWindowParams params;
        ASSERT_TRUE(host.windows.find(renderer->getNativeId(), &params, nullptr, nullptr));
        platform::CWindowEvent e;
        e.type = type;
        e.button = platform::kButtonLeft;
        e.isButtonL = buttonDown;
        e.x = params.x + x;
        e.y = params.y + y;
        ASSERT_TRUE(host.windows.send(renderer->getNativeId(), e, eventTime += 0.5));
        settle();
    }
    // A press at window point (x, y), moves `dy` pixels up in steps, a release.
    void dragUp(double x, double y, double dy) {
        sendPointer(platform::CWindowEvent::Type::pointerMove, x, y, false);
        sendPointer(platform::CWindowEvent::Type::buttonDown, x, y, true);
        for (int i = 1; i <= 4; ++i) sendPointer(platform::CWindowEvent::Type::pointerMove, x, y - dy * i / 4, true);
        sendPointer(platform::CWindowEvent::Type::buttonUp, x, y - dy, false);
    }
    // Views act on their window's frames, which start with its first paint.
    void firstPaint() {
        EXPECT_EQ(host.windows.flushPaints(), 1);
        settle();
    }
    // The group selector of the status line.
    CSelector* groupSelector() {
        return dynamic_cast<CSelector*>(root->findObject("ui.main-window.c.status-line.group-bar.group-selector"));
    }
    // The stored value of the shared attribute at `shared`.
    std::string stored(const char* shared) {
        auto* s = dynamic_cast<CSharedAttribute*>(root->findObject(shared));
        return s ? utf8(appDataReadString(s->getStore(), s->getKey(), "none")) : "(no setting)";
    }

    std::unique_ptr<sharedtest::CBareWrapper> wrapper;
    double eventTime = 1.0;
};

// A live editor after its window's first paint, from which views act on
// their window's frames.
class PaintedEditorTest : public LiveEditorTest {
protected:
    void SetUp() override {
        LiveEditorTest::SetUp();
        if (HasFatalFailure()) return;
        firstPaint();
    }
};

}  // namespace editortest

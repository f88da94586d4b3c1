// The editor view: creation, platform types, the interface tree and its main
// window through attach and remove, its first paint, sizes and constraints,
// and the frame's run loop driving the main loop while the view is attached.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CVstLoopDriver.h"
#include "Audio/VST/VstTestInstance.h"
#include "Core/CAppData.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"
#include "support/LogCapture.h"
#include "support/Resident.h"
#include "support/Sanitizers.h"
#include "support/Utf8.h"

namespace {

using namespace qel;
using namespace qel::vst;
using qel::vsttest::CProjectAttr;
using qel::vsttest::VstInstanceTest;

void* const kParent = reinterpret_cast<void*>(uintptr_t(0x4a00007));

std::string rectText(const ViewRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The "ui-scale" setting for the scope.
class CUiScale {
public:
    explicit CUiScale(const char* text) {
        appDataWriteString(appDataGroup(), CString("ui-scale"), CString(text), nullptr);
    }
    ~CUiScale() { appDataWriteString(appDataGroup(), CString("ui-scale"), CString("1.0"), nullptr); }
    CUiScale(const CUiScale&) = delete;
    CUiScale& operator=(const CUiScale&) = delete;
};

// A service without a display: no windows, no screens, no pointer.
class CFailingWindows : public platform::CWindowSystem {
public:
    std::unique_ptr<platform::CNativeWindow> create(const platform::CWindowParams&, platform::CWindowListener*,
                                                    std::string& error) override {
        ++calls;
        error = "no display here";
        return nullptr;
    }
    std::vector<platform::CScreenArea> screens() override { return {}; }
    bool pointerPosition(double*, double*) override { return false; }
    void warpPointer(double, double) override {}
    void setCursorVisible(bool) override {}
    double desktopScale() override { return 1.0; }
    int calls = 0;
};

class VstEditor : public VstInstanceTest {
protected:
    void SetUp() override {
        VstInstanceTest::SetUp();
        platform::windowSystemSetService(&windows);
        offersBefore = CVstLoopDriver::get().offerCount();
    }
    void TearDown() override {
        if (view) view->release();
        view = nullptr;
        EXPECT_EQ(windows.liveCount(), 0);
        EXPECT_EQ(CVstLoopDriver::get().offerCount(), offersBefore);
        platform::windowSystemSetService(nullptr);
        VstInstanceTest::TearDown();
    }

    // The editor of a freshly opened instance.
    CAudioWrapperVST3Editor* openEditor() {
        open();
        IPlugView* v = w->createView(kEditor);
        EXPECT_NE(v, nullptr);
        view = static_cast<CAudioWrapperVST3Editor*>(v);
        return view;
    }

    // The parameters of the view's live headless window and whether it is
    // shown; false when the view has none.
    bool childWindow(platform::CWindowParams* params, bool* shown = nullptr) const {
        const platform::CNativeWindow* win = view->getChildWindow();
        return win && windows.find(win->id(), params, shown, nullptr);
    }

    platform::CHeadlessWindowSystem windows;
    CAudioWrapperVST3Editor* view = nullptr;
    int offersBefore = 0;
};

// With a manual main loop installed for the instance's whole life.
class VstEditorLoop : public VstEditor {
protected:
    void SetUp() override {
        previous = platform::setMainLoop(&manual);
        VstEditor::SetUp();
    }
    void TearDown() override {
        VstEditor::TearDown();
        platform::setMainLoop(previous);
    }

    // Steps of 50 ms of the manual clock with the paints they ask for,
    // `before` of them, a wait of 80 ms of real time (the resizer's delay),
    // then `after` more.
    void runFrames(int before, int after) {
        for (int i = 0; i < before + after; ++i) {
            if (i == before) std::this_thread::sleep_for(std::chrono::milliseconds(80));
            manual.advance(0.05);
            windows.flushPaints();
        }
    }

    // Stores a size larger than the default by (dw, dh) through an editor
    // attached and removed again; then a new view with `frame` (not yet
    // attached). The default in *first, the stored size in *large.
    void reopenAtALargerSize(int32 dw, int32 dh, IPlugFrame* frame, ViewRect* first, ViewRect* large) {
        openEditor();
        ASSERT_EQ(view->getSize(first), kResultTrue);
        ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
        runFrames(3, 0);
        *large = ViewRect{0, 0, first->right + dw, first->bottom + dh};
        ViewRect in = *large;
        ASSERT_EQ(view->onSize(&in), kResultTrue);
        EXPECT_EQ(view->removed(), kResultOk);
        view->release();
        view = static_cast<CAudioWrapperVST3Editor*>(w->createView(kEditor));
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(frame), kResultTrue);
    }

    platform::CMainLoop manual{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previous = nullptr;
};

TEST_F(VstEditor, CreateViewByName) {
    open();
    const struct {
        const char* name;
        bool made;
    } cases[] = {{"editor", true}, {"Editor", false}, {"", false}, {"editor ", false}, {nullptr, false}};
    for (const auto& c : cases) {
        const uint32 refs = w->getRefCount();
        IPlugView* v = w->createView(c.name);
        EXPECT_EQ(v != nullptr, c.made) << (c.name ? c.name : "(null)");
        if (!v) {
            EXPECT_EQ(w->getRefCount(), refs);
            continue;
        }
        // The view holds the wrapper while it lives.
        EXPECT_EQ(w->getRefCount(), refs + 1);
        ViewRect r{-1, -1, -1, -1};
        EXPECT_EQ(v->getSize(&r), kResultTrue);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, w->getWindowWidth());
        EXPECT_EQ(r.bottom, w->getWindowHeight());
        EXPECT_GT(r.right, 0);
        EXPECT_GT(r.bottom, 0);
        EXPECT_EQ(v->release(), 0u);
        EXPECT_EQ(w->getRefCount(), refs);
    }
}

TEST_F(VstEditor, NoViewBeforeInitialize) {
    CAudioWrapperVST3* fresh = CAudioWrapperVST3::create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->createView(kEditor), nullptr);
    fresh->release();
}

// The view's scale and size are those of the "ui-scale" setting at creation.
TEST_F(VstEditor, ViewTakesScaleAtCreation) {
    CUiScale scale("1.5");
    openEditor();
    EXPECT_EQ(view->getVisualScale(), 1.5);
    ViewRect r{};
    EXPECT_EQ(view->getSize(&r), kResultTrue);
    EXPECT_EQ(r.right, w->getWindowWidth());
    EXPECT_EQ(r.bottom, w->getWindowHeight());
}

TEST_F(VstEditor, InterfacesAndFixedAnswers) {
    openEditor();
    for (const char* iid : {FUnknown::iid.bytes, IPlugView::iid.bytes, IPlugViewContentScaleSupport::iid.bytes}) {
        void* obj = nullptr;
        EXPECT_EQ(view->queryInterface(iid, &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        static_cast<FUnknown*>(obj)->release();
    }
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(view->queryInterface(IPlugFrame::iid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);

    for (float d : {0.0f, 1.0f, -1.0f, -120.0f}) EXPECT_EQ(view->onWheel(d), kResultOk) << d;
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onKeyUp(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onFocus(1), kResultFalse);
    EXPECT_EQ(view->getVisualScale(), 1.0);

    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
}

// Sizes the host sees are device pixels: the editor's units times the
// desktop's scale until the host sets its own, which then wins; the child
// window keeps its size in units and takes the scale.
TEST_F(VstEditorLoop, PixelScaleFromTheDesktopUnlessTheHostSetsOne) {
    windows.setDesktopScale(2.0);
    openEditor();
    ASSERT_EQ(w->getWindowWidth(), 850);
    ASSERT_EQ(w->getWindowHeight(), 620);
    auto viewSize = [&] {
        ViewRect r{};
        EXPECT_EQ(view->getSize(&r), kResultTrue);
        return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
    };
    EXPECT_EQ(viewSize(), "1700x1240");
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    platform::CWindowParams params;
    ASSERT_TRUE(childWindow(&params));
    EXPECT_EQ(params.width, 850);
    EXPECT_EQ(view->getChildWindow()->scale(), 2.0);
    // The host's pixels come back in units.
    ViewRect host{0, 0, 2000, 1400};
    EXPECT_EQ(view->onSize(&host), kResultTrue);
    EXPECT_EQ(w->getWindowWidth(), 1000);
    EXPECT_EQ(w->getWindowHeight(), 700);

    // A content scale while attached: the window takes it and the host is
    // asked for the same size in units at that scale.
    auto* loop = new host::CHostRunLoop();
    auto* frame = new host::CHostPlugFrame(loop);
    EXPECT_EQ(view->setFrame(frame), kResultTrue);
    EXPECT_EQ(view->setContentScaleFactor(1.5f), kResultTrue);
    EXPECT_EQ(view->getPixelScale(), 1.5);
    EXPECT_EQ(view->getChildWindow()->scale(), 1.5);
    EXPECT_EQ(frame->resizeRequests, 1);
    EXPECT_EQ(viewSize(), "1500x1050");
    EXPECT_EQ(w->getWindowWidth(), 1000);
    EXPECT_EQ(view->setContentScaleFactor(1.5f), kResultTrue);  // the same: nothing asked
    EXPECT_EQ(frame->resizeRequests, 1);
    for (float f :
         {0.0f, -1.0f, 0.25f, 8.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(view->setContentScaleFactor(f), kInvalidArgument) << f;
    EXPECT_EQ(view->getPixelScale(), 1.5);

    // The minimum is in the host's pixels too.
    CProjectAttr minW("min-window-width", "840");
    CProjectAttr minH("min-window-height", "380");
    ViewRect small{0, 0, 100, 100};
    EXPECT_EQ(view->checkSizeConstraint(&small), kResultTrue);
    EXPECT_EQ(small.right, 1260);
    EXPECT_EQ(small.bottom, 570);

    // Attached again, the window is made at the desktop's scale and takes the host's.
    EXPECT_EQ(view->removed(), kResultOk);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(view->getChildWindow()->scale(), 1.5);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
    frame->release();
    loop->release();
}

TEST_F(VstEditor, PlatformTypes) {
    openEditor();
    const struct {
        const char* type;
        tresult answer;
    } cases[] = {
        {kPlatformTypeX11EmbedWindowID, kResultTrue},
        {kPlatformTypeNSView, kResultFalse},
        {kPlatformTypeHWND, kResultFalse},
        {"x11embedwindowid", kResultFalse},
        {"X11EmbedWindowID2", kResultFalse},
        {"", kResultFalse},
        {nullptr, kResultFalse},
    };
    for (const auto& c : cases) {
        const char* name = c.type ? c.type : "(null)";
        EXPECT_EQ(view->isPlatformTypeSupported(c.type), c.answer) << name;
        EXPECT_EQ(view->attached(kParent, c.type), c.answer == kResultTrue ? kResultOk : kResultFalse) << name;
        EXPECT_EQ(windows.liveCount(), c.answer == kResultTrue ? 1 : 0) << name;
        EXPECT_EQ(view->removed(), kResultOk) << name;
        EXPECT_EQ(windows.liveCount(), 0) << name;
    }
}

// Each attach makes a new shown child of the parent with the view's size;
// remove destroys it; a second attach without remove keeps the first window.
TEST_F(VstEditor, AttachRemoveAttachAgain) {
    openEditor();
    ViewRect r{};
    ASSERT_EQ(view->getSize(&r), kResultTrue);
    EXPECT_EQ(view->removed(), kResultOk);  // not attached: fine

    uint64_t firstId = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_EQ(windows.liveCount(), 1);
        platform::CWindowParams params;
        bool shown = false;
        ASSERT_TRUE(childWindow(&params, &shown));
        EXPECT_EQ(params.kind, platform::CWindowParams::Kind::child);
        EXPECT_EQ(params.parent, uint64_t(uintptr_t(kParent)));
        EXPECT_EQ(params.x, 0);
        EXPECT_EQ(params.y, 0);
        EXPECT_EQ(params.width, r.right - r.left);
        EXPECT_EQ(params.height, r.bottom - r.top);
        EXPECT_TRUE(shown);
        const uint64_t id = view->getChildWindow()->id();
        if (round == 1) {
            EXPECT_NE(id, firstId);
        }
        firstId = id;

        void* otherParent = reinterpret_cast<void*>(uintptr_t(0x5100003));
        EXPECT_EQ(view->attached(otherParent, kPlatformTypeX11EmbedWindowID), kResultFalse);
        EXPECT_EQ(windows.liveCount(), 1);
        ASSERT_NE(view->getChildWindow(), nullptr);
        EXPECT_EQ(view->getChildWindow()->id(), id);
        ASSERT_TRUE(childWindow(&params));
        EXPECT_EQ(params.parent, uint64_t(uintptr_t(kParent)));

        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(windows.liveCount(), 0);
        EXPECT_EQ(view->getChildWindow(), nullptr);
        EXPECT_FALSE(windows.find(id, nullptr, nullptr, nullptr));
    }
}

// A null parent fails before the service is asked; a service failure is
// logged and leaves nothing behind, so a later attach can succeed.
TEST_F(VstEditor, AttachFailures) {
    openEditor();
    CFailingWindows failing;
    platform::windowSystemSetService(&failing);
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(failing.calls, 0);
    {
        qeltest::CLogCapture log;
        EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultFalse);
        EXPECT_EQ(failing.calls, 1);
        EXPECT_TRUE(log.contains("no display here"));
    }
    EXPECT_EQ(view->getChildWindow(), nullptr);

    platform::windowSystemSetService(&windows);
    EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(windows.liveCount(), 1);
    EXPECT_EQ(view->removed(), kResultOk);
}

// The attached editor's main window is the interface tree's: its first
// paint goes through the tree's renderer; removing the view ends the tree.
TEST_F(VstEditor, AttachedEditorPaintsThroughTheTree) {
    openEditor();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_NE(view->getUIRoot(), nullptr);
    ASSERT_NE(view->getWindowRenderer(), nullptr);
    // The tree belongs to the thread that owns the main loop.
    EXPECT_EQ(platform::mainLoop().call([&] { return qeltest::utf8(view->getUIRoot()->getAttrString("plugin-tech")); }),
              "VST3 PlugIn Technology by Steinberg");
    const uint64_t id = view->getChildWindow()->id();
    EXPECT_EQ(view->getWindowRenderer()->getPaintCount(), 0);
    EXPECT_EQ(windows.flushPaints(), 1);
    EXPECT_EQ(view->getWindowRenderer()->getPaintCount(), 1);
    EXPECT_EQ(windows.frame(id).size(), size_t(850) * 620 * 4);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->getUIRoot(), nullptr);
    EXPECT_EQ(view->getWindowRenderer(), nullptr);
}

// Opening and closing the editor many times leaves nothing behind: no
// window, no run-loop offer, and (under the address sanitizer) no memory.
TEST_F(VstEditor, ManyOpenCloseCycles) {
    openEditor();
    const int cycles = qeltest::repetitions(100, 3);
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk) << i;
        ASSERT_EQ(windows.liveCount(), 1) << i;
        if (i % 10 == 0) windows.flushPaints();
        ASSERT_EQ(view->removed(), kResultOk) << i;
        ASSERT_EQ(windows.liveCount(), 0) << i;
    }
}

// The system closes the editor's window before the host removes the view:
// later wheel steps and the removal still find a consistent tree, and the
// removal leaves no window behind.
TEST_F(VstEditorLoop, HostWindowGoneBeforeRemoved) {
    openEditor();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_NE(view->getChildWindow(), nullptr);
    const uint64_t id = view->getChildWindow()->id();
    EXPECT_TRUE(windows.closeFromSystem(id));
    for (int i = 0; i < 5; ++i) manual.advance(0.05);
    for (float d : {1.0f, -1.0f}) EXPECT_EQ(view->onWheel(d), kResultOk);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(windows.liveCount(), 0);
    // A new attach builds a new tree.
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(windows.liveCount(), 1);
    EXPECT_EQ(view->removed(), kResultOk);
}

// Host pixels go to the wrapper as units of the ui scale; the main window
// takes the host's size before onSize returns, also where it is not a whole
// number of units, and keeps it once the interface hears of the parameter's
// change.
TEST_F(VstEditorLoop, OnSizeStoresWindowSizeAndResizesChild) {
    CProjectAttr minW("min-window-width", "0");
    const struct {
        const char* scale;
        ViewRect rect;
        int32_t size[2];    // the stored units in pixels
        int32_t window[2];  // the main window's pixels
    } cases[] = {
        {"1.0", {0, 0, 1000, 700}, {1000, 700}, {1000, 700}},
        {"1.5", {0, 0, 1501, 1051}, {1502, 1052}, {1501, 1051}},
        {"1.75", {10, 20, 1761, 1244}, {1752, 1223}, {1751, 1224}},
        {"1.75", {0, 0, 1751, 1225}, {1752, 1225}, {1751, 1225}},
    };
    // Each case attaches a new editor: under the thread sanitizer one does.
    for (size_t i = 0; i < qeltest::casesToRun(cases, 1); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.scale);
        CUiScale scale(c.scale);
        if (view) view->release();
        openEditor();
        ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
        // Drawn: a size change of the window would wait for its next frame.
        runFrames(3, 0);
        ViewRect in = c.rect;
        EXPECT_EQ(view->onSize(&in), kResultTrue);
        EXPECT_EQ(w->getWindowWidth(), c.size[0]);
        EXPECT_EQ(w->getWindowHeight(), c.size[1]);
        platform::CWindowParams params;
        ASSERT_TRUE(childWindow(&params));
        EXPECT_EQ(params.width, c.window[0]);
        EXPECT_EQ(params.height, c.window[1]);
        ViewRect r{};
        EXPECT_EQ(view->getSize(&r), kResultTrue);
        EXPECT_EQ(r.left, c.rect.left);
        EXPECT_EQ(r.top, c.rect.top);
        EXPECT_EQ(r.right, c.rect.right);
        EXPECT_EQ(r.bottom, c.rect.bottom);
        // The parameter's change reaches the resizer, which applies it on the
        // first frame at least 65 ms after it arrived: nothing changes.
        runFrames(10, 5);
        ASSERT_TRUE(childWindow(&params));
        EXPECT_EQ(params.x, 0);
        EXPECT_EQ(params.y, 0);
        EXPECT_EQ(params.width, c.window[0]);
        EXPECT_EQ(params.height, c.window[1]);
        EXPECT_EQ(view->removed(), kResultOk);
    }
    // Detached: the size is still stored.
    ViewRect in{0, 0, 700, 500};
    EXPECT_EQ(view->onSize(&in), kResultTrue);
    ViewRect r{};
    EXPECT_EQ(view->getSize(&r), kResultTrue);
    EXPECT_EQ(r.right, 700);
    EXPECT_EQ(r.bottom, 500);
}

// A frame that refuses every resize, as a host with a fixed window does.
class CFixedFrame : public CVstUnknown<IPlugFrame> {
public:
    tresult resizeView(IPlugView*, ViewRect*) override {
        ++resizeRequests;
        return kResultFalse;
    }
    int resizeRequests = 0;
};

// A scale stored while the editor is attached is taken on the loop's next
// pass: the window is laid out at it, the host is asked for the same size in
// units at that scale, and the minimum follows; a host that refuses keeps its
// window, which the editor then fills at the new scale.
TEST_F(VstEditorLoop, StoredScaleRebuildsTheAttachedEditorAndAsksTheHost) {
    CProjectAttr minW("min-window-width", "840");
    CProjectAttr minH("min-window-height", "380");
    openEditor();
    auto* frame = new host::CHostPlugFrame();
    ASSERT_EQ(view->setFrame(frame), kResultTrue);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    runFrames(3, 0);
    ASSERT_EQ(frame->resizeRequests, 0);
    auto totalScale = [&] { return view->getWindowRenderer()->getRootView()->area->totalScale(); };
    auto viewSize = [&] {
        ViewRect r{};
        EXPECT_EQ(view->getSize(&r), kResultTrue);
        return rectText(r);
    };
    auto windowSize = [&] {
        platform::CWindowParams params;
        EXPECT_TRUE(childWindow(&params));
        return std::to_string(params.width) + "x" + std::to_string(params.height);
    };
    const struct {
        const char* scale;
        const char* size;    // the view's rectangle
        const char* window;  // the main window's size
        const char* minimum;
    } cases[] = {
        {"1.5", "0,0 1275,930", "1275x930", "0,0 1260,570"},
        {"1.0", "0,0 850,620", "850x620", "0,0 840,380"},
        {"1.75", "0,0 1488,1085", "1488x1085", "0,0 1470,665"},
    };
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        appDataWriteString(appDataGroup(), CString("ui-scale"), CString(c.scale), nullptr);
        runFrames(1, 0);
        EXPECT_EQ(view->getVisualScale(), std::stod(c.scale));
        EXPECT_EQ(totalScale(), std::stod(c.scale));
        EXPECT_EQ(frame->resizeRequests, ++requests);
        EXPECT_EQ(rectText(frame->lastRequest), c.size);
        EXPECT_EQ(viewSize(), c.size);
        EXPECT_EQ(windowSize(), c.window);
        ViewRect small{0, 0, 100, 100};
        EXPECT_EQ(view->checkSizeConstraint(&small), kResultTrue);
        EXPECT_EQ(rectText(small), c.minimum);
    }
    // The same scale again asks nothing.
    appDataWriteString(appDataGroup(), CString("ui-scale"), CString("1.75"), nullptr);
    runFrames(1, 0);
    EXPECT_EQ(frame->resizeRequests, requests);

    auto* fixed = new CFixedFrame();
    ASSERT_EQ(view->setFrame(fixed), kResultTrue);
    {
        CUiScale scale("1.0");
        runFrames(1, 0);
        EXPECT_EQ(fixed->resizeRequests, 1);
        EXPECT_EQ(totalScale(), 1.0);
        EXPECT_EQ(viewSize(), "0,0 1488,1085");
        EXPECT_EQ(windowSize(), "1488x1085");
        EXPECT_EQ(w->getWindowWidth(), 1488);
    }
    EXPECT_EQ(view->removed(), kResultOk);
    // Detached, a new scale asks nothing.
    appDataWriteString(appDataGroup(), CString("ui-scale"), CString("1.5"), nullptr);
    runFrames(1, 0);
    EXPECT_EQ(fixed->resizeRequests, 1);
    appDataWriteString(appDataGroup(), CString("ui-scale"), CString("1.0"), nullptr);
    EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
    frame->release();
    fixed->release();
}

// Wild stored settings: the scale is held to the scales offered, and a frame
// rate that is not at least 1 still lets the resizer apply a size.
// A host takes the first size it reads as the editor's minimum: that is the
// default size, also when a larger one is stored, which reaches the host as a
// resize request once the view is attached; the default handed back before
// that keeps the stored size.
TEST_F(VstEditorLoop, StoredSizeComesAsAResizeRequestAfterTheDefault) {
    auto* frame = new host::CHostPlugFrame();
    ViewRect first{}, large{};
    ASSERT_NO_FATAL_FAILURE(reopenAtALargerSize(260, 150, frame, &first, &large));
    ViewRect shown{};
    ASSERT_EQ(view->getSize(&shown), kResultTrue);
    EXPECT_EQ(shown.right, first.right);
    EXPECT_EQ(shown.bottom, first.bottom);
    ViewRect echoed = shown;
    ASSERT_EQ(view->onSize(&echoed), kResultTrue);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    // Attached, the host still reads the default; the request comes on the
    // loop's next pass.
    EXPECT_EQ(frame->resizeRequests, 0);
    ViewRect during{};
    ASSERT_EQ(view->getSize(&during), kResultTrue);
    EXPECT_EQ(rectText(during), rectText(first));
    runFrames(1, 0);
    EXPECT_EQ(frame->resizeRequests, 1);
    ViewRect now{};
    ASSERT_EQ(view->getSize(&now), kResultTrue);
    EXPECT_EQ(now.right, large.right);
    EXPECT_EQ(now.bottom, large.bottom);
    platform::CWindowParams params;
    ASSERT_TRUE(childWindow(&params));
    EXPECT_EQ(params.width, large.right);
    EXPECT_EQ(params.height, large.bottom);
    // Shrinking to the first size stays allowed.
    ViewRect back = first;
    EXPECT_EQ(view->checkSizeConstraint(&back), kResultTrue);
    EXPECT_EQ(back.right, first.right);
    EXPECT_EQ(back.bottom, first.bottom);
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    view = nullptr;
    EXPECT_EQ(frame->getRefCount(), 1u);
    frame->release();
}

// A host's run loop whose taking over of the editor's loop lets the loop's own
// thread finish a pass first, running what is due (the loop is taken over
// inside attached).
class CTakeoverRunLoop : public host::CHostRunLoop {
public:
    explicit CTakeoverRunLoop(std::function<void()> lastOwnPass) : m_lastOwnPass(std::move(lastOwnPass)) {}
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
        if (m_lastOwnPass) m_lastOwnPass();
        return CHostRunLoop::registerTimer(handler, ms);
    }

private:
    std::function<void()> m_lastOwnPass;
};

// A host that offers its run loop and keeps as the editor's minimum the size
// it reads once attached returns; resize requests resize its window. The
// user's resizes stay at or above that minimum.
class CMinimumFrame : public host::CHostPlugFrame {
public:
    using CHostPlugFrame::CHostPlugFrame;
    tresult attach(IPlugView* view) {
        const tresult result = view->attached(kParent, kPlatformTypeX11EmbedWindowID);
        view->getSize(&minimum);
        return result;
    }
    // The user drags the host's window to `wanted`; false when the host's
    // minimum or the view's constraint keeps it larger.
    bool userResize(IPlugView* view, ViewRect wanted) {
        if (wanted.right - wanted.left < minimum.right - minimum.left ||
            wanted.bottom - wanted.top < minimum.bottom - minimum.top)
            return false;
        ViewRect checked = wanted;
        if (view->checkSizeConstraint(&checked) != kResultTrue || rectText(checked) != rectText(wanted)) return false;
        return view->onSize(&wanted) == kResultTrue;
    }
    ViewRect minimum{};
};

// Restored at a stored size larger than the default, the editor comes back at
// that size in a host that takes its loop over during attached and keeps the
// size it reads after as the minimum, and can still shrink to the default.
TEST_F(VstEditorLoop, RestoredSizeLeavesTheHostsMinimumAtTheDefault) {
    auto* loop = new CTakeoverRunLoop([this] { runFrames(3, 0); });
    auto* frame = new CMinimumFrame(loop);
    ViewRect first{}, large{};
    ASSERT_NO_FATAL_FAILURE(reopenAtALargerSize(150, 106, frame, &first, &large));
    ASSERT_EQ(frame->attach(view), kResultOk);
    ASSERT_EQ(loop->timerRegistrations(), 1);
    EXPECT_EQ(rectText(frame->minimum), rectText(first));
    EXPECT_EQ(frame->resizeRequests, 0);
    // The host's loop then runs ours.
    for (int i = 0; i < 3; ++i) {
        manual.jump(0.05);
        loop->pump();
    }
    EXPECT_EQ(frame->resizeRequests, 1);
    ViewRect now{};
    ASSERT_EQ(view->getSize(&now), kResultTrue);
    EXPECT_EQ(rectText(now), rectText(large));
    platform::CWindowParams params;
    ASSERT_TRUE(childWindow(&params));
    EXPECT_EQ(params.width, large.right);
    EXPECT_EQ(params.height, large.bottom);
    // The user shrinks it to the default.
    EXPECT_TRUE(frame->userResize(view, first));
    runFrames(3, 5);
    ASSERT_EQ(view->getSize(&now), kResultTrue);
    EXPECT_EQ(rectText(now), rectText(first));
    ASSERT_TRUE(childWindow(&params));
    EXPECT_EQ(params.width, first.right);
    EXPECT_EQ(params.height, first.bottom);
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    view = nullptr;
    EXPECT_EQ(frame->getRefCount(), 1u);
    frame->release();
    loop->release();
}

TEST_F(VstEditorLoop, WildStoredScaleAndFrameRateStillGiveAWorkingEditor) {
    CProjectAttr minW("min-window-width", "0");
    struct Case {
        const char* scale;
        const char* fps;
        double held;
    };
    const Case cases[] = {{"1e9", "0", 1.75}, {"64", "-5", 1.75}, {"1e-4", "abc", 0.8}, {"nan", "0", 1.0}};
    // Each case attaches a new editor: under the thread sanitizer one does.
    for (size_t i = 0; i < qeltest::casesToRun(cases, 1); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.scale) + " " + c.fps);
        CUiScale scale(c.scale);
        appDataWriteString(appDataGlobal(), CString("frames-per-second"), CString(c.fps), nullptr);
        if (view) view->release();
        openEditor();
        EXPECT_EQ(view->getVisualScale(), c.held);
        ViewRect r{};
        ASSERT_EQ(view->getSize(&r), kResultTrue);
        EXPECT_EQ(r.right, std::lround(850 * c.held));
        ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
        ViewRect in{0, 0, 1800, 1000};
        EXPECT_EQ(view->onSize(&in), kResultTrue);
        // At one frame per second the resizer's frame comes within a second.
        runFrames(25, 25);
        platform::CWindowParams params;
        ASSERT_TRUE(childWindow(&params));
        EXPECT_NEAR(params.width, w->getWindowWidth(), 1);
        EXPECT_NEAR(params.height, w->getWindowHeight(), 1);
        EXPECT_EQ(params.width, 1800);
        EXPECT_EQ(view->removed(), kResultOk);
    }
    appDataWriteString(appDataGlobal(), CString("frames-per-second"), CString("40"), nullptr);
}

TEST_F(VstEditor, CanResizeFollowsProject) {
    const struct {
        const char* resizing;
        tresult answer;
    } cases[] = {{"true", kResultTrue}, {"false", kResultFalse}};
    for (const auto& c : cases) {
        CProjectAttr resizing("use-window-resizing", c.resizing);
        if (view) view->release();
        openEditor();
        EXPECT_EQ(view->canResize(), c.answer) << c.resizing;
    }
}

TEST_F(VstEditor, CheckSizeConstraint) {
    const struct {
        const char* scale;
        const char* minW;
        const char* minH;
        ViewRect in;
        ViewRect out;
        tresult answer;
    } cases[] = {
        {"1.0", "840", "380", {10, 20, 510, 220}, {10, 20, 850, 400}, kResultTrue},
        {"1.0", "840", "380", {0, 0, 900, 500}, {0, 0, 900, 500}, kResultTrue},
        {"1.0", "840", "380", {0, 0, 840, 380}, {0, 0, 840, 380}, kResultTrue},
        {"1.0", "840", "380", {5, 5, 100, 2000}, {5, 5, 845, 2000}, kResultTrue},
        {"1.0", "840", "380", {0, 0, 5000, 100}, {0, 0, 5000, 380}, kResultTrue},
        {"1.0", "840", "380", {1000, 600, 1500, 800}, {1000, 600, 1840, 980}, kResultTrue},
        {"1.5", "840", "380", {0, 0, 900, 500}, {0, 0, 1260, 570}, kResultTrue},
        // The largest: the stored size's maximum (8192 units) at the scale.
        {"1.0", "840", "380", {0, 0, 100000, 100000}, {0, 0, 8192, 8192}, kResultTrue},
        {"1.5", "840", "380", {5, 5, 20005, 13005}, {5, 5, 12293, 12293}, kResultTrue},
        {"1.0",
         "840",
         "380",
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         {INT32_MIN, INT32_MIN, INT32_MIN + 8192, INT32_MIN + 8192},
         kResultTrue},
        {"1.0", "840", "380", {100, 100, 0, 0}, {100, 100, 940, 480}, kResultTrue},
        // No corner beyond 32 bits.
        {"1.0", "840", "380", {INT32_MAX - 10, 0, INT32_MAX, 500}, {INT32_MAX - 10, 0, INT32_MAX, 500}, kResultFalse},
        {"1.0", "840", "380", {0, INT32_MAX, 900, INT32_MIN}, {0, INT32_MAX, 900, INT32_MIN}, kResultFalse},
        {"1.0", "0", "380", {10, 20, 510, 220}, {10, 20, 510, 220}, kResultFalse},
        {"1.0", "840", "0", {10, 20, 510, 220}, {10, 20, 510, 220}, kResultFalse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scale) + " " + c.minW + "x" + c.minH);
        CUiScale scale(c.scale);
        CProjectAttr minW("min-window-width", c.minW);
        CProjectAttr minH("min-window-height", c.minH);
        if (view) view->release();
        openEditor();
        ViewRect r = c.in;
        EXPECT_EQ(view->checkSizeConstraint(&r), c.answer);
        EXPECT_EQ(rectText(r), rectText(c.out));
    }
}

// Sizes beyond the stored size's maximum (or the window layer's), and
// rectangles that are no size, are refused and change nothing.
TEST_F(VstEditor, OnSizeRefusesWhatTheEditorCannotTake) {
    const struct {
        const char* scale;
        ViewRect rect;
        tresult answer;
    } cases[] = {
        {"1.0", {0, 0, 8192, 8192}, kResultTrue},
        {"1.0", {0, 0, 8193, 600}, kResultFalse},
        {"1.0", {0, 0, 16000, 16000}, kResultFalse},
        {"1.0", {0, 0, 100000, 100000}, kResultFalse},
        {"1.0", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, kResultFalse},
        {"1.0", {100, 100, 0, 0}, kResultFalse},
        {"1.5", {0, 0, 12288, 12288}, kResultTrue},
        {"1.5", {0, 0, 12289, 900}, kResultFalse},
        {"1.75", {0, 0, 14336, 14336}, kResultTrue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scale) + " " + rectText(c.rect));
        CUiScale scale(c.scale);
        if (view) view->release();
        openEditor();
        ViewRect before{};
        ASSERT_EQ(view->getSize(&before), kResultTrue);
        const int32_t width = w->getWindowWidth(), height = w->getWindowHeight();
        ViewRect in = c.rect;
        EXPECT_EQ(view->onSize(&in), c.answer);
        ViewRect after{};
        ASSERT_EQ(view->getSize(&after), kResultTrue);
        EXPECT_EQ(rectText(after), rectText(c.answer == kResultTrue ? c.rect : before));
        if (c.answer == kResultTrue) continue;
        EXPECT_EQ(w->getWindowWidth(), width);
        EXPECT_EQ(w->getWindowHeight(), height);
    }
}

// At content scales 1, 1.5 and 2, onSize takes what checkSizeConstraint
// answers: the rectangles it leaves as they are, and below the project's
// minimum at the scale the minimum (answered true, the stored size never below
// it). The maximum is the same 8192 device pixels at every scale; what lies
// above it, and what is no size (0 x 0, reversed corners), is refused. At
// scale 2 the largest size drawn keeps the resident size within a few frames
// of that maximum.
TEST_F(VstEditorLoop, OnSizeTakesWhatCheckSizeConstraintAnswersAtEveryContentScale) {
    openEditor();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    runFrames(2, 0);
    constexpr int32 kMax = 8192;
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(view->setContentScaleFactor(scale), kResultTrue);
        const int32 minW = int32(std::lround(840 * scale)), minH = int32(std::lround(380 * scale));
        enum Taken { refused, asGiven, theMinimum };
        const struct {
            const char* what;
            ViewRect rect;
            Taken taken;
            ViewRect minimum;  // with theMinimum
        } cases[] = {
            {"0 x 0", {0, 0, 0, 0}, refused, {}},
            {"below the minimum", {0, 0, minW - 1, minH}, theMinimum, {0, 0, minW, minH}},
            {"lower than the minimum", {10, 10, 10 + minW, 10 + minH - 1}, theMinimum, {10, 10, 10 + minW, 10 + minH}},
            {"1 x 1", {5, 7, 6, 8}, theMinimum, {5, 7, 5 + minW, 7 + minH}},
            {"the minimum", {10, 10, 10 + minW, 10 + minH}, asGiven, {}},
            {"the maximum", {0, 0, kMax, kMax}, asGiven, {}},
            {"wider than the maximum", {0, 0, kMax + 1, 1000}, refused, {}},
            {"16000 x 16000", {0, 0, 16000, 16000}, refused, {}},
            {"reversed corners", {1000, 800, 0, 0}, refused, {}},
            {"reversed, large", {kMax, kMax, 0, 0}, refused, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ViewRect checked = c.rect;
            ASSERT_EQ(view->checkSizeConstraint(&checked), kResultTrue);
            EXPECT_EQ(rectText(checked) == rectText(c.rect), c.taken == asGiven) << rectText(checked);
            ViewRect before{};
            ASSERT_EQ(view->getSize(&before), kResultTrue);
            const int32_t storedWidth = w->getWindowWidth(), storedHeight = w->getWindowHeight();
            ViewRect in = c.rect;
            EXPECT_EQ(view->onSize(&in), c.taken == refused ? kResultFalse : kResultTrue);
            ViewRect after{};
            ASSERT_EQ(view->getSize(&after), kResultTrue);
            const ViewRect expected = c.taken == refused ? before : c.taken == asGiven ? c.rect : c.minimum;
            EXPECT_EQ(rectText(after), rectText(expected));
            if (c.taken == theMinimum) {
                EXPECT_EQ(rectText(checked), rectText(c.minimum));
                EXPECT_EQ(w->getWindowWidth(), 840);
                EXPECT_EQ(w->getWindowHeight(), 380);
            } else if (c.taken == refused) {
                EXPECT_EQ(w->getWindowWidth(), storedWidth);
                EXPECT_EQ(w->getWindowHeight(), storedHeight);
            }
            // What checkSizeConstraint answers is always taken.
            ViewRect fixed = checked;
            EXPECT_EQ(view->onSize(&fixed), kResultTrue) << rectText(checked);
        }
    }
    // At scale 2, a size above the maximum and the maximum, drawn: the window never
    // exceeds the maximum in device pixels, nor the resident size three
    // frames of it (16000 x 16000 once took 1.78 GB).
    const int64_t residentBefore = qeltest::residentBytes();
    for (const ViewRect& r : {ViewRect{0, 0, 16000, 16000}, ViewRect{0, 0, kMax, kMax}}) {
        SCOPED_TRACE(rectText(r));
        ViewRect in = r;
        view->onSize(&in);
        runFrames(2, 2);
        platform::CWindowParams params;
        ASSERT_TRUE(childWindow(&params));
        EXPECT_LE(params.width * view->getChildWindow()->scale(), kMax);
        EXPECT_LE(params.height * view->getChildWindow()->scale(), kMax);
        // The sanitizers' allocators keep freed blocks and add shadow memory.
        if (!qeltest::kSanitized) {
            EXPECT_LT(qeltest::residentBytes() - residentBefore, int64_t(3) * kMax * kMax * 4);
        }
    }
    EXPECT_EQ(view->removed(), kResultOk);
}

// The frame's loop drives the main loop while the view is attached.
TEST_F(VstEditorLoop, FrameRunLoopDrivesWhileAttached) {
    int fired = 0;
    uint64_t timerId = 0;
    ASSERT_EQ(manual.addTimer(
                  0.05, 0.05, [](void* n) { ++*static_cast<int*>(n); }, &fired, &timerId),
              0);

    openEditor();
    auto* loop = new host::CHostRunLoop();
    auto* frame = new host::CHostPlugFrame(loop);
    CVstLoopDriver& driver = CVstLoopDriver::get();
    // A frame while detached offers nothing.
    EXPECT_EQ(view->setFrame(frame), kResultTrue);
    EXPECT_EQ(driver.offerCount(), offersBefore);
    EXPECT_EQ(loop->timerRegistrations(), 0);

    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(driver.offerCount(), offersBefore + 1);
    EXPECT_EQ(loop->timerCount(), 1);
    if (offersBefore == 0) {
        EXPECT_TRUE(driver.hostDrives());
    }

    manual.jump(0.06);
    EXPECT_EQ(fired, 0);
    loop->pump();
    EXPECT_EQ(fired, 1);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(driver.offerCount(), offersBefore);
    EXPECT_EQ(loop->timerCount(), 0);

    // Attached again with the frame still set: offered again; a null frame withdraws.
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(driver.offerCount(), offersBefore + 1);
    EXPECT_EQ(loop->timerCount(), 1);
    EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
    EXPECT_EQ(driver.offerCount(), offersBefore);
    EXPECT_EQ(loop->timerCount(), 0);
    EXPECT_EQ(frame->getRefCount(), 1u);
    // Our reference and the frame's: the driver kept none.
    EXPECT_EQ(loop->getRefCount(), 2u);

    // A frame set while attached is offered at once.
    EXPECT_EQ(view->setFrame(frame), kResultTrue);
    EXPECT_EQ(driver.offerCount(), offersBefore + 1);
    EXPECT_EQ(loop->timerCount(), 1);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(loop->timerCount(), 0);

    view->release();
    view = nullptr;
    EXPECT_EQ(frame->getRefCount(), 1u);
    frame->release();
    loop->release();
    manual.removeTimer(timerId);
}

// A frame whose loop refuses (a validator's dummy) or that has none keeps no
// offer; the window is made all the same.
TEST_F(VstEditor, FrameWithoutUsableLoop) {
    openEditor();
    for (bool hasLoop : {true, false}) {
        auto* refusing = new host::CHostRunLoop(true);
        auto* frame = new host::CHostPlugFrame(hasLoop ? refusing : nullptr);
        EXPECT_EQ(view->setFrame(frame), kResultTrue);
        EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_EQ(windows.liveCount(), 1);
        EXPECT_EQ(CVstLoopDriver::get().offerCount(), offersBefore);
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
        // Only the references of `new` are left: the query's was given back.
        EXPECT_EQ(frame->getRefCount(), 1u);
        EXPECT_EQ(refusing->getRefCount(), hasLoop ? 2u : 1u);
        frame->release();
        refusing->release();
    }
}

// Releasing the last reference while attached destroys the window and
// withdraws the offer; the frame and the wrapper are let go.
TEST_F(VstEditorLoop, ReleaseWhileAttached) {
    openEditor();
    const uint32 wrapperRefs = w->getRefCount();
    auto* loop = new host::CHostRunLoop();
    auto* frame = new host::CHostPlugFrame(loop);
    EXPECT_EQ(view->setFrame(frame), kResultTrue);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(windows.liveCount(), 1);
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), offersBefore + 1);

    EXPECT_EQ(view->release(), 0u);
    view = nullptr;
    EXPECT_EQ(windows.liveCount(), 0);
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), offersBefore);
    EXPECT_EQ(loop->timerCount(), 0);
    EXPECT_EQ(frame->getRefCount(), 1u);
    EXPECT_EQ(w->getRefCount(), wrapperRefs - 1);
    frame->release();
    loop->release();
}

}  // namespace

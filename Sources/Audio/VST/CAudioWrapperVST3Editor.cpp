#include "Audio/VST/CAudioWrapperVST3Editor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CVstLoopDriver.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CErrorTrace.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "UI/CInputState.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowResizer.h"
#include "UI/CWindowSharedData.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"

namespace qel {
namespace vst {

namespace {

// The main window's renderer below an editor root.
const char* const kRendererPath = "ui.main-window.window-renderer";
// The window resizer below it.
const char* const kResizerName = "window-resizer";
const char* const kPluginTech = "VST3 PlugIn Technology by Steinberg";
// Content scales a host may set.
constexpr double kMinContentScale = 0.5;
constexpr double kMaxContentScale = 4.0;
// How soon a new stored scale is taken.
constexpr double kScaleDelay = 0.001;
// How soon after attaching the host is asked for the stored size.
constexpr double kSizeDelay = 0.001;

int32 scaled(int32_t units, double scale) { return static_cast<int32>(std::lround(units * scale)); }

std::pair<int32, int32> sizeOf(const ViewRect& r) { return {r.right - r.left, r.bottom - r.top}; }
// Width and height of a rectangle; 64 bits hold any pair of corners.
int64_t extent(int32 low, int32 high) { return int64_t(high) - int64_t(low); }

}  // namespace

IPlugView* CAudioWrapperVST3::createView(FIDString name) {
    return platform::mainLoop().call([&]() -> IPlugView* {
        if (!name || std::strcmp(name, kEditor) != 0 || !isVstInitialised()) return nullptr;
        initWindowSize();
        return new (std::nothrow) CAudioWrapperVST3Editor(this);
    });
}

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(CAudioWrapperVST3* wrapper)
    : m_wrapper(wrapper),
      m_instanceRoot(wrapper->getRootObject()),
      m_visualScale(wrapper->getUIScaleInUse()),
      m_scaleKey("ui-scale") {
    m_wrapper->addRef();
    m_scaleListener.setOwner(this);
    const double scale = getPixelScale();
    m_rect = ViewRect{0, 0, scaled(wrapper->getWindowWidth(), scale), scaled(wrapper->getWindowHeight(), scale)};
}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor() {
    platform::mainLoop().call([&] { destroyTree(); });
    CVstLoopDriver::get().withdraw(this);
    platform::mainLoop().call([&] {
        if (m_frame) m_frame->release();
        m_wrapper->release();
    });
}

CWindowRenderer* CAudioWrapperVST3Editor::getWindowRenderer() const {
    return platform::mainLoop().call([&]() -> CWindowRenderer* {
        return m_uiRoot ? dynamic_cast<CWindowRenderer*>(m_uiRoot->findObject(CString(kRendererPath))) : nullptr;
    });
}

const platform::CNativeWindow* CAudioWrapperVST3Editor::getChildWindow() const {
    CWindowRenderer* renderer = getWindowRenderer();
    return renderer ? renderer->getNativeWindow() : nullptr;
}

double CAudioWrapperVST3Editor::getPixelScale() const {
    return m_contentScale > 0.0 ? m_contentScale : platform::windowSystem()->desktopScale();
}

void CAudioWrapperVST3Editor::destroyTree() {
    watchScale(false);
    if (m_sizeTimer) platform::mainLoop().removeTimer(m_sizeTimer);
    m_sizeTimer = 0;
    if (m_uiRoot) m_uiRoot->destroy();
    m_uiRoot = nullptr;
}

// ---- the stored scale

void CAudioWrapperVST3Editor::CScaleListener::update(const CUpdateRecord*) {
    if (m_owner) m_owner->onStoredScaleChanged();
}

void CAudioWrapperVST3Editor::watchScale(bool on) {
    m_scaleListener.listen(on ? appDataGroup() : nullptr, on ? &m_scaleKey : nullptr);
    if (on) return;
    uint64_t due = 0;
    {
        std::lock_guard<std::mutex> lock(m_scaleMutex);
        std::swap(due, m_scaleTimer);
    }
    if (due) platform::mainLoop().removeTimer(due);
}

void CAudioWrapperVST3Editor::onStoredScaleChanged() {
    std::lock_guard<std::mutex> lock(m_scaleMutex);
    if (m_scaleTimer) return;
    platform::mainLoop().addTimer(kScaleDelay, kScaleDelay, &CAudioWrapperVST3Editor::onScaleTimer, this,
                                  &m_scaleTimer);
}

void CAudioWrapperVST3Editor::onScaleTimer(void* self) {
    auto* view = static_cast<CAudioWrapperVST3Editor*>(self);
    uint64_t due = 0;
    {
        std::lock_guard<std::mutex> lock(view->m_scaleMutex);
        std::swap(due, view->m_scaleTimer);
    }
    if (due) platform::mainLoop().removeTimer(due);
    view->applyStoredScale();
}

void CAudioWrapperVST3Editor::applyStoredScale() {
    CWindowRenderer* renderer = getWindowRenderer();
    CWindowSharedData* shared = renderer ? renderer->getSharedData() : nullptr;
    if (!shared) return;
    // The wrapper's sizes and constraints follow the stored scale.
    m_wrapper->initWindowSize();
    const double scale = m_wrapper->getUIScaleInUse();
    if (scale == m_visualScale) return;
    // Positions are kept at the old scale, then every window takes the new one.
    errorTracePrintFree(shared->updateWindowScales(1));
    m_visualScale = scale;
    errorTracePrintFree(m_uiRoot->setAttrDouble(CString("VisualScale"), scale, true));
    errorTracePrintFree(shared->updateWindowScales(2));
    const ViewRect old = m_rect;
    const double pixels = getPixelScale();
    ViewRect wanted{old.left, old.top, old.left + scaled(m_wrapper->getWindowWidth(), pixels),
                    old.top + scaled(m_wrapper->getWindowHeight(), pixels)};
    ViewRect asked = wanted;
    if (m_frame && m_frame->resizeView(this, &asked) == kResultTrue) return;
    // Without a host to ask the editor takes the size itself.
    ViewRect given = m_frame ? old : wanted;
    onSize(&given);
}

void CAudioWrapperVST3Editor::offerRunLoop() {
    IPlugFrame* frame = nullptr;
    platform::mainLoop().call([&] {
        if (m_frame && m_uiRoot) {
            frame = m_frame;
            frame->addRef();
        }
    });
    if (!frame) return;
    CVstLoopDriver::get().offerFrom(this, frame);
    frame->release();
}

// ---- IPlugView

tresult CAudioWrapperVST3Editor::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult CAudioWrapperVST3Editor::attached(void* parent, FIDString type) {
    const tresult result = platform::mainLoop().call([&] {
        const tresult attachedTree = attachTree(parent, type);
        if (attachedTree == kResultOk) watchScale(true);
        return attachedTree;
    });
    if (result != kResultOk) return result;
    // Outside the loop's thread: a host loop taking over stops that thread.
    offerRunLoop();
    // Hosts take the size they read once attached returns as the editor's
    // minimum: the stored size is asked for after that, on a pass of the loop
    // that drives us from now on (our own thread may still run a pass while
    // the host takes the loop over).
    platform::mainLoop().call([&] {
        if (m_uiRoot && !m_sizeSettled && !m_sizeTimer)
            platform::mainLoop().addTimer(kSizeDelay, kSizeDelay, &CAudioWrapperVST3Editor::onSizeTimer, this,
                                          &m_sizeTimer);
    });
    return result;
}

tresult CAudioWrapperVST3Editor::attachTree(void* parent, FIDString type) {
    if (m_uiRoot || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    CObject* root = nullptr;
    if (CErrorTrace* e = CApplication::initRootObject(CApplication::getInstance(), &root, CString())) {
        CSystem::showErrorAlert(e);
        return kResultFalse;
    }
    // The instance's objects, the host's window and the scale for the tree;
    // a failure is logged and the next one set.
    errorTracePrintFree(root->setAttrInt(CString("IsVST3"), 1, true));
    errorTracePrintFree(root->setAttrPointer(CString("BaseConnectorRootPtr"), m_instanceRoot, true));
    errorTracePrintFree(root->setAttrPointer(CString("ParentWindow"), parent, true));
    errorTracePrintFree(root->setAttrDouble(CString("VisualScale"), m_visualScale, true));
    errorTracePrintFree(root->setAttribute(CString("plugin-tech"), CString(kPluginTech), true));
    m_uiRoot = root;
    // Loading builds the main window inside the host's window.
    if (CErrorTrace* e = root->loadXMLData(CString("UserInterface.xml"), true)) {
        CSystem::showErrorAlert(e);
        destroyTree();
        return kResultFalse;
    }
    CWindowRenderer* renderer = getWindowRenderer();
    platform::CNativeWindow* window = renderer ? renderer->getNativeWindow() : nullptr;
    if (!window) {
        destroyTree();
        return kResultFalse;
    }
    // The window was made at the desktop's scale; the host's wins.
    if (m_contentScale > 0.0) window->setScale(m_contentScale);
    return kResultOk;
}

tresult CAudioWrapperVST3Editor::removed() {
    platform::mainLoop().call([&] { destroyTree(); });
    CVstLoopDriver::get().withdraw(this);
    return kResultOk;
}

tresult CAudioWrapperVST3Editor::onWheel(float distance) {
    return platform::mainLoop().call([&]() -> tresult {
        if (CWindowRenderer* renderer = getWindowRenderer()) renderer->makeMouseEventParams(distance < 0.0f);
        return kResultOk;
    });
}

tresult CAudioWrapperVST3Editor::onKeyDown(char16, int16, int16) { return kResultFalse; }

tresult CAudioWrapperVST3Editor::onKeyUp(char16, int16, int16) { return kResultFalse; }

ViewRect CAudioWrapperVST3Editor::getDefaultRect() const {
    int32_t width = 0, height = 0;
    m_wrapper->getDefaultWindowSize(width, height);
    const double scale = getPixelScale();
    return ViewRect{0, 0, scaled(width, scale), scaled(height, scale)};
}

void CAudioWrapperVST3Editor::onSizeTimer(void* self) {
    auto* view = static_cast<CAudioWrapperVST3Editor*>(self);
    if (view->m_sizeTimer) platform::mainLoop().removeTimer(view->m_sizeTimer);
    view->m_sizeTimer = 0;
    if (view->m_uiRoot) view->requestStoredSize();
}

void CAudioWrapperVST3Editor::requestStoredSize() {
    if (m_sizeSettled) return;
    m_sizeSettled = true;
    const ViewRect shown = getDefaultRect();
    if (!m_frame || sizeOf(m_rect) == sizeOf(shown)) return;
    ViewRect wanted = m_rect;
    if (m_frame->resizeView(this, &wanted) == kResultTrue) return;
    // Refused: the editor takes the host's window as it is.
    ViewRect kept = shown;
    onSize(&kept);
}

tresult CAudioWrapperVST3Editor::getSize(ViewRect* size) {
    return platform::mainLoop().call([&]() -> tresult {
        if (!size) return kInvalidArgument;
        // Until attached, the default size: hosts take the first size as the
        // editor's minimum.
        *size = m_sizeSettled ? m_rect : getDefaultRect();
        return kResultTrue;
    });
}

tresult CAudioWrapperVST3Editor::onSize(ViewRect* newSize) {
    return platform::mainLoop().call([&]() -> tresult {
        if (!newSize) return kInvalidArgument;
        // The host's pixels; the stored size is in the editor's units. No
        // size (0 x 0, reversed corners) and sizes over the maximum are
        // refused; below the minimum the editor takes the minimum, as
        // checkSizeConstraint answers.
        const double scale = getPixelScale();
        CSizeBounds bounds;
        hostSizeBounds(bounds);
        int64_t width = extent(newSize->left, newSize->right);
        int64_t height = extent(newSize->top, newSize->bottom);
        if (width <= 0 || height <= 0 || width > bounds.maxWidth || height > bounds.maxHeight) return kResultFalse;
        width = std::max(width, bounds.minWidth);
        height = std::max(height, bounds.minHeight);
        // The corners must stay 32-bit.
        if (newSize->left + width > INT32_MAX || newSize->top + height > INT32_MAX) return kResultFalse;
        const ViewRect taken{newSize->left, newSize->top, static_cast<int32>(newSize->left + width),
                             static_cast<int32>(newSize->top + height)};
        // The default size handed back before attaching keeps the stored one.
        if (!m_sizeSettled && sizeOf(taken) == sizeOf(getDefaultRect())) return kResultTrue;
        m_sizeSettled = true;
        double units[2];
        const bool stored = m_wrapper->setWindowSize(static_cast<int32_t>(std::lround(width / scale)),
                                                     static_cast<int32_t>(std::lround(height / scale)), units);
        m_rect = taken;
        if (stored) applyHostSize(units[0], units[1], width, height);
        return kResultTrue;
    });
}

bool CAudioWrapperVST3Editor::hostSizeBounds(CSizeBounds& bounds) const {
    // The maximum is not multiplied by the content scale: a host at scale 2
    // would otherwise get four times the pixels (and memory) of scale 1.
    bounds.maxWidth = bounds.maxHeight = platform::kMaxWindowSize;
    int32_t w = 0, h = 0;
    if (m_wrapper->getMaxWindowSize(w, h)) {
        bounds.maxWidth = std::min<int64_t>(bounds.maxWidth, w);
        bounds.maxHeight = std::min<int64_t>(bounds.maxHeight, h);
    }
    if (!m_wrapper->getMinWindowSize(w, h) || w <= 0 || h <= 0) return false;
    const double scale = getPixelScale();
    bounds.minWidth = scaled(w, scale);
    bounds.minHeight = scaled(h, scale);
    bounds.maxWidth = std::max(bounds.maxWidth, bounds.minWidth);
    bounds.maxHeight = std::max(bounds.maxHeight, bounds.minHeight);
    return true;
}

void CAudioWrapperVST3Editor::applyHostSize(double width, double height, double hostWidth, double hostHeight) {
    CWindowRenderer* renderer = getWindowRenderer();
    auto* resizer = renderer ? dynamic_cast<CWindowResizer*>(renderer->findChild(CString(kResizerName))) : nullptr;
    if (!resizer) return;
    errorTracePrintFree(resizer->applyHostSize(width, height, hostWidth, hostHeight));
    // The frame too, rather than at the window's next frame.
    renderer->applyWindowFrame();
}

// A host that keeps the keyboard in its own window (Ardour) calls this on
// each key it takes there: an open pop-up list or a field being edited takes
// the keyboard back, so that the next keys reach it. Otherwise the keys stay
// the host's.
tresult CAudioWrapperVST3Editor::onFocus(TBool state) {
    if (!state) return kResultFalse;
    return platform::mainLoop().call([&]() -> tresult {
        CWindowRenderer* main = getWindowRenderer();
        CWindowSharedData* shared = main ? main->getSharedData() : nullptr;
        if (!shared) return kResultFalse;
        CObject* waiting = shared->getPopupWindow();
        if (!waiting && getKeyFocusWindow() == shared->getKeyFocusWindow()) waiting = getKeyFocusWindow();
        auto* window = dynamic_cast<CWindowRenderer*>(waiting);
        platform::CNativeWindow* native = window ? window->getNativeWindow() : nullptr;
        if (!native) return kResultFalse;
        native->takeFocus();
        return kResultTrue;
    });
}

tresult CAudioWrapperVST3Editor::setFrame(IPlugFrame* frame) {
    platform::mainLoop().call([&] {
        if (frame) frame->addRef();
        if (m_frame) m_frame->release();
        m_frame = frame;
    });
    if (frame) {
        offerRunLoop();
    } else {
        CVstLoopDriver::get().withdraw(this);
    }
    return kResultTrue;
}

tresult CAudioWrapperVST3Editor::canResize() {
    return platform::mainLoop().call(
        [&]() -> tresult { return m_wrapper->usesWindowResizing() ? kResultTrue : kResultFalse; });
}

tresult CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* rect) {
    return platform::mainLoop().call([&]() -> tresult {
        if (!rect) return kInvalidArgument;
        CSizeBounds bounds;
        if (!hostSizeBounds(bounds)) return kResultFalse;
        const int64_t width = std::clamp(extent(rect->left, rect->right), bounds.minWidth, bounds.maxWidth);
        const int64_t height = std::clamp(extent(rect->top, rect->bottom), bounds.minHeight, bounds.maxHeight);
        // The corners must stay 32-bit.
        if (rect->left + width > INT32_MAX || rect->top + height > INT32_MAX) return kResultFalse;
        rect->right = static_cast<int32>(rect->left + width);
        rect->bottom = static_cast<int32>(rect->top + height);
        return kResultTrue;
    });
}

// ---- IPlugViewContentScaleSupport

tresult CAudioWrapperVST3Editor::setContentScaleFactor(ScaleFactor factor) {
    return platform::mainLoop().call([&]() -> tresult {
        const double scale = factor;
        if (!std::isfinite(scale) || scale < kMinContentScale || scale > kMaxContentScale) return kInvalidArgument;
        const double before = getPixelScale();
        m_contentScale = scale;
        if (scale == before) return kResultTrue;
        // The same size in the editor's units, in the host's pixels at the new scale.
        const int32_t width = static_cast<int32_t>(std::lround((m_rect.right - m_rect.left) / before));
        const int32_t height = static_cast<int32_t>(std::lround((m_rect.bottom - m_rect.top) / before));
        m_rect.right = m_rect.left + scaled(width, scale);
        m_rect.bottom = m_rect.top + scaled(height, scale);
        CWindowRenderer* renderer = getWindowRenderer();
        if (platform::CNativeWindow* window = renderer ? renderer->getNativeWindow() : nullptr) window->setScale(scale);
        if (m_frame && m_uiRoot) {
            ViewRect wanted = m_rect;
            m_frame->resizeView(this, &wanted);
        }
        return kResultTrue;
    });
}

}  // namespace vst
}  // namespace qel

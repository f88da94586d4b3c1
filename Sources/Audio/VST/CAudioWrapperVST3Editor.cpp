#include "Audio/VST/CAudioWrapperVST3Editor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CVstLoopDriver.h"
#include "Core/CErrorTrace.h"
#include "Core/CSystem.h"
#include "platform/MainLoop.h"

namespace qel {
namespace vst {

namespace {

// Dark grey (R, G, B, A), so an empty view is told apart from a missing one.
constexpr uint8_t kBackground[4] = {0x20, 0x22, 0x26, 0xff};
// The background tile that paints are filled with.
constexpr int32_t kTileWidth = 256;
constexpr int32_t kTileHeight = 32;

// A paint edge as a pixel column or row in [0, limit]; NaN counts as 0.
int32_t paintEdge(double value, int32_t limit) {
    if (!(value > 0.0)) return 0;
    return value >= static_cast<double>(limit) ? limit : static_cast<int32_t>(value);
}

}  // namespace

IPlugView* CAudioWrapperVST3::createView(FIDString name) {
    platform::CMainThreadGuard role;
    if (!name || std::strcmp(name, kEditor) != 0 || !isVstInitialised()) return nullptr;
    initWindowSize();
    return new (std::nothrow) CAudioWrapperVST3Editor(this);
}

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(CAudioWrapperVST3* wrapper)
    : m_wrapper(wrapper),
      m_rect{0, 0, wrapper->getWindowWidth(), wrapper->getWindowHeight()},
      m_visualScale(wrapper->getUIScaleInUse()) {
    m_wrapper->addRef();
}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor() {
    platform::CMainThreadGuard role;
    detach();
    if (m_frame) m_frame->release();
    m_wrapper->release();
}

void CAudioWrapperVST3Editor::detach() {
    m_window.reset();
    m_parent = 0;
    CVstLoopDriver::get().withdraw(this);
}

void CAudioWrapperVST3Editor::offerRunLoop() {
    if (m_frame && m_window) CVstLoopDriver::get().offerFrom(this, m_frame);
}

// ---- IPlugView

tresult CAudioWrapperVST3Editor::isPlatformTypeSupported(FIDString type) {
    platform::CMainThreadGuard role;
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult CAudioWrapperVST3Editor::attached(void* parent, FIDString type) {
    platform::CMainThreadGuard role;
    if (m_window || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    const uint64_t parentId = uint64_t(uintptr_t(parent));
    platform::CWindowParams params;
    params.kind = platform::CWindowParams::Kind::child;
    params.parent = parentId;
    params.width = m_rect.right - m_rect.left;
    params.height = m_rect.bottom - m_rect.top;
    std::string error;
    std::unique_ptr<platform::CNativeWindow> window = platform::windowSystem()->create(params, this, error);
    if (!window) {
        CString text;
        text.assignUtf8(error.c_str());
        CErrorTrace* e = QEL_ERROR(
            "@qelstr_CAudioWrapperVST3Editor_attached_WindowError "
            "The editor window cannot be created: %1",
            text);
        CSystem::showErrorAlert(e);
        return kResultFalse;
    }
    m_window = std::move(window);
    m_parent = parentId;
    m_window->show(true);
    offerRunLoop();
    return kResultOk;
}

void CAudioWrapperVST3Editor::onWindowEvent(const platform::CWindowEvent& event) {
    if (event.type == platform::CWindowEvent::Type::paint) fillBackground(event.x, event.y, event.width, event.height);
}

void CAudioWrapperVST3Editor::fillBackground(double x, double y, double width, double height) {
    if (!m_window) return;
    const auto extent = [](int32 low, int32 high) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t(high) - low, 0, INT32_MAX));
    };
    const int32_t viewWidth = extent(m_rect.left, m_rect.right);
    const int32_t viewHeight = extent(m_rect.top, m_rect.bottom);
    const int32_t left = paintEdge(std::floor(x), viewWidth);
    const int32_t top = paintEdge(std::floor(y), viewHeight);
    const int32_t right = paintEdge(std::ceil(x + width), viewWidth);
    const int32_t bottom = paintEdge(std::ceil(y + height), viewHeight);
    if (left >= right || top >= bottom) return;
    if (m_fill.empty()) {
        m_fill.resize(size_t(kTileWidth) * kTileHeight * 4);
        for (size_t i = 0; i < m_fill.size(); i += 4) std::memcpy(&m_fill[i], kBackground, 4);
    }
    for (int32_t ty = top; ty < bottom; ty += kTileHeight) {
        const int32_t h = std::min(kTileHeight, bottom - ty);
        for (int32_t tx = left; tx < right; tx += kTileWidth) {
            const int32_t w = std::min(kTileWidth, right - tx);
            if (!m_window->blit(m_fill.data(), kTileWidth * 4, w, h, tx, ty)) return;  // the window is gone
        }
    }
}

tresult CAudioWrapperVST3Editor::removed() {
    platform::CMainThreadGuard role;
    detach();
    return kResultOk;
}

tresult CAudioWrapperVST3Editor::onWheel(float) {
    platform::CMainThreadGuard role;
    return kResultOk;
}

tresult CAudioWrapperVST3Editor::onKeyDown(char16, int16, int16) {
    platform::CMainThreadGuard role;
    return kResultFalse;
}

tresult CAudioWrapperVST3Editor::onKeyUp(char16, int16, int16) {
    platform::CMainThreadGuard role;
    return kResultFalse;
}

tresult CAudioWrapperVST3Editor::getSize(ViewRect* size) {
    platform::CMainThreadGuard role;
    if (!size) return kInvalidArgument;
    *size = m_rect;
    return kResultTrue;
}

tresult CAudioWrapperVST3Editor::onSize(ViewRect* newSize) {
    platform::CMainThreadGuard role;
    if (!newSize) return kInvalidArgument;
    const int32 width = newSize->right - newSize->left;
    const int32 height = newSize->bottom - newSize->top;
    m_wrapper->setWindowSize(width, height);
    m_rect = *newSize;
    if (m_window) m_window->setBounds(0, 0, width, height);
    return kResultTrue;
}

tresult CAudioWrapperVST3Editor::onFocus(TBool) {
    platform::CMainThreadGuard role;
    return kResultFalse;
}

tresult CAudioWrapperVST3Editor::setFrame(IPlugFrame* frame) {
    platform::CMainThreadGuard role;
    if (frame) frame->addRef();
    if (m_frame) m_frame->release();
    m_frame = frame;
    if (m_frame) {
        offerRunLoop();
    } else {
        CVstLoopDriver::get().withdraw(this);
    }
    return kResultTrue;
}

tresult CAudioWrapperVST3Editor::canResize() {
    platform::CMainThreadGuard role;
    return m_wrapper->usesWindowResizing() ? kResultTrue : kResultFalse;
}

tresult CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* rect) {
    platform::CMainThreadGuard role;
    if (!rect) return kInvalidArgument;
    int32_t minWidth = 0, minHeight = 0;
    if (!m_wrapper->getMinWindowSize(minWidth, minHeight) || minWidth <= 0 || minHeight <= 0) return kResultFalse;
    if (rect->right - rect->left < minWidth) rect->right = rect->left + minWidth;
    if (rect->bottom - rect->top < minHeight) rect->bottom = rect->top + minHeight;
    return kResultTrue;
}

// ---- IPlugViewContentScaleSupport

tresult CAudioWrapperVST3Editor::setContentScaleFactor(ScaleFactor) {
    platform::CMainThreadGuard role;
    return kResultFalse;
}

}  // namespace vst
}  // namespace qel

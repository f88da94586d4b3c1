// The plug-in view a VST3 host embeds in its editor window: a child window of
// the host's window, sized by the wrapper's editor size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstView.h"
#include "platform/Window.h"

namespace qel {
namespace vst {

class CAudioWrapperVST3;

class CAudioWrapperVST3Editor : public CVstUnknown<IPlugView, IPlugViewContentScaleSupport>,
                                private platform::CWindowListener {
public:
    // A detached view over `wrapper` (referenced while the view lives) with the
    // wrapper's editor size; one reference for the caller.
    explicit CAudioWrapperVST3Editor(CAudioWrapperVST3* wrapper);

    // ---- IPlugView
    tresult isPlatformTypeSupported(FIDString type) override;
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float distance) override;
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool state) override;
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override;
    tresult checkSizeConstraint(ViewRect* rect) override;

    // ---- IPlugViewContentScaleSupport
    tresult setContentScaleFactor(ScaleFactor factor) override;

    double getVisualScale() const { return m_visualScale; }
    // The child window while attached, else null.
    const platform::CNativeWindow* getChildWindow() const { return m_window.get(); }

protected:
    ~CAudioWrapperVST3Editor() override;

private:
    // Offers the frame's run loop while attached with a frame.
    void offerRunLoop();
    void detach();
    // Paints fill the exposed rectangle with the background; other events are
    // ignored. The interface's window objects take the content over later.
    void onWindowEvent(const platform::CWindowEvent& event) override;
    void fillBackground(double x, double y, double width, double height);

    CAudioWrapperVST3* m_wrapper;
    ViewRect m_rect;
    IPlugFrame* m_frame = nullptr;
    uint64_t m_parent = 0;  // the host's X11 window while attached
    std::unique_ptr<platform::CNativeWindow> m_window;
    std::vector<uint8_t> m_fill;  // a tile of background pixels, made by the first paint
    double m_visualScale;
};

}  // namespace vst
}  // namespace qel

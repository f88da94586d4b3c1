// The plug-in view a VST3 host embeds in its editor window: an X11 child
// window of the host's window, sized by the wrapper's editor size.
#pragma once

#include <cstdint>
#include <memory>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstView.h"

namespace qel {
namespace platform {
class CEmbedWindow;
}

namespace vst {

class CAudioWrapperVST3;

class CAudioWrapperVST3Editor : public CVstUnknown<IPlugView, IPlugViewContentScaleSupport> {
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
    const platform::CEmbedWindow* getChildWindow() const { return m_window.get(); }

protected:
    ~CAudioWrapperVST3Editor() override;

private:
    // Offers the frame's run loop while attached with a frame.
    void offerRunLoop();
    void detach();

    CAudioWrapperVST3* m_wrapper;
    ViewRect m_rect;
    IPlugFrame* m_frame = nullptr;
    uint64_t m_parent = 0;  // the host's X11 window while attached
    std::unique_ptr<platform::CEmbedWindow> m_window;
    double m_visualScale;
};

}  // namespace vst
}  // namespace qel

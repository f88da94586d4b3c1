// The plug-in view a VST3 host embeds in its editor window. Attached to the
// host's X11 window, it builds an interface tree of its own from the
// description "UserInterface.xml": the tree's main window becomes a child of
// the host's window and draws itself; removing the view destroys the tree.
#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstView.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CObject;
class CWindowRenderer;

namespace platform {
class CNativeWindow;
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
    // Device pixels per editor unit: the host's content scale once set, else
    // the desktop's.
    double getPixelScale() const;
    // The interface tree and its main window's renderer while attached.
    CObject* getUIRoot() const { return m_uiRoot; }
    // Looked up each time: the tree may close its window (the host's window
    // destroyed first) and with it the renderer; on the thread that owns the
    // main loop.
    CWindowRenderer* getWindowRenderer() const;
    // The main window inside the host's window while attached, else null.
    const platform::CNativeWindow* getChildWindow() const;

protected:
    ~CAudioWrapperVST3Editor() override;

private:
    // The host's calls run on the thread that owns the main loop, all but the
    // run-loop offers: a host loop that takes over stops that thread.
    // Offers the frame's run loop while attached with a frame.
    void offerRunLoop();
    tresult attachTree(void* parent, FIDString type);
    void destroyTree();
    // The first pass after attaching: requestStoredSize.
    static void onSizeTimer(void* self);
    // The main window takes a size the host gave now, not at the window
    // resizer's next tick (width and height in unscaled units as stored, the
    // host's in its pixels).
    void applyHostSize(double width, double height, double hostWidth, double hostHeight);
    // The size parameter's default in the host's pixels.
    ViewRect getDefaultRect() const;
    // Once attached: asks the frame for the stored size when the host was
    // shown the default; a refusal keeps the host's.
    void requestStoredSize();
    // The sizes the editor takes, in the host's (device) pixels: from the
    // project's minimum at the pixel scale up to the stored size's maximum,
    // which is the same number of device pixels at every content scale; a
    // minimum above the maximum wins. False when the project sets no minimum
    // (the minimum is then 1 x 1).
    struct CSizeBounds {
        int64_t minWidth = 1, minHeight = 1, maxWidth = 0, maxHeight = 0;
    };
    bool hostSizeBounds(CSizeBounds& bounds) const;

    // The stored interface scale, followed while attached: a change is taken
    // on the main loop's next pass.
    class CScaleListener : public COwnedUpdateListener<CAudioWrapperVST3Editor> {
    public:
        void update(const CUpdateRecord*) override;
    };
    void watchScale(bool on);
    // Any thread.
    void onStoredScaleChanged();
    static void onScaleTimer(void* self);
    // The open windows rebuild at the stored scale and the host is asked
    // for the editor's size at it; a refusal keeps the host's size.
    void applyStoredScale();

    CAudioWrapperVST3* m_wrapper;
    CObject* m_instanceRoot;      // the wrapper's instance root at creation
    CObject* m_uiRoot = nullptr;  // owned while attached
    ViewRect m_rect;
    // The host has a size of ours: it gave one, or the view was attached.
    bool m_sizeSettled = false;
    IPlugFrame* m_frame = nullptr;
    double m_visualScale;
    double m_contentScale = 0.0;  // none set by the host
    const CString m_scaleKey;
    CScaleListener m_scaleListener;
    std::mutex m_scaleMutex;
    uint64_t m_scaleTimer = 0;  // under m_scaleMutex; 0 when none is due
    uint64_t m_sizeTimer = 0;   // the stored size's request after attaching; 0 when none is due
};

}  // namespace vst
}  // namespace qel

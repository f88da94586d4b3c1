// The window resizer ("ui:window-resizer", a child of the main window's
// renderer): keeps the main window's size in step with the two-element UI
// parameter ".ui-param-winsize" (width, height in unscaled units). A change of
// the parameter is applied at the next "tick" of the timer named by
// "update-timer", the last change winning: the root view ("root-view") gets
// the size within its "min-window-width" .. "max-window-width" and
// "min-window-height" .. "max-window-height" (unscaled units; a bound that is
// not set does not limit), and its window gets "update-window-bounds". At
// start the parameter's value is applied at once, after a host's editor size
// given as "AUWindowWidth" and "AUWindowHeight" (window pixels) on the tree's
// root, which is then written back to the parameter. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CIntervalTimer;
class CView;

class CWindowResizer : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CWindowResizer() = default;
    ~CWindowResizer() override = default;

    // Declares the parameter and binds the root view and the timer.
    [[nodiscard]] CErrorTrace* init() override;
    // Applies the starting size.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- handlers
    // Applies a pending size.
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();
    // The parameter changed: its size becomes the pending size.
    [[nodiscard]] virtual CErrorTrace* applyWindowSizeParam(const CUpdate& update);

    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override {
        return applyWindowSizeParam(update);
    }

    // A size the host gave the editor: `width` x `height` in unscaled units as
    // the parameter will hold it, `hostWidth` x `hostHeight` the host's window
    // pixels. Applied now rather than at the next tick (the parameter's change,
    // when it comes, then finds the size there); an axis whose host pixels
    // round to the held units takes the host's pixels exactly.
    [[nodiscard]] CErrorTrace* applyHostSize(double width, double height, double hostWidth, double hostHeight);
    // A size in window pixels, snapped to whole units: applied now, or kept
    // for the next tick. An axis whose current size already rounds to those
    // units keeps it. With storeBack the applied size is written to the
    // parameter.
    [[nodiscard]] CErrorTrace* setSize(bool applyNow, bool storeBack, double width, double height);
    // Gives the root view the size within its bounds and tells the window;
    // nothing while another one runs or when the size is already there.
    [[nodiscard]] CErrorTrace* applySize(bool storeBack, double width, double height);
    // Runs the event on the root view's window; nothing without either.
    [[nodiscard]] CErrorTrace* runWindowEvent(const CString& name, CAttrMap* attrs);

    bool isPending() const { return m_pending; }
    double getPendingWidth() const { return m_pendingWidth; }
    double getPendingHeight() const { return m_pendingHeight; }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CWindowResizer, "update-timer", onUpdateTimer);
    }

private:
    // The declared parameter, or null.
    CUIParam* getSizeParam() const;
    // The root view with its area, or null.
    CView* resolveRootView();
    [[nodiscard]] CErrorTrace* resizeRootView(CView* root, bool storeBack, double width, double height);

    double m_pendingWidth = 0.0;
    double m_pendingHeight = 0.0;
    bool m_busy = false;
    bool m_pending = false;
    bool m_pendingStoreBack = false;
    int32_t m_paramIndex = -1;
    CTarget<CView*> m_rootView;
    CTarget<CIntervalTimer*> m_updateTimer;
};

}  // namespace qel

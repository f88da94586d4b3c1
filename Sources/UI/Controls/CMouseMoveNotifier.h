// The mouse-move notifier ("ui:mouse-move-notifier"): an invisible view that
// passes the pointer events it receives on, under their own names to its
// parent view ("is-send-to-parent") and under the names of its "...-event"
// attributes to the view at "target-view" (looked up at every event; an
// empty name forwards nothing). Its own view commands for these events never
// run. The settings are read once, in init. Main thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CMouseMoveNotifier : public CView {
public:
    CMouseMoveNotifier() = default;
    ~CMouseMoveNotifier() override;

    // CView::init, then the parent, the fifteen names and "target-view".
    [[nodiscard]] CErrorTrace* init() override;

    [[nodiscard]] CErrorTrace* onMouseCancel() override;
    [[nodiscard]] CErrorTrace* onMouseCancelR() override;
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    [[nodiscard]] CErrorTrace* onMouseEnterTop() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseExitTop() override;
    [[nodiscard]] CErrorTrace* onMouseTopExit() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePressR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseXButtonPress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseXButtonRelease(CAttrMap* attrs) override;

    CString cancelEvent;
    CString cancelREvent;
    CString enterEvent;
    CString enterTopEvent;
    CString exitEvent;
    CString exitTopEvent;
    CString moveEvent;
    CString pressEvent;
    CString pressREvent;
    CString releaseEvent;
    CString releaseREvent;
    CString topExitEvent;
    CString wheelEvent;
    CString xbuttonPressEvent;
    CString xbuttonReleaseEvent;
    CView* parentTarget = nullptr;
    CTarget<CView*> targetView;

private:
    // Runs `own` on the parent (an error stops there), then `configured` on
    // the target view; `attrs` null for the events without attributes.
    [[nodiscard]] CErrorTrace* forward(const char* own, const CString& configured, CAttrMap* attrs);
};

}  // namespace qel

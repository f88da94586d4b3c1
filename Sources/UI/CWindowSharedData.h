// The data that the windows of one interface tree share ("ui:window-shared-data",
// at "ui.window-shared-data"): the interface time, the input state with the
// list of active drags, counted pointer hiding, the popup counter and the
// look-up of the view under the pointer. Main thread only.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/CInputState.h"

namespace qel {

class CView;
class CViewBasePlacement;

class CWindowSharedData : public CObject {
public:
    CWindowSharedData();

    // Seconds of interface time (the monotonic clock since creation).
    double getTime() const;
    CInputState* getInputState() { return &m_inputState; }
    // Active drags (CHIDInfoUpdateHandler*), updated when the pointer moves.
    CPtrArray& getDrags() { return m_drags; }
    // Counted hiding: the pointer hides on the first hide and shows again
    // when every hide was matched by a show; a show without a hide is logged
    // and counted (the next hide balances it).
    void hideCursor(bool show);
    int32_t popupCounter = 0;
    // Full names of the window renderers of the tree, filled by the renderers.
    CStringArray windowRendererNames;

    // The view under the pointer in `window`, or null (no native window, a
    // blocked window or a point outside the root view).
    CView* findMouseView(CObject* window, bool hintMode, bool skipClickThrough);
    // Makes `view` (null: none) the topmost view under the pointer. Views
    // that left the hovered chain get "mouse-exit", views that joined it
    // (and are not disabled) "mouse-enter", the hovered views below the top
    // "mouse-top-exit"; a new top view gets "mouse-enter-top", the old one
    // "mouse-exit-top". The first failing event ends the update. A call made
    // from inside those events is run once the update is done.
    [[nodiscard]] CErrorTrace* updateMouseTopView(CViewBasePlacement* view);
    // The topmost hovered view, or null (also when it is gone).
    CViewBasePlacement* getMouseTopView() const;

private:
    [[nodiscard]] CErrorTrace* runHoverEvents(CViewBasePlacement* view);
    CViewBasePlacement* findView(const CString& fullName) const;

    CInputState m_inputState;
    CPtrArray m_drags;
    CStringArray m_hoverViews;  // full names, the top view first
    CString m_pendingTopView;
    bool m_isUpdatingTopView = false;
    bool m_isTopViewPending = false;
    double m_startTime = 0.0;
};

}  // namespace qel

// The draggable window body ("ui:window-drag"): a frame that moves the window
// it lives in while the pointer drags it, when the window's root view is
// "is-window-draggable". The new position is the position at the press plus
// the pointer's total movement; the release asks the window object to bring
// the window back onto the screen. Base of the error and progress windows.
// Main thread only, except draw.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace qel {

class CWinDrag : public CFrame {
public:
    CWinDrag() = default;
    ~CWinDrag() override;

    // The frame's set-up, then the window reference (the root view's
    // "window") and the root's "is-window-draggable".
    [[nodiscard]] CErrorTrace* init() override;
    // "mouse-press" commands, then a drag when the window can be dragged.
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    // While dragging: "mouse-move" commands, then the window's "x" and "y".
    // A move that reports the left button up ends the drag as a release does.
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    // "mouse-release" commands, the drag's end and "constrain-window".
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;

    // CView::isWindowDraggable holds the root view's value here.
    double pressPointerX = 0.0;  // screen coordinates
    double pressPointerY = 0.0;
    bool isDragging = false;
    CTarget<CObject*> windowTarget;  // the root view's "window"
    double pressWindowX = 0.0;       // the window's "actual-x" / "actual-y" at the press
    double pressWindowY = 0.0;

protected:
    // The pointer position of the window tree, screen coordinates.
    void pointerPosition(double* x, double* y) const;
    // The drag's end: the window is brought back onto the screen.
    [[nodiscard]] CErrorTrace* endDrag();
};

}  // namespace qel

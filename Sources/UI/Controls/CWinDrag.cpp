/*
 * Lets the pointer drag the window. A press records where the window and the pointer are, each
 * move places the window by the pointer's travel since then, and a release ends the drag and has
 * the window constrain itself. Each handler runs the view's own command first, and an error there
 * stops the rest.
 */
#include "UI/Controls/CWinDrag.h"

#include "UI/CInputState.h"

namespace qel {

CWinDrag::~CWinDrag() { windowTarget.reset(); }

CErrorTrace* CWinDrag::init() {
    if (CErrorTrace* e = CFrame::init()) return QEL_PASS_OBJ(e, getFullName());
    CView* root = rootViewOf();
    windowTarget.init(root, CString(), CString(), nullptr, CString("window"));
    windowTarget.setReportMissing(true);
    isWindowDraggable = root->isWindowDraggable;
    return nullptr;
}

void CWinDrag::pointerPosition(double* x, double* y) const {
    const CInputState* state = getInputState();
    *x = state ? state->x : 0.0;
    *y = state ? state->y : 0.0;
}

CErrorTrace* CWinDrag::onMousePress(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-press"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    if (!isWindowDraggable) return nullptr;
    CObject* window = windowTarget.resolve();
    if (!window) return nullptr;
    // Set only once a window is found, so moves without a recorded press position do nothing.
    isDragging = true;
    pressWindowX = window->getAttrDouble("actual-x");
    pressWindowY = window->getAttrDouble("actual-y");
    pointerPosition(&pressPointerX, &pressPointerY);
    return nullptr;
}

CErrorTrace* CWinDrag::onMouseMove(CAttrMap* attrs) {
    if (!isDragging || !isWindowDraggable) return nullptr;
    // The left button is up: its release went elsewhere (another program
    // took the pointer meanwhile). The drag ends as at a release.
    if (attrs && attrs->has(CString("is-button-l")) && !attrs->getBool("is-button-l")) return endDrag();
    if (CErrorTrace* e = runCommand(CString("mouse-move"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    CObject* window = windowTarget.resolve();
    if (!window) return nullptr;
    double x = 0.0, y = 0.0;
    pointerPosition(&x, &y);
    // Measured from the press, so errors do not add up: window at 100, pointer from 640 to 655,
    // gives 115.
    if (CErrorTrace* e = window->setAttrDouble(CString("x"), pressWindowX + (x - pressPointerX), true))
        return QEL_PASS_OBJ(e, getFullName());
    CErrorTrace* e = window->setAttrDouble(CString("y"), pressWindowY + (y - pressPointerY), true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWinDrag::onMouseRelease(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-release"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    if (!isWindowDraggable) return nullptr;
    return endDrag();
}

CErrorTrace* CWinDrag::endDrag() {
    // Cleared first, so the drag is over even when the window is gone or its event fails.
    isDragging = false;
    CObject* window = windowTarget.resolve();
    if (!window) return nullptr;
    return QEL_PASS_OBJ(window->runEvent(CString("constrain-window")), getFullName());
}

}  // namespace qel

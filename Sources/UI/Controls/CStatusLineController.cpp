/*
 * Flips "placement" on each pointer entry, after the base frame's handling, whose error stops the
 * flip; any value but "bottom" becomes "bottom".
 */
#include "UI/Controls/CStatusLineController.h"

namespace qel {

CStatusLineController::~CStatusLineController() = default;

CErrorTrace* CStatusLineController::onMouseEnter() {
    if (CErrorTrace* e = CFrame::onMouseEnter()) return QEL_PASS_OBJ(e, getFullName());
    const bool atBottom = getAttrString("placement").equals("bottom");
    return QEL_PASS_OBJ(setAttribute("placement", CString(atBottom ? "top" : "bottom"), true), getFullName());
}

}  // namespace qel

/*
 * Runs one confirmation at a time on a button. onShowOkTitle saves the two attributes and calls
 * startConfirmation, whose child timer ticks back into onHideOkTitle. isOkTitleShown protects the
 * saved texts from a second save: it is set once the whole start has succeeded and cleared once
 * the restore has.
 */
#include "UI/Controls/CButtonOK.h"

#include "Core/CClassRegistry.h"
#include "UI/CViewArea.h"

namespace qel {

CButtonOK::~CButtonOK() { okTimer.reset(); }

CErrorTrace* CButtonOK::onShowOkTitle() {
    if (isOkTitleShown) return nullptr;
    savedTitle = getAttrString("title");
    savedWidth = getAttrString("width");
    if (CErrorTrace* e = startConfirmation()) {
        // The next confirmation must not save the confirmation's text.
        errorTracePrintFree(restoreTitleAndWidth());
        // The caller gets the error of the start; one from restoring is only printed and freed.
        return QEL_PASS_OBJ(e, getFullName());
    }
    isOkTitleShown = true;
    return nullptr;
}

CErrorTrace* CButtonOK::startConfirmation() {
    const double scale = area ? area->totalScale() : 1.0;
    // Pixels become interface units: 300 pixels at scale 1.5 give a width of 200. Without an area
    // or a positive scale the width is 0.
    const double width = area && scale > 0.0 ? area->totalRect.width / scale : 0.0;
    if (CErrorTrace* e = setAttrDouble(CString("width"), width, true)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = setAttribute(CString("title"), getAttrString("ok-title"), true))
        return QEL_PASS_OBJ(e, getFullName());

    CAttrMap attrs;
    attrs.setDouble("interval", getAttrDouble("ok-title-timeout"));
    const CString tag = getAttrString("timer-tag");
    CIntervalTimer* timer = nullptr;
    if (CErrorTrace* e = createChild(&timer, tag, CString("ok-wait-timer"), hasTemplate(tag), &attrs))
        return QEL_PASS_OBJ(e, getFullName());
    okTimer.init(this, timer->getFullName(), CString(), nullptr, CString());
    okTimer.setReportMissing(true);
    okTimer.listen(CString("tick"), CString("hide-ok-title"));
    return nullptr;
}

CErrorTrace* CButtonOK::restoreTitleAndWidth() {
    if (CErrorTrace* e = setAttribute(CString("title"), savedTitle, true)) return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(setAttribute(CString("width"), savedWidth, true), getFullName());
}

CErrorTrace* CButtonOK::onHideOkTitle() {
    // A timer that is already gone does not stop the title and the width from being restored.
    if (CIntervalTimer* timer = okTimer.resolve()) {
        timer->releaseChildBridged();
        okTimer.reset();
    }
    if (CErrorTrace* e = restoreTitleAndWidth()) return QEL_PASS_OBJ(e, getFullName());
    isOkTitleShown = false;
    return nullptr;
}

void CButtonOK::registerHandlers(CClassInfo* info) {
    CButton::registerHandlers(info);
    QEL_BIND_EVENT(info, CButtonOK, "hide-ok-title", onHideOkTitle);
    QEL_BIND_EVENT(info, CButtonOK, "show-ok-title", onShowOkTitle);
}

}  // namespace qel

/*
 * Opens a progress window as a child of the calling view and lets a long task drive it. The task
 * reports through setProgress, which redraws the current bar and then pumps events, so the cancel
 * and pause handlers run inside that call and leave their answer in isCancelled and isPaused.
 * Nothing here stops the work: the task has to read isCancelled itself. detachAll marks a shared
 * closed record, and setProgress holds its own reference to that record across each pump.
 */
#include "UI/Controls/CProgressBar.h"

#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// Events dispatched per progress update.
constexpr int32_t kEventsPerUpdate = 10;
// Fill widths are written in 1/10000 of a percent.
constexpr double kWidthUnits = 100.0 * 10000.0;

}  // namespace

CProgressBar::~CProgressBar() {
    overallBarFill.reset();
    currentBarFill.reset();
}

CErrorTrace* CProgressBar::open(CView* opener, CProgressBar** out, const CString& title, bool showPauseButton,
                                bool showOverallProgress) {
    CAttrMap attrs;
    attrs.setString("title", title);
    attrs.setString("opener", opener->getFullName());

    // An opener without a root view is searched itself. The window's position goes into the
    // creation attributes, so it is known before the child exists.
    CView* root = opener->rootViewOf();
    CWindowRenderer* window = nullptr;
    if (CErrorTrace* e = (root ? root : opener)->findObjectByAttr(&window, CString("window"), true)) return QEL_PASS(e);
    attrs.setDouble("window-x", window->getAttrDouble("actual-x"));
    attrs.setDouble("window-y", window->getAttrDouble("actual-y"));
    attrs.findOrAdd("do-show-overall-progress")->setBool(showOverallProgress);
    attrs.findOrAdd("do-show-pause-button")->setBool(showPauseButton);

    const CString tag("ui:progress-bar");
    CErrorTrace* e = opener->createChild(out, tag, CString("progress-bar"), true, &attrs);
    return QEL_PASS(e);
}

CErrorTrace* CProgressBar::close() { return QEL_PASS_OBJ(runEvent(CString("close-window")), getFullName()); }

CErrorTrace* CProgressBar::setCurrentCaption(const CString& text) {
    return QEL_PASS_OBJ(setAttribute(CString("current-caption"), text, true), getFullName());
}

CErrorTrace* CProgressBar::setFill(CTarget<CView*>& fill, double fraction) {
    CView* view = fill.getChecked();
    if (!view) return QEL_ERROR_OBJ(getFullName(), "NULL pointer usage detected!");
    // A fraction of 0.123456 becomes 123456 units, which with four decimals reads 12.3456%. NaN
    // and infinity become 0, because converting them to an integer is undefined.
    const double units = std::isfinite(fraction) ? roundHalfAway(fraction * kWidthUnits) : 0.0;
    CString width = CString::fromFixed(static_cast<int64_t>(units), 4);
    width.appendC("%");
    return QEL_PASS_OBJ(view->setAttribute(CString("width"), width, true), getFullName());
}

CErrorTrace* CProgressBar::setProgress(double fraction) {
    if (CErrorTrace* e = setFill(currentBarFill, fraction)) return QEL_PASS_OBJ(e, getFullName());
    // Without shared window data the bar is still updated, but no events run and both flags stay
    // as they are.
    CWindowSharedData* shared = windowSharedData;
    if (!shared) return nullptr;
    // Handlers run inside the pump may tear the window down: the record
    // tells, and this object is not touched again then.
    const std::shared_ptr<CProgressClosed> closed = closedFlag;
    bool isOpen = true;
    // onPause or onCancel, run by this pump, clears isPaused and so ends the wait. The closed
    // record is tested before the loop reads the member again.
    while (isPaused) {
        isOpen = shared->runModalLoop(true, kEventsPerUpdate);
        if (closed->isClosed) return nullptr;
        if (!isOpen) break;
    }
    // One pass that does not wait. A pause pressed during it takes effect at the next setProgress
    // call.
    if (isOpen) {
        isOpen = shared->runModalLoop(false, kEventsPerUpdate);
        if (closed->isClosed) return nullptr;
        if (isOpen) return nullptr;
    }
    // Reached only when a pump reported no open window, which counts as a cancel.
    isCancelled = true;
    isPaused = false;
    return nullptr;
}

CErrorTrace* CProgressBar::setOverallProgress(double fraction) {
    return QEL_PASS_OBJ(setFill(overallBarFill, fraction), getFullName());
}

CErrorTrace* CProgressBar::init() {
    if (CErrorTrace* e = CWinDrag::init()) return QEL_PASS_OBJ(e, getFullName());
    closedFlag = std::make_shared<CProgressClosed>();
    isCancelled = false;
    isPaused = false;
    return nullptr;
}

CErrorTrace* CProgressBar::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    currentBarFill.init(this, CString(), CString(), nullptr, CString("path-current-bar-fill"));
    currentBarFill.setReportMissing(true);
    overallBarFill.init(this, CString(), CString(), nullptr, CString("path-overall-bar-fill"));
    overallBarFill.setReportMissing(true);
    return nullptr;
}

void CProgressBar::detachAll() {
    // Marked before the base class takes the window apart, so a setProgress call further up the
    // stack sees it on return. The record is null if init never got that far.
    if (closedFlag) closedFlag->isClosed = true;
    CWinDrag::detachAll();
}

CErrorTrace* CProgressBar::onCancel() {
    isCancelled = true;
    // Ends the wait in setProgress, which otherwise would go on while the task is cancelled.
    isPaused = false;
    return nullptr;
}

CErrorTrace* CProgressBar::onPause() {
    isPaused = !isPaused;
    return nullptr;
}

void CProgressBar::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    info->bindEvent("cancel", &CProgressBar::callOnCancel);
    // Escape cancels the work, which then closes the window.
    info->bindEvent("escape-window", &CProgressBar::callOnCancel);
    info->bindEvent("pause", &CProgressBar::callOnPause);
}

}  // namespace qel

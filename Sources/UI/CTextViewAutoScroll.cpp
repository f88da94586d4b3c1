/*
 * Glides a line wider than its view sideways, following the pointer. The pointer handlers set a
 * target between the two ends of the view, and a child timer created on entry calls step(), which
 * eases the position towards that target and turns it into textShiftX. The overflow that the
 * position is scaled by comes from updateExtent(), run whenever the area or the text size changes.
 * step() also decides which arrows show, and their flags in turn narrow the clip rectangle set by
 * updateTextRect(). After the pointer leaves, ticks go on until the position is nearly zero, and
 * then the timer is released.
 */
#include "UI/CTextViewAutoScroll.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRegistry.h"

namespace qel {

namespace {

const char* const kTextViewAutoScrollSource = "Sources/UI/CTextViewAutoScroll";

// Width of the text rectangle's margins beside the shown arrows.
constexpr double kLeftArrowWidth = 11.0;
constexpr double kRightArrowWidth = 12.0;

}  // namespace

CErrorTrace* CTextViewAutoScroll::initChilds() {
    // A long line scrolls into view, whole.
    isLongLineCut = false;
    if (CErrorTrace* e = CTextView::initChilds())
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    if (CErrorTrace* e = findObjectChecked(&arrowLeft, CString(".auto-scroll-arrow-left")))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    if (CErrorTrace* e = findObjectChecked(&arrowRight, CString(".auto-scroll-arrow-right")))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    return nullptr;
}

CErrorTrace* CTextViewAutoScroll::onMouseEnter() {
    if (CErrorTrace* e = CTextView::onMouseEnter())
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    // A quick re-entry keeps the running timer, which follows the pointer again.
    isStopping = false;
    if (timer) return nullptr;
    CAttrMap attrs;
    attrs.setText(CString("fps"), CString("{*/^ update-fps}"));
    if (CErrorTrace* e = createChild(&timer, getAttrString("timer-tag"), CString("auto-scroll-timer"), false, &attrs))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    // The last argument is the handler name that registerHandlers() binds to onAutoScrollTimer().
    // The step() after it makes the first move at once, without waiting for a tick.
    listenObject(timer->getFullName(), CString("tick"), CString("auto-scroll-timer"));
    return errorTracePass(step(), kTextViewAutoScrollSource, __LINE__, getFullName());
}

CErrorTrace* CTextViewAutoScroll::onMouseMove(CAttrMap* attrs) {
    if (CErrorTrace* e = CTextView::onMouseMove(attrs))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    const double width = lastTotal.width;
    // The target is a fraction of the view's width: x 150 in a view 200 wide gives 0.75. A view no
    // wider than 1 keeps its old target, which also avoids dividing by zero. The value isn't
    // clamped here, since step() clamps the shift made from it.
    if (width > 1.0 && attrs) {
        const CAttrValue* x = attrs->find(CString("x"));
        target = (x ? x->getDouble(0.0) : 0.0) / width;
    }
    return nullptr;
}

CErrorTrace* CTextViewAutoScroll::onMouseExit() {
    if (CErrorTrace* e = CTextView::onMouseExit())
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    isStopping = true;
    target = 0.0;
    return nullptr;
}

CErrorTrace* CTextViewAutoScroll::onAutoScrollTimer() {
    if (CErrorTrace* e = step()) return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    // With the target at 0 each tick leaves 0.9 of the position, so from 1.0 it takes 66 ticks to
    // fall below 0.001. Until then the timer stays, and a new entry can take it over by clearing
    // isStopping.
    if (!isStopping || position >= 0.001 || !timer) return nullptr;
    isStopping = false;
    // The listener is removed first because its name is read from the timer. The null pointer
    // afterwards is what lets the next onMouseEnter() create a new timer.
    unlistenObject(timer->getFullName(), CString("tick"));
    timer->releaseChildBridged();
    timer = nullptr;
    return nullptr;
}

CErrorTrace* CTextViewAutoScroll::showArrow(CView* arrow, bool* flag, bool shown, bool immediate, bool* changed) {
    // The flag changes even when the arrow child is null, as updateTextRect() reads the flags and
    // not the views. `changed` is set but not cleared here, so one variable can collect the result
    // of two calls.
    if (shown == *flag) return nullptr;
    *flag = shown;
    *changed = true;
    if (!arrow) return nullptr;
    CErrorTrace* e =
        shown ? arrow->setState(CString("show"), immediate) : arrow->unsetState(CString("show"), immediate);
    return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
}

CErrorTrace* CTextViewAutoScroll::step() {
    position = position * 0.9 + target * 0.1;
    // The outer parts of the view hold the text at its ends: the shift is 0 up to position 0.1875
    // and the full extent from 0.8125. With an extent of 200, position 0.5 gives 0.5 * 1.6 - 0.3 =
    // 0.5 and a shift of -100.
    const double shift = -std::clamp(position * 1.6 - 0.3, 0.0, 1.0) * extent;
    const bool moved = std::fabs(shift - textShiftX) > 0.1;
    textShiftX = shift;
    if (moved) requestRedraw();
    bool changed = false;
    const bool wide = extent > 1.0;
    // Between 0.3 and 0.7 both arrows show; at rest, position 0, it is the right one alone.
    if (CErrorTrace* e = showArrow(arrowLeft, &isArrowLeftShown, position > 0.3 && wide, false, &changed))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    if (CErrorTrace* e = showArrow(arrowRight, &isArrowRightShown, position < 0.7 && wide, false, &changed))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    if (changed) updateTextRect();  // redraws
    return nullptr;
}

void CTextViewAutoScroll::updateTextRect() {
    // Slot 1 stands for having no text rectangle of its own, and draw() doesn't clip to it. The
    // first call adds one, and later calls move that same rectangle. A view 100 wide with both
    // arrows shown gets left 11 and width 77.
    if (textRectSlot == 1) textRectSlot = addClipRect();
    const double left = isArrowLeftShown ? kLeftArrowWidth : 0.0;
    double width = lastTotal.width - left;
    if (isArrowRightShown) width -= kRightArrowWidth;
    clipRect(textRectSlot, CViewRect{left, 0.0, width, lastTotal.height});
    requestRedraw();
}

CErrorTrace* CTextViewAutoScroll::updateExtent() {
    double textWidth = 0.0, textHeight = 0.0;
    wrapper->getTextSize(&textWidth, &textHeight);
    const double width = lastTotal.width;
    // Before text or view has a real size nothing is decided, and the earlier extent and arrows
    // stay.
    if (textWidth < 1.0 || width < 1.0) return nullptr;
    if (textWidth > width) {
        extent = textWidth - width;
        return errorTracePass(step(), kTextViewAutoScrollSource, __LINE__, getFullName());
    }
    // Text that fits has nowhere to glide, so the motion is reset outright instead of eased back,
    // and the arrows go at once.
    extent = position = target = 0.0;
    if (std::fabs(textShiftX) > 0.4) {
        textShiftX = 0.0;
        requestRedraw();
    }
    bool changed = false;
    if (CErrorTrace* e = showArrow(arrowLeft, &isArrowLeftShown, false, true, &changed))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    if (CErrorTrace* e = showArrow(arrowRight, &isArrowRightShown, false, true, &changed))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    return nullptr;
}

CErrorTrace* CTextViewAutoScroll::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CTextView::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    if (!wrapper) return nullptr;
    if (CErrorTrace* e = updateExtent()) return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    // This comes after updateExtent(), which may flip the arrow flags, and runs even when they
    // stay the same, because the view's own size may have changed.
    updateTextRect();
    return nullptr;
}

CErrorTrace* CTextViewAutoScroll::updateTextSize() {
    if (CErrorTrace* e = CTextView::updateTextSize())
        return errorTracePass(e, kTextViewAutoScrollSource, __LINE__, getFullName());
    if (!wrapper) return nullptr;
    return errorTracePass(updateExtent(), kTextViewAutoScrollSource, __LINE__, getFullName());
}

void CTextViewAutoScroll::registerHandlers(CClassInfo* info) {
    CTextView::registerHandlers(info);
    QEL_BIND_EVENT(info, CTextViewAutoScroll, "auto-scroll-timer", onAutoScrollTimer);
}

}  // namespace qel

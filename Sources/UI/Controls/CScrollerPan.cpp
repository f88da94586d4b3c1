/*
 * Drives a horizontal and a vertical scroller bar from one button. Each mouse event first gets its
 * base class handling, then goes through forward, which marks it "is-pan" and hands it to each bar
 * that resolves. A press also begins a drag of the pan's own, and the matching release parks the
 * pointer, forwards the event and ends that drag. A double click reaches the bars as
 * "switch-snapshot" instead of a press.
 */
#include "UI/Controls/CScrollerPan.h"

#include "UI/CViewColors.h"

namespace qel {

namespace {

const char* const kScrollerPanSource = "Sources/UI/Controls/CScrollerPan";

#define PAN_PASS(e) errorTracePass((e), kScrollerPanSource, __LINE__, getFullName())

}  // namespace

CErrorTrace* CScrollerPan::init() {
    if (CErrorTrace* e = CButton::init()) return PAN_PASS(e);
    horizontalBar.init(this, CString(), CString(), nullptr, CString("scroller-h"));
    horizontalBar.setReportMissing(true);
    verticalBar.init(this, CString(), CString(), nullptr, CString("scroller-v"));
    verticalBar.setReportMissing(true);
    if (colors && !sharesColors) colors->setSlotName(1, CString("Glyph"));
    return nullptr;
}

// The bar methods passed in are virtual, so a derived bar runs its own override. An error from the
// horizontal bar returns at once, and the vertical bar then gets no event.
CErrorTrace* CScrollerPan::forward(CAttrMap* attrs, CErrorTrace* (CScrollerBar::*handler)(CAttrMap*)) {
    CAttrMap local;
    CAttrMap* a = attrs ? attrs : &local;
    // The flag goes into the caller's own map, not a copy. A null map is replaced by an empty
    // local one, so the handlers always receive a map.
    a->findOrAdd(CString("is-pan"))->setBool(true);
    if (CScrollerBar* bar = horizontalBar.resolve()) {
        if (CErrorTrace* e = (bar->*handler)(a)) return PAN_PASS(e);
    }
    if (CScrollerBar* bar = verticalBar.resolve()) {
        if (CErrorTrace* e = (bar->*handler)(a)) return PAN_PASS(e);
    }
    return nullptr;
}

CErrorTrace* CScrollerPan::onMouseMove(CAttrMap* attrs) {
    if (CErrorTrace* e = CViewBaseCtlEvents::onMouseMove(attrs)) return PAN_PASS(e);
    return PAN_PASS(forward(attrs, &CScrollerBar::onMouseMove));
}

CErrorTrace* CScrollerPan::onMousePress(CAttrMap* attrs) {
    if (CErrorTrace* e = CButton::onMousePress(attrs)) return PAN_PASS(e);
    if (CErrorTrace* e = leftDrag.begin(this, nullptr, 0, true, true)) return PAN_PASS(e);
    // A null map counts as a single press. The drag has begun by now for a double click too, so
    // its release takes the usual path.
    if (!(attrs && attrs->getBool("is-double-click"))) return PAN_PASS(forward(attrs, &CScrollerBar::onMousePress));
    for (CTarget<CScrollerBar*>* target : {&horizontalBar, &verticalBar}) {
        if (CScrollerBar* bar = target->resolve()) {
            if (CErrorTrace* e = bar->runEvent(CString("switch-snapshot"))) return PAN_PASS(e);
        }
    }
    return nullptr;
}

CErrorTrace* CScrollerPan::onMousePressR(CAttrMap* attrs) {
    if (CErrorTrace* e = CButton::onMousePressR(attrs)) return PAN_PASS(e);
    if (CErrorTrace* e = rightDrag.begin(this, nullptr, 0, true, true)) return PAN_PASS(e);
    return PAN_PASS(forward(attrs, &CScrollerBar::onMousePressR));
}

CErrorTrace* CScrollerPan::release(CAttrMap* attrs, CDragInfo& drag, CErrorTrace* (CScrollerBar::*handler)(CAttrMap*)) {
    drag.parkPointer();
    CErrorTrace* e = forward(attrs, handler);
    // Ended also after a failure: the pointer is never left hidden.
    drag.end();
    return PAN_PASS(e);
}

CErrorTrace* CScrollerPan::onMouseRelease(CAttrMap* attrs) {
    if (CErrorTrace* e = CButton::onMouseRelease(attrs)) return PAN_PASS(e);
    return PAN_PASS(release(attrs, leftDrag, &CScrollerBar::onMouseRelease));
}

CErrorTrace* CScrollerPan::onMouseReleaseR(CAttrMap* attrs) {
    if (CErrorTrace* e = CButton::onMouseReleaseR(attrs)) return PAN_PASS(e);
    return PAN_PASS(release(attrs, rightDrag, &CScrollerBar::onMouseReleaseR));
}

#undef PAN_PASS

}  // namespace qel

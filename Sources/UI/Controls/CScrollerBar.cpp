/*
 * Draws a scroll bar for another view and turns pointer, wheel, timer and parameter input into
 * that view's offset and ratio, both fractions of its total length. Input handlers end in
 * setOffset or setRatio, which clamp, store, optionally write to the view and the bound
 * parameters, then recompute the geometry that hit testing and drawing read. In the other
 * direction, syncFromView pulls the view's range in without notifying. A second pair, shownOffset
 * and shownRatio, describes the drawn thumb, which is kept long enough to grab and so may be wider
 * than the real range.
 */
#include "UI/Controls/CScrollerBar.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CInputState.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "platform/MainLoop.h"

namespace qel {

namespace {

const char* const kScrollerBarSource = "Sources/UI/Controls/CScrollerBar";

// Member functions only, because it calls getFullName. Handlers also wrap calls that succeed with
// null, so the trace function is relied on to pass null through.
#define BAR_PASS(e) errorTracePass((e), kScrollerBarSource, __LINE__, getFullName())

// These index hitRects, pressedPart and hoverPart, and are not image numbers: the end edge is 1
// here but image 3, the start edge 2 here but image 4.
constexpr int32_t kBody = 0;
constexpr int32_t kEndEdge = 1;
constexpr int32_t kStartEdge = 2;
// Part images: 0 body, 1 end cap, 2 start cap, 3 end-edge handle, 4 start-edge handle.
constexpr int32_t kImageCount = 5;
// The drawn thumb's minimum length in unscaled pixels.
constexpr double kMinThumbPixels = 40.0;
// Arrow auto-scroll repeats on every tick.
constexpr double kEveryTick = 9999.0;

// Rounds to the nearest 1/128, so 10.4999999 becomes 10.5 and a later whole-pixel rounding gives
// 11 rather than 10.
double r128(double x) { return roundHalfAway(128.0 * x) / 128.0; }

// Half-open on both axes, so a point on the border of two touching parts belongs to just one of
// them.
bool inside(const CViewRect& r, double x, double y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

}  // namespace

CScrollerBar::~CScrollerBar() {
    scrollTimer.reset();
    // The name has to be read before scrolledView is reset, since the listener is removed by name.
    const CString viewName = scrolledView.getResolvedName();
    if (!viewName.isEmpty()) unlistenObject(viewName, CString("update-scroller"));
    scrolledView.reset();
    dragInfo.end();
    for (CViewImageSlot& slot : partImages) releaseImageSlot(slot);
}

// --- life cycle

CErrorTrace* CScrollerBar::init() {
    if (CErrorTrace* e = CView::init()) return BAR_PASS(e);
    disableOnAbsent = false;
    disableOnInactive = false;
    offsetParamIndex = registerUIParamAt(CString(".ui-param-offset"));
    ratioParamIndex = registerUIParamAt(CString(".ui-param-ratio"));

    isResizeable = getAttrBool("is-resizeable");
    isShowRealRange = getAttrBool("is-show-real-range");
    isSnapshotsEnabled = getAttrBool("is-snapshots-enabled");
    isVertical = getAttrBool("is-vertical");
    const char* const numbers[] = {"scroll-fast-fps", "scroll-frame-size", "scroll-hold-time",
                                   "scroll-screens-per-second", "scroll-step-size"};
    double* const fields[] = {&scrollFastFps, &scrollFrameSize, &scrollHoldTime, &scrollScreensPerSecond,
                              &scrollStepSize};
    // A missing or non-numeric attribute becomes 0. For the step size that value turns
    // auto-scrolling off, see startAutoScroll.
    for (int32_t i = 0; i < 5; ++i) {
        const CAttrValue* v = findAttr(CString(numbers[i]));
        double d = 0.0;
        *fields[i] = v && v->toDouble(d) ? d : 0.0;
    }
    // setRatio measures from this moment to decide whether the owner's "shown" state changes at
    // once.
    initTime = getTime();

    for (int32_t& item : partItems) item = addClipRect();
    if (isShowRealRange) realRangeItem = addClipRect();
    // Slot names are set only on a colour set this bar has to itself; prepareDraw then picks the
    // states per part.
    if (colors && !sharesColors) {
        colors->setSlotName(0, CString());
        colors->setSlotName(1, CString("Edge"));
    }
    if (CErrorTrace* e = syncFromView()) return BAR_PASS(e);
    // A resizeable bar shows its owner here once and for good, as setRatio switches "shown" only
    // for bars that are not resizeable.
    if (isResizeable && ownerView) {
        if (CErrorTrace* e = ownerView->setState(CString("shown"), true)) return BAR_PASS(e);
    }

    scrolledView.init(getOwner(), CString(), CString("scrolled-view-changed"), this, CString("scrolled-view"));
    const CString viewName = scrolledView.getResolvedName();
    if (!viewName.isEmpty()) listenObject(viewName, CString("update-scroller"), CString("update-scroller"));
    return nullptr;
}

CErrorTrace* CScrollerBar::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return BAR_PASS(e);
    scrollTimer.init(this, CString(), CString(), nullptr, CString("scroll-timer"));
    scrollTimer.setReportMissing(true);
    // Ticks are not started or stopped by the scrolling code; onScrollTimer ignores them unless
    // autoScrolling is set.
    scrollTimer.listen(CString("tick"), CString("scroll-timer"));
    return nullptr;
}

// --- quantities

double CScrollerBar::barLength() const {
    // Gives 0 before there is an area. Callers treat a length below 0.1 as not laid out, which
    // also keeps them from dividing by zero.
    if (!area) return 0.0;
    return isVertical ? area->totalRect.height : area->totalRect.width;
}

// The shortest thumb as a fraction of the bar. At scale 1 a 200 pixel bar gives 40 / 200 = 0.2,
// while a 30 pixel bar gives 1, so the thumb fills it. An unusable scale counts as 1.
double CScrollerBar::minThumb() const {
    const double length = barLength();
    if (length < 0.1) return 1.0;
    const double s = area->totalScale() > 0.0 && std::isfinite(area->totalScale()) ? area->totalScale() : 1.0;
    return std::min(length, kMinThumbPixels * s) / length;
}

// A missing view, or one that is not scrollable, reads as offset 0 and ratio 1, meaning everything
// is visible.
void CScrollerBar::readView(CView* view, double* viewOffset, double* viewRatio) const {
    *viewOffset = 0.0;
    *viewRatio = 1.0;
    const CViewArea* a = view ? view->area : nullptr;
    if (!a || !a->isScrollable) return;
    *viewOffset = a->value(isVertical ? kAreaOffsetY : kAreaOffsetX);
    *viewRatio = a->value(isVertical ? kAreaRatioY : kAreaRatioX);
}

// Adds the axis suffix to the attribute name. The view must not be null, so callers resolve it
// first.
CErrorTrace* CScrollerBar::setViewAttr(CView* view, const char* name, double value) {
    CString full(name);
    full.appendC(isVertical ? "-y" : "-x");
    return view->setAttrDouble(full, value, true);
}

void CScrollerBar::redrawBoth(CView* view) {
    requestRedraw();
    if (view) view->requestRedraw();
}

// Null unless the declaration has a parameter and that parameter reports itself active, so callers
// need just one null test.
CUIParam* CScrollerBar::boundParam(int32_t index) {
    const CDeclaration* d = getDeclaration(index);
    CUIParam* param = d ? d->param : nullptr;
    return param && param->updateActivity() ? param : nullptr;
}

// m_publishing is raised around the write so that onRegisteredUIParamUpdate ignores an update
// caused by the bar itself; otherwise the value would be fed back into the view.
void CScrollerBar::publish(int32_t index, double value) {
    CUIParam* param = boundParam(index);
    if (!param) return;
    CUIParamValues values;
    values[0] = value;
    m_publishing = true;
    param->setNormalizedValues(0, -1, values);
    m_publishing = false;
}

// Offset and ratio, each when its parameter holds another value: the stored
// pair always describes the range shown, also after a zoom made elsewhere.
void CScrollerBar::publishRange() {
    const int32_t indices[2] = {offsetParamIndex, ratioParamIndex};
    const double values[2] = {offset, ratio};
    for (int32_t i = 0; i < 2; ++i) {
        CUIParam* param = boundParam(indices[i]);
        if (param && param->getNormalizedValues(0)[0] != values[i]) publish(indices[i], values[i]);
    }
}

// --- offset and ratio

CErrorTrace* CScrollerBar::setOffset(bool notify, bool adjustShown, double x) {
    // The upper limit depends on the current ratio: with ratio 0.25 a request for 0.9 ends at
    // 0.75. A result nearly equal to the old offset returns early without writing or redrawing,
    // which also ends update loops between bar and view.
    CView* view = scrolledView.resolve();
    if (!view || barLength() < 0.1 || !std::isfinite(x)) return nullptr;
    const double clamped = x < 0.0 ? 0.0 : std::min(1.0 - ratio, x);
    if (nearlyEqual(clamped, offset)) return nullptr;
    const double d = clamped - offset;
    offset = clamped;
    if (adjustShown) {
        shownOffset += d;
        // A widened thumb moves half as far as the range but must still cover it. With ratio 0.1,
        // thumb 0.2 wide at 0.3 and offset going from 0.4 to 0.5, the half step gives 0.35. That
        // thumb would end at 0.55, short of the range's end at 0.6, so it is pushed to 0.4.
        if (shownRatio > ratio) {
            shownOffset -= d / 2.0;
            if (d < 0.0 && shownOffset > clamped)
                shownOffset = clamped;
            else if (d > 0.0 && clamped + ratio > shownOffset + shownRatio)
                shownOffset = clamped + ratio - shownRatio;
        }
        // Whatever the steps above gave, the thumb stays inside the bar.
        shownOffset = std::max(0.0, std::min(shownOffset, 1.0 - shownRatio));
    }
    if (notify) {
        if (CErrorTrace* e = setViewAttr(view, "offset", offset)) return BAR_PASS(e);
        publishRange();
    }
    updateGeometry();
    redrawBoth(view);
    return nullptr;
}

// The mode says what stays put: negative keeps the start of the range, positive keeps its end,
// zero keeps the centre. The new range is worked out first, then the thumb pair, which equals the
// range when that is longer than minThumb and is otherwise widened to it.
CErrorTrace* CScrollerBar::setRatio(int32_t mode, bool notify, double r) {
    CView* view = scrolledView.resolve();
    if (!view || barLength() < 0.1 || !std::isfinite(r)) return nullptr;
    const double minRatio =
        view->area ? (isVertical ? view->area->minRatioY : view->area->minRatioX) : CViewArea::kMinRatioFloor;
    // The lower limit is the view's own for this axis, or the general floor when the view has no
    // area; the upper limit is 1, the whole view.
    const double clamped = minRatio > r ? minRatio : std::min(r, 1.0);
    if (nearlyEqual(clamped, ratio)) return nullptr;
    // Old values are copied first, because ratio and offset are overwritten before the thumb is
    // computed from them.
    const double r0 = ratio, o0 = offset, so0 = shownOffset, sr0 = shownRatio;
    const double m = minThumb();
    double so = so0, sr = sr0;
    CErrorTrace* e = nullptr;
    if (mode < 0) {
        // The end cannot pass the end of the view: at offset 0.7 a request for 0.5 gives 0.3.
        ratio = o0 > 1.0 - clamped ? 1.0 - o0 : clamped;
        if (ratio > m) {
            so = o0;
            sr = ratio;
        } else {
            sr = m;
            // The widened thumb stays where it is until the growing range would stick out past its
            // end, then it is carried along.
            if (ratio > r0 && o0 + ratio - m > so0) so = o0 + ratio - m;
        }
    } else if (mode > 0) {
        const double d = clamped - r0;
        // The start cannot go below 0, and the ratio grows only by what the start really moved.
        // With offset 0.1, ratio 0.3 and a request for 0.6, d is 0.3 but dd is 0.1, giving offset
        // 0 and ratio 0.4, so the end stays at 0.4.
        const double dd = o0 - d < 0.0 ? o0 : d;
        const double o1 = o0 - dd;
        ratio = r0 + dd;
        if (ratio > m) {
            sr = ratio;
            so = o1 < 0.0 ? 0.0 : std::min(o1, 1.0 - ratio);
        } else {
            sr = m;
            // Normally the thumb's end stays in place and its start follows from the minimum
            // length.
            so = ratio > r0 && so0 > o0 && so0 + sr0 > ratio + o0 ? o0 : so0 + sr0 - m;
        }
        // The ratio must be stored before this call, as setOffset clamps with it. Narrowing from
        // offset 0.5, ratio 0.5 to ratio 0.3 needs offset 0.7, which the old ratio would cut to
        // 0.5. The thumb is left alone here because it is set below.
        e = setOffset(notify, false, o1);
    } else {
        ratio = clamped;
        // Half of the change is taken from the offset, so the centre holds: offset 0.4 and ratio
        // 0.2 widened to 0.4 gives offset 0.3, centred on 0.5 both times. If the old offset lies
        // clearly beyond the new limit, the range goes to the end instead.
        e = setOffset(notify, false, o0 > 1.0 - clamped + 0.01 ? 1.0 - clamped : o0 - 0.5 * (clamped - r0));
        if (!e) {
            if (ratio < m) {
                sr = m;
                // Centres the widened thumb on the range: offset 0.5, ratio 0.1 and a minimum of
                // 0.2 put it at 0.45.
                so = std::max(0.0, std::min(offset - (m - ratio) / 2.0, 1.0 - m));
            } else {
                so = offset;
                sr = ratio;
            }
        }
    }
    if (e) return BAR_PASS(e);
    shownOffset = so;
    shownRatio = sr;
    if (notify) {
        if ((e = setViewAttr(view, "ratio", ratio))) return BAR_PASS(e);
        publishRange();
    }
    // A bar that cannot be resized is of use only when part of the view is out of sight, so its
    // owner loses the "shown" state at ratio 1.
    if (!isResizeable && ownerView) {
        const bool immediate = getTime() - initTime < 1.0;
        const CString shown("shown");
        e = nearlyEqual(ratio, 1.0) ? ownerView->unsetState(shown, immediate) : ownerView->setState(shown, immediate);
        if (e) return BAR_PASS(e);
    }
    updateGeometry();
    redrawBoth(view);
    return nullptr;
}

// Notifying is off, so nothing is written back to the view or the parameters. For example, with
// the bar at ratio 0.5 and the view at 0.8 and 0.1, the first call stops at 0.5, the ratio change
// moves it to 0.7 and the last call reaches 0.8.
CErrorTrace* CScrollerBar::syncFromView() {
    CView* view = scrolledView.resolve();
    if (!view) return nullptr;
    double o = 0.0, r = 1.0;
    readView(view, &o, &r);
    if (CErrorTrace* e = setOffset(false, true, o)) return BAR_PASS(e);
    if (CErrorTrace* e = setRatio(0, false, r)) return BAR_PASS(e);
    // The first call was clamped by the old ratio.
    if (CErrorTrace* e = setOffset(false, true, o)) return BAR_PASS(e);
    // Needed because the setters return early when nothing changed and then skip the geometry.
    updateGeometry();
    return nullptr;
}

// Two slots are used in turn: the view's present range is saved in the active one, the index
// flips, and the other slot's range is applied. Switching twice thus returns to the starting
// range, including changes made in between.
CErrorTrace* CScrollerBar::switchSnapshot() {
    if (!isSnapshotsEnabled) return nullptr;
    CView* view = scrolledView.resolve();
    if (!view) return nullptr;
    CSnapshot& current = snapshots[snapshotIndex];
    readView(view, &current.offset, &current.ratio);
    snapshotIndex = 1 - snapshotIndex;
    const CSnapshot next = snapshots[snapshotIndex];
    if (CErrorTrace* e = setViewAttr(view, "offset", next.offset)) return BAR_PASS(e);
    if (CErrorTrace* e = setViewAttr(view, "ratio", next.ratio)) return BAR_PASS(e);
    if (CErrorTrace* e = view->updateScroller()) return BAR_PASS(e);
    publish(offsetParamIndex, next.offset);
    publish(ratioParamIndex, next.ratio);
    hoverPart = -1;
    requestRedraw();
    return nullptr;
}

// --- parameters and the scrolled view

CErrorTrace* CScrollerBar::onRegisteredUIParamUpdate(const CUpdate& update) {
    // Both parameters must be bound and active, since the range is applied as a pair. The bar then
    // reads back from the view, so it shows what the view holds and not what the parameters asked
    // for.
    if (update.count != 0 || m_publishing) return nullptr;
    CView* view = scrolledView.resolve();
    CUIParam* offsetParam = boundParam(offsetParamIndex);
    CUIParam* ratioParam = boundParam(ratioParamIndex);
    if (!view || !offsetParam || !ratioParam) return nullptr;
    const double o = offsetParam->getNormalizedValues(0, -1)[0];
    const double r = ratioParam->getNormalizedValues(0, -1)[0];
    if (CErrorTrace* e = setViewAttr(view, "ratio", r)) return BAR_PASS(e);
    if (CErrorTrace* e = setViewAttr(view, "offset", o)) return BAR_PASS(e);
    return BAR_PASS(syncFromView());
}

CErrorTrace* CScrollerBar::onScrolledViewChanged() {
    if (!scrolledView.resolve()) return nullptr;
    // A newly attached view takes over the stored range when both parameters are there to supply
    // it.
    if (boundParam(offsetParamIndex) && boundParam(ratioParamIndex)) {
        if (CErrorTrace* e = onRegisteredUIParamUpdate(CUpdate{})) return BAR_PASS(e);
    }
    if (area && area->engine) {
        area->forceNotify = true;
        CViewArea::queueUpdate(area->engine, area);
    }
    return nullptr;
}

CErrorTrace* CScrollerBar::onUpdateScroller() {
    // During a drag the bar is the source of the range, so reports from the view are ignored until
    // release.
    if (pressedPart >= 0) return nullptr;
    return BAR_PASS(syncFromView());
}

CErrorTrace* CScrollerBar::onSwitchSnapshot() { return BAR_PASS(switchSnapshot()); }

CErrorTrace* CScrollerBar::attrScrollStepSize(CAttrValue* v) {
    double d = 0.0;
    scrollStepSize = v && v->toDouble(d) ? d : 0.0;
    return nullptr;
}

// Zooms about the centre of the range. Without a delta the ratio is unchanged and setRatio does
// nothing.
CErrorTrace* CScrollerBar::onChangeRatioBy(CAttrMap* attrs) {
    if (!isResizeable) return nullptr;
    return BAR_PASS(setRatio(0, true, ratio + (attrs ? attrs->getDouble("delta") : 0.0)));
}

// --- auto-scroll

CErrorTrace* CScrollerBar::startAutoScroll(bool isPage, int32_t direction, double target) {
    // Makes the first move at once and arms the repeats that onScrollTimer performs. Distances are
    // in visible ranges and are multiplied by ratio, so a zoomed-in view scrolls by less of its
    // total.
    CUpdateTimer* timer = scrollTimer.resolve();
    if (!timer) return nullptr;
    // A step that cannot divide scrolls nothing.
    const double step = scrollStepSize;
    if (!(step > 0.0) || !std::isfinite(step)) return nullptr;
    const double a = isPage ? scrollFrameSize : timer->getIntervalMs() * 0.001 * scrollScreensPerSecond;
    const double f = isPage ? scrollFrameSize : step;
    // Rounds to whole steps: a frame size of 0.9 with step 0.25 is 3.6 steps, rounded to 4, so one
    // visible range. At ratio 0.2 the offset moves by 0.2.
    const double first = roundHalfAway(f / step) * step;
    const double c = roundHalfAway(a / step);
    if (CErrorTrace* e = setOffset(true, true, offset + first * ratio * direction)) return BAR_PASS(e);
    repeatRate = isPage ? scrollFastFps : kEveryTick;
    repeatStep = step * c * direction * ratio;
    repeatDue = platform::mainLoop().now() + scrollHoldTime;
    // Arrow scrolling uses -1, which lies outside any range the thumb can cover, so the stop test
    // in onScrollTimer does not hold it.
    pageTarget = isPage ? target : -1.0;
    autoScrolling = true;
    return nullptr;
}

CErrorTrace* CScrollerBar::onScrollStart(CAttrMap* attrs) {
    // A zero or missing delta scrolls towards the start.
    return BAR_PASS(startAutoScroll(false, (attrs ? attrs->getDouble("delta") : 0.0) > 0.0 ? 1 : -1, -1.0));
}

CErrorTrace* CScrollerBar::onScrollStop() {
    autoScrolling = false;
    return nullptr;
}

CErrorTrace* CScrollerBar::onScrollTimer() {
    if (!autoScrolling) return nullptr;
    const double now = platform::mainLoop().now();
    if (!(now > repeatDue)) return nullptr;
    // The thumb covers the pointer: armed, but still.
    if (offset <= pageTarget && pageTarget <= offset + ratio) return nullptr;
    if (CErrorTrace* e = setOffset(true, true, offset + repeatStep)) return BAR_PASS(e);
    // The pause is counted from this tick. A rate of 10 waits 0.1 seconds; a rate of 0 makes the
    // very next later tick due.
    repeatDue = now + (repeatRate > 0.0 ? 1.0 / repeatRate : 0.0);
    return nullptr;
}

// --- pointer

CErrorTrace* CScrollerBar::pressAt(bool isRight, bool viaPan, bool allowPage, double x, double y) {
    // A pan press takes the body wherever the pointer is. The loop does not stop at a hit, so the
    // start edge, tested last, wins where the handles overlap. A part already held is skipped, as
    // onMouseMove calls this repeatedly during a popup drag and the drag must not restart.
    for (int32_t i = kBody; i <= kStartEdge; ++i) {
        const bool hit = viaPan ? i == kBody : inside(hitRects[i], x, y);
        if (!hit || i == pressedPart) continue;
        pressedPart = i;
        // The pointer is hidden where it would not keep pace with the part, such as a widened
        // thumb that moves half as far. A popup drag keeps it visible.
        hidePointer = (i != kBody || isRight || viaPan || shownRatio > ratio) && !popupMoveDrag;
        if (CErrorTrace* e = dragInfo.begin(this, nullptr, isVertical ? 1 : 0, hidePointer, false)) return BAR_PASS(e);
        if (!isResizeable) {
            const double length = barLength();
            // Limits the drag to the travel left on each side: on a 200 pixel bar with offset 0.25
            // and ratio 0.5 it runs from -50 to 50.
            dragInfo.setBounds(-offset * length, (1.0 - ratio) * length - offset * length);
        }
    }
    // A left press that missed the thumb pages towards the pointer.
    if (!allowPage || pressedPart >= 0 || isRight) return nullptr;
    const double length = barLength();
    if (length < 0.1) return nullptr;
    const double pos = axisPosition(x, y);
    const double start = isVertical ? hitRects[kBody].y : hitRects[kBody].x;
    return BAR_PASS(startAutoScroll(true, pos < start ? -1 : 1, pos / length));
}

CErrorTrace* CScrollerBar::endPopupMoveDrag() {
    dragInfo.end();
    pressedPart = -1;
    if (CView* view = scrolledView.resolve()) view->requestRedraw();
    popupMoveDrag = false;
    return nullptr;
}

void CScrollerBar::setHover(int32_t part) {
    hoverPart = part;
    requestRedraw();
}

CErrorTrace* CScrollerBar::pressEvent(bool isRight, CAttrMap* attrs) {
    const bool isPan = attrs && attrs->getBool("is-pan");
    if (CErrorTrace* e =
            pressAt(isRight, isPan, true, attrs ? attrs->getDouble("x") : 0.0, attrs ? attrs->getDouble("y") : 0.0))
        return BAR_PASS(e);
    // The pan control holds the body highlighted.
    if (isPan) setHover(kBody);
    return nullptr;
}

CErrorTrace* CScrollerBar::onMousePress(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-press"), attrs)) return BAR_PASS(e);
    // A real press replaces a drag that began by moving in from elsewhere in the popup.
    if (popupMoveDrag) {
        if (CErrorTrace* e = endPopupMoveDrag()) return BAR_PASS(e);
    }
    pressedInside = true;
    if (!scrolledView.resolve()) return nullptr;
    // A double-click swaps snapshots instead of starting a drag.
    if ((attrs && attrs->getBool("is-double-click")) && !(attrs && attrs->getBool("is-pan")) && isSnapshotsEnabled)
        return BAR_PASS(switchSnapshot());
    return BAR_PASS(pressEvent(false, attrs));
}

CErrorTrace* CScrollerBar::onMousePressR(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-press-r"), attrs)) return BAR_PASS(e);
    return BAR_PASS(pressEvent(true, attrs));
}

CErrorTrace* CScrollerBar::onMouseMove(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-move"), attrs)) return BAR_PASS(e);
    const double length = barLength();
    if (length < 0.1) return nullptr;
    const double x = attrs ? attrs->getDouble("x") : 0.0, y = attrs ? attrs->getDouble("y") : 0.0;
    const bool isPan = attrs && attrs->getBool("is-pan");
    const int32_t button = attrs ? attrs->getInt(CString("button")) : 0;
    const CView* top = rootViewOf();
    // In a popup window the button may already be down when the pointer arrives. The part under it
    // is then grabbed without a press, and without paging.
    if (button == 'L' && top && top->getAttrBool("is-popup-window") && !pressedInside) {
        popupMoveDrag = true;
        if (CErrorTrace* e = pressAt(false, isPan, false, x, y)) return BAR_PASS(e);
    }
    const double pos = axisPosition(x, y);
    bool underPointer = false, hoverChanged = false;
    for (int32_t i = kBody; i <= kStartEdge; ++i) {
        if (pressedPart < 0) {
            if (isPan || !inside(hitRects[i], x, y)) continue;
            underPointer = true;
            if (hoverPart != i) {
                hoverPart = i;
                hoverChanged = true;
            }
            continue;
        }
        if (i != pressedPart) continue;
        const CDragRecord* record = dragInfo.record();
        // Copied before getScaledDelta, which advances the record; the difference is this move's
        // distance in pixels.
        const double before = isVertical ? record->posY : record->posX;
        dragInfo.getScaledDelta(attrs && attrs->getBool("is-shift"), false);
        const double moved = (isVertical ? dragInfo.record()->posY : dragInfo.record()->posX) - before;
        // Keeps a hidden pointer from running out of room: on every tenth move when panning,
        // otherwise once it leaves the bar.
        if (hidePointer && (isPan ? ++panMoveCount % 10 == 0 : pos < 0.0 || pos > length)) dragInfo.parkPointer();
        const double step = moved / length;
        CErrorTrace* e = nullptr;
        // Moving the start edge forward shortens the range, moving the end edge forward lengthens
        // it. On a 200 pixel bar, 10 pixels is 0.05, so ratio 0.3 becomes 0.25 or 0.35.
        if (i == kStartEdge)
            e = setRatio(+1, true, ratio - step);
        else if (i == kEndEdge)
            e = setRatio(-1, true, ratio + step);
        else if (isResizeable && button == 'R')
            e = setRatio(0, true, isVertical ? ratio - step : ratio + step);
        else
            e = setOffset(true, true, offset + step);
        if (e) return BAR_PASS(e);
    }
    if (pressedPart < 0 && !underPointer && hoverPart != -1) {
        hoverPart = -1;
        hoverChanged = true;
    }
    // Paging follows the pointer and turns round when it crosses to the other side of the thumb.
    // Arrow scrolling, with its negative target, is left out.
    if (autoScrolling && pageTarget >= 0.0) {
        const double start = isVertical ? hitRects[kBody].y : hitRects[kBody].x;
        repeatStep = pos < start ? -std::fabs(repeatStep) : std::fabs(repeatStep);
        pageTarget = pos / length;
    }
    if (hoverChanged) requestRedraw();
    return nullptr;
}

CErrorTrace* CScrollerBar::onMouseRelease(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-release"), attrs)) return BAR_PASS(e);
    pressedInside = false;
    const CInputState* input = getInputState();
    // The anchor is set to the part's rectangle before the drag ends and while pressedPart is
    // still a valid index.
    if (input && input->isCursorHidden && pressedPart >= 0) {
        const CViewRect& r = hitRects[pressedPart];
        dragInfo.setAnchor(r.x, r.y, r.width, r.height);
    }
    pressedPart = -1;
    if (attrs && attrs->getBool("is-pan")) setHover(-1);
    dragInfo.end();
    autoScrolling = false;
    return nullptr;
}

CErrorTrace* CScrollerBar::onMouseReleaseR(CAttrMap* attrs) {
    if (CErrorTrace* e = runCommand(CString("mouse-release-r"), attrs)) return BAR_PASS(e);
    if (pressedPart >= 0) {
        if (attrs && attrs->getBool("is-pan")) {
            setHover(-1);
        } else {
            const CViewRect& r = hitRects[pressedPart];
            dragInfo.setAnchor(r.x, r.y, r.width, r.height);
        }
    }
    pressedPart = -1;
    dragInfo.end();
    return nullptr;
}

CErrorTrace* CScrollerBar::onMouseExit() {
    if (hoverPart >= 0) setHover(-1);
    // Only a popup drag ends when the pointer leaves; an ordinary drag goes on until release.
    if (popupMoveDrag) return BAR_PASS(endPopupMoveDrag());
    return nullptr;
}

CErrorTrace* CScrollerBar::onMouseWheel(CAttrMap* attrs) {
    if (pressedPart >= 0) return nullptr;
    if (hoverPart >= 0) setHover(-1);
    const double d = attrs ? attrs->getDouble("delta") : 0.0;
    // A resizeable bar zooms by 0.1 per wheel unit. Otherwise one unit scrolls half a visible
    // height: 200 visible of 1000 gives 0.1 of the total, towards the start for a positive delta.
    if (isResizeable) {
        if (CErrorTrace* e = setRatio(0, true, ratio + 0.1 * d)) return BAR_PASS(e);
    } else if (CView* view = scrolledView.resolve()) {
        const double clip = view->area ? view->area->clipRect.height : 0.0;
        const double total = view->area ? view->area->totalRect.height : 0.0;
        // A view without height has nothing to scroll.
        if (total > 0.0 && std::isfinite(total) && std::isfinite(clip)) {
            if (CErrorTrace* e = setOffset(true, true, offset - 0.5 * (clip / total) * d)) return BAR_PASS(e);
        }
    }
    // The thumb may have moved under a still pointer, so the hover cleared above is worked out
    // again.
    return BAR_PASS(onMouseMove(attrs));
}

// --- layout and drawing

CErrorTrace* CScrollerBar::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return BAR_PASS(e);
    updateGeometry();
    return nullptr;
}

// Turns both pairs into pixel rectangles, so it must run after any change of offset, ratio, thumb
// or area. The thumb parts follow the shown pair, the real-range strip the true one.
void CScrollerBar::updateGeometry() {
    const double length = barLength();
    if (length < 0.1) return;
    const double cross = isVertical ? area->totalRect.width : area->totalRect.height;
    auto along = [this, cross](double start, double size) {
        return isVertical ? CViewRect{0.0, start, cross, size} : CViewRect{start, 0.0, size, cross};
    };
    auto frameLength = [this](int32_t frame) {
        int32_t w = 0, h = 0;
        getImageFrameSize(frame, true, &w, &h, true);
        return static_cast<double>(isVertical ? h : w);
    };
    const double c2 = frameLength(2), c1 = frameLength(1);
    // Without resizing the handles have length 0, so their hit rectangles are empty and the body
    // takes the whole thumb.
    const double e4 = isResizeable ? frameLength(4) : 0.0, e3 = isResizeable ? frameLength(3) : 0.0;
    const double ts = shownOffset * length, tl = shownRatio * length, te = ts + tl;
    // Just 60 percent of a handle's image reacts to the pointer, 12 pixels of 20, leaving more of
    // the thumb for the body.
    const double h4 = roundHalfAway(0.6 * e4), h3 = roundHalfAway(0.6 * e3);

    if (isShowRealRange) {
        const double a = offset * length, b = ratio * length;
        clipRect(realRangeItem,
                 isVertical ? CViewRect{0.4 * cross, a, 0.2 * cross, b} : CViewRect{a, 0.4 * cross, b, 0.2 * cross});
    }
    const double a = roundHalfAway(r128(ts));
    const double b = roundHalfAway(r128(te - c1));
    clipRect(partItems[2], along(a, c2));
    clipRect(partItems[1], along(b, c1));
    // The body fills the gap between the snapped caps: a thumb from 20 to 100 with 6 pixel caps
    // gives a body from 26 to 94. Caps longer than the thumb leave length 0 rather than a negative
    // one.
    clipRect(partItems[0], along(r128(a + c2), std::max(0.0, roundHalfAway(b - (a + c2)))));
    clipRect(partItems[4], along(ts, e4));
    clipRect(partItems[3], along(te - e3, e3));

    // The three hit areas join without gaps from the start of the thumb to its end.
    hitRects[kStartEdge] = along(ts, h4);
    hitRects[kBody] = along(ts + h4, tl - h3 - h4);
    hitRects[kEndEdge] = along(te - h3, h3);

    for (int32_t i = 0; i < kImageCount; ++i) {
        const int32_t alongAxis = i == 3 ? 1 : -1;
        getAlignedImageCoords(i, true, isVertical ? 0 : alongAxis, isVertical ? alongAxis : 0, partItems[i],
                              &alignedPos[i].x, &alignedPos[i].y);
    }
}

bool CScrollerBar::prepareDraw() {
    // One state colours the body and both caps together, while each handle gets its own, so the
    // state is selected again before each group.
    selectColorState(CString(hoverPart == kBody ? "Hilite" : ""));
    for (int32_t i = 0; i < 3; ++i) setImageSlotFromRange(partImages[i], i, true, false, nullptr, 1.0);
    if (isResizeable) {
        selectColorState(CString(hoverPart == kEndEdge ? "Hover" : ""));
        setImageSlotFromRange(partImages[3], 3, true, false, nullptr, 1.0);
        selectColorState(CString(hoverPart == kStartEdge ? "Hover" : ""));
        setImageSlotFromRange(partImages[4], 4, true, false, nullptr, 1.0);
    }
    return true;
}

void CScrollerBar::draw(CRenderSector* sector) {
    // Images 3 and 4 are set up only for resizeable bars. They come last so the handles lie over
    // the caps, and the real range is inverted on top of everything.
    const int32_t count = isResizeable ? kImageCount : 3;
    for (int32_t i = 0; i < count; ++i) {
        const bool tile = i == 0;
        drawImageSlot(sector, partImages[i], alignedPos[i].x, alignedPos[i].y, partItems[i], tile && !isVertical,
                      tile && isVertical);
    }
    if (isShowRealRange) invertClipRect(sector, realRangeItem);
}

void CScrollerBar::registerHandlers(CClassInfo* info) {
    // The event names bound here must match those given to listenObject, scrollTimer.listen and
    // scrolledView.init, or the handlers are not reached.
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CScrollerBar, "scroll-step-size", attrScrollStepSize);
    QEL_BIND_EVENT_ATTRS(info, CScrollerBar, "change-ratio-by", onChangeRatioBy);
    QEL_BIND_EVENT_ATTRS(info, CScrollerBar, "scroll-start", onScrollStart);
    QEL_BIND_EVENT(info, CScrollerBar, "scroll-stop", onScrollStop);
    QEL_BIND_EVENT(info, CScrollerBar, "scroll-timer", onScrollTimer);
    QEL_BIND_EVENT(info, CScrollerBar, "scrolled-view-changed", onScrolledViewChanged);
    QEL_BIND_EVENT(info, CScrollerBar, "switch-snapshot", onSwitchSnapshot);
    QEL_BIND_EVENT(info, CScrollerBar, "update-scroller", onUpdateScroller);
}

#undef BAR_PASS

}  // namespace qel

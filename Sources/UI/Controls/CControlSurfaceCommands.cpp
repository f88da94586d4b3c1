// The control surface's group copy, range updates, timers, auto-scroll and
// rubber band.
#include <cmath>
#include <cstdio>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"
#include "UI/CMinMax.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

// Pixels kept between a point brought into view and the visible edge.
constexpr double kScrollMargin = 20.0;
// Weight of the target in one smoothing step.
constexpr double kScrollSmoothing = 0.15;

// Extent in pixels of the view along the axis (0 = width). A view not laid out yet gives 0, which
// scrollTargetToShow skips as too small to divide by.
double viewSize(CView* view, int32_t axis) {
    if (!view->area) return 0.0;
    return axis == 0 ? view->area->totalRect.width : view->area->totalRect.height;
}

}  // namespace

// Three cases: a rate of 0 or less destroys the timer, an existing timer only takes the new rate,
// and otherwise a child timer is created and bound by its full name.
CErrorTrace* CControlSurfaceEvents::attrUpdateFps(CAttrValue* value) {
    const int32_t fps = value->getInt(0);
    CObject* timer = updateTimer.resolve();
    if (fps <= 0) {
        if (timer) timer->destroy();
        updateTimer.reset();
        // Cleared together with the timer: a stale true would make listenUpdateTimer(true) return
        // early for a timer created later, and its ticks would not be heard.
        updateTimerListened = false;
        return nullptr;
    }
    if (timer) return QEL_PASS_OBJ(timer->setAttrInt(CString("fps"), fps, true), getFullName());
    CAttrMap attrs;
    attrs.setInt(CString("fps"), fps);
    CObject* child = nullptr;
    if (CErrorTrace* e = createChild(&child, getAttrString("timer-tag"), CString("update-timer"), true, &attrs))
        return QEL_PASS_OBJ(e, getFullName());
    updateTimer.init(this, child->getFullName(), CString(), nullptr, CString());
    updateTimer.setReportMissing(true);
    return nullptr;
}

// Repeated calls with the same state do nothing. A request made while there is no timer is
// dropped, not remembered, so it has to be repeated once the timer exists.
void CControlSurfaceEvents::listenUpdateTimer(bool on) {
    CObject* timer = updateTimer.resolve();
    if (!timer || on == updateTimerListened) return;
    updateTimerListened = on;
    if (on)
        listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    else
        unlistenObject(timer->getFullName(), CString("tick"));
}

CErrorTrace* CControlSurfaceEvents::onUpdateTimer() { return QEL_PASS_OBJ(flushPositionChanges(), getFullName()); }

CErrorTrace* CControlSurfaceEvents::onCopyGroup(CAttrMap* attrs) {
    const CAttrValue* text = attrs ? attrs->find(CString("text")) : nullptr;
    if (!text) return nullptr;
    bool ok = false;
    // The text counts groups from 1: "3" becomes index 2, while "0" becomes -1 and is refused
    // below along with text that is no number.
    const int32_t group = text->getString().trim().toInt(0, &ok) - 1;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!ok || !client || group < 0 || group >= client->getGroupCount()) return nullptr;
    for (int32_t i = 0; i < layerCount(); ++i) {
        const CLayerData* l = getLayer(i);
        if (!l->editable || l->inactive) continue;
        // One parameter per layer makes the copy: the first one bound in this order, so a layer
        // with a count parameter copies through that one and the break leaves its other roles
        // alone.
        for (int32_t role :
             {kRoleCount, kRoleXY, kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode, kRolePrevFilterMode}) {
            if (!l->params[role]) continue;
            l->params[role]->copyToGroup(group);
            break;
        }
    }
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onFreqNotifyTimer() {
    // A tick after the notification has gone does nothing. The pointer is cleared after the
    // release so that a second tick can't release the same object again.
    if (!freqNotify) return nullptr;
    freqNotifyTimer.reset();
    freqNotify->releaseChildBridged();
    freqNotify = nullptr;
    return nullptr;
}

// Reloads the points that depend on a changed range. The sender is resolved first, because layers
// are matched by the resolved name of their ranges. A sender that can't be resolved is logged and
// does not count as an error.
CErrorTrace* CControlSurfaceEvents::onMinMaxUpdate(CAttrMap* attrs) {
    const CString sender = attrs ? attrs->getString(CString("sender")) : CString();
    CTarget<CMinMax*> range;
    range.init(this, sender, CString(), nullptr, CString());
    if (!range.resolve()) {
        CString line("Unable to find min/max object: ");
        line.append(sender);
        logWithName(line);
        return nullptr;
    }
    const CString& name = range.getResolvedName();
    for (int32_t i = 0; i < layerCount(); ++i) {
        CLayerData* l = getLayer(i);
        const bool xMatches = l->rangeX.getResolvedName() == name;
        const bool yMatches = l->rangeY.getResolvedName() == name;
        // The xy parameter has a single slot, so it is re-applied once even when the same range
        // serves both axes of the layer.
        CUIParam* reapply[3] = {(xMatches || yMatches) ? l->params[kRoleXY] : nullptr,
                                xMatches ? l->params[kRoleX] : nullptr, yMatches ? l->params[kRoleY] : nullptr};
        for (CUIParam* p : reapply)
            if (p)
                if (CErrorTrace* e = onLayerParamUpdate(i, p, 0, 0)) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

// --- auto-scroll

void CControlSurfaceEvents::beginAutoScroll() {
    // Initialised is enough: a surface made from a template stays in state 3,
    // and stale targets would scroll the view back on every drag.
    if (getState() < 3) return;
    // Both targets start at the present offsets, so an axis along which no point asks for movement
    // has nothing to scroll.
    double visible = 1.0;
    if (CView* v = scrollerBaseViewX.resolve()) readScroll(v, 0, &scrollTargetX, &visible);
    if (CView* v = scrollerBaseViewY.resolve()) readScroll(v, 1, &scrollTargetY, &visible);
    keepVisibleActive = true;
}

// Shifts the target offsets just enough to show the point (surface fractions, y upwards) with its
// margin; stepAutoScroll does the actual scrolling. With fromCurrent the shift starts from the
// view's real offset, otherwise from the target an earlier point left, so several calls add up and
// the last one wins a conflict.
void CControlSurfaceEvents::scrollTargetToShow(bool fromCurrent, double x, double y) {
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* view = (axis == 0 ? scrollerBaseViewX : scrollerBaseViewY).resolve();
        if (!view) continue;
        double& target = axis == 0 ? scrollTargetX : scrollTargetY;
        double current = 0.0, visible = 1.0;
        readScroll(view, axis, &current, &visible);
        if (!fromCurrent) current = target;
        const double size = viewSize(view, axis);
        if (size < 0.1) continue;
        // View pixels run downwards, so y = 1 is pixel 0.
        const double pos = axis == 0 ? x * size : (1.0 - y) * size;
        // With size 1000, visible 0.25 and current 0.1, pixels 100 to 350 show. A point at 400
        // lies past 330, so current grows by (400 + 20 - 250 - 100) / 1000 = 0.07 to 0.17, which
        // shows 170 to 420 and leaves the point 20 pixels from the edge.
        if (pos > current * size + visible * size - kScrollMargin)
            current += (pos + kScrollMargin - visible * size - current * size) / size;
        else if (pos < current * size + kScrollMargin)
            current += (pos - kScrollMargin - current * size) / size;
        else
            continue;
        if (current < 0.0) current = 0.0;
        if (current > 1.0 - visible) current = 1.0 - visible;
        target = current;
    }
}

// Moves each axis 15% of the way from its offset to its target, so the motion slows as it nears
// the end: from 0.1 towards 0.17 the first step gives 0.1105.
CErrorTrace* CControlSurfaceEvents::stepAutoScroll() {
    bool written = false;
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* view = (axis == 0 ? scrollerBaseViewX : scrollerBaseViewY).resolve();
        if (!view) continue;
        double current = 0.0, visible = 1.0;
        readScroll(view, axis, &current, &visible);
        double next =
            current * (1.0 - kScrollSmoothing) + (axis == 0 ? scrollTargetX : scrollTargetY) * kScrollSmoothing;
        if (visible + next > 1.0) next = 1.0 - visible;
        const CString name(axis == 0 ? "offset-x" : "offset-y");
        const double old = view->getAttrDouble(name);
        // The tolerance is at the level of double rounding. Without it the ever smaller steps
        // could go on writing the attribute and keep the scroll alive.
        if (std::fabs(next - old) <= std::ldexp(std::fabs(next) + std::fabs(old), -52)) continue;
        if (CErrorTrace* e = view->setAttrDouble(name, next, true)) return QEL_PASS_OBJ(e, getFullName());
        written = true;
    }
    // Neither axis moved, so the scroll has arrived; onAutoScrollTimer then idles for points until
    // beginAutoScroll sets the flag again.
    if (!written) keepVisibleActive = false;
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onAutoScrollTimer() {
    if (sliderMode || bandwidthDragStarted || dynDragStarted || freehandStrokeActive) return nullptr;
    if (!area || area->totalRect.width < 0.1 || area->totalRect.height < 0.1) return nullptr;
    if (rubberBandActive) {
        double px = 0.0, py = 0.0;
        getMousePosition(&px, &py, false, true);
        // Called on each tick so that a target from an earlier tick is dropped once the pointer is
        // back inside the margins.
        beginAutoScroll();
        scrollTargetToShow(true, px / area->totalRect.width, 1.0 - py / area->totalRect.height);
        if (CErrorTrace* e = stepAutoScroll()) return QEL_PASS_OBJ(e, getFullName());
        return QEL_PASS_OBJ(updateRubberBand(px, py), getFullName());
    }
    if (!keepVisibleActive) return nullptr;
    // Only the first point found starts from the real offset; the others build on its target. The
    // current point is shown last, so it takes precedence when the selection is too wide to fit.
    bool fromCurrent = true;
    const auto show = [&](const CPointRef& ref) {
        const CPointData* p = getPointByRef(ref);
        if (!p) return;
        scrollTargetToShow(fromCurrent, p->x, p->y);
        fromCurrent = false;
    };
    if (currentSelection) {
        for (const CPointRef& ref : currentSelection->selected) show(ref);
        show(currentPoint);
    }
    return QEL_PASS_OBJ(stepAutoScroll(), getFullName());
}

// Spans the band from the fixed anchor to the pointer, places its clipped area and edges, and in
// zoom mode positions the label. Only attributes whose value changes are written.
CErrorTrace* CControlSurfaceEvents::updateRubberBand(double x, double y) {
    const double corner[2] = {x, y};
    for (int32_t axis = 0; axis < 2; ++axis)
        rubberBandCorner[axis] = corner[axis] + (corner[axis] > rubberBandAnchor[axis] ? 1.0 : 0.0);
    rubberBandRect = CViewRect{
        std::fmin(rubberBandAnchor[0], rubberBandCorner[0]), std::fmin(rubberBandAnchor[1], rubberBandCorner[1]),
        std::fabs(rubberBandCorner[0] - rubberBandAnchor[0]), std::fabs(rubberBandCorner[1] - rubberBandAnchor[1])};
    if (clipRect(rubberBandArea, rubberBandRect) && imageSet) {
        int32_t* c = &rubberBandEdges[0][0];
        // The order fills rubberBandEdges as it is declared: frame 50 gives the top and bottom
        // edge, frame 60 the left and right edge, two coordinates each.
        for (int32_t frame : {50, 60})
            for (int32_t align : {-1, 1}) {
                getAlignedImageCoords(frame, false, align, align, rubberBandArea, c, c + 1);
                c += 2;
            }
    }
    if (!zoomRectMode) return nullptr;
    CView* label = zoomInLabel.resolve();
    if (!label) return nullptr;
    // Only the width counts, and the limit is about 7.07 pixels: a width of 7 gives 9.9 and hides
    // the label, 8 gives 11.3 and shows it.
    const bool hidden = rubberBandRect.width * std::sqrt(2.0) < 10.0;
    if (label->getAttrBool(CString("is-hidden")) != hidden)
        if (CErrorTrace* e = label->setAttribute(CString("is-hidden"), CString(hidden ? "true" : "false"), true))
            return QEL_PASS_OBJ(e, getFullName());
    if (hidden) return nullptr;
    // The outer border is in unscaled units: 4 and 1 scaled pixels from the corner.
    const double s = area ? area->totalScale() / area->pixelScale() : 1.0;
    char border[64];
    // With s = 2 and the band at (100, 60) the text is "L54.0000 T31.0000".
    std::snprintf(border, sizeof border, "L%.4f T%.4f", rubberBandRect.x / s + 4.0, rubberBandRect.y / s + 1.0);
    const CString text(border);
    if (label->getAttrString(CString("outer-border")) == text) return nullptr;
    return QEL_PASS_OBJ(label->setAttribute(CString("outer-border"), text, true), getFullName());
}

}  // namespace qel

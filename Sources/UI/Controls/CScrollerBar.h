// The scroll bar ("ui:scroller-bar") of one axis of a scrolled view: a thumb
// over the visible part (offset and ratio, both 0..1) that drags, resizes at
// its edges, zooms, pages and auto-scrolls, keeps two snapshots and publishes
// offset and ratio to ".ui-param-offset" and ".ui-param-ratio" when bound.
// The scrolled view is the bar owner's "scrolled-view". The drawn thumb is
// never shorter than 40 scaled pixels. Parts: 0 body, 1 end edge, 2 start
// edge. Main thread only, except draw.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qel {

class CUIParam;
class CUpdateTimer;

class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    struct CPoint {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct CSnapshot {
        double offset = 0.0;
        double ratio = 1.0;
    };

    CScrollerBar() = default;
    ~CScrollerBar() override;

    // Parameters, attributes, draw items, the scrolled view and its
    // "update-scroller".
    [[nodiscard]] CErrorTrace* init() override;
    // The repeat timer and its "tick".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- pointer (CScrollerBarEvents.cpp)
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePressR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;

    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    bool prepareDraw() override;

    // --- the bar's own handlers
    [[nodiscard]] virtual CErrorTrace* attrScrollStepSize(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onChangeRatioBy(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onScrollStart(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onScrollStop();
    [[nodiscard]] virtual CErrorTrace* onScrollTimer();
    [[nodiscard]] virtual CErrorTrace* onScrolledViewChanged();
    [[nodiscard]] virtual CErrorTrace* onSwitchSnapshot();
    [[nodiscard]] virtual CErrorTrace* onUpdateScroller();
    // Whole-value changes (count 0) of both parameters move the view.
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override;

    // --- operations
    // x clamped to 0 .. 1 - ratio; adjustShown moves the drawn thumb along.
    [[nodiscard]] CErrorTrace* setOffset(bool notify, bool adjustShown, double x);
    // mode -1 keeps the start, +1 the end, 0 the centre.
    [[nodiscard]] CErrorTrace* setRatio(int32_t mode, bool notify, double r);
    // Offset and ratio from the scrolled view; nothing is published.
    [[nodiscard]] CErrorTrace* syncFromView();
    [[nodiscard]] CErrorTrace* switchSnapshot();
    // Part images, the real-range band and the hit areas.
    void updateGeometry();
    // A press at (x, y): the part hit begins a drag; beside the thumb
    // (allowPage, left button) paging starts.
    [[nodiscard]] CErrorTrace* pressAt(bool isRight, bool viaPan, bool allowPage, double x, double y);
    [[nodiscard]] CErrorTrace* startAutoScroll(bool isPage, int32_t direction, double target);

    // The bar's length along its axis in view pixels.
    double barLength() const;
    // The drawn thumb's minimum fraction of the bar.
    double minThumb() const;

    // The view's bindings, then the bar's attribute and events.
    static void registerHandlers(CClassInfo* info);

    int32_t partItems[5] = {0, 0, 0, 0, 0};
    double repeatRate = 0.0;
    double repeatStep = 0.0;
    double pageTarget = 0.0;
    double repeatDue = 0.0;
    CPoint alignedPos[5];
    int32_t snapshotIndex = 0;
    CViewImageSlot partImages[5];
    int32_t panMoveCount = 0;
    int32_t hoverPart = -1;
    CDragInfo dragInfo;
    bool autoScrolling = false;
    bool hidePointer = false;
    bool popupMoveDrag = false;
    bool pressedInside = false;
    bool isResizeable = false;
    bool isShowRealRange = false;
    bool isSnapshotsEnabled = false;
    bool isVertical = false;
    int32_t pressedPart = -1;
    CViewRect hitRects[3];  // view pixels
    int32_t realRangeItem = 0;
    CTarget<CView*> scrolledView;
    double scrollFastFps = 0.0;
    double scrollFrameSize = 0.0;
    double scrollHoldTime = 0.0;
    double offset = 0.0;
    double ratio = 1.0;
    double scrollScreensPerSecond = 0.0;
    double scrollStepSize = 0.0;
    CTarget<CUpdateTimer*> scrollTimer;
    CSnapshot snapshots[2];
    double initTime = 0.0;
    int32_t offsetParamIndex = -1;
    int32_t ratioParamIndex = -1;
    double shownOffset = 0.0;
    double shownRatio = 1.0;

private:
    // The parameter of a declaration when registered, active and bound.
    CUIParam* boundParam(int32_t index);
    // Writes value to the parameter of the declaration when bound.
    void publish(int32_t index, double value);
    // Offset and ratio, each when its parameter holds another value.
    void publishRange();
    // The scrolled view's offset and ratio on the bar's axis (0 and 1 when
    // it is not scrollable).
    void readView(CView* view, double* viewOffset, double* viewRatio) const;
    [[nodiscard]] CErrorTrace* setViewAttr(CView* view, const char* name, double value);
    void redrawBoth(CView* view);
    [[nodiscard]] CErrorTrace* endPopupMoveDrag();
    // pressAt from a press event; a pan press highlights the body.
    [[nodiscard]] CErrorTrace* pressEvent(bool isRight, CAttrMap* attrs);
    void setHover(int32_t part);
    // The axis position of an event and its flags.
    double axisPosition(double x, double y) const { return isVertical ? y : x; }

    bool m_publishing = false;  // own parameter writes are not read back
};

}  // namespace qel

/*
 * Turns a parameter's normalised value into a handle position on a track, and pointer input on the
 * handle into drags, resets and wheel steps of that parameter. Input goes to the controller; the
 * resulting value comes back through onUIParamUpdate, which asks for a redraw. prepareDraw then
 * places the handle and loads the frames that draw paints. Sizes, travel and track origin come
 * from onViewAreaUpdate, so the placing and the hit test depend on it. Handle positions are in
 * window pixels while pointer positions are relative to the view, hence the repeated subtraction
 * of the area's origin.
 */
#include "UI/Controls/CSimpleSlider.h"

#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace qel {

namespace {

constexpr int32_t kFrameHandle = 0;
constexpr int32_t kFramePressedHandle = 1;
constexpr int32_t kFramePitFirst = 2;  // track start, middle, end
constexpr int32_t kFrameShadow = 5;
// The hot zone: this share of the handle's size from its centre each way.
constexpr double kHotZone = 0.4;
// A pointer position that misses every part.
constexpr double kAway = -1e9;

int32_t half(double v) { return roundToInt32(v * 0.5); }

}  // namespace

CSimpleSlider::~CSimpleSlider() {
    multiChangeDisplay.reset();
    globalSettings.reset();
    // The image slots are released in the destructor's body, while the CView base still exists.
    for (CViewImageSlot& slot : pitFrames) releaseImageSlot(slot);
    releaseImageSlot(shadowFrame);
    releaseImageSlot(handleFrame);
    releaseImageSlot(pressedHandleFrame);
}

CErrorTrace* CSimpleSlider::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.setReportMissing(true);
    isHovered = false;
    isShadowHidden = false;
    isVertical = getAttrBool("is-vertical");
    value = 0.0;
    // One clip rectangle per track piece; onViewAreaUpdate gives them their sizes and draw passes
    // their numbers on.
    for (int32_t& slot : pitSlots) slot = addClipRect();
    // The looks keep their colour tables: a palette update must drop them.
    listenToPaletteUpdates();
    return nullptr;
}

CErrorTrace* CSimpleSlider::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&controller, CString(".ui-param-controller")))
        return QEL_PASS_OBJ(e, getFullName());
    multiChangeDisplay.init(this, CString(), CString(), nullptr, CString("multichange-display"));
    return nullptr;
}

// The bounds are taken from the handle's centre. A handle 20 wide with its centre at 50 is hit
// from 42 to 58, as 0.4 * 20 = 8. Its outer rim, here 2 pixels on each side, does not react.
bool CSimpleSlider::isInHotZone(double x, double y) const {
    const double ax = area ? area->totalRect.x : 0.0, ay = area ? area->totalRect.y : 0.0;
    const double cx = handlePos.x - ax, cy = handlePos.y - ay;
    return std::fabs(x - cx) <= kHotZone * handleWidth && std::fabs(y - cy) <= kHotZone * handleHeight;
}

// No controller counts as no drag, which also lets onMouseRelease use the controller without a
// test of its own.
bool CSimpleSlider::isDragging() const { return controller && controller->isDragging(); }

// --- pointer

CErrorTrace* CSimpleSlider::onMouseExit() {
    if (isHovered) {
        isHovered = false;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CSimpleSlider::onMouseMove(CAttrMap* attrs) {
    // A missing coordinate becomes kAway, which lies outside the handle, so such a move ends the
    // hover.
    const double x = attrs ? attrs->getDouble("x", kAway) : kAway, y = attrs ? attrs->getDouble("y", kAway) : kAway;
    const bool hovered = isInHotZone(x, y);
    if (hovered != isHovered) {
        isHovered = hovered;
        requestRedraw();
    }
    // Called for each move, hovering or not, so a drag goes on when the pointer has left the hot
    // zone.
    if (controller) controller->dragMove(attrs && attrs->getBool("is-shift"), false, true);
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve())
        if (CErrorTrace* e = display->updateItems()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CSimpleSlider::onMousePress(CAttrMap* attrs) {
    if (!controller) return nullptr;
    // Alt asks for the group display, but an active parameter whose bridge has a single group
    // turns that off again.
    bool showGroups = attrs && attrs->getBool("is-alt");
    CUIParam* param = controller->getUIParam();
    if (showGroups && param && param->isActive())
        if (CParamBridge* bridge = param->getBridge())
            if (bridge->isSingleGroup()) showGroups = false;

    const double x = attrs ? attrs->getDouble("x", kAway) : kAway, y = attrs ? attrs->getDouble("y", kAway) : kAway;
    if (!isInHotZone(x, y)) return nullptr;
    // A double click resets element 0 and returns before the grab offsets are taken and a drag is
    // begun.
    if (attrs && attrs->getBool("is-double-click")) {
        controller->resetElements(0, 1);
        return nullptr;
    }
    const double ax = area ? area->totalRect.x : 0.0, ay = area ? area->totalRect.y : 0.0;
    // With the handle's centre at 100, the area at 40 and the pointer at 63, the offset is 63 -
    // (100 - 40) = 3. onMouseRelease uses it to put the pointer back on the same spot of the
    // handle.
    grabX = x - (handlePos.x - ax);
    grabY = y - (handlePos.y - ay);
    controller->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    const CViewArea* rootArea = rootViewOf() ? rootViewOf()->area : nullptr;
    // Falls back to 1 when the root view has no area or scale yet.
    const double invScale = rootArea && rootArea->scale ? rootArea->scale->invPixelScale : 1.0;
    controller->getDragInfo().factor = 2.0 * CGlobalSettings::dragFactorFor(globalSettings.getChecked()) * invScale;

    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        if (CErrorTrace* e = display->show(showGroups)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = display->updateItems()) return QEL_PASS_OBJ(e, getFullName());
    }
    requestRedraw();
    return nullptr;
}

CErrorTrace* CSimpleSlider::onMouseRelease(CAttrMap*) {
    if (!isDragging()) return nullptr;
    controller->endDrag();
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve())
        if (CErrorTrace* e = display->show(false)) return QEL_PASS_OBJ(e, getFullName());
    // The handle has moved on with the value: put the pointer back where it
    // grabbed the handle.
    placeHandle();
    const double ax = area ? area->totalRect.x : 0.0, ay = area ? area->totalRect.y : 0.0;
    // The reverse of the step at the press: centre 160, grab offset 3 and area at 40 give 123,
    // relative to the view.
    const double px = handlePos.x + grabX - ax, py = handlePos.y + grabY - ay;
    moveMouseCursorBy(px, py);
    // Tested at the point the cursor is moved to, not at the one the release event carried.
    isHovered = isInHotZone(px, py);
    requestRedraw();
    return nullptr;
}

CErrorTrace* CSimpleSlider::onMouseWheel(CAttrMap* attrs) {
    if (controller)
        controller->applyWheel(0, 1, attrs && attrs->getBool("is-shift"), attrs ? attrs->getDouble("delta") : 0.0);
    return nullptr;
}

// --- parameter

void CSimpleSlider::onUIParamActivate(CUIParam*) { errorTracePrintFree(setDisabled(getAttrBool("is-disabled"))); }

// Disables whatever "is-disabled" says; activation goes back to that attribute. Neither method can
// return an error, so it is printed and freed.
void CSimpleSlider::onUIParamDeactivate(CUIParam*) { errorTracePrintFree(setDisabled(true)); }

CErrorTrace* CSimpleSlider::onUIParamUpdate(CUIParam* param, int32_t, int32_t) {
    if (!param) return nullptr;
    const double v = param->getNormalizedValues(0, -1)[0];
    // Values that are nearly equal cause no redraw, and the old one is kept.
    if (!nearlyEqual(v, value)) {
        value = v;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CSimpleSlider::attrUiStyleShadowHidden(CAttrValue* v) {
    isShadowHidden = v->getBool(false);
    requestRedraw();
    return nullptr;
}

// --- layout and drawing

CErrorTrace* CSimpleSlider::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    int32_t w = 0, h = 0;
    getImageFrameSize(kFrameHandle, true, &w, &h, true);
    handleWidth = w;
    handleHeight = h;
    // The way the handle's centre can go: a track 200 long with a handle of 20 leaves 180.
    travel = isVertical ? total.height - handleHeight : total.width - handleWidth;
    getAlignedImageCoords(kFrameHandle, true, -1, -1, 1, &barPos.x, &barPos.y);
    // Only the position across the track is settled here; placeHandle sets the one along it from
    // the value.
    handlePos = barPos;
    if (isVertical)
        handlePos.x += half(total.width);
    else
        handlePos.y += half(total.height);

    int32_t lw = 0, lh = 0, rw = 0, rh = 0;
    getImageFrameSize(kFramePitFirst, true, &lw, &lh, true);
    getImageFrameSize(kFramePitFirst + 2, true, &rw, &rh, true);
    // The three pieces share the handle's line across the track. The start and end pieces are then
    // moved along it to their own centres, while the middle piece stays at the track's origin and
    // is cut by its clip rectangle.
    for (CPoint& p : pitPos) p = handlePos;
    if (isVertical) {
        clipRect(pitSlots[0], CViewRect{0.0, 0.0, total.width, double(lh)});
        clipRect(pitSlots[1], CViewRect{0.0, double(lh), total.width, total.height - lh - rh});
        clipRect(pitSlots[2], CViewRect{0.0, total.height - rh, total.width, double(rh)});
        pitPos[0].y += half(lh);
        pitPos[2].y += roundToInt32(total.height - rh * 0.5);
    } else {
        // The clip rectangles are relative to the view. With a width of 200, a start piece of 10
        // and an end piece of 12 they cover 0 to 10, 10 to 188 and 188 to 200.
        clipRect(pitSlots[0], CViewRect{0.0, 0.0, double(lw), total.height});
        clipRect(pitSlots[1], CViewRect{double(lw), 0.0, total.width - lw - rw, total.height});
        clipRect(pitSlots[2], CViewRect{total.width - rw, 0.0, double(rw), total.height});
        pitPos[0].x += half(lw);
        // In the same example the end piece's centre lies at 200 - 6 = 194 from the track's
        // origin.
        pitPos[2].x += roundToInt32(total.width - rw * 0.5);
    }
    return nullptr;
}

void CSimpleSlider::useColor(int32_t look, const char* state) {
    static const char* const kNames[kLookCount] = {"CSSliderBarPit", "Shadow", "CSSliderBar"};
    if (colors) colors->selectLook(CString(kNames[look]), CString(state));
}

// Changes the coordinate along the track and leaves the other as onViewAreaUpdate set it. With a
// handle of 20 and a travel of 180, the values 0, 0.5 and 1 put the centre at 10, 100 and 190, so
// the handle stays within the track.
void CSimpleSlider::placeHandle() {
    if (isVertical)
        handlePos.y = barPos.y + roundToInt32(handleHeight * 0.5 + value * travel);
    else
        handlePos.x = barPos.x + roundToInt32(handleWidth * 0.5 + value * travel);
}

bool CSimpleSlider::prepareDraw() {
    placeHandle();

    // The look has to be selected before the frames it applies to are loaded; the same order holds
    // for shadow and handle below.
    useColor(kLookPit, "");
    for (int32_t i = 0; i < 3; ++i) setImageSlotFromRange(pitFrames[i], kFramePitFirst + i, true, false, nullptr, 1.0);
    if (!isShadowHidden) {
        useColor(kLookShadow, "");
        setImageSlotFromRange(shadowFrame, kFrameShadow, true, false, nullptr, 1.0);
    }
    useColor(kLookHandle, isHovered ? "Hover" : "");
    setImageSlotFromRange(handleFrame, kFrameHandle, true, false, nullptr, 1.0);
    // Both handle frames are loaded each time, because draw picks one by the drag state it finds
    // when it runs.
    setImageSlotFromRange(pressedHandleFrame, kFramePressedHandle, true, false, nullptr, 1.0);
    return true;
}

void CSimpleSlider::draw(CRenderSector* sector) {
    for (int32_t i = 0; i < 3; ++i)
        drawImageSlot(sector, pitFrames[i], pitPos[i].x, pitPos[i].y, pitSlots[i], false, false);
    // Asked once, so the shadow and the handle frame agree within one drawing. The order is track,
    // shadow, handle, each over the one before.
    const bool dragging = isDragging();
    if (!dragging && !isShadowHidden) drawImageSlot(sector, shadowFrame, handlePos.x, handlePos.y, 1, false, false);
    drawImageSlot(sector, dragging ? pressedHandleFrame : handleFrame, handlePos.x, handlePos.y, 1, false, false);
}

CErrorTrace* CSimpleSlider::handleIdleUpdate() {
    // The fallback to 1 keeps the divisions below from dividing by zero. A frame 30 wide at a
    // scale of 1.5 gives a compact width of 20.
    const double scale = area && area->totalScale() > 0.0 ? area->totalScale() : 1.0;
    int32_t w = 0, h = 0;
    getImageFrameSize(kFrameHandle, true, &w, &h, true);
    if (CErrorTrace* e = setAttrDouble(CString("compact-width"), w / scale, true))
        return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(setAttrDouble(CString("compact-height"), h / scale, true), getFullName());
}

void CSimpleSlider::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CSimpleSlider, "ui-style-shadow-hidden", attrUiStyleShadowHidden);
}

}  // namespace qel

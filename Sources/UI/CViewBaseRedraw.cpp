// Visibility, disabled state, opacity and redraw requests of the placement
// layer. Requests never draw: they mark the view and put its area on the
// engine's dirty list, which the window renderer empties once per frame.

#include "Core/CAttrMap.h"
#include "Core/CString.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

namespace {

// Smallest width or height of a rectangle worth redrawing.
constexpr double kMinRedrawExtent = 0.00001;

double viewBaseRedrawClampUnit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Whether `v` may draw outside its parent's clip (an unclipped view): a redraw
// of the parent does not cover it, so an opacity it takes from the parent
// asks for its own.
bool drawsOutsideParent(const CViewBasePlacement* v) {
    const CViewArea* a = v->area;
    const CViewArea* p = v->parentView ? v->parentView->area : nullptr;
    if (!a || !p || viewRectIsEmpty(a->clipRect)) return false;
    const CViewRect& c = a->clipRect;
    const CViewRect& q = p->clipRect;
    return c.x < q.x || c.y < q.y || c.x + c.width > q.x + q.width || c.y + c.height > q.y + q.height;
}

}  // namespace

// --- redraw requests

void CViewBasePlacement::requestRedraw() {
    // Requests from the view's own prepareDraw (-1) are dropped.
    if (preparedFrame < 0 || !area->isVisible) return;
    preparedFrame = 0;
    // The mark is cleared only when the renderer takes the dirty list, so a
    // set mark means the area is queued already.
    if (redrawAll) return;
    redrawAll = true;
    CViewArea::queueDirty(area->engine, area);
}

void CViewBasePlacement::requestRedrawRect(const CViewRect& rect) {
    if (preparedFrame < 0 || redrawAll || rect.width < kMinRedrawExtent || rect.height < kMinRedrawExtent) return;
    preparedFrame = 0;
    dirtyRects.add({rect.x + area->totalRect.x, rect.y + area->totalRect.y, rect.width, rect.height});
    CViewArea::queueDirty(area->engine, area);
}

void CViewBasePlacement::requestRedrawDescendants() {
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CViewBasePlacement* child = asView(getChild(i));
        if (!child) continue;
        child->requestRedraw();
        child->requestRedrawDescendants();
    }
}

// --- opacity

void CViewBasePlacement::setOpacity(double x) {
    if (areaValuesEqual(x, opacity)) return;
    opacity = x;
    updateEffectiveOpacity();
    requestRedraw();
}

void CViewBasePlacement::setDrawOpacity(double x) {
    if (areaValuesEqual(x, drawOpacity)) return;
    drawOpacity = x;
    updateEffectiveDrawOpacity();
    requestRedraw();
}

void CViewBasePlacement::updateEffectiveOpacity() {
    double product = opacity;
    for (CViewBasePlacement* v = parentView; v; v = v->parentView) product *= v->opacity;
    const double old = effectiveOpacity;
    effectiveOpacity = product;
    if (areaValuesEqual(product, old)) return;
    if (drawsOutsideParent(this)) requestRedraw();
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (CViewBasePlacement* child = asView(getChild(i))) child->updateEffectiveOpacity();
}

void CViewBasePlacement::updateEffectiveDrawOpacity() {
    double product = drawOpacity;
    for (CViewBasePlacement* v = parentView; v; v = v->parentView) product *= v->drawOpacity;
    const double old = effectiveDrawOpacity;
    effectiveDrawOpacity = product;
    if (areaValuesEqual(product, old)) return;
    if (drawsOutsideParent(this)) requestRedraw();
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (CViewBasePlacement* child = asView(getChild(i))) child->updateEffectiveDrawOpacity();
}

CErrorTrace* CViewBasePlacement::attrOpacity(CAttrValue* v) {
    // "50%" or a plain number; anything else is 0.
    const CString text = v->getString();
    double x = 0.0;
    bool ok = false;
    if (text.matchWildcard("*%"))
        x = text.substring(0, text.length() - 1).toDouble(&ok) * 0.01;
    else
        x = text.toDouble(&ok);
    setOpacity(ok ? viewBaseRedrawClampUnit(x) : 0.0);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrDrawOpacity(CAttrValue* v) {
    setDrawOpacity(viewBaseRedrawClampUnit(v->getDouble(1.0)));
    return nullptr;
}

// --- disabled state

CErrorTrace* CViewBasePlacement::setDisabled(bool disabled) {
    if (disabled == isDisabled) return nullptr;
    isDisabled = disabled;
    // The pointer counts as gone whichever way the state turns.
    CErrorTrace* e = runEvent("mouse-exit");
    if (e) return QEL_PASS_OBJ(e, getFullName());
    requestRedraw();
    requestRedrawDescendants();
    e = onDisabledChange();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::onDisabledChange() {
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CViewBasePlacement* child = asView(getChild(i));
        if (!child) continue;
        CErrorTrace* e = child->onDisabledChange();
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrIsDisabled(CAttrValue* v) {
    CErrorTrace* e = setDisabled(v->getBool());
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// --- visibility

CErrorTrace* CViewBasePlacement::attrIsHidden(CAttrValue* v) {
    const bool hidden = v->getBool();
    if (hidden != area->isOwnVisible) return nullptr;
    // Dynamic views are drawn apart; their old place needs no repaint.
    if (hidden && !isDynamic) rootView->markDirtyRect(area->totalRect, this);
    area->setOwnVisible(!hidden);
    if (getAttrBool("is-weak-hide")) return nullptr;
    CErrorTrace* e = onHidden();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrIsVisible(CAttrValue* v) {
    // "is-hidden" does the work and keeps the last choice.
    CErrorTrace* e = setAttrInt("is-hidden", v->getBool() ? 0 : 1, true);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel

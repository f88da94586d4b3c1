// Size rules of an area (width, height and their bounds as engine
// expressions) and the automatic compact size of a container.
#include <cmath>

#include "UI/CViewArea.h"

namespace qel {

namespace {

// The variables and fields of one axis; the rules are written once for both.
struct Axis {
    // These integers index CViewArea::variables; they are not engine variable ids. Builder::var
    // turns an index into the id of a particular area.
    int32_t size;
    int32_t min;
    int32_t max;
    int32_t compact;
    int32_t avail;
    int32_t outerA;  // left or top
    int32_t outerB;  // right or bottom
    int32_t innerA;
    int32_t innerB;
    int32_t scroller;
    // Member pointers let the shared rules record the chosen kind in the field of the right axis,
    // as in area->*axis.sizeKind.
    int32_t CViewArea::*sizeKind;
    int32_t CViewArea::*minKind;
    int32_t CViewArea::*maxKind;
    double CViewRect::*clipLength;
};

// The initialisers are positional and most share the type int32_t, so two swapped entries would
// still compile. Keep them in the field order of Axis, and in step with kVertical.
const Axis kHorizontal = {kAreaWidth,
                          kAreaMinWidth,
                          kAreaMaxWidth,
                          kAreaCompactWidth,
                          kAreaAvailWidth,
                          kAreaOuterLeft,
                          kAreaOuterRight,
                          kAreaInnerLeft,
                          kAreaInnerRight,
                          kAreaScrollerWidth,
                          &CViewArea::widthKind,
                          &CViewArea::minWidthKind,
                          &CViewArea::maxWidthKind,
                          &CViewRect::width};

const Axis kVertical = {kAreaHeight,
                        kAreaMinHeight,
                        kAreaMaxHeight,
                        kAreaCompactHeight,
                        kAreaAvailHeight,
                        kAreaOuterTop,
                        kAreaOuterBottom,
                        kAreaInnerTop,
                        kAreaInnerBottom,
                        kAreaScrollerHeight,
                        &CViewArea::heightKind,
                        &CViewArea::minHeightKind,
                        &CViewArea::maxHeightKind,
                        &CViewRect::height};

// The tolerance has a relative and an absolute part, near 1 about twice kAreaEpsilon in all. NaN
// fails the comparison and counts as not one.
bool isOne(double r) { return std::fabs(r - 1.0) <= std::fabs(r) * kAreaEpsilon + kAreaEpsilon; }

// NaN becomes 0.
double clampUnit(double r) {
    // Both comparisons are false for NaN, so it ends at the final 0.0. Testing r < 0.0 and
    // returning r otherwise would let it through.
    if (r > 1.0) return 1.0;
    return r > 0.0 ? r : 0.0;
}

// Builds one expression over the variables of an area.
class Builder {
public:
    // Expressions are in postfix order: operands are pushed first, then the operator that consumes
    // them. The axis is held by reference, so it must outlive the builder; kHorizontal and
    // kVertical do.
    Builder(const CViewArea* area, const Axis& axis) : m_area(area), m_axis(axis) {}

    void var(int32_t index) { CViewAreaEngine::pushVariable(m_expr, m_area->variables[index]); }
    void var(const CViewArea* other, int32_t index) { CViewAreaEngine::pushVariable(m_expr, other->variables[index]); }
    // Takes an engine variable id as it is, for variables held outside the variables array such as
    // the scales. An Axis index passed here would name an unrelated variable.
    void id(int32_t variableId) { CViewAreaEngine::pushVariable(m_expr, variableId); }
    void constant(double x) { m_area->engine->pushConstant(m_expr, x); }
    void op(int32_t opcode) { CViewAreaEngine::pushOp(m_expr, opcode); }

    // Available size shared by the parent's flowing children, or all of it
    // when none flows.
    void balancedShare() {
        // Three operands go in: the dividend, the divisor and the fallback for a zero count. With
        // 300 available, three flowing children get 100 each, and a count of 0 gives 300. The
        // parent is dereferenced, so callers check it first.
        var(m_axis.avail);
        var(m_area->parent, kAreaFlowCount);
        var(m_axis.avail);
        op(kAreaOpDivideOr);
    }
    void margins() {
        // Works on the value on top of the stack, which must already be there: 100 with outer
        // borders of 10 and 5 becomes 85.
        var(m_axis.outerA);
        op(kAreaOpSubtract);
        var(m_axis.outerB);
        op(kAreaOpSubtract);
    }
    void inner() {
        var(m_axis.innerA);
        op(kAreaOpAdd);
        var(m_axis.innerB);
        op(kAreaOpAdd);
    }
    void scroller() {
        // The flag is read while the expression is built and is not part of it, so a change of
        // isScrollable shows only after the rule is built again.
        if (!m_area->isScrollable) return;
        var(m_axis.scroller);
        op(kAreaOpAdd);
    }
    void bounded() {
        // The bounds enter as variables, not as numbers, which is why the setters of the minimum
        // and maximum need not rebuild the size rule.
        var(m_axis.min);
        var(m_axis.max);
        op(kAreaOpClamp);
    }
    // The root's sizes stay whole multiples of the pixel scale.
    void pixelSnapped() {
        // With a pixel scale of 2, a size of 103.2 becomes 51.6, rounds to 52 and returns as 104.
        // Callers put this after the clamp, so a size resting on a bound is snapped as well.
        if (!m_area->isRoot()) return;
        id(m_area->pixelScaleVariable);
        op(kAreaOpDivide);
        op(kAreaOpRound);
        id(m_area->pixelScaleVariable);
        op(kAreaOpMultiply);
    }

    // Nothing reaches the engine before this call. The index picks the target, so the same pieces
    // can define a size, a minimum or a maximum.
    void apply(int32_t index) { m_area->engine->setExpression(m_area->variables[index], m_expr); }

private:
    const CViewArea* m_area;
    const Axis& m_axis;
    CViewAreaExpr m_expr;
};

void setBalanced(CViewArea* area, const Axis& axis) {
    Builder b(area, axis);
    if (area->parent) {
        b.balancedShare();
        b.margins();
    } else {
        // Without a parent there is nothing to share, so the size starts at 0 and the bounds
        // decide it.
        b.constant(0.0);
    }
    b.bounded();
    b.op(kAreaOpRound);
    b.apply(axis.size);
    // The kind must change together with the expression: pushContribution relies on it to tell
    // which child sizes may feed the container's compact size.
    area->*axis.sizeKind = kSizeBalanced;
}

void setCompact(CViewArea* area, const Axis& axis) {
    Builder b(area, axis);
    b.var(axis.compact);
    // Inner borders and scroller room belong to the area's own size. The outer borders are left
    // out because pushContribution adds them for the container. A compact size of 80, inner
    // borders of 4 and 4 and a scroller of 12 give 100.
    b.inner();
    b.scroller();
    b.bounded();
    b.pixelSnapped();
    b.op(kAreaOpRound);
    b.apply(axis.size);
    area->*axis.sizeKind = kSizeCompact;
}

void setCompactRatio(CViewArea* area, const Axis& axis, double r) {
    // The rule reads the parent's compact size; a root has none.
    if (!area->parent) return;
    Builder b(area, axis);
    b.var(area->parent, axis.compact);
    b.var(axis.avail);
    // Only the top value, the available size, loses the margins; the parent's compact size waits
    // beneath it for the maximum. With a compact size of 200, 180 available and margins of 10 and
    // 10, the larger of 200 and 160 is taken, and a ratio of 0.5 makes it 100.
    b.margins();
    b.op(kAreaOpMax);
    // Unlike in setRatio, the ratio is not limited to 1, so 1.5 gives one and a half times the
    // base.
    const bool one = isOne(r);
    if (!one) {
        b.constant(r);
        b.op(kAreaOpMultiply);
    }
    b.bounded();
    if (one) b.op(kAreaOpRound);
    b.apply(axis.size);
    area->*axis.sizeKind = kSizeCompactRatio;
}

void setFullSimple(CViewArea* area, const Axis& axis) {
    Builder b(area, axis);
    b.var(axis.avail);
    b.margins();
    // The scroller room comes on top of the available size: 300 less margins of 10 and 10 plus a
    // scroller of 12 is 292. notifyAreaUpdate takes the 12 off again and gets a view of 280.
    b.scroller();
    b.bounded();
    b.op(kAreaOpRound);
    b.apply(axis.size);
    area->*axis.sizeKind = kSizeFullSimple;
}

void setPixels(CViewArea* area, const Axis& axis, double x) {
    // Descendants clipped to the window read root->clipRect, so the root's length is stored there
    // directly, in unscaled form.
    if (area->isRoot()) area->clipRect.*axis.clipLength = x;
    // NaN becomes 0.
    const double c = (x > 0.0 ? x : 0.0) / area->totalScale();
    Builder b(area, axis);
    b.constant(c);
    b.id(area->totalScaleVariable);
    b.op(kAreaOpMultiply);
    b.bounded();
    b.pixelSnapped();
    b.op(kAreaOpRound);
    b.apply(axis.size);
    area->*axis.sizeKind = kSizeNumber;
}

void setRatio(CViewArea* area, const Axis& axis, double r) {
    const double share = clampUnit(r);
    Builder b(area, axis);
    b.var(axis.avail);
    if (!isOne(share)) {
        b.constant(share);
        b.op(kAreaOpMultiply);
    }
    // The margins come off after the multiplication, so the ratio refers to the whole available
    // size: half of 400 with margins of 10 and 10 is 180. Subtracting first would give 190.
    b.margins();
    b.bounded();
    b.op(kAreaOpRound);
    b.apply(axis.size);
    area->*axis.sizeKind = kSizeRatio;
}

void setMinBalanced(CViewArea* area, const Axis& axis) {
    if (area->parent) {
        Builder b(area, axis);
        b.balancedShare();
        b.margins();
        // No bounded() here: it pushes the minimum itself, so the variable would depend on its own
        // value. The same holds in setMinCompact.
        b.apply(axis.min);
    } else {
        area->engine->clearExpression(area->variables[axis.min]);
    }
    area->*axis.minKind = kSizeBalanced;
}

void setMinCompact(CViewArea* area, const Axis& axis) {
    Builder b(area, axis);
    b.var(axis.compact);
    b.inner();
    b.scroller();
    b.apply(axis.min);
    area->*axis.minKind = kSizeCompact;
}

// Percentage minimum or maximum: the multiplication is always there.
void setBoundRatio(CViewArea* area, const Axis& axis, int32_t index, double r) {
    // Only the expression is set. The index may mean the minimum or the maximum, so recording the
    // matching kind is left to the caller.
    Builder b(area, axis);
    b.var(axis.avail);
    b.constant(clampUnit(r));
    b.op(kAreaOpMultiply);
    b.margins();
    b.apply(index);
}

}  // namespace

void CViewArea::setWidthBalanced() { setBalanced(this, kHorizontal); }
void CViewArea::setHeightBalanced() { setBalanced(this, kVertical); }
void CViewArea::setWidthCompact() { setCompact(this, kHorizontal); }
void CViewArea::setHeightCompact() { setCompact(this, kVertical); }
void CViewArea::setWidthCompactRatio(double r) { setCompactRatio(this, kHorizontal, r); }
void CViewArea::setHeightCompactRatio(double r) { setCompactRatio(this, kVertical, r); }
void CViewArea::setWidthFullSimple() { setFullSimple(this, kHorizontal); }
void CViewArea::setHeightFullSimple() { setFullSimple(this, kVertical); }
void CViewArea::setWidthPixels(double x) { setPixels(this, kHorizontal, x); }
void CViewArea::setHeightPixels(double x) { setPixels(this, kVertical, x); }
void CViewArea::setWidthRatio(double r) { setRatio(this, kHorizontal, r); }
void CViewArea::setHeightRatio(double r) { setRatio(this, kVertical, r); }
void CViewArea::setMinWidthBalanced() { setMinBalanced(this, kHorizontal); }
void CViewArea::setMinHeightBalanced() { setMinBalanced(this, kVertical); }
void CViewArea::setMinWidthCompact() { setMinCompact(this, kHorizontal); }
void CViewArea::setMinHeightCompact() { setMinCompact(this, kVertical); }

void CViewArea::setMinWidth(double x) {
    setMetric(kAreaMinWidth, x > 0.0 ? x : 0.0, true, true);
    minWidthKind = kSizeNumber;
}

void CViewArea::setMinHeight(double x) {
    setMetric(kAreaMinHeight, x > 0.0 ? x : 0.0, true, true);
    minHeightKind = kSizeNumber;
}

void CViewArea::setMinWidthRatio(double r) {
    setBoundRatio(this, kHorizontal, kAreaMinWidth, r);
    minWidthKind = kSizeRatio;
}

void CViewArea::setMinHeightRatio(double r) {
    setBoundRatio(this, kVertical, kAreaMinHeight, r);
    minHeightKind = kSizeRatio;
}

void CViewArea::setMaxWidth(double x) {
    // A negative or NaN argument becomes a maximum of 0, not the absence of a maximum.
    setMetric(kAreaMaxWidth, x > 0.0 ? x : 0.0, true, true);
    maxWidthKind = kSizeNumber;
}

void CViewArea::setMaxHeight(double x) {
    setMetric(kAreaMaxHeight, x > 0.0 ? x : 0.0, true, true);
    maxHeightKind = kSizeNumber;
}

void CViewArea::setMaxWidthRatio(double r) {
    setBoundRatio(this, kHorizontal, kAreaMaxWidth, r);
    maxWidthKind = kSizeRatio;
}

void CViewArea::setMaxHeightRatio(double r) {
    setBoundRatio(this, kVertical, kAreaMaxHeight, r);
    maxHeightKind = kSizeRatio;
}

// --- Automatic compact size ---

namespace {

// Pushes what a child adds to its container's compact size along the axis;
// false when the child's size follows the container (balanced, percentage).
bool pushContribution(CViewAreaExpr& expr, const CViewArea* child, const Axis& axis) {
    const int32_t kind = child->*axis.sizeKind;
    // Using these sizes would make the container's size depend on itself. Nothing has been pushed
    // at this point, so on false the caller must neither push an operator nor count a value.
    if (kind == kSizeBalanced || kind == kSizeRatio) return false;
    const int32_t* ids = child->variables;
    if (kind == kSizeCompactRatio || kind == kSizeFullSimple) {
        // The current size depends on the container; the child's own
        // compact size does not.
        CViewAreaEngine::pushVariable(expr, ids[axis.compact]);
        CViewAreaEngine::pushVariable(expr, ids[axis.innerA]);
        CViewAreaEngine::pushOp(expr, kAreaOpAdd);
        CViewAreaEngine::pushVariable(expr, ids[axis.innerB]);
        CViewAreaEngine::pushOp(expr, kAreaOpAdd);
    } else {
        // This size already holds the inner borders and any scroller room, so only the outer
        // borders are still to be added: 100 with 5 and 5 contributes 110.
        CViewAreaEngine::pushVariable(expr, ids[axis.size]);
    }
    CViewAreaEngine::pushVariable(expr, ids[axis.outerA]);
    CViewAreaEngine::pushOp(expr, kAreaOpAdd);
    CViewAreaEngine::pushVariable(expr, ids[axis.outerB]);
    CViewAreaEngine::pushOp(expr, kAreaOpAdd);
    return true;
}

// Along the width, full, left and right children stand side by side and top
// and bottom children are stacked; along the height the reverse.
bool isSideBySide(int32_t placement, bool horizontal) {
    // A full child counts as side by side on both axes and is never stacked. Overlay placements
    // match neither test.
    if (placement == kPlaceFull) return true;
    if (horizontal) return placement == kPlaceLeft || placement == kPlaceRight;
    return placement == kPlaceTop || placement == kPlaceBottom;
}

bool isStacked(int32_t placement, bool horizontal) {
    if (horizontal) return placement == kPlaceTop || placement == kPlaceBottom;
    return placement == kPlaceLeft || placement == kPlaceRight;
}

// The larger of (rows + the side-by-side children) and each stacked child.
void updateCompact(CViewArea* area, const Axis& axis, bool horizontal) {
    CViewAreaEngine* engine = area->engine;
    const int32_t target = area->variables[axis.compact];
    const int32_t count = area->childCount();
    // A container without children gets a plain constant, which also replaces any expression left
    // from earlier children.
    if (count == 0) {
        engine->setConstant(target, 0.0);
        return;
    }
    CViewAreaExpr expr;
    // Rows below each other give their widest row to the width and add up
    // their heights; columns of a vertical flow the reverse.
    const bool rowsAddUp = horizontal == area->isInlineVertical;
    // Both calls empty the expression first, so they must come before any other push. They leave
    // exactly one value on the stack, 0 when there are no rows, and that value is the base for the
    // additions below.
    const bool hasRows = rowsAddUp ? area->pushRowSum(expr) : area->pushRowMax(expr);

    // Without rows the last docked child counts among the side-by-side ones
    // whatever its side.
    const CViewArea* last = nullptr;
    if (!hasRows) {
        // The search runs backwards and stops at the first visible docked child, so hidden or
        // undocked children at the end do not take the role.
        for (int32_t i = count - 1; i >= 0 && !last; --i) {
            const CViewArea* c = area->child(i);
            if (c->isVisible && isDockedPlacement(c->placement)) last = c;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const CViewArea* c = area->child(i);
        if (!c->isVisible || (c != last && !isSideBySide(c->placement, horizontal))) continue;
        // Adding at once keeps a single running sum on the stack, whatever the number of children.
        if (pushContribution(expr, c, axis)) CViewAreaEngine::pushOp(expr, kAreaOpAdd);
    }
    // Counts the values on the stack, starting with the running sum. For the width, rows of 120, a
    // left child of 50 and a top child of 200 leave 170 and 200, so n is 2 and the result 200.
    int32_t n = 1;
    for (int32_t i = 0; i < count; ++i) {
        const CViewArea* c = area->child(i);
        if (!c->isVisible || !isStacked(c->placement, horizontal)) continue;
        // The last docked child can be pushed here a second time. It is already part of the sum,
        // so it cannot raise the maximum while the other terms are not negative.
        if (pushContribution(expr, c, axis)) ++n;
    }
    // n must match the number of values pushed; a wrong count would leave operands over or reach
    // for missing ones.
    area->appendMaxOfN(expr, n);
    engine->setExpression(target, expr);
}

}  // namespace

void CViewArea::updateCompactWidth() {
    // With the flag off, the compact variable is left untouched, so a value set in another way
    // survives changes of the children.
    if (isCompactWidthAuto) updateCompact(this, kHorizontal, true);
}

void CViewArea::updateCompactHeight() {
    if (isCompactHeightAuto) updateCompact(this, kVertical, false);
}

bool CViewArea::pushRowSum(CViewAreaExpr& expr) const {
    expr.resize(0);
    const int32_t count = rows.count();
    if (count == 0) {
        // The 0 is pushed even though the result is false, because updateCompact needs a first
        // operand for its additions.
        engine->pushConstant(expr, 0.0);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        CViewAreaEngine::pushVariable(expr, rows[i].variables[CViewAreaRow::kFixedCrossMax]);
        // The first row has nothing to be added to, so three rows give three variables and two
        // additions.
        if (i > 0) CViewAreaEngine::pushOp(expr, kAreaOpAdd);
    }
    return true;
}

bool CViewArea::pushRowMax(CViewAreaExpr& expr) const {
    expr.resize(0);
    const int32_t count = rows.count();
    if (count == 0) {
        engine->pushConstant(expr, 0.0);
        return false;
    }
    for (int32_t i = 0; i < count; ++i)
        CViewAreaEngine::pushVariable(expr, rows[i].variables[CViewAreaRow::kFixedMainSum]);
    // All row values stay on the stack until this point, and the single operator then reduces them
    // to the widest.
    appendMaxOfN(expr, count);
    return true;
}

void CViewArea::appendMaxOfN(CViewAreaExpr& expr, int32_t n) const {
    // The count goes on the stack as the last operand, above the values it covers. With n of 1 the
    // maximum is simply that one value.
    engine->pushConstant(expr, static_cast<double>(n));
    CViewAreaEngine::pushOp(expr, kAreaOpMaxOfN);
}

}  // namespace qel

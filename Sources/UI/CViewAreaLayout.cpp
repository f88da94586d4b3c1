// Rebuild of one container: the expressions that tie the position, slot and
// available size of each child to the container and to the earlier children.
// Everything written here is an engine expression, so later changes of sizes,
// borders, scale or scroll offsets move the children without a rebuild.
#include "UI/CViewArea.h"

namespace qel {

namespace {

using Expr = CViewAreaExpr;

// Per-axis variable indexes of a child, from the view of a row direction.
struct CRowAxes {
    // The fields hold slots of CViewArea::variables, not engine ids, so one table serves every
    // child. Main is the direction in which a row advances, cross the direction in which rows
    // stack.
    int32_t mainSize, mainStart, mainEnd, mainPos;
    int32_t crossSize, crossStart, crossEnd, crossPos;
    int32_t slotCrossOrigin, slotCrossSize;
};

// Row direction: main runs along x and width, cross along y and height. The initialiser order must
// match the field order of CRowAxes, because every field is an int32_t and a swapped pair would
// still compile.
const CRowAxes kRowAxes = {kAreaWidth,    kAreaOuterLeft,   kAreaOuterRight, kAreaX,     kAreaHeight,
                           kAreaOuterTop, kAreaOuterBottom, kAreaY,          kAreaSlotY, kAreaSlotHeight};
// The same table with the axes exchanged, used when isInlineVertical is set; the slot pair becomes
// x and width because vertical rows stack to the right.
const CRowAxes kColumnAxes = {kAreaHeight,    kAreaOuterTop,   kAreaOuterBottom, kAreaY,     kAreaWidth,
                              kAreaOuterLeft, kAreaOuterRight, kAreaX,           kAreaSlotX, kAreaSlotWidth};

// Pushes the variable's id, not its present value, so the finished expression follows later
// changes of that variable.
void pushVar(Expr& e, const CViewArea* area, int32_t index) {
    CViewAreaEngine::pushVariable(e, area->variables[index]);
}

void pushOp(Expr& e, int32_t op) { CViewAreaEngine::pushOp(e, op); }

// Combines the value on the stack with one variable of `area`: (top) op var.
void pushVarOp(Expr& e, const CViewArea* area, int32_t index, int32_t op) {
    pushVar(e, area, index);
    pushOp(e, op);
}

void append(Expr& e, const Expr& tail) {
    for (int32_t w : tail) e.add(w);
}

// Replaces what e held, unlike append, which continues the expression on the stack.
void copyInto(Expr& e, const Expr& source) { e.assign(source); }

// Empties `e`, keeping its storage.
void reset(Expr& e) { e.resize(0); }

// The engine copies the expression, so callers may reset or extend the same buffer as soon as this
// returns.
void setVar(CViewArea* area, int32_t index, const Expr& e) { area->engine->setExpression(area->variables[index], e); }

// (size + outer start) + outer end.
void pushExtent(Expr& e, const CViewArea* child, int32_t size, int32_t start, int32_t end) {
    // Leaves exactly one value on the stack, whatever lies below it, so the caller must follow
    // with an operator that consumes it. Size 100 with outer borders 4 and 6 gives 110.
    pushVar(e, child, size);
    pushVarOp(e, child, start, kAreaOpAdd);
    pushVarOp(e, child, end, kAreaOpAdd);
}

// Appends k x (the value on the stack), added to the value below it:
// nothing for left/top, half for centre, all for right/bottom. `pushSpace`
// pushes the free space.
template <typename F>
void addAligned(Expr& e, int32_t alignment, F pushSpace) {
    // The alignment is negative, zero or positive. With 30 of free space, -1 adds nothing, 0 adds
    // 15 and 1 adds 30. pushSpace must write to the same e and leave one value, otherwise the
    // final add would combine the wrong operands.
    if (alignment < 0) return;
    pushSpace();
    if (alignment == 0) pushOp(e, kAreaOpHalf);
    pushOp(e, kAreaOpAdd);
}

// Decides which children addInlineRow counts in a row's fixed sum and fixed maximum; balanced and
// ratio sizes are left out of both.
bool isFixedKind(int32_t kind) { return kind != kSizeBalanced && kind != kSizeRatio; }

// The variables that the placement passes write for a child. Width and height are missing on
// purpose: they are not cleared here, although a kPlaceMatch child has them tied to its target.
constexpr int32_t kClearedPlacement[] = {kAreaX,         kAreaY,          kAreaSlotX,      kAreaSlotY,
                                         kAreaSlotWidth, kAreaSlotHeight, kAreaAvailWidth, kAreaAvailHeight};

}  // namespace

// The order matters because the passes share the four content expressions. Docked children cut
// pieces off the box inside the inner border, the inline rows take what is left, and the box is
// then rebuilt without the border for the overlays. Rows must exist before alignInlineRowBlock and
// placeInlineRows, which read their variables.
void CViewArea::relayoutChildren() {
    buildInlineRows();
    if (isCompactWidthAuto) updateCompactWidth();
    if (isCompactHeightAuto) updateCompactHeight();
    int32_t flowing = 0;
    for (const CViewArea* c : children)
        if (c->isVisible && c->placement >= kPlaceInline && c->placement <= kPlaceRight) ++flowing;
    // Counts visible children from kPlaceInline to kPlaceRight. An unchanged count propagates
    // nothing, since setConstant ignores equal values.
    engine->setConstant(variables[kAreaFlowCount], double(flowing));
    buildContentBox(true);
    clearChildPlacement();
    placeDockedChildren();
    alignInlineRowBlock();
    placeInlineRows();
    buildContentBox(false);
    placeOverlayChildren();
}

// Builds expressions, not numbers: the buffers later become the slots of children, which therefore
// keep following the container. Each call starts again from the container's own variables and
// discards whatever the placement passes left in the buffers.
void CViewArea::buildContentBox(bool withInnerBorder) {
    reset(contentLeft);
    reset(contentTop);
    reset(contentWidth);
    reset(contentHeight);
    if (isScrollable) {
        // (size - scroller) / ratio: the content enlarged by 1 / ratio.
        auto pushContentSize = [this](Expr& e, int32_t size, int32_t scroller, int32_t ratio) {
            pushVar(e, this, size);
            pushVar(e, this, scroller);
            pushOp(e, kAreaOpSubtract);
            pushVar(e, this, ratio);
            pushOp(e, kAreaOpDivide);
        };
        // origin - offset x (size - scroller) / ratio.
        auto pushContentOrigin = [this](Expr& e, int32_t origin, int32_t offset, int32_t size, int32_t scroller,
                                        int32_t ratio) {
            // Leaves the origin at the bottom of the stack until the last subtraction. With x 10,
            // offset 0.25, width 220, scroller 20 and ratio 0.5, the shift is 0.25 * 200 / 0.5 =
            // 100 and the origin is -90, while the content is 200 / 0.5 = 400 wide. The offset is
            // thus a fraction of the content size. The division is unchecked and relies on a ratio
            // other than 0.
            pushVar(e, this, origin);
            pushVar(e, this, offset);
            pushVar(e, this, size);
            pushVar(e, this, scroller);
            pushOp(e, kAreaOpSubtract);
            pushOp(e, kAreaOpMultiply);
            pushVar(e, this, ratio);
            pushOp(e, kAreaOpDivide);
            pushOp(e, kAreaOpSubtract);
        };
        pushContentOrigin(contentLeft, kAreaX, kAreaOffsetX, kAreaWidth, kAreaScrollerWidth, kAreaRatioX);
        pushContentOrigin(contentTop, kAreaY, kAreaOffsetY, kAreaHeight, kAreaScrollerHeight, kAreaRatioY);
        pushContentSize(contentWidth, kAreaWidth, kAreaScrollerWidth, kAreaRatioX);
        pushContentSize(contentHeight, kAreaHeight, kAreaScrollerHeight, kAreaRatioY);
    } else {
        pushVar(contentLeft, this, kAreaX);
        pushVar(contentTop, this, kAreaY);
        pushVar(contentWidth, this, kAreaWidth);
        pushVar(contentHeight, this, kAreaHeight);
    }
    if (withInnerBorder) {
        // origin + inner start; size - inner start - inner end.
        auto inset = [this](Expr& origin, Expr& size, int32_t start, int32_t end) {
            // The start border moves the origin and also shortens the size; the end border only
            // shortens it. Origin 10 and size 200 with borders 5 and 8 become 15 and 187.
            pushVarOp(origin, this, start, kAreaOpAdd);
            pushVarOp(size, this, start, kAreaOpSubtract);
            pushVarOp(size, this, end, kAreaOpSubtract);
        };
        inset(contentLeft, contentWidth, kAreaInnerLeft, kAreaInnerRight);
        inset(contentTop, contentHeight, kAreaInnerTop, kAreaInnerBottom);
    }
    // Rounding comes after the inset so that borders are included in it. Scrolled content stays
    // fractional here; docked and inline children round their own positions later.
    if (!isScrollable) {
        pushOp(contentLeft, kAreaOpRound);
        pushOp(contentTop, kAreaOpRound);
        pushOp(contentWidth, kAreaOpRound);
        pushOp(contentHeight, kAreaOpRound);
    }
}

void CViewArea::clearChildPlacement() {
    for (CViewArea* c : children) {
        // Hidden children are cleared too: they keep their last values but stop following the
        // container. Visible ones get new expressions from the passes that come next.
        for (int32_t index : kClearedPlacement) engine->clearExpression(c->variables[index]);
        queueUpdate(engine, c);
    }
}

// Children are docked in list order, each taking its piece from the box its predecessors left. In
// a box at 0 and 300 wide, a left child of extent 100 leaves 100 and 200; a right child of extent
// 50 is then placed at 100 + (200 - 50) = 250 and leaves 100 and 150.
void CViewArea::placeDockedChildren() {
    // The content buffers are the remaining box; aw / ah the available size
    // shared by a run of children of one orientation and size kinds.
    Expr aw, ah, e;
    // 0 matches neither orientation, so the first child docked to a side always starts a run and
    // fills aw and ah.
    int32_t runOrientation = 0;  // 0 none, 1 left or right, 2 top or bottom
    int32_t runWidthKind = 0, runHeightKind = 0;
    for (CViewArea* c : children) {
        const int32_t place = c->placement;
        if (!c->isVisible || !isDockedPlacement(place)) continue;
        if (place == kPlaceFull) {
            // A full child takes the current box as its available size but does not touch the run
            // state, so a following child that matches the run reuses these copies.
            copyInto(aw, contentWidth);
            copyInto(ah, contentHeight);
        } else {
            const int32_t orientation = place == kPlaceLeft || place == kPlaceRight ? 1 : 2;
            // Within a run the available size stays that of the run's start while the slot
            // shrinks. For two left children of equal kinds in 300, the first with extent 100, the
            // second has a slot width of 200 but still 300 available.
            if (orientation != runOrientation || c->widthKind != runWidthKind || c->heightKind != runHeightKind) {
                copyInto(aw, contentWidth);
                copyInto(ah, contentHeight);
                runOrientation = orientation;
                runWidthKind = c->widthKind;
                runHeightKind = c->heightKind;
            }
        }
        setVar(c, kAreaSlotX, contentLeft);
        setVar(c, kAreaSlotY, contentTop);
        setVar(c, kAreaSlotWidth, contentWidth);
        setVar(c, kAreaSlotHeight, contentHeight);
        setVar(c, kAreaAvailWidth, aw);
        setVar(c, kAreaAvailHeight, ah);

        // The remaining box, over this child's slot.
        reset(contentLeft);
        // Refers to the child's slot variable instead of extending the old expression, so
        // expressions keep a bounded length however many children are docked. This requires the
        // slots to have been written above.
        pushVar(contentLeft, c, kAreaSlotX);
        // Only a left child moves the left edge; a right child takes its extent from the width
        // alone. Top and bottom work the same way, and a full child leaves the box unchanged for
        // the next one.
        if (place == kPlaceLeft) {
            pushExtent(contentLeft, c, kAreaWidth, kAreaOuterLeft, kAreaOuterRight);
            pushOp(contentLeft, kAreaOpAdd);
        }
        reset(contentTop);
        pushVar(contentTop, c, kAreaSlotY);
        if (place == kPlaceTop) {
            pushExtent(contentTop, c, kAreaHeight, kAreaOuterTop, kAreaOuterBottom);
            pushOp(contentTop, kAreaOpAdd);
        }
        reset(contentWidth);
        pushVar(contentWidth, c, kAreaSlotWidth);
        if (place == kPlaceLeft || place == kPlaceRight) {
            pushExtent(contentWidth, c, kAreaWidth, kAreaOuterLeft, kAreaOuterRight);
            pushOp(contentWidth, kAreaOpSubtract);
        }
        reset(contentHeight);
        pushVar(contentHeight, c, kAreaSlotHeight);
        if (place == kPlaceTop || place == kPlaceBottom) {
            pushExtent(contentHeight, c, kAreaHeight, kAreaOuterTop, kAreaOuterBottom);
            pushOp(contentHeight, kAreaOpSubtract);
        }

        // round((slot origin + outer start) + k x (slot size - extent)); the
        // extent of a right or bottom child is rounded first.
        auto writePosition = [&](int32_t pos, int32_t slotOrigin, int32_t slotSize, int32_t size, int32_t start,
                                 int32_t end, int32_t alignment, bool roundExtent) {
            reset(e);
            pushVar(e, c, slotOrigin);
            pushVar(e, c, start);
            pushOp(e, kAreaOpAdd);
            // The position already holds slot origin plus outer start, and the free space is the
            // slot size less the whole extent, outer borders included, so the end border is
            // respected at the far side.
            addAligned(e, alignment, [&] {
                pushVar(e, c, slotSize);
                pushExtent(e, c, size, start, end);
                // Keeps a fractional child inside the far edge. With the slot at 100 and 200 wide
                // and an extent of 50.5, rounding to 51 gives 249; without it 249.5 would round to
                // 250 and the child would end at 300.5.
                if (roundExtent) pushOp(e, kAreaOpRound);
                pushOp(e, kAreaOpSubtract);
            });
            pushOp(e, kAreaOpRound);
            setVar(c, pos, e);
        };
        // The docked side overrides the child's own alignment on that axis; the other axis, and
        // both axes of a full child, use the child's alignment.
        const int32_t alignH = place == kPlaceLeft ? -1 : place == kPlaceRight ? 1 : c->alignmentH;
        writePosition(kAreaX, kAreaSlotX, kAreaSlotWidth, kAreaWidth, kAreaOuterLeft, kAreaOuterRight, alignH,
                      place == kPlaceRight);
        const int32_t alignV = place == kPlaceTop ? -1 : place == kPlaceBottom ? 1 : c->alignmentV;
        writePosition(kAreaY, kAreaSlotY, kAreaSlotHeight, kAreaHeight, kAreaOuterTop, kAreaOuterBottom, alignV,
                      place == kPlaceBottom);
    }
}

// Expects the content buffers as buildContentBox(false) leaves them. Overlays do not consume the
// box, so each gets the whole area regardless of its siblings.
void CViewArea::placeOverlayChildren() {
    Expr e;
    // Pushes one variable of `area`, minus another when that exists.
    auto setFrom = [&](CViewArea* c, int32_t index, const CViewArea* area, int32_t var, int32_t minus) {
        reset(e);
        pushVar(e, area, var);
        // A negative minus means nothing to subtract. A negative id in the area's table means that
        // variable does not exist, and the full size is used; pushing such an id would make the
        // engine refuse the expression.
        if (minus >= 0 && area->variables[minus] >= 0) {
            pushVar(e, area, minus);
            pushOp(e, kAreaOpSubtract);
        }
        setVar(c, index, e);
    };
    for (CViewArea* c : children) {
        const int32_t place = c->placement;
        if (!c->isVisible || place < kPlaceOverlay || place > kPlaceScrollerP) continue;
        if (place == kPlaceOverlay) {
            setVar(c, kAreaSlotX, contentLeft);
            setVar(c, kAreaSlotY, contentTop);
            setVar(c, kAreaSlotWidth, contentWidth);
            setVar(c, kAreaSlotHeight, contentHeight);
            setVar(c, kAreaAvailWidth, contentWidth);
            setVar(c, kAreaAvailHeight, contentHeight);
        } else {
            // Everything but a plain overlay uses the raw box of an area, not the scrolled
            // content, so scrollers stay in place while the content moves.
            const CViewArea* box = place == kPlaceWindowOverlay || place == kPlaceMatch ? root : this;
            // The horizontal scroller gives up the scroller width and the vertical one the
            // scroller height, which leaves room for the corner where they meet.
            const int32_t minusW = place == kPlaceScrollerH ? kAreaScrollerWidth : -1;
            const int32_t minusH = place == kPlaceScrollerV ? kAreaScrollerHeight : -1;
            setFrom(c, kAreaSlotX, box, kAreaX, -1);
            setFrom(c, kAreaSlotY, box, kAreaY, -1);
            setFrom(c, kAreaSlotWidth, box, kAreaWidth, minusW);
            setFrom(c, kAreaSlotHeight, box, kAreaHeight, minusH);
            setFrom(c, kAreaAvailWidth, box, kAreaWidth, minusW);
            setFrom(c, kAreaAvailHeight, box, kAreaHeight, minusH);
        }

        // These two are placed at the slot's start plus the outer border, without alignment or
        // rounding.
        if (place == kPlaceOverlay || place == kPlaceWindowOverlay) {
            reset(e);
            pushVar(e, c, kAreaSlotX);
            pushVar(e, c, kAreaOuterLeft);
            pushOp(e, kAreaOpAdd);
            setVar(c, kAreaX, e);
            reset(e);
            pushVar(e, c, kAreaSlotY);
            pushVar(e, c, kAreaOuterTop);
            pushOp(e, kAreaOpAdd);
            setVar(c, kAreaY, e);
        } else if (place == kPlaceMatch) {
            const CViewArea* target = c->matchTarget;
            // Without a target (or with one of another tree) only the slot is written.
            if (!target || target == c || target->engine != engine) continue;
            // The geometry is linked, not copied once: a later move or resize of the target
            // carries over without a rebuild. This replaces the child's width and height
            // expressions as well.
            for (int32_t index : {kAreaX, kAreaY, kAreaWidth, kAreaHeight}) setFrom(c, index, target, index, -1);
        } else {
            // Scrollers: along the bottom edge, the right edge or in the corner.
            auto writeEdge = [&](int32_t pos, int32_t slotOrigin, int32_t slotSize, int32_t size, bool atEnd) {
                // At the end, the position is origin + slot size - own size: origin 0, slot 100
                // and size 10 give 90.
                reset(e);
                pushVar(e, c, slotOrigin);
                if (atEnd) {
                    pushVarOp(e, c, slotSize, kAreaOpAdd);
                    pushVarOp(e, c, size, kAreaOpSubtract);
                }
                setVar(c, pos, e);
            };
            // The horizontal scroller starts at the left and the vertical one at the top; each
            // sits at the end of its other axis, and the corner piece at the end of both.
            writeEdge(kAreaX, kAreaSlotX, kAreaSlotWidth, kAreaWidth, place != kPlaceScrollerH);
            writeEdge(kAreaY, kAreaSlotY, kAreaSlotHeight, kAreaHeight, place != kPlaceScrollerV);
        }
    }
}

// --- Inline rows ---

void CViewArea::buildInlineRows() {
    // Freeing a row variable strips the expressions of its dependents, so children placed by the
    // old rows keep their last values until they are placed again. The ids must be released before
    // the rows are dropped, as only the rows list them here.
    for (const CViewAreaRow& row : rows)
        for (int32_t id : row.variables) engine->freeVariable(id);
    rows.resize(0);
    // Stays set until a visible inline child uses it. With A, a hidden B that starts a row, and C,
    // the break is kept for C and the rows are A and C.
    bool newRow = true;
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < children.count(); ++i) {
        const CViewArea* c = children[i];
        // A hidden child still breaks the row.
        if (c->isNewInlineRow && c->placement == kPlaceInline) newRow = true;
        if (!c->isVisible || c->placement != kPlaceInline) continue;
        if (newRow) {
            if (first >= 0) addInlineRow(first, last);
            first = last = i;
            newRow = false;
        } else {
            // first and last are child indexes, and hidden or docked children may lie between
            // them, so loops over a row must test each child again.
            last = i;
        }
    }
    // The loop closes a row only when the next one starts, so the final row is added here.
    if (first >= 0) addInlineRow(first, last);
}

// Gives the row four engine variables, so its thickness and length follow the children's sizes and
// placement can refer to a row total by one id.
void CViewArea::addInlineRow(int32_t first, int32_t last) {
    const CRowAxes& ax = isInlineVertical ? kColumnAxes : kRowAxes;
    CViewAreaRow row;
    row.first = first;
    row.last = last;
    // The container owns the variables and is therefore queued for an update when a row total
    // changes. The references in row.values stay valid until buildInlineRows frees the ids.
    for (int32_t k = 0; k < CViewAreaRow::kVarCount; ++k) row.variables[k] = engine->newVariable(this, &row.values[k]);

    Expr mainSum, fixedMainSum, crossMax, fixedCrossMax;
    int32_t count = 0, fixedMain = 0, fixedCross = 0;
    for (int32_t i = first; i <= last && i < children.count(); ++i) {
        const CViewArea* c = children[i];
        if (!c->isVisible || c->placement != kPlaceInline) continue;
        const int32_t mainKind = isInlineVertical ? c->heightKind : c->widthKind;
        const int32_t crossKind = isInlineVertical ? c->widthKind : c->heightKind;
        pushExtent(mainSum, c, ax.mainSize, ax.mainStart, ax.mainEnd);
        // Adding as soon as a second extent is pushed keeps the running sum as a single value:
        // extents 20, 35 and 30 are reduced as 20 35 + 30 +.
        if (count > 0) pushOp(mainSum, kAreaOpAdd);
        // The cross extents stay on the stack without an operator; the count pushed after the loop
        // tells kAreaOpMaxOfN how many to take. Extents 20, 35 and 30 followed by 3 give 35.
        pushExtent(crossMax, c, ax.crossSize, ax.crossStart, ax.crossEnd);
        ++count;
        if (isFixedKind(mainKind)) {
            pushExtent(fixedMainSum, c, ax.mainSize, ax.mainStart, ax.mainEnd);
            if (fixedMain > 0) pushOp(fixedMainSum, kAreaOpAdd);
            ++fixedMain;
        }
        if (isFixedKind(crossKind)) {
            pushExtent(fixedCrossMax, c, ax.crossSize, ax.crossStart, ax.crossEnd);
            ++fixedCross;
        }
    }
    engine->pushConstant(crossMax, double(count));
    pushOp(crossMax, kAreaOpMaxOfN);
    engine->pushConstant(fixedCrossMax, double(fixedCross));
    pushOp(fixedCrossMax, kAreaOpMaxOfN);
    engine->setExpression(row.variables[CViewAreaRow::kMainSum], mainSum);
    engine->setExpression(row.variables[CViewAreaRow::kCrossMax], crossMax);
    // An empty fixed sum leaves the variable at 0.
    if (fixedMain > 0) engine->setExpression(row.variables[CViewAreaRow::kFixedMainSum], fixedMainSum);
    // Needs no test for an empty set, unlike the sum: with a count of 0 the operator yields 0.
    engine->setExpression(row.variables[CViewAreaRow::kFixedCrossMax], fixedCrossMax);
    rows.add(row);
}

// Shifts all rows together across their direction by the space they leave free. In a height of 300
// with rows of 40 and 60, 200 is free, so centring adds 100 and bottom alignment 200. Only the
// origin expression changes, not the size.
void CViewArea::alignInlineRowBlock() {
    const int32_t alignment = isInlineVertical ? inlineAlignmentH : inlineAlignmentV;
    if (alignment < 0 || rows.count() == 0) return;
    Expr& origin = isInlineVertical ? contentLeft : contentTop;
    const Expr& size = isInlineVertical ? contentWidth : contentHeight;
    // Puts the size above the origin on the stack; the row thicknesses are then subtracted from
    // the size, and the final add joins the two.
    append(origin, size);
    for (const CViewAreaRow& row : rows) {
        CViewAreaEngine::pushVariable(origin, row.variables[CViewAreaRow::kCrossMax]);
        pushOp(origin, kAreaOpSubtract);
    }
    // Halving may give a fraction, such as 100.5 for 201, which is rounded so that the rows do not
    // start between whole units.
    if (alignment == 0) {
        pushOp(origin, kAreaOpHalf);
        pushOp(origin, kAreaOpRound);
    }
    pushOp(origin, kAreaOpAdd);
}

void CViewArea::placeInlineRows() {
    if (rows.count() == 0) return;
    const CRowAxes& ax = isInlineVertical ? kColumnAxes : kRowAxes;
    const int32_t mainAlignment = isInlineVertical ? inlineAlignmentV : inlineAlignmentH;
    Expr& mainOrigin = isInlineVertical ? contentTop : contentLeft;
    Expr& mainSize = isInlineVertical ? contentHeight : contentWidth;
    // These are references to the container's buffers. Changing the cross pair at the end of a row
    // therefore also changes the slots that the next row's children receive.
    Expr& crossOrigin = isInlineVertical ? contentLeft : contentTop;
    Expr& crossSize = isInlineVertical ? contentWidth : contentHeight;
    // Copies taken before the loop shrinks the cross size, so children of every row are offered
    // the whole inline area as available size, while their slots cover only what is left from
    // their row on.
    const Expr w(contentWidth), h(contentHeight);
    Expr cursor, e;
    for (const CViewAreaRow& row : rows) {
        const int32_t mainSum = row.variables[CViewAreaRow::kMainSum];
        const int32_t crossMax = row.variables[CViewAreaRow::kCrossMax];
        // Every row starts again at the main origin, which no row changes. With 300 available and
        // a row sum of 180, centring starts the row at 60.
        copyInto(cursor, mainOrigin);
        addAligned(cursor, mainAlignment, [&] {
            append(cursor, mainSize);
            CViewAreaEngine::pushVariable(cursor, mainSum);
            pushOp(cursor, kAreaOpSubtract);
        });
        const CViewArea* lastPlaced = nullptr;
        for (int32_t i = row.first; i <= row.last && i < children.count(); ++i) {
            CViewArea* c = children[i];
            if (!c->isVisible || c->placement != kPlaceInline) continue;
            setVar(c, kAreaSlotX, contentLeft);
            setVar(c, kAreaSlotY, contentTop);
            setVar(c, kAreaSlotWidth, contentWidth);
            setVar(c, kAreaSlotHeight, contentHeight);
            setVar(c, kAreaAvailWidth, w);
            setVar(c, kAreaAvailHeight, h);

            // round(cursor + main outer start).
            pushVar(cursor, c, ax.mainStart);
            pushOp(cursor, kAreaOpAdd);
            pushOp(cursor, kAreaOpRound);
            setVar(c, ax.mainPos, cursor);

            // round((cross origin + cross outer start) + k x (row thickness - extent)).
            copyInto(e, crossOrigin);
            pushVar(e, c, ax.crossStart);
            pushOp(e, kAreaOpAdd);
            // The space is measured against the thickest child of the row, not the slot, so a
            // child of extent 20 in a row of 40 is centred with a shift of 10.
            addAligned(e, isInlineVertical ? c->alignmentH : c->alignmentV, [&] {
                CViewAreaEngine::pushVariable(e, crossMax);
                pushExtent(e, c, ax.crossSize, ax.crossStart, ax.crossEnd);
                pushOp(e, kAreaOpSubtract);
            });
            pushOp(e, kAreaOpRound);
            setVar(c, ax.crossPos, e);

            // The next child starts after this one's rounded position.
            reset(cursor);
            // The outer start is already part of the position and is not added again. A cursor of
            // 10.4 and a start border of 5 place the child at 15; with size 20.3 and end border 5
            // the next cursor is 40.3.
            pushVar(cursor, c, ax.mainPos);
            pushVar(cursor, c, ax.mainSize);
            pushOp(cursor, kAreaOpAdd);
            pushVar(cursor, c, ax.mainEnd);
            pushOp(cursor, kAreaOpAdd);
            lastPlaced = c;
        }
        // Without a placed child there is no slot to refer to, and the box stays as it was.
        if (!lastPlaced) continue;
        // The next row starts below (or right of) this one.
        reset(crossOrigin);
        // Any child placed in the row would serve, since all share its slot; using the variable
        // keeps the expression short. A row of 40 in a box at 20 with size 300 leaves 60 and 260.
        pushVar(crossOrigin, lastPlaced, ax.slotCrossOrigin);
        CViewAreaEngine::pushVariable(crossOrigin, crossMax);
        pushOp(crossOrigin, kAreaOpAdd);
        reset(crossSize);
        pushVar(crossSize, lastPlaced, ax.slotCrossSize);
        CViewAreaEngine::pushVariable(crossSize, crossMax);
        pushOp(crossSize, kAreaOpSubtract);
    }
}

}  // namespace qel

/*
 * Ties each view's layout record to numeric variables in one engine shared by its tree. A root
 * creates the engine and the scale variables; a child takes them over, so a change of scale
 * reaches the tree through expressions. Setters either write a variable, whose effect spreads at
 * once inside the engine, or change a field and queue an area for a later run. Changes to an
 * area's place in its container queue the parent, changes to its own rows queue the area itself.
 * Links between areas are kept in both directions, so the destructor can undo them before
 * variables and engine go.
 */
#include "UI/CViewArea.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/CLog.h"

namespace qel {

namespace {

// Read by the scroll variables of an area that is not scrollable.
const double kNoValue = 0.0;

}  // namespace

CViewArea::CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable)
    : handler(handler), parent(parent), isScrollable(isScrollable) {
    if (parent) {
        root = parent->root;
        scale = parent->scale;
        engine = parent->engine;
        totalScaleVariable = root->totalScaleVariable;
        pixelScaleVariable = root->pixelScaleVariable;
        totalScaleValue = root->totalScaleValue;
        pixelScaleValue = root->pixelScaleValue;
        parent->children.add(this);
        requestRebuild(parent);
        isScroller = parent->isScroller;
        isVisible = parent->isVisible;
    } else {
        // Set here because setPlacement ignores an area without a parent.
        placement = kPlaceFull;
        root = this;
        scale = poolNew<CViewAreaScale>();
        engine = poolNew<CViewAreaEngine>();
        totalScaleVariable = engine->newVariable(this, &totalScaleValue);
        engine->setConstant(totalScaleVariable, 1.0);
        pixelScaleVariable = engine->newVariable(this, &pixelScaleValue);
        engine->setConstant(pixelScaleVariable, 1.0);
    }
    // A plain area gets ids for the first 25 variables. The six scroll slots get id -1 and a
    // pointer to a shared zero, so value() can dereference any index without a test.
    const int32_t count = isScrollable ? kAreaVarCount : kAreaPlainVarCount;
    for (int32_t i = 0; i < kAreaVarCount; ++i) {
        if (i < count) {
            variables[i] = engine->newVariable(this, &values[i]);
        } else {
            variables[i] = -1;
            values[i] = &kNoValue;
        }
    }
    // Has to follow the loop above, as setMetric needs the variable ids and reads the current
    // total scale. At scale 2 the stored factor is 499999.5, which gives 999999 pixels now and
    // 1499999 (rounded) at scale 3.
    setMetric(kAreaMaxWidth, kDefaultMax, true, true);
    setMetric(kAreaMaxHeight, kDefaultMax, true, true);
    if (isScrollable) {
        engine->setConstant(variables[kAreaRatioX], minRatioX > 1.0 ? minRatioX : 1.0);
        engine->setConstant(variables[kAreaRatioY], minRatioY > 1.0 ? minRatioY : 1.0);
    }
}

CViewArea::~CViewArea() {
    // A run detaches its list from the engine, so forgetArea below can't find it. These pointers
    // lead to such lists, and leaving an entry there would give the run a destroyed area.
    CViewAreaList* runs[3] = {inRebuildRun, inIdleRun, inUpdateRun};
    for (CViewAreaList* list : runs) {
        if (!list) continue;
        const int32_t index = list->indexOf(this);
        if (index >= 0) list->removeAt(index);
    }
    setMatchTarget(nullptr);
    setLeader(nullptr);
    while (followers.count() > 0) static_cast<CViewArea*>(followers[followers.count() - 1])->setLeader(nullptr);
    // Clearing the matcher's target removes it from matchedBy, which is what ends the loop. The
    // matcher's container is queued because its layout relied on this area.
    while (matchedBy.count() > 0) {
        auto* matcher = static_cast<CViewArea*>(matchedBy[matchedBy.count() - 1]);
        matcher->setMatchTarget(nullptr);
        requestRebuild(matcher->parent);
    }
    // Comes after the links are dropped, since that step queues rebuilds, and before the variables
    // and the record itself go.
    engine->forgetArea(this);
    if (parent) {
        const int32_t index = parent->children.indexOf(this);
        if (index >= 0) parent->children.removeAt(index);
        requestRebuild(parent);
    }
    // Variables elsewhere that used a freed one lose their expression but keep their last value.
    for (const CViewAreaRow& row : rows)
        for (int32_t id : row.variables) engine->freeVariable(id);
    rows.clear();
    for (int32_t id : variables)
        if (id >= 0) engine->freeVariable(id);
    // Last, because freeing the variables above still goes through the engine.
    if (!parent) {
        poolDelete(engine);
        poolDelete(scale);
    }
}

namespace {

// Points `area`'s link at `target`, moving `area` from the old target's back
// list `back` to the new one's.
void relink(CViewArea* area, CViewArea*& link, CPtrArray CViewArea::*back, CViewArea* target) {
    // The member pointer selects the back list, so one function serves both matchedBy and
    // followers. The old list must be reached before link is overwritten.
    if (link) {
        CPtrArray& list = link->*back;
        const int32_t index = list.indexOf(area);
        if (index >= 0) list.removeAt(index);
    }
    link = target;
    if (target) (target->*back).add(area);
}

}  // namespace

// Setting the same target again leaves the order of the back list alone. No rebuild is queued
// here.
void CViewArea::setMatchTarget(CViewArea* target) {
    if (target != matchTarget) relink(this, matchTarget, &CViewArea::matchedBy, target);
}

// Walks up from the new leader and gives up on meeting this area. If B already follows A,
// A.setLeader(B) goes B, A and returns with A's old leader kept; naming the area itself is refused
// the same way.
void CViewArea::setLeader(CViewArea* area) {
    if (area == leader) return;
    // Refused when it would close a cycle.
    for (const CViewArea* a = area; a; a = a->leader)
        if (a == this) return;
    relink(this, leader, &CViewArea::followers, area);
}

// A null area is accepted, so callers can pass the parent of a root.
void CViewArea::requestRebuild(CViewArea* area) {
    if (area && !area->inRebuildRun) queueRebuild(area->engine, area);
}

// Builds the postfix expression "factor, TotalScale, multiply, round". With 30 pixels given at
// scale 1.5 the factor is 20, so the variable holds 30 and becomes 40 at scale 2. With byScale
// false, an x of 20 is the factor itself.
void CViewArea::setMetric(int32_t index, double x, bool rounded, bool byScale) {
    const int32_t id = variables[index];
    if (id < 0) return;
    // The negated comparison is also true for NaN and infinity, because infinity times the epsilon
    // is not smaller than infinity. Such input ends as 0 and doesn't spread through the layout.
    if (!(std::fabs(x) > std::fabs(x) * kAreaEpsilon)) {
        engine->setConstant(id, 0.0);
        return;
    }
    CViewAreaExpr expr;
    engine->pushConstant(expr, byScale ? x / totalScale() : x);
    CViewAreaEngine::pushVariable(expr, totalScaleVariable);
    CViewAreaEngine::pushOp(expr, kAreaOpMultiply);
    if (rounded) CViewAreaEngine::pushOp(expr, kAreaOpRound);
    engine->setExpression(id, expr);
}

// The comparison turns negative values and NaN into 0.
void CViewArea::setCompactWidth(double x) {
    isCompactWidthAuto = false;
    setMetric(kAreaCompactWidth, x > 0.0 ? x : 0.0, true, true);
}

void CViewArea::setCompactHeight(double x) {
    isCompactHeightAuto = false;
    setMetric(kAreaCompactHeight, x > 0.0 ? x : 0.0, true, true);
}

void CViewArea::setScrollerWidth(double x) {
    if (isScrollable) setMetric(kAreaScrollerWidth, x, true, true);
}

void CViewArea::setScrollerHeight(double x) {
    if (isScrollable) setMetric(kAreaScrollerHeight, x, true, true);
}

// The guard is needed because the ids are -1 on other areas, and the engine logs an error for an
// id that doesn't exist.
void CViewArea::setScrollConstant(int32_t index, double x) {
    if (isScrollable) engine->setConstant(variables[index], x);
}

void CViewArea::setOffsetX(double x) { setScrollConstant(kAreaOffsetX, x); }
void CViewArea::setOffsetY(double x) { setScrollConstant(kAreaOffsetY, x); }
// NaN falls to the minimum.
void CViewArea::setRatioX(double x) { setScrollConstant(kAreaRatioX, x > minRatioX ? x : minRatioX); }
// There is only a lower limit: with a minimum of 0.1, 0.05 becomes 0.1 while 1.5 is kept.
void CViewArea::setRatioY(double x) { setScrollConstant(kAreaRatioY, x > minRatioY ? x : minRatioY); }

namespace {

// Gives 1 for 3, 0.5 for 0.5 and 1e-4 for 0 or a negative value. NaN fails both comparisons and
// also ends at the floor, so the result is a positive number.
double clampMinRatio(double x) {
    if (x > 1.0) return 1.0;
    return x > CViewArea::kMinRatioFloor ? x : CViewArea::kMinRatioFloor;
}

}  // namespace

void CViewArea::setMinRatioX(double x) { minRatioX = clampMinRatio(x); }
void CViewArea::setMinRatioY(double x) { minRatioY = clampMinRatio(x); }

void CViewArea::setAlignmentH(int32_t alignment) {
    if (alignment == alignmentH) return;
    alignmentH = alignment;
    requestRebuild(parent);
}

void CViewArea::setAlignmentV(int32_t alignment) {
    if (alignment == alignmentV) return;
    alignmentV = alignment;
    requestRebuild(parent);
}

// Queues this area, not its parent, because the rows being aligned are its own. Unlike
// setAlignmentH, it queues even when the value stays the same.
void CViewArea::setInlineAlignmentH(int32_t alignment) {
    inlineAlignmentH = alignment;
    requestRebuild(this);
}

void CViewArea::setInlineAlignmentV(int32_t alignment) {
    inlineAlignmentV = alignment;
    requestRebuild(this);
}

void CViewArea::setInlineVertical(bool vertical) {
    isInlineVertical = vertical;
    requestRebuild(this);
}

// Rows are grouped by the container, so the parent is the one to rebuild.
void CViewArea::setNewInlineRow(bool newRow) {
    isNewInlineRow = newRow;
    requestRebuild(parent);
}

void CViewArea::setPlacement(int32_t kind) {
    if (!parent) return;
    placement = kind;
    if (kind >= kPlaceScrollerH && kind <= kPlaceScrollerP) {
        isScroller = true;
        // Only scrollable areas have the scroll variables, so the child falls back to an inline
        // place.
        if (!parent->isScrollable) {
            char line[128];
            std::snprintf(line, sizeof(line), "Invalid placement %i, parent view does not support scrolling",
                          static_cast<int>(kind));
            logLine(line);
            placement = kPlaceInline;
        }
    }
    // Full placement ends the automatic compact width; the height flag stays as it is.
    if (kind == kPlaceFull) isCompactWidthAuto = false;
    requestRebuild(parent);
}

// Dividing by the current scale makes the entry independent of later changes: 12 pixels at scale
// 1.5 are stored as 8 and read back as 16 at scale 2. Spread isn't an engine variable, so the
// update has to be queued by hand.
void CViewArea::setSpread(int32_t side, double x) {
    const double stored = x / totalScale();
    // Equal values change nothing.
    if (areaValuesEqual(spread[side], stored)) return;
    spread[side] = stored;
    queueUpdate(engine, this);
}

void CViewArea::setUnclipLevel(int32_t level) {
    unclipLevel = level;
    forceNotify = true;
    queueUpdate(engine, this);
}

void CViewArea::setOwnVisible(bool visible) {
    if (!parent) return;
    isOwnVisible = visible;
    updateVisibility();
}

// Both ids belong to the root, which is why any area of the tree will do. Each call re-evaluates
// dependent expressions before it returns, so those using both scales are computed first with the
// new total and the old pixel scale.
void CViewArea::setScale(double total, double pixel) {
    engine->setConstant(totalScaleVariable, total);
    engine->setConstant(pixelScaleVariable, pixel);
}

// An unchanged result ends the descent, since descendants depend on this area only through
// isVisible. The new value must be stored before the loop because the children read it from their
// parent.
void CViewArea::updateVisibility() {
    const bool v = (!parent || parent->isVisible) && isOwnVisible;
    if (v == isVisible) return;
    isVisible = v;
    for (CViewArea* c : children) c->updateVisibility();
    requestRebuild(parent);
}

void CViewArea::formatDumpLine(int32_t line, const char* prefix, char* out) const {
    // The values first, so that a long prefix is cut rather than the values.
    char tail[kDumpLineBytes];
    switch (line) {
        case 0:
            std::snprintf(tail, sizeof(tail), "* COMPACT-SIZE: %.1f %.1f (AUTO %i %i)", value(kAreaCompactWidth),
                          value(kAreaCompactHeight), isCompactWidthAuto ? 1 : 0, isCompactHeightAuto ? 1 : 0);
            break;
        case 1:
            std::snprintf(tail, sizeof(tail), "* CLIP-AREA: %.1f %.1f %.1f %.1f", value(kAreaX), value(kAreaY),
                          value(kAreaWidth), value(kAreaHeight));
            break;
        case 2:
            std::snprintf(tail, sizeof(tail), "* INNER-BORDER: %.1f %.1f %.1f %.1f", value(kAreaInnerTop),
                          value(kAreaInnerRight), value(kAreaInnerBottom), value(kAreaInnerLeft));
            break;
        case 3:
            std::snprintf(tail, sizeof(tail), "* OUTER-BORDER: %.1f %.1f %.1f %.1f", value(kAreaOuterTop),
                          value(kAreaOuterRight), value(kAreaOuterBottom), value(kAreaOuterLeft));
            break;
        default:
            std::snprintf(tail, sizeof(tail), "* PLACEMENT: %.1f %.1f %.1f %.1f | %.1f %.1f", value(kAreaSlotX),
                          value(kAreaSlotY), value(kAreaSlotWidth), value(kAreaSlotHeight), value(kAreaAvailWidth),
                          value(kAreaAvailHeight));
            break;
    }
    const size_t tailLength = std::strlen(tail);
    // The tail holds at most 1023 characters, so room can't be negative. A tail of 40 characters
    // leaves 983 for the prefix.
    const size_t room = kDumpLineBytes - 1 - tailLength;
    size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    if (prefixLength > room) prefixLength = room;
    if (prefixLength) std::memcpy(out, prefix, prefixLength);
    // The extra byte copies the terminating zero.
    std::memcpy(out + prefixLength, tail, tailLength + 1);
}

void CViewArea::debugDump(const CString& prefix) const {
    const CString narrow = prefix.isWide() ? prefix.toNarrow() : prefix;
    char line[kDumpLineBytes];
    for (int32_t i = 0; i < 5; ++i) {
        formatDumpLine(i, narrow.c8(), line);
        logLine(line);
    }
}

}  // namespace qel

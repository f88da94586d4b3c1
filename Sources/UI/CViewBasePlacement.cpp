/*
 * Turns a view's text attributes into settings of the layout area it owns, and fixes the view's
 * place in the parent chain and in the stacking order. init finds the parent and root views,
 * creates the area and derives the inherited values; the attribute handlers then parse their text
 * and hand the result to the area, which does the layout when processViewAreaUpdates is called. A
 * parent must be initialised before its children, and init must come before the handlers, since
 * they use the area without testing it. Bad keywords come back as errors, while a bad border or a
 * missing stacking target is only logged.
 */
#include "UI/CViewBasePlacement.h"

#include <cmath>
#include <limits>

#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "Core/CRounding.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// Halves away from zero.

// A stacking sum kept inside the 32-bit range.
int32_t saturate(int64_t x) {
    // Both limits are tested in 64 bits before the cast, so the cast only sees values that fit.
    // For example 2147483647 + 10 gives 2147483647 instead of wrapping to a negative index.
    if (x > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (x < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

void logForView(CString line, const CString& fullName) {
    // The line is a copy, so the suffix does not reach the caller's string. A view without a name
    // is logged without the " // " part.
    if (!fullName.isEmpty()) {
        line.appendC(" // ");
        line.append(fullName);
    }
    logLine(line.toUtf8().c8());
}

// "left" / "top" -1, "center" 0, "right" / "bottom" 1; false for other text.
bool parseAlignment(const CString& t, const char* low, const char* high, int32_t* out) {
    if (t.equals(low)) {
        *out = -1;
    } else if (t.equals("center")) {
        *out = 0;
    } else if (t.equals(high)) {
        *out = 1;
    } else {
        // *out is left untouched here; callers return their error before they use it.
        return false;
    }
    return true;
}

// Tests only for the final "%", not for a number before it. "50%" passes, and percentageOf then
// gives 50 * 0.01 = 0.5.
bool isPercentage(const CString& t) { return t.matchWildcard(CString("*%")); }

// The number before the final "%", as a fraction; 0 when it is no number.
double percentageOf(const CString& t) { return t.substring(0, t.length() - 1).toDouble() * 0.01; }

// "+" is missing on purpose of the caller: parseBorder drops one leading "+" before it tests the
// characters. Exponents such as "1e3" are refused because of the "e".
bool isBorderNumberChar(uint32_t c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

struct CPlacementName {
    const char* text;
    int32_t kind;
};

// attrPlacement searches this table from the top and accepts only a whole-text match. A new
// placement needs a row here to be usable from the attribute.
const CPlacementName kPlacements[] = {
    {"inline", kPlaceInline},
    {"full", kPlaceFull},
    {"top", kPlaceTop},
    {"bottom", kPlaceBottom},
    {"left", kPlaceLeft},
    {"right", kPlaceRight},
    {"overlay", kPlaceOverlay},
    {"window-overlay", kPlaceWindowOverlay},
    {"match", kPlaceMatch},
    {"scroller-h", kPlaceScrollerH},
    {"scroller-v", kPlaceScrollerV},
    {"scroller-p", kPlaceScrollerP},
};

}  // namespace

CViewBasePlacement::CViewBasePlacement() = default;

CViewBasePlacement::~CViewBasePlacement() {
    // The view owns its area; init is the other place that deletes it.
    delete area;
    area = nullptr;
}

CErrorTrace* CViewBasePlacement::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    // Both are fields of the update handler. They are copied here, so a later change of the
    // attribute or the name does not show in them until init runs again.
    debug = getAttrBool("debug");
    name = getFullName();
    const bool isRootView = getAttrBool("is-root-view");

    CWindowSharedData* shared = nullptr;
    if (CErrorTrace* e = findObjectChecked(&shared, CString("ui.window-shared-data")))
        return QEL_PASS_OBJ(e, getFullName());

    // A second init makes a new area, unless child views hang on the old one.
    if (area && area->childCount() == 0) {
        // The redraw marks belong to the area being deleted, so they are cleared together with it;
        // the branches below then find a null area and build the new one.
        delete area;
        area = nullptr;
        clearRedrawMarks();  // the new area is not on any list yet
    }
    // The root has no parent to inherit from: its area gets a null parent, its index is 0, and it
    // is not dynamic whatever its attributes say.
    if (isRootView) {
        if (!area) area = new CViewArea(this, nullptr, false);
        rootView = this;
        parentView = nullptr;
        isDecorative = getAttrBool("is-decorative");
        isDynamic = false;
        zIndex = 0;
    } else {
        // The parent is the owner seen as a view. An owner that is no view ends init with an
        // error, since the area and the index below both need the parent.
        parentView = asView(getOwner());
        if (!parentView)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
        // Copied from the parent, which got it in its own init. A parent that has not been through
        // init successfully has none to give.
        rootView = parentView->rootView;
        if (!rootView)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");

        // Read before the area is made because the constructor takes it.
        isScrollable = getAttrBool("is-scrollable");
        if (!area) area = new CViewArea(this, parentView->area, isScrollable);

        // An own level other than 0 wins over the parent's.
        const int32_t level = getAttrInt("unclip-level");
        if (level != 0) {
            area->setUnclipLevel(level);
        } else {
            // A positive level grows by one with each generation and a negative one is passed down
            // unchanged: a parent at 2 gives 3, a parent at -1 gives -1. With 0 the area's level
            // is not touched.
            const int32_t p = parentView->area ? parentView->area->unclipLevel : 0;
            if (p > 0) {
                area->setUnclipLevel(p + 1);
            } else if (p < 0) {
                area->setUnclipLevel(p);
            }
        }

        isDecorative = getAttrBool("is-decorative");
        // A dynamic parent makes its children dynamic too. The force flag is tested last so that
        // it overrides both the parent and the view's own "is-dynamic"; children then inherit the
        // false.
        isDynamic = parentView->isDynamic || getAttrBool("is-dynamic");
        if (getAttrBool("is-force-non-dynamic")) isDynamic = false;

        // Needs parentView, rootView and the final isDynamic, so it has to stay below them.
        computeZIndex();
    }

    updateEffectiveOpacity();
    updateEffectiveDrawOpacity();
    return nullptr;
}

void CViewBasePlacement::computeZIndex() {
    // The text is an optional "topmost ", a number and an optional blank with the path of another
    // view. With the target at index 100, "3 some.path" gives 103.
    CString t = getAttrString("z-index");
    // The blank is part of the prefix, so the bare word "topmost" of seven characters is not taken
    // as one.
    const bool topmost = t.length() >= 8 && t.substring(0, 8).equals("topmost ");
    if (topmost) t = t.substring(8);

    // The start value -1 sends the view to the default sum below unless a target replaces it.
    zIndex = -1;
    const int32_t blank = t.findChar(' ');
    if (blank >= 0) {
        const CString path = t.substring(blank + 1);
        // The target's index is read once, at this moment. The target should therefore have its
        // index already, and later changes to it do not move this view.
        CViewBasePlacement* target = asView(findObject(path));
        if (target) {
            zIndex = saturate(static_cast<int64_t>(t.substring(0, blank).toInt()) + target->zIndex);
        } else {
            // A missing target is no error: it is logged, and the index comes from the default
            // sum.
            CString line("Z-index target not found: ");
            line.append(path);
            logForView(line, getFullName());
        }
    }

    if (zIndex == -1) {
        CObject* owner = getOwner();
        // A base of 0 counts as not given and is replaced by the parent's own index.
        int64_t base = owner->getAttrInt(isDynamic ? "z-index-dynamic-childs" : "z-index-static-childs");
        if (base == 0) base = parentView->zIndex;
        // The child count lifts a view above those initialised when the owner had fewer children.
        // For a static view with "2", a base of 100 and 3 children the sum is 2 + 100 + 3 +
        // kStaticZBase.
        const int64_t n = owner->getChildCount();
        int64_t z = static_cast<int64_t>(t.toInt()) + base + n + (isDynamic ? kDynamicZBase : kStaticZBase);
        // Views directly below the root are spread further apart: the third child gets 3 *
        // kRootChildZStep on top.
        if (parentView == rootView) z += n * kRootChildZStep;
        zIndex = saturate(z);
    }

    // Added last, so it lifts an index taken from a target as well as a default one. Saturating
    // keeps a high index at the upper limit.
    if (topmost) zIndex = saturate(static_cast<int64_t>(zIndex) + kTopmostZ);
}

// --- attribute handlers

CErrorTrace* CViewBasePlacement::attrAlignmentH(CAttrValue* v) {
    // The text is checked before the area is touched, so a refused value leaves the former
    // alignment in force. The other three alignment handlers work the same way.
    const CString t = v->getString();
    int32_t a = 0;
    if (!parseAlignment(t, "left", "right", &a))
        return QEL_ERROR_OBJ(
            getFullName(), "@qelstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.", t);
    area->setAlignmentH(a);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrAlignmentV(CAttrValue* v) {
    const CString t = v->getString();
    int32_t a = 0;
    if (!parseAlignment(t, "top", "bottom", &a))
        return QEL_ERROR_OBJ(
            getFullName(), "@qelstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.", t);
    area->setAlignmentV(a);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrCompactWidth(CAttrValue* v) {
    const CString t = v->getString();
    // "auto" makes no call, so a compact width set earlier stays. Otherwise the number is scaled:
    // "100" at a total scale of 1.5 gives 150.
    if (t.equals("auto")) return nullptr;
    area->setCompactWidth(t.toDouble() * area->totalScale());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrCompactHeight(CAttrValue* v) {
    const CString t = v->getString();
    if (t.equals("auto")) return nullptr;
    area->setCompactHeight(t.toDouble() * area->totalScale());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrInlineAlignmentH(CAttrValue* v) {
    const CString t = v->getString();
    int32_t a = 0;
    if (!parseAlignment(t, "left", "right", &a))
        return QEL_ERROR_OBJ(
            getFullName(),
            "@qelstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid inline-alignment-h '%1'.", t);
    area->setInlineAlignmentH(a);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrInlineAlignmentV(CAttrValue* v) {
    const CString t = v->getString();
    int32_t a = 0;
    if (!parseAlignment(t, "top", "bottom", &a))
        return QEL_ERROR_OBJ(
            getFullName(),
            "@qelstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid inline-alignment-v '%1'.", t);
    area->setInlineAlignmentV(a);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrInnerBorder(CAttrValue* v) {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    // Neither rounded nor scaled: the numbers reach the area as written, unlike those of the outer
    // border.
    parseBorder(v->getString(), &left, &top, &right, &bottom, false, false);
    // The metric numbers do not follow the order of the sides: left 5, top 7, right 6, bottom 4.
    // The outer border has its own set of four.
    area->setMetric5(left);
    area->setMetric7(top);
    area->setMetric6(right);
    area->setMetric4(bottom);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrIsInlineVertical(CAttrValue* v) {
    area->setInlineVertical(v->getBool());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrIsNewInlineRow(CAttrValue* v) {
    area->setNewInlineRow(v->getBool());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrMaxWidth(CAttrValue* v) {
    const CString t = v->getString();
    // A percentage goes in as a fraction without the scale, a plain number as scaled pixels: "50%"
    // gives 0.5, while "200" at scale 2 gives 400.
    if (isPercentage(t)) {
        area->setMaxWidthRatio(percentageOf(t));
    } else {
        area->setMaxWidth(t.toDouble() * area->totalScale());
    }
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrMaxHeight(CAttrValue* v) {
    const CString t = v->getString();
    if (isPercentage(t)) {
        area->setMaxHeightRatio(percentageOf(t));
    } else {
        area->setMaxHeight(t.toDouble() * area->totalScale());
    }
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrMinRatioX(CAttrValue* v) {
    area->setMinRatioX(v->getDouble(CViewArea::kMinRatioFloor));
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrMinRatioY(CAttrValue* v) {
    area->setMinRatioY(v->getDouble(CViewArea::kMinRatioFloor));
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrMinWidth(CAttrValue* v) {
    const CString t = v->getString();
    // The two words are settled first, because whatever is left after the percentage test is read
    // as a number.
    if (t.equals("balanced")) {
        area->setMinWidthBalanced();
    } else if (t.equals("compact")) {
        area->setMinWidthCompact();
    } else if (isPercentage(t)) {
        area->setMinWidthRatio(percentageOf(t));
    } else {
        area->setMinWidth(t.toDouble() * area->totalScale());
    }
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrMinHeight(CAttrValue* v) {
    const CString t = v->getString();
    if (t.equals("balanced")) {
        area->setMinHeightBalanced();
    } else if (t.equals("compact")) {
        area->setMinHeightCompact();
    } else if (isPercentage(t)) {
        area->setMinHeightRatio(percentageOf(t));
    } else {
        area->setMinHeight(t.toDouble() * area->totalScale());
    }
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrOffsetX(CAttrValue* v) {
    // Passed on without the totalScale factor that the pixel sizes get in this class.
    area->setOffsetX(v->getDouble(0.0));
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrOffsetY(CAttrValue* v) {
    area->setOffsetY(v->getDouble(0.0));
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrOuterBorder(CAttrValue* v) {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    // Scaled first and then rounded to whole pixels, halves away from zero. "l3" at scale 1.5
    // gives 4.5 and so a left border of 5, with 0 on the other sides.
    parseBorder(v->getString(), &left, &top, &right, &bottom, true, true);
    area->setMetric9(left);
    area->setMetric11(top);
    area->setMetric10(right);
    area->setMetric8(bottom);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrPlacement(CAttrValue* v) {
    // The root view ignores the attribute and succeeds for any text, even an unknown one.
    if (rootView == this) return nullptr;
    const CString t = v->getString();
    for (const CPlacementName& p : kPlacements) {
        if (!t.equals(p.text)) continue;
        if (p.kind == kPlaceMatch) {
            // The path is read while "placement" is handled, so "placement-match" has to be set
            // before it. The target must already have its area, which means its init has run.
            const CString path = getAttrString("placement-match");
            CViewBasePlacement* target = asView(findObject(path));
            if (!target || !target->area)
                return QEL_ERROR_OBJ(getFullName(),
                                     "@qelstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.", path);
            // Set before the placement, so the area knows its target by the time it becomes a
            // matched one.
            area->setMatchTarget(target->area);
        }
        area->setPlacement(p.kind);
        return nullptr;
    }
    return QEL_ERROR_OBJ(getFullName(),
                         "@qelstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.", t);
}

CErrorTrace* CViewBasePlacement::attrRatioX(CAttrValue* v) {
    area->setRatioX(v->getDouble(1.0));
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrRatioY(CAttrValue* v) {
    area->setRatioY(v->getDouble(1.0));
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrScrollerWidth(CAttrValue* v) {
    area->setScrollerWidth(v->getDouble(0.0) * area->totalScale());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrScrollerHeight(CAttrValue* v) {
    area->setScrollerHeight(v->getDouble(0.0) * area->totalScale());
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrSpread(CAttrValue* v) {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    // Scaled like the outer border but not rounded: "2" at scale 1.25 gives 2.5 on all four sides.
    parseBorder(v->getString(), &left, &top, &right, &bottom, false, true);
    area->setSpreadLeft(left);
    area->setSpreadTop(top);
    area->setSpreadRight(right);
    area->setSpreadBottom(bottom);
    return nullptr;
}

CErrorTrace* CViewBasePlacement::attrWidth(CAttrValue* v) { return applySize(v, false); }

CErrorTrace* CViewBasePlacement::attrHeight(CAttrValue* v) { return applySize(v, true); }

// Common body of "width" and "height"; isHeight picks the setter and the error text. The match
// test comes before the empty test, so a matched view accepts even an empty size. It looks at the
// area's current placement, so "placement" has to be applied first.
CErrorTrace* CViewBasePlacement::applySize(CAttrValue* v, bool isHeight) {
    // A matched view takes its size from its target.
    if (area->placement == kPlaceMatch) return nullptr;
    const CString t = v->getString();
    if (t.isEmpty()) {
        return isHeight ? QEL_ERROR_OBJ(getFullName(),
                                        "@qelstr_CViewBasePlacement_attrHeight_EmptyHeight Height cannot be empty.")
                        : QEL_ERROR_OBJ(getFullName(),
                                        "@qelstr_CViewBasePlacement_attrWidth_EmptyWidth Width cannot be empty.");
    }

    // Stretching sizes take an inline view out of its row.
    auto leaveInline = [&]() -> CErrorTrace* {
        // A full width turns "inline" into "top", a full height turns it into "left"; other
        // placements stay. It is called for "full-simple" and "compact N%", but not for a plain
        // percentage such as "50%".
        if (!getAttrString("placement").equals("inline")) return nullptr;
        CErrorTrace* e = setAttribute(CString("placement"), CString(isHeight ? "left" : "top"), true);
        return QEL_PASS_OBJ(e, getFullName());
    };

    // Set where a branch refuses the text, so that one error return after the switch serves them
    // all.
    bool bad = false;
    // The first character exists because empty text has returned above. A text starting with f, c
    // or b must match one of the forms in its case; it never reaches the percentage or number
    // test.
    switch (t.at(0)) {
        case 'f':
            if (!t.equals("full-simple")) {
                bad = true;
                break;
            }
            if (CErrorTrace* e = leaveInline()) return e;
            isHeight ? area->setHeightFullSimple() : area->setWidthFullSimple();
            break;
        case 'c':
            if (t.equals("compact")) {
                isHeight ? area->setHeightCompact() : area->setWidthCompact();
            } else if (t.matchWildcard(CString("compact *%"))) {
                if (CErrorTrace* e = leaveInline()) return e;
                CStringArray parts;
                t.split(' ', parts, true, true);
                // The wildcard also lets longer texts through, so the parts are counted. "compact
                // 50%" has two and gives the ratio 0.5; "compact 10 50%" has more and is refused.
                if (parts.count() != 2) {
                    return isHeight ? QEL_ERROR_OBJ(getFullName(),
                                                    "@qelstr_CViewBasePlacement_attrWidth_BadCompactHeight Invalid "
                                                    "compact height syntax '%1'.",
                                                    t)
                                    : QEL_ERROR_OBJ(getFullName(),
                                                    "@qelstr_CViewBasePlacement_attrWidth_BadCompactWidth Invalid "
                                                    "compact width syntax '%1'.",
                                                    t);
                }
                const double r = percentageOf(parts[1]);
                isHeight ? area->setHeightCompactRatio(r) : area->setWidthCompactRatio(r);
            } else {
                bad = true;
            }
            break;
        case 'b':
            if (!t.equals("balanced")) {
                bad = true;
                break;
            }
            isHeight ? area->setHeightBalanced() : area->setWidthBalanced();
            break;
        default:
            if (isPercentage(t)) {
                const double r = percentageOf(t);
                isHeight ? area->setHeightRatio(r) : area->setWidthRatio(r);
                break;
            }
            // A number of pixels; "auto" is a size of 0. Other words are
            // typing errors and are reported.
            bool ok = false;
            // ok tells a real "0" from a word that is no number.
            const double x = t.toDouble(&ok);
            if (!ok && !t.equals("auto")) {
                bad = true;
                break;
            }
            // "120" at scale 1.5 gives 180 pixels.
            const double pixels = ok ? x * area->totalScale() : 0.0;
            isHeight ? area->setHeightPixels(pixels) : area->setWidthPixels(pixels);
            break;
    }
    if (bad)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CViewBasePlacement_attrWidth_BadWidth Invalid width syntax '%1'.",
                             t);
    return nullptr;
}

// --- layout

CErrorTrace* CViewBasePlacement::processViewAreaUpdates() {
    // Without an area there is nothing to lay out, which counts as success.
    if (!area) return nullptr;
    CErrorTrace* e = area->processPending();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CViewBasePlacement::parseBorder(const CString& text, double* left, double* top, double* right, double* bottom,
                                     bool round, bool scale) const {
    *left = *top = *right = *bottom = 0.0;
    // Each blank-separated part is a set of side letters, an optional "*" and a number, and later
    // parts work on the result of earlier ones. "4 l*2" unscaled first sets all sides to 4, then
    // adds 2 on the left: 6, 4, 4, 4. A part without a number changes nothing.
    CStringArray parts;
    text.split(' ', parts, false, true);
    for (int32_t p = 0; p < parts.count(); ++p) {
        const CString& part = parts[p];
        bool l = false, t = false, r = false, b = false, add = false;
        for (int32_t i = 0; i < part.length(); ++i) {
            const uint32_t c = part.at(i);
            if (c == '*') {
                add = true;
            } else if (c == 'l' || c == 'L') {
                l = true;
            } else if (c == 't' || c == 'T') {
                t = true;
            } else if (c == 'r' || c == 'R') {
                r = true;
            } else if (c == 'b' || c == 'B') {
                b = true;
            } else {
                // The first character that is neither a side letter nor "*" starts the number,
                // which takes the rest of the part. Letters must therefore come first: "l3" is
                // valid, "3l" is not.
                CString number = part.substring(c == '+' ? i + 1 : i);
                for (int32_t k = 0; k < number.length(); ++k) {
                    if (isBorderNumberChar(number.at(k))) continue;
                    CString line("Invalid border syntax: '");
                    line.append(text);
                    line.appendC("' (2)");
                    logForView(line, getFullName());
                    // Stops at the first bad part. Sides set by earlier parts keep their values,
                    // and the callers go on to use them.
                    return;
                }
                double x = number.toDouble();
                // No letter means all four sides.
                if (!l && !t && !r && !b) l = t = r = b = true;
                // Scaling comes before rounding, so a rounded side ends on a whole number. Each
                // part is scaled and rounded by itself before "*" adds it.
                if (scale) x *= area ? area->totalScale() : 1.0;
                if (round) x = roundHalfAway(x);
                if (l) *left = add ? *left + x : x;
                if (t) *top = add ? *top + x : x;
                if (r) *right = add ? *right + x : x;
                if (b) *bottom = add ? *bottom + x : x;
                // The number used up the rest of the part, so the character loop ends.
                break;
            }
        }
    }
}

void CViewBasePlacement::registerHandlers(CClassInfo* info) {
    // "z-index", "unclip-level", "is-dynamic" and "is-scrollable" get no binding here: init reads
    // them, and this class does not react when they change later. "placement-match" is likewise
    // read only when "placement" is handled.
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CViewBasePlacement, "alignment-h", attrAlignmentH);
    QEL_BIND_ATTR(info, CViewBasePlacement, "alignment-v", attrAlignmentV);
    QEL_BIND_ATTR(info, CViewBasePlacement, "compact-width", attrCompactWidth);
    QEL_BIND_ATTR(info, CViewBasePlacement, "compact-height", attrCompactHeight);
    QEL_BIND_ATTR(info, CViewBasePlacement, "draw-opacity", attrDrawOpacity);
    QEL_BIND_ATTR(info, CViewBasePlacement, "inline-alignment-h", attrInlineAlignmentH);
    QEL_BIND_ATTR(info, CViewBasePlacement, "inline-alignment-v", attrInlineAlignmentV);
    QEL_BIND_ATTR(info, CViewBasePlacement, "inner-border", attrInnerBorder);
    QEL_BIND_ATTR(info, CViewBasePlacement, "is-disabled", attrIsDisabled);
    QEL_BIND_ATTR(info, CViewBasePlacement, "is-hidden", attrIsHidden);
    QEL_BIND_ATTR(info, CViewBasePlacement, "is-inline-vertical", attrIsInlineVertical);
    QEL_BIND_ATTR(info, CViewBasePlacement, "is-new-inline-row", attrIsNewInlineRow);
    QEL_BIND_ATTR(info, CViewBasePlacement, "is-visible", attrIsVisible);
    QEL_BIND_ATTR(info, CViewBasePlacement, "max-width", attrMaxWidth);
    QEL_BIND_ATTR(info, CViewBasePlacement, "max-height", attrMaxHeight);
    QEL_BIND_ATTR(info, CViewBasePlacement, "min-ratio-x", attrMinRatioX);
    QEL_BIND_ATTR(info, CViewBasePlacement, "min-ratio-y", attrMinRatioY);
    QEL_BIND_ATTR(info, CViewBasePlacement, "min-width", attrMinWidth);
    QEL_BIND_ATTR(info, CViewBasePlacement, "min-height", attrMinHeight);
    QEL_BIND_ATTR(info, CViewBasePlacement, "offset-x", attrOffsetX);
    QEL_BIND_ATTR(info, CViewBasePlacement, "offset-y", attrOffsetY);
    QEL_BIND_ATTR(info, CViewBasePlacement, "opacity", attrOpacity);
    QEL_BIND_ATTR(info, CViewBasePlacement, "outer-border", attrOuterBorder);
    QEL_BIND_ATTR(info, CViewBasePlacement, "placement", attrPlacement);
    QEL_BIND_ATTR(info, CViewBasePlacement, "ratio-x", attrRatioX);
    QEL_BIND_ATTR(info, CViewBasePlacement, "ratio-y", attrRatioY);
    QEL_BIND_ATTR(info, CViewBasePlacement, "scroller-width", attrScrollerWidth);
    QEL_BIND_ATTR(info, CViewBasePlacement, "scroller-height", attrScrollerHeight);
    QEL_BIND_ATTR(info, CViewBasePlacement, "spread", attrSpread);
    QEL_BIND_ATTR(info, CViewBasePlacement, "width", attrWidth);
    QEL_BIND_ATTR(info, CViewBasePlacement, "height", attrHeight);
}

}  // namespace qel

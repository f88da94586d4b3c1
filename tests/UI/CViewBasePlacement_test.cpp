// Placement attributes of views: the area rules they set, the root view's
// exceptions, unclip levels, dynamic flags, stacking numbers, side lists and
// the handler table.
#include "UI/CViewBasePlacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "UI/CViewArea.h"
#include "UI/ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace qel;
using qeltest::CLogCapture;
using viewtest::CTestView;

namespace {

// "test:opacity-view": overrides attrOpacity and can fail its area updates.
class COpacityProbeView : public CTestView {
public:
    // Notes the text before deciding, so a refused value is recorded as well. The base handler is
    // not called on either path, which is why the view's opacity keeps its default in the binding
    // test.
    CErrorTrace* attrOpacity(CAttrValue* v) override {
        seen.push_back(viewtest::utf8(v->getString()));
        return refuse ? QEL_ERROR("opacity refused") : nullptr;
    }
    // A refused update returns before the base class sees the rectangles, so the layout stops at
    // this view with a known message.
    CErrorTrace* handleViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override {
        if (failUpdate) return QEL_ERROR("update refused");
        return CTestView::handleViewAreaUpdate(total, clip);
    }

    // Attribute texts in order of arrival, including one that was set while the view was being
    // created.
    std::vector<std::string> seen;
    bool refuse = false;
    bool failUpdate = false;
};

// The initialiser of a function-local static runs once per process, so the class is registered a
// single time although SetUp calls this before every test. A second run of the lambda would
// register the same name again.
void ensureProbeClass() {
    static bool done = [] {
        // Static storage keeps the table valid after the lambda returns. The row of null pointers
        // marks its end. The probe reuses CTestView's handler registration, so its override can be
        // reached only by virtual dispatch.
        static const CClassIdEntry table[] = {
            {"test:opacity-view", createObjectOf<COpacityProbeView>, CTestView::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(viewtest::takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

// An error's text is the message followed by location lines. With no newline, find gives npos and
// substr returns the whole string, so an empty result stays empty.
std::string firstLine(const std::string& all) { return all.substr(0, all.find('\n')); }

// Returns the pieces that end in a newline; text after the last newline is dropped. "a\nb\n" gives
// two entries, "a\nb" only "a", and an empty string none, so callers check the size before
// indexing.
std::vector<std::string> lines(const std::string& all) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(all.substr(start, nl - start));
    return out;
}

class PlacementTest : public viewtest::ViewTreeTest {
protected:
    // The base class goes first because it builds the tree that the tests hang their views on.
    void SetUp() override {
        ViewTreeTest::SetUp();
        ensureProbeClass();
    }

    // The tree's total scale, as the window renderer sets it.
    void setScale(double s) {
        // Both writes are needed: the first changes the scale object reached through the main
        // view's area, the second tells the area about it. Tests call this before creating views,
        // so lengths are read at the new scale.
        main->area->scale->totalScale = s;
        main->area->setScale(s, 1.0);
    }
    // Stands in for the parent's layout pass: the room offered to `v`.
    static void offer(CViewBasePlacement* v, double width, double height) {
        // The variables array maps an area value to its engine variable. Percentages and
        // stretching sizes are worked out from these two constants, so 50% of an offered width of
        // 200 comes to 100.
        v->area->engine->setConstant(v->area->variables[kAreaAvailWidth], width);
        v->area->engine->setConstant(v->area->variables[kAreaAvailHeight], height);
    }
    // The full name is also what location and log lines carry after " // ", so tests compare those
    // line ends with it.
    std::string name(CObject* o) { return viewtest::utf8(o->getFullName()); }
};

// --- width and height

struct SizeCase {
    const char* attr;
    const char* text;
    // The rule expected in widthKind or heightKind, whichever belongs to attr.
    int32_t kind;
    double value;  // with 200 x 100 offered
};

// An unreadable number before the percent sign counts as 0 and is no error: "%" and "compact x%"
// both give a ratio of 0. "auto" is stored as the plain number 0, and 7.5 is rounded to 8. The
// compact sizes give 0 here because the view has no content.
TEST_F(PlacementTest, WidthAndHeightSyntaxesChooseTheRule) {
    const SizeCase cases[] = {
        {"width", "auto", kSizeNumber, 0},
        {"width", "12", kSizeNumber, 12},
        {"width", "50%", kSizeRatio, 100},
        {"width", "%", kSizeRatio, 0},
        {"width", "compact 50%", kSizeCompactRatio, 100},
        {"width", "compact x%", kSizeCompactRatio, 0},
        {"width", "compact", kSizeCompact, 0},
        {"width", "balanced", kSizeBalanced, 200},
        {"width", "full-simple", kSizeFullSimple, 200},
        {"height", "auto", kSizeNumber, 0},
        {"height", "7.5", kSizeNumber, 8},
        {"height", "25%", kSizeRatio, 25},
        {"height", "compact 50%", kSizeCompactRatio, 50},
        {"height", "compact", kSizeCompact, 0},
        {"height", "balanced", kSizeBalanced, 100},
        {"height", "full-simple", kSizeFullSimple, 100},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " = '" + c.text + "'");
        // A new view per case keeps the rule set by one syntax from showing through in the next.
        CTestView* v = view(main, "v");
        offer(v, 200, 100);
        EXPECT_EQ(set(v, c.attr, c.text), "");
        // The attribute is a char pointer, so it is turned into a string first; comparing the
        // pointers would compare addresses, not text.
        const bool isWidth = std::string(c.attr) == "width";
        EXPECT_EQ(isWidth ? v->area->widthKind : v->area->heightKind, c.kind);
        EXPECT_DOUBLE_EQ(v->area->value(isWidth ? kAreaWidth : kAreaHeight), c.value);
        v->destroy();
    }
}

struct ErrorCase {
    const char* attr;
    const char* text;
    const char* message;
};

// Keywords must match exactly, including case: "Left" and "Top" fail. The compact form takes one
// space and one percentage, so a double space or an extra word is an error, although the
// unreadable "compact x%" in the previous test is accepted as 0.
TEST_F(PlacementTest, BadValuesFailAndLeaveTheAreaAsItWas) {
    const ErrorCase cases[] = {
        {"width", "full", "Invalid width syntax 'full'."},
        {"width", "full-simplex", "Invalid width syntax 'full-simplex'."},
        {"width", "cmpact", "Invalid width syntax 'cmpact'."},
        {"width", "balance", "Invalid width syntax 'balance'."},
        {"width", "wide", "Invalid width syntax 'wide'."},
        {"height", "x", "Invalid width syntax 'x'."},
        {"width", "", "Width cannot be empty."},
        {"height", "", "Height cannot be empty."},
        {"width", "compact  50%", "Invalid compact width syntax 'compact  50%'."},
        {"height", "compact 1 50%", "Invalid compact height syntax 'compact 1 50%'."},
        {"alignment-h", "Left", "Invalid alignment-h 'Left'."},
        {"alignment-v", "left", "Invalid alignment-v 'left'."},
        {"inline-alignment-h", "top", "Invalid inline-alignment-h 'top'."},
        {"inline-alignment-v", "middle", "Invalid inline-alignment-v 'middle'."},
        {"placement", "Top", "Invalid placement 'Top'."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " = '" + c.text + "'");
        // These starting values differ from what the bad texts ask for and are mostly off centre,
        // so a handler that changed the area before checking its text would show up below.
        CTestView* v = view(main, "v",
                            {{"width", "10"},
                             {"height", "20"},
                             {"alignment-h", "right"},
                             {"alignment-v", "bottom"},
                             {"inline-alignment-h", "left"},
                             {"inline-alignment-v", "top"},
                             {"placement", "left"}});
        // Only the message is compared; the lines after it hold source locations.
        EXPECT_EQ(firstLine(set(v, c.attr, c.text)), c.message);
        EXPECT_EQ(v->area->widthKind, kSizeNumber);
        EXPECT_EQ(v->area->heightKind, kSizeNumber);
        EXPECT_DOUBLE_EQ(v->area->value(kAreaWidth), 10);
        EXPECT_DOUBLE_EQ(v->area->value(kAreaHeight), 20);
        // Alignments are stored as -1, 0 and 1, so right and bottom are 1 and left and top are -1.
        EXPECT_EQ(v->area->alignmentH, 1);
        EXPECT_EQ(v->area->alignmentV, 1);
        EXPECT_EQ(v->area->inlineAlignmentH, -1);
        EXPECT_EQ(v->area->inlineAlignmentV, -1);
        EXPECT_EQ(v->area->placement, kPlaceLeft);
        v->destroy();
    }
}

// A stretching width moves an inline view to "top", a stretching height moves it to "left". Plain
// "compact" and plain percentages leave it inline. The placement attribute's text changes along
// with the area's code, so both are checked.
TEST_F(PlacementTest, StretchingSizesTakeAnInlineViewOutOfItsRow) {
    struct Case {
        const char* attr;
        const char* text;
        const char* placement;
        int32_t code;
    };
    const Case cases[] = {
        {"width", "full-simple", "top", kPlaceTop},    {"width", "compact 30%", "top", kPlaceTop},
        {"height", "full-simple", "left", kPlaceLeft}, {"height", "compact 30%", "left", kPlaceLeft},
        {"width", "compact", "inline", kPlaceInline},  {"width", "50%", "inline", kPlaceInline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " = '" + c.text + "'");
        CTestView* v = view(main, "v", {{"placement", "inline"}});
        EXPECT_EQ(set(v, c.attr, c.text), "");
        EXPECT_EQ(text(v, "placement"), c.placement);
        EXPECT_EQ(v->area->placement, c.code);
        v->destroy();
    }
    // A bad compact form fails after the switch, which stays.
    CTestView* v = view(main, "v", {{"placement", "inline"}});
    EXPECT_EQ(firstLine(set(v, "height", "compact  5%")), "Invalid compact height syntax 'compact  5%'.");
    EXPECT_EQ(text(v, "placement"), "left");
    // Other placements are kept.
    CTestView* w = view(main, "w", {{"placement", "right"}});
    EXPECT_EQ(set(w, "width", "full-simple"), "");
    EXPECT_EQ(text(w, "placement"), "right");
}

// While a view is matched its size comes from the target, so width and height return before
// parsing. Even "" and "full", which fail on an ordinary view, give no error here, and the kinds
// stay kSizeNone.
TEST_F(PlacementTest, MatchedViewIgnoresWidthAndHeight) {
    CTestView* target = view(main, "target");
    // The path starts at the view itself: "^" steps up to main, and ".target" steps down to the
    // sibling.
    CTestView* v = view(main, "v", {{"placement-match", "^.target"}, {"placement", "match"}});
    EXPECT_EQ(v->area->placement, kPlaceMatch);
    EXPECT_EQ(v->area->matchTarget, target->area);
    EXPECT_EQ(v->area->widthKind, kSizeNone);
    EXPECT_EQ(set(v, "width", "10"), "");
    EXPECT_EQ(set(v, "width", ""), "");
    EXPECT_EQ(set(v, "height", "full"), "");
    EXPECT_EQ(set(v, "height", "30"), "");
    EXPECT_EQ(v->area->heightKind, kSizeNone);
}

// The match link goes with either view; a layout after the target went reads
// nothing of it.
TEST_F(PlacementTest, MatchLinkEndsWithEitherView) {
    CTestView* target = view(main, "target");
    CTestView* v = view(main, "v", {{"placement-match", "^.target"}, {"placement", "match"}});
    CTestView* other = view(main, "other", {{"placement-match", "^.target"}, {"placement", "match"}});
    // The target's area keeps a list of the areas matched to it, the reverse of their matchTarget
    // pointers. Both directions have to be cleared when either view goes, or one side would point
    // at a destroyed area.
    ASSERT_EQ(target->area->matchedBy.count(), 2);
    other->destroy();
    EXPECT_EQ(target->area->matchedBy.count(), 1);
    // Destroying the target first is the harder order: v lives on and must have its pointer set to
    // null before the next layout.
    target->destroy();
    EXPECT_EQ(v->area->matchTarget, nullptr);
    EXPECT_EQ(qeltest::takeAll(main->processViewAreaUpdates()), "");
}

// Setting the path never fails by itself; it is resolved when the placement becomes "match". A
// path to nothing, a path to an object that is no view and an empty path give the same error, and
// the old placement stays.
TEST_F(PlacementTest, MatchNeedsAView) {
    const char* paths[] = {"nosuch", "/win", ""};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        CTestView* v = view(main, "v", {{"placement", "top"}});
        EXPECT_EQ(set(v, "placement-match", path), "");
        EXPECT_EQ(firstLine(set(v, "placement", "match")), std::string("Invalid match '") + path + "'.");
        EXPECT_EQ(v->area->placement, kPlaceTop);
        EXPECT_EQ(v->area->matchTarget, nullptr);
        v->destroy();
    }
}

TEST_F(PlacementTest, PlacementNamesSetTheirCodes) {
    const std::pair<const char*, int32_t> cases[] = {
        {"inline", kPlaceInline},
        {"full", kPlaceFull},
        {"top", kPlaceTop},
        {"bottom", kPlaceBottom},
        {"left", kPlaceLeft},
        {"right", kPlaceRight},
        {"overlay", kPlaceOverlay},
        {"window-overlay", kPlaceWindowOverlay},
        {"scroller-h", kPlaceScrollerH},
        {"scroller-v", kPlaceScrollerV},
        {"scroller-p", kPlaceScrollerP},
    };
    // The box is scrollable so that the scroller placements are tried inside a view that can
    // scroll.
    CTestView* box = view(main, "box", {{"is-scrollable", "true"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CTestView* v = view(box, "v", {{"placement", c.first}});
        EXPECT_EQ(v->area->placement, c.second);
        v->destroy();
    }
}

// The inline alignments run through the names backwards. In the first and last rounds the two
// pairs therefore hold opposite values, and a handler that wrote to the wrong field would be
// caught; the middle round has 0 everywhere.
TEST_F(PlacementTest, AlignmentsAndInlineFlags) {
    CTestView* v = view(main, "v");
    const char* h[] = {"left", "center", "right"};
    const char* vert[] = {"top", "center", "bottom"};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(set(v, "alignment-h", h[i]), "");
        EXPECT_EQ(set(v, "alignment-v", vert[i]), "");
        EXPECT_EQ(set(v, "inline-alignment-h", h[2 - i]), "");
        EXPECT_EQ(set(v, "inline-alignment-v", vert[2 - i]), "");
        EXPECT_EQ(v->area->alignmentH, i - 1);
        EXPECT_EQ(v->area->alignmentV, i - 1);
        EXPECT_EQ(v->area->inlineAlignmentH, 1 - i);
        EXPECT_EQ(v->area->inlineAlignmentV, 1 - i);
    }
    EXPECT_EQ(set(v, "is-inline-vertical", "true"), "");
    EXPECT_EQ(set(v, "is-new-inline-row", "true"), "");
    EXPECT_TRUE(v->area->isInlineVertical);
    EXPECT_TRUE(v->area->isNewInlineRow);
    // "no" is accepted as false and clears a flag that was set before.
    EXPECT_EQ(set(v, "is-new-inline-row", "no"), "");
    EXPECT_FALSE(v->area->isNewInlineRow);
}

// --- lengths, bounds and scroll settings

TEST_F(PlacementTest, PixelLengthsScaleWithTheTree) {
    // The scale has to be in place before the lengths are set. At 2.0 a width of 10 becomes 20,
    // and a border of 1.3 becomes 2.6, which is rounded to 3.
    setScale(2.0);
    CTestView* v = view(main, "v", {{"is-scrollable", "true"}});
    // The offered room is given in scaled pixels already, so 400 by 300 is the base for the
    // percentages below.
    offer(v, 400, 300);
    EXPECT_EQ(set(v, "width", "10"), "");
    EXPECT_EQ(set(v, "compact-height", "15"), "");
    EXPECT_EQ(set(v, "min-width", "5"), "");
    EXPECT_EQ(set(v, "max-height", "40"), "");
    EXPECT_EQ(set(v, "scroller-width", "4"), "");
    EXPECT_EQ(set(v, "outer-border", "l1.3"), "");
    EXPECT_EQ(set(v, "inner-border", "t1.3"), "");
    EXPECT_EQ(set(v, "spread", "r1.3"), "");
    EXPECT_DOUBLE_EQ(v->area->value(kAreaWidth), 20);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaCompactHeight), 30);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaMinWidth), 10);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaMaxHeight), 80);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaScrollerWidth), 8);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaOuterLeft), 3);  // 2.6 rounded
    EXPECT_DOUBLE_EQ(v->area->value(kAreaInnerTop), 3);
    EXPECT_DOUBLE_EQ(v->area->spreadPixels(kSpreadRight), 2.6);  // not rounded
    // The percentages do not scale.
    EXPECT_EQ(set(v, "max-width", "50%"), "");
    EXPECT_EQ(set(v, "min-height", "10%"), "");
    EXPECT_EQ(v->area->maxWidthKind, kSizeRatio);
    EXPECT_EQ(v->area->minHeightKind, kSizeRatio);
    // Half of the offered 400 is 200, and the left outer border of 3 is then taken off, giving
    // 197. Taking the border off first would give 198.5. The minimum height loses nothing, since
    // no top or bottom outer border is set.
    EXPECT_DOUBLE_EQ(v->area->value(kAreaMaxWidth), 197);  // less the outer border
    EXPECT_DOUBLE_EQ(v->area->value(kAreaMinHeight), 30);
    // Offsets and ratios are fractions.
    EXPECT_EQ(set(v, "offset-x", "0.25"), "");
    EXPECT_EQ(set(v, "offset-y", "0.5"), "");
    EXPECT_DOUBLE_EQ(v->area->value(kAreaOffsetX), 0.25);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaOffsetY), 0.5);
}

// The second round replaces a keyword with another keyword and a keyword with a number, so the
// kind must change each time and not just on the first set.
TEST_F(PlacementTest, MinimumKeywords) {
    CTestView* v = view(main, "v");
    EXPECT_EQ(set(v, "min-width", "balanced"), "");
    EXPECT_EQ(set(v, "min-height", "compact"), "");
    EXPECT_EQ(v->area->minWidthKind, kSizeBalanced);
    EXPECT_EQ(v->area->minHeightKind, kSizeCompact);
    EXPECT_EQ(set(v, "min-width", "compact"), "");
    EXPECT_EQ(set(v, "min-height", "12"), "");
    EXPECT_EQ(v->area->minWidthKind, kSizeCompact);
    EXPECT_EQ(v->area->minHeightKind, kSizeNumber);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaMinHeight), 12);
}

// The result of "auto" depends on what came before. On an area without a compact size it turns the
// automatic flag on; after a number it leaves the flag off and keeps the number, so 20 remains 20.
TEST_F(PlacementTest, CompactAutoKeepsWhatTheAreaHas) {
    CTestView* fresh = view(main, "fresh", {{"compact-width", "auto"}});
    EXPECT_TRUE(fresh->area->isCompactWidthAuto);

    CTestView* v = view(main, "v", {{"compact-width", "20"}});
    EXPECT_EQ(set(v, "compact-width", "auto"), "");
    EXPECT_FALSE(v->area->isCompactWidthAuto);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaCompactWidth), 20);
    EXPECT_EQ(set(v, "compact-height", "8"), "");
    EXPECT_EQ(set(v, "compact-height", "auto"), "");
    EXPECT_FALSE(v->area->isCompactHeightAuto);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaCompactHeight), 8);
}

TEST_F(PlacementTest, RatiosAndTheirMinimum) {
    CTestView* v = view(main, "v", {{"is-scrollable", "true"}});
    // Minimum ratios are held between 0.0001 and 1. The value 5 is cut to 1, while 0 and the
    // unreadable "abc" are raised to 0.0001, so a minimum is never zero. The last pair leaves 0.25
    // in force for both axes.
    const std::pair<const char*, double> mins[] = {{"5", 1.0}, {"0", 1e-4}, {"abc", 1e-4}, {"0.25", 0.25}};
    for (const auto& m : mins) {
        EXPECT_EQ(set(v, "min-ratio-x", m.first), "");
        EXPECT_EQ(set(v, "min-ratio-y", m.first), "");
        EXPECT_DOUBLE_EQ(v->area->minRatioX, m.second) << m.first;
        EXPECT_DOUBLE_EQ(v->area->minRatioY, m.second) << m.first;
    }
    // Raising only the horizontal minimum tells the axes apart: a ratio of 0.5 is lifted to 0.6 in
    // x, but stands in y, where the minimum is still 0.25.
    EXPECT_EQ(set(v, "min-ratio-x", "0.6"), "");
    EXPECT_EQ(set(v, "ratio-x", "0.5"), "");
    EXPECT_EQ(set(v, "ratio-y", "0.5"), "");
    EXPECT_DOUBLE_EQ(v->area->value(kAreaRatioX), 0.6);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaRatioY), 0.5);

    // Not scrollable: the scroll settings change nothing.
    CTestView* plain = view(main, "plain");
    EXPECT_EQ(set(plain, "ratio-x", "0.5"), "");
    EXPECT_EQ(set(plain, "offset-x", "0.5"), "");
    EXPECT_EQ(set(plain, "scroller-height", "6"), "");
    // An index of -1 means the area has no engine variable for this value; reading it through
    // value() then gives 0. Code that indexes the engine directly must not do so for a view that
    // cannot scroll.
    EXPECT_EQ(plain->area->variables[kAreaRatioX], -1);
    EXPECT_DOUBLE_EQ(plain->area->value(kAreaRatioX), 0);
    EXPECT_DOUBLE_EQ(plain->area->value(kAreaOffsetX), 0);
    EXPECT_DOUBLE_EQ(plain->area->value(kAreaScrollerHeight), 0);
}

// --- side lists

struct BorderCase {
    const char* text;
    double left, top, right, bottom;
    // True when the text makes the parser log a complaint. The attribute call itself succeeds in
    // both situations.
    bool logged;
};

// A number without letters sets all four sides, letters in either case pick sides, and a star adds
// to what the list has so far: "8 *t4" gives a top of 12. A side letter with an unreadable number
// gives 0 silently. An item that cannot be parsed is logged and ends the list, keeping earlier
// items, so "2 x 5" stays at 2.
TEST_F(PlacementTest, InnerBorderSideLists) {
    const BorderCase cases[] = {
        {"4", 4, 4, 4, 4, false},          {"l2 r2", 2, 0, 2, 0, false},  {"8 *t4", 8, 12, 8, 8, false},
        {"lr+3", 3, 0, 3, 0, false},       {"tb-1", 0, -1, 0, -1, false}, {"  2   ", 2, 2, 2, 2, false},
        {"LT1 BR-1", 1, 1, -1, -1, false}, {"l1-2", 0, 0, 0, 0, false},   {"l+", 0, 0, 0, 0, false},
        {"lt", 0, 0, 0, 0, false},         {"l5 x", 5, 0, 0, 0, true},    {"2 x 5", 2, 2, 2, 2, true},
        {"l3 t1,5", 3, 0, 0, 0, true},
    };
    for (const BorderCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 9 on every side shows that a new list replaces the old one completely: "l2
        // r2" must leave top and bottom at 0, not 9.
        CTestView* v = view(main, "v", {{"inner-border", "9"}});
        // Capturing starts after the view exists, so only messages from the set below are counted.
        CLogCapture log;
        EXPECT_EQ(set(v, "inner-border", c.text), "");
        EXPECT_DOUBLE_EQ(v->area->value(kAreaInnerLeft), c.left);
        EXPECT_DOUBLE_EQ(v->area->value(kAreaInnerTop), c.top);
        EXPECT_DOUBLE_EQ(v->area->value(kAreaInnerRight), c.right);
        EXPECT_DOUBLE_EQ(v->area->value(kAreaInnerBottom), c.bottom);
        if (c.logged) {
            // The ASSERT stops the test before lines[0] is read from an empty list.
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0], std::string("Invalid border syntax: '") + c.text + "' (2) // " + name(v));
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
        v->destroy();
    }
}

// The last two arguments switch rounding and scaling, in that order. The four calls try each
// combination with the tree at 2.0.
TEST_F(PlacementTest, ParseBorderScalesAndRoundsOnRequest) {
    setScale(2.0);
    double l = 0, t = 0, r = 0, b = 0;
    // With both switches off the tree's scale is ignored, and the starred item adds up: 1.25 + 0.5
    // = 1.75.
    main->parseBorder(CString("l1.25 *l0.5 t-1.25 r3"), &l, &t, &r, &b, false, false);
    EXPECT_DOUBLE_EQ(l, 1.75);
    EXPECT_DOUBLE_EQ(t, -1.25);
    EXPECT_DOUBLE_EQ(r, 3);
    EXPECT_DOUBLE_EQ(b, 0);
    main->parseBorder(CString("l1.25 t-1.25"), &l, &t, &r, &b, false, true);
    EXPECT_DOUBLE_EQ(l, 2.5);
    EXPECT_DOUBLE_EQ(t, -2.5);
    // The outputs are overwritten on every call: r held 3 from the first list and returns to 0
    // because this list does not name it.
    EXPECT_DOUBLE_EQ(r, 0);
    // Halves go away from zero.
    main->parseBorder(CString("l1.25 t-1.25 r0.4"), &l, &t, &r, &b, true, true);
    EXPECT_DOUBLE_EQ(l, 3);
    EXPECT_DOUBLE_EQ(t, -3);
    EXPECT_DOUBLE_EQ(r, 1);
    main->parseBorder(CString("b2.5"), &l, &t, &r, &b, true, false);
    // Rounded without scaling, 2.5 gives 3; with the scale applied it would have been 5.
    EXPECT_DOUBLE_EQ(b, 3);
    EXPECT_DOUBLE_EQ(l, 0);
}

// The star works for these attributes too: the bottom border is 1 + 2 = 3 and the left spread 3 +
// 1.5 = 4.5. Spread sides that are not named are 0.
TEST_F(PlacementTest, OuterBorderAndSpreadSetAllFourSides) {
    CTestView* v = view(main, "v", {{"outer-border", "1 *b2"}, {"spread", "l3 *l1.5 b-2"}});
    EXPECT_DOUBLE_EQ(v->area->value(kAreaOuterLeft), 1);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaOuterTop), 1);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaOuterRight), 1);
    EXPECT_DOUBLE_EQ(v->area->value(kAreaOuterBottom), 3);
    EXPECT_DOUBLE_EQ(v->area->spreadPixels(kSpreadLeft), 4.5);
    EXPECT_DOUBLE_EQ(v->area->spreadPixels(kSpreadTop), 0);
    EXPECT_DOUBLE_EQ(v->area->spreadPixels(kSpreadRight), 0);
    EXPECT_DOUBLE_EQ(v->area->spreadPixels(kSpreadBottom), -2);
    // An empty spread is a valid list that clears the sides, unlike an empty width, which is an
    // error.
    EXPECT_EQ(set(v, "spread", ""), "");
    EXPECT_DOUBLE_EQ(v->area->spreadPixels(kSpreadLeft), 0);
}

// --- init

TEST_F(PlacementTest, RootViewRules) {
    // These attributes ask for things a root view does not take. Scrolling, the dynamic flag, the
    // stacking number and the placement are overruled, while the decorative flag is kept.
    CTestView* r = view(root, "second",
                        {{"is-root-view", "true"},
                         {"is-scrollable", "true"},
                         {"is-dynamic", "true"},
                         {"is-decorative", "true"},
                         {"z-index", "7"},
                         {"placement", "top"}});
    EXPECT_TRUE(r->area->isRoot());
    EXPECT_FALSE(r->area->isScrollable);
    EXPECT_FALSE(r->isScrollable);
    EXPECT_FALSE(r->isDynamic);
    EXPECT_TRUE(r->isDecorative);
    EXPECT_EQ(r->zIndex, 0);
    EXPECT_EQ(r->rootView, r);
    // A root view is its own rootView and has no parentView, so code that walks up the parents
    // must expect null here.
    EXPECT_EQ(r->parentView, nullptr);
    EXPECT_EQ(r->area->placement, kPlaceFull);
    // The placement text is not even checked on a root view, so a name that would fail elsewhere
    // is accepted and the area stays full.
    EXPECT_EQ(set(r, "placement", "bogus"), "");
    EXPECT_EQ(r->area->placement, kPlaceFull);

    CTestView* c = view(r, "c", {{"is-scrollable", "true"}});
    EXPECT_EQ(c->rootView, r);
    EXPECT_EQ(c->parentView, r);
    EXPECT_EQ(c->area->parent, r->area);
    EXPECT_TRUE(c->area->isScrollable);
    // The area calls back through the handler interface. The cast compares against that base part
    // of the view, whose address may differ from the start of the object.
    EXPECT_EQ(c->area->handler, static_cast<CViewAreaUpdateHandler*>(c));
    EXPECT_EQ(viewtest::utf8(c->name), name(c));
}

TEST_F(PlacementTest, InitFailures) {
    // A plain object between the view and the tree's root gives the new view no parent view to
    // attach to.
    CObject* plain = make(root, "core:object", "plain");
    const std::string noParent = makeError(plain, "test:view", "v");
    EXPECT_EQ(firstLine(noParent), "Unable to locate parent view.");
    // Finding the path at position 0 means the line starts with it. Using at(1) throws if the
    // location line is absent instead of reading past the end.
    EXPECT_EQ(lines(noParent).at(1).find("Sources/UI/CViewBasePlacement.cpp( "), 0u);

    // A tree without the windows' shared data.
    CObject* other = new CObject();
    other->initRoot(new CNotifyServer());
    // The view is made a root view so that it gets past the need for a parent view, and the lookup
    // of the shared data is what fails.
    const std::string noShared = makeError(other, "test:view", "v", {{"is-root-view", "true"}});
    EXPECT_EQ(firstLine(noShared).rfind("Unable to find object 'ui.window-shared-data'", 0), 0u) << noShared;
    EXPECT_NE(noShared.find("Sources/UI/CViewBasePlacement.cpp( "), std::string::npos);
    other->destroy();
}

TEST_F(PlacementTest, DestroyingAViewRemovesItsArea) {
    CTestView* box = view(main, "box");
    view(box, "a");
    view(box, "b");
    // An area counts its direct children only, so a and b appear under the box and not under main.
    EXPECT_EQ(main->area->childCount(), 1);
    EXPECT_EQ(box->area->childCount(), 2);
    box->destroy();
    EXPECT_EQ(main->area->childCount(), 0);
}

// A view's own level wins. Without one, a positive parent level is passed on plus one, so 2 gives
// 3, while zero and negative levels are passed on as they are, so -1 stays -1.
TEST_F(PlacementTest, UnclipLevelIsInherited) {
    struct Case {
        const char* parent;  // nullptr: not given
        const char* own;
        int32_t expected;
    };
    const Case cases[] = {
        {"2", nullptr, 3}, {"-1", nullptr, -1}, {nullptr, nullptr, 0}, {"2", "5", 5}, {"-1", "-3", -3}, {"0", "4", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parent ? c.parent : "-") + " / " + (c.own ? c.own : "-"));
        CTestView* p = c.parent ? view(main, "p", {{"unclip-level", c.parent}}) : view(main, "p");
        CTestView* v = c.own ? view(p, "v", {{"unclip-level", c.own}}) : view(p, "v");
        EXPECT_EQ(v->area->unclipLevel, c.expected);
        p->destroy();
    }
    // Down the generations.
    CTestView* p = view(main, "p", {{"unclip-level", "2"}});
    // Neither c nor g sets a level, so the step applies twice: 2, then 3, then 4.
    EXPECT_EQ(view(view(p, "c"), "g")->area->unclipLevel, 4);
}

// Children inherit the final flag of their parent, not the one asked for, so a view below a forced
// one is not dynamic. A view may turn the flag on again for itself with is-dynamic, but on the
// same view is-force-non-dynamic wins.
TEST_F(PlacementTest, DynamicFlagPassesDownUnlessForcedOff) {
    CTestView* dyn = view(main, "dyn", {{"is-dynamic", "true"}});
    CTestView* child = view(dyn, "child");
    CTestView* forced = view(dyn, "forced", {{"is-force-non-dynamic", "true"}});
    CTestView* under = view(forced, "under");
    CTestView* own = view(forced, "own", {{"is-dynamic", "true"}});
    CTestView* both = view(main, "both", {{"is-dynamic", "true"}, {"is-force-non-dynamic", "true"}});
    EXPECT_TRUE(dyn->isDynamic);
    EXPECT_TRUE(child->isDynamic);
    EXPECT_FALSE(forced->isDynamic);
    EXPECT_FALSE(under->isDynamic);
    EXPECT_TRUE(own->isDynamic);
    EXPECT_FALSE(both->isDynamic);
}

// --- stacking numbers

TEST_F(PlacementTest, ChildrenOfTheRootViewStepByHundredThousand) {
    CTestView* a = view(main, "a");
    CTestView* b = view(main, "b");
    CTestView* c = view(main, "c");
    EXPECT_EQ(a->zIndex, 101001);
    EXPECT_EQ(b->zIndex, 201002);
    EXPECT_EQ(c->zIndex, 301003);
    // Below the first level the large step is gone: the parent's number, the child's position and
    // 1000 are added.
    EXPECT_EQ(view(c, "inner")->zIndex, 301003 + 1 + 1000);
    EXPECT_EQ(main->zIndex, 0);
}

struct ZCase {
    // Attributes of the box, the parent; attrs below belongs to the view whose number is checked.
    std::vector<std::pair<const char*, const char*>> boxAttrs;
    std::vector<std::pair<const char*, const char*>> attrs;
    int32_t expected;
};

// The default is the parent's number plus position plus 1000, or 1500 for a dynamic view: 101001 +
// 1 + 1000 = 102002. A plain number is added to that. With "^" the number is added to the parent's
// own instead, so "3 ^" gives 101004. "topmost" adds 200000000, but only together with a number. A
// parent's static-childs or dynamic-childs value replaces its number as the base for children of
// that sort: 500 + 1 + 1000 = 1501.
TEST_F(PlacementTest, ZIndexForms) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // The box is the root view's first child (101001); the view its first.
    const ZCase cases[] = {
        {{}, {}, 102002},
        {{}, {{"z-index", "5"}}, 102007},
        {{}, {{"z-index", "0x10"}}, 102018},
        {{}, {{"is-dynamic", "true"}}, 102502},
        {{}, {{"z-index", "topmost 5"}}, 102007 + 200000000},
        {{}, {{"z-index", "topmost"}}, 102002},
        {{}, {{"z-index", "3 ^"}}, 101004},
        {{}, {{"z-index", "topmost -4 ^"}}, 101001 - 4 + 200000000},
        {{}, {{"z-index", "-101002 ^"}}, 102002},  // a sum of -1 falls back
        {{{"z-index-static-childs", "500"}}, {}, 1501},
        {{{"z-index-static-childs", "500"}, {"z-index-dynamic-childs", "700"}}, {{"is-dynamic", "true"}}, 2201},
        {{{"z-index-dynamic-childs", "700"}}, {}, 102002},
        // Saturated sums.
        {{}, {{"z-index", "2147483000"}}, kMax},
        {{}, {{"z-index", "topmost 2147000000"}}, kMax},
        {{}, {{"z-index", "2147483000 ^"}}, kMax},
        {{{"z-index", "-2147483647"}}, {{"z-index", "-200000 ^"}}, kMin},
        {{{"z-index", "-2147483647"}}, {}, -2147483647 + 1 + 1000 + 100000 + 1 + 1000},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const ZCase& c = cases[i];
        SCOPED_TRACE(i);
        CAttrMap boxMap;
        for (const auto& a : c.boxAttrs) boxMap.setText(a.first, a.second);
        CAttrMap map;
        for (const auto& a : c.attrs) map.setText(a.first, a.second);
        CTestView* box = nullptr;
        // ASSERT is needed here, since the next call goes through box, which is still null if
        // creation failed.
        ASSERT_EQ(viewtest::takeAll(main->createChild(&box, CString("test:view"), CString("box"), false, &boxMap)), "");
        CTestView* v = nullptr;
        ASSERT_EQ(viewtest::takeAll(box->createChild(&v, CString("test:view"), CString("v"), false, &map)), "");
        EXPECT_EQ(v->zIndex, c.expected);
        // Removing the box lets the next one be the root view's first child again; otherwise the
        // expected numbers, which build on 101001, would shift by case.
        box->destroy();
    }
}

TEST_F(PlacementTest, MissingZIndexTargetIsLogged) {
    // The stacking number is worked out while the view is created, so capturing has to start
    // before that.
    CLogCapture log;
    CTestView* v = view(main, "v", {{"z-index", "3 nosuch"}});
    // With an unknown target the whole setting is dropped, including the 3, and the view gets the
    // default number of a first child.
    EXPECT_EQ(v->zIndex, 101001);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Z-index target not found: nosuch // " + name(v));
    // A target that is no view is missing too.
    CTestView* w = view(main, "w", {{"z-index", "3 /win"}});
    // w is the second child, hence 201002, again without the 3.
    EXPECT_EQ(w->zIndex, 201002);
    EXPECT_EQ(log.lines.size(), 2u);
}

// --- handler table

TEST_F(PlacementTest, HandlerErrorCarriesThreeLocationLinesInOrder) {
    CTestView* v = view(main, "v");
    const std::vector<std::string> l = lines(set(v, "width", "full"));
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "Invalid width syntax 'full'.");
    EXPECT_EQ(l[1].rfind("Sources/UI/CViewBasePlacement.cpp( ", 0), 0u) << l[1];
    // The 4 is the length of " // ", so this compares the end of the line with the separator and
    // the view's name.
    EXPECT_EQ(l[1].substr(l[1].size() - name(v).size() - 4), " // " + name(v));
    EXPECT_EQ(l[2].rfind("Sources/UI/CViewBasePlacement.cpp( ", 0), 0u) << l[2];
    // The second location line belongs to the handler binding and names no object, which tells it
    // apart from the one above it.
    EXPECT_EQ(l[2].find(" // "), std::string::npos) << l[2];
    // Then the object machinery's own lines.
    for (size_t i = 3; i < l.size(); ++i) EXPECT_EQ(l[i].rfind("Sources/Core/CObject.cpp( ", 0), 0u) << l[i];
}

// A handler is looked up by its attribute name, so a misspelt or dropped registration would leave
// a null entry here. The trace prints the name that is absent.
TEST_F(PlacementTest, EveryPlacementAttributeHasItsHandler) {
    const char* names[] = {
        "alignment-h",
        "alignment-v",
        "compact-width",
        "compact-height",
        "draw-opacity",
        "inline-alignment-h",
        "inline-alignment-v",
        "inner-border",
        "is-disabled",
        "is-hidden",
        "is-inline-vertical",
        "is-new-inline-row",
        "is-visible",
        "max-width",
        "max-height",
        "min-ratio-x",
        "min-ratio-y",
        "min-width",
        "min-height",
        "offset-x",
        "offset-y",
        "opacity",
        "outer-border",
        "placement",
        "ratio-x",
        "ratio-y",
        "scroller-width",
        "scroller-height",
        "spread",
        "width",
        "height",
    };
    const CCreatorEntry* entry = findCreator(CString("test:view"));
    // The entry is used in the loop right after this, so a null one must end the test.
    ASSERT_NE(entry, nullptr);
    for (const char* n : names) EXPECT_NE(entry->info->attrHandlers.get(CString(n)), nullptr) << n;
    EXPECT_NE(entry->info->eventHandlers.get(CString("release-child-bridged")), nullptr);
}

// The probe is registered with the handlers of CTestView, so its attrOpacity is reached only if
// the binding makes a virtual call. Both the value given at creation and the later set must arrive
// there.
TEST_F(PlacementTest, OverriddenOpacityHandlerIsReachedThroughTheBinding) {
    auto* v = static_cast<COpacityProbeView*>(make(main, "test:opacity-view", "probe", {{"opacity", "40%"}}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(set(v, "opacity", "0.25"), "");
    EXPECT_EQ(v->seen, (std::vector<std::string>{"40%", "0.25"}));
    EXPECT_DOUBLE_EQ(v->opacity, 1.0);  // the base handler did not run
    v->refuse = true;
    const std::vector<std::string> l = lines(set(v, "opacity", "0.5"));
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "opacity refused");
    // The binding adds its location line for an overridden handler as well, in the same place as
    // for the built-in ones.
    EXPECT_EQ(l[2].rfind("Sources/UI/CViewBasePlacement.cpp( ", 0), 0u) << l[2];
}

// --- pending layout

TEST_F(PlacementTest, ProcessViewAreaUpdatesRunsTheLayoutAndLocatesErrors) {
    // The main view needs a fixed size first, since the full-placed probe takes its rectangle from
    // it.
    EXPECT_EQ(set(main, "width", "200"), "");
    EXPECT_EQ(set(main, "height", "100"), "");
    auto* v = static_cast<COpacityProbeView*>(
        make(main, "test:opacity-view", "probe",
             {{"placement", "full"}, {"width", "full-simple"}, {"height", "full-simple"}}));
    EXPECT_EQ(viewtest::takeAll(main->processViewAreaUpdates()), "");
    EXPECT_DOUBLE_EQ(v->area->totalRect.width, 200);
    EXPECT_DOUBLE_EQ(v->area->totalRect.height, 100);

    // Refusal is switched on only after a good layout, so the failure below can come from the
    // second pass alone.
    v->failUpdate = true;
    // The new width makes another layout necessary. The set itself reports nothing, as the update
    // handler first runs in processViewAreaUpdates.
    EXPECT_EQ(set(main, "width", "300"), "");
    // This time the call is made on the probe and not on main, and the last location line must
    // therefore carry the probe's name.
    const std::vector<std::string> l = lines(viewtest::takeAll(v->processViewAreaUpdates()));
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.front(), "update refused");
    EXPECT_EQ(l.back().rfind("Sources/UI/CViewBasePlacement.cpp( ", 0), 0u) << l.back();
    EXPECT_EQ(l.back().substr(l.back().size() - name(v).size() - 4), " // " + name(v));
}

}  // namespace

// Window placement: alignment against the opener, popup flipping, keeping a
// window on its screen, stored positions and the pointer's wrap-around.
#include "UI/CWindowPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CErrorTrace.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::utf8;

namespace {

// An own root of 200 x 100 px at base (500, 300), opened by a view at
// (100, 50, 80, 20) in a 600 x 400 px window; every scale 1.
CAlignParams openerParams(const char* alignment) {
    // The pointer (40, 60) lies well away from the base so that a result shows which of the two it
    // was built from. The scales keep their defaults here, and tests that need other ratios
    // overwrite them afterwards.
    CAlignParams p;
    p.alignment = alignment;
    p.baseX = 500.0;
    p.baseY = 300.0;
    p.width = 200.0;
    p.height = 100.0;
    p.pointerX = 40.0;
    p.pointerY = 60.0;
    p.hasOpener = true;
    p.opener = CPlaceRect{100.0, 50.0, 80.0, 20.0};
    p.openerRootWidth = 600.0;
    p.openerRootHeight = 400.0;
    return p;
}

// An unset axis prints no number, so this text cannot show where its coordinate ended up; tests
// that care check out.x and out.y separately. std::to_string writes six decimals, hence
// "45.000000" in the cursor test.
std::string placementText(const CPlacement& p) {
    std::string s;
    s += p.hasX ? "x=" + std::to_string(p.x) : "x unset";
    s += p.hasY ? " y=" + std::to_string(p.y) : " y unset";
    return s;
}

}  // namespace

// The flags and the coordinates are checked independently: an axis the alignment does not shift
// keeps its flag false but still carries the base value. For "bottom-center" the offset is 300
// (half the opener root) - 100 (opener x) - 100 (half the own width) = 100, so x is 500 + 100 =
// 600 while y stays 300 and unset.
TEST(WindowAlign, OffsetsPerAlignment) {
    struct Case {
        const char* alignment;
        bool hasX;
        double x;
        bool hasY;
        double y;
    };
    const Case cases[] = {
        {"bottom", false, 500.0, false, 300.0},              // the base position as it is
        {"bottom-center", true, 600.0, false, 300.0},        // (300 - 100) - 100
        {"bottom-local-center", true, 440.0, false, 300.0},  // 40 - 100
        {"center", true, 600.0, true, 380.0},                // y: (200 - 70) - 50
        {"center-overlay", true, 440.0, true, 260.0},        // y: 10 - 50
        {"left", true, 200.0, true, 230.0},                  // x: -100 - 200, y: -70
        {"right", true, 1000.0, true, 230.0},                // x: 600 - 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        CPlacement out;
        // A null return means success. ASSERT rather than EXPECT ends the test here, because the
        // placement says nothing useful after an error.
        ASSERT_EQ(alignWindow(openerParams(c.alignment), &out), nullptr);
        EXPECT_EQ(out.hasX, c.hasX);
        EXPECT_EQ(out.hasY, c.hasY);
        EXPECT_DOUBLE_EQ(out.x, c.x);
        EXPECT_DOUBLE_EQ(out.y, c.y);
    }
}

TEST(WindowAlign, Scales) {
    // Opener offsets are scaled by T_own / T_opener, the sum divided by e_own.
    CAlignParams p = openerParams("bottom-center");
    // The scale ratio is 3.0 / 1.5 = 2. The opener offset 600 / 2 - 100 = 200 becomes 400, the own
    // half width 100 is subtracted without that ratio, and 300 / 2.0 gives 150, so x is 650. Three
    // different scales make a swapped factor visible.
    p.totalScale = 3.0;
    p.pixelScale = 2.0;
    p.openerTotalScale = 1.5;
    CPlacement out;
    ASSERT_EQ(alignWindow(p, &out), nullptr);
    EXPECT_DOUBLE_EQ(out.x, 500.0 + (200.0 * 2.0 - 100.0) / 2.0);

    p.openerTotalScale = 0.0;  // no usable ratio: stays at the base
    // The placement from the previous call is reused on purpose: its hasX was left set, so this
    // also proves that the call resets the flags.
    ASSERT_EQ(alignWindow(p, &out), nullptr);
    EXPECT_EQ(placementText(out), "x unset y unset");
    EXPECT_EQ(out.x, 500.0);
}

TEST(WindowAlign, ZeroOffsetLeavesCoordinateUnset) {
    // The opener's half width equals the own half width: X is exactly 0.
    CAlignParams p = openerParams("bottom-local-center");
    p.opener.width = 200.0;
    CPlacement out;
    ASSERT_EQ(alignWindow(p, &out), nullptr);
    // The flag follows the offset, not the alignment: a sum of exactly 0 counts as no shift, and x
    // remains the plain base.
    EXPECT_FALSE(out.hasX);
    EXPECT_EQ(out.x, 500.0);

    // "center" with Y exactly 0 but X not.
    p = openerParams("center");
    p.opener = CPlaceRect{100.0, 100.0, 80.0, 50.0};  // 200 - 150 - 50 = 0
    // X is still shifted here by 300 - 100 - 100 = 100, which shows that the two axes are decided
    // separately within one alignment.
    ASSERT_EQ(alignWindow(p, &out), nullptr);
    EXPECT_TRUE(out.hasX);
    EXPECT_FALSE(out.hasY);
    EXPECT_EQ(out.y, 300.0);
}

TEST(WindowAlign, WithoutOpenerStaysAtBase) {
    CAlignParams p = openerParams("center");
    p.hasOpener = false;
    CPlacement out;
    out.hasX = true;  // cleared on entry
    ASSERT_EQ(alignWindow(p, &out), nullptr);
    EXPECT_EQ(placementText(out), "x unset y unset");
    EXPECT_EQ(out.x, 500.0);
    EXPECT_EQ(out.y, 300.0);
}

TEST(WindowAlign, CursorIgnoresOpener) {
    // The result is the pointer plus a fixed (5, 3): 40 + 5 and 60 + 3. The base (500, 300) does
    // not enter, unlike in the alignments measured from the opener.
    for (bool hasOpener : {true, false}) {
        CAlignParams p = openerParams("cursor");
        p.hasOpener = hasOpener;
        CPlacement out;
        ASSERT_EQ(alignWindow(p, &out), nullptr);
        EXPECT_EQ(placementText(out), "x=45.000000 y=63.000000");
    }
}

TEST(WindowAlign, UnknownAlignmentFails) {
    // Names must match exactly: case, a trailing blank and spelling variants count, and an empty
    // string does not fall back to a default.
    for (const char* value : {"", "top", "Bottom", "bottom ", "centre"}) {
        SCOPED_TRACE(value);
        CPlacement out;
        const std::string text = takeAll(alignWindow(openerParams(value), &out));
        // The message is the first line of the error text, and the trace follows after the line
        // break. Without a break, find returns npos and substr keeps the whole text, so the
        // comparison still works.
        EXPECT_EQ(text.substr(0, text.find('\n')), std::string("Invalid window alignment '") + value + "'");
        // The trace entry must start its own line and carry the CWindowRenderer path. What follows
        // the parenthesis is left open, so moving the code within its source does not break the
        // test.
        EXPECT_NE(text.find("\nSources/UI/CWindowRenderer( "), std::string::npos) << text;
        EXPECT_EQ(placementText(out), "x unset y unset");
    }
}

// Both limits sit 50 inside the screen: 20 + 400 - 50 = 370 and 20 + 50 = 70. A popup flips when
// its bottom goes past the lower limit and its flipped top, baseY - height, is not above the upper
// one. For 271 and height 100, the bottom 371 is past 370 and the top becomes 171.
TEST(PopupFlip, ManualCoords) {
    // Screen 1000 x 400 at y 20: bottom limit 370, top limit 70.
    struct Case {
        double baseY;
        double height;
        bool flips;
        double y;
    };
    const Case cases[] = {
        {200.0, 100.0, false, 0.0},   // bottom at 300
        {270.0, 100.0, false, 0.0},   // bottom exactly at the limit
        {271.0, 100.0, true, 171.0},  // bottom at 371
        {270.0, 200.0, true, 70.0},   // flipped top exactly at the top limit
        {269.0, 200.0, false, 0.0},   // flipped top at 69: stays below
        {180.0, 200.0, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseY);
        CFlipParams p;
        p.isManualCoords = true;
        p.baseY = c.baseY;
        p.requestedY = 0.0;  // not used with manual coordinates
        p.height = c.height;
        p.screen = CPlaceRect{0.0, 20.0, 1000.0, 400.0};
        p.content = CPlaceRect{0.0, 500.0, 100.0, 100.0};
        p.openerY = 390.0;  // lower half: not used with manual coordinates
        p.openerRootHeight = 400.0;
        // The -1 is a marker: when nothing flips, the output must stay untouched, so a caller's
        // own y survives.
        double y = -1.0;
        EXPECT_EQ(flipPopup(p, &y), c.flips);
        EXPECT_DOUBLE_EQ(y, c.flips ? c.y : -1.0);
    }
}

// Two reasons can flip the popup here. Passing the bottom limit is one: 650 + 150 = 800 is past
// 750, and 200 - 150 = 50 just meets the top limit. The other is an opener centre below the middle
// of its root, which flips even a popup that fits: with openerY 400 the centre is 410, past 300,
// although 220 + 100 = 320 is far from the bottom.
TEST(PopupFlip, BelowOpener) {
    // Screen (0, 0, 1000, 800): bottom limit 750, top limit 50. The opener view
    // at 200 px in a 600 px root of T 2, the window content at y 100: its top
    // lies at 200 / 2 + 100 = 200 points.
    struct Case {
        const char* name;
        double requestedY;
        double height;
        double openerY;
        bool flips;
        double y;
    };
    const Case cases[] = {
        {"fits below", 220.0, 150.0, 200.0, false, 0.0},
        {"passes the bottom", 650.0, 150.0, 200.0, true, 50.0},
        {"too high when flipped", 650.0, 151.0, 200.0, false, 0.0},
        {"opener centre in lower half", 220.0, 100.0, 400.0, true, 200.0},  // top 300
        {"opener centre on the middle", 220.0, 100.0, 290.0, false, 0.0},
        {"opener centre just below the middle", 220.0, 100.0, 291.0, true,
         145.5},  // 291 / 2 + 100 - 100   // 290 + 10 = 300
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFlipParams p;
        p.requestedY = c.requestedY;
        p.height = c.height;
        p.screen = CPlaceRect{0.0, 0.0, 1000.0, 800.0};
        p.content = CPlaceRect{30.0, 100.0, 600.0, 300.0};
        p.openerY = c.openerY;
        p.openerHeight = 20.0;
        p.openerRootHeight = 600.0;
        // The centre test compares root pixels with root pixels, so it needs no scale. Only the
        // opener's top is divided by this 2.0 before the content's y is added.
        p.openerTotalScale = 2.0;
        p.ownVisualScale = 1.0;
        double y = -1.0;
        EXPECT_EQ(flipPopup(p, &y), c.flips);
        EXPECT_DOUBLE_EQ(y, c.flips ? c.y : -1.0);
    }
}

TEST(ScreenConstraint, Cases) {
    const CPlaceRect screen{0.0, 0.0, 1000.0, 800.0};
    struct Case {
        const char* name;
        CPlaceRect content;
        bool moves;
        double x;
        double y;
    };
    // Size is checked first, so the too wide and the empty window stay put even with their top at
    // -50. Windows hanging out by exactly half their size at a side or the bottom are tolerated,
    // as 200 of 400 and 150 of 300 show. Once a move is due, both axes are corrected: the last row
    // moves for its top, yet x also goes from 800 to 600, an overhang left alone in an earlier
    // row.
    const Case cases[] = {
        {"wider than 0.8 of the screen", {500.0, -50.0, 900.0, 300.0}, false, 0.0, 0.0},
        {"taller than 0.8 of the screen", {900.0, 0.0, 400.0, 641.0}, false, 0.0, 0.0},
        {"empty", {900.0, -50.0, 0.0, 300.0}, false, 0.0, 0.0},
        {"inside", {100.0, 100.0, 400.0, 300.0}, false, 0.0, 0.0},
        {"right overhang 300", {900.0, 100.0, 400.0, 300.0}, true, 600.0, 100.0},
        {"right overhang 200", {800.0, 100.0, 400.0, 300.0}, false, 0.0, 0.0},
        {"left overhang 300", {-300.0, 100.0, 400.0, 300.0}, true, 0.0, 100.0},
        {"left overhang 200", {-200.0, 100.0, 400.0, 300.0}, false, 0.0, 0.0},
        {"bottom overhang 250", {100.0, 750.0, 400.0, 300.0}, true, 100.0, 500.0},
        {"bottom overhang 150", {100.0, 650.0, 400.0, 300.0}, false, 0.0, 0.0},
        {"above the top by 1", {800.0, -1.0, 400.0, 300.0}, true, 600.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double x = -7.0, y = -7.0;
        EXPECT_EQ(constrainToScreen(screen, c.content, &x, &y), c.moves);
        EXPECT_EQ(x, c.moves ? c.x : -7.0);
        EXPECT_EQ(y, c.moves ? c.y : -7.0);
    }
}

TEST(ScreenConstraint, RelativeTolerance) {
    // A top a hair above the screen top counts as already in place.
    const CPlaceRect screen{0.0, 1000.0, 1000.0, 800.0};
    // The screen top is 1000 and not 0 because a relative tolerance needs a magnitude to scale
    // with. Doubles just below 1000 are about 1.1e-13 apart, so 1000 - 1e-13 is still a different
    // value from 1000, and the first check does exercise the tolerance.
    double x = 0.0, y = 0.0;
    EXPECT_FALSE(constrainToScreen(screen, CPlaceRect{100.0, 1000.0 - 1e-13, 400.0, 300.0}, &x, &y));
    EXPECT_TRUE(constrainToScreen(screen, CPlaceRect{100.0, 1000.0 - 1e-9, 400.0, 300.0}, &x, &y));
    EXPECT_EQ(x, 100.0);
    EXPECT_EQ(y, 1000.0);
}

TEST(ScreenClamp, Cases) {
    const CPlaceRect screen{-1440.0, 23.0, 1440.0, 877.0};
    struct Case {
        double x, y, width, height;
        double expectX, expectY;
    };
    // The screen spans x -1440 to 0 and y 23 to 900. In the last row the right and bottom edges
    // alone would give (-2000, -100); the left and top edges must win over them, or the window's
    // top-left corner would be off the screen.
    const Case cases[] = {
        {-1000.0, 100.0, 300.0, 200.0, -1000.0, 100.0},  // inside
        {-100.0, 800.0, 300.0, 200.0, -300.0, 700.0},    // past right and bottom
        {-2000.0, 0.0, 300.0, 200.0, -1440.0, 23.0},     // past left and top
        {0.0, 0.0, 2000.0, 1000.0, -1440.0, 23.0},       // larger than the screen: top-left
    };
    for (const Case& c : cases) {
        double x = c.x, y = c.y;
        clampToScreen(screen, c.width, c.height, &x, &y);
        EXPECT_EQ(x, c.expectX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.expectY) << c.x << "," << c.y;
    }
}

// An own window of 400 x 300 points asked for centred under its button (or
// where it was stored): kept on the screen and off the button, beside it.
TEST(BesideOpener, Cases) {
    const CPlaceRect wide{0.0, 0.0, 1600.0, 1000.0};
    const CPlaceRect low{0.0, 0.0, 1000.0, 350.0};
    const CPlaceRect second{1600.0, 23.0, 1280.0, 777.0};
    struct Case {
        const char* what;
        CPlaceRect screen;
        CPlaceRect button;
        double x, y;  // asked for
        double expectX, expectY;
    };
    // The rows fix an order of preference: under the button, above it, to its right, to its left.
    // At the bottom edge 920 + 300 passes 1000, so y is 900 - 300 = 600. On the low screen neither
    // fits, so x becomes 200 + 80 = 280 and y is limited to 350 - 300 = 50. The fractional row
    // rounds away from the button: 899.6 - 300 = 599.6 becomes 599, as 600 would overlap it.
    const Case cases[] = {
        {"mid-screen: under the button", wide, {600.0, 400.0, 80.0, 20.0}, 440.0, 420.0, 440.0, 420.0},
        {"top edge: under", wide, {600.0, 0.0, 80.0, 20.0}, 440.0, 20.0, 440.0, 20.0},
        {"bottom edge: above", wide, {600.0, 900.0, 80.0, 20.0}, 440.0, 920.0, 440.0, 600.0},
        {"right edge: slid left, under", wide, {1550.0, 400.0, 50.0, 20.0}, 1375.0, 420.0, 1200.0, 420.0},
        {"left edge: slid right, under", wide, {0.0, 400.0, 80.0, 20.0}, -160.0, 420.0, 0.0, 420.0},
        {"bottom-right corner: above", wide, {1520.0, 980.0, 80.0, 20.0}, 1360.0, 1000.0, 1200.0, 680.0},
        {"fractional button: whole points beside it", wide, {600.4, 899.6, 53.3, 13.3}, 427.0, 913.0, 427.0, 599.0},
        {"stored far from the button: kept", wide, {600.0, 400.0, 80.0, 20.0}, 100.0, 100.0, 100.0, 100.0},
        {"stored over the button: under it", wide, {600.0, 400.0, 80.0, 20.0}, 500.0, 300.0, 500.0, 420.0},
        {"low screen: right of the button", low, {200.0, 150.0, 80.0, 20.0}, 40.0, 170.0, 280.0, 50.0},
        {"low screen, right edge: left of it", low, {800.0, 150.0, 80.0, 20.0}, 640.0, 170.0, 400.0, 50.0},
        {"second screen's bottom: above", second, {1700.0, 770.0, 80.0, 20.0}, 1540.0, 790.0, 1600.0, 470.0},
        {"screen too small: only on it", {0.0, 0.0, 500.0, 350.0}, {200.0, 100.0, 80.0, 20.0}, 40.0, 120.0, 40.0, 50.0},
    };
    for (const Case& c : cases) {
        double x = c.x, y = c.y;
        placeBesideOpener(c.screen, c.button, 400.0, 300.0, &x, &y);
        EXPECT_EQ(x, c.expectX) << c.what;
        EXPECT_EQ(y, c.expectY) << c.what;
    }
}

TEST(ScreenFind, FirstContaining) {
    const std::vector<CPlaceRect> screens = {
        {0.0, 0.0, 1440.0, 900.0}, {1440.0, 0.0, 1920.0, 1080.0}, {0.0, 0.0, 2000.0, 2000.0}};
    // Addresses are compared because the result points into the vector passed in; it is valid only
    // as long as that vector is alive and unchanged.
    EXPECT_EQ(findScreen(screens, 10.0, 10.0), &screens[0]);  // the overlapping third is later
    // Right and bottom edges are exclusive: x 1440 already belongs to the second screen, and y 900
    // in the next line is no longer on the first.
    EXPECT_EQ(findScreen(screens, 1440.0, 10.0), &screens[1]);
    EXPECT_EQ(findScreen(screens, 100.0, 900.0), &screens[2]);
    EXPECT_EQ(findScreen(screens, -1.0, 10.0), nullptr);
    EXPECT_EQ(findScreen(screens, 2100.0, 1500.0), nullptr);
    EXPECT_EQ(findScreen({}, 0.0, 0.0), nullptr);
}

// The flag decides whether the second argument becomes part of the key. Changing this text would
// leave positions stored under the old key unread.
TEST(StoredPosition, Key) {
    EXPECT_EQ(utf8(storedPositionKey(true, "main", "eq-settings")), "winpos-main-eq-settings");
    EXPECT_EQ(utf8(storedPositionKey(false, "main", "eq-settings")), "winpos-eq-settings");
}

TEST(StoredPosition, Format) {
    struct Case {
        double x, y;
        const char* text;
    };
    // Halves round away from zero, a small negative value gives "0" and not "-0", values beyond
    // int32 stop at its limits, and NaN becomes 0, so the text stays one that parseStoredPosition
    // can read.
    const Case cases[] = {
        {120.0, -40.0, "120 -40"},
        {12.5, -12.5, "13 -13"},
        {2.49, -2.49, "2 -2"},
        {-0.4, 0.4, "0 0"},
        {1e12, -1e12, "2147483647 -2147483648"},
        {std::nan(""), 7.0, "0 7"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(formatStoredPosition(c.x, c.y)), c.text);
}

TEST(StoredPosition, Parse) {
    struct Case {
        const char* value;
        bool ok;
        int32_t x, y;
    };
    // Exactly two whole integers are required. A third value, a fraction, or trailing letters
    // reject the entire text instead of using the part that could be read.
    const Case cases[] = {
        {"12 34", true, 12, 34},
        {"120 -40", true, 120, -40},
        {"12  34", true, 12, 34},  // a run of blanks is one
                                   // separator
        {" 12 34 ", true, 12, 34},
        {"0x10 #20", true, 16, 32},  // integers as CString reads them
        {"12", false, 0, 0},
        {"12 34 56", false, 0, 0},
        {"", false, 0, 0},
        {"   ", false, 0, 0},
        {"12\t34", false, 0, 0},  // only blanks separate
        {"12 abc", false, 0, 0},
        {"1.5 3", false, 0, 0},
        {"- 3", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The -9 markers show that a rejected text leaves both outputs alone, even where the first
        // number alone was valid, as in "12 abc".
        int32_t x = -9, y = -9;
        EXPECT_EQ(parseStoredPosition(c.value, &x, &y), c.ok);
        EXPECT_EQ(x, c.ok ? c.x : -9);
        EXPECT_EQ(y, c.ok ? c.y : -9);
    }
}

TEST(StoredPosition, RoundTrip) {
    int32_t x = 0, y = 0;
    // Fractions are lost when formatting, not when parsing: -1234.6 is stored as -1235 and 987.5
    // as 988, so a stored window can return up to half a point away.
    ASSERT_TRUE(parseStoredPosition(formatStoredPosition(-1234.6, 987.5), &x, &y));
    EXPECT_EQ(x, -1235);
    EXPECT_EQ(y, 988);
}

TEST(PointerWrap, Cases) {
    // Inner rectangle x 70..1370, y 93..830.
    const CPlaceRect screen{0.0, 23.0, 1440.0, 877.0};
    struct Case {
        double x, y;
        bool moves;
        double newX, newY;
    };
    // The inner rectangle lies 70 inside each screen edge, and a pointer outside it is shifted by
    // the inner size, 1300 x 737, rather than set to the opposite border. The overshoot is
    // therefore kept: 1370.5 - 1300 = 70.5 and 92.5 + 737 = 829.5. Each result lies inside the
    // rectangle again, so it does not wrap straight back.
    const Case cases[] = {
        {1400.0, 400.0, true, 100.0, 400.0}, {700.0, 50.0, true, 700.0, 787.0},
        {700.0, 400.0, false, 0.0, 0.0},     {30.0, 400.0, true, 1330.0, 400.0},
        {700.0, 850.0, true, 700.0, 113.0},  {1400.0, 850.0, true, 100.0, 113.0},  // corner: both axes
        {70.0, 93.0, false, 0.0, 0.0},                                             // inner bounds are inside
        {1370.0, 830.0, false, 0.0, 0.0},    {1370.5, 400.0, true, 70.5, 400.0},
        {700.0, 92.5, true, 700.0, 829.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        double nx = -1.0, ny = -1.0;
        EXPECT_EQ(wrapPointer(screen, c.x, c.y, &nx, &ny), c.moves);
        // When one axis wraps, the other output is written too, with its unchanged coordinate;
        // without a wrap neither output is touched.
        EXPECT_EQ(nx, c.moves ? c.newX : -1.0);
        EXPECT_EQ(ny, c.moves ? c.newY : -1.0);
    }
}

/*
 * Works out where windows, popups and the pointer go, as plain arithmetic on rectangles and
 * without touching a window. alignWindow gives the first position from an alignment name;
 * flipPopup, constrainToScreen and placeBesideOpener correct a position against the screen and the
 * opener. Other functions turn a position into stored text and back, or carry the pointer across
 * the screen. The functions share no state, and those returning bool write their outputs only when
 * they return true.
 */
#include "UI/CWindowPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/CErrorTrace.h"
#include "Core/CRounding.h"
#include "UI/CViewAreaEngine.h"

namespace qel {

namespace {

// Placement errors are reported on behalf of the window renderer.
const char* const kWindowPlacementSource = "Sources/UI/CWindowRenderer";

// Distance kept from the screen edges by popups and the pointer.
constexpr double kPopupMargin = 50.0;
constexpr double kWrapMargin = 70.0;

bool isKnownAlignment(const CString& a) {
    static const char* const kNames[] = {
        "bottom", "bottom-center", "bottom-local-center", "center", "center-overlay", "left", "right", "cursor"};
    for (const char* name : kNames)
        if (a.equals(name)) return true;
    return false;
}

}  // namespace

CErrorTrace* alignWindow(const CAlignParams& params, CPlacement* out) {
    *out = CPlacement();
    // The base position is the answer for the cases below that return early, and for an axis
    // without an offset.
    out->x = params.baseX;
    out->y = params.baseY;
    const CString& a = params.alignment;
    if (!isKnownAlignment(a))
        return errorTraceAdd(nullptr, kWindowPlacementSource, __LINE__, CString::empty(),
                             "@qelstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'", a);

    // Handled before the opener is looked at, so it also works for a window without one.
    if (a.equals("cursor")) {
        out->x = params.pointerX + 5.0;
        out->y = params.pointerY + 3.0;
        out->hasX = true;
        out->hasY = true;
        return nullptr;
    }
    if (a.equals("bottom") || !params.hasOpener) return nullptr;
    // Without usable scales the offsets have no meaning: stay at the base.
    if (!(params.openerTotalScale > 0.0) || !(params.pixelScale > 0.0)) return nullptr;

    const CPlaceRect& f = params.opener;
    double qx = 0.0, ax = 0.0, qy = 0.0, ay = 0.0;
    if (a.equals("bottom-center") || a.equals("center")) {
        // The q values are distances in the opener's units, the a values in the new window's own.
        // For "center" with a root of 800 by 600, an opener at 100, 50 sized 80 by 20, a window of
        // 200 by 100 and scales of 1, dx is 300 - 100 = 200 and dy is 230 - 50 = 180.
        qx = params.openerRootWidth / 2.0 - f.x;
        ax = -params.width / 2.0;
    }
    if (a.equals("bottom-local-center")) {
        qx = f.width / 2.0;
        ax = -params.width / 2.0;
    }
    if (a.equals("center")) {
        qy = params.openerRootHeight / 2.0 - (f.y + f.height);
        ay = -params.height / 2.0;
    }
    if (a.equals("center-overlay")) {
        qx = f.width / 2.0;
        ax = -params.width / 2.0;
        qy = f.height / 2.0;
        ay = -params.height / 2.0;
    }
    if (a.equals("left")) {
        qx = -f.x;
        ax = -params.width;
    }
    if (a.equals("right")) qx = params.openerRootWidth - f.x;
    if (a.equals("left") || a.equals("right")) qy = -(f.y + f.height);

    // Converts opener units to the new window's units, so that q and a can be added; pixelScale
    // then turns the sum into an offset from the base.
    const double ratio = params.totalScale / params.openerTotalScale;
    const double dx = qx * ratio + ax;
    const double dy = qy * ratio + ay;
    // An offset of exactly 0 leaves hasX false, as if the alignment had not set that axis.
    if (dx != 0.0) {
        out->x = dx / params.pixelScale + params.baseX;
        out->hasX = true;
    }
    if (dy != 0.0) {
        out->y = dy / params.pixelScale + params.baseY;
        out->hasY = true;
    }
    return nullptr;
}

bool flipPopup(const CFlipParams& params, double* y) {
    if (!(params.openerTotalScale > 0.0)) return false;
    const CPlaceRect& s = params.screen;
    const double h = params.height;
    const double bottomLimit = s.y + s.height - kPopupMargin;
    double c = 0.0;
    bool flip = false;
    if (params.isManualCoords) {
        c = params.baseY;
        flip = c + h > bottomLimit;
    } else {
        c = params.openerY * params.ownVisualScale / params.openerTotalScale;
        // Flips when the popup would pass the lower margin, or when the opener's middle lies in
        // the lower half of its root, even if there is room below.
        flip = params.requestedY + h > bottomLimit ||
               params.openerY + params.openerHeight / 2.0 > params.openerRootHeight / 2.0;
        c += params.content.y;
    }
    // c is where the flipped popup ends at the bottom. On a screen from 0 to 1000 with c at 900
    // and a height of 200, the top lands at 700. Were it above 50, the popup would stay unflipped.
    if (!flip || c - h < s.y + kPopupMargin) return false;
    *y = c - h;
    return true;
}

bool constrainToScreen(const CPlaceRect& screen, const CPlaceRect& content, double* x, double* y) {
    const CPlaceRect& s = screen;
    const CPlaceRect& c = content;
    // Windows above 80 percent of the screen in either direction, or under one unit, are left
    // where they are.
    if (!(c.width <= 0.8 * s.width && c.height <= 0.8 * s.height && c.width >= 1.0 && c.height >= 1.0)) return false;
    const double overRight = c.x + c.width - (s.x + s.width);
    const double overBottom = c.y + c.height - (s.y + s.height);
    // The top edge has to be on the screen, while up to two thirds may hang over the other sides.
    // A window 300 wide on a screen of 1000 stays at x 900, with 200 outside, but at 901 it is
    // pulled in to 700.
    if (c.y >= s.y && overRight <= 2.0 / 3.0 * c.width && overBottom <= 2.0 / 3.0 * c.height &&
        c.x - s.x >= -2.0 / 3.0 * c.width)
        return false;
    const double nx = std::max(s.x, std::min(c.x, s.x + s.width - c.width));
    const double ny = std::max(s.y, std::min(c.y, s.y + s.height - c.height));
    if (areaValuesEqual(nx, c.x) && areaValuesEqual(ny, c.y)) return false;
    *x = nx;
    *y = ny;
    return true;
}

// The lower bound is applied last, so a window larger than the screen lines up with its left or
// top edge and runs over at the far side.
void clampToScreen(const CPlaceRect& screen, double width, double height, double* x, double* y) {
    *x = std::max(screen.x, std::min(*x, screen.x + screen.width - width));
    *y = std::max(screen.y, std::min(*y, screen.y + screen.height - height));
}

namespace {

bool overlaps(const CPlaceRect& a, double x, double y, double width, double height) {
    // Strict comparisons: rectangles that only share an edge do not overlap, so a window may touch
    // the opener.
    return x < a.x + a.width && a.x < x + width && y < a.y + a.height && a.y < y + height;
}

}  // namespace

void placeBesideOpener(const CPlaceRect& screen, const CPlaceRect& opener, double width, double height, double* x,
                       double* y) {
    const CPlaceRect& s = screen;
    double cx = *x, cy = *y;
    clampToScreen(s, width, height, &cx, &cy);
    *x = cx;
    *y = cy;
    if (!overlaps(opener, cx, cy, width, height)) return;
    // Whole positions beside the button's edges, so that rounding never
    // brings the window over it.
    const double below = std::ceil(opener.y + opener.height);
    const double above = std::floor(opener.y) - height;
    const double right = std::ceil(opener.x + opener.width);
    const double left = std::floor(opener.x) - width;
    double ty = opener.y;
    // Only ty matters here; cx was already stored and serves as a scratch value.
    clampToScreen(s, width, height, &cx, &ty);
    const bool fitsAcross = width <= s.width;
    const bool fitsDown = height <= s.height;
    // Tries below, above, right, then left. With a screen of 1000, an opener from 900 to 930 and a
    // height of 200, below would end at 1130, so the window goes to 700. If no side has room, the
    // clamped position stays, overlap included.
    if (fitsAcross && below + height <= s.y + s.height) {
        *y = below;
    } else if (fitsAcross && above >= s.y) {
        *y = above;
    } else if (fitsDown && right + width <= s.x + s.width) {
        *x = right;
        *y = ty;
    } else if (fitsDown && left >= s.x) {
        *x = left;
        *y = ty;
    }
}

// The result points into the vector and lasts only as long as its elements stay put. Where screens
// overlap, the first match wins.
const CPlaceRect* findScreen(const std::vector<CPlaceRect>& screens, double x, double y) {
    for (const CPlaceRect& s : screens)
        if (s.contains(x, y)) return &s;
    return nullptr;
}

CString storedPositionKey(bool hasParent, const CString& parentId, const CString& ownId) {
    // Gives "winpos-main-about" for parent "main" and own id "about", and "winpos-about" without a
    // parent. Positions already stored are found only while this format stays the same.
    CString key("winpos-");
    if (hasParent) {
        key.append(parentId);
        key.appendC("-");
    }
    key.append(ownId);
    return key;
}

CString formatStoredPosition(double x, double y) {
    CString value = CString::fromInt(roundToInt32(x));
    // The single blank is the separator parseStoredPosition splits at, so both must change
    // together.
    value.appendC(" ");
    value.append(CString::fromInt(roundToInt32(y)));
    return value;
}

// Runs of blanks count as one separator and blanks at either end are ignored
// (split without empty parts). Each part must read as an integer by
// CString::toInt (decimal, or hex with "0x", "#" or "$"); a part that does not
// rejects the whole value, so a damaged entry never moves a window to 0.
bool parseStoredPosition(const CString& value, int32_t* x, int32_t* y) {
    CStringArray parts;
    value.split(' ', parts, false, true);
    if (parts.count() != 2) return false;
    bool okX = false, okY = false;
    const int32_t px = parts[0].toInt(0, &okX);
    const int32_t py = parts[1].toInt(0, &okY);
    if (!okX || !okY) return false;
    *x = px;
    *y = py;
    return true;
}

bool wrapPointer(const CPlaceRect& screen, double x, double y, double* newX, double* newY) {
    const CPlaceRect& s = screen;
    const double left = s.x + kWrapMargin;
    const double right = s.x + s.width - kWrapMargin;
    const double top = s.y + kWrapMargin;
    const double bottom = s.y + s.height - kWrapMargin;
    // The limits themselves count as inside, so a pointer resting exactly on a margin is not
    // moved.
    if (x >= left && x <= right && y >= top && y <= bottom) return false;

    // The shift is the width between the margins. On a screen from 0 to 1000 the limits are 70 and
    // 930: x 940 becomes 80, and x 60 becomes 920 in the next step. The overshoot is kept, so the
    // pointer lands inside the far margin and does not wrap straight back.
    double wx = x > right ? x - s.width + 2.0 * kWrapMargin : x;
    if (wx < left) wx += s.width - 2.0 * kWrapMargin;

    // Each axis wraps on its own; a y within its limits is returned unchanged when only x has
    // left.
    double wy = y;
    if (y > bottom) {
        wy = y + 2.0 * kWrapMargin - s.height;
        if (wy < top) wy += s.height - 2.0 * kWrapMargin;
    } else if (y < top) {
        wy = y + s.height - 2.0 * kWrapMargin;
    }
    *newX = wx;
    *newY = wy;
    return true;
}

}  // namespace qel

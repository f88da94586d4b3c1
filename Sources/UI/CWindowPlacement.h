// The placement rules of windows as plain computations: where a window opens
// against the view that opened it, flipping a popup above its opener,
// keeping a window on its screen, stored positions and the pointer's
// wrap-around at the screen edges. Positions are in points, y down from the
// top of the screen; view areas in device pixels. The window renderer feeds
// them its state and applies the results.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/CString.h"

namespace qel {

class CErrorTrace;

struct CPlaceRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// A new position: each coordinate that the rule set (and only those).
struct CPlacement {
    double x = 0.0;
    double y = 0.0;
    bool hasX = false;
    bool hasY = false;
};

// The alignment step of a window that opens.
struct CAlignParams {
    CString alignment;   // "window-alignment"
    double baseX = 0.0;  // "window-x", "window-y"
    double baseY = 0.0;
    double width = 0.0;  // own root view, pixels
    double height = 0.0;
    double pixelScale = 1.0;  // own e
    double totalScale = 1.0;  // own T
    double pointerX = 0.0;    // the shared pointer position
    double pointerY = 0.0;
    bool hasOpener = false;  // the view named by "opener" exists
    CPlaceRect opener;       // its area in its window, pixels
    double openerRootWidth = 0.0;
    double openerRootHeight = 0.0;
    double openerTotalScale = 1.0;
};

// Checks the alignment and places the window against its opener: "cursor"
// at the pointer plus (5, 3) (both set); the others from the base position,
// setting a coordinate only when its offset is not 0. Fails with "Invalid
// window alignment '<value>'" for a value it does not know, the empty one
// included. `out` starts at the base position, nothing set.
[[nodiscard]] CErrorTrace* alignWindow(const CAlignParams& params, CPlacement* out);

// A bottom-aligned popup that would pass the bottom of the screen opens above
// its opener view.
struct CFlipParams {
    bool isManualCoords = false;  // "is-manual-coords"
    double baseY = 0.0;           // "window-y"
    double requestedY = 0.0;
    double height = 0.0;   // own height, points
    CPlaceRect screen;     // visible area of the opener window's screen
    CPlaceRect content;    // the opener window's content on the screen
    double openerY = 0.0;  // opener view's area in its window, pixels
    double openerHeight = 0.0;
    double openerRootHeight = 0.0;
    double openerTotalScale = 1.0;
    double ownVisualScale = 1.0;  // own T / e
};

// The flipped y, or false when the popup stays where it is.
bool flipPopup(const CFlipParams& params, double* y);

// Keeps a window's content (`content`, on the screen) on its screen's visible
// area: false when it may stay; else the clamped top-left.
bool constrainToScreen(const CPlaceRect& screen, const CPlaceRect& content, double* x, double* y);

// The top-left that keeps a window of `width` x `height` points inside
// `screen`, starting from (x, y).
void clampToScreen(const CPlaceRect& screen, double width, double height, double* x, double* y);

// Keeps an own window of `width` x `height` points, asked for at (x, y), on
// `screen` and clear of the button that opened it (`opener`, on the screen):
// kept where it is when it fits there; else below the button, above it, to
// its right or to its left, the first place that fits the screen, the other
// coordinate kept as near as the screen allows; on a screen too small for
// all of them, only kept on the screen.
void placeBesideOpener(const CPlaceRect& screen, const CPlaceRect& opener, double width, double height, double* x,
                       double* y);

// The first screen holding the point, or null.
const CPlaceRect* findScreen(const std::vector<CPlaceRect>& screens, double x, double y);

// "winpos-" + [parentId "-"] + ownId; the parent part only when `hasParent`.
CString storedPositionKey(bool hasParent, const CString& parentId, const CString& ownId);
// "x y", each rounded half away from zero.
CString formatStoredPosition(double x, double y);
// The two integers of a stored value; false unless it splits at blanks into
// exactly two parts.
bool parseStoredPosition(const CString& value, int32_t* x, int32_t* y);

// Where the pointer at (x, y) goes when it comes within 70 points of an edge
// of `screen` during an endless drag; false (and nothing written) while it
// stays inside.
bool wrapPointer(const CPlaceRect& screen, double x, double y, double* newX, double* newY);

}  // namespace qel

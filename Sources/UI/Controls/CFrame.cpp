/*
 * Builds a frame from a grid of image pieces: init reads the attributes and reserves a clip
 * rectangle per grid cell, prepareDraw turns sizes into rectangles and image origins, and draw
 * paints from what was left there. View updates and caption changes only set isLayoutNeeded, so
 * several of them before one drawing cost a single layout. layoutPieces has to run before
 * alignPieces, because the origins start from the clip rectangles it writes. Without borders or
 * corners the grid stays unused and the view gets one plain fill.
 */
#include "UI/Controls/CFrame.h"

#include <algorithm>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"

namespace qel {

namespace {

// Rectangles narrower or lower than this are not laid out.
constexpr double kMinPieceSize = 0.1;
// Gap on each side of the caption in the top edge, interface units.
constexpr double kCaptionGap = 5.0;

// Indexed by column first, then row. -1 marks cells without an image; the caption-right column
// reuses the top edge frame because it continues the same edge.
constexpr int32_t kFrames[CFrame::kColumns][CFrame::kRows] = {
    {CFrame::kFrameTopLeft, CFrame::kFrameLeft, CFrame::kFrameBottomLeft},
    {CFrame::kFrameTop, CFrame::kFrameCenter, CFrame::kFrameBottom},
    {CFrame::kFrameTopRight, CFrame::kFrameRight, CFrame::kFrameBottomRight},
    {CFrame::kFrameTop, -1, -1},
};

bool isCorner(int32_t column, int32_t row) {
    return (column == CFrame::kLeft || column == CFrame::kRight) && (row == CFrame::kTop || row == CFrame::kBottom);
}

// The rectangle itself when both sides exceed kMinPieceSize, else the empty one.
CViewRect pieceRect(double x, double y, double width, double height) {
    // A negative or NaN side fails these comparisons too, so callers may pass the plain result of
    // a subtraction.
    if (width > kMinPieceSize && height > kMinPieceSize) return CViewRect{x, y, width, height};
    return CViewRect{0.0, 0.0, 0.0, 0.0};
}

}  // namespace

CFrame::~CFrame() {
    for (auto& column : pieceImages)
        for (CViewImageSlot& slot : column) releaseImageSlot(slot);
}

int32_t CFrame::pieceFrame(int32_t column, int32_t row) {
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return -1;
    return kFrames[column][row];
}

CErrorTrace* CFrame::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());

    captionTarget.init(this, CString(), CString(), nullptr, CString("path-caption"));
    // The caption's "title-changed" arrives here as "caption-changed", which registerHandlers
    // binds to onCaptionChanged.
    captionTarget.listen(CString("title-changed"), CString("caption-changed"));

    hasBorders = getAttrBool("has-borders");
    hasCenter = getAttrBool("has-center");
    hasCornersOnly = getAttrBool("has-corners-only");
    isFixedFrame = getAttrBool("is-fixed-frame");
    isIgnoreColorOpacity = getAttrBool("is-ignore-color-opacity");
    isTexturedBackground = getAttrBool("is-textured-background");
    texturedBackgroundOffsetX = getAttrInt("textured-background-offset-x");

    // Must follow the attribute reads, as hasPieces depends on two of them. Without pieces the
    // indices keep their initial 0.
    if (hasPieces()) {
        for (int32_t c = 0; c < kColumns; ++c)
            for (int32_t r = 0; r < kRows; ++r) pieceAreas[c][r] = addClipRect();
    }

    // Layers of colour slot 1 take the second layer's colour (an absolute name).
    const CString second = getAttrString("second-layer-color");
    if (!second.isEmpty() && colors && !sharesColors) {
        CString absolute("/");
        absolute.append(second);
        colors->setSlotName(0, CString());
        colors->setSlotName(1, absolute);
    }
    return nullptr;
}

CErrorTrace* CFrame::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    isLayoutNeeded = true;
    return nullptr;
}

CErrorTrace* CFrame::onCaptionChanged() {
    isLayoutNeeded = true;
    requestRedraw();
    return nullptr;
}

void CFrame::layoutPieces() {
    // Cleared first, so that each early return below leaves draw without pieces to paint.
    isLayoutValid = false;
    if (!area) return;
    const CViewRect& total = area->totalRect;
    const CViewRect& clip = area->clipRect;
    const double W = isFixedFrame ? clip.width : total.width;
    const double H = isFixedFrame ? clip.height : total.height;
    // Written as negated comparisons so that a NaN size is rejected as well.
    if (!(W >= kMinPieceSize) || !(H >= kMinPieceSize)) return;

    int32_t w4 = 0, h4 = 0, w5 = 0, h5 = 0, w6 = 0, h6 = 0, w7 = 0, h7 = 0;
    getImageFrameSize(kFrameBottomLeft, true, &w4, &h4, true);
    getImageFrameSize(kFrameBottomRight, true, &w5, &h5, true);
    getImageFrameSize(kFrameTopLeft, true, &w6, &h6, true);
    getImageFrameSize(kFrameTopRight, true, &w7, &h7, true);
    // A border column is as wide as the wider of its two corners, and a border row as high as the
    // higher one, so the edges between them line up.
    double left = std::max(w6, w4);
    double right = std::max(w5, w7);
    double top = std::max(h6, h7);
    double bottom = std::max(h5, h4);
    // Corners larger than the view share the shortage.
    if (left + right > W) {
        // Corners of 10 and 10 in a width of 16 are 4 too wide, so each loses 2 and becomes 8. The
        // middle column is then 0 wide and pieceRect makes it empty.
        const double excess = (left + right - W) * 0.5;
        left -= excess;
        right -= excess;
    }
    if (top + bottom > H) {
        const double excess = (top + bottom - H) * 0.5;
        top -= excess;
        bottom -= excess;
    }

    const double xs[3] = {0.0, left, W - right};
    const double widths[3] = {left, W - left - right, right};
    const double ys[3] = {0.0, top, H - bottom};
    const double heights[3] = {top, H - top - bottom, bottom};
    CViewRect rects[kColumns][kRows];
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < kRows; ++r) rects[c][r] = pieceRect(xs[c], ys[r], widths[c], heights[r]);
    // Tested before the caption splits the top edge; only the size of the corner counts.
    isLayoutValid = !viewRectIsEmpty(rects[kLeft][kTop]);

    // A fixed frame follows the visible part of the view.
    if (isFixedFrame) {
        // The rectangles are relative to the view's total area, so the offset of the visible part
        // moves them onto it.
        const double dx = clip.x - total.x, dy = clip.y - total.y;
        for (int32_t c = 0; c < 3; ++c)
            for (CViewRect& rect : rects[c]) {
                rect.x += dx;
                rect.y += dy;
            }
    }

    // The caption opens a gap in the top edge, centred over the caption's width.
    CViewRect& topEdge = rects[kMiddle][kTop];
    CViewRect& captionRight = rects[kCaptionRight][kTop];
    captionRight = CViewRect{0.0, 0.0, 0.0, 0.0};
    CView* caption = captionTarget.resolve();
    if (caption && !caption->getAttrString("title").isEmpty()) {
        const double gap = kCaptionGap * area->totalScale();
        const double captionWidth = caption->area ? caption->area->totalRect.width : 0.0;
        // With a top edge of 200, a caption of 60 and a gap of 5, w is 100 - 30 - 5 = 65. The
        // right part starts at 65 + 60 + 10 = 135 and ends at 200.
        const double w = topEdge.width * 0.5 - captionWidth * 0.5 - gap;
        // The right part has to be computed first: topEdge is a reference and the next line
        // overwrites its width. A caption too wide for the edge makes w negative, and both parts
        // become empty.
        captionRight = pieceRect(topEdge.x + w + captionWidth + 2.0 * gap, topEdge.y, w, topEdge.height);
        topEdge = pieceRect(topEdge.x, topEdge.y, w, topEdge.height);
    }

    // Index 0 means no rectangle was added, and index 1 is the one draw fills for a borderless
    // view, so neither is touched.
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r)
            if (pieceAreas[c][r] >= 2) clipRect(pieceAreas[c][r], rects[c][r]);
}

void CFrame::alignPieces() {
    const double scale = area ? area->totalScale() : 1.0;
    const int32_t shift = roundToInt32(texturedBackgroundOffsetX * scale);
    for (int32_t c = 0; c < kColumns; ++c) {
        for (int32_t r = 0; r < kRows; ++r) {
            const int32_t frame = kFrames[c][r];
            if (frame < 0 || pieceAreas[c][r] < 2) continue;
            // An untextured centre is a colour fill and needs no image origin.
            if (frame == kFrameCenter && !isTexturedBackground) continue;
            if (hasCornersOnly && !isCorner(c, r)) continue;
            const CViewClipRect* rect = clipRects[pieceAreas[c][r]];
            CPoint& origin = pieceOrigins[c][r];
            // The requested corner of the clip rectangle is only the starting value;
            // getAlignedImageCoords adjusts it in place.
            origin.x = rect->requestedX;
            origin.y = rect->requestedY;
            getAlignedImageCoords(frame, true, c == kRight ? 1 : -1, r == kBottom ? 1 : -1, pieceAreas[c][r], &origin.x,
                                  &origin.y);
            // Applied after the alignment, to the whole middle column and the caption-right part,
            // so the top and bottom edges shift together with the centre texture.
            if (c == kMiddle || c == kCaptionRight) origin.x += shift;
        }
    }
}

void CFrame::takeCenterColor() {
    const CColorRamp* color = nullptr;
    int32_t shade = 0;
    getFrameColor(kFrameBottomRight, true, &color, &shade);
    centerColor = color;
    centerShade = shade;
}

bool CFrame::prepareDraw() {
    if (!hasPieces()) {
        takeCenterColor();
        return centerColor != nullptr;
    }
    if (isLayoutNeeded) {
        // alignPieces reads the clip rectangles that layoutPieces has just set, so the two calls
        // cannot be swapped.
        isLayoutNeeded = false;
        layoutPieces();
        alignPieces();
    }
    if (!isLayoutValid) return true;

    // A null centerColor tells draw to leave out the fill, as a textured centre is painted from
    // its image.
    if (hasCenter && !isTexturedBackground)
        takeCenterColor();
    else
        centerColor = nullptr;

    for (int32_t c = 0; c < kColumns; ++c) {
        for (int32_t r = 0; r < kRows; ++r) {
            const int32_t frame = kFrames[c][r];
            if (frame < 0 || (frame == kFrameCenter && !isTexturedBackground)) continue;
            setImageSlotFromRange(pieceImages[c][r], frame, true, isIgnoreColorOpacity, nullptr, 1.0);
        }
    }
    return true;
}

void CFrame::draw(CRenderSector* sector) {
    if (!hasPieces()) {
        // Rectangle 1 is used here because a borderless frame added no piece rectangles.
        if (centerColor) fillClipRect(sector, 1, centerColor, centerShade);
        return;
    }
    if (!isLayoutValid) return;
    // The fill goes first, so the pieces are painted over it.
    if (centerColor) fillClipRect(sector, pieceAreas[kMiddle][kMiddleRow], centerColor, centerShade);
    for (int32_t c = 0; c < kColumns; ++c) {
        for (int32_t r = 0; r < kRows; ++r) {
            const int32_t frame = kFrames[c][r];
            if (frame < 0 || (frame == kFrameCenter && !isTexturedBackground)) continue;
            if (hasCornersOnly && !isCorner(c, r)) continue;
            const CPoint& origin = pieceOrigins[c][r];
            // The two flags choose the tiling directions: the top and bottom edges repeat
            // horizontally, the side edges vertically, the centre both ways and the corners not at
            // all.
            drawImageSlot(sector, pieceImages[c][r], origin.x, origin.y, pieceAreas[c][r],
                          c == kMiddle || c == kCaptionRight, r == kMiddleRow);
        }
    }
}

void CFrame::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_EVENT(info, CFrame, "caption-changed", onCaptionChanged);
}

}  // namespace qel

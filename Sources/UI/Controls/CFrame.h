// The framed view ("ui:frame-base", "ui:shadow"): paints a frame around its
// area from nine frames of its image set (corners, edges, centre), edges and
// centre tiled, with an optional gap in the top edge for a caption view, a
// colour or texture in the centre, only the corners, or, without borders, a
// plain coloured panel. Base of buttons and draggable windows. Main thread
// only, except draw (pooled workers, one sector each, reading what
// prepareDraw left).
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CFrame : public CView {
public:
    // The piece grid: columns left, middle, right and the top edge right of
    // the caption (top row only); rows top, middle, bottom.
    static constexpr int32_t kColumns = 4;
    static constexpr int32_t kRows = 3;
    static constexpr int32_t kLeft = 0;
    static constexpr int32_t kMiddle = 1;
    static constexpr int32_t kRight = 2;
    static constexpr int32_t kCaptionRight = 3;
    static constexpr int32_t kTop = 0;
    static constexpr int32_t kMiddleRow = 1;
    static constexpr int32_t kBottom = 2;

    // Frames of the image set per piece, before the state's range offset.
    static constexpr int32_t kFrameTopLeft = 6;
    static constexpr int32_t kFrameTop = 3;
    static constexpr int32_t kFrameTopRight = 7;
    static constexpr int32_t kFrameLeft = 1;
    static constexpr int32_t kFrameCenter = 8;
    static constexpr int32_t kFrameRight = 2;
    static constexpr int32_t kFrameBottomLeft = 4;
    static constexpr int32_t kFrameBottom = 0;
    static constexpr int32_t kFrameBottomRight = 5;

    struct CPoint {
        int32_t x = 0;
        int32_t y = 0;
    };

    CFrame() = default;
    // Gives the prepared pieces back to the pool; the caption reference
    // unbinds itself.
    ~CFrame() override;

    // Reads the frame's attributes (once), binds the caption view and adds
    // the twelve piece rectangles.
    [[nodiscard]] CErrorTrace* init() override;
    // The base update, then a new layout before the next drawing.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // The centre fill and the pieces, or the whole view's fill without borders.
    void draw(CRenderSector* sector) override;
    // Lays out when needed and prepares the centre colour and the pieces;
    // false for a borderless frame without a fill colour.
    bool prepareDraw() override;

    // "caption-changed": lays out again and redraws. Never fails.
    [[nodiscard]] virtual CErrorTrace* onCaptionChanged();
    // The piece rectangles, from the view's size and the corner frames.
    virtual void layoutPieces();
    // The aligned origins of the piece images inside their rectangles.
    virtual void alignPieces();

    // Frame index of a grid position; -1 for the caption-right column's
    // middle and bottom rows.
    static int32_t pieceFrame(int32_t column, int32_t row);

    // A plain view's bindings, then "caption-changed".
    static void registerHandlers(CClassInfo* info);

    CTarget<CView*> captionTarget;            // "path-caption"
    const CColorRamp* centerColor = nullptr;  // fill of the centre; null: none
    int32_t centerShade = 0;                  // ramp entry of centerColor
    CViewImageSlot pieceImages[kColumns][kRows];
    int32_t pieceAreas[kColumns][kRows] = {};  // clip rectangle per piece; 0 without borders
    CPoint pieceOrigins[kColumns][kRows];      // window pixels
    bool hasBorders = true;
    bool hasCenter = true;
    bool hasCornersOnly = false;
    bool isFixedFrame = false;
    bool isLayoutValid = false;  // the last layout gave a non-empty top-left corner
    bool isIgnoreColorOpacity = false;
    bool isTexturedBackground = false;
    bool isLayoutNeeded = true;
    int32_t texturedBackgroundOffsetX = 0;  // unscaled pixels

protected:
    // Whether the pieces are laid out and drawn (borders or corners).
    bool hasPieces() const { return hasBorders || hasCornersOnly; }
    // Centre colour and shade from frame 5 of the current range.
    void takeCenterColor();
};

}  // namespace qel

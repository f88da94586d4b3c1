// The plain image view ("ui:picture"): frame 0 of the view's current image-set
// range, aligned in its own area or in another view's, optionally inside a
// cropped rectangle and tiled across it. Publishes the frame's size as its
// compact size on the layout's idle pass. It adds no attribute or event of
// its own (registered with a plain view's handlers). Main thread only, except
// draw.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CPicture : public CView {
public:
    CPicture() = default;
    // Gives the frame's entries back to the pool; the target unbinds itself.
    ~CPicture() override;

    // Alignment, target, crop and tiling, read once.
    [[nodiscard]] CErrorTrace* init() override;
    // Places the crop rectangle and computes imageX / imageY.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // Draws the prepared frame at the aligned point, clipped to rectSlot.
    void draw(CRenderSector* sector) override;
    // Loads frame 0 of the current range into `frame`; always true.
    bool prepareDraw() override;
    // Sets "compact-width" and "compact-height" to the frame's unscaled size.
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override;

    int32_t imageX = 0;  // window pixels
    int32_t imageY = 0;
    CTarget<CView*> alignmentTarget;  // "pic-alignment-target"
    int32_t alignH = 0;               // -1 left, 0 centre, 1 right
    int32_t alignV = 0;               // -1 top, 0 centre, 1 bottom
    double cropBottom = 0.0;          // device pixels
    double cropLeft = 0.0;
    double cropRight = 0.0;
    double cropTop = 0.0;
    CViewImageSlot frame;
    bool hasCrop = false;
    bool isTilingX = false;
    bool isTilingY = false;
    int32_t rectSlot = 0;  // clip rectangle of the drawing: 1, or the crop's own
};

}  // namespace qel

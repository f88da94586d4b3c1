#include "UI/Controls/CPicture.h"

namespace qel {

CPicture::~CPicture() { releaseImageSlot(frame); }

CErrorTrace* CPicture::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());

    const CString h = getAttrString("pic-alignment-h");
    alignH = h.equals("center") ? 0 : h.equals("right") ? 1 : -1;
    const CString v = getAttrString("pic-alignment-v");
    alignV = v.equals("center") ? 0 : v.equals("bottom") ? 1 : -1;

    // A name that finds nothing is not reported: the picture aligns in its own area.
    alignmentTarget.init(this, CString(), CString(), nullptr, CString("pic-alignment-target"));

    cropBottom = cropLeft = cropRight = cropTop = 0.0;
    // Only the exact text "0" means no crop; absent or empty crops by zero.
    const CString crop = getAttrString("crop");
    hasCrop = !crop.equals("0");
    isTilingX = getAttrBool("is-tiling-x");
    isTilingY = getAttrBool("is-tiling-y");

    if (hasCrop) {
        // Not rounded: the crop rectangle is snapped when it is placed.
        parseBorder(crop, &cropLeft, &cropTop, &cropRight, &cropBottom, false, true);
        rectSlot = addClipRect();
    } else {
        rectSlot = 1;
    }
    return nullptr;
}

CErrorTrace* CPicture::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());

    if (hasCrop)
        clipRect(rectSlot,
                 CViewRect{cropLeft, cropTop, total.width - cropLeft - cropRight, total.height - cropTop - cropBottom});

    // A target aligns its own frame 0 in its own area; the picture's crop
    // slot means nothing to it.
    if (CView* target = alignmentTarget.resolve())
        target->getAlignedImageCoords(0, true, alignH, alignV, 1, &imageX, &imageY);
    else
        getAlignedImageCoords(0, true, alignH, alignV, rectSlot, &imageX, &imageY);
    return nullptr;
}

void CPicture::draw(CRenderSector* sector) {
    drawImageSlot(sector, frame, imageX, imageY, rectSlot, isTilingX, isTilingY);
}

bool CPicture::prepareDraw() {
    setImageSlotFromRange(frame, 0, true, false, nullptr, 1.0);
    return true;
}

CErrorTrace* CPicture::handleIdleUpdate() {
    int32_t width = 0, height = 0;
    getImageFrameSize(0, true, &width, &height, false);
    if (CErrorTrace* e = setAttrInt(CString("compact-width"), width, true)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = setAttrInt(CString("compact-height"), height, true)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel

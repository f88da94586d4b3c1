/*
 * Saves a picture in two steps: the save event copies the source view's pixels into m_image and
 * opens a file dialog, and the dialog's answer writes that image to disk. Since the pixels are
 * taken when the save is requested, whatever the window draws while the dialog is open does not
 * reach the file. m_savePending links the steps: it is set once the dialog was shown and cleared
 * when an answer is accepted or a new save begins. An image of width or height 0 stands for
 * "nothing captured" throughout.
 */
#include "UI/CSnapshotSaver.h"

#include <algorithm>
#include <cstring>

#include "Core/CRounding.h"
#include "UI/CFileDialog.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"

namespace qel {

CSnapshotSaver::~CSnapshotSaver() { m_sourceView.reset(); }

CErrorTrace* CSnapshotSaver::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    m_sourceView.init(this, CString(), CString(), nullptr, CString("source-view"));
    listenObject(getFullName(), CString("on-png-save"), CString("perform-png-save"));
    return nullptr;
}

bool CSnapshotSaver::captureSourceView() {
    // Emptied before anything can fail, so that a missing source view never leaves the picture of
    // an earlier capture behind.
    m_image.destroy();
    m_image.width = m_image.height = m_image.rowStride = 0;
    CView* source = m_sourceView.resolve();
    CView* sourceRoot = source ? source->rootViewOf() : nullptr;
    const CSectorMap* map = sourceRoot ? sourceRoot->sectorMap : nullptr;
    if (!source || !source->area || !map) return false;
    const CViewRect c = source->area->clipRect;
    const int32_t cw = map->cellWidth, ch = map->cellHeight;
    int32_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    map->sectorRange(c, &c0, &c1, &r0, &r1);

    // The cells of the range side by side, 3 bytes per pixel.
    const int32_t stagingWidth = c1 >= c0 ? (c1 - c0 + 1) * cw : 0;
    const int32_t stagingHeight = r1 >= r0 ? (r1 - r0 + 1) * ch : 0;
    CImageBytes staging;
    // Running out of memory still returns true, because the source view was found; the image stays
    // empty and the answer to the dialog then reports it.
    if (!staging.resize(int64_t(stagingWidth) * 3 * stagingHeight)) return true;
    // Cells without a sector or bitmap are skipped below, so their pixels stay 0, which is black.
    if (staging.size() > 0) std::memset(staging.data(), 0, static_cast<size_t>(staging.size()));
    for (int32_t row = r0; row <= r1; ++row) {
        for (int32_t column = c0; column <= c1; ++column) {
            const CRenderSector* sector = map->sectorAt(column, row);
            if (!sector || !sector->blitter.pixels) continue;
            const CLinearBitmap& bitmap = sector->blitter;
            // A bitmap may differ in size from its cell; the smaller of the two keeps the copy
            // inside the cell's own place in the staging buffer.
            const int32_t w = std::min(bitmap.width, cw), h = std::min(bitmap.height, ch);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* from = bitmap.pixels + int64_t(y) * bitmap.width * 4;
                uint8_t* to = staging.data() + (int64_t((row - r0) * ch + y) * stagingWidth + (column - c0) * cw) * 3;
                for (int32_t x = 0; x < w; ++x, from += 4, to += 3) std::memcpy(to, from, 3);
            }
        }
    }

    // The crop attributes are in interface units and the clip rectangle in pixels, hence the
    // scale.
    const double scale = rootViewOf() && rootViewOf()->area ? rootViewOf()->area->totalScale() : 1.0;
    int32_t width = static_cast<int32_t>(roundHalfAway(c.width - getAttrDouble("crop-right") * scale));
    int32_t height = static_cast<int32_t>(roundHalfAway(c.height - getAttrDouble("crop-bottom") * scale));
    // The copy stays within the captured cells.
    const int32_t startX = static_cast<int32_t>(roundHalfAway(c.x)) - c0 * cw;
    const int32_t startY = static_cast<int32_t>(roundHalfAway(c.y)) - r0 * ch;
    // A negative start would read in front of the staging buffer, so such a clip gives an empty
    // image. Otherwise, a clip at x = 300 in column 1 starts at 300 - 256 = 44, and of 512 staged
    // pixels at most 468 can be copied.
    if (startX < 0 || startY < 0) width = height = 0;
    width = std::max(0, std::min(width, stagingWidth - startX));
    height = std::max(0, std::min(height, stagingHeight - startY));

    m_image.width = width;
    m_image.height = height;
    m_image.channels = 3;
    m_image.bytesPerChannel = 1;
    m_image.rowStride = width * 3;
    if (width == 0 || height == 0 || !m_image.pixels.resize(int64_t(width) * 3 * height)) {
        m_image.width = m_image.height = m_image.rowStride = 0;
        return true;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(m_image.pixels.data() + int64_t(y) * width * 3,
                    staging.data() + (int64_t(startY + y) * stagingWidth + startX) * 3, size_t(width) * 3);
    return true;
}

CErrorTrace* CSnapshotSaver::onSaveSnapshot() {
    // Cleared first, so that a failed capture or a dialog that does not open leaves no earlier
    // request waiting.
    m_savePending = false;
    if (!captureSourceView())
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CSnapshotSaver_onSaveSnapshot_NoSource Source view not found.");
    CFileDialogRequest request;
    request.mode = 1;
    request.folder = ".";
    request.fileTypes.findOrInsert(CString("png"))->value = "PNG image file";
    request.resultEvent = "on-png-save";
    if (CErrorTrace* e = CFileDialog::instance().show(this, request)) return QEL_PASS_OBJ(e, getFullName());
    m_savePending = true;
    return nullptr;
}

CErrorTrace* CSnapshotSaver::onPerformPngSave(CAttrMap* attrs) {
    // Null attributes make this false, which ends the call below before `attrs` is used for the
    // file name.
    const bool fromDialog =
        attrs && attrs->getString("sender") == getFullName() && attrs->getString("event-name").equals("on-png-save");
    if (!m_savePending || !fromDialog)
        return QEL_ERROR_OBJ(
            getFullName(),
            "@qelstr_CSnapshotSaver_onPerformPngSave_NotAsked No save dialog of this view asked for it.");
    // One dialog allows one write: the request is used up even if the image turns out empty or the
    // file cannot be written.
    m_savePending = false;
    if (m_image.width <= 0 || m_image.height <= 0)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CSnapshotSaver_onPerformPngSave_Empty The view shows nothing to save.");
    m_image.fileName = attrs->getString("path").concat(attrs->getString("filename"));
    return QEL_PASS_OBJ(m_image.savePNG(), getFullName());
}

}  // namespace qel

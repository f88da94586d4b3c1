// The snapshot saver ("ui:snapshot-saver"): a view that draws nothing and
// saves what another view ("source-view") shows as a PNG file. "save-snapshot"
// copies the pixels under the source view's clip rectangle out of the
// window's sector bitmaps ("crop-right" and "crop-bottom" interface units
// cut off) and asks for a file name with a save dialog; the dialog's answer
// ("on-png-save" under the saver's name, "perform-png-save" here) writes
// them. Main thread.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"
#include "Utils/Classes/CImageFile.h"

namespace qel {

class CSnapshotSaver : public CView {
public:
    CSnapshotSaver() = default;
    ~CSnapshotSaver() override;

    [[nodiscard]] CErrorTrace* init() override;

    // Writes the captured image to "path" + "filename"; only in answer to
    // this saver's own dialog, and never an empty image.
    [[nodiscard]] virtual CErrorTrace* onPerformPngSave(CAttrMap* attrs);
    // Captures the source view and opens the save dialog; a source view that
    // cannot be found is an error and opens nothing.
    [[nodiscard]] virtual CErrorTrace* onSaveSnapshot();

    // Copies the source view's pixels into the image; false when the source
    // view cannot be found (the image is emptied then).
    bool captureSourceView();

    const CImageFile& getImage() const { return m_image; }
    bool isSavePending() const { return m_savePending; }

    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CSnapshotSaver, "perform-png-save", onPerformPngSave);
        QEL_BIND_EVENT(info, CSnapshotSaver, "save-snapshot", onSaveSnapshot);
    }

private:
    CImageFile m_image;
    CTarget<CView*> m_sourceView;
    bool m_savePending = false;  // a save dialog of this saver is open
};

}  // namespace qel

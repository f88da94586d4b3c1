// The static spectrum editor ("ui:specstatic-editor"): a draggable window
// over the five static spectrum slots, whose contents and marks live in UI
// params of the audio side. Matching turns the slots marked 'Apply To'
// ("source") and 'Reference' ("target") into control points of an EQ curve
// parameter as one undo step ("match-spectrums"); "mask-spectrums" runs only
// the preparation of the two curves and its checks. The CSV export of a
// spectrum is shared with the spectrum files. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CUndoCollector.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CWinDrag.h"

namespace qel {

class CAudioInterfaceClient;
class CAudioVizDataSpectrum;
class CAttrMap;
class CSpectrum;
class CSpectrumContainer;
class CSpectrumCurve;
class CUIParam;

class CSpectrumStaticEditor : public CWinDrag, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    static constexpr int32_t kSlotCount = 5;
    // Match points: without a count, and the bounds any count is held to.
    static constexpr int32_t kDefaultMatchPoints = 30;
    static constexpr int32_t kMinMatchPoints = 2;
    static constexpr int32_t kMaxMatchPoints = 1000;
    static constexpr int32_t kEqCurveCount = 5;

    // The registered UI params, in registration order.
    enum Param : int32_t {
        kData,
        kEnable,
        kName,
        kSource,
        kTarget,
        kAvgTime,
        kBlockSize,
        kWindow,
        kOverlap,
        kType,
        kGroupNames,
        kHostTrackName,
        kInstanceName,
        kCurveEq,
        kMatchPoints = kCurveEq + kEqCurveCount,
        kParamCount
    };

    // One control point of a match: frequency in Hz, gain as a linear factor.
    struct CMatchPoint {
        double frequency = 0.0;
        double gain = 1.0;
    };

    CSpectrumStaticEditor();
    ~CSpectrumStaticEditor() override;

    // The window's set-up, the references and the UI params.
    [[nodiscard]] CErrorTrace* init() override;
    // The children, then the five slot summaries.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // A new data element refreshes the five slot summaries.
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override;
    // Waits while a file is being analysed: the window closes once the load
    // has returned.
    [[nodiscard]] CErrorTrace* onCloseWindow() override;
    // Marks the torn-down record, then leaves the tree.
    void detachAll() override;

    // --- slot handlers ("slot-index" names the slot)
    // The open dialog; its answer comes back as "on-spectrum-load".
    [[nodiscard]] virtual CErrorTrace* onLoadSnapshot(CAttrMap* attrs);
    // A spectrum file, a CSV table or a sound file ("path", "filename") into
    // the slot as the undo step "Static spectrum load".
    [[nodiscard]] virtual CErrorTrace* onPerformSpectrumLoad(CAttrMap* attrs);
    // The slot as a spectrum file or a CSV table ("path", "filename").
    [[nodiscard]] virtual CErrorTrace* onPerformSpectrumSave(CAttrMap* attrs);
    // Predefined shape "index" named "text" into slot "button-index".
    [[nodiscard]] virtual CErrorTrace* onPredefSnapshot(CAttrMap* attrs);
    // Empties the slot (the parameter's own undo step).
    [[nodiscard]] virtual CErrorTrace* onResetSnapshot(CAttrMap* attrs);
    // The save dialog with the suggested name; answered by "on-spectrum-save".
    [[nodiscard]] virtual CErrorTrace* onSaveSnapshot(CAttrMap* attrs);
    // The live (or, with "is-second", the secondary) spectrum into the slot.
    [[nodiscard]] virtual CErrorTrace* onTakeSnapshot(CAttrMap* attrs);

    // The slot's row: "is-inactive", and the summary text from "info-format".
    [[nodiscard]] CErrorTrace* updateSlotInfo(int32_t slot);
    // The slot's name, or an empty text without a record.
    CString makeSnapshotFileName(int32_t slot);
    // The summary of a record: every placeholder of `format` replaced.
    static CString formatSlotInfo(const CString& format, const CString& analysisTypes,
                                  const CAudioVizDataSpectrum& record, const CString& groupName,
                                  const CString& channelNames);
    // The suggested file name of a record saved from a slot named `name`.
    static CString formatFileName(const CString& name, const CString& analysisTypes,
                                  const CAudioVizDataSpectrum& record);
    // A file name without its extension and a trailing part in parentheses.
    static CString slotNameOfFile(const CString& fileName);
    // The text after the last "." in lower case, or an empty text.
    static CString fileKind(const CString& path);

    // --- handlers
    // The preparation of the two curves alone ("Mask Spectrum").
    [[nodiscard]] virtual CErrorTrace* onMaskSpectrums();
    // The preparation, then the curve written to the selected EQ curve
    // parameter as the undo step "Spectrum match" ("Match Spectrum").
    [[nodiscard]] virtual CErrorTrace* onMatchSpectrums();

    // Builds the Apply-To and Reference curves from the marked slots, or
    // frees both and shows why under `caption` when a side has none.
    [[nodiscard]] virtual CErrorTrace* prepareMatchCurves(const CString& caption);

    // --- matching arithmetic
    // The point count of a text (decimal, or hexadecimal after "0x", "#" or
    // "$"): the default when it is no number, else held to the bounds.
    static int32_t matchPointCount(const CString& text);
    // The control points of two curves built over `pointCount` points from
    // 20 to 20000 Hz: one per point both curves hold, at its own frequency,
    // with the mean difference removed. False (and no points) below two.
    static bool computeMatchPoints(const CSpectrumCurve& apply, const CSpectrumCurve& reference, int32_t pointCount,
                                   CArray<CMatchPoint>& out);

    // The record (linear magnitudes) as a ';' table: a header row of the
    // analysis fields and the channel names, then one row of frequency and
    // level in dB per bin. The file is replaced whole or left as it was.
    [[nodiscard]] static CErrorTrace* writeCSV(CObject* editor, const CString& path,
                                               const CAudioVizDataSpectrum& record, const CString& channelNames);

    static void registerHandlers(CClassInfo* info) {
        CFrame::registerHandlers(info);
        QEL_BIND_EVENT(info, CSpectrumStaticEditor, "mask-spectrums", onMaskSpectrums);
        QEL_BIND_EVENT(info, CSpectrumStaticEditor, "match-spectrums", onMatchSpectrums);
        registerSlotHandlers(info);
    }
    static void registerSlotHandlers(CClassInfo* info);

    // --- read by tests
    const CSpectrumCurve* getApplyCurve() const { return applyCurve.get(); }
    const CSpectrumCurve* getReferenceCurve() const { return referenceCurve.get(); }

protected:
    // The registered param of a row of the table, or null.
    CUIParam* registeredParam(int32_t which) const;
    // Appends slot `slot`'s stored spectrum to the curve as one channel.
    [[nodiscard]] CErrorTrace* addSlotToCurve(CSpectrumCurve& curve, int32_t slot);
    void freeCurves();
    // The name element of the slot set from a file name, in the open step.
    void setSlotNameFromFile(int32_t slot, const CString& fileName);
    // A file loaded into the slot: named from the file and switched on, the
    // step closed, the summary refreshed.
    [[nodiscard]] CErrorTrace* finishLoad(int32_t slot, const CString& fileName);
    // A sound file analysed into the slot under the progress window.
    [[nodiscard]] CErrorTrace* loadAudio(const CString& path, const CString& kind, int32_t slot,
                                         const CString& fileName);
    // A load that failed: the step closed, the load-error popup.
    [[nodiscard]] CErrorTrace* failLoad();
    // The file dialog for the slot of `attrs`.
    [[nodiscard]] CErrorTrace* showFileDialog(CAttrMap* attrs, bool isSave);

    CTarget<CObject*> controlSurface;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    std::unique_ptr<CSpectrumCurve> applyCurve;
    std::unique_ptr<CSpectrumCurve> referenceCurve;
    CUndoCollector undo;
    CTarget<CSpectrumContainer*> spectrumContainer;
    int32_t paramIndex[kParamCount] = {};
    // Set when the editor leaves the tree; outlives it.
    std::shared_ptr<CProgressClosed> tornDown = std::make_shared<CProgressClosed>();
    bool isLoading = false;
    bool isClosePending = false;
};

}  // namespace qel

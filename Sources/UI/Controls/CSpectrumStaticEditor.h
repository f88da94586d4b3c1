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
#include "UI/Controls/CWinDrag.h"

namespace qel {

class CAudioInterfaceClient;
class CAudioVizDataSpectrum;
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
    }

    // --- read by tests
    const CSpectrumCurve* getApplyCurve() const { return applyCurve.get(); }
    const CSpectrumCurve* getReferenceCurve() const { return referenceCurve.get(); }

protected:
    // The registered param of a row of the table, or null.
    CUIParam* registeredParam(int32_t which) const;
    // Appends slot `slot`'s stored spectrum to the curve as one channel.
    [[nodiscard]] CErrorTrace* addSlotToCurve(CSpectrumCurve& curve, int32_t slot);
    void freeCurves();

    CTarget<CObject*> controlSurface;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    std::unique_ptr<CSpectrumCurve> applyCurve;
    std::unique_ptr<CSpectrumCurve> referenceCurve;
    CUndoCollector undo;
    CTarget<CSpectrumContainer*> spectrumContainer;
    int32_t paramIndex[kParamCount] = {};
};

}  // namespace qel

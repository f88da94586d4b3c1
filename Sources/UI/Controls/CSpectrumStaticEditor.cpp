/*
 * Turns stored spectra into control points of an EQ curve parameter, and writes a single record as
 * a CSV table. Set-up registers the UI params in table order and keeps their indices, through
 * which later lookups go. A match loads the marked slots into two curves on one frequency grid,
 * takes their level difference point by point and writes it as one undo step. The two curves are
 * members that each preparation replaces; callers must test them for null, since a null error does
 * not mean they exist. The CSV export is static and uses none of this state.
 */
#include "UI/Controls/CSpectrumStaticEditor.h"

#include <cmath>

#include <algorithm>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Core/CByteBuffer.h"
#include "Core/CObject.h"
#include "Core/CRounding.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CCSVTable.h"
#include "UI/CParamBridge.h"
#include "UI/CSpectrumData.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumCurve.h"

namespace qel {

namespace {

// 20 / ln(10) times the 100 of two decimals.
constexpr double kLnToCentiDb = 868.5889638065037;

// value * 10^decimals rounded half away from zero, printed with that many
// decimals.
CString fixed(double value, int decimals) {
    // The scaled integer carries the digits: 23.4375 with 2 decimals becomes 2344 and prints as
    // 23.44.
    return CString::fromFixed(int64_t(roundHalfAway(value * std::pow(10.0, decimals))), decimals);
}

// The registered names, in the order of CSpectrumStaticEditor::Param, and
// whether each decides the editor's activity.
const struct {
    const char* name;
    bool required;
} kParams[CSpectrumStaticEditor::kParamCount] = {
    {".ui-param-specstatic-data", true},    {".ui-param-specstatic-enable", true}, {".ui-param-specstatic-name", true},
    {".ui-param-specstatic-source", true},  {".ui-param-specstatic-target", true}, {".ui-param-spectrum-avgtime", true},
    {".ui-param-spectrum-blocksize", true}, {".ui-param-spectrum-window", true},   {".ui-param-spectrum-overlap", true},
    {".ui-param-spectrum-type", true},      {".ui-param-group-names", true},       {".ui-param-host-track-name", true},
    {".ui-param-instance-name", true},      {".ui-param-curve-eq", false},         {".ui-param-curve-eq2", false},
    {".ui-param-curve-eq3", false},         {".ui-param-curve-eq4", false},        {".ui-param-curve-eq5", false},
    {".ui-param-match-points", false},
};

// Both the grid of the curves and the frequencies computed for the match points come from these
// two bounds, so they must stay shared.
constexpr double kMatchLow = 20.0;
constexpr double kMatchHigh = 20000.0;
// ln(10) / 20: dB to the natural logarithm of the factor.
constexpr double kDbToLn = 0.1151292546497023;

}  // namespace

// Defined here because the header only declares CSpectrumCurve, and the unique_ptr members need
// the complete type to delete it.
CSpectrumStaticEditor::CSpectrumStaticEditor() = default;
CSpectrumStaticEditor::~CSpectrumStaticEditor() = default;

// The base window is set up first. The interface client must be initialised before it is resolved
// for the undo collector.
CErrorTrace* CSpectrumStaticEditor::init() {
    if (CErrorTrace* e = CWinDrag::init()) return QEL_PASS_OBJ(e, getFullName());
    controlSurface.init(this, CString(), CString(), nullptr, CString("control-surface"));
    interfaceClient.init(this, CString(), CString(), nullptr, CString("interface-client"));
    undo.setClient(interfaceClient.resolve());
    for (int32_t i = 0; i < kParamCount; ++i)
        paramIndex[i] = registerUIParamAt(CString(kParams[i].name), kParams[i].required);
    spectrumContainer.init(this, CString(), CString(), nullptr, CString("spectrum-container"));
    return nullptr;
}

// Null for an index outside the table, a missing declaration or a declaration without a param, so
// callers check the result before use.
CUIParam* CSpectrumStaticEditor::registeredParam(int32_t which) const {
    const CDeclaration* d = which >= 0 && which < kParamCount ? getDeclaration(paramIndex[which]) : nullptr;
    return d ? d->param : nullptr;
}

void CSpectrumStaticEditor::freeCurves() {
    applyCurve.reset();
    referenceCurve.reset();
}

// ---- matching

int32_t CSpectrumStaticEditor::matchPointCount(const CString& text) {
    bool ok = false;
    // "abc" gives 30, "1" gives 2 and "5000" gives 1000.
    const int32_t n = text.trim().toInt(kDefaultMatchPoints, &ok);
    return ok ? std::clamp(n, kMinMatchPoints, kMaxMatchPoints) : kDefaultMatchPoints;
}

// Expects both curves built in dB over pointCount points between the two match bounds. The
// frequencies are recomputed here because a point's y holds only its level.
bool CSpectrumStaticEditor::computeMatchPoints(const CSpectrumCurve& apply, const CSpectrumCurve& reference,
                                               int32_t pointCount, CArray<CMatchPoint>& out) {
    out.resize(0);
    // A curve ends early where its sample rate cannot reach 20 kHz: only
    // the points both hold are matched.
    const int32_t n = std::min(apply.points.count(), reference.points.count());
    if (n < 2 || pointCount < 2) return false;
    double sumApply = 0.0, sumReference = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        sumApply += apply.points[k].y;
        sumReference += reference.points[k].y;
    }
    // Adding the mean difference makes the gains in dB sum to zero, so only the shape is matched.
    // Apply levels of -20 and -30 against reference levels of -10 and -30 give a shift of -5 and
    // gains of +5 and -5 dB.
    const double shift = (sumApply - sumReference) / n;
    // The ratio between neighbouring points, about 1.269 for 30 points. It uses the requested
    // count, not n, so a curve that ends early keeps its points at their own frequencies.
    const double step = std::exp(std::log(kMatchHigh / kMatchLow) / (pointCount - 1));
    double f = kMatchLow;
    out.resize(n);
    for (int32_t k = 0; k < n; ++k) {
        const double db = reference.points[k].y - apply.points[k].y + shift;
        out[k] = CMatchPoint{f, std::exp(db * kDbToLn)};
        f *= step;
    }
    return true;
}

// A slot without a spectrum or data item is passed over without an error and adds no channel.
CErrorTrace* CSpectrumStaticEditor::addSlotToCurve(CSpectrumCurve& curve, int32_t slot) {
    CSpectrumContainer* container = spectrumContainer.resolve();
    if (!container || !container->getStaticSpectrum(slot)) return nullptr;
    CUIParam* data = registeredParam(kData);
    const CByteBuffer* item = data ? data->getDataItem(slot, 0) : nullptr;
    if (!item) return nullptr;
    CSpectrumData stored;
    if (CErrorTrace* e = CDataSet::loadMemory(stored, *item)) return QEL_PASS_OBJ(e, getFullName());
    const int32_t channel = curve.getChannelCount();
    // The channel is added first because the stored spectrum is converted straight into its
    // record. The present flag is set only after the conversion has succeeded, as the merge uses
    // present records only.
    curve.setChannelCount(channel + 1);
    CString groupName, names;
    CAudioVizDataSpectrum& record = *curve.records[channel];
    if (!stored.toVizData(record, groupName, names)) return nullptr;
    // Type 0 ("RT Avg"): several slots of one side merge by their mean.
    record.spectrumType = 0;
    curve.present[channel] = 1;
    return nullptr;
}

// Success shows in both curves being set, not in the return value: an inactive editor, a missing
// param and a side without a spectrum also return null, with the curves freed.
CErrorTrace* CSpectrumStaticEditor::prepareMatchCurves(const CString& caption) {
    CUIParam* data = registeredParam(kData);
    CUIParam* source = registeredParam(kSource);
    CUIParam* target = registeredParam(kTarget);
    if (!isUIParamActive() || !data || !source || !target) {
        freeCurves();
        return nullptr;
    }
    int32_t n = kDefaultMatchPoints;
    // The point count is optional; without its param the default stays.
    if (CUIParam* points = registeredParam(kMatchPoints)) {
        CString text;
        points->getValueText(0, text);
        n = matchPointCount(text);
    }
    freeCurves();
    applyCurve = std::make_unique<CSpectrumCurve>();
    referenceCurve = std::make_unique<CSpectrumCurve>();
    // Both curves need the same bounds and count, since they are later compared index by index.
    for (CSpectrumCurve* c : {applyCurve.get(), referenceCurve.get()}) {
        c->lowestFrequency = kMatchLow;
        c->highestFrequency = kMatchHigh;
        c->pointCount = n;
    }
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
        const CByteBuffer* item = data->getDataItem(slot, 0);
        if (!item || item->size() == 0) continue;
        // The two marks are tested separately, so one slot can serve both sides. A value of 0.5 or
        // more counts as set.
        if (source->getValues(slot)[0] >= 0.5)
            if (CErrorTrace* e = addSlotToCurve(*applyCurve, slot)) return QEL_PASS_OBJ(e, getFullName());
        if (target->getValues(slot)[0] >= 0.5)
            if (CErrorTrace* e = addSlotToCurve(*referenceCurve, slot)) return QEL_PASS_OBJ(e, getFullName());
    }
    // Kept in a variable because the message below needs it after the curves are freed. When both
    // sides are empty, the 'Apply To' side is reported.
    const bool hasApply = applyCurve->getChannelCount() > 0;
    if (hasApply && referenceCurve->getChannelCount() > 0) {
        // Without display mapping y stays the level in dB, which the matching arithmetic relies
        // on.
        applyCurve->build(false, false);
        referenceCurve->build(false, false);
        return nullptr;
    }
    freeCurves();
    showErrorMessage(CString(hasApply ? "No 'Reference' spectrum selected" : "No 'Apply To' spectrum selected"),
                     caption, false);
    return nullptr;
}

CErrorTrace* CSpectrumStaticEditor::onMaskSpectrums() {
    return QEL_PASS_OBJ(prepareMatchCurves(CString("Mask Spectrum")), getFullName());
}

// The selection, the control surface and the common points are checked before the surface event
// and the undo step, so a refused match leaves the EQ curve untouched.
CErrorTrace* CSpectrumStaticEditor::onMatchSpectrums() {
    const CString caption("Match Spectrum");
    if (CErrorTrace* e = prepareMatchCurves(caption)) return QEL_PASS_OBJ(e, getFullName());
    // The preparation has either shown its own message or found the editor inactive.
    if (!applyCurve || !referenceCurve) return nullptr;
    // No EQ view chooses a curve yet: without the attribute the first.
    bool ok = true;
    const int32_t selected = hasAttr("selected-curve-index") ? getAttrString("selected-curve-index").toInt(-1, &ok) : 0;
    if (!ok || selected < 0 || selected >= kEqCurveCount) {
        showErrorMessage(CString("No EQ curve selected"), caption, false);
        return nullptr;
    }
    // Nothing changes without the control surface.
    CObject* surface = controlSurface.getChecked();
    if (!surface) return nullptr;
    CArray<CMatchPoint> points;
    if (!computeMatchPoints(*applyCurve, *referenceCurve, applyCurve->pointCount, points)) {
        showErrorMessage(CString("The spectra have fewer than two frequencies in common."), caption, false);
        return nullptr;
    }
    if (CErrorTrace* e = surface->runEvent(CString("disable-freeform-drawing"))) return QEL_PASS_OBJ(e, getFullName());
    CUIParam* curve = registeredParam(kCurveEq + selected);
    if (!curve) return QEL_ERROR_OBJ(getFullName(), "Unable to find target EQ curve parameter.");
    CParamBridge* bridge = curve->getBridge();
    // The parameter joins the undo step before its elements change, and the commit after the write
    // closes the step.
    undo.addUIParam(curve);
    const int32_t n = points.count();
    const int32_t held = curve->getElementCount();
    CArray<CUIParamValues> records;
    records.resize(n);
    for (int32_t k = 0; k < n; ++k) {
        // Values beyond the first two keep what they hold.
        CUIParamValues v = k < held ? curve->getNormalizedValues(k) : CUIParamValues{};
        // A frequency or gain outside the parameter's range is held to its nearest end.
        v[0] = bridge ? std::clamp(bridge->toNormalizedValue(0, points[k].frequency), 0.0, 1.0) : 0.0;
        v[1] = bridge ? std::clamp(bridge->toNormalizedValue(1, points[k].gain), 0.0, 1.0) : 0.0;
        records[k] = v;
    }
    curve->setNormalizedElements(0, n, records.data(), true);
    undo.commit(CString("Spectrum match"));
    return nullptr;
}

// Builds a table readFromCSVFile can take back: the eight header cells make it look for the
// analysis fields from the third cell on, and the two-cell rows below are read as frequency and
// level.
CErrorTrace* CSpectrumStaticEditor::writeCSV(CObject* editor, const CString& path, const CAudioVizDataSpectrum& record,
                                             const CString& channelNames) {
    const CString ownerName = editor ? editor->getFullName() : CString();
    CCSVTable table;
    CStringArray* header = table.addRow();
    header->addC("Frequency (Hz)");
    header->addC("Power (dB)");
    header->add(fixed(record.sampleRate, 4));
    header->add(CString::fromInt(record.blockSize));
    header->add(CString::fromInt(record.spectrumType));
    header->add(fixed(record.typeTime, 4));
    header->add(CString::fromInt(record.window));
    header->add(channelNames);
    const int32_t n = record.values.count;
    // The bins run from 0 Hz to half the rate: 48000 Hz with 1025 values gives 23.4375 Hz. A
    // single value gets width 0 instead of a division by zero.
    const double binWidth = n > 1 ? record.sampleRate / 2.0 / double(n - 1) : 0.0;
    for (int32_t i = 0; i < n; ++i) {
        CStringArray* row = table.addRow();
        row->add(fixed(double(i) * binWidth, 2));
        // The small offset keeps the logarithm finite: a magnitude of 0 prints as -300.00, and 0.5
        // as -6.02. The constant already holds the factor 100 for two decimals.
        row->add(CString::fromFixed(int64_t(roundHalfAway(std::log(record.values[i] + 1e-15) * kLnToCentiDb)), 2));
    }
    // The whole text is assembled in memory first, so the file is written in a single call.
    CWriteSeqBuffer text;
    table.write(text);
    CByteBuffer bytes;
    text.moveTo(bytes);
    return QEL_PASS_OBJ(CSystem::writeFileAtomic(path, bytes.data(), bytes.size()), ownerName);
}

}  // namespace qel

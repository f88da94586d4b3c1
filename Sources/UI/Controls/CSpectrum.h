// "ui:spectrum": one spectrum curve. A live or imported view listens to the
// visualisation exchange under "viz-name", keeps the latest record of each
// channel of its channel group in its CSpectrumCurve, lets silent channels
// expire after "inactive-timeout" and rebuilds the curve, one point per
// visible pixel column, when data, a display parameter or an axis changed. A
// static view ("is-static") is filled by its owner and never listens. Drawn
// as a gradient-filled area and a line. Main thread only, except draw.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CPathDraw.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CSpectrumCurve.h"

namespace qel {

class CColorSwatch;
class CDynamicPalette;
class CMinMax;
class CParamGroupSelector;
class CUIParam;
class CValueList;
class CWaveFileBase;

// Where the audio analysis reports its progress (the progress window).
class CAnalysisProgress {
public:
    virtual ~CAnalysisProgress() = default;
    // True once the user cancelled.
    virtual bool isCancelled() = 0;
    // Shows the fraction done and handles the window's pending events.
    [[nodiscard]] virtual CErrorTrace* setProgress(double fraction) = 0;
};
struct CColorRamp;

class CSpectrum : public CView, public CUIParamUpdateHandler, public CVizListener {
public:
    using CView::operator new;
    using CView::operator delete;

    // Channel indices of imported records at or past this are dropped.
    static constexpr int32_t kMaxChannels = 16;

    CSpectrum();
    ~CSpectrum() override;

    // Flags, the curve, the references, the exchange listener, the update
    // timer and the UI params of the display bridges.
    [[nodiscard]] CErrorTrace* init() override;
    // Colour, opacities, the lists and axes, then a first build.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Releases the hold button and leaves the exchange.
    void removeFromOwner() override;
    // The curve is rebuilt at the next preparation.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // Runs the prepared records, the fill first; allocates nothing.
    void draw(CRenderSector* sector) override;
    // Rebuilds the curve when flagged and prepares the fill and the line;
    // false with fewer than two points.
    bool prepareDraw() override;

    // --- UI params by role
    void onRegisterUIParam(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- analysis records
    // Clears every channel (deferred while held; nothing when static).
    void resetViz() override;
    // Copies a spectrum record of the view's group or slot into its channel.
    void receiveVizData(const CString& name, CAudioVizData* record) override;

    // --- attribute handlers
    [[nodiscard]] virtual CErrorTrace* attrColorIndex(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsFilled(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsImportSpectrumFilling(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrGainShift(CAttrValue* value);

    // --- event handlers
    [[nodiscard]] virtual CErrorTrace* onAudioChannelListUpdate();
    [[nodiscard]] virtual CErrorTrace* onAudioChannelNamesUpdate();
    [[nodiscard]] virtual CErrorTrace* onAudioGroupNameUpdate();
    // "source": the hold button; "state": false or unreadable holds.
    [[nodiscard]] virtual CErrorTrace* onFreeze(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onGroupChange();
    [[nodiscard]] virtual CErrorTrace* onMinMaxUpdate();
    [[nodiscard]] virtual CErrorTrace* onMinMaxFreqUpdate();
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();

    // --- for other parts
    // Some channel has data and the merged record has a block size.
    bool hasData() const;
    // A static view's channel 0 record, else null.
    CAudioVizDataSpectrum* getStaticRecord() const;
    // Rebuild at the next preparation.
    void invalidateCurve();
    // The frequencies, points and rows of the visible columns.
    void updateCurveGeometry();
    // The x (window pixels) of `frequency` on the view's frequency axis; NAN
    // without an axis or an area.
    double frequencyToX(double frequency);

    // --- stored spectra ('aspc' records, CSpectrumData)
    // Reads the one compressed block of a spectrum file, checks its record
    // and stores the bytes into `element` of `param`; unchanged on failure.
    [[nodiscard]] static CErrorTrace* readFromFile(CObject* owner, const CString& path, CUIParam* param,
                                                   int32_t element);
    // A CSV spectrum table (CSpectrumImport.cpp) into `element` of `param`;
    // unchanged on failure.
    [[nodiscard]] static CErrorTrace* readFromCSVFile(CObject* owner, const CString& path, CUIParam* param,
                                                      int32_t element);
    // Analyses the whole stream into `element` of `param` (CSpectrumImport.cpp).
    // The settings are brought into range first. Stopped by `stop` or the
    // progress window: success, nothing stored.
    [[nodiscard]] static CErrorTrace* analyseAudio(CObject* owner, CWaveFileBase& reader, CAnalysisProgress* progress,
                                                   int32_t analysisType, int32_t blockSize, int32_t window,
                                                   double overlap, CUIParam* param, int32_t element, const bool* stop);
    // The first channel record (linear) as a spectrum file, written whole or
    // not at all.
    [[nodiscard]] CErrorTrace* writeToFile(const CString& path);
    // The merged record (dB) into `element` of `param`; nothing without one.
    [[nodiscard]] CErrorTrace* storeToParam(CUIParam* param, int32_t element);
    // One channel from `element` of `param`: an empty item clears it; a bad
    // record keeps it. The curve is rebuilt.
    [[nodiscard]] CErrorTrace* loadFromParam(CUIParam* param, int32_t element);

    CSpectrumCurve* getCurve() const { return m_curve; }
    const CString& getVizName() const { return m_vizName; }
    const CString& getChannelNames() const { return m_channelNames; }
    const CString& getGroupName() const { return m_groupName; }
    bool isStatic() const { return m_isStatic; }
    bool isHeld() const { return m_held; }
    bool isFilled() const { return m_isStatic ? m_staticFill : m_fill; }
    bool isAntialias() const { return m_antialias; }
    CObject* getUpdateTimer() const { return m_updateTimer; }
    const CColorRamp* getColor() const { return m_color; }
    // The swatch named by "color-swatch", or null.
    CColorSwatch* getColorSwatch();
    // The prepared draw records.
    int32_t getDrawCount() const { return m_drawCount; }
    const CPathDraw& getDrawRecord(int32_t i) const { return m_draws[i]; }

    // After new data alone: rebuilds the curve and asks for the strips of
    // columns whose fill or line can differ from the curve last shown.
    bool addChangedRects() override;

    static void registerHandlers(CClassInfo* info);

protected:
    // Seconds on the main loop's clock.
    virtual double getNow();

private:
    // n channels: new ones empty, surplus ones freed.
    void setChannelCount(int32_t n);
    CDynamicPalette* palette() const;
    void updateColor();
    // The first failure.
    [[nodiscard]] CErrorTrace* createUIParams();
    [[nodiscard]] CErrorTrace* releaseHoldButton();
    int32_t channelListCount();
    double visualScale() const;
    // requestRedraw for new data: addChangedRects names what moved when the
    // curve was shown before.
    void requestCurveRedraw();

    CString m_vizName;
    int32_t m_exportSlot = -1;
    int32_t m_exportGroup = -1;
    double m_inactiveTimeout = 0.0;
    bool m_isImported = false;
    bool m_isSecondary = false;
    bool m_isStatic = false;
    bool m_importFilling = true;
    bool m_fill = false;
    bool m_staticFill = false;
    bool m_antialias = false;
    bool m_held = false;
    bool m_resetPending = false;
    bool m_areaChanged = true;
    bool m_recompute = true;
    bool m_curveMoved = false;  // new data since the last build

    CSpectrumCurve* m_curve = nullptr;
    CArray<double> m_arrivalTimes;

    const CColorRamp* m_color = nullptr;
    double m_fillOpacity = 1.0;
    double m_secondaryOpacity = 1.0;

    CUIParam* m_fillParam = nullptr;
    CUIParam* m_staticFillParam = nullptr;
    CUIParam* m_slopeParam = nullptr;
    CUIParam* m_smoothingParam = nullptr;
    CUIParam* m_offsetParam = nullptr;
    CUIParam* m_align0dBParam = nullptr;
    CUIParam* m_antialiasParam = nullptr;

    CTarget<CColorSwatch*> m_colorSwatch;
    CTarget<CParamGroupSelector*> m_groupSelector;
    CTarget<CValueList*> m_channelList;
    CTarget<CValueList*> m_channelNamesList;
    CTarget<CValueList*> m_groupNameList;
    CTarget<CMinMax*> m_minMax;
    CTarget<CMinMax*> m_minMaxFreq;
    CTarget<CVizExchange*> m_exchange;
    CTarget<CObject*> m_holdButton;
    CObject* m_updateTimer = nullptr;

    CString m_channelNames;
    CString m_groupName;

    CArray<CPathPoint> m_shownPoints;  // the curve the last frames drew; empty: none
    CPathDraw m_draws[2];
    int32_t m_drawCount = 0;
};

}  // namespace qel

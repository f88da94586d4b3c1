// "ui:level-meter": the lamp meter. Every display channel (or band) is a
// stripe of lamps along the meter, coloured by three zone colours; a frame
// draws bars, peaks, thresholds or a density display (how long the level
// stayed at each lamp, decaying over the peak time) as a few clipped blits of
// pre-coloured stripe images, which are rebuilt only on layout and palette
// changes. Keeps its value, channel and correlation rulers aligned with the
// lamp grid and hands pointer gestures to its threshold knob. Main thread
// only, except draw.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CViewArea.h"

namespace qel {

class CMinMax;
class CRuler;
struct CLayerBlit;

class CLevelMeter : public CLevelMeterBase {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // One blit of an image (a lamp mask or a stripe image) or one filled
    // rectangle (image null), rebuilt every frame.
    struct CDrawItem {
        double opacity = 1.0;
        CViewRect clip;  // view-relative, used when hasClip
        int32_t x = 0;   // window pixels of the image's top-left corner
        int32_t y = 0;
        CImageLayer* image = nullptr;
        const CColorRamp* color = nullptr;
        CLayerBlit* prepared = nullptr;  // from the window shared data's pool
        bool hasClip = false;
    };

    struct CLampRange {
        int32_t lo = 0;
        double loFraction = 0.0;
        int32_t hi = 0;
        double hiFraction = 0.0;
    };

    CLevelMeter() = default;
    ~CLevelMeter() override;

    [[nodiscard]] CErrorTrace* init() override;
    // Binds the min-max range and reads it.
    [[nodiscard]] CErrorTrace* initChilds() override;
    void removeFromOwner() override;

    // --- pointer gestures, handed to the threshold knob
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePressR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseXButtonRelease(CAttrMap* attrs) override;

    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    bool prepareDraw() override;

    void onRegisterUIParam(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    [[nodiscard]] CErrorTrace* onLevelsUpdated() override;
    void onBandLevelsChanged(int32_t listener, int32_t band, double time) override;
    void onChannelLevelChanged(int32_t listener, int32_t channel, double time) override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* attrIsDensityMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsFlat(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onMinMaxUpdate();
    [[nodiscard]] virtual CErrorTrace* onShowRulerChannels(CAttrMap* attrs);

    // --- layout and images
    void updateRange();
    // Lamp size and count, lamp masks and stripe images, the value ruler's
    // lamp-aligned range; nothing without a value ruler.
    [[nodiscard]] CErrorTrace* updateLamps();
    // The stripe width for a size `across`; fills the stripe count and flags.
    int32_t computeStripes(double across);
    [[nodiscard]] CErrorTrace* buildLampImage(int32_t stripeWidth, int32_t lampSize, int32_t index);
    [[nodiscard]] CErrorTrace* buildColorRamp();
    [[nodiscard]] CErrorTrace* buildStripeImage(int32_t index);
    [[nodiscard]] CErrorTrace* updateChannelRulers();
    void getLampPosition(int32_t stripe, int32_t lamp, bool absolute, int32_t& x, int32_t& y) const;
    CLampRange getLampRange(double v, double base) const;

    // --- density display
    void addDensitySample(int32_t c, bool active, double level);
    void updateChannelTime(int32_t c, double time);

    // --- state (read by tests)
    int32_t getLampCount() const { return m_lampCount; }
    int32_t getPartialLamp() const { return m_partialLamp; }
    int32_t getZeroOffset() const { return m_zeroOffset; }
    int32_t getStripeCount() const { return m_stripeCount; }
    int32_t getStripeWidth() const { return m_stripeWidth; }
    const CArray<int32_t>& getStripeExtra() const { return m_stripeExtra; }
    int32_t getLampMaskWidth() const { return m_lampMaskWidth; }
    int32_t getLampMaskHeight() const { return m_lampMaskHeight; }
    const CImageLayer& getLampMask(int32_t i) const { return m_lampMasks[i]; }
    const CImageLayer& getStripeImage(int32_t i) const { return m_stripeImages[i]; }
    const std::vector<CColor>& getColorRamp() const { return m_colorRamp; }
    const std::vector<CDrawItem>& getDrawItems() const { return m_drawItems; }
    const std::vector<std::vector<double>>& getDensityHistory() const { return m_densityHistory; }
    double getPeakTime() const { return m_peakTime; }
    double getZeroPos() const { return m_zeroPos; }
    bool isRangeValid() const { return m_isRangeValid; }
    bool isDensityMode() const { return m_isDensityMode; }
    bool isFlat() const { return m_isFlat; }
    bool isFromStart() const { return m_isFromStart; }
    bool isMovedL() const { return m_movedL; }
    bool isMovedR() const { return m_movedR; }
    // Times the stripe images were drawn, lamp by lamp (images rebuilt).
    int32_t getStripeBuildCount() const { return m_stripeBuildCount; }

    static void registerHandlers(CClassInfo* info) {
        CLevelMeterBase::registerHandlers(info);
        QEL_BIND_ATTR(info, CLevelMeter, "is-density-mode", attrIsDensityMode);
        QEL_BIND_ATTR(info, CLevelMeter, "is-flat", attrIsFlat);
        QEL_BIND_EVENT(info, CLevelMeter, "min-max-update", onMinMaxUpdate);
        QEL_BIND_EVENT_ATTRS(info, CLevelMeter, "show-ruler-channels", onShowRulerChannels);
    }

private:
    // Colour slots of the meter.
    enum : int32_t { kSlotPeak = 0, kSlotPeakRed, kSlotThreshold, kSlotZone1, kSlotZone2, kSlotZone3 };

    [[nodiscard]] CErrorTrace* updateLayout();
    double visualScale() const;
    double layerScale() const;
    double alongSize() const;
    double acrossSize() const;
    double alongPosition() const;
    double acrossPosition() const;
    double lampSize() const { return m_isVertical ? m_lampMaskHeight : m_lampMaskWidth; }
    double norm(double v) const;
    int32_t displayCount() const;
    int32_t stripeOffset(int32_t k) const;
    int32_t stripeIndex(int32_t k) const;
    const CColorRamp* slotColor(int32_t slot) const;
    void clearListenerBands();
    void discardDensity();
    void releaseDrawItems();

    void buildDrawItems();
    void addChannelItems(int32_t k, bool active, int32_t history, double value);
    void addBarItems(int32_t k, double v);
    void addDensityItems(int32_t k, int32_t history);
    void addLampRunItem(int32_t k, int32_t first, int32_t last, double intensity);
    void addPeakItem(int32_t k, double peak);
    void addThresholdItem(int32_t k);

    // A press or release handed to the knob; a release after a drag puts
    // the pointer onto the threshold marker.
    [[nodiscard]] CErrorTrace* forwardPress(CAttrMap* attrs, bool right);
    [[nodiscard]] CErrorTrace* forwardRelease(CAttrMap* attrs, bool right);
    // The view at "target-knob" + ".knob-base", or null.
    CViewBaseCtlEvents* findTargetKnob();
    void moveCursorToThreshold();

    CTarget<CMinMax*> m_minMax;
    CTarget<CRuler*> m_rulerScale;
    CTarget<CRuler*> m_rulerChannels;
    CTarget<CRuler*> m_rulerCorrFreqs;
    CUIParam* m_zoneRedParam = nullptr;
    CUIParam* m_zoneYellowParam = nullptr;
    CUIParam* m_peakTimeParam = nullptr;

    bool m_isHalfLampMargin = false;
    bool m_isMinimal = false;
    bool m_isMirroredZones = false;
    bool m_isPeakShown = false;
    bool m_isUpdateRulerScale = false;
    bool m_isVertical = false;
    double m_rulerLabelSize = 0.0;
    double m_zoneRed = 0.0;
    double m_zoneYellow = 0.0;
    bool m_isDensityMode = false;
    bool m_isFlat = false;

    bool m_isFromStart = false;
    bool m_isRangeValid = false;
    double m_rangeMin = 0.0;
    double m_rangeWidth = -1.0;
    double m_zeroPos = 0.0;
    double m_redPos = 0.0;
    double m_yellowPos = 0.0;
    int32_t m_lampCount = 1;
    double m_peakTime = 1.0;
    int32_t m_partialLamp = 0;
    int32_t m_zeroOffset = 0;
    bool m_movedL = false;
    bool m_movedR = false;
    double m_lastColorStamp = 0.0;

    int32_t m_stripeCount = 0;
    int32_t m_stripeWidth = 0;
    CArray<int32_t> m_stripeExtra;
    int32_t m_lampMaskWidth = 0;
    int32_t m_lampMaskHeight = 0;
    CImageLayer m_lampMasks[2];
    CImageLayer m_stripeImages[2];
    std::vector<CColor> m_colorRamp;
    CColorRamp m_brush;
    int32_t m_stripeBuildCount = 0;

    std::vector<std::vector<double>> m_densityHistory;
    CArray<double> m_lastTime;
    CArray<double> m_elapsed;
    CArray<double> m_prevLevel;

    std::vector<CDrawItem> m_drawItems;  // capacity kept from frame to frame
    CArray<int32_t> m_itemSlots;
};

}  // namespace qel

// "ui:level-meter-base": a view that owns level-meter listeners and turns the
// levels of its first listener into outputs: the attributes "sum-peak" and
// "sum-value" (all channels together, as text in "out-format": the largest
// or smallest channel's value with combo "max" or "min", else their mean or
// power sum), one text per channel in the value list "out-value-list", and a
// table of per-channel thresholds. UI params may take a gain out of the
// summed value, make the "rms" combo a sum of channel powers and restart the
// listeners (a new measure, a reset);
// "no-channel-peak" is the peak while no channel has a value (a linear level,
// 0 when absent: -inf dB). "freeze" freezes and releases the listeners; a
// group change releases them. It draws nothing; the level meter view derives
// from it. Main thread only.
#pragma once

#include <cmath>
#include <cstdint>

#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qel {

class CParamGroupSelector;
class CUIParam;
class CValueList;

class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // The longest output text, in characters.
    static constexpr int32_t kMaxOutChars = 31;

    CLevelMeterBase() = default;
    ~CLevelMeterBase() override;

    // Reads the options; a non-empty "out-format" must be a real format.
    [[nodiscard]] CErrorTrace* init() override;
    // Attaches the listeners; fails without one.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Releases the freeze source.
    void removeFromOwner() override;

    // --- UI parameter children
    void onRegisterUIParam(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- listener owner
    [[nodiscard]] CErrorTrace* onLevelsUpdated() override;
    bool isInverted() override { return m_isInverted; }
    bool isMultibandDisplay() override { return m_isMultibandDisplay; }
    bool isRawData() override { return m_isRawData; }
    bool isZeroBase() override { return m_isZeroBase; }
    // Rebuilds the threshold table.
    void onChannelGroupsChanged() override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* attrAcceptSingleBand(CAttrValue* value);
    // "source": the freezing control; "state": false or absent freezes.
    [[nodiscard]] virtual CErrorTrace* onFreeze(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onGroupChange();

    // "-inf" below -222.1, else the value in "out-format" (no "-0.0").
    CString formatLevel(double x) const { return formatLevel(m_outFormat, x); }
    // The same in `format` (empty when it is).
    static CString formatLevel(const CString& format, double x);

    double getSumPeak() const { return m_sumPeak; }
    double getSumValue() const { return m_sumValue; }
    const CIntMap<double>& getThresholds() const { return m_thresholds; }
    int32_t getCurrentThresholdIndex() const { return m_currentThresholdIndex; }
    bool isAlwaysShowAllChannels() const { return m_isAlwaysShowAllChannels; }

    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_ATTR(info, CLevelMeterBase, "accept-single-band", attrAcceptSingleBand);
        QEL_BIND_EVENT_ATTRS(info, CLevelMeterBase, "freeze", onFreeze);
        QEL_BIND_EVENT(info, CLevelMeterBase, "group-change", onGroupChange);
    }

protected:
    bool m_isInverted = false;
    bool m_isMultibandDisplay = false;
    bool m_isThresholdInverse = false;
    bool m_hasThresholdBridge = false;
    bool m_isZeroBase = false;
    CTarget<CParamGroupSelector*> m_groupSelector;
    int32_t m_currentThresholdIndex = 0;
    CIntMap<double> m_thresholds;
    double m_sumPeak = -300.0;
    double m_noChannelPeak = 0.0;
    double m_sumValue = -300.0;
    CUIParam* m_corrFreqsParam = nullptr;
    CTarget<CObject*> m_freezeSource;
    bool m_isExportPeaks = false;
    bool m_isRawData = false;
    bool m_isSurroundCombo = false;
    bool m_isAlwaysShowAllChannels = false;
    CString m_outFormat;
    CTarget<CValueList*> m_outValueList;
    CUIParam* m_showAllChannelsParam = nullptr;
    CUIParam* m_thresholdParam = nullptr;
    CUIParam* m_thresholdEnabledParam = nullptr;
    CValueList* m_channelNames = nullptr;
    // "ui-param-value-gain": the linear gain taken out of the summed value;
    // "ui-param-power-sum": while on, the "rms" combo adds the channels'
    // powers instead of averaging them (loudness of the channels together).
    CUIParam* m_valueGainParam = nullptr;
    CUIParam* m_powerSumParam = nullptr;
    // "ui-param-measure": what the records measure (the metering scale); a
    // new value in the same group restarts the listeners, so that values
    // measured before never show beside what the new value labels.
    CUIParam* m_measureParam = nullptr;
    double m_measureValue = NAN;
    int32_t m_measureGroup = -1;
    // "ui-param-reset": the reset of what the records measure (the
    // statistics' "Reset"); each update after the first restarts the
    // listeners, so that no value measured before the reset stays.
    CUIParam* m_resetParam = nullptr;
    bool m_resetSeen = false;

private:
    [[nodiscard]] CErrorTrace* exportValues();
    bool isPowerSum();
    // The freeze source's "is-active" set to 0; its error.
    [[nodiscard]] CErrorTrace* releaseFreezeSource();
    void setListenersFrozen(bool frozen);

    // The output texts, kept between updates.
    CStringArray m_exportTexts;
};

}  // namespace qel

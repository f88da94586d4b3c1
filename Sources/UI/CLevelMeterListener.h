// "ui:level-meter-listener": the receiver of one stream of meter records (a
// record's band is its stackIndex, its level primaryValue, its peak
// secondaryValue). It keeps, per display channel and band, the last level and
// peak, their combinations over bands and over channels under its owner's
// combo modes, and lets them expire after "inactive-timeout". It lives as a
// direct child of a CLevelMeterListenerOwner. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CVizExchange.h"

namespace qel {

class CLevelMeterListenerOwner;
class CParamGroupSelector;
class CValueList;

class CLevelMeterListener : public CObject, public CVizListener {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Records past these limits are dropped before any array grows.
    static constexpr int32_t kMaxChannels = 16;
    static constexpr int32_t kMaxBands = 1024;

    CLevelMeterListener() = default;
    ~CLevelMeterListener() override;

    // Finds the owner, reads the attributes, registers with the exchange
    // "ui.viz-exchange", creates the expiry timer.
    [[nodiscard]] CErrorTrace* init() override;
    // Leaves the exchange, then the owner.
    void removeFromOwner() override;
    // Binds the group list ".group-per-channel-values".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- analysis records
    // Back to the empty state (nothing while frozen).
    void resetViz() override;
    // One record of the stream; the caller keeps and frees it.
    void receiveVizData(const CString& name, CAudioVizData* record) override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* onAudioChannelsListUpdate();
    [[nodiscard]] virtual CErrorTrace* onGroupPerChannelListUpdate();
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();

    // --- for the owner and its views
    void attachToOwner(int32_t index, CValueList* channelList, CValueList* inChannelLabels);
    // True when the count changed.
    bool setChannelCount(int32_t n);
    // With `fix`, records of bands at or past n are dropped from then on.
    void setBandCount(int32_t n, bool fix);
    // Empties band values and per-channel band arrays; channels and the
    // owner are left alone.
    void clearBandValues();
    // The channel's combined peak or level (-300 for channel -1 or without
    // channels); true when the channel is active.
    bool getChannelLevel(int32_t channel, bool peak, double& out) const;
    // Freezing keeps every value; unfreezing resets.
    void setFrozen(bool frozen);
    // The records are measured another way from now on: the values go, and
    // records measured before the audio side took the change are dropped
    // (CVizExchange::restartListener).
    void restartMeasure();
    // Channel c over its active bands; false when it has no values.
    bool combineChannelBands(int32_t c, double& peak, double& level);
    // Band b over its active channels; false when it has no values.
    bool combineBandChannels(int32_t b, double& peak, double& level);

    int32_t getOwnerIndex() const { return m_ownerIndex; }
    CLevelMeterListenerOwner* getListenerOwner() const { return m_owner; }
    CValueList* getChannelList() const { return m_channelList; }
    CValueList* getInChannelLabels() const { return m_inChannelLabels; }
    const CString& getVizName() const { return m_vizName; }
    bool isFrozen() const { return m_frozen; }
    bool isBandCountFixed() const { return m_bandCountFixed; }
    int32_t getInitBandCount() const { return m_initBandCount; }
    double getInactiveTimeout() const { return m_inactiveTimeout; }
    CObject* getUpdateTimer() const { return m_updateTimer; }
    int32_t getBandCount() const { return m_bandValue.count(); }
    int32_t getChannelCount() const { return m_channelValueDb.count(); }
    const CArray<bool>& getBandActive() const { return m_bandActive; }
    const CArray<double>& getBandPeak() const { return m_bandPeak; }
    const CArray<double>& getBandValue() const { return m_bandValue; }
    const CArray<bool>& getChannelActive() const { return m_channelActive; }
    const CArray<double>& getChannelPeakDb() const { return m_channelPeakDb; }
    const CArray<double>& getChannelValueDb() const { return m_channelValueDb; }
    const CArray<int32_t>& getGroupPerChannel() const { return m_groupPerChannel; }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CLevelMeterListener, "audio-channels-list-update", onAudioChannelsListUpdate);
        QEL_BIND_EVENT(info, CLevelMeterListener, "group-per-channel-list-update", onGroupPerChannelListUpdate);
        QEL_BIND_EVENT(info, CLevelMeterListener, "update-timer", onUpdateTimer);
    }

protected:
    // Seconds since the library was loaded.
    virtual double getNow();

private:
    struct CChannelBands {
        CArray<double> peaks;
        CArray<double> values;
    };

    // The selected channel group; 0 when the selector does not resolve
    // (logged once).
    int32_t selectedGroup();
    void updateBandLevels(double time);
    bool combineLists(double& peak, double& level);
    void tellLevelsUpdated();
    // Clears the entries older than the time-out; true when some expired
    // and none is left.
    bool expireAll(CArray<bool>& active, const CArray<double>& times, double now) const;

    CLevelMeterListenerOwner* m_owner = nullptr;
    int32_t m_ownerIndex = -1;
    CValueList* m_channelList = nullptr;
    CValueList* m_inChannelLabels = nullptr;
    CTarget<CParamGroupSelector*> m_groupSelector;
    CTarget<CVizExchange*> m_exchange;
    CTarget<CValueList*> m_groupList;
    CString m_vizName;
    bool m_isIgnoreAllChannelMeters = false;
    bool m_isRawMode = false;
    int32_t m_initBandCount = 0;
    double m_inactiveTimeout = 0.0;
    CObject* m_updateTimer = nullptr;
    bool m_selectorMissingLogged = false;

    bool m_frozen = false;
    bool m_bandCountFixed = false;
    CArray<bool> m_bandActive;
    CArray<double> m_bandTime;
    CArray<double> m_bandPeak;
    CArray<double> m_bandValue;
    CArray<bool> m_bandDirty;
    CArray<bool> m_channelActive;
    CArray<double> m_channelTime;
    COwnedPtrArray<CChannelBands> m_channelBands;
    CArray<double> m_channelPeakDb;
    CArray<double> m_channelValueDb;
    CArray<int32_t> m_groupPerChannel;
    // Scratch lists of the combinations, kept to avoid allocating per record.
    CArray<double> m_scratchPeaks;
    CArray<double> m_scratchValues;
};

}  // namespace qel

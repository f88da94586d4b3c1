/*
 * Takes meter records from an exchange and keeps the latest peak and level for each channel and
 * band. receiveVizData filters a record, sizes the arrays, stores the values and folds them twice:
 * over the bands of its channel, then over the channels of each changed band. The results go to
 * the owner, but while the owner index is negative, levels are stored and not reported. In raw
 * mode records are passed on without being stored. A timer drops entries that have gone silent,
 * and resetViz returns to the starting state.
 */
#include "UI/CLevelMeterListener.h"

#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "UI/CChannelTag.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "platform/MainLoop.h"

namespace qel {

CLevelMeterListener::~CLevelMeterListener() = default;

// The main loop's clock, as its update timer's: a headless run on a manual
// clock expires channels the same way every time.
double CLevelMeterListener::getNow() { return platform::mainLoop().now(); }

CErrorTrace* CLevelMeterListener::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&m_owner, CString("^"))) return QEL_PASS_OBJ(e, getFullName());
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_bandCountFixed = false;
    m_isIgnoreAllChannelMeters = getAttrBool("is-ignore-all-channel-meters");
    m_isRawMode = getAttrBool("is-raw-mode");
    m_initBandCount = getAttrInt("init-band-count");
    // Kept within 0 to kMaxBands, as resetViz goes back to this count.
    if (m_initBandCount < 0) m_initBandCount = 0;
    if (m_initBandCount > kMaxBands) m_initBandCount = kMaxBands;
    m_vizName = getAttrString("viz-name");
    if (m_vizName.isEmpty())
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.");
    // Its own data, any group, any channel.
    m_exchange.init(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
    m_exchange.setReportMissing(true);
    if (CVizExchange* exchange = m_exchange.getChecked()) exchange->addListener(this, m_vizName, -1, -1, -1);
    m_inactiveTimeout = getAttrDouble("inactive-timeout");
    if (m_inactiveTimeout > 0.01)
        if (CErrorTrace* e = CIntervalTimer::createUpdateTimer(this, m_inactiveTimeout, &m_updateTimer))
            return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CLevelMeterListener::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_groupList.init(this, CString(".group-per-channel-values"), CString("group-per-channel-list-update"), nullptr,
                     CString());
    m_groupList.listen(CString("values-changed"), CString("group-per-channel-list-update"));
    return nullptr;
}

int32_t CLevelMeterListener::selectedGroup() {
    if (CParamGroupSelector* selector = m_groupSelector.resolve()) return selector->getSelectedIndex();
    // A missing selector means group 0. This method runs for incoming records, so the flag limits
    // the checked lookup to one call.
    if (!m_selectorMissingLogged) {
        m_selectorMissingLogged = true;
        (void)m_groupSelector.getChecked();
    }
    return 0;
}

// A null list leaves one given earlier in place. The owner index is set first because the reset at
// the end reports with it.
void CLevelMeterListener::attachToOwner(int32_t index, CValueList* channelList, CValueList* inChannelLabels) {
    m_ownerIndex = index;
    if (channelList) {
        m_channelList = channelList;
        listenObject(channelList->getFullName(), CString("values-changed"), CString("audio-channels-list-update"));
    }
    if (inChannelLabels) {
        m_inChannelLabels = inChannelLabels;
        listenObject(inChannelLabels->getFullName(), CString("values-changed"), CString("audio-channels-list-update"));
    }
    // Sizes the arrays right away; with no list and no initial bands, the counts grow with the
    // records instead.
    if (channelList || inChannelLabels || m_initBandCount > 0) resetViz();
}

bool CLevelMeterListener::setChannelCount(int32_t n) {
    if (n < 0) n = 0;
    if (n > kMaxChannels) n = kMaxChannels;
    const int32_t old = getChannelCount();
    if (n == old) return false;
    // The per-channel arrays are resized together, since one channel index is used in all of them.
    m_channelActive.resize(n);
    m_channelTime.resize(n);
    m_channelPeakDb.resize(n);
    m_channelValueDb.resize(n);
    while (m_channelBands.count() > n) m_channelBands.removeAt(m_channelBands.count() - 1);
    while (m_channelBands.count() < n) m_channelBands.add(poolNew<CChannelBands>());
    // Existing channels keep their values. The time of a new one needs no start value: it is read
    // only for active channels, and a record sets both.
    for (int32_t c = old; c < n; ++c) {
        m_channelActive[c] = false;
        m_channelPeakDb[c] = -300.0;
        m_channelValueDb[c] = -300.0;
    }
    if (m_owner) {
        m_owner->layoutDirty = true;
        m_owner->onChannelCountChanged(m_ownerIndex);
    }
    return true;
}

void CLevelMeterListener::setBandCount(int32_t n, bool fix) {
    if (n < 0) n = 0;
    if (n > kMaxBands) n = kMaxBands;
    const int32_t old = getBandCount();
    m_bandActive.resize(n);
    m_bandTime.resize(n);
    m_bandValue.resize(n);
    m_bandPeak.resize(n);
    for (int32_t b = old; b < n; ++b) {
        m_bandActive[b] = false;
        m_bandValue[b] = 0.0;
        m_bandPeak[b] = 0.0;
    }
    const int32_t dirty = m_bandDirty.count();
    m_bandDirty.resize(n);
    for (int32_t b = dirty; b < n; ++b) m_bandDirty[b] = true;
    // A fixed count also becomes the initial one. After fixing 4, a record for band 5 is dropped;
    // a reset lifts the fix but starts again with 4 bands.
    if (fix) {
        m_initBandCount = n;
        m_bandCountFixed = true;
    }
    if (m_owner) m_owner->layoutDirty = true;
}

void CLevelMeterListener::clearBandValues() {
    for (int32_t b = 0; b < getBandCount(); ++b) {
        m_bandValue[b] = 0.0;
        m_bandPeak[b] = 0.0;
        m_bandDirty[b] = false;
        m_bandActive[b] = false;
    }
    // Emptied so that old values cannot return: if channel 0 then got band 0 and channel 1 got
    // band 1, an old band 1 value of channel 0 would be folded in again.
    for (CChannelBands* bands : m_channelBands) {
        bands->peaks.resize(0);
        bands->values.resize(0);
    }
}

// The return value tells whether the level is live. For an inactive channel, out still receives
// the stored number, so callers must test the result.
bool CLevelMeterListener::getChannelLevel(int32_t channel, bool peak, double& out) const {
    if (channel < 0 || getChannelCount() == 0 || channel >= getChannelCount()) {
        out = -300.0;
        return false;
    }
    out = peak ? m_channelPeakDb[channel] : m_channelValueDb[channel];
    return channel < m_channelActive.count() && m_channelActive[channel];
}

void CLevelMeterListener::setFrozen(bool frozen) {
    if (m_frozen == frozen) return;
    // Set before the reset, which does nothing while the flag is on. Releasing discards the levels
    // held during the freeze.
    m_frozen = frozen;
    if (!frozen) resetViz();
}

bool CLevelMeterListener::combineLists(double& peak, double& level) {
    const int32_t pm = m_owner ? m_owner->comboModePeak : kComboMax;
    const int32_t vm = m_owner ? m_owner->comboMode : kComboSum;
    // Both lists are filled in pairs and have the same length, so the first call decides the
    // result for both.
    if (!combineValues(m_scratchPeaks.data(), m_scratchPeaks.count(), pm, peak)) return false;
    combineValues(m_scratchValues.data(), m_scratchValues.count(), vm, level);
    return true;
}

// Folds the active bands of one channel. The scratch lists are shared with combineBandChannels, so
// the two must not be nested.
bool CLevelMeterListener::combineChannelBands(int32_t c, double& peak, double& level) {
    peak = 0.0;
    level = 0.0;
    if (c < 0 || c >= m_channelActive.count() || !m_channelActive[c]) return false;
    const CChannelBands* bands = m_channelBands[c];
    m_scratchPeaks.resize(0);
    m_scratchValues.resize(0);
    // A channel's lists grow with its own records and can be shorter or longer than the band
    // arrays, hence the smaller count.
    const int32_t n = bands->peaks.count() < getBandCount() ? bands->peaks.count() : getBandCount();
    for (int32_t b = 0; b < n; ++b) {
        if (!m_bandActive[b]) continue;
        m_scratchPeaks.add(bands->peaks[b]);
        m_scratchValues.add(bands->values[b]);
    }
    return combineLists(peak, level);
}

bool CLevelMeterListener::combineBandChannels(int32_t b, double& peak, double& level) {
    peak = 0.0;
    level = 0.0;
    if (b < 0 || b >= m_bandActive.count() || !m_bandActive[b]) return false;
    m_scratchPeaks.resize(0);
    m_scratchValues.resize(0);
    for (int32_t c = 0; c < m_channelBands.count(); ++c) {
        const CChannelBands* bands = m_channelBands[c];
        // A channel whose list ends before b has no value for this band and must not be read.
        if (b >= bands->peaks.count() || !m_channelActive[c]) continue;
        m_scratchPeaks.add(bands->peaks[b]);
        m_scratchValues.add(bands->values[b]);
    }
    return combineLists(peak, level);
}

void CLevelMeterListener::tellLevelsUpdated() {
    // Errors end here, printed and freed, because the callers return nothing.
    if (m_owner && m_ownerIndex >= 0) errorTracePrintFree(m_owner->onLevelsUpdated());
}

void CLevelMeterListener::receiveVizData(const CString& name, CAudioVizData* record) {
    if (m_frozen || !record || name != m_vizName) return;
    const auto* meter = dynamic_cast<const CAudioVizDataMeter*>(record);
    if (!meter || !m_owner) return;
    // Records of other groups pass only if the owner shows all channels and this listener does not
    // opt out.
    if (record->group != selectedGroup() && (m_isIgnoreAllChannelMeters || !m_owner->isShowAllChannels())) return;
    int32_t band = record->stackIndex;
    if (m_owner->acceptSingleBand >= 0) {
        if (band != m_owner->acceptSingleBand) return;
        // The accepted band is stored as the first: with acceptSingleBand 2, a record of band 2
        // goes to index 0 and the others are dropped.
        band = 0;
    }
    const int32_t channel = record->channel;
    if (band < 0 || band >= kMaxBands || channel >= kMaxChannels) return;

    // With a list, its length sets the channel count. Without one the count grows on demand:
    // channel 5 makes it 6.
    if (m_channelList) {
        setChannelCount(m_channelList->getItemCount());
    } else if (channel + 1 > getChannelCount()) {
        setChannelCount(channel + 1);
    }
    if (channel < 0) return;
    // With a list, i is the position of the channel's tag, which can differ from the channel
    // number. A channel that is not found is dropped below.
    const int32_t i = m_channelList ? findChannelTag(m_channelList->getTexts(), getChannelCount(), channel) : channel;
    if (i < 0 || i >= getChannelCount()) return;

    const double t = getNow();
    const double level = meter->primaryValue;
    const double peak = meter->secondaryValue;
    if (m_isRawMode) {
        m_owner->onRawRecord(m_ownerIndex, i, record->time, level, peak);
        return;
    }
    CChannelBands* bands = m_channelBands[i];
    if (bands->peaks.count() < band + 1) {
        bands->peaks.resize(band + 1);
        bands->values.resize(band + 1);
    }
    if (band >= getBandCount()) {
        if (m_bandCountFixed) return;
        setBandCount(band + 1, false);
    }
    bands->peaks[band] = peak;
    bands->values[band] = level;
    // Marks the band for updateBandLevels. The flags and times set here are what the expiry timer
    // checks later.
    m_bandDirty[band] = true;
    m_channelActive[i] = true;
    m_channelTime[i] = t;
    m_bandActive[band] = true;
    m_bandTime[band] = t;

    double p = 0.0, v = 0.0;
    // Must follow the storing above, as the fold reads the active flags. The results are kept in
    // decibels unless the owner wants raw data.
    if (combineChannelBands(i, p, v)) {
        const bool raw = m_owner->isRawData();
        m_channelPeakDb[i] = raw ? p : levelMeterToDb(p);
        m_channelValueDb[i] = raw ? v : levelMeterToDb(v);
        if (m_ownerIndex >= 0) m_owner->onChannelLevelChanged(m_ownerIndex, i, record->time);
    }
    if (m_ownerIndex >= 0) {
        // The bands come before the summary call, so the owner sees them up to date when it
        // computes its sums.
        updateBandLevels(record->time);
        tellLevelsUpdated();
    }
}

void CLevelMeterListener::updateBandLevels(double time) {
    for (int32_t b = 0; b < getBandCount(); ++b) {
        if (!m_bandDirty[b]) continue;
        double p = 0.0, v = 0.0;
        // Without a contributing channel the band stays dirty and is tried again with the next
        // record.
        if (!combineBandChannels(b, p, v)) continue;
        m_bandPeak[b] = p;
        m_bandValue[b] = v;
        m_bandDirty[b] = false;
        if (m_owner && m_ownerIndex >= 0) m_owner->onBandLevelsChanged(m_ownerIndex, b, time);
    }
}

// Returns true only when this call expired the last active entries, so a silent meter is not reset
// on each tick. With a timeout of 2.0 and times 7.5 and 9.0, a call at 10.0 expires the first and
// returns false; one at 12.0 expires the second and returns true.
bool CLevelMeterListener::expireAll(CArray<bool>& active, const CArray<double>& times, double now) const {
    bool alive = false, expired = false;
    for (int32_t i = 0; i < active.count(); ++i) {
        if (!active[i]) continue;
        if (now - times[i] >= m_inactiveTimeout) {
            active[i] = false;
            expired = true;
        } else {
            alive = true;
        }
    }
    return expired && !alive;
}

// Does nothing while frozen, so the held picture survives list changes and timeouts. The flags are
// cleared before the arrays are resized.
void CLevelMeterListener::resetViz() {
    if (m_frozen) return;
    m_bandCountFixed = false;
    for (bool& a : m_bandActive) a = false;
    for (bool& a : m_channelActive) a = false;
    if (m_channelList) setChannelCount(m_channelList->getItemCount());
    setBandCount(m_initBandCount, false);
    clearBandValues();
    if (!m_owner || m_ownerIndex < 0) return;
    if (m_isRawMode) {
        // Index -1 here and in the calls below stands for the whole listener instead of one
        // channel or band.
        m_owner->onRawRecord(m_ownerIndex, -1, 0.0, 0.0, 0.0);
        return;
    }
    m_owner->onChannelLevelChanged(m_ownerIndex, -1, 0.0);
    m_owner->onBandLevelsChanged(m_ownerIndex, -1, -1.0);
    tellLevelsUpdated();
}

void CLevelMeterListener::restartMeasure() {
    // If the exchange cannot be resolved, at least the levels held here are cleared.
    if (CVizExchange* exchange = m_exchange.resolve())
        exchange->restartListener(this);
    else
        resetViz();
}

CErrorTrace* CLevelMeterListener::onAudioChannelsListUpdate() {
    resetViz();
    return nullptr;
}

CErrorTrace* CLevelMeterListener::onGroupPerChannelListUpdate() {
    CValueList* list = m_groupList.resolve();
    if (!list) return nullptr;
    m_groupPerChannel.resize(0);
    const CStringArray& texts = list->getTexts();
    for (int32_t k = 0; k < texts.count(); ++k) {
        bool ok = false;
        const int32_t g = texts[k].toInt(-1, &ok);
        if (ok && g >= 0) m_groupPerChannel.add(g);
    }
    if (!m_owner) return nullptr;
    // Told first, because the owner builds its thresholds from the list just read.
    m_owner->onChannelGroupsChanged();
    if (!m_isIgnoreAllChannelMeters && m_owner->isShowAllChannels()) return nullptr;
    const int32_t selected = selectedGroup();
    bool changed = false;
    // Only the selected group is shown from here on, so other channels go silent now instead of at
    // the timeout: groups 0, 0, 1, 1 with group 1 selected deactivate channels 0 and 1. The list
    // may be longer than the channel arrays.
    for (int32_t k = 0; k < m_groupPerChannel.count(); ++k) {
        if (m_groupPerChannel[k] == selected || k >= m_channelActive.count()) continue;
        m_channelActive[k] = false;
        changed = true;
    }
    if (changed && m_ownerIndex >= 0) m_owner->onBandLevelsChanged(m_ownerIndex, -1, 0.0);
    return nullptr;
}

void CLevelMeterListener::removeFromOwner() {
    // Unregisters before the base class detaches the object, so that the exchange stops delivering
    // to it.
    if (CVizExchange* exchange = m_exchange.resolve()) exchange->removeListener(this, m_vizName);
    CObject::removeFromOwner();
}

CErrorTrace* CLevelMeterListener::onUpdateTimer() {
    // At 0.01 s or less there is no timer either; nothing expires while the
    // exchange's data is stopped.
    if (m_inactiveTimeout <= 0.01) return nullptr;
    if (CVizExchange* exchange = m_exchange.resolve())
        if (!exchange->isVizActive()) return nullptr;
    const double t = getNow();
    // expireAll comes first in the condition because it also deactivates old bands, which must
    // happen without an owner too.
    if (expireAll(m_bandActive, m_bandTime, t) && m_owner && m_ownerIndex >= 0) {
        m_owner->onBandLevelsChanged(m_ownerIndex, -1, -1.0);
        if (CErrorTrace* e = m_owner->onLevelsUpdated()) return QEL_PASS_OBJ(e, getFullName());
    }
    // Once the last channel has expired, the reset also takes the band count back to its initial
    // value.
    if (expireAll(m_channelActive, m_channelTime, t)) resetViz();
    return nullptr;
}

}  // namespace qel

/*
 * Turns the per-channel levels of the first attached listener into two summary attributes, a text
 * per channel and a table of thresholds. init reads the options and initChilds attaches the
 * listeners; after that, work arrives through callbacks: new levels enter at onLevelsUpdated,
 * while parameter updates, group changes and freeze events have their own handlers. The outputs
 * are computed from listeners[0] alone, whereas freezing, resetting and restarting go to the whole
 * list. Thresholds depend on the accepted band, the groups and two parameters, so
 * onChannelGroupsChanged rebuilds the table from scratch.
 */
#include "UI/CLevelMeterBase.h"

#include <cmath>

#include "Core/CRealFormat.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qel {

CLevelMeterBase::~CLevelMeterBase() = default;

CErrorTrace* CLevelMeterBase::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.setReportMissing(true);
    // The selector's event arrives under the same name at this view, where registerHandlers binds
    // it to onGroupChange.
    m_groupSelector.listen(CString("group-change"), CString("group-change"));
    // Zero or more picks one band; a negative number accepts all of them. The listener's record
    // filter and the threshold lookup both rely on this.
    acceptSingleBand = getAttrInt("accept-single-band");
    m_isAlwaysShowAllChannels = getAttrBool("is-always-show-all-channels");
    m_isExportPeaks = getAttrBool("is-export-peaks");
    m_isInverted = getAttrBool("is-inverted");
    m_isMultibandDisplay = getAttrBool("is-multiband-display");
    m_isRawData = getAttrBool("is-raw-data");
    m_isSurroundCombo = getAttrBool("is-surround-combo");
    // Just the presence of a value counts here. Without one, onChannelGroupsChanged returns at
    // once and the table stays empty.
    m_hasThresholdBridge = !getAttrString("threshold-bridge").isEmpty();
    m_isThresholdInverse = getAttrBool("is-threshold-inverse");
    m_isZeroBase = getAttrBool("is-zerobase");
    m_outFormat = getAttrString("out-format");
    m_noChannelPeak = getAttrDouble("no-channel-peak");
    showAllChannels = m_isAlwaysShowAllChannels;
    // Checked once here because formatLevel later uses the text as a conversion format. An empty
    // format is allowed.
    if (!m_outFormat.isEmpty() && !isRealFormat(m_outFormat)) {
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CLevelMeterBase_init_InvalidOutFormat Invalid out-format '%1': exactly one "
                             "floating-point conversion expected.",
                             m_outFormat);
    }
    m_outValueList.init(this, CString(), CString(), nullptr, CString("out-value-list"));
    return nullptr;
}

CErrorTrace* CLevelMeterBase::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = CLevelMeterListenerOwner::init(this)) return QEL_PASS_OBJ(e, getFullName());
    m_channelNames = nullptr;
    if (getAttrBool("use-channel-routing")) {
        if (CErrorTrace* e = findObjectByAttr(&m_channelNames, CString("audio-channels-names"), false))
            return QEL_PASS_OBJ(e, getFullName());
    }
    // Reads listeners[0], so it has to follow the attaching above. With an empty list it returns
    // early and the check below reports the error.
    onChannelGroupsChanged();
    if (listeners.count() == 0)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CLevelMeterBase_init_NoListeners At least one listener object is required.");
    // An update that came before the listeners were attached would have found none to size, so the
    // count is applied again now.
    if (m_corrFreqsParam) {
        if (CErrorTrace* e = onUIParamUpdate(m_corrFreqsParam, 0, 0)) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

void CLevelMeterBase::removeFromOwner() {
    // Switches the freezing control off before the base class takes the view out. The error is
    // printed and freed because this method cannot return one.
    errorTracePrintFree(releaseFreezeSource());
    CView::removeFromOwner();
}

// Keeps the parameters by name so that onUIParamUpdate can compare pointers. A parameter that is
// not registered stays null and its feature stays off.
void CLevelMeterBase::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getName();
    if (name.equals("ui-param-corr-freqs"))
        m_corrFreqsParam = param;
    else if (name.equals("ui-param-show-all-channels"))
        m_showAllChannelsParam = param;
    else if (name.equals("ui-param-threshold"))
        m_thresholdParam = param;
    else if (name.equals("ui-param-threshold-enabled"))
        m_thresholdEnabledParam = param;
    else if (name.equals("ui-param-value-gain"))
        m_valueGainParam = param;
    else if (name.equals("ui-param-power-sum"))
        m_powerSumParam = param;
    else if (name.equals("ui-param-measure"))
        m_measureParam = param;
    else if (name.equals("ui-param-reset"))
        m_resetParam = param;
}

CErrorTrace* CLevelMeterBase::onUIParamUpdate(CUIParam* param, int32_t, int32_t) {
    // Must come first: members of unregistered parameters are null too, so a null argument would
    // match one of them below.
    if (!param) return nullptr;
    if (param == m_corrFreqsParam) {
        const int32_t n = param->getElementCount(-1);
        // The elements of this parameter stand for bands in a multiband display and for channels
        // otherwise.
        const bool multiband = isMultibandDisplay();
        for (CLevelMeterListener* l : listeners) {
            if (multiband)
                l->setBandCount(n, true);
            else
                l->setChannelCount(n);
        }
        onChannelGroupsChanged();
    } else if (param == m_showAllChannelsParam) {
        if (!m_isAlwaysShowAllChannels) showAllChannels = param->getValues(0, -1)[0] >= 0.5;
    } else if (param == m_thresholdParam || param == m_thresholdEnabledParam) {
        onChannelGroupsChanged();
    } else if (param == m_valueGainParam || param == m_powerSumParam) {
        // Recomputes the sums from levels the listener already holds, without waiting for a
        // record.
        return QEL_PASS_OBJ(onLevelsUpdated(), getFullName());
    } else if (param == m_resetParam) {
        // The first update is the value the parameter has; any later one is
        // a reset, which restarts what the records measure.
        if (m_resetSeen) {
            for (CLevelMeterListener* l : listeners) l->restartMeasure();
        }
        m_resetSeen = true;
    } else if (param == m_measureParam) {
        // A group switch resets the listeners itself (onGroupChange).
        CParamGroupSelector* selector = m_groupSelector.resolve();
        const int32_t group = selector ? selector->getSelectedIndex() : 0;
        const double value = param->getValues(0, -1)[0];
        // NaN means no value was seen yet, so the first update is just stored. In group 0, going
        // from 1.0 to 2.0 restarts; moving from group 0 to group 1 with another value does not.
        const bool restart = group == m_measureGroup && value != m_measureValue && !std::isnan(m_measureValue);
        m_measureGroup = group;
        m_measureValue = value;
        if (restart) {
            for (CLevelMeterListener* l : listeners) l->restartMeasure();
        }
    }
    return nullptr;
}

// Fills the table by channel index, giving each channel the threshold of its group. Text that is
// not a number counts as 0.
void CLevelMeterBase::onChannelGroupsChanged() {
    if (!m_hasThresholdBridge || listeners.count() == 0) return;
    m_thresholds.clear();
    // Requested before the early returns, so that a table emptied by a disabled threshold is
    // redrawn as well.
    requestRedraw();
    const int32_t element = acceptSingleBand >= 0 ? acceptSingleBand : 0;
    if (m_thresholdEnabledParam && m_thresholdEnabledParam->getValues(element, -1)[0] < 0.5) return;
    m_currentThresholdIndex = 0;
    if (!m_thresholdParam) return;
    CParamGroupSelector* selector = m_groupSelector.resolve();
    const int32_t selected = selector ? selector->getSelectedIndex() : 0;
    CParamBridge* bridge = m_thresholdParam->getBridge();
    const bool singleGroup = bridge && bridge->isSingleGroup();
    const CArray<int32_t>& groups = listeners[0]->getGroupPerChannel();
    CString text;
    for (int32_t i = 0; i < groups.count(); ++i) {
        m_thresholdParam->getValueText(element, text, 0, groups[i]);
        bool ok = false;
        double v = text.toDouble(&ok);
        if (!ok) v = 0.0;
        m_thresholds.findOrInsert(i)->value = m_isThresholdInverse ? -v : v;
        // The last matching channel wins: groups 0, 0, 1, 1 with group 1 selected give index 3. A
        // single-group bridge leaves the index at 0.
        if (groups[i] == selected && !singleGroup) m_currentThresholdIndex = i;
    }
}

CErrorTrace* CLevelMeterBase::onLevelsUpdated() {
    if (listeners.count() == 0) return nullptr;
    CLevelMeterListener* first = listeners[0];
    const int32_t n = first->getChannelCount();
    if (CErrorTrace* e = exportValues()) return QEL_PASS_OBJ(e, getFullName());
    // "max" and "min" take the largest or smallest channel's level, as the
    // peaks do; the other modes average the levels (or add their powers).
    const bool extreme = comboMode == kComboMax || comboMode == kComboMin;
    double p = 0.0, s = 0.0;
    int32_t k = 0;
    for (int32_t j = 0; j < n; ++j) {
        // The weight takes effect only in the "rms" mode below; skipping "lfe" applies to the peak
        // and to all modes.
        double w = 1.0;
        if (m_isSurroundCombo && m_channelNames) {
            const CStringArray& names = m_channelNames->getTexts();
            if (j < names.count()) {
                const CString& name = names[j];
                if (name.equals("lfe")) continue;
                if (name.equals("ls") || name.equals("rs")) w = 1.41;
            }
        }
        double peak = 0.0, level = 0.0;
        if (!first->combineChannelBands(j, peak, level)) continue;
        // k counts contributing channels. The first one starts the fold, since a start value of 0
        // would win a minimum over positive levels.
        if (k == 0)
            p = peak;
        else
            p = comboModePeak == kComboMin ? std::fmin(p, peak) : std::fmax(p, peak);
        if (!extreme)
            s += comboMode == kComboRms ? w * level * level : level;
        else if (k == 0)
            s = level;
        else
            s = comboMode == kComboMin ? std::fmin(s, level) : std::fmax(s, level);
        ++k;
    }
    if (k > 0) {
        // For "rms", levels 0.6 and 0.8 add up to 1.0; the mean 0.5 gives about 0.707, while the
        // power sum skips the division and gives 1.0. Dividing by k keeps silent channels out of
        // the mean.
        if (!extreme && !isPowerSum()) s /= k;
        if (comboMode == kComboRms) s = std::sqrt(s);
    } else {
        p = m_noChannelPeak;
    }
    // The value without the gain its records carry (a linear factor).
    if (m_valueGainParam) {
        const double gain = m_valueGainParam->getValues(0, -1)[0];
        // A zero, negative or non-finite gain is ignored. The peak is not divided.
        if (gain > 0.0 && std::isfinite(gain)) s /= gain;
    }
    const bool raw = isRawData();
    m_sumPeak = raw ? p : levelMeterToDb(p);
    m_sumValue = raw ? s : levelMeterToDb(s);
    if (CErrorTrace* e = setAttribute(CString("sum-peak"), formatLevel(m_sumPeak), true))
        return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = setAttribute(CString("sum-value"), formatLevel(m_sumValue), true))
        return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

bool CLevelMeterBase::isPowerSum() {
    return comboMode == kComboRms && m_powerSumParam && m_powerSumParam->getValues(0, -1)[0] >= 0.5;
}

// A channel without an active level borrows that of the first active channel in its group. With
// groups 0, 0, 1 and only channel 1 active, channels 0 and 1 show the same text and channel 2 gets
// none.
CErrorTrace* CLevelMeterBase::exportValues() {
    CValueList* list = m_outValueList.resolve();
    if (!list || listeners.count() == 0) return nullptr;
    CLevelMeterListener* first = listeners[0];
    const int32_t n = first->getChannelCount();
    const CArray<int32_t>& groups = first->getGroupPerChannel();
    CStringArray& texts = m_exportTexts;
    texts.clear();
    for (int32_t c = 0; c < n; ++c) {
        double v = 0.0;
        CString* text = texts.addNew();
        if (first->getChannelLevel(c, m_isExportPeaks, v)) {
            *text = formatLevel(v);
            continue;
        }
        if (c >= groups.count()) continue;
        for (int32_t j = 0; j < n; ++j) {
            if (j == c || j >= groups.count() || groups[j] != groups[c]) continue;
            if (first->getChannelLevel(j, m_isExportPeaks, v)) {
                *text = formatLevel(v);
                break;
            }
        }
    }
    if (CErrorTrace* e = list->setItems(texts)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CString CLevelMeterBase::formatLevel(const CString& format, double x) {
    // Tested before the format, so -300.0, the listener's mark for no level, reads "-inf" even
    // with an empty format.
    if (x < -222.1) return CString("-inf");
    CString out;
    if (format.isEmpty()) return out;
    errorTracePrintFree(formatReal(format, x, out));
    if (out.length() > kMaxOutChars) out.setLength(kMaxOutChars, true);
    // Rounding can leave a signed zero: -0.04 in "%.1f" gives "-0.0", which becomes "0.0". Any
    // other digit keeps the minus sign.
    if (out.length() > 1 && out.at(0) == '-') {
        bool zero = true;
        for (int32_t i = 1; i < out.length() && zero; ++i) zero = out.at(i) == '0' || out.at(i) == '.';
        if (zero) out = out.substring(1);
    }
    return out;
}

CErrorTrace* CLevelMeterBase::attrAcceptSingleBand(CAttrValue* value) {
    // A missing value selects band 0, not all bands. The thresholds are read at this band, hence
    // the rebuild.
    acceptSingleBand = value ? value->getInt(0) : 0;
    onChannelGroupsChanged();
    return nullptr;
}

void CLevelMeterBase::setListenersFrozen(bool frozen) {
    for (CLevelMeterListener* l : listeners) l->setFrozen(frozen);
}

CErrorTrace* CLevelMeterBase::onFreeze(CAttrMap* attrs) {
    const CString source = attrs ? attrs->getString("source") : CString();
    // Remembered so that a group change or the removal of the view can switch this control off.
    m_freezeSource.init(this, source, CString(), nullptr, CString());
    bool state = false;
    const CAttrValue* v = attrs ? attrs->find("state") : nullptr;
    // Only a readable "state" of true releases the listeners; an absent, unreadable or false one
    // freezes them.
    const bool frozen = !(v && v->toBool(state)) || !state;
    setListenersFrozen(frozen);
    return nullptr;
}

CErrorTrace* CLevelMeterBase::releaseFreezeSource() {
    CObject* source = m_freezeSource.resolve();
    if (!source) return nullptr;
    if (CErrorTrace* e = source->setAttrInt(CString("is-active"), 0, true)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CLevelMeterBase::onGroupChange() {
    if (CErrorTrace* e = releaseFreezeSource()) return QEL_PASS_OBJ(e, getFullName());
    // Has to precede the reset, because a frozen listener ignores resetViz. The loop below is
    // still needed for listeners that were not frozen, as setFrozen does nothing for them.
    setListenersFrozen(false);
    // The old group's levels go at once; the new group's come with its records.
    for (CLevelMeterListener* l : listeners) l->resetViz();
    onChannelGroupsChanged();
    return nullptr;
}

}  // namespace qel

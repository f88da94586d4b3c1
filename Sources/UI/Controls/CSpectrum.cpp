/*
 * Draws a spectrum curve from live records of the visualisation exchange or, when static, from
 * data stored in a parameter. Each source fills the curve's channel records and sets m_recompute;
 * the curve is built later, by prepareDraw for the whole view or by addChangedRects for the parts
 * that moved. prepareDraw leaves finished path draws that draw merely paints. While the view is
 * held, new records are dropped and a reset is put off until release. m_shownPoints keeps the
 * points last given out for drawing, and the partial redraw is worked out against them.
 */
#include "UI/Controls/CSpectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CFileReader.h"
#include "Core/CRounding.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CBrush.h"
#include "UI/CChannelTag.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CSpectrumData.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CButton.h"
#include "platform/MainLoop.h"

namespace qel {

namespace {

constexpr double kSpectrumEps = 2.220446049250313e-16;  // 2^-52
// The time-out at or below which channels never expire, seconds.
constexpr double kMinTimeout = 0.01;
// Gradient of the fill: brightness at the top and at the bottom row.
constexpr double kFillTop = 1.35;
constexpr double kFillBottom = 0.85;
// Pen width of the antialiased line, in visual pixels.
constexpr double kPenWidth = 1.5;
// Columns per rectangle of a curve's changed part.
constexpr int32_t kChangedStrip = 16;

// Header, bins and analysis fields of `src` into `dst`; false (bins emptied)
// when no memory is left for the bins.
bool copySpectrum(CAudioVizDataSpectrum& dst, const CAudioVizDataSpectrum& src) {
    // The header fields are copied before the bins, so after a failure they already belong to the
    // new record; receiveVizData then marks the channel as absent.
    dst.channel = src.channel;
    dst.group = src.group;
    dst.stackIndex = src.stackIndex;
    dst.time = src.time;
    dst.exportSlot = src.exportSlot;
    dst.sampleRate = src.sampleRate;
    dst.blockSize = src.blockSize;
    dst.spectrumType = src.spectrumType;
    dst.typeTime = src.typeTime;
    dst.window = src.window;
    const int32_t n = src.values.count;
    // It fails only when neither refit nor setCount can provide n bins. For n = 0 nothing is
    // copied.
    if (!dst.values.refit(n) && !dst.values.setCount(n)) return false;
    if (n > 0) std::memcpy(dst.values.data, src.values.data, sizeof(double) * static_cast<size_t>(n));
    return true;
}

// Element 0 of the current group, as plain value.
double plainValue(CUIParam* param) { return param->getValues(0, -1)[0]; }

}  // namespace

CSpectrum::CSpectrum() : m_curve(new CSpectrumCurve()) {}

CSpectrum::~CSpectrum() { delete m_curve; }

// The main loop's clock, as the exchange's: a headless run on a manual clock
// expires channels the same way every time.
double CSpectrum::getNow() { return platform::mainLoop().now(); }

CErrorTrace* CSpectrum::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    m_isImported = getAttrBool("is-imported");
    m_isSecondary = getAttrBool("is-secondary");
    m_isStatic = getAttrBool("is-static");
    // Until "is-import-spectrum-filling" says otherwise, an imported curve takes its filling from
    // "is-filled" and not from the parameter.
    m_importFilling = true;
    m_fill = m_staticFill = m_antialias = m_held = m_resetPending = false;
    m_drawCount = 0;
    // Both flags start set, so the first prepareDraw builds the curve.
    m_areaChanged = m_recompute = true;

    m_colorSwatch.init(this, CString(), CString(), nullptr, CString("color-swatch"));
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.listen(CString("group-change"), CString("group-change"));

    m_vizName = getAttrString("viz-name");
    // A static spectrum must have no "viz-name" and a live one needs it. Both are checked before
    // the view is registered with the exchange, so a refused view leaves no listener behind.
    if (m_isStatic && !m_vizName.isEmpty())
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CSpectrum_init_StaticVizName Visual object name is defined for static spectrum.");
    if (!m_isStatic && m_vizName.isEmpty())
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CSpectrum_init_NoVizName Visual object name is not defined.");

    // Below 0 the view follows the live channels of the current group; from 0 on it takes the
    // imported records of that slot. receiveVizData makes the distinction.
    m_exportSlot = getAttrInt("export-slot");
    m_exportGroup = getAttrInt("export-group");

    if (!m_isStatic) {
        m_exchange.init(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
        m_exchange.setReportMissing(true);
        if (CVizExchange* exchange = m_exchange.getChecked())
            exchange->addListener(this, m_vizName, m_exportSlot, m_exportGroup, -1);
        m_inactiveTimeout = getAttrDouble("inactive-timeout");
        // At 0.01 seconds or less there is no timer, and channels stay until they are replaced or
        // reset.
        if (m_inactiveTimeout > kMinTimeout && !m_updateTimer)
            if (CErrorTrace* e = CIntervalTimer::createUpdateTimer(this, m_inactiveTimeout, &m_updateTimer))
                return QEL_PASS_OBJ(e, getFullName());
    }

    if (CErrorTrace* e = createUIParams()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Creates parameter children for the roles whose bridge attribute is set. The child names are the
// ones onRegisterUIParam compares, so a name changed here must be changed there too.
CErrorTrace* CSpectrum::createUIParams() {
    struct CRole {
        const char* name;
        const char* bridgeAttr;
        bool ownTag;
    };
    static const CRole roles[] = {{"ui-param-slope", "slope-bridge", true},
                                  {"ui-param-smoothing", "smoothing-bridge", false},
                                  {"ui-param-offset", "offset-bridge", false},
                                  {"ui-param-align0db", "align0db-bridge", false},
                                  {"ui-param-antialias", "antialias-bridge", false}};
    const CString groupSelector = getAttrString("group-selector-base");
    for (const CRole& role : roles) {
        const CString bridge = getAttrString(role.bridgeAttr);
        // A child that already exists under this name is kept and not created a second time.
        if (bridge.isEmpty() || findChild(role.name)) continue;
        // The slope takes its tag from "ui-param-tag"; the other roles use the plain parameter
        // tag.
        const CString tag = role.ownTag ? getAttrString("ui-param-tag") : CString("ui:ui-param");
        CAttrMap attrs;
        attrs.setText("bridge", bridge);
        attrs.setText("group-selector", groupSelector);
        CObject* param = nullptr;
        if (CErrorTrace* e = createChild(&param, tag, CString(role.name), hasTemplate(tag), &attrs))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CSpectrum::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    updateColor();
    if (CDynamicPalette* p = palette()) {
        // The two opacities are read from the palette here and not in updateColor, so a later
        // change of colour leaves them alone.
        m_fillOpacity = p->findColor(CString("SpectrumFillOpacity"), 0.0)->opacity;
        m_secondaryOpacity = p->findColor(CString("SpectrumSecondaryOpacity"), 0.0)->opacity;
    }

    m_channelList.init(this, CString(".audio-channel-list"), CString(), nullptr, CString());
    m_channelList.listen(CString("values-changed"), CString("audio-channel-list-update"));
    m_channelNamesList.init(this, CString(".audio-channel-names"), CString(), nullptr, CString());
    m_channelNamesList.listen(CString("values-changed"), CString("audio-channel-names-update"));
    m_groupNameList.init(this, CString(".audio-group-name"), CString(), nullptr, CString());
    m_groupNameList.listen(CString("values-changed"), CString("audio-group-name-update"));
    m_minMax.init(this, CString(), CString(), nullptr, CString("min-max"));
    m_minMax.listen(CString("min-max-update"), CString("min-max-update"));
    m_minMaxFreq.init(this, CString(), CString(), nullptr, CString("min-max-freq"));
    m_minMaxFreq.listen(CString("min-max-update"), CString("min-max-freq-update"));

    // The handlers are called directly once, which takes over what the lists already hold without
    // waiting for an event.
    if (CErrorTrace* e = onAudioChannelListUpdate()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = onAudioChannelNamesUpdate()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = onAudioGroupNameUpdate()) return QEL_PASS_OBJ(e, getFullName());
    resetViz();
    // The geometry goes first, because build works with the frequency range, rows and point count
    // set there.
    updateCurveGeometry();
    m_curve->build(true, true);
    return nullptr;
}

void CSpectrum::removeFromOwner() {
    errorTracePrintFree(releaseHoldButton());
    // The exchange was given this view as a listener in init, so it is taken off the list before
    // the base class removes the view. A static view was never added.
    if (!m_isStatic && !m_vizName.isEmpty())
        if (CVizExchange* exchange = m_exchange.resolve()) exchange->removeListener(this, m_vizName);
    CView::removeFromOwner();
}

CDynamicPalette* CSpectrum::palette() const {
    const CView* root = rootViewOf();
    return root && root->colors ? root->colors->palette : nullptr;
}

CColorSwatch* CSpectrum::getColorSwatch() { return m_colorSwatch.getChecked(); }

// Without a palette the old colour stays. Without a swatch, or when the swatch knows no name for
// "color-index", the palette is asked for the empty name.
void CSpectrum::updateColor() {
    CDynamicPalette* p = palette();
    if (!p) return;
    const CString* name = nullptr;
    if (CColorSwatch* swatch = m_colorSwatch.getChecked()) name = swatch->findColorName(getAttrInt("color-index"));
    m_color = p->findColor(name ? *name : CString(), colors ? colors->gradientPhase : 0.0);
}

// --- UI params

void CSpectrum::onRegisterUIParam(CUIParam* param) {
    // The pointers kept here are what onUIParamUpdate compares its argument with to tell the roles
    // apart; a parameter of another name is ignored.
    const CString name = param->getName();
    if (name.equals("ui-param-filled-display"))
        m_fillParam = param;
    else if (name.equals("ui-param-static-filled-display"))
        m_staticFillParam = param;
    else if (name.equals("ui-param-slope"))
        m_slopeParam = param;
    else if (name.equals("ui-param-smoothing"))
        m_smoothingParam = param;
    else if (name.equals("ui-param-offset"))
        m_offsetParam = param;
    else if (name.equals("ui-param-align0db"))
        m_align0dBParam = param;
    else if (name.equals("ui-param-antialias"))
        m_antialiasParam = param;
}

// A change of slope, smoothing, offset mode or 0 dB alignment alters the points and sets
// m_recompute. Filling and antialiasing affect just the draws recorded by prepareDraw, so a redraw
// is enough for them.
CErrorTrace* CSpectrum::onUIParamUpdate(CUIParam* param, int32_t, int32_t) {
    if (!param || !m_curve) return nullptr;
    const double v = plainValue(param);
    bool changed = false;
    if (param == m_fillParam) {
        // The filling belongs to "is-filled" in this state; attrIsFilled has the opposite test, so
        // one source at a time decides.
        if (m_isImported && m_importFilling) return nullptr;
        changed = m_fill != (v >= 0.5);
        m_fill = v >= 0.5;
    } else if (param == m_staticFillParam) {
        if (!m_isStatic) return nullptr;
        changed = m_staticFill != (v >= 0.5);
        m_staticFill = v >= 0.5;
    } else if (param == m_slopeParam) {
        const double slope = m_curve->slope;
        // The tolerance grows with the size of the values. When both are 0 the test is 0 > 0,
        // which counts as unchanged.
        if (std::fabs(v - slope) > (std::fabs(v) + std::fabs(slope)) * kSpectrumEps) {
            m_curve->slope = v;
            changed = m_recompute = true;
        }
    } else if (param == m_smoothingParam) {
        // Rounded before the comparison: 2.6 becomes 3, and moves that round to the same step
        // cause no new build.
        const auto s = static_cast<int32_t>(roundHalfAway(v));
        if (s != m_curve->smoothing) {
            m_curve->smoothing = s;
            changed = m_recompute = true;
        }
    } else if (param == m_offsetParam) {
        // Goes through int32_t first, since converting a negative double straight to an unsigned
        // type is undefined in C++.
        const auto mode = static_cast<uint32_t>(static_cast<int32_t>(roundHalfAway(v)));
        if (mode != m_curve->offsetMode) {
            m_curve->offsetMode = mode;
            changed = m_recompute = true;
        }
    } else if (param == m_align0dBParam) {
        if (m_curve->align0dB != (v >= 0.5)) {
            m_curve->align0dB = v >= 0.5;
            changed = m_recompute = true;
        }
    } else if (param == m_antialiasParam) {
        changed = m_antialias != (v >= 0.5);
        m_antialias = v >= 0.5;
    }
    if (changed) requestRedraw();
    return nullptr;
}

// --- attributes

CErrorTrace* CSpectrum::attrColorIndex(CAttrValue*) {
    updateColor();
    requestRedraw();
    return nullptr;
}

CErrorTrace* CSpectrum::attrIsFilled(CAttrValue* value) {
    if (!m_isImported || !m_importFilling) return nullptr;
    m_fill = value && value->getBool(false);
    requestRedraw();
    return nullptr;
}

CErrorTrace* CSpectrum::attrIsImportSpectrumFilling(CAttrValue* value) {
    bool on = false;
    // A missing value, or one that cannot be read as a bool, counts as off.
    m_importFilling = value && value->toBool(on) && on;
    if (!m_isImported) return nullptr;
    const bool before = m_fill;
    // Switching the source reads the filling anew from the source now in charge. If the parameter
    // is to decide but there is none, the filling stays as it is.
    if (m_importFilling)
        m_fill = getAttrBool("is-filled");
    else if (m_fillParam)
        m_fill = plainValue(m_fillParam) >= 0.5;
    if (m_fill != before) requestRedraw();
    return nullptr;
}

CErrorTrace* CSpectrum::attrGainShift(CAttrValue* value) {
    if (!m_curve) return nullptr;
    m_curve->gainShift = value ? value->getDouble(0.0) : 0.0;
    m_recompute = true;
    requestRedraw();
    return nullptr;
}

// --- records

void CSpectrum::setChannelCount(int32_t n) {
    if (n < 0) n = 0;
    const int32_t old = m_curve->getChannelCount();
    if (n == old) return;
    // The curve's records and the arrival times share the channel index, so both are resized
    // together. Channels that are added start as absent with an arrival time of 0; those that
    // remain keep their state.
    m_curve->setChannelCount(n);
    m_arrivalTimes.resize(n);
    for (int32_t c = old; c < n; ++c) {
        m_curve->present[c] = 0;
        m_arrivalTimes[c] = 0.0;
    }
}

int32_t CSpectrum::channelListCount() {
    CValueList* list = m_channelList.getChecked();
    return list ? list->getItemCount() : 0;
}

// Accepts a record for this view's name, finds its channel index and stores a copy. The copy is
// needed because the curve is built later, when a frame is prepared. Records arriving while the
// view is held are dropped, not queued.
void CSpectrum::receiveVizData(const CString& name, CAudioVizData* record) {
    if (m_isStatic || m_held || !record || !m_curve || name != m_vizName) return;
    const auto* spectrum = dynamic_cast<const CAudioVizDataSpectrum*>(record);
    if (!spectrum) return;
    int32_t channel = -1;
    // Live records must belong to the current group and to a channel in the list; without a group
    // selector or with an empty list they are dropped.
    if (m_exportSlot < 0) {
        CParamGroupSelector* selector = m_groupSelector.getChecked();
        if (!selector || record->group != selector->getSelectedIndex()) return;
        CValueList* list = m_channelList.getChecked();
        const int32_t n = list ? list->getItemCount() : 0;
        if (n == 0) return;
        setChannelCount(n);
        // The record carries a channel tag; its place in the list is the index into the arrays. A
        // tag that is not in the list is dropped.
        channel = findChannelTag(list->getTexts(), n, record->channel);
        if (channel < 0) return;
    } else {
        if (record->exportSlot != m_exportSlot) return;
        // Imported records name their channel; outside the arrays they are dropped.
        channel = record->channel;
        if (channel < 0 || channel >= kMaxChannels) return;
        // The count grows as needed and is not reduced here. If 2 channels exist and channel 5
        // arrives, there are 6 afterwards, with channels 2 to 4 absent.
        if (channel >= m_curve->getChannelCount()) setChannelCount(channel + 1);
    }
    m_arrivalTimes[channel] = getNow();
    // When the copy fails for want of memory the channel becomes absent, so its emptied bins are
    // not taken for a spectrum.
    m_curve->present[channel] = copySpectrum(*m_curve->records[channel], *spectrum) ? 1 : 0;
    // Must be set by the time the redraw is handled: addChangedRects falls back to the whole view
    // when it finds no build pending.
    m_recompute = true;
    requestCurveRedraw();
}

void CSpectrum::resetViz() {
    if (m_isStatic || !m_curve) return;
    // A held view keeps its picture. The request is only noted, and onFreeze carries it out on
    // release.
    if (m_held) {
        m_resetPending = true;
        return;
    }
    // Live channels follow the channel list; imported ones keep the count their records have led
    // to.
    setChannelCount(m_exportSlot < 0 ? channelListCount() : m_curve->getChannelCount());
    // The records keep their contents; clearing the marks is enough to leave the channels out.
    for (int32_t c = 0; c < m_curve->present.count(); ++c) m_curve->present[c] = 0;
    m_recompute = true;
    requestRedraw();
}

CErrorTrace* CSpectrum::onUpdateTimer() {
    if (m_isStatic || m_held || m_inactiveTimeout < kMinTimeout || !m_curve) return nullptr;
    CVizExchange* exchange = m_exchange.resolve();
    // While the exchange is not active no channel expires, so the last curve stays visible.
    if (!exchange || !exchange->isVizActive()) return nullptr;
    const double now = getNow();
    bool cleared = false, alive = false;
    for (int32_t c = 0; c < m_curve->present.count(); ++c) {
        if (!m_curve->present[c]) continue;
        // With a time-out of 0.5 and a last record at 9.4, the channel is cleared at 10.0, as 0.6
        // is more than 0.5. An age of just 0.5 still counts as alive.
        if (now - m_arrivalTimes[c] > m_inactiveTimeout) {
            m_curve->present[c] = 0;
            cleared = true;
        } else {
            alive = true;
        }
    }
    if (!cleared) return nullptr;
    // If other channels remain, the curve is rebuilt from them. If the last one has gone, resetViz
    // also fits the channel count to the list again.
    if (alive) {
        m_recompute = true;
        requestRedraw();
    } else {
        resetViz();
    }
    return nullptr;
}

// --- events

CErrorTrace* CSpectrum::onAudioChannelListUpdate() {
    resetViz();
    return nullptr;
}

CErrorTrace* CSpectrum::onAudioChannelNamesUpdate() {
    if (m_isStatic) return nullptr;
    // Joined with "+": the names "L" and "R" give "L+R". A static view returns above and keeps the
    // names loadFromParam took from the stored data.
    m_channelNames = CString();
    if (CValueList* list = m_channelNamesList.getChecked()) {
        const CStringArray& texts = list->getTexts();
        for (int32_t i = 0; i < texts.count(); ++i) {
            if (i > 0) m_channelNames.appendChar('+');
            m_channelNames.append(texts[i]);
        }
    }
    return nullptr;
}

CErrorTrace* CSpectrum::onAudioGroupNameUpdate() {
    if (m_isStatic) return nullptr;
    CValueList* list = m_groupNameList.getChecked();
    // The first item is the group's name; an empty list leaves the previous one.
    if (list && list->getItemCount() > 0) m_groupName = list->getTexts()[0];
    return nullptr;
}

CErrorTrace* CSpectrum::onFreeze(CAttrMap* attrs) {
    const CString source = attrs ? attrs->getString("source") : CString();
    CButton* button = nullptr;
    // "source" names the button behind the event. It is kept in m_holdButton so that a group
    // change or the removal of the view can switch it off.
    if (CErrorTrace* e = findObjectChecked(&button, source)) {
        // Something that is no button there: no hold button any more.
        if (findObject(source)) m_holdButton.init(this, CString(), CString(), nullptr, CString());
        return QEL_PASS_OBJ(e, getFullName());
    }
    m_holdButton.init(this, source, CString(), nullptr, CString());
    bool state = false;
    const CAttrValue* v = attrs ? attrs->find("state") : nullptr;
    // Without a readable "state" the event means hold.
    if (!v || !v->toBool(state)) {
        m_held = true;
        return nullptr;
    }
    // "state" true means running and false means held. The flag has to be cleared before resetViz
    // below, which would otherwise just put the reset off again.
    m_held = !state;
    if (state && m_resetPending) {
        m_resetPending = false;
        resetViz();
    }
    return nullptr;
}

// Switches off the button that last held the view. Without such a button this is no error.
CErrorTrace* CSpectrum::releaseHoldButton() {
    CObject* button = m_holdButton.resolve();
    if (!button) return nullptr;
    if (CErrorTrace* e = button->setAttrInt(CString("is-active"), 0, true)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CSpectrum::onGroupChange() {
    // The held picture belongs to the former group, so the hold ends here. m_held is cleared
    // before resetViz, because a held view would merely note the reset.
    if (CErrorTrace* e = releaseHoldButton()) return QEL_PASS_OBJ(e, getFullName());
    m_held = false;
    resetViz();
    return nullptr;
}

CErrorTrace* CSpectrum::onMinMaxUpdate() {
    invalidateCurve();
    return nullptr;
}

CErrorTrace* CSpectrum::onMinMaxFreqUpdate() {
    invalidateCurve();
    return nullptr;
}

// --- for other parts

bool CSpectrum::hasData() const {
    // A present channel alone is not enough: the merged spectrum must also have a block size above
    // 0.
    if (!m_curve || m_curve->getChannelCount() == 0) return false;
    bool any = false;
    for (int32_t c = 0; c < m_curve->present.count(); ++c) any = any || m_curve->present[c];
    return any && m_curve->merged && m_curve->merged->blockSize > 0;
}

// The record stays the property of the curve, so the caller must not delete it. It is returned
// even when channel 0 is marked absent, so a pointer does not mean that there is data.
CAudioVizDataSpectrum* CSpectrum::getStaticRecord() const {
    if (!m_isStatic || !m_curve || m_curve->getChannelCount() == 0) return nullptr;
    return m_curve->records[0];
}

// Asks for the whole view, unlike requestCurveRedraw, since a change of range or loaded data can
// move every column.
void CSpectrum::invalidateCurve() {
    m_recompute = true;
    requestRedraw();
}

// --- stored spectra

CErrorTrace* CSpectrum::readFromFile(CObject* owner, const CString& path, CUIParam* param, int32_t element) {
    // Errors are reported under the owner's name, which is empty when there is no owner.
    const CString ownerName = owner ? owner->getFullName() : CString();
    CByteBuffer bytes;
    {
        CFileReader file;
        CErrorTrace* e = file.open(path);
        if (!e) e = file.readCompressedData(bytes, makeTag("aspc"), CSpectrumData::kMaxRecordBytes);
        if (e) return QEL_PASS_OBJ(e, ownerName);
    }
    // Checked before it is stored: a bad file leaves the slot as it was.
    CSpectrumData data;
    if (CErrorTrace* e = CDataSet::loadMemory(data, bytes)) return QEL_PASS_OBJ(e, ownerName);
    // The bytes are stored as they were read; the parsed data served as the check. Without a
    // parameter the call just checks the file.
    if (param) param->setDataItem(element, 0, bytes);
    return nullptr;
}

CErrorTrace* CSpectrum::writeToFile(const CString& path) {
    if (!m_curve || m_curve->getChannelCount() == 0)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CSpectrum_writeToFile_NoData No spectrum to write.");
    CSpectrumData data;
    // Takes the record of channel 0 as received, whereas storeToParam takes the merged curve.
    data.fromVizData(*m_curve->records[0], m_groupName, m_channelNames, true);
    // A file that could not be read back is not written.
    CErrorTrace* e = data.check();
    CByteBuffer record;
    // Each further step runs only while e is null, so the first error is the one returned and the
    // file is not touched unless everything before it has succeeded.
    if (!e) e = CDataSet::saveBuffer(data, record);
    CWriteSeqBuffer block;
    if (!e) e = block.writeCompressedData(record, data.getDataSetId());
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CByteBuffer bytes;
    block.moveTo(bytes);
    return QEL_PASS_OBJ(CSystem::writeFileAtomic(path, bytes.data(), bytes.size()), getFullName());
}

CErrorTrace* CSpectrum::storeToParam(CUIParam* param, int32_t element) {
    // Having nothing to store is no error; the parameter's item stays unchanged.
    if (!param || !m_curve || !m_curve->merged || m_curve->merged->blockSize == 0) return nullptr;
    CSpectrumData data;
    data.fromVizData(*m_curve->merged, m_groupName, m_channelNames, false);
    CByteBuffer bytes;
    if (CErrorTrace* e = CDataSet::saveBuffer(data, bytes)) return QEL_PASS_OBJ(e, getFullName());
    param->setDataItem(element, 0, bytes);
    return nullptr;
}

// Fills channel 0 from a stored item. A missing or empty item is no error: the channel is marked
// absent and the view is drawn again without it.
CErrorTrace* CSpectrum::loadFromParam(CUIParam* param, int32_t element) {
    if (!m_curve) return nullptr;
    setChannelCount(1);
    const CByteBuffer* item = param ? param->getDataItem(element, 0) : nullptr;
    if (item && item->size() > 0) {
        CSpectrumData data;
        if (CErrorTrace* e = CDataSet::loadMemory(data, *item)) return QEL_PASS_OBJ(e, getFullName());
        CAudioVizDataSpectrum* record = m_curve->records[0];
        if (!data.toVizData(*record, m_groupName, m_channelNames)) {
            m_curve->present[0] = 0;
            return QEL_ERROR_OBJ(getFullName(), "@qelstr_CSpectrum_loadFromParam_NoMemory Out of memory.");
        }
        // The spectrum is stamped with the time of loading, in the record and in the arrival times
        // alike.
        const double now = getNow();
        record->time = now;
        m_arrivalTimes[0] = now;
        m_curve->present[0] = 1;
    } else {
        m_curve->present[0] = 0;
    }
    invalidateCurve();
    return nullptr;
}

// --- drawing

CErrorTrace* CSpectrum::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    // Only noted here; prepareDraw does the rebuilding once the area has a usable size.
    m_areaChanged = true;
    return nullptr;
}

void CSpectrum::updateCurveGeometry() {
    if (!m_curve) return;
    const CViewRect t = area ? area->totalRect : CViewRect{};
    const CViewRect c = area ? area->clipRect : CViewRect{};
    CSpectrumCurve& curve = *m_curve;
    // Narrower than one pixel there is nothing to divide by and nothing to show, so the curve gets
    // no points.
    if (t.width < 1.0) {
        curve.lowestFrequency = curve.highestFrequency = 0.0;
        curve.pointCount = 0;
    } else {
        // The visible part as a share of the full width. With the view at 100 and 400 wide, and
        // the clip at 200 and 200 wide, t0 is 0.25 and t1 is 0.75. The curve then covers the
        // frequencies between these positions with 200 points, one per visible column.
        const double t0 = std::fmin(std::fmax((c.x - t.x) / t.width, 0.0), 1.0);
        const double t1 = std::fmin(std::fmax(t0 + c.width / t.width, 0.0), 1.0);
        CMinMax* freq = m_minMaxFreq.getChecked();
        curve.lowestFrequency = freq ? freq->positionToValue(t0) : 0.0;
        curve.highestFrequency = freq ? freq->positionToValue(t1) : 0.0;
        curve.pointCount = static_cast<int32_t>(roundHalfAway(c.width));
    }
    // Without a range object the curve keeps its former decibel limits.
    if (CMinMax* range = m_minMax.getChecked()) {
        curve.dbBottom = range->getMin();
        curve.dbTop = range->getMax();
    }
    curve.xOrigin = c.x;
    // The rows come from the full area, not from the clip, so a view that is partly covered keeps
    // its vertical scale. With the top at 10 and a height of 100 the last row is 109.
    curve.topRow = t.y;
    curve.bottomRow = t.y + t.height - 1.0;
}

double CSpectrum::frequencyToX(double frequency) {
    CMinMax* freq = m_minMaxFreq.getChecked();
    // NAN means that no position can be given. A caller has to test with isnan, as NAN equals
    // nothing, not even itself.
    if (!freq || !area) return NAN;
    const CViewRect& t = area->totalRect;
    return t.x + freq->valueToPosition(frequency) * t.width;
}

// The scale without the pixel scale: a total of 3 at a pixel scale of 2 gives 1.5. Without an area
// it is 1.
double CSpectrum::visualScale() const { return area ? area->totalScale() / area->pixelScale() : 1.0; }

bool CSpectrum::prepareDraw() {
    // Cleared first, so that after an early return draw paints nothing instead of an old curve.
    m_drawCount = 0;
    if (!m_curve) return false;
    if (m_areaChanged) {
        m_areaChanged = false;
        const CViewRect t = area ? area->totalRect : CViewRect{};
        if (t.width >= 1e-5 && t.height >= 1e-5) {
            m_recompute = true;
            requestRedraw();
        }
    }
    // Preparing the view makes a noted partial update needless.
    m_curveMoved = false;
    // After addChangedRects has built the curve this flag is clear and the points are not built
    // twice.
    if (m_recompute) {
        m_recompute = false;
        updateCurveGeometry();
        m_curve->build(true, true);
        // Emptied so that the copy below takes over the new points, even when their number has not
        // changed.
        m_shownPoints.resize(0);
    }
    const int32_t n = m_curve->points.count();
    // A line needs two points. With m_shownPoints empty, requestCurveRedraw asks for the whole
    // view next time.
    if (n < 2 || !m_color) {
        m_shownPoints.resize(0);
        return false;
    }
    if (m_shownPoints.count() != n) {
        m_shownPoints.resize(n);
        std::copy(m_curve->points.data(), m_curve->points.data() + n, m_shownPoints.data());
    }

    const CBrush* pen = m_antialias ? CBrush::getCache(kPenWidth * visualScale()) : nullptr;
    // A secondary spectrum is dimmed as a whole: a fill opacity of 0.4 and a secondary opacity of
    // 0.5 give a fill of 0.2 and a line of 0.5.
    const double s = m_isSecondary ? m_secondaryOpacity : 1.0;
    auto record = [&](double opacity) -> CPathDraw& {
        CPathDraw& d = m_draws[m_drawCount++];
        d = CPathDraw{};
        // Refers to the curve's own array and not to a copy, so the points must stay as they are
        // until draw has used them.
        d.points = m_curve->points.data();
        d.count = n;
        d.ramp = m_color;
        d.colorIndex = 255;
        d.opacity = opacity;
        return d;
    };
    // The fill is recorded before the line, because draw paints in this order and the line has to
    // lie on top.
    if (isFilled()) {
        CPathDraw& fill = record(m_fillOpacity * s);
        fill.softTop = pen != nullptr;
        selectBlendFunction(fill, true, true, true, false, kFillTop, kFillBottom, 1.0);
    }
    CPathDraw& line = record(s);
    line.brush = pen;
    selectBlendFunction(line, pen == nullptr, true, false, false, 0.0, 0.0, 0.0);
    return true;
}

void CSpectrum::requestCurveRedraw() {
    // With no curve shown yet there is nothing to compare with, so the whole view is requested.
    if (m_shownPoints.count() < 2 || !area || !area->engine) {
        requestRedraw();
        return;
    }
    // Nothing needs to be queued here; receiveVizData has set m_recompute, so the curve is built
    // when the view is next prepared.
    if (preparedFrame < 0 || !area->isVisible) return;
    m_curveMoved = true;
    preparedFrame = 0;
    CViewArea::queueDirty(area->engine, area);
}

// Asks for just the strips in which the curve has moved. It returns true when the strips cover the
// change, and false when there was nothing to do here or when the whole view has to be drawn, with
// redrawAll set in that case.
bool CSpectrum::addChangedRects() {
    if (!m_curveMoved || redrawAll) return false;
    m_curveMoved = false;
    if (m_areaChanged || !m_recompute || !area || m_shownPoints.count() < 2) {
        redrawAll = true;
        return false;
    }
    // The curve is built here and not in prepareDraw, because the new points are needed now to
    // compare them with the shown ones.
    m_recompute = false;
    updateCurveGeometry();
    m_curve->build(true, true);
    const CPathPoint* now = m_curve->points.data();
    const CPathPoint* shown = m_shownPoints.data();
    const int32_t n = m_curve->points.count();
    // The comparison needs columns that match one to one. NAN or infinite points would also spoil
    // the minima and maxima taken below.
    bool finite = n == m_shownPoints.count();
    for (int32_t i = 0; finite && i < n; ++i)
        finite = std::isfinite(now[i].x) && std::isfinite(now[i].y) && std::isfinite(shown[i].y);
    if (!finite) {
        // Another column count or a point off the map: the whole view.
        m_shownPoints.resize(0);
        redrawAll = true;
        return false;
    }
    // A column's pixels depend on the points within the pen's reach: the
    // line, and the fill down to the lower end of the curve's rows (and one
    // row of fade above); below that the fill is the same.
    const double margin = std::ceil(kPenWidth * std::max(area->totalScale(), 1.0)) + 3.0;
    // At a scale of 1 the margin is ceil(1.5) + 3 = 5 rows and the reach 7 columns; at a scale of
    // 2 they are 6 and 8.
    const int32_t reach = static_cast<int32_t>(margin) + 2;
    const CViewRect& c = area->clipRect;
    const CViewRect& t = area->totalRect;
    for (int32_t i0 = 0; i0 < n; i0 += kChangedStrip) {
        const int32_t i1 = std::min(i0 + kChangedStrip, n);
        // The test looks beyond the strip itself: for columns 16 to 31 and a reach of 7 it covers
        // columns 9 to 38, since a point just outside still colours pixels inside.
        const int32_t a = std::max(i0 - reach, 0), b = std::min(i1 + reach, n);
        bool changed = false;
        double top = now[a].y, bottom = now[a].y;
        for (int32_t j = a; j < b; ++j) {
            changed = changed || now[j].y != shown[j].y || now[j].x != shown[j].x;
            // Old and new points both count, so the rectangle also covers the place where the old
            // line has to disappear.
            top = std::min({top, now[j].y, shown[j].y});
            bottom = std::max({bottom, now[j].y, shown[j].y});
        }
        if (!changed) continue;
        // The outer strips run to the edges of the clip, and inner ones are widened a little so
        // that no gap is left between neighbours. All are kept within the clip.
        const double x0 = std::max(i0 == 0 ? c.x : std::floor(now[i0].x) - 1.0, c.x);
        const double x1 = std::min(i1 == n ? c.x + c.width : std::floor(now[i1 - 1].x) + 2.0, c.x + c.width);
        const double y0 = std::max(std::floor(top - margin), c.y);
        const double y1 = std::min(std::ceil(bottom + margin) + 1.0, c.y + c.height);
        // The points are in window pixels, while the rectangle is handed over relative to the
        // view's origin.
        if (x1 > x0 && y1 > y0) requestRedrawRect(CViewRect{x0 - t.x, y0 - t.y, x1 - x0, y1 - y0});
    }
    // From here on the new points count as shown, so the next call compares with them and
    // prepareDraw has no need to copy them again.
    std::copy(now, now + n, m_shownPoints.data());
    return true;
}

void CSpectrum::draw(CRenderSector* sector) {
    for (int32_t i = 0; i < m_drawCount; ++i) blit(sector, m_draws[i]);
}

// The event names bound here must match those given to listen in init and initChilds, or a change
// in a list or range would no longer reach its handler.
void CSpectrum::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CSpectrum, "color-index", attrColorIndex);
    QEL_BIND_ATTR(info, CSpectrum, "is-filled", attrIsFilled);
    QEL_BIND_ATTR(info, CSpectrum, "is-import-spectrum-filling", attrIsImportSpectrumFilling);
    QEL_BIND_ATTR(info, CSpectrum, "gain-shift", attrGainShift);
    QEL_BIND_EVENT(info, CSpectrum, "audio-channel-list-update", onAudioChannelListUpdate);
    QEL_BIND_EVENT(info, CSpectrum, "audio-channel-names-update", onAudioChannelNamesUpdate);
    QEL_BIND_EVENT(info, CSpectrum, "audio-group-name-update", onAudioGroupNameUpdate);
    QEL_BIND_EVENT_ATTRS(info, CSpectrum, "freeze", onFreeze);
    QEL_BIND_EVENT(info, CSpectrum, "group-change", onGroupChange);
    QEL_BIND_EVENT(info, CSpectrum, "min-max-update", onMinMaxUpdate);
    QEL_BIND_EVENT(info, CSpectrum, "min-max-freq-update", onMinMaxFreqUpdate);
    QEL_BIND_EVENT(info, CSpectrum, "update-timer", onUpdateTimer);
}

}  // namespace qel

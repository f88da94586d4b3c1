// CAudioWrapper: host facts, the host state, program notifications, the
// editor size and the host edit brackets.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CRounding.h"
#include "Core/CSpinLock.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

// Carries facts and state between the host and the wrapper's parameters. State leaves as
// compressed, tagged registry records and is read back under the same tags. Host facts such as
// tempo and recording are compared with the last known value, and a change goes to a
// CHostFactWriter, which writes the parameter directly off the audio thread or posts the value for
// applyHostWrite to take later. Window sizes are held in a parameter as unscaled units and turn
// into pixels through m_uiScale, which initWindowSize reads before it computes a size. Edit
// brackets reach the host only for parameters found in m_extParamIndex.
constexpr int32_t kUnboundWidth = 400;
constexpr int32_t kUnboundHeight = 300;
// Zero bytes before a preset block in memory, when asked for.
constexpr int32_t kPresetDataHeaderBytes = 16;

// Element of group 0, else its default row (row 0 when the rows end before
// it); 0 without either.
double defaultElement(const CAudioParamStorage& storage, int32_t element) {
    // An element size of zero or less counts as 1, which keeps the division below defined.
    const int32_t size = storage.getElementSize() > 0 ? storage.getElementSize() : 1;
    const int32_t rows = storage.getDefaultCount() / size;
    if (rows <= 0) return 0.0;
    // Defaults lie in rows of `size` values and the first value of a row is taken. With size 1 and
    // defaults {640, 480}, element 1 gives 480; with {640} alone it falls back to row 0 and gives
    // 640.
    return storage.getDefaults()[(element < rows ? element : 0) * size];
}

double elementOrDefault(const CAudioParamStorage& storage, int32_t element) {
    if (storage.getElementCount(0) > element) return storage.getValue(0, element, 0);
    return defaultElement(storage, element);
}

bool isBound(const CAudioParam* param) { return param && param->getInfo() && param->getStorage().isValid(); }

bool readsTrue(const CString& text) { return text == CString("1") || text == CString("true"); }

}  // namespace

// ---- listeners

void CAudioWrapper::CProgramChangeListener::update(const CUpdateRecord* record) {
    CAudioWrapper* w = owner();
    // A change that arrives before initialisation, or after the owner is gone, is dropped.
    if (!w || !w->m_initialised) return;
    const auto* change = static_cast<const CAudioParamRegistryNotifyRecord*>(record);
    // A change the wrapper itself caused must not come back to it as a program change.
    if (change && w->isOwnSource(change->source)) return;
    w->onProgramChanged(record);
}

void CAudioWrapper::CWinSizeParamListener::update(const CUpdateRecord*) {
    if (CAudioWrapper* w = owner()) w->updateWindowSizeFromParam();
}

// ---- state

CErrorTrace* CAudioWrapper::saveState(COutputStream& out) {
    CWriteSeqBuffer preset;
    CErrorTrace* e = m_paramRegistry->acquirePreset(CAudioParamRegistry::kProgramSlots, -1, -1, preset);
    if (e) return QEL_PASS(e);
    CByteBuffer data;
    // The compressed writer takes a byte buffer, so the finished record is moved over rather than
    // written straight to the stream.
    preset.moveTo(data);
    e = out.writeCompressedData(data, kPresetTag);
    return QEL_PASS(e);
}

CErrorTrace* CAudioWrapper::loadState(CInputStream& in) {
    CByteBuffer data;
    // The tag must match the one saveState wrote, and kHostDataMaxBytes bounds what a stored state
    // may ask for.
    CErrorTrace* e = in.readCompressedData(data, kPresetTag, kHostDataMaxBytes);
    if (e) return QEL_PASS(e);
    CMemoryReader reader(data.data(), data.size());
    e = m_paramRegistry->activatePreset(reader, true, -1);
    return QEL_PASS(e);
}

// Builds the record first, then a second buffer with the optional zero header and the compressed
// record. `out` is filled only in the last step, so a failure leaves it as it was. Pass the same
// withHeader value to activatePresetData, since nothing in the block tells whether the header is
// there.
CErrorTrace* CAudioWrapper::acquirePresetData(CByteBuffer& out, bool bank, bool withHeader) {
    CWriteSeqBuffer record;
    CErrorTrace* e = bank ? m_paramRegistry->acquireBank(CAudioParamRegistry::kProgramSlots, record)
                          : m_paramRegistry->acquirePreset(CAudioParamRegistry::kProgramSlots, -1, -1, record);
    if (e) return QEL_PASS(e);
    CByteBuffer data;
    record.moveTo(data);
    CWriteSeqBuffer block;
    if (withHeader) {
        const uint8_t zeros[kPresetDataHeaderBytes] = {};
        e = block.write(zeros, kPresetDataHeaderBytes);
    }
    if (!e) e = block.writeCompressedData(data, bank ? kBankTag : kPresetTag);
    if (e) return QEL_PASS(e);
    block.moveTo(out);
    return nullptr;
}

CErrorTrace* CAudioWrapper::activatePresetData(const void* data, int32_t size, bool withHeader) {
    CMemoryReader in(data, size);
    CErrorTrace* e = withHeader ? in.skip(kPresetDataHeaderBytes) : nullptr;
    uint32_t tag = 0;
    if (!e) e = in.readTag(tag);
    // The tag is only peeked at to tell a bank from a preset. readCompressedData is given the tag
    // to expect, so the position returns to the start of the block: 16 with a header, 0 without.
    if (!e) e = in.setPosition(withHeader ? kPresetDataHeaderBytes : 0);
    if (e) return QEL_PASS(e);
    // Any tag other than kBankTag is handled as a preset, and the read below then asks for
    // kPresetTag.
    const bool bank = tag == kBankTag;
    CByteBuffer record;
    e = in.readCompressedData(record, bank ? kBankTag : kPresetTag, kHostDataMaxBytes);
    if (e) return QEL_PASS(e);
    CMemoryReader reader(record.data(), record.size());
    e = bank ? m_paramRegistry->activateBank(reader, true) : m_paramRegistry->activatePreset(reader, true, -1);
    return QEL_PASS(e);
}

// ---- host facts

void CAudioWrapper::setOfflineMode(bool offline, bool onAudio) {
    // Settings are read only off the audio thread, and before the early return, so
    // m_offlineOversamplingMode is refreshed even when the mode stays the same. A later call on
    // the audio thread uses that stored value.
    if (!onAudio) readOversamplingSettings();
    if (offline == m_offline) return;
    m_offline = offline;
    m_offlineWriter.set(offline ? 1.0 : 0.0, onAudio);
    updateOversampling(offline, onAudio);
}

void CAudioWrapper::readOversamplingSettings() {
    bool ok = false;
    int32_t level = appDataReadString(appDataGlobal(), CString("oversampling-level"), CString("1")).toInt(1, &ok);
    if (!ok) level = 1;
    const double rate = getSampleRate();
    // Lower sample rates get one step more and high ones one step less. Level 1 gives 2 at 48000,
    // 1 at 96000 and 0 at 192000; the next line keeps the result within 0 to 3.
    int32_t d = rate < 72000.0 ? level + 1 : rate < 144000.0 ? level : level - 1;
    d = d < 0 ? 0 : d > 3 ? 3 : d;
    const bool negate = readsTrue(appDataReadString(appDataGroup(), CString("force-auto-oversampling"), CString("0")));
    // The forced setting is carried in the sign, so 2 becomes -2, while 0 stays 0 either way.
    m_offlineOversamplingMode = negate ? -d : d;
}

void CAudioWrapper::updateOversampling(bool offline, bool onAudio) {
    if (!onAudio) readOversamplingSettings();
    // The real-time setting is stored one higher than the mode it selects, so a stored 0 gives
    // mode -1.
    const int32_t mode = offline ? m_offlineOversamplingMode : m_autoOversamplingRtMode - 1;
    if (mode == m_oversamplingMode) return;
    m_oversamplingMode = mode;
    m_oversamplingWriter.set(double(mode), onAudio);
}

void CAudioWrapper::setHostTempo(double bpm, bool onAudio) {
    // NaN, infinite, zero and negative tempos leave the last good value in place, and a repeated
    // tempo causes no write.
    if (!m_useHostBpm || !std::isfinite(bpm) || bpm <= 0.0 || bpm == m_hostBpm) return;
    m_hostBpm = bpm;
    m_bpmWriter.set(bpm, onAudio);
}

void CAudioWrapper::setHostRecording(bool recording, bool onAudio) {
    if (!m_useHostRecording || recording == m_hostRecording) return;
    m_hostRecording = recording;
    m_recordingWriter.set(recording ? 1.0 : 0.0, onAudio);
}

void CAudioWrapper::setTrackName(const CString& name) {
    // One lock spans the comparison and the write, so the name cannot change between them; it is
    // handed on to setString for that reason.
    CAudioParamLock lock(m_trackNameParam, nullptr);
    if (m_trackNameParam->getString(0, 0) == name) return;
    m_trackNameParam->setString(0, 0, name, this, &lock, CAudioParamChangeContext());
}

void CAudioWrapper::onLatencyChanged(bool onAudio) {
    // The parameter holds 1 from a latency change until the host next asks. onLatencyQueried then
    // writes 0 once, and further queries do nothing until another change clears this flag.
    m_latencyReported = false;
    m_latencyWriter.set(1.0, onAudio);
}

void CAudioWrapper::onLatencyQueried() {
    if (m_latencyReported) return;
    m_latencyReported = true;
    m_latencyWriter.set(0.0, false);
}

// ---- host records written from the audio thread

void CAudioWrapper::CHostFactWriter::set(double value, bool onAudio) {
    if (!m_param) return;
    if (onAudio) {
        // On the audio thread the value is only posted; applyHostWrite later carries it into the
        // parameter.
        postAudioWrite(value, m_param, 0, 0, value);
        return;
    }
    // The direct write is noted before the parameter changes, so the writer knows of it by the
    // time setValue notifies anyone.
    noteMainWrite(value);
    m_param->setValue(0, nullptr, nullptr, value);
}

void CAudioWrapper::CHostFactWriter::applyHostWrite() {
    double value = 0.0;
    bool audioHolds = false;
    // takeAudioWrite returns false when no posted value is waiting, and the parameter is then left
    // alone.
    if (!m_param || !takeAudioWrite(value, audioHolds)) return;
    CAudioParamChangeContext context;
    // The audio copy took the write as one value of a one-element group.
    CAudioParamLock lock(m_param, nullptr);
    const CAudioParamStorage& s = m_param->getStorage();
    if (audioHolds && s.getElementSize() == 1 && s.getElementCount(0) <= 1) context.audioHolds = m_param;
    m_param->setValue(0, nullptr, &lock, value, context);
}

// ---- editor size

double CAudioWrapper::getUIScale() { return appDataUIScale(); }

bool CAudioWrapper::getMinWindowSize(int32_t& width, int32_t& height) {
    const int32_t w = m_projectObject->getAttrInt("min-window-width");
    const int32_t h = m_projectObject->getAttrInt("min-window-height");
    // Both attributes must be positive. A project that sets only one has no minimum, and the
    // outputs stay untouched.
    if (w <= 0 || h <= 0) return false;
    width = roundToInt32(w * m_uiScale);
    height = roundToInt32(h * m_uiScale);
    return true;
}

bool CAudioWrapper::getMaxWindowSize(int32_t& width, int32_t& height) {
    CAudioParamLock lock(m_windowSizeParam, nullptr);
    if (!isBound(m_windowSizeParam)) return false;
    const CAudioParamInfo& info = *m_windowSizeParam->getInfo();
    // Width and height share the element range.
    const double most = info.getMax(0) * m_uiScale;
    // Written as a negated comparison so that NaN is refused along with values below 1.
    if (!(most >= 1.0)) return false;
    // The cap comes before the rounding because a large range times the scale could exceed what
    // int32_t holds.
    width = height = roundToInt32(std::min(most, double(INT32_MAX)));
    return true;
}

// Takes the size in units from the parameter, or 400 x 300 when it is not bound, then scales it
// and raises each side to the minimum. At scale 1.5 the fallback becomes 600 x 450. With byDefault
// the current values are ignored and only the default rows count.
void CAudioWrapper::computeWindowSize(int32_t& width, int32_t& height, bool byDefault) {
    double units[2] = {kUnboundWidth, kUnboundHeight};
    {
        CAudioParamLock lock(m_windowSizeParam, nullptr);
        if (isBound(m_windowSizeParam)) {
            const CAudioParamStorage& storage = m_windowSizeParam->getStorage();
            for (int32_t i = 0; i < 2; ++i)
                units[i] = byDefault ? defaultElement(storage, i) : elementOrDefault(storage, i);
        }
    }
    width = roundToInt32(units[0] * m_uiScale);
    height = roundToInt32(units[1] * m_uiScale);
    int32_t minWidth = 0, minHeight = 0;
    if (getMinWindowSize(minWidth, minHeight)) {
        if (width < minWidth) width = minWidth;
        if (height < minHeight) height = minHeight;
    }
}

void CAudioWrapper::getDefaultWindowSize(int32_t& width, int32_t& height) { computeWindowSize(width, height, true); }

void CAudioWrapper::initWindowSize() {
    m_uiScale = getUIScale();
    computeWindowSize(m_windowWidth, m_windowHeight);
}

void CAudioWrapper::updateWindowSizeFromParam() {
    if (!m_useWindowResizing) return;
    int32_t width = 0, height = 0;
    computeWindowSize(width, height);
    // Pixel sizes are compared, so a change in units that rounds to the same pixels raises no
    // callback.
    if (width == m_windowWidth && height == m_windowHeight) return;
    // The new size is stored before the callback, so a nested call that computes the same size
    // returns early.
    m_windowWidth = width;
    m_windowHeight = height;
    if (m_initialised) onWindowSizeChanged();
}

// Converts pixels to units and writes both sides as one change. The cached pixel size is left to
// updateWindowSizeFromParam. `stored` receives units, not pixels, and only on success.
bool CAudioWrapper::setWindowSize(int32_t width, int32_t height, double* stored) {
    if (!m_useWindowResizing) return false;
    CAudioParamLock lock(m_windowSizeParam, nullptr);
    const CAudioParamStorage& storage = m_windowSizeParam->getStorage();
    if (!isBound(m_windowSizeParam) || storage.getDataType() != CAudioParamStorage::kNumber) return false;
    const int32_t size = storage.getElementSize();
    if (size != 1) return false;
    // Units are whole numbers, so at scale 1.25 a width of 503 pixels becomes 402 units.
    const double units[2] = {double(roundToInt32(width / m_uiScale)), double(roundToInt32(height / m_uiScale))};
    m_windowSizeParam->setValues(CAudioParamUpdate::elementsOf(storage, 0, 0, units, 2, this), &lock,
                                 CAudioParamChangeContext());
    // As held: the parameter keeps its values within its range.
    if (stored)
        for (int32_t i = 0; i < 2; ++i) stored[i] = elementOrDefault(storage, i);
    return true;
}

// ---- host edit brackets

int32_t CAudioWrapper::findHostIndex(CAudioParam* param, int32_t group, int32_t element) const {
    const auto* node = m_extParamIndex.find(reinterpret_cast<uintptr_t>(param));
    if (!node) return -1;
    // The inner key packs both indices: element 2 of group 1 is 2 * 256 + 1 = 513. A group must
    // stay within 0 to 255, or it would run into the element bits.
    const auto* inner = node->value.find(element << 8 | group);
    return inner ? inner->value : -1;
}

void CAudioWrapper::beginParamEdit(CAudioParam* param, int32_t group, int32_t element) {
    if (!m_initialised) return;
    const int32_t index = findHostIndex(param, group, element);
    // Parameters without a host index are edited without telling the host. endParamEdit looks the
    // index up again, so the pair matches only if it is given the same parameter, group and
    // element.
    if (index >= 0) beginEdit(index);
}

void CAudioWrapper::endParamEdit(CAudioParam* param, int32_t group, int32_t element) {
    if (!m_initialised) return;
    const int32_t index = findHostIndex(param, group, element);
    if (index >= 0) endEdit(index);
}

}  // namespace qel

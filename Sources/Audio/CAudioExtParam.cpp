/*
 * Keeps one host-visible value and one element of a parameter record in step, in both directions.
 * Host values from the main thread go through setNormalized into writeNormalized, which converts
 * them and changes the record; those from the audio thread are posted by setNormalizedOnAudio and
 * reach the same function later through applyHostWrite. Changes made elsewhere arrive in update,
 * which calls refresh to convert back and queue the value for the host. Main-side work on the
 * record runs under its lock, while m_normalized and m_audioInfo are atomics that the audio thread
 * uses without it. init binds the parameter and comes first.
 */
#include "Audio/CAudioExtParam.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CErrorTrace.h"

namespace qel {

namespace {

// Form of value texts shown by the host.
constexpr int32_t kHostTextForm = 2;

// The converter of element 0 of a bound parameter, or null.
CAudioParamConverter* converterOf(const CAudioParam* param) {
    // A null parameter and a missing definition both end as null, so callers need a single test.
    const CAudioParamInfo* info = param ? param->getInfo() : nullptr;
    return info ? info->getConverter(0) : nullptr;
}

double clampUnit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

}  // namespace

CAudioExtParam::~CAudioExtParam() {
    detachHostWriter();
    listen(nullptr, nullptr);
}

CErrorTrace* CAudioExtParam::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectByAttr(&m_paramCollector, "param-collector", true))
        return QEL_PASS_OBJ(e, getFullName());
    m_extName = getAttrString("ext-name");
    if (m_extName.isEmpty() || m_extName.length() > kMaxNameLength)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long",
                             m_extName);
    m_elementIndex = getAttrInt("element-index");
    m_group = getAttrInt("group");
    m_param = m_paramCollector->findParam(getAttrString("param-name"));
    // Listening starts before the first refresh, so a change made between the two is not missed.
    listen(m_paramCollector, m_param);
    attachHostWriter(m_paramCollector);
    CAudioParamLock lock(m_param, nullptr);
    refresh();
    return nullptr;
}

void CAudioExtParam::detachAll() {
    detachHostWriter();
    listen(nullptr, nullptr);
    CObject::detachAll();
}

double CAudioExtParam::defaultPlain() const {
    const CAudioParamStorage& s = m_param->getStorage();
    const int32_t e = s.getElementSize();
    // Defaults are stored flat, with e numbers per element, and a partial last row is not counted.
    // With 6 defaults and e = 2 there are 3 rows: element 1 reads index 2, while element 5 lies
    // past the end and falls back to row 0.
    const int32_t rows = e > 0 ? s.getDefaultCount() / e : 0;
    if (rows < 1) return 0.0;
    const int32_t row = m_elementIndex >= 0 && m_elementIndex < rows ? m_elementIndex : 0;
    return s.getDefaults()[static_cast<size_t>(row) * static_cast<size_t>(e)];
}

double CAudioExtParam::currentPlain() const {
    const CAudioParamStorage& s = m_param->getStorage();
    // Storage that is not valid gives 0 at once; the default serves a valid storage that lacks
    // this group or element.
    if (!s.isValid()) return 0.0;
    if (m_group >= 0 && m_group < s.getGroupCount() && m_elementIndex >= 0 &&
        m_elementIndex < s.getElementCount(m_group))
        return s.getValue(m_group, m_elementIndex, 0);
    return defaultPlain();
}

void CAudioExtParam::refresh() {
    CAudioParamConverter* c = converterOf(m_param);
    if (!c) return;
    // Published even while the value is held, so the audio thread can go on converting. The
    // release store pairs with the acquire load in setNormalizedOnAudio.
    m_audioInfo.store(m_param->getInfo(), std::memory_order_release);
    if (m_held) return;
    const double x = c->plainToNormalized(*m_param->getInfo(), 0, currentPlain());
    m_normalized.store(x, std::memory_order_relaxed);
    // Queued instead of sent, because the parameter's lock is held here and the bridge is to be
    // called outside every parameter lock.
    if (m_hostBridge) m_paramCollector->queueHostChange(m_hostBridge, m_hostIndex, x);
}

void CAudioExtParam::setNormalizedOnAudio(double x, bool mainSideOnly) {
    if (!m_param) return;
    x = clampUnit(x);
    m_normalized.store(x, std::memory_order_relaxed);
    const CAudioParamInfo* info = m_audioInfo.load(std::memory_order_acquire);
    CAudioParamConverter* c = info && !mainSideOnly ? info->getConverter(0) : nullptr;
    // Without a definition only the main side sees the value.
    if (c)
        postAudioWrite(x, m_param, m_group, m_elementIndex, c->normalizedToPlain(*info, 0, x));
    else
        postAudioWrite(x, nullptr, 0, 0, 0.0);
}

void CAudioExtParam::repeatOnAudio(double x) { noteAudioRepeat(clampUnit(x)); }

void CAudioExtParam::applyHostWrite() {
    double x = 0.0;
    bool audioHolds = false;
    if (takeAudioWrite(x, audioHolds)) writeNormalized(x, audioHolds);
}

void CAudioExtParam::releaseHostValue(CAudioParamChangeList* collect) {
    m_held = false;
    double x = 0.0;
    bool audioHolds = false;
    // A pending audio-side write is consumed here, otherwise the last value the host sent is used.
    // Its audioHolds result is dropped on purpose of order: passing false makes the value travel
    // to the audio side again, behind the program's changes.
    if (!takeAudioWrite(x, audioHolds)) x = latestWrite();
    writeNormalized(x, false, collect);
}

void CAudioExtParam::setNormalized(double x) {
    noteMainWrite(clampUnit(x));
    writeNormalized(x, false);
}

void CAudioExtParam::writeNormalized(double x, bool audioHolds, CAudioParamChangeList* collect) {
    if (!m_param) return;
    CAudioParamLock lock(m_param, nullptr);
    x = clampUnit(x);
    m_normalized.store(x, std::memory_order_relaxed);
    CAudioParamConverter* c = converterOf(m_param);
    if (!c) return;
    const CAudioParamInfo& info = *m_param->getInfo();
    const double plain = c->normalizedToPlain(info, 0, x);

    const CAudioParamStorage& s = m_param->getStorage();
    // An element that no change can address keeps its value.
    if (m_group < 0 || m_group >= CAudioParamStorage::kMaxGroups || m_elementIndex < 0 ||
        m_elementIndex >= CAudioParamStorage::kMaxElements)
        return;
    const int32_t have = s.isValid() ? s.getElementCount(m_group) : 0;
    // A change may not leave a hole, so the run starts at the first missing element. With 2
    // elements present and index 4, first is 2 and count is 3: elements 2 and 3 get defaults and 4
    // gets the host's value. With index 1 the run is just that element.
    const int32_t first = m_elementIndex > have ? have : m_elementIndex;
    const int32_t count = m_elementIndex - first + 1;
    const int32_t e = std::max(s.isValid() ? s.getElementSize() : info.elementSize, 1);
    const int32_t rows = s.getDefaultCount() / e;

    // Host writes touch one element: the values live on the stack then.
    constexpr int32_t kInlineValues = 16;
    double inlineValues[kInlineValues];
    CArray<double> heapValues;
    double* values = inlineValues;
    if (count * e > kInlineValues) {
        heapValues.resize(count * e);
        values = heapValues.data();
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t element = first + i;
        const int32_t row = element < rows ? element : 0;
        for (int32_t k = 0; k < e; ++k)
            values[i * e + k] = rows > 0 ? s.getDefaults()[static_cast<size_t>(row) * e + k] : 0.0;
    }
    // The addressed element is the last one of the run, and the host's value is its component 0.
    values[(count - 1) * e] = plain;

    CAudioParamUpdate u;
    u.group = m_group;
    u.first = first;
    u.count = count;
    // update compares the record's source with this object's address to recognise its own change.
    // The class has several bases at different addresses, so both sides must use the
    // CAudioExtParam pointer.
    u.source = static_cast<CAudioExtParam*>(this);
    u.elementSize = e;
    u.dataType = s.isValid() ? s.getDataType() : info.dataType;
    u.singleGroup = s.isValid() ? s.isSingleGroup() : info.isSingleGroup;
    u.singleElement = s.isValid() ? s.isSingleElement() : info.isSingleElement;
    u.values = values;
    CAudioParamChangeContext context;
    context.collect = collect;
    // A gap before the element still travels to the audio side.
    if (audioHolds && first == m_elementIndex) context.audioHolds = m_param;
    m_param->setValues(u, &lock, context);
}

double CAudioExtParam::getDefaultNormalized() {
    if (!m_param) return 0.5;
    CAudioParamLock lock(m_param, nullptr);
    CAudioParamConverter* c = converterOf(m_param);
    return c ? c->plainToNormalized(*m_param->getInfo(), 0, defaultPlain()) : 0.5;
}

CString CAudioExtParam::getUnits() {
    if (!m_param) return CString();
    CAudioParamLock lock(m_param, nullptr);
    CAudioParamConverter* c = converterOf(m_param);
    return c ? c->getLabel() : CString();
}

CString CAudioExtParam::formatNormalized(double x) {
    if (!m_param) return CString();
    CAudioParamLock lock(m_param, nullptr);
    CAudioParamConverter* c = converterOf(m_param);
    if (!c) return CString();
    const CAudioParamInfo& info = *m_param->getInfo();
    return c->valueToText(info, 0, &m_param->getStorage().getData(), kHostTextForm,
                          c->normalizedToPlain(info, 0, clampUnit(x)));
}

CString CAudioExtParam::formatCurrent() {
    if (!m_param) return CString();
    // The value is read under the record's lock, which is recursive.
    CAudioParamLock lock(m_param, nullptr);
    return formatNormalized(getNormalized());
}

double CAudioExtParam::parseNormalized(const CString& text, bool* ok) {
    if (ok) *ok = false;
    if (!m_param) return 0.5;
    CAudioParamLock lock(m_param, nullptr);
    CAudioParamConverter* c = converterOf(m_param);
    if (!c) return 0.5;
    const CAudioParamInfo& info = *m_param->getInfo();
    bool parsed = false;
    double plain = c->textToClampedPlain(info, 0, text, &parsed);
    // A text that parses to infinity or NaN counts as unparsable, so it takes the default like any
    // other bad text.
    if (parsed && !std::isfinite(plain)) parsed = false;
    if (!parsed) plain = defaultPlain();
    if (ok) *ok = parsed;
    return c->plainToNormalized(info, 0, plain);
}

void CAudioExtParam::update(const CUpdateRecord* record) {
    const auto* r = static_cast<const CAudioParamNotifyRecord*>(record);
    if (!r || !r->update || !m_param) return;
    const CAudioParamUpdate& u = *r->update;
    // A whole-block change concerns this element whatever its source; others must come from
    // elsewhere and cover it. For first = 2 and count = 3, index 4 gives 4 - 2 = 2 and passes,
    // index 5 gives 3 and is ignored.
    if (u.group != CAudioParamUpdate::kWholeBlock) {
        if (r->source == static_cast<void*>(this) || u.group != m_group) return;
        if (m_elementIndex < u.first || m_elementIndex - u.first >= u.count) return;
    }
    // The host's audio-side writes made before this change give way to it.
    noteMainChange();
    // The notifying thread holds the parameter's lock.
    refresh();
}

CErrorTrace* CAudioExtParamList::onChildAdded(CObject* child) {
    if (auto* p = dynamic_cast<CAudioExtParam*>(child)) m_items.add(p);
    return nullptr;
}

// The entry goes before the base class handles the child, so the index keeps no pointer to a child
// that the tree has let go.
void CAudioExtParamList::removeChild(CObject* child) {
    for (int32_t i = 0; i < m_items.count(); ++i) {
        if (static_cast<CObject*>(m_items[i]) == child) {
            m_items.removeAt(i);
            break;
        }
    }
    CObject::removeChild(child);
}

}  // namespace qel

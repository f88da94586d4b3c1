/*
 * Connects a UI object to one audio parameter through the interface client. It keeps the
 * parameter's information and a copy of its values, and converts between plain, normalized,
 * display and text forms. Reads come from that copy and fall back to default rows. Value writes
 * are completed to whole elements, sent to the client by sendValues and then applied to the copy
 * by onParamChange, which sends "param-change". Until onParamInfo has delivered the information,
 * reads give neutral results and writes do nothing. Writes between beginChange and submitUndo
 * share the undo step in m_undoId.
 */
#include "UI/CParamBridge.h"

#include <cmath>
#include <utility>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRegistry.h"
#include "Other/CParamInterface.h"

namespace qel {

namespace {

// A value buffer of n doubles: inline up to eight, else from the pools.
class CValueBuffer {
public:
    // Eight values stay in the inline array, nine go to m_heap. m_data may point into the object
    // itself, so a buffer must not be copied or moved.
    explicit CValueBuffer(int32_t n) {
        if (n > kInline) {
            m_heap.resize(n);
            m_data = m_heap.data();
        }
    }
    double* data() { return m_data; }

private:
    static constexpr int32_t kInline = 8;
    double m_inline[kInline] = {};
    double* m_data = m_inline;
    CArray<double> m_heap;
};

// One shared empty buffer, so that getDataItem can return a reference even when there is no item.
const CByteBuffer& emptyBytes() {
    static const CByteBuffer empty{};
    return empty;
}

}  // namespace

CParamBridge::CParamBridge() = default;

CParamBridge::~CParamBridge() {
    m_client.reset();
    poolDelete(m_paramInfo);
    m_paramInfo = nullptr;
}

CErrorTrace* CParamBridge::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_client.init(this, CString(), CString(), nullptr, "interface-client");
    m_client.setReportMissing(true);
    return nullptr;
}

// An undo step still open is removed, not submitted. Both ids return to -1 even when the client
// does not resolve, so a second call asks nothing of it.
void CParamBridge::detachAll() {
    if (CAudioInterfaceClient* client = m_client.resolve()) {
        if (m_listenerId != -1) client->removeParamListener(m_listenerId);
        if (m_undoId != -1) client->removeUndoData(m_undoId);
    }
    m_listenerId = -1;
    m_undoId = -1;
    CObject::detachAll();
}

CAudioInterfaceClient* CParamBridge::getInterfaceClient() { return m_client.resolve(); }

// --- handlers

CErrorTrace* CParamBridge::attrParam(CAttrValue* value) {
    // The information goes together with the old listener: without it the value count is 0, so
    // nothing of the old parameter is read or written under the new path.
    if (m_listenerId != -1) {
        if (CAudioInterfaceClient* client = m_client.resolve()) client->removeParamListener(m_listenerId);
        m_listenerId = -1;
        dropParamInfo();
    }
    const CString path = value ? value->getString() : CString();
    // A null or empty value thus only ends the listening.
    if (path.isEmpty()) return nullptr;
    if (CAudioInterfaceClient* client = m_client.resolve()) m_listenerId = client->addParamListener(path, this);
    return nullptr;
}

CErrorTrace* CParamBridge::onReset(CAttrMap* attrs) {
    if (!m_paramInfo || !attrs) return nullptr;
    int32_t undoId = -1;
    // An id that does not parse counts as absent, the same as -1.
    if (const CAttrValue* v = attrs->find("undo-id")) {
        if (!v->toInt(undoId)) undoId = -1;
    }
    const CAttrValue* create = attrs->find("do-create-undo");
    const CAttrValue* first = attrs->find("use-first-element");
    reset(attrs->getInt("group"), attrs->getInt("element"), undoId, create && create->getBool(),
          first && first->getBool());
    return nullptr;
}

CErrorTrace* CParamBridge::onParamInfo(CParamMessageReader& reader) {
    bool hasInfo = false;
    if (CErrorTrace* e = reader.readFlag(hasInfo)) return QEL_PASS_OBJ(e, getFullName());
    // A message without information means that there is no parameter to show: the values go too,
    // so a later information cannot meet old values of the same shape.
    if (!hasInfo) {
        dropParamInfo();
        m_storage.clear();
        return nullptr;
    }
    CErrorTrace* e = CAudioParamInfo::loadShared(m_paramInfo, reader);
    return QEL_PASS_OBJ(e, getFullName());
}

void CParamBridge::onParamChange(const CAudioParamUpdate& update) {
    // The storage is read with the information's element size and data type, so an update in
    // another format is dropped rather than misread.
    const CAudioParamInfo* info = m_paramInfo;
    if (!info || update.elementSize != info->elementSize || update.dataType != info->dataType ||
        update.singleGroup != info->isSingleGroup || update.singleElement != info->isSingleElement)
        return;
    // When the storage does not take the change, no event is sent.
    if (!m_storage.applyChange(update)) return;
    // The event names the touched elements only; handlers read the values from the bridge, which
    // already holds the new ones.
    CAttrMap attrs;
    attrs.setInt("group", update.group);
    attrs.setInt("element-offset", update.first);
    attrs.setInt("element-count", update.count);
    attrs.findOrAdd("is-replacing")->setBool(update.resize);
    errorTracePrintFree(sendEvent("param-change", &attrs, false));
}

void CParamBridge::dropParamInfo() {
    poolDelete(m_paramInfo);
    m_paramInfo = nullptr;
}

// --- conversions

const CAudioParamConverter* CParamBridge::converter(int32_t index) const {
    // Null without information. The callers rely on this: a converter that is not null proves that
    // m_paramInfo may be dereferenced.
    return m_paramInfo ? m_paramInfo->getConverter(index) : nullptr;
}

// An update of this bridge's parameter in the info's format.
static CAudioParamUpdate updateOf(const CAudioParamInfo& info, void* source, int32_t group, int32_t first,
                                  int32_t count, bool resize) {
    // values and data are left for the caller to set before the update is passed on.
    CAudioParamUpdate u;
    u.group = group;
    u.first = first;
    u.count = count;
    u.resize = resize;
    u.source = source;
    u.elementSize = info.elementSize;
    u.dataType = info.dataType;
    u.singleGroup = info.isSingleGroup;
    u.singleElement = info.isSingleElement;
    return u;
}

// Plain values are what the storage holds and what is sent; normalized ones belong to controls and
// run from 0 to 1. Without a converter each of the four conversions gives 0.0.
double CParamBridge::toPlainValue(int32_t index, double normalized) const {
    const CAudioParamConverter* c = converter(index);
    return c ? c->normalizedToPlain(*m_paramInfo, index, normalized) : 0.0;
}

double CParamBridge::toNormalizedValue(int32_t index, double plain) const {
    const CAudioParamConverter* c = converter(index);
    return c ? c->plainToNormalized(*m_paramInfo, index, plain) : 0.0;
}

double CParamBridge::toDisplayValue(int32_t index, double normalized) const {
    const CAudioParamConverter* c = converter(index);
    return c ? c->normalizedToDisplay(*m_paramInfo, index, normalized) : 0.0;
}

double CParamBridge::fromDisplayValue(int32_t index, double display) const {
    const CAudioParamConverter* c = converter(index);
    return c ? c->displayToNormalized(*m_paramInfo, index, display) : 0.0;
}

void CParamBridge::formatValue(CString& out, int32_t index, int32_t formatMode, double plain) const {
    const CAudioParamConverter* c = converter(index);
    if (!c) {
        out.clear();
        return;
    }
    // A negative format mode counts as 0. The storage's items go along because the value of a
    // string or raw parameter is only an item id.
    out = c->valueToText(*m_paramInfo, index, &m_storage.getData(), formatMode < 1 ? 0 : formatMode, plain);
}

void CParamBridge::formatNormalizedValue(CString& out, int32_t index, int32_t formatMode, double normalized) const {
    if (!m_paramInfo) {
        out.clear();
        return;
    }
    formatValue(out, index, formatMode, toPlainValue(index, normalized));
}

double CParamBridge::clampNormalized(double x) {
    // NaN fails both comparisons below and would pass through unchanged.
    if (std::isnan(x)) return 0.0;
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

double CParamBridge::parseValueText(const CString& text, int32_t index, bool* ok) const {
    // Cleared first, so that a missing converter also reports failure.
    if (ok) *ok = false;
    const CAudioParamConverter* c = converter(index);
    return c ? c->textToClampedPlain(*m_paramInfo, index, text, ok) : 0.0;
}

// --- reads

int32_t CParamBridge::getValueCount() const {
    // Values of another shape than the information (before its first values
    // arrive) are not read.
    if (!m_paramInfo || m_storage.getElementSize() != m_paramInfo->elementSize) return 0;
    return m_paramInfo->elementSize;
}

bool CParamBridge::isSingleGroup() const { return m_paramInfo && m_paramInfo->isSingleGroup; }

// For a single-group parameter every group number, even -1, means group 0.
int32_t CParamBridge::effectiveGroup(int32_t group) const { return isSingleGroup() ? 0 : group; }

// An element that is not stored, or whose group is not, reads as its default row. The result is
// null only for a negative element, without usable values, or without a default row. The pointer
// leads into the storage, so use it before the next change.
const double* CParamBridge::findElementValues(int32_t group, int32_t element) const {
    const int32_t vc = getValueCount();
    if (vc < 1 || element < 0) return nullptr;
    const int32_t g = effectiveGroup(group);
    // With 3 values per element, element 2 starts at value 6.
    if (g >= 0 && g < m_storage.getGroupCount() && element < m_storage.getElementCount(g))
        return m_storage.getGroupValues(g) + static_cast<int64_t>(element) * vc;
    return defaultRow(element);
}

const double* CParamBridge::defaultRow(int32_t element) const {
    const int32_t vc = getValueCount();
    if (vc < 1) return nullptr;
    // The defaults are one flat list: 6 values at 2 per element make 3 rows. Element 1 starts at
    // value 2, and element 5, past the end, takes row 0.
    const int32_t rows = m_storage.getDefaultCount() / vc;
    if (rows < 1) return nullptr;
    return m_storage.getDefaults() + static_cast<int64_t>(element >= 0 && element < rows ? element : 0) * vc;
}

// Fills all of out: what the element does not supply becomes 0.0, so callers need not clear it.
// The return value counts only real values.
int32_t CParamBridge::getValues(int32_t group, int32_t element, double* out, int32_t capacity) const {
    if (!out || capacity < 1) return 0;
    const double* values = findElementValues(group, element);
    int32_t n = values ? getValueCount() : 0;
    if (n > capacity) n = capacity;
    for (int32_t i = 0; i < capacity; ++i) out[i] = i < n ? values[i] : 0.0;
    return n;
}

int32_t CParamBridge::getNormalizedValues(int32_t group, int32_t element, double* out, int32_t capacity) const {
    const int32_t n = getValues(group, element, out, capacity);
    // Converts in place and only the real values; the zeros behind them stay.
    for (int32_t i = 0; i < n; ++i) out[i] = toNormalizedValue(i, out[i]);
    return n;
}

double CParamBridge::getDefaultValue(int32_t element, int32_t index) const {
    if (index < 0 || index >= getValueCount()) return 0.0;
    const double* row = defaultRow(element);
    return row ? row[index] : 0.0;
}

// Without information the answer is the middle of the range. With information but no default row,
// plain 0.0 is converted instead.
double CParamBridge::getDefaultNormalizedValue(int32_t element, int32_t index) const {
    if (!m_paramInfo) return 0.5;
    return toNormalizedValue(index, getDefaultValue(element, index));
}

// Counts stored elements only. Elements past this count can still be read, since findElementValues
// gives their defaults.
int32_t CParamBridge::getElementCount(int32_t group) const {
    if (!m_paramInfo) return 0;
    const int32_t g = effectiveGroup(group);
    if (g < 0 || g >= m_storage.getGroupCount()) return 0;
    return m_storage.getElementCount(g);
}

void CParamBridge::formatValueText(int32_t group, int32_t element, int32_t index, CString& out,
                                   int32_t formatMode) const {
    out.clear();
    if (index < 0 || index >= getValueCount()) return;
    const double* values = findElementValues(group, element);
    if (!values) return;
    formatValue(out, index, formatMode, values[index]);
}

const CByteBuffer& CParamBridge::getDataItem(int32_t group, int32_t element, int32_t index) const {
    if (index < 0 || index >= getValueCount()) return emptyBytes();
    const double* values = findElementValues(group, element);
    if (!values) return emptyBytes();
    // Values are doubles throughout, so the item id is rounded back to an integer before the
    // lookup.
    return m_storage.getData().getRaw(roundToId(values[index]));
}

// --- writes

bool CParamBridge::canSend(int32_t group, int32_t first, int32_t count) const {
    const int32_t vc = getValueCount();
    const int32_t g = effectiveGroup(group);
    if (vc < 1 || g < 0 || g >= CAudioParamStorage::kMaxGroups || first < 0 || count < 0) return false;
    // The sum of two int32 values may overflow, hence 64 bits. The limits also keep the buffer
    // size in sendValues within kMaxGroupValues.
    const int64_t end = static_cast<int64_t>(first) + count;
    if (end > CAudioParamStorage::kMaxElements || end * vc > CAudioParamStorage::kMaxGroupValues) return false;
    // Elements missing before `first` are sent with their defaults; item ids
    // cannot be made up, so strings and raw data need a default row.
    const int32_t have = m_storage.getElementCount(g);
    return have >= first || m_paramInfo->dataType == CAudioParamStorage::kNumber || defaultRow(have) != nullptr;
}

// The common end of the value writes: fills a gap before `first`, clamps numbers or copies items,
// then sends one update and applies it here. A null `source` means that the ids in `values` refer
// to the storage's own items.
void CParamBridge::sendValues(int32_t group, int32_t first, int32_t count, const double* values, bool isReplacing,
                              const CAudioParamData* source) {
    const CAudioParamInfo* info = m_paramInfo;
    if (!canSend(group, first, count) || (count > 0 && !values)) return;
    const int32_t g = effectiveGroup(group);
    const int32_t vc = info->elementSize;
    const int32_t have = m_storage.getElementCount(g);
    // With 2 elements stored, first 5 and count 1, start is 2 and total is 4: elements 2 to 4 are
    // sent as defaults ahead of the new one. With enough elements stored, start is first and total
    // is count.
    const int32_t start = have < first ? have : first;
    const int32_t total = first - start + count;
    const bool numbers = info->dataType == CAudioParamStorage::kNumber;
    m_changed = true;

    const CAudioParamData& own = m_storage.getData();
    if (!source) source = &own;
    // The record carries its own items: the local application refuses the
    // storage's set.
    CAudioParamData items;
    CValueBuffer buffer(total * vc);
    double* out = buffer.data();
    for (int32_t i = start; i < first; ++i) {
        const double* row = defaultRow(i);
        for (int32_t j = 0; j < vc; ++j) {
            double v = row ? row[j] : 0.0;
            // An id has meaning only within its own set, so the item is copied into `items` and
            // the value becomes its id there.
            if (!numbers) v = items.copyItem(roundToId(v), own);
            *out++ = v;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = 0; j < vc; ++j) {
            double v = values[static_cast<int64_t>(i) * vc + j];
            if (numbers) {
                double lo = info->getMin(j), hi = info->getMax(j);
                // A parameter may run downwards. With min 10 and max 0 the bounds are swapped, and
                // 12 becomes 10; unswapped, the two tests would push values to the wrong end.
                if (lo > hi) std::swap(lo, hi);
                if (v < lo) v = lo;
                if (v > hi) v = hi;
            } else {
                v = items.copyItem(roundToId(v), *source);
            }
            *out++ = v;
        }
    }

    CAudioParamUpdate u = updateOf(*info, this, g, start, total, isReplacing);
    u.elementSize = vc;
    // No elements at all is a valid write: with isReplacing it empties the group. The update
    // points into buffer and items, both local, so it holds only during the calls below.
    u.values = total > 0 ? buffer.data() : nullptr;
    u.data = &items;

    CAudioInterfaceClient* client = m_client.resolve();
    // Sent under the open undo step, or with -1 when there is none.
    if (client) client->changeParam(m_listenerId, m_undoId, u);
    // Applied even when the client does not resolve, so the UI shows the new value at once.
    // Handlers of "param-change" run inside this call.
    onParamChange(u);
    if (client && client->getConnector()) errorTracePrintFree(client->getConnector()->pollBaseData());
}

// Writes the first `count` values of one element and keeps the rest. For a stored {1, 2, 3},
// writing {9} sends {9, 2, 3}; values past the element size are ignored.
void CParamBridge::sendElement(int32_t group, int32_t element, const double* values, int32_t count,
                               const CAudioParamData* source) {
    if (!canSend(group, element, 1)) return;
    const int32_t vc = getValueCount();
    CValueBuffer buffer(vc);
    double* v = buffer.data();
    getValues(group, element, v, vc);
    // String and raw parameters hold one value per element, so kept values
    // are always numbers.
    for (int32_t j = 0; j < count && j < vc; ++j) v[j] = values[j];
    sendValues(group, element, 1, v, false, source);
}

void CParamBridge::setValues(int32_t group, int32_t element, const double* values, int32_t count) {
    if (!m_paramInfo || !values || count < 0) return;
    sendElement(group, element, values, count, nullptr);
}

void CParamBridge::setNormalizedValues(int32_t group, int32_t element, const double* values, int32_t count) {
    if (!values) return;
    // One element, whose record is the whole list, so a short list leaves the later values as they
    // are.
    setNormalizedElements(group, element, 1, values, count, false);
}

void CParamBridge::setNormalizedElements(int32_t group, int32_t first, int32_t count, const double* records,
                                         int32_t recordSize, bool isReplacing) {
    // Checked before the buffer is made, because its size is only bounded once canSend has
    // accepted count.
    if (!canSend(group, first, count) || recordSize < 0 || (count > 0 && !records)) return;
    const int32_t vc = getValueCount();
    CValueBuffer buffer(count * vc);
    double* out = buffer.data();
    for (int32_t i = 0; i < count; ++i) {
        double* v = out + static_cast<int64_t>(i) * vc;
        // Each element starts from its current values, or its defaults when not stored, so a
        // record shorter than the element changes only its leading values. With 2 values per
        // element and recordSize 1, the second one is kept.
        getValues(group, first + i, v, vc);
        const double* r = records + static_cast<int64_t>(i) * recordSize;
        for (int32_t j = 0; j < vc && j < recordSize; ++j) v[j] = toPlainValue(j, clampNormalized(r[j]));
    }
    sendValues(group, first, count, out, isReplacing, nullptr);
}

void CParamBridge::setValueText(int32_t group, int32_t element, int32_t index, const CString& text) {
    const int32_t vc = getValueCount();
    if (index < 0 || index >= vc) return;
    // An index that passed the range test proves that there is information, since getValueCount is
    // 0 without it.
    const int32_t kind = m_paramInfo->dataType;
    if (kind == CAudioParamStorage::kNumber) {
        bool ok = false;
        const CAudioParamConverter* c = m_paramInfo->getConverter(index);
        if (!c) return;
        const double v = c->textToClampedPlain(*m_paramInfo, index, text, &ok);
        // Text that does not parse sends nothing, so the old value stays.
        if (!ok) return;
        CValueBuffer buffer(vc);
        double* values = buffer.data();
        getValues(group, element, values, vc);
        values[index] = v;
        sendElement(group, element, values, vc, nullptr);
        return;
    }
    // Raw items cannot be set from text; setDataItem writes those.
    if (kind != CAudioParamStorage::kString) return;
    // String parameters hold one value per element.
    CAudioParamData items;
    const double id = items.addString(text);
    // The id belongs to the local `items`, so that set must go along as the source; sendValues
    // copies the string out before it is destroyed.
    sendElement(group, element, &id, 1, &items);
}

void CParamBridge::setDataItem(int32_t group, int32_t element, int32_t index, CByteBuffer& bytes) {
    if (index < 0 || index >= getValueCount() || m_paramInfo->dataType != CAudioParamStorage::kRaw) return;
    // addRaw takes the bytes: only for a write that will be sent.
    if (!canSend(group, element, 1)) return;
    CAudioParamData items;
    const double id = items.addRaw(bytes);
    sendElement(group, element, &id, 1, &items);
}

// Copies a whole group over another one. A source group that is not stored gives count 0, and the
// replacing update then empties the target. The values go to the client only: unlike sendValues,
// this neither applies them to the storage nor sets m_changed, and it uses the caller's undo id,
// not m_undoId.
void CParamBridge::sendChange(int32_t sourceGroup, int32_t targetGroup, int32_t undoId) {
    const CAudioParamInfo* info = m_paramInfo;
    if (!info || info->isSingleGroup || targetGroup < 0 || targetGroup >= CAudioParamStorage::kMaxGroups) return;
    CAudioInterfaceClient* client = m_client.resolve();
    if (!client) return;
    const bool has = sourceGroup >= 0 && sourceGroup < m_storage.getGroupCount();
    const int32_t count = has ? m_storage.getElementCount(sourceGroup) : 0;
    if (info->elementSize != m_storage.getElementSize()) return;
    CAudioParamUpdate u = updateOf(*info, this, targetGroup, 0, count, true);
    u.values = count > 0 ? m_storage.getGroupValues(sourceGroup) : nullptr;
    u.data = &m_storage.getData();
    client->changeParam(m_listenerId, undoId, u);
}

void CParamBridge::reset(int32_t group, int32_t element, int32_t undoId, bool createUndo, bool useFirstElement) {
    if (!m_paramInfo) return;
    CAudioInterfaceClient* client = m_client.resolve();
    if (!client) return;
    // Group -1 is passed on as it is, even for a single-group parameter, where any other number
    // becomes 0.
    const int32_t g = group == -1 ? -1 : (m_paramInfo->isSingleGroup ? 0 : group);
    // A given id wins over createUndo. Without either, -1 goes along and no step is made here.
    if (undoId != -1 || !createUndo) {
        client->resetParam(m_listenerId, g, element, undoId, useFirstElement);
        return;
    }
    // An open step takes the reset in and stays open for its owner to submit. Otherwise a step is
    // made for this reset alone and submitted right after it.
    int32_t id = m_undoId;
    bool own = false;
    if (id != -1) {
        m_changed = true;
    } else {
        id = client->createUndoData(undoText(" reset", g, nullptr), false, -1);
        own = true;
    }
    client->resetParam(m_listenerId, g, element, id, useFirstElement);
    if (own) client->submitUndoData(id, CString());
}

// --- undo steps

CString CParamBridge::undoText(const char* suffix, int32_t group, const CArray<int32_t>* groups) {
    // Needs the information, which the callers have checked. For a parameter named Gain, the
    // suffix " change" and groups 0 and 2, the text without a client is "Gain change (1, 3)"; with
    // one, its group names replace the numbers. A single-group parameter, or a negative group
    // without a list, gets no brackets.
    CString text = m_paramInfo->visualName;
    text.appendC(suffix);
    const bool listed = groups && groups->count() > 0;
    if (m_paramInfo->isSingleGroup || (group < 0 && !listed)) return text;
    CAudioInterfaceClient* client = m_client.resolve();
    text.appendC(" (");
    if (!listed) {
        text.append(client ? client->getGroupName(group) : CString::fromInt(group + 1));
    } else {
        for (int32_t i = 0; i < groups->count(); ++i) {
            if (i > 0) text.appendC(", ");
            const int32_t n = (*groups)[i];
            text.append(client ? client->getGroupName(n) : CString::fromInt(n + 1));
        }
    }
    text.appendC(")");
    return text;
}

void CParamBridge::beginChange(int32_t group, bool mergeable, int32_t mergeId, const CArray<int32_t>* groups,
                               bool useSharedUndo) {
    if (!m_paramInfo) return;
    // With a shared undo the id already in m_undoId, such as one from setUndoId, stays in use.
    if (!useSharedUndo) {
        CAudioInterfaceClient* client = m_client.resolve();
        if (client) {
            // A step left open by an earlier beginChange is removed, not submitted, so at most one
            // is held.
            if (m_undoId != -1) client->removeUndoData(m_undoId);
            m_undoId = client->createUndoData(undoText(" change", group, groups), mergeable, mergeId);
        }
    }
    // From here on the flag tells whether this change has sent anything.
    m_changed = false;
}

// Does nothing without an open step. The id is forgotten even when the client does not resolve, so
// a step is submitted at most once.
void CParamBridge::submitUndo() {
    if (m_undoId == -1) return;
    if (CAudioInterfaceClient* client = m_client.resolve()) client->submitUndoData(m_undoId, CString());
    m_undoId = -1;
}

// Makes later writes use a step created elsewhere. An id of -1 only lets go of the current step,
// which stays with the client; any other new id first removes the step held so far.
void CParamBridge::setUndoId(int32_t undoId) {
    if (undoId == m_undoId) return;
    if (undoId == -1) {
        m_undoId = -1;
        return;
    }
    // Without information there is nothing to write, so a new id is not taken; letting go with -1
    // works regardless.
    if (!m_paramInfo) return;
    if (m_undoId != -1) {
        if (CAudioInterfaceClient* client = m_client.resolve()) client->removeUndoData(m_undoId);
    }
    m_undoId = undoId;
    m_changed = false;
}

void CParamBridge::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CParamBridge, "param", attrParam);
    QEL_BIND_EVENT_ATTRS(info, CParamBridge, "reset", onReset);
}

}  // namespace qel

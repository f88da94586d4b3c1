/*
 * Keeps the text and byte items that parameter values refer to by number, and moves them to and
 * from streams. Adding and copying go through store, which hands out the next id and gives the set
 * ownership; the typed getters go through findItem and check the type before they cast. Saving
 * writes a count and then id, type and body per item, and loading reads the same layout back
 * through the item classes. The last id is not written: loading rebuilds it as the highest id
 * read.
 */
#include "Audio/CAudioParamData.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

// id, type and the smallest body (a count of 0)
constexpr int64_t kMinItemBytes = 12;

}  // namespace

// Negative values are mirrored before flooring so that halves move away from zero: 2.5 gives
// floor(3.0) = 3 and -2.5 gives -floor(3.0) = -3. NaN and out-of-range values are settled before
// the cast, which would be undefined for them.
int32_t roundToId(double v) {
    if (std::isnan(v)) return 0;
    const double r = v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// A failed position or size query is freed here and not passed on, so the caller learns only that
// the length is unknown. left is written on success only.
bool streamBytesLeft(CInputStream& in, int64_t& left) {
    CPosStream* pos = dynamic_cast<CPosStream*>(&in);
    if (!pos) return false;
    int64_t at = 0, size = 0;
    CErrorTrace* e = pos->getPosition(at);
    if (!e) e = pos->getSize(size);
    if (e) {
        errorTraceFree(e);
        return false;
    }
    left = size - at;
    return true;
}

// --- items

CAudioParamDataItem* CAudioParamDataItemString::clone() const {
    CAudioParamDataItemString* c = new CAudioParamDataItemString();
    c->text = text;
    return c;
}

CErrorTrace* CAudioParamDataItemString::save(COutputStream& out) const {
    CErrorTrace* e = out.writeString(text);
    return QEL_PASS(e);
}

CErrorTrace* CAudioParamDataItemString::load(CInputStream& in) {
    if (CErrorTrace* e = in.readString(text)) return QEL_PASS(e);
    if (text.equals(" ")) text.clear();
    return nullptr;
}

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const {
    CAudioParamDataItemRaw* c = new CAudioParamDataItemRaw();
    c->bytes.resize(bytes.size());
    if (bytes.size()) std::memcpy(c->bytes.data(), bytes.data(), static_cast<size_t>(bytes.size()));
    return c;
}

CErrorTrace* CAudioParamDataItemRaw::save(COutputStream& out) const {
    CErrorTrace* e = out.writeDataItem(bytes);
    return QEL_PASS(e);
}

CErrorTrace* CAudioParamDataItemRaw::load(CInputStream& in) {
    CErrorTrace* e = in.readDataItem(bytes);
    return QEL_PASS(e);
}

// --- the set

int32_t CAudioParamData::store(CAudioParamDataItem* item) {
    // Takes ownership of the item. Removal leaves the last id alone, so with items 1, 2 and 3,
    // removing 3 still makes the next id 4.
    const int32_t id = ++m_lastId;
    m_items.findOrInsert(id)->value.reset(item);
    return id;
}

int32_t CAudioParamData::addString(const CString& text) {
    CAudioParamDataItemString* item = new CAudioParamDataItemString();
    item->text = text;
    return store(item);
}

int32_t CAudioParamData::addRaw(CByteBuffer& bytes) {
    CAudioParamDataItemRaw* item = new CAudioParamDataItemRaw();
    item->bytes.resize(bytes.size());
    if (bytes.size()) std::memcpy(item->bytes.data(), bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.resize(0);
    return store(item);
}

int32_t CAudioParamData::addEmptyRaw() { return store(new CAudioParamDataItemRaw()); }

const CAudioParamDataItem* CAudioParamData::findItem(int32_t id) const {
    const CAutoPtr<CAudioParamDataItem>* p = m_items.get(id);
    return p ? p->get() : nullptr;
}

CString CAudioParamData::getString(int32_t id) const {
    const CAudioParamDataItem* item = findItem(id);
    if (!item || item->getType() != CAudioParamDataItem::kString) return CString();
    return static_cast<const CAudioParamDataItemString*>(item)->text;
}

const CByteBuffer& CAudioParamData::getRaw(int32_t id) const {
    // The result is a reference, so a miss needs a buffer that outlives the call; one static empty
    // buffer serves them all.
    static const CByteBuffer kEmpty{};
    const CAudioParamDataItem* item = findItem(id);
    if (!item || item->getType() != CAudioParamDataItem::kRaw) return kEmpty;
    return static_cast<const CAudioParamDataItemRaw*>(item)->bytes;
}

void CAudioParamData::removeItem(int32_t id) { m_items.remove(id); }

int32_t CAudioParamData::copyItem(int32_t id, const CAudioParamData& source) {
    const CAudioParamDataItem* item = source.findItem(id);
    if (!item) return 0;
    return store(item->clone());
}

void CAudioParamData::assign(const CAudioParamData& other) {
    // Without this test, clear would delete the very items that are about to be cloned.
    if (&other == this) return;
    clear();
    m_lastId = other.m_lastId;
    // The ids must stay the same because parameter values refer to items by id.
    for (auto& node : other.m_items) m_items.findOrInsert(node.key)->value.reset(node.value->clone());
}

void CAudioParamData::clear() {
    m_items.clear();
    m_lastId = 0;
}

CErrorTrace* CAudioParamData::save(COutputStream& out) const {
    if (CErrorTrace* e = out.writeUInt32(static_cast<uint32_t>(m_items.count()))) return QEL_PASS(e);
    for (auto& node : m_items) {
        CErrorTrace* e = out.writeUInt32(static_cast<uint32_t>(node.key));
        if (!e) e = out.writeUInt32(static_cast<uint32_t>(node.value->getType()));
        if (!e) e = node.value->save(out);
        if (e) return QEL_PASS(e);
    }
    return nullptr;
}

CErrorTrace* CAudioParamData::load(CInputStream& in) {
    clear();
    int32_t count = 0;
    if (CErrorTrace* e = in.readInt32(count)) return QEL_PASS(e);
    int64_t left = 0;
    // Stops an oversized count before any item is allocated: 100 items need at least 100 * 12 =
    // 1200 bytes. The product is formed in 64 bits so that no count can overflow it. A stream of
    // unknown length skips the test, and a count of zero or less reads no items.
    if (count > 0 && streamBytesLeft(in, left) && static_cast<int64_t>(count) * kMinItemBytes > left)
        return QEL_ERROR("@qelstr_CAudioParamData_load_CountError Data item count %1 does not fit the %2 bytes left.",
                         CString::fromInt(count), CString::fromInt64(left));
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        uint32_t type = 0;
        CErrorTrace* e = in.readInt32(id);
        if (!e) e = in.readUInt32(type);
        if (e) return QEL_PASS(e);
        if (id < 1)
            return QEL_ERROR("@qelstr_CAudioParamData_load_IdError Invalid data item id %1 encountered",
                             CString::fromInt(id));
        // Ids may come in any order, so the highest one is tracked; later adds then continue after
        // it.
        if (id > m_lastId) m_lastId = id;
        CAudioParamDataItem* item;
        if (type == CAudioParamDataItem::kRaw)
            item = new CAudioParamDataItemRaw();
        else if (type == CAudioParamDataItem::kString)
            item = new CAudioParamDataItemString();
        else
            return QEL_ERROR("@qelstr_CAudioParamData_load_TypeError Unknown data type %1 encountered",
                             CString::fromInt64(type));
        // A repeated id replaces the earlier item.
        m_items.findOrInsert(id)->value.reset(item);
        // The set already owns the item at this point, so a failed read leaks nothing and leaves
        // the item under its id.
        if (CErrorTrace* le = item->load(in)) return QEL_PASS(le);
    }
    return nullptr;
}

}  // namespace qel

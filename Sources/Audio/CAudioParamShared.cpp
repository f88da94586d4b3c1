/*
 * Keeps one parameter and one store item equal in both directions. A parameter change reaches
 * update, which encodes the value under the parameter's lock and leaves it as pending bytes;
 * updateHostParam later writes them to the store without that lock. A store change reaches the
 * data listener, which has loadFromStore set the parameter. Both directions pass this object as
 * source or writer and skip what carries it, so a change does not circle back. m_pendingMutex
 * guards the pending bytes and the load count, by which a write notices a load that ran beside it.
 */
#include "Audio/CAudioParamShared.h"

#include <cstring>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

// Strings and numbers are both stored as text under the first tag; raw bytes go under the second.
constexpr uint32_t kTextTag = makeTag("dstr");
constexpr uint32_t kRawTag = makeTag("adat");

// The converter of element 0 of a bound parameter, or null.
CAudioParamConverter* firstConverter(const CAudioParam* param) {
    const CAudioParamInfo* info = param->getInfo();
    return info ? info->getConverter(0) : nullptr;
}

}  // namespace

CAudioParamCollector::CSharedParam::~CSharedParam() {
    // Detach before the members go, so no notification sees them half gone.
    m_dataListener.listen(nullptr, nullptr);
    listen(nullptr, nullptr);
}

// The named parameter must exist, as the result of findParam is used at once. The default text is
// taken before the first load, which may replace the parameter's value; a raw parameter gets no
// default text.
void CAudioParamCollector::CSharedParam::attach(CAudioParamCollector* collector, const CString& name, CAppData* store,
                                                const CString& key) {
    m_collector = collector;
    m_store = store;
    m_key = key;
    m_param = collector->findParam(name);
    {
        CAudioParamLock lock(m_param, nullptr);
        const CAudioParamStorage& s = m_param->getStorage();
        if (s.isValid()) {
            if (s.getDataType() == CAudioParamStorage::kString) {
                m_defaultText = m_param->getString(-1, 0);
            } else if (s.getDataType() == CAudioParamStorage::kNumber && s.getDefaultCount() >= 1) {
                if (CAudioParamConverter* c = firstConverter(m_param))
                    m_defaultText =
                        c->valueToText(*m_param->getInfo(), 0, &s.getData(), kTextPrecise, s.getDefaults()[0]);
            }
        }
    }
    // The store is listened to before the first load and outside the
    // parameter's lock: its notifications take that lock under the store's
    // mutex. A write in between is loaded twice, never missed.
    listen(collector, m_param);
    m_dataListener.setOwner(this);
    m_dataListener.listen(store, &m_key);
    loadFromStore();
}

void CAudioParamCollector::CSharedParam::update(const CUpdateRecord* record) {
    const auto* r = static_cast<const CAudioParamNotifyRecord*>(record);
    if (!r || r->source == this || !r->lock || !m_store) return;
    const CAudioParam* p = r->lock->param;
    const CAudioParamStorage& s = p->getStorage();
    if (!s.isValid() || s.getGroupCount() < 1 || s.getElementCount(0) < 1) return;
    // Just the first value of the first element is shared. For a string or raw parameter it is the
    // id of an item in the storage's data, not the content itself.
    const double v = s.getValue(0, 0, 0);
    CByteBuffer bytes;
    uint32_t tag = kTextTag;
    switch (s.getDataType()) {
        case CAudioParamStorage::kRaw: {
            const CByteBuffer& raw = s.getData().getRaw(roundToId(v));
            bytes.resize(raw.size());
            if (raw.size() > 0) std::memcpy(bytes.data(), raw.data(), size_t(raw.size()));
            tag = kRawTag;
            break;
        }
        case CAudioParamStorage::kString:
            if (!appDataEncodeString(s.getData().getString(roundToId(v)), bytes)) return;
            break;
        case CAudioParamStorage::kNumber: {
            CAudioParamConverter* c = firstConverter(p);
            if (!c || !appDataEncodeString(c->valueToText(*p->getInfo(), 0, &s.getData(), kTextPrecise, v), bytes))
                return;
            break;
        }
        default:
            return;
    }
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        m_pendingBytes.resize(bytes.size());
        if (bytes.size() > 0) std::memcpy(m_pendingBytes.data(), bytes.data(), size_t(bytes.size()));
        m_pendingTag = tag;
        m_hasPending = true;
    }
    // The index and value are fillers: updateHostParam ignores both and takes the pending bytes.
    m_collector->queueHostChange(this, 0, 0.0);
}

void CAudioParamCollector::CSharedParam::updateHostParam(int32_t, double) {
    CByteBuffer bytes;
    uint32_t tag = 0;
    uint32_t loads = 0;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        // Nothing is pending when an earlier delivery took the bytes or a load from the store
        // replaced them.
        if (!m_hasPending) return;
        m_hasPending = false;
        tag = m_pendingTag;
        loads = m_loadCount;
        // The bytes are copied out so that m_pendingMutex is free during the write. A notification
        // on another thread can hold the store's mutex while its loadFromStore waits for this one,
        // so writing under it could deadlock.
        bytes.resize(m_pendingBytes.size());
        if (bytes.size() > 0) std::memcpy(bytes.data(), m_pendingBytes.data(), size_t(bytes.size()));
    }
    if (!m_store->write(m_key, bytes, this, tag)) return;
    // Another writer may have come in between this change and its write, or
    // the parameter may have taken another writer's value meanwhile; take
    // whatever the store holds now so that every instance ends equal.
    CByteBuffer now;
    m_store->read(m_key, now, tag, false);
    bool loaded;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        loaded = m_loadCount != loads;
    }
    // For example, if the count was 5 before the write and a load made it 6 meanwhile, the item is
    // loaded again even when the bytes match.
    if (loaded || !now.sameBytes(bytes)) loadFromStore();
}

void CAudioParamCollector::CSharedParam::loadFromStore() {
    if (!m_param || !m_store) return;
    CAudioParamLock lock(m_param, nullptr);
    const CAudioParamStorage& s = m_param->getStorage();
    if (!s.isValid()) return;
    const CAudioParamChangeContext context;
    bool loaded = false;
    switch (s.getDataType()) {
        case CAudioParamStorage::kRaw: {
            CByteBuffer bytes;
            m_store->read(m_key, bytes, kRawTag, false);
            // An empty raw item leaves the parameter as it is, whereas a string or number falls
            // back to the default text.
            if (bytes.size() >= 1) {
                m_param->setRaw(0, 0, bytes, this, &lock, context);
                loaded = true;
            }
            break;
        }
        case CAudioParamStorage::kString:
            m_param->setString(0, 0, appDataReadString(m_store, m_key, m_defaultText), this, &lock, context);
            loaded = true;
            break;
        case CAudioParamStorage::kNumber: {
            CAudioParamConverter* c = firstConverter(m_param);
            if (!c) break;
            bool ok = false;
            const double v =
                c->textToClampedPlain(*m_param->getInfo(), 0, appDataReadString(m_store, m_key, m_defaultText), &ok);
            // Text that does not convert leaves the value alone, and loaded stays false so that a
            // pending change is still written.
            if (ok) {
                m_param->setValue(0, this, &lock, v);
                loaded = true;
            }
            break;
        }
        default:
            break;
    }
    if (!loaded) return;
    // The store's value replaces a change not yet written: under the
    // parameter's lock, that change came before this load.
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    m_hasPending = false;
    ++m_loadCount;
}

// A null record counts as a change by someone else and causes a load.
void CAudioParamCollector::CSharedParam::CDataListener::update(const CUpdateRecord* record) {
    if (m_owner && (!record || record->subject != m_owner)) m_owner->loadFromStore();
}

}  // namespace qel

/*
 * Changes a parameter's values and tells the parties that depend on them. The setters build an
 * update and pass it to setValues, which fills missing elements, records undo data and applies the
 * update to m_storage; afterChange then takes it to the audio side, the linked registry, the
 * listeners and the filters, in that order. A CAudioParamLock covers the whole path and is handed
 * down as the parent of nested calls, so that only the outermost one locks. Audio-side listeners
 * hang on a list of their own, guarded by the collector's spin lock, and read m_audioStorage
 * rather than m_storage.
 */
#include "Audio/CAudioParam.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
#include "platform/Thread.h"

namespace qel {

// With a parent it takes no mutex and only points at the outermost lock, however deep the nesting.
// Otherwise the order is fixed: the registry's mutex, the collector's beginLock, then the record's
// mutex. Another order could deadlock against a thread that holds the registry.
CAudioParamLock::CAudioParamLock(CAudioParam* p, CAudioParamLock* parent) : param(p), outer(nullptr) {
    if (parent) {
        outer = parent->outer ? parent->outer : parent;
        return;
    }
    registry = param->getRegistryMutex();
    if (registry) registry->lock();
    if (CAudioParamCollector* c = param->getCollector()) c->beginLock();
    param->getMutex().lock();
}

CAudioParamLock::~CAudioParamLock() {
    if (outer) return;
    // Unlocks the mutex remembered in `registry`, not the one linked now, since setInfo may change
    // the link while the lock is held. The flush comes last, after this lock has let go of both
    // mutexes.
    param->getMutex().unlock();
    if (registry) registry->unlock();
    if (CAudioParamCollector* c = param->getCollector()) c->flushNotifications(0);
}

CAudioParam::~CAudioParam() {
    platform::mutexRetire(m_mutex);
    platform::mutexRetire(m_userMutex);
}

std::recursive_mutex* CAudioParam::getRegistryMutex() const {
    // Read without the record's mutex, because the registry's mutex has to be taken before it. The
    // acquire pairs with the release store in setInfo.
    CAudioParamRegistryBinding* link = m_registryLink.load(std::memory_order_acquire);
    return link ? link->getBindingMutex() : nullptr;
}

namespace {

// Values of a built update that fit inline here, larger ones from the pools.
class CValueArray {
public:
    explicit CValueArray(int32_t n) { m_values.resize(n); }
    double* data() { return m_values.data(); }

private:
    CArray<double> m_values;
};

// Base row i of a block (row 0 when there are fewer rows); null without rows.
const double* baseRow(const CAudioParamStorage& s, int32_t i) {
    const int32_t e = s.getElementSize();
    if (e < 1) return nullptr;
    // Size 2 with 6 default values gives 3 rows, so row 5 falls back to row 0. The index must not
    // be negative; getString raises a negative element to 0 first.
    const int32_t rows = s.getDefaultCount() / e;
    if (rows < 1) return nullptr;
    return s.getDefaults() + static_cast<size_t>(i < rows ? i : 0) * static_cast<size_t>(e);
}

}  // namespace

void CAudioParam::setValues(const CAudioParamUpdate& update, CAudioParamLock* parent,
                            const CAudioParamChangeContext& context) {
    CAudioParamLock lock(this, parent);
    const int32_t g = update.group;
    // The sum is taken in 64 bits so that a large first plus count cannot wrap past the limit.
    // Updates outside these ranges skip the gap filling and go straight to applyChange.
    if (g >= 0 && g < CAudioParamStorage::kMaxGroups && update.count >= 0 && update.elementSize >= 1 &&
        int64_t(update.first) + update.count <= CAudioParamStorage::kMaxElements) {
        const int32_t have = m_storage.getElementCount(g);
        if (have < update.first) {
            // The missing elements come first, from the default rows, so the
            // whole range travels as one change.
            const int32_t gap = update.first - have;
            const int32_t e = update.elementSize;
            // With 2 elements present, first 5 and count 1, the gap is 3: default rows 2, 3 and 4
            // are followed by the new value, and the update becomes first 2, count 4. At an
            // element size of 2 that takes 8 values.
            CValueArray values((gap + update.count) * e);
            CAudioParamData data;
            const bool items = update.dataType != CAudioParamStorage::kNumber;
            // The update's own items go in first because its values are copied below with their
            // ids unchanged. The default rows' ids belong to m_storage, so copyItem brings each
            // item over and returns its id in this set.
            if (items && update.data) data.assign(*update.data);
            for (int32_t i = 0; i < gap; ++i) {
                const double* row = m_storage.getElementSize() == e ? baseRow(m_storage, have + i) : nullptr;
                for (int32_t k = 0; k < e; ++k) {
                    double v = row ? row[k] : 0.0;
                    if (items) v = data.copyItem(roundToId(v), m_storage.getData());
                    values.data()[i * e + k] = v;
                }
            }
            for (int32_t k = 0; k < update.count * e; ++k)
                values.data()[gap * e + k] = update.values ? update.values[k] : 0.0;
            CAudioParamUpdate extended = update;
            extended.first = have;
            extended.count = gap + update.count;
            extended.values = values.data();
            extended.data = items ? &data : update.data;
            // Recurses once only: the extended range starts exactly at the present element count,
            // so no gap is left. `values` and `data` are locals that live until the call returns.
            setValues(extended, &lock, context);
            return;
        }
    }

    // Added groups or elements: the audio side takes the whole values.
    const bool grows =
        g >= 0 && g < CAudioParamStorage::kMaxGroups &&
        (g >= m_storage.getGroupCount() || int64_t(update.first) + update.count > m_storage.getElementCount(g));
    // The two records must enclose applyChange, since both read m_storage. Parameters that are
    // neither storable nor persistent leave no undo data.
    if (context.undoData && m_info && (m_info->isStorable || m_info->isPersistent)) {
        context.undoData->recordBefore(*m_name, g, m_storage, false);
        m_storage.applyChange(update);
        context.undoData->recordAfter(*m_name, g, m_storage, false);
    } else {
        m_storage.applyChange(update);
    }

    // `grows` had to be worked out before applyChange, which changes the counts it compares: with
    // 4 elements, first 3 and count 2 reach 5, which is more than 4.
    afterChange(update, &lock, context, grows);
}

void CAudioParam::afterChange(const CAudioParamUpdate& update, CAudioParamLock* lock,
                              const CAudioParamChangeContext& context, bool grows) {
    // A collecting caller gets the change in its own list, and the collector's queue is bypassed.
    // Otherwise the change is queued, except for the record named in audioHolds. Both ways take
    // the result from m_storage, so this must run after the change is applied.
    if (context.collect) {
        CAudioParamChange* change = CAudioParamChange::create(this, update);
        change->captureResult(m_storage, grows);
        context.collect->pushBack(change);
    } else if (m_collector && context.audioHolds != this) {
        m_collector->queueChange(this, update, context.immediate, &m_storage, grows);
    }

    if (CAudioParamRegistryBinding* link = m_registryLink.load(std::memory_order_acquire))
        link->onEnumParamChange(update, context);

    // Listeners run under this lock and the notifier's mutex: they never
    // wait for a lock that is taken before a record's lock (a registry's).
    if (m_collector) {
        // The record lives on the stack and points at the caller's update, lock and context, so a
        // listener may use them only during the call. The key is this parameter's address, which
        // tells apart the parameters that share one collector.
        CAudioParamNotifyRecord record;
        record.subject = m_collector;
        record.keyId = static_cast<int64_t>(reinterpret_cast<uintptr_t>(this));
        record.source = update.source;
        record.param = this;
        record.update = &update;
        record.lock = lock;
        record.context = &context;
        m_collector->CUpdateNotifier::notify(&record);
    }

    // Filters come last and receive the lock, so that what they write in turn can nest under it
    // instead of locking again.
    for (int32_t i = 0; i < m_filters.count(); ++i) m_filters[i]->applySourceChange(lock, update, context);
}

void CAudioParam::setValue(int32_t group, void* source, CAudioParamLock* parent, double value,
                           const CAudioParamChangeContext& context) {
    CAudioParamLock lock(this, parent);
    // Checked under the lock, as setInfo may change the type. Without a valid numeric storage the
    // call does nothing.
    if (!m_storage.isValid() || m_storage.getDataType() != CAudioParamStorage::kNumber) return;
    CAudioParamUpdate u;
    u.group = group;
    u.first = 0;
    u.count = 1;
    u.resize = true;
    u.source = source ? source : this;
    u.elementSize = m_storage.getElementSize();
    u.dataType = m_storage.getDataType();
    u.singleGroup = m_storage.isSingleGroup();
    u.singleElement = m_storage.isSingleElement();
    CValueArray values(u.elementSize);
    // Each component gets the same number: 0.5 at an element size of 2 is sent as 0.5, 0.5.
    for (int32_t k = 0; k < u.elementSize; ++k) values.data()[k] = value;
    u.values = values.data();
    setValues(u, &lock, context);
}

namespace {

void setItem(CAudioParam* param, int32_t group, int32_t element, CAudioParamData& data, int32_t id, void* source,
             CAudioParamLock* lock, const CAudioParamChangeContext& context) {
    const CAudioParamInfo* info = param->getInfo();
    // An item travels as its id, stored as a double; the id counts only together with `data`, so
    // both go into the same update. An element past the end is allowed: setValues fills the gap
    // before it from the defaults.
    const double value = id;
    CAudioParamUpdate u;
    u.group = group;
    u.first = element;
    u.count = 1;
    u.resize = false;
    u.source = source ? source : param;
    u.elementSize = info->elementSize;
    u.dataType = info->dataType;
    u.singleGroup = info->isSingleGroup;
    u.singleElement = info->isSingleElement;
    u.values = &value;
    u.data = &data;
    param->setValues(u, lock, context);
}

}  // namespace

void CAudioParam::setString(int32_t group, int32_t element, const CString& text, void* source, CAudioParamLock* parent,
                            const CAudioParamChangeContext& context) {
    CAudioParamLock lock(this, parent);
    if (!m_info || m_info->dataType != CAudioParamStorage::kString) return;
    // A temporary set for this one item. It has to outlive setItem, whose update points to it.
    CAudioParamData data;
    const int32_t id = data.addString(text);
    setItem(this, group, element, data, id, source, &lock, context);
}

void CAudioParam::setRaw(int32_t group, int32_t element, CByteBuffer& bytes, void* source, CAudioParamLock* parent,
                         const CAudioParamChangeContext& context) {
    CAudioParamLock lock(this, parent);
    if (!m_info || m_info->dataType != CAudioParamStorage::kRaw) return;
    CAudioParamData data;
    const int32_t id = data.addRaw(bytes);
    setItem(this, group, element, data, id, source, &lock, context);
}

CString CAudioParam::getString(int32_t group, int32_t element) const {
    if (!m_info || m_info->dataType != CAudioParamStorage::kString || !m_storage.isValid()) return CString();
    double v = 0.0;
    // An element past the end reads its default row, and a negative one reads row 0. Both cases
    // use ids of m_storage, so one item set serves them.
    if (group >= 0 && element >= 0 && element < m_storage.getElementCount(group)) {
        v = m_storage.getValue(group, element, 0);
    } else if (const double* row = baseRow(m_storage, element < 0 ? 0 : element)) {
        v = row[0];
    }
    return m_storage.getData().getString(roundToId(v));
}

void CAudioParam::setInfo(const CAudioParamInfo* info, CAudioParamLock* parent,
                          const CAudioParamChangeContext& context) {
    // The registry the new definition links, whose mutex goes before this
    // record's (its defaults run the registry's apply).
    CAudioParamRegistryBinding* link = nullptr;
    // Only numeric parameters with one value per element can link a registry. An object of that
    // name but of another type gives null, and so no link.
    if (info && m_collector && !info->registryName.isEmpty() && info->elementSize == 1 &&
        info->dataType == CAudioParamStorage::kNumber)
        link = dynamic_cast<CAudioParamRegistryBinding*>(m_collector->findObject(info->registryName));
    // With a parent, mutexes are already held, and taking the registry's now would break the lock
    // order. registryFirst is declared before `lock`, so it is released after it.
    std::recursive_mutex* linkMutex = !parent && link ? link->getBindingMutex() : nullptr;
    std::unique_lock<std::recursive_mutex> registryFirst;
    if (linkMutex) registryFirst = std::unique_lock<std::recursive_mutex>(*linkMutex);
    CAudioParamLock lock(this, parent);
    if (!info) return;
    // The same name and shape keep the present definition and values; new defaults alone do not
    // replace them.
    if (m_info && m_info->name == info->name && m_info->elementSize == info->elementSize &&
        m_info->dataType == info->dataType && m_info->isSingleGroup == info->isSingleGroup &&
        m_info->isSingleElement == info->isSingleElement)
        return;
    m_info = info;
    // Stored before the defaults are applied, so that afterChange already reports them to the new
    // registry.
    m_registryLink.store(link, std::memory_order_release);
    const CAudioParamStorage& defs = info->defaultValues;
    // Only collect and immediate are carried over, so the caller's undo step does not record the
    // defaults.
    CAudioParamChangeContext inner;
    inner.collect = context.collect;
    inner.immediate = context.immediate;
    for (int32_t i = 0; i < defs.getGroupCount(); ++i) {
        CAudioParamUpdate u;
        // The first group is sent as the whole block and must go before the others, which then set
        // their own values: three groups go out as whole block, 1, 2.
        u.group = i == 0 ? CAudioParamUpdate::kWholeBlock : i;
        u.first = 0;
        u.count = defs.getElementCount(i);
        u.resize = true;
        u.source = this;
        u.elementSize = info->elementSize;
        u.dataType = info->dataType;
        u.singleGroup = info->isSingleGroup;
        u.singleElement = info->isSingleElement;
        u.values = defs.getGroupValues(i);
        u.data = &defs.getData();
        setValues(u, &lock, inner);
        m_defaults.applyChange(u);
    }
}

void CAudioParam::addFilter(CAudioParamFilterBinding* filter, CAudioParamLock* parent) {
    CAudioParamLock lock(this, parent);
    m_filters.add(filter);
    // A filter added before the definition needs nothing yet: the defaults reach it through
    // afterChange once setInfo applies them.
    if (!m_info) return;
    // Queued, not applied at once: changes queued before (a new process's
    // defaults) must not overwrite what the filter derives.
    CAudioParamChangeContext ctx;
    CAudioParamUpdate u;
    u.group = CAudioParamUpdate::kWholeBlock;
    u.first = 0;
    u.count = m_info->elementSize > 0 ? m_storage.getDefaultCount() / m_info->elementSize : 0;
    u.resize = true;
    u.source = this;
    u.elementSize = m_info->elementSize;
    u.dataType = m_info->dataType;
    u.singleGroup = m_info->isSingleGroup;
    u.singleElement = m_info->isSingleElement;
    u.values = u.count > 0 ? m_storage.getDefaults() : nullptr;
    u.data = &m_info->defaultValues.getData();
    // Brings the new filter up to date as if the values had just changed: the default rows first,
    // then each group's own values, which must come later to prevail over them.
    filter->applySourceChange(&lock, u, ctx);
    for (int32_t g = 0; g < m_storage.getGroupCount(); ++g) {
        u.group = g;
        u.count = m_storage.getElementCount(g);
        u.values = u.count > 0 ? m_storage.getGroupValues(g) : nullptr;
        u.data = &m_storage.getData();
        filter->applySourceChange(&lock, u, ctx);
    }
}

void CAudioParam::removeFilter(CAudioParamFilterBinding* filter, CAudioParamLock* parent) {
    CAudioParamLock lock(this, parent);
    for (int32_t i = 0; i < m_filters.count(); ++i) {
        if (m_filters[i] == filter) {
            m_filters.removeAt(i);
            // Stops at the first match, so a filter added twice has to be removed twice.
            return;
        }
    }
}

CAudioParamListenerRecord* CAudioParam::addListener(const CAudioParamStorage** storageOut, uint8_t* changed,
                                                    uint32_t* mask, int32_t group, int32_t element) {
    // Needs a collector. The record is fetched before the guard, and removeListener returns it
    // after its guard has ended; a spin lock taken again by the thread that holds it would never
    // be released.
    CAudioParamListenerRecord* r = m_collector->takeListenerRecord();
    CSpinLockGuard guard(m_collector->m_poolLock);
    r->param = this;
    r->changed = changed;
    r->mask = mask;
    r->group = group;
    r->element = element;
    r->prev = m_listenersTail;
    r->next = nullptr;
    r->processNext = nullptr;
    if (m_listenersTail)
        m_listenersTail->next = r;
    else
        m_listenersHead = r;
    m_listenersTail = r;
    if (storageOut) *storageOut = &m_audioStorage;
    // One bit per group that exists now: with 3 groups, -1 gives 7 and group 2 gives 4, while a
    // missing group gives 0. From 32 groups on the mask is written out, because shifting a 32-bit
    // value by 32 is undefined.
    uint32_t bits = 0;
    if (m_audioStorage.isValid()) {
        const int32_t n = m_audioStorage.getGroupCount();
        if (group == -1)
            bits = n >= 32 ? 0xffffffffu : (1u << n) - 1u;
        else if (group >= 0 && group < n)
            bits = 1u << group;
    }
    if (mask) *mask = bits;
    return r;
}

void CAudioParam::removeListener(CAudioParamListenerRecord* r) {
    if (!r) return;
    {
        CSpinLockGuard guard(m_collector->m_poolLock);
        // A record without a neighbour on one side is the head or the tail, so that end of the
        // list moves instead.
        if (r->prev)
            r->prev->next = r->next;
        else
            m_listenersHead = r->next;
        if (r->next)
            r->next->prev = r->prev;
        else
            m_listenersTail = r->prev;
    }
    m_collector->releaseListenerRecord(r);
}

}  // namespace qel

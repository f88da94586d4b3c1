#include "Core/CEventBridge.h"

#include "Core/CSpinLock.h"
#include "Core/CThread.h"
#include "platform/MainLoop.h"

namespace qel {

namespace {

// The location that a handler error of the interface bridge gets.
const char* const kEventBridgeSource = "Sources/UI/CUIEventBridge";

// Records kept for reuse; more are freed.
constexpr int32_t kMaxFreeRecords = 64;

static_assert(sizeof(void*) >= 8, "a loop call's user data holds a serial and an id");

// A loop call carries the bridge's serial and the event id.
void* packKey(uint32_t serial, int32_t id) {
    return reinterpret_cast<void*>((static_cast<uintptr_t>(serial) << 32) | static_cast<uint32_t>(id));
}

// Copies a set into a reused one. When the names match, the values are
// assigned in place and the nodes and texts already there are kept.
void copyAttrs(CAttrMap& to, const CAttrMap& from) {
    bool same = to.count() == from.count();
    for (CAttrMap::Node *t = to.first(), *f = from.first(); same && f; t = CAttrMap::next(t), f = CAttrMap::next(f))
        same = t->key == f->key;
    if (!same) {
        to.assign(from);
        return;
    }
    for (CAttrMap::Node *t = to.first(), *f = from.first(); f; t = CAttrMap::next(t), f = CAttrMap::next(f))
        t->value = f->value;  // drops any handler or queue state of the last use
}

}  // namespace

// One posted event: a copy of its set, kept by its bridge in posting order.
struct CUIEventBridge::CRecord {
    CRecord* prev = nullptr;
    CRecord* next = nullptr;
    uint64_t order = 0;  // posting order, never wraps
    int32_t id = 0;
    CAttrMap attrs;
};

// The process-wide state of the interface bridges, all under one spin lock.
struct CBridgeRegistry {
    using CRecord = CUIEventBridge::CRecord;

    CSpinLock lock;
    CUIEventBridge* bridges = nullptr;
    uint32_t nextSerial = 1;
    uint32_t nextId = 1;
    bool idsWrapped = false;  // an id may still be pending when it comes round
    uint64_t nextOrder = 1;
    CRecord* freeRecords = nullptr;
    int32_t freeCount = 0;

    // --- the lock is held
    CUIEventBridge* find(uint32_t serial) const {
        for (CUIEventBridge* b = bridges; b; b = b->m_next)
            if (b->m_serial == serial) return b;
        return nullptr;
    }
    int32_t takeId() {
        const int32_t id = static_cast<int32_t>(nextId);
        if (++nextId == 0) {
            nextId = 1;
            idsWrapped = true;
        }
        return id;
    }
    static CRecord* findRecord(const CUIEventBridge* b, int32_t id) {
        for (CRecord* r = b->m_head; r; r = r->next)
            if (r->id == id) return r;
        return nullptr;
    }
    static void append(CUIEventBridge* b, CRecord* r) {
        r->prev = b->m_tail;
        r->next = nullptr;
        if (b->m_tail)
            b->m_tail->next = r;
        else
            b->m_head = r;
        b->m_tail = r;
        ++b->m_count;
    }
    static void unlink(CUIEventBridge* b, CRecord* r) {
        if (r->prev)
            r->prev->next = r->next;
        else
            b->m_head = r->next;
        if (r->next)
            r->next->prev = r->prev;
        else
            b->m_tail = r->prev;
        r->prev = r->next = nullptr;
        --b->m_count;
    }
    // Takes every pending record of the bridge, as a list linked by next.
    static CRecord* takeAll(CUIEventBridge* b) {
        CRecord* list = b->m_head;
        b->m_head = b->m_tail = nullptr;
        b->m_count = 0;
        return list;
    }

    // --- the lock is not held
    CRecord* acquireRecord() {
        {
            CSpinLockGuard g(lock);
            if (CRecord* r = freeRecords) {
                freeRecords = r->next;
                --freeCount;
                r->next = nullptr;
                return r;
            }
        }
        return poolNew<CRecord>();
    }
    // Keeps the record (and its set's nodes) for reuse, or frees it.
    void releaseRecord(CRecord* r) {
        if (!r) return;
        {
            CSpinLockGuard g(lock);
            if (freeCount < kMaxFreeRecords) {
                r->prev = nullptr;
                r->next = freeRecords;
                freeRecords = r;
                ++freeCount;
                return;
            }
        }
        poolDelete(r);
    }
    void releaseList(CRecord* list) {
        while (list) {
            CRecord* next = list->next;
            releaseRecord(list);
            list = next;
        }
    }
};

namespace {

// Constant-initialised: usable by bridges made during static initialisation.
CBridgeRegistry gRegistry;

}  // namespace

// ---------------------------------------------------------------------------
// CObjectEventBridgeHandler

CErrorTrace* CObjectEventBridgeHandler::onEvent(CAttrMap* attrs) {
    if (!attrs) return nullptr;
    CObject* listener = findObject(attrs->getString("listener"));
    if (!listener || listener->getObjectNumber() != attrs->getInt("listener-id", -1)) return nullptr;
    CErrorTrace* e = listener->runEvent(attrs->getString("listener-proc"), attrs);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// ---------------------------------------------------------------------------
// CUIEventBridge

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* host) : m_host(host) {
    CSpinLockGuard g(gRegistry.lock);
    m_serial = gRegistry.nextSerial++;
    if (gRegistry.nextSerial == 0) gRegistry.nextSerial = 1;
    m_next = gRegistry.bridges;
    if (m_next) m_next->m_prev = this;
    gRegistry.bridges = this;
    m_registered = true;
}

CUIEventBridge::~CUIEventBridge() {
    {
        platform::CMainThreadGuard role;  // waits for a delivery on another thread
        CRecord* list;
        {
            CSpinLockGuard g(gRegistry.lock);
            if (m_prev)
                m_prev->m_next = m_next;
            else
                gRegistry.bridges = m_next;
            if (m_next) m_next->m_prev = m_prev;
            m_prev = m_next = nullptr;
            m_registered = false;
            list = CBridgeRegistry::takeAll(this);
        }
        gRegistry.releaseList(list);
    }
    // Closing the interface also frees the pooled workers its drawing used.
    CWorkerThreadPool::emptyIdleList();
}

CErrorTrace* CUIEventBridge::postEvent(const CAttrMap& attrs) {
    // The copy is made outside the lock; the caller may free its set at once.
    CRecord* r = gRegistry.acquireRecord();
    copyAttrs(r->attrs, attrs);
    CRecord* replaced = nullptr;
    bool posted = false;
    int32_t id = 0;
    uint32_t serial = 0;
    {
        CSpinLockGuard g(gRegistry.lock);
        if (m_registered) {
            id = gRegistry.takeId();
            if (gRegistry.idsWrapped) {
                replaced = CBridgeRegistry::findRecord(this, id);
                if (replaced) CBridgeRegistry::unlink(this, replaced);
            }
            r->id = id;
            r->order = gRegistry.nextOrder++;
            CBridgeRegistry::append(this, r);
            serial = m_serial;
            posted = true;
        }
    }
    if (!posted) {  // being destroyed: nothing is delivered
        gRegistry.releaseRecord(r);
        return nullptr;
    }
    gRegistry.releaseRecord(replaced);
    platform::mainLoop().post(&CUIEventBridge::deliver, packKey(serial, id));
    return nullptr;
}

CErrorTrace* CUIEventBridge::runPostedEvents(int32_t id) {
    platform::CMainThreadGuard role;
    CRecord* r = nullptr;
    CObjectEventBridgeHandler* host = nullptr;
    {
        CSpinLockGuard g(gRegistry.lock);
        if (m_registered) r = CBridgeRegistry::findRecord(this, id);
        if (r) {
            CBridgeRegistry::unlink(this, r);
            host = m_host;
        }
    }
    if (!r) return nullptr;
    // The handler may destroy this bridge: nothing of it is used afterwards.
    CErrorTrace* e = host->onEvent(&r->attrs);
    gRegistry.releaseRecord(r);
    return errorTracePass(e, kEventBridgeSource, __LINE__, CString::empty());
}

void CUIEventBridge::runPostedEvents() {
    platform::CMainThreadGuard role;
    const uint32_t serial = m_serial;
    uint64_t last;
    {
        CSpinLockGuard g(gRegistry.lock);
        if (!m_tail) return;
        last = m_tail->order;
    }
    // Looked up again by serial each round: a handler may destroy the bridge.
    for (;;) {
        CUIEventBridge* b;
        int32_t id;
        {
            CSpinLockGuard g(gRegistry.lock);
            b = gRegistry.find(serial);
            if (!b || !b->m_head || b->m_head->order > last) return;
            id = b->m_head->id;
        }
        errorTracePrintFree(b->runPostedEvents(id));
    }
}

void CUIEventBridge::dropPostedEvents() {
    CRecord* list;
    {
        CSpinLockGuard g(gRegistry.lock);
        list = CBridgeRegistry::takeAll(this);
    }
    gRegistry.releaseList(list);
}

int32_t CUIEventBridge::queuedCount() const {
    CSpinLockGuard g(gRegistry.lock);
    return m_count;
}

void CUIEventBridge::deliver(void* key) {
    const auto bits = reinterpret_cast<uintptr_t>(key);
    const auto serial = static_cast<uint32_t>(bits >> 32);
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(bits));
    // Holding the role, no other thread can destroy the bridge found.
    platform::CMainThreadGuard role;
    CUIEventBridge* b;
    {
        CSpinLockGuard g(gRegistry.lock);
        b = gRegistry.find(serial);
    }
    if (b) errorTracePrintFree(b->runPostedEvents(id));
}

// ---------------------------------------------------------------------------
// CStdEventBridge

CStdEventBridge::CStdEventBridge() { setEventBridge(new CUIEventBridge(this), platform::kMainThreadRole); }

CStdEventBridge::~CStdEventBridge() { setEventBridge(nullptr, platform::kMainThreadRole); }

void CStdEventBridge::detachAll() {
    if (auto* bridge = dynamic_cast<CUIEventBridge*>(getEventBridge())) bridge->dropPostedEvents();
    CObject::detachAll();
}

}  // namespace qel

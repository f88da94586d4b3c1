#include "Core/CEventBridge.h"

#include "platform/MainLoop.h"

namespace qel {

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

// The queue outlives the bridge while a wake-up posted to the loop still
// points at it.
struct CUIEventBridge::CQueue {
    struct Item {
        explicit Item(const CAttrMap& a) : attrs(a) {}
        Item* next = nullptr;
        CAttrMap attrs;
    };

    explicit CQueue(CObjectEventBridgeHandler* h) : host(h) {}

    void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        freeItems(head);
        poolDelete(this);
    }
    static void freeItems(Item* list) {
        while (list) {
            Item* next = list->next;
            poolDelete(list);
            list = next;
        }
    }
    // Delivers what was queued when the call began: sets posted meanwhile
    // (also by the handlers) wait for the next wake-up.
    void run() {
        platform::CMainThreadGuard role;
        Item* list;
        {
            CSpinLockGuard g(lock);
            list = head;
            head = tail = nullptr;
            count = 0;
            scheduled = false;
        }
        while (list) {
            Item* item = list;
            list = item->next;
            CObjectEventBridgeHandler* h;
            {
                CSpinLockGuard g(lock);
                h = host;  // cleared when a handler destroyed the bridge
            }
            if (h) {
                CErrorTrace* e = h->onEvent(&item->attrs);
                errorTracePrintFree(e);
            }
            poolDelete(item);
        }
    }
    static void wakeUp(void* self) {
        CQueue* q = static_cast<CQueue*>(self);
        q->run();
        q->release();
    }

    CSpinLock lock;
    Item* head = nullptr;
    Item* tail = nullptr;
    int32_t count = 0;
    bool scheduled = false;  // a wake-up is posted and has not started yet
    CObjectEventBridgeHandler* host;
    std::atomic<int32_t> refs{1};
};

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* host) : m_queue(poolNew<CQueue>(host)) {}

CUIEventBridge::~CUIEventBridge() {
    platform::CMainThreadGuard role;  // waits for a delivery on another thread
    CQueue::Item* list;
    {
        CSpinLockGuard g(m_queue->lock);
        m_queue->host = nullptr;
        list = m_queue->head;
        m_queue->head = m_queue->tail = nullptr;
        m_queue->count = 0;
    }
    CQueue::freeItems(list);
    m_queue->release();
}

CErrorTrace* CUIEventBridge::postEvent(const CAttrMap& attrs) {
    CQueue::Item* item = poolNew<CQueue::Item>(attrs);
    bool wake;
    {
        CSpinLockGuard g(m_queue->lock);
        if (m_queue->tail)
            m_queue->tail->next = item;
        else
            m_queue->head = item;
        m_queue->tail = item;
        ++m_queue->count;
        wake = !m_queue->scheduled;
        m_queue->scheduled = true;
        if (wake) m_queue->addRef();
    }
    if (wake) platform::mainLoop().post(&CQueue::wakeUp, m_queue);
    return nullptr;
}

void CUIEventBridge::runPostedEvents() {
    CQueue* q = m_queue;
    q->addRef();  // a handler may destroy this bridge
    q->run();
    q->release();
}

int32_t CUIEventBridge::queuedCount() const {
    CSpinLockGuard g(m_queue->lock);
    return m_queue->count;
}

// ---------------------------------------------------------------------------
// CStdEventBridge

CStdEventBridge::CStdEventBridge() { setEventBridge(new CUIEventBridge(this), platform::kMainThreadRole); }

CStdEventBridge::~CStdEventBridge() { setEventBridge(nullptr, platform::kMainThreadRole); }

}  // namespace qel

#include "Core/CNotifyServer.h"

#include <mutex>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "platform/MainLoop.h"
#include "platform/Thread.h"

namespace qel {

// A copy of a send's attributes for its calls that are still queued when the
// send returns; freed with the last of them. Guarded by the channel's lock.
struct CSharedAttrs {
    explicit CSharedAttrs(const CAttrMap& a) : attrs(a) {}
    CAttrMap attrs;
    int32_t refs = 0;
};

struct CListenerRecord {
    CEventHandlerEntry entry;
    CString handlerName;
    // Fixed while the object is in its tree: kept here so that sends from
    // other threads do not read the listener's attributes.
    CString listenerName;
    int32_t listenerId = -1;
    // The listener's bridge host as found at tree generation bridgeGeneration
    // (0: not looked up); read and written under the channel's lock.
    CObject* bridgeHost = nullptr;
    uint64_t bridgeGeneration = 0;
};

using CListenerMap = CIntMap<CListenerRecord, uintptr_t>;

// A call to make on the thread that queued it (or, for a listener whose
// bridge serves the main-thread role, by whichever thread holds that role).
struct CPendingCall {
    CObject* listener;
    const CListenerMap* event;  // which registration queued it
    CEventHandlerEntry entry;
    platform::ThreadHandle thread;  // or platform::kMainThreadRole
    bool done;
    const void* send;  // the send that queued it, while that send runs
    CAttrMap* attrs;   // the send's attributes, or the shared copy's
    CSharedAttrs* shared;
};

struct CEventChannel : CCheckedObject {
    ~CEventChannel() override {
        for (CPendingCall& c : pending) release(c);
        platform::mutexRetire(lock);
    }
    // The call's hold on a shared copy is dropped.
    static void release(CPendingCall& c) {
        if (c.shared && --c.shared->refs == 0) poolDelete(c.shared);
        c.shared = nullptr;
    }
    void emptyPendingWhenDone() {
        while (nextPending < pending.count() && pending[nextPending].done) ++nextPending;
        if (nextPending >= pending.count()) {
            pending.resize(0);
            nextPending = 0;
        }
    }

    CString sender;
    std::recursive_mutex lock;
    // Listener registrations plus registrations, removals and sends in
    // progress. It only reaches 0 under the server's channel lock, which is
    // where the channel is found and destroyed.
    std::atomic<int32_t> refs{0};
    CStringMap<CAutoPtr<CListenerMap>> events;
    CArray<CPendingCall> pending;
    int32_t nextPending = 0;
};

namespace {

struct CServerRegistry {
    std::recursive_mutex mutex;
    int32_t nextId = 1;
    CIntMap<CNotifyServer*> servers;
};

CServerRegistry& serverRegistry() {
    // Lives until unload; from the pools, whose memory goes back to the system then.
    static CServerRegistry* registry = poolNew<CServerRegistry>();
    return *registry;
}

}  // namespace

CNotifyServer::CNotifyServer() {
    CServerRegistry& r = serverRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    m_id = r.nextId++;
    r.servers.findOrInsert(m_id)->value = this;
}

CNotifyServer::~CNotifyServer() {
    {
        CServerRegistry& r = serverRegistry();
        std::lock_guard<std::recursive_mutex> lock(r.mutex);
        r.servers.remove(m_id);
    }
    for (auto& n : m_channels) delete n.value;
    m_channels.clear();
}

int32_t CNotifyServer::nextObjectNumber() {
    while (m_counterLock.test_and_set(std::memory_order_acquire)) {
    }
    int32_t n = m_objectCounter++;
    m_counterLock.clear(std::memory_order_release);
    return n;
}

CNotifyServer* CNotifyServer::findServer(int32_t id) {
    CServerRegistry& r = serverRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    CNotifyServer** s = r.servers.get(id);
    return s ? *s : nullptr;
}

// ---------------------------------------------------------------------------
// Channels

CEventChannel* CNotifyServer::acquireChannel(const CString& sender) {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    auto* node = m_channels.findOrInsert(sender);
    if (!node->value) {
        node->value = new CEventChannel();
        node->value->sender = sender;
        ++m_channelGeneration;
    }
    node->value->refs.fetch_add(1, std::memory_order_relaxed);
    return node->value;
}

CEventChannel* CNotifyServer::findChannel(const CString& sender, CEventChannelCache* cache) {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    CEventChannel* channel = nullptr;
    if (cache && cache->generation == m_channelGeneration) {
        channel = cache->channel;
    } else {
        CEventChannel** found = m_channels.get(sender);
        channel = found ? *found : nullptr;
        if (cache) *cache = CEventChannelCache{channel, m_channelGeneration};
    }
    if (channel) channel->refs.fetch_add(1, std::memory_order_relaxed);
    return channel;
}

void CNotifyServer::releaseChannel(CEventChannel* channel) {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    if (channel->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    m_channels.remove(channel->sender);
    ++m_channelGeneration;
    delete channel;
}

int32_t CNotifyServer::channelCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    return m_channels.count();
}

void CNotifyServer::addListener(CObject* listener, const CString& handlerName, const CString& sender,
                                const CString& event, const CEventHandlerEntry& entry) {
    CEventChannel* ch = acquireChannel(sender);
    {
        std::lock_guard<std::recursive_mutex> lock(ch->lock);
        auto* ev = ch->events.findOrInsert(event);
        if (!ev->value) ev->value.reset(poolNew<CListenerMap>());
        bool inserted = false;
        CListenerRecord& rec = ev->value->findOrInsert(reinterpret_cast<uintptr_t>(listener), &inserted)->value;
        if (inserted) ch->refs.fetch_add(1, std::memory_order_relaxed);
        rec.entry = entry;
        rec.handlerName = handlerName;
        rec.listenerName = listener->getFullName();
        rec.listenerId = listener->getObjectNumber();
        rec.bridgeGeneration = 0;
    }
    releaseChannel(ch);
}

void CNotifyServer::removeListener(CObject* listener, const CString& sender, const CString& event) {
    CEventChannel* ch = findChannel(sender);
    if (!ch) return;
    {
        std::lock_guard<std::recursive_mutex> lock(ch->lock);
        auto* ev = ch->events.find(event);
        CListenerMap* map = ev ? ev->value.get() : nullptr;
        auto* rec = map ? map->find(reinterpret_cast<uintptr_t>(listener)) : nullptr;
        if (rec) {
            for (int32_t i = ch->nextPending; i < ch->pending.count(); ++i) {
                CPendingCall& c = ch->pending[i];
                if (c.done || c.listener != listener || c.event != map) continue;
                c.done = true;
                CEventChannel::release(c);
            }
            ch->emptyPendingWhenDone();
            map->remove(rec);
            ch->refs.fetch_sub(1, std::memory_order_relaxed);  // our own reference keeps it above 0
            if (map->isEmpty()) ch->events.remove(ev);
        }
    }
    releaseChannel(ch);
}

// ---------------------------------------------------------------------------
// Sending

namespace {

// The calling thread is `self` and holds the main-thread role or not.
struct CCaller {
    platform::ThreadHandle self;
    bool mainRole;
    bool is(platform::ThreadHandle thread) const {
        return thread == platform::kMainThreadRole ? mainRole : thread == self;
    }
};

// Runs this thread's queued calls of the channel, in queue order, until none
// is left or a handler fails. The channel's lock is held.
[[nodiscard]] CErrorTrace* runPendingCalls(CEventChannel* ch, const CCaller& caller) {
    for (;;) {
        int32_t i = ch->nextPending;
        const int32_t n = ch->pending.count();
        while (i < n && (ch->pending[i].done || !caller.is(ch->pending[i].thread))) ++i;
        if (i >= n) break;
        // A handler may send again and grow the array: work on a copy.
        CPendingCall call = ch->pending[i];
        ch->pending[i].done = true;
        ch->pending[i].shared = nullptr;  // the copy holds it until the call is made
        ch->emptyPendingWhenDone();
        CErrorTrace* e = call.entry.takesAttrs ? call.entry.handlerAttrs(call.listener, call.attrs)
                                               : call.entry.handler(call.listener);
        CEventChannel::release(call);
        if (e) return e;
    }
    ch->emptyPendingWhenDone();
    return nullptr;
}

}  // namespace

CErrorTrace* CNotifyServer::dispatch(const CString& sender, const CString& event, CAttrMap* attrs, bool postedOnly,
                                     CEventChannelCache* cache) {
    CEventChannel* ch = findChannel(sender, cache);
    if (!ch) return nullptr;
    static const CString kSender("sender"), kEventName("event-name");
    static const CString kListener("listener"), kListenerId("listener-id"), kListenerProc("listener-proc");
    // The send's own set is filled only once a handler or a bridge reads it;
    // the caller's set is filled at once.
    CAttrMap local;
    bool filled = false;
    auto fill = [&] {
        if (filled) return;
        filled = true;
        attrs->setString(kSender, sender);
        attrs->setString(kEventName, event);
    };
    if (attrs)
        fill();
    else
        attrs = &local;

    const CCaller caller{platform::threadSelf(), platform::holdsMainThreadLock()};
    const void* const send = &local;  // identifies this send's queued calls
    CErrorTrace* err = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(ch->lock);
        auto* ev = ch->events.find(event);
        if (CListenerMap* map = ev ? ev->value.get() : nullptr) {
            const uint64_t generation = CObject::treeGeneration();
            for (auto* n = map->first(); n; n = CListenerMap::next(n)) {
                CObject* listener = reinterpret_cast<CObject*>(n->key);
                CListenerRecord& rec = n->value;
                // Trees and bridges unchanged since the last send: the same host.
                if (rec.bridgeGeneration != generation) {
                    rec.bridgeHost = listener->findEventBridge();
                    rec.bridgeGeneration = generation;
                }
                CObject* host = rec.bridgeHost;
                if (!host) continue;
                const platform::ThreadHandle thread = host->getBridgeThread();
                if (!postedOnly && caller.is(thread)) {
                    if (rec.entry.takesAttrs) fill();
                    ch->pending.add(CPendingCall{listener, map, rec.entry, thread, false, send, attrs, nullptr});
                    continue;
                }
                CObjectEventBridge* bridge = host->getEventBridge();
                if (!bridge) continue;
                fill();
                attrs->setString(kListener, rec.listenerName);
                attrs->setInt(kListenerId, rec.listenerId);
                attrs->setString(kListenerProc, rec.handlerName);
                err = bridge->postEvent(*attrs);
                if (err) break;
            }
        }
        if (!err) err = runPendingCalls(ch, caller);
        // Calls of this send left queued (after an error) run at a later send
        // on this thread (or in the main-thread role), when the caller's
        // attributes are gone: they get a copy.
        CSharedAttrs* copy = nullptr;
        for (int32_t i = ch->nextPending; i < ch->pending.count(); ++i) {
            CPendingCall& c = ch->pending[i];
            if (c.done || c.send != send) continue;
            if (!copy) copy = poolNew<CSharedAttrs>(*attrs);
            ++copy->refs;
            c.shared = copy;
            c.attrs = &copy->attrs;
            c.send = nullptr;
        }
    }
    releaseChannel(ch);
    return err;
}

CErrorTrace* CNotifyServer::sendToTree(int32_t treeId, const CString& sender, const CString& event, CAttrMap* attrs) {
    CServerRegistry& r = serverRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    CNotifyServer** s = r.servers.get(treeId);
    if (!s) return nullptr;
    CErrorTrace* e = (*s)->dispatch(sender, event, attrs, true);
    if (e) return QEL_PASS(e);
    return nullptr;
}

}  // namespace qel

/*
 * Connects listeners to notifiers by key and delivers update records, while either side may be
 * destroyed on another thread. The constructor enters a notifier's address in a registry bucket;
 * listen and detachLocked look it up there and keep the bucket locked while they use the notifier.
 * The notifier's destructor detaches its listeners and leaves the registry under the same bucket
 * lock, so a listener finds it either registered or gone. Within a notifier, listeners are kept in
 * one set per key id.
 */
#include "Core/CUpdateNotifier.h"

#include <thread>

#include "platform/Thread.h"

namespace qel {

namespace {

struct CNotifierBucket {
    std::recursive_mutex mutex;
    CIntMap<bool, uintptr_t> notifiers;
};

// Built before, and destroyed after, every other static of the library that
// could own a notifier.
struct CNotifierRegistry {
    CNotifierBucket buckets[64];
};

__attribute__((init_priority(102))) CNotifierRegistry gNotifierRegistry;

CNotifierBucket& bucketOf(const void* notifier) {
    return gNotifierRegistry.buckets[CUpdateNotifier::registryBucket(notifier)];
}

}  // namespace

// Mixes the address through two 64 by 64 bit multiplications, folds the halves of the products
// together and keeps the low 6 bits, so the result is 0 to 63 and fits the index range of buckets.
// The notifier itself is not read, so the address of a destroyed one may be passed.
int CUpdateNotifier::registryBucket(const void* notifier) {
    const uint64_t p = reinterpret_cast<uintptr_t>(notifier);
    const uint64_t a = p ^ 0x01d2ee0ae40a48dcULL;
    const unsigned __int128 m1 = static_cast<unsigned __int128>(a) * 0x4ef2e8526fea8bc8ULL;
    const uint64_t lo1 = static_cast<uint64_t>(m1);
    const uint64_t hi1 = static_cast<uint64_t>(m1 >> 64);
    const uint64_t c = hi1 + 0x4ef2e8526fea8bc9ULL;
    const unsigned __int128 m2 = static_cast<unsigned __int128>(lo1 ^ c) * c;
    const uint64_t lo2 = static_cast<uint64_t>(m2);
    const uint64_t hi2 = static_cast<uint64_t>(m2 >> 64);
    return static_cast<int>((lo2 ^ (c + hi2)) & 63);
}

// The answer holds only while the bucket is locked, so code that goes on to use the notifier must
// hold that lock itself, as listen does.
bool CUpdateNotifier::isRegistered(const CUpdateNotifier* notifier) {
    CNotifierBucket& b = bucketOf(notifier);
    std::lock_guard<std::recursive_mutex> lock(b.mutex);
    return b.notifiers.find(reinterpret_cast<uintptr_t>(notifier)) != nullptr;
}

CUpdateNotifier::CUpdateNotifier() {
    CNotifierBucket& b = bucketOf(this);
    std::lock_guard<std::recursive_mutex> lock(b.mutex);
    b.notifiers.findOrInsert(reinterpret_cast<uintptr_t>(this));
}

CUpdateNotifier::~CUpdateNotifier() {
    // Listeners are detached before the notifier leaves the registry, so a
    // listener that still points here can always reach it. A listener whose
    // mutex is busy may be waiting for the bucket: let go of everything and
    // retry, so that it can detach itself.
    CNotifierBucket& b = bucketOf(this);
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> bl(b.mutex);
            std::lock_guard<std::recursive_mutex> nl(m_mutex);
            bool busy = false;
            // Each pass that does not meet a busy listener removes one listener or one empty set:
            // two listeners under one key take three passes before first() finds nothing more.
            while (auto* keyNode = m_listeners.first()) {
                ListenerSet* set = keyNode->value.get();
                auto* l = set->first();
                if (!l) {
                    m_listeners.remove(keyNode);
                    continue;
                }
                CUpdateListener* listener = l->value;
                if (!listener->m_mutex.try_lock()) {
                    busy = true;
                    break;
                }
                listener->m_notifier = nullptr;
                listener->m_mutex.unlock();
                set->remove(l);
            }
            if (!busy) {
                // Still under the bucket lock, so no listener can attach between the last detach
                // and this removal.
                b.notifiers.remove(reinterpret_cast<uintptr_t>(this));
                break;
            }
        }
        std::this_thread::yield();
    }
    platform::mutexRetire(m_mutex);
}

int64_t CUpdateNotifier::getKeyId(const void* key) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(key)); }

void CUpdateNotifier::notify(const CUpdateRecord* record) {
    const int64_t keyId = record ? record->keyId : 0;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* node = m_listeners.find(keyId);
    if (!node) return;
    ListenerSet* set = node->value.get();
    // The walk reads n again after update returns, so an update must leave its own entry in place.
    for (auto* n = set->first(); n; n = ListenerSet::next(n)) n->value->update(record);
}

int32_t CUpdateNotifier::listenerCount(int64_t keyId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* node = m_listeners.find(keyId);
    return node ? node->value->count() : 0;
}

void CUpdateNotifier::unlisten(CUpdateListener* listener, int64_t keyId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* node = m_listeners.find(keyId);
    if (!node) return;
    node->value->remove(reinterpret_cast<uintptr_t>(listener));
    if (node->value->isEmpty()) m_listeners.remove(node);
}

// Caller holds the listener's mutex.
void CUpdateListener::detachLocked() {
    if (!m_notifier) return;
    // m_notifier may point to a destroyed object: only its address is used until the registry
    // confirms it, and holding the bucket keeps its destructor from finishing during unlisten.
    CNotifierBucket& b = bucketOf(m_notifier);
    std::lock_guard<std::recursive_mutex> lock(b.mutex);
    if (b.notifiers.find(reinterpret_cast<uintptr_t>(m_notifier))) m_notifier->unlisten(this, m_keyId);
}

void CUpdateListener::listen(CUpdateNotifier* notifier, const void* key) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Runs before m_keyId changes, because the old key id is what finds the earlier entry.
    detachLocked();
    m_notifier = notifier;
    if (!notifier) return;
    CNotifierBucket& b = bucketOf(notifier);
    std::lock_guard<std::recursive_mutex> bl(b.mutex);
    if (!b.notifiers.find(reinterpret_cast<uintptr_t>(notifier))) {
        // Destroyed meanwhile: stay detached.
        m_notifier = nullptr;
        return;
    }
    m_keyId = notifier->getKeyId(key);
    std::lock_guard<std::recursive_mutex> nl(notifier->m_mutex);
    auto* node = notifier->m_listeners.findOrInsert(m_keyId);
    if (!node->value) node->value.reset(poolNew<CUpdateNotifier::ListenerSet>());
    node->value->findOrInsert(reinterpret_cast<uintptr_t>(this))->value = this;
}

CUpdateListener::~CUpdateListener() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        detachLocked();
        m_notifier = nullptr;
    }
    // The race detector learns that the mutex ends here: a later object at
    // the same address has a mutex of its own.
    platform::mutexRetire(m_mutex);
}

}  // namespace qel

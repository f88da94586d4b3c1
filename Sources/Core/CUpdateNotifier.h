// Observer pair for changes that are not named events. A process-wide registry
// of live notifiers (64 buckets, each with its own mutex) keeps a listener from
// touching a notifier that another thread has destroyed.
// Lock order: listener mutex, bucket mutex, notifier mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"

namespace qel {

class CUpdateListener;

// Passed to notify and handed unchanged to every listener; notifiers may
// derive records with further fields.
struct CUpdateRecord {
    void* subject = nullptr;
    int64_t keyId = 0;
};

class CUpdateNotifier : public CCheckedObject {
public:
    CUpdateNotifier();
    ~CUpdateNotifier() override;

    // Key id under which a listener attached with `key` is kept; by default
    // the key pointer's value.
    virtual int64_t getKeyId(const void* key);

    // Calls every listener of the record's key id (0 for a null record), in
    // ascending address order, under the notifier's mutex. Any thread.
    void notify(const CUpdateRecord* record);

    // Number of listeners under a key id (tests, diagnostics).
    int32_t listenerCount(int64_t keyId);

    // Bucket of a notifier address in the live registry.
    static int registryBucket(const void* notifier);
    static bool isRegistered(const CUpdateNotifier* notifier);

private:
    friend class CUpdateListener;
    using ListenerSet = CIntMap<CUpdateListener*, uintptr_t>;

    void unlisten(CUpdateListener* listener, int64_t keyId);

    std::recursive_mutex m_mutex;
    CIntMap<CAutoPtr<ListenerSet>, int64_t> m_listeners;
};

class CUpdateListener : public CCheckedObject {
public:
    CUpdateListener() = default;
    ~CUpdateListener() override;
    CUpdateListener(const CUpdateListener&) = delete;
    CUpdateListener& operator=(const CUpdateListener&) = delete;

    virtual void update(const CUpdateRecord* record) = 0;

    // Attaches to `notifier` under `key`, leaving any earlier attachment;
    // null detaches.
    void listen(CUpdateNotifier* notifier, const void* key);

    CUpdateNotifier* notifier() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_notifier;
    }
    int64_t keyId() const { return m_keyId; }

private:
    friend class CUpdateNotifier;
    void detachLocked();

    std::recursive_mutex m_mutex;
    CUpdateNotifier* m_notifier = nullptr;
    int64_t m_keyId = 0;
};

// A listener that forwards to its owner.
template <class T>
class COwnedUpdateListener : public CUpdateListener {
public:
    explicit COwnedUpdateListener(T* owner = nullptr) : m_owner(owner) {}
    void setOwner(T* owner) { m_owner = owner; }
    T* owner() const { return m_owner; }

protected:
    T* m_owner;
};

}  // namespace qel

// Parameters whose value lives in a settings store under a key, shared by
// every plug-in instance that declares it.
#pragma once

#include <mutex>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

// Ties one parameter of one collector to one key of one store, both ways: a
// change of the parameter is written to the store, a change of the item is
// set on the parameter. Neither direction echoes its own change. Owned by
// the collector.
// A change is written when the collector's outermost lock ends (delivered
// like a host update), never under a parameter lock: a store notification
// takes the receiving parameter's lock, so writing under one could deadlock
// two instances that change the parameter on two threads.
class CAudioParamCollector::CSharedParam : public CUpdateListener, public CAudioParamHostTarget {
public:
    CSharedParam() = default;
    ~CSharedParam() override;

    // Binds the named parameter of `collector` to the key, sets it from the
    // store (or from its default text) and starts both directions.
    void attach(CAudioParamCollector* collector, const CString& name, CAppData* store, const CString& key);
    // The parameter changed (payload: CAudioParamNotifyRecord).
    void update(const CUpdateRecord* record) override;
    // Sets the parameter from the store's item.
    void loadFromStore();
    // Writes the queued change to the store (no parameter lock held).
    void updateHostParam(int32_t index, double value) override;

    CAudioParam* getParam() const { return m_param; }
    const CString& getDefaultText() const { return m_defaultText; }

private:
    class CDataListener : public CAppDataListener<CSharedParam> {
    public:
        // The store's item changed; the subject is its writer.
        void update(const CUpdateRecord* record) override;
    };

    CDataListener m_dataListener;
    CAudioParamCollector* m_collector = nullptr;
    // The latest change not yet written.
    std::mutex m_pendingMutex;
    bool m_hasPending = false;
    uint32_t m_pendingTag = 0;
    CByteBuffer m_pendingBytes;
    // Loads from the store so far; a write that sees it change reloads.
    uint32_t m_loadCount = 0;
    CAudioParam* m_param = nullptr;
    CAppData* m_store = nullptr;
    CString m_key;
    CString m_defaultText;
};

}  // namespace qel

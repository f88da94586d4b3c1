// The named-event server of one object tree: numbers the tree's objects and
// (with the event service) carries events between its objects. Per-instance and
// editor roots own one; the shared tree has none.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CCheckedObject.h"

namespace qel {

class CNotifyServer : public CCheckedObject {
public:
    // Takes the next process-wide id (1 for the first server) and enters the
    // server in the process-wide registry.
    CNotifyServer();
    // Leaves the registry.
    ~CNotifyServer() override;

    int32_t getId() const { return m_id; }
    // Next object number of the tree, from 0. Any thread.
    int32_t nextObjectNumber();

    // The live server with that id, or null. The caller must know the server
    // cannot be destroyed meanwhile.
    static CNotifyServer* findServer(int32_t id);

private:
    int32_t m_id = 0;
    std::atomic_flag m_counterLock = ATOMIC_FLAG_INIT;
    int32_t m_objectCounter = 0;
};

}  // namespace qel

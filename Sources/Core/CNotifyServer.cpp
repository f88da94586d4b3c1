#include "Core/CNotifyServer.h"

#include <mutex>

#include "Core/CMap.h"

namespace qel {

namespace {

struct CServerRegistry {
    std::recursive_mutex mutex;
    int32_t nextId = 1;
    CIntMap<CNotifyServer*> servers;
};

CServerRegistry& serverRegistry() {
    static CServerRegistry* registry = new CServerRegistry;  // lives until unload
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
    CServerRegistry& r = serverRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.servers.remove(m_id);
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

}  // namespace qel

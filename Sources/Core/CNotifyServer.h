// The named-event server of one object tree: numbers the tree's objects and
// carries named events from senders to the objects that listen to them, by
// the sender's full name. Per-instance and editor roots own one; the shared
// tree has none.
//
// Locks: the server's channel lock guards the channel map and is never held
// while a channel's lock is taken; a channel's lock guards its listeners and
// pending calls and is held while the handlers of a send run, so a send from
// another thread on the same channel waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CAttrMap.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CObject;
struct CEventChannel;

// The channel a sender's last send found, kept for its next send while no
// channel of the server came or went. Read and written under the server's
// channel lock.
struct CEventChannelCache {
    CEventChannel* channel = nullptr;  // null: the sender had none
    uint64_t generation = 0;           // 0: nothing kept
};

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

    // Registers `listener` for `event` of the object named `sender` (a full
    // name; the object need not exist). Registering the same listener again
    // replaces its handler. Any thread; the listener stays alive until it is
    // removed.
    void addListener(CObject* listener, const CString& handlerName, const CString& sender, const CString& event,
                     const CEventHandlerEntry& entry);
    // Drops the registration; calls already queued for the listener on that
    // event are never made.
    void removeListener(CObject* listener, const CString& sender, const CString& event);
    // Sends `event` from `sender` to its listeners. "sender" and "event-name"
    // are set in `attrs` (null: an empty set). A listener whose bridge runs on
    // this thread (a main-thread-role bridge: this thread holds the
    // main-thread lock) is called before this returns (unless postedOnly), in
    // ascending order of listener identity; others get the event posted
    // through their bridge. Listeners without a bridge host are skipped.
    // Returns the first error of a bridge or handler.
    // With `cache` (the sender's own), the sender's channel is looked up by
    // name only after channels came or went.
    [[nodiscard]] CErrorTrace* dispatch(const CString& sender, const CString& event, CAttrMap* attrs, bool postedOnly,
                                        CEventChannelCache* cache = nullptr);
    // Posts the event to the listeners of tree `treeId`; a tree that is gone
    // is not an error. Holds the registry lock for the whole send.
    [[nodiscard]] static CErrorTrace* sendToTree(int32_t treeId, const CString& sender, const CString& event,
                                                 CAttrMap* attrs);

    // Channels alive (one per sender with listeners or a send in progress).
    int32_t channelCount() const;

private:
    // The sender's channel, created when missing, with one reference taken.
    CEventChannel* acquireChannel(const CString& sender);
    // The sender's channel with one reference taken, or null when it has none.
    CEventChannel* findChannel(const CString& sender, CEventChannelCache* cache = nullptr);
    void releaseChannel(CEventChannel* channel);

    int32_t m_id = 0;
    std::atomic_flag m_counterLock = ATOMIC_FLAG_INIT;
    int32_t m_objectCounter = 0;
    mutable std::recursive_mutex m_channelLock;
    CStringMap<CEventChannel*> m_channels;
    // Counts the channels made and destroyed, from 1.
    uint64_t m_channelGeneration = 1;
};

}  // namespace qel

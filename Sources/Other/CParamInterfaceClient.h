// The interface side of the parameter link: turns calls of the interface
// objects into messages for the audio side, runs the five replies the audio
// side sends back and routes them to the listeners that asked for them.
// Main thread only; the replies run while the connector holds its client lock
// and the client's message mutex.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Other/CParamInterface.h"

namespace qel {

// An object that listens to one parameter through the client.
class CParamInterfaceParamListener : public CCheckedObject {
public:
    // Reads an int32 has-info flag and, when it is not 0, the parameter's
    // information record from `reader`.
    [[nodiscard]] virtual CErrorTrace* onParamInfo(CParamMessageReader& reader) = 0;
    // One change; the update and what it points to live only for the call.
    virtual void onParamChange(const CAudioParamUpdate& update) = 0;
};

// An object that listens to one parameter registry through the client. The
// arguments are scratch copies that live only for the call.
class CParamInterfaceRegistryListener : public CCheckedObject {
public:
    // Right after "listen-registry" was sent for this listener.
    virtual void onRegistryListen() = 0;
    // Program names with the current index (isFactory false) or the factory
    // preset names (isFactory true).
    virtual void onRegistryUpdate(bool isFactory, const CString& registryId, const CStringArray& names,
                                  int32_t currentIndex);
    // A preset or bank asked for with "request-preset" or "request-bank".
    [[nodiscard]] virtual CErrorTrace* onPresetData(int32_t requestId, CAudioPreset& preset);
    [[nodiscard]] virtual CErrorTrace* onBankData(int32_t requestId, CAudioPresetBank& bank);
};

class CParamInterfaceClient : public CObject, public CParamMessageEnd {
public:
    CObject* getMessageReceiver() override { return this; }

    // Attaches to the connector named by "client-connector" and asks for the
    // undo history. On failure the client holds no connector and its senders
    // do nothing.
    [[nodiscard]] CErrorTrace* init() override;
    // Unlistens every parameter listener, then every registry listener (each
    // in ascending id order), removes the undo records it created that are
    // still open and detaches from the connector; the client then holds no
    // connector. The listener entries stay.
    void detachAll() override;

    // --- replies of the audio side; each reads its fields from the message reader
    [[nodiscard]] virtual CErrorTrace* onUpdateUndoHistory();
    [[nodiscard]] virtual CErrorTrace* onUpdateParamInfo();
    [[nodiscard]] virtual CErrorTrace* onUpdateParam();
    [[nodiscard]] virtual CErrorTrace* onUpdateRegistry();
    [[nodiscard]] virtual CErrorTrace* onRegistryData();

    // --- listeners (not owned; they unregister before they go away)
    // Stores the listener under a new id and sends "listen-param"; the id.
    int32_t addParamListener(const CString& path, CParamInterfaceParamListener* listener);
    // Sends "unlisten-param" and forgets the id; an unknown id does nothing.
    void removeParamListener(int32_t id);
    // Stores the listener under a new id written to `id`, sends
    // "listen-registry", then calls the listener's onRegistryListen.
    void addRegistryListener(const CString& path, CParamInterfaceRegistryListener* listener, int32_t& id);
    void removeRegistryListener(int32_t id);

    // --- messages to the audio side; without a connector nothing is sent
    // The new undo id; mergeId -1 where the caller has none. The record stays
    // open until it is removed or submitted, or the client detaches.
    int32_t createUndoData(const CString& name, bool merge, int32_t mergeId);
    void removeUndoData(int32_t undoId);
    // An empty name keeps the record's name.
    void submitUndoData(int32_t undoId, const CString& name);
    void requestUndoHistory();
    void setUndoHistoryPos(int32_t position);
    void listenParam(const CString& path, int32_t id);
    void unlistenParam(int32_t id);
    // undoId -1: no undo record.
    void changeParam(int32_t id, int32_t undoId, const CAudioParamUpdate& update);
    // group -1: every group; element -1: the whole group; undoId -1: none.
    void resetParam(int32_t id, int32_t group, int32_t element, int32_t undoId, bool useFirstElement);
    void listenRegistry(const CString& path, int32_t id);
    void unlistenRegistry(int32_t id);
    void setCurrentProgram(int32_t id, int32_t program);
    void renamePreset(int32_t id, int32_t program, const CString& name);
    void activateFactoryPreset(int32_t id, int32_t index);
    // group -1: the whole preset. True when the audio side ran it without error.
    bool activatePreset(int32_t id, const CAudioPreset& preset, int32_t group);
    // index -1: the current program; group -1: all groups. The request id
    // comes back in "registry-data".
    void requestPreset(int32_t id, int32_t requestId, bool factory, int32_t index, int32_t group);
    void requestBank(int32_t id, int32_t requestId, bool factory);
    void setDefaultPreset(int32_t id, const CAudioPreset& preset);
    void activateDefaultPreset(int32_t id);
    void exchangeShadowPreset(int32_t id);
    void updateShadowPreset(int32_t id);

    int32_t getClientIndex() const { return m_clientIndex; }
    CParamInterfaceClientConnector* getConnector() const { return m_connector; }
    // The history texts (oldest first) and position last reported by the
    // audio side; "undo-history-changed" tells when they change.
    const CStringArray& getUndoHistory() const { return m_undoHistory; }
    int32_t getUndoHistoryPos() const { return m_undoHistoryPos; }
    // Undo records created and not yet removed or submitted.
    int32_t openUndoDataCount() const { return m_openUndoIds.count(); }

    // "release-child-bridged", then the five replies.
    static void registerHandlers(CClassInfo* info);

protected:
    struct CParamListenerEntry {
        CString path;
        CParamInterfaceParamListener* listener = nullptr;
    };
    struct CRegistryListenerEntry {
        CString path;
        CParamInterfaceRegistryListener* listener = nullptr;
    };

    // counter + 1 + (client index << 16); the counter moves on by one.
    int32_t nextId(int32_t& counter) const;
    // Hands the finished message to the connector; false without one or when
    // the audio side failed.
    bool send(CParamMessageWriter& writer);
    // A message of the name and one int32 field.
    void sendInt(const char* name, int32_t value);
    // The listener of a parameter listener id, or null.
    CParamInterfaceParamListener* findParamListener(int32_t id) const;
    // Reads a values record and hands it to the listener while it is still
    // registered under the id.
    [[nodiscard]] CErrorTrace* readParamChange(int32_t id, CParamInterfaceParamListener* listener);

    int32_t m_clientIndex = 0;
    CParamInterfaceClientConnector* m_connector = nullptr;
    CStringArray m_undoHistory;
    int32_t m_undoHistoryPos = 0;
    int32_t m_undoDataCounter = 0;
    CIntMap<bool> m_openUndoIds;
    int32_t m_paramListenerCounter = 0;
    CIntMap<CParamListenerEntry> m_paramListeners;
    int32_t m_registryListenerCounter = 0;
    CIntMap<CRegistryListenerEntry> m_registryListeners;
};

}  // namespace qel

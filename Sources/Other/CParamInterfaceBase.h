// The audio-side end of the parameter link: answers the editors' undo,
// parameter, registry, program and preset messages, keeps one listener per
// watched parameter or registry and sends the replies and change
// notifications through its base connector. It is the instance's undo
// history as well.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CMap.h"
#include "Core/CUpdateNotifier.h"
#include "Other/CParamInterface.h"

namespace qel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamRegistry;
class CWriteSeqBuffer;

class CParamInterfaceBase : public CAudioParamUndo, public CParamMessageEnd {
public:
    // Follows one parameter for one editor listener id.
    class CParamListener : public CUpdateListener {
    public:
        void update(const CUpdateRecord* record) override;

        int32_t id = 0;
        CParamInterfaceBase* owner = nullptr;
        CAudioParam* param = nullptr;
    };
    // Follows one registry's announcements for one editor listener id; no
    // registry when the name matched none.
    class CRegistryListener : public CUpdateListener {
    public:
        void update(const CUpdateRecord* record) override;

        int32_t id = 0;
        CParamInterfaceBase* owner = nullptr;
        CAudioParamRegistry* registry = nullptr;
    };

    ~CParamInterfaceBase() override;

    // The undo history's init, then "base-connector" and "param-collector"
    // (both required); attaches to the connector and becomes the collector's
    // undo history.
    [[nodiscard]] CErrorTrace* init() override;
    // Silences every listener (they stay in their maps) and detaches from
    // the connector.
    void detachAll() override;

    CObject* getMessageReceiver() override { return this; }

    // Broadcasts the history.
    void onHistoryChanged() override;
    // Host edit brackets of one element; nothing here.
    virtual void beginParamEdit(CAudioParam* param, int32_t group, int32_t element);
    virtual void endParamEdit(CAudioParam* param, int32_t group, int32_t element);

    // Replies; each goes to the client that owns the id (or the given index,
    // kParamMessageAllClients for all).
    void updateUndoHistory(int32_t clientIndex);
    void updateParamInfo(int32_t listenerId, const CAudioParamInfo* info, const CAudioParamUpdate* values);
    void updateParam(int32_t listenerId, const CAudioParamUpdate& values);
    // "update-registry" of one list kind; nothing for an id without a
    // registry, or kind 1 of a registry that is not the master.
    void updateRegistry(int32_t listenerId, int32_t listKind);
    // Ends every host edit that the record began, in parameter-name and
    // then code order; the edit sets stay.
    void endParamEdits(const CAudioParamUndoData& record);

    [[nodiscard]] virtual CErrorTrace* onCreateUndoData();
    [[nodiscard]] virtual CErrorTrace* onRemoveUndoData();
    [[nodiscard]] virtual CErrorTrace* onSubmitUndoData();
    [[nodiscard]] virtual CErrorTrace* onRequestUndoHistory();
    [[nodiscard]] virtual CErrorTrace* onSetUndoHistoryPos();
    [[nodiscard]] virtual CErrorTrace* onListenParam();
    [[nodiscard]] virtual CErrorTrace* onUnlistenParam();
    [[nodiscard]] virtual CErrorTrace* onChangeParam();
    [[nodiscard]] virtual CErrorTrace* onResetParam();
    [[nodiscard]] virtual CErrorTrace* onListenRegistry();
    [[nodiscard]] virtual CErrorTrace* onUnlistenRegistry();
    [[nodiscard]] virtual CErrorTrace* onSetCurrentProgram();
    [[nodiscard]] virtual CErrorTrace* onRenamePreset();
    [[nodiscard]] virtual CErrorTrace* onActivateFactoryPreset();
    [[nodiscard]] virtual CErrorTrace* onActivatePreset();
    [[nodiscard]] virtual CErrorTrace* onRequestPreset();
    [[nodiscard]] virtual CErrorTrace* onRequestBank();
    [[nodiscard]] virtual CErrorTrace* onSetDefaultPreset();
    [[nodiscard]] virtual CErrorTrace* onActivateDefaultPreset();
    [[nodiscard]] virtual CErrorTrace* onExchangeShadowPreset();
    [[nodiscard]] virtual CErrorTrace* onUpdateShadowPreset();

    // The registry that a registry listener id names.
    [[nodiscard]] CErrorTrace* getRegistry(int32_t listenerId, CAudioParamRegistry** out);

    CAudioParamCollector* getCollector() const { return m_collector; }
    // Undo records being built, listeners (tests, diagnostics).
    int32_t undoRecordCount();
    int32_t paramListenerCount();
    int32_t registryListenerCount();
    // Null once detached.
    CParamInterfaceBaseConnector* getConnector() const { return m_connector.load(); }

    static void registerHandlers(CClassInfo* info);

protected:
    // Hands the finished message to the connector; nothing once detached.
    // Without `wait`, false (nothing sent) while another thread holds the
    // connector's queues.
    bool send(int32_t clientIndex, CParamMessageWriter& writer, bool wait = true);

private:
    // Reads the registry listener id and finds its registry.
    [[nodiscard]] CErrorTrace* readRegistry(CAudioParamRegistry** out);
    void sendRegistryNames(int32_t listenerId, CAudioParamRegistry* registry, int32_t listKind);
    // "registry-data" with the record, or without it after logging `error`.
    void sendRegistryData(int32_t listenerId, int32_t requestId, int32_t kind, CErrorTrace* error,
                          const CWriteSeqBuffer& record);

    // Read by listeners on whatever thread announces a change.
    std::atomic<CParamInterfaceBaseConnector*> m_connector{nullptr};
    CAudioParamCollector* m_collector = nullptr;
    CIntMap<CAutoPtr<CAudioParamUndoData>> m_undoRecords;
    CIntMap<CAutoPtr<CParamListener>> m_paramListeners;
    CIntMap<CAutoPtr<CRegistryListener>> m_registryListeners;
};

}  // namespace qel

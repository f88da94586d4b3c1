// "ui:plugin-control": the editor's object for plug-in-wide commands, sent to
// the parameter registry named by "param-registry" through the interface
// client named by "interface-client" (both read at init): "on-ab" swaps the
// current values with the registry's shadow preset, "on-copy" fills the
// shadow preset, "on-reset" activates the default preset. It also keeps the
// registry's default preset equal to the one the user stores under the
// settings key "default-preset" (product store): sent when the control
// registers and after every change of the key. Without a registry name or an
// interface client the control never registers and sends nothing. Main
// thread only; the settings listener may be told on any thread and only
// posts an event.
#pragma once

#include <cstdint>

#include "Core/CAppData.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"

namespace qel {

class CAudioInterfaceClient;
class CPluginControl;

// Turns a change of "default-preset" into the owner's event
// "default-preset-update", run on the thread of its nearest event bridge.
class CPluginControlDefPresetListener : public CAppDataListener<CPluginControl> {
public:
    void update(const CUpdateRecord* record) override;
};

class CPluginControl : public CObject, public CParamInterfaceRegistryListener {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CPluginControl();
    ~CPluginControl() override;

    // Binds the client, reads the stored default preset and registers.
    [[nodiscard]] CErrorTrace* init() override;
    // Starts listening to the stored default preset.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Stops listening and unregisters.
    void detachAll() override;

    // --- registry listener
    void onRegistryListen() override { onRegistryListening(); }
    // Sends the default preset once registered and loaded.
    virtual void onRegistryListening();

    // --- handlers; each sends nothing before registration
    [[nodiscard]] virtual CErrorTrace* onAB();
    [[nodiscard]] virtual CErrorTrace* onCopy();
    [[nodiscard]] virtual CErrorTrace* onReset();
    // Reads the stored default preset again and sends it.
    [[nodiscard]] virtual CErrorTrace* onDefaultPresetUpdate();

    bool isRegistered() const { return m_listenerId != -1; }
    int32_t getListenerId() const { return m_listenerId; }
    bool isDefaultPresetLoaded() const { return m_loaded; }
    const CAudioPreset* getDefaultPreset() const { return m_defaultPreset.get(); }

    // "release-child-bridged", "on-ab", "on-copy", "on-reset",
    // "default-preset-update".
    static void registerHandlers(CClassInfo* info);

private:
    // A readable stored value replaces the default preset; anything else
    // leaves it as it is.
    void readDefaultPreset();
    // The client when registered, else null.
    CAudioInterfaceClient* registeredClient();

    int32_t m_listenerId = -1;
    CTarget<CAudioInterfaceClient*> m_client;
    CPluginControlDefPresetListener m_defPresetListener;
    CAutoPtr<CAudioPreset> m_defaultPreset;
    bool m_loaded = false;
};

}  // namespace qel

/*
 * Turns interface events into calls on the audio client under one listener id, and gives that
 * client the user's stored default preset. init reads the preset before it registers, so
 * onRegistryListening can find it loaded. A later change of the key reaches the settings listener,
 * is posted as an event, and is then read and sent by onDefaultPresetUpdate. The commands and the
 * preset go through registeredClient, so they do nothing before registration.
 */
#include "UI/CPluginControl.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"

namespace qel {

namespace {

// A function-local static, because initChilds passes the key's address to the listener and a
// temporary would leave it dangling.
const CString& defaultPresetKey() {
    static const CString key("default-preset");
    return key;
}

}  // namespace

void CPluginControlDefPresetListener::update(const CUpdateRecord*) {
    CPluginControl* owner = m_owner;
    if (!owner) return;
    owner->postListenerEvent(CString(), "default-preset-update", nullptr);
}

CPluginControl::CPluginControl() = default;

CPluginControl::~CPluginControl() { m_defPresetListener.listen(nullptr, nullptr); }

CErrorTrace* CPluginControl::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    m_client.init(this, CString(), CString(), nullptr, "interface-client");
    m_client.setReportMissing(true);
    m_defaultPreset.reset(new CAudioPreset());
    m_loaded = false;
    readDefaultPreset();
    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = m_client.resolve())
            client->addRegistryListener(registry, this, m_listenerId);
    }
    return nullptr;
}

CErrorTrace* CPluginControl::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // The owner is set before listening starts, since update drops a change that finds no owner.
    m_defPresetListener.setOwner(this);
    m_defPresetListener.listen(appDataLocal(), &defaultPresetKey());
    return nullptr;
}

void CPluginControl::detachAll() {
    // The settings listener stops first, so no further change is posted while the registration is
    // being released.
    m_defPresetListener.listen(nullptr, nullptr);
    releaseRegistryListener(m_client, m_listenerId);
    CObject::detachAll();
}

void CPluginControl::readDefaultPreset() {
    CByteBuffer data;
    appDataLocal()->read(defaultPresetKey(), data, kPresetTag, false);
    if (data.size() <= 0) return;
    CMemoryReader reader(data.data(), data.size());
    // Loaded into a separate object, so data that fails halfway leaves m_defaultPreset and
    // m_loaded untouched.
    CAutoPtr<CAudioPreset> preset(new CAudioPreset());
    if (CErrorTrace* e = preset->load(reader)) {
        // The error ends here and has to be freed: an unreadable stored preset must not make init
        // fail.
        errorTraceFree(e);
        return;
    }
    m_defaultPreset.reset(preset.release());
    m_loaded = true;
}

CAudioInterfaceClient* CPluginControl::registeredClient() { return isRegistered() ? m_client.resolve() : nullptr; }

void CPluginControl::onRegistryListening() {
    // Keeps the blank preset made in init from being sent as the user's default.
    if (!m_loaded) return;
    if (CAudioInterfaceClient* client = registeredClient()) client->setDefaultPreset(m_listenerId, *m_defaultPreset);
}

CErrorTrace* CPluginControl::onAB() {
    if (CAudioInterfaceClient* client = registeredClient()) client->exchangeShadowPreset(m_listenerId);
    return nullptr;
}

CErrorTrace* CPluginControl::onCopy() {
    if (CAudioInterfaceClient* client = registeredClient()) client->updateShadowPreset(m_listenerId);
    return nullptr;
}

CErrorTrace* CPluginControl::onReset() {
    if (CAudioInterfaceClient* client = registeredClient()) client->activateDefaultPreset(m_listenerId);
    return nullptr;
}

CErrorTrace* CPluginControl::onDefaultPresetUpdate() {
    // When the key is now empty or unreadable, the preset loaded earlier is kept and sent again.
    readDefaultPreset();
    onRegistryListening();
    return nullptr;
}

void CPluginControl::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_EVENT(info, CPluginControl, "on-ab", onAB);
    QEL_BIND_EVENT(info, CPluginControl, "on-copy", onCopy);
    QEL_BIND_EVENT(info, CPluginControl, "on-reset", onReset);
    QEL_BIND_EVENT(info, CPluginControl, "default-preset-update", onDefaultPresetUpdate);
}

}  // namespace qel

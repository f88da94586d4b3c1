/*
 * Turns calls from interface objects into messages for the audio side and routes the replies back.
 * Registering a listener stores it under a new id and sends that id along; replies that carry an
 * id are matched to their listener by looking it up. Outgoing messages pass through send to the
 * connector, while the reply handlers read their fields from m_messageReader. Undo ids are tracked
 * separately as open until they are removed or submitted. Sends have no effect until init has
 * found the connector, and detachAll has to send its last messages before giving it up.
 */
#include "Other/CParamInterfaceClient.h"

namespace qel {

namespace {

// A count of strings: 0 or less reads none; more than the bytes left can
// hold (4 bytes at least each) is refused.
CErrorTrace* readStringCount(CParamMessageReader& reader, int32_t& count) {
    const int32_t start = reader.position();
    int32_t n = 0;
    // A first plain read lets 0 and negative values pass as an empty list. A positive value is
    // read again from the start by readCount, which checks it against the bytes left: 3 strings
    // with 10 bytes remaining need 12, so the read fails.
    if (CErrorTrace* e = reader.readInt32(n)) return QEL_PASS(e);
    count = 0;
    if (n <= 0) return nullptr;
    if (CErrorTrace* e = reader.setPosition(start)) return QEL_PASS(e);
    CErrorTrace* e = reader.readCount(count, 4);
    return QEL_PASS(e);
}

// Appends the texts read before a failure.
CErrorTrace* readStrings(CParamMessageReader& reader, CStringArray& out) {
    int32_t count = 0;
    if (CErrorTrace* e = readStringCount(reader, count)) return QEL_PASS(e);
    CString text;
    for (int32_t i = 0; i < count; ++i) {
        if (CErrorTrace* e = reader.readString(text)) return QEL_PASS(e);
        out.add(text);
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Listener base bodies

void CParamInterfaceRegistryListener::onRegistryUpdate(bool, const CString&, const CStringArray&, int32_t) {}

// The defaults drop the record and report success, so a listener that requests no presets or banks
// needs to override neither method.
CErrorTrace* CParamInterfaceRegistryListener::onPresetData(int32_t, CAudioPreset&) { return nullptr; }

CErrorTrace* CParamInterfaceRegistryListener::onBankData(int32_t, CAudioPresetBank&) { return nullptr; }

// ---------------------------------------------------------------------------
// Life cycle

void CParamInterfaceClient::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    // These texts are part of the message format: runParamMessage runs the event named by a
    // message's first string, so a name changed here has to change at the sender too.
    QEL_BIND_EVENT(info, CParamInterfaceClient, "update-undo-history", onUpdateUndoHistory);
    QEL_BIND_EVENT(info, CParamInterfaceClient, "update-param-info", onUpdateParamInfo);
    QEL_BIND_EVENT(info, CParamInterfaceClient, "update-param", onUpdateParam);
    QEL_BIND_EVENT(info, CParamInterfaceClient, "update-registry", onUpdateRegistry);
    QEL_BIND_EVENT(info, CParamInterfaceClient, "registry-data", onRegistryData);
}

CErrorTrace* CParamInterfaceClient::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    CParamInterfaceClientConnector* connector = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&connector, "client-connector", true)) return QEL_PASS_OBJ(e, getFullName());
    m_connector = connector;
    // The index has to be known before requestUndoHistory, which sends it, and before nextId
    // builds ids from it.
    m_clientIndex = m_connector->attachClient(this);
    requestUndoHistory();
    return nullptr;
}

void CParamInterfaceClient::detachAll() {
    // Both loops only send and leave the maps alone; removeParamListener would erase the node
    // being visited.
    for (auto& n : m_paramListeners) unlistenParam(n.key);
    for (auto& n : m_registryListeners) unlistenRegistry(n.key);
    // Steps its objects still hold would stay with the audio side for good.
    while (!m_openUndoIds.isEmpty()) removeUndoData(m_openUndoIds.first()->key);
    // Comes after the loops because their messages need the connector. The undo loop ends even
    // without one, since removeUndoData drops the id from the set before it tries to send.
    if (m_connector) {
        m_connector->detachClient();
        m_connector = nullptr;
    }
    CObject::detachAll();
}

// The client index in the upper bits keeps the ids of different clients apart. With client index 2
// and a counter at 0 the id is 0 + 1 + 131072 = 131073. Parameter listeners, registry listeners
// and undo records count separately, so the same number can occur once in each kind.
int32_t CParamInterfaceClient::nextId(int32_t& counter) const { return makeParamMessageId(counter++, m_clientIndex); }

// ---------------------------------------------------------------------------
// Listeners

int32_t CParamInterfaceClient::addParamListener(const CString& path, CParamInterfaceParamListener* listener) {
    const int32_t id = nextId(m_paramListenerCounter);
    // The entry is complete before the message goes out, so a reply that quotes the id finds its
    // listener. Without a connector the entry is still stored, but nothing is sent.
    CParamListenerEntry& entry = m_paramListeners.findOrInsert(id)->value;
    entry.path = path;
    entry.listener = listener;
    listenParam(path, id);
    return id;
}

void CParamInterfaceClient::removeParamListener(int32_t id) {
    if (!m_paramListeners.find(id)) return;
    unlistenParam(id);
    m_paramListeners.remove(id);
}

void CParamInterfaceClient::addRegistryListener(const CString& path, CParamInterfaceRegistryListener* listener,
                                                int32_t& id) {
    const int32_t newId = nextId(m_registryListenerCounter);
    CRegistryListenerEntry& entry = m_registryListeners.findOrInsert(newId)->value;
    entry.path = path;
    entry.listener = listener;
    // Set before anything is sent, so a listener that keeps its id in this variable can already
    // use it inside onRegistryListen, for example to call requestPreset.
    id = newId;
    listenRegistry(path, newId);
    listener->onRegistryListen();
}

void CParamInterfaceClient::removeRegistryListener(int32_t id) {
    if (!m_registryListeners.find(id)) return;
    unlistenRegistry(id);
    m_registryListeners.remove(id);
}

// ---------------------------------------------------------------------------
// Senders

bool CParamInterfaceClient::send(CParamMessageWriter& writer) {
    if (!m_connector) return false;
    CParamMessage message;
    writer.finish(message);
    return m_connector->sendToBase(message);
}

void CParamInterfaceClient::sendInt(const char* name, int32_t value) {
    if (!m_connector) return;
    // The name comes first and the fields follow in writing order with no names of their own, so
    // the receiver has to read them in the same order. This holds for the other senders too.
    CParamMessageWriter w(name);
    w.writeInt(value);
    send(w);
}

int32_t CParamInterfaceClient::createUndoData(const CString& name, bool merge, int32_t mergeId) {
    const int32_t id = nextId(m_undoDataCounter);
    // Without a connector the caller still gets a fresh id, but it is not counted as open, because
    // no record was asked for.
    if (!m_connector) return id;
    m_openUndoIds.findOrInsert(id);
    CParamMessageWriter w("create-undo-data");
    w.writeInt(id);
    w.writeString(name);
    w.writeFlag(merge);
    w.writeInt(mergeId);
    send(w);
    return id;
}

void CParamInterfaceClient::removeUndoData(int32_t undoId) {
    m_openUndoIds.remove(undoId);
    sendInt("remove-undo-data", undoId);
}

void CParamInterfaceClient::submitUndoData(int32_t undoId, const CString& name) {
    // Once submitted, the id leaves the open set and detachAll sends no removal for it. This
    // happens even without a connector.
    m_openUndoIds.remove(undoId);
    if (!m_connector) return;
    CParamMessageWriter w("submit-undo-data");
    w.writeInt(undoId);
    w.writeString(name);
    send(w);
}

// Carries the client index instead of a listener id; the reply has no id field and fills the one
// history this client keeps.
void CParamInterfaceClient::requestUndoHistory() { sendInt("request-undo-history", m_clientIndex); }

void CParamInterfaceClient::setUndoHistoryPos(int32_t position) { sendInt("set-undo-history-pos", position); }

void CParamInterfaceClient::listenParam(const CString& path, int32_t id) {
    if (!m_connector) return;
    CParamMessageWriter w("listen-param");
    w.writeString(path);
    w.writeInt(id);
    send(w);
}

void CParamInterfaceClient::unlistenParam(int32_t id) { sendInt("unlisten-param", id); }

void CParamInterfaceClient::changeParam(int32_t id, int32_t undoId, const CAudioParamUpdate& update) {
    if (!m_connector) return;
    CParamMessageWriter w("change-param");
    w.writeInt(id);
    w.writeInt(undoId);
    CParamMessageWriter::logWriteError(CAudioParamStorage::save(update, w.stream()));
    send(w);
}

void CParamInterfaceClient::resetParam(int32_t id, int32_t group, int32_t element, int32_t undoId,
                                       bool useFirstElement) {
    if (!m_connector) return;
    CParamMessageWriter w("reset-param");
    w.writeInt(id);
    w.writeInt(group);
    w.writeInt(element);
    w.writeInt(undoId);
    w.writeFlag(useFirstElement);
    send(w);
}

void CParamInterfaceClient::listenRegistry(const CString& path, int32_t id) {
    if (!m_connector) return;
    CParamMessageWriter w("listen-registry");
    w.writeString(path);
    w.writeInt(id);
    send(w);
}

void CParamInterfaceClient::unlistenRegistry(int32_t id) { sendInt("unlisten-registry", id); }

void CParamInterfaceClient::setCurrentProgram(int32_t id, int32_t program) {
    if (!m_connector) return;
    CParamMessageWriter w("set-current-program");
    w.writeInt(id);
    w.writeInt(program);
    send(w);
}

void CParamInterfaceClient::renamePreset(int32_t id, int32_t program, const CString& name) {
    if (!m_connector) return;
    CParamMessageWriter w("rename-preset");
    w.writeInt(id);
    w.writeInt(program);
    w.writeString(name);
    send(w);
}

void CParamInterfaceClient::activateFactoryPreset(int32_t id, int32_t index) {
    if (!m_connector) return;
    CParamMessageWriter w("activate-factory-preset");
    w.writeInt(id);
    w.writeInt(index);
    send(w);
}

bool CParamInterfaceClient::activatePreset(int32_t id, const CAudioPreset& preset, int32_t group) {
    if (!m_connector) return false;
    CParamMessageWriter w("activate-preset");
    w.writeInt(id);
    w.writeInt(group);
    CParamMessageWriter::logWriteError(preset.save(w.stream()));
    // Unlike the other senders, this one tells its caller whether the message went through; false
    // also covers a missing connector.
    return send(w);
}

// `id` has to be a registry listener id, because onRegistryData uses it to find who gets the
// record. The client does not interpret requestId; it comes back with the record, so a listener
// with several requests under way can tell the answers apart.
void CParamInterfaceClient::requestPreset(int32_t id, int32_t requestId, bool factory, int32_t index, int32_t group) {
    if (!m_connector) return;
    CParamMessageWriter w("request-preset");
    w.writeInt(id);
    w.writeInt(requestId);
    w.writeFlag(factory);
    w.writeInt(index);
    w.writeInt(group);
    send(w);
}

void CParamInterfaceClient::requestBank(int32_t id, int32_t requestId, bool factory) {
    if (!m_connector) return;
    CParamMessageWriter w("request-bank");
    w.writeInt(id);
    w.writeInt(requestId);
    w.writeFlag(factory);
    send(w);
}

void CParamInterfaceClient::setDefaultPreset(int32_t id, const CAudioPreset& preset) {
    if (!m_connector) return;
    CParamMessageWriter w("set-default-preset");
    w.writeInt(id);
    CParamMessageWriter::logWriteError(preset.save(w.stream()));
    send(w);
}

void CParamInterfaceClient::activateDefaultPreset(int32_t id) { sendInt("activate-default-preset", id); }

void CParamInterfaceClient::exchangeShadowPreset(int32_t id) { sendInt("exchange-shadow-preset", id); }

void CParamInterfaceClient::updateShadowPreset(int32_t id) { sendInt("update-shadow-preset", id); }

// ---------------------------------------------------------------------------
// Replies

CErrorTrace* CParamInterfaceClient::onUpdateUndoHistory() {
    CParamMessageReader& r = m_messageReader;
    // Cleared first because readStrings appends. If a read fails midway, what was read so far
    // stays and no event is sent. On success the event goes out last, so an observer that calls
    // the getters sees the new state.
    m_undoHistory.clear();
    if (CErrorTrace* e = r.readInt32(m_undoHistoryPos)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = readStrings(r, m_undoHistory)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = sendEvent("undo-history-changed", false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CParamInterfaceParamListener* CParamInterfaceClient::findParamListener(int32_t id) const {
    const CParamListenerEntry* entry = m_paramListeners.get(id);
    return entry ? entry->listener : nullptr;
}

CErrorTrace* CParamInterfaceClient::readParamChange(int32_t id, CParamInterfaceParamListener* listener) {
    // Lives in this scope so that the values behind `update` last until the callback returns. If
    // the id has been removed by then, the lookup gives null and the values are read but dropped.
    CAudioParamValueBuffer buffer;
    CAudioParamUpdate update;
    if (CErrorTrace* e = CAudioParamStorage::loadValues(buffer, m_messageReader, update, this)) return QEL_PASS(e);
    // The listener may have unregistered (and gone) meanwhile.
    if (findParamListener(id) == listener) listener->onParamChange(update);
    return nullptr;
}

CErrorTrace* CParamInterfaceClient::onUpdateParamInfo() {
    CParamMessageReader& r = m_messageReader;
    int32_t id = 0;
    if (CErrorTrace* e = r.readInt32(id)) return QEL_PASS_OBJ(e, getFullName());
    CParamInterfaceParamListener* listener = findParamListener(id);
    // A reply can still arrive after its listener was removed; it is ignored without an error and
    // the rest of the message stays unread.
    if (!listener) return nullptr;
    // The listener reads its part from the shared reader and has to consume exactly the has-info
    // flag and the record. Reading more or less would make the next readFlag start at the wrong
    // byte.
    if (CErrorTrace* e = listener->onParamInfo(r)) return QEL_PASS_OBJ(e, getFullName());
    bool hasValues = false;
    if (CErrorTrace* e = r.readFlag(hasValues)) return QEL_PASS_OBJ(e, getFullName());
    if (!hasValues) return nullptr;
    return QEL_PASS_OBJ(readParamChange(id, listener), getFullName());
}

CErrorTrace* CParamInterfaceClient::onUpdateParam() {
    int32_t id = 0;
    // Here the values follow the id directly, without the flag that onUpdateParamInfo reads.
    if (CErrorTrace* e = m_messageReader.readInt32(id)) return QEL_PASS_OBJ(e, getFullName());
    CParamInterfaceParamListener* listener = findParamListener(id);
    if (!listener) return nullptr;
    return QEL_PASS_OBJ(readParamChange(id, listener), getFullName());
}

CErrorTrace* CParamInterfaceClient::onUpdateRegistry() {
    CParamMessageReader& r = m_messageReader;
    int32_t id = 0;
    if (CErrorTrace* e = r.readInt32(id)) return QEL_PASS_OBJ(e, getFullName());
    const CRegistryListenerEntry* entry = m_registryListeners.get(id);
    if (!entry || !entry->listener) return nullptr;
    CParamInterfaceRegistryListener* listener = entry->listener;
    int32_t kind = 0;
    CString registryId;
    int32_t current = 0;
    CStringArray names;
    // After the first failure the remaining reads are skipped and that trace is returned. The
    // listener is called only when the whole message has been read, so it does not see a
    // half-filled update.
    CErrorTrace* e = r.readInt32(kind);
    if (!e) e = r.readString(registryId);
    if (!e) e = r.readInt32(current);
    if (!e) e = readStrings(r, names);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    listener->onRegistryUpdate(kind != 0, registryId, names, current);
    return nullptr;
}

CErrorTrace* CParamInterfaceClient::onRegistryData() {
    CParamMessageReader& r = m_messageReader;
    int32_t id = 0;
    int32_t requestId = 0;
    int32_t kind = 0;
    CErrorTrace* e = r.readInt32(id);
    if (!e) e = r.readInt32(requestId);
    if (!e) e = r.readInt32(kind);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    const CRegistryListenerEntry* entry = m_registryListeners.get(id);
    if (!entry || !entry->listener) return nullptr;
    // The audio side could not produce the record: no data.
    if (r.position() >= r.size()) return nullptr;
    CParamInterfaceRegistryListener* listener = entry->listener;
    // The kind decides which record format is loaded: 0 means a bank, any other value a preset. A
    // failed load returns before the listener is called.
    if (kind != 0) {
        CAudioPreset preset;
        if (CErrorTrace* le = preset.load(r)) return QEL_PASS_OBJ(le, getFullName());
        e = listener->onPresetData(requestId, preset);
    } else {
        CAudioPresetBank bank;
        if (CErrorTrace* le = bank.load(r)) return QEL_PASS_OBJ(le, getFullName());
        e = listener->onBankData(requestId, bank);
    }
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel

/*
 * Turns editor messages into calls on parameters, registries and the undo history, and turns their
 * state and changes into reply messages. A handler reads its fields from the shared message reader
 * in the sender's order, finds its target by an id that an earlier listen or create message set
 * up, and acts on it. Replies and listener notifications are built in a writer and leave through
 * send(). The undo mutex guards the maps of undo records and listeners. Parameter locks are taken
 * inside it, but a registry's locks must come before it, so registry handlers let go of the mutex
 * before they call the registry.
 */
#include "Other/CParamInterfaceBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

using UndoLock = std::lock_guard<std::recursive_mutex>;

// The record of one group (or of the defaults, kWholeBlock) as the storage
// holds it.
CAudioParamUpdate storageRecord(const CAudioParamStorage& s, int32_t group, int32_t count, const double* values,
                                void* source) {
    // The record only points at the storage's values and data and copies nothing, so it is good
    // only while the storage lives and stays unchanged. onListenParam holds the parameter lock for
    // that reason.
    CAudioParamUpdate u;
    u.group = group;
    u.first = 0;
    // Count and pointer are kept in step: null values give count 0, and a count of 0 gives null
    // values, so no record claims elements that it cannot point to.
    u.count = values ? count : 0;
    u.resize = true;
    u.source = source;
    u.elementSize = s.getElementSize();
    u.dataType = s.getDataType();
    u.singleGroup = s.isSingleGroup();
    u.singleElement = s.isSingleElement();
    u.values = u.count > 0 ? values : nullptr;
    u.data = &s.getData();
    return u;
}

// Appends what `from` holds to the writer's message.
void appendBytes(CParamMessageWriter& writer, const CWriteSeqBuffer& from) {
    // The bytes pass through one contiguous buffer because the writer's stream takes a pointer and
    // a length. An empty source adds nothing, and a failed write is only logged, so the message
    // still goes out.
    const int32_t n = static_cast<int32_t>(from.getSize());
    if (n <= 0) return;
    CByteBuffer bytes;
    bytes.resize(n);
    from.copyTo(bytes.data());
    CParamMessageWriter::logWriteError(writer.stream().write(bytes.data(), n));
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

CParamInterfaceBase::~CParamInterfaceBase() {
    // Frees the listeners before the unfinished undo records, the same order that the members' own
    // destruction would take.
    m_registryListeners.clear();
    m_paramListeners.clear();
    m_undoRecords.clear();
}

// The order matters: the collector is found and the connector pointer stored before setBaseObject,
// because once attached the base can be handed messages whose handlers use both. A failure on the
// way returns with nothing attached and m_connector still null.
CErrorTrace* CParamInterfaceBase::init() {
    if (CErrorTrace* e = CAudioParamUndo::init()) return QEL_PASS_OBJ(e, getFullName());
    CParamInterfaceBaseConnector* connector = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&connector, "base-connector", true)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectByAttr(&m_collector, "param-collector", true)) return QEL_PASS_OBJ(e, getFullName());
    setTarget(m_collector);
    m_connector = connector;
    connector->setBaseObject(this);
    return nullptr;
}

// Listeners go quiet first, then the connector is let go, then the undo history detaches. The
// listener objects stay in their maps, so ids remain known until an unlisten message or the
// destructor.
void CParamInterfaceBase::detachAll() {
    // Not under the undo mutex: a notifier calls its listeners under its own
    // lock. The maps only change on this thread.
    for (auto& node : m_paramListeners) node.value->listen(nullptr, nullptr);
    for (auto& node : m_registryListeners) node.value->listen(nullptr, nullptr);
    // The exchange takes the pointer out in one step: a send() that loads it later finds null and
    // does nothing, and a second detachAll() does not detach the connector again.
    if (CParamInterfaceBaseConnector* connector = m_connector.exchange(nullptr)) connector->setBaseObject(nullptr);
    CAudioParamUndo::detachAll();
}

// A change of the history concerns every editor, so it goes to all clients and not just to the one
// whose message caused it.
void CParamInterfaceBase::onHistoryChanged() { updateUndoHistory(kParamMessageAllClients); }

// Hooks for a subclass that reports edits to a host. onChangeParam calls the begin hook with the
// undo mutex and the parameter lock held, and endParamEdits calls the end hook with the undo mutex
// held, so an override must not wait for a thread that needs either.
void CParamInterfaceBase::beginParamEdit(CAudioParam*, int32_t, int32_t) {}

void CParamInterfaceBase::endParamEdit(CAudioParam*, int32_t, int32_t) {}

// The three counts take the undo mutex because the message handlers insert and remove map entries
// under it.
int32_t CParamInterfaceBase::undoRecordCount() {
    UndoLock lock(getMutex());
    return m_undoRecords.count();
}

int32_t CParamInterfaceBase::paramListenerCount() {
    UndoLock lock(getMutex());
    return m_paramListeners.count();
}

int32_t CParamInterfaceBase::registryListenerCount() {
    UndoLock lock(getMutex());
    return m_registryListeners.count();
}

// ---------------------------------------------------------------------------
// Replies

bool CParamInterfaceBase::send(int32_t clientIndex, CParamMessageWriter& writer, bool wait) {
    // The pointer is loaded once into a local, so a detach between the test and the call cannot
    // turn it into null. Without a connector the result is true: there is nobody to send to, and a
    // caller that does not wait has no reason to try again.
    CParamInterfaceBaseConnector* connector = m_connector.load();
    if (!connector) return true;
    CParamMessage message;
    writer.finish(message);
    // Only this path can report failure. The finished message is a local, so after false a caller
    // that wants another try has to build the message again.
    if (!wait) return connector->trySendToClient(clientIndex, message);
    connector->sendToClient(clientIndex, message);
    return true;
}

void CParamInterfaceBase::updateUndoHistory(int32_t clientIndex) {
    CParamMessageWriter w("update-undo-history");
    {
        // The names and the number returned with them are read under one hold of the mutex, so
        // they belong to the same state of the history. The block ends before send(), so this
        // function's own hold does not last into the connector's queue lock.
        UndoLock lock(getMutex());
        CStringArray names;
        // getHistoryNames also fills the array, so it must run before the count is written. With
        // three names the message holds the returned number, 3 and then the three strings.
        w.writeInt(getHistoryNames(names));
        w.writeInt(names.count());
        for (int32_t i = 0; i < names.count(); ++i) w.writeString(names[i]);
    }
    send(clientIndex, w);
}

void CParamInterfaceBase::updateParamInfo(int32_t listenerId, const CAudioParamInfo* info,
                                          const CAudioParamUpdate* values) {
    // Each optional part follows a flag that says whether it is there. A parameter without info is
    // sent as the id and two cleared flags, and the receiver needs no other sign that nothing
    // follows.
    CParamMessageWriter w("update-param-info");
    w.writeInt(listenerId);
    w.writeFlag(info != nullptr);
    if (info) CParamMessageWriter::logWriteError(info->save(w.stream()));
    w.writeFlag(values != nullptr);
    if (values) CParamMessageWriter::logWriteError(CAudioParamStorage::save(*values, w.stream()));
    send(paramMessageIdClient(listenerId), w);
}

// Carries one value record without info or flags, so the receiver must already know the
// parameter's layout from an earlier "update-param-info".
void CParamInterfaceBase::updateParam(int32_t listenerId, const CAudioParamUpdate& values) {
    CParamMessageWriter w("update-param");
    w.writeInt(listenerId);
    CParamMessageWriter::logWriteError(CAudioParamStorage::save(values, w.stream()));
    send(paramMessageIdClient(listenerId), w);
}

void CParamInterfaceBase::CParamListener::update(const CUpdateRecord* record) {
    // The cast is unchecked: this listener may only be attached to a notifier that announces
    // CAudioParamNotifyRecord, as onListenParam does with the collector.
    const auto* r = static_cast<const CAudioParamNotifyRecord*>(record);
    if (!r || !r->update || !owner) return;
    // A whole-block record goes out together with the parameter's info, while a record of a single
    // group goes out as values alone.
    if (r->update->group == CAudioParamUpdate::kWholeBlock)
        owner->updateParamInfo(id, param ? param->getInfo() : nullptr, r->update);
    else
        owner->updateParam(id, *r->update);
}

// getRegistry takes the undo mutex and gives it back before the names are read, which keeps the
// lock order. An unknown id is no error here, so the trace is freed without being logged.
void CParamInterfaceBase::updateRegistry(int32_t listenerId, int32_t listKind) {
    CAudioParamRegistry* registry = nullptr;
    if (CErrorTrace* e = getRegistry(listenerId, &registry)) {
        errorTraceFree(e);
        return;
    }
    sendRegistryNames(listenerId, registry, listKind);
}

void CParamInterfaceBase::sendRegistryNames(int32_t listenerId, CAudioParamRegistry* registry, int32_t listKind) {
    // Kind 0 lists the program slots and any other kind the factory bank, which only the master
    // registry announces. For another registry the call ends without a message.
    if (listKind != 0 && !registry->isMaster()) return;
    CStringArray names;
    // getPresetNames gets the index by reference along with the list. The -1 is what the message
    // carries if the call leaves it alone.
    int32_t current = -1;
    registry->getPresetNames(listKind != 0 ? CAudioParamRegistry::kFactoryBank : CAudioParamRegistry::kProgramSlots,
                             names, current);
    CParamMessageWriter w("update-registry");
    w.writeInt(listenerId);
    w.writeInt(listKind);
    w.writeString(registry->getId());
    w.writeInt(current);
    w.writeInt(names.count());
    for (int32_t i = 0; i < names.count(); ++i) w.writeString(names[i]);
    send(paramMessageIdClient(listenerId), w);
}

// Runs under the registry's notifier lock: the listener's own registry, not
// the map behind the undo mutex.
void CParamInterfaceBase::CRegistryListener::update(const CUpdateRecord*) {
    // An announcement resends kind 0 only. The factory names go out when the editor starts to
    // listen, or through updateRegistry.
    if (owner && registry) owner->sendRegistryNames(id, registry, 0);
}

// Works on the edit sets noted by addEdit in onChangeParam, so each end matches a begin made
// earlier. The create, remove and submit handlers call it with the undo mutex held, while the
// record is still in the map.
void CParamInterfaceBase::endParamEdits(const CAudioParamUndoData& record) {
    CPtrList<CAudioParamUndoData::EditSet> sets;
    record.getEditSets(sets);
    // A set's key holds the group in the low byte and the element above it: 1282 is 5 * 256 + 2,
    // so group 2, element 5.
    for (CAudioParamUndoData::EditSet* set : sets)
        for (auto& edit : *set) endParamEdit(edit.value, edit.key & 0xFF, edit.key >> 8);
}

// ---------------------------------------------------------------------------
// Undo and parameter messages

CErrorTrace* CParamInterfaceBase::onCreateUndoData() {
    // The pattern of all the handlers with several fields: after the first failed read the others
    // are skipped, and the error is returned before anything is changed.
    int32_t id = 0, mergeFlag = 0, mergeId = 0;
    CString name;
    CErrorTrace* e = m_messageReader.readInt32(id);
    if (!e) e = m_messageReader.readString(name);
    if (!e) e = m_messageReader.readInt32(mergeFlag);
    if (!e) e = m_messageReader.readInt32(mergeId);
    if (e) return QEL_PASS_OBJ(e, getFullName());

    UndoLock lock(getMutex());
    // A new id gets an empty slot. With a known id the old record's edits must end before reset()
    // frees it, since its edit sets are the only note of what was begun.
    CAutoPtr<CAudioParamUndoData>& slot = m_undoRecords.findOrInsert(id)->value;
    // A record replaced under its id ends the host edits it began.
    if (slot) endParamEdits(*slot);
    CAudioParamUndoData* record = new CAudioParamUndoData();
    record->name = name;
    record->merge = mergeFlag != 0;
    record->mergeId = mergeId;
    slot.reset(record);
    return nullptr;
}

// Drops an undo record that will not reach the history. The values already changed under it stay
// as they are, and an unknown id is ignored.
CErrorTrace* CParamInterfaceBase::onRemoveUndoData() {
    int32_t id = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(id)) return QEL_PASS_OBJ(e, getFullName());
    UndoLock lock(getMutex());
    auto* node = m_undoRecords.find(id);
    if (!node) return nullptr;
    endParamEdits(*node->value);
    m_undoRecords.remove(node);
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onSubmitUndoData() {
    int32_t id = 0;
    CString name;
    CErrorTrace* e = m_messageReader.readInt32(id);
    if (!e) e = m_messageReader.readString(name);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    UndoLock lock(getMutex());
    auto* node = m_undoRecords.find(id);
    if (!node) return nullptr;
    // The edits end while the map still owns the record. An empty name in the message keeps the
    // one given at creation.
    endParamEdits(*node->value);
    if (!name.isEmpty()) node->value->name = name;
    // release() takes the record out of its owning pointer, so removing the node does not free
    // what addEntry is about to receive. The node must not be used after the removal.
    CAudioParamUndoData* record = node->value.release();
    m_undoRecords.remove(node);
    addEntry(record);
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onRequestUndoHistory() {
    int32_t clientIndex = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(clientIndex)) return QEL_PASS_OBJ(e, getFullName());
    // The index comes from the message itself, so the reply goes to the client that it names and
    // the others see nothing.
    updateUndoHistory(clientIndex);
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onSetUndoHistoryPos() {
    int32_t position = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(position)) return QEL_PASS_OBJ(e, getFullName());
    UndoLock lock(getMutex());
    setHistoryPos(position, true);
    return nullptr;
}

// Registers the listener and then sends the complete state: the info with the defaults, followed
// by one "update-param" per group in ascending order. The reply order lets the editor know the
// layout before the values arrive.
CErrorTrace* CParamInterfaceBase::onListenParam() {
    CString name;
    int32_t id = 0;
    CErrorTrace* e = m_messageReader.readString(name);
    if (!e) e = m_messageReader.readInt32(id);
    if (e) return QEL_PASS_OBJ(e, getFullName());

    UndoLock lock(getMutex());
    bool inserted = false;
    auto* node = m_paramListeners.findOrInsert(id, &inserted);
    // A repeated listen for an id in use changes nothing: the first listener stays, even if the
    // name differs, and the state is not sent again.
    if (!inserted) return nullptr;
    CParamListener* listener = new CParamListener();
    listener->id = id;
    listener->owner = this;
    listener->param = m_collector->findParam(name);
    node->value.reset(listener);

    CAudioParam* param = listener->param;
    // One snapshot: the values sent cannot change until all are sent.
    CAudioParamLock paramLock(param, nullptr);
    // Listening starts under the same parameter lock as the snapshot, so no change can fall
    // between the two and be missed.
    listener->listen(m_collector, param);
    const CAudioParamInfo* info = param->getInfo();
    // A parameter without info has no values to describe. The listener stays attached, so a later
    // announcement still reaches the editor.
    if (!info) {
        updateParamInfo(id, nullptr, nullptr);
        return nullptr;
    }
    const CAudioParamStorage& s = param->getStorage();
    const int32_t size = s.getElementSize();
    // The default count is in single values and the record wants elements: 12 defaults with an
    // element size of 3 make 4 elements. A size of 0 gives 0 and avoids a division by zero.
    const int32_t defaults = size > 0 ? s.getDefaultCount() / size : 0;
    const CAudioParamUpdate whole = storageRecord(s, CAudioParamUpdate::kWholeBlock, defaults, s.getDefaults(), this);
    updateParamInfo(id, info, &whole);
    for (int32_t g = 0; g < s.getGroupCount(); ++g)
        updateParam(id, storageRecord(s, g, s.getElementCount(g), s.getGroupValues(g), this));
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onUnlistenParam() {
    int32_t id = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(id)) return QEL_PASS_OBJ(e, getFullName());
    UndoLock lock(getMutex());
    auto* node = m_paramListeners.find(id);
    if (!node) return nullptr;
    // The listener leaves the notifier before the map frees it, otherwise the notifier would keep
    // a pointer to a deleted object.
    node->value->listen(nullptr, nullptr);
    m_paramListeners.remove(node);
    return nullptr;
}

// Reads and checks the whole record before taking any lock, then applies it under the undo mutex
// and the parameter lock. The undo record is optional: an undo id that is not in the map leaves it
// null and the change is made without one.
CErrorTrace* CParamInterfaceBase::onChangeParam() {
    int32_t id = 0, undoId = 0;
    CAudioParamValueBuffer buffer;
    CAudioParamUpdate update;
    // The record's group, range and counts are checked as it is read.
    CErrorTrace* e = m_messageReader.readInt32(id);
    if (!e) e = m_messageReader.readInt32(undoId);
    if (!e) e = CAudioParamStorage::loadValues(buffer, m_messageReader, update, this);
    if (e) return QEL_PASS_OBJ(e, getFullName());

    UndoLock lock(getMutex());
    auto* node = m_paramListeners.find(id);
    // A change can name an id that is no longer listened to, which is not an error: it is dropped.
    if (!node) return nullptr;
    CAudioParam* param = node->value->param;
    CAudioParamLock paramLock(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    // The record must have the parameter's present layout. A record with element size 2 for a
    // parameter whose info says 1 is dropped without an error, since its values could not be
    // matched to elements.
    if (!info || update.elementSize != info->elementSize || update.dataType != info->dataType ||
        update.singleGroup != info->isSingleGroup || update.singleElement != info->isSingleElement)
        return nullptr;
    // Only numbers have bounds. They are applied to the loaded buffer before setValues runs, so
    // what the editor sent is limited here whatever the editor did itself.
    if (update.dataType == CAudioParamStorage::kNumber)
        CAudioParamStorage::boundValues(*info, buffer.values.data(), buffer.values.count(), update.elementSize);

    CAudioParamUndoData* record = nullptr;
    if (auto* r = m_undoRecords.find(undoId)) record = r->value.get();
    // Host edits are bracketed per element of a value group; a whole-block
    // change has none.
    if (record && update.group >= 0 && update.group <= 0xFF) {
        // Elements first to first + count - 1 are covered: first 4 and count 2 give 4 and 5. The
        // begin hook runs only when addEdit accepts the element, so a drag that sends many changes
        // under one undo id does not open the same edit again.
        for (int32_t element = update.first; element < update.first + update.count; ++element)
            if (record->addEdit(param->getName(), CAudioParamUndoData::editCode(update.group, element), param))
                beginParamEdit(param, update.group, element);
    }
    param->setUserProgramNames(&paramLock, update.group, record);
    CAudioParamChangeContext context;
    context.undoData = record;
    param->setValues(update, &paramLock, context);
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onResetParam() {
    int32_t id = 0, group = 0, element = 0, undoId = 0, useFirst = 0;
    CErrorTrace* e = m_messageReader.readInt32(id);
    if (!e) e = m_messageReader.readInt32(group);
    if (!e) e = m_messageReader.readInt32(element);
    if (!e) e = m_messageReader.readInt32(undoId);
    if (!e) e = m_messageReader.readInt32(useFirst);
    if (e) return QEL_PASS_OBJ(e, getFullName());

    UndoLock lock(getMutex());
    auto* node = m_paramListeners.find(id);
    if (!node) return nullptr;
    CAudioParam* param = node->value->param;
    CAudioParamLock paramLock(param, nullptr);
    // Without info there is no layout to reset to, so the message is ignored, as it is for an
    // unknown listener id.
    if (!param->getInfo()) return nullptr;
    CAudioParamChangeContext context;
    // An unknown undo id leaves the context as constructed, and the reset still takes place.
    if (auto* r = m_undoRecords.find(undoId)) context.undoData = r->value.get();
    param->resetValue(group, element, &paramLock, context, useFirst != 0);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Registry, program and preset messages

CErrorTrace* CParamInterfaceBase::getRegistry(int32_t listenerId, CAudioParamRegistry** out) {
    *out = nullptr;
    UndoLock lock(getMutex());
    auto* node = m_registryListeners.find(listenerId);
    // Two failures are told apart: an id that nobody listens with, and a listener whose name
    // matched no registry. In both cases *out stays null.
    if (!node)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CParamInterfaceBase_getRegistry_NotFound No param registry object '%1' found.",
                             CString::fromInt(listenerId));
    if (!node->value->registry)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CParamInterfaceBase_getRegistry_Null Param registry object '%1' is NULL.",
                             CString::fromInt(listenerId));
    *out = node->value->registry;
    // The mutex is released on return, so callers use the registry without holding it.
    return nullptr;
}

// Consumes the leading id of a registry message and leaves the reader at the field after it, so
// the handlers must call this before they read anything else.
CErrorTrace* CParamInterfaceBase::readRegistry(CAudioParamRegistry** out) {
    *out = nullptr;
    int32_t id = 0;
    CErrorTrace* e = m_messageReader.readInt32(id);
    if (!e) e = getRegistry(id, out);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CParamInterfaceBase::onListenRegistry() {
    CString name;
    int32_t id = 0;
    CErrorTrace* e = m_messageReader.readString(name);
    if (!e) e = m_messageReader.readInt32(id);
    if (e) return QEL_PASS_OBJ(e, getFullName());

    // The pointer is carried out of the locked block because the steps after it must run without
    // the undo mutex, while the map already owns the listener.
    CRegistryListener* listener = nullptr;
    {
        UndoLock lock(getMutex());
        bool inserted = false;
        auto* node = m_registryListeners.findOrInsert(id, &inserted);
        if (!inserted) return nullptr;
        listener = new CRegistryListener();
        listener->id = id;
        listener->owner = this;
        // A null result, from an unknown name or an object of another class, is kept in the map.
        // Later messages with this id then get the error for a null registry, and a second listen
        // with the id is ignored.
        listener->registry = dynamic_cast<CAudioParamRegistry*>(m_collector->findRegistry(name));
        node->value.reset(listener);
    }
    // The registry's notifier lock and the names' registry lock are taken
    // before the undo mutex, never under it.
    if (CAudioParamRegistry* registry = listener->registry) {
        // Listening comes before the names are sent, so a change in between is announced too. The
        // editor may then get a list twice, but does not keep an outdated one.
        listener->listen(registry, nullptr);
        sendRegistryNames(id, registry, 0);
        sendRegistryNames(id, registry, 1);
    }
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onUnlistenRegistry() {
    int32_t id = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(id)) return QEL_PASS_OBJ(e, getFullName());
    CRegistryListener* listener = nullptr;
    {
        UndoLock lock(getMutex());
        auto* node = m_registryListeners.find(id);
        if (!node) return nullptr;
        // The entry leaves the map under the mutex, but the listener is silenced and deleted
        // outside it, because listen() needs the registry's notifier lock. It must be silenced
        // before the delete.
        listener = node->value.release();
        m_registryListeners.remove(node);
    }
    listener->listen(nullptr, nullptr);
    delete listener;
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onSetCurrentProgram() {
    CAudioParamRegistry* registry = nullptr;
    int32_t index = 0;
    CErrorTrace* e = readRegistry(&registry);
    if (!e) e = m_messageReader.readInt32(index);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    registry->setCurrentProgram(index, this);
    return nullptr;
}

// All fields are read before the registry is called, so a message that ends early renames nothing.
CErrorTrace* CParamInterfaceBase::onRenamePreset() {
    CAudioParamRegistry* registry = nullptr;
    int32_t index = 0;
    CString name;
    CErrorTrace* e = readRegistry(&registry);
    if (!e) e = m_messageReader.readInt32(index);
    if (!e) e = m_messageReader.readString(name);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    registry->renameProgram(index, name, this);
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onActivateFactoryPreset() {
    CAudioParamRegistry* registry = nullptr;
    int32_t index = 0;
    CErrorTrace* e = readRegistry(&registry);
    if (!e) e = m_messageReader.readInt32(index);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    registry->activateROMPreset(index);
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onActivatePreset() {
    CAudioParamRegistry* registry = nullptr;
    int32_t group = 0;
    CErrorTrace* e = readRegistry(&registry);
    if (!e) e = m_messageReader.readInt32(group);
    // The rest of the message is the preset record itself. The registry reads it straight from the
    // message reader, which must stand just after the group.
    if (!e) e = registry->activatePreset(m_messageReader, false, group);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CParamInterfaceBase::onRequestPreset() {
    int32_t id = 0, requestId = 0, factory = 0, index = 0, group = 0;
    CErrorTrace* e = m_messageReader.readInt32(id);
    if (!e) e = m_messageReader.readInt32(requestId);
    if (!e) e = m_messageReader.readInt32(factory);
    if (!e) e = m_messageReader.readInt32(index);
    if (!e) e = m_messageReader.readInt32(group);
    // The registry is looked up with the id read above and not through readRegistry, because the
    // reply needs the id as well.
    CAudioParamRegistry* registry = nullptr;
    if (!e) e = getRegistry(id, &registry);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CWriteSeqBuffer record;
    // From here an error no longer fails the message. It goes to sendRegistryData, which logs it
    // and still answers, so the editor can match the request id and does not wait for a reply that
    // never comes.
    e = registry->acquirePreset(factory ? CAudioParamRegistry::kFactoryBank : CAudioParamRegistry::kProgramSlots, index,
                                group, record);
    sendRegistryData(id, requestId, 1, e, record);
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onRequestBank() {
    int32_t id = 0, requestId = 0, factory = 0;
    CErrorTrace* e = m_messageReader.readInt32(id);
    if (!e) e = m_messageReader.readInt32(requestId);
    if (!e) e = m_messageReader.readInt32(factory);
    CAudioParamRegistry* registry = nullptr;
    if (!e) e = getRegistry(id, &registry);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CWriteSeqBuffer record;
    e = registry->acquireBank(factory ? CAudioParamRegistry::kFactoryBank : CAudioParamRegistry::kProgramSlots, record);
    // Kind 0 marks a bank and kind 1, in onRequestPreset, a single preset. The receiver needs it
    // because both replies use the same message name.
    sendRegistryData(id, requestId, 0, e, record);
    return nullptr;
}

void CParamInterfaceBase::sendRegistryData(int32_t listenerId, int32_t requestId, int32_t kind, CErrorTrace* error,
                                           const CWriteSeqBuffer& record) {
    CParamMessageWriter w("registry-data");
    w.writeInt(listenerId);
    w.writeInt(requestId);
    w.writeInt(kind);
    // The record was built aside: a failed one leaves no partial bytes, and
    // the reply then ends after its three fields.
    if (error)
        errorTracePrintFree(QEL_PASS_OBJ(error, getFullName()));
    else
        appendBytes(w, record);
    // The client index is in the upper 16 bits of the listener id: 0x00030007 belongs to client 3.
    // The mask removes the copies of the sign bit that the shift brings in for a negative id.
    send((listenerId >> 16) & 0xFFFF, w);
}

CErrorTrace* CParamInterfaceBase::onSetDefaultPreset() {
    CAudioParamRegistry* registry = nullptr;
    if (CErrorTrace* e = readRegistry(&registry)) return QEL_PASS_OBJ(e, getFullName());
    // As with onActivatePreset, the registry reads the preset from what is left of the message
    // after the id.
    registry->setDefaultPreset(m_messageReader);
    return nullptr;
}

// This handler and the two after it read only the listener id, and the registry works on presets
// that it already holds.
CErrorTrace* CParamInterfaceBase::onActivateDefaultPreset() {
    CAudioParamRegistry* registry = nullptr;
    if (CErrorTrace* e = readRegistry(&registry)) return QEL_PASS_OBJ(e, getFullName());
    registry->activateDefaultPreset();
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onExchangeShadowPreset() {
    CAudioParamRegistry* registry = nullptr;
    if (CErrorTrace* e = readRegistry(&registry)) return QEL_PASS_OBJ(e, getFullName());
    registry->exchangeShadowPreset();
    return nullptr;
}

CErrorTrace* CParamInterfaceBase::onUpdateShadowPreset() {
    CAudioParamRegistry* registry = nullptr;
    if (CErrorTrace* e = readRegistry(&registry)) return QEL_PASS_OBJ(e, getFullName());
    registry->updateShadowPreset();
    return nullptr;
}

// ---------------------------------------------------------------------------

void CParamInterfaceBase::registerHandlers(CClassInfo* info) {
    // Binds each message name to its handler. The names are part of the protocol with the editors,
    // so a rename here has to be made on the sending side as well.
    CObject::registerHandlers(info);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "create-undo-data", onCreateUndoData);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "remove-undo-data", onRemoveUndoData);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "submit-undo-data", onSubmitUndoData);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "request-undo-history", onRequestUndoHistory);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "set-undo-history-pos", onSetUndoHistoryPos);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "listen-param", onListenParam);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "unlisten-param", onUnlistenParam);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "change-param", onChangeParam);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "reset-param", onResetParam);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "listen-registry", onListenRegistry);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "unlisten-registry", onUnlistenRegistry);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "set-current-program", onSetCurrentProgram);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "rename-preset", onRenamePreset);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "activate-factory-preset", onActivateFactoryPreset);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "activate-preset", onActivatePreset);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "request-preset", onRequestPreset);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "request-bank", onRequestBank);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "set-default-preset", onSetDefaultPreset);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "activate-default-preset", onActivateDefaultPreset);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "exchange-shadow-preset", onExchangeShadowPreset);
    QEL_BIND_EVENT(info, CParamInterfaceBase, "update-shadow-preset", onUpdateShadowPreset);
}

}  // namespace qel

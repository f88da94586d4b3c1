/*
 * Holds the process-wide map from class id to creator and the list of class records.
 * registerClassTable makes a record, lets the registrar bind its handlers, then registers the
 * creator under the id; findCreator looks the pair up afterwards. The code here takes no lock, so
 * registration has to finish before other threads look ids up.
 */
#include "Core/CClassRegistry.h"

#include "Core/CAttrDoubler.h"
#include "Core/CEventBridge.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimerQueued.h"

namespace qel {

namespace {

// Process-wide, filled at start-up and kept until unload.
CStringMap<CCreatorEntry>& creatorMap() {
    // From the pools: the memory goes back to the system at unload.
    static CStringMap<CCreatorEntry>* map = poolNew<CStringMap<CCreatorEntry>>();
    return *map;
}

// Holds each record that create() makes, including the default one, which getDefault() does not
// enter in the creator map.
CPtrList<CClassInfo>& classInfoList() {
    static CPtrList<CClassInfo>* list = poolNew<CPtrList<CClassInfo>>();
    return *list;
}

const CClassIdEntry kCoreClassTable[] = {
    {"core:attr-doubler", createObjectOf<CAttrDoubler>, CAttrDoubler::registerHandlers},
    {"core:object", createObjectOf<CObject>, CObject::registerHandlers},
    {"core:shared-attribute", createObjectOf<CSharedAttribute>, CSharedAttribute::registerHandlers},
    {"core:timer", createObjectOf<CTimerQueued>, CTimerQueued::registerHandlers},
    // The interface thread's bridge host; its class lives with the event service.
    {"ui:ui-event-bridge", createObjectOf<CStdEventBridge>, CObject::registerHandlers},
    {"", nullptr, nullptr},
};

}  // namespace

CClassInfo* CClassInfo::create() {
    CClassInfo* info = poolNew<CClassInfo>();
    classInfoList().add(info);
    return info;
}

// The first call creates and binds the record; later calls return the same one. It is separate
// from the record of "core:object", so a binding added to one does not show in the other.
CClassInfo* CClassInfo::getDefault() {
    static CClassInfo* info = [] {
        CClassInfo* i = create();
        CObject::registerHandlers(i);
        return i;
    }();
    return info;
}

void CClassInfo::bindAttr(const CString& name, AttrHandler handler) {
    attrHandlers.findOrInsert(name)->value = handler;
}

void CClassInfo::bindEvent(const CString& name, EventHandler handler) {
    CEventHandlerEntry& e = eventHandlers.findOrInsert(name)->value;
    // The entry may already hold the other form from a base registrar, so all three fields are
    // set; a takesAttrs left true would not match the function that is set.
    e.handler = handler;
    e.handlerAttrs = nullptr;
    e.takesAttrs = false;
}

void CClassInfo::bindEventAttrs(const CString& name, EventHandlerAttrs handler) {
    CEventHandlerEntry& e = eventHandlers.findOrInsert(name)->value;
    e.handler = nullptr;
    e.handlerAttrs = handler;
    e.takesAttrs = true;
}

const CCreatorEntry* findCreator(const CString& classId) { return creatorMap().get(classId); }

CErrorTrace* CObject::registerCreator(const CString& classId, ObjectCreator creator, CClassInfo* info) {
    bool inserted = false;
    auto* node = creatorMap().findOrInsert(classId, &inserted);
    // A duplicate changes nothing in the map: the existing entry keeps its creator and record.
    if (!inserted)
        return QEL_ERROR("@qelstr_CObject_registerCreator_Duplicate Creator for '%1' has already been registered.",
                         classId);
    node->value.creator = creator;
    node->value.info = info;
    return nullptr;
}

CErrorTrace* registerClassTable(const CClassIdEntry* table) {
    for (const CClassIdEntry* e = table; e->creator; ++e) {
        CClassInfo* info = CClassInfo::create();
        if (e->registrar) e->registrar(info);
        CErrorTrace* err = CObject::registerCreator(e->classId, e->creator, info);
        if (err) return QEL_PASS(err);
    }
    return nullptr;
}

const CClassIdEntry* coreClassTable() { return kCoreClassTable; }

}  // namespace qel

// Class ids: every id names a creator and a class information record that
// binds attribute and event names to the class's handler operations. Filled
// once at start-up, before any description is read; read without locks after.
#pragma once

#include <cstdint>

#include "Core/CAttrMap.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CObject;

using EventHandler = CErrorTrace* (*)(CObject* object);
using EventHandlerAttrs = CErrorTrace* (*)(CObject* object, CAttrMap* attrs);

// Exactly one of the two functions is set, matching takesAttrs.
struct CEventHandlerEntry {
    EventHandler handler = nullptr;
    EventHandlerAttrs handlerAttrs = nullptr;
    bool takesAttrs = false;
};

using AttrHandlerMap = CStringMap<AttrHandler>;
using EventHandlerMap = CStringMap<CEventHandlerEntry>;

class CClassInfo {
public:
    // A new record with empty maps, kept in the process-wide list until unload.
    static CClassInfo* create();
    // The record of plain objects and roots (bindings of CObject::registerHandlers).
    static CClassInfo* getDefault();

    // A later binding of the same name replaces the earlier one, so a derived
    // registrar that runs after its base's overrides it.
    void bindAttr(const CString& name, AttrHandler handler);
    void bindEvent(const CString& name, EventHandler handler);
    void bindEventAttrs(const CString& name, EventHandlerAttrs handler);

    AttrHandlerMap attrHandlers;
    EventHandlerMap eventHandlers;
};

// Returns a new object from the pools (or null).
using ObjectCreator = CObject* (*)();
// Fills a class's record; calls its base class's registrar first.
using HandlerRegistrar = void (*)(CClassInfo* info);

struct CCreatorEntry {
    ObjectCreator creator = nullptr;
    CClassInfo* info = nullptr;
};

// One class-id table entry; a table ends with an entry whose creator is null.
struct CClassIdEntry {
    const char* classId;
    ObjectCreator creator;
    HandlerRegistrar registrar;
};

// The registered entry of a class id, or null.
const CCreatorEntry* findCreator(const CString& classId);

// For each entry in order: a new record, the registrar, then
// CObject::registerCreator. The first error ends the table and is returned.
[[nodiscard]] CErrorTrace* registerClassTable(const CClassIdEntry* table);

// The framework's own class ids ("core:attr-doubler", "core:object",
// "core:shared-attribute", "core:timer", "ui:ui-event-bridge").
const CClassIdEntry* coreClassTable();

// Creator of a class T from the pools.
template <class T>
CObject* createObjectOf() {
    return new T();
}

}  // namespace qel

// Adapters from a registered handler to a class's operation; an error gets the
// location line of the adapter's file. (QEL_PASS evaluates its argument twice:
// the call's result is taken first.)
#define QEL_BIND_ATTR(info, Class, attrName, method)                                                \
    (info)->bindAttr(attrName, [](::qel::CObject* o, ::qel::CAttrValue* v) -> ::qel::CErrorTrace* { \
        ::qel::CErrorTrace* e = static_cast<Class*>(o)->method(v);                                  \
        return QEL_PASS(e);                                                                         \
    })
// The same for an operation that takes no argument.
#define QEL_BIND_ATTR_CALL(info, Class, attrName, method)                                         \
    (info)->bindAttr(attrName, [](::qel::CObject* o, ::qel::CAttrValue*) -> ::qel::CErrorTrace* { \
        ::qel::CErrorTrace* e = static_cast<Class*>(o)->method();                                 \
        return QEL_PASS(e);                                                                       \
    })
#define QEL_BIND_EVENT(info, Class, eventName, method)                          \
    (info)->bindEvent(eventName, [](::qel::CObject* o) -> ::qel::CErrorTrace* { \
        ::qel::CErrorTrace* e = static_cast<Class*>(o)->method();               \
        return QEL_PASS(e);                                                     \
    })
#define QEL_BIND_EVENT_ATTRS(info, Class, eventName, method)                                             \
    (info)->bindEventAttrs(eventName, [](::qel::CObject* o, ::qel::CAttrMap* a) -> ::qel::CErrorTrace* { \
        ::qel::CErrorTrace* e = static_cast<Class*>(o)->method(a);                                       \
        return QEL_PASS(e);                                                                              \
    })

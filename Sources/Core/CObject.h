// The node of every object tree: a named object with typed attributes, owned
// children, run-time templates, paths, attribute links and class handlers.
//
// Life cycle: construct (by the class id's creator), addChild (or initRoot),
// then init, createChilds, initChilds; destroy at the end. States: 0 created,
// 1 attributes applied, 2 children being created, 3 initialised, 4 loaded by
// the description reader. A tree is used by one thread at a time.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrMap.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CNotifyServer.h"
#include "Core/CObjectDesc.h"
#include "Core/CString.h"
#include "platform/Thread.h"

namespace qel {

class CNotifyServer;

// Carries events to the thread that owns a subtree.
class CObjectEventBridge : public CCheckedObject {
public:
    // Queues a copy of the attributes; later, on the bridge's own thread,
    // hands them to the object that hosts the bridge.
    [[nodiscard]] virtual CErrorTrace* postEvent(const CAttrMap& attrs) = 0;
};

class CObject : public CCheckedObject {
public:
    CObject();
    // Frees what the object owns except its children (destroy does those first).
    ~CObject() override;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // --- life cycle (subclasses call the base first)
    // Applies the template's attributes, then the creation attributes; state 1.
    [[nodiscard]] virtual CErrorTrace* init();
    // Runs the deferred handlers; state 2; builds the template's children.
    [[nodiscard]] virtual CErrorTrace* createChilds();
    // Fixes the read-only flag; state 3.
    [[nodiscard]] virtual CErrorTrace* initChilds();
    // An error aborts addChild (the child stays in the tree).
    [[nodiscard]] virtual CErrorTrace* onChildAdded(CObject* child);
    // Forgets a child without destroying it.
    virtual void removeChild(CObject* child);
    // Drops every event registration and attribute link of the object.
    virtual void detachAll();
    virtual void removeFromOwner();
    // A followed object's attribute changed: assigns it here under `name`.
    [[nodiscard]] virtual CErrorTrace* onAttrChange(CObject* source, const CString& name, const CAttrValue& value);
    // Handler of "release-child-bridged": destroys the object named by "sender".
    [[nodiscard]] virtual CErrorTrace* onReleaseChildBridged(CAttrMap* attrs);

    // --- structure
    // Makes a freshly constructed object a root; `server` may be null (the
    // shared tree) and is owned by the root from here on.
    void initRoot(CNotifyServer* server);
    // Creates, names and appends one child (not initialised).
    [[nodiscard]] CErrorTrace* addChild(CObject** child, const CString& tag, const CString& name, bool useTemplate);
    // Stamps out a child of class T and runs its life cycle. `creationAttrs`
    // are applied by init; `assignments` at once. Both are the caller's.
    template <class T>
    [[nodiscard]] CErrorTrace* createChild(T** child, const CString& tag, const CString& name, bool useTemplate,
                                           const CAttrMap* creationAttrs = nullptr,
                                           const CAttrMap* assignments = nullptr);
    // Destroys the object and its subtree, holding the main-thread lock.
    void destroy();
    // Asks the owner to destroy this object later, through the nearest bridge.
    void releaseChildBridged();
    // A run-time template of that name held here, by an owner or by the shared root.
    bool hasTemplate(const CString& name) const;
    CObject* findTemplateHolder(const CString& name) const;

    CString getFullName() const;
    // Counts every change of the structure of any object tree (an object
    // added, removed or destroyed, a root or the shared root set, an event
    // bridge set): a path
    // resolved at one count designates the same object while it stays. Any
    // thread.
    static uint64_t treeGeneration();
    // Counts the assignments to the object's attributes.
    uint32_t getAttrVersion() const { return m_attrVersion; }
    // Writes `line` to the log, followed by " // " and the full name when
    // the object has one.
    void logWithName(const CString& line) const;
    // The same as a trace line (logTrace).
    void traceWithName(const CString& line) const;
    CString getName() const;
    bool isDescendantOf(const CString& fullName) const;
    bool isSameOrDescendantOf(const CString& fullName) const;
    int32_t getTreeId() const;

    CObject* getOwner() const { return m_owner; }
    CObject* getRoot() const { return m_root; }
    int32_t getChildCount() const { return m_children.count(); }
    CObject* getChild(int32_t i) const { return m_children[i]; }
    int32_t getState() const { return m_state; }
    void setState(int32_t state) { m_state = state; }
    bool isReadOnly() const { return m_readOnly; }
    const CString& getClassTag() const { return m_classTag; }
    int32_t getObjectNumber() const { return m_objectNumber; }
    CNotifyServer* getEventServer() const { return m_eventServer; }
    CObject* getTemplateOrigin() const { return m_templateOrigin; }
    const CXMLTemplate* getTemplateRecord() const { return m_template; }
    const CStringMap<CObject*>& getTemplates() const { return m_templates; }
    const CAttrMap& getAttrs() const { return m_attrs; }

    // --- paths
    CObject* findChild(const CString& name) const;
    CObject* findObject(const CString& path) const;
    // The full name the path designates, whether the object exists or not.
    CString resolveName(const CString& path) const;
    template <class T>
    [[nodiscard]] CErrorTrace* findObjectChecked(T** out, const CString& path) const;
    template <class T>
    [[nodiscard]] CErrorTrace* findObjectByAttr(T** out, const CString& attrName, bool required) const;

    // --- attributes
    bool hasAttr(const CString& name) const { return m_attrs.has(name); }
    CAttrValue* findAttr(const CString& name) const { return m_attrs.find(name); }
    bool getAttrBool(const CString& name) const;
    int32_t getAttrInt(const CString& name) const;
    double getAttrDouble(const CString& name) const;
    CString getAttrString(const CString& name) const;
    void* getAttrPointer(const CString& name) const;

    // Setters do nothing on a read-only object or with an empty name; then the
    // handler runs (now or deferred) and the attribute's followers are told.
    [[nodiscard]] CErrorTrace* setAttrInt(const CString& name, int32_t value, bool runNow);
    [[nodiscard]] CErrorTrace* setAttrDouble(const CString& name, double value, bool runNow);
    [[nodiscard]] CErrorTrace* setAttrPointer(const CString& name, void* value, bool runNow);
    // Text from descriptions and code: brace expressions are expanded.
    [[nodiscard]] CErrorTrace* setAttribute(const CString& name, const CString& text, bool runNow);
    // Text from outside (files, presets, other instances, the clipboard):
    // stored as it is, never expanded.
    [[nodiscard]] CErrorTrace* setAttributeLiteral(const CString& name, const CString& text, bool runNow);
    // A copy of another value; a text value is expanded unless `literal`.
    [[nodiscard]] CErrorTrace* setAttributeValue(const CString& name, const CAttrValue& value, bool runNow,
                                                 bool literal = false);
    // setAttributeValue for every entry in name order (handlers deferred),
    // then, with runDeferred, the deferred handlers.
    [[nodiscard]] CErrorTrace* applyAttrMap(const CAttrMap& map, bool runDeferred, bool literal = false);
    [[nodiscard]] CErrorTrace* runQueuedAttrHandlers();
    // Copies and follows the attributes of a scheme object ("name" or
    // "name attr attr=target ...").
    [[nodiscard]] CErrorTrace* processSchemeAttribute(const CString& text, bool runNow);
    // The text with its brace expressions expanded, as setAttribute stores it.
    [[nodiscard]] CErrorTrace* expandText(const CString& ownName, const CString& text, CString& out);

    // Links (read by tests and the event service).
    bool isWatching(const CObject* source) const;
    bool isWatchedBy(const CObject* watcher) const;

    // --- events
    // Runs the class's handler of the event on this object ("Unknown event").
    [[nodiscard]] CErrorTrace* runEvent(const CString& name, CAttrMap* attrs);
    [[nodiscard]] CErrorTrace* runEvent(const CString& name);
    // Listens to `event` of the object whose full name is `sender` (it need
    // not exist yet) with this class's handler `handlerName`. An unknown
    // handler is logged and nothing is registered; an existing registration
    // for the same sender and event stays as it is.
    void listenObject(const CString& sender, const CString& event, const CString& handlerName);
    void unlistenObject(const CString& sender, const CString& event);
    // Sends the event from this object to its listeners ("sender" and
    // "event-name" are set in `attrs`). With postedOnly, even listeners on
    // this thread get it later through their bridge. A tree without an event
    // server sends nothing. On failure `sender` (when given) receives this
    // object's full name as the send began: a listener may have destroyed
    // the object since.
    [[nodiscard]] CErrorTrace* sendEvent(const CString& name, CAttrMap* attrs, bool postedOnly,
                                         CString* sender = nullptr);
    [[nodiscard]] CErrorTrace* sendEvent(const CString& name, bool postedOnly);
    // Runs the event on this object later, on the thread of its bridge host.
    void postListenerEvent(const CString& sender, const CString& event, CAttrMap* attrs);
    // This object or the nearest owner that hosts an event bridge, or null.
    CObject* findEventBridge() const;
    CObjectEventBridge* getEventBridge() const { return m_eventBridge; }
    // The thread the bridge delivers on: one thread, or
    // platform::kMainThreadRole for whichever thread holds the main-thread lock.
    platform::ThreadHandle getBridgeThread() const { return m_bridgeThread; }
    // Makes this object the bridge host of its subtree (bridge owned here);
    // counts as a tree change.
    void setEventBridge(CObjectEventBridge* bridge, platform::ThreadHandle thread);

    // --- compiled descriptions
    // Reads the named description into this object (a root or a tree member).
    [[nodiscard]] CErrorTrace* loadXMLData(const CString& resourceName, bool runLifeCycle);
    // The same from bytes; `borrowed` bytes must outlive every template made
    // from them (embedded data), others are copied where needed.
    [[nodiscard]] CErrorTrace* loadXMLDataFromMemory(const uint8_t* data, uint32_t size, bool borrowed,
                                                     bool runLifeCycle, const CString& nameForLog = CString::empty());
    // Reads one element at the cursor onto `object` and advances past it.
    [[nodiscard]] static CErrorTrace* buildFromDescription(CObject* object, CXMLCursor& cursor, CXMLStringTable* table,
                                                           bool borrowed, bool runLifeCycle, bool hasClassIndex,
                                                           bool skipAttributes, bool skipChildren);

    // --- class registry
    [[nodiscard]] static CErrorTrace* registerCreator(const CString& classId, ObjectCreator creator, CClassInfo* info);
    // Binds "release-child-bridged".
    static void registerHandlers(CClassInfo* info);

    // The shared root object ("shared::" paths), or null. Set by the application.
    static CObject* getSharedRoot();
    static void setSharedRoot(CObject* root);

protected:
    [[nodiscard]] CErrorTrace* runAttrHandler(const CString& name, CAttrValue* value, bool runNow);
    [[nodiscard]] CErrorTrace* notifyWatchers(const CString& name, const CAttrValue& value);

private:
    [[nodiscard]] static CErrorTrace* buildElement(CObject* object, CXMLCursor& cursor, CXMLStringTable* table,
                                                   bool borrowed, bool runLifeCycle, bool hasClassIndex,
                                                   bool skipAttributes, bool skipChildren, int32_t depth);
    [[nodiscard]] CErrorTrace* readTemplateBody(bool attributesPhase);
    [[nodiscard]] CErrorTrace* storeText(const CString& name, const CString& text, bool runNow, bool literal);
    [[nodiscard]] CErrorTrace* afterAssign(const CString& name, CAttrValue* value, bool runNow);
    void setFullName(const CString& fullName);
    CString resolveReference(const CString& ownName, const CString& ref, const CString& def);
    CString resolveLink(const CString& ownName, const CString& rest);
    CObject* findChildUpwards(const CString& name) const;
    void addWatcher(CObject* watcher, const CString& sourceAttr, const CString& targetAttr, bool mapAttr);
    static void destroyObject(CObject* object);  // null: nothing
    [[nodiscard]] static CErrorTrace* createChildFinish(CObject* child, const CAttrMap* creationAttrs,
                                                        const CAttrMap* assignments);
    [[nodiscard]] static CErrorTrace* invalidClassError(const CString& tag, const CString& name, CObject* self);
    [[nodiscard]] static CErrorTrace* noTemplateError(const CString& tag, CObject* self);
    [[nodiscard]] static CErrorTrace* findError(int kind, const CString& a1, const CString& a2, const CString& a3,
                                                CObject* self);

    using WatchMap = CStringMap<CString>;  // source attribute -> target attribute

    const AttrHandlerMap* m_attrHandlers = nullptr;
    CAttrMap m_attrs;
    CAttrValue* m_deferred = nullptr;
    CPtrList<CObject> m_children;
    CObjectEventBridge* m_eventBridge = nullptr;
    const EventHandlerMap* m_eventHandlers = nullptr;
    int32_t m_state = 0;
    bool m_readOnly = false;
    CXMLTemplate* m_template = nullptr;
    const CAttrMap* m_creationAttrs = nullptr;
    CObject* m_templateOrigin = nullptr;
    CStringMap<CAutoPtr<CIntMap<CObject*>>> m_childNames;
    CStringMap<CAutoPtr<CStringMap<CEventHandlerEntry>>> m_listenedEvents;
    CNotifyServer* m_eventServer = nullptr;
    CObject* m_owner = nullptr;
    CObject* m_root = nullptr;
    int32_t m_objectNumber = -1;
    CString m_classTag;
    CStringMap<CObject*> m_templates;
    platform::ThreadHandle m_bridgeThread = 0;
    bool m_forwardsEvents = true;
    CIntMap<CAutoPtr<WatchMap>, uintptr_t> m_attrWatchers;
    CIntMap<CObject*, uintptr_t> m_watched;
    // The "full-name" value, kept by setFullName (map nodes never move).
    CAttrValue* m_fullName = nullptr;
    // The channel of the object's sends in its tree's event server.
    CEventChannelCache m_sendChannel;
    uint32_t m_attrVersion = 0;
    // The child's place in its owner's name map.
    CString m_nameBase;
    int32_t m_nameIndex = 0;
};

// --- template members

template <class T>
CErrorTrace* CObject::createChild(T** child, const CString& tag, const CString& name, bool useTemplate,
                                  const CAttrMap* creationAttrs, const CAttrMap* assignments) {
    if (useTemplate && !hasTemplate(tag)) return noTemplateError(tag, this);
    CObject* c = nullptr;
    CErrorTrace* e = addChild(&c, tag, name, true);
    if (e) {
        destroyObject(c);
        return QEL_PASS_OBJ(e, getFullName());
    }
    T* typed = c ? dynamic_cast<T*>(c) : nullptr;
    if (!typed) {
        destroyObject(c);
        return invalidClassError(tag, name, this);
    }
    e = createChildFinish(c, creationAttrs, assignments);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    *child = typed;
    return nullptr;
}

template <class T>
CErrorTrace* CObject::findObjectChecked(T** out, const CString& path) const {
    CObject* o = findObject(path);
    if (!o) return findError(0, path, resolveName(path), CString::empty(), const_cast<CObject*>(this));
    T* typed = dynamic_cast<T*>(o);
    if (!typed) return findError(1, path, resolveName(path), CString::empty(), const_cast<CObject*>(this));
    *out = typed;
    return nullptr;
}

template <class T>
CErrorTrace* CObject::findObjectByAttr(T** out, const CString& attrName, bool required) const {
    CString path = getAttrString(attrName);
    if (path.isEmpty()) {
        *out = nullptr;
        if (required) return findError(4, attrName, CString::empty(), CString::empty(), const_cast<CObject*>(this));
        return nullptr;
    }
    CObject* o = findObject(path);
    if (!o) return findError(2, attrName, path, resolveName(path), const_cast<CObject*>(this));
    T* typed = dynamic_cast<T*>(o);
    if (!typed) return findError(3, attrName, path, resolveName(path), const_cast<CObject*>(this));
    *out = typed;
    return nullptr;
}

}  // namespace qel

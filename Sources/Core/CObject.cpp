/*
 * Implements the objects of a named tree: their creation and teardown, path lookup, attributes,
 * attribute links, events, and building from compiled descriptions. An object passes through init,
 * createChilds and initChilds in that order; handlers of attributes set during the build are
 * queued and run at the start of createChilds. Storing an attribute goes through afterAssign,
 * which runs or queues the handler and then passes the value to watching objects. Objects share
 * their root's event server and address each other by dotted full names. A process-wide generation
 * counter moves whenever a tree changes shape, so that kept lookups can be recognised as stale.
 */
#include "Core/CObject.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "Core/CNotifyServer.h"
#include "platform/MainLoop.h"

namespace qel {

namespace {

// Expansion stops with an error past these bounds: a replacement text that
// brings its own expression back would otherwise loop for ever.
constexpr int32_t kMaxExpandPasses = 1024;
// Counted in characters, 1048576 of them. The check comes after a replacement is inserted, so a
// text may pass the bound once before expansion stops.
constexpr int32_t kMaxExpandLength = 1 << 20;
// Deeper element nesting than this is treated as a damaged description.
constexpr int32_t kMaxDescDepth = 512;

const char* kDamaged = "@qelstr_CObject_buildFromDescription_Damaged Damaged object description (%1 at byte %2).";

// Set through setSharedRoot and not owned here. While it is null, initChilds makes the objects it
// finishes read-only, and "shared::" paths resolve to nothing.
CObject* gSharedRoot = nullptr;

// One counter for all trees of the process, so a change in one tree also makes lookups kept for
// another look stale. That costs a repeated lookup, not a wrong result.
std::atomic<uint64_t> gTreeGeneration{1};

// Must follow each change that can alter the result of a tree lookup: adding or removing an
// object, moving an event bridge, replacing the shared root. Relaxed order makes the count itself
// atomic but publishes no other data.
void treeChanged() { gTreeGeneration.fetch_add(1, std::memory_order_relaxed); }

// Attribute notifications in progress on this thread; a notification of the
// same object and attribute inside one of them is dropped (cyclic links).
struct CNotifyFrame {
    // Both pointers refer to data of the notifyWatchers call that owns the frame. The frame lives
    // on that call's stack and must be unlinked before the call returns.
    const CObject* object;
    const CString* name;
    CNotifyFrame* prev;
};
// Static TLS: a new thread's first touch allocates nothing, also in a loaded module.
[[gnu::tls_model("initial-exec")]] thread_local CNotifyFrame* tNotifyTop = nullptr;

// First node whose key is above `key`.
template <class Map>
typename Map::Node* firstAbove(const Map& map, uintptr_t key) {
    // Goes down the search tree and remembers the last node where it turned left. With keys 10, 20
    // and 30 and `key` 20 the result is 30, and it is the same when 20 has been removed meanwhile,
    // which lets a loop continue after its current node is gone. Null means no higher key.
    typename Map::Node* n = map.root();
    typename Map::Node* best = nullptr;
    while (n) {
        if (n->key > key) {
            best = n;
            n = static_cast<typename Map::Node*>(n->left);
        } else {
            n = static_cast<typename Map::Node*>(n->right);
        }
    }
    return best;
}

int32_t findLastChar(const CString& s, uint32_t c) {
    for (int32_t i = s.length() - 1; i >= 0; --i)
        if (s.at(i) == c) return i;
    return -1;
}

// Compares the prefix byte by byte with character codes, so the prefix has to be plain ASCII. A
// text shorter than the prefix does not match.
bool startsWith(const CString& s, const char* prefix) {
    int32_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= s.length() || s.at(i) != static_cast<uint8_t>(prefix[i])) return false;
    return true;
}

CString withObject(const CString& line, const CString& objectName) {
    CString text = line;
    if (!objectName.isEmpty()) {
        text.appendC(" // ");
        text.append(objectName);
    }
    // Converted to UTF-8 because the callers pass c8() of the result on. The temporary string
    // lives until the end of that full expression, so the pointer holds for the duration of the
    // log call.
    return text.toUtf8();
}

void logWithObject(const CString& line, const CString& objectName) { logLine(withObject(line, objectName).c8()); }

void traceWithObject(const CString& line, const CString& objectName) { logTrace(withObject(line, objectName).c8()); }

}  // namespace

// Calls getFullName() on this object, so it may be used only while the object is alive. sendEvent
// therefore passes a name copied beforehand.
#define QEL_PASS_THIS(e) QEL_PASS_OBJ((e), getFullName())
// A new trace located here, naming this object.
#define QEL_ERROR_THIS(message, ...) QEL_ERROR_OBJ(getFullName(), message, ##__VA_ARGS__)

// ---------------------------------------------------------------------------
// Construction and life cycle

CObject::CObject() = default;

CObject::~CObject() {
    treeChanged();
    // The server belongs to the object without an owner; the others only share the pointer.
    // removeChild leaves the child's m_owner set, and that is what keeps a destroyed child from
    // deleting the server of its whole tree.
    if (!m_owner && m_eventServer) delete m_eventServer;
    delete m_eventBridge;
    delete m_template;
}

// Makes this object the top of a tree and hands it the server, which its destructor deletes. Null
// is allowed: the tree then has no events and its object number is -1. The handler tables are
// those of the default class info.
void CObject::initRoot(CNotifyServer* server) {
    CClassInfo* info = CClassInfo::getDefault();
    m_owner = nullptr;
    m_root = this;
    m_templateOrigin = nullptr;
    m_creationAttrs = nullptr;
    m_attrHandlers = &info->attrHandlers;
    m_eventHandlers = &info->eventHandlers;
    m_eventServer = server;
    m_sendChannel = CEventChannelCache{};
    m_objectNumber = server ? server->nextObjectNumber() : -1;
    treeChanged();
}

// The body is read twice, each time from its start. The first phase takes the attributes and stops
// before the children; the second skips the attributes and builds the children. The life cycle is
// not run from here, since both phases are themselves steps of this object's life cycle.
CErrorTrace* CObject::readTemplateBody(bool attributesPhase) {
    const CXMLTemplate* t = m_templateOrigin->m_template;
    CXMLCursor cursor(t->body(), t->length());
    // A body is an ordinary element; a nested template body here would stamp
    // itself again from createChilds.
    CXMLCursor peek = cursor;
    // An element kind of 0 is an ordinary element and anything else a template body. The look
    // ahead uses a copy of the cursor, so buildElement still starts at the class index.
    uint8_t kind = 0;
    uint32_t classIndex = 0;
    if (!peek.readU32(classIndex) || !peek.readU8(kind) || kind != 0)
        return QEL_ERROR_THIS(kDamaged, "template body", "0");
    return buildElement(this, cursor, t->table(), t->isBorrowed(), false, true, !attributesPhase, attributesPhase, 0);
}

// The template's attributes are stored first and the creation attributes after them, so a creation
// attribute wins over one of the same name in the template. Handlers are only queued here; they
// run in createChilds, when both sets are complete.
CErrorTrace* CObject::init() {
    if (m_templateOrigin && m_templateOrigin->m_template) {
        CErrorTrace* e = readTemplateBody(true);
        if (e) return QEL_PASS_THIS(e);
    }
    if (m_creationAttrs) {
        CErrorTrace* e = applyAttrMap(*m_creationAttrs, false);
        if (e) return QEL_PASS_THIS(e);
    }
    m_state = 1;
    return nullptr;
}

CErrorTrace* CObject::createChilds() {
    // Runs before the template's children are built, so handlers see the full attribute set but
    // none of those children, and the children can already use what the handlers set up.
    CErrorTrace* e = runQueuedAttrHandlers();
    if (e) return QEL_PASS_THIS(e);
    m_state = 2;
    if (m_templateOrigin && m_templateOrigin->m_template) {
        e = readTemplateBody(false);
        if (e) return QEL_PASS_THIS(e);
    }
    return nullptr;
}

CErrorTrace* CObject::initChilds() {
    // Objects finished before a shared root is set become read-only, those finished later stay
    // writable. This has to be the last build step: from here on addChild fails and the attribute
    // setters return without storing.
    m_readOnly = getSharedRoot() == nullptr;
    m_state = 3;
    return nullptr;
}

CErrorTrace* CObject::onChildAdded(CObject*) { return nullptr; }

// Only unlinks the child; it neither deletes it nor clears its m_owner. Works from the child's
// name data, so the child must still be intact.
void CObject::removeChild(CObject* child) {
    int32_t i = m_children.indexOf(child);
    if (i >= 0) m_children.CPtrArray::removeAt(i);
    if (CAutoPtr<CIntMap<CObject*>>* names = m_childNames.get(child->m_nameBase)) {
        CIntMap<CObject*>* map = names->get();
        CIntMap<CObject*>::Node* n = map ? map->find(child->m_nameIndex) : nullptr;
        // The entry is dropped only if it still points at this child. An emptied index map goes
        // too, so that the next child of that base name starts with an empty set of indexes.
        if (n && n->value == child) map->remove(n);
        if (!map || map->isEmpty()) m_childNames.remove(child->m_nameBase);
    }
    if (child->m_template) {
        CStringMap<CObject*>::Node* t = m_templates.find(child->getName());
        if (t && t->value == child) m_templates.remove(t);
    }
    treeChanged();
}

// Cuts the event registrations and the attribute links in both directions. It must run before the
// object is freed, because the event server and the linked objects hold plain pointers to it.
void CObject::detachAll() {
    if (m_eventServer) {
        for (auto& sender : m_listenedEvents) {
            if (!sender.value) continue;
            for (auto& event : *sender.value) m_eventServer->removeListener(this, sender.key, event.key);
        }
    }
    m_listenedEvents.clear();
    for (auto& n : m_watched) {
        CObject* source = n.value;
        // The maps are keyed by object address. Each link is recorded at both ends, so the other
        // object's entry has to go here, or it would later use a pointer to freed memory.
        source->m_attrWatchers.remove(reinterpret_cast<uintptr_t>(this));
    }
    m_watched.clear();
    for (auto& n : m_attrWatchers) {
        CObject* watcher = reinterpret_cast<CObject*>(n.key);
        watcher->m_watched.remove(reinterpret_cast<uintptr_t>(this));
    }
    m_attrWatchers.clear();
}

void CObject::removeFromOwner() {
    if (m_owner) m_owner->removeChild(this);
}

// Frees the object, so neither it nor any of its descendants may be touched after the call. Links
// and registrations are cut first, then the children go, then the object leaves its owner.
void CObject::destroy() {
    // Ticks and bridged events run under the main-thread lock: none of them
    // meets a tree half destroyed.
    platform::CMainThreadGuard role;
    detachAll();
    const int32_t n = m_children.count();
    if (n > 0) {
        // Each child removes itself from m_children while it is destroyed, so the loop walks a
        // copy. It goes from last to first, which means later children disappear before the
        // earlier ones they may have been built upon.
        CPtrArray copy;
        copy.setCapacity(n);
        for (int32_t i = 0; i < n; ++i) copy.add(m_children[i]);
        for (int32_t i = n - 1; i >= 0; --i) static_cast<CObject*>(copy[i])->destroy();
    }
    removeFromOwner();
    delete this;
}

// ---------------------------------------------------------------------------
// Structure

CObject* CObject::findTemplateHolder(const CString& name) const {
    // The nearest holder wins: a template kept by this object hides one of the same name further
    // up, and the shared root is asked last.
    for (const CObject* o = this; o; o = o->m_owner) {
        if (CObject* const* h = o->m_templates.get(name)) return *h;
    }
    if (gSharedRoot) {
        if (CObject* const* h = gSharedRoot->m_templates.get(name)) return *h;
    }
    return nullptr;
}

bool CObject::hasTemplate(const CString& name) const { return findTemplateHolder(name) != nullptr; }

void CObject::setFullName(const CString& fullName) {
    // The pointer to the value is kept so that getFullName needs no lookup by name. The name is
    // written directly, without running a handler or notifying watchers.
    m_fullName = m_attrs.findOrAdd("full-name");
    m_fullName->setString(fullName);
}

// Creates the child, names it and links it, but does not run its life cycle. That is left to
// createChildFinish or buildElement, which may set attributes in between.
CErrorTrace* CObject::addChild(CObject** child, const CString& tag, const CString& name, bool useTemplate) {
    *child = nullptr;
    if (m_readOnly) return QEL_ERROR_THIS("@qelstr_CObject_addChild_ReadOnly Error adding child to read-only object.");

    // When a template is found under the tag, the template's class id selects the creator, while
    // m_classTag keeps the tag that was asked for. The holder is remembered as the origin whose
    // body init and createChilds read.
    CString classId = tag;
    CObject* origin = nullptr;
    if (useTemplate) {
        CObject* holder = findTemplateHolder(tag);
        if (holder && holder->m_template) {
            classId = holder->m_template->classId();
            origin = holder;
        }
    }

    CObject* c = nullptr;
    if (const CCreatorEntry* entry = findCreator(classId)) {
        c = entry->creator();
        if (!c)
            return QEL_ERROR_THIS("@qelstr_CObject_addChild_NoObject The creator of '%1' returned no object.", classId);
        c->m_attrHandlers = &entry->info->attrHandlers;
        c->m_eventHandlers = &entry->info->eventHandlers;
        c->m_deferred = nullptr;
    } else {
        // A class id without a creator is not an error: the child becomes a plain CObject with the
        // default handlers. A trace line tells of it, except for the tags "template" and
        // "content".
        c = new CObject();
        CClassInfo* info = CClassInfo::getDefault();
        c->m_attrHandlers = &info->attrHandlers;
        c->m_eventHandlers = &info->eventHandlers;
        if (!tag.equals("template") && !tag.equals("content")) {
            CString line = "Creating CObject '";
            line.append(name);
            line.appendC("' (tag '");
            line.append(classId);
            line.appendC("')");
            traceWithObject(line, getFullName());
        }
    }
    c->m_templateOrigin = origin;
    c->m_owner = this;
    c->m_root = m_root;
    c->m_eventServer = m_eventServer;
    // Drawn from the server's counter, so numbers within one tree differ. It is -1 in a tree
    // without a server.
    c->m_objectNumber = m_eventServer ? m_eventServer->nextObjectNumber() : -1;
    c->m_classTag = tag;
    c->m_creationAttrs = nullptr;

    // Name: base and requested index; a taken index moves past the highest.
    CString base = name;
    // "item#3" asks for base "item" and index 3, plain "item" for index 0. If 3 is taken and the
    // highest index in use is 7, the child gets 8, so an existing child is not displaced.
    int32_t index = 0;
    int32_t hash = name.findChar('#');
    if (hash >= 0) {
        base = name.substring(0, hash);
        index = name.substring(hash + 1).toInt(0);
    }
    CStringMap<CAutoPtr<CIntMap<CObject*>>>::Node* names = m_childNames.findOrInsert(base);
    if (!names->value) names->value.reset(poolNew<CIntMap<CObject*>>());
    CIntMap<CObject*>* indexes = names->value.get();
    if (indexes->find(index)) {
        int32_t highest = indexes->last()->key;
        if (highest < INT32_MAX) {
            index = highest + 1;
        } else {
            // The highest index cannot be passed any more, so the lowest free one is taken. With
            // 0, 1 and INT32_MAX in use and 1 requested, the child gets 2.
            index = 0;
            while (indexes->find(index)) ++index;
        }
    }
    indexes->findOrInsert(index)->value = c;
    c->m_nameBase = base;
    c->m_nameIndex = index;
    CString childName = base;
    // Index 0 is left out of the name: the first child is "item", the one with index 2 is
    // "item#2". Below an owner named "main" the latter gets the full name "main.item#2".
    if (index != 0) {
        childName.appendChar('#');
        childName.append(CString::fromInt(index));
    }
    CString ownName = getFullName();
    if (ownName.isEmpty()) {
        c->setFullName(childName);
    } else {
        ownName.appendChar('.');
        ownName.append(childName);
        c->setFullName(ownName);
    }

    m_children.add(c);
    *child = c;
    treeChanged();
    // The hook runs last, when the child can already be found by name and has its full name.
    CErrorTrace* e = onChildAdded(c);
    if (e) return QEL_PASS_THIS(e);
    return nullptr;
}

void CObject::destroyObject(CObject* object) {
    if (object) object->destroy();
}

// Runs the life cycle of a child made by addChild. The assignments are stored first, so for the
// same name an attribute of the template body or a creation attribute replaces them. On error the
// child is destroyed and the caller's pointer to it must not be used again.
CErrorTrace* CObject::createChildFinish(CObject* child, const CAttrMap* creationAttrs, const CAttrMap* assignments) {
    child->m_creationAttrs = creationAttrs;
    CErrorTrace* e = nullptr;
    if (assignments) e = child->applyAttrMap(*assignments, false);
    if (!e) e = child->init();
    if (!e) e = child->createChilds();
    if (!e) e = child->initChilds();
    // Cleared on the error path as well, before the child is touched further.
    child->m_creationAttrs = nullptr;  // the caller's map does not outlive the call
    if (e) {
        // A half-built child would stay in the tree out of the caller's reach.
        child->destroy();
        return QEL_PASS(e);
    }
    return nullptr;
}

CErrorTrace* CObject::invalidClassError(const CString& tag, const CString& name, CObject* self) {
    return QEL_ERROR_OBJ(self->getFullName(),
                         "@qelstr_CObject_createChild_InvalidClass Object of invalid class created (child tag '%1', "
                         "child name '%2').",
                         tag, name);
}

CErrorTrace* CObject::noTemplateError(const CString& tag, CObject* self) {
    return QEL_ERROR_OBJ(self->getFullName(),
                         "@qelstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.", tag);
}

// Asks the owner, through its event bridge, to destroy this object later, so the object is not
// freed under the method that calls this. An object without an owner does nothing, and neither
// does one whose owner has no bridge to post through.
void CObject::releaseChildBridged() {
    if (!m_owner) return;
    CAttrMap attrs;
    m_owner->postListenerEvent(getFullName(), "release-child-bridged", &attrs);
}

CErrorTrace* CObject::onReleaseChildBridged(CAttrMap* attrs) {
    // The object is looked up by name because it may have been destroyed between posting and
    // handling. A missing map gives an empty path, which finds nothing.
    CObject* o = findObject(attrs ? attrs->getString("sender") : CString());
    // Only a descendant: destroying this object or an owner would pull the
    // tree away under the running handler.
    if (!o) return nullptr;
    for (CObject* p = o->m_owner; p; p = p->m_owner)
        if (p == this) {
            o->destroy();
            return nullptr;
        }
    return nullptr;
}

void CObject::logWithName(const CString& line) const { logWithObject(line, getFullName()); }

void CObject::traceWithName(const CString& line) const { traceWithObject(line, getFullName()); }

CString CObject::getFullName() const {
    // A root has no name of its own unless one was assigned.
    const CAttrValue* v = m_fullName ? m_fullName : m_attrs.find("full-name");
    return v ? v->getString() : CString();
}

// Callers that keep the result of a tree lookup store this number with it and look again once it
// differs.
uint64_t CObject::treeGeneration() { return gTreeGeneration.load(std::memory_order_relaxed); }

CString CObject::getName() const {
    CString full = getFullName();
    // The last segment of the full name, index included: "main.item#2" gives "item#2". A name
    // without a dot is returned whole.
    int32_t dot = findLastChar(full, '.');
    return dot < 0 ? full : full.substring(dot + 1);
}

// An empty name stands for a root without a name, so everything counts as below it. The dot test
// keeps names apart that merely begin alike: "a.b.c" is below "a.b", but "a.bc" is not, since its
// character 3 is 'c'. An object is not its own descendant.
bool CObject::isDescendantOf(const CString& fullName) const {
    if (fullName.isEmpty()) return true;
    CString own = getFullName();
    if (own.length() <= fullName.length()) return false;
    if (own.at(fullName.length()) != '.') return false;
    return own.substring(0, fullName.length()) == fullName;
}

bool CObject::isSameOrDescendantOf(const CString& fullName) const {
    return getFullName() == fullName || isDescendantOf(fullName);
}

// Server ids start at 1, so 0 is free to mean a tree without events.
int32_t CObject::getTreeId() const { return m_eventServer ? m_eventServer->getId() : 0; }

// ---------------------------------------------------------------------------
// Paths

CObject* CObject::findChild(const CString& name) const {
    // "item" finds the child with the lowest index, "item#" the one with the highest, and "item#2"
    // exactly index 2. A suffix that is not a number finds nothing.
    int32_t hash = name.findChar('#');
    CString base = hash < 0 ? name : name.substring(0, hash);
    CAutoPtr<CIntMap<CObject*>>* entry = m_childNames.get(base);
    if (!entry || !entry->get() || entry->get()->isEmpty()) return nullptr;
    CIntMap<CObject*>* map = entry->get();
    if (hash < 0) return map->first()->value;
    CString suffix = name.substring(hash + 1);
    if (suffix.isEmpty()) return map->last()->value;
    bool ok = false;
    int32_t index = suffix.toInt(0, &ok);
    if (!ok) return nullptr;
    CObject* const* c = map->get(index);
    return c ? *c : nullptr;
}

// A path starting with '.' or '^' is relative to this object, "shared::" starts at the shared
// root, and anything else at the root of this tree. '^' steps to the owner and '.' ends a segment.
// "^.item" is thus a sibling named "item". The result is null as soon as one step fails.
CObject* CObject::findObject(const CString& path) const {
    const int32_t n = path.length();
    if (n == 0) return nullptr;
    const CObject* cur;
    int32_t i = 0;
    uint32_t c0 = path.at(0);
    if (c0 == '.' || c0 == '^') {
        cur = this;
    } else if (startsWith(path, "shared::")) {
        cur = gSharedRoot;
        if (!cur) return nullptr;
        // The length of "shared::".
        i = 8;
    } else {
        cur = m_root ? m_root : this;
        if (c0 == '/') i = 1;
    }
    int32_t segStart = i;
    for (; i <= n; ++i) {
        // One step past the end a dot is assumed, so the last segment is looked up by the same
        // branch as the others. Empty segments are skipped, which is why a leading dot leaves the
        // start object unchanged.
        uint32_t c = i < n ? path.at(i) : '.';
        if (c == '^') {
            cur = cur->m_owner;
            if (!cur) return nullptr;
            if (i == n - 1) return const_cast<CObject*>(cur);
            segStart = i + 1;
        } else if (c == '.') {
            if (i > segStart) {
                cur = cur->findChild(path.substring(segStart, i - segStart));
                if (!cur) return nullptr;
            }
            segStart = i + 1;
        }
    }
    return const_cast<CObject*>(cur);
}

// Walks like findObject but returns a full name, and the target need not exist. Here a '/' at any
// position starts again from the tree root, whereas findObject accepts it only at the front. An
// empty result means an empty path, no shared root, or a '^' above the root.
CString CObject::resolveName(const CString& path) const {
    const int32_t n = path.length();
    if (n == 0) return CString();
    const CObject* treeRoot = m_root ? m_root : this;
    const CObject* cur;
    int32_t i = 0;
    uint32_t c0 = path.at(0);
    if (c0 == '.' || c0 == '^') {
        cur = this;
    } else if (startsWith(path, "shared::")) {
        cur = gSharedRoot;
        if (!cur) return CString();
        i = 8;
    } else {
        cur = treeRoot;
    }
    int32_t segStart = i;
    for (; i <= n; ++i) {
        uint32_t c = i < n ? path.at(i) : '.';
        if (c == '/') {
            cur = treeRoot;
            segStart = i + 1;
        } else if (c == '^') {
            cur = cur->m_owner;
            if (!cur) return CString();
            segStart = i + 1;
        } else if (c == '.') {
            if (i > segStart) {
                const CObject* next = cur->findChild(path.substring(segStart, i - segStart));
                if (!next) {
                    // The rest of the path is taken over unresolved. If "main.a" exists but has no
                    // child "b", the remaining "b.c" gives "main.a.b.c".
                    CString r = cur->getFullName();
                    r.appendChar('.');
                    r.append(path.substring(segStart));
                    return r;
                }
                cur = next;
            }
            segStart = i + 1;
        }
    }
    return cur->getFullName();
}

// Builds the error for the checked lookups. `a3` is used by kinds 2 and 3 only; each kind not
// listed reports an empty name attribute.
CErrorTrace* CObject::findError(int kind, const CString& a1, const CString& a2, const CString& a3, CObject* self) {
    CErrorTrace* e = nullptr;
    switch (kind) {
        case 0:
            e = QEL_ERROR_OBJ(self->getFullName(),
                              "@qelstr_CObject_findObjectChecked_NotFound Unable to find object '%1' ('%2')", a1, a2);
            break;
        case 1:
            e = QEL_ERROR_OBJ(self->getFullName(),
                              "@qelstr_CObject_findObjectChecked_Type Incompatible type of object '%1' ('%2')", a1, a2);
            break;
        case 2:
            e = QEL_ERROR_OBJ(self->getFullName(),
                              "@qelstr_CObject_findObjectByAttr_NotFound Name attribute '%1' refers to a non-existent "
                              "object '%2' ('%3')",
                              a1, a2, a3);
            break;
        case 3:
            e = QEL_ERROR_OBJ(
                self->getFullName(),
                "@qelstr_CObject_findObjectByAttr_Type Name attribute '%1' refers to object '%2' ('%3') of "
                "incompatible type.",
                a1, a2, a3);
            break;
        default:
            e = QEL_ERROR_OBJ(self->getFullName(),
                              "@qelstr_CObject_findObjectByAttr_Empty Object name attribute '%1' cannot be empty.", a1);
            break;
    }
    return e;
}

// ---------------------------------------------------------------------------
// Attributes

bool CObject::getAttrBool(const CString& name) const {
    // The typed getters look at this object alone and give false, 0, null or an empty text for a
    // missing attribute. The owners are searched only by expressions, see lookupAttrText.
    CAttrValue* v = m_attrs.find(name);
    return v ? v->getBool(false) : false;
}

int32_t CObject::getAttrInt(const CString& name) const {
    CAttrValue* v = m_attrs.find(name);
    return v ? v->getInt(0) : 0;
}

double CObject::getAttrDouble(const CString& name) const {
    CAttrValue* v = m_attrs.find(name);
    return v ? v->getDouble(0.0) : 0.0;
}

CString CObject::getAttrString(const CString& name) const {
    CAttrValue* v = m_attrs.find(name);
    return v ? v->getString() : CString();
}

void* CObject::getAttrPointer(const CString& name) const {
    CAttrValue* v = m_attrs.find(name);
    return v ? v->getPointer() : nullptr;
}

// The tail shared by the setters. The handler comes first, so when it runs at once and changes the
// value, the watchers get the changed one; if it fails, they are not notified. With `runNow` false
// the handler is merely queued, but the watchers are still told immediately.
CErrorTrace* CObject::afterAssign(const CString& name, CAttrValue* value, bool runNow) {
    ++m_attrVersion;
    CErrorTrace* e = runAttrHandler(name, value, runNow);
    if (e) return QEL_PASS_THIS(e);
    e = notifyWatchers(name, *value);
    if (e) return QEL_PASS_THIS(e);
    return nullptr;
}

CErrorTrace* CObject::setAttrInt(const CString& name, int32_t value, bool runNow) {
    // A read-only object or an empty name is passed over without an error. There is no comparison
    // with the old value: storing the same number again runs the handler and notifies the watchers
    // again. The other setters follow the same two rules.
    if (m_readOnly || name.isEmpty()) return nullptr;
    CAttrValue* v = m_attrs.findOrAdd(name);
    v->setInt(value);
    return afterAssign(name, v, runNow);
}

CErrorTrace* CObject::setAttrDouble(const CString& name, double value, bool runNow) {
    if (m_readOnly || name.isEmpty()) return nullptr;
    CAttrValue* v = m_attrs.findOrAdd(name);
    v->setDouble(value);
    return afterAssign(name, v, runNow);
}

CErrorTrace* CObject::setAttrPointer(const CString& name, void* value, bool runNow) {
    if (m_readOnly || name.isEmpty()) return nullptr;
    CAttrValue* v = m_attrs.findOrAdd(name);
    v->setPointer(value);
    return afterAssign(name, v, runNow);
}

CErrorTrace* CObject::storeText(const CString& name, const CString& text, bool runNow, bool literal) {
    if (m_readOnly || name.isEmpty()) return nullptr;
    CString result;
    if (literal) {
        result = text;
    } else {
        // Expansion comes before findOrAdd. An expression that refers to its own attribute still
        // reads the old value, or the owner's when this object has none; an entry added earlier
        // would be found empty. If expansion fails, the old value stays.
        CErrorTrace* e = expandText(name, text, result);
        if (e) return QEL_PASS_THIS(e);
    }
    CAttrValue* v = m_attrs.findOrAdd(name);
    v->setText(result);
    return afterAssign(name, v, runNow);
}

CErrorTrace* CObject::setAttribute(const CString& name, const CString& text, bool runNow) {
    return storeText(name, text, runNow, false);
}

CErrorTrace* CObject::setAttributeLiteral(const CString& name, const CString& text, bool runNow) {
    return storeText(name, text, runNow, true);
}

CErrorTrace* CObject::setAttributeValue(const CString& name, const CAttrValue& value, bool runNow, bool literal) {
    if (m_readOnly || name.isEmpty()) return nullptr;
    // Only text can hold expressions, so only text goes through storeText. Other types are copied
    // with their type kept.
    if (value.type() == CAttrValue::kText) {
        CString text = value.getString();
        return storeText(name, text, runNow, literal);
    }
    CAttrValue* v = m_attrs.findOrAdd(name);
    v->assignValue(value);
    return afterAssign(name, v, runNow);
}

// Stores the whole map before a handler runs, so the handlers see the complete set. It stops at
// the first error and keeps what was stored up to there. Without `runDeferred` the caller must see
// to it that the queue is run later.
CErrorTrace* CObject::applyAttrMap(const CAttrMap& map, bool runDeferred, bool literal) {
    if (m_readOnly) return nullptr;
    for (CAttrMap::Node* n = map.first(); n; n = CAttrMap::next(n)) {
        CErrorTrace* e = setAttributeValue(n->key, n->value, false, literal);
        if (e) return QEL_PASS_THIS(e);
    }
    if (runDeferred) {
        CErrorTrace* e = runQueuedAttrHandlers();
        if (e) return QEL_PASS_THIS(e);
    }
    return nullptr;
}

CErrorTrace* CObject::runAttrHandler(const CString& name, CAttrValue* value, bool runNow) {
    // The handler table is searched only while the value is not marked as looked up. A missing
    // handler is handed to the value as null, so most later assignments need no search.
    if (!(value->bits() & CAttrValue::kHandlerLooked)) {
        AttrHandler* h = m_attrHandlers ? m_attrHandlers->get(name) : nullptr;
        value->setHandler(h ? *h : nullptr);
    }
    AttrHandler handler = value->handler();
    if (!handler) return nullptr;
    if (runNow) {
        CErrorTrace* e = handler(this, value);
        if (e) return QEL_PASS_THIS(e);
        return nullptr;
    }
    // The flag keeps a value from being linked twice: set twice before the queue runs, its handler
    // is called once, with the latest value. New values go to the front, so the handlers run in
    // reverse order of queuing.
    if (!(value->bits() & CAttrValue::kQueued)) {
        value->setNextQueued(m_deferred);
        m_deferred = value;
        value->setQueued(true);
    }
    return nullptr;
}

CErrorTrace* CObject::runQueuedAttrHandlers() {
    if (m_readOnly) return nullptr;
    // The queue is detached before the loop. Values that a handler queues go into a new list and
    // wait for the next run, so handlers that queue each other cannot keep this loop going.
    CAttrValue* list = m_deferred;
    m_deferred = nullptr;
    while (list) {
        CAttrValue* v = list;
        list = v->nextQueued();
        // Unlinked and unflagged before the call, so that the handler can queue the same value
        // again.
        v->setNextQueued(nullptr);
        v->setQueued(false);
        CErrorTrace* e = v->handler()(this, v);
        if (e) {
            // The values not run yet stay queued (still flagged) for the next run.
            if (list) {
                CAttrValue* tail = list;
                while (tail->nextQueued()) tail = tail->nextQueued();
                // The values left over go in front of those queued during this run. If B fails in
                // the queue C, B, A after queuing D, the new queue is A, D. The failed value
                // itself is not queued again.
                tail->setNextQueued(m_deferred);
                m_deferred = list;
            }
            return QEL_PASS_THIS(e);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Expressions and links

CErrorTrace* CObject::expandText(const CString& ownName, const CString& text, CString& out) {
    out = text;
    // Starts with the last '{', because no other expression can begin inside its braces. In
    // "{a{b}}" the part "{b}" is replaced first and its text becomes part of the outer reference.
    // An opening brace without a closing one ends the expansion, and whatever stands before it
    // stays as it is.
    int32_t open = findLastChar(out, '{');
    if (open < 0) return nullptr;
    int32_t close = out.findChar('}', open);
    if (close < 0) return nullptr;
    int32_t passes = 0;
    for (;;) {
        // Each pass makes one replacement; 1024 are allowed and the next one is an error.
        if (++passes > kMaxExpandPasses)
            return QEL_ERROR_THIS(
                "@qelstr_CObject_expandText_Passes Expansion of attribute '%1' does not "
                "end (more than %2 passes).",
                ownName, CString::fromInt(kMaxExpandPasses));
        int32_t q = out.findChar('?', open);
        // A '?' counts only inside the braces. For "{size?10}" open is 0, q is 5 and close is 8,
        // which gives the reference "size" and the default "10".
        bool hasDefault = q >= 0 && q < close;
        int32_t refEnd = hasDefault ? q : close;
        CString ref = out.substring(open + 1, refEnd - open - 1);
        CString def = hasDefault ? out.substring(q + 1, close - q - 1) : CString();
        CString replacement = resolveReference(ownName, ref, def);
        out.replace(open, close - open + 1, replacement);
        if (out.length() > kMaxExpandLength)
            return QEL_ERROR_THIS(
                "@qelstr_CObject_expandText_Length Expansion of attribute '%1' exceeds %2 "
                "characters.",
                ownName, CString::fromInt(kMaxExpandLength));
        // The search covers the inserted text too, so a replacement may bring further expressions
        // with it.
        open = findLastChar(out, '{');
        if (open < 0) break;
        close = out.findChar('}', open);
        if (close < 0) break;
    }
    return nullptr;
}

namespace {

// The text of the attribute on `o` (and, unless ownOnly, its owners).
bool lookupAttrText(const CObject* o, const CString& name, bool ownOnly, CString& out) {
    // The nearest object that has the attribute decides, even if its text is empty. An attribute
    // set to nothing therefore hides the owners' values, and the default is not used either.
    for (; o; o = o->getOwner()) {
        if (CAttrValue* v = o->findAttr(name)) {
            out = v->getString();
            return true;
        }
        if (ownOnly) break;
    }
    return false;
}

}  // namespace

// An empty reference means the attribute being set, and a plain name another attribute, both
// searched from this object up through its owners. A leading '@' limits the search to one object.
// '/' begins a path, optionally followed by a blank and an attribute name, and '*' makes a lasting
// link. The default is used when the object or attribute is not found.
CString CObject::resolveReference(const CString& ownName, const CString& ref, const CString& def) {
    CString out;
    if (ref.isEmpty()) return lookupAttrText(this, ownName, false, out) ? out : def;
    uint32_t c0 = ref.at(0);
    bool ownOnly = false;
    CString rest = ref;
    if (c0 == '@') {
        ownOnly = true;
        rest = ref.substring(1);
        if (rest.isEmpty() || rest.at(0) != '/') {
            const CString& name = rest.isEmpty() ? ownName : rest;
            return lookupAttrText(this, name, true, out) ? out : def;
        }
    } else if (c0 == '*') {
        // A link does not use the default: if it cannot be resolved, the text is empty.
        return resolveLink(ownName, ref.substring(1));
    } else if (c0 != '/') {
        return lookupAttrText(this, ref, false, out) ? out : def;
    }
    // Path form: "/" path [blank attribute].
    CString body = rest.substring(1);
    int32_t blank = body.findChar(' ');
    // "{/panel width}" reads "width" of the object "panel", and "{/panel}" reads the attribute
    // that is being set. The slash is already cut off, so findObject still sees a leading '.' or
    // '^' and treats such a path as relative to this object.
    CString path = blank < 0 ? body : body.substring(0, blank);
    CString attr = blank < 0 ? ownName : body.substring(blank + 1);
    CObject* target = findObject(path);
    if (!target) return def;
    return lookupAttrText(target, attr, ownOnly, out) ? out : def;
}

// Looks among this object's own children first, then among those of each owner in turn, so the
// nearest match wins.
CObject* CObject::findChildUpwards(const CString& name) const {
    for (const CObject* o = this; o; o = o->m_owner)
        if (CObject* c = o->findChild(name)) return c;
    return nullptr;
}

// Records that `watcher` follows this object. An empty map means it follows every attribute under
// the same name; otherwise only the mapped ones are passed on, under their target names. For one
// watcher a source attribute has one target, and a later mapping replaces it.
void CObject::addWatcher(CObject* watcher, const CString& sourceAttr, const CString& targetAttr, bool mapAttr) {
    auto* node = m_attrWatchers.findOrInsert(reinterpret_cast<uintptr_t>(watcher));
    if (!node->value) node->value.reset(poolNew<WatchMap>());
    if (mapAttr) node->value->findOrInsert(sourceAttr)->value = targetAttr;
    // The entry at the other end, which detachAll needs to cut the link when the watcher goes
    // first.
    watcher->m_watched.findOrInsert(reinterpret_cast<uintptr_t>(this))->value = this;
}

// "{*panel width}" stored in attribute "w" returns the current "width" of "panel" and registers
// the link, so later changes of it arrive in "w". Storing another text in "w" does not end the
// link; it lasts until one of the two objects is detached.
CString CObject::resolveLink(const CString& ownName, const CString& rest) {
    CStringArray words;
    rest.split(' ', words, false, true);
    if (words.count() < 2) return CString();
    const CString& first = words[0];
    CObject* source = first.at(0) == '/' ? findObject(first.substring(1)) : findChildUpwards(first);
    if (!source || source->m_readOnly || source == this) return CString();
    const CString& sourceAttr = words[1];
    source->addWatcher(this, sourceAttr, ownName, true);
    // The link is kept, but the present value of "scheme" is not copied.
    if (sourceAttr.equals("scheme")) return CString();
    CAttrValue* v = source->findAttr(sourceAttr);
    return v ? v->getString() : CString();
}

// The pointer serves only as a key here and is not followed.
bool CObject::isWatching(const CObject* source) const {
    return m_watched.find(reinterpret_cast<uintptr_t>(source)) != nullptr;
}

bool CObject::isWatchedBy(const CObject* watcher) const {
    return m_attrWatchers.find(reinterpret_cast<uintptr_t>(watcher)) != nullptr;
}

CErrorTrace* CObject::notifyWatchers(const CString& name, const CAttrValue& value) {
    if (m_attrWatchers.isEmpty()) return nullptr;
    // With A.x linked to B.x and back, setting A.x stores B.x, which stores A.x again; the second
    // notification for A.x is found in the chain and dropped. Without this the two objects would
    // call each other without end.
    for (CNotifyFrame* f = tNotifyTop; f; f = f->prev)
        if (f->object == this && *f->name == name) return nullptr;  // a cycle of links came back here
    CNotifyFrame frame{this, &name, tNotifyTop};
    tNotifyTop = &frame;
    CErrorTrace* e = nullptr;
    // Watchers may detach (or be destroyed) inside a call: walk by key.
    for (auto* n = m_attrWatchers.first(); n;) {
        const uintptr_t key = n->key;
        CObject* watcher = reinterpret_cast<CObject*>(key);
        WatchMap* map = n->value.get();
        // A copy, since the watcher may drop the link during the call and the map entry would go
        // with it.
        CString target;
        bool call = false;
        if (!map || map->isEmpty()) {
            // The name is the identity of the follower, never copied.
            call = !name.equals("full-name");
            target = name;
        } else if (CString* t = map->get(name)) {
            call = true;
            target = *t;
        }
        if (call) {
            e = watcher->onAttrChange(this, target, value);
            // Leaves the loop rather than the function, because the frame on this stack must come
            // off the chain first. Watchers not reached yet are not notified.
            if (e) break;
        }
        n = firstAbove(m_attrWatchers, key);
    }
    tNotifyTop = frame.prev;
    if (e) return QEL_PASS_THIS(e);
    return nullptr;
}

// Stores the value here with the handler run at once. Storing notifies this object's own watchers
// in turn, so a change travels along a chain of links.
CErrorTrace* CObject::onAttrChange(CObject*, const CString& name, const CAttrValue& value) {
    // The value was expanded when the source stored it: copy it as it is.
    CErrorTrace* e = setAttributeValue(name, value, true, true);
    if (e) return QEL_PASS_THIS(e);
    return nullptr;
}

// The first word names the scheme object. Alone, it makes this object follow all of the scheme's
// attributes; further words choose single ones. The present values are copied at once, later
// changes come through notifyWatchers. A scheme that is not found is ignored without an error.
CErrorTrace* CObject::processSchemeAttribute(const CString& text, bool runNow) {
    CStringArray words;
    text.split(' ', words, false, true);
    if (words.count() == 0) return nullptr;
    const CString& first = words[0];
    CObject* scheme = first.at(0) == '/' ? findObject(first.substring(1)) : findChildUpwards(first);
    if (!scheme) return nullptr;
    if (scheme->m_readOnly)
        return QEL_ERROR_THIS(
            "@qelstr_CObject_processSchemeAttribute_ReadOnly Attaching to read-only scheme '%1' is an error.", first);
    if (scheme == this)
        return QEL_ERROR_THIS("@qelstr_CObject_processSchemeAttribute_Circular Circular scheme '%1' reference.", first);
    if (words.count() == 1) {
        scheme->addWatcher(this, CString(), CString(), false);
        for (CAttrMap::Node* n = scheme->m_attrs.first(); n; n = CAttrMap::next(n)) {
            if (n->key.equals("full-name")) continue;  // the object's own identity
            // Copied literally: the scheme's texts were expanded when they were stored, and
            // expanding them again would resolve a remaining brace against the wrong object.
            CErrorTrace* e = setAttributeValue(n->key, n->value, runNow, true);
            if (e) return QEL_PASS_THIS(e);
        }
    } else {
        for (int32_t i = 1; i < words.count(); ++i) {
            CString source = words[i];
            CString target = source;
            // "color=background" copies the scheme's "color" into this object's "background"; a
            // plain "width" keeps its name.
            int32_t eq = source.findChar('=');
            if (eq >= 0) {
                target = source.substring(eq + 1);
                source = source.substring(0, eq);
            }
            scheme->addWatcher(this, source, target, true);
            if (source.equals("scheme")) continue;
            if (CAttrValue* v = scheme->findAttr(source)) {
                CErrorTrace* e = setAttributeValue(target, *v, runNow, true);
                if (e) return QEL_PASS_THIS(e);
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Events

CErrorTrace* CObject::runEvent(const CString& name, CAttrMap* attrs) {
    const CEventHandlerEntry* entry = m_eventHandlers ? m_eventHandlers->get(name) : nullptr;
    if (!entry) return QEL_ERROR_THIS("@qelstr_CObject_runEvent_Unknown Unknown event '%1'.", name);
    CErrorTrace* e;
    if (entry->takesAttrs) {
        // A handler that takes attributes gets a map even if the caller gave none. This one ends
        // with the call, so a handler must not keep its address.
        CAttrMap empty;
        e = entry->handlerAttrs(this, attrs ? attrs : &empty);
    } else {
        e = entry->handler(this);
    }
    if (e) return QEL_PASS_THIS(e);
    return nullptr;
}

CErrorTrace* CObject::runEvent(const CString& name) { return runEvent(name, nullptr); }

void CObject::listenObject(const CString& sender, const CString& event, const CString& handlerName) {
    const CEventHandlerEntry* entry = m_eventHandlers ? m_eventHandlers->get(handlerName) : nullptr;
    // An unknown handler name is only logged, as the method has no way to return an error.
    if (!entry) {
        CString line = "Event handler '";
        line.append(handlerName);
        line.appendC("' not found in listenObject().");
        logWithObject(line, getFullName());
        return;
    }
    auto* events = m_listenedEvents.findOrInsert(sender);
    if (!events->value) events->value.reset(poolNew<CStringMap<CEventHandlerEntry>>());
    bool inserted = false;
    auto* node = events->value->findOrInsert(event, &inserted);
    // To change the handler, unlistenObject has to be called first. The server itself would
    // replace the handler, but a repeated call does not get that far.
    if (!inserted) return;  // the first registration stays
    node->value = *entry;
    if (m_eventServer) m_eventServer->addListener(this, handlerName, sender, event, *entry);
}

void CObject::unlistenObject(const CString& sender, const CString& event) {
    if (auto* events = m_listenedEvents.find(sender)) {
        if (events->value) events->value->remove(event);
        if (!events->value || events->value->isEmpty()) m_listenedEvents.remove(events);
    }
    // Called even if nothing was recorded here. The sender's entry above goes with its last event,
    // so detachAll has no empty entries to walk.
    if (m_eventServer) m_eventServer->removeListener(this, sender, event);
}

// Without a server nothing is sent and the call succeeds. After dispatch no member may be used,
// since a handler may have destroyed this object; `senderOut` gives the caller the name for the
// same reason.
CErrorTrace* CObject::sendEvent(const CString& name, CAttrMap* attrs, bool postedOnly, CString* senderOut) {
    if (!m_eventServer) return nullptr;
    // A listener may destroy this object: the error is named from the copy.
    const CString sender = getFullName();
    CErrorTrace* e = m_eventServer->dispatch(sender, name, attrs, postedOnly, &m_sendChannel);
    if (!e) return nullptr;
    if (senderOut) *senderOut = sender;
    return QEL_PASS_OBJ(e, sender);
}

CErrorTrace* CObject::sendEvent(const CString& name, bool postedOnly) { return sendEvent(name, nullptr, postedOnly); }

// Returns the nearest object, itself included, that does not forward its events. Such an object
// may still have a null bridge, so callers check both.
CObject* CObject::findEventBridge() const {
    for (const CObject* o = this; o; o = o->m_owner)
        if (!o->m_forwardsEvents) return const_cast<CObject*>(o);
    return nullptr;
}

// Takes ownership of the bridge. Even with null this object stops forwarding: events posted from
// below then end here and do not go on to a bridge further up.
void CObject::setEventBridge(CObjectEventBridge* bridge, platform::ThreadHandle thread) {
    CObjectEventBridge* old = m_eventBridge;
    m_eventBridge = bridge;
    m_bridgeThread = thread;
    m_forwardsEvents = false;
    // The bridge hosts that event servers keep are found again.
    treeChanged();
    // Deleted only after the new bridge is in place, and not at all when the same bridge is set
    // again.
    if (old && old != bridge) delete old;
}

void CObject::postListenerEvent(const CString& sender, const CString& event, CAttrMap* attrs) {
    CObject* host = findEventBridge();
    if (!host || !host->m_eventBridge) return;
    CAttrMap local;
    CAttrMap* a = attrs ? attrs : &local;
    // These four entries overwrite entries of the same name in the caller's map, which is changed
    // in place.
    a->setString("sender", sender);
    a->setString("listener", getFullName());
    a->setInt("listener-id", m_objectNumber);
    a->setString("listener-proc", event);
    CErrorTrace* e = host->m_eventBridge->postEvent(*a);
    // There is no caller to return the error to, so it is printed and freed here.
    errorTracePrintFree(e);
}

// ---------------------------------------------------------------------------
// Compiled descriptions

CErrorTrace* CObject::loadXMLData(const CString& resourceName, bool runLifeCycle) {
    // Holds the bytes until the build is over, so it must outlive the call below.
    CXMLResource resource;
    CErrorTrace* e = getXMLResourceOpener()(resourceName, resource);
    if (e) return QEL_PASS_THIS(e);
    e = loadXMLDataFromMemory(resource.data, resource.size, resource.borrowed, runLifeCycle, resourceName);
    if (e) return QEL_PASS_THIS(e);
    return nullptr;
}

CErrorTrace* CObject::loadXMLDataFromMemory(const uint8_t* data, uint32_t size, bool borrowed, bool runLifeCycle,
                                            const CString& nameForLog) {
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    CXMLStringTable* table = CXMLStringTable::create();
    CXMLCursor cursor(data, size);
    CErrorTrace* e;
    if (borrowed) {
        uint32_t tableEnd = 0;
        e = table->attach(data, size, &tableEnd);
        // attach reports where the table ends and leaves the cursor alone, so it is moved to the
        // first element by hand. The other branch passes the cursor itself to the table reader.
        if (!e) cursor.pos = data + tableEnd;
    } else {
        // Template bodies are copied out of these bytes, so they may go after the call.
        e = readXMLStringTable(table, cursor);
    }
    if (!e) e = buildFromDescription(this, cursor, table, borrowed, runLifeCycle, true, false, false);
    // Gives up this function's own reference, on success and failure alike. Templates made by the
    // build go on using the table, see readTemplateBody.
    table->release();
    if (e) return QEL_PASS_THIS(e);

    const clock::time_point end = clock::now();
    char buf[512];
    CString name = nameForLog.toUtf8();
    // The name is cut to 300 bytes so that the times after it still fit into the buffer.
    std::snprintf(buf, sizeof buf, "loadXMLData \"%.300s\" init time: %.4f s @ %.4f s", name.c8(),
                  std::chrono::duration<double>(end - start).count(),
                  std::chrono::duration<double>(end - appLoadTime()).count());
    traceWithName(buf);
    return nullptr;
}

CErrorTrace* CObject::buildFromDescription(CObject* object, CXMLCursor& cursor, CXMLStringTable* table, bool borrowed,
                                           bool runLifeCycle, bool hasClassIndex, bool skipAttributes,
                                           bool skipChildren) {
    return buildElement(object, cursor, table, borrowed, runLifeCycle, hasClassIndex, skipAttributes, skipChildren, 0);
}

// Reads one element: a 4-byte class index if `hasClassIndex`, a kind byte, then either a template
// body or attributes and children. It calls itself for each child. The string table is shared by
// the whole description; names and values are indexes into it.
CErrorTrace* CObject::buildElement(CObject* object, CXMLCursor& cursor, CXMLStringTable* table, bool borrowed,
                                   bool runLifeCycle, bool hasClassIndex, bool skipAttributes, bool skipChildren,
                                   int32_t depth) {
    auto damaged = [&](const char* what) {
        return QEL_ERROR_OBJ(object->getFullName(), kDamaged, what, CString::fromInt64(cursor.offset()));
    };
    if (depth > kMaxDescDepth) return damaged("nesting too deep");
    if (hasClassIndex && !cursor.skip(4)) return damaged("class index");
    uint8_t kind = 0;
    if (!cursor.readU8(kind)) return damaged("element kind");

    if (kind != 0) {
        uint16_t classIndex = 0;
        uint32_t length = 0;
        if (!cursor.readU16(classIndex) || !table->isValid(classIndex)) return damaged("template class");
        if (!cursor.readU32(length) || length > cursor.remaining()) return damaged("template length");
        // The body is not built here, only kept for the objects later made from it, and the cursor
        // moves past it. An earlier template of this object is replaced.
        delete object->m_template;
        object->m_template = new CXMLTemplate(table, table->get(classIndex), cursor.pos, length, borrowed);
        cursor.skip(length);
        // A template element runs these two steps whatever `runLifeCycle` says, and init is not
        // called for it.
        CErrorTrace* e = object->createChilds();
        if (!e) e = object->initChilds();
        if (e) return QEL_PASS_OBJ(e, object->getFullName());
        object->m_state = 4;
        return nullptr;
    }

    uint16_t attrCount = 0;
    // An attribute takes 4 bytes, two 2-byte indexes, so 3 attributes need 12 bytes. This one
    // check covers all of them, which is why the reads in the loop are not tested.
    if (!cursor.readU16(attrCount) || 4u * attrCount > cursor.remaining()) return damaged("attribute count");
    if (skipAttributes) {
        cursor.skip(4u * attrCount);
    } else {
        for (uint16_t i = 0; i < attrCount; ++i) {
            uint16_t nameIndex = 0, valueIndex = 0;
            cursor.readU16(nameIndex);
            cursor.readU16(valueIndex);
            if (!table->isValid(nameIndex) || !table->isValid(valueIndex)) return damaged("attribute string index");
            const CString& value = table->get(valueIndex);
            // An empty or "false" value is not stored at all. The getters give the same result for
            // a missing attribute, but an expression goes on to the owners or its default, and a
            // value set earlier is not overwritten.
            if (value.isEmpty() || value.equals("false")) continue;
            CErrorTrace* e = object->setAttribute(table->get(nameIndex), value, false);
            if (e) return QEL_PASS_OBJ(e, object->getFullName());
        }
    }
    // The attribute handlers run in createChilds, before the children below are read. initChilds
    // follows after the children, so by then each child has completed its own life cycle.
    if (runLifeCycle) {
        CErrorTrace* e = object->init();
        if (!e) e = object->createChilds();
        if (e) return QEL_PASS_OBJ(e, object->getFullName());
    }
    // When the children are skipped, the cursor stops at the child count. That suits
    // readTemplateBody, which starts again from the beginning of the body.
    if (!skipChildren) {
        uint16_t childCount = 0;
        if (!cursor.readU16(childCount)) return damaged("child count");
        for (uint16_t i = 0; i < childCount; ++i) {
            uint16_t tagIndex = 0, nameIndex = 0;
            if (!cursor.readU16(tagIndex) || !cursor.readU16(nameIndex)) return damaged("child header");
            if (!table->isValid(tagIndex) || !table->isValid(nameIndex)) return damaged("child string index");
            CObject* child = nullptr;
            CErrorTrace* e = object->addChild(&child, table->get(tagIndex), table->get(nameIndex), false);
            if (e) return QEL_PASS_OBJ(e, object->getFullName());
            e = buildElement(child, cursor, table, borrowed, true, false, false, false, depth + 1);
            if (e) {
                // The failed child is removed together with what it had built; children finished
                // before it stay in the tree.
                child->destroy();
                return QEL_PASS_OBJ(e, object->getFullName());
            }
            // Entered under its name within this object, so a later addChild with `useTemplate`
            // finds it from here or from any object below. removeChild takes the entry out again.
            if (child->m_template) object->m_templates.findOrInsert(child->getName())->value = child;
        }
    }
    if (runLifeCycle) {
        CErrorTrace* e = object->initChilds();
        if (e) return QEL_PASS_OBJ(e, object->getFullName());
        object->m_state = 4;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Registry and shared root

void CObject::registerHandlers(CClassInfo* info) {
    // Connects the event that releaseChildBridged posts with the method that destroys the child.
    // Without this entry the owner would not know the event.
    QEL_BIND_EVENT_ATTRS(info, CObject, "release-child-bridged", onReleaseChildBridged);
}

CObject* CObject::getSharedRoot() { return gSharedRoot; }

void CObject::setSharedRoot(CObject* root) {
    // The former root is not deleted. Objects whose initChilds ran before a root was set are
    // read-only by now, so a shared tree has to be built first and set here afterwards.
    gSharedRoot = root;
    treeChanged();
}

}  // namespace qel

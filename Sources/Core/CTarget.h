// Typed references between objects of a tree: a CTarget<T*> member names its
// target (through an attribute of its owner, or a default name), finds it in
// the tree when asked, checks its class, runs a change event on the owner
// whenever the target changes, and keeps the owner's event registrations on
// whatever object bears the name. The object found is kept until a tree
// changes or the owner's attributes do. A reference belongs to its owner's
// thread and takes no lock.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CLog.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

// One log line from the pieces, narrowed to 8-bit characters.
inline void targetLog(const char* a, const CString& b = CString::empty(), const char* c = nullptr,
                      const CString& d = CString::empty(), const char* e = nullptr) {
    CString line = a;
    line.append(b);
    if (c) line.appendC(c);
    line.append(d);
    if (e) line.appendC(e);
    logLine(line.toNarrow().c8());
}

template <class P>
class CTarget;

template <class T>
class CTarget<T*> : public CCheckedObject {
public:
    CTarget() = default;
    ~CTarget() override { reset(); }
    CTarget(const CTarget&) = delete;
    CTarget& operator=(const CTarget&) = delete;

    // Binds the reference (again): the name comes from the owner's attribute
    // `nameAttr`, or is `defaultName` when `nameAttr` is empty. Events recorded
    // by listen move from the previous name to the new one. The change event
    // (if any) runs on `changeEventObject` (null: the owner), also now.
    void init(CObject* owner, const CString& defaultName, const CString& changeEvent, CObject* changeEventObject,
              const CString& nameAttr) {
        m_nameAttr = nameAttr;
        m_changeEvent = changeEvent;
        m_changeEventObject = changeEventObject ? changeEventObject : owner;
        m_reportMissing = false;
        m_target = nullptr;
        m_resolvedAt = 0;
        m_defaultName = defaultName;
        m_owner = owner;
        const CString name = getTargetName();
        m_resolvedName = owner ? owner->resolveName(name) : CString();
        if (owner) {
            for (auto& ev : m_events) {
                if (!m_listenedName.isEmpty()) owner->unlistenObject(owner->resolveName(m_listenedName), ev.key);
                if (!name.isEmpty()) owner->listenObject(m_resolvedName, ev.key, ev.value);
            }
        }
        m_listenedName = name;
        notifyResolved();
    }

    // The owner's name attribute as text (empty when the owner lacks it), or
    // the default name when the reference has no name attribute.
    CString getTargetName() const {
        if (m_owner && !m_nameAttr.isEmpty()) return m_owner->getAttrString(m_nameAttr);
        return m_defaultName;
    }

    // The target, or null when it is missing or not a T. The tree is
    // searched again only after a tree or the owner's attributes changed.
    T* resolve() {
        if (!m_owner) {
            if (m_reportMissing) targetLog("Target object not found: ", getTargetName(), " (attr: ", m_nameAttr, ")");
            return nullptr;
        }
        const uint64_t generation = CObject::treeGeneration();
        const uint32_t attrVersion = m_nameAttr.isEmpty() ? 0 : m_owner->getAttrVersion();
        if (generation != m_resolvedAt || attrVersion != m_resolvedAttrVersion) {
            CObject* found = m_owner->findObject(getTargetName());
            T* typed = found ? dynamic_cast<T*>(found) : nullptr;
            // Kept before the change event, which may change the tree again.
            m_resolvedAt = generation;
            m_resolvedAttrVersion = attrVersion;
            if (typed != m_target) {
                m_target = typed;
                notifyResolved();
            }
        }
        if (m_reportMissing && !m_target && m_owner) {
            targetLog("Target object not found: ", getTargetName(), " (attr: ", m_nameAttr, ")");
            targetLog("Owner: ", m_owner->getFullName());
        }
        return m_target;
    }

    // resolve for targets that must exist: a missing one is logged ("NULL
    // pointer usage detected!", the owner and the name). The caller still
    // tests the result and skips its operation on null.
    T* getChecked() {
        T* t = resolve();
        if (!t) {
            targetLog("NULL pointer usage detected!");
            if (m_owner) targetLog("Owner: ", m_owner->getFullName());
            targetLog("ObjectName: ", getTargetName());
        }
        return t;
    }

    // Records the owner's handler for `event` of the target and registers it
    // on the target's name when the reference is bound to a name.
    void listen(const CString& event, const CString& handlerName) {
        m_events.findOrInsert(event)->value = handlerName;
        if (event.equals("view-area-update")) m_listensToAreaUpdates = true;
        const CString name = getTargetName();
        if (name.isEmpty() || !m_owner) return;
        m_resolvedName = m_owner->resolveName(name);
        m_owner->listenObject(m_resolvedName, event, handlerName);
    }

    // Runs the change event, and "request-view-area-updates" on a target
    // when area updates are listened to; their errors are logged.
    void notifyResolved() {
        if (!m_changeEvent.isEmpty() && m_changeEventObject) logError(m_changeEventObject->runEvent(m_changeEvent));
        if (!m_listensToAreaUpdates || !m_target) return;
        // The target type may be an interface that objects implement.
        if (auto* object = dynamic_cast<CObject*>(m_target)) logError(object->runEvent("request-view-area-updates"));
    }

    // Drops the owner's registrations and unbinds everything but the
    // listened name.
    void reset() {
        if (m_owner && !m_resolvedName.isEmpty())
            for (auto& ev : m_events) m_owner->unlistenObject(m_resolvedName, ev.key);
        m_resolvedName.clear();
        m_nameAttr.clear();
        m_changeEvent.clear();
        m_changeEventObject = nullptr;
        m_reportMissing = false;
        m_target = nullptr;
        m_resolvedAt = 0;
        m_events.clear();
        m_listensToAreaUpdates = false;
        m_defaultName.clear();
        m_owner = nullptr;
    }

    // Log failed resolutions (targets that must exist); set after init.
    void setReportMissing(bool report) { m_reportMissing = report; }
    bool reportsMissing() const { return m_reportMissing; }
    const CString& getResolvedName() const { return m_resolvedName; }
    const CString& getListenedName() const { return m_listenedName; }
    bool listensToAreaUpdates() const { return m_listensToAreaUpdates; }
    CObject* getOwner() const { return m_owner; }

private:
    static void logError(CErrorTrace* e) { errorTracePrintFree(e); }

    CString m_nameAttr;
    CString m_changeEvent;
    CObject* m_changeEventObject = nullptr;
    bool m_reportMissing = false;
    CString m_resolvedName;
    T* m_target = nullptr;
    // The tree generation and owner attribute version m_target was found at;
    // 0: not found since the last binding.
    uint64_t m_resolvedAt = 0;
    uint32_t m_resolvedAttrVersion = 0;
    CStringMap<CString> m_events;
    bool m_listensToAreaUpdates = false;
    CString m_defaultName;
    CString m_listenedName;
    CObject* m_owner = nullptr;
};

}  // namespace qel

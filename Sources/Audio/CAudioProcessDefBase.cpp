/*
 * Turns a process definition into running processes. initChilds collects the parameter-related
 * children with their paths relative to the node, and init reads the attributes. createProcess
 * picks the process class, then registers remaps, parameters and filters, binds the parameters and
 * initialises the process. That order matters, because registration and binding both ask the
 * collector whether a name is remapped. Full names come from joining the node's name with the
 * gathered paths, or from resolveParamPath for remaps and filters.
 */
#include "Audio/CAudioProcessDefBase.h"

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"

namespace qel {

// From base "a.b": "/x.y" gives "x.y", "gain" gives "a.b.gain", "^.gain" and "^gain" both give
// "a.gain", and "^" gives "a". An empty path gives the base itself.
void resolveParamPath(CString& result, const CAudioProcessDefBaseInit* /*definition*/, const CString& path,
                      const CString& baseName) {
    const int32_t n = path.length();
    if (n > 0 && path.at(0) == '/') {
        result = path.substring(1);
        return;
    }
    CString base = baseName;
    int32_t i = 0;
    for (; i < n && path.at(i) == '^'; ++i) {
        // Each '^' cuts the last dotted part off the base. When no dot is left the base becomes
        // empty, and further '^' keep it so.
        int32_t dot = base.length() - 1;
        while (dot >= 0 && base.at(dot) != '.') --dot;
        base = dot < 0 ? CString() : base.substring(0, dot);
    }
    if (i == n) {
        result = base;
        return;
    }
    // Adds the separator only when the rest does not bring its own.
    if (path.at(i) != '.') base.appendChar('.');
    base.append(path.substring(i));
    result = base;
}

// ---------------------------------------------------------------------------
// Gathering

namespace {

// The class id an object was created with (a template's class for objects
// stamped out from one).
const CString& audioProcessDefBaseClassIdOf(const CObject* object) {
    const CObject* origin = object->getTemplateOrigin();
    if (origin && origin->getTemplateRecord()) return origin->getTemplateRecord()->classId();
    return object->getClassTag();
}

}  // namespace

// Stored paths start with a dot, such as ".gain", or ".eq.gain" inside a group "eq", so appending
// one to a node name gives the full name. Returns false when the child is none of the three kinds,
// which lets initChilds look at it further.
bool CAudioProcessDefBaseInit::gatherParamChild(CObject* child, const CString& prefix) {
    if (auto* storage = dynamic_cast<CAudioParamSharedStorage*>(child)) {
        auto* entry = poolNew<SharedStorageEntry>();
        entry->object = storage;
        entry->path = prefix;
        entry->path.appendChar('.');
        entry->path.append(storage->getAttrString("param"));
        m_sharedStorages.add(entry);
        return true;
    }
    if (auto* filter = dynamic_cast<CAudioParamFilterDef*>(child)) {
        auto* entry = poolNew<FilterEntry>();
        entry->object = filter;
        // A filter has no parameter name of its own here; the prefix alone becomes the suffix
        // given to addParamFilter.
        entry->path = prefix;
        m_filters.add(entry);
        return true;
    }
    if (auto* def = dynamic_cast<CAudioParamDef*>(child)) {
        auto* entry = poolNew<ParamDefEntry>();
        entry->object = def;
        entry->path = prefix;
        entry->path.appendChar('.');
        entry->path.append(def->getName());
        m_paramDefs.add(entry);
        return true;
    }
    return false;
}

CErrorTrace* CAudioProcessDefBaseInit::initChilds() {
    CErrorTrace* e = CObject::initChilds();
    if (e) return QEL_PASS_OBJ(e, getFullName());

    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        if (auto* alloc = dynamic_cast<CAudioParamAllocDef*>(child)) {
            // If two children share an index, the later one replaces the earlier.
            m_allocDefs.findOrInsert(alloc->index)->value = alloc;
            continue;
        }
        if (auto* remap = dynamic_cast<CAudioParamRemapDef*>(child)) {
            m_remapDefs.add(remap);
            continue;
        }
        if (gatherParamChild(child, CString())) continue;
        // A plain object acts as a named group. Only its direct children are gathered, and only
        // the kinds gatherParamChild knows: allocation and remap definitions inside a group are
        // not picked up.
        if (audioProcessDefBaseClassIdOf(child).equals("core:object")) {
            CString prefix(".");
            prefix.append(child->getName());
            for (int32_t k = 0; k < child->getChildCount(); ++k) gatherParamChild(child->getChild(k), prefix);
        }
    }
    return nullptr;
}

const CAudioParamAllocDef* CAudioProcessDefBaseInit::findParamAlloc(int32_t index) const {
    CAudioParamAllocDef* const* alloc = m_allocDefs.get(index);
    return alloc ? *alloc : nullptr;
}

CAudioParamDef* CAudioProcessDefBaseInit::findParamDef(const CString& name) const {
    const int32_t n = name.length();
    for (int32_t i = 0; i < m_paramDefs.count(); ++i) {
        const CString& path = m_paramDefs[i]->path;
        // Skips the leading dot of the stored path, so "gain" finds ".gain" while a grouped
        // parameter needs "eq.gain". The first match wins.
        if (path.length() == n + 1 && path.substring(1) == name) return m_paramDefs[i]->object;
    }
    return nullptr;
}

void CAudioProcessDefBaseInit::registerParams(const CString& baseName, CAudioParamCollector* collector) const {
    for (int32_t i = 0; i < m_paramDefs.count(); ++i) {
        const ParamDefEntry& entry = *m_paramDefs[i];
        // Unregistered parameters never reach the collector; bindParamRef gives them the
        // definition's defaults unless their name is remapped.
        if (!entry.object->isRegistered()) continue;
        CString name = baseName.concat(entry.path);
        // Skipping a remapped name keeps this definition's info from being applied under it. This
        // works only if the remaps were added beforehand.
        if (collector->isRemapped(name)) continue;
        CAudioParamChangeContext context;
        collector->findParam(name)->setInfo(&entry.object->getInfo(), nullptr, context);
    }
    for (int32_t i = 0; i < m_sharedStorages.count(); ++i) {
        const SharedStorageEntry& entry = *m_sharedStorages[i];
        collector->addSharedParam(baseName.concat(entry.path), entry.object->getStore(), entry.object->getDataName());
    }
}

// ---------------------------------------------------------------------------
// Attributes

CErrorTrace* CAudioProcessDefBase::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());

    isStacked = getAttrBool("is-stacked");
    isSmoothUpdate = getAttrBool("is-smooth-update");
    multibandFreqParam = getAttrString("multiband-freq-param");
    multibandCountParam = getAttrString("multiband-count-param");
    stackParam = getAttrString("stack-param");
    stackIndexShift = getAttrInt("stack-index-shift");
    isMultiband = getAttrBool("is-multiband");
    isChannelStack = getAttrBool("is-channel-stack");
    isTerminalWhole = getAttrBool("is-terminal-whole");
    isPrototype = getAttrBool("is-prototype");
    isOutOfOrder = getAttrBool("is-outoforder");
    bypassStateId = getAttrInt("bypass-state-id");
    isCompInput = getAttrBool("is-comp-input");
    // Any text other than "avg" or "max", including none, selects the sum.
    const CString combo = getAttrString("input-combo-mode");
    if (combo.equals("avg"))
        inputComboMode = kInputComboAvg;
    else if (combo.equals("max"))
        inputComboMode = kInputComboMax;
    else
        inputComboMode = kInputComboSum;

    if (stackIndexShift < 0)
        return QEL_ERROR_OBJ(
            getFullName(),
            "@qelstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift value '%1' specified.",
            CString::fromInt(stackIndexShift));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Creation

CErrorTrace* CAudioProcessDefBase::createProcess(CAudioProcessBase** slot, const CString& name, CAudioEnv* env,
                                                 CAudioParamCollector* collector, int32_t groupIndex,
                                                 int32_t stackIndex, CSampleBufferPool* pool, bool isStackMember,
                                                 bool isMultibandInner, bool groupBound) {
    // A multiband definition makes a multiband process unless the process is
    // one of its inner processes; a stacked one makes a stack unless the
    // process is one of the stack's levels.
    CAudioProcessBase* process = nullptr;
    // Multiband is tested first, so a definition that is both multiband and stacked gives a
    // multiband process on the outside. A call for an inner process then passes isMultibandInner
    // and gets the stack, and a call with isStackMember as well reaches createInstance.
    if (isMultiband && !isMultibandInner)
        process = new CAudioProcessMB();
    else if (isStacked && !isStackMember)
        process = new CAudioProcessStack();
    if (!process) process = createInstance();
    if (!process)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioProcessDefBase_createProcess_NoInstance No process instance could be "
                             "created for '%1'.",
                             name);

    // The process gets the shifted index: stack index 2 with a shift of 1 becomes 3.
    process->setIdentity(name, this, env, collector, groupIndex, stackIndex + stackIndexShift, pool, isStackMember);
    process->setGroupBound(groupBound);

    // Only the outermost process registers these; stack levels and inner multiband processes would
    // otherwise repeat the work for the same definition.
    if (!isStackMember && !isMultibandInner) {
        CString oldName, newName;
        for (int32_t i = 0; i < getRemapDefCount(); ++i) {
            const CAudioParamRemapDef* remap = getRemapDef(i);
            for (int32_t k = 0; k < remap->getCount(); ++k) {
                resolveParamPath(oldName, this, remap->getOldName(k), name);
                resolveParamPath(newName, this, remap->getNewName(k), name);
                process->registerRemap(oldName, newName);
            }
        }
        // Has to follow the remaps, since registerParams skips names that are remapped.
        registerParams(name, collector);
        for (int32_t i = 0; i < getFilterCount(); ++i) {
            CErrorTrace* e = process->addParamFilter(getFilter(i).object, getFilter(i).path, this);
            if (e) {
                // The slot has not been touched yet, so the caller keeps its previous process.
                delete process;
                return QEL_PASS_OBJ(e, getFullName());
            }
        }
    }

    // Comes after the remaps and registrations, because bindParamRef chooses between listening and
    // fixed values by asking the collector about remaps.
    process->bindParams();

    // The slot must hold null or a process it owns. From here on the previous process is gone, so
    // a failing init leaves the slot empty instead of restoring it.
    delete *slot;
    *slot = process;

    CErrorTrace* e = process->init();
    if (e) {
        // A process that did not initialise is never run.
        *slot = nullptr;
        delete process;
        return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

}  // namespace qel

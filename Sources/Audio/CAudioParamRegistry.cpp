/*
 * Keeps the parameters below one name prefix as a set and moves their values to and from preset
 * records. New parameters are queued by bindParam and merged into m_bound by syncBindings; a
 * preset is checked as a whole, then applied, and parameters it does not mention return to their
 * base values. A master registry also owns a factory bank, editable program slots and one undo
 * history per slot, while an enumerated one applies presets from a stored list when a parameter
 * selects them. Code that needs several locks takes the registry mutex first, then the binding
 * mutex, then a parameter's lock.
 */
#include "Audio/CAudioParamRegistry.h"

#include <cmath>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPresetList.h"
#include "Core/CAppData.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

// Joins texts (no operator+ on CString).
template <class... A>
CString cat(const A&... parts) {
    CString s;
    (s.append(CString(parts)), ...);
    return s;
}

const char* const kAudioParamRegistrySource = "Sources/Audio/CAudioParamRegistry";

// Passes null through, so a call can be wrapped in a return without testing its result first.
[[nodiscard]] CErrorTrace* passHere(CErrorTrace* e, int32_t line, const CString& name) {
    return e ? errorTraceAdd(e, kAudioParamRegistrySource, line, name, CString::empty()) : nullptr;
}

// A macro because __LINE__ must expand where the error passes; it needs getFullName() in scope and
// so works in member functions only.
#define REG_PASS(e) passHere((e), __LINE__, getFullName())

// The list index a value selects: the largest integer not above it; -1 for
// values no list can hold.
int32_t listIndexOf(double v) {
    // Written as a negated test so that NaN is refused too. The upper limit is tested before the
    // cast, which is undefined for values an int32_t cannot hold. 2.7 selects entry 2, and -0.3
    // selects none.
    if (!(v >= 0.0) || v >= 2147483647.0) return -1;
    return static_cast<int32_t>(std::floor(v));
}

// The entries of a preset read for this registry: unknown keys are skipped;
// with `checkName` a name of another registry ends the read.
class CEntryFilter : public CAudioPresetFilter {
public:
    CEntryFilter(CAudioParamRegistry* registry, bool checkName) : m_registry(registry), m_checkName(checkName) {}
    bool acceptsName(const CString& name) const override {
        refusedName = m_checkName && !m_registry->isCompatibleName(name);
        return !refusedName;
    }
    bool keepsEntry(const CString& key) const override { return m_registry->isKnownKey(key); }

    // Lets activatePreset tell a preset of another registry from a damaged one, as both end the
    // read with an error. It is mutable because acceptsName is const.
    mutable bool refusedName = false;

private:
    CAudioParamRegistry* m_registry;
    bool m_checkName;
};

}  // namespace

void CAudioParamRegistryNameListener::update(const CUpdateRecord* record) {
    if (m_owner && record) m_owner->onNameParamUpdate(*static_cast<const CAudioParamNotifyRecord*>(record));
}

// The arguments carry nothing; the queued call only serves as a signal, and the renames themselves
// wait in m_pendingRenames.
void CAudioParamRegistryNameListener::updateHostParam(int32_t, double) {
    if (m_owner) m_owner->applyPendingRenames();
}

CAudioParamRegistry::CRegistryLock::CRegistryLock(CAudioParamRegistry* registry) : m_registry(registry) {
    registry->m_registryMutex.lock();
    ++registry->m_registryDepth;
}

CAudioParamRegistry::CRegistryLock::~CRegistryLock() {
    // The depth is guarded by the mutex, so the answer is kept in a local before the unlock;
    // afterwards another thread may already be changing it.
    const bool outermost = --m_registry->m_registryDepth == 0;
    m_registry->m_registryMutex.unlock();
    // A rename whose delivery found the mutex held is applied here.
    if (outermost) m_registry->applyPendingRenames();
}

// Frees what the registry owns: queued bindings, histories, banks and the shadow copy. The bound
// parameters, the collector and the undo object are only referenced and stay untouched.
CAudioParamRegistry::~CAudioParamRegistry() {
    m_enumList.reset();
    if (m_pending) poolDelete(m_pending);
    freeProgramHistories();
    m_nameListener.listen(nullptr, nullptr);
    if (m_shadowHistory) poolDelete(m_shadowHistory);
    delete m_shadowPreset;
    if (m_slotBank) poolDelete(m_slotBank);
    if (m_factoryBank) poolDelete(m_factoryBank);
}

CErrorTrace* CAudioParamRegistry::init() {
    if (CErrorTrace* e = CObject::init()) return REG_PASS(e);
    // The closing "." makes the prefix match whole name parts: "plugin.eq." covers
    // "plugin.eq.gain" but not "plugin.eq2.gain".
    m_prefix = cat(getAttrString("hierarchy"), ".");
    const CString remaps = getAttrString("def-name-remap");
    if (!remaps.isEmpty()) {
        CStringArray pieces;
        remaps.split(' ', pieces, false, true);
        for (int32_t i = 0; i < pieces.count(); ++i) {
            CStringArray parts;
            pieces[i].split('=', parts, false, true);
            if (parts.count() != 2)
                return QEL_ERROR_OBJ(
                    getFullName(),
                    "@qelstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string '%1' defined.", remaps);
            m_remaps.push_back(CAudioParamDefRemap{parts[0], parts[1]});
        }
    }
    m_isMaster = getAttrBool("is-master");
    m_isEnumerated = getAttrBool("is-enumerated");
    m_isElementEnum = getAttrBool("is-element-enum");
    m_id = getAttrString("id");
    m_isGlobalParamStorable = getAttrBool("is-global-param-storable");
    m_defaultPresetLoaded = false;
    // Has to succeed before the name parameters below are looked up, since they are found through
    // the collector.
    if (CErrorTrace* e = findObjectByAttr(&m_collector, "param-collector", true)) return REG_PASS(e);
    m_presetNaming = getAttrString("preset-naming");

    CRegistryLock guard(this);
    m_currentProgram = 0;
    const CString undoPath = getAttrString("param-undo");
    // Undo is optional: without the attribute, or when the path leads to an object of another
    // class, m_undo is null, and the code below tests it before each use.
    m_undo = undoPath.isEmpty() ? nullptr : dynamic_cast<CAudioParamUndo*>(findObject(undoPath));
    const CString nameParam = getAttrString("preset-name-param");
    m_presetNameParam = nameParam.isEmpty() ? nullptr : m_collector->findParam(nameParam);
    const CString groupNames = getAttrString("group-names-param");
    m_groupNamesParam = groupNames.isEmpty() ? nullptr : m_collector->findParam(groupNames);
    // Master comes first: a registry with both attributes set loads its banks and no enumeration
    // list.
    if (m_isMaster) {
        loadMasterBanks();
    } else if (m_isEnumerated) {
        if (CErrorTrace* e =
                presetListReadFirst(appDataGlobal(), appDataLocal(), getAttrString("store-name"), m_enumList))
            return REG_PASS(e);
    }
    return nullptr;
}

void CAudioParamRegistry::freeProgramHistories() {
    for (int32_t i = 0; i < m_programHistories.count(); ++i)
        if (m_programHistories[i]) poolDelete(m_programHistories[i]);
    m_programHistories.clear();
}

// Makes the factory bank and the program slots, which start as copies so that edits to a slot
// leave the factory preset as it was. Afterwards there is at least one slot, and
// m_programHistories has exactly one entry per slot; other methods index both with the same number
// and do not check again.
void CAudioParamRegistry::loadMasterBanks() {
    if (m_factoryBank) poolDelete(m_factoryBank);
    if (m_slotBank) poolDelete(m_slotBank);
    m_factoryBank = poolNew<CAudioPresetBank>();
    m_slotBank = poolNew<CAudioPresetBank>();
    const CString file = getAttrString("file");
    if (!file.isEmpty()) {
        // A failed load leaves the factory bank empty; that is no error.
        if (CErrorTrace* e = m_factoryBank->loadResource(file)) {
            errorTraceFree(e);
        } else {
            for (int32_t i = 0; i < m_factoryBank->presets.count(); ++i) {
                CAudioPreset* p = new CAudioPreset();
                p->copyFrom(*m_factoryBank->presets[i]);
                m_slotBank->presets.add(p);
            }
        }
    }
    m_factoryBank->name = CString("Factory ROM");
    m_slotBank->name = CString("Session Bank");
    if (m_slotBank->presets.count() == 0) {
        CAudioPreset* p = new CAudioPreset();
        p->name = cat(m_id, ":Default");
        m_slotBank->presets.add(p);
    }
    freeProgramHistories();
    // A null history stands for a program that has none stored yet.
    for (int32_t i = 0; i < m_slotBank->presets.count(); ++i) m_programHistories.add(nullptr);

    // The stored default preset replaces the first program; an unreadable
    // one is ignored.
    CByteBuffer data;
    appDataLocal()->read(CString("default-preset"), data, kPresetTag, false);
    if (data.size() > 0) {
        CMemoryReader reader(data.data(), data.size());
        CAudioPreset stored;
        // Read into a separate record first, so a failure half-way cannot damage the first slot.
        if (CErrorTrace* e = stored.load(reader)) {
            errorTraceFree(e);
        } else {
            m_slotBank->presets[0]->copyFrom(stored);
            m_defaultPresetLoaded = true;
        }
    }
}

CErrorTrace* CAudioParamRegistry::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return REG_PASS(e);
    if (m_presetNameParam) {
        // The owner is set before listening starts, because the listener ignores updates while it
        // has none.
        m_nameListener.setOwner(this);
        m_nameListener.listen(m_collector, m_presetNameParam);
    }
    if (m_collector && !m_registered) {
        m_collector->addRegistry(this);
        m_registered = true;
    }
    return nullptr;
}

void CAudioParamRegistry::detachAll() {
    if (m_presetNameParam) {
        if (!m_isEnumerated && !m_isMaster) {
            std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
            // Parameters still waiting in the queue were given this registry as a user already, so
            // they must be merged first to be found by the loop.
            syncBindings();
            for (auto& node : m_bound)
                if (node.value != m_presetNameParam) node.value->removeUserRegistry(this);
        }
        // Listening ends before the queued call is cancelled and the list is cleared; in the other
        // order an update in between could queue a rename again.
        m_nameListener.listen(nullptr, nullptr);
        if (m_collector) m_collector->cancelHostChanges(&m_nameListener);
        std::lock_guard<std::mutex> guard(m_renameMutex);
        m_pendingRenames.clear();
        m_renameQueued = false;
    }
    if (m_collector && m_registered) {
        m_collector->removeRegistry(this);
        m_registered = false;
    }
    CObject::detachAll();
}

// Accepts a name that starts with the prefix and has something after it, and returns false for
// others. The parameter is only queued, under a mutex of its own, so binding does not alter
// m_bound while someone walks it.
bool CAudioParamRegistry::bindParam(CAudioParam* param, const CString& name) {
    if (name.length() <= m_prefix.length() || name.substring(0, m_prefix.length()) != m_prefix) return false;
    std::lock_guard<std::recursive_mutex> guard(m_pendingMutex);
    if (!m_pending) m_pending = poolNew<CPending>();
    m_pending->params.add(param);
    m_pending->names.add(name);
    // An interface edit of the branch turns this registry's preset name to
    // "User".
    if (m_presetNameParam && !m_isMaster && !m_isEnumerated && param != m_presetNameParam) param->addUserRegistry(this);
    return true;
}

// Expects the caller to hold m_bindingMutex. The whole queue is taken out under its own mutex and
// merged after that is released. Keys are names without the prefix: with "plugin.eq." the name
// "plugin.eq.gain" is stored as "gain". A key bound again in a later batch replaces the earlier
// parameter.
void CAudioParamRegistry::syncBindings() {
    CPending* pending;
    {
        std::lock_guard<std::recursive_mutex> guard(m_pendingMutex);
        pending = m_pending;
        m_pending = nullptr;
    }
    if (!pending) return;
    // Last to first, so the earliest binding of a key wins.
    for (int32_t i = pending->names.count() - 1; i >= 0; --i)
        m_bound.findOrInsert(pending->names[i].substring(m_prefix.length()))->value =
            static_cast<CAudioParam*>(pending->params[i]);
    poolDelete(pending);
}

int32_t CAudioParamRegistry::boundCount() {
    std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
    syncBindings();
    return m_bound.count();
}

// Callers do this before they lock the parameter, and still let capturesParam or appliesParam
// handle a parameter without a description.
void CAudioParamRegistry::bindDefinition(CAudioParam* param, const CAudioParamChangeContext& context) {
    param->bindDefinition(m_remaps.data(), static_cast<int32_t>(m_remaps.size()), nullptr, context);
}

bool CAudioParamRegistry::capturesParam(const CAudioParamInfo* info) const {
    return info && (info->isStorable || info->isPersistent || (info->isGlobal && m_isGlobalParamStorable));
}

// Narrower than capturesParam: persistent values are always written to a record but applied only
// on request. A program change passes false, so a parameter that is persistent and nothing else
// keeps its value although the slot contains one.
bool CAudioParamRegistry::appliesParam(const CAudioParamInfo* info, bool includePersistent) const {
    return info && (info->isStorable || (info->isPersistent && includePersistent) ||
                    (info->isGlobal && m_isGlobalParamStorable));
}

// Replaces the record's entries with the current values, of one group or, with a negative `group`,
// of all. The name comes from the current slot in a master, else from the name parameter as
// "id:name", else it is just "id:", which isCompatible still accepts.
void CAudioParamRegistry::captureValues(CAudioPreset& record, int32_t group) {
    record.clear();
    if (m_isMaster) {
        CRegistryLock guard(this);
        if (m_slotBank && m_currentProgram < m_slotBank->presets.count())
            record.name = m_slotBank->presets[m_currentProgram]->name;
    } else if (m_presetNameParam) {
        CAudioParamLock lock(m_presetNameParam, nullptr);
        record.name = cat(m_id, ":", m_presetNameParam->getString(group < 0 ? 0 : group, 0));
    } else {
        record.name = cat(m_id, ":");
    }
    std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
    syncBindings();
    for (auto& node : m_bound) {
        CAudioParam* param = node.value;
        bindDefinition(param, CAudioParamChangeContext());
        CAudioParamLock lock(param, nullptr);
        if (!capturesParam(param->getInfo())) continue;
        const CAudioParamStorage& s = param->getStorage();
        // A parameter with no elements in the asked group gets no entry; when the record is
        // applied later it counts as not mentioned and returns to its base value.
        if (group >= 0 && (!s.isValid() || s.getElementCount(group) < 1)) continue;
        CByteBuffer entry;
        param->saveValues(entry, &lock, group);
        // Only a broken value block gives no bytes; the entry is left out.
        if (entry.size() > 0) record.setEntry(node.key, entry.data(), entry.size());
    }
}

// Returns the full name for a key, or an empty string when no definition stands behind it. Nothing
// is created, so keys read from a preset can be tested freely.
CString CAudioParamRegistry::definedName(const CString& key) const {
    // Keys with path syntax and names the description does not know have none.
    if (key.isEmpty() || key.findChar('^') >= 0 || key.findChar('/') >= 0 || key.findChar(':') >= 0) return CString();
    CString name = m_prefix;
    name.append(key);
    if (!CAudioParam::findDefinitionFor(name, m_remaps.data(), static_cast<int32_t>(m_remaps.size()))) return CString();
    return name;
}

// Expects m_bindingMutex to be held and returns a pointer into m_bound, or null. Stored keys
// therefore create parameters only where a definition exists.
CAudioParam** CAudioParamRegistry::findOrCreateBound(const CString& key) {
    if (CAudioParam** found = m_bound.get(key)) return found;
    // A key makes its record only when a definition stands at its path.
    const CString name = definedName(key);
    if (name.isEmpty()) return nullptr;
    m_collector->findParam(name);
    // A parameter made by the lookup arrives through the pending queue, so it has to be merged
    // before the map is asked again.
    syncBindings();
    return m_bound.get(key);
}

bool CAudioParamRegistry::isKnownKey(const CString& key) {
    std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
    return m_bound.get(key) || !definedName(key).isEmpty();
}

// The trial run before a record is applied: it may create parameters but sets no values. Unknown
// keys are skipped, and so are entries of parameters that would not be applied, so a bad
// persistent entry is refused only when `includePersistent` is set.
CErrorTrace* CAudioParamRegistry::checkPresetValues(const CAudioPreset::EntryMap& map, bool includePersistent) {
    for (auto& entry : map) {
        CAudioParam** found = findOrCreateBound(entry.key);
        if (!found || !entry.value) continue;
        CAudioParam* param = *found;
        CAudioParamLock lock(param, nullptr);
        const CAudioParamInfo* info = param->getInfo();
        // A parameter not yet bound to its definition is checked against the one it would get,
        // without binding it.
        if (!info) info = param->findDefinition(m_remaps.data(), static_cast<int32_t>(m_remaps.size()));
        if (!appliesParam(info, includePersistent)) continue;
        if (CErrorTrace* e = param->checkValues(*entry.value, *info)) return e;
    }
    return nullptr;
}

// The common way for a record's values to reach the parameters. The binding mutex is held over
// both the check and the apply, so both see the same set of parameters. `refused` tells a failed
// check, where nothing changed, from an error during the apply, where some values are already set.
// A group or element of -1 does not single one out.
CErrorTrace* CAudioParamRegistry::applyPresetValues(const CAudioPreset::EntryMap& map, bool asDefaults,
                                                    bool includePersistent, const CAudioParamChangeContext& context,
                                                    int32_t group, int32_t element, bool endsGroup, bool* refused) {
    m_collector->beginBatch();
    CErrorTrace* error = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
        syncBindings();
        // Every entry is read before any is applied: a record with one bad
        // entry changes nothing.
        error = checkPresetValues(map, includePersistent);
        if (refused) *refused = error != nullptr;
        if (!error) error = applyCheckedValues(map, asDefaults, includePersistent, context, group, element, endsGroup);
        syncBindings();
    }
    // Runs on failure too, to close the batch opened above, and after the binding mutex is
    // released so that listeners are not called under it.
    m_collector->flushNotifications(1);
    return REG_PASS(error);
}

// Loads the entries, then resets each bound parameter the record did not mention: a record with
// only "gain" also returns "freq" and "q" to their base values. With `asDefaults` just the listed
// entries are loaded and nothing is reset. The binding mutex must be held and the record already
// checked.
CErrorTrace* CAudioParamRegistry::applyCheckedValues(const CAudioPreset::EntryMap& map, bool asDefaults,
                                                     bool includePersistent, const CAudioParamChangeContext& context,
                                                     int32_t group, int32_t element, bool endsGroup) {
    CErrorTrace* error = nullptr;
    CAudioParamChangeList* own = nullptr;
    CAudioParamChangeContext ctx = context;
    // Without a list from the caller and without immediate delivery, the changes are gathered in a
    // list of this call and queued together at the end.
    if (!ctx.collect && !ctx.immediate) {
        own = CAudioParamChangeList::create();
        ctx.collect = own;
    }
    // Holds parameter addresses and not keys, since one parameter can be bound under two keys and
    // must not be reset through the second after being loaded through the first.
    CIntMap<bool, uintptr_t> mentioned;
    for (auto& entry : map) {
        // A plain lookup is enough, as the check has created what could be created.
        CAudioParam** found = m_bound.get(entry.key);
        if (!found || !entry.value) continue;
        CAudioParam* param = *found;
        if (!asDefaults) mentioned.findOrInsert(reinterpret_cast<uintptr_t>(param));
        bindDefinition(param, ctx);
        CAudioParamLock lock(param, nullptr);
        if (!appliesParam(param->getInfo(), includePersistent)) continue;
        error = param->loadValues(*entry.value, &lock, asDefaults, ctx, group, element, endsGroup);
        if (error) break;
    }
    if (!error && !asDefaults) {
        for (auto& node : m_bound) {
            CAudioParam* param = node.value;
            if (mentioned.find(reinterpret_cast<uintptr_t>(param))) continue;
            // A parameter bound under two keys is reset once.
            mentioned.findOrInsert(reinterpret_cast<uintptr_t>(param));
            bindDefinition(param, ctx);
            CAudioParamLock lock(param, nullptr);
            if (!appliesParam(param->getInfo(), includePersistent)) continue;
            param->resetToBase(group, element, endsGroup, &lock, ctx);
        }
        if (m_routingInfo) m_routingInfo->getRoutingInfo(ctx);
    }
    // What was applied reaches the audio side even when the apply itself
    // stopped part-way, so it never diverges from the interface's values.
    if (own) {
        // The address is passed so that the collector can take the list over and clear the
        // pointer; whatever is still here afterwards is destroyed.
        m_collector->queueChangeList(&own);
        if (own) CAudioParamChangeList::destroy(own);
    }
    return error;
}

bool CAudioParamRegistry::isCompatible(const CAudioPreset& record) const { return isCompatibleName(record.name); }

// The part before ":" must equal the id: for "EQ" the name "EQ:Warm" fits and "Comp:Warm" does
// not.
bool CAudioParamRegistry::isCompatibleName(const CString& name) const {
    CString head, tail;
    name.splitAt(head, tail);
    return head == m_id;
}

// Returns null when there is no undo object. The callers pass that on unchecked, and handUndo
// accepts it. Until it is handed over, the record belongs to the caller.
CAudioParamUndoData* CAudioParamRegistry::newUndoRecord(const CString& name) const {
    if (!m_undo) return nullptr;
    CAudioParamUndoData* r = new CAudioParamUndoData();
    r->name = name;
    r->merge = false;
    r->mergeId = -1;
    return r;
}

// Takes ownership of the record, either by adding it to the undo object or by deleting it.
void CAudioParamRegistry::handUndo(CAudioParamUndoData* record) {
    if (!record) return;
    if (m_undo)
        m_undo->addEntry(record);
    else
        delete record;
}

void CAudioParamRegistry::notifyChange(void* source) {
    CAudioParamRegistryNotifyRecord record;
    record.subject = static_cast<CUpdateNotifier*>(this);
    record.keyId = 0;
    record.source = source;
    CUpdateNotifier::notify(&record);
}

// Reads the preset completely, then applies it under the registry mutex and sets the program name
// within the same undo entry. A preset with another registry's name gets its own error message in
// place of the reader's. With a group of 0 or more only that group changes, and the undo label
// names it.
CErrorTrace* CAudioParamRegistry::activatePreset(CMemoryReader& reader, bool includePersistent, int32_t group) {
    // The name is checked before any entry is read, and entries no
    // parameter of this registry takes are skipped.
    CEntryFilter filter(this, true);
    CAudioPreset record;
    if (CErrorTrace* e = record.load(reader, &filter)) {
        if (!filter.refusedName) return REG_PASS(e);
        errorTraceFree(e);
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamRegistry_activatePreset_IncompatiblePreset "
                             "Incompatible preset.");
    }
    CAudioParamUndoData* undo = nullptr;
    if (m_undo) {
        CString label;
        if (group < 0) {
            label = cat(m_presetNaming, " activate");
        } else {
            // Groups count from 0 but are shown from 1, so group 0 reads "1" unless a parameter
            // supplies names; that one keeps them as the elements of its group 0.
            CString groupLabel = CString::fromInt(group + 1);
            if (m_groupNamesParam) {
                CAudioParamLock lock(m_groupNamesParam, nullptr);
                groupLabel = m_groupNamesParam->getString(0, group);
            }
            label = cat(m_presetNaming, " activate (", groupLabel, ")");
        }
        undo = newUndoRecord(label);
    }
    CErrorTrace* e;
    bool refused = false;
    {
        CRegistryLock guard(this);
        e = applyToCurrentProgram(record, undo, includePersistent, group, &refused);
    }
    // Nothing was changed, so an undo entry would be an empty step; the record is dropped.
    if (refused) {
        delete undo;
        return REG_PASS(e);
    }
    // The entries applied before a failure of the apply itself are kept in
    // the history too.
    handUndo(undo);
    return REG_PASS(e);
}

CErrorTrace* CAudioParamRegistry::applyToCurrentProgram(const CAudioPreset& record, CAudioParamUndoData* undo,
                                                        bool includePersistent, int32_t group, bool* refused) {
    CAudioParamChangeContext ctx;
    ctx.undoData = undo;
    bool none = false;
    // A local flag is used because the caller may pass null for `refused` while the decision about
    // the name is needed here in any case.
    CErrorTrace* e = applyPresetValues(record.entries(), false, includePersistent, ctx, group, -1, false, &none);
    if (refused) *refused = none;
    // A refused record keeps the program's name too.
    if (!none) setCurrentProgramName(record.name, false, true, true, this, undo, group < 0 ? 0 : group);
    return e;
}

// Sets the current program's name in the slot, in the name parameter or in both. The slot keeps
// the full "EQ:Warm" while the parameter gets only "Warm". An undo record of its own is made only
// when `withUndo` is set and the caller brought none; otherwise the change joins the caller's
// entry.
void CAudioParamRegistry::setCurrentProgramName(const CString& name, bool withUndo, bool setSlot, bool setParam,
                                                void* source, CAudioParamUndoData* undo, int32_t group) {
    CRegistryLock guard(this);
    const bool slot = m_isMaster && setSlot;
    if (!setParam || !m_presetNameParam) {
        if (slot) renameSlot(m_currentProgram, name, source);
        return;
    }
    CString head, display;
    name.splitAt(head, display);
    CAudioParamUndoData* own = nullptr;
    if (!undo && withUndo) own = newUndoRecord(CString("Program name change"));
    CAudioParamChangeContext ctx;
    ctx.undoData = undo ? undo : own;
    bool renamed = false;
    {
        // Under the name parameter's lock: a rename typed before this one is
        // dropped, one typed after it is applied after it.
        CAudioParamLock lock(m_presetNameParam, nullptr);
        if (slot) {
            dropPendingRename(m_currentProgram);
            renamed = setSlotName(m_currentProgram, name);
        }
        // `this` as the source makes onNameParamUpdate ignore the change; otherwise it would queue
        // a rename for the slot that was just named.
        m_presetNameParam->setString(group, 0, display, this, &lock, ctx);
    }
    // Listeners are told only after the name parameter's lock is released, which is why
    // setSlotName itself sends no notice.
    if (renamed) notifyChange(source);
    handUndo(own);
}

void CAudioParamRegistry::onNameParamUpdate(const CAudioParamNotifyRecord& record) {
    // Only the master keeps program slots to rename. The registry mutex is
    // not taken here: this runs under the parameter's lock and the
    // notifier's mutex, which a program change or a preset activation takes
    // while it holds the registry mutex. The rename is recorded for the slot
    // that is current now and applied once the parameter lock is released.
    if (!m_isMaster) return;
    if (record.source == this || !record.update || record.update->group != 0 || !record.param) return;
    CPendingRename rename{m_currentProgram.load(), cat(m_id, ":", record.param->getString(0, 0))};
    std::lock_guard<std::mutex> guard(m_renameMutex);
    bool merged = false;
    // One entry per slot is enough: typing "A", "AB", "ABC" before delivery leaves a single rename
    // to "ABC".
    for (CPendingRename& r : m_pendingRenames) {
        if (r.index != rename.index) continue;
        r.name = rename.name;
        merged = true;
    }
    if (!merged) m_pendingRenames.push_back(rename);
    // One queued call delivers the whole list, so no second one is made until applyPendingRenames
    // has taken the list and cleared the flag.
    if (m_renameQueued) return;
    m_renameQueued = true;
    m_collector->queueHostChange(&m_nameListener, 0, 0.0);
}

bool CAudioParamRegistry::hasPendingRenames() {
    std::lock_guard<std::mutex> guard(m_renameMutex);
    return !m_pendingRenames.empty();
}

void CAudioParamRegistry::applyPendingRenames() {
    // Asked again after each round, since a rename may arrive while this thread holds the mutex,
    // and the thread that brought it gives up at try_lock.
    while (hasPendingRenames()) {
        // The holder of the registry mutex applies them when it lets go.
        if (!m_registryMutex.try_lock()) return;
        // The depth is counted by hand because CRegistryLock would wait for the mutex and call
        // this method again from its destructor.
        ++m_registryDepth;
        std::vector<CPendingRename> taken;
        {
            std::lock_guard<std::mutex> guard(m_renameMutex);
            // The list is swapped out so that the rename mutex is free while renameSlot notifies
            // listeners, who may cause further renames.
            taken.swap(m_pendingRenames);
            m_renameQueued = false;
        }
        for (const CPendingRename& r : taken) renameSlot(r.index, r.name, this);
        const bool outermost = --m_registryDepth == 0;
        m_registryMutex.unlock();
        // An outer hold on this thread applies what came in meanwhile.
        if (!outermost) return;
    }
}

bool CAudioParamRegistry::setSlotName(int32_t index, const CString& name) {
    if (!m_slotBank || index < 0 || index >= m_slotBank->presets.count()) return false;
    m_slotBank->presets[index]->name = name;
    return true;
}

void CAudioParamRegistry::renameSlot(int32_t index, const CString& name, void* source) {
    if (setSlotName(index, name)) notifyChange(source);
}

void CAudioParamRegistry::dropPendingRename(int32_t index) {
    std::lock_guard<std::mutex> guard(m_renameMutex);
    // Goes from last to first, so erasing an entry does not shift those still to be visited. With
    // three entries i takes the values 2, 1 and 0.
    for (size_t i = m_pendingRenames.size(); i-- > 0;)
        if (m_pendingRenames[i].index == index) m_pendingRenames.erase(m_pendingRenames.begin() + long(i));
}

// Writes one preset to the stream. A master uses `index` and ignores `group`; another registry
// does the reverse and writes its live values, whatever the source.
CErrorTrace* CAudioParamRegistry::acquirePreset(PresetSource source, int32_t index, int32_t group, COutputStream& out) {
    if (m_isMaster && source == kFactoryBank) {
        if (!m_factoryBank || index < 0 || index >= m_factoryBank->presets.count())
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioParamRegistry_acquirePreset_PresetIndexError "
                                 "Invalid preset index %1 specified.",
                                 CString::fromInt(index));
        return REG_PASS(m_factoryBank->presets[index]->save(out));
    }
    CRegistryLock guard(this);
    if (m_isMaster) {
        if (index == -1) index = m_currentProgram;
        if (index < 0 || index >= m_slotBank->presets.count())
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioParamRegistry_acquirePreset_PresetIndexError "
                                 "Invalid preset index %1 specified.",
                                 CString::fromInt(index));
        // The current slot lags behind the parameters and is brought up to date first. The other
        // slots were captured when their program was left.
        if (index == m_currentProgram) captureValues(*m_slotBank->presets[index], -1);
        return REG_PASS(m_slotBank->presets[index]->save(out));
    }
    CAudioPreset record;
    captureValues(record, group);
    return REG_PASS(record.save(out));
}

void CAudioParamRegistry::onParamsBound() {
    if (!m_isMaster) return;
    CRegistryLock guard(this);
    if (!m_slotBank || m_slotBank->presets.count() < 1) return;
    const CAudioPreset::EntryMap& first = m_slotBank->presets[0]->entries();
    // The first pass sets the values, persistent ones included; the second loads the same entries
    // as defaults and leaves persistent parameters out.
    errorTracePrintFree(applyPresetValues(first, false, true, CAudioParamChangeContext(), -1, -1, false));
    // Resetting a parameter then returns to the first program's value.
    errorTracePrintFree(applyPresetValues(first, true, false, CAudioParamChangeContext(), -1, -1, false));
    if (!m_defaultPresetLoaded)
        m_collector->findParam(CString("plugin.modMain.instance-name"))
            ->resetValue(0, 0, nullptr, CAudioParamChangeContext(), false);
}

int32_t CAudioParamRegistry::getProgramCount() const {
    if (!m_isMaster) return 0;
    // Matches the slots made by loadMasterBanks: one for each factory preset, or the single
    // default slot when there are none.
    const int32_t n = m_factoryBank ? m_factoryBank->presets.count() : 0;
    return n > 0 ? n : 1;
}

int32_t CAudioParamRegistry::getCurrentProgram() {
    CRegistryLock guard(this);
    return m_currentProgram;
}

CString CAudioParamRegistry::getCurrentProgramName() {
    return m_isMaster ? getProgramName(getCurrentProgram()) : CString();
}

CString CAudioParamRegistry::getProgramName(int32_t index) {
    CRegistryLock guard(this);
    if (!m_isMaster || !m_slotBank || index < 0 || index >= m_slotBank->presets.count()) return CString();
    return m_slotBank->presets[index]->name;
}

// `current` is -1 for the factory bank and for a registry that is not master, since neither has a
// selected program.
void CAudioParamRegistry::getPresetNames(PresetSource source, CStringArray& names, int32_t& current) {
    names.clear();
    current = -1;
    if (!m_isMaster) return;
    if (source == kFactoryBank) {
        for (int32_t i = 0; i < m_factoryBank->presets.count(); ++i) names.add(m_factoryBank->presets[i]->name);
        return;
    }
    CRegistryLock guard(this);
    current = m_currentProgram;
    for (int32_t i = 0; i < m_slotBank->presets.count(); ++i) names.add(m_slotBank->presets[i]->name);
}

void CAudioParamRegistry::setCurrentProgram(int32_t index, CObject* source, const CAudioParamChangeContext& context) {
    if (!m_isMaster) return;
    CRegistryLock guard(this);
    if (index < 0 || index >= m_slotBank->presets.count() || index == m_currentProgram) return;
    // Must come before m_currentProgram changes, because captureValues takes the name from the
    // current slot. Going from 0 to 2 stores the live values in slot 0, exchanges the histories of
    // 0 and 2, and only then applies slot 2.
    captureValues(*m_slotBank->presets[m_currentProgram], -1);
    if (m_undo) m_undo->swapHistory(&m_programHistories[m_currentProgram], &m_programHistories[index]);
    m_currentProgram = index;
    // A copy: listeners may rename the slot while it is being applied.
    CAudioPreset slot;
    slot.copyFrom(*m_slotBank->presets[index]);
    errorTracePrintFree(applyPresetValues(slot.entries(), false, false, context, -1, -1, false));
    if (m_presetNameParam) {
        CString head, display;
        slot.name.splitAt(head, display);
        // The name is set with an empty context, so it stays out of any undo entry the caller may
        // be collecting.
        m_presetNameParam->setString(0, 0, display, source, nullptr, CAudioParamChangeContext());
    }
    notifyChange(source);
}

void CAudioParamRegistry::renameProgram(int32_t index, const CString& displayName, CObject* source) {
    if (!m_isMaster) return;
    CRegistryLock guard(this);
    if (index == m_currentProgram) {
        // For the current program the name parameter has to follow, and the change can be undone;
        // any other slot is renamed directly, without an undo entry.
        setCurrentProgramName(cat(m_id, ":", displayName), true, true, true, source, nullptr, 0);
    } else {
        // A rename typed while this slot was current is older.
        dropPendingRename(index);
        renameSlot(index, cat(m_id, ":", displayName), source);
    }
}

void CAudioParamRegistry::activateROMPreset(int32_t index) {
    if (!m_isMaster) return;
    CRegistryLock guard(this);
    if (index < 0 || index >= m_factoryBank->presets.count()) return;
    CAudioParamUndoData* undo = newUndoRecord(CString("ROM preset activate"));
    errorTracePrintFree(applyToCurrentProgram(*m_factoryBank->presets[index], undo, false, -1));
    handUndo(undo);
}

// Replaces the program slots from a bank, but only after all names and entries in use were
// accepted, so a refused bank leaves the slots as they were. Only slots present on both sides take
// part: with 8 slots, a bank of 10 fills all 8, and a bank of 3 replaces slots 0 to 2.
CErrorTrace* CAudioParamRegistry::activateBank(CMemoryReader& reader, bool includePersistent) {
    // Names are not checked while reading; the loop below tests just the presets that will land in
    // a slot.
    const CEntryFilter filter(this, false);
    CAudioPresetBank bank;
    if (CErrorTrace* e = bank.load(reader, &filter)) return REG_PASS(e);
    // Only the master has program slots: a bank never fits another registry.
    if (!m_isMaster)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
    CRegistryLock guard(this);
    const int32_t loaded = bank.presets.count();
    const int32_t n = loaded < m_slotBank->presets.count() ? loaded : m_slotBank->presets.count();
    for (int32_t j = 0; j < n; ++j)
        if (!isCompatible(*bank.presets[j]))
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
    {
        // Every slot is applied sooner or later (persistent values by host
        // state): all entries are read before any slot changes.
        std::lock_guard<std::recursive_mutex> binding(m_bindingMutex);
        syncBindings();
        for (int32_t j = 0; j < n; ++j)
            if (CErrorTrace* e = checkPresetValues(bank.presets[j]->entries(), true)) return REG_PASS(e);
    }
    for (int32_t j = 0; j < n; ++j) {
        // A rename typed for the old contents would otherwise overwrite the name that comes with
        // the bank. The slot's stored history goes for the same reason, as its steps belong to the
        // old values.
        dropPendingRename(j);
        m_slotBank->presets[j]->copyFrom(*bank.presets[j]);
        if (m_programHistories[j]) {
            poolDelete(m_programHistories[j]);
            m_programHistories[j] = nullptr;
        }
    }
    // If the current slot was replaced, its values go to the parameters and the live history is
    // cleared. With program 5 selected and a bank of 3, the parameters stay as they are and
    // listeners only learn that slots changed.
    if (m_currentProgram < loaded) {
        if (m_undo) m_undo->clearHistory();
        CAudioPreset slot;
        slot.copyFrom(*m_slotBank->presets[m_currentProgram]);
        errorTracePrintFree(applyToCurrentProgram(slot, nullptr, includePersistent, -1));
    } else {
        notifyChange(this);
    }
    return nullptr;
}

CErrorTrace* CAudioParamRegistry::acquireBank(PresetSource source, COutputStream& out) {
    if (!m_isMaster)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamRegistry_acquireBank_NonMasterRegistry "
                             "Acquiring bank in a non-master registry is an error.");
    if (source == kFactoryBank) return REG_PASS(m_factoryBank->save(out));
    CRegistryLock guard(this);
    // Refreshes the current slot first, so the bank contains the live values and not those from
    // the last program change.
    captureForBank(*m_slotBank->presets[m_currentProgram]);
    return REG_PASS(m_slotBank->save(out));
}

// Like captureValues for all groups, but a persistent value is also written into every other slot.
// Persistent values do not follow program changes, so each program of a saved bank has to carry
// the present one: changed while program 0 is current, it appears in all the slots.
void CAudioParamRegistry::captureForBank(CAudioPreset& slot) {
    CRegistryLock guard(this);
    slot.clear();
    std::lock_guard<std::recursive_mutex> binding(m_bindingMutex);
    syncBindings();
    for (auto& node : m_bound) {
        CAudioParam* param = node.value;
        bindDefinition(param, CAudioParamChangeContext());
        CAudioParamLock lock(param, nullptr);
        const CAudioParamInfo* info = param->getInfo();
        if (!capturesParam(info)) continue;
        CByteBuffer entry;
        param->saveValues(entry, &lock, -1);
        if (entry.size() == 0) continue;
        slot.setEntry(node.key, entry.data(), entry.size());
        if (!info->isPersistent || !m_slotBank) continue;
        for (int32_t i = 0; i < m_slotBank->presets.count(); ++i)
            if (m_slotBank->presets[i] != &slot) m_slotBank->presets[i]->setEntry(node.key, entry.data(), entry.size());
    }
}

void CAudioParamRegistry::setDefaultPreset(CMemoryReader& reader) {
    if (!m_isMaster) return;
    CAudioPreset record;
    if (CErrorTrace* e = record.load(reader)) {
        errorTraceFree(e);
        return;
    }
    CRegistryLock guard(this);
    // Loaded as defaults, so only the listed parameters are affected, the others are not reset,
    // and no undo entry is made.
    errorTracePrintFree(applyPresetValues(record.entries(), true, false, CAudioParamChangeContext(), -1, -1, false));
}

// Resets the storable parameters with one undo entry and one change list, so the audio side gets
// the reset as a unit. Parameters that are only persistent or global keep their values.
void CAudioParamRegistry::activateDefaultPreset() {
    if (!m_isMaster) return;
    CAudioParamUndoData* undo = newUndoRecord(CString("Master reset"));
    m_collector->beginBatch();
    {
        // The registry mutex first, as everywhere.
        CRegistryLock registry(this);
        std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
        CAudioParamChangeList* list = CAudioParamChangeList::create();
        CAudioParamChangeContext ctx;
        ctx.undoData = undo;
        ctx.collect = list;
        for (auto& node : m_bound) {
            CAudioParam* param = node.value;
            CAudioParamLock lock(param, nullptr);
            const CAudioParamInfo* info = param->getInfo();
            if (info && info->isStorable) param->resetValue(-1, -1, &lock, ctx, false);
        }
        if (m_presetNameParam) m_presetNameParam->resetValue(-1, -1, nullptr, ctx, false);
        if (m_routingInfo) m_routingInfo->getRoutingInfo(ctx);
        m_collector->queueChangeList(&list);
        if (list) CAudioParamChangeList::destroy(list);
        handUndo(undo);
    }
    // Outside the block, so listeners are called after both mutexes are released.
    m_collector->flushNotifications(1);
}

void CAudioParamRegistry::updateShadowPreset() {
    CRegistryLock guard(this);
    if (!m_shadowPreset) m_shadowPreset = new CAudioPreset();
    captureValues(*m_shadowPreset, -1);
    if (m_undo) m_undo->saveHistoryCopy(&m_shadowHistory);
}

// Switches between two states: the live values are captured before the shadow is applied and then
// become the new shadow, so a second call returns to the start. On the first call the shadow is
// made from the live values, and the exchange changes nothing.
void CAudioParamRegistry::exchangeShadowPreset() {
    CRegistryLock guard(this);
    if (!m_shadowPreset) updateShadowPreset();
    CAudioPreset* current = new CAudioPreset();
    captureValues(*current, -1);
    // No undo record is made because each of the two states keeps its own history, and these are
    // exchanged next.
    errorTracePrintFree(applyToCurrentProgram(*m_shadowPreset, nullptr, false, -1));
    // The live and the kept history change places.
    if (m_undo) m_undo->swapHistory(&m_shadowHistory, &m_shadowHistory);
    delete m_shadowPreset;
    m_shadowPreset = current;
}

// Treats the changed values as indexes into the preset list and applies the chosen presets to the
// same group. In element mode each element picks a preset for itself; otherwise the first element
// picks one for the whole group. An index outside the list returns the parameters to their base
// values.
void CAudioParamRegistry::onEnumParamChange(const CAudioParamUpdate& update, const CAudioParamChangeContext& context) {
    const CAudioPresetBank* list = m_enumList.get();
    if (!list) return;
    // The list's changes travel with the triggering change but stay out of
    // its undo entry.
    CAudioParamChangeContext ctx;
    ctx.collect = context.collect;
    ctx.immediate = context.immediate;
    const int32_t presets = list->presets.count();
    const bool hasValues = update.values && update.count > 0;
    if (m_isElementEnum) {
        // A resize from element 0 without values has emptied the group, so the group is reset as a
        // whole instead of element by element.
        if (update.resize && update.first == 0 && !hasValues) {
            resetParamsToBase(ctx, update.group, -1, false);
            return;
        }
        if (!hasValues) return;
        const int32_t step = update.elementSize > 0 ? update.elementSize : 1;
        for (int32_t i = 0; i < update.count; ++i) {
            const int32_t element = update.first + i;
            const bool ends = update.resize && i == update.count - 1;
            // Only the first value of each element counts. With first 2, count 3 and an element
            // size of 2, elements 2, 3 and 4 take values[0], values[2] and values[4].
            const int32_t index = listIndexOf(update.values[static_cast<size_t>(i) * step]);
            if (index >= 0 && index < presets)
                errorTracePrintFree(
                    applyPresetValues(list->presets[index]->entries(), false, false, ctx, update.group, element, ends));
            else
                resetParamsToBase(ctx, update.group, element, ends);
        }
        return;
    }
    // Changes that start after the first element cannot alter the selection in this mode.
    if (update.first != 0) return;
    const int32_t index = hasValues ? listIndexOf(update.values[0]) : -1;
    if (index >= 0 && index < presets)
        errorTracePrintFree(
            applyPresetValues(list->presets[index]->entries(), false, false, ctx, update.group, -1, false));
    else
        resetParamsToBase(ctx, update.group, -1, false);
}

// The counterpart of applyPresetValues for a selection without a preset: the same batch, mutex and
// change list handling, but each parameter a program change would set is reset. Persistent values
// are left alone.
void CAudioParamRegistry::resetParamsToBase(const CAudioParamChangeContext& context, int32_t group, int32_t element,
                                            bool endsGroup) {
    m_collector->beginBatch();
    {
        std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
        syncBindings();
        CAudioParamChangeContext ctx = context;
        CAudioParamChangeList* own = nullptr;
        if (!ctx.collect && !ctx.immediate) {
            own = CAudioParamChangeList::create();
            ctx.collect = own;
        }
        for (auto& node : m_bound) {
            CAudioParam* param = node.value;
            bindDefinition(param, ctx);
            CAudioParamLock lock(param, nullptr);
            if (appliesParam(param->getInfo(), false)) param->resetToBase(group, element, endsGroup, &lock, ctx);
        }
        if (own) {
            m_collector->queueChangeList(&own);
            if (own) CAudioParamChangeList::destroy(own);
        }
        syncBindings();
    }
    m_collector->flushNotifications(1);
}

}  // namespace qel

#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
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

const char* const kSource = "Sources/Audio/CAudioParamRegistry";

CErrorTrace* passHere(CErrorTrace* e, int32_t line, const CString& name) {
    return e ? errorTraceAdd(e, kSource, line, name, CString::empty()) : nullptr;
}

#define REG_PASS(e) passHere((e), __LINE__, getFullName())

// A parameter name may only select a definition by plain dotted names: no
// parent ("^"), root ("/") or shared ("::") steps.
bool isPlainName(const CString& name) {
    return name.findChar('^') < 0 && name.findChar('/') < 0 && name.find(CString("::")) < 0;
}

// An update writing `count` elements of one group from `values`.
CAudioParamUpdate makeUpdate(const CAudioParamStorage& header, int32_t group, int32_t first, int32_t count,
                             bool ends, const double* values, const CAudioParamData* data, void* source) {
    CAudioParamUpdate u;
    u.group = group;
    u.first = first;
    u.count = count;
    u.resize = ends;
    u.source = source;
    u.elementSize = header.getElementSize();
    u.dataType = header.getDataType();
    u.singleGroup = header.isSingleGroup();
    u.singleElement = header.isSingleElement();
    u.values = values;
    u.data = data;
    return u;
}

// Sets one group (or one element of it) back to the block's base rows.
void resetGroupToBase(CAudioParam* param, CAudioParamLock* lock, int32_t group, int32_t element, bool endsGroup,
                      const CAudioParamChangeContext& context, void* source) {
    const CAudioParamStorage& s = param->getStorage();
    const int32_t e = s.getElementSize();
    if (!s.isValid() || e < 1) return;
    const int32_t rows = s.getDefaultCount() / e;
    CAudioParamData items;
    if (s.getDataType() != CAudioParamStorage::kNumber) items.assign(s.getData());
    CArray<double> values;
    if (element >= 0) {
        if (rows < 1) return;
        const int32_t row = element < rows ? element : 0;
        values.resize(e);
        for (int32_t k = 0; k < e; ++k) values[k] = s.getDefaults()[row * e + k];
        param->setValues(makeUpdate(s, group, element, 1, endsGroup, values.data(), &items, source), lock, context);
        return;
    }
    values.resize(rows * e);
    for (int32_t k = 0; k < rows * e; ++k) values[k] = s.getDefaults()[k];
    param->setValues(makeUpdate(s, group, 0, rows, true, values.data(), &items, source), lock, context);
}

void resetToBase(CAudioParam* param, CAudioParamLock* lock, int32_t group, int32_t element, bool endsGroup,
                 const CAudioParamChangeContext& context, void* source) {
    if (group >= 0) {
        resetGroupToBase(param, lock, group, element, endsGroup, context, source);
        return;
    }
    const int32_t groups = param->getStorage().getGroupCount();
    for (int32_t g = 0; g < (groups > 0 ? groups : 1); ++g)
        resetGroupToBase(param, lock, g, -1, true, context, source);
}

// Reads a preset entry into the parameter's values: all stored groups for
// group -1 (groups the entry lacks go back to the base rows), else the
// entry's first group into that group (or that element).
CErrorTrace* loadEntry(CAudioParam* param, CAudioParamLock* lock, const CByteBuffer& entry, int32_t group,
                       int32_t element, bool endsGroup, const CAudioParamChangeContext& context, void* source) {
    const CAudioParamInfo* info = param->getInfo();
    CAudioParamStorage read;
    read.reset(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement);
    if (CErrorTrace* e = CAudioPreset::readEntry(entry, read, info)) return e;
    const int32_t stored = read.getGroupCount();
    if (group < 0) {
        for (int32_t g = 0; g < stored; ++g)
            param->setValues(makeUpdate(read, g, 0, read.getElementCount(g), true, read.getGroupValues(g),
                                        &read.getData(), source),
                             lock, context);
        for (int32_t g = stored; g < param->getStorage().getGroupCount(); ++g)
            resetGroupToBase(param, lock, g, -1, true, context, source);
        return nullptr;
    }
    if (stored < 1 || read.getElementCount(0) < 1) {
        resetGroupToBase(param, lock, group, element, endsGroup, context, source);
        return nullptr;
    }
    if (element >= 0) {
        if (element >= read.getElementCount(0)) {
            resetGroupToBase(param, lock, group, element, endsGroup, context, source);
            return nullptr;
        }
        const double* v = read.getGroupValues(0) + static_cast<size_t>(element) * read.getElementSize();
        param->setValues(makeUpdate(read, group, element, 1, endsGroup, v, &read.getData(), source), lock, context);
        return nullptr;
    }
    param->setValues(
        makeUpdate(read, group, 0, read.getElementCount(0), true, read.getGroupValues(0), &read.getData(), source),
        lock, context);
    return nullptr;
}

}  // namespace

void CAudioParamRegistryNameListener::update(const CUpdateRecord* record) {
    if (m_owner && record) m_owner->onNameParamUpdate(*static_cast<const CAudioParamNotifyRecord*>(record));
}

CAudioParamRegistry::~CAudioParamRegistry() {
    m_nameListener.listen(nullptr, nullptr);
    if (m_pending) poolDelete(m_pending);
    freeProgramHistories();
    if (m_slotBank) poolDelete(m_slotBank);
    if (m_factoryBank) poolDelete(m_factoryBank);
}

CErrorTrace* CAudioParamRegistry::init() {
    if (CErrorTrace* e = CObject::init()) return REG_PASS(e);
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
            m_remapOrig.add(parts[0]);
            m_remapNew.add(parts[1]);
        }
    }
    m_isMaster = getAttrBool("is-master");
    m_isEnumerated = getAttrBool("is-enumerated");
    m_isElementEnum = getAttrBool("is-element-enum");
    m_id = getAttrString("id");
    m_isGlobalParamStorable = getAttrBool("is-global-param-storable");
    m_defaultPresetLoaded = false;
    if (CErrorTrace* e = findObjectByAttr(&m_collector, "param-collector", true)) return REG_PASS(e);
    m_presetNaming = getAttrString("preset-naming");

    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    m_currentProgram = 0;
    const CString undoPath = getAttrString("param-undo");
    m_undo = undoPath.isEmpty() ? nullptr : dynamic_cast<CAudioParamUndo*>(findObject(undoPath));
    const CString nameParam = getAttrString("preset-name-param");
    m_presetNameParam = nameParam.isEmpty() ? nullptr : m_collector->findParam(nameParam);
    const CString groupNames = getAttrString("group-names-param");
    m_groupNamesParam = groupNames.isEmpty() ? nullptr : m_collector->findParam(groupNames);
    if (m_isMaster) loadMasterBanks();
    return nullptr;
}

void CAudioParamRegistry::freeProgramHistories() {
    for (int32_t i = 0; i < m_programHistories.count(); ++i)
        if (m_programHistories[i]) poolDelete(m_programHistories[i]);
    m_programHistories.clear();
}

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
    for (int32_t i = 0; i < m_slotBank->presets.count(); ++i) m_programHistories.add(nullptr);
}

CErrorTrace* CAudioParamRegistry::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return REG_PASS(e);
    if (m_presetNameParam) {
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
    if (m_presetNameParam) m_nameListener.listen(nullptr, nullptr);
    if (m_collector && m_registered) {
        m_collector->removeRegistry(this);
        m_registered = false;
    }
    CObject::detachAll();
}

bool CAudioParamRegistry::bindParam(CAudioParam* param, const CString& name) {
    if (name.length() <= m_prefix.length() || name.substring(0, m_prefix.length()) != m_prefix) return false;
    std::lock_guard<std::recursive_mutex> guard(m_pendingMutex);
    if (!m_pending) m_pending = poolNew<CPending>();
    m_pending->params.add(param);
    m_pending->names.add(name);
    return true;
}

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

void CAudioParamRegistry::bindDefinition(CAudioParam* param, CAudioParamLock* lock) {
    if (param->getInfo()) return;
    const CString& name = param->getName();
    if (!isPlainName(name)) return;
    for (int32_t i = 0; i < m_remapOrig.count(); ++i) {
        const CString& orig = m_remapOrig[i];
        if (name.length() < orig.length() || name.substring(0, orig.length()) != orig) continue;
        const CString path = cat(m_remapNew[i], name.substring(orig.length()));
        auto* def = dynamic_cast<CAudioParamDef*>(findObject(cat("shared::", path)));
        if (def) {
            param->setInfo(&def->getInfo(), lock, CAudioParamChangeContext());
            return;
        }
    }
}

bool CAudioParamRegistry::capturesParam(const CAudioParamInfo* info) const {
    return info && (info->isStorable || info->isPersistent || (info->isGlobal && m_isGlobalParamStorable));
}

bool CAudioParamRegistry::appliesParam(const CAudioParamInfo* info, bool includePersistent) const {
    return info && (info->isStorable || (info->isPersistent && includePersistent) ||
                    (info->isGlobal && m_isGlobalParamStorable));
}

void CAudioParamRegistry::captureValues(CAudioPreset& record, int32_t group) {
    record.clear();
    if (m_isMaster) {
        std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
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
        CAudioParamLock lock(param, nullptr);
        bindDefinition(param, &lock);
        const CAudioParamInfo* info = param->getInfo();
        if (!capturesParam(info)) continue;
        const CAudioParamStorage& s = param->getStorage();
        if (group >= 0 && (!s.isValid() || s.getElementCount(group) < 1)) continue;
        CByteBuffer entry;
        CErrorTrace* e = CAudioPreset::writeEntry(entry, info->name, s, group);
        if (e) {
            // Only a broken value block can fail here; the entry is left out.
            errorTracePrint(e);
            errorTraceFree(e);
            continue;
        }
        record.setEntry(node.key, entry.data(), entry.size());
    }
}

CErrorTrace* CAudioParamRegistry::applyPresetValues(const CAudioPreset::EntryMap& map, bool asDefaults,
                                                    bool includePersistent,
                                                    const CAudioParamChangeContext& context, int32_t group,
                                                    int32_t element, bool endsGroup) {
    // Applying as defaults needs the parameters' default-value loader; until
    // it exists such a pass changes nothing.
    if (asDefaults) return nullptr;
    m_collector->beginBatch();
    CErrorTrace* error = nullptr;
    CAudioParamChangeList* own = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_bindingMutex);
        syncBindings();
        CAudioParamChangeContext ctx = context;
        if (!ctx.collect && !ctx.immediate) {
            own = CAudioParamChangeList::create();
            ctx.collect = own;
        }
        CPtrArray toReset;
        CIntMap<bool, uintptr_t> mentioned;
        for (auto& entry : map) {
            // Keys never create records: one that names no bound parameter
            // is skipped.
            CAudioParam** found = m_bound.get(entry.key);
            if (!found || !entry.value) continue;
            CAudioParam* param = *found;
            mentioned.findOrInsert(reinterpret_cast<uintptr_t>(param));
            CAudioParamLock lock(param, nullptr);
            bindDefinition(param, &lock);
            if (!appliesParam(param->getInfo(), includePersistent)) continue;
            error = loadEntry(param, &lock, *entry.value, group, element, endsGroup, ctx, this);
            if (error) break;
        }
        if (!error) {
            for (auto& node : m_bound) {
                CAudioParam* param = node.value;
                if (mentioned.find(reinterpret_cast<uintptr_t>(param))) continue;
                // A parameter bound under two keys is reset once.
                mentioned.findOrInsert(reinterpret_cast<uintptr_t>(param));
                CAudioParamLock lock(param, nullptr);
                bindDefinition(param, &lock);
                if (!appliesParam(param->getInfo(), includePersistent)) continue;
                resetToBase(param, &lock, group, element, endsGroup, ctx, this);
            }
        }
        // What was applied reaches the audio side even when the pass stopped
        // part-way, so it never diverges from the interface's values.
        if (own) {
            m_collector->queueChangeList(&own);
            if (own) CAudioParamChangeList::destroy(own);
        }
        syncBindings();
    }
    m_collector->flushNotifications(1);
    return REG_PASS(error);
}

bool CAudioParamRegistry::isCompatible(const CAudioPreset& record) const {
    CString head, tail;
    record.name.splitAt(head, tail);
    return head == m_id;
}

CAudioParamUndoData* CAudioParamRegistry::newUndoRecord(const CString& name) const {
    if (!m_undo) return nullptr;
    CAudioParamUndoData* r = new CAudioParamUndoData();
    r->name = name;
    r->merge = false;
    r->mergeId = -1;
    return r;
}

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

CErrorTrace* CAudioParamRegistry::activatePreset(CMemoryReader& reader, bool includePersistent, int32_t group) {
    CAudioPreset record;
    if (CErrorTrace* e = record.load(reader)) return REG_PASS(e);
    if (!isCompatible(record))
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAudioParamRegistry_activatePreset_IncompatiblePreset "
                                            "Incompatible preset.");
    CAudioParamUndoData* undo = nullptr;
    if (m_undo) {
        CString label;
        if (group < 0) {
            label = cat(m_presetNaming, " activate");
        } else {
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
    {
        std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
        e = applyToCurrentProgram(record, undo, includePersistent, group);
    }
    // The entries applied before a failure are kept in the history too.
    handUndo(undo);
    return REG_PASS(e);
}

CErrorTrace* CAudioParamRegistry::applyToCurrentProgram(const CAudioPreset& record, CAudioParamUndoData* undo,
                                                        bool includePersistent, int32_t group) {
    CAudioParamChangeContext ctx;
    ctx.undoData = undo;
    CErrorTrace* e = applyPresetValues(record.entries(), false, includePersistent, ctx, group, -1, false);
    setCurrentProgramName(record.name, false, true, true, this, undo, group < 0 ? 0 : group);
    return e;
}

void CAudioParamRegistry::setCurrentProgramName(const CString& name, bool withUndo, bool setSlot, bool setParam,
                                                void* source, CAudioParamUndoData* undo, int32_t group) {
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    if (m_isMaster && setSlot && m_slotBank && m_currentProgram < m_slotBank->presets.count()) {
        m_slotBank->presets[m_currentProgram]->name = name;
        notifyChange(source);
    }
    if (!setParam || !m_presetNameParam) return;
    CString head, display;
    name.splitAt(head, display);
    CAudioParamUndoData* own = nullptr;
    if (!undo && withUndo) own = newUndoRecord(CString("Program name change"));
    CAudioParamChangeContext ctx;
    ctx.undoData = undo ? undo : own;
    m_presetNameParam->setString(group, 0, display, this, nullptr, ctx);
    handUndo(own);
}

void CAudioParamRegistry::onNameParamUpdate(const CAudioParamNotifyRecord& record) {
    if (record.source == this || !record.update || record.update->group != 0 || !record.param) return;
    const CString name = cat(m_id, ":", record.param->getString(0, 0));
    setCurrentProgramName(name, false, true, false, this, nullptr, 0);
}

CErrorTrace* CAudioParamRegistry::acquirePreset(bool factory, int32_t index, int32_t group, COutputStream& out) {
    if (m_isMaster && factory) {
        if (!m_factoryBank || index < 0 || index >= m_factoryBank->presets.count())
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioParamRegistry_acquirePreset_PresetIndexError "
                                 "Invalid preset index %1 specified.",
                                 CString::fromInt(index));
        return REG_PASS(m_factoryBank->presets[index]->save(out));
    }
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    if (m_isMaster) {
        if (index == -1) index = m_currentProgram;
        if (index < 0 || index >= m_slotBank->presets.count())
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioParamRegistry_acquirePreset_PresetIndexError "
                                 "Invalid preset index %1 specified.",
                                 CString::fromInt(index));
        if (index == m_currentProgram) captureValues(*m_slotBank->presets[index], -1);
        return REG_PASS(m_slotBank->presets[index]->save(out));
    }
    CAudioPreset record;
    captureValues(record, group);
    return REG_PASS(record.save(out));
}

void CAudioParamRegistry::onParamsBound() {
    if (!m_isMaster) return;
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    if (!m_slotBank || m_slotBank->presets.count() < 1) return;
    CErrorTrace* e = applyPresetValues(m_slotBank->presets[0]->entries(), false, true, CAudioParamChangeContext(),
                                       -1, -1, false);
    if (e) {
        errorTracePrint(e);
        errorTraceFree(e);
    }
}

int32_t CAudioParamRegistry::getProgramCount() const {
    if (!m_isMaster) return 0;
    const int32_t n = m_factoryBank ? m_factoryBank->presets.count() : 0;
    return n > 0 ? n : 1;
}

int32_t CAudioParamRegistry::getCurrentProgram() {
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    return m_currentProgram;
}

CString CAudioParamRegistry::getCurrentProgramName() {
    return m_isMaster ? getProgramName(getCurrentProgram()) : CString();
}

CString CAudioParamRegistry::getProgramName(int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    if (!m_isMaster || !m_slotBank || index < 0 || index >= m_slotBank->presets.count()) return CString();
    return m_slotBank->presets[index]->name;
}

void CAudioParamRegistry::getPresetNames(bool factory, CStringArray& names, int32_t& current) {
    names.clear();
    current = -1;
    if (!m_isMaster) return;
    if (factory) {
        for (int32_t i = 0; i < m_factoryBank->presets.count(); ++i) names.add(m_factoryBank->presets[i]->name);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    current = m_currentProgram;
    for (int32_t i = 0; i < m_slotBank->presets.count(); ++i) names.add(m_slotBank->presets[i]->name);
}

void CAudioParamRegistry::setCurrentProgram(int32_t index, CObject* source) {
    if (!m_isMaster) return;
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    if (index < 0 || index >= m_slotBank->presets.count() || index == m_currentProgram) return;
    captureValues(*m_slotBank->presets[m_currentProgram], -1);
    if (m_undo) m_undo->swapHistory(&m_programHistories[m_currentProgram], &m_programHistories[index]);
    m_currentProgram = index;
    // A copy: listeners may rename the slot while it is being applied.
    CAudioPreset slot;
    slot.copyFrom(*m_slotBank->presets[index]);
    CErrorTrace* e = applyPresetValues(slot.entries(), false, false, CAudioParamChangeContext(), -1, -1, false);
    if (e) {
        errorTracePrint(e);
        errorTraceFree(e);
    }
    if (m_presetNameParam) {
        CString head, display;
        slot.name.splitAt(head, display);
        m_presetNameParam->setString(0, 0, display, source, nullptr, CAudioParamChangeContext());
    }
    notifyChange(source);
}

void CAudioParamRegistry::renameProgram(int32_t index, const CString& displayName, CObject* source) {
    if (!m_isMaster) return;
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    if (index == m_currentProgram) {
        setCurrentProgramName(cat(m_id, ":", displayName), true, true, true, source, nullptr, 0);
    } else if (index >= 0 && index < m_slotBank->presets.count()) {
        m_slotBank->presets[index]->name = cat(m_id, ":", displayName);
        notifyChange(source);
    }
}

void CAudioParamRegistry::activateROMPreset(int32_t index) {
    if (!m_isMaster) return;
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    if (index < 0 || index >= m_factoryBank->presets.count()) return;
    CAudioParamUndoData* undo = newUndoRecord(CString("ROM preset activate"));
    CErrorTrace* e = applyToCurrentProgram(*m_factoryBank->presets[index], undo, false, -1);
    if (e) {
        errorTracePrint(e);
        errorTraceFree(e);
    }
    handUndo(undo);
}

CErrorTrace* CAudioParamRegistry::activateBank(CMemoryReader& reader, bool includePersistent) {
    CAudioPresetBank bank;
    if (CErrorTrace* e = bank.load(reader)) return REG_PASS(e);
    // Only the master has program slots: a bank never fits another registry.
    if (!m_isMaster)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    const int32_t loaded = bank.presets.count();
    const int32_t n = loaded < m_slotBank->presets.count() ? loaded : m_slotBank->presets.count();
    for (int32_t j = 0; j < n; ++j)
        if (!isCompatible(*bank.presets[j]))
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
    for (int32_t j = 0; j < n; ++j) {
        m_slotBank->presets[j]->copyFrom(*bank.presets[j]);
        if (m_programHistories[j]) {
            poolDelete(m_programHistories[j]);
            m_programHistories[j] = nullptr;
        }
    }
    if (m_currentProgram < loaded) {
        if (m_undo) {
            // Dropping the live history: swap it out and free what was kept.
            CAudioParamUndoHistory* dropped = nullptr;
            CAudioParamUndoHistory* none = nullptr;
            m_undo->swapHistory(&dropped, &none);
            if (dropped) poolDelete(dropped);
        }
        CAudioPreset slot;
        slot.copyFrom(*m_slotBank->presets[m_currentProgram]);
        CErrorTrace* e = applyToCurrentProgram(slot, nullptr, includePersistent, -1);
        if (e) {
            errorTracePrint(e);
            errorTraceFree(e);
        }
    } else {
        notifyChange(this);
    }
    return nullptr;
}

CErrorTrace* CAudioParamRegistry::acquireBank(bool factory, COutputStream& out) {
    if (!m_isMaster)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAudioParamRegistry_acquireBank_NonMasterRegistry "
                                            "Acquiring bank in a non-master registry is an error.");
    if (factory) return REG_PASS(m_factoryBank->save(out));
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    captureForBank(*m_slotBank->presets[m_currentProgram]);
    return REG_PASS(m_slotBank->save(out));
}

void CAudioParamRegistry::captureForBank(CAudioPreset& slot) {
    std::lock_guard<std::recursive_mutex> guard(m_registryMutex);
    slot.clear();
    std::lock_guard<std::recursive_mutex> binding(m_bindingMutex);
    syncBindings();
    for (auto& node : m_bound) {
        CAudioParam* param = node.value;
        CAudioParamLock lock(param, nullptr);
        bindDefinition(param, &lock);
        const CAudioParamInfo* info = param->getInfo();
        if (!capturesParam(info)) continue;
        CByteBuffer entry;
        CErrorTrace* e = CAudioPreset::writeEntry(entry, info->name, param->getStorage(), -1);
        if (e) {
            errorTracePrint(e);
            errorTraceFree(e);
            continue;
        }
        slot.setEntry(node.key, entry.data(), entry.size());
        if (!info->isPersistent || !m_slotBank) continue;
        for (int32_t i = 0; i < m_slotBank->presets.count(); ++i)
            if (m_slotBank->presets[i] != &slot) m_slotBank->presets[i]->setEntry(node.key, entry.data(), entry.size());
    }
}

}  // namespace qel

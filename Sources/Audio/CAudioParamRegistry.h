// "audio:param-registry": the presets of one branch of an instance's
// parameter tree. It binds every collected parameter below its "hierarchy",
// captures their values into preset records and applies records back, keeps
// the master's program slots with one undo history each, and notifies its
// listeners (null key) whenever a slot or its name changes. An enumerated
// registry applies a preset of its own list whenever the number parameter
// that names it changes.
// Lock order: registry mutex, binding mutex, one parameter lock (or the
// collector's mutex), pending-binding mutex. All three are recursive. The
// registry mutex is the outermost: nothing that runs under a parameter lock
// or a notification waits for it. The name listener only records a rename;
// it is applied once no parameter lock is held (delivered like a host
// update), without waiting when another thread holds the registry mutex:
// that thread applies it when it lets the mutex go.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioRoutingInfoProvider.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParamRegistry;
class CAudioParamUndo;
struct CAudioParamUndoHistory;
class CAudioParamUndoData;
class CMemoryReader;

// Follows the preset name parameter: a text typed into it renames the
// master's current program slot. The rename is recorded in the notification
// and applied when the collector delivers its host updates.
class CAudioParamRegistryNameListener : public COwnedUpdateListener<CAudioParamRegistry>, public CAudioParamHostTarget {
public:
    void update(const CUpdateRecord* record) override;
    // Applies the recorded renames (no parameter lock held).
    void updateHostParam(int32_t index, double value) override;
};

// The notification of a registry change: `source` caused it; key id 0.
struct CAudioParamRegistryNotifyRecord : CUpdateRecord {
    void* source = nullptr;
};

class CAudioParamRegistry : public CObject, public CUpdateNotifier, public CAudioParamRegistryBinding {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Which presets the program and bank reads take.
    enum PresetSource : int32_t { kProgramSlots = 0, kFactoryBank = 1 };

    CAudioParamRegistry() = default;
    ~CAudioParamRegistry() override;

    [[nodiscard]] CErrorTrace* init() override;
    // Starts the name listener and registers with the collector.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Stops the name listener and unregisters from the collector.
    void detachAll() override;

    // True (and the binding is queued) when the name lies below the
    // hierarchy. Any thread.
    bool bindParam(CAudioParam* param, const CString& name);
    // Master: the first program becomes the current values (persistent ones
    // included) and the default values; without a stored default preset the
    // instance name is reset. Nothing on other registries.
    void onParamsBound();

    int32_t getProgramCount() const;
    int32_t getCurrentProgram();
    CString getCurrentProgramName();
    // Empty for an index outside the slots.
    CString getProgramName(int32_t index);
    // Not master: none and -1. Factory bank: its names and -1.
    void getPresetNames(PresetSource source, CStringArray& names, int32_t& current);

    // Master: leaves the current slot (capturing it and keeping its undo
    // history), then applies the slot at index. Out of range or the current
    // index does nothing. The slot's values are applied in `context`.
    void setCurrentProgram(int32_t index, CObject* source,
                           const CAudioParamChangeContext& context = CAudioParamChangeContext());
    // Master: renames a slot; the current one records an undo entry.
    void renameProgram(int32_t index, const CString& displayName, CObject* source);

    // Reads one preset record and applies it to the current program as one
    // undo entry. Fails when the record cannot be read, is not this
    // registry's ("Incompatible preset.") or holds an entry that cannot be
    // read; then nothing changes: no value, undo entry or program name.
    [[nodiscard]] CErrorTrace* activatePreset(CMemoryReader& reader, bool includePersistent, int32_t group);
    // Writes one preset record: a factory preset or a program slot (master,
    // index -1 = the current program, captured first), else the current
    // values of the group (-1: all).
    [[nodiscard]] CErrorTrace* acquirePreset(PresetSource source, int32_t index, int32_t group, COutputStream& out);

    // Master: applies factory preset index to the current program as one
    // undo entry "ROM preset activate"; out of range does nothing.
    void activateROMPreset(int32_t index);
    // Master: reads a bank record into the first slots (as many as both
    // hold) and re-applies the current program when the bank replaced it.
    // Fails when the record cannot be read, a preset that would fill a slot
    // is not this registry's ("Incompatible bank.") or holds an entry that
    // cannot be read; no slot changes.
    [[nodiscard]] CErrorTrace* activateBank(CMemoryReader& reader, bool includePersistent);
    // Master: writes the factory bank or the program slots (the current one
    // captured first).
    [[nodiscard]] CErrorTrace* acquireBank(PresetSource source, COutputStream& out);
    // Captures the current values into a slot; persistent values go into
    // every slot. Master, under the registry mutex.
    void captureForBank(CAudioPreset& slot);
    // Master: a preset record whose values become the defaults of the
    // parameters it names. An unreadable record is dropped.
    void setDefaultPreset(CMemoryReader& reader);
    // Master: every storable parameter and the preset name back to their
    // defaults as one undo entry "Master reset"; persistent and global ones
    // keep their values.
    void activateDefaultPreset();
    // The B side of an A/B comparison: the current values and a copy of the
    // undo history.
    void updateShadowPreset();
    // The current values and undo history change places with the B side.
    void exchangeShadowPreset();

    // Moves the pending bindings into the bound map. Under the binding mutex.
    void syncBindings();
    // Fills the record from the current values of the group (-1: all).
    void captureValues(CAudioPreset& record, int32_t group);
    // Applies a preset map to the bound parameters. Unless asDefaults, bound
    // parameters that the map does not name are set back to their base rows.
    // Keys that name no bound parameter are skipped. Every entry to apply is
    // read first: when one cannot be read, the map is refused (`*refused`
    // set) with nothing changed and nothing handed to the audio side. A
    // failure of the apply itself keeps what was applied before it.
    [[nodiscard]] CErrorTrace* applyPresetValues(const CAudioPreset::EntryMap& map, bool asDefaults,
                                                 bool includePersistent, const CAudioParamChangeContext& context,
                                                 int32_t group, int32_t element, bool endsGroup,
                                                 bool* refused = nullptr);
    // True when the registry part of the record's name is this id.
    bool isCompatible(const CAudioPreset& record) const;
    bool isCompatibleName(const CString& name) const;
    // True when an entry of `key` can be applied: the key is bound, or is a
    // plain key whose definition exists. Takes the binding mutex.
    bool isKnownKey(const CString& key);
    // Applies the record's values, then takes its name as the current
    // program's. A refused record (`*refused`) keeps the name as well.
    [[nodiscard]] CErrorTrace* applyToCurrentProgram(const CAudioPreset& record, CAudioParamUndoData* undo,
                                                     bool includePersistent, int32_t group, bool* refused = nullptr);
    void setCurrentProgramName(const CString& name, bool withUndo, bool setSlot, bool setParam, void* source,
                               CAudioParamUndoData* undo, int32_t group);
    // Sets the bound parameters that a preset would apply back to their base
    // rows for the group (and element).
    void resetParamsToBase(const CAudioParamChangeContext& context, int32_t group, int32_t element, bool endsGroup);

    // CAudioParamRegistryBinding
    CString getHierarchyPrefix() const override { return m_prefix; }
    bool isEnumerated() const override { return m_isEnumerated; }
    CString getRegistryName() const override { return getFullName(); }
    bool offerParam(CAudioParam* param) override { return bindParam(param, param->getName()); }
    void finishBinding() override { onParamsBound(); }
    // Enumerated registries: applies the list preset that the new value
    // selects (one per element when "is-element-enum"), or the base rows
    // when the list has no such preset. Runs inside the triggering change,
    // on its thread; takes the binding mutex, not the registry mutex.
    void onEnumParamChange(const CAudioParamUpdate& update, const CAudioParamChangeContext& context) override;
    CAudioParam* getProgramNameParam() const override { return m_presetNameParam; }
    bool isGlobalParamStorable() const override { return m_isGlobalParamStorable; }
    std::recursive_mutex* getBindingMutex() override { return &m_bindingMutex; }

    // Set by the wrapper on the master (not owned).
    void setRoutingInfoProvider(CAudioRoutingInfoProvider* provider) { m_routingInfo = provider; }

    const CString& getId() const { return m_id; }
    bool isMaster() const { return m_isMaster; }
    CAudioParamCollector* getCollector() const { return m_collector; }
    CAudioParam* getPresetNameParam() const { return m_presetNameParam; }
    // The slot bank (master only; tests, the wrapper).
    const CAudioPresetBank* getSlotBank() const { return m_slotBank; }
    // The enumerated list, or null (tests).
    const CAudioPresetBank* getEnumList() const { return m_enumList.get(); }
    // Bound parameters after syncBindings (tests, diagnostics).
    int32_t boundCount();

private:
    friend class CAudioParamRegistryNameListener;
    // Holds the registry mutex; the outermost release applies the renames
    // recorded meanwhile.
    class CRegistryLock {
    public:
        explicit CRegistryLock(CAudioParamRegistry* registry);
        ~CRegistryLock();
        CRegistryLock(const CRegistryLock&) = delete;
        CRegistryLock& operator=(const CRegistryLock&) = delete;

    private:
        CAudioParamRegistry* m_registry;
    };
    // A rename of the preset name parameter for the slot that was current.
    struct CPendingRename {
        int32_t index;
        CString name;
    };
    // Bindings not yet in the map, in the order offered.
    struct CPending {
        CPtrArray params;
        CStringArray names;
    };

    // Binds the definition named through the remaps when the parameter has
    // none. Before the parameter is locked: the definition may link a
    // registry whose mutex goes first.
    void bindDefinition(CAudioParam* param, const CAudioParamChangeContext& context);
    bool capturesParam(const CAudioParamInfo* info) const;
    // Reads every entry that a pass with this rule would apply into a block
    // of its own; the first read error. Changes nothing. Under the binding
    // mutex.
    // The bound record of a key; a plain key whose definition exists makes its
    // record first (found or created through the collector). Under the
    // binding mutex.
    CAudioParam** findOrCreateBound(const CString& key);
    // The parameter's full name when `key` is a plain key whose definition
    // exists, else empty.
    CString definedName(const CString& key) const;
    [[nodiscard]] CErrorTrace* checkPresetValues(const CAudioPreset::EntryMap& map, bool includePersistent);
    // The apply of applyPresetValues once every entry was read. Under the
    // binding mutex, inside the collector's batch.
    [[nodiscard]] CErrorTrace* applyCheckedValues(const CAudioPreset::EntryMap& map, bool asDefaults,
                                                  bool includePersistent, const CAudioParamChangeContext& context,
                                                  int32_t group, int32_t element, bool endsGroup);
    bool appliesParam(const CAudioParamInfo* info, bool includePersistent) const;
    CAudioParamUndoData* newUndoRecord(const CString& name) const;
    void handUndo(CAudioParamUndoData* record);
    void notifyChange(void* source);
    void onNameParamUpdate(const CAudioParamNotifyRecord& record);
    // Applies the recorded renames unless another thread holds the registry
    // mutex; never waits for it.
    void applyPendingRenames();
    bool hasPendingRenames();
    // Under the registry mutex: the slot takes the name (false for an index
    // outside the slots); renameSlot also tells the listeners.
    bool setSlotName(int32_t index, const CString& name);
    void renameSlot(int32_t index, const CString& name, void* source);
    // Forgets a recorded rename that a newer name of the slot replaces.
    void dropPendingRename(int32_t index);
    // Master set-up: the factory bank, the program slots and their undo
    // histories. Never fails. Under the registry mutex.
    void loadMasterBanks();
    void freeProgramHistories();

    CString m_prefix;
    // Definition remaps ("def-name-remap"), in order.
    std::vector<CAudioParamDefRemap> m_remaps;
    bool m_isEnumerated = false;
    bool m_isElementEnum = false;
    bool m_isMaster = false;
    bool m_isGlobalParamStorable = false;
    bool m_defaultPresetLoaded = false;
    CString m_id;
    CAudioParamCollector* m_collector = nullptr;
    CString m_presetNaming;
    CAudioParamUndo* m_undo = nullptr;
    CAudioPresetBank* m_factoryBank = nullptr;
    std::recursive_mutex m_registryMutex;
    // Holds of m_registryMutex by its owner (changed only under it).
    int32_t m_registryDepth = 0;
    CAudioPresetBank* m_slotBank = nullptr;
    CAudioPreset* m_shadowPreset = nullptr;
    CAudioParamUndoHistory* m_shadowHistory = nullptr;
    // Written under the registry mutex; the name listener reads it without.
    std::atomic<int32_t> m_currentProgram{0};
    CAudioParam* m_presetNameParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParamRegistryNameListener m_nameListener;
    // Renames recorded by the name listener, at most one per slot; a leaf
    // lock.
    std::mutex m_renameMutex;
    std::vector<CPendingRename> m_pendingRenames;
    bool m_renameQueued = false;
    bool m_registered = false;
    std::recursive_mutex m_bindingMutex;
    CStringMap<CAudioParam*> m_bound;
    std::recursive_mutex m_pendingMutex;
    CPending* m_pending = nullptr;
    // Master: one kept undo history per program slot (null: none); the
    // current program's is the live one.
    CArray<CAudioParamUndoHistory*> m_programHistories;
    CAutoPtr<CAudioPresetBank> m_enumList;
    CAudioRoutingInfoProvider* m_routingInfo = nullptr;
};

}  // namespace qel

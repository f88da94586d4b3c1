// The shared record of one parameter of a plug-in instance: its current
// values, the definition's defaults and the copy that only the audio side
// reads, under the record's own recursive mutex. Every value change goes
// through setValues. Records live inside the collector's name map and are
// never moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamRegistryBinding;
class CAudioParamUndoData;
struct CAudioParamChangeList;

// What travels with a change through every step it causes.
struct CAudioParamChangeContext {
    // Record for undo, or null.
    CAudioParamUndoData* undoData = nullptr;
    // Changes are gathered here instead of being handed to the audio side.
    CAudioParamChangeList* collect = nullptr;
    // Applied to the audio-side copy at once, on the calling thread.
    bool immediate = false;
    // The audio copy of this record took the change already: it is not
    // handed on again (what the change causes in other records is).
    const CAudioParam* audioHolds = nullptr;
};

// One definition remap of a registry: a parameter name that begins with
// `prefix` finds its definition under `replacement` instead.
struct CAudioParamDefRemap {
    CString prefix;
    CString replacement;
};

// Scoped lock of one record. Without a parent it raises the collector's lock
// depth, takes the binding mutex of the registry the record selects presets
// of (the change runs that registry's apply; registry first, then records,
// everywhere) and locks the record; with one it takes nothing. The outermost
// release unlocks, then delivers the queued host updates.
class CAudioParamLock {
public:
    CAudioParamLock(CAudioParam* param, CAudioParamLock* parent);
    ~CAudioParamLock();
    CAudioParamLock(const CAudioParamLock&) = delete;
    CAudioParamLock& operator=(const CAudioParamLock&) = delete;

    CAudioParam* param;
    // The outermost lock when this one is nested; null for the outermost.
    CAudioParamLock* outer;
    // The registry's binding mutex taken by the outermost lock, or null.
    std::recursive_mutex* registry = nullptr;
};

// Ties one audio process to one parameter; pooled by the collector.
struct CAudioParamListenerRecord {
    CAudioParam* param;
    // Set to 1 when a change concerns the listener; the process clears it.
    uint8_t* changed;
    // Bits of the changed groups are added; the process clears it.
    uint32_t* mask;
    int32_t group;    // -1: all groups
    int32_t element;  // -1: all elements
    CAudioParamListenerRecord* prev;
    CAudioParamListenerRecord* next;
    // Free for the owning process's own list.
    CAudioParamListenerRecord* processNext;
};

// What a record needs of a parameter filter whose source it is: an adapter
// that the filters implement.
class CAudioParamFilterBinding {
public:
    virtual ~CAudioParamFilterBinding() = default;
    // Called with the source's lock held, after the change was applied.
    virtual void applySourceChange(CAudioParamLock* lock, const CAudioParamUpdate& update,
                                   const CAudioParamChangeContext& context) = 0;
};

// The payload of the collector's notification of a change; keyId is the
// record's address.
struct CAudioParamNotifyRecord : CUpdateRecord {
    void* source = nullptr;
    CAudioParam* param = nullptr;
    const CAudioParamUpdate* update = nullptr;
    CAudioParamLock* lock = nullptr;
    const CAudioParamChangeContext* context = nullptr;
};

class CAudioParam {
public:
    CAudioParam() = default;
    // The record's memory is reused for others: its mutexes end here.
    ~CAudioParam();
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    // Applies the change to the current values (recorded for undo when the
    // parameter is storable or persistent), hands it on towards the audio
    // side, triggers the linked registry, tells the collector's listeners
    // and runs the filters. A change past the end of a
    // group first grows to include the missing elements, taken from the
    // default rows.
    void setValues(const CAudioParamUpdate& update, CAudioParamLock* lock, const CAudioParamChangeContext& context);
    // Number parameters with values: the group becomes this one element.
    void setValue(int32_t group, void* source, CAudioParamLock* lock, double value,
                  const CAudioParamChangeContext& context = CAudioParamChangeContext());
    // String parameters only.
    void setString(int32_t group, int32_t element, const CString& text, void* source, CAudioParamLock* lock,
                   const CAudioParamChangeContext& context);
    // Raw parameters only; takes the bytes.
    void setRaw(int32_t group, int32_t element, CByteBuffer& bytes, void* source, CAudioParamLock* lock,
                const CAudioParamChangeContext& context);
    // Text of a string parameter, empty otherwise. Takes no lock.
    CString getString(int32_t group, int32_t element) const;
    // Binds the definition and applies its default groups; nothing when the
    // same definition (name and format) is bound already.
    void setInfo(const CAudioParamInfo* info, CAudioParamLock* lock, const CAudioParamChangeContext& context);

    // Back to the definition's defaults: all groups (group < 0), one group
    // (element -1) or one element, the missing elements before it first set
    // one by one from the base rows. `useFirstDefault` takes element 0 of
    // default group 0. Nothing without an info or for a group not held.
    void resetValue(int32_t group, int32_t element, CAudioParamLock* lock, const CAudioParamChangeContext& context,
                    bool useFirstDefault);
    // Back to the base rows: all groups (group < 0), one group (element -1;
    // group CAudioParamStorage::kWholeBlock takes the definition's default
    // group 0) or one element (base row 0). Group kWholeBlock with element
    // n = number of base rows appends one row from the definition's
    // defaults; another element >= 1 is logged.
    void resetToBase(int32_t group, int32_t element, bool endsGroup, CAudioParamLock* lock,
                     const CAudioParamChangeContext& context);
    // A preset entry of the parameter (full name, value record of one group
    // or all, group -1) into `out`; nothing without an info. Errors are
    // logged; `out` is then empty.
    void saveValues(CByteBuffer& out, CAudioParamLock* lock, int32_t group);
    // True at once when bound. Otherwise, for each remap in order whose
    // prefix begins the name, looks up the replacement followed by the rest
    // of the name from the shared root and binds the first parameter
    // definition found (setInfo). A rest holding "^" is not looked up.
    bool bindDefinition(const CAudioParamDefRemap* remaps, int32_t count, CAudioParamLock* lock,
                        const CAudioParamChangeContext& context);
    // The definition bindDefinition would bind when unbound, or null; binds
    // nothing. Under the record's lock.
    const CAudioParamInfo* findDefinition(const CAudioParamDefRemap* remaps, int32_t count) const;
    // The same for a record name that may not exist yet.
    static const CAudioParamInfo* findDefinitionFor(const CString& name, const CAudioParamDefRemap* remaps,
                                                    int32_t count);
    // Before an interface edit of this parameter: each registry added with
    // addUserRegistry whose program-name parameter exists and that stores
    // this parameter gets the program name "User" in `group` (unless it
    // reads exactly "User"). `lock` is this parameter's lock.
    void setUserProgramNames(CAudioParamLock* lock, int32_t group, CAudioParamUndoData* undoData);
    // A registry whose program names an interface edit turns to "User"
    // (not owned; in order; once).
    void addUserRegistry(CAudioParamRegistryBinding* registry);
    void removeUserRegistry(CAudioParamRegistryBinding* registry);
    // Reads a preset entry: into the definition's defaults (toDefaults), the
    // whole block (group -1), or one group or element as resetToBase
    // addresses them; an entry without values resets to the base rows. A
    // read error is returned and the values stay as they were.
    [[nodiscard]] CErrorTrace* loadValues(const CByteBuffer& item, CAudioParamLock* lock, bool toDefaults,
                                          const CAudioParamChangeContext& context, int32_t group, int32_t element,
                                          bool endsGroup);
    // Reads a preset entry into a block of its own, in the format of `info`
    // (the definition bound or to be bound): the read error loadValues would
    // return, with nothing changed.
    [[nodiscard]] CErrorTrace* checkValues(const CByteBuffer& item, const CAudioParamInfo& info) const;

    // Registers a filter whose source this is (not owned); when bound, the
    // filter first sees the whole current state (immediate).
    void addFilter(CAudioParamFilterBinding* filter, CAudioParamLock* lock);
    // Unregisters the first entry of that filter.
    void removeFilter(CAudioParamFilterBinding* filter, CAudioParamLock* lock);

    // Binds an audio process: `*storageOut` receives the audio-side copy and
    // `*mask` the groups it holds (see the collector). Only while processes
    // are built.
    CAudioParamListenerRecord* addListener(const CAudioParamStorage** storageOut, uint8_t* changed, uint32_t* mask,
                                           int32_t group, int32_t element);
    void removeListener(CAudioParamListenerRecord* record);

    std::recursive_mutex& getMutex() { return m_mutex; }
    // The mutex of the registry this record selects presets of, which its
    // outermost lock takes first; null when it selects none.
    std::recursive_mutex* getRegistryMutex() const;
    CAudioParamCollector* getCollector() const { return m_collector; }
    const CAudioParamInfo* getInfo() const { return m_info; }
    const CString& getName() const { return *m_name; }
    // Read under the record's lock.
    const CAudioParamStorage& getStorage() const { return m_storage; }
    const CAudioParamStorage& getDefaults() const { return m_defaults; }
    // Read only on the audio side.
    const CAudioParamStorage& getAudioStorage() const { return m_audioStorage; }
    CAudioParamListenerRecord* firstListener() const { return m_listenersHead; }

private:
    friend class CAudioParamCollector;

    // The steps of setValues after the values changed: hand-on towards the
    // audio side, the linked registry, the listeners, the filters. `grows`:
    // the change added groups or elements (see captureResult).
    void afterChange(const CAudioParamUpdate& update, CAudioParamLock* lock, const CAudioParamChangeContext& context,
                     bool grows = false);

    std::recursive_mutex m_mutex;
    CAudioParamCollector* m_collector = nullptr;
    const CAudioParamInfo* m_info = nullptr;
    const CString* m_name = nullptr;
    CAudioParamStorage m_storage;
    CAudioParamStorage m_defaults;
    CArray<CAudioParamFilterBinding*> m_filters;
    CAudioParamListenerRecord* m_listenersHead = nullptr;
    CAudioParamListenerRecord* m_listenersTail = nullptr;
    CAudioParamStorage m_audioStorage;
    // The registry whose preset list this number selects; read by locks
    // before the record's mutex is taken.
    std::atomic<CAudioParamRegistryBinding*> m_registryLink{nullptr};
    // Filled by the registries (guarded by m_userMutex, under which no
    // other lock is taken).
    std::recursive_mutex m_userMutex;
    CArray<CAudioParamRegistryBinding*> m_userRegistries;
};

}  // namespace qel

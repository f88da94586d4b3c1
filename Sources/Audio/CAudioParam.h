// The shared record of one parameter of a plug-in instance: its current
// values, the definition's defaults and the copy that only the audio side
// reads, under the record's own recursive mutex. Every value change goes
// through setValues. Records live inside the collector's name map and are
// never moved.
#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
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
};

// Scoped lock of one record. Without a parent it raises the collector's lock
// depth and locks the record; with one it takes nothing. The outermost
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
    void setValue(int32_t group, void* source, CAudioParamLock* lock, double value);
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
    CAudioParamRegistryBinding* m_registryLink = nullptr;
    // Filled by the registries (guarded by m_userMutex).
    std::recursive_mutex m_userMutex;
    CArray<CAudioParamRegistryBinding*> m_userRegistries;
};

}  // namespace qel

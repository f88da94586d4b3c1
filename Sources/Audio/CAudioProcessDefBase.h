// Process definitions: the attributes every process definition shares, the
// parameter-related children gathered once the description is loaded, and
// the creation of a process from a definition.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioEnv;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioParamSharedStorage;
class CAudioProcessBase;
class CAudioProcessDefBaseInit;
struct CSampleBufferPool;

// How several links into one input channel slot combine.
enum CAudioInputComboMode : int32_t {
    kInputComboSum = 0,
    kInputComboAvg = 1,
    kInputComboMax = 2,
};

// Resolves a parameter path written in a definition against the full name of
// the process that reads it: "/x" is absolute ("x"); otherwise every leading
// "^" drops the base's last dotted component (a base without "." becomes
// empty), and the rest R gives the base when empty, base + R when it begins
// with ".", else base + "." + R. Works on strings of either width. The
// definition is not used.
void resolveParamPath(CString& result, const CAudioProcessDefBaseInit* definition, const CString& path,
                      const CString& baseName);

// A gathered child together with the path, relative to the process's full
// name, under which it applies (begins with "." or is empty).
template <class T>
struct CAudioProcessDefEntry {
    T* object = nullptr;
    CString path;
};

// Gathers the parameter-related children of a definition.
class CAudioProcessDefBaseInit : public CObject {
public:
    using SharedStorageEntry = CAudioProcessDefEntry<CAudioParamSharedStorage>;
    using FilterEntry = CAudioProcessDefEntry<CAudioParamFilterDef>;
    using ParamDefEntry = CAudioProcessDefEntry<CAudioParamDef>;

    // CObject::initChilds, then the gathering: allocation definitions by
    // index (a later one of an index wins), remap definitions, shared
    // storages (path "." + "param"), parameter filters (empty group path)
    // and parameter definitions ("." + own name); the same one level down
    // inside "core:object" groups (with "." + group name in front); deeper
    // objects are ignored.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // The allocation definition of a process parameter index, or null.
    const CAudioParamAllocDef* findParamAlloc(int32_t index) const;
    // The gathered parameter definition whose relative path is "." + name
    // (a direct child "name", or "group.name" inside a group), or null.
    CAudioParamDef* findParamDef(const CString& name) const;
    // Binds the registered parameter definitions (those not remapped) under
    // baseName + path, then adds the shared storages under baseName + path.
    void registerParams(const CString& baseName, CAudioParamCollector* collector) const;

    int32_t getRemapDefCount() const { return m_remapDefs.count(); }
    CAudioParamRemapDef* getRemapDef(int32_t i) const { return m_remapDefs[i]; }
    int32_t getSharedStorageCount() const { return m_sharedStorages.count(); }
    const SharedStorageEntry& getSharedStorage(int32_t i) const { return *m_sharedStorages[i]; }
    int32_t getFilterCount() const { return m_filters.count(); }
    const FilterEntry& getFilter(int32_t i) const { return *m_filters[i]; }
    int32_t getParamDefCount() const { return m_paramDefs.count(); }
    const ParamDefEntry& getParamDef(int32_t i) const { return *m_paramDefs[i]; }
    int32_t getParamAllocCount() const { return m_allocDefs.count(); }
    // The allocation definitions by ascending index.
    const CIntMap<CAudioParamAllocDef*>& getParamAllocs() const { return m_allocDefs; }

private:
    // Shared storages, filters and parameter definitions of one object
    // (the definition itself or a group); false when the child is none of them.
    bool gatherParamChild(CObject* child, const CString& prefix);

    CIntMap<CAudioParamAllocDef*> m_allocDefs;
    CArray<CAudioParamRemapDef*> m_remapDefs;
    COwnedPtrArray<SharedStorageEntry> m_sharedStorages;
    COwnedPtrArray<FilterEntry> m_filters;
    COwnedPtrArray<ParamDefEntry> m_paramDefs;
};

class CAudioProcessDefBase : public CAudioProcessDefBaseInit {
public:
    // CObject::init, then every attribute below in order, then the check of
    // "stack-index-shift" (must be 0 or more).
    [[nodiscard]] CErrorTrace* init() override;

    // A new, unconfigured process of the definition's class, or null.
    virtual CAudioProcessBase* createInstance() = 0;

    // Creates a process from this definition into *slot: chooses the class,
    // sets the identity (stack index + "stack-index-shift"), registers the
    // remappings, parameters and filters under `name` unless the process is
    // a stack member or a multiband band, binds the parameters, destroys the
    // process the slot held, stores the new one and initialises it.
    // Failures before the slot is touched leave it unchanged; when init
    // fails the new process is destroyed and the slot is left null.
    // `collector` is the instance's parameter collector.
    // `groupBound`: the process is made inside a stack level.
    [[nodiscard]] CErrorTrace* createProcess(CAudioProcessBase** slot, const CString& name, CAudioEnv* env,
                                             CAudioParamCollector* collector, int32_t groupIndex, int32_t stackIndex,
                                             CSampleBufferPool* pool, bool isStackMember, bool isMultibandInner,
                                             bool groupBound = false);

    bool isStacked = false;
    bool isSmoothUpdate = false;
    CString multibandFreqParam;
    CString multibandCountParam;
    CString stackParam;
    int32_t stackIndexShift = 0;
    bool isMultiband = false;
    bool isChannelStack = false;
    bool isTerminalWhole = false;
    bool isPrototype = false;
    bool isOutOfOrder = false;
    int32_t bypassStateId = 0;
    bool isCompInput = false;
    CAudioInputComboMode inputComboMode = kInputComboSum;
};

}  // namespace qel

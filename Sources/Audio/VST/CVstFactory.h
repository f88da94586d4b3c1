// The module's plug-in factory: one audio-effect class built from the shared
// "project" object, creating CAudioWrapperVST3 instances.
#pragma once

#include <atomic>

#include "Audio/VST/CVstUnknown.h"

namespace qel {

class CObject;

namespace vst {

// What the factory tells the host about itself and its one class.
struct CVstFactoryRecords {
    PFactoryInfo factoryInfo;
    PClassInfo2 classInfo;
};

// Fills the records from a project object. False (records untouched) when
// "plugin-uuid" does not parse or project is null.
bool buildFactoryRecords(const CObject* project, CVstFactoryRecords& records);

class CVstFactory : public CVstUnknown<IPluginFactory3> {
public:
    explicit CVstFactory(const CVstFactoryRecords& records) : m_records(records) {}

    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override { return 1; }
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    tresult createInstance(FIDString classId, FIDString interfaceId, void** obj) override;
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

    FUnknown* getHostContext() const { return m_hostContext; }

protected:
    ~CVstFactory() override;

private:
    CVstFactoryRecords m_records;
    FUnknown* m_hostContext = nullptr;
};

// The process's factory: built on the first call from the shared root's
// "project", then the same object with one more reference. Null while the
// class id does not parse (a later call tries again). The last release of
// the factory forgets it; the next call builds another with the same records.
IPluginFactory* pluginFactory();

// The host's module brackets. Entries nest; an exit without an open entry
// answers false.
bool moduleEntry(void* handle);
bool moduleExit();

}  // namespace vst
}  // namespace qel

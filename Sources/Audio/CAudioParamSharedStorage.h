// "audio:param-shared-storage": declares that one parameter of the owning
// process keeps its value in a persistent settings store, shared by every
// plug-in instance. The process definition reads the three settings.
#pragma once

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAppData;

class CAudioParamSharedStorage : public CObject {
public:
    // CObject::init, then "param" (parameter name below the process) and
    // "data-name" (settings key) must be non-empty and "storage-type" one of
    // "local", "group", "global" (case matters), in this order.
    [[nodiscard]] CErrorTrace* init() override;

    const CString& getParamName() const { return m_paramName; }
    const CString& getDataName() const { return m_dataName; }
    // The chosen store; null before a successful init.
    CAppData* getStore() const { return m_store; }

private:
    CString m_paramName;
    CString m_dataName;
    CAppData* m_store = nullptr;
};

}  // namespace qel

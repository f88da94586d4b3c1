// "audio:process-def": the definition of a container process. Besides the
// common attributes it sorts its children into child process definitions,
// link definitions grouped by state id, link-state and bypass-state
// definitions.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"

namespace qel {

class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;
class CAudioProcessLinkStateDef;

class CAudioProcessDef : public CAudioProcessDefBase {
public:
    using LinkList = CArray<CAudioProcessLinkDef*>;

    // The base's gathering, then "is-auto-links", then the sorting of the
    // children (child order kept in every list).
    [[nodiscard]] CErrorTrace* initChilds() override;
    // A new CAudioProcess.
    CAudioProcessBase* createInstance() override;

    int32_t getChildDefCount() const { return m_childDefs.count(); }
    CAudioProcessDefBase* getChildDef(int32_t i) const { return m_childDefs[i]; }
    // Link definitions by "state-id", in ascending state id.
    const CIntMap<CAutoPtr<LinkList>>& getLinksByState() const { return m_linksByState; }
    // The links of a state id, or null when it has none.
    const LinkList* findLinks(int32_t stateId) const;
    int32_t getLinkStateCount() const { return m_linkStates.count(); }
    CAudioProcessLinkStateDef* getLinkState(int32_t i) const { return m_linkStates[i]; }
    int32_t getBypassStateCount() const { return m_bypassStates.count(); }
    CAudioProcessBypassStateDef* getBypassState(int32_t i) const { return m_bypassStates[i]; }

    bool isAutoLinks = false;

private:
    CArray<CAudioProcessDefBase*> m_childDefs;
    CIntMap<CAutoPtr<LinkList>> m_linksByState;
    CArray<CAudioProcessLinkStateDef*> m_linkStates;
    CArray<CAudioProcessBypassStateDef*> m_bypassStates;
};

}  // namespace qel

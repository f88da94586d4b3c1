// "ui:param-group-controller": a set of parameter bridges that belong to one
// page, with two whole-group commands, each one undo step: "copy-group-from"
// copies the group named by the event's "text" (the number after its last
// ";", counted from 1) onto the current group of "group-selector", and
// "reset-group" resets the current group to the defaults. The bridges come
// from the children: "bridge" names one, "object" takes every bridge of an
// earlier controller. Undo texts name the groups through "interface-client"
// and end with "title" when it is given. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qel {

class CAudioInterfaceClient;
class CParamBridge;
class CParamGroupSelector;

class CParamGroupController : public CObject {
public:
    CParamGroupController() = default;
    ~CParamGroupController() override;

    // Binds the selector and the client and collects the bridges.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Drops the bridge references.
    void detachAll() override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* onCopyGroupFrom(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onGroupChange();
    [[nodiscard]] virtual CErrorTrace* onResetGroup();

    int32_t getBridgeCount() const { return m_bridges.count(); }
    // The bridge of reference i, or null when it does not resolve.
    CParamBridge* getBridge(int32_t i) const { return m_bridges[i]->resolve(); }

    static void registerHandlers(CClassInfo* info);

private:
    using CBridgeRef = CTarget<CParamBridge*>;

    // Appends a reference to `name` owned by `owner`.
    void addBridge(CObject* owner, const CString& name);
    // The current group, or -1 when the selector or client does not resolve
    // or the selector has no group: the command is then dropped.
    int32_t currentGroup(CAudioInterfaceClient** client);

    CTarget<CParamGroupSelector*> m_selector;
    CTarget<CAudioInterfaceClient*> m_client;
    COwnedPtrArray<CBridgeRef> m_bridges;
};

}  // namespace qel

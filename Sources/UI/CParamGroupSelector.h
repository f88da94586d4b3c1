// "ui:param-group-selector": the channel group the interface edits. The group
// comes from the UI parameter ".ui-param-group" when it is there, else from
// "group-index"; either is kept inside the groups that the value list named by
// "active-groups-list" names (item texts end in ";" and the group number from
// 1). Every change of that result is announced with "group-change" ("index");
// "group-selector-ready" follows the first announcement. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CAudioInterfaceClient;
class CValueList;

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler, public CParamGroupSource {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CParamGroupSelector() = default;
    ~CParamGroupSelector() override = default;

    // Declares the group parameter, binds the client and the list.
    [[nodiscard]] CErrorTrace* init() override;
    // First announcement, then "group-selector-ready".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* attrGroupIndex(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onUpdateGroupCount();
    [[nodiscard]] virtual CErrorTrace* onGroupParamUpdate();
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate&) override { return onGroupParamUpdate(); }

    // The current group (0-based) among the active ones: the first listed
    // group when the wanted one is not listed; -1 only without a group
    // parameter and with a negative stored index.
    int32_t getSelectedIndex() override;
    // Through the group parameter when it is there, else stored and announced.
    [[nodiscard]] CErrorTrace* setSelectedIndex(int32_t index);
    // Fires "group-change" when the current group differs from the last one
    // announced.
    [[nodiscard]] CErrorTrace* announceIndex();
    // The groups the list names, in item order, without repeats; none (and a
    // log line) when the list is missing.
    void collectGroups(CArray<int32_t>& groups);

    // The group of an item text: the number after the last ";" minus 1 (-1
    // when it is no number), 0 without ";".
    static int32_t stripIndexSuffix(const CString& text);

    int32_t getStoredIndex() const { return m_storedIndex; }
    int32_t getAnnouncedIndex() const { return m_announcedIndex; }

    static void registerHandlers(CClassInfo* info);

private:
    // The bound group parameter, or null.
    CUIParam* groupParam();

    int32_t m_storedIndex = 0;
    int32_t m_announcedIndex = -1;
    int32_t m_groupParamIndex = -1;
    CTarget<CAudioInterfaceClient*> m_client;
    CTarget<CValueList*> m_list;
};

}  // namespace qel

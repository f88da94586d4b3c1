// "ui:value-list": a value list filled from the audio side. "mode" chooses
// what: channel-group names ("audio-groups"), the current group's name
// ("audio-curgroup"), internal channels, inputs, outputs, labelled points of
// a range ("audio-min-max"), the texts of an enumeration or of a parameter's
// elements, or routing labels that tell which inputs feed each internal
// channel ("audio-routing-labels" with "routing-label-mode"). Counts come
// from "ui.interface-client", names and routing from UI parameters the list
// makes as its children ("ui-param-tag"), the current group from
// "group-selector". Any change of a source rebuilds the items; until every
// parameter the mode needs is there and active the list is empty. Main
// thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace qel {

class CAudioInterfaceClient;
class CParamGroupSelector;
class CUIParam;

class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    enum class Mode : uint8_t {
        manual,
        groups,
        currentGroup,
        channels,
        inputs,
        minMax,
        outputs,
        routingLabels,
        enumValue,
        paramValues,
    };
    enum RoutingLabelMode : int32_t {
        kFull,
        kActiveChannels,
        kActiveChannelNames,
        kActiveInChannelLabels,
        kActiveGroups,
        kActiveGroupsWithChannels,
        kActiveGroupPerChannel,
    };
    // Roles of the UI parameters, by their names.
    enum Role : int32_t {
        kGrouping = 0,
        kGroupNames = 1,
        kInChannelNames = 2,
        kInRouting = 3,
        kMidSidePairs = 6,
        kSidechain = 7,
        kChannelMute = 8,
        kValue = 9,
        kGroupColor = 10,
    };

    CValueListAudio() = default;
    ~CValueListAudio() override = default;

    // Reads the mode and its attributes, binds the client and the selector
    // the mode needs and makes its UI parameters.
    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* fillItems(CStringArray& items) override;

    // --- UI parameters
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* attrRoutingLabelShowAllGroups(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrValueCount(CAttrValue* value);
    // "group-change" of the selector: "index".
    [[nodiscard]] virtual CErrorTrace* onGroupChange(CAttrMap* attrs);

    Mode getMode() const { return m_mode; }
    int32_t getCurrentGroup() const { return m_currentGroup; }
    bool isAllActive() const { return m_allActive; }
    // The UI parameter of a role, or null.
    CUIParam* getRoleParam(int32_t role) const;

    static void registerHandlers(CClassInfo* info);

private:
    struct CRoleRecord {
        CUIParam* param = nullptr;
        bool active = false;
    };
    struct CRouting;

    // The activity of one parameter changed.
    void onActivity(CUIParam* param, bool active);
    // Rebuilds once the list is built (the first build is initChilds').
    [[nodiscard]] CErrorTrace* rebuild();
    [[nodiscard]] CErrorTrace* bindClient();
    void bindSelector();
    [[nodiscard]] CErrorTrace* makeParam(const char* name, const CString& bridge, const CString& selector);
    bool hasRequiredRoles() const;
    // The role's parameter when it is registered and active, else null.
    CUIParam* activeRole(int32_t role) const;

    [[nodiscard]] CErrorTrace* fillMinMax(CStringArray& items);
    void fillEnum(CStringArray& items);
    [[nodiscard]] CErrorTrace* fillRoutingLabels(CStringArray& items);
    // The colour chips of "group-color-swatch" while the group colour role
    // is active; an empty list without it.
    [[nodiscard]] CErrorTrace* groupSwatches(CStringArray& chips);
    void readRouting(CRouting& r);

    CIntMap<CRoleRecord> m_roles;
    int32_t m_currentGroup = -1;
    CString m_format;
    int32_t m_formatType = -1;
    CTarget<CParamGroupSelector*> m_selector;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_allActive = true;
    bool m_hideReserve = false;
    bool m_showAllGroups = false;
    Mode m_mode = Mode::manual;
    CArray<int32_t> m_requiredRoles;
    int32_t m_routingLabelMode = kFull;
    int32_t m_valueCount = 0;
    double m_minValue = 0.0;
    double m_maxValue = 0.0;
};

}  // namespace qel

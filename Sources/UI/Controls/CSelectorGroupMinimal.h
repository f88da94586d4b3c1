// The minimal channel-group selector ("ui:selector-group-minimal2"): shows
// the current group of the parameter-group selector named by
// "group-selector" in the control array named by "value-selector" (items
// "label;number" of the list "audio-group-list"), makes a group chosen there
// current, and keeps its "hint" listing the channels of the current group
// ("audio-channel-list") at every "%s". Main thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CParamGroupSelector;
class CValueList;

class CSelectorGroupMinimal : public CView {
public:
    CSelectorGroupMinimal() = default;
    ~CSelectorGroupMinimal() override = default;

    // Binds the lists and the group selector, shows the current group and
    // fills the hint.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // A choice in the value selector ("object-value-string", "is-internal").
    [[nodiscard]] CErrorTrace* onPopupResult(CAttrMap* attrs) override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* onUpdate();
    [[nodiscard]] virtual CErrorTrace* onUpdateHint();

    // Shows group `group` in the value selector (once per change) and, when
    // chosen by the user, makes it current.
    [[nodiscard]] CErrorTrace* setGroup(int32_t group, bool byUser);

    // The group index of an item "label;number": number - 1, -1 without ";".
    static int32_t itemGroupIndex(const CString& text);

    static void registerHandlers(CClassInfo* info);

private:
    CTarget<CValueList*> m_channelList;
    CTarget<CValueList*> m_groupList;
    CString m_hintTemplate;
    int32_t m_lastGroup = -1;
    int32_t m_lastPosition = -1;
    CTarget<CParamGroupSelector*> m_groupSelector;
};

}  // namespace qel

// The channel-group selector ("ui:selector-group"): one button per active
// channel group (titles "label;number", the number counting from 1); the
// active button mirrors the current group of the parameter-group selector
// named by "group-selector", and a click makes its group current. The label
// named by "group-label" reads "Group" or "No groups". A right-button gesture
// shows the button pushed on the selector named by "group-selector-opposite"
// and, on release, makes that group current there. Main thread only.
#pragma once

#include <cstdint>

#include "UI/Controls/CSelector.h"

namespace qel {

class CParamGroupSelector;
class CTextView;

class CSelectorGroup : public CSelector {
public:
    CSelectorGroup() = default;
    ~CSelectorGroup() override = default;

    // The first build, then the label, the group selector and its
    // "group-change".
    [[nodiscard]] CErrorTrace* initChilds() override;

    [[nodiscard]] CErrorTrace* updateActiveButton() override;
    // A change made by the user makes the button's group current; the label
    // follows every change.
    [[nodiscard]] CErrorTrace* setActiveButton(int32_t index, bool byUser) override;
    [[nodiscard]] CErrorTrace* onButtonEnter(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onButtonExit(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onButtonCancelledR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onButtonPressedR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onButtonReleasedR(CAttrMap* attrs) override;
    // A rebuild never falls back to the first button.
    [[nodiscard]] CErrorTrace* onButtonsRebuilt(const CString&) override { return nullptr; }
    [[nodiscard]] virtual CErrorTrace* onGroupChange(CAttrMap* attrs);

    // Activates the first button of group `group` (0-based); with no buttons
    // none; a group without a button changes nothing.
    [[nodiscard]] CErrorTrace* selectGroupButton(int32_t group, bool byUser);
    // Shows button `i` of the opposite selector pushed or not.
    [[nodiscard]] CErrorTrace* setOppositeTempPushed(int32_t i, bool pushed);
    // The group number (from 1) of button `i`: the number after the last ";"
    // of its "real-title", 0 when it is none.
    int32_t buttonGroupNumber(int32_t i) const;

    int32_t getRightPressedIndex() const { return m_rightPressedIndex; }

    static void registerHandlers(CClassInfo* info);

private:
    // The opposite selector, or null (logged when named but not found).
    CSelectorGroup* findOpposite();

    int32_t m_rightPressedIndex = -1;
    CTarget<CTextView*> m_groupLabel;
    // Resolved by name on use, so it never outlives the opposite selector.
    CTarget<CSelectorGroup*> m_opposite;
    CTarget<CParamGroupSelector*> m_groupSelector;
};

}  // namespace qel

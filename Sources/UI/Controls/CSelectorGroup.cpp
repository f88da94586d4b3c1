/*
 * Ties the row of buttons to the selected parameter group and lets a right click act on an
 * opposite selector. Button titles carry group numbers counted from 1, while the group selector
 * counts from 0, so the code converts between them. A group change from outside only moves the
 * active button; a user's choice is also written to the group selector. A right press gives the
 * button at the same position in the opposite selector a pushed look, and the release activates it
 * there.
 */
#include "UI/Controls/CSelectorGroup.h"

#include "Core/CClassRegistry.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"

namespace qel {

CErrorTrace* CSelectorGroup::initChilds() {
    if (CErrorTrace* e = CSelector::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_groupLabel.init(this, CString(), CString(), nullptr, CString("group-label"));
    m_opposite.init(this, CString(), CString(), nullptr, CString("group-selector-opposite"));
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.listen(CString("group-change"), CString("group-change"));
    if (!m_groupSelector.resolve()) return nullptr;
    // The base set-up has already built the row before the group selector was bound, so the active
    // button is chosen again from the selected group.
    CErrorTrace* e = updateActiveButton();
    return QEL_PASS_OBJ(e, getFullName());
}

// "Drums;2" gives 2, which is group index 1. A title without ";" is read as a number in full, and
// one that holds no number gives 0, which stands for no group.
int32_t CSelectorGroup::buttonGroupNumber(int32_t i) const {
    const CString title = realTitle(i);
    const int32_t at = title.findLast(CString(";"));
    bool ok = false;
    const int32_t number = (at < 0 ? title : title.substring(at + 1)).toInt(0, &ok);
    return ok ? number : 0;
}

CErrorTrace* CSelectorGroup::updateActiveButton() {
    CParamGroupSelector* selector = m_groupSelector.resolve();
    if (!selector) return nullptr;
    CErrorTrace* e = selectGroupButton(selector->getSelectedIndex(), false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroup::onGroupChange(CAttrMap* attrs) {
    CErrorTrace* e = selectGroupButton(attrs ? attrs->getInt(CString("index"), -1) : -1, false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroup::selectGroupButton(int32_t group, bool byUser) {
    if (m_buttons.count() == 0) {
        // Going to -1 switches the label to "No groups", unless the index is -1 already.
        CErrorTrace* e = setActiveButton(-1, false);
        return QEL_PASS_OBJ(e, getFullName());
    }
    for (int32_t i = 0; i < m_buttons.count(); ++i) {
        // Group index 1 looks for the number 2. If no button carries it, the active button stays
        // as it was.
        if (buttonGroupNumber(i) != group + 1) continue;
        CErrorTrace* e = setActiveButton(i, byUser);
        return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CSelectorGroup::setActiveButton(int32_t index, bool byUser) {
    const int32_t before = m_activeIndex;
    if (CErrorTrace* e = CSelector::setActiveButton(index, byUser)) return QEL_PASS_OBJ(e, getFullName());
    if (m_activeIndex == before) return nullptr;
    // Uses m_activeIndex rather than the argument, because the base turns a position outside the
    // row into -1. An unnumbered button gives 0 - 1 = -1 and so selects no group.
    const int32_t group =
        m_activeIndex >= 0 && m_activeIndex < m_buttons.count() ? buttonGroupNumber(m_activeIndex) - 1 : -1;
    CParamGroupSelector* selector = m_groupSelector.resolve();
    if (selector && byUser && group >= 0) {
        if (CErrorTrace* e = selector->setSelectedIndex(group)) return QEL_PASS_OBJ(e, getFullName());
    }
    CTextView* label = m_groupLabel.resolve();
    if (!label) return nullptr;
    CErrorTrace* e = label->setAttribute(CString("title"), CString(m_activeIndex == -1 ? "No groups" : "Group"), true);
    return QEL_PASS_OBJ(e, getFullName());
}

CSelectorGroup* CSelectorGroup::findOpposite() {
    const CString path = getAttrString(CString("group-selector-opposite"));
    // An empty path is a valid set-up without an opposite selector; only a path that does not
    // resolve is logged.
    if (path.isEmpty()) return nullptr;
    CSelectorGroup* opposite = m_opposite.resolve();
    if (!opposite) {
        CString line("Opposite group selector not found: ");
        line.append(path);
        logWithName(line);
    }
    return opposite;
}

CErrorTrace* CSelectorGroup::setOppositeTempPushed(int32_t i, bool pushed) {
    CSelectorGroup* opposite = findOpposite();
    // A missing opposite or a position it lacks counts as success, so callers may pass the -1 of
    // eventIndex unchecked.
    if (!opposite || i < 0 || i >= opposite->getButtonCount()) return nullptr;
    CErrorTrace* e = opposite->getButton(i)->setAttrInt(CString("is-temp-pushed"), pushed ? 1 : 0, true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroup::onButtonPressedR(CAttrMap* attrs) {
    // Remembered until release or cancel, so that leaving the pressed button lifts the opposite's
    // pushed look and coming back restores it, while other buttons have no effect.
    m_rightPressedIndex = eventIndex(attrs);
    CErrorTrace* e = setOppositeTempPushed(m_rightPressedIndex, true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroup::onButtonEnter(CAttrMap* attrs) {
    const int32_t i = eventIndex(attrs);
    if (i != m_rightPressedIndex) return nullptr;
    CErrorTrace* e = setOppositeTempPushed(i, true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroup::onButtonExit(CAttrMap* attrs) {
    const int32_t i = eventIndex(attrs);
    if (i != m_rightPressedIndex) return nullptr;
    CErrorTrace* e = setOppositeTempPushed(i, false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroup::onButtonCancelledR(CAttrMap* attrs) {
    m_rightPressedIndex = -1;
    CErrorTrace* e = setOppositeTempPushed(eventIndex(attrs), false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroup::onButtonReleasedR(CAttrMap* attrs) {
    const int32_t i = eventIndex(attrs);
    // Cleared before the calls that can fail, so an error does not leave the press remembered.
    m_rightPressedIndex = -1;
    if (CErrorTrace* e = setOppositeTempPushed(i, false)) return QEL_PASS_OBJ(e, getFullName());
    // Only a button the opposite selector has, as for the pushed look.
    CSelectorGroup* opposite = m_opposite.resolve();
    if (!opposite || i < 0 || i >= opposite->getButtonCount()) return nullptr;
    // Passing true makes the opposite selector write the choice to its own group selector.
    CErrorTrace* e = opposite->setActiveButton(i, true);
    return QEL_PASS_OBJ(e, getFullName());
}

void CSelectorGroup::registerHandlers(CClassInfo* info) {
    CSelector::registerHandlers(info);
    // This name must match the second one in the listen call of initChilds.
    QEL_BIND_EVENT_ATTRS(info, CSelectorGroup, "group-change", onGroupChange);
}

}  // namespace qel

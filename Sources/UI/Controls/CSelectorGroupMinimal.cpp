/*
 * Keeps a value selector, the current group of a group selector and a hint text in step. Changes
 * of the lists or of the current group arrive as the events "update" and "update-hint", a choice
 * made in the value selector as a popup result. The group then goes through setGroup, which
 * remembers what it last showed, so repeated calls send nothing. The hint takes its own path
 * through onUpdateHint and does not depend on the group shown.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include "Core/CClassRegistry.h"
#include "UI/CControlArray.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

namespace qel {

CErrorTrace* CSelectorGroupMinimal::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // Read before the first onUpdateHint, which overwrites "hint" and with it the "%s" places.
    m_hintTemplate = getAttrString(CString("hint"));
    m_channelList.init(this, CString(), CString(), nullptr, CString("audio-channel-list"));
    m_channelList.setReportMissing(true);
    m_channelList.listen(CString("values-changed"), CString("update-hint"));
    m_groupList.init(this, CString(), CString(), nullptr, CString("audio-group-list"));
    m_groupList.setReportMissing(true);
    m_groupList.listen(CString("values-changed"), CString("update"));
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.setReportMissing(true);
    m_groupSelector.listen(CString("group-change"), CString("update"));
    if (CErrorTrace* e = onUpdate()) return QEL_PASS_OBJ(e, getFullName());
    CErrorTrace* e = onUpdateHint();
    return QEL_PASS_OBJ(e, getFullName());
}

// Text without ";" gives -1, and so does the empty text of a popup result that came without
// attributes.
int32_t CSelectorGroupMinimal::itemGroupIndex(const CString& text) {
    return text.findLast(CString(";")) < 0 ? -1 : CParamGroupSelector::stripIndexSuffix(text);
}

CErrorTrace* CSelectorGroupMinimal::onUpdate() {
    // Without a group selector there is no current group to show.
    CParamGroupSelector* selector = m_groupSelector.resolve();
    if (!selector) return nullptr;
    // The group comes from the group selector here, so byUser is false and it is not written back
    // there.
    CErrorTrace* e = setGroup(selector->getSelectedIndex(), false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroupMinimal::onPopupResult(CAttrMap* attrs) {
    if (CErrorTrace* e = CView::onPopupResult(attrs)) return QEL_PASS_OBJ(e, getFullName());
    const int32_t group = itemGroupIndex(attrs ? attrs->getString(CString("object-value-string")) : CString());
    // setGroup marks the popup result it sends with "is-internal"; an event so marked does not
    // count as the user's choice and leaves the group selector alone.
    CErrorTrace* e = setGroup(group, !(attrs && attrs->getBool("is-internal")));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroupMinimal::setGroup(int32_t group, bool byUser) {
    CControlArray* valueSelector = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&valueSelector, CString("value-selector"), true))
        return QEL_PASS_OBJ(e, getFullName());
    // Stays 0, the first item, when no item has this group. With the items "A;1" and "B;3", group
    // 2 gives position 1.
    int32_t position = 0;
    if (CValueList* groups = m_groupList.resolve()) {
        const CStringArray& items = groups->getTexts();
        for (int32_t i = 0; i < items.count(); ++i) {
            if (itemGroupIndex(items[i]) != group) continue;
            position = i;
            break;
        }
    }
    // Both values are compared, since a changed list can move the same group to another position.
    // The members start at -1 and a position is at least 0, so the first call gets through.
    if (position != m_lastPosition || group != m_lastGroup) {
        // Stored before the event is sent, so a nested call with the same group and position ends
        // here instead of sending again.
        m_lastPosition = position;
        m_lastGroup = group;
        CString value(";");
        value.append(CString::fromInt(group));
        CAttrMap attrs;
        attrs.setInt(CString("index"), position);
        attrs.setString(CString("object-value-string"), value);
        attrs.setText(CString("is-internal"), CString("true"));
        if (CErrorTrace* e = valueSelector->runEvent(CString("popup-result"), &attrs))
            return QEL_PASS_OBJ(e, getFullName());
    }
    CParamGroupSelector* selector = byUser ? m_groupSelector.resolve() : nullptr;
    if (!selector) return nullptr;
    CErrorTrace* e = selector->setSelectedIndex(group);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorGroupMinimal::onUpdateHint() {
    CValueList* channels = m_channelList.resolve();
    if (!channels) return nullptr;
    CString names;
    const CStringArray& texts = channels->getTexts();
    for (int32_t i = 0; i < texts.count(); ++i) {
        if (i) names.appendC(", ");
        names.append(texts[i]);
    }
    // No channels give "N/A"; the texts "L" and "R" give "L, R".
    if (names.isEmpty()) names = "N/A";
    // Starts from the kept template, because the attribute itself already holds the names of the
    // last update.
    CString hint = m_hintTemplate;
    // Searching goes on after each inserted text: a "%s" among the names stays.
    hint.replaceAll(CString("%s"), names);
    if (CErrorTrace* e = setAttributeLiteral(CString("hint"), hint, true)) return QEL_PASS_OBJ(e, getFullName());
    if (!windowSharedData) return nullptr;
    CErrorTrace* e = windowSharedData->setHintView();
    return QEL_PASS_OBJ(e, getFullName());
}

void CSelectorGroupMinimal::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_EVENT(info, CSelectorGroupMinimal, "update", onUpdate);
    QEL_BIND_EVENT(info, CSelectorGroupMinimal, "update-hint", onUpdateHint);
}

}  // namespace qel

/*
 * Keeps one effective group index and fires "group-change" when it moves. The wanted index comes
 * from the group parameter or, without it, from m_storedIndex, and getSelectedIndex maps it onto
 * the groups found in the list's texts. Parameter updates, client and list events and a new stored
 * index all lead to announceIndex, which compares the result with m_announcedIndex. init binds the
 * targets that initChilds needs for the first announcement.
 */
#include "UI/CParamGroupSelector.h"

#include <algorithm>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CValueList.h"

namespace qel {

namespace {

const char* const kUpdateGroupCount = "update-group-count";

}  // namespace

CErrorTrace* CParamGroupSelector::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    tolerateAbsent = true;
    m_groupParamIndex = registerUIParamAt(CString(".ui-param-group"), true);
    m_announcedIndex = -1;
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.setReportMissing(true);
    m_client.listen(CString(kUpdateGroupCount), CString(kUpdateGroupCount));
    m_list.init(this, CString(), CString(kUpdateGroupCount), nullptr, CString("active-groups-list"));
    m_list.listen(CString("values-changed"), CString(kUpdateGroupCount));
    return nullptr;
}

CErrorTrace* CParamGroupSelector::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // Its first resolution announces; without a list the stored index is.
    m_list.resolve();
    // Does nothing when resolving the list has already announced this index, because
    // m_announcedIndex then equals it.
    if (CErrorTrace* e = announceIndex()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = sendEvent("group-selector-ready", false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CUIParam* CParamGroupSelector::groupParam() {
    if (!isUIParamIndexed() || !isUIParamActive()) return nullptr;
    const CDeclaration* d = getDeclaration(m_groupParamIndex);
    return d ? d->param : nullptr;
}

// The last separator counts, so a name may itself hold one: "A;B;3" gives 2. "Main;x" gives 0 - 1
// = -1, which the callers skip, while "Main" counts as group 0.
int32_t CParamGroupSelector::stripIndexSuffix(const CString& text) {
    const int32_t at = text.findLast(CString(";"));
    if (at < 0) return 0;
    return text.substring(at + 1).toInt(0) - 1;
}

int32_t CParamGroupSelector::getSelectedIndex() {
    int32_t index = m_storedIndex;
    if (CUIParam* param = groupParam()) {
        index = roundToInt32(param->getValues(0)[0]);
    } else if (index < 0) {
        // A negative stored index is returned without a look at the list; a negative parameter
        // value still goes through it.
        return index;
    }
    CValueList* list = m_list.resolve();
    if (!list || list->getItemCount() == 0) return index;
    // The values keep the group number that a separator cuts from the texts.
    int32_t first = -1;
    const CStringArray& values = list->getValues();
    for (int32_t i = 0; i < values.count(); ++i) {
        const int32_t group = stripIndexSuffix(values[i]);
        if (group < 0) continue;
        if (first < 0) first = group;
        if (group == index) return index;
    }
    // With the texts "A;2" and "B;4" (groups 1 and 3) a wanted 3 is kept and a wanted 0 becomes 1.
    // m_storedIndex is left alone, so a stored choice returns once the list names it again.
    return first >= 0 ? first : 0;
}

CErrorTrace* CParamGroupSelector::setSelectedIndex(int32_t index) {
    if (CUIParam* param = groupParam()) {
        CUIParamValues v;
        v[0] = index;
        // m_storedIndex stays as it was and nothing is announced here; the event follows when the
        // parameter's update reaches onGroupParamUpdate.
        param->setValues(0, -1, v);
        return nullptr;
    }
    m_storedIndex = index;
    if (CErrorTrace* e = announceIndex()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CParamGroupSelector::announceIndex() {
    // Nothing is announced before the children (the list, the parameter)
    // are there: the first announcement comes from initChilds.
    if (getState() < 3) return nullptr;
    const int32_t index = getSelectedIndex();
    if (index == m_announcedIndex) return nullptr;
    // Set before the event goes out, so a handler that leads back here does not fire the same
    // index again. It stays set even when the event fails.
    m_announcedIndex = index;
    CAttrMap attrs;
    attrs.setInt("index", index);
    if (CErrorTrace* e = sendEvent("group-change", &attrs, false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CParamGroupSelector::collectGroups(CArray<int32_t>& groups) {
    groups.clear();
    // A missing list is reported and yields no groups.
    CValueList* list = m_list.getChecked();
    if (!list) return;
    const CStringArray& values = list->getValues();
    for (int32_t i = 0; i < values.count(); ++i) {
        const int32_t group = stripIndexSuffix(values[i]);
        // The search keeps item order: "A;2", "B;1", "C;2" gives 1, 0.
        if (group < 0 || std::find(groups.begin(), groups.end(), group) != groups.end()) continue;
        groups.add(group);
    }
}

CErrorTrace* CParamGroupSelector::attrGroupIndex(CAttrValue* value) {
    if (CErrorTrace* e = setSelectedIndex(value ? value->getInt(0) : 0)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CParamGroupSelector::onUpdateGroupCount() {
    if (CErrorTrace* e = announceIndex()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CParamGroupSelector::onGroupParamUpdate() {
    if (CErrorTrace* e = announceIndex()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CParamGroupSelector::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CParamGroupSelector, "group-index", attrGroupIndex);
    QEL_BIND_EVENT(info, CParamGroupSelector, "update-group-count", onUpdateGroupCount);
}

}  // namespace qel

/*
 * Keeps one undo step open with the interface client and puts its id on the bridge of each
 * parameter that joins, so that their changes gather in it. An entry holds the bridge's root and
 * full name instead of a pointer; findBridge looks the bridge up again and accepts it only while
 * it carries the current id. Closing therefore has a fixed order: read the changes, submit or
 * remove the step, take the id off the bridges, and only then forget the id.
 */
#include "UI/CUndoCollector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

CUndoCollector::~CUndoCollector() { releaseBridges(); }

void CUndoCollector::setClient(CAudioInterfaceClient* client) {
    m_client = client;
    openStep(false);
}

void CUndoCollector::openStep(bool mergeable) {
    if (!m_client) return;
    m_undoId = m_client->createUndoData(CString(), mergeable, -1);
}

void CUndoCollector::addUIParam(CUIParam* param) {
    CParamBridge* bridge = param ? param->getBridge() : nullptr;
    // Only parameters that are active take part: a bridge without
    // information could not name the step.
    if (!bridge || !bridge->hasParamInfo()) return;
    for (const CEntry* e : m_entries)
        if (e->param == param) return;
    CEntry* entry = poolNew<CEntry>();
    entry->param = param;
    entry->bridgeName = bridge->getFullName();
    entry->root = bridge->getRoot();
    entry->group = param->getGroup();
    m_entries.add(entry);
    param->addCollector(this);
    // One bridge without isSingleGroup is enough for composeText to append the group names; only
    // releaseBridges sets the flag back.
    if (!bridge->getParamInfo()->isSingleGroup) m_allSingleGroup = false;
    bridge->setUndoId(m_undoId);
}

void CUndoCollector::forgetUIParam(CUIParam* param) {
    for (CEntry* e : m_entries) {
        if (e->param != param) continue;
        // Saved before the pointer goes, because closeStep still needs a group to file the change
        // under.
        e->group = param->getGroup();
        e->param = nullptr;
    }
    param->removeCollector(this);
}

CParamBridge* CUndoCollector::findBridge(const CEntry& entry) const {
    CObject* found = entry.root ? entry.root->findObject(entry.bridgeName) : nullptr;
    auto* bridge = found ? dynamic_cast<CParamBridge*>(found) : nullptr;
    // A bridge of that name that holds another step is not ours.
    return bridge && m_undoId != -1 && bridge->getUndoId() == m_undoId ? bridge : nullptr;
}

void CUndoCollector::releaseBridges() {
    // The lookup compares ids, so m_undoId must still hold the lent one here; closeStep and finish
    // reset it only afterwards.
    for (CEntry* e : m_entries) {
        if (CParamBridge* bridge = findBridge(*e)) bridge->setUndoId(-1);
        if (e->param) e->param->removeCollector(this);
    }
    m_entries.clear();
    m_allSingleGroup = true;
}

void CUndoCollector::release() { releaseBridges(); }

void CUndoCollector::closeStep(const CString& text) {
    m_changedNames.clear();
    if (m_undoId != -1 && m_client) {
        for (const CEntry* e : m_entries) {
            const CParamBridge* bridge = findBridge(*e);
            if (!bridge || !bridge->isChanged() || !bridge->hasParamInfo()) continue;
            const int32_t group = e->param ? e->param->getGroup() : e->group;
            CStringArray& names = m_changedNames.findOrInsert(m_client->getGroupName(group))->value;
            const CString& name = bridge->getParamInfo()->visualName;
            if (names.indexOf(name) < 0) names.add(name);
        }
        if (m_changedNames.isEmpty())
            m_client->removeUndoData(m_undoId);
        else
            m_client->submitUndoData(m_undoId, composeText(text));
    }
    releaseBridges();
    m_undoId = -1;
}

CString CUndoCollector::composeText(const CString& text) const {
    // Relies on at least one changed name: closeStep removes the step instead of naming it when
    // the map is empty.
    const CStringArray& names = m_changedNames.first()->value;
    CString out;
    // With the text "Move nodes", a change of Gain alone gives "Gain change", while Gain and Freq
    // changed in one group give "Move nodes". Unless all parameters are single-group, " (Main)"
    // follows for a group named Main.
    if (text.isEmpty() || names.count() == 1) {
        out = names[0];
        out.appendC(" change");
    } else {
        out = text;
    }
    if (!m_allSingleGroup) {
        for (const auto& group : m_changedNames) {
            out.appendC(" (");
            out.append(group.key);
            out.appendC(")");
        }
    }
    return out;
}

void CUndoCollector::commit(const CString& text) {
    closeStep(text);
    openStep(false);
}

void CUndoCollector::finish() {
    m_changedNames.clear();
    if (m_undoId != -1 && m_client) m_client->removeUndoData(m_undoId);
    releaseBridges();
    m_undoId = -1;
    openStep(false);
}

void CUndoCollector::restart() {
    closeStep(CString());
    openStep(true);
}

}  // namespace qel

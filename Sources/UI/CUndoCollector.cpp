#include "UI/CUndoCollector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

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
    for (CUIParam* p : m_params)
        if (p == param) return;
    m_params.add(param);
    if (!bridge->getParamInfo()->isSingleGroup) m_allSingleGroup = false;
    bridge->setUndoId(m_undoId);
}

void CUndoCollector::releaseBridges() {
    for (CUIParam* p : m_params)
        if (CParamBridge* bridge = p->getBridge()) bridge->setUndoId(-1);
    m_params.clear();
    m_allSingleGroup = true;
}

void CUndoCollector::release() { releaseBridges(); }

void CUndoCollector::closeStep(const CString& text) {
    m_changedNames.clear();
    if (m_undoId != -1 && m_client) {
        for (CUIParam* p : m_params) {
            const CParamBridge* bridge = p->getBridge();
            if (!bridge || !bridge->isChanged() || !bridge->hasParamInfo()) continue;
            CStringArray& names = m_changedNames.findOrInsert(m_client->getGroupName(p->getGroup()))->value;
            const CString& name = bridge->getParamInfo()->visualName;
            if (names.indexOf(name) < 0) names.add(name);
        }
        if (m_changedNames.isEmpty())
            m_client->removeUndoData(m_undoId);
        else
            m_client->submitUndoData(m_undoId, composeText(text));
    }
    m_undoId = -1;
    releaseBridges();
}

CString CUndoCollector::composeText(const CString& text) const {
    const CStringArray& names = m_changedNames.first()->value;
    CString out;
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
    m_undoId = -1;
    releaseBridges();
    openStep(false);
}

void CUndoCollector::restart() {
    closeStep(CString());
    openStep(true);
}

}  // namespace qel

/*
 * Sorts the children of a container definition by type into lists, after the base class has
 * gathered its own kinds from the same children. Link definitions are grouped by state id for
 * findLinks; children of other types are passed over here.
 */
#include "Audio/CAudioProcessDef.h"

#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"

namespace qel {

CErrorTrace* CAudioProcessDef::initChilds() {
    CErrorTrace* e = CAudioProcessDefBase::initChilds();
    if (e) return QEL_PASS_OBJ(e, getFullName());

    isAutoLinks = getAttrBool("is-auto-links");
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        if (auto* def = dynamic_cast<CAudioProcessDefBase*>(child)) {
            m_childDefs.add(def);
        } else if (auto* link = dynamic_cast<CAudioProcessLinkDef*>(child)) {
            auto* node = m_linksByState.findOrInsert(link->stateId);
            // The first link of a state id creates its list; later links with that id append to
            // the same one.
            if (!node->value) node->value.reset(poolNew<LinkList>());
            node->value->add(link);
        } else if (auto* state = dynamic_cast<CAudioProcessLinkStateDef*>(child)) {
            m_linkStates.add(state);
        } else if (auto* bypass = dynamic_cast<CAudioProcessBypassStateDef*>(child)) {
            m_bypassStates.add(bypass);
        }
    }
    return nullptr;
}

const CAudioProcessDef::LinkList* CAudioProcessDef::findLinks(int32_t stateId) const {
    // The map keeps ownership of the list, so callers must not delete it.
    const CAutoPtr<LinkList>* list = m_linksByState.get(stateId);
    return list ? list->get() : nullptr;
}

CAudioProcessBase* CAudioProcessDef::createInstance() { return new CAudioProcess(); }

}  // namespace qel

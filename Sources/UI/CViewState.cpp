/*
 * Ties a state object to the view that owns it. initChilds checks the owner and the name before it
 * registers, and removeFromOwner takes the registration back, with m_view telling it whether there
 * is a view to ask.
 */
#include "UI/CViewState.h"

#include "UI/CViewBaseState.h"

namespace qel {

CErrorTrace* CViewState::initChilds() {
    CErrorTrace* e = CObject::initChilds();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CViewBaseState* view = dynamic_cast<CViewBaseState*>(getOwner());
    if (!view)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
    CString name = getAttrString("state-name");
    if (name.isEmpty())
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CViewState_initChilds_NoStateName State name is empty.");
    m_stateName = name;
    // Set before registering, so after a failed registerState removeFromOwner still looks, and its
    // pointer comparison decides.
    m_view = view;
    e = view->registerState(name, this);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CViewState::removeFromOwner() {
    if (m_view) {
        // A later state of the same name keeps its registration.
        const CViewStateRecord* r = m_view->getStateRecord();
        CViewState* const* registered = r ? r->states.get(m_stateName) : nullptr;
        if (registered && *registered == this) m_view->unregisterState(m_stateName);
        m_view = nullptr;
    }
    CObject::removeFromOwner();
}

}  // namespace qel

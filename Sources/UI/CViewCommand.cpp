#include "UI/CViewCommand.h"

#include "UI/CViewBaseState.h"

namespace qel {

CErrorTrace* CViewCommand::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    auto* view = dynamic_cast<CViewBaseState*>(getOwner());
    if (!view)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CViewCommand_init_InvalidParent Parent object is not a view.");
    m_view = view;
    // Kept: removal takes the command out of this list even after "on-event" changed.
    m_event = getAttrString("on-event");
    view->addCommand(m_event, this);
    return nullptr;
}

void CViewCommand::removeFromOwner() {
    if (m_view) {
        m_view->removeCommand(m_event, this);
        m_view = nullptr;
    }
    CObject::removeFromOwner();
}

}  // namespace qel

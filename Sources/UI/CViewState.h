// A named state of its owner view ("ui:view-state"): "state-name", the
// attributes it changes ("state-attrs") and their values, "duration" and
// "morph-duration". Registers with the view in initChilds.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CViewBaseState;

class CViewState : public CObject {
public:
    [[nodiscard]] CErrorTrace* initChilds() override;
    void removeFromOwner() override;

    const CString& getStateName() const { return m_stateName; }
    CViewBaseState* getView() const { return m_view; }

private:
    CString m_stateName;
    CViewBaseState* m_view = nullptr;
};

}  // namespace qel

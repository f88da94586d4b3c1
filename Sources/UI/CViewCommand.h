// A command of its owner view ("ui:view-command"): registered for one event
// name ("on-event"), it checks its state conditions and runs events on
// targets, changes states, sets or toggles attributes and resets shared
// attributes whenever the view runs its commands for that name.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CViewBaseState;

class CViewCommand : public CObject {
public:
    [[nodiscard]] CErrorTrace* init() override;
    void removeFromOwner() override;

    CViewBaseState* getView() const { return m_view; }
    // The event name taken at registration; later "on-event" changes do not move it.
    const CString& getRegisteredEvent() const { return m_event; }

private:
    CViewBaseState* m_view = nullptr;
    CString m_event;
};

}  // namespace qel

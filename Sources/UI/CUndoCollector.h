// Gathers the parameter changes of one user gesture over several UI
// parameters (or several groups of one) into a single undo step. The collector
// always holds one open step on the audio side once its client is set; the
// bridges of the parameters added during a gesture send under that step, and
// the end of the gesture names and submits it (or removes it when nothing
// changed) and opens the next one. A plain member of the objects that drive
// such gestures; it does not own the UI parameters. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CAudioInterfaceClient;
class CUIParam;

class CUndoCollector {
public:
    CUndoCollector() = default;
    CUndoCollector(const CUndoCollector&) = delete;
    CUndoCollector& operator=(const CUndoCollector&) = delete;

    // Stores the client and opens the first step.
    void setClient(CAudioInterfaceClient* client);
    // Lends the open step to the parameter's bridge; a parameter without a
    // bridge (or whose bridge has no information) is not added, one already
    // added is not added again.
    void addUIParam(CUIParam* param);
    // Closes the open step: submitted under a name composed from the changes
    // (`text` names a change of several parameters), or removed when nothing
    // changed; releases the bridges and opens the next step.
    void commit(const CString& text);
    // Removes the open step without a history entry, releases the bridges and
    // opens the next step.
    void finish();
    // As commit with an empty text, but the next step may merge with it.
    void restart();
    // Opens a step and holds its id without closing the held one.
    void openStep(bool mergeable);
    // Releases the bridges and forgets the parameters without any message.
    void release();

    int32_t getUndoId() const { return m_undoId; }
    int32_t paramCount() const { return m_params.count(); }
    bool isAllSingleGroup() const { return m_allSingleGroup; }
    CAudioInterfaceClient* getClient() const { return m_client; }

private:
    // Closes the open step (steps 1 to 3 of a commit).
    void closeStep(const CString& text);
    // The step's name from the changed-names map.
    CString composeText(const CString& text) const;
    void releaseBridges();

    CArray<CUIParam*> m_params;
    CAudioInterfaceClient* m_client = nullptr;
    // Group name -> visual names of the parameters changed in that group.
    CStringMap<CStringArray> m_changedNames;
    bool m_allSingleGroup = true;
    int32_t m_undoId = -1;
};

}  // namespace qel

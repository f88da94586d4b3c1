// Gathers the parameter changes of one user gesture over several UI
// parameters (or several groups of one) into a single undo step. The collector
// always holds one open step on the audio side once its client is set; the
// bridges of the parameters added during a gesture send under that step, and
// the end of the gesture names and submits it (or removes it when nothing
// changed) and opens the next one. A plain member of the objects that drive
// such gestures; it does not own the UI parameters: a parameter destroyed
// during a gesture leaves the collector, its bridge stays in the step, and
// the bridges are found again by name when released. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CAudioInterfaceClient;
class CObject;
class CParamBridge;
class CUIParam;

class CUndoCollector {
public:
    CUndoCollector() = default;
    // Releases the bridges and forgets the parameters.
    ~CUndoCollector();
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
    // A parameter going away: forgotten, its bridge stays in the step.
    void forgetUIParam(CUIParam* param);

    int32_t getUndoId() const { return m_undoId; }
    // The bridges lent the step (a destroyed parameter's bridge included).
    int32_t paramCount() const { return m_entries.count(); }
    bool isAllSingleGroup() const { return m_allSingleGroup; }
    CAudioInterfaceClient* getClient() const { return m_client; }

private:
    // Closes the open step (steps 1 to 3 of a commit).
    void closeStep(const CString& text);
    // The step's name from the changed-names map.
    CString composeText(const CString& text) const;
    void releaseBridges();

    // One bridge lent the step, and the parameter that brought it in (null
    // once destroyed).
    struct CEntry {
        CUIParam* param = nullptr;
        CString bridgeName;  // full name
        CObject* root = nullptr;
        int32_t group = 0;
    };
    // The bridge of an entry while it still holds the lent step, else null.
    CParamBridge* findBridge(const CEntry& entry) const;

    COwnedPtrArray<CEntry> m_entries;
    CAudioInterfaceClient* m_client = nullptr;
    // Group name -> visual names of the parameters changed in that group.
    CStringMap<CStringArray> m_changedNames;
    bool m_allSingleGroup = true;
    int32_t m_undoId = -1;
};

}  // namespace qel

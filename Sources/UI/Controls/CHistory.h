// The undo history view ("ui:history"): undo and redo buttons (and, with
// "is-log-enabled", a selector) that follow the history the interface client
// mirrors from the audio side. Clicks and pop-up choices ask the audio side
// for another position; the view never moves the position itself and
// refreshes only when the client reports "undo-history-changed". Without a
// client it does nothing. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CClassRegistry.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CAudioInterfaceClient;
class CValueList;

class CHistory : public CView {
public:
    CHistory() = default;
    ~CHistory() override;

    // Finds the children, binds "interface-client" and listens to it.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Asks for the position in the event's "index".
    [[nodiscard]] CErrorTrace* onPopupResult(CAttrMap* attrs) override;

    // "history-change": list, selector and buttons from the client.
    [[nodiscard]] virtual CErrorTrace* onHistoryChange();
    // "redo-clicked": asks for the position after the current one.
    [[nodiscard]] virtual CErrorTrace* onRedoClicked();
    // "undo-clicked": asks for the position before the current one.
    [[nodiscard]] virtual CErrorTrace* onUndoClicked();

    // "is-disabled" of the redo, then the undo button.
    [[nodiscard]] CErrorTrace* updateButtons();
    // Asks for the current position plus `step` (no bounds check: the audio
    // side ignores positions outside the history).
    void moveHistoryPos(int32_t step);

    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_EVENT(info, CHistory, "history-change", onHistoryChange);
        QEL_BIND_EVENT(info, CHistory, "redo-clicked", onRedoClicked);
        QEL_BIND_EVENT(info, CHistory, "undo-clicked", onUndoClicked);
    }

    CObject* undoButton = nullptr;
    CObject* selectButton = nullptr;  // only with "is-log-enabled"
    CObject* redoButton = nullptr;
    CValueList* historyList = nullptr;
    CTarget<CAudioInterfaceClient*> interfaceClient;
};

}  // namespace qel

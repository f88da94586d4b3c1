/*
 * Shows the undo history held by the audio interface client as a list, a marked item and two
 * buttons. initChilds finds the child views and listens to the client; a change event then runs
 * onHistoryChange, which refills the list before updateButtons counts its items. Clicks and pop-up
 * results just send the client a wanted position, so the display changes with the next event. The
 * client is fetched anew on each use, and without one the handlers return quietly.
 */
#include "UI/Controls/CHistory.h"

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CValueList.h"

namespace qel {

CHistory::~CHistory() = default;

CErrorTrace* CHistory::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&redoButton, ".button-redo")) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&undoButton, ".button-undo")) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&historyList, ".history-list")) return QEL_PASS_OBJ(e, getFullName());
    // Without the flag selectButton stays null, and onHistoryChange then skips the selector.
    if (getAttrBool("is-log-enabled")) {
        if (CErrorTrace* e = findObjectChecked(&selectButton, ".button-select")) return QEL_PASS_OBJ(e, getFullName());
    }
    // Binding runs "history-change" once; its error is logged there.
    interfaceClient.init(this, CString(), CString("history-change"), nullptr, CString("interface-client"));
    interfaceClient.setReportMissing(true);
    interfaceClient.listen(CString("undo-history-changed"), CString("history-change"));
    return nullptr;
}

CErrorTrace* CHistory::onHistoryChange() {
    CAudioInterfaceClient* client = interfaceClient.getChecked();
    if (!client || !historyList) return nullptr;
    const int32_t position = client->getUndoHistoryPos();
    if (CErrorTrace* e = historyList->setItems(client->getUndoHistory())) return QEL_PASS_OBJ(e, getFullName());
    if (selectButton) {
        if (CErrorTrace* e = selectButton->setAttrInt("selected-item", position, true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return QEL_PASS_OBJ(updateButtons(), getFullName());
}

CErrorTrace* CHistory::updateButtons() {
    CAudioInterfaceClient* client = interfaceClient.getChecked();
    if (!client || !historyList || !redoButton || !undoButton) return nullptr;
    const int32_t count = historyList->getItemCount();
    const int32_t position = client->getUndoHistoryPos();
    // Positions count from 0, and -1 means there is none. With 3 items, position 2 disables redo
    // (3 == 2 + 1) and position 0 disables undo; an empty list disables both.
    const bool empty = count == 0 || position == -1;
    if (CErrorTrace* e = redoButton->setAttrInt("is-disabled", empty || count == position + 1 ? 1 : 0, true))
        return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = undoButton->setAttrInt("is-disabled", empty || position == 0 ? 1 : 0, true))
        return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CHistory::moveHistoryPos(int32_t step) {
    CAudioInterfaceClient* client = interfaceClient.getChecked();
    if (client) client->setUndoHistoryPos(client->getUndoHistoryPos() + step);
}

CErrorTrace* CHistory::onUndoClicked() {
    moveHistoryPos(-1);
    return nullptr;
}

CErrorTrace* CHistory::onRedoClicked() {
    moveHistoryPos(1);
    return nullptr;
}

CErrorTrace* CHistory::onPopupResult(CAttrMap* attrs) {
    CAudioInterfaceClient* client = interfaceClient.getChecked();
    // A result without attributes asks for position 0.
    if (client) client->setUndoHistoryPos(attrs ? attrs->getInt("index") : 0);
    return nullptr;
}

}  // namespace qel

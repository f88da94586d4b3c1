// The error window's root view ("ui:win-error-message"): a draggable window
// whose "copy-to-clipboard" puts its "title-message" on the clipboard.
// Views open it through CView::showErrorMessage. Main thread.
#pragma once

#include "Core/CClassRegistry.h"
#include "Core/CSystem.h"
#include "UI/Controls/CWinDrag.h"

namespace qel {

class CWinErrorMessage : public CWinDrag {
public:
    // Copies the window's "title-message" (empty when absent). Never fails.
    [[nodiscard]] virtual CErrorTrace* onCopyToClipboard() {
        CSystem::setClipboardText(getAttrString("title-message"));
        return nullptr;
    }

    // The frame's bindings, then "copy-to-clipboard".
    static void registerHandlers(CClassInfo* info) {
        CFrame::registerHandlers(info);
        QEL_BIND_EVENT(info, CWinErrorMessage, "copy-to-clipboard", onCopyToClipboard);
    }
};

}  // namespace qel

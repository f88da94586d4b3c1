// The window's key-focus routing for tests of focusable views: "change-key-focus"
// blurs the focused view and focuses the one named by "key-focus-view" (with
// "is-tab"); "focus-lost" drops the focus; both "focus-lost" and "close-window" are journalled.
// The window events of a root view are accepted and do nothing.
#pragma once

#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "ViewTestUtil.h"

namespace viewtest {

class CFocusWindow : public CObject {
public:
    CErrorTrace* onChangeKeyFocus(CAttrMap* a) {
        return moveFocus(a->getString(CString("key-focus-view")), a->getInt(CString("is-tab")) != 0);
    }
    CErrorTrace* onFocusLost() {
        journal().push_back("focus-lost");
        return moveFocus(CString(), false);
    }
    CErrorTrace* moveFocus(const CString& name, bool isTab) {
        CObject* old = focus.isEmpty() ? nullptr : findObject(focus);
        CObject* next = name.isEmpty() ? nullptr : findObject(name);
        focus = next ? name : CString();
        if (old)
            if (CErrorTrace* e = old->runEvent(CString("blur"))) return e;
        if (!next) return nullptr;
        CAttrMap a;
        a.setInt(CString("is-tab"), isTab ? 1 : 0);
        return next->runEvent(CString("focus"), &a);
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CFocusWindow, "change-key-focus", onChangeKeyFocus);
        QEL_BIND_EVENT(info, CFocusWindow, "focus-lost", onFocusLost);
        info->bindEvent("close-window", [](CObject*) -> CErrorTrace* {
            journal().push_back("close-window");
            return nullptr;
        });
        for (const char* name : {"content-ready", "update-window-bounds", "update-window-origin", "reset-auto-click"})
            info->bindEvent(name, [](CObject*) -> CErrorTrace* { return nullptr; });
    }
    CString focus;  // the focused view's full name
};

}  // namespace viewtest

// The URL opener ("ui:url-opener"): "open-url" hands the address in its "url"
// attribute to the desktop's opener program (xdg-open) as one argument, with
// blanks written as "%20". Only http, https and mailto addresses are opened.
// Main thread.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CURLOpener : public CObject {
public:
    // The program that opens addresses.
    static constexpr const char* kOpenerProgram = "xdg-open";

    // Always null: an address that cannot be opened is logged and shown in
    // the error window of the nearest view that owns the opener.
    [[nodiscard]] virtual CErrorTrace* onOpenUrl(CAttrMap* attrs);

    // The address as it is handed on: blanks as "%20"; empty when its scheme
    // is not http, https or mailto.
    static CString prepareUrl(const CString& url);

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CURLOpener, "open-url", onOpenUrl);
    }

private:
    void refuse(const CString& message) const;
};

}  // namespace qel

/*
 * Screens an address by its scheme, starts the desktop's opener program with it as a detached
 * process, and turns a failure of either step into a log line and an error window rather than an
 * error trace.
 */
#include "UI/CURLOpener.h"

#include <string>
#include <vector>

#include "Core/CLog.h"
#include "UI/CView.h"
#include "platform/Process.h"

namespace qel {

CString CURLOpener::prepareUrl(const CString& url) {
    const CString lower = url.toLower();
    if (lower.find(CString("http://")) != 0 && lower.find(CString("https://")) != 0 &&
        lower.find(CString("mailto:")) != 0)
        return CString();
    CString out(url);
    out.replaceAll(CString(" "), CString("%20"));
    return out;
}

void CURLOpener::refuse(const CString& message) const {
    logWithName(message);
    for (CObject* o = getOwner(); o; o = o->getOwner()) {
        if (CView* view = dynamic_cast<CView*>(o)) {
            view->showErrorMessage(message, CString("Open address"), true);
            return;
        }
    }
}

CErrorTrace* CURLOpener::onOpenUrl(CAttrMap*) {
    const CString url = prepareUrl(getAttrString("url"));
    if (url.isEmpty()) {
        refuse(CString("Not opened, not an http, https or mailto address: ").concat(getAttrString("url")));
        return nullptr;
    }
    std::string error;
    const std::vector<std::string> argv{kOpenerProgram, url.toUtf8().c8()};
    if (!platform::processService()->startDetached(argv, error)) refuse(CString(error.c_str()));
    return nullptr;
}

}  // namespace qel

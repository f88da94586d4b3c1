#include "UI/CURLOpener.h"

#include <string>
#include <vector>

#include "Core/CLog.h"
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

CErrorTrace* CURLOpener::onOpenUrl(CAttrMap*) {
    const CString url = prepareUrl(getAttrString("url"));
    if (url.isEmpty()) {
        logWithName(CString("Not opened, not an http, https or mailto address: ").concat(getAttrString("url")));
        return nullptr;
    }
    std::string error;
    const std::vector<std::string> argv{kOpenerProgram, url.toUtf8().c8()};
    if (!platform::processService()->startDetached(argv, error)) logWithName(CString(error.c_str()));
    return nullptr;
}

}  // namespace qel

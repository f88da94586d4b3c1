/*
 * Shows when the user last started a version check. The stored date is read once at set-up; each
 * check opens the page, takes the date out of the C library's time text, stores it and rebuilds
 * the title from the template.
 */
#include "UI/Controls/CLastCheckDate.h"

#include <ctime>

#include "Core/CAppData.h"
#include "Core/CClassRegistry.h"
#include "UI/CURLOpener.h"

namespace qel {

CLastCheckDate::~CLastCheckDate() = default;

CErrorTrace* CLastCheckDate::initChilds() {
    if (CErrorTrace* e = CTextView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    urlOpener.init(this, CString(".url-opener"), CString(), nullptr, CString());
    urlOpener.setReportMissing(true);
    // Has to be read before updateTitle, which overwrites the same attribute; afterwards the
    // placeholder would be gone.
    titleTemplate = getAttrString("title");
    dateText = appDataReadString(appDataLocal(), CString(kDateKey), CString());
    return QEL_PASS_OBJ(updateTitle(), getFullName());
}

CErrorTrace* CLastCheckDate::updateTitle() {
    CString title;
    if (!dateText.isEmpty()) {
        title = titleTemplate;
        title.replaceAll(CString("%date%"), dateText);
    }
    return QEL_PASS_OBJ(setAttributeLiteral("title", title, true), getFullName());
}

CString CLastCheckDate::dateOfTimeText(const CString& timeText) {
    CStringArray parts;
    timeText.split(' ', parts, false, true);
    if (parts.count() != 5) return CString();
    CString date = parts[1];
    date.appendChar(' ');
    // Going through an integer drops padding from the day; the trim below removes the newline that
    // ends the time text.
    date.append(CString::fromInt(parts[2].toInt()));
    date.appendC(", ");
    date.append(parts[4].trim());
    return date;
}

CErrorTrace* CLastCheckDate::onCheck() {
    if (CURLOpener* opener = urlOpener.getChecked()) opener->postListenerEvent(getFullName(), "open-url", nullptr);
    const std::time_t now = std::time(nullptr);
    const char* text = std::ctime(&now);
    const CString date = text ? dateOfTimeText(CString(text)) : CString();
    // If no date could be formed, the earlier one stays stored and shown.
    if (!date.isEmpty()) {
        dateText = date;
        appDataWriteString(appDataLocal(), CString(kDateKey), dateText, this);
    }
    return QEL_PASS_OBJ(updateTitle(), getFullName());
}

void CLastCheckDate::registerHandlers(CClassInfo* info) {
    CTextView::registerHandlers(info);
    QEL_BIND_EVENT(info, CLastCheckDate, "check", onCheck);
}

}  // namespace qel

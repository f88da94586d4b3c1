// The date of the last version check ("ui:last-check-date"): a text view
// whose "title" shows its template with "%date%" replaced by the date kept
// under "last-check-date" in the per-product settings store, and nothing
// before the first check. "check" has the child ".url-opener" open the
// version-check page, then stores today's date ("Jun 9, 1993") and shows it.
// The date and the template are set literally. Main thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CTextView.h"

namespace qel {

class CURLOpener;

class CLastCheckDate : public CTextView {
public:
    static constexpr const char* kDateKey = "last-check-date";

    CLastCheckDate() = default;
    ~CLastCheckDate() override;

    // Binds the URL opener, keeps "title" as the template, reads the date.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // "check": opens the page (a failure is only logged), stores and shows
    // today's date.
    [[nodiscard]] virtual CErrorTrace* onCheck();
    // "title" from the template and the date; empty without a date.
    [[nodiscard]] CErrorTrace* updateTitle();

    // The date of a C-library time text ("Wed Jun  9 04:26:40 1993\n"):
    // "Jun 9, 1993"; empty unless the text has five blank-separated parts.
    static CString dateOfTimeText(const CString& timeText);

    static void registerHandlers(CClassInfo* info);

    CString dateText;
    CString titleTemplate;
    CTarget<CURLOpener*> urlOpener;
};

}  // namespace qel

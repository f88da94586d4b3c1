// The release notes as a dynamic list ("ui:dynlist-whats-new"): every child
// of the shared root named "whatsnew*" is a release with "version" and
// "date"; its children are paragraphs whose children hold the texts in
// "value". Each release gives a bold heading and one marked line per text;
// releases after the shared root's first child are preceded by a rule. Read
// afresh at every fill. Main thread only.
#pragma once

#include "UI/CDynListObject.h"

namespace qel {

class CDynListWhatsNew : public CDynListObject {
public:
    CDynListWhatsNew();
    ~CDynListWhatsNew() override;

    // Empties the texts first; writes no item infos.
    void fillItemTexts(int32_t listId, CStringArray& texts) override;
};

}  // namespace qel

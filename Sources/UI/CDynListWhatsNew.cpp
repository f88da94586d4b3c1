/*
 * Flattens the release objects below the shared root into marked-up text lines, walking release,
 * paragraph and text in tree order without keeping any state.
 */
#include "UI/CDynListWhatsNew.h"

#include "UI/CItemTexts.h"

namespace qel {

CDynListWhatsNew::CDynListWhatsNew() = default;

CDynListWhatsNew::~CDynListWhatsNew() = default;

// The list id is ignored, so every id yields the same texts.
void CDynListWhatsNew::fillItemTexts(int32_t, CStringArray& texts) {
    texts.clear();
    const CObject* shared = CObject::getSharedRoot();
    if (!shared) return;
    const CString pattern("whatsnew*");
    for (int32_t i = 0; i < shared->getChildCount(); ++i) {
        const CObject* release = shared->getChild(i);
        if (!release->getName().matchWildcard(pattern)) continue;
        // Tests the child index, not the number of releases written: a release at child 0 starts
        // without a rule, one at child 2 gets it even if it is the first found.
        if (i > 0) texts.add(separatorItem());
        CString heading("[B]Version ");
        heading.append(release->getAttrString("version"));
        heading.appendC(", ");
        heading.append(release->getAttrString("date"));
        heading.appendC("[/B]");
        texts.add(heading);
        for (int32_t p = 0; p < release->getChildCount(); ++p) {
            const CObject* paragraph = release->getChild(p);
            for (int32_t c = 0; c < paragraph->getChildCount(); ++c) {
                CString line("[IMG=is.button#DynListCircle:ListItemMarker] ");
                line.append(paragraph->getChild(c)->getAttrString("value"));
                texts.add(line);
            }
        }
    }
}

}  // namespace qel

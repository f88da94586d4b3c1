/*
 * Builds one chip item per entry of the bound swatch. init() sets up the binding, and each fill
 * reads the swatch again, adding neither texts nor infos when it is absent.
 */
#include "UI/CDynListColorSwatch.h"

#include "UI/CColorSwatch.h"

namespace qel {

CDynListColorSwatch::CDynListColorSwatch() = default;

CDynListColorSwatch::~CDynListColorSwatch() = default;

CErrorTrace* CDynListColorSwatch::init() {
    if (CErrorTrace* e = CDynListObject::init()) return QEL_PASS_OBJ(e, getFullName());
    colorSwatch.init(this, CString(), CString(), nullptr, CString("color-swatch"));
    colorSwatch.setReportMissing(true);
    return nullptr;
}

void CDynListColorSwatch::fillItemTexts(int32_t listId, CStringArray& texts) {
    CColorSwatch* swatch = colorSwatch.getChecked();
    if (!swatch) return;
    int32_t position = 0;
    for (auto& entry : swatch->colorNames) {
        // Maps to the swatch key, not the position: keys 2 and 5 become positions 0 and 1.
        writeItemInfo(listId, position++)->mappedValue = entry.key;
        CString text("[IMG=is.button#Color:");
        text.append(entry.value);
        text.appendC("]");
        texts.add(text);
    }
}

}  // namespace qel

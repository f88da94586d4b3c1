/*
 * Turns the strings of a value list into item texts with mapped integers. A "values-changed" from
 * the source leads through onValuesChanged to updateList, which drops the item infos, and
 * fillItemTexts writes them again from the current strings.
 */
#include "UI/CDynListValueList.h"

#include "Core/CClassRegistry.h"
#include "UI/CValueList.h"

namespace qel {

CDynListValueList::CDynListValueList() = default;

CDynListValueList::~CDynListValueList() = default;

CErrorTrace* CDynListValueList::init() {
    if (CErrorTrace* e = CDynListObject::init()) return QEL_PASS_OBJ(e, getFullName());
    valueList.init(this, CString(), CString("values-changed"), nullptr, CString("value-list"));
    valueList.setReportMissing(true);
    valueList.listen(CString("values-changed"), CString("values-changed"));
    return nullptr;
}

CErrorTrace* CDynListValueList::onValuesChanged() { return QEL_PASS_OBJ(updateList(), getFullName()); }

void CDynListValueList::fillItemTexts(int32_t listId, CStringArray& texts) {
    // An unresolved source leaves the texts as they are.
    CValueList* list = valueList.resolve();
    if (!list) return;
    const CString& separator = list->getSeparator();
    const CStringArray& items = list->getValues();
    for (int32_t p = 0; p < items.count(); ++p) {
        const CString& item = items[p];
        // Searches from the end, so the text itself may contain the separator. With "=" the item
        // "A=B=4" shows "A=B" and maps to 4, while "Sine=x" at position 2 shows "Sine" and maps to
        // 2.
        const int32_t at = item.findLast(separator);
        int32_t mapped = p;
        if (at >= 0) {
            bool ok = false;
            const int32_t value = item.substring(at + separator.length()).toInt(0, &ok);
            if (ok) mapped = value;
        }
        writeItemInfo(listId, p)->mappedValue = mapped;
        texts.add(at >= 0 ? item.substring(0, at) : item);
    }
}

void CDynListValueList::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_EVENT(info, CDynListValueList, "values-changed", onValuesChanged);
}

}  // namespace qel

// The dynamic list over a value list ("ui:dynlist-value-list"), made by
// bindDynListTarget as its consumer's child "dynlist-value-list". Each item
// of the value list named by "value-list" shows its part before the last
// "separator-char" and maps to the integer after it, or to its position when
// that is not an integer or the item has no separator. Main thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CDynListObject.h"

namespace qel {

class CValueList;

class CDynListValueList : public CDynListObject {
public:
    CDynListValueList();
    ~CDynListValueList() override;

    // Binds "value-list" (required) and follows its "values-changed".
    [[nodiscard]] CErrorTrace* init() override;
    // "values-changed": the list's contents changed.
    [[nodiscard]] virtual CErrorTrace* onValuesChanged();
    void fillItemTexts(int32_t listId, CStringArray& texts) override;

    static void registerHandlers(CClassInfo* info);

private:
    CTarget<CValueList*> valueList;
};

}  // namespace qel

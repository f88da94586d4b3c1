// The colours of a colour swatch as a dynamic list
// ("ui:dynlist-color-swatch"): each item shows a colour chip
// ("[IMG=is.button#Color:<name>]") and maps to the colour's index in the
// swatch named by "color-swatch". The items follow the swatch's entries at
// every fill. Main thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CDynListObject.h"

namespace qel {

class CColorSwatch;

class CDynListColorSwatch : public CDynListObject {
public:
    CDynListColorSwatch();
    ~CDynListColorSwatch() override;

    // Binds "color-swatch" (a missing swatch is reported).
    [[nodiscard]] CErrorTrace* init() override;
    // One chip per swatch entry, in ascending index order; nothing without a
    // swatch.
    void fillItemTexts(int32_t listId, CStringArray& texts) override;

private:
    CTarget<CColorSwatch*> colorSwatch;
};

}  // namespace qel

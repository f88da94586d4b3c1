// A numbered list of palette colour names ("ui:color-swatch"). Views that let
// the user pick one of several colours by number look the number up here and
// ask the palette for the colour of that name. Each child with "is-color" set
// gives one entry: "index" -> "color". Filled once the children exist; read
// on the main thread.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CColorSwatch : public CObject {
public:
    CColorSwatch() = default;

    // Reads the colour children; a later child with the same index wins.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // The name of colour `index`, or null when the swatch has none.
    const CString* findColorName(int32_t index) const { return colorNames.get(index); }

    // Colour names by index, walked in ascending index order.
    CIntMap<CString> colorNames;
};

}  // namespace qel

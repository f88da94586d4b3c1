// The fonts of one typeface ("font"): one CFont per style, loaded from the
// object's style children (attribute "is-font-style" true, the child's name
// the style, "file" the font's resource name or absolute path).
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Other/CFont.h"

namespace qel {

class CFontObject : public CObject {
public:
    // Style indexes of the font table.
    enum Style : int32_t {
        kBold = 0,
        kBoldItalic = 1,
        kItalic = 2,
        kRegular = 3,
        kSuperscript = 4,
        kStyleCount = 5,
    };

    CFontObject() = default;
    ~CFontObject() override;

    // Loads the font of every style child in order, replacing the font held
    // for that style. Stops at an unknown style name or a font that fails to
    // load; fonts loaded before stay, the failed style holds none.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // The font of a style, or null (not loaded, index out of range).
    const CFont* getFont(int32_t style) const;
    // The index of a style name ("bold", "bold-italic", "italic", "regular",
    // "superscript"; case matters), or -1.
    static int32_t findStyle(const CString& name);

private:
    CFont* m_fonts[kStyleCount] = {};  // owned; null where no style was given
};

}  // namespace qel

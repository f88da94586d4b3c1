// The fonts of one typeface ("font"): one CFont per style, loaded from the
// object's style children (attribute "is-font-style" true, the child's name
// the style, "file" the font's resource name or absolute path). With
// "load-on-use" true on the object, a style's file is read on the first
// getFont of that style instead of in initChilds.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/COnceGuard.h"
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
    // load; fonts loaded before stay, the failed style holds none. With
    // "load-on-use" each named style drops its font and keeps the file for
    // getFont.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // The font of a style, or null (not loaded, index out of range). Any
    // thread: concurrent first uses load a kept file once; a failure is
    // logged and leaves the style without a font.
    const CFont* getFont(int32_t style) const;
    // The index of a style name ("bold", "bold-italic", "italic", "regular",
    // "superscript"; case matters), or -1.
    static int32_t findStyle(const CString& name);

private:
    // The font of the file, or null with the error.
    [[nodiscard]] CErrorTrace* loadFont(const CString& file, CFont** font) const;

    mutable CFont* m_fonts[kStyleCount] = {};  // owned; null where no style was given
    CString m_files[kStyleCount];              // the files first uses load
    mutable COnceGuard m_pending[kStyleCount];
};

}  // namespace qel

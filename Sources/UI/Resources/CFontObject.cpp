/*
 * Fills one font slot per style from the object's style children. initChilds turns each child's
 * name into a slot through findStyle, then either loads the file at once or keeps its name and
 * arms that slot's once guard. getFont runs the guard before it reads the slot, so a kept file
 * goes through the same loadFont as an immediate one.
 */
#include "UI/Resources/CFontObject.h"

#include "Core/CDataSet.h"

namespace qel {

namespace {

const char* const kFontObjectSource = "Sources/UI/Resources/CFontObject";

// The order must match the Style enum, because findStyle returns the array position as the style
// index: "regular" sits at 3, which is kRegular.
const char* const kStyleNames[CFontObject::kStyleCount] = {"bold", "bold-italic", "italic", "regular", "superscript"};

}  // namespace

CFontObject::~CFontObject() {
    for (CFont*& font : m_fonts) {
        delete font;
        font = nullptr;
    }
}

int32_t CFontObject::findStyle(const CString& name) {
    for (int32_t i = 0; i < kStyleCount; ++i)
        if (name.equals(kStyleNames[i])) return i;
    return -1;
}

const CFont* CFontObject::getFont(int32_t style) const {
    if (style < 0 || style >= kStyleCount) return nullptr;
    // The guard runs before the slot is read, so the first caller already gets the font. No error
    // can be returned from here, so it is printed and freed.
    m_pending[style].run([this, style] { errorTracePrintFree(loadFont(m_files[style], &m_fonts[style])); });
    return m_fonts[style];
}

CErrorTrace* CFontObject::loadFont(const CString& file, CFont** font) const {
    *font = new CFont;
    if (CErrorTrace* e = CDataSet::loadResource(**font, file)) {
        // A font that failed part-way is not kept for drawing.
        delete *font;
        *font = nullptr;
        return errorTracePass(e, kFontObjectSource, __LINE__, getFullName());
    }
    return nullptr;
}

CErrorTrace* CFontObject::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return errorTracePass(e, kFontObjectSource, __LINE__, getFullName());
    const bool onUse = getAttrBool("load-on-use");
    for (int32_t i = 0; i < getChildCount(); ++i) {
        const CObject* child = getChild(i);
        if (!child->getAttrBool("is-font-style")) continue;
        const CString style = child->getName();
        const int32_t index = findStyle(style);
        if (index < 0)
            return errorTraceAdd(nullptr, kFontObjectSource, __LINE__, getFullName(),
                                 "@qelstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", style);
        // The old font goes before the new load, so a failed load leaves the slot empty. Pointers
        // that getFont gave out for this style end here.
        delete m_fonts[index];
        m_fonts[index] = nullptr;
        if (onUse) {
            m_files[index] = child->getAttrString("file");
            // The name is stored before arming, since the armed load reads it.
            m_pending[index].arm();
            continue;
        }
        // An earlier pass may have left this slot armed; getFont would then load the old file over
        // the font loaded below.
        m_pending[index].disarm();
        if (CErrorTrace* e = loadFont(child->getAttrString("file"), &m_fonts[index]))
            return errorTracePass(e, kFontObjectSource, __LINE__, getFullName());
    }
    return nullptr;
}

}  // namespace qel

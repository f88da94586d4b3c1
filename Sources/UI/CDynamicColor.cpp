/*
 * Links the attributes of one colour to the gradient tables kept by its palette. init binds the
 * palette, obtains the table data and registers the name; later attribute changes pass through
 * updateColor, which hands the parsed values to the data and notifies the palette if tables were
 * rebuilt. Table lookups first follow copy-parent links up to the colour that has data. The
 * palette owns that data, so forgetPalette must drop the pointers when the palette goes first.
 */
#include "UI/CDynamicColor.h"

#include <cstdio>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"

namespace qel {

namespace {

int32_t hexDigit(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int32_t>(c - 'A' + 10);
    return -1;
}

}  // namespace

CDynamicColor::~CDynamicColor() = default;

CErrorTrace* CDynamicColor::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectByAttr(&m_palette, CString("palette"), true)) return QEL_PASS_OBJ(e, getFullName());

    m_copyDefaultFrom = getAttrString("copy-default-from");
    m_isActive = false;
    m_isCopyParentColor = getAttrBool("is-copy-parent-color");
    // This check makes the unchecked cast of the owner at the end of init valid.
    if (m_isCopyParentColor && !dynamic_cast<CDynamicColor*>(getOwner()))
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.");

    // Keeps the values found at initialisation, so that they stay available as defaults after the
    // attributes change.
    m_defaultBrightness = getAttrDouble("brightness");
    m_defaultContrast = getAttrDouble("contrast");
    m_defaultOpacity = getAttrDouble("opacity");
    m_defaultTone = parseColorHex(getAttrString("tone"));
    m_defaultTone2 = parseColorHex(getAttrString("tone2"));
    m_defaultTone3 = parseColorHex(getAttrString("tone3"));

    m_isBrightnessEditable = false;
    m_isContrastEditable = false;
    m_isSwitchable = false;
    m_isOpacityEditable = false;
    m_isToneEditable = false;
    const CString features = getAttrString("editable-features");
    // A sign applies to the letters after it until the next sign, starting with plus, and the last
    // mention of a letter wins: "bc-t" enables brightness and contrast, while "bo-b" leaves
    // opacity alone enabled.
    bool mode = true;
    for (int32_t i = 0; i < features.length(); ++i) {
        switch (features.at(i)) {
            case '+':
                mode = true;
                break;
            case '-':
                mode = false;
                break;
            case 'b':
                m_isBrightnessEditable = mode;
                break;
            case 'c':
                m_isContrastEditable = mode;
                break;
            case 'e':
                m_isSwitchable = mode;
                break;
            case 'o':
                m_isOpacityEditable = mode;
                break;
            case 't':
                m_isToneEditable = mode;
                break;
            default:
                return QEL_ERROR_OBJ(getFullName(),
                                     "@qelstr_CDynamicColor_init_BadEditableFeatures Invalid characters in "
                                     "editable-features attribute.");
        }
    }

    m_brightnessMin = getAttrDouble("editable-brightness-min");
    m_brightnessMax = getAttrDouble("editable-brightness-max");
    m_name = getName();
    m_hoverName = makeHoverName(m_name);

    // A copy-parent colour takes its tables from its owner, so it needs no "gradient-size" and
    // gets no data entry.
    if (!m_isCopyParentColor) {
        const int32_t gradientSize = getAttrInt("gradient-size");
        if (gradientSize < 1)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CDynamicColor_init_BadGradientSize Gradient size not defined.");
        m_colorData = m_palette->acquireColorData(m_name, gradientSize, getAttrBool("is-hoverable"));
    }
    // A copy-parent colour registers its owner under its own names, so the palette's entry for the
    // alias leads to the colour it shows.
    CDynamicColor* shown = m_isCopyParentColor ? static_cast<CDynamicColor*>(getOwner()) : this;
    m_palette->registerColor(shown, m_name, m_hoverName);
    return nullptr;
}

// Clears the data pointer too, as it would dangle once the palette is gone. The recursion reaches
// aliases of aliases; children that are not copy-parent colours are left alone.
void CDynamicColor::forgetPalette() {
    m_palette = nullptr;
    m_colorData = nullptr;
    m_isActive = false;
    for (int32_t i = 0; i < getChildCount(); ++i) {
        auto* alias = dynamic_cast<CDynamicColor*>(getChild(i));
        if (alias && alias->m_isCopyParentColor) alias->forgetPalette();
    }
}

void CDynamicColor::removeFromOwner() {
    // The palette is null if forgetPalette came first or the colour was already removed; then
    // there is nothing to unregister.
    if (m_palette) m_palette->unregisterColor(this);
    m_palette = nullptr;
    CObject::removeFromOwner();
}

CErrorTrace* CDynamicColor::attrColorValue() {
    // Before activation a change needs no work here, as updateColor reads every parameter afresh
    // when it runs.
    if (!m_isActive) return nullptr;
    return QEL_PASS(updateColor());
}

CErrorTrace* CDynamicColor::attrHoverBrightness() {
    if (!m_isActive || !getAttrBool("is-hoverable")) return nullptr;
    return QEL_PASS(updateColor());
}

CErrorTrace* CDynamicColor::updateColor() {
    const double brightness = getAttrDouble("brightness");
    // Set before the early return, so a copy-parent colour keeps an enabled flag from its own
    // brightness although it has no tables.
    m_isEnabled = brightness > 0.0;
    if (m_isCopyParentColor || !m_colorData) return nullptr;
    const bool rebuilt =
        m_colorData->update(parseColorHex(getAttrString("tone")), parseColorHex(getAttrString("tone2")),
                            parseColorHex(getAttrString("tone3")), brightness, getAttrDouble("contrast"),
                            getAttrDouble("opacity"), getAttrDouble("hover-brightness"));
    // The palette is told of real rebuilds only; setting an attribute to an equal value ends here.
    if (!rebuilt || !m_palette) return nullptr;
    return QEL_PASS_OBJ(m_palette->onColorChanged(), getFullName());
}

// Climbs through chained aliases and gives null if the chain meets an owner that is not a dynamic
// colour.
CDynamicColor* CDynamicColor::tableOwner() {
    CDynamicColor* c = this;
    while (c && c->m_isCopyParentColor) c = dynamic_cast<CDynamicColor*>(c->getOwner());
    return c;
}

CColorRamp* CDynamicColor::getGradientTable(double position) {
    CDynamicColor* c = tableOwner();
    CDynamicColorData* data = c ? c->m_colorData : nullptr;
    if (!data || data->getTableCount() < 1) return nullptr;
    const int32_t n = data->getTableCount();
    // Maps the position to the nearest table: with 5 tables, 0.3 gives 1.2 and so table 1, and 1.0
    // gives table 4. The range is tested on the double, before the cast, because casting a value
    // outside the int range is undefined; a NaN fails the test and gives table 0.
    const double i = roundHalfAway(position * (n - 1));
    return data->getTable(i >= 0.0 && i < n ? static_cast<int32_t>(i) : 0);
}

CColorRamp* CDynamicColor::getHoverTable(double position) {
    CDynamicColor* c = tableOwner();
    CDynamicColorData* data = c ? c->m_colorData : nullptr;
    // There is one hover table for the whole gradient, so the position matters only in the
    // fallback.
    if (data && data->getHoverTable()) return data->getHoverTable();
    return getGradientTable(position);
}

CString CDynamicColor::makeHoverName(const CString& name) {
    CStringArray parts;
    name.split('_', parts, false, true);
    return name.concat(parts.count() == 1 ? "_Hover" : "Hover");
}

int32_t CDynamicColor::parseColorHex(const CString& text) {
    // The limit of six digits keeps the result within 0xffffff, so it can neither overflow nor
    // collide with the -1 for invalid text. Shorter texts are plain numbers: "fff" gives 0x000fff,
    // not white.
    if (text.isEmpty() || text.length() > 6) return -1;
    int32_t value = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        const int32_t d = hexDigit(text.at(i));
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

CString CDynamicColor::formatColorHex(int32_t packed) {
    // Must be tested first, since the masks below would turn -1 into "ffffff".
    if (packed == -1) return CString();
    char text[16];
    std::snprintf(text, sizeof(text), "%02x%02x%02x", (packed >> 16) & 0xff, (packed >> 8) & 0xff, packed & 0xff);
    return CString(text);
}

// Attributes not bound here, such as "gradient-size" and "editable-features", are read in init
// alone, so changing them later does not reach updateColor.
void CDynamicColor::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "brightness", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "contrast", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "opacity", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "tone", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "tone2", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "tone3", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "hover-brightness", attrHoverBrightness);
}

}  // namespace qel

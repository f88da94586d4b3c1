#include "UI/CDynamicPalette.h"

#include "Core/CClassRegistry.h"
#include "Core/CLog.h"

namespace qel {

namespace {

// The grey of colours without a "color" and of names the palette lacks.
constexpr int32_t kDefaultRgb = 0x454545;

int32_t hexDigit(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int32_t>(c - 'A' + 10);
    return -1;
}

// "#RRGGBB" (the "#" may be left out) to 0xRRGGBB; false for other text.
bool parseRgb(const CString& text, int32_t* out) {
    const int32_t start = text.length() > 0 && text.at(0) == '#' ? 1 : 0;
    if (text.length() - start != 6) return false;
    int32_t rgb = 0;
    for (int32_t i = start; i < text.length(); ++i) {
        const int32_t d = hexDigit(text.at(i));
        if (d < 0) return false;
        rgb = rgb * 16 + d;
    }
    *out = rgb;
    return true;
}

// A number attribute; `def` when absent or empty, false when it is no number.
bool readNumber(const CObject* o, const char* name, double def, double* out) {
    const CAttrValue* v = o->findAttr(name);
    if (!v || v->isEmpty()) {
        *out = def;
        return true;
    }
    return v->toDouble(*out);
}

void buildFlat(CColorRamp& ramp, int32_t rgb, double opacity) {
    CColor::buildRamp(ramp, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    ramp.opacity = opacity;
}

}  // namespace

// --- CDynamicColor

CDynamicColor::~CDynamicColor() = default;

CErrorTrace* CDynamicColor::init() {
    CErrorTrace* e = CObject::init();
    if (!e) e = updateColor();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CDynamicColor::updateColor() {
    int32_t rgb = kDefaultRgb;
    const CString text = getAttrString("color");
    if (!text.isEmpty() && !parseRgb(text, &rgb))
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CDynamicColor_updateColor_InvalidColor Invalid color '%1'.", text);
    double opacity = 1.0;
    if (!readNumber(this, "opacity", 1.0, &opacity))
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CDynamicColor_updateColor_InvalidOpacity Invalid opacity '%1'.",
                             getAttrString("opacity"));
    double brightness = 1.0;
    if (!readNumber(this, "brightness", 1.0, &brightness))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CDynamicColor_updateColor_InvalidBrightness Invalid brightness '%1'.",
                             getAttrString("brightness"));
    buildFlat(m_color, rgb, opacity);
    m_isOn = brightness > 0.0;
    return nullptr;
}

CErrorTrace* CDynamicColor::attrColorValue() {
    // The handlers deferred from creation see what init has just built.
    if (getState() < 2) return nullptr;
    CErrorTrace* e = updateColor();
    CDynamicPalette* palette = dynamic_cast<CDynamicPalette*>(getOwner());
    if (!e && palette) e = palette->onColorChanged();
    return QEL_PASS_OBJ(e, getFullName());
}

void CDynamicColor::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "brightness", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "color", attrColorValue);
    QEL_BIND_ATTR_CALL(info, CDynamicColor, "opacity", attrColorValue);
}

// --- CDynamicPalette

CDynamicPalette::CDynamicPalette() { buildFlat(m_defaultColor, kDefaultRgb, 1.0); }

CDynamicPalette::~CDynamicPalette() = default;

CErrorTrace* CDynamicPalette::initChilds() {
    CErrorTrace* e = CObject::initChilds();
    for (int32_t i = 0; !e && i < getChildCount(); ++i)
        if (CDynamicColor* color = dynamic_cast<CDynamicColor*>(getChild(i))) e = color->updateColor();
    if (!e) e = sendEvent("dynamic-palette-updated", false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CDynamicPalette::onColorChanged() {
    if (getState() < 3) return nullptr;
    CErrorTrace* e = sendEvent("dynamic-palette-updated", false);
    return QEL_PASS_OBJ(e, getFullName());
}

CColorRamp* CDynamicPalette::findColor(const CString& name, double) {
    // "#" would select a numbered twin of a child name, which no colour is.
    CDynamicColor* color = nullptr;
    if (!name.isEmpty() && name.findChar('#') < 0) color = dynamic_cast<CDynamicColor*>(findChild(name));
    if (color) return color->getColor();
    CString line("Color not found: '");
    line.append(name);
    line.appendC("' // ");
    line.append(getFullName());
    logLine(line.toUtf8().c8());
    return &m_defaultColor;
}

void CDynamicPalette::registerHandlers(CClassInfo* info) { CObject::registerHandlers(info); }

}  // namespace qel

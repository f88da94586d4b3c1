/*
 * Turns three palette switch colours and three boolean attributes into derived look attributes on
 * the same object, then asks the root view of each listed window renderer to redraw. init binds
 * the references and subscribes to the palette; after that the bound attribute handlers and the
 * palette event all lead to updateStyleValues, which works out the whole set afresh and keeps
 * nothing between runs.
 */
#include "UI/CStyle.h"

#include "Core/CClassRegistry.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// The switch colour's enabled flag, or `missing` when the palette lacks it.
bool switchOn(CTarget<CDynamicColor*>& color, bool missing) {
    const CDynamicColor* c = color.resolve();
    return c ? c->isEnabled() : missing;
}

}  // namespace

// The members release the window shared data, the palette, then the colours.
CStyle::~CStyle() = default;

CErrorTrace* CStyle::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    // The palette object is not read here. It is bound so that its "dynamic-palette-updated" event
    // arrives as this object's "palette-updated", which registerHandlers routes to
    // onPaletteUpdated.
    palette.init(this, "ui.palette", CString(), nullptr, CString());
    palette.setReportMissing(true);
    palette.listen("dynamic-palette-updated", "palette-updated");
    // Unlike the palette, the switch colours are not set to report a missing object, because
    // switchOn has a fallback for each.
    flatPanelsColor.init(this, "ui.palette.FlatPanels", CString(), nullptr, CString());
    largerPanelBorderColor.init(this, "ui.palette.LargerPanelBorder", CString(), nullptr, CString());
    meterInnerBorderColor.init(this, "ui.palette.MeterInnerBorder", CString(), nullptr, CString());
    windowSharedData.init(this, "ui.window-shared-data", CString(), nullptr, CString());
    windowSharedData.setReportMissing(true);
    return nullptr;
}

CErrorTrace* CStyle::attrUiFlatPanels(CAttrValue*) {
    CErrorTrace* e = updateStyleValues();
    return QEL_PASS(e);
}

CErrorTrace* CStyle::attrUiShadows(CAttrValue*) {
    CErrorTrace* e = updateStyleValues();
    return QEL_PASS(e);
}

CErrorTrace* CStyle::attrUiSpotlight(CAttrValue*) {
    CErrorTrace* e = updateStyleValues();
    return QEL_PASS(e);
}

CErrorTrace* CStyle::attrUiTextures(CAttrValue*) {
    CErrorTrace* e = updateStyleValues();
    return QEL_PASS(e);
}

CErrorTrace* CStyle::onPaletteUpdated(CAttrMap*) {
    CErrorTrace* e = updateStyleValues();
    return QEL_PASS(e);
}

CErrorTrace* CStyle::updateStyleValues() {
    const bool flat = switchOn(flatPanelsColor, true);
    const bool larger = switchOn(largerPanelBorderColor, false);
    const bool meter = switchOn(meterInnerBorderColor, false);
    const bool shadows = getAttrBool("ui-shadows");
    const bool spotlight = getAttrBool("ui-spotlight");
    const bool textures = getAttrBool("ui-textures");

    // Flat panels drop the gradient whatever the spotlight says. With flat off, spotlight on and
    // textures off the three results are 0.66, 0.33 and "RealisticPanel"; with flat and textures
    // both on they are 0.0, 0.75 and "Panel".
    const double gradientOpacity = flat ? 0.0 : (spotlight ? 0.66 : 1.0);
    const double textureOpacity = textures ? (flat ? 0.75 : 1.0) : (flat ? 0.0 : 0.33);
    const char* panelColor = textures || flat ? "Panel" : "RealisticPanel";

    // In this order; the first failure leaves the rest as they were.
    struct Text {
        const char* name;
        const char* value;
    };
    const Text texts[] = {
        {"title-frame-spread", larger ? "0" : "1"},
        {"title-frame-caption-border", larger ? "B3" : "B5.5"},
        {"title-frame-spread-overlays", larger ? "-2" : "-1"},
        {"meter-inner-border", meter ? "1" : "0"},
        {"meter-inner-border-spread", meter ? "3" : "2"},
        {"meter-inner-border-spread2", meter ? "5" : "4"},
    };
    CErrorTrace* e = nullptr;
    for (const Text& t : texts) {
        e = setAttribute(t.name, t.value, true);
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    // Both flags are stored inverted, so spotlight on writes 0. Each set below runs only while e
    // is null, which keeps the stop at the first failure.
    e = setAttrInt("is-global-light-hidden", spotlight ? 0 : 1, true);
    if (!e) e = setAttrInt("is-shadow-hidden", shadows ? 0 : 1, true);
    if (!e) e = setAttrDouble("overlay-gradient-opacity", gradientOpacity, true);
    if (!e) e = setAttrDouble("overlay-texture-opacity", textureOpacity, true);
    if (!e) e = setAttribute("panel-color", panelColor, true);
    if (e) return QEL_PASS_OBJ(e, getFullName());

    // Redraw every window: a renderer's owner is its window's root view.
    CWindowSharedData* shared = windowSharedData.getChecked();
    // Without the shared data the attributes stay set and the call still succeeds; only the redraw
    // is left out.
    if (!shared) return nullptr;
    for (int32_t i = 0; i < shared->windowRendererNames.count(); ++i) {
        CObject* renderer = findObject(shared->windowRendererNames[i]);
        // A name that finds no object, or one whose owner is not a view, is skipped.
        if (CView* rootView = renderer ? dynamic_cast<CView*>(renderer->getOwner()) : nullptr)
            rootView->requestRedraw();
    }
    return nullptr;
}

void CStyle::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CStyle, "ui-flat-panels", attrUiFlatPanels);
    QEL_BIND_ATTR(info, CStyle, "ui-shadows", attrUiShadows);
    QEL_BIND_ATTR(info, CStyle, "ui-spotlight", attrUiSpotlight);
    QEL_BIND_ATTR(info, CStyle, "ui-textures", attrUiTextures);
    QEL_BIND_EVENT_ATTRS(info, CStyle, "palette-updated", onPaletteUpdated);
}

}  // namespace qel

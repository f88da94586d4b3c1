/*
 * Shows "scale" as a percentage on a drop-down button and passes a chosen factor on to a shared
 * attribute. The attribute handlers lead to updateButton, which sets the title and looks up the
 * matching list item. A choice runs through onSelectScale to applyScale, which writes the factor
 * between two notices to the windows but does not touch the button. The references resolved on
 * these paths are bound in initChilds.
 */
#include "UI/Controls/CSelectorScale.h"

#include <cmath>

#include "Core/CRounding.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

namespace qel {

CErrorTrace* CSelectorScale::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_button.init(this, CString(), CString(), nullptr, CString("dropdown-button-path"));
    m_sharedAttribute.init(this, CString(), CString(), nullptr, CString("shared-attribute"));
    m_sharedAttribute2.init(this, CString(), CString(), nullptr, CString("shared-attribute2"));
    CErrorTrace* e = updateButton();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorScale::attrScale(CAttrValue*) {
    CErrorTrace* e = updateButton();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorScale::attrScale2(CAttrValue*) {
    CErrorTrace* e = updateButton();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorScale::attrScaleUsesr(CAttrValue*) {
    if (CErrorTrace* e = updateButton()) return QEL_PASS_OBJ(e, getFullName());
    CErrorTrace* e = applyScale(getAttrDouble(CString("scale")));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorScale::updateButton() {
    CButton* button = m_button.resolve();
    if (!button) return nullptr;
    // A scale of 1.25 gives "125%", and 0.333 is rounded to "33%".
    CString text = CString::fromInt(roundToInt32(getAttrDouble(CString("scale")) * 100.0));
    text.appendC("%");
    if (CErrorTrace* e = button->setAttribute(CString("title"), text, true)) return QEL_PASS_OBJ(e, getFullName());
    auto* list = dynamic_cast<CValueList*>(findObject(CString(".ui-scale-titles")));
    if (!list) return nullptr;
    const CStringArray& items = list->getTexts();
    for (int32_t i = 0; i < items.count(); ++i) {
        // The last ";" divides the item, so the shown part may hold a ";" itself. For "125%;1.25"
        // the first four characters are compared with the title. The first match wins; with none,
        // "selected-item" stays as it was.
        const int32_t at = items[i].findLast(CString(";"));
        if (at < 0 || items[i].substring(0, at) != text) continue;
        CErrorTrace* e = button->setAttrInt(CString("selected-item"), i, true);
        return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CSelectorScale::onSelectScale(CAttrMap* attrs) {
    CStringArray parts;
    (attrs ? attrs->getString(CString("text")) : CString()).split(';', parts, true, true);
    // "125%;1.25" gives two parts and the factor 1.25; text with another number of parts is
    // ignored.
    if (parts.count() != 2) return nullptr;
    CErrorTrace* e = applyScale(parts[1].toDouble());
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorScale::notifyWindows(int32_t mode) {
    CErrorTrace* e = windowSharedData ? windowSharedData->updateWindowScales(mode) : nullptr;
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorScale::applyScale(double factor) {
    CSharedAttribute* shared = m_sharedAttribute.resolve();
    // Both shared attributes must resolve, though the value goes to the first one.
    if (!shared || !m_sharedAttribute2.resolve()) return nullptr;
    // A scale of 0 or below (or not a number) would leave no window to draw.
    if (!std::isfinite(factor) || factor <= 0.0 || factor * 10000.0 >= 9.0e18) return nullptr;
    // Decided once before the write, so the notices of mode 1 and mode 2 come as a pair.
    const bool notify = getRoot() && getRoot()->getAttrDouble(CString("VisualScale")) == 0.0;
    if (notify) {
        if (CErrorTrace* e = notifyWindows(1)) return QEL_PASS_OBJ(e, getFullName());
    }
    // 1.25 becomes the whole number 12500 and is written with four decimals. The limit of 9.0e18
    // tested above keeps the cast within int64_t.
    shared->setValue(CString::fromFixed(static_cast<int64_t>(roundHalfAway(factor * 10000.0)), 4));
    if (!notify) return nullptr;
    CErrorTrace* e = notifyWindows(2);
    return QEL_PASS_OBJ(e, getFullName());
}

}  // namespace qel

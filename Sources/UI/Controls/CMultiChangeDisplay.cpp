/*
 * Shows a row of items with the name and value of each group being edited, placed next to an owner
 * view. show switches the visible state and the controller's group editing together. updateItems
 * then does the work: it collects names and values through the controller's parameter, matches the
 * child items to them and positions the display. It does nothing until show(true) has succeeded,
 * so show has to come first.
 */
#include "UI/Controls/CMultiChangeDisplay.h"

#include <algorithm>

#include "Core/CClassRegistry.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CUIParamController.h"

namespace qel {

CErrorTrace* CMultiChangeDisplay::init() {
    if (CErrorTrace* e = CFrame::init()) return QEL_PASS_OBJ(e, getFullName());
    m_element = getAttrInt("element");
    m_shown = false;
    m_offset = getAttrDouble("offset-y");
    m_owner.init(this, CString(), CString(), nullptr, CString("owner-path"));
    m_owner.setReportMissing(true);
    m_controller.init(this, CString(), CString(), nullptr, CString("ui-param-controller-path"));
    m_controller.setReportMissing(true);
    return nullptr;
}

CErrorTrace* CMultiChangeDisplay::attrOffsetY(CAttrValue* v) {
    m_offset = v->getDouble(0.0);
    return nullptr;
}

// Only stores the element; value texts already on display change at the next updateItems.
CErrorTrace* CMultiChangeDisplay::attrElement(CAttrValue* v) {
    m_element = v->getInt(0);
    return nullptr;
}

CErrorTrace* CMultiChangeDisplay::show(bool on) {
    CUIParamController* controller = m_controller.resolve();
    // Without a controller the call is dropped and m_shown stays as it was, so a later call can
    // still succeed. Repeating the current state does nothing.
    if (!controller || on == m_shown) return nullptr;
    if (on) {
        if (CErrorTrace* e = setState(CString("show"), false)) return QEL_PASS_OBJ(e, getFullName());
    } else {
        if (CErrorTrace* e = unsetState(CString("show"), false)) return QEL_PASS_OBJ(e, getFullName());
    }
    // Reached only after the state change worked, so an error above leaves both the controller and
    // m_shown at their old values.
    controller->multiGroup = on;
    m_shown = on;
    return nullptr;
}

// Both arrays are cleared first, so a missing controller or parameter gives two empty lists and a
// success. Otherwise they grow in step, and index i means the same group in both.
CErrorTrace* CMultiChangeDisplay::collectItems(CStringArray& names, CStringArray& values) {
    names.clear();
    values.clear();
    CUIParamController* controller = m_controller.resolve();
    CUIParam* param = controller ? controller->getUIParam() : nullptr;
    if (!param) return nullptr;
    CValueList* list = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&list, CString("active-audio-groups"), true))
        return QEL_PASS_OBJ(e, getFullName());
    const CStringArray& texts = list->getTexts();
    for (int32_t i = 0; i < texts.count(); ++i) {
        CString name;
        int32_t group = 0;
        // Texts that do not parse are skipped, so positions in names can differ from positions in
        // the list.
        if (!CUIParamController::parseGroupItem(texts[i], &name, &group)) continue;
        names.add(name);
        CString value;
        param->getValueText(m_element, value, 0, group, 0);
        values.add(value);
    }
    return nullptr;
}

CErrorTrace* CMultiChangeDisplay::updateItems() {
    CView* owner = m_owner.resolve();
    if (!m_shown || !owner) return nullptr;
    CStringArray names, values;
    if (CErrorTrace* e = collectItems(names, values)) return QEL_PASS_OBJ(e, getFullName());
    CObject* items = nullptr;
    if (CErrorTrace* e = findObjectChecked(&items, CString(".items"))) return QEL_PASS_OBJ(e, getFullName());
    // Items are reused between calls and only the shortfall is created: two children and three
    // names add one item.
    while (items->getChildCount() < names.count()) {
        CObject* item = nullptr;
        if (CErrorTrace* e = items->createChild(&item, getAttrString("multichange-item-tag"), CString("item"), false))
            return QEL_PASS_OBJ(e, getFullName());
    }
    // Goes from the last child down, so the indices still to be visited stay valid while items are
    // released.
    for (int32_t i = items->getChildCount() - 1; i >= names.count(); --i) {
        CObject* surplus = items->getChild(i);
        if (CErrorTrace* e = surplus->setAttrInt(CString("is-hidden"), 1, true)) return QEL_PASS_OBJ(e, getFullName());
        surplus->releaseChildBridged();
    }
    for (int32_t i = 0; i < names.count(); ++i) {
        CObject* item = items->getChild(i);
        if (CErrorTrace* e = item->setAttribute(CString("group-name"), names[i], true))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = item->setAttribute(CString("value"), values[i], true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    // Runs before the widths are read below, since the items have just changed.
    if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    const CViewArea* rootArea = rootViewOf() ? rootViewOf()->area : nullptr;
    // Without all three areas the items are up to date but the display is not moved.
    if (!area || !owner->area || !rootArea) return nullptr;
    const double ox = owner->area->value(kAreaX);
    const double ow = owner->area->value(kAreaWidth);
    const double dw = area->value(kAreaWidth);
    const double rw = rootArea->value(kAreaWidth);
    // Centres the display on the owner, then keeps it within the root's width. With the owner at
    // 10 and 40 wide, a display of 100 and a root of 500, centring gives -30, the left limit
    // raises it to -10, and the right limit of 390 leaves that alone. The right limit is applied
    // last, so it wins when the display is wider than the root.
    area->setMetric9(std::min(rw - dw - ox, std::max(-ox, (ow - dw) * 0.5)));
    area->setMetric11(m_offset * area->totalScale());
    return nullptr;
}

// attrOffsetY needs no binding here, as it overrides a handler of the base view.
void CMultiChangeDisplay::registerHandlers(CClassInfo* info) {
    CFrame::registerHandlers(info);
    QEL_BIND_ATTR(info, CMultiChangeDisplay, "element", attrElement);
}

}  // namespace qel

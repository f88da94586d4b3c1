/*
 * Keeps the active button in step with a frame-rate number. A new "value" goes through
 * syncFromValue to "active-button" and arrives in setActiveButton with byUser false; a click
 * arrives with true and writes the button's title to the shared attribute. The flag thus keeps an
 * incoming value from being written out again.
 */
#include "UI/Controls/CSelectorFPS.h"

#include "Core/CClassRegistry.h"

namespace qel {

CErrorTrace* CSelectorFPS::initChilds() {
    if (CErrorTrace* e = CSelector::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_sharedAttribute.init(this, CString(), CString(), nullptr, CString("shared-attribute"));
    CErrorTrace* e = syncFromValue();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorFPS::attrValue(CAttrValue*) {
    CErrorTrace* e = syncFromValue();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorFPS::syncFromValue() {
    const int32_t value = getAttrInt(CString("value"));
    int32_t found = -1;
    // The loop stops at the first match, so the leftmost of several equal titles wins.
    for (int32_t i = 0; i < m_buttons.count() && found < 0; ++i)
        if (m_buttons[i]->getAttrString(CString("title")).toInt(0) == value) found = i;
    CErrorTrace* e = setAttrInt(CString("active-button"), found, true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelectorFPS::setActiveButton(int32_t index, bool byUser) {
    const int32_t before = m_activeIndex;
    if (CErrorTrace* e = CSelector::setActiveButton(index, byUser)) return QEL_PASS_OBJ(e, getFullName());
    // A click on the button that is already active changes no index and writes nothing.
    if (m_activeIndex == before || !byUser) return nullptr;
    CSharedAttribute* shared = m_sharedAttribute.resolve();
    if (!shared || index < 0 || index >= m_buttons.count()) return nullptr;
    shared->setValue(m_buttons[index]->getAttrString(CString("title")));
    return nullptr;
}

void CSelectorFPS::registerHandlers(CClassInfo* info) {
    CSelector::registerHandlers(info);
    QEL_BIND_ATTR(info, CSelectorFPS, "value", attrValue);
}

}  // namespace qel

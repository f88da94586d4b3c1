/*
 * Turns the child objects marked as colours into the number-to-name map, after the base class has
 * run its own initChilds step.
 */
#include "UI/CColorSwatch.h"

namespace qel {

CErrorTrace* CColorSwatch::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    for (int32_t i = 0; i < getChildCount(); ++i) {
        const CObject* child = getChild(i);
        if (!child->getAttrBool("is-color")) continue;
        colorNames.findOrInsert(child->getAttrInt("index"))->value = child->getAttrString("color");
    }
    return nullptr;
}

}  // namespace qel

/*
 * Lets a generator be picked by number. Items resolve their generator and index in init, and
 * initChilds files the item children by index in a sparse pointer list that getItem reads. The
 * filing needs the items' init to have run, since an item reports index 0 until then.
 */
#include "Audio/Filters/CAudioFilterGenArray.h"

namespace qel {

namespace {

// Item indices are choices of an integer parameter; beyond this they are refused
// rather than sizing the array.
constexpr int32_t kMaxItemIndex = 4095;

}  // namespace

CAudioFilterGenArray::~CAudioFilterGenArray() { m_items.CPtrArray::clear(); }

CErrorTrace* CAudioFilterGenArray::initChilds() {
    CErrorTrace* e = CObject::initChilds();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CAudioFilterGenArrayItem* item = dynamic_cast<CAudioFilterGenArrayItem*>(getChild(i));
        // Children of another type and items with a negative index are passed over without an
        // error.
        if (!item || item->getIndex() < 0) continue;
        const int32_t index = item->getIndex();
        if (index > kMaxItemIndex)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioFilterGenArray_initChilds_InvalidIndex Invalid item index '%1' "
                                 "specified.",
                                 CString::fromInt(index));
        while (m_items.count() <= index) m_items.add(nullptr);
        // With index 3 on an empty list the loop has added four nulls, and slot 3 is set here. A
        // later item with the same index replaces the earlier one.
        m_items.CPtrArray::operator[](index) = item;
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getItem(int32_t index) const {
    if (index < 0 || index >= m_items.count()) return nullptr;
    CAudioFilterGenArrayItem* item = m_items[index];
    return item ? item->getGen() : nullptr;
}

CErrorTrace* CAudioFilterGenArrayItem::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    if (!dynamic_cast<CAudioFilterGenArray*>(getOwner()))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class parent "
                             "expected.");
    e = findObjectByAttr(&m_gen, "fltgen", true);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_index = getAttrInt("index");
    return nullptr;
}

}  // namespace qel

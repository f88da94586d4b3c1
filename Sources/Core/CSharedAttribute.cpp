/*
 * Ties one attribute of an object to a text item in a settings store. Initialization picks the
 * store, key and bounds, starts listening and does a first read. After that a change in the store
 * reaches the listener, returns as the "update" event and runs the same read-and-assign step.
 * Writes go to the store alone, so the attribute changes by that one path.
 */
#include "Core/CSharedAttribute.h"

#include <cmath>

namespace qel {

void CSharedAttributeListener::update(const CUpdateRecord*) {
    CSharedAttribute* owner = m_owner;
    if (!owner) return;
    owner->postListenerEvent(owner->getFullName(), "update", nullptr);
}

CSharedAttribute::CSharedAttribute() { listener.setOwner(this); }

// Listening ends here while the key, whose address was given to the listener, is still alive.
CSharedAttribute::~CSharedAttribute() { listener.listen(nullptr, nullptr); }

CErrorTrace* CSharedAttribute::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());

    const CString storageType = getAttrString("storage-type");
    if (storageType.equals("local"))
        store = appDataLocal();
    else if (storageType.equals("group"))
        store = appDataGroup();
    else if (storageType.equals("global"))
        store = appDataGlobal();
    else
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CSharedAttribute_init_InvalidStorageType Invalid storage type \"%1\" specified.",
                             storageType);

    attributeName = getAttrString("attribute");
    if (attributeName.isEmpty())
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");

    key = getAttrString("data-name");
    if (key.isEmpty()) key = getName();
    defaultValue = getAttrString("def-value");
    // Presence is judged by the text, not the number, so a bound of "0" counts as set.
    m_hasMin = !getAttrString("min-value").isEmpty();
    m_hasMax = !getAttrString("max-value").isEmpty();
    m_min = getAttrDouble("min-value");
    m_max = getAttrDouble("max-value");

    // Store and key must be final by now. Listening starts before the first read, so that a change
    // arriving between the two is still announced.
    listener.listen(store, &key);

    e = onAttrUpdate();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CSharedAttribute::detachAll() {
    listener.listen(nullptr, nullptr);
    CObject::detachAll();
}

CErrorTrace* CSharedAttribute::onAttrUpdate() {
    // Without a store, as before init has chosen one, there is nothing to read.
    if (!store) return nullptr;
    CString text = appDataReadString(store, key, defaultValue);
    if (m_hasMin || m_hasMax) {
        bool ok = false;
        // With bounds 0 and 10, "12" assigns 10, "-3" assigns 0, and "7.50" passes on as the text
        // it is, not reformatted.
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            text = defaultValue;
        } else if ((m_hasMin && value < m_min) || (m_hasMax && value > m_max)) {
            // Only the attribute receives the bound; the item in the store keeps its text.
            CErrorTrace* e = setAttrDouble(attributeName, m_hasMin && value < m_min ? m_min : m_max, true);
            return QEL_PASS_OBJ(e, getFullName());
        }
    }
    // The settings files are shared with the maker's other products: their
    // text is outside input and is never expanded.
    CErrorTrace* e = setAttributeLiteral(attributeName, text, true);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CSharedAttribute::setValue(const CString& text) {
    if (!store) return;
    appDataWriteString(store, key, text, this);
}

void CSharedAttribute::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    // The name must match the one the listener posts, or store changes would no longer reach the
    // attribute.
    QEL_BIND_EVENT(info, CSharedAttribute, "update", onAttrUpdate);
}

}  // namespace qel

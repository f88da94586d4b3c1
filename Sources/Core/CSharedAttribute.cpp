#include "Core/CSharedAttribute.h"

namespace qel {

void CSharedAttributeListener::update(const CUpdateRecord*) {
    CSharedAttribute* owner = m_owner;
    if (!owner) return;
    owner->postListenerEvent(owner->getFullName(), "update", nullptr);
}

CSharedAttribute::CSharedAttribute() { listener.setOwner(this); }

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
    if (!store) return nullptr;
    const CString text = appDataReadString(store, key, defaultValue);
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
    QEL_BIND_EVENT(info, CSharedAttribute, "update", onAttrUpdate);
}

}  // namespace qel

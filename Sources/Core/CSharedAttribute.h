// "core:shared-attribute": keeps one attribute of its own equal to a text item
// of a settings store, so that interface settings survive the editor and are
// shared between plug-in instances.
//
// Attributes: "storage-type" ("local", "group" or "global"), "attribute" (the
// attached attribute, required), "data-name" (the key; the object's name when
// empty) and "def-value" (the text used while the store has no item).
#pragma once

#include "Core/CAppData.h"
#include "Core/CObject.h"

namespace qel {

class CSharedAttribute;

// Turns a change of the store item into the owner's event "update".
class CSharedAttributeListener : public CAppDataListener<CSharedAttribute> {
public:
    // Any thread (the one that wrote the item): posts "update" to the owner,
    // which runs it on the thread of its nearest event bridge. Without a
    // bridge nothing happens.
    void update(const CUpdateRecord* record) override;
};

class CSharedAttribute : public CObject {
public:
    CSharedAttribute();
    ~CSharedAttribute() override;

    // Checks the attributes, starts listening to the store and sets the
    // attached attribute from it.
    [[nodiscard]] CErrorTrace* init() override;
    // Stops listening to the store, then detaches as any object.
    void detachAll() override;

    // Reads the store item (or the default text) and assigns it, as it is,
    // to the attached attribute (a number held to "min-value" and
    // "max-value" when they are set); also the handler of "update".
    [[nodiscard]] virtual CErrorTrace* onAttrUpdate();

    // Writes the text as the store item, this object being the writer. The
    // attached attribute follows when the store's notification comes back
    // as "update".
    void setValue(const CString& text);

    static void registerHandlers(CClassInfo* info);

    CAppData* getStore() const { return store; }
    const CString& getAttributeName() const { return attributeName; }
    const CString& getKey() const { return key; }
    const CString& getDefaultValue() const { return defaultValue; }

private:
    CSharedAttributeListener listener;
    CAppData* store = nullptr;
    CString attributeName;
    CString key;
    CString defaultValue;
    // "min-value" and "max-value": when either is set the item is a number,
    // held to the range; a text that is not a finite number gives the default.
    bool m_hasMin = false;
    bool m_hasMax = false;
    double m_min = 0.0;
    double m_max = 0.0;
};

}  // namespace qel

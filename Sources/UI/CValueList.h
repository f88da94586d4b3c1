// An ordered list of items for selectors, read-outs and lists
// ("ui:value-list-manual"): each item is a value string and the text a control
// shows (the part in front of the last "separator-char", or the whole item).
// A plain list takes its items from the paragraphs written under it;
// subclasses fill it from elsewhere through fillItems. Listeners hear
// "value-list-ready" once the list is built and "values-changed" after every
// change. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CValueList : public CObject {
public:
    CValueList();
    ~CValueList() override;

    [[nodiscard]] CErrorTrace* init() override;
    // Builds the items, then sends "value-list-ready".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // "max-capacity": the most items the fill step may add (0 or less: all).
    [[nodiscard]] virtual CErrorTrace* attrMaxCapacity(CAttrValue* value);
    // "update-values": rebuilds the items.
    [[nodiscard]] virtual CErrorTrace* onUpdateValues();
    // Appends the items this kind of list produces; the plain list appends its
    // paragraphs unless "is-add-manual-items" already put them first.
    [[nodiscard]] virtual CErrorTrace* fillItems(CStringArray& items);

    // Rebuilds texts and values; "values-changed" only when either changed.
    [[nodiscard]] CErrorTrace* updateItems();
    // Replaces the items (text and value equal), no separator or capacity
    // applied, and always sends "values-changed".
    [[nodiscard]] CErrorTrace* setItems(const CStringArray& items);

    int32_t getItemCount() const { return m_texts.count(); }
    const CStringArray& getTexts() const { return m_texts; }
    const CStringArray& getValues() const { return m_values; }
    // Items placed before the fill step in the last rebuild.
    int32_t getFixedItemCount() const { return m_fixedItemCount; }
    const CString& getSeparator() const { return m_separator; }

    // Marks a text as an item that is shown but cannot be chosen ("[N/A]" in
    // front), or removes the mark (flag 1). The rule item is never marked.
    static CString flagUnavailable(const CString& text, int32_t flag);

    static void registerHandlers(CClassInfo* info);

private:
    int32_t m_fixedItemCount = 0;
    bool m_isAddEmptyValue = false;
    bool m_isAddManualItems = false;
    int32_t m_maxCapacity = 0;
    CString m_separator;
    CStringArray m_texts;
    CStringArray m_values;
};

// Appends the texts of the paragraphs among the object's children: text
// children ("content") gather into one entry up to the next paragraph
// ("ui:textview-p"), a line break ("ui:textview-br") adds "[BR]".
void collectParagraphTexts(CObject* object, CStringArray& items);

}  // namespace qel

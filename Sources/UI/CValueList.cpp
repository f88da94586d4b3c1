/*
 * Builds two parallel arrays, the texts that controls show and the values behind them. Every
 * rebuild goes through updateItems: fixed items, then what fillItems appends, then the capacity
 * cut, then the split of text from value, with an event only if the result differs. setItems skips
 * these steps and stores what it is given. A listener may destroy the list, so the full name is
 * copied before an event is sent and no member is used after it.
 */
#include "UI/CValueList.h"

#include "UI/CItemTexts.h"

namespace qel {

namespace {

const CString& emptyValueItem() {
    static const CString s("---");
    return s;
}

const CString& lineBreakTag() {
    static const CString s("[BR]");
    return s;
}

bool startsWith(const CString& text, const CString& prefix) {
    return text.length() >= prefix.length() && text.substring(0, prefix.length()) == prefix;
}

// The class id an object was made with: its tag, or the class of the
// template it was stamped from.
const CString& valueListClassIdOf(const CObject* object) {
    const CObject* origin = object->getTemplateOrigin();
    if (origin && origin->getTemplateRecord()) return origin->getTemplateRecord()->classId();
    return object->getClassTag();
}

bool sameItems(const CStringArray& a, const CStringArray& b) {
    if (a.count() != b.count()) return false;
    for (int32_t i = 0; i < a.count(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

CValueList::CValueList() = default;

CValueList::~CValueList() = default;

CErrorTrace* CValueList::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    m_isAddEmptyValue = getAttrBool("add-empty-value");
    m_isAddManualItems = getAttrBool("is-add-manual-items");
    m_separator = getAttrString("separator-char");
    return nullptr;
}

CErrorTrace* CValueList::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = updateItems()) return QEL_PASS_OBJ(e, getFullName());
    const CString name = getFullName();  // a listener may destroy the list
    if (CErrorTrace* e = sendEvent("value-list-ready", false)) return QEL_PASS_OBJ(e, name);
    return nullptr;
}

CErrorTrace* CValueList::attrMaxCapacity(CAttrValue* value) {
    // A missing value counts as 0, which lifts the limit.
    const int32_t capacity = value ? value->getInt(0) : 0;
    if (capacity == m_maxCapacity) return nullptr;
    m_maxCapacity = capacity;
    if (CErrorTrace* e = updateItems()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CValueList::onUpdateValues() {
    if (CErrorTrace* e = updateItems()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CValueList::fillItems(CStringArray& items) {
    // With the flag set, updateItems has already collected the paragraphs, and a second pass would
    // list them twice.
    if (!m_isAddManualItems) collectParagraphTexts(this, items);
    return nullptr;
}

CErrorTrace* CValueList::updateItems() {
    CStringArray items;
    if (m_isAddEmptyValue) items.add(emptyValueItem());
    if (m_isAddManualItems) collectParagraphTexts(this, items);
    const int32_t fixedCount = items.count();
    // Stored ahead of the fill step, so an override of fillItems can already read it.
    m_fixedItemCount = fixedCount;
    if (CErrorTrace* e = fillItems(items)) return QEL_PASS_OBJ(e, getFullName());

    // The capacity limits only what the fill step added.
    if (m_maxCapacity > 0 && int64_t(fixedCount) + m_maxCapacity < items.count()) {
        // Cannot overflow, as the 64-bit test has shown the sum to be below the item count. One
        // fixed item and a capacity of 3 keep 4 items, however many were filled in.
        const int32_t keep = fixedCount + m_maxCapacity;
        while (items.count() > keep) items.removeAt(items.count() - 1);
    }

    CStringArray values(items);
    if (!m_separator.isEmpty()) {
        for (int32_t i = 0; i < items.count(); ++i) {
            // Searched from the end, so only the last part is hidden: with ";" the item "A;B;2"
            // shows "A;B" and keeps "A;B;2" as its value.
            const int32_t at = items[i].findLast(m_separator);
            if (at >= 0) items[i] = items[i].substring(0, at);
        }
    }
    // Both arrays count, since a change behind the separator alters a value but not its text.
    if (sameItems(items, m_texts) && sameItems(values, m_values)) return nullptr;
    m_texts.assign(items);
    m_values.assign(values);
    const CString name = getFullName();
    if (CErrorTrace* e = sendEvent("values-changed", false)) return QEL_PASS_OBJ(e, name);
    return nullptr;
}

CErrorTrace* CValueList::setItems(const CStringArray& items) {
    // The argument may be one of this list's own arrays, as the getters return references. Copying
    // to m_texts first and filling m_values from there works for either.
    if (&items != &m_texts) m_texts.assign(items);
    m_values.assign(m_texts);
    const CString name = getFullName();
    if (CErrorTrace* e = sendEvent("values-changed", false)) return QEL_PASS_OBJ(e, name);
    return nullptr;
}

CString CValueList::flagUnavailable(const CString& text, int32_t flag) {
    const CString& prefix = notAvailablePrefix();
    // Removing takes off one mark, and marking leaves an already marked text alone, so the two
    // undo each other. Flags other than 0 and 1 change nothing.
    if (flag == 1) return startsWith(text, prefix) ? text.substring(prefix.length()) : text;
    if (flag != 0 || startsWith(text, prefix) || text == separatorItem()) return text;
    return prefix.concat(text);
}

void CValueList::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CValueList, "max-capacity", attrMaxCapacity);
    QEL_BIND_EVENT(info, CValueList, "update-values", onUpdateValues);
}

void collectParagraphTexts(CObject* object, CStringArray& items) {
    if (!object) return;
    CString pending;
    for (int32_t i = 0; i < object->getChildCount(); ++i) {
        CObject* child = object->getChild(i);
        const CString& id = valueListClassIdOf(child);
        if (id.equals("content")) {
            pending.append(child->getAttrString("value"));
        } else if (id.equals("ui:textview-br")) {
            pending.append(lineBreakTag());
        } else if (id.equals("ui:textview-p")) {
            const CString own = child->getAttrString("content");
            // Loose text before a paragraph joins the paragraph's own content: "A" followed by a
            // paragraph with "B" gives the one item "AB". What is nested inside the paragraph
            // follows as items of its own.
            if (!own.isEmpty()) pending.append(own);
            if (!pending.isEmpty()) {
                items.add(pending);
                pending.clear();
            }
            collectParagraphTexts(child, items);
        }
    }
    // Loose text after the last paragraph still becomes an item.
    if (!pending.isEmpty()) items.add(pending);
}

}  // namespace qel

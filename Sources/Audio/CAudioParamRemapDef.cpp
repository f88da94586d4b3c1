/*
 * Gathers pairs of old and new parameter names into two parallel arrays, where one index links
 * both names of a pair. initChilds empties the arrays, takes the attribute pair first and then
 * hands each content text to parseText, which appends to them. The first malformed item ends the
 * run with its error.
 */
#include "Audio/CAudioParamRemapDef.h"

namespace qel {

CErrorTrace* CAudioParamRemapDef::initChilds() {
    CErrorTrace* e = CObject::initChilds();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_oldNames.clear();
    m_newNames.clear();
    const CString orig = getAttrString("orig");
    const CString renamed = getAttrString("new");
    // Half a pair is skipped without an error of its own; the call then fails only if no content
    // child supplies a pair.
    if (!orig.isEmpty() && !renamed.isEmpty()) {
        m_oldNames.add(orig);
        m_newNames.add(renamed);
    }
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        // Several content children are numbered "content#1", ...
        const CString name = child->getName();
        const int32_t hash = name.findChar('#');
        const bool content =
            child->getClassTag().equals("content") || (hash < 0 ? name : name.substring(0, hash)).equals("content");
        if (!content) continue;
        const CString text = child->getAttrString("value");
        if (text.isEmpty()) continue;
        if ((e = parseText(text))) return QEL_PASS_OBJ(e, getFullName());
    }
    if (m_oldNames.count() == 0)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
    return nullptr;
}

CErrorTrace* CAudioParamRemapDef::parseText(const CString& text) {
    // Blanks around "=" work only in a text that holds ";": without one, "a = b" is split at its
    // blanks and fails on "a".
    const uint32_t separator = text.findChar(';') >= 0 ? ';' : ' ';
    CStringArray items;
    text.split(separator, items, false, true);
    for (int32_t i = 0; i < items.count(); ++i) {
        // Line breaks and blanks around the separators are no items.
        if (items[i].trim().isEmpty()) continue;
        CStringArray parts;
        items[i].split('=', parts, false, true);
        // A part of blanks only names nothing either.
        CString names[2];
        int32_t n = 0;
        for (int32_t k = 0; k < parts.count(); ++k) {
            const CString name = parts[k].trim();
            if (name.isEmpty()) continue;
            if (n < 2) names[n] = name;
            // Names past the second are counted but not stored, so "a=b=c" reaches 3 and is
            // refused.
            ++n;
        }
        if (n != 2)
            return QEL_ERROR("@qelstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' defined.",
                             text);
        m_oldNames.add(names[0]);
        m_newNames.add(names[1]);
    }
    return nullptr;
}

}  // namespace qel

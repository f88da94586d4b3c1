/*
 * Keeps groups of views as value lists of full names and steps from one member to another. Joining
 * hands back the list's path, which the caller must keep, since leaving and stepping take that
 * path and not the group name. Each change edits a local copy of the values and writes it back
 * with setItems.
 */
#include "UI/CTabGroup.h"

#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

const char* const kTabGroupSource = "Sources/UI/CTabGroup";

// Views under the same root find the same list; a view without a root serves as its own base.
CObject* lookupBase(const CView* view) {
    CView* root = view->rootViewOf();
    return root ? static_cast<CObject*>(root) : const_cast<CView*>(view);
}

}  // namespace

CValueList* findTabGroupList(const CView* view, const CString& path) {
    if (path.isEmpty()) return nullptr;
    return dynamic_cast<CValueList*>(lookupBase(view)->findObject(path));
}

CErrorTrace* joinTabGroup(CView* view, const CString& group, CString* path) {
    path->clear();
    if (group.isEmpty()) return nullptr;
    CString name = group;
    // The group "dlg.page#1" gives the path ".tab-group-value-list-dlg--page--1", and "a.b" and
    // "a#b" end in the same list.
    name.replaceAll(CString("."), CString("--"));
    name.replaceAll(CString("#"), CString("--"));
    *path = CString(".tab-group-value-list-");
    path->append(name);

    CValueList* list = findTabGroupList(view, *path);
    if (!list) {
        CObject* created = nullptr;
        CErrorTrace* e = lookupBase(view)->createChild(&created, view->getAttrString("value-list-manual-tag"),
                                                       path->substring(1), true);
        if (e) return errorTracePass(e, kTabGroupSource, __LINE__, view->getFullName());
        list = dynamic_cast<CValueList*>(created);
        if (!list)
            return errorTraceAdd(nullptr, kTabGroupSource, __LINE__, view->getFullName(),
                                 "@qelstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list");
    }
    CStringArray values = list->getValues();
    values.add(view->getFullName());
    return errorTracePass(list->setItems(values), kTabGroupSource, __LINE__, view->getFullName());
}

void leaveTabGroup(CView* view, const CString& path) {
    CValueList* list = findTabGroupList(view, path);
    if (!list) return;
    CStringArray values = list->getValues();
    const int32_t at = values.indexOf(view->getFullName());
    if (at >= 0) values.removeAt(at);
    errorTracePrintFree(list->setItems(values));
}

CView* findTabGroupNeighbour(CView* member, const CString& path, bool backwards, const CView* skip) {
    CValueList* list = findTabGroupList(member, path);
    if (!list) return nullptr;
    const CStringArray values = list->getValues();
    const int32_t count = values.count();
    int32_t index = values.indexOf(member->getFullName());
    if (index < 0) return nullptr;
    // Two rounds bound the search, so a group with no usable neighbour ends in null. With 3
    // members, forwards from index 2 gives 3, which becomes 0, and backwards from 0 gives -1,
    // which becomes 2.
    for (int32_t tries = 0; tries < 2 * count; ++tries) {
        index += backwards ? -1 : 1;
        if (index < 0) index = count - 1;
        if (index >= count) index = 0;
        CView* candidate = dynamic_cast<CView*>(member->findObject(values[index]));
        if (!candidate || candidate == member || candidate == skip) continue;
        if (!candidate->area || !candidate->area->isVisible || candidate->isDisabledInChain()) continue;
        return candidate;
    }
    return nullptr;
}

}  // namespace qel

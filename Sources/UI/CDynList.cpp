/*
 * Answers questions about list items from what the subclass's fillItemTexts() produces. Texts are
 * rebuilt for each request, while mapped values and disabled flags stay in itemInfos per list id
 * and are filled on first use. Cached infos do not notice a change of the contents, so they must
 * be cleared when the contents change.
 */
#include "UI/CDynList.h"

#include "UI/CItemTexts.h"

namespace qel {

CDynList::CDynList() = default;

CDynList::~CDynList() = default;

int32_t CDynList::getSelectedItem(int32_t) { return -1; }

CErrorTrace* CDynList::getItemParams(int32_t, int32_t, CAttrMap* params) {
    if (params) params->clear();
    return nullptr;
}

int32_t CDynList::getSubListId(int32_t parentListId, int32_t) { return parentListId == -1 ? 0 : -1; }

void CDynList::prepareItems(int32_t listId) {
    CStringArray scratch;
    fillItemTexts(listId, scratch);
}

// Fills the whole list to fetch one text, and isDisplay keeps the given value for later fills.
CString CDynList::getItemText(int32_t listId, int32_t position, bool display) {
    isDisplay = display;
    CStringArray texts;
    fillItemTexts(listId, texts);
    if (position < 0 || position >= texts.count()) return CString();
    return texts[position];
}

// A fill that writes no infos leaves the id absent, so the next query fills again.
const CIntMap<CDynListItemInfo>* CDynList::preparedInfos(int32_t listId) {
    if (!itemInfos.find(listId)) prepareItems(listId);
    const auto* infos = itemInfos.get(listId);
    return infos ? infos->get() : nullptr;
}

const CDynListItemInfo* CDynList::findInfo(int32_t listId, int32_t position) {
    const CIntMap<CDynListItemInfo>* infos = preparedInfos(listId);
    return infos ? infos->get(position) : nullptr;
}

int32_t CDynList::getMappedValue(int32_t listId, int32_t position) {
    const CDynListItemInfo* info = findInfo(listId, position);
    return info ? info->mappedValue : -1;
}

int32_t CDynList::findPosition(int32_t listId, int32_t value) {
    const CIntMap<CDynListItemInfo>* infos = preparedInfos(listId);
    if (!infos) return -1;
    // Positions in ascending order: the first match is the lowest.
    for (auto& node : *infos)
        if (node.value.mappedValue == value) return node.key;
    return -1;
}

bool CDynList::isItemDisabled(int32_t listId, int32_t position) {
    const CDynListItemInfo* info = findInfo(listId, position);
    return info && info->isDisabled;
}

bool CDynList::isPlainItemText(const CString& text) {
    if (text == separatorItem()) return false;
    const CString& prefix = notAvailablePrefix();
    return text.length() < prefix.length() || text.substring(0, prefix.length()) != prefix;
}

void CDynList::clearItemInfos(int32_t listId) { itemInfos.remove(listId); }

void CDynList::clearAllItemInfos() { itemInfos.clear(); }

// An existing record comes back with its old values: a fill that merely sets isDisabled to true
// does not reset it, which takes clearItemInfos() or clearAllItemInfos() first.
CDynListItemInfo* CDynList::writeItemInfo(int32_t listId, int32_t position) {
    auto* node = itemInfos.findOrInsert(listId);
    if (!node->value) node->value.reset(poolNew<CIntMap<CDynListItemInfo>>());
    return &node->value->findOrInsert(position)->value;
}

}  // namespace qel

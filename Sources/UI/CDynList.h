// The dynamic-list interface: the items of pop-up menus, button item lists
// and control arrays, supplied when they are shown. For every item a list
// gives a text (with the text views' inline tags), a mapped value and a
// disabled flag; it names the current item, the sub-list an item opens and
// the attributes of a chosen item. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CAttrMap.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

// What a fill wrote for one position.
struct CDynListItemInfo {
    int32_t mappedValue = -1;
    bool isDisabled = false;
};

class CDynList {
public:
    CDynList();
    virtual ~CDynList();
    CDynList(const CDynList&) = delete;
    CDynList& operator=(const CDynList&) = delete;

    // The position shown as current in the list; -1 none.
    virtual int32_t getSelectedItem(int32_t listId);
    // The attributes that describe a chosen item; the base empties them.
    [[nodiscard]] virtual CErrorTrace* getItemParams(int32_t listId, int32_t position, CAttrMap* params);
    // The list the item opens; -1 none. The base: 0 under the parent -1.
    virtual int32_t getSubListId(int32_t parentListId, int32_t parentPosition);
    // Appends the list's texts in display order and writes the item infos of
    // the positions it appends.
    virtual void fillItemTexts(int32_t listId, CStringArray& texts) = 0;
    // Fills the list into a scratch array so that only the infos remain.
    virtual void prepareItems(int32_t listId);

    // The text at the position, the empty text outside the fill. Sets the
    // display flag first.
    CString getItemText(int32_t listId, int32_t position, bool isDisplay);
    // The mapped value of the position, -1 without a record.
    int32_t getMappedValue(int32_t listId, int32_t position);
    // The lowest position mapped to the value, -1 none.
    int32_t findPosition(int32_t listId, int32_t value);
    bool isItemDisabled(int32_t listId, int32_t position);
    // False for the separator item and for texts beginning with "[N/A]".
    static bool isPlainItemText(const CString& text);

    // Drops the infos of one list id, so that the next fill starts clean.
    void clearItemInfos(int32_t listId);
    // Drops the infos of every list id.
    void clearAllItemInfos();
    // The record of the position, created by fills.
    CDynListItemInfo* writeItemInfo(int32_t listId, int32_t position);

    bool isDisplay = false;  // the texts become a control's caption
    CIntMap<CAutoPtr<CIntMap<CDynListItemInfo>>> itemInfos;
    // How many list ids have infos.
    int32_t infoCount() const { return itemInfos.count(); }

private:
    // The infos of the list id, prepared first when it has none.
    const CIntMap<CDynListItemInfo>* preparedInfos(int32_t listId);
    const CDynListItemInfo* findInfo(int32_t listId, int32_t position);
};

}  // namespace qel

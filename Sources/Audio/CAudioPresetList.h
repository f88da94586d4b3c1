// Preset lists: settings items of tag 'alst' that hold a list count (u32)
// followed by that many bank records. A store returns its embedded default
// ("AppDataGlobal_<item>", "AppDataLocal_<item>") while the user has stored
// none. The registries and the parameter definitions use only the first
// list; the preset manager reads and writes the whole list.
#pragma once

#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CAppData;

constexpr uint32_t kPresetListTag = makeTag("alst");

// The whole content of a preset-list item: an owning array of banks (each
// made with poolNew).
class CPresetBankList : public COwnedPtrArray<CAudioPresetBank> {
public:
    // The bank count, then every bank record in order.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const;
    // Empties the list, then reads the bank count (refused when negative or
    // when the bytes left cannot hold that many bank records) and appends
    // one bank per record. A failing record ends the read with its error;
    // the banks read before it stay, and so does the failing one, empty.
    [[nodiscard]] CErrorTrace* load(CInputStream& in);
    // save wrapped in one compressed 'alst' block.
    [[nodiscard]] CErrorTrace* saveCompressed(COutputStream& out) const;
};

// The content of the store's 'alst' item `name` (or of its embedded default)
// into `data`; 0 bytes when there is none, when it is not a valid block of
// that tag, or when `store` is null. Any thread.
void presetListReadItem(CAppData* store, const CString& name, CByteBuffer& data);

// Reads the store's item `name` (`reload` reads its file again) into `list`
// with CPresetBankList::load. A null store, or a missing or empty item,
// leaves `list` as it is and succeeds with `loaded` false.
[[nodiscard]] CErrorTrace* presetListLoadItem(CAppData* store, const CString& name, bool reload, CPresetBankList& list,
                                              bool& loaded);

// A preset name's short name: the text after the first ":", or the whole
// name without one.
CString presetShortName(const CString& name);

// Reads the first list of a preset-list item's content into `list`. No bytes,
// or a count of 0 or less (as a signed value), leave `list` untouched and
// succeed; otherwise a new bank replaces `list` once it has been read whole.
// A failed read of the count or of the bank is returned and leaves `list`
// as it was. Further lists are not read.
[[nodiscard]] CErrorTrace* presetListLoadFirst(const CByteBuffer& data, CAutoPtr<CAudioPresetBank>& list);

// The first list of the item a "store-name" names: empty names none, "/item"
// the global store, anything else the local store. Errors as
// presetListLoadFirst.
[[nodiscard]] CErrorTrace* presetListReadFirst(CAppData* globalStore, CAppData* localStore, const CString& storeName,
                                               CAutoPtr<CAudioPresetBank>& list);

// The reader of parameter state names ("@item", "@/item"), over the
// process-wide stores; never fails.
[[nodiscard]] CErrorTrace* presetListStoreReader(bool global, const CString& name, CByteBuffer& data);

// Installs presetListStoreReader as the parameter infos' preset-list reader,
// and the settings stores' rules for preset lists (checked whole, merged by
// bank and preset name), default presets and the controller table.
void presetListInstallReader();

}  // namespace qel

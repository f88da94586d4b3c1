/*
 * Reads, writes and merges settings items that hold several banks. Bytes fetched from a store are
 * parsed through a memory reader, either into a whole CPresetBankList or, for callers that need
 * one list, into just the first bank. The merge is three-way: base, theirs and ours are matched by
 * name, and the outcome is written back over our bytes. presetListInstallReader hands these
 * functions to CAudioParamInfo and CAppData as callbacks, so it has to run before either can use
 * them.
 */
#include "Audio/CAudioPresetList.h"

#include <cstring>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

// A bank record holds at least its name's length and its preset count.
constexpr int64_t kMinBankBytes = 8;

// Used by both the check and the merge, so each also hands the reader to checkAllRead after
// parsing, which a plain load does not do.
[[nodiscard]] CErrorTrace* loadWhole(const CByteBuffer& value, CPresetBankList& list) {
    CMemoryReader in(value.data(), value.size());
    if (CErrorTrace* e = list.load(in)) return QEL_PASS(e);
    return QEL_PASS(CAppData::checkAllRead(in));
}

// The parsed list is thrown away; only the error or its absence matters.
CErrorTrace* checkPresetList(const CByteBuffer& value) {
    CPresetBankList list;
    return QEL_PASS(loadWhole(value, list));
}

CErrorTrace* checkPreset(const CByteBuffer& value) {
    CMemoryReader in(value.data(), value.size());
    CAudioPreset preset;
    if (CErrorTrace* e = preset.load(in)) return QEL_PASS(e);
    return QEL_PASS(CAppData::checkAllRead(in));
}

// Compares the saved forms. Since save writes entries in key order, two presets filled in a
// different order still match. The name is part of the bytes. A failed save counts as different,
// which makes the merge keep our preset when it is compared with the base.
bool samePreset(const CAudioPreset& a, const CAudioPreset& b) {
    CWriteSeqBuffer x, y;
    CErrorTrace* e = a.save(x);
    if (!e) e = b.save(y);
    if (e) {
        errorTraceFree(e);
        return false;
    }
    CByteBuffer bx, by;
    x.moveTo(bx);
    y.moveTo(by);
    return bx.sameBytes(by);
}

// Returns the first item with an equal name, so a later duplicate of that name is not found.
template <class List, class Item>
int32_t indexByName(const List& list, const Item& item) {
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i]->name == item.name) return i;
    return -1;
}

CAudioPreset* copyOf(const CAudioPreset& preset) {
    CAudioPreset* p = new CAudioPreset();
    p->copyFrom(preset);
    return p;
}

// Their additions, their changes to what ours left alone and their
// removals, preset by preset (by name).
void mergePresets(const CAudioPresetBank* base, const CAudioPresetBank& theirs, CAudioPresetBank& ours) {
    for (const CAudioPreset* t : theirs.presets) {
        const int32_t b = base ? indexByName(base->presets, *t) : -1;
        const int32_t o = indexByName(ours.presets, *t);
        // Absent from the base means they added it. If we have a preset of that name too, ours
        // stays.
        if (b < 0) {
            if (o < 0) ours.presets.add(copyOf(*t));
        } else if (o >= 0 && samePreset(*base->presets[b], *ours.presets[o]) && !samePreset(*base->presets[b], *t)) {
            // Reached only if ours still equals the base and theirs does not. With contents base
            // 1, ours 1, theirs 2 the result is 2; with base 1, ours 3, theirs 2 it stays 3. A
            // preset we removed is not brought back.
            ours.presets[o]->copyFrom(*t);
        }
    }
    // Without a base there is no telling a removal from something never present, so nothing is
    // removed.
    if (!base) return;
    for (const CAudioPreset* b : base->presets) {
        const int32_t o = indexByName(ours.presets, *b);
        // Their removal is followed only if we left the preset as it was in the base; one we
        // changed survives. Removing from `ours` is fine here because the loop walks the base.
        if (indexByName(theirs.presets, *b) < 0 && o >= 0 && samePreset(*b, *ours.presets[o])) ours.presets.removeAt(o);
    }
}

// Merges preset lists bank by bank (by name).
CErrorTrace* mergePresetLists(const CByteBuffer& baseBytes, const CByteBuffer& theirBytes, CByteBuffer& ourBytes) {
    CPresetBankList base, theirs, ours;
    if (CErrorTrace* e = loadWhole(baseBytes, base)) return QEL_PASS(e);
    if (CErrorTrace* e = loadWhole(theirBytes, theirs)) return QEL_PASS(e);
    if (CErrorTrace* e = loadWhole(ourBytes, ours)) return QEL_PASS(e);
    for (const CAudioPresetBank* t : theirs) {
        const int32_t b = indexByName(base, *t);
        const int32_t o = indexByName(ours, *t);
        if (o >= 0) {
            // If both sides added a bank of the same name, the base is null: their presets with
            // new names are added and ours are kept.
            mergePresets(b >= 0 ? base[b] : nullptr, *t, *ours[o]);
        } else if (b < 0) {
            // A bank only they have is built by merging into an empty one, which copies its
            // presets, since `theirs` frees its own on return.
            CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
            ours.add(bank);
            bank->name = t->name;
            mergePresets(nullptr, *t, *bank);
        }
    }
    for (const CAudioPresetBank* b : base) {
        const int32_t o = indexByName(ours, *b);
        if (indexByName(theirs, *b) < 0 && o >= 0) ours.removeAt(o);
    }
    CWriteSeqBuffer out;
    if (CErrorTrace* e = ours.save(out)) return QEL_PASS(e);
    // Our bytes change only at this point, so an error in any earlier step leaves them as they
    // were.
    out.moveTo(ourBytes);
    return nullptr;
}

}  // namespace

CErrorTrace* CPresetBankList::save(COutputStream& out) const {
    if (CErrorTrace* e = out.writeInt32(count())) return QEL_PASS(e);
    for (const CAudioPresetBank* bank : *this)
        if (CErrorTrace* e = bank->save(out)) return QEL_PASS(e);
    return nullptr;
}

CErrorTrace* CPresetBankList::load(CInputStream& in) {
    clear();
    int32_t bankCount = 0;
    if (CErrorTrace* e = in.readInt32(bankCount)) return QEL_PASS(e);
    int64_t left = kCompressedDataMaxBytes;
    streamBytesLeft(in, left);
    // Checked in 64 bits before anything is allocated: with 24 bytes left, 3 banks pass and 4 are
    // refused.
    if (bankCount < 0 || static_cast<int64_t>(bankCount) * kMinBankBytes > left)
        return QEL_ERROR("@qelstr_CPresetBankList_load_CountError Bank count %1 does not fit the %2 bytes left.",
                         CString::fromInt(bankCount), CString::fromInt64(left));
    for (int32_t i = 0; i < bankCount; ++i) {
        CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
        // The list takes ownership first, so a failing load does not leak the bank.
        add(bank);
        if (CErrorTrace* e = bank->load(in)) return QEL_PASS(e);
    }
    return nullptr;
}

CErrorTrace* CPresetBankList::saveCompressed(COutputStream& out) const {
    CWriteSeqBuffer raw;
    if (CErrorTrace* e = save(raw)) return QEL_PASS(e);
    CByteBuffer content;
    raw.moveTo(content);
    return QEL_PASS(out.writeCompressedData(content, kPresetListTag));
}

void presetListReadItem(CAppData* store, const CString& name, CByteBuffer& data) {
    // Emptied first, so that a null store yields 0 bytes and not the caller's earlier content.
    data.resize(0);
    if (!store) return;
    store->read(name, data, kPresetListTag, false);
}

CErrorTrace* presetListLoadItem(CAppData* store, const CString& name, bool reload, CPresetBankList& list,
                                bool& loaded) {
    loaded = false;
    if (!store) return nullptr;
    CByteBuffer data;
    store->read(name, data, kPresetListTag, reload);
    if (data.size() <= 0) return nullptr;
    // Set before parsing: `loaded` true together with an error means the item exists but could not
    // be read, while false means there was nothing to read.
    loaded = true;
    CMemoryReader in(data.data(), data.size());
    return QEL_PASS_OBJ(list.load(in), name);
}

// The part before the colon is split off and dropped: "Lead:Soft" gives "Soft".
CString presetShortName(const CString& name) {
    CString id, tail;
    name.splitAt(id, tail);
    return tail;
}

CErrorTrace* presetListLoadFirst(const CByteBuffer& data, CAutoPtr<CAudioPresetBank>& list) {
    if (data.size() <= 0) return nullptr;
    CMemoryReader in(data.data(), data.size());
    int32_t count = 0;
    if (CErrorTrace* e = in.readInt32(count)) return QEL_PASS(e);
    // The count is only tested for being positive, since a single bank is read whatever its value.
    if (count < 1) return nullptr;
    // Read into a fresh bank so that a failure keeps the earlier list.
    CAutoPtr<CAudioPresetBank> bank(poolNew<CAudioPresetBank>());
    if (CErrorTrace* e = bank->load(in)) return QEL_PASS(e);
    list.reset(bank.release());
    return nullptr;
}

CErrorTrace* presetListReadFirst(CAppData* globalStore, CAppData* localStore, const CString& storeName,
                                 CAutoPtr<CAudioPresetBank>& list) {
    if (storeName.isEmpty()) return nullptr;
    // The slash selects the store and is not part of the item name: "/Foo" reads "Foo" from the
    // global store, "Foo" reads it from the local one.
    const bool global = storeName.at(0) == '/';
    CByteBuffer data;
    presetListReadItem(global ? globalStore : localStore, global ? storeName.substring(1) : storeName, data);
    if (CErrorTrace* e = presetListLoadFirst(data, list)) return QEL_PASS_OBJ(e, storeName);
    return nullptr;
}

// Returns an error pointer to fit the callback's signature; a missing item shows up as 0 bytes
// instead.
CErrorTrace* presetListStoreReader(bool global, const CString& name, CByteBuffer& data) {
    presetListReadItem(appDataStore(global), name, data);
    return nullptr;
}

void presetListInstallReader() {
    CAudioParamInfo::setPresetListReader(presetListStoreReader);
    // Only preset lists come with a merge function; default presets and the controller table
    // register a check alone.
    CAppData::setContentRules(kPresetListTag, nullptr, checkPresetList, mergePresetLists);
    CAppData::setContentRules(kPresetTag, nullptr, checkPreset, nullptr);
    CAppData::setContentRules(CAudioCCTable::kItemTag, CAudioCCTable::kItemKey, CAudioCCTable::checkItem, nullptr);
}

}  // namespace qel

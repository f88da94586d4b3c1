#include "Audio/CAudioPresetList.h"

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

// A bank record holds at least its name's length and its preset count.
constexpr int64_t kMinBankBytes = 8;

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
    if (bankCount < 0 || static_cast<int64_t>(bankCount) * kMinBankBytes > left)
        return QEL_ERROR("@qelstr_CPresetBankList_load_CountError Bank count %1 does not fit the %2 bytes left.",
                         CString::fromInt(bankCount), CString::fromInt64(left));
    for (int32_t i = 0; i < bankCount; ++i) {
        CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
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
    loaded = true;
    CMemoryReader in(data.data(), data.size());
    return QEL_PASS_OBJ(list.load(in), name);
}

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
    const bool global = storeName.at(0) == '/';
    CByteBuffer data;
    presetListReadItem(global ? globalStore : localStore, global ? storeName.substring(1) : storeName, data);
    if (CErrorTrace* e = presetListLoadFirst(data, list)) return QEL_PASS_OBJ(e, storeName);
    return nullptr;
}

CErrorTrace* presetListStoreReader(bool global, const CString& name, CByteBuffer& data) {
    presetListReadItem(appDataStore(global), name, data);
    return nullptr;
}

void presetListInstallReader() { CAudioParamInfo::setPresetListReader(presetListStoreReader); }

}  // namespace qel

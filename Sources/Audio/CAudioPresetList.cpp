#include "Audio/CAudioPresetList.h"

#include "Audio/CAudioParamInfo.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"

namespace qel {

void presetListReadItem(CAppData* store, const CString& name, CByteBuffer& data) {
    data.resize(0);
    if (!store) return;
    store->read(name, data, kPresetListTag, false);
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
    presetListReadItem(global ? appDataGlobal() : appDataLocal(), name, data);
    return nullptr;
}

void presetListInstallReader() { CAudioParamInfo::setPresetListReader(presetListStoreReader); }

}  // namespace qel

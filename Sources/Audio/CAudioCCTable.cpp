/*
 * Builds a lookup from controller number to parameter out of a counted list in the local settings.
 * initChilds starts the listening and then runs load; getParam answers from the table under the
 * same mutex that load holds. checkItem walks the same layout without storing anything, so a
 * change of the format has to be made in both.
 */
#include "Audio/CAudioCCTable.h"

#include "Audio/CAudioParam.h"
#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemoryReader.h"
#include "Core/CStream.h"

namespace qel {

CAudioCCTable::CAudioCCTable() : CAppDataListener<CObject>(this) {
    for (CAudioParam*& p : m_table) p = nullptr;
}

CErrorTrace* CAudioCCTable::checkItem(const CByteBuffer& value) {
    CMemoryReader in(value.data(), value.size());
    uint32_t count = 0;
    if (CErrorTrace* e = in.readUInt32(count)) return QEL_PASS(e);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t controller = 0;
        CString path;
        if (CErrorTrace* e = in.readUInt32(controller)) return QEL_PASS(e);
        if (CErrorTrace* e = in.readString(path)) return QEL_PASS(e);
    }
    return QEL_PASS(CAppData::checkAllRead(in));
}

CAudioCCTable::~CAudioCCTable() { listen(nullptr, nullptr); }

CErrorTrace* CAudioCCTable::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    CAppData* store = appDataLocal();
    // The store keys listeners by the key text's id.
    const CString key(kItemKey);
    listen(store, &key);
    errorTracePrintFree(load());
    return nullptr;
}

void CAudioCCTable::detachAll() {
    listen(nullptr, nullptr);
    CObject::detachAll();
}

void CAudioCCTable::update(const CUpdateRecord*) {}

CErrorTrace* CAudioCCTable::load() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (CAudioParam*& p : m_table) p = nullptr;
    CByteBuffer item;
    appDataLocal()->read(CString(kItemKey), item, kItemTag, false);
    // An empty item is no error: the table stays as cleared above, all null.
    if (item.size() == 0) return nullptr;
    CMemoryReader in(item.data(), item.size());
    uint32_t count = 0;
    if (CErrorTrace* e = in.readUInt32(count)) return QEL_PASS_OBJ(e, getFullName());
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t controller = 0;
        CString path;
        if (CErrorTrace* e = in.readUInt32(controller)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = in.readString(path)) return QEL_PASS_OBJ(e, getFullName());
        // The test comes after the path was read, so the reader already stands at the next entry.
        // Number 127 is the last one stored; 128 is passed over and the loop goes on.
        if (controller >= uint32_t(kControllerCount)) continue;
        // Parameter records are not objects of the tree: a path finds one
        // only if that ever changes.
        m_table[controller] = dynamic_cast<CAudioParam*>(findObject(path));
    }
    return nullptr;
}

CAudioParam* CAudioCCTable::getParam(int32_t controller) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The lower bound is needed here because the argument is signed, unlike the number in the
    // item.
    return controller >= 0 && controller < kControllerCount ? m_table[controller] : nullptr;
}

}  // namespace qel

// "audio:cctable": controller numbers 0..127 to parameters, read from the
// local settings item "ccmap" when the instance is built. A later change of
// the item is not read.
#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CAppData.h"
#include "Core/CObject.h"

namespace qel {

class CAudioParam;

class CAudioCCTable : public CObject, public CAppDataListener<CObject> {
public:
    using CObject::operator new;
    using CObject::operator delete;

    static constexpr int32_t kControllerCount = 128;
    static constexpr char kItemKey[] = "ccmap";
    static constexpr uint32_t kItemTag = makeTag("adat");

    // The settings stores' check of "ccmap": the whole item reads as load
    // reads it, with nothing after it.
    [[nodiscard]] static CErrorTrace* checkItem(const CByteBuffer& value);

    CAudioCCTable();
    ~CAudioCCTable() override;

    // CObject::initChilds, then listens to "ccmap" and loads it; a load error
    // is logged and does not fail.
    [[nodiscard]] CErrorTrace* initChilds() override;
    void detachAll() override;
    // Changes of "ccmap" are ignored.
    void update(const CUpdateRecord* record) override;

    // Clears the table, then reads "ccmap": uint32 count, then per entry a
    // uint32 controller number and a path string. A read error ends the
    // loop; the entries set before it stay.
    [[nodiscard]] CErrorTrace* load();

    // The parameter of a controller number; null when unset or outside
    // 0 .. kControllerCount - 1.
    CAudioParam* getParam(int32_t controller);

private:
    std::recursive_mutex m_mutex;
    CAudioParam* m_table[kControllerCount];
};

}  // namespace qel

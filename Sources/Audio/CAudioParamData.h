// Data items of string and raw parameters: the values of such a parameter
// hold item ids (as doubles, rounded half away from zero when read) that name
// items of the value block's item set. A set has no lock of its own; it is
// used under its parameter's lock or as a private copy.
#pragma once

#include <cstdint>
#include <utility>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// One item; owned by the set that holds it.
class CAudioParamDataItem : public CCheckedObject {
public:
    enum Type : int32_t { kString = 1, kRaw = 2 };

    // A new item of the same class with a copy of the contents.
    virtual CAudioParamDataItem* clone() const = 0;
    [[nodiscard]] virtual CErrorTrace* save(COutputStream& out) const = 0;
    [[nodiscard]] virtual CErrorTrace* load(CInputStream& in) = 0;
    virtual int32_t getType() const = 0;
};

class CAudioParamDataItemString : public CAudioParamDataItem {
public:
    CAudioParamDataItem* clone() const override;
    // The string encoding of the text.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const override;
    // A text of exactly one blank reads as the empty text.
    [[nodiscard]] CErrorTrace* load(CInputStream& in) override;
    int32_t getType() const override { return kString; }

    CString text;
};

class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
    CAudioParamDataItem* clone() const override;
    // The data item encoding of the bytes.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const override;
    [[nodiscard]] CErrorTrace* load(CInputStream& in) override;
    int32_t getType() const override { return kRaw; }

    CByteBuffer bytes;
};

// Bytes left to read in a positioned stream; false for other streams.
bool streamBytesLeft(CInputStream& in, int64_t& left);

class CAudioParamData {
public:
    CAudioParamData() = default;
    CAudioParamData(const CAudioParamData&) = delete;
    CAudioParamData& operator=(const CAudioParamData&) = delete;

    // Each add stores a new item under last id + 1 and returns that id.
    int32_t addString(const CString& text);
    // Takes the caller's bytes; the caller's buffer is left with 0 bytes.
    int32_t addRaw(CByteBuffer& bytes);
    int32_t addEmptyRaw();

    // The text of a string item; empty when the id is absent or not a string.
    CString getString(int32_t id) const;
    // The bytes of a raw item; an empty buffer when absent or not raw.
    const CByteBuffer& getRaw(int32_t id) const;
    // The item of that id, or null.
    const CAudioParamDataItem* findItem(int32_t id) const;
    bool hasItem(int32_t id) const { return findItem(id) != nullptr; }

    // Deletes the item; nothing when the id is absent.
    void removeItem(int32_t id);
    // Clones the source's item of that id under this set's last id + 1 and
    // returns the new id; 0 (nothing added) when the source has no such item.
    int32_t copyItem(int32_t id, const CAudioParamData& source);
    // Deletes every item, then takes the other set's last id and clones of
    // every item under the same ids.
    void assign(const CAudioParamData& other);
    // Deletes every item and sets last id to 0.
    void clear();
    // Exchanges items and last ids; allocates nothing.
    void swap(CAudioParamData& other) {
        std::swap(m_lastId, other.m_lastId);
        m_items.swap(other.m_items);
    }

    // Item count, then per item in id order: id, type, body.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const;
    // Clears the set and reads that encoding; ids must be positive and the
    // count must fit the bytes left. A failure keeps the items read so far.
    [[nodiscard]] CErrorTrace* load(CInputStream& in);

    int32_t getLastId() const { return m_lastId; }
    int32_t count() const { return m_items.count(); }

    // Items in id order.
    using ItemMap = CIntMap<CAutoPtr<CAudioParamDataItem>>;
    const ItemMap& items() const { return m_items; }

private:
    int32_t store(CAudioParamDataItem* item);

    int32_t m_lastId = 0;
    ItemMap m_items;
};

// Rounds half away from zero into an item id or index; NaN gives 0 and
// values beyond the int32 range give its ends.
int32_t roundToId(double v);

}  // namespace qel

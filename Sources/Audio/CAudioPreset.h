// Preset and bank records: a preset is a name and, per stored parameter, a
// byte array holding the parameter's full path and its value record; a bank
// is a name and a list of presets. Their compressed forms are one 'aprs' or
// 'abnk' block (preset and bank files, the factory bank, the host state).
// Plain records without locks; the owner guards them.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamInfo;
class CAudioParamStorage;

constexpr uint32_t kPresetTag = makeTag("aprs");
constexpr uint32_t kBankTag = makeTag("abnk");

// Decides while a preset record is read: a name it refuses ends the read
// with an error before any entry is read; an entry it does not keep is
// skipped without being held.
class CAudioPresetFilter {
public:
    virtual bool acceptsName(const CString& name) const = 0;
    virtual bool keepsEntry(const CString& key) const = 0;

protected:
    ~CAudioPresetFilter() = default;
};

class CAudioPreset : public CCheckedObject {
public:
    // Most entries a record may hold; a preset holds one per parameter.
    static constexpr int32_t kMaxEntries = 4096;

    using EntryMap = CStringMap<CAutoPtr<CByteBuffer>>;

    CAudioPreset() = default;
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;

    // Name, entry count, then each entry in key order (key, data item).
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const;
    // Reads one preset record. The whole record is read before this preset
    // changes: on failure it keeps its name and entries. A key given twice
    // keeps the later bytes; a count below 1 reads no entries; a count above
    // kMaxEntries or that the bytes left cannot hold is refused. `filter`,
    // when given, checks the name and picks the entries kept.
    [[nodiscard]] CErrorTrace* load(CInputStream& in, const CAudioPresetFilter* filter = nullptr);
    // One compressed 'aprs' block holding the record.
    [[nodiscard]] CErrorTrace* saveCompressed(COutputStream& out) const;
    [[nodiscard]] CErrorTrace* loadCompressed(CInputStream& in);
    // The compressed block of an embedded resource; never a file.
    [[nodiscard]] CErrorTrace* loadResource(const CString& name);
    // The compressed block of a file the user chose; never a resource.
    [[nodiscard]] CErrorTrace* loadFile(const CString& path);
    // The compressed block written whole to a temporary file and renamed, so
    // a failed save keeps the file that was there.
    [[nodiscard]] CErrorTrace* saveFile(const CString& path) const;

    // Removes every entry; the name stays.
    void clear() { m_entries.clear(); }
    // Name and deep copies of every entry.
    void copyFrom(const CAudioPreset& other);
    // The entry's bytes (a copy of `size` bytes), replacing an earlier one.
    void setEntry(const CString& key, const void* data, int32_t size);
    // The entry's bytes, or null.
    const CByteBuffer* findEntry(const CString& key) const;

    // An entry's bytes: the parameter's full path, then the value record of
    // all groups (group -1) or of one group.
    [[nodiscard]] static CErrorTrace* writeEntry(CByteBuffer& entry, const CString& path,
                                                 const CAudioParamStorage& storage, int32_t group);
    // Reads an entry into a block whose header is set: the path is read but
    // not compared; the values are clamped to the info's ranges when `info`
    // is given. On failure the block keeps its values.
    [[nodiscard]] static CErrorTrace* readEntry(const CByteBuffer& entry, CAudioParamStorage& storage,
                                                const CAudioParamInfo* info);

    // Whether a routing preset may be offered: mid/side pairs in use
    // ("ms-pairs" not all 0) need `allowMidSide`; a side-chain in use
    // ("sidechain" value i not i, or "sidechain-mute" not all 0) needs
    // `allowSidechain`. Values of the first stored group count, rounded to
    // the nearest integer; an entry that cannot be read or holds no values
    // counts as absent.
    static bool hasRoutingSettings(const CAudioPreset& preset, bool allowMidSide, bool allowSidechain);

    const EntryMap& entries() const { return m_entries; }
    int32_t getEntryCount() const { return m_entries.count(); }

    CString name;

private:
    EntryMap m_entries;
};

// Owning array of presets.
class CAudioPresetArray : public COwnedPtrArray<CAudioPreset> {
public:
    // Appends new empty presets or destroys the last ones.
    void resize(int32_t n);
};

class CAudioPresetBank {
public:
    CAudioPresetBank() = default;
    CAudioPresetBank(const CAudioPresetBank&) = delete;
    CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;

    // Name, preset count, then every preset record in order.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const;
    // Reads one bank record. The whole record is read before this bank
    // changes: on failure it keeps its name and presets. A negative count
    // or one that the bytes left cannot hold is refused. `filter` is
    // handed to every preset's read.
    [[nodiscard]] CErrorTrace* load(CInputStream& in, const CAudioPresetFilter* filter = nullptr);
    // One compressed 'abnk' block holding the record.
    [[nodiscard]] CErrorTrace* saveCompressed(COutputStream& out) const;
    [[nodiscard]] CErrorTrace* loadCompressed(CInputStream& in);
    // The compressed block of an embedded resource; never a file.
    [[nodiscard]] CErrorTrace* loadResource(const CString& name);
    // The compressed block of a file the user chose; never a resource.
    [[nodiscard]] CErrorTrace* loadFile(const CString& path);
    // As for a preset: written whole through a temporary file.
    [[nodiscard]] CErrorTrace* saveFile(const CString& path) const;

    // Fills `dest` (may be this bank) with deep copies of the presets in
    // name order, ignoring ASCII case, and this bank's name.
    void sortPresets(CAudioPresetBank& dest) const;

    CString name;
    CAudioPresetArray presets;
};

}  // namespace qel

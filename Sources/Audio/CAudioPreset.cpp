/*
 * Turns presets and banks into flat records and back. Saving works in layers: a record is gathered
 * in memory, wrapped in one tagged compressed block and, for files, written in one atomic step.
 * Loading unwraps in the opposite order and ends in the two load methods, which parse into locals
 * and change the object only after the last read has succeeded. Errors travel as CErrorTrace
 * pointers where null means success, so later steps are guarded by a test of that pointer.
 */
#include "Audio/CAudioPreset.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

// A key string and a data item length.
constexpr int64_t kMinEntryBytes = 8;
// A name string and an entry count.
constexpr int64_t kMinPresetBytes = 8;

// A count of records read from a stream must fit the bytes left (a stream
// of unknown size is bounded by the largest compressed record).
[[nodiscard]] CErrorTrace* checkCount(CInputStream& in, int32_t count, int64_t minBytes) {
    int64_t left = kCompressedDataMaxBytes;
    streamBytesLeft(in, left);
    // The product is taken in 64 bits, so a huge count cannot wrap: 2,000,000,000 records of 8
    // bytes give 16,000,000,000. With 80 bytes left and 8 per record, 10 passes and 11 is refused.
    // This bounds the loop before it starts; the reads themselves still detect a record that ends
    // early.
    if (count < 0 || static_cast<int64_t>(count) * minBytes > left)
        return QEL_ERROR("@qelstr_CAudioPreset_load_CountError Record count %1 does not fit the %2 bytes left.",
                         CString::fromInt(count), CString::fromInt64(left));
    return nullptr;
}

// The record is const, so its bytes are copied into one contiguous buffer here instead of being
// moved out with moveTo.
[[nodiscard]] CErrorTrace* writeCompressed(const CWriteSeqBuffer& record, COutputStream& out, uint32_t tag) {
    CByteBuffer bytes(record.getSize());
    record.copyTo(bytes.data());
    CErrorTrace* e = out.writeCompressedData(bytes, tag);
    return QEL_PASS(e);
}

// The compressed block of `object` written through a temporary file.
template <class T>
[[nodiscard]] CErrorTrace* saveCompressedFile(const T& object, const CString& path) {
    CWriteSeqBuffer out;
    CErrorTrace* e = object.saveCompressed(out);
    // The block is complete in memory before the path is used, so a failure while building it
    // returns without touching the file.
    if (e) return QEL_PASS(e);
    CByteBuffer bytes;
    out.moveTo(bytes);
    e = CSystem::writeFileAtomic(path, bytes.data(), bytes.size());
    return QEL_PASS(e);
}

// Opens an embedded resource only: names are never tried as files.
[[nodiscard]] CErrorTrace* openEmbedded(const CString& name, CResourceReader& reader) {
    if (!resourceFind(name))
        return QEL_ERROR("@qelstr_CAudioPreset_loadResource_NotFound Resource '%1' not found.", name);
    CErrorTrace* e = reader.open(name);
    return QEL_PASS(e);
}

// Opens a file only: paths are never tried as resource names.
[[nodiscard]] CErrorTrace* openFile(const CString& path, CFileReader& file) {
    if (path.isEmpty() || path.equals("*"))
        return QEL_ERROR("@qelstr_CAudioPreset_loadFile_InvalidPath Invalid file name '%1'.", path);
    CErrorTrace* e = file.open(path, false);
    return QEL_PASS(e);
}

// Maps 'A' (65) to 97 and leaves everything outside A to Z as it is, so accented letters compare
// by their code.
int lowerAscii(uint32_t c) { return static_cast<int>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// A qsort comparator over an array of pointers, hence the double indirection. The first differing
// character decides; if the shorter name is a prefix of the longer, it sorts first: "ab" against
// "Abc" gives n = 2, no difference, then 0 - 1 = -1. Names that differ only in ASCII case return
// 0, and qsort promises no order among those.
int compareNames(const void* a, const void* b) {
    const CString& x = (*static_cast<CAudioPreset* const*>(a))->name;
    const CString& y = (*static_cast<CAudioPreset* const*>(b))->name;
    const int32_t n = x.length() < y.length() ? x.length() : y.length();
    for (int32_t i = 0; i < n; ++i) {
        const int cx = lowerAscii(x.at(i)), cy = lowerAscii(y.at(i));
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    return (x.length() > n) - (y.length() > n);
}

}  // namespace

// --- preset

CErrorTrace* CAudioPreset::save(COutputStream& out) const {
    CErrorTrace* e = out.writeString(name);
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(m_entries.count()));
    for (auto it = m_entries.begin(); !e && it != m_entries.end(); ++it) {
        e = out.writeString(it->key);
        // The buffer is dereferenced without a test because load and setEntry give each key one;
        // new code that fills the map must do the same.
        if (!e) e = out.writeDataItem(*it->value);
    }
    return QEL_PASS(e);
}

CErrorTrace* CAudioPreset::load(CInputStream& in, const CAudioPresetFilter* filter) {
    CString readName;
    int32_t count = 0;
    CErrorTrace* e = in.readString(readName);
    if (e) return QEL_PASS(e);
    // Checked before the count is read, so a refusal leaves the stream just behind the name, not
    // at the next record.
    if (filter && !filter->acceptsName(readName))
        return QEL_ERROR("@qelstr_CAudioPreset_load_Refused Preset '%1' does not fit here.", readName);
    if ((e = in.readInt32(count))) return QEL_PASS(e);
    // Must come before checkCount, which treats a negative count as an error.
    if (count < 0) count = 0;
    if (count > kMaxEntries)
        return QEL_ERROR("@qelstr_CAudioPreset_load_TooManyEntries Preset of %1 entries; at most %2 are read.",
                         CString::fromInt(count), CString::fromInt(kMaxEntries));
    if ((e = checkCount(in, count, kMinEntryBytes))) return QEL_PASS(e);
    EntryMap read;
    for (int32_t i = 0; i < count; ++i) {
        CString key;
        if ((e = in.readString(key))) return QEL_PASS(e);
        // The value of an unwanted entry still has to be consumed, or the next readString would
        // take its bytes for a key.
        if (filter && !filter->keepsEntry(key)) {
            if ((e = in.skipDataItem())) return QEL_PASS(e);
            continue;
        }
        // A repeated key finds its existing slot, so the buffer is reused and the later value
        // takes the place of the earlier one.
        CAutoPtr<CByteBuffer>& slot = read.findOrInsert(key)->value;
        if (!slot) slot.reset(poolNew<CByteBuffer>());
        if ((e = in.readDataItem(*slot))) return QEL_PASS(e);
    }
    // From here on no step returns an error, which is what keeps a failed load from leaving a
    // half-changed preset.
    name = readName;
    m_entries.clear();
    // release hands each buffer over without copying it and leaves the slot in `read` null, so it
    // is not freed twice.
    for (auto& node : read) m_entries.findOrInsert(node.key)->value.reset(node.value.release());
    return nullptr;
}

CErrorTrace* CAudioPreset::saveCompressed(COutputStream& out) const {
    CWriteSeqBuffer record;
    CErrorTrace* e = save(record);
    if (!e) e = writeCompressed(record, out, kPresetTag);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPreset::loadCompressed(CInputStream& in) {
    CByteBuffer bytes;
    CErrorTrace* e = in.readCompressedData(bytes, kPresetTag);
    if (e) return QEL_PASS(e);
    CMemoryReader reader(bytes.data(), bytes.size());
    // No filter is passed, so presets from blocks, resources and files accept any name and keep
    // every entry.
    e = load(reader);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPreset::loadResource(const CString& resourceName) {
    CResourceReader reader;
    CErrorTrace* e = openEmbedded(resourceName, reader);
    if (!e) e = loadCompressed(reader);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPreset::loadFile(const CString& path) {
    CFileReader file;
    CErrorTrace* e = openFile(path, file);
    if (!e) e = loadCompressed(file);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPreset::saveFile(const CString& path) const { return QEL_PASS(saveCompressedFile(*this, path)); }

void CAudioPreset::copyFrom(const CAudioPreset& other) {
    // Without this test, copying a preset onto itself would clear the entries before the loop
    // could read them.
    if (&other == this) return;
    name = other.name;
    m_entries.clear();
    for (auto& node : other.m_entries) setEntry(node.key, node.value->data(), node.value->size());
}

void CAudioPreset::setEntry(const CString& key, const void* data, int32_t size) {
    CAutoPtr<CByteBuffer>& slot = m_entries.findOrInsert(key)->value;
    if (!slot) slot.reset(poolNew<CByteBuffer>());
    // `data` must not point into this entry's own buffer, since the resize comes before the copy.
    // A size of 0 leaves an empty entry that findEntry still returns as non-null.
    slot->resize(size);
    if (size > 0) std::memcpy(slot->data(), data, static_cast<size_t>(size));
}

// The buffer stays owned by the map, so the pointer must not be kept across clear, load or
// copyFrom.
const CByteBuffer* CAudioPreset::findEntry(const CString& key) const {
    const CAutoPtr<CByteBuffer>* p = m_entries.get(key);
    return p ? p->get() : nullptr;
}

CErrorTrace* CAudioPreset::writeEntry(CByteBuffer& entry, const CString& path, const CAudioParamStorage& storage,
                                      int32_t group) {
    CWriteSeqBuffer out;
    CErrorTrace* e = out.writeString(path);
    if (!e) e = storage.saveBlock(out, group);
    if (e) return QEL_PASS(e);
    // `entry` is replaced only once both writes have succeeded; on an error it keeps its earlier
    // bytes.
    out.moveTo(entry);
    return nullptr;
}

CErrorTrace* CAudioPreset::readEntry(const CByteBuffer& entry, CAudioParamStorage& storage,
                                     const CAudioParamInfo* info) {
    CMemoryReader in(entry.data(), entry.size());
    CString path;
    // The path has to be read even though it is not used, because the value record starts right
    // behind it.
    CErrorTrace* e = in.readString(path);
    if (!e) e = storage.load(in);
    if (e) return QEL_PASS(e);
    if (info) storage.clampValues(*info);
    return nullptr;
}

namespace {

// The values of the first stored group of a numeric entry, rounded half away
// from zero; false when the entry is missing, unreadable or empty.
bool readRoutingValues(const CAudioPreset& preset, const char* key, CArray<double>& values) {
    const CByteBuffer* entry = preset.findEntry(key);
    if (!entry) return false;
    CAudioParamStorage storage;
    // readEntry needs a block whose header is already set; this one expects a single group of
    // numbers.
    storage.reset(1, CAudioParamStorage::kNumber, false, false);
    if (CErrorTrace* e = CAudioPreset::readEntry(*entry, storage, nullptr)) {
        // The caller only learns true or false, so the error ends here and has to be freed.
        errorTraceFree(e);
        return false;
    }
    const int32_t n = storage.getElementCount(0);
    const double* stored = storage.getGroupValues(0);
    if (n < 1 || !stored) return false;
    values.resize(n);
    // Rounds 0.4 to 0 and 0.5 to 1, so the comparisons with whole numbers below are exact.
    for (int32_t i = 0; i < n; ++i) values[i] = std::round(stored[i]);
    return true;
}

}  // namespace

// The result is whether the preset fits the two permissions, not whether it has routing: a preset
// with none of the three entries returns true.
bool CAudioPreset::hasRoutingSettings(const CAudioPreset& preset, bool allowMidSide, bool allowSidechain) {
    CArray<double> values;
    bool midSide = false;
    if (readRoutingValues(preset, "ms-pairs", values)) {
        for (int32_t i = 0; i < values.count() && !midSide; ++i) midSide = values[i] != 0;
    }
    bool sidechain = false;
    if (readRoutingValues(preset, "sidechain", values)) {
        // Each channel feeding itself is the neutral state: 0, 1, 2 counts as unused, while 0, 0
        // counts as in use because index 1 holds 0.
        for (int32_t i = 0; i < values.count() && !sidechain; ++i) sidechain = values[i] != i;
    }
    // The mute entry matters only while the routing looks neutral; one sign of use is enough.
    if (!sidechain && readRoutingValues(preset, "sidechain-mute", values)) {
        for (int32_t i = 0; i < values.count() && !sidechain; ++i) sidechain = values[i] != 0;
    }
    return (!midSide || allowMidSide) && (!sidechain || allowSidechain);
}

void CAudioPresetArray::resize(int32_t n) {
    // Without this clamp the removal loop would go on past an empty array.
    if (n < 0) n = 0;
    while (count() > n) removeAt(count() - 1);
    while (count() < n) add(new CAudioPreset());
}

// --- bank

CErrorTrace* CAudioPresetBank::save(COutputStream& out) const {
    CErrorTrace* e = out.writeString(name);
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(presets.count()));
    for (int32_t i = 0; !e && i < presets.count(); ++i) e = presets[i]->save(out);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPresetBank::load(CInputStream& in, const CAudioPresetFilter* filter) {
    CString readName;
    int32_t count = 0;
    CErrorTrace* e = in.readString(readName);
    if (!e) e = in.readInt32(count);
    // Unlike a preset's entry count, a negative preset count is not turned into 0 but refused
    // here.
    if (!e) e = checkCount(in, count, kMinPresetBytes);
    if (e) return QEL_PASS(e);
    CAudioPresetArray read;
    for (int32_t i = 0; i < count; ++i) {
        CAudioPreset* p = new CAudioPreset();
        // Added before it is loaded, so `read` owns the preset and frees it if the load returns
        // early.
        read.add(p);
        // One preset that fails, or whose name the filter refuses, fails the whole bank.
        if ((e = p->load(in, filter))) return QEL_PASS(e);
    }
    name = readName;
    presets.clear();
    // Both arrays hold the same pointers until setCount(0) drops them from `read`; a return in
    // between would destroy the presets twice.
    for (int32_t i = 0; i < read.count(); ++i) presets.add(read[i]);
    read.setCount(0);  // ownership moved
    return nullptr;
}

CErrorTrace* CAudioPresetBank::saveCompressed(COutputStream& out) const {
    CWriteSeqBuffer record;
    CErrorTrace* e = save(record);
    if (!e) e = writeCompressed(record, out, kBankTag);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPresetBank::loadCompressed(CInputStream& in) {
    CByteBuffer bytes;
    CErrorTrace* e = in.readCompressedData(bytes, kBankTag);
    if (e) return QEL_PASS(e);
    CMemoryReader reader(bytes.data(), bytes.size());
    e = load(reader);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPresetBank::loadResource(const CString& resourceName) {
    CResourceReader reader;
    CErrorTrace* e = openEmbedded(resourceName, reader);
    if (!e) e = loadCompressed(reader);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPresetBank::loadFile(const CString& path) {
    CFileReader file;
    CErrorTrace* e = openFile(path, file);
    if (!e) e = loadCompressed(file);
    return QEL_PASS(e);
}

CErrorTrace* CAudioPresetBank::saveFile(const CString& path) const { return QEL_PASS(saveCompressedFile(*this, path)); }

void CAudioPresetBank::sortPresets(CAudioPresetBank& dest) const {
    CPtrList<CAudioPreset> order;
    // Only pointers are sorted, so this bank's own order is unchanged unless it is also `dest`.
    for (int32_t i = 0; i < presets.count(); ++i) order.add(presets[i]);
    if (order.count() > 1) std::qsort(order.data(), static_cast<size_t>(order.count()), sizeof(void*), compareNames);
    // Copies first: `dest` may be this bank.
    CAudioPresetArray copies;
    for (int32_t i = 0; i < order.count(); ++i) {
        CAudioPreset* p = new CAudioPreset();
        p->copyFrom(*order[i]);
        copies.add(p);
    }
    const CString bankName = name;
    dest.name = bankName;
    dest.presets.clear();
    // The copies change owner as in load: `copies` must be emptied without destroying them.
    for (int32_t i = 0; i < copies.count(); ++i) dest.presets.add(copies[i]);
    copies.setCount(0);
}

}  // namespace qel

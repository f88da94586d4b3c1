// Analysis records: one result of the audio side's analysis (a spectrum, a
// pair of meter readings, ...) on its way to the interface. Records are made
// on the audio thread from the pools, written into "viz-data" replies and read
// back by the interface. A record belongs to one thread at a time; the
// reference count of a record held by an export slot changes only under that
// slot's data lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemPool.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// Array of trivially copyable items with its count; up to N items live inside
// the owner, more in a pooled block, above the largest pool in a cached large
// block (a system block above the largest cached class).
template <class T, int32_t N>
struct CAudioVizArray {
    CAudioVizArray() = default;
    CAudioVizArray(const CAudioVizArray&) = delete;
    CAudioVizArray& operator=(const CAudioVizArray&) = delete;
    ~CAudioVizArray() { freeBlock(); }

    // Room for n items, all zero bytes; earlier items are dropped. False, with
    // the array left empty, for a negative n or when no block can be had.
    // With `realtime` no block comes from the system: only a pooled or cached
    // block that is free already (see memPoolTake, memCacheTake).
    bool setCount(int32_t n, bool realtime = false);
    // n items, all zero bytes, in the block held now; false (nothing
    // changed) when it is too small.
    bool refit(int32_t n) {
        const size_t room = isInline() ? static_cast<size_t>(N) : memBlockCapacity(data) / sizeof(T);
        if (n < 0 || static_cast<size_t>(n) > room) return false;
        if (n > 0) std::memset(static_cast<void*>(data), 0, sizeof(T) * static_cast<size_t>(n));
        count = n;
        return true;
    }
    bool isInline() const { return data == inlineItems; }
    T& operator[](int32_t i) { return data[i]; }
    const T& operator[](int32_t i) const { return data[i]; }

    T* data = inlineItems;
    int32_t count = 0;
    T inlineItems[N] = {};

private:
    void freeBlock() {
        if (data != inlineItems) {
            if (memIsCacheBlock(data))
                memCacheGive(data);
            else
                memFree(data);
        }
        data = inlineItems;
    }
};

class CAudioVizData : public CCheckedObject {
public:
    enum : int32_t { kMeter = 0, kInfo = 1, kCommon = 2, kSpectrum = 3, kVScope = 4 };
    // Bytes of the common fields in a body.
    static constexpr int32_t kCommonBytes = 24;

    // Records come from cached blocks (the main side keeps them ready, see
    // memCacheReserve); one made when none is ready takes a new block. The
    // audio thread makes its records with tryCreate or remake instead.
    static void* operator new(size_t n);
    static void operator delete(void* p) noexcept;
    // The block size every record kind fits.
    static constexpr size_t kRecordBlock = 512;

    // Audio thread: a new record of kind T in a cached block that is free
    // already; null when there is none (the system is never asked).
    template <class T>
    static T* tryCreate() {
        void* block = memCacheTake(kRecordBlock);
        return block ? ::new (block) T() : nullptr;
    }
    // Audio thread: a new record of kind T in the block of `old`, which is
    // owned and destroyed; null (old deleted) for a null old or a block that
    // is not a cached one.
    template <class T>
    static T* remake(CAudioVizData* old) {
        if (!old || !memIsCacheBlock(old) || memBlockCapacity(old) < sizeof(T)) {
            delete old;
            return nullptr;
        }
        old->~CAudioVizData();
        return ::new (static_cast<void*>(old)) T();
    }

    // A record with the common fields only (kind 2).
    CAudioVizData() : CAudioVizData(kCommon) {}
    ~CAudioVizData() override = default;
    CAudioVizData(const CAudioVizData&) = delete;
    CAudioVizData& operator=(const CAudioVizData&) = delete;

    // The body: the common fields, then the kind's own.
    [[nodiscard]] virtual CErrorTrace* write(COutputStream& out) const;
    // A body written by write; replaces the arrays. Counts that the rest of
    // the stream cannot hold are refused. On failure the record may be partly
    // filled.
    [[nodiscard]] virtual CErrorTrace* read(CInputStream& in);

    // The framed record: int32 kind, int32 body length, body. Nothing is
    // written when the body cannot be made.
    [[nodiscard]] CErrorTrace* writeFramed(COutputStream& out) const;

    // Reads one framed record. Kinds 0, 1, 3 and 4 replace the record in
    // `slot` (the old one is deleted), reading the body within its length and
    // moving to the frame's end; other kinds are skipped and leave `slot` null
    // (old record deleted). A negative length or a failed read leaves `slot`
    // as it was.
    [[nodiscard]] static CErrorTrace* load(CInputStream& in, CAudioVizData*& slot);
    // Audio thread: a deep copy with refCount 1 and no `next`; kinds other
    // than 0, 1, 3 and 4 copy as kind 2. The record and its arrays come from
    // blocks that are free already (the audio thread exports copies). Null
    // when none is.
    static CAudioVizData* clone(const CAudioVizData& src);

    // Shared records (the caller holds the export slot's data lock).
    void addRef() { ++refCount; }
    // True when this was the last reference (refCount below 2; the caller
    // deletes the record, possibly after leaving the lock); else lowers
    // refCount and returns false.
    bool dropRef() {
        if (refCount < 2) return true;
        --refCount;
        return false;
    }
    // dropRef, deleting the record at the last reference. Null does nothing.
    static void release(CAudioVizData* r) {
        if (r && r->dropRef()) delete r;
    }

    int32_t kind;
    int32_t channel = 0;
    int32_t group = 0;
    int32_t stackIndex = 0;
    double time = 0.0;
    int32_t exportSlot = -1;
    int32_t refCount = 1;
    CAudioVizData* next = nullptr;

protected:
    explicit CAudioVizData(int32_t k) : kind(k) {}
};

class CAudioVizDataMeter : public CAudioVizData {
public:
    CAudioVizDataMeter() : CAudioVizData(kMeter) {}

    [[nodiscard]] CErrorTrace* write(COutputStream& out) const override;
    [[nodiscard]] CErrorTrace* read(CInputStream& in) override;

    double primaryValue = 0.0;
    double secondaryValue = 0.0;
};

class CAudioVizDataInfo : public CAudioVizData {
public:
    CAudioVizDataInfo() : CAudioVizData(kInfo) {}

    [[nodiscard]] CErrorTrace* write(COutputStream& out) const override;
    [[nodiscard]] CErrorTrace* read(CInputStream& in) override;

    CString text;
    int32_t value = 0;
};

class CAudioVizDataSpectrum : public CAudioVizData {
public:
    static constexpr int32_t kInlineValues = 8;

    CAudioVizDataSpectrum() : CAudioVizData(kSpectrum) {}

    [[nodiscard]] CErrorTrace* write(COutputStream& out) const override;
    [[nodiscard]] CErrorTrace* read(CInputStream& in) override;

    // Bins 0 to blockSize / 2.
    CAudioVizArray<double, kInlineValues> values;
    double sampleRate = 0.0;  // Hz
    int32_t blockSize = 0;    // samples
    int32_t spectrumType = 0;
    double typeTime = 0.0;  // seconds
    int32_t window = 0;
};

class CAudioVizDataVScope : public CAudioVizData {
public:
    static constexpr int32_t kInlineCells = 16;
    static constexpr int32_t kInlineGrids = 8;

    CAudioVizDataVScope() : CAudioVizData(kVScope) {}

    [[nodiscard]] CErrorTrace* write(COutputStream& out) const override;
    [[nodiscard]] CErrorTrace* read(CInputStream& in) override;

    // Points grid i at its first cell (offsets of the squared sizes before
    // it). With reset, `cells` first becomes the total of zero cells.
    // Without reset, false when a size is negative or the grids need other
    // than the cells held; the grids are then null.
    bool layoutGrids(bool reset);

    CAudioVizArray<uint32_t, kInlineCells> cells;
    CAudioVizArray<int32_t, kInlineGrids> gridSizes;
    CAudioVizArray<uint32_t*, kInlineGrids> grids;  // derived from gridSizes
};

// Receives the records of a pull's body, in order.
class CAudioVizDataSink {
public:
    virtual ~CAudioVizDataSink() = default;
    // Owns `record` from here; null for a kind that load skips.
    virtual void takeVizData(const CString& slot, CAudioVizData* record) = 0;
};

// Reads the body that a pull writes: the time, then for each slot a record
// count, its name and the framed records, up to a count of 0 or less.
[[nodiscard]] CErrorTrace* readVizDataBody(CInputStream& in, double& time, CAudioVizDataSink& sink);

template <class T, int32_t N>
bool CAudioVizArray<T, N>::setCount(int32_t n, bool realtime) {
    freeBlock();
    count = 0;
    if (n < 0) return false;
    if (n > N) {
        const size_t bytes = sizeof(T) * static_cast<size_t>(n);
        void* block = nullptr;
        if (realtime)
            block = bytes <= kMemPoolMaxBlock ? memPoolTake(bytes) : memCacheTake(bytes);
        else if (bytes <= kMemPoolMaxBlock)
            block = memTryAlloc(bytes);
        else if (memCacheClass(bytes) >= 0)
            block = memCacheAlloc(bytes);
        else
            block = memTryAlloc(bytes);
        if (!block) return false;
        data = static_cast<T*>(block);
    }
    if (n > 0) std::memset(static_cast<void*>(data), 0, sizeof(T) * static_cast<size_t>(n));
    count = n;
    return true;
}

}  // namespace qel

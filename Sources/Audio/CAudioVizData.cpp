/*
 * Stores visualization records, moves them through streams and copies them. A record travels as a
 * frame of kind, body length and body, and each kind puts the common fields before its own. Since
 * the length comes first, writing builds the body in a buffer, and loading can pass over an
 * unknown kind or unused bytes at the end. Loading reads the body through a reader bounded by that
 * length, which lets item counts be checked before memory is taken. A whole stream of named groups
 * is read by repeated loads, with the results handed to a sink.
 */
#include "Audio/CAudioVizData.h"

#include <cstring>

#include "Audio/CAudioParamData.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

// The body of one framed record: reads stop at its length. Its size is what
// the body can still deliver: the length, or less when the stream underneath
// holds less.
class CVizBodyReader : public CPosInputStream {
public:
    // Keeps a reference, so the stream must outlive the reader. Positions count from the start of
    // the body, wherever the stream stands.
    CVizBodyReader(CInputStream& in, int32_t length) : m_in(in), m_length(length) {}

    [[nodiscard]] CErrorTrace* read(void* dest, int32_t count) override {
        // Checked before the stream is touched, so a body that asks for too much fails without
        // eating into the next frame. The position moves only after a successful read.
        if (CErrorTrace* e = checkRest(count)) return e;
        if (CErrorTrace* e = m_in.read(dest, count)) return QEL_PASS(e);
        m_position += count;
        return nullptr;
    }
    [[nodiscard]] CErrorTrace* skip(int32_t count) override {
        // A count of zero or less is a successful no-op here, whereas read refuses a negative
        // count.
        if (count <= 0) return nullptr;
        if (CErrorTrace* e = checkRest(count)) return e;
        if (CErrorTrace* e = m_in.skip(count)) return QEL_PASS(e);
        m_position += count;
        return nullptr;
    }
    [[nodiscard]] CErrorTrace* getPosition(int64_t& pos) override {
        pos = m_position;
        return nullptr;
    }
    [[nodiscard]] CErrorTrace* setPosition(int64_t pos) override {
        // Accepts just the position it already has; the reader moves forward through read and skip
        // alone.
        if (pos == m_position) return nullptr;
        return QEL_ERROR("@qelstr_CAudioVizData_setPosition_NoSeek A record body cannot be repositioned.");
    }
    [[nodiscard]] CErrorTrace* getSize(int64_t& size) override {
        size = m_length;
        int64_t left = 0;
        // With length 100, position 20 and 50 bytes left underneath, the size becomes 70. If the
        // stream cannot tell, the stated length stands.
        if (streamBytesLeft(m_in, left) && m_position + left < size) size = m_position + left;
        return nullptr;
    }

    int32_t rest() const { return m_length - m_position; }

private:
    CErrorTrace* checkRest(int32_t count) const {
        // Compares with the remaining bytes instead of adding count to the position, since that
        // sum could overflow for a large count.
        if (count >= 0 && count <= m_length - m_position) return nullptr;
        return QEL_ERROR("@qelstr_CAudioVizData_read_BodyEnd Record body too short (pos %1, count %2, length %3).",
                         CString::fromInt(m_position), CString::fromInt(count), CString::fromInt(m_length));
    }

    CInputStream& m_in;
    int32_t m_length;
    int32_t m_position = 0;
};

// Refuses a count of items that, with tailBytes more, do not fit the bytes
// left in the stream (or 32 bits when the stream does not know).
CErrorTrace* checkCount(CInputStream& in, int32_t count, int32_t itemBytes, int32_t tailBytes) {
    int64_t left = INT32_MAX;
    // The cap also protects the callers: a count that passes has count * itemBytes within 32 bits,
    // so their plain int32 products cannot overflow.
    if (!streamBytesLeft(in, left) || left > INT32_MAX) left = INT32_MAX;
    // With 8-byte items, 28 tail bytes and 100 bytes left, 9 items need exactly 100 and pass,
    // while 10 need 108 and are refused.
    if (count >= 0 && static_cast<int64_t>(count) * itemBytes + tailBytes <= left) return nullptr;
    return QEL_ERROR("@qelstr_CAudioVizData_read_CountError Count %1 does not fit the %2 bytes left in the record.",
                     CString::fromInt(count), CString::fromInt64(left));
}

CErrorTrace* noMemory(int32_t count) {
    return QEL_ERROR("@qelstr_CAudioVizData_read_MemoryError Not enough memory for %1 items.", CString::fromInt(count));
}

// count items of itemBytes each, in writes of at most 1 MiB.
CErrorTrace* writeItems(COutputStream& out, const void* data, int32_t count, int32_t itemBytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // 64 bits, because count times itemBytes can exceed an int32. For 300000 items of 8 bytes the
    // writes are 1048576, 1048576 and 302848 bytes; a count of 0 writes nothing.
    int64_t left = static_cast<int64_t>(count) * itemBytes;
    while (left > 0) {
        const int32_t n = left < (1 << 20) ? static_cast<int32_t>(left) : (1 << 20);
        if (CErrorTrace* e = out.write(p, n)) return e;
        p += n;
        left -= n;
    }
    return nullptr;
}

// Returns null for a kind without a class here, which load treats as a frame to skip, not as an
// error.
CAudioVizData* createKind(int32_t kind) {
    switch (kind) {
        case CAudioVizData::kMeter:
            return new CAudioVizDataMeter();
        case CAudioVizData::kInfo:
            return new CAudioVizDataInfo();
        case CAudioVizData::kSpectrum:
            return new CAudioVizDataSpectrum();
        case CAudioVizData::kVScope:
            return new CAudioVizDataVScope();
        default:
            return nullptr;
    }
}

}  // namespace

// --- memory

void* CAudioVizData::operator new(size_t n) {
    // Three sources are tried in turn, and the general allocator comes last. The caller is not
    // told which one served it.
    if (void* block = memCacheTake(n)) return block;
    if (void* block = memCacheAlloc(n)) return block;
    return memAlloc(n);
}

void CAudioVizData::operator delete(void* p) noexcept {
    if (!p) return;
    // The block itself is asked where it came from, because cached and general memory go back by
    // different ways.
    if (memIsCacheBlock(p))
        memCacheGive(p);
    else
        memFree(p);
}

// Every kind fits the block tryCreate takes.
static_assert(sizeof(CAudioVizDataSpectrum) <= CAudioVizData::kRecordBlock &&
                  sizeof(CAudioVizDataVScope) <= CAudioVizData::kRecordBlock &&
                  sizeof(CAudioVizDataMeter) <= CAudioVizData::kRecordBlock &&
                  sizeof(CAudioVizDataInfo) <= CAudioVizData::kRecordBlock,
              "every record kind fits one cached block class");

// --- common fields

CErrorTrace* CAudioVizData::write(COutputStream& out) const {
    // This order is the stream format and read must mirror it. The fields take 24 bytes, and after
    // the first error the remaining writes are skipped.
    CErrorTrace* e = out.writeInt32(channel);
    if (!e) e = out.writeInt32(group);
    if (!e) e = out.writeInt32(stackIndex);
    if (!e) e = out.writeDouble(time);
    if (!e) e = out.writeInt32(exportSlot);
    return QEL_PASS(e);
}

CErrorTrace* CAudioVizData::read(CInputStream& in) {
    CErrorTrace* e = in.readInt32(channel);
    if (!e) e = in.readInt32(group);
    if (!e) e = in.readInt32(stackIndex);
    if (!e) e = in.readDouble(time);
    if (!e) e = in.readInt32(exportSlot);
    return QEL_PASS(e);
}

// Puts kind and body length in front of the body. A meter record has 24 common bytes and two
// doubles, so it writes its kind, the length 40 and then 40 bytes.
CErrorTrace* CAudioVizData::writeFramed(COutputStream& out) const {
    CWriteSeqBuffer body;
    // Built completely before anything goes out, so an error in the body leaves the output
    // untouched.
    if (CErrorTrace* e = write(body)) return QEL_PASS(e);
    CErrorTrace* e = out.writeInt32(kind);
    if (!e) e = out.writeInt32(body.getSize());
    if (!e) e = body.writeTo(out);
    return QEL_PASS(e);
}

// Reads a time, then groups of a count, a name and that many frames. On an error the records
// already handed over stay with the sink.
CErrorTrace* readVizDataBody(CInputStream& in, double& time, CAudioVizDataSink& sink) {
    if (CErrorTrace* e = in.readDouble(time)) return QEL_PASS(e);
    for (;;) {
        int32_t count = 0;
        if (CErrorTrace* e = in.readInt32(count)) return QEL_PASS(e);
        // A count of zero or less is the regular end of the data.
        if (count <= 0) return nullptr;
        CString name;
        if (CErrorTrace* e = in.readString(name)) return QEL_PASS(e);
        for (int32_t i = 0; i < count; ++i) {
            // Starts as null for each frame, so load has no older record to replace.
            CAudioVizData* record = nullptr;
            if (CErrorTrace* e = CAudioVizData::load(in, record)) return QEL_PASS(e);
            // Nothing here deletes the record, so the sink takes it over. A frame of unknown kind
            // arrives as null, which a sink has to expect.
            sink.takeVizData(name, record);
        }
    }
}

// Reads one frame and replaces the record in slot, which the function owns and deletes. On an
// error slot keeps its old record, because the replacement comes after the last step that can
// fail.
CErrorTrace* CAudioVizData::load(CInputStream& in, CAudioVizData*& slot) {
    int32_t kind = 0;
    int32_t length = 0;
    CErrorTrace* e = in.readInt32(kind);
    if (!e) e = in.readInt32(length);
    if (e) return QEL_PASS(e);
    if (length < 0)
        return QEL_ERROR("@qelstr_CAudioVizData_load_LengthError Invalid record body length %1.",
                         CString::fromInt(length));

    CAudioVizData* record = createKind(kind);
    if (!record) {
        // The length lets the stream move on to the next frame without knowing the layout; slot
        // then becomes null and the call succeeds.
        if ((e = in.skip(length))) return QEL_PASS(e);
        delete slot;
        slot = nullptr;
        return nullptr;
    }
    CVizBodyReader body(in, length);
    e = record->read(body);
    // Bytes of the frame that the body did not use.
    if (!e && body.rest() > 0) e = in.skip(body.rest());
    if (e) {
        // The half-read record is thrown away here; it has not been visible to the caller.
        delete record;
        return QEL_PASS(e);
    }
    delete slot;
    slot = record;
    return nullptr;
}

// Makes an independent copy with tryCreate and returns null when memory runs out, deleting what
// was begun. The caller owns the result.
CAudioVizData* CAudioVizData::clone(const CAudioVizData& src) {
    CAudioVizData* copy = nullptr;
    switch (src.kind) {
        case kMeter:
            // Both the kind field and the real type must agree. If they do not, copy stays null
            // and the fallback below copies the common fields alone.
            if (auto* s = dynamic_cast<const CAudioVizDataMeter*>(&src)) {
                auto* d = tryCreate<CAudioVizDataMeter>();
                if (!d) return nullptr;
                d->primaryValue = s->primaryValue;
                d->secondaryValue = s->secondaryValue;
                copy = d;
            }
            break;
        case kInfo:
            if (auto* s = dynamic_cast<const CAudioVizDataInfo*>(&src)) {
                auto* d = tryCreate<CAudioVizDataInfo>();
                if (!d) return nullptr;
                d->text = s->text;
                d->value = s->value;
                copy = d;
            }
            break;
        case kSpectrum:
            if (auto* s = dynamic_cast<const CAudioVizDataSpectrum*>(&src)) {
                auto* d = tryCreate<CAudioVizDataSpectrum>();
                if (!d || !d->values.setCount(s->values.count, true)) {
                    // Reached also when d itself is null, which delete accepts.
                    delete d;
                    return nullptr;
                }
                // An empty array may have a null data pointer, which memcpy must not be given even
                // for zero bytes.
                if (s->values.count > 0)
                    std::memcpy(d->values.data, s->values.data, sizeof(double) * static_cast<size_t>(s->values.count));
                d->sampleRate = s->sampleRate;
                d->blockSize = s->blockSize;
                d->spectrumType = s->spectrumType;
                d->typeTime = s->typeTime;
                d->window = s->window;
                copy = d;
            }
            break;
        case kVScope:
            if (auto* s = dynamic_cast<const CAudioVizDataVScope*>(&src)) {
                auto* d = tryCreate<CAudioVizDataVScope>();
                if (!d || !d->cells.setCount(s->cells.count, true) ||
                    !d->gridSizes.setCount(s->gridSizes.count, true)) {
                    delete d;
                    return nullptr;
                }
                if (s->cells.count > 0)
                    std::memcpy(d->cells.data, s->cells.data, sizeof(uint32_t) * static_cast<size_t>(s->cells.count));
                if (s->gridSizes.count > 0)
                    std::memcpy(d->gridSizes.data, s->gridSizes.data,
                                sizeof(int32_t) * static_cast<size_t>(s->gridSizes.count));
                // The grids are pointers into cells, so they are laid out anew over the copy's own
                // cells; copied pointers would lead into the source record.
                d->layoutGrids(false);
                copy = d;
            }
            break;
        default:
            break;
    }
    // Reached for a kind not handled above or a mismatched type; a failed allocation of a known
    // kind has already returned.
    if (!copy) copy = tryCreate<CAudioVizData>();
    if (!copy) return nullptr;
    copy->channel = src.channel;
    copy->group = src.group;
    copy->stackIndex = src.stackIndex;
    copy->time = src.time;
    copy->exportSlot = src.exportSlot;
    return copy;
}

// --- meter

CErrorTrace* CAudioVizDataMeter::write(COutputStream& out) const {
    // The common part goes first, as read starts with it too; a field added to one side has to be
    // added at the same place in the other.
    CErrorTrace* e = CAudioVizData::write(out);
    if (!e) e = out.writeDouble(primaryValue);
    if (!e) e = out.writeDouble(secondaryValue);
    return QEL_PASS(e);
}

CErrorTrace* CAudioVizDataMeter::read(CInputStream& in) {
    CErrorTrace* e = CAudioVizData::read(in);
    if (!e) e = in.readDouble(primaryValue);
    if (!e) e = in.readDouble(secondaryValue);
    return QEL_PASS(e);
}

// --- information

CErrorTrace* CAudioVizDataInfo::write(COutputStream& out) const {
    CErrorTrace* e = CAudioVizData::write(out);
    if (!e) e = out.writeString(text);
    if (!e) e = out.writeInt32(value);
    return QEL_PASS(e);
}

CErrorTrace* CAudioVizDataInfo::read(CInputStream& in) {
    CErrorTrace* e = CAudioVizData::read(in);
    // The text has a variable length, so value can be found only after it has been read.
    if (!e) e = in.readString(text);
    if (!e) e = in.readInt32(value);
    return QEL_PASS(e);
}

// --- spectrum

CErrorTrace* CAudioVizDataSpectrum::write(COutputStream& out) const {
    CErrorTrace* e = CAudioVizData::write(out);
    // The count precedes the values so that read can size its array; the five fixed fields follow
    // and make up the tail counted there.
    if (!e) e = out.writeInt32(values.count);
    if (!e) e = writeItems(out, values.data, values.count, 8);
    if (!e) e = out.writeDouble(sampleRate);
    if (!e) e = out.writeInt32(blockSize);
    if (!e) e = out.writeInt32(spectrumType);
    if (!e) e = out.writeDouble(typeTime);
    if (!e) e = out.writeInt32(window);
    return QEL_PASS(e);
}

CErrorTrace* CAudioVizDataSpectrum::read(CInputStream& in) {
    // Fields after the values: sampleRate, blockSize, spectrumType, typeTime, window.
    constexpr int32_t kTailBytes = 8 + 4 + 4 + 8 + 4;
    int32_t count = 0;
    CErrorTrace* e = CAudioVizData::read(in);
    if (!e) e = in.readInt32(count);
    // Reserves the 28 tail bytes as well. With 52 bytes left, 3 values fit exactly (24 + 28), and
    // a count of 4 is refused before any memory is asked for.
    if (!e) e = checkCount(in, count, 8, kTailBytes);
    if (!e && !values.setCount(count)) e = noMemory(count);
    // The product stays within 32 bits because checkCount has already limited it.
    if (!e) e = in.read(values.data, count * 8);
    if (!e) e = in.readDouble(sampleRate);
    if (!e) e = in.readInt32(blockSize);
    if (!e) e = in.readInt32(spectrumType);
    if (!e) e = in.readDouble(typeTime);
    if (!e) e = in.readInt32(window);
    return QEL_PASS(e);
}

// --- vector scope

CErrorTrace* CAudioVizDataVScope::write(COutputStream& out) const {
    CErrorTrace* e = CAudioVizData::write(out);
    if (!e) e = out.writeInt32(cells.count);
    if (!e) e = writeItems(out, cells.data, cells.count, 4);
    if (!e) e = out.writeInt32(gridSizes.count);
    if (!e) e = writeItems(out, gridSizes.data, gridSizes.count, 4);
    return QEL_PASS(e);
}

CErrorTrace* CAudioVizDataVScope::read(CInputStream& in) {
    int32_t cellCount = 0;
    int32_t gridCount = 0;
    // Resizing cells can move the memory that old grid pointers refer to. Clearing them first
    // means that a read which fails on the way leaves no stale pointers.
    grids.setCount(0);
    CErrorTrace* e = CAudioVizData::read(in);
    if (!e) e = in.readInt32(cellCount);
    // The 4 tail bytes are the grid count that must still follow the cells; after the grid sizes
    // nothing more is needed.
    if (!e) e = checkCount(in, cellCount, 4, 4);
    if (!e && !cells.setCount(cellCount)) e = noMemory(cellCount);
    if (!e) e = in.read(cells.data, cellCount * 4);
    if (!e) e = in.readInt32(gridCount);
    if (!e) e = checkCount(in, gridCount, 4, 0);
    if (!e && !gridSizes.setCount(gridCount)) e = noMemory(gridCount);
    if (!e) e = in.read(gridSizes.data, gridCount * 4);
    if (e) return QEL_PASS(e);
    // The cells came from the stream, so they are not resized: sizes that do not add up to exactly
    // cellCount make the record invalid.
    if (!layoutGrids(false))
        return QEL_ERROR("@qelstr_CAudioVizData_read_GridError Grid sizes do not match the %1 cells of the record.",
                         CString::fromInt(cellCount));
    return nullptr;
}

// Splits cells into consecutive square grids of gridSizes[i] by gridSizes[i]. With reset, cells is
// resized to the sum; without it, cells must already have that count. After false the entries of
// grids must not be relied on.
bool CAudioVizDataVScope::layoutGrids(bool reset) {
    if (!grids.setCount(gridSizes.count)) return false;
    int64_t total = 0;
    for (int32_t i = 0; i < gridSizes.count; ++i) {
        const int64_t s = gridSizes[i];
        if (s < 0) return false;
        total += s * s;
        // Tested after each grid, so the 64-bit sum cannot overflow and the total fits the int32
        // count of cells. Sizes 2 and 3 give 4 + 9 = 13.
        if (total > INT32_MAX) return false;
    }
    if (reset) {
        if (!cells.setCount(static_cast<int32_t>(total))) return false;
    } else if (total != cells.count) {
        return false;
    }
    // Pointers are set last, as resizing cells above may have moved its data. For sizes 2 and 3
    // the grids start at cells 0 and 4.
    int64_t offset = 0;
    for (int32_t i = 0; i < gridSizes.count; ++i) {
        grids[i] = cells.data + offset;
        offset += static_cast<int64_t>(gridSizes[i]) * gridSizes[i];
    }
    return true;
}

}  // namespace qel

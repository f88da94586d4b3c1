/*
 * Builds the composite records of a stream (counted strings, counted data items, fixed-width
 * numbers) out of one virtual read and one virtual write, so a concrete stream has to supply
 * little more than those. Counts found in the input are checked against a limit before memory is
 * taken for them. Text is encoded to UTF-8 in a small stack stage and passed on in pieces. The
 * first error ends an operation and is returned; bytes already moved are not taken back.
 */
#include "Core/CStream.h"

#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CTextDecoder.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

namespace {

constexpr int32_t kSkipScratchBytes = 32768;
constexpr int32_t kTextStageBytes = 512;

}  // namespace

// --- CInputStream

const uint8_t* CInputStream::getDirectData() { return nullptr; }

// Skipping 70000 bytes reads 32768, 32768 and then 4464 into the same scratch block. A failure
// part way leaves the stream moved by the pieces already read.
CErrorTrace* CInputStream::skip(int32_t count) {
    if (count <= 0) return nullptr;
    CByteBuffer scratch(count < kSkipScratchBytes ? count : kSkipScratchBytes);
    while (count > 0) {
        const int32_t n = count < scratch.size() ? count : scratch.size();
        if (CErrorTrace* e = read(scratch.data(), n)) return QEL_PASS(e);
        count -= n;
    }
    return nullptr;
}

// A full read either delivers everything or fails, so on success `count` is already right as
// passed in.
CErrorTrace* CInputStream::readAvailable(void* dest, int32_t& count) {
    CErrorTrace* e = read(dest, count);
    return QEL_PASS(e);
}

CErrorTrace* CInputStream::readString(CString& out) {
    // Cleared before the first read, so that each failure below leaves an empty string.
    out.assign("", 0);
    int32_t count = 0;
    if (CErrorTrace* e = read(&count, 4)) return QEL_PASS(e);
    // Checked before the buffer is sized, so a damaged count cannot ask for a huge block.
    if (count > kStreamStringMaxBytes)
        return QEL_ERROR("@qelstr_CInputStream_readString_StringDataTooLong String length %1 too long in readString().",
                         CString::fromInt(count));
    // The count is signed: zero and negative values both give the empty string, with only the four
    // count bytes consumed.
    if (count <= 0) return nullptr;

    CByteBuffer bytes(count);
    if (CErrorTrace* e = read(bytes.data(), count)) return QEL_PASS(e);

    // Plain ASCII (up to a zero, which ends the text) is taken as it stands.
    const uint8_t* b = bytes.data();
    int32_t ascii = 0;
    while (ascii < count && b[ascii] != 0 && b[ascii] < 0x80) ++ascii;
    // The five bytes "ab", 0, "cd" give "ab". The stream still stands after all five, since the
    // whole count was read above.
    if (ascii == count || b[ascii] == 0) {
        out.assign(reinterpret_cast<const char*>(b), ascii);
        return nullptr;
    }
    // Malformed bytes give U+FFFD, never a code point writeString would drop.
    CTextCursor cursor;
    // Decoding starts again from the first byte, as nothing has been put into `out` yet. A code of
    // 0 ends the loop.
    cursor.next = bytes.data();
    cursor.left = count;
    for (uint32_t code = textDecodeUTF8(cursor); code != 0; code = textDecodeUTF8(cursor)) out.appendCode(code);
    return nullptr;
}

CErrorTrace* CInputStream::readFixedString(int32_t count, CString& out) {
    out.assign("", 0);
    if (count <= 0) return nullptr;
    CByteBuffer bytes(count);
    if (CErrorTrace* e = read(bytes.data(), count)) return QEL_PASS(e);
    const void* zero = std::memchr(bytes.data(), 0, static_cast<size_t>(count));
    // Without a 0 byte the whole field is text. Either way all `count` bytes are consumed, which
    // keeps the fields that follow aligned.
    const int32_t n = zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - bytes.data()) : count;
    out.assign(reinterpret_cast<const char*>(bytes.data()), n);
    return nullptr;
}

namespace {

// The bytes a data item may still take: what is left of a positioned stream
// (at most a 32-bit count), else the largest record size.
CErrorTrace* dataItemRoom(CInputStream* stream, int64_t& left) {
    left = kCompressedDataMaxBytes;
    // The position interface is a separate base, so it has to be looked for at run time. A stream
    // without it keeps the fixed limit set above.
    if (CPosStream* pos = dynamic_cast<CPosStream*>(stream)) {
        int64_t at = 0, size = 0;
        CErrorTrace* e = pos->getPosition(at);
        if (!e) e = pos->getSize(size);
        if (e) return QEL_PASS(e);
        // At position 40 of 100 bytes, 60 are left. The cap at INT32_MAX lets callers cast an
        // accepted count to int32_t without loss.
        left = size - at < INT32_MAX ? size - at : INT32_MAX;
    }
    return nullptr;
}

}  // namespace

CErrorTrace* CInputStream::readDataItem(CByteBuffer& data) {
    data.resize(0);
    uint32_t count = 0;
    if (CErrorTrace* e = read(&count, 4)) return QEL_PASS(e);
    int64_t left = 0;
    // Measured after the count has been read, so its own four bytes are not part of the room.
    if (CErrorTrace* e = dataItemRoom(this, left)) return QEL_PASS(e);
    // Compared in 64 bits: a count of 0xFFFFFFFF stays 4294967295 and is refused, where a 32-bit
    // signed cast would make it -1.
    if (static_cast<int64_t>(count) > left)
        return QEL_ERROR("@qelstr_CInputStream_readDataItem_TooLong Data item length %1 exceeds the %2 bytes left.",
                         CString::fromInt64(count), CString::fromInt64(left));
    // A size within the limit may still not be available, which is reported as an error of its
    // own.
    if (!data.tryResize(static_cast<int32_t>(count)))
        return QEL_ERROR("@qelstr_CInputStream_readDataItem_OutOfMemory Not enough memory for a data item of %1 bytes.",
                         CString::fromInt64(count));
    // An empty item needs no further read. If the read fails, `data` keeps its new size, so its
    // content must not be used.
    CErrorTrace* e = count ? read(data.data(), static_cast<int32_t>(count)) : nullptr;
    return QEL_PASS(e);
}

CErrorTrace* CInputStream::skipDataItem() {
    uint32_t count = 0;
    if (CErrorTrace* e = read(&count, 4)) return QEL_PASS(e);
    int64_t left = 0;
    if (CErrorTrace* e = dataItemRoom(this, left)) return QEL_PASS(e);
    if (static_cast<int64_t>(count) > left)
        return QEL_ERROR("@qelstr_CInputStream_skipDataItem_TooLong Data item length %1 exceeds the %2 bytes left.",
                         CString::fromInt64(count), CString::fromInt64(left));
    CErrorTrace* e = skip(static_cast<int32_t>(count));
    return QEL_PASS(e);
}

// The fixed-width readers fill the variable's own bytes, which works because memory and stream
// share the little-endian order: bytes 34 12 (hex) give 0x1234. The value is meaningful only when
// no error is returned.
CErrorTrace* CInputStream::readInt16(int16_t& v) {
    CErrorTrace* e = read(&v, 2);
    return QEL_PASS(e);
}
CErrorTrace* CInputStream::readUInt16(uint16_t& v) {
    CErrorTrace* e = read(&v, 2);
    return QEL_PASS(e);
}
CErrorTrace* CInputStream::readInt32(int32_t& v) {
    CErrorTrace* e = read(&v, 4);
    return QEL_PASS(e);
}
CErrorTrace* CInputStream::readUInt32(uint32_t& v) {
    CErrorTrace* e = read(&v, 4);
    return QEL_PASS(e);
}
CErrorTrace* CInputStream::readInt64(int64_t& v) {
    CErrorTrace* e = read(&v, 8);
    return QEL_PASS(e);
}
CErrorTrace* CInputStream::readUInt64(uint64_t& v) {
    CErrorTrace* e = read(&v, 8);
    return QEL_PASS(e);
}
CErrorTrace* CInputStream::readDouble(double& v) {
    CErrorTrace* e = read(&v, 8);
    return QEL_PASS(e);
}
CErrorTrace* CInputStream::readTag(uint32_t& tag) {
    CErrorTrace* e = read(&tag, 4);
    return QEL_PASS(e);
}

// --- COutputStream

CErrorTrace* COutputStream::writeText(const char* text, bool withNul) {
    uint8_t stage[kTextStageBytes + 1];  // one more for the closing 0 byte
    int32_t used = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        // Flushes when the next character might not fit. With 511 bytes used, an ASCII byte still
        // goes in, but a character of 0x80 or above needs two and forces a write first. `used`
        // thus never exceeds 512, which leaves the extra byte free for the closing 0.
        if (used == kTextStageBytes || (*p >= 0x80 && used > kTextStageBytes - 2)) {
            if (CErrorTrace* e = write(stage, used)) return QEL_PASS(e);
            used = 0;
        }
        used += utf8EncodeLatin1(*p, stage + used);
    }
    if (withNul) stage[used++] = 0;
    // Empty text without the 0 byte makes no call to write.
    return used > 0 ? write(stage, used) : nullptr;
}

CErrorTrace* COutputStream::writeTextWide(const uint32_t* text, bool withNul) {
    uint8_t stage[kTextStageBytes + 1];
    int32_t used = 0;
    for (const uint32_t* p = text; *p; ++p) {
        uint8_t bytes[4];
        const int32_t n = utf8EncodeCode(*p, bytes);
        if (n == 0) continue;
        // Any multi-byte code is given room for four bytes, whatever its real length: at 509 used,
        // a two-byte code flushes too. ASCII may fill the stage to its last byte.
        if (used == kTextStageBytes || (n > 1 && used > kTextStageBytes - 4)) {
            if (CErrorTrace* e = write(stage, used)) return QEL_PASS(e);
            used = 0;
        }
        std::memcpy(stage + used, bytes, static_cast<size_t>(n));
        used += n;
    }
    if (withNul) stage[used++] = 0;
    return used > 0 ? write(stage, used) : nullptr;
}

CErrorTrace* COutputStream::writeString(const CString& s) {
    CWriteSeqBuffer text;
    // Encoded in full first, because the count comes before the text and counts encoded bytes: one
    // Latin-1 character of 0xE9 is stored with count 2. It also lets the limit be tested before
    // the stream is touched.
    CErrorTrace* e = s.isWide() ? text.writeTextWide(s.c32(), false) : text.writeText(s.c8(), false);
    if (e) return QEL_PASS(e);
    // Longer strings could be written but never read back.
    if (text.getSize() > kStreamStringMaxBytes)
        return QEL_ERROR(
            "@qelstr_COutputStream_writeString_StringDataTooLong String length %1 too long in writeString().",
            CString::fromInt(text.getSize()));
    e = writeInt32(text.getSize());
    if (!e) e = text.writeTo(*this);
    return QEL_PASS(e);
}

// An empty item is just four zero bytes, which readDataItem turns back into an empty buffer.
CErrorTrace* COutputStream::writeDataItem(const CByteBuffer& data) {
    if (CErrorTrace* e = writeUInt32(static_cast<uint32_t>(data.size()))) return QEL_PASS(e);
    CErrorTrace* e = data.size() ? write(data.data(), data.size()) : nullptr;
    return QEL_PASS(e);
}

// The fixed-width writers mirror the readers: the variable's bytes go out as they lie in memory,
// so each width must match its reader.
CErrorTrace* COutputStream::writeInt16(int16_t v) {
    CErrorTrace* e = write(&v, 2);
    return QEL_PASS(e);
}
CErrorTrace* COutputStream::writeUInt16(uint16_t v) {
    CErrorTrace* e = write(&v, 2);
    return QEL_PASS(e);
}
CErrorTrace* COutputStream::writeInt32(int32_t v) {
    CErrorTrace* e = write(&v, 4);
    return QEL_PASS(e);
}
CErrorTrace* COutputStream::writeUInt32(uint32_t v) {
    CErrorTrace* e = write(&v, 4);
    return QEL_PASS(e);
}
CErrorTrace* COutputStream::writeInt64(int64_t v) {
    CErrorTrace* e = write(&v, 8);
    return QEL_PASS(e);
}
CErrorTrace* COutputStream::writeUInt64(uint64_t v) {
    CErrorTrace* e = write(&v, 8);
    return QEL_PASS(e);
}
// The bit pattern is stored, not a decimal form, so a value such as -0.0 comes back unchanged.
CErrorTrace* COutputStream::writeDouble(double v) {
    CErrorTrace* e = write(&v, 8);
    return QEL_PASS(e);
}
// The first character sits in the lowest byte, so a tag's characters appear in the stream in
// reading order.
CErrorTrace* COutputStream::writeTag(uint32_t tag) {
    CErrorTrace* e = write(&tag, 4);
    return QEL_PASS(e);
}

// --- CPosStream

CErrorTrace* CPosStream::getPositionInt(int32_t& pos) {
    int64_t p = 0;
    if (CErrorTrace* e = getPosition(p)) return QEL_PASS(e);
    // 2147483647 passes and 2147483648 is refused. `pos` is assigned only after this test, so an
    // error leaves the caller's value alone.
    if (p < 0 || p > INT32_MAX)
        return QEL_ERROR("@qelstr_CPosStream_getPositionInt_Greater2GB The size of the stream is above allowed 2 GB.");
    pos = static_cast<int32_t>(p);
    return nullptr;
}

CErrorTrace* CPosStream::getSizeInt(int32_t& size) {
    int64_t s = 0;
    if (CErrorTrace* e = getSize(s)) return QEL_PASS(e);
    // Same range and same rule as for the position: `size` changes only on success.
    if (s < 0 || s > INT32_MAX)
        return QEL_ERROR("@qelstr_CPosStream_getSizeInt_Greater2GB The size of the stream is above allowed 2 GB.");
    size = static_cast<int32_t>(s);
    return nullptr;
}

}  // namespace qel

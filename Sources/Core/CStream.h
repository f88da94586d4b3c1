// Byte stream interfaces and the primitive encodings of every stored or
// exchanged record: little-endian integers and doubles, four-character tags
// and strings (32-bit byte count, then UTF-8). No stream takes a lock; each
// belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Core/CString.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stream encodings are stored as in memory");

namespace qel {

class CByteBuffer;

// Tag value of four characters, the first one in the lowest byte ("aprs" is 0x73727061).
constexpr uint32_t makeTag(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Longest string byte count that readString accepts and writeString writes.
constexpr int32_t kStreamStringMaxBytes = 61440;
// Largest record in a compressed data block (raw size), written or read.
constexpr uint32_t kCompressedDataMaxBytes = 256u << 20;
// Most bytes a deflate stream inflates to per byte it holds.
constexpr uint32_t kDeflateMaxRatio = 1032;

// Most bytes a zlib-form block of rawBytes takes as written (header included).
uint64_t compressedDataMaxBlockBytes(uint32_t rawBytes);

class CInputStream {
public:
    virtual ~CInputStream() = default;

    // The unread bytes at the current position when they live in memory that
    // outlasts the stream; null otherwise. Does not move.
    virtual const uint8_t* getDirectData();
    // Moves past count bytes (count <= 0 does nothing); by default reads them
    // into a scratch block in pieces of at most kSkipScratchBytes.
    [[nodiscard]] virtual CErrorTrace* skip(int32_t count);
    // Delivers exactly count bytes, or fails.
    [[nodiscard]] virtual CErrorTrace* read(void* dest, int32_t count) = 0;
    // Delivers at most count bytes and sets count to the number delivered; few
    // or none is success. By default a read of the whole count.
    [[nodiscard]] virtual CErrorTrace* readAvailable(void* dest, int32_t& count);

    // One string: on failure the string stays empty. Malformed UTF-8 decodes
    // to U+FFFD as in the text decoders (CTextDecoder.h).
    [[nodiscard]] CErrorTrace* readString(CString& out);
    // count bytes as 8-bit text, cut at the first 0 byte (no UTF-8 decoding).
    [[nodiscard]] CErrorTrace* readFixedString(int32_t count, CString& out);
    // One zlib-form compressed data block whose tag must be `tag`; a block
    // that inflates to more than `maxBytes`, or (in a positioned stream) to
    // more than the bytes left can inflate to, is refused before anything is
    // allocated.
    [[nodiscard]] CErrorTrace* readCompressedData(CByteBuffer& data, uint32_t tag,
                                                  uint32_t maxBytes = kCompressedDataMaxBytes);
    // One LZ4-form block; consumes exactly the block's bytes.
    [[nodiscard]] CErrorTrace* readCompressedDataLZ4(CByteBuffer& data, uint32_t tag);
    // One data item (u32 byte count, then the bytes) into `data`; a count
    // beyond the bytes left in a positioned stream is refused before any
    // allocation.
    [[nodiscard]] CErrorTrace* readDataItem(CByteBuffer& data);
    // Moves past one data item; its count is refused as in readDataItem
    // before anything is skipped.
    [[nodiscard]] CErrorTrace* skipDataItem();

    [[nodiscard]] CErrorTrace* readInt16(int16_t& v);
    [[nodiscard]] CErrorTrace* readUInt16(uint16_t& v);
    [[nodiscard]] CErrorTrace* readInt32(int32_t& v);
    [[nodiscard]] CErrorTrace* readUInt32(uint32_t& v);
    [[nodiscard]] CErrorTrace* readInt64(int64_t& v);
    [[nodiscard]] CErrorTrace* readUInt64(uint64_t& v);
    [[nodiscard]] CErrorTrace* readDouble(double& v);
    [[nodiscard]] CErrorTrace* readTag(uint32_t& tag);
};

class COutputStream {
public:
    virtual ~COutputStream() = default;

    // Takes all count bytes, or fails.
    [[nodiscard]] virtual CErrorTrace* write(const void* src, int32_t count) = 0;
    // NUL-terminated Latin-1 text as UTF-8; with withNul also one 0 byte. By
    // default staged in pieces of kTextStageBytes and passed on with write.
    [[nodiscard]] virtual CErrorTrace* writeText(const char* text, bool withNul);
    // NUL-terminated 32-bit code points as UTF-8; surrogates and values above
    // U+10FFFF produce nothing.
    [[nodiscard]] virtual CErrorTrace* writeTextWide(const uint32_t* text, bool withNul);

    // One string: 32-bit byte count, then the UTF-8 bytes; more than
    // kStreamStringMaxBytes bytes fail and nothing is written.
    [[nodiscard]] CErrorTrace* writeString(const CString& s);
    // One zlib-form compressed data block (level kZlibLevel).
    [[nodiscard]] CErrorTrace* writeCompressedData(const CByteBuffer& data, uint32_t tag);
    // One LZ4-form block (high compression, level kLz4Level).
    [[nodiscard]] CErrorTrace* writeCompressedDataLZ4(const CByteBuffer& data, uint32_t tag);
    // One data item: u32 byte count, then the bytes.
    [[nodiscard]] CErrorTrace* writeDataItem(const CByteBuffer& data);

    [[nodiscard]] CErrorTrace* writeInt16(int16_t v);
    [[nodiscard]] CErrorTrace* writeUInt16(uint16_t v);
    [[nodiscard]] CErrorTrace* writeInt32(int32_t v);
    [[nodiscard]] CErrorTrace* writeUInt32(uint32_t v);
    [[nodiscard]] CErrorTrace* writeInt64(int64_t v);
    [[nodiscard]] CErrorTrace* writeUInt64(uint64_t v);
    [[nodiscard]] CErrorTrace* writeDouble(double v);
    [[nodiscard]] CErrorTrace* writeTag(uint32_t tag);
};

// Position and size of a stream, as signed 64-bit byte counts.
class CPosStream {
public:
    virtual ~CPosStream() = default;

    [[nodiscard]] virtual CErrorTrace* getPosition(int64_t& pos) = 0;
    [[nodiscard]] virtual CErrorTrace* setPosition(int64_t pos) = 0;
    [[nodiscard]] virtual CErrorTrace* getSize(int64_t& size) = 0;

    // As getPosition and getSize, refused outside 0..2,147,483,647.
    [[nodiscard]] CErrorTrace* getPositionInt(int32_t& pos);
    [[nodiscard]] CErrorTrace* getSizeInt(int32_t& size);
};

// CPosStream is a shared base so that a class that also derives from another
// carrier of CPosStream (the file base) holds one position interface.
class CPosInputStream : public CInputStream, public virtual CPosStream {};
class CPosOutputStream : public COutputStream, public virtual CPosStream {};

// UTF-8 encoders shared by the text writers. Each writes at most 2 (8-bit) or
// 4 (32-bit) bytes to `out` and returns the count (0 for a skipped code point).
inline int32_t utf8EncodeLatin1(uint8_t c, uint8_t* out) {
    if (c < 0x80) {
        out[0] = c;
        return 1;
    }
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
}

inline int32_t utf8EncodeCode(uint32_t c, uint8_t* out) {
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return 0;
        out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF) return 0;
    out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace qel

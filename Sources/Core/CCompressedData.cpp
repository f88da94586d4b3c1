// Tagged compressed data blocks: zlib form (tag, raw size, Adler-32 of the
// size, zlib stream) and LZ4 form (tag, raw size, compressed size, Adler-32 of
// both sizes, raw LZ4 block).
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CStream.h"
#include "Core/CZipStream.h"

namespace qel {

namespace {

// The levels shape only what is written; reading needs neither. 12 is the highest level of LZ4's
// HC compressor.
constexpr int kZlibLevel = 5;
constexpr int kLz4Level = 12;

// adler32 starts from 1, the standard initial value. For a raw size of 100, held as bytes 100, 0,
// 0, 0, the low half is 1 + 100 = 101 and the high half adds 101 four times to 404, giving 404 *
// 65536 + 101 = 26476645.
uint32_t headerCheck(const uint8_t* bytes, uInt count) { return static_cast<uint32_t>(adler32(1, bytes, count)); }

CString signedText(uint32_t v) { return CString::fromInt(static_cast<int32_t>(v)); }

[[nodiscard]] CErrorTrace* tooLarge(int32_t size) {
    return QEL_ERROR(
        "@qelstr_COutputStream_writeCompressedData_DataTooLarge Data of %1 bytes too large for a compressed data "
        "block.",
        CString::fromInt(size));
}

// The bytes left in a positioned stream; -1 for any other stream.
[[nodiscard]] CErrorTrace* bytesLeft(CInputStream& in, int64_t& left) {
    left = -1;
    CPosStream* pos = dynamic_cast<CPosStream*>(&in);
    if (!pos) return nullptr;
    int64_t at = 0;
    int64_t size = 0;
    if (CErrorTrace* e = pos->getPosition(at)) return QEL_PASS(e);
    if (CErrorTrace* e = pos->getSize(size)) return QEL_PASS(e);
    left = size > at ? size - at : 0;
    return nullptr;
}

}  // namespace

// Bound for the zlib form: 12 header bytes, four each for tag, raw size and check, plus zlib's
// worst case. The LZ4 form has a further size field and so a 16-byte header, which this does not
// cover.
uint64_t compressedDataMaxBlockBytes(uint32_t rawBytes) { return 12 + compressBound(rawBytes); }

CErrorTrace* COutputStream::writeCompressedData(const CByteBuffer& data, uint32_t tag) {
    // Refused here because the reader refuses it: the block could never be loaded.
    if (static_cast<uint32_t>(data.size()) > kCompressedDataMaxBytes) return tooLarge(data.size());
    if (CErrorTrace* e = writeTag(tag)) return QEL_PASS(e);
    const uint32_t raw = static_cast<uint32_t>(data.size());
    if (CErrorTrace* e = writeUInt32(raw)) return QEL_PASS(e);
    uint8_t sizeBytes[4];
    // The check covers the size in its memory byte order. The reader takes the same four bytes
    // back with a plain read and copies them into an integer, so writeUInt32 has to emit them in
    // that order too.
    std::memcpy(sizeBytes, &raw, 4);
    if (CErrorTrace* e = writeUInt32(headerCheck(sizeBytes, 4))) return QEL_PASS(e);

    COutputZipStream zip;
    CErrorTrace* e = zip.open(this, kZlibLevel);
    if (!e) e = zip.write(data.data(), data.size());
    if (e) {
        // The first error is the one reported; the close only releases zlib.
        errorTraceFree(zip.close());
        return QEL_PASS(e);
    }
    // The close belongs to the write here: its error becomes the result of the block.
    e = zip.close();
    return QEL_PASS(e);
}

CErrorTrace* CInputStream::readCompressedData(CByteBuffer& data, uint32_t tag, uint32_t maxBytes) {
    uint32_t readTagValue = 0;
    if (CErrorTrace* e = readTag(readTagValue)) return QEL_PASS(e);
    if (readTagValue != tag)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when reading compressed data "
            "(expected %1, read %2).",
            signedText(tag), signedText(readTagValue));
    // Read as raw bytes, not as an integer, because the check is computed over them; the size is
    // used only after the check matches.
    uint8_t sizeBytes[4];
    if (CErrorTrace* e = read(sizeBytes, 4)) return QEL_PASS(e);
    uint32_t stored = 0;
    if (CErrorTrace* e = readUInt32(stored)) return QEL_PASS(e);
    const uint32_t computed = headerCheck(sizeBytes, 4);
    if (stored != computed)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when reading compressed data "
            "(expected %1, read %2).",
            signedText(stored), signedText(computed));
    uint32_t raw;
    std::memcpy(&raw, sizeBytes, 4);
    // maxBytes lets a caller set a tighter limit than the format's. The later casts to int32_t
    // need a size that fits in one, so this test must come before them.
    if (raw > kCompressedDataMaxBytes || raw > maxBytes)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedData_InvalidSize Invalid data size encountered when reading compressed "
            "data (%1 bytes).",
            CString::fromInt64(raw));
    int64_t left = 0;
    if (CErrorTrace* e = bytesLeft(*this, left)) return QEL_PASS(e);
    // The header is consumed by now, so left counts the zlib stream and whatever follows it. If
    // even that many bytes at the highest deflate ratio could not yield raw bytes, the size is
    // refused before memory is requested. A negative left means the length is unknown and skips
    // the test.
    if (left >= 0 && static_cast<uint64_t>(left) * kDeflateMaxRatio < raw)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedData_InvalidSize2 Invalid data size encountered when reading "
            "compressed data (%1 bytes from %2).",
            CString::fromInt64(raw), CString::fromInt64(left));

    if (!data.tryResize(static_cast<int32_t>(raw)))
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedData_OutOfMemory Not enough memory for %1 bytes of uncompressed data.",
            CString::fromInt64(raw));
    CInputZipStream zip;
    CErrorTrace* e = zip.open(this);
    // Exactly raw bytes are asked for, then the end of the stream. After an error from here on,
    // data keeps its new size but its contents do not count.
    if (!e) e = zip.read(data.data(), static_cast<int32_t>(raw));
    if (!e) e = zip.readEnd();
    if (e) {
        errorTraceFree(zip.close());
        return QEL_PASS(e);
    }
    e = zip.close();
    return QEL_PASS(e);
}

CErrorTrace* COutputStream::writeCompressedDataLZ4(const CByteBuffer& data, uint32_t tag) {
    if (static_cast<uint32_t>(data.size()) > kCompressedDataMaxBytes) return tooLarge(data.size());
    if (CErrorTrace* e = writeTag(tag)) return QEL_PASS(e);
    // LZ4's worst case is n + n / 255 + 16, so 1000 bytes need 1019. With that much room the
    // compressor cannot run out of output space. Small inputs stay in the inline bytes of packed:
    // 40 bytes give a bound of 56.
    const int bound = LZ4_compressBound(data.size());
    CByteBuffer packed(bound);
    const int packedSize = LZ4_compress_HC(reinterpret_cast<const char*>(data.data()),
                                           reinterpret_cast<char*>(packed.data()), data.size(), bound, kLz4Level);
    if (packedSize <= 0)
        return QEL_ERROR(
            "@qelstr_COutputStream_writeCompressedDataLZ4_CompressError LZ4 compression failed (%1 bytes).",
            CString::fromInt(data.size()));
    uint32_t sizes[2] = {static_cast<uint32_t>(data.size()), static_cast<uint32_t>(packedSize)};
    if (CErrorTrace* e = write(sizes, 8)) return QEL_PASS(e);
    if (CErrorTrace* e = writeUInt32(headerCheck(reinterpret_cast<const uint8_t*>(sizes), 8))) return QEL_PASS(e);
    CErrorTrace* e = write(packed.data(), packedSize);
    return QEL_PASS(e);
}

CErrorTrace* CInputStream::readCompressedDataLZ4(CByteBuffer& data, uint32_t tag) {
    uint32_t readTagValue = 0;
    if (CErrorTrace* e = readTag(readTagValue)) return QEL_PASS(e);
    if (readTagValue != tag)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedDataLZ4_InvalidData Invalid ID encountered when reading compressed "
            "data (expected %1, read %2).",
            signedText(tag), signedText(readTagValue));
    uint32_t sizes[2];
    if (CErrorTrace* e = read(sizes, 8)) return QEL_PASS(e);
    uint32_t stored = 0;
    if (CErrorTrace* e = readUInt32(stored)) return QEL_PASS(e);
    const uint32_t computed = headerCheck(reinterpret_cast<const uint8_t*>(sizes), 8);
    if (stored != computed)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedDataLZ4_HeadCRC Invalid CRC encountered when reading compressed data "
            "(expected %1, read %2).",
            signedText(stored), signedText(computed));

    const uint32_t raw = sizes[0];
    const uint32_t packedSize = sizes[1];
    if (raw > kCompressedDataMaxBytes)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedDataLZ4_InvalidSize Invalid data size encountered when reading "
            "compressed data (%1 bytes).",
            CString::fromInt64(raw));
    // A block made by the writer is never longer than the bound, so a raw size of 1000 allows a
    // packed size up to 1019, and 1020 is refused. The raw limit is tested first because the bound
    // is computed from an int.
    bool sizeOk = packedSize <= static_cast<uint32_t>(LZ4_compressBound(static_cast<int>(raw)));
    if (sizeOk) {
        // A positioned source tells how many bytes are left; refuse before allocating.
        int64_t left = 0;
        if (CErrorTrace* e = bytesLeft(*this, left)) return QEL_PASS(e);
        sizeOk = left < 0 || static_cast<int64_t>(packedSize) <= left;
    }
    if (!sizeOk)
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedDataLZ4_InvalidSize2 Invalid compressed size encountered when reading "
            "compressed data (%1 bytes).",
            CString::fromInt64(packedSize));

    if (!data.tryResize(static_cast<int32_t>(raw)))
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedDataLZ4_OutOfMemory Not enough memory for %1 bytes of uncompressed "
            "data.",
            CString::fromInt64(raw));
    int produced;
    // Decodes straight from the stream's memory when it offers it, which saves the copy into
    // packed. The pointer is taken before skip moves the position, and skip runs first so that its
    // error returns before any byte is decoded.
    if (const uint8_t* direct = getDirectData()) {
        if (CErrorTrace* e = skip(static_cast<int32_t>(packedSize))) return QEL_PASS(e);
        produced = LZ4_decompress_safe(reinterpret_cast<const char*>(direct), reinterpret_cast<char*>(data.data()),
                                       static_cast<int>(packedSize), static_cast<int>(raw));
    } else {
        CByteBuffer packed;
        if (!packed.tryResize(static_cast<int32_t>(packedSize)))
            return QEL_ERROR(
                "@qelstr_CInputStream_readCompressedDataLZ4_OutOfMemory2 Not enough memory for %1 bytes of compressed "
                "data.",
                CString::fromInt64(packedSize));
        if (CErrorTrace* e = read(packed.data(), packed.size())) return QEL_PASS(e);
        produced = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                       reinterpret_cast<char*>(data.data()), packed.size(), static_cast<int>(raw));
    }
    // LZ4_decompress_safe returns the decoded byte count, or a negative number for malformed
    // input, so this one test catches both a broken block and one that decodes to fewer bytes than
    // the header states.
    if (produced != static_cast<int>(raw))
        return QEL_ERROR(
            "@qelstr_CInputStream_readCompressedDataLZ4_InvalidData2 Invalid uncompressed data (expected %1 bytes, "
            "read %2).",
            CString::fromInt(static_cast<int32_t>(raw)), CString::fromInt(produced));
    return nullptr;
}

}  // namespace qel

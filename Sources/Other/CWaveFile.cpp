/*
 * Opens RIFF/RF64, Wave64 and AIFF/AIFC files and turns their interleaved integer or float samples
 * into one array of doubles per channel. openFile tells the container from its first bytes, then a
 * walk over the chunks collects the format, the place of the sample data and the texts, without
 * reading the samples themselves. During the walk parsePos holds the absolute byte position, while
 * a separate count tracks what the container still claims to hold. After the walk the byte values
 * become frame numbers, setSamplePos sizes and empties the block buffer, and readSamples refills
 * it as frames are taken. openFile must have succeeded before setSamplePos or readSamples is
 * called.
 */
#include "Other/CWaveFile.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Names this source in the error traces; the two macros below add the line number to it.
const char* const kWaveFileSource = "Sources/Other/CWaveFile";

// Adds this source and the given line to an error already under way, so that a trace shows the
// calls it came up through.
CErrorTrace* waveFilePass(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kWaveFileSource, line, CString::empty());
}

// Evaluates the expression once and leaves the calling function on an error, adding the line of
// the use. The do/while makes it one statement, which an unbraced if such as the one in
// readChunkHeader needs.
#define WAVE_PASS(expr)                                                                          \
    do {                                                                                         \
        if (CErrorTrace* wavePassError_ = (expr)) return waveFilePass(wavePassError_, __LINE__); \
    } while (0)

// Starts a new trace, with a null predecessor, at the line where it is used. The message text
// follows as arguments, with %1 and %2 filled by the strings after it.
#define WAVE_ERROR(...) errorTraceAdd(nullptr, kWaveFileSource, __LINE__, CString::empty(), __VA_ARGS__)

// Sizes above this (4 EiB) are refused, which keeps every position sum far
// from overflowing.
constexpr int64_t kMaxChunkSize = int64_t(1) << 62;

// Tags are compared with ids read by readUInt32 in AIFF files as well, although the sizes there go
// through readUInt32BE. An id read with the big-endian helper would match none of these.
constexpr uint32_t kIdRIFF = makeTag("RIFF");
constexpr uint32_t kIdRF64 = makeTag("RF64");
constexpr uint32_t kIdFORM = makeTag("FORM");
// Lower case marks Wave64: these are the first four bytes of kGuidRiff, whose data1 0x66666972 is
// stored low byte first as 72 69 66 66.
constexpr uint32_t kIdriff = makeTag("riff");
constexpr uint32_t kIdWAVE = makeTag("WAVE");
constexpr uint32_t kIdAIFF = makeTag("AIFF");
constexpr uint32_t kIdAIFC = makeTag("AIFC");
constexpr uint32_t kIdfmt = makeTag("fmt ");
constexpr uint32_t kIddata = makeTag("data");
constexpr uint32_t kIdds64 = makeTag("ds64");
constexpr uint32_t kIdLIST = makeTag("LIST");
constexpr uint32_t kIdcue = makeTag("cue ");
constexpr uint32_t kIdsmpl = makeTag("smpl");
constexpr uint32_t kIdbext = makeTag("bext");
constexpr uint32_t kIdCOMM = makeTag("COMM");
constexpr uint32_t kIdSSND = makeTag("SSND");
constexpr uint32_t kIdNAME = makeTag("NAME");
constexpr uint32_t kIdAUTH = makeTag("AUTH");
constexpr uint32_t kIdCopy = makeTag("(c) ");
constexpr uint32_t kIdANNO = makeTag("ANNO");

// Builds the GUID as readGUID yields it: three integers, then eight bytes in file order. d4 gives
// the first two bytes, high one first (0x8CD1 becomes 8C D1), and the low 48 bits of d5 give the
// other six, from the shift by 40 down to the shift by 0.
constexpr CWaveGUID makeGUID(uint32_t d1, uint16_t d2, uint16_t d3, uint16_t d4, uint64_t d5) {
    CWaveGUID g;
    g.data1 = d1;
    g.data2 = d2;
    g.data3 = d3;
    g.data4[0] = uint8_t(d4 >> 8);
    g.data4[1] = uint8_t(d4);
    for (int i = 0; i < 6; ++i) g.data4[2 + i] = uint8_t(d5 >> (40 - 8 * i));
    return g;
}

constexpr CWaveGUID kGuidRiff = makeGUID(0x66666972, 0x912E, 0x11CF, 0xA5D6, 0x28DB04C10000);
constexpr CWaveGUID kGuidWave = makeGUID(0x65766177, 0xACF3, 0x11D3, 0x8CD1, 0x00C04F8EDB8A);
constexpr CWaveGUID kGuidFmt = makeGUID(0x20746D66, 0xACF3, 0x11D3, 0x8CD1, 0x00C04F8EDB8A);
constexpr CWaveGUID kGuidData = makeGUID(0x61746164, 0xACF3, 0x11D3, 0x8CD1, 0x00C04F8EDB8A);
constexpr CWaveGUID kGuidBext = makeGUID(0x74786562, 0xACF3, 0x11D3, 0x8CD1, 0x00C04F8EDB8A);
constexpr CWaveGUID kGuidSummaryList = makeGUID(0x925F94BC, 0x525A, 0x11D2, 0x86DC, 0x00C04F8EDB8A);
constexpr CWaveGUID kGuidMarker = makeGUID(0xABF76256, 0x392D, 0x11D2, 0x86C7, 0x00C04F8EDB8A);
// The data1 fields of the two subtypes, 1 and 3, equal the plain format tags that readWAVEFormat
// accepts for integer and float samples.
constexpr CWaveGUID kGuidSubtypePCM = makeGUID(0x00000001, 0x0000, 0x0010, 0x8000, 0x00AA00389B71);
constexpr CWaveGUID kGuidSubtypeFloat = makeGUID(0x00000003, 0x0000, 0x0010, 0x8000, 0x00AA00389B71);

// Decimal text of an unsigned value, for sizes beyond the range of a signed 64-bit number. Digits
// come out lowest first and are copied back reversed: 305 fills buf with 5, 0, 3. The largest
// value has 20 digits, so 24 bytes suffice, and the do/while gives 0 its one digit.
CString fromUInt64(uint64_t v) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    CString s;
    s.setLength(n, false);
    for (int i = 0; i < n; ++i) s.setAt(i, static_cast<uint8_t>(buf[n - 1 - i]));
    return s;
}

// Takes the line from the caller, so the trace points at the check that refused the size and not
// at this helper.
CErrorTrace* sizeError(int32_t line, uint64_t size) {
    return errorTraceAdd(nullptr, kWaveFileSource, line, CString::empty(),
                         "@qelstr_CWaveFile_readChunkHeader_SizeError Invalid chunk size '%1'.", fromUInt64(size));
}

// Reads two bytes, the high one first; v keeps its old value when the read fails.
CErrorTrace* readUInt16BE(CInputStream& in, uint16_t& v) {
    uint8_t b[2];
    if (CErrorTrace* e = in.read(b, 2)) return e;
    v = uint16_t(b[0] << 8 | b[1]);
    return nullptr;
}

CErrorTrace* readUInt32BE(CInputStream& in, uint32_t& v) {
    uint8_t b[4];
    if (CErrorTrace* e = in.read(b, 4)) return e;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return nullptr;
}

// 80-bit IEEE 754 extended value, most significant byte first.
double extendedToDouble(const uint8_t* b) {
    // The top bit of the first byte is the sign, the other 15 bits of the first two bytes are the
    // exponent, biased by 16383.
    const bool negative = (b[0] & 0x80) != 0;
    const int32_t e = (b[0] & 0x7F) << 8 | b[1];
    // The 64-bit mantissa has an explicit integer bit at the top and is split into halves, because
    // a double cannot take all 64 bits exactly. With the point after the top bit, hi is scaled by
    // 2^(e - 16383 - 31) and lo by 2^(e - 16383 - 63), hence 16414 and 16446. For 44100 Hz e is
    // 16398 and hi is 0xAC440000: shifted by -16 that is 0xAC44, or 44100.
    const uint32_t hi = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
    const uint32_t lo = uint32_t(b[6]) << 24 | uint32_t(b[7]) << 16 | uint32_t(b[8]) << 8 | b[9];
    double m;
    if (e == 0 && hi == 0 && lo == 0)
        m = 0.0;
    else if (e == 0x7FFF)
        m = HUGE_VAL;
    else
        m = std::ldexp(double(hi), e - 16414) + std::ldexp(double(lo), e - 16446);
    return negative ? -m : m;
}

// Sample decoders: one sample at p, scaled to -1..+1 (floats unchanged).
inline double dec8u(const uint8_t* p) { return double(int32_t(p[0]) - 128) * (1.0 / 128.0); }
// The cast to int8_t reads the byte as two's complement, so 0x80 gives -1 and 0x7F gives 127/128.
// This is the AIFF form; WAVE bytes are centred on 128 instead.
inline double dec8s(const uint8_t* p) { return double(int8_t(p[0])) * (1.0 / 128.0); }
// The bytes are joined unsigned and then cast to int16_t, which brings in the sign: 0x8000 gives
// -1 and 0x7FFF gives 32767/32768, so full scale is reached on the negative side alone.
inline double dec16le(const uint8_t* p) { return double(int16_t(uint16_t(p[0] | p[1] << 8))) * (1.0 / 32768.0); }
inline double dec16be(const uint8_t* p) { return double(int16_t(uint16_t(p[1] | p[0] << 8))) * (1.0 / 32768.0); }
// The top byte carries the sign and is multiplied by 65536 rather than shifted, since shifting a
// negative value left is undefined before C++20. Bytes FF FF FF give -65536 | 65535 = -1, and 00
// 00 80 give -8388608, which scales to -1.
inline double dec24le(const uint8_t* p) {
    return double(int32_t(p[0] | p[1] << 8 | int32_t(int8_t(p[2])) * 65536)) * (1.0 / 8388608.0);
}
inline double dec24be(const uint8_t* p) {
    return double(int32_t(p[2] | p[1] << 8 | int32_t(int8_t(p[0])) * 65536)) * (1.0 / 8388608.0);
}
inline uint32_t load32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load32be(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline uint64_t load64le(const uint8_t* p) { return uint64_t(load32le(p)) | uint64_t(load32le(p + 4)) << 32; }
inline uint64_t load64be(const uint8_t* p) { return uint64_t(load32be(p + 4)) | uint64_t(load32be(p)) << 32; }
inline double dec32le(const uint8_t* p) { return double(int32_t(load32le(p))) * (1.0 / 2147483648.0); }
inline double dec32be(const uint8_t* p) { return double(int32_t(load32be(p))) * (1.0 / 2147483648.0); }
// The bits are assembled as an integer in file order and copied into the float, which works on a
// host of either byte order and for unaligned p. Values beyond -1..+1 pass through unclipped.
inline double decF32le(const uint8_t* p) {
    const uint32_t u = load32le(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline double decF32be(const uint8_t* p) {
    const uint32_t u = load32be(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline double decF64le(const uint8_t* p) {
    const uint64_t u = load64le(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
inline double decF64be(const uint8_t* p) {
    const uint64_t u = load64be(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// One loop per decoder, so the indirect call through ConvertFn happens once per run of samples and
// not once per sample. stride is in bytes and spans a whole frame, which picks a single channel
// out of the interleaved data.
template <double (*Decode)(const uint8_t*)>
void convert(const uint8_t* src, int32_t stride, double* dst, int32_t count) {
    for (int32_t i = 0; i < count; ++i, src += stride) dst[i] = Decode(src);
}

using ConvertFn = void (*)(const uint8_t*, int32_t, double*, int32_t);

// bits is the stored width, not the number of valid bits. Byte order has no effect at 8 bits,
// where unsigned8 decides instead. Null means a combination that cannot be decoded, which
// readSamples reports as an error.
ConvertFn findConverter(bool isFloat, int32_t bits, bool littleEndian, bool unsigned8) {
    if (isFloat) {
        if (bits == 32) return littleEndian ? convert<decF32le> : convert<decF32be>;
        if (bits == 64) return littleEndian ? convert<decF64le> : convert<decF64be>;
        return nullptr;
    }
    switch (bits) {
        case 8:
            return unsigned8 ? convert<dec8u> : convert<dec8s>;
        case 16:
            return littleEndian ? convert<dec16le> : convert<dec16be>;
        case 24:
            return littleEndian ? convert<dec24le> : convert<dec24be>;
        case 32:
            return littleEndian ? convert<dec32le> : convert<dec32be>;
        default:
            return nullptr;
    }
}

// True when the walk should end although the container count says otherwise:
// the input ends exactly here (a size field larger than the file, as left by
// writers that could not seek back), or fewer than 8 bytes follow and the
// count, less the pad bytes it did not take, has no room for a header either.
bool atInputEnd(int64_t inputSize, int64_t parsePos, int64_t remainingLessPads) {
    // Without a known length the container count alone ends the walk.
    if (inputSize < 0) return false;
    // With 5 bytes left in the input and a count of 5, the walk ends quietly. If the count still
    // promises 100 bytes there, the walk goes on, and reading the next chunk header meets the cut.
    return parsePos >= inputSize || (remainingLessPads <= 8 && inputSize - parsePos < 8);
}

}  // namespace

bool CWaveGUID::operator==(const CWaveGUID& o) const {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

CWaveFile::~CWaveFile() {
    poolDelete(broadcastData);
    poolDelete(samplerData);
}

// The stream is the member fileReader, so it lives as long as this object and later sample reads
// can go on using it.
CErrorTrace* CWaveFile::open(const CString& path) {
    WAVE_PASS(fileReader.open(path, false));
    WAVE_PASS(openFile(&fileReader));
    return nullptr;
}

// The stream is kept by pointer and read again by setSamplePos and readSamples, so it must outlive
// their use. It also has to support setPosition, which the chunk walk relies on.
CErrorTrace* CWaveFile::openFile(CPosInputStream* stream) {
    input = stream;
    // Little-endian samples and unsigned 8-bit ones are the defaults for WAVE and Wave64; the AIFF
    // branch below turns both off.
    isWave64 = hasFormat = hasData = isRF64 = needsDS64 = false;
    isLittleEndian = isUnsigned8Bit = true;
    // The length bounds what is allocated for texts and sample blocks; a
    // stream that cannot tell it (a pipe) is read without that bound.
    inputSize = -1;
    // A failure here is not an error of the file, so the trace is freed. The size is set back to
    // -1 because the call may have changed it before failing.
    if (CErrorTrace* e = input->getSize(inputSize)) {
        errorTraceFree(e);
        inputSize = -1;
    }

    uint32_t magic = 0;
    WAVE_PASS(input->readUInt32(magic));
    if (magic == kIdRIFF || magic == kIdRF64) {
        uint32_t size = 0;
        WAVE_PASS(input->readUInt32(size));
        parsePos = 8;
        isRF64 = magic == kIdRF64;
        // Only a 32-bit size of all ones hands the sizes over to the ds64 chunk. An RF64 file with
        // an ordinary size is walked by its 32-bit fields.
        needsDS64 = isRF64 && size == 0xFFFFFFFFu;
        hasDS64 = false;
        WAVE_PASS(readWAVE(size));
    } else if (magic == kIdFORM) {
        uint32_t size = 0;
        WAVE_PASS(readUInt32BE(*input, size));
        // The tag and the size field, 4 bytes each, are behind; the size counts from here on.
        parsePos = 8;
        isLittleEndian = isUnsigned8Bit = false;
        WAVE_PASS(readAIFF(size));
    } else if (magic == kIdriff) {
        // The tag was just the first quarter of a 16-byte GUID, so the stream goes back to read it
        // whole. If it turns out to be another GUID, nothing is walked and the hasFormat test
        // below refuses the file.
        WAVE_PASS(input->setPosition(0));
        CWaveGUID guid;
        WAVE_PASS(readGUID(guid));
        if (guid == kGuidRiff) {
            uint64_t size = 0;
            WAVE_PASS(input->readUInt64(size));
            // The size counts the 24-byte header; a negative rest fails at the
            // form GUID.
            const int64_t remaining = size > uint64_t(kMaxChunkSize) ? -1 : int64_t(size) - 24;
            // 16 bytes of GUID and 8 of size have been read.
            parsePos = 24;
            isWave64 = true;
            WAVE_PASS(readWAVE(remaining));
        }
    } else {
        return WAVE_ERROR("@qelstr_CWaveFile_openFile_UnrecognizedFileType Unrecognized file type '%1'.",
                          CString::fromInt64(magic));
    }

    // The blockAlign test also guards the divisions that follow.
    if (!hasFormat || !hasData || blockAlign <= 0)
        return WAVE_ERROR("@qelstr_CWaveFile_openFile_InvalidFile File lacks recognized PCM sound data.");
    // Cue positions are turned from bytes into frames here and not while reading, since a cue
    // chunk may come before the format chunk that sets blockAlign. With 4 bytes per frame, 400
    // becomes 100.
    for (CWaveCuePoint* point : cuePoints) {
        point->blockStart /= blockAlign;
        point->sampleOffset /= blockAlign;
    }
    // A partial frame at the end is dropped: 1001 bytes at 4 per frame give 250 frames. For AIFF
    // this replaces the count taken from the COMM chunk. If the count comes out negative,
    // setSamplePos(0) refuses it.
    frameCount = dataLength / blockAlign;
    WAVE_PASS(setSamplePos(0));
    return nullptr;
}

// Files accept positions past their end (the next read fails), memory streams
// do not: clamp to the known length so both fail at that read alike.
CErrorTrace* CWaveFile::seekClamped(int64_t pos) {
    return input->setPosition(inputSize >= 0 && pos > inputSize ? inputSize : pos);
}

// Charges `required` bytes to a count and fails, leaving the count as it was, when it holds fewer.
// Callers pass the container's count by reference, or a chunk's own size held in a local copy, so
// a chunk reader cannot run past its chunk unnoticed.
CErrorTrace* CWaveFile::checkDataLeft(int64_t& remaining, int64_t required) {
    if (remaining < required)
        return WAVE_ERROR("@qelstr_CWaveFile_checkDataLeft_DataError Data composition error (left %1, required %2).",
                          CString::fromInt64(remaining), CString::fromInt64(required));
    remaining -= required;
    return nullptr;
}

CErrorTrace* CWaveFile::readGUID(CWaveGUID& guid) {
    WAVE_PASS(input->readUInt32(guid.data1));
    WAVE_PASS(input->readUInt16(guid.data2));
    WAVE_PASS(input->readUInt16(guid.data3));
    WAVE_PASS(input->read(guid.data4, 8));
    return nullptr;
}

// Walks the chunks of a RIFF, RF64 or Wave64 container; `remaining` is what its size field leaves
// after the header. Chunk readers may stop early, because the position is set anew after each
// chunk. An error in a header or in a recognised chunk ends the opening.
CErrorTrace* CWaveFile::readWAVE(int64_t remaining) {
    const int64_t headerSize = remaining;
    if (isWave64) {
        WAVE_PASS(checkDataLeft(remaining, 16));
        CWaveGUID form;
        WAVE_PASS(readGUID(form));
        if (form != kGuidWave) return WAVE_ERROR("@qelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE64 header.");
        parsePos += 16;
    } else {
        WAVE_PASS(checkDataLeft(remaining, 4));
        uint32_t form = 0;
        WAVE_PASS(input->readUInt32(form));
        if (form != kIdWAVE)
            return WAVE_ERROR("@qelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE header ('%1').",
                              CString::fromInt64(form));
        parsePos += 4;
    }

    // Pad bytes of odd-sized chunks are not taken from the count, so that
    // files whose size leaves them out open; with a size that counts them the
    // count ends that many bytes beyond the file.
    int64_t padsNotTaken = 0;
    // A chunk header takes 8 bytes, so a rest of 8 or fewer could hold no payload and is ignored.
    while (remaining > 8) {
        if (atInputEnd(inputSize, parsePos, remaining - padsNotTaken)) break;
        uint32_t id = 0;
        int64_t size = 0;
        int64_t next = 0;
        WAVE_PASS(readChunkHeader(remaining, id, size, next, false));
        // A 5-byte chunk occupies 14 bytes in the file but takes 13 from the count, and this
        // counter records the difference for atInputEnd. Wave64 padding is already charged in
        // readChunkHeader.
        if (!isWave64 && (size & 1)) ++padsNotTaken;
        switch (id) {
            case kIdfmt:
                WAVE_PASS(readWAVEFormat(size));
                break;
            case kIddata:
                // readChunkHeader has moved parsePos past the header, so it is the first sample
                // byte. Skipping the samples lets chunks stored after them be read too.
                dataOffset = parsePos;
                dataLength = size;
                hasData = true;
                break;
            case kIdds64: {
                // One ds64 chunk holds the sizes; with two, which one is right
                // cannot be told.
                if (hasDS64)
                    return WAVE_ERROR("@qelstr_CWaveFile_readWAVE_RepeatedDS64 More than one 'ds64' chunk found.");
                uint64_t riffSize = 0;
                // dataLength is filled here ahead of the data chunk, whose header then takes its
                // size from it when needsDS64 is set.
                WAVE_PASS(readWAVEds64(size, riffSize, dataLength));
                // A stored size with its top bit set arrives as a negative number.
                if (dataLength < 0 || dataLength > kMaxChunkSize)
                    return waveFilePass(sizeError(__LINE__, dataLength), __LINE__);
                if (riffSize > uint64_t(kMaxChunkSize)) return waveFilePass(sizeError(__LINE__, riffSize), __LINE__);
                // From here on a data header is accepted. As an example for the count: after the
                // 4-byte form, an 8-byte header and a 28-byte ds64 payload, 40 bytes are gone from
                // 4294967295. A 64-bit size of 5000000000 then leaves 4999999960.
                hasDS64 = true;
                // The count continues from the 64-bit size, less what the walk
                // took of the 32-bit one (0 to 2^32): no sum leaves 64 bits.
                if (needsDS64) remaining = int64_t(riffSize) - (headerSize - remaining);
                break;
            }
            case kIdLIST:
                WAVE_PASS(readWAVELIST(size));
                break;
            case kIdcue:
                WAVE_PASS(readWAVEcue(size));
                break;
            case kIdsmpl:
                WAVE_PASS(readWAVEsmpl(size));
                break;
            case kIdbext:
                WAVE_PASS(readWAVEbext(size));
                break;
            case kWave64SummaryListId:
                WAVE_PASS(readWAVE64SummaryList(size));
                break;
            case kWave64MarkerId:
                WAVE_PASS(readWAVE64Markers(size));
                break;
            default:
                break;
        }
        // Goes to the next header wherever the chunk's reader stopped, which also skips unknown
        // chunks and the pad.
        WAVE_PASS(seekClamped(next));
        parsePos = next;
    }
    // Without its ds64 chunk such a file has no usable sizes. Clearing hasFormat makes openFile
    // refuse it.
    if (needsDS64 && !hasDS64) hasFormat = false;
    return nullptr;
}

// On success `size` is the payload without header or pad, `next` the absolute position of the
// following header with the pad included, and parsePos the start of the payload. `remaining` has
// lost header and payload. The Wave64 pad is charged regardless of takePad, the RIFF pad byte just
// when takePad is set.
CErrorTrace* CWaveFile::readChunkHeader(int64_t& remaining, uint32_t& id, int64_t& size, int64_t& next, bool takePad) {
    if (isWave64) {
        WAVE_PASS(checkDataLeft(remaining, 24));
        CWaveGUID guid;
        WAVE_PASS(readGUID(guid));
        uint64_t size64 = 0;
        WAVE_PASS(input->readUInt64(size64));
        parsePos += 24;
        // A size below the header or beyond any file would move the walk
        // backwards or overflow the positions.
        if (size64 < 24 || size64 - 24 > uint64_t(kMaxChunkSize))
            return waveFilePass(sizeError(__LINE__, size64), __LINE__);
        // Wave64 sizes include the chunk's own 24-byte header, unlike the RIFF ones further down.
        size = int64_t(size64 - 24);
        next = parsePos + size;
        WAVE_PASS(checkDataLeft(remaining, size));
        // Wave64 chunks start on multiples of 8 bytes: a 13-byte payload is followed by 3 bytes of
        // padding.
        if (size % 8) {
            const int64_t pad = 8 - size % 8;
            WAVE_PASS(checkDataLeft(remaining, pad));
            next += pad;
        }
        // The GUIDs are mapped to the RIFF ids, so that one switch in readWAVE serves both
        // containers. Other GUIDs get id 0.
        if (guid == kGuidFmt)
            id = kIdfmt;
        else if (guid == kGuidData)
            id = kIddata;
        else if (guid == kGuidBext)
            id = kIdbext;
        else if (guid == kGuidSummaryList)
            id = kWave64SummaryListId;
        else if (guid == kGuidMarker)
            id = kWave64MarkerId;
        else
            id = 0;
        return nullptr;
    }

    WAVE_PASS(checkDataLeft(remaining, 8));
    WAVE_PASS(input->readUInt32(id));
    uint32_t size32 = 0;
    WAVE_PASS(input->readUInt32(size32));
    size = size32;
    // The 32-bit size of this data chunk is read but not used; the real one must already have come
    // from ds64. Hence ds64 has to stand before the data chunk.
    if (needsDS64 && id == kIddata) {
        if (!hasDS64)
            return WAVE_ERROR(
                "@qelstr_CWaveFile_readWAVE_DS64ChunkNotFound The required 'ds64' chunk not found when loading sample "
                "data.");
        size = dataLength;
    }
    // Computed before parsePos moves, so the 8 header bytes are added explicitly.
    next = parsePos + 8 + size;
    parsePos += 8;
    WAVE_PASS(checkDataLeft(remaining, size));
    if (size & 1) {
        ++next;
        if (takePad) WAVE_PASS(checkDataLeft(remaining, 1));
    }
    return nullptr;
}

// Works like readWAVE, with a milder rule: a chunk header that cannot be read or does not fit ends
// the walk without an error, and openFile then judges by what was found. Errors inside recognised
// chunks still fail the opening.
CErrorTrace* CWaveFile::readAIFF(int64_t remaining) {
    WAVE_PASS(checkDataLeft(remaining, 4));
    uint32_t formType = 0;
    WAVE_PASS(input->readUInt32(formType));
    if (formType != kIdAIFF && formType != kIdAIFC)
        return WAVE_ERROR("@qelstr_CWaveFile_readAIFF_InvalidHeader Invalid AIFF header ('%1').",
                          CString::fromInt64(formType));
    parsePos += 4;

    int64_t padsNotTaken = 0;
    while (remaining > 8) {
        if (atInputEnd(inputSize, parsePos, remaining - padsNotTaken)) break;
        uint32_t id = 0;
        int64_t size = 0;
        int64_t next = 0;
        // A cut or inconsistent tail is ignored.
        if (CErrorTrace* e = readAIFFChunkHeader(remaining, id, size, next, false)) {
            errorTraceFree(e);
            break;
        }
        if (size & 1) ++padsNotTaken;
        CString* text = nullptr;
        switch (id) {
            case kIdCOMM:
                WAVE_PASS(readAIFFFormat(size, formType));
                break;
            case kIdSSND: {
                // A local copy, as the whole chunk has already been charged to `remaining`.
                int64_t chunkLeft = size;
                WAVE_PASS(checkDataLeft(chunkLeft, 8));
                uint32_t offset = 0;
                WAVE_PASS(readUInt32BE(*input, offset));
                // Two 32-bit words precede the samples; the first is the offset, and the second is
                // stepped over unread by the 8. With a chunk size of 1024 and an offset of 16, the
                // samples start 24 bytes into the payload and are 1000 bytes long.
                dataOffset = parsePos + 8 + offset;
                dataLength = size - 8 - int64_t(offset);
                hasData = true;
                break;
            }
            case kIdNAME:
                text = &infoName;
                break;
            case kIdAUTH:
                text = &infoEngineer;
                break;
            case kIdCopy:
                text = &infoCopyright;
                break;
            case kIdANNO:
                text = &infoComment;
                break;
            default:
                break;
        }
        if (text) {
            // The text is held whole: refuse one that the file cannot hold or
            // a string cannot take before anything is allocated.
            if (size > INT32_MAX || (inputSize >= 0 && size > inputSize - parsePos))
                return WAVE_ERROR(
                    "@qelstr_CWaveFile_readAIFF_StringTooLong Invalid or unsupported textual string "
                    "detected (l=%1).",
                    CString::fromInt64(size));
            // The size has been limited to INT32_MAX above, so the cast loses nothing.
            WAVE_PASS(readChunkText(*text, uint32_t(size)));
        }
        WAVE_PASS(seekClamped(next));
        parsePos = next;
    }
    return nullptr;
}

// The AIFF counterpart of readChunkHeader, with the same results but a big-endian size. parsePos
// may have moved when it fails, which does not matter to readAIFF because its walk stops there.
CErrorTrace* CWaveFile::readAIFFChunkHeader(int64_t& formLeft, uint32_t& id, int64_t& size, int64_t& nextPos,
                                            bool takePadByte) {
    WAVE_PASS(checkDataLeft(formLeft, 8));
    WAVE_PASS(input->readUInt32(id));
    uint32_t size32 = 0;
    WAVE_PASS(readUInt32BE(*input, size32));
    size = size32;
    parsePos += 8;
    nextPos = parsePos + size;
    WAVE_PASS(checkDataLeft(formLeft, size));
    if (size & 1) {
        if (takePadByte) WAVE_PASS(checkDataLeft(formLeft, 1));
        ++nextPos;
    }
    return nullptr;
}

// chunkLeft is a copy of the chunk size. The first 14 bytes are common to the accepted tags; what
// follows them depends on the tag.
CErrorTrace* CWaveFile::readWAVEFormat(int64_t chunkLeft) {
    WAVE_PASS(checkDataLeft(chunkLeft, 14));
    uint16_t tag = 0;
    uint16_t channels = 0;
    WAVE_PASS(input->readUInt16(tag));
    WAVE_PASS(input->readUInt16(channels));
    channelCount = channels;
    // Zero has to be refused before the division that gives physicalBits.
    if (channels == 0 || channels > 256)
        return WAVE_ERROR("@qelstr_CWaveFile_readWAVEFormat_ChannelCountError Unsupported channel count '%1'.",
                          CString::fromInt(channels));
    uint32_t rate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t align = 0;
    WAVE_PASS(input->readUInt32(rate));
    sampleRate = rate;
    WAVE_PASS(input->readUInt32(bytesPerSecond));
    WAVE_PASS(input->readUInt16(align));
    blockAlign = align;
    // The stored width comes from the frame size, not from the bits field: 8 bytes for 2 channels
    // give 32 even if 24 bits are declared. A frame of 3 bytes for 2 channels gives 12, which
    // checkFormat refuses.
    physicalBits = blockAlign * 8 / channelCount;

    uint16_t bits = 0;
    if (tag == 1 || tag == 3) {
        WAVE_PASS(checkDataLeft(chunkLeft, 2));
        isFloat = tag == 3;
        channelMask = 0;
        WAVE_PASS(input->readUInt16(bits));
        realBits = bits;
    } else if (tag == 0xFFFE) {
        WAVE_PASS(checkDataLeft(chunkLeft, 2));
        WAVE_PASS(input->readUInt16(bits));
        realBits = bits;
        if (bits == 0)
            return WAVE_ERROR("@qelstr_CWaveFile_readWAVEFormat_WaveExtError Unsupported extensible WAVE format.");
        WAVE_PASS(checkDataLeft(chunkLeft, 2));
        uint16_t extSize = 0;
        WAVE_PASS(input->readUInt16(extSize));
        // The extension needs 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for
        // the subformat GUID.
        if (extSize <= 21)
            return WAVE_ERROR(
                "@qelstr_CWaveFile_readWAVEFormat_WaveExtErrorSize Unsupported extensible WAVE format (block size "
                "'%1').",
                CString::fromInt(extSize));
        WAVE_PASS(checkDataLeft(chunkLeft, 22));
        uint16_t validBits = 0;
        uint32_t mask = 0;
        CWaveGUID subFormat;
        WAVE_PASS(input->readUInt16(validBits));
        // Replaces the container width stored a moment ago, so 20 valid bits in 24-bit samples end
        // as realBits 20 and physicalBits 24.
        realBits = validBits;
        WAVE_PASS(input->readUInt32(mask));
        channelMask = mask;
        WAVE_PASS(readGUID(subFormat));
        if (subFormat == kGuidSubtypePCM)
            isFloat = false;
        else if (subFormat == kGuidSubtypeFloat)
            isFloat = true;
        else
            return WAVE_ERROR("@qelstr_CWaveFile_readWAVEFormat_WaveExtFmtError Unsupported extensible WAVE format.");
    } else {
        return WAVE_ERROR("@qelstr_CWaveFile_readWAVEFormat_TagError Unsupported format tag '%1'.",
                          CString::fromInt(tag));
    }
    WAVE_PASS(checkFormat());
    return nullptr;
}

// Takes the first two 64-bit sizes, each stored low word first: the words 0x2A05F200 and 1 make
// 5000000000. The range checks are left to readWAVE, and the rest of the chunk is not read.
CErrorTrace* CWaveFile::readWAVEds64(int64_t chunkLeft, uint64_t& riffSize, int64_t& dataSize) {
    WAVE_PASS(checkDataLeft(chunkLeft, 16));
    uint32_t v[4] = {};
    for (uint32_t& x : v) WAVE_PASS(input->readUInt32(x));
    riffSize = uint64_t(v[0]) | uint64_t(v[1]) << 32;
    dataSize = int64_t(uint64_t(v[2]) | uint64_t(v[3]) << 32);
    return nullptr;
}

CErrorTrace* CWaveFile::readAIFFFormat(int64_t chunkLeft, uint32_t formType) {
    WAVE_PASS(checkDataLeft(chunkLeft, 16));
    uint16_t channels = 0;
    WAVE_PASS(readUInt16BE(*input, channels));
    channelCount = channels;
    if (channels == 0 || channels > 256)
        return WAVE_ERROR("@qelstr_CWaveFile_readAIFFFormat_ChannelCountError Unsupported channel count '%1'.",
                          CString::fromInt(channels));
    uint32_t frames = 0;
    uint16_t sampleSize = 0;
    uint8_t rate[10];
    WAVE_PASS(readUInt32BE(*input, frames));
    // Provisional: openFile computes the count again from the length of the sample data.
    frameCount = frames;
    WAVE_PASS(readUInt16BE(*input, sampleSize));
    realBits = sampleSize;
    WAVE_PASS(input->read(rate, 10));
    sampleRate = extendedToDouble(rate);
    // 64 passes here for the sake of float AIFC files; as an integer width it is refused later by
    // checkFormat.
    if (sampleSize != 8 && sampleSize != 16 && sampleSize != 24 && sampleSize != 32 && sampleSize != 64)
        return WAVE_ERROR(
            "@qelstr_CWaveFile_readAIFFFormat_UnsupportedBitFormat Unsupported AIFF file format, bits %1.",
            CString::fromInt(sampleSize));
    physicalBits = sampleSize;
    // The accepted sizes are whole bytes, so the division is exact: 24 bits in 2 channels make 6
    // bytes per frame.
    blockAlign = sampleSize * channelCount / 8;
    isFloat = false;
    channelMask = 0;
    if (formType == kIdAIFC) {
        WAVE_PASS(checkDataLeft(chunkLeft, 4));
        uint32_t compression = 0;
        WAVE_PASS(input->readUInt32(compression));
        // sowt is the byte-swapped integer form, so the order turns from big- to little-endian.
        // 8-bit samples stay signed, as isUnsigned8Bit is left alone. The float types keep the
        // big-endian order.
        if (compression == makeTag("sowt"))
            isLittleEndian = !isLittleEndian;
        else if (compression == makeTag("fl32") || compression == makeTag("FL32") || compression == makeTag("fl64"))
            isFloat = true;
        else if (compression != makeTag("NONE"))
            return WAVE_ERROR("@qelstr_CWaveFile_readAIFFFormat_UnsupportedFormat Unsupported AIFF file format.");
    }
    WAVE_PASS(checkFormat());
    return nullptr;
}

// The last step of both format readers, and the one place that sets hasFormat. What passes has a
// width for which findConverter has a decoder.
CErrorTrace* CWaveFile::checkFormat() {
    if (isFloat) {
        if (realBits != 32 && realBits != 64)
            return WAVE_ERROR(
                "@qelstr_CWaveFile_checkFormat_BitDepthIEEEError Unsupported IEEE floating point bit depth '%1'.",
                CString::fromInt(realBits));
        // Decoding goes by the physical width, so a float whose declared width differs would be
        // read with the wrong decoder.
        if (physicalBits != realBits)
            return WAVE_ERROR(
                "@qelstr_CWaveFile_checkFormat_BitDepthMismatch Real bit depth '%1' is not equal to physical bit depth "
                "'%2'.",
                CString::fromInt(realBits), CString::fromInt(physicalBits));
    } else {
        if (physicalBits != 8 && physicalBits != 16 && physicalBits != 24 && physicalBits != 32)
            return WAVE_ERROR("@qelstr_CWaveFile_checkFormat_BitDepthError Unsupported physical bit depth '%1'.",
                              CString::fromInt(physicalBits));
        // Fewer valid bits than stored ones are accepted, such as 20 in 24. readSamples still
        // decodes the full stored width, so realBits does not affect the scaling.
        if (realBits < 1 || realBits > 32 || realBits > physicalBits)
            return WAVE_ERROR(
                "@qelstr_CWaveFile_checkFormat_RealBitDepthError Unsupported real bit depth '%1' (physical '%2').",
                CString::fromInt(realBits), CString::fromInt(physicalBits));
    }
    hasFormat = true;
    return nullptr;
}

// Positions the next read at a frame. frameCount itself is a valid position, from which
// readSamples reports the end. Needs a positive blockAlign, which openFile checks before its own
// call.
CErrorTrace* CWaveFile::setSamplePos(int64_t frame) {
    if (frame < 0 || frame > frameCount)
        return WAVE_ERROR(
            "@qelstr_CWaveFile_setSamplePos_BeyondEndError Changing read position (%1) beyond available sample data "
            "(%2) is not allowed.",
            CString::fromInt64(frame), CString::fromInt64(frameCount));
    // A block never holds more than one frame beyond what the file holds: a
    // header that promises more then fails at the same read as with a full
    // block, without allocating for it.
    int64_t frames = kSampleBufferFrames;
    // With a length of 1044 bytes, samples from byte 44 and 4 bytes per frame, the file holds 250
    // frames, so a block is limited to 251 whatever the header claims.
    if (inputSize >= 0) {
        const int64_t held = inputSize > dataOffset ? (inputSize - dataOffset) / blockAlign : 0;
        if (held + 1 < frames) frames = held + 1;
    }
    // When reading starts at the beginning, a short file gets a block of just its own length, and
    // at least one frame when it is empty.
    if (frame == 0 && frameCount < frames) frames = frameCount > 0 ? frameCount : 1;
    if (frames > bufferCapacity) {
        sampleBuffer.resize(int32_t(frames * blockAlign));
        bufferCapacity = int32_t(frames);
    }
    // Equal index and count mark the buffer as used up, so the next readSamples loads from the new
    // position and does not hand out frames of the old one.
    bufferFrames = 0;
    bufferIndex = 0;
    readPos = frame;
    WAVE_PASS(seekClamped(dataOffset + frame * blockAlign));
    return nullptr;
}

// Delivers up to maxFrames frames; channels must hold channelCount arrays with room for that many
// doubles. framesRead is -1 when the end was reached with nothing delivered, and is not set when
// an error is returned.
CErrorTrace* CWaveFile::readSamples(double* const* channels, int32_t maxFrames, int32_t& framesRead) {
    const ConvertFn convertSamples = findConverter(isFloat, physicalBits, isLittleEndian, isUnsigned8Bit);
    if (!convertSamples || blockAlign <= 0)
        return WAVE_ERROR("@qelstr_CWaveFile_readSamples_InvalidFile File lacks recognized PCM sound data.");
    const int32_t sampleBytes = physicalBits / 8;
    int32_t produced = 0;
    int32_t wanted = maxFrames;
    for (;;) {
        // Tested before `wanted`, so a block used up exactly at the end of a request is followed
        // by the next load within the same call. With nothing left to load, the frames produced so
        // far are returned, and the call after that gives -1.
        if (bufferIndex == bufferFrames) {
            bufferIndex = 0;
            int64_t n = frameCount - readPos;
            if (n > bufferCapacity) n = bufferCapacity;
            if (n < 0) n = 0;
            bufferFrames = int32_t(n);
            if (n == 0) {
                framesRead = produced > 0 ? produced : -1;
                return nullptr;
            }
            WAVE_PASS(input->read(sampleBuffer.data(), int32_t(n * blockAlign)));
            // readPos is the frame after the loaded block, not the next one handed out, which is
            // bufferIndex frames into the buffer.
            readPos += n;
        }
        if (wanted == 0) {
            framesRead = produced;
            return nullptr;
        }
        // What the block still has or what is still wanted, whichever is less. With 400-frame
        // blocks a request for 500 takes 400, loads again and takes 100, leaving 300 for the next
        // call.
        const int32_t k = wanted < bufferFrames - bufferIndex ? wanted : bufferFrames - bufferIndex;
        const uint8_t* frame = sampleBuffer.data() + int64_t(bufferIndex) * blockAlign;
        // Separates the interleaved channels: for 24-bit stereo, channel 1 starts at byte 3 and
        // advances 6 bytes per frame. The output goes on at `produced`, behind the frames of
        // earlier blocks.
        for (int32_t c = 0; c < channelCount; ++c)
            convertSamples(frame + c * sampleBytes, blockAlign, channels[c] + produced, k);
        bufferIndex += k;
        produced += k;
        wanted -= k;
    }
}

}  // namespace qel

// Metadata chunks of the sound-file reader: LIST INFO and adtl, cue points,
// the Wave64 summary list and markers, AIFF text chunks, smpl and bext.
#include "Other/CWaveFileChunks.h"

#include <cstring>

#include "Other/CWaveFile.h"

namespace qel {

namespace {

// Goes into the error trace both for errors raised here and for errors passed on. The line numbers
// stored beside it come from __LINE__, so they are lines of CWaveFileChunks.cpp.
const char* const kWaveFileChunksSource = "Sources/Other/CWaveFile";

// Adds one step to a trace that a callee returned. Callers use it only on a non-null trace, since
// a null CErrorTrace pointer means success throughout the readers.
CErrorTrace* waveFileChunksPass(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kWaveFileChunksSource, line, CString::empty());
}

// Reads a table's u32 entry count and checks that the whole table of
// `recordSize`-byte entries fits the chunk before any entry is stored.
CErrorTrace* readTableCount(CPosInputStream* input, int64_t& chunkLeft, int64_t recordSize, uint32_t& count) {
    if (CErrorTrace* e = CWaveFile::checkDataLeft(chunkLeft, 4)) return waveFileChunksPass(e, __LINE__);
    if (CErrorTrace* e = input->readUInt32(count)) return waveFileChunksPass(e, __LINE__);
    // checkDataLeft takes the checked bytes off the counter it is given, so the whole-table test
    // runs on a copy. The callers then charge chunkLeft again, entry by entry. The product is
    // formed in 64 bits: the largest count times 32 stays below 2^37, where a 32-bit product could
    // wrap round and pass the test.
    int64_t tableLeft = chunkLeft;
    if (CErrorTrace* e = CWaveFile::checkDataLeft(tableLeft, int64_t(count) * recordSize))
        return waveFileChunksPass(e, __LINE__);
    return nullptr;
}

// Starts a new trace instead of extending one; a1 fills the %1 of the message.
CErrorTrace* error(int32_t line, const char* message, const CString& a1 = CString::empty()) {
    return errorTraceAdd(nullptr, kWaveFileChunksSource, line, CString::empty(), message, a1);
}

// First piece of a text read without a size limit; later pieces double, so a
// text never takes much more memory than the stream really delivers.
constexpr int32_t kTextFirstPiece = 0x10000;

// Puts the value together byte by byte, so neither the alignment of p nor the byte order of the
// machine matters. The casts come before the shifts because a byte of 0x80 or more shifted by 24
// would not fit a signed int. Bytes 10 02 00 00 (hex) give 0x210, which is 528.
uint32_t readLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The four bytes of a chunk id or list type, in file order.
CString tagText(uint32_t tag) {
    char bytes[4];
    // The first character sits in the lowest byte: 0x54465349 gives "ISFT". There is no
    // terminating NUL in the array, hence the explicit length of 4 below.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(tag >> (8 * i));
    CString text;
    text.assign(bytes, 4);
    return text;
}

// Cuts an 8-bit text at its first NUL.
void cutAtNul(CString& text) {
    // The search below works on 8-bit characters, so a wide text is left as it is.
    if (text.isWide()) return;
    const void* zero = std::memchr(text.c8(), 0, static_cast<size_t>(text.length()));
    if (zero) text.setLength(static_cast<int32_t>(static_cast<const char*>(zero) - text.c8()), true);
}

// Returns the first match in the order the points were added, so with duplicate ids the later
// points never get a label or length. Null if the id is unknown, which includes every id whose cue
// point has not been read yet.
CWaveCuePoint* findCuePoint(const COwnedPtrArray<CWaveCuePoint>& points, uint64_t cueId) {
    for (CWaveCuePoint* point : points)
        if (point->cueId == cueId) return point;
    return nullptr;
}

}  // namespace

// --- texts

CErrorTrace* CWaveFile::readChunkText(CString& text, uint32_t byteCount) {
    // Does no chunk accounting: the caller must make sure that byteCount lies within the chunk.
    // The text is empty after any error, also when the stream fails after some pieces were read.
    text.assign("", 0);
    if (byteCount > static_cast<uint32_t>(INT32_MAX - 8))
        return error(__LINE__,
                     "@qelstr_CWaveFile_readChunkText_StringTooLong Invalid or unsupported textual string detected "
                     "(l=%1).",
                     CString::fromInt64(byteCount));
    // Grown piece by piece: a size field larger than the file fails at the
    // stream's end without a block of that size.
    const int32_t total = static_cast<int32_t>(byteCount);
    int32_t done = 0;
    int32_t piece = kTextFirstPiece;
    // For 200000 bytes the pieces are 65536, 131072 and the last 3392. The text is lengthened
    // before each read, because the stream writes straight into its buffer behind the bytes
    // already there.
    while (done < total) {
        const int32_t n = total - done < piece ? total - done : piece;
        text.setLength(done + n, true);
        if (CErrorTrace* e = input->read(const_cast<char*>(text.c8()) + done, n)) {
            text.assign("", 0);
            return waveFileChunksPass(e, __LINE__);
        }
        done += n;
        // Stops doubling at 2^30, since the next step would overflow int32_t.
        if (piece < (INT32_MAX >> 1)) piece *= 2;
    }
    cutAtNul(text);
    return nullptr;
}

// Reads a field of fixed size and takes its bytes off chunkLeft, so that consecutive calls walk
// through a chunk. A size of 0 is valid and gives an empty text without touching the stream;
// readWAVEbext needs this for a chunk without coding history.
CErrorTrace* CWaveFile::readBWFString(CString& text, uint32_t byteCount, int64_t& chunkLeft) {
    if (byteCount == 0) {
        text.assign("", 0);
        return nullptr;
    }
    if (byteCount > kMaxChunkText)
        return error(__LINE__,
                     "@qelstr_CWaveFile_readBWFString_StringTooLong Invalid or unsupported textual string detected "
                     "(l=%1).",
                     CString::fromInt64(byteCount));
    if (CErrorTrace* e = checkDataLeft(chunkLeft, byteCount)) return waveFileChunksPass(e, __LINE__);
    if (CErrorTrace* e = input->readFixedString(static_cast<int32_t>(byteCount), text))
        return waveFileChunksPass(e, __LINE__);
    return nullptr;
}

// Reads UTF-16 little-endian text of byteCount bytes, not characters, and charges them to
// chunkLeft. The result is stored as 8-bit text if every unit is at most 255, otherwise as wide
// text with one 32-bit code for each unit.
CErrorTrace* CWaveFile::readUnicodeString(CString& text, uint32_t byteCount, int64_t& chunkLeft) {
    if (byteCount > kMaxChunkText)
        return error(__LINE__,
                     "@qelstr_CWaveFile_readUnicodeString_StringTooLong Invalid or unsupported textual string "
                     "detected (l=%1).",
                     CString::fromInt64(byteCount));
    // The size is checked against both the limit and the chunk before the buffer is allocated, so
    // a bad length field can't cause a large allocation.
    if (CErrorTrace* e = checkDataLeft(chunkLeft, byteCount)) return waveFileChunksPass(e, __LINE__);
    text.assign("", 0);
    if (byteCount == 0) return nullptr;
    CByteBuffer bytes(static_cast<int32_t>(byteCount));
    if (CErrorTrace* e = input->read(bytes.data(), bytes.size())) return waveFileChunksPass(e, __LINE__);
    // Units up to the first 0; an odd last byte is ignored. Surrogates stay
    // single characters.
    const int32_t unitCount = bytes.size() / 2;
    const uint8_t* p = bytes.data();
    int32_t n = 0;
    bool wide = false;
    // Finds the length and the needed width in one pass. With 7 bytes there are 3 units to look
    // at; if the third is 0, n ends as 2.
    for (; n < unitCount; ++n) {
        const uint32_t unit = p[2 * n] | static_cast<uint32_t>(p[2 * n + 1]) << 8;
        if (unit == 0) break;
        if (unit > 255) wide = true;
    }
    if (!wide) {
        CByteBuffer narrow(n);
        // Keeping just the low byte loses nothing here, because no unit before n is above 255.
        for (int32_t i = 0; i < n; ++i) narrow.data()[i] = p[2 * i];
        text.assign(reinterpret_cast<const char*>(narrow.data()), n);
    } else {
        CByteBuffer units(n * 4);
        uint32_t* codes = reinterpret_cast<uint32_t*>(units.data());
        for (int32_t i = 0; i < n; ++i) codes[i] = p[2 * i] | static_cast<uint32_t>(p[2 * i + 1]) << 8;
        text.assignWide(codes, n);
    }
    return nullptr;
}

// Shared by the LIST INFO and Wave64 summary readers. Five ids have fields of their own, any other
// id goes into infoTexts under its four characters. A repeated id replaces the earlier text.
void CWaveFile::setInfoText(const CString& id, const CString& text) {
    if (id.equals("ISFT"))
        infoSoftware = text;
    else if (id.equals("ICMT"))
        infoComment = text;
    else if (id.equals("ICOP"))
        infoCopyright = text;
    else if (id.equals("IENG"))
        infoEngineer = text;
    else if (id.equals("INAM"))
        infoName = text;
    else
        infoTexts.findOrInsert(id)->value = text;
}

// The list holds the point from here on, before the caller has filled it. If a later read fails,
// the points added so far stay in cuePoints.
CWaveCuePoint* CWaveFile::addCuePoint() {
    CWaveCuePoint* point = poolNew<CWaveCuePoint>();
    cuePoints.add(point);
    return point;
}

// --- LIST INFO and adtl

CErrorTrace* CWaveFile::readWAVELIST(int64_t chunkLeft) {
    uint32_t listType = 0;
    if (CErrorTrace* e = checkDataLeft(chunkLeft, 4)) return waveFileChunksPass(e, __LINE__);
    if (CErrorTrace* e = input->readTag(listType)) return waveFileChunksPass(e, __LINE__);
    const bool isInfo = listType == makeTag("INFO");
    // Other list types are not an error. They return with their entries unread, so the caller has
    // to move on to the next chunk itself.
    if (!isInfo && listType != makeTag("adtl")) return nullptr;
    // Accounts for the list type just read, so parsePos stands at the header of the first entry.
    parsePos += 4;
    // An entry needs its 8-byte header and at least one byte of data; 8 bytes or fewer at the end
    // are ignored.
    while (chunkLeft > 8) {
        uint32_t id = 0;
        int64_t size = 0, next = 0;
        if (CErrorTrace* e = readChunkHeader(chunkLeft, id, size, next, true)) return waveFileChunksPass(e, __LINE__);
        if (isInfo) {
            // Tested while size is still 64 bits wide. After the cast to uint32_t below, a size of
            // 0x100000010 would pass as 16.
            if (size > kMaxChunkText)
                return error(__LINE__,
                             "@qelstr_CWaveFile_readWAVELIST_StringTooLong Invalid or unsupported textual string "
                             "detected (l=%1).",
                             CString::fromInt64(size));
            CString text;
            if (CErrorTrace* e = readChunkText(text, static_cast<uint32_t>(size)))
                return waveFileChunksPass(e, __LINE__);
            setInfoText(tagText(id), text);
        } else if (id == makeTag("labl")) {
            if (CErrorTrace* e = readWAVEListADTLlabl(size)) return waveFileChunksPass(e, __LINE__);
        } else if (id == makeTag("ltxt")) {
            if (CErrorTrace* e = readWAVEListADTLltxt(size)) return waveFileChunksPass(e, __LINE__);
        }
        // Moves to the next entry from wherever the entry's reader stopped. The readers may
        // therefore return early, and entries with unknown ids need no code to skip them.
        if (CErrorTrace* e = seekClamped(next)) return waveFileChunksPass(e, __LINE__);
        parsePos = next;
    }
    return nullptr;
}

// chunkLeft is a copy, so what is consumed here does not change the caller's count. After the
// 4-byte cue id it is the length of the label text.
CErrorTrace* CWaveFile::readWAVEListADTLlabl(int64_t chunkLeft) {
    if (CErrorTrace* e = checkDataLeft(chunkLeft, 4)) return waveFileChunksPass(e, __LINE__);
    // A text of fewer than 2 bytes has no room for a character and its NUL, so the label stays
    // unset. An entry of 5 bytes leaves 1 and ends here.
    if (chunkLeft < 2) return nullptr;
    uint32_t cueId = 0;
    if (CErrorTrace* e = input->readUInt32(cueId)) return waveFileChunksPass(e, __LINE__);
    CWaveCuePoint* point = findCuePoint(cuePoints, cueId);
    // A label for an unknown cue point is dropped without an error. Cue points must therefore be
    // read before the list that labels them.
    if (!point) return nullptr;
    if (chunkLeft > kMaxChunkText)
        return error(__LINE__,
                     "@qelstr_CWaveFile_readWAVEListADTLlabl_StringTooLong Invalid or unsupported textual string "
                     "detected (l=%1).",
                     CString::fromInt64(chunkLeft));
    if (CErrorTrace* e = input->readFixedString(static_cast<int32_t>(chunkLeft), point->label))
        return waveFileChunksPass(e, __LINE__);
    return nullptr;
}

// Turns a cue point into a region by giving it a length. Only entries with the purpose "rgn "
// count, and whatever follows the first 12 bytes is left for readWAVELIST to seek over.
CErrorTrace* CWaveFile::readWAVEListADTLltxt(int64_t chunkLeft) {
    if (CErrorTrace* e = checkDataLeft(chunkLeft, 12)) return waveFileChunksPass(e, __LINE__);
    if (chunkLeft < 2) return nullptr;
    uint32_t cueId = 0, sampleLength = 0, purpose = 0;
    CErrorTrace* e = input->readUInt32(cueId);
    if (!e) e = input->readUInt32(sampleLength);
    if (!e) e = input->readTag(purpose);
    if (e) return waveFileChunksPass(e, __LINE__);
    if (purpose == makeTag("rgn "))
        if (CWaveCuePoint* point = findCuePoint(cuePoints, cueId)) point->length = sampleLength;
    return nullptr;
}

// --- cue points and Wave64 metadata

CErrorTrace* CWaveFile::readWAVEcue(int64_t chunkLeft) {
    uint32_t count = 0;
    if (CErrorTrace* e = readTableCount(input, chunkLeft, 24, count)) return waveFileChunksPass(e, __LINE__);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[24];
        if (CErrorTrace* e = checkDataLeft(chunkLeft, 24)) return waveFileChunksPass(e, __LINE__);
        // The whole record is read before its chunk id is tested, so a skipped record still moves
        // the stream and chunkLeft on by 24 bytes.
        if (CErrorTrace* e = input->read(record, 24)) return waveFileChunksPass(e, __LINE__);
        // id, position, chunk id, chunk start (unused), block start, sample offset
        if (readLE32(record + 8) != makeTag("data")) continue;
        CWaveCuePoint* point = addCuePoint();
        point->cueId = readLE32(record);
        point->position = readLE32(record + 4);
        point->chunkId = makeTag("data");
        point->blockStart = readLE32(record + 16);
        point->sampleOffset = readLE32(record + 20);
    }
    return nullptr;
}

CErrorTrace* CWaveFile::readWAVE64SummaryList(int64_t chunkLeft) {
    uint32_t count = 0;
    // 8 bytes is the least an entry can take, an id and a length with no text. The texts are
    // charged to chunkLeft one at a time: two entries with 10 and 6 bytes of text need 4 + 8 + 10
    // + 8 + 6 = 36 bytes.
    if (CErrorTrace* e = readTableCount(input, chunkLeft, 8, count)) return waveFileChunksPass(e, __LINE__);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0, length = 0;
        if (CErrorTrace* e = checkDataLeft(chunkLeft, 8)) return waveFileChunksPass(e, __LINE__);
        CErrorTrace* e = input->readTag(id);
        if (!e) e = input->readUInt32(length);
        if (e) return waveFileChunksPass(e, __LINE__);
        CString text;
        if (CErrorTrace* e = readUnicodeString(text, length, chunkLeft)) return waveFileChunksPass(e, __LINE__);
        setInfoText(tagText(id), text);
    }
    return nullptr;
}

CErrorTrace* CWaveFile::readWAVE64Markers(int64_t chunkLeft) {
    uint32_t count = 0;
    // 32 bytes is the fixed part of a marker. Its name follows directly and is charged separately
    // by readUnicodeString.
    if (CErrorTrace* e = readTableCount(input, chunkLeft, 32, count)) return waveFileChunksPass(e, __LINE__);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[32];
        if (CErrorTrace* e = checkDataLeft(chunkLeft, 32)) return waveFileChunksPass(e, __LINE__);
        if (CErrorTrace* e = input->read(record, 32)) return waveFileChunksPass(e, __LINE__);
        // id, unused, position (64), length (64, signed), name length, unused
        const int64_t position = static_cast<int64_t>(readLE32(record + 8) | uint64_t(readLE32(record + 12)) << 32);
        // The high half is widened to 64 bits before the shift. Low 16 and high 1 give 4294967312.
        const int64_t length = static_cast<int64_t>(readLE32(record + 16) | uint64_t(readLE32(record + 20)) << 32);
        CWaveCuePoint* point = addCuePoint();
        point->cueId = readLE32(record);
        point->position = position;
        point->chunkId = makeTag("data");
        // A negative length is stored as 0, which makes the entry a plain marker.
        point->length = length > 0 ? length : 0;
        if (CErrorTrace* e = readUnicodeString(point->label, readLE32(record + 24), chunkLeft))
            return waveFileChunksPass(e, __LINE__);
    }
    return nullptr;
}

// --- smpl and bext

CErrorTrace* CWaveFile::readWAVEsmpl(int64_t chunkLeft) {
    // Checked before the old data is deleted, so a chunk shorter than 36 bytes leaves an earlier
    // samplerData in place. A later valid chunk replaces it. An error further down leaves a partly
    // filled object behind.
    if (CErrorTrace* e = checkDataLeft(chunkLeft, 36)) return waveFileChunksPass(e, __LINE__);
    poolDelete(samplerData);
    samplerData = poolNew<CWaveSampler>();
    CWaveSampler& sampler = *samplerData;
    uint8_t header[36];
    if (CErrorTrace* e = input->read(header, 36)) return waveFileChunksPass(e, __LINE__);
    sampler.manufacturer = readLE32(header);
    sampler.product = readLE32(header + 4);
    sampler.samplePeriod = readLE32(header + 8);
    sampler.midiUnityNote = readLE32(header + 12);
    sampler.midiPitchFraction = readLE32(header + 16);
    sampler.smpteFormat = readLE32(header + 20);
    sampler.smpteOffset = readLE32(header + 24);
    const uint32_t loopCount = readLE32(header + 28);
    const uint32_t dataSize = readLE32(header + 32);
    // Both counts are limited before they size a buffer. 8192 loops make 196608 bytes, so the
    // casts to int32_t below can't overflow.
    if (loopCount > kMaxSampleLoops)
        return error(__LINE__,
                     "@qelstr_CWaveFile_readWAVEsmpl_TooManyLoops Invalid or unsupported number of sample loops "
                     "detected (c=%1).",
                     CString::fromInt64(loopCount));
    if (dataSize > kMaxSamplerData)
        return error(__LINE__,
                     "@qelstr_CWaveFile_readWAVEsmpl_SamplerDataTooLong Invalid or unsupported sampler data detected "
                     "(l=%1).",
                     CString::fromInt64(dataSize));
    if (CErrorTrace* e = checkDataLeft(chunkLeft, int64_t(loopCount) * 24)) return waveFileChunksPass(e, __LINE__);
    if (loopCount > 0) {
        CByteBuffer table(static_cast<int32_t>(loopCount * 24));
        if (CErrorTrace* e = input->read(table.data(), table.size())) return waveFileChunksPass(e, __LINE__);
        sampler.loops.resize(static_cast<int32_t>(loopCount));
        for (uint32_t i = 0; i < loopCount; ++i) {
            // Each loop takes 24 bytes of the table, so loop 2 starts at byte 48.
            const uint8_t* p = table.data() + 24 * i;
            CWaveSampleLoop& loop = sampler.loops[static_cast<int32_t>(i)];
            loop.cuePointId = readLE32(p);
            loop.type = readLE32(p + 4);
            loop.start = readLE32(p + 8);
            loop.end = readLE32(p + 12);
            loop.fraction = readLE32(p + 16);
            loop.playCount = readLE32(p + 20);
        }
    }
    if (dataSize > 0) {
        if (CErrorTrace* e = checkDataLeft(chunkLeft, dataSize)) return waveFileChunksPass(e, __LINE__);
        sampler.samplerSpecificData.resize(static_cast<int32_t>(dataSize));
        if (CErrorTrace* e = input->read(sampler.samplerSpecificData.data(), sampler.samplerSpecificData.size()))
            return waveFileChunksPass(e, __LINE__);
    }
    return nullptr;
}

// Reads the fields strictly in file order, since each read continues where the last one stopped.
// The fixed part is 338 bytes of texts, 8 of time reference, 2 of version, 64 of umid and 190 of
// loudness and reserved bytes, together 602. A chunk of 700 bytes thus has 98 bytes of coding
// history. A second chunk replaces the first, and an error leaves the fields read so far.
CErrorTrace* CWaveFile::readWAVEbext(int64_t chunkLeft) {
    poolDelete(broadcastData);
    broadcastData = poolNew<CWaveBroadcast>();
    CWaveBroadcast& bext = *broadcastData;
    CErrorTrace* e = readBWFString(bext.description, 256, chunkLeft);
    // Once e is set the remaining reads are skipped, so the first error is the one passed on.
    if (!e) e = readBWFString(bext.originator, 32, chunkLeft);
    if (!e) e = readBWFString(bext.originatorReference, 32, chunkLeft);
    if (!e) e = readBWFString(bext.originationDate, 10, chunkLeft);
    if (!e) e = readBWFString(bext.originationTime, 8, chunkLeft);
    if (e) return waveFileChunksPass(e, __LINE__);

    uint32_t low = 0, high = 0;
    if ((e = checkDataLeft(chunkLeft, 8))) return waveFileChunksPass(e, __LINE__);
    e = input->readUInt32(low);
    if (!e) e = input->readUInt32(high);
    if (e) return waveFileChunksPass(e, __LINE__);
    bext.timeReference = low + (uint64_t(high) << 32);

    uint16_t version = 0;
    if ((e = checkDataLeft(chunkLeft, 2))) return waveFileChunksPass(e, __LINE__);
    if ((e = input->readUInt16(version))) return waveFileChunksPass(e, __LINE__);
    bext.version = version;

    if ((e = checkDataLeft(chunkLeft, 64))) return waveFileChunksPass(e, __LINE__);
    if ((e = input->read(bext.umid, 64))) return waveFileChunksPass(e, __LINE__);
    if ((e = checkDataLeft(chunkLeft, 190))) return waveFileChunksPass(e, __LINE__);
    if ((e = input->read(bext.loudnessAndReserved, 190))) return waveFileChunksPass(e, __LINE__);

    // The coding history is the rest of the chunk.
    if (chunkLeft > kMaxChunkText)
        return error(__LINE__,
                     "@qelstr_CWaveFile_readBWFString_StringTooLong Invalid or unsupported textual string detected "
                     "(l=%1).",
                     CString::fromInt64(chunkLeft));
    // The limit above was tested on the 64-bit value, so the cast is exact. The length goes in by
    // value and chunkLeft by reference; the call can reduce the counter to 0 without changing the
    // length it reads.
    if ((e = readBWFString(bext.codingHistory, static_cast<uint32_t>(chunkLeft), chunkLeft)))
        return waveFileChunksPass(e, __LINE__);
    return nullptr;
}

}  // namespace qel

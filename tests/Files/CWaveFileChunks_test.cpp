/*
 * Builds small RIFF, AIFF and Wave64 files in memory and checks what CWaveFile reads from their
 * text, cue, sampler and broadcast chunks. Chunk bodies are put together with a chained byte
 * writer, wrapped by helpers that add ids, sizes and padding, and passed to openFile through a
 * CMemoryReader. Tests then compare the fields of the CWaveFile or the exact error message. The
 * bad inputs claim counts or sizes that their chunk can't hold or that exceed a limit, and the
 * expected message states how many bytes were left and how many were required. The standard
 * wrappers put the audio data last, so a correct frame count also shows that the walk got past the
 * chunks under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Other/CWaveFile.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeMessage;
using qeltest::utf8;

namespace {

// Byte writer for hand-made sound files.
class Bytes {
public:
    Bytes() = default;
    // Not explicit, so text can stand where Bytes is expected. A literal arrives through a C
    // string and ends at its first NUL, which is why terminators are added with u8(0).
    Bytes(const std::string& s) { text(s); }

    // Keeps the low 8 bits and drops the rest; the multi-byte writers rely on this and pass
    // shifted values without masking them.
    Bytes& u8(uint32_t v) {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& le16(uint32_t v) { return le(v, 2); }
    Bytes& le32(uint32_t v) { return le(v, 4); }
    Bytes& le64(uint64_t v) { return le(v, 8); }
    Bytes& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    // High half first, then the low half: 0x11223344 becomes 11 22, then 33 44, since be16 writes
    // only the low 16 bits it is given.
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v); }
    Bytes& text(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& zeros(size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
    Bytes& fill(size_t n, uint8_t c) {
        data.insert(data.end(), n, c);
        return *this;
    }
    // Units are written as given, low byte first, so surrogates and zeros can be placed freely.
    Bytes& utf16(const std::vector<uint16_t>& units) {
        for (uint16_t u : units) le16(u);
        return *this;
    }
    Bytes& raw(const Bytes& b) {
        data.insert(data.end(), b.data.begin(), b.data.end());
        return *this;
    }
    // 32 bits wide, to fit the RIFF and AIFF size fields; arithmetic on it wraps at zero like any
    // unsigned value.
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }

    std::vector<uint8_t> data;

private:
    // Writes the low n bytes of v, lowest first.
    Bytes& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) u8(static_cast<uint32_t>(v >> (8 * i)));
        return *this;
    }
};

// RIFF chunk (little-endian size); a pad byte follows an odd body unless `pad` is false.
Bytes chunk(const char* id, const Bytes& body, bool pad = true) {
    Bytes b;
    // The size field counts the body alone, without the eight header bytes or the pad byte.
    b.text(std::string(id, 4)).le32(body.size()).raw(body);
    if (pad && body.size() % 2) b.u8(0);
    return b;
}

// RIFF chunk whose size field claims `size` bytes while `body` follows.
Bytes chunkClaiming(const char* id, uint32_t size, const Bytes& body) {
    // Adds no pad byte, so the caller decides exactly which bytes follow the false size.
    return Bytes().text(std::string(id, 4)).le32(size).raw(body);
}

// The four-character type is part of the list's body and counts in its size.
Bytes list(const char* type, const Bytes& entries) { return chunk("LIST", Bytes(type).raw(entries)); }

// 16-bit mono at 44100 Hz (block align 2) and four frames.
Bytes fmtChunk() { return chunk("fmt ", Bytes().le16(1).le16(1).le32(44100).le32(88200).le16(2).le16(16)); }
Bytes dataChunk() { return chunk("data", Bytes().zeros(8)); }

// The format goes before the tested chunks, so the block align is known when cue offsets are
// converted, and the audio goes after them. The outer size counts "WAVE" and the chunks but not
// the eight bytes before it.
Bytes riffWave(const Bytes& chunks, bool withAudio = true) {
    Bytes body("WAVE");
    if (withAudio) body.raw(fmtChunk());
    body.raw(chunks);
    if (withAudio) body.raw(dataChunk());
    return Bytes("RIFF").le32(body.size()).raw(body);
}

// AIFF, 16-bit mono at 44100 Hz.
Bytes aiffChunk(const char* id, const Bytes& body) {
    // Same layout as a RIFF chunk but with a big-endian size; here too the pad byte is not
    // counted.
    Bytes b;
    b.text(std::string(id, 4)).be32(body.size()).raw(body);
    if (body.size() % 2) b.u8(0);
    return b;
}

Bytes aiff(const Bytes& chunks) {
    Bytes comm;
    // One channel, 4 frames, 16 bits, then the rate as an 80-bit extended float: the exponent
    // 0x400E less the bias 16383 is 15, and the mantissa starts with 0xAC44 = 44100, which gives
    // 44100 / 2^15 x 2^15 = 44100.
    comm.be16(1).be32(4).be16(16).be16(0x400E).be32(0xAC440000).be32(0);
    Bytes body("AIFF");
    // The sound chunk starts with two 32-bit fields, offset and block size, both zero here, before
    // the 8 sample bytes.
    body.raw(aiffChunk("COMM", comm)).raw(chunks).raw(aiffChunk("SSND", Bytes().be32(0).be32(0).zeros(8)));
    return Bytes("FORM").be32(body.size()).raw(body);
}

// Wave64: GUID ids, 64-bit sizes counting the header, bodies padded to 8 bytes.
using Guid = const char*;  // 16 bytes as stored
const Guid kChunkRiffGuid = "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00";
const Guid kChunkWaveGuid = "wave\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";
const Guid kChunkFmtGuid = "fmt \xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";
const Guid kChunkDataGuid = "data\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";
const Guid kSummaryGuid = "\xBC\x94\x5F\x92\x5A\x52\xD2\x11\x86\xDC\x00\xC0\x4F\x8E\xDB\x8A";
const Guid kMarkerGuid = "\x56\x62\xF7\xAB\x2D\x39\xD2\x11\x86\xC7\x00\xC0\x4F\x8E\xDB\x8A";

Bytes w64Chunk(Guid guid, const Bytes& body) {
    Bytes b;
    // The length 16 is passed explicitly because an id may contain zero bytes. The size adds 24
    // for the header: 16 bytes of id and 8 of size.
    b.text(std::string(guid, 16)).le64(body.size() + 24).raw(body);
    // The outer modulo turns a padding of 8 into 0: a 16-byte body gets none, a 36-byte body gets
    // 4. The size field leaves the padding out.
    b.zeros((8 - body.size() % 8) % 8);
    return b;
}

Bytes wave64(const Bytes& chunks) {
    Bytes body;
    body.raw(w64Chunk(kChunkFmtGuid, Bytes().le16(1).le16(1).le32(44100).le32(88200).le16(2).le16(16)))
        .raw(chunks)
        .raw(w64Chunk(kChunkDataGuid, Bytes().zeros(8)));
    return Bytes()
        .text(std::string(kChunkRiffGuid, 16))
        .le64(body.size() + 40)
        .text(std::string(kChunkWaveGuid, 16))
        .raw(body);
}

// A record is 24 bytes, six fields of 4; the expected errors for cue counts multiply by this.
Bytes cuePoint(uint32_t id, uint32_t position, const char* chunkId, uint32_t blockStart, uint32_t sampleOffset) {
    return Bytes().le32(id).le32(position).text(std::string(chunkId, 4)).le32(0).le32(blockStart).le32(sampleOffset);
}

// The fixed part is 32 bytes and the name follows it. The name's size is given in bytes, not
// characters, and a length of -1 is stored with all 64 bits set.
Bytes marker(uint32_t id, uint64_t position, int64_t length, const Bytes& name) {
    return Bytes()
        .le32(id)
        .le32(0)
        .le64(position)
        .le64(static_cast<uint64_t>(length))
        .le32(name.size())
        .le32(0)
        .raw(name);
}

// Nine fields of 4 bytes, 36 in all. Their values differ from each other, so a field read from the
// wrong place shows up. Loops and extra data must be appended by the caller to match the two
// counts.
Bytes smplHeader(uint32_t loopCount, uint32_t dataSize) {
    return Bytes()
        .le32(1)
        .le32(2)
        .le32(22676)
        .le32(60)
        .le32(0x80000000)
        .le32(25)
        .le32(0x01020304)
        .le32(loopCount)
        .le32(dataSize);
}

// The fixed part of a bext chunk (602 bytes).
Bytes bextFixed(const Bytes& description) {
    Bytes b;
    // The description may have at most 256 bytes; beyond that the unsigned subtraction would wrap
    // to a huge fill.
    b.raw(description).zeros(256 - description.size());
    // The originator's 10 characters and 22 zeros fill a 32-byte field. The reference uses its 32
    // bytes fully and so has no terminator, nor do the date and time.
    b.text("Originator").zeros(22).text(std::string(32, 'R')).text("2024-05-06").text("07:08:09");
    b.u8(0).u8(0).u8(1).u8(0).u8(2).u8(0).u8(0).u8(0);  // time reference 65536 + 2 x 2^32
    b.le16(2);
    // Counting up here and down in the next block makes a shift by even one byte visible in the
    // tests.
    for (int i = 0; i < 64; ++i) b.u8(i);
    for (int i = 0; i < 190; ++i) b.u8(255 - i);
    return b;
}

// `left` is what remains of the enclosing chunk or list when the read is attempted, `required`
// what the read needs.
std::string dataError(int64_t left, int64_t required) {
    return "Data composition error (left " + std::to_string(left) + ", required " + std::to_string(required) + ").";
}

std::string tooLong(int64_t length) {
    return "Invalid or unsupported textual string detected (l=" + std::to_string(length) + ").";
}

class WaveChunks : public ::testing::Test {
protected:
    // Opens the bytes on a memory stream; the message of a failure, "" on success.
    std::string open(const Bytes& file) {
        // The bytes are kept in the fixture because the file they come from is often a temporary,
        // while the reader works on this buffer.
        bytes = file.data;
        reader = std::make_unique<CMemoryReader>(bytes.data(), static_cast<int32_t>(bytes.size()));
        return takeMessage(wave.openFile(reader.get()));
    }
    std::string infoText(const char* id) {
        CString* text = wave.infoTexts.get(CString(id));
        // The marker text tells an id that was not filed from one filed with an empty text.
        return text ? utf8(*text) : std::string("<missing>");
    }

    // Members are destroyed in reverse order: the wave file goes first, then the reader, then the
    // buffer, so none outlives what it was opened on.
    std::vector<uint8_t> bytes;
    std::unique_ptr<CMemoryReader> reader;
    CWaveFile wave;
};

// --- INFO texts

TEST_F(WaveChunks, InfoTextsAreFiledByIdAndCutAtTheFirstNul) {
    Bytes info;
    info.raw(chunk("INAM", Bytes("Title").u8(0)))
        .raw(chunk("IART", Bytes("Ann")))  // odd size: pad byte follows
        .raw(chunk("inam", Bytes("lower")))
        .raw(chunk("ICMT", Bytes("no terminator")))
        .raw(chunk("ICOP", Bytes("ab").u8(0).text("cd")))
        .raw(chunk("IENG", Bytes("Eng").u8(0)))
        .raw(chunk("ISFT", Bytes("Soft\xE9").u8(0)))
        .raw(chunk("IKEY", Bytes("first")))
        .raw(chunk("IKEY", Bytes("second")));
    ASSERT_EQ(open(riffWave(Bytes().raw(list("INFO", info)).raw(chunk("junk", Bytes("xyz"))))), "");
    EXPECT_EQ(utf8(wave.infoName), "Title");
    EXPECT_EQ(utf8(wave.infoComment), "no terminator");
    EXPECT_EQ(utf8(wave.infoCopyright), "ab");
    EXPECT_EQ(utf8(wave.infoEngineer), "Eng");
    ASSERT_EQ(wave.infoSoftware.length(), 5);
    EXPECT_FALSE(wave.infoSoftware.isWide());
    EXPECT_EQ(wave.infoSoftware.at(4), 0xE9u);  // bytes kept, no code-page conversion
    EXPECT_EQ(infoText("IART"), "Ann");
    EXPECT_EQ(infoText("inam"), "lower");
    EXPECT_EQ(infoText("IKEY"), "second");
    EXPECT_EQ(wave.infoTexts.count(), 3);
    EXPECT_EQ(wave.frameCount, 4);  // the walk went on past the list
}

TEST_F(WaveChunks, OtherListTypesAreSkipped) {
    ASSERT_EQ(open(riffWave(list("abcd", chunk("INAM", Bytes("Title").u8(0))))), "");
    EXPECT_TRUE(wave.infoName.isEmpty());
    EXPECT_EQ(wave.infoTexts.count(), 0);
}

// 131072 characters are accepted, one more is refused with the length in the message.
TEST_F(WaveChunks, InfoTextLengthLimit) {
    ASSERT_EQ(open(riffWave(list("INFO", chunk("INAM", Bytes().fill(131072, 'a'))))), "");
    EXPECT_EQ(wave.infoName.length(), 131072);

    CWaveFile other;
    const Bytes file = riffWave(list("INFO", chunk("INAM", Bytes().fill(131073, 'a'))));
    CMemoryReader in(file.data.data(), static_cast<int32_t>(file.size()));
    EXPECT_EQ(takeMessage(other.openFile(&in)), tooLong(131073));
}

// The size checks have to fire before any text is stored, so infoName stays empty in each case.
TEST_F(WaveChunks, HostileInfoLists) {
    struct Case {
        const char* name;
        Bytes riffBody;  // after "WAVE"
        std::string message;
    };
    // In the second case the list holds 4 bytes after the entry's header while the entry claims
    // 20. In the third, the list's 15 bytes are the type (4), the entry header (8) and the text
    // (3), which leaves 0 for the pad byte.
    const Case cases[] = {
        // An entry claiming a gigabyte inside a list and a RIFF size that claim as much.
        {"text claiming a gigabyte",
         Bytes().raw(
             chunkClaiming("LIST", 0x40000010, Bytes("INFO").raw(chunkClaiming("INAM", 0x40000000, Bytes("x"))))),
         tooLong(0x40000000)},
        // The entry is larger than its list.
        {"entry beyond its list",
         Bytes().raw(chunk("LIST", Bytes("INFO").raw(chunkClaiming("INAM", 20, Bytes("abcd"))))), dataError(4, 20)},
        // An odd-sized last entry whose pad byte is not in the list.
        {"missing pad byte",
         Bytes().raw(chunkClaiming("LIST", 15, Bytes("INFO").raw(chunk("INAM", Bytes("abc"), false)))),
         dataError(0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFile reader;
        // The case is picked by the first letter of its name: the one starting with 't' gets a
        // huge outer size so that the inner claims are not stopped by it; the others state their
        // true size.
        Bytes file =
            Bytes("RIFF").le32(c.name[0] == 't' ? 0xFFFFFFF0u : 4 + c.riffBody.size()).text("WAVE").raw(c.riffBody);
        CMemoryReader in(file.data.data(), static_cast<int32_t>(file.size()));
        EXPECT_EQ(takeMessage(reader.openFile(&in)), c.message);
        EXPECT_TRUE(reader.infoName.isEmpty());
    }
}

// A last list cut short by the end of the input reads as it would from a file
// (files accept positions past their end): the walk ends there, nothing fails.
TEST_F(WaveChunks, TruncatedLastListEndsTheWalk) {
    Bytes body("WAVE");
    body.raw(fmtChunk()).raw(dataChunk());
    body.raw(chunkClaiming("LIST", 32, Bytes("adtl").raw(chunkClaiming("note", 20, Bytes("abcd")))));
    // The list claims 32 bytes: the type, an entry header and 20 bytes of note. 16 of them are
    // there, so the outer size is raised by the missing 16 to agree with the list.
    ASSERT_EQ(open(Bytes("RIFF").le32(body.size() + 16).raw(body)), "");
    EXPECT_EQ(wave.frameCount, 4);
}

// --- cue points and adtl

TEST_F(WaveChunks, CuePointsTakeLabelsAndRegionsFromAdtl) {
    Bytes cue = Bytes()
                    .le32(3)
                    .raw(cuePoint(1, 100, "data", 0, 0))
                    .raw(cuePoint(2, 200, "slnt", 0, 0))
                    .raw(cuePoint(3, 300, "data", 8, 6));
    Bytes adtl;
    adtl.raw(chunk("labl", Bytes().le32(1).text("Intro").u8(0)))
        .raw(chunk("labl", Bytes().le32(3).u8(0)))  // id and NUL only: passed over
        .raw(chunk("labl", Bytes().le32(9).text("nobody")))
        .raw(chunk("note", Bytes().le32(1).text("a note").u8(0)))
        .raw(chunk("ltxt", Bytes().le32(3).le32(4410).text("rgn ").zeros(8).text("x")))
        .raw(chunk("ltxt", Bytes().le32(1).le32(77).text("note").zeros(8)));
    // A label list before the cue chunk has no points to name yet.
    Bytes early = list("adtl", chunk("labl", Bytes().le32(3).text("lost").u8(0)));
    ASSERT_EQ(open(riffWave(Bytes().raw(early).raw(chunk("cue ", cue)).raw(list("adtl", adtl)))), "");

    ASSERT_EQ(wave.cuePoints.count(), 2);
    const CWaveCuePoint& first = *wave.cuePoints[0];
    EXPECT_EQ(first.cueId, 1u);
    EXPECT_EQ(first.position, 100);
    EXPECT_EQ(first.chunkId, makeTag("data"));
    // The ltxt entry for this point has the purpose "note", not "rgn ", so its 77 does not become
    // a length.
    EXPECT_EQ(first.length, 0);
    EXPECT_EQ(utf8(first.label), "Intro");
    const CWaveCuePoint& third = *wave.cuePoints[1];
    EXPECT_EQ(third.cueId, 3u);
    EXPECT_EQ(third.position, 300);
    EXPECT_EQ(third.blockStart, 4);  // byte offsets become frames (block align 2)
    EXPECT_EQ(third.sampleOffset, 3);
    EXPECT_EQ(third.length, 4410);
    EXPECT_TRUE(third.label.isEmpty());
}

// Points from the second cue chunk are added to those of the first. The label body is 6 bytes: the
// id, one character and the NUL.
TEST_F(WaveChunks, ShortestLabelAndSecondCueChunk) {
    Bytes adtl = chunk("labl", Bytes().le32(7).text("X").u8(0));
    Bytes cues;
    cues.raw(chunk("cue ", Bytes().le32(1).raw(cuePoint(7, 1, "data", 0, 0))))
        .raw(chunk("cue ", Bytes().le32(1).raw(cuePoint(8, 2, "data", 0, 0))));
    ASSERT_EQ(open(riffWave(Bytes().raw(cues).raw(list("adtl", adtl)))), "");
    ASSERT_EQ(wave.cuePoints.count(), 2);
    EXPECT_EQ(utf8(wave.cuePoints[0]->label), "X");
    EXPECT_EQ(wave.cuePoints[1]->cueId, 8u);
}

TEST_F(WaveChunks, HostileCueChunks) {
    struct Case {
        const char* name;
        Bytes chunks;
        std::string message;
    };
    // After the count field 24 bytes remain, while 100 points need 100 x 24 = 2400. With the top
    // bit set, the product must be formed in 64 bits, as the message shows it in full. In the
    // label case, the 4 bytes of the cue id are already taken off the text length.
    const Case cases[] = {
        {"count beyond the chunk", chunk("cue ", Bytes().le32(100).raw(cuePoint(1, 1, "data", 0, 0))),
         dataError(24, 2400)},
        {"count with the top bit set", chunk("cue ", Bytes().le32(0x80000000u)), dataError(0, 0x80000000LL * 24)},
        {"label claiming more than the limit",
         Bytes()
             .raw(chunk("cue ", Bytes().le32(1).raw(cuePoint(1, 1, "data", 0, 0))))
             .raw(chunkClaiming("LIST", 0x100010, Bytes("adtl").raw(chunkClaiming("labl", 0x100000, Bytes().le32(1))))),
         tooLong(0x100000 - 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFile reader;
        Bytes body = Bytes("WAVE").raw(c.chunks);
        Bytes file = Bytes("RIFF").le32(0xFFFFFFF0u).raw(body);
        CMemoryReader in(file.data.data(), static_cast<int32_t>(file.size()));
        EXPECT_EQ(takeMessage(reader.openFile(&in)), c.message);
        // The case starting with 'l' has a good cue chunk before the bad label, and its point
        // stays. The other two fail on the count, before a point is added.
        EXPECT_EQ(reader.cuePoints.count(), c.name[0] == 'l' ? 1 : 0);
    }
}

// --- AIFF texts

TEST_F(WaveChunks, AiffTextChunks) {
    Bytes texts;
    texts.raw(aiffChunk("NAME", Bytes("Name")))
        .raw(aiffChunk("AUTH", Bytes("Author").u8(0).text("tail")))
        .raw(aiffChunk("(c) ", Bytes("2024 Someone")))
        .raw(aiffChunk("ANNO", Bytes("first")))
        .raw(aiffChunk("MARK", Bytes().be16(0)))
        .raw(aiffChunk("ANNO", Bytes("odd")));
    ASSERT_EQ(open(aiff(texts)), "");
    EXPECT_EQ(utf8(wave.infoName), "Name");
    EXPECT_EQ(utf8(wave.infoEngineer), "Author");
    EXPECT_EQ(utf8(wave.infoCopyright), "2024 Someone");
    EXPECT_EQ(utf8(wave.infoComment), "odd");
    EXPECT_EQ(wave.frameCount, 4);
}

TEST_F(WaveChunks, AiffTextClaimingMoreThanTheFileFails) {
    // Form and chunk claim a 1 GB annotation; the file ends 5 bytes into it.
    Bytes comm;
    comm.be16(1).be32(4).be16(16).be16(0x400E).be32(0xAC440000).be32(0);
    Bytes file = Bytes("FORM").be32(0x7FFFFFF0).text("AIFF").raw(aiffChunk("COMM", comm));
    file.text("ANNO").be32(0x40000000).text("short");
    // Any message will do here; what matters is that opening fails and no part of the text is
    // kept.
    EXPECT_NE(open(file), "");
    EXPECT_TRUE(wave.infoComment.isEmpty());
}

// A text count beyond the stream fails at the stream's end, not with a block of that size.
TEST(WaveChunkText, CountBeyondTheStreamFailsAtItsEnd) {
    const Bytes bytes("short");
    CMemoryReader in(bytes.data.data(), static_cast<int32_t>(bytes.size()));
    CWaveFile reader;
    // The input is set by hand, so readChunkText can be tested without a file around the text.
    reader.input = &in;
    CString text("previous");
    const std::string message = takeMessage(reader.readChunkText(text, 0x40000000));
    // rfind with position 0 tests for a prefix. The count 65536 in the message shows that the text
    // is asked for in pieces: the first request is one piece, not the gigabyte claimed.
    EXPECT_EQ(message.rfind("Premature end of memory resource while reading (pos 0, count 65536, size 5)", 0), 0u)
        << message;
    // The text held before the call is gone after a failure too.
    EXPECT_TRUE(text.isEmpty());
}

TEST(WaveChunkText, TextsSpanningSeveralPieces) {
    Bytes bytes;
    // 200000 characters reach past three pieces of 65536 (196608), so the NUL lies in the fourth.
    // The text must be joined across the pieces and still end at that NUL, without "after".
    bytes.fill(200000, 'x').u8(0).text("after");
    CMemoryReader in(bytes.data.data(), static_cast<int32_t>(bytes.size()));
    CWaveFile reader;
    reader.input = &in;
    CString text;
    ASSERT_EQ(takeMessage(reader.readChunkText(text, bytes.size())), "");
    EXPECT_EQ(text.length(), 200000);
    EXPECT_EQ(text.at(199999), uint32_t('x'));
}

// --- Wave64 summary list and markers

TEST_F(WaveChunks, Wave64SummaryListAndMarkers) {
    Bytes summary;
    // Each entry is an id, a size in bytes and UTF-16 text: "Hi" takes 4 bytes, the three units of
    // IKEY take 6.
    summary.le32(2).text("INAM").le32(4).utf16({'H', 'i'}).text("IKEY").le32(6).utf16({'A', 0x20AC, 'B'});
    Bytes markers;
    markers.le32(2)
        .raw(marker(5, 1000, -1, Bytes().utf16({'M', 'a', 'r', 'k'})))
        .raw(marker(6, 2000, 250, Bytes().utf16({'a', 'b'}).u8('c')));  // odd last byte ignored
    ASSERT_EQ(open(wave64(Bytes().raw(w64Chunk(kSummaryGuid, summary)).raw(w64Chunk(kMarkerGuid, markers)))), "");
    EXPECT_EQ(utf8(wave.infoName), "Hi");
    CString* key = wave.infoTexts.get(CString("IKEY"));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->isWide());
    EXPECT_EQ(utf8(*key),
              "A\xE2\x82\xAC"
              "B");

    ASSERT_EQ(wave.cuePoints.count(), 2);
    const CWaveCuePoint& first = *wave.cuePoints[0];
    EXPECT_EQ(first.cueId, 5u);
    EXPECT_EQ(first.position, 1000);
    // The stored length of -1 is read as 0, while the second marker keeps its 250.
    EXPECT_EQ(first.length, 0);
    EXPECT_EQ(first.chunkId, makeTag("data"));
    EXPECT_EQ(utf8(first.label), "Mark");
    EXPECT_EQ(wave.cuePoints[1]->length, 250);
    EXPECT_EQ(utf8(wave.cuePoints[1]->label), "ab");
}

TEST_F(WaveChunks, HostileWave64Chunks) {
    struct Case {
        const char* name;
        Bytes chunk;
        std::string message;
    };
    // The 1000 markers need 32 bytes each, against 32 left after the count. The summary count is
    // multiplied by 8, the id and size an entry has at least, and again in 64 bits. Padding added
    // by w64Chunk does not count as left, since the chunk's size excludes it.
    const Case cases[] = {
        {"marker count beyond the chunk", w64Chunk(kMarkerGuid, Bytes().le32(1000).raw(marker(1, 0, 0, Bytes()))),
         dataError(32, 32000)},
        {"marker name beyond the chunk",
         w64Chunk(kMarkerGuid, Bytes().le32(1).le32(1).le32(0).le64(0).le64(0).le32(64).le32(0).text("Mark")),
         dataError(4, 64)},
        {"summary text over the limit", w64Chunk(kSummaryGuid, Bytes().le32(1).text("INAM").le32(131073)),
         tooLong(131073)},
        {"summary count beyond the chunk", w64Chunk(kSummaryGuid, Bytes().le32(0xFFFFFFFFu)),
         dataError(0, 0xFFFFFFFFLL * 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFile reader;
        Bytes file = wave64(c.chunk);
        CMemoryReader in(file.data.data(), static_cast<int32_t>(file.size()));
        EXPECT_EQ(takeMessage(reader.openFile(&in)), c.message);
    }
}

// UTF-16 decoding, one character per unit.
TEST(WaveUnicodeText, DecodesUnits) {
    struct Case {
        Bytes bytes;
        bool wide;
        std::vector<uint32_t> codes;
    };
    // The text becomes wide once a unit does not fit a byte: 0xE9 stays narrow, 0x20AC does not. A
    // surrogate pair remains two characters. A unit after the NUL neither enters the text nor
    // makes it wide, and an odd last byte is dropped.
    const Case cases[] = {
        {Bytes().utf16({0x41, 0xE9}), false, {0x41, 0xE9}},
        {Bytes().utf16({0x41, 0x20AC}), true, {0x41, 0x20AC}},
        {Bytes().utf16({0xFF21}), true, {0xFF21}},
        {Bytes().utf16({0xD83D, 0xDE00}), true, {0xD83D, 0xDE00}},
        {Bytes().utf16({0x41, 0, 0x20AC}), false, {0x41}},
        {Bytes().utf16({0x41, 0x42}).u8(0x43), false, {0x41, 0x42}},
        {Bytes(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.codes));
        CWaveFile reader;
        CMemoryReader in(c.bytes.data.data(), static_cast<int32_t>(c.bytes.size()));
        reader.input = &in;
        CString text("previous");
        // Starts 3 above the text's size, so the expected rest of 3 proves that the whole size was
        // taken off, including the bytes after a NUL and an odd last byte.
        int64_t left = c.bytes.size() + 3;
        ASSERT_EQ(takeMessage(reader.readUnicodeString(text, c.bytes.size(), left)), "");
        EXPECT_EQ(left, 3);
        EXPECT_EQ(text.isWide(), c.wide);
        ASSERT_EQ(text.length(), static_cast<int32_t>(c.codes.size()));
        for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(text.at(static_cast<int32_t>(i)), c.codes[i]);
    }
}

// --- smpl

TEST_F(WaveChunks, SamplerChunkWithLoopsAndData) {
    // The second chunk's record takes the place of the first, which has no loops.
    Bytes first = smplHeader(0, 0);
    Bytes second = smplHeader(2, 3);
    // A loop is 24 bytes: cue id, type, start, end, fraction and play count.
    second.le32(7).le32(0).le32(100).le32(200).le32(0).le32(0);
    second.le32(8).le32(1).le32(300).le32(0xFFFFFFFFu).le32(5).le32(3);
    second.u8(0xAA).u8(0xBB).u8(0xCC);  // odd size: pad byte follows
    ASSERT_EQ(open(riffWave(Bytes().raw(chunk("smpl", first)).raw(chunk("smpl", second)))), "");
    ASSERT_NE(wave.samplerData, nullptr);
    const CWaveSampler& s = *wave.samplerData;
    EXPECT_EQ(s.manufacturer, 1u);
    EXPECT_EQ(s.product, 2u);
    EXPECT_EQ(s.samplePeriod, 22676u);
    EXPECT_EQ(s.midiUnityNote, 60u);
    EXPECT_EQ(s.midiPitchFraction, 0x80000000u);
    EXPECT_EQ(s.smpteFormat, 25u);
    EXPECT_EQ(s.smpteOffset, 0x01020304u);
    ASSERT_EQ(s.loops.count(), 2);
    EXPECT_EQ(s.loops[0].cuePointId, 7u);
    EXPECT_EQ(s.loops[0].start, 100u);
    EXPECT_EQ(s.loops[0].end, 200u);
    EXPECT_EQ(s.loops[1].type, 1u);
    EXPECT_EQ(s.loops[1].end, 0xFFFFFFFFu);
    EXPECT_EQ(s.loops[1].fraction, 5u);
    EXPECT_EQ(s.loops[1].playCount, 3u);
    ASSERT_EQ(s.samplerSpecificData.size(), 3);
    EXPECT_EQ(s.samplerSpecificData.data()[2], 0xCC);
    EXPECT_EQ(wave.frameCount, 4);
}

// The limits themselves are allowed: 8192 loops and 0x100000 (1048576) bytes of extra data. The
// body really holds them, so the size checks pass as well.
TEST_F(WaveChunks, SamplerLimitsAtTheirEdges) {
    Bytes body = smplHeader(8192, 0x100000);
    body.zeros(8192 * 24 + 0x100000);
    ASSERT_EQ(open(riffWave(chunk("smpl", body))), "");
    EXPECT_EQ(wave.samplerData->loops.count(), 8192);
    EXPECT_EQ(wave.samplerData->samplerSpecificData.size(), 0x100000);
}

TEST_F(WaveChunks, HostileSamplerChunks) {
    struct Case {
        const char* name;
        Bytes body;
        std::string message;
    };
    // The counts are unsigned and are printed that way, 2147483649 for 0x80000001. With 9000 loops
    // and 2000000 bytes both limits are broken, and the loop message wins. Two loops need 48
    // bytes, one more than the 47 given.
    const Case cases[] = {
        {"8193 loops", smplHeader(8193, 0), "Invalid or unsupported number of sample loops detected (c=8193)."},
        {"loop count with the top bit set", smplHeader(0x80000001u, 0),
         "Invalid or unsupported number of sample loops detected (c=2147483649)."},
        {"loops tested before the data size", smplHeader(9000, 2000000),
         "Invalid or unsupported number of sample loops detected (c=9000)."},
        {"data over the limit", smplHeader(0, 0x100001), "Invalid or unsupported sampler data detected (l=1048577)."},
        {"loops beyond the chunk", smplHeader(2, 0).zeros(47), dataError(47, 48)},
        {"data beyond the chunk", smplHeader(0, 100).zeros(10), dataError(10, 100)},
        {"short header", Bytes().zeros(35), dataError(35, 36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFile reader;
        Bytes file = riffWave(chunk("smpl", c.body));
        CMemoryReader in(file.data.data(), static_cast<int32_t>(file.size()));
        EXPECT_EQ(takeMessage(reader.openFile(&in)), c.message);
        // 36 bytes make a complete header. With 35 the read fails before a record is created,
        // hence the null pointer in the other branch.
        if (c.body.size() >= 36) {
            // The failed chunk's record holds the header read before the failure.
            ASSERT_NE(reader.samplerData, nullptr);
            EXPECT_EQ(reader.samplerData->samplePeriod, 22676u);
            EXPECT_EQ(reader.samplerData->loops.count(), 0);
        } else {
            EXPECT_EQ(reader.samplerData, nullptr);
        }
    }
}

// --- bext

TEST_F(WaveChunks, BroadcastChunkFields) {
    Bytes description = Bytes("Sextet").zeros(20);
    // The history is whatever follows the 602 fixed bytes, up to its first NUL; the rest of the
    // chunk is skipped.
    Bytes body = bextFixed(description).text("A=PCM,F=44100\r\n").u8(0).text("ignored");
    ASSERT_EQ(open(riffWave(chunk("bext", body))), "");
    ASSERT_NE(wave.broadcastData, nullptr);
    const CWaveBroadcast& b = *wave.broadcastData;
    EXPECT_EQ(utf8(b.description), "Sextet");
    EXPECT_EQ(utf8(b.originator), "Originator");
    EXPECT_EQ(utf8(b.originatorReference), std::string(32, 'R'));
    EXPECT_EQ(utf8(b.originationDate), "2024-05-06");
    EXPECT_EQ(utf8(b.originationTime), "07:08:09");
    // The eight bytes are read low byte first: the third, 1, stands for 2^16 and the fifth, 2, for
    // 2 x 2^32.
    EXPECT_EQ(b.timeReference, 65536u + (2ull << 32));
    EXPECT_EQ(b.version, 2u);
    EXPECT_EQ(b.umid[0], 0);
    EXPECT_EQ(b.umid[63], 63);
    EXPECT_EQ(b.loudnessAndReserved[0], 255);
    EXPECT_EQ(b.loudnessAndReserved[189], 255 - 189);
    EXPECT_EQ(utf8(b.codingHistory), "A=PCM,F=44100\r\n");
}

// A description that fills its 256 bytes has no NUL, so the field's size has to end it, or the
// originator would run into it. With nothing after the fixed part the history is empty, not an
// error.
TEST_F(WaveChunks, BroadcastChunkOfFixedSizeOnlyAndFullDescription) {
    ASSERT_EQ(open(riffWave(chunk("bext", bextFixed(Bytes().fill(256, 'd'))))), "");
    EXPECT_EQ(wave.broadcastData->description.length(), 256);
    EXPECT_TRUE(wave.broadcastData->codingHistory.isEmpty());
}

TEST_F(WaveChunks, HostileBroadcastChunks) {
    struct Case {
        const char* name;
        Bytes body;
        std::string message;
    };
    // Dropping the last byte leaves 189 bytes for the final block of 190, after the fields before
    // it have been read.
    Bytes shortChunk = bextFixed(Bytes());
    shortChunk.data.pop_back();
    const Case cases[] = {
        {"601 bytes", shortChunk, dataError(189, 190)},
        {"history over the limit", bextFixed(Bytes()).fill(131073, 'h'), tooLong(131073)},
        {"history text cut short", Bytes().zeros(100), dataError(100, 256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFile reader;
        Bytes file = riffWave(chunk("bext", c.body));
        CMemoryReader in(file.data.data(), static_cast<int32_t>(file.size()));
        EXPECT_EQ(takeMessage(reader.openFile(&in)), c.message);
        // The record exists even when the very first field fails, as with the 100-byte chunk, so a
        // non-null pointer does not mean that the chunk was read in full.
        ASSERT_NE(reader.broadcastData, nullptr);
    }
}

}  // namespace

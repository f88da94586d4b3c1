/*
 * Builds WAVE, RF64, Wave64, AIFF and AIFC images in memory, opens them with CWaveFile and checks
 * the header fields, the decoded samples and the error texts. Chunk bodies go through a chunk
 * builder, which adds id, size and padding, then through a container builder, which adds the outer
 * header. Loaded ties the finished image to a memory reader and a CWaveFile. A file has to be
 * opened before readAll can drain it, because readAll sizes its output from channelCount. Failures
 * travel as strings: an empty one means success, so most checks compare a message with a literal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Other/CWaveFile.h"
#include "support/ErrorText.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds file images field by field.
struct ByteWriter {
    // The writers append here and return the same object, so a whole header can be written as one
    // chain. Ending a chain on a temporary with .b copies the bytes out before the temporary goes
    // away.
    Bytes b;

    // Keeps the low eight bits of v. The wider writers rely on this: they shift and pass the rest
    // along without masking.
    ByteWriter& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    // Low byte first: 0x1234 becomes 34 12. The 32-bit and 64-bit forms split into halves the same
    // way, low half first.
    ByteWriter& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    ByteWriter& le32(uint32_t v) { return le16(v).le16(v >> 16); }
    ByteWriter& le64(uint64_t v) { return le32(uint32_t(v)).le32(uint32_t(v >> 32)); }
    ByteWriter& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    // High half first: 0x01020304 becomes 01 02 03 04. The AIFF builders use the big-endian pair
    // for their numeric fields.
    ByteWriter& be32(uint32_t v) { return be16(v >> 16).be16(v); }
    // Copies exactly four characters with no length check, so ids must fill all four places, as
    // "fmt " does with its trailing space.
    ByteWriter& tag(const char* t) {
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    ByteWriter& bytes(const Bytes& data) {
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    ByteWriter& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// A GUID in file order: u32, u16, u16 little-endian, then 8 bytes.
Bytes guid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
    ByteWriter w;
    w.le32(d1).le16(d2).le16(d3);
    // d4 goes out from its top byte down, so the hexadecimal literal reads in file order:
    // 0x8CD1... starts with the bytes 8C D1. The three fields before it are little-endian instead.
    for (int i = 7; i >= 0; --i) w.u8(uint32_t(d4 >> (8 * i)));
    return w.b;
}

// The first field lands in the file as readable text: 0x66666972 written little-endian is 72 69 66
// 66, "riff". The wave, fmt and data ids below work the same way.
const Bytes kRiffGuid = guid(0x66666972, 0x912E, 0x11CF, 0xA5D628DB04C10000);
const Bytes kWaveGuid = guid(0x65766177, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8A);
const Bytes kFmtGuid = guid(0x20746D66, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8A);
const Bytes kDataGuid = guid(0x61746164, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8A);
// Differs from the other ids here, so it can serve as a chunk to skip, as a wrong Wave64 form and
// as an unknown extensible subtype.
const Bytes kJunkGuid = guid(0x12345678, 0x1111, 0x2222, 0x3333444455556666);
// The first field of a subtype equals the plain format tag: 1 for integer PCM here, 3 for float
// below.
const Bytes kPcmSubtype = guid(1, 0, 0x10, 0x800000AA00389B71);
const Bytes kFloatSubtype = guid(3, 0, 0x10, 0x800000AA00389B71);

// The size field counts the body without the pad byte: a 3-byte body is stored as size 3 but takes
// 8 + 3 + 1 = 12 bytes. Passing pad = false leaves an odd chunk unpadded.
Bytes riffChunk(const char* id, const Bytes& body, bool pad = true) {
    ByteWriter w;
    w.tag(id).le32(uint32_t(body.size())).bytes(body);
    if (pad && body.size() % 2) w.u8(0);
    return w.b;
}

// Unlike RIFF, the size includes the chunk's own 24-byte header (16 for the GUID, 8 for the size),
// while padding runs to a multiple of 8 and is not counted. A 5-byte body gives size 29 and three
// zero bytes, 32 in all.
Bytes w64Chunk(const Bytes& id, const Bytes& body, bool pad = true) {
    ByteWriter w;
    w.bytes(id).le64(body.size() + 24).bytes(body);
    if (pad && body.size() % 8) w.zeros(8 - body.size() % 8);
    return w.b;
}

// Same layout and padding rule as riffChunk, with a big-endian size.
Bytes aiffChunk(const char* id, const Bytes& body, bool pad = true) {
    ByteWriter w;
    w.tag(id).be32(uint32_t(body.size())).bytes(body);
    if (pad && body.size() % 2) w.u8(0);
    return w.b;
}

// Counts the chunks as built, pad bytes included, so the default container sizes cover the padding
// too.
size_t total(const std::vector<Bytes>& chunks) {
    size_t n = 0;
    for (const Bytes& c : chunks) n += c.size();
    return n;
}

// size < 0: the size of what follows the size field.
Bytes riffFile(const std::vector<Bytes>& chunks, int64_t size = -1, const char* magic = "RIFF",
               const char* form = "WAVE") {
    ByteWriter w;
    // The default size is the 4-byte form plus the chunks; the magic and the size field itself are
    // left out. The parameter is 64 bits wide so that 0xFFFFFFFF arrives as a positive number and
    // is written as the RF64 marker, not taken for the "compute it" value -1.
    w.tag(magic).le32(size >= 0 ? uint32_t(size) : uint32_t(4 + total(chunks))).tag(form);
    for (const Bytes& c : chunks) w.bytes(c);
    return w.b;
}

Bytes w64File(const std::vector<Bytes>& chunks, int64_t size = -1, const Bytes& form = kWaveGuid) {
    ByteWriter w;
    // Wave64 counts the whole file: 16 bytes of GUID, 8 of size and 16 of form make the 40.
    w.bytes(kRiffGuid).le64(size >= 0 ? uint64_t(size) : 40 + total(chunks)).bytes(form);
    for (const Bytes& c : chunks) w.bytes(c);
    return w.b;
}

Bytes aiffFile(const std::vector<Bytes>& chunks, const char* form = "AIFF", int64_t size = -1) {
    ByteWriter w;
    w.tag("FORM").be32(size >= 0 ? uint32_t(size) : uint32_t(4 + total(chunks))).tag(form);
    for (const Bytes& c : chunks) w.bytes(c);
    return w.b;
}

Bytes fmtBody(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t blockAlign, uint32_t bits) {
    ByteWriter w;
    // The fourth field is the byte rate, derived from the others: 44100 frames of 4 bytes give
    // 176400. The body is 16 bytes, so a padded-free fmt chunk takes 24 bytes in the offset sums
    // further down.
    w.le16(tag).le16(channels).le32(rate).le32(rate * blockAlign).le16(blockAlign).le16(bits);
    return w.b;
}

Bytes fmtExtBody(uint32_t channels, uint32_t blockAlign, uint32_t bits, uint32_t validBits, const Bytes& subtype,
                 uint32_t extSize = 22) {
    ByteWriter w;
    // The 22 bytes after the size field are valid bits (2), channel mask (4) and subtype (16);
    // mask 3 means front left and front right. extSize changes the stored number alone, not the
    // length of the body, so a test can claim 21 bytes and still supply 22.
    w.bytes(fmtBody(0xFFFE, channels, 44100, blockAlign, bits)).le16(extSize).le16(validBits).le32(3).bytes(subtype);
    return w.b;
}

// 80-bit extended form of a positive whole number.
Bytes extended(uint64_t value) {
    // Starts from the exponent of a number whose top bit is already bit 63, then lowers it by one
    // for each shift. 44100 is 0xAC44 with top bit 15, so 48 shifts leave exponent 15, stored as
    // 16383 + 15 = 0x400E. The value must not be zero, or the loop would never end.
    int exponent = 63;
    while (!(value >> 63)) {
        value <<= 1;
        --exponent;
    }
    ByteWriter w;
    w.be16(uint32_t(16383 + exponent)).be32(uint32_t(value >> 32)).be32(uint32_t(value));
    return w.b;
}

Bytes commBody(uint32_t channels, uint32_t frames, uint32_t bits, const Bytes& rate,
               const char* compression = nullptr) {
    ByteWriter w;
    // These fields take 2 + 4 + 2 + 10 = 18 bytes, so a plain AIFF COMM chunk is 26 bytes with its
    // header.
    w.be16(channels).be32(frames).be16(bits).bytes(rate);
    if (compression) w.tag(compression).u8(0).u8(0);  // empty compression name, padded
    return w.b;
}

Bytes ssndBody(const Bytes& samples, uint32_t offset = 0) {
    ByteWriter w;
    // Two 32-bit fields, offset and block size, come before the samples. The filler matches the
    // offset, so the first sample sits where the header says; data therefore starts 16 bytes into
    // the chunk when the offset is 0.
    w.be32(offset).be32(0).zeros(offset).bytes(samples);
    return w.b;
}

// A reader over a byte image that stays alive as long as the reader.
struct Loaded {
    explicit Loaded(Bytes bytes) : data(std::move(bytes)), mem(data.data(), int32_t(data.size())) {}
    // Gives an empty string on success, so callers compare the result with "" or with the expected
    // error.
    std::string open() { return takeMessage(wave.openFile(&mem)); }

    // Members are initialised in declaration order, so data must stay above mem: the reader is
    // built from data.data(). Destruction runs the other way, wave first and the bytes last.
    Bytes data;
    CMemoryReader mem;
    CWaveFile wave;
};

std::string num(double v) {
    char buf[64];
    // Seventeen significant digits tell any two doubles apart, so a trace for 1 + 2^-32 does not
    // read as plain 1.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Encoding of the sample formats the reader decodes.
enum class Container { Riff, RiffExtensible, Rf64, Wave64, Aiff, AifcNone, AifcSowt, AifcFloat };

struct Format {
    // Together with bits this fixes how one stored sample is encoded; bits must be a multiple of
    // 8, since byte counts are taken as bits / 8.
    bool isFloat;
    int bits;
};

const char* containerName(Container c) {
    switch (c) {
        case Container::Riff:
            return "RIFF";
        case Container::RiffExtensible:
            return "RIFF extensible";
        case Container::Rf64:
            return "RF64";
        case Container::Wave64:
            return "Wave64";
        case Container::Aiff:
            return "AIFF";
        case Container::AifcNone:
            return "AIFC NONE";
        case Container::AifcSowt:
            return "AIFC sowt";
        case Container::AifcFloat:
            return "AIFC float";
    }
    return "";
}

// Sample values (as decoded) and their bytes in the file.
struct Samples {
    std::vector<double> values;
    Bytes encoded;
};

// Returns the same six samples twice, as file bytes and as the doubles the reader should give
// back. reversed flips their order, which makes the second channel differ from the first and
// exposes swapped channels. unsigned8 matters for 8-bit integers alone.
Samples makeSamples(Format f, bool littleEndian, bool unsigned8, bool reversed) {
    Samples s;
    if (f.isFloat) {
        std::vector<double> v = {-1.0, 0.25, 1.5, -0.001, 0.0, 3.0};
        if (reversed) std::reverse(v.begin(), v.end());
        for (double x : v) {
            uint8_t raw[8];
            if (f.bits == 32) {
                // The expectation is rounded to float first. -0.001 has no exact float form, so
                // comparing the decoded value with the original double would fail.
                const float fx = float(x);
                s.values.push_back(fx);
                std::memcpy(raw, &fx, 4);
            } else {
                s.values.push_back(x);
                std::memcpy(raw, &x, 8);
            }
            const int n = f.bits / 8;
            // Picks the bytes in file order out of the in-memory value. The index assumes that the
            // machine running the test stores numbers little-endian.
            for (int i = 0; i < n; ++i) s.encoded.push_back(raw[littleEndian ? i : n - 1 - i]);
        }
        return s;
    }
    // Full scale is 2^(bits - 1). For 16 bits that is 32768, so code -32768 decodes to -1.0 and
    // 32767 to 32767/32768, just below 1.
    const int64_t top = int64_t(1) << (f.bits - 1);
    // Both extremes, the values around zero, and one code whose bytes differ: at 16 bits top / 3
    // is 0x2AAA, which a wrong byte order would turn into another number.
    std::vector<int64_t> codes = {-top, -1, 0, 1, top - 1, top / 3};
    if (reversed) std::reverse(codes.begin(), codes.end());
    for (int64_t code : codes) {
        s.values.push_back(double(code) / double(top));
        // Unsigned 8-bit samples are shifted by 128, so -128, 0 and 127 become 00, 80 and FF. For
        // other widths the conversion to unsigned keeps the two's complement bits, so -1 gives
        // all-FF bytes.
        const uint64_t u = uint64_t(code + (f.bits == 8 && unsigned8 ? 128 : 0));
        const int n = f.bits / 8;
        for (int i = 0; i < n; ++i) s.encoded.push_back(uint8_t(u >> (8 * (littleEndian ? i : n - 1 - i))));
    }
    return s;
}

// Two channels of six frames, channel 1 in reverse order.
Bytes interleave(const Samples& a, const Samples& b, int bytesPerSample) {
    Bytes out;
    for (size_t f = 0; f < a.values.size(); ++f) {
        // Copies the bytes of frame f: with 3 bytes per sample, frame 2 is the range from 6 up to
        // 9. Both channels must hold the same number of samples, as the count comes from the
        // first.
        out.insert(out.end(), a.encoded.begin() + f * bytesPerSample, a.encoded.begin() + (f + 1) * bytesPerSample);
        out.insert(out.end(), b.encoded.begin() + f * bytesPerSample, b.encoded.begin() + (f + 1) * bytesPerSample);
    }
    return out;
}

// Expects data for two channels, already encoded in the byte order and 8-bit sign convention of
// the chosen container; nothing is converted here.
Bytes buildFile(Container c, Format f, const Bytes& data) {
    // Bytes per frame for two channels: 2 * 24 / 8 = 6 at 24 bits.
    const uint32_t blockAlign = uint32_t(2 * f.bits / 8);
    const uint32_t tag = f.isFloat ? 3 : 1;
    const uint32_t frames = uint32_t(data.size() / blockAlign);
    switch (c) {
        case Container::Riff:
            return riffFile(
                {riffChunk("fmt ", fmtBody(tag, 2, 44100, blockAlign, uint32_t(f.bits))), riffChunk("data", data)});
        case Container::RiffExtensible:
            return riffFile({riffChunk("fmt ", fmtExtBody(2, blockAlign, uint32_t(f.bits), uint32_t(f.bits),
                                                          f.isFloat ? kFloatSubtype : kPcmSubtype)),
                             riffChunk("data", data)});
        case Container::Rf64: {
            ByteWriter ds64;
            // The first number is the RIFF size: 4 for the form, 36 for this chunk (8 + 28), 24
            // for fmt, 8 for the data header, then the samples. Both 32-bit sizes below hold
            // 0xFFFFFFFF, so the real ones must come from here; the data chunk is put together by
            // hand because riffChunk would write its true size.
            ds64.le64(4 + 36 + 24 + 8 + data.size()).le64(data.size()).le64(frames).le32(0);
            return riffFile({riffChunk("ds64", ds64.b), riffChunk("fmt ", fmtBody(tag, 2, 44100, blockAlign, f.bits)),
                             ByteWriter().tag("data").le32(0xFFFFFFFF).bytes(data).b},
                            0xFFFFFFFF, "RF64");
        }
        case Container::Wave64:
            // The 5-byte junk chunk needs three pad bytes, so each Wave64 format case also depends
            // on the reader stepping to the next multiple of 8 to find the data.
            return w64File({w64Chunk(kFmtGuid, fmtBody(tag, 2, 44100, blockAlign, uint32_t(f.bits))),
                            w64Chunk(kJunkGuid, Bytes(5, 0xEE)), w64Chunk(kDataGuid, data)});
        case Container::Aiff:
            return aiffFile(
                {aiffChunk("COMM", commBody(2, frames, f.bits, extended(44100))), aiffChunk("SSND", ssndBody(data))});
        case Container::AifcNone:
        case Container::AifcSowt:
        case Container::AifcFloat: {
            // "sowt" samples are little-endian and the other AIFC kinds used here are big-endian;
            // the caller has to encode to match. The float name follows the sample width.
            const char* compression = c == Container::AifcNone   ? "NONE"
                                      : c == Container::AifcSowt ? "sowt"
                                      : f.bits == 32             ? "fl32"
                                                                 : "fl64";
            return aiffFile({aiffChunk("FVER", ByteWriter().be32(0xA2805140).b),
                             aiffChunk("COMM", commBody(2, frames, f.bits, extended(44100), compression)),
                             aiffChunk("SSND", ssndBody(data))},
                            "AIFC");
        }
    }
    return {};
}

// Reads everything with blocks of maxFrames; `counts` gets every framesRead
// up to and including the first -1.
std::string readAll(CWaveFile& w, int32_t maxFrames, std::vector<std::vector<double>>& out,
                    std::vector<int32_t>& counts) {
    // Relies on a successful open, since channelCount sets the number of output vectors. If a read
    // fails, its message is returned while out and counts keep what came before, which lets a test
    // check how far reading got.
    out.assign(size_t(w.channelCount), {});
    std::vector<std::vector<double>> block(size_t(w.channelCount), std::vector<double>(size_t(maxFrames)));
    std::vector<double*> ptrs;
    // Pointers are taken once the block vectors have their final size; resizing them later would
    // leave these dangling.
    for (auto& b : block) ptrs.push_back(b.data());
    // Bounds the loop: a reader that kept returning 0 frames would otherwise hang the test instead
    // of reporting "no end".
    for (int guard = 0; guard < 1000; ++guard) {
        // Neither a frame count nor the end mark -1. A call that left n untouched would put -7
        // into counts and fail the comparison.
        int32_t n = -7;
        if (CErrorTrace* e = w.readSamples(ptrs.data(), maxFrames, n)) return takeMessage(e);
        counts.push_back(n);
        if (n < 0) return {};
        // Takes just the first n frames; the rest of the block may still hold samples from an
        // earlier call.
        for (size_t c = 0; c < block.size(); ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + n);
    }
    return "no end";
}

TEST(WaveFileRead, EveryContainerAndSampleFormat) {
    struct Case {
        Container container;
        Format format;
    };
    std::vector<Case> cases;
    for (Container c : {Container::Riff, Container::RiffExtensible, Container::Rf64, Container::Wave64})
        for (Format f : {Format{false, 8}, Format{false, 16}, Format{false, 24}, Format{false, 32}, Format{true, 32},
                         Format{true, 64}})
            cases.push_back({c, f});
    // Integer widths alone for these three; AIFC floats are added separately below, making 24 + 12
    // + 2 = 38 cases.
    for (Container c : {Container::Aiff, Container::AifcNone, Container::AifcSowt})
        for (int bits : {8, 16, 24, 32}) cases.push_back({c, {false, bits}});
    cases.push_back({Container::AifcFloat, {true, 32}});
    cases.push_back({Container::AifcFloat, {true, 64}});

    for (const Case& tc : cases) {
        // Compares enumerator order: the AIFF kinds must stay after the WAVE kinds in Container.
        const bool aiff = tc.container >= Container::Aiff;
        const bool little = !aiff || tc.container == Container::AifcSowt;
        SCOPED_TRACE(std::string(containerName(tc.container)) + (tc.format.isFloat ? " float " : " int ") +
                     std::to_string(tc.format.bits));
        // 8-bit samples are unsigned in the WAVE family and signed in AIFF, hence !aiff for
        // unsigned8.
        const Samples left = makeSamples(tc.format, little, !aiff, false);
        const Samples right = makeSamples(tc.format, little, !aiff, true);
        Loaded l(buildFile(tc.container, tc.format, interleave(left, right, tc.format.bits / 8)));
        ASSERT_EQ(l.open(), "");
        EXPECT_EQ(l.wave.sampleRate, 44100.0);
        EXPECT_EQ(l.wave.channelCount, 2);
        EXPECT_EQ(l.wave.frameCount, 6);
        EXPECT_EQ(l.wave.isFloat, tc.format.isFloat);
        EXPECT_EQ(l.wave.physicalBits, tc.format.bits);
        std::vector<std::vector<double>> out;
        std::vector<int32_t> counts;
        ASSERT_EQ(readAll(l.wave, 16384, out, counts), "");
        // All six frames fit into one call of 16384, and the next call reports the end.
        EXPECT_EQ(counts, (std::vector<int32_t>{6, -1}));
        // Exact comparison is sound here: integer codes of up to 32 bits divided by a power of two
        // have no rounding in a double, and floats were rounded when the expectation was made.
        EXPECT_EQ(out[0], left.values);
        EXPECT_EQ(out[1], right.values);
    }
}

TEST(WaveFileRead, SampleConversionEdges) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<double> expected;  // channel 0
    };
    // align and bits are separate so that a sample can occupy more bytes than its declared
    // precision, such as 24 bits in a 4-byte frame.
    const auto wav = [](uint32_t channels, uint32_t align, uint32_t bits, const Bytes& data) {
        return riffFile({riffChunk("fmt ", fmtBody(1, channels, 8000, align, bits)), riffChunk("data", data)});
    };
    const auto aiff8 = [](const Bytes& data) {
        return aiffFile({aiffChunk("COMM", commBody(1, uint32_t(data.size()), 8, extended(8000))),
                         aiffChunk("SSND", ssndBody(data))});
    };
    // The last two cases show that scaling follows the stored width, not the declared bits. Bytes
    // 00 01 00 00 are code 256 and are divided by 2^31, although the header says 24 bits; FF FF 7F
    // is 8388607 over 2^23, although it says 16.
    const Case cases[] = {
        {"WAVE 8-bit is unsigned", wav(1, 1, 8, {0x00, 0x80, 0xFF}), {-1.0, 0.0, 127.0 / 128}},
        {"AIFF 8-bit is signed", aiff8({0x00, 0x80, 0xFF}), {0.0, -1.0, -1.0 / 128}},
        {"24 valid bits in 32 decode at 32",
         wav(1, 4, 24, {0x00, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00}),
         {-1.0, 256.0 / 2147483648.0}},
        {"16 valid bits in 24 decode at 24",
         wav(1, 3, 16, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}),
         {-1.0, 8388607.0 / 8388608.0}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Loaded l(tc.file);
        ASSERT_EQ(l.open(), "");
        std::vector<std::vector<double>> out;
        std::vector<int32_t> counts;
        ASSERT_EQ(readAll(l.wave, 100, out, counts), "");
        EXPECT_EQ(out[0], tc.expected);
    }
}

TEST(WaveFileRead, AiffExtendedSampleRates) {
    struct Case {
        Bytes rate;
        double expected;
    };
    // 0x400E less the bias 16383 is 15, so mantissa AC44 gives 44100; BB80 gives 48000 there and
    // 96000 with 0x400F, one power of two higher. An exponent of all ones yields infinity whatever
    // the mantissa holds, with the sign from the top bit. The last row sets the top bit of the low
    // mantissa word, worth 2^-32, and fails if that word is dropped.
    const Case cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000.0},
        {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0},
        {Bytes(10, 0), 0.0},
        {{0x7F, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, HUGE_VAL},
        {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, -HUGE_VAL},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0x80, 0, 0, 0}, 1.0 + std::ldexp(1.0, -32)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(num(tc.expected));
        Loaded l(aiffFile({aiffChunk("COMM", commBody(1, 2, 16, tc.rate)), aiffChunk("SSND", ssndBody(Bytes(4)))}));
        // Opening must succeed even for a zero or infinite rate: the value is passed on, not
        // rejected.
        ASSERT_EQ(l.open(), "");
        EXPECT_EQ(l.wave.sampleRate, tc.expected);
    }
}

TEST(WaveFileOpen, HostileAndMalformedHeaders) {
    const Bytes pcm16 = fmtBody(1, 2, 44100, 4, 16);
    const Bytes fmt = riffChunk("fmt ", pcm16);
    const Bytes data = riffChunk("data", Bytes(8));
    const Bytes comm = aiffChunk("COMM", commBody(1, 2, 16, extended(44100)));
    // Writes a bare chunk header with a free choice of size, so the claim can be below 24,
    // negative as a signed number, or larger than what follows.
    const auto w64 = [](const Bytes& id, uint64_t size) { return ByteWriter().bytes(id).le64(size).b; };
    const auto ds64 = [](uint64_t riffSize, uint64_t dataSize) {
        return riffChunk("ds64", ByteWriter().le64(riffSize).le64(dataSize).le64(0).le32(0).b);
    };
    // Puts a valid data chunk behind the format under test, so a refusal comes from the format
    // chunk and not from missing data.
    const auto withFmt = [&](const Bytes& body) { return riffFile({riffChunk("fmt ", body), data}); };

    struct Case {
        const char* name;
        Bytes file;
        // The first line of the error trace, compared in full, numbers included.
        std::string message;
    };
    // File type numbers in the messages are the four tag bytes read little-endian, for AIFF too:
    // "OggS" gives 0x5367674F, 1399285583. Physical depth is derived as block align * 8 /
    // channels, so 3 bytes over two channels make 12 bits. In "chunk beyond the container" the
    // declared size leaves 50 bytes after the data header, against the 100 the chunk wants.
    const Case cases[] = {
        // Recognition.
        {"empty", {}, "Premature end of memory resource while reading (pos 0, count 4, size 0)."},
        {"three bytes", {'R', 'I', 'F'}, "Premature end of memory resource while reading (pos 0, count 4, size 3)."},
        {"Ogg", ByteWriter().tag("OggS").zeros(20).b, "Unrecognized file type '1399285583'."},
        {"big-endian RIFF", ByteWriter().tag("RIFX").zeros(20).b, "Unrecognized file type '1481001298'."},
        {"RIFF of another form", riffFile({fmt, data}, -1, "RIFF", "AVI "), "Invalid WAVE header ('541677121')."},
        {"riff without the riff GUID", ByteWriter().tag("riff").zeros(60).b, "File lacks recognized PCM sound data."},
        {"Wave64 of another form", w64File({}, -1, kJunkGuid), "Invalid WAVE64 header."},
        {"AIFF of another form", aiffFile({comm}, "AIFX"), "Invalid AIFF header ('1481001281')."},
        // Sizes against their container.
        {"RIFF size 0", riffFile({fmt, data}, 0), "Data composition error (left 0, required 4)."},
        {"chunk beyond the container", riffFile({fmt, riffChunk("data", Bytes(100))}, 4 + 24 + 8 + 50),
         "Data composition error (left 50, required 100)."},
        {"no data chunk", riffFile({fmt}), "File lacks recognized PCM sound data."},
        {"no format chunk", riffFile({data}), "File lacks recognized PCM sound data."},
        {"cut inside a chunk header",
         [&] {
             // The header claims 100 bytes while the image holds 12 + 24 + 16 = 52 plus three
             // more, so the container check passes and the reader itself runs out at position 52
             // of 55.
             Bytes f = riffFile({fmt, data}, 100);
             f.insert(f.end(), {'L', 'I', 'S'});
             return f;
         }(),
         "Premature end of memory resource while reading (pos 52, count 4, size 55)."},
        // Format chunk.
        {"zero channels", withFmt(fmtBody(1, 0, 44100, 4, 16)), "Unsupported channel count '0'."},
        {"257 channels", withFmt(fmtBody(1, 257, 44100, 4, 16)), "Unsupported channel count '257'."},
        {"zero channels before the tag", withFmt(fmtBody(2, 0, 44100, 4, 16)), "Unsupported channel count '0'."},
        {"zero block align", withFmt(fmtBody(1, 2, 44100, 0, 16)), "Unsupported physical bit depth '0'."},
        {"12 physical bits", withFmt(fmtBody(1, 2, 44100, 3, 12)), "Unsupported physical bit depth '12'."},
        {"zero bits", withFmt(fmtBody(1, 2, 44100, 4, 0)), "Unsupported real bit depth '0' (physical '16')."},
        {"compressed format", withFmt(fmtBody(2, 2, 44100, 4, 16)), "Unsupported format tag '2'."},
        {"14-byte format", withFmt(Bytes(pcm16.begin(), pcm16.begin() + 14)),
         "Data composition error (left 0, required 2)."},
        {"float of 16 bits", withFmt(fmtBody(3, 2, 44100, 4, 16)), "Unsupported IEEE floating point bit depth '16'."},
        {"float 32 in 64", withFmt(fmtBody(3, 1, 44100, 8, 32)),
         "Real bit depth '32' is not equal to physical bit depth '64'."},
        {"extensible size 21", withFmt(fmtExtBody(2, 4, 16, 16, kPcmSubtype, 21)),
         "Unsupported extensible WAVE format (block size '21')."},
        {"extensible of 0 bits", withFmt(fmtExtBody(2, 4, 0, 16, kPcmSubtype)), "Unsupported extensible WAVE format."},
        {"extensible of another subtype", withFmt(fmtExtBody(2, 4, 16, 16, kJunkGuid)),
         "Unsupported extensible WAVE format."},
        // RF64.
        {"RF64 data before ds64", riffFile({fmt, data, ds64(100, 8)}, 0xFFFFFFFF, "RF64"),
         "The required 'ds64' chunk not found when loading sample data."},
        {"RF64 without ds64 and data", riffFile({fmt}, 0xFFFFFFFF, "RF64"), "File lacks recognized PCM sound data."},
        {"ds64 data size negative", riffFile({ds64(100, 0x8000000000000000), fmt, data}, 0xFFFFFFFF, "RF64"),
         "Invalid chunk size '9223372036854775808'."},
        {"ds64 RIFF size overflowing", riffFile({ds64(~uint64_t(0), 8), fmt, data}, 0xFFFFFFFF, "RF64"),
         "Invalid chunk size '18446744073709551615'."},
        // Only one ds64 chunk gives the sizes: a second one is refused, whatever it holds
        // (three of 2^62 each once overflowed the running count). 116 is the size of
        // "WAVE" and the four chunks.
        {"ds64 twice", riffFile({ds64(116, 8), ds64(116, 8), fmt, data}, 0xFFFFFFFF, "RF64"),
         "More than one 'ds64' chunk found."},
        {"ds64 three times at the largest size",
         riffFile({ds64(uint64_t(1) << 62, 8), ds64(uint64_t(1) << 62, 8), ds64(uint64_t(1) << 62, 8), fmt, data},
                  0xFFFFFFFF, "RF64"),
         "More than one 'ds64' chunk found."},
        {"ds64 again after the data", riffFile({ds64(116, 8), fmt, data, ds64(116, 4)}, 0xFFFFFFFF, "RF64"),
         "More than one 'ds64' chunk found."},
        {"ds64 twice in RF64 with 32-bit sizes", riffFile({fmt, data, ds64(100, 8), ds64(100, 4)}, -1, "RF64"),
         "More than one 'ds64' chunk found."},
        // Wave64.
        {"Wave64 header below 40", w64File({}, 39), "Data composition error (left 15, required 16)."},
        {"Wave64 header size negative", ByteWriter().bytes(kRiffGuid).le64(0x8000000000000000).bytes(kWaveGuid).b,
         "Data composition error (left -1, required 16)."},
        {"Wave64 chunk below its header", w64File({w64(kJunkGuid, 23)}, 40 + 24), "Invalid chunk size '23'."},
        {"Wave64 chunk size negative", w64File({w64(kJunkGuid, 0xFFFFFFFFFFFFFFF0)}, 40 + 24),
         "Invalid chunk size '18446744073709551600'."},
        {"Wave64 tail of 9 bytes", w64File({w64Chunk(kFmtGuid, pcm16), Bytes(9)}),
         "Data composition error (left 9, required 24)."},
        {"Wave64 last pad missing", w64File({w64Chunk(kFmtGuid, pcm16), w64Chunk(kDataGuid, Bytes(4), false)}),
         "Data composition error (left 0, required 4)."},
        // AIFF.
        {"AIFF 12 bits", aiffFile({aiffChunk("COMM", commBody(1, 2, 12, extended(44100)))}),
         "Unsupported AIFF file format, bits 12."},
        {"AIFF zero channels", aiffFile({aiffChunk("COMM", commBody(0, 2, 16, extended(44100)))}),
         "Unsupported channel count '0'."},
        {"AIFC FL64", aiffFile({aiffChunk("COMM", commBody(1, 2, 64, extended(44100), "FL64"))}, "AIFC"),
         "Unsupported AIFF file format."},
        {"AIFC unknown compression", aiffFile({aiffChunk("COMM", commBody(1, 2, 16, extended(44100), "ima4"))}, "AIFC"),
         "Unsupported AIFF file format."},
        {"AIFF 64-bit integers", aiffFile({aiffChunk("COMM", commBody(1, 2, 64, extended(44100)))}),
         "Unsupported physical bit depth '64'."},
        {"AIFF text claiming gigabytes",
         aiffFile({comm, ByteWriter().tag("NAME").be32(0x7FFFFF00).tag("abcd").b}, "AIFF", 0x7FFFFFFF),
         "Invalid or unsupported textual string detected (l=2147483392)."},
        {"AIFF SSND short", aiffFile({comm, aiffChunk("SSND", Bytes(4))}),
         "Data composition error (left 4, required 8)."},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Loaded l(tc.file);
        // Bypasses Loaded::open because the whole trace is needed, not just its message.
        CErrorTrace* e = l.wave.openFile(&l.mem);
        ASSERT_NE(e, nullptr);
        const std::string all = takeAll(e);
        // The first line must match exactly; the next check asks for a later line that names
        // CWaveFile's source, showing that the error passed through that class.
        EXPECT_EQ(all.substr(0, all.find('\n')), tc.message);
        EXPECT_NE(all.find("\nSources/Other/CWaveFile( "), std::string::npos) << all;
    }
}

TEST(WaveFileOpen, SsndOffsetBeyondDataGivesNegativeFrameCount) {
    // The offset fits the chunk's count but leaves a negative data length.
    Loaded l(aiffFile({aiffChunk("COMM", commBody(1, 2, 16, extended(44100))),
                       aiffChunk("SSND", ByteWriter().be32(100).be32(0).zeros(4).b)}));
    // The chunk holds 4 bytes after its two fields, and the offset takes away 100: -96 bytes, or
    // -48 frames of 2 bytes. Even position 0 lies beyond that, so the open fails on positioning.
    // The frame count of 2 in COMM plays no part in the message.
    EXPECT_EQ(l.open(), "Changing read position (0) beyond available sample data (-48) is not allowed.");
}

TEST(WaveFileOpen, ChunkLayoutAndPadding) {
    const Bytes fmt = riffChunk("fmt ", fmtBody(1, 1, 8000, 2, 16));
    const Bytes samples = {0x00, 0x40, 0x00, 0xC0};  // 0.5, -0.5
    struct Case {
        const char* name;
        Bytes file;
        // Where the first sample byte sits, counted from the start of the file. The sums list the
        // pieces in file order: outer header, preceding chunks with their padding, then the header
        // of the sound chunk.
        int64_t dataOffset;
    };
    const Case cases[] = {
        {"data before fmt", riffFile({riffChunk("data", samples), fmt}), 20},
        {"odd chunk and its pad byte", riffFile({riffChunk("junk", Bytes(3, 0xAA)), fmt, riffChunk("data", samples)}),
         12 + 12 + 24 + 8},
        // The top-level walk does not count the pad of an odd chunk.
        {"last odd chunk without pad",
         riffFile({fmt, riffChunk("data", samples), riffChunk("junk", Bytes(3, 0xAA), false)}), 12 + 24 + 8},
        {"tail of 8 bytes", riffFile({fmt, riffChunk("data", samples), Bytes(8, 0xCC)}), 12 + 24 + 8},
        {"Wave64 chunk of 100 bytes ends on 104",
         w64File({w64Chunk(kJunkGuid, Bytes(76, 0xAA)), w64Chunk(kFmtGuid, fmtBody(1, 1, 8000, 2, 16)),
                  w64Chunk(kDataGuid, samples)}),
         40 + 104 + 40 + 24},
        {"Wave64 tail of 8 bytes",
         w64File({w64Chunk(kFmtGuid, fmtBody(1, 1, 8000, 2, 16)), w64Chunk(kDataGuid, samples), Bytes(8)}),
         40 + 40 + 24},
        {"AIFF odd chunk and garbage tail",
         [] {
             // The form size promises 30 bytes after SSND, more than are there. The chunks before
             // the samples take 8 + 5 + 1 = 14 and 26 bytes.
             Bytes f =
                 aiffFile({aiffChunk("APPL", Bytes(5, 0xAA)), aiffChunk("COMM", commBody(1, 2, 16, extended(8000))),
                           aiffChunk("SSND", ssndBody({0x40, 0x00, 0xC0, 0x00}))},
                          "AIFF", 4 + 14 + 26 + 20 + 30);
             // Twelve bytes whose first eight read as a chunk id and a huge size. With COMM and
             // SSND already in place, the open is still expected to succeed.
             f.insert(f.end(), {'G', 'A', 'R', 'B', 'A', 'G', 'E', '!', '!', '!', '!', '!'});
             return f;
         }(),
         12 + 14 + 26 + 16},
        // More than 8 padded odd chunks: the count of a size that includes
        // the pads runs past the file.
        {"many odd chunks",
         [&] {
             std::vector<Bytes> chunks;
             // One body byte takes 10 bytes in the file with header and pad, which gives the 12 *
             // 10 in the expected offset.
             for (int i = 0; i < 12; ++i) chunks.push_back(riffChunk("junk", Bytes(1)));
             chunks.push_back(fmt);
             chunks.push_back(riffChunk("data", samples));
             return riffFile(chunks);
         }(),
         12 + 12 * 10 + 24 + 8},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Loaded l(tc.file);
        ASSERT_EQ(l.open(), "");
        EXPECT_EQ(l.wave.dataOffset, tc.dataOffset);
        EXPECT_EQ(l.wave.frameCount, 2);
        std::vector<std::vector<double>> out;
        std::vector<int32_t> counts;
        ASSERT_EQ(readAll(l.wave, 16, out, counts), "");
        // 0x4000 is 16384, half of 32768, and 0xC000 is its negative. The AIFF case stores the
        // same two codes with their bytes swapped.
        EXPECT_EQ(out[0], (std::vector<double>{0.5, -0.5}));
    }
}

TEST(WaveFileOpen, Rf64SizesComeFromDs64) {
    const Bytes fmt = riffChunk("fmt ", fmtBody(1, 1, 8000, 2, 16));
    // Three samples are present but ds64 announces 4 bytes, so a count of two proves which size
    // was used.
    const Bytes samples = {1, 0, 2, 0, 3, 0};
    // The data chunk's 32-bit size is a placeholder; ds64 gives 4 bytes.
    const Bytes ds64 = riffChunk("ds64", ByteWriter().le64(4 + 36 + 24 + 8 + 6).le64(4).le64(2).le32(0).b);
    Loaded l(riffFile({ds64, fmt, ByteWriter().tag("data").le32(0xFFFFFFFF).bytes(samples).b}, 0xFFFFFFFF, "RF64"));
    ASSERT_EQ(l.open(), "");
    EXPECT_TRUE(l.wave.isRF64 && l.wave.hasDS64);
    EXPECT_EQ(l.wave.dataLength, 4);
    EXPECT_EQ(l.wave.frameCount, 2);

    // Without the 0xFFFFFFFF marker the 32-bit sizes count, and a later ds64
    // overrides the data length.
    Loaded late(riffFile({fmt, riffChunk("data", samples), ds64}, -1, "RF64"));
    ASSERT_EQ(late.open(), "");
    // The data header says 6 bytes, which would be three frames; two means the later ds64 took
    // over.
    EXPECT_EQ(late.wave.frameCount, 2);
}

TEST(WaveFileOpen, OpensByPath) {
    const std::string path = testing::TempDir() + "wavefile_open.wav";
    // One sample with bytes 00 80, code -32768, which must decode to exactly -1.0.
    const Bytes file = riffFile({riffChunk("fmt ", fmtBody(1, 1, 22050, 2, 16)), riffChunk("data", {0, 0x80})});
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    CWaveFile w;
    ASSERT_EQ(takeMessage(w.open(path.c_str())), "");
    EXPECT_EQ(w.sampleRate, 22050.0);
    double sample = 0;
    double* channels[] = {&sample};
    int32_t n = 0;
    ASSERT_EQ(w.readSamples(channels, 1, n), nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(sample, -1.0);
    std::remove(path.c_str());

    CWaveFile missing;
    const std::string message = takeMessage(missing.open((path + ".none").c_str()));
    // Checks the beginning alone, because the rest of the message depends on the temporary
    // directory.
    EXPECT_EQ(message.rfind("Unable to open file '", 0), 0u) << message;
}

// A mono 16-bit file whose sample k holds the code k (mod 32768).
Bytes rampFile(uint32_t frames, uint32_t dataSize) {
    // An empty data chunk as the last chunk leaves 8 bytes of the count, which
    // end the walk before its header: put it first.
    if (dataSize == 0) return riffFile({riffChunk("data", {}), riffChunk("fmt ", fmtBody(1, 1, 8000, 2, 16))});
    ByteWriter data;
    // Masking keeps the codes non-negative: frame 32767 holds 32767 and frame 32768 starts again
    // at 0.
    for (uint32_t k = 0; k < frames; ++k) data.le16(k & 0x7FFF);
    // dataSize is what the header claims and may exceed the samples written. The container size
    // follows the claim, so the header stays consistent and the shortage shows up on reading. The
    // largest claim used, 0xFFFFFF00, plus 36 still fits the 32-bit field.
    return riffFile(
        {riffChunk("fmt ", fmtBody(1, 1, 8000, 2, 16)), ByteWriter().tag("data").le32(dataSize).bytes(data.b).b},
        4 + 24 + 8 + int64_t(dataSize));
}

TEST(WaveFileSamples, BlockBoundaries) {
    struct Case {
        const char* name;
        uint32_t frames;
        int32_t maxFrames;
        std::vector<int32_t> counts;
    };
    // 40000 frames are two calls of 16384 and one of 7232. With 10000 per call the counts stay
    // full, so a call may not be cut short where one block ends and the next begins. No frames at
    // all gives -1 at once, not a 0 first.
    const Case cases[] = {
        {"empty data", 0, 16384, {-1}},
        {"40000 frames", 40000, 16384, {16384, 16384, 7232, -1}},
        {"10000 per call across blocks", 40000, 10000, {10000, 10000, 10000, 10000, -1}},
        {"one block exactly", 16384, 16384, {16384, -1}},
        {"one frame more than a block", 16385, 16384, {16384, 1, -1}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Loaded l(rampFile(tc.frames, tc.frames * 2));
        ASSERT_EQ(l.open(), "");
        std::vector<std::vector<double>> out;
        std::vector<int32_t> counts;
        ASSERT_EQ(readAll(l.wave, tc.maxFrames, out, counts), "");
        EXPECT_EQ(counts, tc.counts);
        // Must hold before the loop below, which indexes out[0] up to tc.frames.
        ASSERT_EQ(out[0].size(), tc.frames);
        bool inOrder = true;
        // Gathers the result in one flag, so a shifted ramp gives one failure instead of
        // thousands.
        for (uint32_t k = 0; k < tc.frames; ++k) inOrder = inOrder && out[0][k] == double(k & 0x7FFF) / 32768.0;
        EXPECT_TRUE(inOrder);
        // The end stays the end.
        double d = 0;
        double* channels[] = {&d};
        int32_t n = 0;
        ASSERT_EQ(l.wave.readSamples(channels, 1, n), nullptr);
        EXPECT_EQ(n, -1);
    }
}

TEST(WaveFileSamples, ZeroFramesAndPositions) {
    Loaded l(rampFile(100, 200));
    ASSERT_EQ(l.open(), "");
    std::vector<double> buf(200);
    double* channels[] = {buf.data()};
    int32_t n = -7;
    ASSERT_EQ(l.wave.readSamples(channels, 0, n), nullptr);
    // Asking for nothing returns 0, distinct from the -1 that marks the end, and the file can
    // still be read afterwards.
    EXPECT_EQ(n, 0);

    ASSERT_EQ(l.wave.setSamplePos(60), nullptr);
    ASSERT_EQ(l.wave.readSamples(channels, 200, n), nullptr);
    // 100 - 60 frames remain, so a request for 200 is cut to 40.
    EXPECT_EQ(n, 40);
    EXPECT_EQ(buf[0], 60.0 / 32768.0);

    // The position just past the last frame is allowed and makes the next read report the end; one
    // further, or below zero, is refused.
    ASSERT_EQ(l.wave.setSamplePos(100), nullptr);
    ASSERT_EQ(l.wave.readSamples(channels, 200, n), nullptr);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(takeMessage(l.wave.setSamplePos(101)),
              "Changing read position (101) beyond available sample data (100) is not allowed.");
    EXPECT_EQ(takeMessage(l.wave.setSamplePos(-1)),
              "Changing read position (-1) beyond available sample data (100) is not allowed.");
}

TEST(WaveFileSamples, TrailingPartialFrameIsNeverRead) {
    // Block align 4 and 4103 data bytes: 1025 frames.
    ByteWriter data;
    // 4103 = 1025 * 4 + 3. The three leftover bytes do not make a frame, and the odd length also
    // brings in a pad byte, which must not complete it.
    data.zeros(4103);
    Loaded l(riffFile({riffChunk("fmt ", fmtBody(1, 2, 8000, 4, 16)), riffChunk("data", data.b)}));
    ASSERT_EQ(l.open(), "");
    EXPECT_EQ(l.wave.frameCount, 1025);
}

TEST(WaveFileSamples, DataCutShort) {
    struct Case {
        const char* name;
        uint32_t framesPresent;
        // Size in bytes written to the data header, whatever number of frames is really there.
        uint32_t dataSize;
        std::vector<int32_t> countsBeforeFailure;
    };
    const Case cases[] = {
        {"cut in the second block", 20000, 40000 * 2, {10000}},
        {"cut in the first block", 100, 40000 * 2, {}},
        // Frames that no file of this size could hold: the block buffer
        // stays at the size of the file.
        {"four gigabytes promised", 10, 0xFFFFFF00, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Loaded l(rampFile(tc.framesPresent, tc.dataSize));
        // Opening has to succeed, since the headers agree with one another; the missing samples
        // come to light in readAll.
        ASSERT_EQ(l.open(), "");
        EXPECT_EQ(l.wave.frameCount, int64_t(tc.dataSize / 2));
        // The buffer may not grow with the promised size: its limit is the image plus one 2-byte
        // frame.
        EXPECT_LE(size_t(l.wave.sampleBuffer.size()), l.data.size() + 2);
        std::vector<std::vector<double>> out;
        std::vector<int32_t> counts;
        const std::string message = readAll(l.wave, 10000, out, counts);
        EXPECT_EQ(message.rfind("Premature end of memory resource while reading", 0), 0u) << message;
        // The first 10000 frames must arrive before the cut at 20000 is reported; a shorter first
        // block yields no frames at all, only the error.
        EXPECT_EQ(counts, tc.countsBeforeFailure);
    }
}

TEST(WaveFileSamples, HugeRf64DataInTinyFile) {
    // A ds64 data size of 2^61 bytes in a 100-byte file: the frame count is
    // kept, nothing of that size is allocated and reading fails cleanly.
    const uint64_t dataSize = uint64_t(1) << 61;
    // 72 is everything outside the samples: 4 for the form, 36 for ds64, 24 for fmt and 8 for the
    // data header.
    const Bytes ds64 = riffChunk("ds64", ByteWriter().le64(dataSize + 72).le64(dataSize).le64(0).le32(0).b);
    Loaded l(riffFile(
        {ds64, riffChunk("fmt ", fmtBody(1, 2, 8000, 4, 16)), ByteWriter().tag("data").le32(0xFFFFFFFF).zeros(16).b},
        0xFFFFFFFF, "RF64"));
    ASSERT_EQ(l.open(), "");
    // 2^61 bytes at 4 per frame are 2^59 frames, which a 32-bit count could not hold.
    EXPECT_EQ(l.wave.frameCount, int64_t(dataSize / 4));
    EXPECT_LE(l.wave.sampleBuffer.size(), 64);
    std::vector<std::vector<double>> out;
    std::vector<int32_t> counts;
    // Four frames are present and 16384 are asked for, so reading must end in an error instead of
    // a short count.
    EXPECT_EQ(readAll(l.wave, 16384, out, counts).rfind("Premature end of memory resource while reading", 0), 0u);
}

}  // namespace

/*
 * Tests the zlib and LZ4 block formats and the zlib stream classes, on good data, damaged data and
 * failing targets. A zlib block is a tag, the raw size and a check of that size, 12 bytes in all,
 * followed by a zlib stream; an LZ4 block adds the packed size, which makes 16. Readers test tag,
 * check and sizes in that order before they touch the body, so the helpers that forge headers
 * compute a matching check to get a bad size or body that far. Calls report success as a null
 * error, which takeMessage turns into empty text.
 */
#include <gtest/gtest.h>

#include <lz4.h>
#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "Core/StreamTestUtil.h"

using namespace qel;
using namespace qel_test;

namespace {

// The first letter of a tag is the lowest byte: aprs is 0x73727061, or 1936879713, and abnk is
// 0x6B6E6261, or 1802396257. These are the decimal numbers that the wrong-tag messages below
// contain.
const uint32_t kAprs = makeTag("aprs");
const uint32_t kAbnk = makeTag("abnk");

void fill(CByteBuffer& b, const Bytes& data) {
    b.resize(static_cast<int32_t>(data.size()));
    // The copy is skipped for an empty record because data() of an empty vector may be null, which
    // memcpy does not accept even for zero bytes.
    if (!data.empty()) std::memcpy(b.data(), data.data(), data.size());
}

Bytes toBytes(const CByteBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

Bytes zlibBlock(const Bytes& record, uint32_t tag) {
    CByteBuffer in;
    fill(in, record);
    CRecordingOutput out;
    EXPECT_EQ(out.writeCompressedData(in, tag), nullptr);
    return out.bytes;
}

Bytes lz4Block(const Bytes& record, uint32_t tag) {
    CByteBuffer in;
    fill(in, record);
    CRecordingOutput out;
    EXPECT_EQ(out.writeCompressedDataLZ4(in, tag), nullptr);
    return out.bytes;
}

uint32_t u32At(const Bytes& b, size_t at) {
    uint32_t v;
    // Copying through memcpy works at any offset, aligned or not, and reads in the byte order of
    // the machine. The caller must make sure that four bytes exist from at onwards.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void putU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A zlib-form header for `raw` with a matching check, then `body`.
Bytes zlibHeader(uint32_t tag, uint32_t raw, const Bytes& body) {
    Bytes b(12);
    putU32(b, 0, tag);
    putU32(b, 4, raw);
    // The check covers only the four bytes of the raw size, not the tag, so the size has to be
    // stored first.
    putU32(b, 8, static_cast<uint32_t>(adler32(1, b.data() + 4, 4)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes lz4Header(uint32_t tag, uint32_t raw, uint32_t packed, const Bytes& body) {
    Bytes b(16);
    putU32(b, 0, tag);
    putU32(b, 4, raw);
    putU32(b, 8, packed);
    // Here the check spans both sizes, bytes 4 to 11, so both must be in place before it is
    // computed.
    putU32(b, 12, static_cast<uint32_t>(adler32(1, b.data() + 4, 8)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes zlibStream(const Bytes& data) {
    // n is both input and output: it enters as the worst-case size that compressBound promises to
    // be enough, and compress2 lowers it to the bytes really written, to which the buffer is then
    // cut.
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), 5), Z_OK);
    out.resize(n);
    return out;
}

// Reads a zlib block from `stream`; the buffer starts at 7 bytes so that an
// untouched buffer can be told apart.
std::string readZlib(const Bytes& stream, uint32_t tag, CByteBuffer& out, int64_t* pos = nullptr) {
    CMemoryReader r(stream.data(), static_cast<int32_t>(stream.size()));
    std::string m = takeMessage(r.readCompressedData(out, tag));
    // The position is taken after the read whether or not it succeeded, which lets a caller see
    // how far the source was consumed.
    if (pos) {
        EXPECT_EQ(r.getPosition(*pos), nullptr);
    }
    return m;
}

// A memory reader that offers its bytes directly, as embedded resources do.
class CDirectReader : public CMemoryReader {
public:
    using CMemoryReader::CMemoryReader;
    // Hands out the bytes at the current position without moving it, so whoever uses the pointer
    // must still skip what was consumed.
    const uint8_t* getDirectData() override { return m_data + m_position; }
};

}  // namespace

TEST(CompressedData, EmptyRecordLayout) {
    const Bytes b = zlibBlock({}, kAprs);
    // Even an empty record has a body, because a zlib stream of no data still carries its own
    // header and check value.
    ASSERT_GT(b.size(), 12u);
    EXPECT_EQ(u32At(b, 0), kAprs);
    EXPECT_EQ(u32At(b, 4), 0u);
    // Adler-32 of four zero bytes: the low half starts at 1 and stays there, and the high half
    // adds that 1 for each byte and reaches 4, which gives 0x00040001.
    EXPECT_EQ(u32At(b, 8), 0x00040001u);
    uLongf n = 16;
    Bytes out(16);
    EXPECT_EQ(uncompress(out.data(), &n, b.data() + 12, static_cast<uLong>(b.size() - 12)), Z_OK);
    EXPECT_EQ(n, 0u);
    // Starting with 7 bytes proves that reading an empty record really sets the size to 0.
    CByteBuffer back(7);
    EXPECT_EQ(readZlib(b, kAprs, back), "");
    EXPECT_EQ(back.size(), 0);
}

TEST(CompressedData, RoundTripsOfEveryTagAndSize) {
    const char* tags[] = {"aprs", "abnk", "aspc", "alst", "adat", "dstr"};
    const size_t sizes[] = {1, 64, 65, 4080, 4081, 32768, 100000, 300000};
    // k runs on across the tags, but eight sizes leave its parity unchanged, so each size gets the
    // same kind of record under every tag: 64, 4080, 32768 and 300000 get the pattern, the others
    // a run of q.
    int k = 0;
    for (const char* t : tags) {
        // makeTag takes an array of five characters, so the pointer is cast back to one. Each
        // entry must therefore be exactly four letters plus the terminator.
        const uint32_t tag = makeTag(*reinterpret_cast<const char(*)[5]>(t));
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(t) + " " + std::to_string(size));
            // Alternate compressible and incompressible records.
            Bytes record = (k++ % 2) ? pattern(size, static_cast<uint32_t>(size)) : Bytes(size, 'q');
            const Bytes b = zlibBlock(record, tag);
            EXPECT_EQ(u32At(b, 0), tag);
            EXPECT_EQ(u32At(b, 4), size);
            EXPECT_EQ(u32At(b, 8), static_cast<uint32_t>(adler32(1, b.data() + 4, 4)));
            CByteBuffer back;
            int64_t pos = 0;
            ASSERT_EQ(readZlib(b, tag, back, &pos), "");
            EXPECT_EQ(toBytes(back), record);
            EXPECT_EQ(pos, static_cast<int64_t>(b.size()));
        }
    }
}

TEST(CompressedData, HeaderChecksFailBeforeAllocation) {
    const Bytes good = zlibBlock(text("record"), kAbnk);
    CByteBuffer out(7);
    // The tag is judged first, and the buffer keeps its 7 bytes, which shows that a rejected
    // header leaves the caller's data alone.
    EXPECT_EQ(readZlib(good, kAprs, out),
              "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
    EXPECT_EQ(out.size(), 7);

    Bytes altered = good;
    // Byte 5 is the second byte of the raw size, so the flip turns 6 into 6 + 4096 = 4102 while
    // the stored check still belongs to 6.
    altered[5] ^= 0x10;
    const uint32_t computed = static_cast<uint32_t>(adler32(1, altered.data() + 4, 4));
    // The message calls the stored check expected and the computed one read, and prints both as
    // signed numbers, hence the casts.
    EXPECT_EQ(readZlib(altered, kAbnk, out), "Invalid CRC encountered when reading compressed data (expected " +
                                                 std::to_string(static_cast<int32_t>(u32At(good, 8))) + ", read " +
                                                 std::to_string(static_cast<int32_t>(computed)) + ").");
    EXPECT_EQ(out.size(), 7);
}

TEST(CompressedData, RawSizesBeyondTheCeilingAreRefused) {
    // Consistent headers with sizes that must not become allocations.
    for (uint32_t raw : {0x80000000u, 0xFFFFFFFFu, kCompressedDataMaxBytes + 1}) {
        SCOPED_TRACE(raw);
        CByteBuffer out(7);
        // Tag and check are both valid here, so only the size itself can cause the refusal. The
        // first two sizes would be negative as int32_t, and the third is one byte above the
        // ceiling of 268435456.
        EXPECT_EQ(readZlib(zlibHeader(kAprs, raw, zlibStream(text("abc"))), kAprs, out),
                  "Invalid data size encountered when reading compressed data (" + std::to_string(raw) + " bytes).");
        EXPECT_EQ(out.size(), 7);
    }
    // And the writer does not produce what the reader refuses.
    CByteBuffer big(static_cast<int32_t>(kCompressedDataMaxBytes + 1));
    CRecordingOutput out;
    EXPECT_EQ(takeMessage(out.writeCompressedData(big, kAprs)),
              "Data of 268435457 bytes too large for a compressed data block.");
    // The writer has to refuse before its first write, or a lone header would remain in the
    // target.
    EXPECT_TRUE(out.bytes.empty());
}

// A caller's bound and the bytes left in the source both refuse a raw size
// before the record is allocated; a size within both goes on to the body.
TEST(CompressedData, RawSizesBeyondTheBoundOrTheBytesLeftAreRefused) {
    const Bytes body = pattern(100);  // not zlib data: a size that passes fails in the body
    const Bytes zeros(5000, 0);
    const std::string bodyError = "zlib inflate error -3 (incorrect header check).";
    auto overBound = [](uint32_t raw) {
        return "Invalid data size encountered when reading compressed data (" + std::to_string(raw) + " bytes).";
    };
    auto overLeft = [](uint32_t raw, size_t left) {
        return "Invalid data size encountered when reading compressed data (" + std::to_string(raw) + " bytes from " +
               std::to_string(left) + ").";
    };
    // The largest raw size that the bytes left could inflate to: their number times
    // kDeflateMaxRatio. Exactly this size passes the header checks and fails in the body, and one
    // more is refused at once.
    const uint32_t most = static_cast<uint32_t>(body.size()) * kDeflateMaxRatio;
    const size_t zerosLeft = zlibStream(zeros).size();
    // 200 MiB is 209715200 bytes, below the ceiling of 268435456, so only the comparison with the
    // few bytes left can refuse that row. The 5000-byte rows put the caller's bound on either side
    // of the size.
    struct Case {
        const char* name;
        Bytes block;
        uint32_t bound;
        std::string message;
        bool refused;  // before the record was allocated
    } cases[] = {
        {"over the bound", zlibHeader(kAprs, 5000, zlibStream(zeros)), 4999, overBound(5000), true},
        {"at the bound", zlibHeader(kAprs, 5000, zlibStream(zeros)), 5000, "", false},
        {"more than the bytes left inflate to", zlibHeader(kAprs, most + 1, body), kCompressedDataMaxBytes,
         overLeft(most + 1, body.size()), true},
        {"as much as the bytes left inflate to", zlibHeader(kAprs, most, body), kCompressedDataMaxBytes, bodyError,
         false},
        {"a small stream declaring 200 MiB", zlibHeader(kAprs, 200u << 20, zlibStream(zeros)), kCompressedDataMaxBytes,
         overLeft(200u << 20, zerosLeft), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CByteBuffer out(7);
        CMemoryReader r(c.block.data(), static_cast<int32_t>(c.block.size()));
        EXPECT_EQ(takeMessage(r.readCompressedData(out, kAprs, c.bound)), c.message);
        // Only refused rows promise an untouched buffer; once the size is accepted, the buffer may
        // already have been resized when the body fails.
        if (c.refused) {
            EXPECT_EQ(out.size(), 7);
        }
        if (c.message.empty()) {
            EXPECT_EQ(toBytes(out), zeros);
        }
    }
    // The largest block of a raw size holds what the writer makes of it.
    CByteBuffer noise;
    fill(noise, pattern(70000, 3));
    CRecordingOutput written;
    ASSERT_EQ(takeMessage(written.writeCompressedData(noise, kAprs)), "");
    EXPECT_LE(written.bytes.size(), compressedDataMaxBlockBytes(70000));
    // The bound must leave room for the 12 header bytes and for data that does not shrink at all.
    EXPECT_GE(compressedDataMaxBlockBytes(70000), 12u + 70000u);
}

TEST(CompressedData, BodyFailures) {
    const Bytes record = pattern(5000);
    const Bytes stream = zlibStream(record);
    Bytes truncated(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    // A complete stream of 10 bytes is followed by 300 unrelated ones, while the header will claim
    // 20. The reader must notice that the stream ended and not take the tail for more data.
    Bytes shortStreamWithTail = zlibStream(pattern(10));
    const Bytes tail = pattern(300, 5);
    shortStreamWithTail.insert(shortStreamWithTail.end(), tail.begin(), tail.end());
    Bytes corrupt = stream;
    corrupt[corrupt.size() - 1] ^= 0x55;  // the zlib check value

    // The declared raw size has to match exactly: 4999 for a stream of 5000 bytes fails as too
    // long, and 20 for one of 10 fails as too short. The altered check value sits at the very end
    // of the stream, so that error appears only after the data has been inflated. A raw size of 0
    // still needs a stream, so a bare header fails.
    struct Case {
        const char* name;
        Bytes block;
        std::string message;
    } cases[] = {
        {"not zlib data", zlibHeader(kAprs, 5000, record), "zlib inflate error -3 (incorrect header check)."},
        {"stream cut at the end of the source", zlibHeader(kAprs, 5000, truncated), "Premature end of file."},
        {"stream ends early, more bytes follow", zlibHeader(kAprs, 20, shortStreamWithTail), "Premature end of file."},
        {"stream longer than the raw size", zlibHeader(kAprs, 4999, stream), "Compressed data longer than expected."},
        {"check value altered", zlibHeader(kAprs, 5000, corrupt), "zlib inflate error -3 (incorrect data check)."},
        {"header only", zlibHeader(kAprs, 0, {}), "Premature end of file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CByteBuffer out;
        EXPECT_EQ(readZlib(c.block, kAprs, out), c.message);
    }
}

TEST(CompressedData, FollowingBytesAreReadAhead) {
    const Bytes record = text("a small record");
    Bytes stream = zlibBlock(record, kAprs);
    const size_t blockSize = stream.size();
    const Bytes tail = pattern(100, 3);
    stream.insert(stream.end(), tail.begin(), tail.end());
    CByteBuffer out;
    int64_t pos = 0;
    ASSERT_EQ(readZlib(stream, kAprs, out, &pos), "");
    EXPECT_EQ(toBytes(out), record);
    EXPECT_GT(pos, static_cast<int64_t>(blockSize));
    // The header holds no packed size, so the reader fetches ahead and here also consumes the 100
    // bytes of the tail. Code that reads on after a zlib block cannot rely on the position being
    // just behind it.
    EXPECT_EQ(pos, static_cast<int64_t>(stream.size()));
}

TEST(CompressedData, ReaderAsksFor32KAtATime) {
    const Bytes record = pattern(200000);
    const Bytes block = zlibBlock(record, kAprs);
    CTrickleInput in(block, 1000);
    CByteBuffer out;
    ASSERT_EQ(takeMessage(in.readCompressedData(out, kAprs)), "");
    EXPECT_EQ(toBytes(out), record);
    // Without this check an empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(in.asked.empty());
    for (int32_t a : in.asked) EXPECT_EQ(a, 32768);
}

TEST(CompressedDataLZ4, LayoutAndRoundTrip) {
    const size_t sizes[] = {0, 1, 64, 5000, 300000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes record = size % 2 ? pattern(size) : Bytes(size, 'z');
        Bytes stream = lz4Block(record, 0);
        const uint32_t packed = u32At(stream, 8);
        // The packed size at offset 8 tells exactly where the block ends, unlike the zlib form,
        // and the position checks below build on that.
        ASSERT_EQ(stream.size(), 16u + packed);
        EXPECT_EQ(u32At(stream, 0), 0u);
        EXPECT_EQ(u32At(stream, 4), size);
        EXPECT_LE(packed, static_cast<uint32_t>(LZ4_compressBound(static_cast<int>(size))));
        EXPECT_EQ(u32At(stream, 12), static_cast<uint32_t>(adler32(1, stream.data() + 4, 8)));
        // Four further bytes show that the reader stops at the end of the block; with nothing
        // behind it, reading too far would go unnoticed.
        const Bytes tail = text("next");
        stream.insert(stream.end(), tail.begin(), tail.end());

        // From plain memory and with direct data: same bytes, source just after the block.
        CMemoryReader plain(stream.data(), static_cast<int32_t>(stream.size()));
        CDirectReader direct(stream.data(), static_cast<int32_t>(stream.size()));
        CInputStream* readers[] = {&plain, &direct};
        for (CInputStream* r : readers) {
            CByteBuffer out;
            ASSERT_EQ(takeMessage(r->readCompressedDataLZ4(out, 0)), "");
            EXPECT_EQ(toBytes(out), record);
            int64_t pos = 0;
            // The position belongs to a separate interface, so it is reached by a cast from
            // CInputStream.
            ASSERT_EQ(dynamic_cast<CPosStream*>(r)->getPosition(pos), nullptr);
            EXPECT_EQ(pos, static_cast<int64_t>(16 + packed));
        }
        // Without a position interface the compressed bytes are read into a scratch block.
        CPlainInput unpositioned(stream);
        CByteBuffer out;
        ASSERT_EQ(takeMessage(unpositioned.readCompressedDataLZ4(out, 0)), "");
        EXPECT_EQ(toBytes(out), record);
        EXPECT_EQ(unpositioned.position(), 16u + packed);
    }
}

TEST(CompressedDataLZ4, Failures) {
    const Bytes record = pattern(100);
    const Bytes good = lz4Block(record, kAprs);
    const uint32_t packed = u32At(good, 8);
    const Bytes body(good.begin() + 16, good.end());

    Bytes badCheck = good;
    // Byte 9 belongs to the packed size. The tag does not change, so the check over both sizes is
    // what fails.
    badCheck[9] ^= 1;
    // The two size rows fail for different reasons. Ten raw bytes can take at most 10 + 0 + 16 =
    // 26 bytes in LZ4, so 1000 is impossible. For 100000 raw bytes 50000 would be plausible, but
    // the body left in the source has at most 116.
    struct Case {
        const char* name;
        Bytes block;
        std::string message;
    } cases[] = {
        {"wrong tag", lz4Block(record, kAbnk),
         "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257)."},
        {"header check", badCheck,
         "Invalid CRC encountered when reading compressed data (expected " +
             std::to_string(static_cast<int32_t>(u32At(good, 12))) + ", read " +
             std::to_string(static_cast<int32_t>(adler32(1, badCheck.data() + 4, 8))) + ")."},
        {"decodes to fewer bytes", lz4Header(kAprs, 200, packed, body),
         "Invalid uncompressed data (expected 200 bytes, read 100)."},
        {"raw size with the top bit", lz4Header(kAprs, 0x80000000u, packed, body),
         "Invalid data size encountered when reading compressed data (2147483648 bytes)."},
        {"compressed size above the bound", lz4Header(kAprs, 10, 1000, Bytes(1000, 0)),
         "Invalid compressed size encountered when reading compressed data (1000 bytes)."},
        {"compressed size above the bytes left", lz4Header(kAprs, 100000, 50000, body),
         "Invalid compressed size encountered when reading compressed data (50000 bytes)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryReader r(c.block.data(), static_cast<int32_t>(c.block.size()));
        CByteBuffer out(7);
        EXPECT_EQ(takeMessage(r.readCompressedDataLZ4(out, kAprs)), c.message);
    }
    // A body the decompressor rejects: its negative result is the count read.
    const Bytes garbage = lz4Header(kAprs, 100, packed, Bytes(packed, 0xFF));
    CMemoryReader r(garbage.data(), static_cast<int32_t>(garbage.size()));
    CByteBuffer out;
    // Only the start of the message is compared, up to the minus sign, because the exact negative
    // number is up to the LZ4 library.
    EXPECT_EQ(takeMessage(r.readCompressedDataLZ4(out, kAprs))
                  .rfind("Invalid uncompressed data (expected 100 bytes, read -", 0),
              0u);
}

TEST(CompressedDataLZ4, DirectDataSkipFailureDecompressesNothing) {
    // The skip of a direct-data source is its own bounds check.
    const Bytes good = lz4Block(pattern(100), kAprs);
    // With the last byte missing, the header is intact but the body is one byte shorter than it
    // says.
    Bytes cut(good.begin(), good.end() - 1);

    // Offers direct data but no position interface, so the reader cannot ask how many bytes are
    // left before it uses the pointer. The class keeps a reference to the bytes, so the vector
    // passed in must outlive it.
    class CUnsizedDirect : public CInputStream {
    public:
        explicit CUnsizedDirect(const Bytes& b) : m_reader(b.data(), static_cast<int32_t>(b.size())), m_bytes(b) {}
        const uint8_t* getDirectData() override {
            int64_t p = 0;
            EXPECT_EQ(m_reader.getPosition(p), nullptr);
            return m_bytes.data() + p;
        }
        CErrorTrace* skip(int32_t n) override { return m_reader.skip(n); }
        CErrorTrace* read(void* d, int32_t n) override { return m_reader.read(d, n); }

    private:
        CMemoryReader m_reader;
        const Bytes& m_bytes;
    } in(cut);
    CByteBuffer out;
    // The text comes from the skip itself: position 16 is just behind the header, and the count is
    // the full packed size, one more than the source still has.
    EXPECT_EQ(takeMessage(in.readCompressedDataLZ4(out, kAprs)),
              "Premature end of memory resource while skipping (pos 16, count " + std::to_string(u32At(good, 8)) +
                  ", size " + std::to_string(cut.size()) + ").");
}

TEST(ZipStream, NotOpen) {
    CInputZipStream in;
    COutputZipStream out;
    uint8_t b[4];
    // Using a stream before open is an error for read and write, but close counts as having
    // nothing to do.
    EXPECT_EQ(takeMessage(in.read(b, 4)), "Input stream not specified.");
    EXPECT_EQ(takeMessage(out.write(b, 4)), "Output stream not specified.");
    EXPECT_EQ(in.close(), nullptr);
    EXPECT_EQ(out.close(), nullptr);
}

TEST(ZipStream, EmptyOutputIsACompleteStream) {
    CRecordingOutput target;
    COutputZipStream z;
    ASSERT_EQ(z.open(&target, 5), nullptr);
    ASSERT_EQ(z.write("", 0), nullptr);
    ASSERT_EQ(z.close(), nullptr);
    EXPECT_EQ(z.close(), nullptr);
    // The whole empty stream reaches the target in a single write during the first close; the
    // second close adds nothing.
    EXPECT_EQ(target.writes.size(), 1u);
    uLongf n = 4;
    Bytes out(4);
    EXPECT_EQ(uncompress(out.data(), &n, target.bytes.data(), static_cast<uLong>(target.bytes.size())), Z_OK);
    EXPECT_EQ(n, 0u);
}

TEST(ZipStream, OutputPassesWhole32KPieces) {
    CRecordingOutput target;
    const Bytes data = pattern(200000);
    COutputZipStream z;
    ASSERT_EQ(z.open(&target, 5), nullptr);
    // 28 writes of 7000 bytes and a last one of 4000 make up the 200000, so the sizes written
    // never line up with the 32768-byte pieces that the target receives.
    for (size_t at = 0; at < data.size(); at += 7000)
        ASSERT_EQ(z.write(data.data() + at, static_cast<int32_t>(std::min<size_t>(7000, data.size() - at))), nullptr);
    ASSERT_EQ(z.close(), nullptr);
    ASSERT_GE(target.writes.size(), 2u);
    // The last piece is left out because it holds only the remainder. The check above ensures that
    // at least one full piece is compared.
    for (size_t i = 0; i + 1 < target.writes.size(); ++i) EXPECT_EQ(target.writes[i], 32768);
    Bytes back(data.size());
    uLongf n = static_cast<uLongf>(back.size());
    EXPECT_EQ(uncompress(back.data(), &n, target.bytes.data(), static_cast<uLong>(target.bytes.size())), Z_OK);
    EXPECT_EQ(back, data);
}

TEST(ZipStream, FailingTargetOnClose) {
    CRecordingOutput target(0);
    COutputZipStream z;
    ASSERT_EQ(z.open(&target, 5), nullptr);
    // The write succeeds although the target fails from its first call on: three bytes stay
    // buffered, so the error appears only at close.
    ASSERT_EQ(z.write("abc", 3), nullptr);
    EXPECT_EQ(takeMessage(z.close()), "Target failed.");
    // Closed and released: a second close has nothing to do, and it can be opened anew.
    EXPECT_EQ(z.close(), nullptr);
    CRecordingOutput good;
    ASSERT_EQ(z.open(&good, 5), nullptr);
    ASSERT_EQ(z.close(), nullptr);
    EXPECT_FALSE(good.bytes.empty());
}

TEST(ZipStream, InputReadsInPiecesAndZeroCount) {
    const Bytes data = pattern(70000);
    CTrickleInput empty(Bytes{}, 1000);
    CInputZipStream z;
    ASSERT_EQ(z.open(&empty), nullptr);
    uint8_t b[8];
    // A count of zero succeeds even on an empty source, while a single byte already fails.
    EXPECT_EQ(z.read(b, 0), nullptr);
    EXPECT_EQ(takeMessage(z.read(b, 1)), "Premature end of file.");

    const Bytes stream = zlibStream(data);
    CMemoryReader src(stream.data(), static_cast<int32_t>(stream.size()));
    ASSERT_EQ(z.open(&src), nullptr);
    Bytes back(data.size());
    size_t at = 0;
    // The pieces add up to 1 + 999 + 40000 + 29000 = 70000, the whole record, so the read after
    // the loop asks for zero bytes at the end of the data.
    for (int32_t piece : {1, 999, 40000, 29000})
        if (at < back.size()) {
            ASSERT_EQ(z.read(back.data() + at, piece), nullptr);
            at += static_cast<size_t>(piece);
        }
    ASSERT_EQ(z.read(back.data() + at, static_cast<int32_t>(back.size() - at)), nullptr);
    EXPECT_EQ(back, data);
    EXPECT_EQ(z.readEnd(), nullptr);
    // The stream has ended: nothing more comes out.
    EXPECT_EQ(takeMessage(z.read(b, 1)), "Premature end of file.");
    EXPECT_EQ(z.close(), nullptr);
}

TEST(CompressedData, WriterStopsAtTheFirstFailingWrite) {
    CByteBuffer in(5000);
    std::memset(in.data(), 'r', 5000);
    // The writer must make at least four writes in either format, since failAt 3 still has to hit
    // one. The failing write is recorded as well, so failAt + 1 entries mean that nothing was
    // written after it.
    for (int failAt = 0; failAt < 4; ++failAt) {
        SCOPED_TRACE(failAt);
        CRecordingOutput zlibTarget(failAt);
        EXPECT_EQ(takeMessage(zlibTarget.writeCompressedData(in, kAprs)), "Target failed.");
        EXPECT_EQ(zlibTarget.writes.size(), static_cast<size_t>(failAt + 1));
        CRecordingOutput lz4Target(failAt);
        EXPECT_EQ(takeMessage(lz4Target.writeCompressedDataLZ4(in, kAprs)), "Target failed.");
        EXPECT_EQ(lz4Target.writes.size(), static_cast<size_t>(failAt + 1));
    }
}

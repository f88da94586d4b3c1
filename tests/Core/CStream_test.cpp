/*
 * Checks the binary stream layer: integers, doubles, tags and counted strings as bytes, the memory
 * reader's bounds, and the default methods that streams inherit. Most tests write into a
 * CWriteSeqBuffer, flatten it with written() and read it back through a CMemoryReader. Small test
 * streams record each read, write or skip, so the tests can also check how a default method splits
 * its work. Failures come back as traces whose first part is the message, and many cases check
 * that a refused call leaves the position or the output where it was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/StreamTestUtil.h"
#include "Core/TextTestUtil.h"

using namespace qel;
using namespace qel_test;

namespace {

// copyTo gets no size, so the vector must have its full length beforehand.
Bytes written(const CWriteSeqBuffer& w) {
    Bytes b(static_cast<size_t>(w.getSize()));
    w.copyTo(b.data());
    return b;
}

// Turns wide before adding codes, so the string is wide even when each code would fit in 8 bits.
CString streamWide(std::initializer_list<uint32_t> codes) {
    CString s;
    s.toWide();
    for (uint32_t c : codes) s.appendCode(c);
    return s;
}

// The count is separate from the body's real length, so a test can claim more or fewer bytes than
// follow, or a negative count. The check for an empty body keeps memcpy away from a pointer that
// may be null.
Bytes withCount(int32_t count, Bytes body) {
    Bytes b(4 + body.size());
    std::memcpy(b.data(), &count, 4);
    if (!body.empty()) std::memcpy(b.data() + 4, body.data(), body.size());
    return b;
}

}  // namespace

TEST(StreamEncoding, IntegersDoublesAndTagsAreLittleEndian) {
    CWriteSeqBuffer w;
    ASSERT_EQ(w.writeInt16(-2), nullptr);
    ASSERT_EQ(w.writeUInt16(0x1234), nullptr);
    ASSERT_EQ(w.writeInt32(0x01020304), nullptr);
    // Negating turns the low byte 08 into F8 and inverts each byte above it, 07 to F8 up to 01 to
    // FE, which gives eight distinct places to check except for the first two.
    ASSERT_EQ(w.writeInt64(-1LL * 0x0102030405060708LL), nullptr);
    ASSERT_EQ(w.writeDouble(1.0), nullptr);
    ASSERT_EQ(w.writeTag(makeTag("aprs")), nullptr);
    const Bytes expected = {0xFE, 0xFF, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC,
                            0xFD, 0xFE, 0,    0,    0,    0,    0,    0,    0xF0, 0x3F, 'a',  'p',  'r',  's'};
    const Bytes got = written(w);
    EXPECT_EQ(got, expected);
    // The first letter sits in the lowest byte, 'a' being 0x61, so the tag appears in the stream
    // in reading order.
    EXPECT_EQ(makeTag("aprs"), 0x73727061u);

    CMemoryReader r(got.data(), static_cast<int32_t>(got.size()));
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    int64_t i64;
    double d;
    uint32_t tag;
    ASSERT_EQ(r.readInt16(i16), nullptr);
    ASSERT_EQ(r.readUInt16(u16), nullptr);
    ASSERT_EQ(r.readInt32(i32), nullptr);
    ASSERT_EQ(r.readInt64(i64), nullptr);
    ASSERT_EQ(r.readDouble(d), nullptr);
    ASSERT_EQ(r.readTag(tag), nullptr);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, 0x01020304);
    EXPECT_EQ(i64, -1LL * 0x0102030405060708LL);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(tag, makeTag("aprs"));
    // A read past the end reports the reader's error with one more location.
    EXPECT_EQ(takeLineCount(r.readInt32(i32)), 3);
}

// The count in front is the number of UTF-8 bytes, not of characters: one e-acute gives a count of
// 2. Surrogates and codes above 0x10FFFF are left out and not counted, so five codes with three
// such values give "ab" and a count of 2.
TEST(StreamString, WrittenBytes) {
    struct Case {
        const char* name;
        CString text;
        Bytes bytes;
    } cases[] = {
        {"empty", CString(""), {0, 0, 0, 0}},
        {"latin1 e-acute", CString("\xE9"), {2, 0, 0, 0, 0xC3, 0xA9}},
        {"ascii", CString("ab"), {2, 0, 0, 0, 'a', 'b'}},
        {"euro", streamWide({0x20AC}), {3, 0, 0, 0, 0xE2, 0x82, 0xAC}},
        {"four bytes", streamWide({0x1F600}), {4, 0, 0, 0, 0xF0, 0x9F, 0x98, 0x80}},
        {"two-byte wide", streamWide({0x7FF}), {2, 0, 0, 0, 0xDF, 0xBF}},
        {"not scalar values", streamWide({'a', 0xD800, 0xDFFF, 0x110000, 'b'}), {2, 0, 0, 0, 'a', 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWriteSeqBuffer w;
        ASSERT_EQ(w.writeString(c.text), nullptr);
        EXPECT_EQ(written(w), c.bytes);
    }
}

// A zero byte ends the text, yet the whole count is consumed: count 3 with 41 00 42 gives "A" and
// position 4 + 3 = 7. The result stays 8-bit until a code point above 255 appears. U+FFFD is above
// 255, so malformed input also makes the string wide. A count with its top bit set reads as empty
// and consumes only the count.
TEST(StreamString, ReadDecoding) {
    struct Case {
        const char* name;
        Bytes stream;
        bool wide;
        std::vector<uint32_t> codes;
        size_t consumed;
    } cases[] = {
        {"empty", withCount(0, {}), false, {}, 4},
        {"ASCII", withCount(3, {'a', 'B', '~'}), false, {'a', 'B', '~'}, 7},
        {"ASCII up to a zero", withCount(4, {'a', 0x00, 0xE2, 'b'}), false, {'a'}, 8},
        {"ASCII, then a character above it", withCount(3, {'a', 0xC3, 0xA9}), false, {'a', 0xE9}, 7},
        {"two-byte stays 8-bit", withCount(2, {0xC3, 0xA9}), false, {0xE9}, 6},
        {"widens at the first code point above 255",
         withCount(5, {'A', 0xE2, 0x82, 0xAC, 'B'}),
         true,
         {'A', 0x20AC, 'B'},
         9},
        {"four-byte", withCount(4, {0xF0, 0x9F, 0x98, 0x80}), true, {0x1F600}, 8},
        {"zero ends, all consumed", withCount(3, {0x41, 0x00, 0x42}), false, {0x41}, 7},
        {"top bit count is empty", withCount(INT32_MIN, {'x'}), false, {}, 4},
        // Malformed bytes decode to U+FFFD as in the text decoders.
        {"sequence cut by the end", withCount(3, {'A', 0xE2, 0x82}), true, {'A', 0xFFFD}, 7},
        {"stray bytes", withCount(4, {0x80, 'A', 0xF8, 'B'}), true, {0xFFFD, 'A', 0xFFFD, 'B'}, 8},
        {"breaking byte starts the next character", withCount(2, {0xC3, 0x41}), true, {0xFFFD, 'A'}, 6},
        {"breaking byte inside a three-byte form", withCount(3, {0xE2, 0x82, 0x29}), true, {0xFFFD, 0x29}, 7},
        {"surrogate", withCount(4, {0xED, 0xA0, 0x80, 'x'}), true, {0xFFFD, 'x'}, 8},
        {"above U+10FFFF", withCount(4, {0xF4, 0x90, 0x80, 0x80}), true, {0xFFFD}, 8},
        {"overlong 0 does not end the string", withCount(3, {0xC0, 0x80, 'B'}), true, {0xFFFD, 'B'}, 7},
        {"encoded U+FFFD", withCount(3, {0xEF, 0xBF, 0xBD}), true, {0xFFFD}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryReader r(c.stream.data(), static_cast<int32_t>(c.stream.size()));
        // Narrow and empty cases thus also prove that the read drops the old text and the old
        // width.
        CString s = streamWide({0x1234});  // a wide string to start from
        ASSERT_EQ(r.readString(s), nullptr);
        EXPECT_EQ(s.isWide(), c.wide);
        EXPECT_EQ(qel_test::codes(s), c.codes);
        int64_t pos = 0;
        ASSERT_EQ(r.getPosition(pos), nullptr);
        EXPECT_EQ(pos, static_cast<int64_t>(c.consumed));
    }
}

TEST(StreamString, RoundTripKeepsWidth) {
    const CString cases[] = {CString("plain"), CString("caf\xE9"), streamWide({'c', 0xE9}),
                             streamWide({'x', 0x20AC, 0x10FFFF})};
    for (const CString& text : cases) {
        CWriteSeqBuffer w;
        ASSERT_EQ(w.writeString(text), nullptr);
        const Bytes b = written(w);
        CMemoryReader r(b.data(), static_cast<int32_t>(b.size()));
        CString back;
        ASSERT_EQ(r.readString(back), nullptr);
        EXPECT_EQ(qel_test::codes(back), qel_test::codes(text));
        // Width is not stored in the stream; reading derives it from the characters. The wide
        // string {'c', 0xE9} therefore comes back as an 8-bit one.
        bool needsWide = false;
        for (uint32_t c : qel_test::codes(text)) needsWide |= c > 255;
        EXPECT_EQ(back.isWide(), needsWide);
    }
}

TEST(StreamString, CountLimit) {
    Bytes ok = withCount(kStreamStringMaxBytes, Bytes(kStreamStringMaxBytes, 'a'));
    CMemoryReader r1(ok.data(), static_cast<int32_t>(ok.size()));
    CString s;
    ASSERT_EQ(r1.readString(s), nullptr);
    EXPECT_EQ(s.length(), kStreamStringMaxBytes);

    Bytes tooLong = withCount(kStreamStringMaxBytes + 1, Bytes(kStreamStringMaxBytes + 1, 'a'));
    CMemoryReader r2(tooLong.data(), static_cast<int32_t>(tooLong.size()));
    // Old content makes it visible that a failed read empties the string.
    s = "previous";
    EXPECT_EQ(takeMessage(r2.readString(s)), "String length 61441 too long in readString().");
    EXPECT_TRUE(s.isEmpty());
    int64_t pos = 0;
    ASSERT_EQ(r2.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 4);  // just after the count

    // Bytes missing after the count: the read error comes through, string empty.
    Bytes shortBody = withCount(5, {'a', 'b'});
    CMemoryReader r3(shortBody.data(), static_cast<int32_t>(shortBody.size()));
    s = "previous";
    EXPECT_EQ(takeMessage(r3.readString(s)),
              "Premature end of memory resource while reading (pos 4, count 5, size 6).");
    EXPECT_TRUE(s.isEmpty());
}

TEST(StreamString, WhatIsReadIsWrittenBackUnchanged) {
    // Every code point readString stores must survive writeString: a string
    // loaded from a damaged record keeps its length and characters when saved.
    const Bytes damaged[] = {
        {0xC3, 0x41, 0xE9, 'z'}, {0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF}, {0xF4, 0x90, 0x80, 0x80, 0xF7, 0xBF, 0xBF, 0xBF},
        {'a', 0xF0, 0x9F, 0x98}, {0xE0, 0x80, 0xAF, 0xFF, 0xFE},
    };
    // The comparison is between code points, since the bytes may change: C3 41 E9 7A decodes to
    // U+FFFD, A, U+FFFD, z and is written back as eight bytes instead of four.
    for (const Bytes& body : damaged) {
        const Bytes stream = withCount(static_cast<int32_t>(body.size()), body);
        CMemoryReader r(stream.data(), static_cast<int32_t>(stream.size()));
        CString first;
        ASSERT_EQ(r.readString(first), nullptr);
        CWriteSeqBuffer w;
        ASSERT_EQ(w.writeString(first), nullptr);
        const Bytes again = written(w);
        CMemoryReader r2(again.data(), static_cast<int32_t>(again.size()));
        CString second;
        ASSERT_EQ(r2.readString(second), nullptr);
        EXPECT_EQ(qel_test::codes(second), qel_test::codes(first));
        // Only Unicode scalar values may come out of readString, because writeString drops other
        // codes and the string would get shorter.
        for (uint32_t c : qel_test::codes(first)) EXPECT_TRUE(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) << c;
    }
}

TEST(StreamString, WriteRefusesWhatReadRefuses) {
    // With a limit of 61440 bytes, half is 30720. That many two-byte characters just fit, and one
    // more needs 61442 bytes.
    const int32_t half = kStreamStringMaxBytes / 2;
    struct Case {
        const char* name;
        CString text;
        int32_t bytes;  // UTF-8 bytes of the text
    } cases[] = {
        {"longest ascii", CString(std::string(kStreamStringMaxBytes, 'a').c_str()), kStreamStringMaxBytes},
        {"one byte more", CString(std::string(kStreamStringMaxBytes + 1, 'a').c_str()), kStreamStringMaxBytes + 1},
        // The limit counts UTF-8 bytes, not characters.
        {"latin-1 at two bytes each", CString(std::string(half, '\xE9').c_str()), 2 * half},
        {"latin-1 one character more", CString(std::string(half + 1, '\xE9').c_str()), 2 * half + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWriteSeqBuffer w;
        CErrorTrace* e = w.writeString(c.text);
        // The length is checked before anything is written; a count already in the stream without
        // its text would make what follows unreadable.
        if (c.bytes > kStreamStringMaxBytes) {
            EXPECT_EQ(takeMessage(e), "String length " + std::to_string(c.bytes) + " too long in writeString().");
            EXPECT_EQ(w.getSize(), 0);  // not even the count
            continue;
        }
        ASSERT_EQ(e, nullptr);
        const Bytes b = written(w);
        EXPECT_EQ(b.size(), 4u + static_cast<size_t>(c.bytes));
        CMemoryReader r(b.data(), static_cast<int32_t>(b.size()));
        CString back;
        ASSERT_EQ(r.readString(back), nullptr);
        EXPECT_EQ(qel_test::codes(back), qel_test::codes(c.text));
    }
}

// A fixed string has no count in the stream; the caller gives the length. All five bytes are
// consumed although the text ends at the zero after "AB", and each byte is taken as one character.
TEST(StreamString, FixedString) {
    const Bytes b = {'A', 'B', 0, 'C', 'D', 0xE9, 'x'};
    CMemoryReader r(b.data(), static_cast<int32_t>(b.size()));
    CString s = streamWide({0x20AC, 'q'});
    ASSERT_EQ(r.readFixedString(5, s), nullptr);
    EXPECT_FALSE(s.isWide());
    EXPECT_TRUE(s.equals("AB"));
    ASSERT_EQ(r.readFixedString(1, s), nullptr);  // no UTF-8 decoding
    EXPECT_EQ(qel_test::codes(s), std::vector<uint32_t>{0xE9});
    ASSERT_EQ(r.readFixedString(0, s), nullptr);
    EXPECT_TRUE(s.isEmpty());
    // The reads took 5 + 1 + 0 of the seven bytes.
    EXPECT_NE(r.readFixedString(2, s), nullptr);  // one byte left
}

TEST(MemoryReader, BoundsAndMessages) {
    uint8_t data[10];
    for (int i = 0; i < 10; ++i) data[i] = static_cast<uint8_t>(i);
    uint8_t out[16] = {};
    int64_t pos = 0;

    CMemoryReader r(data, 10);
    ASSERT_EQ(r.setPosition(8), nullptr);
    // A read is all or nothing: 8 + 3 passes the end at 10, so the position stays at 8 and the
    // next read still gets both remaining bytes.
    EXPECT_EQ(takeMessage(r.read(out, 3)), "Premature end of memory resource while reading (pos 8, count 3, size 10).");
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 8);
    ASSERT_EQ(r.read(out, 2), nullptr);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 10);

    ASSERT_EQ(r.setPosition(8), nullptr);
    // readAvailable takes the wanted count in and gives the delivered one back. At the end it
    // reports 0 and no error, unlike read.
    int32_t count = 3;
    ASSERT_EQ(r.readAvailable(out, count), nullptr);
    EXPECT_EQ(count, 2);
    count = 3;
    ASSERT_EQ(r.readAvailable(out, count), nullptr);
    EXPECT_EQ(count, 0);

    // A position equal to the size is the end and is allowed; one more is refused.
    EXPECT_EQ(r.setPosition(10), nullptr);
    EXPECT_EQ(takeMessage(r.setPosition(11)), "Positioning beyond memory resource end (newpos 11, size 10).");
    EXPECT_EQ(takeMessage(r.setPosition(-1)), "Positioning beyond memory resource end (newpos -1, size 10).");
    // Cut down to 32 bits this value would be 0, a valid position, so the check has to use all 64
    // bits.
    EXPECT_EQ(takeMessage(r.setPosition(0x100000000LL)),
              "Positioning beyond memory resource end (newpos 4294967296, size 10).");
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 10);

    ASSERT_EQ(r.setPosition(8), nullptr);
    EXPECT_EQ(takeMessage(r.skip(3)), "Premature end of memory resource while skipping (pos 8, count 3, size 10).");
    EXPECT_EQ(r.skip(2), nullptr);
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(size, 10);
}

TEST(MemoryReader, HugeAndNegativeCountsFailWithoutMoving) {
    // position + count overflows 32 bits for these counts.
    uint8_t data[10] = {};
    uint8_t out[4] = {};
    CMemoryReader r(data, 10);
    ASSERT_EQ(r.setPosition(8), nullptr);
    // At position 8, INT32_MAX - 7 is the smallest count whose sum overflows: 8 + 2147483640 =
    // 2147483648. A wrapped sum would be negative and pass a plain comparison with the size.
    for (int32_t count : {INT32_MAX, INT32_MAX - 7, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        EXPECT_NE(takeMessage(r.read(out, count)), "");
        EXPECT_NE(takeMessage(r.skip(count)), "");
        int64_t pos = 0;
        ASSERT_EQ(r.getPosition(pos), nullptr);
        EXPECT_EQ(pos, 8);
    }
    // Here a count out of range is no error: a negative one becomes 0 and a huge one becomes the
    // two bytes left.
    int32_t count = -5;
    EXPECT_EQ(r.readAvailable(out, count), nullptr);
    EXPECT_EQ(count, 0);
    count = INT32_MAX;
    EXPECT_EQ(r.readAvailable(out, count), nullptr);
    EXPECT_EQ(count, 2);
}

namespace {

// Reports one number as both position and size, so limits can be tested without data of that
// length.
class CSizedStream : public CPosStream {
public:
    int64_t value = 0;
    CErrorTrace* getPosition(int64_t& pos) override {
        pos = value;
        return nullptr;
    }
    CErrorTrace* setPosition(int64_t) override { return nullptr; }
    CErrorTrace* getSize(int64_t& size) override {
        size = value;
        return nullptr;
    }
};

}  // namespace

// The last accepted value is 2147483647. A negative value is refused with the same message.
TEST(PosStream, IntAccessorsRefuseAbove2GB) {
    struct Case {
        int64_t value;
        bool ok;
    } cases[] = {{0, true}, {2147483647LL, true}, {2147483648LL, false}, {-1, false}, {1LL << 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CSizedStream s;
        s.value = c.value;
        // No case uses -7, so in the accepted cases v must have been set by the calls.
        int32_t v = -7;
        std::string sizeMsg = takeMessage(s.getSizeInt(v));
        std::string posMsg = takeMessage(s.getPositionInt(v));
        if (c.ok) {
            EXPECT_EQ(sizeMsg, "");
            EXPECT_EQ(posMsg, "");
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(sizeMsg, "The size of the stream is above allowed 2 GB.");
            EXPECT_EQ(posMsg, "The size of the stream is above allowed 2 GB.");
        }
    }
}

TEST(InputStreamDefaults, SkipReadsInPiecesOf32K) {
    CPlainInput in(pattern(100000));
    ASSERT_EQ(in.skip(100000), nullptr);
    // Three full pieces make 98304 bytes, which leaves 1696 for the last read.
    EXPECT_EQ(in.reads, (std::vector<int32_t>{32768, 32768, 32768, 1696}));
    EXPECT_EQ(in.position(), 100000u);

    CPlainInput small(pattern(100));
    // Counts of zero and below succeed without touching the stream.
    ASSERT_EQ(small.skip(0), nullptr);
    ASSERT_EQ(small.skip(-5), nullptr);
    EXPECT_TRUE(small.reads.empty());
    ASSERT_EQ(small.skip(40), nullptr);
    EXPECT_EQ(small.reads, std::vector<int32_t>{40});
    // After 40 of 100 bytes only 60 are left.
    EXPECT_EQ(takeMessage(small.skip(61)), "Out of data.");
}

// The default cannot tell how much is left, so it asks for the whole count and fails when that is
// not there. CMemoryReader, tested above, shortens the count instead.
TEST(InputStreamDefaults, ReadAvailableNeedsTheWholeCount) {
    CPlainInput in(pattern(10));
    uint8_t out[20];
    int32_t count = 20;
    EXPECT_EQ(takeMessage(in.readAvailable(out, count)), "Out of data.");
    count = 10;
    EXPECT_EQ(in.readAvailable(out, count), nullptr);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(in.getDirectData(), nullptr);
}

// A data item is a four-byte count followed by that many bytes. The count is taken as unsigned, so
// -1 means 4294967295. It is compared with what is left before skipping: a refused item leaves the
// position at 4, just after the count, and a missing count leaves it at 0.
TEST(InputStreamDataItem, SkipRefusesCountsBeyondTheStream) {
    struct Case {
        const char* name;
        Bytes data;
        std::string message;  // "" for success
        int64_t posAfter;
    };
    const Case cases[] = {
        {"three bytes", withCount(3, {1, 2, 3, 0x42}), "", 7},
        {"empty item", withCount(0, {1, 2, 3}), "", 4},
        {"the whole rest", withCount(3, {1, 2, 3}), "", 7},
        {"one byte short", withCount(4, {1, 2, 3}), "Data item length 4 exceeds the 3 bytes left.", 4},
        {"huge count", withCount(-1, {1, 2, 3}), "Data item length 4294967295 exceeds the 3 bytes left.", 4},
        {"no count", {1, 2, 3}, "Premature end of memory resource while reading (pos 0, count 4, size 3).", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryReader r(c.data.data(), static_cast<int32_t>(c.data.size()));
        CErrorTrace* e = r.skipDataItem();
        if (c.message.empty()) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            // The message is followed by at least one source location.
            EXPECT_GE(e->lines.count(), 2);
            EXPECT_EQ(takeMessage(e), c.message);
        }
        int64_t pos = -1;
        ASSERT_EQ(r.getPosition(pos), nullptr);
        EXPECT_EQ(pos, c.posAfter);
    }
}

TEST(InputStreamDataItem, SkipOnAPlainStream) {
    // Without a size the largest record size is the limit, tested before any skipping.
    CPlainInput huge(withCount(static_cast<int32_t>(kCompressedDataMaxBytes + 1), pattern(16)));
    EXPECT_EQ(takeMessage(huge.skipDataItem()), "Data item length 268435457 exceeds the 268435456 bytes left.");
    // Only the count was read, so the refusal came before any skipping.
    EXPECT_EQ(huge.reads, std::vector<int32_t>{4});

    CPlainInput in(withCount(5, pattern(10)));
    ASSERT_EQ(in.skipDataItem(), nullptr);
    // The default skip is made of reads, so the item's five bytes show up as a second read.
    EXPECT_EQ(in.reads, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(in.position(), 9u);

    // A count of 20 is below the limit, so only the read inside the skip finds that 6 bytes are
    // there.
    CPlainInput shortData(withCount(20, pattern(6)));
    EXPECT_EQ(takeMessage(shortData.skipDataItem()), "Out of data.");
}

namespace {

// A positioned stream of 3 GB whose every read but the first (a data item
// count of 2.5 GB) is recorded and answered with zeros.
class CHugeInput : public CPosInputStream {
public:
    CErrorTrace* read(void* dest, int32_t count) override {
        // Recorded before the checks, so a refused count would show up as well.
        reads.push_back(count);
        if (count < 0) return QEL_ERROR("Negative count.");
        if (m_pos == 0 && count == 4) {
            // This is 2684354560, which would be negative as a signed 32-bit number.
            const uint32_t item = 0xA0000000u;
            std::memcpy(dest, &item, 4);
        } else if (count > 0) {
            std::memset(dest, 0, static_cast<size_t>(count));
        }
        m_pos += count;
        return nullptr;
    }
    // Only records the call and does not move the position; the tests expect it not to be reached.
    CErrorTrace* skip(int32_t count) override {
        skips.push_back(count);
        return nullptr;
    }
    CErrorTrace* getPosition(int64_t& pos) override {
        pos = m_pos;
        return nullptr;
    }
    CErrorTrace* setPosition(int64_t pos) override {
        m_pos = pos;
        return nullptr;
    }
    CErrorTrace* getSize(int64_t& size) override {
        size = 3LL << 30;
        return nullptr;
    }

    std::vector<int32_t> reads;
    std::vector<int32_t> skips;

private:
    int64_t m_pos = 0;
};

}  // namespace

// After the count 3221225468 bytes are left, so the item would fit in the stream. It is refused
// because read and skip take 32-bit signed counts, which caps the limit at 2147483647.
TEST(InputStreamDataItem, CountsAbove2GBAreRefusedInBigStreams) {
    CHugeInput skipping;
    EXPECT_EQ(takeMessage(skipping.skipDataItem()), "Data item length 2684354560 exceeds the 2147483647 bytes left.");
    EXPECT_TRUE(skipping.skips.empty());

    CHugeInput reading;
    CByteBuffer data;
    EXPECT_EQ(takeMessage(reading.readDataItem(data)),
              "Data item length 2684354560 exceeds the 2147483647 bytes left.");
    // No read of the item's body was tried, and the buffer stays empty.
    EXPECT_EQ(reading.reads, std::vector<int32_t>{4});
    EXPECT_EQ(data.size(), 0);
}

// Text is gathered in a buffer and written out when the next character would not fit in 512 bytes.
// A character is not split: two bytes after 510 fill the piece, but after 511 they go into the
// next one. The closing zero byte joins the last piece even when that is full, which gives 513.
TEST(OutputStreamDefaults, TextIsStagedIn512BytePieces) {
    struct Case {
        const char* name;
        std::string text;
        bool withNul;
        std::vector<int32_t> writes;
    } cases[] = {
        {"nothing", "", false, {}},
        {"only the 0 byte", "", true, {1}},
        {"600 ascii", std::string(600, 'a'), false, {512, 88}},
        {"512 ascii and the 0 byte", std::string(512, 'a'), true, {513}},
        {"two-byte after 510", std::string(510, 'a') + "\xE9", false, {512}},
        {"two-byte after 511", std::string(511, 'a') + "\xE9", false, {511, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingOutput out;
        ASSERT_EQ(out.writeText(c.text.c_str(), c.withNul), nullptr);
        EXPECT_EQ(out.writes, c.writes);
        // The pieces may differ between streams, but the joined bytes must match those of another
        // writer given the same text.
        CWriteSeqBuffer ref;
        ASSERT_EQ(ref.writeText(c.text.c_str(), c.withNul), nullptr);
        EXPECT_EQ(out.bytes, written(ref));
    }
}

// A three-byte character after 508 bytes stays in the piece and makes 511, while after 509 it
// starts a new one, although 512 single-byte characters do fill a piece.
TEST(OutputStreamDefaults, WideTextIsStagedIn512BytePieces) {
    std::vector<uint32_t> ascii600(600, 'a');
    std::vector<uint32_t> euroAfter509(509, 'a');
    euroAfter509.push_back(0x20AC);
    std::vector<uint32_t> euroAfter508(508, 'a');
    euroAfter508.push_back(0x20AC);
    std::vector<uint32_t> skipped = {'a', 0xD800, 0x110000, 'b'};
    struct Case {
        const char* name;
        std::vector<uint32_t> text;
        std::vector<int32_t> writes;
    } cases[] = {
        {"600 ascii", ascii600, {512, 88}},
        {"three-byte after 509", euroAfter509, {509, 3}},
        {"three-byte after 508", euroAfter508, {511}},
        {"skipped code points", skipped, {2}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wide text ends at a zero code, which is added here; this is why the loop takes its
        // cases by non-const reference.
        c.text.push_back(0);
        CRecordingOutput out;
        ASSERT_EQ(out.writeTextWide(c.text.data(), false), nullptr);
        EXPECT_EQ(out.writes, c.writes);
        CWriteSeqBuffer ref;
        ASSERT_EQ(ref.writeTextWide(c.text.data(), false), nullptr);
        EXPECT_EQ(out.bytes, written(ref));
    }
}

// The number given to CRecordingOutput is the index of the write that fails. 600 letters make two
// writes, 512 and 88, so 0 hits the intermediate one and 1 the last.
TEST(OutputStreamDefaults, TextWriteErrors) {
    const std::string text(600, 'a');
    CRecordingOutput failFirst(0);
    // An intermediate write's error gets the text writer's location.
    EXPECT_EQ(takeLineCount(failFirst.writeText(text.c_str(), false)), 3);
    CRecordingOutput failLast(1);
    // The last write's error comes back unchanged.
    EXPECT_EQ(takeLineCount(failLast.writeText(text.c_str(), false)), 2);
    CRecordingOutput failString(0);
    EXPECT_EQ(takeMessage(failString.writeString(CString("x"))), "Target failed.");
}

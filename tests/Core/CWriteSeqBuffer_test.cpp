/*
 * Checks how bytes and text written to CWriteSeqBuffer and COutputBufStream are cut into pieces,
 * and that the pieces join up to the input again. A CRecordingOutput at the far end keeps the size
 * of each write and the joined bytes. The sequence buffer hands out its blocks when writeTo is
 * called, while the stream passes pieces to its target as its buffer fills. The stream therefore
 * needs open before a write, and flush or its destructor before the last bytes arrive. A separate
 * test covers the inline limit of CByteBuffer.
 */
#include <gtest/gtest.h>

#include "Core/CByteBuffer.h"
#include "Core/COutputBufStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/StreamTestUtil.h"

using namespace qel;
using namespace qel_test;

namespace {

// Block sizes as writeTo passes them on, and the content.
struct Blocks {
    std::vector<int32_t> sizes;
    Bytes bytes;
};

// writeTo leaves the content in place, so a test can call this repeatedly between writes. The
// check is EXPECT because ASSERT returns without a value, which a function returning Blocks cannot
// do.
Blocks blocksOf(const CWriteSeqBuffer& w) {
    CRecordingOutput out;
    EXPECT_EQ(w.writeTo(out), nullptr);
    return {out.writes, out.bytes};
}

// Single bytes never exceed the room of a new block, so the sizes seen are the default capacities.
// A failing ASSERT leaves only this helper, not the test that called it.
void writeBytesOneByOne(CWriteSeqBuffer& w, const Bytes& b) {
    for (uint8_t c : b) ASSERT_EQ(w.write(&c, 1), nullptr);
}

}  // namespace

TEST(WriteSeqBuffer, BlocksGrowFrom2KTo32KAfterSixBlocks) {
    CWriteSeqBuffer w;
    Bytes data = pattern(1024);
    writeBytesOneByOne(w, data);
    // One full block and no second.
    EXPECT_EQ(blocksOf(w).sizes, std::vector<int32_t>{1024});

    // 5 * 2048 + 1 = 10,241 bytes fill five blocks and put one byte into the next; with the first
    // 1,024 that makes 11,265. The other seed gives different content, so blocks in the wrong
    // order would show.
    Bytes more = pattern(5 * 2048 + 1, 7);
    writeBytesOneByOne(w, more);
    data.insert(data.end(), more.begin(), more.end());
    EXPECT_EQ(w.getSize(), 11265);
    Blocks b = blocksOf(w);
    EXPECT_EQ(b.sizes, (std::vector<int32_t>{1024, 2048, 2048, 2048, 2048, 2048, 1}));
    EXPECT_EQ(b.bytes, data);

    // The seventh block holds 32,768 bytes: 32,767 more still fit, one more opens an eighth.
    Bytes fill = pattern(32767, 9);
    ASSERT_EQ(w.write(fill.data(), static_cast<int32_t>(fill.size())), nullptr);
    EXPECT_EQ(blocksOf(w).sizes.size(), 7u);
    const uint8_t one = 1;
    ASSERT_EQ(w.write(&one, 1), nullptr);
    EXPECT_EQ(blocksOf(w).sizes.back(), 1);
    EXPECT_EQ(blocksOf(w).sizes.size(), 8u);
    EXPECT_EQ(w.getSize(), 11265 + 32768);
}

TEST(WriteSeqBuffer, LargeWriteGetsABlockOfItsRest) {
    CWriteSeqBuffer w;
    Bytes data = pattern(100000);
    // The first 1,024 bytes fill the first block. The remaining 98,976 are more than the usual
    // 2,048, so they get one block of exactly that size instead of many small ones.
    ASSERT_EQ(w.write(data.data(), 100000), nullptr);
    Blocks b = blocksOf(w);
    EXPECT_EQ(b.sizes, (std::vector<int32_t>{1024, 98976}));
    EXPECT_EQ(b.bytes, data);
    // That block is full; the next byte opens a 2,048-byte block.
    const uint8_t x = 'x';
    ASSERT_EQ(w.write(&x, 1), nullptr);
    EXPECT_EQ(blocksOf(w).sizes, (std::vector<int32_t>{1024, 98976, 1}));
    // 2,047 bytes plus the 'x' already there fill the 2,048-byte block exactly, so the next 'x'
    // has to open another.
    Bytes fill = pattern(2047, 3);
    ASSERT_EQ(w.write(fill.data(), 2047), nullptr);
    ASSERT_EQ(w.write(&x, 1), nullptr);
    EXPECT_EQ(blocksOf(w).sizes, (std::vector<int32_t>{1024, 98976, 2048, 1}));
}

TEST(WriteSeqBuffer, TextClosesABlockShortOfItsCapacity) {
    // A character is not split between blocks. Narrow text needs two free bytes and moves on with
    // one. Wide text needs four free bytes even for a three-byte character: with 1,021 used it
    // starts a new block, with 1,020 used it fits and leaves the block at 1,023.
    struct Case {
        const char* name;
        int32_t prefix;
        bool wideText;
        std::vector<int32_t> sizes;
        Bytes tail;
    } cases[] = {
        {"two-byte with one free", 1023, false, {1023, 2}, {0xC3, 0xA9}},
        {"two-byte with two free", 1022, false, {1024}, {0xC3, 0xA9}},
        {"wide with three free", 1021, true, {1021, 3}, {0xE2, 0x82, 0xAC}},
        {"wide with four free", 1020, true, {1023}, {0xE2, 0x82, 0xAC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWriteSeqBuffer w;
        Bytes prefix = pattern(static_cast<size_t>(c.prefix));
        ASSERT_EQ(w.write(prefix.data(), c.prefix), nullptr);
        if (c.wideText) {
            // Wide text is an array of code points ended by 0. U+20AC becomes the three bytes E2
            // 82 AC.
            const uint32_t euro[] = {0x20AC, 0};
            ASSERT_EQ(w.writeTextWide(euro, false), nullptr);
        } else {
            ASSERT_EQ(w.writeText("\xE9", false), nullptr);
        }
        Blocks b = blocksOf(w);
        EXPECT_EQ(b.sizes, c.sizes);
        Bytes expected = prefix;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(b.bytes, expected);
        EXPECT_EQ(w.getSize(), static_cast<int32_t>(expected.size()));
        // copyTo receives no size, so the destination must already hold getSize() bytes.
        Bytes flat(expected.size());
        w.copyTo(flat.data());
        EXPECT_EQ(flat, expected);
    }
}

TEST(WriteSeqBuffer, TextWithNulAcrossBlocks) {
    CWriteSeqBuffer w;
    std::string text(3000, 'z');
    // 0xFF takes two bytes in UTF-8, so 3,000 characters become 3,001 bytes, and the requested
    // terminator makes 3,002. Everything after index 1500 moves up by one.
    text[1500] = '\xFF';
    ASSERT_EQ(w.writeText(text.c_str(), true), nullptr);
    Bytes b = blocksOf(w).bytes;
    ASSERT_EQ(b.size(), 3002u);
    EXPECT_EQ(b[1500], 0xC3);
    EXPECT_EQ(b[1501], 0xBF);
    EXPECT_EQ(b.back(), 0);
}

TEST(WriteSeqBuffer, MoveToAndClearReuse) {
    CWriteSeqBuffer w;
    CByteBuffer buf(500);
    // Moving from an empty buffer also empties the destination: its 500 bytes shrink to 0.
    w.moveTo(buf);
    EXPECT_EQ(buf.size(), 0);

    Bytes data = pattern(5000);
    ASSERT_EQ(w.write(data.data(), 5000), nullptr);
    w.moveTo(buf);
    ASSERT_EQ(buf.size(), 5000);
    EXPECT_EQ(Bytes(buf.data(), buf.data() + 5000), data);
    EXPECT_EQ(w.getSize(), 0);
    // An empty buffer still makes one write, of zero bytes, so the list is {0} and not empty.
    EXPECT_EQ(blocksOf(w).sizes, std::vector<int32_t>{0});

    ASSERT_EQ(w.write(data.data(), 3000), nullptr);
    w.clear();
    EXPECT_EQ(w.getSize(), 0);
    ASSERT_EQ(w.writeText("again", false), nullptr);
    EXPECT_EQ(blocksOf(w).bytes, text("again"));
}

TEST(WriteSeqBuffer, WriteToStopsAtTheFirstFailure) {
    CWriteSeqBuffer w;
    Bytes data = pattern(5000);
    ASSERT_EQ(w.write(data.data(), 5000), nullptr);
    // Write number 0 is accepted and number 1 refused. The 5,000 bytes lie in blocks of 1,024 and
    // 3,976, so the failure hits the second block, recorded as -1.
    CRecordingOutput out(1);
    EXPECT_EQ(takeLineCount(w.writeTo(out)), 3);
    EXPECT_EQ(out.writes, (std::vector<int32_t>{1024, -1}));
}

TEST(ByteBuffer, InlineUpTo64BytesAndResizeDropsContents) {
    CByteBuffer b;
    EXPECT_EQ(b.size(), 0);
    b.resize(64);
    EXPECT_TRUE(b.isInline());
    b.resize(65);
    EXPECT_FALSE(b.isInline());
    b.resize(100000);
    EXPECT_EQ(b.size(), 100000);
    // Touches the last byte, so a heap block that is too short can show up under a memory checker.
    b.data()[99999] = 7;
    // A negative size counts as 0 and brings the buffer back to its inline block.
    b.resize(-3);
    EXPECT_EQ(b.size(), 0);
    EXPECT_TRUE(b.isInline());
}

TEST(OutputBufStream, PassesOn32KPieces) {
    CRecordingOutput target;
    {
        COutputBufStream s;
        ASSERT_EQ(s.open(&target), nullptr);
        Bytes data = pattern(32768);
        ASSERT_EQ(s.write(data.data(), 32768), nullptr);
        // A buffer that is exactly full is kept; only the next byte makes the stream pass it on.
        EXPECT_TRUE(target.writes.empty());
        const uint8_t x = 'x';
        ASSERT_EQ(s.write(&x, 1), nullptr);
        EXPECT_EQ(target.writes, std::vector<int32_t>{32768});
        EXPECT_EQ(s.bufferedBytes(), 1);
        data.push_back('x');
        ASSERT_EQ(s.flush(), nullptr);
        EXPECT_EQ(target.bytes, data);
    }

    CRecordingOutput big;
    COutputBufStream s;
    ASSERT_EQ(s.open(&big), nullptr);
    Bytes data = pattern(70000);
    ASSERT_EQ(s.write(data.data(), 70000), nullptr);
    // The first 32,768 bytes go through the buffer. The other 37,232 would not fit in it, so they
    // reach the target as one write and nothing stays buffered.
    EXPECT_EQ(big.writes, (std::vector<int32_t>{32768, 37232}));
    EXPECT_EQ(s.bufferedBytes(), 0);
    EXPECT_EQ(big.bytes, data);
}

TEST(OutputBufStream, MixedWritesKeepOrder) {
    CRecordingOutput target;
    Bytes expected;
    {
        COutputBufStream s;
        ASSERT_EQ(s.open(&target), nullptr);
        for (int i = 0; i < 50; ++i) {
            // Lengths run from 0 to below 5,000 in a jumping order, for example 4,985 at i = 5 and
            // 982 at i = 6, so the buffer's end falls at varying places. The first piece is empty,
            // and its data() may be null.
            Bytes piece = pattern(static_cast<size_t>(i * 997 % 5000), static_cast<uint32_t>(i));
            ASSERT_EQ(s.write(piece.data(), static_cast<int32_t>(piece.size())), nullptr);
            expected.insert(expected.end(), piece.begin(), piece.end());
            ASSERT_EQ(s.writeText("\xE9t\xE9", i % 2 == 0), nullptr);
            const uint8_t t[] = {0xC3, 0xA9, 't', 0xC3, 0xA9};
            expected.insert(expected.end(), t, t + 5);
            if (i % 2 == 0) expected.push_back(0);
            const uint32_t w[] = {0x1F600, 'a', 0};
            ASSERT_EQ(s.writeTextWide(w, false), nullptr);
            const uint8_t wb[] = {0xF0, 0x9F, 0x98, 0x80, 'a'};
            expected.insert(expected.end(), wb, wb + 5);
        }
    }  // the destructor flushes
    EXPECT_EQ(target.bytes, expected);
    // Text may force a piece out early, so pieces can be shorter than the buffer but not longer.
    // Comparing i + 1 avoids the wrap-around that size() - 1 has on an empty vector.
    for (size_t i = 0; i + 1 < target.writes.size(); ++i) EXPECT_LE(target.writes[i], 32768);
}

TEST(OutputBufStream, TextNearTheEndPassesTheFilledPart) {
    CRecordingOutput target;
    COutputBufStream s;
    ASSERT_EQ(s.open(&target), nullptr);
    Bytes data = pattern(32767);
    ASSERT_EQ(s.write(data.data(), 32767), nullptr);
    // One byte is free but the character needs two, so the 32,767 bytes go out first and both new
    // bytes wait in the buffer.
    ASSERT_EQ(s.writeText("\xE9", false), nullptr);
    EXPECT_EQ(target.writes, std::vector<int32_t>{32767});
    EXPECT_EQ(s.bufferedBytes(), 2);
}

TEST(OutputBufStream, OpenNeedsAPriorFlushAndFlushDropsOnFailure) {
    CRecordingOutput failing(0);
    CRecordingOutput other;
    COutputBufStream s;
    ASSERT_EQ(s.open(&failing), nullptr);
    ASSERT_EQ(s.write("abc", 3), nullptr);
    // The refused open changes nothing: the three bytes stay, and the flush below still goes to
    // the failing target.
    EXPECT_EQ(takeMessage(s.open(&other)), "A previously opened stream was not flushed.");
    EXPECT_EQ(s.bufferedBytes(), 3);
    EXPECT_EQ(takeLineCount(s.flush()), 3);  // failing target's error plus the flush's location
    // The bytes are dropped although they were not delivered; otherwise the stream could not be
    // opened on another target after a failure.
    EXPECT_EQ(s.bufferedBytes(), 0);
    ASSERT_EQ(s.open(&other), nullptr);
    ASSERT_EQ(s.write("de", 2), nullptr);
    ASSERT_EQ(s.flush(), nullptr);
    EXPECT_EQ(other.bytes, text("de"));
}

TEST(OutputBufStream, WritingWithoutTargetFails) {
    COutputBufStream s;
    EXPECT_EQ(takeMessage(s.write("a", 1)), "Output stream not specified.");
    EXPECT_EQ(takeMessage(s.writeText("a", false)), "Output stream not specified.");
    // With no target and nothing buffered, flush has no work and reports success.
    EXPECT_EQ(s.flush(), nullptr);
}

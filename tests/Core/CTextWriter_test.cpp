/*
 * Checks the two halves of text handling: decoders that turn bytes into code points, and a
 * buffered writer that puts lines into files as UTF-8. The decoder tests feed byte tables through
 * a cursor until a decoder returns 0. The writer tests work in a temporary directory and read the
 * files back, since written text may stay in the buffer until a flush, a close, another open or
 * the destructor passes it on. Taking over a reader's open file is covered too, together with its
 * lock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/CFileReader.h"
#include "Core/CTextDecoder.h"
#include "Core/CTextWriter.h"
#include "Core/TextTestUtil.h"
#include "support/ChildProcess.h"

using namespace qel;
using namespace qel_test;
using namespace qeltest;

namespace {

// Every code point up to the end (0), checking that the cursor stays inside.
std::vector<uint32_t> decodeAll(CTextDecodeFunc decode, const std::vector<uint8_t>& bytes) {
    CTextCursor cur;
    cur.next = bytes.data();
    cur.left = static_cast<int32_t>(bytes.size());
    std::vector<uint32_t> out;
    // A code point uses up at least one byte, so n bytes need at most n calls plus one that
    // returns 0. The bound turns a decoder that stops advancing into a failure instead of an
    // endless loop.
    for (size_t guard = 0; guard <= bytes.size() + 1; ++guard) {
        const uint32_t c = decode(cur);
        EXPECT_GE(cur.left, 0);
        // Both cursor fields must move together: next plus left keeps pointing at the end of the
        // buffer.
        EXPECT_EQ(cur.next + cur.left, bytes.data() + bytes.size());
        if (c == 0) return out;
        out.push_back(c);
    }
    ADD_FAILURE() << "decoder did not reach the end";
    return out;
}

constexpr uint32_t R = kReplacementChar;

struct DecodeCase {
    const char* what;
    int32_t encoding;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> expected;
};

}  // namespace

TEST(TextDecoder, DecodesEachEncodingAndReplacesMalformedInput) {
    // The expected lists also fix how many replacements appear. F0 9F 41 gives one for the two
    // bytes that began a sequence and keeps 41, while FF F8 gives two. A valid sequence joins its
    // payload bits: E2 82 AC is 2 << 12 | 2 << 6 | 0x2C = 0x20AC.
    const DecodeCase cases[] = {
        {"ascii and two-byte", 0, {0x41, 0xC3, 0xA9, 0x42}, {0x41, 0xE9, 0x42}},
        {"three and four bytes", 0, {0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, {0x20AC, 0x1F600}},
        {"stray continuation byte", 0, {0x41, 0x80, 0x42}, {0x41, R, 0x42}},
        {"sequence cut by the end", 0, {0x41, 0xC3}, {0x41, R}},
        {"three-byte sequence cut by the end", 0, {0xE2, 0x82}, {R}},
        {"lead byte before a letter keeps the letter", 0, {0xC3, 0x41, 0x42}, {R, 0x41, 0x42}},
        {"broken four-byte sequence", 0, {0xF0, 0x9F, 0x41}, {R, 0x41}},
        {"overlong form", 0, {0xC0, 0x80, 0x41}, {R, 0x41}},
        {"surrogate", 0, {0xED, 0xA0, 0x80}, {R}},
        {"beyond U+10FFFF", 0, {0xF4, 0x90, 0x80, 0x80}, {R}},
        {"invalid lead byte", 0, {0xFF, 0xF8, 0x41}, {R, R, 0x41}},
        {"zero byte ends the text", 0, {0x41, 0x00, 0x42}, {0x41}},
        {"16-bit units", 1, {0x34, 0x12, 0x00, 0x80}, {0x1234, 0x8000}},
        {"16-bit odd byte at the end", 1, {0x41, 0x00, 0x42}, {0x41, R}},
        {"unknown encoding reads 16-bit units", 7, {0x41, 0x00, 0x3D, 0xD8}, {0x41, 0xD83D}},
        {"32-bit values", 2, {0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0x00}, {0x20AC, 0x1F600}},
        {"32-bit cut value", 2, {0x41, 0, 0, 0, 0x42, 0, 0}, {0x41, R}},
        {"32-bit value out of range", 2, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xD8, 0, 0}, {R, R}},
        {"single bytes", 3, {0xE9, 0x41, 0xFF}, {0xE9, 0x41, 0xFF}},
        {"empty", 0, {}, {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeAll(textDecoderFor(c.encoding), c.bytes), c.expected);
    }
}

TEST(TextDecoder, SequenceCutByTheBufferAsksForMore) {
    const uint8_t euro[] = {0xE2, 0x82, 0xAC};
    for (int32_t n = 0; n < 3; ++n) {
        // Starts at a nonzero value so that the 0 checked below must have been written by the
        // call.
        int32_t used = 7;
        EXPECT_EQ(utf8DecodeOne(euro, n, used), -1) << n;
        EXPECT_EQ(used, 0);
    }
    int32_t used = 0;
    EXPECT_EQ(utf8DecodeOne(euro, 3, used), 0x20AC);
    EXPECT_EQ(used, 3);
}

class TextWriterTest : public TempDirTest {};

TEST_F(TextWriterTest, WritesLinesAsUtf8) {
    {
        CTextWriter w;
        ASSERT_EQ(w.open(path("t.txt").c_str()), nullptr);
        // The literal is split because a hex escape takes in every hex digit after it, so "\xE9ef"
        // would be one escape. The single byte E9 comes out as the two bytes C3 A9.
        ASSERT_EQ(w.write("abc\xE9"
                          "ef",
                          true),
                  nullptr);
        ASSERT_EQ(w.write(wide({0x20AC, 0x41}), false), nullptr);
        // Empty text with the newline flag set adds just the line end, which finishes the line
        // begun by the write before.
        ASSERT_EQ(w.write("", true), nullptr);
        ASSERT_EQ(w.close(false), nullptr);
    }
    EXPECT_EQ(get("t.txt"),
              "abc\xC3\xA9"
              "ef\n\xE2\x82\xAC"
              "A\n");
}

TEST_F(TextWriterTest, OpenEmptiesTheFileAndFlushesTheEarlierOne) {
    put("a.txt", "old content that is longer");
    CTextWriter w;
    ASSERT_EQ(w.open(path("a.txt").c_str()), nullptr);
    ASSERT_EQ(w.write("one", false), nullptr);
    // Still buffered: the next open passes it on to the first file.
    ASSERT_EQ(w.open(path("b.txt").c_str()), nullptr);
    // Read while the writer is still open on the second file. Nothing may remain of the longer old
    // text.
    EXPECT_EQ(get("a.txt"), "one");
    ASSERT_EQ(w.write("two", false), nullptr);
    ASSERT_EQ(w.close(false), nullptr);
    EXPECT_EQ(get("b.txt"), "two");
}

TEST_F(TextWriterTest, DestructorFlushes) {
    {
        CTextWriter w;
        ASSERT_EQ(w.open(path("d.txt").c_str()), nullptr);
        ASSERT_EQ(w.write("kept", true), nullptr);
    }
    EXPECT_EQ(get("d.txt"), "kept\n");
}

TEST_F(TextWriterTest, InheritRewritesALockedFileInPlace) {
    // Twenty bytes, far more than the four written later, so a missing truncation would show.
    put("list.txt", "0123456789abcdefghij");
    CFileReader reader;
    ASSERT_EQ(reader.open(path("list.txt").c_str(), true), nullptr);
    bool locked = false;
    ASSERT_EQ(reader.lock(locked), nullptr);
    ASSERT_TRUE(locked);
    char head[5];
    // Moves the read position to 5. The result checked at the end still begins with the new text,
    // so the writer must start at offset 0.
    ASSERT_EQ(reader.read(head, 5), nullptr);

    CTextWriter w;
    ASSERT_EQ(w.inherit(reader), nullptr);
    EXPECT_EQ(reader.handle(), platform::kNoFile);
    EXPECT_TRUE(reader.fileName().isEmpty());
    ASSERT_EQ(w.write("xyz", true), nullptr);
    // Flushing leaves the file open, so the lock must survive it.
    ASSERT_EQ(w.flush(), nullptr);

    // The writer holds the lock now.
    CChildProcess holder;
    int err = 0;
    EXPECT_FALSE(childLockHolderStart(path("list.txt").c_str(), &holder, &err));

    // Closing with true cuts the file after the last written byte, from 20 bytes to 4, and
    // releases the lock, which the child can then take.
    ASSERT_EQ(w.close(true), nullptr);
    EXPECT_EQ(get("list.txt"), "xyz\n");
    ASSERT_TRUE(childLockHolderStart(path("list.txt").c_str(), &holder, &err)) << err;
    childStop(&holder);
}

TEST_F(TextWriterTest, CloseWithoutTruncateKeepsTheOldTail) {
    put("k.txt", "0123456789");
    CFileReader reader;
    ASSERT_EQ(reader.open(path("k.txt").c_str(), true), nullptr);
    CTextWriter w;
    ASSERT_EQ(w.inherit(reader), nullptr);
    ASSERT_EQ(w.write("ab", false), nullptr);
    ASSERT_EQ(w.close(false), nullptr);
    // Only bytes 0 and 1 are overwritten; the other eight stay because the file was neither
    // emptied on takeover nor cut on close.
    EXPECT_EQ(get("k.txt"), "ab23456789");
}

TEST_F(TextWriterTest, FailuresComeBack) {
    CTextWriter w;
    // Writing before any open must return an error.
    EXPECT_EQ(takeMessage(w.write("x", false)), "Output stream not specified.");

    CFileReader readOnly;
    put("ro.txt", "x");
    // Opened without the second argument, the reader has no write access, so the takeover is
    // refused.
    ASSERT_EQ(readOnly.open(path("ro.txt").c_str()), nullptr);
    EXPECT_EQ(takeMessage(w.inherit(readOnly)),
              "Unable to inherit file '" + path("ro.txt") + "' - file is not writable.");

    const std::string missing = path("no/such/dir.txt");
    CErrorTrace* e = w.open(missing.c_str());
    ASSERT_NE(e, nullptr);
    // The lines are counted first because takeMessage is handed the trace, which is not touched
    // afterwards.
    EXPECT_GE(e->lines.count(), 3);  // message, writer's open, text writer's open
    EXPECT_EQ(takeMessage(e), "Unable to open file '" + missing + "' for rewriting (No such file or directory).");
}

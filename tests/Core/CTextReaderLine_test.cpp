/*
 * Feeds small files and hand-made streams to the line reader and compares the characters,
 * terminators and errors that come back. A line has terminator 10 when a line feed ended it and 0
 * when the input ended, so a caller loops until it sees 0. The kind picks the decoding: 0 is
 * UTF-8, 1 single bytes, 2 16-bit units, and 3 or an unknown value 32-bit units. File tests go
 * through open; stream tests make a reader with makeLineReader and must call setSource before
 * readLine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CTextReaderLine.h"
#include "Core/TextTestUtil.h"

using namespace qel;
using namespace qel_test;

namespace {

// Holds the text as code points, so 8-bit and wide strings can be compared in the same way.
struct Line {
    std::vector<uint32_t> text;
    int32_t terminator;
    bool operator==(const Line& o) const { return text == o.text && terminator == o.terminator; }
};

// googletest prints a Line with this when a comparison fails. Printable ASCII appears as it is,
// other values as numbers: 233 becomes <233>.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    os << "{";
    for (uint32_t c : l.text)
        os << (c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c) + ">");
    return os << " / " << l.terminator << "}";
}

// Meant for ASCII: where char is signed, a byte above 127 would be negative and turn into a huge
// uint32_t.
Line line(const std::string& ascii, int32_t terminator) {
    return Line{std::vector<uint32_t>(ascii.begin(), ascii.end()), terminator};
}

class LineReaderTest : public TempDirTest {
protected:
    // Every line up to and including the first with terminator 0.
    std::vector<Line> readAll(const std::string& bytes, int32_t kind, int32_t bufferBytes = 16384) {
        put("l.txt", bytes);
        CTextReaderLine r;
        std::vector<Line> out;
        CErrorTrace* e = r.open(path("l.txt").c_str(), kind, bufferBytes);
        EXPECT_EQ(e, nullptr);
        if (e) {
            errorTraceFree(e);
            return out;
        }
        // The bound stops the loop if a reader never reports terminator 0.
        for (int guard = 0; guard < 10000; ++guard) {
            CString s;
            // Neither 10 nor 0, so a readLine that leaves the terminator unset shows up in the
            // comparison.
            int32_t t = -1;
            e = r.readLine(s, t);
            EXPECT_EQ(e, nullptr);
            // EXPECT_EQ has already recorded the failure. The trace is freed here, and the lines
            // read so far are still returned.
            if (e) {
                errorTraceFree(e);
                break;
            }
            out.push_back(Line{codes(s), t});
            if (t == 0) break;
        }
        return out;
    }
};

}  // namespace

TEST_F(LineReaderTest, LineEndsGiveTheSameText) {
    // Carriage returns vanish wherever they stand, even in the middle of 'three', and only a line
    // feed ends a line.
    const std::vector<Line> expected = {line("one", 10), line("two", 10), line("three", 0)};
    EXPECT_EQ(readAll("one\r\ntwo\nth\rree", 1), expected);
    EXPECT_EQ(readAll("one\r\ntwo\r\n\rthree\r", 0), expected);
    EXPECT_EQ(readAll("", 1), (std::vector<Line>{line("", 0)}));
    // A final line feed is followed by one more, empty line with terminator 0, so this input gives
    // two lines and not one.
    EXPECT_EQ(readAll("x\n", 1), (std::vector<Line>{line("x", 10), line("", 0)}));
    EXPECT_EQ(readAll("\n\n", 1), (std::vector<Line>{line("", 10), line("", 10), line("", 0)}));
}

TEST_F(LineReaderTest, EndOfInputRepeats) {
    put("e.txt", "last");
    CTextReaderLine r;
    ASSERT_EQ(r.open(path("e.txt").c_str(), 0, 64), nullptr);
    CString s;
    int32_t t = -1;
    ASSERT_EQ(r.readLine(s, t), nullptr);
    EXPECT_EQ(str(s), "last");
    for (int i = 0; i < 3; ++i) {
        // Set back in each round, so the 0 expected below must have been written by this very
        // call.
        t = -1;
        ASSERT_EQ(r.readLine(s, t), nullptr);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(t, 0);
    }
}

TEST_F(LineReaderTest, KindsDecodeTheirUnits) {
    struct Case {
        const char* what;
        int32_t kind;
        std::string bytes;
        std::vector<uint32_t> first;
        bool wide;
    };
    // U+FFFD, the Unicode replacement character, takes the place of input that cannot be decoded.
    const uint32_t R = 0xFFFD;
    // Units have their low byte first: 34 12 gives 0x1234. Strings with zero bytes carry an
    // explicit length, because a plain literal would stop at the first zero. The last row holds
    // 0x7FFFFFFF, which is above 0x10FFFF, the highest Unicode code point, and so becomes U+FFFD.
    const Case cases[] = {
        {"single bytes stay 8-bit", 1, "\xE9z", {233, 'z'}, false},
        {"single bytes keep a BOM", 1, "\xEF\xBB\xBF", {239, 187, 191}, false},
        {"UTF-8 below 256 stays 8-bit", 0, "\xC3\xA9", {233}, false},
        {"UTF-8 widens", 0, "a\xE2\x82\xAC", {'a', 0x20AC}, true},
        {"UTF-8 BOM arrives", 0, "\xEF\xBB\xBFx", {0xFEFF, 'x'}, true},
        {"UTF-8 stray byte", 0, "a\x80z", {'a', R, 'z'}, true},
        {"UTF-8 cut at the end", 0, "a\xC3", {'a', R}, true},
        {"16-bit", 2, std::string("\x34\x12\x00\x80", 4), {0x1234, 0x8000}, true},
        {"16-bit odd byte", 2, std::string("A\0B", 3), {'A', R}, true},
        {"32-bit", 3, std::string("\xAC\x20\0\0x\0\0\0", 8), {0x20AC, 'x'}, true},
        {"any other kind is 32-bit", 42, std::string("\x00\xF6\x01\x00", 4), {0x1F600}, true},
        {"32-bit out of range", 3, std::string("\xFF\xFF\xFF\x7F", 4), {R}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("k.txt", c.bytes);
        CTextReaderLine r;
        ASSERT_EQ(r.open(path("k.txt").c_str(), c.kind, 128), nullptr);
        CString s;
        int32_t t = -1;
        ASSERT_EQ(r.readLine(s, t), nullptr);
        EXPECT_EQ(codes(s), c.first);
        // In the UTF-8 rows the width depends on the values: 233 fits into 8 bits, 0x20AC does
        // not. U+FFFD does not fit either, so one stray byte makes the string wide.
        EXPECT_EQ(s.isWide(), c.wide);
    }
}

TEST_F(LineReaderTest, AZeroCharacterEndsTheInput) {
    EXPECT_EQ(readAll(std::string("ab\0cd\nef", 8), 0), (std::vector<Line>{line("ab", 0)}));
    EXPECT_EQ(readAll(std::string("ab\0cd\nef", 8), 1), (std::vector<Line>{line("ab", 0)}));
    // In 16-bit text a whole unit has to be zero: the zero high byte of 'a' does not end the
    // input, the unit after it does.
    EXPECT_EQ(readAll(std::string("a\0\0\0b\0", 6), 2), (std::vector<Line>{line("a", 0)}));
}

TEST_F(LineReaderTest, SequencesAcrossBufferFillsDecodeWhole) {
    // Buffer of 16 bytes: the euro sign's three bytes start at byte 15.
    std::string text(15, 'a');
    // The first fill holds the 15 letters and only E2, so the decoder has to keep that byte until
    // 82 AC arrive with the next fill.
    text += "\xE2\x82\xAC";
    text += "b\n";
    std::vector<uint32_t> expected(15, 'a');
    expected.push_back(0x20AC);
    expected.push_back('b');
    EXPECT_EQ(readAll(text, 0, 16), (std::vector<Line>{Line{expected, 10}, line("", 0)}));

    // 16-bit units across fills: one byte of padding makes units straddle.
    std::string units(" ", 1);
    for (int i = 0; i < 20; ++i) units += std::string("\x34\x12", 2);
    put("u.txt", units);
    CTextReaderLine r;
    ASSERT_EQ(r.open(path("u.txt").c_str(), 2, 16), nullptr);
    CString s;
    int32_t t = -1;
    ASSERT_EQ(r.readLine(s, t), nullptr);
    // The odd first byte shifts every unit; the last byte is a cut unit.
    ASSERT_EQ(s.length(), 21);
    // The bytes run 20 34 12 34 12 and so on, so the first unit is 0x3420 and the following ones
    // are 0x3412.
    EXPECT_EQ(s.at(0), 0x3420u);
    for (int32_t i = 1; i < 20; ++i) EXPECT_EQ(s.at(i), 0x3412u) << i;
    EXPECT_EQ(s.at(20), 0xFFFDu);
}

TEST_F(LineReaderTest, StreamsThatDeliverLittleAtATime) {
    // A pipe may hand over one byte per read: a unit must not end the input early.
    struct Case {
        int32_t kind;
        Bytes bytes;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {0, {'a', 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 'b'}, {'a', 0x20AC, 0x1F600, 'b'}},
        {1, {'a', 0xE9}, {'a', 0xE9}},
        {2, {0x34, 0x12, 'x', 0}, {0x1234, 'x'}},
        {3, {0xAC, 0x20, 0, 0, 'y', 0, 0, 0}, {0x20AC, 'y'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CTrickleInput in(c.bytes, 1);
        CByteBuffer buffer(16);
        // The caller owns the reader and deletes it below. The source and the buffer are passed as
        // pointers to locals that outlive it.
        CTextReaderLine::CLineReaderBase* reader = CTextReaderLine::makeLineReader(c.kind);
        reader->setSource(&in, &buffer, "pipe");
        CString s;
        int32_t t = -1;
        ASSERT_EQ(reader->readLine(s, t), nullptr);
        EXPECT_EQ(codes(s), c.expected);
        // No row contains a line feed, so a single readLine must carry on to the end of the input.
        EXPECT_EQ(t, 0);
        delete reader;
    }
}

TEST_F(LineReaderTest, LongLines) {
    std::string thousand(1000, 'x');
    // With 64 bytes per fill, 1000 characters need at least 16 fills, so the line is put together
    // from many pieces.
    std::vector<Line> lines = readAll(thousand + "\nz", 1, 64);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), 1000u);
    EXPECT_EQ(lines[1], line("z", 0));

    // Lines are bounded: the limit itself passes, one more character fails.
    const std::string atLimit(CTextReaderLine::kMaxLineChars, 'y');
    lines = readAll(atLimit + "\n", 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), static_cast<size_t>(CTextReaderLine::kMaxLineChars));

    put("long.txt", "ok\n" + atLimit + "y\n");
    CTextReaderLine r;
    ASSERT_EQ(r.open(path("long.txt").c_str(), 1, 16384), nullptr);
    CString s;
    int32_t t = -1;
    ASSERT_EQ(r.readLine(s, t), nullptr);
    EXPECT_EQ(takeMessage(r.readLine(s, t)),
              "Line 2 of file '" + path("long.txt") + "' is longer than 1048576 characters.");
}

TEST_F(LineReaderTest, OpenReplacesTheReaderOnlyWhenTheKindChanges) {
    put("a.txt", "\xC3\xA9");
    CTextReaderLine r;
    EXPECT_EQ(r.kind(), -1);
    // The 4 bytes asked for are below the minimum and are raised to it; the 100 asked for later is
    // used as it is.
    ASSERT_EQ(r.open(path("a.txt").c_str(), 1, 4), nullptr);
    EXPECT_EQ(r.kind(), 1);
    EXPECT_EQ(r.bufferBytes(), CTextReaderLine::kMinBufferBytes);
    CString s;
    int32_t t = 0;
    ASSERT_EQ(r.readLine(s, t), nullptr);
    EXPECT_EQ(codes(s), (std::vector<uint32_t>{0xC3, 0xA9}));

    // The same object reads the file from its start again, now as UTF-8: C3 A9 were two characters
    // before and are one now, (3 << 6) + 0x29 = 0xE9.
    ASSERT_EQ(r.open(path("a.txt").c_str(), 0, 100), nullptr);
    EXPECT_EQ(r.kind(), 0);
    EXPECT_EQ(r.bufferBytes(), 100);
    ASSERT_EQ(r.readLine(s, t), nullptr);
    EXPECT_EQ(codes(s), (std::vector<uint32_t>{0xE9}));
}

TEST_F(LineReaderTest, AFailedOpenLeavesNothingToRead) {
    put("a.txt", "text\n");
    CTextReaderLine r;
    // This open succeeds and leaves a line unread, so the failing open below has something to
    // discard.
    ASSERT_EQ(r.open(path("a.txt").c_str(), 1, 64), nullptr);
    const std::string missing = path("missing.txt");
    EXPECT_EQ(takeMessage(r.open(missing.c_str(), 1, 64)),
              "Unable to open file '" + missing + "' for reading (No such file or directory).");
    // Leftover values show that a failing readLine clears both outputs.
    CString s("old");
    int32_t t = 5;
    EXPECT_EQ(takeMessage(r.readLine(s, t)), "No file open for reading lines.");
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(t, 0);

    CTextReaderLine fresh;
    EXPECT_EQ(takeMessage(fresh.readLine(s, t)), "No file open for reading lines.");
}

TEST_F(LineReaderTest, StreamErrorsComeBackWithTheReadersLocation) {
    CPlainInput failing(text("abc"));  // readAvailable asks read for a whole buffer: fails
    CByteBuffer buffer(16);
    CTextReaderLine::CLineReaderBase* reader = CTextReaderLine::makeLineReader(1);
    reader->setSource(&failing, &buffer, "x");
    CString s;
    int32_t t = 0;
    CErrorTrace* e = reader->readLine(s, t);
    ASSERT_NE(e, nullptr);
    // The message and at least two more entries: the trace has to grow on its way up through the
    // reader. The count is checked before takeMessage takes the trace.
    EXPECT_GE(e->lines.count(), 3);
    EXPECT_EQ(takeMessage(e), "Out of data.");
    delete reader;
}

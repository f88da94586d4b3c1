/*
 * Runs the text reader over small files and checks characters, positions, parsed tokens and
 * errors. fetchChar returns the next character and keeps line and column; readChar also removes
 * comments, decodes escapes and runs the directive hook. parseId and parseStr take whole tokens
 * and leave the rest for later readChar calls. Character 0 marks the end of the text. Syntax
 * errors name the file, line and position, and one reader can be loaded again for the next text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CFileReader.h"
#include "Core/CTextReader.h"
#include "Core/TextTestUtil.h"

using namespace qel;
using namespace qel_test;

namespace {

class TextReaderTest : public TempDirTest {
protected:
    // Opens a reader on a file holding `bytes`.
    void load(CTextReader& r, const std::string& bytes, bool noComments = false, int32_t encoding = 0) {
        put("t.txt", bytes);
        // Gone when load returns, while the tests go on reading from r. open therefore has to take
        // over what it needs and may not rely on f afterwards.
        CFileReader f;
        // A failed ASSERT leaves only load; the calling test goes on.
        ASSERT_EQ(f.open(path("t.txt").c_str()), nullptr);
        ASSERT_EQ(r.open(f, noComments, encoding), nullptr);
    }

    // readChar until the end; an error ends the list with -1.
    static std::vector<int32_t> readAll(CTextReader& r) {
        std::vector<int32_t> out;
        // The bound turns a reader that never reaches its end into a test failure instead of an
        // endless loop.
        for (int guard = 0; guard < 1000; ++guard) {
            int32_t c = -2;
            CErrorTrace* e = r.readChar(c);
            if (e) {
                errorTraceFree(e);
                out.push_back(-1);
                return out;
            }
            if (c == 0) return out;
            out.push_back(c);
        }
        ADD_FAILURE() << "no end";
        return out;
    }

    // The error message of readChar calls until one fails.
    static std::string readError(CTextReader& r) {
        // Gives the first error's message, 'no error' if the text ends first, or 'no end' if
        // neither happens within the bound.
        for (int guard = 0; guard < 1000; ++guard) {
            int32_t c = 0;
            if (CErrorTrace* e = r.readChar(c)) return takeMessage(e);
            if (c == 0) return "no error";
        }
        return "no end";
    }

    // Builds the tail that the position messages share, so a test states only the message's start,
    // the line and the position.
    std::string where(int line, int pos) const {
        return "(file '" + path("t.txt") + "', line " + std::to_string(line) + ", pos " + std::to_string(pos) + ").";
    }
};

struct Fetched {
    int32_t c;
    uint32_t line;
    uint32_t column;
    bool operator==(const Fetched& o) const { return c == o.c && line == o.line && column == o.column; }
};

std::ostream& operator<<(std::ostream& os, const Fetched& f) {
    return os << "{" << f.c << " @" << f.line << ":" << f.column << "}";
}

// Line and column are read after fetchChar, so they belong to the character just returned.
std::vector<Fetched> fetchAll(CTextReader& r) {
    std::vector<Fetched> out;
    for (int32_t c = r.fetchChar(); c != 0; c = r.fetchChar()) out.push_back({c, r.line(), r.column()});
    return out;
}

}  // namespace

TEST_F(TextReaderTest, FetchCountsColumnsThroughTabsAndDropsCarriageReturns) {
    CTextReader r;
    load(r, "\tab\tc\r\n  x\ry\n");
    // false makes line feeds visible as character 10; with true they are left out.
    r.setLineFeedMode(false);
    // Tabs stop at every fourth column. The leading tab fills columns 1 to 4 and is dropped, so
    // 'a' is at 5; the tab after 'b' starts at 7 and is reported at its last column, 8. The
    // carriage return is not returned but still takes column 10, which puts the line feed at 11.
    const std::vector<Fetched> expected = {
        {'a', 1, 5}, {'b', 1, 6}, {'\t', 1, 8}, {'c', 1, 9}, {10, 1, 11}, {'x', 2, 3}, {'y', 2, 5}, {10, 2, 6},
    };
    EXPECT_EQ(fetchAll(r), expected);
    // Fetching past the end gives 0 again.
    EXPECT_EQ(r.fetchChar(), 0);

    load(r, "a\tb");
    EXPECT_EQ(fetchAll(r), (std::vector<Fetched>{{'a', 1, 1}, {'\t', 1, 4}, {'b', 1, 5}}));
}

TEST_F(TextReaderTest, LineFeedsAreHiddenOrShown) {
    CTextReader r;
    load(r, "a\n  b");
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{'a', 'b'}));
    load(r, "a\n  b");
    r.setLineFeedMode(false);
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{'a', 10, 'b'}));
}

TEST_F(TextReaderTest, AZeroCharacterEndsTheText) {
    CTextReader r;
    load(r, std::string("ab\0cd", 5));
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{'a', 'b'}));
    EXPECT_EQ(r.fetchChar(), 0);
}

TEST_F(TextReaderTest, CommentsYieldNothing) {
    struct Case {
        const char* text;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"a //x\nb", {'a', ' ', 'b'}},     {"a//\nb", {'a', 'b'}},   {"/* c\n * d **/   x", {'x'}},
        {"a/*/ still in */b", {'a', 'b'}}, {"a/b", {'a', '/', 'b'}}, {"a/", {'a', '/'}},
        {"//$ directive\nz", {'z'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CTextReader r;
        load(r, c.text);
        EXPECT_EQ(readAll(r), c.expected);
    }

    // A slash is returned at its own column, the character after it at its own.
    CTextReader r;
    load(r, "a/b");
    int32_t c = 0;
    ASSERT_EQ(r.readChar(c), nullptr);
    ASSERT_EQ(r.readChar(c), nullptr);
    EXPECT_EQ(c, '/');
    // The reader must look at 'b' to know that the slash starts no comment, yet the column must
    // still be the slash's.
    EXPECT_EQ(r.column(), 2u);
    ASSERT_EQ(r.readChar(c), nullptr);
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(r.column(), 3u);

    // With no-comments the slashes are ordinary characters.
    load(r, "a//b", true);
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{'a', '/', '/', 'b'}));
}

TEST_F(TextReaderTest, CommentsKeepVisibleLineFeeds) {
    CTextReader r;
    load(r, "a /* x */\nb // y\nc");
    r.setLineFeedMode(false);
    // A line comment swallows its line feed; a block comment does not.
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{'a', ' ', 10, 'b', ' ', 'c'}));
}

TEST_F(TextReaderTest, UnfinishedCommentNamesItsOpeningSlash) {
    CTextReader r;
    load(r, "ab\n  /* open\n\n");
    EXPECT_EQ(readError(r), "Unfinished comment " + where(2, 3));
}

TEST_F(TextReaderTest, Escapes) {
    struct Case {
        const char* text;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"\\x41;", {65, ';'}},
        {"\\x20ACz", {0x20AC, 'z'}},
        {"\\u00e9", {233}},
        {"\\U0001F600", {0x1F600}},
        {"\\u0041BC", {'A', 'B', 'C'}},
        {"\\n\\r\\t\\b", {10, 13, 9, 8}},
        {"\\q\\\\\\\"", {'q', '\\', '"'}},
        {"a\\\nb", {'a', 'b'}},
        {"\\/\\/x", {'/', '/', 'x'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CTextReader r;
        load(r, c.text);
        EXPECT_EQ(readAll(r), c.expected);
    }

    CTextReader r;
    load(r, "\\q");
    int32_t c = 0;
    ASSERT_EQ(r.readChar(c), nullptr);
    // Both texts yield 'q', so this flag is how a caller can tell an escaped character from a
    // plain one.
    EXPECT_TRUE(r.lastEscaped());
    load(r, "q");
    ASSERT_EQ(r.readChar(c), nullptr);
    EXPECT_FALSE(r.lastEscaped());
}

TEST_F(TextReaderTest, BadEscapesNameTheBackslash) {
    struct Case {
        const char* text;
        const char* message;
        int line;
        int pos;
    };
    const Case cases[] = {
        {"ab\\", "Premature end of file ", 1, 3},
        {"x\n \\u00g9", "Invalid hexadecimal value ", 2, 2},
        {"\\u12", "Invalid hexadecimal value ", 1, 1},
        {"  \\xg", "Empty hexadecimal value ", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CTextReader r;
        load(r, c.text);
        EXPECT_EQ(readError(r), c.message + where(c.line, c.pos));
    }
}

TEST_F(TextReaderTest, ParseId) {
    CTextReader r;
    load(r, "  ab-c.1 =");
    CString id;
    CTextReader::CPosition pos;
    // The last two arguments are extra characters allowed in the identifier; 0 allows none. The
    // position is that of its first character, after the two blanks.
    ASSERT_EQ(r.parseId(id, &pos, '-', '.'), nullptr);
    EXPECT_EQ(str(id), "ab-c.1");
    EXPECT_EQ(pos.line, 1u);
    EXPECT_EQ(pos.column, 3u);
    ASSERT_NE(pos.fileName, nullptr);
    EXPECT_EQ(str(*pos.fileName), path("t.txt"));
    // The blank that ended the identifier was not lost: it is the next character read.
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{' ', '='}));

    // Invisible line feeds: the one that ends an identifier is dropped.
    load(r, "first\n second");
    ASSERT_EQ(r.parseId(id, nullptr, 0, 0), nullptr);
    EXPECT_EQ(str(id), "first");
    ASSERT_EQ(r.parseId(id, nullptr, 0, 0), nullptr);
    EXPECT_EQ(str(id), "second");
    // parseId must leave the line feed mode as it found it.
    EXPECT_TRUE(r.lineFeedMode());

    // 49 is the code of '1': a digit may occur inside an identifier, as in 'ab-c.1', but not start
    // one.
    load(r, "1abc");
    EXPECT_EQ(takeMessage(r.parseId(id, nullptr, 0, 0)),
              "Invalid character '49' encountered (file '" + path("t.txt") + "', line 1, pos 1).");
    load(r, "  =");
    EXPECT_EQ(takeMessage(r.parseId(id, nullptr, 0, 0)), "Premature end of file " + where(1, 3));
    // Nothing can be fetched from an empty file, so the column is still 0.
    load(r, "");
    EXPECT_EQ(takeMessage(r.parseId(id, nullptr, 0, 0)), "Premature end of file " + where(1, 0));
}

TEST_F(TextReaderTest, ParseStr) {
    struct Case {
        const char* text;
        bool allowUnquoted;
        const char* value;
        std::vector<int32_t> rest;
    };
    // Neighbouring double-quoted pieces are joined across blanks, comments and line feeds. A
    // single-quoted piece is not joined to a double-quoted one: its quote and text remain to be
    // read, though the blank before it is gone. Inside quotes, comment marks are plain text while
    // escapes still work.
    const Case cases[] = {
        {"'abc'", false, "abc", {}},
        {" \"ab\" \"cd\"", false, "abcd", {}},
        {"\"ab\" /* c */ \"cd\"", false, "abcd", {}},
        {"\"ab\"\n\"cd\"", false, "abcd", {}},
        {"\"ab\" 'cd'", false, "ab", {'\'', 'c', 'd', '\''}},
        {"\"a//b /*c\"", false, "a//b /*c", {}},
        {"\"a\\\"b\\n\"", false, "a\"b\n", {}},
        {"abc-1;", true, "abc-1", {';'}},
        {"'x';", true, "x", {';'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CTextReader r;
        load(r, c.text);
        CString s;
        ASSERT_EQ(r.parseStr(s, nullptr, c.allowUnquoted), nullptr);
        EXPECT_EQ(str(s), c.value);
        EXPECT_EQ(readAll(r), c.rest);
    }
}

TEST_F(TextReaderTest, ParseStrFailures) {
    CTextReader r;
    CString s;
    load(r, "\"ab\ncd\"");
    // The quote is at column 1 and the letters at 2 and 3, so the position is that of the
    // forbidden line feed, 4.
    EXPECT_EQ(takeMessage(r.parseStr(s, nullptr, false)), "Unfinished line when reading string " + where(1, 4));
    load(r, "  \"ab");
    // With nothing left to fetch, the position stays at the last character, 'b' in column 5.
    EXPECT_EQ(takeMessage(r.parseStr(s, nullptr, false)), "Premature end of file when reading string " + where(1, 5));
    load(r, " abc");
    EXPECT_EQ(takeMessage(r.parseStr(s, nullptr, false)), "String's starting quote expected " + where(1, 2));

    // Comments work again after a failure inside a string.
    load(r, "\"ab\n// c\nx");
    // Comment marks are plain text inside a string, so the failing path has to switch comments
    // back on as well, or '// c' would be returned as text.
    errorTraceFree(r.parseStr(s, nullptr, false));
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{'x'}));
}

TEST_F(TextReaderTest, ParseStrPositionIsTheOpeningQuote) {
    CTextReader r;
    load(r, "id\n   'v'");
    CString s;
    CTextReader::CPosition pos;
    ASSERT_EQ(r.parseId(s, nullptr, 0, 0), nullptr);
    ASSERT_EQ(r.parseStr(s, &pos, false), nullptr);
    EXPECT_EQ(str(s), "v");
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 4u);
}

namespace {

// Records the rest of a directive line.
class CDirectiveReader : public CTextReader {
public:
    std::string seen;
    bool fail = false;

protected:
    // Runs after //$ has been read, so seen begins with the text behind it. The loop also takes
    // the line feed, leaving the reader at the start of the next line, and stops at 0 in case the
    // directive is the last line.
    CErrorTrace* onDirective() override {
        if (fail) return QEL_ERROR("Bad directive.");
        for (int32_t c = fetchChar(); c != 10 && c != 0; c = fetchChar()) seen.push_back(static_cast<char>(c));
        return nullptr;
    }
};

}  // namespace

TEST_F(TextReaderTest, DirectivesRunTheHook) {
    CDirectiveReader r;
    load(r, "a//$set x/y\nb");
    // The hook has used up the directive's line feed, so 'b' comes directly after 'a'.
    EXPECT_EQ(readAll(r), (std::vector<int32_t>{'a', 'b'}));
    EXPECT_EQ(r.seen, "set x/y");

    r.fail = true;
    load(r, "//$x");
    CErrorTrace* e = nullptr;
    int32_t c = 0;
    e = r.readChar(c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lines.count(), 3);  // message, hook, readChar
    EXPECT_EQ(takeMessage(e), "Bad directive.");
}

TEST_F(TextReaderTest, Encodings) {
    struct Case {
        int32_t encoding;
        std::string bytes;
        std::vector<int32_t> expected;
    };
    // These numbers differ from the line reader's kinds: here 1 is 16-bit, 2 is 32-bit and 3 is
    // single bytes, and the unknown 9 is read as 16-bit. The line feeds in the first two rows are
    // missing from the results because they are hidden by default.
    const Case cases[] = {
        {0, "\xC3\xA9\n\xE2\x82\xAC", {233, 0x20AC}},
        {1, std::string("a\0\n\0b\0", 6), {'a', 'b'}},
        {2, std::string("a\0\0\0\xAC\x20\0\0", 8), {'a', 0x20AC}},
        {3, "\xE9\xC3", {233, 0xC3}},
        {9, std::string("\x34\x12", 2), {0x1234}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        CTextReader r;
        load(r, c.bytes, false, c.encoding);
        EXPECT_EQ(readAll(r), c.expected);
    }
}

TEST_F(TextReaderTest, OpenErrorsComeBack) {
    CTextReader r;
    // Never opened, so open has nothing to read from and must return an error. The reader then
    // behaves as if at the end of a text.
    CFileReader closed;
    EXPECT_NE(takeMessage(r.open(closed, false, 0)), "");
    EXPECT_EQ(r.fetchChar(), 0);
}

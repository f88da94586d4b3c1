/*
 * Checks a table of text cells from single-line parsing through sorting and writing to loading
 * from disk. Tables are built by hand or loaded from small temporary files, then flattened to
 * nested vectors of strings so that a whole table compares in one step. Written output is compared
 * as exact bytes, or saved and loaded into a second table that must equal the first. The non-ASCII
 * round trips compare character codes instead, which also tell a byte-order mark or a wide
 * character apart from its bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CFileWriter.h"
#include "Core/CTextReaderLine.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/TextTestUtil.h"
#include "Other/CCSVTable.h"

using namespace qel;
using namespace qel_test;

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

Row cells(const CStringArray& a) {
    Row r;
    for (int32_t i = 0; i < a.count(); ++i) r.push_back(str(a[i]));
    return r;
}

Rows rows(const CCSVTable& t) {
    Rows r;
    for (int32_t i = 0; i < t.rowCount(); ++i) r.push_back(cells(t.row(i)));
    return r;
}

// An empty `r` still adds a row, one with no cells. That differs from a row holding one empty
// cell, though both are written as a bare line end.
void addRow(CCSVTable& t, const Row& r) {
    CStringArray* row = t.addRow();
    for (const std::string& c : r) row->addC(c.c_str());
}

std::string written(const CCSVTable& t) {
    CRecordingOutput out;
    t.write(out);
    return std::string(out.bytes.begin(), out.bytes.end());
}

// Fails only the write with the given number.
class CFailOnce : public COutputStream {
public:
    explicit CFailOnce(int failing) : m_failing(failing) {}
    CErrorTrace* write(const void* src, int32_t count) override {
        // The counter advances on the failing call too, so later writes succeed again. Numbers
        // start at 0: with m_failing = 1 the second call fails and the third goes through.
        if (m_count++ == m_failing) return QEL_ERROR("Disk full.");
        bytes.append(static_cast<const char*>(src), static_cast<size_t>(count));
        return nullptr;
    }
    std::string bytes;

private:
    int m_failing;
    int m_count = 0;
};

class CSVTableTest : public TempDirTest {};

}  // namespace

TEST(CSVTable, ParsesLines) {
    struct Case {
        const char* line;
        Row expected;
    };
    // Semicolon and comma both separate, and n separators outside quotes give n + 1 cells, so even
    // an empty line has one. Quotes may open in mid-cell and shield separators and #, and a
    // doubled quote inside them stands for one. Blanks at the ends of a cell go even when quoted,
    // while the blank between two quoted parts stays: "a" "b" gives a b.
    const Case cases[] = {
        {"a, b;c  # x", {"a", "b", "c"}},
        {"a;", {"a", ""}},
        {";", {"", ""}},
        {"", {""}},
        {"# only a comment", {""}},
        {"\"x;y\"\"z\"", {"x;y\"z"}},
        {"\"  padded  \"", {"padded"}},
        {"pre\"q;#\"post;2", {"preq;#post", "2"}},
        {"\"open;to the end", {"open;to the end"}},
        {"\"\"", {""}},
        {"\"a\" \"b\"", {"a b"}},
        {"\t1.5 ,\t2 ", {"1.5", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CStringArray row;
        CCSVTable::parseLine(c.line, row);
        EXPECT_EQ(cells(row), c.expected);
    }
}

TEST(CSVTable, WritesQuotedCellsAndCrLf) {
    CCSVTable t;
    addRow(t, {"a;b", "plain", "q\"t"});
    addRow(t, {});
    addRow(t, {"", "with blank", "x,y", "#"});
    // A cell is quoted here if it holds a separator, a quote or #; an inner blank needs no quotes.
    // The row without cells leaves just its CR LF, and the empty first cell shows only as the
    // leading semicolon.
    EXPECT_EQ(written(t), "\"a;b\";plain;\"q\"\"t\"\r\n\r\n;with blank;\"x,y\";\"#\"\r\n");

    CStringArray back;
    CCSVTable::parseLine("\"a;b\";plain;\"q\"\"t\"", back);
    EXPECT_EQ(cells(back), (Row{"a;b", "plain", "q\"t"}));
}

TEST(CSVTable, WritesUtf8) {
    CCSVTable t;
    // The 8-bit cell holds é as the single Latin-1 byte E9, which must come out as the two bytes
    // C3 A9, not be copied through.
    t.addRow()->add("caf\xE9");
    t.row(0).add(wide({0x20AC, '1'}));
    EXPECT_EQ(written(t),
              "caf\xC3\xA9;\xE2\x82\xAC"
              "1\r\n");

    // A 0 inside a cell must not cut the line and lose its end.
    CCSVTable z;
    CString cell;
    // The explicit length 3 keeps the 0 in the cell; a plain C string would end after the a. The
    // output drops the 0 but keeps the b and the line end.
    cell.assign("a\0b", 3);
    z.addRow()->add(cell);
    z.addRow()->add("c");
    EXPECT_EQ(written(z), "ab\r\nc\r\n");
}

TEST(CSVTable, AStreamErrorSkipsOnlyItsRow) {
    CCSVTable t;
    addRow(t, {"1"});
    addRow(t, {"2"});
    addRow(t, {"3"});
    // Failing write 1 loses exactly the second row, which holds only if a row and its line end go
    // out in one write. With a separate write for the line end, row 1 would lose its CR LF
    // instead.
    CFailOnce out(1);
    t.write(out);
    EXPECT_EQ(out.bytes, "1\r\n3\r\n");
}

TEST(CSVTable, SortsByANumberColumn) {
    CCSVTable t;
    addRow(t, {"10", "a"});
    addRow(t, {"abc"});
    addRow(t, {"2.5", "b"});
    addRow(t, {});
    // The keys are 10, 0, 2.5 and 0, compared as numbers: as text, "10" would come before "2.5".
    // The order of the two equal keys is left open, so the check accepts both.
    t.sortRows(0, true);
    Rows r = rows(t);
    ASSERT_EQ(r.size(), 4u);
    // Rows with key 0 (no number, no cell) come first in either order.
    EXPECT_TRUE((r[0] == Row{"abc"} && r[1] == Row{}) || (r[0] == Row{} && r[1] == Row{"abc"}));
    EXPECT_EQ(r[2], (Row{"2.5", "b"}));
    EXPECT_EQ(r[3], (Row{"10", "a"}));

    t.sortRows(0, false);
    r = rows(t);
    EXPECT_EQ(r[0], (Row{"10", "a"}));
    EXPECT_EQ(r[1], (Row{"2.5", "b"}));

    CCSVTable byOther;
    addRow(byOther, {"x", "-1e3"});
    addRow(byOther, {"y", "4"});
    addRow(byOther, {"z"});
    byOther.sortRows(1, true);
    // -1e3 is read as -1000 and sorts before z, whose missing cell counts as 0, and then comes 4.
    EXPECT_EQ(rows(byOther), (Rows{{"x", "-1e3"}, {"z"}, {"y", "4"}}));
    byOther.sortRows(-1, true);  // every key is 0: the rows stay whole
    EXPECT_EQ(rows(byOther).size(), 3u);

    CCSVTable empty;
    empty.sortRows(0, true);
    EXPECT_EQ(empty.rowCount(), 0);
}

TEST_F(CSVTableTest, LoadsOneRowPerLine) {
    // CR LF and bare LF both end a line, and the last line needs neither. The empty line and the
    // comment line each still make a row of one empty cell, so row numbers keep matching file
    // lines.
    put("t.csv", "f;v\r\n\n# note\n20,1.5\r\n\xE9;\"q\"\"\"\nlast;line");
    CCSVTable t;
    ASSERT_EQ(t.load(path("t.csv").c_str()), nullptr);
    EXPECT_EQ(rows(t), (Rows{{"f", "v"}, {""}, {""}, {"20", "1.5"}, {"\xC3\xA9", "q\""}, {"last", "line"}}));
    EXPECT_FALSE(t.row(4)[0].isWide());

    // Appends to what is there; a file ending in a line feed gives no extra row.
    put("u.csv", "x\n");
    ASSERT_EQ(t.load(path("u.csv").c_str()), nullptr);
    // Six rows from the first file plus one from the second.
    EXPECT_EQ(t.rowCount(), 7);
    EXPECT_EQ(rows(t).back(), (Row{"x"}));

    CCSVTable blank;
    put("e.csv", "");
    ASSERT_EQ(blank.load(path("e.csv").c_str()), nullptr);
    EXPECT_EQ(blank.rowCount(), 0);
    put("b.csv", "  ");
    // Two blanks are a line, trimmed to one empty cell, whereas the file of no bytes above has no
    // line and so no row.
    ASSERT_EQ(blank.load(path("b.csv").c_str()), nullptr);
    EXPECT_EQ(rows(blank), (Rows{{""}}));
}

TEST_F(CSVTableTest, LoadErrors) {
    CCSVTable t;
    addRow(t, {"kept"});
    const std::string missing = path("missing.csv");
    CErrorTrace* e = t.load(missing.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_GE(e->lines.count(), 4);  // message, file reader, line reader, table
    EXPECT_EQ(takeMessage(e), "Unable to open file '" + missing + "' for reading (No such file or directory).");
    EXPECT_EQ(rows(t), (Rows{{"kept"}}));

    // An over-long line stops the load; the rows before it stay.
    put("long.csv", "1;2\n" + std::string(CTextReaderLine::kMaxLineChars + 1, 'x') + "\n3\n");
    CCSVTable l;
    EXPECT_NE(takeMessage(l.load(path("long.csv").c_str())), "");
    EXPECT_EQ(rows(l), (Rows{{"1", "2"}}));
}

TEST_F(CSVTableTest, WriteThenLoadRoundTrips) {
    CCSVTable t;
    addRow(t, {"freq", "level"});
    addRow(t, {"20", "-3.5"});
    // Each of these cells holds a character that would split the cell, open a quote or start a
    // comment if written bare.
    addRow(t, {"a;b", "q\"t", "#x", "c,d"});
    addRow(t, {"single"});
    // Two empty cells are written as a lone semicolon, which parses back to two. A row without
    // cells would not survive: its empty line loads as one empty cell.
    addRow(t, {"", ""});

    CWriteSeqBuffer buffer;
    t.write(buffer);
    {
        // The inner block destroys the writer before the same path is opened for loading.
        CFileWriter f;
        ASSERT_EQ(f.open(path("r.csv").c_str()), nullptr);
        ASSERT_EQ(buffer.writeTo(f), nullptr);
    }
    CCSVTable back;
    ASSERT_EQ(back.load(path("r.csv").c_str()), nullptr);
    EXPECT_EQ(rows(back), rows(t));
}

TEST_F(CSVTableTest, AFirstCellStartingWithU_FEFFRoundTrips) {
    // Written bare, the cell would begin the file with the bytes of a
    // byte-order mark, which the reader skips.
    CCSVTable t;
    t.addRow()->add(wide({0xFEFF, 'a'}));
    t.row(0).add(wide({0xFEFF}));
    // This cell begins the second line, not the file, so the reader must keep its U+FEFF as text.
    t.addRow()->add(wide({0xFEFF}));
    CWriteSeqBuffer buffer;
    t.write(buffer);
    {
        CFileWriter f;
        ASSERT_EQ(f.open(path("bom.csv").c_str()), nullptr);
        ASSERT_EQ(buffer.writeTo(f), nullptr);
    }
    CCSVTable back;
    ASSERT_EQ(back.load(path("bom.csv").c_str()), nullptr);
    ASSERT_EQ(back.rowCount(), 2);
    EXPECT_EQ(codes(back.row(0)[0]), (std::vector<uint32_t>{0xFEFF, 'a'}));
    EXPECT_EQ(codes(back.row(0)[1]), std::vector<uint32_t>{0xFEFF});
    EXPECT_EQ(codes(back.row(1)[0]), std::vector<uint32_t>{0xFEFF});
}

TEST_F(CSVTableTest, LoadsUtf8WithLatin1ForInvalidBytes) {
    struct Case {
        const char* name;
        std::string file;
        Rows expected;  // cells as UTF-8
    };
    // The fallback works per byte, not per line: in C3 A9 E9 the first two stay é and only the
    // last is taken as Latin-1. C3 before a parenthesis lacks its continuation byte and becomes
    // U+00C3. ED A0 80 would decode to the surrogate U+D800, so it counts as three single
    // characters, while a properly encoded U+FFFD is valid and must not be mistaken for a failed
    // decode.
    const Case cases[] = {
        {"two- and three-byte forms", "caf\xC3\xA9;\xE2\x82\xAC 5\n", {{"caf\xC3\xA9", "\xE2\x82\xAC 5"}}},
        {"four-byte form", "\xF0\x9F\x98\x80\n", {{"\xF0\x9F\x98\x80"}}},
        {"leading byte-order mark",
         "\xEF\xBB\xBF"
         "freq;level\n20;1\n",
         {{"freq", "level"}, {"20", "1"}}},
        {"byte-order mark alone", "\xEF\xBB\xBF", {}},
        {"byte-order mark on a later line stays",
         "a\n\xEF\xBB\xBF"
         "b\n",
         {{"a"},
          {"\xEF\xBB\xBF"
           "b"}}},
        // Bytes that form no valid sequence are one character each.
        {"latin-1 text", "\xE9t\xE9;\xC3(\n", {{"\xC3\xA9t\xC3\xA9", "\xC3\x83("}}},
        {"valid then invalid", "\xC3\xA9\xE9\n", {{"\xC3\xA9\xC3\xA9"}}},
        {"sequence cut by the line end", "\xE2\x82\nx\n", {{"\xC3\xA2\xC2\x82"}, {"x"}}},
        {"encoded surrogate", "\xED\xA0\x80\n", {{"\xC3\xAD\xC2\xA0\xC2\x80"}}},
        {"encoded U+FFFD", "\xEF\xBF\xBD\n", {{"\xEF\xBF\xBD"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("in.csv", c.file);
        CCSVTable t;
        ASSERT_EQ(t.load(path("in.csv").c_str()), nullptr);
        EXPECT_EQ(rows(t), c.expected);
    }

    // Cells stay 8-bit while every character fits.
    put("w.csv", "caf\xC3\xA9;\xE2\x82\xAC\n");
    CCSVTable t;
    ASSERT_EQ(t.load(path("w.csv").c_str()), nullptr);
    ASSERT_EQ(t.rowCount(), 1);
    // Width is chosen per cell: é is U+00E9 and fits in 8 bits even though its neighbour in the
    // row, U+20AC, does not.
    EXPECT_FALSE(t.row(0)[0].isWide());
    EXPECT_EQ(codes(t.row(0)[1]), std::vector<uint32_t>{0x20AC});
}

TEST_F(CSVTableTest, NonAsciiCellsRoundTrip) {
    CCSVTable t;
    t.addRow()->add("caf\xE9");
    t.row(0).add("na\xEFve;\xDC");
    t.row(0).add(wide({0x20AC, 0x1F600, 'x'}));
    t.addRow()->add(wide({0x3B1, '"', 0x3B2}));
    // A0 is the Latin-1 no-break space. It comes back only if trimming does not treat it as a
    // blank.
    t.row(1).add("\xA0\xFF");

    CWriteSeqBuffer buffer;
    t.write(buffer);
    {
        CFileWriter f;
        ASSERT_EQ(f.open(path("n.csv").c_str()), nullptr);
        ASSERT_EQ(buffer.writeTo(f), nullptr);
    }
    CCSVTable back;
    ASSERT_EQ(back.load(path("n.csv").c_str()), nullptr);
    ASSERT_EQ(back.rowCount(), 2);
    for (int32_t r = 0; r < 2; ++r) {
        ASSERT_EQ(back.row(r).count(), t.row(r).count());
        // Codes are compared because the same text may be held in 8-bit or wide form. The count
        // check before it keeps the index `k` inside both rows.
        for (int32_t k = 0; k < t.row(r).count(); ++k) EXPECT_EQ(codes(back.row(r)[k]), codes(t.row(r)[k]));
    }
}

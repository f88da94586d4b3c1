/*
 * Exercises the string class and its string array through GoogleTest, mostly with tables of cases
 * walked by a loop. The helpers at the top turn strings into plain vectors of codes or bytes, so
 * results can be compared without the class's own operators, and build texts in which a character
 * follows from its index. That pattern lets the storage tests check text, width, terminator and
 * block size together after a chain of calls. Later tests cover width changes, comparing,
 * searching, splitting, number and UTF-8 conversion and placeholder substitution; the last group
 * covers how the array grows and owns its items.
 */
#include "Core/CString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Core/CMemPool.h"
#include "Core/TextTestUtil.h"

namespace qel {
namespace {

// --- helpers

// Builds a 32-bit string from ASCII text (useful for mixed-width cases).
CString wideOf(const char* text) {
    std::vector<uint32_t> v;
    // The cast to uint8_t keeps bytes above 0x7F positive. Where char is signed, '\xFF' would
    // otherwise become 0xFFFFFFFF instead of 0xFF.
    for (const char* p = text; *p; ++p) v.push_back(static_cast<uint8_t>(*p));
    CString s;
    s.assignWide(v.data(), static_cast<int32_t>(v.size()));
    s.toWide();  // also for the empty text
    return s;
}

// Reads through at(), which serves both widths, so a narrow and a wide string with the same codes
// give equal vectors. A test that cares about the width has to check isWide() as well.
std::vector<uint32_t> chars(const CString& s) {
    std::vector<uint32_t> v;
    for (int32_t i = 0; i < s.length(); ++i) v.push_back(s.at(i));
    return v;
}

std::vector<uint32_t> charsOf(const char* text) {
    std::vector<uint32_t> v;
    for (const char* p = text; *p; ++p) v.push_back(static_cast<uint8_t>(*p));
    return v;
}

// Meant for narrow strings: a wide one marks the test as failed. The check is an EXPECT because
// GoogleTest's ASSERT macros return without a value and so cannot be used in a function that
// returns something. Passing the length keeps the copy from stopping at a zero byte inside the
// text.
std::string bytes(const CString& s) {
    EXPECT_FALSE(s.isWide());
    return std::string(s.c8(), static_cast<size_t>(s.length()));
}

// Goes through bytes(), so a wide item in the array fails the calling test.
std::vector<std::string> items(const CStringArray& a) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < a.count(); ++i) v.push_back(bytes(a[i]));
    return v;
}

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of CString. That is why
// the unnamed namespace is closed before this function and opened again after it: inside it, the
// lookup would miss the function and failure messages would not show the character codes.
static void PrintTo(const CString& s, std::ostream* os) { *os << testing::PrintToString(chars(s)); }

namespace {

// Reduces a comparison result to -1, 0 or 1, so the compare tests depend on its sign and not on
// its size.
int sgn(int v) { return (v > 0) - (v < 0); }

// Character i of the test texts: letters for 8-bit strings, Cyrillic for 32-bit ones.
uint32_t patternChar(int32_t i, bool isWide) {
    // Narrow texts repeat after 26 characters, so index 39 gives 39 % 26 = 13, which is 'n'. Wide
    // codes start at 0x400 and do not repeat; being above 0xFF, they cannot be stored in 8 bits.
    return isWide ? 0x400u + static_cast<uint32_t>(i) : static_cast<uint32_t>('a' + i % 26);
}

CString narrowText(int32_t n) {
    std::string t;
    for (int32_t i = 0; i < n; ++i) t.push_back(static_cast<char>(patternChar(i, false)));
    return CString(t.c_str());
}

CString wideText(int32_t n) {
    std::vector<uint32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(patternChar(i, true));
    CString s;
    s.assignWide(v.data(), n);
    return s;
}

void appendPattern(CString& s, int32_t count) {
    // The current length serves as the pattern index, so the text goes on where it stopped and
    // still passes expectStorage. Characters go in one by one, which makes each growth step happen
    // on its own instead of in one large jump.
    for (int32_t k = 0; k < count; ++k) s.appendCode(patternChar(s.length(), s.isWide()));
}

// Checks the text, the terminator and that the block really holds `capacity` bytes.
void expectStorage(const CString& s, int32_t length, bool isWide, int32_t capacity) {
    // A failing ASSERT leaves only this helper, not the test that called it. It still keeps the
    // reads below from running with an unexpected length or width.
    ASSERT_EQ(s.length(), length);
    ASSERT_EQ(s.isWide(), isWide);
    for (int32_t i = 0; i < length; ++i) ASSERT_EQ(s.at(i), patternChar(i, isWide)) << "at " << i;
    if (isWide)
        EXPECT_EQ(s.c32()[length], 0u);
    else
        EXPECT_EQ(s.c8()[length], 0);
    // Zero stands for the inline buffer. Such a string has no pool block, so the function returns
    // before asking for a block's class and capacity.
    if (capacity == 0) {
        EXPECT_TRUE(s.isInline());
        return;
    }
    ASSERT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), capacity);
    // A negative pool index means that the size has no pool class, and the block must then carry
    // the large class instead.
    const int cls = memPoolIndex(static_cast<size_t>(capacity));
    EXPECT_EQ(memBlockClass(s.c8()), cls < 0 ? kMemLargeClass : static_cast<uint8_t>(cls));
    // The block may be larger than the string's own capacity, so this is a lower bound and not an
    // equality.
    EXPECT_GE(memBlockCapacity(s.c8()), static_cast<size_t>(capacity));
}

// --- storage

TEST(CString, NewStringIsEmptyNarrowInline) {
    CString s;
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(s.isWide());
    EXPECT_TRUE(s.isInline());
    EXPECT_EQ(s.c8()[0], 0);
    EXPECT_TRUE(CString::empty().isEmpty());
    EXPECT_FALSE(CString::empty().isWide());
}

// The limits follow from byte counts that include the terminator. 26 narrow characters need 27
// bytes and stay inline, 27 need 28 and take a block. 5 wide characters need 6 * 4 = 24 bytes and
// stay inline, 6 need 7 * 4 = 28 and take a block.
TEST(CString, InlineLimitsAndBlockGrowth) {
    struct Case {
        const char* name;
        void (*build)(CString&);
        int32_t length;
        bool isWide;
        int32_t capacity;  // 0: inline
    };
    // Leaving the inline buffer takes just the needed bytes, while outgrowing a block adds a
    // quarter plus 8 characters of reserve. Growing to 40 narrow characters needs 41 units: 41 +
    // 41 / 4 + 8 = 59 bytes. Growing to 10 wide ones needs 11 units: 11 + 2 + 8 = 21, times 4 is
    // 84 bytes. The reserve is counted in characters, so it is four times as many bytes in wide
    // text.
    const Case cases[] = {
        {"26 narrow stay inline", [](CString& s) { s = narrowText(26); }, 26, false, 0},
        {"27 narrow take exactly 28", [](CString& s) { s = narrowText(27); }, 27, false, 28},
        {"5 wide stay inline", [](CString& s) { s = wideText(5); }, 5, true, 0},
        {"6 wide take exactly 28", [](CString& s) { s = wideText(6); }, 6, true, 28},
        {"append to full 40-byte block: 41+10+8",
         [](CString& s) {
             s = narrowText(39);
             appendPattern(s, 1);
         },
         40, false, 59},
        {"inline 26 + 1 takes exactly 28",
         [](CString& s) {
             s = narrowText(26);
             appendPattern(s, 1);
         },
         27, false, 28},
        {"full 28-byte block + 1: 29+7+8",
         [](CString& s) {
             s = narrowText(26);
             // The first character moves the text from the inline buffer into an exact 28-byte
             // block, and the second finds that block full. Only the second step adds the reserve:
             // 29 + 7 + 8 = 44.
             appendPattern(s, 2);
         },
         28, false, 44},
        {"inline wide 5 + 1 takes exactly 28",
         [](CString& s) {
             s = wideText(5);
             appendPattern(s, 1);
         },
         6, true, 28},
        {"full wide 40-byte block + 1: 44+8+32",
         [](CString& s) {
             s = wideText(9);
             appendPattern(s, 1);
         },
         10, true, 84},
        {"room left in block: nothing moves",
         [](CString& s) {
             s = narrowText(39);
             // The shortened string keeps its 40-byte block and its first 10 characters. Adding 29
             // brings it back to 39, which with the terminator fills the block exactly, so the
             // capacity stays at 40.
             s.setLength(10, true);
             appendPattern(s, 29);
         },
         39, false, 40},
        {"setLength(0) keeps the block",
         [](CString& s) {
             s = narrowText(30);
             // The length drops to 0 but the 31-byte block stays with the string, ready for later
             // text.
             s.clear();
         },
         0, false, 31},
        {"large block above 4080 bytes", [](CString& s) { s = narrowText(5000); }, 5000, false, 5001},
        {"large block growth",
         [](CString& s) {
             s = narrowText(4999);
             appendPattern(s, 1);
         },
         5000, false, 5001 + 1250 + 8},
        {"copy takes the exact size",
         [](CString& s) {
             CString src = narrowText(39);
             appendPattern(src, 1);  // capacity 59
             // A copy is sized by the source's length and not by its capacity: 40 characters take
             // 41 bytes although the source holds 59.
             s.copy(src);
         },
         40, false, 41},
        {"copy of short text from a block is inline",
         [](CString& s) {
             CString src = narrowText(39);
             // The source still sits in its 40-byte block after being cut to 26 characters. The
             // copy goes by the length alone and so fits inline.
             src.setLength(26, true);
             s.copy(src);
         },
         26, false, 0},
        {"copy of 6 wide takes 28",
         [](CString& s) {
             CString src = wideText(9);
             src.setLength(6, true);
             s.copy(src);
         },
         6, true, 28},
        {"copy constructor is exact",
         [](CString& s) {
             CString src = narrowText(60);
             src.setLength(30, true);
             CString c(src);
             s.copy(c);
         },
         30, false, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CString s;
        c.build(s);
        // The expected text is the pattern from index 0, so a build step that lost or shifted
        // characters while moving them would fail here too.
        expectStorage(s, c.length, c.isWide, c.capacity);
    }
}

// Shortening a string does not give its block back, even when the rest would fit inline. A string
// that shrinks and grows again can therefore reuse the same memory.
TEST(CString, SetLengthNeverReturnsToInline) {
    CString s = narrowText(30);
    s.setLength(3, true);
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 31);
    expectStorage(s, 3, false, 31);
}

// Under ASan a block owned twice shows up as a double free.
TEST(CString, MovesKeepOneOwner) {
    CString block = narrowText(40);
    CString moved(std::move(block));
    expectStorage(moved, 40, false, 41);

    CString target = narrowText(50);
    target = std::move(moved);
    // The block changes hands instead of its text being copied: target had 51 bytes for 50
    // characters and now reports the 41 bytes of the moved string.
    expectStorage(target, 40, false, 41);

    CString small = wideText(5);
    CString fromInline(std::move(small));
    expectStorage(fromInline, 5, true, 0);
    // Here the source has its text inline, so there is no block to hand over and the characters
    // themselves must be carried across. Only width and text are checked, which leaves open
    // whether target keeps its earlier block.
    target = std::move(fromInline);
    ASSERT_TRUE(target.isWide());
    EXPECT_EQ(chars(target), chars(wideText(5)));

    // Moved-from strings stay usable.
    block = narrowText(30);
    // Appending and getting exactly "x" shows that a moved-from string is empty and narrow, not
    // merely fit to be destroyed.
    moved.appendC("x");
    small.assign("y");
    EXPECT_EQ(block, narrowText(30));
    EXPECT_EQ(bytes(moved), "x");
    EXPECT_EQ(bytes(small), "y");
}

// --- widths

TEST(CString, WideningKeepsEarlierCharacters) {
    struct Case {
        const char* name;
        CString base;
        CString added;
        std::vector<uint32_t> expect;
    };
    // The width comes from the operands and not from the codes: narrow "a" plus wide "b" gives a
    // wide string although both codes fit in 8 bits. An empty expect list means that the result is
    // worked out in the loop from the two parts.
    const Case cases[] = {
        {"inline narrow + wide", CString("ab\xE9"), qel_test::wide({0x20AC, 'z'}), {'a', 'b', 0xE9, 0x20AC, 'z'}},
        {"narrow block + wide", narrowText(30), qel_test::wide({0x100}), {}},
        {"wide + narrow Latin-1", qel_test::wide({0x20AC}), CString("x\xFF"), {0x20AC, 'x', 0xFF}},
        {"narrow + wide of small codes", CString("a"), wideOf("b"), {'a', 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> expect = c.expect;
        // Builds the expectation before the append, from the codes of both operands. This saves
        // writing out the 31 codes of the long case by hand.
        if (expect.empty()) {
            expect = chars(c.base);
            for (uint32_t ch : chars(c.added)) expect.push_back(ch);
        }
        CString s(c.base);
        s.append(c.added);
        EXPECT_TRUE(s.isWide());
        EXPECT_EQ(chars(s), expect);
        // After widening, the terminator has to be a full 32-bit zero.
        EXPECT_EQ(s.c32()[s.length()], 0u);
        CString joined = c.base.concat(c.added);
        EXPECT_TRUE(joined.isWide());
        EXPECT_EQ(chars(joined), expect);
    }
}

TEST(CString, AppendVariants) {
    CString s("ab");
    s.appendChar('\xE9');  // a Latin-1 byte, not a negative char
    s.appendC("cd");
    EXPECT_FALSE(s.isWide());
    EXPECT_EQ(chars(s), (std::vector<uint32_t>{'a', 'b', 0xE9, 'c', 'd'}));
    s.appendCode(0x1F600);
    EXPECT_TRUE(s.isWide());
    // The string is wide by now, so the byte is stored as a 32-bit code. It must arrive as 0xFF,
    // without its sign bit spread over the upper bytes.
    s.appendC("\xFF");
    EXPECT_EQ(chars(s), (std::vector<uint32_t>{'a', 'b', 0xE9, 'c', 'd', 0x1F600, 0xFF}));
    EXPECT_EQ(bytes(CString("x").concat("yz")), "xyz");

    // The 20 characters sit inline, and 40 need 41 bytes, so the text has to move to a block while
    // it is also the source. The source must stay readable until its characters are copied.
    CString self = narrowText(20);
    self.append(self);  // grows while reading itself
    EXPECT_EQ(self.length(), 40);
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(self.at(i), patternChar(i % 20, false));
    // The argument points at the last two characters of the string's own buffer, indexes 38 and
    // 39, which hold pattern characters 18 and 19. If the append needs a new block, the old one
    // must not be released before these are read.
    self.appendC(self.c8() + 38);
    EXPECT_EQ(self.length(), 42);
    EXPECT_EQ(self.at(41), patternChar(19, false));
}

// Assigning replaces the width along with the text, in both directions. Appending differs: a wide
// string stays wide when narrow text is added to it.
TEST(CString, AssignStringTakesSourceWidth) {
    CString t("abc");
    t.assignString(qel_test::wide({'x', 0x20AC}));
    EXPECT_TRUE(t.isWide());
    EXPECT_EQ(chars(t), (std::vector<uint32_t>{'x', 0x20AC}));
    t.assignString(CString("pq\xE9"));
    EXPECT_FALSE(t.isWide());
    EXPECT_EQ(bytes(t), "pq\xE9");

    CString big = wideText(20);
    // The wide text needs 21 * 4 = 84 bytes and the narrow one only 31. The string must now read
    // its storage as 8-bit characters, whatever block it keeps.
    big.assignString(narrowText(30));
    EXPECT_FALSE(big.isWide());
    EXPECT_EQ(bytes(big), bytes(narrowText(30)));

    CString w = wideText(3);
    w.assign("plain");
    EXPECT_FALSE(w.isWide());
    EXPECT_EQ(bytes(w), "plain");
    w = wideText(8);
    EXPECT_TRUE(w.isWide());
    EXPECT_EQ(chars(w), chars(wideText(8)));
}

TEST(CString, ToWideToNarrowToLower) {
    CString s("a\xE9\xFF");
    s.toWide();
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(chars(s), (std::vector<uint32_t>{'a', 0xE9, 0xFF}));  // no sign extension

    // Narrowing keeps the low byte of each code and loses the rest: 0x20AC becomes 0xAC and 0x1E9
    // becomes 0xE9. It is lossy, so it suits only text whose codes are known to fit in 8 bits.
    CString n = qel_test::wide({'A', 0x20AC, 0x1E9}).toNarrow();
    EXPECT_EQ(bytes(n), "A\xAC\xE9");

    struct Case {
        CString in;
        std::vector<uint32_t> expect;
    };
    // Only 'A' to 'Z' change. Accented capitals such as 0xC0 and 0xC9 stay as they are in both
    // widths, and the result keeps the width of its source.
    const Case cases[] = {
        {CString("ABC xyz-09"), charsOf("abc xyz-09")},
        {CString("\xC0Z"), {0xC0, 'z'}},
        {qel_test::wide({'Q', 0x20AC, 'R', 0xC9}), {'q', 0x20AC, 'r', 0xC9}},
        {narrowText(30), chars(narrowText(30))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(chars(c.in)));
        CString lower = c.in.toLower();
        EXPECT_EQ(lower.isWide(), c.in.isWide());
        EXPECT_EQ(chars(lower), c.expect);
    }
}

// --- compare

TEST(CString, CompareByCharacterAcrossWidths) {
    struct Case {
        CString a;
        CString b;
        int sign;
    };
    // Characters are compared as unsigned codes whatever the widths, and when one text is the
    // start of the other the shorter comes first. So 0xE9 sorts after 'z', and the single
    // character 'b' sorts after "abc".
    const Case cases[] = {
        {CString("abc"), wideOf("abd"), -1},
        {CString("ab"), wideOf("abc"), -1},
        {wideOf("abc"), CString("ab"), 1},
        {CString("abc"), wideOf("abc"), 0},
        {wideOf("abc"), CString("abc"), 0},
        {CString("abc"), CString("abd"), -1},
        {CString("b"), CString("abc"), 1},
        {CString("\xE9"), CString("z"), 1},  // unsigned bytes
        {qel_test::wide({0x20AC}), CString("\xE9"), 1},
        {CString(""), wideOf("a"), -1},
        {wideOf(""), CString(""), 0},
        {qel_test::wide({'a', 0x100}), qel_test::wide({'a', 0xFF}), 1},
        {qel_test::wide({'a'}), qel_test::wide({'a', 1}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(chars(c.a)) + " vs " + testing::PrintToString(chars(c.b)));
        EXPECT_EQ(sgn(c.a.compare(c.b)), c.sign);
        // Swapping the operands must flip the sign. This runs each mixed-width pair through both
        // orders of widths.
        EXPECT_EQ(sgn(c.b.compare(c.a)), -c.sign);
        EXPECT_EQ(c.a == c.b, c.sign == 0);
    }

    struct CCase {
        CString a;
        const char* b;
        int sign;
    };
    const CCase ccases[] = {
        {wideOf("abc"), "abc", 0},
        {wideOf("ab"), "abc", -1},
        {wideOf("abc"), "ab", 1},
        {CString("\xE9"), "a", 1},
        {qel_test::wide({0x20AC}), "\xFF", 1},
        {CString(""), "", 0},
    };
    for (const CCase& c : ccases) {
        SCOPED_TRACE(c.b);
        EXPECT_EQ(sgn(c.a.compareC(c.b)), c.sign);
        EXPECT_EQ(c.a.equals(c.b), c.sign == 0);
    }
}

// --- substring, find, replace

TEST(CString, Substring) {
    struct Case {
        int32_t start;
        int32_t count;
        const char* expect;
    };
    // A count of -1, or one that runs past the end, takes the rest of the text. A start at or
    // beyond the length gives an empty string and not a failure: on six characters, start 6 and
    // start 10 both yield "".
    const Case cases[] = {
        {2, -1, "cdef"}, {2, 10, "cdef"}, {0, 3, "abc"}, {5, 1, "f"},
        {6, -1, ""},     {10, 2, ""},     {2, 0, ""},    {0, -1, "abcdef"},
    };
    const CString narrow("abcdef");
    const CString wideSrc = wideOf("abcdef");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.count);
        EXPECT_EQ(bytes(narrow.substring(c.start, c.count)), c.expect);
        CString w = wideSrc.substring(c.start, c.count);
        EXPECT_EQ(chars(w), charsOf(c.expect));
        // For an empty result either width is accepted; a part with characters must keep the width
        // of its source.
        if (*c.expect) {
            EXPECT_TRUE(w.isWide());
        }
    }
    CString longText = narrowText(40);
    // Leaving out the count takes everything from index 3 on: 40 - 3 = 37 characters, beginning
    // with pattern character 3, 'd'.
    CString tail = longText.substring(3);
    EXPECT_EQ(tail.length(), 37);
    EXPECT_EQ(tail.at(0), patternChar(3, false));
}

TEST(CString, FindAndFindLast) {
    struct Case {
        CString hay;
        CString needle;
        int32_t from;
        int32_t first;  // find(needle, from)
        int32_t last;   // findLast(needle, from)
    };
    const CString abc("abcabc");
    // For find, from is the lowest start index allowed; for findLast it is the highest, and -1
    // lets either search the whole text. In "abcabc", "bc" starts at 1 and 4: from 2 gives 4
    // forwards and 1 backwards, and from 0 gives -1 backwards because no match starts at 0. An
    // empty needle is not found at all.
    const Case cases[] = {
        {abc, CString("bc"), 0, 1, -1},
        {abc, CString("bc"), 1, 1, 1},
        {abc, CString("bc"), 2, 4, 1},
        {abc, CString("bc"), 4, 4, 4},
        {abc, CString("bc"), 5, -1, 4},
        {abc, CString("bc"), -1, 1, 4},
        {abc, CString("abc"), -1, 0, 3},
        {abc, CString("abc"), 2, 3, 0},
        {abc, CString("c"), 6, -1, 5},
        {abc, CString("x"), 0, -1, -1},
        {abc, CString(""), 0, -1, -1},
        {abc, CString("abcabcd"), 0, -1, -1},
        {CString(""), CString("a"), 0, -1, -1},
        {abc, wideOf("ca"), -1, 2, 2},
        {qel_test::wide({'a', 0x20AC, 'b', 0x20AC}), CString("b"), -1, 2, 2},
        {qel_test::wide({'a', 0x20AC, 'b', 0x20AC}), qel_test::wide({0x20AC}), 2, 3, 1},
        {CString("a\xAC"), qel_test::wide({0x20AC}), 0, -1, -1},  // no match on the low byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(chars(c.hay)) + " / " + testing::PrintToString(chars(c.needle)) + " @" +
                     std::to_string(c.from));
        EXPECT_EQ(c.hay.find(c.needle, c.from), c.first);
        EXPECT_EQ(c.hay.findLast(c.needle, c.from), c.last);
    }
}

TEST(CString, Replace) {
    struct Case {
        int32_t index;
        int32_t count;
        CString text;
        std::vector<uint32_t> expect;
    };
    // A count of 0 inserts without removing, and an index equal to the length appends. The long
    // case keeps 5 characters and adds 38, so the result of 43 no longer fits inline. A wide
    // replacement widens the characters that stay as well.
    const Case cases[] = {
        {0, 0, CString("X"), charsOf("Xabcdef")},
        {2, 2, CString("XYZ"), charsOf("abXYZef")},
        {6, 0, CString("!"), charsOf("abcdef!")},
        {0, 6, CString(""), {}},
        {1, 1, CString(""), charsOf("acdef")},
        {5, 1, CString("long enough to leave the inline buffer"),
         charsOf("abcdelong enough to leave the inline buffer")},
        {1, 1, qel_test::wide({0x20AC}), {'a', 0x20AC, 'c', 'd', 'e', 'f'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
        CString s("abcdef");
        s.replace(c.index, c.count, c.text);
        EXPECT_EQ(chars(s), c.expect);
    }
    CString self("abc");
    // The inserted text is the string itself, so its old content must survive while the tail is
    // shifted: 'a', then "abc", then 'c' makes "aabcc".
    self.replace(1, 1, self);
    EXPECT_EQ(bytes(self), "aabcc");
}

TEST(CString, ReplaceAllResumesAfterInsertedText) {
    struct Case {
        const char* text;
        CString needle;
        CString with;
        std::vector<uint32_t> expect;
    };
    // The search goes on behind the inserted text. In "aaaa" the match at 0 becomes "a" and the
    // next search starts at 1, giving "aa"; starting over would shrink it to "a". With "ab"
    // replaced by "abab", starting over would find a new match each time and not end. An empty
    // needle changes nothing.
    const Case cases[] = {
        {"aaaa", CString("aa"), CString("a"), charsOf("aa")},
        {"a.b.c", CString("."), CString("::"), charsOf("a::b::c")},
        {"abc", CString(""), CString("x"), charsOf("abc")},
        {"abab", CString("ab"), CString("abab"), charsOf("abababab")},
        {"xyz", CString("q"), CString("r"), charsOf("xyz")},
        {"aaa", CString("a"), CString(""), {}},
        {"a-b", CString("-"), qel_test::wide({0x20AC}), {'a', 0x20AC, 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CString s(c.text);
        s.replaceAll(c.needle, c.with);
        EXPECT_EQ(chars(s), c.expect);
    }
}

// --- split, splitAt, trim

TEST(CString, Split) {
    struct Case {
        CString text;
        uint32_t separator;
        bool keepEmpty;
        std::vector<std::string> expect;
    };
    // With keepEmpty, one separator gives two parts even if both are empty, yet an empty text
    // gives no part at all. The separator is compared as a full code: 'A' + 256 must not be cut to
    // 'A' and split "aAb".
    const Case cases[] = {
        {CString("a;;b;"), ';', true, {"a", "", "b", ""}},
        {CString("a;;b;"), ';', false, {"a", "b"}},
        {CString(""), ';', true, {}},
        {CString(";a"), ';', true, {"", "a"}},
        {CString(";a"), ';', false, {"a"}},
        {CString(";"), ';', true, {"", ""}},
        {CString(";"), ';', false, {}},
        {CString("abc"), ';', true, {"abc"}},
        {CString("a,b,c"), ',', false, {"a", "b", "c"}},
        {CString("aAb"), 'A' + 256, true, {"aAb"}},  // no separator beyond 255 in 8-bit text
        {qel_test::wide({'x', 0x20AC, 'y'}), 0x20AC, true, {"x", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(chars(c.text)) + (c.keepEmpty ? " keep" : " drop"));
        CStringArray parts;
        c.text.split(c.separator, parts, c.keepEmpty, true);
        std::vector<std::string> got;
        for (int32_t i = 0; i < parts.count(); ++i) {
            // Parts of a wide text may be wide, which bytes() rejects. Narrowing loses nothing
            // here because the expected parts hold only ASCII characters.
            CString n = parts[i].isWide() ? parts[i].toNarrow() : parts[i];
            got.push_back(bytes(n));
        }
        EXPECT_EQ(got, c.expect);
    }
}

TEST(CString, SplitClearFirst) {
    CStringArray parts;
    parts.addC("old");
    // The last argument decides whether the array is emptied first. With false the new parts go
    // behind "old".
    CString("a;b").split(';', parts, false, false);
    EXPECT_EQ(items(parts), (std::vector<std::string>{"old", "a", "b"}));
    CString("c").split(';', parts, false, true);
    EXPECT_EQ(items(parts), (std::vector<std::string>{"c"}));
    // The array is emptied even though the empty text adds nothing, so the earlier "c" must not
    // remain.
    CString("").split(';', parts, true, true);
    EXPECT_EQ(parts.count(), 0);
}

TEST(CString, SplitAtFirstColon) {
    struct Case {
        const char* text;
        const char* head;
        const char* tail;
    };
    // Only the first colon splits, so later ones stay in the tail. Without a colon the whole text
    // goes to the tail and the head becomes empty.
    const Case cases[] = {
        {"f9c2:Default", "f9c2", "Default"},
        {"QLSP:High Res:2", "QLSP", "High Res:2"},
        {"NoColon", "", "NoColon"},
        {":x", "", "x"},
        {"x:", "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start with old text, so a side that should be empty but is left unwritten
        // shows up as "stale".
        CString head("stale"), tail("stale");
        CString(c.text).splitAt(head, tail);
        EXPECT_EQ(bytes(head), c.head);
        EXPECT_EQ(bytes(tail), c.tail);
    }
}

TEST(CString, Trim) {
    struct Case {
        CString in;
        std::vector<uint32_t> expect;
    };
    // Blanks inside the text stay. One literal is written in two pieces because a hex escape takes
    // in all hex digits that follow, so an 'a' directly after \x0B would become part of the
    // number.
    const Case cases[] = {
        {CString("  a b \t\r\n"), charsOf("a b")},
        {CString(""), {}},
        {CString(" \t\r\n "), {}},
        {CString("x"), charsOf("x")},
        {CString("\na\n"), charsOf("a")},
        {CString("\x0B"
                 "a\f"),
         {0x0B, 'a', '\f'}},  // only blank, tab, CR and LF go
        {qel_test::wide({' ', 0x20AC, '\t'}), {0x20AC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(chars(c.in)));
        EXPECT_EQ(chars(c.in.trim()), c.expect);
    }
}

// --- wildcard

TEST(CString, MatchWildcard) {
    struct Case {
        CString subject;
        CString pattern;
        int32_t start;
        bool match;
    };
    // The pattern must cover the subject from start to its end: '*' stands for any run, even an
    // empty one, and '?' for exactly one character. For "aaa" and "*a" the star must take two
    // characters, so stopping at the first 'a' is not enough. Letter case counts, and the two
    // sides may differ in width.
    const Case cases[] = {
        {CString("x.csv"), CString("*.csv"), 0, true},
        {CString(".csv"), CString("*.csv"), 0, true},
        {CString("x.CSV"), CString("*.csv"), 0, false},
        {CString("abc"), CString("a?c"), 0, true},
        {CString("ac"), CString("a?c"), 0, false},
        {CString(""), CString("*?"), 0, false},
        {CString("a"), CString("*?"), 0, true},
        {CString(""), CString("*"), 0, true},
        {CString(""), CString(""), 0, true},
        {CString("a"), CString(""), 0, false},
        {CString(""), CString("?"), 0, false},
        {CString("ba"), CString("**a"), 0, true},
        {CString("aaa"), CString("*a"), 0, true},
        {CString("aab"), CString("*a"), 0, false},
        {CString("aXbYc"), CString("a*b*c"), 0, true},
        {CString("abcb"), CString("a*b*c"), 0, false},
        {CString("abxcd"), CString("*?cd"), 0, true},
        {CString("50%"), CString("*%"), 0, true},
        {CString("50"), CString("*%"), 0, false},
        {CString("abc"), CString("abcd"), 0, false},
        {CString("xx.csv"), CString("*.csv"), 2, true},
        {CString("abc"), CString("bc"), 1, true},
        {CString("abc"), CString("abc"), 1, false},
        {qel_test::wide({0x20AC, '.', 'c'}), CString("*.c"), 0, true},
        {qel_test::wide({0x20AC, 'x'}), qel_test::wide({0x20AC, '*'}), 0, true},
        {CString("euro"), qel_test::wide({0x20AC, '*'}), 0, false},
        {CString("\xE9t\xE9"), qel_test::wide({0xE9, '?', 0xE9}), 0, true},
        {wideOf("a.txt"), wideOf("*.t?t"), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(chars(c.subject)) + " ~ " + testing::PrintToString(chars(c.pattern)));
        EXPECT_EQ(c.subject.matchWildcard(c.pattern, c.start), c.match);
    }
}

// --- numbers

TEST(CString, FromInt) {
    struct Case {
        int64_t value;
        int minDigits;
        int radix;
        const char* expect;
    };
    // The minimum width counts the sign: -5 with width 3 gives "-05", not "-005". Negative values
    // are written as a minus and the magnitude in every radix tested, so INT32_MIN in hex is
    // "-80000000" and not a bit pattern. That magnitude does not fit in int32_t.
    const Case cases[] = {
        {0, 4, 10, "0000"},
        {-12, 0, 10, "-12"},
        {35, 0, 36, "Z"},
        {-5, 3, 10, "-05"},
        {255, 0, 16, "FF"},
        {10, 0, 11, "A"},
        {0, 0, 10, "0"},
        {5, 0, 2, "101"},
        {-7, 1, 10, "-7"},
        {123, 2, 10, "123"},
        {INT32_MAX, 0, 10, "2147483647"},
        {INT32_MIN, 0, 10, "-2147483648"},
        {INT32_MIN, 0, 16, "-80000000"},
        {INT32_MAX, 0, 16, "7FFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " w" << c.minDigits << " r" << c.radix);
        // The cast loses nothing because the values in this table all lie in the int32_t range.
        // This lets one table serve both the 32-bit and the 64-bit conversion.
        CString s = CString::fromInt(static_cast<int32_t>(c.value), c.minDigits, c.radix);
        EXPECT_EQ(bytes(s), c.expect);
        EXPECT_TRUE(s.isInline());
        EXPECT_EQ(bytes(CString::fromInt64(c.value, c.minDigits, c.radix)), c.expect);
    }

    const struct {
        int64_t value;
        int radix;
        const char* expect;
    } wide64[] = {
        {INT64_MIN, 10, "-9223372036854775808"},
        {INT64_MAX, 16, "7FFFFFFFFFFFFFFF"},
        {int64_t(1) << 40, 10, "1099511627776"},
    };
    for (const auto& c : wide64) {
        SCOPED_TRACE(c.expect);
        EXPECT_EQ(bytes(CString::fromInt64(c.value, 0, c.radix)), c.expect);
    }
    // In radix 2 the result has 42 characters, a minus, a one and 40 zeros, which is more than the
    // inline buffer holds.
    EXPECT_EQ(bytes(CString::fromInt64(-(int64_t(1) << 40), 0, 2)), "-1" + std::string(40, '0'));
}

// Larger widths are cut to 129 characters in all, sign included: the positive value gets 128 zeros
// before its digit, the negative one only 127.
TEST(CString, FromIntWidthIsCappedAt129) {
    CString pos = CString::fromInt(1, 500);
    EXPECT_EQ(pos.length(), 129);
    EXPECT_EQ(bytes(pos), std::string(128, '0') + "1");
    EXPECT_FALSE(pos.isInline());

    CString neg = CString::fromInt64(-1, 1000);
    EXPECT_EQ(bytes(neg), "-" + std::string(127, '0') + "1");

    EXPECT_TRUE(CString::fromInt(1, 26).isInline());
    EXPECT_FALSE(CString::fromInt(1, 27).isInline());
    EXPECT_EQ(CString::fromInt(1, 27).capacity(), 28);
}

TEST(CString, FromFixed) {
    struct Case {
        int64_t value;
        int decimals;
        const char* expect;
    };
    // The value is an integer count of the smallest decimal unit, so 12500 with 4 decimals is
    // 1.2500. Zeros are added until a digit stands before the point, and the sign survives a zero
    // whole part: -5 with 2 decimals gives "-0.05". With 0 decimals there is no point.
    const Case cases[] = {
        {5000, 4, "0.5000"},  {10000, 4, "1.0000"},
        {12500, 4, "1.2500"}, {0, 1, "0.0"},
        {-5, 2, "-0.05"},     {-12345, 2, "-123.45"},
        {42, 0, "42"},        {0, 0, "0"},
        {-1, 3, "-0.001"},    {INT64_MIN, 2, "-92233720368547758.08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        EXPECT_EQ(bytes(CString::fromFixed(c.value, c.decimals)), c.expect);
    }
}

TEST(CString, ToInt) {
    struct Case {
        const char* text;
        int32_t value;  // expected result when ok, else the default is expected
        bool ok;
    };
    // No text in the table parses to this value, so a returned default cannot be mistaken for a
    // parsed number.
    const int32_t def = -777;
    // Hex is marked by "$", "#" or "0x", with an optional minus before the mark, and needs at
    // least one digit after it. Wrapping keeps the low 32 bits: 99999999999 - 23 * 4294967296 =
    // 1215752191. Such texts still report success, so ok says that the form is valid and not that
    // the value fitted.
    const Case cases[] = {
        {"$ff", 255, true},
        {"#FF", 255, true},
        {"0xff", 255, true},
        {"0XfF", 255, true},
        {"-0x10", -16, true},
        {"-#10", -16, true},
        {"-$a", -10, true},
        {"0", 0, true},
        {"-0", 0, true},
        {"007", 7, true},
        {"-5", -5, true},
        {"2147483647", INT32_MAX, true},
        {"-2147483648", INT32_MIN, true},
        // 32-bit accumulation without an overflow check: results wrap.
        {"2147483648", INT32_MIN, true},
        {"4294967295", -1, true},
        {"4294967296", 0, true},
        {"99999999999", 1215752191, true},
        {"-99999999999", -1215752191, true},
        {"0xFFFFFFFF", -1, true},
        {"0x80000000", INT32_MIN, true},
        {"-0x80000000", INT32_MIN, true},
        {"0x100000001", 1, true},
        {"12a", 0, false},
        {"", 0, false},
        {"-", 0, false},
        {"0x", 0, false},
        {"-0x", 0, false},
        {"#", 0, false},
        {"$", 0, false},
        {"+5", 0, false},
        {" 5", 0, false},
        {"5 ", 0, false},
        {"--5", 0, false},
        {"0x-5", 0, false},
        {"0x1g", 0, false},
        {"1f", 0, false},
        {"1.0", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int32_t expect = c.ok ? c.value : def;
        // The flag starts as the opposite of the expected result, so the call has to write it on
        // success as well as on failure.
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toInt(def, &ok), expect);
        EXPECT_EQ(ok, c.ok);
        ok = !c.ok;
        EXPECT_EQ(wideOf(c.text).toInt(def, &ok), expect);
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(CString("12a").toInt(), 0);                           // no ok pointer
    EXPECT_EQ(qel_test::wide({'1', 0x100 + '2'}).toInt(def), def);  // only ASCII digits count
    // Cutting the last code to its low byte would give 'a' and the value 10; instead the text must
    // be refused and the default returned.
    EXPECT_EQ(qel_test::wide({'0', 'x', 0x100 + 'a'}).toInt(def), def);
}

TEST(CString, ToDouble) {
    struct Case {
        const char* text;
        double value;
        bool ok;
    };
    // These strings must outlive the table, which stores only their c_str() pointers. Both texts
    // are far longer than the inline buffer. The fraction is 25 * 10^-152, and its exponent of 152
    // brings it back to 25.
    const std::string longNumber = "1" + std::string(199, '0');
    const std::string longFraction = "0." + std::string(150, '0') + "25e152";
    // Point and comma both work as the decimal separator, but only one may appear. A sign needs
    // digits after it and so does an exponent mark. Refused texts give 0, which only ok can tell
    // from a real "0".
    const Case cases[] = {
        {"1.5", 1.5, true},
        {"1,5", 1.5, true},
        {"-2", -2, true},
        {"+3", 3, true},
        {"1e3", 1000, true},
        {"1E-2", 0.01, true},
        {"2.5e+2", 250, true},
        {"0", 0, true},
        {"007.50", 7.5, true},
        {longNumber.c_str(), 1e199, true},
        {longFraction.c_str(), 25.0, true},
        {"", 0, false},
        {"-", 0, false},
        {".", 0, false},
        {"e5", 0, false},
        {"1e", 0, false},
        {"1e+", 0, false},
        {"1.5x", 0, false},
        {" 1", 0, false},
        {"1 ", 0, false},
        {"inf", 0, false},
        {"nan", 0, false},
        {"0x10", 0, false},
        {"1..2", 0, false},
        {"1,5,3", 0, false},
        {"1.2.3", 0, false},
        {"++1", 0, false},
        {"1e5.5", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        EXPECT_DOUBLE_EQ(CString(c.text).toDouble(&ok), c.value);
        EXPECT_EQ(ok, c.ok);
        ok = !c.ok;
        EXPECT_DOUBLE_EQ(wideOf(c.text).toDouble(&ok), c.value);
        EXPECT_EQ(ok, c.ok);
    }
    bool ok = true;
    EXPECT_EQ(qel_test::wide({'1', 0x100 + '2'}).toDouble(&ok), 0.0);  // only ASCII digits count
    EXPECT_FALSE(ok);
}

TEST(CString, ToBool) {
    struct Case {
        const char* text;
        bool value;
        bool ok;
    };
    // Only the four exact lower-case spellings count; blanks, a leading zero or extra letters make
    // the text invalid.
    const Case cases[] = {
        {"1", true, true},      {"true", true, true},   {"0", false, true},   {"false", false, true},
        {"True", false, false}, {"TRUE", false, false}, {"", false, false},   {"yes", false, false},
        {" 1", false, false},   {"1 ", false, false},   {"01", false, false}, {"truex", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Running both defaults separates a parsed result from the fallback: "yes" must return
        // whichever default was passed, while "0" must return false even when the default is true.
        for (bool def : {false, true}) {
            bool ok = !c.ok;
            EXPECT_EQ(CString(c.text).toBool(def, &ok), c.ok ? c.value : def);
            EXPECT_EQ(ok, c.ok);
            ok = !c.ok;
            EXPECT_EQ(wideOf(c.text).toBool(def, &ok), c.ok ? c.value : def);
            EXPECT_EQ(ok, c.ok);
        }
    }
}

// --- UTF-8

TEST(CString, AssignUtf8) {
    struct Case {
        const char* utf8;
        bool isWide;
        std::vector<uint32_t> expect;
    };
    // The largest code decides the width. U+00FF still fits in 8 bits, while a single U+0100 makes
    // the whole string wide.
    const Case cases[] = {
        {"", false, {}},
        {"plain", false, charsOf("plain")},
        {"h\xC3\xA9llo", false, {'h', 0xE9, 'l', 'l', 'o'}},
        {"\xC3\xBF", false, {0xFF}},
        {"\xC4\x80", true, {0x100}},
        {"a\xC3\xA9\xE2\x82\xAC"
         "b",
         true,
         {'a', 0xE9, 0x20AC, 'b'}},
        {"\xF0\x9F\x98\x80!", true, {0x1F600, '!'}},
        {"\xF4\x8F\xBF\xBF", true, {0x10FFFF}},
        {"\xDF\xBF\xE0\xA0\x80", true, {0x7FF, 0x800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::vector<uint32_t>& expect = c.expect;
        CString s;
        s.assignUtf8(c.utf8);
        EXPECT_EQ(s.isWide(), c.isWide);
        EXPECT_EQ(chars(s), expect);

        CString stale = wideText(8);  // a wide target turns back when the text is narrow
        stale.assignUtf8(c.utf8);
        EXPECT_EQ(stale.isWide(), c.isWide);
        EXPECT_EQ(chars(stale), expect);

        EXPECT_EQ(bytes(s.toUtf8()), c.utf8);  // round trip
    }
}

TEST(CString, AssignUtf8LongTextStaysNarrow) {
    CString s;
    // The 28 input bytes decode to 27 characters, which with the terminator need 28 bytes, one
    // more than fits inline. The two-byte character comes last, after the plain letters are
    // already decoded.
    s.assignUtf8("abcdefghijklmnopqrstuvwxyz\xC3\xA9");
    ASSERT_FALSE(s.isWide());
    EXPECT_EQ(bytes(s), "abcdefghijklmnopqrstuvwxyz\xE9");
    EXPECT_FALSE(s.isInline());
}

TEST(CString, AssignUtf8StopsAtTheGivenLength) {
    // The bytes after n complete a valid sequence and must not be read.
    const char text[] = "ab\xC3\xA9";
    CString s;
    // Three bytes cover 'a', 'b' and the lead byte 0xC3. The checks leave open what becomes of the
    // cut sequence, but 0xE9 could only appear if the fourth byte was read.
    s.assignUtf8(text, 3);
    ASSERT_GE(s.length(), 2);
    EXPECT_EQ(s.at(0), uint32_t('a'));
    EXPECT_EQ(s.at(1), uint32_t('b'));
    for (uint32_t ch : chars(s)) EXPECT_NE(ch, 0xE9u);

    // The missing third byte would be 0xAC, completing U+20AC. The heap copy ends right after the
    // data, so a read beyond the given length can be caught by a memory checker.
    std::vector<char> heap = {'x', '\xE2', '\x82'};  // truncated sequence, no terminator
    CString t;
    t.assignUtf8(heap.data(), static_cast<int32_t>(heap.size()));
    ASSERT_GE(t.length(), 1);
    EXPECT_EQ(t.at(0), uint32_t('x'));
    for (uint32_t ch : chars(t)) EXPECT_NE(ch, 0x20ACu);
}

TEST(CString, AssignUtf8DropsOnlyTheBytesOfABrokenSequence) {
    // A lead byte whose sequence breaks off loses itself, never the
    // characters after it, whether or not the text ends soon after.
    const std::pair<const char*, std::vector<uint32_t>> cases[] = {
        {"\xE9 b", {' ', 'b'}},
        {"\xE9 ", {' '}},
        {"\xF0\x9F!", {'!'}},
        {"a\xF0\x9F\x98", {'a'}},  // cut by the end: dropped
        {"\xC3", {}},
        // Overlong forms, surrogates and values above U+10FFFF are broken too.
        {"\xE0\x80\x80x", {'x'}},
        {"\xC0\xAFy", {'y'}},
        {"\xF0\x8F\xBF\xBFz", {'z'}},
        {"\xED\xA0\x80s", {'s'}},
        {"\xF4\x90\x80\x80t", {'t'}},
        {"\xED\x9F\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0xD7FF, 0xFFFF, 0x10FFFF}},
    };
    for (const auto& c : cases) {
        CString s;
        s.assignUtf8(c.first);
        EXPECT_EQ(chars(s), c.second) << c.first;
    }
}

TEST(CString, ToUtf8DropsNonScalarValues) {
    struct Case {
        std::vector<uint32_t> in;
        std::string expect;
    };
    // The cases sit on both sides of the points where the encoding grows by a byte: 0x7F and 0x80,
    // 0x7FF and 0x800, 0xFFFF and 0x10000. Surrogates are dropped even when two form a pair, as
    // with 0xD834 and 0xDD1E; they are not joined into one character.
    const Case cases[] = {
        {{'A'}, "A"},
        {{0x7F}, "\x7F"},
        {{0x80}, "\xC2\x80"},
        {{0xE9}, "\xC3\xA9"},
        {{0x7FF}, "\xDF\xBF"},
        {{0x800}, "\xE0\xA0\x80"},
        {{0xD7FF}, "\xED\x9F\xBF"},
        {{0xE000}, "\xEE\x80\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0x10000}, "\xF0\x90\x80\x80"},
        {{0x10FFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD800}, ""},
        {{0xDFFF}, ""},
        {{0x110000}, ""},
        {{0xFFFFFFFF}, ""},
        {{'a', 0xD834, 0xDD1E, 'b', 0x110000, 'c'}, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        CString s;
        s.assignWide(c.in.data(), static_cast<int32_t>(c.in.size()));
        CString u = s.toUtf8();
        EXPECT_FALSE(u.isWide());
        EXPECT_EQ(bytes(u), c.expect);
    }
    EXPECT_EQ(bytes(CString("\xE9t\xE9").toUtf8()), "\xC3\xA9t\xC3\xA9");  // Latin-1 source
}

// --- substituteArgs

TEST(CString, SubstituteArgs) {
    struct Case {
        CString tmpl;
        std::vector<uint32_t> expect;
        bool isWide;
    };
    CStringArray args;
    args.addC("X");
    args.addC("Y");
    args.addC("");
    args.addC("%1");
    args.addC("target");
    // Placeholders count from 1, so %1 is the first item of args. A number without an argument
    // gives nothing, "%%" gives one percent sign, and a percent sign before any other character
    // tested vanishes together with it. In "%%1" the pair is used up first, so the 1 is plain
    // text.
    const Case cases[] = {
        {CString("a%1b"), charsOf("aXb"), false},
        {CString("%2%1"), charsOf("YX"), false},
        {CString("100%%"), charsOf("100%"), false},
        {CString("%%1"), charsOf("%1"), false},
        {CString("%7"), {}, false},
        {CString("%6x"), charsOf("x"), false},
        {CString("end%"), charsOf("end"), false},
        {CString("%1%"), charsOf("X"), false},
        {CString("[%3]"), charsOf("[]"), false},
        {CString("%0%a%-"), {}, false},
        {CString("%4"), charsOf("%1"), false},  // arguments are not expanded again
        {CString("Object name attribute '%5' cannot be empty."),
         charsOf("Object name attribute 'target' cannot be empty."), false},
        {qel_test::wide({0x20AC, '%', '1'}), {0x20AC, 'X'}, true},
        {wideOf("%2!"), charsOf("Y!"), false},  // a wide template of small codes stays 8-bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(chars(c.tmpl)));
        CString r = CString::substituteArgs(c.tmpl, args);
        EXPECT_EQ(chars(r), c.expect);
        // The width follows the codes in the result and not the width of the template, unlike
        // append, where a wide operand alone makes the result wide.
        EXPECT_EQ(r.isWide(), c.isWide);
    }

    CStringArray wideArg;
    wideArg.add(qel_test::wide({0x3A9}));
    CString r = CString::substituteArgs(CString("<%1>"), wideArg);
    EXPECT_TRUE(r.isWide());
    EXPECT_EQ(chars(r), (std::vector<uint32_t>{'<', 0x3A9, '>'}));
    CStringArray none;
    // With no arguments the placeholder still disappears, and "%%" is still reduced to one sign.
    EXPECT_EQ(bytes(CString::substituteArgs(CString("a%1b%%"), none)), "ab%");
}

// --- CStringArray

TEST(CStringArray, GrowthLeavesInlineBlockAtEighthString) {
    // Entry k is the capacity after k + 1 strings have been added. It changes only when the block
    // is full: the fifth string raises it from 4 to 7, the eighth from 7 to 12. That last step
    // goes past what the inline block holds, so the items move out of it.
    const int32_t expectCapacity[] = {1, 2, 4, 4, 7, 7, 7, 12, 12, 12, 12, 12, 20};
    CStringArray a;
    for (int32_t k = 0; k < 13; ++k) {
        SCOPED_TRACE(k + 1);
        CString* p = a.add(CString::fromInt(k));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bytes(*p), bytes(CString::fromInt(k)));
        EXPECT_EQ(a.count(), k + 1);
        EXPECT_EQ(a.capacity(), expectCapacity[k]);
        EXPECT_EQ(a.isInline(), k + 1 < 8);
    }
    // Reads the items again after the growth steps, since a string damaged while its array moved
    // would not show in the check made right after its own add.
    for (int32_t k = 0; k < 13; ++k) EXPECT_EQ(a[k].toInt(-1), k);

    a.clear();  // keeps the item block
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 20);
    EXPECT_FALSE(a.isInline());
    a.addC("again");
    EXPECT_EQ(a.capacity(), 20);
    EXPECT_EQ(bytes(a[0]), "again");

    // Unlike clear(), destroy() also gives up the item block. The capacity falls to 0, and the
    // next string starts in the inline block again.
    a.destroy();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 0);
    a.addC("fresh");
    EXPECT_EQ(a.capacity(), 1);
    EXPECT_TRUE(a.isInline());
}

TEST(CStringArray, AddVariantsOwnCopies) {
    CStringArray a;
    CString src = narrowText(40);
    a.add(src);
    // Changes the source after the add. The stored item must keep its 'a', so it may not share the
    // source's block.
    src.setAt(0, 'Z');
    EXPECT_EQ(a[0].at(0), uint32_t('a'));
    CString* fresh = a.addNew();
    EXPECT_TRUE(fresh->isEmpty());
    // The returned pointer is used before the next add. Once the array outgrows its item block the
    // items move, and a pointer kept from earlier would no longer refer to them.
    fresh->appendC("filled");
    a.addC("c-string");
    // The argument lies inside the array itself, so it must stay readable until its copy is made.
    a.add(a[0]);  // copy of an own item
    EXPECT_EQ(items(a), (std::vector<std::string>{bytes(narrowText(40)), "filled", "c-string", bytes(narrowText(40))}));
    EXPECT_EQ(a.indexOf(CString("c-string")), 2);
    EXPECT_EQ(a.indexOf(CString("none")), -1);
}

TEST(CStringArray, RemoveAt) {
    struct Case {
        int32_t index;
        std::vector<std::string> expect;
    };
    // First, middle and last index: the items behind the gap must move up in order, and the last
    // case has nothing to move.
    const Case cases[] = {
        {0, {"b", "c", "d", "e", "f", "g", "h", "i"}},
        {4, {"a", "b", "c", "d", "f", "g", "h", "i"}},
        {8, {"a", "b", "c", "d", "e", "f", "g", "h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CStringArray a;
        // Nine strings are enough to leave the inline block, where the eighth set the capacity to
        // 12. Removing one does not shrink it.
        for (const char* s : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) a.addC(s);
        a.removeAt(c.index);
        EXPECT_EQ(items(a), c.expect);
        EXPECT_EQ(a.capacity(), 12);
    }
}

TEST(CStringArray, ResizeAddsEmptyStrings) {
    CStringArray a;
    a.addC("keep");
    a.resize(10);
    ASSERT_EQ(a.count(), 10);
    EXPECT_EQ(a.capacity(), 12);
    EXPECT_EQ(bytes(a[0]), "keep");
    // The new places must hold properly built empty strings and not just reserved memory, because
    // callers can append to them at once, as the next step does.
    for (int32_t i = 1; i < 10; ++i) EXPECT_TRUE(a[i].isEmpty()) << i;
    a[9].appendC("last");
    EXPECT_EQ(bytes(a[9]), "last");
}

TEST(CStringArray, AssignAndCopyAreDeep) {
    CStringArray src;
    src.addC("one");
    src.add(qel_test::wide({0x20AC}));
    src.add(narrowText(30));

    CStringArray dst;
    // The target starts with more strings than the source and with its items outside the inline
    // block. The assignment must therefore drop the surplus as well as overwrite the first three.
    for (int k = 0; k < 9; ++k) dst.addC("stale");
    dst.assign(src);
    ASSERT_EQ(dst.count(), 3);
    EXPECT_EQ(bytes(dst[0]), "one");
    EXPECT_TRUE(dst[1].isWide());
    EXPECT_EQ(chars(dst[1]), (std::vector<uint32_t>{0x20AC}));
    EXPECT_EQ(dst[2], narrowText(30));

    dst[0].appendC("!");
    EXPECT_EQ(bytes(src[0]), "one");

    CStringArray copy(src);
    // This string has a block of its own, and clear() sets the length to 0 within it. If the copy
    // shared that block, its text would be affected as well.
    src[2].clear();
    EXPECT_EQ(copy[2], narrowText(30));

    CStringArray assigned;
    assigned = copy;
    EXPECT_EQ(assigned.count(), 3);
    EXPECT_EQ(assigned[2], narrowText(30));

    // Emptying the target first would destroy the source here, since both are the same array.
    copy.assign(copy);  // self-assignment keeps the contents
    ASSERT_EQ(copy.count(), 3);
    EXPECT_EQ(bytes(copy[0]), "one");
}

}  // namespace
}  // namespace qel

/*
 * Checks a value that holds one of several types and converts itself on request, and the map that
 * keeps such values under ordered names. An assignment fixes the type; later reads convert to
 * bool, double, int or text and record each success as a bit, which the next assignment drops. The
 * queue and handler bits sit beside those caches but survive reassignment, while copying a map
 * clears the queue bit. Tables drive the conversion tests, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Core/CAttrMap.h"
#include "ObjectTestUtil.h"

using namespace qel;
using qeltest::utf8;

// Text becomes an int only when printing that int gives the same text back, so 007, +3 and -0 stay
// text. 99999999999 stays text too, being above INT32_MAX (2147483647). The words true and false
// must match in case, and 0.5 stays text because setText picks no double type for it.
TEST(AttrValue, SetTextChoosesTheType) {
    struct Case {
        const char* text;
        CAttrValue::Type type;
    } cases[] = {
        {"42", CAttrValue::kInt},    {"-5", CAttrValue::kInt},     {"0", CAttrValue::kInt},
        {"007", CAttrValue::kText},  {"042", CAttrValue::kText},   {"0x10", CAttrValue::kText},
        {"+3", CAttrValue::kText},   {"-0", CAttrValue::kText},    {"99999999999", CAttrValue::kText},
        {"true", CAttrValue::kBool}, {"false", CAttrValue::kBool}, {"True", CAttrValue::kText},
        {"", CAttrValue::kEmpty},    {"abc", CAttrValue::kText},   {"0.5", CAttrValue::kText},
    };
    for (const Case& c : cases) {
        CAttrValue v;
        v.setText(c.text);
        EXPECT_EQ(v.type(), c.type) << c.text;
        // Whatever the type, the text reads back unchanged.
        EXPECT_EQ(utf8(v.getString()), c.text) << c.text;
    }
}

TEST(AttrValue, ConversionsByType) {
    // Each flag says whether a conversion must succeed. The value after it is compared only if it
    // does, so the 0, false or empty text behind a false flag is mere filler.
    struct Expect {
        bool boolOk, boolV;
        bool dblOk;
        double dblV;
        bool intOk;
        int32_t intV;
        bool textOk;
        const char* textV;
    };
    // Halves round away from zero on the way to int: 0.5 gives 1 and -2.5 gives -3, while -12.25
    // gives -12. Double text has four decimals, so 0.00005 reads 0.0001. A comma serves as the
    // decimal point, and #ff is 255 as an int but no double. An empty value converts to all four
    // forms, a pointer to none.
    struct Case {
        const char* what;
        void (*set)(CAttrValue&);
        Expect e;
    } cases[] = {
        {"int 42", [](CAttrValue& v) { v.setText("42"); }, {true, true, true, 42.0, true, 42, true, "42"}},
        {"int 0", [](CAttrValue& v) { v.setInt(0); }, {true, false, true, 0.0, true, 0, true, "0"}},
        {"text 042", [](CAttrValue& v) { v.setText("042"); }, {false, false, true, 42.0, true, 42, true, "042"}},
        {"text 1,5", [](CAttrValue& v) { v.setText("1,5"); }, {false, false, true, 1.5, false, 0, true, "1,5"}},
        {"text #ff", [](CAttrValue& v) { v.setText("#ff"); }, {false, false, false, 0, true, 255, true, "#ff"}},
        {"text 1", [](CAttrValue& v) { v.setString("1"); }, {true, true, true, 1.0, true, 1, true, "1"}},
        {"double 0.1", [](CAttrValue& v) { v.setDouble(0.1); }, {false, false, true, 0.1, true, 0, true, "0.1000"}},
        {"double 0.5", [](CAttrValue& v) { v.setDouble(0.5); }, {false, false, true, 0.5, true, 1, true, "0.5000"}},
        {"double -12.25",
         [](CAttrValue& v) { v.setDouble(-12.25); },
         {false, false, true, -12.25, true, -12, true, "-12.2500"}},
        {"double -2.5",
         [](CAttrValue& v) { v.setDouble(-2.5); },
         {false, false, true, -2.5, true, -3, true, "-2.5000"}},
        {"double 0.00005",
         [](CAttrValue& v) { v.setDouble(0.00005); },
         {false, false, true, 0.00005, true, 0, true, "0.0001"}},
        {"bool true", [](CAttrValue& v) { v.setBool(true); }, {true, true, false, 0, true, 1, true, "true"}},
        {"bool false", [](CAttrValue& v) { v.setText("false"); }, {true, false, false, 0, true, 0, true, "false"}},
        {"empty", [](CAttrValue& v) { v.setText(""); }, {true, false, true, 0.0, true, 0, true, ""}},
        {"pointer", [](CAttrValue& v) { v.setPointer(&v); }, {false, false, false, 0, false, 0, false, ""}},
    };
    for (const Case& c : cases) {
        // A fresh value for each row keeps the conversions cached by one case out of the next.
        CAttrValue v;
        c.set(v);
        bool b = false;
        double d = 0;
        int32_t i = 0;
        CString t;
        EXPECT_EQ(v.toBool(b), c.e.boolOk) << c.what;
        if (c.e.boolOk) {
            EXPECT_EQ(b, c.e.boolV) << c.what;
        }
        EXPECT_EQ(v.toDouble(d), c.e.dblOk) << c.what;
        if (c.e.dblOk) {
            EXPECT_DOUBLE_EQ(d, c.e.dblV) << c.what;
        }
        EXPECT_EQ(v.toInt(i), c.e.intOk) << c.what;
        if (c.e.intOk) {
            EXPECT_EQ(i, c.e.intV) << c.what;
        }
        EXPECT_EQ(v.toText(t), c.e.textOk) << c.what;
        if (c.e.textOk) {
            EXPECT_EQ(utf8(t), c.e.textV) << c.what;
        }
        // A failed conversion gives the getter's default.
        if (!c.e.dblOk) {
            EXPECT_EQ(v.getDouble(-1.0), -1.0) << c.what;
        }
        if (!c.e.intOk) {
            EXPECT_EQ(v.getInt(-7), -7) << c.what;
        }
    }
}

TEST(AttrValue, ConversionsAreCachedAndDroppedOnReassignment) {
    CAttrValue v;
    v.setInt(7);
    EXPECT_EQ(v.bits(), CAttrValue::kHasInt);
    EXPECT_EQ(utf8(v.getString()), "7");
    EXPECT_EQ(v.getDouble(), 7.0);
    // The two reads added their own bits next to the assigned one, so a repeated read can use the
    // stored result.
    EXPECT_EQ(v.bits(), CAttrValue::kHasInt | CAttrValue::kHasText | CAttrValue::kHasDouble);

    // A failed conversion caches nothing.
    v.setText("abc");
    EXPECT_FALSE(v.getBool(false));
    EXPECT_EQ(v.bits(), CAttrValue::kHasText);

    // A new assignment keeps only the queue and handler bits.
    v.setQueued(true);
    // Even a null handler sets kHandlerLooked, so that bit alone does not mean that a handler
    // exists.
    v.setHandler(nullptr);
    v.setDouble(1.0);
    EXPECT_EQ(v.bits(), CAttrValue::kQueued | CAttrValue::kHandlerLooked | CAttrValue::kHasDouble);
    // The stale text cache of "abc" is gone.
    EXPECT_EQ(utf8(v.getString()), "1.0000");
}

TEST(AttrValue, AssignValueCopiesTypeAndCachesButKeepsQueueState) {
    CAttrValue src;
    src.setDouble(2.5);
    (void)src.getString();  // cache "2.5000"
    CAttrValue dst;
    dst.setQueued(true);
    dst.setHandler(nullptr);
    // The source has neither the queue nor the handler bit, so finding them afterwards shows that
    // dst kept its own. kHasText arrives with the value, before dst has converted anything.
    dst.assignValue(src);
    EXPECT_EQ(dst.type(), CAttrValue::kDouble);
    EXPECT_EQ(dst.bits(),
              CAttrValue::kQueued | CAttrValue::kHandlerLooked | CAttrValue::kHasDouble | CAttrValue::kHasText);
    EXPECT_EQ(utf8(dst.getString()), "2.5000");
}

TEST(AttrValue, OutOfRangeDoublesConvertWithoutOverflow) {
    CAttrValue v;
    v.setDouble(1e300);
    // A double outside the int range is clamped to the nearer end, so 1e300 gives INT32_MAX and
    // -1e12 gives INT32_MIN.
    EXPECT_EQ(v.getInt(), INT32_MAX);
    std::string t = utf8(v.getString());
    // Protects the subtraction below, which would wrap around for a text shorter than five
    // characters.
    ASSERT_GT(t.size(), 5u);
    EXPECT_EQ(t.substr(t.size() - 5), ".0000");
    v.setDouble(-1e12);
    EXPECT_EQ(v.getInt(), INT32_MIN);
    EXPECT_EQ(utf8(v.getString()), "-1000000000000.0000");
    v.setDouble(std::nan(""));
    // NaN counts as a successful conversion to 0; a failed one would return the default, -1.
    EXPECT_EQ(v.getInt(-1), 0);
}

TEST(AttrMap, OrderedByCodePointAndCopiedWithoutQueueState) {
    CAttrMap m;
    m.setText("b", "2");
    m.setText("a", "1");
    CString wide;
    wide.appendCode(0x3B1);  // alpha sorts after every 8-bit name
    m.setText(wide, "w");
    m.setText("Z", "z");
    std::vector<std::string> names;
    for (auto& n : m) names.push_back(utf8(n.key));
    // The names come out by code value, not in the order of insertion: Z is 0x5A, a is 0x61, b is
    // 0x62 and alpha is 0x3B1, written here as its two UTF-8 bytes.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "a", "b", "\xCE\xB1"}));

    // The name exists already, so nothing is added and the copy below still counts 4.
    m.findOrAdd("a")->setQueued(true);
    CAttrMap copy(m);
    EXPECT_EQ(copy.count(), 4);
    EXPECT_EQ(copy.find("a")->bits() & CAttrValue::kQueued, 0);
    EXPECT_EQ(copy.getInt("a"), 1);
}

// Typed reads by name: the value's conversion, else the default; a number
// that is not finite reads as the default too.
TEST(AttrMap, TypedReadsByName) {
    // The two bool columns tell a real false from a failed conversion: int 0 gives false under
    // both defaults, while text 1.5 gives back whichever default was passed. No row holds -5, so
    // reading -5.0 always means the default.
    struct Case {
        const char* what;
        void (*set)(CAttrMap& m);
        bool flag;        // with default false
        bool flagOrTrue;  // with default true
        double number;    // with default -5
    };
    const Case cases[] = {
        {"missing", [](CAttrMap&) {}, false, true, -5.0},
        {"int 3", [](CAttrMap& m) { m.setInt("v", 3); }, true, true, 3.0},
        {"int 0", [](CAttrMap& m) { m.setInt("v", 0); }, false, false, 0.0},
        {"text true", [](CAttrMap& m) { m.setText("v", "true"); }, true, true, -5.0},
        {"text false", [](CAttrMap& m) { m.setText("v", "false"); }, false, false, -5.0},
        {"text 1.5", [](CAttrMap& m) { m.setText("v", "1.5"); }, false, true, 1.5},
        {"string 1", [](CAttrMap& m) { m.setString("v", "1"); }, true, true, 1.0},
        {"text abc", [](CAttrMap& m) { m.setText("v", "abc"); }, false, true, -5.0},
        {"empty", [](CAttrMap& m) { m.setText("v", ""); }, false, false, 0.0},
        {"double 2.5", [](CAttrMap& m) { m.setDouble("v", 2.5); }, false, true, 2.5},
        {"double -0.25", [](CAttrMap& m) { m.setDouble("v", -0.25); }, false, true, -0.25},
        {"double nan", [](CAttrMap& m) { m.setDouble("v", std::nan("")); }, false, true, -5.0},
        {"double inf", [](CAttrMap& m) { m.setDouble("v", std::numeric_limits<double>::infinity()); }, false, true,
         -5.0},
        {"double -inf", [](CAttrMap& m) { m.setDouble("v", -std::numeric_limits<double>::infinity()); }, false, true,
         -5.0},
        {"pointer", [](CAttrMap& m) { m.setPointer("v", &m); }, false, true, -5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAttrMap m;
        c.set(m);
        EXPECT_EQ(m.getBool("v"), c.flag);
        EXPECT_EQ(m.getBool("v", true), c.flagOrTrue);
        EXPECT_EQ(m.getDouble("v", -5.0), c.number);
    }
    CAttrMap m;
    m.setInt("v", 7);
    EXPECT_EQ(m.getDouble("v"), 7.0);
    // With no default passed, a missing name reads as 0.
    EXPECT_EQ(m.getDouble("w"), 0.0);
}

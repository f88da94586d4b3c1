#include <gtest/gtest.h>

#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CLog.h"

using namespace qel;

namespace {

// Keeps each line as UTF-8, so that the string sizes count bytes.
struct CaptureConsole : CConsole {
    std::vector<std::string> lines;
    void clear() override { lines.clear(); }
    void addLine(const CString& text) override { lines.emplace_back(text.toUtf8().c8()); }
};

}  // namespace

TEST(ErrorTrace, MessageIdIsDroppedAndArgumentsFilled) {
    // The leading '@' word goes together with the blank after it, and %1 becomes "target".
    CErrorTrace* t = errorTraceAdd(
        nullptr, "Sources/Core/CObject.cpp", 12, CString::empty(),
        "@qelstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty.", "target");
    ASSERT_EQ(t->lines.count(), 2);
    EXPECT_TRUE(t->lines[0].equals("Object name attribute 'target' cannot be empty."));
    EXPECT_TRUE(t->lines[1].equals("Sources/Core/CObject.cpp( 12 )"));
    errorTraceFree(t);
}

TEST(ErrorTrace, MessageTemplates) {
    // Five arguments are given, the second empty, so "[%1][%2][%5]" becomes "[one][][five]". %6
    // and %7 have no argument and vanish, as do "%q" and a lone % at the end. An id with no blank
    // after it stays as the message.
    struct Case {
        const char* message;
        const char* expected;
    } cases[] = {
        {"@qelstr_NoBlank", "@qelstr_NoBlank"},
        {"100%% done", "100% done"},
        {"a%7b", "ab"},
        {"%6x", "x"},
        {"end%", "end"},
        {"[%1][%2][%5]", "[one][][five]"},
        {"%q", ""},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CErrorTrace* t = errorTraceAdd(nullptr, "f", 1, CString::empty(), c.message, "one", CString::empty(), "three",
                                       "four", "five");
        EXPECT_TRUE(t->lines[0].equals(c.expected)) << t->lines[0].c8();
        errorTraceFree(t);
    }
}

TEST(ErrorTrace, LevelsAppendLocations) {
    CErrorTrace* t = errorTraceAdd(nullptr, "a.cpp", 10, CString::empty(), "Failed.");
    // An empty message on an existing trace adds only a location, so two levels give three lines.
    t = errorTraceAdd(t, "b.cpp", -3, "plugin.meter", CString::empty());
    ASSERT_EQ(t->lines.count(), 3);
    EXPECT_TRUE(t->lines[0].equals("Failed."));
    EXPECT_TRUE(t->lines[1].equals("a.cpp( 10 )"));
    EXPECT_TRUE(t->lines[2].equals("b.cpp( -3 ) // plugin.meter"));
    errorTraceFree(t);

    // An empty message on a new trace keeps line 0 as an empty message slot.
    t = errorTraceAdd(nullptr, "c.cpp", 1, CString::empty(), CString::empty());
    ASSERT_EQ(t->lines.count(), 2);
    EXPECT_TRUE(t->lines[0].isEmpty());
    errorTraceFree(t);
}

TEST(ErrorTrace, MacrosRecordTheSourceRelativeToTheProject) {
    CErrorTrace* t = QEL_ERROR("Bad %1.", "thing");
    t = QEL_PASS_OBJ(t, CString("a.b"));
    EXPECT_EQ(QEL_PASS(static_cast<CErrorTrace*>(nullptr)), nullptr);
    ASSERT_EQ(t->lines.count(), 3);
    EXPECT_TRUE(t->lines[0].equals("Bad thing."));
    // The line number is left out of the comparison, so moving code in this file does not break
    // the test.
    EXPECT_EQ(t->lines[1].find(CString("tests/Core/CErrorTrace_test.cpp( ")), 0);
    EXPECT_GT(t->lines[2].find(CString(" ) // a.b")), 0);
    errorTraceFree(t);
}

TEST(ErrorTrace, Take) {
    // Old text must be cleared even when there is no trace.
    CString out("stale");
    EXPECT_FALSE(errorTraceTake(nullptr, out, true));
    EXPECT_TRUE(out.isEmpty());

    CErrorTrace* t = errorTraceAdd(nullptr, "x", 1, CString::empty(), "Message.");
    t = errorTraceAdd(t, "y", 2, "obj", CString::empty());
    EXPECT_TRUE(errorTraceTake(t, out, false));
    EXPECT_TRUE(out.equals("Message.\n"));

    t = errorTraceAdd(nullptr, "x", 1, CString::empty(), "Message.");
    EXPECT_TRUE(errorTraceTake(t, out, true));
    EXPECT_TRUE(out.equals("Message.\nx( 1 )\n"));

    t = errorTraceAdd(nullptr, "x", 1, CString::empty(), CString::empty());
    EXPECT_TRUE(errorTraceTake(t, out, false));
    EXPECT_TRUE(out.equals("\n"));
}

TEST(ErrorTrace, WideArgumentsWidenTheLine) {
    CString arg;
    arg.assignUtf8("\xE2\x89\x88");  // U+2248
    CErrorTrace* t = errorTraceAdd(nullptr, "x", 1, CString::empty(), "value %1", arg);
    EXPECT_TRUE(t->lines[0].isWide());
    // "value " fills indexes 0 to 5, so the argument's single character is at 6.
    EXPECT_EQ(t->lines[0].at(6), 0x2248u);
    EXPECT_FALSE(t->lines[1].isWide());
    // Narrowing keeps the low byte here: 0x2248 becomes 0x48, which is 'H'.
    EXPECT_TRUE(errorTraceJoin(t).toNarrow().equals("value H\nx( 1 )\n"));
    errorTraceFree(t);
}

TEST(ErrorTrace, PrintGoesThroughTheLogCutTo1023Bytes) {
    CaptureConsole console;
    logSetConsole(&console);
    CString longMsg;
    for (int i = 0; i < 1500; ++i) longMsg.appendChar(static_cast<char>('a' + i % 26));
    CErrorTrace* t = errorTraceAdd(nullptr, "x", 1, CString::empty(), longMsg);
    errorTracePrint(t);
    // The console lives on this test's stack, so the log must let go of it before a failed
    // assertion can return early.
    logSetConsole(nullptr);
    ASSERT_EQ(console.lines.size(), 2u);
    // The cut applies to each line: the 1500 characters shrink to 1023, while the location still
    // arrives whole.
    EXPECT_EQ(console.lines[0].size(), 1023u);
    EXPECT_EQ(console.lines[1], "x( 1 )");
    errorTraceFree(t);
}

TEST(ErrorTrace, PassEvaluatesItsArgumentOnce) {
    int calls = 0;
    auto failing = [&calls]() -> CErrorTrace* {
        ++calls;
        return QEL_ERROR("Failed.");
    };
    CErrorTrace* t = QEL_PASS(failing());
    EXPECT_EQ(calls, 1);
    t = QEL_PASS_OBJ(t, CString("x"));
    // The message plus one location each from QEL_ERROR, QEL_PASS and QEL_PASS_OBJ.
    ASSERT_EQ(t->lines.count(), 4);
    errorTraceFree(t);
}

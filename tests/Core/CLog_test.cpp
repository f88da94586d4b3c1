#include <gtest/gtest.h>

#include "Core/AppTestUtil.h"
#include "Core/CLog.h"

using namespace apptest;

namespace {

std::string fileText(const std::string& file) {
    std::vector<uint8_t> b = TempFolderTest::readBytes(file);
    return std::string(b.begin(), b.end());
}

class LogFileTest : public TempFolderTest {
protected:
    void TearDown() override {
        logSetPath(CString());
        TempFolderTest::TearDown();
    }
};

}  // namespace

TEST_F(LogFileTest, FirstLineTruncatesLaterLinesAppendAndClearStartsAgain) {
    const std::string file = dir + "tesk.log";
    writeBytes(file, bytesOf("old content\n"));
    logSetPath(str(file));
    logLine("one");
    logLine("two", false);
    logLine("three");
    EXPECT_EQ(fileText(file), "one\ntwothree\n");
    clearLog();
    logLine("four");
    EXPECT_EQ(fileText(file), "four\n");
}

TEST_F(LogFileTest, EmptyPathWritesNothing) {
    const std::string file = dir + "tesk.log";
    logSetPath(str(file));
    logLine("kept");
    logSetPath(CString());
    logLine("dropped");
    EXPECT_EQ(fileText(file), "kept\n");
    EXPECT_EQ(utf8(logGetPath()), "");
}

TEST_F(LogFileTest, UnwritablePathLosesTheLineOnly) {
    logSetPath(str(dir + "missing/folder/tesk.log"));
    logLine("lost");
    CLogCapture capture;
    logLine("still reaches the console");
    ASSERT_EQ(capture.lines.size(), 1u);
}

TEST(ConsoleWindow, KeepsTheLast250Lines) {
    CConsoleWindow console;
    for (int i = 1; i <= 251; ++i) console.addLine(CString::fromInt(i));
    CStringArray lines = console.getLines();
    ASSERT_EQ(lines.count(), CConsoleWindow::kMaxLines);
    EXPECT_EQ(utf8(lines[0]), "2");
    EXPECT_EQ(utf8(lines[249]), "251");
    console.clear();
    EXPECT_EQ(console.lineCount(), 0);
}

TEST(ConsoleWindow, ReceivesLogLinesWhileItsThreadRuns) {
    CConsoleWindow console;
    ASSERT_EQ(takeAll(console.runThread(false)), "");
    logSetConsole(&console);
    logLine("hello console");
    console.signal();
    logSetConsole(nullptr);
    console.stopThread();
    EXPECT_FALSE(console.isRunning());
    ASSERT_EQ(console.lineCount(), 1);
    EXPECT_EQ(utf8(console.getLines()[0]), "hello console");
    EXPECT_EQ(utf8(console.name()), "console");
}

TEST(ConsoleWindow, ClearLogClearsTheConsole) {
    CConsoleWindow console;
    logSetConsole(&console);
    logLine("a");
    clearLog();
    logSetConsole(nullptr);
    EXPECT_EQ(console.lineCount(), 0);
}

TEST(BenchCounters, FormatAndSilenceWithoutCalls) {
    CBenchCounter c;
    EXPECT_EQ(utf8(benchFormat(c, 3)), "");
    CLogCapture capture;
    benchPrint(c, 3);
    EXPECT_TRUE(capture.lines.empty());

    c.calls = 4;
    c.ticks = 7.0e6;  // 2 ms at 3.5 GHz
    c.peak = 2.5e6;
    benchPrint(c, 3);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0],
              "BENCH 3:    2.0 msec,       4 calls, 0.50000000 ms/call, 1750000 tk/call, peak 2500000 tk");
}

TEST(BenchCounters, TenCountersStartAtZero) {
    for (int i = 0; i < kBenchCounterCount; ++i) {
        ASSERT_NE(benchCounter(i), nullptr);
        EXPECT_EQ(benchCounter(i)->calls, 0u);
    }
    EXPECT_EQ(benchCounter(-1), nullptr);
    EXPECT_EQ(benchCounter(kBenchCounterCount), nullptr);
}

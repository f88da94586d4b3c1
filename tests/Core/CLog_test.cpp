/*
 * Tests the log's routes to a file and to the console, the console's line store and the benchmark
 * counters. A plain log is rewritten by its first line, while a rotating log appends stamped lines
 * and moves a full file aside. The log's path and console are shared by the whole process, so
 * tests must undo what they set. A capture object collects the console lines for as long as it
 * lives, and environment scopes steer where the application's log goes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Core/AppTestUtil.h"
#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "support/EnvScope.h"

using namespace apptest;

namespace {

std::string fileText(const std::string& file) {
    std::vector<uint8_t> b = TempFolderTest::readBytes(file);
    return std::string(b.begin(), b.end());
}

// Switches the file log off before the base class tears down, so no later line is sent to a path
// in this test's folder.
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
    // Setting the path does not yet empty the file; the first line written does, and "old content"
    // goes.
    logSetPath(str(file));
    logLine("one");
    // With false no line end is added, so "three" continues on the same line.
    logLine("two", false);
    logLine("three");
    EXPECT_EQ(fileText(file), "one\ntwothree\n");
    // After this the next line truncates again, as the first one did.
    clearLog();
    logLine("four");
    EXPECT_EQ(fileText(file), "four\n");
}

TEST_F(LogFileTest, EmptyPathWritesNothing) {
    const std::string file = dir + "tesk.log";
    logSetPath(str(file));
    logLine("kept");
    // An empty path turns file logging off and leaves the earlier file as it was.
    logSetPath(CString());
    logLine("dropped");
    EXPECT_EQ(fileText(file), "kept\n");
    EXPECT_EQ(utf8(logGetPath()), "");
}

TEST_F(LogFileTest, UnwritablePathLosesTheLineOnly) {
    // The parent folders do not exist, so the file cannot be opened.
    logSetPath(str(dir + "missing/folder/tesk.log"));
    logLine("lost");
    // Starts after "lost", so exactly one line is expected in it.
    CLogCapture capture;
    logLine("still reaches the console");
    ASSERT_EQ(capture.lines.size(), 1u);
}

namespace {

std::vector<std::string> fileLines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(fileText(file));
    // The line end that closes the file adds no empty entry, while an unfinished last line still
    // counts.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// "YYYY-MM-DD HH:MM:SS.mmm " and the text.
bool isStamped(const std::string& line, const std::string& text) {
    // Static, so the pattern is compiled once. The only group is the text after the 24 characters
    // of the stamp.
    static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} (.*)$");
    std::smatch m;
    return std::regex_match(line, m, stamp) && m[1] == text;
}

}  // namespace

TEST_F(LogFileTest, RotatingLogAppendsStampedLinesAcrossSetUps) {
    const std::string file = dir + "app.log";
    writeBytes(file, bytesOf("earlier session\n"));
    logSetRotatingPath(str(file), 4096);
    logLine("one");
    // The two halves form one line with one stamp at its start; a stamp before the second half
    // would fail the comparison below.
    logLine("two ", false);
    logLine("halves");
    // A second set-up (a new process) keeps what is there.
    logSetRotatingPath(str(file), 4096);
    logLine("three");
    const std::vector<std::string> lines = fileLines(file);
    ASSERT_EQ(lines.size(), 4u) << fileText(file);
    EXPECT_EQ(lines[0], "earlier session");
    EXPECT_TRUE(isStamped(lines[1], "one")) << lines[1];
    EXPECT_TRUE(isStamped(lines[2], "two halves")) << lines[2];
    EXPECT_TRUE(isStamped(lines[3], "three")) << lines[3];
}

TEST_F(LogFileTest, RotationKeepsTheBoundAndOneOldFile) {
    const std::string file = dir + "app.log";
    // A line takes 24 bytes of stamp, one or two digits, a space, 60 letters and a line end: 87 or
    // 88 bytes. At most 11 fit into 1000 bytes, so 100 lines force several rotations.
    const int64_t bound = 1000;
    logSetRotatingPath(str(file), bound);
    const std::string filler(60, 'x');
    int64_t largest = 0;
    for (int i = 0; i < 100; ++i) {
        logLine((std::to_string(i) + " " + filler).c_str());
        // Measured after every line, since a file that had grown too large would be hidden by the
        // next rotation.
        largest = std::max<int64_t>(largest, int64_t(fileText(file).size()));
    }
    EXPECT_LE(largest, bound);
    const std::vector<std::string> current = fileLines(file);
    const std::vector<std::string> old = fileLines(file + ".1");
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(old.empty());
    EXPECT_LE(int64_t(fileText(file + ".1").size()), bound);
    EXPECT_FALSE(fs::exists(file + ".2"));
    // The newest line ends the file; the old file ends where it begins.
    EXPECT_TRUE(isStamped(current.back(), "99 " + filler)) << current.back();
    const int firstCurrent = std::stoi(current.front().substr(24));
    EXPECT_TRUE(isStamped(old.back(), std::to_string(firstCurrent - 1) + " " + filler)) << old.back();
    // A line cut to the longest line still fits.
    const std::string huge(3 * kLogMaxLineBytes, 'y');
    logLine(huge.c_str());
    const std::vector<std::string> after = fileLines(file);
    ASSERT_FALSE(after.empty());
    // The limit includes the stamp and the line end, which getline removed; hence the + 1.
    EXPECT_EQ(after.back().size() + 1, size_t(kLogMaxLineBytes));
}

TEST_F(LogFileTest, ConcurrentWritersDoNotTearLines) {
    const std::string file = dir + "app.log";
    // The threads write 62800 bytes in all: 200 lines each of 68, 75, 82 and 89 bytes. The bound
    // has to be larger, or a rotation would move lines away and the count would fail.
    logSetRotatingPath(str(file), kLogMaxBytes);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread has its own letter and length (40, 47, 54 or 61), so a line mixed from
            // two threads cannot match.
            const std::string body(40 + t * 7, char('a' + t));
            for (int i = 0; i < kLines; ++i) logLine(("T" + std::to_string(t) + " " + body).c_str());
        });
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = fileLines(file);
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    int perThread[kThreads] = {};
    for (const std::string& l : lines) {
        // The stamp fills indexes 0 to 23, 'T' is at 24 and the thread's digit at 25, so shorter
        // lines must be stopped here.
        ASSERT_GE(l.size(), 26u) << l;
        const int t = l[25] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << l;
        EXPECT_TRUE(isStamped(l, "T" + std::to_string(t) + " " + std::string(40 + t * 7, char('a' + t)))) << l;
        ++perThread[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLines);
}

TEST_F(LogFileTest, AudioThreadLinesReachTheConsoleOnlyAndAreCounted) {
    const std::string file = dir + "app.log";
    logSetRotatingPath(str(file), kLogMaxBytes);
    CLogCapture capture;
    {
        CLogAudioScope audio;
        {
            // The end of the inner scope must not end the outer one: "again" below is still kept
            // from the file.
            CLogAudioScope nested;
            logLine("from the audio thread");
        }
        logLine("again");
        EXPECT_FALSE(fs::exists(file));
    }
    // The first line outside the scopes also writes the count of those held back, ahead of itself:
    // 2, then "main".
    logLine("main");
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"from the audio thread", "again", "main"}));
    const std::vector<std::string> lines = fileLines(file);
    ASSERT_EQ(lines.size(), 2u) << fileText(file);
    EXPECT_TRUE(isStamped(lines[0], "2 log lines of the audio thread not written")) << lines[0];
    EXPECT_TRUE(isStamped(lines[1], "main")) << lines[1];
}

// Trace lines always reach the console; the file only with a developer's
// log or, in the application's log, when the environment asks for them.
TEST_F(LogFileTest, TracesReachTheFileOnlyWhenAskedFor) {
    // Keeps the application's log inside the test folder and away from the user's real state
    // folder.
    qeltest::CEnvScope state("XDG_STATE_HOME", (dir + "state").c_str());
    struct Case {
        // More than a label: its beginning decides below which kind of log is started.
        const char* how;
        const char* env;  // null: unset
        bool written;
    } cases[] = {
        {"app log", nullptr, false},
        {"app log, variable 0", "0", false},
        {"app log, variable 1", "1", true},
        {"developer's log", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Set before the log is started, so the value is in place whether it is looked up then or
        // at the trace itself.
        qeltest::CEnvScope env(kLogTraceEnv, c.env);
        std::string file = dir + "developer.log";
        // True when the text begins with "app log", as rfind may match only at position 0.
        if (std::string(c.how).rfind("app log", 0) == 0) {
            file = utf8(logStartAppLog());
            ASSERT_FALSE(file.empty());
            // The three application cases share one file, and that log appends; lines left from
            // the case before would spoil the count.
            fs::remove(file);
        } else {
            logSetPath(str(file));
        }
        CLogCapture capture;
        logLine("error line");
        logTrace("trace line");
        EXPECT_EQ(capture.lines, (std::vector<std::string>{"error line", "trace line"}));
        EXPECT_EQ(fileLines(file).size(), c.written ? 2u : 1u) << fileText(file);
    }
}

TEST_F(LogFileTest, AppLogGoesToTheStateFolderElseTheCache) {
    const std::string product = utf8(appMakerName()) + "/" + utf8(appCategoryName()) + "/" + utf8(appProductName()) +
                                "/" + utf8(appProductName()) + ".log";
    // No folder can be created below a plain file, whatever the user's rights, so this name makes
    // a location fail reliably.
    writeBytes(dir + "blocked", bytesOf("a file where a folder should be"));
    struct Case {
        // A null expected value means that neither location works, and then the path must be
        // empty.
        const char *state, *cache, *expected;
    } cases[] = {
        {"state", "cache", "state/"},
        {"blocked", "cache", "cache/"},
        {"blocked", "blocked", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.cache);
        qeltest::CEnvScope state("XDG_STATE_HOME", (dir + c.state).c_str());
        qeltest::CEnvScope cache("XDG_CACHE_HOME", (dir + c.cache).c_str());
        const std::string path = utf8(logStartAppLog());
        EXPECT_EQ(utf8(logGetPath()), path);
        if (!c.expected) {
            EXPECT_EQ(path, "");
            continue;
        }
        EXPECT_EQ(path, dir + c.expected + product);
        logLine("started");
        const std::vector<std::string> lines = fileLines(path);
        // The two working cases use different folders, so each finds only its own line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(isStamped(lines[0], "started")) << lines[0];
    }
}

TEST(ConsoleWindow, KeepsTheLast250Lines) {
    CConsoleWindow console;
    // One line more than the limit of 250: "1" is dropped, "2" becomes the first and "251" the
    // last.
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
    // The log is detached before the thread stops and the console is destroyed, so it keeps no
    // pointer to it. The lines are checked only after the thread has ended.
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
    // Detached while the console still exists, as the shared pointer would outlive this local
    // object.
    logSetConsole(nullptr);
    EXPECT_EQ(console.lineCount(), 0);
}

TEST(BenchCounters, FormatAndSilenceWithoutCalls) {
    CBenchCounter c;
    // Without calls there is no average to work out: the text is empty, and benchPrint logs
    // nothing at all.
    EXPECT_EQ(utf8(benchFormat(c, 3)), "");
    CLogCapture capture;
    benchPrint(c, 3);
    EXPECT_TRUE(capture.lines.empty());

    c.calls = 4;
    c.ticks = 7.0e6;  // 2 ms at 3.5 GHz
    c.peak = 2.5e6;
    benchPrint(c, 3);
    ASSERT_EQ(capture.lines.size(), 1u);
    // 2.0 ms over 4 calls gives 0.5 ms per call, and 7000000 ticks over 4 calls gives 1750000.
    EXPECT_EQ(capture.lines[0],
              "BENCH 3:    2.0 msec,       4 calls, 0.50000000 ms/call, 1750000 tk/call, peak 2500000 tk");
}

TEST(BenchCounters, TenCountersStartAtZero) {
    for (int i = 0; i < kBenchCounterCount; ++i) {
        ASSERT_NE(benchCounter(i), nullptr);
        // Holds only as long as nothing run earlier in this process has counted a call.
        EXPECT_EQ(benchCounter(i)->calls, 0u);
    }
    // Valid indexes run from 0 to one below the count; the nearest values outside give null.
    EXPECT_EQ(benchCounter(-1), nullptr);
    EXPECT_EQ(benchCounter(kBenchCounterCount), nullptr);
}

// The one text output channel: lines go to the active console, when set, and
// to the log file, when a log path is set (empty by default: logging off).
// Any thread; writers of the file are serialised by the log mutex. The file is
// a stream of our own: the process's standard error is never redirected.
// Threads inside a CLogAudioScope never touch the file.
#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CThread.h"

namespace qel {

class CConsole : public CCheckedObject {
public:
    virtual void clear() = 0;
    virtual void addLine(const CString& text) = 0;
};

// A console that keeps the last kMaxLines lines, with a thread ("console")
// that a window can drive. Any thread.
class CConsoleWindow : public CConsole, public CThread {
public:
    static constexpr int32_t kMaxLines = 250;

    CConsoleWindow();
    ~CConsoleWindow() override;

    void clear() override;
    // Appends the line and drops the oldest beyond kMaxLines.
    void addLine(const CString& text) override;
    // Takes and releases the console's mutex once per signal until told to quit.
    [[nodiscard]] CErrorTrace* run() override;

    int32_t lineCount();
    // A copy of the kept lines, oldest first.
    CStringArray getLines();

private:
    std::recursive_mutex m_linesMutex;
    CStringArray m_lines;
};

// Writes one line: to the console, then (when a log path is set) to the file;
// the first file line of a process, or after clearLog, truncates the file.
void logLine(const char* text, bool lineFeed = true);
// A trace line: to the console as logLine, to the file only while traces
// are asked for (a developer's log, or logSetTraces).
void logTrace(const char* text);
// Whether trace lines reach the application's log; logSetPath turns them on,
// logSetRotatingPath off.
void logSetTraces(bool on);
bool logTracesOn();
// The environment variable that asks for traces in the application's log.
constexpr const char* kLogTraceEnv = "TESK_LOG_TRACE";
// Clears the console and starts a new log file with the next line.
void clearLog();
// The console that receives every line (null: none). The caller keeps it alive.
void logSetConsole(CConsole* console);
// Log file path; empty switches file logging off.
void logSetPath(const CString& path);
CString logGetPath();
// True while a developer's log is set with logSetPath (not the application's
// rotating log): errors then show their location lines too.
bool logIsDebug();

// The size bound of the application's log.
constexpr int64_t kLogMaxBytes = 1 << 20;
// Bytes of one line at most (time stamp and line feed included); longer
// lines are cut.
constexpr int32_t kLogMaxLineBytes = 4096;
// A log kept across processes (empty: off): every line is appended after a
// local time stamp, with one write, so that lines of concurrent writers do
// not tear. A line that would take the file past maxBytes first renames it to
// path + ".1", replacing the older one, and starts a new file.
void logSetRotatingPath(const CString& path, int64_t maxBytes);
// Sets up the application's log in the user's state folder (the cache folder
// when that cannot be made) under the settings stores' folder names; no log
// when neither can be made. Traces go there when kLogTraceEnv is set and not
// "0". Returns the path, or empty.
CString logStartAppLog();

// The calling thread is the audio thread while one is alive (they nest): its
// lines reach the console but never the file, which instead notes how many
// lines it missed with the next line written.
class CLogAudioScope {
public:
    CLogAudioScope();
    ~CLogAudioScope();
    CLogAudioScope(const CLogAudioScope&) = delete;
    CLogAudioScope& operator=(const CLogAudioScope&) = delete;
};

// Work that a steady audio block should not do: graph rebuilds, filter
// coefficient computations, buffer clears, and waits for a spin lock that
// another thread holds (noteSpinWait, CSpinLock.h). Counted per thread while
// a CLogAudioScope is open; tests read the calling thread's counts.
enum class CAudioWork : int32_t { kRebuild = 0, kCoefficients, kClear, kSpinWait, kCount };
void noteAudioWork(CAudioWork kind);
int64_t audioWorkCount(CAudioWork kind);

// Profiling counters: kBenchCounterCount records, all zero at load. At unload
// those with calls print themselves, from the last number down to 0.
struct CBenchCounter {
    uint64_t calls = 0;
    double ticks = 0.0;  // summed processor ticks
    double peak = 0.0;   // largest ticks of one call
};
constexpr int32_t kBenchCounterCount = 10;
// Counter 0..kBenchCounterCount - 1 (null outside).
CBenchCounter* benchCounter(int32_t index);
// "BENCH %i: %6.1f msec, ..." through the log at a fixed clock of 3.5 GHz;
// nothing for a counter without calls.
void benchPrint(const CBenchCounter& counter, int32_t index);
// The line benchPrint writes (empty without calls).
CString benchFormat(const CBenchCounter& counter, int32_t index);

}  // namespace qel

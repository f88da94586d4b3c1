// The one text output channel: lines go to the active console, when set, and
// to the log file, when a log path is set (empty by default: logging off).
// Any thread; writers of the file are serialised by the log mutex. The file is
// a stream of our own: the process's standard error is never redirected.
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
// Clears the console and starts a new log file with the next line.
void clearLog();
// The console that receives every line (null: none). The caller keeps it alive.
void logSetConsole(CConsole* console);
// Log file path; empty switches file logging off.
void logSetPath(const CString& path);
CString logGetPath();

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

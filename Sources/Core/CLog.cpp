/*
 * Sends each text line to the active console and then, when a path is set, to the log file. Two
 * file modes share one state: a plain file held open and flushed after each line, and a rotating
 * one that is opened, appended to and closed for each line; maxBytes chooses between them. Atomics
 * let a line without a log, or one from an audio thread, return before the mutex is taken. Bench
 * counters print through the same channel at unload.
 */
#include "Core/CLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/CApplication.h"
#include "Core/CSystem.h"
#include "platform/System.h"

namespace qel {

namespace {

// The mutex guards the path, the stream, the mode and both line buffers. The atomic members are
// read without it.
struct CLogState {
    std::recursive_mutex mutex;
    std::atomic<CConsole*> console{nullptr};
    // Mirrors !path.isEmpty(), so that a line without a log costs no lock.
    std::atomic<bool> hasPath{false};
    std::atomic<bool> traces{false};
    CString path;
    std::FILE* file = nullptr;
    bool truncatePending = true;
    // Rotating mode when above 0.
    int64_t maxBytes = 0;
    // False after text written without a line feed, so that its continuation gets no second time
    // stamp.
    bool atLineStart = true;
    // Lines the audio thread did not write.
    std::atomic<int64_t> missed{0};
    char line[kLogMaxLineBytes];
    char buffer[kLogMaxLineBytes];

    ~CLogState() {
        if (file) std::fclose(file);
    }
};

// Built at first use, so logging also works from the constructors of other static objects.
CLogState& state() {
    static CLogState s;
    return s;
}

// Static TLS: a new thread's first touch allocates nothing, also in a loaded module.
[[gnu::tls_model("initial-exec")]] thread_local int32_t tAudioDepth = 0;
[[gnu::tls_model("initial-exec")]] thread_local int64_t tAudioWork[int32_t(CAudioWork::kCount)] = {};

// Appends `text` to the line being built at `used`, cut to the buffer.
size_t appendCut(char* line, size_t used, const char* text) {
    // With 4096 bytes and 20 used, room is 4096 - 1 - 20 = 4075. So `used` stops at 4095 at most
    // and the line feed still fits.
    const size_t room = kLogMaxLineBytes - 1 - used;  // the last byte is kept for "\n"
    const size_t n = std::min(std::strlen(text), room);
    std::memcpy(line + used, text, n);
    return used + n;
}

// One write of `size` bytes to the end of the file, rotating it first when it
// would grow past the bound. Under the log mutex.
void appendRotating(CLogState& s, const char* bytes, size_t size) {
    const CString path = s.path;
    int64_t current = 0;
    // An empty file is not rotated, so a line longer than maxBytes is still written. With a bound
    // of 1048576, a file of 1048500 bytes and a line of 100 give 1048600, which renames the file
    // first.
    if (CSystem::getFileSize(path, current) && current > 0 && current + int64_t(size) > s.maxBytes)
        CSystem::renameFile(path, path.concat(".1"));
    // Opened anew for each line, so the text goes to whatever file is at the path now, also after
    // another process has renamed the old one.
    std::FILE* f = std::fopen(path.toUtf8().c8(), "ab");
    if (!f) return;
    // The whole line in the stream's buffer, so that it leaves in one write.
    std::setvbuf(f, s.buffer, _IOFBF, sizeof s.buffer);
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

void writeRotatingLocked(CLogState& s, const char* text, bool lineFeed) {
    size_t used = 0;
    if (s.atLineStart) {
        // Reads and zeroes the count in one step: a line missed in the meantime is counted for the
        // next note, not lost.
        const int64_t missed = s.missed.exchange(0, std::memory_order_relaxed);
        if (missed > 0) {
            char stamp[64] = "";
            platform::localTimeText(stamp, sizeof stamp);
            char note[160];
            const int n = std::snprintf(note, sizeof note, "%s %lld log lines of the audio thread not written\n", stamp,
                                        static_cast<long long>(missed));
            // snprintf returns the length it wanted to write, which may exceed the buffer; the
            // clamp keeps to the bytes that are there.
            if (n > 0) appendRotating(s, note, std::min(size_t(n), sizeof note - 1));
        }
        char stamp[64] = "";
        if (platform::localTimeText(stamp, sizeof stamp)) {
            used = appendCut(s.line, used, stamp);
            used = appendCut(s.line, used, " ");
        }
    }
    used = appendCut(s.line, used, text);
    if (lineFeed) s.line[used++] = '\n';
    s.atLineStart = lineFeed;
    if (used > 0) appendRotating(s, s.line, used);
}

struct CBenchCounters {
    CBenchCounter counters[kBenchCounterCount];
    ~CBenchCounters() {
        for (int32_t i = kBenchCounterCount - 1; i >= 0; --i) benchPrint(counters[i], i);
    }
};

CBenchCounters& benchCounters() {
    // The log outlives the counters, which print through it at unload.
    state();
    static CBenchCounters c;
    return c;
}

}  // namespace

namespace {

// The console comes first, before the file tests, so it also gets the lines that the file skips.
void writeLine(const char* text, bool lineFeed, bool toFile) {
    CLogState& s = state();
    if (CConsole* c = s.console.load(std::memory_order_acquire)) c->addLine(CString(text));
    if (!toFile || !s.hasPath.load(std::memory_order_acquire)) return;
    if (tAudioDepth > 0) {
        // Counted at the line feed, so a line written in several pieces counts once.
        if (lineFeed) s.missed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // hasPath was read without the lock; the path may have been emptied since.
    if (s.path.isEmpty()) return;
    if (s.maxBytes > 0) {
        writeRotatingLocked(s, text, lineFeed);
        return;
    }
    // The first line after setPath or clearLog opens with "wb" and empties the file. If that open
    // fails, the flag is cleared all the same, and the next line tries again with "ab".
    if (!s.file || s.truncatePending) {
        if (s.file) std::fclose(s.file);
        s.file = std::fopen(s.path.toUtf8().c8(), s.truncatePending ? "wb" : "ab");
        s.truncatePending = false;
        if (!s.file) return;
    }
    std::fputs(text, s.file);
    if (lineFeed) std::fputc('\n', s.file);
    // Flushed per line, so the text has left the process even if it crashes next.
    std::fflush(s.file);
}

}  // namespace

void logLine(const char* text, bool lineFeed) { writeLine(text, lineFeed, true); }

void logTrace(const char* text) { writeLine(text, true, logTracesOn()); }

void logSetTraces(bool on) { state().traces.store(on, std::memory_order_release); }

bool logTracesOn() { return state().traces.load(std::memory_order_acquire); }

void clearLog() {
    CLogState& s = state();
    if (CConsole* c = s.console.load(std::memory_order_acquire)) c->clear();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.truncatePending = true;
}

void logSetConsole(CConsole* console) { state().console.store(console, std::memory_order_release); }

namespace {

// Switches path and mode as one step under the mutex. The old stream is closed here, the new one
// is opened by the next line. hasPath is stored last, after the state it announces.
void setPath(const CString& path, int64_t maxBytes) {
    CLogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.path = path;
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.truncatePending = true;
    s.maxBytes = maxBytes;
    s.atLineStart = true;
    s.missed.store(0, std::memory_order_relaxed);
    s.hasPath.store(!path.isEmpty(), std::memory_order_release);
}

}  // namespace

void logSetPath(const CString& path) {
    setPath(path, 0);
    logSetTraces(true);
}

void logSetRotatingPath(const CString& path, int64_t maxBytes) {
    // At least 1, because 0 would select the plain, truncating mode.
    setPath(path, std::max<int64_t>(maxBytes, 1));
    logSetTraces(false);
}

// The first base folder under which the log folder can be made wins. Names A, B and C give the
// relative folder "A/B/C/" and the file "A/B/C/C.log" below the base.
CString logStartAppLog() {
    CString relative;
    for (const CString* part : {&appMakerName(), &appCategoryName(), &appProductName()}) {
        relative.append(*part);
        relative.appendChar('/');
    }
    for (const CString& base : {CSystem::getUserStateFolder(), CSystem::getUserCacheFolder()}) {
        if (base.isEmpty()) continue;
        const CString folder = base.concat(relative);
        if (!CSystem::makeFolders(folder)) continue;
        const CString path = folder.concat(appProductName()).concat(".log");
        logSetRotatingPath(path, kLogMaxBytes);
        const char* traces = std::getenv(kLogTraceEnv);
        // Must follow logSetRotatingPath, which turns traces off. Unset, empty and "0" leave them
        // off; any other text turns them on.
        logSetTraces(traces && *traces && std::strcmp(traces, "0") != 0);
        return path;
    }
    logSetPath(CString());
    return CString();
}

CLogAudioScope::CLogAudioScope() { ++tAudioDepth; }

CLogAudioScope::~CLogAudioScope() { --tAudioDepth; }

void noteAudioWork(CAudioWork kind) {
    // Touches thread-local memory alone, so the audio thread can count without a lock.
    if (tAudioDepth > 0) ++tAudioWork[int32_t(kind)];
}

int64_t audioWorkCount(CAudioWork kind) { return tAudioWork[int32_t(kind)]; }

void noteSpinWait() {
    if (tAudioDepth > 0) ++tAudioWork[int32_t(CAudioWork::kSpinWait)];
}

bool logIsDebug() {
    CLogState& s = state();
    // Spares the lock when no log is set; the path is tested again under it.
    if (!s.hasPath.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return !s.path.isEmpty() && s.maxBytes == 0;
}

CString logGetPath() {
    CLogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.path;
}

// ---------------------------------------------------------------------------
// Console window

CConsoleWindow::CConsoleWindow() : CThread("console") {}

// Stops the thread while m_linesMutex still exists, because run locks it.
CConsoleWindow::~CConsoleWindow() { stopThread(); }

void CConsoleWindow::clear() {
    std::lock_guard<std::recursive_mutex> lock(m_linesMutex);
    m_lines.clear();
}

void CConsoleWindow::addLine(const CString& text) {
    std::lock_guard<std::recursive_mutex> lock(m_linesMutex);
    m_lines.add(text);
    if (m_lines.count() > kMaxLines) m_lines.removeAt(0);
}

CErrorTrace* CConsoleWindow::run() {
    { std::lock_guard<std::recursive_mutex> lock(m_linesMutex); }
    while (waitSignal()) {
    }
    return nullptr;
}

int32_t CConsoleWindow::lineCount() {
    std::lock_guard<std::recursive_mutex> lock(m_linesMutex);
    return m_lines.count();
}

CStringArray CConsoleWindow::getLines() {
    std::lock_guard<std::recursive_mutex> lock(m_linesMutex);
    return m_lines;
}

// ---------------------------------------------------------------------------
// Bench counters

CBenchCounter* benchCounter(int32_t index) {
    // The first valid index builds the counters, which also registers their printing at unload.
    if (index < 0 || index >= kBenchCounterCount) return nullptr;
    return &benchCounters().counters[index];
}

CString benchFormat(const CBenchCounter& counter, int32_t index) {
    // Also keeps the divisions by `calls` below away from zero.
    if (counter.calls == 0) return CString();
    const double calls = static_cast<double>(counter.calls);
    // 7,000,000 ticks give 2 ms; spread over 4 calls that is 0.5 ms and 1,750,000 ticks per call.
    const double ms = counter.ticks / 3.5e9 * 1000.0;
    char buf[1024];
    std::snprintf(buf, sizeof buf, "BENCH %i: %6.1f msec, %7.0f calls, %.8f ms/call, %4.0f tk/call, peak %4.0f tk",
                  static_cast<int>(index), ms, calls, ms / calls, counter.ticks / calls, counter.peak);
    return CString(buf);
}

void benchPrint(const CBenchCounter& counter, int32_t index) {
    if (counter.calls == 0) return;
    logLine(benchFormat(counter, index).c8());
}

}  // namespace qel

#include "Core/CLog.h"

#include <atomic>
#include <cstdio>

namespace qel {

namespace {

struct CLogState {
    std::recursive_mutex mutex;
    std::atomic<CConsole*> console{nullptr};
    // Mirrors !path.isEmpty(), so that a line without a log costs no lock.
    std::atomic<bool> hasPath{false};
    CString path;
    std::FILE* file = nullptr;
    bool truncatePending = true;

    ~CLogState() {
        if (file) std::fclose(file);
    }
};

CLogState& state() {
    static CLogState s;
    return s;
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

void logLine(const char* text, bool lineFeed) {
    CLogState& s = state();
    if (CConsole* c = s.console.load(std::memory_order_acquire)) c->addLine(CString(text));
    if (!s.hasPath.load(std::memory_order_acquire)) return;
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.path.isEmpty()) return;
    if (!s.file || s.truncatePending) {
        if (s.file) std::fclose(s.file);
        s.file = std::fopen(s.path.toUtf8().c8(), s.truncatePending ? "wb" : "ab");
        s.truncatePending = false;
        if (!s.file) return;
    }
    std::fputs(text, s.file);
    if (lineFeed) std::fputc('\n', s.file);
    std::fflush(s.file);
}

void clearLog() {
    CLogState& s = state();
    if (CConsole* c = s.console.load(std::memory_order_acquire)) c->clear();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.truncatePending = true;
}

void logSetConsole(CConsole* console) { state().console.store(console, std::memory_order_release); }

void logSetPath(const CString& path) {
    CLogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.path = path;
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.truncatePending = true;
    s.hasPath.store(!path.isEmpty(), std::memory_order_release);
}

CString logGetPath() {
    CLogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.path;
}

// ---------------------------------------------------------------------------
// Console window

CConsoleWindow::CConsoleWindow() : CThread("console") {}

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
    if (index < 0 || index >= kBenchCounterCount) return nullptr;
    return &benchCounters().counters[index];
}

CString benchFormat(const CBenchCounter& counter, int32_t index) {
    if (counter.calls == 0) return CString();
    const double calls = static_cast<double>(counter.calls);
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

#include "Core/CLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qel {

namespace {

struct CLogState {
    std::recursive_mutex mutex;
    std::atomic<CConsole*> console{nullptr};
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

}  // namespace

void logLine(const char* text, bool lineFeed) {
    CLogState& s = state();
    if (CConsole* c = s.console.load(std::memory_order_acquire)) c->addLine(CString(text));
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.path.isEmpty()) return;
    if (!s.file || s.truncatePending) {
        if (s.file) std::fclose(s.file);
        // Our own stream: the host's standard error is left alone.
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
}

CString logGetPath() {
    CLogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.path;
}

}  // namespace qel

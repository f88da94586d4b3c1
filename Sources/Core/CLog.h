// The one text output channel: lines go to the active console, when set, and
// to the log file, when a log path is set (empty by default: logging off).
// Any thread; writers are serialised by the log mutex.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace qel {

class CConsole : public CCheckedObject {
public:
    virtual void clear() = 0;
    virtual void addLine(const CString& text) = 0;
};

void logLine(const char* text, bool lineFeed = true);
// Starts a new log file with the next line.
void clearLog();
// The console that receives every line (null: none). The caller keeps it alive.
void logSetConsole(CConsole* console);
// Log file path; empty switches file logging off.
void logSetPath(const CString& path);
CString logGetPath();

}  // namespace qel

// Failures travel as values: an operation that can fail returns a CErrorTrace
// pointer, null on success. Line 0 is the message; every further line is the
// location of one level that passed the trace on, innermost first.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace qel {

struct CErrorTrace {
    CStringArray lines;
};

// Appends the message (when not empty; a leading "@id " is dropped and
// "%1".."%5" are filled from the arguments) and one location line
// "<source>( <line> )" or "<source>( <line> ) // <object>". A null trace
// starts a new one. Never fails.
[[nodiscard]] CErrorTrace* errorTraceAdd(CErrorTrace* trace, const CString& source, int32_t line,
                                         const CString& objectName, const CString& message,
                                         const CString& a1 = CString::empty(), const CString& a2 = CString::empty(),
                                         const CString& a3 = CString::empty(), const CString& a4 = CString::empty(),
                                         const CString& a5 = CString::empty());

// Writes every line through the log; the trace stays the caller's.
void errorTracePrint(const CErrorTrace* trace);
// Writes every line through the log and frees the trace; null does nothing.
void errorTracePrintFree(CErrorTrace* trace);
// Clears `out`, fills it (all lines or the message, each followed by "\n"),
// frees the trace. False for a null trace.
bool errorTraceTake(CErrorTrace* trace, CString& out, bool allLines);
void errorTraceFree(CErrorTrace* trace);
// A newline, then each line as UTF-8, on standard output.
void errorTraceConsole(const CErrorTrace* trace);
// The lines joined, each followed by a newline.
CString errorTraceJoin(const CErrorTrace* trace);

// Appends a location to a non-null trace; null stays null.
[[nodiscard]] inline CErrorTrace* errorTracePass(CErrorTrace* trace, const char* source, int32_t line,
                                                 const CString& objectName) {
    return trace ? errorTraceAdd(trace, source, line, objectName, CString::empty()) : nullptr;
}

}  // namespace qel

// A new trace with a message, located at the calling line.
#define QEL_ERROR(message, ...) \
    ::qel::errorTraceAdd(nullptr, __FILE__, __LINE__, ::qel::CString::empty(), message, ##__VA_ARGS__)
// Passes a trace on with the calling line's location (no-op for null).
#define QEL_PASS(trace) ::qel::errorTracePass((trace), __FILE__, __LINE__, ::qel::CString::empty())
// The same, naming the object on whose behalf the caller acts.
#define QEL_PASS_OBJ(trace, objectName) ::qel::errorTracePass((trace), __FILE__, __LINE__, (objectName))
// A new trace located at the calling line, naming the object that reports it.
#define QEL_ERROR_OBJ(objectName, message, ...) \
    ::qel::errorTraceAdd(nullptr, __FILE__, __LINE__, (objectName), message, ##__VA_ARGS__)

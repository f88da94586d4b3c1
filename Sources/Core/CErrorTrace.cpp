#include "Core/CErrorTrace.h"

#include <cstdio>

#include "Core/CCheckedObject.h"
#include "Core/CLog.h"

namespace qel {

CErrorTrace* errorTraceAdd(CErrorTrace* trace, const CString& source, int32_t line, const CString& objectName,
                           const CString& message, const CString& a1, const CString& a2, const CString& a3,
                           const CString& a4, const CString& a5) {
    if (!trace) trace = poolNew<CErrorTrace>();

    if (!message.isEmpty()) {
        CString text;
        // A message such as "@some_id Unable to open" is stored as "Unable to open". Without a
        // blank there is nothing to split at, so the whole text stays, "@" included.
        if (message.at(0) == '@') {
            int32_t blank = message.findChar(' ');
            text = blank >= 0 ? message.substring(blank + 1) : message;
        } else {
            text = message;
        }
        CStringArray args;
        args.add(a1);
        args.add(a2);
        args.add(a3);
        args.add(a4);
        args.add(a5);
        trace->lines.add(CString::substituteArgs(text, args));
    } else if (trace->lines.count() == 0) {
        trace->lines.addNew();
    }

    CString* loc = trace->lines.add(source);
    loc->appendC("( ");
    loc->append(CString::fromInt(line));
    if (objectName.isEmpty()) {
        loc->appendC(" )");
    } else {
        loc->appendC(" ) // ");
        loc->append(objectName);
    }
    return trace;
}

void errorTracePrint(const CErrorTrace* trace) {
    if (!trace) return;
    char buf[1024];
    for (int32_t i = 0; i < trace->lines.count(); ++i) {
        const CString& l = trace->lines[i];
        // A longer line is cut at 1023 characters, which leaves the last byte of the buffer for
        // the closing 0.
        int32_t n = l.length() < 1023 ? l.length() : 1023;
        for (int32_t k = 0; k < n; ++k) buf[k] = static_cast<char>(l.at(k) & 0xFF);
        buf[n] = 0;
        logLine(buf, true);
    }
}

void errorTracePrintFree(CErrorTrace* trace) {
    if (!trace) return;
    errorTracePrint(trace);
    errorTraceFree(trace);
}

bool errorTraceTake(CErrorTrace* trace, CString& out, bool allLines) {
    // Cleared before the null test, so the caller never sees old text after a false result.
    out.clear();
    if (!trace) return false;
    if (allLines) {
        for (int32_t i = 0; i < trace->lines.count(); ++i) {
            out.append(trace->lines[i]);
            out.appendChar('\n');
        }
    } else if (trace->lines.count() > 0) {
        out.append(trace->lines[0]);
        out.appendChar('\n');
    }
    errorTraceFree(trace);
    return true;
}

void errorTraceFree(CErrorTrace* trace) { poolDelete(trace); }

void errorTraceConsole(const CErrorTrace* trace) {
    std::puts("");
    if (!trace) return;
    for (int32_t i = 0; i < trace->lines.count(); ++i) std::puts(trace->lines[i].toUtf8().c8());
}

CString errorTraceJoin(const CErrorTrace* trace) {
    CString r;
    if (!trace) return r;
    for (int32_t i = 0; i < trace->lines.count(); ++i) {
        r.append(trace->lines[i]);
        r.appendChar('\n');
    }
    return r;
}

}  // namespace qel

// Writes a text file line by line as UTF-8 through a buffered stream. It can
// take over the handle of a file that another object opened and locked, and
// cut the file at the end of what it wrote, so that a file that was read and
// locked is rewritten in place. A local of one operation on one thread.
#pragma once

#include "Core/CFileBase.h"
#include "Core/CFileWriter.h"
#include "Core/COutputBufStream.h"
#include "Core/CString.h"

namespace qel {

class CTextWriter {
public:
    CTextWriter();
    CTextWriter(const CTextWriter&) = delete;
    CTextWriter& operator=(const CTextWriter&) = delete;
    // Flushes (an error goes to the log) and closes the file.
    ~CTextWriter();

    // Flushes, then opens `path` for writing from the start (created when
    // missing, emptied otherwise).
    [[nodiscard]] CErrorTrace* open(const CString& path);
    // Flushes, then takes over the handle of an open, writable file (the
    // source loses it, together with a lock it holds) positioned at 0.
    [[nodiscard]] CErrorTrace* inherit(CFileBase& file);
    // The text as UTF-8 without a 0 byte (an 8-bit string ends at its first 0
    // character); with newline, then the line end ("\n").
    [[nodiscard]] CErrorTrace* write(const CString& text, bool newline);
    [[nodiscard]] CErrorTrace* flush();
    // Flushes; with truncate cuts the file at the current position; closes
    // the file, which releases a lock held on it. Stops at the first failure.
    [[nodiscard]] CErrorTrace* close(bool truncate);

private:
    [[nodiscard]] CErrorTrace* writeString(const CString& text);

    CString m_lineEnd;
    CFileWriter m_file;
    COutputBufStream m_stream;
};

}  // namespace qel

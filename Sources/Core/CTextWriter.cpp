/*
 * Carries text through a buffered stream into a file, with the stream writing into m_file once
 * open or inherit has linked the two. Opening, taking over and closing flush the stream first, so
 * text still in the buffer reaches the file it was written for. An error at one step ends the
 * operation there, and the steps after it do not run.
 */
#include "Core/CTextWriter.h"

namespace qel {

CTextWriter::CTextWriter() : m_lineEnd("\n") {}

CTextWriter::~CTextWriter() { errorTracePrintFree(m_stream.flush()); }

CErrorTrace* CTextWriter::open(const CString& path) {
    if (CErrorTrace* e = m_stream.flush()) return QEL_PASS(e);
    if (CErrorTrace* e = m_file.open(path)) return QEL_PASS(e);
    CErrorTrace* e = m_stream.open(&m_file);
    return QEL_PASS(e);
}

CErrorTrace* CTextWriter::inherit(CFileBase& file) {
    if (CErrorTrace* e = m_stream.flush()) return QEL_PASS(e);
    if (CErrorTrace* e = m_file.inherit(file)) return QEL_PASS(e);
    CErrorTrace* e = m_stream.open(&m_file);
    return QEL_PASS(e);
}

CErrorTrace* CTextWriter::writeString(const CString& text) {
    if (text.isEmpty()) return nullptr;
    CErrorTrace* e = text.isWide() ? m_stream.writeTextWide(text.c32(), false) : m_stream.writeText(text.c8(), false);
    return QEL_PASS(e);
}

CErrorTrace* CTextWriter::write(const CString& text, bool newline) {
    if (CErrorTrace* e = writeString(text)) return QEL_PASS(e);
    if (newline) {
        if (CErrorTrace* e = writeString(m_lineEnd)) return QEL_PASS(e);
    }
    return nullptr;
}

CErrorTrace* CTextWriter::flush() {
    CErrorTrace* e = m_stream.flush();
    return QEL_PASS(e);
}

CErrorTrace* CTextWriter::close(bool truncate) {
    if (CErrorTrace* e = m_stream.flush()) return QEL_PASS(e);
    // The cut falls at the file's current position, which takes in the buffered text only after
    // the flush above.
    if (truncate) {
        if (CErrorTrace* e = m_file.truncate()) return QEL_PASS(e);
    }
    CErrorTrace* e = m_file.close();
    return QEL_PASS(e);
}

}  // namespace qel

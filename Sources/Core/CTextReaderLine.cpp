/*
 * Splits a byte stream into lines, decoding it on the way. CTextReaderLine owns the file, the
 * buffer and one line reader chosen by kind; the line reader asks its character reader for one
 * character at a time, and that one refills the buffer when the bytes at hand do not complete a
 * character. m_cursor and m_left describe the undecoded bytes and must change together, while
 * m_ended makes the end of the input final. open() has to succeed before readLine() can deliver
 * anything.
 */
#include "Core/CTextReaderLine.h"

#include <cstring>

#include "Core/CTextDecoder.h"

namespace qel {

// --- character readers

void CTextReaderLine::CCharReader::start(CInputStream* source, CByteBuffer* buffer) {
    m_source = source;
    m_buffer = buffer;
    m_cursor = buffer ? buffer->data() : nullptr;
    m_left = 0;
    // With no source or no buffer, getChar reports the end at once and never reaches refill, which
    // uses both pointers without a check.
    m_ended = !source || !buffer;
}

CErrorTrace* CTextReaderLine::CCharReader::refill() {
    uint8_t* base = m_buffer->data();
    // The old and new places can overlap, hence memmove. With a 16-byte buffer and 2 bytes left at
    // offset 14, they move to offsets 0 and 1 and up to 14 more are read behind them.
    if (m_left > 0 && m_cursor != base) std::memmove(base, m_cursor, static_cast<size_t>(m_left));
    m_cursor = base;
    int32_t count = m_buffer->size() - m_left;
    // A full buffer would look like the end of the input to the callers. The minimum size set in
    // open() prevents that, since no character needs more than 4 bytes.
    if (count <= 0) return nullptr;
    CErrorTrace* e = m_source->readAvailable(base + m_left, count);
    if (e) return QEL_PASS(e);
    // A stream that reports more than it was asked for must not move us past the buffer.
    if (count > 0) m_left += count <= m_buffer->size() - m_left ? count : m_buffer->size() - m_left;
    return nullptr;
}

CErrorTrace* CTextReaderLine::CCharReader::fill(int32_t need, bool& ok) {
    // Streams may deliver fewer bytes than they hold (pipes): refill until
    // the unit is complete or nothing more comes.
    while (m_left < need) {
        const int32_t before = m_left;
        if (CErrorTrace* e = refill()) {
            ok = false;
            return QEL_PASS(e);
        }
        if (m_left == before) {
            ok = false;
            return nullptr;
        }
    }
    ok = true;
    return nullptr;
}

namespace {

// A unit cut by the end of the input: consumed, U+FFFD.
inline uint32_t takeCutUnit(uint8_t*& cursor, int32_t& left) {
    cursor += left;
    left = 0;
    return kReplacementChar;
}

}  // namespace

CErrorTrace* CTextReaderLine::CCharReaderUTF8::getChar(uint32_t& c) {
    c = 0;
    if (m_ended) return nullptr;
    for (;;) {
        int32_t used = 0;
        // Decodes first and refills only on -1. If the buffered bytes end after E2 82, the refill
        // puts AC behind them and the next round yields 0x20AC with used 3.
        const int32_t v = utf8DecodeOne(m_cursor, m_left, used);
        if (v >= 0) {
            m_cursor += used;
            m_left -= used;
            if (v == 0) m_ended = true;
            c = static_cast<uint32_t>(v);
            return nullptr;
        }
        // No bytes, or a sequence cut by the end of the buffered bytes.
        const int32_t before = m_left;
        if (CErrorTrace* e = refill()) return QEL_PASS(e);
        // Nothing more came: a sequence already begun gives one U+FFFD now, and the next call
        // returns 0.
        if (m_left == before) {
            m_ended = true;
            if (m_left > 0) c = takeCutUnit(m_cursor, m_left);
            return nullptr;
        }
    }
}

CErrorTrace* CTextReaderLine::CCharReaderASCII::getChar(uint32_t& c) {
    c = 0;
    if (m_ended) return nullptr;
    bool ok = false;
    if (CErrorTrace* e = fill(1, ok)) return QEL_PASS(e);
    if (!ok) {
        m_ended = true;
        return nullptr;
    }
    c = m_cursor[0];
    ++m_cursor;
    --m_left;
    if (c == 0) m_ended = true;
    return nullptr;
}

CErrorTrace* CTextReaderLine::CCharReader16::getChar(uint32_t& c) {
    c = 0;
    if (m_ended) return nullptr;
    bool ok = false;
    if (CErrorTrace* e = fill(2, ok)) return QEL_PASS(e);
    if (!ok) {
        m_ended = true;
        if (m_left > 0) c = takeCutUnit(m_cursor, m_left);
        return nullptr;
    }
    // The low byte comes first: 41 30 gives 0x3041. Surrogates pass through unchanged.
    c = static_cast<uint32_t>(m_cursor[0]) | static_cast<uint32_t>(m_cursor[1]) << 8;
    m_cursor += 2;
    m_left -= 2;
    if (c == 0) m_ended = true;
    return nullptr;
}

CErrorTrace* CTextReaderLine::CCharReader32::getChar(uint32_t& c) {
    c = 0;
    if (m_ended) return nullptr;
    bool ok = false;
    if (CErrorTrace* e = fill(4, ok)) return QEL_PASS(e);
    if (!ok) {
        m_ended = true;
        if (m_left > 0) c = takeCutUnit(m_cursor, m_left);
        return nullptr;
    }
    c = static_cast<uint32_t>(m_cursor[0]) | static_cast<uint32_t>(m_cursor[1]) << 8 |
        static_cast<uint32_t>(m_cursor[2]) << 16 | static_cast<uint32_t>(m_cursor[3]) << 24;
    m_cursor += 4;
    m_left -= 4;
    if (c == 0)
        m_ended = true;
    else
        c = textCheckCode(c);
    return nullptr;
}

// --- line loop

template <class CharReader>
void CTextReaderLine::CLineReader<CharReader>::setSource(CInputStream* source, CByteBuffer* buffer,
                                                         const CString& name) {
    this->start(source, buffer);
    m_name = name;
    m_lineNumber = 0;
}

// Carriage returns are dropped anywhere in a line and do not count toward the limit. Terminator 0
// can come with text: "a\nb" gives a with 10, then b with 0, while "a\n" gives a with 10, then an
// empty line with 0.
template <class CharReader>
CErrorTrace* CTextReaderLine::CLineReader<CharReader>::readLine(CString& out, int32_t& terminator) {
    out.assign("", 0);
    ++m_lineNumber;
    int32_t stored = 0;
    for (;;) {
        uint32_t c = 0;
        if (CErrorTrace* e = this->getChar(c)) return QEL_PASS(e);
        if (c == 13) continue;
        if (c == 10 || c == 0) {
            terminator = static_cast<int32_t>(c);
            return nullptr;
        }
        if (stored >= kMaxLineChars)
            return QEL_ERROR(
                "@qelstr_CTextReaderLine_readLine_LineTooLong Line %1 of file '%2' is longer than %3 characters.",
                CString::fromInt(m_lineNumber), m_name, CString::fromInt(kMaxLineChars));
        out.appendCode(c);
        ++stored;
    }
}

// The template's members are defined here and not in the header, so other source files depend on
// these instantiations; a new character reader belongs in the list too.
template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReaderUTF8>;
template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReaderASCII>;
template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReader16>;
template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReader32>;

// --- the file

CTextReaderLine::~CTextReaderLine() {
    // The line reader holds pointers to m_file and m_buffer, so it goes before them.
    delete m_reader;
    errorTracePrintFree(m_file.close());
}

CTextReaderLine::CLineReaderBase* CTextReaderLine::makeLineReader(int32_t kind) {
    switch (kind) {
        case 0:
            return new CLineReaderUTF8;
        case 1:
            return new CLineReaderASCII;
        case 2:
            return new CLineReader16;
        default:
            return new CLineReader32;
    }
}

CErrorTrace* CTextReaderLine::open(const CString& path, int32_t kind, int32_t bufferBytes) {
    if (!m_reader || kind != m_kind) {
        delete m_reader;
        m_reader = makeLineReader(kind);
        m_kind = kind;
    }
    if (bufferBytes < kMinBufferBytes) bufferBytes = kMinBufferBytes;
    if (bufferBytes > kMaxBufferBytes) bufferBytes = kMaxBufferBytes;
    // Has to come before setSource, because start() keeps the address of the buffer's data.
    if (m_buffer.size() != bufferBytes) m_buffer.resize(bufferBytes);
    // No source until the file is open: a failed open leaves nothing to read.
    m_reader->setSource(nullptr, nullptr, CString::empty());
    if (CErrorTrace* e = m_file.open(path, false)) return QEL_PASS(e);
    m_reader->setSource(&m_file, &m_buffer, m_file.fileName());
    return nullptr;
}

CErrorTrace* CTextReaderLine::readLine(CString& out, int32_t& terminator) {
    terminator = 0;
    out.assign("", 0);
    // The line reader outlives close(), so a non-null m_reader does not show that a file is open;
    // the handle is checked as well.
    if (!m_reader || m_file.handle() == platform::kNoFile)
        return QEL_ERROR("@qelstr_CTextReaderLine_readLine_NotOpen No file open for reading lines.");
    CErrorTrace* e = m_reader->readLine(out, terminator);
    return QEL_PASS(e);
}

CErrorTrace* CTextReaderLine::close() {
    CErrorTrace* e = m_file.close();
    return QEL_PASS(e);
}

}  // namespace qel

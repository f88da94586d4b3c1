/*
 * Pulls characters one at a time from a text in memory and builds identifiers and strings from
 * them. After open() has loaded the text, the parse methods draw on readChar, which draws on
 * fetchChar, which takes pushed-back characters before it decodes new ones. The layers steer each
 * other through shared flags: a method that must notice the end of a line makes line feeds visible
 * and restores the former mode when its token is complete. A character read too far is pushed back
 * with its position.
 */
#include "Core/CTextReader.h"

namespace qel {

namespace {

bool isLetter(int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }

// For example, 'b' gives 98 - 97 + 10 = 11. The -1 for anything else, the 0 of the end included,
// tells readHex that the digits have stopped.
int32_t hexDigit(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

CErrorTrace* CTextReader::posError(const char* message, const CPosition& pos) {
    return QEL_ERROR(message, m_fileName, CString::fromInt(static_cast<int32_t>(pos.line)),
                     CString::fromInt(static_cast<int32_t>(pos.column)));
}

CErrorTrace* CTextReader::open(CFileReader& file, bool noComments, int32_t encoding) {
    m_fileName = file.fileName();
    m_noComments = noComments;
    m_decode = textDecoderFor(encoding);
    m_textSize = 0;
    // The old cursor points into m_text, which the resize below may move. Clearing it first also
    // leaves nothing to decode when a step fails.
    m_cursor = CTextCursor();
    int32_t size = 0;
    if (CErrorTrace* e = file.getSizeInt(size)) return QEL_PASS(e);
    m_text.resize(size);
    if (CErrorTrace* e = file.read(m_text.data(), size)) return QEL_PASS(e);
    m_textSize = static_cast<uint32_t>(size);
    m_cursor.next = m_text.data();
    m_cursor.left = size;
    m_line = 1;
    m_column = 0;
    m_skipBlanks = true;
    m_skipNextLineFeed = true;
    m_lineFeedMode = true;
    m_lineFeedPending = false;
    m_inDirective = false;
    m_lastEscaped = false;
    return nullptr;
}

// The last character pushed is the first read again. The position stored is that of the latest
// fetch, so push a character back before fetching another.
void CTextReader::pushBack(int32_t c) { m_pushed.add(CPushed{c, m_line, m_column}); }

int32_t CTextReader::fetchChar() {
    for (;;) {
        int32_t c;
        if (m_pushed.count() > 0) {
            // The character still passes through the switch below, so a line feed or blank given
            // back obeys the flags in force now, not those of its first reading.
            const CPushed p = m_pushed[m_pushed.count() - 1];
            m_pushed.removeAt(m_pushed.count() - 1);
            m_line = p.line;
            m_column = p.column;
            c = p.c;
        } else {
            c = static_cast<int32_t>(m_decode(m_cursor));
            if (c == 0) {
                // A 0 inside the text ends it for good.
                m_cursor.left = 0;
                return 0;
            }
            // The step to the next line waits for the first character after the line feed, so an
            // error raised on the line feed itself still names the line it ends.
            if (m_lineFeedPending) {
                ++m_line;
                m_column = 1;
                m_lineFeedPending = false;
            } else {
                ++m_column;
            }
        }
        switch (c) {
            case 13:
                continue;
            case 9:
                // Rounds up to a multiple of 4: a tab counted as column 1 becomes 4, one at 5
                // becomes 8. A tab read again after a pushback keeps its column.
                m_column = (m_column + 3) / 4 * 4;
                if (m_skipBlanks) continue;
                return c;
            case 10: {
                m_lineFeedPending = true;
                m_skipBlanks = true;
                // The flag decides about this one line feed and then falls back to the standing
                // mode, so a single skip requested by readChar does not hide later line feeds from
                // a caller that wants them.
                const bool drop = m_skipNextLineFeed;
                m_skipNextLineFeed = m_lineFeedMode;
                if (drop) continue;
                return c;
            }
            case 32:
                if (m_skipBlanks) continue;
                return c;
            default:
                m_skipBlanks = false;
                return c;
        }
    }
}

CErrorTrace* CTextReader::onDirective() {
    for (int32_t c = fetchChar(); c != 10 && c != 0; c = fetchChar()) {
    }
    return nullptr;
}

CErrorTrace* CTextReader::readChar(int32_t& out) {
    for (;;) {
        int32_t c = fetchChar();
        if (c == '/' && !m_noComments && !m_inDirective) {
            const CPosition slash = position();
            const bool mode = m_lineFeedMode;
            // Line feeds must show from here on. Hidden, they would never end the search for the
            // end of a "//" comment, which would swallow the rest of the text.
            restoreLineFeeds(false);
            const int32_t d = fetchChar();
            if (d == '/') {
                int32_t e = fetchChar();
                if (e == '$') {
                    m_inDirective = true;
                    CErrorTrace* err = onDirective();
                    m_inDirective = false;
                    if (err) return QEL_PASS(err);
                } else {
                    while (e != 10 && e != 0) e = fetchChar();
                }
                restoreLineFeeds(mode);
                continue;
            }
            if (d == '*') {
                if (CErrorTrace* err = skipCommentBlock(slash)) return QEL_PASS(err);
                restoreLineFeeds(mode);
                continue;
            }
            restoreLineFeeds(mode);
            // Not a comment, so the character after the slash goes back and the position returns
            // to the slash being handed out. A 0 needs no pushback, since fetchChar keeps
            // returning it at the end.
            if (d != 0) pushBack(d);
            m_line = slash.line;
            m_column = slash.column;
            m_lastEscaped = false;
            out = '/';
            return nullptr;
        }
        if (c == '\\') {
            const CPosition backslash = position();
            const bool mode = m_lineFeedMode;
            // A line feed behind the backslash has to be seen here to count as a line
            // continuation. fetchChar drops carriage returns, so CR LF line ends work too, and it
            // skips the blanks that indent the next line.
            restoreLineFeeds(false);
            const int32_t e = fetchChar();
            restoreLineFeeds(mode);
            // Lets parseStr take an escaped quote or the 10 made from \n as text and not as the
            // end of the string or line.
            m_lastEscaped = true;
            switch (e) {
                case ' ':
                case '\t':
                    // A backslash before trailing blanks joins the line with the next.
                    m_skipNextLineFeed = true;
                    continue;
                case 10:
                    continue;
                case 0:
                    return posError(
                        "@qelstr_CTextReader_readChar_PrematureEOF Premature end of file (file '%1', line %2, pos %3).",
                        backslash);
                case 'U':
                case 'u':
                case 'x': {
                    uint32_t v = 0;
                    if (CErrorTrace* err = readHex(e == 'U' ? 8 : e == 'u' ? 4 : -1, v, backslash))
                        return QEL_PASS(err);
                    out = static_cast<int32_t>(v);
                    return nullptr;
                }
                case 'b':
                    out = 8;
                    return nullptr;
                case 'n':
                    out = 10;
                    return nullptr;
                case 'r':
                    out = 13;
                    return nullptr;
                case 't':
                    out = 9;
                    return nullptr;
                default:
                    out = e;
                    return nullptr;
            }
        }
        m_lastEscaped = false;
        out = c;
        return nullptr;
    }
}

CErrorTrace* CTextReader::skipCommentBlock(const CPosition& start) {
    int32_t prev = 0;
    for (;;) {
        const int32_t c = fetchChar();
        if (c == 0)
            return posError(
                "@qelstr_CTextReader_skipCommentBlock_UnfinishedComment Unfinished comment (file '%1', line %2, pos "
                "%3).",
                start);
        if (prev == '*' && c == '/') {
            m_skipBlanks = true;
            return nullptr;
        }
        prev = c;
    }
}

CErrorTrace* CTextReader::readHex(int32_t digits, uint32_t& value, const CPosition& start) {
    value = 0;
    int32_t count = 0;
    for (;;) {
        if (digits > 0 && count == digits) return nullptr;
        const int32_t c = fetchChar();
        const int32_t d = hexDigit(c);
        if (d >= 0) {
            // Each digit moves the earlier ones up four bits: 4 and then 1 give 4 * 16 + 1 = 65.
            // Being unsigned, a \x value with more than 8 digits wraps and loses its top digits.
            value = value * 16u + static_cast<uint32_t>(d);
            ++count;
            continue;
        }
        if (digits > 0)
            return posError(
                "@qelstr_CTextReader_readHex_InvalidHexValue Invalid hexadecimal value (file '%1', line %2, pos %3).",
                start);
        if (c != 0) pushBack(c);
        if (count == 0)
            return posError(
                "@qelstr_CTextReader_readHex_EmptyHexValue Empty hexadecimal value (file '%1', line %2, pos %3).",
                start);
        return nullptr;
    }
}

CErrorTrace* CTextReader::parseId(CString& out, CPosition* pos, int32_t extra1, int32_t extra2) {
    out.assign("", 0);
    const bool mode = m_lineFeedMode;
    restoreLineFeeds(false);
    m_skipBlanks = true;
    CPosition start = position();
    for (;;) {
        int32_t c = 0;
        if (CErrorTrace* e = readChar(c)) return QEL_PASS(e);
        if (out.isEmpty()) {
            start = position();
            if (pos) *pos = start;
        }
        if (isDigit(c)) {
            if (out.isEmpty())
                return QEL_ERROR(
                    "@qelstr_CTextReader_parseId_InvalidChar Invalid character '%1' encountered (file '%2', line %3, "
                    "pos %4).",
                    CString::fromInt(c), m_fileName, CString::fromInt(static_cast<int32_t>(start.line)),
                    CString::fromInt(static_cast<int32_t>(start.column)));
            out.appendCode(static_cast<uint32_t>(c));
            continue;
        }
        // An extra character of 0 means none. Without the c != 0 test the 0 at the end of the text
        // would match it and the loop would never finish.
        if (isLetter(c) || c == '_' || (c != 0 && (c == extra1 || c == extra2))) {
            out.appendCode(static_cast<uint32_t>(c));
            continue;
        }
        if (out.isEmpty())
            return posError(
                "@qelstr_CTextReader_parseId_prematureEOF Premature end of file (file '%1', line %2, pos %3).", start);
        // A caller with hidden line feeds would not see this one anyway, so it is dropped;
        // otherwise it goes back to be read.
        if (c != 0 && !(c == 10 && mode)) pushBack(c);
        restoreLineFeeds(mode);
        return nullptr;
    }
}

// The outer loop runs once per quoted piece and the inner one copies its text. 'a' 'b' gives ab,
// but "a" 'b' gives a and leaves 'b' unread, because later pieces need the first quote character.
CErrorTrace* CTextReader::parseStr(CString& out, CPosition* pos, bool allowUnquoted) {
    out.assign("", 0);
    const bool noComments = m_noComments;
    const bool mode = m_lineFeedMode;
    restoreLineFeeds(false);
    int32_t quote = '"';
    bool anyPiece = false;
    for (;;) {
        m_skipBlanks = true;
        int32_t c = 0;
        if (CErrorTrace* e = readChar(c)) return QEL_PASS(e);
        const bool opens = !m_lastEscaped && (anyPiece ? c == quote : (c == '\'' || c == '"'));
        if (!opens) {
            if (anyPiece) {
                if (c == 10 && mode) continue;
                if (c != 0) pushBack(c);
                restoreLineFeeds(mode);
                return nullptr;
            }
            if (!allowUnquoted)
                return posError(
                    "@qelstr_CTextReader_parseStr_StringStartExpected String's starting quote expected (file '%1', "
                    "line %2, "
                    "pos %3).",
                    position());
            if (c != 0) pushBack(c);
            // position() still names the character just pushed back, so pos becomes the start of
            // the word. parseUnquoted restores the visible mode set above, hence the caller's mode
            // is put back here.
            CErrorTrace* e = parseUnquoted(out, pos);
            if (e) return QEL_PASS(e);
            restoreLineFeeds(mode);
            return nullptr;
        }
        if (!anyPiece) {
            quote = c;
            if (pos) *pos = position();
            anyPiece = true;
        }
        // A slash inside a string never opens a comment.
        m_noComments = true;
        for (;;) {
            if (CErrorTrace* e = readChar(c)) {
                m_noComments = noComments;
                return QEL_PASS(e);
            }
            // Only unescaped characters can end the string: the opening quote's twin normally, a
            // line feed or the end of the text as an error. The other kind of quote is plain text.
            if (!m_lastEscaped) {
                if (c == quote) break;
                if (c == 10) {
                    m_noComments = noComments;
                    return posError(
                        "@qelstr_CTextReader_parseStr_UnfinishedLine Unfinished line when reading string (file '%1', "
                        "line "
                        "%2, pos %3).",
                        position());
                }
                if (c == 0) {
                    m_noComments = noComments;
                    return posError(
                        "@qelstr_CTextReader_parseStr_PrematureEOF Premature end of file when reading string (file "
                        "'%1', "
                        "line %2, pos %3).",
                        position());
                }
            }
            out.appendCode(static_cast<uint32_t>(c));
        }
        m_noComments = noComments;
    }
}

CErrorTrace* CTextReader::parseUnquoted(CString& out, CPosition* pos) {
    out.assign("", 0);
    if (pos) *pos = position();
    const bool mode = m_lineFeedMode;
    restoreLineFeeds(false);
    for (;;) {
        int32_t c = 0;
        if (CErrorTrace* e = readChar(c)) return QEL_PASS(e);
        if (isLetter(c) || isDigit(c) || c == '-' || c == '_') {
            out.appendCode(static_cast<uint32_t>(c));
            continue;
        }
        // Anything else goes back unread, also when no word character came first; the word is then
        // empty and that is no error.
        if (c != 10 && c != 0) pushBack(c);
        restoreLineFeeds(mode);
        return nullptr;
    }
}

}  // namespace qel

// Reads a text file held whole in memory character by character, in three
// layers: fetchChar decodes, counts lines and columns, drops carriage returns
// and leading blanks and hides or shows line feeds; readChar removes "//" and
// "/* */" comments and resolves backslash escapes; parseId and parseStr read
// identifiers and quoted strings. Every error names the file, the line and
// the position. One thread at a time.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CFileReader.h"
#include "Core/CString.h"
#include "Core/CTextDecoder.h"

namespace qel {

class CTextReader : public CCheckedObject {
public:
    // Where a token starts; fileName points at the reader's name.
    struct CPosition {
        uint32_t line = 0;
        uint32_t column = 0;
        const CString* fileName = nullptr;
    };

    CTextReader() = default;
    CTextReader(const CTextReader&) = delete;
    CTextReader& operator=(const CTextReader&) = delete;
    ~CTextReader() override = default;

    // Reads the open file whole from its current position (size taken with
    // getSizeInt, so at most 2 GB) and decodes it with the encoding
    // (CTextDecoder.h). Resets the position (line 1, column 0) and the flags
    // (line feeds invisible, blanks skipped), not the pushback stack. The file
    // is not used afterwards.
    [[nodiscard]] CErrorTrace* open(CFileReader& file, bool noComments, int32_t encoding);

    // The next character, 0 at the end of the text (a 0 character ends it too).
    int32_t fetchChar();
    // The next character after comments and escapes; 0 at the end.
    [[nodiscard]] CErrorTrace* readChar(int32_t& c);
    // Reads to the end of a "/*" comment whose "/" stood at `start`.
    [[nodiscard]] CErrorTrace* skipCommentBlock(const CPosition& start);
    // Hexadecimal digits of an escape at `start`: exactly `digits` of them,
    // or as many as follow when digits < 0. The value keeps the low 32 bits.
    [[nodiscard]] CErrorTrace* readHex(int32_t digits, uint32_t& value, const CPosition& start);
    // An identifier of letters, "_", digits (not first) and the extra
    // characters (0: none); blanks before it are skipped. The character that
    // ends it stays unread.
    [[nodiscard]] CErrorTrace* parseId(CString& out, CPosition* pos, int32_t extra1, int32_t extra2);
    // One or more adjacent quoted pieces ('...' or "...", all with the quote
    // of the first) joined; with allowUnquoted an unquoted word is accepted.
    [[nodiscard]] CErrorTrace* parseStr(CString& out, CPosition* pos, bool allowUnquoted);
    // A word of letters, digits, "-" and "_" (maybe empty); a line feed or
    // the end that ends it is consumed, any other character stays unread.
    [[nodiscard]] CErrorTrace* parseUnquoted(CString& out, CPosition* pos);

    // Gives a character back, with the current line and column.
    void pushBack(int32_t c);

    // Line feeds: with mode true (the default) they are dropped; callers set
    // both to false to see them.
    void setLineFeedMode(bool mode) {
        m_lineFeedMode = mode;
        m_skipNextLineFeed = mode;
    }
    bool lineFeedMode() const { return m_lineFeedMode; }

    uint32_t line() const { return m_line; }
    uint32_t column() const { return m_column; }
    const CString& fileName() const { return m_fileName; }
    bool lastEscaped() const { return m_lastEscaped; }
    CPosition position() const { return CPosition{m_line, m_column, &m_fileName}; }

protected:
    // Runs for a line comment that begins with "$" ("//$"); "/" is an
    // ordinary character meanwhile. By default drops the rest of the line,
    // its line feed included.
    [[nodiscard]] virtual CErrorTrace* onDirective();

    bool m_skipBlanks = true;
    bool m_noComments = false;

private:
    struct CPushed {
        int32_t c;
        uint32_t line;
        uint32_t column;
    };

    [[nodiscard]] CErrorTrace* posError(const char* message, const CPosition& pos);
    void restoreLineFeeds(bool mode) {
        m_skipNextLineFeed = mode;
        m_lineFeedMode = mode;
    }

    CString m_fileName;
    CTextDecodeFunc m_decode = textDecodeUTF8;
    uint32_t m_textSize = 0;
    CByteBuffer m_text;
    CTextCursor m_cursor;
    uint32_t m_line = 1;
    uint32_t m_column = 0;
    bool m_lineFeedPending = false;
    bool m_inDirective = false;
    bool m_skipNextLineFeed = true;
    bool m_lineFeedMode = true;
    bool m_lastEscaped = false;
    CArray<CPushed> m_pushed;
};

}  // namespace qel

// Reads a text file line by line through one fixed-size buffer, decoding it in
// one of four kinds: 0 UTF-8, 1 one byte per character, 2 16-bit
// little-endian units, any other number 32-bit little-endian values. No kind
// removes a byte-order mark. Malformed input decodes to U+FFFD; a 0 character
// ends the input. One thread at a time.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CFileReader.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CTextReaderLine {
public:
    // Longest line accepted, in characters; a longer one is an error.
    static constexpr int32_t kMaxLineChars = 1 << 20;
    // Bounds of the buffer size given to open.
    static constexpr int32_t kMinBufferBytes = 16;
    static constexpr int32_t kMaxBufferBytes = 1 << 24;

    class CLineReaderBase : public CCheckedObject {
    public:
        // Reads from `source` through `buffer` (both stay the caller's),
        // starting with an empty buffer. `name` labels errors.
        virtual void setSource(CInputStream* source, CByteBuffer* buffer, const CString& name) = 0;
        // One line without its line feed and carriage returns; terminator 10
        // after a line feed, 0 at the end of the input (then again and again).
        // After an error the reader is not to be used until setSource.
        [[nodiscard]] virtual CErrorTrace* readLine(CString& out, int32_t& terminator) = 0;
    };

    // Reading state shared by the character readers: the undecoded bytes of
    // the buffer. Each reader adds getChar(out): the next character, 0 at the
    // end of the input.
    class CCharReader {
    protected:
        void start(CInputStream* source, CByteBuffer* buffer);
        // Moves the undecoded bytes to the start of the buffer and reads more
        // behind them with one readAvailable call.
        [[nodiscard]] CErrorTrace* refill();
        // Refills until `need` bytes are undecoded; false at the end of the
        // input (the source delivered nothing more).
        [[nodiscard]] CErrorTrace* fill(int32_t need, bool& ok);

        CInputStream* m_source = nullptr;
        CByteBuffer* m_buffer = nullptr;
        uint8_t* m_cursor = nullptr;
        int32_t m_left = 0;
        bool m_ended = false;
    };

    class CCharReaderUTF8 : public CCharReader {
    protected:
        [[nodiscard]] CErrorTrace* getChar(uint32_t& c);
    };
    class CCharReaderASCII : public CCharReader {
    protected:
        [[nodiscard]] CErrorTrace* getChar(uint32_t& c);
    };
    class CCharReader16 : public CCharReader {
    protected:
        [[nodiscard]] CErrorTrace* getChar(uint32_t& c);
    };
    class CCharReader32 : public CCharReader {
    protected:
        [[nodiscard]] CErrorTrace* getChar(uint32_t& c);
    };

    // The line loop over one character reader.
    template <class CharReader>
    class CLineReader : public CLineReaderBase, public CharReader {
    public:
        void setSource(CInputStream* source, CByteBuffer* buffer, const CString& name) override;
        [[nodiscard]] CErrorTrace* readLine(CString& out, int32_t& terminator) override;

    private:
        CString m_name;
        int32_t m_lineNumber = 0;
    };

    class CLineReaderUTF8 : public CLineReader<CCharReaderUTF8> {};
    class CLineReaderASCII : public CLineReader<CCharReaderASCII> {};
    class CLineReader16 : public CLineReader<CCharReader16> {};
    class CLineReader32 : public CLineReader<CCharReader32> {};

    CTextReaderLine() = default;
    CTextReaderLine(const CTextReaderLine&) = delete;
    CTextReaderLine& operator=(const CTextReaderLine&) = delete;
    // Destroys the line reader and closes the file (an error goes to the log).
    ~CTextReaderLine();

    // Makes a line reader of `kind` when the kind changed, gives the buffer
    // bufferBytes (clamped to kMinBufferBytes..kMaxBufferBytes), opens the
    // file read-only and starts reading it.
    [[nodiscard]] CErrorTrace* open(const CString& path, int32_t kind, int32_t bufferBytes);
    // Not before a successful open.
    [[nodiscard]] CErrorTrace* readLine(CString& out, int32_t& terminator);
    // Closes the file.
    [[nodiscard]] CErrorTrace* close();

    int32_t kind() const { return m_kind; }
    int32_t bufferBytes() const { return m_buffer.size(); }

    // A line reader of `kind` (pool object, the caller's).
    static CLineReaderBase* makeLineReader(int32_t kind);

private:
    int32_t m_kind = -1;
    CByteBuffer m_buffer;
    CFileReader m_file;
    CLineReaderBase* m_reader = nullptr;
};

}  // namespace qel

// Fuzz target of the line readers. The first byte picks the kind, the second
// the buffer size, the third how many bytes the source hands over per call;
// the rest is the text. The lines must be those of the whole text decoded at
// once (up to its first 0 character, split at line feeds, carriage returns
// dropped), whatever the buffer size and the pieces the source delivers.
// The same text is read once more from a file through CTextReaderLine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CTextDecoder.h"
#include "Core/CTextReaderLine.h"
#include "FuzzUtil.h"

namespace {

using namespace qel;
using fuzz::check;

// Hands over at most `chunk` bytes per call.
class CChunkedReader : public CInputStream {
public:
    CChunkedReader(const uint8_t* data, int32_t size, int32_t chunk) : m_data(data), m_left(size), m_chunk(chunk) {}

    CErrorTrace* read(void* dest, int32_t count) override {
        if (count > m_left) return QEL_ERROR("Past the end.");
        deliver(dest, count);
        return nullptr;
    }
    CErrorTrace* readAvailable(void* dest, int32_t& count) override {
        if (count > m_chunk) count = m_chunk;
        if (count > m_left) count = m_left;
        deliver(dest, count);
        return nullptr;
    }

private:
    void deliver(void* dest, int32_t count) {
        if (count > 0) std::memcpy(dest, m_data, static_cast<size_t>(count));
        m_data += count;
        m_left -= count;
    }
    const uint8_t* m_data;
    int32_t m_left;
    int32_t m_chunk;
};

using Lines = std::vector<std::u32string>;

// The lines as the whole text decodes; the last one may be empty.
Lines expectedLines(int32_t kind, const uint8_t* data, int32_t size) {
    const int32_t encoding = kind == 0   ? kTextEncodingUTF8
                             : kind == 1 ? kTextEncoding8
                             : kind == 2 ? kTextEncoding16
                                         : kTextEncoding32;
    const CTextDecodeFunc decode = textDecoderFor(encoding);
    CTextCursor cur;
    cur.next = data;
    cur.left = size;
    Lines lines(1);
    for (;;) {
        const uint32_t c = decode(cur);
        if (c == 0) break;
        if (c == 13) continue;
        if (c == 10)
            lines.emplace_back();
        else
            lines.back().push_back(static_cast<char32_t>(c));
    }
    return lines;
}

std::u32string chars(const CString& s) {
    std::u32string r;
    for (int32_t i = 0; i < s.length(); ++i) r.push_back(static_cast<char32_t>(s.at(i)));
    return r;
}

// Reads every line; false when a line was too long (no comparison then).
bool readAll(CTextReaderLine::CLineReaderBase& reader, Lines& lines, size_t maxLines) {
    lines.clear();
    CString line;
    for (;;) {
        int32_t terminator = -1;
        CErrorTrace* e = reader.readLine(line, terminator);
        if (e) {
            errorTraceFree(e);
            return false;
        }
        lines.push_back(chars(line));
        check(terminator == 0 || terminator == 10);
        if (terminator == 0) break;
        check(lines.size() <= maxLines);
    }
    // The end repeats.
    int32_t terminator = -1;
    check(reader.readLine(line, terminator) == nullptr && terminator == 0 && line.isEmpty());
    return true;
}

bool readFile(const std::string& path, int32_t kind, int32_t bufferBytes, Lines& lines, size_t maxLines) {
    CTextReaderLine file;
    CErrorTrace* e = file.open(fuzz::utf8String(path), kind, bufferBytes);
    check(e == nullptr);
    lines.clear();
    CString line;
    for (;;) {
        int32_t terminator = -1;
        if ((e = file.readLine(line, terminator))) {
            errorTraceFree(e);
            return false;
        }
        lines.push_back(chars(line));
        if (terminator == 0) break;
        check(lines.size() <= maxLines);
    }
    check(file.close() == nullptr);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 0x100000) return 0;
    const int32_t kind = data[0] % 5;  // 4: any other number, 32-bit values
    const int32_t bufferBytes = 16 + data[1] % 64;
    const int32_t chunk = data[2] ? data[2] : 0x7FFFFFFF;
    const uint8_t* text = data + 3;
    const int32_t n = static_cast<int32_t>(size - 3);
    const Lines expected = expectedLines(kind > 3 ? 3 : kind, text, n);
    const size_t maxLines = static_cast<size_t>(n) + 1;

    CTextReaderLine::CLineReaderBase* reader = CTextReaderLine::makeLineReader(kind == 4 ? 17 : kind);
    CByteBuffer buffer(bufferBytes);
    CChunkedReader source(text, n, chunk);
    reader->setSource(&source, &buffer, CString("fuzz"));
    Lines lines;
    if (readAll(*reader, lines, maxLines)) check(lines == expected);
    delete reader;

    const std::string path = fuzz::tempFolder() + "lines.txt";
    fuzz::writeFile(path, text, static_cast<size_t>(n));
    if (readFile(path, kind, bufferBytes, lines, maxLines)) check(lines == expected);
    return 0;
}

// Fuzz target of the text reader. The first byte picks the encoding, the
// second the flags (no comments, line feeds shown), the next eight a cycle of
// operations (characters, identifiers, strings, unquoted words, pushback);
// the rest is the file. The operations run until the text ends or one fails;
// every one must end, and what it returns must be made of the characters it
// accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CFileReader.h"
#include "Core/CTextReader.h"
#include "FuzzUtil.h"

namespace {

using namespace qel;
using fuzz::check;

bool isWordChar(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void checkId(const CString& s, int32_t extra1, int32_t extra2) {
    for (int32_t i = 0; i < s.length(); ++i) {
        const uint32_t c = s.at(i);
        check(isWordChar(c) || (c != 0 && (c == static_cast<uint32_t>(extra1) || c == static_cast<uint32_t>(extra2))));
    }
    if (!s.isEmpty()) check(!(s.at(0) >= '0' && s.at(0) <= '9'));
}

void checkUnquoted(const CString& s) {
    for (int32_t i = 0; i < s.length(); ++i) check(isWordChar(s.at(i)) || s.at(i) == '-');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10 || size > 0x100000) return 0;
    const int32_t encoding = data[0] % 5;
    const bool noComments = data[1] & 1;
    const bool showLineFeeds = data[1] & 2;
    const uint8_t* ops = data + 2;
    const std::string path = fuzz::tempFolder() + "text.txt";
    fuzz::writeFile(path, data + 10, size - 10);

    CFileReader file;
    check(file.open(fuzz::utf8String(path), false) == nullptr);
    CTextReader reader;
    check(reader.open(file, noComments, encoding) == nullptr);
    check(file.close() == nullptr);
    if (showLineFeeds) reader.setLineFeedMode(false);

    // Every operation that does not fail takes a character, except an
    // unquoted word that is empty: the bound only stops a reader that keeps
    // giving characters back.
    const size_t limit = 4 * size + 64;
    for (size_t step = 0; step < limit; ++step) {
        const uint8_t op = ops[step % 8];
        CErrorTrace* e = nullptr;
        CString s;
        bool end = false;
        switch (op % 8) {
            case 0: {
                int32_t c = -1;
                e = reader.readChar(c);
                end = !e && c == 0;
                break;
            }
            case 1:
                end = reader.fetchChar() == 0;
                break;
            case 2:
                e = reader.parseId(s, nullptr, 0, 0);
                if (!e) checkId(s, 0, 0);
                break;
            case 3: {
                CTextReader::CPosition pos;
                e = reader.parseId(s, &pos, '-', '.');
                if (!e) checkId(s, '-', '.');
                break;
            }
            case 4:
                e = reader.parseStr(s, nullptr, false);
                break;
            case 5: {
                CTextReader::CPosition pos;
                e = reader.parseStr(s, &pos, true);
                break;
            }
            case 6:
                e = reader.parseUnquoted(s, nullptr);
                if (!e) checkUnquoted(s);
                break;
            default: {
                int32_t c = -1;
                e = reader.readChar(c);
                if (!e && c != 0) reader.pushBack(c);
                end = !e && c == 0;
                break;
            }
        }
        check(reader.line() >= 1);
        if (e) {
            errorTraceFree(e);
            break;
        }
        if (end) break;
    }
    return 0;
}

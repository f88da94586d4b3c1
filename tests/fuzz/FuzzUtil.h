// Helpers shared by the fuzz targets: checks that stop the run, a cursor over
// the input, and one private temporary folder per process for the readers
// that only read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "Core/CTextDecoder.h"
#include "Core/CWriteSeqBuffer.h"
#include "platform/File.h"
#include "support/TempFolder.h"
#include "support/Utf8.h"

namespace fuzz {

using namespace qel;

// A broken property: a crash the fuzzer reports with the input.
inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Reads the input front to back; past the end everything reads as 0 / empty.
class CFuzzInput {
public:
    CFuzzInput(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    uint8_t u8() {
        if (!m_left) return 0;
        --m_left;
        return *m_data++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    // A piece of at most `max` bytes, its length taken from one byte.
    std::string piece(size_t max = 255) {
        size_t n = u8();
        if (n > max) n = max;
        return take(n);
    }
    std::string take(size_t n) {
        if (n > m_left) n = m_left;
        std::string s(reinterpret_cast<const char*>(m_data), n);
        m_data += n;
        m_left -= n;
        return s;
    }
    std::string rest() { return take(m_left); }
    size_t left() const { return m_left; }

private:
    const uint8_t* m_data;
    size_t m_left;
};

inline CString utf8String(const std::string& s) {
    CString r;
    r.assignUtf8(s.data(), static_cast<int32_t>(s.size()));
    return r;
}

// The text the readers decode from the bytes: up to the first 0 character,
// malformed UTF-8 as U+FFFD.
inline CString decodedText(const std::string& s) {
    CTextCursor cursor;
    cursor.next = reinterpret_cast<const uint8_t*>(s.data());
    cursor.left = static_cast<int32_t>(s.size());
    CString r;
    for (uint32_t c = textDecodeUTF8(cursor); c != 0; c = textDecodeUTF8(cursor)) r.appendCode(c);
    return r;
}

using qeltest::utf8;

inline std::vector<uint8_t> bytesOf(const CWriteSeqBuffer& out) {
    std::vector<uint8_t> bytes(static_cast<size_t>(out.getSize()));
    if (!bytes.empty()) out.copyTo(bytes.data());
    return bytes;
}

inline void fillBuffer(CByteBuffer& b, const std::string& s) {
    b.resize(static_cast<int32_t>(s.size()));
    if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
}

// The process's own folder under the system's temporary folder ("/" at the
// end), removed at exit.
inline const std::string& tempFolder() {
    static const qeltest::CTempFolder folder("tesk-fuzz");
    if (!folder.valid()) std::abort();
    static const std::string path = folder.path() + "/";
    return path;
}

inline void writeFile(const std::string& path, const void* data, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(f.good());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    writeFile(path, bytes.data(), bytes.size());
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace fuzz

// Shared helpers of the application tests: a private temporary folder and
// blobs for test resource tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "platform/File.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/Utf8.h"

namespace apptest {

using namespace qel;
namespace fs = std::filesystem;

using qeltest::CLogCapture;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

inline CString str(const std::string& s) {
    CString r;
    r.assignUtf8(s.c_str(), static_cast<int32_t>(s.size()));
    return r;
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolderTest : public ::testing::Test {
public:
    static void writeBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
        // An ofstream creates no folders and would fail here without any report, so the parents
        // come first: a test may plant a file before a store has made its folder.
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> readBytes(const std::string& file) {
        // A missing file gives an empty vector, the same as an empty file.
        std::ifstream f(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

protected:
    // The folder is built here, not with the fixture object, so a failure stops the test with the
    // folder's own message.
    void SetUp() override {
        m_folder.emplace("tesk-app");
        ASSERT_TRUE(m_folder->valid()) << m_folder->error();
        // The trailing slash lets tests append relative names directly, as in dir + "prefs/".
        dir = m_folder->path() + "/";
    }
    void TearDown() override { m_folder.reset(); }
    CString path(const std::string& rel) const { return str(dir + rel); }

    std::string dir;

private:
    std::optional<qeltest::CTempFolder> m_folder;
};

inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline void fill(CByteBuffer& b, const std::string& s) {
    b.resize(static_cast<int32_t>(s.size()));
    // memcpy must not be given a null pointer even for zero bytes, so empty text only sets the
    // size.
    if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
}

// Takes the length from the buffer, so zero bytes inside a payload stay in the result.
inline std::string text(const CByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
}

// One compressed data block of the tag holding `payload`.
inline std::vector<uint8_t> compressedBlock(const std::string& payload, uint32_t tag) {
    CByteBuffer data;
    fill(data, payload);
    CWriteSeqBuffer out;
    CErrorTrace* e = out.writeCompressedData(data, tag);
    EXPECT_EQ(takeAll(e), "");
    // The size is known only after the write, as it depends on how well the payload compresses.
    std::vector<uint8_t> bytes(static_cast<size_t>(out.getSize()));
    out.copyTo(bytes.data());
    return bytes;
}

// A resource blob: u32 size, then the bytes. Kept alive for the process
// (the resource map points into it).
inline const uint8_t* makeBlob(const std::vector<uint8_t>& bytes) {
    // A payload of 3 bytes gives a blob of 7: the count 3 in the machine's byte order, then the
    // bytes.
    auto* blob = new std::vector<uint8_t>(4 + bytes.size());
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    std::memcpy(blob->data(), &n, 4);
    if (!bytes.empty()) std::memcpy(blob->data() + 4, bytes.data(), bytes.size());
    // The list owns the vectors through pointers, so its growth moves only the pointers and
    // addresses handed out earlier stay valid.
    static std::vector<std::unique_ptr<std::vector<uint8_t>>> keep;
    keep.emplace_back(blob);
    return blob->data();
}

// Registers one resource under `name`.
inline const uint8_t* registerResource(const char* name, const std::vector<uint8_t>& bytes) {
    const uint8_t* blob = makeBlob(bytes);
    // The entry with the null blob ends the table.
    const CResourceTableEntry table[] = {{blob, name}, {nullptr, ""}};
    resourceRegisterTable(table);
    return blob;
}

}  // namespace apptest

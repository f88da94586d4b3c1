// Helpers of the text tests: a private temporary folder with small file
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Core/StreamTestUtil.h"
#include "platform/File.h"
#include "support/TempFolder.h"

namespace qel_test {

// Each test gets its own folder, made in SetUp and given up in TearDown, so a derived fixture that
// overrides either one has to call it as well.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.emplace("tesk-text");
        // A fatal failure here ends SetUp and gtest skips the test body, so no test runs with an
        // empty m_dir.
        ASSERT_TRUE(m_folder->valid()) << m_folder->error();
        m_dir = m_folder->path();
    }
    void TearDown() override { m_folder.reset(); }

    std::string path(const char* name) const { return m_dir + "/" + name; }

    void put(const char* name, const std::string& bytes) const {
        std::ofstream f(path(name), std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // A file that can't be opened reads as an empty string; exists() tells that case from an empty
    // file.
    std::string get(const char* name) const {
        std::ifstream f(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    bool exists(const char* name) const { return std::filesystem::exists(path(name)); }

    std::optional<qeltest::CTempFolder> m_folder;
    std::string m_dir;
};

// A 32-bit string from code points.
inline qel::CString wide(std::initializer_list<uint32_t> codes) {
    std::vector<uint32_t> v(codes);
    qel::CString s;
    s.assignWide(v.data(), static_cast<int32_t>(v.size()));
    return s;
}

// The code points of a string.
inline std::vector<uint32_t> codes(const qel::CString& s) {
    std::vector<uint32_t> v;
    for (int32_t i = 0; i < s.length(); ++i) v.push_back(s.at(i));
    return v;
}

// The returned std::string copies the characters before the temporary made by toUtf8() dies at the
// end of the statement.
inline std::string str(const qel::CString& s) { return s.toUtf8().c8(); }

}  // namespace qel_test

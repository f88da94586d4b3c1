// Ways a settings file can be damaged on disk, for the tests of the stores
// and of what reads them: each makes the file at a path.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CWriteSeqBuffer.h"

namespace qeltest {

struct CSettingsDamage {
    enum Kind { file, folder, fifo, linkToZeros, sparse };
    const char* name;
    std::vector<uint8_t> bytes;  // a file's bytes (a sparse file's first bytes)
    Kind kind = file;
    uint64_t size = 0;  // a sparse file's size

    // A regular file that the store can read but not use: the store keeps it.
    bool readable() const { return kind == file || kind == sparse; }

    // Puts the damaged item at `path` (its folder made, anything there replaced).
    void apply(const std::filesystem::path& path) const {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        std::filesystem::create_directories(path.parent_path());
        switch (kind) {
            case folder:
                std::filesystem::create_directories(path / "inner");
                return;
            case fifo:
                ::mkfifo(path.c_str(), 0644);
                return;
            case linkToZeros:
                std::filesystem::create_symlink("/dev/zero", path, ec);
                return;
            case file:
            case sparse:
                break;
        }
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        if (kind == sparse) std::filesystem::resize_file(path, size, ec);
    }
};

// Empty, garbage, a valid block of another tag, the first half of a valid
// block of the right tag, and a folder in the file's place.
inline std::vector<CSettingsDamage> settingsDamages(const std::vector<uint8_t>& validBlock,
                                                    const std::vector<uint8_t>& otherTagBlock) {
    return {
        {"empty", {}},
        {"garbage", std::vector<uint8_t>(300, 0xA7)},
        {"another tag", otherTagBlock},
        {"truncated", std::vector<uint8_t>(validBlock.begin(), validBlock.begin() + validBlock.size() / 2)},
        {"a folder", {}, CSettingsDamage::folder},
    };
}

// What could make a reader wait or run out of memory: a FIFO, a link to
// /dev/zero, a 300 MB file starting with the head of a valid block, and a
// small valid block that inflates past the item's bound.
inline std::vector<CSettingsDamage> settingsHazards(const std::vector<uint8_t>& validBlock,
                                                    const std::vector<uint8_t>& overBoundBlock) {
    const std::vector<uint8_t> head(validBlock.begin(), validBlock.begin() + std::min<size_t>(12, validBlock.size()));
    return {
        {"a FIFO", {}, CSettingsDamage::fifo},
        {"a link to /dev/zero", {}, CSettingsDamage::linkToZeros},
        {"300 MB", head, CSettingsDamage::sparse, uint64_t(300) << 20},
        {"inflating past its bound", overBoundBlock},
    };
}

// The file a store writes for an item holding `content`: one compressed
// block of the tag.
inline std::vector<uint8_t> settingsFile(const std::string& content, uint32_t tag) {
    qel::CByteBuffer data(static_cast<int32_t>(content.size()));
    if (!content.empty()) std::memcpy(data.data(), content.data(), content.size());
    qel::CWriteSeqBuffer out;
    qel::CErrorTrace* e = out.writeCompressedData(data, tag);
    EXPECT_EQ(e, nullptr);
    qel::errorTraceFree(e);
    qel::CByteBuffer bytes;
    out.moveTo(bytes);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

// The content (before compression) of an item damaged in one way, given a
// valid content: random bytes, its first half, zeros, bytes after it, and
// nothing at all.
struct CContentDamage {
    const char* name;
    std::string content;
};

inline std::vector<CContentDamage> contentDamages(const std::string& valid) {
    std::string noise(256, '\0');
    uint32_t state = 0x9E3779B9u;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    return {
        {"random", noise},
        {"cut", valid.substr(0, valid.size() / 2)},
        {"zeros", std::string(256, '\0')},
        {"trailing bytes", valid + "tail"},
        {"empty", std::string()},
    };
}

}  // namespace qeltest

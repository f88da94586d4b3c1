// Ways a settings file can be damaged on disk, for the tests of the stores
// and of what reads them: each makes the file at a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qeltest {

struct CSettingsDamage {
    const char* name;
    std::vector<uint8_t> bytes;  // the file's bytes, unless it is a folder
    bool folder = false;

    // Puts the damaged item at `path` (its folder made, anything there replaced).
    void apply(const std::filesystem::path& path) const {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        std::filesystem::create_directories(path.parent_path());
        if (folder) {
            std::filesystem::create_directories(path / "inner");
            return;
        }
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
        {"a folder", {}, true},
    };
}

}  // namespace qeltest

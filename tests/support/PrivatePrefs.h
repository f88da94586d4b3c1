// Settings of a test binary: the stores read and write a new, empty folder of
// the binary's own (removed at exit), never the user's, and no bundle.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/CString.h"
#include "Core/CSystem.h"

namespace qeltest {

// Once per binary; `prefix` names the folder under /tmp.
inline void usePrivatePrefsFolder(const char* prefix) {
    struct TempFolder {
        explicit TempFolder(const char* prefix) {
            std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
            const char* dir = mkdtemp(pattern.data());
            EXPECT_NE(dir, nullptr);
            path = std::string(dir ? dir : "/nonexistent") + "/";
        }
        ~TempFolder() { std::filesystem::remove_all(path); }
        std::string path;
    };
    static TempFolder prefs(prefix);
    const qel::CString folder(prefs.path.c_str());
    qel::CSystem::overrideUserPrefsFolder(&folder);
    qel::CSystem::setBundlePath(qel::CString());
}

}  // namespace qeltest

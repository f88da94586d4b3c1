// Settings of a test binary: the stores read and write a new, empty folder of
// the binary's own (removed at exit), never the user's, and no bundle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/CString.h"
#include "Core/CSystem.h"
#include "support/TempFolder.h"

namespace qeltest {

// Once per binary; `prefix` names the folder under /tmp.
inline void usePrivatePrefsFolder(const char* prefix) {
    static CTempFolder prefs(prefix);
    EXPECT_TRUE(prefs.valid()) << prefs.error();
    const std::string path = prefs.valid() ? prefs.path() + "/" : std::string("/nonexistent/");
    const qel::CString folder(path.c_str());
    qel::CSystem::overrideUserPrefsFolder(&folder);
    qel::CSystem::setBundlePath(qel::CString());
}

// The environment that calls it before the binary's first test:
// ::testing::AddGlobalTestEnvironment(new CPrivatePrefsEnvironment("tesk-x")).
class CPrivatePrefsEnvironment : public ::testing::Environment {
public:
    explicit CPrivatePrefsEnvironment(const char* prefix) : m_prefix(prefix) {}
    void SetUp() override { usePrivatePrefsFolder(m_prefix); }

private:
    const char* m_prefix;
};

}  // namespace qeltest

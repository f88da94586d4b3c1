// A new, empty folder under the system's temporary folder, removed with all
// it holds when the object goes.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace qeltest {

class CTempFolder {
public:
    // `prefix` starts the folder's name.
    explicit CTempFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
        else
            m_error = errno;
    }
    ~CTempFolder() {
        if (m_path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    bool valid() const { return !m_path.empty(); }
    // The errno of a failed creation.
    int error() const { return m_error; }
    // The folder without "/" at the end; empty when it could not be made.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    int m_error = 0;
};

}  // namespace qeltest

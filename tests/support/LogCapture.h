// Collects the log's lines while alive (the log's console, restored to none
// at the end).
#pragma once

#include <string>
#include <vector>

#include "Core/CLog.h"
#include "support/Utf8.h"

namespace qeltest {

class CLogCapture : public qel::CConsole {
public:
    CLogCapture() { qel::logSetConsole(this); }
    ~CLogCapture() override { qel::logSetConsole(nullptr); }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    void clear() override { lines.clear(); }
    void addLine(const qel::CString& text) override { lines.push_back(utf8(text)); }
    bool contains(const std::string& needle) const {
        for (const std::string& l : lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    // The lines that hold `needle`.
    int count(const std::string& needle) const {
        int n = 0;
        for (const std::string& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

    std::vector<std::string> lines;
};

}  // namespace qeltest

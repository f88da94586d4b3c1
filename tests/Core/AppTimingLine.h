// Checks the form of the log's timing lines.
#pragma once

#include <string>

namespace apptest {

// "<prefix>" followed by "<seconds> s @ <seconds> s", each with four decimals.
inline bool isTimingLine(const std::string& line, const std::string& prefix) {
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    size_t i = prefix.size();
    auto number = [&]() {
        const size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (i == start || i >= line.size() || line[i] != '.') return false;
        ++i;
        for (int k = 0; k < 4; ++k, ++i)
            if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
        return true;
    };
    auto literal = [&](const char* s) {
        const std::string t(s);
        if (line.compare(i, t.size(), t) != 0) return false;
        i += t.size();
        return true;
    };
    return number() && literal(" s @ ") && number() && literal(" s") && i == line.size();
}

}  // namespace apptest

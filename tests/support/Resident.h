// The resident set of the test process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace qeltest {

// The resident set of the process, in bytes (0 when unknown).
inline int64_t residentBytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

}  // namespace qeltest

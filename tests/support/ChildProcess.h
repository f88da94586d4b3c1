// Child processes that exercise what one process cannot do to itself. A lock
// holder keeps an advisory lock on a file until stopped; a chunked writer
// feeds bytes into a pipe in small pieces with pauses, so that reads see
// partial transfers. childStop closes our end and waits for the child. A
// program run runs an executable to its end.
#pragma once

#include <cstdint>
#include <string>

namespace qeltest {

struct CChildProcess {
    int pid = -1;
    int fd = -1;  // release pipe (lock holder) or read end (chunked writer)
};

// Fails with *err = EAGAIN when the file is already locked elsewhere.
bool childLockHolderStart(const char* utf8Path, CChildProcess* child, int* err);
bool childChunkedWriterStart(const void* data, int32_t size, int32_t chunk, CChildProcess* child, int* err);
void childStop(CChildProcess* child);

// How a program run ended.
struct CChildRun {
    int status = 0;        // as waitpid reports it; exit status 127 when it could not be executed
    int64_t maxRssKb = 0;  // peak resident size (ru_maxrss), the forked copy of the caller's included
    std::string out, err;  // what it wrote to its standard output and error
};

// Runs `argv` (the program's path first, a null last) with no standard
// input; `addressLimit` bytes bound its address space when more than 0.
// False with *err when the child could not be made.
bool childRunProgram(const char* const* argv, int64_t addressLimit, CChildRun* run, int* err);

}  // namespace qeltest

// Child processes that exercise what one process cannot do to itself. A lock
// holder keeps an advisory lock on a file until stopped; a chunked writer
// feeds bytes into a pipe in small pieces with pauses, so that reads see
// partial transfers. childStop closes our end and waits for the child.
#pragma once

#include <cstdint>

namespace qeltest {

struct CChildProcess {
    int pid = -1;
    int fd = -1;  // release pipe (lock holder) or read end (chunked writer)
};

// Fails with *err = EAGAIN when the file is already locked elsewhere.
bool childLockHolderStart(const char* utf8Path, CChildProcess* child, int* err);
bool childChunkedWriterStart(const void* data, int32_t size, int32_t chunk, CChildProcess* child, int* err);
void childStop(CChildProcess* child);

}  // namespace qeltest

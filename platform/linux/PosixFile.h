// POSIX file descriptors behind plain functions, so that the file classes need
// no system headers. Every call reports failure with false (or -1) and the
// errno value in *err; interrupted calls are retried.
#pragma once

#include <cstdint>

namespace qel {

enum class CPosixSeek { Set, Current, End };

// Opens for reading; with writable, read-write and created (mode 0644) if missing.
// Returns the descriptor, or -1.
int posixOpenRead(const char* utf8Path, bool writable, int* err);
// Opens write-only, created (mode 0644) if missing, appending or truncated to 0.
int posixOpenWrite(const char* utf8Path, bool append, int* err);

// Reads until count bytes arrived or the file ends; *done holds the bytes read
// also on failure.
bool posixReadAll(int fd, void* dest, int32_t count, int32_t* done, int* err);
// One transfer of at most count bytes (0 at the end of the file).
bool posixReadSome(int fd, void* dest, int32_t count, int32_t* done, int* err);
// Writes until all count bytes are taken; *done holds the bytes written also on
// failure (a device that takes nothing ends the loop with done < count).
bool posixWriteAll(int fd, const void* src, int32_t count, int32_t* done, int* err);

bool posixSeek(int fd, int64_t offset, CPosixSeek whence, int64_t* newPos, int* err);
bool posixTruncate(int fd, int64_t size, int* err);
bool posixSync(int fd, int* err);
bool posixClose(int fd, int* err);

// One non-blocking attempt at an exclusive lockf lock from the current position
// to the end and beyond. A lock held by another process is no failure: *locked
// is then false.
bool posixTryLock(int fd, bool* locked, int* err);
bool posixUnlock(int fd, int* err);

struct CPosixStat {
    int64_t size;
    uint32_t mode;  // permission bits
    bool isDir;
};
bool posixStat(const char* utf8Path, CPosixStat* st, int* err);

// Creates a fresh private folder from a template ending in "XXXXXX" (replaced
// in place).
bool posixMakeTempDir(char* pathTemplate, int* err);

// Test support: child processes that exercise what one process cannot do to
// itself. A lock holder keeps a lockf lock on a file until stopped; a chunked
// writer feeds bytes into a pipe in small pieces with pauses, so that reads
// see partial transfers. stop closes our end and waits for the child.
struct CPosixChild {
    int pid = -1;
    int fd = -1;  // release pipe (lock holder) or read end (chunked writer)
};
// Fails with *err = EAGAIN when the file is already locked elsewhere.
bool posixLockHolderStart(const char* utf8Path, CPosixChild* child, int* err);
bool posixChunkedWriterStart(const void* data, int32_t size, int32_t chunk, CPosixChild* child, int* err);
void posixChildStop(CPosixChild* child);

}  // namespace qel

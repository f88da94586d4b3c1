// Open files behind plain functions, so that the file classes need no system
// headers. Every call reports failure with false (or kNoFile) and the
// system's error number in *err; interrupted calls are retried.
#pragma once

#include <cstdint>

namespace qel {
namespace platform {

// An open file of the process; kNoFile when there is none.
using FileHandle = int32_t;
constexpr FileHandle kNoFile = -1;
// The process's standard streams.
constexpr FileHandle kStandardInput = 0;
constexpr FileHandle kStandardOutput = 1;
constexpr FileHandle kStandardError = 2;

enum class FileSeek { set, current, end };

// Opens for reading; with writable, read-write and created (mode 0644) if missing.
// Returns the handle, or kNoFile.
FileHandle fileOpenRead(const char* utf8Path, bool writable, int* err);
// Opens an existing file for reading without waiting: a FIFO or device opens
// at once and, like a folder, is closed again and refused with
// *err = kErrNotRegular. Returns the handle of a regular file, or kNoFile.
constexpr int kErrNotRegular = -1;
FileHandle fileOpenRegular(const char* utf8Path, int* err);
// True when the error number says that nothing is at the path.
bool fileErrorIsMissing(int err);
// Opens write-only, created (mode 0644) if missing, appending or truncated to 0.
FileHandle fileOpenWrite(const char* utf8Path, bool append, int* err);

// Reads until count bytes arrived or the file ends; *done holds the bytes read
// also on failure.
bool fileReadAll(FileHandle file, void* dest, int32_t count, int32_t* done, int* err);
// One transfer of at most count bytes (0 at the end of the file).
bool fileReadSome(FileHandle file, void* dest, int32_t count, int32_t* done, int* err);
// Writes until all count bytes are taken; *done holds the bytes written also on
// failure (a device that takes nothing ends the loop with done < count).
bool fileWriteAll(FileHandle file, const void* src, int32_t count, int32_t* done, int* err);

bool fileSeek(FileHandle file, int64_t offset, FileSeek whence, int64_t* newPos, int* err);
bool fileTruncate(FileHandle file, int64_t size, int* err);
bool fileSync(FileHandle file, int* err);
bool fileClose(FileHandle file, int* err);

// One non-blocking attempt at an exclusive advisory lock from the current
// position to the end and beyond. A lock held by another process is no
// failure: *locked is then false.
bool fileTryLock(FileHandle file, bool* locked, int* err);
bool fileUnlock(FileHandle file, int* err);

struct FileInfo {
    int64_t size;
    uint32_t mode;  // permission bits
    bool isDir;
};
bool fileInfo(const char* utf8Path, FileInfo* info, int* err);

// Creates a fresh private folder from a template ending in "XXXXXX" (replaced
// in place).
bool makeTempFolder(char* pathTemplate, int* err);

}  // namespace platform
}  // namespace qel

/*
 * Wraps the POSIX file calls behind functions that return success and hand the errno value back
 * through an optional pointer. Opening, reading, writing, truncating, syncing and locking start
 * again when a signal interrupts them, so callers do not see EINTR from these. The read-all and
 * write-all functions share one loop that also continues after partial transfers. No state is kept
 * here: the caller owns each descriptor and closes it with fileClose().
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace qel {
namespace platform {

namespace {

// Call it right after the failing call, before anything else can change errno. It returns false so
// that callers can return its result directly.
bool fileFail(int* err) {
    if (err) *err = errno;
    return false;
}

// The mode 0644 matters only when the flags let open create the file, and the process umask still
// takes bits away.
FileHandle openRetrying(const char* utf8Path, int flags, int* err) {
    int fd;
    do {
        fd = ::open(utf8Path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && err) *err = errno;
    return fd;
}

// Repeats read or write until count bytes moved, end of file, or an error other than EINTR.
template <typename Buffer, typename Transfer>
bool transferAll(Buffer* data, int32_t count, int32_t* done, int* err, Transfer transfer) {
    int32_t moved = 0;
    while (moved < count) {
        // Continues where the last transfer stopped: with count 10 and a first result of 4, the
        // next call asks for 6 bytes at data + 4.
        ssize_t r = transfer(data + moved, static_cast<size_t>(count - moved));
        if (r < 0) {
            if (errno == EINTR) continue;
            *done = moved;
            return fileFail(err);
        }
        // End of file is no error: the result is true with *done below count, so callers that need
        // every byte must compare the two.
        if (r == 0) break;
        moved += static_cast<int32_t>(r);
    }
    *done = moved;
    return true;
}

}  // namespace

FileHandle fileOpenRead(const char* utf8Path, bool writable, int* err) {
    // A writable open creates a missing file but does not truncate, so existing content stays.
    return openRetrying(utf8Path, (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, err);
}

FileHandle fileOpenRegular(const char* utf8Path, int* err) {
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before its type could
    // be checked.
    const int fd = openRetrying(utf8Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, err);
    if (fd < 0) return kNoFile;
    struct stat s;
    int why = 0;
    // The check is made on the open descriptor, not the path, so it concerns the very file that
    // will be read.
    if (::fstat(fd, &s) != 0)
        why = errno;
    else if (!S_ISREG(s.st_mode))
        why = kErrNotRegular;
    if (why != 0) {
        ::close(fd);
        // Reported from why and not from errno, which close may have changed.
        if (err) *err = why;
        return kNoFile;
    }
    // Reads of a regular file never wait; blocking mode keeps them plain.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// ENOTDIR means that a part of the path before its end is not a folder, so nothing can exist at
// that path.
bool fileErrorIsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

FileHandle fileOpenWrite(const char* utf8Path, bool append, int* err) {
    return openRetrying(utf8Path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), err);
}

bool fileReadAll(FileHandle fd, void* dest, int32_t count, int32_t* done, int* err) {
    return transferAll(static_cast<char*>(dest), count, done, err,
                       [fd](char* p, size_t n) { return ::read(fd, p, n); });
}

bool fileReadSome(FileHandle fd, void* dest, int32_t count, int32_t* done, int* err) {
    ssize_t r;
    do {
        // A single read may return fewer bytes than asked. Success with *done at 0 means end of
        // file when count is above 0.
        r = ::read(fd, dest, static_cast<size_t>(count));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        *done = 0;
        return fileFail(err);
    }
    *done = static_cast<int32_t>(r);
    return true;
}

bool fileWriteAll(FileHandle fd, const void* src, int32_t count, int32_t* done, int* err) {
    return transferAll(static_cast<const char*>(src), count, done, err,
                       [fd](const char* p, size_t n) { return ::write(fd, p, n); });
}

bool fileSeek(FileHandle fd, int64_t offset, FileSeek whence, int64_t* newPos, int* err) {
    const int w = whence == FileSeek::set ? SEEK_SET : whence == FileSeek::current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
    if (r < 0) return fileFail(err);
    if (newPos) *newPos = static_cast<int64_t>(r);
    return true;
}

bool fileTruncate(FileHandle fd, int64_t size, int* err) {
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r < 0 && errno == EINTR);
    return r == 0 || fileFail(err);
}

bool fileSync(FileHandle fd, int* err) {
    int r;
    do {
        r = ::fsync(fd);
    } while (r < 0 && errno == EINTR);
    return r == 0 || fileFail(err);
}

bool fileClose(FileHandle fd, int* err) {
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (::close(fd) == 0 || errno == EINTR) return true;
    return fileFail(err);
}

bool fileTryLock(FileHandle fd, bool* locked, int* err) {
    int r;
    do {
        // Length 0 locks from the current file position to the end, however far the file grows.
        // The unlock also counts from the position, so it must be the same for both.
        r = ::lockf(fd, F_TLOCK, 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        *locked = true;
        return true;
    }
    *locked = false;
    // The lock held by another process shows as EAGAIN or EACCES.
    if (errno == EAGAIN || errno == EACCES) return true;
    return fileFail(err);
}

bool fileUnlock(FileHandle fd, int* err) {
    int r;
    do {
        r = ::lockf(fd, F_ULOCK, 0);
    } while (r < 0 && errno == EINTR);
    return r == 0 || fileFail(err);
}

bool fileInfo(const char* utf8Path, FileInfo* info, int* err) {
    struct stat s;
    if (::stat(utf8Path, &s) != 0) return fileFail(err);
    info->size = static_cast<int64_t>(s.st_size);
    // Keeps the permission, set-id and sticky bits and drops the file type, which isDir reports
    // for folders.
    info->mode = static_cast<uint32_t>(s.st_mode & 07777);
    info->isDir = S_ISDIR(s.st_mode);
    return true;
}

// mkdtemp needs a writable template ending in XXXXXX and replaces those characters in place, so
// the caller's buffer then holds the folder's path.
bool makeTempFolder(char* pathTemplate, int* err) { return ::mkdtemp(pathTemplate) != nullptr || fileFail(err); }

}  // namespace platform
}  // namespace qel

/*
 * Wraps descriptor calls so that a failure returns false or -1 and copies errno out through err,
 * which may be null. The last part forks helper processes tied to the caller by pipes. Their start
 * functions store the pid and the pipe end the parent keeps, and posixChildStop closes that end
 * before it reaps the child.
 */
#include "platform/linux/PosixFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace qel {

namespace {

// Must run before any other call that can change errno; the constant false lets callers return its
// result directly.
bool fail(int* err) {
    if (err) *err = errno;
    return false;
}

}  // namespace

int posixOpenRead(const char* utf8Path, bool writable, int* err) {
    // No O_TRUNC here, so an existing file keeps its bytes even when opened writable.
    const int flags = (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(utf8Path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && err) *err = errno;
    return fd;
}

int posixOpenWrite(const char* utf8Path, bool append, int* err) {
    // With O_APPEND the kernel moves to the current end before each write, whatever position was
    // set by a seek.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = ::open(utf8Path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && err) *err = errno;
    return fd;
}

bool posixReadAll(int fd, void* dest, int32_t count, int32_t* done, int* err) {
    char* p = static_cast<char*>(dest);
    int32_t got = 0;
    while (got < count) {
        // A short read continues where it stopped: with count 10 and 4 bytes received, the next
        // call asks for 6 at p + 4.
        ssize_t r = ::read(fd, p + got, static_cast<size_t>(count - got));
        if (r < 0) {
            if (errno == EINTR) continue;
            *done = got;
            return fail(err);
        }
        if (r == 0) break;
        got += static_cast<int32_t>(r);
    }
    *done = got;
    return true;
}

bool posixReadSome(int fd, void* dest, int32_t count, int32_t* done, int* err) {
    ssize_t r;
    do {
        // A short count is a success here, so a pipe hands over what it holds without waiting for
        // the rest.
        r = ::read(fd, dest, static_cast<size_t>(count));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        *done = 0;
        return fail(err);
    }
    *done = static_cast<int32_t>(r);
    return true;
}

bool posixWriteAll(int fd, const void* src, int32_t count, int32_t* done, int* err) {
    const char* p = static_cast<const char*>(src);
    int32_t put = 0;
    while (put < count) {
        ssize_t r = ::write(fd, p + put, static_cast<size_t>(count - put));
        if (r < 0) {
            if (errno == EINTR) continue;
            *done = put;
            return fail(err);
        }
        if (r == 0) break;
        put += static_cast<int32_t>(r);
    }
    *done = put;
    return true;
}

bool posixSeek(int fd, int64_t offset, CPosixSeek whence, int64_t* newPos, int* err) {
    const int w = whence == CPosixSeek::Set ? SEEK_SET : whence == CPosixSeek::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
    if (r < 0) return fail(err);
    if (newPos) *newPos = static_cast<int64_t>(r);
    return true;
}

bool posixTruncate(int fd, int64_t size, int* err) {
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r < 0 && errno == EINTR);
    return r == 0 || fail(err);
}

bool posixSync(int fd, int* err) {
    int r;
    do {
        r = ::fsync(fd);
    } while (r < 0 && errno == EINTR);
    return r == 0 || fail(err);
}

bool posixClose(int fd, int* err) {
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (::close(fd) == 0 || errno == EINTR) return true;
    return fail(err);
}

bool posixTryLock(int fd, bool* locked, int* err) {
    int r;
    do {
        // The lock belongs to the process: closing any descriptor of the same file drops it, and a
        // second attempt from the same process succeeds.
        r = ::lockf(fd, F_TLOCK, 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        *locked = true;
        return true;
    }
    *locked = false;
    // The lock held by another process shows as EAGAIN or EACCES.
    if (errno == EAGAIN || errno == EACCES) return true;
    return fail(err);
}

bool posixUnlock(int fd, int* err) {
    int r;
    do {
        // The range again starts at the current position: locked at 0 but unlocked at 100, bytes 0
        // to 99 stay locked.
        r = ::lockf(fd, F_ULOCK, 0);
    } while (r < 0 && errno == EINTR);
    return r == 0 || fail(err);
}

bool posixStat(const char* utf8Path, CPosixStat* st, int* err) {
    struct stat s;
    if (::stat(utf8Path, &s) != 0) return fail(err);
    st->size = static_cast<int64_t>(s.st_size);
    // Drops the file type bits but keeps setuid, setgid and sticky beside the rwx bits.
    st->mode = static_cast<uint32_t>(s.st_mode & 07777);
    st->isDir = S_ISDIR(s.st_mode);
    return true;
}

bool posixMakeTempDir(char* pathTemplate, int* err) { return ::mkdtemp(pathTemplate) != nullptr || fail(err); }

namespace {

bool makePipes(int a[2], int b[2], int* err) {
    if (::pipe2(a, O_CLOEXEC) != 0) return fail(err);
    if (::pipe2(b, O_CLOEXEC) != 0) {
        // close may overwrite errno, so the cause of the pipe2 failure is kept across the cleanup.
        const int e = errno;
        ::close(a[0]);
        ::close(a[1]);
        errno = e;
        return fail(err);
    }
    return true;
}

void closePipes(int a[2], int b[2]) {
    ::close(a[0]);
    ::close(a[1]);
    ::close(b[0]);
    ::close(b[1]);
}

}  // namespace

bool posixLockHolderStart(const char* utf8Path, CPosixChild* child, int* err) {
    int ready[2];
    int release[2];
    if (!makePipes(ready, release, err)) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        closePipes(ready, release);
        errno = e;
        return fail(err);
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        ::close(ready[0]);
        ::close(release[1]);
        char ok = 0;
        const int fd = ::open(utf8Path, O_RDWR);
        if (fd >= 0 && ::lockf(fd, F_TLOCK, 0) == 0) ok = 1;
        // The parent blocks on this byte, so the lock attempt is settled before
        // posixLockHolderStart returns.
        ssize_t w = ::write(ready[1], &ok, 1);
        (void)w;
        char c;
        // Holds the lock until read returns 0, once no write end is open. The child closed its own
        // copy above, or it would wait for itself.
        while (::read(release[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    ssize_t r;
    do {
        // The parent has closed its write end, so a child that dies early gives r = 0 here.
        r = ::read(ready[0], &ok, 1);
    } while (r < 0 && errno == EINTR);
    ::close(ready[0]);
    child->pid = pid;
    child->fd = release[1];
    // The child's errno does not cross the pipe: a failed open is reported as EAGAIN too. The pid
    // and descriptor are already stored, as posixChildStop needs them.
    if (r != 1 || ok != 1) {
        posixChildStop(child);
        if (err) *err = EAGAIN;
        return false;
    }
    return true;
}

bool posixChunkedWriterStart(const void* data, int32_t size, int32_t chunk, CPosixChild* child, int* err) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(err);
    // The child works on its own copy of the memory, so the caller may free data once this
    // returns.
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(p[0]);
        ::close(p[1]);
        errno = e;
        return fail(err);
    }
    if (pid == 0) {
        ::close(p[0]);
        const char* d = static_cast<const char*>(data);
        for (int32_t at = 0; at < size;) {
            // Size 10 with chunk 4 goes out as 4, 4 and 2 bytes, with a pause of 2 ms after each.
            const int32_t n = size - at < chunk ? size - at : chunk;
            const ssize_t w = ::write(p[1], d + at, static_cast<size_t>(n));
            if (w <= 0) break;
            at += static_cast<int32_t>(w);
            const struct timespec pause = {0, 2000000};
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(0);
    }
    ::close(p[1]);
    child->pid = pid;
    child->fd = p[0];
    return true;
}

void posixChildStop(CPosixChild* child) {
    // Closing first is what ends the child: a lock holder sees the end of its pipe, and a writer
    // can no longer write. Waiting first could block forever.
    if (child->fd >= 0) ::close(child->fd);
    child->fd = -1;
    if (child->pid > 0) {
        int status;
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // With both fields at -1, a second stop does nothing.
    child->pid = -1;
}

}  // namespace qel

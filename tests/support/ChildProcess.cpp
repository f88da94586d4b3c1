/*
 * Forks helper processes for tests and reports failures as errno values. Two starters leave a
 * child running and hand back its pid with one pipe end; childStop must follow a successful start,
 * because closing that end lets the child finish before it is waited for. The program run forks,
 * executes and waits within one call.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qeltest {

namespace {

bool fail(int* err) {
    if (err) *err = errno;
    return false;
}

// Opens both pipes or leaves neither open; errno is kept across the closes, which could overwrite
// it.
bool makePipes(int a[2], int b[2], int* err) {
    if (::pipe2(a, O_CLOEXEC) != 0) return fail(err);
    if (::pipe2(b, O_CLOEXEC) != 0) {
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

// The whole content of a temporary file.
std::string readAll(std::FILE* f) {
    std::string text;
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output.
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

}  // namespace

// A process's own record locks never conflict with each other, so another process has to hold this
// one. One pipe reports whether locking worked, the other keeps the child alive until its write
// end closes.
bool childLockHolderStart(const char* utf8Path, CChildProcess* child, int* err) {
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
        // F_TLOCK fails at once instead of waiting. ok stays 0 for a failed open too, so the
        // parent gives EAGAIN for both.
        if (fd >= 0 && ::lockf(fd, F_TLOCK, 0) == 0) ok = 1;
        ssize_t w = ::write(ready[1], &ok, 1);
        (void)w;
        char c;
        // Blocks until the parent's end closes. Had the child kept its own copy of release[1], end
        // of file would never come.
        while (::read(release[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    ssize_t r;
    do {
        r = ::read(ready[0], &ok, 1);
    } while (r < 0 && errno == EINTR);
    ::close(ready[0]);
    child->pid = pid;
    child->fd = release[1];
    if (r != 1 || ok != 1) {
        childStop(child);
        if (err) *err = EAGAIN;
        return false;
    }
    return true;
}

bool childChunkedWriterStart(const void* data, int32_t size, int32_t chunk, CChildProcess* child, int* err) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(err);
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
        // With size 10 and chunk 4 the writes are 4, 4 and 2 bytes, 2 ms apart; a short write
        // advances by what was taken.
        for (int32_t at = 0; at < size;) {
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

void childStop(CChildProcess* child) {
    // Closing comes first: it ends the lock holder's read and stops a writer blocked on a full
    // pipe. Waiting first could hang.
    if (child->fd >= 0) ::close(child->fd);
    child->fd = -1;
    if (child->pid > 0) {
        int status;
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    child->pid = -1;
}

bool childRunProgram(const char* const* argv, int64_t addressLimit, CChildRun* run, int* err) {
    *run = CChildRun();
    // Files rather than pipes: the child never waits for us to read.
    std::FILE* out = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = -1;
    if (out && errors && input >= 0) pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        struct rlimit limit = {rlim_t(addressLimit), rlim_t(addressLimit)};
        // The copies made by dup2 do not carry close-on-exec, so they survive execv.
        if (::dup2(input, 0) < 0 || ::dup2(::fileno(out), 1) < 0 || ::dup2(::fileno(errors), 2) < 0 ||
            (addressLimit > 0 && ::setrlimit(RLIMIT_AS, &limit) != 0))
            ::_exit(127);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    const int e = errno;
    bool ok = pid > 0;
    if (ok) {
        struct rusage usage = {};
        while (::wait4(pid, &run->status, 0, &usage) < 0 && errno == EINTR) {
        }
        run->maxRssKb = usage.ru_maxrss;
        run->out = readAll(out);
        run->err = readAll(errors);
    } else if (err) {
        *err = e;
    }
    if (input >= 0) ::close(input);
    if (out) std::fclose(out);
    if (errors) std::fclose(errors);
    return ok;
}

}  // namespace qeltest

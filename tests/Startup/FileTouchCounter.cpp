// Counts the file system calls of the calling thread: the entry points that
// open, create, rename or remove files are interposed in the test executable
// and forwarded to the C library.
#include "FileTouchCounter.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Thread-local, so files opened by other threads never change a count that a test reads on its own
// thread.
thread_local int64_t tTouches = 0;
filetouch::TouchHook gHook = nullptr;

// Runs before the call is forwarded, so calls that then fail are counted too. The count rises
// first, so a hook that reads threadCount() sees the current call included.
void touched(const char* call) {
    ++tTouches;
    if (gHook) gHook(call);
}

template <class F>
F next(const char* name) {
    // RTLD_NEXT skips this executable's own definition. Calling the function by its plain name
    // here would re-enter the interposed one without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The mode argument is present only when the flags create a file.
mode_t modeOf(int flags, va_list args) {
    // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared: a plain O_DIRECTORY
    // open has no mode argument to read. Without one the result is 0, which the real call ignores.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

namespace filetouch {

int64_t threadCount() { return tTouches; }

void setTouchHook(TouchHook hook) { gHook = hook; }

}  // namespace filetouch

extern "C" {

int open(const char* path, int flags, ...) {
    touched("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    // Looked up on the first call and kept; the initialisation of a function-local static is safe
    // against two threads arriving together.
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    touched("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    touched("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    touched("fopen");
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    touched("fopen64");
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

int mkostemp(char* pattern, int flags) {
    touched("mkostemp");
    static auto real = next<int (*)(char*, int)>("mkostemp");
    return real(pattern, flags);
}

int rename(const char* from, const char* to) {
    touched("rename");
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int unlink(const char* path) {
    touched("unlink");
    static auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}
}

/*
 * Wraps Linux file, folder, time and heap calls for the rest of the program. Most functions return
 * false on failure, and those with an err parameter store the errno value there if it is not null.
 * The folder lookups follow the XDG variables and copy their result into the caller's buffer only
 * if it fits whole. writeFileAtomic builds on writeAll and syncFolderOf to replace a file in one
 * step, and lockFolder hands out a descriptor that unlockFolder must get back.
 */
#include "platform/System.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qel {
namespace platform {

namespace {

// Must run directly after the failing call, before anything else can change errno. Returning false
// lets callers fail in one expression.
bool systemFail(int* err) {
    if (err) *err = errno;
    return false;
}

// The terminating zero counts: four characters need a size of 5. A text that does not fit leaves
// the buffer untouched.
bool copyOut(const std::string& s, char* out, size_t size) {
    if (s.size() + 1 > size) return false;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

// Keeps a lone "/", which would otherwise become an empty path.
std::string withoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// $<envName> when it holds an absolute path, else the home folder (from $HOME
// or the password database) + "/" + homeRelative.
bool userFolder(const char* envName, const char* homeRelative, char* out, size_t size) {
    const char* xdg = std::getenv(envName);
    // A relative value is ignored, as if the variable were not set.
    if (xdg && xdg[0] == '/') return copyOut(withoutTrailingSlash(xdg), out, size);
    const char* home = std::getenv("HOME");
    std::string h;
    if (home && home[0] == '/') {
        h = home;
    } else {
        struct passwd pw;
        struct passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            h = found->pw_dir;
    }
    if (h.empty()) return false;
    h = withoutTrailingSlash(h);
    // Home "/home/u/" gives "/home/u/.config", while home "/" gives "/.config" without a double
    // slash.
    if (h != "/") h += "/";
    return copyOut(h + homeRelative, out, size);
}

// write may take only part of the data, so the loop moves on by what was written: 10 bytes of
// which 4 are taken leave 6 for the next round.
bool writeAll(int fd, const uint8_t* p, size_t n, int* err) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return systemFail(err);
        }
        // A write that takes nothing sets no errno and could repeat forever, so it is turned into
        // an I/O error.
        if (w == 0) {
            errno = EIO;
            return systemFail(err);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "name" syncs ".", "/name" syncs "/", and "/a/name" syncs "/a".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool currentFolder(char* out, size_t size, int* err) {
    if (::getcwd(out, size) == nullptr) return systemFail(err);
    return true;
}

bool userConfigFolder(char* out, size_t size) { return userFolder("XDG_CONFIG_HOME", ".config", out, size); }

bool userStateFolder(char* out, size_t size) { return userFolder("XDG_STATE_HOME", ".local/state", out, size); }

bool userCacheFolder(char* out, size_t size) { return userFolder("XDG_CACHE_HOME", ".cache", out, size); }

bool localTimeText(char* out, size_t size) {
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    struct tm local;
    if (!::localtime_r(&now.tv_sec, &local)) return false;
    // tm_year counts from 1900 and tm_mon from 0. The milliseconds are cut, not rounded: 999999999
    // ns gives 999.
    const int n = std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                static_cast<int>(now.tv_nsec / 1000000));
    // snprintf returns the length the full text needs, so a result of size or more means it was
    // cut.
    return n > 0 && static_cast<size_t>(n) < size;
}

// Asks glibc to give unused heap memory back to the system; live allocations are not affected.
void releaseFreeHeap() { malloc_trim(0); }

// Takes the first absolute entry only: "rel::/a/:/b" gives "/a". If that entry does not fit the
// buffer the call fails and does not try the next. Without an absolute entry the answer is
// /etc/xdg.
bool systemConfigFolder(char* out, size_t size) {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (dirs) {
        std::string all(dirs);
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            std::string entry = all.substr(start, end - start);
            if (!entry.empty() && entry[0] == '/') return copyOut(withoutTrailingSlash(entry), out, size);
            start = end + 1;
        }
    }
    return copyOut("/etc/xdg", out, size);
}

// Goes by whether the folder can be opened, so one without read permission counts as absent.
bool folderExists(const char* path) {
    DIR* d = ::opendir(path);
    if (!d) return false;
    ::closedir(d);
    return true;
}

// Follows symbolic links, so a link whose target is gone counts as absent.
bool fileExists(const char* path) { return ::access(path, F_OK) == 0; }

bool fileTimes(const char* path, int64_t* size, int64_t* modifiedSeconds, int* err) {
    struct stat s;
    if (::stat(path, &s) != 0) return systemFail(err);
    if (size) *size = static_cast<int64_t>(s.st_size);
    if (modifiedSeconds) *modifiedSeconds = static_cast<int64_t>(s.st_mtim.tv_sec);
    return true;
}

// Makes one level only: a missing parent is an error, and so is a folder that already exists.
bool makeFolder(const char* path, int* err) { return ::mkdir(path, 0755) == 0 || systemFail(err); }

// Removes a file or an empty folder; a folder with entries fails.
bool removePath(const char* path, int* err) { return ::remove(path) == 0 || systemFail(err); }

// An existing file at the new name is replaced. Both names must lie on the same file system.
bool renamePath(const char* from, const char* to, int* err) { return ::rename(from, to) == 0 || systemFail(err); }

bool listFolder(const char* path, ListCallback callback, void* user, int* err) {
    DIR* d = ::opendir(path);
    if (!d) return systemFail(err);
    std::string base(path);
    if (!base.empty() && base.back() != '/') base += '/';
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = e->d_type;
        // Some file systems do not fill in d_type, so the entry itself is examined, without
        // following links.
        if (type == DT_UNKNOWN) {
            struct stat s;
            if (::lstat((base + name).c_str(), &s) != 0) continue;
            type = S_ISREG(s.st_mode) ? DT_REG : S_ISDIR(s.st_mode) ? DT_DIR : S_ISLNK(s.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        // A link to a regular file is listed as a file. Links to folders and broken links are left
        // out, so a caller that descends into folders cannot loop through links.
        if (type == DT_LNK) {
            struct stat s;
            type = ::stat((base + name).c_str(), &s) == 0 && S_ISREG(s.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        bool goOn = true;
        if (type == DT_REG)
            goOn = callback(name, EntryKind::file, user);
        else if (type == DT_DIR)
            goOn = callback(name, EntryKind::folder, user);
        if (!goOn) break;
        errno = 0;
    }
    const int readErr = errno;
    ::closedir(d);
    if (readErr != 0) {
        errno = readErr;
        return systemFail(err);
    }
    return true;
}

bool writeFileAtomic(const char* path, const void* data, size_t size, int* err) {
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file sits beside the target because rename cannot cross file systems:
    // "a/b.txt" is written as "a/.b.txt." plus six random characters.
    std::string temp = folder + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return systemFail(err);
    int e = 0;
    // mkostemp creates the file with mode 0600; fchmod is not narrowed by the umask, so the result
    // is 0644.
    bool ok = ::fchmod(fd, 0644) == 0 || (e = errno, false);
    if (ok) ok = writeAll(fd, static_cast<const uint8_t*>(data), size, &e);
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (ok && ::fsync(fd) != 0) {
        e = errno;
        ok = false;
    }
    // close may report a late write error, but an earlier error is kept as the cause.
    if (::close(fd) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path) != 0) {
        e = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        if (err) *err = e;
        return false;
    }
    // The new name is durable once the folder is synced; a failure here does
    // not undo the write.
    syncFolderOf(target);
    return true;
}

void errorText(int err, char* out, size_t size) {
    if (size == 0) return;
    // The GNU form returns the text, which may be a static string.
    const char* text = strerror_r(err, out, size);
    if (text != out) std::snprintf(out, size, "%s", text);
}

// Returns an open descriptor as the handle, or -1. The lock belongs to that descriptor, so a
// second call in the same process has to wait as well.
int lockFolder(const char* path, int waitMs, int* err) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (err) *err = errno;
        return -1;
    }
    // Polled, so that a holder that never lets go (a stopped process) costs
    // at most the wait.
    for (int waited = 0;; waited += 5) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        const int e = errno;
        if (e == EINTR) continue;
        // A waitMs of 0 tries once. With 12, tries that find the lock held come at 0, 5, 10 and
        // 15, and the last one gives up with EWOULDBLOCK.
        if (e != EWOULDBLOCK || waited >= waitMs) {
            if (err) *err = e;
            ::close(fd);
            return -1;
        }
        const timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

void unlockFolder(int handle) {
    if (handle < 0) return;
    ::flock(handle, LOCK_UN);
    ::close(handle);
}

}  // namespace platform
}  // namespace qel

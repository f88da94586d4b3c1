// File-system services behind plain functions for the system services and
// the settings stores: working and configuration folders, folder and file
// tests, folder creation, removal, renaming, folder listing and an atomic
// file write. Paths are NUL-terminated UTF-8. A failing call returns false
// and, where an err pointer is given, the system's error number in *err.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {
namespace platform {

// The working directory; false when it does not fit into size bytes.
bool currentFolder(char* out, size_t size, int* err);
// The user's configuration folder without a trailing "/": $XDG_CONFIG_HOME
// when it holds an absolute path, else $HOME/.config, else the password
// database's home folder + "/.config". False when none is known.
bool userConfigFolder(char* out, size_t size);
// The first absolute entry of $XDG_CONFIG_DIRS, else "/etc/xdg".
bool systemConfigFolder(char* out, size_t size);
// The user's state and cache folders, found as the configuration folder is:
// $XDG_STATE_HOME, else <home>/.local/state; $XDG_CACHE_HOME, else
// <home>/.cache.
bool userStateFolder(char* out, size_t size);
bool userCacheFolder(char* out, size_t size);
// The local time as "YYYY-MM-DD HH:MM:SS.mmm".
bool localTimeText(char* out, size_t size);
// Hands the memory the system allocator keeps free back to the system.
void releaseFreeHeap();

// opendir succeeds (the folder is closed again).
bool folderExists(const char* path);
// access with the existence mode succeeds.
bool fileExists(const char* path);
// stat: size in bytes and modification time in whole seconds.
bool fileTimes(const char* path, int64_t* size, int64_t* modifiedSeconds, int* err);
// mkdir with mode 0755.
bool makeFolder(const char* path, int* err);
// remove: a file or an empty folder.
bool removePath(const char* path, int* err);
bool renamePath(const char* from, const char* to, int* err);

enum class EntryKind { file, folder };
// Called once per entry except "." and ".."; returning false stops the listing.
using ListCallback = bool (*)(const char* name, EntryKind kind, void* user);
// Lists one folder. An entry of unknown type (DT_UNKNOWN) is looked up with
// lstat. A symbolic link counts as a file when its target is a regular file
// and is skipped otherwise, so that a listing never follows a link into a
// folder (no cycles). Other kinds (devices, sockets, pipes) are skipped.
bool listFolder(const char* path, ListCallback callback, void* user, int* err);

// Writes the bytes to a new temporary file in the same folder (mode 0644),
// syncs it, renames it over `path` and syncs the folder. On any failure the
// temporary file is removed and an existing file at `path` stays untouched.
bool writeFileAtomic(const char* path, const void* data, size_t size, int* err);

// The system's words for an error number ("No space left on device"), at
// most size - 1 bytes.
void errorText(int err, char* out, size_t size);

// Waits up to waitMs milliseconds for an exclusive advisory lock (flock) on
// a folder, shared with other processes; returns the handle that holds it,
// or -1 (*err EWOULDBLOCK when another holder kept it).
int lockFolder(const char* path, int waitMs, int* err);
// Releases the lock and closes the handle.
void unlockFolder(int handle);

}  // namespace platform
}  // namespace qel

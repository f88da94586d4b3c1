/*
 * Finds the file behind a loaded address and opens, queries and closes shared objects, turning dl
 * failures into false or null.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qel {
namespace platform {

bool modulePathOf(const void* address, char* out, size_t size) {
    Dl_info info;
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0]) return false;
    char resolved[PATH_MAX];
    const char* path = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t n = std::strlen(path);
    // The terminating zero counts too: a path of 9 characters needs size 10. On failure out stays
    // untouched.
    if (n + 1 > size) return false;
    std::memcpy(out, path, n + 1);
    return true;
}

void* moduleOpen(const char* path, char* error, size_t errorSize) {
    void* m = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m && error && errorSize > 0) {
        const char* msg = ::dlerror();
        std::strncpy(error, msg ? msg : "unknown error", errorSize - 1);
        error[errorSize - 1] = 0;
    }
    return m;
}

void* moduleSymbol(void* module, const char* name) { return ::dlsym(module, name); }

bool moduleClose(void* module) { return ::dlclose(module) == 0; }

bool moduleIsLoaded(const char* path) {
    // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which must be dropped again or
    // the module would stay loaded.
    void* m = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!m) return false;
    ::dlclose(m);
    return true;
}

}  // namespace platform
}  // namespace qel

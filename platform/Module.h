// Loaded modules (shared objects): the file that holds an address of ours
// (bundle lookup), and loading by path (tests that load the framework as a
// plug-in host would).
#pragma once

#include <cstddef>

namespace qel {
namespace platform {

// The resolved path of the module that contains `address`; false when it is
// not in a loaded module or the path does not fit.
bool modulePathOf(const void* address, char* out, size_t size);

// Loads a module with its symbols kept local. Null on failure, with the
// loader's message in `error` (cut to errorSize).
void* moduleOpen(const char* path, char* error, size_t errorSize);
void* moduleSymbol(void* module, const char* name);
// Drops the reference taken by moduleOpen.
bool moduleClose(void* module);
// The module at that path is mapped in the process.
bool moduleIsLoaded(const char* path);

}  // namespace platform
}  // namespace qel

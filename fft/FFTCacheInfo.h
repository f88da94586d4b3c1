// Cache limits of the memory routines, read from answers cached once per process.
// Declarations only: included by the builds, whatever their flags.
#pragma once

#include <cstdint>

namespace qel {
namespace fft {

// Cache size in bytes above which a zero fill writes around the cache; 0 when unknown.
int64_t fftCachedZeroBytes();
// Per-processor share of the cache in bytes; a copy of at least half of it writes around the
// cache; 0 when unknown.
int64_t fftCachedCopyBytes();

}  // namespace fft
}  // namespace qel

// Processor controls the layers above use: the spin-wait hint and the SSE control word.
#pragma once

#include <cstdint>

namespace qel {
namespace platform {

// Hint inside a spin-wait loop.
inline void cpuRelax() {
#if defined(__SSE2__)
    __builtin_ia32_pause();
#endif
}

// Flush-to-zero and denormals-are-zero bits of the SSE control word.
constexpr uint32_t kFpFtzDaz = 0x8040;

// The SSE control word (MXCSR); 0 where there is none.
inline uint32_t fpControlRead() {
#if defined(__SSE__)
    return __builtin_ia32_stmxcsr();
#else
    return 0;
#endif
}

inline void fpControlWrite(uint32_t word) {
#if defined(__SSE__)
    __builtin_ia32_ldmxcsr(word);
#else
    (void)word;
#endif
}

}  // namespace platform
}  // namespace qel

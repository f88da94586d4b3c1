// The SSSE3 build (level 2, namespace ssse3) and the SSE4.1 build (level 3, namespace sse41) of the
// FFT engine: one set of sources compiled twice, each with only its own flags. The builds differ
// only in a few cache-blocking constants (FFTSseBuild.h). Declarations only; the dispatch reaches a
// build through its kEntries, tests and benchmarks may call the routines directly.
#pragma once

#include <cstdint>

#include "fft/FFTBuild.h"
#include "fft/FFTContext.h"

#define QEL_FFT_SSE_NS ssse3
#define QEL_FFT_SSE_ENTRY(name) name##_ssse3
#include "fft/sse/FFTSseApi.inc"
#undef QEL_FFT_SSE_ENTRY
#undef QEL_FFT_SSE_NS

#define QEL_FFT_SSE_NS sse41
#define QEL_FFT_SSE_ENTRY(name) name##_sse41
#include "fft/sse/FFTSseApi.inc"
#undef QEL_FFT_SSE_ENTRY
#undef QEL_FFT_SSE_NS

// Checked as a header of the core layer by the layer check, which must reject it: only the
// platform layer names POSIX types and processor intrinsics. Never compiled.
#pragma once

#include <pthread.h>

struct CPosixTypeProbe {
    pthread_t thread;
    int m_fd = -1;
    void relax() { __builtin_ia32_pause(); }
    locale_t numbers;
};

// Kernel context and the second-order filter kernels. Kernels run on pooled,
// reference-counted sample blocks (sampleBufferAcquire); all of this is used
// from the audio thread of one terminal, without locks.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"

namespace qel {

struct CDCDAWCall;

// A kernel entry gets the call record and the call's scalar.
using CDCDAWKernelEntry = void (*)(CDCDAWCall* call, double scalar);

// Static kernel descriptor.
struct CDCDAWKernel {
    CDCDAWKernelEntry entry;
    int32_t releaseCount;  // buffer arguments released after the call
    const char* name;
};

constexpr int kDCDAWMaxBuffers = 5;

// One kernel invocation. `held` is what the call releases, `args` what the
// kernel reads.
struct CDCDAWCall {
    const CDCDAWKernel* kernel;
    int32_t count;
    double scalar;
    double* held[kDCDAWMaxBuffers];
    double* args[kDCDAWMaxBuffers];
    CDCDAWCall* next;
};

// The state of one second-order section (direct form II). Coefficient sets
// are b0, b1, b2, -a1, -a2.
struct CDCDAWBiquadState {
    double coeffs[5];
    double w[2];
    double wGlide[2];  // delay line of the frozen old filter during a glide
    double target[5];
    double h;
    double hPrev;
    double factor;      // 2 cos(pi / glideLength)
    int32_t remaining;  // glide samples left; 0 = steady state
    double queued[5];
    bool hasQueued;
    int32_t glideLength;
};

// "DCDAW_fltbiqi": buffers (state, coefficients b0 b1 b2 a1 a2), count 5,
// scalar the sample rate. Sets the coefficients at once and clears memories.
extern const CDCDAWKernel kDCDAWBiquadInit;
// "DCDAW_fltbiqu": same arguments; glides to the new coefficients, or queues
// them while a glide runs.
extern const CDCDAWKernel kDCDAWBiquadUpdate;
// "DCDAW_fltbiqcommon": buffers (output, state, input), count the block
// length. Output may be the input.
extern const CDCDAWKernel kDCDAWBiquadBlock;

struct CDCDAWBiquadKernels {
    const CDCDAWKernel* init;
    const CDCDAWKernel* update;
    const CDCDAWKernel* block;
    int32_t stateSize;  // bytes of one CDCDAWBiquadState
};

class CDCDAWContextWorkspace : public CCheckedObject {
public:
    ~CDCDAWContextWorkspace() override = default;
};

class CDCDAWContext;

class CDCDAWFilterWorkspace : public CDCDAWContextWorkspace {
public:
    static constexpr int32_t kKey = 0xFFFF;
    static constexpr int32_t kBiquadKey = 11;

    explicit CDCDAWFilterWorkspace(CDCDAWContext* context) : m_context(context) {}

    // The biquad kernel set, created on first use.
    CDCDAWBiquadKernels* getBiquadKernels();
    CDCDAWContext* context() const { return m_context; }

private:
    CIntMap<CDCDAWBiquadKernels> m_kernelSets;
    CDCDAWContext* m_context;
};

// The kernel context of one terminal process, shared by its modules. First use
// of a workspace, kernel set or call record allocates; later calls do not.
class CDCDAWContext : public CCheckedObject {
public:
    CDCDAWContext() = default;
    CDCDAWContext(const CDCDAWContext&) = delete;
    CDCDAWContext& operator=(const CDCDAWContext&) = delete;
    ~CDCDAWContext() override;

    // The filter workspace, created on first use.
    CDCDAWFilterWorkspace* getFilterWorkspace();

    // Each buffer argument (a sample block or null) holds one more reference
    // while the kernel runs.
    void run(const CDCDAWKernel* kernel, int32_t count, double* buffer0, double* buffer1, double scalar);
    void run(const CDCDAWKernel* kernel, int32_t count, double* buffer0, double* buffer1, double* buffer2);

private:
    void call(const CDCDAWKernel* kernel, int32_t count, double scalar, double* const* buffers, int bufferCount);

    CIntMap<CAutoPtr<CDCDAWContextWorkspace>> m_workspaces;
    CDCDAWCall* m_freeCalls = nullptr;
};

}  // namespace qel

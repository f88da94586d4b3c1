/*
 * Runs second-order filter sections over sample blocks and moves them to new coefficients without
 * a jump. A call from the context takes a record from a free list, retains the buffers and enters
 * a kernel; the init and update kernels prepare the section state that the block kernel advances.
 * While a glide lasts, the block kernel runs two filters side by side and crossfades them, and
 * afterwards a single one. Init has to come before update and block, because both act on the
 * state's remaining count.
 */
#include "Audio/Filters/CFilterKernels.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

constexpr double kGlideSeconds = 0.025;
constexpr int32_t kBiquadCoeffCount = 5;

// b0, b1, b2, a1, a2 -> b0, b1, b2, -a1, -a2
void loadCoeffs(double* dst, const double* src) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    // The feedback signs are flipped once here so that the sample loops only add.
    dst[3] = -src[3];
    dst[4] = -src[4];
}

// Rate x glide time, rounded half away from zero; at least one sample so that
// a change always lands (also for a zero or NaN rate).
int32_t glideLength(double sampleRate) {
    // 48000 Hz gives 1200 samples; 44100 Hz gives 1102.5, rounded to 1103.
    const double x = sampleRate * kGlideSeconds;
    const double n = x >= 0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    if (!(n >= 1)) return 1;
    return n >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(n);
}

void startGlide(CDCDAWBiquadState* s, const double* target) {
    // The glide follows h = 0.5 cos(i theta), built by recurrence, and hPrev is its value one step
    // before the start. For a length of 4, h runs 0.5, 0.354, 0, -0.354, so the old filter's
    // weight 0.5 + h runs 1, 0.854, 0.5, 0.146.
    const double theta = M_PI / s->glideLength;
    s->h = 0.5;
    s->hPrev = 0.5 * std::sin(M_PI / 2 - theta);
    s->factor = 2 * std::cos(theta);
    s->remaining = s->glideLength;
    // The frozen old filter inherits the current memory, so the output continues unbroken from the
    // last steady sample.
    s->wGlide[0] = s->w[0];
    s->wGlide[1] = s->w[1];
    std::copy(target, target + 5, s->target);
}

void biquadInit(CDCDAWCall* call, double sampleRate) {
    auto* s = reinterpret_cast<CDCDAWBiquadState*>(call->args[0]);
    const double* c = call->args[1];
    if (!s || !c || call->count < kBiquadCoeffCount) return;
    loadCoeffs(s->coeffs, c);
    s->w[0] = s->w[1] = 0;
    s->wGlide[0] = s->wGlide[1] = 0;
    s->glideLength = glideLength(sampleRate);
    s->remaining = 0;
    s->hasQueued = false;
}

void biquadUpdate(CDCDAWCall* call, double) {
    auto* s = reinterpret_cast<CDCDAWBiquadState*>(call->args[0]);
    const double* c = call->args[1];
    if (!s || !c || call->count < kBiquadCoeffCount) return;
    // Restarting a running glide would make the coefficients jump. There is one waiting slot, so a
    // newer set replaces a queued one.
    if (s->remaining > 0) {
        loadCoeffs(s->queued, c);
        s->hasQueued = true;
        return;
    }
    double target[5];
    loadCoeffs(target, c);
    startGlide(s, target);
}

// Runs n samples of a glide (n <= remaining).
void glideSegment(CDCDAWBiquadState* s, double* out, const double* in, int32_t n) {
    const double* c = s->coeffs;
    const double* t = s->target;
    double w1 = s->w[0], w2 = s->w[1];
    double g1 = s->wGlide[0], g2 = s->wGlide[1];
    double h = s->h, hPrev = s->hPrev;
    const double factor = s->factor;
    for (int32_t i = 0; i < n; ++i) {
        // The weights a and b sum to 1; a belongs to the old set and b to the target.
        const double a = 0.5 + h;
        const double b = 0.5 - h;
        const double b0 = a * c[0] + b * t[0];
        const double b1 = a * c[1] + b * t[1];
        const double b2 = a * c[2] + b * t[2];
        const double na1 = a * c[3] + b * t[3];
        const double na2 = a * c[4] + b * t[4];
        // The input is read before out[i] is written, which is what allows both to be the same
        // block.
        const double x = in[i];
        // This filter uses the interpolated coefficients, and its memory carries on after the
        // glide; the one below keeps the old coefficients and is dropped at the end.
        const double wI = x + na1 * w1 + na2 * w2;
        const double yI = b0 * wI + b1 * w1 + b2 * w2;
        const double wO = x + c[3] * g1 + c[4] * g2;
        const double yO = c[0] * wO + c[1] * g1 + c[2] * g2;
        out[i] = b * yI + a * yO;
        w2 = w1;
        w1 = wI;
        g2 = g1;
        g1 = wO;
        // Uses cos((i + 1) theta) = 2 cos(theta) cos(i theta) - cos((i - 1) theta), which spares a
        // cosine per sample.
        const double hNext = factor * h - hPrev;
        hPrev = h;
        h = hNext;
    }
    // All progress goes back into the state, so a glide can stretch over several blocks.
    s->w[0] = w1;
    s->w[1] = w2;
    s->wGlide[0] = g1;
    s->wGlide[1] = g2;
    s->h = h;
    s->hPrev = hPrev;
    s->remaining -= n;
}

void steadySegment(CDCDAWBiquadState* s, double* out, const double* in, int32_t n) {
    const double b0 = s->coeffs[0], b1 = s->coeffs[1], b2 = s->coeffs[2];
    const double na1 = s->coeffs[3], na2 = s->coeffs[4];
    double w1 = s->w[0], w2 = s->w[1];
    for (int32_t i = 0; i < n; ++i) {
        const double w = in[i] + na1 * w1 + na2 * w2;
        out[i] = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
    }
    s->w[0] = w1;
    s->w[1] = w2;
}

void biquadBlock(CDCDAWCall* call, double) {
    double* out = call->args[0];
    auto* s = reinterpret_cast<CDCDAWBiquadState*>(call->args[1]);
    const double* in = call->args[2];
    const int32_t n = call->count;
    if (!out || !s || !in || n <= 0) return;
    int32_t done = 0;
    // With 100 glide samples left, a block of 256 runs 100 here and 156 in the steady loop, or
    // starts the queued glide at sample 100.
    while (done < n && s->remaining > 0) {
        const int32_t len = std::min(s->remaining, n - done);
        glideSegment(s, out + done, in + done, len);
        done += len;
        if (s->remaining == 0) {
            // The reached target has to become the current set before startGlide overwrites it
            // with the queued one.
            std::copy(s->target, s->target + 5, s->coeffs);
            if (s->hasQueued) {
                s->hasQueued = false;
                startGlide(s, s->queued);
            }
        }
    }
    if (done < n) steadySegment(s, out + done, in + done, n - done);
}

}  // namespace

// The middle number has to match the buffers passed: call retains each one that is not null but
// releases only that many.
const CDCDAWKernel kDCDAWBiquadInit = {biquadInit, 2, "DCDAW_fltbiqi"};
const CDCDAWKernel kDCDAWBiquadUpdate = {biquadUpdate, 2, "DCDAW_fltbiqu"};
const CDCDAWKernel kDCDAWBiquadBlock = {biquadBlock, 3, "DCDAW_fltbiqcommon"};

CDCDAWBiquadKernels* CDCDAWFilterWorkspace::getBiquadKernels() {
    bool inserted = false;
    CDCDAWBiquadKernels* set = &m_kernelSets.findOrInsert(kBiquadKey, &inserted)->value;
    if (inserted)
        *set = CDCDAWBiquadKernels{&kDCDAWBiquadInit, &kDCDAWBiquadUpdate, &kDCDAWBiquadBlock,
                                   static_cast<int32_t>(sizeof(CDCDAWBiquadState))};
    return set;
}

CDCDAWContext::~CDCDAWContext() {
    // Records return to this list after their call, so draining it frees them.
    while (CDCDAWCall* c = m_freeCalls) {
        m_freeCalls = c->next;
        poolDelete(c);
    }
}

CDCDAWFilterWorkspace* CDCDAWContext::getFilterWorkspace() {
    auto& slot = m_workspaces.findOrInsert(CDCDAWFilterWorkspace::kKey)->value;
    if (!slot) slot.reset(new CDCDAWFilterWorkspace(this));
    // Only the filter workspace lives under its key.
    return static_cast<CDCDAWFilterWorkspace*>(slot.get());
}

void CDCDAWContext::run(const CDCDAWKernel* kernel, int32_t count, double* buffer0, double* buffer1, double scalar) {
    double* const buffers[2] = {buffer0, buffer1};
    call(kernel, count, scalar, buffers, 2);
}

void CDCDAWContext::run(const CDCDAWKernel* kernel, int32_t count, double* buffer0, double* buffer1, double* buffer2) {
    double* const buffers[3] = {buffer0, buffer1, buffer2};
    call(kernel, count, 0, buffers, 3);
}

void CDCDAWContext::call(const CDCDAWKernel* kernel, int32_t count, double scalar, double* const* buffers,
                         int bufferCount) {
    if (!kernel) return;
    // The record is off the list while the kernel runs, so a nested call would take a different
    // one.
    CDCDAWCall* c = m_freeCalls;
    if (c)
        m_freeCalls = c->next;
    else
        c = poolNew<CDCDAWCall>();
    c->kernel = kernel;
    c->count = count;
    c->scalar = scalar;
    c->next = nullptr;
    // Unused slots are set to null because a reused record still holds the pointers of its
    // previous call.
    for (int i = 0; i < kDCDAWMaxBuffers; ++i) {
        double* b = i < bufferCount ? buffers[i] : nullptr;
        if (b) refBlockRetain(b);
        c->held[i] = b;
        c->args[i] = b;
    }
    kernel->entry(c, scalar);
    // Releasing goes by held, so a kernel that alters args does not change which references are
    // dropped.
    const int releases = std::min(kernel->releaseCount, kDCDAWMaxBuffers);
    for (int i = 0; i < releases; ++i)
        if (c->held[i]) refBlockRelease(c->held[i]);
    c->next = m_freeCalls;
    m_freeCalls = c;
}

}  // namespace qel

// Lanczos resampling of 8-bit pixel planes, used to make the versions of atlas
// layers for other visual scales (CImageLayer::renderScaled).
//
// The filter is separable, three lobes wide, with weights tabulated for phases
// in steps of 1/1000 pixel. Channels are filtered independently and without
// premultiplication; edges are extended by repeating the edge pixel.
#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace qel {

constexpr int32_t kResamplePhaseSlots = 1001;  // phases 0, 0.001, ..., 1.000
constexpr int32_t kResamplePhasesPerBlock = 256;
constexpr double kResampleRadius = 3.0;

// Float storage, 16-byte aligned, that only grows (with 16 floats of slack).
class CFloatBuffer {
public:
    CFloatBuffer() = default;
    CFloatBuffer(const CFloatBuffer&) = delete;
    CFloatBuffer& operator=(const CFloatBuffer&) = delete;
    ~CFloatBuffer();

    // Room for at least n floats; the contents are lost when it grows.
    float* reserve(int64_t n);
    float* data() const { return m_data; }
    int64_t capacity() const { return m_capacity; }

private:
    void* m_block = nullptr;
    float* m_data = nullptr;
    int64_t m_capacity = 0;
};

// Lanczos-3 weights for one ratio (input pixels per output pixel). Enlarging
// uses the kernel as it is; shrinking stretches it by the ratio, so it covers
// 2 x taps input pixels per output sample.
class CResampleKernel {
public:
    CResampleKernel() = default;
    CResampleKernel(const CResampleKernel&) = delete;
    CResampleKernel& operator=(const CResampleKernel&) = delete;

    // Sets up the kernel for ratio and channels (1 to 4) and forgets the
    // weights computed so far; nothing when both are unchanged. True when
    // rebuilt.
    bool build(double r, int32_t channelCount);
    // The 2 x taps weights for a phase slot (0..1000), each repeated once per
    // channel and summing to 1 per channel; computed on first use.
    const float* weights(int32_t slot);

    double ratio = 0.0;
    double radius = kResampleRadius;
    int32_t channels = 0;
    double scale = 1.0;        // 1 / ratio when shrinking, else 1
    int32_t taps = 0;          // on each side of the sampling position
    double support = 0.0;      // radius / scale, in input pixels
    int32_t weightFloats = 0;  // per phase: 2 x taps x channels, rounded up to 4
    uint32_t generation = 0;   // counts rebuilds, so that axis tables notice them

private:
    const float* m_phases[kResamplePhaseSlots] = {};
    CFloatBuffer m_blocks[(kResamplePhaseSlots + kResamplePhasesPerBlock - 1) / kResamplePhasesPerBlock];
};

// The taps of every output index of one axis.
class CResampleAxis {
public:
    // Sets up the table for the kernel's ratio; nothing when the inputs and
    // the kernel are unchanged.
    void build(CResampleKernel& k, int32_t inputLength, int32_t outputLength, double start);

    int32_t inLength = -1;
    int32_t outLength = -1;
    double offset = 0.0;  // sampling position of output 0 in input pixels
    const CResampleKernel* kernel = nullptr;
    uint32_t kernelGeneration = 0;
    int32_t padBefore = 0;         // edge pixels repeated before the input
    int32_t padAfter = 0;          // and after it
    CArray<int32_t> first;         // per output: first tap, as an index into the padded line
    CArray<const float*> weights;  // per output: the kernel's weights for its phase
};

// What one running resampling needs; kept for reuse with its tables and buffers.
class CResampleWorkspace {
public:
    CResampleKernel kernels[2];          // vertical; horizontal when its ratio differs
    CResampleAxis axes[2];               // vertical, horizontal
    CFloatBuffer image;                  // vertically filtered rows, horizontally padded
    CFloatBuffer line;                   // one gathered column, or one output row
    CResampleWorkspace* next = nullptr;  // link on the free list
};

// A workspace from the process-wide free list, or a new one; give it back
// with returnResampleWorkspace. Any thread.
CResampleWorkspace* takeResampleWorkspace();
void returnResampleWorkspace(CResampleWorkspace* ws);

// Resamples interleaved 8-bit pixels of 1 to 4 channels from a inWidth x
// inHeight source into an outWidth x outHeight destination. For each axis a
// ratio of 0 means input size / output size, and a positive ratio is used as
// it is; both add ratio / 2 - 0.5 to the offset, so that pixel centres meet. A
// negative ratio is used as its absolute value with the offset as given: the
// position of output pixel 0's centre in input pixels. Strides of 0 or less
// mean width x channels. Writes nothing when the output is empty; an empty
// input gives zero bytes. Other channel counts write nothing.
void resampleLanczos(CResampleWorkspace& ws, const uint8_t* source, int32_t inWidth, int32_t inHeight,
                     int32_t sourceStride, uint8_t* destination, double ratioX, double ratioY, double offsetX,
                     double offsetY, int32_t outWidth, int32_t outHeight, int32_t destinationStride, int32_t channels);

}  // namespace qel

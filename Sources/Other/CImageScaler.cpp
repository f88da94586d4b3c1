/*
 * Makes and caches copies of atlas layers at other scales with a separable Lanczos filter.
 * renderScaled checks the layer's place in its page, works out the target geometry, borrows a
 * workspace and has resampleLanczos filter the columns into floats and then the rows into bytes. A
 * workspace carries kernels, axis tables and buffers from call to call, so equal ratios and sizes
 * skip the table work. One spin lock covers the version lists and the free list; rendering runs
 * outside it, which is why the version is looked up again before it is added.
 */
#include "Other/CImageScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CCheckedObject.h"
#include "Core/CSpinLock.h"
#include "Other/CImageLayer.h"
#include "Other/CImageTexture.h"

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Guards every layer's scaledVersions and the workspace free list.
CSpinLock g_scalerLock;
CResampleWorkspace* g_freeWorkspaces = nullptr;

// Frees the kept workspaces when the library is unloaded (a plug-in module
// is unloaded while its host goes on).
struct CWorkspaceListRelease {
    ~CWorkspaceListRelease() {
        // Runs without the lock, so no thread may still be taking or returning workspaces. The
        // link is read before the node that holds it is deleted.
        CResampleWorkspace* ws = g_freeWorkspaces;
        g_freeWorkspaces = nullptr;
        while (ws) {
            CResampleWorkspace* next = ws->next;
            poolDelete(ws);
            ws = next;
        }
    }
} g_workspaceListRelease;

// Output bands of the vertical pass are sized to keep about this many bytes in use.
constexpr double kBandBytes = 5500000.0;

// Sum over taps of in x w, per channel (weights repeated per channel).
template <int C>
inline void dotTaps(const float* in, const float* w, int32_t count, float* out) {
    float acc[C] = {};
    for (int32_t i = 0; i < count; ++i, in += C, w += C)
        for (int c = 0; c < C; ++c) acc[c] += in[c] * w[c];
    for (int c = 0; c < C; ++c) out[c] = acc[c];
}

// Turns the channel count into a template constant, so that the inner loop has a fixed length.
// Anything but 1 to 3 runs as 4, so the caller must have limited the range first, as
// resampleLanczos does.
inline void dot(const float* in, const float* w, int32_t count, int32_t channels, float* out) {
    switch (channels) {
        case 1:
            dotTaps<1>(in, w, count, out);
            break;
        case 2:
            dotTaps<2>(in, w, count, out);
            break;
        case 3:
            dotTaps<3>(in, w, count, out);
            break;
        default:
            dotTaps<4>(in, w, count, out);
            break;
    }
}

// The negative lobes of the filter can push a sum below 0 or above 255 beside sharp edges, so the
// value is clamped before the cast. Adding 0.5 rounds to nearest: 99.6 becomes 100.
inline uint8_t toByte(float v) {
    if (v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

// Resolves one axis' ratio and offset (see resampleLanczos).
void resolveAxis(double ratio, int32_t in, int32_t out, double& r, double& offset) {
    // A negative ratio leaves the offset alone, because the caller has already placed the centre
    // of output 0.
    if (ratio < 0.0) {
        r = -ratio;
        return;
    }
    // Example: 100 input and 50 output pixels give r = 2, and an offset of 0 becomes 0.5, midway
    // between the centres of input pixels 0 and 1.
    r = ratio == 0.0 ? static_cast<double>(in) / out : ratio;
    offset += r / 2.0 - 0.5;
}

}  // namespace

// --- Buffers, kernels, axis tables ------------------------------------------

CFloatBuffer::~CFloatBuffer() {
    if (m_block) memFree(m_block);
}

float* CFloatBuffer::reserve(int64_t n) {
    if (n <= m_capacity) return m_data;
    if (m_block) memFree(m_block);
    const int64_t capacity = n + 16;
    // The 15 spare bytes let the address be rounded up to a multiple of 16 with the full capacity
    // still behind it. m_block keeps the unrounded address, the one that memFree needs.
    m_block = memAlloc(static_cast<size_t>(capacity) * sizeof(float) + 15);
    m_data = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(m_block) + 15) & ~uintptr_t(15));
    m_capacity = capacity;
    return m_data;
}

bool CResampleKernel::build(double r, int32_t channelCount) {
    if (r == ratio && channelCount == channels) return false;
    ratio = r;
    channels = channelCount;
    radius = kResampleRadius;
    // Shrinking by 2 gives scale 0.5, support 6 and 6 taps a side, so 12 input pixels feed each
    // output sample; enlarging stays at 3 a side.
    scale = r > 1.0 ? 1.0 / r : 1.0;
    support = radius / scale;
    // The slack keeps a ratio such as 1 / 0.75 at 4 taps, not 5.
    taps = static_cast<int32_t>(std::ceil(support - 1e-9));
    // Rounding up to 4 floats starts every phase on a 16-byte boundary: 3 taps and 3 channels need
    // 18 floats and get 20.
    weightFloats = (2 * taps * channels + 3) & ~3;
    // Only the pointers are dropped; the blocks keep their storage and are overwritten later. Axis
    // tables still point into them, and the new generation makes those tables rebuild.
    std::memset(m_phases, 0, sizeof(m_phases));
    ++generation;
    return true;
}

const float* CResampleKernel::weights(int32_t slot) {
    if (m_phases[slot]) return m_phases[slot];
    // Room for all 256 phases is reserved at the first use of a block, so later phases of the same
    // build never move it and pointers already handed out stay good. Slot 300 lies in block 1 at
    // position 44.
    float* block = m_blocks[slot / kResamplePhasesPerBlock].reserve(int64_t(kResamplePhasesPerBlock) * weightFloats);
    float* out = block + int64_t(slot % kResamplePhasesPerBlock) * weightFloats;

    // Taps at distances t = i + x, i from -taps to taps - 1; w(t) = sin(a t)
    // sin(b t) / t^2 with the sines stepped along t by their recurrence.
    const int32_t count = 2 * taps;
    // The slot is the sampling position's fraction in thousandths. With 3 taps, slot 250 gives x =
    // 0.75 and t from -2.25 to 2.75, the distances of the six pixels around the position.
    const double x = 1.0 - slot / 1000.0;
    const double a = kPi * scale, b = a / radius;
    const double t0 = -taps + x;
    const double stepA = 2.0 * std::cos(a), stepB = 2.0 * std::cos(b);
    // The recurrence sin(a(t + 1)) = 2 cos(a) sin(a t) - sin(a(t - 1)) needs the values at the
    // first tap and one step before it.
    double sinA0 = std::sin(a * (t0 - 1.0)), sinA = std::sin(a * t0);
    double sinB0 = std::sin(b * (t0 - 1.0)), sinB = std::sin(b * t0);
    double w[64];
    // The local array serves up to 32 taps a side, which is a ratio of about 10.6; stronger
    // shrinking takes heap memory, freed below.
    double* weight = count <= 64 ? w : static_cast<double*>(memAlloc(sizeof(double) * count));
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        // At t = 0 the quotient would be 0 / 0, so its limit a x b is used, about 3.29 for ratio
        // 1.
        const double t = t0 + i;
        double v;
        if (std::fabs(t) > support)
            v = 0.0;
        else if (std::fabs(t) < 1e-9)
            v = a * b;
        else
            v = sinA * sinB / (t * t);
        weight[i] = v;
        sum += v;
        const double nextA = stepA * sinA - sinA0, nextB = stepB * sinB - sinB0;
        sinA0 = sinA;
        sinA = nextA;
        sinB0 = sinB;
        sinB = nextB;
    }
    // Dividing by the sum keeps a flat area at its value whatever the phase.
    const double norm = sum != 0.0 ? 1.0 / sum : 0.0;
    float* o = out;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t c = 0; c < channels; ++c) *o++ = static_cast<float>(weight[i] * norm);
    while (o < out + weightFloats) *o++ = 0.0f;
    if (weight != w) memFree(weight);
    m_phases[slot] = out;
    return out;
}

// The kernel's address stays the same when it is rebuilt, so the generation has to be compared
// too; otherwise the table would keep weights of an earlier ratio.
void CResampleAxis::build(CResampleKernel& k, int32_t inputLength, int32_t outputLength, double start) {
    if (kernel == &k && kernelGeneration == k.generation && inLength == inputLength && outLength == outputLength &&
        offset == start)
        return;
    kernel = &k;
    kernelGeneration = k.generation;
    inLength = inputLength;
    outLength = outputLength;
    offset = start;
    const double r = k.ratio;
    const int32_t n = k.taps;
    // Padding covers the taps that fall outside the input. With r = 2, 6 taps, offset 0.5, 100
    // input and 50 output pixels, output 0 starts at pixel -5 and output 49 ends at pixel 104, so
    // both sides get 5.
    padBefore = std::max(0, n - static_cast<int32_t>(std::floor(offset)) - 1);
    padAfter = std::max(0, static_cast<int32_t>(std::floor(r * (outputLength - 1) + offset)) + n - inputLength + 1);
    first.resize(outputLength);
    weights.resize(outputLength);
    for (int32_t o = 0; o < outputLength; ++o) {
        const double s = r * o + offset;
        const double whole = std::floor(s);
        first[o] = static_cast<int32_t>(whole) - n + 1 + padBefore;
        // A fraction of 0.9996 rounds to slot 1000, whose weights are centred on the next pixel,
        // so first needs no correction.
        const int32_t slot = static_cast<int32_t>((s - whole) * 1000.0 + 0.5);
        weights[o] = k.weights(std::min(slot, kResamplePhaseSlots - 1));
    }
}

// --- Workspaces ---------------------------------------------------------------

CResampleWorkspace* takeResampleWorkspace() {
    // The lock covers only the unlinking; a new workspace is allocated after it is released, so
    // other threads don't spin meanwhile.
    CResampleWorkspace* ws;
    {
        CSpinLockGuard guard(g_scalerLock);
        ws = g_freeWorkspaces;
        if (ws) g_freeWorkspaces = ws->next;
    }
    return ws ? ws : poolNew<CResampleWorkspace>();
}

void returnResampleWorkspace(CResampleWorkspace* ws) {
    CSpinLockGuard guard(g_scalerLock);
    // The last one returned is the first one taken again, with its tables intact. The caller must
    // not touch it after this.
    ws->next = g_freeWorkspaces;
    g_freeWorkspaces = ws;
}

// --- Resampling -----------------------------------------------------------------

void resampleLanczos(CResampleWorkspace& ws, const uint8_t* source, int32_t inWidth, int32_t inHeight,
                     int32_t sourceStride, uint8_t* destination, double ratioX, double ratioY, double offsetX,
                     double offsetY, int32_t outWidth, int32_t outHeight, int32_t destinationStride, int32_t channels) {
    if (outWidth < 1 || outHeight < 1 || channels < 1 || channels > 4) return;
    const int32_t ch = channels;
    if (destinationStride <= 0) destinationStride = outWidth * ch;
    if (inWidth < 1 || inHeight < 1) {
        // Cleared row by row, so that bytes between the end of a row and the next stride stay as
        // they were.
        for (int32_t y = 0; y < outHeight; ++y)
            std::memset(destination + int64_t(y) * destinationStride, 0, size_t(outWidth) * ch);
        return;
    }
    if (sourceStride <= 0) sourceStride = inWidth * ch;

    double rX, rY;
    resolveAxis(ratioX, inWidth, outWidth, rX, offsetX);
    resolveAxis(ratioY, inHeight, outHeight, rY, offsetY);
    // Kernels are built before the axes, which copy their taps and generation. Equal ratios share
    // one kernel and so one set of weights.
    CResampleKernel& kv = ws.kernels[0];
    kv.build(rY, ch);
    CResampleKernel* kh = &kv;
    if (rX != rY) {
        kh = &ws.kernels[1];
        kh->build(rX, ch);
    }
    CResampleAxis& av = ws.axes[0];
    CResampleAxis& ah = ws.axes[1];
    av.build(kv, inHeight, outHeight, offsetY);
    ah.build(*kh, inWidth, outWidth, offsetX);

    const int32_t rowPixels = ah.padBefore + inWidth + ah.padAfter;
    const int64_t rowFloats = int64_t(rowPixels) * ch;
    const int32_t columnPixels = av.padBefore + inHeight + av.padAfter;
    float* image = ws.image.reserve(rowFloats * outHeight);
    float* line = ws.line.reserve(int64_t(std::max(columnPixels, outWidth)) * ch);

    // Vertical pass, in bands of output rows; each band gathers, column by
    // column, only the input rows its taps reach.
    const int32_t tapsV = 2 * kv.taps;
    // Counts, per output row, its share of the source bytes plus its filtered floats. A source of
    // 4,000,000 bytes and 500 output rows of 4000 floats give 2.75e9 / 12e6, so bands of 229 rows.
    const double bandRows =
        outHeight * kBandBytes / (double(sourceStride) * inHeight + 1.0 + double(outHeight) * 4.0 * double(rowFloats));
    const int32_t band = static_cast<int32_t>(std::max(16.0, std::min(bandRows, double(outHeight))));
    for (int32_t o0 = 0; o0 < outHeight; o0 += band) {
        const int32_t o1 = std::min(outHeight, o0 + band);
        // The ratio is positive, so first never decreases and the band's first and last rows bound
        // all the input it needs.
        const int32_t p0 = av.first[o0];
        const int32_t p1 = av.first[o1 - 1] + tapsV;  // one past the last padded row
        for (int32_t x = 0; x < inWidth; ++x) {
            const uint8_t* column = source + int64_t(x) * ch;
            float* l = line;
            for (int32_t p = p0; p < p1; ++p) {
                // Clamping repeats the top and bottom rows: with padBefore 5, padded row 3 is row
                // -2 and reads row 0.
                const int32_t row = std::clamp(p - av.padBefore, 0, inHeight - 1);
                const uint8_t* px = column + int64_t(row) * sourceStride;
                for (int32_t c = 0; c < ch; ++c) *l++ = px[c];
            }
            // Results land padBefore pixels into the row, leaving room for the edge pixels that
            // the horizontal pass fills in.
            float* out = image + (int64_t(o0) * rowFloats + int64_t(ah.padBefore + x) * ch);
            for (int32_t o = o0; o < o1; ++o, out += rowFloats)
                dot(line + int64_t(av.first[o] - p0) * ch, av.weights[o], tapsV, ch, out);
        }
    }

    // Horizontal pass: extend each row by its edge pixels, then filter it.
    const int32_t tapsH = 2 * kh->taps;
    const int64_t lastPixel = int64_t(ah.padBefore + inWidth - 1) * ch;
    for (int32_t o = 0; o < outHeight; ++o) {
        float* row = image + int64_t(o) * rowFloats;
        // Copying the filtered edge equals filtering repeated edge columns, at less cost. It must
        // precede the dot calls, whose taps read the padding.
        for (int32_t i = 0; i < ah.padBefore; ++i) std::memcpy(row + i * ch, row + ah.padBefore * ch, ch * 4);
        for (int32_t i = ah.padBefore + inWidth; i < rowPixels; ++i)
            std::memcpy(row + int64_t(i) * ch, row + lastPixel, ch * 4);
        uint8_t* dst = destination + int64_t(o) * destinationStride;
        float v[4];
        for (int32_t x = 0; x < outWidth; ++x) {
            dot(row + int64_t(ah.first[x]) * ch, ah.weights[x], tapsH, ch, v);
            for (int32_t c = 0; c < ch; ++c) *dst++ = toByte(v[c]);
        }
    }
}

// --- Scaled layer versions -----------------------------------------------------

CScaledGeometry CImageLayer::scaledGeometry(const CImageLayerData& layer, double scale) {
    CScaledGeometry g;
    if (scale == layer.scale) {
        g.width = layer.width;
        g.height = layer.height;
        g.offsetX = layer.offsetX;
        g.offsetY = layer.offsetY;
        return g;
    }
    const double a = scale * layer.invScale;  // output pixels per layer pixel
    const double ratio = 1.0 / a;
    g.ratio = ratio;
    // Rounds down to a whole output pixel; p and q are what that leaves, in layer pixels. With
    // offsetX 3 and a = 1.5, 4.5 becomes 4 and p is -1/3, so the output starts a third of a pixel
    // before the stored ones.
    g.offsetX = static_cast<int32_t>(std::floor(layer.offsetX * a));
    g.offsetY = static_cast<int32_t>(std::floor(layer.offsetY * a));
    const double p = g.offsetX * ratio - layer.offsetX;
    const double q = g.offsetY * ratio - layer.offsetY;
    // The scaled extent to 1/128 pixel, rounded up.
    const double extentX = (layer.width - p) * a, extentY = (layer.height - q) * a;
    // A width of 10 then spans 10.33 x 1.5 = 15.5 and becomes 16. Cutting to 1/128 first keeps a
    // rounding error just above a whole number from adding a column.
    g.width = static_cast<int32_t>(std::ceil(std::trunc((layer.width - p) * 128.0 * a) / 128.0));
    g.height = static_cast<int32_t>(std::ceil(std::trunc((layer.height - q) * 128.0 * a) / 128.0));
    g.phaseX = p + ratio / 2.0 - 0.5;
    g.phaseY = q + ratio / 2.0 - 0.5;
    // The slack of the rounded-up size goes before the picture (end) or is split (centre).
    const double slackX = (g.width - extentX) * ratio, slackY = (g.height - extentY) * ratio;
    const int32_t alignX = layer.alignFlags & 3, alignY = (layer.alignFlags >> 2) & 3;
    if (alignX == 2) g.phaseX += slackX;
    if (alignX == 1) g.phaseX += slackX / 2.0;
    if (alignY == 2) g.phaseY += slackY;
    if (alignY == 1) g.phaseY += slackY / 2.0;
    return g;
}

namespace {

// The caller must hold g_scalerLock, as another thread may be adding to the list. Scales match
// only when exactly equal.
CImageLayer* findVersion(const CImageLayer& layer, double scale) {
    for (CImageLayer* v : layer.scaledVersions)
        if (v->scale == scale) return v;
    return nullptr;
}

// Scaled versions bigger than this are not made.
constexpr int64_t kMaxVersionBytes = int64_t(1) << 28;

}  // namespace

// The result is never null: when no version can be made, the layer itself comes back, still at its
// own scale. A version stays in the layer's list, so the caller must not delete it. The negated
// comparison also turns away NaN.
CImageLayer* CImageLayer::renderScaled(CImageLayer& layer, double scale) {
    if (layer.page < 0 || !layer.provider || !(scale > 0.0) || !std::isfinite(scale)) return &layer;
    const CImageTexturePage* page = layer.provider->getTexturePage(layer.page);
    const int32_t bpp = layer.bytesPerPixel;
    // The loader checks the place; a page that does not hold it counts as missing.
    if (!page || page->bytesPerPixel != bpp || layer.pageX < 0 || layer.pageY < 0 || layer.width < 0 ||
        layer.height < 0 || int64_t(layer.pageX) + layer.width > page->width ||
        int64_t(layer.pageY) + layer.height > page->height ||
        int64_t(page->width) * page->height * bpp > page->pixels.size())
        return &layer;

    CScaledGeometry g;
    const bool sameScale = scale == layer.scale;
    if (!sameScale) {
        g = scaledGeometry(layer, scale);
        if (int64_t(g.width) * g.height * bpp > kMaxVersionBytes || g.width < 0 || g.height < 0) return &layer;
    }

    {
        CSpinLockGuard guard(g_scalerLock);
        if (CImageLayer* found = findVersion(layer, scale)) return found;
    }

    const int32_t pageStride = page->width * bpp;
    const uint8_t* area = page->pixels.data() + int64_t(layer.pageY) * pageStride + int64_t(layer.pageX) * bpp;
    CImageLayer* version = poolNew<CImageLayer>();
    if (sameScale) {
        version->setData(layer.colorSlot, area, layer.width, layer.height, 8 * bpp, 0.0, -scale, layer.offsetX,
                         layer.offsetY, 0, 0, layer.alignFlags, bpp, false, pageStride, layer.level);
    } else {
        const int64_t bytes = int64_t(g.width) * g.height * bpp;
        uint8_t small[64];
        uint8_t* pixels = bytes <= 64 ? small : static_cast<uint8_t*>(memAlloc(size_t(bytes)));
        CResampleWorkspace* ws = takeResampleWorkspace();
        // The phases already hold the centre shift, so the ratios go in negated; positive ones
        // would make resolveAxis add it a second time.
        resampleLanczos(*ws, area, layer.width, layer.height, pageStride, pixels, -g.ratio, -g.ratio, g.phaseX,
                        g.phaseY, g.width, g.height, 0, bpp);
        returnResampleWorkspace(ws);
        version->setData(layer.colorSlot, pixels, g.width, g.height, 8 * bpp, 0.0, -scale, g.offsetX, g.offsetY, 0, 0,
                         layer.alignFlags, bpp, false, 0, layer.level);
        if (pixels != small) memFree(pixels);
    }

    CImageLayer* found;
    {
        CSpinLockGuard guard(g_scalerLock);
        // Lookup and add share one lock hold, so two threads cannot both add the same scale.
        found = findVersion(layer, scale);
        if (!found) layer.scaledVersions.add(version);
    }
    if (!found) return version;
    // Another thread made the same version meanwhile.
    version->clear();
    poolDelete(version);
    return found;
}

}  // namespace qel

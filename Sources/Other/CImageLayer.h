// One layer of an image: a pixel plane at the layer's native scale, tinted by
// a colour slot of the drawing view, with records for further scales and a
// cache of versions made for other visual scales.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Other/CImageLayerData.h"

namespace qel {

class CImageTexturePage;

// What an image set offers its images and layers: its atlas pages, and a place
// in them for the raw pixels of a layer-data record.
class CImageTextureProvider {
public:
    virtual CImageTexturePage* getTexturePage(int32_t index) = 0;
    virtual void addTextureImage(CImageLayerData* data) = 0;

protected:
    ~CImageTextureProvider() = default;
};

// A layer's pixel size, offsets and sampling phases at a visual scale.
struct CScaledGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    double phaseX = 0.0;  // centre of output pixel 0 in layer pixels
    double phaseY = 0.0;
    double ratio = 1.0;  // layer pixels per output pixel
};

class CImageLayer : public CImageLayerData {
public:
    explicit CImageLayer(CImageTextureProvider* owner = nullptr) : provider(owner) {}

    // The geometry of `layer` drawn at `scale`.
    static CScaledGeometry scaledGeometry(const CImageLayerData& layer, double scale);
    // The version of `layer` for a visual scale: the layer itself when it has
    // own pixels or its page is missing, else a record with own pixels at that
    // scale, made once (copied out of the page at the layer's own scale,
    // resampled otherwise) and kept in scaledVersions. Any thread; the result
    // belongs to the layer.
    static CImageLayer* renderScaled(CImageLayer& layer, double scale);

    int32_t colorSlot = 0;
    COwnedPtrArray<CImageLayer> scaledVersions;           // versions for other visual scales
    CIntMap<CAutoPtr<CImageLayerData>, double> scaleMap;  // records by scale, ascending
    CImageTextureProvider* provider = nullptr;            // null: free-standing, never in an atlas

    // Stores pixels and geometry. A scale of 0 or less writes the own data at
    // |scale|, a positive one the scaleMap record of that scale (created when
    // missing). bitsPerPixel is 8, 16, 24 or 32; sourceStride 0 means
    // width x bitsPerPixel / 8; a negative level is computed from the source.
    // With toAtlas, a positive size and a provider, the pixels are converted
    // to raw rows and handed to the provider; otherwise run-length coded.
    void setData(int32_t slot, const uint8_t* source, int32_t w, int32_t h, int32_t bitsPerPixel, double glyphAdvance,
                 double layerScale, int32_t x, int32_t y, int32_t extraW, int32_t extraH, int32_t align,
                 int32_t layerBytesPerPixel, bool toAtlas, int32_t sourceStride, int32_t refLevel);
    // Frees the own pixels and the scaled versions.
    void clear();
    // The scaleMap record of exactly this scale, inserted empty when missing.
    CImageLayerData* scaleMapEntry(double entryScale);

    // colorSlot, record count S, the S scales, the records; the first record
    // becomes the own data and the rest are skipped.
    [[nodiscard]] CErrorTrace* load(CInputStream& stream);
    // colorSlot and the scaleMap records in ascending scale; the own data is
    // not written.
    [[nodiscard]] CErrorTrace* save(COutputStream& stream) const;
};

}  // namespace qel

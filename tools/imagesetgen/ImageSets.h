// The embedded image sets, drawn with the painter: one declarative spec per
// set (its images by number with their logical size and layers, its named
// ranges) and the building of a CImageSet from it, every layer a single record
// at layer scale 2.0 placed in the set's atlas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Other/CImageSet.h"
#include "Painter.h"

namespace qel {

// Layer pixels per logical pixel of every generated layer.
constexpr double kImageSetLayerScale = 2.0;

struct SImageLayerSpec {
    int32_t colorSlot = 0;
    int32_t bytesPerPixel = 0;           // 0: the set's
    int32_t flags = 0;                   // the layer's flags value: a frame's fill shade
    std::function<void(CCanvas&)> draw;  // in logical units on the whole drawing
    bool isRowTrimmed = false;           // stores only the rows that hold pixels
};

struct SImageSpec {
    int32_t number = 0;
    int32_t drawWidth = 0;  // logical size of the drawing the layers paint
    int32_t drawHeight = 0;
    int32_t cropX = 0;  // logical part of the drawing kept as the image
    int32_t cropY = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    // Exact size in layer pixels (both set): the whole drawing is the image,
    // whatever the logical size and part above say.
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    // Layer pixels from the drawing position to the image's top-left corner.
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    std::vector<SImageLayerSpec> layers;
};

struct SImageRangeSpec {
    std::string name;
    int32_t first = 0;
    int32_t last = 0;
};

struct SImageSetSpec {
    std::string name;
    int32_t bytesPerPixel = 2;
    std::vector<SImageRangeSpec> ranges;
    std::vector<SImageSpec> images;  // ascending numbers
};

// The 29 set names in resource order.
const std::vector<std::string>& imageSetNames();
// False with a message for an unknown name.
bool imageSetSpec(const std::string& name, SImageSetSpec& out, std::string& error);
// Draws the set into `out` (reset first); the atlas is packed when the set is saved.
bool buildImageSet(const std::string& name, CImageSet& out, std::string& error);
// The saved set's bytes.
bool saveImageSet(const std::string& name, std::vector<uint8_t>& bytes, std::string& error);

// Writes <outDir>/<name>.is and <outDir>/tesk_res_is_<name>.cpp for every set,
// leaving files whose content is unchanged untouched.
bool writeImageSetFiles(const std::string& outDir, std::string& error);

}  // namespace qel

// A set of images addressed by number, named ranges of those numbers and the
// atlas pages holding the images' pixels; stored as an 'imgs' data set.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CMap.h"
#include "Other/CImage.h"
#include "Other/CImageTexture.h"

namespace qel {

// Inclusive image numbers of a named range.
struct CImageSetRange {
    int32_t first = 0;
    int32_t last = 0;
};

// Largest image number a set accepts (glyphs are numbered by code point).
constexpr int32_t kImageSetMaxNumber = 0x10FFFF;

class CImageSet : public CDataSet, public CImageTextureProvider {
public:
    CImageSet() = default;
    CImageSet(const CImageSet&) = delete;
    CImageSet& operator=(const CImageSet&) = delete;
    ~CImageSet() override { reset(); }

    // Counts the resets (and so the destructions) of every set in the
    // process: a holder of layer pointers that sees it change reads them again.
    static uint64_t resetCount() { return s_resets.load(std::memory_order_acquire); }
    // Counts the calls of load on every set (fonts included) in the process.
    static uint64_t loadCount() { return s_loads.load(std::memory_order_acquire); }

    COwnedPtrArray<CImage> images;      // by image number; entries may be null
    CStringMap<CImageSetRange> ranges;  // "" names the default range
    CImageTexture* texture = nullptr;   // owned; null until pages are loaded or added

    uint32_t getDataSetId() const override { return makeTag("imgs"); }
    // Version 1: ranges, the atlas pages, then the images. Another version
    // leaves the set empty and succeeds. Stops at the first failure, keeping
    // what was read before it; layers whose page or place in it does not exist
    // are refused.
    [[nodiscard]] CErrorTrace* load(CInputStream& in) override;
    // Packs pending atlas areas first, then writes version 1.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const override;

    // The atlas page, or null (no atlas, index out of range).
    CImageTexturePage* getTexturePage(int32_t index) override;
    // Creates the atlas when missing and queues the record for packing.
    void addTextureImage(CImageLayerData* data) override;

    // First number of the named range; 0 when missing (logged unless the name
    // is empty).
    int32_t findRange(const CString& name) const;
    // Stores the image under its number, destroying one stored there before.
    void setImage(int32_t number, CImage* image);
    // Destroys the images, the ranges and the atlas.
    void reset();

private:
    static std::atomic<uint64_t> s_resets;
    static std::atomic<uint64_t> s_loads;
    [[nodiscard]] CErrorTrace* checkPlacement(const CImage& image) const;
};

}  // namespace qel

// Atlas pages of an image set and the packing of layer pixels into them.
//
// A layer placed in a page occupies a cell of (width + 5) x (height + 5)
// pixels whose top-left corner is (cellX, cellY); its pixels start at
// (cellX + 2, cellY + 2). The two columns and rows before the pixels and the
// three after them repeat the nearest edge pixel, so that resampling near an
// edge never reads a neighbour's pixels.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"
#include "Other/CImageLayerData.h"

namespace qel {

// One page: raw pixels of layers of one scale and one pixel size.
class CImageTexturePage {
public:
    CImageTexturePage() = default;
    CImageTexturePage(const CImageTexturePage&) = delete;
    CImageTexturePage& operator=(const CImageTexturePage&) = delete;

    uint64_t id = 0;  // bits of the double scale of the page's layers
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 1;  // 1, 2 or 4
    CByteBuffer pixels;         // width x height x bytesPerPixel bytes, rows top first
};

// The atlas of one image set: its pages and the layer-data records waiting for
// a place. Main thread; after loading, drawing threads only read the pages.
class CImageTexture {
public:
    CImageTexture() = default;
    CImageTexture(const CImageTexture&) = delete;
    CImageTexture& operator=(const CImageTexture&) = delete;

    int32_t pendingCount = 0;                 // areas added since the last packing
    CPtrList<CImageLayerData> areas;          // not owned; in the order added
    COwnedPtrArray<CImageTexturePage> pages;  // by page number

    // Registers a record holding raw rows (width x bytesPerPixel bytes each)
    // for a place in every later packing. The record must stay alive while
    // the texture holds it (until the next load or the texture's end).
    void addArea(CImageLayerData* layerData);

    // Page by number; null outside 0..page count - 1.
    CImageTexturePage* getPage(int32_t index) const {
        return index >= 0 && index < pages.count() ? pages[index] : nullptr;
    }

    // Replaces the pages with those of the stream (s16 count, then each page)
    // and forgets the areas. Stops at the first failure, keeping the pages
    // read before it.
    [[nodiscard]] CErrorTrace* load(CInputStream& stream);
    // u16 page count, then each page.
    [[nodiscard]] CErrorTrace* save(COutputStream& stream) const;

    // u64 id, s16 width, height and bytesPerPixel, then the pixels as an LZ4
    // block of tag 0 that must hold width x height x bytesPerPixel bytes.
    [[nodiscard]] static CErrorTrace* loadPage(CInputStream& stream, CImageTexturePage& page);
    [[nodiscard]] static CErrorTrace* savePage(COutputStream& stream, const CImageTexturePage& page);
};

// Packs the waiting areas of a texture into new pages.
class CAreaFitter {
public:
    // With areas pending: destroys all pages, then packs every area into new
    // pages of at most 1024 x 1024 pixels (larger only for a cell that does
    // not fit otherwise), one set of pages per scale and pixel size, and sets
    // each area's page, pageX and pageY. Areas that find no place (or whose
    // size or pixels are unusable) get page -1. Does nothing without pending
    // areas.
    static void fitAreas(CImageTexture& texture);
};

}  // namespace qel

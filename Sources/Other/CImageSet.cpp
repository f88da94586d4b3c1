/*
 * Keeps images by number, named ranges of those numbers and the atlas pages that image layers
 * point into, and reads and writes them as one stream. load takes ranges, pages and images in that
 * order, because each image's layers are checked against the pages before setImage stores it. save
 * writes the same order, fitting the atlas areas first.
 */
#include "Other/CImageSet.h"

#include "Core/CLog.h"

namespace qel {

namespace {

const char* const kImageSetSource = "Sources/Other/CImageSet";

// The line comes in as an argument because __LINE__ has to expand where the failure is seen.
CErrorTrace* imageSetPass(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kImageSetSource, line, CString::empty());
}

}  // namespace

// Shared by all sets, hence atomic. load calls reset, so each load raises both counters.
std::atomic<uint64_t> CImageSet::s_resets{0};
std::atomic<uint64_t> CImageSet::s_loads{0};

void CImageSet::reset() {
    s_resets.fetch_add(1, std::memory_order_acq_rel);
    images.clear();
    ranges.clear();
    delete texture;
    // The null pointer makes getTexturePage report no page and lets addTextureImage start a new
    // atlas.
    texture = nullptr;
}

// Takes ownership of image; null empties the slot. The number must not be negative, and image must
// not be the one already there, since the old one is deleted.
void CImageSet::setImage(int32_t number, CImage* image) {
    if (number >= images.count()) {
        if (number >= images.capacity()) images.setCapacity(arrayGrowCapacity(images.capacity(), number));
        // With 3 slots and number 6, slots 3 to 6 become null before the count covers them, so no
        // slot is ever read unset.
        for (int32_t i = images.count(); i <= number; ++i) images.data()[i] = nullptr;
        images.setCount(number + 1);
    }
    CImage* old = images[number];
    images.data()[number] = image;
    delete old;
}

CImageTexturePage* CImageSet::getTexturePage(int32_t index) { return texture ? texture->getPage(index) : nullptr; }

void CImageSet::addTextureImage(CImageLayerData* data) {
    if (!texture) texture = new CImageTexture;
    texture->addArea(data);
}

// An unknown name gives 0, the same as a range that starts at 0; the log line is the only
// difference. An empty name is not logged.
int32_t CImageSet::findRange(const CString& name) const {
    if (const CImageSetRange* range = ranges.get(name)) return range->first;
    if (!name.isEmpty()) {
        CString line("Range not found <");
        line.append(name);
        line.appendC(">");
        logLine(line.toUtf8().c8());
    }
    return 0;
}

CErrorTrace* CImageSet::checkPlacement(const CImage& image) const {
    for (const CImageLayer* layer : image.layers) {
        if (layer->page < 0) continue;
        const CImageTexturePage* page = texture ? texture->getPage(layer->page) : nullptr;
        if (!page)
            return errorTraceAdd(nullptr, kImageSetSource, __LINE__, CString::empty(),
                                 "@qelstr_CImageSet_load_InvalidPage Layer page %1 is not in the image set.",
                                 CString::fromInt(layer->page));
        // The sums are widened to 64 bits so that they cannot overflow. Touching the edge is
        // allowed: pageX 200 and width 56 fit a page 256 wide.
        const bool inside = layer->bytesPerPixel == page->bytesPerPixel &&
                            static_cast<int64_t>(layer->pageX) + layer->width <= page->width &&
                            static_cast<int64_t>(layer->pageY) + layer->height <= page->height;
        if (!inside)
            return errorTraceAdd(nullptr, kImageSetSource, __LINE__, CString::empty(),
                                 "@qelstr_CImageSet_load_InvalidPlace Layer of %1 x %2 pixels at (%3, %4) does not fit "
                                 "page %5.",
                                 CString::fromInt(layer->width), CString::fromInt(layer->height),
                                 CString::fromInt(layer->pageX), CString::fromInt(layer->pageY),
                                 CString::fromInt(layer->page));
    }
    return nullptr;
}

CErrorTrace* CImageSet::load(CInputStream& in) {
    s_loads.fetch_add(1, std::memory_order_acq_rel);
    reset();
    uint32_t version = 0;
    if (CErrorTrace* e = in.readUInt32(version)) return imageSetPass(e, __LINE__);
    // Another version is not reported as an error: the result is null and the set stays empty.
    if (version != 1) return nullptr;

    int32_t rangeCount = 0;
    if (CErrorTrace* e = in.readInt32(rangeCount)) return imageSetPass(e, __LINE__);
    for (int32_t i = 0; i < rangeCount; ++i) {
        CString name;
        CImageSetRange range;
        CErrorTrace* e = in.readString(name);
        if (!e) e = in.readInt32(range.first);
        if (!e) e = in.readInt32(range.last);
        if (e) return imageSetPass(e, __LINE__);
        // A name that occurs twice keeps its last range.
        ranges.findOrInsert(name)->value = range;
    }

    uint16_t hasPages = 0;
    if (CErrorTrace* e = in.readUInt16(hasPages)) return imageSetPass(e, __LINE__);
    if (hasPages) {
        // Stored in the member before loading, so that after a failure the next reset frees it.
        texture = new CImageTexture;
        if (CErrorTrace* e = texture->load(in)) return imageSetPass(e, __LINE__);
    }

    int32_t imageCount = 0;
    if (CErrorTrace* e = in.readInt32(imageCount)) return imageSetPass(e, __LINE__);
    for (int32_t i = 0; i < imageCount; ++i) {
        uint32_t number = 0;
        if (CErrorTrace* e = in.readUInt32(number)) return imageSetPass(e, __LINE__);
        // Read unsigned, so a negative number shows up as a huge one and fails this single test.
        // The bound also limits how many slots setImage may have to fill.
        if (number > static_cast<uint32_t>(kImageSetMaxNumber))
            return errorTraceAdd(nullptr, kImageSetSource, __LINE__, CString::empty(),
                                 "@qelstr_CImageSet_load_InvalidNumber Invalid image number %1.",
                                 CString::fromInt64(number));
        CImage* image = new CImage(this);
        CErrorTrace* e = image->load(in);
        if (!e) e = checkPlacement(*image);
        if (e) {
            // Until setImage takes it, the image belongs to this loop and must be freed on
            // failure.
            delete image;
            return imageSetPass(e, __LINE__);
        }
        setImage(static_cast<int32_t>(number), image);
    }
    return nullptr;
}

CErrorTrace* CImageSet::save(COutputStream& out) const {
    CErrorTrace* e = out.writeUInt32(1);
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(ranges.count()));
    for (auto it = ranges.begin(); !e && it != ranges.end(); ++it) {
        e = out.writeString(it->key);
        if (!e) e = out.writeInt32(it->value.first);
        if (!e) e = out.writeInt32(it->value.last);
    }
    if (e) return imageSetPass(e, __LINE__);

    if ((e = out.writeUInt16(texture ? 1 : 0))) return imageSetPass(e, __LINE__);
    if (texture) {
        // Must run before the pages and images are written, since layers record their page and
        // position. It works on the atlas behind the pointer, although save is const.
        CAreaFitter::fitAreas(*texture);
        if ((e = texture->save(out))) return imageSetPass(e, __LINE__);
    }

    // Empty slots are not written, so each image carries its number: slots 0 and 2 filled give a
    // count of 2 and the numbers 0 and 2.
    int32_t count = 0;
    for (const CImage* image : images)
        if (image) ++count;
    if ((e = out.writeUInt32(static_cast<uint32_t>(count)))) return imageSetPass(e, __LINE__);
    for (int32_t i = 0; i < images.count(); ++i) {
        if (!images[i]) continue;
        e = out.writeUInt32(static_cast<uint32_t>(i));
        if (!e) e = images[i]->save(out);
        if (e) return imageSetPass(e, __LINE__);
    }
    return nullptr;
}

}  // namespace qel

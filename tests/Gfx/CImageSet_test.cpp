/*
 * Checks the binary format of image sets and fonts from both sides. Sets built in memory are
 * saved, loaded back from a buffer or a registered resource, and compared layer by layer. Files
 * written by hand with the byte builder cover input such as repeated numbers, other versions and
 * damaged counts. Loading returns an error trace that takeAll turns into text, empty on success.
 * Saving also changes the set, because it packs waiting layers into atlas pages, so the original's
 * records are compared after the save.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/CDataSet.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian record builder for hand-made files.
class Out {
public:
    // The cast keeps the low 16 bits, so -1 is written as FF FF; the records below rely on this
    // for page -1 and for negative sizes.
    Out& u16(int32_t v) { return put(static_cast<uint16_t>(v), 2); }
    Out& u32(uint32_t v) { return put(v, 4); }
    Out& f64(double v) {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        return put(b, 8);
    }
    Out& str(const std::string& s) {
        // A 4-byte length and then the bytes, with no terminator.
        u32(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Out& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Layer-data record up to and including the page field.
    Out& recordHead(double scale, int32_t w, int32_t h, int32_t bpp, int32_t page, int32_t offsetX = 0,
                    double advance = 0.0) {
        // Fields must stay in the file's order. They add up to 36 bytes: 8 for the scale, 16 for
        // eight short fields, 8 for the advance and 4 for the last two.
        f64(scale).u16(w).u16(h).u16(offsetX).u16(0).u16(0).u16(0).u16(0).u16(128).f64(advance).u16(bpp).u16(page);
        return *this;
    }
    // For pixels on an atlas page the head is followed by the position on that page; runRecord
    // instead writes page -1, a byte count and the pixel block itself.
    Out& pageRecord(double scale, int32_t w, int32_t h, int32_t bpp, int32_t page, int32_t x, int32_t y) {
        return recordHead(scale, w, h, bpp, page).u16(x).u16(y);
    }
    Out& runRecord(double scale, int32_t w, int32_t h, int32_t bpp, const Bytes& block) {
        recordHead(scale, w, h, bpp, -1).u32(static_cast<uint32_t>(block.size()));
        return raw(block);
    }
    // A page of w x h one-byte pixels (values 0, 1, 2, ...) as an LZ4 block.
    Out& page(int32_t w, int32_t h, int32_t bpp = 1, double scale = 2.0) {
        CByteBuffer px;
        px.resize(w * h * bpp);
        // With one byte per pixel, pixel (x, y) holds y * w + x modulo 256, so a test can work out
        // the bytes it expects from a position.
        for (int32_t i = 0; i < px.size(); ++i) px.data()[i] = static_cast<uint8_t>(i);
        CWriteSeqBuffer block;
        EXPECT_EQ(takeAll(block.writeCompressedDataLZ4(px, 0)), "");
        CByteBuffer b;
        block.moveTo(b);
        // The page id is the bit pattern of the scale, written ahead of the dimensions and the
        // compressed block.
        uint64_t id;
        std::memcpy(&id, &scale, 8);
        put(id, 8).u16(w).u16(h).u16(bpp);
        return raw(Bytes(b.data(), b.data() + b.size()));
    }

    void fill(CByteBuffer& b) const {
        b.resize(static_cast<int32_t>(bytes.size()));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(b.data(), bytes.data(), bytes.size());
    }

    Bytes bytes;

private:
    Out& put(uint64_t v, int n) {
        // Appends the low n bytes, least significant first: put(0x0102, 2) adds 02 01.
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// Run-length block of a 2 x 1 one-byte layer: one partial run of two pixels.
Bytes twoPixelRuns(uint8_t a, uint8_t b) {
    // The 6 is the offset of the run within the block, just behind this 6-byte head, and the run
    // length 2 sits above the low three bits of the tag. The whole block is 9 bytes long.
    return Bytes{1, 0, 6, 0, 0, 0, static_cast<uint8_t>(kRunPartial + 2 * 8), a, b};
}

// Version 1, no ranges, one 8 x 4 page of one byte per pixel; the images follow.
Out withPage() {
    Out o;
    // Ends just before the image count, which the caller has to append.
    o.u32(1).u32(0).u16(1).u16(1).page(8, 4);
    return o;
}

// The buffer ends with this call while the set lives on. Pixels loaded this way therefore must not
// point into it; the round trip test checks that directPixels is null after loadMemory.
CErrorTrace* loadBytes(CDataSet& set, const Out& o) {
    CByteBuffer b;
    o.fill(b);
    return CDataSet::loadMemory(set, b);
}

Bytes decodedLayer(const CImageLayerData& d) {
    Bytes out(static_cast<size_t>(d.width) * d.height * d.bytesPerPixel);
    EXPECT_TRUE(d.decodeRuns(out.data(), d.width * d.bytesPerPixel));
    return out;
}

// Pixels of a placed layer, read from its page.
Bytes fromPage(const CImageTexturePage& page, const CImageLayerData& d) {
    Bytes out;
    const int32_t rowBytes = d.width * d.bytesPerPixel;
    for (int32_t y = 0; y < d.height; ++y) {
        // Steps by the page's width, not the layer's, and the rows are returned packed for
        // comparison.
        const uint8_t* row = page.pixels.data() + ((d.pageY + y) * page.width + d.pageX) * page.bytesPerPixel;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

Bytes pattern(int32_t n, int32_t seed) {
    Bytes b(static_cast<size_t>(n));
    // 13 is odd, so values repeat only after 256 bytes; seed 1 starts with 36, 49, 62.
    for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed * 29 + 7);
    return b;
}

// An image with one layer from 8-bit coverage; toAtlas picks page or run-length.
CImage* coverageImage(CImageSet& set, int32_t w, int32_t h, int32_t seed, bool toAtlas, double advance = 0.0) {
    // The layer's data is recorded at scale 2.0, the key under which the tests look it up in
    // scaleMap. The image is returned for the caller to put into the same set with setImage.
    CImage* image = new CImage(&set);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    image->layers.add(layer);
    const Bytes src = pattern(w * h, seed);
    layer->setData(seed % 3, src.data(), w, h, 8, advance, 2.0, seed, -seed, 0, 0, 0, 1, toAtlas, 0, -1);
    return image;
}

TEST(CImageSet, TypeTagsAndEmptySave) {
    CImageSet set;
    CFont font;
    EXPECT_EQ(set.getDataSetId(), 0x73676d69u);
    EXPECT_EQ(font.getDataSetId(), 0x746e6f66u);

    // Without images and pages: version 1, no range, no texture, M = 0.
    CByteBuffer b;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(set, b)), "");
    EXPECT_EQ(Bytes(b.data(), b.data() + b.size()), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CImageSet, SavedSetLoadsBackEqual) {
    CImageSet set;
    set.ranges.findOrInsert("")->value = {1, 8};
    set.ranges.findOrInsert("Active")->value = {21, 28};
    set.ranges.findOrInsert("ArrowUp")->value = {34, 34};
    set.setImage(1, coverageImage(set, 5, 3, 1, true, 19.75));
    set.setImage(21, coverageImage(set, 7, 6, 2, true));
    set.setImage(34, coverageImage(set, 4, 2, 3, false));
    // Two layers: one in the atlas, one run-length coded.
    CImage* two = coverageImage(set, 3, 3, 4, true);
    CImageLayer* second = poolNew<CImageLayer>(&set);
    two->layers.add(second);
    const Bytes src = pattern(6, 5);
    second->setData(2, src.data(), 3, 2, 8, 0.0, 2.0, 0, 0, 1, 1, 5, 1, false, 0, 200);
    set.setImage(40, two);

    CByteBuffer saved;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(set, saved)), "");
    ASSERT_NE(set.texture, nullptr);
    ASSERT_EQ(set.texture->pendingCount, 0);  // packed before writing
    ASSERT_GE(set.texture->pages.count(), 1);

    // Compares a loaded set with the original. direct says whether run-length layers should point
    // into the source bytes: true for a resource, false for a buffer. A failed ASSERT leaves this
    // lambda but not the test.
    auto check = [&](const CImageSet& back, bool direct) {
        ASSERT_EQ(back.ranges.count(), 3);
        EXPECT_EQ(back.findRange(""), 1);
        EXPECT_EQ(back.findRange("Active"), 21);
        EXPECT_EQ(back.ranges.get("Active")->last, 28);
        EXPECT_EQ(back.findRange("ArrowUp"), 34);
        // The array reaches up to the highest number, 40, with null entries in the gaps.
        ASSERT_EQ(back.images.count(), 41);
        for (int32_t n = 0; n < 41; ++n) {
            SCOPED_TRACE(n);
            ASSERT_EQ(back.images[n] != nullptr, set.images[n] != nullptr);
            if (!set.images[n]) continue;
            const CImage& a = *set.images[n];
            const CImage& b = *back.images[n];
            ASSERT_EQ(b.layers.count(), a.layers.count());
            EXPECT_EQ(b.provider, static_cast<const CImageTextureProvider*>(&back));
            for (int32_t l = 0; l < a.layers.count(); ++l) {
                const CImageLayer& la = *a.layers[l];
                const CImageLayer& lb = *b.layers[l];
                // The original keeps its data in a record under scale 2.0, while a loaded layer
                // holds the same fields itself, so the two sides are read from different places.
                const CImageLayerData& ra = *la.scaleMap.find(2.0)->value;
                EXPECT_EQ(lb.colorSlot, la.colorSlot);
                EXPECT_EQ(lb.scale, 2.0);
                EXPECT_EQ(lb.invScale, 0.5);
                EXPECT_EQ(lb.width, ra.width);
                EXPECT_EQ(lb.height, ra.height);
                EXPECT_EQ(lb.offsetX, ra.offsetX);
                EXPECT_EQ(lb.offsetY, ra.offsetY);
                EXPECT_EQ(lb.extraWidth, ra.extraWidth);
                EXPECT_EQ(lb.alignFlags, ra.alignFlags);
                EXPECT_EQ(lb.level, ra.level);
                EXPECT_EQ(lb.advance, ra.advance);
                EXPECT_EQ(lb.bytesPerPixel, 1);
                EXPECT_EQ(lb.page, ra.page);
                if (ra.page >= 0) {
                    EXPECT_EQ(lb.pageX, ra.pageX);
                    EXPECT_EQ(lb.pageY, ra.pageY);
                    const CImageTexturePage* pa = set.texture->getPage(ra.page);
                    const CImageTexturePage* pb = const_cast<CImageSet&>(back).getTexturePage(lb.page);
                    ASSERT_NE(pb, nullptr);
                    EXPECT_EQ(pb->id, pa->id);
                    // Compares the area cut out of the loaded page with the pixels the original
                    // record still holds, which covers placement and compression together.
                    EXPECT_EQ(fromPage(*pb, lb), Bytes(ra.pixels.data(), ra.pixels.data() + ra.pixels.size()));
                } else {
                    EXPECT_EQ(lb.directPixels != nullptr, direct);
                    EXPECT_EQ(decodedLayer(lb), decodedLayer(ra));
                }
            }
        }
        EXPECT_EQ(back.images[1]->layers[0]->advance, 19.75);
    };

    {
        CImageSet back;
        ASSERT_EQ(takeAll(CDataSet::loadMemory(back, saved)), "");
        check(back, false);
        // The loaded set writes its layers without records (empty scale maps);
        // what matters is that it reads back again.
        CByteBuffer again;
        ASSERT_EQ(takeAll(CDataSet::saveBuffer(back, again)), "");
    }
    {
        // An embedded resource: run-length layers point into its bytes.
        static Bytes blob;
        // A resource starts with its length in 4 bytes, followed by the saved file.
        blob.assign(4, 0);
        const uint32_t n = static_cast<uint32_t>(saved.size());
        std::memcpy(blob.data(), &n, 4);
        blob.insert(blob.end(), saved.data(), saved.data() + saved.size());
        // The table keeps a raw pointer, so blob must be filled before this line and must not be
        // resized after it. Both are static because the registration outlasts this block. The null
        // pair ends the table.
        static const CResourceTableEntry table[] = {{blob.data(), "test/imageset/roundtrip.is"}, {nullptr, nullptr}};
        resourceRegisterTable(table);
        CImageSet back;
        ASSERT_EQ(takeAll(CDataSet::loadResource(back, "test/imageset/roundtrip.is")), "");
        check(back, true);
    }
}

TEST(CImageSet, RangesSavedInByteOrderLastPairWins) {
    Out o;
    // The later of the two ranges named b overwrites the earlier, leaving 3 of 4. Saving sorts
    // them by byte value, so B (0x42) comes before a (0x61).
    o.u32(1).u32(4).str("b").u32(1).u32(2).str("B").u32(3).u32(4).str("a").u32(5).u32(6).str("b").u32(7).u32(8);
    o.u16(0).u32(0);
    CImageSet set;
    ASSERT_EQ(takeAll(loadBytes(set, o)), "");
    ASSERT_EQ(set.ranges.count(), 3);
    EXPECT_EQ(set.ranges.get("b")->first, 7);
    EXPECT_EQ(set.ranges.get("b")->last, 8);
    EXPECT_EQ(set.texture, nullptr);
    EXPECT_EQ(set.getTexturePage(0), nullptr);

    CByteBuffer b;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(set, b)), "");
    Out expect;
    expect.u32(1).u32(3).str("B").u32(3).u32(4).str("a").u32(5).u32(6).str("b").u32(7).u32(8).u16(0).u32(0);
    EXPECT_EQ(Bytes(b.data(), b.data() + b.size()), expect.bytes);
}

TEST(CImageSet, OtherVersionLoadsEmpty) {
    // The set is filled first, to show that an unknown version empties it and still counts as
    // success. Read as ranges, the bytes after the version would run out and give an error.
    CImageSet set;
    set.ranges.findOrInsert("")->value = {1, 8};
    set.setImage(3, new CImage(&set));
    CImageLayerData area;
    set.addTextureImage(&area);
    ASSERT_NE(set.texture, nullptr);
    Out o;
    o.u32(2).u32(1).str("x");  // the rest is never read
    EXPECT_EQ(takeAll(loadBytes(set, o)), "");
    EXPECT_EQ(set.images.count(), 0);
    EXPECT_EQ(set.ranges.count(), 0);
    EXPECT_EQ(set.texture, nullptr);
}

TEST(CImageSet, SameNumberTwiceKeepsTheSecond) {
    Out o = withPage();
    o.u32(2);
    // An image is its number and layer count, then for each layer the colour slot, the number of
    // records, their scales and the records.
    o.u32(5).u16(1).u16(3).u16(1).f64(2.0).pageRecord(2.0, 2, 2, 1, 0, 0, 0);
    o.u32(5).u16(1).u16(7).u16(1).f64(2.0).pageRecord(2.0, 2, 2, 1, 0, 4, 1);
    CImageSet set;
    ASSERT_EQ(takeAll(loadBytes(set, o)), "");
    ASSERT_EQ(set.images.count(), 6);
    for (int32_t n = 0; n < 5; ++n) EXPECT_EQ(set.images[n], nullptr);
    ASSERT_EQ(set.images[5]->layers.count(), 1);
    EXPECT_EQ(set.images[5]->layers[0]->colorSlot, 7);
    EXPECT_EQ(set.images[5]->layers[0]->pageX, 4);
    const CImageTexturePage* page = set.getTexturePage(0);
    ASSERT_NE(page, nullptr);
    // The area at (4, 1) on the 8-wide page starts at 1 * 8 + 4 = 12, and its second row at 20.
    EXPECT_EQ(fromPage(*page, *set.images[5]->layers[0]), (Bytes{12, 13, 20, 21}));
    EXPECT_EQ(set.getTexturePage(1), nullptr);
    EXPECT_EQ(set.getTexturePage(-1), nullptr);
}

TEST(CImageSet, SecondRecordOfALayerIsSkipped) {
    // Layer 1 has S = 2, its second record owning pixels; layer 2 must start
    // right after that record's data item.
    Out o;
    o.u32(1).u32(0).u16(0).u32(1).u32(0).u16(2);
    o.u16(1).u16(2).f64(1.0).f64(2.0);
    o.runRecord(1.0, 2, 1, 1, twoPixelRuns(10, 20));
    // To reach layer 2 the loader has to pass this record's 36 head bytes, 4-byte count and 9
    // block bytes, 49 in all. A wrong step would show in colour slot 4 or in the pixels 50 and 60.
    o.runRecord(2.0, 2, 1, 1, twoPixelRuns(30, 40));
    o.u16(4).u16(1).f64(1.0).runRecord(1.0, 2, 1, 1, twoPixelRuns(50, 60));
    CImageSet set;
    ASSERT_EQ(takeAll(loadBytes(set, o)), "");
    ASSERT_EQ(set.images.count(), 1);
    const CImage& image = *set.images[0];
    ASSERT_EQ(image.layers.count(), 2);
    EXPECT_EQ(image.layers[0]->colorSlot, 1);
    EXPECT_EQ(image.layers[0]->scale, 1.0);
    EXPECT_EQ(decodedLayer(*image.layers[0]), (Bytes{10, 20}));
    EXPECT_EQ(image.layers[1]->colorSlot, 4);
    EXPECT_EQ(decodedLayer(*image.layers[1]), (Bytes{50, 60}));
}

// An unknown name and an absent unnamed range both give 0, which is also a possible image number.
// The unknown name is logged, the absent unnamed range is not.
TEST(CImageSet, FindRange) {
    CImageSet set;
    set.ranges.findOrInsert("")->value = {1, 8};
    set.ranges.findOrInsert("ArrowUp")->value = {34, 34};
    qeltest::CLogCapture log;
    EXPECT_EQ(set.findRange(""), 1);
    EXPECT_EQ(set.findRange("ArrowUp"), 34);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(set.findRange("Nope"), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Range not found <Nope>"), std::string::npos);

    CImageSet noDefault;
    noDefault.ranges.findOrInsert("Left")->value = {1, 1};
    log.lines.clear();
    EXPECT_EQ(noDefault.findRange(""), 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST(CImageSet, SavingPacksPendingAreas) {
    CImageSet set;
    set.setImage(2, coverageImage(set, 6, 5, 1, true));
    // The reference is taken before saving and read again afterwards, because packing fills in
    // this same record: page -1 while it waits, 0 once it is placed.
    CImageLayerData& record = *set.images[2]->layers[0]->scaleMap.find(2.0)->value;
    ASSERT_EQ(set.texture->pendingCount, 1);
    EXPECT_EQ(record.page, -1);
    CByteBuffer b;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(set, b)), "");
    EXPECT_EQ(set.texture->pendingCount, 0);
    EXPECT_EQ(record.page, 0);
    ASSERT_EQ(set.texture->pages.count(), 1);
    EXPECT_EQ(set.texture->pages[0]->bytesPerPixel, 1);
}

// Every failure names the file's layer it comes from and leaves what was read
// before it.
TEST(CImageSet, CorruptInputsAreRefused) {
    // build appends to a valid start, location is a source that must appear in the trace, and
    // imagesKept is the number of images completed before the failure.
    struct Case {
        const char* name;
        std::function<void(Out&)> build;
        const char* location;
        int32_t imagesKept;
    };
    // The page is 8 x 4 with one byte per pixel. A layer 3 wide at x = 6 ends at 9, and one 2 high
    // at y = 3 ends at 5, so both run over its edge.
    const Case cases[] = {
        {"page index past the pages",
         [](Out& o) { o.u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, 2, 2, 1, 1, 0, 0); },
         "Sources/Other/CImageSet(", 0},
        {"page index without any page",
         [](Out& o) {
             // Drops the start made by withPage, so this file has no texture at all.
             o.bytes.clear();
             o.u32(1).u32(0).u16(0).u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, 1, 1, 1, 0, 0, 0);
         },
         "Sources/Other/CImageSet(", 0},
        {"layer right of its page",
         [](Out& o) {
             o.u32(2).u32(0).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, 2, 2, 1, 0, 0, 0);
             o.u32(1).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, 3, 2, 1, 0, 6, 0);
         },
         "Sources/Other/CImageSet(", 1},
        {"layer below its page",
         [](Out& o) { o.u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, 1, 2, 1, 0, 0, 3); },
         "Sources/Other/CImageSet(", 0},
        {"layer pixel size other than its page's",
         [](Out& o) { o.u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, 1, 1, 4, 0, 0, 0); },
         "Sources/Other/CImageSet(", 0},
        {"negative width",
         [](Out& o) { o.u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, -1, 1, 1, 0, 0, 0); },
         "Sources/Other/CImageLayerData(", 0},
        {"negative page x",
         [](Out& o) { o.u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).pageRecord(2.0, 1, 1, 1, 0, -2, 0); },
         "Sources/Other/CImageLayerData(", 0},
        {"run offset past the block",
         [](Out& o) {
             o.u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).runRecord(2.0, 2, 1, 1,
                                                                     Bytes{1, 0, 60, 0, 0, 0, 0x11, 1, 2});
         },
         "Sources/Other/CImageLayerData(", 0},
        {"huge image number", [](Out& o) { o.u32(1).u32(0xFFFFFFF0u).u16(0); }, "Sources/Other/CImageSet(", 0},
        {"image number past the largest", [](Out& o) { o.u32(1).u32(kImageSetMaxNumber + 1).u16(0); },
         "Sources/Other/CImageSet(", 0},
        {"huge image count", [](Out& o) { o.u32(0x7FFFFFFF).u32(0).u16(0); }, "Sources/Other/CImageSet(", 1},
        {"huge layer count", [](Out& o) { o.u32(1).u32(0).u16(0x7FFF); }, "Sources/Other/CImage(", 0},
        {"huge record count", [](Out& o) { o.u32(1).u32(0).u16(1).u16(0).u16(0x7FFF); }, "Sources/Other/CImageLayer(",
         0},
        {"huge pixel item",
         [](Out& o) { o.u32(1).u32(0).u16(1).u16(0).u16(1).f64(2.0).recordHead(2.0, 2, 1, 1, -1).u32(0x7FFFFFF0u); },
         "Sources/Other/CImageSet(", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Out o = withPage();
        c.build(o);
        CImageSet set;
        const std::string all = takeAll(loadBytes(set, o));
        EXPECT_NE(all.find(c.location), std::string::npos) << all;
        // The error passes up through the callers, so the set is in the trace even when a single
        // layer record failed.
        EXPECT_NE(all.find("Sources/Other/CImageSet("), std::string::npos) << all;
        int32_t kept = 0;
        for (const CImage* image : set.images) kept += image != nullptr;
        EXPECT_EQ(kept, c.imagesKept);
    }

    // A huge range count runs out of bytes; so does a huge string.
    for (uint32_t count : {0x7FFFFFFFu, 0xFFFFFFFEu}) {
        // As a signed number 0x7FFFFFFF is still positive, so the loader reads the one range there
        // is and then fails; 0xFFFFFFFE is -2.
        Out o;
        o.u32(1).u32(count).str("a").u32(1).u32(1);
        CImageSet set;
        if (count == 0x7FFFFFFFu) {
            EXPECT_NE(takeAll(loadBytes(set, o)).find("Sources/Other/CImageSet("), std::string::npos);
            EXPECT_EQ(set.ranges.count(), 1);
        } else {
            // Read as a negative count: no range, then the bytes run out.
            EXPECT_NE(takeAll(loadBytes(set, o)), "");
            EXPECT_EQ(set.ranges.count(), 0);
        }
    }
}

TEST(CImageSet, EveryTruncationFails) {
    CImageSet set;
    set.ranges.findOrInsert("Pushed")->value = {11, 18};
    set.setImage(11, coverageImage(set, 5, 4, 1, true));
    set.setImage(12, coverageImage(set, 3, 3, 2, false));
    CByteBuffer b;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(set, b)), "");
    // Stops one short of the full size, the length that does load. The set has a range, an atlas
    // page and a run-length layer, so the cuts fall in each kind of data, and none may pass as a
    // shorter valid file.
    for (int32_t n = 0; n < b.size(); ++n) {
        CMemoryReader reader(b.data(), n);
        CImageSet back;
        EXPECT_NE(takeAll(back.load(reader)), "") << n;
    }
}

TEST(CFont, RoundTripAndOtherVersion) {
    CFont font;
    font.ascent = 14.5;
    font.descent = 3.25;
    font.metricC = 3.0;
    font.centreHeight = 10.5;
    font.setImage(65, coverageImage(font, 27, 29, 1, true, 39.5));
    font.setImage(32, coverageImage(font, 3, 3, 2, true, 16.5));
    CByteBuffer b;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(font, b)), "");
    // A font file is two version numbers, its own and that of the image set inside it, then the
    // rest of the set, and last the four metrics as doubles, which take 32 bytes.
    ASSERT_GE(b.size(), 8 + 32);
    uint32_t versions[2];
    std::memcpy(versions, b.data(), 8);
    EXPECT_EQ(versions[0], 1u);
    EXPECT_EQ(versions[1], 1u);
    double tail[4];
    std::memcpy(tail, b.data() + b.size() - 32, 32);
    EXPECT_EQ(tail[0], 14.5);
    EXPECT_EQ(tail[3], 10.5);

    CFont back;
    ASSERT_EQ(takeAll(CDataSet::loadMemory(back, b)), "");
    EXPECT_EQ(back.ascent, 14.5);
    EXPECT_EQ(back.descent, 3.25);
    EXPECT_EQ(back.metricC, 3.0);
    EXPECT_EQ(back.centreHeight, 10.5);
    ASSERT_EQ(back.images.count(), 66);
    const CImageLayer& a = *back.images[65]->layers[0];
    EXPECT_EQ(a.width, 27);
    EXPECT_EQ(a.height, 29);
    // Advances are stored in pixels of the layer's scale: 39.5 at scale 2 gives 19.75.
    EXPECT_EQ(a.advance * a.invScale, 19.75);
    EXPECT_EQ(back.images[32]->layers[0]->advance * back.images[32]->layers[0]->invScale, 8.25);
    const CImageLayerData& ra = *font.images[65]->layers[0]->scaleMap.find(2.0)->value;
    EXPECT_EQ(fromPage(*back.getTexturePage(a.page), a), Bytes(ra.pixels.data(), ra.pixels.data() + ra.pixels.size()));
    EXPECT_EQ(back.ranges.count(), 0);

    // A truncated metric fails, naming the font.
    CMemoryReader cut(b.data(), b.size() - 1);
    CFont partial;
    EXPECT_NE(takeAll(partial.load(cut)).find("Sources/Other/CFont("), std::string::npos);

    // Another font version loads nothing and succeeds, emptying a loaded font.
    Out o;
    o.u32(2).u32(1).u32(0);
    // Loads into back again, which empties it, so the reference a must not be used after this.
    EXPECT_EQ(takeAll(loadBytes(back, o)), "");
    EXPECT_EQ(back.images.count(), 0);
    EXPECT_EQ(back.texture, nullptr);
    EXPECT_EQ(back.ascent, 0.0);
}

}  // namespace

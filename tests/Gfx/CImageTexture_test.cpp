/*
 * Checks how layer pixels are packed into shared texture pages and how those pages are written to
 * and read from a stream. Areas owns the layers and registers raw pointers with a CImageTexture;
 * CAreaFitter::fitAreas then builds the pages and leaves a page number and position in each placed
 * layer. cellOf and cellMismatches turn those results into rectangles and pixel comparisons. The
 * stream tests start from PackedPair, whose bytes are loaded, saved again or damaged at known
 * offsets. Order matters: areas are added before fitAreas, and fitAreas runs before positions are
 * read or pages saved.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CImageLayerData.h"
#include "Other/CImageTexture.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the raw bits with memcpy, because a page id holds the scale's bit pattern and not its
// numeric value. Comparing ids as integers is therefore exact.
uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// The vector is sized from getSize() before copyTo() fills it, so the result holds just the bytes
// written so far.
Bytes textureBytesOf(CWriteSeqBuffer& w) {
    Bytes out(static_cast<size_t>(w.getSize()));
    w.copyTo(out.data());
    return out;
}

Bytes textureBytesOf(const CByteBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

// Waiting areas as the atlas path of layers leaves them: raw rows, page -1.
// Every byte differs from its neighbours so that misplaced copies show.
class Areas {
public:
    // Fills a layer by the formula i * 7 + seed * 31 + 1, cut to one byte: seed 0 gives 1, 8, 15
    // and so on. As 31 is odd, seeds below 256 give different first bytes, so areas of one set can
    // be told apart. The returned pointer stays owned by this object.
    CImageLayerData* add(int32_t w, int32_t h, int32_t bpp = 1, double scale = 1.0, int32_t seed = 0) {
        m_items.emplace_back(new CImageLayerData);
        CImageLayerData* d = m_items.back().get();
        d->width = w;
        d->height = h;
        d->bytesPerPixel = bpp;
        d->scale = scale;
        d->invScale = 1.0 / scale;
        // The buffer has exactly w * h * bpp bytes with no row padding. A width of 0 leaves it
        // empty, which UnusableAreasGetNoPlace relies on.
        d->pixels.resize(w * h * bpp);
        for (int32_t i = 0; i < d->pixels.size(); ++i)
            d->pixels.data()[i] = static_cast<uint8_t>(i * 7 + seed * 31 + 1);
        return d;
    }
    // The texture gets plain pointers, so this object has to outlive their use by the texture. The
    // tests declare it before the texture for that reason. Registration follows the order of the
    // add() calls.
    void addAll(CImageTexture& t) const {
        for (const auto& d : m_items) t.addArea(d.get());
    }
    const std::vector<std::unique_ptr<CImageLayerData>>& items() const { return m_items; }

private:
    // Held through unique_ptr so that the pointers handed out by add() stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<CImageLayerData>> m_items;
};

// Rectangle an area takes up on its page, border included, in pixels.
struct Cell {
    int32_t page, x, y, w, h;
};

// The border is 2 pixels at the left and top and 3 at the right and bottom. pageX and pageY name
// the first real pixel, so a 10 x 10 area at (2, 2) gives the cell (0, 0, 15, 15).
Cell cellOf(const CImageLayerData& d) { return {d.page, d.pageX - 2, d.pageY - 2, d.width + 5, d.height + 5}; }

// Number of page bytes in the area's cell that differ from its pixels with
// the repeated-edge border.
int32_t cellMismatches(const CImageTexture& t, const CImageLayerData& d) {
    const CImageTexturePage* page = t.getPage(d.page);
    // An unplaced layer has page -1, for which getPage returns null. The result -1 then fails the
    // callers' comparison with 0 instead of passing as a match.
    if (!page) return -1;
    const int32_t bpp = d.bytesPerPixel;
    int32_t bad = 0;
    for (int32_t j = 0; j < d.height + 5; ++j) {
        for (int32_t i = 0; i < d.width + 5; ++i) {
            // Clamping maps border positions to the nearest edge pixel. For a width of 10, i = 0,
            // 1 and 2 read column 0, i = 11 reads column 9, and i = 12 to 14 repeat column 9.
            const int32_t sx = std::min(std::max(i - 2, 0), d.width - 1);
            const int32_t sy = std::min(std::max(j - 2, 0), d.height - 1);
            const uint8_t* want = d.pixels.data() + (sy * d.width + sx) * bpp;
            // Page rows are page->width pixels apart, while source rows are d.width apart; mixing
            // the two strides would compare unrelated pixels.
            const uint8_t* got = page->pixels.data() + ((d.pageY - 2 + j) * page->width + d.pageX - 2 + i) * bpp;
            // Compares one whole pixel of bpp bytes, so a differing pixel adds one however many of
            // its bytes differ.
            if (std::memcmp(want, got, bpp) != 0) ++bad;
        }
    }
    return bad;
}

}  // namespace

TEST(AreaFitter, SingleLayerFillsAPageOfItsCell) {
    for (int32_t bpp : {1, 2, 4}) {
        SCOPED_TRACE(bpp);
        Areas areas;
        CImageLayerData* d = areas.add(10, 10, bpp, 2.0);
        CImageTexture t;
        areas.addAll(t);
        EXPECT_EQ(t.pendingCount, 1);
        CAreaFitter::fitAreas(t);
        EXPECT_EQ(t.pendingCount, 0);
        // An ASSERT, since the lines below index pages[0] and would read outside the list if
        // nothing was packed.
        ASSERT_EQ(t.pages.count(), 1);
        const CImageTexturePage* page = t.pages[0];
        EXPECT_EQ(page->width, 15);
        EXPECT_EQ(page->height, 15);
        EXPECT_EQ(page->bytesPerPixel, bpp);
        EXPECT_EQ(page->id, bitsOf(2.0));
        ASSERT_EQ(page->pixels.size(), 15 * 15 * bpp);
        EXPECT_EQ(d->page, 0);
        EXPECT_EQ(d->pageX, 2);
        EXPECT_EQ(d->pageY, 2);
        EXPECT_EQ(cellMismatches(t, *d), 0);
        // Corners of the border repeat the corner pixels.
        const uint8_t* px = page->pixels.data();
        const uint8_t* src = d->pixels.data();
        EXPECT_EQ(0, std::memcmp(px, src, bpp));
        // On the 15-pixel page row, 14 is the last column and 9 the last source column. Below, 14
        // * 15 starts the last page row and 90 the last source row; 224 and 99 are the final
        // pixels.
        EXPECT_EQ(0, std::memcmp(px + 14 * bpp, src + 9 * bpp, bpp));
        EXPECT_EQ(0, std::memcmp(px + 14 * 15 * bpp, src + 90 * bpp, bpp));
        EXPECT_EQ(0, std::memcmp(px + (15 * 15 - 1) * bpp, src + 99 * bpp, bpp));
    }
}

// Layers share a page only if both scale and bytes per pixel agree. The registration order is
// mixed on purpose: pages come out by rising scale, then rising bytes per pixel, so the layer
// added first ends on page 2 together with the one added last.
TEST(AreaFitter, GroupsByScaleThenBytesPerPixel) {
    Areas areas;
    CImageLayerData* a = areas.add(8, 8, 4, 2.0);
    CImageLayerData* b = areas.add(6, 6, 2, 1.0);
    CImageLayerData* c = areas.add(4, 4, 1, 2.0);
    CImageLayerData* e = areas.add(5, 5, 4, 2.0);
    CImageTexture t;
    areas.addAll(t);
    CAreaFitter::fitAreas(t);
    ASSERT_EQ(t.pages.count(), 3);
    const struct {
        double scale;
        int32_t bpp;
    } want[] = {{1.0, 2}, {2.0, 1}, {2.0, 4}};
    for (int32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(t.pages[p]->id, bitsOf(want[p].scale)) << p;
        EXPECT_EQ(t.pages[p]->bytesPerPixel, want[p].bpp) << p;
    }
    EXPECT_EQ(b->page, 0);
    EXPECT_EQ(c->page, 1);
    EXPECT_EQ(a->page, 2);
    EXPECT_EQ(e->page, 2);
    for (const auto& d : areas.items()) EXPECT_EQ(cellMismatches(t, *d), 0);
}

TEST(AreaFitter, CellsBeyondThePageLimitGetPagesOfTheirOwn) {
    // sizes are layer sizes without border, pages the expected page sizes with it, and pageOf the
    // expected page of each layer in the order of sizes.
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> sizes;
        std::vector<std::pair<int32_t, int32_t>> pages;
        std::vector<int32_t> pageOf;
    };
    // The limit is 1024 and applies to the cell: 1020 + 5 = 1025 is already too wide. Such a cell
    // goes after the ordinary page, so the 20 x 20 layer gets page 0. Two oversized cells do share
    // a page: 1025 x 15 above 1035 x 13 gives 1035 x 28.
    const Case cases[] = {
        {"alone", {{1020, 10}}, {{1025, 15}}, {0}},
        {"tall alone", {{3, 1030}}, {{8, 1035}}, {0}},
        {"with a small one", {{1020, 10}, {20, 20}}, {{25, 25}, {1025, 15}}, {1, 0}},
        {"two wide ones", {{1020, 10}, {1030, 8}}, {{1035, 28}}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Areas areas;
        for (const auto& s : c.sizes) areas.add(s.first, s.second);
        CImageTexture t;
        areas.addAll(t);
        CAreaFitter::fitAreas(t);
        ASSERT_EQ(t.pages.count(), static_cast<int32_t>(c.pages.size()));
        for (size_t p = 0; p < c.pages.size(); ++p) {
            EXPECT_EQ(t.pages[p]->width, c.pages[p].first) << p;
            EXPECT_EQ(t.pages[p]->height, c.pages[p].second) << p;
        }
        for (size_t i = 0; i < c.pageOf.size(); ++i) {
            EXPECT_EQ(areas.items()[i]->page, c.pageOf[i]) << i;
            EXPECT_EQ(cellMismatches(t, *areas.items()[i]), 0) << i;
        }
    }
}

// Cells of 510 x 45, 51 x 51, two of 45 x 517 and one of 45 x 1029: the tall
// cell cannot share the first page, and the smallest total takes the three
// narrow columns beside it.
TEST(AreaFitter, FindsTheSmallestArrangementOfAMixedSet) {
    Areas areas;
    CImageLayerData* wide = areas.add(505, 40);
    CImageLayerData* square = areas.add(46, 46);
    CImageLayerData* tall = areas.add(40, 1024);
    CImageLayerData* col1 = areas.add(40, 512);
    CImageLayerData* col2 = areas.add(40, 512);
    CImageTexture t;
    areas.addAll(t);
    CAreaFitter::fitAreas(t);
    ASSERT_EQ(t.pages.count(), 2);
    EXPECT_EQ(t.pages[0]->width, 510);
    EXPECT_EQ(t.pages[0]->height, 45);
    // Three columns of 45 make 135. The height is that of the tall cell, 1024 + 5.
    EXPECT_EQ(t.pages[1]->width, 135);
    EXPECT_EQ(t.pages[1]->height, 1029);
    // Joins page and cell corner into text such as "1:45,51", so a failed comparison shows the
    // whole placement at once.
    auto at = [](const CImageLayerData* d) {
        const Cell c = cellOf(*d);
        return std::to_string(c.page) + ":" + std::to_string(c.x) + "," + std::to_string(c.y);
    };
    EXPECT_EQ(at(wide), "0:0,0");
    EXPECT_EQ(at(tall), "1:0,0");
    EXPECT_EQ(at(square), "1:45,0");
    // The square covers x from 45 to 96 and so reaches over both narrow columns, at 45 and 90.
    // Each of them therefore starts below it, at y = 51.
    EXPECT_EQ(at(col1), "1:45,51");
    EXPECT_EQ(at(col2), "1:90,51");
    for (const auto& d : areas.items()) EXPECT_EQ(cellMismatches(t, *d), 0);
}

// Random sets: every area lands in a page of its group, cells stay inside
// their page and apart from each other, each page is exactly the extent of
// its cells, and every cell holds the area's pixels with their border.
TEST(AreaFitter, RandomSetsPackWithoutOverlapAndKeepBorders) {
    // A fixed seed and plain remainders give the same sets on each platform, as the standard fixes
    // the sequence of mt19937 but not the results of its distributions.
    std::mt19937 rng(12345);
    for (int32_t round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Areas areas;
        const int32_t count = 20 + static_cast<int32_t>(rng() % 180);
        for (int32_t i = 0; i < count; ++i) {
            const bool big = rng() % 10 == 0;
            const int32_t w = 1 + static_cast<int32_t>(rng() % (big ? 400 : 60));
            const int32_t h = 1 + static_cast<int32_t>(rng() % (big ? 600 : 60));
            // Even rounds use 2 bytes per pixel throughout, so only the scale splits the groups;
            // odd rounds mix 1 and 4 and can give up to four groups.
            const int32_t bpp = round % 2 ? (rng() % 2 ? 4 : 1) : 2;
            areas.add(w, h, bpp, rng() % 3 ? 1.0 : 2.0, i);
        }
        CImageTexture t;
        areas.addAll(t);
        CAreaFitter::fitAreas(t);
        ASSERT_GT(t.pages.count(), 0);
        // Collects the cells of each page so that overlap and extent can be checked once the whole
        // set has been read.
        std::vector<std::vector<Cell>> byPage(static_cast<size_t>(t.pages.count()));
        for (const auto& d : areas.items()) {
            // The page number is checked before it is used as an index, since an unplaced layer
            // would have -1.
            ASSERT_GE(d->page, 0);
            ASSERT_LT(d->page, t.pages.count());
            const CImageTexturePage* page = t.pages[d->page];
            EXPECT_EQ(page->id, bitsOf(d->scale));
            EXPECT_EQ(page->bytesPerPixel, d->bytesPerPixel);
            const Cell c = cellOf(*d);
            EXPECT_GE(c.x, 0);
            EXPECT_GE(c.y, 0);
            EXPECT_LE(c.x + c.w, page->width);
            EXPECT_LE(c.y + c.h, page->height);
            byPage[static_cast<size_t>(d->page)].push_back(c);
            EXPECT_EQ(cellMismatches(t, *d), 0);
        }
        for (size_t p = 0; p < byPage.size(); ++p) {
            const std::vector<Cell>& cells = byPage[p];
            ASSERT_FALSE(cells.empty()) << "page " << p;
            int32_t right = 0, bottom = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                right = std::max(right, cells[i].x + cells[i].w);
                bottom = std::max(bottom, cells[i].y + cells[i].h);
                for (size_t j = i + 1; j < cells.size(); ++j) {
                    const Cell& a = cells[i];
                    const Cell& b = cells[j];
                    // Two cells are apart if they are separated along at least one axis. Using <=
                    // lets neighbours touch: a cell at x = 0 of width 15 and one at x = 15 do not
                    // overlap.
                    const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
                    EXPECT_TRUE(apart) << "page " << p << " cells " << i << ", " << j;
                }
            }
            EXPECT_EQ(t.pages[static_cast<int32_t>(p)]->width, right) << "page " << p;
            EXPECT_EQ(t.pages[static_cast<int32_t>(p)]->height, bottom) << "page " << p;
            // The largest possible cell here is 405 x 605, so no page has a reason to exceed the
            // limit.
            EXPECT_LE(right, 1024);
            EXPECT_LE(bottom, 1024);
        }
    }
}

TEST(AreaFitter, NothingPendingKeepsThePages) {
    Areas areas;
    areas.add(10, 10);
    areas.add(7, 3);
    CImageTexture t;
    areas.addAll(t);
    CAreaFitter::fitAreas(t);
    ASSERT_EQ(t.pages.count(), 1);
    const CImageTexturePage* before = t.pages[0];
    // Copied before the second call, since comparing the page with itself afterwards would prove
    // nothing. The pointer comparison below also shows that the page object was not rebuilt.
    const Bytes pixels = textureBytesOf(before->pixels);
    CAreaFitter::fitAreas(t);
    ASSERT_EQ(t.pages.count(), 1);
    EXPECT_EQ(t.pages[0], before);
    EXPECT_EQ(textureBytesOf(t.pages[0]->pixels), pixels);
}

TEST(AreaFitter, RepackingReplacesThePagesWithTheRegisteredAreas) {
    Areas areas;
    CImageLayerData* first = areas.add(10, 10);
    CImageTexture t;
    t.addArea(first);
    CAreaFitter::fitAreas(t);
    // The first layer stays registered after its packing, so the second call must place both
    // again. With 1 byte per pixel against 4 it sorts first and keeps page 0.
    CImageLayerData* second = areas.add(20, 4, 4);
    t.addArea(second);
    CAreaFitter::fitAreas(t);
    ASSERT_EQ(t.pages.count(), 2);
    EXPECT_EQ(first->page, 0);
    EXPECT_EQ(second->page, 1);
    EXPECT_EQ(cellMismatches(t, *first), 0);
    EXPECT_EQ(cellMismatches(t, *second), 0);
}

// More cells than the step budget can place: the group gets no pages and
// the failure is logged; the other group still packs.
TEST(AreaFitter, GroupBeyondTheBudgetIsLoggedAndLeftUnplaced) {
    Areas areas;
    std::vector<CImageLayerData*> many;
    // Each 1 x 1 layer needs a 6 x 6 cell. A 1024 x 1024 page has room for 170 * 170 = 28900 of
    // these, so it is the number of cells and not the page size that stops the group.
    for (int32_t i = 0; i < 15001; ++i) many.push_back(areas.add(1, 1, 1, 1.0));
    CImageLayerData* other = areas.add(3, 3, 1, 2.0);
    CImageTexture t;
    areas.addAll(t);
    // Has to exist before fitAreas runs, or the message would be missed.
    qeltest::CLogCapture log;
    CAreaFitter::fitAreas(t);
    EXPECT_TRUE(log.contains("CAreaFitter :: fitAreas error!"));
    ASSERT_EQ(t.pages.count(), 1);
    EXPECT_EQ(t.pages[0]->id, bitsOf(2.0));
    // The failed group has the lower scale and comes first, but it adds no page, so the other
    // group still gets number 0.
    EXPECT_EQ(other->page, 0);
    int32_t placed = 0;
    for (const CImageLayerData* d : many) placed += d->page != -1;
    EXPECT_EQ(placed, 0);
}

TEST(AreaFitter, UnusableAreasGetNoPlace) {
    Areas areas;
    CImageLayerData* good = areas.add(4, 4);
    CImageLayerData* shortPixels = areas.add(4, 4);
    // One byte less than the 4 * 4 * 1 = 16 that the fields call for.
    shortPixels->pixels.resize(15);
    CImageLayerData* empty = areas.add(0, 4);
    // The buffer has the matching 48 bytes, so the value 3 alone makes this layer unusable.
    CImageLayerData* badBpp = areas.add(4, 4, 3);
    CImageTexture t;
    areas.addAll(t);
    CAreaFitter::fitAreas(t);
    ASSERT_EQ(t.pages.count(), 1);
    EXPECT_EQ(good->page, 0);
    EXPECT_EQ(shortPixels->page, -1);
    EXPECT_EQ(empty->page, -1);
    EXPECT_EQ(badBpp->page, -1);
}

namespace {

// A packed texture of two pages (1 and 4 bytes per pixel) and its stream.
struct PackedPair {
    Areas areas;
    // Declared after areas, so it is destroyed first, while the layers it points to still exist.
    CImageTexture texture;
    Bytes stream;

    PackedPair() {
        areas.add(12, 9, 1, 2.0);
        areas.add(30, 5, 1, 2.0);
        areas.add(7, 7, 4, 2.0);
        areas.addAll(texture);
        CAreaFitter::fitAreas(texture);
        CWriteSeqBuffer out;
        // EXPECT and not ASSERT, because a constructor cannot use the return that ASSERT contains.
        // An empty text from takeAll stands for success.
        EXPECT_EQ(takeAll(texture.save(out)), "");
        stream = textureBytesOf(out);
    }
};

// Compares only the first count pages, which lets the damage test check the pages read before a
// failure. A failed ASSERT leaves this helper but not the calling test.
void expectSamePages(const CImageTexture& a, const CImageTexture& b, int32_t count) {
    ASSERT_GE(a.pages.count(), count);
    ASSERT_GE(b.pages.count(), count);
    for (int32_t p = 0; p < count; ++p) {
        EXPECT_EQ(a.pages[p]->id, b.pages[p]->id) << p;
        EXPECT_EQ(a.pages[p]->width, b.pages[p]->width) << p;
        EXPECT_EQ(a.pages[p]->height, b.pages[p]->height) << p;
        EXPECT_EQ(a.pages[p]->bytesPerPixel, b.pages[p]->bytesPerPixel) << p;
        EXPECT_EQ(textureBytesOf(a.pages[p]->pixels), textureBytesOf(b.pages[p]->pixels)) << p;
    }
}

// Offsets in the stream of PackedPair: u16 count, then per page u64 id, s16
// width, height, bytesPerPixel and the LZ4 block (tag, raw size, packed size,
// check, body).
constexpr size_t kFirstPage = 2;
constexpr size_t kWidthAt = kFirstPage + 8;
constexpr size_t kBppAt = kFirstPage + 12;
// With the first page at 2, width is at 10, height at 12, bytesPerPixel at 14 and the block at 16.
constexpr size_t kBlockAt = kFirstPage + 14;

// Reads the packed size 8 bytes into the first block, then skips the 16-byte block head and the
// body. A packed size of 100 would put the second page at 16 + 16 + 100 = 132. The stream has to
// be undamaged.
size_t secondPageAt(const Bytes& s) {
    uint32_t packed;
    std::memcpy(&packed, s.data() + kBlockAt + 8, 4);
    return kBlockAt + 16 + packed;
}

}  // namespace

TEST(ImageTexture, PagesRoundTripThroughTheStream) {
    PackedPair pair;
    ASSERT_EQ(pair.texture.pages.count(), 2);
    uint16_t count;
    std::memcpy(&count, pair.stream.data(), 2);
    EXPECT_EQ(count, 2);
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct reader" : "copying reader");
        CMemoryReader copying(pair.stream.data(), static_cast<int32_t>(pair.stream.size()));
        CMemoryReaderStatic inPlace(pair.stream.data(), static_cast<int32_t>(pair.stream.size()));
        CInputStream& in = direct ? static_cast<CInputStream&>(inPlace) : static_cast<CInputStream&>(copying);
        CImageTexture loaded;
        CImageLayerData waiting;
        // Registered beforehand so that the checks below show load() dropping both the earlier
        // areas and the pending count.
        loaded.addArea(&waiting);
        ASSERT_EQ(takeAll(loaded.load(in)), "");
        EXPECT_EQ(loaded.pendingCount, 0);
        EXPECT_EQ(loaded.areas.count(), 0);
        ASSERT_EQ(loaded.pages.count(), 2);
        expectSamePages(pair.texture, loaded, 2);
        int64_t pos = 0;
        ASSERT_EQ(takeAll(copying.getPosition(pos)), "");
        // Only the copying reader was consumed in that pass. Its end position shows that load()
        // read the stream to its last byte.
        if (!direct) {
            EXPECT_EQ(pos, static_cast<int64_t>(pair.stream.size()));
        }

        // Nothing pending: packing keeps the loaded pages and they save unchanged.
        CAreaFitter::fitAreas(loaded);
        // Saving the loaded pages must give the same bytes, which also covers fields the page
        // comparison might not look at.
        CWriteSeqBuffer again;
        ASSERT_EQ(takeAll(loaded.save(again)), "");
        EXPECT_EQ(textureBytesOf(again), pair.stream);
    }
}

// The count is taken as signed: the bytes of -1 are read as no pages and not as 65535, and the
// load still succeeds.
TEST(ImageTexture, PageCountOfZeroOrLessReadsNoPage) {
    for (int16_t count : {int16_t(0), int16_t(-1), int16_t(-32768)}) {
        Bytes s(2);
        std::memcpy(s.data(), &count, 2);
        CMemoryReader in(s.data(), 2);
        CImageTexture t;
        EXPECT_EQ(takeAll(t.load(in)), "") << count;
        EXPECT_EQ(t.pages.count(), 0);
    }
}

TEST(ImageTexture, GetPageRefusesNumbersOutsideThePages) {
    PackedPair pair;
    EXPECT_EQ(pair.texture.getPage(-1), nullptr);
    EXPECT_EQ(pair.texture.getPage(0), pair.texture.pages[0]);
    EXPECT_EQ(pair.texture.getPage(1), pair.texture.pages[1]);
    EXPECT_EQ(pair.texture.getPage(2), nullptr);
}

TEST(ImageTexture, DamagedPageStreamsFailWithTheirCause) {
    PackedPair pair;
    const Bytes& good = pair.stream;
    const size_t second = secondPageAt(good);
    // Takes a signed value so that negative fields can be written; the two bytes are the same
    // either way.
    auto setU16 = [](Bytes& s, size_t at, int16_t v) { std::memcpy(s.data() + at, &v, 2); };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* message;  // start of the message line
        // Pages completed before the damage stay in the texture, so damage in the second page
        // leaves 1.
        int32_t pagesKept;
    };
    // Cuts fall inside a field, a block head or a body, or exactly between pages. The width of 16
    // is sure to be wrong, as the first page holds a cell 30 + 5 = 35 wide. Values that are valid
    // by themselves, such as 16 or 1 byte per pixel, are caught only by comparison with the
    // block's size.
    const Case cases[] = {
        {"no count", [](Bytes& s) { s.resize(1); }, "Premature end of memory resource", 0},
        {"cut in page head", [](Bytes& s) { s.resize(kWidthAt + 1); }, "Premature end of memory resource", 0},
        {"cut in block head", [](Bytes& s) { s.resize(kBlockAt + 10); }, "Premature end of memory resource", 0},
        {"cut in block body", [&](Bytes& s) { s.resize(second - 3); }, "Invalid compressed size", 0},
        {"cut before second page", [&](Bytes& s) { s.resize(second); }, "Premature end of memory resource", 1},
        {"cut in second block", [&](Bytes& s) { s.resize(s.size() - 1); }, "Invalid compressed size", 1},
        {"negative width", [&](Bytes& s) { setU16(s, kWidthAt, -3); },
         "Invalid value -3 of texture page field 'width'.", 0},
        {"negative height", [&](Bytes& s) { setU16(s, kWidthAt + 2, -1); },
         "Invalid value -1 of texture page field 'height'.", 0},
        {"three bytes per pixel", [&](Bytes& s) { setU16(s, kBppAt, 3); },
         "Invalid value 3 of texture page field 'bytesPerPixel'.", 0},
        {"bytes per pixel sign-extended", [&](Bytes& s) { setU16(s, kBppAt, -4); },
         "Invalid value -4 of texture page field 'bytesPerPixel'.", 0},
        {"width not matching the block", [&](Bytes& s) { setU16(s, kWidthAt, 16); },
         "Invalid uncompressed data (expected ", 0},
        {"bytes per pixel not matching the block", [&](Bytes& s) { setU16(s, second + 12, 1); },
         "Invalid uncompressed data (expected ", 1},
        {"wrong block tag", [&](Bytes& s) { s[kBlockAt] = 1; }, "Invalid ID encountered", 0},
        {"wrong block check", [&](Bytes& s) { s[kBlockAt + 12] ^= 0x40; }, "Invalid CRC encountered", 0},
        {"raw size not matching the body",
         [&](Bytes& s) {
             // A consistent header whose raw size the body does not produce.
             uint32_t sizes[2];
             std::memcpy(sizes, s.data() + kBlockAt + 4, 8);
             sizes[0] += 1;
             std::memcpy(s.data() + kBlockAt + 4, sizes, 8);
             // The check covers just the two size fields, not the body. It is computed anew so
             // that the changed raw size gets past the check and fails at unpacking instead of
             // with the CRC message.
             const uint32_t check = static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(sizes), 8));
             std::memcpy(s.data() + kBlockAt + 12, &check, 4);
         },
         "Invalid uncompressed data (expected ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so cases cannot affect each other and the offsets found
        // in the good stream stay right.
        Bytes s = good;
        c.damage(s);
        for (bool direct : {false, true}) {
            CMemoryReader copying(s.data(), static_cast<int32_t>(s.size()));
            CMemoryReaderStatic inPlace(s.data(), static_cast<int32_t>(s.size()));
            CInputStream& in = direct ? static_cast<CInputStream&>(inPlace) : static_cast<CInputStream&>(copying);
            CImageTexture t;
            const std::string all = takeAll(t.load(in));
            // rfind with position 0 matches only at the start of the text, so the cause has to be
            // its first line.
            EXPECT_EQ(all.rfind(c.message, 0), 0u) << all;
            EXPECT_NE(all.find("Sources/Other/CImageTexture( "), std::string::npos) << all;
            EXPECT_EQ(t.pages.count(), c.pagesKept);
            expectSamePages(pair.texture, t, c.pagesKept);
        }
    }
}

TEST(ImageTexture, SaveWritesTheFieldsAndTheBlock) {
    CImageTexturePage page;
    page.id = bitsOf(1.5);
    page.width = 3;
    page.height = 2;
    page.bytesPerPixel = 2;
    page.pixels.resize(12);
    for (int32_t i = 0; i < 12; ++i) page.pixels.data()[i] = static_cast<uint8_t>(i);
    CWriteSeqBuffer out;
    // savePage writes one page without the leading page count, so offsets here start at 0 and not
    // at 2.
    ASSERT_EQ(takeAll(CImageTexture::savePage(out, page)), "");
    const Bytes s = textureBytesOf(out);
    // 14 bytes of fields and 16 of block head must be present before the copies below read them.
    ASSERT_GE(s.size(), 14u + 16u);
    uint64_t id;
    uint16_t fields[3];
    uint32_t block[3];
    std::memcpy(&id, s.data(), 8);
    std::memcpy(fields, s.data() + 8, 6);
    std::memcpy(block, s.data() + 14, 12);
    EXPECT_EQ(id, bitsOf(1.5));
    EXPECT_EQ(fields[0], 3);
    EXPECT_EQ(fields[1], 2);
    EXPECT_EQ(fields[2], 2);
    EXPECT_EQ(block[0], 0u);   // tag
    EXPECT_EQ(block[1], 12u);  // raw size
    // The raw size is 3 * 2 * 2 = 12. The total shows that nothing follows the body, whose length
    // is the packed size in block[2].
    EXPECT_EQ(s.size(), 14u + 16u + block[2]);
}

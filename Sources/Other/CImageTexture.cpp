/*
 * Packs the pixels of image layers into atlas pages, and reads and writes those pages as a stream.
 * CAreaFitter::fitAreas sorts the registered records into groups of one scale and pixel size, lets
 * packCells arrange the bordered cells of a group, then allocates the pages and copies the rows
 * in. packCells runs a CPackSearch, a depth-first search with undo that keeps its step budget and
 * best arrangement in CPackShared. Records go in through addArea before fitAreas, and their pixels
 * must still be readable then, because each packing rebuilds the pages from the records alone.
 */
#include "Other/CImageTexture.h"

#include <cstring>
#include <limits>

#include "Core/CLog.h"
#include "Core/CSpinLock.h"

namespace qel {

namespace {

const char* const kImageTextureSource = "Sources/Other/CImageTexture";

constexpr int32_t kPageLimit = 1024;    // free region of a new page, per direction
constexpr int32_t kStepBudget = 15000;  // cells taken by one packing of a group
constexpr int32_t kStepChunk = 512;     // steps a search takes from the budget at a time
constexpr int32_t kBorderBefore = 2;
constexpr int32_t kBorderTotal = 5;
constexpr int32_t kMaxPageSide = 32767;  // page sizes are stored as s16

CErrorTrace* imageTexturePass(CErrorTrace* e, int32_t line) {
    return errorTracePass(e, kImageTextureSource, line, CString::empty());
}

CErrorTrace* invalidPage(int32_t line, const char* field, int64_t value) {
    return errorTraceAdd(nullptr, kImageTextureSource, line, CString::empty(),
                         "@qelstr_CImageTexture_loadPage_InvalidField Invalid value %1 of texture page field '%2'.",
                         CString::fromInt64(value), CString(field));
}

inline int32_t maxOf(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Goes through memcpy because reading a double through an integer pointer is undefined behaviour.
// Scale 1.0 gives 0x3FF0000000000000 with IEEE doubles.
uint64_t scaleBits(double scale) {
    uint64_t bits;
    std::memcpy(&bits, &scale, 8);
    return bits;
}

// ---- Packer ----

struct CCell {
    int32_t w;
    int32_t h;
};

// Top-left corner of a cell, border included; fitAreas adds kBorderBefore to reach the first real
// pixel.
struct CPlace {
    int32_t page;
    int32_t x;
    int32_t y;
};

struct CExtent {
    int32_t w;
    int32_t h;
};

struct CRegion {
    int32_t page;
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

inline int64_t areaOf(const CExtent& e) { return static_cast<int64_t>(e.w) * e.h; }

// Budget and best arrangement, shared by the searches of one packing.
struct CPackShared {
    // Held while a search takes or returns steps and while it compares and stores a result.
    // packCells reads the result without it, once run has returned.
    CSpinLock lock;
    int32_t budget = kStepBudget;
    bool found = false;
    int64_t bestSum = std::numeric_limits<int64_t>::max();
    int32_t bestPages = std::numeric_limits<int32_t>::max();
    CArray<CPlace> bestPlaces;    // by cell, in the order the cells were given
    CArray<CExtent> bestExtents;  // by page
};

// Depth-first search over the order of cells, the free region each one takes
// and the two ways of cutting the rest of that region.
class CPackSearch {
public:
    // m_cells, m_placed and m_places use the sorted index; m_order leads back to the given one.
    // Widths 30, 80, 80 give m_order 1, 2, 0.
    CPackSearch(CPackShared& shared, const CArray<CCell>& cells) : m_shared(shared) {
        // Widest first; a stable insertion keeps equal widths in given order.
        for (int32_t i = 0; i < cells.count(); ++i) {
            int32_t at = m_order.count();
            while (at > 0 && cells[m_order[at - 1]].w < cells[i].w) --at;
            m_order.add(0);
            std::memmove(m_order.data() + at + 1, m_order.data() + at, sizeof(int32_t) * (m_order.count() - 1 - at));
            m_order[at] = i;
        }
        for (int32_t i = 0; i < m_order.count(); ++i) m_cells.add(cells[m_order[i]]);
        m_placed.resize(m_cells.count());
        m_places.resize(m_cells.count());
        m_left = m_cells.count();
        m_pages.add(CExtent{0, 0});
        insertRegion(CRegion{0, 0, 0, kPageLimit, kPageLimit});
    }

    void run() {
        search();
        CSpinLockGuard guard(m_shared.lock);
        m_shared.budget += m_steps;
        m_steps = 0;
    }

private:
    // The used area of a page does not shrink as cells are added, so a partial sum that already
    // reaches the best one cannot lead to a better arrangement. The same holds for the page count.
    bool bounded() const { return m_sum >= m_bestSum || m_pages.count() > m_bestPages; }

    // Draws steps from the shared budget in chunks and refreshes the local best values with each
    // chunk. 15000 steps make 29 chunks of 512 and one of 152; after that m_steps stays 0 and
    // m_stop makes the whole recursion unwind.
    bool takeStep() {
        if (m_steps == 0) {
            CSpinLockGuard guard(m_shared.lock);
            m_steps = m_shared.budget < kStepChunk ? m_shared.budget : kStepChunk;
            m_shared.budget -= m_steps;
            m_bestSum = m_shared.bestSum;
            m_bestPages = m_shared.bestPages;
        }
        if (m_steps == 0) {
            m_stop = true;
            return false;
        }
        --m_steps;
        return true;
    }

    // Inserted after the regions of equal height; returns its index.
    int32_t insertRegion(const CRegion& r) {
        // Sorting by height makes search try the lowest region that fits first.
        int32_t at = 0;
        while (at < m_regions.count() && m_regions[at].h <= r.h) ++at;
        insertRegionAt(at, r);
        return at;
    }
    // Given the index a region had before its removal, this restores the exact list. r must not
    // refer to an element of m_regions, which is grown and shifted before r is read again.
    void insertRegionAt(int32_t at, const CRegion& r) {
        m_regions.add(r);
        std::memmove(m_regions.data() + at + 1, m_regions.data() + at, sizeof(CRegion) * (m_regions.count() - 1 - at));
        m_regions[at] = r;
    }

    void record() {
        CSpinLockGuard guard(m_shared.lock);
        // Compared again with the shared values because the local copies may be older. A smaller
        // sum is still refused when it needs more pages than the best arrangement.
        if (m_sum < m_shared.bestSum && m_pages.count() <= m_shared.bestPages) {
            m_shared.found = true;
            m_shared.bestSum = m_sum;
            m_shared.bestPages = m_pages.count();
            m_shared.bestPlaces.resize(m_cells.count());
            for (int32_t i = 0; i < m_cells.count(); ++i) m_shared.bestPlaces[m_order[i]] = m_places[i];
            m_shared.bestExtents.assign(m_pages);
        }
        m_bestSum = m_shared.bestSum;
        m_bestPages = m_shared.bestPages;
    }

    // Tries the unplaced cells in the free regions that can hold them and recurses through place.
    // Each call must leave m_regions and m_pages as it found them, since the loops of the callers
    // go on using indexes into both.
    void search() {
        if (m_stop || bounded()) return;
        if (m_left == 0) {
            record();
            return;
        }
        for (int32_t c = 0; c < m_cells.count(); ++c) {
            if (m_placed[c]) continue;
            if (m_stop || bounded() || !takeStep()) return;
            const CCell cell = m_cells[c];
            bool tried = false;
            for (int32_t r = 0; r < m_regions.count(); ++r) {
                if (m_stop || bounded()) return;
                const CRegion region = m_regions[r];
                if (region.w < cell.w || region.h < cell.h) continue;
                const CExtent old = m_pages[region.page];
                const CExtent grown{maxOf(old.w, region.x + cell.w), maxOf(old.h, region.y + cell.h)};
                // Set even if the sum check below rejects the place: a new page is for a cell that
                // no free region can hold, not for one whose places cost too much.
                tried = true;
                const int64_t sum = m_sum - areaOf(old) + areaOf(grown);
                if (sum >= m_bestSum) continue;
                place(c, r, grown, sum);
            }
            // With as many pages open as the best arrangement has, an arrangement with one more
            // would be refused by record.
            if (!tried && m_pages.count() != m_bestPages) {
                const int32_t page = m_pages.count();
                m_pages.add(CExtent{0, 0});
                // A cell beyond 1024 in one direction stretches the region that way, so it fits
                // its new page in any case: a 1100 x 60 cell gets 1100 x 1024.
                const int32_t r =
                    insertRegion(CRegion{page, 0, 0, maxOf(kPageLimit, cell.w), maxOf(kPageLimit, cell.h)});
                place(c, r, CExtent{cell.w, cell.h}, m_sum + static_cast<int64_t>(cell.w) * cell.h);
                // place has put the region back at index r, so removing it and then the page
                // undoes the opening.
                m_regions.removeAt(r);
                m_pages.removeAt(page);
            }
        }
    }

    // Puts cell c at the top-left corner of region r and explores both cuts of
    // the rest; everything is as before on return.
    void place(int32_t c, int32_t r, const CExtent& grown, int64_t sum) {
        const CRegion region = m_regions[r];
        const CCell cell = m_cells[c];
        const CExtent oldExtent = m_pages[region.page];
        const int64_t oldSum = m_sum;
        m_regions.removeAt(r);
        m_pages[region.page] = grown;
        m_sum = sum;
        m_placed[c] = 1;
        m_places[c] = CPlace{region.page, region.x, region.y};
        --m_left;

        // Smallest width and height among the cells still to place; a cut below either can hold
        // none of them and is dropped. With no cell left both stay at the maximum, so no cut is
        // kept and search goes on to record.
        int32_t minW = std::numeric_limits<int32_t>::max();
        int32_t minH = std::numeric_limits<int32_t>::max();
        for (int32_t i = 0; i < m_cells.count(); ++i) {
            if (m_placed[i]) continue;
            if (m_cells[i].w < minW) minW = m_cells[i].w;
            if (m_cells[i].h < minH) minH = m_cells[i].h;
        }
        const int32_t x = region.x, y = region.y, w = cell.w, h = cell.h;
        // The first cut gives the right part the full height of the region, the second gives the
        // bottom part its full width. A 105 x 55 cell in a 1024 x 1024 region leaves 919 x 1024
        // and 105 x 969, or 919 x 55 and 1024 x 969.
        const CRegion cuts[2][2] = {
            {{region.page, x + w, y, region.w - w, region.h}, {region.page, x, y + h, w, region.h - h}},
            {{region.page, x + w, y, region.w - w, h}, {region.page, x, y + h, region.w, region.h - h}},
        };
        bool keep[2][2];
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t p = 0; p < 2; ++p) keep[k][p] = cuts[k][p].w >= minW && cuts[k][p].h >= minH;
        const bool anyKept = keep[0][0] || keep[0][1] || keep[1][0] || keep[1][1];
        // When neither cut leaves a usable part, both lead to the same state, so one pass is
        // enough.
        for (int32_t k = 0; k < (anyKept ? 2 : 1) && !m_stop; ++k) {
            int32_t first = -1, second = -1;
            if (keep[k][0]) first = insertRegion(cuts[k][0]);
            if (keep[k][1]) {
                second = insertRegion(cuts[k][1]);
                // An insertion at or before first moves that region up by one, so its index must
                // follow.
                if (first >= second) ++first;
            }
            search();
            if (second >= 0) m_regions.removeAt(second);
            // second is already gone, so first has moved down by one if it lay behind it.
            if (first >= 0) m_regions.removeAt(first > second && second >= 0 ? first - 1 : first);
        }

        ++m_left;
        m_placed[c] = 0;
        m_sum = oldSum;
        m_pages[region.page] = oldExtent;
        // Put back at index r, because insertRegion would place it behind regions of equal height
        // and change what the loop in search has yet to visit.
        insertRegionAt(r, region);
    }

    CPackShared& m_shared;
    CArray<int32_t> m_order;  // given index of each sorted cell
    CArray<CCell> m_cells;    // widest first
    CArray<uint8_t> m_placed;
    CArray<CPlace> m_places;
    CArray<CExtent> m_pages;    // used extent of each open page
    CArray<CRegion> m_regions;  // free regions, lowest first
    int64_t m_sum = 0;
    int32_t m_left = 0;
    int32_t m_steps = 0;
    bool m_stop = false;
    int64_t m_bestSum = std::numeric_limits<int64_t>::max();
    int32_t m_bestPages = std::numeric_limits<int32_t>::max();
};

// Finds places for cells in pages; false when no arrangement was found. Pages
// are as large as their content; pages left empty are dropped.
bool packCells(const CArray<CCell>& cells, CArray<CPlace>& places, CArray<CExtent>& pages) {
    places.clear();
    pages.clear();
    if (cells.count() == 0) return true;
    if (cells.count() == 1) {
        places.add(CPlace{0, 0, 0});
        pages.add(CExtent{cells[0].w, cells[0].h});
        return true;
    }
    // Every cell placed costs a step: a longer list can never be completed.
    if (cells.count() > kStepBudget) return false;
    CPackShared shared;
    CPackSearch search(shared, cells);
    search.run();
    if (!shared.found) return false;

    // Page 0 is opened before it is known whether a cell fits it. Two cells of 1100 x 60 leave it
    // at 0 x 0 and both go to page 1, which becomes page 0 here.
    CArray<int32_t> renumber;
    renumber.resize(shared.bestExtents.count());
    for (int32_t p = 0; p < shared.bestExtents.count(); ++p) {
        renumber[p] = pages.count();
        if (areaOf(shared.bestExtents[p]) > 0) pages.add(shared.bestExtents[p]);
    }
    places.assign(shared.bestPlaces);
    for (CPlace& place : places) place.page = renumber[place.page];
    return true;
}

// ---- Page contents ----

// Raw rows of a waiting area: directPixels when set, else the own pixels;
// null when they hold fewer than width x height x bytesPerPixel bytes.
const uint8_t* areaPixels(const CImageLayerData& d) {
    const int64_t need = static_cast<int64_t>(d.width) * d.height * d.bytesPerPixel;
    const uint8_t* data = d.directPixels ? d.directPixels : d.pixels.data();
    const int64_t have = d.directPixels ? d.directBytes : d.pixels.size();
    return have >= need ? data : nullptr;
}

// The side limit comes before the sums, so adding the border cannot overflow. The largest side
// accepted is 32767 - 5 = 32762.
bool usableArea(const CImageLayerData& d) {
    if (d.bytesPerPixel != 1 && d.bytesPerPixel != 2 && d.bytesPerPixel != 4) return false;
    if (d.width < 1 || d.height < 1) return false;
    if (d.width > kMaxPageSide - kBorderTotal || d.height > kMaxPageSide - kBorderTotal) return false;
    const int64_t cellBytes =
        static_cast<int64_t>(d.width + kBorderTotal) * (d.height + kBorderTotal) * d.bytesPerPixel;
    if (cellBytes > static_cast<int64_t>(kCompressedDataMaxBytes)) return false;
    return areaPixels(d) != nullptr;
}

// Copies the area's rows into its cell, repeating the edge pixels around them.
void copyIntoPage(const CImageLayerData& d, CImageTexturePage& page, int32_t cellX, int32_t cellY) {
    const uint8_t* src = areaPixels(d);
    const int32_t bpp = d.bytesPerPixel;
    const int64_t srcStride = static_cast<int64_t>(d.width) * bpp;
    const int64_t dstStride = static_cast<int64_t>(page.width) * bpp;
    for (int32_t j = 0; j < d.height + kBorderTotal; ++j) {
        // Clamping repeats the edge rows: with height 50, j 0 to 2 read row 0 and j 51 to 54 read
        // row 49.
        const uint8_t* row = src + clampTo(j - kBorderBefore, 0, d.height - 1) * srcStride;
        uint8_t* out = page.pixels.data() + (cellY + j) * dstStride + static_cast<int64_t>(cellX) * bpp;
        for (int32_t i = 0; i < kBorderBefore; ++i, out += bpp) std::memcpy(out, row, bpp);
        std::memcpy(out, row, static_cast<size_t>(srcStride));
        out += srcStride;
        const uint8_t* last = row + srcStride - bpp;
        for (int32_t i = 0; i < kBorderTotal - kBorderBefore; ++i, out += bpp) std::memcpy(out, last, bpp);
    }
}

}  // namespace

void CImageTexture::addArea(CImageLayerData* layerData) {
    areas.add(layerData);
    ++pendingCount;
}

// Loaded pages have no records in areas, so a fitAreas with newly added records drops them and
// builds pages from those records alone.
CErrorTrace* CImageTexture::load(CInputStream& stream) {
    pendingCount = 0;
    areas.clear();
    pages.clear();
    int16_t count = 0;
    if (CErrorTrace* e = stream.readInt16(count)) return imageTexturePass(e, __LINE__);
    for (int32_t i = 0; i < count; ++i) {
        CImageTexturePage* page = poolNew<CImageTexturePage>();
        if (CErrorTrace* e = loadPage(stream, *page)) {
            // pages does not own the page until it is added, so a failed one is freed here.
            poolDelete(page);
            return imageTexturePass(e, __LINE__);
        }
        pages.add(page);
    }
    return nullptr;
}

CErrorTrace* CImageTexture::save(COutputStream& stream) const {
    if (CErrorTrace* e = stream.writeUInt16(static_cast<uint16_t>(pages.count()))) return imageTexturePass(e, __LINE__);
    for (const CImageTexturePage* page : pages)
        if (CErrorTrace* e = savePage(stream, *page)) return imageTexturePass(e, __LINE__);
    return nullptr;
}

// Fills id, sizes and pixel size after all checks have passed; pixels is emptied if the data
// cannot be read or has the wrong length. A width or height of 0 is accepted and then expects 0
// bytes.
CErrorTrace* CImageTexture::loadPage(CInputStream& stream, CImageTexturePage& page) {
    uint64_t id = 0;
    int16_t width = 0, height = 0, bpp = 0;
    CErrorTrace* e = stream.readUInt64(id);
    if (!e) e = stream.readInt16(width);
    if (!e) e = stream.readInt16(height);
    if (!e) e = stream.readInt16(bpp);
    if (e) return imageTexturePass(e, __LINE__);
    if (width < 0) return invalidPage(__LINE__, "width", width);
    if (height < 0) return invalidPage(__LINE__, "height", height);
    if (bpp != 1 && bpp != 2 && bpp != 4) return invalidPage(__LINE__, "bytesPerPixel", bpp);
    if ((e = stream.readCompressedDataLZ4(page.pixels, 0))) {
        page.pixels.resize(0);
        return imageTexturePass(e, __LINE__);
    }
    // Needs 64 bits: 32767 x 32767 x 4 is 4294705156, beyond int32_t.
    const int64_t expected = static_cast<int64_t>(width) * height * bpp;
    if (page.pixels.size() != expected) {
        const int32_t got = page.pixels.size();
        page.pixels.resize(0);
        return errorTraceAdd(nullptr, kImageTextureSource, __LINE__, CString::empty(),
                             "@qelstr_CImageTexture_loadPage_InvalidData Invalid uncompressed data (expected %1 bytes, "
                             "read %2).",
                             CString::fromInt64(expected), CString::fromInt(got));
    }
    page.id = id;
    page.width = width;
    page.height = height;
    page.bytesPerPixel = bpp;
    return nullptr;
}

// Field order and widths must match loadPage, which reads the sizes back as s16; the two agree up
// to 32767.
CErrorTrace* CImageTexture::savePage(COutputStream& stream, const CImageTexturePage& page) {
    CErrorTrace* e = stream.writeUInt64(page.id);
    if (!e) e = stream.writeUInt16(static_cast<uint16_t>(page.width));
    if (!e) e = stream.writeUInt16(static_cast<uint16_t>(page.height));
    if (!e) e = stream.writeUInt16(static_cast<uint16_t>(page.bytesPerPixel));
    if (!e) e = stream.writeCompressedDataLZ4(page.pixels, 0);
    return imageTexturePass(e, __LINE__);
}

// Records packed earlier are packed again along with the new ones. pendingCount is cleared first,
// so a record that finds no place is not tried again until another one is added.
void CAreaFitter::fitAreas(CImageTexture& texture) {
    if (texture.pendingCount == 0) return;
    texture.pendingCount = 0;
    texture.pages.clear();

    // Areas in group order: ascending scale, then bytes per pixel, then as added.
    CArray<int32_t> order;
    for (int32_t i = 0; i < texture.areas.count(); ++i) {
        CImageLayerData* d = texture.areas[i];
        // Reset before the checks, so that skipped records and those of a failed group do not keep
        // a page number from an earlier packing.
        d->page = -1;
        if (!usableArea(*d)) continue;
        int32_t at = order.count();
        // Stops behind an equal record, which keeps the order of addition inside a group. Scales
        // 2.0, 1.0, 2.0 with one pixel size give the order 1, 0, 2.
        while (at > 0) {
            const CImageLayerData* prev = texture.areas[order[at - 1]];
            if (prev->scale < d->scale || (prev->scale == d->scale && prev->bytesPerPixel <= d->bytesPerPixel)) break;
            --at;
        }
        order.add(0);
        std::memmove(order.data() + at + 1, order.data() + at, sizeof(int32_t) * (order.count() - 1 - at));
        order[at] = i;
    }

    CArray<CCell> cells;
    CArray<CPlace> places;
    CArray<CExtent> extents;
    for (int32_t start = 0; start < order.count();) {
        const CImageLayerData* head = texture.areas[order[start]];
        int32_t end = start + 1;
        while (end < order.count() && texture.areas[order[end]]->scale == head->scale &&
               texture.areas[order[end]]->bytesPerPixel == head->bytesPerPixel)
            ++end;
        cells.clear();
        for (int32_t i = start; i < end; ++i) {
            const CImageLayerData* d = texture.areas[order[i]];
            cells.add(CCell{d->width + kBorderTotal, d->height + kBorderTotal});
        }
        // The records of this group keep page -1; the other groups still get their pages.
        if (!packCells(cells, places, extents)) {
            logLine("CAreaFitter :: fitAreas error!");
            start = end;
            continue;
        }
        // packCells numbers pages from 0 for each group; adding this gives the number within the
        // whole texture.
        const int32_t firstPage = texture.pages.count();
        for (const CExtent& extent : extents) {
            CImageTexturePage* page = poolNew<CImageTexturePage>();
            page->id = scaleBits(head->scale);
            page->width = extent.w;
            page->height = extent.h;
            page->bytesPerPixel = head->bytesPerPixel;
            page->pixels.resize(static_cast<int32_t>(static_cast<int64_t>(extent.w) * extent.h * head->bytesPerPixel));
            // Cells need not cover a page; the gaps between them stay zero.
            std::memset(page->pixels.data(), 0, static_cast<size_t>(page->pixels.size()));
            texture.pages.add(page);
        }
        for (int32_t i = start; i < end; ++i) {
            CImageLayerData* d = texture.areas[order[i]];
            const CPlace& place = places[i - start];
            d->page = firstPage + place.page;
            d->pageX = place.x + kBorderBefore;
            d->pageY = place.y + kBorderBefore;
            copyIntoPage(*d, *texture.pages[d->page], place.x, place.y);
        }
        start = end;
    }
}

}  // namespace qel

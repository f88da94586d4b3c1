// The sector map: sizing and resizing of the grid, the view index of each
// sector, dirty sectors and dirty rectangles, and hit tests.
#include "UI/CSectorMap.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Core/CMemPool.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

std::string rectText(const CBitmapRect& r) {
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

// The rectangles of a list, "; " between them.
std::string listText(const CBitmapRectList& list) {
    std::string s;
    for (int32_t i = 0; i < list.count(); ++i) s += (i ? "; " : "") + rectText(list[i]);
    return s;
}

std::string rectText(const CViewRect& r) {
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

// The chunks of every pool and the number of free pooled blocks: equal before
// and after a step when the step returned every pooled block it took.
std::string poolBalance() {
    std::string s;
    int64_t freeBlocks = 0;
    CMemPool* pools = memPoolTable();
    for (int i = 0; i < kMemPoolCount; ++i) {
        s += std::to_string(reinterpret_cast<uintptr_t>(pools[i].chunks)) + " ";
        for (void* b = pools[i].freeList.head; b; b = *static_cast<void**>(b)) ++freeBlocks;
    }
    return s + std::to_string(freeBlocks);
}

// A map over the test tree; views are placed by setting their clip rectangles
// and stacking numbers directly.
class SectorMapTest : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        place(main, 0, 0, 1000, 600, 0);
    }

    static void place(CTestView* v, double x, double y, double w, double h, int32_t z) {
        v->area->clipRect = CViewRect{x, y, w, h};
        v->area->totalRect = v->area->clipRect;
        v->zIndex = z;
    }
    CTestView* placed(CObject* owner, const char* name, double x, double y, double w, double h, int32_t z) {
        CTestView* v = view(owner, name);
        place(v, x, y, w, h, z);
        return v;
    }
    // The window of the tests: 1000 x 600 at scale 1, nothing flagged yet.
    void initWindow(double w = 1000, double h = 600, double scale = 1.0) {
        map.init(main, w, h, scale);
        settle();
    }
    // What a paint leaves: no dirty sector, no dirty rectangle.
    void settle() {
        map.dirtySectors.clear();
        map.dirty = CViewRect{};
        for (int32_t i = 0; i < map.sectors.count(); ++i) static_cast<CRenderSector*>(map.sectors[i])->clearDirty();
    }
    // The flagged sectors as "column,row" in key order.
    std::string flagged() const {
        std::string s;
        for (auto& node : map.dirtySectors) {
            if (!s.empty()) s += " ";
            s += std::to_string(node.key & 0xffff) + "," + std::to_string(node.key >> 16);
        }
        return s;
    }
    // The view index of a sector: "z:name name|z:name" in ascending stacking order.
    std::string listed(int32_t column, int32_t row) const {
        std::string s;
        for (auto& node : map.sectorAt(column, row)->views) {
            if (node.value->count() == 0) continue;
            if (!s.empty()) s += "|";
            s += std::to_string(node.key) + ":";
            for (int32_t i = 0; i < node.value->count(); ++i)
                s += (i ? " " : "") + utf8(static_cast<CTestView*>((*node.value)[i])->getName());
        }
        return s;
    }
    // Marks the sector's cache as holding the views.
    void cache(int32_t column, int32_t row, std::initializer_list<CTestView*> views) {
        CRenderSector* s = map.sectorAt(column, row);
        s->staticList.setCount(0);
        for (CTestView* v : views) s->staticList.add(v);
    }
    int32_t cached(int32_t column, int32_t row) const { return map.sectorAt(column, row)->staticList.count(); }

    CSectorMap map;
};

// --- Sizing ---

struct SectorSizeCase {
    double width, height, scale;
    int32_t step, cellWidth, cellHeight, columns, rows, lastWidth, lastHeight, alignedWidth, alignedHeight;
};

TEST_F(SectorMapTest, SizesTheGridFromWindowAndScale) {
    const SectorSizeCase cases[] = {
        {1000, 600, 1.0, 1, 240, 144, 5, 5, 40, 24, 1000, 600},
        {300, 500, 1.0, 1, 144, 240, 3, 3, 12, 20, 300, 500},         // taller than wide
        {500, 500, 1.0, 1, 240, 144, 3, 4, 20, 68, 500, 500},         // square
        {1000, 600, 1.5, 15, 240, 150, 5, 4, 40, 150, 1005, 600},     // step 15
        {1000, 600, 1.25, 125, 250, 250, 4, 3, 250, 100, 1000, 625},  // step 125
        {1000, 600, 2.0, 2, 240, 144, 5, 5, 40, 24, 1000, 600},
        {999.5, 600.4, 1.0, 1, 240, 144, 5, 5, 40, 24, 1000, 600},  // halves away from zero
        {240, 144, 1.0, 1, 240, 144, 1, 1, 240, 144, 240, 144},
    };
    for (const SectorSizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " @ " + std::to_string(c.scale));
        CSectorMap m;
        m.init(main, c.width, c.height, c.scale);
        EXPECT_EQ(m.step, c.step);
        EXPECT_EQ(m.renderPixelScale, c.scale);
        EXPECT_EQ(m.cellWidth, c.cellWidth);
        EXPECT_EQ(m.cellHeight, c.cellHeight);
        ASSERT_EQ(m.columns, c.columns);
        ASSERT_EQ(m.rows, c.rows);
        ASSERT_EQ(m.sectors.count(), c.columns * c.rows);
        EXPECT_EQ(m.alignedBounds.width, c.alignedWidth);
        EXPECT_EQ(m.alignedBounds.height, c.alignedHeight);
        EXPECT_EQ(rectText(m.dirty), rectText(CViewRect{0, 0, c.width, c.height}));
        EXPECT_EQ(m.dirtySectors.count(), c.columns * c.rows);
        for (int32_t row = 0; row < c.rows; ++row)
            for (int32_t column = 0; column < c.columns; ++column) {
                const CRenderSector* s = m.sectorAt(column, row);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->column, column);
                EXPECT_EQ(s->row, row);
                EXPECT_EQ(s->local.width, column == c.columns - 1 ? c.lastWidth : c.cellWidth);
                EXPECT_EQ(s->local.height, row == c.rows - 1 ? c.lastHeight : c.cellHeight);
                EXPECT_EQ(s->originX, column * c.cellWidth);
                EXPECT_EQ(s->originY, row * c.cellHeight);
                // The pixels are always a full cell.
                EXPECT_EQ(s->blitter.width, c.cellWidth);
                EXPECT_EQ(s->blitter.height, c.cellHeight);
                EXPECT_EQ(s->blitter.area.x, s->originX);
                EXPECT_EQ(s->blitter.area.width, c.cellWidth);
                EXPECT_EQ(s->blitter.scale, c.scale);
                EXPECT_EQ(s->blitter.step, c.step);
            }
    }
}

TEST_F(SectorMapTest, WithoutGridNothingIsFlaggedOrHit) {
    CTestView* a = placed(main, "a", 0, 0, 100, 100, 1);
    map.invalidateViewRect(CViewRect{0, 0, 50, 50}, a);
    EXPECT_EQ(map.dirtySectors.count(), 0);
    EXPECT_EQ(map.hitTest(10, 10, false, false), nullptr);
    map.init(main, 0, 0, 1.0);
    EXPECT_EQ(map.columns, 0);
    map.markDirtyRect(CViewRect{0, 0, 50, 50}, a);
    EXPECT_EQ(map.dirtySectors.count(), 0);
    EXPECT_EQ(map.hitTest(10, 10, false, false), nullptr);
    // A scale that is no number counts as 1.
    map.init(main, 1000, 600, std::nan(""));
    EXPECT_EQ(map.step, 1);
    EXPECT_EQ(map.cellWidth, 240);
    EXPECT_EQ(map.hitTest(10, 10, false, false), a);
}

TEST_F(SectorMapTest, IndexesVisibleViewsByStackingNumberParentsFirst) {
    CTestView* panel = placed(main, "panel", 0, 0, 300, 100, 5);
    CTestView* hidden = placed(panel, "hidden", 0, 0, 50, 50, 5);
    placed(hidden, "inner", 0, 0, 50, 50, 5);
    placed(panel, "late", 200, 0, 100, 100, 5);
    placed(main, "top", 900, 500, 100, 100, 9);
    make(main, "core:object", "plain");
    hidden->area->isVisible = false;
    initWindow();
    // An invisible view's children are visited; the plain object is not a view.
    EXPECT_EQ(listed(0, 0), "0:main|5:panel inner late");
    EXPECT_EQ(listed(1, 0), "0:main|5:panel late");
    EXPECT_EQ(listed(2, 0), "0:main");
    EXPECT_EQ(listed(4, 4), "0:main|9:top");
    EXPECT_EQ(listed(3, 3), "0:main|9:top");
}

// --- Dirty sectors ---

TEST_F(SectorMapTest, FlagsOnlyTheSectorsUnderARectangle) {
    initWindow();
    const struct {
        CViewRect rect;
        const char* sectors;
    } cases[] = {
        {{0, 0, 0.000001, 100}, ""},
        {{-50, -50, 10, 10}, "0,0"},
        {{0, 0, 240, 144}, "0,0"},
        {{0, 0, 240.01, 144}, "0,0 1,0"},
        {{239.5, 143.5, 1, 1}, "0,0 1,0 0,1 1,1"},
        {{990, 590, 500, 500}, "4,4"},
        {{2000, -10, 5, 5}, "4,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rectText(c.rect));
        map.invalidateViewRect(c.rect, nullptr);
        EXPECT_EQ(flagged(), c.sectors);
        settle();
        map.markDirtyRect(c.rect, nullptr);
        EXPECT_EQ(flagged(), c.sectors);
        settle();
    }
}

TEST_F(SectorMapTest, InvalidateGrowsDirtyRectanglesAndDropsCachesOfStaticViews) {
    CTestView* still = placed(main, "still", 0, 0, 100, 100, 1);
    CTestView* moving = placed(main, "moving", 0, 0, 100, 100, 2);
    moving->isDynamic = true;
    initWindow();
    cache(0, 0, {main, still, moving});
    cache(1, 0, {main, moving});

    // A tiny rectangle changes nothing, not even a non-empty dirty rectangle.
    map.dirty = CViewRect{1, 2, 3, 4};
    map.invalidateViewRect(CViewRect{10, 10, 0.000001, 10}, still);
    EXPECT_EQ(rectText(map.dirty), rectText(CViewRect{1, 2, 3, 4}));
    EXPECT_EQ(map.dirtySectors.count(), 0);
    settle();

    // A dynamic view never empties a static list.
    map.invalidateViewRect(CViewRect{200, 10, 100, 20}, moving);
    EXPECT_EQ(flagged(), "0,0 1,0");
    EXPECT_EQ(cached(0, 0), 3);
    EXPECT_EQ(cached(1, 0), 2);
    map.invalidateViewRect(CViewRect{10, 50, 10, 10}, moving);
    EXPECT_EQ(rectText(map.dirty), rectText(CViewRect{10, 10, 290, 50}));
    EXPECT_EQ(rectText(map.sectorAt(0, 0)->dirty), rectText(CViewRect{10, 10, 290, 50}));
    EXPECT_EQ(rectText(map.sectorAt(1, 0)->dirty), rectText(CViewRect{200, 10, 100, 20}));
    // Each sector keeps the parts apart, in its own pixels and cut to its cell.
    EXPECT_EQ(listText(map.sectorAt(0, 0)->dirtyRects), "200 10 40 20; 10 50 10 10");
    EXPECT_EQ(listText(map.sectorAt(1, 0)->dirtyRects), "0 10 60 20");

    // A static view drops the caches that hold it only.
    map.invalidateViewRect(CViewRect{200, 10, 100, 20}, still);
    EXPECT_EQ(cached(0, 0), 0);
    EXPECT_EQ(cached(1, 0), 2);
}

// The short list of a sector's dirty parts: what joins, what stays apart and
// what a full list does; whatever happens the list covers every rectangle
// added and stays within their bounds.
TEST(BitmapRectListTest, JoinsOnlyWhatCostsNoExtraArea) {
    struct Case {
        const char* name;
        std::vector<CBitmapRect> added;
        const char* expected;
    };
    std::vector<CBitmapRect> many;
    for (int32_t i = 0; i < CBitmapRectList::kCapacity + 1; ++i) many.push_back({i * 20, i % 2 ? 50 : 0, 10, 10});
    const Case cases[] = {
        {"empty rectangles are dropped", {{0, 0, 0, 5}, {0, 0, 5, -1}}, ""},
        {"apart", {{0, 0, 10, 10}, {20, 40, 10, 10}}, "0 0 10 10; 20 40 10 10"},
        {"inside", {{0, 0, 20, 20}, {5, 5, 4, 4}}, "0 0 20 20"},
        {"around", {{5, 5, 4, 4}, {0, 0, 20, 20}}, "0 0 20 20"},
        {"overlapping strips of one height", {{0, 10, 34, 20}, {32, 10, 34, 20}}, "0 10 66 20"},
        {"strips of other heights", {{0, 10, 34, 20}, {32, 60, 34, 20}}, "0 10 34 20; 32 60 34 20"},
        // The third closes the gap between the first two: all three join.
        {"a join that allows another", {{0, 0, 10, 10}, {20, 0, 10, 10}, {10, 0, 10, 10}}, "0 0 30 10"},
        {"a full list joins the rectangle that grows least", many,
         "0 0 10 10; 20 50 10 10; 40 0 10 10; 60 50 10 10; 80 0 10 10; 100 50 10 10; 140 50 10 10; "
         "120 0 50 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBitmapRectList list;
        for (const CBitmapRect& r : c.added) list.add(r);
        EXPECT_EQ(listText(list), c.expected);
        for (const CBitmapRect& r : c.added) {
            if (r.width <= 0 || r.height <= 0) continue;
            bool covered = false;
            for (int32_t i = 0; i < list.count(); ++i) {
                const CBitmapRect& l = list[i];
                covered = covered || (r.x >= l.x && r.y >= l.y && r.x + r.width <= l.x + l.width &&
                                      r.y + r.height <= l.y + l.height);
            }
            EXPECT_TRUE(covered) << rectText(r);
        }
        list.clear();
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(rectText(list.bounds()), "0 0 0 0");
    }
    CBitmapRectList list;
    list.add({10, 20, 5, 5});
    list.add({100, 0, 10, 10});
    EXPECT_EQ(rectText(list.bounds()), "10 0 100 25");
}

TEST_F(SectorMapTest, MarkDirtyDropsCachesButKeepsDirtyRectangles) {
    CTestView* still = placed(main, "still", 0, 0, 100, 100, 1);
    initWindow();
    cache(0, 0, {main, still});
    cache(1, 0, {main});
    map.markDirtyRect(CViewRect{100, 0, 200, 10}, still);
    EXPECT_EQ(flagged(), "0,0 1,0");
    EXPECT_EQ(cached(0, 0), 0);
    EXPECT_EQ(cached(1, 0), 1);
    EXPECT_EQ(rectText(map.dirty), rectText(CViewRect{}));
    EXPECT_EQ(rectText(map.sectorAt(0, 0)->dirty), rectText(CViewRect{}));
}

// --- Resizing ---

TEST_F(SectorMapTest, NarrowerLastColumnKeepsTheGrid) {
    placed(main, "a", 0, 0, 100, 100, 1);
    initWindow();
    std::vector<CRenderSector*> before;
    for (int32_t i = 0; i < map.sectors.count(); ++i) before.push_back(static_cast<CRenderSector*>(map.sectors[i]));
    for (int32_t row = 0; row < 5; ++row)
        for (int32_t column = 0; column < 5; ++column) cache(column, row, {main});

    map.init(main, 990, 600, 1.0);
    EXPECT_EQ(flagged(), "4,0 4,1 4,2 4,3 4,4");
    EXPECT_EQ(rectText(map.dirty), rectText(CViewRect{960, 0, 30, 600}));
    for (int32_t i = 0; i < map.sectors.count(); ++i) EXPECT_EQ(map.sectors[i], before[i]);
    for (int32_t row = 0; row < 5; ++row) {
        EXPECT_EQ(map.sectorAt(4, row)->local.width, 30);
        EXPECT_EQ(cached(4, row), 0);
        EXPECT_EQ(cached(3, row), 1);
    }
    EXPECT_EQ(listed(0, 0), "0:main|1:a");
    EXPECT_EQ(map.alignedBounds.width, 990);
    settle();

    // The last row alike; the same size again flags nothing.
    map.init(main, 990, 590, 1.0);
    EXPECT_EQ(flagged(), "0,4 1,4 2,4 3,4 4,4");
    EXPECT_EQ(map.sectorAt(2, 4)->local.height, 14);
    settle();
    map.init(main, 990, 590, 1.0);
    EXPECT_EQ(map.dirtySectors.count(), 0);

    // A new scale with the same cells reaches every blitter and flags nothing.
    map.init(main, 990, 590, 2.0);
    EXPECT_EQ(map.dirtySectors.count(), 0);
    EXPECT_EQ(map.sectorAt(3, 3)->blitter.scale, 2.0);
    EXPECT_EQ(map.sectorAt(3, 3)->blitter.step, 2);
    EXPECT_EQ(map.sectors[0], before[0]);
}

TEST_F(SectorMapTest, MoreColumnsReuseTheSectorsAndReindex) {
    CTestView* a = placed(main, "a", 0, 0, 100, 100, 1);
    initWindow();
    std::vector<CRenderSector*> before;
    for (int32_t i = 0; i < map.sectors.count(); ++i) before.push_back(static_cast<CRenderSector*>(map.sectors[i]));
    cache(1, 1, {main});
    place(a, 1100, 0, 150, 100, 1);  // moved while the map did not look
    place(main, 0, 0, 1300, 600, 0);

    map.init(main, 1300, 600, 1.0);
    ASSERT_EQ(map.columns, 6);
    ASSERT_EQ(map.sectors.count(), 30);
    EXPECT_EQ(map.dirtySectors.count(), 30);
    EXPECT_EQ(rectText(map.dirty), rectText(CViewRect{0, 0, 1300, 600}));
    for (int32_t row = 0; row < 5; ++row) {
        for (int32_t column = 0; column < 5; ++column) EXPECT_EQ(map.sectorAt(column, row), before[column + row * 5]);
        EXPECT_EQ(map.sectorAt(4, row)->local.width, 240);
        EXPECT_EQ(map.sectorAt(5, row)->local.width, 100);
        EXPECT_EQ(map.sectorAt(5, row)->blitter.width, 240);
    }
    EXPECT_EQ(cached(1, 1), 0);
    EXPECT_EQ(listed(0, 0), "0:main");
    EXPECT_EQ(listed(4, 0), "0:main|1:a");
    EXPECT_EQ(listed(5, 0), "0:main|1:a");

    // Back again: the sixth column goes, the others stay.
    map.init(main, 1000, 600, 1.0);
    EXPECT_EQ(map.sectors.count(), 25);
    EXPECT_EQ(map.sectorAt(3, 2), before[3 + 2 * 5]);
    EXPECT_EQ(map.sectorAt(4, 0)->local.width, 40);
}

TEST_F(SectorMapTest, NewCellSizeMakesNewSectors) {
    initWindow();
    map.init(main, 600, 1000, 1.0);
    EXPECT_EQ(map.cellWidth, 144);
    EXPECT_EQ(map.sectors.count(), 5 * 5);
    for (int32_t i = 0; i < map.sectors.count(); ++i) {
        const auto* s = static_cast<CRenderSector*>(map.sectors[i]);
        EXPECT_EQ(s->createdCellWidth, 144);
        EXPECT_EQ(s->blitter.width, 144);
    }
}

// --- Moving and removing views ---

TEST_F(SectorMapTest, MovingAViewReindexesTheSectorsItLeavesAndEnters) {
    CTestView* a = placed(main, "a", 10, 10, 100, 100, 1);
    CTestView* b = placed(main, "b", 10, 10, 300, 100, 1);
    initWindow();
    cache(0, 0, {main, a, b});

    // Entirely to other sectors.
    const CViewRect moved{500, 300, 50, 50};
    map.updateView(a, a->area->clipRect, moved);
    EXPECT_EQ(flagged(), "0,0 2,2");
    EXPECT_EQ(listed(0, 0), "0:main|1:b");
    EXPECT_EQ(listed(2, 2), "0:main|1:a");
    EXPECT_EQ(cached(0, 0), 0);
    EXPECT_EQ(rectText(map.dirty), rectText(CViewRect{10, 10, 540, 340}));
    EXPECT_EQ(rectText(map.sectorAt(0, 0)->dirty), rectText(CViewRect{10, 10, 100, 100}));
    EXPECT_EQ(rectText(map.sectorAt(2, 2)->dirty), rectText(moved));
    settle();

    // Growing: the view joins the new sectors once, behind the others, and the
    // shared sector gets the old rectangle only.
    place(a, 500, 300, 50, 50, 1);
    map.updateView(a, moved, CViewRect{470, 300, 100, 50});
    EXPECT_EQ(flagged(), "1,2 2,2");
    EXPECT_EQ(listed(1, 2), "0:main|1:a");
    EXPECT_EQ(listed(2, 2), "0:main|1:a");
    EXPECT_EQ(rectText(map.sectorAt(2, 2)->dirty), rectText(moved));
    settle();

    // An empty new rectangle only removes.
    map.updateView(a, CViewRect{470, 300, 100, 50}, CViewRect{});
    EXPECT_EQ(flagged(), "1,2 2,2");
    EXPECT_EQ(listed(1, 2), "0:main");
    EXPECT_EQ(listed(2, 2), "0:main");
    EXPECT_EQ(map.sectorAt(1, 2)->dirty.x, 470);
}

TEST_F(SectorMapTest, MovingADynamicViewKeepsTheCache) {
    CTestView* a = placed(main, "a", 10, 10, 100, 100, 1);
    a->isDynamic = true;
    initWindow();
    cache(0, 0, {main, a});
    map.updateView(a, a->area->clipRect, CViewRect{500, 10, 10, 10});
    EXPECT_EQ(cached(0, 0), 2);
    EXPECT_EQ(listed(0, 0), "0:main");
}

TEST_F(SectorMapTest, RemovingAViewFromACachedSectorDropsTheCacheOnly) {
    CTestView* a = placed(main, "a", 200, 10, 100, 100, 1);
    CTestView* other = placed(main, "other", 0, 200, 10, 10, 3);
    initWindow();
    cache(0, 0, {main, a});

    map.removeView(a, a->area->clipRect);
    EXPECT_EQ(flagged(), "0,0 1,0");
    EXPECT_EQ(listed(0, 0), "0:main");
    EXPECT_EQ(listed(1, 0), "0:main");
    EXPECT_EQ(cached(0, 0), 0);
    EXPECT_EQ(rectText(map.sectorAt(0, 0)->dirty), rectText(CViewRect{}));  // redrawn whole anyway
    EXPECT_EQ(rectText(map.sectorAt(1, 0)->dirty), rectText(CViewRect{200, 10, 100, 100}));
    EXPECT_EQ(rectText(map.dirty), rectText(CViewRect{200, 10, 100, 100}));
    settle();

    // Sectors without the view's stacking number are left alone.
    map.removeView(other, CViewRect{0, 0, 600, 300});
    EXPECT_EQ(flagged(), "0,1");
    EXPECT_EQ(listed(0, 1), "0:main");
}

// A view listed under a rectangle it no longer reports (hidden, then the
// window resized, then shown) still leaves every sector when it is removed.
TEST_F(SectorMapTest, RemovedViewLeavesSectorsOutsideItsRectangle) {
    CTestView* a = placed(main, "a", 10, 10, 50, 50, 1);
    initWindow();
    cache(0, 0, {main, a});
    map.removeView(a, CViewRect{800, 500, 10, 10});
    EXPECT_EQ(listed(0, 0), "0:main");
    EXPECT_EQ(cached(0, 0), 0);
    EXPECT_EQ(flagged(), "0,0");  // (3,3) lists no view of its stacking number
    EXPECT_EQ(map.hitTest(20, 20, false, false), main);
}

// --- Hit tests ---

TEST_F(SectorMapTest, HitTestFindsTheTopmostView) {
    CTestView* low = placed(main, "low", 100, 100, 100, 100, 5);
    CTestView* high = placed(main, "high", 150, 150, 100, 100, 7);
    CTestView* later = placed(main, "later", 100, 100, 50, 50, 5);
    CTestView* edge = placed(main, "edge", -5, 300, 20, 20, 5);
    CTestView* hidden = placed(main, "hidden", 300, 300, 50, 50, 9);
    hidden->area->isVisible = false;
    initWindow();
    // Not indexed before the next sizing.
    placed(main, "unlisted", 0, 0, 1000, 600, 99);

    const struct {
        double x, y;
        CTestView* expected;
    } cases[] = {
        {120, 120, later},                        // equal stacking numbers: the later one
        {160, 160, high},                         // the higher stacking number, though listed earlier
        {190, 120, low},      {250, 250, main},   // right and bottom edges are outside
        {249.9, 249.9, high}, {-0.6, 310, edge},  // column 0; only views reaching left of the window
        {-0.6, 10, nullptr},  {-300, 310, nullptr}, {1300, 10, nullptr},  // beyond the grid
        {310, 310, main},                                                 // invisible views are passed over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(map.hitTest(c.x, c.y, false, false), c.expected);
    }
}

TEST_F(SectorMapTest, HitTestSkipsClickThroughAndDecorativeViews) {
    CTestView* panel = placed(main, "panel", 0, 0, 200, 200, 1);
    CTestView* knob = placed(panel, "knob", 0, 0, 100, 100, 2);
    CTestView* label = placed(panel, "label", 0, 0, 50, 50, 3);
    CTestView* glass = placed(main, "glass", 0, 0, 30, 30, 4);
    label->isDecorative = true;
    glass->isClickThrough = true;
    initWindow();

    EXPECT_EQ(map.hitTest(10, 10, false, false), glass);
    EXPECT_EQ(map.hitTest(10, 10, false, true), knob);  // the decorative label is passed over
    EXPECT_EQ(map.hitTest(60, 60, false, true), knob);

    // Hint mode: a decorative view with a hint counts; a view without a hint
    // stands for its nearest owner view with one; without any the walk goes on.
    EXPECT_EQ(map.hitTest(10, 10, true, true), nullptr);
    EXPECT_EQ(set(panel, "hint", "Panel"), "");
    EXPECT_EQ(map.hitTest(10, 10, true, true), panel);
    EXPECT_EQ(set(label, "hint", "Label"), "");
    EXPECT_EQ(map.hitTest(10, 10, true, true), label);
    EXPECT_EQ(map.hitTest(10, 10, false, true), knob);
    EXPECT_EQ(set(glass, "hint", "Glass"), "");
    EXPECT_EQ(map.hitTest(10, 10, true, false), glass);
    EXPECT_EQ(map.hitTest(150, 150, true, false), panel);
}

// --- Release ---

TEST_F(SectorMapTest, ClearReleasesEverything) {
    for (int32_t i = 0; i < 12; ++i) placed(main, ("v" + std::to_string(i)).c_str(), 0, 0, 500, 300, 1);
    initWindow();
    cache(0, 0, {main});
    for (int32_t i = 0; i < 12; ++i) map.sectorAt(1, 1)->staticList.add(main);
    ASSERT_FALSE(map.sectorAt(1, 1)->staticList.isInline());
    ASSERT_FALSE((*map.sectorAt(0, 0)->views.get(1))->isInline());
    map.invalidateViewRect(CViewRect{0, 0, 10, 10}, nullptr);
    map.renderList.add(map.sectors[0]);

    map.clear();
    EXPECT_EQ(map.sectors.count(), 0);
    EXPECT_EQ(map.renderList.count(), 0);
    EXPECT_EQ(map.dirtySectors.count(), 0);
    EXPECT_EQ(map.hitTest(10, 10, false, false), nullptr);
    map.invalidateViewRect(CViewRect{0, 0, 10, 10}, nullptr);
    EXPECT_EQ(map.dirtySectors.count(), 0);

    // Usable again; a second build and clear gives back every pooled block.
    initWindow();
    EXPECT_EQ(listed(0, 0), "0:main|1:v0 v1 v2 v3 v4 v5 v6 v7 v8 v9 v10 v11");
    map.clear();
    const std::string before = poolBalance();
    initWindow();
    cache(1, 1, {main, main, main, main, main, main, main, main, main, main});
    map.updateView(main, CViewRect{}, CViewRect{0, 0, 10, 10});
    map.clear();
    EXPECT_EQ(poolBalance(), before);
}

}  // namespace

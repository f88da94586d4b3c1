// Two sectors side by side, each with a canvas of its own, and their replay
// on two worker threads at once, counting what each worker allocates.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <thread>

#include "Audio/AllocCounter.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "support/ErrorText.h"

namespace sectortest {

struct CTwoSectors {
    // Canvases of w x h pixels for the view columns 0..w-1 and w..2w-1; the
    // error text.
    std::string create(int32_t w, int32_t h) {
        for (int32_t k = 0; k < 2; ++k) {
            std::string e = qeltest::takeAll(canvases[k].create(w, h, true));
            if (!e.empty()) return e;
            sectors[k].target = &canvases[k];
            sectors[k].originX = w * k;
            sectors[k].bitmapWidth = w;
            sectors[k].bitmapHeight = h;
            sectors[k].clip = {0, 0, w, h};
        }
        return std::string();
    }
    // The colour of a canvas pixel, without alpha.
    uint32_t pixel(int32_t k, int32_t x, int32_t y) const {
        return reinterpret_cast<const uint32_t*>(canvases[k].pixels + size_t(y) * canvases[k].stride)[x] & 0xffffff;
    }

    qel::CLinearBitmap canvases[2];
    qel::CRenderSector sectors[2];
};

// Draws each sector `rounds` times on a thread of its own, both at once; the
// allocations of each thread.
inline std::array<int64_t, 2> drawOnWorkers(qel::CView* view, CTwoSectors& two, int32_t rounds) {
    std::array<int64_t, 2> allocations = {-1, -1};
    std::thread workers[2];
    for (int32_t k = 0; k < 2; ++k)
        workers[k] = std::thread([&, k] {
            const int64_t before = alloccount::threadCount();
            for (int32_t i = 0; i < rounds; ++i) view->draw(&two.sectors[k]);
            allocations[k] = alloccount::threadCount() - before;
        });
    for (std::thread& w : workers) w.join();
    return allocations;
}

}  // namespace sectortest

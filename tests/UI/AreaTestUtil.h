// What the layout tests share: pending-list queries and tearing a tree of
// view areas down children first, as the view tree does.
#pragma once

#include <cstdint>

#include "UI/CViewArea.h"
#include "UI/CViewAreaEngine.h"

namespace areatest {

inline bool inList(const qel::CViewAreaEngine* engine, qel::CViewAreaEngine::ListKind kind,
                   const qel::CViewArea* area) {
    const qel::CViewAreaList* list = engine->pendingList(kind);
    return list && list->indexOf(area) >= 0;
}

inline int32_t listCount(const qel::CViewAreaEngine* engine, qel::CViewAreaEngine::ListKind kind) {
    const qel::CViewAreaList* list = engine->pendingList(kind);
    return list ? list->count() : 0;
}

inline void destroyTree(qel::CViewArea* area) {
    while (area->childCount() > 0) destroyTree(area->child(area->childCount() - 1));
    delete area;
}

}  // namespace areatest

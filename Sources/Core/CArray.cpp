/*
 * Decides for both array classes where their items live; the caller stores the returned pointer
 * and the new capacity itself.
 */
#include "Core/CArray.h"

namespace qel {

void* arraySetCapacity(void* items, void* inlineBlock, int32_t inlineCount, int32_t oldCapacity, int32_t newCapacity,
                       size_t itemSize) {
    const size_t bytes = static_cast<size_t>(newCapacity) * itemSize;
    if (!items) return newCapacity > inlineCount ? memAlloc(bytes) : inlineBlock;
    if (items == inlineBlock) {
        if (newCapacity <= inlineCount) return inlineBlock;
        void* block = memAlloc(bytes);
        // Copies by old capacity, as the item count is not passed in; slots beyond the count
        // travel along unused.
        std::memcpy(block, inlineBlock, static_cast<size_t>(oldCapacity) * itemSize);
        return block;
    }
    return memRealloc(items, bytes);
}

}  // namespace qel

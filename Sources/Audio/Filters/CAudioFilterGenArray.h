// "audio:fltgen-array" and its items: generators numbered by index so that an
// integer parameter can choose one.
#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CArray.h"
#include "Core/CObject.h"

namespace qel {

class CAudioFilterGenArrayItem;

// A sparse array of items by their "index": count = highest index + 1, gaps null.
class CAudioFilterGenArray : public CObject {
public:
    ~CAudioFilterGenArray() override;

    [[nodiscard]] CErrorTrace* initChilds() override;

    // The generator of the item at `index`; null for a negative index, one
    // not below the count, or a gap.
    CAudioFilterGen* getItem(int32_t index) const;
    int32_t getCount() const { return m_items.count(); }

private:
    CPtrList<CAudioFilterGenArrayItem> m_items;  // children, not owned
};

// "audio:fltgen-array-item": names a generator ("fltgen") and its "index".
class CAudioFilterGenArrayItem : public CObject {
public:
    [[nodiscard]] CErrorTrace* init() override;

    CAudioFilterGen* getGen() const { return m_gen; }
    int32_t getIndex() const { return m_index; }

private:
    CAudioFilterGen* m_gen = nullptr;
    int32_t m_index = 0;
};

}  // namespace qel

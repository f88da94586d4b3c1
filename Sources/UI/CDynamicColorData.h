// The computed side of one palette colour: the parameters of its last build
// and its tables (one per gradient step, plus an optional hover table). Owned
// by the palette under the colour's name, so that the palette cache can keep
// the tables from one run to the next. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"
#include "Other/CColor.h"

namespace qel {

class CDynamicColorData : public CCheckedObject {
public:
    // Stored bytes of one table: opacity, then the red, green and blue bytes.
    static constexpr int32_t kTableBytes = 8 + 3 * CColorRamp::kEntryCount;

    // gradientSize unbuilt tables (none below 1) and, when hoverable, an
    // unbuilt hover table; the parameters at values no build gives.
    CDynamicColorData(int32_t gradientSize, bool hoverable);
    CDynamicColorData(const CDynamicColorData&) = delete;
    CDynamicColorData& operator=(const CDynamicColorData&) = delete;
    ~CDynamicColorData() override;

    // Rebuilds every table when one of the seven values differs from the last
    // build (doubles compared relatively, colours exactly); true when it did.
    bool update(int32_t newTone, int32_t newTone2, int32_t newTone3, double newBrightness, double newContrast,
                double newOpacity, double newHoverBrightness);

    // Stream form: brightness, contrast, hover brightness, opacity (doubles),
    // tone, tone2, tone3 (int32), the table count (uint32), the tables, a
    // hover flag byte and the hover table when the flag is 1.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const;
    // Reads that form into this object. A table count the bytes left cannot
    // hold is refused before anything is sized; on an error the fields read
    // so far keep their new values.
    [[nodiscard]] CErrorTrace* load(CInputStream& in);

    int32_t getTableCount() const { return m_tables.count(); }
    CColorRamp* getTable(int32_t index) const { return m_tables[index]; }
    CColorRamp* getHoverTable() const { return m_hoverTable; }

    double brightness = -1.0;
    double contrast = -1.0;
    double hoverBrightness = 0.0;
    double opacity = -1.0;
    int32_t tone = -1;
    int32_t tone2 = -1;
    int32_t tone3 = -1;

private:
    COwnedPtrArray<CColorRamp> m_tables;
    CColorRamp* m_hoverTable = nullptr;
};

}  // namespace qel

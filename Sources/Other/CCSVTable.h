// A table of text cells, row by row, and the one text format in which tables
// are read and written: cells separated by ";" (a "," separates when reading
// too), cells holding a separator, a quote or "#" between double quotes with
// inner quotes doubled, "#" starting a comment, one row per line (CR LF when
// written). Files are read as UTF-8 (a leading byte-order mark is skipped;
// bytes that form no valid sequence are one Latin-1 character each). One
// thread at a time.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CCSVTable {
public:
    CCSVTable() = default;
    CCSVTable(const CCSVTable&) = delete;
    CCSVTable& operator=(const CCSVTable&) = delete;
    ~CCSVTable() = default;

    // Appends one row per line of the file to the rows already there; a last
    // line without a line feed is a row when it is not empty. Rows read
    // before an error stay.
    [[nodiscard]] CErrorTrace* load(const CString& path);
    // Appends an empty row; the table keeps it.
    CStringArray* addRow();

    int32_t rowCount() const { return m_rows.count(); }
    CStringArray& row(int32_t index) { return *m_rows[index]; }
    const CStringArray& row(int32_t index) const { return *m_rows[index]; }

    // Orders the rows by the cell at `column` read as a number; a missing or
    // unreadable cell counts as 0. Rows with equal keys end in no set order.
    void sortRows(int32_t column, bool ascending);
    // All rows, each one line ended by CR LF, as UTF-8 (one writeText or
    // writeTextWide call per line). A stream error goes to the log and the
    // next row is written. 0 characters in cells are left out; a first cell
    // that starts with U+FEFF is quoted, so that it is not read as a
    // byte-order mark.
    void write(COutputStream& out) const;

    // Splits one line into cells and appends them to `row`.
    static void parseLine(const CString& line, CStringArray& row);

private:
    COwnedPtrArray<CStringArray> m_rows;
};

}  // namespace qel

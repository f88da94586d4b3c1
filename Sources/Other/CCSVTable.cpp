#include "Other/CCSVTable.h"

#include <cstdlib>

#include "Core/CCheckedObject.h"
#include "Core/CTextReaderLine.h"

namespace qel {

namespace {

struct CSortKey {
    int32_t index;
    double key;
};

int compareAscending(const void* a, const void* b) {
    const double x = static_cast<const CSortKey*>(a)->key;
    const double y = static_cast<const CSortKey*>(b)->key;
    return (x > y) - (x < y);
}

int compareDescending(const void* a, const void* b) { return compareAscending(b, a); }

bool needsQuotes(const CString& cell) {
    for (int32_t i = 0; i < cell.length(); ++i) {
        const uint32_t c = cell.at(i);
        if (c == '"' || c == ',' || c == ';' || c == '#') return true;
    }
    return false;
}

}  // namespace

CStringArray* CCSVTable::addRow() {
    CStringArray* r = poolNew<CStringArray>();
    m_rows.add(r);
    return r;
}

void CCSVTable::parseLine(const CString& line, CStringArray& row) {
    bool inQuotes = false;
    bool justClosed = false;
    CString cell;
    for (int32_t i = 0; i < line.length(); ++i) {
        const uint32_t c = line.at(i);
        if (c == '"') {
            if (inQuotes) {
                inQuotes = false;
                justClosed = true;
            } else {
                if (justClosed) cell.appendChar('"');
                inQuotes = true;
                justClosed = false;
            }
            continue;
        }
        justClosed = false;
        if (inQuotes) {
            cell.appendCode(c);
            continue;
        }
        if (c == '#') break;
        if (c == ';' || c == ',') {
            row.add(cell.trim());
            cell.assign("", 0);
            continue;
        }
        cell.appendCode(c);
    }
    row.add(cell.trim());
}

CErrorTrace* CCSVTable::load(const CString& path) {
    CTextReaderLine reader;
    if (CErrorTrace* e = reader.open(path, 1, 16384)) return QEL_PASS(e);
    CString line;
    for (;;) {
        int32_t terminator = 0;
        if (CErrorTrace* e = reader.readLine(line, terminator)) return QEL_PASS(e);
        if (terminator == 0 && line.isEmpty()) break;
        parseLine(line, *addRow());
        if (terminator == 0) break;
    }
    return nullptr;
}

void CCSVTable::sortRows(int32_t column, bool ascending) {
    const int32_t n = m_rows.count();
    if (n == 0) return;
    CArray<CSortKey> keys;
    keys.reserve(n);
    for (int32_t i = 0; i < n; ++i) {
        const CStringArray& r = *m_rows[i];
        double key = 0.0;
        if (column >= 0 && column < r.count()) {
            bool ok = false;
            key = r[column].toDouble(&ok);
            if (!ok) key = 0.0;
        }
        keys.add(CSortKey{i, key});
    }
    std::qsort(keys.data(), static_cast<size_t>(n), sizeof(CSortKey), ascending ? compareAscending : compareDescending);
    // The rows move as pointers; the owning array takes them back in order.
    CArray<CStringArray*> old;
    old.reserve(n);
    for (int32_t i = 0; i < n; ++i) old.add(m_rows[i]);
    for (int32_t i = 0; i < n; ++i) m_rows.data()[i] = old[keys[i].index];
}

void CCSVTable::write(COutputStream& out) const {
    for (int32_t r = 0; r < m_rows.count(); ++r) {
        const CStringArray& row = *m_rows[r];
        CString line;
        for (int32_t k = 0; k < row.count(); ++k) {
            const CString& cell = row[k];
            if (k > 0) line.appendChar(';');
            const bool quoted = needsQuotes(cell);
            if (quoted) line.appendChar('"');
            for (int32_t i = 0; i < cell.length(); ++i) {
                const uint32_t c = cell.at(i);
                // A 0 would end the line's text early and lose its line end.
                if (c == 0) continue;
                if (c == '"') line.appendChar('"');
                line.appendCode(c);
            }
            if (quoted) line.appendChar('"');
        }
        line.appendC("\r\n");
        CErrorTrace* e = line.isWide() ? out.writeTextWide(line.c32(), false) : out.writeText(line.c8(), false);
        errorTracePrintFree(e);
    }
}

}  // namespace qel

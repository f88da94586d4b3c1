#include "Other/CCSVTable.h"

#include <cstdlib>

#include "Core/CCheckedObject.h"
#include "Core/CTextDecoder.h"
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

// The bytes of a line, read one per character, decoded as UTF-8 where they
// form valid sequences; any other byte stays one (Latin-1) character.
CString decodeLine(const CString& bytes, bool skipBom) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.c8());
    int32_t n = bytes.length();
    if (skipBom && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    }
    CString out;
    int32_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out.appendCode(p[i++]);
            continue;
        }
        int32_t used = 0;
        const int32_t c = utf8DecodeOne(p + i, n - i, used);
        // The decoder's U+FFFD marks a broken sequence; an encoded one is kept.
        const bool encodedReplacement = used == 3 && p[i] == 0xEF && p[i + 1] == 0xBF && p[i + 2] == 0xBD;
        if (c < 0 || (c == static_cast<int32_t>(kReplacementChar) && !encodedReplacement)) {
            out.appendCode(p[i++]);
            continue;
        }
        out.appendCode(static_cast<uint32_t>(c));
        i += used;
    }
    return out;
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
    // Lines come one byte per character and are decoded here, so that bytes
    // that are no UTF-8 stay readable as Latin-1.
    CTextReaderLine reader;
    if (CErrorTrace* e = reader.open(path, 1, 16384)) return QEL_PASS(e);
    CString bytes;
    for (bool first = true;; first = false) {
        int32_t terminator = 0;
        if (CErrorTrace* e = reader.readLine(bytes, terminator)) return QEL_PASS(e);
        const CString line = decodeLine(bytes, first);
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
            // A file that began with a bare U+FEFF would read it as the byte-order mark.
            const bool quoted = needsQuotes(cell) || (r == 0 && k == 0 && cell.length() > 0 && cell.at(0) == 0xFEFF);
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

// Fuzz target of the CSV tables. The first byte picks a sort column and
// direction, the rest is the file. The table read must write out and read
// back into the same rows and cells; sorting must keep every row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CWriteSeqBuffer.h"
#include "FuzzUtil.h"
#include "Other/CCSVTable.h"

namespace {

using namespace qel;
using fuzz::check;

using Rows = std::vector<std::vector<std::u32string>>;

Rows rowsOf(const CCSVTable& t) {
    Rows rows;
    for (int32_t r = 0; r < t.rowCount(); ++r) {
        rows.emplace_back();
        const CStringArray& row = t.row(r);
        for (int32_t k = 0; k < row.count(); ++k) {
            std::u32string cell;
            for (int32_t i = 0; i < row[k].length(); ++i) cell.push_back(static_cast<char32_t>(row[k].at(i)));
            rows.back().push_back(cell);
        }
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x100000) return 0;
    const std::string path = fuzz::tempFolder() + "table.csv";
    fuzz::writeFile(path, data + 1, size - 1);

    CCSVTable table;
    check(table.load(fuzz::utf8String(path)) == nullptr);
    const Rows rows = rowsOf(table);
    // One row per line feed, at most one more for a last line without one.
    size_t lineFeeds = 0;
    for (size_t i = 1; i < size && data[i] != 0; ++i) lineFeeds += data[i] == '\n';
    check(rows.size() >= lineFeeds && rows.size() <= lineFeeds + 1);

    CWriteSeqBuffer out;
    table.write(out);
    const std::vector<uint8_t> written = fuzz::bytesOf(out);
    const std::string again = fuzz::tempFolder() + "again.csv";
    fuzz::writeFile(again, written.data(), written.size());
    CCSVTable reread;
    check(reread.load(fuzz::utf8String(again)) == nullptr);
    check(rowsOf(reread) == rows);

    const int32_t column = data[0] & 7;
    table.sortRows(column, data[0] & 8);
    Rows sorted = rowsOf(table);
    check(sorted.size() == rows.size());
    Rows a = rows;
    std::sort(a.begin(), a.end());
    std::sort(sorted.begin(), sorted.end());
    check(a == sorted);
    return 0;
}

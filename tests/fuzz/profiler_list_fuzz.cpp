// Fuzz target of the profiler list. The input is the list file. After open,
// one new name and save, a second open must find every entry with its id,
// the new name keeps its id, and a second save writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CProfilerList.h"
#include "FuzzUtil.h"

using namespace qel;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const std::string path = fuzz::tempFolder() + "profiler-list.txt";
    static const bool pathSet = [&] {
        CProfilerList::setFilePath(fuzz::utf8String(path));
        return true;
    }();
    (void)pathSet;
    fuzz::writeFile(path, data, size);

    const CString newName("fuzz new name");
    int32_t newId = 0;
    int32_t count = 0;
    {
        CProfilerList list;
        check(list.open(0) == nullptr);
        check(list.holdsFile());
        const int32_t last = list.lastId();
        const int32_t before = list.count();
        newId = list.getNameId(newName);
        check(list.getNameId(newName) == newId);
        // A name the file did not hold takes the next id, or the lowest free
        // one once the top id is taken.
        if (list.count() != before) {
            check(list.count() == before + 1);
            check(last < 0x7FFFFFFF ? newId == last + 1 : newId >= 0 && newId < last);
        }
        count = list.count();
        check(list.save() == nullptr);
        check(!list.holdsFile());
    }
    const std::string saved = fuzz::readFile(path);
    {
        CProfilerList list;
        check(list.open(0) == nullptr);
        check(list.count() == count);
        check(list.getNameId(newName) == newId && list.count() == count);
        check(list.save() == nullptr);
    }
    check(fuzz::readFile(path) == saved);
    return 0;
}

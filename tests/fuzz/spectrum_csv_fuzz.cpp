// Fuzz target of the CSV spectrum import of the static spectrum editor. The
// input is the CSV file. A table is accepted only with at least 16 level rows
// and a header whose analysis type and window are in range; the record it
// makes must pass the checks of the stored spectra (a failure is an error,
// never a crash).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzUtil.h"
#include "UI/Controls/CSpectrum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    using fuzz::check;
    if (size > 0x40000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::tempFolder() + "input.csv";
    fuzz::writeFile(path, text);
    if (CErrorTrace* e = CSpectrum::readFromCSVFile(nullptr, fuzz::utf8String(path), nullptr, 0)) {
        check(e->lines.count() >= 1);
        errorTraceFree(e);
        return 0;
    }
    // Sixteen level rows need fifteen line feeds between them.
    size_t breaks = 0;
    for (char c : text) breaks += c == '\n';
    check(breaks >= 15);
    return 0;
}

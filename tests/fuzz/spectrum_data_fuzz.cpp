// Fuzz target of the stored spectra ('aspc' records). The first byte picks
// the source: the bare record (a static-spectrum parameter's value) or a
// spectrum file holding it in one compressed block, read by the spectrum
// view's file reader. A record read must pass the read checks, give finite
// magnitudes, and save, load and save again into the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CFileReader.h"
#include "FuzzUtil.h"
#include "UI/CSpectrumData.h"
#include "UI/Controls/CSpectrum.h"

namespace {

using namespace qel;
using fuzz::check;

std::vector<uint8_t> saved(const CSpectrumData& data) {
    CByteBuffer buffer;
    check(CDataSet::saveBuffer(data, buffer) == nullptr);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// The properties of a record that loaded.
void checkRecord(const CSpectrumData& data) {
    check(data.check() == nullptr);
    check(data.binCount <= CSpectrumData::kMaxBinCount);
    check(data.packed.size() == CSpectrumData::packedSize(data.binCount));
    CAudioVizDataSpectrum record;
    CString group, names;
    check(data.toVizData(record, group, names));
    check(record.values.count == static_cast<int32_t>(data.binCount));
    for (int32_t i = 0; i < record.values.count; ++i) check(std::isfinite(record.values[i]) && record.values[i] >= 0.0);

    const std::vector<uint8_t> first = saved(data);
    CByteBuffer bytes;
    fuzz::fillBuffer(bytes, std::string(first.begin(), first.end()));
    CSpectrumData again;
    check(CDataSet::loadMemory(again, bytes) == nullptr);
    check(saved(again) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x100000) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    CByteBuffer bytes;
    if (data[0] % 2 == 0) {
        fuzz::fillBuffer(bytes, body);
    } else {
        const std::string path = fuzz::tempFolder() + "input.csf";
        fuzz::writeFile(path, body);
        const CString name = fuzz::utf8String(path);
        CErrorTrace* viewRead = CSpectrum::readFromFile(nullptr, name, nullptr, 0);
        // The view's reader accepts exactly the files whose block holds a record that loads.
        CFileReader file;
        CErrorTrace* e = file.open(name);
        if (!e) e = file.readCompressedData(bytes, makeTag("aspc"), CSpectrumData::kMaxRecordBytes);
        if (e) {
            check(viewRead != nullptr);
            errorTraceFree(viewRead);
            errorTraceFree(e);
            return 0;
        }
        check(bytes.size() <= static_cast<int32_t>(CSpectrumData::kMaxRecordBytes));
        CSpectrumData probe;
        CErrorTrace* loaded = CDataSet::loadMemory(probe, bytes);
        check((viewRead == nullptr) == (loaded == nullptr));
        errorTraceFree(viewRead);
        errorTraceFree(loaded);
    }
    CSpectrumData record;
    if (CErrorTrace* e = CDataSet::loadMemory(record, bytes)) {
        check(e->lines.count() >= 1);
        errorTraceFree(e);
        return 0;
    }
    checkRecord(record);
    return 0;
}
